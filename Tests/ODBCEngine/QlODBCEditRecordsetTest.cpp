// The ODBC edit recordset on stores the SQL Server plug-in makes on the test
// server: the main road through the manager (add, edit, delete, a move that
// settles an edit, reopening), the keyset and its positions, tables of edit
// call sequences and of value conversions, and eight data sources writing
// one R-tree dataset at once.
#include "Base/QlTextCodec.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCEditRecordset.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

// What a record should hold.
struct EditTestRecord {
    std::string name;
    double amount = 0;
    // Rectangles are written left, top, right, bottom, with top the larger y: QlRect2D(0, 8, 10,
    // 0) is 10 wide and 8 high with a corner at the origin.
    QlRect2D box;
};
using EditTestRecords = std::map<int, EditTestRecord>;

// The recordset's own state, for the tests.
class EditProbe : public QlODBCEditRecordset {
public:
    // A probe is built straight on the dataset and not by Query, so it lives on the stack and
    // isn't given to ReleaseRecordset. Create must succeed before the other calls mean anything.
    explicit EditProbe(QlODBCDatasetVector* d) : QlODBCEditRecordset(d) {}
    // Counts from 0. It is -1 before the first record and on an empty recordset, and equals the
    // record count once a move has gone past the last one.
    int Position() const { return m_nCurrentPos; }
    // The tests look at the two low bits: 0 with nothing pending, 2 while a stored record is being
    // edited.
    int State() const { return m_nEditState; }
    // A copy in position order, so a test can take it, delete records, and still know which
    // identifier stood where.
    std::vector<int> Keyset() const { return std::vector<int>(m_aryIDs.begin(), m_aryIDs.end()); }
};

// The helpers are static and share one store, which lives as long as the test program. The tests
// stay apart by dataset name: each makes its own with Make, which first drops what an earlier run
// left under that name.
class ODBCEditRecordsetTest : public ODBCTestKit::ServerTest {
protected:
    static std::string SuiteDatabase()
    {
        // The suite name is appended in lower case, so ODBCEditRecordsetTest gives
        // odbc_editodbceditrecordsettest. The cast to unsigned char is needed because tolower is
        // undefined for a negative char. With no suite running the name stays odbc_edit.
        std::string name = "odbc_edit";
        if (const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite())
            for (const char* c = suite->name(); *c; ++c)
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        return name;
    }
    // A data source of the suite's store through the manager; made when
    // create is set.
    static QlDataSource* Connect(bool create)
    {
        // The caller owns the data source that comes back; Store and the tests put it in a
        // unique_ptr. Null means no database or no store. Each call makes a separate object, which
        // is how tests get a second writer with a view of its own.
        const std::string database = SuiteDatabase();
        if (Database(database).empty())
            return nullptr;
        QlDataSource* store = QlDataSourceManager::CreateDataSource(16);
        if (!store)
            return nullptr;
        // A reference, so the assignments below fill in the store's own connection settings. They
        // have to be made before Create or Open, which use them.
        QlDsConnection& c = store->GetConnectionInfo();
        c.m_nEngineType = static_cast<QlEngineType>(16);
        c.m_strDriver = PgTestServer::Driver();
        c.m_strServer = PgTestServer::Folder().c_str();
        c.m_strDatabase = database.c_str();
        c.m_strUser = "postgres";
        c.m_bAutoConnect = true;
        // With create set, Open is tried only when Create fails, so a database that can't be
        // created anew may still be opened. Without it, the store is only opened.
        if (!(create ? (store->Create() || store->Open()) : store->Open())) {
            // ADD_FAILURE records the failure but doesn't return, so the half-made store is
            // deleted here by hand and the caller gets null.
            ADD_FAILURE() << "no store: " << ODBCTestKit::DiagTexts();
            delete store;
            return nullptr;
        }
        return store;
    }
    static QlDataSource* Store()
    {
        // Made on the first call and kept by the static pointer. The flag makes a failed
        // connection final: later calls return null at once and don't wait for the server again. A
        // test may close and reopen this store, but must then fetch its datasets again by name.
        static std::unique_ptr<QlDataSource> store;
        static bool tried = false;
        if (!tried) {
            tried = true;
            store.reset(Connect(true));
        }
        return store.get();
    }
    static QlODBCConnection* Conn(QlDataSource* store = nullptr)
    {
        // Null stands for the suite's store. The result is dereferenced directly, so Store() has
        // to be known to be non-null by then, which SetUp and QL_EDIT_REQUIRE check before a test
        // body goes on.
        return dynamic_cast<QlODBCDatasource*>(store ? store : Store())->GetConnection();
    }
    static bool Exec(const std::string& sql)
    {
        // Runs on the suite store's own connection and so takes part in a transaction open there.
        // Because it goes around the recordset, neither the register nor a loaded keyset learns of
        // the change; tests use that to act as another client.
        const bool ok = Conn()->ExecUpdate(sql.c_str());
        EXPECT_TRUE(ok) << sql << ": " << ODBCTestKit::DiagTexts();
        return ok;
    }
    static int Count(const std::string& sql)
    {
        // A failed statement is told by the flag, not by the number. The statement needn't be a
        // count: tests also read single values such as VnMaxID and VnRecordCount this way.
        bool failed = false;
        const int n = static_cast<int>(Conn()->ExecStatCount(sql.c_str(), __FILE__, &failed));
        EXPECT_FALSE(failed) << sql;
        return n;
    }
    // The numbers of the first row of a statement.
    static std::vector<double> Row(const std::string& sql, int columns)
    {
        // Stays empty when the cursor can't be opened, the statement fails before its row is read,
        // or there is no row. Callers therefore check the size before they index into it.
        std::vector<double> out;
        QlODBCCursor cursor(Conn());
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return out;
        try {
            cursor.Prepare(sql.c_str());
            cursor.Execute();
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            if (cursor.Fetch() != SQL_NO_DATA)
                for (int c = 1; c <= columns; ++c) {
                    double v = 0;
                    SQLLEN indicator = 0;
                    SQLGetData(h, static_cast<SQLUSMALLINT>(c), SQL_C_DOUBLE, &v, 0, &indicator);
                    // NaN stands for a database null, so a caller can tell a null from a stored 0
                    // with std::isnan.
                    out.push_back(indicator == SQL_NULL_DATA ? std::nan("") : v);
                }
        } catch (QlODBCException* e) {
            ADD_FAILURE() << sql;
            // The exception is thrown as a pointer, so the handler has to free it. Control then
            // reaches the Close below, as on the normal path.
            delete e;
        }
        cursor.Close();
        return out;
    }
    static std::string Log()
    {
        // One line for each item, the code and then its description. It is streamed into failed
        // checks so that the messages behind a failure show up in the test output.
        std::string out;
        for (const QlLogItem& item : Records())
            out += std::to_string(static_cast<int>(item.m_nResID)) + ": " + item.m_strDescription.Cstr() + "\n";
        return out;
    }
    static void ClearLog()
    {
        // Closes the log and opens it again in memory. Tests call this right before the step they
        // look at, as otherwise a message from an earlier step could satisfy a Logged check or
        // spoil a check that nothing was logged.
        QlLogFile& log = QlLogFile::GetInstance(true);
        log.Close(1);
        log.Open(QlLogFile::Memory);
        log.SetFilterRepeat(0);
    }

    void SetUp() override
    {
        // The base class sets up first. A skip or a failed assertion here keeps the test body from
        // running, so a machine without the server reports skipped tests and not failed ones.
        ServerTest::SetUp();
        if (!PgTestServer::Available())
            GTEST_SKIP() << PgTestServer::Reason();
        ASSERT_NE(Store(), nullptr);
    }

    // A dataset of the type with the fields Name (text of 20) and Amount.
    static QlODBCDatasetVector* Make(const std::string& name, int type, QlDataSource* store = nullptr)
    {
        QlDataSource* s = store ? store : Store();
        // Drops a dataset left by an earlier run. The result is ignored, since having nothing to
        // drop is the usual case on a new database.
        s->DeleteDataset(name.c_str());
        QlDatasetVectorInfo info;
        info.m_strName = name.c_str();
        info.m_nType = static_cast<QlDataset::DatasetType>(type);
        info.m_bounds = QlRect2D(0, 0, 0, 0);
        // Null when the creation failed or gave another kind of dataset; callers assert on it. The
        // fields are added after Open, on the empty dataset, so no rows exist yet that would need
        // values for them.
        auto* d = dynamic_cast<QlODBCDatasetVector*>(s->CreateDatasetVector(info));
        if (!d)
            return nullptr;
        d->Open();
        EXPECT_TRUE(d->CreateField("Name", QlFieldInfo::Text, 20, 0)) << ODBCTestKit::DiagTexts();
        EXPECT_TRUE(d->CreateField("Amount", QlFieldInfo::Double, 8, 0)) << ODBCTestKit::DiagTexts();
        return d;
    }
    // The caller keeps the region. Tests pass a temporary's pointer to AddNew and let it die at
    // the end of that statement, before Update, so the recordset may not depend on the pointer
    // after AddNew returns.
    static std::unique_ptr<QlGeoRegion> Box(const QlRect2D& r)
    {
        auto g = std::make_unique<QlGeoRegion>();
        g->Make(r, 1);
        return g;
    }
    static QlQueryDef General(const std::string& filter = std::string(), int options = 3)
    {
        // The query type is left as QlQueryDef sets it. An empty filter takes all records: on the
        // five rows of edit_keys General() opens with a count of 5.
        QlQueryDef def;
        def.m_strFilter = filter.c_str();
        def.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        return def;
    }
    // The R-tree over the records (small leaves, whatever the count).
    static bool BuildRTree(QlODBCDatasetVector* d)
    {
        QlSpatialIndexInfo info(IndexRTree);
        info.m_nLeafParameter = 8;
        return d->BuildSpatialIndex(info) != 0;
    }
    static QlQueryDef Bounds(const QlRect2D& rect, int options)
    {
        // Only the rectangle limits the result, with no attribute filter. The options choose what
        // is loaded with the hits.
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::Bounds;
        def.m_bounds = rect;
        def.m_nOptions = static_cast<QlQueryDef::QueryOption>(options);
        return def;
    }
    static QlGeoPoint Point(double x, double y)
    {
        QlGeoPoint p;
        p.Make(x, y);
        return p;
    }
    // Adds a record through the recordset: its identifier, -1 on a failure.
    static int Add(QlRecordset* rs, const EditTestRecord& r)
    {
        // The order matters: AddNew starts the addition, the values go into it, and Update writes
        // it. A failed AddNew gives -1, as a failed Update does, so callers need only test for an
        // identifier above 0. After success the recordset stands on the new record.
        auto g = Box(r.box);
        if (!rs->AddNew(g.get(), 0))
            return -1;
        rs->SetFieldValue(QlString("Name"), QlVariant(QlString(r.name.c_str())));
        rs->SetFieldValue(QlString("Amount"), QlVariant(r.amount));
        return rs->Update();
    }
    static bool Meets(const QlRect2D& a, const QlRect2D& q)
    {
        // Edges count as part of a rectangle, so boxes that only touch do meet: a box from 0 to 8
        // meets a window that starts at 8.
        return a.left <= q.right && a.right >= q.left && a.bottom <= q.top && a.top >= q.bottom;
    }
    // What a read recordset (sorted) finds of every record.
    static EditTestRecords ReadAll(QlDatasetVector* d)
    {
        EditTestRecords out;
        QlQueryDef def;
        // The static cursor type asks for a read recordset in place of the edit recordset a plain
        // query gives, so the rows are checked by other code than the code that wrote them.
        def.m_nCursorType = QlQueryDef::OpenStatic;
        def.m_strSort = "ORDER BY VnID";
        QlRecordset* rs = d->Query(def);
        EXPECT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
        if (!rs)
            return out;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            EditTestRecord r;
            QlVariant name, amount;
            rs->GetFieldValue("Name", name);
            rs->GetFieldValue("Amount", amount);
            r.name = name.ToString().Cstr();
            r.amount = amount.ToDouble();
            // GetGeometry hands over an object that is deleted here for each record. Starting from
            // null keeps the delete harmless when a record has no geometry; such a record keeps an
            // empty default box.
            QlGeometry* g = nullptr;
            if (rs->GetGeometry(g) && g)
                r.box = g->GetBounds();
            delete g;
            // Keyed by identifier, so two rows with the same one would fall together and the map
            // would be smaller than the row count. Callers compare the sizes to catch that.
            out[rs->GetID()] = r;
        }
        d->ReleaseRecordset(rs);
        return out;
    }
    // The identifiers a bounds query gives.
    static std::set<int> Window(QlODBCDatasetVector* d, const QlRect2D& q)
    {
        std::set<int> ids;
        QlRecordset* rs = d->Query(Bounds(q, QlQueryDef::Attribute));
        EXPECT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
        if (!rs)
            return ids;
        // MoveFirst is only called when there are hits, because on an empty recordset it fails. An
        // empty set is therefore a normal answer, while a failed query also records a test
        // failure.
        if (!rs->IsEmpty())
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                ids.insert(rs->GetID());
        d->ReleaseRecordset(rs);
        return ids;
    }
    // Every record that meets a window is found, and only stored ones.
    static void ExpectWindows(QlODBCDatasetVector* d, const EditTestRecords& records)
    {
        // The first window covers the square the tests mostly work in, the next two cut parts out
        // of it. The fourth lies beside the diagonal where the seed boxes are placed, and the last
        // one reaches below zero.
        const QlRect2D windows[] = {QlRect2D(0, 1000, 1000, 0), QlRect2D(100, 400, 300, 200),
                                    QlRect2D(450, 560, 560, 450), QlRect2D(700, 800, 710, 790),
                                    QlRect2D(-50, 50, 20, -20)};
        for (const QlRect2D& w : windows) {
            // The check is one-sided. A record that meets the window and isn't returned is a
            // failure, but a returned record that doesn't meet it passes as long as it is stored,
            // so an index may answer with more candidates than needed.
            const std::set<int> got = Window(d, w);
            for (const auto& r : records) {
                if (Meets(r.second.box, w)) {
                    EXPECT_TRUE(got.count(r.first)) << "record " << r.first << " missed by " << w.left << "," << w.bottom;
                }
            }
            for (int id : got)
                EXPECT_TRUE(records.count(id)) << "record " << id << " is not stored";
        }
    }
};

