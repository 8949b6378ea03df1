// The dialect: the SQL Server texts as the provider writes them, the
// described-type mappings of both forms, and the PostgreSQL texts run.
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCDialect.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qel;
using ODBCTestKit::ServerTest;

namespace {

// Pairs one call on a dialect with the exact text expected back. Holding the call as a function
// object lets members with different arguments share one table, so a new text is covered by adding
// a row.
struct DialectTestText {
    std::function<std::string(const QlODBCDialect&)> text;
    const char* sqlServer;
};

// Each row is compared as a whole string, so letter case, blanks and commas count. A closing
// bracket is doubled only inside a delimited identifier: "a]b" becomes [a]]b], while the file
// names in CREATE DATABASE keep a]b as it is and double only the single quote. An empty expected
// text means that this form has nothing to offer for the call.
const DialectTestText kDialectTestTexts[] = {
    {[](const QlODBCDialect& d) { return d.DatabaseList(); }, "SELECT name FROM master.dbo.sysdatabases"},
    {[](const QlODBCDialect& d) { return d.Truncate("T1"); }, "truncate table T1"},
    {[](const QlODBCDialect& d) { return d.Analyze("T1"); }, "update statistics T1"},
    {[](const QlODBCDialect& d) { return d.Analyze("T1", "VnKey"); }, "update statistics T1"},
    {[](const QlODBCDialect& d) { return d.DropTable(d.TempTableName("VnTempTable")); }, "Drop Table #VnTempTable"},
    {[](const QlODBCDialect& d) { return d.CreateTempTable("VnTempTable", "VnTempID INT NOT NULL"); },
     "Create Table #VnTempTable(VnTempID INT NOT NULL)"},
    {[](const QlODBCDialect& d) { return d.TableExists(); },
     "select count(*) from sysobjects where name = ? and xtype = 'U'"},
    {[](const QlODBCDialect& d) { return d.CreateIndex("idx_T", "T", "VnRow,VnColumn"); },
     "Create Index idx_T On T(VnRow,VnColumn)"},
    {[](const QlODBCDialect& d) { return d.DropIndex("idx_T", "T"); }, "Drop Index T.idx_T"},
    {[](const QlODBCDialect& d) { return d.IdentityType(); }, "int identity"},
    {[](const QlODBCDialect& d) { return d.BlobType(); }, "image"},
    {[](const QlODBCDialect& d) { return d.DateTimeType(); }, "datetime"},
    {[](const QlODBCDialect& d) { return d.Now(); }, "getdate()"},
    {[](const QlODBCDialect& d) { return d.StdDev("VnX"); }, "STDEV(VnX)"},
    {[](const QlODBCDialect& d) { return d.Variance("VnX"); }, "VAR(VnX)"},
    {[](const QlODBCDialect& d) { return d.SelectTop(10000, "VnID, VnX, VnY", "from T order by VnID"); },
     "Select top 10000 VnID, VnX, VnY from T order by VnID"},
    {[](const QlODBCDialect& d) { return d.AlterAddColumns("VnRegister", "VnA INT DEFAULT 0 NOT NULL,VnB int"); },
     "alter table VnRegister add VnA INT DEFAULT 0 NOT NULL,VnB int"},
    {[](const QlODBCDialect& d) { return d.QuoteName("a]b"); }, "[a]]b]"},
    {[](const QlODBCDialect& d) { return d.NameEquals("name", "?"); }, "name = ?"},
    {[](const QlODBCDialect& d) { return d.BulkAddSelect("T", "a,b"); }, "SELECT a,b FROM T"},
    {[](const QlODBCDialect& d) { return d.BulkAddInsert("T", "a,b", 2); }, "INSERT INTO T(a,b) VALUES(?,?)"},
    // SQL Server reads no arrays.
    {[](const QlODBCDialect& d) { return d.ArrayInsert("T", "a,b", {"int4", "float8"}); }, ""},
    {[](const QlODBCDialect& d) { return d.DriverOptions(1); }, ""},
    {[](const QlODBCDialect& d) { return std::string(d.MaintenanceDatabase()); }, "master"},
    {[](const QlODBCDialect& d) { return d.DatabaseExists(); },
     "SELECT count(*) FROM MASTER.DBO.SYSDATABASES WHERE NAME = ?"},
    // The name a delimited identifier, the files literals with "'" doubled.
    {[](const QlODBCDialect& d) { return d.CreateDatabase("a]b", "C:\\O'Data\\"); },
     "CREATE DATABASE [a]]b] ON PRIMARY (NAME = [a]]b], FILENAME = 'C:\\O''Data\\a]b_Data.mdf', SIZE = 10MB, "
     "FILEGROWTH = 20) LOG ON (NAME = [a]]b_log], FILENAME = 'C:\\O''Data\\a]b_Log.ldf', SIZE = 10MB, "
     "FILEGROWTH = 20)"},
    {[](const QlODBCDialect& d) { return d.TableExistsIn("a]b"); },
     "select count(*) from [a]]b].dbo.sysobjects where name = ? and xtype = 'U'"},
    {[](const QlODBCDialect& d) { return d.StoreVersionIn("a]b"); }, "select VnVersion from [a]]b].dbo.VnDataSourceInfo"},
    {[](const QlODBCDialect& d) { return d.CurrentSequenceValue("VnSeq_1"); },
     "select convert(int, current_value) from sys.sequences where name = 'VnSeq_1'"},
};

// The first three fields are what goes into DescribeType; fieldType and size are what must come
// out of it.
struct DialectTestDescribed {
    QlODBCDialect::Kind kind;
    short sqlType;
    unsigned long columnSize;
    short fieldType;
    unsigned long size;
};

// For SQL_FLOAT the outcome depends on both the column size and the form. Under SqlServer, sizes
// 20 and 24 give type 6 with size 4, while 15, 30 and 53 give type 7 with size 8, so the mapping
// is not a single threshold. Under PostgreSql a size of 17 gives type 7 with size 8.
const DialectTestDescribed kDialectTestDescribed[] = {
    {QlODBCDialect::SqlServer, SQL_FLOAT, 53, 7, 8},   {QlODBCDialect::SqlServer, SQL_FLOAT, 24, 6, 4},
    {QlODBCDialect::SqlServer, SQL_REAL, 7, 6, 4},     {QlODBCDialect::SqlServer, SQL_FLOAT, 15, 7, 8},
    {QlODBCDialect::SqlServer, SQL_FLOAT, 20, 6, 4},   {QlODBCDialect::SqlServer, SQL_FLOAT, 30, 7, 8},
    {QlODBCDialect::SqlServer, SQL_BINARY, 16, 9, 16}, {QlODBCDialect::SqlServer, SQL_BIGINT, 19, 4, 4},
    {QlODBCDialect::SqlServer, SQL_WVARCHAR, 50, 127, 50},
    // psqlODBC: float8 is SQL_FLOAT of size 17, float4 SQL_REAL of 9.
    {QlODBCDialect::PostgreSql, SQL_FLOAT, 17, 7, 8},  {QlODBCDialect::PostgreSql, SQL_REAL, 9, 6, 4},
    {QlODBCDialect::PostgreSql, SQL_DOUBLE, 17, 7, 8}, {QlODBCDialect::PostgreSql, SQL_BINARY, 4, 9, 4},
};

}  // namespace

