// The blocks of a static read recordset over 20,000 regions written by SQL
// (without the register's largest geometry size): later blocks come from
// the result of the one execution, which leaves the connection free
// between loads, and blocks read before stay in memory; a geometry longer
// than the slots makes the block's slots hold its longest. Each case runs
// on the driver's whole result and on the server's held cursor (a budget
// of whole results below the result's size).
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"
#include "ODBCEngine/QlODBCRecordset.h"
#include "SqlPlusEngine/QlSqlRecordset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

// The stored bytes of a ring of n points, as hex; its width is n / 20.
std::string SqlBlocksRingHex(int n, int& length)
{
    std::vector<QlPoint2D> ring;
    for (int i = 0; i < n; ++i)
        ring.push_back({i < n / 2 ? i / 20.0 : (n - 1 - i) / 20.0, i < n / 2 ? 0.0 : 1.0});
    ring.push_back(ring.front());
    QlGeoRegion region;
    region.Make(ring.data(), static_cast<int>(ring.size()));
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 1024);
    region.Save(stream, QlDataCodec::encRaw, true);
    length = static_cast<int>(stream.GetPosition());
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < length; ++i) {
        hex += digits[stream.GetData()[i] >> 4];
        hex += digits[stream.GetData()[i] & 15];
    }
    return hex;
}

enum class ResultPath { Whole, HeldCursor };

class SqlRecordsetBlocksTest : public ODBCTestKit::ServerTest, public ::testing::WithParamInterface<ResultPath> {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        m_budget = QlODBCRecordset::SetWholeResultBudget(Held() ? 0 : 1LL << 40);
        if (!PgTestServer::Available())
            GTEST_SKIP() << PgTestServer::Reason();
        if (Database("sql_blocks").empty())
            GTEST_SKIP() << "no database";
        m_source = std::make_unique<QlSqlDatasource>();
        QlDsConnection& c = m_source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = "sql_blocks";
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        ASSERT_TRUE(m_source->Create() || m_source->Open()) << ODBCTestKit::DiagTexts();
        m_source->DeleteDataset("blocks");
        QlDatasetVectorInfo info;
        info.m_strName = "blocks";
        info.m_nType = QlDataset::Region;
        info.m_bounds = QlRect2D(0, 1, 10, 0);
        m_dataset = dynamic_cast<QlSqlDatasetVector*>(m_source->CreateDatasetVector(info));
        ASSERT_NE(m_dataset, nullptr);
        // Record 5 has the long ring, the others a short one; both are
        // longer than a slot laid out without a largest size.
        const std::string shortRing = SqlBlocksRingHex(20, m_shortLength);
        const std::string longRing = SqlBlocksRingHex(200, m_longLength);
        ASSERT_GT(m_shortLength, 256);
        ASSERT_TRUE(m_source->GetConnection()->ExecUpdate(
            ("insert into blocks (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnUserID, VnGeometry) "
             "select g, 0, 1, 1, 0, g % 7, decode(case when g = 5 then '" + longRing + "' else '" + shortRing +
             "' end, 'hex') from generate_series(1, 20000) g")
                .c_str()))
            << ODBCTestKit::DiagTexts();
        m_dataset->ComputeRecCount();
    }
    void TearDown() override
    {
        m_source.reset();
        QlODBCRecordset::SetWholeResultBudget(m_budget);
        ServerTest::TearDown();
    }
    static bool Held() { return GetParam() == ResultPath::HeldCursor; }
    // The held cursors of the recordsets' connection.
    unsigned int HeldCursors() { return ODBCTestKit::HeldCursors(m_source->GetConnection()); }
    static QlQueryDef Sorted()
    {
        QlQueryDef def;
        def.m_nOptions = static_cast<QlQueryDef::QueryOption>(QlQueryDef::Geometry | QlQueryDef::Attribute);
        def.m_nCursorType = QlQueryDef::OpenStatic;
        def.m_strSort = "ORDER BY VnID";
        return def;
    }
    double StoredLargest()
    {
        QlODBCCursor cursor(m_source->GetConnection());
        double v = -1;
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return v;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        const char sql[] = "select VnMaxGeometrySize from VnRegister where VnTableName = 'blocks'";
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql, SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h)))
            SQLGetData(h, 1, SQL_C_DOUBLE, &v, 0, nullptr);
        cursor.Close();
        return v;
    }

    long long m_budget = 0;
    std::unique_ptr<QlSqlDatasource> m_source;
    QlSqlDatasetVector* m_dataset = nullptr;
    int m_shortLength = 0, m_longLength = 0;
};

