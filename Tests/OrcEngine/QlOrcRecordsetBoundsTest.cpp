// Queries by a rectangle on the kit's server: the statements' golden texts
// and binds, the index decision, and the records of every index kind against
// a brute-force test of the stored bounds.
#include "OrcBoxRecords.h"
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlJoinItem.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Engine/QlTLQuadTree.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using Access = QlOrcRecordsetTestAccess;

namespace {

using OrcTestKit::Box;

std::vector<Box> RandomBoxes(int count, unsigned seed, double width, double height)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0, width), y(0, height), size(0, width / 50);
    std::vector<Box> boxes;
    for (int i = 0; i < count; ++i) {
        const double w = x(random), s = y(random), extent = size(random);
        boxes.push_back({i + 1, w, std::fmin(height, s + extent * 0.75), std::fmin(width, w + extent), s});
    }
    return boxes;
}

// The brute force: the stored bounds meet the rectangle, sides included.
std::set<int> Meeting(const std::vector<Box>& boxes, QlRect2D q, double widen = 0)
{
    q.Normalize();
    std::set<int> out;
    for (const Box& b : boxes)
        if (b.w <= q.right + widen && b.e >= q.left - widen && b.s <= q.top + widen && b.n >= q.bottom - widen)
            out.insert(b.id);
    return out;
}

QlQueryDef BoundsQuery(const QlRect2D& r)
{
    QlQueryDef q;
    q.m_nQueryType = QlQueryDef::Bounds;
    q.m_nOptions = static_cast<QlQueryDef::QueryOption>(2);
    q.m_nCursorType = static_cast<QlQueryDef::CursorType>(3);
    q.m_bounds = r;
    return q;
}

class QlOrcRecordsetBoundsTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcrecordsetboundstest"); }
    void TearDown() override
    {
        if (tiled && library)
            QlOrcDatasetVectorTestAccess::Unlist(*tiled, library);
    }

    QlOrcDatasetVector* Make(const char* name, int type = 5, int options = 0)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type, options)));
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // Tiles of a 4 x 4 grid over the extent, each record in the tile of its
    // lower-left corner; a tile's bounds are its records'.
    void Tile(QlOrcDatasetVector* d)
    {
        const std::string t = Table(d);
        const QlRect2D b = d->GetBounds();
        tiled = d;
        library = Make(d->GetMiniatureDtName().Cstr());
        ASSERT_NE(library, nullptr);
        const std::string lib = library->GetTableName().Cstr();
        ASSERT_TRUE(Sql("alter table " + lib + " add VnRecordCount int default 0"));
        ASSERT_TRUE(Sql("alter table " + lib + " add VnVersion int default 0"));
        ASSERT_TRUE(Sql("alter table " + t + " add VnLibTileID int default 1"));
        const std::string cw = std::to_string(b.Width() / 4 * 1.000001), ch = std::to_string(b.Height() / 4 * 1.000001);
        ASSERT_TRUE(Sql("update " + t + " set VnLibTileID = 1 + floor((VnSdriW - " + std::to_string(b.left) + ") / " +
                        cw + ") + 4 * floor((VnSdriS - " + std::to_string(b.bottom) + ") / " + ch + ")"));
        ASSERT_TRUE(Sql("insert into " + lib +
                        " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule,VnRecordCount,VnVersion) select VnLibTileID, "
                        "min(VnSdriW), max(VnSdriN), max(VnSdriE), min(VnSdriS), 0, count(*), 0 from " +
                        t + " group by VnLibTileID"));
        QlOrcDatasetVectorTestAccess::List(*d, library);
        d->GetInfo()->m_nIndexType = IndexLibTile;
    }
    static QlSpatialIndexInfo Grid(double s0, double s1, double s2)
    {
        QlSpatialIndexInfo info(IndexDynamicGrid);
        info.m_gridOrigin = QlPoint2D(0, 0);
        info.m_dGridSize1 = s0, info.m_dGridSize2 = s1, info.m_dGridSize3 = s2;
        info.m_dGridFactor = 1;
        return info;
    }
    // The IDs of a bounds query; false when it does not open.
    bool Query(QlOrcDatasetVector* d, const QlRect2D& r, std::set<int>& ids, QlQueryDef q = QlQueryDef())
    {
        if (q.m_nQueryType != QlQueryDef::Bounds)
            q = BoundsQuery(r);
        q.m_bounds = r;
        ids.clear();
        QlOrcRecordset rs(d);
        if (!rs.Create(q))
            return false;
        count = rs.GetRecordCount();
        filter = rs.GetFilter().Cstr();
        for (rs.MoveFirst(); count > 0 && !rs.IsEOF(); rs.MoveNext())
            ids.insert(rs.GetID());
        return true;
    }

    QlOrcDatasetVector* tiled = nullptr;
    QlOrcDatasetVector* library = nullptr;
    int count = 0;
    std::string filter;
};

