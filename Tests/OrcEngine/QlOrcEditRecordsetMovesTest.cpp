// The Oracle edit recordset's navigation on the kit's server: moves and
// seeks as a table of steps, the new record's ID from the sequence,
// CancelUpdate, the permission table and CopyField over the recordset's own
// records.
#include "OrcDatasetKit.h"
#include "OrcEditTestAccess.h"
#include "OrcTestAccess.h"

#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcEditRecordset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qel;
using Edit = QlOrcEditRecordsetTestAccess;

namespace {

class QlOrcEditRecordsetMovesTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorceditrecordsetmovestest"); }


    // Records 1 to count with Kind i and Name "n<i>", the long-transaction
    // and lock columns.
    QlOrcDatasetVector* Make(const char* name, int count, int options = 0)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, 5, options)));
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        EXPECT_TRUE(d->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
        EXPECT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 20, 0));
        EXPECT_TRUE(d->CreateField("Copy", QlFieldInfo::Int32, 4, 0));
        const std::string t = d->GetTableName().Cstr();
        EXPECT_TRUE(Sql("alter table " + t +
                        " add column if not exists VnCheckedUserID int default 0, add column if not exists VnEditState "
                        "int default 0, add column if not exists VnLockedUserID int default -1 not null"));
        EXPECT_TRUE(Sql("insert into " + t + "(vnid, kind, name) select i, i, 'n' || i from generate_series(1, " +
                        std::to_string(count) + ") i"));
        return d;
    }
    static QlQueryDef IDs(const std::vector<int>& ids)
    {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::IDs;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(3);
        q.m_nCursorType = QlQueryDef::OpenDynamic;
        for (int id : ids)
            q.m_ids.Add(id);
        return q;
    }
    static std::string Name(QlOrcEditRecordset& r)
    {
        QlVariant v;
        return r.GetFieldValue("Name", v) ? std::string(v.ToString().Cstr()) : "false";
    }
};

}  // namespace

// Moves and seeks as a table of steps: the result, the position, the ID the
// row statement reads and the record read.
TEST_F(QlOrcEditRecordsetMovesTest, MovesAndSeeksFollowTheIDs)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Moves", 7);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("insert into " + std::string(d->GetTableName().Cstr()) +
                    " (VnID, Kind, Name) values (-5, 5, 'copy5')"));
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({3, -5, 7})));
    enum Op { Next, Prev, First, Last, To, Seek, By };
    struct Step {
        Op op;
        int argument;
        bool result;
        int position;
        int currentID;
        const char* name;
    };
    const Step steps[] = {
        {Seek, 5, true, 1, -5, "copy5"},   // the working copy of 5
        {Seek, 7, true, 2, 7, "n7"},
        {Seek, 99, false, 2, 7, "n7"},     // missing: the position stays
        {Seek, 0, false, 2, 7, "n7"},
        {Seek, -3, true, 0, 3, "n3"},      // -(-3) is there
        {Last, 0, true, 2, 7, "n7"},
        {Next, 0, true, 3, 0, "false"},    // past the last
        {Next, 0, false, 3, 0, "false"},
        {Prev, 0, true, 2, 7, "n7"},
        {First, 0, true, 0, 3, "n3"},
        {Prev, 0, true, -1, 0, "false"},   // before the first
        {Prev, 0, false, -1, 0, "false"},
        {To, 1, true, 1, -5, "copy5"},
        {By, 1, true, 2, 7, "n7"},
        {By, 5, false, 2, 7, "n7"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(static_cast<int>(s.op)) + " " + std::to_string(s.argument));
        bool result = false;
        switch (s.op) {
        case Next: result = r.MoveNext(); break;
        case Prev: result = r.MovePrev(); break;
        case First: result = r.MoveFirst(); break;
        case Last: result = r.MoveLast(); break;
        case To: result = r.MoveTo(s.argument); break;
        case Seek: result = r.SeekID(s.argument); break;
        case By: result = r.Move(s.argument); break;
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(Edit::Position(r), s.position);
        EXPECT_EQ(Edit::CurrentID(r), s.currentID);
        EXPECT_EQ(Name(r), s.name);
    }
    // A pending edit is written first: while it cannot be, nothing moves.
    Edit::Begin(r, 2);
    ASSERT_TRUE(r.SetFieldValue("Kind", QlVariant(5)));
    Oci::OciFaultArmStatement(Env(), "Set KIND=", -1, 1400);
    log.Reset();
    EXPECT_FALSE(r.MoveFirst());
    EXPECT_EQ(log.Count(400, 24414), 1);
    Oci::OciFaultDisarm(Env());
    Edit::Begin(r, 2);
    ASSERT_TRUE(r.SetFieldValue("Kind", QlVariant(5)));
    Oci::OciFaultArmStatement(Env(), "Set KIND=", -1, 1400);
    EXPECT_FALSE(r.SeekID(3));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(Edit::Position(r), 2);
    Edit::End(r);
    // Written, it moves.
    Edit::Begin(r, 2);
    ASSERT_TRUE(r.SetFieldValue("Kind", QlVariant(5)));
    EXPECT_TRUE(r.MoveFirst());
    EXPECT_EQ(r.GetEditMode(), 0);
    // Closed and empty recordsets.
    QlOrcEditRecordset closed(d);
    EXPECT_FALSE(closed.MoveNext());
    EXPECT_FALSE(closed.SeekID(1));
    QlOrcEditRecordset empty(d);
    QlQueryDef none = IDs({});
    none.m_nQueryType = QlQueryDef::General;
    none.m_strFilter = "1=0";
    ASSERT_TRUE(empty.Create(none));
    log.Reset();
    EXPECT_FALSE(empty.SeekID(1));
    EXPECT_EQ(log.Count(400, 24050), 1);
    EXPECT_FALSE(empty.MoveFirst());
}

