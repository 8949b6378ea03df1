// Data versions of the SQL Server provider on the test server: the version
// tables, the version's view through the edit recordset, conflicts and the
// post policies, rollback, deletion, bad input, and eight data sources
// posting their versions of one dataset at once.
#include "Engine/QlDataVersionInfo.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDialect.h"
#include "ODBCTestKit.h"
#include "SqlPlusEngine/QlSqlDatasetVector.h"
#include "SqlPlusEngine/QlSqlDatasetVectorVersion.h"
#include "SqlPlusEngine/QlSqlDatasource.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

// Option bit that the tests pass to RegisterOption, HasFlag and UnRegisterOption. While a dataset
// has it, edits through a recordset go to the dataset's Vn_ tables under the current version and
// leave the dataset table alone. With no current version such edits are refused.
constexpr int kVersions = 0x40000;

QlPostOption Option(int value) { return static_cast<QlPostOption>(value); }

// A region record's square: side 1 at (x, y).
QlRect2D Square(double x, double y) { return QlRect2D(x, y + 1, x + 1, y); }

// Fixture whose helpers reach the data by two routes. Add, Change, Remove and View go through
// recordsets and so see the current version of their data source, while Main, Value and Text run
// plain SQL on the connection and see the stored tables. The tests set one route against the other
// to show where an edit landed. Recordsets are handed back with ReleaseRecordset on each path once
// they exist.
class SqlVersionTest : public ODBCTestKit::ServerTest {
protected:
    // The log's ids and texts, for a failure's message.
    static std::string Records()
    {
        // The call below is qualified because this function hides the inherited one of the same
        // name. Unqualified, it would find this function and not the list of log items.
        std::string out;
        for (const QlLogItem& item : LoggedTest::Records())
            out += std::to_string(item.m_nResID) + " " + item.m_strDescription.Cstr() + "\n";
        return out;
    }
    static void ClearLog()
    {
        // Closing and reopening the log in memory lets a later Logged(id) answer only for what
        // came after this call. Without it a refusal logged by an earlier step would satisfy the
        // check of the next one, and the checks that an id was not logged would fail.
        QlLogFile& log = QlLogFile::GetInstance(true);
        log.Close(1);
        log.Open(QlLogFile::Memory);
        log.SetFilterRepeat(0);
    }
    // Fills in the connection but does not connect: Store goes on to create the database and
    // Opened to open an existing one. The driver and server are those of the PostgreSQL test
    // server, which is why the plain SQL in the tests may use PostgreSQL functions such as
    // to_char.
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
    // Returns null after recording a failure, so callers must check the pointer before use. Each
    // test, and each conflict case, names a database of its own and therefore starts without
    // versions.
    static std::unique_ptr<QlSqlDatasource> Store(const std::string& database)
    {
        auto source = Source(database);
        if (!source->Create()) {
            ADD_FAILURE() << "no store " << database << ": " << ODBCTestKit::DiagTexts();
            return nullptr;
        }
        return source;
    }
    // A second data source on a database that Store has made. It has its own connection and its
    // own current version, which is 0, the main version, until one is created or chosen on it. A
    // failed Open is recorded, yet the object is still returned.
    static std::unique_ptr<QlSqlDatasource> Opened(const std::string& database)
    {
        auto source = Source(database);
        EXPECT_TRUE(source->Open()) << ODBCTestKit::DiagTexts();
        return source;
    }
    // The result is null when the name is not found or is no SQL vector dataset. The pointer comes
    // from the data source and is not freed by the tests, so the data source has to outlive its
    // use.
    static QlSqlDatasetVector* Dataset(QlSqlDatasource& s, const char* name)
    {
        auto* d = dynamic_cast<QlSqlDatasetVector*>(s.GetDataset(name));
        if (d && !d->IsOpen())
            d->Open();
        return d;
    }

    // A region dataset of count squares, record i at (10 i, 0) with Val
    // 100 + i and Name "n<i>", under the index kind; then versioned.
    static QlSqlDatasetVector* Parcels(QlSqlDatasource& s, const char* name, int count, IndexType index,
                                       bool versioned = true)
    {
        // The order of steps matters. The records are added while the dataset is still
        // unversioned, so they land in the dataset table as the base all versions share; after
        // RegisterOption the same Add would be refused for want of a current version.
        QlDatasetVectorInfo info;
        info.m_strName = name;
        info.m_nType = QlDataset::Region;
        info.m_bounds = QlRect2D(0, 1000, 1000, -1000);
        auto* d = dynamic_cast<QlSqlDatasetVector*>(s.CreateDatasetVector(info));
        if (!d)
            return nullptr;
        QlFieldInfo val;
        val.m_strName = "Val";
        val.m_nType = QlFieldInfo::Int32;
        val.m_nSize = 4;
        QlFieldInfo text;
        text.m_strName = "Name";
        text.m_nType = QlFieldInfo::Text;
        text.m_nSize = 20;
        EXPECT_TRUE(d->CreateField(val));
        EXPECT_TRUE(d->CreateField(text));
        // Identifiers must come out as 1, 2, 3 and so on, since the tests name records by literal
        // numbers. Record 3, for example, covers (30, 0) to (31, 1) with Val 103 and Name n3. With
        // 120 records the squares reach x = 1201, beyond the right bound of 1000 given above.
        for (int i = 1; i <= count; ++i)
            EXPECT_EQ(Add(d, Square(10 * i, 0), 100 + i, "n" + std::to_string(i)), i);
        if (index == IndexRTree) {
            QlSpatialIndexInfo spatial(IndexRTree);
            spatial.m_nLeafParameter = 4;
            EXPECT_TRUE(d->BuildSpatialIndex(spatial)) << Records();
        } else if (index == IndexDynamicGrid) {
            QlSpatialIndexInfo spatial(QlPoint2D(-3, -7), 25, 100, 0, 1.0);
            EXPECT_TRUE(d->BuildSpatialIndex(spatial)) << Records();
        }
        // With versioned false the caller can still change the base records directly and register
        // the option itself afterwards.
        if (versioned) {
            EXPECT_TRUE(d->RegisterOption(kVersions)) << ODBCTestKit::DiagTexts();
        }
        return d;
    }

