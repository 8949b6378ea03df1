// Record-level long transactions and locks on the kit's server: two data
// sources, each its own connection logged in as another long-transaction
// user, check records out, edit, delete, check in and undo through
// recordsets; after every step the rows, the register counts and what each
// user sees are compared with the state table of the records.
#include "OrcLongTransKit.h"

#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVectorVersion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using Edit = QlOrcEditRecordsetTestAccess;

namespace {

class QlOrcRecordsetLongTransTest : public OrcTestKit::LongTransSuite {
protected:
    void SetUp() override
    {
        Start("qlorcrecordsetlongtranstest");
        if (!PgTestServer::Available())
            return;
        ASSERT_TRUE(LoginMain(5));
        ASSERT_TRUE(AddUser(7));
    }
    // What a user's general recordset hands out.
    std::string SeenBy(QlOrcDatasetVector* d)
    {
        auto r = Open(d, Query());
        return r ? Seen(*r) : "<no recordset>";
    }
};

}  // namespace

// ---- The transition table, two users ------------------------------------------------------------

TEST_F(QlOrcRecordsetLongTransTest, TwoUsersThroughTheTransitionTable)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Parcels", 6, 0x20);
    ASSERT_NE(a, nullptr);
    auto other = OpenAs(7);
    ASSERT_NE(other, nullptr);
    QlOrcDatasetVector* b = DatasetOf(*other, "Parcels");
    ASSERT_NE(b, nullptr);
    QlOrcDatasetVector* of[] = {a, b};

    auto checkOut = [&](int u, QlQueryDef q) {
        auto r = Open(of[u], q);
        return r && r->CheckOut();
    };
    auto modify = [&](int u, int id, double x) {
        auto r = Open(of[u], Query());
        return r && StandOn(*r, id) ? MovePoint(*r, x) : -9;
    };
    auto remove = [&](int u, int id) {
        auto r = Open(of[u], Query());
        return r && StandOn(*r, id) && r->Delete();
    };
    auto end = [&](int u, bool checkIn, unsigned char keep) {
        auto r = Open(of[u], Query());
        return r && (checkIn ? r->CheckIn(keep) : r->UndoCheckOut(keep));
    };
    struct Step {
        const char* what;
        std::function<long long()> run;
        long long result;
        const char* rows;    // id:x:holder:state
        const char* counts;  // register rows, user:count
        const char* seenA;
        const char* seenB;
    };
    const Step steps[] = {
        {"A checks out 1-3 by IDs", [&] { return checkOut(0, ByIDs({1, 2, 3})); }, 1,
         "1:1:5:0,2:2:5:0,3:3:5:0,4:4:0:0,5:5:0:0,6:6:0:0", "0:6,5:6", "1,2,3,4,5,6", "1,2,3,4,5,6"},
        {"B checks out VnID <= 4: only 4 is free", [&] { return checkOut(1, Query("VnID <= 4")); }, 1,
         "1:1:5:0,2:2:5:0,3:3:5:0,4:4:7:0,5:5:0:0,6:6:0:0", "0:6,5:6,7:6", "1,2,3,4,5,6", "1,2,3,4,5,6"},
        {"A modifies 1", [&] { return modify(0, 1, 100); }, 1,
         "-1:100:5:2,1:1:5:2,2:2:5:0,3:3:5:0,4:4:7:0,5:5:0:0,6:6:0:0", "0:6,5:6,7:6", "-1,2,3,4,5,6", "1,2,3,4,5,6"},
        {"B modifies 1, A's", [&] { return modify(1, 1, 111); }, -1,
         "-1:100:5:2,1:1:5:2,2:2:5:0,3:3:5:0,4:4:7:0,5:5:0:0,6:6:0:0", "0:6,5:6,7:6", "-1,2,3,4,5,6", "1,2,3,4,5,6"},
        {"B modifies 3, A's", [&] { return modify(1, 3, 333); }, -1,
         "-1:100:5:2,1:1:5:2,2:2:5:0,3:3:5:0,4:4:7:0,5:5:0:0,6:6:0:0", "0:6,5:6,7:6", "-1,2,3,4,5,6", "1,2,3,4,5,6"},
        {"A deletes 2", [&] { return remove(0, 2); }, 1,
         "-1:100:5:2,1:1:5:2,2:2:5:4,3:3:5:0,4:4:7:0,5:5:0:0,6:6:0:0", "0:6,5:5,7:6", "-1,3,4,5,6", "1,2,3,4,5,6"},
        {"B deletes 3, A's", [&] { return remove(1, 3); }, 0,
         "-1:100:5:2,1:1:5:2,2:2:5:4,3:3:5:0,4:4:7:0,5:5:0:0,6:6:0:0", "0:6,5:5,7:6", "-1,3,4,5,6", "1,2,3,4,5,6"},
        {"B deletes free 5 without automatic check-out", [&] { return remove(1, 5); }, 0,
         "-1:100:5:2,1:1:5:2,2:2:5:4,3:3:5:0,4:4:7:0,5:5:0:0,6:6:0:0", "0:6,5:5,7:6", "-1,3,4,5,6", "1,2,3,4,5,6"},
        {"B deletes free 5 with automatic check-out",
         [&] {
             other->SetAutoCheckOut(1);
             return remove(1, 5);
         },
         1, "-1:100:5:2,1:1:5:2,2:2:5:4,3:3:5:0,4:4:7:0,5:5:7:4,6:6:0:0", "0:6,5:5,7:5", "-1,3,4,5,6",
         "1,2,3,4,6"},
        {"A modifies 4, B's", [&] { return modify(0, 4, 444); }, -1,
         "-1:100:5:2,1:1:5:2,2:2:5:4,3:3:5:0,4:4:7:0,5:5:7:4,6:6:0:0", "0:6,5:5,7:5", "-1,3,4,5,6", "1,2,3,4,6"},
        {"A deletes 4, B's", [&] { return remove(0, 4); }, 0,
         "-1:100:5:2,1:1:5:2,2:2:5:4,3:3:5:0,4:4:7:0,5:5:7:4,6:6:0:0", "0:6,5:5,7:5", "-1,3,4,5,6", "1,2,3,4,6"},
        {"B modifies 4", [&] { return modify(1, 4, 400); }, 4,
         "-4:400:7:2,-1:100:5:2,1:1:5:2,2:2:5:4,3:3:5:0,4:4:7:2,5:5:7:4,6:6:0:0", "0:6,5:5,7:5", "-1,3,4,5,6",
         "-4,1,2,3,6"},
        {"A checks in", [&] { return end(0, true, 0); }, 1,
         "-4:400:7:2,1:100:0:0,3:3:0:0,4:4:7:2,5:5:7:4,6:6:0:0", "0:5,7:4", "1,3,4,5,6", "-4,1,3,6"},
        {"B undoes, keeping the records", [&] { return end(1, false, 1); }, 1,
         "1:100:0:0,3:3:0:0,4:4:7:0,5:5:7:0,6:6:0:0", "0:5,7:5", "1,3,4,5,6", "1,3,4,5,6"},
        {"B checks in", [&] { return end(1, true, 0); }, 1, "1:100:0:0,3:3:0:0,4:4:0:0,5:5:0:0,6:6:0:0", "0:5",
         "1,3,4,5,6", "1,3,4,5,6"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.run(), s.result) << s.what;
        EXPECT_EQ(RowsOf(a), s.rows) << s.what;
        EXPECT_EQ(Counts(a), s.counts) << s.what;
        EXPECT_EQ(SeenBy(a), s.seenA) << s.what;
        EXPECT_EQ(SeenBy(b), s.seenB) << s.what;
    }
    // Released by both: the bits of a registered user are cleared.
    EXPECT_FALSE(a->IsSupportMyOption(0x8));
    EXPECT_FALSE(b->IsSupportMyOption(0x8));
}

