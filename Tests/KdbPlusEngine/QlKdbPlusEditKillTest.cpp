// A run of edits through the recordset on a dataset holding saved features,
// ended by the data source's save, killed at every write (whole or cut in
// half) and run on a disk that fills at every write: each reopen shows the
// last save or the finished run, never a mixture, and the counters, the
// index, the records and the rows agree.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/KdbGeometryTestUtil.h"
#include "KdbPlusEngine/KdbKillHarness.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <map>
#include <memory>

using namespace KdbTest;

namespace {

class KdbEditKill : public ::testing::Test {
protected:
    void SetUp() override { RestartLog(); }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }
};

QlKdbPlusRecordset* KillQueryAll(QlKdbPlusDatasetVector* ds)
{
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::General;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    return static_cast<QlKdbPlusRecordset*>(ds->Query(def));
}

// What a reopened dataset must hold: the points of each live feature's line
// and its "Num".
struct KillFeature {
    int points;
    int num;
};
using State = std::map<int, KillFeature>;

bool Add(QlKdbPlusRecordset* rs, int points, int num)
{
    auto line = MakeLine(points, 10 + num, 20 + num);
    return rs->AddNew(line.get(), 0) == 1 && rs->SetFieldValue("Num", QlVariant(num)) && rs->Update() > 0;
}

bool Reshape(QlKdbPlusRecordset* rs, int id, int points)
{
    auto line = MakeLine(points, 10 + id, 20 + id);
    return rs->SeekID(id) && rs->Edit() && rs->SetGeometry(*line) && rs->Update() == id;
}

// The saved state: four features; the run adds two, makes one line longer
// and one shorter (both records move), changes an attribute and deletes a
// saved and a new feature.
const State kSaved = {{1, {4, 1}}, {2, {30, 2}}, {3, {4, 3}}, {4, {4, 4}}};
const State kFinished = {{1, {60, 1}}, {2, {3, 2}}, {3, {4, 33}}, {5, {6, 5}}};
const int kSavedEntries = 4, kFinishedEntries = 6;

bool Run(QlKdbPlusDatasetVector* ds)
{
    QlKdbPlusRecordset* rs = KillQueryAll(ds);
    return rs && Add(rs, 6, 5) && Add(rs, 8, 6) && Reshape(rs, 1, 60) && Reshape(rs, 2, 3) && rs->SeekID(3) &&
           rs->Edit() && rs->SetFieldValue("Num", QlVariant(33)) && rs->Update() == 3 && rs->SeekID(4) &&
           rs->Delete() && rs->SeekID(6) && rs->Delete();
}

// The dataset agrees with state: counters, index entries, records and rows.
void Expect(Database& db, QlKdbPlusDatasetVector* ds, const State& state, int entries, const std::string& at)
{
    EXPECT_EQ(ds->GetObjectCount(), int(state.size())) << at;
    EXPECT_EQ(ds->GetNextId(), entries + 1) << at;
    EXPECT_EQ(ds->GetIndexFile().GetCount(), entries) << at;
    EXPECT_EQ(ds->GetQTreeManager().GetKeyNum(), int(state.size())) << at;
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads"), (long long)state.size()) << at;
    QlKdbPlusRecordset store(ds);
    for (int id = 1; id <= entries; ++id) {
        const auto it = state.find(id);
        const int live = ds->GetIDByIndex(id - 1);
        if (it == state.end()) {
            EXPECT_EQ(live, -1) << "feature " << id << " " << at;
            continue;
        }
        EXPECT_EQ(live, id) << at;
        QlGeometry* got = nullptr;
        ASSERT_TRUE(store.GetGeometryDirectly(ds->GetGeoPosByID(id), got)) << "feature " << id << " " << at;
        EXPECT_NEAR(got->GetLength(), MakeLine(it->second.points)->GetLength(), 1e-9) << id << " " << at;
        delete got;
        EXPECT_EQ(db.Count("SELECT COUNT(*) FROM Roads WHERE VnID = " + std::to_string(id) +
                           " AND Num = " + std::to_string(it->second.num)),
                  1)
            << "row of feature " << id << " " << at;
    }
}

