// Oracle raster datasets on the kit's server: the codec and row-byte rules,
// the size words and map rectangles of the blocks, creation and its
// refusals, round trips of every pixel format and codec through a reopened
// data source, NULL, missing, corrupt and oversized blocks, the per-thread
// cache, the register row (palette, clip region, no-value), renaming, dates
// and options, and closing a transacted data source.
#include "OrcDatasetKit.h"

#include "Base/QlProgress.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetRaster.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

using namespace Qel;

namespace {

// The raster with its calling thread's cache in reach.
class Probe : public QlOrcDatasetRaster {
public:
    // Counts the slots of the calling thread's block array that hold a block. A thread without an
    // array counts as 0, and that is what the second thread in CacheRangesAndThreads reads.
    int Cached()
    {
        QlImgBlocks* blocks = m_blocks.GetAllBlocks();
        int n = 0;
        if (blocks)
            for (int i = 0; i < blocks->GetSize(); ++i)
                n += (*blocks)[i] != nullptr;
        return n;
    }
    // Blocks are numbered row by row. With 4 block columns, block (1, 2) is number 1 * 4 + 2 = 6.
    // The look-up does not check its arguments, so row and column have to lie inside the raster.
    bool IsCached(int row, int column) { return m_blocks.GetBlockAt(row * GetColBlockCount() + column) != nullptr; }
    QlImgBlock* CachedBlock(int row, int column) { return m_blocks.GetBlockAt(row * GetColBlockCount() + column); }
};

using OrcTestKit::RasterInfo;

// Tests act on the raster through `source` and then look at the result with plain SQL through the
// kit (Count, Rows, Sql), so a value held only in the raster's memory does not pass for a stored
// one.
class QlOrcDatasetRasterTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcdatasetrastertest"); }

    // The data source has to be set before Create, which refuses a raster without one (see
    // CreateRefusals). The caller owns the result. A refused creation gives null, so the refusal
    // tests can check the pointer and then the log.
    std::unique_ptr<Probe> Make(const QlDatasetRasterInfo& info)
    {
        auto raster = std::make_unique<Probe>();
        raster->SetDataSource(&source);
        if (!raster->Create(info))
            return nullptr;
        return raster;
    }

    // A second data source on the same schema, its registers read.
    std::unique_ptr<QlOrcDataSource> Reopen(bool transacted = false)
    {
        auto other = std::make_unique<QlOrcDataSource>();
        // The whole connection info is copied first and the transaction flag set afterwards, as
        // the copy would overwrite it. Both come before Open.
        other->GetConnectionInfo() = source.GetConnectionInfo();
        other->GetConnectionInfo().m_bTransacted = transacted;
        if (!other->Open())
            return nullptr;
        return other;
    }

    std::string RegisterValue(int id, const std::string& column)
    {
        const auto rows =
            OrcTestKit::Rows(kit, "select " + column + " from VnImgRegister where VnDatasetID = " + std::to_string(id));
        return rows.empty() ? "<none>" : rows[0][0];
    }
};

// ---- Rules without a server --------------------------------------------------------------

TEST(QlOrcDatasetRasterRules, CodecAndRowBytesFollowThePixelFormat)
{
    // `codec` is the one asked for and `stored` the one the raster ends up with. Rows are packed
    // and rounded up to whole bytes: 100 pixels of 1 bit take 13 bytes, 101 pixels of 4 bits take
    // 51. A codec that does not suit the type and format is replaced: type 83 with format 3200
    // asks for 8 and gets 9, and with 1 or 4 bits it gets 11. For the unknown format 48 the codec
    // passes through as asked.
    struct {
        int type, format, codec, width, rowBytes, stored;
        bool known;
    } cases[] = {
        {83, 8, 9, 100, 100, 8, true},       {83, 3200, 8, 100, 400, 9, true}, {83, 64, 11, 100, 800, 0, true},
        {81, 64, 8, 100, 800, 0, true},      {81, 320, 9, 100, 400, 8, true},  {81, 24, 10, 100, 300, 0, true},
        {83, 1, 9, 100, 13, 11, true},       {83, 1, 8, 9, 2, 11, true},       {83, 4, 8, 101, 51, 11, true},
        {83, 16, 9, 10, 20, 8, true},        {83, 32, 11, 10, 40, 11, true},   {83, 6400, 8, 10, 80, 9, true},
        {83, 320, 9, 10, 40, 9, true},       {81, 1, 9, 16, 2, 11, true},      {81, 8, 0, 16, 16, 0, true},
        {81, 6400, 9, 10, 80, 8, true},      {81, 48, 8, 10, 77, 8, false},    {82, 48, 3, 10, 77, 3, false},
        {84, 3200, 11, 3, 12, 11, true},
    };
    for (const auto& c : cases) {
        // Start values that show what the call wrote. For an unknown format rowBytes must still be
        // 77, so it is left alone, while `stored` must have changed from -1 to the codec asked
        // for.
        int rowBytes = 77, stored = -1;
        EXPECT_EQ(QlOrcDatasetRaster::FixFormat(c.type, c.format, c.width, c.codec, rowBytes, stored), c.known)
            << c.type << " " << c.format << " " << c.codec;
        EXPECT_EQ(rowBytes, c.rowBytes) << c.type << " " << c.format;
        EXPECT_EQ(stored, c.stored) << c.type << " " << c.format << " " << c.codec;
    }
}

