// Common lines of regions: marking the boundary segments two regions share,
// finding the regions that share a vertex, writing the boundaries as lines
// (each shared one once) and taking regions apart into their rings.
//
// Segments (by their midpoints) and vertices are compared through a grid:
// an item enters every cell that the square of half-side tolerance about it
// touches, and a pair is compared only in the first cell the squares of
// both share, so that two items within the tolerance always meet once,
// whichever side of a cell border they fall on.
#include "QlTopoOperators.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoBuild.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoGridEnv.h"
#include "QlTopoCellGrid.h"
#include "QlTopoLineTable.h"
#include "QlTopoRecordWrites.h"

namespace Qel {

int QlTopoOperators::s_windowRecords = 10000;

namespace {

constexpr int kMaxSide = 2048;

// An item of the near-pair grid: its key point and the cells its square
// covers.
struct CommonItem {
    QlPoint2D key;
    int row0, row1, col0, col1;
};

// A g x g grid over bounds (rows from the top) whose cells list items.
class CommonGrid {
public:
    CommonGrid(const QlRect2D& bounds, int side, double tolerance)
        : m_left(bounds.left),
          m_top(bounds.top),
          m_g(std::max(1, side)),
          m_w((bounds.right - bounds.left) / m_g),
          m_h((bounds.bottom - bounds.top) / m_g),
          m_d(tolerance)
    {
    }

    // Enters an item; false (nothing entered) when its key lies outside the
    // grid or is not finite.
    bool Add(const QlPoint2D& key)
    {
        int r = 0, c = 0;
        if (!Place(key.y, m_top, m_h, r) || !Place(key.x, m_left, m_w, c))
            return false;
        CommonItem item{key, 0, 0, 0, 0};
        Span(key.y, m_top, m_h, item.row0, item.row1);
        Span(key.x, m_left, m_w, item.col0, item.col1);
        m_items.push_back(item);
        return true;
    }
    int Count() const { return int(m_items.size()); }

    // visit(a, b) for each pair of items, a entered before b, whose squares
    // share a cell, in the cells' order and in each cell in entry order;
    // visit answers true to stop looking for partners of a in that cell.
    template <class Visit>
    void ForEachPair(Visit visit)
    {
        const size_t cells = size_t(m_g) * size_t(m_g);
        std::vector<int> start(cells + 1, 0);
        for (const CommonItem& item : m_items)
            for (int r = item.row0; r <= item.row1; ++r)
                for (int c = item.col0; c <= item.col1; ++c)
                    ++start[size_t(r) * m_g + c + 1];
        for (size_t c = 1; c <= cells; ++c)
            start[c] += start[c - 1];
        std::vector<int> entries(static_cast<size_t>(start[cells]));
        {
            std::vector<int> fill(start.begin(), start.end() - 1);
            for (int k = 0; k < int(m_items.size()); ++k) {
                const CommonItem& item = m_items[size_t(k)];
                for (int r = item.row0; r <= item.row1; ++r)
                    for (int c = item.col0; c <= item.col1; ++c)
                        entries[size_t(fill[size_t(r) * m_g + c]++)] = k;
            }
        }
        for (size_t cell = 0; cell < cells; ++cell) {
            const int from = start[cell], to = start[cell + 1];
            if (to - from < 2)
                continue;
            for (int p = from; p + 1 < to; ++p) {
                const CommonItem& a = m_items[size_t(entries[size_t(p)])];
                for (int q = p + 1; q < to; ++q) {
                    const CommonItem& b = m_items[size_t(entries[size_t(q)])];
                    const size_t first = size_t(std::max(a.row0, b.row0)) * m_g + size_t(std::max(a.col0, b.col0));
                    if (first != cell)
                        continue;
                    if (visit(entries[size_t(p)], entries[size_t(q)]))
                        break;
                }
            }
        }
    }

private:
    bool Place(double v, double origin, double size, int& cell) const
    {
        const double t = (v - origin) / size;
        if (!(t >= 0 && t < m_g))
            return false;
        cell = int(t);
        return true;
    }
    int Clamp(double t) const
    {
        if (!(t >= 0))
            return 0;
        return t < m_g ? int(t) : m_g - 1;
    }
    void Span(double v, double origin, double size, int& lo, int& hi) const
    {
        const int a = Clamp(std::floor((v - m_d - origin) / size));
        const int b = Clamp(std::floor((v + m_d - origin) / size));
        lo = std::min(a, b);
        hi = std::max(a, b);
    }

