// Pyramid tiers of the file database's rasters, checked against a direct
// computation of the four reduction rules, and copies of rasters into the
// file database from the memory engine and from itself.
#include "RasterKdbKit.h"

#include "Geometry/QlGeoRegion.h"
#include "MemoryDataSource.h"

#include <cstring>
#include <functional>

using namespace RasterKdb;

namespace {

class KdbTiers : public KdbRasterFixture {
protected:
    KdbTiers() : KdbRasterFixture("tiers") {}
};

// A repeatable hash of the coordinates: the same pixel gets the same value in each run, while
// neighbours differ enough that reading a wrong source pixel changes the tier. The arithmetic is
// unsigned, so overflow just wraps. Callers cut the result to their range with a mask or a
// remainder.
unsigned int Noise(int x, int y)
{
    unsigned int h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Tier k's value at (x, y) from the values of the level above.
using Reduce = std::function<double(const double p[4])>;

// Recomputes each tier from the level directly above it and not from the full raster, since
// rounding at each level makes the two differ. `read` picks colours or raw values, and `reduce` is
// the rule under test. A failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectTiers(QlKdbPlusDatasetRaster* raster, const std::vector<std::pair<int, int>>& sizes,
                 const std::function<double(QlDatasetRaster*, int, int)>& read, const Reduce& reduce)
{
    QlArray<QlDataset*>& tiers = raster->GetPyramidDatasets();
    // Has to come before the loop, which indexes `sizes` by tier number.
    ASSERT_EQ(size_t(tiers.GetSize()), sizes.size());
    QlDatasetRaster* above = raster;
    for (int k = 0; k < tiers.GetSize(); ++k) {
        auto* tier = dynamic_cast<QlDatasetRaster*>(tiers[k]);
        ASSERT_NE(tier, nullptr);
        EXPECT_EQ(std::string(tier->GetName().Cstr()), "Tier" + std::to_string(k));
        ASSERT_EQ(tier->GetWidth(), sizes[k].first);
        ASSERT_EQ(tier->GetHeight(), sizes[k].second);
        EXPECT_EQ(tier->GetBlockSize(), raster->GetBlockSize());
        EXPECT_EQ(tier->GetParentDataset(), raster);
        for (int y = 0; y < tier->GetHeight(); ++y)
            for (int x = 0; x < tier->GetWidth(); ++x) {
                // The order is upper row then lower row, left before right; rules that take the
                // first pixel or break ties depend on it. With an odd size the last column or row
                // is left out: 75 columns give 37, and the last of these reads columns 72 and 73,
                // never 74.
                const double p[4] = {read(above, 2 * x, 2 * y), read(above, 2 * x + 1, 2 * y),
                                     read(above, 2 * x, 2 * y + 1), read(above, 2 * x + 1, 2 * y + 1)};
                // The comparison is exact, so `reduce` has to copy the engine's rounding as well
                // as its formula.
                ASSERT_EQ(read(tier, x, y), reduce(p)) << "tier " << k << " at " << x << "," << y;
            }
        above = tier;
    }
}

// A double holds any 32-bit colour exactly, so pixels can share the signature used for values.
double ReadPixel(QlDatasetRaster* r, int x, int y)
{
    return r->GetPixel(x, y);
}

double ReadValue(QlDatasetRaster* r, int x, int y)
{
    return r->GetValue(x, y);
}

// Averages each byte separately, so that no carry runs from one channel into the next. Four bytes
// add up to at most 1020, and the shift drops the fraction: 1, 2, 2, 2 add up to 7 and give 1.
double ColourMean(const double p[4])
{
    unsigned int result = 0;
    for (int c = 0; c < 3; ++c) {
        unsigned int sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += (unsigned(p[k]) >> (8 * c)) & 0xFF;
        result |= (sum >> 2) << (8 * c);
    }
    return result;
}

TEST_F(KdbTiers, A256ImageGetsTiersOf128And64FromByteMeansAndKeepsThemAcrossReopening)
{
    QlKdbPlusDatasetRaster* raster = Make(Info("Photo", QlDataset::Image, IPF_RGB, 256, 256, 256));
    ASSERT_NE(raster, nullptr);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            raster->SetPixel(x, y, Noise(x, y) & 0xFFFFFF);
    ASSERT_TRUE(raster->BuildPyramid(1));
    EXPECT_TRUE(raster->HasFlag(4));
    ExpectTiers(raster, {{128, 128}, {64, 64}}, ReadPixel, ColourMean);
    // The second tier is 64 wide, a quarter of 256, and must be the very object in the list, not a
    // copy.
    EXPECT_EQ(raster->GetPyramidTier(4, 1), raster->GetPyramidDatasets()[1]);
    ASSERT_TRUE(source.SaveInfo());
    const FileBytes info = Stored({"Photo", "Info"});
    // The flag seen through HasFlag(4) must also be in the stored record, in the integer at byte
    // 36.
    EXPECT_EQ(I32(info, 36) & 4, 4);
    EXPECT_EQ(Stored({"Photo", "Pyramid", "Tier1", "Info"}).size(), info.size());

    raster = Raster("Photo");
    ASSERT_TRUE(raster->Open());
    ExpectTiers(raster, {{128, 128}, {64, 64}}, ReadPixel, ColourMean);
    // Building again replaces the tiers.
    ASSERT_TRUE(raster->BuildPyramid(1));
    // Still two tiers, not four: the second build must not add to the first.
    EXPECT_EQ(raster->GetPyramidDatasets().GetSize(), 2);
    ASSERT_TRUE(raster->RemovePyramids());
    EXPECT_EQ(raster->GetPyramidDatasets().GetSize(), 0);
    EXPECT_FALSE(raster->HasFlag(4));
    ASSERT_TRUE(source.SaveInfo());
    Reopen();
    raster = Raster("Photo");
    ASSERT_TRUE(raster->Open());
    EXPECT_EQ(raster->GetPyramidDatasets().GetSize(), 0);
    // Emptying the list in memory is not enough; after the save the folder must be gone from the
    // file as well, and -1 means it was not found.
    EXPECT_EQ(source.GetDatasetsFolder()->GetSubFolder("Photo")->FindSubFolder("Pyramid"), -1);
    EXPECT_EQ(ProviderIds(), std::vector<int>{});
}

// Tier blocks that take the halves of two source blocks and end inside them.
TEST_F(KdbTiers, ColourTiersOverSeveralBlocksWithPartBlocksAtTheEdgesAreByteMeans)
{
    for (int codec : {0, 11}) {
        const std::string name = "Colour" + std::to_string(codec);
        // At side 64 the source has 3 × 2 blocks, the last column 22 pixels wide and the last row
        // 26 high. The first tier, 75 × 45, needs two blocks, the second of them only 11 wide.
        QlKdbPlusDatasetRaster* raster = Make(Info(name.c_str(), QlDataset::Image, IPF_RGB, 150, 90, 64, codec));
        ASSERT_NE(raster, nullptr);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 150; ++x)
                raster->SetPixel(x, y, Noise(x, y) & 0xFFFFFF);
        ASSERT_TRUE(raster->BuildPyramid(1));
        ExpectTiers(raster, {{75, 45}, {37, 22}}, ReadPixel, ColourMean);
    }
    EXPECT_EQ(ProviderIds(), std::vector<int>{});
}

