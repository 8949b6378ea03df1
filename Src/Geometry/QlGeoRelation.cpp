#include "QlGeoRelation.h"

#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlRelLineRegion.h"
#include "Algorithm/QlRelLines.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Algorithm/QlRelPoints.h"
#include "Algorithm/QlRelRegions.h"
#include "Base/QlLogFile.h"
#include "QlGeoLine.h"
#include "QlGeoMultiPoint.h"
#include "QlGeoOperator.h"
#include "QlGeoPoint.h"
#include "QlGeoRegion.h"
#include "QlGeoSpatialData.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Qel {

namespace {

// One input of a predicate: its dimension and, once asked, its coordinates
// with their extent.
class Operand {
public:
    explicit Operand(const QlGeometry* g) : m_g(g), m_dim(g ? g->GetDimension() : -1) {}

    const QlGeometry& Geometry() const { return *m_g; }
    int Dim() const { return m_dim; }
    // The coordinates, taken on the first call; false when refused.
    bool Take()
    {
        if (!m_taken) {
            m_taken = true;
            m_ok = m_data.Take(*m_g);
            m_extent = QlRect2D();
            m_scale = 0;
            // A region read in place answers point queries through its
            // prepared form.
            const auto* region = m_ok && m_g->GetType() == QlGeometry::GeoRegion
                                     ? dynamic_cast<const QlGeoRegion*>(m_g)
                                     : nullptr;
            if (region && region->GetPoints(0) == m_data.Points() && region->GetPolyCounts() == m_data.Counts() &&
                region->GetSubCount() == m_data.parts)
                m_region = region;
            const int n = m_data.Total();
            if (!(m_region && PreparedExtent()) && n > 0) {
                const QlPoint2D* points = m_data.Points();
                double left = points[0].x, right = left, bottom = points[0].y, top = bottom, scale = 0;
                for (int i = 0; i < n; ++i) {
                    const double x = points[i].x, y = points[i].y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    bottom = std::min(bottom, y);
                    top = std::max(top, y);
                    scale = std::max(scale, std::max(std::fabs(x), std::fabs(y)));
                }
                m_extent.left = left;
                m_extent.right = right;
                m_extent.bottom = bottom;
                m_extent.top = top;
                m_scale = scale;
            }
        }
        return m_ok;
    }
    // The extent and scale from the region's prepared ring bounds, the same
    // as from its points when each ring's bounds are numbers.
    bool PreparedExtent()
    {
        const QlGeoRegionPrepared& prepared = m_region->GetPrepared();
        for (int i = 0; i < prepared.GetRingCount(); ++i) {
            const QlRect2D& r = prepared.GetRingBounds(i);
            if (std::isnan(r.left) || std::isnan(r.right) || std::isnan(r.bottom) || std::isnan(r.top))
                return false;
        }
        m_extent = prepared.GetExtent();
        m_scale = std::max(std::max(std::fabs(m_extent.left), std::fabs(m_extent.right)),
                           std::max(std::fabs(m_extent.bottom), std::fabs(m_extent.top)));
        return true;
    }
    // Every part has a segment (lines) or is a closed ring of 3 points or
    // more (regions), so that the segments hold every point.
    bool Segmented() const
    {
        if (Parts() < 1)
            return false;
        for (int i = 0; i < Parts(); ++i)
            if (Counts()[i] < (m_dim == 2 ? 3 : 2))
                return false;
        return m_dim != 2 || AnyPart([](const QlPoint2D* part, int n) { return !(part[0] == part[n - 1]); }) == false;
    }
    // The point in the rings (QlRelPointRegion::IsWithin without bounds),
    // through the region's prepared form unless scan.
    bool Within(const QlPoint2D& p, unsigned char onBoundary, bool scan = false) const
    {
        if (m_region && !scan)
            return m_region->GetPrepared().IsWithin(p, onBoundary) != 0;
        return QlRelPointRegion::IsWithin(p, Points(), Counts(), Parts(), nullptr, onBoundary) != 0;
    }
    // In the rings and on none of them (QlRelPointLine::IsOnPolyline, asked
    // only of the segments near enough for its tolerance).
    bool StrictlyWithin(const QlPoint2D& p, bool scan = false) const
    {
        if (!Within(p, 1, scan))
            return false;
        const double near = 1e-9 * (1 + std::max(m_scale, std::max(std::fabs(p.x), std::fabs(p.y))));
        return !AnyPart([&](const QlPoint2D* part, int n) {
            for (int i = 0; i + 1 < n; ++i) {
                const QlPoint2D& s = part[i];
                const QlPoint2D& e = part[i + 1];
                if ((p.x < s.x - near && p.x < e.x - near) || (p.x > s.x + near && p.x > e.x + near) ||
                    (p.y < s.y - near && p.y < e.y - near) || (p.y > s.y + near && p.y > e.y + near))
                    continue;
                if (QlRelPointLine::IsOnPolyline(p, part + i, 2))
                    return true;
            }
            return false;
        });
    }
    QlPoint2D* Points() const { return m_data.Points(); }
    int* Counts() const { return m_data.Counts(); }
    int Parts() const { return m_data.HasParts() ? m_data.parts : 0; }
    int Total() const { return m_data.Total(); }
    // The first point of every part, one after another.
    template <class Fn>
    bool AnyPart(Fn fn) const
    {
        int offset = 0;
        for (int i = 0; i < Parts(); offset += Counts()[i], ++i)
            if (fn(Points() + offset, Counts()[i]))
                return true;
        return false;
    }
    template <class Fn>
    bool AnyPoint(Fn fn) const
    {
        const int n = Total();
        for (int i = 0; i < n; ++i)
            if (fn(Points()[i]))
                return true;
        return false;
    }
    // The extents of the coordinates are apart by more than any tolerance
    // of the point and segment tests, so nothing of the two can meet.
    static bool Apart(const Operand& a, const Operand& b)
    {
        if (!a.m_extent.IsValid() || !b.m_extent.IsValid())
            return false;
        const double margin = 1e-9 * (1 + std::max(a.m_scale, b.m_scale));
        return a.m_extent.left > b.m_extent.right + margin || b.m_extent.left > a.m_extent.right + margin ||
               a.m_extent.bottom > b.m_extent.top + margin || b.m_extent.bottom > a.m_extent.top + margin;
    }

private:
    const QlGeometry* m_g;
    int m_dim;
    bool m_taken = false;
    bool m_ok = false;
    QlGeoSpatialData m_data;
    QlRect2D m_extent;
    double m_scale = 0;
    const QlGeoRegion* m_region = nullptr;

