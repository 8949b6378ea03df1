// The SQL Server vector dataset: its table texts and the type-name table as
// text, and creation, opening, identifiers, fields and deletion through the
// data source on the test server, every stored value read back with SQL.
#include "ODBCEngine/QlODBCDialect.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasource.h"
#include "SqlPlusEngine/QlSqlSchema.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

// ---- Texts ----------------------------------------------------------------------------

struct SqlVectorTextCase {
    // Passed unchanged to TableText and HasIndexTable as the numeric dataset type, and also
    // printed when a case fails.
    int type;
    // Tells TableText that the points belong to a network. It is true in one case, type 1, where
    // the text gains the VnNodeID column after VnUserID.
    bool underNetwork;
    const char* text;
};

// The columns shared by the types that keep a bounding box beside their geometry. It ends in a
// comma, so each case has to append its own columns and the closing bracket. The %s stays in the
// text for the table name, and the tabs count, because whole strings are compared.
const char kSqlVectorTestGeo[] =
    "CREATE TABLE %s (VnID\t\tint PRIMARY KEY NOT NULL,VnKey\t\tint DEFAULT 0 NOT NULL,VnSdriW\tFLOAT DEFAULT 0 NOT "
    "NULL,VnSdriN\tFLOAT DEFAULT 0 NOT NULL,VnSdriE\tFLOAT DEFAULT 0 NOT NULL,VnSdriS\tFLOAT DEFAULT 0 NOT "
    "NULL,VnGranule\tFLOAT DEFAULT 0,";

}  // namespace

// Compares the text of each type character for character, then asks which types have a leaf table.
// A changed blank, tab or column order fails here, even where a server would accept both
// spellings.
TEST(SqlDatasetVectorTexts, TableTextsByType)
{
    const std::string geo = kSqlVectorTestGeo;
    // One expected text for two types: 3 and 103 must give the same columns, so a change made for
    // one of them shows up in the other.
    const std::string line = geo +
                             " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL,VnLength\tFLOAT DEFAULT 0 NOT "
                             "NULL,VnTopoError int DEFAULT 0 NOT NULL)";
    // Each pair holds the arguments and the expected text. The text for 155 comes from
    // GetCreateTinSql with %s as the name, so TableText has to hand that one through unchanged.
    // The last four types have no table text and give an empty string, which RefusedTypesAndNames
    // relies on.
    const std::vector<std::pair<SqlVectorTextCase, std::string>> cases = {
        {{0, false, ""}, "CREATE TABLE %s (VnID\t\tint NOT NULL PRIMARY KEY,VnUserID\tint DEFAULT 0 NOT NULL)"},
        {{1, true, ""},
         "CREATE TABLE %s (VnID\t\tint NOT NULL PRIMARY KEY,VnX\t\tFLOAT DEFAULT 0.0 ,VnY\t\tFLOAT DEFAULT "
         "0.0,VnUserID\tint DEFAULT 0 NOT NULL,VnNodeID\tint DEFAULT 0) "},
        {{1, false, ""},
         "CREATE TABLE %s (VnID\t\tint NOT NULL PRIMARY KEY,VnX\t\tFLOAT DEFAULT 0.0 ,VnY\t\tFLOAT DEFAULT "
         "0.0,VnUserID\tint DEFAULT 0 NOT NULL)"},
        {{3, false, ""}, line},
        {{103, false, ""}, line},
        {{4, false, ""},
         geo + " VnGeometry image,VnUserID\tint DEFAULT 0 NOT NULL,VnEdgeID\tint DEFAULT 0 NOT NULL,VnFNode\tint "
               "DEFAULT -1 NOT NULL,VnTNode\tint DEFAULT -1 NOT NULL,VnResistanceA FLOAT DEFAULT 0 NOT "
               "NULL,VnResistanceB FLOAT DEFAULT 0 NOT NULL,VnLength\tFLOAT DEFAULT 0 NOT NULL,VnTopoError int "
               "DEFAULT 0 NOT NULL)"},
        {{5, false, ""},
         geo + " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL,VnArea\t\tFLOAT DEFAULT 0 NOT NULL,VnPerimeter "
               "FLOAT DEFAULT 0 NOT NULL)"},
        {{7, false, ""}, geo + " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL)"},
        {{35, false, ""},
         geo + " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL,VnLength\tFLOAT DEFAULT 0 NOT NULL,VnTopoError "
               "int DEFAULT 0 NOT NULL,VnRouteID\tint DEFAULT 0 NOT NULL)"},
        {{101, false, ""},
         "CREATE TABLE %s (VnID\t\tint PRIMARY KEY NOT NULL,VnX\t\tFLOAT DEFAULT 0 NOT NULL,VnY\t\tFLOAT DEFAULT 0 "
         "NOT NULL,VnZ\t\tFLOAT DEFAULT 0 NOT NULL,VnUserID\tint DEFAULT 0 NOT NULL)"},
        {{137, false, ""},
         "CREATE TABLE %s (VnID\t\tint PRIMARY KEY NOT NULL,VnX\t\tFLOAT DEFAULT 0 NOT NULL,VnY\t\tFLOAT DEFAULT 0 "
         "NOT NULL,VnZ\t\tFLOAT DEFAULT 0 NOT NULL,VnPointColor int DEFAULT 0 NOT NULL, VnUserID\tint DEFAULT 0 NOT "
         "NULL,VnConjointPoints image)"},
        {{149, false, ""},
         geo + " VnGeoType\tSMALLINT DEFAULT 0 NOT NULL, VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL)"},
        {{155, false, ""}, GetCreateTinSql("%s").Cstr()},
        {{105, false, ""}, ""},
        {{139, false, ""}, ""},
        {{153, false, ""}, ""},
        {{154, false, ""}, ""},
    };
    // The type is printed with a failure, because the long texts alone would not show which case
    // it was.
    for (const auto& c : cases)
        EXPECT_EQ(QlSqlDatasetVector::TableText(c.first.type, c.first.underNetwork), c.second) << c.first.type;
    // Every type here except 155 has a text built on the shared bounding box columns. The point
    // types in the next loop keep plain coordinates and get no leaf table.
    for (int type : {3, 4, 5, 7, 35, 103, 149, 155})
        EXPECT_TRUE(QlSqlDatasetVector::HasIndexTable(type)) << type;
    for (int type : {0, 1, 101, 137, 105, 153})
        EXPECT_FALSE(QlSqlDatasetVector::HasIndexTable(type)) << type;
}

