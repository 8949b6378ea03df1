// A file database killed at every write of a raster's save and of a pyramid
// build followed by a save, whole or cut in half: each reopen gives the
// pixels and tiers of before or of after, never a mixture.
#include "KdbPlusEngine/KdbKillHarness.h"
#include "RasterKdbKit.h"

using namespace RasterKdb;

namespace {

// The two colours differ in each of their three bytes, and neither is 0, which Uniform keeps for a
// mixture.
const unsigned int kOld = 0x102030, kNew = 0x405060;

// Prepare builds the starting state and keeps both files' bytes in memory; Restore puts them back,
// so that each run begins from the same database.
class KdbRasterKill : public KdbRasterFixture {
protected:
    KdbRasterKill() : KdbRasterFixture("rasterkill") {}

    // The database with one 24-bit raster of a codec holding `value`
    // everywhere, saved and closed; its two files' bytes.
    void Prepare(int codec, int side)
    {
        // At a block side of 64, 130 × 70 pixels make 3 × 2 blocks, so a save has several blocks
        // to write and can be cut off between them.
        QlKdbPlusDatasetRaster* raster = Make(Info("Photo", QlDataset::Image, IPF_RGB, 130, 70, side, codec));
        ASSERT_NE(raster, nullptr);
        Fill(raster, kOld);
        ASSERT_TRUE(source.SaveInfo());
        // The files are read only after the close, so that the copies hold a finished database.
        source.Close();
        kdb = ReadFile(server);
        kdd = ReadFile(KddFile());
    }
    // Swaps the last four characters of `server`, which must therefore be a dot and a three-letter
    // extension: "a.kdb" gives "a.kdd".
    std::string KddFile() const { return server.substr(0, server.size() - 4) + ".kdd"; }
    void Restore()
    {
        WriteFile(server, kdb);
        WriteFile(KddFile(), kdd);
        // A journal left by a killed run belongs to that run's bytes and must not meet the
        // restored file. Often there is none, so the result is ignored.
        std::remove((KddFile() + "-journal").c_str());
    }
    static void Fill(QlDatasetRaster* raster, unsigned int colour)
    {
        for (int y = 0; y < raster->GetHeight(); ++y)
            for (int x = 0; x < raster->GetWidth(); ++x)
                raster->SetPixel(x, y, colour);
    }
    // Every pixel of the raster holds one colour: which, or 0 for a mixture.
    static unsigned int Uniform(QlDatasetRaster* raster)
    {
        // A raster that is 0 everywhere would also return 0, so this works only for fills with
        // another colour.
        const unsigned int first = raster->GetPixel(0, 0);
        for (int y = 0; y < raster->GetHeight(); ++y)
            for (int x = 0; x < raster->GetWidth(); ++x)
                if (raster->GetPixel(x, y) != first)
                    return 0;
        return first;
    }

