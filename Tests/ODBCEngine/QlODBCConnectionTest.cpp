// The connection: connect strings as text, then connects, names,
// transactions and the counting and update helpers on the test server.
#include "ODBCEngine/QlODBCConnection.h"
#include "Base/QlTextCodec.h"
#include "Base/QlToolkit.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

using namespace Qel;
using ODBCTestKit::LoggedTest;
using ODBCTestKit::ServerTest;

namespace {

// One row of the connect string table. The members from dialect to options go to MakeConnectString
// in this order, expected is compared with the whole resulting text, and what names the row when a
// check fails. Rows are filled by position, so a member added or moved here must be added or moved
// in the rows too.
struct ConnectStringTestCase {
    const char* what;
    QlODBCDialect::Kind dialect;
    const char* driver;
    const char* server;
    const char* database;
    const char* user;
    const char* password;
    const char* options;
    const char* expected;
};

const QlODBCDialect::Kind kConnectSqlServer = QlODBCDialect::SqlServer;
const QlODBCDialect::Kind kConnectPg = QlODBCDialect::PostgreSql;

// expected null: the connect is refused.
const ConnectStringTestCase kConnectStringTestCases[] = {
    {"plain form", kConnectSqlServer, "SQL Server", "host", "db", "u", "p", "",
     "Driver={SQL Server};SERVER={host};DATABASE={db};UID={u};PWD={p}"},
    {"Oracle form", kConnectSqlServer, "Oracle in OraHome", "tns", "db", "u", "p", "",
     "Driver={Oracle in OraHome};UID={u};PWD={p};DBQ={tns};DBA=W;"},
    {"oracle in lower case is the plain form", kConnectSqlServer, "my oracle driver", "h", "d", "u", "p", "",
     "Driver={my oracle driver};SERVER={h};DATABASE={d};UID={u};PWD={p}"},
    {"a ';' in a password adds no key", kConnectSqlServer, "SQL Server", "h", "d", "u", "x;DATABASE=master", "",
     "Driver={SQL Server};SERVER={h};DATABASE={d};UID={u};PWD={x;DATABASE=master}"},
    {"a '}' is doubled", kConnectSqlServer, "SQL Server", "h", "d", "u}", "a}b};X=1", "",
     "Driver={SQL Server};SERVER={h};DATABASE={d};UID={u}}};PWD={a}}b}};X=1}"},
    {"empty and '{' values", kConnectSqlServer, "SQL Server", "", "{d", "", "", "",
     "Driver={SQL Server};SERVER={};DATABASE={{d};UID={};PWD={}"},
    {"options after the Oracle form", kConnectSqlServer, "Oracle", "t", "d", "u", "p", "A=1",
     "Driver={Oracle};UID={u};PWD={p};DBQ={t};DBA=W;A=1"},
    {"psqlODBC: the password braced, options follow", kConnectPg, "PostgreSQL ANSI", "/tmp/c", "d", "u", "a;b}",
     "A=1;B={x;y}", "Driver={PostgreSQL ANSI};SERVER=/tmp/c;DATABASE=d;UID=u;PWD={a;b}}};A=1;B={x;y}"},
    {"psqlODBC: a ';' in a database is refused", kConnectPg, "PostgreSQL ANSI", "/tmp/c", "d;UID=x", "u", "", "",
     nullptr},
    {"psqlODBC: a brace in a user is refused", kConnectPg, "PostgreSQL ANSI", "/tmp/c", "d", "{u}", "", "", nullptr},
    {"psqlODBC: a server with outer blanks is refused", kConnectPg, "PostgreSQL ANSI", " h", "d", "u", "", "",
     nullptr},
};

// Holds no state: MakeConnectString is called without a connection object, so the rows need
// neither a driver nor a server.
class QlODBCConnectStringTable : public ::testing::TestWithParam<ConnectStringTestCase> {};

// The connection of a suite's database, or a skip.
#define QL_CONNECT_OR_SKIP(connection, database)                   \
    QL_PG_REQUIRE();                                                \
    ASSERT_FALSE(Database(database).empty());                       \
    auto connection = ODBCTestKit::ConnectTo(database);             \
    ASSERT_TRUE(connection)

}  // namespace