// This has to be a macro: GTEST_SKIP and ASSERT_NE return from the function they stand in, and in
// a helper they would leave only the helper. The do-while makes it one statement that takes a
// semicolon.
#define QL_EDIT_REQUIRE()                            \
    do {                                             \
        if (!PgTestServer::Available())              \
            GTEST_SKIP() << PgTestServer::Reason();  \
        ASSERT_NE(Store(), nullptr);                 \
    } while (0)

}  // namespace

TEST_F(ODBCEditRecordsetTest, MainRoadAddEditDeleteAndReopen)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_road", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    EditTestRecords expected;
    // Seed records, then the R-tree over them.
    {
        QlRecordset* rs = d->Query(QlQueryDef());
        // A query definition left at its defaults must give the edit recordset; the cast proves
        // which class came back.
        ASSERT_NE(dynamic_cast<QlODBCEditRecordset*>(rs), nullptr) << ODBCTestKit::DiagTexts();
        EXPECT_TRUE(rs->CanUpdate());
        for (int i = 0; i < 40; ++i) {
            // The seeds lie on a diagonal, 20 apart and 8 wide, so none touch: seed 3 covers 60 to
            // 68 and the last, seed 39, covers 780 to 788. A small window can therefore pick out
            // one record.
            EditTestRecord r{"seed " + std::to_string(i), i * 1.5,
                             QlRect2D(i * 20, i * 20 + 8, i * 20 + 8, i * 20)};
            const int id = Add(rs, r);
            ASSERT_GT(id, 0) << Log();
            EXPECT_EQ(rs->GetID(), id);
            expected[id] = r;
        }
        d->ReleaseRecordset(rs);
    }
    ASSERT_TRUE(BuildRTree(d)) << Log();

    // Opened anew after the index was built, so the writes below go through a recordset that has
    // an R-tree to keep up to date.
    QlRecordset* rs = d->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->GetRecordCount(), 40);
    // An addition: the identifier drawn, the register counted and grown.
    const EditTestRecord added{"north", 2.5, QlRect2D(900, 990, 990, 900)};
    const int id = Add(rs, added);
    ASSERT_GT(id, 0) << Log();
    expected[id] = added;
    EXPECT_EQ(rs->GetRecordCount(), 41);
    EXPECT_EQ(rs->GetID(), id);
    // The register row holds the dataset's count and bounds. It is read from the server directly,
    // so the check doesn't rest on what the dataset object remembers.
    const std::string reg = "select VnRecordCount, VnLeft, VnRight, VnTop, VnBottom from VnRegister where VnDatasetID = " +
                            std::to_string(d->GetID());
    std::vector<double> row = Row(reg, 5);
    ASSERT_EQ(row.size(), 5u);
    // 40 seeds and one addition make 41. The bounds are compared with "at most" and "at least"
    // because they must enclose the records, from 0 to 990, but may be larger.
    EXPECT_EQ(row[0], 41);
    EXPECT_LE(row[1], 0);
    EXPECT_GE(row[2], 990);
    EXPECT_GE(row[3], 990);
    EXPECT_LE(row[4], 0);
    // The index was told: the new record carries a key of its own.
    EXPECT_NE(Count("select VnKey from edit_road where VnID = " + std::to_string(id)), -2);
    EXPECT_TRUE(Window(d, QlRect2D(950, 960, 960, 950)).count(id));

    // An edit of a seed record's attributes and geometry.
    ASSERT_TRUE(rs->MoveTo(3));
    const int edited = rs->GetID();
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue(QlString("Name"), QlString("moved")));
    EditTestRecord moved{"moved", expected[edited].amount, QlRect2D(600, 640, 640, 600)};
    auto g = Box(moved.box);
    ASSERT_TRUE(rs->SetGeometry(*g));
    QlVariant pending;
    // Read before Update: the recordset must answer with the value set in the pending edit, not
    // with the stored one.
    ASSERT_TRUE(rs->GetFieldValue("Name", pending));
    EXPECT_EQ(std::string(pending.ToString().Cstr()), "moved");
    EXPECT_EQ(rs->Update(), edited) << Log();
    expected[edited] = moved;
    // Both places are queried. Finding the record at 610 to 620 shows that the index has its new
    // box; not finding it at 61 to 62 shows that the old entry is gone.
    EXPECT_TRUE(Window(d, QlRect2D(610, 620, 620, 610)).count(edited));
    EXPECT_FALSE(Window(d, QlRect2D(61, 62, 62, 61)).count(edited));

    // A move settles a pending edit.
    ASSERT_TRUE(rs->MoveTo(5));
    const int settled = rs->GetID();
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue(QlString("Amount"), QlVariant(77.25)));
    // No Update is called: the move itself must write the edit. The value is checked after moving
    // back, and again after the store has been reopened, which shows that it reached the server.
    ASSERT_TRUE(rs->MoveNext());
    expected[settled].amount = 77.25;
    ASSERT_TRUE(rs->MovePrev());
    QlVariant amount;
    ASSERT_TRUE(rs->GetFieldValue("Amount", amount));
    EXPECT_EQ(amount.ToDouble(), 77.25);

    // A deletion: the row, the count and the index entry go.
    ASSERT_TRUE(rs->MoveTo(10));
    const int deleted = rs->GetID();
    ASSERT_TRUE(rs->Delete()) << Log();
    // The local map follows every write by hand. It is the reference for the final comparison, so
    // an operation added to this test must change it too.
    expected.erase(deleted);
    EXPECT_EQ(rs->GetRecordCount(), 40);
    EXPECT_EQ(Count("select count(*) from edit_road where VnID = " + std::to_string(deleted)), 0);
    EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())), 40);
    d->ReleaseRecordset(rs);

    // Closed and opened again, a read recordset and the R-tree find exactly
    // what was written.
    Store()->Close();
    ASSERT_TRUE(Store()->Open()) << Log();
    d = dynamic_cast<QlODBCDatasetVector*>(Store()->GetDataset("edit_road"));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->Open());
    const EditTestRecords read = ReadAll(d);
    ASSERT_EQ(read.size(), expected.size());
    for (const auto& e : expected) {
        ASSERT_TRUE(read.count(e.first)) << e.first;
        const EditTestRecord& r = read.at(e.first);
        EXPECT_EQ(r.name, e.second.name) << e.first;
        EXPECT_EQ(r.amount, e.second.amount) << e.first;
        // Exact equality is intended for amounts and boxes: the values are stored as doubles and
        // must come back bit for bit, without rounding on the way through text.
        EXPECT_EQ(r.box, e.second.box) << e.first;
    }
    ExpectWindows(d, expected);
    EXPECT_EQ(d->GetObjectCount(), static_cast<int>(expected.size()));
}