// Added records (state 1, written by SQL): check-in publishes them and
// raises the other users' counts; undo removes them and lowers the owner's.
TEST_F(QlOrcRecordsetLongTransTest, AddedRecordsAreResolvedByCheckInAndUndo)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Added", 3, 0x20);
    ASSERT_NE(a, nullptr);
    auto other = OpenAs(7);
    ASSERT_NE(other, nullptr);
    QlOrcDatasetVector* b = DatasetOf(*other, "Added");
    ASSERT_NE(b, nullptr);
    for (QlOrcDatasetVector* d : {a, b}) {
        auto r = Open(d, ByIDs({d == a ? 1 : 2}));
        ASSERT_TRUE(r && r->CheckOut());
    }
    const std::string t = Table(a), id = std::to_string(a->GetID());
    ASSERT_TRUE(Sql("insert into " + t + " (VnID, VnX, VnY, VnCheckedUserID, VnEditState) values (-10, 10, 0, 5, 1), "
                    "(-11, 11, 0, 5, 1), (-12, 12, 0, 7, 1)"));
    ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = VnRecordCount + 2 where VnLTUserID = 5"));
    ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = VnRecordCount + 1 where VnLTUserID = 7"));
    EXPECT_EQ(Counts(a), "0:3,5:5,7:4");
    EXPECT_EQ(SeenBy(a), "-11,-10,1,2,3");
    EXPECT_EQ(SeenBy(b), "-12,1,2,3");

    // A's check-in of one added record through the current record.
    {
        auto r = Open(a, Query());
        ASSERT_TRUE(r && StandOn(*r, -10));
        EXPECT_TRUE(r->CheckInCurrent(0));
    }
    EXPECT_EQ(Counts(a), "0:4,5:5,7:5");
    EXPECT_EQ(RowsOf(a), "-12:12:7:1,-11:11:5:1,1:1:5:0,2:2:7:0,3:3:0:0,10:10:0:0");
    // B undoes his: the row goes, his count falls.
    {
        auto r = Open(b, Query());
        ASSERT_TRUE(r && r->UndoCheckOut(0));
    }
    EXPECT_EQ(Counts(a), "0:4,5:5");
    // A checks the rest in: -11 becomes 11, everyone else sees it.
    {
        auto r = Open(a, Query());
        ASSERT_TRUE(r && r->CheckIn(0));
    }
    EXPECT_EQ(RowsOf(a), "1:1:0:0,2:2:0:0,3:3:0:0,10:10:0:0,11:11:0:0");
    EXPECT_EQ(Counts(a), "0:5");
}

