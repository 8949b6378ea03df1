// Line-dataset intersection: the builder's segment test, the grid search of
// the cut points of a recordset of lines and the cutting of a line dataset
// at them.
//
// Lines are cut part by part: a segment joins two vertices of one part, the
// gap between two parts is no segment, and a line with cut points is written
// as single-part pieces of its parts.
#include "QlTopoBuild.h"
#include "QlTopoCellGrid.h"
#include "QlTopoRecordWrites.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoLineTable.h"

namespace Qel {

int QlTopoBuild::s_windowLineCount = 20000;

namespace {

constexpr double kEps = 1e-10;

inline bool NearZero(double d) { return d > -kEps && d < kEps; }
inline double Snapped(double d) { return NearZero(d) ? 0.0 : d; }
inline bool IsFinite(const QlPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
inline double Manhattan(const QlPoint2D& p, const QlPoint2D& q) { return std::fabs(p.x - q.x) + std::fabs(p.y - q.y); }

// Whether end e lies strictly within segment s-t, in x or in y.
inline bool EndWithin(const QlPoint2D& e, const QlPoint2D& s, const QlPoint2D& t)
{
    return Snapped(e.x - s.x) * Snapped(e.x - t.x) < 0 || Snapped(e.y - s.y) * Snapped(e.y - t.y) < 0;
}

// Points of the store that start or end a part.
constexpr uint8_t kPartFirst = 1, kPartLast = 2;

// One registered segment: its line, its 1-based number in the line's point
// list and the store position of its first point.
struct IntersectSegment {
    int32_t ordinal;
    int32_t number;
    int32_t point;
};

// The node-snap tolerance of the recordset's dataset, reset to the
// default when unset.
double NodeSnapOf(QlRecordset* recordset)
{
    QlDatasetVector* dataset = recordset ? recordset->GetDataset() : nullptr;
    return dataset ? QlTopoNodeSnap(*dataset) : 0;
}

}  // namespace

// Lines read once for the search and the cuts: span k's points from
// firstPoint on, its part sizes from firstPart on; flags mark the points
// that start or end a part.
struct QlTopoIntersectLines {
    struct Span {
        int32_t firstPoint;
        int32_t pointCount;
        int32_t firstPart;
        int32_t parts;
    };
    std::vector<QlPoint2D> points;
    std::vector<uint8_t> flags;
    std::vector<int32_t> partSizes;
    std::vector<Span> spans;