std::string Tail(const QlString& sql)
{
    const std::string s = sql.Cstr();
    const size_t from = s.find(" FROM");
    return from == std::string::npos ? s : s.substr(from);
}

}  // namespace

// The bounds statement by index kind and dataset type: the key condition
// before the bounds condition, the values bound, the point dataset's
// rectangle widened, the whole extent without WHERE.
TEST_F(QlOrcRecordsetBoundsTest, BoundsStatementsHaveTheirGoldenTexts)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* regions = Make("Regions");
    QlOrcDatasetVector* points = Make("Points", 1);
    ASSERT_TRUE(regions && points);
    Fill(regions, {{1, 0, 10, 10, 0}, {2, 90, 100, 100, 90}});
    Fill(points, {{1, 0, 0, 0, 0}, {2, 100, 100, 100, 100}}, true);
    const std::string rt = Table(regions), pt = Table(points);
    const std::string schema = regions->GetSchema().Cstr();
    const std::string cond = " (VnSDRIW <= :VnRight AND VnSDRIN >= :VnBottom AND VnSDRIE >= :VnLeft AND VnSDRIS <= "
                             ":VnTop) ";
    {
        QlOrcRecordset r(regions);
        ASSERT_TRUE(r.Create(BoundsQuery(QlRect2D(0, 100, 100, 0))));
        EXPECT_EQ(Tail(r.BuildBoundsSQL(regions->GetBounds())), " FROM " + schema + "." + rt);
        EXPECT_EQ(r.GetFilter().Cstr(), std::string());
        EXPECT_EQ(Access::Binds(r).GetSize(), 0);
        // inverted: normalized first
        EXPECT_EQ(Tail(r.BuildBoundsSQL(QlRect2D(20, 10, 10, 30))), " FROM " + schema + "." + rt + " WHERE " + cond);
        QlArray<QlOCIBind>& binds = Access::Binds(r);
        ASSERT_EQ(binds.GetSize(), 4);
        const double expected[4] = {20, 10, 10, 30};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(binds[k].m_nPosition, k + 1);
            EXPECT_EQ(*static_cast<double*>(binds[k].m_pValue), expected[k]);
        }
    }
    {
        QlOrcRecordset r(points);
        ASSERT_TRUE(r.Create(BoundsQuery(QlRect2D(0, 10, 10, 0))));
        EXPECT_EQ(r.GetFilter().Cstr(),
                  std::string(" (VnX <= :VnRight AND VnY>= :VnBottom AND VnX >= :VnLeft AND VnY <= :VnTop) "));
        QlArray<QlOCIBind>& binds = Access::Binds(r);
        ASSERT_EQ(binds.GetSize(), 4);
        const double expected[4] = {10.000001, -0.000001, -0.000001, 10.000001};
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(*static_cast<double*>(binds[k].m_pValue), expected[k]);
    }
    // Quad-tree keys: inside the index bounds before the bounds condition,
    // outside them not at all.
    regions->GetInfo()->m_nIndexType = IndexQuadTreeKey;
    regions->GetInfo()->m_nIndexLevel = 4;
    regions->GetInfo()->m_indexBounds = QlRect2D(0, 100, 100, 0);
    {
        QlOrcRecordset r(regions);
        ASSERT_TRUE(r.Create(BoundsQuery(QlRect2D(10, 30, 20, 10))));
        QlTLQuadTree tree;
        tree.SetEntireBounds(QlRect2D(0, 100, 100, 0), 4);
        const std::string keys = tree.BuildQdTreeSQL(QlRect2D(10, 30, 20, 10)).Cstr();
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(r.GetFilter().Cstr(), " (" + keys + ") AND " + cond);
        EXPECT_EQ(Tail(r.BuildBoundsSQL(QlRect2D(500, 700, 600, 600))), " FROM " + schema + "." + rt + " WHERE " + cond);
    }
    // Joins, the long-transaction condition, the filter and the granule, in
    // that order, then group-by before sort.
    regions->GetInfo()->m_nIndexType = IndexNone;
    regions->SetFlag(0x20, 1);
    {
        QlQueryDef q = BoundsQuery(QlRect2D(10, 30, 20, 10));
        QlJoinItem join;
        join.m_nJoinType = QlJoinItem::InnerJoin;
        join.m_strForeignTable = pt.c_str();
        join.m_strJoinFilter = (rt + ".VnID = " + pt + ".VnID").c_str();
        q.m_joinItems.Add(join);
        q.m_strFilter = (rt + ".VnID > 0").c_str();
        q.m_dGranule = 0.5;
        q.m_strSort = "order by 1";
        q.m_strGroupBy = "group by 1";
        q.m_fields.Add((rt + ".VnID").c_str());
        QlOrcRecordset r(regions);
        Access::QueryDef(r) = q;
        const std::string lt = r.BuildLTFilter().Cstr();
        Access::Fields(r).Add((rt + ".VnID").c_str());
        const std::string sql = r.BuildBoundsSQL(q.m_bounds).Cstr();
        const std::string where = "(" + rt + ".VnID = " + pt + ".VnID ) " + " AND " + cond + " AND  (" + lt + ") " +
                                  " AND  (" + rt + ".VnID > 0) " + " AND  (" + rt + ".VnGranule > :Granule) ";
        EXPECT_EQ(r.GetFilter().Cstr(), where);
        EXPECT_EQ(Tail(sql.c_str()), " FROM " + schema + "." + rt + "," + schema + "." + pt + "  WHERE " + where +
                                         " group by 1  order by 1 ");
        ASSERT_EQ(Access::Binds(r).GetSize(), 5);
        EXPECT_EQ(Access::Binds(r)[4].m_nPosition, 5);
    }
    regions->SetFlag(0x20, 0);
}

