// The spatial query's point and line-grid workers beside GEOS on the same
// walks of temporary-workspace recordsets. Each row builds the query side
// and walks the searched records once:
//  LinePoints    10^5 points (a fifth on the line's vertices) against a
//                random-walk line of 4000 vertices over 1000 x 1000
//                (BuildTopoGrid of segments, GetPointIDs intersect; GEOS:
//                the line's segments in an STR tree, each point's
//                candidates tested with GEOSIntersects; GEOS's prepared
//                line tests a point against every segment, 25 times slower);
//  LineLines     10^5 short segments against the same line (GetLLineIDs
//                intersect; GEOS: the line prepared, GEOSPreparedIntersects
//                per segment);
//  LineRegions   2 x 10^4 small squares against the line (GetLRegionIDs
//                intersect; GEOS likewise);
//  PointsLines   10^5 short segments (a tenth starting at a query point)
//                against 10^4 points (BuildTopoGrid of
//                points, GetPLineIDs intersect; GEOS: the points in an STR
//                tree, each segment's candidates tested with GEOSIntersects);
//  PointsRegions 2 x 10^4 small squares against the same points
//                (GetPRegionIDs; GEOS: each square prepared, its STR tree
//                candidates tested with GEOSPreparedIntersects);
//  RegionLines   the 10^5 segments against a star-shaped region of 4000
//                vertices over most of the extent (GetGeoRLineIDs
//                intersect; GEOS: the region prepared,
//                GEOSPreparedIntersects per segment);
//  RegionRegions the 2 x 10^4 squares against the same region
//                (GetRRegionIDs intersect; GEOS likewise);
//  RegionsLines  the 10^5 segments against 2000 squares of side 5 to 20,
//                loaded as a recordset grid (BuildTopoGrid of the
//                recordset, GetRSRLineIDs intersect; GEOS: the squares
//                prepared in an STR tree, each record's candidates tested
//                with GEOSPreparedIntersects until one holds);
//  RegionsRegions the 2 x 10^4 squares against the same 2000 squares
//                (GetRSRRegionIDs intersect; GEOS likewise).
// Both sides count the records found; a difference fails the row.
#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Base/QlAutoPtr.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoSpatialQuery.h"
#include "WdbEngine/QlWdbDataSource.h"

using namespace Qel;

namespace {

const int kLineVertices = 4000;
const int kPoints = 100000;
const int kSegments = 100000;
const int kSquares = 20000;
const int kQueryPoints = 10000;
const int kRegionVertices = 4000;
const int kGridSquares = 2000;

QlDatasetVector* NewDataset(QlWdbDataSource& ds, const char* name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = type;
    return ds.CreateDatasetVector(info);
}

void Fill(QlDatasetVector* dv, const std::vector<std::unique_ptr<QlGeometry>>& shapes)
{
    QlQueryDef none;
    none.m_strFilter = "1<0";
    QlRecordset* rs = dv->Query(none);
    for (const auto& shape : shapes) {
        rs->AddNew(shape.get(), 0);
        rs->Update();
    }
    dv->ReleaseRecordset(rs);
}

struct Data {
    QlWdbDataSource ds;
    std::vector<QlPoint2D> lineVertices, queryPoints;
    QlGeoLine line;
    QlGeoMultiPoint points;
    QlDatasetVector* pointSet = nullptr;
    QlDatasetVector* segmentSet = nullptr;
    QlDatasetVector* squareSet = nullptr;
    std::vector<QlPoint2D> regionRing;
    QlGeoRegion region;
    QlDatasetVector* gridSquareSet = nullptr;