    // Selects by identifier within the current view, so a record deleted in the current version
    // does not come back as an editable row. The result may be null, and the caller releases it.
    static QlRecordset* One(QlSqlDatasetVector* d, int id)
    {
        return d->QueryWithIDs(&id, 1, static_cast<QlQueryDef::QueryOption>(3), QlQueryDef::GeneralQuery);
    }
    // The identifier written, -1 on a failure.
    static int Add(QlSqlDatasetVector* d, const QlRect2D& square, int val, const std::string& name = "added")
    {
        // The filter matches no record, as the identifiers here start at 1. It yields an empty
        // recordset that can still take a new record, without reading the existing ones.
        QlQueryDef def;
        def.m_nOptions = static_cast<QlQueryDef::QueryOption>(3);
        def.m_strFilter = "VnID < 0";
        QlRecordset* rs = d->Query(def);
        if (!rs)
            return -1;
        QlGeoRegion region;
        region.Make(square, 1);
        int id = -1;
        // Update runs only when the geometry and both fields were accepted. Otherwise id stays -1
        // and the half-filled record is dropped with the recordset.
        if (rs->AddNew(&region, 0) == 1 && rs->SetFieldValue(QlString("Val"), QlVariant(val)) &&
            rs->SetFieldValue(QlString("Name"), QlString(name.c_str())))
            id = rs->Update();
        d->ReleaseRecordset(rs);
        return id;
    }
    // Val, and the square where one is given; the identifier written or -1.
    static int Change(QlSqlDatasetVector* d, int id, int val, const QlRect2D* square = nullptr)
    {
        QlRecordset* rs = One(d, id);
        if (!rs)
            return -1;
        int out = -1;
        // Exactly one record must be found before Edit. This is how a change to a record already
        // deleted in the version ends in -1.
        if (rs->GetRecordCount() == 1 && rs->Edit() && rs->SetFieldValue(QlString("Val"), QlVariant(val))) {
            QlGeoRegion region;
            if (square)
                region.Make(*square, 1);
            // Without a square the geometry is not set at all, which makes this an attribute-only
            // edit. The version's copy must then take the geometry from the stored record, as the
            // test with the long geometry checks.
            if (!square || rs->SetGeometry(region))
                out = rs->Update();
        }
        d->ReleaseRecordset(rs);
        return out;
    }
    static bool Remove(QlSqlDatasetVector* d, int id)
    {
        QlRecordset* rs = One(d, id);
        if (!rs)
            return false;
        const bool ok = rs->GetRecordCount() == 1 && rs->Delete();
        d->ReleaseRecordset(rs);
        return ok;
    }
    // VnID -> Val as the dataset's recordsets read it (the current view).
    static std::map<int, int> View(QlSqlDatasetVector* d, const QlRect2D* bounds = nullptr)
    {
        // Reads through the recordset, so the result merges the base records with the current
        // version's edits. With bounds the query also passes through the spatial index. On a null
        // recordset a failure is recorded and the map is empty.
        std::map<int, int> out;
        QlRecordset* rs = nullptr;
        if (bounds) {
            rs = d->QueryWithBounds(*bounds, static_cast<QlQueryDef::QueryOption>(2), QlQueryDef::GeneralQuery);
        } else {
            QlQueryDef def;
            def.m_nOptions = QlQueryDef::Attribute;
            rs = d->Query(def);
        }
        if (!rs) {
            ADD_FAILURE() << "no recordset: " << ODBCTestKit::DiagTexts();
            return out;
        }
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            QlVariant v;
            rs->GetFieldValue(QlString("Val"), v);
            out[rs->GetID()] = v.ToInt();
        }
        d->ReleaseRecordset(rs);
        return out;
    }
    // VnID -> Val of the dataset table itself (the main version).
    static std::map<int, int> Main(QlSqlDatasource& s, const std::string& table)
    {
        // Goes past the recordsets with plain SQL, so no current version affects the result. A
        // NULL Val is stored as -999, which keeps it apart from a real 0 and from a missing
        // record.
        std::map<int, int> out;
        QlODBCCursor cursor(s.GetConnection());
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return out;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        const std::string sql = "select VnID, Val from " + table;
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            while (SQL_SUCCEEDED(SQLFetch(h))) {
                SQLINTEGER id = 0, val = 0;
                SQLLEN a = 0, b = 0;
                SQLGetData(h, 1, SQL_C_LONG, &id, 0, &a);
                SQLGetData(h, 2, SQL_C_LONG, &val, 0, &b);
                out[id] = b == SQL_NULL_DATA ? -999 : val;
            }
        } else {
            ADD_FAILURE() << sql << ": " << ODBCTestKit::DiagTexts();
        }
        cursor.Close();
        return out;
    }
    // Column 1 of the first row; NaN for no row or NULL.
    static double Value(QlSqlDatasource& s, const std::string& sql)
    {
        // NaN equals nothing, itself included, so a failed statement, an empty result or a NULL
        // makes each comparison with the value fail instead of passing as 0. Row counts are read
        // as double too, which is exact for the small numbers used here.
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
        }
        cursor.Close();
        return v;
    }
    // Gives column 1 of the first row as text. The markers (none) for no row or a failed statement
    // and (null) for NULL keep both apart from an empty string. The buffer holds at most 511
    // characters and the terminator.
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
    // Name of a version table of the dataset, such as Vn_3_A for dataset 3. As the tests read
    // them, A holds full copies of added and changed records, D the edit states with 2 for a
    // change and 3 for a deletion, and C the rows left by posts.
    static std::string Tab(QlSqlDatasetVector* d, char kind)
    {
        return "Vn_" + std::to_string(d->GetID()) + "_" + std::string(1, kind);
    }
    // Every stored record is found by a bounds query of its own square
    // (the index's query property), and the register count is the table's.
    static void ExpectIndexHolds(QlSqlDatasource& s, QlSqlDatasetVector* d, const std::string& table)
    {
        // The identifiers come from the table itself but the bounds queries run through View, so
        // the current version of d must have no unposted edits. Callers use this after a post or
        // with the main version current. The stored count comes first because the register must
        // agree with it exactly.
        const double stored = Value(s, "select count(*) from " + table);
        EXPECT_EQ(Value(s, "select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
                  stored);
        QlODBCCursor cursor(s.GetConnection());
        std::vector<std::pair<int, QlRect2D>> records;
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        const std::string sql = "select VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS from " + table;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)));
        while (SQL_SUCCEEDED(SQLFetch(h))) {
            SQLINTEGER id = 0;
            double c[4] = {};
            SQLLEN n = 0;
            SQLGetData(h, 1, SQL_C_LONG, &id, 0, &n);
            for (int i = 0; i < 4; ++i)
                SQLGetData(h, static_cast<SQLUSMALLINT>(i + 2), SQL_C_DOUBLE, &c[i], 0, &n);
            // The columns are selected in the order west, north, east, south, which is the left,
            // top, right, bottom order of the rectangle's constructor.
            records.push_back({id, QlRect2D(c[0], c[1], c[2], c[3])});
        }
        cursor.Close();
        for (const auto& r : records) {
            // The query is drawn in by 0.25 on each side, so it lies inside the record and does
            // not merely touch an edge. A square from 30 to 31 is asked for with 30.25 to 30.75.
            // Records must be wider and higher than 0.5 for the rectangle to stay upright.
            QlRect2D q(r.second.left + 0.25, r.second.top - 0.25, r.second.right - 0.25, r.second.bottom + 0.25);
            const std::map<int, int> found = View(d, &q);
            EXPECT_EQ(found.count(r.first), 1u) << "record " << r.first << " not found by its bounds";
        }
    }
};