TEST_F(ODBCEditRecordsetTest, LibraryTilesFollowAddsMovesAndDeletes)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_tiles", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    EditTestRecords expected;
    QlRecordset* rs = d->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    for (int i = 0; i < 30; ++i) {
        // The seed boxes are 10 wide and 30 apart and reach up to 880. This is the area the tiles
        // are made for, so the box added at 2000 and the one moved to -700 both lie outside it.
        EditTestRecord r{"seed", 1, QlRect2D(i * 30, i * 30 + 10, i * 30 + 10, i * 30)};
        const int id = Add(rs, r);
        ASSERT_GT(id, 0) << Log();
        expected[id] = r;
    }
    d->ReleaseRecordset(rs);
    QlSpatialIndexInfo info(250, 250);
    info.m_nIndexType = IndexLibTile;
    ASSERT_TRUE(d->BuildSpatialIndex(info)) << Log();

    rs = d->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    // Added far outside every tile, moved out of its tile, deleted.
    const EditTestRecord far{"far", 2, QlRect2D(2000, 2010, 2010, 2000)};
    const int added = Add(rs, far);
    ASSERT_GT(added, 0) << Log();
    expected[added] = far;
    // The fifth record, whose seed box runs from 120 to 130. The last window check for it covers
    // just that box, to show that the record is no longer found there.
    ASSERT_TRUE(rs->MoveTo(4));
    const int moved = rs->GetID();
    ASSERT_TRUE(rs->Edit());
    EditTestRecord there{"seed", 1, QlRect2D(-700, -690, -690, -700)};
    auto g = Box(there.box);
    ASSERT_TRUE(rs->SetGeometry(*g));
    EXPECT_EQ(rs->Update(), moved) << Log();
    expected[moved] = there;
    ASSERT_TRUE(rs->MoveTo(9));
    const int deleted = rs->GetID();
    ASSERT_TRUE(rs->Delete()) << Log();
    expected.erase(deleted);
    d->ReleaseRecordset(rs);

    // Every record lies in the tile it names, and each tile counts its own.
    const std::string tiles = "Lib_edit_tiles";
    // Counts the records whose named tile is absent or doesn't enclose them on all four sides. It
    // must be 0 also for the two records put outside the first tiles, so they need a tile that
    // covers them.
    EXPECT_EQ(Count("select count(*) from edit_tiles r where not exists (select 1 from " + tiles +
                    " t where t.VnID = r.VnLibTileID and t.VnSdriW <= r.VnSdriW and t.VnSdriE >= r.VnSdriE"
                    " and t.VnSdriS <= r.VnSdriS and t.VnSdriN >= r.VnSdriN)"),
              0);
    // Compares each tile's stored count with the rows that name it. A move between tiles has to
    // lower one count and raise the other, and a delete has to lower one; leaving either out shows
    // up here.
    EXPECT_EQ(Count("select count(*) from " + tiles + " t where VnRecordCount <> (select count(*) from edit_tiles r"
                    " where r.VnLibTileID = t.VnID)"),
              0);
    EXPECT_TRUE(Window(d, QlRect2D(2004, 2006, 2006, 2004)).count(added));
    EXPECT_TRUE(Window(d, QlRect2D(-696, -694, -694, -696)).count(moved));
    EXPECT_FALSE(Window(d, QlRect2D(120, 130, 130, 120)).count(moved));
    ExpectWindows(d, expected);
}

TEST_F(ODBCEditRecordsetTest, KeysetPositionsAndIdentifiers)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_keys", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    // Stored identifiers 3, 5, 7, -7 and 9, with names after them.
    Exec("insert into edit_keys (VnID, Name, Amount, VnSdriW, VnSdriN, VnSdriE, VnSdriS) values "
         "(3,'three',3,0,1,1,0),(5,'five',5,0,1,1,0),(7,'seven',7,0,1,1,0),(-7,'minus seven',-7,2,3,3,2),"
         "(9,'nine',9,0,1,1,0)");
    // The rows were inserted by plain SQL, which leaves the register's count as it was, so the
    // dataset must count its records again before the recordsets are opened.
    ASSERT_TRUE(d->ComputeRecCount());

    {
        SCOPED_TRACE("positions of a general query of three records");
        EditProbe rs(d);
        // Leaves the records 3, 5 and 7: the filter on Amount drops -7, whose amount is negative,
        // and the one on VnID drops 9.
        ASSERT_TRUE(rs.Create(General("Amount > 0 and VnID < 9"))) << Log();
        EXPECT_EQ(rs.GetRecordCount(), 3);
        EXPECT_EQ(rs.Position(), 0);
        EXPECT_TRUE(rs.MoveLast());
        EXPECT_EQ(rs.Position(), 2);
        // Stepping from the last record to the position after it succeeds and sets the end. Only
        // the next step, from that position, fails and is logged.
        EXPECT_TRUE(rs.MoveNext());
        EXPECT_TRUE(rs.IsEOF());
        ClearLog();
        EXPECT_FALSE(rs.MoveNext());
        EXPECT_TRUE(Logged(29261));
        // With three records at positions 0 to 2, position 3 is the end position and may be moved
        // to; 4 is refused.
        EXPECT_TRUE(rs.MoveTo(3));
        ClearLog();
        EXPECT_FALSE(rs.MoveTo(4));
        EXPECT_TRUE(Logged(30045));
        EXPECT_TRUE(rs.MoveFirst());
        EXPECT_TRUE(rs.MovePrev());
        EXPECT_EQ(rs.Position(), -1);
        ClearLog();
        EXPECT_FALSE(rs.MovePrev());
        EXPECT_TRUE(Logged(29260));
        // Before the first record there is no current one, and the identifier is 0.
        EXPECT_EQ(rs.GetID(), 0);
        ClearLog();
        // Move is relative: from -1, three steps lead to position 2, the last record. Two more
        // would lead to 4, past the end position 3, and six back would lead below -1, so both are
        // refused.
        EXPECT_TRUE(rs.Move(3));
        EXPECT_FALSE(rs.Move(2));
        EXPECT_TRUE(Logged(24377));
        EXPECT_FALSE(rs.Move(-6));
        EXPECT_TRUE(Logged(24378));
        QlVariant v;
        ClearLog();
        EXPECT_FALSE(rs.GetFieldValue(999, v));
        EXPECT_TRUE(Logged(24375));
        rs.MoveFirst();
        // Field indexes start at 0, so the field count is the first index out of range.
        EXPECT_FALSE(rs.GetFieldValue(rs.GetFieldCount(), v));
        EXPECT_FALSE(rs.GetFieldValue("NoSuchField", v));
    }
    {
        SCOPED_TRACE("an empty query");
        EditProbe rs(d);
        ASSERT_TRUE(rs.Create(General("Amount > 100")));
        EXPECT_EQ(rs.GetRecordCount(), 0);
        // An empty recordset opens without error and stands at -1. Moving to the first record
        // fails, but Delete answers true because nothing is left to do.
        EXPECT_EQ(rs.Position(), -1);
        ClearLog();
        QlVariant v;
        EXPECT_FALSE(rs.MoveFirst());
        EXPECT_FALSE(rs.GetFieldValue("Name", v));
        EXPECT_TRUE(Logged(30040));
        EXPECT_TRUE(rs.Delete());
    }
    {
        SCOPED_TRACE("negative stored identifiers");
        EditProbe rs(d);
        ASSERT_TRUE(rs.Create(General()));
        EXPECT_EQ(rs.GetRecordCount(), 5);
        // Both 7 and -7 are stored here. SeekID prefers the record with exactly the sign asked
        // for, while GetID gives the identifier without its sign, so the name is what tells the
        // two apart.
        ASSERT_TRUE(rs.SeekID(-7));
        EXPECT_EQ(rs.GetID(), 7);
        QlVariant name;
        ASSERT_TRUE(rs.GetFieldValue("Name", name));
        EXPECT_EQ(std::string(name.ToString().Cstr()), "minus seven");
        ASSERT_TRUE(rs.SeekID(7));
        ASSERT_TRUE(rs.GetFieldValue("Name", name));
        EXPECT_EQ(std::string(name.ToString().Cstr()), "seven");
        // The record stored as -7 is deleted, never the one stored as 7.
        ASSERT_TRUE(rs.SeekID(-7));
        ASSERT_TRUE(rs.Delete()) << Log();
        EXPECT_EQ(Count("select count(*) from edit_keys where VnID = 7"), 1);
        EXPECT_EQ(Count("select count(*) from edit_keys where VnID = -7"), 0);
        EXPECT_EQ(rs.GetRecordCount(), 4);
        // Now 7 is the only one: SeekID(-7) finds it by the other sign.
        EXPECT_TRUE(rs.SeekID(-7));
        EXPECT_EQ(rs.GetID(), 7);
        // A seek that finds nothing fails and leaves the position alone: the current record is
        // still 7.
        EXPECT_FALSE(rs.SeekID(8));
        EXPECT_EQ(rs.GetID(), 7);
    }
    {
        SCOPED_TRACE("a stored -7 geometry carries -7");
        auto box = Box(QlRect2D(2, 3, 3, 2));
        EditProbe writer(d);
        ASSERT_TRUE(writer.Create(General()));
        ASSERT_TRUE(writer.AddNew(box.get(), 0));
        const int id = writer.Update();
        ASSERT_GT(id, 0);
        // Turns the stored identifier negative behind the recordsets. A new recordset is then
        // opened, so that its keyset holds the negative one.
        Exec("update edit_keys set VnID = -VnID where VnID = " + std::to_string(id));
        EditProbe rs(d);
        ASSERT_TRUE(rs.Create(General()));
        ASSERT_TRUE(rs.SeekID(-id));
        QlGeometry* g = nullptr;
        ASSERT_TRUE(rs.GetGeometry(g)) << Log();
        ASSERT_NE(g, nullptr);
        // The geometry carries the identifier as stored, with its sign, while the recordset
        // reports it without. Code that compares the two has to allow for that.
        EXPECT_EQ(g->GetID(), -id);
        EXPECT_EQ(rs.GetID(), id);
        EXPECT_EQ(g->GetBounds(), QlRect2D(2, 3, 3, 2));
        delete g;
        // Removed again so that the blocks below find only the four records 3, 5, 7 and 9.
        Exec("delete from edit_keys where VnID = " + std::to_string(-id));
    }
    {
        SCOPED_TRACE("identifiers in the caller's order, a descending sort, missing ones left out");
        // The list asked for is 5, 1000, 3, 9, 5. The second 5 is dropped and 1000 isn't stored,
        // so without a sort the keyset is 5, 3, 9 in the caller's order; the descending sort makes
        // it 9, 5, 3.
        const std::vector<std::pair<std::string, std::vector<int>>> cases = {
            {"", {5, 3, 9}}, {"ORDER BY VnID DESC", {9, 5, 3}}};
        for (const auto& c : cases) {
            QlQueryDef def;
            def.m_nQueryType = QlQueryDef::IDs;
            for (int id : {5, 1000, 3, 9, 5})
                def.m_ids.Add(id);
            def.m_strSort = c.first.c_str();
            EditProbe rs(d);
            ASSERT_TRUE(rs.Create(def)) << Log();
            EXPECT_EQ(rs.Keyset(), c.second) << c.first;
            EXPECT_EQ(rs.GetRecordCount(), 3);
        }
        EditProbe rs(d);
        QlString key("VnID");
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::IDs;
        def.m_ids.Add(1000);
        // When none of the identifiers exist the query still succeeds and opens empty.
        ASSERT_TRUE(rs.Create(def));
        EXPECT_TRUE(rs.IsEmpty());
        // The identifiers of another field's values.
        QlQueryDef byAmount;
        byAmount.m_nQueryType = QlQueryDef::IDs;
        // The numbers are now looked up in Amount, and the keyset holds the identifiers of the
        // rows found. The sets are compared because the order of the result isn't laid down here.
        byAmount.m_strKeyField = "Amount";
        byAmount.m_ids.Add(5);
        byAmount.m_ids.Add(9);
        EditProbe values(d);
        ASSERT_TRUE(values.Create(byAmount)) << Log();
        const std::vector<int> keys = values.Keyset();
        EXPECT_EQ(std::set<int>(keys.begin(), keys.end()), (std::set<int>{5, 9}));
    }
    {
        SCOPED_TRACE("a general query under a join counts its keyset");
        Exec("drop table if exists edit_join");
        Exec("create table edit_join (k int)");
        // The value 3 stands twice, so the inner join gives the record "three" twice and "five"
        // once. Unlike the repeated number in an identifier list, these repeats stay: the count is
        // 3, and each position must read its row.
        Exec("insert into edit_join values (3), (3), (5)");
        QlQueryDef def;
        QlJoinItem join;
        join.m_nJoinType = QlJoinItem::InnerJoin;
        join.m_strForeignTable = "edit_join";
        join.m_strJoinFilter = "edit_join.k = edit_keys.VnID";
        def.m_joinItems.Add(join);
        EditProbe rs(d);
        ASSERT_TRUE(rs.Create(def)) << Log();
        EXPECT_EQ(rs.GetRecordCount(), 3);
        std::multiset<std::string> names;
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
            QlVariant name;
            ASSERT_TRUE(rs.GetFieldValue("Name", name)) << Log();
            names.insert(name.ToString().Cstr());
        }
        EXPECT_EQ(names, (std::multiset<std::string>{"three", "three", "five"}));
    }
    {
        SCOPED_TRACE("an R-tree bounds query without hits opens empty");
        ASSERT_TRUE(BuildRTree(d)) << Log();
        // Lies in the gap above the boxes from 0 to 1, and the box from 2 to 3 has been deleted,
        // so the index has no hit. The query must give an empty recordset and not null.
        const QlRect2D empty(1.5, 1.9, 1.9, 1.5);
        QlRecordset* rs = d->Query(Bounds(empty, QlQueryDef::Geometry | QlQueryDef::Attribute));
        ASSERT_NE(rs, nullptr) << Log();
        EXPECT_TRUE(rs->IsEmpty());
        // Adding into it works the same.
        auto box = Box(QlRect2D(1.6, 1.8, 1.8, 1.6));
        ASSERT_TRUE(rs->AddNew(box.get(), 0));
        const int id = rs->Update();
        EXPECT_GT(id, 0) << Log();
        EXPECT_EQ(rs->GetRecordCount(), 1);
        EXPECT_TRUE(Window(d, empty).count(id));
        d->ReleaseRecordset(rs);
    }
}