TEST(QlOrcDatasetRasterRules, SizeWordsOfTheLastBlocks)
{
    // The word holds the valid width in its upper 16 bits and the valid height in the lower 16.
    // For 1000 x 700 in blocks of 256, block (2, 3) keeps 1000 - 768 = 232 by 700 - 512 = 188
    // pixels. A width of 1024 divides evenly, so its last column stays at 256 and does not become
    // 0. 65537 pixels in blocks of 1024 leave one pixel for column 64.
    struct {
        int width, height, side, row, column, w, h;
    } cases[] = {
        {1000, 700, 256, 0, 0, 256, 256}, {1000, 700, 256, 2, 3, 232, 188}, {1000, 700, 256, 2, 0, 256, 188},
        {1024, 700, 256, 0, 3, 256, 256}, {1, 1, 64, 0, 0, 1, 1},           {65537, 3, 1024, 0, 64, 1, 3},
        {5000, 5000, 5000, 0, 0, 5000, 5000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QlOrcDatasetRaster::SizeWord(c.width, c.height, c.side, c.row, c.column), c.w * 65536 + c.h)
            << c.width << "x" << c.height << " (" << c.row << ", " << c.column << ")";
    // A block side of 0 must answer 0 and not divide by it.
    EXPECT_EQ(QlOrcDatasetRaster::SizeWord(10, 10, 0, 0, 0), 0);
}

// ---- Creation ----------------------------------------------------------------------------

TEST_F(QlOrcDatasetRasterTest, CreateMakesTheTableRowsRegisterAndIndex)
{
    QL_PG_REQUIRE();
    // Codec 9 is asked for on an image of type 81. The register row below must show 8 as
    // VnEncType, since the codec is replaced as FixFormat rules.
    QlDatasetRasterInfo info = RasterInfo("Photo", 81, 8, 1000, 700, 256, 9);
    info.m_strDescription = "kept";
    auto raster = Make(info);
    ASSERT_TRUE(raster);
    const int id = raster->GetID();
    EXPECT_GT(id, 0);
    EXPECT_TRUE(raster->IsOpen());
    EXPECT_TRUE(raster->IsModified());
    // Partial blocks count as whole ones: 1000 / 256 gives 4 columns and 700 / 256 gives 3 rows,
    // hence the 12 table rows below, all made at creation with a NULL raster.
    EXPECT_EQ(raster->GetColBlockCount(), 4);
    EXPECT_EQ(raster->GetRowBlockCount(), 3);
    EXPECT_EQ(Columns("Photo"), "VNROW,VNCOLUMN,VNSIZE,VNRASTER");
    EXPECT_EQ(Objects("i", "idx_" + std::to_string(id) + "_RC"), 1);
    // Committed: the kit's own connection sees every row.
    EXPECT_EQ(Count("select count(*) from Photo where VnRaster is null"), 12);
    EXPECT_EQ(Count("select VnSize from Photo where VnRow = 0 and VnColumn = 0"), 256 * 65536 + 256);
    EXPECT_EQ(Count("select VnSize from Photo where VnRow = 2 and VnColumn = 3"), 232 * 65536 + 188);
    const auto row = OrcTestKit::Rows(kit, "select VnDatasetName, VnTableName, VnDatasetType, VnEncType, "
                                           "VnPixelFormat, VnWidth, VnHeight, VneBlockSize, VnBlockSizes, VnPyramid, "
                                           "VnPyramidLevel, VnCreator, VnNoValue, VnGeoTop from VnImgRegister where "
                                           "VnDatasetID = " + std::to_string(id));
    ASSERT_EQ(row.size(), 1u);
    // The creator is stored in upper case. The server does the conversion here as well, so both
    // sides follow the same rules for letters.
    const std::string creator = OrcTestKit::Rows(kit, "select upper('" + user + "')")[0][0];
    // In the order of the select list above; a new column has to go into both at the same place.
    // The comparison takes just the length of the expected text, so a number that the server
    // prints with further decimals still matches.
    const std::vector<std::string> expected = {"Photo", "Photo", "81", "8", "8",       "1000",  "700",
                                               "256",   "65536", " ",  "0", creator, "-9999", "700"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(row[0][i].substr(0, expected[i].size()), expected[i]) << i;
    // Bounds bound as numbers: nothing rounded to six decimals.
    QlDatasetRasterInfo fine = RasterInfo("Fine", 83, 3200, 10, 10, 64);
    // Twelve decimals, more than a number formatted into the statement with six would keep. The
    // first 16 characters compared below are the three digits, the point and all twelve decimals;
    // a rounded value would read 116.123457.
    fine.m_bounds = QlRect2D(116.123456789012, 40.5, 116.223456789012, 40.4);
    auto grid = Make(fine);
    ASSERT_TRUE(grid);
    EXPECT_EQ(RegisterValue(grid->GetID(), "VnGeoLeft").substr(0, 16), "116.123456789012");
}

TEST_F(QlOrcDatasetRasterTest, CreateRefusals)
{
    QL_PG_REQUIRE();
    // Made without Make, so it has no data source. Create must refuse it and log the reason
    // instead of following a null pointer.
    Probe orphan;
    EXPECT_FALSE(orphan.Create(RasterInfo("Orphan", 81, 8, 10, 10)));
    EXPECT_EQ(log.Count(400, 29571), 1);
    // Each case breaks one rule, so the logged number tells which check refused it: 24505 for a
    // width, height or block side out of range, 24506 for the type, 24507 for the pixel format. A
    // side of 65536 is refused; it would not fit into the 16 bits that a size word has for each
    // dimension.
    struct {
        int type, format, width, height, side, id;
    } cases[] = {
        {81, 8, 0, 10, 64, 24505},    {83, 8, 10, 0, 64, 24505},  {84, 3200, -1, 10, 64, 24505},
        {81, 8, 10, 10, 0, 24505},    {81, 8, 10, 10, 65536, 24505}, {86, 8, 10, 10, 64, 24506},
        {1, 8, 10, 10, 64, 24506},    {81, 48, 10, 10, 64, 24507},
    };
    for (const auto& c : cases) {
        // The log adds up over the test, so it is cleared before each case to make a count of 1
        // mean this refusal.
        log.Reset();
        EXPECT_FALSE(Make(RasterInfo("Refused", c.type, c.format, c.width, c.height, c.side))) << c.type;
        EXPECT_EQ(log.Count(400, c.id), 1) << c.type << " " << c.format;
        // The checks come before anything is made on the server: neither a table nor a register
        // row may exist after a refusal.
        EXPECT_EQ(Objects("r", "Refused"), 0);
        EXPECT_EQ(Count("select count(*) from VnImgRegister"), 0);
    }
    // A name the data source refuses.
    log.Reset();
    EXPECT_FALSE(Make(RasterInfo("bad name", 81, 8, 10, 10)));
    EXPECT_EQ(log.Count(400, 29571), 1);
}

TEST_F(QlOrcDatasetRasterTest, LinksAndMonochromeImages)
{
    QL_PG_REQUIRE();
    // Types 82 and 85 take the format 48 that type 81 refuses. Their table has VnFileName in place
    // of VnRaster, starts without rows and gets no row and column index. They also come out of
    // Create unmodified, while an image comes out modified.
    for (int type : {82, 85}) {
        const std::string name = type == 82 ? "Sid" : "Ecw";
        auto link = Make(RasterInfo(name.c_str(), type, 48, 100, 100));
        ASSERT_TRUE(link) << type;
        EXPECT_TRUE(link->IsOpen());
        EXPECT_FALSE(link->IsModified());
        EXPECT_EQ(Columns(name), "VNROW,VNCOLUMN,VNSIZE,VNFILENAME");
        EXPECT_EQ(Count("select count(*) from " + name), 0);
        EXPECT_EQ(Objects("i", "idx_" + std::to_string(link->GetID()) + "_RC"), 0);
        EXPECT_EQ(RegisterValue(link->GetID(), "VnPixelFormat"), "48");
    }
    auto mono = Make(RasterInfo("Mono", 81, 1, 100, 100));
    ASSERT_TRUE(mono);
    // A 1-bit image gets a palette of its own: two entries of four bytes, black and then white,
    // the fourth byte 0 in each.
    EXPECT_EQ(RegisterValue(mono->GetID(), "length(VnPalette)"), "8");
    EXPECT_EQ(RegisterValue(mono->GetID(), "encode(VnPalette, 'hex')"), "00000000ffffff00");
}

TEST_F(QlOrcDatasetRasterTest, AFailingStepRemovesWhatCreateMade)
{
    QL_PG_REQUIRE();
    // An index can only be made on an existing table, so a fault at this statement strikes after
    // Create has already made something that it must take back. 955 is Oracle's number for a name
    // already in use.
    Oci::OciFaultArmStatement(source.GetConnection()->m_pEnv, "Create Index", -1, 955);
    EXPECT_FALSE(Make(RasterInfo("Undone", 81, 8, 300, 300)));
    // The fault belongs to the environment of the source's connection, which the second Make below
    // uses too. Left armed, it could fail that creation as well.
    Oci::OciFaultDisarm(source.GetConnection()->m_pEnv);
    EXPECT_EQ(log.Count(400, 24522), 1);
    EXPECT_EQ(Objects("r", "Undone"), 0);
    EXPECT_EQ(Count("select count(*) from VnImgRegister"), 0);
    // The name is free again.
    EXPECT_TRUE(Make(RasterInfo("Undone", 81, 8, 300, 300)));
}

// ---- Blocks ------------------------------------------------------------------------------

TEST_F(QlOrcDatasetRasterTest, BlocksHaveTheirSizesAndMapRectangles)
{
    QL_PG_REQUIRE();
    auto raster = Make(RasterInfo("Blocks", 81, 8, 1000, 700));
    ASSERT_TRUE(raster);
    // LoadBlock hands over a block that the caller owns, hence the unique_ptr.
    std::unique_ptr<QlImgBlock> block(raster->LoadBlock(1, 2));
    ASSERT_TRUE(block);
    // Map y runs upwards and block rows run downwards. Block (1, 2) starts at x = 2 * 256 = 512,
    // and its top lies one block below the upper edge, at 700 - 256 = 444. The offsets further
    // down are pixels from the upper left corner, so the same block has a y offset of 256.
    EXPECT_DOUBLE_EQ(block->GetBounds().left, 512);
    EXPECT_DOUBLE_EQ(block->GetBounds().top, 444);
    EXPECT_DOUBLE_EQ(block->GetBounds().right, 768);
    EXPECT_EQ(block->GetXOffset(), 512);
    EXPECT_EQ(block->GetYOffset(), 256);
    EXPECT_FALSE(block->IsModified());
    // A NULL raster reads white, unmodified.
    EXPECT_EQ(block->GetPixel(0, 0), 255);
    std::unique_ptr<QlImgBlock> last(raster->LoadBlock(2, 3));
    ASSERT_TRUE(last);
    // The last block is cut to what is left of the raster, 1000 - 768 = 232 by 700 - 512 = 188,
    // and its map rectangle is cut with it: it ends at 1000 and 0, not at 1024 and -68.
    EXPECT_EQ(last->GetValidSize().cx, 232);
    EXPECT_EQ(last->GetValidSize().cy, 188);
    EXPECT_DOUBLE_EQ(last->GetBounds().bottom, 0);
    EXPECT_DOUBLE_EQ(last->GetBounds().right, 1000);
    // Three block rows have the numbers 0 to 2, so 3 is the first one outside. Numbers outside the
    // raster give null, below zero as well.
    EXPECT_FALSE(raster->LoadBlock(3, 0));
    EXPECT_FALSE(raster->LoadBlock(0, -1));
    // A missing row: null.
    ASSERT_TRUE(Sql("delete from Blocks where VnRow = 0 and VnColumn = 1"));
    EXPECT_FALSE(raster->LoadBlock(0, 1));

    // A grid's NULL block reads the marker.
    QlDatasetRasterInfo info = RasterInfo("Heights", 83, 320, 100, 100, 64);
    // Set before the creation, so the marker is in place when the first block is read. The block
    // stays unmodified although it was filled, and so closing has no reason to write it.
    info.m_dNoValue = -32768;
    auto grid = Make(info);
    ASSERT_TRUE(grid);
    std::unique_ptr<QlImgBlock> empty(grid->LoadBlock(1, 1));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetValue(0, 0), -32768);
    EXPECT_FALSE(empty->IsModified());
}

TEST_F(QlOrcDatasetRasterTest, EveryPixelFormatAndCodecComesBackAfterReopening)
{
    QL_PG_REQUIRE();
    struct Case {
        int type, format, codec;
    };
    // 18 images, 18 grids of type 83 and one of type 84 make 37 rasters, named R0 to R36 after
    // their index here.
    std::vector<Case> cases;
    for (int format : {1, 4, 8, 16, 24, 32})
        for (int codec : {0, 8, 11})
            cases.push_back({81, format, codec});
    for (int format : {8, 16, 64, 320, 3200, 6400})
        for (int codec : {0, 9, 11})
            cases.push_back({83, format, codec});
    cases.push_back({84, 3200, 9});
    // Blocks of 128 make 3 columns and 2 rows, the last ones 44 pixels wide and 72 high, so each
    // codec also meets blocks cut at the edge.
    const int width = 300, height = 200;
    std::vector<std::vector<double>> written;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "R" + std::to_string(i);
        auto raster = Make(RasterInfo(name.c_str(), c.type, c.format, width, height, 128, c.codec));
        ASSERT_TRUE(raster) << name;
        // Every pixel, smooth for the lossy codecs; every 35th compared.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // A grey ramp from 0 to 253. Grids get whole numbers up to 697 / 8 = 87, small
                // enough for the 8-bit format as well.
                const unsigned int v = static_cast<unsigned int>((x + y) * 255 / (width + height));
                if (c.type == 81)
                    raster->SetPixel(x, y, v | (v << 8) | (v << 16));
                else
                    raster->SetValue(x, y, (x + 2 * y) / 8);
            }
        // The expected values are read back from the raster and not taken from the formula. They
        // are thus already in the raster's pixel format, and the comparison measures only what
        // storing and reading did to them.
        std::vector<double> values;
        for (int y = 0; y < height; y += 7)
            for (int x = 0; x < width; x += 5)
                values.push_back(c.type == 81 ? raster->GetPixel(x, y) : raster->GetValue(x, y));
        written.push_back(values);
        // Close writes the changed blocks and the register row. The second data source below
        // depends on that, as it sees only what is on the server.
        raster->Close();
        EXPECT_FALSE(raster->IsModified()) << name;
    }
    auto other = Reopen();
    ASSERT_TRUE(other);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "R" + std::to_string(i);
        // The data source keeps ownership of its datasets, so this pointer is not deleted here and
        // is valid no longer than `other`.
        auto* raster = dynamic_cast<QlOrcDatasetRaster*>(other->GetDataset(name.c_str()));
        ASSERT_TRUE(raster) << name;
        ASSERT_TRUE(raster->Open());
        int fixedRow = 0, stored = 0;
        // The codec asked for may have been replaced at creation, so the tolerance has to follow
        // the stored one. R21, for instance, is an 8-bit grid that asks for 0, while the next one
        // asks for 9 and is stored with 8.
        QlOrcDatasetRaster::FixFormat(c.type, c.format, width, c.codec, fixedRow, stored);
        EXPECT_EQ(raster->GetCodecType(), stored) << name;
        // JPEG and the grid codec's quantisation are lossy.
        const bool lossy = stored == 8 && c.format >= 8;
        // Used for the grids. Images are compared exactly unless the codec is lossy, and then
        // channel by channel with a margin of 48.
        const double tolerance = stored == 8 ? 4 : stored == 9 ? 0.5 : 1e-9;
        size_t k = 0;
        for (int y = 0; y < height; y += 7)
            for (int x = 0; x < width; x += 5, ++k) {
                // `k` counts along the same rows and columns as the loop that filled `written`, so
                // both loops must keep the same steps of 7 and 5.
                const double expected = written[i][k];
                if (c.type != 81) {
                    EXPECT_NEAR(raster->GetValue(x, y), expected, tolerance) << name << " " << x << "," << y;
                    continue;
                }
                const unsigned int got = raster->GetPixel(x, y), want = static_cast<unsigned int>(expected);
                // A lossless image stops the test at its first wrong pixel, as the others would
                // most likely repeat the same message.
                if (!lossy) {
                    ASSERT_EQ(got, want) << name << " " << x << "," << y;
                    continue;
                }
                for (int shift : {0, 8, 16})
                    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 48)
                        << name << " " << x << "," << y;
            }
        raster->Close();
    }
}