    friend double Margin(const Operand& a, const Operand& b);
};

// Beyond this distance no point or segment test of the two finds contact:
// the widest is the point-in-region test's, which takes a point within
// 1e-8 of an edge's width beside it as on the edge.
double Margin(const Operand& a, const Operand& b)
{
    return 1e-7 * (1 + std::max(a.m_scale, b.m_scale));
}

// How the boundaries of the two operands of a pair meet
// (QlRelRegions::MeetBoundaries), found on first use.
class Meeting {
public:
    Meeting(const Operand& a, const Operand& b) : m_a(a), m_b(b) {}

    // -1 when not found for these operands (a part without a segment, or
    // not a line or region beside a region).
    int Kind()
    {
        if (m_kind == Unknown) {
            m_kind = -1;
            const int d1 = m_a.Dim(), d2 = m_b.Dim();
            if ((d1 == 2 || d2 == 2) && d1 >= 1 && d2 >= 1 && m_a.Segmented() && m_b.Segmented())
                m_kind = QlRelRegions::MeetBoundaries(m_a.Points(), m_a.Counts(), m_a.Parts(), m_b.Points(),
                                                      m_b.Counts(), m_b.Parts(), Margin(m_a, m_b), m_segment[0],
                                                      m_segment[1]);
        }
        return m_kind;
    }
    bool Is(const Operand& x, const Operand& y) const
    {
        return (&x == &m_a && &y == &m_b) || (&x == &m_b && &y == &m_a);
    }
    // The first point of the crossing segment of o.
    int SegmentOf(const Operand& o) const { return &o == &m_a ? m_segment[0] : m_segment[1]; }

private:
    static const int Unknown = -2;
    const Operand& m_a;
    const Operand& m_b;
    int m_kind = Unknown;
    int m_segment[2] = {-1, -1};
};

// The meeting of a and b when it is one of the pair's and settles it.
int KindFor(Meeting* meeting, const Operand& a, const Operand& b)
{
    return meeting && meeting->Is(a, b) ? meeting->Kind() : -1;
}

// A point of o's crossing segment lies strictly within region. The points
// are tested by a scan of the rings: a region asked once more in the call
// would make its edge index for the second point.
bool CrossingEndWithin(const Meeting& meeting, const Operand& o, const Operand& region)
{
    const int s = meeting.SegmentOf(o);
    return region.StrictlyWithin(o.Points()[s], true) || region.StrictlyWithin(o.Points()[s + 1], true);
}

// The two inputs of a predicate built on the dimension tables.
class Pair {
public:
    Pair(const QlGeometry* g1, const QlGeometry* g2) : a(g1), b(g2), meeting(a, b), m_null(!g1 || !g2) {}