TEST(QlODBCDialectTexts, SqlServerFormIsTheProvidersText)
{
    const QlODBCDialect sqlServer(QlODBCDialect::SqlServer);
    // EXPECT_EQ does not stop the loop, so one run reports every row that differs.
    for (const DialectTestText& t : kDialectTestTexts)
        EXPECT_EQ(t.text(sqlServer), t.sqlServer);
}

TEST(QlODBCDialectTexts, DescribedTypes)
{
    for (const DialectTestDescribed& d : kDialectTestDescribed) {
        // Declared inside the loop so that each row starts from zeros and a result left by the row
        // before cannot make it pass.
        short type = 0, precision = 0;
        unsigned long size = 0;
        EXPECT_TRUE(QlODBCDialect(d.kind).DescribeType(d.sqlType, d.columnSize, type, size, precision));
        // The row's inputs go into the message because the failing line is the same for the whole
        // table.
        EXPECT_EQ(type, d.fieldType) << d.kind << " " << d.sqlType << " " << d.columnSize;
        EXPECT_EQ(size, d.size) << d.kind << " " << d.sqlType << " " << d.columnSize;
    }
    // An unmapped type keeps its number and leaves the rest.
    short type = 0, precision = 5;
    // Size 9 and precision 5 are non-zero on purpose: if DescribeType cleared them for an unmapped
    // type, the checks below would notice. The type starts at 0, so it has to be written by the
    // call.
    unsigned long size = 9;
    EXPECT_FALSE(QlODBCDialect().DescribeType(SQL_TYPE_DATE, 10, type, size, precision));
    EXPECT_EQ(type, SQL_TYPE_DATE);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(precision, 5);
}

