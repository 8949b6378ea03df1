// TopoBuildNetwork of the sides of a 300 x 300 street lattice (180600 lines,
// 90601 nodes), read from a dataset of the provider and written into a new
// network dataset of the same provider and a point dataset for its nodes:
//  Network<Provider>/Ours   TopoBuildNetwork
//  Network<Provider>/Geos   GEOS finding the same nodes and degrees: the
//                           lines read from the same recordset, GEOSNode of
//                           them, then the ends of the noded pieces grouped
//                           through a GEOSSTRtree
//  Network<Provider>/Floor  the same number of point and line records
//                           written through AddNew and Update alone, the
//                           provider's floor for the writes (its ratio is
//                           the share of the time the writes take)
// Provider is Wdb (the temporary workspace) or Kdb (the file database).
// Node counts are compared; a difference fails the row.
#include <geos_c.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchRatio.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "GeosContext.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "Topology/QlTopoBuild.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

// Loads the same lattice into a line dataset of each provider, then times building a network from
// it, the GEOS counterpart, plain record writes and the writing of error codes. The provider
// number, 0 or 1, selects both the data source and the entry in lines. Shared() creates the source
// on first use, and its name counter gives every iteration new output datasets. Each row checks
// its result against the constants here. Register puts the rows in place during static
// initialisation, before the main function runs them.
const int kSide = 300;
// Each of the kSide + 1 rows has kSide horizontal sides and each column as many vertical ones. A
// lattice of side 2 has 2 * 2 * 3 = 12 lines and 3 * 3 = 9 nodes.
const int kLines = 2 * kSide * (kSide + 1);
const int kNodes = (kSide + 1) * (kSide + 1);

// Returns null when the dataset cannot be created, which callers test. A dataset that comes back
// closed is opened here.
QlDatasetVector* NetworkBenchNew(QlDataSource& ds, const std::string& name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name.c_str();
    info.m_nType = type;
    QlDatasetVector* dataset = ds.CreateDatasetVector(info);
    if (dataset && !dataset->IsOpen())
        dataset->Open();
    return dataset;
}

struct NetworkBenchSource {
    QlWdbDataSource wdb;
    QlKdbPlusDataSource kdb;
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // string literal.
    char folder[40] = "/dev/shm/toponetbenchXXXXXX";
    bool made = false;
    QlDatasetVector* lines[2] = {};
    int serial = 0;

    NetworkBenchSource()
    {
        wdb.Create();
        made = ::mkdtemp(folder) != nullptr;
        if (made) {
            kdb.GetConnectionInfo().m_strServer = (std::string(folder) + "/net.kdb").c_str();
            kdb.Create();
        }
        for (int p = 0; p < 2; ++p) {
            lines[p] = NetworkBenchNew(Source(p), "Streets", QlDataset::Line);
            // A provider without a dataset keeps a null entry, and its rows report an error from
            // it.
            if (!lines[p])
                continue;
            QlRecordset* rs = lines[p]->Query(QlQueryDef());
            QlGeoLine line;
            // One line object is refilled for every record. All coordinates are whole multiples of
            // 10, so ends that meet are exactly equal and need no tolerance.
            auto add = [&](double x0, double y0, double x1, double y1) {
                const QlPoint2D points[2] = {{x0, y0}, {x1, y1}};
                line.Make(points, 2);
                rs->AddNew(&line, 0);
                rs->Update();
            };
            for (int r = 0; r <= kSide; ++r)
                for (int c = 0; c < kSide; ++c)
                    add(c * 10.0, r * 10.0, (c + 1) * 10.0, r * 10.0);
            for (int c = 0; c <= kSide; ++c)
                for (int r = 0; r < kSide; ++r)
                    add(c * 10.0, r * 10.0, c * 10.0, (r + 1) * 10.0);
            lines[p]->ReleaseRecordset(rs);
        }
    }
    // The data sources are left to the end of the process; the folder goes.
    ~NetworkBenchSource()
    {
        if (made) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    // The cast gives both branches the common base type, without which the conditional would not
    // compile.
    QlDataSource& Source(int provider) { return provider == 0 ? static_cast<QlDataSource&>(wdb) : kdb; }
    // The counter is shared by all rows and stems, so names never repeat: the first iteration may
    // use Net0 and Nodes1, the next Net2 and Nodes3.
    std::string Name(const char* stem) { return stem + std::to_string(serial++); }
};

NetworkBenchSource& Shared()
{
    static NetworkBenchSource* source = new NetworkBenchSource;  // lives to the end
    return *source;
}

void BM_Ours(benchmark::State& state, int provider)
{
    NetworkBenchSource& s = Shared();
    long long nodes = 0, edges = 0;
    // Once false, ok stays false, so later iterations skip the build and the row fails even if
    // only one iteration went wrong.
    bool ok = s.lines[provider] != nullptr;
    for (auto _ : state) {
        // Creating the output datasets is kept out of the time, here and in the floor.
        state.PauseTiming();
        QlDatasetVector* network = NetworkBenchNew(s.Source(provider), s.Name("Net"), QlDataset::Network);
        QlDatasetVector* points = NetworkBenchNew(s.Source(provider), s.Name("Nodes"), QlDataset::Point);
        state.ResumeTiming();
        QlTopoBuild build(s.lines[provider]);
        // The short-circuit keeps null datasets away from TopoBuildNetwork.
        ok = ok && network && points && build.TopoBuildNetwork(s.lines[provider], points, network);
        if (ok) {
            nodes = points->GetObjectCount();
            edges = network->GetObjectCount();
        }
    }
    // Lines of the lattice meet only at their ends, so none is split and there are as many edges
    // as input lines.
    if (!ok || nodes != kNodes || edges != kLines)
        state.SkipWithError("the network differs");
    state.counters["nodes"] = double(nodes);
}

void BM_Floor(benchmark::State& state, int provider)
{
    NetworkBenchSource& s = Shared();
    long long points = 0, lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QlDatasetVector* network = NetworkBenchNew(s.Source(provider), s.Name("FloorNet"), QlDataset::Network);
        QlDatasetVector* nodes = NetworkBenchNew(s.Source(provider), s.Name("FloorNodes"), QlDataset::Point);
        state.ResumeTiming();
        if (!network || !nodes)
            break;
        QlRecordset* rs = nodes->Query(QlQueryDef());
        QlGeoPoint point;
        for (int r = 0; r <= kSide; ++r)
            for (int c = 0; c <= kSide; ++c) {
                point.Make(c * 10.0, r * 10.0);
                rs->AddNew(&point, 0);
                rs->Update();
            }
        nodes->ReleaseRecordset(rs);
        rs = network->Query(QlQueryDef());
        QlGeoLine line;
        for (int k = 0; k < kLines; ++k) {
            // Only the number of records matters here, not the lattice itself. k runs down one
            // column of 301 lines after another, giving 600 columns: k = 302 is row 1 of column 1,
            // from (10, 10) to (10, 20).
            const int r = k % (kSide + 1), c = k / (kSide + 1);
            const QlPoint2D ends[2] = {{c * 10.0, r * 10.0}, {c * 10.0, r * 10.0 + 10}};
            line.Make(ends, 2);
            rs->AddNew(&line, 0);
            rs->Update();
        }
        // Both recordsets are released before the objects are counted.
        network->ReleaseRecordset(rs);
        points = nodes->GetObjectCount();
        lines = network->GetObjectCount();
    }
    if (points != kNodes || lines != kLines)
        state.SkipWithError("the floor wrote other counts");
}

