/*
 * Exercises QlOCIConnection from logon to release: connecting, committing, rolling back, running
 * single statements, and refusing work once the logon is gone. The fixture rebuilds table w before
 * a test, and results are judged from three sides: the connection under test, the kit's own
 * connection, which sees committed rows only, and the log. Failures that a server does not give on
 * demand are armed on the environment handle with OciFaultArmCall, so a connection must be logged
 * on before a fault is armed.
 */
#include "OrcTestKit.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace Qel;
using namespace Qel::Oci;

// Two copies would hold the same OCI handles and each could release them, so copying is ruled out
// at compile time.
static_assert(!std::is_copy_constructible<QlOCIConnection>::value && !std::is_copy_assignable<QlOCIConnection>::value,
              "a connection's handles have one owner");

// Needs no server, since nothing here logs on. Disconnect must be repeatable, and commit and
// rollback report false when there is no logon.
TEST(QlOCIConnectionState, NeverConnectedDisconnectsAndCommitsNothing)
{
    QlOCIConnection c;
    c.Disconnect();
    c.Disconnect();
    EXPECT_FALSE(c.IsConnected());
    EXPECT_FALSE(c.TransCommit());
    EXPECT_FALSE(c.TransRollBack());
    bool failed = false;
    // 0 is also a valid count, so only the flag tells this failure from a real result of 0.
    EXPECT_EQ(c.ExecStatCount("select 1 from dual", __FILE__, __LINE__, &failed), 0u);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(c.ExecUpdate("select 1 from dual", __FILE__, __LINE__, 1));
}

namespace {

class QlOCIConnectionTest : public OrcTestKit::Suite {
protected:
    void SetUp() override
    {
        // Without a server the assertions below would fail the test, so setup stops here and the
        // test bodies meet QL_PG_REQUIRE before they touch the database.
        if (!PgTestServer::Available())
            return;
        Prepare("qlociconnectiontest");
        ASSERT_TRUE(Sql("drop table if exists w"));
        ASSERT_TRUE(Sql("create table w(a int)"));
        // The tests count log records, so those of the setup must not be among them.
        log.Reset();
    }
};

}  // namespace

TEST_F(QlOCIConnectionTest, ConnectAndDisconnect)
{
    QL_PG_REQUIRE();
    QlOCIConnection c;
    Connect(c);
    ASSERT_TRUE(c.IsConnected());
    // A logged-on connection holds an environment and a service context, while its separate server
    // and session handles stay null.
    EXPECT_NE(c.m_pEnv, nullptr);
    EXPECT_NE(c.m_pSvcCtx, nullptr);
    EXPECT_EQ(c.m_pServer, nullptr);
    EXPECT_EQ(c.m_pSession, nullptr);
    EXPECT_EQ(c.ExecStatCount("select count(*) from w", __FILE__, __LINE__), 0u);
    c.Disconnect();
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.m_pEnv, nullptr);
    c.Disconnect();
    // connected again over a connected one
    Connect(c);
    Connect(c);
    EXPECT_TRUE(c.IsConnected());
    // Neither the repeated Disconnect nor the logon over a live one may leave an error record.
    EXPECT_EQ(log.Count(400, -100), 0);
}

TEST_F(QlOCIConnectionTest, RefusedPoolOrLogonLeavesItUnconnectedWithOneRecord)
{
    QL_PG_REQUIRE();
    // The two refusals have different causes, a pool minimum of 3 above a maximum of 2 and an
    // unknown user, yet must end in the same state: no environment handle and exactly one level
    // 400 record.
    struct {
        const char* user;
        int poolMin, poolMax;
        const char* code;
    } cases[] = {
        {"qlociconnectiontest", 3, 2, "ORA-24413"},  // the pool refuses its sizes
        {"nobody", 1, 4, "ORA-01017"},               // the logon refuses the user
    };
    for (const auto& t : cases) {
        log.Reset();
        QlOCIConnection c;
        c.Connect(OrcTestKit::ConnectString(user).c_str(), t.user, "", t.poolMin, t.poolMax, 1);
        EXPECT_FALSE(c.IsConnected()) << t.code;
        EXPECT_EQ(c.m_pEnv, nullptr) << t.code;
        const auto records = log.Records();
        int errors = 0;
        for (const auto& r : records)
            if (r.level == 400) {
                ++errors;
                EXPECT_EQ(r.id, -100);
                // The text has to start with the code; "ORA-24413" and "ORA-01017" are both 9
                // characters long.
                EXPECT_EQ(r.text.compare(0, 9, t.code), 0) << r.text;
            }
        EXPECT_EQ(errors, 1) << t.code;
    }
}

