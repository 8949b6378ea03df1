// A file database killed at every write of a save, whole or cut in half:
// reopening gives the state before or after, never a mixture.
#include "KdbPlusEngine/KdbKillHarness.h"
#include "KdbPlusEngine/KdbSourceTestUtil.h"
#include "Project/QlPrjCoordSys.h"

using namespace KdbTest;

namespace {

// Each test hands KillSwitch::RunAll a lambda that puts the files back to a known start, one that
// runs the operation on a data source of its own, and one that judges the outcome from the write
// number, the half flag and the exit code. The judging lambda opens a fresh data source on the
// same path, so it sees what is in the files and nothing the script held in memory. Tallies kept
// outside the lambdas add up over the rounds and are asserted at the end, so a run that met too
// few kills or never showed an expected outcome fails.
class KdbKill : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

TEST_F(KdbKill, CreateGivesNoDatabaseOrTheNewOne)
{
    TempFolder dir("killcreate");
    const std::string kdb = dir.File("c.kdb"), kdd = dir.File("c.kdd");
    // The journal goes too: one left by a killed round would otherwise lie beside the next round's
    // new file of the same name. Results are ignored because a round may have left none of these
    // files.
    auto prepare = [&] {
        std::remove(kdb.c_str());
        std::remove(kdd.c_str());
        std::remove((kdd + "-journal").c_str());
    };
    auto script = [&] {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        return source.Create() != 0;
    };
    int opened = 0;
    const int killed = KillSwitch::RunAll(prepare, script, kdb, [&](long long n, bool half, int code) {
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed)
            << "exit " << code << " at write " << n << (half ? " (half)" : "");
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        const bool ok = source.Open();
        // Only a finished script has to leave a database that opens. After a kill, failing to open
        // is accepted as "no database".
        if (code == KillSwitch::Finished) {
            EXPECT_TRUE(ok);
        }
        // Whatever opens must be a complete, empty database, and it must open a second time after
        // the first open and close.
        if (ok) {
            ++opened;
            EXPECT_EQ(source.GetDatasetCount(), 0);
            EXPECT_EQ(source.GetDescription(), "");
            source.Close();
            EXPECT_TRUE(source.Open()) << "reopened after write " << n;
        }
    });
    EXPECT_GE(killed, 10);
    EXPECT_GE(opened, 1);
}

TEST_F(KdbKill, SaveInfoGivesTheOldOrTheNewRecords)
{
    TempFolder dir("killsave");
    const std::string kdb = dir.File("s.kdb"), kdd = dir.File("s.kdd");
    ASSERT_TRUE(CreateDatabase(kdb));
    {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        ASSERT_TRUE(source.Open());
        source.SetDescription("old");
        ASSERT_TRUE(source.SaveInfo());
    }
    // Taken after the block above has destroyed its data source, so the bytes are those of the
    // "old" save with nothing still open on them.
    const PairBytes saved(kdb, kdd);
    auto prepare = [&] { saved.Restore(); };
    auto script = [&] {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        if (!source.Open())
            return false;
        // Two separate properties change in one save, so a mixture can be seen: the new
        // description with the old coordinate system, or the reverse.
        source.SetDescription("a new description that is longer than the old one");
        source.SetPrjCoordSys(QlPrjCoordSys(PCS_WGS_1984_UTM_1N));
        // The result is taken before the hook goes in, while the source's destructor runs after
        // it.
        const bool saved = source.SaveInfo() != 0;
        // Nothing after the save may reach the files.
        Qel::QlFileDisk::SetWriteHook([](Qel::QlFileDisk::HookOperation, long long, long long) { return false; });
        return saved;
    };
    int before = 0, after = 0;
    const int killed = KillSwitch::RunAll(prepare, script, kdb, [&](long long n, bool half, int code) {
        const std::string at = "write " + std::to_string(n) + (half ? " (half)" : "");
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed) << "exit " << code << " at " << at;
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        ASSERT_TRUE(source.Open()) << at;
        const std::string description = source.GetDescription().Cstr();
        // The description decides which state this round shows, and the coordinate system must
        // then agree with it.
        const bool isNew = description != "old";
        if (isNew) {
            ++after;
            EXPECT_EQ(description, "a new description that is longer than the old one") << at;
            EXPECT_EQ(source.GetPrjCoordSys().GetTypeID(), PCS_WGS_1984_UTM_1N) << at;
        } else {
            ++before;
            EXPECT_NE(source.GetPrjCoordSys().GetTypeID(), PCS_WGS_1984_UTM_1N) << at;
            // The old state is allowed only after a kill; a script that finished must show its
            // save.
            EXPECT_NE(code, KillSwitch::Finished) << at;
        }
        source.Close();
        // The pair stands at one save now: it opens for reading alone too.
        source.GetConnectionInfo().m_bReadOnly = 1;
        ASSERT_TRUE(source.Open()) << at;
        EXPECT_EQ(std::string(source.GetDescription().Cstr()), description) << at;
    });
    EXPECT_GE(killed, 8);
    EXPECT_GE(before, 1);
    EXPECT_GE(after, 1);
}

}  // namespace