// The grid statement: one "and" level, levels 0 and 2 with their own cell
// ranges when grid size 1 is not used, group-by before sort, the version's
// records by the rectangle too.
TEST_F(QlOrcRecordsetBoundsTest, DynamicStatementsHaveTheirGoldenTexts)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Gridded");
    ASSERT_NE(d, nullptr);
    Fill(d, {{1, 0, 10, 10, 0}, {2, 990, 1000, 1000, 990}});
    QlDatasetVectorInfo& info = *d->GetInfo();
    info.m_nIndexType = IndexDynamicGrid;
    info.m_gridOrigin = QlPoint2D(0, 0);
    const std::string g = "VN_GDX_" + std::to_string(d->GetID());
    const std::string schema = d->GetSchema().Cstr(), t = Table(d);
    const std::string head = "(Select distinct(" + g + ".VnOID) from " + schema + "." + g + " where  (" + g +
                             ".VnGW <=:VnSDRIE AND " + g + ".VnGN >=:VnSDRIS AND " + g + ".VnGE >=:VnGW AND " + g +
                             ".VnGS <=:VnSDRIN) ";
    // A level of at most 32 cell columns lists them, a wider one gives
    // their range.
    const std::string level = " (" + g + ".VnGX >= :VnGridXLeft and " + g + ".VnGX <= :VnGridXRight and " + g +
                              ".VnGY >= :VnGridYBottom and " + g + ".VnGY <= :VnGridYTop) ";
    auto listed = [&](int columns) {
        std::string s = " (" + g + ".VnGX in (";
        for (int c = 0; c < columns; ++c)
            s += c == 0 ? ":VnGridX" : ", :VnGridX";
        return s + ") and " + g + ".VnGY >= :VnGridYBottom and " + g + ".VnGY <= :VnGridYTop) ";
    };
    struct Case {
        const char* name;
        double s0, s1, s2;
        QlRect2D rect;
        std::string derived;
        std::vector<int> cells;
    } cases[] = {
        {"one level", 10, 0, 0, QlRect2D(15, 45, 35, 25), head + "and (" + listed(3) + ") ) VnGdx ",
         {0x10000000 + 1, 0x10000000 + 2, 0x10000000 + 3, 0x10000000 + 2, 0x10000000 + 4}},
        {"levels 0 and 2", 10, 0, 1000, QlRect2D(15, 45, 35, 25),
         head + "and (" + listed(3) + "or " + listed(1) + ") ) VnGdx ",
         {0x10000000 + 1, 0x10000000 + 2, 0x10000000 + 3, 0x10000000 + 2, 0x10000000 + 4, 0x70000000, 0x70000000,
          0x70000000}},
        {"32 columns", 10, 0, 0, QlRect2D(5, 45, 315, 25), head + "and (" + listed(32) + ") ) VnGdx ", {}},
        {"33 columns", 10, 0, 0, QlRect2D(5, 45, 325, 25), head + "and (" + level + ") ) VnGdx ",
         {0x10000000, 0x10000000 + 32, 0x10000000 + 2, 0x10000000 + 4}},
    };
    for (int x = 0; x < 32; ++x)
        cases[2].cells.push_back(0x10000000 + x);
    cases[2].cells.push_back(0x10000000 + 2);
    cases[2].cells.push_back(0x10000000 + 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info.m_dGridSize1 = c.s0, info.m_dGridSize2 = c.s1, info.m_dGridSize3 = c.s2;
        QlOrcRecordset r(d);
        QlQueryDef q = BoundsQuery(c.rect);
        q.m_strSort = "order by 1";
        q.m_strGroupBy = "group by 1";
        Access::QueryDef(r) = q;
        const std::string sql = Access::BuildDynamicSQL(r, q.m_bounds).Cstr();
        EXPECT_EQ(Tail(sql.c_str()), " FROM " + schema + "." + t + "," + c.derived + " WHERE  (VnGdx.VnOID = " + t +
                                         ".VnID)  group by 1  order by 1 ");
        QlArray<QlOCIBind>& binds = Access::Binds(r);
        ASSERT_EQ(binds.GetSize(), int(4 + c.cells.size()));
        const double rect[4] = {c.rect.right, c.rect.bottom, c.rect.left, c.rect.top};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(*static_cast<double*>(binds[k].m_pValue), rect[k]);
        for (size_t k = 0; k < c.cells.size(); ++k) {
            EXPECT_EQ(binds[int(4 + k)].m_nPosition, int(5 + k));
            EXPECT_EQ(*static_cast<int32_t*>(binds[int(4 + k)].m_pValue), c.cells[k]) << k;
        }
    }
    // A data version: its deleted records left out of every level, its added
    // ones by the rectangle.
    info.m_dGridSize1 = 10, info.m_dGridSize2 = 0, info.m_dGridSize3 = 0;
    d->SetFlag(0x40000, 1);
    QlOrcDataSourceTestAccess::SetDataVersion(source, 4);
    {
        QlOrcRecordset r(d);
        Access::QueryDef(r) = BoundsQuery(QlRect2D(15, 45, 35, 25));
        const std::string derived = Access::BuildFilterFromDynamic(r, QlRect2D(15, 45, 35, 25)).Cstr();
        EXPECT_EQ(derived, head + "and (" + listed(3) + ") And " + g + ".VnOID not in (Select VnID from " + schema + "." +
                               d->GetDVDTabName().Cstr() + " where VnDataVersionID = :VnVersionID) Union all (Select "
                               "VnID from " + schema + "." + d->GetDVATabName().Cstr() +
                               " where VnDataVersionID = :VnVersionID and (VnSDRIW <=:VnSDRIE AND VnSDRIN >=:VnSDRIS "
                               "AND VnSDRIE >=:VnGW AND VnSDRIS <=:VnSDRIN))) VnGdx ");
        EXPECT_EQ(Access::Binds(r).GetSize(), 4 + 5 + 2 + 4);
    }
    QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
    d->SetFlag(0x40000, 0);
    // No cells (a range beyond 32 bits): the bounds statement.
    {
        QlOrcRecordset r(d);
        Access::QueryDef(r) = BoundsQuery(QlRect2D(0, 1, 1, 0));
        const std::string sql = Access::BuildDynamicSQL(r, QlRect2D(-1e300, 1, 1, 0)).Cstr();
        EXPECT_EQ(sql.find("VnGdx"), std::string::npos);
        EXPECT_NE(sql.find("VnSDRIW <= :VnRight"), std::string::npos);
    }
}

