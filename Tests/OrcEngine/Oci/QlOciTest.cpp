/*
 * Tests the OCI-style call layer against a real PostgreSQL server, from handles and pools to
 * binds, fetches, transactions, BLOB locators and temporary tables. The fixture OciTestServer
 * makes an environment and an error handle, and Prepare then makes a database, runs the
 * compatibility script in it and creates a role with a schema of the same name. The derived
 * fixtures log on as that role and share one session, svc, with their tests. Calls report through
 * a status and the shared error handle, so ErrorCode and ErrorText must be read before the next
 * call that fails. A few tests of handles, pool sizes and raw values need no server.
 */
#include "OrcEngine/Oci/QlOci.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"

#include "OciCompatScript.h"
#include "PgTestServer.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Qel::Oci;

namespace {

// The result points into s and lives no longer than s does. The calls take the length separately,
// so the ending zero is not what bounds the text.
const OraText* OciTestText(const std::string& s) { return reinterpret_cast<const OraText*>(s.c_str()); }

// An environment, an error handle and a pool on a database of the test
// server whose user (a role with a schema of its name) is the database's name.
class OciTestServer : public ::testing::Test {
protected:
    // The environment comes first because the other handles are allocated from it. Nothing here
    // touches the server, so this part also works where none is available.
    void SetUp() override
    {
        ASSERT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  OCI_SUCCESS);
        ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    }
    // Goes backwards through what was made: sessions, then the pool they came from, then the error
    // handle that those calls report to, and the environment last.
    void TearDown() override
    {
        for (OCISvcCtx* s : sessions)
            OCILogoff(s, err);
        // The pool is null when Prepare was not called, as in a run without a server.
        if (pool) {
            OCIConnectionPoolDestroy(pool, err, OCI_DEFAULT);
            OCIHandleFree(pool, OCI_HTYPE_CPOOL);
        }
        OCIHandleFree(err, OCI_HTYPE_ERROR);
        OCIHandleFree(env, OCI_HTYPE_ENV);
    }

    // The suite's database and user; false (and the test skipped) without a server.
    void Prepare(const std::string& name)
    {
        // Kept for Logon() without a name and for tests that write schema-qualified names.
        user = name;
        ASSERT_TRUE(PgTestServer::CreateDatabase(name));
        // The same database is reached by each logon through this pool; the user is given at logon
        // and is not part of the string.
        const std::string conninfo = "host=" + PgTestServer::Folder() + " dbname=" + name;
        ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
        // The three numbers are the least and greatest number of connections and the step. The
        // call fills in poolName and poolNameLength, which Logon needs, so no logon can come
        // before it.
        ASSERT_EQ(OCIConnectionPoolCreate(env, err, pool, &poolName, &poolNameLength, OciTestText(conninfo),
                                          static_cast<sb4>(conninfo.size()), 1, 4, 1, nullptr, 0, nullptr, 0,
                                          OCI_DEFAULT),
                  OCI_SUCCESS);
        // Making roles and schemas and running the script need a superuser's rights, which the
        // test's own role does not have.
        OCISvcCtx* admin = Logon("postgres");
        ASSERT_NE(admin, nullptr);
        RunCompatScript(admin);
        // The result is not checked: a role belongs to the whole server and not to a database, so
        // it may be there already from an earlier test. If it were missing for another reason, the
        // CREATE SCHEMA below would fail, and that one is checked.
        Run(admin, "CREATE ROLE " + name + " LOGIN");
        ASSERT_EQ(Run(admin, "CREATE SCHEMA " + name + " AUTHORIZATION " + name), OCI_SUCCESS) << ErrorText();
        OCILogoff(admin, err);
        // The admin session is the first in the list only because Prepare runs before any other
        // logon. It has been logged off already, so leaving it in would make TearDown log it off a
        // second time.
        sessions.erase(sessions.begin());
    }

    // The compatibility schema's script, a statement per ';' at a line's end.
    void RunCompatScript(OCISvcCtx* admin)
    {
        // An unreadable script gives an empty list, which is reported here with its path rather
        // than as a string of odd failures later on.
        const std::vector<std::string> script = OciCompatStatements();
        ASSERT_FALSE(script.empty()) << QL_OCI_COMPAT_SCRIPT;
        for (const std::string& statement : script)
            ASSERT_EQ(Run(admin, statement), OCI_SUCCESS) << statement << ": " << ErrorText();
        // A logoff rolls back what is pending, so whatever the script left uncommitted has to be
        // committed before the admin session ends.
        ASSERT_EQ(OCITransCommit(admin, err, 0), OCI_SUCCESS);
    }

    // Gives null on failure instead of asserting, so that the caller can check for it and print
    // ErrorText. A session that succeeds is put in the list for TearDown.
    OCISvcCtx* Logon(const std::string& who)
    {
        OCISvcCtx* svc = nullptr;
        // No password is passed; the pool's name takes the place of a database name, and
        // OCI_LOGON2_CPOOL says so.
        if (OCILogon2(env, err, &svc, OciTestText(who), static_cast<ub4>(who.size()), nullptr, 0, poolName,
                      static_cast<ub4>(poolNameLength), OCI_LOGON2_CPOOL) != OCI_SUCCESS)
            return nullptr;
        sessions.push_back(svc);
        return svc;
    }
    OCISvcCtx* Logon() { return Logon(user); }

    // The returned pointer is owned by the statements list and must not be freed by a test. The
    // expectations do not end the function, since it returns a value, so a text that fails to
    // prepare still gives a handle.
    OCIStmt* Prepared(const std::string& sql)
    {
        OCIStmt* st = nullptr;
        EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
        // The text is rewritten and checked in this call: an open literal is refused here and not
        // at the execution. Tests of refused texts therefore allocate a handle of their own.
        EXPECT_EQ(OCIStmtPrepare(st, err, OciTestText(sql), static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX,
                                 OCI_DEFAULT),
                  OCI_SUCCESS)
            << sql;
        statements.emplace_back(st);
        return st;
    }

    // Gives the plain status, because many tests run statements that must fail. It is meant for
    // texts without binds; the fault hook's test leaves one unbound on purpose.
    sword Run(OCISvcCtx* svc, const std::string& sql)
    {
        OCIStmt* st = Prepared(sql);
        return OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    }

    // The single integer of a one-row query; -1 when it fails.
    long long Count(OCISvcCtx* svc, const std::string& sql)
    {
        // The define is made before the execution, and the 1 passed to the execution fetches the
        // first row with it, so no separate fetch is needed.
        OCIStmt* st = Prepared(sql);
        long long value = -1;
        // With an indicator a NULL is no error; without one it would end in 1405, as
        // DefinesConvertAndReportWhatDoesNotFit shows.
        sb2 ind = 0;
        OCIDefine* def = nullptr;
        EXPECT_EQ(OCIDefineByPos(st, &def, err, 1, &value, 8, SQLT_INT, &ind, nullptr, nullptr, OCI_DEFAULT),
                  OCI_SUCCESS);
        // A status other than plain success counts as a failure, and the error stays in err for
        // the caller to read. A query whose true result is -1 cannot be told from one that failed.
        if (OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
            return -1;
        return value;
    }

    // Reads the first error record only. The code starts at 0, so 0 comes back if the call finds
    // no record.
    sb4 ErrorCode()
    {
        sb4 code = 0;
        OraText buffer[512];
        OCIErrorGet(err, 1, nullptr, &code, buffer, sizeof buffer, OCI_HTYPE_ERROR);
        return code;
    }
    std::string ErrorText()
    {
        sb4 code = 0;
        // Zeroed, so that the result is an empty string and not stray bytes when there is no
        // message.
        OraText buffer[512] = {0};
        OCIErrorGet(err, 1, nullptr, &code, buffer, sizeof buffer, OCI_HTYPE_ERROR);
        return reinterpret_cast<char*>(buffer);
    }

    // Lets unique_ptr release a handle through OCIHandleFree; the handles do not come from new, so
    // the usual delete would be wrong.
    struct StmtFree {
        void operator()(OCIStmt* s) const { OCIHandleFree(s, OCI_HTYPE_STMT); }
    };

    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCICPool* pool = nullptr;
    // Set by OCIConnectionPoolCreate and only read here. The fixture does not free it.
    OraText* poolName = nullptr;
    sb4 poolNameLength = 0;
    std::string user;
    // Sessions that TearDown has to log off. A test that logs one off itself must take it out of
    // the list first.
    std::vector<OCISvcCtx*> sessions;
    // Holds the statement handles until the fixture object goes, so a test may keep a statement
    // over commits and even over a logoff of its session.
    std::vector<std::unique_ptr<OCIStmt, StmtFree>> statements;
};

}  // namespace

// A wrong or freed handle has to give OCI_INVALID_HANDLE as a plain status. No server is needed,
// because each of these calls is refused before anything could be sent.
TEST(QlOciHandles, FreedOrWrongHandlesAreRefused)
{
    OCIEnv* env = nullptr;
    ASSERT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              OCI_SUCCESS);
    OCIError* err = nullptr;
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    OCIStmt* st = nullptr;
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
    // a statement handle passed as an error handle, then the freed statement
    EXPECT_EQ(OCIStmtPrepare(st, reinterpret_cast<OCIError*>(st), OciTestText("select 1"), 8, OCI_NTV_SYNTAX, 0),
              OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIHandleFree(st, OCI_HTYPE_STMT), OCI_SUCCESS);
    // st still holds the old address. The second free, the prepare and the fetch below must all
    // notice that the handle is gone.
    EXPECT_EQ(OCIHandleFree(st, OCI_HTYPE_STMT), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIStmtPrepare(st, err, OciTestText("select 1"), 8, OCI_NTV_SYNTAX, 0), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, 0), OCI_INVALID_HANDLE);
    // The parent of an allocation has to be an environment, so a live handle of another kind is
    // refused too.
    EXPECT_EQ(OCIHandleAlloc(err, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIHandleFree(err, OCI_HTYPE_ERROR), OCI_SUCCESS);
    // Even the call that reads errors refuses a freed error handle, and it must not write through
    // the null pointers given here.
    EXPECT_EQ(OCIErrorGet(err, 1, nullptr, nullptr, nullptr, 0, OCI_HTYPE_ERROR), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIHandleFree(env, OCI_HTYPE_ENV), OCI_SUCCESS);
}

