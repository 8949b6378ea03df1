// The ODBC read recordset on a store the SQL Server plug-in makes on the test
// server: the statements it builds for each kind of query (text tables per
// dataset type), each one run on the server with its parameters and read
// through the recordset against a brute-force oracle over the rows the test
// wrote, the select lists, the checks of Create and the linked recordsets.
#include <cctype>
#include "Engine/QlDBRTree.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlLinkItem.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCRecordset.h"
#include "Base/QlTextCodec.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlTime.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

using namespace Qel;

namespace {

// What the test wrote: bounds, name and user number of each record.
struct RecordsetTestRow {
    // The order matters, because later tests fill rows by position: RecordsetTestRow{110, 260,
    // 130, 250, "Main St", 1} has w 110, n 260, e 130 and s 250. In the rows made here e is not
    // below w and n is not below s. For a point dataset both pairs are equal, w holding VnX and s
    // holding VnY.
    double w, n, e, s;
    std::string name;
    // Make sets this to id % 4 and writes it to VnUserID, so a filter on one value keeps a quarter
    // of the records and the linked-store test finds keys 0 to 3.
    int user;
    // Make fills these for every row but writes them to the table only for a dataset with the
    // sequence columns.
    double start = 0, end = 0;  // time-sequence days after 2020-01-01
    int state = 0;
};
using RecordsetTestRows = std::map<int, RecordsetTestRow>;

// A linear congruential generator of the tests' own. The same seed gives the same rows on every
// run, so a failing query can be repeated with the same data, and the expected records never
// depend on a library's random engine.
class RecordsetTestRandom {
public:
    explicit RecordsetTestRandom(unsigned seed) : m_state(seed) {}
    double Next()
    {
        // The arithmetic is unsigned, so an overflow wraps by definition instead of being
        // undefined as it would be for int.
        m_state = m_state * 1103515245u + 12345u;
        // The low 8 bits of such a generator repeat with a short period, so they are dropped and
        // the next 24 kept. The result lies in [0, 1): a state of 0x80000000 gives 0x800000 /
        // 0x1000000 = 0.5, and the largest value stays just under 1.
        return double((m_state >> 8) & 0xFFFFFF) / double(0x1000000);
    }

private:
    unsigned m_state;
};

// The recordset's protected state, for the tests.
class RecordsetProbe : public QlODBCRecordset {
public:
    // The dataset may be null: two tests create a recordset on no dataset to see Create refuse it.
    explicit RecordsetProbe(QlODBCDatasetVector* d) : QlODBCRecordset(d) {}
    std::string Sql() const { return m_strSQL.Cstr(); }
    // The text sent to the server, which can differ from Sql(). When the fixed-width columns of a
    // row are packed into one value this text holds the packing expressions, while a statement
    // that cannot be wrapped has both texts equal.
    std::string RunSql() const { return m_strRunSQL.Cstr(); }
    // The condition alone, without "where", grouping or sort, as the recordset keeps it for counts
    // and statistics.
    std::string Tail() const { return m_strSQLTail.Cstr(); }
    // A reference to the recordset's live parameters, not a copy. Run takes its argument by value,
    // so the statement can be run a second time on a cursor of the test's own while the recordset
    // stays open.
    QlArray<QlODBCBind>& Binds() { return m_aryParamBinds; }
    std::vector<std::string> Select() const
    {
        std::vector<std::string> out;
        for (const QlString& s : m_arySelectFields)
            out.push_back(s.Cstr());
        return out;
    }
    bool Aggregate() const { return m_bAggregate; }
    // Closes the cursor that holds the query's result while the recordset itself stays open. A
    // block that is not loaded yet can then come only from running the query again.
    void DropKeptResult() { m_blockCursor.Close(); }
    // The derived table of the bounds and statistics and its parameter
    // count (-1 when there is none); a temporary list lives as long as list.
    int RecordsTableOf(std::string& table, std::shared_ptr<void>& list)
    {
        QlString text;
        QlArray<QlODBCBind> binds;
        std::vector<int32_t> ids;
        std::shared_ptr<IDListTable> held;
        if (!RecordsTable(text, binds, ids, held))
            return -1;
        table = text.Cstr();
        // The list is handed out as shared_ptr<void>, so a test can hold it without naming
        // IDListTable. The shared_ptr still carries the deleter of the real type, so the last
        // release destroys the list properly.
        list = held;
        return binds.GetSize();
    }
    // True when the records are fetched by identifier in batches. Such a recordset has no single
    // statement with parameters to run beside it, which is why Expect leaves that half of its
    // check out.
    bool ByIDs() const { return m_bFetchByIDs; }
    int Position() const { return m_nCurrentPos; }
    int Links() const { return m_aryLinkRecordsets.GetSize(); }
    QlRecordset* Link(int i) const { return m_aryLinkRecordsets[i]; }
    const QlFieldInfos& Infos() const { return m_aryFieldInfos; }
    // Sets the definition without Create, so that Rewrite can be tried on a recordset that was
    // never opened.
    void SetQuery(const QlQueryDef& def) { m_queryDef = def; }
    // The select list a creation builds: InitFields, then CheckFields.
    std::vector<std::string> SelectFor(const QlQueryDef& def)
    {
        // The definition has to be in place before InitFields and CheckFields, which take no
        // definition of their own. Nothing is sent as a query here, so even a list the server
        // would refuse, such as VnID beside COUNT(*), can be compared.
        m_queryDef = def;
        InitFields();
        CheckFields(m_arySelectFields);
        return Select();
    }
    std::string Rewrite(const std::string& sql) { return ReplaceTNameByVName(QlString(sql.c_str())).Cstr(); }
    // The IDs the recordset reads, in its order.
    std::vector<int> ReadIDs()
    {
        // Returns a vector rather than a set, so the caller sees both the order and a record that
        // is read twice. The recordset stands at its end afterwards.
        std::vector<int> ids;
        // On an empty result MoveFirst fails, so it is not tried.
        if (IsEmpty())
            return ids;
        for (MoveFirst(); !IsEOF(); MoveNext())
            ids.push_back(GetID());
        return ids;
    }
};

// Base of the recordset tests. Make writes records by plain SQL and keeps the same values in a
// map; Oracle applies a C++ predicate to that map; Expect compares its result with what the server
// and the recordset give. The expected records therefore never pass through the code under test.
// All tests of a process share one store, so each dataset needs a name of its own unless it is
// meant to be made anew.
class ODBCRecordsetTest : public ODBCTestKit::ServerTest {
protected:
    static QlDataSource* MakeStore(const std::string& database)
    {
        // An empty name means there is no database to use, and the caller gets null without a
        // failure being recorded. A store that cannot be created does record one.
        if (Database(database).empty())
            return nullptr;
        QlDataSource* store = QlDataSourceManager::CreateDataSource(16);
        if (!store)
            return nullptr;
        QlDsConnection& c = store->GetConnectionInfo();
        c.m_nEngineType = static_cast<QlEngineType>(16);
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        // The function returns a value, so the fatal ASSERT macros, which need a void function,
        // cannot be used. The failure is added by hand and the half-made store deleted before null
        // is returned.
        if (!store->Create()) {
            ADD_FAILURE() << "no store: " << ODBCTestKit::DiagTexts();
            delete store;
            return nullptr;
        }
        return store;
    }
    static QlDataSource* Store()
    {
        static std::unique_ptr<QlDataSource> store;
        // Remembers the attempt rather than its success. Without it a server that refuses the
        // store would be asked again at every call, each time adding the same failure.
        static bool tried = false;
        if (!tried) {
            tried = true;
            // A database of each suite's own: CTest runs the suites as
            // processes side by side on one cluster.
            std::string name = "odbc_recordset";
            // The suite is null outside a running test, and the plain name is used then. The store
            // is static, so a process that runs several suites keeps the database named after the
            // first: ODBCRecordsetTest gives "odbc_recordsetodbcrecordsettest".
            if (const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite())
                for (const char* c = suite->name(); *c; ++c)
                    name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
            store.reset(MakeStore(name));
        }
        return store.get();
    }
    // Needs a store: a null from Store() would be dereferenced here. SetUp asserts that it exists
    // before any test body runs.
    static QlODBCConnection* Conn() { return dynamic_cast<QlODBCDatasource*>(Store())->GetConnection(); }
    // Runs on the shared store unless another is given. A failure is recorded without stopping the
    // caller, so code that cannot go on without the change wraps the returned bool in an ASSERT.
    static bool Exec(const std::string& sql, QlDataSource* store = nullptr)
    {
        QlODBCConnection* c = dynamic_cast<QlODBCDatasource*>(store ? store : Store())->GetConnection();
        const bool ok = c->ExecUpdate(sql.c_str());
        EXPECT_TRUE(ok) << sql << ": " << ODBCTestKit::DiagTexts();
        return ok;
    }
    static std::string Number(double v)
    {
        // Seventeen significant digits bring any double back unchanged, so the value the server
        // stores equals the one in the map bit for bit. With the six decimals of std::to_string, a
        // record close to the edge of a query rectangle could be inside for the oracle and outside
        // for the server.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return buffer;
    }
    // The current data version of a data source, as SetCurrentVersion keeps it.
    struct VersionAccess : QlDataSource {
        static void Set(QlDataSource* source, int version)
        {
            // A pointer to a protected member may be formed through the derived class, yet its
            // type is that of a QlDataSource member. It can therefore be applied to any data
            // source, and no VersionAccess object has to exist.
            int32_t QlDataSource::*member = &VersionAccess::m_nDataVersionID;
            source->*member = version;
        }
    };

    // Every record logged so far, for failure messages.
    static std::string Log()
    {
        // A text streamed to an ASSERT is evaluated only when the check fails, so passing checks
        // do not pay for building this list.
        std::string out;
        for (const QlLogItem& item : Records())
            out += std::to_string(static_cast<int>(item.m_nResID)) + ": " + item.m_strDescription.Cstr() + "\n";
        return out;
    }

    void SetUp() override
    {
        ServerTest::SetUp();
        // GTEST_SKIP returns from SetUp, so without a server the store is not touched and the test
        // body does not run. The reason is reported instead of a failure.
        if (!PgTestServer::Available())
            GTEST_SKIP() << PgTestServer::Reason();
        ASSERT_NE(Store(), nullptr);
    }

    // A dataset of the type with a Name field, n records written by SQL.
    static QlODBCDatasetVector* Make(const std::string& name, int type, int n, RecordsetTestRows& rows,
                                     unsigned seed = 7, bool sequence = false)
    {
        // A dataset of this name may be left from an earlier run or not exist at all, so the
        // answer is ignored. Removing it lets the identifiers start at 1 again.
        Store()->DeleteDataset(name.c_str());
        QlDatasetVectorInfo info;
        info.m_strName = name.c_str();
        info.m_nType = static_cast<QlDataset::DatasetType>(type);
        info.m_bounds = QlRect2D(0, 1000, 1000, 0);
        auto* d = dynamic_cast<QlODBCDatasetVector*>(Store()->CreateDatasetVector(info));
        if (!d)
            return nullptr;
        // Opened before the field is added and the records written; the pointer stays the store's,
        // and the tests do not delete it.
        d->Open();
        EXPECT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 40, 0)) << ODBCTestKit::DiagTexts();
        if (sequence) {
            Exec("alter table " + name + " add VnSequenceStart timestamp, add VnSequenceEnd timestamp, "
                 "add VnSequenceState int");
        }
        // The number of draws per record depends on the type and the identifier, so a seed stands
        // for a set of rows only together with the type: points and every ninth record draw no
        // size.
        RecordsetTestRandom random(seed);
        // The two point types store VnX and VnY; the other types with records here store a box and
        // a granule. The rows, the column list and the values below all follow this one flag.
        const bool point = type == 1 || type == 101;
        std::string sql;
        for (int id = 1; id <= n; ++id) {
            RecordsetTestRow r;
            r.w = random.Next() * 980;
            r.s = random.Next() * 980;
            // Every ninth record is 300 wide, the others less than 20, so the grid tests get
            // records for their coarse levels as well as the fine ones. With w 100 and s 200,
            // record 9 has e 400 and n 350.
            const double size = point ? 0 : (id % 9 == 0 ? 300 : random.Next() * 20);
            r.e = r.w + size;
            // Half as high as wide, so the width is the longer side and becomes the granule
            // written below.
            r.n = r.s + size * 0.5;
            // Records 10, 20, 30 and so on share one name, which gives the text filters several
            // matches; any other name occurs once.
            r.name = id % 10 == 0 ? "Main St" : "Road " + std::to_string(id);
            r.user = id % 4;
            // With these, record 45 runs from day 15 to day 18 with state 0: 45 % 30 is 15, 45 % 7
            // is 3, and 45 is divisible by 3.
            r.start = id % 30;
            r.end = r.start + id % 7;
            r.state = id % 3 == 0 ? 0 : 1;
            // Adds to the map without clearing it, so a caller who wants only these rows passes an
            // empty one. With n 0 the map stays as it was.
            rows[id] = r;
            // The values stand in the order of the column lists in the insert statement below; a
            // change to one needs the same change in the other. The name goes in unescaped, which
            // works because the generated names hold no quote.
            std::string values = std::to_string(id) + "," +
                                 (point ? Number(r.w) + "," + Number(r.s)
                                        : Number(r.w) + "," + Number(r.n) + "," + Number(r.e) + "," + Number(r.s) +
                                              "," + Number(std::max(r.e - r.w, r.n - r.s))) +
                                 ",'" + r.name + "'," + std::to_string(r.user);
            // Days are written as hours, so a start of 15 becomes an interval of 360 hours after
            // 2020-01-01.
            if (sequence)
                values += ",timestamp '2020-01-01' + interval '" + Number(r.start * 24) +
                          " hours',timestamp '2020-01-01' + interval '" + Number(r.end * 24) + " hours'," +
                          std::to_string(r.state);
            sql += (sql.empty() ? "" : ",") + std::string("(") + values + ")";
        }
        // All records go in one statement, and with n 0 there would be no values list for it,
        // which is not valid SQL.
        if (n > 0)
            Exec("insert into " + name +
                 (point ? " (VnID, VnX, VnY, Name, VnUserID" : " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGranule, "
                                                              "Name, VnUserID") +
                 (sequence ? ", VnSequenceStart, VnSequenceEnd, VnSequenceState" : "") + ") values " + sql);
        // The records were written past the dataset, so it has to count them before its record
        // count can be relied on.
        d->ComputeRecCount();
        return d;
    }

    // The VnID values the statement gives with the parameters.
    static std::set<int> Run(const std::string& sql, QlArray<QlODBCBind> binds)
    {
        // A set, so the order does not matter and a record given twice shows once. Expect looks
        // for duplicates in the recordset's own reading instead.
        std::set<int> ids;
        QlODBCCursor cursor(Conn());
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY)) {
            ADD_FAILURE() << "no cursor";
            return ids;
        }
        try {
            cursor.Prepare(sql.c_str());
            cursor.Bind(binds);
            cursor.Execute();
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            SQLSMALLINT columns = 0;
            SQLNumResultCols(h, &columns);
            int vnid = 0;
            // The position of VnID is looked up by name, because the select lists place and spell
            // it differently: vnid, VnID or a name behind a table. Columns count from 1, so 0 can
            // stand for not found, and the loop ends at the first match.
            for (SQLSMALLINT c = 1; c <= columns && vnid == 0; ++c) {
                SQLCHAR name[128];
                SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
                SQLULEN size = 0;
                SQLDescribeCol(h, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
                if (strcasecmp(reinterpret_cast<char*>(name), "vnid") == 0)
                    vnid = c;
            }
            EXPECT_GT(vnid, 0) << sql;
            while (vnid > 0 && SQL_SUCCEEDED(SQLFetch(h))) {
                // Reset for each row, because SQLGetData leaves the buffer alone for a NULL and
                // the previous row's number would be counted again. A NULL would show as 0, which
                // is no record here. The indicator must be passed too, since ODBC reports an error
                // for a NULL that has none.
                SQLINTEGER v = 0;
                SQLLEN indicator = 0;
                SQLGetData(h, static_cast<SQLUSMALLINT>(vnid), SQL_C_LONG, &v, 0, &indicator);
                ids.insert(v);
            }
        } catch (QlODBCException* e) {
            ADD_FAILURE() << sql << ": " << (e->GetSize() ? (*e)[0].szMessage : "");
            // The exception is thrown as a pointer, so the handler that catches it has to delete
            // it.
            delete e;
        }
        cursor.Close();
        return ids;
    }

    // The same closed comparison as the box condition of the statements: rectangles that merely
    // touch meet. A row with e 100 meets a query whose left is 100, and one with e 99.9 does not.
    static bool Meets(const RecordsetTestRow& r, const QlRect2D& q)
    {
        // Works on a copy, because Normalize changes the rectangle and the caller's query must
        // stay as given.
        QlRect2D b = q;
        b.Normalize();
        return r.w <= b.right && r.n >= b.bottom && r.e >= b.left && r.s <= b.top;
    }
    // The predicate takes the identifier and the row, so a case can choose by either one; the join
    // cases use the identifier alone.
    template <class F>
    static std::set<int> Oracle(const RecordsetTestRows& rows, F keep)
    {
        std::set<int> ids;
        for (const auto& row : rows)
            if (keep(row.first, row.second))
                ids.insert(row.first);
        return ids;
    }
    // The statement run on the server and the recordset's own reading both
    // give the oracle's records.
    static void Expect(RecordsetProbe& rs, const std::set<int>& oracle, const std::string& what)
    {
        SCOPED_TRACE(what);
        // The statement is run separately only when it is one whole query. A recordset read by
        // identifiers has a statement with markers to fill batch by batch, and one without a
        // current record is left to the checks below.
        if (!rs.ByIDs() && rs.Position() >= 0) {
            EXPECT_EQ(Run(rs.Sql(), rs.Binds()), oracle) << rs.Sql();
        }
        const std::vector<int> read = rs.ReadIDs();
        EXPECT_EQ(std::set<int>(read.begin(), read.end()), oracle) << rs.Sql();
        // The sets above would hide a record that was read twice; the plain count does not.
        EXPECT_EQ(read.size(), oracle.size());
        EXPECT_EQ(rs.GetRecordCount(), static_cast<int>(oracle.size()));
    }
    // The lists expected in the tests show what the options bring: 1 the geometry, 2 the
    // attributes, 3 both. A filter or a sort is added to the returned definition by the caller.
    static QlQueryDef Bounds(const QlRect2D& rect, int options = 3)
    {
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::Bounds;
        def.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        def.m_bounds = rect;
        return def;
    }
    // Leaves the query type and the bounds as a new definition has them, so this is a query by its
    // condition alone until a caller sets m_bounds.
    static QlQueryDef General(const std::string& filter, int options = 3)
    {
        QlQueryDef def;
        def.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        def.m_strFilter = filter.c_str();
        return def;
    }
    static int ID(QlODBCDatasetVector* d) { return d->GetID(); }
};

