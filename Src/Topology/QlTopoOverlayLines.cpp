// Line overlay: the lines of a recordset cut by the regions of another and
// written, with the values of both, into a result recordset; and the
// record writer that point overlay shares.
#include "QlTopoOverlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Base/QlProgress.h"
#include "Base/QlTextCodec.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGridEnv.h"

namespace Qel {

namespace {

// Deletes the geometry it holds.
struct LineOverlayHolder {
    // Each holder owns its pointer alone, and the destructor frees whatever geometry it ends up
    // with, so the continue and return paths of the walk need no cleanup. A copied holder would
    // delete the same geometry twice.
    QlGeometry* geometry = nullptr;
    ~LineOverlayHolder() { delete geometry; }
};

// Whether a point lies in the region or on its boundary.
bool LineOverlayWithin(const QlGeometry& region, const QlPoint2D& p)
{
    // A QlGeoRegion answers with its own point test. Another geometry is tested through its
    // extracted points and part counts, and counts as not holding the point when these cannot be
    // read.
    if (const auto* r = dynamic_cast<const QlGeoRegion*>(&region))
        return r->PtInRegion(p, 1) != 0;
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!region.GetSpatialData(points, counts, parts, 0))
        return false;
    const QlRect2D bounds = region.GetBounds();
    return QlRelPointRegion::IsWithin(p, points.GetData(), counts.GetData(), parts, &bounds, 1) != 0;
}

// The overlay counts a region's boundary as the region's, while the line
// clipper gives it to the kept side: takes out of the difference of a line
// and the region the stretches along the region's boundary. The clipper
// cuts at every contact with the boundary, so each stretch between two
// neighbouring vertices of the difference lies wholly on the boundary or
// wholly outside, and its midpoint tells which. False when nothing is left
// (the line then emptied).
bool LineOverlayDropBoundary(QlGeometry& rest, const QlGeometry& region)
{
    // Only a QlGeoLine can be taken apart here. Another geometry stays as it is, and its validity
    // alone tells the caller whether something is left.
    auto* line = dynamic_cast<QlGeoLine*>(&rest);
    if (!line)
        return rest.IsValid();
    const int partCount = line->GetSubCount();
    // One run of points holds the parts back to back, so the loop moves this pointer on by each
    // part's count. The kept points go into a separate vector, because Make must not read from the
    // line it is rebuilding.
    const QlPoint2D* points = line->GetPoints(0);
    const int* counts = line->GetPolyCounts();
    if (!points || !counts || partCount < 1)
        return false;
    const QlRect2D bounds = region.GetBounds();
    std::vector<QlPoint2D> kept;
    std::vector<int> keptCounts;
    bool dropped = false;
    int open = 0;  // points of the open part in kept
    // Ends the part being collected and records its point count. It runs at each dropped stretch
    // and at the end of each source part, so kept stretches on either side of a gap are never
    // joined.
    auto close = [&]() {
        if (open >= 2)
            keptCounts.push_back(open);
        else if (open == 1)
            kept.pop_back();
        open = 0;
    };
    for (int k = 0; k < partCount; ++k) {
        const int n = counts[k];
        for (int i = 0; i + 1 < n; ++i) {
            const QlPoint2D& a = points[i];
            const QlPoint2D& b = points[i + 1];
            const QlPoint2D mid((a.x + b.x) * 0.5, (a.y + b.y) * 0.5);
            // The box test spares the costlier region test. For a region covering 0 to 10 both
            // ways and a rest (10,2), (10,5), (14,5), the first midpoint (10,3.5) lies on the
            // boundary and its stretch is dropped; the second, (12,5), lies outside, so one part
            // (10,5), (14,5) is kept.
            if (bounds.PtInRect(mid) && LineOverlayWithin(region, mid)) {
                dropped = true;
                close();
                continue;
            }
            // The first stretch after a gap adds both its ends, a following one only its far end,
            // so neighbouring stretches share a vertex instead of repeating it.
            if (open == 0) {
                kept.push_back(a);
                ++open;
            }
            kept.push_back(b);
            ++open;
        }
        close();
        points += n > 0 ? n : 0;
    }
    // With nothing dropped the line is left untouched and need not be rebuilt.
    if (!dropped)
        return true;
    if (keptCounts.empty() || !line->Make(kept.data(), keptCounts.data(), int(keptCounts.size()))) {
        line->Clear();
        return false;
    }
    return true;
}

// Whether a segment of the line comes near the box (within a millionth of
// its coordinates). A region that no segment comes near holds no piece of
// the line: the clipper, whose cuts and midpoint tests work within about
// 1e-10, finds none, so it need not be asked.
bool LineOverlayNear(const QlPoint2D* points, const int* counts, int parts, const QlRect2D& box)
{
    // The 1 keeps the margin at a millionth or more even for a box at the origin. For a box whose
    // largest coordinate is 1000 the margin is about 0.001, far wider than the clipper's
    // tolerance.
    const double margin =
        1e-6 * (1 + std::max(std::max(std::fabs(box.left), std::fabs(box.right)),
                             std::max(std::fabs(box.top), std::fabs(box.bottom))));
    // Taking the smaller and the larger edge makes the test work whichever way round the box
    // stores its top and bottom or left and right.
    const double left = std::min(box.left, box.right) - margin, right = std::max(box.left, box.right) + margin;
    const double bottom = std::min(box.top, box.bottom) - margin, top = std::max(box.top, box.bottom) + margin;
    const QlPoint2D* part = points;
    for (int k = 0; k < parts; ++k) {
        const int n = counts[k] > 0 ? counts[k] : 0;
        for (int i = 0; i + 1 < n; ++i) {
            const QlPoint2D& a = part[i];
            const QlPoint2D& b = part[i + 1];
            // Compares the box of the segment, not the segment itself. A diagonal may pass without
            // touching the region, so true means only that the clipper must be asked, while false
            // rules the segment out.
            if (std::max(a.x, b.x) >= left && std::min(a.x, b.x) <= right && std::max(a.y, b.y) >= bottom &&
                std::min(a.y, b.y) <= top)
                return true;
        }
        part += n;
    }
    return false;
}

// The cached regions whose grid cells meet a rectangle, in cache order.
class LineOverlayCandidates {
public:
    // Keeps a reference to the grid and sizes m_seen from its geometry count, so the grid must be
    // built before this object is made and must outlive it.
    explicit LineOverlayCandidates(const TopoGridEnv& grid)
        : m_grid(grid), m_seen(size_t(std::max(grid.geometries.GetSize(), 0)), 0)
    {
    }

