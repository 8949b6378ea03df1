// The buffer of one geometry by a parameter record beside GEOS 3.11's
// GEOSBufferWithParams with the same segments (a quadrant holds half the
// segments of a half circle): random points, polylines that cross
// themselves, double back and spike, and regions with holes, grown and
// shrunk, with 12 and 16 segments a half circle. Each result must be a
// valid polygon set with outer rings counter-clockwise and holes clockwise,
// with as many outer rings and holes as GEOS's (rings below 1e-3 of the
// area left out), a symmetric difference below 1e-3 of the area, and an
// outline whose vertices lie on the region's boundary. (Our rings meet at
// the true crossings of the arcs, GEOS's at the crossings of their chords:
// with 8 segments a half circle that alone reaches 1.5e-3 on many
// overlapping circles.)
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "GeosContext.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoRegion.h"

using namespace Qel;

namespace {

// Rings counted by orientation; rings smaller than the area tolerance of
// the comparison are left out of the counts (a gap between three circles
// that closes on the true circles may open between their chords).
struct ParamGeosRings {
    int outer = 0;
    int holes = 0;
};

double ParamGeosRingArea(const GeosContext& geos, const GEOSGeometry* ring)
{
    double a = 0;
    GEOSGeometry* poly = GEOSGeom_createPolygon_r(geos.h(), GEOSGeom_clone_r(geos.h(), ring), nullptr, 0);
    GEOSArea_r(geos.h(), poly, &a);
    GEOSGeom_destroy_r(geos.h(), poly);
    return a;
}

double ParamGeosSignedArea(const QlPoint2D* p, int n)
{
    double a = 0;
    for (int i = 0; i + 1 < n; ++i)
        a += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
    return a / 2;
}

std::vector<QlPoint2D> ParamGeosRing(const QlGeoRegion& region, int k)
{
    const QlPoint2D* p = region.GetPoints(k);
    return std::vector<QlPoint2D>(p, p + region.GetSubPntCount(k));
}

std::string ParamGeosAreas(const QlGeoRegion& region)
{
    std::string text;
    for (int k = 0; k < region.GetSubCount(); ++k) {
        const std::vector<QlPoint2D> ring = ParamGeosRing(region, k);
        text += " " + std::to_string(ParamGeosSignedArea(ring.data(), int(ring.size())));
    }
    return text;
}

// Our region as GEOS polygons: each counter-clockwise ring an outer ring,
// each clockwise ring a hole of the smallest outer ring holding it. Null
// when a ring cannot be placed.
GEOSGeometry* ParamGeosPolygons(const GeosContext& geos, const QlGeoRegion& region, ParamGeosRings& rings,
                                double smallest)
{
    GEOSContextHandle_t h = geos.h();
    const int n = region.GetSubCount();
    std::vector<int> outer;
    std::vector<int> holes;
    for (int k = 0; k < n; ++k) {
        const std::vector<QlPoint2D> ring = ParamGeosRing(region, k);
        const double a = ParamGeosSignedArea(ring.data(), int(ring.size()));
        (a > 0 ? outer : holes).push_back(k);
        if (std::fabs(a) >= smallest)
            ++(a > 0 ? rings.outer : rings.holes);
    }
    std::vector<std::vector<int>> owned(outer.size());
    std::vector<GEOSGeometry*> shells;
    for (int k : outer)
        shells.push_back(geos.Polygon(ParamGeosRing(region, k)));
    bool placed = true;
    for (int k : holes) {
        const std::vector<QlPoint2D> ring = ParamGeosRing(region, k);
        GEOSGeometry* hole = geos.Polygon(ring);
        GEOSGeometry* inner = GEOSPointOnSurface_r(h, hole);
        int best = -1;
        double bestArea = 0;
        for (size_t o = 0; o < shells.size(); ++o) {
            if (!inner || GEOSContains_r(h, shells[o], inner) != 1)
                continue;
            double a = 0;
            GEOSArea_r(h, shells[o], &a);
            if (best < 0 || a < bestArea) {
                best = int(o);
                bestArea = a;
            }
        }
        if (inner)
            GEOSGeom_destroy_r(h, inner);
        GEOSGeom_destroy_r(h, hole);
        if (best < 0)
            placed = false;
        else
            owned[size_t(best)].push_back(k);
    }
    for (GEOSGeometry* s : shells)
        GEOSGeom_destroy_r(h, s);
    if (!placed)
        return nullptr;
    std::vector<GEOSGeometry*> polygons;
    for (size_t o = 0; o < outer.size(); ++o) {
        std::vector<GEOSGeometry*> inner;
        for (int k : owned[o])
            inner.push_back(GEOSGeom_createLinearRing_r(h, geos.Sequence(ParamGeosRing(region, k))));
        GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, geos.Sequence(ParamGeosRing(region, outer[o])));
        polygons.push_back(GEOSGeom_createPolygon_r(h, shell, inner.data(), unsigned(inner.size())));
    }
    return GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polygons.data(), unsigned(polygons.size()));
}

