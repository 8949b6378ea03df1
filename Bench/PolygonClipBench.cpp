// The polygon clipper beside GEOS on the same rings, 10 to 10^5 vertices:
//
//   Difference, Intersection, Union, Xor   two overlapping wavy rings through
//                                          QlOpRegions::Intersects (GEOSDifference,
//                                          GEOSIntersection, GEOSUnion, GEOSSymDifference)
//   ClipByRect                             one ring kept inside a rectangle through
//                                          QlOpRegions::ClipRegionWithRect (GEOSClipByRect)
//   ClipByRectAcross                       the same with a rectangle that the ring's
//                                          boundary runs through
//
// Rows are "<work>/Ours/<n>" and "<work>/Geos/<n>". Each row checks its
// result against GEOS's (area and distinct vertices) and stops the run on a
// difference. Each row reports the heap the C
// allocator holds when it starts.
#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "Algorithm/QlOpRegions.h"
#include "BenchHeap.h"
#include "BenchRatio.h"

using namespace Qel;

namespace {

// A closed star-shaped ring of n vertices around (cx, cy): a wavy circle with
// a little noise, so that the boundaries of two such rings cross a few dozen
// times whatever n (spiky rings would cross each other O(n^2) times).
std::vector<QlPoint2D> Star(int n, double cx, double cy, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.2 / n, 0.2 / n);
    std::vector<QlPoint2D> ring;
    ring.reserve(n + 1);
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        const double r = 1 + 0.1 * std::sin(7 * a + seed) + noise(rng);
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    ring.push_back(ring.front());
    return ring;
}

struct Input {
    std::vector<QlPoint2D> a, b;
    explicit Input(int n) : a(Star(n, 0, 0, 1)), b(Star(n, 0.5, 0.3, 2)) {}
};

enum Work { Difference = 0, Intersection = 1, Union = 2, Xor = 3, ClipByRect = 4, ClipByRectAcross = 5 };

// The clipping rectangles: inside the first ring, cutting it on every side,
// and one whose right side lies beyond the ring.
struct Rect {
    double left, bottom, right, top;
};
Rect RectOf(int work)
{
    return work == ClipByRect ? Rect{-0.5, -0.4, 0.7, 0.6} : Rect{-0.5, -0.4, 1.5, 0.6};
}

void QuietHandler(const char*, ...) {}

GEOSGeometry* ToGeos(GEOSContextHandle_t h, const std::vector<QlPoint2D>& ring)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(ring.size()), 2);
    for (unsigned i = 0; i < ring.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, i, ring[i].x, ring[i].y);
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

GEOSGeometry* Run(GEOSContextHandle_t h, const GEOSGeometry* a, const GEOSGeometry* b, int work)
{
    switch (work) {
    case Difference: return GEOSDifference_r(h, a, b);
    case Intersection: return GEOSIntersection_r(h, a, b);
    case Union: return GEOSUnion_r(h, a, b);
    case Xor: return GEOSSymDifference_r(h, a, b);
    default: {
        const Rect r = RectOf(work);
        return GEOSClipByRect_r(h, a, r.left, r.bottom, r.right, r.top);
    }
    }
}

// The area and the number of distinct vertices of a result (a ring of ours
// may touch itself where GEOS gives two rings).
struct Outcome {
    double area = 0;
    size_t vertices = 0;
};