TEST_F(QlOrcDatasetRasterTest, SavingBlocksAndTheLargestBlockSize)
{
    QL_PG_REQUIRE();
    auto raster = Make(RasterInfo("Saved", 81, 24, 300, 300, 256, 0));
    ASSERT_TRUE(raster);
    std::unique_ptr<QlImgBlock> block(raster->LoadBlock(0, 0));
    ASSERT_TRUE(block);
    // Create leaves the raster modified. Saving clears the flag, so that the later check can tell
    // that SaveBlock itself set it again.
    raster->SaveInfo();
    ASSERT_FALSE(raster->IsModified());
    // Unmodified: nothing written.
    EXPECT_TRUE(raster->SaveBlock(block.get()));
    EXPECT_EQ(Count("select count(*) from Saved where VnRaster is not null"), 0);
    EXPECT_FALSE(raster->SaveBlock(nullptr));
    // A raw block of 196,608 bytes raises the largest block size.
    raster->SetMaxBlockSize(65540);
    // The lowered size is saved and the flag is clear once more. The block to come needs 3 * 256 *
    // 256 = 196,608 bytes, far above 65,540, so SaveBlock has to raise the limit and mark the
    // raster.
    raster->SaveInfo();
    block->SetPixel(1, 1, 0x112233);
    EXPECT_TRUE(raster->SaveBlock(block.get()));
    EXPECT_FALSE(block->IsModified());
    // The limit is the byte count plus four, 196,612. The column itself holds just the 196,608
    // bytes of pixels, as the length below shows.
    EXPECT_EQ(raster->GetMaxBlockSize(), 3 * 256 * 256 + 4);
    EXPECT_TRUE(raster->IsModified());
    EXPECT_EQ(Count("select length(VnRaster) from Saved where VnRow = 0 and VnColumn = 0"), 3 * 256 * 256);
    // A block without bytes.
    QlImgBlock bare;
    // Without the flag SaveBlock would answer true and do nothing, as it did above, and the check
    // for missing bytes would not be reached.
    bare.SetModifiedFlag(1);
    log.Reset();
    EXPECT_FALSE(raster->SaveBlock(&bare));
    EXPECT_EQ(log.Count(400, 24510), 1);
    // A block whose row went is stored again.
    ASSERT_TRUE(Sql("delete from Saved where VnRow = 1 and VnColumn = 1"));
    // The block of (1, 0) is given the address (1, 1), whose row has just been deleted. SaveBlock
    // goes by the row and column that the block carries, and it must put in a new row where there
    // is none to change.
    std::unique_ptr<QlImgBlock> lost(raster->LoadBlock(1, 0));
    ASSERT_TRUE(lost);
    lost->SetRow(1);
    lost->SetColumn(1);
    lost->SetPixel(0, 0, 0x445566);
    EXPECT_TRUE(raster->SaveBlock(lost.get()));
    EXPECT_EQ(Count("select count(*) from Saved where VnRow = 1 and VnColumn = 1 and VnRaster is not null"), 1);

    // Another reader with a smaller buffer reads the block with a larger one.
    raster->SaveInfo();
    // Done after SaveInfo, which would otherwise write the raster's own value over it. The reader
    // now starts with a limit of 1000 bytes for blocks of 196,608.
    ASSERT_TRUE(Sql("update VnImgRegister set VnMaxBlockSize = 1000 where VnDatasetID = " +
                    std::to_string(raster->GetID())));
    auto other = Reopen();
    ASSERT_TRUE(other);
    auto* again = dynamic_cast<QlOrcDatasetRaster*>(other->GetDataset("Saved"));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->GetMaxBlockSize(), 1000);
    again->Open();
    EXPECT_EQ(again->GetPixel(1, 1), 0x112233u);
    // Reading the block has raised the limit in memory to the size that was needed, the same
    // 196,612 that the writer found.
    EXPECT_EQ(again->GetMaxBlockSize(), 3 * 256 * 256 + 4);
    EXPECT_TRUE(again->CacheByBlock(0, 0, 1, 1));
    // Pixel (256, 256) is pixel (0, 0) of block (1, 1), the one stored under a new address above.
    EXPECT_EQ(again->GetPixel(256, 256), 0x445566u);
    again->Close();
}

