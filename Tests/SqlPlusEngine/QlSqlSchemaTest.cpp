// The system schema: the SQL Server texts as the provider issues them, and
// every statement of a new store run on PostgreSQL in its creation order.
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCDialect.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlSchema.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

using namespace Qel;

namespace {

// The tables of a new store, in their creation order (the counter row and
// the procedure in their places).
const char* const kSqlSchemaTestOrder[] = {
    "VnRegister",        "VnImgRegister",  "VnDataSourceInfo", "VnMetaData",       "VnMetaElementTable",
    "VnUsers",           "VnLog",          "VnFieldInfo",      "VnAction",         "VnAuthent",
    "VnMaxIDs",          "values(0,0)",    "GetMaxID",         "VnVectorMetaTable", "VnRasterMetaTable",
    "VnMetaDSRegister",  "VnMetaTemplate", "VnSequence",       "VnDatasetLocked",  "VnTopoRelation",
    "VnTopoRules",       "VnDynamicIndex",
};

// One row is one check, so a table with two pieces worth pinning, such as VnRegister, takes two
// rows.
struct SqlSchemaTestText {
    QlString text;
    const char* name;     // the table the text makes
    const char* columns;  // a piece of the text, byte for byte
};

// Some of the texts separate name, type and default by tabs instead of blanks; this gives
// "VnRID\tint\t" for VnRID and int, tabs included.
std::string SqlSchemaTestTab(const char* column, const char* type)
{
    return std::string(column) + "\t" + type + "\t";
}

}  // namespace

TEST(QlSqlSchemaTexts, CreationOrder)
{
    // An assert and not an expect: the loop below indexes kSqlSchemaTestOrder by this count, and
    // the array has 22 entries, so a larger count would read past its end. A new statement needs
    // its entry there too.
    ASSERT_EQ(GetCreateSchemaCount(), 22);
    // The search is case-sensitive. The entry at 11 is looked up by its values, since that insert
    // spells the table VnMaxIDS while the entry at 10 spells it VnMaxIDs.
    for (int i = 0; i < GetCreateSchemaCount(); ++i)
        EXPECT_NE(std::string(GetCreateSchemaSql(i).Cstr()).find(kSqlSchemaTestOrder[i]), std::string::npos) << i;
    EXPECT_STREQ(GetCreateSchemaSql(11).Cstr(), "Insert into VnMaxIDS values(0,0)");
    // 22 is one past the last index; beyond either end the getter gives an empty text, not an
    // error.
    EXPECT_STREQ(GetCreateSchemaSql(22).Cstr(), "");
    EXPECT_STREQ(GetCreateSchemaSql(-1).Cstr(), "");
}