TEST_F(QlOCIConnectionTest, ExecUpdateCommitsOnlyWhenAsked)
{
    QL_PG_REQUIRE();
    QlOCIConnection c;
    Connect(c);
    ASSERT_TRUE(c.IsConnected());
    // uncommitted: the kit's connection does not see the row
    EXPECT_TRUE(c.ExecUpdate("insert into w values(1)", __FILE__, __LINE__, 0));
    // The inserting session sees its own pending row. ExecStatCount returns the value of the first
    // column, here count(*) = 1.
    EXPECT_EQ(c.ExecStatCount("select count(*) from w", __FILE__, __LINE__), 1u);
    EXPECT_EQ(Count("select count(*) from w"), 0);
    // committing commits the pending row first, then its own
    EXPECT_TRUE(c.ExecUpdate("insert into w values(2)", __FILE__, __LINE__, 1));
    EXPECT_EQ(Count("select count(*) from w"), 2);
    // with binds
    int value = 3;
    QlArray<QlOCIBind> binds;
    // Position 1 and size 4 describe the int behind :a. The count below reuses the list, as its
    // only placeholder is at position 1 too.
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &value, "a"));
    EXPECT_TRUE(c.ExecUpdate("insert into w values(:a)", binds, __FILE__, __LINE__, 1));
    EXPECT_EQ(Count("select count(*) from w where a = 3"), 1);
    EXPECT_EQ(c.ExecStatCount("select count(*) from w where a = :a", binds, __FILE__, __LINE__), 1u);
    // a failing statement gives false and rolls back; the pending row was
    // committed before it
    EXPECT_TRUE(c.ExecUpdate("insert into w values(4)", __FILE__, __LINE__, 0));
    // Emptied first, so that the entries checked after the failing statement can only come from
    // it.
    QlErrorObj::GetInstance().Clear();
    // The call counter keeps running, so the test compares against its value before the failure.
    const int rollbacks = OciFaultCalls(c.m_pEnv, "OCITransRollback");
    EXPECT_FALSE(c.ExecUpdate("insert into w values('x')", binds, __FILE__, __LINE__, 1));
    EXPECT_EQ(OciFaultCalls(c.m_pEnv, "OCITransRollback"), rollbacks + 1);
    EXPECT_TRUE(c.IsConnected());
    // Rows 1, 2 and 3 were committed earlier and row 4 by the failing call before its own
    // statement, which makes 4.
    EXPECT_EQ(Count("select count(*) from w"), 4);
    EXPECT_GT(QlErrorObj::GetInstance().GetCount(), 0);  // the form with binds keeps the ring
    // the form without binds empties the error ring
    EXPECT_FALSE(c.ExecUpdate("insert into nosuchtable values(1)", __FILE__, __LINE__, 1));
    EXPECT_EQ(QlErrorObj::GetInstance().GetCount(), 0);
    EXPECT_EQ(Count("select count(*) from w"), 4);
}

TEST_F(QlOCIConnectionTest, ExecStatCountTellsNoRowFromFailure)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Sql("insert into w values(7)"));
    log.Reset();
    // With the single row 7, the first query must give 7, the column's value, and not 1, the
    // number of rows.
    struct {
        const char* sql;
        unsigned int count;
        bool failed;
        int errors;
    } cases[] = {
        {"select a from w", 7, false, 0},
        {"select a from w where a = 0", 0, false, 0},  // no row: level 100 only
        {"select a from nosuchtable", 0, true, 1},
    };
    for (const auto& t : cases) {
        log.Reset();
        // Preset to the opposite of the expected value, so the check fails if the call leaves the
        // flag unwritten.
        bool failed = !t.failed;
        EXPECT_EQ(kit.ExecStatCount(t.sql, __FILE__, __LINE__, &failed), t.count) << t.sql;
        EXPECT_EQ(failed, t.failed) << t.sql;
        EXPECT_EQ(log.Count(400, -100), t.errors) << t.sql;
    }
    log.Reset();
    kit.ExecStatCount("select a from w where a = 0", __FILE__, __LINE__);
    EXPECT_EQ(log.Count(100, -100), 1);
    EXPECT_EQ(log.Count(100, 1403), 1);  // the exception's own record
}

