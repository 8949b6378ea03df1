// The file database's raster dataset: blocks stored raw and compressed, the
// description records, colours, options, and the data source's creation,
// registry and deletion of rasters.
#include "RasterKdbKit.h"

#include "CompoundFile/QlFileDisk.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Geometry/QlGeoRegion.h"
#include "KdbPlusEngine/KdbRasterLayout.h"

#include <algorithm>
#include <climits>

using namespace RasterKdb;

namespace {

// One row of the round trip test. The tolerance is the largest pattern error accepted after
// reopening; 0 demands exact pixels.
struct FormatCodec {
    PixelFormat format;
    int codec;
    double tolerance;
};

// Codec 8 is given room for loss on byte and RGB pixels but has to be exact on 1-bit ones, as do
// all the other pairs.
const FormatCodec kCases[] = {
    {IPF_MONO, 0, 0}, {IPF_MONO, 8, 0}, {IPF_MONO, 9, 0}, {IPF_MONO, 10, 0}, {IPF_MONO, 11, 0},
    {IPF_BYTE, 0, 0}, {IPF_BYTE, 8, 12}, {IPF_BYTE, 10, 0}, {IPF_BYTE, 11, 0},
    {IPF_RGB, 0, 0},  {IPF_RGB, 8, 20},  {IPF_RGB, 9, 0},   {IPF_RGB, 10, 0},  {IPF_RGB, 11, 0},
};

// The base is already a test fixture, so the parameter comes in through WithParamInterface instead
// of TestWithParam, which would bring a second ::testing::Test.
class KdbRasterRoundTrip : public KdbRasterFixture, public ::testing::WithParamInterface<FormatCodec> {
protected:
    KdbRasterRoundTrip() : KdbRasterFixture("roundtrip") {}
};

// Writes a pattern, saves, reopens and compares, then reads the stored elements directly to pin
// the layout. Compressed rasters are checked through their index, raw ones by computing where each
// slot must lie.
TEST_P(KdbRasterRoundTrip, PixelsWrittenThroughTheCacheComeBackAfterReopening)
{
    const FormatCodec c = GetParam();
    QlKdbPlusDatasetRaster* raster = Make(Info("Photo", QlDataset::Image, c.format, 300, 200, 128, c.codec));
    ASSERT_NE(raster, nullptr);
    // Block counts round up: 300 / 128 gives 3 across and 200 / 128 gives 2 down.
    EXPECT_EQ(raster->GetColBlockCount(), 3);
    EXPECT_EQ(raster->GetRowBlockCount(), 2);
    // Valid sizes of the slots: 128, 128, 44 across and 128, 72 down.
    const int widths[3] = {128, 128, 44}, heights[2] = {128, 72};
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col) {
            QlImgBlock* block = nullptr;
            ASSERT_TRUE(raster->GetBlockAt(row, col, block));
            EXPECT_EQ(block->GetValidSize().cx, widths[col]);
            EXPECT_EQ(block->GetValidSize().cy, heights[row]);
        }
    // The raster is saved before its data source, and only then is the file reopened. The pointer
    // is looked up anew afterwards, so the comparison runs on the dataset that the reopened source
    // holds.
    WritePattern(raster);
    ASSERT_TRUE(raster->SaveInfo());
    ASSERT_TRUE(source.SaveInfo());
    Reopen();
    raster = Raster("Photo");
    ASSERT_NE(raster, nullptr);
    ASSERT_TRUE(raster->Open());
    EXPECT_EQ(raster->GetCodecType(), c.codec);
    EXPECT_LE(PatternError(raster), c.tolerance);
    EXPECT_EQ(ProviderIds(), std::vector<int>{});