// ---- Select lists ------------------------------------------------------------------------

TEST_F(ODBCRecordsetTest, SelectListsOfTheQueryKinds)
{
    // The datasets hold no records, since only the column lists and the names described by the
    // server are compared.
    RecordsetTestRows rows;
    QlODBCDatasetVector* region = Make("rs_list_region", 5, 0, rows);
    QlODBCDatasetVector* point = Make("rs_list_point", 1, 0, rows);
    ASSERT_TRUE(region && point);
    struct Case {
        QlODBCDatasetVector* dataset;
        int options;
        std::vector<std::string> fields;
        int joins;
        std::vector<std::string> expected;
        // Expected to be true only where the aggregate stands alone; beside VnID the list counts
        // as an ordinary one.
        bool aggregate;
    };
    const std::vector<Case> cases = {
        {region, 3, {"NAME"}, 0,
         {"VnID", "NAME", "VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS", "VnArea", "VnPerimeter", "VnGranule",
          "VnGeometry"}, false},
        // No attributes, no field list: the ID first, the user fields, then
        // the coordinates CheckFields adds.
        {point, 1, {}, 0, {"RS_LIST_POINT.VNID", "rs_list_point.vnuserid", "rs_list_point.Name", "VnX", "VnY"},
         false},
        // "*" then NAME: every field, NAME after them, geometry fields last.
        {point, 3, {"*", "NAME"}, 0,
         {"rs_list_point.vnid", "rs_list_point.vnuserid", "rs_list_point.Name", "NAME", "rs_list_point.vnx",
          "rs_list_point.vny"}, false},
        {region, 2, {"COUNT(*)"}, 0, {"COUNT(*)"}, true},
        {region, 2, {"VnID", "COUNT(*)"}, 0, {"VnID", "COUNT(*)"}, false},
        // Blanks around vnid: trimmed and taken for VnID.
        {region, 1, {"  vnid "}, 0,
         {"vnid", "VnSdriW", "VnSdriN", "VnSdriE", "VnSdriS", "VnArea", "VnPerimeter", "VnGranule", "VnGeometry"},
         false},
        // With a join the added columns carry the table.
        {region, 1, {"rs_list_region.Name"}, 1,
         {"rs_list_region.VnID", "rs_list_region.Name", "rs_list_region.VnSdriW", "rs_list_region.VnSdriN",
          "rs_list_region.VnSdriE", "rs_list_region.VnSdriS", "rs_list_region.VnArea",
          "rs_list_region.VnPerimeter", "rs_list_region.VnGranule", "rs_list_region.VnGeometry"}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        // Two recordsets per case: this one builds the list without a query, and the second below
        // goes through Create, whose list and field descriptions must agree with it.
        RecordsetProbe rs(c.dataset);
        QlQueryDef def;
        def.m_nOptions = static_cast<QlQueryDef::QueryOption>(c.options);
        for (const std::string& f : c.fields)
            def.m_fields.Add(f.c_str());
        // Both tables have a VnID, so once the join is there an unqualified column would be
        // ambiguous to the server. That is why the case with a join expects the table's name on
        // each added column.
        for (int j = 0; j < c.joins; ++j) {
            QlJoinItem join;
            join.m_nJoinType = QlJoinItem::LeftJoin;
            join.m_strForeignTable = "rs_list_point";
            join.m_strJoinFilter = "rs_list_point.vnid = rs_list_region.vnid";
            def.m_joinItems.Add(join);
        }
        EXPECT_EQ(rs.SelectFor(def), c.expected);
        EXPECT_EQ(rs.Aggregate(), c.aggregate);
        if (c.fields.size() == 2 && c.fields[1] == "COUNT(*)")
            continue;  // VnID beside COUNT(*) is no statement without a group-by
        // The statement runs; every column of it is described, expressions
        // by the names the server gives them.
        RecordsetProbe run(c.dataset);
        ASSERT_TRUE(run.Create(def)) << Log();
        EXPECT_EQ(run.Select(), c.expected);
        EXPECT_EQ(run.Infos().GetSize(), static_cast<int>(c.expected.size()));
        if (c.aggregate) {
            // PostgreSQL names the column of a bare COUNT(*) "count"; the group-by test reads the
            // value under that name.
            EXPECT_EQ(std::string(run.Infos()[0].m_strName.Cstr()), "count");
        }
    }
}

// ---- General queries ------------------------------------------------------------------------

// A query, the statement it makes (empty: not compared) and the oracle.
struct RecordsetTestCase {
    std::string what;
    QlQueryDef def;
    // Compared character by character, double and trailing blanks included. With an empty text
    // RunCases records a failure that shows the statement and the tail that were built.
    std::string sql;
    std::string tail;
    // The number of parameters of the whole statement. It can be larger than the number of markers
    // in the tail: the versioned bounds query has 8 for a tail of 4, because the view holds the
    // box as well.
    int binds;
    // Decides which rows of the map are expected. When it is empty only the texts and parameters
    // are compared and no record is read.
    std::function<bool(int, const RecordsetTestRow&)> keep;
};

// The region table's columns as the catalogue gives them, and its box term.
const std::string kAll = "rs_region.vnid,rs_region.vnkey,rs_region.vnsdriw,rs_region.vnsdrin,rs_region.vnsdrie,"
                         "rs_region.vnsdris,rs_region.vngranule,encode(rs_region.vngeometry,'base64') AS VnGeometry,"
                         "rs_region.vnuserid,rs_region.vnarea,rs_region.vnperimeter,rs_region.Name";
// The list of a query for attributes only: the columns of kAll in the same order without the
// encoded geometry.
const std::string kAttributes = "rs_region.vnid,rs_region.vnkey,rs_region.vnsdriw,rs_region.vnsdrin,"
                                "rs_region.vnsdrie,rs_region.vnsdris,rs_region.vngranule,rs_region.vnuserid,"
                                "rs_region.vnarea,rs_region.vnperimeter,rs_region.Name";
// The markers take the rectangle's right, bottom, left and top in that order. This is Meets
// written in SQL, so the two must change together.
const std::string kBox = "rs_region.VnSdriW <= ? AND rs_region.VnSdriN >= ? AND rs_region.VnSdriE >= ? AND "
                         "rs_region.VnSdriS <= ?";

// Adds the shared region and point datasets and the table-driven check. RunCases compares texts
// and parameters, reads the records against the oracle, then repeats all of it after Refresh.
class ODBCRecordsetQueryTest : public ODBCRecordsetTest {
protected:
    static QlODBCDatasetVector* Region(RecordsetTestRows& rows)
    {
        // Built once per process and shared by the tests that only read it. A test that changes
        // the table, its options or its index makes a dataset of its own, as the others would see
        // the change.
        static RecordsetTestRows kept;
        static QlODBCDatasetVector* d = nullptr;
        if (!d) {
            d = Make("rs_region", 5, 300, kept, 11);
            // The points serve as the foreign table of the joins. They have identifiers 1 to 200
            // against 1 to 300 of the regions, so the kinds of join give different records; their
            // own rows are not needed.
            RecordsetTestRows points;
            Make("rs_point", 1, 200, points, 12);
        }
        // The caller gets a copy and may add or remove rows without changing what the next test
        // expects.
        rows = kept;
        return d;
    }
    static void RunCases(QlODBCDatasetVector* d, const std::vector<RecordsetTestCase>& cases,
                         const RecordsetTestRows& rows)
    {
        for (const RecordsetTestCase& c : cases) {
            SCOPED_TRACE(c.what);
            RecordsetProbe rs(d);
            // A fatal failure leaves RunCases only; the calling test goes on after the call.
            ASSERT_TRUE(rs.Create(c.def)) << Log();
            if (!c.sql.empty())
                EXPECT_EQ(rs.Sql(), c.sql);
            else
                ADD_FAILURE() << "statement: " << rs.Sql() << "\ntail: " << rs.Tail();
            EXPECT_EQ(rs.Tail(), c.tail);
            EXPECT_EQ(rs.Binds().GetSize(), c.binds);
            // Positions count from 1 without a gap, in the order of the markers. A condition added
            // in the middle of a statement has to shift the positions of those after it.
            for (int i = 0; i < rs.Binds().GetSize(); ++i)
                EXPECT_EQ(rs.Binds()[i].m_position, i + 1);
            if (c.keep)
                Expect(rs, Oracle(rows, c.keep), c.what);
            // Refresh repeats statement, parameters and condition.
            const std::string sql = rs.Sql(), tail = rs.Tail();
            // Copies are taken first, since Refresh builds the statement, the condition and the
            // parameters again. Parameters added to the old ones instead of replacing them would
            // show as a doubled count.
            const int binds = rs.Binds().GetSize();
            ASSERT_TRUE(rs.Refresh());
            EXPECT_EQ(rs.Sql(), sql);
            EXPECT_EQ(rs.Tail(), tail);
            EXPECT_EQ(rs.Binds().GetSize(), binds);
            if (c.keep)
                Expect(rs, Oracle(rows, c.keep), c.what + " refreshed");
            // The second call checks that closing a recordset that is already closed does no harm.
            rs.Close();
            rs.Close();
        }
    }
};

TEST_F(ODBCRecordsetQueryTest, GeneralQueriesOfARegionDataset)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    ASSERT_NE(d, nullptr);
    const QlRect2D inside(100, 600, 500, 200);
    // Takes the definition by value and returns the changed copy, so definitions can be nested
    // inside the table of cases.
    auto fields = [](QlQueryDef def, std::vector<std::string> list) {
        for (const std::string& f : list)
            def.m_fields.Add(f.c_str());
        return def;
    };
    // The numbers 0 to 3 give Inner, Left, Right and Full Join, as the expected statements show.
    auto join = [](QlQueryDef def, int type) {
        QlJoinItem j;
        j.m_nJoinType = static_cast<QlJoinItem::JoinType>(type);
        j.m_strForeignTable = "rs_point";
        j.m_strJoinFilter = "rs_point.VnID = rs_region.VnID";
        def.m_joinItems.Add(j);
        return def;
    };
    QlQueryDef withBounds = General("VnUserID = 1");
    withBounds.m_bounds = inside;
    // Bounds equal to the dataset's own select everything, so the statement is expected without a
    // box, parameters or a where clause.
    QlQueryDef whole = General("");
    whole.m_bounds = d->GetBounds();
    // With option 2 the star is expanded to the attribute columns without the geometry, instead of
    // being sent to the server as it stands.
    QlQueryDef sorted = fields(General("", 2), {"*"});
    sorted.m_strSort = "ORDER BY VnID DESC";
    // All 200 points have a region of the same identifier. The inner and the right join therefore
    // give records 1 to 200, the left and the full join all 300, and no row comes without a
    // region. The condition on the right join adds a where clause behind the join.
    const std::vector<RecordsetTestCase> cases = {
        {"filter with a string constant", fields(General("Name = 'Main St'", 2), {"VnID", "Name"}),
         "Select VnID,Name FROM rs_region  where  (Name = 'Main St') ", " (Name = 'Main St') ", 0,
         [](int, const RecordsetTestRow& r) { return r.name == "Main St"; }},
        {"bounds inside and a filter", withBounds,
         "Select " + kAll + " FROM rs_region  where  (" + kBox + ") and  (VnUserID = 1) ",
         " (" + kBox + ") and  (VnUserID = 1) ", 4,
         [&](int, const RecordsetTestRow& r) { return r.user == 1 && Meets(r, inside); }},
        {"bounds of the dataset", whole, "Select " + kAll + " FROM rs_region ", "", 0, [](int, const RecordsetTestRow&) { return true; }},
        {"all fields sorted", sorted, "Select " + kAttributes + " FROM rs_region  ORDER BY VnID DESC", "", 0, [](int, const RecordsetTestRow&) { return true; }},
        {"inner join", join(fields(General("", 2), {"rs_region.VnID", "rs_point.Name"}), 0),
         "Select rs_region.VnID,rs_point.Name FROM rs_region Inner Join rs_point on rs_point.VnID = rs_region.VnID ",
         "", 0,
         [](int id, const RecordsetTestRow&) { return id <= 200; }},
        {"left join", join(fields(General("", 2), {"rs_region.VnID", "rs_point.Name"}), 1),
         "Select rs_region.VnID,rs_point.Name FROM rs_region Left Join rs_point on rs_point.VnID = rs_region.VnID ",
         "", 0,
         [](int, const RecordsetTestRow&) { return true; }},
        {"right join", join(fields(General("rs_region.VnID is not null", 2), {"rs_region.VnID", "rs_point.Name"}), 2),
         "Select rs_region.VnID,rs_point.Name FROM rs_region Right Join rs_point on rs_point.VnID = rs_region.VnID "
         " where  (rs_region.VnID is not null) ",
         " (rs_region.VnID is not null) ", 0, [](int id, const RecordsetTestRow&) { return id <= 200; }},
        {"full join", join(fields(General("", 2), {"rs_region.VnID", "rs_point.Name"}), 3),
         "Select rs_region.VnID,rs_point.Name FROM rs_region Full Join rs_point on rs_point.VnID = rs_region.VnID ",
         "", 0,
         [](int, const RecordsetTestRow&) { return true; }},
    };
    RunCases(d, cases, rows);
}