    void Reserve(size_t lineCount, size_t pointCount)
    {
        points.reserve(pointCount);
        flags.reserve(pointCount);
        partSizes.reserve(lineCount);
        spans.reserve(lineCount);
    }
    // The index of the line's span; -1, with a record 11024, when the
    // points would not fit the 32-bit positions of the search.
    int32_t Add(const QlGeoLine& line)
    {
        return Add(line.GetPoints(0), line.GetPointCount(), line.GetPolyCounts(), line.GetSubCount());
    }
    // The same for count points in parts of the given sizes.
    int32_t Add(const QlPoint2D* p, int count, const int* sizes, int parts)
    {
        if (points.size() + size_t(count) > size_t(INT32_MAX) || spans.size() >= size_t(INT32_MAX)) {
            QL_LOG(LogError, 11024);
            return -1;
        }
        const int32_t base = int32_t(points.size());
        points.insert(points.end(), p, p + count);
        flags.resize(points.size(), 0);
        spans.push_back({base, count, int32_t(partSizes.size()), parts});
        int first = 0;
        for (int part = 0; part < parts; ++part) {
            const int size = std::max(sizes[part], 0);
            partSizes.push_back(sizes[part]);
            if (size >= 1) {
                flags[base + first] |= kPartFirst;
                flags[base + first + size - 1] |= kPartLast;
            }
            first += size;
        }
        return int32_t(spans.size() - 1);
    }
};

int QlTopoBuild::IntersectLineSect(QlPoint2D& a1, QlPoint2D& a2, QlPoint2D& b1, QlPoint2D& b2, QlPoint2D& out1,
                                   QlPoint2D& out2)
{
    if (!IsFinite(a1) || !IsFinite(a2) || !IsFinite(b1) || !IsFinite(b2))
        return 0;
    if (a1 == a2 || b1 == b2)
        return 0;
    const double axMax = std::max(a1.x, a2.x), axMin = std::min(a1.x, a2.x);
    const double ayMax = std::max(a1.y, a2.y), ayMin = std::min(a1.y, a2.y);
    if ((b1.x > axMax && b2.x > axMax) || (b1.x < axMin && b2.x < axMin) || (b1.y > ayMax && b2.y > ayMax) ||
        (b1.y < ayMin && b2.y < ayMin))
        return 0;
    const double dax = a2.x - a1.x, day = a2.y - a1.y, dbx = b2.x - b1.x, dby = b2.y - b1.y;
    const double lengthA = std::hypot(dax, day), lengthB = std::hypot(dbx, dby);
    const double d = dby * dax - dbx * day;
    // Parallel when the sine of the angle is at most 1e-10; crossings of
    // short segments (data in degrees) are not taken for parallels.
    if (std::fabs(d) > kEps * lengthA * lengthB) {
        const double t = ((a1.y - b1.y) * dax - (a1.x - b1.x) * day) / d;
        const double u = ((a1.y - b1.y) * dbx - (a1.x - b1.x) * dby) / d;
        if (t > -kEps && t < 1.0000000001 && u > -kEps && u < 1.0000000001) {
            out1 = QlPoint2D(b1.x + t * dbx, b1.y + t * dby);
            return 1;
        }
        return 0;
    }
    if ((a1 == b1 && a2 == b2) || (a1 == b2 && a2 == b1)) {
        out1 = a1;
        out2 = a2;
        return 4;
    }
    // Collinear when b1 lies within 1e-10 of A's line.
    const double c = (b1.x - a2.x) * day - (b1.y - a2.y) * dax;
    if (std::fabs(c) >= kEps * lengthA)
        return 0;
    const double sA = std::fabs(dax) + std::fabs(day), sB = std::fabs(dbx) + std::fabs(dby);
    if (sA <= sB) {
        const bool in1 = EndWithin(a1, b1, b2), in2 = EndWithin(a2, b1, b2);
        if (in1 && in2) {
            out1 = a1;
            out2 = a2;
            return 4;
        }
        if (in1) {
            out1 = a1;
            out2 = Manhattan(a2, b1) < Manhattan(a2, b2) ? b1 : b2;
            return 3;
        }
        if (in2) {
            out1 = Manhattan(a1, b1) < Manhattan(a1, b2) ? b1 : b2;
            out2 = a2;
            return 2;
        }
    } else {
        const bool in1 = EndWithin(b1, a1, a2), in2 = EndWithin(b2, a1, a2);
        if (in1 && in2) {
            const bool b2First = Manhattan(b2, a1) < Manhattan(b1, a1);
            out1 = b2First ? b2 : b1;
            out2 = b2First ? b1 : b2;
            return 4;
        }
        if (in1 || in2) {
            const QlPoint2D& inner = in1 ? b1 : b2;
            const QlPoint2D& outer = in1 ? b2 : b1;
            if (Manhattan(outer, a1) < Manhattan(outer, a2)) {
                out1 = a1;
                out2 = inner;
                return 3;
            }
            out1 = inner;
            out2 = a2;
            return 2;
        }
    }
    if (a1 == b1 || a1 == b2) {
        out1 = a1;
        return 1;
    }
    if (a2 == b1 || a2 == b2) {
        out1 = a2;
        return 1;
    }
    return 0;
}

unsigned char QlTopoBuild::GetApartIntersectPnt(QlRect2D& rect, int firstGroupCount, QlRecordset*& recordset,
                                                QlArray<QlTopoGridUnitNodesEx>& lineNodes,
                                                QlArray<QlPoint2D>& intersections, QlArray<int>& lineIDs)
{
    if (!recordset)
        return false;
    const int count = std::max(recordset->GetRecordCount(), 0);
    const double t = NodeSnapOf(recordset);
    QlTopoIntersectLines lines;
    std::vector<std::pair<int32_t, int32_t>> order;
    try {
        QlGeometry* geometry = nullptr;
        struct Holder {
            QlGeometry*& g;
            ~Holder() { delete g; }
        } holder{geometry};
        recordset->MoveFirst();
        for (int k = 0; k < count && !recordset->IsEOF(); ++k, recordset->MoveNext()) {
            if (!recordset->GetGeometry(geometry))
                continue;
            const int ordinal = GetArcIDIndex(recordset->GetID(), lineIDs);
            if (ordinal < 0 || ordinal >= lineNodes.GetSize()) {
                // Fails the search once it gets this far.
                order.emplace_back(-1, -1);
                break;
            }
            const QlGeoLine* line = QlTopoReadableLine(geometry);
            const int32_t span = line ? lines.Add(*line) : -1;
            if (line && span < 0)
                return false;
            order.emplace_back(ordinal, span);
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    return SearchCutPoints(rect, t, count, firstGroupCount, lines, order, lineNodes, intersections);
}

unsigned char QlTopoBuild::SearchCutPoints(QlRect2D& rect, double snap, int count, int firstGroupCount,
                                           QlTopoIntersectLines& lines,
                                           const std::vector<std::pair<int32_t, int32_t>>& order,
                                           QlArray<QlTopoGridUnitNodesEx>& lineNodes,
                                           QlArray<QlPoint2D>& intersections)
{
    rect.Inflate(snap, snap);
    const bool groups = firstGroupCount >= 0;
    const int lineTotal = lineNodes.GetSize();

    // The search grid over the inflated rectangle, about 8 cells per line.
    QlTopoSegmentGrid grid;
    const double left = std::min(rect.left, rect.right), top = std::max(rect.top, rect.bottom);
    const double right = std::max(rect.left, rect.right), bottom = std::min(rect.top, rect.bottom);
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return true;
    const double g = std::floor(std::sqrt(8.0 * count)) + 1;
    grid.Lay(left, top, right, bottom, g * g);

    // Registration: the segments of the lines, in order, in the cells they
    // pass through.
    QlPoint2D* store = lines.points.data();
    const uint8_t* flags = lines.flags.data();
    std::vector<IntersectSegment> segments;
    std::vector<std::pair<int32_t, int32_t>> entries;  // (cell, segment)
    std::vector<uint8_t> secondGroup;                    // per segment
    size_t firstGroupEntries = 0;
    std::vector<int32_t> cellStart;
    try {
        for (const auto& at : order) {
            const int ordinal = at.first;
            if (ordinal < 0 || ordinal >= lineTotal)
                return false;
            if (at.second < 0)
                continue;
            const QlTopoIntersectLines::Span& line = lines.spans[size_t(at.second)];
            const bool second = groups && ordinal >= firstGroupCount;
            if (second && firstGroupEntries == 0)
                return true;
            const int32_t* partSizes = lines.partSizes.data() + line.firstPart;
            int32_t first = line.firstPoint;
            for (int part = 0; part < line.parts; ++part) {
                const int size = std::max(partSizes[part], 0);
                for (int32_t v = first + 1; v < first + size; ++v) {
                    const QlPoint2D& a = store[v - 1];
                    const QlPoint2D& b = store[v];
                    const int32_t segment = int32_t(segments.size());
                    bool any = false;
                    QlTopoForEachCellOf(grid, right, bottom, a, b, [&](int cell) {
                        entries.emplace_back(cell, segment);
                        any = true;
                    });
                    if (any) {
                        segments.push_back({ordinal, v - line.firstPoint, v - 1});
                        secondGroup.push_back(second);
                        if (!second)
                            firstGroupEntries = entries.size();
                    }
                }
                first += size;
            }
        }

        // The cells as runs of one array, in registration order; with
        // groups, second-group segments only where a first-group one is.
        const size_t cells = size_t(grid.cols) * size_t(grid.rows);
        cellStart.assign(cells + 1, 0);
        std::vector<uint8_t> firstHere;
        if (groups) {
            firstHere.assign(cells, 0);
            for (const auto& e : entries)
                if (!secondGroup[e.second])
                    firstHere[e.first] = 1;
        }
        size_t kept = 0;
        for (const auto& e : entries)
            if (!groups || !secondGroup[e.second] || firstHere[e.first]) {
                ++cellStart[e.first + 1];
                entries[kept++] = e;
            }
        entries.resize(kept);
        for (size_t c = 0; c < cells; ++c)
            cellStart[c + 1] += cellStart[c];
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }

    std::vector<int32_t> cellSegments(entries.size());
    {
        std::vector<int32_t> fill(cellStart.begin(), cellStart.end() - 1);
        for (const auto& e : entries)
            cellSegments[fill[e.first]++] = e.second;
    }
    std::vector<std::pair<int32_t, int32_t>>().swap(entries);

    // Intersection: the pairs of every cell; a point is kept by the cell
    // whose closed box holds it.
    struct Found {
        int32_t ordinal;
        int32_t number;
        int32_t point;
    };
    std::vector<QlPoint2D> points;
    std::vector<Found> found;
    // The last point recorded on each line, so that a point met again by the
    // next pair (many lines through one point) is not recorded again.
    std::vector<int32_t> lastNumber(size_t(lineTotal), 0), lastPoint(size_t(lineTotal), -1);
    double tolerance = interval;
    auto keepsEnd = [&](const IntersectSegment& s, QlPoint2D& o) {
        return !((flags[s.point] & kPartFirst) && QlTopoGlobalFunctions::EQ(o, store[s.point], tolerance)) &&
               !((flags[s.point + 1] & kPartLast) && QlTopoGlobalFunctions::EQ(o, store[s.point + 1], tolerance));
    };
    auto record = [&](const IntersectSegment& s, int32_t index) {
        const int32_t last = lastPoint[s.ordinal];
        if (last >= 0 && lastNumber[s.ordinal] == s.number &&
            QlTopoGlobalFunctions::EQ(points[last], points[index], tolerance))
            return;
        found.push_back({s.ordinal, s.number, index});
        lastPoint[s.ordinal] = index;
        lastNumber[s.ordinal] = s.number;
    };
    auto store1 = [&](const QlPoint2D& p) {
        points.push_back(p);
        return int32_t(points.size() - 1);
    };
    try {
        const int cells = grid.cols * grid.rows;
        for (int cell = 0; cell < cells; ++cell) {
            const int32_t begin = cellStart[cell], end = cellStart[cell + 1];
            if (end - begin < 2)
                continue;
            double x0, y0, x1, y1;
            grid.Box(cell, x0, y0, x1, y1);
            auto inCell = [&](const QlPoint2D& p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
            for (int32_t i = begin; i < end; ++i) {
                const IntersectSegment& sa = segments[cellSegments[i]];
                QlPoint2D& a0 = store[sa.point];
                QlPoint2D& a1 = store[sa.point + 1];
                const bool aFirst = !groups || sa.ordinal < firstGroupCount;
                for (int32_t j = i + 1; j < end; ++j) {
                    const IntersectSegment& sb = segments[cellSegments[j]];
                    if (sb.ordinal == sa.ordinal)
                        continue;
                    if (groups && aFirst == (sb.ordinal < firstGroupCount))
                        continue;
                    QlPoint2D& b0 = store[sb.point];
                    QlPoint2D& b1 = store[sb.point + 1];
                    QlPoint2D o1, o2;
                    const int code = IntersectLineSect(a0, a1, b0, b1, o1, o2);
                    if (code <= 0)
                        continue;
                    const bool in1 = inCell(o1), in2 = code > 1 && inCell(o2);
                    if (!in1 && !in2)
                        continue;
                    if (code == 1) {
                        const bool onA = keepsEnd(sa, o1), onB = keepsEnd(sb, o1);
                        if (!onA && !onB)
                            continue;
                        const int32_t index = store1(o1);
                        if (onA)
                            record(sa, index);
                        if (onB)
                            record(sb, index);
                    } else if (code == 2) {
                        if (in1)
                            record(sa, store1(o1));
                        if (in2)
                            record(sb, store1(o2));
                    } else {
                        const QlPoint2D& p = code == 3 ? o2 : o1;
                        const QlPoint2D& q = code == 3 ? o1 : o2;
                        const bool inP = code == 3 ? in2 : in1, inQ = code == 3 ? in1 : in2;
                        if (inP) {
                            const int32_t index = store1(p);
                            record(sa, index);
                            record(sb, index);
                        }
                        if (inQ) {
                            const int32_t index = store1(q);
                            record(sa, index);
                            record(sb, index);
                        }
                    }
                }
            }
        }
        // Appended only now, so that a failure above leaves both as they were.
        const int offset = intersections.GetSize();
        intersections.Append(points.data(), int(points.size()));
        // Each line's lists grow once, to what this search adds to them.
        std::vector<int32_t> more(size_t(lineTotal), 0);
        for (const Found& f : found)
            ++more[size_t(f.ordinal)];
        for (int ordinal = 0; ordinal < lineTotal; ++ordinal)
            if (more[size_t(ordinal)] > 0) {
                QlTopoGridUnitNodesEx& nodes = lineNodes.ElementAt(ordinal);
                nodes.segmentNumbers.SetCapacity(nodes.segmentNumbers.GetSize() + more[size_t(ordinal)]);
                nodes.pointIndexes.SetCapacity(nodes.pointIndexes.GetSize() + more[size_t(ordinal)]);
            }
        for (const Found& f : found) {
            QlTopoGridUnitNodesEx& nodes = lineNodes.ElementAt(f.ordinal);
            nodes.segmentNumbers.Add(f.number);
            nodes.pointIndexes.Add(offset + f.point);
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
    return true;
}

namespace {

// The table of what the dataset holds after the cuts: the lines in reading
// order, each with its first piece or as it was (none when it lost every
// piece), then the added pieces with their new ids. Left invalid unless
// every line was a readable single-part line, the ids ascend and the new
// ones follow them.
void KeepIntersected(QlTopoLineTable& table, const int* ids, int rows, int n, const std::vector<int32_t>& span,
                     const QlTopoIntersectLines& lines, QlArray<QlTopoGridUnitNodesEx>& lineNodes,
                     const QlTopoPieceBook& book, const std::vector<int>& added)
{
    table.Clear();
    if (rows != n)
        return;
    try {
        table.ids.reserve(size_t(rows) + added.size());
        table.starts.reserve(size_t(rows) + added.size() + 1);
        table.points.reserve(lines.points.size() + book.points.size());
        size_t l = 0;
        for (int i = 0; i < rows; ++i) {
            const int32_t at = span[size_t(i)];
            if (at < 0 || lines.spans[size_t(at)].parts != 1 || (i > 0 && ids[i] <= ids[i - 1]))
                return;
            const QlTopoIntersectLines::Span& line = lines.spans[size_t(at)];
            if (lineNodes.ElementAt(i).segmentNumbers.GetSize() == 0) {
                table.Add(ids[i], lines.points.data() + line.firstPoint, line.pointCount);
                continue;
            }
            if (l >= book.lines.size() || book.lines[l].id != ids[i])
                return;
            const QlTopoPieceBook::Cut& cut = book.lines[l++];
            if (cut.pieceCount > 0) {
                const auto& piece = book.pieces[cut.firstPiece];
                table.Add(ids[i], book.points.data() + piece.first, piece.second);
            }
        }
        size_t a = 0;
        int last = rows > 0 ? ids[rows - 1] : INT_MIN;
        for (const QlTopoPieceBook::Cut& cut : book.lines)
            for (size_t k = 1; k < cut.pieceCount; ++k, ++a) {
                if (a >= added.size() || added[a] <= last)
                    return;
                last = added[a];
                const auto& piece = book.pieces[cut.firstPiece + k];
                table.Add(added[a], book.points.data() + piece.first, piece.second);
            }
        table.valid = a == added.size();
    } catch (const std::bad_alloc&) {
        table.Clear();
    }
    if (!table.valid)
        table.Clear();
}

}  // namespace

unsigned char QlTopoBuild::LineDTIntersect(QlDatasetVector* dataset, int firstGroupCount)
{
    return LineDTIntersectTable(dataset, firstGroupCount, nullptr);
}

unsigned char QlTopoBuild::LineDTIntersectTable(QlDatasetVector* dataset, int firstGroupCount, QlTopoLineTable* table)
{
    // A valid table on entry holds the lines as they were written into the
    // dataset: when it holds as many as the dataset, they stand for its
    // records and the dataset is not read.
    QlTopoLineTable given;
    if (table) {
        if (table->valid)
            given = std::move(*table);
        table->Clear();
    }
    if (!dataset)
        return false;
    dataset->Open();
    // The lines in ascending id order: first as the provider walks them
    // unsorted (a workspace reads its records by identifier, cheaper than
    // a sorted query), and sorted only when that walk does not come in
    // ascending order.
    QlQueryDef unsorted;
    unsorted.m_nQueryType = QlQueryDef::General;
    unsorted.m_nOptions = QlQueryDef::Geometry;
    const QlQueryDef sorted = QlTopoByIDQuery(QlQueryDef::General, QlQueryDef::Geometry);
    QlRecordset* rs = nullptr;
    int n = 0;
    QlArray<int> lineIDs;
    int* ids = nullptr;
    // The lines are read once, for the search and for the cuts: span[i]
    // is the i-th record's, -1 for a geometry that is no readable line, -2
    // for none at all.
    QlTopoIntersectLines lines;
    std::vector<int32_t> span;
    int rows = 0;
    // The union of the geometries' bounds, as the workspace's recordsets
    // compute it from the bounds stored with each record.
    QlRect2D read;
    bool allRead = true, anyRead = false;
    std::vector<QlRect2D> boxes;
    // Files the next record's bounds and span (-1: no readable line, -2: no
    // geometry).
    auto file = [&](const QlRect2D& box, int32_t at) {
        ++rows;
        allRead = allRead && at != -2;
        span.push_back(at);
        if (table)
            boxes.push_back(box);
    };
    // Files the next record's geometry (null: none read); false when its
    // points do not fit the search.
    auto take = [&](const QlGeometry* geometry) {
        int32_t at = -2;
        QlRect2D box(0, 0, 0, 0);
        if (geometry) {
            box = geometry->GetBounds();
            read.Union(box);
            anyRead = true;
            const QlGeoLine* line = QlTopoReadableLine(geometry);
            at = line ? lines.Add(*line) : -1;
            if (line && at < 0)
                return false;
        }
        file(box, at);
        return true;
    };
    // The same for a line of the table of two or more finite points, filed
    // from its points as the line made of them would be.
    auto takePoints = [&](const QlPoint2D* p, int count) {
        QlRect2D box = QlOpPoints::Bounds(p, count);
        if (!box.IsValid())
            box.SetEmpty();
        read.Union(box);
        anyRead = true;
        const int32_t at = lines.Add(p, count, &count, 1);
        if (at < 0)
            return false;
        file(box, at);
        return true;
    };
    bool fromGiven = given.valid && given.Count() == dataset->GetObjectCount();
    if (fromGiven) {
        n = given.Count();
        lineIDs.SetSize(n);
        ids = lineIDs.GetData();
        try {
            span.reserve(size_t(n));
            boxes.reserve(size_t(n));
            lines.Reserve(size_t(n), given.points.size());
            QlGeoLine line;
            for (int i = 0; fromGiven && i < n; ++i) {
                ids[i] = given.ids[size_t(i)];
                fromGiven = i == 0 || ids[i] > ids[i - 1];
                const QlPoint2D* p = given.Points(i);
                const int count = given.PointCount(i);
                bool finite = fromGiven && p && count >= 2;
                for (int k = 0; finite && k < count; ++k)
                    finite = QlTopoFinite(p[k]);
                if (finite) {
                    if (!takePoints(p, count))
                        return false;
                    continue;
                }
                fromGiven = fromGiven && line.Make(p, count) != 0;
                if (fromGiven && !take(&line))
                    return false;
            }
        } catch (const std::bad_alloc&) {
            QL_LOG(LogError, 11024);
            return false;
        }
        if (!fromGiven) {
            // Ids out of order or a line that cannot be made again: the
            // dataset is read.
            lines = QlTopoIntersectLines();
            span.clear();
            boxes.clear();
            rows = 0;
            read = QlRect2D();
            allRead = true;
            anyRead = false;
        }
    }
    for (int attempt = 0; !fromGiven && attempt < 2; ++attempt) {
        rs = dataset->Query(attempt == 0 ? unsorted : sorted);
        if (!rs)
            return false;
        n = std::max(rs->GetRecordCount(), 0);
        lineIDs.SetSize(n);
        ids = lineIDs.GetData();
        lines = QlTopoIntersectLines();
        span.clear();
        rows = 0;
        read = QlRect2D();
        allRead = true;
        anyRead = false;
        boxes.clear();
        bool ascending = true;
        try {
            span.reserve(size_t(n));
            QlGeometry* geometry = nullptr;
            rs->MoveFirst();
            for (int i = 0; i < n; ++i, rs->MoveNext()) {
                if (rs->IsEOF()) {
                    ids[i] = i > 0 ? ids[i - 1] : 0;
                    continue;
                }
                ids[i] = rs->GetID();
                if (i > 0 && !(ids[i] > ids[i - 1])) {
                    ascending = false;
                    if (attempt == 0)
                        break;
                }
                if (!take(rs->GetGeometry(geometry) ? geometry : nullptr)) {
                    delete geometry;
                    dataset->ReleaseRecordset(rs);
                    return false;
                }
            }
            delete geometry;
        } catch (const std::bad_alloc&) {
            dataset->ReleaseRecordset(rs);
            QL_LOG(LogError, 11024);
            return false;
        }
        if (ascending)
            break;
        if (attempt == 0) {
            dataset->ReleaseRecordset(rs);
            rs = nullptr;
        }
    }
    // The stored bounds, grown to the lines where they miss some. A caller
    // in a row of steps runs on the workspace, whose records' bounds are
    // those of the geometries just read: its bounds and windows come from
    // them.
    const bool fromMemory = table && allRead;
    const QlRect2D bounds = fromMemory ? QlTopoLineBounds(*dataset, anyRead ? &read : nullptr)
                                       : QlTopoLineBounds(*dataset, *rs, n);
    if (rs)
        dataset->ReleaseRecordset(rs);
    if (n == 0) {
        dataset->Close();
        return true;
    }

    QlArray<QlTopoGridUnitNodesEx> lineNodes;
    QlArray<QlPoint2D> intersections;
    try {
        lineNodes.SetSize(n);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }

    // Search, over the whole extent or over k x k windows: the lines of a
    // recordset in its order, as (ordinal, span), an id not among the
    // lines failing the search where it comes.
    const double snap = QlTopoNodeSnap(*dataset);
    std::vector<std::pair<int32_t, int32_t>> order;
    auto add = [&](int id, int32_t at) {
        if (at == -2)
            return true;
        const int ordinal = GetArcIDIndex(id, lineIDs);
        if (ordinal < 0 || ordinal >= n) {
            order.emplace_back(-1, -1);
            return false;
        }
        order.emplace_back(ordinal, at);
        return true;
    };
    const int threshold = std::max(s_windowLineCount, 1);
    if (n < threshold) {
        try {
            order.reserve(size_t(rows));
            for (int i = 0; i < rows && add(ids[i], span[size_t(i)]); ++i) {
            }
        } catch (const std::bad_alloc&) {
            QL_LOG(LogError, 11024);
            return false;
        }
        QlRect2D rect = bounds;
        if (!SearchCutPoints(rect, snap, n, firstGroupCount, lines, order, lineNodes, intersections)) {
            dataset->Close();
            return false;
        }
    } else {
        const int k = int(std::ceil(std::sqrt(double(n) / threshold)));
        const double w = bounds.Width() / k, h = bounds.Height() / k;
        QlQueryDef windowDef = QlTopoByIDQuery(QlQueryDef::Bounds, QlQueryDef::Geometry | QlQueryDef::Attribute);
        for (int c = 0; c < k * k; ++c) {
            const int column = c % k, row = c / k;
            // The last column and row end on the bounds themselves.
            const double left = bounds.left + column * w, top = bounds.top - row * h;
            const double right = column == k - 1 ? bounds.right : left + w;
            const double bottom = row == k - 1 ? bounds.bottom : top - h;
            windowDef.m_bounds = QlRect2D(left, top, right, bottom);
            if (fromMemory) {
                // The workspace's bounds query: the records whose bounds
                // meet the closed window, in id order.
                const double x0 = std::min(left, right), x1 = std::max(left, right);
                const double y0 = std::min(top, bottom), y1 = std::max(top, bottom);
                int count = 0;
                bool ok = true;
                try {
                    order.clear();
                    for (int i = 0; i < rows; ++i) {
                        const QlRect2D& box = boxes[size_t(i)];
                        if (box.left <= x1 && box.right >= x0 && box.bottom <= y1 && box.top >= y0) {
                            ++count;
                            if (!add(ids[i], span[size_t(i)]))
                                break;
                        }
                    }
                } catch (const std::bad_alloc&) {
                    QL_LOG(LogError, 11024);
                    ok = false;
                }
                QlRect2D rect = windowDef.m_bounds;
                if (!ok || (count > 0 && !SearchCutPoints(rect, snap, count, firstGroupCount, lines, order, lineNodes,
                                                          intersections))) {
                    dataset->Close();
                    return false;
                }
                continue;
            }
            QlRecordset* window = dataset->Query(windowDef);
            if (!window)
                continue;
            const int count = window->GetRecordCount();
            bool ok = true;
            if (count > 0) {
                // The window's records, with the geometries read above
                // (the first record of an id: later ids of the list only
                // repeat the last when the count promised more records).
                try {
                    order.clear();
                    window->MoveFirst();
                    for (int r = 0; r < count && !window->IsEOF(); ++r, window->MoveNext()) {
                        const int id = window->GetID();
                        const int* at = std::lower_bound(ids, ids + rows, id);
                        const int32_t s = at != ids + rows && *at == id ? span[size_t(at - ids)] : -1;
                        if (!add(id, s))
                            break;
                    }
                } catch (const std::bad_alloc&) {
                    QL_LOG(LogError, 11024);
                    ok = false;
                }
                QlRect2D rect = windowDef.m_bounds;
                ok = ok && SearchCutPoints(rect, snap, count, firstGroupCount, lines, order, lineNodes, intersections);
            }
            dataset->ReleaseRecordset(window);
            if (!ok) {
                dataset->Close();
                return false;
            }
        }
    }

    // The pieces.
    bool ok = true;
    QlArray<int> emptied;
    QlTopoPieceBook book;
    try {
        std::vector<std::pair<int32_t, QlPoint2D>> sorted;
        std::vector<std::pair<double, int32_t>> keys;
        const QlPoint2D* cutPoints = intersections.GetData();
        // Room for the pieces at once: a piece holds its line's points and
        // cut points, each cut point twice.
        size_t cutLines = 0, cutEntries = 0, cutVertices = 0;
        for (int i = 0; i < rows; ++i) {
            const int entries = lineNodes.ElementAt(i).segmentNumbers.GetSize();
            const int32_t at = span[size_t(i)];
            if (entries == 0 || at < 0)
                continue;
            ++cutLines;
            cutEntries += size_t(entries);
            cutVertices += size_t(lines.spans[size_t(at)].pointCount);
        }
        book.Reserve(cutLines, cutLines + cutEntries, cutVertices + 2 * cutEntries);
        for (int i = 0; i < rows; ++i) {
            QlTopoGridUnitNodesEx& nodes = lineNodes.ElementAt(i);
            const int entries = nodes.segmentNumbers.GetSize();
            const int32_t at = span[size_t(i)];
            if (entries == 0 || at < 0)
                continue;
            const QlTopoIntersectLines::Span& line = lines.spans[size_t(at)];
            const QlPoint2D* v = lines.points.data() + line.firstPoint;
            QlTopoSortCuts(v, line.pointCount, nodes, cutPoints, intersections.GetSize(), sorted, keys);
            book.StartLine(ids[i]);
            QlTopoCutLine(v, lines.partSizes.data() + line.firstPart, line.parts, sorted, interval, book);
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        ok = false;
    }
    if (!ok)
        return false;
    // In a row of steps the pieces go on in the table, the added ones with
    // ids above the dataset's, and the dataset is left as it is.
    std::vector<int> added;
    if (table) {
        try {
            size_t extra = 0;
            for (const QlTopoPieceBook::Cut& cut : book.lines)
                extra += cut.pieceCount > 0 ? cut.pieceCount - 1 : 0;
            if (rows > 0 && size_t(INT_MAX - ids[rows - 1]) > extra)
                for (size_t k = 1; k <= extra; ++k)
                    added.push_back(ids[rows - 1] + int(k));
        } catch (const std::bad_alloc&) {
            added.clear();
        }
        KeepIntersected(*table, ids, rows, n, span, lines, lineNodes, book, added);
        if (table->valid) {
            dataset->Close();
            return true;
        }
    }

    // The first piece of a line replaces its geometry, so that the record
    // keeps its id and attributes; the others are added with the geometry.
    QlQueryDef def = sorted;
    def.m_nOptions = static_cast<QlQueryDef::QueryOption>(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* allRecords = dataset->Query(def);
    if (!allRecords)
        return false;
    QlQueryDef none = def;
    none.m_strFilter = "1<0";
    QlRecordset* appendRecords = dataset->Query(none);
    if (!appendRecords) {
        dataset->ReleaseRecordset(allRecords);
        return false;
    }
    ok = QlTopoWritePieces(book, *allRecords, *appendRecords, &QlTopoBuild::Written, emptied,
                           [](size_t, QlRecordset&) { return true; });
    dataset->ReleaseRecordset(appendRecords);
    dataset->ReleaseRecordset(allRecords);
    // Lines none of whose pieces was written go, through one query.
    if (ok)
        ok = DeleteLinesByID(dataset, emptied);
    dataset->Close();
    return ok;
}

}  // namespace Qel
