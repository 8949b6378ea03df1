// The image-tile provider through the manager: the tier datasets of a file,
// the tiles of each codec, the geometry of tiles, the masked header, the
// refusal of every change, reading from several threads and files that are
// corrupt or cut short.
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "HixTestWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qel;

namespace {

std::string HixSourceFolder()
{
    static const std::string folder = [] {
        std::string f = ::testing::TempDir() + "hix_" + std::to_string(::getpid());
        ::mkdir(f.c_str(), 0700);
        return f + "/";
    }();
    return folder;
}

std::string HixSourceBytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct HixSourceOpened {
    std::unique_ptr<QlDataSource> source;
    bool opened = false;
    QlDatasetRaster* Tier(int n) const
    {
        if (!source || source->GetDatasetCount() != 1)
            return nullptr;
        auto* root = static_cast<QlDatasetRaster*>(source->GetDataset(0));
        if (n == 0)
            return root;
        return n <= root->GetPyramidDatasets().GetSize() ? static_cast<QlDatasetRaster*>(root->GetPyramidDatasets()[n - 1])
                                                         : nullptr;
    }
    int TierCount() const
    {
        QlDatasetRaster* root = Tier(0);
        return root ? 1 + root->GetPyramidDatasets().GetSize() : 0;
    }
};

// The bytes saved as name in the test folder and opened through the
// manager's provider of engine type 5.
HixSourceOpened HixSourceOpen(const std::vector<unsigned char>& bytes, const std::string& name = "city.hix",
                              const std::string& password = "")
{
    HixSourceOpened result;
    const std::string path = HixSourceFolder() + name;
    EXPECT_TRUE(HixTest::Save(path, bytes));
    result.source.reset(QlDataSourceManager::CreateDataSource(QlEngineTypes::HixFile));
    if (!result.source)
        return result;
    result.source->GetConnectionInfo().m_strServer = path.c_str();
    result.source->GetConnectionInfo().m_strPassword = password.c_str();
    result.opened = result.source->Open();
    return result;
}

HixSourceOpened HixSourceOpen(const HixTest::FileLayout& layout, const std::string& name = "city.hix")
{
    return HixSourceOpen(HixTest::Finish(HixTest::Write(layout), layout.password), name, layout.password);
}

// Reads every tile of every tier; the number of tiles that could not be had.
int HixSourceMissingTiles(const HixSourceOpened& opened)
{
    int missing = 0;
    for (int t = 0; t < opened.TierCount(); ++t) {
        QlDatasetRaster* tier = opened.Tier(t);
        tier->Open();
        for (int r = 0; r < tier->GetRowBlockCount(); ++r)
            for (int c = 0; c < tier->GetColBlockCount(); ++c) {
                QlImgBlock* block = nullptr;
                if (!tier->GetBlockAt(r, c, block) || !block)
                    ++missing;
            }
        tier->ReleaseAllBlock();
    }
    return missing;
}

}  // namespace

TEST(HixSource, TheManagerMakesDataSourcesOfEngineType5)
{
    std::unique_ptr<QlDataSource> source(QlDataSourceManager::CreateDataSource(5));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetEngineType(), 5);
    EXPECT_EQ(source->GetEngineName(), "Invalid Engine Type");
    EXPECT_FALSE(source->IsConnected());
    // A file that is not there: false, nothing held.
    source->GetConnectionInfo().m_strServer = (HixSourceFolder() + "none.hix").c_str();
    EXPECT_FALSE(source->Open());
    EXPECT_EQ(source->GetDatasetCount(), 0);
}