// Checks reading a server's type name into a field, then writing a field type as a column type.
// The two directions are not inverse: type 2 is written as smallint for PostgreSQL, and what comes
// back from there is type 3.
TEST(SqlDatasetVectorTexts, TypeNamesBothWays)
{
    struct Case {
        QlODBCDialect::Kind kind;
        const char* name;
        // The column size and byte length as a driver reports them. For nvarchar they are 50 and
        // 100, and the field's size has to be the 50.
        long columnSize, bufferLength;
        int digits;
        // True when no decimal digits were reported, so that digits holds no information. A float
        // of column size 53 without digits expects precision 15 and scale 0; one of size 24 with 2
        // digits expects 7 and 2.
        bool digitsNull;
        // The expected field. A precision and scale of -1 mean that the type carries neither.
        int type, size, precision, scale;
    };
    const QlODBCDialect::Kind S = QlODBCDialect::SqlServer, P = QlODBCDialect::PostgreSql;
    // The rows show where each number comes from. A decimal reported as 12, 14 and 3 keeps
    // precision 12 and scale 3, while its size is a fixed 19. Money takes its precision from the
    // byte length, 21, and not from the column size, 19. Text is cut down to 8190 however long the
    // column may be. Names match in any letter case, and the server decides their meaning:
    // timestamp is type 23 on SQL Server and type 8 on PostgreSQL.
    const Case cases[] = {
        {S, "image", 2147483647, 2147483647, 0, true, 11, 0, -1, -1},
        {S, "tinyint", 3, 1, 0, false, 2, 4, -1, -1},
        {S, "SMALLINT", 5, 2, 0, false, 3, 2, 5, 0},
        {S, "int", 10, 4, 0, false, 4, 4, 10, 0},
        {S, "int identity", 10, 4, 0, false, 4, 4, 10, 0},
        {S, "smalldatetime", 16, 16, 0, false, 8, 8, -1, -1},
        {S, "datetime", 23, 16, 3, false, 8, 8, -1, -1},
        {S, "timestamp", 8, 8, 0, true, 23, 8, -1, -1},
        {S, "real", 24, 4, 0, true, 6, 4, 7, 0},
        {S, "float", 53, 8, 0, true, 7, 8, 15, 0},
        {S, "float", 24, 8, 2, false, 7, 8, 7, 2},
        {S, "decimal", 12, 14, 3, false, 19, 19, 12, 3},
        {S, "numeric", 9, 11, 0, false, 19, 19, 9, 0},
        {S, "varbinary", 50, 50, 0, true, 17, 50, -1, -1},
        {S, "binary", 16, 16, 0, true, 9, 16, -1, -1},
        {S, "varchar", 40, 40, 0, true, 10, 40, -1, -1},
        {S, "char", 3, 3, 0, true, 10, 3, -1, -1},
        {S, "text", 2147483647, 2147483647, 0, true, 10, 8190, -1, -1},
        {S, "nchar", 5, 10, 0, true, 10, 5, -1, -1},
        {S, "nvarchar", 50, 100, 0, true, 127, 50, -1, -1},
        {S, "bit", 1, 1, 0, false, 1, 1, 1, 0},
        {S, "money", 19, 21, 4, false, 5, 8, 21, 4},
        {S, "smallmoney", 10, 12, 4, false, 5, 4, 12, 4},
        {P, "int2", 5, 2, 0, false, 3, 2, 5, 0},
        {P, "int4", 10, 4, 0, false, 4, 4, 10, 0},
        {P, "int8", 19, 8, 0, false, 16, 8, 19, 0},
        {P, "float4", 17, 4, 0, true, 6, 4, 7, 0},
        {P, "float8", 17, 8, 0, true, 7, 8, 15, 0},
        {P, "numeric", 12, 14, 3, false, 19, 19, 12, 3},
        {P, "bool", 1, 1, 0, true, 1, 1, -1, -1},
        {P, "varchar", 40, 40, 0, true, 10, 40, -1, -1},
        {P, "bpchar", 4, 4, 0, true, 10, 4, -1, -1},
        {P, "text", -4, 8190, 0, true, 10, 8190, -1, -1},
        {P, "bytea", -4, 255, 0, true, 11, 0, -1, -1},
        {P, "timestamp", 26, 16, 6, false, 8, 8, -1, -1},
        {P, "date", 10, 6, 0, true, 8, 8, -1, -1},
        {P, "uuid", 37, 37, 0, true, 15, 16, -1, -1},
    };
    // A new field object for each case, so that values left by the case before cannot make a
    // comparison pass.
    for (const Case& c : cases) {
        QlODBCDialect::ColumnField f;
        // Ends the test on a refused name, since the four comparisons after it would only look at
        // an unfilled field.
        ASSERT_TRUE(QlODBCDialect(c.kind).FieldFromTypeName(c.name, c.columnSize, c.bufferLength, c.digits,
                                                           c.digitsNull, f))
            << c.name;
        EXPECT_EQ(f.type, c.type) << c.name;
        EXPECT_EQ(f.size, c.size) << c.name;
        EXPECT_EQ(f.precision, c.precision) << c.name;
        EXPECT_EQ(f.scale, c.scale) << c.name;
    }
    // Unknown to each server: no field.
    QlODBCDialect::ColumnField f;
    // int2 is a good name on PostgreSQL and unknown on SQL Server, which shows that the two tables
    // are kept apart.
    for (const char* name : {"uniqueidentifier", "ntext", "sql_variant", "int2"})
        EXPECT_FALSE(QlODBCDialect(S).FieldFromTypeName(name, 1, 1, 0, true, f)) << name;
    // The same the other way round: int and image are SQL Server names, and PostgreSQL reports its
    // own integers as int4. The empty name is refused too.
    for (const char* name : {"geometry", "json", "int", "image", ""})
        EXPECT_FALSE(QlODBCDialect(P).FieldFromTypeName(name, 1, 1, 0, true, f)) << name;

    // The column types written, and the types refused.
    struct Write {
        // The arguments of FieldTypeText. Precision and scale matter for the two decimal types, 19
        // and 20; the other rows pass -1.
        int type, size, precision, scale;
        const char* sqlServer;
        const char* postgreSql;
    };
    // An empty expected text means that the type has no column type and is refused. A length of 0
    // for types 12 and 127 becomes 3096, while a given length is kept, so 12 with 100 gives
    // varchar(100). The blank after the bracket of Numeric and decimal is part of the expected
    // text.
    const Write writes[] = {
        {1, 1, -1, -1, "bit", "boolean"},          {2, 1, -1, -1, "tinyint", "smallint"},
        {3, 2, -1, -1, "Smallint", "Smallint"},    {4, 4, -1, -1, "int", "int"},
        {5, 8, -1, -1, "money", "money"},          {6, 4, -1, -1, "float(24)", "float(24)"},
        {7, 8, -1, -1, "float", "float"},          {8, 8, -1, -1, "datetime", "timestamp"},
        {10, 20, -1, -1, "varchar(20)", "varchar(20)"}, {11, 0, -1, -1, "image", "bytea"},
        {12, 0, -1, -1, "varchar(3096)", "varchar(3096)"}, {12, 100, -1, -1, "varchar(100)", "varchar(100)"},
        {15, 16, -1, -1, "uniqueidentifier", "uuid"}, {19, 19, 12, 3, "Numeric(12,3) ", "Numeric(12,3) "},
        {20, 19, 8, 2, "decimal(8,2) ", "decimal(8,2) "}, {23, 8, -1, -1, "datetime", "timestamp"},
        {127, 50, -1, -1, "nvarchar(50)", "varchar(50)"}, {127, 0, -1, -1, "nvarchar(3096)", "varchar(3096)"},
        {9, 8, -1, -1, "", ""},                    {17, 8, -1, -1, "", ""},
        {16, 8, -1, -1, "", ""},                   {128, 0, -1, -1, "", ""},
    };
    for (const Write& w : writes) {
        EXPECT_EQ(QlODBCDialect(S).FieldTypeText(w.type, w.size, w.precision, w.scale), w.sqlServer) << w.type;
        EXPECT_EQ(QlODBCDialect(P).FieldTypeText(w.type, w.size, w.precision, w.scale), w.postgreSql) << w.type;
    }
}