    Data()
    {
        ds.Create();
        std::mt19937 random(11);
        std::uniform_real_distribution<double> at(0, 1000), step(-25, 25), unit(0, 1), shortSide(0.2, 3);
        QlPoint2D p(500, 500);
        for (int i = 0; i < kLineVertices; ++i) {
            lineVertices.push_back(p);
            // Turned back at the border, never running along it.
            const double dx = step(random), dy = step(random);
            p.x += p.x + dx < 0 || p.x + dx > 1000 ? -dx : dx;
            p.y += p.y + dy < 0 || p.y + dy > 1000 ? -dy : dy;
        }
        line.Make(lineVertices.data(), int(lineVertices.size()));
        for (int i = 0; i < kQueryPoints; ++i)
            queryPoints.emplace_back(at(random), at(random));
        points.Make(queryPoints.data(), int(queryPoints.size()));

        std::vector<std::unique_ptr<QlGeometry>> shapes;
        for (int i = 0; i < kPoints; ++i) {
            auto point = std::make_unique<QlGeoPoint>();
            if (i % 5 == 0)
                point->Make(lineVertices[size_t(i / 5) % lineVertices.size()]);
            else
                point->Make(at(random), at(random));
            shapes.push_back(std::move(point));
        }
        pointSet = NewDataset(ds, "Points", QlDataset::Point);
        Fill(pointSet, shapes);
        shapes.clear();
        for (int i = 0; i < kSegments; ++i) {
            // A tenth start at a query point.
            const QlPoint2D a =
                i % 10 == 0 ? queryPoints[size_t(i / 10) % queryPoints.size()] : QlPoint2D(at(random), at(random));
            const double angle = 2 * M_PI * unit(random), length = 4 * shortSide(random);
            auto segment = std::make_unique<QlGeoLine>();
            segment->Make(a, QlPoint2D(a.x + length * std::cos(angle), a.y + length * std::sin(angle)));
            shapes.push_back(std::move(segment));
        }
        segmentSet = NewDataset(ds, "Segments", QlDataset::Line);
        Fill(segmentSet, shapes);
        shapes.clear();
        for (int i = 0; i < kSquares; ++i) {
            const double x = at(random), y = at(random), side = 2 * shortSide(random);
            auto square = std::make_unique<QlGeoRegion>();
            square->Make(QlRect2D(x, y + side, x + side, y), 1);
            shapes.push_back(std::move(square));
        }
        squareSet = NewDataset(ds, "Squares", QlDataset::Region);
        Fill(squareSet, shapes);
        shapes.clear();
        // A star around the middle: radii from 150 to 480.
        std::uniform_real_distribution<double> radius(150, 480);
        for (int i = 0; i < kRegionVertices; ++i) {
            const double angle = 2 * M_PI * i / kRegionVertices, r = radius(random);
            regionRing.emplace_back(500 + r * std::cos(angle), 500 + r * std::sin(angle));
        }
        regionRing.push_back(regionRing.front());
        const int ringCount = int(regionRing.size());
        region.Make(regionRing.data(), &ringCount, 1);
        std::uniform_real_distribution<double> gridSide(5, 20);
        for (int i = 0; i < kGridSquares; ++i) {
            const double x = at(random), y = at(random), side = gridSide(random);
            auto square = std::make_unique<QlGeoRegion>();
            square->Make(QlRect2D(x, y + side, x + side, y), 1);
            shapes.push_back(std::move(square));
        }
        gridSquareSet = NewDataset(ds, "GridSquares", QlDataset::Region);
        Fill(gridSquareSet, shapes);
    }
};

Data& Shared()
{
    static Data data;
    return data;
}

// ---- Our side: one grid over the query geometry, one worker walk. ----------------

using Worker = unsigned char (QlTopoSpatialQuery::*)(TopoGridEnv&, QlRecordset*, QlArray<int>&,
                                                     QlTopoOperators::QlTopoType);

long long Ours(QlGeometry* query, QlTopoOperators::QlTopoGridType type, QlDatasetVector* searched, Worker worker)
{
    QlTopoSpatialQuery spatial;
    TopoGridEnv env;
    if (!spatial.BuildTopoGrid(query, env, type))
        return -1;
    QlRecordset* rs = searched->Query(QlQueryDef());
    QlArray<int> ids;
    (spatial.*worker)(env, rs, ids, QlTopoOperators::TopoIntersect);
    searched->ReleaseRecordset(rs);
    return ids.GetSize();
}

// A recordset grid over the grid squares, sqrt(n) cells along a side for n
// points, then one worker walk.
long long OursOfRecords(QlDatasetVector* grid, QlDatasetVector* searched, Worker worker)
{
    QlTopoSpatialQuery spatial;
    TopoGridEnv env;
    QlRecordset* gridRs = grid->Query(QlQueryDef());
    const bool built =
        spatial.BuildTopoGrid(gridRs, std::sqrt(5.0 * gridRs->GetRecordCount()), env, QlTopoOperators::GridSegments);
    grid->ReleaseRecordset(gridRs);
    if (!built)
        return -1;
    QlRecordset* rs = searched->Query(QlQueryDef());
    QlArray<int> ids;
    (spatial.*worker)(env, rs, ids, QlTopoOperators::TopoIntersect);
    searched->ReleaseRecordset(rs);
    return ids.GetSize();
}

// ---- GEOS: the same walk, each record made a GEOS geometry. -----------------------

GEOSGeometry* GeosOf(const GeosContext& g, const QlGeometry& shape)
{
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!shape.GetSpatialData(points, counts, parts, 0) || parts < 1)
        return nullptr;
    const std::vector<QlPoint2D> first(points.GetData(), points.GetData() + counts[0]);
    switch (shape.GetType()) {
        case QlGeometry::GeoPoint:
            return GEOSGeom_createPointFromXY_r(g.h(), first[0].x, first[0].y);
        case QlGeometry::GeoLine:
            return g.Line(first);
        case QlGeometry::GeoRegion:
            return g.Polygon(first);
        default:
            return nullptr;
    }
}