TEST_F(QlOrcDatasetRasterTest, CorruptAndEmptyBlocks)
{
    QL_PG_REQUIRE();
    auto raster = Make(RasterInfo("Broken", 81, 8, 200, 200, 64, 11));
    ASSERT_TRUE(raster);
    // Eight bytes that codec 11 cannot decode, put straight into the table. The raster has not
    // read this block yet, so the next LoadBlock fetches them from the server.
    ASSERT_TRUE(Sql("update Broken set VnRaster = '\\x0102030405060708'::bytea where VnRow = 0 and VnColumn = 0"));
    ASSERT_TRUE(Sql("update Broken set VnRaster = '\\x'::bytea where VnRow = 0 and VnColumn = 1"));
    log.Reset();
    EXPECT_FALSE(raster->LoadBlock(0, 0));
    EXPECT_EQ(log.Count(400, 24521), 1);
    // An empty long raw is Oracle's NULL: white.
    std::unique_ptr<QlImgBlock> empty(raster->LoadBlock(0, 1));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetPixel(3, 3), 255);
    // The range reads every other block and answers false.
    auto* probe = static_cast<Probe*>(raster.get());
    // The range covers four blocks. Three are cached, the one with empty bytes among them; the
    // damaged one leaves its slot empty and turns the answer to false.
    EXPECT_FALSE(probe->CacheByBlock(0, 0, 1, 1));
    EXPECT_EQ(probe->Cached(), 3);
    EXPECT_FALSE(probe->IsCached(0, 0));
}

TEST_F(QlOrcDatasetRasterTest, CacheRangesAndThreads)
{
    QL_PG_REQUIRE();
    auto raster = Make(RasterInfo("Cached", 81, 8, 1000, 700));
    ASSERT_TRUE(raster);
    // The arguments are the first column, the first row, and how many more columns and rows
    // follow. 0, 0, 1, 1 therefore means two by two, four blocks.
    EXPECT_TRUE(raster->CacheByBlock(0, 0, 1, 1));
    EXPECT_EQ(raster->Cached(), 4);
    for (int r : {0, 1})
        for (int c : {0, 1})
            EXPECT_TRUE(raster->IsCached(r, c));
    // The range is cut to the raster: columns -5 to 95 and rows -5 to 95 leave the 4 x 3 blocks
    // that exist.
    EXPECT_TRUE(raster->CacheByBlock(-5, -5, 100, 100));
    EXPECT_EQ(raster->Cached(), 12);
    // Column 3, row 2 and nothing more: one block. The other eleven leave the cache, as a new
    // range replaces the old one.
    EXPECT_TRUE(raster->CacheByBlock(3, 2, 0, 0));
    EXPECT_EQ(raster->Cached(), 1);
    // A negative extent makes an empty range. That is no failure, but it still empties the cache.
    EXPECT_TRUE(raster->CacheByBlock(0, 0, -3, 1));
    EXPECT_EQ(raster->Cached(), 0);

    // A changed block is written back before the range is read again.
    raster->SetPixel(10, 10, 7);
    // The cache was empty, so SetPixel loaded block (0, 0) and changed it. The count below shows
    // that the change reached the table although nobody saved it explicitly.
    EXPECT_TRUE(raster->CacheByBlock(0, 0, 0, 0));
    EXPECT_EQ(Count("select count(*) from Cached where VnRaster is not null"), 1);

    // A write that the server refuses loses no block: the release writes it
    // one at a time.
    raster->SetPixel(300, 10, 9);
    // Pixel (300, 10) lies in block column 1, outside the range asked for next. The block must
    // leave the cache while the statement that writes blocks together fails, which is the moment
    // when a change could get lost. 1013 is Oracle's number for a cancelled operation.
    Oci::OciFaultArmStatement(source.GetConnection()->m_pEnv, "Delete from", -1, 1013);
    EXPECT_TRUE(raster->CacheByBlock(0, 0, 0, 0));
    Oci::OciFaultDisarm(source.GetConnection()->m_pEnv);
    EXPECT_EQ(Count("select count(*) from Cached where VnRaster is not null"), 2);
    {
        auto reader = Reopen();
        ASSERT_TRUE(reader);
        auto* again = dynamic_cast<QlOrcDatasetRaster*>(reader->GetDataset("Cached"));
        ASSERT_TRUE(again);
        again->Open();
        // The second data source reads what the server has. Its pixel is compared with the first
        // raster's reading, and the next line makes sure that the change shows at all against the
        // untouched neighbour.
        EXPECT_EQ(again->GetPixel(300, 10), raster->GetPixel(300, 10));
        EXPECT_NE(again->GetPixel(300, 10), again->GetPixel(301, 10));
        again->Close();
    }

    // Another thread sees none of this thread's blocks, and its own stay its own.
    int seen = -1, own = -1;
    // The thread stores its counts, and the checks wait until after the join, when both values can
    // be read without a race. It has to release its blocks itself: ReleaseAllBlock works on the
    // cache of the thread that calls it.
    std::thread other([&] {
        seen = raster->Cached();
        raster->CacheByBlock(2, 1, 1, 1);
        own = raster->Cached();
        raster->ReleaseAllBlock();
    });
    other.join();
    EXPECT_EQ(seen, 0);
    // Columns 2 and 3 of rows 1 and 2, the thread's own four blocks.
    EXPECT_EQ(own, 4);
    // Block (0, 0) from the last range and block (0, 1), which GetPixel(300, 10) brought back
    // during the comparison above. The other thread's loading and releasing changed neither.
    EXPECT_EQ(raster->Cached(), 2);
    raster->ReleaseAllBlock();
    EXPECT_EQ(raster->Cached(), 0);
    // A missing row fails the range; the blocks read stay.
    ASSERT_TRUE(Sql("delete from Cached where VnRow = 1 and VnColumn = 1"));
    // Unlike a NULL raster, which reads as blank, a block without a row is a failure. The other
    // three blocks of the range are kept.
    EXPECT_FALSE(raster->CacheByBlock(0, 0, 1, 1));
    EXPECT_EQ(raster->Cached(), 3);
}