    // Where the blocks lie.
    const int bytes = int(KdbRasterLayout::RowBytes(c.format, 128)) * 128;
    // A block's number is row * 3 + column, in the index as well as in the order of raw slots.
    const FileBytes geometry = Stored({"Photo", "Geometry"});
    if (KdbRasterLayout::IsCompressed(QlDataCodec::CodecType(c.codec))) {
        const FileBytes index = Stored({"Photo", "Index"});
        // A header of 16 bytes, whose last word is the number of blocks, and then one 32-bit
        // position for each of the 6 blocks: 40 bytes. The entry of block 4 is at 16 + 4 * 4 = 32.
        ASSERT_EQ(index.size(), 16u + 4 * 6);
        EXPECT_EQ(I32(index, 12), 6);
        for (int n = 0; n < 6; ++n) {
            const int32_t at = I32(index, 16 + 4 * n);
            // An entry is an offset in "Geometry", so one below 16 would point into that element's
            // header. The record found there opens with its own block number, which ties entry and
            // record together.
            ASSERT_GE(at, 16);
            EXPECT_EQ(I32(geometry, size_t(at)), n);
            EXPECT_EQ(I32(geometry, size_t(at) + 4), 81);
            EXPECT_EQ(I32(geometry, size_t(at) + 8), 8);
        }
    } else {
        // Raw slots all have the same size, a head of 48 bytes and the pixels of a full block,
        // even at the right and lower edges. For RGB that is 3 * 128 * 128 + 48 = 49200 bytes a
        // slot and 16 + 6 * 49200 = 295216 in all.
        ASSERT_EQ(geometry.size(), 16u + 6u * (unsigned(bytes) + 48));
        for (int n = 0; n < 6; ++n) {
            const size_t at = 16 + size_t(n) * (bytes + 48);
            EXPECT_EQ(I32(geometry, at), n) << n;
            EXPECT_EQ(I32(geometry, at + 12), bytes) << n;
            // The head keeps the valid width and height as doubles. Block 5 lies in column 5 % 3 =
            // 2 and row 5 / 3 = 1, so it holds 44 and 72.
            EXPECT_EQ(KdbBytes::GetF64(geometry.data() + at + 32), widths[n % 3]);
            EXPECT_EQ(KdbBytes::GetF64(geometry.data() + at + 40), heights[n / 3]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndCodecs, KdbRasterRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCodec>& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. The two numbers together tell the rows of kCases
                             // apart.
                             return "Format" + std::to_string(info.param.format) + "Codec" +
                                    std::to_string(info.param.codec);
                         });

class KdbRaster : public KdbRasterFixture {};

// Follows one compressed block through three saves by watching its position: a record that
// outgrows its place moves to the end, and a smaller one is written over the old one.
TEST_F(KdbRaster, CompressedBlocksAreIndexedAppendedWhenGrowingAndRewrittenWhenShrinking)
{
    QlKdbPlusDatasetRaster* raster = Make(Info("Zip", QlDataset::Image, IPF_RGB, 300, 200, 128, 11));
    ASSERT_NE(raster, nullptr);
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(raster->GetBlockPosition(n), -2);
    // Never stored: white, not modified.
    QlImgBlock* block = raster->LoadBlock(1, 2);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetPixel(0, 0), 0xFFFFFF);
    EXPECT_FALSE(block->IsModified());
    EXPECT_EQ(block->GetValidSize().cx, 44);
    // LoadBlock hands over a block that the caller deletes. Blocks from GetBlockAt, as in the
    // lambda below, stay with the raster and must not be deleted here.
    delete block;

    // Fills block 0 with noise or with one value, saves it and returns its position. Noise hardly
    // compresses and needs a large record, a constant gives a small one. The fixed seed makes
    // every run store the same noise.
    auto fill = [&](bool noise) {
        QlImgBlock* b = nullptr;
        // EXPECT is used because ASSERT does not compile in a lambda that returns a value.
        EXPECT_TRUE(raster->GetBlockAt(0, 0, b));
        unsigned seed = 7;
        for (int i = 0; i < b->GetByteSize(); ++i) {
            seed = seed * 1103515245u + 12345u;
            b->GetBlockData()[i] = noise ? (unsigned char)(seed >> 16) : 10;
        }
        // The bytes were changed behind the block's back through GetBlockData, so the modified
        // flag is set by hand. SaveBlock clears it again.
        b->SetModifiedFlag(1);
        EXPECT_TRUE(raster->SaveBlock(b));
        EXPECT_FALSE(b->IsModified());
        return raster->GetBlockPosition(0);
    };
    const int32_t first = fill(false);
    EXPECT_GE(first, 16);
    const int32_t grown = fill(true);
    EXPECT_GT(grown, first);  // appended
    const int32_t shrunk = fill(false);
    EXPECT_EQ(shrunk, grown);  // in place
    // Saving block 0 three times must not give its neighbour a record.
    EXPECT_EQ(raster->GetBlockPosition(1), -2);
    // The cached copy is dropped first, so that the value below comes from the stored record.
    raster->ReleaseAllBlock();
    QlImgBlock* back = raster->LoadBlock(0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetBlockData()[100], 10);
    delete back;
}

// A save of many compressed blocks runs their codec on several threads: its
// records are the ones that saving the blocks one at a time stores.
TEST_F(KdbRaster, BlocksSavedTogetherStoreTheRecordsOfOneByOneSaves)
{
    // Codec 8 is the one with a tolerance and 11 an exact one, so both kinds of compression are
    // compared.
    for (int codec : {8, 11}) {
        const std::string names[2] = {"Together" + std::to_string(codec), "Alone" + std::to_string(codec)};
        for (int k = 0; k < 2; ++k) {
            QlKdbPlusDatasetRaster* raster = Make(Info(names[k].c_str(), QlDataset::Image, IPF_RGB, 300, 200, 64, codec));
            ASSERT_NE(raster, nullptr);
            WritePattern(raster);
            // Only the second raster saves its blocks one by one. For the first the loop ends at
            // once, and all its modified blocks are left to SaveInfo.
            for (int row = 0; k == 1 && row < raster->GetRowBlockCount(); ++row)
                for (int col = 0; col < raster->GetColBlockCount(); ++col) {
                    QlImgBlock* block = nullptr;
                    ASSERT_TRUE(raster->GetBlockAt(row, col, block));
                    ASSERT_TRUE(raster->SaveBlock(block));
                }
            ASSERT_TRUE(raster->SaveInfo());
        }
        ASSERT_TRUE(source.SaveInfo());
        FileBytes geometry[2], index[2];
        for (int k = 0; k < 2; ++k) {
            geometry[k] = Stored({names[k], "Geometry"});
            index[k] = Stored({names[k], "Index"});
            // A side of 64 gives 5 blocks across and 4 down, thus 20 entries and 96 bytes.
            ASSERT_EQ(index[k].size(), 16u + 4 * 20) << names[k];
        }
        // Records are compared block by block through each raster's own index and not as whole
        // elements, so the order in which they were appended does not matter.
        for (int n = 0; n < 20; ++n) {
            FileBytes records[2];
            for (int k = 0; k < 2; ++k) {
                const size_t at = size_t(I32(index[k], 16 + 4 * size_t(n)));
                ASSERT_LE(at + 48, geometry[k].size()) << names[k] << n;
                // A record is its head of 48 bytes and the number of body bytes announced at
                // offset 12. Both ends are checked against the element before anything is copied.
                const size_t end = at + 48 + size_t(I32(geometry[k], at + 12));
                ASSERT_LE(end, geometry[k].size()) << names[k] << n;
                records[k].assign(geometry[k].begin() + long(at), geometry[k].begin() + long(end));
            }
            EXPECT_EQ(I32(records[0], 0), n) << codec;
            // A plain comparison in EXPECT_TRUE keeps gtest from printing two long byte arrays on
            // failure.
            EXPECT_TRUE(records[0] == records[1]) << codec << " block " << n;
        }
        Raster(names[0].c_str())->Open();
        // Equal records could still be equally wrong, so the pixels are compared with the pattern
        // too.
        EXPECT_LE(PatternError(Raster(names[0].c_str())), codec == 8 ? 20 : 0);
    }
    EXPECT_EQ(ProviderIds(), std::vector<int>{});
}

// Creating a raw raster writes none of its slots: the pair as the creation
// saved it (what a crash right after it leaves) holds the "Geometry" header
// alone, and every block reads back empty without a record.
TEST_F(KdbRaster, ANewRawRasterWritesNoSlotAndReadsEmptyAfterACrash)
{
    for (int format : {IPF_RGB, IPF_MONO}) {
        SCOPED_TRACE(format);
        const std::string name = "Fresh" + std::to_string(format);
        // 1000 by 700 pixels make 8 blocks across and 6 down, 48 in all. No save follows, so the
        // copies below hold only what the creation itself put on disk.
        ASSERT_NE(Make(Info(name.c_str(), QlDataset::Image, PixelFormat(format), 1000, 700)), nullptr);
        TempFolder crashed("rastercrashed");
        // Both files are copied while the first data source is still open, and under names that
        // belong together, since the second source opens them as a pair.
        WriteFile(crashed.File("r.kdb"), ReadFile(server));
        WriteFile(crashed.File("r.kdd"), ReadFile(dir.File("r.kdd")));
        // Clears the log, so that the check below sees only what the copy's opening and reading
        // record.
        RestartLog();
        QlKdbPlusDataSource after;
        after.GetConnectionInfo().m_strServer = crashed.File("r.kdb").c_str();
        ASSERT_TRUE(after.Open());
        auto* raster = dynamic_cast<QlKdbPlusDatasetRaster*>(after.GetDataset(name.c_str()));
        ASSERT_TRUE(raster && raster->Open());
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 8; ++col) {
                std::unique_ptr<QlImgBlock> block(raster->LoadBlock(row, col));
                ASSERT_NE(block, nullptr);
                // An empty RGB block is white, and an empty 1-bit block holds the value 1.
                EXPECT_EQ(block->GetPixel(3, 3), format == IPF_RGB ? 0xFFFFFFu : 1u) << row << "," << col;
            }
        EXPECT_EQ(ProviderIds(), std::vector<int>{});
        after.Close();
        // 48 slots of 49 KB (RGB) were not written.
        EXPECT_LT(ReadFile(crashed.File("r.kdb")).size(), 400000u);
    }
}

