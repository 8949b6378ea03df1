// The SQL Server dataset's queries: the read recordsets that Query, Query2,
// QueryWithBounds and QueryWithIDs hand out over 20,000 regions written by
// SQL, their moves across blocks, their refusals and their release.
#include "Engine/QlLinkItem.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"
#include "SqlPlusEngine/QlSqlEditRecordset.h"
#include "SqlPlusEngine/QlSqlRecordset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Builds a fresh table of computed rows for every test, so an expected position, count or field
// value can be worked out from a record's ID alone. The tests open recordsets through the shared
// m_dataset and hand them back to it, and they watch its recordset count to see that each
// successful query is registered and each refused one is not. SetUp must finish before m_dataset
// is usable, and a skip or failed assertion there keeps the test body from running.
class SqlRecordsetTest : public ODBCTestKit::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (!PgTestServer::Available())
            GTEST_SKIP() << PgTestServer::Reason();
        if (Database("sql_recordset").empty())
            GTEST_SKIP() << "no database";
        m_source = std::make_unique<QlSqlDatasource>();
        // The reference points into the datasource itself, so these settings have to be in place
        // before Create or Open connects with them.
        QlDsConnection& c = m_source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = "sql_recordset";
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        // Open is tried only when Create fails, which lets a database that already holds a
        // datasource serve again. The result of the DeleteDataset that follows is ignored, because
        // there may be no earlier table to remove.
        ASSERT_TRUE(m_source->Create() || m_source->Open()) << ODBCTestKit::DiagTexts();
        m_source->DeleteDataset("parcels");
        QlDatasetVectorInfo info;
        info.m_strName = "parcels";
        info.m_nType = QlDataset::Region;
        info.m_bounds = QlRect2D(0, 1001, 1001, 0);
        // The cast yields null both when the creation fails and when it returns another dataset
        // type, so the one assertion below covers both.
        m_dataset = dynamic_cast<QlSqlDatasetVector*>(m_source->CreateDatasetVector(info));
        ASSERT_NE(m_dataset, nullptr);
        // Record g lies at (g mod 1000, g / 20); its user number is g mod 7.
        ASSERT_TRUE(m_source->GetConnection()->ExecUpdate(
            "insert into parcels (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGranule, VnUserID) "
            "select g, g % 1000, g / 20 + 1, g % 1000 + 1, g / 20, 1, g % 7 from generate_series(1, 20000) g"))
            << ODBCTestKit::DiagTexts();
        // The rows went in by SQL rather than through the dataset object, so the count is computed
        // after the insert.
        m_dataset->ComputeRecCount();
    }
    void TearDown() override
    {
        // The datasource goes before the base fixture is torn down. After a skip in SetUp the
        // pointer is still null and reset does nothing.
        m_source.reset();
        ServerTest::TearDown();
    }
    // The sort ties position to identity: position p holds ID p + 1, which the move checks rely
    // on.
    static QlQueryDef Sorted()
    {
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::Attribute;
        def.m_strSort = "ORDER BY VnID";
        return def;
    }

    std::unique_ptr<QlSqlDatasource> m_source;
    QlSqlDatasetVector* m_dataset = nullptr;
};

TEST_F(SqlRecordsetTest, QueryGivesAReadRecordsetOverEveryBlock)
{
    QlRecordset* rs = m_dataset->Query(Sorted());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    EXPECT_NE(dynamic_cast<QlSqlRecordset*>(rs), nullptr);
    ASSERT_EQ(rs->GetRecordCount(), 20000);
    EXPECT_EQ(m_dataset->GetRecordsetCount(), 1);
    // Positions across the blocks of at most 8192 rows, and back.
    const std::vector<std::pair<int, int>> moves = {{0, 1},    {8191, 8192}, {8192, 8193}, {5, 6},
                                                    {19999, 20000}, {16384, 16385}, {100, 101}};
    // Each pair is a position and the ID expected there. 8191 and 8192 sit on either side of the
    // first block boundary, 16384 opens the third block, and 5 and 100 go back to the first.
    for (const auto& m : moves) {
        ASSERT_TRUE(rs->MoveTo(m.first)) << m.first;
        EXPECT_EQ(rs->GetID(), m.second) << m.first;
        QlVariant user;
        ASSERT_TRUE(rs->GetFieldValue("VnUserID", user));
        EXPECT_EQ(user.ToInt(), m.second % 7);
    }
    ASSERT_TRUE(rs->MoveLast());
    EXPECT_EQ(rs->GetID(), 20000);
    // Stepping off the last record succeeds and lands on the end position.
    EXPECT_TRUE(rs->MoveNext());
    EXPECT_TRUE(rs->IsEOF());
    // Every record once, in order.
    int expected = 1;
    // The counter advances only on the ID it waits for. If ID 500 were missing it would stay at
    // 500 and miss the final 20001.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetID() == expected)
            ++expected;
    EXPECT_EQ(expected, 20001);
    EXPECT_TRUE(m_dataset->ReleaseRecordset(rs));
    EXPECT_EQ(m_dataset->GetRecordsetCount(), 0);
}