TEST_F(QlOrcDatasetRasterTest, ARangeDecodesSideBySideAsBlockByBlock)
{
    QL_PG_REQUIRE();
    // Blocks cut at the right and bottom, more of them than threads.
    const int width = 620, height = 300, side = 64, columns = 10, rows = 5;
    struct Case {
        int type, format, codec;
    } cases[] = {{81, 24, 8}, {81, 8, 11}, {81, 24, 0}, {83, 3200, 9}};
    // One case each for codecs 8, 11, 0 and 9, so that every codec used here goes through both
    // ways of reading. Format and codec together make the table names differ.
    for (const Case& c : cases) {
        const std::string name = "Side" + std::to_string(c.format) + "c" + std::to_string(c.codec);
        auto raster = Make(RasterInfo(name.c_str(), c.type, c.format, width, height, side, c.codec));
        ASSERT_TRUE(raster) << name;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The extra 40 for each block column sets blocks side by side apart: the first
                // starts with 0, the next with (448 + 40) % 256 = 232. A block that ended up in
                // its neighbour's slot would fail the byte comparison.
                const unsigned int v = static_cast<unsigned int>((x * 7 + y * 3 + (x / side) * 40) % 256);
                if (c.type == 81)
                    raster->SetPixel(x, y, v | (((v * 5) & 0xFF) << 8) | ((255 - v) << 16));
                else
                    raster->SetValue(x, y, (x % 97) * 0.5 - y);
            }
        // The blocks have to reach the server and leave the cache before the table is changed by
        // hand. Otherwise a later write could replace the damaged bytes, or the cache could answer
        // without reading them.
        raster->ReleaseAllBlock();
        // Damaged bytes in two blocks, a NULL raster in a third.
        ASSERT_TRUE(Sql("update " + name + " set VnRaster = '\\x0102030405060708'::bytea where (VnRow, VnColumn) "
                        "in ((1, 3), (4, 9))"));
        ASSERT_TRUE(Sql("update " + name + " set VnRaster = null where VnRow = 2 and VnColumn = 5"));

        // One block at a time (LoadBlock decodes on the calling thread).
        std::vector<std::unique_ptr<QlImgBlock>> serial;
        // Cleared before each of the two passes, so that both must report the same two damaged
        // blocks on their own.
        log.Reset();
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < columns; ++col)
                serial.emplace_back(raster->LoadBlock(r, col));
        EXPECT_EQ(log.Count(400, 24521), 2) << name;

        log.Reset();
        // Ten more columns and five more rows than the first reach one past the edge and are cut
        // to the 10 x 5 blocks. The two damaged ones make the answer false, and 48 are cached.
        EXPECT_FALSE(raster->CacheByBlock(0, 0, columns, rows)) << name;
        EXPECT_EQ(log.Count(400, 24521), 2) << name;
        EXPECT_EQ(raster->Cached(), rows * columns - 2) << name;
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < columns; ++col) {
                // `serial` was filled row by row, so the index is row * columns + column, the same
                // numbering that CachedBlock uses.
                const QlImgBlock* one = serial[static_cast<size_t>(r * columns + col)].get();
                QlImgBlock* cached = raster->CachedBlock(r, col);
                const bool damaged = (r == 1 && col == 3) || (r == 4 && col == 9);
                // Both ways must fail at exactly the two damaged places. A null on one side alone
                // would mean that a good block was lost or a bad one accepted.
                EXPECT_EQ(!one, damaged) << name << " " << r << "," << col;
                EXPECT_EQ(!cached, damaged) << name << " " << r << "," << col;
                if (!one || !cached)
                    continue;
                EXPECT_FALSE(cached->IsModified());
                // The equal size is asserted first, since memcmp reads that many bytes from both
                // blocks. The check for more than 0 keeps two empty blocks from passing as equal.
                ASSERT_EQ(cached->GetByteSize(), one->GetByteSize()) << name;
                ASSERT_GT(one->GetByteSize(), 0);
                EXPECT_EQ(std::memcmp(cached->GetBlockData(), one->GetBlockData(),
                                      static_cast<size_t>(one->GetByteSize())),
                          0)
                    << name << " " << r << "," << col;
            }
        // The NULL raster reads white or the marker, as block by block.
        if (c.type == 81) {
            EXPECT_EQ(raster->CachedBlock(2, 5)->GetPixel(1, 1) & 0xFF, 255u) << name;
        }
        raster->ReleaseAllBlock();
    }
}

TEST_F(QlOrcDatasetRasterTest, OddSizes)
{
    QL_PG_REQUIRE();
    // A row of 65,537 pixels, and blocks of one pixel and of 5,000.
    struct {
        // Wide has 65 block columns, the last one pixel wide; Tiny has a block for each of its 6
        // pixels; Huge has 2 columns, the second again one pixel wide. They give 65, 6 and 2 table
        // rows.
        const char* name;
        int width, height, side;
    } cases[] = {{"Wide", 65537, 2, 1024}, {"Tiny", 3, 2, 1}, {"Huge", 5001, 3, 5000}};
    for (const auto& c : cases) {
        auto raster = Make(RasterInfo(c.name, 83, 8, c.width, c.height, c.side, 11));
        ASSERT_TRUE(raster) << c.name;
        // The last pixel lies in the last block, where a wrong block count or a wrong cut would
        // show. Close and Open in between make the value come from the server.
        raster->SetValue(c.width - 1, c.height - 1, 42);
        raster->Close();
        raster->Open();
        EXPECT_EQ(raster->GetValue(c.width - 1, c.height - 1), 42) << c.name;
        EXPECT_EQ(Count(std::string("select count(*) from ") + c.name),
                  static_cast<long long>(raster->GetColBlockCount()) * raster->GetRowBlockCount());
    }
}

// ---- The register row --------------------------------------------------------------------

TEST_F(QlOrcDatasetRasterTest, SaveInfoWritesItsOwnRowOnly)
{
    QL_PG_REQUIRE();
    // "_" is no wildcard: "A_C" and "ABC" are different datasets.
    auto a = Make(RasterInfo("A_C", 81, 8, 100, 100));
    // ABC is saved first, with a clip region and four colours, and A_C after it with two colours
    // and no region. Were the names matched as patterns, saving A_C would change the row of ABC
    // too, cutting its palette from 16 bytes to 8 and losing its region.
    auto b = Make(RasterInfo("ABC", 81, 8, 100, 100));
    ASSERT_TRUE(a && b);
    QlGeoRegion region;
    // The ring is closed: its fifth point repeats the first.
    QlPoint2D ring[] = {{0, 0}, {0, 50}, {50, 50}, {50, 0}, {0, 0}};
    ASSERT_TRUE(region.Make(ring, 5));
    b->SetClipRegion(&region);
    QlColorset four;
    for (unsigned int i = 0; i < 4; ++i)
        four.Add(QlRGB(static_cast<unsigned char>(i), 0, 0));
    b->SetColorset(four);
    b->SetModifiedFlag(1);
    ASSERT_TRUE(b->SaveInfo());
    const std::string clip = RegisterValue(b->GetID(), "length(VnClipRegion)");
    EXPECT_NE(clip, "0");
    QlColorset two;
    two.Add(QlRGB(9, 9, 9));
    two.Add(QlRGB(8, 8, 8));
    a->SetColorset(two);
    a->SetModifiedFlag(1);
    ASSERT_TRUE(a->SaveInfo());
    EXPECT_EQ(RegisterValue(b->GetID(), "length(VnClipRegion)"), clip);
    // Four bytes for each colour: 16 for the four of ABC and 8 for the two of A_C.
    EXPECT_EQ(RegisterValue(b->GetID(), "length(VnPalette)"), "16");
    EXPECT_EQ(RegisterValue(a->GetID(), "length(VnPalette)"), "8");

    // A smaller palette and no clip region leave no stale tail.
    b->SetColorset(two);
    b->SetClipRegion(nullptr);
    b->SetModifiedFlag(1);
    ASSERT_TRUE(b->SaveInfo());
    // Two colours over four and nothing over a region: the columns must shrink with their content.
    // If old bytes stayed behind, the reopened raster would read colours or a region that were
    // taken away.
    EXPECT_EQ(RegisterValue(b->GetID(), "length(VnPalette)"), "8");
    EXPECT_EQ(RegisterValue(b->GetID(), "length(VnClipRegion)"), "0");
    auto other = Reopen();
    ASSERT_TRUE(other);
    auto* again = dynamic_cast<QlOrcDatasetRaster*>(other->GetDataset("ABC"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetColorset().GetSize(), 2);
    EXPECT_FALSE(again->GetClipRegion());
}

TEST_F(QlOrcDatasetRasterTest, SaveInfoFieldsAndNoValues)
{
    QL_PG_REQUIRE();
    auto grid = Make(RasterInfo("Levels", 83, 3200, 100, 100, 64));
    ASSERT_TRUE(grid);
    // Changed after the creation and before any block is read, so the next LoadBlock has to use
    // the new marker and not the one the raster was made with.
    grid->SetNoValue(-32767.5);
    // A NULL block of a value grid holds the fractional marker itself.
    std::unique_ptr<QlImgBlock> blank(grid->LoadBlock(1, 1));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->GetValue(5, 5), -32767.5);
    grid->SetDescription("level ground");
    grid->SetValue(1, 1, 12.5);
    grid->SetValue(2, 2, -3.25);
    // SaveInfo writes the changed blocks too: the count below finds the one block that holds both
    // values.
    ASSERT_TRUE(grid->SaveInfo());
    EXPECT_FALSE(grid->IsModified());
    EXPECT_EQ(std::stod(RegisterValue(grid->GetID(), "VnNoValue")), -32767.5);
    EXPECT_EQ(RegisterValue(grid->GetID(), "VnDescription"), "level ground");
    EXPECT_EQ(std::stod(RegisterValue(grid->GetID(), "VnMaxZ")), 12.5);
    // The least value is -3.25 although the rest of the block is filled with -32767.5, so the
    // marker does not count as a height.
    EXPECT_EQ(std::stod(RegisterValue(grid->GetID(), "VnMinZ")), -3.25);
    EXPECT_EQ(Count("select count(*) from Levels where VnRaster is not null"), 1);
    // A marker that the column cannot hold stays in memory and leaves the
    // column as it was.
    for (double marker : {std::numeric_limits<double>::quiet_NaN(), 1e30, -std::numeric_limits<double>::infinity()}) {
        log.Reset();
        grid->SetNoValue(marker);
        grid->SetModifiedFlag(1);
        // Saving still succeeds, since a marker that cannot be stored is no reason to give up the
        // other fields. The log entry is the sign that the column kept its old value.
        EXPECT_TRUE(grid->SaveInfo());
        EXPECT_EQ(log.Count(400, 24523), 1);
        EXPECT_EQ(std::stod(RegisterValue(grid->GetID(), "VnNoValue")), -32767.5);
        // NaN is not equal to itself, so EXPECT_EQ would fail even if the marker had been kept.
        if (std::isnan(marker))
            EXPECT_TRUE(std::isnan(grid->GetNoValue()));
        else
            EXPECT_EQ(grid->GetNoValue(), marker);
    }
}