    // Both coordinates taken and both of dimension 0 to 2. A refusal is
    // logged once (unless quiet); a text or a compound relates to nothing.
    bool Placed(bool quiet = false)
    {
        if (m_null)
            return false;
        if (!m_checked) {
            m_checked = true;
            m_refused = !a.Take() || !b.Take();
            if (m_refused && !quiet)
                QL_LOG(LogError, 30008);
        }
        return !m_refused && a.Dim() >= 0 && a.Dim() <= 2 && b.Dim() >= 0 && b.Dim() <= 2;
    }

    Operand a, b;
    Meeting meeting;

private:
    bool m_null;
    bool m_checked = false;
    bool m_refused = false;
};

bool IsWithinRegion(const QlPoint2D& p, const Operand& region)
{
    return QlRelPointRegion::IsWithin(p, region.Points(), region.Counts(), region.Parts(),
                                      &region.Geometry().GetBounds(), 1) != 0;
}

bool IsOnSegments(const QlPoint2D& p, const Operand& lines)
{
    return lines.AnyPart([&](const QlPoint2D* part, int n) {
        for (int i = 0; i + 1 < n; ++i)
            if (QlRelPointLine::IsOnLineSegment(p, part[i], part[i + 1], 1e-10))
                return true;
        return false;
    });
}

bool IsCommonVertex(const Operand& a, const Operand& b)
{
    return QlRelPoints::IsCommonPoint(a.Points(), a.Total(), b.Points(), b.Total()) != 0;
}

bool RegionMeetsLines(const Operand& region, const Operand& lines)
{
    return QlRelLineRegion::IsRegionIIntersectLine(region.Points(), region.Counts(), region.Parts(), lines.Points(),
                                                   lines.Counts(), lines.Parts()) != 0;
}

bool LinesWithinRegion(const Operand& lines, const Operand& region)
{
    return QlRelLineRegion::IsWithin(lines.Points(), lines.Counts(), lines.Parts(), region.Points(), region.Counts(),
                                     region.Parts()) != 0;
}

bool LinesContain(const Operand& outer, const Operand& inner)
{
    return QlRelLines::IsContain(outer.Points(), outer.Counts(), outer.Parts(), inner.Points(), inner.Counts(),
                                 inner.Parts()) != 0;
}

// Two regions whose boundaries touch or come near share an area: their
// intersection keeps more than a sliver narrower than 1e-12 of the extent
// (the boundary tests alone cannot tell which side a stretch of touching
// boundary or a nearly collinear pair of edges at a shared vertex leaves).
bool CommonArea(const Operand& a, const Operand& b)
{
    QlPoint2D* points = nullptr;
    int* counts = nullptr;
    int parts = 0;
    if (!QlOpRegions::Intersects(a.Points(), a.Counts(), a.Parts(), b.Points(), b.Counts(), b.Parts(), points, counts,
                                 parts, 1)) {
        delete[] points;
        delete[] counts;
        return false;
    }
    QlGeoRegion common;
    const bool made = common.Make(points, counts, parts) != 0;
    delete[] points;
    delete[] counts;
    QlRect2D extent = a.Geometry().GetBounds();
    extent.Union(b.Geometry().GetBounds());
    const double size = std::max(extent.Width(), std::fabs(extent.Height()));
    return made && common.GetArea() > 1e-12 * size * size;
}

// The interiors meet. Where the boundaries are apart, each part lies on one
// side of the other's boundary and its first point tells; where they cross,
// the interiors meet when a point of a crossing segment lies within the
// other (the plain tests look at every point).
bool InteriorToInterior(const Operand& a, const Operand& b, Meeting* meeting = nullptr)
{
    if (Operand::Apart(a, b))
        return false;
    const int d1 = a.Dim(), d2 = b.Dim();
    if (d1 > d2)
        return InteriorToInterior(b, a, meeting);
    const int kind = d2 == 2 && d1 >= 1 ? KindFor(meeting, a, b) : -1;
    if (kind == QlRelRegions::BoundariesApart) {
        const auto firstWithin = [](const Operand& o, const Operand& region) {
            return o.AnyPart([&](const QlPoint2D* part, int) { return region.StrictlyWithin(part[0]); });
        };
        return firstWithin(a, b) || (d1 == 2 && firstWithin(b, a));
    }
    if (kind == QlRelRegions::BoundariesCross &&
        (CrossingEndWithin(*meeting, a, b) || (d1 == 2 && CrossingEndWithin(*meeting, b, a))))
        return true;
    if (d1 == 0 && d2 == 0)
        return IsCommonVertex(a, b);
    if (d1 == 0 && d2 == 1)
        return a.AnyPoint([&](const QlPoint2D& p) {
            return b.AnyPart([&](const QlPoint2D* part, int n) {
                return QlRelPointLine::IsOnPolyline(p, part, n) && !(p == part[0]) && !(p == part[n - 1]);
            });
        });
    if (d1 == 0 && d2 == 2)
        return a.AnyPoint([&](const QlPoint2D& p) { return IsWithinRegion(p, b); });
    if (d1 == 1 && d2 == 1)
        return QlRelLines::IsCross(a.Points(), a.Counts(), a.Parts(), b.Points(), b.Counts(), b.Parts()) != 0;
    if (d1 == 1 && d2 == 2)
        return RegionMeetsLines(b, a);
    return CommonArea(a, b);
}

// Some of a lies outside b. A line or region whose boundary crosses b's
// has; one whose boundary keeps apart from b's lies with each part on one
// side, told by the middle of its first segment (and for regions, by the
// first point of each ring of b, within a or not).
bool InteriorToExterior(const Operand& a, const Operand& b, Meeting* meeting = nullptr)
{
    const int d1 = a.Dim(), d2 = b.Dim();
    const int kind = d2 == 2 && d1 >= 1 ? KindFor(meeting, a, b) : -1;
    if (kind == QlRelRegions::BoundariesCross)
        return true;
    if (kind == QlRelRegions::BoundariesApart) {
        if (a.AnyPart([&](const QlPoint2D* part, int) { return !b.Within((part[0] + part[1]) * 0.5, 1); }))
            return true;
        return d1 == 2 && b.AnyPart([&](const QlPoint2D* ring, int) { return a.Within(ring[0], 0); });
    }
    if (d1 == 0 && d2 == 0)
        return a.AnyPoint([&](const QlPoint2D& p) {
            return !b.AnyPoint([&](const QlPoint2D& q) { return p == q; });
        });
    if (d1 == 0 && d2 == 1)
        return a.AnyPoint([&](const QlPoint2D& p) {
            return !QlRelPointLine::IsOnPolyline(p, b.Points(), b.Counts(), b.Parts());
        });
    if (d1 == 0 && d2 == 2)
        return a.AnyPoint([&](const QlPoint2D& p) { return !IsWithinRegion(p, b); });
    if (d2 == 0)
        return true;
    if (d1 == 1 && d2 == 1)
        return !LinesContain(b, a);
    if (d1 == 1 && d2 == 2)
        return !LinesWithinRegion(a, b);
    if (d1 == 2 && d2 == 1)
        return true;
    // Two regions: a's rings leave b, or b's boundary runs strictly inside a
    // (a vertex or the middle of a segment: b's outside lies on one side of
    // it), or a lies in a hole of b with every ring on b's boundary (a's
    // inner point is outside b).
    if (!LinesWithinRegion(a, b))
        return true;
    QlGeoRegion inner;
    inner.Make(a.Points(), a.Counts(), a.Parts());
    if (b.AnyPart([&](const QlPoint2D* ring, int n) {
            for (int i = 0; i < n; ++i)
                if (inner.PtInRegion(ring[i], 0) || (i + 1 < n && inner.PtInRegion((ring[i] + ring[i + 1]) * 0.5, 0)))
                    return true;
            return false;
        }))
        return true;
    return !b.Within(inner.GetInnerPoint(), 1);
}

// The two touch.
bool BoundaryToBoundary(const Operand& a, const Operand& b)
{
    if (Operand::Apart(a, b))
        return false;
    const int d1 = a.Dim(), d2 = b.Dim();
    if (d1 == 0 && d2 == 0)
        return IsCommonVertex(a, b);
    if (d1 == 0)
        return a.AnyPoint([&](const QlPoint2D& p) { return IsOnSegments(p, b); });
    if (d2 == 0)
        return b.AnyPoint([&](const QlPoint2D& p) { return IsOnSegments(p, a); });
    return a.AnyPart([&](const QlPoint2D* pa, int na) {
        return b.AnyPart([&](const QlPoint2D* pb, int nb) { return QlRelLines::IsTouch(pa, na, pb, nb) != 0; });
    });
}

bool Cross(Pair& p)
{
    const int d1 = p.a.Dim(), d2 = p.b.Dim();
    if (d1 != 1 || (d2 != 1 && d2 != 2))
        return false;
    if (d2 == 1) {
        if (!p.Placed(true) || Operand::Apart(p.a, p.b))
            return false;
        return p.a.AnyPart([&](const QlPoint2D* pa, int na) {
            return p.b.AnyPart([&](const QlPoint2D* pb, int nb) { return QlRelLines::IsCross(pa, na, pb, nb) != 0; });
        });
    }
    return p.Placed() && InteriorToInterior(p.a, p.b, &p.meeting) && InteriorToExterior(p.a, p.b, &p.meeting);
}

bool Overlap(Pair& p)
{
    if (p.a.Dim() != p.b.Dim() || !p.Placed() || !InteriorToExterior(p.b, p.a, &p.meeting) ||
        !InteriorToExterior(p.a, p.b, &p.meeting))
        return false;
    if (p.a.Dim() != 1)
        return InteriorToInterior(p.a, p.b, &p.meeting);
    return QlRelLines::IsOverlap(p.a.Points(), p.a.Counts(), p.a.Parts(), p.b.Points(), p.b.Counts(),
                                 p.b.Parts()) != 0;
}

bool BoundsMeet(const QlGeometry& g1, const QlGeometry& g2)
{
    return g1.GetBounds().IsIntersect(g2.GetBounds());
}

// A segment of the second geometry's parts, by the x of one of its ends.
struct SegmentEnd {
    double x;
    int index;  // of the segment's first point in the points
};

}  // namespace