// FieldDefault turns a default, as a user typed it or as a server stored it, into a literal that
// can stand in a statement. Both servers see the same inputs, and a null expectation means that
// the call must return false.
TEST(SqlDatasetVectorTexts, DefaultsAreLiteralsOfTheType)
{
    struct Case {
        int type;
        const char* text;
        const char* sqlServer;  // null: refused
        const char* postgreSql;
    };
    // Outer brackets are peeled off, so ((12)) gives 12. A text is quoted if it was not and its
    // inner quotes are doubled, so it's gives 'it''s'; a trailing PostgreSQL cast is dropped. The
    // current time is accepted for type 8 only and is spelled in each server's own way, and a date
    // has to arrive quoted. A boolean is not refused here: an unknown word counts as off.
    const Case cases[] = {
        {4, "0", "0", "0"},
        {4, "((12))", "12", "12"},
        {7, "-1.5e3", "-1.5e3", "-1.5e3"},
        {4, "1; drop table x", nullptr, nullptr},
        {4, "getdate()", nullptr, nullptr},
        {19, "1.", "1.", "1."},
        {19, ".", nullptr, nullptr},
        {10, "abc", "'abc'", "'abc'"},
        {10, "'abc'", "'abc'", "'abc'"},
        {10, "('abc')", "'abc'", "'abc'"},
        {10, "'abc'::character varying", "'abc'", "'abc'"},
        {10, "it's", "'it''s'", "'it''s'"},
        {10, "1; drop table x", "'1; drop table x'", "'1; drop table x'"},
        {10, "'a'); drop table x; --", "'''a; drop table x; --'", "'''a; drop table x; --'"},
        {1, "TRUE", "1", "true"},
        {1, "((1))", "1", "true"},
        {1, "0", "0", "false"},
        {1, "anything", "0", "false"},
        {8, "getdate()", "getdate()", "localtimestamp"},
        {8, "CURRENT_TIMESTAMP", "getdate()", "localtimestamp"},
        {8, "'2020-01-02 03:04:05'", "'2020-01-02 03:04:05'", "'2020-01-02 03:04:05'"},
        {8, "'2020'); drop table x", nullptr, nullptr},
        {8, "2020-01-02", nullptr, nullptr},
        {15, "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'",
         "'6F9619FF-8B86-D011-B42D-00C04FC964FF'"},
        {15, "newid()", nullptr, nullptr},
        {11, "0x00", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        for (auto kind : {QlODBCDialect::SqlServer, QlODBCDialect::PostgreSql}) {
            // Picks the expectation for the server at hand; null stands for a refusal.
            const char* expected = kind == QlODBCDialect::SqlServer ? c.sqlServer : c.postgreSql;
            std::string out;
            const bool ok = QlODBCDialect(kind).FieldDefault(c.type, c.text, out);
            EXPECT_EQ(ok, expected != nullptr) << c.type << " " << c.text;
            // Compares only when both sides have a text. A mismatch of success and expectation is
            // already reported, and a null pointer must not reach the comparison.
            if (ok && expected) {
                EXPECT_EQ(out, expected) << c.type << " " << c.text;
            }
        }
    }
    // Stored boolean defaults: SQL Server's "((1))", PostgreSQL's "true".
    for (const char* on : {"((1))", "(1)", "1", "true", "TRUE"})
        EXPECT_EQ(QlSqlDatasetVector::BooleanDefault(on), "TRUE") << on;
    // Brackets are peeled but quotes are not, and 2 is not taken as on, so (('1')) and ((2)) both
    // read as FALSE. An empty default is FALSE as well.
    for (const char* off : {"((0))", "false", "", "((2))", "(('1'))"})
        EXPECT_EQ(QlSqlDatasetVector::BooleanDefault(off), "FALSE") << off;
    // One list serves both servers, as the call takes no dialect: top is a keyword of SQL Server
    // and limit one of PostgreSQL. Letter case does not matter.
    for (const char* word : {"select", "ORDER", "user", "Table", "limit", "top"})
        EXPECT_TRUE(QlODBCDialect::IsReservedWord(word)) << word;
    // Only whole words count, so selection and users remain usable although they begin with a
    // keyword.
    for (const char* word : {"Roads", "selection", "VnUserID", "users"})
        EXPECT_FALSE(QlODBCDialect::IsReservedWord(word)) << word;
    // ODBC catalogue calls take names as patterns in which _ and % are wildcards. Without the
    // backslash, My_Roads would also find a table called MyXRoads. PostgreSQL folds unquoted names
    // to lower case, so the pattern is lowered for it and left as it stands for SQL Server.
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::PostgreSql).CatalogueName("My_Roads%"), "my\\_roads\\%");
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::SqlServer).CatalogueName("My_Roads"), "My\\_Roads");
}

// ---- On the test server ---------------------------------------------------------------

namespace {

// A stored dataset's object as the register readers make it.
class SqlVectorTestHandle : public QlSqlDatasetVector {
public:
    // Sets the identifier, table name, dataset name and type directly, without Create, so a test
    // can open or number a dataset that another object made. The option flags, index type and
    // index table name are not set here; a test that needs them sets them before Open.
    SqlVectorTestHandle(QlDataSource* source, int id, const char* table, DatasetType type)
        : QlSqlDatasetVector(source)
    {
        m_nID = id;
        m_strTableName = table;
        m_info.m_strName = table;
        m_info.m_nType = type;
    }
    // Sets the largest geometry size before Open, which derives the fetch count from it.
    void SetMaxGeo(int size) { m_nMaxGeoSize = size; }
};

// Runs the dataset code against a PostgreSQL test server. The helpers read the tables back with
// plain SQL through their own cursor, so stored values are checked without going through the
// dataset's own readers.
class SqlDatasetVectorTest : public ODBCTestKit::ServerTest {
protected:
    // Fills in the connection only. The result is neither created nor opened, so the caller must
    // call Create or Open, and several sources can be pointed at one database.
    static std::unique_ptr<QlSqlDatasource> Source(const std::string& database)
    {
        auto source = std::make_unique<QlSqlDatasource>();
        QlDsConnection& c = source->GetConnectionInfo();
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        return source;
    }
    // A new store (and database) of the test's own.
    static std::unique_ptr<QlSqlDatasource> Store(const std::string& database)
    {
        auto source = Source(database);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and null is returned. Each caller asserts on the pointer before using it.
        if (!source->Create()) {
            ADD_FAILURE() << "no store " << database << ": " << ODBCTestKit::DiagTexts();
            return nullptr;
        }
        return source;
    }
    static QlDatasetVectorInfo Info(const char* name, int type)
    {
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = static_cast<QlDataset::DatasetType>(type);
        // The order is left, top, right, bottom. The values have up to nine decimals so that a
        // statement written with fewer digits would read back as a different number.
        info.m_bounds = QlRect2D(0.123456789, 20.987654321, 10.000000001, -3.25);
        return info;
    }
    // Column 1 of the first row; NaN for no row or NULL.
    static double Value(QlSqlDatasource& s, const std::string& sql)
    {
        QlODBCCursor cursor(s.GetConnection());
        // NaN equals nothing, not even itself, so a query that yields no value fails every
        // EXPECT_EQ and cannot pass for a stored 0.
        double v = std::numeric_limits<double>::quiet_NaN();
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return v;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // The fetch has to come before SQLGetData, which reads from the current row. A query that
        // returns no row ends in the failure branch, so callers should ask for a count when a row
        // may be absent.
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            SQLLEN indicator = 0;
            double got = 0;
            // For a NULL the driver reports only through the indicator, and got would stay 0. The
            // buffer length of 0 is ignored for a fixed-size type such as double.
            SQLGetData(h, 1, SQL_C_DOUBLE, &got, 0, &indicator);
            if (indicator != SQL_NULL_DATA)
                v = got;
        } else {
            ADD_FAILURE() << sql << ": " << ODBCTestKit::DiagTexts();
        }
        cursor.Close();
        return v;
    }
    // Returns (none) for no row or a failed statement and (null) for NULL, so neither can be
    // mistaken for a stored empty string. It records no failure itself; the caller's comparison
    // does that.
    static std::string Text(QlSqlDatasource& s, const std::string& sql)
    {
        QlODBCCursor cursor(s.GetConnection());
        std::string out = "(none)";
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return out;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            // Holds 511 characters and the ending zero; a longer value would come back cut off.
            char buffer[512] = {0};
            SQLLEN indicator = 0;
            SQLGetData(h, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            out = indicator == SQL_NULL_DATA ? "(null)" : buffer;
        }
        cursor.Close();
        return out;
    }
    // Gives 1 or 0. The name is lowered because PostgreSQL stores unquoted names that way, and the
    // schema condition keeps tables of other schemas out of the count.
    static double Tables(QlSqlDatasource& s, const std::string& name)
    {
        return Value(s, "select count(*) from pg_tables where schemaname = current_schema() and tablename = lower('" +
                            name + "')");
    }
    // The table and filter go into the statement as they are, so the caller writes the quotes.
    // Pass 1 = 1 to count all rows. A count gives a row even when nothing matches, so absence
    // reads as 0 and not as NaN.
    static double Count(QlSqlDatasource& s, const std::string& table, const std::string& filter)
    {
        return Value(s, "select count(*) from " + table + " where " + filter);
    }
};

}  // namespace

