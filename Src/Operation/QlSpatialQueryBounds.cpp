// QlSpatialQuery: a region's queries of a dataset decided, where they can
// be, by the bounds the provider keeps of each record, so that only the
// records the bounds leave open are read and tested.
//
// A record's bounds are those of its geometry, so the geometry has a point
// on each side of them. Against a region that is an axis-parallel
// rectangle, a record meets it, and does not touch it, when one side of its
// bounds lies inside its interior, and lies within it when all of its
// bounds do; a region lies within a record only when the record's bounds
// hold the region's. A record of intersects or touches read once is
// decided by where its segments lie: one inside the rectangle, or all of
// them clear of it (then a region's rings hold all of the rectangle or
// none of it). Every test keeps a margin well above the tolerance, so that
// what it decides the predicates would decide the same; the rest goes to
// them.
//
// Between two datasets, a searched record whose bounds meet those of no
// record of the other cannot meet any of them, nor is a record of the other
// needed that meets no searched record left; where a region is on either
// side, a vertex of one well inside a region of the other decides its
// searched record without the predicate.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Algorithm/QlRelPointRegion.h"
#include "Algorithm/QlSegmentClip.h"
#include "Base/QlAutoPtr.h"
#include "Engine/QlDataset.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoParts.h"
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

// The parts of a record's geometry, and whether they are closed rings of
// a region that the point test can hold points in.
struct View {
    const QlPoint2D* points = nullptr;
    const int* counts = nullptr;
    int parts = 0;
    size_t total = 0;
    QlRect2D bounds;
    bool region = false;
    bool rings = false;
};

// The parts of the geometry, lent by it or held in the holders; false when
// it gives none or a coordinate that is not finite.
bool ViewOf(const QlGeometry& geometry, QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& counts, View& view)
{
    int parts = 0;
    if (!geometry.GetSpatialData(points, counts, parts, 0) || parts <= 0 || !points.GetData() || !counts.GetData())
        return false;
    view.points = points.GetData();
    view.counts = counts.GetData();
    view.parts = parts;
    view.total = 0;
    view.region = geometry.GetType() == QlGeometry::GeoRegion;
    view.rings = view.region;
    for (int i = 0; i < parts; ++i) {
        const int n = view.counts[i];
        if (n < 0)
            return false;
        const QlPoint2D* ring = view.points + view.total;
        view.rings = view.rings && n >= 4 && ring[0].x == ring[n - 1].x && ring[0].y == ring[n - 1].y;
        view.total += size_t(n);
    }
    for (size_t i = 0; i < view.total; ++i)
        if (!std::isfinite(view.points[i].x) || !std::isfinite(view.points[i].y))
            return false;
    view.bounds = geometry.GetBounds();
    return true;
}

// Whether a vertex of `other` lies inside the rings of `region` farther
// than e from each: then the two meet whatever the tolerance below e.
// At most 16 vertices of `other` are tried.
bool HoldsVertex(const View& region, const View& other, double e)
{
    if (!region.rings)
        return false;
    const Box b(region.bounds);
    const size_t n = other.total;
    const size_t step = n > 16 ? n / 16 : 1;
    for (size_t k = 0; k < n; k += step) {
        const QlPoint2D& p = other.points[k];
        if (p.x > b.left + e && p.x < b.right - e && p.y > b.bottom + e && p.y < b.top - e &&
            QlRelPointRegion::IsWithin(p, const_cast<QlPoint2D*>(region.points), const_cast<int*>(region.counts),
                                       region.parts, region.bounds, e) == 1)
            return true;
    }
    return false;
}

// The records of the dataset with the identifiers (ascending, once each),
// each that gives its parts handed to visit(place in ids, parts); false
// when the records cannot be had.
template <class Visit>
bool ReadRecords(QlDatasetVector* dataset, const std::vector<int>& ids, Visit&& visit)
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    def.m_ids.SetCapacity(int(ids.size()));
    for (int id : ids)
        def.m_ids.Add(id);
    def.m_nCursorType = QlQueryDef::OpenStatic;
    QlRecordset* rs = dataset->Query(def);
    if (!rs)
        return false;
    std::unique_ptr<QlGeometry> holder;
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const auto at = std::lower_bound(ids.begin(), ids.end(), rs->GetID());
        if (at == ids.end() || *at != rs->GetID())
            continue;
        points.Release();
        counts.Release();
        QlGeometry* geometry = holder.release();
        const bool got = rs->GetGeometry(geometry);
        holder.reset(geometry);
        View view;
        if (got && geometry && ViewOf(*geometry, points, counts, view))
            visit(size_t(at - ids.begin()), view);
    }
    points.Release();
    counts.Release();
    dataset->ReleaseRecordset(rs);
    return true;
}