TEST(QlSqlSchemaTexts, SqlServerTextsByteForByte)
{
    // The numbered tables take their number after an underscore as plain decimal, sign included: 7
    // gives VnMetaVector_7 and -3 gives VnMetaRaster_-3.
    const SqlSchemaTestText texts[] = {
        {GetCreateVnRegisterSql(), "VnRegister",
         "VnUserLockName VARCHAR(64) DEFAULT '0' NOT NULL,VnLTlockID int DEFAULT 0 NOT NULL,"},
        {GetCreateVnRegisterSql(), "VnRegister",
         "VnOptimizeRatio float DEFAULT 0.6 NOT NULL,VnLastUpdateTime SMALLDATETIME default getdate(),"
         "VnDynamicIndex int default 0 not null,VnTinTolerance float Default 0 Not NULL,VnCreator VARCHAR(64) NULL)"},
        {GetCreateVnImgRegisterSql(), "VnImgRegister", "(VnDatasetID INT NOT NULL PRIMARY KEY,"},
        {GetCreateVnImgRegisterSql(), "VnImgRegister", "VnNovalue int default -9999,VnDescription VARCHAR(256))"},
        {GetCreateVnDataSourceInfoSql(), "VnDataSourceInfo",
         "(VnFlag int,VnVersion int,VnMinorVersion int,VnCoordSys int,VnCoordUnit int,VnDistanceUnit int,"
         "VnDsDescription varchar(255),VnProjectInfo image,VnVersionDate int)"},
        {GetCreateVnUsersSql(), "VnUsers", "(VnUserID int IDENTITY (1, 1) NOT NULL,"},
        {GetCreateVnLogSql(), "VnLog", "VnTime SMALLDATETIME NOT NULL DEFAULT GETDATE())"},
        {GetCreateVnMaxIDsSql(), "VnMaxIDs", "(VnDatasetID int NOT NULL PRIMARY KEY,VnMaxID int NOT NULL DEFAULT '0')"},
        {GetCreateVnMetaDataSql(), "VnMetaData",
         "([VnDatasetName] varchar(64) NOT NULL,[VnMetaID] INT NOT NULL,[VnTitle] VARCHAR(64) NOT NULL DEFAULT "
         "SPACE(2),[VnContent] VARCHAR(254) NOT NULL DEFAULT SPACE(2))"},
        {GetCreateVnMetaElementTableSql(), "VnMetaElementTable", "(VnRID\tint\tNOT NULL,VnOID\tint\t"},
        {GetCreateVnVectorMetaTableSql(), "VnVectorMetaTable", "VnTileID\tint\tDEFAULT 0,VnOID\tint\t"},
        {GetCreateVnRasterMetaTableSql(), "VnRasterMetaTable", "VnEVALUE\tVARCHAR(2048)\tDEFAULT ' ')"},
        {GetCreateVnMetaVectorSql(7), "VnMetaVector_7", "VnTileID\tint\tDEFAULT 0,"},
        {GetCreateVnMetaRasterSql(-3), "VnMetaRaster_-3", "VnENAME\tVARCHAR(50)\tDEFAULT ' ',"},
        {GetCreateVnMetaMappingSql(12), "VnMetaMapping_12", "(VnID int,VnCaption VARCHAR(128),VnTag VARCHAR(128))"},
        {GetCreateVnMetaVectorRegisterSql(2), "VnMetaVectorRegister_2",
         "VnCreateTime DATETIME default getdate(),VnLastUpdateTime DATETIME default getdate())"},
        {GetCreateVnMetaRasterRegisterSql(2), "VnMetaRasterRegister_2",
         "VnNovalue INT default -9999,VnWidth INT,VnHeight INT,"},
        {GetCreateVnDynamicIndexSql(), "VnDynamicIndex", "VnGridRatio float default 1,VnGrid0 float default 0,"},
        {GetCreateVnTopoRelationSql(), "VnTopoRelation", "VnPricision INT DEFAULT 0 NOT NULL)"},
        {GetCreateVnTopoRulesSql(), "VnTopoRules", "(VnID INT NOT NULL,VnTopoDTID INT,"},
        {GetCreateVnFieldInfoSql(), "VnFieldInfo", "VnFieldDomain Varchar(1024),VnFieldUpdatable smallint)"},
        {GetCreateVnSequenceSql(), "VnSequence", "VnSeqTime SMALLDATETIME NOT NULL DEFAULT GETDATE(),"},
        {GetCreateVnDatasetLockedSql(), "VnDatasetLocked", "VnOSName varchar(128),VnApplicationName varchar(128))"},
        {GetCreateVnActionSql(), "VnAction", "(VnActionCode int NOT NULL PRIMARY KEY,VnActionName varchar(255) NULL)"},
        {GetCreateVnAuthentSql(), "VnAuthent", "(VnUserName VARCHAR(20) NOT NULL,"},
        {GetCreateVnMetaDSRegisterSql(), "VnMetaDSRegister", "(VnID int not null,VnServer VARCHAR(128),"},
        {GetCreateVnMetaTemplateSql(), "VnMetaTemplate", "VnMetaData image,VnDescription VARCHAR(255))"},
    };
    for (const SqlSchemaTestText& t : texts) {
        const std::string text = t.text.Cstr();
        EXPECT_NE(text.find(t.columns), std::string::npos) << t.name << ": " << text;
        // One line, one table, of the name.
        EXPECT_EQ(text.find('\n'), std::string::npos) << t.name;
        // Searching from 7 skips the blank after CREATE (at 6) and finds the one after TABLE (at
        // 12). The name with its opening bracket has to start at that same blank, so a match
        // further along in the column list does not pass.
        EXPECT_EQ(text.find(std::string(" ") + t.name + " ("), text.find(' ', 7)) << t.name << ": " << text;
    }
    // "CREATE TABLE " is 13 characters, VnVectorMetaTable 17, and the blank and bracket 2, so the
    // first column starts at 32.
    EXPECT_EQ(std::string(GetCreateVnVectorMetaTableSql().Cstr()).find(SqlSchemaTestTab("VnRID", "int")), 32u);
}