    // The returned list is the member m_found, which the next call clears and refills, so a caller
    // must be done with it before asking again.
    const std::vector<int32_t>& Find(const QlRect2D& box)
    {
        m_found.clear();
        // A new stamp makes all entries of m_seen count as unseen without clearing them. The first
        // call uses 1, which differs from the initial 0.
        ++m_stamp;
        const TopoGridEnv& g = m_grid;
        if (!g.grid || g.colCount <= 0 || g.rowCount <= 0 || !(g.cellSize > 0))
            return m_found;
        // Columns and rows the box covers, clamped to the grid.
        const double c0 = std::floor((box.left - g.bounds.left) / g.cellSize);
        const double c1 = std::floor((box.right - g.bounds.left) / g.cellSize);
        // Rows count downwards from the top edge, so the box's top gives the first row. With the
        // grid's top at 100, cells of 10 and a box from 85 down to 62, r0 is floor(1.5) = 1 and r1
        // is floor(3.8) = 3.
        const double r0 = std::floor((g.bounds.top - box.top) / g.cellSize);
        const double r1 = std::floor((g.bounds.top - box.bottom) / g.cellSize);
        // The comparisons are negated so that NaN, which fails each of them, returns here too.
        // This must come before the conversions to int32_t: together with the clamps below it
        // keeps the converted values in range.
        if (!(c1 >= 0) || !(c0 < g.colCount) || !(r1 >= 0) || !(r0 < g.rowCount))
            return m_found;  // outside, or not finite
        const int32_t firstCol = c0 < 0 ? 0 : int32_t(c0);
        const int32_t lastCol = c1 >= g.colCount ? g.colCount - 1 : int32_t(c1);
        const int32_t firstRow = r0 < 0 ? 0 : int32_t(r0);
        const int32_t lastRow = r1 >= g.rowCount ? g.rowCount - 1 : int32_t(r1);
        const int32_t cached = int32_t(m_seen.size());
        for (int32_t row = firstRow; row <= lastRow; ++row) {
            // Cells are stored row by row. The product is taken in 64 bits so that a large grid
            // does not overflow the offset.
            const QlTopoGrid* cell = g.grid + int64_t(g.colCount) * row + firstCol;
            for (int32_t col = firstCol; col <= lastCol; ++col, ++cell) {
                for (int32_t i = 0; i < cell->count; ++i) {
                    const int32_t e = cell->indexes[i];
                    // A region is listed in each cell it meets, so one spanning several cells
                    // turns up repeatedly; the stamp lets it in once per call. Indexes outside the
                    // cache are passed over.
                    if (e < 0 || e >= cached || m_seen[size_t(e)] == m_stamp)
                        continue;
                    m_seen[size_t(e)] = m_stamp;
                    m_found.push_back(e);
                }
            }
        }
        // The cells yield regions in an order that depends on where the box lies. Sorting restores
        // cache order, which decides which of two overlapping regions takes a shared stretch first
        // in erase and identity.
        std::sort(m_found.begin(), m_found.end());
        return m_found;
    }

private:
    const TopoGridEnv& m_grid;
    std::vector<unsigned> m_seen;
    unsigned m_stamp = 0;
    std::vector<int32_t> m_found;
};

}  // namespace