TEST_P(QlODBCConnectStringTable, BuildsTheString)
{
    const ConnectStringTestCase& c = GetParam();
    // A start value that is not empty shows that a refused build clears its output. If out were
    // left alone, the comparison with "" below would find "unchanged" and fail.
    std::string out = "unchanged";
    const bool made = QlODBCConnection::MakeConnectString(QlODBCDialect(c.dialect), c.driver, c.server, c.database,
                                                          c.user, c.password, c.options, out);
    EXPECT_EQ(made, c.expected != nullptr) << c.what;
    // A null expected is turned into "" first, since a std::string must not be compared with a
    // null pointer.
    EXPECT_EQ(out, c.expected ? c.expected : "") << c.what;
}

// The generated tests are numbered by row from 0, so a row put in the middle renumbers those after
// it; the text in what stays with its row.
INSTANTIATE_TEST_SUITE_P(Cases, QlODBCConnectStringTable, ::testing::ValuesIn(kConnectStringTestCases));

TEST(QlODBCDialectChoice, FromDriverAndServerNames)
{
    EXPECT_EQ(QlODBCDialect::FromDriverName("PostgreSQL ANSI"), QlODBCDialect::PostgreSql);
    // A driver may also be given as a library path. This one has no "PostgreSQL" in it, so it has
    // to be recognised by the library's name.
    EXPECT_EQ(QlODBCDialect::FromDriverName("/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so"), QlODBCDialect::PostgreSql);
    EXPECT_EQ(QlODBCDialect::FromDriverName("SQL Server"), QlODBCDialect::SqlServer);
    EXPECT_EQ(QlODBCDialect::FromDriverName(nullptr), QlODBCDialect::SqlServer);
    // Starts as SqlServer so that the first lookup has to change it and the second has to change
    // it back; a lookup that left kind alone would fail one of the two checks.
    QlODBCDialect::Kind kind = QlODBCDialect::SqlServer;
    EXPECT_TRUE(QlODBCDialect::FromDbmsName("PostgreSQL", kind));
    EXPECT_EQ(kind, QlODBCDialect::PostgreSql);
    EXPECT_TRUE(QlODBCDialect::FromDbmsName("Microsoft SQL Server", kind));
    EXPECT_EQ(kind, QlODBCDialect::SqlServer);
    // An unknown product is reported by the return value, unlike FromDriverName, which answers
    // SqlServer even for null.
    EXPECT_FALSE(QlODBCDialect::FromDbmsName("SQLite", kind));
    EXPECT_EQ(std::string(QlODBCDialect::PostgreSqlEncoding(1)), "GB18030");
    EXPECT_EQ(std::string(QlODBCDialect::PostgreSqlEncoding(250)), "UTF8");
}

using QlODBCConnectionOffline = LoggedTest;

TEST_F(QlODBCConnectionOffline, UnconnectedAnswersWithoutADriver)
{
    QlODBCConnection c;
    EXPECT_FALSE(c.IsConnected());
    char buffer[512] = "x";
    EXPECT_EQ(c.GetServerName(buffer), -1);
    EXPECT_FALSE(c.TransCommit());
    EXPECT_FALSE(c.TransRollBack());
    EXPECT_FALSE(c.IsFunctionSupported(SQL_API_SQLCOLUMNS));
    // Both records must have come from the calls above; the checks do not tell which call wrote
    // which.
    EXPECT_TRUE(Logged(24348));
    EXPECT_TRUE(Logged(30168));
    // The time-out asked for is the one set, not a fixed one.
    c.SetLoginTimeOut(5);
    EXPECT_EQ(c.GetLoginTimeOut(), 5);
    // A result of 0 is also a valid count, so the flag is what tells a failure. It starts false so
    // that the call itself has to set it.
    bool failed = false;
    EXPECT_EQ(c.ExecStatCount("select 1", "", &failed), 0u);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(c.ExecUpdate("select 1"));
}

TEST_F(QlODBCConnectionOffline, UnknownDriverIsRefusedAndLogged)
{
    QlODBCConnection c;
    EXPECT_FALSE(c.DriverConnect("No Such Driver", "h", "d", "u", "secret"));
    EXPECT_FALSE(c.IsConnected());
    EXPECT_TRUE(Logged(24241));
    EXPECT_TRUE(Logged(-100));
    // Records() returns the records whose id is not 0, the driver's diagnostics (-100) among them.
    // The two checks above make sure that the loop has records to search, so it cannot pass on an
    // empty log.
    for (const QlLogItem& item : Records())
        EXPECT_EQ(std::string(item.m_strDescription.Cstr()).find("secret"), std::string::npos);
    // The stored connect string went with the failure.
    EXPECT_FALSE(c.Connect());
}