    FileBytes kdb, kdd;
};

TEST_F(KdbRasterKill, ASaveGivesTheOldOrTheNewPixels)
{
    for (int codec : {0, 11}) {
        // The second codec uses the same name, so the first one's raster has to go before Prepare
        // makes it again.
        source.DeleteDataset("Photo");
        Prepare(codec, 64);
        auto script = [&] {
            QlKdbPlusDataSource db;
            db.GetConnectionInfo().m_strServer = server.c_str();
            auto* raster = db.Open() ? dynamic_cast<QlDatasetRaster*>(db.GetDataset("Photo")) : nullptr;
            if (!raster || !raster->Open())
                return false;
            Fill(raster, kNew);
            const bool saved = raster->SaveInfo() && db.SaveInfo();
            // Set after both saves, so they are not affected; it answers whatever `db` still
            // writes when it is destroyed at the return.
            Qel::QlFileDisk::SetWriteHook([](Qel::QlFileDisk::HookOperation, long long, long long) { return false; });
            return saved;
        };
        int before = 0, after = 0;
        const int killed = KillSwitch::RunAll([&] { Restore(); }, script, server, [&](long long n, bool half, int code) {
            // An ASSERT here leaves only this lambda, so the checks for the later writes still
            // run.
            ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed)
                << "exit " << code << " at write " << n << (half ? " (half)" : "");
            QlKdbPlusDataSource db;
            db.GetConnectionInfo().m_strServer = server.c_str();
            ASSERT_TRUE(db.Open()) << "write " << n << (half ? " (half)" : "");
            auto* raster = dynamic_cast<QlDatasetRaster*>(db.GetDataset("Photo"));
            ASSERT_NE(raster, nullptr);
            ASSERT_TRUE(raster->Open());
            const unsigned int colour = Uniform(raster);
            if (colour == kOld)
                ++before;
            else if (colour == kNew)
                ++after;
            else
                ADD_FAILURE() << "codec " << codec << ", write " << n << (half ? " (half)" : "") << ": "
                              << std::hex << colour;
            // A killed run may show either colour, but a script that ran to its end must have
            // stored the new one.
            if (code == KillSwitch::Finished) {
                EXPECT_EQ(colour, kNew);
            }
        });
        // These bounds keep the test from passing on nothing: enough kills, and both outcomes
        // seen. The finished run counts in `after` too.
        EXPECT_GE(killed, 4) << codec;
        EXPECT_GE(before, 1) << codec;
        EXPECT_GE(after, 1) << codec;
        // Prepare closed `source`, and the next pass needs it open to delete the raster.
        Reopen();
    }
}

TEST_F(KdbRasterKill, APyramidBuildAndSaveGiveNoTiersOrAllOfThem)
{
    Prepare(0, 64);
    auto script = [&] {
        QlKdbPlusDataSource db;
        db.GetConnectionInfo().m_strServer = server.c_str();
        auto* raster = db.Open() ? dynamic_cast<QlDatasetRaster*>(db.GetDataset("Photo")) : nullptr;
        if (!raster || !raster->Open() || !raster->BuildPyramid(1))
            return false;
        const bool saved = db.SaveInfo();
        Qel::QlFileDisk::SetWriteHook([](Qel::QlFileDisk::HookOperation, long long, long long) { return false; });
        return saved;
    };
    int none = 0, all = 0;
    const int killed = KillSwitch::RunAll([&] { Restore(); }, script, server, [&](long long n, bool half, int code) {
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed)
            << "exit " << code << " at write " << n << (half ? " (half)" : "");
        QlKdbPlusDataSource db;
        db.GetConnectionInfo().m_strServer = server.c_str();
        ASSERT_TRUE(db.Open()) << "write " << n;
        auto* raster = dynamic_cast<QlDatasetRaster*>(db.GetDataset("Photo"));
        ASSERT_NE(raster, nullptr);
        ASSERT_TRUE(raster->Open());
        const int tiers = raster->GetPyramidDatasets().GetSize();
        // The flag and the tier list must agree: a flag without tiers, or tiers without the flag,
        // would be a half-stored build.
        if (tiers == 0) {
            EXPECT_FALSE(raster->HasFlag(4));
            ++none;
        } else {
            ASSERT_EQ(tiers, 2) << "write " << n;  // 65 × 35, 32 × 17
            EXPECT_TRUE(raster->HasFlag(4));
            // The mean of four equal pixels is that same colour, so a tier stored whole is kOld
            // everywhere, and a lost or unfinished block shows up as another value.
            for (QlDataset* t : raster->GetPyramidDatasets())
                EXPECT_EQ(Uniform(static_cast<QlDatasetRaster*>(t)), kOld) << "write " << n;
            ++all;
        }
        if (code == KillSwitch::Finished) {
            EXPECT_EQ(tiers, 2);
        }
    });
    EXPECT_GE(killed, 4);
    EXPECT_GE(none, 1);
    EXPECT_GE(all, 1);
}

}  // namespace
