// The geometry factory rebuilding a mix of points, lines, regions and
// compounds (a point, a line and a region each) from their binary records,
// beside GEOS reading the same geometries as WKB (points, linestrings,
// polygons with a hole and geometry collections). And the triangle of a TIN
// block holding a point, HitTest1, on 10^3 to 10^6 triangles of a grid,
// beside a brute-force scan that tests every triangle in index order and
// stops at the first one holding the point.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <random>
#include <vector>

#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlTINBlock.h"
#include "GeometryRecordLoops.h"

using namespace Qel;

namespace {

// ---- A mix of stored geometries ------------------------------------------------------

const int kMix = 400;         // geometries of each kind
const int kLineVertices = 40;
const int kRingVertices = 40;  // the outer ring; the hole has a quarter of them

std::vector<QlPoint2D> Path(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> at(0, 1000), step(-5, 5);
    std::vector<QlPoint2D> points(static_cast<size_t>(n));
    QlPoint2D p(at(rng), at(rng));
    for (QlPoint2D& q : points) {
        q = p;
        p = QlPoint2D(p.x + step(rng), p.y + step(rng));
    }
    return points;
}

// A closed ring of n vertices (the first repeated) around (cx, cy).
std::vector<QlPoint2D> Ring(double cx, double cy, double r, int n)
{
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    ring.push_back(ring.front());
    return ring;
}

struct Mix {
    std::vector<QlPoint2D> points;
    std::vector<std::vector<QlPoint2D>> lines;
    std::vector<std::pair<std::vector<QlPoint2D>, std::vector<QlPoint2D>>> regions;  // outer, hole
};

Mix MakeMix()
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(0, 1000);
    Mix m;
    for (int i = 0; i < kMix; ++i) {
        m.points.emplace_back(at(rng), at(rng));
        m.lines.push_back(Path(rng, kLineVertices));
        const double cx = at(rng), cy = at(rng);
        m.regions.emplace_back(Ring(cx, cy, 10, kRingVertices), Ring(cx, cy, 3, kRingVertices / 4));
    }
    return m;
}

QlGeometry* NewPoint(const QlPoint2D& p)
{
    auto* g = new QlGeoPoint;
    g->Make(p.x, p.y);
    return g;
}

QlGeometry* NewLine(const std::vector<QlPoint2D>& points)
{
    auto* g = new QlGeoLine;
    g->Make(points.data(), static_cast<int>(points.size()));
    return g;
}

QlGeometry* NewRegion(const std::pair<std::vector<QlPoint2D>, std::vector<QlPoint2D>>& rings)
{
    std::vector<QlPoint2D> all = rings.first;
    all.insert(all.end(), rings.second.begin(), rings.second.end());
    const int counts[] = {static_cast<int>(rings.first.size()), static_cast<int>(rings.second.size())};
    auto* g = new QlGeoRegion;
    g->Make(all.data(), counts, 2);
    return g;
}

struct Record {
    QlGeometry::Type type;
    std::vector<unsigned char> bytes;
};

std::vector<Record> Records(const Mix& m)
{
    std::vector<Record> records;
    auto add = [&](QlGeometry* g) {
        g->GetBounds();
        records.push_back({g->GetType(), RecordOf(*g, QlDataCodec::encRaw)});
        delete g;
    };
    for (int i = 0; i < kMix; ++i) {
        add(NewPoint(m.points[static_cast<size_t>(i)]));
        add(NewLine(m.lines[static_cast<size_t>(i)]));
        add(NewRegion(m.regions[static_cast<size_t>(i)]));
        auto* c = new QlGeoCompound;
        c->AddCompound(NewPoint(m.points[static_cast<size_t>(i)]), false);
        c->AddCompound(NewLine(m.lines[static_cast<size_t>(i)]), false);
        c->AddCompound(NewRegion(m.regions[static_cast<size_t>(i)]), false);
        add(c);
    }
    return records;
}

size_t TotalBytes(const std::vector<Record>& records)
{
    size_t n = 0;
    for (const Record& r : records)
        n += r.bytes.size();
    return n;
}

void CreateGeometryMix(benchmark::State& state)
{
    const std::vector<Record> records = Records(MakeMix());
    for (auto _ : state) {
        for (const Record& r : records) {
            QlGeometry* g =
                QlGeoFactory::CreateGeometry(r.type, r.bytes.data(), static_cast<int>(r.bytes.size()));
            benchmark::DoNotOptimize(g);
            delete g;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TotalBytes(records)));
}

// ---- The same geometries in GEOS -------------------------------------------------------

GEOSCoordSequence* Sequence(GEOSContextHandle_t h, const std::vector<QlPoint2D>& points)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(points.size()), 2);
    for (size_t i = 0; i < points.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), points[i].x, points[i].y);
    return seq;
}

GEOSGeometry* GeosPoint(GEOSContextHandle_t h, const QlPoint2D& p)
{
    return GEOSGeom_createPointFromXY_r(h, p.x, p.y);
}

GEOSGeometry* GeosLine(GEOSContextHandle_t h, const std::vector<QlPoint2D>& points)
{
    return GEOSGeom_createLineString_r(h, Sequence(h, points));
}

GEOSGeometry* GeosPolygon(GEOSContextHandle_t h,
                          const std::pair<std::vector<QlPoint2D>, std::vector<QlPoint2D>>& rings)
{
    GEOSGeometry* holes[] = {GEOSGeom_createLinearRing_r(h, Sequence(h, rings.second))};
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, Sequence(h, rings.first)), holes, 1);
}