TEST_F(ODBCRecordsetQueryTest, BoundsQueriesOfRegionPointAndCadDatasets)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    ASSERT_NE(d, nullptr);
    const QlRect2D inside(100, 600, 500, 200);
    // Reaches past the dataset on the left and below, so the box must still be sent.
    const QlRect2D edge(-100, 300, 200, -50);
    // Lies wholly beside the records. The box is sent all the same, and the empty result must open
    // without an error.
    const QlRect2D outside(2000, 3000, 3000, 2000);
    // AND binds tighter than OR, so the filter needs brackets behind the box. Without them the
    // records of user 2 would come from the whole dataset and not just from the rectangle.
    QlQueryDef orFilter = Bounds(inside);
    orFilter.m_strFilter = "VnUserID = 1 OR VnUserID = 2";
    QlQueryDef sorted = Bounds(inside);
    sorted.m_strSort = "ORDER BY VnSdriW";
    // The inner lambda copies the rectangle, because it is kept in the table of cases after the
    // reference parameter of the outer one is gone.
    auto in = [](const QlRect2D& q) { return [q](int, const RecordsetTestRow& r) { return Meets(r, q); }; };
    const std::vector<RecordsetTestCase> cases = {
        {"inside", Bounds(inside), "SELECT " + kAll + " FROM rs_region WHERE " + kBox, kBox, 4, in(inside)},
        {"inside with an OR filter", orFilter,
         "SELECT " + kAll + " FROM rs_region WHERE " + kBox + " and (VnUserID = 1 OR VnUserID = 2)",
         kBox + " and (VnUserID = 1 OR VnUserID = 2)", 4,
         [&](int, const RecordsetTestRow& r) { return (r.user == 1 || r.user == 2) && Meets(r, inside); }},
        {"over an edge", Bounds(edge), "SELECT " + kAll + " FROM rs_region WHERE " + kBox, kBox, 4, in(edge)},
        {"the dataset's bounds", Bounds(d->GetBounds()), "SELECT " + kAll + " FROM rs_region", "", 0, [](int, const RecordsetTestRow&) { return true; }},
        {"beside the dataset", Bounds(outside), "SELECT " + kAll + " FROM rs_region WHERE " + kBox, kBox, 4,
         in(outside)},
        {"sorted", sorted, "SELECT " + kAll + " FROM rs_region WHERE " + kBox + " ORDER BY VnSdriW", kBox, 4,
         in(inside)},
    };
    RunCases(d, cases, rows);

    RecordsetTestRows points;
    // Points have no box columns, so their condition compares VnX and VnY. In their rows w equals
    // e and n equals s, and Meets works for them unchanged.
    QlODBCDatasetVector* p = Make("rs_bpoint", 1, 150, points, 31);
    RecordsetTestRows cads;
    // The CAD table carries a geometry type per record and has no area or perimeter, so its list
    // differs from the region's while the box condition has the same form.
    QlODBCDatasetVector* cad = Make("rs_bcad", 149, 150, cads, 32);
    ASSERT_TRUE(p && cad);
    const std::string pointAll = "rs_bpoint.vnid,rs_bpoint.vnuserid,rs_bpoint.Name,rs_bpoint.vnx,rs_bpoint.vny";
    const std::string pointBox = "rs_bpoint.VnX <= ? AND rs_bpoint.VnY>= ? AND rs_bpoint.VnX >= ? AND "
                                 "rs_bpoint.VnY <= ?";
    RunCases(p, {{"points inside", Bounds(inside), "SELECT " + pointAll + " FROM rs_bpoint WHERE " + pointBox,
                  pointBox, 4, in(inside)},
                 {"points by a general query", General("VnUserID = 3"),
                  "Select " + pointAll + " FROM rs_bpoint  where  (VnUserID = 3) ", " (VnUserID = 3) ", 0,
                  [](int, const RecordsetTestRow& r) { return r.user == 3; }}},
             points);
    const std::string cadAll = "rs_bcad.vnid,rs_bcad.vnkey,rs_bcad.vnsdriw,rs_bcad.vnsdrin,rs_bcad.vnsdrie,"
                               "rs_bcad.vnsdris,rs_bcad.vngranule,rs_bcad.vngeotype,"
                               "encode(rs_bcad.vngeometry,'base64') AS VnGeometry,"
                               "rs_bcad.vnuserid,rs_bcad.Name";
    const std::string cadBox = "rs_bcad.VnSdriW <= ? AND rs_bcad.VnSdriN >= ? AND rs_bcad.VnSdriE >= ? AND "
                               "rs_bcad.VnSdriS <= ?";
    RunCases(cad, {{"CAD inside", Bounds(inside), "SELECT " + cadAll + " FROM rs_bcad WHERE " + cadBox, cadBox, 4,
                    in(inside)},
                   {"CAD by a general query with bounds", [&] {
                        // Built in a lambda that is called on the spot, since the bounds have to
                        // be set on the definition before it goes into the list.
                        QlQueryDef def = General("Name <> 'Main St'");
                        def.m_bounds = inside;
                        return def;
                    }(),
                    "Select " + cadAll + " FROM rs_bcad  where  (" + cadBox + ") and  (Name <> 'Main St') ",
                    " (" + cadBox + ") and  (Name <> 'Main St') ", 4,
                    [&](int, const RecordsetTestRow& r) { return r.name != "Main St" && Meets(r, inside); }}},
             cads);
}

TEST_F(ODBCRecordsetQueryTest, LibraryTileBoundsQueries)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_tile", 5, 120, rows, 35);
    ASSERT_NE(d, nullptr);
    // Without tile records the dataset is one tile, 0, that every record has.
    Exec("alter table rs_tile add VnLibTileID int default 0");
    // Only the index type in the dataset's info is set and no index is built. It is enough to make
    // the bounds query put the tile condition in front of the box.
    d->GetInfo()->SetIndexType(IndexLibTile);
    const QlRect2D q(100, 600, 500, 200);
    const std::string box = "rs_tile.VnSdriW <= ? AND rs_tile.VnSdriN >= ? AND rs_tile.VnSdriE >= ? AND "
                            "rs_tile.VnSdriS <= ?";
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(Bounds(q))) << Log();
    EXPECT_EQ(rs.Tail(), "( VnLibTileID=0) and (" + box + ")");
    EXPECT_NE(rs.Sql().find(" FROM rs_tile WHERE ( VnLibTileID=0) and (" + box + ")"), std::string::npos) << rs.Sql();
    Expect(rs, Oracle(rows, [&](int, const RecordsetTestRow& r) { return Meets(r, q); }), "library tiles");
}

TEST_F(ODBCRecordsetQueryTest, OddJoinsGroupsAndSizes)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    ASSERT_NE(d, nullptr);
    // Join items of unknown types add nothing.
    QlQueryDef def = General("", 2);
    def.m_fields.Add("VnID");
    // Both numbers lie outside the four known kinds. The condition 1 = 1 would pair each region
    // with all 200 points if one of the joins were written, so the count of 300 shows that neither
    // was.
    for (int type : {4, -1}) {
        QlJoinItem j;
        j.m_nJoinType = static_cast<QlJoinItem::JoinType>(type);
        j.m_strForeignTable = "rs_point";
        j.m_strJoinFilter = "1 = 1";
        def.m_joinItems.Add(j);
    }
    RecordsetProbe joined(d);
    ASSERT_TRUE(joined.Create(def)) << Log();
    EXPECT_EQ(joined.Sql(), "Select VnID FROM rs_region ");
    EXPECT_EQ(joined.GetRecordCount(), 300);
    // A group-by is counted with the statement and kept out of the condition.
    QlQueryDef grouped = General("VnID <= 100", 2);
    // Records 1 to 100 fall into four groups by id % 4, each of 25, which is why 4 records and a
    // count of 25 are expected. The count has to come from the grouped statement, as the condition
    // alone would give 100.
    grouped.m_fields.Add("VnUserID");
    grouped.m_fields.Add("COUNT(*)");
    grouped.m_strGroupBy = "GROUP BY VnUserID";
    grouped.m_strSort = "ORDER BY VnUserID";
    RecordsetProbe groups(d);
    ASSERT_TRUE(groups.Create(grouped)) << Log();
    EXPECT_EQ(groups.Sql(), "Select VnUserID,COUNT(*) FROM rs_region  where  (VnID <= 100)  GROUP BY VnUserID ORDER BY "
                            "VnUserID");
    EXPECT_EQ(groups.Tail(), " (VnID <= 100) ");
    EXPECT_EQ(groups.GetRecordCount(), 4);
    QlVariant v;
    ASSERT_TRUE(groups.MoveFirst());
    ASSERT_TRUE(groups.GetFieldValue("count", v));
    EXPECT_EQ(v.ToInt(), 25);
    // A largest geometry size of 0 does not stop an ID query.
    RecordsetTestRows other;
    QlODBCDatasetVector* zero = Make("rs_zero", 5, 10, other, 81);
    ASSERT_NE(zero, nullptr);
    zero->SetMaxGeoSize(0);
    ASSERT_EQ(zero->GetMaxGeoSize(), 0);
    QlQueryDef ids;
    ids.m_nQueryType = QlQueryDef::IDs;
    ids.m_ids.Add(4);
    ids.m_ids.Add(2);
    RecordsetProbe byIDs(zero);
    ASSERT_TRUE(byIDs.Create(ids)) << Log();
    Expect(byIDs, {2, 4}, "size 0");
}

TEST_F(ODBCRecordsetQueryTest, AFailedReloadFailsTheMoveAndTheReads)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_reload", 5, 100, rows, 91);
    ASSERT_NE(d, nullptr);
    // A block holds 16 records, so positions 5, 30 and 50 are too far apart to share one, and each
    // of these moves has to load records. Sorted by VnID from 1, position p holds identifier p +
    // 1.
    d->SetOnceFetchCount(16);
    QlQueryDef def = General("", 2);
    def.m_strSort = "ORDER BY VnID";
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(def)) << Log();
    ASSERT_TRUE(rs.MoveTo(5));
    EXPECT_EQ(rs.GetID(), 6);
    // The kept result scrolls to the other blocks without the table.
    Exec("alter table rs_reload rename to rs_reload_away");
    ASSERT_TRUE(rs.MoveTo(30));
    EXPECT_EQ(rs.GetID(), 31);
    // Once it is gone (as a commit may close it) the query runs again.
    rs.DropKeptResult();
    // The failed load must not leave the records of the previous block readable as if the move had
    // worked. The value is refused and the identifier is -1.
    EXPECT_FALSE(rs.MoveTo(50));
    EXPECT_TRUE(Logged(29265));
    QlVariant v;
    EXPECT_FALSE(rs.GetFieldValue("Name", v));
    EXPECT_EQ(rs.GetID(), -1);
    Exec("alter table rs_reload_away rename to rs_reload");
    // The same recordset recovers as soon as the table is back; it needs neither Create nor
    // Refresh.
    ASSERT_TRUE(rs.MoveTo(50));
    EXPECT_EQ(rs.GetID(), 51);
    ASSERT_TRUE(rs.GetFieldValue("Name", v));
    EXPECT_EQ(std::string(v.ToString().Cstr()), rows[51].name);
}

TEST_F(ODBCRecordsetQueryTest, IdentifierQueries)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    ASSERT_NE(d, nullptr);
    QlQueryDef ids;
    ids.m_nQueryType = QlQueryDef::IDs;
    // Of the seven only 3, 7 and 250 are records: 7 is given twice and must be read once, 0 and -4
    // are no identifiers, and 9999 lies behind the last record.
    for (int id : {3, 7, 7, 0, -4, 250, 9999})
        ids.m_ids.Add(id);
    QlQueryDef users = ids;
    // The key is VnUserID here, so a single value stands for 75 of the 300 records. The record
    // count can therefore not be taken from the length of the list, and the repeated value must
    // not double it.
    users.m_ids.RemoveAll();
    users.m_ids.Add(1);
    users.m_ids.Add(1);
    users.m_strKeyField = "vnuserid";
    QlQueryDef many = ids;
    many.m_ids.RemoveAll();
    // Given downwards and running past the last record at 300. The list is longer than one
    // statement has markers, so it takes more than one batch.
    for (int id = 600; id >= 1; --id)
        many.m_ids.Add(id);
    std::string markers;
    // The statement has 256 markers whether the list holds 2, 7 or 600 values, so one prepared
    // text serves batches of any length. The parameters kept for the whole recordset are expected
    // to be none.
    for (int i = 0; i < 256; ++i)
        markers += i == 0 ? "?" : ",?";
    const std::string sql = "Select " + kAll + " from rs_region where VnID in ( " + markers + ")";
    RunCases(d,
             {{"identifiers repeated, 0, negative and missing", ids, sql, "", 0,
               [](int id, const RecordsetTestRow&) { return id == 3 || id == 7 || id == 250; }},
              {"a field other than VnID", users, sql, "", 0,
               [](int, const RecordsetTestRow& r) { return r.user == 1; }},
              {"600 identifiers", many, sql, "", 0, [](int, const RecordsetTestRow&) { return true; }}},
             rows);

    // A field the dataset does not have is refused.
    QlQueryDef unknown = users;
    // A key field becomes part of the statement's text, so it must be the name of a field of the
    // dataset. This text would turn the condition into one that is true for all records.
    unknown.m_strKeyField = "VnUserID = 1 or 1";
    RecordsetProbe rs(d);
    EXPECT_FALSE(rs.Create(unknown));
    EXPECT_TRUE(Logged(-100));
}