TEST_F(QlOrcDatasetRasterTest, RenameDatesAndOptions)
{
    QL_PG_REQUIRE();
    auto raster = Make(RasterInfo("Old", 81, 8, 100, 100));
    auto other = Make(RasterInfo("Other", 81, 8, 100, 100));
    ASSERT_TRUE(raster && other);
    auto* vector = source.CreateDatasetVector(Info("Roads", 3));
    ASSERT_TRUE(vector);
    // Names are compared without regard to case, and against vector datasets as well as rasters:
    // "roads" meets the vector Roads, "OTHER" the raster Other.
    for (const char* taken : {"roads", "OTHER"}) {
        log.Reset();
        EXPECT_FALSE(raster->Rename(taken)) << taken;
        EXPECT_EQ(log.Count(400, 29335), 1);
    }
    // Bound and compared whole: "_" and "%" match only themselves.
    EXPECT_TRUE(raster->Rename("O%"));
    // As a pattern, "Ot_er" would match Other and be refused as taken. The second call gives the
    // raster the name it already has, which must not count as a clash with itself.
    EXPECT_TRUE(raster->Rename("Ot_er"));
    EXPECT_TRUE(raster->Rename("Ot_er"));
    EXPECT_EQ(RegisterValue(raster->GetID(), "VnDatasetName"), "Ot_er");
    // Renaming touches the dataset name alone. The blocks stay in the table Old, so code that
    // builds SQL needs the table name and not the dataset name.
    EXPECT_EQ(RegisterValue(raster->GetID(), "VnTableName"), "Old");
    EXPECT_STREQ(raster->GetName().Cstr(), "Ot_er");
    EXPECT_STREQ(raster->GetTableName().Cstr(), "Old");
    EXPECT_TRUE(raster->IsModified());
    // Set on the open connection: the flag is looked at when the call is made, so it takes effect
    // at once and can be taken back below.
    source.GetConnectionInfo().m_bReadOnly = 1;
    log.Reset();
    EXPECT_FALSE(raster->Rename("New"));
    EXPECT_EQ(log.Count(400, 29327), 1);
    EXPECT_FALSE(raster->CanUpdate());
    source.GetConnectionInfo().m_bReadOnly = 0;
    EXPECT_TRUE(raster->CanUpdate());

    const QlTime created = raster->GetDateCreated();
    EXPECT_GT(created.GetYear(), 2000);
    // The renaming above does not count as an update, so both dates are still the same.
    EXPECT_EQ(raster->GetDateLastUpdated(), created);
    ASSERT_TRUE(Sql("delete from VnImgRegister where VnDatasetID = " + std::to_string(other->GetID())));
    // `other` is still in memory, yet its date is gone together with its register row. The date is
    // thus read from the server, and a missing row gives time 0.
    EXPECT_EQ(other->GetDateCreated().GetTime(), 0);

    // Clears the modified flag that the renaming left, so the check after RegisterOption shows
    // that the option sets it.
    raster->SaveInfo();
    EXPECT_TRUE(raster->RegisterOption(0x20000 | 0x4));
    // 0x4 is dropped from the mask without an error because 0x20000 remains. That bit belongs to
    // BuildPyramid, which raises it. A mask with nothing acceptable in it is refused, as the two
    // calls below show, each with its own log entry.
    EXPECT_EQ(raster->GetOptions(), 0x20000);
    EXPECT_TRUE(raster->IsModified());
    log.Reset();
    EXPECT_FALSE(raster->RegisterOption(0x10000));
    EXPECT_FALSE(raster->UnRegisterOption(0x4));
    EXPECT_EQ(log.Count(400, 24511), 2);
    EXPECT_TRUE(raster->UnRegisterOption(0x20000));
    EXPECT_EQ(raster->GetOptions(), 0);
    for (int action = 0; action < 40; ++action)
        EXPECT_EQ(raster->IsSupport(action), action == 16 || action == 20) << action;
    EXPECT_FALSE(raster->RefreshInfo());
    raster->Close();
    EXPECT_FALSE(raster->CanUpdate());
}

// More blocks than one array insert takes: written slice by slice, each
// block once, kept by a commit and gone with a rollback of the data source's
// transaction.
TEST_F(QlOrcDatasetRasterTest, ManyBlocksGoSliceBySliceInTheirTransaction)
{
    QL_PG_REQUIRE();
    const int columns = 10, rows = 5, side = 64;
    // Within a round each block gets a value of its own: round 0 uses 1 to 50, round 1 uses 41 to
    // 90, round 2 uses 81 to 130. No value is 255, so a block that was not written and reads white
    // cannot pass, nor can one left from another round.
    auto pixel = [](int row, int column, int round) {
        const unsigned int v = static_cast<unsigned int>((row * 10 + column + 40 * round) % 250 + 1);
        return v | (v << 8) | (v << 16);
    };
    // One pixel in each block is enough to load and change all 50, so that a single release has to
    // write them together.
    auto paint = [&](QlDatasetRaster* raster, int round) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                raster->SetPixel(c * side + 3, r * side + 5, pixel(r, c, round));
    };
    // Reads through a fresh data source, which sees committed rows and no cached blocks. An ASSERT
    // in here leaves just the lambda; the test goes on after it.
    auto check = [&](int round) {
        auto other = Reopen();
        ASSERT_TRUE(other);
        auto* raster = dynamic_cast<QlOrcDatasetRaster*>(other->GetDataset("Slices"));
        ASSERT_TRUE(raster);
        ASSERT_TRUE(raster->Open());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                EXPECT_EQ(raster->GetPixel(c * side + 3, r * side + 5), pixel(r, c, round)) << round << " " << r
                                                                                             << "," << c;
        raster->Close();
    };
    {
        auto raster = Make(RasterInfo("Slices", 81, 8, columns * side, rows * side, side, 11));
        ASSERT_TRUE(raster);
        paint(raster.get(), 0);
        EXPECT_EQ(raster->Cached(), rows * columns);
        raster->ReleaseAllBlock();
        EXPECT_EQ(raster->Cached(), 0);
        raster->Close();
    }
    EXPECT_EQ(Count("select count(*) from Slices where VnRaster is not null"), rows * columns);
    // Still 50 rows in all: writing a block replaces its row and adds no second one. The same
    // count after the commit below covers writing over blocks that already hold data.
    EXPECT_EQ(Count("select count(*) from Slices"), rows * columns);
    check(0);
    auto transacted = Reopen(true);
    ASSERT_TRUE(transacted);
    auto* raster = dynamic_cast<QlOrcDatasetRaster*>(transacted->GetDataset("Slices"));
    ASSERT_TRUE(raster);
    ASSERT_TRUE(raster->Open());
    ASSERT_TRUE(transacted->BeginTrans());
    paint(raster, 1);
    // The release has to come before Rollback or Commit, as it is what sends the blocks. Blocks
    // still in the cache at that point would be written later, outside this transaction.
    raster->ReleaseAllBlock();
    transacted->Rollback();
    check(0);
    ASSERT_TRUE(transacted->BeginTrans());
    // The release above emptied the cache, so this round starts from the blocks that the server
    // kept after the rollback.
    paint(raster, 2);
    raster->ReleaseAllBlock();
    transacted->Commit();
    raster->Close();
    EXPECT_EQ(Count("select count(*) from Slices"), rows * columns);
    check(2);
}

