// The ODBC raster dataset through the engine's manager, on a store that the
// SQL Server plug-in makes on the test server: pixels, options, the
// register row and a pyramid written by one data source and found by
// another; and stored blocks turned into blocks without a server.
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "ODBCEngine/QlODBCDatasetRaster.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// A dataset of a given layout without a data source.
class LayoutRaster : public QlODBCDatasetRaster {
public:
    // Builds the layout in memory, so block and averaging code can run with no store behind it. At
    // 128 pixels a block, 300 x 200 pixels make three columns and two rows; the last column is 300
    // - 256 = 44 wide and the last row 200 - 128 = 72 high. The bounds give 0.1 units per pixel.
    LayoutRaster(DatasetType type, PixelFormat format, int codec)
    {
        m_info.m_strName = m_info.m_strTableName = "Layout";
        m_info.m_nType = type;
        m_info.m_nPixelFormat = format;
        m_info.m_nWidth = 300;
        m_info.m_nHeight = 200;
        m_info.m_nBlockSize = QlDatasetRasterInfo::IBS_128;
        m_info.m_nCodecType = static_cast<QlDataCodec::CodecType>(codec);
        m_info.m_bounds = QlRect2D(0, 20, 30, 0);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_TRUE(ValidateInfo());
    }
};

}  // namespace

// BlockFromStored takes row, column, packed size and the stored bytes. The caller owns the block
// it returns, so each one is deleted here.
TEST(ODBCDatasetRasterBlocks, StoredRowsBecomeBlocksOfTheLayout)
{
    LayoutRaster grid(QlDataset::Grid, IPF_LONG, 9);
    // NULL: the no-value; the edge block keeps its valid size.
    QlImgBlock* empty = grid.BlockFromStored(1, 2, (44 << 16) + 72, nullptr, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetValue(3, 3), -9999);
    EXPECT_EQ(empty->GetValidSize().cx, 44);
    EXPECT_EQ(empty->GetValidSize().cy, 72);
    EXPECT_DOUBLE_EQ(empty->GetBounds().left, 25.6);
    EXPECT_NEAR(empty->GetBounds().bottom, 0, 1e-9);
    EXPECT_FALSE(empty->IsModified());
    delete empty;
    // Sizes beyond the block and garbage: the layout's size, the no-value.
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7};
    // Each half of 0x7FFF7FFF is 32767, far over the 128 of a block. Unreadable bytes still give a
    // full block, not null.
    QlImgBlock* bad = grid.BlockFromStored(0, 0, 0x7FFF7FFF, junk, sizeof junk);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->GetValidSize().cx, 128);
    EXPECT_EQ(bad->GetByteSize(), grid.GetBlockByteSize());
    delete bad;
    // Only a position outside the layout gives null: 200 pixels of height make rows 0 and 1, so
    // there is no row 2.
    EXPECT_FALSE(grid.BlockFromStored(2, 0, 0, nullptr, 0));
    // A raw block is taken only whole.
    LayoutRaster raw(QlDataset::Image, IPF_BYTE, 0);
    std::vector<unsigned char> bytes(static_cast<size_t>(raw.GetBlockByteSize()), 7);
    QlImgBlock* whole = raw.BlockFromStored(0, 1, (128 << 16) + 128, bytes.data(), bytes.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->GetValue(5, 5), 7);
    delete whole;
    // One byte short, and none of the 7s may show through: the pixel reads 255.
    QlImgBlock* cut = raw.BlockFromStored(0, 1, (128 << 16) + 128, bytes.data(), bytes.size() - 1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->GetValue(5, 5), 255);
    delete cut;
}