unsigned char QlGeoRelation::IsExtentIntersect(const QlGeometry* g1, const QlGeometry* g2)
{
    return g1 && g2 && BoundsMeet(*g1, *g2) ? 1 : 0;
}

unsigned char QlGeoRelation::IsCommonLine(const QlGeometry* g1, const QlGeometry* g2)
{
    if (!g1 || !g2 || g1->GetType() > 7 || g2->GetType() > 7 || !BoundsMeet(*g1, *g2))
        return 0;
    const auto parts = [](const QlGeometry* g) -> const QlGeoParts* {
        const int type = g->GetType();
        return type == QlGeometry::GeoLine || type == QlGeometry::GeoRegion ? dynamic_cast<const QlGeoParts*>(g)
                                                                           : nullptr;
    };
    const QlGeoParts* a = parts(g1);
    const QlGeoParts* b = parts(g2);
    if (!a || !b || !a->GetPolyCounts() || !b->GetPolyCounts())
        return 0;

    // Every segment of b under the x of both its ends: a segment equal to
    // (r, s) either way has an end within 1e-10 of r.
    const QlPoint2D* pb = b->GetPoints(0);
    std::vector<SegmentEnd> ends;
    int offset = 0;
    for (int part = 0; part < b->GetSubCount(); offset += b->GetPolyCounts()[part], ++part)
        for (int i = offset; i + 1 < offset + b->GetPolyCounts()[part]; ++i) {
            ends.push_back({pb[i].x, i});
            ends.push_back({pb[i + 1].x, i});
        }
    std::sort(ends.begin(), ends.end(), [](const SegmentEnd& l, const SegmentEnd& r) { return l.x < r.x; });

    const QlPoint2D* pa = a->GetPoints(0);
    offset = 0;
    for (int part = 0; part < a->GetSubCount(); offset += a->GetPolyCounts()[part], ++part)
        for (int i = offset; i + 1 < offset + a->GetPolyCounts()[part]; ++i) {
            const QlPoint2D& r = pa[i];
            const QlPoint2D& s = pa[i + 1];
            auto it = std::lower_bound(ends.begin(), ends.end(), r.x - 2e-10,
                                       [](const SegmentEnd& e, double x) { return e.x <= x; });
            for (; it != ends.end() && it->x < r.x + 2e-10; ++it) {
                const QlPoint2D& t = pb[it->index];
                const QlPoint2D& u = pb[it->index + 1];
                if ((r == t && s == u) || (r == u && s == t))
                    return 1;
            }
        }
    return 0;
}