// Takes one dataset of each type through its whole life in a single store: creation, stored rows,
// closing and opening, a second object, deletion. Each pass has to leave nothing behind, because
// the last check expects an empty register.
TEST_F(SqlDatasetVectorTest, EveryTypeIsMadeReopenedAndDeleted)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_types");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    struct Case {
        int type;
        // Rows expected in VnFieldInfo right after creation, which is the number of columns in the
        // table text. Type 3 has the 7 shared columns plus VnGeometry, VnUserID, VnLength and
        // VnTopoError, 11 in all. A new column in a text must be added here as well.
        int systemFields;
    };
    const Case cases[] = {{0, 2},  {1, 4},   {3, 11},   {4, 16},   {5, 11},   {7, 9},
                          {35, 12}, {101, 5}, {103, 11}, {137, 7}, {149, 10}, {155, 2}};
    // Runs on over all passes although each dataset is deleted, since a freed identifier is not
    // given out again. Types 0, 1, 3 and 4 get 1 to 4, the network's nodes take 5, and type 5 gets
    // 6.
    int expectedId = 0;
    for (const Case& c : cases) {
        const std::string name = "Ds" + std::to_string(c.type);
        SCOPED_TRACE(name);
        QlDatasetVectorInfo info = Info(name.c_str(), c.type);
        // Only the TIN gets a tolerance, again with more than four decimals; the other types must
        // store 0.
        info.m_dTinTolerance = c.type == 155 ? 0.123456789 : 0;
        info.m_strDescription = "made here";
        QlDatasetVector* dataset = s.CreateDatasetVector(info);
        ASSERT_NE(dataset, nullptr) << ODBCTestKit::DiagTexts();
        // Identifiers from the counter row: a network's node dataset takes one.
        expectedId += 1;
        EXPECT_EQ(dataset->GetID(), expectedId);
        // Counted after the check, because the network takes its number first and its nodes the
        // next one.
        if (c.type == 4)
            expectedId += 1;
        const std::string id = std::to_string(dataset->GetID());
        const std::string row = "VnDatasetID = " + id;
        EXPECT_EQ(Tables(s, name), 1);
        EXPECT_EQ(Count(s, "VnRegister", row), 1);
        EXPECT_EQ(Value(s, "select VnDatasetType from VnRegister where " + row), c.type);
        // The bounds and the tolerance as doubles, not 4 decimals.
        EXPECT_EQ(Value(s, "select VnLeft from VnRegister where " + row), 0.123456789);
        EXPECT_EQ(Value(s, "select VnTop from VnRegister where " + row), 20.987654321);
        EXPECT_EQ(Value(s, "select VnRight from VnRegister where " + row), 10.000000001);
        EXPECT_EQ(Value(s, "select VnBottom from VnRegister where " + row), -3.25);
        EXPECT_EQ(Value(s, "select VnTinTolerance from VnRegister where " + row), info.m_dTinTolerance);
        // 256 is the geometry size a new dataset starts with. The fetch count rule gives 20 MB /
        // 256 = 81920 for it, which the upper limit brings down to the 8192 checked next.
        EXPECT_EQ(Value(s, "select VnMaxGeometrySize from VnRegister where " + row), 256);
        EXPECT_EQ(Value(s, "select VnOnceFetchCount from VnRegister where " + row), 8192);
        // P marks a dataset with a child of its own, N one without. The child carries S, which the
        // network and TIN tests check.
        EXPECT_EQ(Text(s, "select VnIsSub from VnRegister where " + row), c.type == 4 ? "P" : "N");
        EXPECT_EQ(Text(s, "select VnDatasetName from VnRegister where " + row), name);
        EXPECT_EQ(Value(s, "select VnOption from VnRegister where " + row), c.type == 149 ? 1 : 0);
        const bool indexed = QlSqlDatasetVector::HasIndexTable(c.type);
        // Where there is no leaf table the register must hold an empty string and not NULL, since
        // Text would return (null) for the latter.
        EXPECT_EQ(Text(s, "select VnIndexTableName from VnRegister where " + row), indexed ? "vn_idx_" + name : "");
        EXPECT_EQ(Tables(s, "vn_idx_" + name), indexed ? 1 : 0);
        // The dataset's own counter row has to exist from the start and stand at 0, so that the
        // first GetNewID gives 1.
        EXPECT_EQ(Count(s, "VnMaxIDs", row + " and VnMaxID = 0"), 1);
        EXPECT_EQ(Count(s, "VnFieldInfo", row), c.systemFields);
        EXPECT_EQ(Count(s, "VnFieldInfo", row + " and VnFieldName = 'VnID' and VnFieldType = 4 and "
                                                "VnFieldUpdatable = 0"),
                  1);
        // Every column of the table is a field.
        const double columns = Value(s, "select count(*) from information_schema.columns where table_name = lower('" +
                                            name + "') and table_schema = current_schema()");
        EXPECT_EQ(dataset->GetFieldCount(), static_cast<int>(columns));
        QlFieldInfo vnId;
        // Asked for in capitals on purpose: field names are found in any letter case.
        EXPECT_TRUE(dataset->GetFieldInfo("VNID", vnId));
        EXPECT_EQ(vnId.m_nType, QlFieldInfo::Int32);
        EXPECT_TRUE(vnId.m_bRequired);

        // Closed and opened again: the same fields, the same register row.
        const int fields = dataset->GetFieldCount();
        dataset->Close();
        EXPECT_FALSE(dataset->IsOpen());
        EXPECT_TRUE(dataset->Open());
        // Opening a dataset that is already open succeeds and must not list its fields a second
        // time, as the next count shows.
        EXPECT_TRUE(dataset->Open());
        EXPECT_EQ(dataset->GetFieldCount(), fields);
        EXPECT_FALSE(dataset->GetCacheTempPath().IsEmpty());
        EXPECT_EQ(Count(s, "VnRegister", row + " and VnOnceFetchCount = 8192"), 1);

        // A new object of the stored dataset opens with the same fields.
        SqlVectorTestHandle handle(&s, dataset->GetID(), name.c_str(), static_cast<QlDataset::DatasetType>(c.type));
        // This object knows only the identifier, name and type, so its fields have to come from
        // the server.
        EXPECT_TRUE(handle.Open());
        EXPECT_EQ(handle.GetFieldCount(), fields);
        // Closed before the table is dropped, so that this second object no longer works on it.
        handle.Close();

        const std::vector<std::string> tables = {name, name + "_Node"};
        // Worked out while the dataset still exists. The node dataset has the number after its
        // network's, and only type 4 uses it.
        const int nodeId = dataset->GetID() + 1;
        ASSERT_TRUE(s.DeleteDataset(name.c_str())) << ODBCTestKit::DiagTexts();
        EXPECT_EQ(s.GetDataset(name.c_str()), nullptr);
        EXPECT_EQ(Tables(s, name), 0);
        // Asked for every type; where there was no leaf table the count was 0 before and stays 0.
        EXPECT_EQ(Tables(s, "vn_idx_" + name), 0);
        EXPECT_EQ(Count(s, "VnRegister", row), 0);
        EXPECT_EQ(Count(s, "VnMaxIDs", row), 0);
        EXPECT_EQ(Count(s, "VnFieldInfo", row), 0);
        if (c.type == 4) {
            EXPECT_EQ(Tables(s, name + "_Node"), 0);
            EXPECT_EQ(Count(s, "VnRegister", "VnDatasetID = " + std::to_string(nodeId)), 0);
            EXPECT_EQ(Count(s, "VnFieldInfo", "VnDatasetID = " + std::to_string(nodeId)), 0);
        }
    }
    EXPECT_EQ(Count(s, "VnRegister", "1 = 1"), 0);
    // Deleting a name no dataset has: nothing to do.
    EXPECT_TRUE(s.DeleteDataset("NoSuchDataset"));
}