// Raw slots no block was written to read as empty blocks while the dataset
// is new and hold empty records (head of block 0) after the save, beside
// the written ones; a dataset closed before the data source saves has them
// too, and so does one whose last written block lies before the last slot.
TEST_F(KdbRaster, RawSlotsLeftUnwrittenStoreEmptyRecordsAtTheSave)
{
    for (const char* name : {"Saved", "Closed", "Front"}) {
        QlKdbPlusDatasetRaster* raster = Make(Info(name, QlDataset::Image, IPF_RGB, 300, 200));
        ASSERT_NE(raster, nullptr);
        // Read before any pixel is set, while no slot has been written.
        QlImgBlock* fresh = raster->LoadBlock(0, 1);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->GetPixel(5, 5), 0xFFFFFF);
        EXPECT_FALSE(fresh->IsModified());
        EXPECT_EQ(fresh->GetValidSize().cy, 128);
        delete fresh;
        raster->SetPixel(3, 4, 0x102030);    // block 0
        // Pixel (299, 199) lies in column 299 / 128 = 2 and row 199 / 128 = 1, the last slot.
        // "Front" leaves it out, so nothing but the save can bring its file to full length.
        if (std::string(name) != "Front")
            raster->SetPixel(299, 199, 0x405060);  // block 5
        if (std::string(name) == "Closed")
            raster->Close();
    }
    ASSERT_TRUE(source.SaveInfo());
    EXPECT_EQ(ProviderIds(), std::vector<int>{});

    const int bytes = 3 * 128 * 128;
    const int widths[3] = {128, 128, 44}, heights[2] = {128, 72};
    for (const char* name : {"Saved", "Closed", "Front"}) {
        const bool last = std::string(name) != "Front";
        const FileBytes geometry = Stored({name, "Geometry"});
        // The full length is expected in all three cases, whichever slot was written last.
        ASSERT_EQ(geometry.size(), 16u + 6u * (unsigned(bytes) + 48)) << name;
        for (int n = 0; n < 6; ++n) {
            const size_t at = 16 + size_t(n) * (bytes + 48);
            const bool written = n == 0 || (n == 5 && last);
            // An empty record carries block number 0 in every slot, so the number alone does not
            // tell which slot it is. The valid sizes below are still those of the slot itself.
            EXPECT_EQ(I32(geometry, at), written ? n : 0) << name << n;
            EXPECT_EQ(I32(geometry, at + 12), bytes) << name << n;
            EXPECT_EQ(KdbBytes::GetF64(geometry.data() + at + 32), widths[n % 3]) << name << n;
            EXPECT_EQ(KdbBytes::GetF64(geometry.data() + at + 40), heights[n / 3]) << name << n;
            if (!written) {
                // The unwritten pixels are stored as white, all bits set, over the full block and
                // not just its valid part.
                EXPECT_TRUE(std::all_of(geometry.begin() + long(at) + 48, geometry.begin() + long(at) + 48 + bytes,
                                        [](unsigned char v) { return v == 0xFF; }))
                    << name << n;
            }
        }
        QlKdbPlusDatasetRaster* back = Raster(name);
        ASSERT_TRUE(back->Open());
        EXPECT_EQ(back->GetPixel(3, 4), 0x102030u) << name;
        EXPECT_EQ(back->GetPixel(299, 199), last ? 0x405060u : 0xFFFFFFu) << name;
        // Pixel (150, 100) lies in block 1, which was never written in any of the three.
        EXPECT_EQ(back->GetPixel(150, 100), 0xFFFFFFu) << name;
    }
    EXPECT_EQ(ProviderIds(), std::vector<int>{});
}