// ---- The dialect's texts of versions --------------------------------------------------

TEST(SqlVersionTexts, BothServers)
{
    const QlODBCDialect sql(QlODBCDialect::SqlServer), pg(QlODBCDialect::PostgreSql);
    // The condition 1<0 is false for each row, so SQL Server creates the columns and copies no
    // data. SELECT INTO does not carry column defaults over, while LIKE with INCLUDING DEFAULTS
    // does; on SQL Server a wanted default needs the separate statement checked next.
    EXPECT_EQ(sql.CopyTableLayout("Vn_3_A", "Roads"), "select * into Vn_3_A from Roads where 1<0");
    EXPECT_EQ(pg.CopyTableLayout("Vn_3_A", "Roads"), "CREATE TABLE Vn_3_A (LIKE Roads INCLUDING DEFAULTS)");
    EXPECT_EQ(sql.SetColumnDefault("Vn_3_A", "Val", "0"), "alter table Vn_3_A add default 0 for Val");
    EXPECT_EQ(pg.SetColumnDefault("Vn_3_A", "Val", "0"), "ALTER TABLE Vn_3_A ALTER COLUMN Val SET DEFAULT 0");
    EXPECT_EQ(sql.PreciseNow(), "SYSDATETIME()");
    // In PostgreSQL clock_timestamp() moves on within a transaction, whereas now() keeps the
    // transaction's start time. Times taken after waiting for a lock are therefore later than
    // those of the transaction waited for.
    EXPECT_EQ(pg.PreciseNow(), "clock_timestamp()");
    EXPECT_EQ(sql.PreciseTimeType(), "DATETIME2");
    EXPECT_EQ(pg.PreciseTimeType(), "timestamp(6)");
    // Both forms hold a shared lock on the row read until the transaction ends. On SQL Server it
    // is HOLDLOCK that keeps the lock beyond the statement.
    EXPECT_EQ(sql.SelectForShare("a", "t", "b = ?"), "Select a From t WITH (HOLDLOCK, ROWLOCK) Where b = ?");
    EXPECT_EQ(pg.SelectForShare("a", "t", "b = ?"), "Select a From t Where b = ? FOR SHARE");
    // The place of the clause differs: OUTPUT stands between SET and WHERE, RETURNING at the end.
    // SQL Server also needs the prefix inserted. on each column to give the values after the
    // update, so the list x,y has to be split and rebuilt.
    EXPECT_EQ(sql.UpdateReturning("t", "c = 0", "b = ?", "x,y"), "UPDATE t SET c = 0 OUTPUT inserted.x,inserted.y WHERE b = ?");
    EXPECT_EQ(pg.UpdateReturning("t", "c = 0", "b = ?", "x,y"), "UPDATE t SET c = 0 WHERE b = ? RETURNING x,y");
    // An empty text tells the caller that this server has no joined form. For PostgreSQL all
    // statements but the last become WITH parts q0, q1 and so on, and a single one is returned as
    // it is. Such parts run on one snapshot, so none sees the rows another has changed.
    EXPECT_EQ(sql.Together({"delete from a", "delete from b"}), "");
    EXPECT_EQ(pg.Together({"delete from a"}), "delete from a");
    EXPECT_EQ(pg.Together({"delete from a", "insert into b select 1", "delete from c"}),
              "WITH q0 AS (delete from a), q1 AS (insert into b select 1) delete from c");
}

// ---- Data versions of a data source -------------------------------------------------

