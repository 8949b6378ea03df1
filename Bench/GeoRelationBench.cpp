// The spatial relations and the overlay operators on pairs of 10 to 10^5
// vertices beside GEOS (C API) on the same geometries, each answer compared
// with GEOS's (a difference stops the program):
//
//   Intersects  not IsDisjoint of two overlapping regions
//   Contains    a region and a smaller region inside it
//   Within      the smaller region and the region
//   Touches     two regions sharing an edge
//   Crosses     a wavy line through a region
//   Overlaps    two overlapping regions
//
// each timed twice: "<Predicate>" against plain GEOS with fresh copies of
// the regions in every call (so whatever the regions prepare is counted),
// and "<Predicate>Prepared" asking the same regions again (they keep what
// they prepared) against a GEOS geometry prepared once; and Intersect,
// Union, Difference, Xor of two overlapping regions and the clip of a
// region by a rectangle (GEOSClipByRect), areas compared.
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <malloc.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "GeosContext.h"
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

using Geos = GeosContext;

// One pair of each predicate at n vertices a geometry.
struct Pair {
    Ring a, b;
    bool aIsLine = false;
};

enum Predicate { Intersects, Contains, Within, Touches, Crosses, Overlaps };

const char* const kPredicateNames[] = {"Intersects", "Contains", "Within", "Touches", "Crosses", "Overlaps"};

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

// Both sides of one predicate on one pair, answers checked against each
// other before timing.
struct PredicateCase {
    PredicateCase(Predicate p, int n) : predicate(p), in(PairFor(p, n))
    {
        a = RegionOf(in.a);
        b = RegionOf(in.b);
        line = LineOf(in.a);
        ga = in.aIsLine ? geos.Line(in.a) : geos.Polygon(in.a);
        gb = geos.Polygon(in.b);
    }
    ~PredicateCase()
    {
        GEOSGeom_destroy_r(geos.h(), ga);
        GEOSGeom_destroy_r(geos.h(), gb);
    }
    const QlGeometry* First() const { return in.aIsLine ? static_cast<const QlGeometry*>(&line) : &a; }
    // False (the state skipped) when the two sides answer differently.
    bool Agree(benchmark::State& state) const
    {
        const QlGeoRegion freshA(a), freshB(b);
        const QlGeometry* first = in.aIsLine ? static_cast<const QlGeometry*>(&line) : &freshA;
        const int ours = Ours(predicate, first, &freshB);
        const int theirs = Theirs(predicate, geos.h(), ga, gb) ? 1 : 0;
        if (ours == theirs && ours == (Ours(predicate, First(), &b) ? 1 : 0))
            return true;
        state.SkipWithError(("answers differ: ours " + std::to_string(ours) + ", GEOS " + std::to_string(theirs)).c_str());
        return false;
    }

    Predicate predicate;
    Pair in;
    QlGeoRegion a, b;
    QlGeoLine line;
    Geos geos;
    GEOSGeometry* ga = nullptr;
    GEOSGeometry* gb = nullptr;
};

// Fresh copies each call: the preparation is counted.
void OursPlain(benchmark::State& state, Predicate p)
{
    const PredicateCase c(p, static_cast<int>(state.range(0)));
    if (!c.Agree(state))
        return;
    unsigned char answer = 0;
    for (auto _ : state) {
        const QlGeoRegion a(c.a), b(c.b);
        const QlGeometry* first = c.in.aIsLine ? static_cast<const QlGeometry*>(&c.line) : &a;
        benchmark::DoNotOptimize(answer = Ours(p, first, &b));
    }
    state.counters["answer"] = answer;
}

// The same regions asked again: what they prepared is kept.
void OursPrepared(benchmark::State& state, Predicate p)
{
    const PredicateCase c(p, static_cast<int>(state.range(0)));
    if (!c.Agree(state))
        return;
    // Asked before timing until the regions have prepared what they keep,
    // as GEOS's geometry is prepared before its loop.
    for (int i = 0; i < 3; ++i)
        Ours(p, c.First(), &c.b);
    unsigned char answer = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(answer = Ours(p, c.First(), &c.b));
    state.counters["answer"] = answer;
}

void GeosPlain(benchmark::State& state, Predicate p)
{
    const PredicateCase c(p, static_cast<int>(state.range(0)));
    if (!c.Agree(state))
        return;
    char answer = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(answer = Theirs(p, c.geos.h(), c.ga, c.gb));
    state.counters["answer"] = answer;
}