ParamGeosRings ParamGeosCount(const GeosContext& geos, const GEOSGeometry* g, double smallest)
{
    ParamGeosRings r;
    const int n = GEOSGetNumGeometries_r(geos.h(), g);
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* p = GEOSGetGeometryN_r(geos.h(), g, i);
        if (GEOSGeomTypeId_r(geos.h(), p) != GEOS_POLYGON || GEOSisEmpty_r(geos.h(), p))
            continue;
        if (ParamGeosRingArea(geos, GEOSGetExteriorRing_r(geos.h(), p)) >= smallest)
            ++r.outer;
        for (int k = 0; k < GEOSGetNumInteriorRings_r(geos.h(), p); ++k)
            if (ParamGeosRingArea(geos, GEOSGetInteriorRingN_r(geos.h(), p, k)) >= smallest)
                ++r.holes;
    }
    return r;
}

// Compares ours with GEOS's buffer of the same input; true when all agree.
// Without countRings the rings are not counted: where the buffer touches
// itself at a point, two holes meeting there and one hole pinched there are
// the same region.
void ParamGeosCompare(const GeosContext& geos, const QlGeoRegion& ours, const QlGeoLine* outline,
                      GEOSGeometry* theirs, bool countRings = true)
{
    GEOSContextHandle_t h = geos.h();
    ASSERT_NE(theirs, nullptr);
    double area = 0, diff = 1;
    GEOSArea_r(h, theirs, &area);
    const double smallest = 1e-3 * area;
    ParamGeosRings mine;
    GEOSGeometry* poly = ParamGeosPolygons(geos, ours, mine, smallest);
    ASSERT_NE(poly, nullptr) << "a hole outside every outer ring";
    char* reason = GEOSisValidReason_r(h, poly);
    EXPECT_EQ(GEOSisValid_r(h, poly), 1) << reason;
    GEOSFree_r(h, reason);
    if (countRings) {
        const ParamGeosRings expected = ParamGeosCount(geos, theirs, smallest);
        EXPECT_EQ(mine.outer, expected.outer);
        EXPECT_EQ(mine.holes, expected.holes) << "smallest " << smallest << ParamGeosAreas(ours);
    }
    GEOSGeometry* x = GEOSSymDifference_r(h, poly, theirs);
    if (x)
        GEOSArea_r(h, x, &diff);
    EXPECT_LT(diff / area, 1e-3) << "symmetric difference " << diff << " of " << area;
    if (outline) {
        GEOSGeometry* boundary = GEOSBoundary_r(h, poly);
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, boundary);
        double worst = 0;
        for (int k = 0; k < outline->GetSubCount(); ++k) {
            const QlPoint2D* p = outline->GetPoints(k);
            const int n = outline->GetSubPntCount(k);
            for (int i : {0, n / 2, n - 1}) {
                GEOSGeometry* pt = GEOSGeom_createPointFromXY_r(h, p[i].x, p[i].y);
                double d = 0;
                GEOSPreparedDistance_r(h, prepared, pt, &d);
                worst = std::max(worst, d);
                GEOSGeom_destroy_r(h, pt);
            }
        }
        // Piece ends within the engine's tolerance (a millionth of the
        // extent) are one vertex of the region.
        EXPECT_LT(worst, 1e-3) << "an outline vertex off the boundary";
        GEOSPreparedGeom_destroy_r(h, prepared);
        GEOSGeom_destroy_r(h, boundary);
    }
    if (x)
        GEOSGeom_destroy_r(h, x);
    GEOSGeom_destroy_r(h, poly);
}

