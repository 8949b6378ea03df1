// The polygon clipper beside GEOS: difference, intersection, union and
// exclusive-or of random polygon pairs with holes, on a grid (shared vertices,
// collinear and coincident edges), turned slightly about a shared vertex
// (near-parallel edges) and sharing part of their boundary. The area of the
// symmetric difference of the two results stays within 1e-9 of the inputs'
// area, and no ring of ours crosses itself.
#include <geos_c.h>
#include "TestSize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <random>
#include <vector>

#include "ClipTestUtil.h"

using namespace Qel;
using namespace Qel::cliptest;

namespace {

struct Shape {
    std::vector<Ring> rings;   // the shell first, then the holes
};

void Quiet(const char*, ...) {}

struct Geos {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSMakeValidParams* structure = GEOSMakeValidParams_create_r(h);
    Geos()
    {
        GEOSContext_setNoticeHandler_r(h, Quiet);
        GEOSContext_setErrorHandler_r(h, Quiet);
        GEOSMakeValidParams_setMethod_r(h, structure, GEOS_MAKE_VALID_STRUCTURE);
    }
    ~Geos()
    {
        GEOSMakeValidParams_destroy_r(h, structure);
        GEOS_finish_r(h);
    }

    GEOSGeometry* LinearRing(const QlPoint2D* v, int n) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(n + 1), 2);
        for (int i = 0; i <= n; ++i)
            GEOSCoordSeq_setXY_r(h, seq, unsigned(i), v[i % n].x, v[i % n].y);
        return GEOSGeom_createLinearRing_r(h, seq);
    }
    GEOSGeometry* Polygon(const Shape& s) const
    {
        std::vector<GEOSGeometry*> holes;
        for (size_t k = 1; k < s.rings.size(); ++k)
            holes.push_back(LinearRing(s.rings[k].data(), int(s.rings[k].size())));
        return GEOSGeom_createPolygon_r(h, LinearRing(s.rings[0].data(), int(s.rings[0].size())), holes.data(),
                                        unsigned(holes.size()));
    }
    // Our result as one geometry: its rings combined by parity, as the
    // clipper fills them. A ring may touch itself at a vertex, which a GEOS
    // ring may not: each is made valid first, keeping the area its
    // orientation gives (a loop turning the other way is a hole).
    GEOSGeometry* FromResult(const Taggpc_polygon& p) const
    {
        GEOSGeometry* all = GEOSGeom_createEmptyPolygon_r(h);
        for (int c = 0; c < p.contourCount && all; ++c) {
            GEOSGeometry* raw =
                GEOSGeom_createPolygon_r(h, LinearRing(p.contours[c].vertices, p.contours[c].vertexCount), nullptr, 0);
            GEOSGeometry* ring = GEOSMakeValidWithParams_r(h, raw, structure);
            GEOSGeom_destroy_r(h, raw);
            if (!ring) {
                GEOSGeom_destroy_r(h, all);
                return nullptr;
            }
            GEOSGeometry* next = GEOSSymDifference_r(h, all, ring);
            GEOSGeom_destroy_r(h, ring);
            GEOSGeom_destroy_r(h, all);
            all = next;
        }
        return all;
    }
    double Area(const GEOSGeometry* g) const
    {
        double a = -1;
        GEOSArea_r(h, g, &a);
        return a;
    }
};

// n vertices around (cx, cy) between radii r0 and r1, either way round.
Ring Star(std::mt19937& rng, double cx, double cy, double r0, double r1, int n)
{
    std::uniform_real_distribution<double> unit(0, 1);
    const bool cw = unit(rng) < 0.5;
    Ring r;
    for (int k = 0; k < n; ++k) {
        const double a = 6.283185307179586 * (k + 0.8 * unit(rng)) / n * (cw ? -1 : 1);
        const double d = r0 + (r1 - r0) * unit(rng);
        r.emplace_back(cx + d * std::cos(a), cy + d * std::sin(a));
    }
    return r;
}