void GeosPreparedRow(benchmark::State& state, Predicate p)
{
    const PredicateCase c(p, static_cast<int>(state.range(0)));
    if (!c.Agree(state))
        return;
    // Prepared once, as a caller testing many geometries against one would.
    const GEOSPreparedGeometry* pa = GEOSPrepare_r(c.geos.h(), c.ga);
    char answer = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(answer = Prepared(p, c.geos.h(), pa, c.gb));
    GEOSPreparedGeom_destroy_r(c.geos.h(), pa);
    state.counters["answer"] = answer;
}

// ---- Overlays ------------------------------------------------------------------------

enum Overlay { Intersection, Union, Difference, SymDifference, ClipByRect };

const char* const kOverlayNames[] = {"Intersection", "Union", "Difference", "SymDifference", "ClipByRect"};

double OursArea(Overlay op, const QlGeoRegion& a, const QlGeoRegion& b)
{
    const QlRect2D rect(-0.5, 0.6, 0.7, -0.4);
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
    const double area = result ? result->GetArea() : 0;
    delete result;
    return area;
}

double GeosArea(Overlay op, GEOSContextHandle_t h, const GEOSGeometry* a, const GEOSGeometry* b)
{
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
    double area = 0;
    if (result)
        GEOSArea_r(h, result, &area);
    GEOSGeom_destroy_r(h, result);
    return area;
}

struct OverlayCase {
    explicit OverlayCase(int n)
        : ra(Wavy(n, 0, 0, 1, 1)), rb(Wavy(n, 0.5, 0.3, 1, 2)), a(RegionOf(ra)), b(RegionOf(rb)),
          ga(geos.Polygon(ra)), gb(geos.Polygon(rb))
    {
    }
    ~OverlayCase()
    {
        GEOSGeom_destroy_r(geos.h(), ga);
        GEOSGeom_destroy_r(geos.h(), gb);
    }
    // False (the state skipped) when the areas differ.
    bool Agree(benchmark::State& state, Overlay op) const
    {
        const double ours = OursArea(op, a, b), theirs = GeosArea(op, geos.h(), ga, gb);
        if (std::fabs(ours - theirs) <= 1e-9 * std::fabs(theirs))
            return true;
        state.SkipWithError(("areas differ: ours " + std::to_string(ours) + ", GEOS " + std::to_string(theirs)).c_str());
        return false;
    }

    Ring ra, rb;
    QlGeoRegion a, b;
    Geos geos;
    GEOSGeometry* ga;
    GEOSGeometry* gb;
};

void OursOverlay(benchmark::State& state, Overlay op)
{
    const OverlayCase c(static_cast<int>(state.range(0)));
    if (!c.Agree(state, op))
        return;
    double area = 0;
    for (auto _ : state)
        area = OursArea(op, c.a, c.b);
    state.counters["area"] = area;
}

void GeosOverlay(benchmark::State& state, Overlay op)
{
    const OverlayCase c(static_cast<int>(state.range(0)));
    if (!c.Agree(state, op))
        return;
    double area = 0;
    for (auto _ : state)
        area = GeosArea(op, c.geos.h(), c.ga, c.gb);
    state.counters["area"] = area;
}

// Rows "<work>/<side>/<n>", the two sides of a work side by side. Freed
// memory stays with the C allocator during a row (as in the clipper's
// benchmark): otherwise the results' and GEOS's blocks go back to the system
// and are faulted in again on every call.
const bool kRegistered = [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const auto sizes = [](benchmark::internal::Benchmark* b, int largest) {
        b->RangeMultiplier(10)->Range(10, largest)->Unit(benchmark::kMicrosecond);
    };
    for (int i = Intersects; i <= Overlaps; ++i) {
        const Predicate p = static_cast<Predicate>(i);
        const std::string name = kPredicateNames[i];
        // GEOS takes seconds for the shared edges of 10^5 vertices.
        const int largest = p == Touches ? 10000 : 100000;
        sizes(benchmark::RegisterBenchmark((name + "/Ours").c_str(), OursPlain, p), largest);
        sizes(benchmark::RegisterBenchmark((name + "/Geos").c_str(), GeosPlain, p), largest);
        sizes(benchmark::RegisterBenchmark((name + "Prepared/Ours").c_str(), OursPrepared, p), largest);
        sizes(benchmark::RegisterBenchmark((name + "Prepared/GeosPrepared").c_str(), GeosPreparedRow, p), largest);
    }
    for (int i = Intersection; i <= ClipByRect; ++i) {
        const Overlay op = static_cast<Overlay>(i);
        const std::string name = kOverlayNames[i];
        sizes(benchmark::RegisterBenchmark((name + "/Ours").c_str(), OursOverlay, op), 100000);
        sizes(benchmark::RegisterBenchmark((name + "/Geos").c_str(), GeosOverlay, op), 100000);
    }
    return true;
}();

}  // namespace

QL_BENCH_RATIO_MAIN();
