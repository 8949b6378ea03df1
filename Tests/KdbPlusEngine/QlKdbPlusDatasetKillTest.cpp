// A file database killed at every write of a dataset's creation and of its
// save, whole or cut in half: every reopen gives the state before or after,
// and a name whose creation was cut can be created again.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbKillHarness.h"

using namespace KdbTest;

namespace {

// Restarting the log before each test keeps the identifiers of an earlier test out of what AllIds
// prints when a check fails.
class KdbDatasetKill : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

// The cut creation and the later retry both take this description, so the name tried again is the
// very one that was cut. Rectangles are given as left, top, right, bottom, with top above bottom.
QlDatasetVectorInfo NetworkInfo()
{
    QlDatasetVectorInfo info;
    info.m_strName = "Net";
    info.m_nType = QlDataset::Network;
    info.m_indexBounds = info.m_bounds = QlRect2D(0, 10, 10, 0);
    return info;
}

// Dataset A is saved first so that each cut can also show that an existing dataset survives a
// creation that fails beside it.
TEST_F(KdbDatasetKill, CreationGivesNoDatasetOrTheWholeOne)
{
    Database db("killcreate");
    ASSERT_TRUE(db.ok);
    ASSERT_TRUE(db.Create("A", QlDataset::Point));
    // Closed before the pair is copied, so the copy is what a closed database leaves on disk and
    // the script opens the files by itself.
    db.source.Close();
    const std::string kdb = db.kdb, kdd = db.dir.File("d.kdd");
    const PairBytes saved(kdb, kdd);
    auto prepare = [&] { saved.Restore(); };
    auto script = [&] {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        return source.Open() && source.CreateDatasetVector(NetworkInfo()) != nullptr;
    };
    int before = 0, after = 0;
    // A failed ASSERT in this check leaves only the lambda, not the test. The text in "at"
    // therefore names the write, and whether it was cut in half, in each message.
    const int killed = KillSwitch::RunAll(prepare, script, kdb, [&](long long n, bool half, int code) {
        const std::string at = "write " + std::to_string(n) + (half ? " (half)" : "");
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed) << "exit " << code << " at " << at;
        QlKdbPlusDataSource& source = db.source;
        ASSERT_TRUE(source.Open()) << at;
        ASSERT_TRUE(db.Vector("A")) << at;
        // Whether Net is listed decides which state is expected. Everything else in the branch
        // must then agree, so a mixture of the two states fails.
        QlKdbPlusDatasetVector* net = db.Vector("Net");
        if (net) {
            ++after;
            ASSERT_TRUE(net->Open()) << at;
            // Nine fields are VnID and VnUserID plus the seven of a network; the three rows of the
            // node table below are VnID, VnUserID and VnNodeID.
            EXPECT_EQ(net->GetFieldCount(), 9) << at;
            ASSERT_TRUE(net->GetNodeDataset()) << at;
            EXPECT_TRUE(net->GetNodeDataset()->IsOpen()) << at;
            EXPECT_EQ(db.Rows("Net_Node").size(), 3u) << at;
        } else {
            ++before;
            // A run that came to its end must show the dataset, so its absence is allowed only
            // after a kill.
            EXPECT_NE(code, KillSwitch::Finished) << at;
            EXPECT_EQ(source.GetDatasetCount(), 1) << at;
            EXPECT_FALSE(source.GetDatabase().HasTableDef("Net")) << at;
            EXPECT_FALSE(source.GetDatabase().HasTableDef("Net_Node")) << at;
            EXPECT_TRUE(db.Rows("Net").empty()) << at;
            // The name is free again (tried at some of the cuts: each is a save).
            if (n % 16 == 0) {
                // What this retry writes does not reach the next run, because prepare puts the
                // saved bytes back.
                ASSERT_TRUE(source.CreateDatasetVector(NetworkInfo())) << at;
                ASSERT_TRUE(db.Vector("Net")->Open()) << at;
            }
        }
        source.Close();
    });
    // These lower bounds keep the test from passing emptily: there must be real cuts, and both
    // outcomes must have been seen.
    EXPECT_GE(killed, 10);
    EXPECT_GE(before, 1);
    EXPECT_GE(after, 1);
}