// Follows a network and the node dataset made with it, then the signs that say which field plays
// which part. It ends by deleting the network alone and expecting both to be gone.
TEST_F(SqlDatasetVectorTest, NetworkMakesItsNodesAndSigns)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_network");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    QlDatasetVector* net = s.CreateDatasetVector(Info("Streets", 4));
    ASSERT_NE(net, nullptr) << ODBCTestKit::DiagTexts();
    QlDatasetVector* node = net->GetChildDataset();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetName(), "Streets_Node");
    EXPECT_EQ(node->GetType(), QlDataset::Point);
    EXPECT_EQ(node->GetParentDataset(), net);
    const std::string netRow = "VnDatasetID = " + std::to_string(net->GetID());
    const std::string nodeRow = "VnDatasetID = " + std::to_string(node->GetID());
    EXPECT_EQ(Tables(s, "Streets_Node"), 1);
    EXPECT_EQ(Text(s, "select VnSubTableName from VnRegister where " + netRow), "Streets_Node");
    // The two rows point at each other: the network names its node table in VnSubTableName, and
    // the node row holds S and the network's identifier.
    EXPECT_EQ(Text(s, "select VnIsSub from VnRegister where " + nodeRow), "S");
    EXPECT_EQ(Value(s, "select VnParentID from VnRegister where " + nodeRow), net->GetID());
    EXPECT_EQ(Count(s, "VnFieldInfo", nodeRow + " and VnFieldName = 'VnNodeID'"), 1);
    EXPECT_EQ(net->GetFieldNameBySign(QlDatasetVector::SignFNode), "VnFNode");
    EXPECT_EQ(net->GetFieldNameBySign(QlDatasetVector::SignTNode), "VnTNode");
    EXPECT_EQ(net->GetFieldNameBySign(QlDatasetVector::SignEdgeID), "VnEdgeID");
    // The node identifier belongs to the child, so the network must answer with an empty name and
    // not with a field of its child.
    EXPECT_EQ(net->GetFieldNameBySign(QlDatasetVector::SignNodeID), "");
    EXPECT_EQ(node->GetFieldNameBySign(QlDatasetVector::SignNodeID), "VnNodeID");
    QlFieldInfo nodeId;
    EXPECT_TRUE(node->GetFieldInfo("VnNodeID", nodeId));

    // Signs move: the field that bore it loses it; a second call changes
    // nothing; a field without a row gets one; a sign without a text fails.
    EXPECT_TRUE(net->CreateField("FromB", QlFieldInfo::Int32, 4, 0));
    EXPECT_TRUE(net->SetFieldSign("FromB", QlDatasetVector::SignFNode));
    EXPECT_EQ(net->GetFieldNameBySign(QlDatasetVector::SignFNode), "FromB");
    // The former bearer keeps its row, and its sign becomes a single blank, not an empty string or
    // NULL.
    EXPECT_EQ(Text(s, "select VnFieldSign from VnFieldInfo where " + netRow + " and VnFieldName = 'VnFNode'"), " ");
    EXPECT_TRUE(net->SetFieldSign("FROMB", QlDatasetVector::SignFNode));
    // Exactly one row may bear a sign; with two, the lookup by sign would have no clear answer.
    EXPECT_EQ(Count(s, "VnFieldInfo", netRow + " and VnFieldSign = 'VnFNode'"), 1);
    // The table has no column of this name. The call still succeeds and takes the sign away from
    // FromB.
    EXPECT_TRUE(net->SetFieldSign("Unregistered", QlDatasetVector::SignFNode));
    EXPECT_EQ(net->GetFieldNameBySign(QlDatasetVector::SignFNode), "Unregistered");
    EXPECT_FALSE(net->SetFieldSign("FromB", QlDatasetVector::SignNone));
    EXPECT_TRUE(Logged(30050));
    EXPECT_EQ(net->GetFieldNameBySign(QlDatasetVector::SignNone), "");

    // A route sign on a measured line.
    QlDatasetVector* route = s.CreateDatasetVector(Info("Routes", 35));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->GetFieldNameBySign(QlDatasetVector::SignRouteID), "VnRouteID");

    // Asked for in lower case: deletion finds the dataset whatever the letter case, and takes the
    // node table along.
    ASSERT_TRUE(s.DeleteDataset("streets"));
    EXPECT_EQ(Tables(s, "Streets_Node"), 0);
    EXPECT_EQ(Count(s, "VnRegister", "VnDatasetName like 'Streets%'"), 0);
}

// Tries each refusal through the data source, and many of them through Create on a bare object
// too, since that path does not pass the data source's checks. After the refusals the register is
// counted, to show that none left a half-made dataset.
TEST_F(SqlDatasetVectorTest, RefusedTypesAndNames)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_names");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    // These types have an empty table text, so there is nothing to create. Type 139 has none
    // either but is reported under a number of its own.
    for (int type : {105, 153, 154}) {
        EXPECT_EQ(s.CreateDatasetVector(Info(("T" + std::to_string(type)).c_str(), type)), nullptr);
        EXPECT_TRUE(Logged(29103)) << type;
    }
    // The store holds no TIN blocks: the data source refuses the type.
    EXPECT_EQ(s.CreateDatasetVector(Info("Tin", 139)), nullptr);
    EXPECT_TRUE(Logged(29724));
    // Built around the data source's refusal: the object has to turn the type down by itself,
    // before any row or table is written.
    QlSqlDatasetVector direct(&s);
    EXPECT_FALSE(direct.Create("Tin", nullptr, Info("Tin", 139)));
    EXPECT_EQ(Count(s, "VnRegister", "1 = 1"), 0);
    EXPECT_EQ(Tables(s, "Tin"), 0);

    // Names the rule refuses, and keywords.
    for (const char* name : {"select", "Order", "user", "a b", "it's", "x\"y", "1st", ""}) {
        EXPECT_EQ(s.CreateDatasetVector(Info(name, 5)), nullptr) << name;
        // A new object for each name, so that one failed Create cannot influence the next.
        QlSqlDatasetVector object(&s);
        EXPECT_FALSE(object.Create(name, nullptr, Info(name, 5))) << name;
    }
    EXPECT_EQ(Count(s, "VnRegister", "1 = 1"), 0);

    // 30 characters: the leaf table's name has 37.
    const std::string longName(30, 'r');
    QlDatasetVector* region = s.CreateDatasetVector(Info(longName.c_str(), 5));
    ASSERT_NE(region, nullptr) << ODBCTestKit::DiagTexts();
    // The prefix vn_idx_ adds 7 characters to the 30, and the table must exist under the full
    // name, not a shortened one.
    EXPECT_EQ(Tables(s, "vn_idx_" + longName), 1);
    EXPECT_EQ(region->GetIndexTableName(), ("vn_idx_" + longName).c_str());

    // A name that another data source's dataset has, in any letter case.
    auto other = Source("sqlvec_names");
    // A second source on the same database. What it knows of the datasets comes from the server,
    // not from the first source's objects.
    ASSERT_TRUE(other->Open());
    // The same 30 letters in capitals. PostgreSQL would fold both to one table name, so they have
    // to count as equal.
    EXPECT_EQ(other->CreateDatasetVector(Info(std::string(30, 'R').c_str(), 3)), nullptr);
    QlSqlDatasetVector again(other.get());
    EXPECT_FALSE(again.Create(std::string(30, 'R').c_str(), nullptr, Info(std::string(30, 'R').c_str(), 3)));
    EXPECT_TRUE(Logged(11022));
    // A table of the name that no register names.
    ASSERT_TRUE(s.Execute("create table Loose (a int)"));
    // Loose was made by plain SQL after this source was opened and is in no register, so only a
    // look at the server's tables can find it.
    EXPECT_EQ(other->CreateDatasetVector(Info("LOOSE", 3)), nullptr);
    // The one row is the region with the long name; none of the refused calls added another.
    EXPECT_EQ(Count(s, "VnRegister", "1 = 1"), 1);

    // Closed or read-only stores make nothing.
    other->GetConnectionInfo().m_bReadOnly = true;
    EXPECT_EQ(other->CreateDatasetVector(Info("Fresh", 3)), nullptr);
    EXPECT_TRUE(Logged(29330));
    // Returns false because the store is read-only. Deleting an unknown name from a writable store
    // returns true, as the end of EveryTypeIsMadeReopenedAndDeleted shows.
    EXPECT_FALSE(other->DeleteDataset("Fresh"));
    other->Close();
    // The read-only mark is still set, yet the closed state has to be reported, under 24180.
    EXPECT_EQ(other->CreateDatasetVector(Info("Fresh", 3)), nullptr);
    EXPECT_TRUE(Logged(24180));
}

