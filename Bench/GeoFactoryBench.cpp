// The geometry factory rebuilding a mix of points, lines, regions and
// compounds (a point, a line and a region each) from their binary records,
// beside GEOS reading the same geometries as WKB (points, linestrings,
// polygons with a hole and geometry collections).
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
#include "GeometryRecordLoops.h"

using namespace Qel;

namespace {

// ---- A mix of stored geometries ------------------------------------------------------

const int kMix = 400;         // geometries of each kind
const int kLineVertices = 40;
const int kRingVertices = 40;  // the outer ring; the hole has a quarter of them

// A random walk from a start in the 1000 by 1000 square, moving at most 5 along each axis per
// vertex. The start itself is the first vertex, and the walk may stray slightly outside the
// square.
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
    // Ends up with n + 1 points, 41 for n = 40. n must be positive, since the first point is read
    // back to close the ring.
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        ring.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    // Copied instead of computed at the full angle, where rounding could leave the ring not quite
    // closed.
    ring.push_back(ring.front());
    return ring;
}

// The three vectors run in parallel: index i gives the point, line and region stored singly and
// also the members of compound i.
struct Mix {
    std::vector<QlPoint2D> points;
    std::vector<std::vector<QlPoint2D>> lines;
    std::vector<std::pair<std::vector<QlPoint2D>, std::vector<QlPoint2D>>> regions;  // outer, hole
};

Mix MakeMix()
{
    // One generator with a fixed seed feeds everything in a fixed order, so both benchmarks, which
    // build their mix separately, get the same geometries. An extra draw would change all that
    // follow.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(0, 1000);
    Mix m;
    for (int i = 0; i < kMix; ++i) {
        m.points.emplace_back(at(rng), at(rng));
        m.lines.push_back(Path(rng, kLineVertices));
        const double cx = at(rng), cy = at(rng);
        // Both rings share a centre, and radius 3 lies well inside radius 10, so the hole never
        // touches the outer ring. They hold 41 and 11 points with the closing ones.
        m.regions.emplace_back(Ring(cx, cy, 10, kRingVertices), Ring(cx, cy, 3, kRingVertices / 4));
    }
    return m;
}

// Like NewLine and NewRegion, returns a heap object that the caller has to delete or hand on.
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
    // The rings go into one array, outer ring first, and the counts tell Make where to split it:
    // 41 + 11 = 52 points.
    std::vector<QlPoint2D> all = rings.first;
    all.insert(all.end(), rings.second.begin(), rings.second.end());
    const int counts[] = {static_cast<int>(rings.first.size()), static_cast<int>(rings.second.size())};
    auto* g = new QlGeoRegion;
    g->Make(all.data(), counts, 2);
    return g;
}

// The type is kept beside the bytes because the factory takes it as a separate argument.
struct Record {
    QlGeometry::Type type;
    std::vector<unsigned char> bytes;
};

std::vector<Record> Records(const Mix& m)
{
    std::vector<Record> records;
    // Takes over the geometry: it is deleted once its type and bytes are stored, so the caller
    // must not use it afterwards.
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
        // The members are built anew because add has already deleted the single geometries above.
        c->AddCompound(NewPoint(m.points[static_cast<size_t>(i)]), false);
        c->AddCompound(NewLine(m.lines[static_cast<size_t>(i)]), false);
        c->AddCompound(NewRegion(m.regions[static_cast<size_t>(i)]), false);
        add(c);
    }
    // Four records for each index, 1600 in all, in the order point, line, region, compound.
    return records;
}

size_t TotalBytes(const std::vector<Record>& records)
{
    size_t n = 0;
    for (const Record& r : records)
        n += r.bytes.size();
    return n;
}

// Records are prepared before the loop, so the timed work is the factory call and the deletion of
// its result. The GEOS loop likewise includes destroying what it reads.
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
    // The sequence belongs to the caller until a geometry is created from it, which then takes it
    // over.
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
    // The polygon takes ownership of both rings but not of this array, which may therefore be
    // local.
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
        // Separate copies, because the collection owns its members. Reusing the three geometries
        // above would destroy them twice.
        GEOSGeometry* members[] = {GeosPoint(h, m.points[k]), GeosLine(h, m.lines[k]), GeosPolygon(h, m.regions[k])};
        geometries.push_back(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, members, 3));
    }
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(h);
    std::vector<std::pair<unsigned char*, size_t>> wkbs;
    size_t total = 0;
    // Writes every geometry to a buffer and destroys it at once, so only the buffers remain for
    // the timed loop.
    for (GEOSGeometry* g : geometries) {
        size_t size = 0;
        unsigned char* wkb = GEOSWKBWriter_write_r(h, writer, g, &size);
        wkbs.emplace_back(wkb, size);
        total += size;
        GEOSGeom_destroy_r(h, g);
    }
    // One reader serves all iterations, so creating it is not timed.
    GEOSWKBReader* reader = GEOSWKBReader_create_r(h);
    for (auto _ : state) {
        for (const auto& w : wkbs) {
            GEOSGeometry* g = GEOSWKBReader_read_r(h, reader, w.first, w.second);
            benchmark::DoNotOptimize(g);
            GEOSGeom_destroy_r(h, g);
        }
    }
    // Counts a collection as one item, as the factory benchmark does with a compound, so both
    // report 1600 items per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(wkbs.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
    for (const auto& w : wkbs)
        GEOSFree_r(h, w.first);
    GEOSWKBReader_destroy_r(h, reader);
    GEOSWKBWriter_destroy_r(h, writer);
    // Comes last, because the reader, the writer and the buffers are released through this
    // context.
    GEOS_finish_r(h);
}

}  // namespace

// Takes no size argument, as the mix is fixed by the constants above.
BENCHMARK(CreateGeometryMix)->Unit(benchmark::kMicrosecond);
BENCHMARK(GeosWkbReadMix)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