// Reads the description byte by byte at fixed offsets, then through the dataset again, and finally
// without a clip region. The offsets add up from the 16-byte header and a 16-byte head before each
// record.
TEST_F(KdbRaster, InfoHoldsTheThreeRecordsAndTheColourTableItsColours)
{
    QlDatasetRasterInfo info = Info("Mono", QlDataset::Image, IPF_MONO, 300, 200);
    // The fraction is there to show the conversion: the stored no-value is an integer, so -77.9 is
    // cut to -77 and comes back as that.
    info.m_dNoValue = -77.9;
    info.m_bounds = QlRect2D(10, 20, 40, 0);
    QlKdbPlusDatasetRaster* mono = Make(info);
    ASSERT_NE(mono, nullptr);
    // No colours were given, so a 1-bit image gets black and white by itself.
    ASSERT_EQ(mono->GetColorset().GetSize(), 2);
    EXPECT_EQ(mono->GetColorset()[0], QlRGB(0, 0, 0));
    EXPECT_EQ(mono->GetColorset()[1], QlRGB(255, 255, 255));
    QlGeoRegion clip;
    // A triangle whose first point is repeated to close the ring, hence 4 points.
    const QlPoint2D ring[] = {{10, 0}, {40, 0}, {40, 20}, {10, 0}};
    ASSERT_TRUE(clip.Make(ring, 4));
    mono->SetClipRegion(&clip);
    ASSERT_TRUE(source.SaveInfo());

    const FileBytes bytes = Stored({"Mono", "Info"});
    // The fixed parts alone make 6848 bytes; the clip region's body comes on top.
    ASSERT_GE(bytes.size(), 16u + 16 + 160 + 16 + 6624 + 16);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VnDI");
    EXPECT_EQ(I32(bytes, 16 + 4), 2003);
    EXPECT_EQ(I32(bytes, 32), 81);
    EXPECT_EQ(I32(bytes, 32 + 4) & 4, 0);  // no pyramid
    // Offset 192 is the head of the second record and its body starts 16 bytes later, which is why
    // the fields below add 16 once more.
    const size_t grid = 32 + 160;
    EXPECT_EQ(I32(bytes, grid + 4), 2009);
    EXPECT_EQ(I32(bytes, grid + 12), 6624);
    EXPECT_EQ(I32(bytes, grid + 16 + 16), 1);      // pixel format
    EXPECT_EQ(I32(bytes, grid + 16 + 28), 38);     // row bytes (300 + 7) / 8
    // The division is between integers: 38 / 300 is 0, and the product stays 0.
    EXPECT_EQ(I32(bytes, grid + 16 + 36), 0);      // 38 / 300 × 128 × 128, as stored
    EXPECT_EQ(I32(bytes, grid + 16 + 6280), -77);  // the no-value
    // 192 + 16 + 6624 = 6832, the head of the clip record. It is the last record, so its length
    // must reach exactly to the end of the element.
    const size_t clipAt = grid + 16 + 6624;
    EXPECT_EQ(I32(bytes, clipAt + 4), 5);
    EXPECT_EQ(I32(bytes, clipAt + 8), 8);
    EXPECT_EQ(size_t(I32(bytes, clipAt + 12)), bytes.size() - clipAt - 16);
    const FileBytes colours = Stored({"Mono", "Color Table"});
    // Header, record head and two colours of 4 bytes make 40. The second colour is at 32 + 4 = 36.
    ASSERT_EQ(colours.size(), 16u + 16 + 8);
    EXPECT_EQ(std::string(colours.begin(), colours.begin() + 4), "VnCT");
    EXPECT_EQ(I32(colours, 16 + 4), 2007);
    EXPECT_EQ(I32(colours, 16 + 12), 8);
    EXPECT_EQ(unsigned(I32(colours, 36)), 0xFFFFFFu & QlRGB(255, 255, 255));
    // 1-bit slots come from the format table, not from the stored 0.
    EXPECT_EQ(Stored({"Mono", "Geometry"}).size(), 16u + 6 * (16u * 128 + 48));

    // The registry reads it all back.
    QlKdbPlusDatasetRaster* back = Raster("Mono");
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->Open());
    EXPECT_EQ(back->GetNoValue(), -77);
    EXPECT_EQ(back->GetGeoReference(), QlRect2D(10, 20, 40, 0));
    ASSERT_NE(back->GetClipRegion(), nullptr);
    EXPECT_EQ(back->GetClipRegion()->GetPointCount(), 4);
    EXPECT_EQ(back->GetColorset().GetSize(), 2);
    EXPECT_EQ(back->GetRowBlockCount(), 2);

    // Without a clip region the record is four zero words.
    back->SetClipRegion(nullptr);
    ASSERT_TRUE(source.SaveInfo());
    const FileBytes none = Stored({"Mono", "Info"});
    // Nothing but the empty head is left after the grid record, so the element shrinks to 6832 +
    // 16 = 6848 bytes.
    ASSERT_EQ(none.size(), clipAt + 16);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(I32(none, clipAt + 4 * i), 0);
}