// ---- The gate ------------------------------------------------------------------------------------

TEST_F(QlOrcRecordsetLongTransTest, GateRefusesAndWritesNothing)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* plain = Points("Plain", 3, 0);
    QlOrcDatasetVector* whole = Points("Whole", 3, 0x20);
    ASSERT_TRUE(plain && whole);
    // Held as a whole by another user.
    ASSERT_TRUE(whole->RegisterUser(9, false));
    auto anon = OpenAs(0);
    ASSERT_NE(anon, nullptr);
    QlOrcDatasetVector* nobody = DatasetOf(*anon, "Plain");
    ASSERT_NE(nobody, nullptr);
    nobody->SetFlag(0x20, 1);
    ASSERT_TRUE(Sql("alter table Plain add (VnCheckedUserID int default 0, VnEditState int default 0)"));
    for (QlOrcDatasetVector* d : {plain, whole, nobody}) {
        if (d == plain)
            d->SetFlag(0x20, 0);
        const std::string before = RowsOf(d);
        auto r = Open(d, Query());
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->MoveFirst());
        EXPECT_FALSE(r->CheckOut()) << d->GetName().Cstr();
        EXPECT_FALSE(r->CheckIn(0));
        EXPECT_FALSE(r->UndoCheckOut(0));
        EXPECT_FALSE(r->CheckOutCurrent());
        EXPECT_FALSE(r->CheckInCurrent(0));
        EXPECT_FALSE(r->UndoCheckOutCurrent(0));
        EXPECT_EQ(RowsOf(d), before);
    }
}

// ---- The current record --------------------------------------------------------------------------