// The index-use share is taken of the dataset's area: on a wide dataset a
// rectangle of its whole width and 70% of its height scans by bounds, one
// of half its height takes the R-tree's IDs.
TEST_F(QlOrcRecordsetBoundsTest, IndexUseShareIsOfTheDatasetsArea)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Wide");
    ASSERT_NE(d, nullptr);
    const std::vector<Box> boxes = RandomBoxes(2000, 7, 1000, 100);
    Fill(d, boxes);
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    ASSERT_NE(d->GetRTree(), nullptr);
    const QlRect2D b = d->GetBounds();
    struct Case {
        double share;
        bool ids;
    } cases[] = {{0.7, false}, {0.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        const QlRect2D r(b.left, b.bottom + b.Height() * c.share, b.right, b.bottom);
        const size_t before = SentWith("VnID_tmp");
        std::set<int> ids;
        ASSERT_TRUE(Query(d, r, ids));
        EXPECT_EQ(SentWith("VnID_tmp") > before, c.ids);
        EXPECT_EQ(ids, Meeting(boxes, r));
    }
}

// A rectangle inside the R-tree's bounds meeting no record: the ID list is
// empty and the recordset opens empty, as the bounds statement's does.
TEST_F(QlOrcRecordsetBoundsTest, EmptyIDListOpensAnEmptyRecordset)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Sparse");
    ASSERT_NE(d, nullptr);
    Fill(d, {{1, 0, 1, 1, 0}, {2, 99, 100, 100, 99}, {3, 0, 100, 1, 99}, {4, 99, 1, 100, 0}});
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    ASSERT_NE(d->GetRTree(), nullptr);
    for (const QlRect2D& r : {QlRect2D(40, 60, 60, 40), QlRect2D(400, 600, 600, 400)}) {
        const size_t before = SentWith("VnID_tmp");
        QlOrcRecordset rs(d);
        ASSERT_TRUE(rs.Create(BoundsQuery(r)));
        EXPECT_TRUE(rs.IsOpen());
        EXPECT_EQ(rs.GetRecordCount(), 0);
        EXPECT_EQ(Access::Position(rs), -1);
        EXPECT_EQ(SentWith("VnID_tmp") > before, r.left < 100);  // the ID path inside the index bounds
    }
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
}

