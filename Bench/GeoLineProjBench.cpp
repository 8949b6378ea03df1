// A line of 10^4 parts of 5 points (longitude and latitude near 177 degrees
// west) projected to UTM zone 1 north with PJForward, which converts part by
// part through a new translator each, beside PROJ's proj_trans_generic on
// the same points: once over all of them, and once per part. Each round
// starts from the geographic points again.
#include <benchmark/benchmark.h>
#include <proj.h>

#include <random>
#include <vector>

#include "Geometry/QlGeoLine.h"
#include "Project/QlPrjCoordSys.h"

using namespace Qel;

namespace {

const int Parts = 10000;
const int PartSize = 5;

std::vector<QlPoint2D> Geographic()
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> lon(-179.5, -174.5), lat(0, 60);
    std::vector<QlPoint2D> points(static_cast<size_t>(Parts) * PartSize);
    for (QlPoint2D& p : points)
        p = QlPoint2D(lon(rng), lat(rng));
    return points;
}

void Finish(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * Parts * PartSize);
}

void PJForward(benchmark::State& state)
{
    const std::vector<QlPoint2D> points = Geographic();
    const std::vector<int> sizes(Parts, PartSize);
    QlGeoLine source;
    source.Make(points.data(), sizes.data(), Parts);
    QlPrjCoordSys utm;  // WGS 84, UTM zone 1 north
    QlGeoLine line;
    for (auto _ : state) {
        line = source;
        line.PJForward(&utm);
        benchmark::DoNotOptimize(line.GetPoints(0));
    }
    Finish(state);
}

struct Proj {
    PJ_CONTEXT* context = proj_context_create();
    PJ* utm = proj_create(context,
                          "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad "
                          "+step +proj=utm +zone=1 +ellps=WGS84");
    ~Proj()
    {
        proj_destroy(utm);
        proj_context_destroy(context);
    }
    void Forward(QlPoint2D* points, size_t n) const
    {
        proj_trans_generic(utm, PJ_FWD, &points->x, sizeof(QlPoint2D), n, &points->y, sizeof(QlPoint2D), n,
                           nullptr, 0, 0, nullptr, 0, 0);
    }
};

void ProjTransGeneric(benchmark::State& state)
{
    const std::vector<QlPoint2D> source = Geographic();
    Proj proj;
    if (!proj.utm) {
        state.SkipWithError("PROJ could not build the UTM pipeline");
        return;
    }
    const bool perPart = state.range(0) != 0;
    std::vector<QlPoint2D> points;
    for (auto _ : state) {
        points = source;
        if (perPart) {
            for (size_t first = 0; first < points.size(); first += PartSize)
                proj.Forward(points.data() + first, PartSize);
        } else {
            proj.Forward(points.data(), points.size());
        }
        benchmark::DoNotOptimize(points.data());
    }
    Finish(state);
}

}  // namespace

BENCHMARK(PJForward)->Unit(benchmark::kMillisecond);
BENCHMARK(ProjTransGeneric)->Arg(0)->Arg(1)->ArgName("perPart")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
