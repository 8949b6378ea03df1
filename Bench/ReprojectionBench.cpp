// Reprojection beside PROJ's proj_trans_generic on the same points:
// - 10^7 longitudes and latitudes to UTM zone 31N: QlPrjCoordSys::Forward
//   over the array, PROJ's exact and series (+approx) transverse Mercator;
// - 10^4 arrays of 5 points, each converted with its own setup: a
//   translator bound per Forward call, a PROJ object created per array;
// - 10^6 points from UTM 32N on the Bessel spheroid to UTM 32N on WGS 1984
//   with a seven-parameter datum shift: QlRefTranslator beside a PROJ
//   pipeline (exact and +approx);
// - 10^6 world points through Robinson (forward and inverse), and through
//   the oblique Lambert azimuthal equal-area and azimuthal equidistant
//   projections about (10, 52), each beside PROJ's spherical form on the
//   same radius.
#include <benchmark/benchmark.h>
#include <proj.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Project/QlRefTranslator.h"

using namespace Qel;

namespace {

// Radians per degree. PROJ takes geographic input in radians for these definitions, while our
// classes are given degrees.
const double kDeg = 0.017453292519943295;
// The digits are those passed to Utm and World, so both sides compute on the same spheroid. The
// leading space lets the text be appended to a definition.
const char* const kSpheroid = " +a=6378137 +f=0.0033528107";

// Longitudes and latitudes within zone 31N, in degrees.
struct LonLat {
    // Point i is lon[i] with lat[i]. The constructor fills n points from a fixed seed, so each run
    // measures the same input.
    std::vector<double> lon, lat;
    explicit LonLat(size_t n) : lon(n), lat(n)
    {
        std::mt19937_64 random(31);
        std::uniform_real_distribution<double> x(0, 6), y(0, 84);
        for (size_t i = 0; i < n; ++i) {
            lon[i] = x(random);
            lat[i] = y(random);
        }
    }
};

// Only two tables exist: a request for 10000000 gets the large one, and any other size gets the
// one of 50000 points, whatever n was. Callers must therefore not read past 50000 unless they ask
// for the large size. The first call builds both tables, so it belongs before a timed loop.
const LonLat& Points(size_t n)
{
    static LonLat large(10000000);
    static LonLat small(50000);
    return n == large.lon.size() ? large : small;
}

// Builds a UTM-like system for a central meridian and spheroid. The meridian of a zone is 6 * zone
// - 183, so zone 31 has 3 and zone 32 has 9, the two values used here.
QlPrjCoordSys Utm(double meridian, double axis, double flatten)
{
    const QlGeoCoordSys geo(QlHorizonDatum(QlSpheroid(axis, flatten, "spheroid"), "datum"),
                            QlPrimeMeridian(0.0, "Greenwich"), 1001745329, "geographic");
    QlPrjParams params;
    // The false easting and scale are those of UTM. The false northing is not set, since the
    // points used all lie north of the equator.
    params.FalseEasting = 500000;
    params.CentralMeridian = meridian;
    params.ScaleFactor = 0.9996;
    return QlPrjCoordSys(geo, QlProjection(PRJ_TRANSVERSE_MERCATOR), params);
}

// ---- 10^7 points to UTM 31N ----------------------------------------------------

void OursUtm(benchmark::State& state)
{
    const LonLat& in = Points(10000000);
    const size_t n = in.lon.size();
    std::vector<QlPoint2D> points(n);
    QlPrjCoordSys utm = Utm(3, 6378137, 0.0033528107);
    for (auto _ : state) {
        // Forward overwrites its input, so the array is filled with degrees again before each pass
        // while the clock is stopped. Without this the second pass would project metres.
        state.PauseTiming();
        for (size_t i = 0; i < n; ++i)
            points[i] = QlPoint2D(in.lon[i], in.lat[i]);
        state.ResumeTiming();
        if (!utm.Forward(points.data(), static_cast<int>(n)))
            state.SkipWithError("a point failed");
        benchmark::DoNotOptimize(points.data());
    }
    // Points are counted over all iterations, so the reported rate is points per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void ProjUtm(benchmark::State& state, const char* definition)
{
    const LonLat& in = Points(10000000);
    const size_t n = in.lon.size();
    std::vector<double> x(n), y(n);
    PJ_CONTEXT* ctx = proj_context_create();
    // The object is created once before the loop, so only the transformation is timed; ProjArrays
    // measures the setup as well.
    PJ* pj = proj_create(ctx, (std::string(definition) + kSpheroid).c_str());
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < n; ++i) {
            x[i] = in.lon[i] * kDeg;
            y[i] = in.lat[i] * kDeg;
        }
        state.ResumeTiming();
        // Longitudes and latitudes lie in two separate arrays, each with a stride of one double,
        // and are replaced by eastings and northings. No heights or times are given, hence the
        // null pointers with zero counts.
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), n, y.data(), sizeof(double), n, nullptr, 0, 0,
                           nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    proj_destroy(pj);
    proj_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// ---- 10^4 arrays of 5 points, setup per call -------------------------------------

const size_t kArrays = 10000;
// The product of both constants must stay at 50000 or below, the size of the small table that
// Points returns for it. A larger product would read past the table.
const size_t kArraySize = 5;

// Measures the cost per call on short input: the system is made once, but Forward runs once for
// each array.
void OursArrays(benchmark::State& state)
{
    const LonLat& in = Points(kArrays * kArraySize);
    std::vector<QlPoint2D> points(kArrays * kArraySize);
    QlPrjCoordSys utm = Utm(3, 6378137, 0.0033528107);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = QlPoint2D(in.lon[i], in.lat[i]);
        state.ResumeTiming();
        // Array a covers five points from a * 5, so array 2 is points 10 to 14.
        for (size_t a = 0; a < kArrays; ++a)
            utm.Forward(points.data() + a * kArraySize, static_cast<int>(kArraySize));
        benchmark::DoNotOptimize(points.data());
    }
    // The items are arrays here, not points, so the rate can't be compared directly with the one
    // of the UTM benchmarks.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kArrays));
}