TEST_F(ODBCEditRecordsetTest, LoadedRowsFollowTheKeysetAcrossBlocks)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_blocks", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    // Record g is named "n" and its number, with half its number as amount, so a value read at any
    // position tells which record it came from.
    Exec("insert into edit_blocks (VnID, Name, Amount) select g, 'n' || g, g * 0.5 from generate_series(1, 6000) g");
    ASSERT_TRUE(d->ComputeRecCount());
    // The keyset in the caller's (descending) order, some of its records
    // gone before their rows are loaded (opening loads the first block, of
    // 256 positions or, where the identifiers go as one list, 2048): each
    // position reads its own record.
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    // The list runs downwards from 6000, so position p holds the identifier 6000 - p. Every check
    // below is built on this.
    for (int id = 6000; id >= 1; --id)
        def.m_ids.Add(id);
    EditProbe rs(d);
    ASSERT_TRUE(rs.Create(def)) << Log();
    ASSERT_EQ(rs.GetRecordCount(), 6000);
    // Removes 7, 507, 1007, 1507, 2007 and 2507, six rows, after the keyset was made. They stand
    // at positions 3493 to 5993, beyond the first block, so their rows haven't been loaded yet.
    // The lambda below repeats the same condition.
    Exec("delete from edit_blocks where VnID % 500 = 7 and VnID < 3000");
    auto deleted = [](int id) { return id % 500 == 7 && id < 3000; };
    int read = 0, gone = 0;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        const int id = rs.GetID();
        EXPECT_EQ(id, 6000 - rs.Position());
        QlVariant name, amount;
        ASSERT_TRUE(rs.GetFieldValue("Name", name));
        ASSERT_TRUE(rs.GetFieldValue("Amount", amount));
        // A vanished row keeps its place in the keyset, and the read itself succeeds with a null
        // value. Were it skipped, the rows after it would slip by one position and show the names
        // of other records.
        if (deleted(id)) {
            EXPECT_EQ(name.GetType(), QlVariant::VarNull) << id;
            ++gone;
            continue;
        }
        EXPECT_EQ(std::string(name.ToString().Cstr()), "n" + std::to_string(id));
        EXPECT_EQ(amount.ToDouble(), id * 0.5);
        ++read;
    }
    EXPECT_EQ(read, 5994);
    EXPECT_EQ(gone, 6);
    // Random positions, backwards too.
    for (int p : {4500, 3, 5999, 2048, 2047, 256, 255, 0, 5120}) {
        ASSERT_TRUE(rs.MoveTo(p));
        QlVariant name;
        ASSERT_TRUE(rs.GetFieldValue("Name", name));
        if (!deleted(6000 - p)) {
            EXPECT_EQ(std::string(name.ToString().Cstr()), "n" + std::to_string(6000 - p)) << p;
        }
    }
}

TEST_F(ODBCEditRecordsetTest, AddsDrawTheirIdentifiersAndRowsComeInAnyOrder)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_order", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    // Adds through one recordset: the first draws through the data source,
    // the later ones in their write; the identifiers follow one another.
    const std::string counter = "select VnMaxID from VnMaxIDs where VnDatasetID = " + std::to_string(d->GetID());
    // The counter holds the last identifier drawn, so the next additions are expected to get
    // before + 1, before + 2 and so on, up to before + 40.
    const int before = Count(counter);
    const int n = 40;
    // Width and height grow with the identifier, so no two boxes are alike, and a geometry paired
    // with the wrong record can't go unnoticed.
    auto boxOf = [](int id) { return QlRect2D(id, id + 0.5 + id * 0.01, id + 1 + id * 0.02, id); };
    {
        QlRecordset* rs = d->Query(General());
        ASSERT_NE(rs, nullptr) << Log();
        for (int i = 1; i <= n; ++i) {
            const int id = Add(rs, {"r" + std::to_string(i), double(i), boxOf(before + i)});
            ASSERT_EQ(id, before + i) << Log();
        }
        d->ReleaseRecordset(rs);
    }
    // After forty additions the counter stands exactly forty higher: no identifier was reserved
    // and then left unused once the recordset was released.
    EXPECT_EQ(Count(counter), before + n);
    EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())), n);
    // Identifiers in an order the server's rows do not follow: each
    // position's record reads its own geometry and values.
    QlQueryDef def;
    def.m_nQueryType = QlQueryDef::IDs;
    // Takes the identifiers from both ends by turns. Counted from before, the order is 40, 1, 39,
    // 2, 38 and so on to 20, each once, which neither an ascending nor a descending result from
    // the server matches.
    for (int k = 0; k < n; ++k)
        def.m_ids.Add(before + (k % 2 ? k / 2 + 1 : n - k / 2));
    EditProbe rs(d);
    ASSERT_TRUE(rs.Create(def)) << Log();
    ASSERT_EQ(rs.GetRecordCount(), n);
    QlGeometry* g = nullptr;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        const int id = rs.GetID();
        EXPECT_EQ(id, def.m_ids[rs.Position()]);
        ASSERT_TRUE(rs.GetGeometry(g)) << id;
        EXPECT_EQ(g->GetBounds(), boxOf(id)) << id;
        QlVariant amount;
        ASSERT_TRUE(rs.GetFieldValue("Amount", amount));
        EXPECT_EQ(amount.ToDouble(), double(id - before));
    }
    delete g;
}

TEST_F(ODBCEditRecordsetTest, WritesInATransactionRaiseTheRegisterAtItsEnd)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_trans", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    const std::string id = std::to_string(d->GetID());
    // Another data source sees what is committed.
    std::unique_ptr<QlDataSource> other(Connect(false));
    ASSERT_NE(other, nullptr);
    auto* od = dynamic_cast<QlODBCDatasetVector*>(other->GetDataset("edit_trans"));
    ASSERT_TRUE(od && od->Open());
    auto committed = [&] { return Row("select count(*) from edit_trans", 1); };
    // Reads the register on the connection of the store passed in. Through the other store it
    // shows what has been committed, while the writing store also sees its own open changes. Count
    // can't do this, as it is tied to the suite's store.
    auto registered = [&](QlDataSource* s) {
        QlODBCConnection* c = Conn(s);
        bool failed = false;
        const int n = static_cast<int>(
            c->ExecStatCount(("select VnRecordCount from VnRegister where VnDatasetID = " + id).c_str(), "", &failed));
        EXPECT_FALSE(failed);
        return n;
    };
    auto boxOf = [](int k) { return QlRect2D(10 * k, 10 * k + 5, 10 * k + 5, 10 * k); };
    QlRecordset* rs = d->Query(General());
    ASSERT_NE(rs, nullptr) << Log();
    std::set<int> ids;
    {
        SCOPED_TRACE("committed: adds and a delete, the register raised once");
        ASSERT_TRUE(Store()->BeginTrans());
        for (int k = 1; k <= 6; ++k) {
            const int got = Add(rs, {"t" + std::to_string(k), double(k), boxOf(k)});
            ASSERT_GT(got, 0) << Log();
            // The insertion into the set fails for an identifier seen before, so this one set
            // checks across all blocks of the test that none is given twice.
            EXPECT_TRUE(ids.insert(got).second) << got;
        }
        // Six rows are written but not committed, so the other store must still read 0 in the
        // register, while the dataset that wrote them answers 6.
        EXPECT_EQ(registered(other.get()), 0);
        // A read of the register on the writing connection sees the writes.
        EXPECT_EQ(d->GetObjectCount(), 6);
        ASSERT_TRUE(rs->MoveLast());
        const int last = rs->GetID();
        ASSERT_TRUE(rs->Delete()) << Log();
        ids.erase(last);
        Store()->Commit();
        EXPECT_FALSE(Store()->IsTransStarted());
        // Six additions less one deletion. The register is raised only as the transaction ends,
        // and must then show the net number.
        EXPECT_EQ(registered(other.get()), 5);
        const QlRect2D b = od->GetBoundsDirectly();
        // Only the five records that stayed need to be enclosed. The bounds may still cover the
        // deleted sixth box, so equality isn't asked for.
        for (int k = 1; k <= 5; ++k) {
            const QlRect2D r = boxOf(k);
            EXPECT_TRUE(b.left <= r.left && b.right >= r.right && b.bottom <= r.bottom && b.top >= r.top) << k;
        }
    }
    {
        SCOPED_TRACE("rolled back: neither rows nor counts stay");
        ASSERT_TRUE(Store()->BeginTrans());
        // These identifiers are left out of the set on purpose: after the rollback the counter may
        // give them out again.
        for (int k = 7; k <= 9; ++k)
            ASSERT_GT(Add(rs, {"r" + std::to_string(k), double(k), boxOf(k)}), 0) << Log();
        Store()->Rollback();
        // Both views must return to 5: the committed register, and the count the writing dataset
        // holds, which had been raised within the transaction.
        EXPECT_EQ(registered(other.get()), 5);
        EXPECT_EQ(d->GetObjectCount(), 5);
    }
    {
        SCOPED_TRACE("after the rollback: identifiers the counter gives, none twice");
        // The other writer draws first: what the rolled-back transaction
        // had reserved is the counter's again.
        QlRecordset* ors = od->Query(General());
        ASSERT_NE(ors, nullptr);
        for (int k = 0; k < 8; ++k) {
            const int theirs = Add(ors, {"b", 2, boxOf(11 + k)});
            ASSERT_GT(theirs, 0) << Log();
            EXPECT_TRUE(ids.insert(theirs).second) << theirs;
        }
        od->ReleaseRecordset(ors);
        // This recordset took part in the rolled-back transaction. Were it to go on with
        // identifiers reserved there, it would hit one that the other writer has drawn in the
        // meantime, and the set or the server would show it.
        const int mine = Add(rs, {"a", 1, boxOf(10)});
        ASSERT_GT(mine, 0) << Log();
        EXPECT_TRUE(ids.insert(mine).second) << mine;
    }
    d->ReleaseRecordset(rs);
    const std::vector<double> rows = committed();
    ASSERT_EQ(rows.size(), 1u);
    // Five committed rows, eight of the other writer and one more here make 14, in the table and
    // in the register alike.
    EXPECT_EQ(rows[0], 14);
    EXPECT_EQ(registered(Store()), 14);
}