TEST_F(QlOrcRecordsetLongTransTest, CurrentRecordForms)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Current", 4, 0x20);
    ASSERT_NE(a, nullptr);
    auto other = OpenAs(7);
    ASSERT_NE(other, nullptr);
    QlOrcDatasetVector* b = DatasetOf(*other, "Current");
    ASSERT_NE(b, nullptr);

    auto r = Open(a, Query());
    ASSERT_NE(r, nullptr);
    // Without a current record nothing is named.
    Edit::SetPosition(*r, -1);
    log.Reset();
    EXPECT_FALSE(r->CheckOutCurrent());
    EXPECT_FALSE(r->CheckInCurrent(0));
    EXPECT_FALSE(r->UndoCheckOutCurrent(0));
    EXPECT_EQ(log.Count(400, 24177), 3);
    Edit::SetPosition(*r, r->GetRecordCount());
    EXPECT_FALSE(r->CheckOutCurrent());
    EXPECT_EQ(log.Count(400, 24178), 1);
    EXPECT_EQ(RowsOf(a), "1:1:0:0,2:2:0:0,3:3:0:0,4:4:0:0");

    // Checked out once; not again, by anyone.
    ASSERT_TRUE(StandOn(*r, 1));
    EXPECT_TRUE(r->CheckOutCurrent());
    EXPECT_FALSE(r->CheckOutCurrent());
    EXPECT_EQ(Counts(a), "0:4,5:4");
    // B's recordset fetched while 2 was free; A takes it meanwhile.
    auto rb = Open(b, Query());
    ASSERT_TRUE(rb && StandOn(*rb, 2));
    ASSERT_TRUE(StandOn(*r, 2));
    ASSERT_TRUE(r->CheckOutCurrent());
    EXPECT_FALSE(rb->CheckOutCurrent());
    // Nor do B's check-in and undo of the shared row release A's hold.
    EXPECT_FALSE(rb->CheckInCurrent(0));
    EXPECT_FALSE(rb->UndoCheckOutCurrent(0));
    EXPECT_EQ(RowsOf(a), "1:1:5:0,2:2:5:0,3:3:0:0,4:4:0:0");

    // A modifies 1 and checks it in keeping it: published, still his.
    ASSERT_TRUE(StandOn(*r, 1));
    ASSERT_EQ(MovePoint(*r, 10), 1);
    EXPECT_EQ(RowsOf(a), "-1:10:5:2,1:1:5:2,2:2:5:0,3:3:0:0,4:4:0:0");
    ASSERT_TRUE(StandOn(*r, -1));
    EXPECT_TRUE(r->CheckInCurrent(1));
    EXPECT_EQ(RowsOf(a), "1:10:5:0,2:2:5:0,3:3:0:0,4:4:0:0");
    // Modified again and undone: the copy goes, the shared row is back.
    r = Open(a, Query());
    ASSERT_TRUE(r && StandOn(*r, 1));
    ASSERT_EQ(MovePoint(*r, 20), 1);
    ASSERT_TRUE(StandOn(*r, -1));
    EXPECT_TRUE(r->UndoCheckOutCurrent(0));
    EXPECT_EQ(RowsOf(a), "1:10:0:0,2:2:5:0,3:3:0:0,4:4:0:0");
    // The shared row's forms: check-in keeping, undo releasing.
    ASSERT_TRUE(StandOn(*r, 2));
    EXPECT_TRUE(r->CheckInCurrent(1));
    EXPECT_EQ(RowsOf(a), "1:10:0:0,2:2:5:0,3:3:0:0,4:4:0:0");
    EXPECT_TRUE(r->UndoCheckOutCurrent(0));
    EXPECT_EQ(RowsOf(a), "1:10:0:0,2:2:0:0,3:3:0:0,4:4:0:0");
    // A record deleted meanwhile by SQL: nothing to check out.
    ASSERT_TRUE(StandOn(*r, 4));
    ASSERT_TRUE(Sql("delete from Current where VnID = 4"));
    EXPECT_FALSE(r->CheckInCurrent(0));
    EXPECT_FALSE(r->CheckOutCurrent());
    EXPECT_EQ(r->GetRecordCheckedBy().GetLength(), 0);
}

// The user logged out between check-out and check-in: refused, kept.
TEST_F(QlOrcRecordsetLongTransTest, LoggedOutUserChecksNothingIn)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Logged", 3, 0x20);
    ASSERT_NE(a, nullptr);
    auto r = Open(a, ByIDs({1, 2}));
    ASSERT_TRUE(r && r->CheckOut());
    source.LogOff();
    EXPECT_FALSE(r->CheckIn(0));
    EXPECT_FALSE(r->UndoCheckOut(0));
    EXPECT_EQ(RowsOf(a), "1:1:5:0,2:2:5:0,3:3:0:0");
    ASSERT_TRUE(source.Login("u5", "p5"));
    EXPECT_TRUE(r->CheckIn(0));
    EXPECT_EQ(RowsOf(a), "1:1:0:0,2:2:0:0,3:3:0:0");
}

