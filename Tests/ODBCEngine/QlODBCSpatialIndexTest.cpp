// The R-tree of ODBC vector datasets on a store the SQL Server plug-in makes
// on the test server: records written with SQL, the index built through the
// engine, and every spatial query checked against a brute-force oracle over
// the records' rectangles, before and after edits and a reopening.
#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "ODBCEngine/QlODBCDatasetVector.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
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

struct SpatialIndexTestRect {
    double w, n, e, s;
};

// Records as the test wrote them, by identifier.
using SpatialIndexTestRecords = std::map<int, SpatialIndexTestRect>;

// A small deterministic generator.
class SpatialIndexTestRandom {
public:
    explicit SpatialIndexTestRandom(unsigned seed) : m_state(seed) {}
    double Next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return double((m_state >> 8) & 0xFFFFFF) / double(0x1000000);
    }

private:
    unsigned m_state;
};

// Axis-aligned rings: exact inside and meet tests for the oracle.
struct SpatialIndexTestBox {
    double w, n, e, s;
    bool Holds(const SpatialIndexTestRect& r) const { return r.w >= w && r.e <= e && r.s >= s && r.n <= n; }
    bool Meets(const SpatialIndexTestRect& r) const { return r.w <= e && r.e >= w && r.s <= n && r.n >= s; }
    bool HoldsStrictly(const SpatialIndexTestRect& r) const { return r.w > w && r.e < e && r.s > s && r.n < n; }
};

// A query: region (outer boxes, each with an optional hole), line or point.
struct SpatialIndexTestQuery {
    int dimension;
    std::vector<std::pair<SpatialIndexTestBox, bool>> parts;  // box, is a hole of the part before
    std::vector<QlPoint2D> points;                            // line vertices or the point
};