// Covers both raster types that hold values: cells nobody wrote read as the no-value, and each
// type is given a colour table at its creation.
TEST_F(KdbRaster, GridsStartAtTheNoValueAndGetTheGridColourTable)
{
    for (auto type : {QlDataset::Grid, QlDataset::DEM}) {
        const char* name = type == QlDataset::Grid ? "Grid" : "Dem";
        QlDatasetRasterInfo info = Info(name, type, IPF_LONG, 300, 200, 128, 0);
        info.m_dNoValue = -9999;
        QlKdbPlusDatasetRaster* grid = Make(info);
        ASSERT_NE(grid, nullptr);
        // The last cell is read before anything is written, so its value can only come from the
        // no-value.
        EXPECT_EQ(grid->GetValue(299, 199), -9999);
        EXPECT_GT(grid->GetColorTable()->GetSize(), 0) << name;
        grid->SetValue(5, 6, 123);
        grid->SetValue(7, 8, -4);
    }
    ASSERT_TRUE(source.SaveInfo());
    Reopen();
    QlKdbPlusDatasetRaster* grid = Raster("Grid");
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(grid->Open());
    EXPECT_EQ(grid->GetValue(5, 6), 123);
    EXPECT_EQ(grid->GetValue(0, 0), -9999);
    // The extremes come from the two written cells. The -9999 of all the others is left out, or
    // the minimum would be -9999.
    EXPECT_EQ(grid->GetMaxZ(), 123);
    EXPECT_EQ(grid->GetMinZ(), -4);
    EXPECT_GT(grid->GetColorTable()->GetSize(), 0);
    QlKdbPlusDatasetRaster* dem = Raster("Dem");
    ASSERT_TRUE(dem->Open());
    // The float nearest to 8848.4, which is exact as a double, so it can be compared for equality.
    EXPECT_EQ(dem->GetColorTable()->GetZCeiling(), 8848.400390625);
}

// Walks one raster through its small operations in sequence. The order matters: the modified flag
// is read right after a save, and the pixel set before the renaming is looked for under the new
// name.
TEST_F(KdbRaster, OptionsActionsCachingRenamingAndMetadata)
{
    QlKdbPlusDatasetRaster* raster = Make(Info("Photo", QlDataset::Image, IPF_BYTE, 300, 200));
    ASSERT_NE(raster, nullptr);
    ASSERT_TRUE(source.SaveInfo());
    EXPECT_FALSE(raster->IsModified());
    // A refused option must not mark the dataset as modified, whereas the accepted one below does.
    EXPECT_FALSE(raster->RegisterOption(8));
    EXPECT_FALSE(raster->IsModified());
    EXPECT_TRUE(raster->RegisterOption(0x20000));
    EXPECT_TRUE(raster->IsModified());
    // HasFlag is true as soon as one of the given bits is set: 4 alone is not, yet 0x20000
    // together with 4 answers true.
    EXPECT_TRUE(raster->HasFlag(0x20000 | 4));
    EXPECT_FALSE(raster->HasFlag(4));
    EXPECT_FALSE(raster->HasFlag(2));
    EXPECT_TRUE(raster->UnRegisterOption(0x20000));
    EXPECT_FALSE(raster->HasFlag(0x20000));
    EXPECT_TRUE(raster->IsSupport(20));
    EXPECT_TRUE(raster->IsSupport(16));
    EXPECT_FALSE(raster->IsSupport(17));
    EXPECT_TRUE(raster->CanUpdate());
    EXPECT_EQ(raster->GetMetadataDescCount(), 0);
    QlString a, b;
    // Asking for a description succeeds although the count is 0, while adding one returns 0.
    EXPECT_TRUE(raster->GetMetadataDesc(0, a, b));
    EXPECT_EQ(raster->AddMetadataDesc("x", "y"), 0);
    EXPECT_EQ(std::string(raster->GetTableName().Cstr()), "");

    // A range outside the grid leaves the cache as it was.
    ASSERT_TRUE(raster->CacheByBlock(1, 1, 2, 1));
    QlImgBlock* held = raster->CachedBlockAt(1 * 3 + 2);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(raster->CachedBlockAt(0), nullptr);
    EXPECT_FALSE(raster->CacheByBlock(-1, 0, 1, 1));
    EXPECT_FALSE(raster->CacheByBlock(0, -1, 1, 1));
    // The grid is 3 by 2, so 4 across and, in the next call, 3 down are each one too many.
    EXPECT_FALSE(raster->CacheByBlock(0, 0, 4, 1));
    EXPECT_FALSE(raster->CacheByBlock(0, 0, 1, 3));
    // The same pointer shows that the refused calls neither dropped the block nor loaded it again.
    EXPECT_EQ(raster->CachedBlockAt(1 * 3 + 2), held);
    ASSERT_TRUE(raster->CacheByBlock(0, 0, 3, 2));
    for (int n = 0; n < 6; ++n)
        EXPECT_NE(raster->CachedBlockAt(n), nullptr);

    // Left unsaved on purpose of the check: the pixel has to survive both the renaming and the
    // closing that follow.
    raster->SetValue(3, 4, 0x55);
    EXPECT_FALSE(raster->Rename("Bad]Name"));
    ASSERT_TRUE(raster->Rename("Renamed"));
    EXPECT_EQ(std::string(raster->GetName().Cstr()), "Renamed");
    source.Close();
    Reopen();
    EXPECT_EQ(Raster("Photo"), nullptr);
    QlKdbPlusDatasetRaster* renamed = Raster("Renamed");
    ASSERT_NE(renamed, nullptr);
    ASSERT_TRUE(renamed->Open());
    EXPECT_EQ(renamed->GetValue(3, 4), 0x55);
    EXPECT_EQ(renamed->GetMetadataDescCount(), 0);
    renamed->Close();
    // The count tells an open dataset without descriptions, 0, from a closed one, -1.
    EXPECT_EQ(renamed->GetMetadataDescCount(), -1);

    // Images, grids and DEMs build pyramids (action 16); links do not.
    QlKdbPlusDatasetRaster* grid = Make(Info("G", QlDataset::Grid, IPF_LONG, 10, 10));
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->IsSupport(16));
}