TEST(QlOciHandles, PoolSizesAreChecked)
{
    // This test passes without a server although two of its pools are created with success:
    // creating a pool must not depend on reaching the database it names.
    OCIEnv* env = nullptr;
    ASSERT_EQ(OCIEnvCreate(&env, 3, nullptr, nullptr, nullptr, nullptr, 0, nullptr), OCI_SUCCESS);
    OCIError* err = nullptr;
    OCICPool* pool = nullptr;
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
    OraText* name = nullptr;
    sb4 length = 0;
    // The greatest number must be at least 1 and not below the least one. That refuses (2, 1) and
    // (0, 0); a least number of 0 is fine, and so are equal numbers.
    struct {
        ub4 min, max;
        sword status;
    } cases[] = {{2, 1, OCI_ERROR}, {0, 0, OCI_ERROR}, {0, 1, OCI_SUCCESS}, {3, 3, OCI_SUCCESS}};
    // All four cases use the same pool handle, so a refused size must leave it fit for the next
    // try, and a second success on it must work as well.
    for (const auto& c : cases) {
        EXPECT_EQ(OCIConnectionPoolCreate(env, err, pool, &name, &length, OciTestText("dbname=x"), 8, c.min, c.max, 1,
                                          nullptr, 0, nullptr, 0, 0),
                  c.status)
            << c.min << " " << c.max;
        if (c.status == OCI_ERROR) {
            // Only the code is asked for; the text buffer is null with size 0, which OCIErrorGet
            // has to accept.
            sb4 code = 0;
            OCIErrorGet(err, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
            EXPECT_EQ(code, 24413);
        }
    }
    // a logon through a pool name that was never made
    OCISvcCtx* svc = nullptr;
    EXPECT_EQ(OCILogon2(env, err, &svc, OciTestText("u"), 1, nullptr, 0, OciTestText("nopool"), 6, OCI_LOGON2_CPOOL),
              OCI_ERROR);
    OCIConnectionPoolDestroy(pool, err, 0);
    OCIHandleFree(pool, OCI_HTYPE_CPOOL);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
}

// Has no SetUp of its own: the test calls Prepare itself, so that it can log on under different
// names from the start.
class QlOciConnect : public OciTestServer {};

TEST_F(QlOciConnect, LogonRunsInTheUsersSchema)
{
    // Stands before Prepare, which asserts that the database can be made and would fail the test
    // where there is no server.
    QL_PG_REQUIRE();
    Prepare("qlociconnect");
    // The role was created in lower case. Logging on with the name in capitals has to reach it, as
    // Oracle does not tell the two apart.
    OCISvcCtx* svc = Logon("QLOCICONNECT");
    ASSERT_NE(svc, nullptr) << ErrorText();
    ASSERT_EQ(Run(svc, "create table t(a int)"), OCI_SUCCESS) << ErrorText();
    // The table was created without a schema, and the query names it with one. That both meet
    // shows the user's schema is the one new tables go to.
    EXPECT_EQ(Count(svc, "select count(*) from qlociconnect.t"), 0);
    EXPECT_EQ(Count(svc, "select count(*) from pg_tables where schemaname = 'qlociconnect'"), 1);
    // the compatibility schema
    EXPECT_EQ(Count(svc, "select count(*) from dual"), 1);
    // The compatibility views give names in capitals, while the server's own catalogue in the
    // check above holds them in lower case.
    EXPECT_EQ(Count(svc, "select count(*) from all_tables where owner = 'QLOCICONNECT' and table_name = 'T'"), 1);
    EXPECT_EQ(Count(svc, "select count(*) from tab"), 1);
    // Runs through the rewriting of uid to a function of the compatibility schema, which the user
    // must be allowed to call.
    EXPECT_GT(Count(svc, "select uid from dual"), 0);
    EXPECT_EQ(Count(svc, "select count(*) from all_sdo_geom_metadata"), 0);
    // a grant to PUBLIC gives the schema's usage too
    ASSERT_EQ(Run(svc, "grant select on qlociconnect.t to public"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from pg_namespace where nspname = 'qlociconnect' and "
                         "has_schema_privilege('public', oid, 'USAGE')"),
              1);
    // a password change sends the SCRAM verifier
    OCISvcCtx* admin = Logon("postgres");
    // A superuser session is needed to change the password and to read pg_authid below.
    ASSERT_NE(admin, nullptr);
    ASSERT_EQ(Run(admin, "ALTER USER qlociconnect IDENTIFIED BY \"Tiger's:pw\""), OCI_SUCCESS) << ErrorText();
    // The stored verifier begins with its method's name. This shows the password was set, without
    // a logon that uses it.
    EXPECT_EQ(Count(admin, "select count(*) from pg_authid where rolname = 'qlociconnect' and rolpassword like "
                           "'SCRAM-SHA-256$%'"),
              1);
    // Looks for the clear text in the last statements of all sessions. The query itself holds the
    // word Tiger, so it has to leave itself out by the second condition.
    EXPECT_EQ(Count(admin, "select count(*) from pg_stat_activity where query like '%Tiger%' and query not like "
                           "'%pg_stat_activity%'"),
              0);
    // an unknown user
    OCISvcCtx* none = nullptr;
    // The failed logon leaves none null and adds nothing to the sessions list, as it does not go
    // through Logon.
    EXPECT_EQ(OCILogon2(env, err, &none, OciTestText("nobody"), 6, nullptr, 0, poolName,
                        static_cast<ub4>(poolNameLength), OCI_LOGON2_CPOOL),
              OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1017);
}

class QlOciStatement : public OciTestServer {
protected:
    // Runs before each test of this fixture, so each starts with a new database and no tables of
    // its own.
    void SetUp() override
    {
        OciTestServer::SetUp();
        // Leaves svc null and lets the test's own QL_PG_REQUIRE deal with the absent server; going
        // on would fail in Prepare instead.
        if (!PgTestServer::Available())
            return;
        Prepare("qlocistatement");
        svc = Logon();
        ASSERT_NE(svc, nullptr) << ErrorText();
    }
    OCISvcCtx* svc = nullptr;
};

TEST_F(QlOciStatement, ArrayInsertThenShortFetch)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table pts(id int primary key, x number(10,3), name varchar2(20))"), OCI_SUCCESS)
        << ErrorText();
    // A row as a program keeps it, with all columns in one struct. Its size includes padding, so
    // the step from row to row has to be sizeof(Row) and not a sum of the fields.
    struct Row {
        int id;
        double x;
        char name[12];
    };
    std::vector<Row> rows(300);
    std::vector<sb2> nameNull(300, 0);
    for (int i = 0; i < 300; ++i) {
        rows[i].id = i + 1;
        rows[i].x = i * 0.5;
        std::snprintf(rows[i].name, sizeof rows[i].name, "p%d", i);
        // -1 marks a NULL. The multiples of 7 from 0 to 294 are 43 of the 300 rows, the number
        // counted after the insert.
        nameNull[i] = i % 7 == 0 ? -1 : 0;
    }
    OCIStmt* ins = Prepared("insert into pts(id, x, name) values(:id, :x, :name)");
    OCIBind* b[3] = {};
    // A bind gets the address of the first row's field and the field's size. How to reach the
    // later rows is told apart from it, by the array-of-struct calls below.
    ASSERT_EQ(OCIBindByPos(ins, &b[0], err, 1, &rows[0].id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, &b[1], err, 2, &rows[0].x, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, &b[2], err, 3, rows[0].name, sizeof rows[0].name, SQLT_STR, nameNull.data(), nullptr,
                           nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIBindArrayOfStruct(b[0], err, sizeof(Row), 0, 0, 0), OCI_SUCCESS);
    EXPECT_EQ(OCIBindArrayOfStruct(b[1], err, sizeof(Row), 0, 0, 0), OCI_SUCCESS);
    // The indicators lie in an array of their own, so their step is the size of one sb2 while the
    // values step by a whole Row.
    EXPECT_EQ(OCIBindArrayOfStruct(b[2], err, sizeof(Row), sizeof(sb2), 0, 0), OCI_SUCCESS);
    // One execution with 300 iterations, each taking the next row of the bound arrays.
    ASSERT_EQ(OCIStmtExecute(svc, ins, err, 300, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    ub4 count = 0;
    EXPECT_EQ(OCIAttrGet(ins, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(Count(svc, "select count(*) from pts where name is null"), 43);

    OCIStmt* sel = Prepared("select id, x, name from pts order by id");
    // Smaller than the result on purpose: 300 rows come as 128, 128 and 44.
    std::vector<Row> out(128);
    // Filled with 5, which is neither the 0 of a value nor the -1 of a NULL, so an indicator that
    // was not written would show.
    std::vector<sb2> outNull(128, 5);
    OCIDefine* d[3] = {};
    ASSERT_EQ(OCIDefineByPos(sel, &d[0], err, 1, &out[0].id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIDefineByPos(sel, &d[1], err, 2, &out[0].x, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIDefineByPos(sel, &d[2], err, 3, out[0].name, sizeof out[0].name, SQLT_STR, outNull.data(), nullptr,
                             nullptr, 0),
              OCI_SUCCESS);
    for (OCIDefine* one : d)
        EXPECT_EQ(OCIDefineArrayOfStruct(one, err, sizeof(Row), sizeof(sb2), 0, 0), OCI_SUCCESS);
    // With 0 iterations the query is executed without fetching, and the rows are left to
    // OCIStmtFetch.
    ASSERT_EQ(OCIStmtExecute(svc, sel, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(OCIStmtFetch(sel, err, 128, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
    EXPECT_EQ(OCIStmtFetch(sel, err, 128, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
    // A fetch writes from the start of the buffer again, so row 129 now stands where row 1 was.
    EXPECT_EQ(out[0].id, 129);
    // Marks the whole buffer before the short fetch, to tell the rows it writes from those it
    // leaves alone.
    out.assign(128, Row{-1, -1, "none"});
    // OCI_NO_DATA does not mean that nothing came: 44 rows were written. A caller finds the number
    // from OCI_ATTR_ROW_COUNT, here 300 minus the 256 it had.
    EXPECT_EQ(OCIStmtFetch(sel, err, 128, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
    EXPECT_EQ(ErrorCode(), 1403);
    EXPECT_EQ(OCIAttrGet(sel, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
    EXPECT_EQ(count, 300u);
    // 44 rows came in: ids 257 to 300; the rest of the buffer is untouched
    EXPECT_EQ(out[0].id, 257);
    // Id 257 was row 256 counted from 0, and 256 * 0.5 is 128.
    EXPECT_DOUBLE_EQ(out[0].x, 128.0);
    EXPECT_EQ(outNull[0], 0);
    EXPECT_STREQ(out[0].name, "p256");
    EXPECT_EQ(out[43].id, 300);
    EXPECT_EQ(outNull[3], -1);  // id 260: row 259 had a NULL name
    EXPECT_EQ(outNull[4], 0);
    EXPECT_EQ(out[44].id, -1);
    // A fetch after the end keeps giving OCI_NO_DATA and does not start again or fail otherwise.
    EXPECT_EQ(OCIStmtFetch(sel, err, 1, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
}

TEST_F(QlOciStatement, BindPositionsAndValues)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table b(a int, s varchar2(10))"), OCI_SUCCESS) << ErrorText();
    OCIStmt* st = Prepared("insert into b(a, s) values(:a, :s)");
    int a = 5;
    char s[8] = "";
    // The text has two binds, so 3 is one too many, and 0 fails below because positions start at
    // 1. Both give 1036 at the bind call, before any execution.
    EXPECT_EQ(OCIBindByPos(st, nullptr, err, 3, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1036);
    EXPECT_EQ(OCIBindByPos(st, nullptr, err, 0, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1036);
    // A negative size and one of nearly 2 GB are refused when binding, so no later step has to
    // reckon with them.
    EXPECT_EQ(OCIBindByPos(st, nullptr, err, 1, &a, -4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_ERROR);
    EXPECT_EQ(OCIBindByPos(st, nullptr, err, 1, &a, 0x7fffffff, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_ERROR);
    ASSERT_EQ(OCIBindByPos(st, nullptr, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    // Position 2 has no bind yet. The execution checks this and gives 1008.
    EXPECT_EQ(OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1008);
    // an empty text binds NULL; an integer bind of a size other than 4 or 8 fails at execute
    ASSERT_EQ(OCIBindByPos(st, nullptr, err, 2, s, sizeof s, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from b where s is null"), 1);
    // Binding a position again replaces the earlier bind. The size 2 is accepted at this point,
    // and only the execution, which reads the value, refuses it with 1459.
    ASSERT_EQ(OCIBindByPos(st, nullptr, err, 1, &a, 2, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1459);
    // a bind of size 0 is an empty text, NULL
    ASSERT_EQ(OCIBindByPos(st, nullptr, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    // The first position was bound with 4 bytes again just before, otherwise the bad size would
    // still stand and hide what is tested here.
    ASSERT_EQ(OCIBindByPos(st, nullptr, err, 2, s, 0, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    // Two rows, one from each good execution; the one that ended in 1459 added none.
    EXPECT_EQ(Count(svc, "select count(*) from b where s is null"), 2);
    // an unterminated literal
    OCIStmt* bad = nullptr;
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&bad), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
    EXPECT_EQ(OCIStmtPrepare(bad, err, OciTestText("select 'x from dual"), 18, OCI_NTV_SYNTAX, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1756);
    // A statement whose prepare failed has nothing to run, so executing it is an error and not a
    // repeat of some older text.
    EXPECT_EQ(OCIStmtExecute(svc, bad, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    OCIHandleFree(bad, OCI_HTYPE_STMT);
}

TEST_F(QlOciStatement, DefinesConvertAndReportWhatDoesNotFit)
{
    QL_PG_REQUIRE();
    // Five columns of which the first three go wrong in different ways: a text too long, a number
    // too large for 4 bytes, and a NULL without an indicator. The last two are good and follow the
    // bad ones.
    OCIStmt* st = Prepared("select repeat('x', 300), 5000000000, cast(null as int), '42', 7.9");
    char small[256];
    sb2 smallInd = 0;
    ub2 smallCode = 0;
    int big = 0;
    int nullValue = 7;
    char numberText[8];
    int fromText = 0;
    long long wide = 0;
    // 300 characters for a buffer of 256, one of which is the ending zero, so 255 fit.
    ASSERT_EQ(OCIDefineByPos(st, nullptr, err, 1, small, sizeof small, SQLT_STR, &smallInd, nullptr, &smallCode, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIDefineByPos(st, nullptr, err, 2, &big, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIDefineByPos(st, nullptr, err, 3, &nullValue, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIDefineByPos(st, nullptr, err, 4, &fromText, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIDefineByPos(st, nullptr, err, 5, numberText, sizeof numberText, SQLT_STR, nullptr, nullptr, nullptr,
                             0),
              OCI_SUCCESS);
    // The error reported is that of the first column, although the second and third fail as well.
    EXPECT_EQ(OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1406);
    // On a cut value the indicator gives the full length, from which a caller knows the buffer it
    // needs. The column's own return code tells which column was cut.
    EXPECT_EQ(smallInd, 300);
    EXPECT_EQ(smallCode, 1406);
    EXPECT_EQ(std::strlen(small), 255u);
    // The columns after the failing ones are still converted, so one bad column does not leave the
    // others unset.
    EXPECT_EQ(fromText, 42);
    EXPECT_STREQ(numberText, "7.9");

    // the larger buffer reads it whole; then 1455 and 1405 each on its own
    std::vector<char> large(400);
    OCIStmt* again = Prepared("select repeat('x', 300)");
    ASSERT_EQ(OCIDefineByPos(again, nullptr, err, 1, large.data(), 400, SQLT_STR, &smallInd, nullptr, nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, again, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS);
    EXPECT_EQ(std::strlen(large.data()), 300u);
    // The indicator, 300 from the run before, is back to 0 because the value fits.
    EXPECT_EQ(smallInd, 0);
    // 5000000000 is beyond 2147483647, the largest value of a signed 4-byte integer. The same
    // number into 8 bytes succeeds below.
    OCIStmt* over = Prepared("select 5000000000");
    ASSERT_EQ(OCIDefineByPos(over, nullptr, err, 1, &big, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, over, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1455);
    OCIStmt* wideOne = Prepared("select 5000000000");
    ASSERT_EQ(OCIDefineByPos(wideOne, nullptr, err, 1, &wide, 8, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, wideOne, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS);
    EXPECT_EQ(wide, 5000000000LL);
    // The run with five columns showed only the first error, so the NULL without an indicator is
    // tried alone here.
    OCIStmt* null = Prepared("select cast(null as int)");
    ASSERT_EQ(OCIDefineByPos(null, nullptr, err, 1, &nullValue, 4, SQLT_INT, nullptr, nullptr, nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, null, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1405);
}

TEST_F(QlOciStatement, LongRawAndDatesGoBothWays)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table r(id int, g bytea, d timestamp(0))"), OCI_SUCCESS) << ErrorText();
    // The layout of SQLT_LVB: a 4-byte length and then the bytes, without a gap. The size given to
    // the bind is that of the whole struct, length included.
    struct {
        uint32_t length;
        unsigned char bytes[300];
    } raw{};
    raw.length = 300;
    // Runs through byte values including 0, which would cut the value short if it were treated as
    // text.
    for (int i = 0; i < 300; ++i)
        raw.bytes[i] = static_cast<unsigned char>(i * 7);
    // A leap day late in the evening: a mistake in the month lengths or a shift of time zone would
    // move it to another date.
    OCIDate date{2024, 2, 29, {23, 59, 58}};
    OCIStmt* ins = Prepared("insert into r values(1, :g, :d)");
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 1, &raw, sizeof raw, SQLT_LVB, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 2, &date, sizeof date, SQLT_ODT, nullptr, nullptr, nullptr, 0, nullptr,
                           0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();

    // Has room for 256 of the 300 bytes, so this define has to end in 1406 like a text that is too
    // long.
    struct {
        uint32_t length;
        unsigned char bytes[256];
    } small{};
    OCIStmt* sel = Prepared("select g from r");
    ASSERT_EQ(OCIDefineByPos(sel, nullptr, err, 1, &small, sizeof small, SQLT_LVB, nullptr, nullptr, nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, sel, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1406);
    // Starts out as zeros, so bytes that did not arrive would differ in the comparison below.
    decltype(raw) back{};
    OCIDate dateBack{};
    OCIStmt* whole = Prepared("select g, d from r");
    ASSERT_EQ(OCIDefineByPos(whole, nullptr, err, 1, &back, sizeof back, SQLT_LVB, nullptr, nullptr, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIDefineByPos(whole, nullptr, err, 2, &dateBack, sizeof dateBack, SQLT_ODT, nullptr, nullptr, nullptr,
                             0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, whole, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(back.length, 300u);
    EXPECT_EQ(std::memcmp(back.bytes, raw.bytes, 300), 0);
    EXPECT_EQ(dateBack.OCIDateYYYY, 2024);
    EXPECT_EQ(dateBack.OCIDateDD, 29);
    EXPECT_EQ(dateBack.OCIDateTime.OCITimeSS, 58);
}

class QlOciTransaction : public OciTestServer {
protected:
    void SetUp() override
    {
        OciTestServer::SetUp();
        if (!PgTestServer::Available())
            return;
        Prepare("qlocitransaction");
        svc = Logon();
        ASSERT_NE(svc, nullptr) << ErrorText();
        // The small table is made for failing: a repeated id gives 1, a NULL in s gives 1400, and
        // more than four characters in s give 12899.
        ASSERT_EQ(Run(svc, "create table k(id int primary key, s varchar2(4) not null)"), OCI_SUCCESS)
            << ErrorText();
    }
    OCISvcCtx* svc = nullptr;

    // Fetches st by 700 rows into ids and xs (defined on them) to its end:
    // rows 1..rows once and in order, x = id * 0.25.
    void ExpectRowsInOrder(OCIStmt* st, const int32_t* ids, const double* xs, int rows)
    {
        // next is the id expected now and also counts the rows over all fetches, while i starts
        // again at 0 with each one.
        int next = 1;
        // At most ten fetches, so a cursor that never ends fails the final check instead of
        // hanging. 3000 rows need five.
        for (int round = 0; round < 10; ++round) {
            const sword r = OCIStmtFetch(st, err, 700, OCI_FETCH_NEXT, 0);
            ASSERT_TRUE(r == OCI_SUCCESS || r == OCI_NO_DATA) << ErrorText();
            ub4 total = 0;
            // The row count covers all fetches so far, so the rows of this one are those from next
            // up to total: after the second full fetch total is 1400 and next runs from 701.
            ASSERT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &total, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
            for (int i = 0; next <= static_cast<int>(total); ++i, ++next) {
                ASSERT_EQ(ids[i], next);
                // Exact comparison is right here: a multiple of 0.25 of this size has an exact
                // binary form.
                ASSERT_EQ(xs[i], next * 0.25);
            }
            if (r == OCI_NO_DATA)
                break;
        }
        // Catches rows that are missing at the end, which the loop cannot see because it stops at
        // total.
        EXPECT_EQ(next - 1, rows);
    }
};

TEST_F(QlOciTransaction, AFailingStatementUndoesOnlyItself)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "insert into k values(1, 'a')"), OCI_SUCCESS) << ErrorText();
    // On this server an error ends the whole transaction unless a savepoint stands before it. The
    // next insert and the count of 2 show that the first row outlived the failure.
    EXPECT_EQ(Run(svc, "insert into k values(1, 'b')"), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1);
    ASSERT_EQ(Run(svc, "insert into k values(2, 'c')"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from k"), 2);
    // Both rows go with the rollback, so the statements did share one transaction and none was
    // committed by itself.
    EXPECT_EQ(OCITransRollback(svc, err, 0), OCI_SUCCESS);
    EXPECT_EQ(Count(svc, "select count(*) from k"), 0);

    // an array insert whose third row fails keeps the two before it
    int ids[4] = {10, 11, 10, 12};
    OCIStmt* ins = Prepared("insert into k values(:1, 'x')");
    OCIBind* b = nullptr;
    // No array-of-struct call follows, so the iterations step through the array by the bound size
    // of 4 bytes.
    ASSERT_EQ(OCIBindByPos(ins, &b, err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0), OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, ins, err, 4, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1);
    ub4 count = 0;
    EXPECT_EQ(OCIAttrGet(ins, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
    // The count is that of the rows written before the failure. The fourth value, 12, is not tried
    // although it would have been fine.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Count(svc, "select count(*) from k"), 2);
    EXPECT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
}

// A statement's savepoint is made in its own round trip and released in the
// next one's, a query read to its end is closed by the next statement: none
// of it shows.
TEST_F(QlOciTransaction, StatementsRunAgainAndFailOnlyThemselvesInOneTransaction)
{
    QL_PG_REQUIRE();
    OCIStmt* sel = Prepared("select id from k order by id");
    // The define is made once and serves all three rounds, since running a statement again does
    // not drop its defines.
    int ids[4] = {};
    ASSERT_EQ(OCIDefineByPos(sel, nullptr, err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(Run(svc, "insert into k values(1, 'a')"), OCI_SUCCESS) << ErrorText();
    for (int round = 0; round < 3; ++round) {
        // the query read to its end, then run again
        ASSERT_EQ(OCIStmtExecute(svc, sel, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << round << ErrorText();
        // Fewer than four rows are there, so one fetch reaches the end and gives OCI_NO_DATA along
        // with the rows.
        EXPECT_EQ(OCIStmtFetch(sel, err, 4, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
        ub4 count = 0;
        EXPECT_EQ(OCIAttrGet(sel, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
        EXPECT_EQ(count, static_cast<ub4>(round + 1));
        // Round 0 sees id 1, round 1 sees 1 and 2, round 2 sees 1 to 3; the entry at the round's
        // index is the row added last.
        EXPECT_EQ(ids[round], round + 1);
        // A failure between two runs of the query must undo neither the rows nor the query's
        // ability to run again.
        EXPECT_EQ(Run(svc, "insert into k values(1, 'b')"), OCI_ERROR);
        EXPECT_EQ(ErrorCode(), 1);
        ASSERT_EQ(Run(svc, "insert into k values(" + std::to_string(round + 2) + ", 'c')"), OCI_SUCCESS)
            << ErrorText();
    }
    // The first row and one from each of the three rounds.
    EXPECT_EQ(Count(svc, "select count(*) from k"), 4);
    EXPECT_EQ(OCITransRollback(svc, err, 0), OCI_SUCCESS);
    EXPECT_EQ(Count(svc, "select count(*) from k"), 0);

    // refused before it reaches the server (a value that cannot be sent),
    // alone in its transaction, and in the middle of an array
    double values[3] = {1, 2, 3};
    OCIStmt* ins = Prepared("insert into k values(:1, 'x')");
    OCIBind* b = nullptr;
    ASSERT_EQ(OCIBindByPos(ins, &b, err, 1, values, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    // Infinity has no form as an Oracle number, so the layer refuses it with 1426 itself.
    values[0] = HUGE_VAL;
    EXPECT_EQ(OCIStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1426);
    // The refused statement was the only one in its transaction. Committing must still work and
    // not find a transaction half begun.
    EXPECT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    values[0] = 1;
    values[2] = HUGE_VAL;
    OCIStmt* one = Prepared("update k set s = 'y' where id = :1");
    OCIBind* ob = nullptr;
    ASSERT_EQ(OCIBindByPos(one, &ob, err, 1, values, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    // The third of three updates is refused. The table is empty at this point, so the first two
    // touch no row, and only the handling of the failure is tested.
    EXPECT_EQ(OCIStmtExecute(svc, one, err, 3, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1426);
    // The same array as an insert: 1 and 2 are written before the infinity stops it, which the
    // count of 2 and the sum of 3 confirm.
    EXPECT_EQ(OCIStmtExecute(svc, ins, err, 3, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1426);
    EXPECT_EQ(Count(svc, "select count(*) from k"), 2);
    EXPECT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select sum(id) from k"), 3);
}

// An INSERT, UPDATE or DELETE run again runs as the server's prepared
// statement of the connection: its rows, failures and returned values are
// the text's, over changes of its table by another connection and by its own DDL.
TEST_F(QlOciTransaction, StatementsRunAgainFollowTheirTablesChanges)
{
    QL_PG_REQUIRE();
    // A second session of the same user, so both may change the table and each has its own
    // prepared statements.
    OCISvcCtx* other = Logon();
    ASSERT_NE(other, nullptr) << ErrorText();
    // The target of INTO is bound like a value, at position 3, after the two of the VALUES list.
    OCIStmt* ins = Prepared("insert into k values(:1, :2) returning id into :3");
    int id = 0, back = 0;
    char text[5] = {0};
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 2, text, sizeof text, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 3, &back, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    // The binds keep the addresses of id, text and back, so writing new values there is enough for
    // the next execution. back is set to -1 to keep the last result from passing for a new one.
    auto insert = [&](int value, const char* s) {
        id = value;
        std::snprintf(text, sizeof text, "%s", s);
        back = -1;
        return OCIStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0);
    };
    struct Case {
        int id;
        const char* text;
        sb4 code;  // 0: written
    };
    // Good and failing rows mixed, so that the prepared statement is used again right after a
    // failure. The empty text counts as NULL and meets the NOT NULL column, hence 1400.
    const Case cases[] = {{1, "a", 0}, {2, "a", 0}, {3, "a", 0}, {2, "b", 1}, {9, "", 1400}, {4, "c", 0}, {4, "d", 1}};
    for (const Case& c : cases) {
        if (c.code == 0) {
            ASSERT_EQ(insert(c.id, c.text), OCI_SUCCESS) << c.id << ": " << ErrorText();
            EXPECT_EQ(back, c.id);
        } else {
            EXPECT_EQ(insert(c.id, c.text), OCI_ERROR) << c.id;
            EXPECT_EQ(ErrorCode(), c.code) << c.id;
        }
    }
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    // Ids 1 to 4 were written; the three failing rows left nothing.
    EXPECT_EQ(Count(svc, "select sum(id) from k"), 10);
    // The count began a transaction of its own and holds a lock on the table. Without this commit
    // the ALTER TABLE of the other session would wait for it without end.
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);

    // the returned column's type changed by the other connection
    ASSERT_EQ(Run(other, "alter table k alter column id type bigint"), OCI_SUCCESS) << ErrorText();
    // The statement was prepared while id was an int. Its returned value now comes as a bigint and
    // must still land in the 4 bytes bound for it.
    ASSERT_EQ(insert(5, "e"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(back, 5);
    ASSERT_EQ(insert(6, "e"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(back, 6);
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    // the table dropped, then made anew
    ASSERT_EQ(Run(other, "drop table k"), OCI_SUCCESS) << ErrorText();
    // With its table gone the statement gives 942 like any text would, and no error that speaks of
    // a prepared statement.
    EXPECT_EQ(insert(7, "f"), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 942);
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(other, "create table k(id int primary key, s varchar2(4) not null)"), OCI_SUCCESS) << ErrorText();
    // The same handle works again on the new table, without being prepared or bound anew.
    ASSERT_EQ(insert(7, "f"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(back, 7);
    // a column added by its own DDL
    ASSERT_EQ(Run(svc, "alter table k add t varchar2(4)"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(insert(8, "g"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(insert(9, "g"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(back, 9);

    // an UPDATE run again: the rows each run touches
    OCIStmt* up = Prepared("update k set t = :1 where id >= :2");
    int from = 0;
    ASSERT_EQ(OCIBindByPos(up, nullptr, err, 1, text, sizeof text, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(up, nullptr, err, 2, &from, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    for (int round = 0; round < 3; ++round) {
        from = 7 + round;
        std::snprintf(text, sizeof text, "u%d", round);
        ASSERT_EQ(OCIStmtExecute(svc, up, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
        ub4 count = 0;
        EXPECT_EQ(OCIAttrGet(up, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
        // The table holds ids 7, 8 and 9. The rounds start at 7, 8 and 9 and so touch 3, 2 and 1
        // rows.
        EXPECT_EQ(count, static_cast<ub4>(3 - round));
    }
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    // Each round overwrites the rows from its start upwards, so u0 is left on id 7 alone and u2
    // stands on id 9.
    EXPECT_EQ(Count(svc, "select count(*) from k where t = 'u0'"), 1);
    EXPECT_EQ(Count(svc, "select count(*) from k where t = 'u2'"), 1);
    EXPECT_EQ(Count(svc, "select sum(id) from k"), 24);
}

TEST_F(QlOciTransaction, DdlCommitsWhatIsPendingEvenWhenItFails)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "insert into k values(1, 'a')"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "create table k2(a int)"), OCI_SUCCESS) << ErrorText();
    // The CREATE TABLE has already committed the row, as in Oracle, and the rollback finds nothing
    // to undo.
    EXPECT_EQ(OCITransRollback(svc, err, 0), OCI_SUCCESS);
    EXPECT_EQ(Count(svc, "select count(*) from k"), 1);
    ASSERT_EQ(Run(svc, "insert into k values(2, 'b')"), OCI_SUCCESS) << ErrorText();
    // The table exists, so this fails, but the pending row 2 has been committed by then. That is
    // why the count below is 2 after the rollback.
    EXPECT_EQ(Run(svc, "create table k2(a int)"), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 955);
    EXPECT_EQ(OCITransRollback(svc, err, 0), OCI_SUCCESS);
    EXPECT_EQ(Count(svc, "select count(*) from k"), 2);
    // logoff rolls back
    ASSERT_EQ(Run(svc, "insert into k values(3, 'c')"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(OCILogoff(svc, err), OCI_SUCCESS);
    // Takes the closed session out before TearDown sees it. It is the first one, since the
    // fixture's svc is the first logon after Prepare.
    sessions.erase(sessions.begin());
    svc = Logon();
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(Count(svc, "select count(*) from k"), 2);
}

TEST_F(QlOciTransaction, AQueryKeepsFetchingOverCommitAndRollback)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "insert into k select g, 'r' from generate_series(1, 5) g"), OCI_SUCCESS) << ErrorText();
    // The commit has to come first: it also makes the five inserted rows lasting. With the
    // rollback first they would be gone before the second round.
    for (const bool commit : {true, false}) {
        OCIStmt* sel = Prepared("select id from k order by id");
        int id = 0;
        ASSERT_EQ(OCIDefineByPos(sel, nullptr, err, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
        // One iteration, so the first row comes with the execution and the rest stay with the open
        // query.
        ASSERT_EQ(OCIStmtExecute(svc, sel, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
        EXPECT_EQ(id, 1);
        EXPECT_EQ(commit ? OCITransCommit(svc, err, 0) : OCITransRollback(svc, err, 0), OCI_SUCCESS);
        // A plain cursor of the server ends with its transaction, so the layer has to keep the
        // remaining rows in some way for this fetch to succeed.
        EXPECT_EQ(OCIStmtFetch(sel, err, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << commit;
        EXPECT_EQ(id, 2);
    }
}

TEST_F(QlOciTransaction, TwoConnectionsSeeOnlyCommittedRowsAndLocks)
{
    QL_PG_REQUIRE();
    OCISvcCtx* other = Logon();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(Run(svc, "insert into k values(1, 'a')"), OCI_SUCCESS) << ErrorText();
    // The count also begins a transaction in the other session. After the commit it sees the row
    // all the same, so a statement there looks at what is committed when it starts.
    EXPECT_EQ(Count(other, "select count(*) from k"), 0);
    EXPECT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
    EXPECT_EQ(Count(other, "select count(*) from k"), 1);
    EXPECT_EQ(OCITransCommit(other, err, 0), OCI_SUCCESS);
    // a row taken for update blocks the other connection
    EXPECT_EQ(Count(svc, "select id from k where id = 1 for update"), 1);
    // The count gives -1 because the query fails. nowait makes it fail at once with 54; a plain
    // FOR UPDATE would wait for the first session, which is this same thread, and never return.
    EXPECT_EQ(Count(other, "select id from k where id = 1 for update nowait"), -1);
    EXPECT_EQ(ErrorCode(), 54);
    EXPECT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
    EXPECT_EQ(OCITransRollback(other, err, 0), OCI_SUCCESS);
    // The row can be locked now that the first session's commit has given it up.
    EXPECT_EQ(Count(other, "select id from k where id = 1 for update nowait"), 1);
}

TEST_F(QlOciTransaction, ServerErrorsGiveOracleCodesWithoutValues)
{
    QL_PG_REQUIRE();
    // Left uncommitted through the whole test, so the count at the end also shows that none of the
    // failures ended the transaction.
    ASSERT_EQ(Run(svc, "insert into k values(1, 'a')"), OCI_SUCCESS) << ErrorText();
    struct {
        const char* sql;
        sb4 code;
    } cases[] = {
        {"select * from nosuch", 942},
        {"select nosuch from k", 904},
        {"create table k(a int)", 955},
        {"insert into k values(1, 'z')", 1},
        {"insert into k values(2, null)", 1400},
        {"update k set s = null", 1407},
        {"insert into k values(3, 'toolong')", 12899},
        {"select cast(123456 as numeric(3))", 1438},
        {"select to_timestamp('2024-13-45', 'YYYY-MM-DD')", 1861},
        {"selec 1", 900},
        {"select id, count(*) from k", 979},
    };
    // All the statements run in one transaction, one failure after the other. A NULL in the same
    // column gives 1400 from an INSERT and 1407 from an UPDATE, so the code depends on the kind of
    // statement as well.
    for (const auto& c : cases) {
        EXPECT_EQ(Run(svc, c.sql), OCI_ERROR) << c.sql;
        EXPECT_EQ(ErrorCode(), c.code) << c.sql << ": " << ErrorText();
    }
    // a value that is no number: the text does not carry the bound value
    OCIStmt* st = Prepared("insert into k values(:1, 'q')");
    // The server's own message for a text that is no number quotes the text. Bound values may be
    // private, so the message passed on must leave it out.
    char secret[] = "s3cr3tvalue";
    ASSERT_EQ(OCIBindByPos(st, nullptr, err, 1, secret, sizeof secret, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr,
                           0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1722);
    EXPECT_EQ(ErrorText().find("s3cr3t"), std::string::npos) << ErrorText();
    // none of them undid the first row
    EXPECT_EQ(Count(svc, "select count(*) from k"), 1);
}

TEST_F(QlOciStatement, DescribeGivesOracleTypes)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table dsc(id INT not null, v Number(10,3), s VarChar2(20), c char(3), d DATE, r long raw, "
                       "b BLOB, n NVARCHAR2(5))"),
              OCI_SUCCESS)
        << ErrorText();
    OCIStmt* st = Prepared("select id, v, s, c, d, r, id + 1, b, n from dsc");
    // The table has no rows and none are asked for: the description depends on the query and not
    // on its data.
    ASSERT_EQ(OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    ub4 columns = 0;
    EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &columns, nullptr, OCI_ATTR_PARAM_COUNT, err), OCI_SUCCESS);
    ASSERT_EQ(columns, 9u);
    // The expected attributes in the order they are read below. Names are in capitals even for the
    // server's default name of an expression, and the size of a NUMBER is 22 whatever its
    // precision.
    struct {
        const char* name;
        ub2 type, size;
        sb2 precision;
        sb1 scale;
        ub1 nullable, charUsed;
    } expected[] = {
        {"ID", SQLT_NUM, 22, 38, 0, 0, 0},         {"V", SQLT_NUM, 22, 10, 3, 1, 0},
        {"S", SQLT_CHR, 20, 0, 0, 1, 1},           {"C", SQLT_AFC, 3, 0, 0, 1, 1},
        {"D", SQLT_DAT, 7, 0, 0, 1, 0},            {"R", SQLT_LBI, 0, 0, 0, 1, 0},
        {"?COLUMN?", SQLT_NUM, 22, 0, -127, 1, 0},  // an expression
        {"B", SQLT_BLOB, 4000, 0, 0, 1, 0},        {"N", SQLT_CHR, 10, 0, 0, 1, 1},  // as declared
    };
    // Parameters are counted from 1, the table from 0.
    for (ub4 i = 0; i < columns; ++i) {
        void* param = nullptr;
        ASSERT_EQ(OCIParamGet(st, OCI_HTYPE_STMT, err, &param, i + 1), OCI_SUCCESS);
        OraText* name = nullptr;
        ub4 nameLength = 0;
        // The start values of the variables from here on differ from what most columns should
        // give, so an attribute that was not written is likely to show.
        ub2 type = 0, size = 0;
        sb2 precision = -1;
        sb1 scale = -1;
        ub1 nullable = 9, charUsed = 9;
        EXPECT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLength, OCI_ATTR_NAME, err), OCI_SUCCESS);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, err);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, err);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, err);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &nullable, nullptr, OCI_ATTR_IS_NULL, err);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &charUsed, nullptr, OCI_ATTR_CHAR_USED, err);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), nameLength), expected[i].name);
        EXPECT_EQ(type, expected[i].type) << i;
        EXPECT_EQ(size, expected[i].size) << i;
        // Precision and scale are compared for numbers only.
        if (type == SQLT_NUM) {
            EXPECT_EQ(precision, expected[i].precision) << i;
            EXPECT_EQ(scale, expected[i].scale) << i;
        }
        EXPECT_EQ(nullable, expected[i].nullable) << i;
        EXPECT_EQ(charUsed, expected[i].charUsed) << i;
        if (charUsed) {
            ub2 chars = 0;
            OCIAttrGet(param, OCI_DTYPE_PARAM, &chars, nullptr, OCI_ATTR_CHAR_SIZE, err);
            // NVARCHAR2 counts two bytes a character: the last column is 10 bytes long and 5
            // characters. For the other character columns both numbers are the same.
            EXPECT_EQ(chars, i == 8 ? 5 : expected[i].size) << i;
        }
        // Each parameter is a descriptor of its own that the caller frees. The second free must be
        // refused, as with handles.
        EXPECT_EQ(OCIDescriptorFree(param, OCI_DTYPE_PARAM), OCI_SUCCESS);
        EXPECT_EQ(OCIDescriptorFree(param, OCI_DTYPE_PARAM), OCI_INVALID_HANDLE);
    }
    void* none = nullptr;
    // There are nine columns, so position 10 is one beyond the last.
    EXPECT_EQ(OCIParamGet(st, OCI_HTYPE_STMT, err, &none, 10), OCI_ERROR);
    // a numeric expression: precision 0, scale -127
    OCIStmt* expr = Prepared("select v * 2 from dsc");
    // v is declared with precision 10 and scale 3, but the product has no declared type and is
    // described as an open number.
    ASSERT_EQ(OCIStmtExecute(svc, expr, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    void* param = nullptr;
    ASSERT_EQ(OCIParamGet(expr, OCI_HTYPE_STMT, err, &param, 1), OCI_SUCCESS);
    sb2 precision = -1;
    sb1 scale = 0;
    OCIAttrGet(param, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, err);
    OCIAttrGet(param, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, err);
    EXPECT_EQ(precision, 0);
    EXPECT_EQ(scale, -127);
    OCIDescriptorFree(param, OCI_DTYPE_PARAM);
}

TEST(QlOciRaw, RawValuesAreLongVarrawValues)
{
    OCIEnv* env = nullptr;
    ASSERT_EQ(OCIEnvCreate(&env, 3, nullptr, nullptr, nullptr, nullptr, 0, nullptr), OCI_SUCCESS);
    OCIError* err = nullptr;
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    OCIRaw* raw = nullptr;
    // With a null pointer this allocates. The 8 is room, not content, so the size is still 0.
    ASSERT_EQ(OCIRawResize(env, err, 8, &raw), OCI_SUCCESS);
    EXPECT_EQ(OCIRawSize(env, raw), 0u);
    const ub1 bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The pointer is passed by address because growing from 8 to 10 bytes may move the value.
    ASSERT_EQ(OCIRawAssignBytes(env, err, bytes, 10, &raw), OCI_SUCCESS);  // beyond the capacity: it grows
    EXPECT_EQ(OCIRawSize(env, raw), 10u);
    EXPECT_EQ(std::memcmp(OCIRawPtr(env, raw), bytes, 10), 0);
    uint32_t length = 0;
    // Reads the length from the first four bytes without OCIRawSize; this layout is what lets a
    // raw value be bound directly.
    std::memcpy(&length, raw, 4);  // the long-varraw layout: bindable as SQLT_LVB
    EXPECT_EQ(length, 10u);
    // Making it smaller cuts the value, so the size goes from 10 to 4 and the fourth byte is the
    // last one left.
    ASSERT_EQ(OCIRawResize(env, err, 4, &raw), OCI_SUCCESS);
    EXPECT_EQ(OCIRawSize(env, raw), 4u);
    EXPECT_EQ(OCIRawPtr(env, raw)[3], 4);
    // A size of 0 frees the value and sets the pointer to null. The next line shows that a null
    // value may still be asked for its size.
    EXPECT_EQ(OCIRawResize(env, err, 0, &raw), OCI_SUCCESS);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(OCIRawSize(env, raw), 0u);
    // With the 4-byte length in front, a size of 0xFFFFFFFF would no longer fit in 32 bits, so it
    // has to be refused and not wrap to a small number.
    EXPECT_EQ(OCIRawResize(env, err, 0xFFFFFFFFu, &raw), OCI_ERROR);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
}

TEST_F(QlOciStatement, AllTabColumnsGivesOracleValues)
{
    QL_PG_REQUIRE();
    // Two columns more come by ALTER TABLE, because both ways of declaring a column have to record
    // its Oracle type.
    ASSERT_EQ(Run(svc, "create table atc(a INT not null, b Number(10,3), c VarChar2(20), d DATE)"), OCI_SUCCESS)
        << ErrorText();
    ASSERT_EQ(Run(svc, "alter table atc add(e BLOB, \"F\" NVARCHAR2(6))"), OCI_SUCCESS)
        << ErrorText();
    // The conditions use capitals although the table was created in lower case, as the view gives
    // names in Oracle's form.
    OCIStmt* st = Prepared("select column_name, data_type, data_length, nullable, column_id from all_tab_columns "
                           "where owner = 'QLOCISTATEMENT' and table_name = 'ATC' order by column_id");
    char name[32], type[32], nullable[4];
    int length = 0, id = 0;
    sb2 ind[5];
    OCIDefineByPos(st, nullptr, err, 1, name, sizeof name, SQLT_STR, &ind[0], nullptr, nullptr, 0);
    OCIDefineByPos(st, nullptr, err, 2, type, sizeof type, SQLT_STR, &ind[1], nullptr, nullptr, 0);
    OCIDefineByPos(st, nullptr, err, 3, &length, 4, SQLT_INT, &ind[2], nullptr, nullptr, 0);
    OCIDefineByPos(st, nullptr, err, 4, nullable, sizeof nullable, SQLT_STR, &ind[3], nullptr, nullptr, 0);
    OCIDefineByPos(st, nullptr, err, 5, &id, 4, SQLT_INT, &ind[4], nullptr, nullptr, 0);
    ASSERT_EQ(OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    // Lengths are written as text to fit the table and are compared through to_string. A NUMBER is
    // 22 long and a DATE 7, whatever the server uses, and NVARCHAR2(6) gives 12, two bytes a
    // character.
    const char* expected[][4] = {
        {"A", "NUMBER", "22", "N"}, {"B", "NUMBER", "22", "Y"},      {"C", "VARCHAR2", "20", "Y"},
        {"D", "DATE", "7", "Y"},    {"E", "BLOB", "4000", "Y"},      {"F", "NVARCHAR2", "12", "Y"}};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << ErrorText();
        EXPECT_STREQ(name, expected[i][0]);
        EXPECT_STREQ(type, expected[i][1]);
        EXPECT_EQ(std::to_string(length), expected[i][2]);
        EXPECT_STREQ(nullable, expected[i][3]);
        // The added columns go on with numbers 5 and 6, so the order by column_id matches the
        // order of the table above.
        EXPECT_EQ(id, i + 1);
    }
    EXPECT_EQ(OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
}

TEST_F(QlOciStatement, FaultHookDrivesStatusesAndCountsCalls)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table fh(a int)"), OCI_SUCCESS) << ErrorText();
    // The fixture has executed statements before this, so only the difference to this number can
    // be checked at the end.
    const int executes = OciFaultCalls(env, "OCIStmtExecute");
    // the next statement containing the pattern fails with the code asked for
    OciFaultArmStatement(env, "insert into fh", OCI_ERROR, 60);
    // The bind is left without a value. A real run would end in 1008, so the code 60 shows that
    // the fault answered in its place.
    EXPECT_EQ(Run(svc, "insert into fh values(:1)"), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 60);
    // A fault serves once: the text contains the armed pattern too, yet this one goes through.
    EXPECT_EQ(Run(svc, "insert into fh values(1)"), OCI_SUCCESS) << ErrorText();
    // the second execute from now succeeds with information
    OciFaultArmCall(env, "OCIStmtExecute", 2, OCI_SUCCESS_WITH_INFO, 24347);
    // The fault is set for the second call from now, so this first one is untouched.
    EXPECT_EQ(Run(svc, "insert into fh values(2)"), OCI_SUCCESS);
    EXPECT_EQ(Run(svc, "insert into fh values(3)"), OCI_SUCCESS_WITH_INFO);
    EXPECT_EQ(ErrorCode(), 24347);
    // Three rows, from the values 1, 2 and 3: the call that gave OCI_SUCCESS_WITH_INFO did its
    // work, while the one that failed wrote nothing.
    EXPECT_EQ(Count(svc, "select count(*) from fh"), 3);
    // a fetch that ends with no data
    OCIStmt* sel = Prepared("select a from fh order by a");
    int a = 0;
    ASSERT_EQ(OCIDefineByPos(sel, nullptr, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, sel, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
    OciFaultArmCall(env, "OCIStmtFetch", 1, OCI_NO_DATA, 0);
    EXPECT_EQ(OCIStmtFetch(sel, err, 1, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
    // No code was asked for with this fault, yet the error handle holds 1403 as after a true end
    // of data.
    EXPECT_EQ(ErrorCode(), 1403);
    EXPECT_EQ(OCIStmtFetch(sel, err, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
    // The row with 1 was used up by the call that reported no data, so the next fetch goes on with
    // 2.
    EXPECT_EQ(a, 2);
    // Four inserts, the count and the query make six. The insert that failed by the fault is
    // counted too.
    EXPECT_EQ(OciFaultCalls(env, "OCIStmtExecute"), executes + 6);
    // the texts sent carry placeholders, never the values
    const std::vector<std::string> sent = OciFaultStatements(env);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "select a from fh order by a");
    // The text with $1 belongs to the insert that the fault stopped, so statements are recorded
    // even when they are not run.
    bool placeholder = false;
    for (const std::string& text : sent)
        placeholder = placeholder || text == "insert into fh values($1)";
    EXPECT_TRUE(placeholder);
}

TEST_F(QlOciStatement, RewrittenShapesRunOnTheServer)
{
    QL_PG_REQUIRE();
    // The other test file checks these rewritings as texts; here they have to be valid for the
    // server and give the right values.
    ASSERT_EQ(Run(svc, "create sequence qlocistatement.sq"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "create table rw(id int, g blob, d date, s varchar2(8)) nologging"), OCI_SUCCESS) << ErrorText();
    // PostgreSQL does not allow a schema in front of a new index's name, so this succeeds only if
    // the prefix has been removed.
    ASSERT_EQ(Run(svc, "create index qlocistatement.rw_i on qlocistatement.rw(id)"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "insert into rw values(qlocistatement.sq.NEXTVAL, Empty_Blob(), "
                       "to_date('2024-05-06 01:02:03', 'YYYY-MM-DD HH:MI:SS'), '')"),
              OCI_SUCCESS)
        << ErrorText();
    // The sequence is named without its schema this time and must give the next number of the same
    // sequence.
    ASSERT_EQ(Run(svc, "insert into rw values(sq.nextval, Empty_Blob(), SYSDATE - 1, 'b')"), OCI_SUCCESS)
        << ErrorText();
    ASSERT_EQ(Run(svc, "alter table rw ADD( n Number(6,1), t VarChar2(4) )"), OCI_SUCCESS) << ErrorText();
    // Four columns from the CREATE and two from the ADD list.
    EXPECT_EQ(Count(svc, "select count(*) from all_tab_columns where table_name = 'RW'"), 6);
    EXPECT_EQ(Count(svc, "select max(id) from rw"), 2);
    // Empty_Blob() is a value of length 0 and not NULL, unlike the empty text in s, which the next
    // line finds as NULL.
    EXPECT_EQ(Count(svc, "select count(*) from rw where length(g) = 0"), 2);
    EXPECT_EQ(Count(svc, "select count(*) from rw where s is null"), 1);
    EXPECT_EQ(Count(svc, "select count(*) from rw where d < SYSDATE"), 2);
    // The hour written as 01 is read back as 1, so the time of day survived the conversion of
    // to_date.
    EXPECT_EQ(Count(svc, "select extract(hour from d) from rw where id = 1"), 1);
}

TEST_F(QlOciStatement, Utf8EnvironmentConvertsTextsBothWays)
{
    QL_PG_REQUIRE();
    OCIEnv* other = nullptr;
    // An unknown character set is refused, and the environment pointer stays null.
    EXPECT_EQ(OCIEnvNlsCreate(&other, 3, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 871, 0), OCI_ERROR);
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(OCIEnvNlsCreate(&other, 3, nullptr, nullptr, nullptr, nullptr, 0, nullptr, OCI_UTF8_CHARSET, 0),
              OCI_SUCCESS);
    // Handles belong to their environment, so the second one needs its own error handle, pool and
    // statement, and the helpers of the fixture cannot be used with it.
    OCIError* otherErr = nullptr;
    OCICPool* otherPool = nullptr;
    ASSERT_EQ(OCIHandleAlloc(other, reinterpret_cast<void**>(&otherErr), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(other, reinterpret_cast<void**>(&otherPool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
    const std::string conninfo = "host=" + PgTestServer::Folder() + " dbname=" + user;
    OraText* name = nullptr;
    sb4 nameLength = 0;
    ASSERT_EQ(OCIConnectionPoolCreate(other, otherErr, otherPool, &name, &nameLength, OciTestText(conninfo),
                                      static_cast<sb4>(conninfo.size()), 1, 2, 1, nullptr, 0, nullptr, 0, 0),
              OCI_SUCCESS);
    OCISvcCtx* utf8 = nullptr;
    ASSERT_EQ(OCILogon2(other, otherErr, &utf8, OciTestText(user), static_cast<ub4>(user.size()), nullptr, 0, name,
                        static_cast<ub4>(nameLength), OCI_LOGON2_CPOOL),
              OCI_SUCCESS);
    // Made through the GB18030 session. DDL is committed at once, so the UTF-8 session can see the
    // table.
    ASSERT_EQ(Run(svc, "create table cs(s varchar2(10))"), OCI_SUCCESS) << ErrorText();
    // U+4E2D in UTF-8, bound as text and written in a literal; a bind named by it
    const std::string middle = "\xE4\xB8\xAD";
    // The bind's name is itself a three-byte character. The rewriting has to read the text as
    // UTF-8 to find where the name ends.
    const std::string sql = "insert into cs(s) values(:" + middle + ")";
    OCIStmt* ins = nullptr;
    ASSERT_EQ(OCIHandleAlloc(other, reinterpret_cast<void**>(&ins), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtPrepare(ins, otherErr, OciTestText(sql), static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, 0),
              OCI_SUCCESS);
    char value[8];
    std::snprintf(value, sizeof value, "%s", middle.c_str());
    ASSERT_EQ(OCIBindByPos(ins, nullptr, otherErr, 1, value, sizeof value, SQLT_STR, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(utf8, ins, otherErr, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS);
    // Without it the other session could not see the row.
    EXPECT_EQ(OCITransCommit(utf8, otherErr, 0), OCI_SUCCESS);
    // the GB18030 connection reads the same character in its own bytes, one character long
    EXPECT_EQ(Count(svc, "select length(s) from cs"), 1);
    // The same character in GB18030, two bytes instead of three. It is found only if this literal
    // is converted on its way to the server.
    OCIStmt* sel = Prepared("select s from cs where s = '\xD6\xD0'");
    char back[8] = {0};
    ASSERT_EQ(OCIDefineByPos(sel, nullptr, err, 1, back, sizeof back, SQLT_STR, nullptr, nullptr, nullptr, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, sel, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_STREQ(back, "\xD6\xD0");
    // Freed by hand, in the order TearDown uses, because these handles are not in the fixture's
    // lists.
    OCIHandleFree(ins, OCI_HTYPE_STMT);
    OCILogoff(utf8, otherErr);
    OCIConnectionPoolDestroy(otherPool, otherErr, 0);
    OCIHandleFree(otherPool, OCI_HTYPE_CPOOL);
    OCIHandleFree(otherErr, OCI_HTYPE_ERROR);
    OCIHandleFree(other, OCI_HTYPE_ENV);
}

TEST_F(QlOciStatement, BlobLocatorsWriteReadAndTrim)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table lb(id int primary key, o int, b blob)"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "insert into lb(id, o, b) values(1, 0, Empty_Blob())"), OCI_SUCCESS) << ErrorText();
    OCILobLocator* loc = nullptr;
    // A locator is a descriptor that the caller allocates before the define; fetching fills it and
    // does not create it.
    ASSERT_EQ(OCIDescriptorAlloc(env, reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    // The row is taken for update, as Oracle asks of a locator that is going to be written.
    OCIStmt* sel = Prepared("select b from lb where id = 1 for update");
    sb2 ind = 0;
    // The define gets the address of the locator pointer. The size is -1 here and sizeof loc
    // further down, and both are accepted.
    ASSERT_EQ(OCIDefineByPos(sel, nullptr, err, 1, &loc, -1, SQLT_BLOB, &ind, nullptr, nullptr, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, sel, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    // Starts at 99 so that the 0 of the empty BLOB must have been written by the call.
    ub4 length = 99;
    EXPECT_EQ(OCILobGetLength(svc, err, loc, &length), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(length, 0u);
    // every byte value, written in one piece, reads back exactly
    std::vector<ub1> bytes(600);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<ub1>(i * 7);
    EXPECT_EQ(OCILobEnableBuffering(svc, err, loc), OCI_SUCCESS);
    // The amount goes both ways: bytes wanted on entry, bytes written on return.
    ub4 amount = static_cast<ub4>(bytes.size());
    // Offsets into a BLOB start at 1.
    ASSERT_EQ(OCILobWrite(svc, err, loc, &amount, 1, bytes.data(), amount, OCI_ONE_PIECE, nullptr, nullptr, 0, 0),
              OCI_SUCCESS)
        << ErrorText();
    EXPECT_EQ(amount, 600u);
    EXPECT_EQ(OCILobFlushBuffer(svc, err, loc, OCI_LOB_BUFFER_NOFREE), OCI_SUCCESS);
    // an update of the row's other column: the locator follows the row
    ASSERT_EQ(Run(svc, "update lb set o = 5 where id = 1"), OCI_SUCCESS) << ErrorText();
    // The update just before gave the row a new version, in another place in the table. The
    // locator taken earlier must still reach it. The buffer is larger than the value, to see that
    // only 600 bytes are reported.
    std::vector<ub1> back(700, 0xEE);
    // An amount of 0 reads up to the end of the value, as far as the buffer of 700 bytes goes.
    amount = 0;
    ASSERT_EQ(OCILobRead(svc, err, loc, &amount, 1, back.data(), 700, nullptr, nullptr, 0, 0), OCI_SUCCESS)
        << ErrorText();
    EXPECT_EQ(amount, 600u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
    // a shorter write over the start keeps the tail; a write beyond the end fills the gap with zeros
    const ub1 head[3] = {1, 2, 3};
    // Only the first three bytes are replaced; the length stays 600, and byte 4 on is as it was.
    amount = 3;
    ASSERT_EQ(OCILobWrite(svc, err, loc, &amount, 1, const_cast<ub1*>(head), 3, OCI_ONE_PIECE, nullptr, nullptr, 0, 0),
              OCI_SUCCESS);
    EXPECT_EQ(OCILobGetLength(svc, err, loc, &length), OCI_SUCCESS);
    EXPECT_EQ(length, 600u);
    // Now the amount is the limit and not the buffer: 5 bytes are read of the 600.
    amount = 5;
    ASSERT_EQ(OCILobRead(svc, err, loc, &amount, 1, back.data(), 700, nullptr, nullptr, 0, 0), OCI_SUCCESS);
    EXPECT_EQ(amount, 5u);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(back[3], bytes[3]);
    EXPECT_EQ(back[4], bytes[4]);
    amount = 1;
    // The value ends at 600 and the write goes to 603, so 601 and 602 are filled with zeros and
    // the length becomes 603.
    ASSERT_EQ(OCILobWrite(svc, err, loc, &amount, 603, const_cast<ub1*>(head), 1, OCI_ONE_PIECE, nullptr, nullptr, 0, 0),
              OCI_SUCCESS);
    amount = 10;
    // Asks for 10 bytes from 599, but only 599 to 603 exist: two old bytes, two zeros and the new
    // one. The amount comes back as 5.
    ASSERT_EQ(OCILobRead(svc, err, loc, &amount, 599, back.data(), 700, nullptr, nullptr, 0, 0), OCI_SUCCESS);
    ASSERT_EQ(amount, 5u);
    EXPECT_EQ(back[0], bytes[598]);
    EXPECT_EQ(back[2], 0);
    EXPECT_EQ(back[4], 1);
    // the trim cuts; a trim beyond the length and a read beyond the end are refused
    EXPECT_EQ(OCILobTrim(svc, err, loc, 700), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 22926);
    ASSERT_EQ(OCILobTrim(svc, err, loc, 4), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(OCILobGetLength(svc, err, loc, &length), OCI_SUCCESS);
    EXPECT_EQ(length, 4u);
    amount = 1;
    // The length is 4, so offset 5 lies past the end and gives OCI_NO_DATA. Offset 0 on the next
    // line is an error instead, as no such position exists.
    EXPECT_EQ(OCILobRead(svc, err, loc, &amount, 5, back.data(), 700, nullptr, nullptr, 0, 0), OCI_NO_DATA);
    EXPECT_EQ(OCILobRead(svc, err, loc, &amount, 0, back.data(), 700, nullptr, nullptr, 0, 0), OCI_ERROR);
    EXPECT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
    // Read by SQL after the commit, to see that the writes went to the row and not only to the
    // locator.
    EXPECT_EQ(Count(svc, "select length(b) from lb where id = 1"), 4);
    EXPECT_EQ(Count(svc, "select o from lb where id = 1"), 5);
    // a locator read through a join holds its value only: reads, no writes
    OCIStmt* join = Prepared("select x.b from lb x join lb y on x.id = y.id");
    ASSERT_EQ(OCIDefineByPos(join, nullptr, err, 1, &loc, sizeof loc, SQLT_BLOB, &ind, nullptr, nullptr, 0),
              OCI_SUCCESS);
    // The same locator is filled again and gives up its former row. In a join it is not bound to
    // one row of one table that a write could go to.
    ASSERT_EQ(OCIStmtExecute(svc, join, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(OCILobGetLength(svc, err, loc, &length), OCI_SUCCESS);
    EXPECT_EQ(length, 4u);
    amount = 1;
    // Reading the length worked just before, so it is only the write that is refused, with 22275.
    EXPECT_EQ(OCILobWrite(svc, err, loc, &amount, 1, const_cast<ub1*>(head), 1, OCI_ONE_PIECE, nullptr, nullptr, 0, 0),
              OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 22275);
    // a freed locator, and a define whose slot holds none
    EXPECT_EQ(OCIDescriptorFree(loc, OCI_DTYPE_LOB), OCI_SUCCESS);
    // The pointer still holds the old address, and calls have to notice that the descriptor is
    // gone.
    EXPECT_EQ(OCILobGetLength(svc, err, loc, &length), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIDescriptorFree(loc, OCI_DTYPE_LOB), OCI_INVALID_HANDLE);
    OCIStmt* again = Prepared("select b from lb");
    ASSERT_EQ(OCIDefineByPos(again, nullptr, err, 1, &loc, sizeof loc, SQLT_BLOB, &ind, nullptr, nullptr, 0),
              OCI_SUCCESS);
    // The define takes only the address of the slot. What stands in it is looked at when the query
    // runs, so the stale locator is refused here.
    EXPECT_EQ(OCIStmtExecute(svc, again, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 22275);
}

TEST_F(QlOciStatement, ReturningIntoFillsTheOutBinds)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create sequence rs_seq"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "create table rs(id int primary key, name varchar2(10), b blob)"), OCI_SUCCESS) << ErrorText();
    // Positions run through the whole text: 1 is the value in the VALUES list, 2 to 4 are the
    // targets of INTO. The Oracle text uses :b and :name as targets only, never as input.
    OCIStmt* ins = Prepared("insert into rs(id, name, b) values(rs_seq.nextval, :n, Empty_Blob()) "
                            "returning id, name, b into :id, :name, :b");
    char name[8] = "abc";
    int id = -1;
    char nameBack[8] = {0};
    OCILobLocator* loc = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, reinterpret_cast<void**>(&loc), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 2, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    // an out-bind left unbound
    EXPECT_EQ(OCIStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    // The first target is bound and the others are not. The check comes before the insert runs:
    // the id is 1 further down, and a sequence does not give a number back.
    EXPECT_EQ(ErrorCode(), 1008);
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 3, nameBack, sizeof nameBack, SQLT_STR, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, nullptr, err, 4, &loc, -1, SQLT_BLOB, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(nameBack, "abc");
    const ub1 data[4] = {9, 8, 7, 6};
    ub4 amount = 4;
    // The locator came from RETURNING and not from a FOR UPDATE query, and it can be written at
    // once, since the insert already holds the row.
    ASSERT_EQ(OCILobWrite(svc, err, loc, &amount, 1, const_cast<ub1*>(data), 4, OCI_ONE_PIECE, nullptr, nullptr, 0, 0),
              OCI_SUCCESS)
        << ErrorText();
    EXPECT_EQ(Count(svc, "select length(b) from rs where id = 1"), 4);
    // The targets are filled anew by each run; the same binds now receive the second row.
    ASSERT_EQ(OCIStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Count(svc, "select count(*) from rs"), 2);
    // an update's RETURNING, and one that touches no row
    OCIStmt* up = Prepared("update rs set name = 'zz' where id = :id returning name into :n");
    int which = 2;
    ASSERT_EQ(OCIBindByPos(up, nullptr, err, 1, &which, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(up, nullptr, err, 2, nameBack, sizeof nameBack, SQLT_STR, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, up, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_STREQ(nameBack, "zz");
    which = 7;
    // No row has id 7, so there is nothing to put in the target. That counts as an error with 1403
    // and not as a success that leaves the old text standing.
    EXPECT_EQ(OCIStmtExecute(svc, up, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1403);
    OCIDescriptorFree(loc, OCI_DTYPE_LOB);
}

TEST_F(QlOciTransaction, GlobalTemporaryTablesArePrivateToTheirConnection)
{
    QL_PG_REQUIRE();
    // Its session is set up before the temporary tables exist, so it cannot have learned of them
    // at logon.
    OCISvcCtx* early = Logon();  // logged on before the declarations
    ASSERT_NE(early, nullptr) << ErrorText();
    ASSERT_EQ(Run(svc, "create global temporary table gt(id int, s varchar2(10)) on commit preserve rows"),
              OCI_SUCCESS)
        << ErrorText();
    // No ON COMMIT clause, which means that the rows are deleted at each commit.
    ASSERT_EQ(Run(svc, "CREATE GLOBAL TEMPORARY TABLE gd(id int)"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from all_tables where table_name = 'GT'"), 1);
    // both names reach the connection's own table
    ASSERT_EQ(Run(svc, "insert into gt(id, s) values(1, 'a')"), OCI_SUCCESS) << ErrorText();
    // The schema names the declaration, which is an ordinary table. The row still has to end up in
    // the session's private table beside the first one.
    ASSERT_EQ(Run(svc, "insert into " + user + ".gt(id, s) values(2, 'b')"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from " + user + ".gt"), 2);
    EXPECT_EQ(Count(svc, "select count(*) from gt where id = 2"), 1);
    // a connection that did not know of the declaration finds it on its first write
    EXPECT_EQ(Count(early, "select count(*) from gt"), 0);
    // This session's first write. The declaration must send it to a private table and keep nothing
    // itself, or the other session would see the 7.
    ASSERT_EQ(Run(early, "insert into " + user + ".gt(id) values(7)"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(early, "select count(*) from gt"), 1);
    EXPECT_EQ(Count(svc, "select count(*) from gt"), 2);
    // PRESERVE keeps the rows over a commit, DELETE (Oracle's default) does not
    ASSERT_EQ(Run(svc, "insert into gd(id) values(1)"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from gd"), 1);
    // One commit serves both kinds: gt keeps its two rows, and gd loses its one.
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from gt"), 2);
    EXPECT_EQ(Count(svc, "select count(*) from gd"), 0);
    // a table made in a transaction that rolls back is made again
    OCISvcCtx* late = Logon();
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(Run(late, "insert into gt(id) values(3)"), OCI_SUCCESS) << ErrorText();
    // The private table was created in this transaction and goes with it. The session must notice
    // that, or the next insert would look for a table that is no longer there.
    ASSERT_EQ(OCITransRollback(late, err, 0), OCI_SUCCESS);
    ASSERT_EQ(Run(late, "insert into gt(id) values(4)"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(late, "select count(*) from gt"), 1);
    // a failing statement keeps the table made before it
    EXPECT_EQ(Run(late, "insert into gd(id) values('x')"), OCI_ERROR);
    // The private table of gd was made for the failing insert above. Undoing that statement must
    // leave the session able to write.
    ASSERT_EQ(Run(late, "insert into gd(id) values(5)"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(late, "select count(*) from gd"), 1);
    // DDL reaches the declaration (once the others' transactions that read it have ended)
    ASSERT_EQ(OCITransCommit(early, err, 0), OCI_SUCCESS);
    // Both sessions have read the declaration and hold locks on it until they commit. DROP TABLE
    // would wait for them without end, as all sessions run in this one thread.
    ASSERT_EQ(OCITransCommit(late, err, 0), OCI_SUCCESS);
    ASSERT_EQ(Run(svc, "drop table gt"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from all_tables where table_name = 'GT'"), 0);
}

// A temporary table emptied by DELETE and filled again each transaction, as
// the ID lists of queries are, keeps its size: the server never vacuums
// temporary tables, so their dead rows would be scanned by every later
// statement. The rows kept over the commits stay.
TEST_F(QlOciTransaction, TemporaryTablesEmptiedEachTransactionKeepTheirSize)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create global temporary table gv(id int) on commit preserve rows"), OCI_SUCCESS)
        << ErrorText();
    // This row stands through all rounds and shows that the space is won back without emptying the
    // table.
    ASSERT_EQ(Run(svc, "insert into gv(id) values(0)"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    long long largest = 0;
    for (int round = 0; round < 40; ++round) {
        // The schema-qualified name is used for the writes, so each goes through the finding of
        // the private table.
        ASSERT_EQ(Run(svc, "insert into " + user + ".gv(id) select g from generate_series(1, 1000) g"), OCI_SUCCESS)
            << ErrorText();
        // The thousand new rows and the one that is kept.
        EXPECT_EQ(Count(svc, "select count(*) from gv"), 1001);
        ASSERT_EQ(Run(svc, "delete from " + user + ".gv where id > 0"), OCI_SUCCESS) << ErrorText();
        ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
        // The size in bytes of the session's private table, measured after the commit, since dead
        // rows cannot be cleared away while their transaction is open.
        largest = std::max(largest, Count(svc, "select pg_relation_size('pg_temp.gv')"));
    }
    // 40,000 rows passed through it: about 180 pages without VACUUM
    EXPECT_GT(largest, 0);
    // At most 64 pages of 8192 bytes, well above what one round needs and well below what forty
    // rounds of dead rows would take.
    EXPECT_LE(largest, 64 * 8192);
    EXPECT_EQ(Count(svc, "select count(*) from gv where id = 0"), 1);
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "drop table gv"), OCI_SUCCESS) << ErrorText();
}

TEST_F(QlOciStatement, ArrayInsertsGoAsOneCopyAndKeepTheRowsBeforeAFailure)
{
    QL_PG_REQUIRE();
    // binary-capable columns, then NUMBER columns that go as text
    ASSERT_EQ(Run(svc, "create table cp(id int primary key, x float, s varchar2(8), g long raw)"), OCI_SUCCESS)
        << ErrorText();
    ASSERT_EQ(Run(svc, "create table cn(v Number(6,2), id Number(10))"), OCI_SUCCESS) << ErrorText();
    // length and g lie side by side and form one SQLT_LVB value of 8 bytes, bound by the address
    // of length.
    struct Row {
        int id;
        double x;
        char s[8];
        ub4 length;
        ub1 g[4];
    };
    std::vector<Row> rows = {{1, 0.5, "a", 2, {1, 2}},  {2, 1.5, "", 0, {}},     {1, 2.5, "c", 1, {3}},
                             {4, 3.5, "d", 4, {4, 5, 6, 7}}, {5, 4.5, "e", 1, {8}}};
    // Row 4 is NULL by its indicator although its text is "d"; row 2 becomes NULL by its empty
    // text. Both ways have to give the same.
    std::vector<sb2> sNull = {0, 0, 0, -1, 0};
    // The columns are named in another order than in the table and in the struct, so values must
    // follow the statement's list.
    OCIStmt* ins = Prepared("insert into cp(g, s, x, id) values(:g, :s, :x, :id)");
    OCIBind* b[4] = {};
    ASSERT_EQ(OCIBindByPos(ins, &b[0], err, 1, &rows[0].length, 8, SQLT_LVB, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, &b[1], err, 2, rows[0].s, 8, SQLT_STR, sNull.data(), nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, &b[2], err, 3, &rows[0].x, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, &b[3], err, 4, &rows[0].id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    for (OCIBind* one : b)
        ASSERT_EQ(OCIBindArrayOfStruct(one, err, sizeof(Row), one == b[1] ? sizeof(sb2) : 0, 0, 0), OCI_SUCCESS);
    // the third row repeats a key: the two before it stay
    EXPECT_EQ(OCIStmtExecute(svc, ins, err, 5, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1);
    ub4 count = 0;
    EXPECT_EQ(OCIAttrGet(ins, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
    // A COPY is taken or refused by the server as a whole. The two rows before the repeated key
    // must still be there, and the count must say so.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Count(svc, "select count(*) from cp"), 2);
    // Mends the repeated key in place; the binds point at the same array, so the next execution
    // reads the new value.
    rows[2].id = 3;
    ASSERT_EQ(Run(svc, "delete from cp"), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, ins, err, 5, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(OCIAttrGet(ins, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Count(svc, "select count(*) from cp where s is null"), 2);  // an empty text and an indicator
    // The x values add up to 12.5; doubled they give a whole number that Count can read.
    EXPECT_EQ(Count(svc, "select sum(x * 2) from cp"), 25);
    // The lengths are 2, 0, 1, 4 and 1. Bytes beyond a row's length, which are also in the struct,
    // must not be sent.
    EXPECT_EQ(Count(svc, "select sum(length(g)) from cp"), 8);
    // get_byte counts from 0, so 3 is the last of the four bytes 4, 5, 6, 7.
    EXPECT_EQ(Count(svc, "select get_byte(g, 3) from cp where id = 4"), 7);
    // the NUMBER columns: a value beyond the precision fails at its row
    struct Num {
        double v;
        int id;
    };
    // Number(6,2) leaves four digits before the point, so 123456 does not fit. It stands last, to
    // show that the two rows before it are kept.
    std::vector<Num> nums = {{1.25, 1}, {12.5, 2}, {123456.0, 3}};
    OCIStmt* num = Prepared("insert into cn(v, id) values(:v, :id)");
    OCIBind* nb[2] = {};
    ASSERT_EQ(OCIBindByPos(num, &nb[0], err, 1, &nums[0].v, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(num, &nb[1], err, 2, &nums[0].id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    for (OCIBind* one : nb)
        ASSERT_EQ(OCIBindArrayOfStruct(one, err, sizeof(Num), 0, 0, 0), OCI_SUCCESS);
    EXPECT_EQ(OCIStmtExecute(svc, num, err, 3, 0, nullptr, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1438);
    // Ids 1 and 2 are there, and the third row is not.
    EXPECT_EQ(Count(svc, "select sum(id) from cn"), 3);
    nums[2].v = 1234.5;
    ASSERT_EQ(Run(svc, "delete from cn"), OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc, num, err, 3, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    // Four times 1.25, 12.5 and 1234.5 make 4993, a whole number; the fractions have therefore
    // arrived as they were.
    EXPECT_EQ(Count(svc, "select sum(v * 4) from cn"), 4 * (1.25 + 12.5 + 1234.5));
}

// The column types of an array insert's COPY are asked once a connection:
// a type changed since, by another connection or by this one's DDL, is
// followed.
TEST_F(QlOciStatement, ArrayInsertsFollowColumnTypesChangedSinceTheirLast)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table ct(id int, v int)"), OCI_SUCCESS) << ErrorText();
    OCISvcCtx* other = Logon();
    ASSERT_NE(other, nullptr) << ErrorText();
    struct Row {
        int id;
        int v;
    };
    // The v values add up to 60, which makes the expected sum 60 times the number of rounds.
    std::vector<Row> rows = {{1, 10}, {2, 20}, {3, 30}};
    OCIStmt* ins = Prepared("insert into ct(id, v) values(:id, :v)");
    OCIBind* b[2] = {};
    ASSERT_EQ(OCIBindByPos(ins, &b[0], err, 1, &rows[0].id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIBindByPos(ins, &b[1], err, 2, &rows[0].v, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    for (OCIBind* one : b)
        ASSERT_EQ(OCIBindArrayOfStruct(one, err, sizeof(Row), 0, 0, 0), OCI_SUCCESS);
    // A null session means a round without a change, so the statement is also run with column
    // types it has already learned. The changes come from both sessions and go through binary and
    // text types and back to int.
    const std::vector<std::pair<OCISvcCtx*, std::string>> changes = {
        {nullptr, ""},
        {other, "alter table ct alter column v type bigint"},
        {nullptr, ""},
        {svc, "alter table ct alter column v type float8"},
        {other, "alter table ct alter column v type varchar(12)"},
        {other, "alter table ct alter column v type int using v::int"}};
    int round = 0;
    for (const auto& change : changes) {
        if (change.first) {
            ASSERT_EQ(Run(change.first, change.second), OCI_SUCCESS) << change.second << ": " << ErrorText();
        }
        // Binds are not made again: only the way the values are sent may change with the column's
        // type.
        ASSERT_EQ(OCIStmtExecute(svc, ins, err, 3, 0, nullptr, nullptr, 0), OCI_SUCCESS)
            << change.second << ": " << ErrorText();
        ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
        ++round;
        EXPECT_EQ(Count(svc, "select count(*) from ct"), 3 * round) << change.second;
        // The cast keeps this query the same in the round where v is a varchar, which sum could
        // not add.
        EXPECT_EQ(Count(svc, "select sum(cast(v as int)) from ct"), 60 * round) << change.second;
        ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);  // the table's lock given up for the other's DDL
    }
}

TEST_F(QlOciTransaction, AQueryReadsItsCursorInChunksOverACommit)
{
    QL_PG_REQUIRE();
    // big is filled but not read below; the query takes id * 2 in its place, an expression instead
    // of a column.
    ASSERT_EQ(Run(svc, "create table ch(id int, x float, big Number(12), g long raw)"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "insert into ch select i, i * 0.5, i::int8 * 1000000, decode(lpad(to_hex(i % 256), 2, '0'), 'hex') "
                       "from generate_series(1, 9000) i"),
              OCI_SUCCESS)
        << ErrorText();
    struct Row {
        int id;
        double x;
        int big;
        ub4 length;
        ub1 g[2];
    };
    std::vector<Row> rows(5000);
    // One block of 5000 indicators for each of the four columns, so column k starts at k *
    // rows.size().
    std::vector<sb2> ind(4 * rows.size());
    OCIStmt* st = Prepared("select id, x, id * 2, g from ch order by id");
    // Ties the four columns to the fields of the first Row. The long raw gets 6 bytes, the 4 of
    // its length and 2 of data, though each value holds one byte only.
    auto define = [&](OCIStmt* s) {
        void* values[4] = {&rows[0].id, &rows[0].x, &rows[0].big, &rows[0].length};
        const sb4 sizes[4] = {4, 8, 4, 6};
        const ub2 types[4] = {SQLT_INT, SQLT_FLT, SQLT_INT, SQLT_LVB};
        for (ub4 k = 0; k < 4; ++k) {
            OCIDefine* d = nullptr;
            ASSERT_EQ(OCIDefineByPos(s, &d, err, k + 1, values[k], sizes[k], types[k], &ind[k * rows.size()], nullptr,
                                     nullptr, 0),
                      OCI_SUCCESS);
            ASSERT_EQ(OCIDefineArrayOfStruct(d, err, sizeof(Row), sizeof(sb2), 0, 0), OCI_SUCCESS);
        }
    };
    // the second run of the same text reads a binary cursor: the same rows either way
    for (int run = 0; run < 2; ++run) {
        define(st);
        // Executed without rows, so the fetches below decide how many come at a time.
        ASSERT_EQ(OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
        ASSERT_EQ(OCIStmtFetch(st, err, 5000, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << ErrorText();
        EXPECT_EQ(rows[4999].id, 5000);
        // a commit in between: the rows left stay fetchable
        ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS) << run;
        // 4000 rows are left of the 9000 and 5000 are asked for, so the last rows come together
        // with OCI_NO_DATA.
        EXPECT_EQ(OCIStmtFetch(st, err, 5000, OCI_FETCH_NEXT, 0), OCI_NO_DATA) << run;
        ub4 count = 0;
        EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, err), OCI_SUCCESS);
        EXPECT_EQ(count, 9000u) << run;
        EXPECT_EQ(rows[0].id, 5001) << run;
        // Entry 3999 is id 9000: x is 4500, the doubled id 18000, and the one byte is 9000 modulo
        // 256, which is 40.
        EXPECT_DOUBLE_EQ(rows[3999].x, 4500.0) << run;
        EXPECT_EQ(rows[3999].big, 18000) << run;
        EXPECT_EQ(rows[3999].length, 1u) << run;
        EXPECT_EQ(rows[3999].g[0], 9000 % 256) << run;
    }
    // a value beyond 32 bits into 4 bytes, from a text and from a binary cursor
    OCIStmt* big = Prepared("select id::int8 * 1000000 from ch where id = 9000");
    // The value is 9000000000, more than 4 bytes hold. The error must be the same in both runs,
    // whichever format the value arrives in.
    for (int run = 0; run < 2; ++run) {
        int value = 0;
        sb2 null = 0;
        ASSERT_EQ(OCIDefineByPos(big, nullptr, err, 1, &value, 4, SQLT_INT, &null, nullptr, nullptr, 0), OCI_SUCCESS);
        EXPECT_EQ(OCIStmtExecute(svc, big, err, 1, 0, nullptr, nullptr, 0), OCI_ERROR) << run;
        EXPECT_EQ(ErrorCode(), 1455) << run;
    }
}

// A query executed before its defines are made is described from its cursor
// and fetched in chunks that the defines read in the binary format: every
// number, numeric, timestamp and date as its text reads.
// A query executed before its defines reads its first rows with its
// DECLARE: every row comes once and in order on either side of that first
// read, with a commit between the execution and the fetches too.
TEST_F(QlOciTransaction, AQueryExecutedBeforeItsDefinesGivesEveryRowOnce)
{
    QL_PG_REQUIRE();
    // x is a fixed multiple of id, so ExpectRowsInOrder can check a row by itself.
    ASSERT_EQ(Run(svc, "create table firstrows(id int, x float)"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "insert into firstrows select i, i * 0.25 from generate_series(1, 3000) i"), OCI_SUCCESS)
        << ErrorText();
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
    // The rows the execute holds when they are all of them (-1: more may
    // follow), with the rows it reads ahead (0: the default 1,024).
    const struct {
        // The cases lie around the limits. With 1023 rows the first read of 1024 comes back short
        // and the end is known; with exactly 1024 it is full and the answer is -1. A read of 3000
        // for 3000 rows is full as well, and 3001 is enough to see the end. A commit brings in all
        // the rest.
        int rows;
        bool commit;
        ub4 prefetch;
        sb4 held;
    } cases[] = {{0, false, 0, 0},        {1, false, 0, 1},        {1023, false, 0, 1023}, {1024, false, 0, -1},
                 {1025, false, 0, -1},    {3000, false, 0, -1},    {1024, true, 0, 1024},  {3000, true, 0, 3000},
                 {2000, false, 4096, 2000}, {3000, false, 3000, -1}, {3000, false, 3001, 3000},
                 {5, false, 4096, 5},     {2000, true, 100, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.commit ? " with a commit" : "") + " reading ahead " +
                     std::to_string(c.prefetch));
        // The limit is written into the text, so cases with different numbers of rows are
        // different queries.
        OCIStmt* st = Prepared("select id, x from firstrows where id <= " + std::to_string(c.rows) + " order by id");
        if (c.prefetch) {
            // Must be set before the execution, which is when the first rows are read. The
            // attribute call takes a plain pointer and only reads from it, hence the cast.
            ASSERT_EQ(OCIAttrSet(st, OCI_HTYPE_STMT, const_cast<ub4*>(&c.prefetch), sizeof c.prefetch,
                                 OCI_ATTR_PREFETCH_ROWS, err),
                      OCI_SUCCESS);
        }
        // No define exists yet, so the layer cannot know the types the caller wants and has to
        // keep the rows until it does.
        ASSERT_EQ(OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
        ub4 columns = 0;
        EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &columns, nullptr, OCI_ATTR_PARAM_COUNT, err), OCI_SUCCESS);
        EXPECT_EQ(columns, 2u);
        if (c.commit) {
            ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
        }
        // Starts at -2 because -1 is a real answer, meaning that more rows may follow.
        sb4 held = -2;
        EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &held, nullptr, OCI_ATTR_ROWS_HELD, err), OCI_SUCCESS);
        EXPECT_EQ(held, c.held);
        // 700 does not divide 1024, so the second fetch, rows 701 to 1400, takes part of its rows
        // from the first read and part from the next one.
        int32_t ids[700];
        double xs[700];
        OCIDefine* d = nullptr;
        ASSERT_EQ(OCIDefineByPos(st, &d, err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
        ASSERT_EQ(OCIDefineByPos(st, &d, err, 2, xs, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
        ExpectRowsInOrder(st, ids, xs, c.rows);
        EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &held, nullptr, OCI_ATTR_ROWS_HELD, err), OCI_SUCCESS);
        // After the last fetch no row is held any more.
        EXPECT_EQ(held, 0);
    }
    // A statement that is not a query has the attribute too, and it holds no rows.
    OCIStmt* insert = Prepared("insert into firstrows values (0, 0)");
    ASSERT_EQ(OCIStmtExecute(svc, insert, err, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    sb4 held = -2;
    EXPECT_EQ(OCIAttrGet(insert, OCI_HTYPE_STMT, &held, nullptr, OCI_ATTR_ROWS_HELD, err), OCI_SUCCESS);
    EXPECT_EQ(held, 0);
    ub4 rows = 1;
    // The row count can be read but not set; the attempt gives 24315.
    EXPECT_EQ(OCIAttrSet(insert, OCI_HTYPE_STMT, &rows, sizeof rows, OCI_ATTR_ROW_COUNT, err), OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 24315);
}

// A query text whose last run gave few rows runs again without a cursor,
// as the connection's prepared statement: every row once and in order, as
// its rows grow past a chunk and shrink again, over a commit, before and
// after its defines, and as another connection changes its column's type.
TEST_F(QlOciTransaction, AQueryRunAgainGivesEveryRowOnceAsItsRowsChange)
{
    QL_PG_REQUIRE();
    OCISvcCtx* other = Logon();
    ASSERT_NE(other, nullptr) << ErrorText();
    ASSERT_EQ(Run(svc, "create table againrows(id int, x float)"), OCI_SUCCESS) << ErrorText();
    ASSERT_EQ(Run(svc, "insert into againrows select i, i * 0.25 from generate_series(1, 3000) i"), OCI_SUCCESS)
        << ErrorText();
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
    const struct {
        // The order of the cases matters, since a run is planned by what the last one gave. The
        // rows go from 3 to 2000 and back to 5, then to either side of 1024, through a change of
        // type, and at last to 3000 and 0.
        int rows;
        bool definesFirst;
        bool commit;
        const char* change;  // by the other connection before the run
    } cases[] = {{3, false, false, nullptr},    {3, true, false, nullptr},  {3, false, false, nullptr},
                 {3, true, true, nullptr},      {2000, true, false, nullptr}, {5, false, false, nullptr},
                 {5, true, false, nullptr},     {1024, false, true, nullptr}, {1025, true, false, nullptr},
                 {7, false, false, nullptr},    {7, true, false, nullptr},
                 {7, true, false, "alter table againrows alter column x type numeric(10, 2)"},
                 {7, false, true, nullptr},     {3000, true, false, nullptr}, {0, true, false, nullptr}};
    // The limit is a bind here, so the text stays the same from case to case and counts as run
    // again.
    OCIStmt* st = Prepared("select id, x from againrows where id <= :n order by id");
    int limit = 0;
    ASSERT_EQ(OCIBindByPos(st, nullptr, err, 1, &limit, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    int32_t ids[700];
    double xs[700];
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.definesFirst ? " defined first" : "") +
                     (c.commit ? " with a commit" : "") + (c.change ? c.change : ""));
        if (c.change) {
            // Ends the transaction that the last case's query left open; its lock would keep the
            // other session's ALTER TABLE waiting.
            ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
            ASSERT_EQ(Run(other, c.change), OCI_SUCCESS) << ErrorText();
        }
        limit = c.rows;
        OCIDefine* d = nullptr;
        // Called before the execution in some cases and after it in the others. The two must give
        // the same rows, though in the second the types wanted are not known when the rows arrive.
        auto define = [&] {
            ASSERT_EQ(OCIDefineByPos(st, &d, err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
            ASSERT_EQ(OCIDefineByPos(st, &d, err, 2, xs, 8, SQLT_FLT, nullptr, nullptr, nullptr, 0), OCI_SUCCESS);
        };
        if (c.definesFirst)
            define();
        ASSERT_EQ(OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
        if (c.commit) {
            ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
        }
        // (every run's rows come with its execute: cursor chunks or few rows at once)
        sb4 held = -2;
        EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &held, nullptr, OCI_ATTR_ROWS_HELD, err), OCI_SUCCESS);
        // All rows are held in each case, those above 1024 too, so nothing is left to be fetched
        // from a cursor whose end is not known.
        EXPECT_EQ(held, c.rows);
        if (!c.definesFirst)
            define();
        // A last run with 0 rows follows one with 3000, so rows left over from the earlier run
        // would show.
        ExpectRowsInOrder(st, ids, xs, c.rows);
    }
    EXPECT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
}

TEST_F(QlOciTransaction, AQueryExecutedBeforeItsDefinesReadsBinaryChunksAsItsText)
{
    QL_PG_REQUIRE();
    ASSERT_EQ(Run(svc, "create table bin(id int, n Number(38,16), w Number(20), t DATE, d date, g long raw)"),
              OCI_SUCCESS)
        << ErrorText();
    ASSERT_EQ(Run(svc, "alter table bin alter column d type date"), OCI_SUCCESS) << ErrorText();
    // numerics of every size and sign, and dates either side of the epochs and leap days
    const char* fixed[][2] = {{"0", "1899-12-30 00:00:00"},
                              {"-0.0000000000000001", "1900-02-28 23:59:59"},
                              {"1e-16", "2000-02-29 12:00:00"},
                              {"99999999999999999999.9999999999999999", "1969-12-31 23:59:59"},
                              {"-1", "2000-01-01 00:00:00"},
                              {"12345678.5", "1999-12-31 23:59:59"},
                              {"0.1", "2400-02-29 01:02:03"},
                              {"-123.4560000000000000", "0001-01-01 00:00:00"},
                              {"NaN", "1970-01-01 00:00:00"}};
    // 9500 rows, enough for several chunks. The fixed values take ids 0 to 8 and the random ones
    // go on from 9, so ids run without a gap.
    const int specials = 9, count = 9500;
    for (int i = 0; i < specials; ++i) {
        // The fixed text serves as a number and as both dates; w is the negated id, and g is NULL
        // for these rows.
        const std::string sql = "insert into bin values(" + std::to_string(i) + ", '" + fixed[i][0] + "', " +
                                std::to_string(-i) + ", timestamp '" + fixed[i][1] + "', timestamp '" + fixed[i][1] +
                                "', null)";
        ASSERT_EQ(Run(svc, sql), OCI_SUCCESS) << sql << ": " << ErrorText();
    }
    // Makes the server's random() repeat itself, so the same values are tested in each run.
    ASSERT_EQ(Run(svc, "select setseed(0.134)"), OCI_SUCCESS) << ErrorText();
    // The power of ten runs from -17 to 20, which spreads n over nearly all digits the column has.
    // w keeps below 2000000000 in size to fit 4 bytes, and is negative when the id divides by 7.
    // The dates lie up to 80000 days, about 219 years, to either side of 2000.
    ASSERT_EQ(Run(svc, "insert into bin select i, round(((random() - 0.5) * 10 ^ (floor(random() * 38) - 17))::numeric, 16), "
                       "(i * 1000003::int8 % 2000000000) * (1 - 2 * (i % 7 = 0)::int), "
                       "timestamp '2000-01-01' + (floor(random() * 160000) - 80000) * interval '1 day' + "
                       "floor(random() * 86400) * interval '1 second', "
                       "timestamp '2000-01-01' + (floor(random() * 160000) - 80000) * interval '1 day', "
                       "case when i % 5 = 0 then null else '\\x0102'::bytea end "
                       "from generate_series(" + std::to_string(specials) + ", " + std::to_string(count - 1) + ") i"),
              OCI_SUCCESS)
        << ErrorText();
    ASSERT_EQ(OCITransCommit(svc, err, 0), OCI_SUCCESS);
    const std::string query = "select id, n, w, t, d, g from bin order by id";

    // The form a program would use, and the one read in binary. length and g form one SQLT_LVB
    // value of 8 bytes.
    struct Typed {
        int id;
        double n;
        int w;
        OCIDate t, d;
        ub4 length;
        ub1 g[4];
    };
    struct Text {
        char n[64], w[32], t[32], d[32];
    };
    std::vector<Typed> typed(count);
    std::vector<Text> text(count);
    // One block of count entries for each column: column k starts at k * count, six blocks for the
    // typed query and four for the text one.
    std::vector<sb2> ind(6 * count), textInd(4 * count);
    // typed defines, made after the execution
    OCIStmt* st = Prepared(query);
    // Executed before the defines are made, which is the case under test; the text query further
    // down defines first.
    ASSERT_EQ(OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    ub4 columns = 0;
    EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &columns, nullptr, OCI_ATTR_PARAM_COUNT, err), OCI_SUCCESS);
    EXPECT_EQ(columns, 6u);
    void* values[6] = {&typed[0].id, &typed[0].n, &typed[0].w, &typed[0].t, &typed[0].d, &typed[0].length};
    const sb4 sizes[6] = {4, 8, 4, sizeof(OCIDate), sizeof(OCIDate), 8};
    const ub2 types[6] = {SQLT_INT, SQLT_FLT, SQLT_INT, SQLT_ODT, SQLT_ODT, SQLT_LVB};
    for (ub4 k = 0; k < 6; ++k) {
        OCIDefine* d = nullptr;
        ASSERT_EQ(OCIDefineByPos(st, &d, err, k + 1, values[k], sizes[k], types[k], &ind[k * count], nullptr, nullptr,
                                 0),
                  OCI_SUCCESS);
        ASSERT_EQ(OCIDefineArrayOfStruct(d, err, sizeof(Typed), sizeof(sb2), 0, 0), OCI_SUCCESS);
    }
    // Asks for exactly the number of rows there are. All come, so the status is OCI_SUCCESS and
    // not OCI_NO_DATA.
    ASSERT_EQ(OCIStmtFetch(st, err, count, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << ErrorText();
    // the same columns as text (which has no binary form for them)
    OCIStmt* as = Prepared("select n, w, t, d from bin order by id");
    void* textValues[4] = {text[0].n, text[0].w, text[0].t, text[0].d};
    const sb4 textSizes[4] = {64, 32, 32, 32};
    for (ub4 k = 0; k < 4; ++k) {
        OCIDefine* d = nullptr;
        ASSERT_EQ(OCIDefineByPos(as, &d, err, k + 1, textValues[k], textSizes[k], SQLT_STR, &textInd[k * count],
                                 nullptr, nullptr, 0),
                  OCI_SUCCESS);
        ASSERT_EQ(OCIDefineArrayOfStruct(d, err, sizeof(Text), sizeof(sb2), 0, 0), OCI_SUCCESS);
    }
    // Here the rows come with the execution itself, count of them at once.
    ASSERT_EQ(OCIStmtExecute(svc, as, err, count, 0, nullptr, nullptr, 0), OCI_SUCCESS) << ErrorText();
    // Takes a date's text apart and compares field by field. A text without a time of day fills
    // only the first three numbers, and the rest stay 0 as a date's midnight.
    auto same = [](const OCIDate& a, const char* t) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        std::sscanf(t, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        return a.OCIDateYYYY == y && a.OCIDateMM == mo && a.OCIDateDD == d && a.OCIDateTime.OCITimeHH == h &&
               a.OCIDateTime.OCITimeMI == mi && a.OCIDateTime.OCITimeSS == s;
    };
    for (int i = 0; i < count; ++i) {
        const Typed& r = typed[static_cast<size_t>(i)];
        const Text& t = text[static_cast<size_t>(i)];
        ASSERT_EQ(r.id, i);
        double n = 0;
        // Gives the double nearest to the text whatever the locale, so the value read in binary
        // can be compared for equality and not just for nearness.
        std::from_chars(t.n, t.n + std::strlen(t.n), n);
        // NaN is not equal to itself, so the fixed NaN row needs a check of its own.
        if (std::isnan(n))
            EXPECT_TRUE(std::isnan(r.n)) << i;
        else
            EXPECT_EQ(r.n, n) << i << " " << t.n;
        EXPECT_EQ(r.w, std::atoi(t.w)) << i;
        EXPECT_TRUE(same(r.t, t.t)) << i << " " << t.t;
        EXPECT_TRUE(same(r.d, t.d)) << i << " " << t.d;
        // Block 5 is the column g. It is NULL for ids that divide by 5 and for the fixed rows, 0
        // to 8.
        EXPECT_EQ(ind[5 * count + i], i % 5 == 0 || i < specials ? -1 : 0) << i;
        if (i % 5 != 0 && i >= specials) {
            EXPECT_TRUE(r.length == 2 && r.g[0] == 1 && r.g[1] == 2) << i;
        }
    }
}

// all_tab_columns asked for one table_name gives the same rows through the
// name index as through the whole view: every case form of a name, names
// one character longer, and names the server quotes.
TEST_F(QlOciStatement, OneTableNameGivesTheViewsRows)
{
    QL_PG_REQUIRE();
    // Three names differ in letter case only, MixT, mixt and mIXT, and others are one letter
    // longer or shorter. The quotes keep the case as written; mixt without them is stored in lower
    // case.
    for (const char* table : {"\"MixT\"", "mixt", "\"mIXT\"", "\"MIXTa\"", "\"MIx\"", "\"x_Y1\"", "\"X_y1\"", "\"Ab\"",
                              "\"ÄbC\"", "\"äbc\""})
        ASSERT_EQ(Run(svc, std::string("create table ") + table + "(a int, b int)"), OCI_SUCCESS) << ErrorText();
    for (const char* name : {"MIXT", "mixt", "MixT", "MIXTA", "MIX", "MI", "X_Y1", "AB", "A", "ÄBC", "äbc", "ÄbC", "NONE"}) {
        const std::string n = std::string("'") + name + "'";
        // The added "or 1 = 0" changes no row of the result, but a query with an OR is left as it
        // is by the rewriting. So this count reads the whole view, and the one below goes through
        // the function.
        const long long all = Count(svc, "select count(*) from all_tab_columns where upper(table_name) = upper(" + n +
                                             ") or 1 = 0");
        EXPECT_EQ(Count(svc, "select count(*) from all_tab_columns where upper(table_name) = upper(" + n + ")"), all)
            << name;
        // The same comparison without upper on the name, where the letter case of the value
        // matters; both forms must again agree, also when they find nothing.
        EXPECT_EQ(Count(svc, "select count(*) from all_tab_columns c where c.table_name = " + n),
                  Count(svc, "select count(*) from all_tab_columns c where c.table_name = " + n + " or 1 = 0"))
            << name;
    }
    // Guards against both ways being wrong alike: three tables match without regard to case, and
    // each has two columns.
    EXPECT_EQ(Count(svc, "select count(*) from all_tab_columns where upper(table_name) = 'MIXT'"), 6);
}