TEST_F(KdbDatasetKill, SaveGivesTheOldOrTheNewDataset)
{
    Database db("killsave");
    ASSERT_TRUE(db.ok);
    QlKdbPlusDatasetVector* roads = db.Create("Roads", QlDataset::Line);
    ASSERT_TRUE(roads && roads->Open());
    roads->SetDescription("old");
    // The flag is raised by hand before the save instead of relying on the setters to do it.
    roads->SetModifiedFlag(1);
    ASSERT_TRUE(roads->SaveInfo() && db.source.SaveInfo());
    db.source.Close();
    const std::string kdb = db.kdb, kdd = db.dir.File("d.kdd");
    const PairBytes saved(kdb, kdd);
    auto prepare = [&] { saved.Restore(); };
    auto script = [&] {
        QlKdbPlusDataSource source;
        source.GetConnectionInfo().m_strServer = kdb.c_str();
        if (!source.Open())
            return false;
        auto* dataset = static_cast<QlKdbPlusDatasetVector*>(source.GetDataset(QlString("Roads")));
        if (!dataset || !dataset->Open())
            return false;
        // Room in "Geometry" for the (empty) records the entries point at.
        const FileBytes room(48, 0);
        // Offset 16 is just past the file's header. The 48 bytes reach to offset 63, which covers
        // the positions 16 and 32 given to the two entries below.
        dataset->GetGeometryFile()->Seek(16, 0);
        dataset->GetGeometryFile()->Write(room.data(), unsigned(room.size()));
        for (int id = 1; id <= 2; ++id) {
            // Each index entry gets its table row, since the rows and the features of a dataset
            // have to agree when it is opened.
            source.Execute(("INSERT INTO [Roads] ([VnID]) VALUES (" + std::to_string(id) + ")").c_str());
            dataset->AddNewIDandPos(id, 16 * id);
        }
        dataset->SetNextId(3);
        dataset->SetDescription("a new description, longer than the old one");
        QlQTreeManager& qtree = dataset->GetQTreeManager();
        qtree.Add(qtree.GetIndex(QlRect2D(1, 2, 2, 1)), 0);
        dataset->SetModifiedFlag(1);
        const bool saved = dataset->SaveInfo() && source.SaveInfo();
        // The result is already held in "saved" when this hook starts to answer false, and the
        // source is destroyed only after that, so its closing cannot change what the script
        // reports.
        Qel::QlFileDisk::SetWriteHook([](Qel::QlFileDisk::HookOperation, long long, long long) { return false; });
        return saved;
    };
    int before = 0, after = 0;
    const int killed = KillSwitch::RunAll(prepare, script, kdb, [&](long long n, bool half, int code) {
        const std::string at = "write " + std::to_string(n) + (half ? " (half)" : "");
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed) << "exit " << code << " at " << at;
        ASSERT_TRUE(db.source.Open()) << at;
        QlKdbPlusDatasetVector* dataset = db.Vector("Roads");
        ASSERT_TRUE(dataset) << at;
        ASSERT_TRUE(dataset->Open()) << at << ::testing::PrintToString(AllIds());
        const std::string description = dataset->GetDescription().Cstr();
        // The description tells which save is being read; counts, next identifier and quad-tree
        // must all come from that same save. A torn text is neither "old" nor the new one and
        // fails below.
        if (description == "old") {
            ++before;
            EXPECT_NE(code, KillSwitch::Finished) << at;
            EXPECT_EQ(dataset->GetObjectCount(), 0) << at;
            EXPECT_EQ(dataset->GetIndexFile().GetCount(), 0) << at;
            EXPECT_EQ(dataset->GetNextId(), 1) << at;
            EXPECT_EQ(dataset->GetQTreeManager().GetKeyNum(), 0) << at;
        } else {
            ++after;
            EXPECT_EQ(description, "a new description, longer than the old one") << at;
            EXPECT_EQ(dataset->GetObjectCount(), 2) << at;
            EXPECT_EQ(dataset->GetIndexFile().GetCount(), 2) << at;
            EXPECT_EQ(dataset->GetGeoPosByID(2), 32) << at;
            EXPECT_EQ(dataset->GetNextId(), 3) << at;
            EXPECT_EQ(dataset->GetQTreeManager().GetKeyNum(), 1) << at;
        }
        // One entry in both states: the new description replaces the old and adds no second entry.
        EXPECT_EQ(dataset->GetMetadataDescCount(), 1) << at;
        db.source.Close();
    });
    EXPECT_GE(killed, 8);
    EXPECT_GE(before, 1);
    EXPECT_GE(after, 1);
}

}  // namespace