// Checks the two kinds of counter in VnMaxIDs: a row per dataset for its records, and the row with
// identifier 0 for the datasets themselves. Both are drawn from one after another and by several
// connections at once.
TEST_F(SqlDatasetVectorTest, IdentifiersNeverRepeat)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_ids");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    QlDatasetVector* points = s.CreateDatasetVector(Info("Points", 1));
    ASSERT_NE(points, nullptr);
    // GetNewID is called through the SQL class, so the general dataset pointer has to be cast
    // first.
    auto* sqlPoints = dynamic_cast<QlSqlDatasetVector*>(points);
    ASSERT_NE(sqlPoints, nullptr);
    EXPECT_EQ(sqlPoints->GetNewID(), 1);
    EXPECT_EQ(sqlPoints->GetNewID(), 2);
    EXPECT_EQ(sqlPoints->GetNewID(), 3);

    // Four data sources draw for one dataset at once.
    constexpr int kSources = 4, kDraws = 12;
    // One source, and so one connection, per thread. The draws then compete on the server, as
    // separate programs would, and not inside a shared object.
    std::vector<std::unique_ptr<QlSqlDatasource>> sources;
    for (int i = 0; i < kSources; ++i) {
        sources.push_back(Source("sqlvec_ids"));
        ASSERT_TRUE(sources.back()->Open());
    }
    // Sized before the threads start. Each thread appends only to its own inner list, so no lock
    // is needed.
    std::vector<std::vector<int>> drawn(kSources);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSources; ++i)
        threads.emplace_back([&, i] {
            // The handle lives inside the thread and uses that thread's source; i is captured by
            // value because the loop goes on changing it.
            SqlVectorTestHandle handle(sources[i].get(), points->GetID(), "Points", QlDataset::Point);
            for (int k = 0; k < kDraws; ++k)
                drawn[i].push_back(handle.GetNewID());
        });
    // All threads must have ended before the lists are read.
    for (std::thread& t : threads)
        t.join();
    std::set<int> distinct;
    for (const auto& d : drawn)
        distinct.insert(d.begin(), d.end());
    // A number drawn twice would collapse in the set and make it smaller than 4 * 12 = 48.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kSources * kDraws));
    EXPECT_EQ(distinct.count(0), 0u);
    // Three numbers were drawn before, so the highest must be 51. With 48 different numbers
    // following 3, that leaves no gap between 4 and 51.
    EXPECT_EQ(*distinct.rbegin(), 3 + kSources * kDraws);

    // Four data sources make datasets at once: each its own identifier,
    // counter row and register row.
    std::vector<int> ids(kSources, 0);
    // The threads have been joined, which is required before they are destroyed: clearing a vector
    // with a running one would end the program.
    threads.clear();
    for (int i = 0; i < kSources; ++i)
        threads.emplace_back([&, i] {
            QlDatasetVector* made = sources[i]->CreateDatasetVector(Info(("Made" + std::to_string(i)).c_str(), 0));
            // 0 stands for a failed creation, and the count of 0 below makes sure that it did not
            // happen.
            ids[i] = made ? made->GetID() : 0;
        });
    for (std::thread& t : threads)
        t.join();
    const std::set<int> madeIds(ids.begin(), ids.end());
    EXPECT_EQ(madeIds.size(), static_cast<size_t>(kSources));
    EXPECT_EQ(madeIds.count(0), 0u);
    // Points and the four new datasets, 5 in all. A shared identifier would lower the distinct
    // count.
    EXPECT_EQ(Value(s, "select count(distinct VnDatasetID) from VnRegister"), 1 + kSources);
    // Leaves out row 0, which numbers the datasets, so that only the datasets' own counters are
    // counted.
    EXPECT_EQ(Value(s, "select count(*) from VnMaxIDs where VnDatasetID > 0"), 1 + kSources);

    // A counter that lags behind the identifiers in use (a store numbered
    // otherwise) is raised past them first.
    ASSERT_TRUE(s.Execute("update VnMaxIDs set VnMaxID = 0 where VnDatasetID = 0"));
    // (Drawn at once, the identifiers may leave a gap: a draw that finds a
    // larger identifier already in use takes the next one.)
    QlDatasetVector* next = s.CreateDatasetVector(Info("AfterLag", 0));
    ASSERT_NE(next, nullptr);
    // The counter alone would have given 1, which Points already has. The new identifier has to
    // follow the highest one in use.
    EXPECT_EQ(next->GetID(), *madeIds.rbegin() + 1);
    // A dataset without a counter row starts one.
    ASSERT_TRUE(s.Execute("delete from VnMaxIDs where VnDatasetID = " + std::to_string(next->GetID())));
    // The missing row is made with the first draw, which therefore gives 1 as for a new dataset.
    EXPECT_EQ(dynamic_cast<QlSqlDatasetVector*>(next)->GetNewID(), 1);
}

// Opens handles that have been given a chosen state, and checks what Open derives from it and from
// the stored rows. Each part uses a new handle on the same dataset, so that one part's index type
// or sizes do not reach the next.
TEST_F(SqlDatasetVectorTest, OpenReadsTheStoredState)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_open");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    // A register row whose table is missing.
    SqlVectorTestHandle missing(&s, 77, "Missing", QlDataset::Region);
    EXPECT_FALSE(missing.Open());
    EXPECT_TRUE(Logged(29528));
    EXPECT_FALSE(missing.IsOpen());

    QlDatasetVectorInfo info = Info("Parcels", 5);
    // 250 shifted by 8 bits is 64000. GetCharset has to get the 250 back out of these bits, and
    // the register has to hold the whole number.
    info.m_nOptions = 250 << 8;
    QlDatasetVector* made = s.CreateDatasetVector(info);
    ASSERT_NE(made, nullptr);
    const int id = made->GetID();
    // The fetch count rule: 20 MB over the largest geometry, at most 8192.
    SqlVectorTestHandle handle(&s, id, "Parcels", QlDataset::Region);
    // The handle does not start with the stored options, so they are set by hand before Open.
    handle.GetInfo()->m_nOptions = 250 << 8;
    // Clears the count, so that the 5120 below must have been worked out by Open.
    handle.SetOnceFetchCount(0);
    handle.SetMaxGeo(4096);
    ASSERT_TRUE(handle.Open());
    // 20 * 1024 * 1024 / 4096 = 5120, which is under the limit of 8192 and so is kept.
    EXPECT_EQ(handle.GetOnceFetchCount(), 5120);
    EXPECT_EQ(handle.GetCharset(), static_cast<QlTextCodec::Charset>(250));
    EXPECT_EQ(Value(s, "select VnOption from VnRegister where VnDatasetID = " + std::to_string(id)), 250 << 8);
    // An R-tree without a leaf table reads as no index.
    SqlVectorTestHandle plain(&s, id, "Parcels", QlDataset::Region);
    plain.GetInfo()->SetIndexType(IndexRTree);
    // The handle was told of an R-tree but given no leaf table name. Open still succeeds, and the
    // index type falls back to none.
    ASSERT_TRUE(plain.Open());
    EXPECT_EQ(plain.GetInfo()->GetIndexType(), IndexNone);
    // A dynamic grid reads its cells' parameters.
    ASSERT_TRUE(s.Execute("insert into VnDynamicIndex (VnDatasetID, VnIndexTableName, VnCenterPntX, VnCenterPntY, "
                          "VnGridRatio, VnGrid0, VnGrid1, VnGrid2) values (" +
                          std::to_string(id) + ", 'vn_grid_parcels', 1.5, 2.5, 0.5, 10, 20, 0)"));
    SqlVectorTestHandle grid(&s, id, "Parcels", QlDataset::Region);
    grid.GetInfo()->SetIndexType(IndexDynamicGrid);
    ASSERT_TRUE(grid.Open()) << ODBCTestKit::DiagTexts();
    // The name comes from the VnDynamicIndex row inserted above, as the handle was given none.
    EXPECT_EQ(grid.GetIndexTableName(), "vn_grid_parcels");
    EXPECT_EQ(grid.GetInfo()->m_gridOrigin.x, 1.5);
    EXPECT_EQ(grid.GetInfo()->m_gridOrigin.y, 2.5);
    EXPECT_EQ(grid.GetInfo()->m_dGridSize1, 10);
    EXPECT_EQ(grid.GetInfo()->m_dGridSize2, 20);
    EXPECT_EQ(grid.GetInfo()->m_dGridSize3, 0);
    // Posting to a main version reports false on this dataset.
    EXPECT_FALSE(grid.PostToMainVersion(1, 2, QlPostOption{}));
    EXPECT_NE(grid.GetDateLastUpdated(), QlTime());
}

