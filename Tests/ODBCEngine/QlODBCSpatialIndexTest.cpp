// The spatial indexes of ODBC vector datasets on a store the SQL Server
// plug-in makes on the test server: records written with SQL, the R-tree,
// library tiles, quad-tree keys and dynamic grids built, and every spatial
// query checked against a brute-force oracle over the records' shapes,
// before and after edits and a reopening.
#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "Engine/QlFieldInfo.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCTestKit.h"
#include "TestSize.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;

namespace {

// The fields stand in the order west, north, east, south, and the braces that build one rely on
// it: {5, 6, 6, 5} is the unit square from (5, 5) to (6, 6). North is the larger y. A rectangle
// may have no width, no height or neither, since flat lines and points are kept in this form too.
struct SpatialIndexTestRect {
    double w, n, e, s;
};

// Records as the test wrote them, by identifier.
using SpatialIndexTestRecords = std::map<int, SpatialIndexTestRect>;

// A small deterministic generator.
class SpatialIndexTestRandom {
public:
    // The seed alone fixes the whole sequence, so a test that fixes its seed writes the same
    // records on each run and a failing record number can be looked up again.
    explicit SpatialIndexTestRandom(unsigned seed) : m_state(seed) {}
    double Next()
    {
        // The arithmetic is on unsigned and wraps around at the top, which the language defines;
        // with a signed state the same line would overflow.
        m_state = m_state * 1103515245u + 12345u;
        // The low 8 bits are dropped, because the low bits of such a generator repeat after short
        // periods. The 24 bits left are divided by 2^24, so the result is at least 0 and below 1.
        // From seed 0 the first state is 12345, which gives 48 / 16777216, about 0.0000029.
        return double((m_state >> 8) & 0xFFFFFF) / double(0x1000000);
    }

private:
    unsigned m_state;
};

// Axis-aligned rings: exact inside and meet tests for the oracle.
struct SpatialIndexTestBox {
    double w, n, e, s;
    // Edges count as inside, so a record flush with the box's border is held by it.
    bool Holds(const SpatialIndexTestRect& r) const { return r.w >= w && r.e <= e && r.s >= s && r.n <= n; }
    // Closed rectangles: touching in an edge or a corner is a meeting. The indexes must not miss
    // such records, so the oracle counts them.
    bool Meets(const SpatialIndexTestRect& r) const { return r.w <= e && r.e >= w && r.s <= n && r.n >= s; }
    // Used for holes only. A record that touches the hole's rim also touches the region around it,
    // so it is swallowed by the hole only when it keeps clear of all four edges.
    bool HoldsStrictly(const SpatialIndexTestRect& r) const { return r.w > w && r.e < e && r.s > s && r.n < n; }
};

// A query: region (outer boxes, each with an optional hole), line or point.
struct SpatialIndexTestQuery {
    // 2 for a region, 1 for a line, 0 for a point. Regions fill parts and leave points empty;
    // lines and points do the reverse.
    int dimension;
    // Order carries the meaning: a hole must stand directly after its outer box, and the oracles
    // look at one follower only, so a part can have one hole at most.
    std::vector<std::pair<SpatialIndexTestBox, bool>> parts;  // box, is a hole of the part before
    std::vector<QlPoint2D> points;                            // line vertices or the point
};

// Liang-Barsky clipping of the segment by the rectangle: the part inside
// runs from t0 to t1 along it; false when none is.
bool SpatialIndexTestClip(QlPoint2D a, QlPoint2D b, const SpatialIndexTestRect& r, double& t0, double& t1)
{
    // The interval starts as the whole segment and each edge of the rectangle can only shrink it.
    // Both outputs are written even when the answer is false, but then they describe no part of
    // the segment.
    t0 = 0;
    t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // One entry each for the west, east, south and north edge. p tells how the segment runs to the
    // edge: negative enters the rectangle's side of it, positive leaves it, zero runs along it. q
    // is the distance of the start from the edge, negative when the start lies beyond it.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.w, r.e - a.x, a.y - r.s, r.n - a.y};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to an edge never crosses it, so it is either ruled out at once by its
        // start or not limited by this edge. The case also keeps the division below from dividing
        // by zero, and it lets a segment of no length work as a point test.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        // Worked through: from (0, 0) to (10, 0) with a rectangle from x 2 to 4 and y -1 to 1, p
        // is -10, 10, 0, 0 and q is -2, 4, 1, 1. The west edge raises t0 to 0.2, the east edge
        // lowers t1 to 0.4, and the other two are parallel and passed.
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        // Equal ends are kept: a segment that only touches a corner or an edge has a part of
        // length zero inside and counts as meeting.
        if (t0 > t1)
            return false;
    }
    return true;
}

bool SpatialIndexTestSegmentMeets(QlPoint2D a, QlPoint2D b, const SpatialIndexTestRect& r)
{
    double t0, t1;
    return SpatialIndexTestClip(a, b, r, t0, t1);
}

// Whether the record's rectangle lies inside, and whether it meets, the query.
void SpatialIndexTestOracle(const SpatialIndexTestQuery& q, const SpatialIndexTestRect& r, bool& inside, bool& meets)
{
    // For lines and points inside keeps this false: the oracle knows certain records for regions
    // only, so a certain record in the answer to a line or point query fails the check.
    inside = meets = false;
    if (q.dimension == 2) {
        for (size_t i = 0; i < q.parts.size(); ++i) {
            // Holes are passed over here because they are read together with the outer box before
            // them.
            if (q.parts[i].second)
                continue;
            const SpatialIndexTestBox& outer = q.parts[i].first;
            const bool hasHole = i + 1 < q.parts.size() && q.parts[i + 1].second;
            const SpatialIndexTestBox* hole = hasHole ? &q.parts[i + 1].first : nullptr;
            // Inside asks for more than meeting: the record may not even touch the hole. For the
            // box 100 to 500 with the hole 200 to 300, a square from 190 to 205 meets the region
            // but is not inside, and one from 210 to 220 is neither, since the hole holds it
            // strictly.
            if (outer.Holds(r) && (!hole || !hole->Meets(r)))
                inside = true;
            if (outer.Meets(r) && (!hole || !hole->HoldsStrictly(r)))
                meets = true;
        }
        return;
    }
    if (q.dimension == 0) {
        const QlPoint2D& p = q.points[0];
        // A point query meets the records whose rectangle covers the point, edges included. Only
        // the rectangle is judged here, not the geometry in it.
        meets = p.x >= r.w && p.x <= r.e && p.y >= r.s && p.y <= r.n;
        return;
    }
    // A record counts as soon as one segment of the line meets it; a line of n vertices has n - 1
    // segments, so a single vertex would meet nothing.
    for (size_t i = 0; i + 1 < q.points.size(); ++i)
        if (SpatialIndexTestSegmentMeets(q.points[i], q.points[i + 1], r))
            meets = true;
}

// Turns the query the oracle reads into the geometry the dataset is asked with, so that both
// answer the same question. The caller owns the result and must keep it alive through the query
// calls.
std::unique_ptr<QlGeometry> SpatialIndexTestGeometry(const SpatialIndexTestQuery& q)
{
    if (q.dimension == 2) {
        std::vector<QlPoint2D> points;
        std::vector<int> counts;
        for (const auto& part : q.parts) {
            const SpatialIndexTestBox& b = part.first;
            // Rings are closed: the first corner is repeated as the fifth point. Outer boxes and
            // holes run the same way round, north-west, north-east, south-east, south-west, so
            // only the position and nesting of the rings shows which one is a hole.
            const QlPoint2D ring[5] = {{b.w, b.n}, {b.e, b.n}, {b.e, b.s}, {b.w, b.s}, {b.w, b.n}};
            points.insert(points.end(), ring, ring + 5);
            counts.push_back(5);
        }
        auto region = std::make_unique<QlGeoRegion>();
        region->Make(points.data(), counts.data(), static_cast<int>(counts.size()));
        return region;
    }
    if (q.dimension == 1) {
        auto line = std::make_unique<QlGeoLine>();
        line->Make(q.points.data(), static_cast<int>(q.points.size()));
        return line;
    }
    auto point = std::make_unique<QlGeoPoint>();
    // Reads the first point without a check, so a query of dimension 0 must bring one.
    point->Make(q.points[0]);
    return point;
}

// The fixture for all index kinds; those for tiles, quad-tree keys and grids derive from it. A
// test makes a dataset, fills it with SQL while keeping the same records in memory, builds an
// index and compares queries with the oracle over the copy. The store lives for the whole suite
// and is shared by its tests, so tests use dataset names of their own, and each helper that
// changes the table must change the copy too.
class ODBCSpatialIndexTest : public ODBCTestKit::ServerTest {
protected:
    // The suite's own database: suites of this file run side by side.
    static std::string SuiteDatabase()
    {
        // A TEST_F suite is named after its fixture, so each derived fixture gets a database of
        // its own: here "odbc_sindex" followed by the suite's name in small letters. The cast to
        // unsigned char is needed because tolower is undefined for negative values.
        std::string name = "odbc_sindex";
        if (const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite())
            for (const char* c = suite->name(); *c; ++c)
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        return name;
    }
    // The store of the running suite's database, made at its first use.
    static QlDataSource* Store()
    {
        static std::map<std::string, std::unique_ptr<QlDataSource>> stores;
        const std::string database = SuiteDatabase();
        // Must be asked before the next line, because operator[] makes the entry. The entry then
        // stays even when the store could not be made, so later tests of the suite get the null at
        // once instead of trying the server again.
        const bool tried = stores.count(database) != 0;
        std::unique_ptr<QlDataSource>& store = stores[database];
        if (!tried) {
            if (Database(database).empty())
                return nullptr;
            store.reset(QlDataSourceManager::CreateDataSource(16));
            if (!store)
                return nullptr;
            QlDsConnection& c = store->GetConnectionInfo();
            c.m_nEngineType = static_cast<QlEngineType>(16);
            c.m_strDriver = PgTestServer::Driver();
            c.m_strServer = PgTestServer::Folder().c_str();
            c.m_strDatabase = database.c_str();
            c.m_strUser = "postgres";
            c.m_bAutoConnect = true;
            // On failure the pointer is emptied, so this and later calls answer null and
            // QL_SINDEX_REQUIRE stops each test before it touches the store.
            if (!store->Create()) {
                ADD_FAILURE() << "no store: " << ODBCTestKit::DiagTexts();
                store.reset();
            }
        }
        return store.get();
    }
    // Uses the cast's result unchecked, so a store must exist: QL_SINDEX_REQUIRE asks for Store()
    // before Conn(), and other helpers count on that having been done.
    static QlODBCConnection* Conn() { return dynamic_cast<QlODBCDatasource*>(Store())->GetConnection(); }
    static bool Exec(const std::string& sql)
    {
        // A refused statement is recorded as a failure with the driver's messages but does not end
        // the test; most callers ignore the result and let the checks that follow show the effect.
        const bool ok = Conn()->ExecUpdate(sql.c_str());
        EXPECT_TRUE(ok) << sql << ": " << ODBCTestKit::DiagTexts();
        return ok;
    }
    // Reads the first column of the first row as a number, which is how the tests look at what is
    // stored without going through the engine's own readers.
    static double Value(const std::string& sql)
    {
        QlODBCCursor cursor(Conn());
        // NaN stands for no cursor, a refused statement, no row and SQL NULL alike. It compares
        // unequal to everything, itself included, so an EXPECT_EQ on a query that failed cannot
        // pass by accident.
        double v = std::numeric_limits<double>::quiet_NaN();
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return v;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(h))) {
            SQLLEN indicator = 0;
            double got = 0;
            SQLGetData(h, 1, SQL_C_DOUBLE, &got, 0, &indicator);
            // For NULL the driver leaves the value alone and reports it in the indicator only, so
            // without this test a NULL sum would be read as 0.
            if (indicator != SQL_NULL_DATA)
                v = got;
        }
        cursor.Close();
        return v;
    }
    static std::string Number(double v)
    {
        char buffer[64];
        // 17 significant digits are enough to read the same double back, and the tests compare
        // stored bounds exactly. 0.1 is written as 0.10000000000000001; the default 6 digits would
        // move records by small amounts away from the copy in memory.
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return buffer;
    }
    // A dataset of the type made through the store, dropped first.
    static QlODBCDatasetVector* Make(const std::string& name, int type)
    {
        // The result is ignored, because on a fresh database there is nothing to delete. Dropping
        // first makes a test independent of what a run before it left.
        Store()->DeleteDataset(name.c_str());
        QlDatasetVectorInfo info;
        info.m_strName = name.c_str();
        info.m_nType = static_cast<QlDataset::DatasetType>(type);
        info.m_bounds = QlRect2D(0, 1, 1, 0);
        return dynamic_cast<QlODBCDatasetVector*>(Store()->CreateDatasetVector(info));
    }
    // The dataset's identifier counter past the records written with SQL.
    static void RaiseCounter(QlODBCDatasetVector* d)
    {
        // Inserts by SQL do not go through the engine's numbering. Without this an edit recordset
        // could hand out an identifier that a written record already has. The coalesce gives 0 for
        // an empty table, where max is NULL.
        Exec("update VnMaxIDs set VnMaxID = (select coalesce(max(VnID), 0) from " +
             std::string(d->GetTableName().Cstr()) + ") where VnDatasetID = " + std::to_string(d->GetID()));
    }
    // Writes a record with SQL (VnKey 0, as a new record has).
    static void Insert(QlODBCDatasetVector* d, const std::vector<std::pair<int, SpatialIndexTestRect>>& rows)
    {
        const std::string table = d->GetTableName().Cstr();
        const bool point = d->GetType() == QlDataset::Point;
        // At most 1000 rows go into one statement, which bounds the length of the text: 2500 rows
        // make statements of 1000, 1000 and 500. An empty list sends nothing.
        for (size_t first = 0; first < rows.size(); first += 1000) {
            std::string sql = point ? "insert into " + table + " (VnID, VnX, VnY) values "
                                    : "insert into " + table + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS) values ";
            for (size_t i = first; i < std::min(rows.size(), first + 1000); ++i) {
                // Point tables have two coordinate columns instead of four bounds; a point's
                // rectangle has equal sides, so west and north are its x and y.
                const SpatialIndexTestRect& r = rows[i].second;
                sql += (i > first ? ",(" : "(") + std::to_string(rows[i].first) + "," + Number(r.w) + "," +
                       Number(r.n) + (point ? ")" : "," + Number(r.e) + "," + Number(r.s) + ")");
            }
            Exec(sql);
        }
    }
    // n random records inside (x0, y0) + 1000 x 1000: lines flat or upright
    // now and then, CAD records some of no extent.
    static SpatialIndexTestRecords Fill(QlODBCDatasetVector* d, int n, double x0, double y0, unsigned seed)
    {
        // Records get the identifiers 1 to n without gaps, which the tests rely on when they edit
        // or delete records by number.
        SpatialIndexTestRandom random(seed);
        std::vector<std::pair<int, SpatialIndexTestRect>> rows;
        SpatialIndexTestRecords records;
        for (int id = 1; id <= n; ++id) {
            // The corner is drawn below 980 and the size below 20, so a record ends before 1000 in
            // both directions and stays inside the square that the query windows are laid over.
            const double x = x0 + random.Next() * 980, y = y0 + random.Next() * 980;
            // The sizes are drawn even for records that get none afterwards. The sequence is used
            // up alike for every type, so the same seed puts a record at the same corner whatever
            // the dataset type.
            double w = random.Next() * 20, h = random.Next() * 20;
            const int type = d->GetType();
            if (type == QlDataset::Point)
                w = h = 0;
            else if (type == QlDataset::Line && id % 7 == 0)
                h = 0;
            else if (type == QlDataset::Line && id % 11 == 0)
                w = 0;
            else if (type == QlDataset::CAD && id % 5 == 0)
                w = h = 0;
            const SpatialIndexTestRect r{x, y + h, x + w, y};
            rows.push_back({id, r});
            records[id] = r;
        }
        Insert(d, rows);
        // The rows were written behind the dataset's back, so its record count has to be taken
        // again before a build or a query reads it.
        EXPECT_TRUE(d->ComputeRecCount());
        return records;
    }
    static std::vector<SpatialIndexTestQuery> Queries(double x0, double y0)
    {
        // Takes west, south, east, north, the order in which the windows below are easy to read,
        // and swaps them into the struct's west, north, east, south. Arguments given here in the
        // struct's order would turn the box upside down.
        auto box = [&](double w, double s, double e, double n) { return SpatialIndexTestBox{x0 + w, y0 + n, x0 + e, y0 + s}; };
        std::vector<SpatialIndexTestQuery> queries;
        // A region with a hole and a second part.
        queries.push_back({2, {{box(100, 100, 500, 500), false}, {box(200, 200, 300, 300), true},
                               {box(700, 650, 760, 900), false}}, {}});
        // A small window, and one around the whole extent.
        queries.push_back({2, {{box(410, 410, 440, 430), false}}, {}});
        // From -50 to 1100 it holds all records Fill writes, so each of them may be certain; a
        // record an edit puts at 2050 lies outside it and falls into the next window, which was
        // empty before.
        queries.push_back({2, {{box(-50, -50, 1100, 1100), false}}, {}});
        // A window beside the data.
        queries.push_back({2, {{box(2000, 2000, 2100, 2100), false}}, {}});
        // Two segments with a bend: a record near the bend can be met by both and must still be
        // listed once.
        queries.push_back({1, {}, {{x0 + 10, y0 + 10}, {x0 + 600, y0 + 420}, {x0 + 640, y0 + 900}}});
        queries.push_back({0, {}, {{x0 + 333.3, y0 + 666.6}}});
        return queries;
    }
    // Runs the query with every option and checks the lists against the
    // oracle.
    // Candidate groups of the R-tree carry no geometry; those of library
    // tiles may carry the query region's part in their tile.
    static void Check(QlODBCDatasetVector* d, const SpatialIndexTestRecords& records,
                      const std::vector<SpatialIndexTestQuery>& queries, const std::string& when,
                      bool groupsHoldParts = false)
    {
        // The ASSERT macros leave only this function, not the test that called it, so the test
        // goes on with its next step after a failure here. The trace names the step, the query and
        // the option.
        for (size_t qi = 0; qi < queries.size(); ++qi) {
            const SpatialIndexTestQuery& q = queries[qi];
            auto geometry = SpatialIndexTestGeometry(q);
            std::set<int> certainAll;
            // Option 1 must come first: it fills certainAll, which the options that do not ask for
            // certain records need as an excuse for records missing from their lists.
            for (int option : {1, 2, 3, 4, 5, 6, 7, 9}) {
                SCOPED_TRACE(when + " query " + std::to_string(qi) + " option " + std::to_string(option));
                QlArray<int> certain, outside;
                QlMaybeItems maybe;
                ASSERT_TRUE(d->SpatialQuery(geometry.get(), certain, maybe, outside,
                                            static_cast<SpatialQueryOption>(option), 0))
                    << ODBCTestKit::DiagTexts();
                // A multiset, so that an identifier listed twice, in one list or across two, shows
                // up as a count of 2.
                std::multiset<int> seen;
                std::set<int> known(certain.begin(), certain.end());
                for (int id : certain)
                    seen.insert(id);
                for (int i = 0; i < maybe.GetSize(); ++i) {
                    // A candidate group without a geometry has to be tested against the whole
                    // query by its reader. Only groups of tiles under a region query may bring a
                    // part, so the null is demanded in all other cases.
                    if (!groupsHoldParts || q.dimension != 2) {
                        EXPECT_EQ(maybe[i].m_pGeometry, nullptr);
                    }
                    for (int id : maybe[i].m_ids) {
                        seen.insert(id);
                        known.insert(id);
                    }
                }
                for (int id : outside)
                    seen.insert(id);
                for (int id : seen)
                    ASSERT_EQ(seen.count(id), 1u) << "record " << id << " twice";
                // Candidates are not in this scheme because they are expected under each option:
                // even option 1 has to name a record that meets the query as certain or as a
                // candidate. Option 9 asks for neither certain nor outside records.
                const bool wantsCertain = option == 1 || option == 3 || option == 5 || option == 7;
                const bool wantsOutside = option >= 4 && option <= 7;
                if (!wantsCertain) {
                    EXPECT_EQ(certain.GetSize(), 0);
                }
                if (!wantsOutside) {
                    EXPECT_EQ(outside.GetSize(), 0);
                }
                if (option == 1)
                    certainAll.insert(certain.begin(), certain.end());
                const std::set<int> certainSet(certain.begin(), certain.end());
                const std::set<int> outsideSet(outside.begin(), outside.end());
                for (const auto& record : records) {
                    bool inside = false, meets = false;
                    SpatialIndexTestOracle(q, record.second, inside, meets);
                    const bool isCertain = certainSet.count(record.first) > 0;
                    // One direction only: a certain record must be inside, but a record that is
                    // inside may be given as a mere candidate. The index may be vague, not wrong.
                    if (isCertain) {
                        ASSERT_TRUE(inside) << "record " << record.first << " is no certain one";
                    }
                    if (meets && wantsCertain) {
                        ASSERT_TRUE(known.count(record.first)) << "record " << record.first << " missed";
                    }
                    // Without the certain list, a record missing from the candidates is excused
                    // only if option 1 called it certain; otherwise the index has lost it.
                    if (meets && !wantsCertain) {
                        ASSERT_TRUE(known.count(record.first) || certainAll.count(record.first))
                            << "record " << record.first << " missed";
                    }
                    // The outside list has to be the exact rest: a record is in it if and only if
                    // it was neither a candidate nor certain. This holds for options 4 and 6 too,
                    // which leave the certain records out of all their lists.
                    if (wantsOutside) {
                        const bool out = outsideSet.count(record.first) > 0;
                        const bool examined = known.count(record.first) || certainAll.count(record.first);
                        ASSERT_EQ(out, !examined) << "record " << record.first;
                    }
                }
                // The groups own what they were given for the query, so they are released after
                // the last look at them and before the next option fills a new list.
                maybe.ReleaseAll();
            }
        }
    }
    // With a leaf parameter of 0 the engine chooses it.
    static bool Build(QlODBCDatasetVector* d, int leafParameter = 0)
    {
        // Goes through the engine's entry, which builds only above a number of records. Tests with
        // few records call the dataset's own BuildSpatialIndex instead.
        QlSpatialIndexInfo info(IndexRTree);
        if (leafParameter > 0)
            info.m_nLeafParameter = leafParameter;
        return QlSpatialIndex::BuildSpatialIndex(d, info) != 0;
    }
    static QlODBCDatasetVector* Reopen(const std::string& name)
    {
        // Closing makes the next open read everything from the server again: register row, trunk
        // and bounds. Pointers to datasets taken before must not be used afterwards, so callers
        // replace theirs with the one returned.
        Store()->Close();
        EXPECT_TRUE(Store()->Open()) << ODBCTestKit::DiagTexts();
        auto* d = dynamic_cast<QlODBCDatasetVector*>(Store()->GetDataset(name.c_str()));
        EXPECT_NE(d, nullptr);
        if (d) {
            EXPECT_TRUE(d->Open());
        }
        return d;
    }
    // An edit applied with SQL and handed to the index.
    static void Edit(QlODBCDatasetVector* d, SpatialIndexTestRecords& records, int mode, int id,
                     const SpatialIndexTestRect& r)
    {
        const std::string table = d->GetTableName().Cstr();
        // The old rectangle is looked up in the copy and stays a default one for an added record,
        // which has none.
        QlRect2D before, after(r.w, r.n, r.e, r.s);
        if (records.count(id)) {
            const SpatialIndexTestRect& o = records[id];
            before = QlRect2D(o.w, o.n, o.e, o.s);
        }
        // Mode 1 adds, 8 changes the bounds and 16, the last branch, deletes. The table is written
        // first and the index told second, the order in which the upkeep finds the row it has to
        // mark. The bounds columns are those of regions, lines and CAD, so point datasets cannot
        // be edited with this helper.
        if (mode == 1)
            Insert(d, {{id, r}});
        else if (mode == 8)
            Exec("update " + table + " set VnSdriW=" + Number(r.w) + ",VnSdriN=" + Number(r.n) +
                 ",VnSdriE=" + Number(r.e) + ",VnSdriS=" + Number(r.s) + " where VnID=" + std::to_string(id));
        else
            Exec("delete from " + table + " where VnID=" + std::to_string(id));
        if (mode == 16)
            after = before;
        // Here the first argument is the record's identifier; for library tiles the same place
        // carries the tile number. No geometry is passed, so the R-tree's upkeep has to work from
        // the two rectangles.
        EXPECT_TRUE(QlODBCSpatialIndex(d).UpdateIndexItem(id, mode, nullptr, before, after));
        // The copy is changed last, because r may refer to the very entry that is erased: deletes
        // are called with records[id]. After this line r must not be read.
        if (mode == 16)
            records.erase(id);
        else
            records[id] = r;
    }
};