TEST_P(SqlRecordsetBlocksTest, LaterBlocksComeFromTheOneExecution)
{
    QlRecordset* rs = m_dataset->Query(Sorted());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    ASSERT_EQ(rs->GetRecordCount(), 20000);
    EXPECT_EQ(HeldCursors(), Held() ? 1u : 0u);
    ASSERT_TRUE(rs->MoveFirst());
    EXPECT_EQ(rs->GetID(), 1);
    // Another thread changes every record and deletes half of them while
    // the recordset is open: the connection is not held between loads.
    bool changed = false;
    std::thread writer([&] {
        changed = m_source->GetConnection()->ExecUpdate("update blocks set VnUserID = 99") &&
                  m_source->GetConnection()->ExecUpdate("delete from blocks where VnID > 10000");
    });
    writer.join();
    ASSERT_TRUE(changed) << ODBCTestKit::DiagTexts();
    // The blocks after the first are those of the execution: the old
    // values, the deleted records too.
    for (int position : {15000, 19999, 8192, 12, 16383}) {
        ASSERT_TRUE(rs->MoveTo(position)) << position;
        EXPECT_EQ(rs->GetID(), position + 1);
        QlVariant user;
        ASSERT_TRUE(rs->GetFieldValue("VnUserID", user));
        EXPECT_EQ(user.ToInt(), (position + 1) % 7) << position;
    }
    EXPECT_TRUE(m_dataset->ReleaseRecordset(rs));
    QlRecordset* again = m_dataset->Query(Sorted());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetRecordCount(), 10000);
    ASSERT_TRUE(again->MoveTo(9999));
    QlVariant user;
    ASSERT_TRUE(again->GetFieldValue("VnUserID", user));
    EXPECT_EQ(user.ToInt(), 99);
    EXPECT_TRUE(m_dataset->ReleaseRecordset(again));
}

TEST_P(SqlRecordsetBlocksTest, BlocksReadBeforeAnswerFromMemoryAndALostResultRunsAgain)
{
    QlRecordset* rs = m_dataset->Query(Sorted());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    auto user = [&](int position) {
        QlVariant v;
        EXPECT_TRUE(rs->MoveTo(position)) << position;
        EXPECT_EQ(rs->GetID(), position + 1);
        EXPECT_TRUE(rs->GetFieldValue("VnUserID", v)) << position;
        return v.ToInt();
    };
    EXPECT_EQ(user(3), 4 % 7);
    EXPECT_EQ(user(9000), 9001 % 7);
    // Every record changed, and the session's cursors closed under the
    // recordset: the blocks it read come from memory as they were read; a
    // block it never read comes from the driver's whole result as it was,
    // or, the held cursor lost, runs the query again and sees the change.
    ASSERT_TRUE(m_source->GetConnection()->ExecUpdate("update blocks set VnUserID = 99"));
    ASSERT_TRUE(m_source->GetConnection()->ExecUpdate("close all"));
    EXPECT_EQ(user(100), 101 % 7);
    EXPECT_EQ(user(8192), 8193 % 7);
    EXPECT_EQ(user(17000), Held() ? 99 : 17001 % 7);
    EXPECT_EQ(user(10), Held() ? 99 : 11 % 7);
    EXPECT_TRUE(m_dataset->ReleaseRecordset(rs));
}

