// Dangle editing end to end beside GEOSPolygonize_full: a 40 x 40 street
// lattice, one line an edge, with dead-end streets, overshoot stubs shorter
// than the dangle tolerance, undershoots shorter than the extension distance
// and nodes whose ends are jittered within the merge tolerance. After
// small-dangle removal, dangle extension, close-node merging and
// LineDTIntersect, on both providers, node identification finds free ends
// only at the dead ends, and GEOS lists the dead-end streets as its only
// dangles, with no cut edges and no invalid rings.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

void DangleGeosQuiet(const char*, ...) {}

// The builder with the scenario's tolerances, and its free ends.
class DangleGeosBuilder : public QlTopoBuild {
public:
    DangleGeosBuilder(double dangle, double merge)
    {
        dangleTolerance = dangle;
        mergeTolerance = merge;
    }
    // The points of the nodes with one end; false when identification fails.
    bool FreeEnds(QlDatasetVector* dataset, std::vector<QlPoint2D>& points)
    {
        QlTopoFile* nodes = nullptr;
        QlTopoFile* refs = nullptr;
        int count = 0;
        if (!TopoEditNodesIdentify(dataset, &nodes, &refs, count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, 0))
            return false;
        for (int i = 0; i < count; ++i) {
            TNodeRecord node;
            nodes->ReadAt(&node, unsigned(i), 1);
            if (node.endCount == 1)
                points.push_back(node.point);
        }
        ReleaseTopoFile(&nodes);
        ReleaseTopoFile(&refs);
        return true;
    }
};

using DangleGeosLine = std::vector<QlPoint2D>;

struct DangleGeosScenario {
    std::vector<DangleGeosLine> lines;
    std::vector<DangleGeosLine> deadEnds;
};

// The lattice of cols x cols cells of side 10 with its defects, each at a
// node of its own, apart from the others.
DangleGeosScenario DangleGeosLattice(int cols, unsigned seed)
{
    const double cell = 10;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05), gap(0.2, 0.9);
    // Node kinds: 0 plain, 1 jittered, 2 stub, 3 an undershoot to the east.
    std::vector<int> kind(size_t(cols + 1) * size_t(cols + 1), 0);
    auto at = [&](int c, int r) -> int& { return kind[size_t(r) * size_t(cols + 1) + size_t(c)]; };
    for (int r = 2; r < cols - 1; r += 3)
        for (int c = 2 + r % 2; c < cols - 1; c += 3)
            at(c, r) = 1 + (c / 3 + r / 3) % 3;
    auto node = [&](int c, int r) { return QlPoint2D(c * cell, r * cell); };
    // Every node's ends jittered by one offset per end where the node is jittered.
    auto end = [&](int c, int r) {
        QlPoint2D p = node(c, r);
        if (at(c, r) == 1) {
            p.x += jitter(random);
            p.y += jitter(random);
        }
        return p;
    };
    DangleGeosScenario s;
    for (int r = 0; r <= cols; ++r)
        for (int c = 0; c < cols; ++c) {
            QlPoint2D a = end(c, r), b = end(c + 1, r);
            if (at(c + 1, r) == 3 && r > 0 && r < cols)
                b.x -= gap(random);  // stops short of the node to its east
            s.lines.push_back({a, b});
        }
    for (int c = 0; c <= cols; ++c)
        for (int r = 0; r < cols; ++r)
            s.lines.push_back({end(c, r), end(c, r + 1)});
    for (int r = 0; r <= cols; ++r)
        for (int c = 0; c <= cols; ++c)
            if (at(c, r) == 2) {
                const QlPoint2D p = node(c, r);
                s.lines.push_back({p, {p.x + 0.3, p.y + 0.2}});
            }
    for (int r : {5, 15, 25}) {
        s.deadEnds.push_back({node(0, r), {-3, r * cell}});
        s.deadEnds.push_back({node(cols, r), {cols * cell + 3, r * cell}});
    }
    s.lines.insert(s.lines.end(), s.deadEnds.begin(), s.deadEnds.end());
    return s;
}