TEST_F(SqlVersionTest, VersionsOfAStore)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlver_store");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    QlArray<QlDataVersionInfo> infos;
    // A store without versions answers false and logs 11022. The same id returns below for an
    // unknown version, so it reports an absence rather than a broken store.
    EXPECT_FALSE(s.GetDataVersionInfos(infos));
    EXPECT_TRUE(Logged(11022));
    EXPECT_EQ(infos.GetSize(), 0);

    QlString v1 = "Spring", d1 = "first";
    ASSERT_TRUE(s.CreateDataVersion(v1, d1)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(s.GetDataversionID(), 1);
    QlString v2 = "Summer", none;
    ASSERT_TRUE(s.CreateDataVersion(v2, none));
    EXPECT_EQ(s.GetDataversionID(), 2);
    // The same name in other letter case: no new row, and it is current.
    QlString upper = "SPRING";
    // The existing Spring is found regardless of case and becomes current again with identifier 1.
    // The count of 2 proves that no third row was written.
    EXPECT_TRUE(s.CreateDataVersion(upper, none));
    EXPECT_EQ(s.GetDataversionID(), 1);
    EXPECT_EQ(Value(s, "select count(*) from VnVersions"), 2);

    // Bad names: empty, longer than the column; 64 bytes are taken.
    const std::string longest(64, 'x');
    struct NameCase {
        std::string name;
        bool ok;
    };
    // The log is cleared for each name so that 29790 can be required for the two refused names and
    // excluded for the accepted one. The accepted name then gets identifier 3, which shows that
    // the refused ones used none up.
    for (const NameCase& c : {NameCase{"", false}, NameCase{std::string(65, 'y'), false}, NameCase{longest, true}}) {
        ClearLog();
        QlString name = c.name.c_str();
        EXPECT_EQ(s.CreateDataVersion(name, none) != 0, c.ok) << c.name.size();
        EXPECT_EQ(Logged(29790), !c.ok) << c.name.size();
    }
    EXPECT_EQ(s.GetDataversionID(), 3);

    ASSERT_TRUE(s.GetDataVersionInfos(infos));
    ASSERT_EQ(infos.GetSize(), 3);
    EXPECT_EQ(infos[0].m_nID, 1);
    EXPECT_STREQ(infos[0].m_strName.Cstr(), "Spring");
    EXPECT_STREQ(infos[0].m_strDescription.Cstr(), "first");
    EXPECT_STREQ(infos[1].m_strDescription.Cstr(), "");
    EXPECT_STREQ(infos[2].m_strName.Cstr(), longest.c_str());
    EXPECT_GT(infos[0].m_createTime.GetYear(), 2000);

    // Choosing: by identifier and by name in any case; unknown ones refused.
    EXPECT_TRUE(s.SetCurrentVersion(2));
    EXPECT_EQ(s.GetDataversionID(), 2);
    ClearLog();
    // A refused choice must leave the earlier version current; otherwise later edits would go to
    // another version unnoticed.
    EXPECT_FALSE(s.SetCurrentVersion(77));
    EXPECT_TRUE(Logged(11022));
    EXPECT_EQ(s.GetDataversionID(), 2);
    QlString lower = "spring", unknown = "Winter";
    EXPECT_TRUE(s.SetCurrentVersion(lower));
    EXPECT_EQ(s.GetDataversionID(), 1);
    EXPECT_FALSE(s.SetCurrentVersion(unknown));
    EXPECT_EQ(s.GetDataversionID(), 1);
    EXPECT_TRUE(s.SetCurrentVersion(0));
    EXPECT_EQ(s.GetDataversionID(), 0);

    // Deleting: an unknown name is true and changes nothing; the current
    // version deleted leaves the main version current.
    EXPECT_TRUE(s.DeleteDataVersion(unknown));
    EXPECT_EQ(Value(s, "select count(*) from VnVersions"), 3);
    // Version 2 is made current first so that deleting it, by a name in other case, also tests the
    // fall back to 0.
    ASSERT_TRUE(s.SetCurrentVersion(2));
    QlString summer = "SUMMER";
    EXPECT_TRUE(s.DeleteDataVersion(summer));
    EXPECT_EQ(s.GetDataversionID(), 0);
    EXPECT_EQ(Value(s, "select count(*) from VnVersions"), 2);
    // Identifiers are never taken twice: the next is 4.
    QlString autumn = "Autumn";
    ASSERT_TRUE(s.CreateDataVersion(autumn, none));
    EXPECT_EQ(s.GetDataversionID(), 4);

    // Eight data sources make versions at once: each its own identifier.
    std::vector<std::unique_ptr<QlSqlDatasource>> sources;
    // The data sources are opened one after another on this thread, and each is then used by a
    // single worker. The workers write to different elements of ids, so no lock is needed.
    for (int i = 0; i < 8; ++i)
        sources.push_back(Opened("sqlver_store"));
    std::vector<int> ids(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            QlString name = ("Parallel" + std::to_string(i)).c_str(), text;
            if (sources[i]->CreateDataVersion(name, text))
                ids[i] = sources[i]->GetDataversionID();
        });
    for (std::thread& t : threads)
        t.join();
    // An element still 0 means that its worker failed, so both the number of distinct values and
    // the absence of 0 are checked. The final 11 rows are Spring, the 64-letter name, Autumn and
    // the eight new ones.
    const std::set<int> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(Value(s, "select count(*) from VnVersions"), 11);
}

// ---- The version's view -------------------------------------------------------------