bool SpatialIndexTestSegmentMeets(QlPoint2D a, QlPoint2D b, const SpatialIndexTestRect& r)
{
    // Liang-Barsky clipping of the segment by the rectangle.
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.w, r.e - a.x, a.y - r.s, r.n - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

// Whether the record's rectangle lies inside, and whether it meets, the query.
void SpatialIndexTestOracle(const SpatialIndexTestQuery& q, const SpatialIndexTestRect& r, bool& inside, bool& meets)
{
    inside = meets = false;
    if (q.dimension == 2) {
        for (size_t i = 0; i < q.parts.size(); ++i) {
            if (q.parts[i].second)
                continue;
            const SpatialIndexTestBox& outer = q.parts[i].first;
            const bool hasHole = i + 1 < q.parts.size() && q.parts[i + 1].second;
            const SpatialIndexTestBox* hole = hasHole ? &q.parts[i + 1].first : nullptr;
            if (outer.Holds(r) && (!hole || !hole->Meets(r)))
                inside = true;
            if (outer.Meets(r) && (!hole || !hole->HoldsStrictly(r)))
                meets = true;
        }
        return;
    }
    if (q.dimension == 0) {
        const QlPoint2D& p = q.points[0];
        meets = p.x >= r.w && p.x <= r.e && p.y >= r.s && p.y <= r.n;
        return;
    }
    for (size_t i = 0; i + 1 < q.points.size(); ++i)
        if (SpatialIndexTestSegmentMeets(q.points[i], q.points[i + 1], r))
            meets = true;
}

std::unique_ptr<QlGeometry> SpatialIndexTestGeometry(const SpatialIndexTestQuery& q)
{
    if (q.dimension == 2) {
        std::vector<QlPoint2D> points;
        std::vector<int> counts;
        for (const auto& part : q.parts) {
            const SpatialIndexTestBox& b = part.first;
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
    point->Make(q.points[0]);
    return point;
}

class ODBCSpatialIndexTest : public ODBCTestKit::ServerTest {
protected:
    static QlDataSource* Store()
    {
        static std::unique_ptr<QlDataSource> store;
        static bool tried = false;
        if (!tried) {
            tried = true;
            if (Database("odbc_sindex").empty())
                return nullptr;
            store.reset(QlDataSourceManager::CreateDataSource(16));
            if (!store)
                return nullptr;
            QlDsConnection& c = store->GetConnectionInfo();
            c.m_nEngineType = static_cast<QlEngineType>(16);
            c.m_strDriver = PgTestServer::Driver();
            c.m_strServer = PgTestServer::Folder().c_str();
            c.m_strDatabase = "odbc_sindex";
            c.m_strUser = "postgres";
            c.m_bAutoConnect = true;
            if (!store->Create()) {
                ADD_FAILURE() << "no store: " << ODBCTestKit::DiagTexts();
                store.reset();
            }
        }
        return store.get();
    }
    static QlODBCConnection* Conn() { return dynamic_cast<QlODBCDatasource*>(Store())->GetConnection(); }
    static bool Exec(const std::string& sql)
    {
        const bool ok = Conn()->ExecUpdate(sql.c_str());
        EXPECT_TRUE(ok) << sql << ": " << ODBCTestKit::DiagTexts();
        return ok;
    }
    static double Value(const std::string& sql)
    {
        QlODBCCursor cursor(Conn());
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
    static std::string Number(double v)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return buffer;
    }
    // A dataset of the type made through the store, dropped first.
    static QlODBCDatasetVector* Make(const std::string& name, int type)
    {
        Store()->DeleteDataset(name.c_str());
        QlDatasetVectorInfo info;
        info.m_strName = name.c_str();
        info.m_nType = static_cast<QlDataset::DatasetType>(type);
        info.m_bounds = QlRect2D(0, 1, 1, 0);
        return dynamic_cast<QlODBCDatasetVector*>(Store()->CreateDatasetVector(info));
    }
    // Writes a record with SQL (VnKey 0, as a new record has).
    static void Insert(QlODBCDatasetVector* d, const std::vector<std::pair<int, SpatialIndexTestRect>>& rows)
    {
        const std::string table = d->GetTableName().Cstr();
        const bool point = d->GetType() == QlDataset::Point;
        for (size_t first = 0; first < rows.size(); first += 1000) {
            std::string sql = point ? "insert into " + table + " (VnID, VnX, VnY) values "
                                    : "insert into " + table + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS) values ";
            for (size_t i = first; i < std::min(rows.size(), first + 1000); ++i) {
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
        SpatialIndexTestRandom random(seed);
        std::vector<std::pair<int, SpatialIndexTestRect>> rows;
        SpatialIndexTestRecords records;
        for (int id = 1; id <= n; ++id) {
            const double x = x0 + random.Next() * 980, y = y0 + random.Next() * 980;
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
        EXPECT_TRUE(d->ComputeRecCount());
        return records;
    }
    static std::vector<SpatialIndexTestQuery> Queries(double x0, double y0)
    {
        auto box = [&](double w, double s, double e, double n) { return SpatialIndexTestBox{x0 + w, y0 + n, x0 + e, y0 + s}; };
        std::vector<SpatialIndexTestQuery> queries;
        // A region with a hole and a second part.
        queries.push_back({2, {{box(100, 100, 500, 500), false}, {box(200, 200, 300, 300), true},
                               {box(700, 650, 760, 900), false}}, {}});
        // A small window, and one around the whole extent.
        queries.push_back({2, {{box(410, 410, 440, 430), false}}, {}});
        queries.push_back({2, {{box(-50, -50, 1100, 1100), false}}, {}});
        // A window beside the data.
        queries.push_back({2, {{box(2000, 2000, 2100, 2100), false}}, {}});
        queries.push_back({1, {}, {{x0 + 10, y0 + 10}, {x0 + 600, y0 + 420}, {x0 + 640, y0 + 900}}});
        queries.push_back({0, {}, {{x0 + 333.3, y0 + 666.6}}});
        return queries;
    }
    // Runs the query with every option and checks the lists against the
    // oracle.
    static void Check(QlODBCDatasetVector* d, const SpatialIndexTestRecords& records,
                      const std::vector<SpatialIndexTestQuery>& queries, const std::string& when)
    {
        for (size_t qi = 0; qi < queries.size(); ++qi) {
            const SpatialIndexTestQuery& q = queries[qi];
            auto geometry = SpatialIndexTestGeometry(q);
            std::set<int> certainAll;
            for (int option : {1, 2, 3, 4, 5, 6, 7, 9}) {
                SCOPED_TRACE(when + " query " + std::to_string(qi) + " option " + std::to_string(option));
                QlArray<int> certain, outside;
                QlMaybeItems maybe;
                ASSERT_TRUE(d->SpatialQuery(geometry.get(), certain, maybe, outside,
                                            static_cast<SpatialQueryOption>(option), 0))
                    << ODBCTestKit::DiagTexts();
                std::multiset<int> seen;
                std::set<int> known(certain.begin(), certain.end());
                for (int id : certain)
                    seen.insert(id);
                for (int i = 0; i < maybe.GetSize(); ++i) {
                    EXPECT_EQ(maybe[i].m_pGeometry, nullptr);
                    for (int id : maybe[i].m_ids) {
                        seen.insert(id);
                        known.insert(id);
                    }
                }
                for (int id : outside)
                    seen.insert(id);
                for (int id : seen)
                    ASSERT_EQ(seen.count(id), 1u) << "record " << id << " twice";
                const bool wantsCertain = option == 1 || option == 3 || option == 5 || option == 7;
                const bool wantsOutside = option >= 4 && option <= 7;
                if (!wantsCertain)
                    EXPECT_EQ(certain.GetSize(), 0);
                if (!wantsOutside)
                    EXPECT_EQ(outside.GetSize(), 0);
                if (option == 1)
                    certainAll.insert(certain.begin(), certain.end());
                const std::set<int> certainSet(certain.begin(), certain.end());
                const std::set<int> outsideSet(outside.begin(), outside.end());
                for (const auto& record : records) {
                    bool inside = false, meets = false;
                    SpatialIndexTestOracle(q, record.second, inside, meets);
                    const bool isCertain = certainSet.count(record.first) > 0;
                    if (isCertain)
                        ASSERT_TRUE(inside) << "record " << record.first << " is no certain one";
                    if (meets && wantsCertain)
                        ASSERT_TRUE(known.count(record.first)) << "record " << record.first << " missed";
                    if (meets && !wantsCertain)
                        ASSERT_TRUE(known.count(record.first) || certainAll.count(record.first))
                            << "record " << record.first << " missed";
                    if (wantsOutside) {
                        const bool out = outsideSet.count(record.first) > 0;
                        const bool examined = known.count(record.first) || certainAll.count(record.first);
                        ASSERT_EQ(out, !examined) << "record " << record.first;
                    }
                }
                maybe.ReleaseAll();
            }
        }
    }
    // With a leaf parameter of 0 the engine chooses it.
    static bool Build(QlODBCDatasetVector* d, int leafParameter = 0)
    {
        QlSpatialIndexInfo info(IndexRTree);
        if (leafParameter > 0)
            info.m_nLeafParameter = leafParameter;
        return QlSpatialIndex::BuildSpatialIndex(d, info) != 0;
    }
    static QlODBCDatasetVector* Reopen(const std::string& name)
    {
        Store()->Close();
        EXPECT_TRUE(Store()->Open()) << ODBCTestKit::DiagTexts();
        auto* d = dynamic_cast<QlODBCDatasetVector*>(Store()->GetDataset(name.c_str()));
        EXPECT_NE(d, nullptr);
        if (d)
            EXPECT_TRUE(d->Open());
        return d;
    }
    // An edit applied with SQL and handed to the index.
    static void Edit(QlODBCDatasetVector* d, SpatialIndexTestRecords& records, int mode, int id,
                     const SpatialIndexTestRect& r)
    {
        const std::string table = d->GetTableName().Cstr();
        QlRect2D before, after(r.w, r.n, r.e, r.s);
        if (records.count(id)) {
            const SpatialIndexTestRect& o = records[id];
            before = QlRect2D(o.w, o.n, o.e, o.s);
        }
        if (mode == 1)
            Insert(d, {{id, r}});
        else if (mode == 8)
            Exec("update " + table + " set VnSdriW=" + Number(r.w) + ",VnSdriN=" + Number(r.n) +
                 ",VnSdriE=" + Number(r.e) + ",VnSdriS=" + Number(r.s) + " where VnID=" + std::to_string(id));
        else
            Exec("delete from " + table + " where VnID=" + std::to_string(id));
        if (mode == 16)
            after = before;
        EXPECT_TRUE(QlODBCSpatialIndex(d).UpdateIndexItem(id, mode, nullptr, before, after));
        if (mode == 16)
            records.erase(id);
        else
            records[id] = r;
    }
};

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
        SpatialIndexTestRecords records = Fill(d, n, c.x0, c.y0, 7u + unsigned(c.type));
        ASSERT_TRUE(Build(d, c.leafParameter)) << ODBCTestKit::DiagTexts();
        if (c.leafParameter == 1)
            EXPECT_GT(Value("select count(*) from vn_idx_" + std::string(c.name) + " where ID > 0"), 256);
        const std::string table = c.name;
        const std::string leaves = "vn_idx_" + table;
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexRTree);
        EXPECT_EQ(Value("select count(*) from " + table + " where VnKey <> -2"), 0);
        EXPECT_EQ(Value("select count(*) from " + leaves + " where ID = 0"), 1);
        EXPECT_EQ(Value("select count(*) from " + leaves + " where ID > 0 and DataSize <> length(IDXData)"), 0);
        EXPECT_EQ(Value("select count(*) from " + leaves +
                        " where ID > 0 and DataSize <> 4 + 20 * get_byte(IDXData, 0) + 5120 * get_byte(IDXData, 1)"),
                  0);
        EXPECT_EQ(Value("select sum((DataSize - 4) / 20) from " + leaves + " where ID > 0"), n);
        EXPECT_EQ(Value("select VnIndexType from VnRegister where VnTableName = '" + table + "'"), 2);
        EXPECT_EQ(Value("select VnDynamicIndex from VnRegister where VnTableName = '" + table + "'"), 0);
        EXPECT_EQ(d->GetDirtyRecordCount(), 0);
        EXPECT_FALSE(d->IsSpatialIndexDirty());
        const auto queries = Queries(c.x0, c.y0);
        Check(d, records, queries, "built");

        d = Reopen(c.name);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->GetRTree(), nullptr);
        EXPECT_GT(d->GetLeafBufferSize(), 0);
        Check(d, records, queries, "reopened");

        // Added inside the bounds, moved a little and far, deleted.
        const double x = c.x0, y = c.y0;
        Edit(d, records, 1, 20001, {x + 420, y + 425, x + 425, y + 420});
        Edit(d, records, 1, 20002, {x + 150, y + 160, x + 155, y + 150});
        Edit(d, records, 1, 20003, {x + 2050, y + 2060, x + 2055, y + 2050});
        const SpatialIndexTestRect first = records[1];
        const double dw = (first.e - first.w) / 10, dh = (first.n - first.s) / 10;
        Edit(d, records, 8, 1, {first.w + dw, first.n - dh, first.e - dw, first.s + dh});
        Edit(d, records, 8, 2, {x + 415, y + 428, x + 418, y + 412});
        Edit(d, records, 16, 3, records[3]);
        Edit(d, records, 16, 20002, records[20002]);
        EXPECT_EQ(Value("select VnKey from " + table + " where VnID = 1"), -2);
        EXPECT_GT(Value("select VnKey from " + table + " where VnID = 20001"), 0);
        EXPECT_EQ(Value("select VnIndexLevel from VnRegister where VnTableName = '" + table + "'"), 5);
        EXPECT_EQ(d->GetDirtyRecordCount(), Value("select count(*) from " + table + " where VnKey > -2"));
        EXPECT_GE(d->GetDirtyRecordCount(), 2);
        Check(d, records, queries, "edited");
        d = Reopen(c.name);
        ASSERT_NE(d, nullptr);
        Check(d, records, queries, "edited and reopened");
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
    // Kinds are checked before anything changes.
    QlSpatialIndexInfo none(IndexNone);
    EXPECT_FALSE(d->BuildSpatialIndex(none));
    QlSpatialIndexInfo grid(IndexDynamicGrid);
    EXPECT_FALSE(d->BuildSpatialIndex(grid));
    EXPECT_TRUE(Logged(24477));
    ASSERT_TRUE(Build(d));
    const std::string table = "si_frame";
    // More than a tenth moved out of the tree is dirty.
    for (int id = 1; id <= 121; ++id)
        Edit(d, records, 8, id, {2000.0 + id, 2010.0 + id, 2005.0 + id, 2000.0 + id});
    EXPECT_EQ(d->GetDirtyRecordCount(), 121);
    EXPECT_TRUE(d->IsSpatialIndexDirty());
    ASSERT_TRUE(d->ReBuildSpatialIndex()) << ODBCTestKit::DiagTexts();
    EXPECT_EQ(d->GetDirtyRecordCount(), 0);
    Check(d, records, Queries(0, 0), "rebuilt");

    // The trunk stored again in place, and a new leaf row, round trip.
    QlMemoryStream trunk;
    ASSERT_TRUE(trunk.Open(QlStreamStore, 64));
    const int trunkSize = d->LoadRTreeLeaf(0, trunk);
    EXPECT_GT(trunkSize, 33);
    ASSERT_TRUE(d->StoreRTreeLeaf(0, trunk));
    EXPECT_EQ(Value("select count(*) from vn_idx_" + table + " where ID = 0 and DataSize = " +
                    std::to_string(trunkSize)),
              1);
    QlMemoryStream empty;
    ASSERT_TRUE(empty.Open(QlStreamStore, 16));
    EXPECT_FALSE(d->StoreRTreeLeaf(99, empty));
    EXPECT_TRUE(Logged(11022));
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
        EXPECT_EQ(std::vector<unsigned char>(back.GetData(), back.GetData() + size),
                  std::vector<unsigned char>(out.GetData(), out.GetData() + size));
    }
    QlMemoryStream missing;
    ASSERT_TRUE(missing.Open(QlStreamStore, 16));
    EXPECT_EQ(d->LoadRTreeLeaf(98, missing), 0);
    EXPECT_EQ(missing.GetLength(), 0u);

    ASSERT_TRUE(d->DropSpatialIndex());
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
    EXPECT_EQ(Value("select VnIndexType from VnRegister where VnTableName = '" + table + "'"), 1);
    EXPECT_EQ(Value("select count(*) from " + table + " where VnKey <> 0"), 0);
    EXPECT_EQ(Value("select count(*) from vn_idx_" + table), 0);
    EXPECT_EQ(d->GetDirtyRecordCount(), 0);
    QlArray<int> ids, outside;
    QlMaybeItems maybe;
    QlGeoPoint p;
    p.Make(1, 1);
    EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(&p, ids, maybe, outside, SpatialInside, 0));
    EXPECT_TRUE(Logged(29845));
    EXPECT_TRUE(d->DropSpatialIndex());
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
    struct Row {
        const char* what;
        int dataSize;
        const char* hex;
    };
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
        EXPECT_EQ(d->LoadRTreeLeaf(77, s), 0);
        EXPECT_EQ(s.GetLength(), 0u);
    }
    EXPECT_TRUE(Logged(29272));
    EXPECT_FALSE(QlODBCSpatialIndex::IsSoundRecord(1, 24, nullptr, 24));
    EXPECT_TRUE(QlODBCSpatialIndex::IsSoundRecord(1, 4, reinterpret_cast<const unsigned char*>("\0\0\0\0"), 4));

    // Query geometries whose bounds are not finite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QlGeoPoint bad;
    QlArray<int> ids, outside;
    QlMaybeItems maybe;
    if (bad.Make(nan, 1))
        EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(&bad, ids, maybe, outside, SpatialInside, 0));
    EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(nullptr, ids, maybe, outside, SpatialInside, 0));

    // A damaged trunk: the reopened dataset has no tree and refuses queries.
    Exec("update " + leaves + " set IDXData = decode('" + std::string(64, '0') +
         "09', 'hex'), DataSize = 33 where ID = 0");
    d = Reopen("si_damage");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetRTree(), nullptr);
    QlGeoPoint p;
    p.Make(10, 10);
    EXPECT_FALSE(QlODBCSpatialIndex(d).RTreeSpatialQuery(&p, ids, maybe, outside, SpatialInside, 0));
    ASSERT_TRUE(d->ReBuildSpatialIndex());
    Check(d, records, Queries(0, 0), "rebuilt after damage");
}

TEST_F(ODBCSpatialIndexTest, OnePointAndAnEmptyDatasetHaveAGrid)
{
    QL_SINDEX_REQUIRE();
    EXPECT_GT(QlODBCSpatialIndex::TreeExtent(QlRect2D(5, 5, 5, 5)).Width(), 0);
    EXPECT_GT(QlODBCSpatialIndex::TreeExtent(QlRect2D()).Width(), 0);
    // Keys over the index bounds west and south of the origin.
    const QlRect2D west(-300, -100, -100, -300);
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
    SpatialIndexTestQuery around{2, {{SpatialIndexTestBox{4, 6, 6, 4}, false}}, {}};
    Check(d, records, {around}, "around the point");

    QlODBCDatasetVector* e = Make("si_empty", QlDataset::Region);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->BuildSpatialIndex(info)) << ODBCTestKit::DiagTexts();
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
    auto run = [&](QlODBCDatasetVector* d, SpatialIndexTestRecords& r) {
        for (int round = 0; round < 3; ++round)
            Check(d, r, queries, "thread");
    };
    std::thread t1(run, a, std::ref(ra)), t2(run, b, std::ref(rb));
    t1.join();
    t2.join();
}
