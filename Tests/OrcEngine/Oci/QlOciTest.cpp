#include "OrcEngine/Oci/QlOci.h"

#include "PgTestServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Qel::Oci;

namespace {

const OraText* OciTestText(const std::string& s) { return reinterpret_cast<const OraText*>(s.c_str()); }

// An environment, an error handle and a pool on a database of the test
// server whose user (a role with a schema of its name) is the database's name.
class OciTestServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  OCI_SUCCESS);
        ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    }
    void TearDown() override
    {
        for (OCISvcCtx* s : sessions)
            OCILogoff(s, err);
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
        user = name;
        ASSERT_TRUE(PgTestServer::CreateDatabase(name));
        const std::string conninfo = "host=" + PgTestServer::Folder() + " dbname=" + name;
        ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
        ASSERT_EQ(OCIConnectionPoolCreate(env, err, pool, &poolName, &poolNameLength, OciTestText(conninfo),
                                          static_cast<sb4>(conninfo.size()), 1, 4, 1, nullptr, 0, nullptr, 0,
                                          OCI_DEFAULT),
                  OCI_SUCCESS);
        OCISvcCtx* admin = Logon("postgres");
        ASSERT_NE(admin, nullptr);
        Run(admin, "CREATE ROLE " + name + " LOGIN");
        ASSERT_EQ(Run(admin, "CREATE SCHEMA " + name + " AUTHORIZATION " + name), OCI_SUCCESS) << ErrorText();
        OCILogoff(admin, err);
        sessions.erase(sessions.begin());
    }

    OCISvcCtx* Logon(const std::string& who)
    {
        OCISvcCtx* svc = nullptr;
        if (OCILogon2(env, err, &svc, OciTestText(who), static_cast<ub4>(who.size()), nullptr, 0, poolName,
                      static_cast<ub4>(poolNameLength), OCI_LOGON2_CPOOL) != OCI_SUCCESS)
            return nullptr;
        sessions.push_back(svc);
        return svc;
    }
    OCISvcCtx* Logon() { return Logon(user); }

    OCIStmt* Prepared(const std::string& sql)
    {
        OCIStmt* st = nullptr;
        EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
        EXPECT_EQ(OCIStmtPrepare(st, err, OciTestText(sql), static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX,
                                 OCI_DEFAULT),
                  OCI_SUCCESS)
            << sql;
        statements.emplace_back(st);
        return st;
    }

    sword Run(OCISvcCtx* svc, const std::string& sql)
    {
        OCIStmt* st = Prepared(sql);
        return OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    }

    // The single integer of a one-row query; -1 when it fails.
    long long Count(OCISvcCtx* svc, const std::string& sql)
    {
        OCIStmt* st = Prepared(sql);
        long long value = -1;
        sb2 ind = 0;
        OCIDefine* def = nullptr;
        EXPECT_EQ(OCIDefineByPos(st, &def, err, 1, &value, 8, SQLT_INT, &ind, nullptr, nullptr, OCI_DEFAULT),
                  OCI_SUCCESS);
        if (OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS)
            return -1;
        return value;
    }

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
        OraText buffer[512] = {0};
        OCIErrorGet(err, 1, nullptr, &code, buffer, sizeof buffer, OCI_HTYPE_ERROR);
        return reinterpret_cast<char*>(buffer);
    }

    struct StmtFree {
        void operator()(OCIStmt* s) const { OCIHandleFree(s, OCI_HTYPE_STMT); }
    };

    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCICPool* pool = nullptr;
    OraText* poolName = nullptr;
    sb4 poolNameLength = 0;
    std::string user;
    std::vector<OCISvcCtx*> sessions;
    std::vector<std::unique_ptr<OCIStmt, StmtFree>> statements;
};

}  // namespace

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
    EXPECT_EQ(OCIHandleFree(st, OCI_HTYPE_STMT), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIStmtPrepare(st, err, OciTestText("select 1"), 8, OCI_NTV_SYNTAX, 0), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, 0), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIHandleAlloc(err, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIHandleFree(err, OCI_HTYPE_ERROR), OCI_SUCCESS);
    EXPECT_EQ(OCIErrorGet(err, 1, nullptr, nullptr, nullptr, 0, OCI_HTYPE_ERROR), OCI_INVALID_HANDLE);
    EXPECT_EQ(OCIHandleFree(env, OCI_HTYPE_ENV), OCI_SUCCESS);
}

TEST(QlOciHandles, PoolSizesAreChecked)
{
    OCIEnv* env = nullptr;
    ASSERT_EQ(OCIEnvCreate(&env, 3, nullptr, nullptr, nullptr, nullptr, 0, nullptr), OCI_SUCCESS);
    OCIError* err = nullptr;
    OCICPool* pool = nullptr;
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
    OraText* name = nullptr;
    sb4 length = 0;
    struct {
        ub4 min, max;
        sword status;
    } cases[] = {{2, 1, OCI_ERROR}, {0, 0, OCI_ERROR}, {0, 1, OCI_SUCCESS}, {3, 3, OCI_SUCCESS}};
    for (const auto& c : cases) {
        EXPECT_EQ(OCIConnectionPoolCreate(env, err, pool, &name, &length, OciTestText("dbname=x"), 8, c.min, c.max, 1,
                                          nullptr, 0, nullptr, 0, 0),
                  c.status)
            << c.min << " " << c.max;
        if (c.status == OCI_ERROR) {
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

class QlOciConnect : public OciTestServer {};

TEST_F(QlOciConnect, LogonRunsInTheUsersSchema)
{
    QL_PG_REQUIRE();
    Prepare("qlociconnect");
    OCISvcCtx* svc = Logon("QLOCICONNECT");
    ASSERT_NE(svc, nullptr) << ErrorText();
    ASSERT_EQ(Run(svc, "create table t(a int)"), OCI_SUCCESS) << ErrorText();
    EXPECT_EQ(Count(svc, "select count(*) from qlociconnect.t"), 0);
    EXPECT_EQ(Count(svc, "select count(*) from pg_tables where schemaname = 'qlociconnect'"), 1);
    // an unknown user
    OCISvcCtx* none = nullptr;
    EXPECT_EQ(OCILogon2(env, err, &none, OciTestText("nobody"), 6, nullptr, 0, poolName,
                        static_cast<ub4>(poolNameLength), OCI_LOGON2_CPOOL),
              OCI_ERROR);
    EXPECT_EQ(ErrorCode(), 1017);
}