// Records added beyond the R-tree's leaves are keyed (level 5): only those
// whose bounds meet the rectangle come with it, not every record of the key
// cells that cover it.
TEST_F(QlOrcRecordsetBoundsTest, RecordsKeyedOutsideTheLeavesAreTakenByTheirBounds)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Keyed");
    ASSERT_NE(d, nullptr);
    const std::vector<Box> built = {{1, 0, 1, 1, 0}, {2, 99, 100, 100, 99}, {3, 0, 100, 1, 99}, {4, 99, 1, 100, 0}};
    Fill(d, built);
    QlSpatialIndexInfo info(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
    // Beyond every leaf, in one key cell (143.75 .. 153.125) but the last.
    const std::vector<Box> added = {{5, 150, 51, 151, 50}, {6, 152, 51, 153, 50}, {7, 158, 59, 159, 58}};
    std::vector<Box> all = built;
    all.insert(all.end(), added.begin(), added.end());
    Fill(d, added);
    for (const Box& b : added)
        ASSERT_TRUE(QlOrcSpatialIndex(d).UpdateRTreeItemAdd(b.id, QlRect2D(b.w, b.n, b.e, b.s)));
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    ASSERT_EQ(d->GetInfo()->m_nIndexLevel, 5);
    // Reaching into the index bounds: the ID path.
    for (const QlRect2D& r : {QlRect2D(95, 51.5, 151.5, 49.5), QlRect2D(96, 60, 158.5, 52)}) {
        const size_t before = SentWith("VnID_tmp");
        std::set<int> ids;
        ASSERT_TRUE(Query(d, r, ids));
        EXPECT_GT(SentWith("VnID_tmp"), before);
        EXPECT_EQ(ids, Meeting(all, r));
    }
}