TEST_F(SqlVersionTest, EditsInAVersionAreItsViewOnly)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlver_view");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    // Left unversioned for now, because the long geometry must be part of the base record and not
    // an edit in a version.
    QlSqlDatasetVector* d = Parcels(s, "Parcels", 8, IndexRTree, false);
    ASSERT_NE(d, nullptr);

    // Record 8 holds a geometry longer than the stored maximum of 256.
    std::vector<QlPoint2D> ring;
    // Sixty points at steps of 0.1 radian run almost once around a circle of radius 0.4 centred on
    // (80.5, 0.5). The shape stays inside record 8's old square, and its width of about 0.8 suits
    // the inset query of ExpectIndexHolds. The first point is added again to close the ring.
    for (int i = 0; i < 60; ++i)
        ring.push_back(QlPoint2D(80 + 0.5 + 0.4 * std::cos(i * 0.1), 0.5 + 0.4 * std::sin(i * 0.1)));
    ring.push_back(ring.front());
    {
        QlRecordset* rs = One(d, 8);
        ASSERT_NE(rs, nullptr);
        QlGeoRegion big;
        big.Make(ring.data(), static_cast<int>(ring.size()));
        ASSERT_TRUE(rs->Edit());
        ASSERT_TRUE(rs->SetGeometry(big));
        ASSERT_EQ(rs->Update(), 8);
        d->ReleaseRecordset(rs);
    }
    const double bigSize = Value(s, "select length(VnGeometry) from Parcels where VnID = 8");
    ASSERT_GT(bigSize, 256);
    ASSERT_TRUE(d->RegisterOption(kVersions)) << ODBCTestKit::DiagTexts();
    // The tables, and no version yet: no VnExtInfo row.
    for (char kind : {'A', 'D', 'C'})
        EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, kind)), 0) << kind;
    EXPECT_TRUE(d->HasFlag(kVersions));
    // Registered again: true, nothing made.
    EXPECT_TRUE(d->RegisterOption(kVersions));

    QlString v1 = "v1", none;
    ASSERT_TRUE(s.CreateDataVersion(v1, none));
    EXPECT_EQ(Value(s, "select count(*) from VnExtInfo where VnDatasetID = " + std::to_string(d->GetID())), 1);
    const std::map<int, int> before = Main(s, "Parcels");

    // In v1: an addition, a moved record, attribute-only edits (of a record
    // read without its Name, and of the long geometry), deletions of a base
    // record and of an added one.
    const QlRect2D far = Square(500, 500);
    const int added = Add(d, Square(300, 0), 900);
    ASSERT_GT(added, 8) << ODBCTestKit::DiagTexts();
    ASSERT_EQ(Change(d, 3, 333, &far), 3) << ODBCTestKit::DiagTexts();
    {
        QlQueryDef def;
        def.m_nOptions = QlQueryDef::Attribute;
        // Only Val is selected, so this recordset does not hold the Name. The copy written for the
        // version must still contain it, or the post would later wipe n4 from the main version.
        def.m_fields.Add("Val");
        def.m_strFilter = "VnID = 4";
        QlRecordset* rs = d->Query(def);
        ASSERT_NE(rs, nullptr);
        ASSERT_TRUE(rs->Edit());
        ASSERT_TRUE(rs->SetFieldValue(QlString("Val"), QlVariant(444)));
        EXPECT_EQ(rs->Update(), 4);
        d->ReleaseRecordset(rs);
    }
    ASSERT_EQ(Change(d, 8, 888), 8);
    ASSERT_TRUE(Remove(d, 5));
    // A record both added and removed within one version must leave nothing behind. It is missing
    // from the expected view, and the single row of edit state 3 checked below belongs to record
    // 5.
    const int gone = Add(d, Square(400, 0), 901);
    ASSERT_GT(gone, added);
    ASSERT_TRUE(Remove(d, gone));

    // The expected view starts from the main version and repeats the surviving edits by hand. The
    // same map is compared again after the post, when the dataset table itself must equal it.
    std::map<int, int> view = before;
    view[3] = 333;
    view[4] = 444;
    view[8] = 888;
    view.erase(5);
    view[added] = 900;
    EXPECT_EQ(View(d), view);
    // The copies keep every column: the Name not selected, the whole long
    // geometry.
    EXPECT_EQ(Text(s, "select Name from " + Tab(d, 'A') + " where VnID = 4"), "n4");
    EXPECT_EQ(Value(s, "select length(VnGeometry) from " + Tab(d, 'A') + " where VnID = 8"), bigSize);
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'D') + " where VnEditState = 2"), 3);
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'D') + " where VnEditState = 3"), 1);

    // Bounds queries through the R-tree: the moved record at its new place
    // only, the added one, the deleted one nowhere.
    const QlRect2D around3(29, 2, 32, -1), aroundFar(499, 502, 502, 499), aroundAdded(299, 2, 302, -1),
        around5(49, 2, 52, -1);
    EXPECT_EQ(View(d, &around3).count(3), 0u);
    EXPECT_EQ(View(d, &aroundFar).count(3), 1u);
    EXPECT_EQ(View(d, &aroundAdded).count(added), 1u);
    EXPECT_EQ(View(d, &around5).count(5), 0u);

    // Count and bounds of the version.
    d->U_RefreshExtInfo(1);
    // Eight base records, plus the one added, less record 5 deleted, make 8 again. The far square
    // reaches 501 in both directions, so the bounds must take in the moved record.
    EXPECT_EQ(d->GetInfo()->m_nObjectCount, 8);
    EXPECT_GE(d->GetInfo()->m_bounds.right, 501);
    EXPECT_GE(d->GetInfo()->m_bounds.top, 501);

    // The main version, here and on another data source, is unchanged.
    EXPECT_EQ(Main(s, "Parcels"), before);
    // A separate data source stands at version 0 and must see neither the edits nor the moved
    // record's new place before the post. Record 3 is still found at its old square there.
    auto other = Opened("sqlver_view");
    QlSqlDatasetVector* main = Dataset(*other, "Parcels");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(other->GetDataversionID(), 0);
    EXPECT_EQ(View(main), before);
    EXPECT_EQ(View(main, &around3).count(3), 1u);

    // Posted: the main version is the view, the index follows.
    QlArray<QlCheckConflict> conflicts;
    ASSERT_TRUE(d->PostToMainVersion(1, Option(3), conflicts)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(conflicts.GetSize(), 0);
    EXPECT_EQ(Main(s, "Parcels"), view);
    EXPECT_EQ(Value(s, "select length(VnGeometry) from Parcels where VnID = 8"), bigSize);
    EXPECT_EQ(Text(s, "select Name from Parcels where VnID = 4"), "n4");
    for (char kind : {'A', 'D'})
        EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, kind)), 0) << kind;
    // Four rows remain: the changes of records 3, 4 and 8 and the deletion of record 5. The added
    // record leaves none, since no other version can hold an edit of it.
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'C')), 4);
    EXPECT_GE(Value(s, "select VnRight from VnRegister where VnDatasetID = " + std::to_string(d->GetID())), 501);
    // Version 1 is still current, but its rows have just been posted, so its view equals the main
    // version as this check requires.
    ExpectIndexHolds(s, d, "Parcels");
    ASSERT_TRUE(s.SetCurrentVersion(0));
    EXPECT_EQ(View(d), view);
}

