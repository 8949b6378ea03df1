// Node identification of a type-30 line dataset beside GEOS on the same
// ends: the lines read from the same recordset walk, each end a point in a
// GEOSSTRtree, each end's 1e-10 box queried and the ends grouped greedily
// in reading order. Both sides count the nodes; a difference fails the row.
//  Lattice<Store>/<n>  the sides of an m x m lattice, one line per side
//  Soup<Store>/<n>     lines between points clustered on an integer grid
// Store is Memory (the scratch stores in memory, the disk threshold raised
// past the line count) or Disk (temporary files, the threshold lowered to 0). The GEOS row of a work is the same for
// both stores and runs beside each.
#include <geos_c.h>

#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "GeosContext.h"
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoFile.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

class NodeBenchBuild : public QlTopoBuild {
public:
    int Nodes(QlDatasetVector* dataset, bool disk)
    {
        const int saved = s_diskThreshold;
        s_diskThreshold = disk ? 0 : INT_MAX;
        QlTopoFile *nodes = nullptr, *refs = nullptr;
        int count = -1;
        const bool ok = TopoEditNodesIdentify(dataset, &nodes, &refs, count, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, 0);
        s_diskThreshold = saved;
        ReleaseTopoFile(&nodes);
        ReleaseTopoFile(&refs);
        return ok ? count : -1;
    }
};

void AddLine(QlRecordset* rs, QlGeoLine& line, const QlPoint2D& a, const QlPoint2D& b)
{
    const QlPoint2D points[2] = {a, b};
    line.Make(points, 2);
    rs->AddNew(&line, 0);
    rs->Update();
}

struct NodeBenchData {
    QlWdbDataSource ds;
    std::map<std::pair<int, int>, QlDatasetVector*> datasets;  // (kind, n)

    NodeBenchData() { ds.Create(); }

    // kind 0: lattice pieces, 1: clustered soup; about n lines.
    QlDatasetVector* Get(int kind, int n)
    {
        QlDatasetVector*& dataset = datasets[{kind, n}];
        if (dataset)
            return dataset;
        QlDatasetVectorInfo info;
        info.m_strName.Format("%s%d", kind == 0 ? "Lattice" : "Soup", n);
        info.m_nType = QlDataset::Line;
        dataset = ds.CreateDatasetVector(info);
        QlQueryDef none;
        none.m_strFilter = "1<0";
        QlRecordset* rs = dataset->Query(none);
        QlGeoLine line;
        if (kind == 0) {
            const int m = int(std::sqrt(n / 2.0));
            for (int r = 0; r <= m; ++r)
                for (int c = 0; c < m; ++c)
                    AddLine(rs, line, QlPoint2D(c, r), QlPoint2D(c + 1, r));
            for (int c = 0; c <= m; ++c)
                for (int r = 0; r < m; ++r)
                    AddLine(rs, line, QlPoint2D(c, r), QlPoint2D(c, r + 1));
        } else {
            // n / 50 cluster centres; ends on the integer grid within 30 of a
            // centre, so that ends coincide often.
            std::mt19937 random(7);
            const int clusters = std::max(1, n / 50);
            std::uniform_int_distribution<int> centre(0, 100000), offset(0, 30), pick(0, clusters - 1);
            std::vector<QlPoint2D> centres;
            for (int i = 0; i < clusters; ++i)
                centres.emplace_back(centre(random), centre(random));
            for (int i = 0; i < n;) {
                const QlPoint2D& c = centres[size_t(pick(random))];
                const QlPoint2D a(c.x + offset(random), c.y + offset(random));
                const QlPoint2D b(c.x + offset(random), c.y + offset(random));
                if (a == b)
                    continue;
                AddLine(rs, line, a, b);
                ++i;
            }
        }
        dataset->ReleaseRecordset(rs);
        NodeBenchBuild().Nodes(dataset, false);  // sets the tolerances once
        return dataset;
    }
};

NodeBenchData& Shared()
{
    static NodeBenchData data;
    return data;
}

void CountItem(void* item, void* found) { static_cast<std::vector<int>*>(found)->push_back(int(intptr_t(item))); }

int GeosNodes(const GeosContext& g, QlDatasetVector* dataset)
{
    std::vector<QlPoint2D> ends;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(geometry))
            continue;
        const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
        const int m = line->GetPointCount();
        ends.push_back(line->GetPoints(0)[0]);
        ends.push_back(line->GetPoints(0)[m - 1]);
    }
    delete geometry;
    dataset->ReleaseRecordset(rs);

    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    std::vector<GEOSGeometry*> points;
    points.reserve(ends.size());
    for (size_t i = 0; i < ends.size(); ++i) {
        points.push_back(GEOSGeom_createPointFromXY_r(g.h(), ends[i].x, ends[i].y));
        GEOSSTRtree_insert_r(g.h(), tree, points.back(), reinterpret_cast<void*>(intptr_t(i)));
    }
    std::vector<unsigned char> taken(ends.size());
    std::vector<int> found;
    int nodes = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        if (taken[i])
            continue;
        ++nodes;
        taken[i] = 1;
        const QlPoint2D& p = ends[i];
        GEOSGeometry* box = GEOSGeom_createRectangle_r(g.h(), p.x - 1e-10, p.y - 1e-10, p.x + 1e-10, p.y + 1e-10);
        found.clear();
        GEOSSTRtree_query_r(g.h(), tree, box, CountItem, &found);
        GEOSGeom_destroy_r(g.h(), box);
        for (int f : found)
            if (!taken[size_t(f)] && ends[size_t(f)] == p)
                taken[size_t(f)] = 1;
    }
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (GEOSGeometry* point : points)
        GEOSGeom_destroy_r(g.h(), point);
    return nodes;
}

void BM_Ours(benchmark::State& state, int kind, int n, bool disk)
{
    QlDatasetVector* dataset = Shared().Get(kind, n);
    int nodes = 0;
    for (auto _ : state)
        nodes = NodeBenchBuild().Nodes(dataset, disk);
    GeosContext g;
    if (nodes <= 0 || nodes != GeosNodes(g, dataset))
        state.SkipWithError("node counts differ");
    state.counters["nodes"] = nodes;
}

void BM_Geos(benchmark::State& state, int kind, int n)
{
    QlDatasetVector* dataset = Shared().Get(kind, n);
    GeosContext g;
    int nodes = 0;
    for (auto _ : state)
        nodes = GeosNodes(g, dataset);
    state.counters["nodes"] = nodes;
}

void Register()
{
    for (int kind : {0, 1})
        for (int n : {100000, 1000000})
            for (int disk : {0, 1}) {
                const std::string work = std::string(kind == 0 ? "Lattice" : "Soup") + (disk ? "Disk" : "Memory");
                const std::string args = "/" + std::to_string(n);
                auto* ours = benchmark::RegisterBenchmark((work + "/Ours" + args).c_str(), BM_Ours, kind, n, disk != 0);
                auto* geos = benchmark::RegisterBenchmark((work + "/Geos" + args).c_str(), BM_Geos, kind, n);
                for (auto* b : {ours, geos}) {
                    b->Unit(benchmark::kMillisecond);
                    if (n >= 1000000)
                        b->Iterations(3);
                    else
                        b->MinTime(0.5);
                }
            }
}

const int registered = (Register(), 0);

}  // namespace

QL_BENCH_RATIO_MAIN();