TEST_F(QlOCIConnectionTest, FailedCommitGivesFalseAndDisconnectsUntilConnect)
{
    QL_PG_REQUIRE();
    QlOCIConnection c;
    Connect(c);
    ASSERT_TRUE(c.IsConnected());
    // a status with information is no failure
    OciFaultArmCall(c.m_pEnv, "OCITransCommit", 1, OCI_SUCCESS_WITH_INFO, 24347);
    // The return value is false here as well, so it does not tell whether the logon survived;
    // IsConnected does.
    EXPECT_FALSE(c.TransCommit());
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(log.Count(400, -100), 0);
    OciFaultArmCall(c.m_pEnv, "OCITransRollback", 1, OCI_ERROR, 3113);
    // A failed rollback ends the logon just as a failed commit does.
    EXPECT_FALSE(c.TransRollBack());
    EXPECT_FALSE(c.IsConnected());
    Connect(c);
    ASSERT_TRUE(c.IsConnected());
    EXPECT_TRUE(c.ExecUpdate("insert into w values(1)", __FILE__, __LINE__, 0));
    // Drops what the failed rollback logged, so the count of 1 below belongs to the commit alone.
    log.Reset();
    // Disconnecting nulled m_pEnv, so the fault has to be armed on the handle that the new logon
    // brought.
    OciFaultArmCall(c.m_pEnv, "OCITransCommit", 1, OCI_ERROR, 3113);
    EXPECT_FALSE(c.TransCommit());
    EXPECT_EQ(log.Count(400, -100), 1);
    EXPECT_FALSE(c.IsConnected());
    // The insert was never committed, so it is lost with the logon.
    EXPECT_EQ(Count("select count(*) from w"), 0);
    // every cursor operation on it throws the one general exception
    QlOCICursor cursor(&c);
    try {
        cursor.Open();
        ADD_FAILURE() << "opened";
    } catch (QlCursorGeneralException& e) {
        EXPECT_EQ(e.GetErrorInfo().m_nErrorCode, QlOCIConnection::NotConnectedCode);
    }
    bool failed = false;
    EXPECT_EQ(c.ExecStatCount("select count(*) from w", __FILE__, __LINE__, &failed), 0u);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(c.ExecUpdate("insert into w values(1)", __FILE__, __LINE__, 1));
    Connect(c);
    ASSERT_TRUE(c.IsConnected());
    // Still 0 after the new logon: neither the lost insert nor the refused one reached the table.
    EXPECT_EQ(c.ExecStatCount("select count(*) from w", __FILE__, __LINE__), 0u);
}

TEST_F(QlOCIConnectionTest, ACursorOfAnEarlierLogonIsRefused)
{
    QL_PG_REQUIRE();
    QlOCIConnection c;
    Connect(c);
    QlOCICursor cursor(&c);
    cursor.Open();
    cursor.Prepare("select count(*) from w");
    OciFaultArmCall(c.m_pEnv, "OCITransCommit", 1, OCI_ERROR, 3113);
    EXPECT_FALSE(c.TransCommit());
    // the statement of the released environment is not touched, before and
    // after the next logon
    for (int round = 0; round < 2; ++round) {
        // Starts at 0, so an Execute that does not throw fails the comparison.
        unsigned int code = 0;
        try {
            cursor.Execute(1, __FILE__, __LINE__);
        } catch (QlCursorGeneralException& e) {
            code = e.GetErrorInfo().m_nErrorCode;
        }
        EXPECT_EQ(code, QlOCIConnection::NotConnectedCode) << round;
        // Round 0 ran without a logon; this makes round 1 run with a new one, where the old cursor
        // must still be refused.
        Connect(c);
        ASSERT_TRUE(c.IsConnected());
    }
    cursor.Close();
    // Closing and opening again ties the cursor to the current logon, after which it works
    // normally.
    cursor.Open();
    cursor.Prepare("select count(*) from w");
    cursor.Execute(0, __FILE__, __LINE__);
}