// A shell of radius about 10 around (cx, cy) with up to two holes.
Shape Random(std::mt19937& rng, double cx, double cy)
{
    std::uniform_int_distribution<int> vertices(3, 25), holes(0, 2);
    Shape s;
    s.rings.push_back(Star(rng, cx, cy, 7, 10, vertices(rng)));
    const int h = holes(rng);
    for (int k = 0; k < h; ++k)
        s.rings.push_back(Star(rng, cx + (k ? -3.5 : 3.5), cy, 0.5, 2.5, vertices(rng)));
    return s;
}

Shape Map(const Shape& s, QlPoint2D (*f)(QlPoint2D, const double*), const double* arg)
{
    Shape t;
    for (const Ring& r : s.rings) {
        t.rings.emplace_back();
        for (const QlPoint2D& p : r)
            t.rings.back().push_back(f(p, arg));
    }
    return t;
}

QlPoint2D Snap(QlPoint2D p, const double* grid)
{
    return QlPoint2D(std::round(p.x / *grid) * *grid, std::round(p.y / *grid) * *grid);
}

QlPoint2D Turn(QlPoint2D p, const double* a)  // a: pivot x, y, cos, sin
{
    const double dx = p.x - a[0], dy = p.y - a[1];
    return QlPoint2D(a[0] + a[2] * dx - a[3] * dy, a[1] + a[3] * dx + a[2] * dy);
}

}  // namespace

TEST(QlPolygonClipGeos, RandomPairsAgree)
{
    Geos g;
    std::mt19937 rng(4711);
    std::uniform_real_distribution<double> unit(0, 1);
    int compared = 0;
    const int trials = QlTest::Cases(600);
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        Shape a = Random(rng, 0, 0), b;
        switch (trial % 3) {
        case 0: {  // on a grid: shared vertices and collinear edges
            const double grid = 0.5;
            a = Map(a, Snap, &grid);
            b = Map(Random(rng, 6 * unit(rng), 6 * unit(rng)), Snap, &grid);
            break;
        }
        case 1: {  // turned slightly about one of its shell's vertices
            const QlPoint2D pivot = a.rings[0][size_t(unit(rng) * a.rings[0].size())];
            const double turn = (unit(rng) < 0.5 ? -1 : 1) * std::pow(10.0, -9 + 6 * unit(rng));
            const double arg[] = {pivot.x, pivot.y, std::cos(turn), std::sin(turn)};
            b = Map(a, Turn, arg);
            break;
        }
        default: {  // the shell's vertices kept or pushed out: shared stretches of boundary
            b.rings.push_back(a.rings[0]);
            for (QlPoint2D& p : b.rings[0])
                if (unit(rng) < 0.3)
                    p = QlPoint2D(p.x * 1.3, p.y * 1.3);
            break;
        }
        }
        GEOSGeometry* ga = g.Polygon(a);
        GEOSGeometry* gb = g.Polygon(b);
        if (GEOSisValid_r(g.h, ga) == 1 && GEOSisValid_r(g.h, gb) == 1) {
            std::vector<int> holesA(a.rings.size(), 1), holesB(b.rings.size(), 1);
            holesA[0] = holesB[0] = 0;
            Poly pa(a.rings, holesA), pb(b.rings, holesB);
            const double scale = g.Area(ga) + g.Area(gb);
            for (int op = 0; op < 4; ++op) {
                SCOPED_TRACE(op);
                Result ours;
                QlGeneralPolygonClip::gpc_polygon_clip(op, &pa.p, &pb.p, &ours.r);
                EXPECT_EQ(CrossingRings(ours.r), 0);
                GEOSGeometry* want = op == 0   ? GEOSDifference_r(g.h, ga, gb)
                                     : op == 1 ? GEOSIntersection_r(g.h, ga, gb)
                                     : op == 2 ? GEOSUnion_r(g.h, ga, gb)
                                               : GEOSSymDifference_r(g.h, ga, gb);
                GEOSGeometry* got = g.FromResult(ours.r);
                ASSERT_NE(want, nullptr);
                ASSERT_NE(got, nullptr);
                // How far the results lie apart, measured twice: GEOS's own
                // symmetric difference of two results a rounding apart may
                // trace a sliver twice, and its intersection of two thin
                // slivers may snap part of them away; a true difference shows
                // in both.
                GEOSGeometry* diff = GEOSSymDifference_r(g.h, got, want);
                GEOSGeometry* common = GEOSIntersection_r(g.h, got, want);
                ASSERT_TRUE(diff && common);
                const double apart =
                    std::min(g.Area(diff), g.Area(got) + g.Area(want) - 2 * g.Area(common));
                EXPECT_LE(apart, 1e-9 * scale) << "ours " << g.Area(got) << ", GEOS " << g.Area(want);
                GEOSGeom_destroy_r(g.h, diff);
                GEOSGeom_destroy_r(g.h, common);
                GEOSGeom_destroy_r(g.h, got);
                GEOSGeom_destroy_r(g.h, want);
            }
            ++compared;
        }
        GEOSGeom_destroy_r(g.h, ga);
        GEOSGeom_destroy_r(g.h, gb);
    }
    // Snapping and pushing out leave most pairs valid.
    EXPECT_GT(compared, trials * 2 / 3);
}