// A macro and not a function, because ASSERT_NE returns from the function it stands in and here
// that has to be the test body. The order matters too, as Conn() needs the store to exist.
#define QL_SINDEX_REQUIRE()       \
    QL_PG_REQUIRE();              \
    ASSERT_NE(Store(), nullptr);  \
    ASSERT_NE(Conn(), nullptr)

}  // namespace

TEST_F(ODBCSpatialIndexTest, QueriesMatchTheOracleBeforeAndAfterEditsAndReopening)
{
    QL_SINDEX_REQUIRE();
    struct Case {
        const char* name;
        int type;
        double x0, y0;
        int n, leafParameter;
    };
    // Enough records for the engine to build (more than 1000) and for a
    // tree of many leaves; the regions in leaves so small that the build
    // writes them in several groups and a query reads them in several
    // statements. The benchmark takes the large sizes.
    const Case cases[] = {
        {"si_regions", QlDataset::Region, 0, 0, 10000, 1},
        {"si_lines", QlDataset::Line, 100, 50, 1500, 0},
        {"si_cad", QlDataset::CAD, 10, 20, 1500, 0},
        // West and south of the origin: records added later key over the
        // index bounds.
        {"si_west", QlDataset::Region, -5000, -3000, 1500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlODBCDatasetVector* d = Make(c.name, c.type);
        ASSERT_NE(d, nullptr) << ODBCTestKit::DiagTexts();
        const int n = c.n;
        // The type is added to the seed, so datasets of different types do not share their
        // records.
        SpatialIndexTestRecords records = Fill(d, n, c.x0, c.y0, 7u + unsigned(c.type));
        ASSERT_TRUE(Build(d, c.leafParameter)) << ODBCTestKit::DiagTexts();
        if (c.leafParameter == 1) {
            // More than 256 leaves, so that the build and the full window cannot do their work in
            // one small group. The rows with ID above 0 are leaves, the row with ID 0 is the
            // trunk.
            EXPECT_GT(Value("select count(*) from vn_idx_" + std::string(c.name) + " where ID > 0"), 256);
        }
        const std::string table = c.name;
        const std::string leaves = "vn_idx_" + table;
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexRTree);
        // -2 in VnKey marks a record that lies in the tree. After a build each record must have
        // it; records edited later can get a key instead and are then found outside the tree.
        EXPECT_EQ(Value("select count(*) from " + table + " where VnKey <> -2"), 0);
        EXPECT_EQ(Value("select count(*) from " + leaves + " where ID = 0"), 1);
        // The stored size must agree with the real length of the bytes, as the loader refuses a
        // row where the two differ.
        EXPECT_EQ(Value("select count(*) from " + leaves + " where ID > 0 and DataSize <> length(IDXData)"), 0);
        // A leaf is a 4-byte count, low byte first, and 20 bytes an entry. The two lowest count
        // bytes are put together in SQL: 300 entries are stored as 44 and 1, and 4 + 20 * 44 +
        // 5120 * 1 = 6004 = 4 + 20 * 300.
        EXPECT_EQ(Value("select count(*) from " + leaves +
                        " where ID > 0 and DataSize <> 4 + 20 * get_byte(IDXData, 0) + 5120 * get_byte(IDXData, 1)"),
                  0);
        // The entry counts over all leaves add up to the number of records, so no record was
        // dropped between two groups or written twice.
        EXPECT_EQ(Value("select sum((DataSize - 4) / 20) from " + leaves + " where ID > 0"), n);
        EXPECT_EQ(Value("select VnIndexType from VnRegister where VnTableName = '" + table + "'"), 2);
        EXPECT_EQ(Value("select VnDynamicIndex from VnRegister where VnTableName = '" + table + "'"), 0);
        // The dirty count is the number of records outside the tree, none directly after a build.
        EXPECT_EQ(d->GetDirtyRecordCount(), 0);
        EXPECT_FALSE(d->IsSpatialIndexDirty());
        const auto queries = Queries(c.x0, c.y0);
        Check(d, records, queries, "built");

        d = Reopen(c.name);
        ASSERT_NE(d, nullptr);
        // After the reopening the tree comes from the stored trunk row and not from the build, so
        // this check and the queries after it prove what was written.
        ASSERT_NE(d->GetRTree(), nullptr);
        EXPECT_GT(d->GetLeafBufferSize(), 0);
        Check(d, records, queries, "reopened");

        // Added inside the bounds, moved a little and far, deleted.
        const double x = c.x0, y = c.y0;
        // The new identifiers start above the largest filled one, 10000. This record lies in the
        // small window from 410 to 440 by 410 to 430 and must now be found by it; 20002 is removed
        // again below, and 20003 lies far beyond the indexed extent.
        Edit(d, records, 1, 20001, {x + 420, y + 425, x + 425, y + 420});
        Edit(d, records, 1, 20002, {x + 150, y + 160, x + 155, y + 150});
        Edit(d, records, 1, 20003, {x + 2050, y + 2060, x + 2055, y + 2050});
        // A copy and not a reference, since the edit that uses it overwrites records[1].
        const SpatialIndexTestRect first = records[1];
        // The rectangle shrinks by a tenth on each side and so stays within the bounds its leaf
        // entry has. Such a record may stay in the tree, and the key is checked below to be still
        // -2; record 2 is sent elsewhere and cannot.
        const double dw = (first.e - first.w) / 10, dh = (first.n - first.s) / 10;
        Edit(d, records, 8, 1, {first.w + dw, first.n - dh, first.e - dw, first.s + dh});
        Edit(d, records, 8, 2, {x + 415, y + 428, x + 418, y + 412});
        Edit(d, records, 16, 3, records[3]);
        Edit(d, records, 16, 20002, records[20002]);
        EXPECT_EQ(Value("select VnKey from " + table + " where VnID = 1"), -2);
        EXPECT_GT(Value("select VnKey from " + table + " where VnID = 20001"), 0);
        // Records keyed by edits are keyed at level 5, and the register has to say so, or a query
        // after a reopening could not tell which keys to ask for.
        EXPECT_EQ(Value("select VnIndexLevel from VnRegister where VnTableName = '" + table + "'"), 5);
        // The count the dataset keeps is compared with the rows themselves: each key above -2
        // belongs to a record outside the tree, whether it has a cell or, with key 0, none.
        EXPECT_EQ(d->GetDirtyRecordCount(), Value("select count(*) from " + table + " where VnKey > -2"));
        EXPECT_GE(d->GetDirtyRecordCount(), 2);
        Check(d, records, queries, "edited");
        d = Reopen(c.name);
        ASSERT_NE(d, nullptr);
        // The second reopening checks that the records outside the tree are found from the stored
        // keys, with nothing left in memory from the edits.
        Check(d, records, queries, "edited and reopened");
    }
}

// The build reads the records' bounds in texts of identifier ranges:
// identifiers sparse (a text of one record each), dense across the end of
// a range and near the largest integer all enter the tree with their exact
// bounds.
TEST_F(ODBCSpatialIndexTest, SparseAndLargeIdentifiersEnterTheTree)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("si_sparse", QlDataset::Region);
    ASSERT_NE(d, nullptr) << ODBCTestKit::DiagTexts();
    SpatialIndexTestRandom random(31u);
    std::vector<std::pair<int, SpatialIndexTestRect>> rows;
    SpatialIndexTestRecords records;
    auto add = [&](int id) {
        // Thirds and sevenths have no short decimal or binary form, so a build that passes
        // coordinates through rounded text would shift these bounds.
        const double x = random.Next() * 980 + 1.0 / 3, y = random.Next() * 980 - 1.0 / 7;
        // In braces the values are evaluated from left to right, so the draws come in a fixed
        // order. As arguments of an ordinary call their order would be up to the compiler, and the
        // records would differ between platforms.
        const SpatialIndexTestRect r{x, y + random.Next() * 20, x + random.Next() * 20, y};
        rows.push_back({id, r});
        records[id] = r;
    };
    // The identifiers 1, 9974, 19947 and so on up to 11957628 lie far apart; the dense run from
    // 8100 to 8299 falls into a gap between them, so no identifier is used twice.
    for (int k = 0; k < 1200; ++k)
        add(1 + k * 9973);
    for (int id = 8100; id < 8300; ++id)
        add(id);
    // The loop stops at 2147483646 and adds one in the call, which reaches the largest int without
    // the counter itself going past it. A loop that ran up to and including that value would
    // overflow and never end.
    for (int id = 2147483647 - 150; id < 2147483647; ++id)
        add(id + 1);
    Insert(d, rows);
    ASSERT_TRUE(d->ComputeRecCount());
    ASSERT_TRUE(Build(d)) << ODBCTestKit::DiagTexts();
    const std::string leaves = "vn_idx_si_sparse";
    // 1200 + 200 + 150 = 1550 entries are expected. A range whose end was worked out beyond the
    // integer limit would show here as missing entries.
    EXPECT_EQ(Value("select sum((DataSize - 4) / 20) from " + leaves + " where ID > 0"), double(rows.size()));
    EXPECT_EQ(Value("select count(*) from si_sparse where VnKey <> -2"), 0);
    EXPECT_EQ(d->GetDirtyRecordCount(), 0);
    Check(d, records, Queries(0, 0), "sparse");
}

// The build takes the extent from its own scan: the register then holds
// what ComputeBounds stores, and the tree spans it; an empty dataset keeps
// the stored extent. Among the cases more records than one packed text of
// the scan holds, and records west and south of the origin.
TEST_F(ODBCSpatialIndexTest, TheBuildStoresTheExtentComputeBoundsStores)
{
    QL_SINDEX_REQUIRE();
    const struct {
        const char* name;
        int type;
        int n;
        double x0, y0;
    } cases[] = {{"si_ext_regions", QlDataset::Region, 1500, 0, 0},
                 {"si_ext_lines", QlDataset::Line, 9000, -5000, -3000},
                 {"si_ext_cad", QlDataset::CAD, 1, 7.25, -1.5},
                 {"si_ext_empty", QlDataset::Region, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlODBCDatasetVector* d = Make(c.name, c.type);
        ASSERT_NE(d, nullptr) << ODBCTestKit::DiagTexts();
        // The sizes are chosen to differ by case: 9000 records for more than one packed text, a
        // single one, and none. For none Fill writes nothing and gives back an empty copy.
        const SpatialIndexTestRecords records = Fill(d, c.n, c.x0, c.y0, 5u + unsigned(c.n));
        const std::string where = "'" + std::string(c.name) + "'";
        // A stored extent the build must replace (or, empty, keep).
        Exec("update VnRegister set VnLeft = -1, VnTop = 2, VnRight = 3, VnBottom = -4 where VnTableName = " + where);
        // The dataset's own build: the engine's asks for more records.
        QlSpatialIndexInfo info(IndexRTree);
        // Four records a leaf at most, as a parameter of the dataset's own build; it is the same
        // for the case with one record and the one with none.
        info.m_nLeafParameter = 4;
        ASSERT_TRUE(d->BuildSpatialIndex(info)) << ODBCTestKit::DiagTexts();
        double built[4], computed[4];
        const char* columns[4] = {"VnLeft", "VnTop", "VnRight", "VnBottom"};
        // Read before ComputeBounds, which overwrites the same four columns.
        for (int k = 0; k < 4; ++k)
            built[k] = Value(std::string("select ") + columns[k] + " from VnRegister where VnTableName = " + where);
        // With no record there is nothing to measure, so the values written by hand above must
        // still be there; an extent of zeros or infinities would be a sign that an empty scan was
        // stored.
        if (c.n == 0) {
            EXPECT_EQ(built[0], -1);
            EXPECT_EQ(built[1], 2);
            EXPECT_EQ(built[2], 3);
            EXPECT_EQ(built[3], -4);
        }
        ASSERT_TRUE(d->ComputeBounds());
        for (int k = 0; k < 4; ++k) {
            computed[k] = Value(std::string("select ") + columns[k] + " from VnRegister where VnTableName = " + where);
            // Compared for equality and without a tolerance: both ways take the minimum and
            // maximum of the same stored numbers. It runs for the empty dataset too, so
            // ComputeBounds has to keep the stored extent as well.
            EXPECT_EQ(built[k], computed[k]) << columns[k];
        }
        if (c.n > 0) {
            ASSERT_NE(d->GetRTree(), nullptr);
            // The tree does not span the stored extent itself but what TreeExtent makes of it,
            // which also gives a width to extents that have none. The test asks the same function,
            // so it checks that the build used it.
            const QlRect2D spans = QlODBCSpatialIndex::TreeExtent(QlRect2D(built[0], built[1], built[2], built[3]));
            const QlRect2D& bound = d->GetRTree()->GetBound();
            EXPECT_EQ(bound.left, spans.left);
            EXPECT_EQ(bound.top, spans.top);
            EXPECT_EQ(bound.right, spans.right);
            EXPECT_EQ(bound.bottom, spans.bottom);
            Check(d, records, Queries(c.x0, c.y0), c.name);
        }
    }
}

TEST_F(ODBCSpatialIndexTest, PointDatasetsBuildNothing)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("si_points", QlDataset::Point);
    ASSERT_NE(d, nullptr);
    Fill(d, 50, 0, 0, 3);
    QlSpatialIndexInfo info(IndexRTree);
    info.m_nLeafParameter = 4;
    // For points the build answers true and makes no tree, so callers need not treat the type
    // apart. The records are then not counted as dirty, although none of them is in a tree.
    EXPECT_TRUE(d->BuildSpatialIndex(info));
    EXPECT_EQ(d->GetRTree(), nullptr);
    EXPECT_EQ(d->GetDirtyRecordCount(), 0);
}