unsigned char QlGeoRelation::IsAreaIntersect(const QlGeometry* g1, const QlGeometry* g2)
{
    if (!g1 || !g2 || !BoundsMeet(*g1, *g2))
        return 0;
    if (g1->GetType() != QlGeometry::GeoRegion)
        return g2->GetType() == QlGeometry::GeoRegion ? IsAreaIntersect(g2, g1) : 0;
    const auto* region = dynamic_cast<const QlGeoRegion*>(g1);
    if (!region)
        return 0;
    const auto strictlyInside = [&](const QlPoint2D& p) { return region->PtInRegion(p, 0) != 0; };
    const auto overlays = [&](const QlGeometry* a, const QlGeometry* b) -> unsigned char {
        QlGeometry* common = nullptr;
        QlGeoOperator::Intersect(a, b, common);
        const unsigned char found = common ? 1 : 0;
        delete common;
        return found;
    };
    switch (g2->GetType()) {
    case QlGeometry::GeoPoint: {
        const auto* point = dynamic_cast<const QlGeoPoint*>(g2);
        return point && strictlyInside(point->GetPoint()) ? 1 : 0;
    }
    case QlGeometry::GeoMultiPoint: {
        const auto* points = dynamic_cast<const QlGeoMultiPoint*>(g2);
        const int n = points ? points->GetPointCount() : 0;
        for (int i = 0; i < n; ++i)
            if (strictlyInside(points->GetPoints()[i]))
                return 1;
        return 0;
    }
    case QlGeometry::GeoLine: {
        const auto* line = dynamic_cast<const QlGeoLine*>(g2);
        if (!line || !line->GetPolyCounts())
            return 0;
        const QlPoint2D* p = line->GetPoints(0);
        const int* counts = line->GetPolyCounts();
        const int parts = line->GetSubCount(), n = line->GetPointCount();
        for (int i = 0; i < n; ++i)
            if (strictlyInside(p[i]))
                return 1;
        int offset = 0;
        for (int part = 0; part < parts; offset += counts[part], ++part)
            for (int i = offset; i + 1 < offset + counts[part]; ++i)
                if (strictlyInside(QlPoint2D((p[i].x + p[i + 1].x) / 2, (p[i].y + p[i + 1].y) / 2)))
                    return 1;
        const QlPoint2D* rings = region->GetPoints(0);
        const int* sizes = region->GetPolyCounts();
        int ringOffset = 0;
        for (int ring = 0; sizes && ring < region->GetSubCount(); ringOffset += sizes[ring], ++ring) {
            offset = 0;
            for (int part = 0; part < parts; offset += counts[part], ++part)
                if (QlRelLines::IsCross(p + offset, counts[part], rings + ringOffset, sizes[ring]))
                    return 1;
        }
        return 0;
    }
    case QlGeometry::GeoRegion:
        return overlays(g1, g2);
    case QlGeometry::GeoText: {
        QlGeoRegion box;
        if (!box.Make(g2->GetBounds(), 0))
            return 0;
        return overlays(&box, g1);
    }
    default:
        return 0;
    }
}