// Schema statements are written once, in SQL Server form. SchemaStatement hands them back
// unchanged for SQL Server and rewrites types, defaults, identity clauses and bracketed names for
// PostgreSQL.
TEST(QlODBCDialectTexts, SchemaStatementForms)
{
    struct Case {
        const char* sqlServer;
        const char* postgreSql;
    };
    // Keywords match in any letter case and with blanks inside, so both getdate() and GETDATE ( )
    // become CURRENT_TIMESTAMP. SPACE(2) turns into a literal of two blanks, and [VnTitle] loses
    // its brackets.
    const Case cases[] = {
        {"Create Table T (A image,B SMALLDATETIME default getdate(),C DATETIME DEFAULT GETDATE ( ))",
         "Create Table T (A bytea,B timestamp default CURRENT_TIMESTAMP,C timestamp DEFAULT CURRENT_TIMESTAMP)"},
        {"Create Table T ([VnTitle] VARCHAR(64) NOT NULL DEFAULT SPACE(2))",
         "Create Table T (VnTitle VARCHAR(64) NOT NULL DEFAULT '  ')"},
        {"Create Table T (VnID int IDENTITY (1, 1) NOT NULL)",
         "Create Table T (VnID int GENERATED BY DEFAULT AS IDENTITY NOT NULL)"},
        // Literals and names that hold a keyword stay as written.
        {"Create Table VnImage (VnImages int DEFAULT '[image] getdate()',VnE\tVARCHAR(5)\tDEFAULT 'it''s')",
         "Create Table VnImage (VnImages int DEFAULT '[image] getdate()',VnE\tVARCHAR(5)\tDEFAULT 'it''s')"},
        {"Insert into VnMaxIDS values(0,0)", "Insert into VnMaxIDS values(0,0)"},
        // A SPACE without its closing bracket is left alone; an unclosed literal is copied out.
        {"x SPACE(2", "x SPACE(2"},
        {"x 'image", "x 'image"},
    };
    for (const Case& c : cases) {
        // The input is also the expected text here, which proves that the SQL Server form changes
        // nothing.
        EXPECT_EQ(QlODBCDialect(QlODBCDialect::SqlServer).SchemaStatement(c.sqlServer), c.sqlServer);
        EXPECT_EQ(QlODBCDialect(QlODBCDialect::PostgreSql).SchemaStatement(c.sqlServer), c.postgreSql);
    }
    // The counter routine: SQL Server's procedure line by line, each line
    // ended by a blank and a line feed.
    const std::string proc = QlODBCDialect().MaxIdProcedure();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(proc.rfind("CREATE PROCEDURE GetMaxID @nDatasetID int,@nMaxID int out AS \nbegin \nbegin tran \n", 0), 0u);
    // The updlock hint keeps the update lock until the transaction ends, so two callers between
    // begin tran and commit cannot both read the same counter value.
    EXPECT_NE(proc.find("with(updlock)"), std::string::npos);
    // The expected tail is 14 characters long, counting its line feeds and the blanks before them;
    // a changed tail needs a changed number.
    EXPECT_EQ(proc.substr(proc.size() - 14), "\ncommit \nend \n");
    EXPECT_NE(QlODBCDialect(QlODBCDialect::PostgreSql).MaxIdProcedure().find("OUT nMaxID int"), std::string::npos);
    const QlODBCDialect pg(QlODBCDialect::PostgreSql);
    EXPECT_STREQ(pg.MaintenanceDatabase(), "postgres");
    // The double quote inside the name is doubled, the single quote and the capitals stay, and the
    // second argument leaves no trace in the text.
    EXPECT_EQ(pg.CreateDatabase("Mixed \"Name'", "ignored"), "CREATE DATABASE \"Mixed \"\"Name'\"");
}