// ---- Conflicts and the post policies --------------------------------------------------

struct ConflictCase {
    // Two letters for what v1 and v2 do, then v1's post option. It becomes part of the database
    // name and of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // What each version does to record 1: 'c' change, 'd' delete.
    char v1, v2;
    // As the table expects, 1 only lists conflicts, 2 keeps what is in the main version, and 3
    // lets the posting version win. With 4 a change beats a deletion, and two changes give the
    // poster's Val and the union of both geometries.
    int option;  // v1's post, after v2's
    // 1 when both changed the record, 2 when v1 deleted what v2 changed, 3 when v1 changed what v2
    // deleted, and 4 when both deleted it.
    int kind;    // the conflict v1 meets
    int expected;  // record 1's Val in the main version afterwards, 0 gone
};

class SqlVersionConflictTest : public SqlVersionTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(SqlVersionConflictTest, PostOrderAndOptionDecide)
{
    QL_PG_REQUIRE();
    const ConflictCase& c = GetParam();
    auto store = Store(std::string("sqlver_c_") + c.name);
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    QlSqlDatasetVector* d = Parcels(s, "Parcels", 4, IndexRTree);
    ASSERT_NE(d, nullptr);
    QlString n1 = "v1", n2 = "v2", none;
    ASSERT_TRUE(s.CreateDataVersion(n1, none));
    ASSERT_TRUE(s.CreateDataVersion(n2, none));
    // The squares span 5 to 6 and 10.5 to 11.5 in x and do not meet. Their union therefore has
    // area 2 and runs from 5 to 11.5, which neither square alone could give.
    const QlRect2D left = Square(5, 0), right = Square(10.5, 0);

    // v2 (current now), then v1; v1 also changes record 2, v2 record 3.
    auto act = [&](char what, int val, const QlRect2D& square) {
        if (what == 'c')
            ASSERT_EQ(Change(d, 1, val, &square), 1) << ODBCTestKit::DiagTexts();
        else
            ASSERT_TRUE(Remove(d, 1)) << ODBCTestKit::DiagTexts();
    };
    // Creating v2 made it current, so these edits belong to it. Records 2 and 3 are each edited by
    // one version only and must reach the main version whatever is decided about record 1.
    act(c.v2, 22, right);
    ASSERT_EQ(Change(d, 3, 33), 3);
    ASSERT_TRUE(s.SetCurrentVersion(1));
    act(c.v1, 11, left);
    ASSERT_EQ(Change(d, 2, 55), 2);

    QlArray<QlCheckConflict> list;
    QlSqlDatasetVectorVersion version(d);
    // Unposted edits in another version are no conflict. Only v2's post turns its edit of record 1
    // into one for v1, while v2 does not conflict with its own post.
    EXPECT_FALSE(version.U_CheckConflict(1));
    ASSERT_TRUE(d->PostToMainVersion(2, Option(3), list));
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_TRUE(version.U_CheckConflict(1));
    EXPECT_FALSE(version.U_CheckConflict(2));
    const std::map<int, int> afterV2 = Main(s, "Parcels");

    // The version is given by name in other letter case, so this also covers the lookup by name.
    // The list, still empty from v2's post, must receive exactly one entry, naming record 1 and
    // version 2.
    ASSERT_TRUE(d->PostToMainVersion(QlString("V1"), Option(c.option), list)) << ODBCTestKit::DiagTexts();
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list[0].m_nObjectID, 1);
    EXPECT_EQ(list[0].m_nVersionID, 2);
    EXPECT_EQ(list[0].m_nKind, c.kind);

    std::map<int, int> main = Main(s, "Parcels");
    if (c.option == 1) {
        // Listed only: nothing posted, the version's rows stay.
        EXPECT_EQ(main, afterV2);
        EXPECT_GT(Value(s, "select count(*) from " + Tab(d, 'D') + " where VnVersionID = 1"), 0);
        return;
    }
    // Presence is tested before indexing because operator[] on a map would insert a missing record
    // with 0. A missing record yields 0 here, matching the table's value for a deleted one.
    EXPECT_EQ(main.count(2) ? main[2] : 0, 55);
    EXPECT_EQ(main.count(3) ? main[3] : 0, 33);
    EXPECT_EQ(main.count(1) ? main[1] : 0, c.expected);
    for (char kind : {'A', 'D'})
        EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, kind)), 0) << kind;
    EXPECT_FALSE(version.U_CheckConflict(1));
    if (c.option == 4 && c.v1 == 'c' && c.v2 == 'c') {
        // The union of both squares.
        EXPECT_DOUBLE_EQ(Value(s, "select VnSdriW from Parcels where VnID = 1"), 5);
        EXPECT_DOUBLE_EQ(Value(s, "select VnSdriE from Parcels where VnID = 1"), 11.5);
        EXPECT_NEAR(Value(s, "select VnArea from Parcels where VnID = 1"), 2, 1e-9);
    }
    ExpectIndexHolds(s, d, "Parcels");
}