TEST(QlSqlSchemaTexts, ProcedureProbeAndTin)
{
    // The updlock hint keeps the row locked from the select to the commit; without it two callers
    // could read the same VnMaxID before either one raises it. The blank before each line break is
    // part of the compared text.
    EXPECT_STREQ(GetCreateGetMaxIDProcSql().Cstr(),
                 "CREATE PROCEDURE GetMaxID @nDatasetID int,@nMaxID int out AS \n"
                 "begin \n"
                 "begin tran \n"
                 "select @nMaxID = VnMaxID from VnMaxIDs with(updlock) where VnDatasetID = @nDatasetID \n"
                 "update VnMaxIDs set VnMaxID = VnMaxID + 1 where VnDatasetID = @nDatasetID \n"
                 "commit \n"
                 "end \n");
    // In sysobjects the xtype 'U' marks user tables, so a view or procedure of the same name is
    // not counted.
    EXPECT_STREQ(GetTableExistsSql("VnRegister").Cstr(),
                 "select count(*) from sysobjects where name = 'VnRegister' and xtype = 'U'");
    EXPECT_STREQ(GetCreateTinSql("Tin_1").Cstr(),
                 "CREATE TABLE Tin_1 (VnID int PRIMARY KEY NOT NULL,VnKey int DEFAULT -2 NOT NULL,"
                 "VnSdriW float DEFAULT 0 NOT NULL,VnSdriN float DEFAULT 0 NOT NULL,VnSdriE float DEFAULT 0 NOT NULL,"
                 "VnSdriS float DEFAULT 0 NOT NULL,VnGeometry image, VnUserID int DEFAULT 0 NOT NULL,"
                 "VnGranule float DEFAULT 0)");
}

using QlSqlSchemaServer = ODBCTestKit::ServerTest;

// Draws the next counter of a dataset through the call text of the
// procedure; -1 on a failure, -2 for NULL.
static long SqlSchemaTestDraw(QlODBCConnection& c, int datasetID)
{
    QlODBCCursor cursor(&c);
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return -1;
    // Stays -1 when Prepare or Execute throws, which is how the caller sees a failure.
    long result = -1;
    try {
        cursor.Prepare("{call GetMaxID(?,?)}");
        // ODBC keeps the addresses of these four variables and uses them only at execution, so
        // they have to outlive Execute and the loop over the results.
        SQLINTEGER id = datasetID, value = 0;
        SQLLEN idLen = 0, valueLen = 0;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLen);
        SQLBindParameter(h, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &valueLen);
        cursor.Execute();
        // A driver may fill output parameters only once all results have been consumed, so value
        // and valueLen are read after this loop. It ends on SQL_NO_DATA as well as on an error.
        while (SQL_SUCCEEDED(SQLMoreResults(h))) {
        }
        // A NULL leaves value at its initial 0, which would look like the first counter; only the
        // length indicator tells them apart.
        result = valueLen == SQL_NULL_DATA ? -2 : value;
    } catch (QlODBCException* e) {
        // The exception is thrown as a pointer, so the handler has to delete it. Control then goes
        // on to Close, as on success.
        delete e;
    }
    cursor.Close();
    return result;
}