// ---- Dynamic grid ---------------------------------------------------------------------------

class ODBCRecordsetGridTest : public ODBCRecordsetQueryTest {
protected:
    // The grid index of the sizes (0: a level not in use) in the form the
    // grid index writes: each record in the cells of the first level in use
    // whose size holds it (else the last), with its bounds.
    static void SetGrid(QlODBCDatasetVector* d, const RecordsetTestRows& rows, double s1, double s2, double s3)
    {
        // Fills the grid table from the test's own rows, so the query is checked without the
        // library's index builder. At least one size must be other than 0, and there must be rows,
        // or no level can be chosen and no values list written.
        QlDatasetVectorInfo* info = d->GetInfo();
        info->SetIndexType(IndexDynamicGrid);
        info->m_dGridSize1 = s1;
        info->m_dGridSize2 = s2;
        info->m_dGridSize3 = s3;
        info->m_gridOrigin = QlPoint2D(0, 0);
        const std::string g = "Vn_GDX_" + std::to_string(d->GetID());
        // The method runs once for each set of sizes on the same dataset, so the table of the
        // previous set has to go first.
        Exec("drop table if exists " + g);
        Exec("create table " + g + " (VnOID int, VnGX int, VnGY int, VnGW float, VnGN float, VnGE float, VnGS float)");
        const double sizes[3] = {s1, s2, s3};
        // Each level's cell numbers start at an offset of its own, so the levels share one table
        // without their cells being mistaken for each other. With size 50, a coordinate of 120
        // gives floor(2.4 + 268435456) = 268435458. The largest offset still leaves room below the
        // limit of the int columns.
        const double bases[3] = {268435456.0, 805306368.0, 1879048192.0};
        std::string values;
        for (const auto& row : rows) {
            const RecordsetTestRow& r = row.second;
            int level = -1;
            for (int k = 0; k < 3; ++k)
                if (sizes[k] != 0 && (level < 0 || sizes[level] < std::max(r.e - r.w, r.n - r.s)))
                    level = k;
            const double size = sizes[level];
            auto cell = [&](double v) { return static_cast<long long>(std::floor(v / size + bases[level])); };
            // One row for each cell the record touches, both ends included. With size 100 a record
            // from 90 to 110 lies in two columns of cells and is written at least twice, which is
            // why the query selects distinct identifiers.
            for (long long x = cell(r.w); x <= cell(r.e); ++x)
                for (long long y = cell(r.s); y <= cell(r.n); ++y)
                    values += (values.empty() ? "(" : ",(") + std::to_string(row.first) + "," + std::to_string(x) +
                              "," + std::to_string(y) + "," + Number(r.w) + "," + Number(r.n) + "," + Number(r.e) +
                              "," + Number(r.s) + ")";
        }
        Exec("insert into " + g + " values " + values);
    }
    // The condition as the Part of old wrote it: the envelope joined to the
    // last level's cells only.
    static std::string OldForm(const std::string& sql, int levels, int id)
    {
        // Turns the built statement into a looser one by text: it takes away the bracket around
        // the level tests and joins the envelope with And for three levels, with OR otherwise. The
        // markers stay the same in number and order, so the recordset's parameters still fit.
        std::string out = sql;
        const std::string g = "Vn_GDX_" + std::to_string(id);
        const std::string open = "from " + g + " where (";
        const size_t at = out.find(open);
        // An empty result means the statement does not have the expected shape. The caller asserts
        // on it, so the comparison cannot pass on a text that was left unchanged.
        if (at == std::string::npos)
            return std::string();
        out.replace(at, open.size(), "from " + g + " where ");
        const std::string join = ") AND (" + g + ".VnGE";
        const size_t j = out.find(join);
        if (j == std::string::npos)
            return std::string();
        out.replace(j, join.size(), std::string(levels == 3 ? "And" : "OR") + "(" + g + ".VnGE");
        return out;
    }
};

TEST_F(ODBCRecordsetGridTest, GridQueriesSelectTheRecordsOfTheRectangle)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_grid", 5, 300, rows, 41);
    ASSERT_NE(d, nullptr);
    const QlRect2D q(120, 640, 470, 230);
    auto in = [&](int, const RecordsetTestRow& r) { return Meets(r, q); };
    const std::string g = "Vn_GDX_" + std::to_string(d->GetID());
    const std::string all = "rs_grid.vnid,rs_grid.vnkey,rs_grid.vnsdriw,rs_grid.vnsdrin,rs_grid.vnsdrie,"
                            "rs_grid.vnsdris,rs_grid.vngranule,encode(rs_grid.vngeometry,'base64') AS VnGeometry,"
                            "rs_grid.vnuserid,rs_grid.vnarea,"
                            "rs_grid.vnperimeter,rs_grid.Name";
    auto level = [&] {
        return " (" + g + ".VnGX >= ? and " + g + ".VnGX <= ? and " + g + ".VnGY >= ? and " + g + ".VnGY <= ?) ";
    };
    // The envelope compares the bounds kept beside each cell. The cells alone give all records
    // that share a cell with the rectangle, including some that lie wholly outside it.
    const std::string env = "(" + g + ".VnGE >=?  AND " + g + ".VnGS <=? AND " + g + ".VnGW <=? AND " + g +
                            ".VnGN >=?)";
    // The levels are alternatives and need a bracket of their own before the envelope is added.
    // Without it the AND would tie the envelope to the last level only, and the other levels would
    // give records from their cells unchecked.
    auto cells = [&](int levels) {
        std::string text;
        for (int k = 0; k < levels; ++k)
            text += (k ? "OR" : "") + level();
        return "(" + text + ") AND " + env;
    };
    // Distinct is needed because a record has a row for each of its cells, and joining those rows
    // directly would give the record several times.
    auto statement = [&](int levels, const std::string& rest) {
        return "SELECT " + all + "  FROM rs_grid, (Select distinct(" + g + ".VnOID) from " + g + " where " +
               cells(levels) + ") VnGDX_  WHERE  rs_grid.VnID = VnGDX_.VnOID " + rest;
    };
    // The condition kept for counting and statistics: the grid test on the
    // table alone.
    auto tail = [&](int levels, const std::string& rest) {
        return " rs_grid.VnID IN (Select " + g + ".VnOID from " + g + " where " + cells(levels) + ") " + rest;
    };
    // levels is the number of sizes other than 0, and so the number of cell tests the statement
    // must hold.
    struct Level {
        double s1, s2, s3;
        int levels;
    };
    // One, two and three levels, then two with the first one out of use: the search must not take
    // for granted that the levels in use start at the first.
    for (const Level& l : {Level{100, 0, 0, 1}, Level{50, 200, 0, 2}, Level{25, 100, 400, 3}, Level{0, 100, 400, 2}}) {
        SCOPED_TRACE("levels " + std::to_string(l.s1) + " " + std::to_string(l.s2) + " " + std::to_string(l.s3));
        SetGrid(d, rows, l.s1, l.s2, l.s3);
        QlQueryDef granule = Bounds(q);
        // Adds one parameter behind those of the grid, for the records whose longer side is over
        // 15.
        granule.m_dGranule = 15;
        QlQueryDef filtered = Bounds(q);
        filtered.m_strFilter = "Name = 'Main St' OR VnUserID = 2";
        QlQueryDef sorted = Bounds(q);
        sorted.m_strSort = "ORDER BY rs_grid.VnSdriW";
        // Each level takes four parameters for its range of cells and the envelope four more: 8
        // for one level, 12 for two, 16 for three.
        const int binds = 4 * l.levels + 4;
        RunCases(d,
                 {{"grid", Bounds(q), statement(l.levels, ""), tail(l.levels, ""), binds, in},
                  {"grid and granule", granule, statement(l.levels, " AND (rs_grid.VnGranule > ?) "),
                   tail(l.levels, " AND (rs_grid.VnGranule > ?) "), binds + 1,
                   [&](int, const RecordsetTestRow& r) { return Meets(r, q) && std::max(r.e - r.w, r.n - r.s) > 15; }},
                  {"grid and filter", filtered, statement(l.levels, " AND  (Name = 'Main St' OR VnUserID = 2) "),
                   tail(l.levels, " AND  (Name = 'Main St' OR VnUserID = 2) "), binds,
                   [&](int, const RecordsetTestRow& r) { return Meets(r, q) && (r.name == "Main St" || r.user == 2); }},
                  {"grid sorted", sorted, statement(l.levels, "") + " ORDER BY rs_grid.VnSdriW", tail(l.levels, ""),
                   binds, in}},
                 rows);
        // The old form lets level cells through outside the rectangle.
        RecordsetProbe rs(d);
        ASSERT_TRUE(rs.Create(Bounds(q)));
        const std::string old = OldForm(rs.Sql(), l.levels, d->GetID());
        ASSERT_FALSE(old.empty()) << rs.Sql();
        // The looser statement must give all the expected records, and with more than one level
        // some besides. That shows the rows hold cases in which the bracket decides, so the exact
        // results above are not met by chance.
        const std::set<int> loose = Run(old, rs.Binds());
        const std::set<int> oracle = Oracle(rows, in);
        for (int id : oracle)
            EXPECT_TRUE(loose.count(id)) << id;
        if (l.levels > 1) {
            EXPECT_GT(loose.size(), oracle.size());
        }
        // The condition kept for statistics stands on the table alone.
        EXPECT_EQ(rs.Tail().find("VnGDX_"), std::string::npos);
        EXPECT_EQ(Run("select VnID from rs_grid where " + rs.Tail(), rs.Binds()), oracle);
    }
    // The whole dataset: no grid.
    RunCases(d, {{"grid dataset's bounds", Bounds(d->GetBounds()), "SELECT " + all + " FROM rs_grid", "", 0,
                  [](int, const RecordsetTestRow&) { return true; }}},
             rows);
}

TEST_F(ODBCRecordsetGridTest, TimeSequenceGridQueries)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_seq", 5, 200, rows, 43, true);
    ASSERT_NE(d, nullptr);
    d->GetInfo()->m_nOptions |= 8;
    // Two levels give 12 parameters, and the two comparisons with the time bring them to the 14
    // expected below.
    SetGrid(d, rows, 50, 200, 0);
    const QlRect2D q(0, 900, 900, 0);
    QlQueryDef at = Bounds(q);
    // Day 10 at 12:00: the time counts, not only the day.
    at.m_sequenceTime = QlTime(2020, 1, 11, 12, 0, 0);
    QlQueryDef state = Bounds(q);
    // This value asks for the records of state 0 instead of those at a time, so the condition has
    // a fixed text and no time parameter.
    state.m_sequenceTime = QlTime(-1.0);
    const std::string g = "Vn_GDX_" + std::to_string(d->GetID());
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(at)) << Log();
    EXPECT_NE(rs.Sql().find(" AND  (VnSequenceStart<=? and VnSequenceEnd>=?) "), std::string::npos) << rs.Sql();
    // The time has to travel as a parameter and not as a date written into the text.
    EXPECT_EQ(rs.Sql().find("to_date"), std::string::npos);
    EXPECT_EQ(rs.Binds().GetSize(), 14);
    Expect(rs, Oracle(rows, [&](int, const RecordsetTestRow& r) {
               return Meets(r, q) && r.start <= 10.5 && r.end >= 10.5;
           }), "at a time");
    RecordsetProbe rs2(d);
    ASSERT_TRUE(rs2.Create(state)) << Log();
    EXPECT_NE(rs2.Sql().find(" AND  (VnSequenceState=0) "), std::string::npos) << rs2.Sql();
    Expect(rs2, Oracle(rows, [&](int, const RecordsetTestRow& r) { return Meets(r, q) && r.state == 0; }),
           "state 0");
}

// ---- Data versions and the R-tree ---------------------------------------------------------