// The searched records that the prepared query geometry intersects.
long long GeosPrepared(const GeosContext& g, GEOSGeometry* query, QlDatasetVector* searched)
{
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(g.h(), query);
    QlRecordset* rs = searched->Query(QlQueryDef());
    QlGeometry* shape = nullptr;
    long long hits = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(shape) || !shape)
            continue;
        GEOSGeometry* other = GeosOf(g, *shape);
        hits += GEOSPreparedIntersects_r(g.h(), prepared, other) == 1;
        GEOSGeom_destroy_r(g.h(), other);
    }
    delete shape;
    searched->ReleaseRecordset(rs);
    GEOSPreparedGeom_destroy_r(g.h(), prepared);
    return hits;
}

struct GeosPoints {
    const GeosContext& g;
    GEOSSTRtree* tree;
    std::vector<GEOSGeometry*> points;
    explicit GeosPoints(const GeosContext& context) : g(context), tree(GEOSSTRtree_create_r(g.h(), 10))
    {
        for (const QlPoint2D& p : Shared().queryPoints) {
            points.push_back(GEOSGeom_createPointFromXY_r(g.h(), p.x, p.y));
            GEOSSTRtree_insert_r(g.h(), tree, points.back(), points.back());
        }
    }
    ~GeosPoints()
    {
        GEOSSTRtree_destroy_r(g.h(), tree);
        for (GEOSGeometry* p : points)
            GEOSGeom_destroy_r(g.h(), p);
    }
};

struct Candidates {
    const GeosContext* g;
    const GEOSGeometry* record;
    const GEOSPreparedGeometry* prepared;
    bool hit;
};

void TestCandidate(void* item, void* data)
{
    Candidates& c = *static_cast<Candidates*>(data);
    if (c.hit)
        return;
    const GEOSGeometry* point = static_cast<const GEOSGeometry*>(item);
    c.hit = c.prepared ? GEOSPreparedIntersects_r(c.g->h(), c.prepared, point) == 1
                       : GEOSIntersects_r(c.g->h(), c.record, point) == 1;
}

// The searched records holding one of the query points, through the STR
// tree of the points; regions are prepared first.
long long GeosTree(const GeosContext& g, QlDatasetVector* searched, bool prepare)
{
    GeosPoints tree(g);
    QlRecordset* rs = searched->Query(QlQueryDef());
    QlGeometry* shape = nullptr;
    long long hits = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(shape) || !shape)
            continue;
        GEOSGeometry* record = GeosOf(g, *shape);
        Candidates c{&g, record, prepare ? GEOSPrepare_r(g.h(), record) : nullptr, false};
        GEOSSTRtree_query_r(g.h(), tree.tree, record, TestCandidate, &c);
        hits += c.hit;
        if (c.prepared)
            GEOSPreparedGeom_destroy_r(g.h(), c.prepared);
        GEOSGeom_destroy_r(g.h(), record);
    }
    delete shape;
    searched->ReleaseRecordset(rs);
    return hits;
}