TEST_P(SqlRecordsetBlocksTest, JumpsAndWalksFromThemReadTheRightRecords)
{
    QlRecordset* rs = m_dataset->Query(Sorted());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    // A jump, walks back and on across the rows it read, and jumps back
    // into a block read before.
    struct Step {
        char move;  // 't' MoveTo, 'n' MoveNext, 'p' MovePrev
        int argument, count;
    };
    const Step steps[] = {{'t', 12005, 1}, {'p', 0, 9},  {'n', 0, 40},   {'t', 3, 1},
                          {'n', 0, 20},    {'t', 19990, 1}, {'n', 0, 9}, {'t', 8191, 1}, {'n', 0, 2}};
    int position = 0;
    for (const Step& s : steps) {
        for (int k = 0; k < s.count; ++k) {
            if (s.move == 't') {
                ASSERT_TRUE(rs->MoveTo(s.argument));
                position = s.argument;
            } else if (s.move == 'n') {
                ASSERT_TRUE(rs->MoveNext());
                ++position;
            } else {
                ASSERT_TRUE(rs->MovePrev());
                --position;
            }
            ASSERT_EQ(rs->GetID(), position + 1) << s.move << " " << s.argument << " step " << k;
            QlVariant user;
            ASSERT_TRUE(rs->GetFieldValue("VnUserID", user));
            ASSERT_EQ(user.ToInt(), (position + 1) % 7);
        }
    }
    EXPECT_TRUE(m_dataset->ReleaseRecordset(rs));
}

TEST_P(SqlRecordsetBlocksTest, AGeometryLongerThanItsSlotGrowsTheBlocksSlots)
{
    QlRecordset* rs = m_dataset->Query(Sorted());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    ASSERT_TRUE(rs->MoveFirst());
    QlGeometry* g = nullptr;
    ASSERT_TRUE(rs->GetGeometry(g));
    // The largest size of the block (record 5's), not of the record read.
    EXPECT_EQ(StoredLargest(), m_longLength);
    EXPECT_EQ(m_dataset->GetMaxGeoSize(), m_longLength);
    // Every geometry whole, the long one and those of later blocks too.
    int read = 0;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ASSERT_TRUE(rs->GetGeometry(g)) << rs->GetID();
        const double width = rs->GetID() == 5 ? 4.95 : 0.45;
        ASSERT_NEAR(g->GetBounds().Width(), width, 1e-9) << rs->GetID();
        ++read;
    }
    EXPECT_EQ(read, 20000);
    delete g;
    EXPECT_TRUE(m_dataset->ReleaseRecordset(rs));
}

TEST_P(SqlRecordsetBlocksTest, TheCountIsTheResultsWhateverTheStoredCountSays)
{
    // Rows written and deleted by SQL behind the stored count: the count,
    // the last record and the moves past it are the result's.
    struct Case {
        const char* sql;
        int count, last;
    };
    const Case cases[] = {
        {"insert into blocks (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnUserID, VnGeometry) "
         "select g, 0, 1, 1, 0, g % 7, VnGeometry from blocks, generate_series(20001, 20500) g where VnID = 1",
         20500, 20500},
        {"delete from blocks where VnID > 3000", 3000, 3000},
        {"delete from blocks where VnID > 2 and VnID < 3000", 3, 3000},
        {"delete from blocks", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        ASSERT_TRUE(m_source->GetConnection()->ExecUpdate(k.sql)) << ODBCTestKit::DiagTexts();
        QlRecordset* rs = m_dataset->Query(Sorted());
        ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
        EXPECT_EQ(rs->GetRecordCount(), k.count);
        if (k.count > 0) {
            ASSERT_TRUE(rs->MoveLast());
            EXPECT_EQ(rs->GetID(), k.last);
            EXPECT_FALSE(rs->IsEOF());
            EXPECT_TRUE(rs->MoveNext());
            EXPECT_TRUE(rs->IsEOF());
            EXPECT_FALSE(rs->Move(1));
            ASSERT_TRUE(rs->MoveTo(k.count - 1));
            EXPECT_EQ(rs->GetID(), k.last);
            EXPECT_FALSE(rs->MoveTo(k.count + 1));
        } else {
            EXPECT_TRUE(rs->IsBOF() && rs->IsEOF());
            EXPECT_FALSE(rs->MoveFirst());
        }
        EXPECT_TRUE(m_dataset->ReleaseRecordset(rs));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SqlRecordsetBlocksTest, ::testing::Values(ResultPath::Whole, ResultPath::HeldCursor),
                         [](const ::testing::TestParamInfo<ResultPath>& info) {
                             return info.param == ResultPath::Whole ? std::string("Whole") : std::string("HeldCursor");
                         });

}  // namespace