TEST_F(ODBCRecordsetQueryTest, VersionViewOfGeneralAndBoundsQueries)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_version", 5, 120, rows, 51);
    ASSERT_NE(d, nullptr);
    const int id = d->GetID();
    // A version is kept in two tables beside the dataset's own, one with added records and one
    // with the identifiers of deleted ones. Both are named by the dataset's ID and marked by
    // version.
    const std::string a = "Vn_" + std::to_string(id) + "_A", del = "Vn_" + std::to_string(id) + "_D";
    Exec("drop table if exists " + a);
    Exec("drop table if exists " + del);
    // The condition is never true, so this copies the columns without a record. The version column
    // then comes last, and the view has to name its columns because the two tables no longer
    // match.
    Exec("create table " + a + " as select * from rs_version where 1 = 0");
    Exec("alter table " + a + " add VnVersionID int");
    Exec("create table " + del + " (VnID int, VnVersionID int)");
    // Version 3 deletes 2, 5 and 9 and adds 1001 to 1003; version 2 other rows.
    Exec("insert into " + del + " values (2, 3), (5, 3), (9, 3), (4, 2)");
    Exec("insert into " + a + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, Name, VnUserID, VnVersionID) values "
         "(1001, 110, 260, 130, 250, 'Main St', 1, 3), (1002, 800, 900, 820, 880, 'Added', 2, 3), "
         "(1003, 300, 400, 310, 390, 'Main St', 2, 3), (1004, 110, 260, 130, 250, 'Other', 1, 2)");
    d->GetInfo()->m_nOptions |= 0x40000;
    // The version is set on the store the whole suite shares, so it has to go back to 0 at the end
    // of the test.
    VersionAccess::Set(Store(), 3);
    // What version 3 shows: 120 records less 3 deleted and plus 3 added. Record 4 stays and 1004
    // does not appear, since their entries belong to version 2.
    RecordsetTestRows view = rows;
    for (int gone : {2, 5, 9})
        view.erase(gone);
    view[1001] = RecordsetTestRow{110, 260, 130, 250, "Main St", 1};
    view[1002] = RecordsetTestRow{800, 900, 820, 880, "Added", 2};
    view[1003] = RecordsetTestRow{300, 400, 310, 390, "Main St", 2};

    const std::string fieldsList = "vnid,vnkey,vnsdriw,vnsdrin,vnsdrie,vnsdris,vngranule,vngeometry,vnuserid,vnarea,"
                                   "vnperimeter,Name";
    const std::string all = "VnViewAlais.vnid,VnViewAlais.vnkey,VnViewAlais.vnsdriw,VnViewAlais.vnsdrin,"
                            "VnViewAlais.vnsdrie,VnViewAlais.vnsdris,VnViewAlais.vngranule,"
                            "encode(VnViewAlais.vngeometry,'base64') AS VnGeometry,"
                            "VnViewAlais.vnuserid,VnViewAlais.vnarea,VnViewAlais.vnperimeter,VnViewAlais.Name";
    const std::string f = "Select " + fieldsList;
    const std::string plainView = "( " + f + " from rs_version where vnid not in (select Vnid from " + del +
                                  " where VnVersionID = 3) union all (" + f + " from " + a +
                                  " where VnVersionID = 3) ) VnViewAlais";
    // The box is applied inside the view to the added records and again to the view as a whole, so
    // its four parameters are bound twice and 8 are expected.
    const std::string boundedView = "( " + f + " from rs_version where vnid not in (select Vnid from " + del +
                                    " where VnVersionID = 3) union all (" + f + " from " + a +
                                    " where VnVersionID = 3 AND VnSdriW <= ? AND VnSdriN >= ? AND VnSdriE >= ? AND "
                                    "VnSdriS <= ?) ) VnViewAlais";
    const std::string box = "VnViewAlais.VnSdriW <= ? AND VnViewAlais.VnSdriN >= ? AND VnViewAlais.VnSdriE >= ? AND "
                            "VnViewAlais.VnSdriS <= ?";
    const QlRect2D q(100, 500, 400, 200);
    RunCases(d,
             {{"versioned general", General("Name = 'Main St'"),
               "Select " + all + " FROM " + plainView + "  where  (Name = 'Main St') ", " (Name = 'Main St') ", 0,
               [](int, const RecordsetTestRow& r) { return r.name == "Main St"; }},
              {"versioned bounds", Bounds(q), "SELECT " + all + " FROM " + boundedView + " WHERE " + box,
               "rs_version.VnSdriW <= ? AND rs_version.VnSdriN >= ? AND rs_version.VnSdriE >= ? AND "
               "rs_version.VnSdriS <= ?",
               8, [&](int, const RecordsetTestRow& r) { return Meets(r, q); }}},
             view);

    // The rewriting keeps literals and names that hold the table's name.
    RecordsetProbe rs(d);
    // The rewriting goes by the recordset's definition, so one is set first. It has no bounds, and
    // the view is expected without a box inside it.
    rs.SetQuery(General(""));
    EXPECT_EQ(rs.Rewrite("Select RS_VERSION.VnID, myrs_version2, 'rs_version.x' from RS_VERSION where "
                         "Name = 'from rs_version' and rs_version_b.x = 1"),
              "Select VnViewAlais.VnID, myrs_version2, 'rs_version.x' from " + plainView +
                  " where Name = 'from rs_version' and rs_version_b.x = 1");
    // The version's corrections of a list, whatever the cursor type: the
    // first occurrence of each deleted record leaves, the added records of
    // the rectangle join (1002 lies outside it, 1004 is of another version).
    QlArray<int> list;
    // Of these, the first 2 and the 5 leave, which keeps 7, 2 and 1001 in their order. The added
    // 1001 and 1003 follow, so 1001 is there twice and the list has 5 entries again.
    for (int kept : {2, 7, 2, 5, 1001})
        list.Add(kept);
    ASSERT_TRUE(rs.RefineVersionTabIDs(q, list)) << Log();
    ASSERT_EQ(list.GetSize(), 5);
    EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + 3), (std::vector<int>{7, 2, 1001}));
    // The added ones are compared as a set, as their order among themselves is not fixed.
    EXPECT_EQ(std::set<int>(list.begin() + 3, list.end()), (std::set<int>{1001, 1003}));
    // The identifiers of a definition come from the version's view.
    QlArray<int> named;
    ASSERT_TRUE(rs.GetIDsByQueryDef(named, General("Name = 'Main St'"))) << Log();
    EXPECT_EQ(std::set<int>(named.begin(), named.end()),
              Oracle(view, [](int, const RecordsetTestRow& r) { return r.name == "Main St"; }));
    // Back to no version. The rewriting must now leave a statement as it is, and later tests on
    // the shared store read their tables directly again.
    VersionAccess::Set(Store(), 0);
    EXPECT_EQ(rs.Rewrite("Select rs_version.VnID from rs_version where Name = 'Main St'"),
              "Select rs_version.VnID from rs_version where Name = 'Main St'");
}

TEST_F(ODBCRecordsetQueryTest, RTreeBoundsQueriesReadTheTreeAndTheRecordsOutsideIt)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_rtree", 5, 400, rows, 61);
    ASSERT_NE(d, nullptr);
    QlSpatialIndexInfo info(IndexRTree);
    // Small leaves make a tree of several nodes out of 400 records, so a search has to pass over
    // parts of it.
    info.m_nLeafParameter = 16;
    ASSERT_TRUE(d->BuildSpatialIndex(info)) << Log();
    ASSERT_NE(d->GetRTree(), nullptr);
    // Records added after the build stand outside the tree (VnKey 0).
    std::string values;
    for (int id = 401; id <= 430; ++id) {
        // Record 401 has w 10, n 25, e 15 and s 10, and each later one lies 10 further along the
        // diagonal. The first two windows therefore hold some of them, and a search of the tree
        // alone would miss those.
        RecordsetTestRow r{10.0 * (id - 400), 10.0 * (id - 400) + 15, 10.0 * (id - 400) + 5, 10.0 * (id - 400),
                           "Late", 1};
        rows[id] = r;
        values += (values.empty() ? "(" : ",(") + std::to_string(id) + "," + Number(r.w) + "," + Number(r.n) + "," +
                  Number(r.e) + "," + Number(r.s) + ",'Late',1)";
    }
    Exec("insert into rs_rtree (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, Name, VnUserID) values " + values);
    // The third window is a small fraction of a unit wide and may well meet nothing; the check
    // below allows for that.
    for (const QlRect2D& q : {QlRect2D(100, 600, 500, 200), QlRect2D(0, 400, 400, 0), QlRect2D(5, 5.5, 5.2, 5.1)}) {
        RecordsetProbe rs(d);
        ASSERT_TRUE(rs.Create(Bounds(q))) << Log();
        const std::set<int> oracle = Oracle(rows, [&](int, const RecordsetTestRow& r) { return Meets(r, q); });
        // Identifiers are used only when the search finds some. A window without records must not
        // end in a list query with nothing to look for.
        EXPECT_EQ(rs.ByIDs(), !oracle.empty());
        Expect(rs, oracle, "R-tree window");
    }
    // No record in the window: open and empty, as without a tree.
    RecordsetProbe none(d);
    ASSERT_TRUE(none.Create(Bounds(QlRect2D(990, 999, 999, 990)))) << Log();
    EXPECT_TRUE(none.IsBOF() && none.IsEOF());
    EXPECT_EQ(none.GetRecordCount(), 0);
    // The dataset's bounds: the bounds statement, not the identifiers.
    RecordsetProbe whole(d);
    ASSERT_TRUE(whole.Create(Bounds(d->GetBounds())));
    EXPECT_FALSE(whole.ByIDs());
    // The 400 records in the tree and the 30 outside it.
    EXPECT_EQ(whole.GetRecordCount(), 430);
}

TEST_F(ODBCRecordsetQueryTest, IdentifiersOfADefinitionWithoutOpeningIt)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    ASSERT_NE(d, nullptr);
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(General("VnUserID = 1"))) << Log();
    // Read before the other calls, so that the end of this part can show that asking for
    // identifiers left the open query alone.
    const std::vector<int> before = rs.ReadIDs();
    const std::string sqlBefore = rs.Sql();
    auto list = [](const QlArray<int>& ids) { return std::vector<int>(ids.begin(), ids.end()); };
    // The set is ascending already, so the two expected orders are the set itself and its reverse.
    auto sorted = [&](const std::set<int>& ids, bool descending) {
        std::vector<int> v(ids.begin(), ids.end());
        if (descending)
            std::reverse(v.begin(), v.end());
        return v;
    };
    const QlRect2D q(100, 600, 500, 200);
    const auto named = [](int, const RecordsetTestRow& r) { return r.name == "Main St"; };
    QlArray<int> ids;
    // The given sort orders the list.
    QlQueryDef general = General("Name = 'Main St'");
    general.m_strSort = "ORDER BY rs_region.VnID DESC";
    ASSERT_TRUE(rs.GetIDsByQueryDef(ids, general)) << Log();
    EXPECT_EQ(list(ids), sorted(Oracle(rows, named), true));
    QlQueryDef bounds = Bounds(q);
    bounds.m_strFilter = "VnUserID = 2";
    bounds.m_strSort = "ORDER BY rs_region.VnID";
    ASSERT_TRUE(rs.GetIDsByQueryDef(ids, bounds)) << Log();
    EXPECT_EQ(list(ids), sorted(Oracle(rows, [&](int, const RecordsetTestRow& r) { return r.user == 2 && Meets(r, q); }),
                                false));
    QlQueryDef given;
    given.m_nQueryType = QlQueryDef::IDs;
    // A list of identifiers comes back as given, with its order and the repeated 3; it is neither
    // sorted nor looked up.
    for (int id : {7, 3, 9, 3})
        given.m_ids.Add(id);
    ASSERT_TRUE(rs.GetIDsByQueryDef(ids, given));
    EXPECT_EQ(list(ids), (std::vector<int>{7, 3, 9, 3}));
    // A filter the server refuses fails with an empty list.
    QlLogFile::GetInstance(true).SetFilterRepeat(0);
    // The list still holds the identifiers of the call before, so its size of 0 shows that a
    // failure empties it instead of leaving old results.
    EXPECT_FALSE(rs.GetIDsByQueryDef(ids, General("NoSuchColumn = 1")));
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_TRUE(Logged(29634));
    // No comparison with NaN is true, so such a rectangle cannot be answered and the call has to
    // fail rather than give an empty success.
    QlQueryDef nan = Bounds(QlRect2D(std::numeric_limits<double>::quiet_NaN(), 1, 2, 0));
    EXPECT_FALSE(rs.GetIDsByQueryDef(ids, nan));
    // The open recordset keeps its query and reads what it read.
    EXPECT_EQ(rs.Sql(), sqlBefore);
    EXPECT_EQ(rs.ReadIDs(), before);

    // With an R-tree: the tree's records and those outside it, narrowed by
    // the filter; a refused filter fails the call.
    RecordsetTestRows treed;
    QlODBCDatasetVector* t = Make("rs_idtree", 5, 300, treed, 67);
    ASSERT_NE(t, nullptr);
    QlSpatialIndexInfo info(IndexRTree);
    info.m_nLeafParameter = 16;
    ASSERT_TRUE(t->BuildSpatialIndex(info)) << Log();
    // Both come after the tree was built and so lie outside it. Record 301 is in the rectangle and
    // 302 is not, and both pass the name filter, so the records outside the tree must be tested
    // against the rectangle too.
    Exec("insert into rs_idtree (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, Name, VnUserID) values "
         "(301, 150, 260, 160, 250, 'Main St', 1), (302, 900, 990, 910, 980, 'Main St', 1)");
    treed[301] = RecordsetTestRow{150, 260, 160, 250, "Main St", 1};
    treed[302] = RecordsetTestRow{900, 990, 910, 980, "Main St", 1};
    RecordsetProbe tree(t);
    QlQueryDef window = Bounds(q);
    window.m_strFilter = "Name = 'Main St'";
    ASSERT_TRUE(tree.GetIDsByQueryDef(ids, window)) << Log();
    const std::set<int> oracle = Oracle(treed, [&](int, const RecordsetTestRow& r) { return named(0, r) && Meets(r, q); });
    EXPECT_TRUE(oracle.count(301));
    // No sort is given here, and the identifiers are expected in ascending order, those from
    // outside the tree included.
    EXPECT_EQ(list(ids), sorted(oracle, false));
    window.m_strFilter = "NoSuchColumn = 1";
    EXPECT_FALSE(tree.GetIDsByQueryDef(ids, window));
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_TRUE(Logged(30120));
}

// ---- Create's checks, links and charsets ----------------------------------------------------

TEST_F(ODBCRecordsetQueryTest, CreateRefusesWhatItCannotAnswer)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    QlODBCDatasetVector* tab = Make("rs_tab", 0, 0, rows);
    ASSERT_TRUE(d && tab);
    struct Case {
        QlODBCDatasetVector* dataset;
        QlQueryDef def;
        // The number of the message that must be logged. It tells the refusals apart, which the
        // plain false of Create does not.
        int id;
    };
    QlQueryDef noOptions = General("");
    noOptions.m_nOptions = static_cast<QlQueryDef::QueryOption>(0);
    // A query by identifiers with an empty list is refused rather than answered with no records.
    QlQueryDef noIDs;
    noIDs.m_nQueryType = QlQueryDef::IDs;
    QlQueryDef type3 = General(""), typeMinus = General("");
    type3.m_nQueryType = static_cast<QlQueryDef::QueryType>(3);
    typeMinus.m_nQueryType = static_cast<QlQueryDef::QueryType>(-1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {nullptr, General(""), 24180},     {d, noOptions, 30144}, {tab, General(""), 24179},
        {d, noIDs, 29045},                  {d, type3, 24379},     {d, typeMinus, 24379},
        {d, Bounds(QlRect2D(nan, 1, 2, 0)), 30145},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // The log is closed and opened anew for each case, so a message of an earlier case cannot
        // satisfy the check. It matters most for the two unknown query types, which expect the
        // same number.
        QlLogFile::GetInstance(true).Close(1);
        ASSERT_TRUE(QlLogFile::GetInstance(true).Open(QlLogFile::Memory));
        QlLogFile::GetInstance(true).SetFilterRepeat(0);
        RecordsetProbe rs(cases[i].dataset);
        EXPECT_FALSE(rs.Create(cases[i].def));
        EXPECT_TRUE(Logged(cases[i].id)) << Log();
        EXPECT_FALSE(rs.IsOpen());
    }
    // A tabular dataset answers attribute queries.
    RecordsetProbe rs(tab);
    // The tabular dataset was refused above because option 3 asks for geometry too; with the
    // attributes alone the same query opens.
    EXPECT_TRUE(rs.Create(General("", 2))) << Log();
}

TEST_F(ODBCRecordsetQueryTest, AFilterOfAnotherCharsetIsConverted)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    ASSERT_NE(d, nullptr);
    QlQueryDef def = General("");
    // "Name = '路'" written in GB2312.
    def.m_strFilter = "Name = '\xc2\xb7'";
    def.m_strFilter.SetCharset(134);
    RecordsetProbe rs(d);
    // Whether the server then reads the text is the connection's matter.
    rs.Create(def);
    // Reads back the definition as the recordset keeps it. The converted filter must be in there
    // together with its new charset, since a text under the wrong charset would be converted once
    // more or misread later.
    QlQueryDef kept;
    rs.GetQueryDef(kept);
    const int charset = static_cast<int>(d->GetCharset());
    EXPECT_EQ(kept.m_strFilter.GetCharset(), charset);
    QlString expected;
    // The codec takes the target charset first and the source second.
    QlTextCodec codec(static_cast<QlTextCodec::Charset>(charset), static_cast<QlTextCodec::Charset>(134));
    ASSERT_TRUE(codec.Convert(expected, def.m_strFilter.Cstr(), def.m_strFilter.GetLength()));
    EXPECT_EQ(std::string(kept.m_strFilter.Cstr()), std::string(expected.Cstr()));
    // Guards the comparison above: if the conversion left the bytes as they were, it would prove
    // nothing.
    EXPECT_NE(std::string(kept.m_strFilter.Cstr()), std::string(def.m_strFilter.Cstr())) << charset;
}