    double m_left, m_top;
    int m_g;
    double m_w, m_h, m_d;
    std::vector<CommonItem> m_items;
};

// The grid side for n records and count items: about 8 cells per record
// and no fewer cells than items, capped, and no narrower than twice the
// tolerance so that a square covers at most 2 x 2 cells.
int CommonSide(const QlRect2D& bounds, int n, size_t count, double tolerance)
{
    const double want = std::max(8.0 * std::max(n, 0), double(count));
    double side = std::floor(std::sqrt(want)) + 1;
    const double extent = std::max(bounds.right - bounds.left, bounds.top - bounds.bottom);
    if (tolerance > 0 && std::isfinite(extent))
        side = std::min(side, std::max(1.0, std::floor(extent / (2 * tolerance))));
    return int(std::min<double>(std::max(side, 1.0), kMaxSide));
}

bool CommonEQ(const QlPoint2D& p, const QlPoint2D& q, double d)
{
    QlPoint2D a = p, b = q;
    return QlTopoGlobalFunctions::EQ(a, b, d);
}

// A segment entered for comparison.
struct CommonSegment {
    int object;
    int number;
    QlPoint2D from, to;
};

bool CommonRefused(int result)
{
    if (result > 0)
        return false;
    QL_LOG(LogError, 11030);
    return true;
}

// The temporary data source of engine type 30, closed and deleted with it.
struct CommonScratch {
    QlDataSource* source = nullptr;
    ~CommonScratch()
    {
        if (source) {
            source->Close();
            delete source;
        }
    }
};

// Releases the recordset of the dataset at the end of the scope.
class CommonQuery {
public:
    CommonQuery(QlDatasetVector* dataset, const QlQueryDef& def)
        : m_dataset(dataset), m_rs(dataset ? dataset->Query(def) : nullptr)
    {
    }
    ~CommonQuery() { Release(); }
    void Release()
    {
        if (m_rs)
            m_dataset->ReleaseRecordset(m_rs);
        m_rs = nullptr;
    }
    QlRecordset* get() const { return m_rs; }

private:
    QlDatasetVector* m_dataset;
    QlRecordset* m_rs;
};

// A region as the common-line steps read it.
struct CommonRegion {
    int id;
    const QlPoint2D* points;
    const int* counts;
    int parts;
};

// The regions of a recordset as a walk reads them: visit(r, region) for
// the records r < the record count whose geometry is a region, in order,
// until visit answers false.
class CommonWalk {
public:
    explicit CommonWalk(QlRecordset* recordset) : m_rs(recordset) {}
    int Count() const { return m_rs->GetRecordCount(); }
    // Room for the segments to be entered: unknown before the walk.
    size_t SegmentHint() const { return 0; }
    template <class Visit>
    void ForEach(Visit visit) const
    {
        const int n = Count();
        QlGeometry* geometry = nullptr;
        m_rs->MoveFirst();
        for (int r = 0; r < n && !m_rs->IsEOF(); ++r, m_rs->MoveNext()) {
            if (!m_rs->GetGeometry(geometry) || !geometry)
                continue;
            const QlGeoRegion* region = dynamic_cast<const QlGeoRegion*>(geometry);
            if (!region)
                continue;
            if (!visit(r, CommonRegion{m_rs->GetID(), region->GetPoints(0), region->GetPolyCounts(),
                                       region->GetSubCount()}))
                break;
        }
        delete geometry;
    }

private:
    QlRecordset* m_rs;
};

// The regions of a recordset read once, to be walked again from memory:
// record r's region (parts < 0 for a record whose geometry is no region).
class CommonRegions {
public:
    // Reads the recordset's records up to its record count (the ids of all
    // of them, to its end); false, with a record 11024, when memory runs
    // out.
    bool Read(QlRecordset* recordset)
    {
        QlGeometry* geometry = nullptr;
        try {
            m_count = recordset->GetRecordCount();
            recordset->MoveFirst();
            for (int r = 0; !recordset->IsEOF(); ++r, recordset->MoveNext()) {
                const int id = recordset->GetID();
                m_ids.push_back(id);
                if (r >= m_count)
                    continue;
                Add(id, recordset->GetGeometry(geometry) && geometry ? dynamic_cast<const QlGeoRegion*>(geometry)
                                                                     : nullptr);
            }
        } catch (const std::bad_alloc&) {
            delete geometry;
            QL_LOG(LogError, 11024);
            return false;
        }
        delete geometry;
        return true;
    }
    // The same from the regions as written into a dataset (ids[i] the
    // record of kept[i]) that holds no other record.
    bool Read(const QlArray<QlGeometry*>& kept, const QlArray<int>& ids)
    {
        try {
            m_count = kept.GetSize();
            m_ids.reserve(size_t(m_count));
            m_rows.reserve(size_t(m_count));
            for (int r = 0; r < m_count; ++r) {
                m_ids.push_back(ids[r]);
                Add(ids[r], dynamic_cast<const QlGeoRegion*>(kept[r]));
            }
        } catch (const std::bad_alloc&) {
            QL_LOG(LogError, 11024);
            return false;
        }
        return true;
    }
    int Count() const { return m_count; }
    // Room for the segments of all regions: no more than their points.
    size_t SegmentHint() const { return m_points.size(); }
    size_t RowCount() const { return m_rows.size(); }
    // The ids of all records, ascending.
    void SortedIDs(std::vector<int>& ids) const
    {
        ids = m_ids;
        std::sort(ids.begin(), ids.end());
    }
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (size_t r = 0; r < m_rows.size(); ++r)
            if (m_rows[r].parts >= 0 && !visit(int(r), Region(r)))
                break;
    }
    // The region of the record of the id, when one was read.
    const CommonRegion* Find(int id, CommonRegion& region) const
    {
        if (m_byID.empty() && !m_rows.empty()) {
            m_byID.reserve(m_rows.size());
            for (size_t r = 0; r < m_rows.size(); ++r)
                if (m_rows[r].parts >= 0)
                    m_byID.emplace_back(m_rows[r].id, int(r));
            std::stable_sort(m_byID.begin(), m_byID.end(),
                             [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
        }
        auto at = std::lower_bound(m_byID.begin(), m_byID.end(), std::make_pair(id, INT_MIN));
        if (at == m_byID.end() || at->first != id)
            return nullptr;
        region = Region(size_t(at->second));
        return &region;
    }

private:
    struct Row {
        int id;
        size_t firstPoint, firstCount;
        int parts;
    };
    // The row of a record and its region (null: none that could be read).
    void Add(int id, const QlGeoRegion* region)
    {
        if (!region) {
            m_rows.push_back({id, 0, 0, -1});
            return;
        }
        const QlPoint2D* points = region->GetPoints(0);
        const int* counts = region->GetPolyCounts();
        const int parts = points && counts ? region->GetSubCount() : 0;
        int total = 0;
        for (int p = 0; p < parts; ++p)
            total += std::max(counts[p], 0);
        m_rows.push_back({id, m_points.size(), m_counts.size(), parts});
        if (parts > 0) {
            m_points.insert(m_points.end(), points, points + total);
            m_counts.insert(m_counts.end(), counts, counts + parts);
        }
    }
    CommonRegion Region(size_t r) const
    {
        const Row& row = m_rows[r];
        return CommonRegion{row.id, row.parts > 0 ? m_points.data() + row.firstPoint : nullptr,
                            row.parts > 0 ? m_counts.data() + row.firstCount : nullptr, row.parts};
    }

    int m_count = 0;
    std::vector<int> m_ids;
    std::vector<Row> m_rows;
    std::vector<QlPoint2D> m_points;
    std::vector<int> m_counts;
    mutable std::vector<std::pair<int, int>> m_byID;
};

// The regions of a window's recordset with the geometries read before:
// the records whose geometry was read as a region, found by id.
class CommonWindow {
public:
    CommonWindow(QlRecordset* recordset, const CommonRegions& regions) : m_rs(recordset), m_regions(regions) {}
    int Count() const { return m_rs->GetRecordCount(); }
    // Room for the segments of the window's regions: the regions' points
    // on average.
    size_t SegmentHint() const
    {
        const size_t rows = m_regions.RowCount(), n = size_t(std::max(Count(), 0));
        return rows == 0 ? 0 : std::min(m_regions.SegmentHint(), m_regions.SegmentHint() / rows * n + n);
    }
    template <class Visit>
    void ForEach(Visit visit) const
    {
        const int n = Count();
        CommonRegion region;
        m_rs->MoveFirst();
        for (int r = 0; r < n && !m_rs->IsEOF(); ++r, m_rs->MoveNext()) {
            const CommonRegion* found = m_regions.Find(m_rs->GetID(), region);
            if (found && !visit(r, *found))
                break;
        }
    }

private:
    QlRecordset* m_rs;
    const CommonRegions& m_regions;
};

// The marks of one pick-up's regions, zeroed, taken from a few large
// blocks instead of an allocation a region (the first of the size hinted,
// the marks' total as a rule); they go with the store.
class CommonMarkStore {
public:
    explicit CommonMarkStore(size_t hint) : m_hint(hint) {}
    int* Take(size_t count)
    {
        if (m_blocks.empty() || m_used + count > m_blocks.back().size()) {
            m_blocks.emplace_back(std::max(count, m_blocks.empty() && m_hint > 0 ? m_hint : kBlock));
            m_used = 0;
        }
        int* taken = m_blocks.back().data() + m_used;
        m_used += count;
        return taken;
    }

private:
    static constexpr size_t kBlock = size_t(1) << 12;
    size_t m_hint;
    std::vector<std::vector<int>> m_blocks;
    size_t m_used = 0;
};

void CommonFreeMarks(QlArray<int*>& marks)
{
    for (int i = 0; i < marks.GetSize(); ++i) {
        delete[] marks[i];
        marks[i] = nullptr;
    }
}

}  // namespace

namespace {

// MarkUpCommonLine over the regions of source.
template <class Source>
unsigned char CommonMarkUp(QlRect2D& bounds, const Source& source, QlArray<int*>& marks, QlArray<int>& ids,
                           unsigned char dropShared, double d, CommonMarkStore* store = nullptr)
{
    const int n = source.Count();
    bounds.Inflate(d, d);
    if (marks.GetSize() < ids.GetSize())
        marks.SetSize(ids.GetSize());

    // Registration: the segments of every part in the cell of their
    // midpoint; a segment straight back over the one entered before it is
    // marked -1 and not entered.
    std::vector<CommonSegment> segments;
    try {
        segments.reserve(source.SegmentHint());
    } catch (const std::bad_alloc&) {
        // Grown as entered.
    }
    bool ok = true;
    bool havePrevious = false;
    QlPoint2D previousFrom, previousTo;
    source.ForEach([&](int, const CommonRegion& region) {
        const int a = QlTopoGlobalFunctions::GetArcIDIndex(region.id, ids);
        if (a < 0 || a >= marks.GetSize()) {
            QL_LOG(LogInfo, 29844);
            ok = false;
            return false;
        }
        const QlPoint2D* points = region.points;
        const int* counts = region.counts;
        const int parts = region.parts;
        int total = 0;
        for (int p = 0; p < parts && counts; ++p)
            total += std::max(counts[p] - 1, 0);
        if (!marks[a])
            marks[a] = store ? store->Take(size_t(total) + 1) : new int[size_t(total) + 1]();
        int* mark = marks[a];
        for (int p = 0, offset = 0, s = 0; p < parts && points && counts; offset += std::max(counts[p], 0), ++p) {
            const QlPoint2D* P = points + offset;
            for (int j = 0; j + 1 < counts[p]; ++j, ++s) {
                if (havePrevious && j > 0 && CommonEQ(previousTo, P[j], d) && CommonEQ(previousFrom, P[j + 1], d)) {
                    const double back = (previousFrom.x - previousTo.x) * (previousFrom.x - previousTo.x) +
                                        (previousFrom.y - previousTo.y) * (previousFrom.y - previousTo.y);
                    const double to = (previousFrom.x - P[j + 1].x) * (previousFrom.x - P[j + 1].x) +
                                      (previousFrom.y - P[j + 1].y) * (previousFrom.y - P[j + 1].y);
                    if (back > to) {
                        mark[s] = -1;
                        continue;
                    }
                }
                segments.push_back({a, s, P[j], P[j + 1]});
                previousFrom = P[j];
                previousTo = P[j + 1];
                havePrevious = true;
            }
        }
        return true;
    });
    if (!ok)
        return false;

    // Comparison: the same segment in either direction, in two records.
    CommonGrid grid(bounds, CommonSide(bounds, n, segments.size(), d), d);
    std::vector<int> entered;
    entered.reserve(segments.size());
    for (int k = 0; k < int(segments.size()); ++k) {
        const CommonSegment& s = segments[size_t(k)];
        if (grid.Add(QlPoint2D((s.from.x + s.to.x) * 0.5, (s.from.y + s.to.y) * 0.5)))
            entered.push_back(k);
    }
    grid.ForEachPair([&](int i, int j) {
        const CommonSegment& A = segments[size_t(entered[size_t(i)])];
        const CommonSegment& B = segments[size_t(entered[size_t(j)])];
        if (A.object == B.object)
            return false;
        const bool same = (CommonEQ(A.from, B.from, d) && CommonEQ(A.to, B.to, d)) ||
                          (CommonEQ(A.from, B.to, d) && CommonEQ(A.to, B.from, d));
        if (!same)
            return false;
        int& ma = marks[A.object][A.number];
        int& mb = marks[B.object][B.number];
        if (dropShared) {
            ma = mb = -1;
        } else if (A.object < B.object) {
            ma = B.object;
            mb = -1;
        } else {
            mb = A.object;
            ma = -1;
        }
        return true;
    });
    return true;
}

}  // namespace

unsigned char QlTopoOperators::MarkUpCommonLine(QlRect2D& bounds, QlRecordset* recordset, QlArray<int*>& marks,
                                                QlArray<int>& ids, unsigned char dropShared)
{
    if (!recordset) {
        QL_LOG(LogInfo, 30042);
        return false;
    }
    return CommonMarkUp(bounds, CommonWalk(recordset), marks, ids, dropShared, m_dInterval);
}

unsigned char QlTopoOperators::MarkUpSharedVertices(QlRect2D& bounds, QlRecordset* recordset,
                                                    QlTopoGrid* neighbours, QlArray<int>& ids, double tolerance,
                                                    unsigned char logMissing)
{
    if (!recordset || !neighbours)
        return false;
    const int n = recordset->GetRecordCount();
    std::vector<QlPoint2D> vertices;
    std::vector<int> owners;
    QlGeometry* geometry = nullptr;
    bool ok = true;
    recordset->MoveFirst();
    for (int r = 0; r < n && !recordset->IsEOF(); ++r, recordset->MoveNext()) {
        if (!recordset->GetGeometry(geometry) || !geometry)
            continue;
        const QlGeoParts* region = dynamic_cast<const QlGeoParts*>(geometry);
        if (!region)
            continue;
        const int a = QlTopoGlobalFunctions::GetArcIDIndex(recordset->GetID(), ids);
        if (a < 0) {
            if (logMissing)
                QL_LOG(LogInfo, 29844);
            ok = false;
            break;
        }
        const QlPoint2D* points = region->GetPoints(0);
        for (int k = 0, m = region->GetPointCount(); k < m && points; ++k) {
            vertices.push_back(points[k]);
            owners.push_back(a);
        }
    }
    delete geometry;
    if (!ok)
        return false;

    CommonGrid grid(bounds, CommonSide(bounds, n, vertices.size(), tolerance), tolerance);
    std::vector<int> entered;
    for (int k = 0; k < int(vertices.size()); ++k)
        if (grid.Add(vertices[size_t(k)]))
            entered.push_back(k);
    auto insert = [](QlTopoGrid& list, int value) {
        int low = 0, high = list.count;
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (list.indexes[mid] < value)
                low = mid + 1;
            else
                high = mid;
        }
        if (low < list.count && list.indexes[low] == value)
            return;
        if (!list.Add(value))
            return;
        std::memmove(list.indexes + low + 1, list.indexes + low, sizeof(int32_t) * size_t(list.count - 1 - low));
        list.indexes[low] = value;
    };
    grid.ForEachPair([&](int i, int j) {
        const int a = owners[size_t(entered[size_t(i)])], b = owners[size_t(entered[size_t(j)])];
        if (a != b && CommonEQ(vertices[size_t(entered[size_t(i)])], vertices[size_t(entered[size_t(j)])], tolerance)) {
            insert(neighbours[a], b);
            insert(neighbours[b], a);
        }
        return false;
    });
    return true;
}

// The steps of a topology build the common lines run.
class QlTopoCommonLineSteps {
public:
    // The work dataset cut as a step in a row: from the lines kept in
    // table when they are all of the dataset's, into the table.
    static unsigned char CutKeptLines(QlTopoBuild& build, QlDatasetVector* dataset, QlTopoLineTable* table)
    {
        return build.LineDTIntersectTable(dataset, -1, table);
    }
};

namespace {

// A line written into the output under id, kept in the table of the lines
// written; a line of several parts or an id out of order leaves the table
// invalid.
void CommonKeepWritten(QlTopoLineTable& written, int id, const QlGeoLine& line)
{
    if (!written.valid)
        return;
    if (line.GetSubCount() != 1 || (written.Count() > 0 && id <= written.ids.back())) {
        written.Clear();
        return;
    }
    written.Add(id, line.GetPoints(0), line.GetPointCount());
}

// The lines the output holds beyond the last one of the table (those its
// Append added), read into the table by ascending id.
void CommonKeepAppended(QlDatasetVector& output, QlTopoLineTable& written)
{
    if (!written.valid)
        return;
    QlQueryDef def = QlTopoByIDQuery(QlQueryDef::General, QlQueryDef::Geometry);
    def.m_strFilter.Format("%s>%d", "VnID", written.Count() > 0 ? written.ids.back() : 0);
    CommonQuery appended(&output, def);
    QlRecordset* rs = appended.get();
    if (!rs) {
        written.Clear();
        return;
    }
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); written.valid && !rs->IsEOF(); rs->MoveNext()) {
        const QlGeoLine* line = rs->GetGeometry(geometry) ? QlTopoReadableLine(geometry) : nullptr;
        if (!line)
            written.Clear();
        else
            CommonKeepWritten(written, rs->GetID(), *line);
    }
    delete geometry;
}