TEST(HixSource, ThreeTiersGiveTheTierZeroDatasetAndItsPyramids)
{
    HixSourceOpened city = HixSourceOpen(HixTest::FileLayout());
    ASSERT_TRUE(city.opened);
    EXPECT_TRUE(city.source->IsConnected());
    EXPECT_TRUE(city.source->IsReadOnly());
    ASSERT_EQ(city.source->GetDatasetCount(), 1);
    ASSERT_EQ(city.TierCount(), 3);
    const char* names[] = {"city", "city_Tier1", "city_Tier2"};
    const int widths[] = {300, 150, 75};
    for (int t = 0; t < 3; ++t) {
        QlDatasetRaster* tier = city.Tier(t);
        EXPECT_EQ(tier->GetName(), names[t]);
        EXPECT_EQ(tier->GetTableName(), names[t]);
        EXPECT_EQ(tier->GetID(), t + 1);
        EXPECT_EQ(tier->GetOptions(), t == 0 ? 4 : 0);
        EXPECT_EQ(tier->GetType(), QlDataset::Image);
        EXPECT_EQ(tier->GetWidth(), widths[t]);
        EXPECT_EQ(tier->GetParentDataset(), t == 0 ? nullptr : city.Tier(0));
        EXPECT_EQ(tier->GetBounds().right, 1500);
    }
    // Opening again leaves one tier-0 dataset.
    ASSERT_TRUE(city.source->Open());
    EXPECT_EQ(city.source->GetDatasetCount(), 1);
    EXPECT_EQ(city.TierCount(), 3);
    city.source->Close();
    EXPECT_FALSE(city.source->IsConnected());
    EXPECT_EQ(city.source->GetDatasetCount(), 0);
}

TEST(HixSource, TiersCountWhileTheyHaveTwoTiles)
{
    struct Case {
        std::vector<HixTest::TierLayout> tiers;
        int datasets;
        int options;
    } cases[] = {
        {{{300, 200}}, 1, 0},
        // Tier 1 of one tile ends the list although the count is 3.
        {{{300, 200}, {60, 60}, {150, 100}}, 1, 4},
        {{{300, 200}, {150, 100}, {30, 30}}, 2, 4},
    };
    for (const Case& c : cases) {
        HixTest::FileLayout layout;
        layout.tiers = c.tiers;
        HixSourceOpened opened = HixSourceOpen(layout);
        ASSERT_TRUE(opened.opened);
        EXPECT_EQ(opened.TierCount(), c.datasets);
        EXPECT_EQ(opened.Tier(0)->GetOptions(), c.options);
        EXPECT_EQ(HixSourceMissingTiles(opened), 0);
    }
}

TEST(HixTiles, PixelsAreTheWritersForTheLosslessCodecs)
{
    struct Case {
        int codec;
        int format;
    } cases[] = {{0, IPF_BYTE}, {0, IPF_RGB}, {9, IPF_BYTE}, {11, IPF_BYTE}, {11, IPF_RGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << " format " << c.format);
        HixTest::FileLayout layout;
        layout.codec = c.codec;
        layout.format = c.format;
        const HixTest::File file = HixTest::Write(layout);
        HixSourceOpened opened = HixSourceOpen(file.bytes);
        ASSERT_TRUE(opened.opened);
        const int bytesPerPixel = HixTest::Bits(c.format) / 8;
        for (int t = 0; t < opened.TierCount(); ++t) {
            QlDatasetRaster* tier = opened.Tier(t);
            ASSERT_TRUE(tier->Open());
            for (int r = 0; r < file.rows[t]; ++r)
                for (int col = 0; col < file.cols[t]; ++col) {
                    QlImgBlock* block = nullptr;
                    ASSERT_TRUE(tier->GetBlockAt(r, col, block));
                    const auto& raw = file.raw[t][static_cast<size_t>(r * file.cols[t] + col)];
                    ASSERT_EQ(block->GetByteSize(), static_cast<int>(raw.size()));
                    EXPECT_EQ(std::memcmp(block->GetBlockData(), raw.data(), raw.size()), 0);
                }
            // Pixels and a scan line through the raster base.
            const int side = layout.tileSide;
            const int y = tier->GetHeight() - 1;
            QlImgScanline line;
            ASSERT_TRUE(tier->GetScanline(y, line, 0));
            for (int x = 0; x < tier->GetWidth(); x += 7) {
                const auto& raw = file.raw[t][static_cast<size_t>((y / side) * file.cols[t] + x / side)];
                const unsigned char* p = raw.data() + (y % side) * file.rowBytes + (x % side) * bytesPerPixel;
                EXPECT_EQ(std::memcmp(line.GetData() + x * bytesPerPixel, p, static_cast<size_t>(bytesPerPixel)), 0);
                if (c.format == IPF_BYTE)
                    EXPECT_EQ(tier->GetValue(x, y), p[0]);
                else
                    EXPECT_EQ(tier->GetPixel(x, y), p[2] | p[1] << 8 | p[0] << 16u);
            }
            tier->ReleaseAllBlock();
        }
    }
}