struct PreparedCandidates {
    const GeosContext* g;
    const GEOSGeometry* record;
    bool hit;
};

void TestPreparedCandidate(void* item, void* data)
{
    PreparedCandidates& c = *static_cast<PreparedCandidates*>(data);
    if (!c.hit)
        c.hit = GEOSPreparedIntersects_r(c.g->h(), static_cast<const GEOSPreparedGeometry*>(item), c.record) == 1;
}

// The searched records meeting one of the grid squares, each square read
// from its dataset as our grid is, prepared and put in an STR tree; the tree
// is built inside the timing as our grid is.
long long GeosSquaresAgainst(const GeosContext& g, QlDatasetVector* searched)
{
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    std::vector<GEOSGeometry*> squares;
    std::vector<const GEOSPreparedGeometry*> prepared;
    QlGeometry* shape = nullptr;
    QlRecordset* gridRs = Shared().gridSquareSet->Query(QlQueryDef());
    for (gridRs->MoveFirst(); !gridRs->IsEOF(); gridRs->MoveNext()) {
        if (!gridRs->GetGeometry(shape) || !shape)
            continue;
        squares.push_back(GeosOf(g, *shape));
        prepared.push_back(GEOSPrepare_r(g.h(), squares.back()));
        GEOSSTRtree_insert_r(g.h(), tree, squares.back(), const_cast<GEOSPreparedGeometry*>(prepared.back()));
    }
    Shared().gridSquareSet->ReleaseRecordset(gridRs);
    QlRecordset* rs = searched->Query(QlQueryDef());
    long long hits = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(shape) || !shape)
            continue;
        GEOSGeometry* record = GeosOf(g, *shape);
        PreparedCandidates c{&g, record, false};
        GEOSSTRtree_query_r(g.h(), tree, record, TestPreparedCandidate, &c);
        hits += c.hit;
        GEOSGeom_destroy_r(g.h(), record);
    }
    delete shape;
    searched->ReleaseRecordset(rs);
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (const GEOSPreparedGeometry* p : prepared)
        GEOSPreparedGeom_destroy_r(g.h(), p);
    for (GEOSGeometry* square : squares)
        GEOSGeom_destroy_r(g.h(), square);
    return hits;
}

long long GeosRegionAgainst(const GeosContext& g, QlDatasetVector* searched)
{
    GEOSGeometry* region = g.Polygon(Shared().regionRing);
    const long long hits = GeosPrepared(g, region, searched);
    GEOSGeom_destroy_r(g.h(), region);
    return hits;
}

// ---- Rows ----------------------------------------------------------------------------

struct Work {
    QlGeometry* (*query)();  // null: the grid squares as a recordset grid
    QlTopoOperators::QlTopoGridType type;
    QlDatasetVector* (*searched)();
    Worker worker;
    long long (*geos)(const GeosContext&);
};

QlGeometry* TheLine()
{
    return &Shared().line;
}
QlGeometry* ThePoints()
{
    return &Shared().points;
}
QlDatasetVector* PointSet()
{
    return Shared().pointSet;
}
QlDatasetVector* SegmentSet()
{
    return Shared().segmentSet;
}
QlDatasetVector* SquareSet()
{
    return Shared().squareSet;
}
QlGeometry* TheRegion()
{
    return &Shared().region;
}

long long GeosLineAgainst(const GeosContext& g, QlDatasetVector* searched)
{
    GEOSGeometry* line = g.Line(Shared().lineVertices);
    const long long hits = GeosPrepared(g, line, searched);
    GEOSGeom_destroy_r(g.h(), line);
    return hits;
}

// Points against the line's segments in an STR tree: GEOS's prepared line
// tests a point against every segment.
long long GeosSegmentsAgainstPoints(const GeosContext& g)
{
    const std::vector<QlPoint2D>& v = Shared().lineVertices;
    GEOSSTRtree* tree = GEOSSTRtree_create_r(g.h(), 10);
    std::vector<GEOSGeometry*> segments;
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        segments.push_back(g.Line({v[i], v[i + 1]}));
        GEOSSTRtree_insert_r(g.h(), tree, segments.back(), segments.back());
    }
    QlDatasetVector* searched = PointSet();
    QlRecordset* rs = searched->Query(QlQueryDef());
    QlGeometry* shape = nullptr;
    long long hits = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        if (!rs->GetGeometry(shape) || !shape)
            continue;
        GEOSGeometry* point = GeosOf(g, *shape);
        Candidates c{&g, point, nullptr, false};
        GEOSSTRtree_query_r(g.h(), tree, point, TestCandidate, &c);
        hits += c.hit;
        GEOSGeom_destroy_r(g.h(), point);
    }
    delete shape;
    searched->ReleaseRecordset(rs);
    GEOSSTRtree_destroy_r(g.h(), tree);
    for (GEOSGeometry* segment : segments)
        GEOSGeom_destroy_r(g.h(), segment);
    return hits;
}

