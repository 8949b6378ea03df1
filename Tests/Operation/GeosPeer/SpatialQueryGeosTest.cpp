// The spatial query's predicates beside GEOS 3.11's prepared predicates, on
// random integer layers of points, lines and regions with holes in the
// temporary workspace: for each search object the ids collected equal the
// records for which GEOS's predicate holds with the search object (search
// object first), apart from the differences listed in kExceptions, each
// with its rule, which the differing records must satisfy; the public
// queries of the dataset and of its recordset by the same geometry likewise.
#include "SpatialQueryTestAccess.h"

#include <gtest/gtest.h>

#include <random>

#include "GeosContext.h"

using namespace SpatialQueryKit;

namespace {

// A feature as its parts: one point, one line, or rings (outer first).
struct Feature {
    int dimension;
    std::vector<std::vector<QlPoint2D>> parts;

    std::unique_ptr<QlGeometry> Make() const
    {
        if (dimension == 0)
            return Point(parts[0][0].x, parts[0][0].y);
        if (dimension == 1)
            return Line(parts[0]);
        std::vector<QlPoint2D> points;
        std::vector<int> counts;
        for (const auto& ring : parts) {
            points.insert(points.end(), ring.begin(), ring.end());
            counts.push_back(int(ring.size()));
        }
        auto region = std::make_unique<QlGeoRegion>();
        region->Make(points.data(), counts.data(), int(counts.size()));
        return region;
    }
    GEOSGeometry* Geos(const GeosContext& g) const
    {
        if (dimension == 0)
            return GEOSGeom_createPointFromXY_r(g.h(), parts[0][0].x, parts[0][0].y);
        if (dimension == 1)
            return g.Line(parts[0]);
        std::vector<GEOSGeometry*> holes;
        for (size_t i = 1; i < parts.size(); ++i)
            holes.push_back(GEOSGeom_createLinearRing_r(g.h(), g.Sequence(parts[i])));
        return GEOSGeom_createPolygon_r(g.h(), GEOSGeom_createLinearRing_r(g.h(), g.Sequence(parts[0])),
                                        holes.data(), unsigned(holes.size()));
    }
};

std::vector<QlPoint2D> Box(int x0, int y0, int x1, int y1, bool clockwise)
{
    std::vector<QlPoint2D> ring = {{double(x0), double(y0)},
                                   {double(x1), double(y0)},
                                   {double(x1), double(y1)},
                                   {double(x0), double(y1)},
                                   {double(x0), double(y0)}};
    if (clockwise)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

std::vector<Feature> RandomFeatures(int dimension, int count, int extent, std::mt19937& random)
{
    std::uniform_int_distribution<int> at(0, extent), size(2, extent / 3), vertices(2, 4), coin(0, 1);
    std::vector<Feature> features;
    while (int(features.size()) < count) {
        Feature f{dimension, {}};
        if (dimension == 0) {
            f.parts.push_back({{double(at(random)), double(at(random))}});
        } else if (dimension == 1) {
            std::vector<QlPoint2D> line;
            for (int n = vertices(random), i = 0; i < n; ++i)
                line.emplace_back(at(random), at(random));
            bool repeated = false;
            for (size_t i = 1; i < line.size(); ++i)
                repeated = repeated || line[i] == line[i - 1];
            if (repeated || line.front() == line.back())
                continue;
            f.parts.push_back(line);
        } else {
            const int x = at(random), y = at(random), side = 2 * size(random);
            f.parts.push_back(Box(x, y, x + side, y + side, false));
            if (coin(random) && side >= 4) {
                const int inset = side / 4;
                f.parts.push_back(Box(x + inset, y + inset, x + side - inset, y + side - inset, true));
            }
        }
        features.push_back(f);
    }
    return features;
}

using GeosPrepared = char (*)(GEOSContextHandle_t, const GEOSPreparedGeometry*, const GEOSGeometry*);

struct Relation {
    int mode;
    GeosPrepared geos;
};

const Relation kRelations[] = {
    {QlSpatialQueryTestAccess::Intersects, GEOSPreparedIntersects_r},
    {QlSpatialQueryTestAccess::Touches, GEOSPreparedTouches_r},
    {QlSpatialQueryTestAccess::Within, GEOSPreparedWithin_r},
    {QlSpatialQueryTestAccess::Contains, GEOSPreparedContains_r},
    {QlSpatialQueryTestAccess::Crosses, GEOSPreparedCrosses_r},
    {QlSpatialQueryTestAccess::Overlaps, GEOSPreparedOverlaps_r},
};

// What a record that one side finds and the other does not must be.
struct Exception {
    int mode, byDimension, searchedDimension;
    const char* reason;
    // The record differs as the rule allows: ours (true when the query finds
    // it and GEOS does not).
    std::function<bool(const GeosContext&, const GEOSGeometry* by, const GEOSGeometry* record, bool ours)> allowed;
};

bool OnBoundary(const GeosContext& g, const GEOSGeometry* point, const GEOSGeometry* record)
{
    GEOSGeometry* boundary = GEOSBoundary_r(g.h(), record);
    const bool on = boundary && GEOSIntersects_r(g.h(), point, boundary) == 1;
    GEOSGeom_destroy_r(g.h(), boundary);
    return on;
}

const std::vector<Exception>& Exceptions()
{
    static const std::vector<Exception> exceptions = {
        // Within by a point is intersects: a point at a line's end or on a
        // region's ring lies within it here, on its boundary for GEOS.
        {QlSpatialQueryTestAccess::Within, 0, 1, "within by a point is intersects (line ends count)",
         [](const GeosContext& g, const GEOSGeometry* by, const GEOSGeometry* record, bool ours) {
             return ours && OnBoundary(g, by, record);
         }},
        {QlSpatialQueryTestAccess::Within, 0, 2, "within by a point is intersects (rings count)",
         [](const GeosContext& g, const GEOSGeometry* by, const GEOSGeometry* record, bool ours) {
             return ours && OnBoundary(g, by, record);
         }},
        // Contains by a line or a region of points is intersects (the
        // topology library's LineContainPoints is LineIntersectPoints,
        // RegionContainPoints RegionIntersectPoints): a point at a line's end
        // or on a ring counts here, lies on the boundary for GEOS.
        {QlSpatialQueryTestAccess::Contains, 1, 0, "contains by a line of points is intersects (line ends count)",
         [](const GeosContext& g, const GEOSGeometry* by, const GEOSGeometry* record, bool ours) {
             return ours && OnBoundary(g, record, by);
         }},
        {QlSpatialQueryTestAccess::Contains, 2, 0, "contains by a region of points is intersects (rings count)",
         [](const GeosContext& g, const GEOSGeometry* by, const GEOSGeometry* record, bool ours) {
             return ours && OnBoundary(g, record, by);
         }},
        // Touches of regions judges the searched region by its rings as
        // lines (RegionTouchRegions is RegionTouchLines): a region whose
        // rings meet the search region's and do not run through its inside
        // touches, also when it covers the search region or a hole of it.
        {QlSpatialQueryTestAccess::Touches, 2, 2, "touches of regions goes by the searched region's rings",
         [](const GeosContext& g, const GEOSGeometry* by, const GEOSGeometry* record, bool ours) {
             GEOSGeometry* a = GEOSBoundary_r(g.h(), by);
             GEOSGeometry* b = GEOSBoundary_r(g.h(), record);
             const bool meet = a && b && GEOSIntersects_r(g.h(), a, b) == 1;
             GEOSGeom_destroy_r(g.h(), a);
             GEOSGeom_destroy_r(g.h(), b);
             return ours && meet;
         }},
        // Overlaps of regions is judged at the searched region's vertices
        // (the topology library tests where the first vertices of rings lie):
        // a region none of whose vertices lies outside the search region is
        // not taken, also when it covers a hole of it.
        {QlSpatialQueryTestAccess::Overlaps, 2, 2, "overlaps of regions goes by the searched region's vertices",
         [](const GeosContext& g, const GEOSGeometry* by, const GEOSGeometry* record, bool ours) {
             if (ours)
                 return false;
             const GEOSGeometry* ring = GEOSGetExteriorRing_r(g.h(), record);
             const GEOSCoordSequence* seq = ring ? GEOSGeom_getCoordSeq_r(g.h(), ring) : nullptr;
             unsigned n = 0;
             if (!seq || !GEOSCoordSeq_getSize_r(g.h(), seq, &n))
                 return false;
             bool inside = true;
             for (unsigned i = 0; i < n && inside; ++i) {
                 double x = 0, y = 0;
                 GEOSCoordSeq_getXY_r(g.h(), seq, i, &x, &y);
                 GEOSGeometry* vertex = GEOSGeom_createPointFromXY_r(g.h(), x, y);
                 inside = GEOSCovers_r(g.h(), by, vertex) == 1;
                 GEOSGeom_destroy_r(g.h(), vertex);
             }
             return inside;
         }},
    };
    return exceptions;
}

const Exception* ExceptionFor(int mode, int byDimension, int searchedDimension)
{
    for (const Exception& e : Exceptions())
        if (e.mode == mode && e.byDimension == byDimension && e.searchedDimension == searchedDimension)
            return &e;
    return nullptr;
}

// Whether the query answers the mode for the kinds, as the tables say.
bool Answers(int mode, int byDimension, int searchedDimension)
{
    using A = QlSpatialQueryTestAccess;
    switch (mode) {
    case A::Intersects: return true;
    case A::Touches: return !(byDimension == 0 && searchedDimension == 0);
    case A::Within: return byDimension == 0 || (byDimension == 1 && searchedDimension >= 1) ||
                           (byDimension == 2 && searchedDimension == 2);
    case A::Contains: return byDimension == 0 ? searchedDimension == 0 : byDimension >= searchedDimension;
    case A::Crosses: return byDimension == 1 && searchedDimension >= 1;
    case A::Overlaps: return byDimension >= 1 && byDimension == searchedDimension;
    default: return false;
    }
}

// The public query's mode of a predicate.
QlSpatialQuery::QlSpatialQueryMode PublicMode(int predicate)
{
    using A = QlSpatialQueryTestAccess;
    switch (predicate) {
    case A::Intersects: return QlSpatialQuery::ModeIntersects;
    case A::Touches: return QlSpatialQuery::ModeTouches;
    case A::Within: return QlSpatialQuery::ModeWithin;
    case A::Contains: return QlSpatialQuery::ModeContains;
    case A::Crosses: return QlSpatialQuery::ModeCrosses;
    default: return QlSpatialQuery::ModeOverlaps;
    }
}

TEST(SpatialQueryGeos, PredicatesAgreeWithPreparedPredicates)
{
    GeosContext g;
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    std::mt19937 random(20261216);
    const int extent = 24;
    const char* names[] = {"Points", "Lines", "Regions"};
    const QlDataset::DatasetType types[] = {QlDataset::Point, QlDataset::Line, QlDataset::Region};
    std::vector<Feature> layers[3];
    std::vector<GEOSGeometry*> geos[3];
    std::unique_ptr<Layer> stored[3];
    for (int d = 0; d < 3; ++d) {
        layers[d] = RandomFeatures(d, 60, extent, random);
        Shapes shapes;
        for (const Feature& f : layers[d]) {
            shapes.push_back(f.Make());
            geos[d].push_back(f.Geos(g));
        }
        stored[d] = std::make_unique<Layer>(store, names[d], types[d], shapes);
        ASSERT_NE(stored[d]->Records(), nullptr);
    }
    std::map<std::string, int> differences;
    for (int byDimension = 0; byDimension < 3; ++byDimension) {
        for (const Feature& object : RandomFeatures(byDimension, 25, extent, random)) {
            auto by = object.Make();
            GEOSGeometry* byGeos = object.Geos(g);
            const GEOSPreparedGeometry* prepared = GEOSPrepare_r(g.h(), byGeos);
            for (const Relation& relation : kRelations)
                for (int d = 0; d < 3; ++d) {
                    if (!Answers(relation.mode, byDimension, d))
                        continue;
                    const std::string cell = std::string(Access::Name(relation.mode)) + " by dimension " +
                                             std::to_string(byDimension) + " of " + names[d];
                    SCOPED_TRACE(cell);
                    QlSpatialQuery query;
                    QlArray<int> ids;
                    Access::ByGeometry(query, relation.mode, stored[d]->Records(), by.get(), ids);
                    // The public query of the dataset and of its recordset
                    // answers the same records (none: no recordset).
                    std::vector<int> forms[3] = {Sorted(ids)};
                    for (int form = 1; form < 3; ++form) {
                        QlDatasetVector* dataset = stored[d]->Dataset();
                        QlRecordset* rs = nullptr;
                        ErrorsOf([&] {
                            rs = form == 1 ? query.Query(dataset, by.get(), PublicMode(relation.mode), QlString(),
                                                         QlQueryDef::OpenStatic)
                                           : query.Query(stored[d]->Records(), by.get(), PublicMode(relation.mode),
                                                         QlString(), QlQueryDef::OpenStatic);
                        });
                        if (rs) {
                            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                                forms[form].push_back(rs->GetID());
                            dataset->ReleaseRecordset(rs);
                        }
                        std::sort(forms[form].begin(), forms[form].end());
                    }
                    const Exception* exception = ExceptionFor(relation.mode, byDimension, d);
                    for (int form = 0; form < 3; ++form) {
                        const std::vector<int>& ours = forms[form];
                        const char* formName = form == 0 ? "predicate" : form == 1 ? "Query(dataset)" : "Query(rs)";
                        for (size_t i = 0; i < layers[d].size(); ++i) {
                            const bool found = std::binary_search(ours.begin(), ours.end(), stored[d]->Id(i));
                            const bool peer = relation.geos(g.h(), prepared, geos[d][i]) == 1;
                            if (found == peer)
                                continue;
                            differences[cell] += form == 0;
                            if (exception) {
                                EXPECT_TRUE(exception->allowed(g, byGeos, geos[d][i], found))
                                    << formName << ", " << exception->reason << ": record " << i
                                    << (found ? " found" : " missed");
                            } else {
                                char* a = GEOSGeomToWKT_r(g.h(), byGeos);
                                char* b = GEOSGeomToWKT_r(g.h(), geos[d][i]);
                                ADD_FAILURE() << formName << ": record " << i
                                              << (found ? " found, GEOS says no" : " missed") << "\n  " << a
                                              << "\n  " << b;
                                GEOSFree_r(g.h(), a);
                                GEOSFree_r(g.h(), b);
                            }
                        }
                    }
                }
            GEOSPreparedGeom_destroy_r(g.h(), prepared);
            GEOSGeom_destroy_r(g.h(), byGeos);
        }
    }
    // By a recordset: a record intersects when it intersects one of the
    // search records.
    for (int byDimension = 0; byDimension < 3; ++byDimension) {
        const std::vector<Feature> objects = RandomFeatures(byDimension, 15, extent, random);
        Shapes shapes;
        std::vector<GEOSGeometry*> byGeos;
        for (const Feature& f : objects) {
            shapes.push_back(f.Make());
            byGeos.push_back(f.Geos(g));
        }
        Layer by(store, (std::string("By") + names[byDimension]).c_str(), types[byDimension], shapes);
        for (int d = 0; d < 3; ++d) {
            SCOPED_TRACE(std::string("intersects by a recordset of ") + names[byDimension] + " of " + names[d]);
            QlSpatialQuery query;
            QlArray<int> ids;
            Access::ByRecordset(query, QlSpatialQueryTestAccess::Intersects, stored[d]->Records(), by.Records(), ids);
            std::vector<int> expected;
            for (size_t i = 0; i < layers[d].size(); ++i) {
                bool meets = false;
                for (GEOSGeometry* b : byGeos)
                    meets = meets || GEOSIntersects_r(g.h(), b, geos[d][i]) == 1;
                if (meets)
                    expected.push_back(stored[d]->Id(i));
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Sorted(ids), expected);
        }
        for (GEOSGeometry* b : byGeos)
            GEOSGeom_destroy_r(g.h(), b);
    }
    for (const auto& [cell, count] : differences)
        std::printf("  %s: %d records differ\n", cell.c_str(), count);
    for (int d = 0; d < 3; ++d)
        for (GEOSGeometry* geometry : geos[d])
            GEOSGeom_destroy_r(g.h(), geometry);
}

}  // namespace

namespace {

using A = QlSpatialQueryTestAccess;

// The nine-intersection cells by a geometry beside GEOSRelate_r (search
// object first; a cell is met when its matrix character is not "F"). The
// record loops, the fixed rules (every record) and the cells passed to
// intersects, touches and disjoint agree with GEOS, except the two loops
// that take a line's boundary part by part: loop H (boundary of the search
// line to the exterior of a line record) and loop J (exterior of the search
// line to the boundary of a line record) want both ends of a part off the
// other line, GEOS one. The cells that go to the topology library's grids
// are counted apart; those it answers with nothing find nothing.
TEST(SpatialQueryGeos, NineIntersectionCellsBesideRelate)
{
    using Cell = QlSpatialQueryCell;
    GeosContext g;
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    std::mt19937 random(105);
    const int extent = 24;
    const char* names[] = {"Points", "Lines", "Regions"};
    const QlDataset::DatasetType types[] = {QlDataset::Point, QlDataset::Line, QlDataset::Region};
    std::vector<Feature> layers[3];
    std::vector<GEOSGeometry*> geos[3];
    std::unique_ptr<Layer> stored[3];
    for (int d = 0; d < 3; ++d) {
        layers[d] = RandomFeatures(d, 50, extent, random);
        Shapes shapes;
        for (const Feature& f : layers[d]) {
            shapes.push_back(f.Make());
            geos[d].push_back(f.Geos(g));
        }
        stored[d] = std::make_unique<Layer>(store, names[d], types[d], shapes);
        ASSERT_NE(stored[d]->Records(), nullptr);
    }
    // Whether an end point of the line lies on the other geometry.
    auto endOn = [&](const GEOSGeometry* line, const GEOSGeometry* other) {
        bool on = false;
        for (GEOSGeometry* end : {GEOSGeomGetStartPoint_r(g.h(), line), GEOSGeomGetEndPoint_r(g.h(), line)}) {
            on = on || GEOSIntersects_r(g.h(), end, other) == 1;
            GEOSGeom_destroy_r(g.h(), end);
        }
        return on;
    };
    std::map<std::string, int> gridDifferences;
    int compared = 0;
    for (int byDimension = 0; byDimension < 3; ++byDimension)
        for (const Feature& object : RandomFeatures(byDimension, 15, extent, random)) {
            auto by = object.Make();
            GEOSGeometry* byGeos = object.Geos(g);
            for (int d = 0; d < 3; ++d) {
                std::vector<std::string> matrices;
                for (GEOSGeometry* record : geos[d]) {
                    char* m = GEOSRelate_r(g.h(), byGeos, record);
                    matrices.emplace_back(m ? m : "");
                    GEOSFree_r(g.h(), m);
                }
                for (int c = 0; c < A::NineCellCount; ++c) {
                    const std::string name = std::string(A::CellName(c)) + " by dimension " +
                                             std::to_string(byDimension) + " of " + names[d];
                    SCOPED_TRACE(name);
                    const Cell& cell = A::NineGeometryCell(c, byDimension, int(types[d]));
                    QlSpatialQuery query;
                    QlArray<int> ids;
                    ErrorsOf([&] { A::Cell(query, c, stored[d]->Records(), by.get(), ids); });
                    const std::vector<int> ours = Sorted(ids);
                    if (cell.action == Cell::Refuse || cell.action == Cell::Decline) {
                        EXPECT_TRUE(ours.empty());
                        continue;
                    }
                    for (size_t i = 0; i < layers[d].size(); ++i) {
                        const bool found = std::binary_search(ours.begin(), ours.end(), stored[d]->Id(i));
                        const bool peer = matrices[i].size() == 9 && matrices[i][size_t(c)] != 'F';
                        if (found == peer)
                            continue;
                        if (cell.action == Cell::Call) {
                            ++gridDifferences[name];
                            continue;
                        }
                        if (cell.action == Cell::LoopH || cell.action == Cell::LoopJ) {
                            const bool searchLine = cell.action == Cell::LoopH;
                            EXPECT_TRUE(!found && (searchLine ? endOn(byGeos, geos[d][i]) : endOn(geos[d][i], byGeos)))
                                << "a part with one end on the other line, record " << i;
                            continue;
                        }
                        char* a = GEOSGeomToWKT_r(g.h(), byGeos);
                        char* b = GEOSGeomToWKT_r(g.h(), geos[d][i]);
                        ADD_FAILURE() << "record " << i << (found ? " found, GEOS says no" : " missed") << " ("
                                      << matrices[i] << ")\n  " << a << "\n  " << b;
                        GEOSFree_r(g.h(), a);
                        GEOSFree_r(g.h(), b);
                    }
                    ++compared;
                }
            }
            GEOSGeom_destroy_r(g.h(), byGeos);
        }
    EXPECT_GT(compared, 300);
    for (const auto& [cell, count] : gridDifferences)
        std::printf("  %s (topology grids): %d records differ\n", cell.c_str(), count);
    for (int d = 0; d < 3; ++d)
        for (GEOSGeometry* geometry : geos[d])
            GEOSGeom_destroy_r(g.h(), geometry);
}

}  // namespace