// A walk calls this once with c = -1 to set the range and title, then with the zero-based number
// of each record; n is the record count.
void QlTopoOverlay::OverlayProgress(QlProgress& progress, int c, int n)
{
    if (!progress.IsShow())
        return;
    if (c < 0) {
        progress.SetBothPosRange(0, 100);
        QlString title("叠加分析");
        title.SetCharset(QlTextCodec::UTF8Charset);
        progress.SetTitleMessage(title);
        return;
    }
    if (n <= 0)
        return;
    // Rounds the percentage up and caps it at 100. With 300 records, records 1 to 3 all give
    // position 1 and record 4 gives 2, so the bar is moved at 1 and 4 but not at 2 and 3.
    const auto position = [n](int k) {
        const float share = float(double(k) * 100.0 / double(n));
        return std::min(int(std::ceil(share)), 100);
    };
    // The walks count their records one by one: the position of the record
    // before, when the same, has been shown already.
    const int at = position(c);
    if (c == 0 || position(c - 1) != at)
        progress.SetProgressPos(at);
}

bool QlTopoOverlay::OverlayFieldsKnown(QlRecordset& source, QlRecordset& overlay, QlRecordset& result,
                                       QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                       QlArray<QlString>& resultFields, int o)
{
    const int s = sourceFields.GetSize();
    // The result names are laid out as the s source fields followed by the o overlay fields. With
    // s = 3 and o = 2, names 0 to 2 take source values and 3 to 4 overlay values; further names
    // are ignored.
    if (resultFields.GetSize() < s + o) {
        QL_LOG(LogError, 11063);
        return false;
    }
    bool known = true;
    for (int k = 0; known && k < s; ++k)
        known = HasField(source, sourceFields[k]);
    for (int k = 0; known && k < o; ++k)
        known = HasField(overlay, overlayFields[k]);
    for (int k = 0; known && k < s + o; ++k)
        known = HasField(result, resultFields[k]);
    if (!known)
        QL_LOG(LogError, 11064);
    return known;
}

// Reads a region's overlay values when a piece first needs them and keeps them under the cache
// index e. The seek moves the overlay recordset's current record. The pointer returned leads into
// the cache, which a later call may enlarge, so it should be used at once.
const QlArray<QlVariant>* QlTopoOverlay::OverlayRegionValues(QlRecordset& overlay, int e, int regionID,
                                                             QlArray<QlString>& overlayFields,
                                                             QlArray<QlArray<QlVariant>>& cache,
                                                             QlArray<unsigned char>& state)
{
    if (e < 0)
        return nullptr;
    if (state.GetSize() <= e) {
        const int from = state.GetSize();
        state.SetSize(e + 1);
        cache.SetSize(e + 1);
        for (int i = from; i <= e; ++i)
            state[i] = 0;
    }
    // State 0 means not yet looked up. Marking the region missing before the seek means a failed
    // seek is not repeated for later pieces.
    if (state[e] == 0) {
        // 1 found, 2 missing.
        state[e] = 2;
        if (overlay.SeekID(regionID)) {
            QlArray<QlVariant>& values = cache[e];
            values.SetSize(overlayFields.GetSize());
            // A field that cannot be read still gets an empty variant, so that the values stay in
            // step with the field names.
            for (int k = 0; k < overlayFields.GetSize(); ++k)
                if (!overlay.GetFieldValue(overlayFields[k], values[k]))
                    values[k] = QlVariant();
            state[e] = 1;
        }
    }
    if (state[e] == 1)
        return &cache[e];
    QL_LOG(LogInfo, 11065);
    return nullptr;
}