TEST(QlODBCDialectTexts, PostgreSqlConnectOptions)
{
    // Only the client encoding differs between the two arguments: 1 gives GB18030 and 250 gives
    // UTF8.
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::PostgreSql).DriverOptions(1),
              "BoolsAsChar=0;TextAsLongVarchar=0;MaxVarcharSize=8190;ConnSettings={SET client_encoding TO 'GB18030'}");
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::PostgreSql).DriverOptions(250),
              "BoolsAsChar=0;TextAsLongVarchar=0;MaxVarcharSize=8190;ConnSettings={SET client_encoding TO 'UTF8'}");
}

using QlODBCDialectServer = ServerTest;

TEST(QlODBCDialectTexts, ListsCursorsAndDrawsOnlyWherePostgreSqlReadsThem)
{
    const QlODBCDialect server(QlODBCDialect::SqlServer), pg(QlODBCDialect::PostgreSql);
    EXPECT_EQ(server.IntegerListCondition("VnID"), "");
    EXPECT_EQ(server.DrawCounter(), "");
    EXPECT_FALSE(server.HasServerCursors());
    EXPECT_FALSE(server.LongBinaryAsHex());
    EXPECT_TRUE(pg.HasServerCursors());
    EXPECT_TRUE(pg.LongBinaryAsHex());
    // The whole list travels as one parameter, so the statement text stays the same whatever the
    // number of values.
    EXPECT_EQ(pg.IntegerListCondition("T.VnID"), "T.VnID = ANY(CAST(? AS int[]))");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would not be an int expression.
    const int values[] = {7, -2147483647 - 1, 0, 2147483647};
    // A count of 0 still gives a valid array text, and = ANY over an empty array matches no row.
    EXPECT_EQ(QlODBCDialect::IntegerListText(values, 0), "{}");
    EXPECT_EQ(QlODBCDialect::IntegerListText(values, 4), "{7,-2147483648,0,2147483647}");
}