// MakeCommonLine over the regions of source (null: none to read). The lines
// written into output go into written as well when it is not null and
// valid.
// The work dataset is given (an empty line dataset of the caller's scratch
// data source, left holding the cut lines) or made in a temporary data
// source of its own.
template <class Source>
unsigned char CommonMake(const Source* source, QlArray<int*>& marks, QlDatasetVector* output,
                         unsigned char keepWholeRings, double d, QlTopoLineTable* written = nullptr,
                         QlDatasetVector* given = nullptr)
{
    if (!output) {
        QL_LOG(LogError, 30041);
        return false;
    }
    output->Open();
    CommonScratch scratch;
    QlDatasetVector* work = given;
    if (!work) {
        scratch.source = QlDataSourceManager::CreateDataSource(30);
        if (!scratch.source)
            return false;
        if (!scratch.source->Create()) {
            QL_LOG(LogError, 29569);
            return false;
        }
        QlDatasetVectorInfo info;
        info.m_strName = "Linetemp";
        info.m_nType = QlDataset::Line;
        work = scratch.source->CreateDatasetVector(info);
    }
    if (!work) {
        QL_LOG(LogError, 29569);
        return false;
    }
    work->Open();
    CommonQuery out(output, QlQueryDef());
    CommonQuery temp(work, QlQueryDef());
    if (!source || !out.get() || !temp.get()) {
        QL_LOG(LogError, 30041);
        return false;
    }

    const int n = source->Count();
    std::vector<QlPoint2D> run;
    QlGeoLine line;
    bool ok = true;
    // Cleans run and writes it into the recordset of its destination.
    // Lines wait in memory and are written in batches: a write into a
    // dataset of the recordset's data source may make the recordset read
    // its rows again.
    struct Pending {
        QlRecordset* rs;
        size_t from, to;
    };
    std::vector<Pending> pending;
    std::vector<QlPoint2D> pendingPoints;
    // The lines written into the work dataset, kept to be cut in memory.
    QlTopoLineTable cutTable;
    cutTable.valid = true;
    auto flush = [&]() {
        for (const Pending& p : pending) {
            if (!line.Make(pendingPoints.data() + p.from, int(p.to - p.from)) ||
                CommonRefused(p.rs->AddNew(&line, false)))
                return false;
            const int id = p.rs->Update();
            if (CommonRefused(id))
                return false;
            if (written && p.rs == out.get())
                CommonKeepWritten(*written, id, line);
            else if (p.rs == temp.get())
                CommonKeepWritten(cutTable, id, line);
        }
        pending.clear();
        pendingPoints.clear();
        return true;
    };
    // Cleans run and keeps it for the recordset of its destination.
    auto write = [&](QlRecordset* rs) {
        const size_t from = pendingPoints.size();
        for (const QlPoint2D& p : run)
            if (pendingPoints.size() == from || !CommonEQ(pendingPoints.back(), p, d))
                pendingPoints.push_back(p);
        double length = 0;
        for (size_t k = from + 1; k < pendingPoints.size(); ++k)
            length += std::hypot(pendingPoints[k].x - pendingPoints[k - 1].x, pendingPoints[k].y - pendingPoints[k - 1].y);
        if (pendingPoints.size() - from < 2 || !(length > d)) {
            pendingPoints.resize(from);
            return true;
        }
        pending.push_back({rs, from, pendingPoints.size()});
        return pendingPoints.size() < (size_t(1) << 16) || flush();
    };
    source->ForEach([&](int r, const CommonRegion& region) {
        if (r >= marks.GetSize() || !marks[r])
            return true;
        const QlPoint2D* points = region.points;
        const int* counts = region.counts;
        const int parts = region.parts;
        const int* mark = marks[r];
        for (int p = 0, offset = 0; ok && p < parts && points && counts;
             offset += std::max(counts[p], 0), mark += std::max(counts[p] - 1, 0), ++p) {
            const QlPoint2D* P = points + offset;
            const int c = counts[p], segments = c - 1;
            if (segments < 1)
                continue;
            const int* m = mark;
            int j = 0, limit = segments;
            if (m[0] >= 0 && m[0] == m[segments - 1] && CommonEQ(P[0], P[c - 1], d)) {
                int t = 0;
                while (t + 1 < segments && m[t + 1] == m[0])
                    ++t;
                if (t + 1 == segments) {
                    // The whole part is one run: the closed ring.
                    if (keepWholeRings) {
                        run.assign(P, P + c);
                        ok = write(m[0] > 0 || n > 10000 ? out.get() : temp.get());
                    }
                    continue;
                }
                int b = segments - 1;
                while (b - 1 > t && m[b - 1] == m[0])
                    --b;
                run.assign(P + b, P + c);
                run.insert(run.end(), P + 1, P + t + 2);
                ok = write(m[0] > 0 ? out.get() : temp.get());
                j = t + 1;
                limit = b;
            }
            while (ok && j < limit) {
                if (m[j] < 0) {
                    ++j;
                    continue;
                }
                const int start = j;
                while (j + 1 < limit && m[j + 1] == m[j])
                    ++j;
                run.assign(P + start, P + j + 2);
                ok = write(m[start] > 0 ? out.get() : temp.get());
                ++j;
            }
        }
        return ok;
    });
    ok = ok && flush();
    temp.Release();
    if (!ok)
        return false;

    // Cut from the lines kept when they are all of the work dataset's (the
    // dataset is then left as written); otherwise the dataset is read and
    // cut in place, and its lines are appended.
    QlTopoBuild builder(work);
    if (!QlTopoCommonLineSteps::CutKeptLines(builder, work, &cutTable)) {
        QL_LOG(LogInfo, 29853);
        return false;
    }
    if (cutTable.valid) {
        // The cut lines go into the output as they are, in id order, as an
        // append of the cut dataset would write them.
        for (int k = 0; k < cutTable.Count(); ++k) {
            if (!line.Make(cutTable.Points(k), cutTable.PointCount(k)) ||
                CommonRefused(out.get()->AddNew(&line, false)))
                return false;
            const int id = out.get()->Update();
            if (CommonRefused(id))
                return false;
            if (written)
                CommonKeepWritten(*written, id, line);
        }
        return true;
    }
    out.Release();
    output->Open();
    work->Open();
    CommonQuery cut(work, QlQueryDef());
    if (!cut.get()) {
        QL_LOG(LogError, 30041);
        return false;
    }
    if (cut.get()->GetRecordCount() <= 0)
        return true;
    const unsigned char appended = output->Append(cut.get(), false, QlString());
    if (written) {
        if (appended)
            CommonKeepAppended(*output, *written);
        else
            written->Clear();
    }
    return appended;
}

}  // namespace