namespace {

// A ring's area taken about its vertex nearest the origin: with a vertex
// 1e15 away, an area taken about that far vertex keeps few digits.
double ClipGeosRingArea(const std::vector<QlPoint2D>& v)
{
    if (v.size() < 3)
        return 0;
    size_t o = 0;
    for (size_t k = 1; k < v.size(); ++k)
        if (std::fabs(v[k].x) + std::fabs(v[k].y) < std::fabs(v[o].x) + std::fabs(v[o].y))
            o = k;
    long double a = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        const QlPoint2D& p = v[k];
        const QlPoint2D& q = v[(k + 1) % v.size()];
        a += (static_cast<long double>(p.x) - v[o].x) * (static_cast<long double>(q.y) - v[o].y) -
             (static_cast<long double>(q.x) - v[o].x) * (static_cast<long double>(p.y) - v[o].y);
    }
    return static_cast<double>(std::fabs(a) / 2);
}

double ClipGeosArea(const Taggpc_polygon& p)
{
    double a = 0;
    for (int c = 0; c < p.contourCount; ++c) {
        const gpc_list& ct = p.contours[c];
        a += (p.holeFlags && p.holeFlags[c] ? -1 : 1) *
             ClipGeosRingArea(std::vector<QlPoint2D>(ct.vertices, ct.vertices + ct.vertexCount));
    }
    return a;
}

double ClipGeosArea(const Geos& g, const GEOSGeometry* geom)
{
    auto ring = [&g](const GEOSGeometry* r) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h, r);
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(g.h, seq, &n);
        std::vector<QlPoint2D> v(n);
        for (unsigned k = 0; k < n; ++k)
            GEOSCoordSeq_getXY_r(g.h, seq, k, &v[k].x, &v[k].y);
        return ClipGeosRingArea(v);
    };
    double a = 0;
    for (int k = 0; k < GEOSGetNumGeometries_r(g.h, geom); ++k) {
        const GEOSGeometry* part = GEOSGetGeometryN_r(g.h, geom, k);
        if (GEOSGeomTypeId_r(g.h, part) != GEOS_POLYGON || GEOSisEmpty_r(g.h, part))
            continue;
        a += ring(GEOSGetExteriorRing_r(g.h, part));
        for (int h = 0; h < GEOSGetNumInteriorRings_r(g.h, part); ++h)
            a -= ring(GEOSGetInteriorRingN_r(g.h, part, h));
    }
    return a;
}

// The area of our result of one operation and of GEOS's.
struct ClipGeosAreas {
    double ours = 0, geos = 0;
};