TEST(HixTiles, DctTilesAreTheGeometryLibrarysDecoding)
{
    HixTest::FileLayout layout;
    layout.codec = QlDataCodec::encDCT;
    layout.format = IPF_RGB;
    layout.tiers = {{130, 70}, {65, 35}};
    const HixTest::File file = HixTest::Write(layout);
    HixSourceOpened opened = HixSourceOpen(file.bytes);
    ASSERT_TRUE(opened.opened);
    for (int t = 0; t < opened.TierCount(); ++t) {
        QlDatasetRaster* tier = opened.Tier(t);
        ASSERT_TRUE(tier->Open());
        for (int r = 0; r < file.rows[t]; ++r)
            for (int c = 0; c < file.cols[t]; ++c) {
                const int side = layout.tileSide;
                QlImgBlock expected;
                expected.Create(IPF_RGB, r, c, r * side, c * side, side, side,
                                QlSize(std::min(side, tier->GetWidth() - c * side),
                                       std::min(side, tier->GetHeight() - r * side)),
                                nullptr, 0, file.rowBytes);
                expected.SetByteSize(static_cast<int>(file.raw[t][0].size()));
                const auto& coded = file.coded[t][static_cast<size_t>(r * file.cols[t] + c)];
                ASSERT_TRUE(QlDataCodec::Decode(&expected, coded.data(), static_cast<int>(coded.size()), -9999,
                                                QlDataCodec::encDCT));
                QlImgBlock* block = nullptr;
                ASSERT_TRUE(tier->GetBlockAt(r, c, block));
                ASSERT_EQ(block->GetByteSize(), expected.GetByteSize());
                EXPECT_EQ(std::memcmp(block->GetBlockData(), expected.GetBlockData(),
                                      static_cast<size_t>(expected.GetByteSize())),
                          0);
            }
        tier->ReleaseAllBlock();
    }
}

TEST(HixTiles, TilesArePlacedOnTheirTier)
{
    HixTest::FileLayout layout;
    layout.tileSide = 256;
    layout.tiers = {{1000, 1000}, {500, 500}};
    layout.bounds[0] = 0, layout.bounds[1] = 1000, layout.bounds[2] = 1000, layout.bounds[3] = 0;
    HixSourceOpened opened = HixSourceOpen(layout);
    ASSERT_TRUE(opened.opened);
    QlDatasetRaster* tier0 = opened.Tier(0);
    QlDatasetRaster* tier1 = opened.Tier(1);
    ASSERT_NE(tier1, nullptr);
    std::unique_ptr<QlImgBlock> edge(tier0->LoadBlock(0, 3)), inner(tier0->LoadBlock(0, 2));
    ASSERT_TRUE(edge && inner);
    EXPECT_EQ(edge->GetXOffset(), 768);
    EXPECT_EQ(edge->GetValidSize().cx, 232);
    EXPECT_EQ(inner->GetValidSize().cx, 256);
    std::unique_ptr<QlImgBlock> tile(tier0->LoadBlock(1, 2));
    ASSERT_TRUE(tile);
    EXPECT_DOUBLE_EQ(tile->GetBounds().left, 512);
    EXPECT_DOUBLE_EQ(tile->GetBounds().right, 768);
    EXPECT_DOUBLE_EQ(tile->GetBounds().top, 744);
    EXPECT_DOUBLE_EQ(tile->GetBounds().bottom, 488);
    // Tier 1: twice the map extent per pixel.
    std::unique_ptr<QlImgBlock> half(tier1->LoadBlock(0, 0));
    ASSERT_TRUE(half);
    EXPECT_DOUBLE_EQ(half->GetBounds().right - half->GetBounds().left, 512);
    EXPECT_DOUBLE_EQ(half->GetBounds().top, 1000);
    EXPECT_DOUBLE_EQ(half->GetBounds().bottom, 488);
    // Outside the grid: no tile.
    EXPECT_EQ(tier0->LoadBlock(4, 0), nullptr);
    EXPECT_EQ(tier0->LoadBlock(0, -1), nullptr);
}