TEST_F(KdbTiers, PaletteTiersTakeThePixelNearestTheMeanColourWithTiesToTheEarlier)
{
    QlDatasetRasterInfo info = Info("Pal", QlDataset::Image, IPF_BYTE, 130, 130, 64);
    info.m_colorset.SetColorSize(6);
    // Entries 0 and 2 are the same black, so only the tie rule decides which of the two indexes a
    // tier pixel gets.
    const unsigned int colours[6] = {QlRGB(0, 0, 0),     QlRGB(255, 255, 255), QlRGB(0, 0, 0),
                                     QlRGB(200, 0, 0),   QlRGB(100, 100, 100), QlRGB(10, 20, 30)};
    for (int i = 0; i < 6; ++i)
        info.m_colorset[i] = colours[i];
    QlKdbPlusDatasetRaster* raster = Make(info);
    ASSERT_NE(raster, nullptr);
    for (int y = 0; y < 130; ++y)
        for (int x = 0; x < 130; ++x)
            raster->SetValue(x, y, Noise(x, y) % 6);
    // Hand-made groups: all four equally far (the first wins); the third
    // and fourth equally near (the third wins); the fourth strictly nearest.
    const int groups[3][4] = {{1, 0, 1, 0}, {1, 0, 4, 4}, {0, 1, 3, 4}};
    // Group g fills the 2 × 2 pixels below tier pixel (g, 0), in the same order as p in
    // ExpectTiers.
    for (int g = 0; g < 3; ++g) {
        raster->SetValue(2 * g, 0, groups[g][0]);
        raster->SetValue(2 * g + 1, 0, groups[g][1]);
        raster->SetValue(2 * g, 1, groups[g][2]);
        raster->SetValue(2 * g + 1, 1, groups[g][3]);
    }
    ASSERT_TRUE(raster->BuildPyramid(0));
    auto* tier = dynamic_cast<QlDatasetRaster*>(raster->GetPyramidDatasets()[0]);
    ASSERT_NE(tier, nullptr);
    // Group 0 has a mean of 127.5 in each channel, equally far from black and white, so the first
    // index, 1, stays.
    EXPECT_EQ(tier->GetValue(0, 0), 1);
    // The mean is 113.75: both greys of 100 are 13.75 away per channel, black and white much
    // further. Both carry index 4, so this value alone does not tell which of them won.
    EXPECT_EQ(tier->GetValue(1, 0), 4);
    // The mean is 138.75, 88.75, 88.75. The grey's squared distance is about 1755, the red's about
    // 19505, so the last pixel wins.
    EXPECT_EQ(tier->GetValue(2, 0), 4);

    // Returns a palette index out of the four, never a blended colour, as the mean itself need not
    // be in the palette. The means are quarters, which doubles hold exactly, so equal distances
    // compare as equal.
    auto nearest = [&](const double p[4]) {
        double mean[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 3; ++c)
                mean[c] += ((colours[int(p[k])] >> (8 * c)) & 0xFF) / 4.0;
        int best = 0;
        double bestDistance = 1e300;
        for (int k = 0; k < 4; ++k) {
            double d = 0;
            for (int c = 0; c < 3; ++c) {
                const double delta = ((colours[int(p[k])] >> (8 * c)) & 0xFF) - mean[c];
                d += delta * delta;
            }
            // The strict comparison keeps the earlier pixel on a tie; with <= the first group
            // would give 0 instead of 1.
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        return p[best];
    };
    ExpectTiers(raster, {{65, 65}, {32, 32}}, ReadValue, nearest);
}

TEST_F(KdbTiers, OtherFormatsAverageValuesCopyTheFirstPixelOrAverageGridValues)
{
    // Each case carries its own rule, with its rounding. The integer rules drop the fraction, so
    // 1, 2, 2, 2 give 1; the float rule computes in double and then narrows to float, as an exact
    // comparison needs.
    const struct {
        const char* name;
        QlDataset::DatasetType type;
        PixelFormat format;
        Reduce reduce;
    } cases[] = {
        {"Gray", QlDataset::Image, IPF_BYTE,
         [](const double p[4]) { return double((int(p[0]) + int(p[1]) + int(p[2]) + int(p[3])) / 4); }},
        {"Codes", QlDataset::Image, IPF_LONG, [](const double p[4]) { return p[0]; }},
        {"Heights", QlDataset::DEM, IPF_FLOAT,
         [](const double p[4]) { return double(float((p[0] + p[1] + p[2] + p[3]) / 4)); }},
        {"Counts", QlDataset::Grid, IPF_LONG,
         [](const double p[4]) { return double(int((p[0] + p[1] + p[2] + p[3]) / 4)); }},
        // An odd block side: the four pixels of a tier pixel straddle blocks.
        {"OddSide", QlDataset::Image, IPF_BYTE,
         [](const double p[4]) { return double((int(p[0]) + int(p[1]) + int(p[2]) + int(p[3])) / 4); }},
    };
    for (const auto& c : cases) {
        // With a side of 37, tier pixel 18 reads source columns 36 and 37, which lie in blocks 0
        // and 1.
        const int side = std::string(c.name) == "OddSide" ? 37 : 64;
        QlKdbPlusDatasetRaster* raster = Make(Info(c.name, c.type, c.format, 150, 90, side, 11));
        ASSERT_NE(raster, nullptr) << c.name;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 150; ++x)
                raster->SetValue(x, y, c.format == IPF_FLOAT ? (Noise(x, y) % 1000) * 0.25 : Noise(x, y) % 251);
        ASSERT_TRUE(raster->BuildPyramid(1)) << c.name;
        ExpectTiers(raster, {{75, 45}, {37, 22}}, ReadValue, c.reduce);
    }
}