unsigned char QlTopoOperators::MakeCommonLine(QlRecordset* recordset, QlArray<int*>& marks, QlDatasetVector* output,
                                              unsigned char keepWholeRings, unsigned char)
{
    const CommonWalk walk(recordset);
    return CommonMake(recordset ? &walk : nullptr, marks, output, keepWholeRings, m_dInterval);
}

unsigned char QlTopoOperators::PickUpLine(QlRecordset* recordset, QlDatasetVector* output, unsigned char spare)
{
    if (!recordset)
        return false;
    const int n = recordset->GetRecordCount();
    QlArray<int*> marks;
    QlArray<int> ids;
    marks.SetSize(std::max(n, 0));
    recordset->MoveFirst();
    for (int r = 0; r < n && !recordset->IsEOF(); ++r, recordset->MoveNext())
        ids.Add(recordset->GetID());
    QlRect2D bounds;
    double minZ = 0, maxZ = 0;
    recordset->ComputeBounds(bounds, minZ, maxZ);
    if (!MarkUpCommonLine(bounds, recordset, marks, ids, false)) {
        CommonFreeMarks(marks);
        return false;
    }
    const unsigned char made = MakeCommonLine(recordset, marks, output, true, spare);
    CommonFreeMarks(marks);
    if (!made)
        QL_LOG(LogInfo, 29545);
    return made;
}

