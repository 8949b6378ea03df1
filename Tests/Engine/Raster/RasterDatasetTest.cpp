// The raster dataset base over the memory raster: the record, the
// georeference, pixels, values and scan lines through the cache under every
// codec, palettes, the z range, extremes, tiers, the clip region, appending
// and the refusals of bad input.
#include "Engine/QlQueryDef.h"
#include "Geometry/QlGeoRegion.h"
#include "MemoryDataset.h"
#include "RasterTestKit.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <tuple>
#include <vector>

namespace RasterTest {
namespace {

using RasterDatasetTest = RasterFixture;

// ---- The record ---------------------------------------------------------------------

TEST(RasterInfoTest, DefaultsCopyAndAssignment)
{
    QlDatasetRasterInfo info;
    EXPECT_EQ(info.m_nType, -1);
    EXPECT_EQ(info.m_nBlockSize, 128);
    EXPECT_EQ(info.m_nPixelFormat, IPF_BYTE);
    // The empty range is inverted, minimum above maximum, so the first real value becomes both
    // ends without a special case.
    EXPECT_EQ(info.m_dMinZ, 1e21);
    EXPECT_EQ(info.m_dMaxZ, -1e21);
    EXPECT_EQ(info.m_dNoValue, -9999.0);
    EXPECT_EQ(info.m_nCodecType, QlDataCodec::encRaw);
    EXPECT_TRUE(info.m_bounds.IsNull());

    QlDatasetRasterInfo source = Info("dem", QlDataset::DEM, IPF_DOUBLE, 30, 20);
    source.m_strDescription = "heights";
    source.m_colorset.Add(7);
    // The copy takes the description along, and an empty table name stays empty. Assignment below
    // differs on both points.
    const QlDatasetRasterInfo copy(source);
    EXPECT_EQ(copy.m_strDescription, QlString("heights"));
    EXPECT_TRUE(copy.m_strTableName.IsEmpty());

    QlDatasetRasterInfo assigned;
    assigned.m_strDescription = "kept";
    assigned.m_colorset.Add(1);
    assigned.m_colorset.Add(2);
    // Assignment keeps the target's description, falls back to the source's name when its table
    // name is empty, and replaces the palette: the two entries give way to one instead of growing
    // to three.
    assigned = source;
    EXPECT_EQ(assigned.m_strTableName, QlString("dem"));
    EXPECT_EQ(assigned.m_strDescription, QlString("kept"));
    EXPECT_EQ(assigned.m_nWidth, 30);
    ASSERT_EQ(assigned.m_colorset.GetSize(), 1);
    EXPECT_EQ(assigned.m_colorset[0], 7u);
    source.m_strTableName = "Table";
    assigned = source;
    EXPECT_EQ(assigned.m_strTableName, QlString("Table"));
}

// A bad record must be refused at creation, before a block index or a buffer size is worked out
// from it. Each case has to yield no dataset and exactly one report.
TEST_F(RasterDatasetTest, RecordsTheCacheCannotAddressAreRefused)
{
    struct Case {
        int width, height, side;
        int cols, rows;
        PixelFormat format;
    };
    // Examples of the sizes: INT_MAX doubles of 8 bytes make a row of about 17 * 10^9 bytes, and a
    // block of 100000 × 100000 doubles takes 8 * 10^10. In the last two cases 1000 / 100 and 500 /
    // 100 give 10 and 5, against a stored 11 and 4.
    const Case cases[] = {
        {100, 100, 0, 0, 0, IPF_BYTE},          // no block side
        {100, 100, -8, 0, 0, IPF_BYTE},         // negative side
        {0, 100, 10, 0, 0, IPF_BYTE},           // no width
        {100, -1, 10, 0, 0, IPF_BYTE},          // negative height
        {INT_MAX, INT_MAX, 1, 0, 0, IPF_BYTE},  // block count beyond 32 bits
        {INT_MAX, 1, 1, 0, 0, IPF_DOUBLE},      // row bytes beyond 32 bits
        {100, 100, 100000, 0, 0, IPF_DOUBLE},   // block bytes beyond 32 bits
        {1000, 500, 100, 11, 5, IPF_BYTE},      // stored column count differs
        {1000, 500, 100, 10, 4, IPF_BYTE},      // stored row count differs
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "r" + std::to_string(n++);
        QlDatasetRasterInfo info = Info(name.c_str(), QlDataset::Image, c.format, c.width, c.height, c.side);
        info.m_nColBlockCount = c.cols;
        info.m_nRowBlockCount = c.rows;
        EXPECT_EQ(source.CreateDatasetRaster(info), nullptr) << name;
        EXPECT_EQ(IdsFrom("Src/Engine/QlDatasetRaster"), std::vector<int>{30180}) << name;
    }
    QlDatasetRasterInfo info = Info("good", QlDataset::Image, IPF_MONO, 1000, 500);
    // Just the column count is filled in here, and it agrees with 1000 / 100; the row count still
    // comes out as 5.
    info.m_nColBlockCount = 10;
    MemoryDatasetRaster* raster = Raster(info);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->GetColBlockCount(), 10);
    EXPECT_EQ(raster->GetRowBlockCount(), 5);
    // 1000 pixels of one bit fill 125 bytes exactly. A block's rows are padded one by one, so 100
    // rows of 13 bytes make 1300, not the 1250 that 10000 bits would need.
    EXPECT_EQ(raster->GetInfo()->m_nRowBytes, 125);
    // Rows of 100 bits take 13 bytes each.
    EXPECT_EQ(raster->GetBlockByteSize(), 1300);
    // A link without pixels is no error.
    EXPECT_NE(source.CreateDatasetRaster(Info("ecw", QlDataset::ECW, IPF_RGB, 0, 0)), nullptr);
}

// ---- Georeference -------------------------------------------------------------------

TEST_F(RasterDatasetTest, GeoreferenceFixtures)
{
    MemoryDatasetRaster* plain = Raster(Info("plain", QlDataset::Image, IPF_RGB, 200, 100));
    ASSERT_NE(plain, nullptr);
    QlPoint2D point;
    // Without bounds the pixel rectangle serves as georeference, with y running upwards: image row
    // 20 of 100 is y = 100 - 20 = 80.
    ASSERT_TRUE(plain->ImgToXY(QlPoint(10, 20), point));
    EXPECT_EQ(point, QlPoint2D(10, 80));
    // Cleared first, so that the check below shows that asking for the georeference does not mark
    // the dataset as changed.
    plain->SetModifiedFlag(0);
    EXPECT_EQ(plain->GetGeoReference(), QlRect2D(0, 100, 200, 0));
    EXPECT_EQ(plain->GetBounds(), QlRect2D(0, 100, 200, 0));
    EXPECT_FALSE(plain->IsModified());

    QlDatasetRasterInfo info = Info("placed", QlDataset::Image, IPF_RGB, 200, 100);
    info.m_bounds = QlRect2D(1000, 2000, 1200, 1900);
    MemoryDatasetRaster* placed = Raster(info);
    ASSERT_NE(placed, nullptr);
    QlPoint pixel;
    // One unit is one pixel here. x is 1100.5 - 1000 = 100.5 and y is 2000 - 1950.5 = 49.5; a
    // point is cut down to the pixel that holds it, 100 and 49.
    ASSERT_TRUE(placed->XYToImg(QlPoint2D(1100.5, 1950.5), pixel));
    EXPECT_EQ(pixel.x, 100);
    EXPECT_EQ(pixel.y, 49);
    QlRect window;
    // A rectangle is rounded outwards so that pixels it touches in part are included: 10.5 and 9.5
    // go down to 10 and 9, while 20.5 and 19.5 go up to 21 and 20.
    ASSERT_TRUE(placed->XYToImg(QlRect2D(1010.5, 1990.5, 1020.5, 1980.5), window));
    EXPECT_EQ(window.left, 10);
    EXPECT_EQ(window.top, 9);
    EXPECT_EQ(window.right, 21);
    EXPECT_EQ(window.bottom, 20);
    QlRect2D map;
    // Right and bottom are exclusive pixel edges, so (0, 0, 200, 100) gives back the full bounds.
    ASSERT_TRUE(placed->ImgToXY(QlRect(0, 0, 200, 100), map));
    EXPECT_EQ(map, QlRect2D(1000, 2000, 1200, 1900));

    // A tier takes a new georeference with its dataset.
    MemoryDatasetRaster* tier = placed->AddTier(Info("tier", QlDataset::Image, IPF_RGB, 100, 50));
    ASSERT_NE(tier, nullptr);
    // The new bounds are 400 × 200 units. A pixel of the image becomes 2 units wide and one of the
    // 100 × 50 tier 4 units.
    placed->SetGeoReference(QlRect2D(0, 50, 400, -150));
    EXPECT_EQ(tier->GetBounds(), QlRect2D(0, 50, 400, -150));
    EXPECT_TRUE(placed->IsModified());
    // x = 0 + 100 * 2 = 200 and y = 50 - 50 * 2 = -50. The same pixel of the tier is at 100 * 4 =
    // 400 and 50 - 50 * 4 = -150.
    ASSERT_TRUE(placed->ImgToXY(QlPoint(100, 50), point));
    EXPECT_EQ(point, QlPoint2D(200, -50));
    ASSERT_TRUE(tier->ImgToXY(QlPoint(100, 50), point));
    EXPECT_EQ(point, QlPoint2D(400, -150));
}

TEST_F(RasterDatasetTest, TransformsRefuseWhatIsNoPixelNumber)
{
    QlDatasetRasterInfo info = Info("placed", QlDataset::Grid, IPF_FLOAT, 200, 100);
    // Tiny bounds make a large scale: 200 pixels over 0.001 units are 200000 pixels per unit.
    info.m_bounds = QlRect2D(0, 1e-3, 1e-3, 0);
    MemoryDatasetRaster* raster = Raster(info);
    ASSERT_NE(raster, nullptr);
    QlPoint pixel(7, 7);
    QlRect window(1, 2, 3, 4);
    const double far = 1e300, inf = HUGE_VAL, nan = std::nan("");
    // Far values stay finite after scaling but do not fit an int, and infinity and NaN have no
    // pixel at all. Converting any of them to int would be undefined in C++, so the transform has
    // to fail first and leave the output as it was, 7 and 1 here.
    for (const QlPoint2D& p : {QlPoint2D(far, 0), QlPoint2D(0, -far), QlPoint2D(inf, 0), QlPoint2D(0, nan)}) {
        EXPECT_FALSE(raster->XYToImg(p, pixel));
        EXPECT_EQ(pixel.x, 7);
        EXPECT_FALSE(raster->XYToImg(QlRect2D(p.x, p.y, 1, 0), window));
        EXPECT_EQ(window.left, 1);
    }
    EXPECT_FALSE(raster->CacheByGeoRef(QlRect2D(0, 0, far, -far)));
    // -1 marks a window that cannot be worked out, which keeps it apart from a size of 0 bytes.
    EXPECT_EQ(raster->EstimateCachSizeByGeoRef(QlRect2D(0, 0, far, -far)), -1);

    // Zero-size bounds give the pixel rectangle to the transforms but no
    // pixel density to the window arithmetic.
    QlDatasetRasterInfo flat = Info("flat", QlDataset::Grid, IPF_FLOAT, 200, 100);
    // Left equals right and top equals bottom, so pixels per unit would be a division by zero.
    flat.m_bounds = QlRect2D(5, 7, 5, 7);
    MemoryDatasetRaster* zero = Raster(flat);
    ASSERT_NE(zero, nullptr);
    // The fallback is the pixel rectangle, so y = 20 becomes row 100 - 20 = 80.
    EXPECT_TRUE(zero->XYToImg(QlPoint2D(10, 20), pixel));
    EXPECT_EQ(pixel.y, 80);
    EXPECT_FALSE(zero->CacheByGeoRef(QlRect2D(0, 10, 10, 0)));
    EXPECT_EQ(zero->EstimateCachSizeByGeoRef(QlRect2D(0, 10, 10, 0)), -1);
    // A dataset without tiers answers with itself for a valid ratio.
    EXPECT_EQ(zero->GetPyramidTier(4, 1), zero);
}

// ---- Round trips through the cache and the codecs ---------------------------------

// The line of row y written with the pattern.
QlImgScanline PatternLine(PixelFormat format, int y, int width)
{
    QlImgScanline line;
    line.SetPixelFormat(format);
    line.SetWidth(width);
    // Format and width are set first because the byte width read back here depends on them, and it
    // has to be in place before the data are written.
    line.SetWidthBytes(line.GetWidthBytes());
    for (int x = 0; x < width; ++x) {
        const double v = Pattern(format, x, y);
        if (format == IPF_MONO) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Bits are only
            // ever set, so this relies on a line that starts out zeroed.
            if (v != 0)
                line.GetData()[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
        } else if (format == IPF_RGB) {
            // Blue, green, red bytes, as blocks store colours.
            const unsigned c = static_cast<unsigned>(v);
            line.GetData()[3 * x] = static_cast<unsigned char>(QlBLUEVAL(c));
            line.GetData()[3 * x + 1] = static_cast<unsigned char>(QlGREENVAL(c));
            line.GetData()[3 * x + 2] = static_cast<unsigned char>(QlREDVAL(c));
        } else {
            line.SetValue(x, v);
        }
    }
    return line;
}

// One pairing of pixel format and codec. A tolerance of 0 asks for the exact value back; codec 8
// needs slack for 8-bit and 24-bit images but not for the other formats, and codec 9 only for
// doubles.
struct CodecCase {
    PixelFormat format;
    QlDataCodec::CodecType codec;
    // The largest difference of a byte (images) or a value read back.
    double tolerance;
};

// Combines the raster fixture with a parameter, so the test body below runs once for each entry of
// the table.
class RasterRoundTripTest : public RasterFixture, public ::testing::WithParamInterface<CodecCase> {};

// 1000 × 500 with 100-pixel blocks: the grid tiles of codec 9 (16 × 4 cells)
// do not fit such blocks of 8-bit and 320 grids, so those pairings are left
// to the refusal test below.
const CodecCase kCodecCases[] = {
    {IPF_MONO, QlDataCodec::CodecType(0), 0},   {IPF_MONO, QlDataCodec::CodecType(8), 0},
    {IPF_MONO, QlDataCodec::CodecType(9), 0},   {IPF_MONO, QlDataCodec::CodecType(10), 0},
    {IPF_MONO, QlDataCodec::CodecType(11), 0},  {IPF_BYTE, QlDataCodec::CodecType(0), 0},
    {IPF_BYTE, QlDataCodec::CodecType(8), 12},  {IPF_BYTE, QlDataCodec::CodecType(10), 0},
    {IPF_BYTE, QlDataCodec::CodecType(11), 0},  {IPF_RGB, QlDataCodec::CodecType(0), 0},
    {IPF_RGB, QlDataCodec::CodecType(8), 16},   {IPF_RGB, QlDataCodec::CodecType(9), 0},
    {IPF_RGB, QlDataCodec::CodecType(10), 0},   {IPF_RGB, QlDataCodec::CodecType(11), 0},
    {IPF_LONG, QlDataCodec::CodecType(0), 0},   {IPF_LONG, QlDataCodec::CodecType(8), 0},
    {IPF_LONG, QlDataCodec::CodecType(10), 0},  {IPF_LONG, QlDataCodec::CodecType(11), 0},
    {IPF_FLOAT, QlDataCodec::CodecType(0), 0},  {IPF_FLOAT, QlDataCodec::CodecType(8), 0},
    {IPF_FLOAT, QlDataCodec::CodecType(9), 0},  {IPF_FLOAT, QlDataCodec::CodecType(10), 0},
    {IPF_FLOAT, QlDataCodec::CodecType(11), 0}, {IPF_DOUBLE, QlDataCodec::CodecType(0), 0},
    {IPF_DOUBLE, QlDataCodec::CodecType(8), 0}, {IPF_DOUBLE, QlDataCodec::CodecType(9), 0.001},
    {IPF_DOUBLE, QlDataCodec::CodecType(10), 0}, {IPF_DOUBLE, QlDataCodec::CodecType(11), 0},
};

// The three numeric formats are stored as height data and the others as images. The choice matters
// for fresh pixels: a DEM starts with its no-value, an image does not.
QlDataset::DatasetType TypeOf(PixelFormat format)
{
    return format == IPF_DOUBLE || format == IPF_FLOAT || format == IPF_LONG ? QlDataset::DEM : QlDataset::Image;
}

// Writes the full pattern, releases so that the store is the sole source, then compares whole
// lines, single values and finally one changed pixel against the pattern.
TEST_P(RasterRoundTripTest, ValuesAndScanlinesComeBackThroughStoredBlocks)
{
    const CodecCase c = GetParam();
    const int width = 1000, height = 500;
    MemoryDatasetRaster* raster = Raster(Info("r", TypeOf(c.format), c.format, width, height, 100, c.codec));
    ASSERT_NE(raster, nullptr);
    raster->SetMaxZ(1e9);
    raster->SetMinZ(-1e9);
    for (int y = 0; y < height; ++y)
        ASSERT_TRUE(raster->SetScanline(y, 0, PatternLine(c.format, y, width))) << y;
    // Saves the blocks and empties the thread's cache; without this the reads below would be
    // served from memory and the codec would not be tested.
    raster->ReleaseAllBlock();
    EXPECT_EQ(raster->Calls().savedBlocks.size(), 50u);
    EXPECT_EQ(raster->Calls().saveBlockFailures, 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(raster->IsStored(i)) << i;

    // Whole rows from the stored blocks, and rows from a start inside a block.
    for (int y : {0, 1, 99, 100, 257, 499}) {
        // Rows 99 and 100 lie on either side of a block boundary, 257 is inside a block row, and 0
        // and 499 are the outer rows.
        const QlImgScanline expected = PatternLine(c.format, y, width);
        // -5 is taken as 0. For one-bit data 8 starts on a byte and 3 inside one; 150 starts in
        // the middle of the second block, and 999 leaves a single pixel.
        for (int xStart : {-5, 0, 8, 3, 150, 999}) {
            QlImgScanline line;
            ASSERT_TRUE(raster->GetScanline(y, line, xStart)) << y << " " << xStart;
            const int from = std::max(xStart, 0);
            // The line is shortened to what remains to the right of the start: from 150 on it
            // holds 850 pixels.
            ASSERT_EQ(line.GetWidth(), width - from);
            for (int x = from; x < width; ++x) {
                if (c.format == IPF_MONO) {
                    // Bits are packed anew from the start of the line. With a start of 3, pixel 12
                    // is at position 9, which is bit 6 of byte 1.
                    const int got = (line.GetData()[(x - from) / 8] >> (7 - (x - from) % 8)) & 1;
                    ASSERT_EQ(got, Pattern(c.format, x, y)) << x << "," << y;
                } else if (c.format == IPF_RGB) {
                    // The tolerance applies to blue, green and red separately, not to the packed
                    // colour.
                    for (int k = 0; k < 3; ++k)
                        ASSERT_NEAR(line.GetData()[3 * (x - from) + k], expected.GetData()[3 * x + k], c.tolerance)
                            << x << "," << y;
                } else {
                    ASSERT_NEAR(line.GetValue(x - from), expected.GetValue(x), c.tolerance) << x << "," << y;
                }
            }
        }
    }
    // Values and pixels, and a change of one value that reaches the store.
    for (int y = 0; y < height; y += 37)
        for (int x = 0; x < width; x += 41) {
            // Steps of 37 and 41 do not divide the block side of 100, so the samples fall on
            // changing places inside the blocks. For colours the red part is compared.
            if (c.format == IPF_RGB)
                ASSERT_NEAR(QlREDVAL(raster->GetPixel(x, y)), QlREDVAL(static_cast<unsigned>(Pattern(c.format, x, y))),
                            c.tolerance);
            else if (c.format != IPF_MONO)
                ASSERT_NEAR(raster->GetValue(x, y), PatternLine(c.format, y, width).GetValue(x), c.tolerance);
            else
                ASSERT_EQ(raster->GetValue(x, y), Pattern(c.format, x, y));
        }
    // Drops the blocks that were just read, so that the change below starts from a freshly decoded
    // block.
    raster->ReleaseAllBlock();
    if (c.format == IPF_RGB) {
        raster->SetPixel(999, 499, QlRGB(200, 100, 50));
    } else {
        // For one-bit data the stored value is flipped, so the pixel really changes whatever the
        // pattern held.
        raster->SetValue(999, 499, c.format == IPF_MONO ? 1 - Pattern(c.format, 999, 499) : 77);
    }
    raster->ReleaseAllBlock();
    // Pixel (999, 499) is in the last block, 4 * 10 + 9 = 49, so that block must be the latest one
    // saved.
    EXPECT_EQ(raster->Calls().savedBlocks.back(), 49);
    if (c.format == IPF_RGB && c.tolerance == 0) {
        EXPECT_EQ(raster->GetPixel(999, 499), QlRGB(200, 100, 50));
    } else if (c.format == IPF_MONO) {
        EXPECT_EQ(raster->GetValue(999, 499), 1 - Pattern(c.format, 999, 499));
    } else if (c.format != IPF_RGB) {
        // A tolerance of 0 leaves 0.001 of slack, and the 0.001 of doubles under codec 9 gives
        // 0.101.
        EXPECT_NEAR(raster->GetValue(999, 499), 77, c.tolerance * 100 + 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndCodecs, RasterRoundTripTest, ::testing::ValuesIn(kCodecCases));

TEST_F(RasterDatasetTest, CodecTenKeepsRawBytesAndEncodingFailuresAreNoByteCount)
{
    MemoryDatasetRaster* raw = Raster(Info("raw", QlDataset::DEM, IPF_LONG, 300, 200, 100, QlDataCodec::CodecType(10)));
    ASSERT_NE(raw, nullptr);
    raw->SetValue(5, 5, 123456);
    QlImgBlock* block = raw->GetBlockByPos(0);
    ASSERT_NE(block, nullptr);
    // A block of 100 × 100 four-byte values is 40000 bytes. EncodeBlock returns the count and
    // leaves the bytes in the dataset's block cache, where they must equal the block's own data.
    ASSERT_EQ(raw->EncodeBlock(block), 40000);
    EXPECT_EQ(std::memcmp(raw->GetBlockCache(), block->GetBlockData(), 40000), 0);
    raw->ReleaseAllBlock();
    EXPECT_EQ(raw->StoredBytes(0).size(), 40000u);
    EXPECT_EQ(raw->GetValue(5, 5), 123456);
    // Raw bytes of another size are refused whole.
    QlImgBlock probe;
    // Has the size of the dataset's blocks, with rows of 100 * 4 = 400 bytes, so that the byte
    // count alone decides the first refusal.
    probe.Create(IPF_LONG, 0, 0, 0, 0, 100, 100, QlSize(100, 100), nullptr, 0, 400);
    std::vector<unsigned char> bytes(39999, 0);
    // One byte short of 40000. Copying it anyway would leave the last value half filled.
    EXPECT_FALSE(raw->DecodeBlock(&probe, bytes.data(), 39999));
    EXPECT_FALSE(raw->DecodeBlock(&probe, bytes.data(), 0));
    EXPECT_FALSE(raw->DecodeBlock(nullptr, bytes.data(), 39999));
    EXPECT_EQ(raw->EncodeBlock(nullptr), 0);
    // In order of the calls: the wrong size gives 30183; the zero length, the null block for
    // decoding and the null block for encoding each give 29312.
    EXPECT_EQ(IdsFrom("Src/Engine/QlDatasetRaster"), (std::vector<int>{30183, 29312, 29312, 29312}));

    // Grid tiles of 16 × 4 cells do not fit 100-pixel blocks: the codec's 0
    // is a failed save, and the block is not stored.
    MemoryDatasetRaster* grid = Raster(Info("grid", QlDataset::Grid, IPF_LONG, 300, 200, 100, QlDataCodec::encSGL));
    ASSERT_NE(grid, nullptr);
    // Changes one value in block 0, so the release has exactly one block to encode, and that one
    // fails.
    grid->SetValue(1, 1, 5);
    grid->ReleaseAllBlock();
    EXPECT_EQ(grid->Calls().saveBlockFailures, 1);
    EXPECT_FALSE(grid->IsStored(0));
    EXPECT_TRUE(Logged(30185));
    // With 128-pixel blocks the tiles fit.
    MemoryDatasetRaster* tiled = Raster(Info("tiled", QlDataset::Grid, IPF_LONG, 300, 200, 128, QlDataCodec::encSGL));
    ASSERT_NE(tiled, nullptr);
    // 128 is a multiple of both 16 and 4, where 100 / 16 is not whole.
    tiled->SetValue(1, 1, 5);
    tiled->ReleaseAllBlock();
    EXPECT_TRUE(tiled->IsStored(0));
    EXPECT_EQ(tiled->GetValue(1, 1), 5);
    // The neighbour was not written, and its no-value must survive the codec as well.
    EXPECT_EQ(tiled->GetValue(2, 1), -9999);
}

TEST_F(RasterDatasetTest, DecodedBlocksMustHaveTheBlockByteSize)
{
    MemoryDatasetRaster* raster = Raster(Info("jpeg", QlDataset::Image, IPF_RGB, 200, 200, 64, QlDataCodec::encDCT));
    ASSERT_NE(raster, nullptr);
    raster->SetPixel(3, 3, QlRGB(10, 20, 30));
    QlImgBlock* block = raster->GetBlockByPos(0);
    ASSERT_NE(block, nullptr);
    // Returns the length of the encoded data, which depends on the content; 0 would mean failure.
    const int n = raster->EncodeBlock(block);
    ASSERT_GT(n, 0);
    // Copied out of the dataset's buffer, so that the calls below do not work on memory the
    // dataset may use again.
    const std::vector<unsigned char> jpeg(raster->GetBlockCache(), raster->GetBlockCache() + n);
    // A block that decodes to other sizes than the dataset's is refused.
    QlImgBlock wide;
    // The byte count is the same as that of a 64 × 64 block, 384 * 32 = 192 * 64 = 12288, so the
    // total alone could not tell the two shapes apart.
    wide.Create(IPF_RGB, 0, 0, 0, 0, 128, 32, QlSize(128, 32), nullptr, 0, 384);
    EXPECT_FALSE(raster->DecodeBlock(&wide, jpeg.data(), n));
    QlImgBlock same;
    same.Create(IPF_RGB, 0, 0, 0, 0, 64, 64, QlSize(64, 64), nullptr, 0, 192);
    EXPECT_TRUE(raster->DecodeBlock(&same, jpeg.data(), n));
    // Decoding must not mark the block as changed, or each block that was merely read would be
    // written back at release.
    EXPECT_FALSE(same.IsModified());
    EXPECT_EQ(same.GetByteSize(), raster->GetBlockByteSize());
}

// ---- Palettes --------------------------------------------------------------------------

TEST_F(RasterDatasetTest, PaletteRulesOfPixels)
{
    // The palette of indexed images holds red and blue exchanged.
    QlDatasetRasterInfo info = Info("indexed", QlDataset::Image, IPF_BYTE, 300, 200);
    // With red and blue exchanged, the entries stand for (10, 20, 30), (0, 0, 200), (200, 0, 0)
    // and (10, 20, 30) again. Entries 0 and 3 are equal on purpose, to show which one is chosen.
    for (unsigned c : {QlRGB(30, 20, 10), QlRGB(200, 0, 0), QlRGB(0, 0, 200), QlRGB(30, 20, 10)})
        info.m_colorset.Add(c);
    MemoryDatasetRaster* indexed = Raster(info);
    ASSERT_NE(indexed, nullptr);
    struct Case {
        unsigned colour;
        int index;
    };
    // Among exact matches the last index wins, among nearest ones the first. White is equally far
    // from entries 1 and 2, 255 in two channels and 55 in the third, so it takes 1; entry 0 is
    // farther away.
    const Case cases[] = {
        {QlRGB(10, 20, 30), 3},  // exact match with entry 3, though entry 0 also matches exactly
        {QlRGB(0, 0, 190), 1},   // nearest to entry 1 (red and blue exchanged)
        {QlRGB(190, 0, 0), 2},
        {QlRGB(12, 22, 33), 0},  // nearest, first of equals
        {QlRGB(255, 255, 255), 1},
    };
    for (const Case& c : cases) {
        indexed->SetPixel(7, 8, c.colour);
        EXPECT_EQ(indexed->GetValue(7, 8), c.index) << std::hex << c.colour;
        // The info keeps the entry as it was added, so its red and blue are exchanged here to get
        // the colour a pixel reads.
        const unsigned entry = info.m_colorset[c.index];
        EXPECT_EQ(indexed->GetPixel(7, 8), QlRGB(QlBLUEVAL(entry), QlGREENVAL(entry), QlREDVAL(entry)));
    }
    // Indexes beyond the palette read grey.
    indexed->SetValue(9, 9, 200);
    // The palette has 4 entries, so index 200 has no colour and is used as the level of all three
    // channels.
    EXPECT_EQ(indexed->GetPixel(9, 9), QlRGB(200, 200, 200));

    // Without a palette the colour value is stored.
    MemoryDatasetRaster* grey = Raster(Info("grey", QlDataset::Image, IPF_BYTE, 300, 200));
    ASSERT_NE(grey, nullptr);
    grey->SetPixel(1, 1, 77);
    EXPECT_EQ(grey->GetValue(1, 1), 77);

    // Mono: white first inverts the stored bit; entries read as stored.
    QlDatasetRasterInfo mono = Info("mono", QlDataset::Image, IPF_MONO, 300, 200);
    // Entry 0 is white, so a light colour has to store 0 for the pixel to read white again.
    mono.m_colorset.Add(QlRGB(255, 255, 255));
    mono.m_colorset.Add(QlRGB(0, 0, 0));
    MemoryDatasetRaster* whiteFirst = Raster(mono);
    ASSERT_NE(whiteFirst, nullptr);
    // The grey value is 250, above 127 and therefore light. That would be bit 1, but the
    // white-first palette turns it into 0; the dark colour below turns into 1 in the same way.
    whiteFirst->SetPixel(0, 0, QlRGB(250, 250, 250));
    EXPECT_EQ(whiteFirst->GetValue(0, 0), 0);
    EXPECT_EQ(whiteFirst->GetPixel(0, 0), QlRGB(255, 255, 255));
    whiteFirst->SetPixel(0, 0, QlRGB(10, 10, 10));
    EXPECT_EQ(whiteFirst->GetValue(0, 0), 1);
    EXPECT_EQ(whiteFirst->GetPixel(0, 0), QlRGB(0, 0, 0));
    // grey = trunc(0.299 r + 0.587 g + 0.114 b) > 127.
    mono.m_strName = "blackFirst";
    // The same two colours in the other order; now a light pixel stores 1 and nothing is inverted.
    std::swap(mono.m_colorset[0], mono.m_colorset[1]);
    MemoryDatasetRaster* blackFirst = Raster(mono);
    ASSERT_NE(blackFirst, nullptr);
    blackFirst->SetPixel(0, 0, QlRGB(0, 217, 0));  // 127.379: dark
    EXPECT_EQ(blackFirst->GetValue(0, 0), 0);
    blackFirst->SetPixel(0, 0, QlRGB(0, 218, 0));  // 127.966, still 127
    EXPECT_EQ(blackFirst->GetValue(0, 0), 0);
    // 0.587 * 219 = 128.553, cut to 128, is the first green level above 127.
    blackFirst->SetPixel(0, 0, QlRGB(0, 219, 0));
    EXPECT_EQ(blackFirst->GetValue(0, 0), 1);
    EXPECT_EQ(blackFirst->GetPixel(0, 0), QlRGB(255, 255, 255));

    // A mono palette of fewer than two entries reads black and white.
    QlDatasetRasterInfo short1 = Info("short", QlDataset::Image, IPF_MONO, 300, 200);
    short1.m_colorset.Add(QlRGB(1, 2, 3));
    MemoryDatasetRaster* shortPalette = Raster(short1);
    ASSERT_NE(shortPalette, nullptr);
    shortPalette->SetValue(4, 4, 1);
    EXPECT_EQ(shortPalette->GetPixel(4, 4), QlRGB(255, 255, 255));
    // Entry 0 exists even in a palette of one, so value 0 reads its colour, while value 1 has no
    // entry and falls back to white.
    shortPalette->SetValue(4, 4, 0);
    EXPECT_EQ(shortPalette->GetPixel(4, 4), QlRGB(1, 2, 3));

    // 24-bit colours pass unchanged.
    MemoryDatasetRaster* rgb = Raster(Info("rgb", QlDataset::Image, IPF_RGB, 300, 200));
    ASSERT_NE(rgb, nullptr);
    rgb->SetPixel(299, 199, QlRGB(1, 2, 3));
    EXPECT_EQ(rgb->GetPixel(299, 199), QlRGB(1, 2, 3));
}

// ---- Values, scan lines, blocks --------------------------------------------------------

TEST_F(RasterDatasetTest, OutsideTheImageAndTheNoValue)
{
    // Three types, because the answer outside the image depends on the type: the no-value for DEM
    // and grid, 0 for an image.
    MemoryDatasetRaster* dem = Raster(Info("dem", QlDataset::DEM, IPF_FLOAT, 1000, 500));
    MemoryDatasetRaster* grid = Raster(Info("grid", QlDataset::Grid, IPF_LONG, 1000, 500));
    MemoryDatasetRaster* image = Raster(Info("image", QlDataset::Image, IPF_RGB, 1000, 500));
    ASSERT_TRUE(dem && grid && image);
    // One step past each edge, then the int limits, where arithmetic done before the range check
    // could overflow.
    for (const QlPoint& p : {QlPoint(-1, 0), QlPoint(0, -1), QlPoint(1000, 0), QlPoint(0, 500), QlPoint(INT_MIN, INT_MAX)}) {
        EXPECT_EQ(dem->GetValue(p.x, p.y), -9999);
        EXPECT_EQ(grid->GetValue(p.x, p.y), -9999);
        EXPECT_EQ(image->GetValue(p.x, p.y), 0);
        EXPECT_EQ(image->GetPixel(p.x, p.y), 0u);
        // Writes outside are ignored without an error; the load count below shows that on the
        // image neither they nor the reads fetched a block.
        image->SetPixel(p.x, p.y, 5);
        dem->SetValue(p.x, p.y, 5);
    }
    EXPECT_EQ(image->Calls().loadBlock, 0);
    // A fresh DEM block holds the no-value.
    EXPECT_EQ(dem->GetValue(10, 10), -9999);
    dem->SetModifiedFlag(0);
    // Writing the no-value counts as a change of the dataset but not as a height, so the range
    // stays in its inverted start state.
    dem->SetValue(10, 10, -9999);
    EXPECT_TRUE(dem->IsModified());
    EXPECT_EQ(dem->GetMinZ(), 1e21);
    EXPECT_EQ(dem->GetMaxZ(), -1e21);
    // The first real height sets both ends to 3.5, and -2 then lowers just the minimum.
    dem->SetValue(10, 10, 3.5);
    dem->SetValue(11, 10, -2);
    EXPECT_EQ(dem->GetMaxZ(), 3.5);
    EXPECT_EQ(dem->GetMinZ(), -2);
    // ECW and MrSID take no values.
    QlDatasetRasterInfo ecwInfo = Info("sid", QlDataset::MrSID, IPF_RGB, 100, 100);
    MemoryDatasetRaster* sid = Raster(ecwInfo);
    ASSERT_NE(sid, nullptr);
    // Cleared so that a write which gets through would show; the zero load count shows that such a
    // write stops before it fetches a block.
    sid->SetModifiedFlag(0);
    sid->SetPixel(1, 1, 7);
    sid->SetValue(1, 1, 7);
    EXPECT_FALSE(sid->IsModified());
    EXPECT_EQ(sid->Calls().loadBlock, 0);
}

// GetScanline takes the row, the line and the start, whereas SetScanline takes the row, the start
// and the line. Valid rows are 0 to 499 and valid starts 0 to 999.
TEST_F(RasterDatasetTest, ScanlineRefusals)
{
    MemoryDatasetRaster* image = Raster(Info("image", QlDataset::Image, IPF_RGB, 1000, 500));
    ASSERT_NE(image, nullptr);
    QlImgScanline line;
    EXPECT_FALSE(image->GetScanline(-1, line, 0));
    EXPECT_FALSE(image->GetScanline(500, line, 0));
    EXPECT_FALSE(image->GetScanline(0, line, 1000));
    QlImgScanline ten;
    ten.SetPixelFormat(IPF_RGB);
    ten.SetWidth(10);
    ten.SetWidthBytes(30);
    EXPECT_FALSE(image->SetScanline(500, 0, ten));
    // 991 + 10 = 1001 is one pixel too many. A line that does not fit is refused whole, not cut;
    // 990 + 10 = 1000 just fits.
    EXPECT_FALSE(image->SetScanline(0, 991, ten));
    EXPECT_FALSE(image->SetScanline(0, -1, ten));
    EXPECT_TRUE(image->SetScanline(0, 990, ten));
    // A buffer shorter than its pixels need.
    ten.SetWidthBytes(29);
    EXPECT_FALSE(image->SetScanline(0, 0, ten));
    // The ids follow the order of the calls: 24344 for a row outside, 24345 for a start or a width
    // that does not fit, 30182 for the short buffer. The call that succeeds adds none.
    EXPECT_EQ(IdsFrom("Src/Engine/QlDatasetRaster"),
              (std::vector<int>{24344, 24344, 24345, 24344, 24345, 24345, 30182}));

    MemoryDatasetRaster* ecw = Raster(Info("ecw", QlDataset::ECW, IPF_RGB, 100, 100));
    ASSERT_NE(ecw, nullptr);
    // ECW lines can be neither read nor set through these calls. The two refusals leave one report
    // between them, 24346.
    EXPECT_FALSE(ecw->GetScanline(0, line, 0));
    EXPECT_FALSE(ecw->SetScanline(0, 0, ten));
    // Closed and unable to open again, so both calls fail with 24006 before they look at the line.
    image->Close();
    image->SetFailOpen(true);
    EXPECT_FALSE(image->GetScanline(0, line, 0));
    EXPECT_FALSE(image->SetScanline(0, 0, ten));
    EXPECT_EQ(IdsFrom("Src/Engine/QlDatasetRaster"), (std::vector<int>{24346, 24006, 24006}));
}

// ReleaseBlock drops a block from the calling thread's cache without saving it, in contrast to
// ReleaseAllBlock, which writes changed blocks back first.
TEST_F(RasterDatasetTest, ReleaseBlockDropsOneBlockOfTheThread)
{
    MemoryDatasetRaster* image = Raster(Info("image", QlDataset::Image, IPF_BYTE, 1000, 500));
    ASSERT_NE(image, nullptr);
    // Column 7 of block row 0 is index 7; the next pixel is in row 1, column 0, which is index 10.
    image->SetValue(750, 50, 9);  // block (0, 7)
    image->SetValue(50, 150, 9);  // block (1, 0)
    ASSERT_NE(image->GetBlockByPos(7), nullptr);
    // Just this index goes, and block 10 with its own change has to stay.
    EXPECT_TRUE(image->ReleaseBlock(7));
    EXPECT_EQ(image->GetBlockByPos(7), nullptr);
    EXPECT_NE(image->GetBlockByPos(10), nullptr);
    // Dropped without saving: the change is gone.
    EXPECT_EQ(image->GetValue(750, 50), 255);
    EXPECT_FALSE(image->ReleaseBlock(-1));
    EXPECT_FALSE(image->SetBlockByPos(-3, nullptr));
    EXPECT_EQ(image->GetBlockByPos(-3), nullptr);
    // Three calls used a negative index, but they leave two reports between them.
    EXPECT_EQ(IdsFrom("Src/Engine/QlDatasetRaster"), (std::vector<int>{24460, 24462}));
    QlImgBlock* block = nullptr;
    // Row first, then column: 4 * 10 + 9 = 49. The block is loaded if needed and also put into the
    // cache, where GetBlockByPos finds the same pointer. Row 5 is past the last one.
    EXPECT_TRUE(image->GetBlockAt(4, 9, block));
    EXPECT_EQ(block, image->GetBlockByPos(49));
    EXPECT_FALSE(image->GetBlockAt(5, 0, block));
}

TEST_F(RasterDatasetTest, SaveBlockMergesTheZRangeOfGrids)
{
    MemoryDatasetRaster* grid = Raster(Info("grid", QlDataset::Grid, IPF_LONG, 300, 200));
    ASSERT_NE(grid, nullptr);
    grid->SetMaxZ(100);
    grid->SetMinZ(50);
    QlImgBlock block;
    // A block of four values in one row, 4 * 4 = 16 bytes, so that the values it holds are all in
    // view.
    block.Create(IPF_LONG, 0, 0, 0, 0, 4, 1, QlSize(4, 1), nullptr, 0, 16);
    block.SetByteSize(16);
    const double values[][4] = {
        {10, 20, 30, 40},          // below the range: the minimum falls, the maximum stays
        {-9999, 150, 120, 110},    // the no-value is no minimum
        {-9999, -9999, -9999, 1},  // nor a maximum
    };
    // Maximum first, then minimum. The range carries over from one block to the next: the second
    // block lifts the maximum to 150 and keeps the 10 that came from the first.
    const double expected[][2] = {{100, 10}, {150, 10}, {150, 10}};
    for (int i = 0; i < 3; ++i) {
        for (int x = 0; x < 4; ++x)
            block.SetValue(x, 0, values[i][x]);
        // The qualified name calls the base version directly instead of the memory raster's
        // override, so the merging of the range is tested on its own.
        EXPECT_TRUE(grid->QlDatasetRaster::SaveBlock(&block));
        EXPECT_EQ(grid->GetMaxZ(), expected[i][0]) << i;
        EXPECT_EQ(grid->GetMinZ(), expected[i][1]) << i;
    }
    EXPECT_FALSE(grid->QlDatasetRaster::SaveBlock(nullptr));
    MemoryDatasetRaster* image = Raster(Info("image", QlDataset::Image, IPF_LONG, 300, 200));
    ASSERT_NE(image, nullptr);
    // An image carries no z range: although the maximum is set to 100 here, both ends read 0 after
    // the save.
    image->SetMaxZ(100);
    EXPECT_TRUE(image->QlDatasetRaster::SaveBlock(&block));
    EXPECT_EQ(image->GetMaxZ(), 0);
    EXPECT_EQ(image->GetMinZ(), 0);
}

// ---- Extremes, colour table, tiers, clip region ----------------------------------------

QlGeoRegion Polygon(std::vector<QlPoint2D> points)
{
    // The points form one ring. Callers list each corner once and do not repeat the first.
    QlGeoRegion region;
    region.Make(points.data(), static_cast<int>(points.size()));
    return region;
}

class RasterExtremumTest : public RasterFixture {
protected:
    // The base SetUp has to run first, because it prepares what Raster and Info work with.
    void SetUp() override
    {
        RasterFixture::SetUp();
        QlDatasetRasterInfo info = Info("dem", QlDataset::DEM, IPF_FLOAT, 1000, 500);
        // One unit is one pixel and y = 500 - row, which gives the place of each value below in
        // region coordinates.
        info.m_bounds = QlRect2D(0, 500, 1000, 0);
        dem = Raster(info);
        // A fatal failure here makes GoogleTest skip the test body, so the tests may use the
        // pointer without checking it.
        ASSERT_NE(dem, nullptr);
        // Row 5 comes first in the walk, outside the triangle below.
        const struct {
            int x, y;
            double v;
        } values[] = {{590, 5, 1000}, {10, 10, 50}, {100, 100, 7}, {500, 250, 5}, {900, 400, 999}, {20, 480, -30}};
        for (const auto& v : values)
            dem->SetValue(v.x, v.y, v.v);
        // Stores the values and empties the cache, so that the search for extremes works on blocks
        // read back.
        dem->ReleaseAllBlock();
        dem->SetModifiedFlag(0);
    }

    MemoryDatasetRaster* dem = nullptr;
};

TEST_F(RasterExtremumTest, WholeImageAndRegions)
{
    double maximum = 0, minimum = 0;
    QlPoint maxPos, minPos;
    // A null recordset means the whole image. The no-value, which fills nearly all of the raster,
    // must not come out as the minimum.
    ASSERT_TRUE(dem->CalculateExtremum(maximum, minimum, nullptr, &maxPos, &minPos));
    EXPECT_EQ(maximum, 1000);
    EXPECT_EQ(minimum, -30);
    EXPECT_EQ(maxPos.x, 590);
    EXPECT_EQ(minPos.y, 480);
    // The result also becomes the dataset's own z range and is saved with its record.
    EXPECT_EQ(dem->GetMaxZ(), 1000);
    EXPECT_EQ(dem->GetMinZ(), -30);
    EXPECT_GE(dem->Calls().saveInfo, 1);
    // Element 1 is the first block row of the latest range that was cached; 4 means that the walk
    // went on to the last row.
    EXPECT_EQ(dem->Calls().lastCache[1], 4);

    MemoryEngine::MemoryDataset* zones = source.CreateMemoryDataset("zones", QlDataset::Region);
    ASSERT_TRUE(zones && zones->Open());
    // No value inside; the triangle above the line y = 200 + x / 2; a corner.
    const QlGeoRegion empty = Polygon({{300, 150}, {400, 150}, {400, 100}, {300, 100}});
    // Pixel (10, 10) is at about (10, 490), above the line at 205, and (100, 100) at about (100,
    // 400), above 250. Pixel (590, 5) is at about 495, where the line is 495 too, so its 1000
    // stays outside.
    const QlGeoRegion triangle = Polygon({{0, 500}, {600, 500}, {0, 200}});
    const QlGeoRegion corner = Polygon({{800, 200}, {1000, 200}, {1000, 0}, {800, 0}});
    // A region that holds no values comes first, so an empty result has to leave the extremes open
    // for the next region.
    zones->AddRecord(&empty);
    const int triangleId = zones->AddRecord(&triangle);
    {
        QlRecordset* rs = zones->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        ASSERT_TRUE(dem->CalculateExtremum(maximum, minimum, rs, &maxPos, &minPos));
        // Every value is tested against the region, the first one too.
        EXPECT_EQ(maximum, 50);
        EXPECT_EQ(minimum, 7);
        EXPECT_EQ(maxPos.x, 10);
        EXPECT_EQ(minPos.x, 100);
        zones->ReleaseRecordset(rs);
    }
    EXPECT_GT(triangleId, 0);
    zones->AddRecord(&corner);
    // Queried anew, so that the recordset includes the region just added. The extremes are taken
    // over all regions: 999 is in the corner, 7 in the triangle.
    QlRecordset* rs = zones->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    ASSERT_TRUE(dem->CalculateExtremum(maximum, minimum, rs, &maxPos, &minPos));
    EXPECT_EQ(maximum, 999);
    EXPECT_EQ(minimum, 7);
    // The range is replaced, not merged: 1000 and -30 from the whole image are gone.
    EXPECT_EQ(dem->GetMaxZ(), 999);
    EXPECT_EQ(dem->GetMinZ(), 7);
    zones->ReleaseRecordset(rs);

    // The dataset cannot be opened again, so the search has no blocks to read and must fail with a
    // report.
    dem->Close();
    dem->SetFailOpen(true);
    EXPECT_FALSE(dem->CalculateExtremum(maximum, minimum, nullptr, nullptr, nullptr));
    EXPECT_TRUE(Logged(24182));
}

TEST_F(RasterExtremumTest, GridColourTables)
{
    ASSERT_TRUE(dem->SetGridColorTable(nullptr));
    // A DEM without a table of its own gets fixed ends, not the 1000 and -30 of its values. The
    // ceiling is 8848.4 rounded to single precision, so the exact comparison holds.
    EXPECT_EQ(dem->GetColorTable()->GetZCeiling(), 8848.400390625);
    EXPECT_EQ(dem->GetColorTable()->GetZFloor(), -11023);
    EXPECT_EQ(dem->GetColorTable()->GetWaterLevel(), 0);

    MemoryDatasetRaster* grid = Raster(Info("grid", QlDataset::Grid, IPF_LONG, 300, 200));
    ASSERT_NE(grid, nullptr);
    grid->SetValue(3, 3, 8);
    grid->SetValue(250, 150, 3);
    grid->ReleaseAllBlock();
    // A range of 0 .. 0 is computed from the values.
    grid->SetMaxZ(0);
    grid->SetMinZ(0);
    // The search finds 3 and 8 among cells that otherwise hold the no-value. A grid's water level
    // is put at the floor, where the DEM above has 0.
    ASSERT_TRUE(grid->SetGridColorTable(nullptr));
    EXPECT_EQ(grid->GetColorTable()->GetZCeiling(), 8);
    EXPECT_EQ(grid->GetColorTable()->GetZFloor(), 3);
    EXPECT_EQ(grid->GetColorTable()->GetWaterLevel(), 3);
    // 3 to 20 is not the unset 0 to 0, so it is used as it stands and the ceiling becomes 20,
    // although no value is above 8.
    grid->SetMaxZ(20);
    ASSERT_TRUE(grid->SetGridColorTable(nullptr));
    EXPECT_EQ(grid->GetColorTable()->GetZCeiling(), 20);

    QlColorTable table;
    table.AddColor(QlRGB(1, 2, 3));
    table.SetZCeiling(77);
    table.SetZFloor(-7);
    // A table that is passed in keeps its own ends, 77 and -7, whatever range the grid has.
    ASSERT_TRUE(grid->SetGridColorTable(&table));
    EXPECT_EQ(grid->GetColorTable()->GetSize(), 1);
    EXPECT_EQ(grid->GetColorTable()->GetRGB(0), QlRGB(1, 2, 3));
    EXPECT_EQ(grid->GetColorTable()->GetZCeiling(), 77);
    EXPECT_EQ(grid->GetColorTable()->GetZFloor(), -7);
}

TEST_F(RasterDatasetTest, PyramidTiersAndTheClipRegion)
{
    MemoryDatasetRaster* image = Raster(Info("image", QlDataset::Image, IPF_RGB, 1000, 500));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetPyramidTier(4096, 256), image);
    MemoryDatasetRaster* tiers[3];
    for (int i = 0; i < 3; ++i) {
        const std::string name = "tier" + std::to_string(i);
        // The sizes halve at each step: 500 × 250, 250 × 125 and 125 × 62, which are reductions of
        // 2, 4 and 8 against the image.
        tiers[i] = image->AddTier(Info(name.c_str(), QlDataset::Image, IPF_RGB, 500 >> i, 250 >> i));
        ASSERT_NE(tiers[i], nullptr);
        EXPECT_EQ(tiers[i]->GetParentDataset(), image);
    }
    struct Case {
        int a, b;
        QlDatasetRaster* tier;
    };
    // The coarsest tier whose reduction does not exceed a / b is chosen. 1024 / 300 is about 3.4
    // and gives tier 0, 4096 / 256 = 16 gives tier 2, and 1023 / 512 is just below 2 and stays
    // with the image. A second number of 0 or less has no ratio and gives null.
    const Case cases[] = {
        {1024, 300, tiers[0]}, {4096, 256, tiers[2]}, {1024, 512, tiers[0]}, {1023, 512, image},
        {100, 100, image},     {0, 5, image},         {-4, 0, nullptr},      {1 << 30, 1, tiers[2]},
        {4, 0, nullptr},       {0, 0, nullptr},       {4, -1, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image->GetPyramidTier(c.a, c.b), c.tier) << c.a << "/" << c.b;
    // One report for each of the four cases whose second number is not positive.
    EXPECT_EQ(IdsFrom("Src/Engine/QlDatasetRaster"), (std::vector<int>{30181, 30181, 30181, 30181}));

    image->SetModifiedFlag(0);
    const int saves = image->Calls().saveInfo;
    // There is no region to remove, so nothing changes: no modified flag and no save of the
    // record.
    EXPECT_TRUE(image->SetClipRegion(nullptr));
    EXPECT_FALSE(image->IsModified());
    EXPECT_EQ(image->Calls().saveInfo, saves);
    QlGeoRegion region = Polygon({{0, 0}, {10, 0}, {10, 10}});
    EXPECT_TRUE(image->SetClipRegion(&region));
    ASSERT_NE(image->GetClipRegion(), nullptr);
    // The dataset keeps a copy, so the caller's region may change or go away afterwards.
    EXPECT_NE(image->GetClipRegion(), &region);
    EXPECT_EQ(image->Calls().saveInfo, saves + 1);
    // Each tier has a copy of its own, not the image's pointer, and saves its own record once.
    for (MemoryDatasetRaster* tier : tiers) {
        ASSERT_NE(tier->GetClipRegion(), nullptr);
        EXPECT_NE(tier->GetClipRegion(), image->GetClipRegion());
        EXPECT_EQ(tier->GetClipRegion()->GetBounds(), region.GetBounds());
        EXPECT_EQ(tier->Calls().saveInfo, 1);
    }
    EXPECT_TRUE(image->SetClipRegion(nullptr));
    EXPECT_EQ(image->GetClipRegion(), nullptr);
    for (MemoryDatasetRaster* tier : tiers)
        EXPECT_EQ(tier->GetClipRegion(), nullptr);
}

// ---- Append ----------------------------------------------------------------------------

TEST_F(RasterDatasetTest, AppendRefusals)
{
    QlDatasetRasterInfo info = Info("target", QlDataset::Grid, IPF_FLOAT, 300, 200);
    info.m_bounds = QlRect2D(0, 200, 300, 0);
    MemoryDatasetRaster* target = Raster(info);
    // The record is reused for the datasets below with one or two fields changed, so each differs
    // from the target in the point it is there to test.
    info.m_strName = "apart";
    info.m_bounds = QlRect2D(1000, 1200, 1300, 1000);
    MemoryDatasetRaster* apart = Raster(info);
    info.m_strName = "coarse";
    // 600 units over 300 pixels make 2 units per pixel, against 1 in the target.
    info.m_bounds = QlRect2D(0, 400, 600, 0);
    MemoryDatasetRaster* coarse = Raster(info);
    info.m_strName = "ints";
    info.m_nPixelFormat = IPF_LONG;
    MemoryDatasetRaster* ints = Raster(info);
    info.m_strName = "closed";
    info.m_nPixelFormat = IPF_FLOAT;
    MemoryDatasetRaster* closed = Raster(info);
    ASSERT_TRUE(target && apart && coarse && ints && closed);
    closed->Close();
    closed->SetFailOpen(true);

    EXPECT_FALSE(target->Append(nullptr));
    EXPECT_FALSE(target->Append(closed));
    EXPECT_FALSE(closed->Append(target));
    EXPECT_FALSE(target->Append(ints));
    // Bounds that do not meet are reported but are no failure: there is nothing to copy, so the
    // result is true.
    EXPECT_TRUE(target->Append(apart));
    EXPECT_FALSE(target->Append(coarse));
    // One report for each call, in order: null source, source that does not open, target that does
    // not open, other pixel format, no overlap, other resolution.
    EXPECT_EQ(IdsFrom("Src/Engine/QlDatasetRaster"), (std::vector<int>{30129, 30128, 30032, 29181, 29768, 29097}));
}

TEST_F(RasterDatasetTest, AppendCopiesTheOverlap)
{
    QlDatasetRasterInfo info = Info("target", QlDataset::Grid, IPF_FLOAT, 300, 200);
    info.m_bounds = QlRect2D(0, 200, 300, 0);
    MemoryDatasetRaster* target = Raster(info);
    info = Info("source", QlDataset::Grid, IPF_FLOAT, 200, 100, 64);
    // One unit per pixel, like the target. The left edge 100 and the top 200 - 150 = 50 put the
    // source's pixel (0, 0) on the target's (100, 50). Its 64-pixel blocks do not line up with the
    // target's blocks of 100.
    info.m_bounds = QlRect2D(100, 150, 300, 50);
    MemoryDatasetRaster* from = Raster(info);
    ASSERT_TRUE(target && from);
    target->SetValue(100, 50, 42);  // under the source's pixel (0, 0)
    target->SetValue(101, 50, 45);  // the source has the no-value there
    target->SetValue(0, 0, 44);     // outside the source
    // Writes values from 50 to 60 everywhere except (1, 0), which keeps the no-value so that a gap
    // in the source can be tested.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (x != 1 || y != 0)
                from->SetValue(x, y, 50 + (x + y) % 11);
    target->ReleaseAllBlock();
    from->ReleaseAllBlock();
    ASSERT_TRUE(target->Append(from));
    EXPECT_EQ(target->GetValue(100, 50), 50);
    EXPECT_EQ(target->GetValue(101, 50), 45);
    EXPECT_EQ(target->GetValue(0, 0), 44);
    // The last source pixel, (199, 99): 298 % 11 = 1, so 51. The two checks after the next one
    // look just outside the copied area, one column to the left and one row below.
    EXPECT_EQ(target->GetValue(299, 149), 50 + (199 + 99) % 11);
    EXPECT_EQ(target->GetValue(99, 50), -9999);
    EXPECT_EQ(target->GetValue(100, 150), -9999);
    // The range is widened by what is copied but not narrowed: the 42 that set the minimum has
    // been overwritten by now, yet it stays.
    EXPECT_EQ(target->GetMaxZ(), 60);
    EXPECT_EQ(target->GetMinZ(), 42);
    int copied = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            copied += target->GetValue(x, y) != -9999;
    // 20000 source cells less the gap, plus the two target values that were kept, (101, 50) and
    // (0, 0), make 20001.
    EXPECT_EQ(copied, 200 * 100 - 1 + 2);

    // Images copy pixels.
    QlDatasetRasterInfo picture = Info("picture", QlDataset::Image, IPF_RGB, 300, 200);
    // The canvas has no bounds, so its pixel rectangle applies, 300 wide with its top at 200. The
    // stamp's left edge 20 and top 190 put it at column 20, row 200 - 190 = 10.
    MemoryDatasetRaster* canvas = Raster(picture);
    picture = Info("stamp", QlDataset::Image, IPF_RGB, 10, 10);
    picture.m_bounds = QlRect2D(20, 190, 30, 180);
    MemoryDatasetRaster* stamp = Raster(picture);
    ASSERT_TRUE(canvas && stamp);
    // The colour holds the pixel's own position, so a shift or an exchange of x and y would show
    // in the checks.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            stamp->SetPixel(x, y, QlRGB(x, y, 7));
    ASSERT_TRUE(canvas->Append(stamp));
    EXPECT_EQ(canvas->GetPixel(20, 10), QlRGB(0, 0, 7));
    EXPECT_EQ(canvas->GetPixel(29, 19), QlRGB(9, 9, 7));
    // The neighbours to the left and right of the stamp keep the white of a fresh image, so the
    // copy ends exactly at its edges.
    EXPECT_EQ(canvas->GetPixel(19, 10), QlRGB(255, 255, 255));
    EXPECT_EQ(canvas->GetPixel(30, 19), QlRGB(255, 255, 255));
}

}  // namespace
}  // namespace RasterTest