// GEOS parameters: quadrant segments, cap, join, one side.
GEOSBufferParams* ParamGeosParams(const GeosContext& geos, int segments, int cap, int join, bool single)
{
    GEOSBufferParams* p = GEOSBufferParams_create_r(geos.h());
    GEOSBufferParams_setQuadrantSegments_r(geos.h(), p, segments / 2);
    GEOSBufferParams_setEndCapStyle_r(geos.h(), p, cap);
    GEOSBufferParams_setJoinStyle_r(geos.h(), p, join);
    if (join == GEOSBUF_JOIN_MITRE)
        GEOSBufferParams_setMitreLimit_r(geos.h(), p, 1000);
    GEOSBufferParams_setSingleSided_r(geos.h(), p, single ? 1 : 0);
    return p;
}

// A line east within 60 degrees, turning at most 45 degrees a vertex.
std::vector<QlPoint2D> ParamGeosGentle(std::mt19937& rng, int count)
{
    std::uniform_real_distribution<double> step(5, 10), turn(-M_PI / 4, M_PI / 4);
    std::vector<QlPoint2D> line = {{0, 0}};
    double heading = 0;
    for (int i = 1; i < count; ++i) {
        heading = std::max(-M_PI / 3, std::min(M_PI / 3, heading + turn(rng)));
        const QlPoint2D& last = line.back();
        const double s = step(rng);
        line.push_back(QlPoint2D(last.x + s * std::cos(heading), last.y + s * std::sin(heading)));
    }
    return line;
}

// A star-shaped ring about c, counter-clockwise, closed.
std::vector<QlPoint2D> ParamGeosStar(std::mt19937& rng, QlPoint2D c, double radius, int n)
{
    std::uniform_real_distribution<double> wobble(0.7, 1.3);
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = radius * wobble(rng);
        ring.push_back(QlPoint2D(c.x + r * std::cos(a), c.y + r * std::sin(a)));
    }
    ring.push_back(ring.front());
    return ring;
}

constexpr unsigned kParamGeosSeed = 20240611;

}  // namespace

TEST(QlBufferParamGeos, PointsRoundBuffers)
{
    GeosContext geos;
    std::mt19937 rng(kParamGeosSeed);
    std::uniform_real_distribution<double> at(0, 100);
    for (int round = 0; round < 10; ++round) {
        const int segments = round % 2 ? 16 : 12;
        const double radius = 3 + round;
        std::vector<QlPoint2D> pts(size_t(1 + 3 * round));
        for (QlPoint2D& p : pts)
            p = QlPoint2D(at(rng), at(rng));
        SCOPED_TRACE(testing::Message() << "seed " << kParamGeosSeed << " round " << round);
        QlGeoMultiPoint multi;
        ASSERT_TRUE(multi.Make(pts.data(), int(pts.size())));
        QlBuffer::QlBufferParam param;
        param.dRadius = radius;
        param.nSemicircleSegments = segments;
        QlGeoRegion ours;
        QlGeoLine outline;
        ASSERT_TRUE(QlBuffer::CreateBuffer(&multi, param, ours, &outline));
        GEOSBufferParams* params = ParamGeosParams(geos, segments, GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, false);
        std::vector<GEOSGeometry*> parts;
        for (const QlPoint2D& p : pts)
            parts.push_back(GEOSGeom_createPointFromXY_r(geos.h(), p.x, p.y));
        GEOSGeometry* input =
            GEOSGeom_createCollection_r(geos.h(), GEOS_MULTIPOINT, parts.data(), unsigned(parts.size()));
        GEOSGeometry* theirs = GEOSBufferWithParams_r(geos.h(), input, params, radius);
        ParamGeosCompare(geos, ours, &outline, theirs);
        GEOSGeom_destroy_r(geos.h(), theirs);
        GEOSGeom_destroy_r(geos.h(), input);
        GEOSBufferParams_destroy_r(geos.h(), params);
    }
}