// The expected Val is 22 where v2's change stands and 11 where v1's does. In the rows with option
// 1 it is not compared, since the test returns after checking that nothing was posted.
const ConflictCase kConflictCases[] = {
    {"cc1", 'c', 'c', 1, 1, 0},  {"cc2", 'c', 'c', 2, 1, 22}, {"cc3", 'c', 'c', 3, 1, 11},
    {"cc4", 'c', 'c', 4, 1, 11}, {"dc1", 'd', 'c', 1, 2, 0},  {"dc2", 'd', 'c', 2, 2, 22},
    {"dc3", 'd', 'c', 3, 2, 0},  {"dc4", 'd', 'c', 4, 2, 22}, {"cd2", 'c', 'd', 2, 3, 0},
    {"cd3", 'c', 'd', 3, 3, 11}, {"cd4", 'c', 'd', 4, 3, 11}, {"dd2", 'd', 'd', 2, 4, 0},
    {"dd3", 'd', 'd', 3, 4, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SqlVersionConflictTest, ::testing::ValuesIn(kConflictCases),
                         [](const ::testing::TestParamInfo<ConflictCase>& info) { return info.param.name; });

// ---- Rollback, deletion and bad input -----------------------------------------------

TEST_F(SqlVersionTest, RollbackDeletionAndRefusals)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlver_bad");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    QlSqlDatasetVector* d = Parcels(s, "Parcels", 4, IndexNone);
    ASSERT_NE(d, nullptr);
    const std::map<int, int> base = Main(s, "Parcels");
    const std::string id = std::to_string(d->GetID());

    // Without a current version every versioned write is refused.
    ClearLog();
    EXPECT_EQ(Change(d, 1, 7), -1);
    EXPECT_TRUE(Logged(29792));
    ClearLog();
    EXPECT_FALSE(Remove(d, 1));
    EXPECT_TRUE(Logged(29792));
    EXPECT_EQ(Main(s, "Parcels"), base);

    QlString v1 = "v1", v2 = "v2", none;
    ASSERT_TRUE(s.CreateDataVersion(v1, none));
    ASSERT_EQ(Change(d, 1, 7), 1);
    ASSERT_TRUE(Remove(d, 2));
    ASSERT_GT(Add(d, Square(50, 0), 9), 0);
    // The count kept for a version is a difference from the main version: one addition and one
    // deletion give 0, although the dataset has 4 records.
    EXPECT_EQ(Value(s, "select VnRecordCount from VnExtInfo where VnActionID = 1 and VnDatasetID = " + id), 0);
    // A record deleted in the version cannot be edited there.
    EXPECT_EQ(Change(d, 2, 8), -1);

    // Rollback empties the version.
    EXPECT_TRUE(d->RollBackVersion(1));
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'A')), 0);
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'D')), 0);
    EXPECT_EQ(View(d), base);

    // Posts refused: version 0 and below, a version no store has, a
    // dataset without versions; a version without rows is posted (11022).
    QlArray<QlCheckConflict> list;
    for (int bad : {0, -3, 99}) {
        ClearLog();
        EXPECT_FALSE(d->PostToMainVersion(bad, Option(3), list)) << bad;
        EXPECT_TRUE(Logged(24325)) << bad;
    }
    ClearLog();
    // After the rollback version 1 still exists but has no rows. Posting it succeeds and changes
    // nothing, unlike the unknown identifiers above.
    EXPECT_TRUE(d->PostToMainVersion(1, Option(3), list));
    EXPECT_TRUE(Logged(11022));
    EXPECT_EQ(Main(s, "Parcels"), base);
    // Option 4 on a dataset of lines.
    QlDatasetVectorInfo lineInfo;
    lineInfo.m_strName = "Roads";
    lineInfo.m_nType = QlDataset::Line;
    auto* roads = dynamic_cast<QlSqlDatasetVector*>(s.CreateDatasetVector(lineInfo));
    ASSERT_NE(roads, nullptr);
    ClearLog();
    EXPECT_FALSE(roads->RollBackVersion(1));
    EXPECT_TRUE(Logged(24326));
    // Registered so that the next refusal comes from option 4 on a line dataset and not from
    // missing version tables, which is the case just checked with 24326.
    ASSERT_TRUE(roads->RegisterOption(kVersions));
    ClearLog();
    EXPECT_FALSE(roads->PostToMainVersion(1, Option(4), list));
    EXPECT_TRUE(Logged(29725));

    // DeleteDataVersion drops the version's rows and VnExtInfo rows, and a
    // post of it is refused afterwards.
    ASSERT_TRUE(s.CreateDataVersion(v2, none));
    ASSERT_EQ(Change(d, 3, 70), 3);
    EXPECT_TRUE(s.DeleteDataVersion(v2));
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'A')), 0);
    EXPECT_EQ(Value(s, "select count(*) from VnExtInfo where VnActionID = 2"), 0);
    ClearLog();
    EXPECT_FALSE(d->PostToMainVersion(QlString("v2"), Option(3), list));
    EXPECT_TRUE(Logged(24325));

    // Tables dropped by hand: the post fails and the main version stays.
    ASSERT_TRUE(s.SetCurrentVersion(1));
    ASSERT_EQ(Change(d, 4, 40), 4);
    ASSERT_TRUE(s.GetConnection()->ExecUpdate(("drop table " + Tab(d, 'C')).c_str()));
    ClearLog();
    EXPECT_FALSE(d->PostToMainVersion(1, Option(3), list));
    EXPECT_TRUE(Logged(29448));
    EXPECT_EQ(Main(s, "Parcels"), base);
    // The version's copy of record 4 survives the failed post, so the edit is not lost along with
    // the table C.
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'A')), 1);

    // Registering fails when a table is in the way: false, the option not set.
    QlDatasetVectorInfo info;
    info.m_strName = "Blocked";
    info.m_nType = QlDataset::Region;
    auto* blocked = dynamic_cast<QlSqlDatasetVector*>(s.CreateDatasetVector(info));
    ASSERT_NE(blocked, nullptr);
    // A foreign table takes the name that registering needs for its D table. Besides failing, the
    // call must leave the flag unset, and HasVersionTables must not be misled by the table in the
    // way.
    ASSERT_TRUE(s.GetConnection()->ExecUpdate(("create table " + Tab(blocked, 'D') + " (x int)").c_str()));
    ClearLog();
    EXPECT_FALSE(blocked->RegisterOption(kVersions));
    EXPECT_TRUE(Logged(29756));
    EXPECT_FALSE(blocked->HasFlag(kVersions));
    EXPECT_FALSE(blocked->HasVersionTables());
    // Unregistered: the tables and VnExtInfo rows go.
    EXPECT_TRUE(d->UnRegisterOption(kVersions));
    EXPECT_FALSE(d->HasFlag(kVersions));
    EXPECT_FALSE(d->HasVersionTables());
    EXPECT_EQ(Value(s, "select count(*) from VnExtInfo where VnDatasetID = " + id), 0);
}