TEST_F(ODBCSpatialIndexTest, DropDirtyRebuildAndTheFrame)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("si_frame", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 1200, 0, 0, 11);
    // Kinds are checked before anything changes; a grid without sizes is
    // refused.
    QlSpatialIndexInfo none(IndexNone);
    // A refusal has to come before the old index is dropped; the kind is checked below to be
    // unchanged after both refused calls.
    EXPECT_FALSE(d->BuildSpatialIndex(none));
    QlSpatialIndexInfo grid(IndexDynamicGrid);
    EXPECT_FALSE(d->BuildSpatialIndex(grid));
    EXPECT_TRUE(Logged(11022));
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
    ASSERT_TRUE(Build(d));
    const std::string table = "si_frame";
    // More than a tenth moved out of the tree is dirty.
    for (int id = 1; id <= 121; ++id)
        Edit(d, records, 8, id, {2000.0 + id, 2010.0 + id, 2005.0 + id, 2000.0 + id});
    // One tenth of 1200 is 120, so 121 moved records are the first number above the limit. They
    // are moved to 2000 and beyond, outside the tree's extent, so none of them can stay in its
    // leaf.
    EXPECT_EQ(d->GetDirtyRecordCount(), 121);
    EXPECT_TRUE(d->IsSpatialIndexDirty());
    // The rebuild takes the extent from the records again, which brings the moved ones back into
    // the tree and the count to 0.
    ASSERT_TRUE(d->ReBuildSpatialIndex()) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(d->GetDirtyRecordCount(), 0);
    Check(d, records, Queries(0, 0), "rebuilt");

    // The trunk stored again in place, and a new leaf row, round trip.
    QlMemoryStream trunk;
    ASSERT_TRUE(trunk.Open(QlStreamStore, 64));
    // Row 0 is the trunk. The loader answers the number of bytes read and 0 for a row it cannot
    // use.
    const int trunkSize = d->LoadRTreeLeaf(0, trunk);
    EXPECT_GT(trunkSize, 33);
    ASSERT_TRUE(d->StoreRTreeLeaf(0, trunk));
    // One row with ID 0 after storing it again: the store replaces an existing row and does not
    // add a second one.
    EXPECT_EQ(Value("select count(*) from vn_idx_" + table + " where ID = 0 and DataSize = " +
                    std::to_string(trunkSize)),
              1);
    QlMemoryStream empty;
    ASSERT_TRUE(empty.Open(QlStreamStore, 16));
    // A stream without bytes is refused, because even an empty leaf has its 4-byte count.
    EXPECT_FALSE(d->StoreRTreeLeaf(99, empty));
    EXPECT_TRUE(Logged(11022));
    // The two rounds use the same row: with 0 items it does not exist yet and is inserted, with 2
    // items it is replaced. The stored sizes are 4 and 4 + 20 * 2 = 44 bytes.
    for (int count : {0, 2}) {
        QlDBRTreeNodeItems items;
        for (int i = 0; i < count; ++i)
            items.m_items.Add(QlDBRTreeNodeItem(40 + i, QlRectUInt(1, 9, 5, 2)));
        QlMemoryStream out;
        ASSERT_TRUE(out.Open(QlStreamStore, 64));
        ASSERT_TRUE(items.Store(out));
        ASSERT_TRUE(d->StoreRTreeLeaf(99, out));
        const int size = 4 + 20 * count;
        EXPECT_EQ(Value("select DataSize from vn_idx_" + table + " where ID = 99"), size);
        QlMemoryStream back;
        ASSERT_TRUE(back.Open(QlStreamStore, 64));
        ASSERT_EQ(d->LoadRTreeLeaf(99, back), size);
        // Compared byte by byte, so a change in the order of the items or in their packing is seen
        // even where the size agrees.
        EXPECT_EQ(std::vector<unsigned char>(back.GetData(), back.GetData() + size),
                  std::vector<unsigned char>(out.GetData(), out.GetData() + size));
    }
    QlMemoryStream missing;
    ASSERT_TRUE(missing.Open(QlStreamStore, 16));
    // A row that does not exist gives 0 and leaves the stream empty, the same answer as for a
    // damaged row.
    EXPECT_EQ(d->LoadRTreeLeaf(98, missing), 0);
    EXPECT_EQ(missing.GetLength(), 0u);

    ASSERT_TRUE(d->DropSpatialIndex());
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
    EXPECT_EQ(Value("select VnIndexType from VnRegister where VnTableName = '" + table + "'"), 1);
    EXPECT_EQ(Value("select count(*) from " + table + " where VnKey <> 0"), 0);
    // The leaf table is emptied but stays: were it gone, the count would fail and Value would give
    // NaN, not 0.
    EXPECT_EQ(Value("select count(*) from vn_idx_" + table), 0);
    EXPECT_EQ(d->GetDirtyRecordCount(), 0);
    QlArray<int> ids, outside;
    QlMaybeItems maybe;
    QlGeoPoint p;
    p.Make(1, 1);
    // Asks the index class directly, because the dataset's own query looks at the kind first.
    // Without a tree it has to refuse and not answer an empty list, which would read as "no record
    // meets".
    EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(&p, ids, maybe, outside, SpatialInside, 0));
    EXPECT_TRUE(Logged(29845));
    // Dropping what is no longer there is a success, so callers may drop without asking.
    EXPECT_TRUE(d->DropSpatialIndex());
    // An index object made without a dataset has nothing to work on: the drop is refused and the
    // count is 0.
    EXPECT_FALSE(QlODBCSpatialIndex().DropSpatialIndex());
    EXPECT_EQ(QlODBCSpatialIndex().GetDirtyRecordCount(), 0);
    EXPECT_TRUE(Logged(11000));
}

TEST_F(ODBCSpatialIndexTest, DamagedRowsAndBadQueriesAreRefused)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("si_damage", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 1500, 0, 0, 13);
    ASSERT_TRUE(Build(d));
    const std::string leaves = "vn_idx_si_damage";
    // A leaf row as SQL writes it, with the size given apart from the bytes so that the two can
    // contradict each other.
    struct Row {
        const char* what;
        int dataSize;
        const char* hex;
    };
    // The count is read low byte first: ffffffff is -1, and ffffff7f is 2147483647, for which 4 +
    // 20 * count no longer fits 32 bits. The fourth row claims 2 entries, 44 bytes, and brings 24.
    // The last is too short to hold a count at all.
    const Row rows[] = {
        {"size beside the length", 8, "00000000"},
        {"negative count", 4, "ffffffff"},
        {"huge count", 4, "ffffff7f"},
        {"count beside the length", 24, "02000000" "0100000000000000000000000000000000000000"},
        {"cut count", 2, "0100"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Exec("delete from " + leaves + " where ID = 77");
        Exec("insert into " + leaves + " (ID, DataSize, IDXData) values (77, " + std::to_string(r.dataSize) +
             ", decode('" + r.hex + "', 'hex'))");
        QlMemoryStream s;
        ASSERT_TRUE(s.Open(QlStreamStore, 16));
        // Each of the rows must give 0 and an empty stream: no part of a damaged leaf may reach
        // the reader, who would take its first bytes as a count.
        EXPECT_EQ(d->LoadRTreeLeaf(77, s), 0);
        EXPECT_EQ(s.GetLength(), 0u);
    }
    EXPECT_TRUE(Logged(29272));
    EXPECT_FALSE(QlODBCSpatialIndex::IsSoundRecord(1, 24, nullptr, 24));
    // The smallest sound record: a count of 0 and nothing after it. The size is passed along, so
    // the zero bytes of the literal do not end it.
    EXPECT_TRUE(QlODBCSpatialIndex::IsSoundRecord(1, 4, reinterpret_cast<const unsigned char*>("\0\0\0\0"), 4));

    // Query geometries whose bounds are not finite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QlGeoPoint bad;
    QlArray<int> ids, outside;
    QlMaybeItems maybe;
    // Make may itself refuse the coordinate. Only when it takes it does the query have to be the
    // one that refuses.
    if (bad.Make(nan, 1)) {
        EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(&bad, ids, maybe, outside, SpatialInside, 0));
    }
    EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(nullptr, ids, maybe, outside, SpatialInside, 0));

    // A damaged trunk: the reopened dataset has no tree and refuses queries.
    Exec("update " + leaves + " set IDXData = decode('" + std::string(64, '0') +
         "09', 'hex'), DataSize = 33 where ID = 0");
    // The damage is in the stored row only, and the open dataset still holds its tree in memory.
    // Reopening makes it read the trunk again.
    d = Reopen("si_damage");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetRTree(), nullptr);
    QlGeoPoint p;
    p.Make(10, 10);
    EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(&p, ids, maybe, outside, SpatialInside, 0));
    // The rebuild works from the records and does not need the damaged trunk, so it is the way out
    // of this state; the full check after it shows that no record was lost.
    ASSERT_TRUE(d->ReBuildSpatialIndex());
    Check(d, records, Queries(0, 0), "rebuilt after damage");
}

TEST_F(ODBCSpatialIndexTest, OnePointAndAnEmptyDatasetHaveAGrid)
{
    QL_SINDEX_REQUIRE();
    // A single point and a default rectangle have no width, and cells cannot be made by dividing
    // nothing. TreeExtent has to give them some.
    EXPECT_GT(QlODBCSpatialIndex::TreeExtent(QlRect2D(5, 5, 5, 5)).Width(), 0);
    EXPECT_GT(QlODBCSpatialIndex::TreeExtent(QlRect2D()).Width(), 0);
    // Keys over the index bounds west and south of the origin.
    const QlRect2D west(-300, -100, -100, -300);
    // A record within the bounds gets a positive key, also where the coordinates are negative. On
    // the next line a record outside the bounds gets 0, the key of records that have no cell.
    EXPECT_GT(QlODBCSpatialIndex::MovedRecordKey(west, QlRect2D(-290, -280, -285, -290)), 0);
    EXPECT_EQ(QlODBCSpatialIndex::MovedRecordKey(west, QlRect2D(10, 20, 15, 10)), 0);

    QlODBCDatasetVector* d = Make("si_single", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records;
    records[1] = {5, 5, 5, 5};
    Insert(d, {{1, records[1]}});
    ASSERT_TRUE(d->ComputeRecCount());
    QlSpatialIndexInfo info(IndexRTree);
    info.m_nLeafParameter = 1;
    ASSERT_TRUE(d->BuildSpatialIndex(info)) << ODBCTestKit::DiagTexts();
    Check(d, records, Queries(0, 0), "one point");
    // The windows of Queries that hold the point also hold much more; this one, from 4 to 6, lies
    // close around (5, 5), so the point has to keep its place at a fine scale.
    SpatialIndexTestQuery around{2, {{SpatialIndexTestBox{4, 6, 6, 4}, false}}, {}};
    Check(d, records, {around}, "around the point");

    QlODBCDatasetVector* e = Make("si_empty", QlDataset::Region);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->BuildSpatialIndex(info)) << ODBCTestKit::DiagTexts();
    // A tree with no records must answer each query with empty lists and not with an error.
    Check(e, {}, Queries(0, 0), "empty");
}

TEST_F(ODBCSpatialIndexTest, TwoThreadsQueryOneConnection)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* a = Make("si_thread_a", QlDataset::Region);
    QlODBCDatasetVector* b = Make("si_thread_b", QlDataset::Region);
    ASSERT_TRUE(a && b);
    SpatialIndexTestRecords ra = Fill(a, 1500, 0, 0, 21), rb = Fill(b, 1500, 0, 0, 22);
    ASSERT_TRUE(Build(a));
    ASSERT_TRUE(Build(b));
    const auto queries = Queries(0, 0);
    // Each thread has a dataset and a copy of the records of its own; what they share is the
    // store's connection. Rows that got from one thread's statement into the other's result would
    // fail the oracle of that dataset.
    auto run = [&](QlODBCDatasetVector* d, SpatialIndexTestRecords& r) {
        for (int round = 0; round < 3; ++round)
            Check(d, r, queries, "thread");
    };
    // Making, filling and building are done before the threads start, so only queries run at the
    // same time. Both threads must be joined before the copies they refer to go out of scope.
    std::thread t1(run, a, std::ref(ra)), t2(run, b, std::ref(rb));
    t1.join();
    t2.join();
}

// ---- Library tiles ------------------------------------------------------------------

namespace {

// Library tiles: each record carries the number of its tile in VnLibTileID, and a table beside the
// dataset's holds for each tile its bounds, its ring and the number of its records. Tile 1 takes
// the records that edits add or move out of their tiles, and grows with them. The checks read both
// tables and compare them with each other.
class ODBCLibTileTest : public ODBCSpatialIndexTest {
protected:
    // The name is used without quotes, so the server folds it to small letters; lookups in the
    // catalogue below therefore ask for 'lib_lt_bad'.
    static std::string Tiles(QlODBCDatasetVector* d) { return "Lib_" + std::string(d->GetTableName().Cstr()); }
    static bool BuildGrid(QlODBCDatasetVector* d, double w, double h)
    {
        QlSpatialIndexInfo info(w, h);
        info.m_nIndexType = IndexLibTile;
        return d->BuildSpatialIndex(info) != 0;
    }
    static bool BuildField(QlODBCDatasetVector* d, const char* field)
    {
        // The braces matter: with parentheses the line would declare a function that takes a
        // QlString and not make an object.
        QlSpatialIndexInfo info{QlString(field)};
        info.m_nIndexType = IndexLibTile;
        // With both sizes 0 the field alone decides the tiles.
        info.m_dTileWidth = info.m_dTileHeight = 0;
        return d->BuildSpatialIndex(info) != 0;
    }
    // What a build leaves: every record in a stored tile that holds its
    // rectangle, counts that match, the index and the register row.
    static void CheckTiles(QlODBCDatasetVector* d, bool grid)
    {
        // The grid flag may be set only directly after a grid build, as tile 1 that edits bring in
        // does not have to carry a row and column name.
        const std::string table = d->GetTableName().Cstr(), tiles = Tiles(d);
        const bool point = d->GetType() == QlDataset::Point;
        const std::string w = point ? "r.VnX" : "r.VnSdriW", e = point ? "r.VnX" : "r.VnSdriE";
        const std::string n = point ? "r.VnY" : "r.VnSdriN", s = point ? "r.VnY" : "r.VnSdriS";
        // Counts the records without a fitting tile. The "not exists" also catches a record whose
        // tile number is NULL or names no stored tile, where a plain join would drop it without a
        // word.
        EXPECT_EQ(Value("select count(*) from " + table + " r where not exists (select 1 from " + tiles +
                        " t where t.VnID = r.VnLibTileID and t.VnSdriW <= " + w + " and t.VnSdriE >= " + e +
                        " and t.VnSdriS <= " + s + " and t.VnSdriN >= " + n + ")"),
                  0);
        // Compares each stored count with the records that really carry the tile's number; a count
        // left behind by an edit or a delete shows here.
        EXPECT_EQ(Value("select count(*) from " + tiles + " t where VnRecordCount <> (select count(*) from " + table +
                        " r where r.VnLibTileID = t.VnID)"),
                  0);
        if (grid) {
            EXPECT_EQ(Value("select count(*) from " + tiles + " where VnLibTileName not like 'Row%&Col%'"), 0);
        }
        EXPECT_EQ(Value("select count(*) from pg_indexes where indexname = 'li_" + std::to_string(d->GetID()) +
                        "_li'"),
                  1);
        EXPECT_EQ(Value("select VnIndexType from VnRegister where VnTableName = '" + table + "'"), 4);
        EXPECT_EQ(Value("select count(*) from VnRegister where VnTableName = '" + table +
                        "' and VnIndexTableName = ' '"),
                  1);
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexLibTile);
        // Every ring: five points around the tile's bounds.
        QlODBCCursor cursor(Conn());
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        const std::string sql = "select VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGeometry from " + tiles;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)));
        int rows = 0;
        // The columns are fetched in rising order, 1 to 4 and then the ring in 5, which is the
        // order ODBC asks for unless a driver offers more.
        while (SQL_SUCCEEDED(SQLFetch(h))) {
            double v[4];
            SQLLEN indicator = 0;
            for (int k = 0; k < 4; ++k)
                SQLGetData(h, SQLUSMALLINT(k + 1), SQL_C_DOUBLE, &v[k], 0, &indicator);
            std::vector<unsigned char> bytes(4096);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(h, 5, SQL_C_BINARY, bytes.data(), SQLLEN(bytes.size()), &indicator)));
            // SQL NULL is reported as a negative length, so this refuses a missing ring as well as
            // an empty one before the bytes are read as a geometry.
            ASSERT_GT(indicator, 0);
            std::unique_ptr<QlGeometry> g(
                QlGeoFactory::CreateGeometry(QlGeometry::GeoRegion, bytes.data(), int(indicator)));
            ASSERT_NE(g, nullptr);
            auto* region = dynamic_cast<QlGeoRegion*>(g.get());
            ASSERT_NE(region, nullptr);
            EXPECT_EQ(region->GetPointCount(), 5);
            const QlRect2D b = g->GetBounds();
            // The ring and the four bounds columns describe the same tile twice; queries may use
            // either, so they have to agree.
            EXPECT_DOUBLE_EQ(b.left, v[0]);
            EXPECT_DOUBLE_EQ(b.top, v[1]);
            EXPECT_DOUBLE_EQ(b.right, v[2]);
            EXPECT_DOUBLE_EQ(b.bottom, v[3]);
            ++rows;
        }
        cursor.Close();
        // Without a row the loop above would have checked nothing and passed.
        EXPECT_GT(rows, 0);
    }
    // An edit as the editing recordset makes it: written with SQL, an added
    // record placed in tile 1, then the index told with its tile number.
    static void TileEdit(QlODBCDatasetVector* d, SpatialIndexTestRecords& records, int mode, int id,
                         const SpatialIndexTestRect& r)
    {
        const std::string table = d->GetTableName().Cstr();
        const bool point = d->GetType() == QlDataset::Point;
        QlRect2D before, after(r.w, r.n, r.e, r.s);
        if (records.count(id)) {
            const SpatialIndexTestRect& o = records[id];
            before = QlRect2D(o.w, o.n, o.e, o.s);
        }
        // An added record is always placed in tile 1, whatever its position; the upkeep then has
        // to grow the tile around it.
        int tile = 1;
        if (mode == 1) {
            Insert(d, {{id, r}});
            Exec("update " + table + " set VnLibTileID = 1 where VnID = " + std::to_string(id));
        } else {
            // Read before the statement that changes or deletes the record, because after a delete
            // the row can no longer tell its tile.
            tile = int(Value("select VnLibTileID from " + table + " where VnID = " + std::to_string(id)));
            if (mode == 8)
                Exec("update " + table +
                     (point ? " set VnX=" + Number(r.w) + ",VnY=" + Number(r.n)
                            : " set VnSdriW=" + Number(r.w) + ",VnSdriN=" + Number(r.n) + ",VnSdriE=" + Number(r.e) +
                                  ",VnSdriS=" + Number(r.s)) +
                     " where VnID=" + std::to_string(id));
            else
                Exec("delete from " + table + " where VnID=" + std::to_string(id));
        }
        QlGeoPoint g;
        // The geometry carries the identifier only and has no shape. The upkeep is called with the
        // tile number in first place, so this is how it learns which record is meant. For a delete
        // null is passed.
        g.SetID(id);
        if (mode == 16)
            after = before;
        EXPECT_TRUE(QlODBCSpatialIndex(d).UpdateIndexItem(tile, mode, mode == 16 ? nullptr : &g, before, after))
            << ODBCTestKit::DiagTexts();
        if (mode == 16)
            records.erase(id);
        else
            records[id] = r;
    }
    static SpatialIndexTestRect Moved(const SpatialIndexTestRect& r, double dx, double dy)
    {
        return {r.w + dx, r.n + dy, r.e + dx, r.s + dy};
    }
    // Adds, edits inside and outside their tiles, deletes.
    static void MixedRun(QlODBCDatasetVector* d, SpatialIndexTestRecords& records, int firstNew, int firstOld)
    {
        const bool point = d->GetType() == QlDataset::Point;
        // For points the size is dropped, so one list of edits serves both kinds of dataset.
        auto box = [&](double x, double y, double size) {
            return point ? SpatialIndexTestRect{x, y, x, y} : SpatialIndexTestRect{x, y + size, x + size, y};
        };
        TileEdit(d, records, 1, firstNew, box(420, 420, 5));
        TileEdit(d, records, 1, firstNew + 1, box(2050, 2050, 5));   // outside tile 1
        TileEdit(d, records, 1, firstNew + 2, box(-300, 1500, 40));  // and again
        // A thousandth is small enough to keep most records in their tile, while 700 and -650 on
        // the next line reach over several tiles of the sizes used here.
        TileEdit(d, records, 8, firstOld, Moved(records[firstOld], 0.001, 0.001));
        TileEdit(d, records, 8, firstOld + 1, Moved(records[firstOld + 1], 700, -650));  // leaves its tile
        TileEdit(d, records, 8, firstOld + 2, box(3000, -400, 3));                      // far
        TileEdit(d, records, 16, firstOld + 3, records[firstOld + 3]);
        // The record added first is deleted again, so tile 1 has to count down as well as up.
        TileEdit(d, records, 16, firstNew, records[firstNew]);
    }
};

}  // namespace