std::vector<DangleGeosLine> DangleGeosRead(QlDatasetVector& dataset)
{
    std::vector<DangleGeosLine> lines;
    dataset.Open();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return lines;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry))
            if (auto* line = dynamic_cast<QlGeoLine*>(geometry))
                lines.emplace_back(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return lines;
}

}  // namespace

TEST(QlTopoDangleGeos, StreetLatticeHasDanglesOnlyAtItsDeadEnds)
{
    const DangleGeosScenario scenario = DangleGeosLattice(40, 79);
    std::set<std::pair<double, double>> tips;
    for (const DangleGeosLine& l : scenario.deadEnds)
        tips.insert({l.back().x, l.back().y});
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Streets", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        for (const DangleGeosLine& l : scenario.lines)
            shapes.push_back(Line(l));
        Write(*dataset, shapes);
        dataset->SetToleranceNodeSnap(1e-6);
        DangleGeosBuilder builder(0.5, 0.2);
        ASSERT_TRUE(builder.TopoEditClearSmallDangleLine(dataset));
        ASSERT_TRUE(builder.TopoEditExtendDangleLine(0, dataset, 1, 0));
        ASSERT_TRUE(builder.TopoEditMergeCloseNode(dataset));
        ASSERT_TRUE(builder.LineDTIntersect(dataset, -1));

        std::vector<QlPoint2D> free;
        ASSERT_TRUE(builder.FreeEnds(dataset, free));
        std::set<std::pair<double, double>> found;
        for (const QlPoint2D& p : free)
            found.insert({p.x, p.y});
        EXPECT_EQ(found, tips);
        EXPECT_EQ(free.size(), tips.size());

        const std::vector<DangleGeosLine> lines = DangleGeosRead(*dataset);
        GEOSContextHandle_t h = GEOS_init_r();
        GEOSContext_setNoticeHandler_r(h, DangleGeosQuiet);
        GEOSContext_setErrorHandler_r(h, DangleGeosQuiet);
        std::vector<GEOSGeometry*> parts;
        for (const DangleGeosLine& l : lines) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(l.size()), 2);
            for (unsigned i = 0; i < l.size(); ++i)
                GEOSCoordSeq_setXY_r(h, seq, i, l[i].x, l[i].y);
            parts.push_back(GEOSGeom_createLineString_r(h, seq));
        }
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
        GEOSGeometry *cuts = nullptr, *dangles = nullptr, *invalid = nullptr;
        GEOSGeometry* polygons = GEOSPolygonize_full_r(h, all, &cuts, &dangles, &invalid);
        ASSERT_NE(polygons, nullptr);
        // The lattice's faces, and slivers where a jittered end was first
        // prolonged onto a crossing street and then merged off it.
        int faces = 0;
        for (int i = 0; i < GEOSGetNumGeometries_r(h, polygons); ++i) {
            double area = 0;
            GEOSArea_r(h, GEOSGetGeometryN_r(h, polygons, i), &area);
            if (area > 1)
                ++faces;
            else
                EXPECT_LT(area, 0.1);
        }
        EXPECT_EQ(faces, 40 * 40);
        EXPECT_EQ(GEOSGetNumGeometries_r(h, cuts), 0);
        EXPECT_EQ(GEOSGetNumGeometries_r(h, invalid), 0);
        std::set<std::pair<double, double>> dangleTips;
        ASSERT_EQ(GEOSGetNumGeometries_r(h, dangles), int(tips.size()));
        for (int i = 0; i < GEOSGetNumGeometries_r(h, dangles); ++i) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, dangles, i));
            unsigned n = 0;
            GEOSCoordSeq_getSize_r(h, seq, &n);
            for (unsigned j = 0; j < n; j += n - 1) {
                double x, y;
                GEOSCoordSeq_getXY_r(h, seq, j, &x, &y);
                if (tips.count({x, y}))
                    dangleTips.insert({x, y});
                if (n < 2)
                    break;
            }
        }
        EXPECT_EQ(dangleTips, tips);
        for (GEOSGeometry* g : {polygons, cuts, dangles, invalid, all})
            GEOSGeom_destroy_r(h, g);
        GEOS_finish_r(h);
    });
}
