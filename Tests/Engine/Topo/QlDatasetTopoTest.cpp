#include "Engine/QlDatasetTopo.h"
#include "Engine/QlWebDatasetVector.h"
#include "Engine/Vector/VectorTestKit.h"

namespace {

using namespace Qel;
using namespace VectorTest;

class Topo : public QlDatasetTopo {
public:
    explicit Topo(QlDataSource* ds) { m_pDataSource = ds; }
    unsigned char Open() override { return m_bOpen = 1; }
    void Close() override { m_bOpen = 0; }
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    QlString GetName() override { return m_strName; }
    unsigned char Rename(const QlString&) override { return 0; }
    int GetOptions() override { return 0; }
    unsigned char SaveInfo() override { return 0; }
    unsigned char RefreshInfo() override { return 0; }
    void SetOptions(int) override {}
};

class TopoTest : public VectorFixture {};

TEST_F(TopoTest, MembersOrderedByTypeAndRules)
{
    Topo topo(&source);
    MemoryDataset* p = Dataset("p", QlDataset::Point);
    MemoryDataset* r = Dataset("r", QlDataset::Region);
    MemoryDataset* l = Dataset("l", QlDataset::Line);
    ASSERT_TRUE(topo.AddDataset(p, 1));
    ASSERT_TRUE(topo.AddDataset(r, 2));
    ASSERT_TRUE(topo.AddDataset(l, 3));
    EXPECT_FALSE(topo.AddDataset(l, 3));
    QlArray<QlTopoDTPricision> members;
    ASSERT_TRUE(topo.GetAllRelation(members));
    ASSERT_EQ(members.GetSize(), 3);
    EXPECT_EQ(members[0].dataset, p);
    EXPECT_EQ(members[1].dataset, l);
    EXPECT_EQ(members[2].dataset, r);
    EXPECT_TRUE(topo.AddRule(r, TopoRegionOverlap));
    EXPECT_FALSE(topo.AddRule(r, TopoRegionOverlap));
    EXPECT_FALSE(topo.AddRule(l, TopoRegionOverlap));
    EXPECT_FALSE(topo.AddRule(r, r, TopoRegionOverlap));
    EXPECT_TRUE(topo.AddRule(p, r, TopoPointNotContained));
    EXPECT_FALSE(topo.AddRule(r, p, TopoPointNotContained));
    EXPECT_EQ(topo.GetDirtyAreaDataset(), nullptr);
}

TEST(WebVector, FieldList)
{
    QlWebDatasetVector web;
    QlFieldInfo field;
    field.m_strName = "A";
    EXPECT_TRUE(web.SetFieldInfo(3, field));
    EXPECT_EQ(web.GetFieldCount(), 4);
    QlFieldInfo out;
    EXPECT_FALSE(web.GetFieldInfo(QlString("Missing"), out));
    EXPECT_STREQ(out.m_strName.Cstr(), "Missing");
    EXPECT_TRUE(web.Open());
    EXPECT_TRUE(web.Open());
}

}  // namespace