TEST_F(KdbTiers, OnlyImagesGridsAndDemsOfAnOpenDataSourceBuildTiers)
{
    QlKdbPlusDatasetRaster* small = Make(Info("Small", QlDataset::Image, IPF_RGB, 64, 10));
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(small->BuildPyramid(1));  // already small: no tier, the flag set
    EXPECT_EQ(small->GetPyramidDatasets().GetSize(), 0);
    EXPECT_TRUE(small->HasFlag(4));
    // A tier object made by hand, which is not in the list of `small`.
    QlKdbPlusDatasetRaster tier(small, "Loose");
    EXPECT_FALSE(tier.BuildPyramid(1));
    EXPECT_EQ(small->Tier("None", 0, 5, QlDatasetRasterInfo::IBS_64, 0), nullptr);
    small->Close();
    // After the close the call must report failure instead of claiming that there was nothing to
    // remove.
    EXPECT_FALSE(small->RemovePyramids());
}

// ---- Copies ---------------------------------------------------------------------------------

class KdbCopies : public KdbRasterFixture {
protected:
    KdbCopies() : KdbRasterFixture("copies") {}
};

// Compares the blocks as the rasters hand them out, not as they are stored, so the two may use
// different codecs. The byte sizes are checked first because memcmp reads the same length from
// both.
void ExpectSameBlocks(QlDatasetRaster* a, QlDatasetRaster* b)
{
    ASSERT_EQ(a->GetRowBlockCount(), b->GetRowBlockCount());
    ASSERT_EQ(a->GetColBlockCount(), b->GetColBlockCount());
    for (int row = 0; row < a->GetRowBlockCount(); ++row)
        for (int col = 0; col < a->GetColBlockCount(); ++col) {
            QlImgBlock* x = nullptr;
            QlImgBlock* y = nullptr;
            ASSERT_TRUE(a->GetBlockAt(row, col, x));
            ASSERT_TRUE(b->GetBlockAt(row, col, y));
            ASSERT_EQ(x->GetByteSize(), y->GetByteSize());
            EXPECT_EQ(std::memcmp(x->GetBlockData(), y->GetBlockData(), size_t(x->GetByteSize())), 0)
                << row << "," << col;
        }
}