const Work kWorks[] = {
    {TheLine, QlTopoOperators::GridSegments, PointSet, &QlTopoSpatialQuery::GetPointIDs, GeosSegmentsAgainstPoints},
    {TheLine, QlTopoOperators::GridSegments, SegmentSet, &QlTopoSpatialQuery::GetLLineIDs,
     [](const GeosContext& g) { return GeosLineAgainst(g, SegmentSet()); }},
    {TheLine, QlTopoOperators::GridSegments, SquareSet, &QlTopoSpatialQuery::GetLRegionIDs,
     [](const GeosContext& g) { return GeosLineAgainst(g, SquareSet()); }},
    {ThePoints, QlTopoOperators::GridPoints, SegmentSet, &QlTopoSpatialQuery::GetPLineIDs,
     [](const GeosContext& g) { return GeosTree(g, SegmentSet(), false); }},
    {ThePoints, QlTopoOperators::GridPoints, SquareSet, &QlTopoSpatialQuery::GetPRegionIDs,
     [](const GeosContext& g) { return GeosTree(g, SquareSet(), true); }},
    {TheRegion, QlTopoOperators::GridSegments, SegmentSet, &QlTopoSpatialQuery::GetGeoRLineIDs,
     [](const GeosContext& g) { return GeosRegionAgainst(g, SegmentSet()); }},
    {TheRegion, QlTopoOperators::GridSegments, SquareSet, &QlTopoSpatialQuery::GetRRegionIDs,
     [](const GeosContext& g) { return GeosRegionAgainst(g, SquareSet()); }},
    {nullptr, QlTopoOperators::GridSegments, SegmentSet, &QlTopoSpatialQuery::GetRSRLineIDs,
     [](const GeosContext& g) { return GeosSquaresAgainst(g, SegmentSet()); }},
    {nullptr, QlTopoOperators::GridSegments, SquareSet, &QlTopoSpatialQuery::GetRSRRegionIDs,
     [](const GeosContext& g) { return GeosSquaresAgainst(g, SquareSet()); }},
};

const char* const kNames[] = {"LinePoints",  "LineLines",     "LineRegions",  "PointsLines",   "PointsRegions",
                              "RegionLines", "RegionRegions", "RegionsLines", "RegionsRegions"};
const int kWorkCount = int(sizeof(kNames) / sizeof(kNames[0]));

void BM_Ours(benchmark::State& state, int work)
{
    Shared();  // the data are made before the clock runs
    const Work& w = kWorks[work];
    long long ours = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ours = w.query ? Ours(w.query(), w.type, w.searched(), w.worker)
                                                : OursOfRecords(Shared().gridSquareSet, w.searched(), w.worker));
    GeosContext g;
    const long long geos = w.geos(g);
    state.counters["found"] = double(ours);
    state.counters["anchor"] = double(geos);
    if (ours != geos || ours <= 0) {
        std::fprintf(stderr, "%s: ours %lld, GEOS %lld\n", kNames[work], ours, geos);
        state.SkipWithError("the records found differ");
    }
}

void BM_Geos(benchmark::State& state, int work)
{
    Shared();
    const Work& w = kWorks[work];
    GeosContext g;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.geos(g));
}

int Register()
{
    for (int i = 0; i < kWorkCount; ++i) {
        benchmark::RegisterBenchmark((std::string(kNames[i]) + "/Ours").c_str(), BM_Ours, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(kNames[i]) + "/GeosPrepared").c_str(), BM_Geos, i)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int kRegistered = Register();

}  // namespace

QL_BENCH_RATIO_MAIN()
