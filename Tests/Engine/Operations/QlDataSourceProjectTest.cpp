// Coordinate-system changes of a whole data source: the systems are
// checked first; every vector dataset with geometry is converted once (a
// network's node dataset with its network), tables and rasters are left
// alone, the data source takes the new system and keeps its modified flag.
// A dataset that fails makes the answer false.
#include "Engine/Raster/RasterTestKit.h"
#include "Engine/Vector/VectorTestKit.h"
#include "MemoryGeometry.h"
#include "Project/QlPrjCoordSys.h"
#include "Project/QlRefTranslator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace Qel;
using namespace VectorTest;

namespace {

const char kPath[] = "Src/Engine/QlDataSource";

// Returns the bytes of each stored geometry by record ID, leaving out IDs that have no stored
// geometry. With a convert function it yields the bytes expected after a change, because the
// function runs on a clone and the dataset itself stays as it was. Equality of two such maps
// therefore means the same IDs and exactly the same bytes, with no tolerance.
std::map<int, GeometryTest::Bytes> Stored(const MemoryDataset& dataset,
                                          const std::function<void(QlGeometry&)>& convert = {})
{
    std::map<int, GeometryTest::Bytes> stored;
    for (int id : dataset.GetIDs())
        if (const QlGeometry* geometry = dataset.GetStoredGeometry(id)) {
            std::unique_ptr<QlGeometry> copy(MemoryEngine::CloneGeometry(*geometry));
            if (convert)
                convert(*copy);
            stored[id] = Bytes(*copy);
        }
    return stored;
}

class QlDataSourceProjectTest : public VectorFixture {
protected:
    void SetUp() override
    {
        VectorFixture::SetUp();
        source.SetPrjCoordSys(geographic);
        net = Dataset("Net", QlDataset::Network);
        // The longitudes run from -177.2 to -176, inside UTM zone 1 (180 to 174 degrees west), so
        // the coordinates suit the projected system used below.
        const QlGeoLine a = Line({{-177, 10}, {-176.5, 10.5}}), b = Line({{-177.2, 40}, {-176, 41}});
        net->AddRecord(&a);
        net->AddRecord(&b);
        nodes = static_cast<MemoryDataset*>(net->GetChildDataset());
        // p is the start of line a and q the end of line b. p is also stored in the lone point
        // dataset, so a node and an ordinary point start from the same coordinates.
        const QlGeoPoint p = Point(-177, 10), q = Point(-176, 41);
        nodes->AddRecord(&p);
        nodes->AddRecord(&q);
        points = Dataset("Points", QlDataset::Point);
        points->AddRecord(&p);
        table = Dataset("Table", QlDataset::Tabular);
        image = source.CreateDatasetRaster(RasterTest::Info("Image", QlDataset::Image, IPF_BYTE, 10, 10));
        ASSERT_NE(image, nullptr);
        // Taken before any change, as the value the raster's bounds must still have after each
        // conversion.
        imageBounds = image->GetBounds();
        TakeIdsFrom("");
    }

    QlPrjCoordSys geographic{PCS_EARTH_LONGITUDE_LATITUDE};
    QlPrjCoordSys planar{tagPJCoordSysType(0)};
    QlPrjCoordSys utm;  // WGS 84, UTM zone 1 north
    MemoryDataset* net = nullptr;
    MemoryDataset* nodes = nullptr;
    MemoryDataset* points = nullptr;
    MemoryDataset* table = nullptr;
    QlDatasetRaster* image = nullptr;
    QlRect2D imageBounds;
};

}  // namespace

TEST_F(QlDataSourceProjectTest, UnsuitableSystemsAreRefused)
{
    QlRefTranslator toPlanar;
    toPlanar.SetPrjCoordSysDes(planar);
    QlRefTranslator toUtm;
    toUtm.SetPrjCoordSysDes(utm);
    struct Case {
        const char* what;
        const QlPrjCoordSys* system;  // of the data source
        std::function<unsigned char()> change;
        int logged;
    };
    // The lambdas capture by reference and run only in the loop, after the data source has been
    // given the row's system. Some reasons share an ID: 24447 stands for a missing translator and
    // for a planar data source, 24449 for a missing and for a geographic target.
    const Case cases[] = {
        {"no translator", &geographic, [&] { return source.PJConvert(nullptr); }, 24447},
        {"planar data source", &planar, [&] { return source.PJConvert(&toUtm); }, 24447},
        {"planar target", &geographic, [&] { return source.PJConvert(&toPlanar); }, 24448},
        {"no target", &geographic, [&] { return source.PJForward(nullptr); }, 24449},
        {"geographic target", &geographic, [&] { return source.PJForward(&geographic); }, 24449},
        {"projected data source", &utm, [&] { return source.PJForward(&utm); }, 24450},
        {"geographic data source", &geographic, [&] { return source.PJInverse(); }, 24451},
    };
    // Taken once before all the cases, so the comparison after the loop shows a change made by any
    // of them.
    const auto before = Stored(*net);
    for (const Case& c : cases) {
        source.SetPrjCoordSys(*c.system);
        // Cleared after the system is set, so that a flag found set below can only come from the
        // refused call.
        source.SetModifiedFlag(0);
        EXPECT_FALSE(c.change()) << c.what;
        // The whole list is compared, so a second message fails the case as much as a wrong one.
        EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{c.logged}) << c.what;
        EXPECT_EQ(source.GetPrjCoordSys().GetSpatialRefType(), c.system->GetSpatialRefType()) << c.what;
        EXPECT_FALSE(source.IsModified()) << c.what;
    }
    EXPECT_EQ(Stored(*net), before);
}