TEST_F(ODBCLibTileTest, BuildsQueriesAndUpkeepMatchTheOracle)
{
    QL_SINDEX_REQUIRE();
    struct Case {
        const char* name;
        int type;
        int build;  // 0 grid, 1 a 32-bit field, 2 a text field
        double cell;
    };
    // The cases on one name build over what the case before left, edits included: regions as a
    // grid, then by number, then by text. A build has to replace the old tile table and the old
    // tile numbers completely.
    const Case cases[] = {
        {"lt_regions", QlDataset::Region, 0, 100}, {"lt_regions", QlDataset::Region, 1, 0},
        {"lt_regions", QlDataset::Region, 2, 0},   {"lt_lines", QlDataset::Line, 0, 70},
        {"lt_points", QlDataset::Point, 1, 0},     {"lt_points", QlDataset::Point, 0, 125},
    };
    const auto queries = Queries(0, 0);
    // The copies outlive a case, as the next one of the same name works on the edited records.
    std::map<std::string, SpatialIndexTestRecords> made;
    // Case k takes new identifiers from 20000 + 10k and, by subtracting 19999, old ones from 1 +
    // 10k. A case touches at most four old records, so with steps of 10 none meets a record
    // deleted by an earlier case.
    int nextNew = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " build " + std::to_string(c.build));
        QlODBCDatasetVector* d = nullptr;
        if (!made.count(c.name)) {
            d = Make(c.name, c.type);
            ASSERT_NE(d, nullptr) << ODBCTestKit::DiagTexts();
            made[c.name] = Fill(d, 10000, 0, 0, 31u + unsigned(c.type));
            ASSERT_TRUE(d->CreateField(QlString("grp"), QlFieldInfo::Int32, 4, 0));
            ASSERT_TRUE(d->CreateField(QlString("label"), QlFieldInfo::Text, 20, 0));
            // grp runs from -5 to 31, 37 different values with negative ones among them; record 37
            // has -5. label has 23 different values with a blank on either side, from record 7 "
            // k7 ", and the tile is expected under the name without the blanks.
            Exec("update " + std::string(c.name) + " set grp = VnID % 37 - 5, label = ' k' || (VnID % 23) || ' '");
        } else {
            d = dynamic_cast<QlODBCDatasetVector*>(Store()->GetDataset(c.name));
            ASSERT_NE(d, nullptr);
        }
        SpatialIndexTestRecords& records = made[c.name];
        ASSERT_TRUE(c.build == 0 ? BuildGrid(d, c.cell, c.cell) : BuildField(d, c.build == 1 ? "grp" : "label"))
            << ODBCTestKit::DiagTexts();
        CheckTiles(d, c.build == 0);
        const std::string tiles = Tiles(d);
        if (c.build == 1) {
            EXPECT_EQ(Value("select count(*) from " + tiles + " where VnLibTileName <> ''"), 37);
            EXPECT_EQ(Value("select count(*) from " + tiles + " where VnLibTileName = '-5'"), 1);
        } else if (c.build == 2) {
            EXPECT_EQ(Value("select count(*) from " + tiles + " where VnLibTileName <> ''"), 23);
            EXPECT_EQ(Value("select count(*) from " + tiles + " where VnLibTileName = 'k7'"), 1);
        } else {
            // The records cover about 1000 by 1000, so cells of 100 give a grid of about 10 by 10,
            // well above the limit asked for.
            EXPECT_GT(Value("select count(*) from " + tiles), 40);
        }
        Check(d, records, queries, "built", true);
        // A bounds query's tile condition keeps exactly the records the
        // plain condition selects.
        const bool point = c.type == QlDataset::Point;
        // A window over part of the data, one over nearly all of it, and a single point, where
        // left equals right.
        for (const QlRect2D& r : {QlRect2D(100, 500, 400, 200), QlRect2D(0, 1000, 1000, 0), QlRect2D(2, 3, 2, 3)}) {
            QlString condition;
            ASSERT_TRUE(d->GetLibTileSQL(r, condition));
            const std::string plain =
                point ? "VnX <= " + Number(r.right) + " and VnY >= " + Number(r.bottom) + " and VnX >= " +
                            Number(r.left) + " and VnY <= " + Number(r.top)
                      : "VnSdriW <= " + Number(r.right) + " and VnSdriN >= " + Number(r.bottom) + " and VnSdriE >= " +
                            Number(r.left) + " and VnSdriS <= " + Number(r.top);
            // The tile condition is added to the plain one and the count must not change. The
            // condition may let through records that do not match, but it may not cut off one that
            // does.
            EXPECT_EQ(Value("select count(*) from " + std::string(c.name) + " where (" + condition.Cstr() + ") and (" +
                            plain + ")"),
                      Value("select count(*) from " + std::string(c.name) + " where " + plain));
        }

        MixedRun(d, records, nextNew, nextNew - 19999);
        nextNew += 10;
        // Whether or not the build made a tile 1, after the edits there is exactly one. Its
        // version above 0 shows that the upkeep has rewritten it.
        EXPECT_EQ(Value("select count(*) from " + tiles + " where VnID = 1"), 1);
        EXPECT_GT(Value("select VnVersion from " + tiles + " where VnID = 1"), 0);
        CheckTiles(d, false);
        Check(d, records, queries, "edited", true);
    }
}

TEST_F(ODBCLibTileTest, TwoEditorsGrowTileOneWithoutLosingAGrow)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("lt_editors", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 400, 0, 0, 41);
    ASSERT_TRUE(BuildGrid(d, 250, 250)) << ODBCTestKit::DiagTexts();
    // A second data source on the same database: its own connection.
    std::unique_ptr<QlDataSource> other(QlDataSourceManager::CreateDataSource(16));
    ASSERT_NE(other, nullptr);
    QlDsConnection& c = other->GetConnectionInfo();
    c.m_nEngineType = static_cast<QlEngineType>(16);
    c.m_strDriver = PgTestServer::Driver();
    c.m_strServer = PgTestServer::Folder().c_str();
    c.m_strDatabase = Store()->GetConnectionInfo().m_strDatabase;  // the shared store's database
    c.m_strUser = "postgres";
    ASSERT_TRUE(other->Open()) << ODBCTestKit::DiagTexts();
    auto* e = dynamic_cast<QlODBCDatasetVector*>(other->GetDataset("lt_editors"));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Open());
    ASSERT_EQ(e->GetInfo()->GetIndexType(), IndexLibTile);
    const std::string table = "lt_editors";
    // A grid build may have left a tile 1 or not, so the counts below are measured from here; the
    // coalesce gives 0 when there is none.
    const double before = Value("select coalesce(max(VnRecordCount), 0) from Lib_lt_editors where VnID = 1");
    // Each editor adds records ever further out, each its own direction:
    // a grow lost to the other editor leaves a record outside tile 1. The
    // records are written first, so that the two upkeeps meet often.
    constexpr int kAdds = 100;
    auto at = [](int i, double dx, double dy) {
        // Step i lies i + 1 strides from the centre (500, 500): the first editor reaches x 4500
        // and y 1200 with its last record, the second x -3500 and y -400. Each step lies beyond
        // the one before, so each call has to grow the tile.
        const double x = 500 + dx * (i + 1), y = 500 + dy * (i + 1);
        return QlRect2D(x, y + 1, x + 1, y);
    };
    std::vector<std::pair<int, SpatialIndexTestRect>> rows;
    for (int i = 0; i < kAdds; ++i)
        for (int k = 0; k < 2; ++k) {
            const QlRect2D r = k ? at(i, -40, -9) : at(i, 40, 7);
            // The editors' identifiers start at 30000 and 31000 and stay apart, since each adds
            // only 100.
            rows.push_back({30000 + 1000 * k + i, {r.left, r.top, r.right, r.bottom}});
        }
    Insert(d, rows);
    Exec("update " + table + " set VnLibTileID = 1 where VnID >= 30000");
    auto run = [&](QlODBCDatasetVector* dataset, int first, double dx, double dy) {
        for (int i = 0; i < kAdds; ++i) {
            // The rows are there already, so the threads do nothing but upkeep on the one row of
            // tile 1. A read of the bounds followed by a write without a lock between them would
            // lose a growth.
            QlGeoPoint g;
            g.SetID(first + i);
            EXPECT_TRUE(QlODBCSpatialIndex(dataset).UpdateIndexItem(1, 1, &g, QlRect2D(), at(i, dx, dy)));
        }
    };
    std::thread a(run, d, 30000, 40.0, 7.0), b(run, e, 31000, -40.0, -9.0);
    a.join();
    b.join();
    // 200 calls must have added 200: two editors that read the same count and both wrote it plus
    // one would leave it short.
    EXPECT_EQ(Value("select VnRecordCount from Lib_lt_editors where VnID = 1"), before + 2 * kAdds);
    // Counts the records that reach out of tile 1 on one of its sides, which is what a lost growth
    // leaves behind.
    EXPECT_EQ(Value("select count(*) from " + table + " r, Lib_lt_editors t where t.VnID = 1 and r.VnLibTileID = 1 and "
                    "(r.VnSdriW < t.VnSdriW or r.VnSdriE > t.VnSdriE or r.VnSdriS < t.VnSdriS or r.VnSdriN > t.VnSdriN)"),
              0);
    // One editor grows tile 1 west inside a transaction of its data
    // source; the other's grow east waits for it and keeps the west.
    ASSERT_TRUE(other->BeginTrans());
    Insert(d, {{32000, {-9000, 501, -8999, 500}}, {32001, {9000, 501, 9001, 500}}});
    Exec("update " + table + " set VnLibTileID = 1 where VnID >= 32000");
    QlGeoPoint west, east;
    west.SetID(32000);
    east.SetID(32001);
    // Runs on the second connection inside its open transaction, so the changed row of tile 1
    // stays locked until the commit.
    EXPECT_TRUE(QlODBCSpatialIndex(e).UpdateIndexItem(1, 1, &west, QlRect2D(), QlRect2D(-9000, 501, -8999, 500)));
    std::thread later([&] {
        EXPECT_TRUE(QlODBCSpatialIndex(d).UpdateIndexItem(1, 1, &east, QlRect2D(), QlRect2D(9000, 501, 9001, 500)));
    });
    // Gives the thread time to reach the locked row before the commit. If it comes later, nothing
    // waits and the bounds must be right all the same, so the test does not depend on the timing
    // to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Commit();
    later.join();
    // The east editor must have read the bounds after the wait: with the west edge it could see
    // before the commit it would have written over -9000.
    EXPECT_EQ(Value("select VnSdriW from Lib_lt_editors where VnID = 1"), -9000);
    EXPECT_EQ(Value("select VnSdriE from Lib_lt_editors where VnID = 1"), 9001);
    other->Close();
}

TEST_F(ODBCLibTileTest, BadSizesFieldsAndTheRegistration)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("lt_bad", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 300, 0, 0, 43);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No size and no field; sizes that are no positive numbers; cells
    // beyond what the engine's analysis allows.
    EXPECT_FALSE(BuildGrid(d, 0, 0));
    EXPECT_TRUE(Logged(24482));
    // A negative size, a NaN, which no comparison with 0 holds for, and a thousandth, which over
    // 1000 units would make about a million columns. The other size is sound, so one bad size is
    // enough for a refusal.
    for (double bad : {-10.0, nan, 1e-3}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(BuildGrid(d, bad, 100));
    }
    EXPECT_TRUE(Logged(29363));
    EXPECT_TRUE(Logged(11022));
    // Fields that make no tiles: the table stays empty, the build succeeds.
    ASSERT_TRUE(d->CreateField(QlString("ratio"), QlFieldInfo::Double, 8, 0));
    // A field of fractions and a field that does not exist are no errors: the tile table is there
    // and has no rows, which Value can tell from a missing table, where it gives NaN.
    for (const char* field : {"ratio", "nosuchfield"}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(BuildField(d, field)) << ODBCTestKit::DiagTexts();
        EXPECT_EQ(Value("select count(*) from Lib_lt_bad"), 0);
    }
    // Texts that differ by their outer blanks share a tile.
    ASSERT_TRUE(d->CreateField(QlString("word"), QlFieldInfo::Text, 12, 0));
    // By the remainder 0, 1 or 2 the word is some form of a, by 3 it is b. Of 300 records 75 have
    // each remainder, so the tile a must count 225 and only 2 tiles exist. The field's name is
    // passed with blanks around it too.
    Exec("update lt_bad set word = case VnID % 4 when 0 then ' a' when 1 then 'a ' when 2 then 'a' else 'b' end");
    ASSERT_TRUE(BuildField(d, " word "));
    EXPECT_EQ(Value("select count(*) from Lib_lt_bad"), 2);
    EXPECT_EQ(Value("select VnRecordCount from Lib_lt_bad where VnLibTileName = 'a'"), 225);
    CheckTiles(d, false);
    Check(d, records, Queries(0, 0), "by word", true);

    // Centres on the right and bottom edges join the last cells, and one
    // outside the bounds (out of date) goes to tile 1.
    Exec("update lt_bad set VnSdriW = 0, VnSdriE = 0, VnSdriN = 0, VnSdriS = 0 where VnID = 1");
    // Taken while record 1 lies at the origin, which gives the extent a corner there. Record 2 is
    // then put on the right and bottom edges of this extent.
    ASSERT_TRUE(d->ComputeBounds());
    const QlRect2D b = d->GetBoundsDirectly();
    Exec("update lt_bad set VnSdriW = " + Number(b.right) + ", VnSdriE = " + Number(b.right) + ", VnSdriN = " +
         Number(b.bottom) + ", VnSdriS = " + Number(b.bottom) + " where VnID = 2");
    records[1] = {0, 0, 0, 0};
    records[2] = {b.right, b.bottom, b.right, b.bottom};
    // The cells are exact quarters of the extent, so a centre on the right edge works out as
    // column 4 while the columns run from 0 to 3. It has to join the last one.
    ASSERT_TRUE(BuildGrid(d, (b.right - b.left) / 4, (b.top - b.bottom) / 4)) << ODBCTestKit::DiagTexts();
    // Record 2 lies in a grid cell, not in tile 1.
    EXPECT_EQ(Value("select count(*) from Lib_lt_bad t, lt_bad r where r.VnID = 2 and t.VnID = r.VnLibTileID and "
                    "t.VnLibTileName like 'Row%&Col%'"),
              1);
    CheckTiles(d, true);
    Check(d, records, Queries(0, 0), "edges", true);

    // A damaged or missing ring in a tile row: the upkeep keeps to the
    // bounds columns.
    const double tile = Value("select min(VnID) from Lib_lt_bad");
    QlGeoPoint g;
    g.SetID(5);
    // Two bytes that are no geometry, and no bytes at all. The upkeep has to succeed both times
    // and only report the ring.
    for (const char* ring : {"decode('0100', 'hex')", "NULL"}) {
        SCOPED_TRACE(ring);
        Exec("update Lib_lt_bad set VnGeometry = " + std::string(ring) + " where VnID = " + Number(tile));
        EXPECT_TRUE(QlODBCSpatialIndex(d).UpdateIndexItem(int(tile), 8, &g, QlRect2D(), QlRect2D(1, 2, 1, 2)));
        EXPECT_TRUE(Logged(29197));
    }
    // 4 is none of the modes for adding, changing and deleting, so the call is refused and not
    // taken as one of them.
    EXPECT_FALSE(QlODBCSpatialIndex(d).UpdateIndexItem(1, 4, &g, QlRect2D(), QlRect2D(1, 2, 1, 2)));
    EXPECT_TRUE(Logged(24483));

    // Unregistering drops the tile table and writes kind 1; another kind
    // built afterwards leaves no tile table behind.
    ASSERT_TRUE(d->UnRegisterOption(0x10000));
    EXPECT_EQ(Value("select count(*) from pg_tables where tablename = 'lib_lt_bad'"), 0);
    EXPECT_EQ(Value("select VnIndexType from VnRegister where VnTableName = 'lt_bad'"), 1);
    ASSERT_TRUE(BuildGrid(d, 100, 100));
    EXPECT_EQ(Value("select count(*) from pg_tables where tablename = 'lib_lt_bad'"), 1);
    QlSpatialIndexInfo rtree(IndexRTree);
    rtree.m_nLeafParameter = 4;
    ASSERT_TRUE(d->BuildSpatialIndex(rtree)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Value("select count(*) from pg_tables where tablename = 'lib_lt_bad'"), 0);
    // The last argument is left out, so the groups must carry no geometry: the answer really comes
    // from the R-tree and not from leftovers of the tiles.
    Check(d, records, Queries(0, 0), "R-tree after tiles");
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexRTree);
}