// A write the server refuses inside a transaction of the data source undoes
// only itself: the earlier writes stay and the transaction goes on.
TEST_F(ODBCEditRecordsetTest, ARefusedWriteInATransactionLeavesTheOthers)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_refused", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    // The rule lives on the server alone, so a large amount passes the recordset's own handling
    // and is refused only when the row is written. That is the case under test.
    ASSERT_TRUE(Exec("alter table edit_refused add constraint edit_refused_amount check (amount < 1000)"));
    auto boxOf = [](int k) { return QlRect2D(10 * k, 10 * k + 5, 10 * k + 5, 10 * k); };
    QlRecordset* rs = d->Query(General());
    ASSERT_NE(rs, nullptr) << Log();
    ASSERT_TRUE(Store()->BeginTrans());
    const int first = Add(rs, {"a", 1, boxOf(1)});
    ASSERT_GT(first, 0) << Log();
    ASSERT_GT(Add(rs, {"b", 2, boxOf(2)}), 0) << Log();
    ClearLog();
    EXPECT_EQ(Add(rs, {"c", 5000, boxOf(3)}), -1);
    EXPECT_TRUE(Logged(29612)) << Log();
    // A refused edit of a record written before.
    ASSERT_TRUE(rs->SeekID(first));
    ASSERT_TRUE(rs->Edit());
    ASSERT_TRUE(rs->SetFieldValue(QlString("Amount"), QlVariant(9000.0)));
    ClearLog();
    EXPECT_EQ(rs->Update(), -1);
    EXPECT_TRUE(Logged(29612)) << Log();
    EXPECT_TRUE(Store()->IsTransStarted());
    // The query itself is part of the test: PostgreSQL turns down further statements in a
    // transaction after an error until it is rolled back, wholly or to a savepoint. An answer of 2
    // shows that only the refused writes were undone.
    EXPECT_EQ(Count("select count(*) from edit_refused"), 2);
    ASSERT_GT(Add(rs, {"d", 4, boxOf(4)}), 0) << Log();
    // The refused addition must not leave an entry in the keyset, so the count is 3 and not 4.
    EXPECT_EQ(rs->GetRecordCount(), 3);
    Store()->Commit();
    EXPECT_FALSE(Store()->IsTransStarted());
    d->ReleaseRecordset(rs);
    EXPECT_EQ(Count("select count(*) from edit_refused"), 3);
    // Amount 1 still belongs to "a": the refused change to 9000 left the earlier value in place.
    EXPECT_EQ(Count("select count(*) from edit_refused where amount in (1, 2, 4) and name in ('a', 'b', 'd')"), 3);
    EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())), 3);
}

// Writes one after another through one recordset, inside and outside a
// transaction, whose values change size (texts longer and shorter, null,
// doubles of short and long texts, geometries of 5 and 801 points), whose
// columns change from one addition to the next, with edits between: every
// row holds what its write set.
TEST_F(ODBCEditRecordsetTest, SuccessiveWritesOfChangingValuesStoreEachAsSet)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_sizes", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    // What a write sets: a name (none: not set; "\x01": null), an amount
    // (NaN: not set), the vertices of a circle-like ring (0: a box), an
    // edit of the record added so many writes before (0: an addition).
    struct Write {
        const char* name;
        double amount;
        int vertices;
        int editBack;
    };
    // NaN equals nothing, not even itself, so it is recognised with std::isnan further down and
    // never by comparison.
    const double unset = std::nan("");
    // The order is chosen so that consecutive writes differ in length and in the columns they set.
    // Counting back over additions, the edit three back meets the record named "bc", and the edit
    // two back meets the one whose name was too long, where only the geometry changes.
    const Write writes[] = {
        {"a", 1, 0, 0},
        {"twenty characters..", 0.1, 800, 0},
        {"", -123456.78901234567, 0, 0},
        {"\x01", 1e-300, 800, 0},
        {"bc", unset, 0, 0},
        {nullptr, 5e307, 0, 0},
        {"a text longer than its twenty", 2, 0, 0},
        {"edited", 7.25, 800, 3},
        {"d", 3, 0, 0},
        {nullptr, unset, 800, 2},
        {"\x01", -0.0, 0, 0},
        {"short", 1.5, 0, 0},
    };
    struct Expected {
        std::string name;  // "\x01": null
        double amount;     // NaN: null
        QlRect2D bounds;
    };
    std::map<int, Expected> expected;
    std::vector<int> added;
    auto ring = [](int k, int vertices) {
        auto g = std::make_unique<QlGeoRegion>();
        const QlRect2D box(10 * k, 10 * k + 4, 10 * k + 3, 10 * k);
        // No vertices gives a small box. Otherwise the points go once around a circle of radius 2,
        // and the first point is repeated to close the ring, so 800 vertices make 801 points.
        if (vertices == 0) {
            g->Make(box, 1);
            return g;
        }
        QlArray<QlPoint2D> points;
        for (int i = 0; i < vertices; ++i) {
            const double a = 2 * M_PI * i / vertices;
            points.Add(QlPoint2D(10 * k + 2 + 2 * std::cos(a), 10 * k + 2 + 2 * std::sin(a)));
        }
        points.Add(points[0]);
        g->Make(points.GetData(), points.GetSize());
        return g;
    };
    // The same writes run first on their own and then within one transaction, where the rows
    // become permanent with the commit. Each pass adds ten records, so twenty are expected at the
    // end.
    for (bool inTransaction : {false, true}) {
        QlRecordset* rs = d->Query(General());
        ASSERT_NE(rs, nullptr) << Log();
        if (inTransaction) {
            ASSERT_TRUE(Store()->BeginTrans());
        }
        for (size_t w = 0; w < sizeof writes / sizeof writes[0]; ++w) {
            const Write& write = writes[w];
            // Both parts never fall and w rises, so within a pass each write gets a place of its
            // own, and an edit moves its record to a new one.
            const int k = static_cast<int>(expected.size() + w);
            auto g = ring(k, write.vertices);
            int id = 0;
            Expected e;
            if (write.editBack > 0) {
                id = added[added.size() - static_cast<size_t>(write.editBack)];
                // An edit starts from what the record held before, since columns it doesn't set
                // must keep their values.
                e = expected[id];
                ASSERT_TRUE(rs->SeekID(id)) << Log();
                ASSERT_TRUE(rs->Edit()) << Log();
                ASSERT_TRUE(rs->SetGeometry(*g)) << Log();
            } else {
                ASSERT_TRUE(rs->AddNew(g.get(), 0)) << Log();
                // An addition starts with both fields null. Had a value stayed behind from the
                // write before, a field not set here would hold it and fail the comparison.
                e = {"\x01", unset, QlRect2D()};
            }
            e.bounds = g->GetBounds();
            if (write.name) {
                const bool null = std::string(write.name) == "\x01";
                ASSERT_TRUE(null ? rs->SetFieldValueNull(QlString("Name"))
                                 : rs->SetFieldValue(QlString("Name"), QlVariant(QlString(write.name))));
                // The field takes 20 characters, so "a text longer than its twenty" is expected as
                // "a text longer than i". An empty text stays an empty text and isn't taken for
                // null.
                e.name = null ? "\x01" : std::string(write.name).substr(0, 20);
            }
            if (!std::isnan(write.amount)) {
                ASSERT_TRUE(rs->SetFieldValue(QlString("Amount"), QlVariant(write.amount)));
                e.amount = write.amount;
            }
            const int written = rs->Update();
            ASSERT_GT(written, 0) << w << ": " << Log();
            if (write.editBack == 0) {
                id = written;
                added.push_back(id);
            }
            expected[id] = e;
        }
        d->ReleaseRecordset(rs);
        if (inTransaction) {
            Store()->Commit();
            ASSERT_FALSE(Store()->IsTransStarted());
        }
    }
    const std::string table = "edit_sizes";
    EXPECT_EQ(Count("select count(*) from " + table), static_cast<int>(expected.size()));
    for (const auto& [id, e] : expected) {
        const std::string where = " from " + table + " where VnID = " + std::to_string(id);
        // In SQL a comparison with null is never true, so a null name needs its own condition. The
        // name goes into the statement as it stands, so the test's names may not contain a quote.
        const std::string name = e.name == "\x01" ? std::string("name is null") : "name = '" + e.name + "'";
        EXPECT_EQ(Count("select count(*)" + where + " and " + name), 1) << id << " " << e.name;
        const std::vector<double> row = Row("select amount, VnSdriW, VnSdriN, VnSdriE, VnSdriS" + where, 5);
        ASSERT_EQ(row.size(), 5u) << id;
        if (std::isnan(e.amount))
            EXPECT_TRUE(std::isnan(row[0])) << id;
        else
            EXPECT_EQ(row[0], e.amount) << id;
        EXPECT_EQ(QlRect2D(row[1], row[2], row[3], row[4]), e.bounds) << id;
    }
    // The geometries read back as written.
    const EditTestRecords read = ReadAll(d);
    ASSERT_EQ(read.size(), expected.size());
    for (const auto& [id, e] : expected)
        EXPECT_EQ(read.at(id).box, e.bounds) << id;
}