// Every index kind answers exactly the records whose stored bounds meet the
// rectangle: below and above the index-use ratio, beyond the index bounds,
// the whole extent (counted from the register), zero width, inverted; the
// empty ID list opens empty as the bounds statement does.
TEST_F(QlOrcRecordsetBoundsTest, EveryIndexKindAgreesWithBruteForce)
{
    QL_PG_REQUIRE();
    const std::vector<Box> boxes = RandomBoxes(1500, 11, 1000, 1000);
    struct Kind {
        const char* name;
        int kind;
    } kinds[] = {{"none", 1}, {"rtree", 2}, {"quadtree", 3}, {"tiles", 4}, {"grid", 5}, {"grid levels", 6}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        QlOrcDatasetVector* d = Make((std::string("Kind") + std::to_string(k.kind)).c_str());
        ASSERT_NE(d, nullptr);
        Fill(d, boxes);
        const QlRect2D b = d->GetBounds();
        switch (k.kind) {
        case 2: {
            QlSpatialIndexInfo info(1, "");
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexRTree(info));
            break;
        }
        case 3: {
            QlSpatialIndexInfo info(5);
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexQTree(info));
            break;
        }
        case 4:
            Tile(d);
            break;
        case 5:
        case 6: {
            QlSpatialIndexInfo info = k.kind == 5 ? Grid(25, 0, 0) : Grid(10, 0, 200);
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
            break;
        }
        default:
            break;
        }
        ASSERT_TRUE(source.GetConnection()->TransCommit());
        std::mt19937 random(k.kind);
        std::uniform_real_distribution<double> at(-50, 1050), size(0, 200);
        std::vector<QlRect2D> rects = {b,
                                       QlRect2D(b.left - 10, b.top + 10, b.right + 10, b.bottom - 10),
                                       QlRect2D(100, 900, 900, 100),  // 64%: above the ratio
                                       QlRect2D(5000, 5100, 5100, 5000),
                                       QlRect2D(300, 400, 300, 200),
                                       QlRect2D(600, 300, 400, 500),
                                       QlRect2D(1500, 500, 1600, 400)};
        for (int i = 0; i < 12; ++i) {
            const double l = at(random), t = at(random);
            rects.push_back(QlRect2D(l, t + size(random), l + size(random), t));
        }
        for (const QlRect2D& r : rects) {
            SCOPED_TRACE(std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                         std::to_string(r.bottom));
            std::set<int> ids;
            ASSERT_TRUE(Query(d, r, ids));
            EXPECT_EQ(ids, Meeting(boxes, r));
            EXPECT_EQ(count, int(ids.size()));
            if (r == b) {
                EXPECT_EQ(filter, "");
            }
        }
        if (k.kind == 4 && tiled && library) {
            QlOrcDatasetVectorTestAccess::Unlist(*tiled, library);
            tiled = nullptr;
        }
    }
    EXPECT_EQ(source.GetFreeTempTableID(), 0);
}

