// Line clean-up: deleting lines that repeat another line of the dataset and
// thinning the vertices of every line.
#include "QlTopoBuild.h"
#include "QlTopoRecordWrites.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"

namespace Qel {

namespace {

// One line in the grid of bounds centres, with what compares cheaply before
// the stored records are read again.
struct CleanupLine {
    int ordinal;
    int pointCount;
    int partCount;
    QlPoint2D centre;
    QlPoint2D first;
    QlPoint2D last;
};

// Cell of value along one side of g cells from origin by width: clamped into
// 0 ... g - 1, a value that cannot be placed (NaN, a zero width) in 0.
int CleanupCell(double value, double origin, double width, int g)
{
    const double cell = (value - origin) / width;
    if (!(cell >= 1))
        return 0;
    return cell < g ? int(cell) : g - 1;
}

// The stored length of the current record, or the geometry's when the field
// cannot be read as a number.
double CleanupLength(QlRecordset& recordset, const QlGeoLine& line)
{
    static const QlString kField("VnLength");
    QlVariant value;
    if (recordset.GetFieldValue(kField, value)) {
        const QlVariant::VarType type = value.GetType();
        if (type >= QlVariant::VarByte && type <= QlVariant::VarDouble)
            return value.ToDouble();
    }
    return line.GetLength();
}

// Whether b has the parts and vertices of a, in the same order or reversed.
bool CleanupSameLine(const QlGeoLine& a, const QlGeoLine& b)
{
    const int m = a.GetPointCount(), parts = a.GetSubCount();
    if (b.GetPointCount() != m || b.GetSubCount() != parts)
        return false;
    const QlPoint2D* pa = a.GetPoints(0);
    const QlPoint2D* pb = b.GetPoints(0);
    const int* ca = a.GetPolyCounts();
    const int* cb = b.GetPolyCounts();
    if (m == 0)
        return true;
    if (!pa || !pb || !ca || !cb)
        return false;
    bool forwards = true;
    for (int k = 0; forwards && k < parts; ++k)
        forwards = ca[k] == cb[k];
    for (int k = 0; forwards && k < m; ++k)
        forwards = pb[k] == pa[k];
    if (forwards)
        return true;
    for (int k = 0; k < parts; ++k)
        if (cb[k] != ca[parts - 1 - k])
            return false;
    for (int k = 0; k < m; ++k)
        if (!(pb[k] == pa[m - 1 - k]))
            return false;
    return true;
}

// Thins one part into kept: the first vertex stays, a vertex farther than
// tolerance from the last kept one is kept, and the end point takes the
// place of the last kept vertex when it is too close to it. The count kept.
int CleanupThin(const QlPoint2D* v, int m, double tolerance, QlPoint2D* kept)
{
    if (m <= 0)
        return 0;
    int count = 0;
    kept[count++] = v[0];
    QlPoint2D reference = v[0];
    for (int i = 1; i < m; ++i) {
        const double dx = v[i].x - reference.x, dy = v[i].y - reference.y;
        if (std::sqrt(dx * dx + dy * dy) > tolerance) {
            kept[count++] = v[i];
            reference = v[i];
        } else if (i == m - 1) {
            kept[count - 1] = v[i];
        }
    }
    return count;
}

bool CleanupFinite(const QlPoint2D* v, int m)
{
    for (int i = 0; i < m; ++i)
        if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y))
            return false;
    return true;
}

}  // namespace