// ---- Eight versions posted at once ----------------------------------------------------

TEST_F(SqlVersionTest, EightVersionsPostAtOnce)
{
    QL_PG_REQUIRE();
    auto store = Store("sqlver_load");
    ASSERT_TRUE(store);
    QlSqlDatasource& s = *store;
    constexpr int kSources = 8, kRecords = 120;
    QlSqlDatasetVector* d = Parcels(s, "Parcels", kRecords, IndexDynamicGrid);
    ASSERT_NE(d, nullptr);
    std::map<int, int> model = Main(s, "Parcels");
    ASSERT_EQ(model.size(), static_cast<size_t>(kRecords));

    // One worker's share. Each element is used by a single thread while the workers run, and by
    // the main thread only before they start and after they are joined.
    struct Work {
        std::unique_ptr<QlSqlDatasource> source;
        QlSqlDatasetVector* dataset = nullptr;
        int version = 0;
        std::map<int, int> edits;  // record -> Val (0: deleted)
        int added = 0;
        bool posted = false;
        QlArray<QlCheckConflict> listed;
    };
    std::vector<Work> work(kSources);
    for (int i = 0; i < kSources; ++i) {
        work[i].source = Opened("sqlver_load");
        work[i].dataset = Dataset(*work[i].source, "Parcels");
        ASSERT_NE(work[i].dataset, nullptr);
        QlString name = ("load" + std::to_string(i)).c_str(), none;
        ASSERT_TRUE(work[i].source->CreateDataVersion(name, none));
        work[i].version = work[i].source->GetDataversionID();
        // Overlapping sets: records i+1 .. i+40 in steps of 1 + i % 3, one
        // record of its own to delete.
        for (int r = i + 1; r <= i + 40; r += 1 + i % 3)
            work[i].edits[r] = 1000 * (i + 1) + r;
        // These are records 113 to 120, beyond the highest edited one, 47. No other version
        // touches them, so each version has something to post even if it loses all the overlapping
        // records.
        work[i].edits[kRecords - i] = 0;
    }

    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    // Holds the workers until all have finished editing, so that the posts start together. The
    // count under the mutex is not reset, so this serves for one meeting only. The predicate
    // guards against spurious wake-ups.
    auto barrier = [&] {
        std::unique_lock<std::mutex> lock(m);
        if (++ready == kSources)
            cv.notify_all();
        else
            cv.wait(lock, [&] { return ready >= kSources; });
    };
    // Workers count failures and go on, because one that left early would not reach the barrier
    // and the others would wait for good.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSources; ++i)
        threads.emplace_back([&, i] {
            Work& w = work[i];
            for (const auto& e : w.edits) {
                const bool ok = e.second == 0 ? Remove(w.dataset, e.first)
                                              : Change(w.dataset, e.first, e.second) == e.first;
                if (!ok)
                    ++failures;
            }
            w.added = Add(w.dataset, Square(2000 + 10 * i, 300), 7000 + i);
            if (w.added <= 0)
                ++failures;
            barrier();
            QlArray<QlCheckConflict> first, second;
            // Option 1 posts nothing if it meets conflicts, and option 2 then posts the rest and
            // leaves the conflicting records as they are. Other versions may post between the two
            // calls, so the second list can hold more than the first and both are kept. If the
            // first call posted everything, the second finds an empty version and still succeeds.
            if (!w.dataset->PostToMainVersion(w.version, Option(1), first) ||
                !w.dataset->PostToMainVersion(w.version, Option(2), second))
                ++failures;
            w.listed.Append(first);
            w.listed.Append(second);
        });
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(failures.load(), 0) << ODBCTestKit::DiagTexts();

    // The posts' order, by the times of their posted rows (each post writes
    // its rows inside its own locked transaction).
    std::vector<std::pair<std::string, int>> order;
    // The time is written with fixed width down to the microsecond, so sorting the texts sorts the
    // times. The index i goes along to find the worker again.
    for (int i = 0; i < kSources; ++i)
        order.push_back({Text(s, "select to_char(min(VnUpdateTime), 'YYYYMMDDHH24MISSUS') from " + Tab(d, 'C') +
                                     " where VnVersionID = " + std::to_string(work[i].version)),
                         i});
    std::sort(order.begin(), order.end());
    // Replayed: a record's first poster wins, every later editor of it
    // lists it and loses it.
    std::map<int, int> posted;  // record -> the version that posted it
    for (const auto& o : order) {
        Work& w = work[o.second];
        // A set, because the same record may be listed by both posts of a version.
        std::set<int> listed;
        for (const QlCheckConflict& c : w.listed)
            listed.insert(c.m_nObjectID);
        for (const auto& e : w.edits) {
            if (posted.count(e.first)) {
                EXPECT_EQ(listed.count(e.first), 1u) << "version " << w.version << " record " << e.first;
                continue;
            }
            EXPECT_EQ(listed.count(e.first), 0u) << "version " << w.version << " record " << e.first;
            posted[e.first] = w.version;
            if (e.second == 0)
                model.erase(e.first);
            else
                model[e.first] = e.second;
        }
        // Added records are expected under the identifier they got in their version. A shared
        // identifier would overwrite an entry of the model and make it differ from the table.
        model[w.added] = 7000 + o.second;
    }
    EXPECT_EQ(Main(s, "Parcels"), model);
    EXPECT_EQ(Value(s, "select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
              static_cast<double>(model.size()));
    // The rightmost addition is that of source 7, from x = 2070 to 2071, far outside the bounds
    // the dataset was created with.
    EXPECT_GE(Value(s, "select VnRight from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
              2000 + 10 * (kSources - 1) + 1);
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'A')), 0);
    EXPECT_EQ(Value(s, "select count(*) from " + Tab(d, 'D')), 0);
    // This data source's object takes the extent the others' posts made.
    d->GetBoundsDirectly();
    ExpectIndexHolds(s, d, "Parcels");
}

}  // namespace
