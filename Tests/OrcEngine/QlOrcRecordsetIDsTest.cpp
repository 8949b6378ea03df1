// Queries by a list of IDs through the temporary ID tables on the kit's
// server, and the completion of ID lists from the records kept outside the
// R-tree leaves and from the current data version.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Engine/QlQueryDef.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using Access = QlOrcRecordsetTestAccess;

namespace {

class QlOrcRecordsetIDsTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcrecordsetidstest"); }

    QlOrcDatasetVector* Make(const char* name, int options = 0)
    {
        auto* made = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, 5, options)));
        EXPECT_NE(made, nullptr) << name;
        return made;
    }
    // Records 1 to n, VnKey k and bounds (i, i + 1, i + 1, i).
    void Rows(QlOrcDatasetVector* d, int n, int key = -2)
    {
        ASSERT_TRUE(Sql("insert into " + std::string(d->GetTableName().Cstr()) +
                        " (VnID, VnKey, VnSdriW, VnSdriN, VnSdriE, VnSdriS) select g, " + std::to_string(key) +
                        ", g, g + 1, g + 1, g from generate_series(1, " + std::to_string(n) + ") g"));
    }
    static QlQueryDef IDs(const std::vector<int>& ids, const char* field = "VnID")
    {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::IDs;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(1);
        q.m_nCursorType = static_cast<QlQueryDef::CursorType>(3);
        q.m_strKeyField = field;
        for (int id : ids)
            q.m_ids.Add(id);
        return q;
    }
};

}  // namespace

// 20000 IDs in three inserts of 8192, 8192 and 3616 rows; an ID given twice
// gives one record; nothing is committed inside a transaction.
TEST_F(QlOrcRecordsetIDsTest, IDsReachTheServerInBatchesAndEachRecordComesOnce)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Listed");
    ASSERT_NE(d, nullptr);
    Rows(d, 20000);
    std::vector<int> ids;
    for (int i = 1; i <= 20000; ++i)
        ids.push_back(i);
    ids[5] = 9;  // 9 twice, 6 missing
    const size_t inserts = SentWith("Insert Into");
    const int commits = Oci::OciFaultCalls(Env(), "OCITransCommit");
    source.GetConnectionInfo().m_bTransacted = true;
    ASSERT_TRUE(source.BeginTrans());
    const int begun = Oci::OciFaultCalls(Env(), "OCITransCommit");
    {
        QlOrcRecordset r(d);
        ASSERT_TRUE(r.Create(IDs(ids)));
        EXPECT_EQ(r.GetRecordCount(), 19999);
        EXPECT_EQ(SentWith("Insert Into") - inserts, 3u);
        EXPECT_EQ(Oci::OciFaultCalls(Env(), "OCITransCommit"), begun);
        EXPECT_EQ(Access::TempTable(r), 0);
    }
    source.Rollback();
    EXPECT_GE(Oci::OciFaultCalls(Env(), "OCITransCommit"), commits);
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
}

// No matching record: an open, empty recordset, as a plain statement gives.
TEST_F(QlOrcRecordsetIDsTest, IDsMatchingNothingOpenAnEmptyRecordset)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Nothing");
    ASSERT_NE(d, nullptr);
    Rows(d, 10);
    QlOrcRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({-4, 0, 500})));
    EXPECT_TRUE(r.IsOpen());
    EXPECT_EQ(r.GetRecordCount(), 0);
}