// ---- Scope ------------------------------------------------------------------------------------

// An ID-list recordset acts on its records only (working copies matched
// through the positive IDs given), never on the whole table; ten thousand
// records go in one scope.
TEST_F(QlOrcRecordsetLongTransTest, ScopeIsTheRecordsetsRecords)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Scope", 10000, 0x20);
    ASSERT_NE(a, nullptr);
    std::vector<int> all;
    for (int i = 1; i <= 10000; ++i)
        all.push_back(i);
    {
        auto r = Open(a, ByIDs({3, 5}));
        ASSERT_TRUE(r && r->CheckOut());
    }
    EXPECT_EQ(Count("select count(*) from Scope where VnCheckedUserID = 5"), 2);
    {
        auto r = Open(a, ByIDs({3}));
        ASSERT_TRUE(r && StandOn(*r, 3));
        ASSERT_EQ(MovePoint(*r, 30), 3);
    }
    // The copy -3 is found through ID 3.
    {
        auto r = Open(a, ByIDs({3}));
        ASSERT_TRUE(r && r->CheckIn(0));
    }
    EXPECT_EQ(Count("select count(*) from Scope where VnCheckedUserID = 5"), 1);
    EXPECT_EQ(Count("select VnX from Scope where VnID = 3"), 30);
    EXPECT_EQ(Count("select count(*) from Scope where VnID < 0"), 0);
    {
        auto r = Open(a, ByIDs(all));
        ASSERT_TRUE(r && r->CheckOut());
    }
    EXPECT_EQ(Count("select count(*) from Scope where VnCheckedUserID = 5"), 10000);
    {
        auto r = Open(a, Query("VnX > 5000"));
        ASSERT_TRUE(r && r->UndoCheckOut(0));
    }
    EXPECT_EQ(Count("select count(*) from Scope where VnCheckedUserID = 5"), 5000);
}

// ---- Faults of the statements ---------------------------------------------------------------------

// A statement that fails undoes the step: nothing half done.
TEST_F(QlOrcRecordsetLongTransTest, FailingStatementUndoesTheStep)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Failing", 4, 0x20);
    ASSERT_NE(a, nullptr);
    {
        auto r = Open(a, Query());
        ASSERT_TRUE(r && r->CheckOut());
        ASSERT_TRUE(StandOn(*r, 1));
        ASSERT_EQ(MovePoint(*r, 10), 1);
        ASSERT_TRUE(StandOn(*r, 2));
        ASSERT_TRUE(r->Delete());
    }
    const std::string rows = RowsOf(a), counts = Counts(a);
    for (const char* step : {"SET VnId=-VnId", "VnRecordCount=VnRecordCount+", "DELETE FROM"}) {
        auto r = Open(a, Query());
        ASSERT_NE(r, nullptr);
        Oci::OciFaultArmStatement(Env(), step, -1, 1);
        EXPECT_FALSE(r->CheckIn(0)) << step;
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(RowsOf(a), rows) << step;
        EXPECT_EQ(Counts(a), counts) << step;
    }
    auto r = Open(a, Query());
    ASSERT_NE(r, nullptr);
    Oci::OciFaultArmStatement(Env(), "VnRecordCount=VnRecordCount-", -1, 1);
    EXPECT_FALSE(r->UndoCheckOut(0));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(RowsOf(a), rows);
    EXPECT_TRUE(r->CheckIn(0));
    EXPECT_EQ(RowsOf(a), "1:10:0:0,3:3:0:0,4:4:0:0");
}

// ---- Locks -----------------------------------------------------------------------------------------