size_t Distinct(std::vector<QlPoint2D>& v)
{
    std::sort(v.begin(), v.end(), [](const QlPoint2D& a, const QlPoint2D& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    return size_t(std::unique(v.begin(), v.end(),
                              [](const QlPoint2D& a, const QlPoint2D& b) { return a.x == b.x && a.y == b.y; }) -
                  v.begin());
}

// The two rings of one size in GEOS.
struct GeosInput {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* a;
    GEOSGeometry* b;
    explicit GeosInput(const Input& in)
    {
        GEOSContext_setNoticeHandler_r(h, QuietHandler);
        GEOSContext_setErrorHandler_r(h, QuietHandler);
        a = ToGeos(h, in.a);
        b = ToGeos(h, in.b);
    }
    ~GeosInput()
    {
        GEOSGeom_destroy_r(h, a);
        GEOSGeom_destroy_r(h, b);
        GEOS_finish_r(h);
    }
    GeosInput(const GeosInput&) = delete;
    GeosInput& operator=(const GeosInput&) = delete;
    Outcome Of(const GEOSGeometry* r) const
    {
        Outcome o;
        if (!r)
            return o;
        GEOSArea_r(h, r, &o.area);
        std::vector<QlPoint2D> all;
        auto add = [&](const GEOSGeometry* ring) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
            unsigned n = 0;
            GEOSCoordSeq_getSize_r(h, seq, &n);
            for (unsigned k = 0; k < n; ++k) {
                QlPoint2D p;
                GEOSCoordSeq_getXY_r(h, seq, k, &p.x, &p.y);
                all.push_back(p);
            }
        };
        for (int k = 0; k < GEOSGetNumGeometries_r(h, r); ++k) {
            const GEOSGeometry* part = GEOSGetGeometryN_r(h, r, k);
            if (GEOSGeomTypeId_r(h, part) != GEOS_POLYGON || GEOSisEmpty_r(h, part))
                continue;
            add(GEOSGetExteriorRing_r(h, part));
            for (int i = 0; i < GEOSGetNumInteriorRings_r(h, part); ++i)
                add(GEOSGetInteriorRingN_r(h, part, i));
        }
        o.vertices = Distinct(all);
        return o;
    }
};

// GEOS's outcome of one size and work, found once.
Outcome GeosOutcome(int n, int work)
{
    static std::map<std::pair<int, int>, Outcome> cache;
    auto it = cache.find({n, work});
    if (it != cache.end())
        return it->second;
    GeosInput g{Input(n)};
    GEOSGeometry* r = Run(g.h, g.a, g.b, work);
    const Outcome o = g.Of(r);
    if (r)
        GEOSGeom_destroy_r(g.h, r);
    return cache[{n, work}] = o;
}

void Check(benchmark::State& state, const Outcome& got, const Outcome& want)
{
    state.counters["area"] = got.area;
    state.counters["vertices"] = double(got.vertices);
    if (std::fabs(got.area - want.area) > 1e-9 * want.area)
        state.SkipWithError("the areas differ");
    else if (got.vertices != want.vertices)
        state.SkipWithError("the vertex counts differ");
}

// Area and distinct vertices of closed rings.
Outcome OutcomeOf(const QlPoint2D* points, const int* parts, int count)
{
    Outcome o;
    int first = 0;
    double doubled = 0;
    for (int k = 0; k < count; ++k) {
        for (int i = first; i + 1 < first + parts[k]; ++i)
            doubled += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
        first += parts[k];
    }
    o.area = std::fabs(doubled) / 2;
    std::vector<QlPoint2D> all(points, points + first);
    o.vertices = Distinct(all);
    return o;
}

// One run of our side, whose result is checked before the timing.
struct OurRun {
    Input in;
    int na, nb;
    QlArray<QlPoint2D> clipPoints;
    QlArray<int> clipParts;
    explicit OurRun(int n) : in(n), na(int(in.a.size())), nb(int(in.b.size())) {}

    // The outcome when asked for.
    Outcome Once(int work, bool outcome)
    {
        if (work >= ClipByRect) {
            const Rect r = RectOf(work);
            const QlRect2D rect(r.left, r.top, r.right, r.bottom);
            QlOpRegions::ClipRegionWithRect(in.a.data(), &na, 1, rect, clipPoints, clipParts, 1);
            benchmark::DoNotOptimize(clipPoints.GetData());
            return outcome ? OutcomeOf(clipPoints.GetData(), clipParts.GetData(), clipParts.GetSize()) : Outcome();
        }
        QlPoint2D* points = nullptr;
        int* parts = nullptr;
        int count = 0;
        benchmark::DoNotOptimize(
            QlOpRegions::Intersects(in.a.data(), &na, 1, in.b.data(), &nb, 1, points, parts, count, work));
        const Outcome o = outcome ? OutcomeOf(points, parts, count) : Outcome();
        delete[] points;
        delete[] parts;
        return o;
    }
};

void Ours(benchmark::State& state, int work)
{
    const int n = static_cast<int>(state.range(0));
    OurRun run(n);
    const Outcome got = run.Once(work, true);
    ReportHeap(state);
    for (auto _ : state)
        run.Once(work, false);
    Check(state, got, GeosOutcome(n, work));
    state.SetItemsProcessed(state.iterations() * (work >= ClipByRect ? run.na : run.na + run.nb));
}

void Geos(benchmark::State& state, int work)
{
    const int n = static_cast<int>(state.range(0));
    Input in(n);
    GeosInput g(in);
    GEOSGeometry* once = Run(g.h, g.a, g.b, work);
    const Outcome got = g.Of(once);
    if (once)
        GEOSGeom_destroy_r(g.h, once);
    ReportHeap(state);
    for (auto _ : state) {
        GEOSGeometry* r = Run(g.h, g.a, g.b, work);
        benchmark::DoNotOptimize(r);
        if (r)
            GEOSGeom_destroy_r(g.h, r);
    }
    Check(state, got, GeosOutcome(n, work));
    const int64_t vertices = static_cast<int64_t>(work >= ClipByRect ? in.a.size() : in.a.size() + in.b.size());
    state.SetItemsProcessed(state.iterations() * vertices);
}

// Ours and GEOS side by side, size after size. Freed memory stays with the
// C allocator during a row: otherwise GEOS's many small blocks give pages
// back to the system and fault them in again on every call, and its times
// follow whatever ran before.
const bool Registered = [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const struct {
        const char* name;
        int work;
    } works[] = {{"Difference", Difference},
                 {"Intersection", Intersection},
                 {"Union", Union},
                 {"Xor", Xor},
                 {"ClipByRect", ClipByRect},
                 {"ClipByRectAcross", ClipByRectAcross}};
    for (const auto& w : works)
        for (int n = 10; n <= 100000; n *= 10) {
            const int work = w.work;
            benchmark::RegisterBenchmark((std::string(w.name) + "/Ours").c_str(),
                                         [work](benchmark::State& s) { Ours(s, work); })
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((std::string(w.name) + "/Geos").c_str(),
                                         [work](benchmark::State& s) { Geos(s, work); })
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
        }
    return true;
}();

}  // namespace

QL_BENCH_RATIO_MAIN()