TEST(HixSource, ColourTableAndOneBitTiles)
{
    HixTest::FileLayout layout;
    layout.format = IPF_MONO;
    layout.tileSide = 256;
    layout.tiers = {{300, 300}};
    layout.colorBytes = 1024;
    HixSourceOpened opened = HixSourceOpen(layout);
    ASSERT_TRUE(opened.opened);
    QlDatasetRaster* tier = opened.Tier(0);
    ASSERT_TRUE(tier->Open());
    EXPECT_EQ(tier->GetColorset().GetSize(), 256);
    EXPECT_EQ(tier->GetColorTable()->GetSize(), 256);
    EXPECT_EQ(tier->GetColorset()[1], 0x1613100Du);
    EXPECT_EQ(tier->GetBlockByteSize(), 8192);
    QlImgBlock* block = nullptr;
    ASSERT_TRUE(tier->GetBlockAt(1, 1, block));
    EXPECT_EQ(block->GetWidthBytes(), 32);
    EXPECT_EQ(HixSourceMissingTiles(opened), 0);
    // No colour table, and one of 1023 bytes: 255 colours.
    layout.colorBytes = 0;
    EXPECT_EQ(HixSourceOpen(layout).Tier(0)->GetColorset().GetSize(), 0);
    layout.colorBytes = 1023;
    EXPECT_EQ(HixSourceOpen(layout).Tier(0)->GetColorset().GetSize(), 255);
}