// The new record's ID: drawn once, a failed draw drawn again.
TEST_F(QlOrcEditRecordsetMovesTest, NewRecordDrawsItsIDOnce)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Drawn", 2);
    ASSERT_NE(d, nullptr);
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1, 2})));
    Edit::Begin(r, 1);
    Oci::OciFaultArmStatement(Env(), "nextval", -1, 2289);
    EXPECT_EQ(r.GetID(), 0);
    Oci::OciFaultDisarm(Env());
    const size_t draws = SentWith("nextval");
    const int id = r.GetID();
    EXPECT_GT(id, 0);
    EXPECT_EQ(r.GetID(), id);
    EXPECT_EQ(SentWith("nextval") - draws, 1u);
    Edit::End(r);
}

// CancelUpdate leaves the edit; the next read is the stored record.
TEST_F(QlOrcEditRecordsetMovesTest, CancelUpdateLeavesTheEdit)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Cancel", 2);
    ASSERT_NE(d, nullptr);
    QlOrcEditRecordset r(d);
    log.Reset();
    EXPECT_FALSE(r.CancelUpdate());
    EXPECT_EQ(log.Count(400, 24186), 1);
    ASSERT_TRUE(r.Create(IDs({1, 2})));
    EXPECT_FALSE(r.CancelUpdate());
    EXPECT_EQ(log.Count(200, 24415), 1);
    Edit::Begin(r, 2);
    ASSERT_TRUE(r.SetFieldValue("Name", QlString("changed")));
    EXPECT_EQ(Name(r), "changed");
    EXPECT_TRUE(r.CancelUpdate());
    EXPECT_EQ(r.GetEditMode(), 0);
    EXPECT_EQ(Name(r), "n1");
}

