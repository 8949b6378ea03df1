// Reprojecting a whole dataset: every geometry of a memory network and of
// its node dataset changes as the geometry's own call changes it, then the
// bounds are computed again and the index rebuilt once; the open state is
// restored. Unsuitable systems, datasets without geometry, queries without
// recordset and failing updates are refused and logged.
#include "MemoryGeometry.h"
#include "Project/QlPrjCoordSys.h"
#include "Project/QlRefTranslator.h"
#include "VectorTestKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace VectorTest;

namespace {

const char kPath[] = "Src/Engine/QlDatasetVector";

class QlDatasetVectorReprojectTest : public VectorFixture {
protected:
    // A closed network of two lines near the zone's central meridian, with
    // two nodes and a record without geometry.
    MemoryDataset* Network()
    {
        MemoryDataset* net = Dataset("Net", QlDataset::Network);
        const QlGeoLine a = Line({{-177, 10}, {-176.5, 10.5}, {-178, 11}});
        const QlGeoLine b = Line({{-177.2, 40}, {-176, 41}});
        net->AddRecord(&a);
        net->AddRecord(nullptr);
        net->AddRecord(&b);
        MemoryDataset* nodes = static_cast<MemoryDataset*>(net->GetChildDataset());
        const QlGeoPoint p = Point(-177, 10), q = Point(-176, 41);
        nodes->AddRecord(&p);
        nodes->AddRecord(&q);
        net->Close();
        return net;
    }

    // The records of the dataset after convert ran on each geometry.
    static std::map<int, GeometryTest::Bytes> Expected(const MemoryDataset& dataset,
                                                        const std::function<void(QlGeometry&)>& convert)
    {
        std::map<int, GeometryTest::Bytes> expected;
        for (int id : dataset.GetIDs())
            if (const QlGeometry* stored = dataset.GetStoredGeometry(id)) {
                std::unique_ptr<QlGeometry> copy(MemoryEngine::CloneGeometry(*stored));
                convert(*copy);
                expected[id] = Bytes(*copy);
            }
        return expected;
    }

    static std::map<int, GeometryTest::Bytes> Stored(const MemoryDataset& dataset)
    {
        return Expected(dataset, [](QlGeometry&) {});
    }

    QlPrjCoordSys utm;  // WGS 84, UTM zone 1 north
};

}  // namespace