TEST(QlBufferParamGeos, PolylinesRoundBuffers)
{
    GeosContext geos;
    std::mt19937 rng(kParamGeosSeed + 1);
    std::uniform_real_distribution<double> at(0, 100);
    // Fixed shapes first: doubling back, a spike, an exact overlap.
    std::vector<std::vector<QlPoint2D>> lines = {
        {{0, 0}, {10, 0}, {5, 0}},
        {{0, 0}, {20, 0}, {20.5, 15}, {21, 0}, {40, 0}},
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}},
        {{0, 0}, {30, 0}, {30, 1}, {0, 1}},
    };
    for (int round = 0; round < 10; ++round) {
        std::vector<QlPoint2D> line(size_t(3 + 3 * round));
        for (QlPoint2D& p : line)
            p = QlPoint2D(at(rng), at(rng));
        lines.push_back(line);
    }
    for (size_t round = 0; round < lines.size(); ++round) {
        const int segments = round % 2 ? 16 : 12;
        const double radius = 1 + double(round % 4);
        SCOPED_TRACE(testing::Message() << "seed " << kParamGeosSeed + 1 << " line " << round);
        QlGeoLine line;
        ASSERT_TRUE(line.Make(lines[round].data(), int(lines[round].size())));
        QlBuffer::QlBufferParam param;
        param.dRadius = radius;
        param.nSemicircleSegments = segments;
        QlGeoRegion ours;
        QlGeoLine outline;
        ASSERT_TRUE(QlBuffer::CreateBuffer(&line, param, ours, &outline));
        GEOSBufferParams* params = ParamGeosParams(geos, segments, GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, false);
        GEOSGeometry* input = geos.Line(lines[round]);
        GEOSGeometry* theirs = GEOSBufferWithParams_r(geos.h(), input, params, radius);
        ParamGeosCompare(geos, ours, &outline, theirs);
        GEOSGeom_destroy_r(geos.h(), theirs);
        GEOSGeom_destroy_r(geos.h(), input);
        GEOSBufferParams_destroy_r(geos.h(), params);
    }
}

// Polylines and point sets of a few points on a small integer grid, at
// radii of halves: offsets fall together, pass exactly through caps' ends,
// circles touch, and outlines touch themselves at points (a pocket closed
// there is a hole).
TEST(QlBufferParamGeos, GridShapesTouchingThemselves)
{
    GeosContext geos;
    std::mt19937 rng(kParamGeosSeed + 7);
    std::uniform_int_distribution<int> coord(0, 8), count(2, 9), half(1, 4);
    // Fine arcs: at these radii the arcs are most of the area.
    GEOSBufferParams* params = ParamGeosParams(geos, 32, GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, false);
    for (int round = 0; round < 800; ++round) {
        const bool points = round % 4 == 3;
        std::vector<QlPoint2D> pts(size_t(count(rng)));
        for (QlPoint2D& p : pts)
            p = QlPoint2D(coord(rng), coord(rng));
        const double radius = 0.5 * half(rng);
        testing::Message where;
        where << "seed " << kParamGeosSeed + 7 << " round " << round << (points ? " points" : " line") << " radius "
              << radius << ":";
        for (const QlPoint2D& p : pts)
            where << " " << p.x << " " << p.y;
        SCOPED_TRACE(where);
        QlGeoLine line;
        QlGeoMultiPoint multi;
        ASSERT_TRUE(points ? multi.Make(pts.data(), int(pts.size())) : line.Make(pts.data(), int(pts.size())));
        QlBuffer::QlBufferParam param;
        param.dRadius = radius;
        param.nSemicircleSegments = 32;
        QlGeoRegion ours;
        ASSERT_TRUE(QlBuffer::CreateBuffer(points ? static_cast<const QlGeometry*>(&multi) : &line, param, ours, nullptr));
        GEOSGeometry* input = nullptr;
        if (points) {
            std::vector<GEOSGeometry*> parts;
            for (const QlPoint2D& p : pts)
                parts.push_back(GEOSGeom_createPointFromXY_r(geos.h(), p.x, p.y));
            input = GEOSGeom_createCollection_r(geos.h(), GEOS_MULTIPOINT, parts.data(), unsigned(parts.size()));
        } else {
            input = geos.Line(pts);
        }
        GEOSGeometry* theirs = GEOSBufferWithParams_r(geos.h(), input, params, radius);
        ParamGeosCompare(geos, ours, nullptr, theirs, false);
        GEOSGeom_destroy_r(geos.h(), theirs);
        GEOSGeom_destroy_r(geos.h(), input);
        if (HasFailure())
            break;
    }
    GEOSBufferParams_destroy_r(geos.h(), params);
}