unsigned char QlTopoOperators::PickUpLine(QlDatasetVector* source, QlDatasetVector* output, unsigned char)
{
    return PickUpLineKept(source, output, nullptr, nullptr);
}

unsigned char QlTopoOperators::PickUpLineKept(QlDatasetVector* source, QlDatasetVector* output,
                                              const QlArray<QlGeometry*>* kept, const QlArray<int>* keptIds,
                                              QlTopoLineTable* written, QlDatasetVector* work)
{
    if (!source)
        return false;
    source->Open();
    const int n = source->GetObjectCount();
    // The regions kept as written stand for the dataset's records when
    // they are all of them, under ascending record ids.
    bool fromKept = kept && keptIds && kept->GetSize() == n && keptIds->GetSize() == n;
    for (int i = 0; fromKept && i < n; ++i)
        fromKept = (*keptIds)[i] > (i > 0 ? (*keptIds)[i - 1] : 0);
    QlArray<int*> marks;
    QlArray<int> ids;
    marks.SetSize(std::max(n, 0));
    // The regions are read once, in one walk: the ids, in ascending order,
    // are theirs, and marking and making take their geometries from memory
    // (the windows ask the dataset only which records they hold).
    CommonRegions regions;
    {
        CommonQuery all(fromKept ? nullptr : source, QlQueryDef());
        if (!fromKept && !all.get()) {
            QL_LOG(LogInfo, 30042);
            return false;
        }
        if (fromKept ? !regions.Read(*kept, *keptIds) : !regions.Read(all.get()))
            return false;
        std::vector<int> sorted;
        try {
            regions.SortedIDs(sorted);
        } catch (const std::bad_alloc&) {
            QL_LOG(LogError, 11024);
            return false;
        }
        const int take = std::min(int(sorted.size()), std::max(n, 0));
        ids.Append(sorted.data(), take);
    }
    // The marks point into the store, which frees them: a region's are its
    // segments and one more, fewer than its points.
    CommonMarkStore store(regions.SegmentHint() + regions.RowCount());
    const QlRect2D rectangle = source->GetBounds();
    bool ok = true;
    if (n < s_windowRecords) {
        QlRect2D bounds = rectangle;
        ok = CommonMarkUp(bounds, regions, marks, ids, false, m_dInterval, &store);
    } else {
        const int k = int(std::ceil(std::sqrt(double(n) / s_windowRecords)));
        const double w = (rectangle.right - rectangle.left) / k, h = (rectangle.top - rectangle.bottom) / k;
        for (int t = 0; ok && t < k * k; ++t) {
            const int row = t / k, column = t % k;
            QlRect2D window;
            window.left = rectangle.left + column * w;
            window.top = rectangle.top - row * h;
            window.right = window.left + w;
            window.bottom = window.top - h;
            QlQueryDef def;
            def.m_nQueryType = QlQueryDef::Bounds;
            def.m_bounds = window;
            def.m_nCursorType = QlQueryDef::OpenStatic;
            CommonQuery part(source, def);
            if (!part.get()) {
                QL_LOG(LogInfo, 30042);
                continue;
            }
            if (part.get()->GetRecordCount() > 0)
                ok = CommonMarkUp(window, CommonWindow(part.get(), regions), marks, ids, false, m_dInterval,
                                  &store);
        }
    }
    if (!ok) {
        source->Close();
        QL_LOG(LogInfo, 29545);
        return false;
    }
    const unsigned char made = CommonMake(&regions, marks, output, true, m_dInterval, written, work);
    if (!made)
        QL_LOG(LogInfo, 29545);
    return made;
}