using QlODBCConnectionServer = ServerTest;

TEST_F(QlODBCConnectionServer, DriverConnectReadsNamesAndDialect)
{
    // The macro skips without a server, makes the suite's database on first use and declares c as
    // a unique_ptr, hence the arrows below. It has to stand in the test body itself, because its
    // skip and its assertions return from the enclosing function.
    QL_CONNECT_OR_SKIP(c, "odbc_connection");
    EXPECT_TRUE(c->IsConnected());
    EXPECT_EQ(c->GetDialect().GetKind(), QlODBCDialect::PostgreSql);
    char buffer[512] = "x";
    EXPECT_GT(c->GetDatabaseName(buffer), 0);
    // This is the name of the database product, not of the connected database, which is
    // odbc_connection.
    EXPECT_STREQ(buffer, "PostgreSQL");
    buffer[0] = 'x';
    EXPECT_GT(c->GetUserNameA(buffer), 0);
    EXPECT_STREQ(buffer, "postgres");
    buffer[0] = 0;
    // Even when connected, the server name is expected to give -1 here, the same answer as from an
    // unconnected object.
    EXPECT_EQ(c->GetServerName(buffer), -1);
    EXPECT_TRUE(c->IsFunctionSupported(SQL_API_SQLCOLUMNS));
    c->DisConnect();
    EXPECT_FALSE(c->IsConnected());
    EXPECT_EQ(c->GetHandle(), nullptr);
}

TEST_F(QlODBCConnectionServer, ForcedDialectStays)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("odbc_connection").empty());
    QlODBCConnection c;
    // The SQL Server form braces the server, which psqlODBC reads as a
    // host name: the forced form is the one used.
    c.ForceDialect(QlODBCDialect::SqlServer);
    EXPECT_FALSE(c.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), "odbc_connection",
                                 "postgres", ""));
    // The failed connect must not reset the forced kind or replace it with one found from the
    // driver's name, which would be PostgreSql.
    EXPECT_EQ(c.GetDialect().GetKind(), QlODBCDialect::SqlServer);
    c.ForceDialect(QlODBCDialect::PostgreSql);
    EXPECT_TRUE(c.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), "odbc_connection",
                                "postgres", ""));
    EXPECT_EQ(c.GetDialect().GetKind(), QlODBCDialect::PostgreSql);
}

TEST_F(QlODBCConnectionServer, BracedValueIsOneValue)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("odbc_connection").empty());
    QlODBCConnection c;
    // Pasted, the ";" would end the database's name at an existing one
    // and add a key; the driver reads no braces there, so it is refused.
    EXPECT_FALSE(c.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(),
                                 "odbc_connection;UID=nobody", "postgres", ""));
    EXPECT_FALSE(c.IsConnected());
    // The refusal is logged under the same id as the connect with an unknown driver.
    EXPECT_TRUE(Logged(24241));
    // A password with the separators is one value (the server trusts).
    EXPECT_TRUE(c.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), "odbc_connection",
                                "postgres", "a;b}c{d=e"));
}

// Here the driver is found and the refusal comes from connecting to a missing database, so a
// handle that was in use has to be given back and the driver's own diagnostics have to reach the
// log.
TEST_F(QlODBCConnectionServer, RefusedConnectLogsDiagAndClears)
{
    QL_PG_REQUIRE();
    QlODBCConnection c;
    EXPECT_FALSE(c.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), "no_such_database",
                                 "postgres", "pw"));
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.GetHandle(), nullptr);
    EXPECT_NE(LoggedText(-100).find("Diag(hdbc "), std::string::npos) << LoggedText(-100);
    // Connect() without arguments has nothing to go by once the failure has cleared the stored
    // connect string.
    EXPECT_FALSE(c.Connect());
    // The same object connects afterwards, with one handle.
    ASSERT_FALSE(Database("odbc_connection").empty());
    EXPECT_TRUE(c.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), "odbc_connection",
                                "postgres", ""));
}