// Flat ends go to the two-distance buffer (mitred joins); one side without
// caps beside GEOS's single-sided buffer with round joins.
TEST(QlBufferParamGeos, PolylinesFlatAndOneSided)
{
    GeosContext geos;
    std::mt19937 rng(kParamGeosSeed + 2);
    for (int round = 0; round < 8; ++round) {
        const std::vector<QlPoint2D> pts = ParamGeosGentle(rng, 3 + 2 * round);
        const int segments = round % 2 ? 16 : 12;
        const double radius = 0.5 + 0.25 * round;
        QlGeoLine line;
        ASSERT_TRUE(line.Make(pts.data(), int(pts.size())));
        GEOSGeometry* input = geos.Line(pts);
        struct Case {
            int type, end;
            double geosDistance;
            bool single;
            int cap, join;
        } cases[] = {
            {0, 2, radius, false, GEOSBUF_CAP_FLAT, GEOSBUF_JOIN_MITRE},
            {1, 3, radius, true, GEOSBUF_CAP_FLAT, GEOSBUF_JOIN_ROUND},
            {2, 3, -radius, true, GEOSBUF_CAP_FLAT, GEOSBUF_JOIN_ROUND},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << kParamGeosSeed + 2 << " round " << round << " type "
                                            << c.type << " end " << c.end);
            QlBuffer::QlBufferParam param;
            param.dRadius = radius;
            param.dLeftRadius = param.dRightRadius = radius;
            param.nBufferType = c.type;
            param.nEndType = c.end;
            param.nSemicircleSegments = segments;
            QlGeoRegion ours;
            ASSERT_TRUE(QlBuffer::CreateBuffer(&line, param, ours, nullptr));
            GEOSBufferParams* params = ParamGeosParams(geos, segments, c.cap, c.join, c.single);
            GEOSGeometry* theirs = GEOSBufferWithParams_r(geos.h(), input, params, c.geosDistance);
            ParamGeosCompare(geos, ours, nullptr, theirs);
            GEOSGeom_destroy_r(geos.h(), theirs);
            GEOSBufferParams_destroy_r(geos.h(), params);
        }
        GEOSGeom_destroy_r(geos.h(), input);
    }
}