// CanUpdate as a table over the lock, long-transaction and data-version
// options.
TEST_F(QlOrcEditRecordsetMovesTest, CanUpdateByOptionsAndHolders)
{
    QL_PG_REQUIRE();
    struct Case {
        int options;
        int locked;     // VnLockedUserID of the record
        int checked;    // VnCheckedUserID of the record
        int logged;     // the long-transaction user logged in
        bool automatic; // the data source checks out automatically
        int mode;       // edit mode
        bool allowed;
        int logs24226;
    };
    const Case cases[] = {
        {0, -1, 0, 0, false, 0, true, 0},
        {0x40, -1, 0, 0, false, 0, true, 0},
        {0x40, 42, 0, 0, false, 0, true, 0},   // locked by this database user
        {0x40, 43, 0, 0, false, 0, false, 1},  // by another one
        {0x20, -1, 9, 7, false, 2, false, 1},  // checked out by another user
        {0x20, -1, 7, 7, false, 2, true, 0},
        {0x20, -1, 0, 7, true, 2, true, 0},    // free, checked out on editing
        {0x20, -1, 0, 7, false, 2, false, 1},  // free, no automatic check-out
        {0x20, -1, 9, 7, false, 0, true, 0},   // not editing: nothing to check
        {0x40000, -1, 0, 0, false, 0, false, 0},
    };
    QlOrcDataSourceTestAccess::SetOracleUser(source, 42);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        QlOrcDatasetVector* d = Make(("Perm" + std::to_string(n++)).c_str(), 1, c.options);
        ASSERT_NE(d, nullptr);
        // The option as the dataset holds it, whether its version tables
        // could be made or not.
        d->SetFlag(c.options, 1);
        ASSERT_TRUE(Sql("update " + std::string(d->GetTableName().Cstr()) + " set VnLockedUserID = " +
                        std::to_string(c.locked) + ", VnCheckedUserID = " + std::to_string(c.checked)));
        QlOrcDataSourceTestAccess::SetLoggedUser(source, c.logged);
        source.SetAutoCheckOut(c.automatic);
        QlOrcEditRecordset r(d);
        ASSERT_TRUE(r.Create(IDs({1})));
        if (c.mode)
            Edit::Begin(r, c.mode);
        log.Reset();
        EXPECT_EQ(r.CanUpdate() != 0, c.allowed);
        EXPECT_EQ(r.CanAppend() != 0, c.allowed);
        EXPECT_EQ(log.Count(400, 24226), 2 * c.logs24226);
        Edit::End(r);
    }
    QlOrcDataSourceTestAccess::SetLoggedUser(source, 0);
    source.SetAutoCheckOut(false);
    QlOrcEditRecordset closed(nullptr);
    EXPECT_FALSE(closed.CanUpdate());
}

// CopyField changes the recordset's own records only, by field names.
TEST_F(QlOrcEditRecordsetMovesTest, CopyFieldKeepsToTheRecordset)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Copied", 4);
    ASSERT_NE(d, nullptr);
    const std::string t = d->GetTableName().Cstr();
    QlOrcEditRecordset r(d);
    log.Reset();
    EXPECT_FALSE(r.CopyField("Kind", "Copy"));
    EXPECT_EQ(log.Count(200, 24186), 1);
    ASSERT_TRUE(r.Create(IDs({1, 3})));
    ASSERT_TRUE(r.CopyField("Kind", "Copy"));
    EXPECT_EQ(OrcTestKit::Column(kit, "select coalesce(copy, 0) from " + t + " order by vnid"),
              (std::vector<std::string>{"1", "0", "3", "0"}));
    EXPECT_EQ(Edit::TempTable(r), -1);
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
    QlVariant v;
    ASSERT_TRUE(r.GetFieldValue("Copy", v));
    EXPECT_EQ(v.ToInt(), 1);
    for (const char* bad : {"Kind+1", "Missing", "Kind) or (1=1"})
        EXPECT_FALSE(r.CopyField(bad, "Copy")) << bad;
    EXPECT_FALSE(r.CopyField("Kind", "Copy=0, Name"));
    EXPECT_EQ(OrcTestKit::Column(kit, "select coalesce(copy, 0) from " + t + " order by vnid"),
              (std::vector<std::string>{"1", "0", "3", "0"}));
    QlOrcEditRecordset empty(d);
    QlQueryDef none = IDs({});
    none.m_nQueryType = QlQueryDef::General;
    none.m_strFilter = "1=0";
    ASSERT_TRUE(empty.Create(none));
    log.Reset();
    EXPECT_TRUE(empty.CopyField("Kind", "Copy"));
    EXPECT_EQ(log.Count(200, 30041), 1);
    EXPECT_TRUE(empty.DeleteAll());
}