TEST_F(QlOrcDatasetRasterTest, ClosingATransactedDataSourceWritesOnlyTheBlocks)
{
    QL_PG_REQUIRE();
    {
        auto raster = Make(RasterInfo("Trans", 81, 8, 300, 300));
        ASSERT_TRUE(raster);
        raster->Close();
    }
    auto other = Reopen(true);
    ASSERT_TRUE(other);
    auto* raster = dynamic_cast<QlOrcDatasetRaster*>(other->GetDataset("Trans"));
    ASSERT_TRUE(raster);
    raster->Open();
    ASSERT_TRUE(other->BeginTrans());
    // Two changes of different kinds: the description belongs to the register row, the pixel to a
    // block. Closing inside a transaction must write the second and leave out the first.
    raster->SetDescription("not written");
    raster->SetPixel(5, 5, 9);
    raster->Close();
    // The kit has its own connection and sees the block only after the commit.
    other->Commit();
    EXPECT_EQ(Count("select count(*) from Trans where VnRaster is not null"), 1);
    // A description that was not written may be NULL or empty; coalesce makes both read as empty.
    EXPECT_EQ(RegisterValue(raster->GetID(), "coalesce(VnDescription, '')"), "");
}

}  // namespace

// ---- Pyramids ----------------------------------------------------------------------------

namespace {

TEST(QlOrcDatasetRasterRules, PyramidLevels)
{
    using Sizes = std::vector<std::pair<int, int>>;
    // Each level halves the one below, rounding down but not under 1, for as long as the longer
    // side is above 64. 125 x 12 is therefore followed by 62 x 6, the last. 64 x 64 gets no level,
    // 65 x 1 gets one.
    EXPECT_EQ(QlOrcDatasetRaster::PyramidSizes(1000, 100), (Sizes{{500, 50}, {250, 25}, {125, 12}, {62, 6}}));
    EXPECT_EQ(QlOrcDatasetRaster::PyramidSizes(3, 500), (Sizes{{1, 250}, {1, 125}, {1, 62}}));
    EXPECT_EQ(QlOrcDatasetRaster::PyramidSizes(64, 64), Sizes{});
    EXPECT_EQ(QlOrcDatasetRaster::PyramidSizes(1, 1), Sizes{});
    EXPECT_EQ(QlOrcDatasetRaster::PyramidSizes(65, 1), (Sizes{{32, 1}}));
    const Sizes wide = QlOrcDatasetRaster::PyramidSizes(100000, 3);
    // 100000 is halved eleven times: 50000, 25000 and so on to 97, which is still above 64, and
    // then 48.
    ASSERT_EQ(wide.size(), 11u);
    EXPECT_EQ(wide.back(), std::make_pair(48, 1));
}

TEST(QlOrcDatasetRasterRules, PyramidValues)
{
    // A missing value counts with the value of a valid neighbour instead of being left out: -9999,
    // 2, 3, 4 gives (2 + 2 + 3 + 4) / 4 = 2.75, not 3. Four missing values stay missing. The
    // marker is compared with a small tolerance, or the last case would give about -2497 instead
    // of 4.
    struct {
        double a, b, c, d, want;
    } grids[] = {{1, 2, 3, 4, 2.5},          {-9999, 2, 3, 4, 2.75},
                 {1, -9999, -9999, 5, 2},    {-9999, -9999, -9999, -9999, -9999},
                 {-9999, -9999, -9999, 8, 8}, {4, -9999.00000000001, 4, 4, 4}};
    for (const auto& g : grids)
        EXPECT_DOUBLE_EQ(QlOrcDatasetRaster::CalcAvgValue(g.a, g.b, g.c, g.d, -9999), g.want) << g.a << " " << g.b;
    // Plain images take the mean, rounded down: 230 / 4 gives 57. Palette indexes cannot be
    // averaged, as the mean could name an unrelated colour, so one of the four is taken; in these
    // cases it is the second smallest, so 15, 1, 2, 14 gives 2. With 24 bits the channels are
    // averaged even when the image is marked as indexed: 510 / 4 gives 0x7f.
    struct {
        int format;
        bool indexed;
        unsigned int a, b, c, d, want;
    } images[] = {{8, true, 10, 10, 200, 10, 10},   {8, false, 10, 10, 200, 10, 57}, {1, false, 1, 1, 1, 0, 0},
                  {1, true, 1, 1, 1, 1, 1},         {24, false, 255, 0, 0, 1, 64},  {8, true, 0, 4, 4, 0, 0},
                  {4, true, 15, 1, 2, 14, 2},       {24, true, 0x0000ff00, 0x0000ff00, 0, 0, 0x00007f00}};
    for (const auto& i : images)
        EXPECT_EQ(QlOrcDatasetRaster::GetImgPyramidValue(static_cast<PixelFormat>(i.format), i.indexed, i.a, i.b, i.c,
                                                         i.d),
                  i.want)
            << i.format << " " << i.a << "," << i.b << "," << i.c << "," << i.d;
}

// The raw pixel or value (x, y) of a raster, through its cache.
double Raw(QlDatasetRaster& raster, int x, int y, bool grid)
{
    // The block belongs to the raster's cache and must not be deleted here. One that cannot be had
    // reads as -1, a value that no image pixel has.
    QlImgBlock* block = nullptr;
    const int side = raster.GetBlockSize();
    if (!raster.GetBlockAt(y / side, x / side, block))
        return -1;
    return grid ? block->GetValue(x % side, y % side) : block->GetPixel(x % side, y % side);
}

TEST_F(QlOrcDatasetRasterTest, PyramidsBuildMatchRemoveAndComeBack)
{
    QL_PG_REQUIRE();
    struct Case {
        const char* name;
        int type, format;
    } cases[] = {{"Grey", 81, 8}, {"Colour", 81, 24}, {"Depth", 83, 3200}, {"Mono", 81, 1}, {"Nibble", 81, 4}};
    for (const Case& c : cases) {
        const bool grid = c.type != 81;
        // Codec 11 gives back exactly what was written, so the tiers can be compared with a mean
        // worked out here and need no margin for loss.
        auto base = Make(RasterInfo(c.name, c.type, c.format, 300, 200, 128, 11));
        ASSERT_TRUE(base) << c.name;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                // Grids miss a value wherever x + y is a multiple of 7, which makes most blocks
                // average over gaps. Images keep the bits their format has, such as 15 as the mask
                // for 4 bits, and the 24-bit case spreads the value over its channels.
                if (grid)
                    base->SetValue(x, y, (x + y) % 7 == 0 ? -9999 : (x * 7 + y * 3) % 50);
                else
                    base->SetPixel(x, y, (static_cast<unsigned int>((x * 7 + y * 3) % 251) &
                                          (c.format < 8 ? (1u << c.format) - 1 : 0xFFu)) *
                                             (c.format == 24 ? 0x010203u : 1u));
            }
        base->ReleaseAllBlock();
        ASSERT_TRUE(base->BuildPyramid(0)) << c.name;
        EXPECT_TRUE(base->HasFlag(0x4));
        QlArray<QlDataset*>& tiers = base->GetPyramidDatasets();
        ASSERT_EQ(tiers.GetSize(), 3) << c.name;
        const int widths[] = {150, 75, 37}, heights[] = {100, 50, 25};
        // Each tier is checked against the level directly below it and not against the base, since
        // the rounding of one level goes into the next.
        QlDatasetRaster* below = base.get();
        for (int level = 1; level <= 3; ++level) {
            auto* tier = dynamic_cast<QlOrcDatasetRaster*>(tiers[level - 1]);
            ASSERT_TRUE(tier);
            const std::string name = std::string(c.name) + "Tier" + std::to_string(level);
            EXPECT_STREQ(tier->GetTableName().Cstr(), name.c_str());
            EXPECT_EQ(tier->GetWidth(), widths[level - 1]);
            EXPECT_EQ(tier->GetHeight(), heights[level - 1]);
            // The tiers all hang directly under the base, not under one another, and the register
            // names the base for each of them.
            EXPECT_EQ(tier->GetParentDataset(), base.get());
            EXPECT_EQ(RegisterValue(tier->GetID(), "VnPyramidLevel"), std::to_string(level));
            EXPECT_EQ(RegisterValue(tier->GetID(), "VnPyramid"), c.name);
            tier->Open();
            int wrong = 0;
            for (int y = 0; y < tier->GetHeight(); ++y)
                for (int x = 0; x < tier->GetWidth(); ++x) {
                    double v[4];
                    // The four pixels in the order left, right, then the row below: bit 0 of k
                    // moves in x, bit 1 in y. They stay inside the lower level because sizes are
                    // rounded down: at width 75 the last pixel, 36, reads 72 and 73.
                    for (int k = 0; k < 4; ++k)
                        v[k] = Raw(*below, 2 * x + (k & 1), 2 * y + (k >> 1), grid);
                    double want;
                    if (grid) {
                        want = QlOrcDatasetRaster::CalcAvgValue(v[0], v[1], v[2], v[3], -9999);
                    } else if (c.format == 24) {
                        unsigned int w = 0;
                        // Each channel is averaged by itself. A mean of the whole number would
                        // carry remainders from one channel into the next.
                        for (int shift : {0, 8, 16}) {
                            unsigned int sum = 0;
                            for (double p : v)
                                sum += (static_cast<unsigned int>(p) >> shift) & 0xFF;
                            w |= (sum / 4) << shift;
                        }
                        want = w;
                    } else {
                        want = std::floor((v[0] + v[1] + v[2] + v[3]) / 4);
                    }
                    // Wrong pixels are counted and reported once for each level. A check per pixel
                    // could print 15,000 failures for the first tier alone.
                    wrong += std::fabs(Raw(*tier, x, y, grid) - want) > 1e-6;
                }
            EXPECT_EQ(wrong, 0) << c.name << " level " << level;
            // The lower level is no longer needed once its tier is checked, so not more than two
            // levels have blocks in the cache. The tier then becomes the lower level for the next
            // round.
            below->ReleaseAllBlock();
            below = tier;
        }
        below->ReleaseAllBlock();
        // A second build is refused and writes nothing.
        const long long rows = Count("select count(*) from VnImgRegister");
        EXPECT_FALSE(base->BuildPyramid(0));
        EXPECT_EQ(Count("select count(*) from VnImgRegister"), rows);
        base->Close();
    }
    // After reopening, the tiers are back under their bases.
    {
        auto other = Reopen();
        ASSERT_TRUE(other);
        auto* grey = dynamic_cast<QlOrcDatasetRaster*>(other->GetDataset("Grey"));
        ASSERT_TRUE(grey);
        // The tiers are there before Open: the data source puts them under their base when it
        // reads the registers.
        EXPECT_EQ(grey->GetPyramidDatasets().GetSize(), 3);
        ASSERT_TRUE(grey->Open());
        ASSERT_TRUE(grey->RemovePyramids());
        EXPECT_FALSE(grey->HasFlag(0x4));
        EXPECT_EQ(grey->GetPyramidDatasets().GetSize(), 0);
        EXPECT_EQ(Objects("r", "GreyTier1"), 0);
        EXPECT_EQ(Count("select count(*) from VnImgRegister where VnPyramid = 'Grey'"), 0);
        // Removing again with nothing left is no error.
        EXPECT_TRUE(grey->RemovePyramids());
        // Building must work again after a removal. It reuses the same table names, so a table
        // left behind would get in its way.
        ASSERT_TRUE(grey->BuildPyramid(0));
        EXPECT_EQ(grey->GetPyramidDatasets().GetSize(), 3);
        EXPECT_EQ(Objects("r", "GreyTier3"), 1);
        grey->Close();
    }
    // A base whose table name was shortened keeps its tiers too.
    {
        const char* longName = "ARasterWithAVeryLongName26";
        auto shortened = Make(RasterInfo(longName, 81, 8, 130, 10, 64));
        ASSERT_TRUE(shortened);
        // Makes sure that the name really was shortened; otherwise the rest would not test a table
        // name that differs from the dataset name. 130 x 10 gives the tiers 65 x 5 and 32 x 2.
        EXPECT_STRNE(shortened->GetTableName().Cstr(), longName);
        ASSERT_TRUE(shortened->BuildPyramid(0));
        EXPECT_EQ(shortened->GetPyramidDatasets().GetSize(), 2);
        shortened->Close();
        auto other = Reopen();
        ASSERT_TRUE(other);
        auto* again = dynamic_cast<QlOrcDatasetRaster*>(other->GetDataset(longName));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->GetPyramidDatasets().GetSize(), 2);
    }
    // The progress of a build: its title, each tenth row of a level, 100.
    {
        struct Seen {
            std::vector<std::string> titles, messages;
            std::vector<int> percents;
        } seen;
        // The lambda captures nothing so that it can serve as a plain function pointer, and its
        // results go through the user pointer. `seen` lives in this scope, so the procedure has to
        // be taken off before the scope ends.
        QlProgress::SetProgressProc(
            [](void* user, const char* title, const char* message, int percent, const char*, unsigned char&) {
                auto* s = static_cast<Seen*>(user);
                // Title and message may be null, which a std::string must not be built from.
                s->titles.push_back(title ? title : "");
                s->messages.push_back(message ? message : "");
                s->percents.push_back(percent);
            },
            &seen);
        auto shown = Make(RasterInfo("Shown", 81, 8, 150, 100, 64));
        ASSERT_TRUE(shown);
        ASSERT_TRUE(shown->BuildPyramid(0));
        QlProgress::SetProgressProc(nullptr, nullptr);
        ASSERT_FALSE(seen.percents.empty());
        EXPECT_EQ(seen.titles.front(), "正在创建金字塔...");
        EXPECT_EQ(seen.percents.back(), 100);
        // The message counts lines of the level below, two for each row done: after row 10, the
        // eleventh, that is 11 * 2 = 22.
        const std::string row10 = "已处理了22条扫描线...";
        EXPECT_NE(std::find(seen.messages.begin(), seen.messages.end(), row10), seen.messages.end());
    }
    // A small base gets no tier and still the bit.
    auto small = Make(RasterInfo("Small", 81, 8, 64, 64, 64));
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->BuildPyramid(0));
    EXPECT_TRUE(small->HasFlag(0x4));
    EXPECT_EQ(small->GetPyramidDatasets().GetSize(), 0);
}