TEST_F(ODBCEditRecordsetTest, RecordBeingAddedPointsAndDates)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_values", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    QlFieldInfo withDefault;
    withDefault.m_strName = "Rank";
    withDefault.m_nType = QlFieldInfo::Int32;
    withDefault.m_nSize = 4;
    // The default is given as text and is expected back as the number 12, both while the record is
    // still being added and once it is stored.
    withDefault.m_strDefaultValue = "12";
    ASSERT_TRUE(d->CreateField(withDefault)) << Log();
    ASSERT_TRUE(d->CreateField("Ratio", QlFieldInfo::Single, 4, 0));
    ASSERT_TRUE(d->CreateField("Seen", QlFieldInfo::Date, 8, 0));
    QlRecordset* rs = d->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr) << Log();
    auto box = Box(QlRect2D(1, 2, 2, 1));
    ASSERT_TRUE(rs->AddNew(box.get(), 0));
    // A new identifier once, the same on every later call.
    const int id = rs->GetID();
    EXPECT_GT(id, 0);
    EXPECT_EQ(rs->GetID(), id);
    QlGeometry* copy = nullptr;
    // A pending addition hands out a geometry of its own, which the caller deletes; the box passed
    // to AddNew stays as it was.
    ASSERT_TRUE(rs->GetGeometry(copy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetBounds(), box->GetBounds());
    delete copy;
    ASSERT_TRUE(rs->SetFieldValue(QlString("Amount"), QlVariant(0.1)));
    ASSERT_TRUE(rs->SetFieldValue(QlString("Ratio"), QlVariant(0.3f)));
    ASSERT_TRUE(rs->SetFieldValue(QlString("Name"), QlString("first")));
    // Setting a field twice before Update keeps the later value.
    ASSERT_TRUE(rs->SetFieldValue(QlString("Name"), QlString("second")));
    const QlTime afternoon(2021, 3, 4, 13, 14, 15);
    ASSERT_TRUE(rs->SetFieldValue(QlString("Seen"), QlVariant(afternoon)));
    QlVariant v;
    ASSERT_TRUE(rs->GetFieldValue("Amount", v));
    EXPECT_EQ(v.ToDouble(), 0.1);
    ASSERT_TRUE(rs->GetFieldValue("Ratio", v));
    EXPECT_EQ(v.GetType(), QlVariant::VarFloat);
    EXPECT_EQ(v.GetValue().fVal, 0.3f);
    ASSERT_TRUE(rs->GetFieldValue("Name", v));
    EXPECT_EQ(std::string(v.ToString().Cstr()), "second");
    ASSERT_TRUE(rs->GetFieldValue("Rank", v));
    EXPECT_EQ(v.ToInt(), 12);
    ASSERT_TRUE(rs->GetFieldValue("VnUserID", v));
    EXPECT_EQ(rs->Update(), id) << Log();

    // Read again, the date keeps its time of day, also through an edit that
    // writes back what it read.
    ASSERT_TRUE(rs->SeekID(id));
    ASSERT_TRUE(rs->GetFieldValue("Seen", v));
    ASSERT_EQ(v.GetType(), QlVariant::VarTime);
    EXPECT_EQ(QlTime(v.GetValue().tmVal).GetHour(), 13);
    ASSERT_TRUE(rs->Edit());
    // Writes the variant back just as it was read. If reading or writing lost the time of day, the
    // second storing would show it, so the server is asked for the full time down to the second.
    ASSERT_TRUE(rs->SetFieldValue(QlString("Seen"), v));
    ASSERT_EQ(rs->Update(), id);
    EXPECT_EQ(Count("select count(*) from edit_values where Seen = timestamp '2021-03-04 13:14:15'"), 1);
    ASSERT_TRUE(rs->GetFieldValue("Rank", v));
    EXPECT_EQ(v.ToInt(), 12);
    ASSERT_TRUE(rs->GetFieldValue("Ratio", v));
    EXPECT_EQ(v.ToDouble(), static_cast<double>(0.3f));
    d->ReleaseRecordset(rs);

    // A point dataset reads VnX and VnY from the geometry.
    QlODBCDatasetVector* points = Make("edit_points", QlDataset::Point);
    ASSERT_NE(points, nullptr);
    QlRecordset* prs = points->Query(QlQueryDef());
    ASSERT_NE(prs, nullptr) << Log();
    // 12.5 and -3.25 are exact in binary, so the comparisons in C++ and in the SQL condition below
    // can ask for equality.
    QlGeoPoint p = Point(12.5, -3.25);
    ASSERT_TRUE(prs->AddNew(&p, 0));
    const int pid = prs->Update();
    ASSERT_GT(pid, 0) << Log();
    ASSERT_TRUE(prs->SeekID(pid));
    ASSERT_TRUE(prs->GetFieldValue("VnX", v));
    EXPECT_EQ(v.ToDouble(), 12.5);
    ASSERT_TRUE(prs->GetFieldValue("VnY", v));
    EXPECT_EQ(v.ToDouble(), -3.25);
    QlGeometry* g = nullptr;
    ASSERT_TRUE(prs->GetGeometry(g));
    ASSERT_NE(dynamic_cast<QlGeoPoint*>(g), nullptr);
    EXPECT_EQ(static_cast<QlGeoPoint*>(g)->GetX(), 12.5);
    EXPECT_EQ(static_cast<QlGeoPoint*>(g)->GetY(), -3.25);
    EXPECT_EQ(g->GetID(), pid);
    delete g;
    EXPECT_EQ(Count("select count(*) from edit_points where VnX = 12.5 and VnY = -3.25"), 1);
    points->ReleaseRecordset(prs);
}