TEST_F(KdbCopies, ImagesAndGridsOfTheMemoryEngineAndOfTheFileDatabaseCopyWhole)
{
    MemoryEngine::MemoryDataSource memory;
    ASSERT_TRUE(memory.Open());
    // At side 128 both rasters have 3 × 2 blocks, with a last column 44 wide and a last row 72
    // high, so part blocks are copied too.
    QlDatasetRasterInfo imageInfo = Info("Image", QlDataset::Image, IPF_RGB, 300, 200, 128, 0);
    QlDatasetRasterInfo gridInfo = Info("Grid", QlDataset::Grid, IPF_LONG, 300, 200, 128, 0);
    gridInfo.m_dNoValue = -1;
    gridInfo.m_colorset.SetColorSize(2);
    gridInfo.m_colorset[0] = 5;
    gridInfo.m_colorset[1] = 6;
    QlDatasetRaster* image = memory.CreateDatasetRaster(imageInfo);
    QlDatasetRaster* grid = memory.CreateDatasetRaster(gridInfo);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(image->Open());
    ASSERT_TRUE(grid->Open());
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            image->SetPixel(x, y, Noise(x, y) & 0xFFFFFF);
            // Values run from -500 to 499, the range set as minimum and maximum below, so negative
            // numbers are covered.
            grid->SetValue(x, y, double(Noise(x, y) % 1000) - 500);
        }
    QlGeoRegion clip;
    ASSERT_TRUE(clip.Make(QlRect2D(1, 9, 9, 1), 5));
    for (QlDatasetRaster* r : {image, grid}) {
        r->SetGeoReference(QlRect2D(100, 600, 400, 400));
        r->SetClipRegion(&clip);
    }
    grid->SetMinZ(-500);
    grid->SetMaxZ(499);

    for (int codec : {0, 11}) {
        const std::string suffix = std::to_string(codec);
        auto* imageCopy = dynamic_cast<QlKdbPlusDatasetRaster*>(
            source.CopyDatasetLocal(image, ("Image" + suffix).c_str(), QlDataCodec::CodecType(codec), 0));
        auto* gridCopy = dynamic_cast<QlKdbPlusDatasetRaster*>(
            source.CopyDatasetLocal(grid, ("Grid" + suffix).c_str(), QlDataCodec::CodecType(codec), 0));
        ASSERT_NE(imageCopy, nullptr);
        ASSERT_NE(gridCopy, nullptr);
        EXPECT_EQ(gridCopy->GetCodecType(), codec);
    }
    // And within the file database, through the shared copy.
    ASSERT_NE(source.CopyDataset(Raster("Grid11"), "Grid11Again", QlDataCodec::encRaw, 0), nullptr);
    // Closing and reopening makes the checks below read what reached the files. The memory engine
    // stays open until the end, as `image` and `grid` are still compared.
    source.Close();
    Reopen();
    for (const char* name : {"Image0", "Image11"}) {
        QlKdbPlusDatasetRaster* copy = Raster(name);
        ASSERT_NE(copy, nullptr) << name;
        ASSERT_TRUE(copy->Open());
        ExpectSameBlocks(image, copy);
        EXPECT_EQ(copy->GetGeoReference(), QlRect2D(100, 600, 400, 400));
        ASSERT_NE(copy->GetClipRegion(), nullptr);
        EXPECT_EQ(copy->GetClipRegion()->GetBounds(), clip.GetBounds());
        // No range was set on the image, so its copy must not gain one.
        EXPECT_EQ(copy->GetMinZ(), 0);
        EXPECT_EQ(copy->GetMaxZ(), 0);
    }
    for (const char* name : {"Grid0", "Grid11", "Grid11Again"}) {
        QlKdbPlusDatasetRaster* copy = Raster(name);
        ASSERT_NE(copy, nullptr) << name;
        ASSERT_TRUE(copy->Open());
        ExpectSameBlocks(grid, copy);
        EXPECT_EQ(copy->GetMinZ(), -500) << name;
        EXPECT_EQ(copy->GetMaxZ(), 499) << name;
        EXPECT_EQ(copy->GetNoValue(), -1);
        ASSERT_EQ(copy->GetColorset().GetSize(), 2) << name;
        EXPECT_EQ(copy->GetColorset()[1], 6u);
        ASSERT_NE(copy->GetClipRegion(), nullptr);
    }
    memory.Close();
}