// Mixes refused and accepted creations, then checks what remains after closing, so a refusal that
// left a folder behind would show in the counts.
TEST_F(KdbRaster, TheDataSourceCreatesRegistersAndDeletesRasters)
{
    // Types and pixel formats outside the lists.
    EXPECT_EQ(Make(Info("Sid", QlDataset::MrSID, IPF_RGB, 10, 10)), nullptr);
    EXPECT_EQ(Make(Info("Odd", QlDataset::Image, PixelFormat(12), 10, 10)), nullptr);
    // One log record for each refusal, both with the same number.
    EXPECT_EQ(ProviderIds(), (std::vector<int>{29724, 29724}));
    // 48-bit pixels are listed but have no stored layout.
    RestartLog();
    EXPECT_EQ(Make(Info("Wide", QlDataset::Image, IPF_TRGB, 10, 10)), nullptr);
    EXPECT_EQ(ProviderIds(), std::vector<int>{39245});
    // A width of 0 and, in the next call, a block side of 0 are refused.
    EXPECT_EQ(Make(Info("Empty", QlDataset::Image, IPF_RGB, 0, 10)), nullptr);
    EXPECT_EQ(Make(Info("NoSide", QlDataset::Image, IPF_RGB, 10, 10, 0)), nullptr);
    ASSERT_NE(Make(Info("Photo", QlDataset::Image, IPF_RGB, 10, 10)), nullptr);
    // Names are compared without regard to case, so "photo" collides with "Photo". The deletion by
    // "PHOTO" further down relies on the same rule.
    EXPECT_EQ(Make(Info("photo", QlDataset::Image, IPF_RGB, 10, 10)), nullptr);
    ASSERT_NE(Make(Info("Dem", QlDataset::DEM, IPF_FLOAT, 10, 10, 64, 11)), nullptr);
    EXPECT_TRUE(source.IsModified());

    // Created datasets survive a close without SaveInfo, and nothing else
    // is left in "Datasets".
    source.Close();
    Reopen();
    ASSERT_EQ(source.GetDatasetCount(), 2);
    ASSERT_NE(Raster("Photo"), nullptr);
    EXPECT_EQ(Raster("Dem")->GetCodecType(), 11);
    EXPECT_EQ(source.GetDatasetsFolder()->GetSubFolderCount(), 2);

    // The dataset is opened first so that the deletion is tried on one in use.
    ASSERT_TRUE(Raster("Photo")->Open());
    EXPECT_TRUE(source.DeleteDataset("PHOTO"));
    // The second deletion finds nothing and reports failure. The folder must be gone at once,
    // before the data source is closed.
    EXPECT_FALSE(source.DeleteDataset("Photo"));
    EXPECT_EQ(source.GetDatasetsFolder()->FindSubFolder("Photo"), -1);
    source.Close();
    Reopen();
    EXPECT_EQ(source.GetDatasetCount(), 1);
    EXPECT_EQ(Raster("Photo"), nullptr);

    // Read-only: nothing is made or removed.
    source.Close();
    // The flag is set while the source is closed and takes effect when it opens.
    source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(Make(Info("More", QlDataset::Image, IPF_RGB, 10, 10)), nullptr);
    EXPECT_FALSE(source.DeleteDataset("Dem"));
    EXPECT_FALSE(Raster("Dem")->CanUpdate());
    source.Close();
    source.GetConnectionInfo().m_bReadOnly = 0;
}

// ---- Stored bytes that do not fit ----------------------------------------------------------

TEST_F(KdbRaster, BlockRecordsThatDoNotFitLoadEmptyAfterALogRecord)
{
    ASSERT_NE(Make(Info("Raw", QlDataset::Image, IPF_BYTE, 300, 200)), nullptr);
    ASSERT_NE(Make(Info("Zip", QlDataset::Image, IPF_BYTE, 300, 200, 128, 11)), nullptr);
    for (const char* name : {"Raw", "Zip"}) {
        QlKdbPlusDatasetRaster* raster = Raster(name);
        // Every pixel becomes 7, so a 255 read later can only come from a block that loaded empty.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                raster->SetValue(x, y, 7);
    }
    ASSERT_TRUE(source.SaveInfo());

    // Raw: slot 1 announces another size, slot 4 is cut off with the file.
    FileBytes raw = Stored({"Raw", "Geometry"});
    const size_t slot = 128 * 128 + 48;
    // A slot is 16384 + 48 = 16432 bytes. The length word of slot 1 is at 16 + 16432 + 12 = 16460
    // and now says 16383.
    PutI32(raw, 16 + slot + 12, 128 * 128 - 1);
    // The element ends 20 bytes into the head of slot 4, at 65764. Slot 5 is therefore missing
    // altogether.
    raw.resize(16 + 4 * slot + 20);
    Store({"Raw", "Geometry"}, raw);
    // Compressed: entries outside the file, negative, before the header,
    // a record of another block, a record of size 0 and one too large.
    const FileBytes zipGeometry = Stored({"Zip", "Geometry"});
    FileBytes index = Stored({"Zip", "Index"});
    FileBytes zip = zipGeometry;
    // Entries 0, 1 and 2 are damaged in the index itself. For blocks 3, 4 and 5 the index stays
    // right and the records it points to are changed instead.
    PutI32(index, 16 + 0, int32_t(zipGeometry.size()) + 100);
    PutI32(index, 16 + 4, -7);
    PutI32(index, 16 + 8, 3);
    // The positions are taken from the stored index, because compressed records need not lie at
    // computable places.
    const int32_t at3 = I32(index, 16 + 12), at4 = I32(index, 16 + 16), at5 = I32(index, 16 + 20);
    PutI32(zip, size_t(at3), 5);
    PutI32(zip, size_t(at4) + 12, 0);
    // 10 * 128 * 128 + 1 = 163841 bytes, announced for a block of 16384 pixels of one byte.
    PutI32(zip, size_t(at5) + 12, 10 * 128 * 128 + 1);
    Store({"Zip", "Index"}, index);
    Store({"Zip", "Geometry"}, zip);

    RestartLog();
    QlKdbPlusDatasetRaster* r = Raster("Raw");
    ASSERT_TRUE(r->Open());
    // One cell from each block: x of 0, 130 and 260 picks the column, y of 0 and 130 the row. The
    // two values are what the raw and the compressed raster must return.
    const struct {
        int x, y;
        double raw, zip;
    } cells[] = {{0, 0, 7, 255}, {130, 0, 255, 255}, {260, 0, 7, 255},
                 {0, 130, 7, 255}, {130, 130, 255, 255}, {260, 130, 255, 255}};
    for (const auto& cell : cells)
        EXPECT_EQ(r->GetValue(cell.x, cell.y), cell.raw) << cell.x << "," << cell.y;
    // Slots 1, 4 and 5 log one record each; the intact ones log nothing.
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39240, 39240, 39240}));
    RestartLog();
    QlKdbPlusDatasetRaster* z = Raster("Zip");
    ASSERT_TRUE(z->Open());
    for (const auto& cell : cells)
        EXPECT_EQ(z->GetValue(cell.x, cell.y), cell.zip) << cell.x << "," << cell.y;
    // All six blocks are damaged, each in its own way, and each logs once.
    EXPECT_EQ(ProviderIds(), std::vector<int>(6, 39241));
    // The empty blocks store again in place of the damaged ones.
    z->SetValue(0, 0, 9);
    ASSERT_TRUE(source.SaveInfo());
    Reopen();
    ASSERT_TRUE(Raster("Zip")->Open());
    EXPECT_EQ(Raster("Zip")->GetValue(0, 0), 9);
}

