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
    int type;
    bool underNetwork;
    const char* text;
};

const char kSqlVectorTestGeo[] =
    "CREATE TABLE %s (VnID\t\tint PRIMARY KEY NOT NULL,VnKey\t\tint DEFAULT 0 NOT NULL,VnSdriW\tFLOAT DEFAULT 0 NOT "
    "NULL,VnSdriN\tFLOAT DEFAULT 0 NOT NULL,VnSdriE\tFLOAT DEFAULT 0 NOT NULL,VnSdriS\tFLOAT DEFAULT 0 NOT "
    "NULL,VnGranule\tFLOAT DEFAULT 0,";

}  // namespace

TEST(SqlDatasetVectorTexts, TableTextsByType)
{
    const std::string geo = kSqlVectorTestGeo;
    const std::string line = geo +
                             " VnGeometry image, VnUserID\tint DEFAULT 0 NOT NULL,VnLength\tFLOAT DEFAULT 0 NOT "
                             "NULL,VnTopoError int DEFAULT 0 NOT NULL)";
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
    for (const auto& c : cases)
        EXPECT_EQ(QlSqlDatasetVector::TableText(c.first.type, c.first.underNetwork), c.second) << c.first.type;
    for (int type : {3, 4, 5, 7, 35, 103, 149, 155})
        EXPECT_TRUE(QlSqlDatasetVector::HasIndexTable(type)) << type;
    for (int type : {0, 1, 101, 137, 105, 153})
        EXPECT_FALSE(QlSqlDatasetVector::HasIndexTable(type)) << type;
}

TEST(SqlDatasetVectorTexts, TypeNamesBothWays)
{
    struct Case {
        QlODBCDialect::Kind kind;
        const char* name;
        long columnSize, bufferLength;
        int digits;
        bool digitsNull;
        int type, size, precision, scale;
    };
    const QlODBCDialect::Kind S = QlODBCDialect::SqlServer, P = QlODBCDialect::PostgreSql;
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
    for (const Case& c : cases) {
        QlODBCDialect::ColumnField f;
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
    for (const char* name : {"uniqueidentifier", "ntext", "sql_variant", "int2"})
        EXPECT_FALSE(QlODBCDialect(S).FieldFromTypeName(name, 1, 1, 0, true, f)) << name;
    for (const char* name : {"geometry", "json", "int", "image", ""})
        EXPECT_FALSE(QlODBCDialect(P).FieldFromTypeName(name, 1, 1, 0, true, f)) << name;

    // The column types written, and the types refused.
    struct Write {
        int type, size, precision, scale;
        const char* sqlServer;
        const char* postgreSql;
    };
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

TEST(SqlDatasetVectorTexts, DefaultsAreLiteralsOfTheType)
{
    struct Case {
        int type;
        const char* text;
        const char* sqlServer;  // null: refused
        const char* postgreSql;
    };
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
            const char* expected = kind == QlODBCDialect::SqlServer ? c.sqlServer : c.postgreSql;
            std::string out;
            const bool ok = QlODBCDialect(kind).FieldDefault(c.type, c.text, out);
            EXPECT_EQ(ok, expected != nullptr) << c.type << " " << c.text;
            if (ok && expected) {
                EXPECT_EQ(out, expected) << c.type << " " << c.text;
            }
        }
    }
    for (const char* word : {"select", "ORDER", "user", "Table", "limit", "top"})
        EXPECT_TRUE(QlODBCDialect::IsReservedWord(word)) << word;
    for (const char* word : {"Roads", "selection", "VnUserID", "users"})
        EXPECT_FALSE(QlODBCDialect::IsReservedWord(word)) << word;
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::PostgreSql).CatalogueName("My_Roads%"), "my\\_roads\\%");
    EXPECT_EQ(QlODBCDialect(QlODBCDialect::SqlServer).CatalogueName("My_Roads"), "My\\_Roads");
}

// ---- On the test server ---------------------------------------------------------------