TEST_F(QlOrcRecordsetLongTransTest, LocksOfTwoDatabaseUsers)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Locked", 4, 0x40);
    ASSERT_NE(a, nullptr);
    QlOrcDataSourceTestAccess::SetOracleUser(source, 31);
    auto other = OpenAs(7, 32);
    ASSERT_NE(other, nullptr);
    QlOrcDatasetVector* b = DatasetOf(*other, "Locked");
    ASSERT_NE(b, nullptr);
    auto locks = [&] {
        std::string out;
        for (const auto& row : OrcTestKit::Rows(kit, "select VnLockedUserID from Locked order by VnID"))
            out += (out.empty() ? "" : ",") + row[0];
        kit.TransCommit();
        return out;
    };
    auto ra = Open(a, ByIDs({1, 2}));
    auto rb = Open(b, Query("VnID >= 2"));
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->Lock());
    EXPECT_EQ(locks(), "31,31,-1,-1");
    // B's scope holds 2, locked by A: nothing locked.
    EXPECT_FALSE(rb->Lock());
    EXPECT_EQ(locks(), "31,31,-1,-1");
    // B's UnLock clears none of A's locks.
    EXPECT_TRUE(rb->UnLock());
    EXPECT_EQ(locks(), "31,31,-1,-1");
    EXPECT_TRUE(ra->Lock());  // again: his own locks
    // The current record's holder as the edit recordset sees it.
    ASSERT_TRUE(StandOn(*rb, 2));
    EXPECT_FALSE(rb->Delete());
    EXPECT_EQ(Count("select count(*) from Locked"), 4);
    EXPECT_TRUE(ra->UnLock());
    EXPECT_EQ(locks(), "-1,-1,-1,-1");
    EXPECT_TRUE(rb->Lock());
    EXPECT_EQ(locks(), "-1,32,32,32");
    // The whole dataset locked refuses every record lock.
    ASSERT_TRUE(Sql("update VnRegister set VnLockedUserID = 40 where VnDatasetID = " + std::to_string(a->GetID())));
    EXPECT_FALSE(ra->Lock());
    EXPECT_EQ(locks(), "-1,32,32,32");
    // Without the option neither runs.
    QlOrcDatasetVector* plain = Points("Unlocked", 2, 0);
    ASSERT_NE(plain, nullptr);
    auto rp = Open(plain, Query());
    ASSERT_NE(rp, nullptr);
    EXPECT_FALSE(rp->Lock());
    EXPECT_FALSE(rp->UnLock());
}

// ---- The long-transaction delete and the working copy --------------------------------------------------

// Nobody logged in: refused and logged, nothing deleted.
TEST_F(QlOrcRecordsetLongTransTest, DeleteWithNobodyLoggedInIsRefused)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* a = Points("Nobody", 3, 0x20);
    ASSERT_NE(a, nullptr);
    source.LogOff();
    source.SetAutoCheckOut(1);
    auto r = Open(a, Query());
    ASSERT_TRUE(r && StandOn(*r, 2));
    log.Reset();
    EXPECT_FALSE(r->Delete());
    EXPECT_EQ(log.Count(400, 39890), 1);
    EXPECT_EQ(RowsOf(a), "1:1:0:0,2:2:0:0,3:3:0:0");
    EXPECT_EQ(Counts(a), "0:3");
    // An empty recordset and a position off the records.
    auto none = Open(a, Query("VnID > 100"));
    ASSERT_NE(none, nullptr);
    log.Reset();
    EXPECT_FALSE(none->Delete());
    EXPECT_EQ(log.Count(400, 29492), 1);
}