// One side of a line as GEOS unites it from its parts: the band between
// each segment and its offset, the sector of the disc at each turn away from
// that side and, with round ends, the quarter discs at the ends. Sectors are
// fine polygons (a fine buffer of ours is compared).
GEOSGeometry* ParamGeosOneSide(const GeosContext& geos, const std::vector<QlPoint2D>& line, double r, bool left,
                               bool round)
{
    std::vector<QlPoint2D> p;
    for (const QlPoint2D& q : line)
        if (p.empty() || q != p.back())
            p.push_back(q);
    std::vector<GEOSGeometry*> parts;
    const double side = left ? 1 : -1;
    auto unit = [](const QlPoint2D& a, const QlPoint2D& b) {
        const double l = std::hypot(b.x - a.x, b.y - a.y);
        return QlPoint2D((b.x - a.x) / l, (b.y - a.y) / l);
    };
    // The normal toward the buffered side of direction d.
    auto normal = [&](const QlPoint2D& d) { return QlPoint2D(-side * d.y, side * d.x); };
    auto sector = [&](const QlPoint2D& c, const QlPoint2D& from, double sweep) {
        std::vector<QlPoint2D> ring = {c};
        const double a0 = std::atan2(from.y, from.x);
        const int steps = std::max(2, int(std::ceil(std::fabs(sweep) / (M_PI / 256))));
        for (int i = 0; i <= steps; ++i) {
            const double a = a0 + sweep * i / steps;
            ring.push_back(QlPoint2D(c.x + r * std::cos(a), c.y + r * std::sin(a)));
        }
        ring.push_back(c);
        parts.push_back(geos.Polygon(ring));
    };
    for (size_t k = 0; k + 1 < p.size(); ++k) {
        const QlPoint2D d = unit(p[k], p[k + 1]), n = normal(d);
        parts.push_back(geos.Polygon({p[k], p[k + 1], {p[k + 1].x + r * n.x, p[k + 1].y + r * n.y},
                                      {p[k].x + r * n.x, p[k].y + r * n.y}, p[k]}));
        if (k + 2 < p.size()) {
            const QlPoint2D e = unit(p[k + 1], p[k + 2]);
            double turn = std::atan2(d.x * e.y - d.y * e.x, d.x * e.x + d.y * e.y);
            // Straight back turns away from the buffered side.
            if (d.x * e.y - d.y * e.x == 0 && d.x * e.x + d.y * e.y < 0)
                turn = -side * M_PI;
            if (turn * side < 0)
                sector(p[k + 1], n, turn);
        }
    }
    if (round && p.size() > 1) {
        const QlPoint2D d0 = unit(p[0], p[1]), d1 = unit(p[p.size() - 2], p.back());
        sector(p[0], normal(d0), side * M_PI / 2);
        sector(p.back(), normal(d1), -side * M_PI / 2);
    }
    // Snapped to a fine grid: GEOS's floating union of these parts, which
    // touch and overlap along the grid's lines, drops a part now and then.
    GEOSGeometry* all =
        GEOSGeom_createCollection_r(geos.h(), GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
    GEOSGeometry* united = GEOSUnaryUnionPrec_r(geos.h(), all, 1e-6);
    GEOSGeom_destroy_r(geos.h(), all);
    return united;
}

// One side of polylines on a small integer grid: lines turning back sharply
// toward the buffered side leave their offsets apart at the turn, where the
// band of each segment ends, and cross their own bands.
TEST(QlBufferParamGeos, GridLinesOneSided)
{
    GeosContext geos;
    std::mt19937 rng(kParamGeosSeed + 8);
    std::uniform_int_distribution<int> coord(0, 8), count(2, 9), half(1, 4);
    for (int round = 0; round < 600; ++round) {
        std::vector<QlPoint2D> pts(size_t(count(rng)));
        for (QlPoint2D& p : pts)
            p = QlPoint2D(coord(rng), coord(rng));
        const double radius = 0.5 * half(rng);
        const int type = 1 + round % 2, end = round % 4 < 2 ? 3 : 1;
        testing::Message where;
        where << "seed " << kParamGeosSeed + 8 << " round " << round << " type " << type << " end " << end
              << " radius " << radius << ":";
        for (const QlPoint2D& p : pts)
            where << " " << p.x << " " << p.y;
        SCOPED_TRACE(where);
        bool apart = false;
        for (const QlPoint2D& p : pts)
            apart = apart || p != pts[0];
        if (!apart)
            continue;
        QlGeoLine line;
        ASSERT_TRUE(line.Make(pts.data(), int(pts.size())));
        QlBuffer::QlBufferParam param;
        param.dRadius = param.dLeftRadius = param.dRightRadius = radius;
        param.nBufferType = type;
        param.nEndType = end;
        param.nSemicircleSegments = 200;
        QlGeoRegion ours;
        QlGeoLine outline;
        ASSERT_TRUE(QlBuffer::CreateBuffer(&line, param, ours, &outline));
        GEOSGeometry* theirs = ParamGeosOneSide(geos, pts, radius, type == 1, end == 1);
        ParamGeosCompare(geos, ours, &outline, theirs, false);
        GEOSGeom_destroy_r(geos.h(), theirs);
        if (HasFailure())
            break;
    }
}

// Two long parts far apart leave most of their extent empty: the stages'
// grids then hash small cells instead of covering the extent.
TEST(QlBufferParamGeos, PartsFarApart)
{
    GeosContext geos;
    std::mt19937 rng(kParamGeosSeed + 5);
    std::vector<QlPoint2D> a = ParamGeosGentle(rng, 300), b = ParamGeosGentle(rng, 300);
    for (QlPoint2D& p : b)
        p = QlPoint2D(p.x + 1e5, p.y + 1e5);
    std::vector<QlPoint2D> both = a;
    both.insert(both.end(), b.begin(), b.end());
    const int counts[2] = {int(a.size()), int(b.size())};
    QlGeoLine line;
    ASSERT_TRUE(line.Make(both.data(), counts, 2));
    QlBuffer::QlBufferParam param;
    param.dRadius = 3;
    param.nSemicircleSegments = 12;
    QlGeoRegion ours;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&line, param, ours, nullptr));
    GEOSGeometry* parts[2] = {geos.Line(a), geos.Line(b)};
    GEOSGeometry* input = GEOSGeom_createCollection_r(geos.h(), GEOS_MULTILINESTRING, parts, 2);
    GEOSBufferParams* params = ParamGeosParams(geos, 12, GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, false);
    GEOSGeometry* theirs = GEOSBufferWithParams_r(geos.h(), input, params, 3);
    // The engine's tolerance is a millionth of the extent here, too coarse
    // for the outline's check: the region alone is compared.
    ParamGeosCompare(geos, ours, nullptr, theirs);
    GEOSGeom_destroy_r(geos.h(), theirs);
    GEOSGeom_destroy_r(geos.h(), input);
    GEOSBufferParams_destroy_r(geos.h(), params);
}