TEST(ODBCDatasetRasterBlocks, AveragesAndTierNames)
{
    LayoutRaster grid(QlDataset::Grid, IPF_FLOAT, 9);
    const double nv = -9999;
    // A missing value still weighs in the mean. 1, nv, nv, 8 counts as 1, 1, 1, 8, so 11 / 4 =
    // 2.75 and not 4.5; nv, 2, 4, 8 counts as 2, 2, 4, 8, so 16 / 4 = 4. Four missing values stay
    // missing.
    const struct {
        double a, b, c, d, mean;
    } cases[] = {{1, 2, 4, 8, 3.75}, {nv, 2, 4, 8, 4}, {1, nv, nv, 8, 2.75}, {nv, nv, nv, 8, 8}, {nv, nv, nv, nv, nv}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(grid.CalcAvgValue(c.a, c.b, c.c, c.d), c.mean);
    EXPECT_EQ(QlODBCDatasetRaster::TierName("Ab", 1), "AbTier1");
    // 26 letters plus "Tier3" would be 31 characters, so the name is cut to 30.
    EXPECT_EQ(QlODBCDatasetRaster::TierName("abcdefghijklmnopqrstuvwxyz", 3).GetLength(), 30);
    // The call succeeds although it takes only part of the mask: 0x20000 is set and 4 is left out.
    // A mask with nothing it accepts, such as 8, returns false.
    EXPECT_TRUE(grid.RegisterOption(0x20004));
    EXPECT_TRUE(grid.HasFlag(0x20000));
    EXPECT_FALSE(grid.HasFlag(4));
    EXPECT_FALSE(grid.RegisterOption(8));
    EXPECT_TRUE(grid.UnRegisterOption(0x20000));
    EXPECT_FALSE(grid.HasFlag(0x20000));
}

namespace {

class ODBCDatasetRasterTest : public ODBCTestKit::ServerTest {
protected:
    // Fills in the connection only; the caller must still call Create or Open. The result is null
    // when the manager cannot make the data source, so callers check it first.
    static std::unique_ptr<QlDataSource> Source(const std::string& database, bool readOnly = false)
    {
        std::unique_ptr<QlDataSource> source(QlDataSourceManager::CreateDataSource(16));
        if (!source)
            return nullptr;
        QlDsConnection& c = source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        c.m_bReadOnly = readOnly;
        return source;
    }
};

}  // namespace

TEST_F(ODBCDatasetRasterTest, AnotherDataSourceFindsPixelsAndTiers)
{
    QL_PG_REQUIRE();
    const std::string db = "odbcraster_manager";
    {
        // This store is destroyed at the end of the scope, so the second one cannot lean on its
        // objects in memory.
        auto store = Source(db);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->Create()) << ODBCTestKit::DiagTexts();
        QlDatasetRasterInfo info;
        info.m_strName = "Scan";
        info.m_nType = QlDataset::Image;
        info.m_nPixelFormat = IPF_RGB;
        info.m_nWidth = 400;
        info.m_nHeight = 130;
        info.m_nBlockSize = QlDatasetRasterInfo::IBS_64;
        info.m_nCodecType = QlDataCodec::encZip;
        QlDatasetRaster* r = store->CreateDatasetRaster(info);
        ASSERT_TRUE(r) << ODBCTestKit::DiagTexts();
        for (int y = 0; y < 130; ++y)
            for (int x = 0; x < 400; ++x)
                r->SetPixel(x, y, QlRGB(static_cast<unsigned char>(x), static_cast<unsigned char>(y), 9));
        r->ReleaseAllBlock();
        ASSERT_TRUE(r->BuildPyramid(1));
        // The widths halve from 400 to 200, 100 and 50; the third tier is the first that fits into
        // a single 64-pixel block.
        ASSERT_EQ(r->GetPyramidDatasets().GetSize(), 3);
        ASSERT_TRUE(r->Rename("Scanned"));
        EXPECT_GT(static_cast<QlODBCDatasetRaster*>(r)->GetMaxBlockSize(), 0);
    }
    {
        auto store = Source(db, true);
        ASSERT_TRUE(store && store->Open());
        QlDataset* d = store->GetDataset(QlString("Scanned"));
        ASSERT_TRUE(d && d->IsRaster());
        auto* r = static_cast<QlDatasetRaster*>(d);
        ASSERT_TRUE(r->Open());
        // The flag that RegisterOption leaves out is set on this raster, as seen from a fresh data
        // source.
        EXPECT_TRUE(r->HasFlag(4));
        // Rename changes the dataset's name only; the table keeps the one it was created with.
        EXPECT_EQ(r->GetTableName(), "Scan");
        // Last pixel of the raster, in an edge block: 399 - 256 = 143 for red.
        EXPECT_EQ(r->GetPixel(399, 129), QlRGB(143, 129, 9));
        ASSERT_EQ(r->GetPyramidDatasets().GetSize(), 3);
        // Index 1 is the second tier, a quarter of the full size: 400 / 4 = 100.
        auto* tier = static_cast<QlDatasetRaster*>(r->GetPyramidDatasets()[1]);
        EXPECT_EQ(tier->GetWidth(), 100);
        ASSERT_TRUE(tier->Open());
        // (4x .. 4x + 3) averaged twice: red 4x + 1 (4x + 1.5 cut twice).
        EXPECT_EQ(QlREDVAL(tier->GetPixel(10, 0)), 41);
        tier->ReleaseAllBlock();
        // A read-only data source keeps its rows as they are.
        r->SetDescription("changed");
        EXPECT_FALSE(r->SaveInfo());
        EXPECT_TRUE(Logged(24180));
        EXPECT_FALSE(r->Rename("Other"));
        EXPECT_TRUE(Logged(29327));
        // The refused description is still set in memory; clearing the flags first leaves nothing
        // marked as modified when the blocks are released.
        r->SetModifiedFlag(0);
        r->ReleaseAllBlock();
    }
}