TEST_F(ODBCEditRecordsetTest, EditStatesAsCallSequences)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_states", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    // These fields must exist for the test to mean something: without them the sequences that set
    // them would be refused as unknown fields, with another code, and not as protected ones.
    for (const char* protectedName : {"VnEditState", "VnCheckedUserID", "VnSequenceOrgID"})
        ASSERT_TRUE(d->CreateField(protectedName, QlFieldInfo::Int32, 4, 0)) << protectedName;
    ASSERT_TRUE(d->CreateField("Code", QlFieldInfo::Text, 8, 0));
    QlODBCDatasetVector* lines = Make("edit_lines", QlDataset::Line);
    ASSERT_NE(lines, nullptr);

    struct Sequence {
        const char* what;
        // The answers of the calls are turned into one number. "Edit twice" adds both answers and
        // expects 1, as the first Edit succeeds and the second one fails. Longer sequences return
        // 1 when their final condition holds.
        std::function<long long(QlRecordset*)> run;  // the last call's answer
        long long answer;
        int logged;  // 0: nothing of level 300 or more
        int state;   // the edit state afterwards
    };
    // The region is a temporary that lives to the end of the statement it is used in, which is
    // long enough for AddNew and SetGeometry.
    auto region = [](double x) { return Box(QlRect2D(x, x + 1, x + 1, x)); };
    const std::vector<Sequence> sequences = {
        {"Update with nothing pending", [](QlRecordset* rs) { return rs->Update(); }, -1, 0, 0},
        {"CancelUpdate with nothing pending", [](QlRecordset* rs) { return rs->CancelUpdate(); }, 0, 24369, 0},
        {"SetFieldValue without Edit",
         [](QlRecordset* rs) { return rs->SetFieldValue(QlString("Name"), QlString("x")); }, 0, 24376, 0},
        {"SetGeometry without Edit",
         [&](QlRecordset* rs) { return rs->SetGeometry(*region(1)); }, 0, 29014, 0},
        {"Edit twice", [](QlRecordset* rs) { return rs->Edit() + rs->Edit(); }, 1, 24369, 2},
        {"AddNew while editing",
         [&](QlRecordset* rs) { rs->Edit(); return rs->AddNew(region(1).get(), 0); }, 0, 0, 2},
        {"AddNew without geometry", [](QlRecordset* rs) { return rs->AddNew(nullptr, 0); }, 0, 24371, 0},
        {"AddNew of a point",
         [](QlRecordset* rs) { QlGeoPoint p = Point(1, 1); return rs->AddNew(&p, 0); }, 0, 29553, 0},
        {"AddNew of coordinates that are no numbers",
         [](QlRecordset* rs) {
             // One vertex has no valid x, so the region can't be given real bounds. AddNew must
             // refuse it at once and leave no addition pending.
             const double nan = std::numeric_limits<double>::quiet_NaN();
             QlGeoRegion r;
             const QlPoint2D ring[4] = {{0, 0}, {nan, 1}, {1, 0}, {0, 0}};
             r.Make(ring, 4);
             return rs->AddNew(&r, 0);
         },
         0, 29553, 0},
        {"AddNew of an empty region", [](QlRecordset* rs) { QlGeoRegion r; return rs->AddNew(&r, 0); }, 0, 29553, 0},
        {"SetGeometry of a point abandons the edit",
         [](QlRecordset* rs) { rs->Edit(); QlGeoPoint p = Point(1, 1); return rs->SetGeometry(p); }, 0, 29553, 0},
        {"Edit after the last record", [](QlRecordset* rs) { rs->MoveLast(); rs->MoveNext(); return rs->Edit(); }, 0,
         29261, 0},
        {"Edit before the first record", [](QlRecordset* rs) { rs->MovePrev(); return rs->Edit(); }, 0, 29260, 0},
        {"Delete before the first record", [](QlRecordset* rs) { rs->MovePrev(); return rs->Delete(); }, 0, 29260, 0},
        {"the identifier is refused",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(QlString("VnID"), QlVariant(5)); }, 0, 29388, 2},
        {"VnEditState is refused",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(QlString("vneditstate"), QlVariant(1)); }, 0,
         29388, 2},
        {"VnCheckedUserID is refused",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(QlString("VNCHECKEDUSERID"), QlVariant(1)); },
         0, 29388, 2},
        {"VnSequenceOrgID is refused",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(QlString("VnSequenceOrgID"), QlVariant(1)); },
         0, 29388, 2},
        {"the geometry column takes no value",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(QlString("VnGeometry"), QlVariant(1)); }, 0,
         29173, 2},
        {"an unknown field name",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(QlString("NoSuch"), QlVariant(1)); }, 0, 24375,
         2},
        {"an index out of range (variant)",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(99, QlVariant(1)); }, 0, 24375, 2},
        {"an index out of range (text)",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(99, QlString("1")); }, 0, 29390, 2},
        {"an index out of range (null)", [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValueNull(-1); }, 0,
         29390, 2},
        {"Edit and Update without a change writes nothing",
         [](QlRecordset* rs) { rs->Edit(); return rs->Update() == rs->GetID(); }, 1, 0, 0},
        {"Edit and CancelUpdate keep the position and the stored values",
         [](QlRecordset* rs) {
             rs->MoveTo(1);
             rs->Edit();
             rs->SetFieldValue(QlString("Name"), QlString("cancelled"));
             rs->CancelUpdate();
             QlVariant v;
             rs->GetFieldValue("Name", v);
             // The position is kept as well as the value: identifier 2 is the record at position
             // 1, where the edit began.
             return v.ToString() == QlString("r1") && rs->GetID() == 2;
         },
         1, 0, 0},
        {"AddNew and CancelUpdate go back to the first record",
         [&](QlRecordset* rs) {
             // Starts from the third record to make the point: giving up an addition leads to the
             // first record, not back to where the recordset stood.
             rs->MoveTo(2);
             rs->AddNew(region(7).get(), 0);
             rs->CancelUpdate();
             return rs->GetID() == 1 && rs->GetRecordCount() == 3;
         },
         1, 0, 0},
        {"a text longer than the field is cut",
         [](QlRecordset* rs) {
             rs->Edit();
             // Eleven letters go into a field of 8, so "abcdefgh" is stored. The cut is logged,
             // but the value is taken and the update goes through.
             rs->SetFieldValue(QlString("Code"), QlString("abcdefghijk"));
             rs->Update();
             QlVariant v;
             rs->GetFieldValue("Code", v);
             return v.ToString() == QlString("abcdefgh");
         },
         1, 29615, 0},
        {"a value the field does not take",
         [](QlRecordset* rs) { rs->Edit(); return rs->SetFieldValue(QlString("Amount"), QlString("many")); }, 0,
         29613, 2},
        {"a null then a value: the value is written",
         [](QlRecordset* rs) {
             rs->Edit();
             rs->SetFieldValueNull(QlString("Amount"));
             rs->SetFieldValue(QlString("Amount"), QlVariant(4.5));
             rs->Update();
             QlVariant v;
             rs->GetFieldValue("Amount", v);
             return v.ToDouble() == 4.5;
         },
         1, 0, 0},
        {"a value then a null: null is written",
         [](QlRecordset* rs) {
             rs->Edit();
             rs->SetFieldValue(QlString("Amount"), QlVariant(4.5));
             rs->SetFieldValueNull(QlString("Amount"));
             rs->Update();
             QlVariant v;
             rs->GetFieldValue("Amount", v);
             return v.GetType() == QlVariant::VarNull;
         },
         1, 0, 0},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        // Three records named r0, r1, r2 with identifiers 1, 2, 3.
        d->Truncate();
        Exec("delete from VnMaxIDs where VnDatasetID = " + std::to_string(d->GetID()));
        Exec("insert into VnMaxIDs values (" + std::to_string(d->GetID()) + ", 0)");
        Exec("update VnRegister set VnRecordCount = 0 where VnDatasetID = " + std::to_string(d->GetID()));
        d->GetObjectCount();
        EditProbe rs(d);
        ASSERT_TRUE(rs.Create(General())) << Log();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(rs.AddNew(region(i * 10).get(), 0));
            rs.SetFieldValue(QlString("Name"), QlString(("r" + std::to_string(i)).c_str()));
            ASSERT_EQ(rs.Update(), i + 1) << Log();
        }
        ASSERT_TRUE(rs.MoveFirst());
        // Cleared after the preparation, so that only messages of the sequence itself are judged.
        ClearLog();
        EXPECT_EQ(s.run(&rs), s.answer);
        // Holds the first item at warning level or above, not the gravest one. That is enough,
        // since it is only compared with 0 for sequences that should log nothing of that kind.
        int worst = 0;
        for (const QlLogItem& item : Records())
            if (item.m_level >= QlLogFile::LogWarning && !worst)
                worst = item.m_nResID;
        // A sequence that names a code passes if the code is among the messages, whatever else was
        // logged.
        if (s.logged)
            EXPECT_TRUE(Logged(s.logged)) << Log();
        else
            EXPECT_EQ(worst, 0) << Log();
        EXPECT_EQ(rs.State() & 3, s.state);
        // An edit that the sequence left open is cancelled before the probe goes out of scope, so
        // it can't reach the rows of the next sequence.
        if (rs.State())
            rs.CancelUpdate();
    }

    {
        SCOPED_TRACE("a line of no length abandons the edit");
        QlRecordset* rs = lines->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        QlGeoLine line;
        const QlPoint2D points[3] = {{0, 0}, {5, 5}, {5, 0}};
        line.Make(points, 3);
        ASSERT_TRUE(rs->AddNew(&line, 0)) << Log();
        const int id = rs->Update();
        ASSERT_GT(id, 0) << Log();
        ASSERT_TRUE(rs->Edit());
        QlGeoLine flat;
        // Two equal points make a line of length 0. SetGeometry must refuse it and also end the
        // edit, so the Update after it has nothing to write and gives -1, and the stored line
        // keeps its length.
        const QlPoint2D same[2] = {{3, 3}, {3, 3}};
        flat.Make(same, 2);
        ClearLog();
        EXPECT_FALSE(rs->SetGeometry(flat));
        EXPECT_TRUE(Logged(24372) || Logged(29553)) << Log();
        EXPECT_EQ(rs->Update(), -1);
        QlGeometry* g = nullptr;
        ASSERT_TRUE(rs->GetGeometry(g));
        EXPECT_NEAR(g->GetLength(), line.GetLength(), 1e-9);
        delete g;
        lines->ReleaseRecordset(rs);
    }
    {
        SCOPED_TRACE("Delete of the first, the last and the only record");
        EditProbe rs(d);
        ASSERT_TRUE(rs.Create(General())) << Log();
        // Relies on the three records the last sequence left in the table, so a new sequence at
        // the end of the list must leave three as well.
        ASSERT_EQ(rs.GetRecordCount(), 3);
        const std::vector<int> ids = rs.Keyset();
        ASSERT_TRUE(rs.MoveFirst());
        ASSERT_TRUE(rs.Delete());
        // After a deletion the next record moves up into the same position. When the last record
        // goes there is no next one and the position steps back, here from 1 to 0. After the only
        // record it is -1.
        EXPECT_EQ(rs.Position(), 0);
        EXPECT_EQ(rs.GetID(), ids[1]);
        ASSERT_TRUE(rs.MoveLast());
        ASSERT_TRUE(rs.Delete());
        EXPECT_EQ(rs.Position(), 0);
        EXPECT_EQ(rs.GetID(), ids[1]);
        ASSERT_TRUE(rs.Delete());
        EXPECT_EQ(rs.Position(), -1);
        EXPECT_EQ(rs.GetRecordCount(), 0);
        EXPECT_TRUE(rs.IsEmpty());
        EXPECT_EQ(Count("select count(*) from edit_states"), 0);
        EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())), 0);
        ClearLog();
        EXPECT_TRUE(rs.Delete());
        EXPECT_TRUE(Logged(30040));
    }
    {
        SCOPED_TRACE("a record another client deleted reads as gone");
        EditProbe rs(d);
        ASSERT_TRUE(rs.Create(General())) << Log();
        ASSERT_TRUE(rs.AddNew(region(3).get(), 0));
        rs.SetFieldValue(QlString("Name"), QlString("kept"));
        const int kept = rs.Update();
        ASSERT_TRUE(rs.AddNew(region(4).get(), 0));
        rs.SetFieldValue(QlString("Name"), QlString("gone"));
        const int gone = rs.Update();
        ASSERT_GT(gone, 0);
        // Deleted by SQL, so the keyset still lists the record and SeekID still finds it. Only
        // when its row is looked for on the server does it turn out to be gone.
        Exec("delete from edit_states where VnID = " + std::to_string(gone));
        ASSERT_TRUE(rs.SeekID(gone));
        ClearLog();
        rs.FlushCurrentRecord();
        EXPECT_TRUE(Logged(29616));
        QlVariant v;
        // Attributes and geometry answer differently for a vanished row: the field read succeeds
        // with null, while GetGeometry fails.
        EXPECT_TRUE(rs.GetFieldValue("Name", v));
        EXPECT_EQ(v.GetType(), QlVariant::VarNull);
        QlGeometry* g = nullptr;
        EXPECT_FALSE(rs.GetGeometry(g));
        // An edit of it writes nothing and says so; a delete just drops it.
        ASSERT_TRUE(rs.Edit());
        rs.SetFieldValue(QlString("Name"), QlString("again"));
        EXPECT_EQ(rs.Update(), -1);
        EXPECT_TRUE(Logged(29621));
        // The row is already gone, so Delete only takes it out of the keyset. The register's count
        // must stay as it is, since this recordset has removed no row.
        const int before = Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID()));
        EXPECT_TRUE(rs.Delete());
        EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
                  before);
        ASSERT_TRUE(rs.SeekID(kept));
        ASSERT_TRUE(rs.GetFieldValue("Name", v));
        EXPECT_EQ(std::string(v.ToString().Cstr()), "kept");
    }
}