// Creates a field of each supported type, compares the list held by the object and then the one
// read from the server, and drops the fields again. The dataset has no geometry, which leaves just
// two system fields to count.
TEST_F(SqlDatasetVectorTest, FieldsRoundTripThroughTheCatalogue)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_fields");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    auto* dataset = dynamic_cast<QlSqlDatasetVector*>(s.CreateDatasetVector(Info("Attrs", 0)));
    ASSERT_NE(dataset, nullptr);
    const std::string row = "VnDatasetID = " + std::to_string(dataset->GetID());
    // Used to bring a default as written and as read back into one form before they are compared.
    const QlODBCDialect pg(QlODBCDialect::PostgreSql);
    struct Case {
        const char* name;
        int type, size, precision, scale;
        bool required;
        const char* def;
        // What the field is after PostgreSQL has stored it. FByte goes in as type 2 and returns as
        // type 3 with size 2; FWide goes in as 127 and returns as 10, still with size 50.
        int readType, readSize;
    };
    // What PostgreSQL holds: a byte as a small integer, a wide text as a
    // text, a decimal as a numeric, a time stamp as a date-time.
    const Case cases[] = {
        {"FBool", 1, 1, -1, -1, false, "TRUE", 1, 1},
        {"FBoolOff", 1, 1, -1, -1, true, "0", 1, 1},
        {"FByte", 2, 1, -1, -1, false, "", 3, 2},
        {"FShort", 3, 2, -1, -1, false, "", 3, 2},
        {"FInt", 4, 4, -1, -1, true, "((7))", 4, 4},
        {"FMoney", 5, 8, -1, -1, false, "", 5, 8},
        {"FSingle", 6, 4, -1, -1, false, "", 6, 4},
        {"FDouble", 7, 8, -1, -1, false, "-2.5", 7, 8},
        {"FDate", 8, 8, -1, -1, false, "getdate()", 8, 8},
        {"FText", 10, 20, -1, -1, false, "('abc')", 10, 20},
        {"FQuote", 10, 20, -1, -1, false, "it's", 10, 20},
        {"FBlob", 11, 0, -1, -1, false, "", 11, 0},
        {"FMemo", 12, 0, -1, -1, false, "", 10, 3096},
        {"FGuid", 15, 16, -1, -1, false, "", 15, 16},
        {"FNumeric", 19, 19, 12, 3, false, "1.25", 19, 19},
        {"FDecimal", 20, 19, 8, 2, false, "", 19, 19},
        {"FStamp", 23, 8, -1, -1, false, "", 8, 8},
        {"FWide", 127, 50, -1, -1, false, "", 10, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlFieldInfo field;
        field.m_strName = c.name;
        field.m_nType = static_cast<QlFieldInfo::FieldType>(c.type);
        field.m_nSize = c.size;
        field.m_nPrecision = c.precision;
        field.m_nScale = c.scale;
        field.m_bRequired = c.required;
        field.m_strDefaultValue = c.def;
        ASSERT_TRUE(dataset->CreateField(field)) << ODBCTestKit::DiagTexts();
        // No caption was given, so the field's name has to be stored as its caption.
        EXPECT_EQ(Count(s, "VnFieldInfo", row + " and VnFieldName = '" + c.name + "' and VnFieldCaption = '" +
                                              c.name + "'"),
                  1);
    }
    // The list made as the fields were added, then read from the server.
    QlFieldInfo memo;
    ASSERT_TRUE(dataset->GetFieldInfo("FMemo", memo));
    // Asked for as type 12 with size 0. Already before any query the list must show what the
    // column became, a text of 3096, so that both ways of filling the list agree.
    EXPECT_EQ(memo.m_nType, QlFieldInfo::Text);
    EXPECT_EQ(memo.m_nSize, 3096);
    // Reads the list anew from the server; without it the loop below would only test what
    // CreateField noted.
    ASSERT_TRUE(dataset->QueryFieldInfos());
    // VnID and VnUserID plus the 18 created fields make 20.
    EXPECT_EQ(dataset->GetFieldCount(), 2 + static_cast<int>(sizeof cases / sizeof cases[0]));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlFieldInfo read;
        ASSERT_TRUE(dataset->GetFieldInfo(c.name, read));
        EXPECT_EQ(read.m_nType, c.readType);
        EXPECT_EQ(read.m_nSize, c.readSize);
        EXPECT_EQ(read.m_bRequired, c.required);
        EXPECT_EQ(read.m_strCaption, c.name);
        EXPECT_EQ(read.m_strSourceTable, "Attrs");
        // Precision and scale are compared for type 19 only.
        if (c.type == 19) {
            EXPECT_EQ(read.m_nPrecision, c.precision);
            EXPECT_EQ(read.m_nScale, c.scale);
        }
        // The default read back is the same literal of the type.
        std::string written, back;
        if (c.type == 1) {
            // A boolean default reads back as one of two fixed words, whatever spelling went in,
            // so a written 0 gives FALSE.
            EXPECT_STREQ(read.m_strDefaultValue.Cstr(), std::string(c.def) == "TRUE" ? "TRUE" : "FALSE");
        } else if (*c.def) {
            // The server may return a default in other words, such as 'abc' with a cast behind it.
            // Passing both sides through FieldDefault leaves only the literal to compare.
            ASSERT_TRUE(pg.FieldDefault(c.type, c.def, written));
            ASSERT_TRUE(pg.FieldDefault(c.type, read.m_strDefaultValue.Cstr(), back)) << read.m_strDefaultValue.Cstr();
            EXPECT_EQ(back, written);
        } else {
            // A field made without a default must not come back with one.
            EXPECT_TRUE(read.m_strDefaultValue.IsEmpty()) << read.m_strDefaultValue.Cstr();
        }
    }
    // Each field dropped again, its row with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(dataset->DeleteField(c.name)) << ODBCTestKit::DiagTexts();
        QlFieldInfo gone;
        EXPECT_FALSE(dataset->GetFieldInfo(c.name, gone));
        EXPECT_EQ(Count(s, "VnFieldInfo", row + " and VnFieldName = '" + c.name + "'"), 0);
    }
    ASSERT_TRUE(dataset->QueryFieldInfos());
    // Only VnID and VnUserID are left, according to the server and not just to the object's list.
    EXPECT_EQ(dataset->GetFieldCount(), 2);
}