ClipGeosAreas ClipGeosCompare(const Geos& g, int op, const Shape& a, const Shape& b)
{
    std::vector<int> holesA(a.rings.size(), 1), holesB(b.rings.size(), 1);
    holesA[0] = holesB[0] = 0;
    Poly pa(a.rings, holesA), pb(b.rings, holesB);
    Result ours;
    QlGeneralPolygonClip::gpc_polygon_clip(op, &pa.p, &pb.p, &ours.r);
    ClipGeosAreas areas;
    areas.ours = ClipGeosArea(ours.r);
    GEOSGeometry* ga = g.Polygon(a);
    GEOSGeometry* gb = g.Polygon(b);
    GEOSGeometry* want = op == 0   ? GEOSDifference_r(g.h, ga, gb)
                         : op == 1 ? GEOSIntersection_r(g.h, ga, gb)
                         : op == 2 ? GEOSUnion_r(g.h, ga, gb)
                                   : GEOSSymDifference_r(g.h, ga, gb);
    areas.geos = want ? ClipGeosArea(g, want) : -1;
    GEOSGeom_destroy_r(g.h, want);
    GEOSGeom_destroy_r(g.h, ga);
    GEOSGeom_destroy_r(g.h, gb);
    return areas;
}

}  // namespace

// A square and a thin triangle reaching 1e15 away: GEOS keeps both.
TEST(QlPolygonClipGeos, HugeSpanAgrees)
{
    Geos g;
    Shape a, b;
    a.rings = {{{100, 100}, {100, 200}, {200, 200}, {200, 100}}};
    b.rings = {{{100, 100}, {1e15, 110}, {1e15, 100}}};
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE(op);
        const ClipGeosAreas r = ClipGeosCompare(g, op, a, b);
        EXPECT_NEAR(r.ours, r.geos, 1e-9 * std::max(r.geos, 1e4));
    }
    EXPECT_NEAR(ClipGeosCompare(g, 2, a, b).ours, 5e15, 1e-6 * 5e15);
    EXPECT_NEAR(ClipGeosCompare(g, 0, a, b).ours, 1e4, 1e-6 * 1e4);
}

// Random pairs whose vertices span 1e0 to 1e15: a small star and a star with
// one vertex pushed out to the span. Union, intersection and the inputs'
// areas satisfy A u B = A + B - A n B, the difference keeps A - A n B of
// the small star, and the results agree with GEOS.
TEST(QlPolygonClipGeos, HugeSpanAreaIdentity)
{
    Geos g;
    std::mt19937 rng(1515);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> vertices(3, 12);
    const int trials = QlTest::Cases(400);
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        const double span = std::pow(10.0, 15 * unit(rng));
        Shape a, b;
        a.rings.push_back(Star(rng, 0, 0, 5, 10, vertices(rng)));
        b.rings.push_back(Star(rng, 6 * unit(rng), 6 * unit(rng), 5, 10, vertices(rng)));
        // One vertex of b goes out to the span, in the direction it lies.
        Ring& rb = b.rings[0];
        QlPoint2D& p = rb[size_t(unit(rng) * rb.size())];
        const double d = std::hypot(p.x, p.y);
        p = QlPoint2D(p.x / d * span, p.y / d * span);
        GEOSGeometry* ga = g.Polygon(a);
        GEOSGeometry* gb = g.Polygon(b);
        const bool valid = GEOSisValid_r(g.h, ga) == 1 && GEOSisValid_r(g.h, gb) == 1;
        const double areaA = ClipGeosRingArea(a.rings[0]), areaB = ClipGeosRingArea(b.rings[0]);
        GEOSGeom_destroy_r(g.h, ga);
        GEOSGeom_destroy_r(g.h, gb);
        if (!valid)
            continue;
        ClipGeosAreas r[4];
        for (int op = 0; op < 4; ++op)
            r[op] = ClipGeosCompare(g, op, a, b);
        const double scale = areaA + areaB;
        EXPECT_NEAR(r[2].ours, areaA + areaB - r[1].ours, 1e-9 * scale) << "span " << span;
        EXPECT_NEAR(r[0].ours, areaA - r[1].ours, 1e-9 * areaA) << "span " << span;
        EXPECT_NEAR(r[3].ours, r[2].ours - r[1].ours, 1e-9 * scale) << "span " << span;
        for (int op = 0; op < 4; ++op)
            if (r[op].geos >= 0) {
                EXPECT_NEAR(r[op].ours, r[op].geos, 1e-9 * (op == 0 || op == 1 ? areaA : scale))
                    << "span " << span << ", operation " << op;
            }
    }
}