TEST_F(QlODBCConnectionServer, ConnectsByDataSourceName)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("odbc_connection").empty());
    // A writable array, because mkdtemp replaces the six X's in place; folder then holds the name
    // really made.
    char folder[] = "/tmp/qel-odbcini.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string ini = std::string(folder) + "/odbc.ini";
    {
        // The stream lives in a block of its own so that the file is flushed and closed before the
        // driver manager reads it.
        std::ofstream out(ini);
        out << "[QelPgTest]\nDriver = " << PgTestServer::Driver() << "\nServername = " << PgTestServer::Folder()
            << "\nDatabase = odbc_connection\nPort = 5432\n";
    }
    // unixODBC takes the user's data sources from the file named by ODBCINI, so it must be set
    // before the connect. It applies to the whole process and is therefore removed right after it.
    setenv("ODBCINI", ini.c_str(), 1);
    QlODBCConnection c;
    const bool connected = c.Connect(QlString("QelPgTest"), QlString("postgres"), QlString(""));
    // The clean-up comes before the assertion on connected: a failed ASSERT returns at once and
    // would leave the variable and the folder behind. The file goes first, as rmdir removes just
    // empty folders.
    unsetenv("ODBCINI");
    std::remove(ini.c_str());
    rmdir(folder);
    ASSERT_TRUE(connected) << LoggedText(-100);
    EXPECT_EQ(c.GetDialect().GetKind(), QlODBCDialect::PostgreSql);
    // ExecStatCount returns the value in the row, not the number of rows: one row holding 7 gives
    // 7.
    EXPECT_EQ(c.ExecStatCount("select 7", ""), 7u);
    // A refused name leaves it unconnected.
    EXPECT_FALSE(c.Connect("NoSuchDsn", "postgres", ""));
    // c was connected until the line above, so a refused connect must also give up the connection
    // it had.
    EXPECT_FALSE(c.IsConnected());
}

TEST_F(QlODBCConnectionServer, StatCountTellsNoRowFromFailure)
{
    QL_CONNECT_OR_SKIP(c, "odbc_connection");
    // Starts true, so the call has to clear it. The missing row and the missing table below both
    // return 0, and the flag alone separates them.
    bool failed = true;
    EXPECT_EQ(c->ExecStatCount("select 3 where 1 = 0", "", &failed), 0u);
    EXPECT_FALSE(failed);
    EXPECT_EQ(c->ExecStatCount("select count(*) from generate_series(1, 3)", "", &failed), 3u);
    EXPECT_FALSE(failed);
    EXPECT_EQ(c->ExecStatCount("select count(*) from no_such_table", "", &failed), 0u);
    EXPECT_TRUE(failed);
    // 42P01 is PostgreSQL's SQLSTATE for an undefined table, so the record must carry the server's
    // own reason.
    EXPECT_NE(LoggedText(29632).find("42P01"), std::string::npos) << LoggedText(29632);
    int n = 5;
    QlSqlLen indicator = 0;
    QlArray<QlODBCBind> binds;
    // The bind is given the addresses of n and indicator, so both must live until the statement
    // has run. With n = 5 the series is 1 to 5 and the count 5.
    binds.Add(QlODBCBind(1, 4, 4, "n", &n, &indicator));
    EXPECT_EQ(c->ExecStatCount("select count(*) from generate_series(1, ?)", binds, "", &failed), 5u);
    EXPECT_FALSE(failed);
}

TEST_F(QlODBCConnectionServer, UpdateOfNoRowSucceedsAndMissingTableIsLogged)
{
    QL_CONNECT_OR_SKIP(c, "odbc_connection");
    // The database is created once per process and keeps its tables between tests, so a table left
    // by an earlier run of this code is dropped first.
    ASSERT_TRUE(c->ExecUpdate("drop table if exists conn_upd"));
    ASSERT_TRUE(c->ExecUpdate("create table conn_upd(a int)"));
    // The table is empty, so no row matches. ODBC 3 answers such an update with SQL_NO_DATA
    // instead of success, and the helper must not take that for a failure.
    EXPECT_TRUE(c->ExecUpdate("update conn_upd set a = 1 where a = 2"));
    EXPECT_FALSE(Logged(29536));
    EXPECT_FALSE(c->ExecUpdate("update no_such_table set a = 1"));
    EXPECT_NE(LoggedText(29536).find("42P01"), std::string::npos) << LoggedText(29536);
}