void GeosWkbReadMix(benchmark::State& state)
{
    const Mix m = MakeMix();
    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry*> geometries;
    for (int i = 0; i < kMix; ++i) {
        const size_t k = static_cast<size_t>(i);
        geometries.push_back(GeosPoint(h, m.points[k]));
        geometries.push_back(GeosLine(h, m.lines[k]));
        geometries.push_back(GeosPolygon(h, m.regions[k]));
        GEOSGeometry* members[] = {GeosPoint(h, m.points[k]), GeosLine(h, m.lines[k]), GeosPolygon(h, m.regions[k])};
        geometries.push_back(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, members, 3));
    }
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(h);
    std::vector<std::pair<unsigned char*, size_t>> wkbs;
    size_t total = 0;
    for (GEOSGeometry* g : geometries) {
        size_t size = 0;
        unsigned char* wkb = GEOSWKBWriter_write_r(h, writer, g, &size);
        wkbs.emplace_back(wkb, size);
        total += size;
        GEOSGeom_destroy_r(h, g);
    }
    GEOSWKBReader* reader = GEOSWKBReader_create_r(h);
    for (auto _ : state) {
        for (const auto& w : wkbs) {
            GEOSGeometry* g = GEOSWKBReader_read_r(h, reader, w.first, w.second);
            benchmark::DoNotOptimize(g);
            GEOSGeom_destroy_r(h, g);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(wkbs.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
    for (const auto& w : wkbs)
        GEOSFree_r(h, w.first);
    GEOSWKBReader_destroy_r(h, reader);
    GEOSWKBWriter_destroy_r(h, writer);
    GEOS_finish_r(h);
}

// ---- TIN blocks --------------------------------------------------------------------------

// A grid of k x k cells of side 1, two triangles each (about n in all).
struct Grid {
    QlTINBlock block;
    int side = 0;
};

void MakeGrid(Grid& grid, int n)
{
    const int k = std::max(1, static_cast<int>(std::lround(std::sqrt(n / 2.0))));
    grid.side = k;
    QlTINBlock& b = grid.block;
    b.AllocTinBlock();
    const int np = (k + 1) * (k + 1);
    QlPoint3D* p = b.AllocRealPntCount(np);
    for (int j = 0; j <= k; ++j)
        for (int i = 0; i <= k; ++i)
            p[j * (k + 1) + i] = QlPoint3D(i, j, (i * 7 + j * 3) % 11);
    b.SetLivePntCount(np);
    QlTri* t = b.AllocRealTriCount(2 * k * k);
    int at = 0;
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
            const int v = j * (k + 1) + i;
            const int corners[2][3] = {{v, v + 1, v + k + 2}, {v, v + k + 2, v + k + 1}};
            for (const auto& c : corners) {
                t[at] = QlTri{};
                for (int m = 0; m < 3; ++m)
                    t[at].vertex[m] = c[m];
                t[at].value1 = at;
                ++at;
            }
        }
    b.SetTriCount(at);
    b.SetBounds(QlRect2D(0, k, k, 0));
}

std::vector<QlPoint2D> Queries(int side)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> at(0, side);
    std::vector<QlPoint2D> q(64);
    for (QlPoint2D& p : q)
        p = QlPoint2D(at(rng), at(rng));
    return q;
}

// x0, y0, x1, y1, x2, y2, x0, y0 of a triangle, as the block tests them.
bool Holds(const QlPoint3D* points, const QlTri& tri, const QlPoint2D& p)
{
    const QlPoint3D& a = points[tri.vertex[0]];
    const QlPoint3D& b = points[tri.vertex[1]];
    const QlPoint3D& c = points[tri.vertex[2]];
    if (p.x < std::fmin(a.x, std::fmin(b.x, c.x)) || p.x > std::fmax(a.x, std::fmax(b.x, c.x)) ||
        p.y < std::fmin(a.y, std::fmin(b.y, c.y)) || p.y > std::fmax(a.y, std::fmax(b.y, c.y)))
        return false;
    auto side = [&](const QlPoint3D& u, const QlPoint3D& v) {
        return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
    };
    return side(a, b) >= 0 && side(b, c) >= 0 && side(c, a) >= 0;
}

void TinHitTest1(benchmark::State& state)
{
    Grid grid;
    MakeGrid(grid, static_cast<int>(state.range(0)));
    const std::vector<QlPoint2D> queries = Queries(grid.side);
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        TriInfo info;
        hits += grid.block.HitTest1(queries[i++ % queries.size()], 0, info);
        benchmark::DoNotOptimize(info);
    }
    state.counters["triangles"] = grid.block.GetTriCount();
    state.counters["hit"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void TinBruteForce(benchmark::State& state)
{
    Grid grid;
    MakeGrid(grid, static_cast<int>(state.range(0)));
    const std::vector<QlPoint2D> queries = Queries(grid.side);
    const QlTri* tris = grid.block.GetTriangle();
    const QlPoint3D* points = grid.block.GetPoints();
    const int n = grid.block.GetTriCount();
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        const QlPoint2D& p = queries[i++ % queries.size()];
        int found = -1;
        for (int t = 0; t < n && found < 0; ++t)
            if (!tris[t].skip && Holds(points, tris[t], p))
                found = t;
        hits += found >= 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["triangles"] = n;
    state.counters["hit"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(CreateGeometryMix)->Unit(benchmark::kMicrosecond);
BENCHMARK(GeosWkbReadMix)->Unit(benchmark::kMicrosecond);
BENCHMARK(TinHitTest1)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(TinBruteForce)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