// A key or R-tree build leaves the server one B-tree on VnKey and the
// bounds, named after the table, made once however often the index is
// built; a build inside the caller's transaction makes none (the DDL would
// commit it).
TEST_F(QlOrcRecordsetBoundsTest, BuildsLeaveOneServerIndexOnVnKeyAndTheBounds)
{
    QL_PG_REQUIRE();
    const std::vector<Box> boxes = RandomBoxes(200, 5, 1000, 1000);
    auto lower = [](std::string t) {
        for (char& c : t)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    auto indexes = [&](QlOrcDatasetVector* d) {
        return OrcTestKit::Column(kit, "select indexdef from pg_indexes where tablename = lower('" + Table(d) +
                                           "') and indexname <> lower('" + Table(d) + "_pkey')");
    };
    QlOrcDatasetVector* keyed = Make("ServerKeyed");
    QlOrcDatasetVector* tree = Make("ServerTree");
    ASSERT_TRUE(keyed && tree);
    Fill(keyed, boxes);
    Fill(tree, boxes);
    QlSpatialIndexInfo keys(5);
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(QlOrcSpatialIndex(keyed).BuildSpatialIndexQTree(keys)) << round;
    QlSpatialIndexInfo rtree(1, "");
    ASSERT_TRUE(QlOrcSpatialIndex(tree).BuildSpatialIndexRTree(rtree));
    for (QlOrcDatasetVector* d : {keyed, tree}) {
        const std::vector<std::string> made = indexes(d);
        ASSERT_EQ(made.size(), 1u) << Table(d);
        EXPECT_NE(made[0].find("idx_" + lower(Table(d)) + "_vnkey"), std::string::npos) << made[0];
        EXPECT_NE(made[0].find("(vnkey, vnsdriw, vnsdrin, vnsdrie, vnsdris)"), std::string::npos) << made[0];
    }
    // The keyed query still answers by brute force through it.
    std::set<int> ids;
    const QlRect2D r(300, 500, 500, 300);
    ASSERT_TRUE(Query(keyed, r, ids));
    EXPECT_EQ(ids, Meeting(boxes, r));

    QlOrcDatasetVector* inside = Make("ServerInside");
    ASSERT_NE(inside, nullptr);
    Fill(inside, boxes);
    source.GetConnectionInfo().m_bTransacted = true;
    ASSERT_TRUE(source.BeginTrans());
    ASSERT_TRUE(source.GetConnection()->ExecUpdate(
        ("update " + Table(inside) + " set VnUserID = 7 where VnID = 1").c_str(), __FILE__, __LINE__, 0));
    EXPECT_TRUE(QlOrcSpatialIndex(inside).BuildSpatialIndexQTree(keys));
    EXPECT_TRUE(indexes(inside).empty());
    source.Rollback();
    source.GetConnectionInfo().m_bTransacted = false;
    EXPECT_EQ(OrcTestKit::Column(kit, "select VnUserID from " + Table(inside) + " where VnID = 1"),
              std::vector<std::string>{"0"});
}

// A point dataset's rectangle is widened by its width / 10^7, by every path.
TEST_F(QlOrcRecordsetBoundsTest, PointRectanglesAreWidened)
{
    QL_PG_REQUIRE();
    std::vector<Box> points;
    for (int i = 0; i < 400; ++i) {
        const double x = (i % 20) * 10, y = (i / 20) * 10;
        points.push_back({i + 1, x, y, x, y});
    }
    for (int kind : {1, 5}) {
        SCOPED_TRACE(kind);
        QlOrcDatasetVector* d = Make(kind == 1 ? "PlainPoints" : "GridPoints", 1);
        ASSERT_NE(d, nullptr);
        Fill(d, points, true);
        if (kind == 5) {
            QlSpatialIndexInfo info = Grid(15, 0, 0);
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
        }
        // 10.0000005 from the corner: inside the widened rectangle
        for (const QlRect2D& r : {QlRect2D(20.0000005, 50, 70, 20.0000005), QlRect2D(20.01, 50, 70, 20.01),
                                  QlRect2D(30, 30, 30, 30)}) {
            std::set<int> ids;
            ASSERT_TRUE(Query(d, r, ids));
            EXPECT_EQ(ids, Meeting(points, r, (std::fabs(r.right - r.left)) / 1e7));
        }
    }
}

// Refusals: a rectangle that is not finite, a failing statement, a failing
// count. A result of more rows than come with the statement's execute (the
// dataset's rows a fetch, at least 1,024) is counted by the count statement;
// one of fewer by its rows.
TEST_F(QlOrcRecordsetBoundsTest, BadRectanglesAndFailuresAreRefused)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Refusing");
    ASSERT_NE(d, nullptr);
    const std::vector<Box> boxes = RandomBoxes(1100, 3, 100, 100);
    Fill(d, boxes);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const QlRect2D& r : {QlRect2D(nan, 1, 1, 0), QlRect2D(0, HUGE_VAL, 1, 0)}) {
        log.Reset();
        std::set<int> ids;
        EXPECT_FALSE(Query(d, r, ids));
        EXPECT_EQ(log.Count(400, 24379), 1);
    }
    const struct {
        QlRect2D window;
        int fetchRows;
        const char* failing;  // the statement the fault fails
        bool opens;
    } cases[] = {{QlRect2D(10, 20, 20, 10), 4096, "VnSDRIW <=", false},
                 {QlRect2D(10, 20, 20, 10), 4096, "Count(*)", true},
                 {QlRect2D(-1, 101, 101, -1), 4096, "Count(*)", true},
                 {QlRect2D(-1, 101, 101, -1), 1, "Count(*)", false},
                 {QlRect2D(-1, 101, 101, -1), 1, nullptr, true},
                 {QlRect2D(5, 95, 95, 5), 100, nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing ? c.failing : "no fault") + ", " + std::to_string(c.fetchRows) +
                     " rows a fetch");
        log.Reset();
        d->SetOnceFetchCountSetting(c.fetchRows);
        if (c.failing)
            Oci::OciFaultArmStatement(Env(), c.failing, -1, 942);
        std::set<int> ids;
        EXPECT_EQ(Query(d, c.window, ids), c.opens);
        Oci::OciFaultDisarm(Env());
        if (c.opens) {
            EXPECT_EQ(ids, Meeting(boxes, c.window));
            EXPECT_EQ(count, static_cast<int>(ids.size()));
        } else {
            EXPECT_GE(log.Count(400, -100), 1);
        }
    }
}
