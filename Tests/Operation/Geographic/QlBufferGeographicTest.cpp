// Dataset buffers of a source in longitude and latitude: every buffer is
// round in metres (each vertex at the radius, within 0.5 %, from the
// nearest centre by GeographicLib's geodesic distance on WGS84) and stored
// in longitude and latitude, per record and merged, on both providers; a
// buffer across the antimeridian or over a pole is refused with a record.
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Geometry/QlGeoParts.h"
#include "Project/QlPrjCoordSys.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

constexpr double kGeoRadius = 5000;

// The geodesic distance from each vertex of the regions to the nearest
// centre, smallest and largest over all vertices.
struct GeoSpread {
    double least = 1e300, most = -1;
    int vertices = 0;
    bool inDegrees = true;
};

GeoSpread GeoMeasure(QlDatasetVector& regions, const std::vector<QlPoint2D>& centres)
{
    const GeographicLib::Geodesic& earth = GeographicLib::Geodesic::WGS84();
    GeoSpread spread;
    QlRecordset* rs = regions.Query(QlQueryDef());
    if (!rs)
        return spread;
    QlGeometry* g = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const auto* region = rs->GetGeometry(g) ? dynamic_cast<const QlGeoParts*>(g) : nullptr;
        for (int k = 0; region && k < region->GetSubCount(); ++k) {
            const QlPoint2D* p = region->GetPoints(k);
            for (int i = 0; i < region->GetSubPntCount(k); ++i) {
                double nearest = 1e300;
                for (const QlPoint2D& c : centres) {
                    double d = 0;
                    earth.Inverse(c.y, c.x, p[i].y, p[i].x, d);
                    nearest = std::min(nearest, d);
                }
                spread.least = std::min(spread.least, nearest);
                spread.most = std::max(spread.most, nearest);
                spread.inDegrees = spread.inDegrees && std::fabs(p[i].x) <= 180 && std::fabs(p[i].y) <= 90;
                ++spread.vertices;
            }
        }
    }
    delete g;
    regions.ReleaseRecordset(rs);
    return spread;
}

QlDatasetVector* GeoPoints(Store& store, const char* name, const std::vector<QlPoint2D>& points)
{
    QlDatasetVector* dataset = store.NewDataset(name, QlDataset::Point);
    if (!dataset)
        return nullptr;
    Shapes shapes;
    for (const QlPoint2D& p : points)
        shapes.push_back(Point(p.x, p.y));
    Write(*dataset, shapes);
    return dataset;
}

QlBuffer::QlBufferParam GeoParam(bool unite)
{
    QlBuffer::QlBufferParam p;
    p.dRadius = kGeoRadius;
    p.bUnion = unite;
    p.nSemicircleSegments = 24;
    return p;
}

}  // namespace

TEST(QlBufferGeographic, BuffersAreRoundInMetres)
{
    OnEachProvider([](Store& store) {
        store.Get()->SetPrjCoordSys(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
        // Points far apart (per record), and a cluster whose circles meet
        // (merged: the meeting vertices are at the radius from two centres).
        const std::vector<QlPoint2D> apart = {{10, 50}, {11, 52}, {-70, -33}, {0.5, 0.05}};
        const std::vector<QlPoint2D> cluster = {{10, 50}, {10.1, 50}, {10.05, 50.05}};
        for (bool unite : {false, true}) {
            SCOPED_TRACE(unite ? "merged" : "per record");
            const std::vector<QlPoint2D>& centres = unite ? cluster : apart;
            QlDatasetVector* points = GeoPoints(store, unite ? "Cluster" : "Apart", centres);
            QlDatasetVector* regions = store.NewDataset(unite ? "Merged" : "Each", QlDataset::Region);
            QlDatasetVector* outlines = store.NewDataset(unite ? "MergedLines" : "EachLines", QlDataset::Line);
            ASSERT_TRUE(points && regions && outlines);
            ASSERT_TRUE(QlBuffer::CreateBuffer(points, GeoParam(unite), regions, outlines));
            EXPECT_EQ(ReadIDs(*regions).size(), unite ? 1u : centres.size());
            for (QlDatasetVector* written : {regions, outlines}) {
                SCOPED_TRACE(written == regions ? "regions" : "outlines");
                const GeoSpread spread = GeoMeasure(*written, centres);
                ASSERT_GT(spread.vertices, 0);
                EXPECT_TRUE(spread.inDegrees) << "stored in longitude and latitude";
                EXPECT_GT(spread.least, kGeoRadius * 0.995);
                EXPECT_LT(spread.most, kGeoRadius * 1.005);
            }
        }
    });
}

// A line's buffer in metres: its width across the line is twice the radius.
TEST(QlBufferGeographic, LineBufferIsWideInMetres)
{
    Store store(Provider::Workspace);
    ASSERT_TRUE(store.Get());
    store.Get()->SetPrjCoordSys(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
    QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    ASSERT_TRUE(lines && regions);
    Shapes shapes;
    shapes.push_back(Line({{20, 60}, {21, 60}}));
    Write(*lines, shapes);
    for (bool unite : {false, true}) {
        SCOPED_TRACE(unite);
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, GeoParam(unite), regions, nullptr));
        QlRecordset* rs = regions->Query(QlQueryDef());
        ASSERT_TRUE(rs);
        rs->MoveLast();
        QlGeometry* g = nullptr;
        ASSERT_TRUE(rs->GetGeometry(g) && g);
        const QlRect2D b = g->GetBounds();
        delete g;
        regions->ReleaseRecordset(rs);
        // North and south of the middle of the line.
        double north = 0, south = 0;
        GeographicLib::Geodesic::WGS84().Inverse(60, 20.5, std::max(b.top, b.bottom), 20.5, north);
        GeographicLib::Geodesic::WGS84().Inverse(60, 20.5, std::min(b.top, b.bottom), 20.5, south);
        EXPECT_NEAR(north, kGeoRadius, kGeoRadius * 0.005);
        EXPECT_NEAR(south, kGeoRadius, kGeoRadius * 0.005);
    }
}

// Buffers that would cross the antimeridian or cover a pole are refused,
// each with a record; the others are written.
TEST(QlBufferGeographic, AntimeridianAndPoleAreRefused)
{
    Store store(Provider::Workspace);
    ASSERT_TRUE(store.Get());
    store.Get()->SetPrjCoordSys(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
    QlDatasetVector* points = GeoPoints(store, "Points", {{179.99, 10}, {10, 89.99}, {10, 10}});
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    ASSERT_TRUE(points && regions);
    unsigned char ok = 0;
    const std::vector<QlLogItem> log =
        Logged([&] { ok = QlBuffer::CreateBuffer(points, GeoParam(false), regions, nullptr); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(ReadIDs(*regions).size(), 1u);
    int refused = 0;
    for (const QlLogItem& item : log)
        refused += item.m_nResID == 30178u;
    EXPECT_EQ(refused, 2);

    QlDatasetVector* merged = store.NewDataset("Merged", QlDataset::Region);
    ASSERT_TRUE(merged);
    EXPECT_FALSE(QlBuffer::CreateBuffer(points, GeoParam(true), merged, nullptr));
    EXPECT_TRUE(ReadIDs(*merged).empty());
}