TEST_F(QlODBCConnectionServer, CommitAndRollbackSeenFromASecondConnection)
{
    QL_CONNECT_OR_SKIP(a, "odbc_connection");
    auto b = ODBCTestKit::ConnectTo("odbc_connection");
    ASSERT_TRUE(b);
    ASSERT_TRUE(a->ExecUpdate("drop table if exists conn_tx"));
    ASSERT_TRUE(a->ExecUpdate("create table conn_tx(a int)"));
    // Autocommit goes off after the table is made, so the table is already committed and visible
    // to b. From here on, what a inserts stays hidden from b until TransCommit.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(a->GetHandle(), SQL_ATTR_AUTOCOMMIT,
                                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    ASSERT_TRUE(a->ExecUpdate("insert into conn_tx values(1)"));
    EXPECT_EQ(b->ExecStatCount("select count(*) from conn_tx", ""), 0u);
    EXPECT_TRUE(a->TransCommit());
    EXPECT_EQ(b->ExecStatCount("select count(*) from conn_tx", ""), 1u);
    ASSERT_TRUE(a->ExecUpdate("insert into conn_tx values(2)"));
    // a sees its own pending row: 1 committed and 1 not yet committed make 2. After the rollback b
    // still counts 1.
    EXPECT_EQ(a->ExecStatCount("select count(*) from conn_tx", ""), 2u);
    EXPECT_TRUE(a->TransRollBack());
    EXPECT_EQ(b->ExecStatCount("select count(*) from conn_tx", ""), 1u);
    // A failed statement inside a transaction takes only itself back.
    ASSERT_TRUE(a->ExecUpdate("insert into conn_tx values(3)"));
    // PostgreSQL by itself refuses further statements in a transaction after an error, until it is
    // rolled back. The insert of 4 below works because the failed statement alone is undone.
    EXPECT_FALSE(a->ExecUpdate("insert into no_such_table values(1)"));
    ASSERT_TRUE(a->ExecUpdate("insert into conn_tx values(4)"));
    EXPECT_TRUE(a->TransCommit());
    // The rows 1, 3 and 4 are left; 2 went with the rollback.
    EXPECT_EQ(b->ExecStatCount("select count(*) from conn_tx", ""), 3u);
}

// A connection made like another reaches its database with its charset
// and dialect, pooled or not; one not connected is refused.
TEST_F(QlODBCConnectionServer, ConnectionsMadeLikeAnotherReachItsDatabase)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("odbc_connection").empty());
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled);
        QlODBCConnection a;
        // Pooling, charset and dialect are set before the connect, so that they are in force when
        // it is made.
        a.SetUsingConnpool(pooled);
        a.SetCharset(QlTextCodec::UTF8Charset);
        a.ForceDialect(QlODBCDialect::PostgreSql);
        ASSERT_TRUE(a.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), "odbc_connection",
                                    "postgres", ""));
        QlODBCConnection b;
        {
            // Pooled, the first connection is connected while a cursor is open.
            QlODBCCursor held(&a);
            ASSERT_TRUE(held.Open(SQL_CURSOR_FORWARD_ONLY));
            ASSERT_TRUE(b.ConnectLike(a)) << ODBCTestKit::DiagTexts();
            held.Close();
        }
        EXPECT_EQ(b.GetCharset(), QlTextCodec::UTF8Charset);
        EXPECT_TRUE(b.GetDialect().IsPostgreSql());
        // In the pooled round the closed cursor has given a's connection back and a's handle is
        // null, so this also shows that b holds a connection of its own.
        EXPECT_NE(b.GetHandle(), a.GetHandle());
        // The condition leaves one row when the session's encoding is UTF8 and none otherwise, so
        // a count of 1 proves that the charset reached the server.
        EXPECT_EQ(b.ExecStatCount("select count(*) where current_setting('client_encoding') = 'UTF8'", ""), 1u);
        ASSERT_TRUE(b.ExecUpdate("drop table if exists conn_like"));
        ASSERT_TRUE(b.ExecUpdate("create table conn_like(a int)"));
        ASSERT_TRUE(b.ExecUpdate("insert into conn_like values(7)"));
        // This reads the value 7 that b wrote, through a, which shows that both are in the same
        // database.
        EXPECT_EQ(a.ExecStatCount("select a from conn_like", ""), 7u);
        b.DisConnect();
    }
    QlODBCConnection none, other;
    EXPECT_FALSE(other.ConnectLike(none));
    EXPECT_FALSE(other.IsConnected());
}

