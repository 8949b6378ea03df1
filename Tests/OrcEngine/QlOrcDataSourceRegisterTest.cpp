// The vector register read when an Oracle data source opens on the kit's
// server: rows written by SQL in both layouts become closed dataset objects
// in their places; datasets made by creation come back where they were.
#include "OrcDatasetKit.h"

#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetTopo.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qel;

namespace {

class QlOrcDataSourceRegisterTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override
    {
        Start("qlorcdatasourceregistertest");
        if (!PgTestServer::Available())
            return;
        source.Close();
    }

    // A register row: identifier, name, table, type, VnIsSub, parent and
    // option, and further "column = value" assignments.
    void Row(int id, const std::string& name, const std::string& table, int type, const char* isSub, int parent = 0,
             int option = 0, const std::string& more = "")
    {
        const std::string sub = isSub ? "'" + std::string(isSub) + "'" : "null";
        ASSERT_TRUE(Sql("insert into VnRegister(VnDatasetID, VnDatasetName, VnTableName, VnIndexTableName, "
                        "VnDatasetType, VnIsSub, VnParentID, VnOption, VnLastUpDate) values (" +
                        std::to_string(id) + ", '" + name + "', '" + table + "', ' vn_idx_" + table + "', " +
                        std::to_string(type) + ", " + sub + ", " + std::to_string(parent) + ", " +
                        std::to_string(option) + ", SYSDATE)"));
        if (!more.empty())
            ASSERT_TRUE(Sql("update VnRegister set " + more + " where VnDatasetID = " + std::to_string(id)));
    }

    // "name[sub,sub]" of every listed dataset, in list order.
    std::string Tree()
    {
        std::string out;
        for (int i = 0; i < source.GetDatasetCount(); ++i) {
            QlDataset* d = source.GetDataset(i);
            out += (out.empty() ? "" : " ") + std::string(d->GetName().Cstr());
            std::string subs;
            if (d->IsTopoDataset()) {
                auto* topo = static_cast<QlDatasetTopo*>(d);
                for (QlDatasetVector* e : {topo->GetPointErrorDataset(), topo->GetLineErrorDataset(),
                                           topo->GetRegionErrorDataset(), topo->GetDirtyAreaDataset()})
                    subs += std::string(subs.empty() ? "" : ",") + (e ? e->GetName().Cstr() : "-");
            } else if (d->IsVector()) {
                auto* v = static_cast<QlDatasetVector*>(d);
                for (int j = 0; j < v->GetSubDatasets().GetSize(); ++j) {
                    subs += (subs.empty() ? "" : ",") + std::string(v->GetSubDatasets()[j]->GetName().Cstr());
                    EXPECT_EQ(v->GetSubDatasets()[j]->GetParentDataset(), d);
                }
            }
            if (!subs.empty())
                out += "[" + subs + "]";
            EXPECT_FALSE(d->IsOpen()) << d->GetName().Cstr();
            EXPECT_FALSE(d->IsModified()) << d->GetName().Cstr();
        }
        return out;
    }

    QlOrcDatasetVector* Listed(const char* name)
    {
        return static_cast<QlOrcDatasetVector*>(source.GetDataset(QlString(name)));
    }
};

}  // namespace