namespace {

// A stored dataset's object as the register readers make it.
class SqlVectorTestHandle : public QlSqlDatasetVector {
public:
    SqlVectorTestHandle(QlDataSource* source, int id, const char* table, DatasetType type)
        : QlSqlDatasetVector(source)
    {
        m_nID = id;
        m_strTableName = table;
        m_info.m_strName = table;
        m_info.m_nType = type;
    }
    void SetMaxGeo(int size) { m_nMaxGeoSize = size; }
};

class SqlDatasetVectorTest : public ODBCTestKit::ServerTest {
protected:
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
        info.m_bounds = QlRect2D(0.123456789, 20.987654321, 10.000000001, -3.25);
        return info;
    }
    // Column 1 of the first row; NaN for no row or NULL.
    static double Value(QlSqlDatasource& s, const std::string& sql)
    {
        QlODBCCursor cursor(s.GetConnection());
        double v = std::numeric_limits<double>::quiet_NaN();
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return v;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            SQLLEN indicator = 0;
            double got = 0;
            SQLGetData(h, 1, SQL_C_DOUBLE, &got, 0, &indicator);
            if (indicator != SQL_NULL_DATA)
                v = got;
        } else {
            ADD_FAILURE() << sql << ": " << ODBCTestKit::DiagTexts();
        }
        cursor.Close();
        return v;
    }
    static std::string Text(QlSqlDatasource& s, const std::string& sql)
    {
        QlODBCCursor cursor(s.GetConnection());
        std::string out = "(none)";
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return out;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            char buffer[512] = {0};
            SQLLEN indicator = 0;
            SQLGetData(h, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            out = indicator == SQL_NULL_DATA ? "(null)" : buffer;
        }
        cursor.Close();
        return out;
    }
    static double Tables(QlSqlDatasource& s, const std::string& name)
    {
        return Value(s, "select count(*) from pg_tables where schemaname = current_schema() and tablename = lower('" +
                            name + "')");
    }
    static double Count(QlSqlDatasource& s, const std::string& table, const std::string& filter)
    {
        return Value(s, "select count(*) from " + table + " where " + filter);
    }
};

}  // namespace

TEST_F(SqlDatasetVectorTest, EveryTypeIsMadeReopenedAndDeleted)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlvec_types");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    struct Case {
        int type;
        int systemFields;
    };
    const Case cases[] = {{0, 2},  {1, 4},   {3, 11},   {4, 16},   {5, 11},   {7, 9},
                          {35, 12}, {101, 5}, {103, 11}, {137, 7}, {149, 10}, {155, 2}};
    int expectedId = 0;
    for (const Case& c : cases) {
        const std::string name = "Ds" + std::to_string(c.type);
        SCOPED_TRACE(name);
        QlDatasetVectorInfo info = Info(name.c_str(), c.type);
        info.m_dReservedReal2 = c.type == 155 ? 0.123456789 : 0;
        info.m_strDescription = "made here";
        QlDatasetVector* dataset = s.CreateDatasetVector(info);
        ASSERT_NE(dataset, nullptr) << ODBCTestKit::DiagTexts();
        // Identifiers from the counter row: a network's node dataset takes one.
        expectedId += 1;
        EXPECT_EQ(dataset->GetID(), expectedId);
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
        EXPECT_EQ(Value(s, "select VnTinTolerance from VnRegister where " + row), info.m_dReservedReal2);
        EXPECT_EQ(Value(s, "select VnMaxGeometrySize from VnRegister where " + row), 256);
        EXPECT_EQ(Value(s, "select VnOnceFetchCount from VnRegister where " + row), 8192);
        EXPECT_EQ(Text(s, "select VnIsSub from VnRegister where " + row), c.type == 4 ? "P" : "N");
        EXPECT_EQ(Text(s, "select VnDatasetName from VnRegister where " + row), name);
        EXPECT_EQ(Value(s, "select VnOption from VnRegister where " + row), c.type == 149 ? 1 : 0);
        const bool indexed = QlSqlDatasetVector::HasIndexTable(c.type);
        EXPECT_EQ(Text(s, "select VnIndexTableName from VnRegister where " + row), indexed ? "vn_idx_" + name : "");
        EXPECT_EQ(Tables(s, "vn_idx_" + name), indexed ? 1 : 0);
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
        EXPECT_TRUE(dataset->GetFieldInfo("VNID", vnId));
        EXPECT_EQ(vnId.m_nType, QlFieldInfo::Int32);
        EXPECT_TRUE(vnId.m_bRequired);

        // Closed and opened again: the same fields, the same register row.
        const int fields = dataset->GetFieldCount();
        dataset->Close();
        EXPECT_FALSE(dataset->IsOpen());
        EXPECT_TRUE(dataset->Open());
        EXPECT_TRUE(dataset->Open());
        EXPECT_EQ(dataset->GetFieldCount(), fields);
        EXPECT_FALSE(dataset->GetCacheTempPath().IsEmpty());
        EXPECT_EQ(Count(s, "VnRegister", row + " and VnOnceFetchCount = 8192"), 1);

        // A new object of the stored dataset opens with the same fields.
        SqlVectorTestHandle handle(&s, dataset->GetID(), name.c_str(), static_cast<QlDataset::DatasetType>(c.type));
        EXPECT_TRUE(handle.Open());
        EXPECT_EQ(handle.GetFieldCount(), fields);
        handle.Close();

        const std::vector<std::string> tables = {name, name + "_Node"};
        const int nodeId = dataset->GetID() + 1;
        ASSERT_TRUE(s.DeleteDataset(name.c_str())) << ODBCTestKit::DiagTexts();
        EXPECT_EQ(s.GetDataset(name.c_str()), nullptr);
        EXPECT_EQ(Tables(s, name), 0);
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