TEST_F(ODBCRecordsetQueryTest, LinkItemsOpenRecordsetsOnASecondStore)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Region(rows);
    ASSERT_NE(d, nullptr);
    // Static, so the store with its connection outlives the test. It is a database of its own,
    // which means the linked fields cannot be had by a join and need a second recordset.
    static std::unique_ptr<QlDataSource> second(MakeStore("odbc_recordset_link"));
    ASSERT_NE(second, nullptr);
    second->DeleteDataset("owners");
    QlDatasetVectorInfo info;
    info.m_strName = "owners";
    info.m_nType = QlDataset::Tabular;
    auto* owners = dynamic_cast<QlODBCDatasetVector*>(second->CreateDatasetVector(info));
    ASSERT_NE(owners, nullptr);
    owners->Open();
    ASSERT_TRUE(owners->CreateField("OwnerKey", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(owners->CreateField("OwnerName", QlFieldInfo::Text, 30, 0));
    // Owner 3 has no row.
    Exec("insert into owners (VnID, OwnerKey, OwnerName) values (1, 0, 'Zero'), (2, 1, 'One'), (3, 2, 'Two')",
         second.get());

    QlLinkItem link;
    link.m_strLinkName = "owners";
    link.m_strForeignTable = "owners";
    // The foreign key is a field of the dataset being queried, the primary key one of the linked
    // table. For each record the value of VnUserID is looked up in OwnerKey.
    link.m_foreignKeys.Add("VnUserID");
    link.m_primaryKeys.Add("OwnerKey");
    link.m_connection = second->GetConnectionInfo();
    QlLinkItem prefix = link;
    // This name is the beginning of "owners" and the end of "myown". A match by part of a name
    // would give this link owners.OwnerName or myown.x, neither of which belongs to it.
    prefix.m_strLinkName = "own";
    QlQueryDef def = General("VnID <= 20", 2);
    for (const char* f : {"VnID", "owners.OwnerName", "VnUserID", "Name", "myown.x"})
        def.m_fields.Add(f);
    def.m_linkItems.Add(prefix);
    def.m_linkItems.Add(link);
    // The fields of a link move to it, by the whole link name.
    {
        // Without a dataset Create fails, but the fields have been shared out by then, so the
        // split can be seen without opening the link.
        RecordsetProbe moved(nullptr);
        EXPECT_FALSE(moved.Create(def));
        QlQueryDef kept;
        moved.GetQueryDef(kept);
        // Five fields less the one that moved. The others keep their order, so myown.x is now at
        // index 3.
        ASSERT_EQ(kept.m_fields.GetSize(), 4);
        EXPECT_EQ(std::string(kept.m_fields[3].Cstr()), "myown.x");
        EXPECT_EQ(kept.m_linkItems[0].m_fields.GetSize(), 0);
        ASSERT_EQ(kept.m_linkItems[1].m_fields.GetSize(), 1);
        EXPECT_EQ(std::string(kept.m_linkItems[1].m_fields[0].Cstr()), "owners.OwnerName");
    }
    // Create worked on its own copy, so the definition still has all five fields and both links
    // here. What cannot be opened is taken out: the unknown field at index 4 and the link named
    // "own".
    def.m_fields.RemoveAt(4);
    def.m_linkItems.RemoveAt(0);
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(def)) << Log();
    ASSERT_EQ(rs.Links(), 1);
    ASSERT_NE(rs.Link(0), nullptr) << Log();
    auto* linked = dynamic_cast<QlODBCRecordset*>(rs.Link(0));
    ASSERT_NE(linked, nullptr);
    // The key is a parameter, so one prepared statement can serve all records with a new value
    // each time.
    EXPECT_EQ(std::string(linked->GetSQL().Cstr()), "Select owners.OwnerName FROM owners  Where  ownerkey=?");
    ASSERT_EQ(linked->GetParamBinds().GetSize(), 1);
    EXPECT_NE(linked->GetParamBinds()[0].m_indicator, nullptr);
    // Three fields of the dataset and one of the link. Linked fields are counted after the
    // dataset's own, so index 3 is OwnerName and 4 is out of range.
    EXPECT_EQ(rs.GetFieldCount(), 4);
    QlFieldInfo field;
    ASSERT_TRUE(rs.GetFieldInfo(3, field));
    EXPECT_STRCASEEQ(field.m_strName.Cstr(), "ownername");
    EXPECT_TRUE(rs.GetFieldInfo("OwnerName", field));
    EXPECT_FALSE(rs.GetFieldInfo(4, field));
    EXPECT_FALSE(rs.GetFieldInfo(-1, field));
    // The linked values of each record, by name and by index; a key
    // without a row gives null.
    const char* owners3[4] = {"Zero", "One", "Two", nullptr};
    int seen = 0;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        const int id = rs.GetID();
        SCOPED_TRACE("record " + std::to_string(id));
        QlVariant byName, byIndex;
        ASSERT_TRUE(rs.GetFieldValue("OwnerName", byName)) << Log();
        ASSERT_TRUE(rs.GetFieldValue(3, byIndex)) << Log();
        const char* want = owners3[rows[id].user];
        if (want) {
            EXPECT_EQ(std::string(byName.ToString().Cstr()), want);
            EXPECT_EQ(std::string(byIndex.ToString().Cstr()), want);
        } else {
            EXPECT_EQ(byName.GetType(), QlVariant::VarNull);
            EXPECT_EQ(byIndex.GetType(), QlVariant::VarNull);
        }
        ++seen;
    }
    EXPECT_EQ(seen, 20);
    // The linked statement runs with a key value.
    QlArray<QlODBCBind> binds = linked->GetParamBinds();
    int32_t key = 2;
    binds[0].m_buffer = &key;
    binds[0].m_indicator = nullptr;
    QlODBCCursor cursor(dynamic_cast<QlODBCDatasource*>(second.get())->GetConnection());
    ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
    cursor.Prepare(linked->GetSQL());
    cursor.Bind(binds);
    cursor.Execute();
    SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(h)));
    char name[32] = {};
    SQLLEN indicator = 0;
    SQLGetData(h, 1, SQL_C_CHAR, name, sizeof name, &indicator);
    EXPECT_STREQ(name, "Two");
    cursor.Close();
    rs.Close();
    rs.Close();
    // Closing the main recordset must release the linked one as well, or the second dataset would
    // still count a recordset in use.
    EXPECT_EQ(owners->GetRecordsetCount(), 0);

    // A filter with no key matched keeps the filter whole; without a filter
    // the statement cannot be prepared and the link gives no recordset.
    QlLinkItem noKey = link;
    // The name is no field of the linked table, so no key condition can be written. The statement
    // then rests on the filter alone, with its brackets and blanks as in a general query.
    noKey.m_primaryKeys.RemoveAll();
    noKey.m_primaryKeys.Add("NoSuchField");
    noKey.m_fields.Add("OwnerName");
    noKey.m_strFilter = "OwnerName = 'band'";
    RecordsetProbe filtered(owners);
    ASSERT_TRUE(filtered.Create2(noKey)) << Log();
    EXPECT_EQ(filtered.Sql(), "Select OwnerName FROM owners  where  (OwnerName = 'band') ");
    noKey.m_strFilter.Empty();
    RecordsetProbe bare(owners);
    EXPECT_FALSE(bare.Create2(noKey));
    EXPECT_EQ(owners->Query2(noKey), nullptr);
}

// ---- Reading the records ------------------------------------------------------------------

class ODBCRecordsetReadTest : public ODBCRecordsetQueryTest {
protected:
    // A region of the record's rectangle; every tenth one a ring of 80
    // points, longer than a geometry slot of the stored largest size.
    static std::unique_ptr<QlGeoRegion> Shape(const RecordsetTestRow& r, int id)
    {
        // Follows from the row and the identifier alone, so the shape can be built again later and
        // compared with the one that was read back.
        auto region = std::make_unique<QlGeoRegion>();
        if (id % 10 == 0) {
            std::vector<QlPoint2D> ring;
            const double cx = (r.w + r.e) / 2, cy = (r.s + r.n) / 2, rx = (r.e - r.w) / 2, ry = (r.n - r.s) / 2;
            // The points lie on an ellipse that fills the record's box, so the shape's extent
            // agrees with the box columns. With the first point repeated to close the ring there
            // are 81 points, and at 16 bytes for a planar point that is 1296 bytes at least.
            for (int i = 0; i < 80; ++i)
                ring.push_back({cx + rx * std::cos(i * 6.283185307179586 / 80), cy + ry * std::sin(i * 6.283185307179586 / 80)});
            ring.push_back(ring.front());
            region->Make(ring.data(), static_cast<int>(ring.size()));
        } else {
            region->Make(QlRect2D(r.w, r.n, r.e, r.s), 0);
        }
        return region;
    }
    static void StoreShapes(QlODBCDatasetVector* d, const RecordsetTestRows& rows)
    {
        QlODBCCursor cursor(Conn());
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        try {
            cursor.Prepare((std::string("update ") + d->GetTableName().Cstr() + " set VnGeometry = ? where VnID = ?")
                               .c_str());
            for (const auto& row : rows) {
                QlMemoryStream stream;
                stream.Open(QlStreamStore, 1024);
                Shape(row.second, row.first)->Save(stream, QlDataCodec::encRaw, true);
                // The position after saving is the number of bytes written, which need not be the
                // size of the stream's buffer.
                const long long size = stream.GetPosition();
                std::vector<unsigned char> bytes(stream.GetData(), stream.GetData() + size);
                // The length and the identifier are bound by address and read at Execute, so they
                // have to stay in scope until that call.
                SQLLEN length = static_cast<SQLLEN>(size);
                int32_t id = row.first;
                cursor.BindByPos(1, bytes.data(), static_cast<int>(size), &length, 11);
                cursor.BindByPos(2, &id, 4, nullptr, 4);
                cursor.Execute();
                // Frees the statement for the next row, which binds new buffers; those of this row
                // are gone when the loop body ends.
                cursor.FreeStmt();
            }
        } catch (QlODBCException* e) {
            ADD_FAILURE() << (e->GetSize() ? (*e)[0].szMessage : "");
            delete e;
        }
        cursor.Close();
    }
};

// The read cases on both of a result's paths: the driver's whole result
// (within the budget of whole results) and the server's held cursor (a
// budget below the result).
class ODBCRecordsetReadPathTest : public ODBCRecordsetReadTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        // Set before the base class runs, so it holds for any query from the start of the test. A
        // budget of 0 admits no whole result and 1 << 40 bytes admits any result here. The call
        // returns the previous budget for TearDown.
        m_budget = QlODBCRecordset::SetWholeResultBudget(Held() ? 0 : 1LL << 40);
        ODBCRecordsetReadTest::SetUp();
    }
    void TearDown() override
    {
        ODBCRecordsetReadTest::TearDown();
        // The budget is one setting for the whole class, so without this the tests after it would
        // read on the path of the last parameter. TearDown runs for a skipped test too.
        QlODBCRecordset::SetWholeResultBudget(m_budget);
    }
    static bool Held() { return GetParam(); }
    static unsigned int HeldCursors() { return ODBCTestKit::HeldCursors(Conn()); }
    long long m_budget = 0;
};