// Whether segment a-b has a point in the box (its sides included).
bool SegmentMeets(const QlPoint2D& a, const QlPoint2D& b, double left, double bottom, double right, double top)
{
    double t0, t1;
    return ClipSegmentToBox(a, b, left, bottom, right, top, t0, t1);
}

// Where a record's parts lie against the rectangle q: Inside when a
// segment (or a lone point) comes inside q shrunk by e; Far when every one
// keeps farther than e from q, and then `holds` tells whether the rings
// of a region hold q (no ring comes near it, so they hold all of it or
// none); Near otherwise.
enum Place { Inside, Far, Near };

Place PlaceOf(const View& view, const Box& q, double e, bool& holds)
{
    holds = false;
    if (view.region && !view.rings)
        return Near;
    bool far = true;
    const QlPoint2D* part = view.points;
    for (int i = 0; i < view.parts; part += view.counts[i], ++i) {
        const int n = view.counts[i];
        for (int k = 0; k < n; ++k) {
            // Each segment, or a part's lone point.
            const QlPoint2D& a = part[k];
            const QlPoint2D& b = part[n > 1 ? k + 1 : k];
            if (SegmentMeets(a, b, q.left + e, q.bottom + e, q.right - e, q.top - e))
                return Inside;
            far = far && !SegmentMeets(a, b, q.left - e, q.bottom - e, q.right + e, q.top + e);
            if (k + 2 >= n)
                break;
        }
    }
    if (!far)
        return Near;
    if (view.rings) {
        const QlPoint2D middle((q.left + q.right) / 2, (q.bottom + q.top) / 2);
        holds = QlRelPointRegion::IsWithin(middle, const_cast<QlPoint2D*>(view.points),
                                           const_cast<int*>(view.counts), view.parts, view.bounds, e) == 1;
    }
    return Far;
}

// Between two datasets: decided[j] whether searched record searchIds[j]
// (ascending) meets, by a vertex of one inside the other, one of the
// records of byIds (ascending) that the pairs from pairFirst[j] name.
// Nothing is decided when the records cannot be had.
void DecidePairs(QlDatasetVector* search, QlDatasetVector* by, const std::vector<int>& searchIds,
                 const QlArray<int>& byIds, const std::vector<int>& pairFirst, const std::vector<int>& pairs,
                 double e, std::vector<char>& decided)
{
    // Only the records of the other that some pair names, their parts one
    // after another.
    std::vector<int> place(size_t(byIds.GetSize()), -1), otherIds;
    for (int other : pairs)
        place[size_t(other)] = 0;
    for (int i = 0; i < byIds.GetSize(); ++i)
        if (place[size_t(i)] == 0) {
            place[size_t(i)] = int(otherIds.size());
            otherIds.push_back(byIds[i]);
        }
    std::vector<View> theirs(otherIds.size());
    std::vector<char> read(otherIds.size(), 0);
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    std::vector<std::pair<size_t, size_t>> starts(otherIds.size());
    if (!ReadRecords(by, otherIds, [&](size_t at, const View& view) {
            theirs[at] = view;
            read[at] = 1;
            starts[at] = {points.size(), counts.size()};
            points.insert(points.end(), view.points, view.points + view.total);
            counts.insert(counts.end(), view.counts, view.counts + view.parts);
        }))
        return;
    for (size_t o = 0; o < theirs.size(); ++o)
        if (read[o]) {
            theirs[o].points = points.data() + starts[o].first;
            theirs[o].counts = counts.data() + starts[o].second;
        }
    ReadRecords(search, searchIds, [&](size_t j, const View& mine) {
        for (int k = pairFirst[j]; k < pairFirst[j + 1] && !decided[j]; ++k) {
            const size_t o = size_t(place[size_t(pairs[size_t(k)])]);
            decided[j] = read[o] && (HoldsVertex(theirs[o], mine, e) || HoldsVertex(mine, theirs[o], e));
        }
    });
}
}  // namespace

