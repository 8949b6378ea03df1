// Repeated two-point lines of a line dataset: the later copies of a
// two-point line (the same ends within the interval, in either order) are
// deleted, the one with the lowest VnID kept. Lines of any other point
// count are never touched.
#include "QlTopoBuild.h"
#include "QlTopoCellGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoLineTable.h"

namespace Qel {

namespace {

// The ordinal is the line's position in lineIDs and marks, not its VnID.
struct RepeatCandidate {
    int32_t ordinal;
    QlPoint2D mid, p0, p1;
};

inline bool RepeatFinite(const QlPoint2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

unsigned char QlTopoBuild::LineDTClearRepeateLine(QlDatasetVector* dataset, int /*groupCount*/)
{
    return LineDTClearRepeateLineTable(dataset, nullptr);
}

// Candidates come from a valid table or else from the dataset, are binned by midpoint and compared
// with their neighbours, and the marked IDs are removed last. Having no lines at all returns
// false, while finding no repeats is a success.
unsigned char QlTopoBuild::LineDTClearRepeateLineTable(QlDatasetVector* dataset, QlTopoLineTable* table)
{
    if (!dataset)
        return false;
    dataset->Open();
    // An invalid table counts as none: the lines are then read from the dataset and the repeats
    // deleted there.
    if (table && !table->valid)
        table = nullptr;
    std::vector<int32_t> lineIDs;
    std::vector<RepeatCandidate> candidates;
    auto candidate = [&](int i, const QlPoint2D* p) {
        // Ends that are infinite or NaN are left out here, because a NaN midpoint would give no
        // usable cell index.
        if (RepeatFinite(p[0]) && RepeatFinite(p[1]))
            candidates.push_back({i, QlPoint2D((p[0].x + p[1].x) * 0.5, (p[0].y + p[1].y) * 0.5), p[0], p[1]});
    };
    int n = 0;
    if (table) {
        n = table->Count();
        if (n <= 0)
            return false;
        try {
            lineIDs.assign(table->ids.begin(), table->ids.end());
            candidates.reserve(size_t(n));
            for (int i = 0; i < n; ++i)
                if (table->PointCount(i) == 2)
                    candidate(i, table->Points(i));
        } catch (const std::bad_alloc&) {
            QL_LOG(LogError, 11024);
            return false;
        }
    } else {
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::General;
        // Ascending VnID makes the ordinals follow the IDs, so that keeping the lowest ordinal
        // keeps the lowest VnID.
        def.m_strSort.Format("ORDER BY %s ", "VnID");
        QlRecordset* rs = dataset->Query(def);
        if (!rs)
            return false;
        n = rs->GetRecordCount();
        if (n <= 0) {
            dataset->ReleaseRecordset(rs);
            return false;
        }
        try {
            lineIDs.reserve(size_t(n));
            QlGeometry* geometry = nullptr;
            rs->MoveFirst();
            for (int i = 0; i < n && !rs->IsEOF(); ++i, rs->MoveNext()) {
                // The ID is stored before the geometry is looked at, so a skipped record still
                // takes its place and lineIDs[i] stays the line of ordinal i.
                lineIDs.push_back(rs->GetID());
                if (!rs->GetGeometry(geometry) || !geometry || geometry->GetType() != QlGeometry::GeoLine)
                    continue;
                const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
                const QlPoint2D* p = line->GetPoints(0);
                if (line->GetPointCount() == 2 && p)
                    candidate(i, p);
            }
            delete geometry;
        } catch (const std::bad_alloc&) {
            dataset->ReleaseRecordset(rs);
            QL_LOG(LogError, 11024);
            return false;
        }
        dataset->ReleaseRecordset(rs);
    }
    const double t = QlTopoNodeSnap(*dataset);

    // The grid of midpoints over the stored bounds inflated by the
    // node-snap tolerance, about one cell per line; a midpoint outside it
    // goes to the nearest border cell.
    QlRect2D bounds = dataset->GetBounds();
    bounds.Normalize();
    bounds.Inflate(t, t);
    // For n = 100 this gives floor(10) + 1 = 11, so 121 cells; the cap of 4096 a side limits the
    // memory for the cell starts.
    const int g = int(std::min(std::floor(std::sqrt(double(n))) + 1, 4096.0));
    double left = bounds.left, top = bounds.top;
    double cw = (bounds.right - bounds.left) / g, ch = (bounds.top - bounds.bottom) / g;
    if (!std::isfinite(left) || !std::isfinite(top))
        left = top = 0;
    // Bounds without width, such as those of lines on one vertical with a zero tolerance, would
    // otherwise lead to a division by zero.
    if (!(cw > 0) || !std::isfinite(cw))
        cw = 1;
    if (!(ch > 0) || !std::isfinite(ch))
        ch = 1;
    // The range is tested on the double before the cast, since converting a value beyond the range
    // of int is undefined.
    auto col = [&](double x) {
        const double c = std::floor((x - left) / cw);
        return c < 0 ? 0 : c >= g ? g - 1 : int(c);
    };
    auto row = [&](double y) {
        const double r = std::floor((top - y) / ch);
        return r < 0 ? 0 : r >= g ? g - 1 : int(r);
    };

    std::vector<uint8_t> marks;
    try {
        const size_t cells = size_t(g) * size_t(g);
        std::vector<int32_t> cellStart(cells + 1, 0), cellOf(candidates.size());
        for (size_t k = 0; k < candidates.size(); ++k) {
            cellOf[k] = row(candidates[k].mid.y) * g + col(candidates[k].mid.x);
            ++cellStart[cellOf[k] + 1];
        }
        // Running sums turn counts into start offsets: counts 2, 0, 3 become 0, 2, 2, 5, and cell
        // c owns the members from cellStart[c] up to but not including cellStart[c + 1].
        for (size_t c = 0; c < cells; ++c)
            cellStart[c + 1] += cellStart[c];
        std::vector<int32_t> members(candidates.size());
        {
            std::vector<int32_t> fill(cellStart.begin(), cellStart.end() - 1);
            for (size_t k = 0; k < candidates.size(); ++k)
                members[fill[cellOf[k]]++] = int32_t(k);
        }

        // In ordinal order, each line not yet marked marks the later lines
        // with its midpoint and its ends, in the cells within the interval.
        marks.assign(size_t(n), 0);
        double tolerance = interval;
        for (RepeatCandidate& a : candidates) {
            // A marked line marks nothing itself, so matches do not chain: with interval 1 and
            // parallel copies shifted by 0, 0.8 and 1.6, the first marks the second and the third
            // stays.
            if (marks[a.ordinal])
                continue;
            // Rows count down from the top, so the larger y gives the first row. Two lines whose
            // ends agree within the interval, in either order, also have midpoints that agree, so
            // searching this window is enough.
            const int r0 = row(a.mid.y + tolerance), r1 = row(a.mid.y - tolerance);
            const int c0 = col(a.mid.x - tolerance), c1 = col(a.mid.x + tolerance);
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c)
                    for (int32_t m = cellStart[r * g + c]; m < cellStart[r * g + c + 1]; ++m) {
                        RepeatCandidate& b = candidates[members[m]];
                        if (b.ordinal <= a.ordinal || marks[b.ordinal] ||
                            !QlTopoGlobalFunctions::EQ(a.mid, b.mid, tolerance))
                            continue;
                        const bool same = (QlTopoGlobalFunctions::EQ(a.p0, b.p0, tolerance) &&
                                           QlTopoGlobalFunctions::EQ(a.p1, b.p1, tolerance)) ||
                                          (QlTopoGlobalFunctions::EQ(a.p0, b.p1, tolerance) &&
                                           QlTopoGlobalFunctions::EQ(a.p1, b.p0, tolerance));
                        if (same)
                            marks[b.ordinal] = 1;
                    }
        }
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }

    // The marked lines go through one query by their IDs.
    QlArray<int> marked;
    for (size_t i = 0; i < lineIDs.size(); ++i)
        if (marks[i])
            marked.Add(lineIDs[i]);
    // In a row of steps only the table loses them.
    if (table) {
        table->Remove(marked);
        return true;
    }
    return DeleteLinesByID(dataset, marked);
}

// An empty list succeeds without a query. Otherwise each ID is sought in the recordset first,
// because Delete acts on the current record.
unsigned char QlTopoBuild::DeleteLinesByID(QlDatasetVector* dataset, QlArray<int>& ids)
{
    if (ids.GetSize() == 0)
        return true;
    QlQueryDef byIDs;
    byIDs.m_nQueryType = QlQueryDef::IDs;
    byIDs.m_ids = ids;
    QlRecordset* doomed = dataset->Query(byIDs);
    if (!doomed)
        return Written(0);
    bool ok = true;
    // The first failed seek or delete ends the loop; lines deleted before it are not restored
    // here, and the recordset is still released.
    for (int i = 0; ok && i < ids.GetSize(); ++i)
        ok = Written(doomed->SeekID(ids[i])) && Written(doomed->Delete());
    dataset->ReleaseRecordset(doomed);
    return ok;
}

}  // namespace Qel