// The R-tree's marks and the tiles' order are rewrites of the dataset's
// table where the build has the table alone; beside another session that
// reads it, under a view of its VnKey or inside the caller's transaction,
// the build marks by UPDATE and leaves the rows where they were. The
// stored result is the same either way; the records of a tile lie together
// where the table was rewritten.
TEST_F(ODBCLibTileTest, BuildsAloneBesideAReaderUnderAViewAndInATransaction)
{
    QL_SINDEX_REQUIRE();
    // The order is that of the loop; each round drops the dataset and makes it again with the same
    // seed, so the four builds start from the same records.
    enum Situation { Alone, Reader, View, Transaction };
    for (Situation situation : {Alone, Reader, View, Transaction}) {
        SCOPED_TRACE(situation);
        QlODBCDatasetVector* d = Make("lt_alone", QlDataset::Region);
        ASSERT_NE(d, nullptr) << ODBCTestKit::DiagTexts();
        const SpatialIndexTestRecords records = Fill(d, 3000, 0, 0, 77u);
        std::unique_ptr<QlODBCConnection> reader;
        if (situation == Reader) {
            // Its transaction holds a lock on the table until it ends.
            reader = ODBCTestKit::ConnectTo(SuiteDatabase());
            ASSERT_NE(reader, nullptr);
            // Without automatic commits the count on the next line opens a transaction, and its
            // read lock on the table stays after the result has been read. A rewrite of the table
            // needs it alone and cannot have it now.
            ASSERT_TRUE(reader->SetAutoCommit(false));
            ASSERT_EQ(reader->ExecStatCount("select count(*) from lt_alone", __FILE__), 3000u);
        }
        if (situation == View)
            Exec("create view lt_alone_keys as select VnID, VnKey from lt_alone");
        if (situation == Transaction) {
            ASSERT_TRUE(Store()->BeginTrans());
        }
        ASSERT_TRUE(Build(d, 4)) << ODBCTestKit::DiagTexts();
        // Marked by a rewrite or by an UPDATE, the result has to be the same.
        EXPECT_EQ(Value("select count(*) from lt_alone where VnKey <> -2"), 0);
        // A rewrite that makes the table anew also has to bring back its indexes, no more and no
        // fewer than the other way leaves.
        EXPECT_EQ(Value("select count(*) from pg_indexes where tablename = 'lt_alone'"), 2);
        // The planner knows the marks (the caller's transaction shows them
        // only to its own connection).
        if (situation != Transaction) {
            // The column now holds one value, and the planner's statistics have to say so: -2 as
            // the only common value with the share 1. With the figures from before the build the
            // planner would misjudge conditions on the key.
            EXPECT_EQ(Value("select count(*) from pg_stats where tablename = 'lt_alone' and attname = 'vnkey' and "
                            "most_common_vals::text = '{-2}' and most_common_freqs[1] = 1"),
                      1);
        }
        Check(d, records, Queries(0, 0), "R-tree");
        // The tile build adds a column to the table: it waits for readers.
        if (reader) {
            // Ends the reader's transaction and with it the lock, or the build below would wait
            // for ever for a session that this same thread holds.
            reader->TransRollBack();
            reader.reset();
        }
        ASSERT_TRUE(BuildGrid(d, 100, 100)) << ODBCTestKit::DiagTexts();
        // Committed before the checks of the tiles, so the transaction spans both builds and the
        // R-tree's queries.
        if (situation == Transaction)
            Store()->Commit();
        CheckTiles(d, true);
        Check(d, records, Queries(0, 0), "tiles", true);
        // Putting the rows in order may not leave an index marked as the one to cluster by, or a
        // later plain CLUSTER would reorder the table by it.
        EXPECT_EQ(Value("select count(*) from pg_index where indisclustered and indrelid = 'lt_alone'::regclass"), 0);
        // About 30 records a tile: one or two pages where rewritten.
        const double pages = Value("select max(n) from (select count(distinct (ctid::text::point)[0]) as n from "
                                   "lt_alone group by VnLibTileID) p");
        // 3000 records in about 100 cells are some 30 a tile, which fit on few pages when they lie
        // together. In the caller's transaction the rows stay where they were written, spread over
        // the table, so nothing is asked there.
        if (situation != Transaction) {
            EXPECT_LE(pages, 3);
        }
        if (situation == View)
            Exec("drop view lt_alone_keys");
    }
}

TEST_F(ODBCLibTileTest, OneCentreAndTheDirtyRule)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("lt_dirty", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records;
    std::vector<std::pair<int, SpatialIndexTestRect>> rows;
    for (int id = 1; id <= 50; ++id) {
        records[id] = {5, 6, 6, 5};
        rows.push_back({id, records[id]});
    }
    Insert(d, rows);
    ASSERT_TRUE(d->ComputeRecCount());
    // Every record has one centre: one cell holds them all.
    ASSERT_TRUE(BuildGrid(d, 0.5, 0.5)) << ODBCTestKit::DiagTexts();
    // The extent is 1 by 1 and could hold several cells of 0.5, but only cells with records are
    // stored. All centres are (5.5, 5.5), so one tile holds the 50 records.
    EXPECT_EQ(Value("select count(*) from Lib_lt_dirty"), 1);
    EXPECT_EQ(Value("select VnRecordCount from Lib_lt_dirty"), 50);
    Check(d, records, Queries(0, 0), "one centre", true);

    // Spread records and tiles, then many adds far outside tile 1: tile 1
    // then holds more than a tile's average over most of the area.
    d = Make("lt_dirty", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    records = Fill(d, 2000, 0, 0, 47);
    ASSERT_TRUE(BuildGrid(d, 200, 200)) << ODBCTestKit::DiagTexts();
    // Whether a tile 1 comes out of the build depends on the numbering, so the clean state is
    // asked only when there is one to judge.
    const bool tileOne = Value("select count(*) from Lib_lt_dirty where VnID = 1") == 1;
    if (tileOne) {
        EXPECT_FALSE(d->IsSpatialIndexDirty());
    }
    for (int i = 0; i < 120; ++i) {
        // Even steps lie at 4000 and beyond, odd ones at -3000 and below, in x and y alike: the
        // first is at 4000, the second at -3001. Tile 1 grows over nearly the whole new extent,
        // far past the 25 cells of the build.
        const double x = (i % 2) ? -3000.0 - i : 4000.0 + i;
        TileEdit(d, records, 1, 40000 + i, {x, x + 5, x + 5, x});
    }
    // The adds went in by SQL, so the dataset's count and extent are taken again; the dirty rule
    // compares tile 1 with both.
    ASSERT_TRUE(d->ComputeRecCount());
    ASSERT_TRUE(d->ComputeBounds());
    EXPECT_TRUE(d->IsSpatialIndexDirty());
    // The records in tile 1 count as dirty. 2000 records over 25 cells average 80, so 120 in one
    // tile are above the average.
    EXPECT_GE(d->GetDirtyRecordCount(), 120);
    CheckTiles(d, false);
    Check(d, records, Queries(0, 0), "after adds", true);
    // A build can not be repeated through the rebuild call.
    EXPECT_FALSE(d->ReBuildSpatialIndex());
    EXPECT_TRUE(Logged(29361));
}

// ---- Quad-tree keys ---------------------------------------------------------------

namespace {

// Quad-tree keys: VnKey itself holds the number of the cell that contains the record, worked out
// over the dataset's bounds at the level of the build, and there is no table beside it. Key 0
// means no cell holds the record; such records must be looked at by each query, so they are
// counted as dirty.
class ODBCQuadTreeKeyTest : public ODBCSpatialIndexTest {
protected:
    static bool BuildKeys(QlODBCDatasetVector* d, int level)
    {
        QlSpatialIndexInfo info(level);
        info.m_nIndexType = IndexQuadTreeKey;
        return d->BuildSpatialIndex(info) != 0;
    }
    // The stored VnKey of every record.
    static std::map<int, int> Keys(const std::string& table)
    {
        std::map<int, int> keys;
        QlODBCCursor cursor(Conn());
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return keys;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        const std::string sql = "select VnID, VnKey from " + table;
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            while (SQL_SUCCEEDED(SQLFetch(h))) {
                SQLINTEGER id = 0, key = 0;
                SQLLEN indicator = 0;
                SQLGetData(h, 1, SQL_C_SLONG, &id, 0, &indicator);
                SQLGetData(h, 2, SQL_C_SLONG, &key, 0, &indicator);
                // Read as 32-bit integers by identifier, so the rows may come in any order.
                keys[id] = key;
            }
        cursor.Close();
        return keys;
    }
    // Every key is the tree's over the dataset's bounds at the level; the
    // number of records keyed 0.
    static int ExpectKeys(QlODBCDatasetVector* d, const SpatialIndexTestRecords& records, int level)
    {
        // A tree set up here from the same bounds and level gives the expected key for each
        // record, so the stored keys are checked one by one and not only through the answers of
        // queries.
        QlTLQuadTree tree;
        tree.SetEntireBounds(d->GetBounds(), static_cast<short>(level));
        const std::map<int, int> keys = Keys(d->GetTableName().Cstr());
        // A record with no row would be noticed below, but a surplus row only by this count.
        EXPECT_EQ(keys.size(), records.size());
        int zeros = 0;
        for (const auto& r : records) {
            const int expected = tree.GetKeyByBounds(QlRect2D(r.second.w, r.second.n, r.second.e, r.second.s));
            const auto found = keys.find(r.first);
            EXPECT_TRUE(found != keys.end() && found->second == expected) << "record " << r.first;
            zeros += expected == 0;
        }
        return zeros;
    }
};

}  // namespace

TEST_F(ODBCQuadTreeKeyTest, KeysAreTheTreesAndEditsKeyAtLevelFive)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("qk_regions", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 1500, 0, 0, 51);
    RaiseCounter(d);
    const int n = static_cast<int>(records.size());
    // A level below 1 keys nothing; 13 is the deepest a new index takes.
    for (int level : {6, 1, 0, 13}) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(BuildKeys(d, level)) << ODBCTestKit::DiagTexts();
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexQuadTreeKey);
        EXPECT_EQ(d->GetIndexLevel(), level);
        EXPECT_EQ(Value("select VnIndexType from VnRegister where VnTableName = 'qk_regions'"), 3);
        EXPECT_EQ(Value("select VnIndexLevel from VnRegister where VnTableName = 'qk_regions'"), level);
        EXPECT_EQ(Value("select VnDynamicIndex from VnRegister where VnTableName = 'qk_regions'"), 0);
        const int zeros = ExpectKeys(d, records, level);
        // Records across a middle line of the bounds have no key.
        if (level >= 1)
            EXPECT_GT(zeros, 0);
        else
            EXPECT_EQ(zeros, n);
        // Exactly the records with key 0 are dirty. The index as a whole is dirty when they are
        // more than a tenth of all, so at level 0, where nothing is keyed, it is dirty from the
        // start.
        EXPECT_EQ(d->GetDirtyRecordCount(), zeros);
        EXPECT_EQ(d->IsSpatialIndexDirty() != 0, double(zeros) / n > 0.1);
    }
    // Built again because the loop ended at level 13; the checks below expect level 6 in the
    // register.
    ASSERT_TRUE(BuildKeys(d, 6));
    Check(d, records, Queries(0, 0), "keyed");

    // Edits through the edit recordset key the record over the index
    // bounds at level 5, whatever the build's level.
    const QlRect2D indexBounds = d->GetIndexBounds();
    QlRecordset* rs = d->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
    const QlRect2D placed(120, 135, 131, 126), moved(610, 380, 622, 371), outside(5000, 5010, 5010, 5000);
    QlGeoRegion box;
    box.Make(placed, 1);
    ASSERT_TRUE(rs->AddNew(&box, 0));
    const int added = rs->Update();
    ASSERT_GT(added, 0) << ODBCTestKit::DiagTexts();
    const std::string key = "select VnKey from qk_regions where VnID = " + std::to_string(added);
    EXPECT_GT(QlODBCSpatialIndex::MovedRecordKey(indexBounds, placed), 0);
    // Asks the stored key, which the recordset wrote, against the function that computes it. The
    // line before makes sure that this is not just 0 on both sides.
    EXPECT_EQ(Value(key), QlODBCSpatialIndex::MovedRecordKey(indexBounds, placed));
    ASSERT_TRUE(rs->Edit());
    box.Make(moved, 1);
    ASSERT_TRUE(rs->SetGeometry(box));
    EXPECT_EQ(rs->Update(), added);
    EXPECT_EQ(Value(key), QlODBCSpatialIndex::MovedRecordKey(indexBounds, moved));
    ASSERT_TRUE(rs->Edit());
    box.Make(outside, 1);
    ASSERT_TRUE(rs->SetGeometry(box));
    EXPECT_EQ(rs->Update(), added);
    // The record lies outside the index bounds, so it goes back to key 0 and is found as a record
    // without a cell, not lost under its old key.
    EXPECT_EQ(Value(key), 0);
    ASSERT_TRUE(rs->Delete());
    d->ReleaseRecordset(rs);
    EXPECT_EQ(Value("select count(*) from qk_regions where VnID = " + std::to_string(added)), 0);
    // The register keeps the level of the build although the edited record was keyed at 5, unlike
    // the R-tree, where edits are expected to write 5.
    EXPECT_EQ(Value("select VnIndexLevel from VnRegister where VnTableName = 'qk_regions'"), 6);
    EXPECT_EQ(d->GetDirtyRecordCount(), Value("select count(*) from qk_regions where VnKey = 0"));
    // The upkeep of a delete runs nothing and answers true.
    EXPECT_TRUE(QlODBCSpatialIndex(d).UpdateIndexItem(1, 16, nullptr, QlRect2D(), QlRect2D()));

    // Kept through a reopening; dropped, every key is 0.
    d = Reopen("qk_regions");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexQuadTreeKey);
    EXPECT_EQ(d->GetIndexLevel(), 6);
    Check(d, records, Queries(0, 0), "reopened");
    ASSERT_TRUE(d->DropSpatialIndex());
    EXPECT_EQ(Value("select count(*) from qk_regions where VnKey <> 0"), 0);
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
}

TEST_F(ODBCQuadTreeKeyTest, PointsCannotBeKeyedAndAStaleCountEnds)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* p = Make("qk_points", QlDataset::Point);
    ASSERT_NE(p, nullptr);
    Fill(p, 50, 0, 0, 53);
    // The build is refused, where the R-tree's answers true for points and makes nothing. The kind
    // has to stay as it was.
    EXPECT_FALSE(BuildKeys(p, 4));
    EXPECT_TRUE(Logged(29225));
    EXPECT_EQ(p->GetInfo()->GetIndexType(), IndexNone);

    // A stored count far above the rows, and none: every row is keyed and
    // the build ends.
    QlODBCDatasetVector* d = Make("qk_stale", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 700, 0, 0, 55);
    // The build may not use the held count as the end of its loop: 100700 would make it wait for
    // rows that never come, and 0 would make it key none.
    for (int held : {700 + 100000, 0}) {
        SCOPED_TRACE(held);
        d->GetInfo()->m_nObjectCount = held;
        ASSERT_TRUE(BuildKeys(d, 5)) << ODBCTestKit::DiagTexts();
        ExpectKeys(d, records, 5);
    }
    QlODBCDatasetVector* e = Make("qk_empty", QlDataset::Region);
    ASSERT_NE(e, nullptr);
    // An empty dataset still takes the kind, and its share of dirty records must come out as clean
    // although there is no record to divide by.
    ASSERT_TRUE(BuildKeys(e, 5));
    EXPECT_EQ(e->GetInfo()->GetIndexType(), IndexQuadTreeKey);
    EXPECT_EQ(e->GetDirtyRecordCount(), 0);
    EXPECT_FALSE(e->IsSpatialIndexDirty());
}

// ---- Dynamic grids --------------------------------------------------------------------

namespace {

// A record's shape: a region of boxes, a line of vertices or a point (the
// type CAD records store with it); long records have many points along
// each box edge, so that their stored bytes pass the fetch slot.
struct GridTestShape {
    // 5 is a region, 3 a line and 1 a point. boxes is used by regions only, points by the other
    // two.
    int type = 5;
    std::vector<SpatialIndexTestBox> boxes;
    std::vector<QlPoint2D> points;
    // Points along each edge, its two corners included, so 2 is the plain ring. At least 2 are
    // needed, since the spacing divides by one less.
    int edgePoints = 2;