// Each case changes one field of a good description and plants it in a new folder. The data source
// must leave that dataset out and log the reason, while the undamaged one stays registered.
TEST_F(KdbRaster, DescriptionsTheTablesOrTheSizesRefuseAreNotRegistered)
{
    ASSERT_NE(Make(Info("Good", QlDataset::Image, IPF_BYTE, 300, 200)), nullptr);
    ASSERT_TRUE(source.SaveInfo());
    const FileBytes good = Stored({"Good", "Info"});
    // Here grid is the start of the record's body, 208, with its 16-byte head already included.
    const size_t grid = 32 + 160 + 16;
    const struct {
        const char* name;
        size_t at;
        int32_t value;
        int id;
    } cases[] = {
        {"Format", grid + 16, 12, 39245},         // pixel format outside the table
        {"Kind", grid + 12, 7, 39245},            // raster kind outside the table
        {"Type", 32, 90, 39245},                  // dataset type outside the rasters
        {"Side", grid + 32, 0, 30180},            // block side 0
        {"Negative", grid + 32, -128, 30180},     // block side below 0
        {"Counts", grid + 44, 4, 30180},          // block counts that disagree with the size
        {"Huge", grid + 20, INT_MAX, 30180},      // width whose blocks overflow the counts
        {"Slots", grid + 32, 46000, 39245},       // blocks the file cannot address
    };
    for (const auto& c : cases) {
        FileBytes bytes = good;
        PutI32(bytes, c.at, c.value);
        // A side of 46000 over 92000 pixels gives 2 blocks each way. One block of 46000 * 46000 =
        // 2116000000 bytes still fits a signed 32-bit number, but four make 8464000000. The stored
        // counts are cleared, as those of the 300 by 200 raster no longer apply.
        if (std::string(c.name) == "Slots") {
            PutI32(bytes, grid + 20, 92000);  // width
            PutI32(bytes, grid + 24, 92000);
            PutI32(bytes, grid + 44, 0);
            PutI32(bytes, grid + 48, 0);
        }
        // The editor works on the file itself, so the data source lets go of it first. The block
        // around the editor ends its life before the file is opened again.
        source.Close();
        {
            StoreEditor e(server);
            QlFolder* folder = nullptr;
            ASSERT_TRUE(e.Datasets()->CreateFolder(c.name, folder));
            StoreEditor::Put(folder, "Info", bytes);
        }
        RestartLog();
        Reopen();
        EXPECT_EQ(Raster(c.name), nullptr) << c.name;
        std::vector<int> ids = AllIds();
        // The number is searched for among all records, since the opening may log others beside
        // it.
        EXPECT_NE(std::find(ids.begin(), ids.end(), c.id), ids.end()) << c.name;
    }
    EXPECT_NE(Raster("Good"), nullptr);
}

// Damage in these two records costs only the colours or the clip region, and the dataset still
// opens. A missing "Color Table" element, by contrast, keeps it from opening.
TEST_F(KdbRaster, DamagedColourAndClipRecordsAreDroppedWithALogRecord)
{
    QlDatasetRasterInfo info = Info("Pal", QlDataset::Image, IPF_BYTE, 20, 20);
    info.m_colorset.SetColorSize(3);
    info.m_colorset[0] = 1;
    info.m_colorset[1] = 2;
    info.m_colorset[2] = 3;
    QlKdbPlusDatasetRaster* raster = Make(info);
    ASSERT_NE(raster, nullptr);
    QlGeoRegion clip;
    ASSERT_TRUE(clip.Make(QlRect2D(0, 10, 10, 0), 5));
    raster->SetClipRegion(&clip);
    ASSERT_TRUE(source.SaveInfo());

    const FileBytes colours = Stored({"Pal", "Color Table"});
    const FileBytes infoBytes = Stored({"Pal", "Info"});
    // The same clip offset as in the layout, 6832.
    const size_t clipAt = 32 + 160 + 16 + 6624;
    // For the colour table, offset 28 is the record's length, 12 for three colours. 10 is no whole
    // number of colours and 400 runs past the end.
    const struct {
        const char* what;
        bool colour;
        size_t at;
        int32_t value;
        int id;
    } cases[] = {
        {"size no multiple of 4", true, 16 + 12, 10, 39242},
        {"size beyond the file", true, 16 + 12, 400, 39242},
        {"clip of another kind", false, clipAt + 4, 3, 39243},
        {"clip beyond the file", false, clipAt + 12, 100000, 39243},
        {"clip body damaged", false, clipAt + 16, -5, 39243},
    };
    for (const auto& c : cases) {
        FileBytes bytes = c.colour ? colours : infoBytes;
        PutI32(bytes, c.at, c.value);
        Store({"Pal", c.colour ? "Color Table" : "Info"}, bytes);
        RestartLog();
        Reopen();
        QlKdbPlusDatasetRaster* back = Raster("Pal");
        ASSERT_NE(back, nullptr) << c.what;
        ASSERT_TRUE(back->Open()) << c.what;
        // Exactly one record is expected, so the damage must be neither silent nor reported twice.
        EXPECT_EQ(ProviderIds(), std::vector<int>{c.id}) << c.what;
        if (c.colour)
            EXPECT_EQ(back->GetColorset().GetSize(), 0) << c.what;
        else
            EXPECT_EQ(back->GetClipRegion(), nullptr) << c.what;
        // The dataset is closed before the good bytes go back, so each case starts from one intact
        // pair of elements and damages only its own field.
        back->Close();
        Store({"Pal", c.colour ? "Color Table" : "Info"}, c.colour ? colours : infoBytes);
    }
    // A folder without its colour table does not open.
    source.Close();
    {
        StoreEditor e(server);
        e.Datasets()->GetSubFolder("Pal")->RemoveElement("Color Table");
    }
    RestartLog();
    Reopen();
    EXPECT_FALSE(Raster("Pal")->Open());
    EXPECT_EQ(ProviderIds(), std::vector<int>{30079});
}