// The item is an index stored in the pointer, never an address, so index 0 arriving as a null
// pointer is still a valid item.
void CollectItem(void* item, void* found) { static_cast<std::vector<int>*>(found)->push_back(int(intptr_t(item))); }

// The nodes GEOS finds: the degree sum goes to degrees.
long long GeosNodes(const GeosContext& g, QlDatasetVector* dataset, long long& degrees)
{
    std::vector<GEOSGeometry*> lines;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(geometry))
            continue;
        const auto* line = static_cast<const QlGeoLine*>(geometry);
        // Copies the points of the first part, so the GEOS line does not depend on the geometry
        // that the next record reuses.
        const QlPoint2D* p = line->GetPoints(0);
        lines.push_back(g.Line(std::vector<QlPoint2D>(p, p + line->GetPointCount())));
    }
    delete geometry;
    dataset->ReleaseRecordset(rs);
    // The collection takes ownership of the lines, so destroying it frees them and they must not
    // be destroyed one by one.
    GEOSGeometry* all = GEOSGeom_createCollection_r(g.h(), GEOS_MULTILINESTRING, lines.data(), unsigned(lines.size()));
    GEOSGeometry* noded = GEOSNode_r(g.h(), all);
    GEOSGeom_destroy_r(g.h(), all);
    // A failed noding gives -1, which cannot equal the expected count.
    if (!noded)
        return -1;
    std::vector<QlPoint2D> ends;
    const int pieces = GEOSGetNumGeometries_r(g.h(), noded);
    for (int i = 0; i < pieces; ++i) {
        // The piece and its coordinates are borrowed from noded. The ends are copied out as values
        // before noded is destroyed.
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h(), GEOSGetGeometryN_r(g.h(), noded, i));
        unsigned size = 0;
        GEOSCoordSeq_getSize_r(g.h(), seq, &size);
        double x, y;
        GEOSCoordSeq_getXY_r(g.h(), seq, 0, &x, &y);
        // Each piece adds its first and last point, so ends holds two entries per piece.
        ends.emplace_back(x, y);
        GEOSCoordSeq_getXY_r(g.h(), seq, size - 1, &x, &y);
        ends.emplace_back(x, y);
    }
    GEOSGeom_destroy_r(g.h(), noded);
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    std::vector<GEOSGeometry*> points;
    for (size_t i = 0; i < ends.size(); ++i) {
        points.push_back(GEOSGeom_createPointFromXY_r(g.h(), ends[i].x, ends[i].y));
        GEOSSTRtree_insert_r(g.h(), tree, points.back(), reinterpret_cast<void*>(intptr_t(i)));
    }
    std::vector<unsigned char> taken(ends.size());
    std::vector<int> found;
    long long nodes = 0;
    // Reset on every call, since the caller passes the same variable in each iteration.
    degrees = 0;
    // The first end not yet taken opens a node and takes every other end at the same place. An
    // inner crossing, where four pieces meet, gives one node and adds 4 to the degrees; a corner
    // adds 2.
    for (size_t i = 0; i < ends.size(); ++i) {
        if (taken[i])
            continue;
        const QlPoint2D& p = ends[i];
        GEOSGeometry* box = GEOSGeom_createRectangle_r(g.h(), p.x - 1e-10, p.y - 1e-10, p.x + 1e-10, p.y + 1e-10);
        found.clear();
        GEOSSTRtree_query_r(g.h(), tree, box, CollectItem, &found);
        GEOSGeom_destroy_r(g.h(), box);
        ++nodes;
        taken[i] = 1;
        ++degrees;
        // The query also returns the end that opened the node, which is already marked and so not
        // counted twice. The box only gathers candidates, and exact equality decides.
        for (int f : found)
            if (!taken[size_t(f)] && ends[size_t(f)] == p) {
                taken[size_t(f)] = 1;
                ++degrees;
            }
    }
    // The tree refers to the points, so it goes first.
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (GEOSGeometry* point : points)
        GEOSGeom_destroy_r(g.h(), point);
    return nodes;
}