unsigned char QlSpatialQuery::DecideByBounds(QlDatasetVector* search, QlGeometry* by, QlSpatialQueryMode mode,
                                             QlArray<int>& ids)
{
    if (mode != ModeIntersects && mode != ModeTouches && mode != ModeWithin && mode != ModeContains)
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
    if ((mode == ModeIntersects || mode == ModeTouches) && !rectangle)
        return 0;
    // The margin: the tolerance many times over, and more than the rounding
    // of coordinates of the region's size.
    const double scale = std::max(std::max(std::fabs(q.left), std::fabs(q.right)),
                                  std::max(std::fabs(q.bottom), std::fabs(q.top)));
    const double e = 16 * tolerance + 1e-12 * scale;

    // Bounds that hold the region's hold its middle too: within asks for
    // the records whose bounds meet that.
    QlRect2D window = limits;
    if (mode == ModeWithin) {
        const double x = (q.left + q.right) / 2, y = (q.bottom + q.top) / 2;
        window = QlRect2D(x - e, y + e, x + e, y - e);
    }
    window.Inflate(Margin(), Margin());
    QlArray<int> near;
    QlArray<QlRect2D> bounds;
    if (!search->GetRecordBounds(window, near, bounds))
        return 0;
    // No bounds meet the window: nothing meets the region.
    if (near.GetSize() == 0) {
        ids.RemoveAll();
        return 1;
    }

    auto inX = [&](double v) { return v >= q.left + e && v <= q.right - e; };
    auto inY = [&](double v) { return v >= q.bottom + e && v <= q.top - e; };
    // Whether a whole side of the bounds lies inside: the record's point
    // on that side does.
    const auto sideInside = [&](const Box& b) {
        const bool spanX = inX(b.left) && inX(b.right), spanY = inY(b.bottom) && inY(b.top);
        return ((inX(b.left) || inX(b.right)) && spanY) || ((inY(b.bottom) || inY(b.top)) && spanX);
    };
    QlArray<int> taken, open;
    taken.SetCapacity(near.GetSize());
    open.SetCapacity(near.GetSize());
    for (int i = 0; i < near.GetSize(); ++i) {
        const Box b(bounds[i]);
        Verdict verdict = Open;
        switch (mode) {
        case ModeIntersects:
            if (sideInside(b))
                verdict = Taken;
            break;
        case ModeTouches:
            // A point of the record inside the rectangle's interior, clear
            // of its sides: the interiors meet.
            if (sideInside(b))
                verdict = Left;
            break;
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
    // Against a rectangle, intersects and touches decide most records they
    // read.
    const bool classify = rectangle && (mode == ModeIntersects || mode == ModeTouches);

    const auto records = [search](const QlArray<int>& of) {
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::IDs;
        def.m_ids = of;
        def.m_nCursorType = QlQueryDef::OpenStatic;
        return search->Query(def);
    };
    if (classify && open.GetSize() > 0) {
        // Read once, a record whose parts come inside the rectangle or keep
        // clear of it is decided; the rest go on to the predicate.
        std::vector<int> read(open.GetData(), open.GetData() + open.GetSize());
        if (!std::is_sorted(read.begin(), read.end()))
            std::sort(read.begin(), read.end());
        std::vector<char> decided(read.size(), 0);
        if (!ReadRecords(search, read, [&](size_t at, const View& view) {
                bool holds = false;
                const Place place = PlaceOf(view, q, e, holds);
                if (place == Near)
                    return;
                decided[at] = 1;
                if (mode == ModeIntersects && (place == Inside || holds))
                    taken.Add(read[at]);
            }))
            return 0;
        open.RemoveAll();
        for (size_t i = 0; i < read.size(); ++i)
            if (!decided[i])
                open.Add(read[i]);
    }
    QlArray<int> found;
    if (open.GetSize() > 0) {
        QlRecordset* rs = records(open);
        if (!rs)
            return 0;
        Query(rs, by, mode, found, QlString());
        search->ReleaseRecordset(rs);
    }
    JoinAscending(taken, found);
    ids = std::move(taken);
    return 1;
}

void QlSpatialQuery::JoinAscending(QlArray<int>& ids, const QlArray<int>& more)
{
    const int before = ids.GetSize();
    ids.SetCapacity(before + more.GetSize());
    ids.Append(more);
    // Both parts come ascending, as a rule.
    int* all = ids.GetData();
    int* middle = all + before;
    int* end = all + ids.GetSize();
    if (std::is_sorted(all, middle) && std::is_sorted(middle, end))
        std::inplace_merge(all, middle, end);
    else
        std::sort(all, end);
}

unsigned char QlSpatialQuery::NarrowByBounds(QlDatasetVector* search, QlDatasetVector* by, const QlRect2D& common,
                                             QlSpatialQueryMode mode, QlArray<int>& searchIds, QlArray<int>& byIds,
                                             QlArray<int>& taken)
{
    if (mode != ModeIntersects)
        return 0;
    const auto spatial = [](int kind) {
        return kind == QlDataset::Point || kind == QlDataset::Line || kind == QlDataset::Region;
    };
    const double tolerance = std::max(Margin(), m_topoQuery.GetInterval());
    if (!spatial(int(search->GetType())) || !spatial(int(by->GetType())) || !std::isfinite(tolerance))
        return 0;
    QlArray<int> ids[2];
    QlArray<QlRect2D> bounds[2];
    if (!search->GetRecordBounds(common, ids[0], bounds[0]) || !by->GetRecordBounds(common, ids[1], bounds[1]) ||
        ids[0].GetSize() == 0 || ids[1].GetSize() == 0)
        return 0;
    const Box area(common);
    const double scale = std::max(std::max(std::fabs(area.left), std::fabs(area.right)),
                                  std::max(std::fabs(area.bottom), std::fabs(area.top)));
    const double e = 16 * tolerance + 1e-12 * scale;
    if (!std::isfinite(scale) || !(area.right > area.left) || !(area.top > area.bottom))
        return 0;
    // The records of the other in a grid of about one cell a record.
    const int side = std::max(1, std::min(1024, int(std::sqrt(double(ids[1].GetSize())))));
    const double cellW = (area.right - area.left) / side, cellH = (area.top - area.bottom) / side;
    const auto column = [&](double x) {
        return std::min(side - 1, std::max(0, int(std::floor((x - area.left) / cellW))));
    };
    const auto row = [&](double y) {
        return std::min(side - 1, std::max(0, int(std::floor((y - area.bottom) / cellH))));
    };
    std::vector<int> first(size_t(side) * size_t(side) + 1, 0);
    std::vector<Box> others;
    others.reserve(size_t(ids[1].GetSize()));
    for (int i = 0; i < ids[1].GetSize(); ++i) {
        Box b(bounds[1][i]);
        b.left -= e;
        b.bottom -= e;
        b.right += e;
        b.top += e;
        if (!std::isfinite(b.left) || !std::isfinite(b.right) || !std::isfinite(b.bottom) || !std::isfinite(b.top))
            return 0;
        others.push_back(b);
        const int r0 = row(b.bottom), r1 = row(b.top), c0 = column(b.left), c1 = column(b.right);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                ++first[size_t(r) * size_t(side) + size_t(c) + 1];
    }
    for (size_t k = 1; k < first.size(); ++k)
        first[k] += first[k - 1];
    std::vector<int> fill(first.begin(), first.end() - 1), members(size_t(first.back()));
    for (size_t i = 0; i < others.size(); ++i) {
        const Box& b = others[i];
        const int r0 = row(b.bottom), r1 = row(b.top), c0 = column(b.left), c1 = column(b.right);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                members[size_t(fill[size_t(r) * size_t(side) + size_t(c)]++)] = int(i);
    }
    // The records of the other each searched record's bounds meet, once
    // each: kept[j]'s from pairs[pairFirst[j]].
    std::vector<int> kept, pairFirst(1, 0), pairs, seen(others.size(), -1);
    kept.reserve(size_t(ids[0].GetSize()));
    for (int i = 0; i < ids[0].GetSize(); ++i) {
        const Box b(bounds[0][i]);
        if (!std::isfinite(b.left) || !std::isfinite(b.right) || !std::isfinite(b.bottom) || !std::isfinite(b.top))
            return 0;
        const size_t before = pairs.size();
        const int r0 = row(b.bottom), r1 = row(b.top), c0 = column(b.left), c1 = column(b.right);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const size_t cell = size_t(r) * size_t(side) + size_t(c);
                for (int k = first[cell]; k < first[cell + 1]; ++k) {
                    const int other = members[size_t(k)];
                    const Box& o = others[size_t(other)];
                    if (seen[size_t(other)] != i && o.left <= b.right && o.right >= b.left && o.bottom <= b.top &&
                        o.top >= b.bottom) {
                        seen[size_t(other)] = i;
                        pairs.push_back(other);
                    }
                }
            }
        if (pairs.size() > before) {
            kept.push_back(i);
            pairFirst.push_back(int(pairs.size()));
        }
    }
    std::vector<char> decided(kept.size(), 0);
    const auto ascending = [](const QlArray<int>& a) {
        for (int i = 1; i < a.GetSize(); ++i)
            if (a[i - 1] >= a[i])
                return false;
        return true;
    };
    if ((int(search->GetType()) == QlDataset::Region || int(by->GetType()) == QlDataset::Region) &&
        ascending(ids[0]) && ascending(ids[1])) {
        std::vector<int> keptIds(kept.size());
        for (size_t j = 0; j < kept.size(); ++j)
            keptIds[j] = ids[0][kept[j]];
        DecidePairs(search, by, keptIds, ids[1], pairFirst, pairs, e, decided);
    }
    std::vector<char> needed(others.size(), 0);
    searchIds.RemoveAll();
    byIds.RemoveAll();
    taken.RemoveAll();
    for (size_t j = 0; j < kept.size(); ++j) {
        const int id = ids[0][kept[j]];
        if (decided[j]) {
            taken.Add(id);
            continue;
        }
        searchIds.Add(id);
        for (int k = pairFirst[j]; k < pairFirst[j + 1]; ++k)
            needed[size_t(pairs[size_t(k)])] = 1;
    }
    for (size_t i = 0; i < needed.size(); ++i)
        if (needed[i])
            byIds.Add(ids[1][int(i)]);
    return 1;
}

}  // namespace Qel