TEST_F(QlDatasetVectorReprojectTest, EveryGeometryAsItsOwnCallConvertsIt)
{
    QlRefTranslator translator;
    translator.SetPrjCoordSysSrc(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
    translator.SetPrjCoordSysDes(utm);
    struct Case {
        const char* name;
        bool open;
        std::function<unsigned char(MemoryDataset&)> dataset;
        std::function<void(QlGeometry&)> geometry;
    };
    const Case cases[] = {
        {"forward", false, [&](MemoryDataset& d) { return d.PJForward(&utm); },
         [&](QlGeometry& g) { g.PJForward(&utm); }},
        {"inverse", true, [&](MemoryDataset& d) { return d.PJInverse(&utm); },
         [&](QlGeometry& g) { g.PJInverse(&utm); }},
        {"convert", false, [&](MemoryDataset& d) { return d.PJConvert(&translator); },
         [&](QlGeometry& g) { g.PJConvert(&translator, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDataset* net = Network();
        MemoryDataset* nodes = static_cast<MemoryDataset*>(net->GetChildDataset());
        if (c.open) {
            ASSERT_TRUE(net->Open());
        }
        const auto lines = Expected(*net, c.geometry), points = Expected(*nodes, c.geometry);
        ASSERT_EQ(lines.size(), 2u);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NE(lines, Stored(*net)) << "the system converts nothing";

        EXPECT_TRUE(c.dataset(*net));
        EXPECT_TRUE(LoggedIds().empty());
        EXPECT_EQ(Stored(*net), lines);
        EXPECT_EQ(Stored(*nodes), points);
        EXPECT_EQ(net->GetIDs(), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(net->GetStoredGeometry(2), nullptr);

        // The bounds come from the converted geometries; one rebuild.
        QlRect2D bounds = net->GetStoredGeometry(1)->GetBounds();
        bounds.Union(net->GetStoredGeometry(3)->GetBounds());
        EXPECT_EQ(net->GetBounds(), bounds);
        EXPECT_EQ(net->Calls().computeBounds, 1);
        EXPECT_EQ(net->Calls().rebuild, 1);
        EXPECT_EQ(nodes->Calls().rebuild, 0);
        EXPECT_EQ(bool(net->IsOpen()), c.open);
        EXPECT_EQ(net->GetRecordsetCount() + nodes->GetRecordsetCount(), 0);
        ASSERT_TRUE(source.DeleteDataset("Net"));
    }
}

TEST_F(QlDatasetVectorReprojectTest, UnsuitableSystemsAreRefused)
{
    MemoryDataset* net = Network();
    const auto before = Stored(*net);
    QlPrjCoordSys geographic(PCS_EARTH_LONGITUDE_LATITUDE);
    QlPrjCoordSys planar(tagPJCoordSysType(0));
    ASSERT_EQ(planar.GetSpatialRefType(), PJ_SPATIALREF_PLANAR);
    QlRefTranslator toPlanar;
    toPlanar.SetPrjCoordSysSrc(geographic);
    toPlanar.SetPrjCoordSysDes(planar);

    EXPECT_FALSE(net->PJConvert(nullptr));
    EXPECT_FALSE(net->PJConvert(&toPlanar));
    EXPECT_FALSE(net->PJForward(nullptr));
    EXPECT_FALSE(net->PJForward(&geographic));
    EXPECT_FALSE(net->PJForward(&planar));
    EXPECT_EQ(TakeInOrder(kPath), (std::vector<int>{29312, 29312, 29312, 29312, 29312}));
    // Nothing to take back: true, and nothing happens.
    EXPECT_TRUE(net->PJInverse(nullptr));
    EXPECT_TRUE(LoggedIds().empty());
    EXPECT_FALSE(net->IsOpen());
    EXPECT_EQ(Stored(*net), before);
    EXPECT_EQ(net->Calls().rebuild + net->Calls().computeBounds, 0);

    // A dataset without geometry is left open; one that cannot open is
    // refused as well.
    MemoryDataset* table = Dataset("Table", QlDataset::Tabular);
    table->Close();
    EXPECT_FALSE(table->PJForward(&utm));
    EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{29730});
    EXPECT_TRUE(table->IsOpen());
    net->SetFailOpen(true);
    EXPECT_FALSE(net->PJInverse(&utm));
    EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{24155});
    EXPECT_EQ(Stored(*net), before);
}

// A query without recordset and a record that cannot be written make the
// result false with a record each; the walk goes on over the other records
// and the datasets are finished as usual.
TEST_F(QlDatasetVectorReprojectTest, FailuresOfTheWalkAreReported)
{
    MemoryDataset* net = Network();
    MemoryDataset* nodes = static_cast<MemoryDataset*>(net->GetChildDataset());
    const auto points = Expected(*nodes, [&](QlGeometry& g) { g.PJForward(&utm); });
    const auto before = Stored(*net);
    net->SetFailQuery(true);
    EXPECT_FALSE(net->PJForward(&utm));
    EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{29750});
    EXPECT_EQ(Stored(*net), before);
    EXPECT_EQ(Stored(*nodes), points);  // the node dataset still goes
    EXPECT_EQ(net->Calls().rebuild, 1);
    EXPECT_FALSE(net->IsOpen());
    net->SetFailQuery(false);

    MemoryDataset* other = Dataset("Other", QlDataset::Line);
    const QlGeoLine a = Line({{-177, 10}, {-176, 11}}), b = Line({{-178, 12}, {-177, 13}});
    other->AddRecord(&a);
    other->AddRecord(&b);
    const auto converted = Expected(*other, [&](QlGeometry& g) { g.PJForward(&utm); });
    const auto kept = Stored(*other);
    other->SetFailUpdateOf(1);
    EXPECT_FALSE(other->PJForward(&utm));
    EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{29013});
    const auto after = Stored(*other);
    EXPECT_EQ(after.at(1), kept.at(1));
    EXPECT_EQ(after.at(2), converted.at(2));
    EXPECT_TRUE(other->IsOpen());
}