struct Saved {
    Saved() : db("killedit")
    {
        ok = db.ok && Build();
        db.source.Close();
    }
    bool Build()
    {
        QlKdbPlusDatasetVector* ds = db.Create("Roads", QlDataset::Line);
        if (!ds || !ds->Open() || !ds->CreateField("Num", QlFieldInfo::Int32, 4, 0))
            return false;
        QlKdbPlusRecordset* rs = KillQueryAll(ds);
        for (const auto& f : kSaved)
            if (!rs || !Add(rs, f.second.points, f.second.num))
                return false;
        return db.source.SaveInfo() != 0;
    }
    // Reopens the pair and checks that it holds the finished run or the
    // last save, counting which; a run that succeeded holds the former.
    void Check(const std::string& at, bool succeeded)
    {
        ASSERT_TRUE(db.source.Open()) << at;
        QlKdbPlusDatasetVector* ds = db.Vector("Roads");
        ASSERT_TRUE(ds && ds->Open()) << at << ::testing::PrintToString(AllIds());
        if (ds->GetNextId() == kFinishedEntries + 1) {
            ++after;
            Expect(db, ds, kFinished, kFinishedEntries, at);
        } else {
            ++before;
            EXPECT_FALSE(succeeded) << at;
            Expect(db, ds, kSaved, kSavedEntries, at);
        }
        db.source.Close();
    }
    Database db;
    bool ok = false;
    int before = 0, after = 0;
};

bool Script(const std::string& kdb)
{
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = kdb.c_str();
    if (!source.Open())
        return false;
    auto* ds = static_cast<QlKdbPlusDatasetVector*>(source.GetDataset(QlString("Roads")));
    const bool ran = ds && ds->Open() && Run(ds);
    const bool saved = source.SaveInfo() != 0;
    // Nothing after the save may reach the files.
    Qel::QlFileDisk::SetWriteHook([](Qel::QlFileDisk::HookOperation, long long, long long) { return false; });
    return ran && saved;
}

TEST_F(KdbEditKill, EveryKillShowsTheSaveOrTheFinishedRun)
{
    Saved saved;
    ASSERT_TRUE(saved.ok);
    const std::string kdb = saved.db.kdb;
    const PairBytes bytes(kdb, saved.db.dir.File("d.kdd"));
    const int killed = KillSwitch::RunAll([&] { bytes.Restore(); }, [&] { return Script(kdb); }, kdb,
                                          [&](long long n, bool half, int code) {
        const std::string at = "write " + std::to_string(n) + (half ? " (half)" : "");
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Killed) << "exit " << code << " at " << at;
        saved.Check(at, code == KillSwitch::Finished);
    });
    EXPECT_GE(killed, 10);
    EXPECT_GE(saved.before, 1);
    EXPECT_GE(saved.after, 1);
}

TEST_F(KdbEditKill, AFullDiskLeavesTheSaveOrTheFinishedRun)
{
    Saved saved;
    ASSERT_TRUE(saved.ok);
    const std::string kdb = saved.db.kdb;
    const PairBytes bytes(kdb, saved.db.dir.File("d.kdd"));
    const int reached = KillSwitch::RunAllFull([&] { bytes.Restore(); }, [&] { return Script(kdb); },
                                               [&](long long n, int code) {
        const std::string at = "full from write " + std::to_string(n);
        ASSERT_TRUE(code == KillSwitch::Finished || code == KillSwitch::Failed) << "exit " << code << " at " << at;
        saved.Check(at, code == KillSwitch::Finished);
    });
    EXPECT_GE(reached, 10);
    EXPECT_GE(saved.before, 1);
}

}  // namespace