// The working copy of a region: same attributes and geometry bytes; then
// its delete, the fetch buffers staying usable for the next records.
TEST_F(QlOrcRecordsetLongTransTest, WorkingCopyOfARegionAndItsDelete)
{
    QL_PG_REQUIRE();
    source.SetAutoCheckOut(1);
    auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Regions", 5, 0x20)));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 20, 0));
    std::vector<OrcTestKit::Box> boxes;
    for (int i = 10; i <= 14; ++i)
        boxes.push_back({i, double(i), 2.0, i + 2.0, 0.0});
    Fill(d, boxes);
    ASSERT_TRUE(Sql("update Regions set Name = 'n' || VnID"));
    // Update of an attribute alone: through the copy too.
    {
        auto r = Open(d, Query());
        ASSERT_TRUE(r && StandOn(*r, 12));
        ASSERT_TRUE(r->Edit());
        ASSERT_TRUE(r->SetFieldValue("Name", QlVariant(QlString("changed"))));
        EXPECT_EQ(r->Update(), 12);
    }
    const auto pair = OrcTestKit::Rows(kit, "select VnID, Name, VnCheckedUserID, VnEditState, VnSdriW, VnSdriN, "
                                            "VnSdriE, VnSdriS, md5(VnGeometry) from Regions where abs(VnID) = 12 "
                                            "order by VnID");
    kit.TransCommit();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0][1], "changed");
    EXPECT_EQ(pair[1][1], "n12");
    for (size_t c = 2; c < pair[0].size(); ++c)
        if (c != 1) {
            EXPECT_EQ(pair[0][c], pair[1][c]) << c;
        }
    EXPECT_EQ(pair[0][2], "5");
    EXPECT_EQ(pair[0][3], "2");
    EXPECT_FALSE(pair[0][8].empty());

    // Deletes while walking: the copy, then a free record; the records
    // after them still read their geometry.
    auto r = Open(d, Query());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Seen(*r), "-12,10,11,13,14");
    ASSERT_TRUE(r->MoveFirst());
    EXPECT_TRUE(r->Delete());  // -12: the new first record is current
    ASSERT_EQ(r->GetID(), 10);
    EXPECT_TRUE(r->Delete());
    ASSERT_EQ(r->GetID(), 11);
    QlGeometry* g = nullptr;
    ASSERT_TRUE(r->GetGeometry(g));
    ASSERT_NE(g, nullptr);
    EXPECT_DOUBLE_EQ(g->GetBounds().left, 11);
    delete g;
    g = nullptr;
    ASSERT_TRUE(r->MoveNext());
    ASSERT_TRUE(r->GetGeometry(g));
    ASSERT_NE(g, nullptr);
    EXPECT_DOUBLE_EQ(g->GetBounds().left, 13);
    delete g;
    EXPECT_EQ(Holders(d), "10:5:4,11:0:0,12:5:4,13:0:0,14:0:0");
    EXPECT_EQ(Counts(d), "0:5,5:3");
}

// ---- The delete in a data version ----------------------------------------------------------------