void ProjArrays(benchmark::State& state)
{
    const LonLat& in = Points(kArrays * kArraySize);
    std::vector<double> x(kArrays * kArraySize), y(kArrays * kArraySize);
    const std::string definition = std::string("+proj=utm +zone=31") + kSpheroid;
    PJ_CONTEXT* ctx = proj_context_create();
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = in.lon[i] * kDeg;
            y[i] = in.lat[i] * kDeg;
        }
        state.ResumeTiming();
        for (size_t a = 0; a < kArrays; ++a) {
            // The object is created and destroyed for each array inside the timed part, while the
            // context and the definition text are reused, so the setup of the projection is what
            // dominates the comparison with short arrays.
            PJ* pj = proj_create(ctx, definition.c_str());
            proj_trans_generic(pj, PJ_FWD, x.data() + a * kArraySize, sizeof(double), kArraySize,
                               y.data() + a * kArraySize, sizeof(double), kArraySize, nullptr, 0, 0, nullptr, 0, 0);
            proj_destroy(pj);
        }
        benchmark::DoNotOptimize(x.data());
    }
    proj_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kArrays));
}

// ---- A chain with a datum shift --------------------------------------------------

const size_t kChainPoints = 1000000;

// Eastings and northings of UTM 32N on the Bessel spheroid.
const std::vector<QlPoint2D>& ChainInput()
{
    // Both sides copy this one table. The northings of 5200 to 6100 km lie at latitudes of about
    // 47 to 55 degrees, and the eastings reach 200 km to either side of the central meridian.
    static const std::vector<QlPoint2D> input = [] {
        std::vector<QlPoint2D> p(kChainPoints);
        std::mt19937_64 random(32);
        std::uniform_real_distribution<double> x(300000, 700000), y(5.2e6, 6.1e6);
        for (QlPoint2D& q : p)
            q = QlPoint2D(x(random), y(random));
        return p;
    }();
    return input;
}