unsigned char QlTopoOperators::PickUpPolygon(QlRecordset* recordset, QlDatasetVector* output, unsigned char)
{
    return PickUpPolygonKept(recordset, output, nullptr, nullptr);
}

unsigned char QlTopoOperators::PickUpPolygonKept(QlRecordset* recordset, QlDatasetVector* output,
                                                 QlArray<QlGeometry*>* kept, QlArray<int>* keptIds)
{
    if (!recordset) {
        QL_LOG(LogInfo, 30042);
        return false;
    }
    if (!output)
        return false;
    output->Open();
    CommonQuery out(output, QlQueryDef());
    if (!out.get())
        return false;
    static const QlString kUser("VnUserID");
    // ring, when not null, is the region's own copy, handed out as it is.
    auto add = [&](QlGeoRegion& region, int user, std::unique_ptr<QlGeoRegion> ring) {
        const int record = out.get()->AddNew(&region, false);
        if (CommonRefused(record) || !out.get()->SetFieldValue(kUser, QlVariant(user)) ||
            CommonRefused(out.get()->Update()))
            return false;
        if (kept) {
            if (!ring)
                ring = std::make_unique<QlGeoRegion>(region);
            ring->SetID(user);
            kept->Add(ring.release());
            if (keptIds)
                keptIds->Add(record);
        }
        return true;
    };
    std::vector<std::unique_ptr<QlGeoRegion>> holes;
    QlArray<QlRect2D> outer;
    QlGeometry* geometry = nullptr;
    bool ok = true;
    for (recordset->MoveFirst(); ok && !recordset->IsEOF(); recordset->MoveNext()) {
        if (!recordset->GetGeometry(geometry) || !geometry)
            continue;
        QlGeoRegion* region = dynamic_cast<QlGeoRegion*>(geometry);
        if (!region)
            continue;
        const int parts = region->GetSubCount();
        if (parts == 1) {
            outer.Add(region->GetBounds());
            ok = add(*region, recordset->GetID(), nullptr);
            continue;
        }
        if (parts < 1)
            continue;
        const int id = recordset->GetID();
        std::vector<int> signs(size_t(parts), 1);
        region->CheckPolygon(region->GetPoints(0), region->GetPolyCounts(), parts, signs.data());
        for (int p = parts - 1; ok && p >= 0; --p) {
            QlGeoRegion* sub = nullptr;
            const bool taken = region->GetSub(p, sub);
            std::unique_ptr<QlGeoRegion> ring(sub);
            if (!taken || !ring)
                continue;
            if (signs[size_t(p)] < 0) {
                holes.push_back(std::move(ring));
            } else {
                outer.Add(ring->GetBounds());
                QlGeoRegion& written = *ring;
                ok = add(written, id, std::move(ring));
            }
        }
    }
    delete geometry;
    if (!ok)
        return false;
    std::sort(outer.GetData(), outer.GetData() + outer.GetSize(), QlTopoGlobalFunctions::RectBefore);
    for (auto& hole : holes) {
        if (QlTopoGlobalFunctions::FindBounds(hole->GetBounds(), outer))
            continue;
        QlGeoRegion& written = *hole;
        if (!add(written, -1, std::move(hole)))
            return false;
    }
    out.Release();
    output->SaveInfo();
    output->Close();
    return true;
}

}  // namespace Qel