unsigned char QlGeoRelation::IsCentroidInPolygon(const QlGeometry* g1, const QlGeometry* g2)
{
    const auto* r1 = dynamic_cast<const QlGeoRegion*>(g1);
    const auto* r2 = dynamic_cast<const QlGeoRegion*>(g2);
    if (!r1 || !r2 || g1->GetType() != QlGeometry::GeoRegion || g2->GetType() != QlGeometry::GeoRegion)
        return 0;
    return r1->PtInRegion(r2->GetInnerPoint(), 1);
}

unsigned char QlGeoRelation::IsCommonPoint(const QlGeometry* g1, const QlGeometry* g2)
{
    if (!g1 || !g2 || g1->GetType() >= 7 || g2->GetType() >= 7 || !BoundsMeet(*g1, *g2))
        return 0;
    Operand a(g1), b(g2);
    if (!a.Take() || !b.Take())
        return 0;
    return IsCommonVertex(a, b) ? 1 : 0;
}

unsigned char QlGeoRelation::IsTouch(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && BoundaryToBoundary(p.a, p.b) ? 1 : 0;
}

unsigned char QlGeoRelation::IsCross(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return Cross(p) ? 1 : 0;
}

unsigned char QlGeoRelation::IsOverlap(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return Overlap(p) ? 1 : 0;
}