TEST(HixSource, AMaskedHeaderOpensOnlyWithItsPassword)
{
    HixTest::FileLayout layout;
    layout.password = "Secret";
    const std::vector<unsigned char> masked = HixTest::Finish(HixTest::Write(layout), layout.password);
    struct Case {
        const char* password;
        bool opens;
    } cases[] = {{"Secret", true}, {"SECRET", true}, {"", false}, {"Other", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        HixSourceOpened opened = HixSourceOpen(masked, "city.hix", c.password);
        EXPECT_EQ(opened.opened, c.opens);
        EXPECT_EQ(opened.source->IsEncrypt(), c.password[0] != 0);
        EXPECT_EQ(opened.TierCount(), c.opens ? 3 : 0);
        if (c.opens) {
            EXPECT_EQ(HixSourceMissingTiles(opened), 0);
        }
    }
}

TEST(HixSource, EveryChangeIsRefusedAndTheFileStays)
{
    HixSourceOpened opened = HixSourceOpen(HixTest::FileLayout());
    ASSERT_TRUE(opened.opened);
    const std::string path = HixSourceFolder() + "city.hix";
    const std::string before = HixSourceBytesOf(path);
    QlDataSource* source = opened.source.get();
    QlDatasetRaster* tier = opened.Tier(0);
    ASSERT_TRUE(tier->Open());
    EXPECT_FALSE(source->Create());
    EXPECT_FALSE(source->Connect());
    // Nothing modified: nothing to write.
    EXPECT_TRUE(source->SaveInfo());
    EXPECT_FALSE(source->ChangePassword("x"));
    EXPECT_FALSE(source->DeleteDataset("city"));
    EXPECT_EQ(source->CreateDatasetRaster(QlDatasetRasterInfo()), nullptr);
    EXPECT_EQ(source->CreateDatasetVector(QlDatasetVectorInfo()), nullptr);
    EXPECT_EQ(source->CreateDatasetTopo("t"), nullptr);
    EXPECT_EQ(source->GetMetaData(), nullptr);
    EXPECT_FALSE(tier->Rename("x"));
    EXPECT_FALSE(tier->SaveInfo());
    EXPECT_FALSE(tier->RefreshInfo());
    EXPECT_FALSE(tier->CanUpdate());
    EXPECT_FALSE(tier->BuildPyramid(1));
    EXPECT_FALSE(tier->RemovePyramids());
    tier->SetPixel(1, 1, 77);
    QlImgBlock* block = nullptr;
    ASSERT_TRUE(tier->GetBlockAt(0, 0, block));
    EXPECT_FALSE(tier->SaveBlock(block));
    tier->ReleaseAllBlock();
    source->Close();
    EXPECT_EQ(HixSourceBytesOf(path), before);
}

TEST(HixTiles, EightThreadsReadEveryTierAtOnce)
{
    HixTest::FileLayout layout;
    layout.codec = QlDataCodec::encZip;
    const HixTest::File file = HixTest::Write(layout);
    HixSourceOpened opened = HixSourceOpen(file.bytes);
    ASSERT_TRUE(opened.opened);
    for (int t = 0; t < opened.TierCount(); ++t)
        ASSERT_TRUE(opened.Tier(t)->Open());
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 3; ++round)
                for (int t = 0; t < opened.TierCount(); ++t) {
                    QlDatasetRaster* tier = opened.Tier(t);
                    const int side = layout.tileSide;
                    for (int y = k; y < tier->GetHeight(); y += 11)
                        for (int x = (k + round) % 5; x < tier->GetWidth(); x += 13) {
                            const auto& raw = file.raw[t][static_cast<size_t>((y / side) * file.cols[t] + x / side)];
                            if (tier->GetValue(x, y) != raw[(y % side) * file.rowBytes + x % side])
                                ++wrong;
                        }
                    tier->ReleaseAllBlock();
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(HixBadInput, CorruptFilesAreRefusedOrReadSafely)
{
    using HixTest::File;
    using HixTest::FileLayout;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(FileLayout&)> layout;
        std::function<void(File&)> patch;
        bool opens;
        int missing;
    } cases[] = {
        {"tag", nullptr, [](File& f) { f.bytes[2] = 'Y'; }, false, 0},
        {"version 999", [](FileLayout& s) { s.version = 999; }, nullptr, false, 0},
        {"version 1002", [](FileLayout& s) { s.version = 1002; }, nullptr, false, 0},
        {"version 1001", [](FileLayout& s) { s.version = 1001; }, nullptr, true, 0},
        {"tier count 0", nullptr, [](File& f) { f.PutI32(28, 0); }, false, 0},
        {"tier count -1", nullptr, [](File& f) { f.PutI32(28, -1); }, false, 0},
        {"tier count max", nullptr, [](File& f) { f.PutI32(28, INT32_MAX); }, false, 0},
        {"tile side 0", nullptr, [](File& f) { f.PutI32(16, 0); }, false, 0},
        {"tile side -1", nullptr, [](File& f) { f.PutI32(16, -1); }, false, 0},
        {"tile side other", nullptr, [](File& f) { f.PutI32(16, 32); }, false, 0},
        {"0-bit format", nullptr, [](File& f) { f.PutI32(12, 0); }, false, 0},
        {"codec 10", nullptr, [](File& f) { f.PutI32(8, 10); }, false, 0},
        {"NaN bounds", nullptr, [=](File& f) { f.PutF64(48, nan); }, false, 0},
        {"infinite bounds", nullptr, [=](File& f) { f.PutF64(72, -inf); }, false, 0},
        {"colour table 2^31 - 1", nullptr, [](File& f) { f.PutI32(80, INT32_MAX); }, false, 0},
        {"colour table 2^31", nullptr, [](File& f) { f.PutI32(80, INT32_MIN); }, true, 0},
        {"colour offset wraps", [](FileLayout& s) { s.colorBytes = 64; }, [](File& f) { f.PutI32(32, -64); }, false, 0},
        {"colour past the end", [](FileLayout& s) { s.colorBytes = 64; },
         [](File& f) { f.PutI32(32, static_cast<int32_t>(f.bytes.size() - 100)); }, false, 0},
        {"tier offset negative", nullptr, [](File& f) { f.PutI64(128, -8); }, false, 0},
        {"tier offset past the end", nullptr,
         [](File& f) { f.PutI64(136, static_cast<int64_t>(f.bytes.size()) - 10); }, false, 0},
        {"width 0", nullptr, [](File& f) { f.PutI32(f.tierHeader[0], 0); }, false, 0},
        {"height -1", nullptr, [](File& f) { f.PutI32(f.tierHeader[0] + 4, -1); }, false, 0},
        {"cols 0", nullptr, [](File& f) { f.PutI32(f.tierHeader[0] + 12, 0); }, false, 0},
        {"width -1 on tier 1", nullptr, [](File& f) { f.PutI32(f.tierHeader[1], -1); }, false, 0},
        // Fewer than two tiles: tier 1 ends the list.
        {"rows -3 on tier 1", nullptr, [](File& f) { f.PutI32(f.tierHeader[1] + 16, -3); }, true, 0},
        {"cols not the computed count", nullptr, [](File& f) { f.PutI32(f.tierHeader[0] + 12, 6); }, false, 0},
        {"cols × rows overflows", nullptr,
         [](File& f) {
             f.PutI32(f.tierHeader[0] + 12, 1 << 16);
             f.PutI32(f.tierHeader[0] + 16, 1 << 16);
         },
         false, 0},
        {"width overflows the row", nullptr, [](File& f) { f.PutI32(f.tierHeader[0], INT32_MAX); }, false, 0},
        {"packed count 0", nullptr, [](File& f) { f.PutI32(f.locator[0], 0); }, false, 0},
        {"packed count -1", nullptr, [](File& f) { f.PutI32(f.locator[1], -1); }, false, 0},
        {"packed past the end", nullptr, [](File& f) { f.PutI32(f.locator[2], 1 << 20); }, false, 0},
        {"packed offset negative", nullptr, [](File& f) { f.PutI64(f.locator[0] + 8, -1); }, false, 0},
        {"unpacked count larger", nullptr, [](File& f) { f.PutI32(f.locator[0] + 4, 20 * 16 + 16); }, false, 0},
        {"unpacked count smaller", nullptr, [](File& f) { f.PutI32(f.locator[0] + 4, 20 * 16 - 16); }, false, 0},
        {"truncated stream", [](FileLayout& s) { s.editPacked = [](int, std::vector<unsigned char>& p) { p.resize(p.size() / 2); }; },
         nullptr, false, 0},
        {"garbage stream",
         [](FileLayout& s) { s.editPacked = [](int t, std::vector<unsigned char>& p) { if (t == 1) std::fill(p.begin(), p.end(), 0xAB); }; },
         nullptr, false, 0},
        {"expanding stream",
         [](FileLayout& s) { s.editIndex = [](int t, std::vector<unsigned char>& i) { if (t == 0) i.resize(i.size() + 4096, 0x5A); }; },
         [](File& f) { f.PutI32(f.locator[0] + 4, 20 * 16); }, false, 0},
        {"tile offset negative",
         [](FileLayout& s) { s.editIndex = [](int t, std::vector<unsigned char>& i) { if (t == 0) std::memset(&i[8], 0xFF, 8); }; },
         nullptr, true, 1},
        {"tile offset past the end",
         [](FileLayout& s) {
             s.editIndex = [](int t, std::vector<unsigned char>& i) {
                 const int64_t far = int64_t(1) << 40;
                 if (t == 1) std::memcpy(&i[16 + 8], &far, 8);
             };
         },
         nullptr, true, 1},
        {"tile count 0", nullptr, [](File& f) { f.PutI32(f.tileRecord[0][3], 0); }, true, 1},
        {"tile count past the end", nullptr, [](File& f) { f.PutI32(f.tileRecord[2][1], 1 << 24); }, true, 1},
        {"tile count 2^32 - 1", nullptr, [](File& f) { f.PutI32(f.tileRecord[0][0], -1); }, true, 1},
        {"raw tile short", nullptr, [](File& f) { f.PutI32(f.tileRecord[0][5], 64 * 64 - 1); }, true, 1},
        {"zip tile garbage",
         [](FileLayout& s) {
             s.codec = QlDataCodec::encZip;
             s.editTile = [](int t, int n, std::vector<unsigned char>& b) { if (t == 0 && n == 2) std::fill(b.begin(), b.end(), 0x33); };
         },
         nullptr, true, 1},
        {"zip tile expanding",
         [](FileLayout& s) {
             s.codec = QlDataCodec::encZip;
             s.editTile = [](int t, int n, std::vector<unsigned char>& b) {
                 if (t == 1 && n == 0) {
                     std::vector<unsigned char> big(64 * 64 * 3, 1);
                     uLongf size = compressBound(static_cast<uLong>(big.size()));
                     b.assign(size, 0);
                     compress2(b.data(), &size, big.data(), static_cast<uLong>(big.size()), 6);
                     b.resize(size);
                 }
             };
         },
         nullptr, true, 1},
        {"dct tile garbage",
         [](FileLayout& s) {
             s.codec = QlDataCodec::encDCT;
             s.editTile = [](int t, int n, std::vector<unsigned char>& b) { if (t == 0 && n == 7) std::fill(b.begin() + 20, b.end(), 0x00); };
         },
         nullptr, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileLayout layout;
        if (c.layout)
            c.layout(layout);
        File file = HixTest::Write(layout);
        if (c.patch)
            c.patch(file);
        HixSourceOpened opened = HixSourceOpen(file.bytes, "bad.hix");
        ASSERT_NE(opened.source, nullptr);
        EXPECT_EQ(opened.opened, c.opens);
        if (!c.opens) {
            EXPECT_EQ(opened.source->GetDatasetCount(), 0);
            EXPECT_FALSE(opened.source->IsConnected());
            continue;
        }
        EXPECT_EQ(HixSourceMissingTiles(opened), c.missing);
    }
}

TEST(HixBadInput, AFileCutInItsHeaderOrIndexIsRefused)
{
    HixTest::FileLayout layout;
    layout.tileSide = 8;
    layout.tiers = {{16, 8}};
    const HixTest::File file = HixTest::Write(layout);
    const std::vector<unsigned char>& whole = file.bytes;
    HixSourceOpened opened = HixSourceOpen(whole, "cut.hix");
    ASSERT_TRUE(opened.opened);
    // Every byte of the header, offsets, tier header, locator and index; the
    // tile records between them every few bytes.
    const std::string path = HixSourceFolder() + "cut.hix";
    for (size_t n = 0; n < whole.size(); n += n < file.tileRecord[0][0] || n >= file.tierHeader[0] ? 1 : 9) {
        ASSERT_TRUE(HixTest::Save(path, std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n))));
        EXPECT_FALSE(opened.source->Open()) << n;
        EXPECT_EQ(opened.source->GetDatasetCount(), 0) << n;
    }
}