TEST(QlBufferParamGeos, RegionsWithHolesGrownAndShrunk)
{
    GeosContext geos;
    std::mt19937 rng(kParamGeosSeed + 3);
    for (int round = 0; round < 10; ++round) {
        std::vector<QlPoint2D> pts = ParamGeosStar(rng, {50, 50}, 30, 6 + 3 * round);
        std::vector<int> counts = {int(pts.size())};
        std::vector<std::vector<QlPoint2D>> holes;
        for (QlPoint2D c : {QlPoint2D(40, 50), QlPoint2D(62, 52)}) {
            if (round % 3 == 2 && c.x > 50)
                continue;
            std::vector<QlPoint2D> hole = ParamGeosStar(rng, c, 6, 5 + round);
            holes.push_back(hole);
            pts.insert(pts.end(), hole.begin(), hole.end());
            counts.push_back(int(hole.size()));
        }
        QlGeoRegion region;
        ASSERT_TRUE(region.Make(pts.data(), counts.data(), int(counts.size())));
        GEOSContextHandle_t h = geos.h();
        std::vector<GEOSGeometry*> inner;
        for (const auto& hole : holes)
            inner.push_back(GEOSGeom_createLinearRing_r(h, geos.Sequence(hole)));
        std::vector<QlPoint2D> shell(pts.begin(), pts.begin() + counts[0]);
        GEOSGeometry* input = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, geos.Sequence(shell)),
                                                       inner.data(), unsigned(inner.size()));
        const int segments = round % 2 ? 16 : 12;
        for (double radius : {0.5 + round * 0.7, -(0.5 + round * 0.3)}) {
            SCOPED_TRACE(testing::Message() << "seed " << kParamGeosSeed + 3 << " round " << round << " radius "
                                            << radius);
            QlBuffer::QlBufferParam param;
            param.dRadius = radius;
            param.nSemicircleSegments = segments;
            QlGeoRegion ours;
            QlGeoLine outline;
            ASSERT_TRUE(QlBuffer::CreateBuffer(&region, param, ours, &outline));
            GEOSBufferParams* params = ParamGeosParams(geos, segments, GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, false);
            GEOSGeometry* theirs = GEOSBufferWithParams_r(h, input, params, radius);
            ParamGeosCompare(geos, ours, &outline, theirs);
            GEOSGeom_destroy_r(h, theirs);
            GEOSBufferParams_destroy_r(h, params);
        }
        GEOSGeom_destroy_r(h, input);
    }
}