// The steps run in order on one connection and build on each other: the later counts rely on the
// three rows inserted near the top.
TEST_F(QlODBCDialectServer, PostgreSqlTextsRun)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("odbc_dialect").empty());
    auto c = ODBCTestKit::ConnectTo("odbc_dialect");
    ASSERT_TRUE(c);
    const QlODBCDialect& d = c->GetDialect();
    ASSERT_TRUE(d.IsPostgreSql());
    // A failed statement is reported with its text and the logged message, and the test carries
    // on.
    auto run = [&](const std::string& sql) {
        EXPECT_TRUE(c->ExecUpdate(sql.c_str())) << sql << ": " << LoggedText(29536);
    };
    auto count = [&](const std::string& sql) { return c->ExecStatCount(sql.c_str(), ""); };
    run(d.DropTableIfExists("dia_t"));
    run(d.DropTableIfExists("dia_t"));  // no table: still a success
    // The default on w is exercised by an insert that names only x, and the column name with a
    // quote in it shows that the server accepts the quoted form.
    run("create table dia_t(id " + d.IdentityType() + ", g " + d.BlobType() + ", w " + d.DateTimeType() +
        " default " + d.Now() + ", x float8, " + d.QuoteName("Mixed\"Name") + " int)");
    run(d.AlterAddColumns("dia_t", "a int default 0 not null,b varchar(10)"));
    run("insert into dia_t(x) values(1), (2), (3)");
    EXPECT_EQ(count("select max(id) from dia_t"), 3u);
    EXPECT_EQ(count("select count(*) from dia_t where w is not null and a = 0 and b is null"), 3u);
    // For 1, 2, 3 the mean is 2 and the squared deviations add up to 2. Divided by n - 1 = 2 that
    // gives 1, hence 1000 here and for the variance. The population forms would give 816 and 667.
    EXPECT_EQ(count("select round(" + d.StdDev("x") + " * 1000) from dia_t"), 1000u);
    EXPECT_EQ(count("select round(" + d.Variance("x") + " * 1000) from dia_t"), 1000u);
    EXPECT_EQ(count("select count(*) from (" + d.SelectTop(2, "id", "from dia_t order by id") + ") s"), 2u);
    run(d.CreateIndex("dia_idx", "dia_t", "x, a"));
    // Names bound as parameters, letter case ignored.
    char table[] = "DIA_T", index[] = "Dia_Idx";
    // SQL_NTS marks the buffers as zero-terminated. The binds are given the addresses of buffers
    // and lengths, so these must outlive the calls that use them.
    QlSqlLen nts1 = SQL_NTS, nts2 = SQL_NTS;
    QlArray<QlODBCBind> binds;
    binds.Add(QlODBCBind(1, 10, 16, "table", table, &nts1));
    EXPECT_EQ(c->ExecStatCount(d.TableExists().c_str(), binds, ""), 1u);
    // The same array grows from one bind to two: TableExists takes the table name alone,
    // IndexExists the table and then the index.
    binds.Add(QlODBCBind(2, 10, 16, "index", index, &nts2));
    EXPECT_EQ(c->ExecStatCount(d.IndexExists().c_str(), binds, ""), 1u);
    run(d.DropIndex("dia_idx", "dia_t"));
    EXPECT_EQ(c->ExecStatCount(d.IndexExists().c_str(), binds, ""), 0u);
    EXPECT_EQ(count("select count(*) from pg_catalog.pg_class where " + d.NameEquals("relname", "'DIA_t'")), 1u);
    // Rows as one array text a column.
    char ids[] = "{7,8}", xs[] = "{0.5,-1e+300}";
    QlSqlLen idsLength = SQL_NTS, xsLength = SQL_NTS;
    QlArray<QlODBCBind> arrays;
    arrays.Add(QlODBCBind(1, 10, 16, "ids", ids, &idsLength));
    arrays.Add(QlODBCBind(2, 10, 16, "xs", xs, &xsLength));
    const std::string insert = d.ArrayInsert("dia_t", "a,x", {"int4", "float8"});
    EXPECT_EQ(insert, "Insert into dia_t (a,x) Select * From unnest(?::int4[],?::float8[])");
    // An insert yields no count to select, so it is wrapped in a WITH clause: returning 1 emits
    // one row for each row inserted, and the outer query counts them.
    EXPECT_EQ(c->ExecStatCount(("with w as (" + insert + " returning 1) select count(*) from w").c_str(), arrays, ""),
              2u);
    // Checks that elements at the same position land in the same row. The value -1e300 is beyond
    // float4, so it also proves the float8 cast.
    EXPECT_EQ(count("select count(*) from dia_t where (a = 7 and x = 0.5) or (a = 8 and x = -1e300)"), 2u);
    run(d.Analyze("dia_t"));
    run(d.Analyze("dia_t", "x"));
    run(d.Truncate("dia_t"));
    EXPECT_EQ(count("select count(*) from dia_t"), 0u);
    // A temporary table belongs to its session, so it has to be created, filled, read and dropped
    // on this one connection.
    run(d.CreateTempTable(d.TempTableName("dia_tmp"), "v int"));
    run("insert into " + d.TempTableName("dia_tmp") + " values(5)");
    EXPECT_EQ(count("select v from " + d.TempTableName("dia_tmp")), 5u);
    run(d.DropTable(d.TempTableName("dia_tmp")));
    // The sequence is not dropped at the end, so one from an earlier run has to go first;
    // otherwise the first value drawn would not be 1.
    run("drop sequence if exists dia_seq");
    run(d.CreateSequence("dia_seq"));
    EXPECT_EQ(count(d.NextSequenceValue("dia_seq")), 1u);
    EXPECT_EQ(count(d.NextSequenceValue("dia_seq")), 2u);
    EXPECT_GE(count("select count(*) from (" + d.DatabaseList() + ") l where datname = 'odbc_dialect'"), 1u);
    run(d.DropTable("dia_t"));
}