TEST_F(ODBCEditRecordsetTest, ValueConversionsByFieldType)
{
    QL_EDIT_REQUIRE();
    // A tabular dataset has no geometry, so AddNew takes null here, which the region dataset
    // refuses.
    QlODBCDatasetVector* d = Make("edit_types", QlDataset::Tabular);
    ASSERT_NE(d, nullptr);
    struct Column {
        const char* name;
        QlFieldInfo::FieldType type;
        int size;
    };
    const Column columns[] = {{"FFlag", QlFieldInfo::Boolean, 1}, {"FByte", QlFieldInfo::Byte, 1},
                              {"FSmall", QlFieldInfo::Int16, 2},  {"FInt", QlFieldInfo::Int32, 4},
                              {"FSingle", QlFieldInfo::Single, 4}, {"FDouble", QlFieldInfo::Double, 8},
                              {"FDate", QlFieldInfo::Date, 8},    {"FText", QlFieldInfo::Text, 6}};
    for (const Column& c : columns)
        ASSERT_TRUE(d->CreateField(c.name, c.type, c.size, 0)) << c.name << ": " << Log();
    QlTime noon(2022, 6, 7, 12, 0, 0);
    const unsigned char bytes[3] = {1, 2, 3};
    struct Conversion {
        const char* field;
        QlVariant value;
        bool accepted;
        const char* stored;  // the value read back as text (accepted ones)
    };
    // The refused numbers lie outside their field's range: 40000 is above 32767 for 16 bits,
    // 5000000000 above 2147483647 for 32 bits, and 1e300 above what a float holds. A fraction is
    // rounded, so 2.6 becomes 3, and a number in text may have blanks around it but no letters
    // after it.
    const std::vector<Conversion> table = {
        {"FFlag", QlVariant(static_cast<unsigned char>(1)), true, "1"},
        {"FFlag", QlVariant(0), true, "0"},
        {"FFlag", QlVariant(QlString("true")), true, "1"},
        {"FFlag", QlVariant(QlString("maybe")), false, ""},
        {"FFlag", QlVariant(noon), false, ""},
        {"FByte", QlVariant(200), true, "200"},
        {"FSmall", QlVariant(-32768), true, "-32768"},
        {"FSmall", QlVariant(40000), false, ""},
        {"FSmall", QlVariant(QlString(" 17 ")), true, "17"},
        {"FInt", QlVariant(2.6), true, "3"},
        {"FInt", QlVariant(5000000000LL), false, ""},
        {"FInt", QlVariant(QlString("12abc")), false, ""},
        {"FInt", QlVariant(bytes, 3), false, ""},
        {"FInt", QlVariant(noon), false, ""},
        {"FSingle", QlVariant(1.5), true, "1.5"},
        {"FSingle", QlVariant(1e300), false, ""},
        {"FDouble", QlVariant(QlString("2.25")), true, "2.25"},
        {"FDouble", QlVariant(std::numeric_limits<double>::infinity()), false, ""},
        {"FDouble", QlVariant(std::nan("")), false, ""},
        {"FDouble", QlVariant(7), true, "7.0"},
        {"FDate", QlVariant(noon), true, "2022-06-07 12:00:00"},
        {"FDate", QlVariant(QlString("2020-02-29 23:59:58")), true, "2020-02-29 23:59:58"},
        {"FDate", QlVariant(QlString("2020-02-29")), true, "2020-02-29 00:00:00"},
        {"FDate", QlVariant(QlString("yesterday")), false, ""},
        {"FDate", QlVariant(3.5), false, ""},
        {"FText", QlVariant(QlString("abc")), true, "abc"},
        {"FText", QlVariant(42), true, "42"},
        {"FText", QlVariant(bytes, 3), false, ""},
    };
    EditProbe rs(d);
    ASSERT_TRUE(rs.Create(General("", QlQueryDef::Attribute))) << Log();
    for (const Conversion& c : table) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.value.ToString().Cstr());
        ASSERT_TRUE(rs.AddNew(nullptr, 0)) << Log();
        ClearLog();
        EXPECT_EQ(rs.SetFieldValue(QlString(c.field), c.value) != 0, c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(Logged(29613)) << Log();
        }
        // A refused value doesn't end the addition. The record is still written, with the field
        // null, and is read back as such.
        const int id = rs.Update();
        ASSERT_GT(id, 0) << Log();
        ASSERT_TRUE(rs.SeekID(id));
        QlVariant back;
        ASSERT_TRUE(rs.GetFieldValue(c.field, back));
        if (c.accepted)
            EXPECT_EQ(std::string(back.ToString().Cstr()), c.stored);
        else
            EXPECT_EQ(back.GetType(), QlVariant::VarNull);
    }
    {
        SCOPED_TRACE("texts of another charset, cut at a character boundary");
        d->SetCharset(QlTextCodec::UTF8Charset);
        EditProbe utf(d);
        ASSERT_TRUE(utf.Create(General("", QlQueryDef::Attribute))) << Log();
        ASSERT_TRUE(utf.AddNew(nullptr, 0));
        // The field holds 6 bytes and the text has 8, so three characters of two bytes each are
        // left. The cut is logged by SetFieldValue itself, before Update, and the pending value is
        // already the shorter one.
        QlString text("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");  // four e-acute, eight bytes
        text.SetCharset(QlTextCodec::UTF8Charset);
        ClearLog();
        ASSERT_TRUE(utf.SetFieldValue(QlString("FText"), QlVariant(text)));
        EXPECT_TRUE(Logged(29615));
        QlVariant v;
        ASSERT_TRUE(utf.GetFieldValue("FText", v));
        EXPECT_EQ(std::string(v.ToString().Cstr()), "\xc3\xa9\xc3\xa9\xc3\xa9");
        const int id = utf.Update();
        ASSERT_GT(id, 0) << Log();
        ASSERT_TRUE(utf.SeekID(id));
        ASSERT_TRUE(utf.GetFieldValue("FText", v));
        EXPECT_EQ(std::string(v.ToString().Cstr()), "\xc3\xa9\xc3\xa9\xc3\xa9");
        // The charset is a setting of the dataset, so it is set back once this block has finished
        // with it.
        d->SetCharset(QlTextCodec::DefaultCharset);
    }
}

TEST_F(ODBCEditRecordsetTest, EightDataSourcesWriteOneRTreeDataset)
{
    QL_EDIT_REQUIRE();
    QlODBCDatasetVector* d = Make("edit_load", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    constexpr int kSources = 8, kSeeds = 12, kSteps = 24;
    // Seed records of every writer in its own column of the square, then the
    // R-tree over them.
    std::map<int, int> seedOwner;
    {
        QlRecordset* rs = d->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        for (int t = 0; t < kSources; ++t)
            for (int s = 0; s < kSeeds; ++s) {
                // Each writer has a strip 120 wide, and its seeds lie between y 5 and 455. The
                // boxes made later start at y 500, so they never overlap a seed.
                const double x = t * 120 + 5, y = s * 40 + 5;
                const int id = Add(rs, {"seed", 0, QlRect2D(x, y + 10, x + 10, y)});
                ASSERT_GT(id, 0) << Log();
                seedOwner[id] = t;
            }
        d->ReleaseRecordset(rs);
    }
    ASSERT_TRUE(BuildRTree(d)) << Log();
    // The store is closed and opened between the preparation and the load. The pointer d is out of
    // date from here on and is fetched again before the final checks.
    Store()->Close();
    ASSERT_TRUE(Store()->Open());

    std::vector<std::unique_ptr<QlDataSource>> sources;
    for (int t = 0; t < kSources; ++t) {
        // The connections are made one by one on the main thread, before any writer starts, so a
        // connection that fails ends the test with no thread running.
        sources.emplace_back(Connect(false));
        ASSERT_NE(sources.back(), nullptr);
    }
    // Each writer adds, edits and deletes; every write of a record is whole:
    // its name, amount and box come from one step number.
    struct Outcome {
        int adds = 0, deletes = 0, failures = 0;
    };
    // Sized before the threads start. Each writer changes only its own element and the main thread
    // reads them after the joins, so no lock is needed.
    std::vector<Outcome> outcomes(kSources);
    auto boxOf = [](int t, int step) {
        // Five steps to a row, 20 apart and 15 wide, so boxes of different steps don't overlap.
        // Step 24 of writer 0 lies at x 82 to 97 and y 580 to 595, still inside its strip of 120.
        const double x = t * 120 + (step % 5) * 20 + 2, y = 500 + (step / 5) * 20;
        return QlRect2D(x, y + 15, x + 15, y);
    };
    // Runs on its own thread with its own data source. Failures are counted here and checked by
    // the main thread later, and seedOwner is only read while the writers run.
    auto writer = [&](int t) {
        auto* dt = dynamic_cast<QlODBCDatasetVector*>(sources[t]->GetDataset("edit_load"));
        if (!dt || !dt->Open()) {
            ++outcomes[t].failures;
            return;
        }
        std::vector<int> mine, seeds;
        for (const auto& s : seedOwner)
            if (s.second == t)
                seeds.push_back(s.first);
        QlRecordset* rs = dt->Query(QlQueryDef());
        if (!rs) {
            ++outcomes[t].failures;
            return;
        }
        // The order of the branches decides each step. Of 24 steps, 3, 7, 11 and so on are six
        // edits, every fourth is one of six seed deletions, 5 and 17 delete the writer's oldest
        // own record, and the other ten add one.
        for (int step = 1; step <= kSteps; ++step) {
            const std::string name = "t" + std::to_string(t) + "s" + std::to_string(step);
            const EditTestRecord r{name, t * 1000.0 + step, boxOf(t, step)};
            if (step % 4 == 3 && !mine.empty()) {
                // An edit of one of its own: every column of this step.
                const int id = mine[step % mine.size()];
                auto g = Box(r.box);
                // The conditions stop at the first call that fails, so a broken edit counts as one
                // failure however many calls it would have had.
                if (!rs->SeekID(id) || !rs->Edit() || !rs->SetGeometry(*g) ||
                    !rs->SetFieldValue(QlString("Name"), QlString(name.c_str())) ||
                    !rs->SetFieldValue(QlString("Amount"), QlVariant(r.amount)) || rs->Update() != id)
                    ++outcomes[t].failures;
            } else if (step % 4 == 0 && !seeds.empty()) {
                const int id = seeds.back();
                seeds.pop_back();
                if (!rs->SeekID(id) || !rs->Delete())
                    ++outcomes[t].failures;
                else
                    ++outcomes[t].deletes;
            } else if (step % 6 == 5 && mine.size() > 1) {
                const int id = mine.front();
                // Taken out of the list before the deletion, so that no later edit picks a record
                // that is gone.
                mine.erase(mine.begin());
                if (!rs->SeekID(id) || !rs->Delete())
                    ++outcomes[t].failures;
                else
                    ++outcomes[t].deletes;
            } else {
                const int id = Add(rs, r);
                if (id <= 0)
                    ++outcomes[t].failures;
                else {
                    mine.push_back(id);
                    ++outcomes[t].adds;
                }
            }
        }
        dt->ReleaseRecordset(rs);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kSources; ++t)
        threads.emplace_back(writer, t);
    for (std::thread& th : threads)
        th.join();
    // Cleared after the joins, when no thread uses a source any more, and before the checks, so
    // that the final state is read with all writers closed.
    sources.clear();

    int adds = 0, deletes = 0;
    for (int t = 0; t < kSources; ++t) {
        EXPECT_EQ(outcomes[t].failures, 0) << "writer " << t << ": " << Log();
        adds += outcomes[t].adds;
        deletes += outcomes[t].deletes;
    }
    Store()->Close();
    ASSERT_TRUE(Store()->Open());
    d = dynamic_cast<QlODBCDatasetVector*>(Store()->GetDataset("edit_load"));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->Open());
    const int rows = Count("select count(*) from edit_load");
    // When no step fails, each writer adds 10 and deletes 8, so the table should hold 96 + 80 - 64
    // = 112 rows.
    EXPECT_EQ(rows, kSources * kSeeds + adds - deletes);
    // Fewer distinct identifiers than rows would mean that two writers had been given the same
    // one.
    EXPECT_EQ(Count("select count(distinct VnID) from edit_load"), rows);
    EXPECT_EQ(Count("select VnRecordCount from VnRegister where VnDatasetID = " + std::to_string(d->GetID())), rows);
    const EditTestRecords records = ReadAll(d);
    ASSERT_EQ(static_cast<int>(records.size()), rows);
    const std::vector<double> reg = Row(
        "select VnLeft, VnRight, VnTop, VnBottom from VnRegister where VnDatasetID = " + std::to_string(d->GetID()), 4);
    ASSERT_EQ(reg.size(), 4u);
    for (const auto& r : records) {
        const EditTestRecord& e = r.second;
        // The register's row is read as left, right, top, bottom, which isn't the order of
        // QlRect2D. A record outside these bounds would mean that one writer's enlargement was
        // lost under another's.
        EXPECT_TRUE(e.box.left >= reg[0] && e.box.right <= reg[1] && e.box.top <= reg[2] && e.box.bottom >= reg[3])
            << "record " << r.first << " outside the register's bounds";
        if (e.name == "seed")
            continue;
        int t = -1, step = -1;
        // The name tells which write the record came from: "t3s7" means amount 3007 and the box
        // with its lower left corner at 402, 520. If a row joined columns of two writes, the three
        // wouldn't agree.
        ASSERT_EQ(std::sscanf(e.name.c_str(), "t%ds%d", &t, &step), 2) << e.name;
        EXPECT_EQ(e.amount, t * 1000.0 + step) << "record " << r.first << " mixes two writes";
        EXPECT_EQ(e.box, boxOf(t, step)) << "record " << r.first << " mixes two writes";
    }
    ExpectWindows(d, records);
}
