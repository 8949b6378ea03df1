// The vector register read when an Oracle data source opens on the kit's
// server: rows written by SQL in both layouts become closed dataset objects
// in their places; datasets made by creation come back where they were.
#include "OrcDatasetKit.h"

#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetRaster.h"
#include "OrcEngine/QlOrcDatasetTopo.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Qel;

namespace {

// The tests write register rows by SQL through Row and Raster while source is closed, open it, and
// compare Tree() with one expected line, so a lost, misplaced or reordered row shows as a text
// difference. The rows must be there before Open, because the datasets are built from the
// registers at that moment.
class QlOrcDataSourceRegisterTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override
    {
        Start("qlorcdatasourceregistertest");
        if (!PgTestServer::Available())
            return;
        // Left closed so that the next Open reads the rows a test has written in the meantime.
        source.Close();
    }

    // A register row: identifier, name, table, type, VnIsSub, parent and
    // option, and further "column = value" assignments.
    void Row(int id, const std::string& name, const std::string& table, int type, const char* isSub, int parent = 0,
             int option = 0, const std::string& more = "")
    {
        // A null pointer becomes the bare word null and an empty string a quoted empty text; the
        // test of the older layout uses both.
        const std::string sub = isSub ? "'" + std::string(isSub) + "'" : "null";
        // Texts go into the statement unescaped, so they must not hold a quote. The index table
        // name starts with a blank, which the reader drops: Roads comes back with vn_idx_ROADS. A
        // failing ASSERT ends this helper, but not the test that called it.
        ASSERT_TRUE(Sql("insert into VnRegister(VnDatasetID, VnDatasetName, VnTableName, VnIndexTableName, "
                        "VnDatasetType, VnIsSub, VnParentID, VnOption, VnLastUpDate) values (" +
                        std::to_string(id) + ", '" + name + "', '" + table + "', ' vn_idx_" + table + "', " +
                        std::to_string(type) + ", " + sub + ", " + std::to_string(parent) + ", " +
                        std::to_string(option) + ", SYSDATE)"));
        // Run as a second statement, the assignments can also replace a column the insert has just
        // filled, as VnParentID = 'abc' does.
        if (!more.empty()) {
            ASSERT_TRUE(Sql("update VnRegister set " + more + " where VnDatasetID = " + std::to_string(id)));
        }
    }

    // A raster register row: identifier, name, table, type, pyramid and
    // level, block side (0 for null) and further assignments.
    void Raster(int id, const std::string& name, const std::string& table, int type, const std::string& pyramid,
                int level, int side, const std::string& more = "")
    {
        // Later checks rest on these fixed values: option 2, codec 11, pixel format 8, 1000 by 700
        // pixels. VnMaxBlockSize is not among the columns, so a row that does not set it through
        // the further assignments leaves the size to be worked out by the reader.
        ASSERT_TRUE(Sql("insert into VnImgRegister(VnDatasetID, VnDatasetName, VnTableName, VnDatasetType, VnOption, "
                        "VnEncType, VnPixelFormat, VnWidth, VnHeight, VneBlockSize, VnPyramid, VnPyramidLevel, "
                        "VnGeoLeft, VnGeoTop, VnGeoRight, VnGeoBottom) values (" +
                        std::to_string(id) + ", '" + name + "', '" + table + "', " + std::to_string(type) +
                        ", 2, 11, 8, 1000, 700, " + (side ? std::to_string(side) : "null") + ", '" + pyramid +
                        "', " + std::to_string(level) + ", 0, 700, 1000, 0)"));
        if (!more.empty()) {
            ASSERT_TRUE(Sql("update VnImgRegister set " + more + " where VnDatasetID = " + std::to_string(id)));
        }
    }

    // Gives a PostgreSQL expression rather than bare digits: the bytes 01 02 become decode('0102',
    // 'hex'), ready for the right side of an assignment.
    static std::string Hex(const unsigned char* bytes, size_t size)
    {
        std::string out = "decode('";
        char two[3];
        for (size_t i = 0; i < size; ++i) {
            std::snprintf(two, sizeof two, "%02x", bytes[i]);
            out += two;
        }
        return out + "', 'hex')";
    }