TEST(QlBufferParamGeos, DegenerateInputs)
{
    GeosContext geos;
    GEOSContextHandle_t h = geos.h();
    // 16 segments a half circle: the dips between the spikes' tips are
    // corners of tip circles, where our true crossings and GEOS's chord
    // crossings differ most (2.8e-3 of the area with 12).
    GEOSBufferParams* params = ParamGeosParams(geos, 16, GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, false);
    QlBuffer::QlBufferParam param;
    param.dRadius = 1;
    param.nSemicircleSegments = 16;
    // Spikes narrower than the radius, 200 of them.
    std::vector<QlPoint2D> zig;
    for (int i = 0; i <= 400; ++i)
        zig.push_back(QlPoint2D(i * 0.2, i % 2 ? 0.5 : 0));
    // Parts that cross each other and overlap exactly.
    const std::vector<std::vector<QlPoint2D>> lineParts[] = {
        {zig},
        {{{0, 0}, {10, 0}}, {{5, -5}, {5, 5}}, {{0, 0}, {10, 0}}},
        {{{0, 0}, {10, 0}, {10, 10}}, {{10, 10}, {10, 0}, {0, 0}}},
    };
    for (const auto& parts : lineParts) {
        std::vector<QlPoint2D> pts;
        std::vector<int> counts;
        std::vector<GEOSGeometry*> lines;
        for (const auto& part : parts) {
            pts.insert(pts.end(), part.begin(), part.end());
            counts.push_back(int(part.size()));
            lines.push_back(geos.Line(part));
        }
        SCOPED_TRACE(testing::Message() << parts.size() << " parts, " << pts.size() << " points");
        QlGeoLine line;
        ASSERT_TRUE(line.Make(pts.data(), counts.data(), int(counts.size())));
        QlGeoRegion ours;
        QlGeoLine outline;
        ASSERT_TRUE(QlBuffer::CreateBuffer(&line, param, ours, &outline));
        GEOSGeometry* input =
            GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, lines.data(), unsigned(lines.size()));
        GEOSGeometry* theirs = GEOSBufferWithParams_r(h, input, params, 1);
        ParamGeosCompare(geos, ours, &outline, theirs);
        GEOSGeom_destroy_r(h, theirs);
        GEOSGeom_destroy_r(h, input);
    }
    // A triangle of three points and a hole touching the outer ring.
    const std::vector<std::vector<std::vector<QlPoint2D>>> regions = {
        {{{0, 0}, {10, 0}, {0, 10}, {0, 0}}},
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{0, 5}, {5, 7}, {5, 3}, {0, 5}}},
    };
    for (const auto& rings : regions) {
        std::vector<QlPoint2D> pts;
        std::vector<int> counts;
        for (const auto& ring : rings) {
            pts.insert(pts.end(), ring.begin(), ring.end());
            counts.push_back(int(ring.size()));
        }
        QlGeoRegion region;
        ASSERT_TRUE(region.Make(pts.data(), counts.data(), int(counts.size())));
        std::vector<GEOSGeometry*> holes;
        for (size_t k = 1; k < rings.size(); ++k)
            holes.push_back(GEOSGeom_createLinearRing_r(h, geos.Sequence(rings[k])));
        GEOSGeometry* input = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, geos.Sequence(rings[0])),
                                                       holes.data(), unsigned(holes.size()));
        for (double radius : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << rings.size() << " rings, radius " << radius);
            param.dRadius = radius;
            QlGeoRegion ours;
            ASSERT_TRUE(QlBuffer::CreateBuffer(&region, param, ours, nullptr));
            GEOSGeometry* theirs = GEOSBufferWithParams_r(h, input, params, radius);
            ParamGeosCompare(geos, ours, nullptr, theirs);
            GEOSGeom_destroy_r(h, theirs);
        }
        GEOSGeom_destroy_r(h, input);
    }
    GEOSBufferParams_destroy_r(h, params);
}