    // The first corner replaces the default rectangle instead of being joined to it; otherwise the
    // origin or whatever the default holds would count as part of the shape.
    QlRect2D Bounds() const
    {
        QlRect2D r;
        bool first = true;
        auto add = [&](double x, double y) {
            if (first)
                r = QlRect2D(x, y, x, y);
            else
                r.Union(QlPoint2D(x, y));
            first = false;
        };
        for (const SpatialIndexTestBox& b : boxes) {
            add(b.w, b.n);
            add(b.e, b.s);
        }
        for (const QlPoint2D& p : points)
            add(p.x, p.y);
        return r;
    }
    std::unique_ptr<QlGeometry> Geometry() const
    {
        if (type == 1) {
            auto g = std::make_unique<QlGeoPoint>();
            g->Make(points[0]);
            return g;
        }
        if (type == 3) {
            auto g = std::make_unique<QlGeoLine>();
            g->Make(points.data(), static_cast<int>(points.size()));
            return g;
        }
        std::vector<QlPoint2D> ring;
        std::vector<int> counts;
        for (const SpatialIndexTestBox& b : boxes) {
            const QlPoint2D corners[5] = {{b.w, b.n}, {b.e, b.n}, {b.e, b.s}, {b.w, b.s}, {b.w, b.n}};
            for (int c = 0; c < 4; ++c)
                for (int k = 0; k < edgePoints - 1; ++k) {
                    // k stops before the far corner, which the next edge writes as its first
                    // point, so no corner comes twice; the first one is added again at the end to
                    // close the ring. A ring has 4 * (edgePoints - 1) + 1 points: 5 with 2 on an
                    // edge, 117 with 30.
                    const double t = double(k) / (edgePoints - 1);
                    ring.push_back({corners[c].x + t * (corners[c + 1].x - corners[c].x),
                                    corners[c].y + t * (corners[c + 1].y - corners[c].y)});
                }
            ring.push_back(corners[0]);
            counts.push_back(4 * (edgePoints - 1) + 1);
        }
        auto g = std::make_unique<QlGeoRegion>();
        g->Make(ring.data(), counts.data(), static_cast<int>(counts.size()));
        return g;
    }
    // The geometry's stored bytes as hexadecimal text, two digits a byte, for the server's
    // decode(). This lets the tests write records with SQL that the engine reads as its own.
    std::string Hex() const
    {
        QlMemoryStream stream;
        stream.Open(QlStreamStore, 256);
        Geometry()->Save(stream, QlDataCodec::encRaw, true);
        std::string out;
        char two[3];
        // After saving, the position is the number of bytes written; the buffer behind it may be
        // larger.
        for (unsigned long long i = 0; i < stream.GetPosition(); ++i) {
            std::snprintf(two, sizeof two, "%02x", stream.GetData()[i]);
            out += two;
        }
        return out;
    }
};
using GridTestRecords = std::map<int, GridTestShape>;

// Positive when b lies to the left of the line from o to a, negative to the right, 0 on it. For o
// (0, 0), a (1, 0) and b (0, 1) it is 1.
double GridTestCross(QlPoint2D o, QlPoint2D a, QlPoint2D b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool GridTestOnSegment(QlPoint2D p, QlPoint2D a, QlPoint2D b)
{
    // On the line within a small tolerance, and within the segment's bounds. When a and b are the
    // same point the cross product is 0 for each p, and the bounds alone decide; point queries use
    // it that way.
    return std::fabs(GridTestCross(a, b, p)) < 1e-9 && p.x >= std::min(a.x, b.x) - 1e-12 &&
           p.x <= std::max(a.x, b.x) + 1e-12 && p.y >= std::min(a.y, b.y) - 1e-12 && p.y <= std::max(a.y, b.y) + 1e-12;
}

// Closed segments meet.
bool GridTestSegmentsMeet(QlPoint2D a, QlPoint2D b, QlPoint2D c, QlPoint2D d)
{
    const double d1 = GridTestCross(c, d, a), d2 = GridTestCross(c, d, b);
    const double d3 = GridTestCross(a, b, c), d4 = GridTestCross(a, b, d);
    // A true crossing: the ends of each segment lie on different sides of the other. Strict signs
    // leave out touches and segments on one line, which the end points below settle.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    return GridTestOnSegment(a, c, d) || GridTestOnSegment(b, c, d) || GridTestOnSegment(c, a, b) ||
           GridTestOnSegment(d, a, b);
}

bool GridTestIn(const SpatialIndexTestBox& b, QlPoint2D p) { return p.x >= b.w && p.x <= b.e && p.y >= b.s && p.y <= b.n; }
bool GridTestStrictlyIn(const SpatialIndexTestBox& b, QlPoint2D p)
{
    return p.x > b.w && p.x < b.e && p.y > b.s && p.y < b.n;
}

// Whether the segment meets the box less its hole.
bool GridTestSegmentMeetsPart(QlPoint2D a, QlPoint2D b, const SpatialIndexTestBox& outer,
                              const SpatialIndexTestBox* hole)
{
    double t0, t1;
    // Only the part of the segment within the outer box matters; the hole is tested against the
    // two ends of that part and not against the whole segment.
    if (!SpatialIndexTestClip(a, b, {outer.w, outer.n, outer.e, outer.s}, t0, t1))
        return false;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // A box is convex, so when both ends of the clipped part lie strictly in the hole, all of it
    // does. From (210, 250) to (290, 250) in the hole 200 to 300 there is no meeting; from (150,
    // 250) to (250, 250) one end lies in the region, so there is.
    return !hole || !(GridTestStrictlyIn(*hole, {a.x + t0 * dx, a.y + t0 * dy}) &&
                      GridTestStrictlyIn(*hole, {a.x + t1 * dx, a.y + t1 * dy}));
}

// Whether the shape lies inside, and whether it meets, the query.
void GridTestOracle(const SpatialIndexTestQuery& q, const GridTestShape& s, bool& inside, bool& meets)
{
    // Each element of the shape: a box, a segment or a point.
    struct Element {
        int kind;  // 0 box, 1 segment, 2 point
        SpatialIndexTestBox box;
        QlPoint2D a, b;
    };
    // A shape is taken apart so that each piece can be judged exactly: a region box by box, a line
    // segment by segment. The kind tells which of box and a, b is filled; the other stays zero and
    // is not used.
    std::vector<Element> elements;
    if (s.type == 5)
        for (const SpatialIndexTestBox& b : s.boxes)
            elements.push_back({0, b, {}, {}});
    else if (s.type == 3)
        for (size_t i = 0; i + 1 < s.points.size(); ++i)
            elements.push_back({1, {}, s.points[i], s.points[i + 1]});
    else
        elements.push_back({2, {}, s.points[0], s.points[0]});
    meets = false;
    // Inside starts as true and each element can only take it away, while meets starts as false
    // and each element can only add it. A shape therefore lies inside when all its elements do and
    // meets when one does.
    inside = !elements.empty() && q.dimension == 2;
    for (const Element& e : elements) {
        bool elementMeets = false, elementInside = false;
        if (q.dimension == 2) {
            for (size_t i = 0; i < q.parts.size(); ++i) {
                if (q.parts[i].second)
                    continue;
                const SpatialIndexTestBox& outer = q.parts[i].first;
                const SpatialIndexTestBox* hole =
                    i + 1 < q.parts.size() && q.parts[i + 1].second ? &q.parts[i + 1].first : nullptr;
                const SpatialIndexTestRect r{e.box.w, e.box.n, e.box.e, e.box.s};
                if (e.kind == 0) {
                    elementMeets |= outer.Meets(r) && !(hole && hole->HoldsStrictly(r));
                    // Within one element the parts are joined with or, so two boxes of a record
                    // may lie in two different parts of the query and the record is still inside.
                    elementInside |= outer.Holds(r) && !(hole && hole->Meets(r));
                } else if (e.kind == 1) {
                    elementMeets |= GridTestSegmentMeetsPart(e.a, e.b, outer, hole);
                    // Both ends in a convex box put the whole segment in it. The hole is then
                    // passed as an outer box without a hole, so touching its rim is enough to be
                    // no longer inside.
                    elementInside |= GridTestIn(outer, e.a) && GridTestIn(outer, e.b) &&
                                     !(hole && GridTestSegmentMeetsPart(e.a, e.b, *hole, nullptr));
                } else {
                    elementMeets |= GridTestIn(outer, e.a) && !(hole && GridTestStrictlyIn(*hole, e.a));
                    elementInside |= GridTestIn(outer, e.a) && !(hole && GridTestIn(*hole, e.a));
                }
            }
        } else {
            for (size_t i = 0; i < q.points.size(); ++i) {
                const QlPoint2D a = q.points[i], b = i + 1 < q.points.size() ? q.points[i + 1] : a;
                // A line ends before its last vertex, which starts no segment. A point query has
                // one point and goes on with a equal to b, a segment of no length.
                if (q.dimension == 1 && i + 1 == q.points.size())
                    break;
                const SpatialIndexTestRect r{e.box.w, e.box.n, e.box.e, e.box.s};
                if (e.kind == 0)
                    elementMeets |= SpatialIndexTestSegmentMeets(a, b, r);
                else if (e.kind == 1)
                    elementMeets |= GridTestSegmentsMeet(a, b, e.a, e.b);
                else
                    elementMeets |= GridTestOnSegment(e.a, a, b);
            }
        }
        meets |= elementMeets;
        inside = inside && elementInside;
    }
}

// Dynamic grids: a table named after the dataset's identifier has a row for each cell a record's
// geometry covers, with the record's rectangle in each row. There are up to three cell sizes.
// Records here need real geometries, so this fixture has its own filling, oracle and check.
class ODBCDynamicGridTest : public ODBCSpatialIndexTest {
protected:
    struct Sizes {
        double s0, s1, s2;
    };
    // The default origin lies off the round coordinates the queries use, so query edges do not
    // fall on cell borders. A size of 0 means the size is not used.
    static bool BuildGrid(QlODBCDatasetVector* d, const Sizes& s, QlPoint2D origin = QlPoint2D(-3, -7))
    {
        QlSpatialIndexInfo info(origin, s.s0, s.s1, s.s2, 1.0);
        return d->BuildSpatialIndex(info) != 0;
    }
    static std::string Grid(QlODBCDatasetVector* d) { return "vn_gdx_" + std::to_string(d->GetID()); }

    // n records of the dataset's type inside (0, 0) + 1300 x 1300, written
    // with SQL: small ones most, a share of larger ones, multi-part regions,
    // long lines that span many cells at every size, and (regions and CAD)
    // records longer than the fetch slot.
    static GridTestRecords GridFill(QlODBCDatasetVector* d, int n, unsigned seed, int firstId = 1)
    {
        SpatialIndexTestRandom random(seed);
        GridTestRecords records;
        const int type = d->GetType();
        for (int id = firstId; id < firstId + n; ++id) {
            GridTestShape s;
            const double x = random.Next() * 980, y = random.Next() * 980;
            // For CAD the draw gives 0, 1 or 2: region, line or point. Other types draw nothing
            // here, so their sequence is not shifted.
            const int kind = type == QlDataset::CAD ? int(random.Next() * 3) : 0;
            auto box = [&](double w, double h) {
                s.type = 5;
                s.boxes.push_back({x, y + h, x + w, y});
            };
            if (type == QlDataset::Point || (type == QlDataset::CAD && kind == 2)) {
                s.type = 1;
                s.points = {{x, y}};
                // The eighth record is put where the point query of Queries asks. Random points
                // would practically never be hit, and the query would prove nothing about points
                // that are found.
                if (id == firstId + 7)
                    s.points = {{333.3, 666.6}};
            } else if (type == QlDataset::Line || (type == QlDataset::CAD && kind == 1)) {
                s.type = 3;
                if (id % 20 == 0) {
                    // The start is pulled to the corner, below 196 and 98, so that the long line
                    // ends before 1100 on both axes while spanning many cells even of the largest
                    // size, 400.
                    s.points = {{x * 0.2, y * 0.1}, {x * 0.2 + 900, y * 0.1 + 200}, {x * 0.2 + 300, y * 0.1 + 1000}};
                } else if (id % 7 == 0) {
                    s.points = {{x, y}, {x + 80 * random.Next(), y + 150 * random.Next()},
                                {x + 150 * random.Next(), y + 20 * random.Next()}};
                } else {
                    // About every eleventh short line runs level, with a rectangle of no height.
                    const double dx = 25 * random.Next() - 12.5, dy = id % 11 == 0 ? 0 : 25 * random.Next() - 12.5;
                    s.points = {{x, y}, {x + dx, y + dy}};
                }
            } else if (id % 97 == 1) {
                // The record has two boxes 250 units or more apart. Its rectangle covers much that
                // neither box does, so cells taken from the rectangle would differ from those of
                // the geometry.
                box(0.5 + 15 * random.Next(), 0.5 + 15 * random.Next());
                const double ox = 250 + 50 * random.Next();
                s.boxes.push_back({x + ox, y + 12, x + ox + 8, y + 4});
            } else if (id % 12 == 0) {
                box(50 + 250 * random.Next(), 50 + 250 * random.Next());
            } else {
                box(0.5 + 19.5 * random.Next(), 0.5 + 19.5 * random.Next());
                // Only boxes of the small kind get the long ring; identifier 300 is divisible by
                // 12 as well and has already become a large box.
                if (id % 50 == 0)
                    s.edgePoints = 30;
            }
            records[id] = s;
        }
        GridInsert(d, records);
        EXPECT_TRUE(d->ComputeRecCount());
        return records;
    }
    static void GridInsert(QlODBCDatasetVector* d, const GridTestRecords& records)
    {
        const std::string table = d->GetTableName().Cstr();
        const bool point = d->GetType() == QlDataset::Point;
        const bool cad = d->GetType() == QlDataset::CAD;
        std::string sql;
        int rows = 0;
        for (auto it = records.begin(); it != records.end(); ++it) {
            const GridTestShape& s = it->second;
            const QlRect2D b = s.Bounds();
            if (rows == 0)
                sql = point ? "insert into " + table + " (VnID, VnX, VnY) values "
                            : "insert into " + table + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGeometry" +
                                  (cad ? ", VnGeoType" : "") + ") values ";
            sql += (rows ? ",(" : "(") + std::to_string(it->first) + ",";
            if (point)
                sql += Number(s.points[0].x) + "," + Number(s.points[0].y) + ")";
            else
                sql += Number(b.left) + "," + Number(b.top) + "," + Number(b.right) + "," + Number(b.bottom) +
                       ",decode('" + s.Hex() + "', 'hex')" + (cad ? "," + std::to_string(s.type) : "") + ")";
            // A statement is sent after 400 rows or with the last record, whichever comes first.
            // Fewer rows go into one than in Insert, because each brings its geometry as text.
            if (++rows == 400 || std::next(it) == records.end()) {
                Exec(sql);
                rows = 0;
            }
        }
        // Grid edits go through the edit recordset, which takes new identifiers from the counter,
        // so each insert ends by raising it.
        RaiseCounter(d);
    }
    // The grid rows of each record with the rectangle they carry.
    struct StoredCells {
        std::vector<std::pair<int, int>> cells;
        QlRect2D rect;
    };
    static std::map<int, StoredCells> GridRowsOf(QlODBCDatasetVector* d)
    {
        std::map<int, StoredCells> out;
        QlODBCCursor cursor(Conn());
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return out;
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        const std::string sql = "select VnOID, VnGX, VnGY, VnGW, VnGN, VnGE, VnGS from " + Grid(d);
        if (SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)))
            while (SQL_SUCCEEDED(SQLFetch(h))) {
                SQLINTEGER v[3] = {0, 0, 0};
                double r[4] = {0, 0, 0, 0};
                SQLLEN indicator = 0;
                for (int k = 0; k < 3; ++k)
                    SQLGetData(h, SQLUSMALLINT(k + 1), SQL_C_SLONG, &v[k], 0, &indicator);
                for (int k = 0; k < 4; ++k)
                    SQLGetData(h, SQLUSMALLINT(k + 4), SQL_C_DOUBLE, &r[k], 0, &indicator);
                StoredCells& s = out[v[0]];
                s.cells.push_back({v[1], v[2]});
                // Each row of a record carries the same rectangle, so the last one read is kept
                // for the comparison.
                s.rect = QlRect2D(r[0], r[1], r[2], r[3]);
            }
        cursor.Close();
        return out;
    }
    // The rows of the records are those the cell computation gives, each
    // once, with the records' rectangles; no other record has any.
    static void ExpectRows(QlODBCDatasetVector* d, const GridTestRecords& records, const std::set<int>& unplaced = {})
    {
        // Compares the stored rows with what the cell computation gives for the same geometry,
        // origin and sizes as the dataset holds them now, so a build that stored other sizes than
        // it used is found too.
        const std::map<int, StoredCells> stored = GridRowsOf(d);
        const QlDatasetVectorInfo& info = *d->GetInfo();
        size_t placed = 0;
        for (const auto& r : records) {
            if (unplaced.count(r.first)) {
                EXPECT_EQ(stored.count(r.first), 0u) << "record " << r.first;
                continue;
            }
            ++placed;
            auto g = r.second.Geometry();
            // Copies, so that nothing the computation does with its arguments can reach the
            // dataset's own description.
            QlPoint2D origin = info.m_gridOrigin;
            double s0 = info.m_dGridSize1, s1 = info.m_dGridSize2, s2 = info.m_dGridSize3;
            QlArray<QlPoint> outline, inner;
            ASSERT_TRUE(QlGeoOperator::ComputeGrid(g.get(), origin, s0, s1, s2, outline, inner, 1.0));
            // Inner cells and cells on the outline are stored alike, so both go into one list.
            // Sorted lists are compared and not sets, because a cell stored twice for one record
            // has to be noticed.
            std::vector<std::pair<int, int>> expected;
            for (const QlPoint& c : inner)
                expected.push_back({c.x, c.y});
            for (const QlPoint& c : outline)
                expected.push_back({c.x, c.y});
            const auto found = stored.find(r.first);
            ASSERT_TRUE(found != stored.end()) << "record " << r.first << " has no rows";
            std::vector<std::pair<int, int>> cells = found->second.cells;
            std::sort(cells.begin(), cells.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(cells, expected) << "record " << r.first;
            const QlRect2D b = r.second.Bounds();
            // The stored rectangle passed through the geometry's bytes, so a tiny difference is
            // allowed, unlike in the checks of bounds written with SQL.
            EXPECT_NEAR(found->second.rect.left, b.left, 1e-9);
            EXPECT_NEAR(found->second.rect.top, b.top, 1e-9);
            EXPECT_NEAR(found->second.rect.right, b.right, 1e-9);
            EXPECT_NEAR(found->second.rect.bottom, b.bottom, 1e-9);
        }
        // With each expected record found above, the same number means that no other record has
        // rows, such as one deleted or one that could not be placed.
        EXPECT_EQ(stored.size(), placed);
    }

    // The queries of the R-tree's tests and a region of small boxes along a
    // diagonal, whose cells are few beside its window.
    static std::vector<SpatialIndexTestQuery> GridQueries()
    {
        std::vector<SpatialIndexTestQuery> queries = Queries(0, 0);
        SpatialIndexTestQuery diagonal{2, {}, {}};
        // 25 boxes, 8 wide and 12 high, in steps of 37 and 36: the first covers x 40 to 48, the
        // last ends at x 936 and y 916. Together they fill 2400 of about 785000 square units of
        // their window.
        for (int i = 0; i < 25; ++i)
            diagonal.parts.push_back({SpatialIndexTestBox{40.0 + 37 * i, 52.0 + 36 * i, 48.0 + 37 * i, 40.0 + 36 * i},
                                      false});
        queries.push_back(diagonal);
        queries.push_back({1, {}, {{5, 1200}, {1250, 20}}});
        queries.push_back({0, {}, {{333.3, 666.6}}});
        return queries;
    }

    // The options of every query against the oracle: inside records lie
    // inside the region, records that meet the query are inside or
    // candidates (with the inside of the last option that asked for them),
    // outside records meet nothing, no record is in two lists, and with
    // both lists wanted every placed record is in one. The first option
    // asks for the inside records.
    static void GridCheck(QlODBCDatasetVector* d, const GridTestRecords& records,
                          const std::vector<SpatialIndexTestQuery>& queries, const std::string& when,
                          const std::set<int>& unplaced = {}, std::vector<int> options = {1, 2, 3, 4, 5, 6, 7, 9})
    {
        for (size_t qi = 0; qi < queries.size(); ++qi) {
            const SpatialIndexTestQuery& q = queries[qi];
            auto geometry = SpatialIndexTestGeometry(q);
            // The oracle's answer for each placed record.
            std::vector<std::pair<int, std::pair<bool, bool>>> oracle;
            // Worked out once for each query, as the options change only which lists are returned
            // and not what is true of a record. Unplaced records are left out, since no list is
            // bound to name them.
            for (const auto& record : records) {
                if (unplaced.count(record.first))
                    continue;
                bool in = false, meets = false;
                GridTestOracle(q, record.second, in, meets);
                oracle.push_back({record.first, {in, meets}});
            }
            // Holds the inside list of the latest option that asked for one. Options that do not
            // ask are measured against it, which is why each option list used here begins with an
            // odd option below 9.
            std::set<int> insideOne;
            for (int option : options) {
                SCOPED_TRACE(when + " query " + std::to_string(qi) + " option " + std::to_string(option));
                QlArray<int> inside, outside;
                QlMaybeItems maybe;
                ASSERT_TRUE(d->SpatialQuery(geometry.get(), inside, maybe, outside,
                                            static_cast<SpatialQueryOption>(option), 0))
                    << ODBCTestKit::DiagTexts();
                std::map<int, int> seen;
                std::set<int> known(inside.begin(), inside.end());
                for (int id : inside)
                    ++seen[id];
                for (int i = 0; i < maybe.GetSize(); ++i) {
                    // For a region each candidate group has to bring the part of the region its
                    // records are to be tested against. For lines and points there is none.
                    if (q.dimension == 2)
                        EXPECT_NE(dynamic_cast<QlGeoRegion*>(maybe[i].m_pGeometry), nullptr);
                    else
                        EXPECT_EQ(maybe[i].m_pGeometry, nullptr);
                    for (int id : maybe[i].m_ids) {
                        ++seen[id];
                        known.insert(id);
                    }
                }
                for (int id : outside)
                    ++seen[id];
                for (const auto& s : seen) {
                    ASSERT_EQ(s.second, 1) << "record " << s.first << " twice";
                    // An identifier that is in no record at all would come from grid rows that
                    // outlived their record.
                    ASSERT_TRUE(records.count(s.first)) << "record " << s.first << " is not stored";
                }
                const bool wantsInside = option == 1 || option == 3 || option == 5 || option == 7;
                const bool wantsOutside = option >= 4 && option <= 7;
                if (!wantsInside) {
                    EXPECT_EQ(inside.GetSize(), 0);
                }
                if (!wantsOutside) {
                    EXPECT_EQ(outside.GetSize(), 0);
                }
                if (wantsInside)
                    insideOne = std::set<int>(inside.begin(), inside.end());
                const std::set<int> insideSet(inside.begin(), inside.end());
                const std::set<int> outsideSet(outside.begin(), outside.end());
                for (const auto& record : oracle) {
                    const bool in = record.second.first, meets = record.second.second;
                    if (insideSet.count(record.first)) {
                        ASSERT_TRUE(in) << "record " << record.first << " is not inside";
                    }
                    // Softer than the R-tree's check: an outside record must not meet the query,
                    // but one that does not meet may also be a candidate. Options 5 and 7 then ask
                    // that each placed record is in some list.
                    if (outsideSet.count(record.first)) {
                        ASSERT_FALSE(meets) << "record " << record.first << " meets the query";
                    }
                    if (meets) {
                        ASSERT_TRUE(known.count(record.first) || (!wantsInside && insideOne.count(record.first)))
                            << "record " << record.first << " missed";
                    }
                    if (option == 5 || option == 7) {
                        ASSERT_TRUE(seen.count(record.first)) << "record " << record.first << " in no list";
                    }
                }
                maybe.ReleaseAll();
            }
        }
    }
    // An edit through the edit recordset: a record added (id 0) or the
    // record of the identifier given a new shape, or deleted (no shape).
    static int GridEdit(QlODBCDatasetVector* d, GridTestRecords& records, int id, const GridTestShape* shape)
    {
        // Filters down to the one record when an identifier is given, so the edit stands on it
        // after MoveFirst. With id 0 a shape is required, as it is what gets added.
        QlQueryDef def;
        if (id > 0)
            def.m_strFilter = ("VnID = " + std::to_string(id)).c_str();
        QlRecordset* rs = d->Query(def);
        EXPECT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
        if (!rs)
            return -1;
        int result = -1;
        if (id == 0) {
            auto g = shape->Geometry();
            if (rs->AddNew(g.get(), 0))
                result = rs->Update();
        } else {
            EXPECT_FALSE(rs->IsEmpty());
            rs->MoveFirst();
            if (!shape) {
                result = rs->Delete() ? id : -1;
            } else if (rs->Edit()) {
                auto g = shape->Geometry();
                if (rs->SetGeometry(*g))
                    result = rs->Update();
            }
        }
        // Released before the result is judged, so the recordset goes back in the failing cases
        // too.
        d->ReleaseRecordset(rs);
        EXPECT_GT(result, 0) << ODBCTestKit::DiagTexts();
        // The copy follows only an edit that worked. An added record is entered under the
        // identifier Update gave it.
        if (result > 0) {
            if (shape)
                records[result] = *shape;
            else
                records.erase(result);
        }
        return result;
    }
    // The runs of each dataset type: every size combination built, its
    // rows checked and queried, built again; then edits and a reopening.
    static void MainRun(const std::string& name, int type, int n, unsigned seed)
    {
        QlODBCDatasetVector* d = Make(name, type);
        ASSERT_NE(d, nullptr) << ODBCTestKit::DiagTexts();
        GridTestRecords records = GridFill(d, n, seed);
        const auto queries = GridQueries();
        const Sizes combinations[] = {{25, 0, 0}, {25, 100, 0}, {25, 100, 400}};
        // The everyday run takes a share of the options at each step, all of
        // them over the three steps; the full run all at each.
        const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 9};
        // Each share begins with an option that asks for the inside records, as GridCheck needs
        // for the options after it.
        const std::vector<std::vector<int>> shares = {{1, 4, 7}, {5, 2}, {3, 6, 9}};
        int step = 0;
        // The counter runs on through all steps: the three builds take shares 0, 1 and 2, the
        // check after the edits share 0 again and the one after the reopening share 1.
        auto options = [&] { return QlTest::FullSize() ? all : shares[size_t(step++ % 3)]; };
        for (const Sizes& s : combinations) {
            SCOPED_TRACE(std::to_string(s.s1) + " " + std::to_string(s.s2));
            ASSERT_TRUE(BuildGrid(d, s)) << ODBCTestKit::DiagTexts();
            EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexDynamicGrid);
            EXPECT_EQ(std::string(d->GetIndexTableName().Cstr()), Grid(d));
            EXPECT_EQ(Value("select VnDynamicIndex from VnRegister where VnDatasetID = " + std::to_string(d->GetID())),
                      5);
            EXPECT_EQ(Value("select count(*) from VnDynamicIndex where VnDatasetID = " + std::to_string(d->GetID())),
                      1);
            // The columns count from 0, so VnGrid1 is the second size; it differs between the
            // first build and the others, which shows that the row was rewritten and not left.
            EXPECT_EQ(Value("select VnGrid1 from VnDynamicIndex where VnDatasetID = " + std::to_string(d->GetID())),
                      s.s1);
            EXPECT_EQ(Value("select count(*) from pg_indexes where indexname = 'idx_" + Grid(d) + "'"), 1);
            ExpectRows(d, records);
            const double rows = Value("select count(*) from " + Grid(d));
            // The index is judged dirty when it holds more than 3 rows a record on average. Small
            // cells under large records can reach that directly after a build, so the rule is
            // compared and no fixed answer expected.
            EXPECT_EQ(d->IsSpatialIndexDirty() != 0, rows > 3.0 * records.size());
            EXPECT_EQ(d->GetDirtyRecordCount(), 0);
            GridCheck(d, records, queries, "built", {}, options());
        }
        // Built again: the same table emptied and filled.
        ASSERT_TRUE(BuildGrid(d, combinations[2]));
        ExpectRows(d, records);