// Adds the geometry as a new record, fills its fields and then calls Update. Source values come
// from the source's current record, so the walk must not have moved on. With null regionValues the
// overlay fields are not set.
bool QlTopoOverlay::WriteOverlayRecord(QlRecordset& result, QlGeometry* geometry, QlRecordset& source,
                                       const QlArray<QlVariant>* regionValues, QlArray<QlString>& sourceFields,
                                       QlArray<QlString>& resultFields)
{
    if (result.AddNew(geometry, false) <= 0) {
        QL_LOG(LogError, 11066);
        return false;
    }
    const int s = sourceFields.GetSize();
    auto put = [&](const QlString& into, const QlVariant& value) {
        if (value.GetType() == QlVariant::VarNull)
            result.SetFieldValueNull(into);
        else
            result.SetFieldValue(into, value);
    };
    QlVariant value;
    for (int k = 0; k < s; ++k)
        if (source.GetFieldValue(sourceFields[k], value))
            put(resultFields[k], value);
    // Overlay values start at s, after the source fields. OverlayFieldsKnown has checked
    // beforehand that the result list is long enough for them.
    if (regionValues)
        for (int k = 0; k < regionValues->GetSize(); ++k)
            put(resultFields[s + k], (*regionValues)[k]);
    result.Update();
    return true;
}

unsigned char QlTopoOverlay::OverlayLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                          QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                          QlArray<QlString>& resultFields, QlTopoOverlayMode mode)
{
    switch (int(mode)) {
    case OverlayIntersect:
        return IntersectLines(source, overlay, result, sourceFields, overlayFields, resultFields);
    case OverlayErase:
        return EraseLines(source, overlay, result, sourceFields, resultFields);
    case OverlayIdentity:
        return IdentityLines(source, overlay, result, sourceFields, overlayFields, resultFields);
    default:
        return false;
    }
}

unsigned char QlTopoOverlay::IntersectLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                            QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                            QlArray<QlString>& resultFields)
{
    return OverlayLinesWork(OverlayIntersect, source, overlay, result, sourceFields, overlayFields, resultFields);
}

unsigned char QlTopoOverlay::EraseLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                        QlArray<QlString>& sourceFields, QlArray<QlString>& resultFields)
{
    // Erase carries no region values, so an empty list is passed and the result needs only the
    // source fields.
    QlArray<QlString> none;
    return OverlayLinesWork(OverlayErase, source, overlay, result, sourceFields, none, resultFields);
}

unsigned char QlTopoOverlay::IdentityLines(QlRecordset* source, QlRecordset* overlay, QlRecordset* result,
                                           QlArray<QlString>& sourceFields, QlArray<QlString>& overlayFields,
                                           QlArray<QlString>& resultFields)
{
    return OverlayLinesWork(OverlayIdentity, source, overlay, result, sourceFields, overlayFields, resultFields);
}