// The dataset is built directly on the data source but never registered with it and has no folder,
// so Open has to fail with a log record.
TEST_F(KdbRaster, ADatasetNotInItsDataSourceDoesNotOpen)
{
    QlKdbPlusDatasetRaster stray(&source, "Stray", nullptr);
    RestartLog();
    EXPECT_FALSE(stray.Open());
    EXPECT_EQ(ProviderIds(), std::vector<int>{29595});
}

}  // namespace

namespace {

class KdbRasterClose : public KdbRasterFixture {
protected:
    KdbRasterClose() : KdbRasterFixture("close") {}
};

// Pixels written through the cache and never saved by the caller reach the
// disk when the data source closes, with its other changes.
TEST_F(KdbRasterClose, PixelsLeftInTheCacheAreSavedWhenTheDataSourceCloses)
{
    // Once for raw blocks and once for compressed ones, as the two are stored in different ways.
    for (int codec : {0, 11}) {
        const std::string name = "Left" + std::to_string(codec);
        QlKdbPlusDatasetRaster* raster = Make(Info(name.c_str(), QlDataset::Image, IPF_RGB, 300, 200, 128, codec));
        ASSERT_NE(raster, nullptr);
        // Saving and reopening first makes the raster an existing one, so the pixels below are not
        // carried by the save of a new dataset.
        ASSERT_TRUE(source.SaveInfo());
        Reopen();
        raster = Raster(name.c_str());
        ASSERT_TRUE(raster && raster->Open());
        WritePattern(raster);
        // No save is called between the writing and this reopening, so the closing has to store
        // the pixels.
        Reopen();
        raster = Raster(name.c_str());
        ASSERT_TRUE(raster && raster->Open());
        EXPECT_EQ(PatternError(raster), 0) << codec;
    }
}

// Saves whose changes are all in the compound file leave the attribute
// database's file as it was; a write the disk refuses in such a save fails
// it with a log record and the pair stays at its last save. A change of the
// attribute database still goes with the save of both files.
TEST_F(KdbRaster, SavesOfTheCompoundFileAloneLeaveTheAttributeDatabaseAsItWas)
{
    const unsigned int oldColour = 0x102030, newColour = 0x405060;
    // The attribute database has the same path with the last four characters, the extension,
    // replaced.
    const std::string kdd = server.substr(0, server.size() - 4) + ".kdd";
    // Taken before any raster exists, so the comparisons below also cover the creation of the
    // rasters.
    const FileBytes kddBytes = ReadFile(kdd);
    for (int codec : {0, 11}) {
        const std::string name = "Photo" + std::to_string(codec);
        QlKdbPlusDatasetRaster* raster = Make(Info(name.c_str(), QlDataset::Image, IPF_RGB, 40, 30, 64, codec));
        ASSERT_NE(raster, nullptr);
        raster->SetPixel(3, 2, oldColour);
        ASSERT_TRUE(source.SaveInfo());
        Reopen();
        EXPECT_EQ(ReadFile(kdd), kddBytes) << codec;
        raster = Raster(name.c_str());
        ASSERT_TRUE(raster && raster->Open());
        EXPECT_EQ(raster->GetPixel(3, 2), oldColour) << codec;

        raster->SetPixel(3, 2, newColour);
        RestartLog();
        // The hook lets writes through and refuses only the flush, so the save fails at the point
        // where the data must be made durable.
        QlFileDisk::SetWriteHook([](QlFileDisk::HookOperation operation, long long, long long) {
            return operation != QlFileDisk::HookFlush;
        });
        EXPECT_FALSE(source.SaveInfo()) << codec;
        const std::vector<int> ids = AllIds();
        EXPECT_NE(std::find(ids.begin(), ids.end(), 52009), ids.end()) << codec;
        // The source closes while the hook is still in place, so the closing cannot store the new
        // colour either. The hook belongs to the class and not to one file, so it has to be
        // removed before the reopening.
        source.Close();
        QlFileDisk::SetWriteHook(nullptr);
        Reopen();
        EXPECT_EQ(ReadFile(kdd), kddBytes) << codec;
        raster = Raster(name.c_str());
        ASSERT_TRUE(raster && raster->Open());
        // The old colour proves that the failed save left no trace of the new one.
        EXPECT_EQ(raster->GetPixel(3, 2), oldColour) << codec;
    }

    QlDatasetVectorInfo info;
    info.m_strName = "Roads";
    info.m_nType = QlDataset::Line;
    // A vector dataset is what changes the attribute database here. The file must now differ, and
    // the raster made earlier must still be there beside the new dataset.
    ASSERT_NE(source.CreateDatasetVector(info), nullptr);
    Reopen();
    EXPECT_NE(ReadFile(kdd), kddBytes);
    EXPECT_NE(source.GetDataset("Roads"), nullptr);
    EXPECT_NE(Raster("Photo0"), nullptr);
}

}  // namespace