unsigned char QlTopoBuild::TopoEditClearRepeatedLine(QlDatasetVector* dataset)
{
    if (!dataset)
        return false;
    dataset->Open();
    QlRecordset* recordset = dataset->Query(QlQueryDef());
    if (!recordset)
        return false;
    const int n = dataset->GetObjectCount();
    if (n <= 0) {
        dataset->ReleaseRecordset(recordset);
        return false;
    }

    // Every line's centre and cheap keys, in reading order; records without
    // a line, or with coordinates that are not finite, repeat nothing.
    std::vector<int> ids;
    std::vector<CleanupLine> lines;
    ids.reserve(size_t(n));
    lines.reserve(size_t(n));
    QlGeometry* geometry = nullptr;
    recordset->MoveFirst();
    for (int i = 0; i < n && !recordset->IsEOF(); ++i, recordset->MoveNext()) {
        ids.push_back(recordset->GetID());
        if (!recordset->GetGeometry(geometry) || !geometry)
            continue;
        const QlGeoLine* line = dynamic_cast<const QlGeoLine*>(geometry);
        const int m = line ? line->GetPointCount() : 0;
        if (m <= 0)
            continue;
        const QlPoint2D* points = line->GetPoints(0);
        const QlRect2D& box = line->GetBounds();
        const QlPoint2D centre = box.CenterPoint();
        if (!points || !std::isfinite(centre.x) || !std::isfinite(centre.y))
            continue;
        lines.push_back({i, m, line->GetSubCount(), centre, points[0], points[m - 1]});
    }
    const int read = int(ids.size());

    // The grid of centres over the stored bounds, centres outside clamped
    // into its border cells; cells as runs of one array, in reading order.
    QlRect2D bounds = dataset->GetBounds();
    bounds.Inflate(nodeSnapTolerance, nodeSnapTolerance);
    const int g = int(std::sqrt(8.0 * double(lines.size()))) + 1;
    const double cw = (bounds.right - bounds.left) / g, ch = (bounds.bottom - bounds.top) / g;
    std::vector<int> cellOf(lines.size()), start(size_t(g) * g + 1, 0), order(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        const QlPoint2D& c = lines[k].centre;
        cellOf[k] = CleanupCell(c.y, bounds.top, ch, g) * g + CleanupCell(c.x, bounds.left, cw, g);
        ++start[size_t(cellOf[k]) + 1];
    }
    for (size_t c = 1; c < start.size(); ++c)
        start[c] += start[c - 1];
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (size_t k = 0; k < lines.size(); ++k)
            order[size_t(fill[size_t(cellOf[k])]++)] = int(k);
    }

    // Marking: in each cell, a later line that repeats an earlier unmarked
    // one is marked. The records are read again only for pairs whose
    // centres, counts and ends agree.
    std::vector<unsigned char> marked(size_t(read), 0);
    QlGeometry* first = nullptr;
    QlGeometry* second = nullptr;
    for (size_t c = 0; c + 1 < start.size(); ++c) {
        const int from = start[c], to = start[c + 1];
        for (int p = from; p + 1 < to; ++p) {
            const CleanupLine& a = lines[size_t(order[size_t(p)])];
            if (marked[size_t(a.ordinal)])
                continue;
            bool haveA = false, triedA = false;
            double lengthA = 0;
            for (int q = p + 1; q < to; ++q) {
                const CleanupLine& b = lines[size_t(order[size_t(q)])];
                if (marked[size_t(b.ordinal)] || b.ordinal == a.ordinal || !(b.centre == a.centre) ||
                    b.pointCount != a.pointCount || b.partCount != a.partCount)
                    continue;
                if (!((b.first == a.first && b.last == a.last) || (b.first == a.last && b.last == a.first)))
                    continue;
                if (!triedA) {
                    triedA = true;
                    haveA = QlTopoReachRecord(*recordset, a.ordinal, ids[size_t(a.ordinal)]) &&
                            recordset->GetGeometry(first) && dynamic_cast<QlGeoLine*>(first);
                    if (haveA)
                        lengthA = CleanupLength(*recordset, *static_cast<QlGeoLine*>(first));
                }
                if (!haveA)
                    break;
                if (!QlTopoReachRecord(*recordset, b.ordinal, ids[size_t(b.ordinal)]) ||
                    !recordset->GetGeometry(second) || !dynamic_cast<QlGeoLine*>(second))
                    continue;
                const QlGeoLine& lineA = *static_cast<QlGeoLine*>(first);
                const QlGeoLine& lineB = *static_cast<QlGeoLine*>(second);
                if (std::fabs(lengthA - CleanupLength(*recordset, lineB)) < 1e-10 && CleanupSameLine(lineA, lineB))
                    marked[size_t(b.ordinal)] = 1;
            }
        }
    }
    delete first;
    delete second;
    delete geometry;

    std::vector<int> positions, doomed;
    for (int i = 0; i < read; ++i)
        if (marked[size_t(i)]) {
            positions.push_back(i);
            doomed.push_back(ids[size_t(i)]);
        }
    const bool deleted = QlTopoDeleteRecords(*recordset, positions, doomed, &QlTopoBuild::Written, 11043);
    dataset->ReleaseRecordset(recordset);
    return deleted;
}

unsigned char QlTopoBuild::TopoEditClearRedundanceVertex(QlDatasetVector* dataset)
{
    if (!(vertexTolerance > 0) || !dataset)
        return false;
    dataset->Open();
    QlRecordset* recordset = dataset->Query(QlQueryDef());
    if (!recordset)
        return false;
    const int n = dataset->GetObjectCount();
    if (n <= 0) {
        dataset->ReleaseRecordset(recordset);
        return false;
    }

    // Each part is thinned on its own; a part left with fewer than two
    // vertices goes, and a line left with no part is deleted after the pass.
    // Lines with coordinates that are not finite are left as they are.
    std::vector<int> positions, doomed;
    std::vector<QlPoint2D> kept;
    std::vector<int> sizes;
    QlGeometry* geometry = nullptr;
    QlGeoLine thinned;
    bool ok = true;
    recordset->MoveFirst();
    for (int i = 0; ok && i < n && !recordset->IsEOF(); ++i, recordset->MoveNext()) {
        if (!recordset->GetGeometry(geometry) || !geometry)
            continue;
        const QlGeoLine* line = dynamic_cast<const QlGeoLine*>(geometry);
        if (!line)
            continue;
        const int m = line->GetPointCount(), parts = line->GetSubCount();
        const QlPoint2D* points = line->GetPoints(0);
        const int* counts = line->GetPolyCounts();
        if (m > 0 && (!points || !counts || !CleanupFinite(points, m)))
            continue;
        kept.resize(size_t(m));
        sizes.clear();
        int total = 0, offset = 0;
        for (int k = 0; k < parts && m > 0; ++k) {
            const int size = counts[k] < 0 ? 0 : std::min(counts[k], m - offset);
            const int count = CleanupThin(points + offset, size, vertexTolerance, kept.data() + total);
            offset += size;
            if (count >= 2) {
                sizes.push_back(count);
                total += count;
            }
        }
        if (total == m && int(sizes.size()) == parts)
            continue;
        if (sizes.empty()) {
            positions.push_back(i);
            doomed.push_back(recordset->GetID());
            continue;
        }
        ok = thinned.Make(kept.data(), sizes.data(), int(sizes.size())) && Written(recordset->Edit()) &&
             Written(recordset->SetGeometry(thinned)) && Written(recordset->Update());
        if (!ok)
            recordset->CancelUpdate();
    }
    delete geometry;
    ok = ok && QlTopoDeleteRecords(*recordset, positions, doomed, &QlTopoBuild::Written, 11043);
    dataset->ReleaseRecordset(recordset);
    if (ok)
        dataset->Close();
    return ok;
}

}  // namespace Qel
