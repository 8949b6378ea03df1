// The spatial relations and the overlay operators on pairs of 10^2 to 10^4
// vertices beside GEOS (C API, plain and prepared) on the same geometries:
//
//   Intersects  not IsDisjoint of two overlapping regions
//   Contains    a region and a smaller region inside it
//   Within      the smaller region and the region
//   Touches     two regions sharing an edge
//   Crosses     a wavy line through a region
//   Overlaps    two overlapping regions
//
// and Intersect, Union, Difference, Xor of two overlapping regions and the
// clip of a region by a rectangle (GEOSClipByRect).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <random>
#include <vector>

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoRelation.h"

using namespace Qel;

namespace {

using Ring = std::vector<QlPoint2D>;

// A wavy circle of n vertices around (cx, cy) with radius r: two of them
// cross a few dozen times whatever n.
Ring Wavy(int n, double cx, double cy, double r, unsigned seed, bool closed = true)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.2 / n, 0.2 / n);
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double k = r * (1 + 0.1 * std::sin(7 * a + seed) + noise(rng));
        ring.emplace_back(cx + k * std::cos(a), cy + k * std::sin(a));
    }
    if (closed)
        ring.push_back(ring.front());
    return ring;
}

// A wavy line of n vertices from x = -2 to 2.
Ring WavyLine(int n)
{
    Ring line;
    for (int i = 0; i < n; ++i) {
        const double x = -2 + 4.0 * i / (n - 1);
        line.emplace_back(x, 0.2 * std::sin(9 * x));
    }
    return line;
}

// A comb-edged square [0, 1] x [0, 1] of about n vertices whose right edge
// is the left edge of its twin moved by 1.
Ring Square(int n, double x0)
{
    Ring ring;
    const int side = n / 4;
    for (int i = 0; i < side; ++i)
        ring.emplace_back(x0 + double(i) / side, 0);
    for (int i = 0; i < side; ++i)
        ring.emplace_back(x0 + 1, double(i) / side);
    for (int i = 0; i < side; ++i)
        ring.emplace_back(x0 + 1 - double(i) / side, 1);
    for (int i = 0; i < side; ++i)
        ring.emplace_back(x0, 1 - double(i) / side);
    ring.push_back(ring.front());
    return ring;
}

QlGeoRegion RegionOf(const Ring& ring)
{
    QlGeoRegion r;
    r.Make(ring.data(), static_cast<int>(ring.size()));
    return r;
}

QlGeoLine LineOf(const Ring& points)
{
    QlGeoLine l;
    l.Make(points.data(), static_cast<int>(points.size()));
    return l;
}

void QuietHandler(const char*, ...) {}

class Geos {
public:
    Geos() : m_h(GEOS_init_r())
    {
        GEOSContext_setNoticeHandler_r(m_h, QuietHandler);
        GEOSContext_setErrorHandler_r(m_h, QuietHandler);
    }
    ~Geos() { GEOS_finish_r(m_h); }
    GEOSContextHandle_t h() const { return m_h; }
    GEOSCoordSequence* Sequence(const Ring& points) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_h, static_cast<unsigned>(points.size()), 2);
        for (unsigned i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(m_h, seq, i, points[i].x, points[i].y);
        return seq;
    }
    GEOSGeometry* Polygon(const Ring& ring) const
    {
        return GEOSGeom_createPolygon_r(m_h, GEOSGeom_createLinearRing_r(m_h, Sequence(ring)), nullptr, 0);
    }
    GEOSGeometry* Line(const Ring& points) const { return GEOSGeom_createLineString_r(m_h, Sequence(points)); }

private:
    GEOSContextHandle_t m_h;
};

// One pair of each predicate at n vertices a geometry.
struct Pair {
    Ring a, b;
    bool bIsLine = false;
};

enum Predicate { Intersects, Contains, Within, Touches, Crosses, Overlaps };

Pair PairFor(Predicate p, int n)
{
    switch (p) {
    case Contains:
        return {Wavy(n, 0, 0, 1, 1), Wavy(n, 0.1, 0.05, 0.5, 2)};
    case Within:
        return {Wavy(n, 0.1, 0.05, 0.5, 2), Wavy(n, 0, 0, 1, 1)};
    case Touches:
        return {Square(n, 0), Square(n, 1)};
    case Crosses:
        return {WavyLine(n), Wavy(n, 0, 0, 1, 1), true};
    default:
        return {Wavy(n, 0, 0, 1, 1), Wavy(n, 0.5, 0.3, 1, 2)};
    }
}

unsigned char Ours(Predicate p, const QlGeometry* a, const QlGeometry* b)
{
    switch (p) {
    case Intersects:
        return !QlGeoRelation::IsDisjoint(a, b);
    case Contains:
        return QlGeoRelation::IsContain(a, b);
    case Within:
        return QlGeoRelation::IsWithin(a, b);
    case Touches:
        return QlGeoRelation::IsTouch(a, b);
    case Crosses:
        return QlGeoRelation::IsCross(a, b);
    default:
        return QlGeoRelation::IsOverlap(a, b);
    }
}

char Theirs(Predicate p, GEOSContextHandle_t h, const GEOSGeometry* a, const GEOSGeometry* b)
{
    switch (p) {
    case Intersects:
        return GEOSIntersects_r(h, a, b);
    case Contains:
        return GEOSContains_r(h, a, b);
    case Within:
        return GEOSWithin_r(h, a, b);
    case Touches:
        return GEOSTouches_r(h, a, b);
    case Crosses:
        return GEOSCrosses_r(h, a, b);
    default:
        return GEOSOverlaps_r(h, a, b);
    }
}