unsigned char QlGeoRelation::IsContain(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && !InteriorToExterior(p.b, p.a, &p.meeting) ? 1 : 0;
}

unsigned char QlGeoRelation::IsWithin(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && !InteriorToExterior(p.a, p.b, &p.meeting) ? 1 : 0;
}

unsigned char QlGeoRelation::IsDisjoint(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && !InteriorToInterior(p.a, p.b, &p.meeting) && !BoundaryToBoundary(p.a, p.b) ? 1 : 0;
}

unsigned char QlGeoRelation::IsTangent(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && BoundaryToBoundary(p.a, p.b) && !Cross(p) && !Overlap(p) &&
                   InteriorToExterior(p.b, p.a, &p.meeting) && InteriorToExterior(p.a, p.b, &p.meeting)
               ? 1
               : 0;
}

unsigned char QlGeoRelation::IsContainNoTouch(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && !BoundaryToBoundary(p.a, p.b) && !InteriorToExterior(p.b, p.a, &p.meeting) ? 1 : 0;
}

unsigned char QlGeoRelation::IsWithinNoTouch(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && !BoundaryToBoundary(p.a, p.b) && !InteriorToExterior(p.a, p.b, &p.meeting) ? 1 : 0;
}

unsigned char QlGeoRelation::IsContainOrOverlap(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && (!InteriorToExterior(p.b, p.a, &p.meeting) || Overlap(p)) ? 1 : 0;
}