// The ID field names a field of the dataset; a failed insert fails the
// query; with every temporary table held the query fails.
TEST_F(QlOrcRecordsetIDsTest, RefusedFieldsFailedInsertsAndNoFreeTable)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Refused");
    ASSERT_NE(d, nullptr);
    Rows(d, 10);
    {
        log.Reset();
        QlOrcRecordset r(d);
        EXPECT_FALSE(r.Create(IDs({1, 2}, "VnID) or (1=1")));
        EXPECT_GE(log.Count(400, 24385), 1);
        EXPECT_EQ(SentWith("1=1"), 0u);
    }
    {
        log.Reset();
        QlOrcRecordset r(d);
        Oci::OciFaultArmStatement(Env(), "Insert Into", -1, 942);
        EXPECT_FALSE(r.Create(IDs({1, 2, 3})));
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(log.Count(400, 24384), 1);
    }
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
    for (int t = 0; t < 256; ++t)
        source.SetTempTableEngrossedFlag(t, 1);
    log.Reset();
    {
        QlOrcRecordset r(d);
        EXPECT_FALSE(r.Create(IDs({1})));
        EXPECT_EQ(log.Count(400, 24395), 1);
    }
    for (int t = 0; t < 256; ++t)
        source.SetTempTableEngrossedFlag(t, 0);
}

// With long transactions the visibility condition comes first.
TEST_F(QlOrcRecordsetIDsTest, LongTransactionConditionLeadsTheWhereText)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Checked", 0x20);
    ASSERT_NE(d, nullptr);
    Rows(d, 5);
    QlOrcRecordset r(d);
    ASSERT_TRUE(r.Create(IDs({1, 2})));
    const std::string lt = r.BuildLTFilter().Cstr();
    ASSERT_FALSE(lt.empty());
    const std::string table = d->GetTableName().Cstr();
    EXPECT_EQ(std::string(r.GetFilter().Cstr()), " (" + lt + ") and (VnDistinctTemp.VnID = " + table + ".VnID) ");
}

// Records kept outside the leaves: only at level 5, 10000 in two fetches;
// the data version's deleted and added records.
TEST_F(QlOrcRecordsetIDsTest, OutsideLeafAndVersionRecordsCompleteTheList)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Completed");
    ASSERT_NE(d, nullptr);
    Rows(d, 10000, 3);
    QlOrcRecordset r(d);
    QlArray<int> ids;
    ids.Add(-7);
    EXPECT_FALSE(Access::GetNonRTreeIDs(r, QlRect2D(0, 20000, 20000, 0), ids));
    EXPECT_EQ(ids.GetSize(), 1);
    d->GetInfo()->m_nIndexLevel = 5;
    ASSERT_TRUE(Access::GetNonRTreeIDs(r, QlRect2D(0, 20000, 20000, 0), ids));
    EXPECT_EQ(ids.GetSize(), 10001);
    ids.RemoveAll();
    ASSERT_TRUE(Access::GetNonRTreeIDs(r, QlRect2D(10.5, 20.5, 20.5, 10.5), ids));
    EXPECT_EQ(ids.GetSize(), 11);  // records 10 to 20 meet it

    // Version tables of the fixture's own.
    const std::string del = d->GetDVDTabName().Cstr(), add = d->GetDVATabName().Cstr();
    for (const std::string& t : {del, add})
        ASSERT_TRUE(Sql("create table " + t +
                        " (VnID int, VnDataVersionID int, VnSdriW float8, VnSdriN float8, VnSdriE float8, VnSdriS "
                        "float8)"));
    ASSERT_TRUE(Sql("insert into " + del + " values (2, 4, 0, 0, 0, 0), (3, 5, 0, 0, 0, 0)"));
    ASSERT_TRUE(Sql("insert into " + add + " values (50, 4, 1, 2, 2, 1), (51, 4, 100, 101, 101, 100), (52, 5, 1, 2, 2, 1)"));
    ids.RemoveAll();
    for (int i : {1, 2, 3})
        ids.Add(i);
    // Without the option nothing changes.
    QlOrcDataSourceTestAccess::SetDataVersion(source, 4);
    ASSERT_TRUE(Access::RefineVersionTabIDs(r, QlRect2D(0, 10, 10, 0), ids));
    EXPECT_EQ(ids.GetSize(), 3);
    d->SetFlag(0x40000, 1);
    Access::QueryDef(r).m_nCursorType = QlQueryDef::OpenDynamic;
    ASSERT_TRUE(Access::RefineVersionTabIDs(r, QlRect2D(0, 10, 10, 0), ids));
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), (std::vector<int>{1, 3, 50}));
    QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
    d->SetFlag(0x40000, 0);
}