TEST_F(KdbCopies, CompressedRecordsOfEqualCodecsCopyUnchangedAndDamagedOnesGoMissing)
{
    // The tolerance is how far a value may move when its block is encoded again: up to 24 for
    // codec 8, not at all for the others.
    const struct {
        int codec;
        PixelFormat format;
        QlDataset::DatasetType type;
        double tolerance;
    } cases[] = {{8, IPF_BYTE, QlDataset::Image, 24}, {9, IPF_FLOAT, QlDataset::DEM, 0},
                 {11, IPF_BYTE, QlDataset::Image, 0}};
    for (const auto& c : cases) {
        const std::string name = "Src" + std::to_string(c.codec);
        QlKdbPlusDatasetRaster* from = Make(Info(name.c_str(), c.type, c.format, 300, 200, 128, c.codec));
        ASSERT_NE(from, nullptr);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                from->SetValue(x, y, (x + 2 * y) % 200);
        ASSERT_TRUE(source.SaveInfo());
        // Block 2's record names another block.
        FileBytes geometry = Stored({name, "Geometry"});
        const FileBytes index = Stored({name, "Index"});
        // The integer at byte 24 of the index gives the place of block 2's record, whose first
        // four bytes become 99. A 300 × 200 raster at side 128 has only blocks 0 to 5, so the
        // number fits none of them.
        PutI32(geometry, size_t(I32(index, 16 + 8)), 99);
        Store({name, "Geometry"}, geometry);

        from = Raster(name.c_str());
        ASSERT_TRUE(from->Open());
        // A changed block still in the cache goes over as it is now, and
        // stays changed for its own dataset.
        from->SetValue(0, 0, 77);
        // Cleared here so that the ids checked below come from the copy alone.
        RestartLog();
        const std::string copyName = "Copy" + std::to_string(c.codec);
        auto* to = dynamic_cast<QlKdbPlusDatasetRaster*>(
            source.CopyDataset(from, copyName.c_str(), QlDataCodec::CodecType(c.codec), 0));
        ASSERT_NE(to, nullptr);
        // Exactly one entry: the damaged block is reported once, and the other five cause none.
        EXPECT_EQ(ProviderIds(), std::vector<int>{39241}) << c.codec;
        EXPECT_EQ(to->GetBlockPosition(2), -2);
        std::vector<unsigned char> a, b;
        // Block 0 was changed and block 2 damaged, so the other four are left. Equal bytes show
        // that their records were carried over as stored; with a lossy codec, encoding again could
        // lose more.
        for (int n : {1, 3, 4, 5}) {
            ASSERT_TRUE(from->ReadStoredRecord(n, a));
            ASSERT_TRUE(to->ReadStoredRecord(n, b));
            EXPECT_EQ(a, b) << c.codec << " block " << n;
        }
        EXPECT_NEAR(to->GetValue(0, 0), 77, c.tolerance);
        // Column 260 at side 128 lies in block column 2, and row 10 in the first block row, hence
        // block 2. The source values stop at 199, so neither 255 nor -9999 can be a copied pixel.
        EXPECT_EQ(to->GetValue(260, 10), c.type == QlDataset::DEM ? -9999 : 255);  // block 2: missing
    }
    Reopen();
    for (const auto& c : cases) {
        QlKdbPlusDatasetRaster* from = Raster(("Src" + std::to_string(c.codec)).c_str());
        ASSERT_TRUE(from->Open());
        // The pixel was 0 before the change, further from 77 than any tolerance here, so this
        // fails if the copy had cleared the source block's changed state and the edit was never
        // written.
        EXPECT_NEAR(from->GetValue(0, 0), 77, c.tolerance) << c.codec;
    }
}

}  // namespace