TEST_F(QlSqlSchemaServer, EveryStatementRunsOnPostgreSql)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("sqlplus_schema").empty());
    auto c = ODBCTestKit::ConnectTo("sqlplus_schema");
    ASSERT_TRUE(c);
    const QlODBCDialect& d = c->GetDialect();
    ASSERT_TRUE(d.IsPostgreSql());
    for (int i = 0; i < GetCreateSchemaCount(); ++i) {
        // Entry 12 is the Transact-SQL procedure, which the dialect replaces by one of its own;
        // the other entries go through SchemaStatement. The 12 has to follow any change in the
        // creation order.
        const std::string sql = i == 12 ? d.MaxIdProcedure() : d.SchemaStatement(GetCreateSchemaSql(i).Cstr());
        EXPECT_TRUE(c->ExecUpdate(sql.c_str())) << sql << ": " << ODBCTestKit::DiagTexts();
    }
    // These tables are not among the 22 statements, so they are made here; the later checks on
    // vnmetarasterregister_1 and sqlplus_tin depend on them.
    for (const QlString& sql : {GetCreateVnMetaMappingSql(1), GetCreateVnMetaVectorSql(1), GetCreateVnMetaRasterSql(1),
                                GetCreateVnMetaVectorRegisterSql(1), GetCreateVnMetaRasterRegisterSql(1),
                                GetCreateTinSql("sqlplus_tin")})
        EXPECT_TRUE(c->ExecUpdate(d.SchemaStatement(sql.Cstr()).c_str())) << sql.Cstr();
    auto count = [&](const char* sql) { return c->ExecStatCount(sql, ""); };
    // Has to come before the draws at the end, which raise this counter.
    EXPECT_EQ(count("select count(*) from VnMaxIDs where VnDatasetID = 0 and VnMaxID = 0"), 1u);
    // Defaults: the blanks, the time, the identity numbers.
    EXPECT_TRUE(c->ExecUpdate("insert into VnMetaData(VnDatasetName, VnMetaID) values('a', 1)"));
    EXPECT_EQ(count("select count(*) from VnMetaData where VnTitle = '  ' and VnContent = '  '"), 1u);
    EXPECT_TRUE(c->ExecUpdate("insert into VnUsers(VnUserName, VnPassword) values('u', '')"));
    EXPECT_TRUE(c->ExecUpdate("insert into VnUsers(VnUserName, VnPassword) values('v', '')"));
    // IDENTITY (1, 1) starts at 1 and steps by 1, so the two inserts above get 1 and 2.
    EXPECT_EQ(count("select max(VnUserID) from VnUsers"), 2u);
    EXPECT_TRUE(c->ExecUpdate("insert into VnRegister(VnDatasetName, VnTableName) values('a', 'a')"));
    // The comparison with 0.6 also needs a double precision column: a single precision 0.6 would
    // not equal it.
    EXPECT_EQ(count("select count(*) from VnRegister where VnLastUpdateTime is not null and VnOnceFetchCount = 8192"
                    " and VnUserLockName = '0' and VnOptimizeRatio = 0.6 and VnIndexType = 1"),
              1u);
    // PostgreSQL folds unquoted names to lower case, so the catalog is asked for vnregister and
    // vnthumb.
    EXPECT_EQ(count("select count(*) from information_schema.columns where table_name = 'vnregister' and "
                    "column_name = 'vnthumb' and data_type = 'bytea'"),
              1u);
    EXPECT_EQ(count("select count(*) from information_schema.columns where table_name = 'vnregister' and "
                    "column_name = 'vntintolerance' and data_type = 'double precision'"),
              1u);
    EXPECT_EQ(count("select count(*) from information_schema.columns where table_name = 'vnmetarasterregister_1' "
                    "and data_type like 'timestamp%'"),
              1u);
    // Matched by pattern, because the catalog gives the default as an expression that may carry
    // quotes or a cast around -2.
    EXPECT_EQ(count("select count(*) from information_schema.columns where table_name = 'sqlplus_tin' and "
                    "column_name = 'vnkey' and column_default like '%-2%'"),
              1u);
    // The counter: the value before the increase, NULL without a row.
    EXPECT_EQ(SqlSchemaTestDraw(*c, 0), 0);
    EXPECT_EQ(SqlSchemaTestDraw(*c, 0), 1);
    EXPECT_EQ(SqlSchemaTestDraw(*c, 0), 2);
    // Three draws returned 0, 1 and 2, and each added one, so 3 is stored for the next.
    EXPECT_EQ(count("select VnMaxID from VnMaxIDs where VnDatasetID = 0"), 3u);
    // No row was inserted for dataset 5, and a draw does not create one: the result is NULL,
    // reported as -2.
    EXPECT_EQ(SqlSchemaTestDraw(*c, 5), -2);
}