    // The stored form of a rectangle's region.
    static std::string ClipBytes()
    {
        QlGeoRegion region;
        // The ring is closed by repeating its first point. Its largest x, 290, is the right edge
        // the raster test expects of the clip region.
        const QlPoint2D ring[] = {{10, 10}, {290, 10}, {290, 200}, {10, 200}, {10, 10}};
        // EXPECT, because an ASSERT returns without a value and does not compile in a function
        // that returns a string.
        EXPECT_TRUE(region.Make(ring, 5));
        QlMemoryStream stream;
        stream.Open(QlStreamStore, 256);
        EXPECT_TRUE(region.SaveGeoData(stream, QlDataCodec::encRaw, false));
        return Hex(stream.GetData(), static_cast<size_t>(stream.GetPosition()));
    }

    // "name[sub,sub]" of every listed dataset, in list order.
    std::string Tree()
    {
        // While building the text, this also checks that listed datasets are closed and unmodified
        // and that tiers and sub-datasets point back to their owner. Call it before a test opens a
        // dataset, or those checks fail.
        std::string out;
        for (int i = 0; i < source.GetDatasetCount(); ++i) {
            QlDataset* d = source.GetDataset(i);
            out += (out.empty() ? "" : " ") + std::string(d->GetName().Cstr());
            std::string subs;
            if (d->IsTopoDataset()) {
                // A topology has four fixed places, and an empty one is written as a dash. A
                // dataset in the wrong place therefore changes the text: with point errors alone
                // it reads [Vn_PE_Topo,-,-,-].
                auto* topo = static_cast<QlDatasetTopo*>(d);
                for (QlDatasetVector* e : {topo->GetPointErrorDataset(), topo->GetLineErrorDataset(),
                                           topo->GetRegionErrorDataset(), topo->GetDirtyAreaDataset()})
                    subs += std::string(subs.empty() ? "" : ",") + (e ? e->GetName().Cstr() : "-");
            } else if (d->IsRaster()) {
                auto* r = static_cast<QlDatasetRaster*>(d);
                for (QlDataset* tier : r->GetPyramidDatasets()) {
                    subs += (subs.empty() ? "" : ",") + std::string(tier->GetName().Cstr());
                    EXPECT_EQ(static_cast<QlDatasetRaster*>(tier)->GetParentDataset(), d);
                    EXPECT_FALSE(tier->IsModified()) << tier->GetName().Cstr();
                }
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

    QlOrcDatasetRaster* Image(const char* name)
    {
        QlDataset* d = source.GetDataset(QlString(name));
        // Null stands for a missing name as well as for a dataset that is not a raster.
        return d && d->IsRaster() ? static_cast<QlOrcDatasetRaster*>(d) : nullptr;
    }

    QlOrcDatasetVector* Listed(const char* name)
    {
        // The kind is not tested here, so the name must be that of a vector dataset.
        return static_cast<QlOrcDatasetVector*>(source.GetDataset(QlString(name)));
    }
};

}  // namespace

// In this layout a row finds its owner by parent identifier, by LIB_ and the owner's table name,
// or by LIB_VNDATASET_ and the owner's identifier. Rows without a usable owner are listed at the
// top in register order.
TEST_F(QlOrcDataSourceRegisterTest, LayoutFromVersion50PlacesRowsByTableName)
{
    QL_PG_REQUIRE();
    source.Open();
    EXPECT_EQ(source.GetDatasetCount(), 0);  // an empty register
    source.Close();
    // Both columns are declared NOT NULL; without this change the nulls of Streets, which the
    // reader must replace by 256 and 0.6, could not be written.
    ASSERT_TRUE(Sql("alter table VnRegister alter column VnMaxGeometrySize drop not null"));
    ASSERT_TRUE(Sql("alter table VnRegister alter column VnOptimizeRatio drop not null"));
    // The option carries two settings: 0x10000 asks for the tile index, and 0x300 shifted right by
    // eight bits is character set 3.
    Row(1, "Roads", "ROADS", 3, "N", 0, 0x10300, "VnMaxGeometrySize = 10000, VnDescription = 'main roads'");
    Row(2, "Lib_ROADS", "LIB_ROADS", 5, "N");
    Row(3, "Streets", "STREETS", 4, "P", 0, 0, "VnMaxGeometrySize = null, VnOptimizeRatio = null");
    Row(4, "STREETS_Node", "STREETS_NODE", 1, "S", 3);
    Row(5, "Topo", " ", 154, "P");
    Row(6, "Vn_PE_Topo", "VN_PE_TOPO", 1, "N", 5);
    Row(7, "Sub", "SUB", 5, "N", 3);
    // Self is its own parent and Later names a row that follows it; neither is hung below another
    // dataset, so both stay at the top.
    Row(8, "Self", "SELF", 5, "N", 8);
    Row(9, "Later", "LATER", 5, "N", 10);
    // What follows LIB_VNDATASET_ must be a whole number: 1 puts Tiles below Roads, while 12x and
    // an empty rest leave Odd and Empty at the top.
    Row(10, "Odd", "LIB_VNDATASET_12x", 5, "N");
    Row(11, "Tiles", "LIB_VNDATASET_1", 5, "N");
    Row(12, "Empty", "LIB_VNDATASET_", 5, "N");
    // A nonzero VnLTUserID keeps the row out of the list.
    Row(13, "Checked", "CHECKED", 5, "N", 0, 0, "VnLTUserID = 7");
    // The dynamic index flag wins over the stored index type 2.
    Row(14, "Grid", "GRID", 5, "N", 0, 0, "VnDynamicIndex = 1, VnIndexType = 2");
    // Index type 4 reads as no index here, but as the tile index in the layout before version 50.
    Row(15, "Kept", "KEPT", 5, "N", 0, 0, "VnIndexType = 4, VnTinTolerance = 0.0000001");
    // The topology is its parent, yet VN_XX_ names none of the four places, so the dataset is
    // listed by itself.
    Row(16, "Other", "VN_XX_TOPO", 1, "N", 5);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Tree(), "Roads[Lib_ROADS,Tiles] Streets[STREETS_Node,Sub] Topo[Vn_PE_Topo,-,-,-] Self Later Odd "
                      "Empty Grid Kept Other");
    // The tile dataset is marked a sub-dataset, once.
    EXPECT_EQ(OrcTestKit::Column(kit, "select VnIsSub from VnRegister where VnDatasetID = 2"),
              std::vector<std::string>{"S"});
    // Ends the transaction of the select above, so that the kit's connection does not hold it
    // across the reopening of source.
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
    // The first opening has already changed the mark of Lib_ROADS to S, so this one finds nothing
    // to correct and sends no update.
    for (const std::string& sent : Oci::OciFaultStatements(source.GetConnection()->m_pEnv))
        EXPECT_TRUE(sent.compare(0, 6, "Update") != 0 && sent.compare(0, 6, "update") != 0) << sent;
    EXPECT_EQ(Tree(), "Roads[Lib_ROADS,Tiles] Streets[STREETS_Node,Sub] Topo[Vn_PE_Topo,-,-,-] Self Later Odd "
                      "Empty Grid Kept Other");
}

// With version 40 stored, the mark decides: N and P rows are listed, S rows in either letter case
// need an owner, and other marks, empty or null included, drop the row.
TEST_F(QlOrcDataSourceRegisterTest, LayoutBeforeVersion50PlacesRowsByTheirMark)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Sql("update VnDataSourceInfo set VnVersion = 40"));
    Row(1, "Roads", "ROADS", 3, "N", 0, 0x10000, "VnDescription = 'main roads'");
    Row(2, "Lib_ROADS", "LIB_ROADS", 5, "S");
    Row(3, "Streets", "STREETS", 4, "P");
    Row(4, "Streets_Node", "STREETS_NODE", 1, "s");
    // There is no table LONELY to own this row, nor a table PLAIN for LIB_PLAIN below; both rows
    // are dropped instead of being listed at the top.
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