unsigned char QlGeoRelation::IsTouchNoCross(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    return p.Placed() && BoundaryToBoundary(p.a, p.b) && !Cross(p) ? 1 : 0;
}

unsigned char QlGeoRelation::IsCommonPointOrCross(const QlGeometry* g1, const QlGeometry* g2)
{
    if (IsCommonPoint(g1, g2))
        return 1;
    Pair p(g1, g2);
    return Cross(p) ? 1 : 0;
}

unsigned char QlGeoRelation::IsAreaIntersectsNoContain(const QlGeometry* g1, const QlGeometry* g2)
{
    if (!IsAreaIntersect(g1, g2))
        return 0;
    Pair p(g1, g2);
    return p.Placed() && InteriorToExterior(p.b, p.a, &p.meeting) ? 1 : 0;
}

unsigned char QlGeoRelation::IsAreaIntersectOrTouch(const QlGeometry* g1, const QlGeometry* g2)
{
    Pair p(g1, g2);
    if (p.Placed() && BoundaryToBoundary(p.a, p.b))
        return 1;
    return IsAreaIntersect(g1, g2);
}

unsigned char QlGeoRelation::IsCommonLineOrOverlap(const QlGeometry* g1, const QlGeometry* g2)
{
    if (IsCommonLine(g1, g2))
        return 1;
    Pair p(g1, g2);
    return Overlap(p) ? 1 : 0;
}

unsigned char QlGeoRelation::IsCommonLineAndOverlap(const QlGeometry* g1, const QlGeometry* g2)
{
    if (!IsCommonLine(g1, g2))
        return 0;
    Pair p(g1, g2);
    return Overlap(p) ? 1 : 0;
}

unsigned char QlGeoRelation::IsIdentical(const QlGeometry* g1, const QlGeometry* g2)
{
    if (!g1 || !g2 || g1->GetType() != g2->GetType() || g1->GetBounds() != g2->GetBounds())
        return 0;
    Operand a(g1), b(g2);
    if (!a.Take() || !b.Take())
        return 0;
    switch (g1->GetType()) {
    case QlGeometry::GeoPoint:
        return a.Total() >= 1 && b.Total() >= 1 && a.Points()[0] == b.Points()[0] ? 1 : 0;
    case QlGeometry::GeoMultiPoint: {
        // Each point of g1 uses up one equal point of g2.
        const int n = a.Total();
        if (n != b.Total())
            return 0;
        std::vector<int> left(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            left[static_cast<size_t>(i)] = i;
        for (int i = 0; i < n; ++i) {
            const QlPoint2D& p = a.Points()[i];
            const auto it =
                std::find_if(left.begin(), left.end(), [&](int j) { return b.Points()[j] == p; });
            if (it == left.end())
                return 0;
            left.erase(it);
        }
        return left.empty() ? 1 : 0;
    }
    case QlGeometry::GeoLine:
    case QlGeometry::GeoRegion: {
        const auto* pa = dynamic_cast<const QlGeoParts*>(g1);
        const auto* pb = dynamic_cast<const QlGeoParts*>(g2);
        if (!pa || !pb || pa->GetPointCount() != pb->GetPointCount() || pa->GetSubCount() != pb->GetSubCount() ||
            !(std::fabs(g1->GetLength() - g2->GetLength()) < 1e-10))
            return 0;
        if (g1->GetType() == QlGeometry::GeoRegion && !(std::fabs(g1->GetArea() - g2->GetArea()) < 1e-10))
            return 0;
        return QlRelRegions::IsIdentical(a.Points(), a.Counts(), a.Parts(), b.Points(), b.Counts(), b.Parts());
    }
    default:
        return 0;
    }
}

}  // namespace Qel