TEST_F(QlOrcDatasetRasterTest, AFailingTierLeavesNoneBehind)
{
    QL_PG_REQUIRE();
    auto base = Make(RasterInfo("Fails", 81, 8, 300, 300, 128));
    ASSERT_TRUE(base);
    // The fault goes by the table name of the second tier, which the statements for the first one
    // do not contain. The build therefore gets through level 1 before it fails.
    Oci::OciFaultArmStatement(source.GetConnection()->m_pEnv, "FailsTier2", -1, 955);
    EXPECT_FALSE(base->BuildPyramid(0));
    Oci::OciFaultDisarm(source.GetConnection()->m_pEnv);
    EXPECT_EQ(log.Count(400, 24509), 1);
    EXPECT_EQ(Objects("r", "FailsTier2"), 0);
    EXPECT_EQ(Count("select count(*) from VnImgRegister where VnTableName = 'FailsTier2'"), 0);
    // Without the bit the base does not pass for one that has a pyramid, so a failed build is not
    // taken for a finished one.
    EXPECT_FALSE(base->HasFlag(0x4));

    // A block that does not decode stops the build and takes its tier along;
    // a block without a row counts as blank.
    auto broken = Make(RasterInfo("Bad", 81, 8, 300, 300, 128, 11));
    ASSERT_TRUE(broken);
    ASSERT_TRUE(Sql("update Bad set VnRaster = '\\x0102030405060708'::bytea where VnRow = 1 and VnColumn = 1"));
    EXPECT_FALSE(broken->BuildPyramid(0));
    EXPECT_EQ(Objects("r", "BadTier1"), 0);
    EXPECT_EQ(Count("select count(*) from VnImgRegister where VnPyramid = 'Bad'"), 0);
    // The same block, now without a row. LoadBlock and CacheByBlock treat that as a failure, but a
    // build goes on with a blank. It also needs the name BadTier1 again, which the failed build
    // has freed.
    ASSERT_TRUE(Sql("delete from Bad where VnRow = 1 and VnColumn = 1"));
    EXPECT_TRUE(broken->BuildPyramid(0));
    EXPECT_EQ(broken->GetPyramidDatasets().GetSize(), 3);
}

}  // namespace