TEST_F(QlOrcDataSourceRegisterTest, ARowThatCannotBeReadFailsTheOpening)
{
    QL_PG_REQUIRE();
    // A parent held as text lets a row carry a value the register's reader
    // cannot take: the opening fails instead of listing the rows before it.
    ASSERT_TRUE(Sql("alter table VnRegister drop column VnParentID"));
    ASSERT_TRUE(Sql("alter table VnRegister add (VnParentID varchar2(10) default '0' not null)"));
    Row(1, "Roads", "ROADS", 3, "N");
    // The bad value stands between two good rows, so a reader that kept what it had read so far
    // would leave Roads in the list.
    Row(2, "Broken", "BROKEN", 3, "N", 0, 0, "VnParentID = 'abc'");
    Row(3, "Rivers", "RIVERS", 3, "N");
    log.Reset();
    EXPECT_FALSE(source.Open());
    EXPECT_EQ(source.GetDatasetCount(), 0);
    EXPECT_EQ(log.Count(400, 29521), 1);
}

TEST_F(QlOrcDataSourceRegisterTest, CreatedDatasetsComeBackInTheirPlaces)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(source.Open());
    ASSERT_NE(source.CreateDatasetVector(Info("Line", 3)), nullptr);
    ASSERT_NE(source.CreateDatasetVector(Info("Net", 4)), nullptr);
    QlDatasetVector* parcels = source.CreateDatasetVector(Info("Parcels", 5, 0x10000));
    ASSERT_NE(parcels, nullptr);
    // The tile dataset is made by hand, under the miniature name Parcels gives, and then added to
    // Parcels. The reopened source has to find this same place from the registers.
    auto* tiles = new QlOrcDatasetVector(&source, "", "", QlDataset::Region);
    ASSERT_TRUE(tiles->Create(parcels->GetMiniatureDtName(), parcels, Info("tiles", 5)));
    static_cast<QlOrcDatasetVector*>(parcels)->AddSubDataset(tiles);
    // The name is read while source is still open; the pointers taken above are not used after
    // Close.
    const std::string made =
        "Line Net[Net_Node] Parcels[" + std::string(tiles->GetName().Cstr()) + "] Topo[-,-,-,-] Photo[Photo_1,Photo_2]";
    source.Close();
    Row(1000, "Topo", " ", 154, "P");
    // Rasters have a register of their own and are listed after the vector datasets, whatever
    // their identifiers.
    Raster(1, "Photo", "PHOTO", 81, " ", 0, 256);
    Raster(2, "Photo_1", "PHOTO_1", 81, "PHOTO", 1, 256);
    Raster(3, "Photo_2", "PHOTO_2", 81, "PHOTO", 2, 256);
    // The tile option as its registration stores it.
    ASSERT_TRUE(Sql("update VnRegister set VnOption = 65536 where VnDatasetName = 'Parcels'"));
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Tree(), made);
    source.Close();
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Tree(), made);
    QlDatasetVector* net = static_cast<QlDatasetVector*>(source.GetDataset(QlString("Net")));
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->Open());
    // Opening the network has opened its node dataset with it.
    EXPECT_TRUE(net->GetSubDatasets()[0]->IsOpen());
    EXPECT_EQ(net->GetFieldCount(), 16);
}