TEST_P(ODBCRecordsetReadPathTest, MovesValuesGeometryBoundsAndStatistics)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_read", 5, 300, rows, 71);
    ASSERT_NE(d, nullptr);
    StoreShapes(d, rows);
    // Changed in the table only; the map still holds the name, so the check of record 17 below has
    // to expect NULL by its identifier.
    Exec("update rs_read set Name = NULL where VnID = 17");
    // Blocks smaller than the result, so that moving through 250 records loads several of them.
    d->SetOnceFetchCount(64);
    QlQueryDef def = General("VnID <= 250");
    def.m_strSort = "ORDER BY VnID";
    RecordsetProbe rs(d);
    // Counted before the query, so cursors that something else left open do not disturb the
    // comparison. On the held path one more is expected, on the whole path none.
    const unsigned int heldBefore = HeldCursors();
    ASSERT_TRUE(rs.Create(def)) << Log();
    ASSERT_EQ(rs.GetRecordCount(), 250);
    EXPECT_EQ(HeldCursors(), heldBefore + (Held() ? 1u : 0u));

    // Moves and positions, blocks of 64 records reloaded on the way.
    struct Step {
        const char* move;
        int argument;
        bool ok;
        int id;  // the current record's VnID afterwards; 0 at BOF or EOF
    };
    // Positions count from 0 and identifiers from 1. From position 10 a move by 63 gives position
    // 73 and identifier 74. One step past either end succeeds and stands at EOF or BOF, and a
    // second fails. MoveTo takes the record count, 250, as the end, and refuses 251 and -1.
    const std::vector<Step> steps = {
        {"first", 0, true, 1},     {"to", 200, true, 201},   {"to", 10, true, 11},   {"move", 63, true, 74},
        {"next", 0, true, 75},     {"prev", 0, true, 74},    {"last", 0, true, 250}, {"move", 1, true, 0},
        {"move", 1, false, 0},     {"to", 250, true, 0},     {"to", 251, false, 0},  {"to", -1, false, 0},
        {"first", 0, true, 1},     {"move", -1, true, 0},    {"move", -1, false, 0}, {"to", 128, true, 129},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + " " + steps[i].move);
        const Step& st = steps[i];
        const std::string m = st.move;
        bool ok = m == "first" ? rs.MoveFirst()
                : m == "last"  ? rs.MoveLast()
                : m == "next"  ? rs.MoveNext()
                : m == "prev"  ? rs.MovePrev()
                : m == "to"    ? rs.MoveTo(st.argument)
                               : rs.Move(st.argument);
        EXPECT_EQ(ok, st.ok);
        // After a refused move the position is not compared; the next step starts from wherever
        // the recordset stands.
        if (!ok)
            continue;
        if (st.id == 0) {
            EXPECT_TRUE(rs.IsBOF() || rs.IsEOF());
            EXPECT_EQ(rs.GetID(), -1);
        } else {
            EXPECT_EQ(rs.GetID(), st.id);
        }
    }
    // Values of the record as written; a NULL as a null variant.
    for (int id : {17, 64, 65, 200}) {
        ASSERT_TRUE(rs.SeekID(id));
        const RecordsetTestRow& r = rows[id];
        QlVariant value;
        ASSERT_TRUE(rs.GetFieldValue("Name", value));
        if (id == 17)
            EXPECT_EQ(value.GetType(), QlVariant::VarNull);
        else
            EXPECT_EQ(std::string(value.ToString().Cstr()), r.name);
        ASSERT_TRUE(rs.GetFieldValue("rs_read.VnUserID", value));
        EXPECT_EQ(value.ToInt(), r.user);
        ASSERT_TRUE(rs.GetFieldValue("VnSdriW", value));
        EXPECT_DOUBLE_EQ(value.ToDouble(), r.w);
        // The geometry equals the stored one; a passed region is reused.
        QlGeometry* g = nullptr;
        ASSERT_TRUE(rs.GetGeometry(g)) << Log();
        auto shape = Shape(r, id);
        EXPECT_TRUE(QlGeoFactory::CompareGeometry(g, shape.get())) << id;
        EXPECT_EQ(g->GetID(), id);
        QlGeometry* kept = g;
        ASSERT_TRUE(rs.GetGeometry(g));
        // The same pointer shows that the geometry passed in was filled again and not replaced.
        // The caller owns it and deletes it once.
        EXPECT_EQ(g, kept);
        delete g;
        // One of another type is replaced.
        QlGeometry* point = QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(1));
        ASSERT_TRUE(rs.GetGeometry(point));
        EXPECT_EQ(point->GetType(), 5);
        delete point;
    }
    // Record 299 exists in the dataset but lies outside the query's condition, so the search must
    // stay within the result.
    EXPECT_FALSE(rs.SeekID(299));
    QlVariant v;
    EXPECT_FALSE(rs.GetFieldValue("NoSuchField", v));
    EXPECT_TRUE(Logged(-100));
    // The long shapes raised the stored largest size.
    EXPECT_GT(d->GetMaxGeoSize(), 256);

    // Bounds and statistics over the records of the query.
    QlRect2D bounds;
    // Starts at 1 so that the 0 expected for a planar dataset shows that the call wrote the value.
    double z0 = 1, z1 = 1;
    ASSERT_TRUE(rs.ComputeBounds(bounds, z0, z1)) << Log();
    // Start values beyond any coordinate here, so the first record replaces all four.
    double w = 1e300, n = -1e300, e = -1e300, s = 1e300;
    double sum = 0, sum2 = 0;
    int count = 0, high = -1, low = 1 << 30;
    for (const auto& row : rows) {
        if (row.first > 250)
            continue;
        const RecordsetTestRow& r = row.second;
        w = std::min(w, r.w), n = std::max(n, r.n), e = std::max(e, r.e), s = std::min(s, r.s);
        sum += r.user, sum2 += double(r.user) * r.user, ++count;
        high = std::max(high, r.user), low = std::min(low, r.user);
    }
    EXPECT_DOUBLE_EQ(bounds.left, w);
    EXPECT_DOUBLE_EQ(bounds.top, n);
    EXPECT_DOUBLE_EQ(bounds.right, e);
    EXPECT_DOUBLE_EQ(bounds.bottom, s);
    EXPECT_EQ(z0, 0);
    // The variance of a sample, divided by the count less one; dividing by 250 instead of 249
    // would miss the tolerance. The standard deviation of mode 5 is its root.
    const double mean = sum / count, variance = (sum2 - count * mean * mean) / (count - 1);
    // The modes by their numbers: 1 largest, 2 smallest, 3 mean, 4 sum, 5 standard deviation and 6
    // variance. An unknown one such as 7 gives a null value.
    EXPECT_EQ(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(1)).ToInt(), high);
    EXPECT_EQ(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(2)).ToInt(), low);
    EXPECT_NEAR(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(3)).ToDouble(), mean, 1e-9);
    EXPECT_EQ(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(4)).ToLong(), static_cast<long long>(sum));
    EXPECT_NEAR(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(5)).ToDouble(), std::sqrt(variance), 1e-9);
    EXPECT_NEAR(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(6)).ToDouble(), variance, 1e-9);
    EXPECT_EQ(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(7)).GetType(), QlVariant::VarNull);

    // An ID query's bounds are those of its identifiers.
    QlQueryDef ids;
    ids.m_nQueryType = QlQueryDef::IDs;
    for (int id : {5, 6, 7})
        ids.m_ids.Add(id);
    RecordsetProbe byIDs(d);
    ASSERT_TRUE(byIDs.Create(ids));
    ASSERT_TRUE(byIDs.ComputeBounds(bounds, z0, z1)) << Log();
    // Only the three listed records count, so the bounds must not be those of the dataset or of
    // the earlier query.
    EXPECT_DOUBLE_EQ(bounds.left, std::min({rows[5].w, rows[6].w, rows[7].w}));
    EXPECT_DOUBLE_EQ(bounds.top, std::max({rows[5].n, rows[6].n, rows[7].n}));

    // An empty result: both ends, no move.
    RecordsetProbe empty(d);
    ASSERT_TRUE(empty.Create(General("VnID < 0")));
    EXPECT_TRUE(empty.IsBOF() && empty.IsEOF());
    EXPECT_FALSE(empty.MoveFirst());
    EXPECT_FALSE(empty.MoveTo(0));
    EXPECT_FALSE(empty.GetFieldValue("Name", v));
    EXPECT_TRUE(Logged(30041));
}

INSTANTIATE_TEST_SUITE_P(Paths, ODBCRecordsetReadPathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names in place of /0 and /1, so a
                             // failure tells at once which path it was on.
                             return info.param ? std::string("HeldCursor") : std::string("Whole");
                         });

// The bounds and statistics of ID queries: identifiers in markers below
// 300, from 300 on in a temporary table of each computation's own.
TEST_F(ODBCRecordsetReadTest, EveryFieldTypeReadsBackAsWritten)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_types", 5, 3, rows, 73);
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* name;
        int type, size, precision, scale;
        const char* literal;                          // written to record 1; record 2 keeps NULL
        std::function<void(const QlVariant&)> check;  // of record 1's value
    };
    // The expected times are built from their parts, so a value that lost its time of day would
    // differ by a large part of a day.
    const double stamp = QlTime(2022, 12, 31, 23, 59, 58).GetTime();
    const double date = QlTime(2021, 3, 4, 5, 6, 7).GetTime();
    const std::vector<Case> cases = {
        {"FBool", 1, 1, -1, -1, "true", [](const QlVariant& v) { EXPECT_EQ(v.ToInt(), 1); }},
        {"FByte", 2, 1, -1, -1, "200", [](const QlVariant& v) { EXPECT_EQ(v.ToInt(), 200); }},
        {"FShort", 3, 2, -1, -1, "-12345", [](const QlVariant& v) { EXPECT_EQ(v.ToInt(), -12345); }},
        {"FInt", 4, 4, -1, -1, "-2000000001", [](const QlVariant& v) { EXPECT_EQ(v.ToInt(), -2000000001); }},
        {"FSingle", 6, 4, -1, -1, "1.5", [](const QlVariant& v) { EXPECT_EQ(v.ToDouble(), 1.5); }},
        {"FDouble", 7, 8, -1, -1, "-2.25e10", [](const QlVariant& v) { EXPECT_EQ(v.ToDouble(), -2.25e10); }},
        {"FNumeric", 19, 19, 12, 3, "12345.678", [](const QlVariant& v) { EXPECT_DOUBLE_EQ(v.ToDouble(), 12345.678); }},
        {"FText", 10, 20, -1, -1, "'it''s a text'", [](const QlVariant& v) { EXPECT_STREQ(v.ToString().Cstr(), "it's a text"); }},
        // Times keep their hours, minutes and seconds.
        {"FDate", 8, 8, -1, -1, "'2021-03-04 05:06:07'",
         [&](const QlVariant& v) {
             EXPECT_EQ(v.GetType(), QlVariant::VarTime);
             EXPECT_NEAR(v.ToDouble(), date, 1e-7);
         }},
        {"FStamp", 23, 8, -1, -1, "'2022-12-31 23:59:58'",
         [&](const QlVariant& v) {
             EXPECT_EQ(v.GetType(), QlVariant::VarTime);
             EXPECT_NEAR(v.ToDouble(), stamp, 1e-7);
         }},
    };
    // All fields are written by one update of record 1. Record 2 gets none of them and so shows
    // each type as NULL.
    std::string set;
    for (const Case& c : cases) {
        QlFieldInfo field;
        field.m_strName = c.name;
        field.m_nType = static_cast<QlFieldInfo::FieldType>(c.type);
        field.m_nSize = c.size;
        field.m_nPrecision = c.precision;
        field.m_nScale = c.scale;
        ASSERT_TRUE(d->CreateField(field)) << c.name << ": " << ODBCTestKit::DiagTexts();
        set += (set.empty() ? "" : ",") + std::string(c.name) + "=" + c.literal;
    }
    Exec("update rs_types set " + set + " where VnID = 1");
    QlQueryDef def = General("VnID <= 2", 2);
    def.m_strSort = "ORDER BY VnID";
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(def)) << Log();
    ASSERT_EQ(rs.GetRecordCount(), 2);
    for (int id : {1, 2}) {
        ASSERT_TRUE(rs.SeekID(id));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " of record " + std::to_string(id));
            QlVariant byName, byIndex;
            ASSERT_TRUE(rs.GetFieldValue(c.name, byName)) << Log();
            // The server may describe a column in another case than the one it was created with,
            // so the index is found by a comparison without case. Both ways of reading must then
            // agree on type and value.
            int index = -1;
            for (int k = 0; k < rs.Infos().GetSize(); ++k)
                if (rs.Infos()[k].m_strName.CompareNoCase(c.name) == 0)
                    index = k;
            ASSERT_GE(index, 0);
            ASSERT_TRUE(rs.GetFieldValue(index, byIndex));
            EXPECT_EQ(byName.GetType(), byIndex.GetType());
            if (id == 2) {
                EXPECT_EQ(byName.GetType(), QlVariant::VarNull);
            } else {
                c.check(byName);
                c.check(byIndex);
            }
        }
    }
}

// The server sends doubles and geometry as text: every double comes back
// bit for bit, and the geometry column, read as base64 text, is described
// and read as the long binary it is.
TEST_F(ODBCRecordsetReadTest, DoublesOfEveryMagnitudeAndTheGeometryReadAsText)
{
    RecordsetTestRows rows;
    // The smallest subnormal and the smallest normal number, one near the largest, and values
    // without a short binary form. The quotes around -0 keep its sign, as PostgreSQL reads the
    // bare literal as the integer 0. Infinity and NaN can be written only as quoted text.
    const std::vector<const char*> literals = {"0.1", "'-0'", "1e308", "5e-324", "2.2250738585072014e-308",
                                               "0.3333333333333333", "-123456789.12345679", "'Infinity'",
                                               "'-Infinity'", "'NaN'"};
    const int n = static_cast<int>(literals.size());
    QlODBCDatasetVector* d = Make("rs_doubles", 5, n, rows, 83);
    ASSERT_NE(d, nullptr);
    StoreShapes(d, rows);
    QlFieldInfo field;
    field.m_strName = "FReal";
    field.m_nType = QlFieldInfo::Double;
    field.m_nSize = 8;
    ASSERT_TRUE(d->CreateField(field)) << ODBCTestKit::DiagTexts();
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(Exec("update rs_doubles set FReal = " + std::string(literals[i]) + " where VnID = " +
                         std::to_string(rows.begin()->first + i)));
    QlQueryDef def = General("", 3);
    def.m_strSort = "ORDER BY VnID";
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(def)) << Log();
    QlFieldInfo geometry;
    ASSERT_TRUE(rs.GetFieldInfo("VnGeometry", geometry));
    EXPECT_EQ(geometry.m_nType, QlFieldInfo::LongBinary);
    QlFieldInfo real;
    ASSERT_TRUE(rs.GetFieldInfo("FReal", real));
    EXPECT_EQ(real.m_nType, QlFieldInfo::Double);
    // One geometry is filled again for each record and deleted once after the loop.
    QlGeometry* g = nullptr;
    int i = 0;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext(), ++i) {
        SCOPED_TRACE(literals[static_cast<size_t>(i)]);
        QlVariant v;
        ASSERT_TRUE(rs.GetFieldValue("FReal", v)) << Log();
        std::string text = literals[static_cast<size_t>(i)];
        // The quotes belong to SQL and would stop strtod at the first character; without them it
        // reads Infinity and NaN as well.
        text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
        const double expected = std::strtod(text.c_str(), nullptr);
        const double got = v.ToDouble();
        // NaN is unequal to itself and has many bit patterns, so it is tested by kind.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            // Compares the bits, because == would take 0 for -0.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got;
        }
        // The geometry equals the stored one, several lines of base64 text
        // for every tenth record.
        ASSERT_TRUE(rs.GetGeometry(g)) << Log();
        const int id = rs.GetID();
        auto shape = Shape(rows.at(id), id);
        // Bounds and number of points are compared, which shows a blob that was cut or decoded
        // wrongly between lines of text. Record 10 is the one with the long ring.
        EXPECT_EQ(g->GetBounds(), shape->GetBounds()) << id;
        EXPECT_EQ(static_cast<QlGeoRegion*>(g)->GetPointCount(), shape->GetPointCount()) << id;
    }
    EXPECT_EQ(i, n);
    delete g;
}