TEST_F(QlODBCConnectionServer, PooledModeConnectsPerOutermostCursor)
{
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("odbc_connection").empty());
    QlODBCConnection c;
    c.SetUsingConnpool(true);
    ASSERT_TRUE(c.IsUsingConnpool());
    ASSERT_TRUE(c.DriverConnect(PgTestServer::Driver(), PgTestServer::Folder().c_str(), "odbc_connection",
                                "postgres", ""));
    EXPECT_EQ(c.ExecStatCount("select 2", ""), 2u);
    EXPECT_FALSE(c.IsConnected());  // the last cursor's close gave it back
    {
        QlODBCCursor outer(&c);
        ASSERT_TRUE(outer.Open(SQL_CURSOR_FORWARD_ONLY));
        void* handle = c.GetHandle();
        EXPECT_NE(handle, nullptr);
        // A nested statement keeps the outer one's connection.
        EXPECT_EQ(c.ExecStatCount("select 4", ""), 4u);
        // The nested statement opened and closed a cursor of its own. An unchanged handle shows
        // that its close did not give back the connection that outer still uses.
        EXPECT_EQ(c.GetHandle(), handle);
        int v = 0;
        QlSqlLen ind = 0;
        outer.Prepare("select 9");
        // v and ind are handed over by address and filled by Fetch, so they must stay alive until
        // then.
        outer.DefineByPos(1, &v, 4, &ind, 4);
        outer.Execute();
        EXPECT_EQ(outer.Fetch(), SQL_SUCCESS);
        EXPECT_EQ(v, 9);
        outer.Close();
    }
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.GetHandle(), nullptr);
}

TEST_F(QlODBCConnectionServer, ChineseTextRoundTripsInTheDefaultCharset)
{
    // The default charset is the ANSI code page's: GB18030 under 936,
    // UTF-8 under 65001; four characters each.
    const struct {
        int page;
        const char* text;
        // Four characters of three bytes each in UTF-8 make 12 in both rows, although the first
        // text is 8 bytes long in its own code page.
        unsigned int utf8Bytes;
    } cases[] = {{936, "\xD6\xD0\xCE\xC4\xB5\xD8\xCD\xBC", 12u},
                 {65001, "\xE4\xB8\xAD\xE6\x96\x87\xE5\x9C\xB0\xE5\x9B\xBE", 12u}};
    QL_PG_REQUIRE();
    ASSERT_FALSE(Database("odbc_connection").empty());
    const int page = QlToolkit::GetAnsiCodePage();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.page);
        QlToolkit::SetAnsiCodePage(k.page);
        auto c = ODBCTestKit::ConnectTo("odbc_connection");
        // The page is process-wide, so it is restored before any assertion can leave the test. The
        // round trip then runs under the old page, so the connection has to keep the charset it
        // connected with.
        QlToolkit::SetAnsiCodePage(page);
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->ExecUpdate("drop table if exists conn_text"));
        ASSERT_TRUE(c->ExecUpdate("create table conn_text(s varchar(20))"));
        char text[32] = {0};
        std::strcpy(text, k.text);
        // SQL_NTS makes the driver take the length from the terminating zero.
        QlSqlLen ind = SQL_NTS;
        {
            QlODBCCursor cursor(c.get());
            ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
            cursor.Prepare("insert into conn_text values(?)");
            EXPECT_EQ(cursor.BindByPos(1, text, 20, &ind, 10), SQL_SUCCESS);
            cursor.Execute();
            cursor.Close();
        }
        // Counting 4 shows that the server decoded the bytes as characters; taken one byte at a
        // time they would count 8 or 12.
        EXPECT_EQ(c->ExecStatCount("select char_length(s) from conn_text", ""), 4u);
        EXPECT_EQ(c->ExecStatCount("select octet_length(convert_to(s, 'UTF8')) from conn_text", ""), k.utf8Bytes);
        char back[32] = {0};
        QlSqlLen backInd = 0;
        // Declared after c, so it is destroyed before the connection whose raw pointer it was
        // given.
        QlODBCCursor cursor(c.get());
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        cursor.Prepare("select s from conn_text");
        cursor.DefineByPos(1, back, sizeof back, &backInd, 10);
        cursor.Execute();
        ASSERT_EQ(cursor.Fetch(), SQL_SUCCESS);
        cursor.Close();
        EXPECT_EQ(std::string(back), std::string(text));
    }
}