TEST_F(QlOrcDataSourceRegisterTest, RasterRowsBecomeRastersWithTheirTiers)
{
    QL_PG_REQUIRE();
    // Raster writes null for a block side of 0, which NoBlock needs.
    ASSERT_TRUE(Sql("alter table VnImgRegister alter column VneBlockSize drop not null"));
    std::string palette;
    {
        unsigned char bytes[1024];
        // Four bytes make one colour. Colour 1 is bytes 4 to 7, with the values 1, 2, 3 and 4, so
        // the check below can tell the order of the bytes and sees that the 4 is cleared.
        for (int i = 0; i < 1024; ++i)
            bytes[i] = static_cast<unsigned char>(i / 4 + i % 4);
        palette = Hex(bytes, sizeof bytes);
    }
    // Rows out of order: a tier before its base, levels 2 before 1.
    Raster(1, "Photo_2", "PHOTO_T_2", 81, "PHOTO_T", 2, 128);
    // The null lowest height and null no-value marker must both be read as 0.
    Raster(2, "Photo", "PHOTO_T", 81, " ", 0, 256,
           "VnPalette = " + palette + ", VnClipRegion = " + ClipBytes() + ", VnDescription = 'aerial', "
           "VnMinZ = null, VnNovalue = null");
    // The base is found by table name without regard to case: photo_t leads to PHOTO_T. The stored
    // 9000 must be kept instead of a computed size.
    Raster(3, "Photo_1", "PHOTO_T_1", 81, "photo_t", 1, 256, "VnMaxBlockSize = 9000");
    Raster(4, "ByName", "BYNAME_T", 81, "Photo", 1, 256);  // the base's name is no table name
    Raster(5, "Lost", "LOST", 81, "NOBODY", 2, 256);
    Raster(6, "NoBlock", "NOBLOCK", 83, " ", 0, 0);
    Raster(7, "ZeroBlock", "ZEROBLOCK", 83, " ", 0, 256, "VneBlockSize = 0");
    // Three palette bytes do not fill one colour of four, so the palette stays empty. The
    // unreadable clip region becomes null, and the raster is listed all the same.
    Raster(8, "Grid", "GRID", 83, " ", 0, 64,
           "VnPixelFormat = 3200, VnPalette = decode('010203', 'hex'), VnClipRegion = decode('0102030405060708', "
           "'hex'), VnNovalue = -5");
    // Six bytes give one whole colour; the two left over are ignored.
    Raster(9, "BadClip", "BADCLIP", 81, " ", 0, 256,
           "VnPalette = decode('010203040506', 'hex'), VnClipRegion = decode('ffffffff0102030405060708', 'hex')");
    // One bit per pixel: 1001 pixels need 125.125 bytes, rounded up to 126 for a row.
    Raster(10, "Mono", "MONO", 81, " ", 0, 256, "VnPixelFormat = 1, VnWidth = 1001");
    Raster(11, "Empty", "EMPTY", 81, " ", 0, 256, "VnWidth = 0");
    // 64 characters fill the name columns to their full width, so a buffer without room for the
    // end would cut the name.
    const std::string longest(64, 'L');
    Raster(12, longest, longest, 81, " ", 0, 256);
    // Shares identifier 12 with the raster above without a clash, and comes first in the list
    // though it is written last.
    Row(12, "Roads", "ROADS", 3, "N");
    log.Reset();
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Tree(), "Roads Photo[Photo_1,Photo_2] Grid BadClip Mono " + longest);
    EXPECT_EQ(log.Count(400, 29541), 2);  // NoBlock, ZeroBlock
    EXPECT_EQ(log.Count(200, 29542), 2);  // Grid's 3 bytes, BadClip's 6
    EXPECT_EQ(log.Count(400, 29543), 1);

    QlOrcDatasetRaster* photo = Image("Photo");
    ASSERT_NE(photo, nullptr);
    const QlDatasetRasterInfo& info = *photo->GetInfo();
    EXPECT_EQ(photo->GetID(), 2);
    EXPECT_EQ(photo->GetDataSource(), &source);
    EXPECT_STREQ(photo->GetTableName().Cstr(), "PHOTO_T");
    EXPECT_EQ(info.m_nOptions, 2);
    EXPECT_EQ(static_cast<int>(info.m_nCodecType), 11);
    // Part blocks count as whole ones: 1000 / 256 gives 4 columns and 700 / 256 gives 3 rows.
    EXPECT_EQ(info.m_nColBlockCount, 4);
    EXPECT_EQ(info.m_nRowBlockCount, 3);
    EXPECT_EQ(info.m_nRowBytes, 1000);
    // With no size stored, the reader takes the height times the bytes of a row plus 4, here
    // 700004.
    EXPECT_EQ(photo->GetMaxBlockSize(), 700 * 1000 + 4);
    EXPECT_EQ(info.m_dMinZ, 0);
    EXPECT_EQ(info.m_dNoValue, 0);
    EXPECT_STREQ(info.m_strDescription.Cstr(), "aerial");
    EXPECT_EQ(info.m_bounds.left, 0);
    EXPECT_EQ(info.m_bounds.top, 700);
    EXPECT_EQ(info.m_bounds.right, 1000);
    ASSERT_EQ(info.m_colorset.GetSize(), 256);
    EXPECT_EQ(info.m_colorset[1], 1u | 2u << 8 | 3u << 16);  // the fourth byte cleared
    ASSERT_NE(photo->GetClipRegion(), nullptr);
    EXPECT_DOUBLE_EQ(photo->GetClipRegion()->GetBounds().right, 290);
    auto* first = static_cast<QlOrcDatasetRaster*>(photo->GetPyramidDatasets()[0]);
    EXPECT_EQ(first->GetMaxBlockSize(), 9000);
    EXPECT_EQ(source.GetDataset(QlString("Photo_1")), nullptr);  // only in the tier list

    QlOrcDatasetRaster* grid = Image("Grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetInfo()->m_nRowBytes, 4000);
    EXPECT_EQ(grid->GetInfo()->m_colorset.GetSize(), 0);
    EXPECT_EQ(grid->GetClipRegion(), nullptr);
    EXPECT_EQ(grid->GetNoValue(), -5);
    EXPECT_EQ(Image("BadClip")->GetInfo()->m_colorset.GetSize(), 1);
    EXPECT_EQ(Image("BadClip")->GetClipRegion(), nullptr);
    EXPECT_EQ(Image("Mono")->GetInfo()->m_nRowBytes, 126);
    EXPECT_EQ(Image("Mono")->GetMaxBlockSize(), 700 * 126 + 4);
    // Opening attaches only; closing leaves the record as read.
    ASSERT_TRUE(photo->Open());
    EXPECT_TRUE(photo->IsOpen());
    photo->Close();
    EXPECT_FALSE(photo->IsOpen());
    EXPECT_FALSE(photo->IsModified());
    EXPECT_NE(photo->GetDateCreated(), QlTime());

    // Reopening finds the same tree.
    source.Close();
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Tree(), "Roads Photo[Photo_1,Photo_2] Grid BadClip Mono " + longest);
}

// The opening itself has to add the dropped column. Existing rows get 0, which the reader treats
// as not stored, so Photo again reports the computed 700004.
TEST_F(QlOrcDataSourceRegisterTest, OlderRasterRegisterGainsTheLargestBlockColumn)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Sql("update VnDataSourceInfo set VnVersion = 40"));
    ASSERT_TRUE(Sql("alter table VnImgRegister drop column VnMaxBlockSize"));
    Raster(1, "Photo", "PHOTO", 81, " ", 0, 256, "VnDescription = 'unread'");
    Raster(2, "Tier", "TIER", 81, "PHOTO", 1, 256);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Columns("VnImgRegister").find("VNMAXBLOCKSIZE") != std::string::npos, true);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(OrcTestKit::Column(kit, "select VnMaxBlockSize from VnImgRegister order by VnDatasetID"),
              (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(Tree(), "Photo[Tier]");
    QlOrcDatasetRaster* photo = Image("Photo");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->GetMaxBlockSize(), 700 * 1000 + 4);
    EXPECT_EQ(photo->GetOptions(), 2);
    EXPECT_STREQ(photo->GetInfo()->m_strDescription.Cstr(), "");  // not in this layout
}
