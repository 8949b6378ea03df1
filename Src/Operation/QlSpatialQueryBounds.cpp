// QlSpatialQuery: a region's queries of a dataset decided, where they can
// be, by the bounds the provider keeps of each record, so that only the
// records the bounds leave open are read and tested.
//
// A record's bounds are those of its geometry, so the geometry has a point
// on each side of them. Against a region that is an axis-parallel
// rectangle, a record meets it when one side of its bounds lies inside it,
// and lies within it when all of its bounds do; a region lies within a
// record only when the record's bounds hold the region's. Every test keeps
// a margin well above the tolerance, so that what it decides the
// predicates would decide the same; the rest goes to them.
#include <algorithm>
#include <cmath>

#include "Engine/QlDataset.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "QlSpatialQuery.h"

namespace Qel {

namespace {

// A rectangle with its sides ordered.
struct Box {
    double left, bottom, right, top;
    explicit Box(const QlRect2D& r)
        : left(std::min(r.left, r.right)),
          bottom(std::min(r.top, r.bottom)),
          right(std::max(r.left, r.right)),
          top(std::max(r.top, r.bottom))
    {
    }
};

// Whether the region is one ring of four corners of its bounds, each edge
// parallel to an axis.
bool IsRectangle(const QlGeoRegion& region, const Box& box)
{
    if (region.GetSubCount() != 1)
        return false;
    const int count = region.GetPointCount();
    const QlPoint2D* p = region.GetPoints(0);
    if (!p || count != 5 || p[0].x != p[4].x || p[0].y != p[4].y)
        return false;
    int corners = 0;
    for (int i = 0; i < 4; ++i) {
        const bool side = p[i].x == box.left || p[i].x == box.right;
        const bool level = p[i].y == box.bottom || p[i].y == box.top;
        if (!side || !level)
            return false;
        corners |= 1 << ((p[i].x == box.right ? 1 : 0) + (p[i].y == box.top ? 2 : 0));
        const QlPoint2D& q = p[i + 1];
        if (p[i].x != q.x && p[i].y != q.y)
            return false;
    }
    return corners == 15 && box.left < box.right && box.bottom < box.top;
}

enum Verdict { Taken, Left, Open };

}  // namespace

unsigned char QlSpatialQuery::DecideByBounds(QlDatasetVector* search, QlGeometry* by, QlSpatialQueryMode mode,
                                             QlArray<int>& ids)
{
    if (mode != ModeIntersects && mode != ModeWithin && mode != ModeContains)
        return 0;
    const int kind = int(search->GetType());
    if (kind != QlDataset::Point && kind != QlDataset::Line && kind != QlDataset::Region)
        return 0;
    if (mode == ModeWithin && kind != QlDataset::Region)
        return 0;
    if (by->GetType() != QlGeometry::GeoRegion || by->GetDimension() != 2)
        return 0;
    const auto* region = dynamic_cast<const QlGeoRegion*>(by);
    const double tolerance = std::max(Margin(), m_topoQuery.GetInterval());
    if (!region || !std::isfinite(tolerance))
        return 0;
    const QlRect2D limits = by->GetBounds();
    const Box q(limits);
    if (!std::isfinite(q.left) || !std::isfinite(q.right) || !std::isfinite(q.bottom) || !std::isfinite(q.top))
        return 0;
    const bool rectangle = IsRectangle(*region, q);
    if (mode == ModeIntersects && !rectangle)
        return 0;
    // The margin: the tolerance many times over, and more than the rounding
    // of coordinates of the region's size.
    const double scale = std::max(std::max(std::fabs(q.left), std::fabs(q.right)),
                                  std::max(std::fabs(q.bottom), std::fabs(q.top)));
    const double e = 16 * tolerance + 1e-12 * scale;

    QlRect2D window = limits;
    window.Inflate(Margin(), Margin());
    QlArray<int> near;
    QlArray<QlRect2D> bounds;
    if (!search->GetRecordBounds(window, near, bounds) || near.GetSize() == 0)
        return 0;

    auto inX = [&](double v) { return v >= q.left + e && v <= q.right - e; };
    auto inY = [&](double v) { return v >= q.bottom + e && v <= q.top - e; };
    QlArray<int> taken, open;
    for (int i = 0; i < near.GetSize(); ++i) {
        const Box b(bounds[i]);
        Verdict verdict = Open;
        switch (mode) {
        case ModeIntersects: {
            const bool spanX = inX(b.left) && inX(b.right), spanY = inY(b.bottom) && inY(b.top);
            if (((inX(b.left) || inX(b.right)) && spanY) || ((inY(b.bottom) || inY(b.top)) && spanX))
                verdict = Taken;
            break;
        }
        case ModeContains:
            if (b.left < q.left - e || b.right > q.right + e || b.bottom < q.bottom - e || b.top > q.top + e)
                verdict = Left;
            else if (rectangle && inX(b.left) && inX(b.right) && inY(b.bottom) && inY(b.top))
                verdict = Taken;
            break;
        default:  // within
            if (b.left > q.left + e || b.right < q.right - e || b.bottom > q.bottom + e || b.top < q.top - e)
                verdict = Left;
            break;
        }
        if (verdict == Taken)
            taken.Add(near[i]);
        else if (verdict == Open)
            open.Add(near[i]);
    }
    // Nothing decided: the usual narrowing reads the same records.
    if (open.GetSize() == near.GetSize())
        return 0;

    QlArray<int> found;
    if (open.GetSize() > 0) {
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::IDs;
        def.m_ids = open;
        def.m_nCursorType = QlQueryDef::OpenStatic;
        QlRecordset* rs = search->Query(def);
        if (!rs)
            return 0;
        Query(rs, by, mode, found, QlString());
        search->ReleaseRecordset(rs);
    }
    ids.RemoveAll();
    ids.SetCapacity(taken.GetSize() + found.GetSize());
    ids.Append(taken);
    ids.Append(found);
    std::sort(ids.GetData(), ids.GetData() + ids.GetSize());
    return 1;
}

}  // namespace Qel
