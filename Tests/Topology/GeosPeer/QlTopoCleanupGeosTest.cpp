// Vertex thinning beside GEOS's GEOSRemoveRepeatedPoints at the same
// tolerance, on densified lines of both providers. Their rules at the end
// of a line may differ (ours moves the last kept vertex to the end point),
// so the test reports the lines where they keep different vertices and
// asserts what both rules share: the first vertex, and the same vertices up
// to the last one before the end.
#include <geos_c.h>

#include "TopoTestKit.h"
#include "Topology/QlTopoBuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <random>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

void CleanupGeosQuiet(const char*, ...) {}

class CleanupGeosBuilder : public QlTopoBuild {
public:
    explicit CleanupGeosBuilder(double tolerance) { vertexTolerance = tolerance; }
};

std::vector<QlPoint2D> CleanupGeosThin(GEOSContextHandle_t h, const std::vector<QlPoint2D>& points, double tolerance)
{
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(points.size()), 2);
    for (unsigned i = 0; i < points.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, i, points[i].x, points[i].y);
    GEOSGeometry* line = GEOSGeom_createLineString_r(h, seq);
    GEOSGeometry* kept = GEOSRemoveRepeatedPoints_r(h, line, tolerance);
    std::vector<QlPoint2D> out;
    if (kept) {
        const GEOSCoordSequence* k = GEOSGeom_getCoordSeq_r(h, kept);
        unsigned size = 0;
        GEOSCoordSeq_getSize_r(h, k, &size);
        out.resize(size);
        for (unsigned i = 0; i < size; ++i)
            GEOSCoordSeq_getXY_r(h, k, i, &out[i].x, &out[i].y);
        GEOSGeom_destroy_r(h, kept);
    }
    GEOSGeom_destroy_r(h, line);
    return out;
}

}  // namespace

TEST(QlTopoCleanupGeos, ThinningBesideRemoveRepeatedPoints)
{
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSContext_setNoticeHandler_r(h, CleanupGeosQuiet);
    GEOSContext_setErrorHandler_r(h, CleanupGeosQuiet);
    const double tolerance = 1.0;
    std::mt19937 random(164);
    std::uniform_real_distribution<double> at(0, 100), turn(-0.5, 0.5), step(0.05, 0.6);
    std::vector<std::vector<QlPoint2D>> lines;
    for (int i = 0; i < 60; ++i) {
        std::vector<QlPoint2D> line(1, QlPoint2D(at(random), at(random)));
        double heading = turn(random) * 6;
        for (int n = 20 + i * 3; int(line.size()) < n;) {
            heading += turn(random);
            const double d = step(random);
            line.emplace_back(line.back().x + d * std::cos(heading), line.back().y + d * std::sin(heading));
        }
        lines.push_back(line);
    }
    OnEachProvider([&](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("Dense", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        Shapes shapes;
        for (const auto& line : lines)
            shapes.push_back(Line(line));
        const std::vector<int> ids = Write(*dataset, shapes);
        CleanupGeosBuilder builder(tolerance);
        ASSERT_TRUE(builder.TopoEditClearRedundanceVertex(dataset));
        dataset->Open();
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        int same = 0, differentEnd = 0;
        QlGeometry* geometry = nullptr;
        for (size_t k = 0; k < lines.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(rs->SeekID(ids[k]));
            ASSERT_TRUE(rs->GetGeometry(geometry));
            const QlGeoLine* stored = static_cast<const QlGeoLine*>(geometry);
            const std::vector<QlPoint2D> ours(stored->GetPoints(0), stored->GetPoints(0) + stored->GetPointCount());
            const std::vector<QlPoint2D> geos = CleanupGeosThin(h, lines[k], tolerance);
            ASSERT_GE(ours.size(), 2u);
            ASSERT_GE(geos.size(), 2u);
            EXPECT_TRUE(ours.front() == lines[k].front());
            EXPECT_TRUE(ours.back() == lines[k].back());  // ours never moves the end
            EXPECT_TRUE(geos.front() == ours.front());
            // Every vertex but the end is farther than the tolerance from the one before.
            for (size_t i = 1; i + 1 < ours.size(); ++i)
                EXPECT_GT(std::hypot(ours[i].x - ours[i - 1].x, ours[i].y - ours[i - 1].y), tolerance);
            // Both walk the same vertices until the end rule steps in.
            const size_t shared = std::min(ours.size(), geos.size()) - 1;
            for (size_t i = 0; i < shared; ++i)
                EXPECT_TRUE(ours[i] == geos[i]) << "vertex " << i;
            const bool equal = ours.size() == geos.size() && ours.back() == geos.back();
            ++(equal ? same : differentEnd);
            if (!equal)
                std::printf("line %zu: ours keeps %zu vertices ending at (%.6f, %.6f), GEOS %zu ending at (%.6f, "
                            "%.6f)\n",
                            k, ours.size(), ours.back().x, ours.back().y, geos.size(), geos.back().x,
                            geos.back().y);
        }
        delete geometry;
        dataset->ReleaseRecordset(rs);
        std::printf("%s: %d lines thinned alike, %d differ at the end\n", ProviderName(store.GetProvider()), same,
                    differentEnd);
        RecordProperty(std::string("alike_") + (store.GetProvider() == Provider::Workspace ? "wdb" : "kdb"), same);
    });
    GEOS_finish_r(h);
}
