// What the providers that keep records store, on the temporary workspace
// and the file database alike: only geometries with finite coordinates,
// each refused one with a record and nothing of it kept.
#include "Geometry/GeometryTestLog.h"
#include "ServicesTestKit.h"
#include "../KdbTestSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Qel;
using namespace ServicesTest;

struct StoredValuesProvider {
    const char* name;
    DataSourcePtr (*make)();
};

std::ostream& operator<<(std::ostream& os, const StoredValuesProvider& p) { return os << p.name; }

// The folders of the file databases made, removed when the test ends.
std::vector<std::string> g_storedValuesFolders;

DataSourcePtr MakeStoredValuesKdb()
{
    char dir[] = "/tmp/qlvalkdbXXXXXX";
    if (!mkdtemp(dir))
        return nullptr;
    g_storedValuesFolders.push_back(dir);
    return DataSourcePtr(KdbTestSource::Connect(std::string(dir) + "/values.kdb", true));
}

const StoredValuesProvider kStoredValuesWorkspace{"Workspace", MakeWorkspace};
const StoredValuesProvider kStoredValuesFileDatabase{"FileDatabase", MakeStoredValuesKdb};

std::vector<int> StoredValuesIds(QlRecordset& rs)
{
    std::vector<int> ids;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
        ids.push_back(rs.GetID());
    return ids;
}

// A record added with the geometry; the id Update gives (AddNew answers
// differently on the providers: the id or 1).
int StoredValuesAdd(QlRecordset& rs, QlGeometry* geometry)
{
    if (rs.AddNew(geometry, 0) <= 0)
        return -1;
    return rs.Update();
}

QlQueryDef StoredValuesAll()
{
    QlQueryDef all;
    all.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    return all;
}

QlQueryDef StoredValuesWindow(const QlRect2D& window)
{
    QlQueryDef q = StoredValuesAll();
    q.m_nQueryType = QlQueryDef::Bounds;
    q.m_bounds = window;
    return q;
}

class StoredValuesTest : public GeometryTest::LoggedTest,
                         public ::testing::WithParamInterface<StoredValuesProvider> {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        ds = GetParam().make();
        ASSERT_TRUE(ds && ds->IsOpen());
    }
    void TearDown() override
    {
        ds.reset();
        for (const std::string& folder : g_storedValuesFolders)
            std::filesystem::remove_all(folder);
        g_storedValuesFolders.clear();
        LoggedTest::TearDown();
    }
    // Whether the log holds a refusal of a geometry since the last look.
    bool GeometryRefusalLogged()
    {
        bool found = false;
        for (const QlLogItem& item : Records())
            found = found || item.m_nResID == 29553;
        TakeIdsFrom("");
        return found;
    }

    DataSourcePtr ds;
};

// A coordinate that is not a finite number, in a point, a line or a region,
// is refused by AddNew and by SetGeometry, with a record; the dataset's
// bounds and a window query see only the good records.
TEST_P(StoredValuesTest, NonFiniteCoordinatesAreRefused)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    QlGeoPoint nanPoint = WdbTest::Point(nan, 2);
    QlGeoPoint infPoint = WdbTest::Point(2, inf);
    QlGeoPoint minusInfPoint = WdbTest::Point(-inf, 2);
    QlGeoLine nanLine;
    const QlPoint2D nanPath[] = {{1, 1}, {nan, 2}, {3, 3}};
    ASSERT_TRUE(nanLine.Make(nanPath, 3));
    QlGeoRegion nanRegion;
    const QlPoint2D nanRing[] = {{1, 1}, {4, 1}, {2, nan}, {1, 4}, {1, 1}};
    ASSERT_TRUE(nanRegion.Make(nanRing, 5));

    struct Case {
        QlDataset::DatasetType type;
        QlGeometry* good1;
        QlGeometry* good2;
        std::vector<QlGeometry*> bad;
    };
    QlGeoPoint p1 = WdbTest::Point(1, 1), p2 = WdbTest::Point(3, 4);
    QlGeoLine l1 = WdbTest::Segment(1, 1, 2, 2), l2 = WdbTest::Segment(2, 2, 3, 4);
    QlGeoRegion r1 = WdbTest::Square(1, 1), r2 = WdbTest::Square(2, 3);
    const Case cases[] = {
        {QlDataset::Point, &p1, &p2, {&nanPoint, &infPoint, &minusInfPoint}},
        {QlDataset::Line, &l1, &l2, {&nanLine}},
        {QlDataset::Region, &r1, &r2, {&nanRegion}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QlDatasetVector* dv = NewDataset(*ds, ("Finite" + std::to_string(int(c.type))).c_str(), c.type);
        ASSERT_TRUE(dv);
        QlRecordset* rs = dv->Query(StoredValuesAll());
        ASSERT_TRUE(rs);
        ASSERT_EQ(StoredValuesAdd(*rs, c.good1), 1);
        ASSERT_EQ(StoredValuesAdd(*rs, c.good2), 2);
        TakeIdsFrom("");
        for (QlGeometry* bad : c.bad) {
            EXPECT_LE(rs->AddNew(bad, 0), 0);
            EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
            EXPECT_TRUE(GeometryRefusalLogged());

            ASSERT_TRUE(rs->SeekID(1));
            ASSERT_TRUE(rs->Edit());
            EXPECT_FALSE(rs->SetGeometry(*bad));
            EXPECT_TRUE(GeometryRefusalLogged());
            rs->CancelUpdate();
        }
        dv->ReleaseRecordset(rs);

        ASSERT_TRUE(dv->ComputeBounds());
        EXPECT_EQ(dv->GetBounds(), QlRect2D(1, 4, 3, 1));
        QlRecordset* window = dv->Query(StoredValuesWindow(QlRect2D(-10, 10, 10, -10)));
        ASSERT_TRUE(window);
        EXPECT_EQ(StoredValuesIds(*window), (std::vector<int>{1, 2}));
        window->MoveFirst();
        QlGeometry* stored = nullptr;
        ASSERT_TRUE(window->GetGeometry(stored));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->GetBounds(), c.good1->GetBounds());
        delete stored;
        dv->ReleaseRecordset(window);
    }
}

INSTANTIATE_TEST_SUITE_P(Providers, StoredValuesTest,
                         ::testing::Values(kStoredValuesWorkspace, kStoredValuesFileDatabase),
                         [](const ::testing::TestParamInfo<StoredValuesProvider>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