TEST_F(QlOrcDataSourceRegisterTest, LayoutFromVersion50PlacesRowsByTableName)
{
    QL_PG_REQUIRE();
    source.Open();
    EXPECT_EQ(source.GetDatasetCount(), 0);  // an empty register
    source.Close();
    ASSERT_TRUE(Sql("alter table VnRegister alter column VnMaxGeometrySize drop not null"));
    ASSERT_TRUE(Sql("alter table VnRegister alter column VnOptimizeRatio drop not null"));
    Row(1, "Roads", "ROADS", 3, "N", 0, 0x10300, "VnMaxGeometrySize = 10000, VnDescription = 'main roads'");
    Row(2, "Lib_ROADS", "LIB_ROADS", 5, "N");
    Row(3, "Streets", "STREETS", 4, "P", 0, 0, "VnMaxGeometrySize = null, VnOptimizeRatio = null");
    Row(4, "STREETS_Node", "STREETS_NODE", 1, "S", 3);
    Row(5, "Topo", " ", 154, "P");
    Row(6, "Vn_PE_Topo", "VN_PE_TOPO", 1, "N", 5);
    Row(7, "Sub", "SUB", 5, "N", 3);
    Row(8, "Self", "SELF", 5, "N", 8);
    Row(9, "Later", "LATER", 5, "N", 10);
    Row(10, "Odd", "LIB_VNDATASET_12x", 5, "N");
    Row(11, "Tiles", "LIB_VNDATASET_1", 5, "N");
    Row(12, "Empty", "LIB_VNDATASET_", 5, "N");
    Row(13, "Checked", "CHECKED", 5, "N", 0, 0, "VnLTUserID = 7");
    Row(14, "Grid", "GRID", 5, "N", 0, 0, "VnDynamicIndex = 1, VnIndexType = 2");
    Row(15, "Kept", "KEPT", 5, "N", 0, 0, "VnIndexType = 4, VnTinTolerance = 0.0000001");
    Row(16, "Other", "VN_XX_TOPO", 1, "N", 5);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Tree(), "Roads[Lib_ROADS,Tiles] Streets[STREETS_Node,Sub] Topo[Vn_PE_Topo,-,-,-] Self Later Odd "
                      "Empty Grid Kept Other");
    // The tile dataset is marked a sub-dataset, once.
    EXPECT_EQ(OrcTestKit::Column(kit, "select VnIsSub from VnRegister where VnDatasetID = 2"),
              std::vector<std::string>{"S"});
    kit.TransCommit();
    QlOrcDatasetVector* roads = Listed("Roads");
    ASSERT_NE(roads, nullptr);
    EXPECT_EQ(roads->GetInfo()->GetIndexType(), IndexLibTile);
    EXPECT_EQ(roads->GetMaxGeoSize(), 10000);
    EXPECT_EQ(roads->GetOnceFetchCountSetting(), 2097);
    EXPECT_EQ(static_cast<int>(roads->GetCharset()), 3);
    EXPECT_STREQ(roads->GetInfo()->m_strDescription.Cstr(), "main roads");
    EXPECT_STREQ(roads->GetIndexTableName().Cstr(), "vn_idx_ROADS");
    QlOrcDatasetVector* streets = Listed("Streets");
    ASSERT_NE(streets, nullptr);
    EXPECT_EQ(streets->GetMaxGeoSize(), 256);
    EXPECT_EQ(streets->GetOptimizeRatio(), 0.6);
    EXPECT_EQ(streets->GetOptimizeCount(), 100000);
    EXPECT_EQ(streets->GetInfo()->m_nLockedUserID, -1);
    EXPECT_EQ(Listed("Grid")->GetInfo()->GetIndexType(), IndexDynamicGrid);
    EXPECT_EQ(Listed("Kept")->GetInfo()->GetIndexType(), IndexNone);
    EXPECT_EQ(Listed("Kept")->GetInfo()->m_dTinTolerance, 0.0000001);
    auto* topo = static_cast<QlOrcDatasetTopo*>(source.GetDataset(QlString("Topo")));
    ASSERT_NE(topo, nullptr);
    EXPECT_EQ(topo->GetID(), 5);
    EXPECT_EQ(source.GetDataset(QlString("Checked")), nullptr);

    // Reopening writes nothing of the rows it read.
    source.Close();
    ASSERT_TRUE(source.Open());
    for (const std::string& sent : Oci::OciFaultStatements(source.GetConnection()->m_pEnv))
        EXPECT_TRUE(sent.compare(0, 6, "Update") != 0 && sent.compare(0, 6, "update") != 0) << sent;
    EXPECT_EQ(Tree(), "Roads[Lib_ROADS,Tiles] Streets[STREETS_Node,Sub] Topo[Vn_PE_Topo,-,-,-] Self Later Odd "
                      "Empty Grid Kept Other");
}

TEST_F(QlOrcDataSourceRegisterTest, LayoutBeforeVersion50PlacesRowsByTheirMark)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Sql("update VnDataSourceInfo set VnVersion = 40"));
    Row(1, "Roads", "ROADS", 3, "N", 0, 0x10000, "VnDescription = 'main roads'");
    Row(2, "Lib_ROADS", "LIB_ROADS", 5, "S");
    Row(3, "Streets", "STREETS", 4, "P");
    Row(4, "Streets_Node", "STREETS_NODE", 1, "s");
    Row(5, "Lonely", "LONELY_NODE", 1, "S");
    Row(6, "Marked", "MARKED", 3, "X");
    Row(7, "Unmarked", "UNMARKED", 3, "");
    Row(8, "Null", "NULLMARK", 3, nullptr);
    Row(9, "Plain", "LIB_PLAIN", 5, "S");
    Row(10, "Kept", "KEPT", 3, "N", 0, 0, "VnIndexType = 4");
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.GetVersion(), 40);
    EXPECT_EQ(Tree(), "Roads[Lib_ROADS] Streets[Streets_Node] Kept");
    EXPECT_STREQ(Listed("Roads")->GetInfo()->m_strDescription.Cstr(), "main roads");
    EXPECT_EQ(Listed("Kept")->GetInfo()->GetIndexType(), IndexLibTile);
}

TEST_F(QlOrcDataSourceRegisterTest, CreatedDatasetsComeBackInTheirPlaces)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    ASSERT_NE(source.CreateDatasetVector(Info("Line", 3)), nullptr);
    ASSERT_NE(source.CreateDatasetVector(Info("Net", 4)), nullptr);
    QlDatasetVector* parcels = source.CreateDatasetVector(Info("Parcels", 5, 0x10000));
    ASSERT_NE(parcels, nullptr);
    auto* tiles = new QlOrcDatasetVector(&source, "", "", QlDataset::Region);
    ASSERT_TRUE(tiles->Create(parcels->GetMiniatureDtName(), parcels, Info("tiles", 5)));
    static_cast<QlOrcDatasetVector*>(parcels)->AddSubDataset(tiles);
    const std::string made = "Line Net[Net_Node] Parcels[" + std::string(tiles->GetName().Cstr()) + "]";
    source.Close();
    // The tile option as its registration stores it.
    ASSERT_TRUE(Sql("update VnRegister set VnOption = 65536 where VnDatasetName = 'Parcels'"));
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Tree(), made);
    QlDatasetVector* net = static_cast<QlDatasetVector*>(source.GetDataset(QlString("Net")));
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->Open());
    EXPECT_TRUE(net->GetSubDatasets()[0]->IsOpen());
    EXPECT_EQ(net->GetFieldCount(), 16);
}