TEST_F(SqlRecordsetTest, GroupBySortAndDynamicDefinitions)
{
    // A group-by reads attributes only, statically.
    QlQueryDef grouped;
    grouped.m_nOptions = QlQueryDef::Geometry;
    grouped.m_fields.Add("VnUserID");
    grouped.m_strGroupBy = "group by VnUserID";
    QlRecordset* rs = m_dataset->Query(grouped);
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    // IDs 1 to 20000 modulo 7 give the values 0 to 6, hence seven groups.
    EXPECT_EQ(rs->GetRecordCount(), 7);
    QlGeometry* g = nullptr;
    EXPECT_FALSE(rs->GetGeometry(g));
    // The default (dynamic) definition gives the edit recordset.
    QlQueryDef plain;
    plain.m_nOptions = QlQueryDef::Attribute;
    plain.m_strFilter = "VnID <= 10";
    QlRecordset* dynamic = m_dataset->Query(plain);
    ASSERT_NE(dynamic, nullptr);
    EXPECT_NE(dynamic_cast<QlSqlEditRecordset*>(dynamic), nullptr);
    EXPECT_EQ(dynamic->GetRecordCount(), 10);
    EXPECT_TRUE(dynamic->CanUpdate());
    // Every other cursor type reads.
    QlQueryDef keyset = plain;
    keyset.m_nCursorType = QlQueryDef::OpenKeyset;
    QlRecordset* read = m_dataset->Query(keyset);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(dynamic_cast<QlSqlEditRecordset*>(read), nullptr);
    EXPECT_FALSE(read->CanUpdate());
    m_dataset->ReleaseRecordset(read);
    // A failing creation hands out nothing and keeps nothing.
    QlQueryDef bad = plain;
    bad.m_strFilter = "NoSuchColumn = 1";
    EXPECT_EQ(m_dataset->Query(bad), nullptr);
    // The two are the grouped and the dynamic recordset, since the keyset one was released above.
    EXPECT_EQ(m_dataset->GetRecordsetCount(), 2);
    // Closing the dataset releases what its queries gave.
    m_dataset->Close();
    // Close has released both remaining recordsets, so rs and dynamic must not be used from here
    // on.
    EXPECT_EQ(m_dataset->GetRecordsetCount(), 0);
    EXPECT_EQ(m_dataset->Query(plain), nullptr);
    EXPECT_TRUE(Logged(24180));
    QlLinkItem link;
    EXPECT_EQ(m_dataset->Query2(link), nullptr);
}

TEST_F(SqlRecordsetTest, BoundsAndIdentifierQueries)
{
    const QlQueryDef::QueryOption attributes = QlQueryDef::Attribute;
    QlRect2D none;
    none.SetEmpty();
    EXPECT_EQ(m_dataset->QueryWithBounds(none, attributes, QlQueryDef::GeneralQuery), nullptr);
    EXPECT_TRUE(Logged(24259));
    // The pointer is valid, so the refusal comes from the count of zero.
    int one = 1;
    EXPECT_EQ(m_dataset->QueryWithIDs(&one, 0, attributes, QlQueryDef::GeneralQuery), nullptr);
    EXPECT_TRUE(Logged(29628));
    EXPECT_EQ(m_dataset->GetRecordsetCount(), 0);

    // A small rectangle; the oracle applies the rows' rule to it.
    const QlRect2D strip(99.5, 5.5, 100.5, 4.5);
    // Edges that merely touch count as a hit. The strip admits w of 99 or 100 and s of 4 or 5, so
    // g must lie in 80 to 119, which leaves records 99 and 100 and an oracle of 2.
    int oracle = 0;
    for (int g = 1; g <= 20000; ++g) {
        // g / 20 is divided as integers before it becomes a double, matching the SQL that wrote
        // the rows.
        const double w = g % 1000, e = w + 1, s = g / 20, n = s + 1;
        if (w <= strip.right && e >= strip.left && s <= strip.top && n >= strip.bottom)
            ++oracle;
    }
    QlRecordset* byBounds = m_dataset->QueryWithBounds(strip, attributes, QlQueryDef::GeneralQuery);
    ASSERT_NE(byBounds, nullptr) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(byBounds->GetRecordCount(), oracle);

    // The IDs are distinct but unsorted, and the query is given no sort, so the check seeks each
    // ID instead of assuming an order.
    std::vector<int> ids = {20000, 7, 8191, 8192, 8193, 3};
    QlRecordset* byIDs =
        m_dataset->QueryWithIDs(ids.data(), static_cast<int>(ids.size()), attributes, QlQueryDef::GeneralQuery);
    ASSERT_NE(byIDs, nullptr) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(byIDs->GetRecordCount(), 6);
    for (int id : ids)
        EXPECT_TRUE(byIDs->SeekID(id)) << id;
    EXPECT_EQ(m_dataset->GetRecordsetCount(), 2);
    EXPECT_TRUE(m_dataset->ReleaseRecordset(byIDs));
    EXPECT_TRUE(m_dataset->ReleaseRecordset(byBounds));
}

}  // namespace