TEST_F(QlDataSourceProjectTest, EveryVectorDatasetOnce)
{
    QlRefTranslator translator;
    translator.SetPrjCoordSysSrc(planar);  // replaced by the data source's own
    translator.SetPrjCoordSysDes(utm);
    struct Case {
        const char* what;
        const QlPrjCoordSys* system;
        std::function<unsigned char()> change;
        std::function<void(QlGeometry&)> geometry;
        tagPJSpatialRefType after;
        unsigned char modified;
    };
    // The order matters: each case starts from the coordinates the one before it left, degrees to
    // UTM, back to degrees, then to UTM again. The modified values 0, 1, 0 make sure that a change
    // which always set or always cleared the flag would fail.
    const Case cases[] = {
        {"forward", &geographic, [&] { return source.PJForward(&utm); }, [&](QlGeometry& g) { g.PJForward(&utm); },
         PJ_SPATIALREF_PROJECTED, 0},
        {"inverse", &utm, [&] { return source.PJInverse(); }, [&](QlGeometry& g) { g.PJInverse(&utm); },
         PJ_SPATIALREF_EARTH, 1},
        {"convert", &geographic, [&] { return source.PJConvert(&translator); },
         [&](QlGeometry& g) {
             // A translator of its own, because the expected bytes are worked out before the
             // change, when the shared one still has the planar source.
             QlRefTranslator t;
             t.SetPrjCoordSysSrc(geographic);
             t.SetPrjCoordSysDes(utm);
             g.PJConvert(&t, true);
         },
         PJ_SPATIALREF_PROJECTED, 0},
    };
    // Forward, back and forward again.
    for (const Case& c : cases) {
        source.SetPrjCoordSys(*c.system);
        source.SetModifiedFlag(c.modified);
        // Must come before the change: afterwards the stored geometries are already converted, and
        // converting their copies would give the result of two conversions.
        const auto lines = Stored(*net, c.geometry), nodePoints = Stored(*nodes, c.geometry),
                   lone = Stored(*points, c.geometry);
        EXPECT_TRUE(c.change()) << c.what;
        EXPECT_TRUE(LoggedIds().empty()) << c.what;  // the table is not asked
        EXPECT_EQ(Stored(*net), lines) << c.what;
        EXPECT_EQ(Stored(*nodes), nodePoints) << c.what;  // once, with its network
        EXPECT_EQ(Stored(*points), lone) << c.what;
        EXPECT_EQ(image->GetBounds(), imageBounds) << c.what;
        EXPECT_EQ(source.GetPrjCoordSys().GetSpatialRefType(), c.after) << c.what;
        EXPECT_EQ(source.IsModified(), c.modified) << c.what;
    }
    // The data source's geographic system after the inverse is its own.
    source.SetPrjCoordSys(utm);
    ASSERT_TRUE(source.PJInverse());
    // The names are compared because the type alone would accept any geographic system.
    EXPECT_EQ(source.GetPrjCoordSys().GetGeoCoordSys().GetName().StdString(),
              utm.GetGeoCoordSys().GetName().StdString());
    // The source system was planar at the start, so PJConvert writes the data source's system into
    // the caller's translator.
    EXPECT_EQ(translator.GetPrjCoordSysSrc().GetSpatialRefType(), PJ_SPATIALREF_EARTH);
}

TEST_F(QlDataSourceProjectTest, AFailedDatasetMakesTheAnswerFalse)
{
    // Closed first, so that the conversion has to open the dataset and runs into the failure set
    // on the next line.
    points->Close();
    points->SetFailOpen(true);
    const auto before = Stored(*points), lines = Stored(*net, [&](QlGeometry& g) { g.PJForward(&utm); });
    EXPECT_FALSE(source.PJForward(&utm));
    const std::vector<int> logged = LoggedIds();
    // Single IDs are counted here instead of comparing the whole list, so other messages may
    // appear beside these two.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 24155), 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), 29561), 1);
    // The others are converted, and the data source holds their system.
    EXPECT_EQ(Stored(*net), lines);
    EXPECT_EQ(Stored(*points), before);
    // A false answer does not mean that nothing changed: there is no rollback, and the failed
    // dataset keeps its old coordinates in a data source that already has the new system.
    EXPECT_EQ(source.GetPrjCoordSys().GetSpatialRefType(), PJ_SPATIALREF_PROJECTED);
}