// The state table of a delete in version v: a base record gets (ID, v, 3),
// a record changed in v loses its copy and grid rows and takes state 3, a
// record added in v leaves nothing; the version's count falls by one each.
// One step: inside a transaction its rollback undoes it, and a failing
// statement leaves the tables and the recordset as they were.
TEST_F(QlOrcRecordsetLongTransTest, DeleteInADataVersion)
{
    QL_PG_REQUIRE();
    source.GetConnectionInfo().m_bTransacted = true;
    QlString name = "V1", none;
    ASSERT_TRUE(source.CreateDataVersion(name, none));
    const int v = source.GetDataversionID();
    ASSERT_GT(v, 0);
    QlOrcDatasetVector* d = Points("Versioned", 5, 0);
    ASSERT_NE(d, nullptr);
    const std::string id = std::to_string(d->GetID()), version = std::to_string(v);
    ASSERT_TRUE(Sql("update VnRegister set VnOption = coalesce(VnOption, 0) | 262144 where VnDatasetID = " + id));
    d->SetFlag(0x40000, 1);
    ASSERT_TRUE(QlOrcDatasetVectorVersion(d).RegisterOption(0x40000));
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    const std::string states = d->GetDVDTabName().Cstr(), records = d->GetDVATabName().Cstr(),
                      grid = d->GetDVAIndexTabName().Cstr();
    // 2 changed in v (its copy and grid row), 6 added in v.
    ASSERT_TRUE(Sql("insert into " + states + " (VnID, VnDataVersionID, VnEditState) values (2, " + version + ", 2)"));
    ASSERT_TRUE(Sql("insert into " + records + " (VnID, VnX, VnY, VnDataVersionID) values (2, 20, 0, " + version +
                    "), (6, 6, 0, " + version + ")"));
    ASSERT_TRUE(Sql("insert into " + grid + " (VnOID, VnDataVersionID) values (2, " + version + "), (6, " + version +
                    ")"));
    auto stateRows = [&] {
        std::string out;
        for (const auto& r : OrcTestKit::Rows(kit, "select VnID, VnDataVersionID, VnEditState from " + states +
                                                       " order by VnID"))
            out += (out.empty() ? "" : ",") + r[0] + ":" + r[1] + ":" + r[2];
        out += "|" + std::to_string(Count("select count(*) from " + records)) + "|" +
               std::to_string(Count("select count(*) from " + grid)) + "|" +
               std::to_string(static_cast<int32_t>(Count("select VnRecordCount from VnExtInfo where VnDatasetID = " +
                                                         id + " and VnActionID = " + version)));
        kit.TransCommit();
        return out;
    };
    const std::string v3 = ":" + version + ":3", v2 = ":" + version + ":2";
    EXPECT_EQ(stateRows(), "2" + v2 + "|2|2|0");

    // The recordsets are made outside the version (their row statement is
    // not the subject here) and delete in it.
    auto open = [&](const std::vector<int>& ids) {
        QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
        auto r = Open(d, ByIDs(ids));
        QlOrcDataSourceTestAccess::SetDataVersion(source, v);
        return r;
    };
    auto remove = [&](int record) {
        auto r = open({record});
        return r && r->MoveFirst() && r->Delete();
    };
    // Inside a transaction: the caller's rollback undoes the delete.
    ASSERT_TRUE(source.BeginTrans());
    EXPECT_TRUE(remove(1));
    source.Rollback();
    EXPECT_EQ(stateRows(), "2" + v2 + "|2|2|0");
    // A failing statement: false, nothing written.
    {
        auto r = open({1, 3});
        ASSERT_TRUE(r && r->MoveFirst());
        Oci::OciFaultArmStatement(Env(), "VnExtInfo set", -1, 1);
        EXPECT_FALSE(r->Delete());
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(r->GetRecordCount(), 2);
        EXPECT_EQ(r->GetID(), 1);
        EXPECT_EQ(stateRows(), "2" + v2 + "|2|2|0");
    }
    EXPECT_TRUE(remove(1));
    EXPECT_EQ(stateRows(), "1" + v3 + ",2" + v2 + "|2|2|-1");
    EXPECT_TRUE(remove(2));
    EXPECT_EQ(stateRows(), "1" + v3 + ",2" + v3 + "|1|1|-2");
    EXPECT_TRUE(remove(6));
    EXPECT_EQ(stateRows(), "1" + v3 + ",2" + v3 + "|0|0|-3");
    EXPECT_EQ(Count("select count(*) from Versioned"), 5);  // the base data untouched
}

// A read recordset of a rectangle on a dynamic grid: its statement joins
// the grid's derived table; the scope is its records, found through that
// statement, and nothing else.
TEST_F(QlOrcRecordsetLongTransTest, ScopeOfADynamicGridRectangle)
{
    QL_PG_REQUIRE();
    auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Grid", 5, 0x20)));
    ASSERT_NE(d, nullptr);
    std::vector<OrcTestKit::Box> boxes;
    for (int i = 0; i < 30; ++i) {
        const double x = 5 + (i % 6) * 16, y = 5 + (i / 6) * 18;
        boxes.push_back({i + 1, x, y + 2, x + 2, y});
    }
    Fill(d, boxes);
    Index(d, IndexDynamicGrid);
    QlRecordset* r = d->QueryWithBounds(QlRect2D(0, 30, 40, 0), static_cast<QlQueryDef::QueryOption>(3),
                                        QlQueryDef::GeneralQuery);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->GetRecordCount(), 6);
    ASSERT_TRUE(SentWith("VnGdx") > 0);
    EXPECT_TRUE(r->CheckOut());
    EXPECT_EQ(OrcTestKit::Column(kit, "select VnID from Grid where VnCheckedUserID = 5 order by VnID"),
              (std::vector<std::string>{"1", "2", "3", "7", "8", "9"}));
    kit.TransCommit();
    EXPECT_TRUE(r->UndoCheckOut(0));
    EXPECT_EQ(Count("select count(*) from Grid where VnCheckedUserID <> 0"), 0);
    EXPECT_TRUE(d->ReleaseRecordset(r));
}