void OursChain(benchmark::State& state)
{
    QlRefTranslator t;
    // Source and target share the meridian 9 and differ only in their spheroid, so the result
    // differs from the input by the change of datum alone.
    t.SetPrjCoordSysSrc(Utm(9, 6377397.155, 0.0033427731821747991));
    t.SetPrjCoordSysDes(Utm(9, 6378137, 0.0033528107));
    // The rotation convention must agree with the one named in the PROJ pipeline; the position
    // vector convention would need rotations of the opposite sign.
    t.SetGeoTransMethod(GEOTRANS_COORDINATE_FRAME);
    QlGeoTransParams p;
    p.TranslateX = 598.1;
    p.TranslateY = 73.7;
    p.TranslateZ = 418.2;
    // The rotations are arc seconds turned into radians: 0.202 / 3600 degrees is about 9.79e-7.
    // PROJ takes the seconds directly.
    p.RotateX = 0.202 * kDeg / 3600;
    p.RotateY = 0.045 * kDeg / 3600;
    p.RotateZ = -2.455 * kDeg / 3600;
    // This is a plain ratio, where PROJ's +s is in parts per million, so 6.7e-6 here equals +s=6.7
    // there.
    p.ScaleDifference = 6.7e-6;
    t.SetGeoTransParams(p);
    const std::vector<QlPoint2D>& in = ChainInput();
    std::vector<QlPoint2D> points(in.size());
    for (auto _ : state) {
        state.PauseTiming();
        // Translate works in place, so each pass starts from a copy of the input made outside the
        // measured time.
        points = in;
        state.ResumeTiming();
        if (!t.Translate(points.data(), static_cast<long long>(points.size()), true))
            state.SkipWithError("a point failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// approx is either empty or " +approx" with its leading space, since it is pasted straight behind
// the zone number.
void ProjChain(benchmark::State& state, const char* approx)
{
    const std::string bessel = " +a=6377397.155 +f=0.0033427731821747991";
    const std::string utm = std::string(" +proj=utm +zone=32") + approx;
    // The steps undo the projection to longitude and latitude, go to geocentric coordinates, apply
    // the seven parameters there, come back on the second spheroid and project again. Approx
    // enters both UTM steps, so the choice of series affects the way in and the way out.
    const std::string pipeline = "+proj=pipeline +step +inv" + utm + bessel + " +step +proj=cart" + bessel +
                                 " +step +proj=helmert +x=598.1 +y=73.7 +z=418.2 +rx=0.202 +ry=0.045 +rz=-2.455"
                                 " +s=6.7 +convention=coordinate_frame +step +inv +proj=cart" +
                                 kSpheroid + " +step" + utm + kSpheroid;
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, pipeline.c_str());
    const std::vector<QlPoint2D>& in = ChainInput();
    std::vector<double> x(in.size()), y(in.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < in.size(); ++i) {
            // The values are copied without a factor because the pipeline starts from eastings and
            // northings in metres, not from angles.
            x[i] = in[i].x;
            y[i] = in[i].y;
        }
        state.ResumeTiming();
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double), y.size(),
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    proj_destroy(pj);
    proj_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// ---- World projections on the sphere ---------------------------------------------

const size_t kWorldPoints = 1000000;
const double kRq = 6371007.18082008;  // series authalic radius of the spheroid

// Random longitudes and latitudes in degrees over a box.
LonLat Box(uint64_t seed, double west, double east, double south, double north)
{
    // The table starts empty because the constructor would otherwise fill it with points of zone
    // 31; the points of the box are then appended.
    LonLat p(0);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> x(west, east), y(south, north);
    for (size_t i = 0; i < kWorldPoints; ++i) {
        p.lon.push_back(x(random));
        p.lat.push_back(y(random));
    }
    return p;
}

// The whole world, or the part of it about the azimuthal centre.
const LonLat& WorldPoints(bool azimuthal)
{
    // The box stops short of the poles and of 180 degrees. It still crosses the seam of a map
    // centred on 10: longitude -175 lies at -185 from the centre and has to wrap to 175.
    static const LonLat world = Box(43, -179.9, 179.9, -85, 85);
    // The point opposite (10, 52) is (-170, -52), where the azimuthal projections are singular.
    // This box keeps well away from it.
    static const LonLat near = Box(44, -100, 120, -30, 85);
    return azimuthal ? near : world;
}

// Both central values are set for every projection type, though the Robinson definition given to
// PROJ has only the meridian.
QlPrjCoordSys World(tagPJObjectType type)
{
    const QlGeoCoordSys geo(QlHorizonDatum(QlSpheroid(6378137, 0.0033528107, "spheroid"), "datum"),
                            QlPrimeMeridian(0.0, "Greenwich"), 1001745329, "geographic");
    QlPrjParams params;
    params.CentralMeridian = 10;
    params.CentralParallel = 52;
    return QlPrjCoordSys(geo, QlProjection(type), params);
}

void OursWorld(benchmark::State& state, tagPJObjectType type, bool azimuthal, bool inverse)
{
    const LonLat& in = WorldPoints(azimuthal);
    QlPrjCoordSys system = World(type);
    std::vector<QlPoint2D> start(in.lon.size());
    for (size_t i = 0; i < start.size(); ++i)
        start[i] = QlPoint2D(in.lon[i], in.lat[i]);
    // For the inverse, the points are first projected outside the timed loop, so that Inverse
    // receives coordinates that belong to the projection. Each side starts from its own forward
    // result.
    if (inverse && !system.Forward(start.data(), static_cast<int>(start.size())))
        state.SkipWithError("a point failed");
    std::vector<QlPoint2D> points(start.size());
    for (auto _ : state) {
        state.PauseTiming();
        points = start;
        state.ResumeTiming();
        const int n = static_cast<int>(points.size());
        if (!(inverse ? system.Inverse(points.data(), n) : system.Forward(points.data(), n)))
            state.SkipWithError("a point failed");
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}

void ProjWorld(benchmark::State& state, const char* definition, bool azimuthal, bool inverse)
{
    const LonLat& in = WorldPoints(azimuthal);
    const size_t n = in.lon.size();
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, definition);
    std::vector<double> sx(n), sy(n), x(n), y(n);
    for (size_t i = 0; i < n; ++i) {
        sx[i] = in.lon[i] * kDeg;
        sy[i] = in.lat[i] * kDeg;
    }
    // The saved input becomes projected coordinates before the loop copies it, which gives PJ_INV
    // valid metres to work on.
    if (inverse)
        proj_trans_generic(pj, PJ_FWD, sx.data(), sizeof(double), n, sy.data(), sizeof(double), n, nullptr, 0, 0,
                           nullptr, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        x = sx;
        y = sy;
        state.ResumeTiming();
        proj_trans_generic(pj, inverse ? PJ_INV : PJ_FWD, x.data(), sizeof(double), n, y.data(), sizeof(double), n,
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    proj_destroy(pj);
    proj_context_destroy(ctx);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The radius is written with six decimals, which is exact to about a micrometre. The strings live
// at namespace scope because the registrations below use their c_str() pointers when the
// benchmarks run.
const std::string kLaea = "+proj=laea +lat_0=52 +lon_0=10 +R=" + std::to_string(kRq);
const std::string kAeqd = "+proj=aeqd +lat_0=52 +lon_0=10 +R=" + std::to_string(kRq);

}  // namespace

// The last two arguments choose the azimuthal box and the inverse direction. Robinson in PROJ uses
// the spheroid's semi-major axis as its radius, whereas the azimuthal projections use kRq.
BENCHMARK_CAPTURE(OursWorld, robin, PRJ_ROBINSON, false, false)
    ->Name("Robinson_1e6/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjWorld, robin, "+proj=robin +lon_0=10 +R=6378137", false, false)
    ->Name("Robinson_1e6/Proj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWorld, robinInverse, PRJ_ROBINSON, false, true)
    ->Name("RobinsonInverse_1e6/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjWorld, robinInverse, "+proj=robin +lon_0=10 +R=6378137", false, true)
    ->Name("RobinsonInverse_1e6/Proj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWorld, laea, PRJ_LAMBERT_AZIMUTHAL_EQUAL_AREA, true, false)
    ->Name("LambertAzimuthal_1e6/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjWorld, laea, kLaea.c_str(), true, false)
    ->Name("LambertAzimuthal_1e6/Proj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWorld, aeqd, PRJ_AZIMUTHAL_EQUIDISTANT, true, false)
    ->Name("AzimuthalEquidistant_1e6/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjWorld, aeqd, kAeqd.c_str(), true, false)
    ->Name("AzimuthalEquidistant_1e6/Proj")->Unit(benchmark::kMillisecond);

// The runs on 10^7 points are fixed at three iterations; the smaller ones leave the count to the
// library.
BENCHMARK(OursUtm)->Name("Utm31N_1e7/Ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ProjUtm, exact, "+proj=utm +zone=31")
    ->Name("Utm31N_1e7/ProjExact")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(ProjUtm, approx, "+proj=utm +zone=31 +approx")
    ->Name("Utm31N_1e7/ProjApprox")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OursArrays)->Name("Arrays1e4x5/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ProjArrays)->Name("Arrays1e4x5/Proj")->Unit(benchmark::kMillisecond);
BENCHMARK(OursChain)->Name("DatumChain_1e6/Ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjChain, exact, "")->Name("DatumChain_1e6/ProjExact")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjChain, approx, " +approx")->Name("DatumChain_1e6/ProjApprox")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