unsigned char QlTopoOverlay::OverlayLinesWork(int mode, QlRecordset* source, QlRecordset* overlay,
                                              QlRecordset* result, QlArray<QlString>& sourceFields,
                                              QlArray<QlString>& overlayFields, QlArray<QlString>& resultFields)
{
    const int emptyID = mode == OverlayIntersect ? 30041 : 29322;
    // An empty overlay is refused in every mode, so erase and identity do not copy the lines
    // through unchanged in that case.
    if (!source || !overlay || source->GetRecordCount() <= 0 || overlay->GetRecordCount() <= 0) {
        QL_LOG(LogError, emptyID);
        return false;
    }
    if (!result) {
        QL_LOG(LogError, 11068);
        return false;
    }
    if (!OverlayFieldsKnown(*source, *overlay, *result, sourceFields, overlayFields, resultFields,
                            overlayFields.GetSize()))
        return false;

    // The region cache: the grid keeps every readable region in recordset
    // order, each with its record's identifier, and lists them per cell.
    TopoGridEnv grid;
    if (!m_operators.BuildTopoGrid(overlay, grid, QlTopoOperators::GridBounds)) {
        QL_LOG(LogError, 11067);
        return false;
    }
    QlArray<QlGeometry*>& regions = grid.geometries;
    LineOverlayCandidates candidates(grid);
    QlArray<QlArray<QlVariant>> cache;
    QlArray<unsigned char> state;

    const int n = source->GetRecordCount();
    QlProgress progress;
    OverlayProgress(progress, -1, n);
    int c = 0;
    LineOverlayHolder line, clipped, working;
    clipped.geometry = new QlGeoLine;
    for (source->MoveFirst(); !source->IsEOF(); source->MoveNext()) {
        OverlayProgress(progress, c++, n);
        if (!source->GetGeometry(line.geometry) || !line.geometry || line.geometry->GetDimension() != 1)
            continue;
        // A line of no length (one point, repeated points) or of a
        // coordinate that is not finite has no piece.
        const double length = line.geometry->GetLength();
        // Negated so that a NaN length is skipped as well as zero.
        if (!(length > 0) || !std::isfinite(length))
            continue;
        const QlRect2D lineBox = line.geometry->GetBounds();
        const std::vector<int32_t>& found = candidates.Find(lineBox);

        if (mode == OverlayIntersect) {
            QlAutoPtr<QlPoint2D> points;
            QlAutoPtr<int> counts;
            int parts = 0;
            // When the points cannot be read, the near test below is skipped and the clipper
            // decides alone.
            const bool read = line.geometry->GetSpatialData(points, counts, parts, 0) && points.GetData() &&
                              counts.GetData() && parts > 0;
            // Length of the line not yet covered by pieces. With a length of 100, m_dInterval 0.5
            // and pieces of 60 and 39.8, 0.2 remains and the search stops. Each region clips the
            // whole line, so a stretch under two overlapping regions can be written for both.
            double remaining = length;
            for (const int32_t e : found) {
                const QlGeometry* region = regions[e];
                // The tests run from cheap to costly: dimension, boxes, segments near the box, and
                // only then the clip.
                if (region->GetDimension() != 2 || !region->GetBounds().IsIntersect(lineBox) ||
                    (read && !LineOverlayNear(points.GetData(), counts.GetData(), parts, region->GetBounds())) ||
                    !QlGeoOperator::Clip(line.geometry, region, clipped.geometry) || !clipped.geometry)
                    continue;
                remaining -= clipped.geometry->GetLength();
                WriteOverlayRecord(*result, clipped.geometry, *source,
                                   OverlayRegionValues(*overlay, e, region->GetID(), overlayFields, cache, state),
                                   sourceFields, resultFields);
                if (m_dInterval > remaining)
                    break;
            }
            continue;
        }

        // Erase and identity: the part not yet given to a region. A cut
        // that leaves nothing (or fails) empties it.
        delete working.geometry;
        // A copy is cut down region by region, since Difference writes its result back into the
        // same geometry.
        working.geometry = QlGeoFactory::CloneGeometry(line.geometry);
        if (!working.geometry)
            continue;
        QlRect2D workingBox = working.geometry->GetBounds();
        for (const int32_t e : found) {
            if (!working.geometry->IsValid())
                break;
            const QlGeometry* region = regions[e];
            if (region->GetDimension() != 2 || !region->GetBounds().IsIntersect(workingBox))
                continue;
            if (mode == OverlayIdentity) {
                // Identity must take the region's piece before Difference removes it from the
                // working line. A region that yields no piece takes nothing away either.
                if (!QlGeoOperator::Clip(working.geometry, region, clipped.geometry) || !clipped.geometry)
                    continue;
                WriteOverlayRecord(*result, clipped.geometry, *source,
                                   OverlayRegionValues(*overlay, e, region->GetID(), overlayFields, cache, state),
                                   sourceFields, resultFields);
            }
            if (!QlGeoOperator::Difference(working.geometry, region, working.geometry) || !working.geometry) {
                // After a failed difference identity stops trying regions, while erase goes on to
                // the next one as long as a geometry is there; the validity test at the top of the
                // loop ends it if the line is empty.
                if (mode == OverlayIdentity || !working.geometry)
                    break;
                continue;
            }
            // Nothing left once the boundary went with the region.
            if (!LineOverlayDropBoundary(*working.geometry, *region))
                break;
            // The box shrinks with the line, so later regions that meet only the parts already
            // removed can be skipped without a cut.
            workingBox = working.geometry->GetBounds();
        }
        if (!working.geometry)
            continue;
        // What no region took is written with source values only: for erase this is the whole
        // result, for identity the stretches outside the regions.
        if (working.geometry->IsValid())
            WriteOverlayRecord(*result, working.geometry, *source, nullptr, sourceFields, resultFields);
    }
    return true;
}

}  // namespace Qel