void BM_Geos(benchmark::State& state, int provider)
{
    NetworkBenchSource& s = Shared();
    GeosContext g;
    long long nodes = 0, degrees = 0;
    for (auto _ : state)
        nodes = s.lines[provider] ? GeosNodes(g, s.lines[provider], degrees) : -1;
    // Every line has two ends, so the degrees must add up to 2 * 180600 = 361200. This catches
    // ends lost or counted twice even when the node count is right.
    if (nodes != kNodes || degrees != 2LL * kLines)
        state.SkipWithError("GEOS found other nodes");
    state.counters["nodes"] = double(nodes);
}

// The error codes in place, beside the same codes written through
// Edit/SetFieldValue/Update alone.
void BM_ErrorInfo(benchmark::State& state, int provider)
{
    NetworkBenchSource& s = Shared();
    bool ok = s.lines[provider] != nullptr;
    for (auto _ : state) {
        QlTopoBuild build(s.lines[provider]);
        // Each iteration writes to the same street dataset again, and one failure is remembered to
        // the end.
        ok = ok && build.TopoEditCreateTopoErrorInfo(s.lines[provider]);
    }
    if (!ok)
        state.SkipWithError("the codes were not written");
}

void BM_ErrorFloor(benchmark::State& state, int provider)
{
    NetworkBenchSource& s = Shared();
    int written = 0;
    for (auto _ : state) {
        // Cleared in each iteration, so the check below sees the records of the last pass alone.
        written = 0;
        QlQueryDef attributes;
        attributes.m_nOptions = QlQueryDef::Attribute;
        QlRecordset* rs = s.lines[provider] ? s.lines[provider]->Query(attributes) : nullptr;
        if (!rs)
            break;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
            written += rs->Edit() && rs->SetFieldValue("VnTopoError", QlVariant(0)) && rs->Update() > 0;
        s.lines[provider]->ReleaseRecordset(rs);
    }
    if (written != kLines)
        state.SkipWithError("the floor wrote other counts");
}

void Register()
{
    // Builds names such as NetworkWdb/Ours/300x300, with the size taken from kSide. The provider
    // is passed on to the benchmark function as its second argument.
    for (int provider : {0, 1}) {
        const std::string work = provider == 0 ? "NetworkWdb" : "NetworkKdb";
        const std::string args = "/" + std::to_string(kSide) + "x" + std::to_string(kSide);
        // The iteration count is fixed because each pass adds two more datasets to the source and
        // none is removed between passes.
        benchmark::RegisterBenchmark((work + "/Ours" + args).c_str(), BM_Ours, provider)->Iterations(3);
        benchmark::RegisterBenchmark((work + "/Geos" + args).c_str(), BM_Geos, provider)->Iterations(3);
        benchmark::RegisterBenchmark((work + "/Floor" + args).c_str(), BM_Floor, provider)->Iterations(3);
        const std::string codes = provider == 0 ? "ErrorInfoWdb" : "ErrorInfoKdb";
        benchmark::RegisterBenchmark((codes + "/Ours" + args).c_str(), BM_ErrorInfo, provider)->Iterations(2);
        benchmark::RegisterBenchmark((codes + "/Floor" + args).c_str(), BM_ErrorFloor, provider)->Iterations(2);
    }
}

// The comma expression calls Register and yields 0, so initialising this constant registers the
// rows before main starts.
const int registered = (Register(), 0);

}  // namespace

QL_BENCH_RATIO_MAIN();