        // Adds (one beyond the extent), edits across sizes, deletes.
        GridTestShape small, large, far, line, point;
        small.boxes = {{410, 425, 424, 411}};
        large.boxes = {{100, 900, 700, 300}};
        far.boxes = {{2500, 2510, 2510, 2500}};
        line.type = 3;
        line.points = {{10, 10}, {600, 640}};
        point.type = 1;
        point.points = {{512.5, 487.5}};
        std::vector<int> touched;
        const bool points = type == QlDataset::Point, lines = type == QlDataset::Line;
        // Point and line datasets take only shapes of their own type; for them all edits use the
        // one shape they can store.
        const GridTestShape& first = points ? point : lines ? line : small;
        const GridTestShape& second = points ? point : lines ? line : large;
        touched.push_back(GridEdit(d, records, 0, &first));
        touched.push_back(GridEdit(d, records, 0, points || lines ? &first : &far));
        // For regions record 5 grows to a box 600 wide and record 12, a large one by its number,
        // shrinks to 14, so both have to leave the cells of one size and enter those of another.
        touched.push_back(GridEdit(d, records, 5, &second));
        touched.push_back(GridEdit(d, records, 12, &first));
        GridEdit(d, records, 13, nullptr);
        GridEdit(d, records, touched[0], nullptr);
        EXPECT_EQ(Value("select count(*) from " + Grid(d) + " where VnOID in (13, " + std::to_string(touched[0]) + ")"),
                  0);
        ExpectRows(d, records);
        GridCheck(d, records, queries, "edited", {}, options());
        d = Reopen(name);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->GetInfo()->GetIndexType(), IndexDynamicGrid);
        // The sizes are not in the register row but have to come back with the dataset, or the
        // query would look for cells of the wrong width.
        EXPECT_EQ(d->GetInfo()->m_dGridSize3, 400);
        GridCheck(d, records, queries, "reopened", {}, options());
    }
};

}  // namespace

TEST_F(ODBCDynamicGridTest, RegionsBuildKeepAndQueryAgainstTheOracle)
{
    QL_SINDEX_REQUIRE();
    // More records than one batch reads.
    MainRun("dg_regions", QlDataset::Region, 10400, 61);
}

TEST_F(ODBCDynamicGridTest, LinesBuildKeepAndQueryAgainstTheOracle)
{
    QL_SINDEX_REQUIRE();
    MainRun("dg_lines", QlDataset::Line, 10000, 63);
}

TEST_F(ODBCDynamicGridTest, PointsBuildKeepAndQueryAgainstTheOracle)
{
    QL_SINDEX_REQUIRE();
    MainRun("dg_points", QlDataset::Point, 10000, 65);
}

TEST_F(ODBCDynamicGridTest, CadBuildsKeepsAndQueriesAgainstTheOracle)
{
    QL_SINDEX_REQUIRE();
    MainRun("dg_cad", QlDataset::CAD, 10000, 67);
}

TEST_F(ODBCDynamicGridTest, BadSizesStaleCountsAndTheDirtyRule)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("dg_bad", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    GridTestRecords records = GridFill(d, 1200, 71);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Without a build nothing is made; sizes a grid cannot take are
    // refused and change nothing.
    const Sizes bad[] = {{0, 0, 0}, {-5, 0, 0}, {nan, 0, 0}, {inf, 0, 0}, {25, 0, 100}, {25, -1, 0}, {25, nan, 0},
                         {25, 100, -400}};
    // Among them are a third size without a second and a larger one that is negative, so the sizes
    // are judged together and not only the first.
    for (const Sizes& s : bad) {
        SCOPED_TRACE(std::to_string(s.s0) + " " + std::to_string(s.s1) + " " + std::to_string(s.s2));
        EXPECT_FALSE(BuildGrid(d, s));
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
    }
    EXPECT_TRUE(Logged(11022));
    // An origin that is no number is refused like a size: each cell number worked out from it
    // would be meaningless.
    EXPECT_FALSE(BuildGrid(d, {25, 0, 0}, QlPoint2D(nan, 0)));
    EXPECT_EQ(Value("select count(*) from pg_tables where tablename = '" + Grid(d) + "'"), 0);

    // A stored count far above the rows, and none: the build reads until a
    // batch brings no row.
    for (int held : {1200 + 200000, 0}) {
        SCOPED_TRACE(held);
        d->GetInfo()->m_nObjectCount = held;
        ASSERT_TRUE(BuildGrid(d, {25, 100, 0})) << ODBCTestKit::DiagTexts();
        ExpectRows(d, records);
    }
    ASSERT_TRUE(d->ComputeRecCount());
    // The same bad sizes once more, now with a grid in place that has to survive them with its
    // sizes and its rows.
    for (const Sizes& s : bad)
        EXPECT_FALSE(BuildGrid(d, s));
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexDynamicGrid);
    EXPECT_EQ(d->GetInfo()->m_dGridSize2, 100);
    ExpectRows(d, records);

    // Rows the server refuses fail the build, which leaves the grid it
    // found.
    const double built = Value("select count(*) from " + Grid(d));
    // "not valid" spares the rows already there and checks only new ones, so the constraint can be
    // added to the full table. The build then fails on records from 600 on, after it has already
    // begun to write.
    Exec("alter table " + Grid(d) + " add constraint dg_bad_few check (VnOID < 600) not valid");
    EXPECT_FALSE(BuildGrid(d, {25, 0, 0}));
    EXPECT_TRUE(Logged(29224));
    Exec("alter table " + Grid(d) + " drop constraint dg_bad_few");
    EXPECT_EQ(Value("select count(*) from " + Grid(d)), built);
    EXPECT_EQ(d->GetInfo()->m_dGridSize2, 100);
    EXPECT_EQ(Value("select VnGrid1 from VnDynamicIndex where VnDatasetID = " + std::to_string(d->GetID())), 100);

    // More than 3 rows an object is dirty; the dirty count stays 0.
    const double rows = Value("select count(*) from " + Grid(d));
    // Makes sure that the limit is not yet passed, or the change to dirty below would prove
    // nothing.
    ASSERT_LE(rows, 3.0 * records.size());
    EXPECT_FALSE(d->IsSpatialIndexDirty());
    EXPECT_TRUE(Logged(24336));
    // Each run adds as many rows as there are, so two runs make four times the number. With at
    // least one row a record that is at least 4800 for 1200 records, above the limit of 3600,
    // whatever the build made.
    const std::string extra = "insert into " + Grid(d) + " select VnOID, VnGX + 1, VnGY, VnGW, VnGN, VnGE, VnGS from " +
                              Grid(d);
    Exec(extra);
    Exec(extra);
    EXPECT_TRUE(d->IsSpatialIndexDirty());
    EXPECT_EQ(d->GetDirtyRecordCount(), 0);
    ASSERT_TRUE(d->ReBuildSpatialIndex()) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(Value("select count(*) from " + Grid(d)), rows);
    EXPECT_FALSE(d->IsSpatialIndexDirty());

    // Dropped: the kind is 1 and the grid stays for the next build, which
    // empties it; an R-tree built after it keeps to its own table.
    ASSERT_TRUE(d->DropSpatialIndex());
    EXPECT_EQ(Value("select VnDynamicIndex from VnRegister where VnDatasetID = " + std::to_string(d->GetID())), 0);
    EXPECT_EQ(Value("select count(*) from " + Grid(d)), rows);
    ASSERT_TRUE(BuildGrid(d, {25, 0, 0}));
    ExpectRows(d, records);
    QlSpatialIndexInfo rtree(IndexRTree);
    rtree.m_nLeafParameter = 4;
    ASSERT_TRUE(d->BuildSpatialIndex(rtree)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexRTree);
    SpatialIndexTestRecords boxes;
    // The R-tree is checked with the oracle for rectangles, so the shapes are reduced to their
    // bounds.
    for (const auto& r : records) {
        const QlRect2D b = r.second.Bounds();
        boxes[r.first] = {b.left, b.top, b.right, b.bottom};
    }
    Check(d, boxes, Queries(0, 0), "R-tree after the grid");
    d = Reopen("dg_bad");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexRTree);
    ASSERT_TRUE(BuildGrid(d, {25, 100, 400}));
    GridCheck(d, records, GridQueries(), "grid after the R-tree");
}

TEST_F(ODBCDynamicGridTest, BadQueriesUnplacedAndDeletedRecords)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("dg_cad_bad", QlDataset::CAD);
    ASSERT_NE(d, nullptr);
    GridTestRecords records = GridFill(d, 1500, 73);
    // Records of a geometry type no class reads, and one without bytes:
    // built without them.
    Exec("update dg_cad_bad set VnGeoType = 999 where VnID % 41 = 0");
    Exec("update dg_cad_bad set VnGeometry = NULL where VnID = 2");
    // The same conditions as in the two statements above. These records have no grid rows, and
    // queries are not expected to name them.
    std::set<int> unplaced;
    for (const auto& r : records)
        if (r.first % 41 == 0 || r.first == 2)
            unplaced.insert(r.first);
    ASSERT_TRUE(BuildGrid(d, {25, 100, 400})) << ODBCTestKit::DiagTexts();
    EXPECT_TRUE(Logged(30017));
    ExpectRows(d, records, unplaced);
    const auto queries = GridQueries();
    GridCheck(d, records, queries, "unplaced", unplaced);
    // An extent that is out of date misleads no query but those of very
    // many cells.
    const QlRect2D extent = d->GetInfo()->m_bounds;
    // Only the description in memory is changed, to a square in the middle of the data. A query
    // that cut its window down to this extent would miss the records around it.
    d->GetInfo()->m_bounds = QlRect2D(400, 600, 600, 400);
    GridCheck(d, records, queries, "stale extent", unplaced, {3, 6});
    d->GetInfo()->m_bounds = extent;

    // Records deleted through the dataset take their rows with them; the
    // rows of records deleted behind the dataset's back still answer.
    std::vector<int> gone;
    for (const auto& r : records)
        if (r.first % 17 == 3)
            gone.push_back(r.first);
    ASSERT_TRUE(d->DeleteRecords(gone.data(), static_cast<int>(gone.size())));
    for (int id : gone)
        records.erase(id);
    // Deleted through the dataset, the records have taken their rows with them; the SQL delete
    // below goes past the upkeep and leaves rows without a record.
    EXPECT_EQ(Value("select count(*) from " + Grid(d) + " where VnOID % 17 = 3"), 0);
    GridCheck(d, records, queries, "deleted", unplaced);
    Exec("delete from dg_cad_bad where VnID % 19 = 4");
    for (auto it = records.begin(); it != records.end();)
        it = it->first % 19 == 4 ? records.erase(it) : std::next(it);
    // No lists are compared here, as the leftover rows may still name deleted records. What counts
    // is that the query succeeds; the build after it clears the rows.
    for (int option : {3, 7}) {
        QlArray<int> inside, outside;
        QlMaybeItems maybe;
        EXPECT_TRUE(d->SpatialQuery(SpatialIndexTestGeometry(queries[0]).get(), inside, maybe, outside,
                                    static_cast<SpatialQueryOption>(option), 0));
        maybe.ReleaseAll();
    }
    ASSERT_TRUE(BuildGrid(d, {25, 100, 400}));

    // A query geometry that is not finite, a window of 10^12 cells, and a
    // query of another kind's dataset.
    QlArray<int> ids, outside;
    QlMaybeItems maybe;
    QlGeoPoint bad;
    bad.Make(std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_FALSE(d->SpatialQuery(&bad, ids, maybe, outside, SpatialInside, 0));
    EXPECT_TRUE(Logged(11022));
    // The cell size is changed in memory to make the same window far too large in cells and is put
    // back afterwards; with it the window is answered, so it was the number of cells and not the
    // window that was refused.
    const double size = d->GetInfo()->m_dGridSize1;
    d->GetInfo()->m_dGridSize1 = 1e-3;
    auto window = SpatialIndexTestGeometry({2, {{SpatialIndexTestBox{-1e6, 1e6, 1e6, -1e6}, false}}, {}});
    EXPECT_FALSE(d->SpatialQuery(window.get(), ids, maybe, outside, static_cast<SpatialQueryOption>(7), 0));
    EXPECT_TRUE(Logged(30016));
    d->GetInfo()->m_dGridSize1 = size;
    ASSERT_TRUE(d->SpatialQuery(window.get(), ids, maybe, outside, static_cast<SpatialQueryOption>(7), 0));
    maybe.ReleaseAll();
    QlODBCDatasetVector* r = Make("dg_rtree", QlDataset::Region);
    ASSERT_NE(r, nullptr);
    // The dataset has no index, so the grid's query, called directly, has to refuse.
    EXPECT_FALSE(QlODBCSpatialIndex(r).DynamicSpatialQuery(window.get(), ids, maybe, outside, SpatialInside, 0));
    EXPECT_TRUE(Logged(29845));

    // A step that fails after the session table of cells was filled (the
    // records' table is away) leaves no session table behind, and the next
    // query works.
    const auto line = SpatialIndexTestGeometry(queries[4]);
    // Renamed on the server, the table is missing when the query wants to read the records, after
    // the cells have been written to the session's table.
    Exec("alter table dg_cad_bad rename to dg_cad_away");
    EXPECT_FALSE(d->SpatialQuery(line.get(), ids, maybe, outside, static_cast<SpatialQueryOption>(7), 0));
    EXPECT_TRUE(Logged(24513));
    Exec("alter table dg_cad_away rename to dg_cad_bad");
    // Tables of a session are listed here as well, so a leftover one would be seen. It would also
    // be in the way of the next query, which makes its own.
    EXPECT_EQ(Value("select count(*) from pg_tables where tablename = 'vngridcells'"), 0);
    GridCheck(d, records, {queries[4]}, "after a failure", unplaced);
    // Emptied, the dataset's grid is empty too.
    ASSERT_TRUE(d->Truncate());
    EXPECT_EQ(Value("select count(*) from " + Grid(d)), 0);
}