// Covers field changes that must fail, and checks after them that neither the table nor the
// object's list has changed. Later parts build on the fields made earlier, so their order matters:
// Width and Alpha are used again near the end.
TEST_F(SqlDatasetVectorTest, FieldsRefusedAndReported)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_badfields");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    auto* dataset = dynamic_cast<QlSqlDatasetVector*>(s.CreateDatasetVector(Info("Lines", 3)));
    ASSERT_NE(dataset, nullptr);
    const int fields = dataset->GetFieldCount();
    // Counts the columns on the server itself, which shows whether a refused field was added all
    // the same. The table name is in lower case, as PostgreSQL stores it.
    auto columns = [&] {
        return Value(s, "select count(*) from information_schema.columns where table_name = 'lines' and "
                        "table_schema = current_schema()");
    };
    const double before = columns();
    // Types without a column type.
    for (auto type : {QlFieldInfo::Binary, QlFieldInfo::VarBinary, QlFieldInfo::Blob}) {
        EXPECT_FALSE(dataset->CreateField("Bad", type, 8, 0));
        EXPECT_TRUE(Logged(24161));
    }
    // Defaults that are no literal of the type, names that are no names.
    QlFieldInfo field;
    // A good name and type, so that the default alone can be the reason for the refusals in the
    // loop.
    field.m_strName = "Count";
    field.m_nType = QlFieldInfo::Int32;
    for (const char* def : {"1; drop table x", "getdate()", "abc"}) {
        field.m_strDefaultValue = def;
        EXPECT_FALSE(dataset->CreateField(field)) << def;
    }
    EXPECT_TRUE(Logged(29763));
    // Without this the last bad default would still be there, and the names would be refused for
    // the wrong reason.
    field.m_strDefaultValue.Empty();
    for (const char* name : {"select", "a b", "x'y", ""}) {
        field.m_strName = name;
        EXPECT_FALSE(dataset->CreateField(field)) << name;
    }
    EXPECT_TRUE(Logged(29389));
    // Taken after both loops, so one comparison covers the refused types, defaults and names.
    EXPECT_EQ(columns(), before);
    EXPECT_EQ(dataset->GetFieldCount(), fields);
    // The user field exists already: taken as made, not listed twice.
    EXPECT_TRUE(dataset->CreateField("VnUserID", QlFieldInfo::Int32, 4, 0));
    EXPECT_EQ(dataset->GetFieldCount(), fields);
    // A field that exists: reported.
    EXPECT_TRUE(dataset->CreateField("Width", QlFieldInfo::Double, 8, 0));
    // The existing Width differs in letter case only and has to be found.
    EXPECT_FALSE(dataset->CreateField("WIDTH", QlFieldInfo::Double, 8, 0));

    // CreateFields makes what it can and reports the rest.
    QlFieldInfos list;
    QlFieldInfo a, b, c;
    a.m_strName = "Alpha";
    a.m_nType = QlFieldInfo::Int32;
    b.m_strName = "Beta";
    // The one field that cannot be made stands in the middle on purpose: Gamma after it shows that
    // the rest of the list is still worked through.
    b.m_nType = QlFieldInfo::Binary;
    c.m_strName = "Gamma";
    c.m_nType = QlFieldInfo::Text;
    c.m_nSize = 10;
    list.Add(a);
    list.Add(b);
    list.Add(c);
    EXPECT_FALSE(dataset->CreateFields(list));
    QlFieldInfo got;
    EXPECT_TRUE(dataset->GetFieldInfo("Alpha", got));
    EXPECT_TRUE(dataset->GetFieldInfo("Gamma", got));
    EXPECT_FALSE(dataset->GetFieldInfo("Beta", got));
    dataset->Close();
    // The same list on a closed dataset: the call has to fail as a whole, with 24180 reported.
    EXPECT_FALSE(dataset->CreateFields(list));
    EXPECT_TRUE(Logged(24180));
    ASSERT_TRUE(dataset->Open());

    // The system's own fields stay; VnUserID is the user's.
    for (const char* name : {"VnID", "VnGeometry", "VnSdriW", "vnkey", "VnLength"}) {
        EXPECT_FALSE(dataset->DeleteField(name)) << name;
        EXPECT_TRUE(dataset->GetFieldInfo(name, got)) << name;
    }
    // Asks the server as well, because a dropped column could still be in the object's list.
    EXPECT_EQ(Value(s, "select count(*) from information_schema.columns where table_name = 'lines' and "
                       "column_name = 'vngeometry'"),
              1);
    EXPECT_FALSE(dataset->DeleteField(-1));
    // Valid positions run from 0 to the count less one, so the count itself is the first one too
    // high.
    EXPECT_FALSE(dataset->DeleteField(dataset->GetFieldCount()));
    EXPECT_FALSE(dataset->DeleteField("NoSuchField"));
    EXPECT_TRUE(Logged(29254));
    EXPECT_TRUE(dataset->DeleteField("VnUserID"));
    // Looks the position up at this point, since the deletion just before may have moved the
    // fields that follow. It gives -1 when the name is absent, which the next assertion catches
    // before the number is used.
    const int width = [&] {
        for (int i = 0; i < dataset->GetFieldCount(); ++i) {
            QlFieldInfo f;
            dataset->GetFieldInfo(i, f);
            if (f.m_strName.CompareNoCase("Width") == 0)
                return i;
        }
        return -1;
    }();
    ASSERT_GE(width, 0);
    EXPECT_TRUE(dataset->DeleteField(width));
    EXPECT_FALSE(dataset->GetFieldInfo("Width", got));

    // A column of a type neither server's table names is no field.
    ASSERT_TRUE(s.Execute("alter table Lines add Extra json"));
    // The column was added by plain SQL, so the object learns of it only by reading the list
    // again.
    ASSERT_TRUE(dataset->QueryFieldInfos());
    EXPECT_FALSE(dataset->GetFieldInfo("Extra", got));
    // The unknown column is passed over, and the fields known before are still read.
    EXPECT_TRUE(dataset->GetFieldInfo("Alpha", got));
}

// Checks child datasets under a TIN and under a plain region, then uses the region for the options
// that change a stored dataset. The region's part of the test needs the TIN to be deleted without
// touching it.
TEST_F(SqlDatasetVectorTest, SubDatasetsAndTheOptions)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_subs");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    QlDatasetVector* tin = s.CreateDatasetVector(Info("Terrain", 155));
    ASSERT_NE(tin, nullptr);
    // Children by tolerance, whatever the order they are made in.
    for (double tolerance : {3.0, 1.0, 2.0}) {
        QlDatasetVectorInfo child = Info(("Level" + std::to_string(static_cast<int>(tolerance))).c_str(), 155);
        // The name follows from the tolerance, 3.0 giving Level3, so the sorted order can be read
        // off the names below.
        child.m_dTinTolerance = tolerance;
        ASSERT_TRUE(tin->CreateSubDataset(child)) << ODBCTestKit::DiagTexts();
    }
    // A reference to the dataset's own list and not a copy, so the size checked after the deletion
    // is the new one.
    const QlSubDtArray& levels = tin->GetSubDatasets();
    ASSERT_EQ(levels.GetSize(), 3);
    EXPECT_EQ(levels[0]->GetName(), "Level1");
    EXPECT_EQ(levels[1]->GetName(), "Level2");
    EXPECT_EQ(levels[2]->GetName(), "Level3");
    EXPECT_EQ(Value(s, "select VnTinTolerance from VnRegister where VnDatasetName = 'Level2'"), 2.0);
    EXPECT_EQ(Text(s, "select VnIsSub from VnRegister where VnDatasetName = 'Level2'"), "S");
    EXPECT_EQ(Value(s, "select VnParentID from VnRegister where VnDatasetName = 'Level2'"), tin->GetID());
    // Capitals again: the child is found whatever the letter case.
    QlString name = "LEVEL2";
    EXPECT_TRUE(tin->DeleteSubDataset(name));
    EXPECT_EQ(levels.GetSize(), 2);
    EXPECT_EQ(Tables(s, "Level2"), 0);
    EXPECT_EQ(Count(s, "VnRegister", "VnDatasetName = 'Level2'"), 0);
    name = "NoSuchLevel";
    EXPECT_FALSE(tin->DeleteSubDataset(name));

    // A plain region takes a child only without a TIN tolerance, and gives
    // none back.
    QlDatasetVector* region = s.CreateDatasetVector(Info("Zones", 5));
    ASSERT_NE(region, nullptr);
    QlDatasetVectorInfo child = Info("ZonesChild", 5);
    child.m_dTinTolerance = 0.5;
    // Refused before the table is made, as the count of tables two lines below shows.
    EXPECT_FALSE(region->CreateSubDataset(child));
    EXPECT_TRUE(Logged(30156));
    EXPECT_EQ(Tables(s, "ZonesChild"), 0);
    // The same child without a tolerance is accepted, so the tolerance was the only reason for the
    // refusal.
    child.m_dTinTolerance = 0;
    EXPECT_TRUE(region->CreateSubDataset(child));
    name = "ZonesChild";
    // The child exists, but a region does not delete children through this call, unlike the TIN
    // above.
    EXPECT_FALSE(region->DeleteSubDataset(name));

    // Deleting the TIN takes its levels with it.
    ASSERT_TRUE(s.DeleteDataset("Terrain"));
    EXPECT_EQ(Tables(s, "Level1"), 0);
    EXPECT_EQ(Tables(s, "Level3"), 0);
    // Covers Level1 and Level3 in one query, so no child row is left pointing to a parent that is
    // gone.
    EXPECT_EQ(Count(s, "VnRegister", "VnDatasetName like 'Level%'"), 0);
    EXPECT_EQ(Count(s, "VnRegister", "VnDatasetName = 'Terrain'"), 0);

    // The options of the core on this dataset: the last-update column, a new
    // name, the description, closing and opening the object again.
    ASSERT_TRUE(region->RegisterOption(8)) << ODBCTestKit::DiagTexts();
    // The flag alone is not enough: the option also has to add its column, which must show in the
    // field list at once.
    EXPECT_TRUE(region->HasFlag(8));
    QlFieldInfo stamp;
    EXPECT_TRUE(region->GetFieldInfo("VnLastUpdateTime", stamp));
    ASSERT_TRUE(region->Rename("Districts"));
    EXPECT_EQ(Count(s, "VnRegister", "VnDatasetName = 'Districts'"), 1);
    region->SetDescription("zones of the city");
    EXPECT_TRUE(region->SaveInfo());
    // Finds the row by its identifier, as the name has just been changed.
    EXPECT_EQ(Text(s, "select VnDescription from VnRegister where VnDatasetID = " + std::to_string(region->GetID())),
              "zones of the city");
    region->Close();
    ASSERT_TRUE(region->Open());
    // After the object has been closed and opened again, both the flag and the field must still be
    // there, so the option outlasts the open state.
    EXPECT_TRUE(region->HasFlag(8));
    EXPECT_TRUE(region->GetFieldInfo("VnLastUpdateTime", stamp));
}