// Where the driver spends more on a value than on its characters, the
// fixed-width columns of a row come as one packed value: every value and
// every null of each column reads back as written, beside the columns that
// stay apart (texts, numerics); a statement that cannot be wrapped
// reads the same values column by column.
TEST_F(ODBCRecordsetReadTest, FixedWidthValuesOfARowTravelTogetherWithTheirNulls)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_packed", 5, 6, rows, 89);
    ASSERT_NE(d, nullptr);
    struct Column {
        const char* name;
        int type, size;
        std::vector<const char*> literals;  // of records 1 to 6
    };
    // The limits of each type, a negative zero and the infinities: values a packed row would spoil
    // by a wrong byte order or width.
    const std::vector<Column> columns = {
        {"FShort", 3, 2, {"-32768", "32767", "0", "-1", "12345", "7"}},
        {"FInt", 4, 4, {"-2147483648", "2147483647", "0", "-1", "123456789", "42"}},
        {"FSingle", 6, 4, {"1.4e-45", "3.4028235e38", "'-0'", "'Infinity'", "0.1", "-2.5"}},
        {"FDouble", 7, 8, {"5e-324", "-1.7976931348623157e308", "'-0'", "'-Infinity'", "0.1", "0.3333333333333333"}},
    };
    for (const Column& c : columns) {
        QlFieldInfo field;
        field.m_strName = c.name;
        field.m_nType = static_cast<QlFieldInfo::FieldType>(c.type);
        field.m_nSize = c.size;
        ASSERT_TRUE(d->CreateField(field)) << c.name << ": " << ODBCTestKit::DiagTexts();
    }
    // A numeric stays a column of its own.
    QlFieldInfo numeric;
    numeric.m_strName = "FNumeric";
    numeric.m_nType = QlFieldInfo::Numeric;
    numeric.m_nSize = 19;
    numeric.m_nPrecision = 12;
    numeric.m_nScale = 3;
    ASSERT_TRUE(d->CreateField(numeric)) << ODBCTestKit::DiagTexts();
    // Column j of a record is null where bit j of its mask is set: none,
    // all and each column null and set beside the others.
    const int masks[6] = {0, 15, 5, 10, 3, 12};
    auto isNull = [&](int id, size_t j) { return ((masks[id - 1] >> j) & 1) != 0; };
    for (int id = 1; id <= 6; ++id) {
        std::string set = "FNumeric = " + std::to_string(id) + ".5";
        for (size_t j = 0; j < columns.size(); ++j)
            set += std::string(",") + columns[j].name + "=" +
                   (isNull(id, j) ? "NULL" : columns[j].literals[static_cast<size_t>(id - 1)]);
        ASSERT_TRUE(Exec("update rs_packed set " + set + " where VnID = " + std::to_string(id)));
    }
    // Both filters choose the same records. The comment in the second keeps the statement from
    // being wrapped, so the same checks run on the packed and on the plain way of reading.
    for (const char* filter : {"VnID <= 6", "VnID <= 6 /* not wrapped */"}) {
        SCOPED_TRACE(filter);
        QlQueryDef def = General(filter, 3);
        def.m_strSort = "ORDER BY VnID";
        RecordsetProbe rs(d);
        ASSERT_TRUE(rs.Create(def)) << Log();
        ASSERT_EQ(rs.GetRecordCount(), 6);
        // Makes sure that each pass takes the path it is meant for; equal values alone would not
        // show it. float8send is the PostgreSQL function that gives a double in its binary form.
        if (std::strstr(filter, "/*"))
            EXPECT_EQ(rs.RunSql(), rs.Sql());
        else
            EXPECT_NE(rs.RunSql().find("float8send("), std::string::npos) << rs.RunSql();
        int id = 0;
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
            ++id;
            ASSERT_EQ(rs.GetID(), id);
            QlVariant number, name;
            ASSERT_TRUE(rs.GetFieldValue("FNumeric", number));
            EXPECT_EQ(number.ToDouble(), id + 0.5);
            ASSERT_TRUE(rs.GetFieldValue("Name", name));
            EXPECT_STREQ(name.ToString().Cstr(), rows.at(id).name.c_str());
            for (size_t j = 0; j < columns.size(); ++j) {
                const Column& c = columns[j];
                SCOPED_TRACE(std::string(c.name) + " of record " + std::to_string(id));
                int index = -1;
                for (int k = 0; k < rs.Infos().GetSize(); ++k)
                    if (rs.Infos()[k].m_strName.CompareNoCase(c.name) == 0)
                        index = k;
                ASSERT_GE(index, 0);
                // The field must be described with its own type, although on the packed path the
                // server never described it as a column.
                EXPECT_EQ(static_cast<int>(rs.Infos()[index].m_nType), c.type);
                QlVariant byName, byIndex;
                ASSERT_TRUE(rs.GetFieldValue(c.name, byName)) << Log();
                ASSERT_TRUE(rs.GetFieldValue(index, byIndex));
                if (isNull(id, j)) {
                    EXPECT_EQ(byName.GetType(), QlVariant::VarNull);
                    EXPECT_EQ(byIndex.GetType(), QlVariant::VarNull);
                    continue;
                }
                std::string text = c.literals[static_cast<size_t>(id - 1)];
                text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
                for (const QlVariant* v : {&byName, &byIndex}) {
                    if (c.type == 6) {
                        // Parsed directly as a float and compared by bits. This keeps the sign of
                        // -0 and the smallest subnormal, 1.4e-45, under test.
                        const float expected = std::strtof(text.c_str(), nullptr);
                        const float got = static_cast<float>(v->ToDouble());
                        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got;
                    } else if (c.type == 7) {
                        const double expected = std::strtod(text.c_str(), nullptr);
                        const double got = v->ToDouble();
                        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got;
                    } else {
                        EXPECT_EQ(v->ToInt(), std::stoi(text));
                    }
                }
            }
        }
        EXPECT_EQ(id, 6);
    }
}

TEST_F(ODBCRecordsetReadTest, CadRecordsOfOddTypesAndDamagedBlobs)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_cadtypes", 149, 8, rows, 79);
    ASSERT_NE(d, nullptr);
    QlGeoLine line;
    const QlPoint2D points[3] = {{1, 2}, {30, 40}, {55, 12}};
    ASSERT_TRUE(line.Make(points, 3));
    QlMemoryStream stream;
    ASSERT_TRUE(stream.Open(QlStreamStore, 256));
    ASSERT_TRUE(line.Save(stream, QlDataCodec::encRaw, true));
    // All blobs below are made from this one line record, whole or cut, so the type beside the
    // blob is what changes between most of the cases.
    const std::vector<unsigned char> whole(stream.GetData(), stream.GetData() + stream.GetPosition());
    // Each record: its VnGeoType and the bytes of its blob (a line's record,
    // cut or empty).
    struct Case {
        int id, geoType;
        size_t bytes;
        // Compared for the line, for the unknown type 999 and for the cut blobs. For the other
        // codes the answer is left open, and only a geometry that is returned is checked for its
        // type.
        bool read;  // GetGeometry answers true
    };
    const Case cases[] = {
        {1, 3, whole.size(), true},   {2, 17, whole.size(), false}, {3, 31, whole.size(), false},
        {4, 34, whole.size(), false}, {5, 41, whole.size(), false}, {6, 999, whole.size(), false},
        {7, 3, 10, false},            {8, 3, 0, false},
    };
    QlODBCCursor cursor(Conn());
    ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
    try {
        cursor.Prepare("update rs_cadtypes set VnGeoType = ?, VnGeometry = ? where VnID = ?");
        for (const Case& c : cases) {
            std::vector<unsigned char> bytes(whole.begin(), whole.begin() + static_cast<long>(c.bytes));
            // One spare byte gives the empty blob a buffer with a valid address. The length bound
            // beside it leaves the byte out, so the server stores exactly c.bytes.
            bytes.push_back(0);
            int16_t type = static_cast<int16_t>(c.geoType);
            SQLLEN length = static_cast<SQLLEN>(c.bytes);
            int32_t id = c.id;
            cursor.BindByPos(1, &type, 2, nullptr, 3);
            cursor.BindByPos(2, bytes.data(), static_cast<int>(std::max<size_t>(c.bytes, 1)), &length, 11);
            cursor.BindByPos(3, &id, 4, nullptr, 4);
            cursor.Execute();
            cursor.FreeStmt();
        }
    } catch (QlODBCException* e) {
        ADD_FAILURE() << (e->GetSize() ? (*e)[0].szMessage : "");
        delete e;
    }
    cursor.Close();
    QlQueryDef def = General("");
    def.m_strSort = "ORDER BY VnID";
    RecordsetProbe rs(d);
    ASSERT_TRUE(rs.Create(def)) << Log();
    for (const Case& c : cases) {
        SCOPED_TRACE("record " + std::to_string(c.id) + " of type " + std::to_string(c.geoType));
        ASSERT_TRUE(rs.SeekID(c.id));
        QlGeometry* g = nullptr;
        const bool read = rs.GetGeometry(g);
        // The classes of the other codes read no line's record as theirs;
        // whatever they make of it stays inside the blob.
        if (c.geoType == 3 || c.geoType == 999 || c.bytes < whole.size()) {
            EXPECT_EQ(read, c.read) << Log();
        }
        if (read) {
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(static_cast<int>(g->GetType()), c.geoType);
            if (c.geoType == 3) {
                EXPECT_TRUE(QlGeoFactory::CompareGeometry(g, &line));
            }
        }
        // The pointer is still null where nothing was read, and deleting a null pointer does
        // nothing.
        delete g;
    }
}

TEST_F(ODBCRecordsetReadTest, IdentifierListsOfThreeHundredAndMoreGoThroughATable)
{
    RecordsetTestRows rows;
    QlODBCDatasetVector* d = Make("rs_many", 5, 2500, rows, 31);
    ASSERT_NE(d, nullptr);
    struct Case {
        int first, count, step;
    };
    // 299 and 300 stand on the two sides of the change from markers to a table. The third list
    // runs from 3 to 2399 in steps of 4, so its records are spread over the dataset and all have
    // user 3: the largest value is 3 and the sum 1800.
    for (const Case& c : std::vector<Case>{{1, 299, 1}, {1, 300, 1}, {3, 600, 4}, {1, 2500, 1}}) {
        SCOPED_TRACE(std::to_string(c.count) + " identifiers");
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::IDs;
        std::vector<int> wanted;
        for (int i = 0; i < c.count; ++i)
            wanted.push_back(c.first + i * c.step);
        // Given from the last one down, with one given twice.
        for (auto it = wanted.rbegin(); it != wanted.rend(); ++it)
            def.m_ids.Add(*it);
        // The repeated identifier must count once in the record count, the sum and the mean.
        def.m_ids.Add(wanted.front());
        RecordsetProbe rs(d);
        ASSERT_TRUE(rs.Create(def)) << Log();
        ASSERT_EQ(rs.GetRecordCount(), c.count);

        std::string table;
        std::shared_ptr<void> list;
        const int params = rs.RecordsTableOf(table, list);
        // Below 300 there is one parameter for each identifier, so 299 for the first list, with
        // the repeated one left out. From 300 on the identifiers stand in the table and no
        // parameter is needed.
        EXPECT_EQ(params, c.count < 300 ? c.count : 0) << table;
        EXPECT_EQ(table.find("VnIDList") != std::string::npos, c.count >= 300) << table;
        if (c.count >= 300) {
            // A second list at the same time takes a table of its own.
            std::string other;
            std::shared_ptr<void> second;
            // The first list is still held here, so the two tables exist side by side and need
            // different names. A shared name would let one computation change the records of
            // another.
            ASSERT_EQ(rs.RecordsTableOf(other, second), 0);
            EXPECT_NE(other, table);
        }
        // Lets go of the first list before the computations below, which make lists of their own.
        list.reset();

        double w = 1e300, n = -1e300, e = -1e300, s = 1e300, sum = 0;
        int high = -1;
        for (int id : wanted) {
            const RecordsetTestRow& r = rows[id];
            w = std::min(w, r.w), n = std::max(n, r.n), e = std::max(e, r.e), s = std::min(s, r.s);
            sum += r.user;
            high = std::max(high, r.user);
        }
        QlRect2D bounds;
        double z0 = 1, z1 = 1;
        ASSERT_TRUE(rs.ComputeBounds(bounds, z0, z1)) << Log();
        EXPECT_DOUBLE_EQ(bounds.left, w);
        EXPECT_DOUBLE_EQ(bounds.top, n);
        EXPECT_DOUBLE_EQ(bounds.right, e);
        EXPECT_DOUBLE_EQ(bounds.bottom, s);
        EXPECT_EQ(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(1)).ToInt(), high);
        EXPECT_EQ(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(4)).ToLong(), static_cast<long long>(sum));
        EXPECT_NEAR(rs.Statistic("VnUserID", static_cast<QlStatisticMode>(3)).ToDouble(), sum / c.count, 1e-9);
        // Repeated: the tables of earlier computations are gone.
        ASSERT_TRUE(rs.ComputeBounds(bounds, z0, z1)) << Log();
        EXPECT_DOUBLE_EQ(bounds.left, w);
    }
}

// 3D points read as planar points with their heights in the bounds; 3D
// lines give their bounds, and the dataset's extent comes through a
// recordset for both.
TEST_F(ODBCRecordsetReadTest, ThreeDimensionalPointsAndLines)
{
    RecordsetTestRows points;
    QlODBCDatasetVector* p = Make("rs_pointz", 101, 40, points, 5);
    ASSERT_NE(p, nullptr);
    // Heights from -3 to 6, since VnID % 7 runs from 0 to 6 and all seven remainders occur among
    // 40 records.
    Exec("update rs_pointz set VnZ = (VnID % 7) * 1.5 - 3");
    // For points w is the x and s the y coordinate, so the two stand for all four sides.
    double w = 1e300, n = -1e300, e = -1e300, s = 1e300;
    for (const auto& row : points)
        w = std::min(w, row.second.w), n = std::max(n, row.second.s), e = std::max(e, row.second.w),
        s = std::min(s, row.second.s);

    RecordsetProbe rs(p);
    // The condition is true for all records, yet it makes this a query with a where clause, whose
    // bounds have to be computed from its records.
    ASSERT_TRUE(rs.Create(General("VnID > 0"))) << Log();
    ASSERT_EQ(rs.GetRecordCount(), 40);
    ASSERT_TRUE(rs.SeekID(12));
    QlGeometry* g = nullptr;
    ASSERT_TRUE(rs.GetGeometry(g)) << Log();
    ASSERT_EQ(g->GetType(), QlGeometry::GeoPoint);
    EXPECT_DOUBLE_EQ(g->GetBounds().left, points[12].w);
    EXPECT_DOUBLE_EQ(g->GetBounds().top, points[12].s);
    EXPECT_EQ(g->GetID(), 12);
    delete g;
    QlRect2D bounds;
    double z0 = 0, z1 = 0;
    ASSERT_TRUE(rs.ComputeBounds(bounds, z0, z1)) << Log();
    EXPECT_DOUBLE_EQ(bounds.left, w);
    EXPECT_DOUBLE_EQ(bounds.top, n);
    EXPECT_DOUBLE_EQ(bounds.right, e);
    EXPECT_DOUBLE_EQ(bounds.bottom, s);
    EXPECT_DOUBLE_EQ(z0, -3);
    EXPECT_DOUBLE_EQ(z1, 6);
    rs.Close();

    // This time the dataset computes its own extent. It reads the heights as well, and the
    // recordset it uses for that must be released again, as the count below checks.
    ASSERT_TRUE(p->ComputeBounds()) << Log();
    EXPECT_DOUBLE_EQ(p->GetMinZ(), -3);
    EXPECT_DOUBLE_EQ(p->GetMaxZ(), 6);
    QlRect2D extent = p->GetBounds();
    extent.Normalize();
    // The extent may be a little wider than the records but must not cut any off, so it is
    // compared one-sidedly, and on the left side also with a tolerance.
    EXPECT_LE(extent.left, w);
    EXPECT_GE(extent.right, e);
    EXPECT_NEAR(extent.left, w, 1e-2);
    EXPECT_EQ(p->GetRecordsetCount(), 0);

    RecordsetTestRows lines;
    QlODBCDatasetVector* l = Make("rs_linez", 103, 40, lines, 6);
    ASSERT_NE(l, nullptr);
    w = 1e300, n = -1e300, e = -1e300, s = 1e300;
    for (const auto& row : lines)
        w = std::min(w, row.second.w), n = std::max(n, row.second.n), e = std::max(e, row.second.e),
        s = std::min(s, row.second.s);
    RecordsetProbe byLine(l);
    ASSERT_TRUE(byLine.Create(General("VnID > 0"))) << Log();
    ASSERT_TRUE(byLine.ComputeBounds(bounds, z0, z1)) << Log();
    EXPECT_DOUBLE_EQ(bounds.left, w);
    EXPECT_DOUBLE_EQ(bounds.top, n);
    // The height of a line would have to come from its blob, so no range is given and both values
    // are 0. They still held -3 and 6 from the points, which shows that the call resets them.
    EXPECT_EQ(z0, 0);
    EXPECT_EQ(z1, 0);
    // A 3D line's blob has no reader here: refused, not misread.
    ASSERT_TRUE(byLine.MoveFirst());
    EXPECT_FALSE(byLine.GetGeometry(g));
    EXPECT_TRUE(Logged(29103));
    byLine.Close();
    ASSERT_TRUE(l->ComputeBounds()) << Log();
    extent = l->GetBounds();
    extent.Normalize();
    EXPECT_LE(extent.left, w);
    EXPECT_GE(extent.top, n);
    EXPECT_EQ(l->GetMinZ(), 0);
}

}  // namespace