TEST_F(ODBCDynamicGridTest, BoundsQueriesOfBothRecordsetsSelectByBounds)
{
    QL_SINDEX_REQUIRE();
    const QlRect2D windows[] = {QlRect2D(100, 400, 300, 200), QlRect2D(452.5, 461.25, 461.25, 452.5),
                                QlRect2D(700, 800, 710, 790), QlRect2D(-50, 50, 20, -20), QlRect2D(1, 1300, 1300, 1),
                                QlRect2D(620.01, 620.02, 620.02, 620.01)};
    const Sizes combinations[] = {{25, 0, 0}, {25, 100, 0}, {25, 100, 400}};
    for (int type : {QlDataset::Region, QlDataset::Line}) {
        const std::string name = type == QlDataset::Region ? "dg_rs_regions" : "dg_rs_lines";
        QlODBCDatasetVector* d = Make(name, type);
        ASSERT_NE(d, nullptr);
        const GridTestRecords records = GridFill(d, 3000, 79 + unsigned(type));
        for (const Sizes& s : combinations) {
            ASSERT_TRUE(BuildGrid(d, s)) << ODBCTestKit::DiagTexts();
            // The last size that is not 0, as the sizes are used from the first up.
            const double largest = s.s2 > 0 ? s.s2 : s.s1 > 0 ? s.s1 : s.s0;
            for (const QlRect2D& w : windows) {
                for (int cursor : {QlQueryDef::OpenStatic, QlQueryDef::OpenDynamic}) {
                    SCOPED_TRACE(name + " " + std::to_string(largest) + " window " + std::to_string(w.left) +
                                 " cursor " + std::to_string(cursor));
                    QlQueryDef def;
                    def.m_nQueryType = QlQueryDef::Bounds;
                    def.m_bounds = w;
                    // Attributes only: the recordset has to choose by the bounds and cannot fall
                    // back on a geometry it did not fetch.
                    def.m_nOptions = QlQueryDef::Attribute;
                    def.m_nCursorType = static_cast<QlQueryDef::CursorType>(cursor);
                    QlRecordset* rs = d->Query(def);
                    ASSERT_NE(rs, nullptr) << ODBCTestKit::DiagTexts();
                    std::set<int> got;
                    if (!rs->IsEmpty())
                        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                            got.insert(rs->GetID());
                    d->ReleaseRecordset(rs);
                    const SpatialIndexTestQuery box{2, {{SpatialIndexTestBox{w.left, w.top, w.right, w.bottom}, false}},
                                                    {}};
                    for (const auto& r : records) {
                        const QlRect2D b = r.second.Bounds();
                        const bool meets = b.left <= w.right && b.right >= w.left && b.bottom <= w.top &&
                                           b.top >= w.bottom;
                        // The result may not hold a record whose rectangle misses the window,
                        // whichever way the cells were chosen: the grid can only narrow the
                        // search, the bounds decide.
                        if (!meets) {
                            EXPECT_FALSE(got.count(r.first)) << "record " << r.first;
                            continue;
                        }
                        // A record wider than 2 cells of the largest size is
                        // found where its geometry lies.
                        const bool wide = b.Width() > 2 * largest || b.Height() > 2 * largest;
                        // With cells of 25 a record wider than 50 is a wide one. Its grid rows
                        // follow its geometry, so a window in an empty corner of its rectangle can
                        // find no row of it; it is demanded only where the geometry itself meets
                        // the window.
                        bool inside = false, geometryMeets = false;
                        GridTestOracle(box, r.second, inside, geometryMeets);
                        if (!wide || geometryMeets) {
                            EXPECT_TRUE(got.count(r.first)) << "record " << r.first << " missed";
                        }
                    }
                }
            }
        }
    }
}

// ---- Deleting and emptying through the dataset --------------------------------------

namespace {

// The record identifiers of the stored leaf rows, each as often as stored.
std::multiset<int> SpatialIndexTestLeafEntries(QlODBCDatasetVector* d, QlODBCConnection* c)
{
    // The leaf numbers are gathered first and the cursor closed, and only then are the leaves
    // loaded, since loading runs statements of its own on the connection.
    std::vector<int> leaves;
    QlODBCCursor cursor(c);
    EXPECT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
    SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
    const std::string sql = "select ID from " + std::string(d->GetIndexTableName().Cstr()) + " where ID > 0";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)));
    SQLINTEGER leaf = 0;
    SQLLEN indicator = 0;
    // The column is bound to one variable, which each fetch overwrites; it is copied into the list
    // before the next.
    SQLBindCol(h, 1, SQL_C_SLONG, &leaf, 0, &indicator);
    while (SQL_SUCCEEDED(SQLFetch(h)))
        leaves.push_back(leaf);
    cursor.Close();
    std::multiset<int> ids;
    for (int id : leaves) {
        QlMemoryStream stream;
        EXPECT_TRUE(stream.Open(QlStreamStore, 64));
        const int size = d->LoadRTreeLeaf(id, stream);
        QlDBRTreeNodeItems items;
        // Goes through the reader that checks size and count, so a leaf that a delete left with a
        // wrong count fails here and is not just read short.
        EXPECT_TRUE(QlODBCSpatialIndex::ReadLeafRecord(id, size, stream.GetData(), size, items)) << id;
        for (int k = 0; k < items.m_items.GetSize(); ++k)
            ids.insert(items.m_items[k].m_nID);
    }
    return ids;
}

}  // namespace

TEST_F(ODBCSpatialIndexTest, DeleteRecordsAndTruncateKeepTheLeaves)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("si_gone", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 1200, 0, 0, 23);
    ASSERT_TRUE(Build(d)) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(SpatialIndexTestLeafEntries(d, Conn()).size(), 1200u);

    // The records' entries leave their leaves; an identifier not stored
    // changes nothing.
    const std::vector<int> gone = {3, 50, 51, 1199, 9999};
    ASSERT_TRUE(d->DeleteRecords(gone.data(), static_cast<int>(gone.size()))) << ODBCTestKit::DiagTexts();
    // Identifier 9999 is not in the copy either; erasing it there does nothing, as in the table.
    for (int id : gone)
        records.erase(id);
    const std::multiset<int> left = SpatialIndexTestLeafEntries(d, Conn());
    // Four of the five identifiers are stored, so 1200 becomes 1196. The entries are read from the
    // stored leaves, not from queries, which would not show an entry that points to no record.
    EXPECT_EQ(left.size(), 1196u);
    for (int id : gone)
        EXPECT_EQ(left.count(id), 0u) << id;
    Check(d, records, Queries(0, 0), "records deleted");
    d = Reopen("si_gone");
    ASSERT_NE(d, nullptr);
    Check(d, records, Queries(0, 0), "records deleted and reopened");

    // Emptied: every leaf row empty, the trunk kept, queries find nothing.
    ASSERT_TRUE(d->Truncate()) << ODBCTestKit::DiagTexts();
    EXPECT_TRUE(SpatialIndexTestLeafEntries(d, Conn()).empty());
    // The trunk stays, so the dataset keeps a tree that answers with nothing instead of refusing.
    EXPECT_EQ(Value("select count(*) from vn_idx_si_gone where ID = 0"), 1);
    records.clear();
    Check(d, records, Queries(0, 0), "emptied");
}

TEST_F(ODBCLibTileTest, DeleteRecordsAndTruncateKeepTheTiles)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("lt_gone", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    Fill(d, 400, 0, 0, 29);
    ASSERT_TRUE(BuildGrid(d, 250, 250)) << ODBCTestKit::DiagTexts();
    CheckTiles(d, true);
    const std::string tiles = Tiles(d);
    EXPECT_EQ(Value("select sum(VnRecordCount) from " + tiles), 400);

    // Each record's tile counts it no more.
    const std::vector<int> gone = {1, 2, 77, 400, 9999};
    ASSERT_TRUE(d->DeleteRecords(gone.data(), static_cast<int>(gone.size()))) << ODBCTestKit::DiagTexts();
    // 400 less the four that exist; the fifth identifier must not count a tile down.
    EXPECT_EQ(Value("select sum(VnRecordCount) from " + tiles), 396);
    EXPECT_EQ(Value("select count(*) from " + tiles + " t where VnRecordCount <> (select count(*) from lt_gone r "
                    "where r.VnLibTileID = t.VnID)"),
              0);

    // Emptied: no tile is left to describe records that went.
    ASSERT_TRUE(d->Truncate()) << ODBCTestKit::DiagTexts();
    // Unlike the R-tree, whose leaf rows stay and are empty, the tiles are removed together with
    // the records.
    EXPECT_EQ(Value("select count(*) from " + tiles), 0);
    EXPECT_EQ(Value("select count(*) from lt_gone"), 0);
}

// The records a window query answers, certain and candidates together
// (each as often as it comes), and its outside list.
bool SpatialIndexTestWindow(QlODBCDatasetVector* d, const QlRect2D& window, int option, std::multiset<int>& found,
                            QlArray<int>& outside)
{
    // Adds to what the caller passes in, so each query needs lists of its own. On false the found
    // list is unchanged.
    QlGeoRegion region;
    region.Make(window, 1);
    QlArray<int> certain;
    QlMaybeItems maybe;
    if (!d->SpatialQuery(&region, certain, maybe, outside, static_cast<SpatialQueryOption>(option), 0))
        return false;
    for (int i = 0; i < certain.GetSize(); ++i)
        found.insert(certain[i]);
    for (int i = 0; i < maybe.GetSize(); ++i)
        for (int k = 0; k < maybe[i].m_ids.GetSize(); ++k)
            found.insert(maybe[i].m_ids[k]);
    maybe.ReleaseAll();
    return true;
}

// Without the outside lists a query reads only the records of its tiles
// that meet its bounds; records whose bounds cannot be read stay candidates
// of the tiles the query meets, with the outside lists or without them.
// Each query runs its statements again, kept prepared on the dataset, with
// new values: windows that meet from one tile to all of them answer the same
// the first and the second time; a build or a drop frees what was kept.
TEST_F(ODBCLibTileTest, KeptStatementsAnswerAgainAndGoWithTheIndex)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("lt_kept", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 2000, 0, 0, 37);
    ASSERT_TRUE(BuildGrid(d, 100, 100)) << ODBCTestKit::DiagTexts();
    // Nothing is prepared before the first query, so the counts below are due to the queries
    // alone.
    EXPECT_EQ(d->KeptStatements().GetCount(), 0);
    // Values of short and of full-length texts in turn: a kept statement
    // takes each run's values into the buffers it bound.
    const QlRect2D windows[] = {QlRect2D(410, 470, 430, 450), QlRect2D(100, 700, 400, 400),
                                QlRect2D(50, 950, 950, 50), QlRect2D(-10, 1010, 1010, -10),
                                QlRect2D(410, 470, 430, 450),
                                QlRect2D(1230.0 / 3, 3290.0 / 7, 4730.0 / 11, 5850.0 / 13),
                                QlRect2D(412, 468, 428, 452)};
    // In the second round the statements kept from the first run again with other values. The
    // first window also returns as the fifth, after two large ones, so a value left in a buffer by
    // a larger run would show.
    for (int round = 0; round < 2; ++round)
        for (const QlRect2D& window : windows) {
            SCOPED_TRACE(std::to_string(round) + " " + Number(window.left) + " " + Number(window.right));
            QlArray<int> outside;
            std::multiset<int> found;
            ASSERT_TRUE(SpatialIndexTestWindow(d, window, 3, found, outside)) << ODBCTestKit::DiagTexts();
            std::multiset<int> wanted;
            for (const auto& record : records) {
                const SpatialIndexTestRect& r = record.second;
                // The rule of closed rectangles written out against the window. The answer has to
                // be exactly this set, without further candidates, since only the records that
                // meet the bounds are read.
                if (r.w <= window.right && r.e >= window.left && r.s <= window.top && r.n >= window.bottom)
                    wanted.insert(record.first);
            }
            EXPECT_EQ(found, wanted);
            EXPECT_EQ(outside.GetSize(), 0);
            EXPECT_GT(d->KeptStatements().GetCount(), 0);
            // However many different windows are asked, the number of kept statements has an upper
            // limit.
            EXPECT_LE(d->KeptStatements().GetCount(), QlODBCKeptStatements::kMost);
        }
    ASSERT_TRUE(BuildGrid(d, 250, 250)) << ODBCTestKit::DiagTexts();
    // The new build has replaced the tile table, so statements prepared on the old one must not be
    // run again.
    EXPECT_EQ(d->KeptStatements().GetCount(), 0);
    QlGeoRegion region;
    region.Make(windows[1], 1);
    QlArray<int> certain, outside;
    QlMaybeItems maybe;
    ASSERT_TRUE(d->SpatialQuery(&region, certain, maybe, outside, static_cast<SpatialQueryOption>(3), 0));
    maybe.ReleaseAll();
    // Queries fill the list again after the build, so that the drop below has something to free.
    EXPECT_GT(d->KeptStatements().GetCount(), 0);
    ASSERT_TRUE(d->DropSpatialIndex());
    EXPECT_EQ(d->KeptStatements().GetCount(), 0);
}

TEST_F(ODBCLibTileTest, UnreadableBoundsStayCandidatesOfTheTilesMet)
{
    QL_SINDEX_REQUIRE();
    QlODBCDatasetVector* d = Make("lt_unread", QlDataset::Region);
    ASSERT_NE(d, nullptr);
    SpatialIndexTestRecords records = Fill(d, 400, 0, 0, 31);
    ASSERT_TRUE(BuildGrid(d, 250, 250)) << ODBCTestKit::DiagTexts();
    const std::string tile = Number(Value("select VnLibTileID from lt_unread where VnID = 1"));
    std::vector<int> unread;
    // NaN and the infinities are what the bounds columns can hold but no comparison of bounds can
    // judge. The copy in memory keeps the old values, so these records are named apart in the
    // check.
    for (const char* bound : {"VnSdriW = 'NaN'", "VnSdriE = 'Infinity'", "VnSdriS = '-Infinity'"}) {
        // The next larger identifier in the same tile, so the three statements hit three different
        // records of tile-mates of record 1.
        const int id = int(Value("select min(VnID) from lt_unread where VnLibTileID = " + tile + " and VnID > " +
                                 Number(unread.empty() ? 0 : unread.back())));
        Exec("update lt_unread set " + std::string(bound) + " where VnID = " + Number(id));
        unread.push_back(id);
    }
    // A window of 10 x 10 inside the tile: the tile is a candidate.
    const double w = Value("select VnSdriW from Lib_lt_unread where VnID = " + tile);
    const double s = Value("select VnSdriS from Lib_lt_unread where VnID = " + tile);
    // The window spans 20 to 30 units from the tile's west and south edges; in a cell of 250 it
    // meets the tile but does not hold it, so the tile's records have to be looked at.
    const QlRect2D window(w + 20, s + 30, w + 30, s + 20);
    auto meets = [&](int id) {
        const SpatialIndexTestRect& r = records[id];
        return r.w <= window.right && r.e >= window.left && r.s <= window.top && r.n >= window.bottom;
    };
    for (int option : {3, 7}) {
        SCOPED_TRACE(option);
        QlArray<int> outside;
        std::multiset<int> found;
        ASSERT_TRUE(SpatialIndexTestWindow(d, window, option, found, outside)) << ODBCTestKit::DiagTexts();
        for (int id : unread)
            EXPECT_EQ(found.count(id), 1u) << id;
        for (const auto& record : records) {
            // A record is due when its bounds meet the window or cannot be read. Leaving the
            // unreadable ones out would tell the caller they do not meet, which nobody has found
            // out.
            const bool wanted = meets(record.first) || std::count(unread.begin(), unread.end(), record.first) > 0;
            if (wanted) {
                EXPECT_EQ(found.count(record.first), 1u) << record.first;
            } else if (option == 3) {
                // Only without the outside list is a surplus record a failure. With option 7 a
                // record of the tile that misses the window may come as a candidate or as outside.
                EXPECT_EQ(found.count(record.first), 0u) << record.first;
            }
        }
        if (option == 7) {
            // With all lists asked for, the found and the outside records together are all 400, so
            // no record is missing from the answer, unreadable or not.
            EXPECT_EQ(found.size() + size_t(outside.GetSize()), records.size());
        }
    }
}