char Prepared(Predicate p, GEOSContextHandle_t h, const GEOSPreparedGeometry* a, const GEOSGeometry* b)
{
    switch (p) {
    case Intersects:
        return GEOSPreparedIntersects_r(h, a, b);
    case Contains:
        return GEOSPreparedContains_r(h, a, b);
    case Within:
        return GEOSPreparedWithin_r(h, a, b);
    case Touches:
        return GEOSPreparedTouches_r(h, a, b);
    case Crosses:
        return GEOSPreparedCrosses_r(h, a, b);
    default:
        return GEOSPreparedOverlaps_r(h, a, b);
    }
}

void QlPredicate(benchmark::State& state, Predicate p)
{
    const Pair in = PairFor(p, static_cast<int>(state.range(0)));
    const QlGeoRegion a = RegionOf(in.a);
    const QlGeoRegion b = RegionOf(in.b);
    const QlGeoLine line = LineOf(in.a);
    const QlGeometry* first = in.bIsLine ? static_cast<const QlGeometry*>(&line) : &a;
    unsigned char answer = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(answer = Ours(p, first, &b));
    state.counters["answer"] = answer;
}

void GeosPredicate(benchmark::State& state, Predicate p, bool prepared)
{
    const Pair in = PairFor(p, static_cast<int>(state.range(0)));
    Geos geos;
    GEOSGeometry* a = in.bIsLine ? geos.Line(in.a) : geos.Polygon(in.a);
    GEOSGeometry* b = geos.Polygon(in.b);
    char answer = 0;
    if (prepared) {
        // Prepared once, as a caller testing many geometries against one would.
        const GEOSPreparedGeometry* pa = GEOSPrepare_r(geos.h(), a);
        for (auto _ : state)
            benchmark::DoNotOptimize(answer = Prepared(p, geos.h(), pa, b));
        GEOSPreparedGeom_destroy_r(geos.h(), pa);
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(answer = Theirs(p, geos.h(), a, b));
    }
    state.counters["answer"] = answer;
    GEOSGeom_destroy_r(geos.h(), a);
    GEOSGeom_destroy_r(geos.h(), b);
}

// ---- Overlays ------------------------------------------------------------------------

enum Overlay { Intersection, Union, Difference, SymDifference, ClipByRect };

void QlOverlay(benchmark::State& state, Overlay op)
{
    const int n = static_cast<int>(state.range(0));
    const QlGeoRegion a = RegionOf(Wavy(n, 0, 0, 1, 1));
    const QlGeoRegion b = RegionOf(Wavy(n, 0.5, 0.3, 1, 2));
    const QlRect2D rect(-0.5, 0.6, 0.7, -0.4);
    double area = 0;
    for (auto _ : state) {
        QlGeometry* result = nullptr;
        switch (op) {
        case Intersection:
            QlGeoOperator::Intersect(&a, &b, result);
            break;
        case Union:
            QlGeoOperator::Union(&a, &b, result);
            break;
        case Difference:
            QlGeoOperator::Difference(&a, &b, result);
            break;
        case SymDifference:
            QlGeoOperator::Xor(&a, &b, result);
            break;
        case ClipByRect:
            QlGeoOperator::Clip(&a, rect, result, 1);
            break;
        }
        benchmark::DoNotOptimize(result);
        area = result ? result->GetArea() : 0;
        delete result;
    }
    state.counters["area"] = area;
}

void GeosOverlay(benchmark::State& state, Overlay op)
{
    const int n = static_cast<int>(state.range(0));
    Geos geos;
    const GEOSContextHandle_t h = geos.h();
    GEOSGeometry* a = geos.Polygon(Wavy(n, 0, 0, 1, 1));
    GEOSGeometry* b = geos.Polygon(Wavy(n, 0.5, 0.3, 1, 2));
    double area = 0;
    for (auto _ : state) {
        GEOSGeometry* result = nullptr;
        switch (op) {
        case Intersection:
            result = GEOSIntersection_r(h, a, b);
            break;
        case Union:
            result = GEOSUnion_r(h, a, b);
            break;
        case Difference:
            result = GEOSDifference_r(h, a, b);
            break;
        case SymDifference:
            result = GEOSSymDifference_r(h, a, b);
            break;
        case ClipByRect:
            result = GEOSClipByRect_r(h, a, -0.5, -0.4, 0.7, 0.6);
            break;
        }
        benchmark::DoNotOptimize(result);
        if (result)
            GEOSArea_r(h, result, &area);
        GEOSGeom_destroy_r(h, result);
    }
    state.counters["area"] = area;
    GEOSGeom_destroy_r(h, a);
    GEOSGeom_destroy_r(h, b);
}

#define QL_PREDICATE(name)                                                                              \
    BENCHMARK_CAPTURE(QlPredicate, name, name)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(GeosPredicate, name, name, false)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(GeosPredicate, name##Prepared, name, true)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond)

QL_PREDICATE(Intersects);
QL_PREDICATE(Contains);
QL_PREDICATE(Within);
QL_PREDICATE(Touches);
QL_PREDICATE(Crosses);
QL_PREDICATE(Overlaps);

#define QL_OVERLAY(name)                                                                               \
    BENCHMARK_CAPTURE(QlOverlay, name, name)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(GeosOverlay, name, name)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond)

QL_OVERLAY(Intersection);
QL_OVERLAY(Union);
QL_OVERLAY(Difference);
QL_OVERLAY(SymDifference);
QL_OVERLAY(ClipByRect);

}  // namespace

BENCHMARK_MAIN();
