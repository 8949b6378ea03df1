// The dynamic grid of an Oracle vector dataset on the kit's server: the
// build's rows against a cell oracle of our own (rectilinear regions,
// diagonal lines, points), the table, index and registry row, a rebuild,
// and the per-record upkeep.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Base/QlMemoryStream.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Qel;

namespace {

using Row = std::tuple<int, int, int>;  // record, cell x, cell y
// One code per grid level, added to the cell number on each axis, so the rows of the three levels
// lie in separate number ranges. Cell -2 of level 0 is stored as 0x10000000 - 2.
const int kCodes[3] = {0x10000000, 0x30000000, 0x70000000};

// The grid, as the oracle computes it.
struct Sizes {
    // Cell edge per level. A size below 1e-10, such as 0, marks the level as not in use.
    double s[3];
    // The level the filing rule gives a rectangle.
    int Level(const QlRect2D& r) const
    {
        // Counts the cells of a level that the rectangle touches, both end cells included: 12.5 to
        // 27.5 by 3.5 to 7.5 at size 10 touches columns 1 and 2 of row 0, so 2.
        auto span = [&](int level) {
            const double z = s[level];
            return (std::floor(r.right / z) - std::floor(r.left / z) + 1) *
                   (std::floor(r.top / z) - std::floor(r.bottom / z) + 1);
        };
        int level = 0;
        // More than four cells moves the rectangle up a level, provided that level is in use. 5.5
        // to 94.5 on both axes covers 100 cells of size 10 and goes to level 1; with sizes 10, 0,
        // 0 it stays at level 0 with its 100 cells.
        if (span(0) > 4 && s[1] >= 1e-10)
            level = 1;
        // Measured at the level reached so far: 5.5 to 395.5 by 5.5 to 295.5 still covers 4 x 3 =
        // 12 cells of size 100, so it goes to level 2.
        if (span(level) > 4 && s[2] >= 1e-10)
            level = 2;
        return level;
    }
};

// A shape for the oracle: rectangles whose union is a region (corners off
// the grid lines), or a polyline.
struct Shape {
    const char* name;
    // Chooses the branch in both Oracle and Build, and tells whether pieces is read.
    bool region;
    std::vector<QlPoint2D> points;   // the outline or the line
    // Together they must cover exactly the area that points outlines, since Build uses the outline
    // and Oracle the pieces. A corner on a grid line would make the oracle count the neighbouring
    // cell too.
    std::vector<QlRect2D> pieces;    // the region as rectangles
};

std::set<Row> Oracle(int id, const Shape& shape, const Sizes& sizes, const QlRect2D& bounds)
{
    // The level comes from the bounds of the whole shape, not from each piece. The L covers 8 x 8
    // cells of size 10 by its bounds, so with size 100 in use both its arms are filed at level 1.
    const int level = sizes.Level(bounds);
    const double z = sizes.s[level];
    const int code = kCodes[level];
    std::set<Row> out;
    // Floor, not a cast alone, keeps negative coordinates in the right cell: -13.3 at size 10 is
    // cell -2, where truncation would give -1. The set drops cells that several pieces or samples
    // share.
    auto add = [&](double x, double y) {
        out.insert({id, int(std::floor(x / z)) + code, int(std::floor(y / z)) + code});
    };
    if (shape.region) {
        // Each cell is named by its centre, so rounding in x * z cannot push the value over a cell
        // edge into the neighbour.
        for (const QlRect2D& p : shape.pieces)
            for (double x = std::floor(p.left / z); x <= std::floor(p.right / z); ++x)
                for (double y = std::floor(p.bottom / z); y <= std::floor(p.top / z); ++y)
                    add(x * z + z / 2, y * z + z / 2);
    } else {
        // Lines are sampled instead of traced. The longest segment used here is about 46 units, so
        // samples lie less than 0.0005 apart; a cell cut over a shorter run could be missed, which
        // matters when new lines are chosen.
        for (size_t i = 0; i + 1 < shape.points.size(); ++i)
            for (int k = 0; k <= 100000; ++k) {
                const double t = k / 100000.0;
                add(shape.points[i].x + t * (shape.points[i + 1].x - shape.points[i].x),
                    shape.points[i].y + t * (shape.points[i + 1].y - shape.points[i].y));
            }
    }
    return out;
}

std::unique_ptr<QlGeometry> Build(const Shape& shape)
{
    // The outline goes in without its first corner repeated. The geometry carries no record ID
    // from here; the upkeep test sets one itself.
    if (shape.region) {
        auto g = std::make_unique<QlGeoRegion>();
        g->Make(shape.points.data(), int(shape.points.size()));
        return g;
    }
    auto g = std::make_unique<QlGeoLine>();
    g->Make(shape.points.data(), int(shape.points.size()));
    return g;
}

// Takes left, bottom, right, top, while the constructor wants left, top, right, bottom, hence the
// swapped order.
QlRect2D Rect(double l, double b, double r, double t) { return QlRect2D(l, t, r, b); }
Shape Box(const char* name, double l, double b, double r, double t)
{
    // The same four numbers give the outline for Build and the single piece for Oracle, so the two
    // cannot drift apart.
    return {name, true, {{l, b}, {r, b}, {r, t}, {l, t}}, {Rect(l, b, r, t)}};
}

// The dataset works through the connection of source, while the tests write and read raw rows
// through kit, a second session. Each sees the other's work after a commit, which is why the
// helpers commit on both sides.
class QlOrcSpatialIndexGridTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcspatialindexgridtest"); }

    QlOrcDatasetVector* Make(const char* name, int type)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type)));
        // This check does not stop the test, so a null can be returned and each caller asserts on
        // it again.
        EXPECT_NE(d, nullptr);
        return d;
    }
    // A record with its geometry's stored bytes (or the bytes given).
    void Insert(QlOrcDatasetVector* d, int id, const QlGeometry* g, std::vector<unsigned char> bytes = {})
    {
        // Without a geometry the rectangle stays all zero and the caller's bytes are stored as
        // they are.
        QlRect2D r(0, 0, 0, 0);
        if (g) {
            QlMemoryStream s;
            ASSERT_TRUE(s.Open(QlStreamStore, 0));
            ASSERT_TRUE(g->Save(s, QlDataCodec::encRaw, true));
            // The stream's position after Save is the number of bytes written; the buffer behind
            // it may be larger.
            bytes.assign(s.GetData(), s.GetData() + s.GetPosition());
            r = g->GetBounds();
        }
        std::vector<unsigned char> raw(4 + bytes.size());
        const uint32_t n = uint32_t(bytes.size());
        // SQLT_LVB data starts with its own length in four bytes, so 8 bytes of geometry become a
        // 12-byte buffer that begins with 8.
        std::memcpy(raw.data(), &n, 4);
        std::memcpy(raw.data() + 4, bytes.data(), bytes.size());
        int32_t rid = id;
        double v[4] = {r.left, r.top, r.right, r.bottom};
        short present = 0;
        QlOCICursor c(&kit);
        c.Open();
        c.Prepare(("insert into " + std::string(d->GetTableName().Cstr()) +
                   " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule,VnGeometry) values (:a,:b,:c,:d,:e,0,:f)")
                      .c_str());
        // The binds hand over addresses, so rid, v, raw and the shared indicator (0 for not null)
        // have to live until Execute has run.
        c.BindByPos(1, &rid, 4, &present, Oci::SQLT_INT);
        for (int k = 0; k < 4; ++k)
            c.BindByPos(k + 2, &v[k], 8, &present, Oci::SQLT_FLT);
        c.BindByPos(6, raw.data(), int(raw.size()), &present, Oci::SQLT_LVB);
        c.Execute(1, __FILE__, __LINE__);
        c.Close();
        ASSERT_TRUE(kit.TransCommit());
    }
    // The grid table's rows in the order the table holds them.
    std::vector<Row> Stored(QlOrcDatasetVector* d)
    {
        // The upkeep leaves committing to its caller.
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        std::vector<Row> out;
        // The three numbers travel as one text column, as Column returns one value per row. ctid
        // is the physical row position in PostgreSQL, so a freshly built table comes back in the
        // order it was written.
        for (const std::string& s :
             OrcTestKit::Column(kit, "select VnOID || ',' || VnGX || ',' || VnGY from VN_GDX_" +
                                         std::to_string(d->GetID()) + " order by ctid")) {
            int a, b, c;
            if (std::sscanf(s.c_str(), "%d,%d,%d", &a, &b, &c) == 3)
                out.push_back({a, b, c});
        }
        EXPECT_TRUE(kit.TransCommit());
        return out;
    }
    std::set<Row> Rows(QlOrcDatasetVector* d)
    {
        // The set loses duplicates and order; where those matter the tests use RowCount or Stored.
        const std::vector<Row> stored = Stored(d);
        return std::set<Row>(stored.begin(), stored.end());
    }
    long long RowCount(QlOrcDatasetVector* d)
    {
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        const long long n = Count("select count(*) from VN_GDX_" + std::to_string(d->GetID()));
        // The kit's reads hold no lock over the next build's drop.
        EXPECT_TRUE(kit.TransCommit());
        return n;
    }
    long long Registry(QlOrcDatasetVector* d)
    {
        // Counts instead of testing for existence, so a second row for the same dataset would
        // show.
        const long long n =
            Count("select count(*) from VnDynamicIndex where VnDatasetID = " + std::to_string(d->GetID()));
        EXPECT_TRUE(kit.TransCommit());
        return n;
    }
    static QlSpatialIndexInfo Grid(double s0, double s1, double s2)
    {
        QlSpatialIndexInfo info(IndexDynamicGrid);
        // Oracle divides plain coordinates by the cell size, so its results hold for this zero
        // origin. A test that wants another origin sets it afterwards.
        info.m_gridOrigin = QlPoint2D(0, 0);
        info.m_dGridSize1 = s0, info.m_dGridSize2 = s1, info.m_dGridSize3 = s2;
        info.m_dGridFactor = 1;
        return info;
    }
};

TEST_F(QlOrcSpatialIndexGridTest, BuildMatchesTheCellOracle)
{
    QL_PG_REQUIRE();
    // With sizes 10, 100 and 1000 these reach all three levels: the small box has one cell and
    // "two cells" has two at level 0, "level 1" and the L go to level 1, and "level 2" to level 2.
    const std::vector<Shape> regions = {
        Box("small", 1.5, 1.5, 8.5, 8.5),
        Box("level 1", 5.5, 5.5, 94.5, 94.5),
        Box("level 2", 5.5, 5.5, 395.5, 295.5),
        Box("two cells", 12.5, 3.5, 27.5, 7.5),
        {"L", true, {{5.5, 5.5}, {75.5, 5.5}, {75.5, 25.5}, {25.5, 25.5}, {25.5, 75.5}, {5.5, 75.5}},
         {Rect(5.5, 5.5, 75.5, 25.5), Rect(5.5, 25.5, 25.5, 75.5)}},
    };
    const std::vector<Shape> lines = {
        {"diagonal", false, {{1.3, 2.7}, {37.1, 31.9}}, {}},
        {"falling", false, {{-13.3, 22.1}, {18.7, -3.9}}, {}},
        {"bent", false, {{2.2, 3.3}, {33.4, 4.1}, {35.7, 38.9}}, {}},
    };
    // (With size 1 absent the cell computation never files at size 2.)
    for (const Sizes& sizes : {Sizes{{10, 100, 1000}}, Sizes{{10, 0, 0}}, Sizes{{7, 30, 0}}}) {
        // Packs the three sizes into one number for the failure message: 10, 100, 1000 shows as
        // 10.101.
        SCOPED_TRACE(sizes.s[0] + sizes.s[1] / 1e3 + sizes.s[2] / 1e6);
        for (int type : {5, 3}) {
            const auto& shapes = type == 5 ? regions : lines;
            // The sizes are part of the name because every round creates its own dataset in the
            // same data source, such as Grid5_100_1000_10.
            const std::string name = "Grid" + std::to_string(type) + "_" + std::to_string(int(sizes.s[1])) + "_" +
                                     std::to_string(int(sizes.s[2])) + "_" + std::to_string(int(sizes.s[0]));
            QlOrcDatasetVector* d = Make(name.c_str(), type);
            ASSERT_NE(d, nullptr);
            std::set<Row> expected;
            for (size_t i = 0; i < shapes.size(); ++i) {
                auto g = Build(shapes[i]);
                Insert(d, int(i) + 1, g.get());
                // The bounds come from the built geometry, so the oracle picks its level from the
                // same rectangle that was inserted.
                const auto o = Oracle(int(i) + 1, shapes[i], sizes, g->GetBounds());
                expected.insert(o.begin(), o.end());
            }
            // A record of 8 bytes gets no rows.
            Insert(d, 50, nullptr, std::vector<unsigned char>(8, 0));
            QlSpatialIndexInfo info = Grid(sizes.s[0], sizes.s[1], sizes.s[2]);
            ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
            EXPECT_EQ(Rows(d), expected);
            // The set comparison hides a row written twice; the plain count does not.
            EXPECT_EQ(RowCount(d), (long long)expected.size());
            // A cell's rows lie together: the build writes them by cell.
            const std::vector<Row> stored = Stored(d);
            EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end(), [](const Row& a, const Row& b) {
                // Orders by cell x, then cell y, then record, so record 2 in cell (c, c) has to
                // come before record 1 in cell (c + 1, c).
                return std::tie(std::get<1>(a), std::get<2>(a), std::get<0>(a)) <
                       std::tie(std::get<1>(b), std::get<2>(b), std::get<0>(b));
            }));
            EXPECT_EQ(Registry(d), 1);
            EXPECT_EQ(Objects("i", "idx_VN_GDX_" + std::to_string(d->GetID())), 1);
            ASSERT_TRUE(kit.TransCommit());
            EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexDynamicGrid);
        }
    }
}

TEST_F(QlOrcSpatialIndexGridTest, PointsGetOneLevelZeroRowEach)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Spots", 1);
    ASSERT_NE(d, nullptr);
    const std::string t = d->GetTableName().Cstr();
    ASSERT_TRUE(Sql("insert into " + t + " (VnID, VnX, VnY) values (1, 5.5, 5.5)"));
    ASSERT_TRUE(Sql("insert into " + t + " (VnID, VnX, VnY) values (2, -15.5, 1234.5)"));
    // The register counts none: every row is read all the same.
    QlSpatialIndexInfo info = Grid(10, 100, 1000);
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
    const int c = kCodes[0];
    // A point touches one cell at any size, so it stays at level 0 although all three are in use.
    // -15.5 / 10 floors to -2 and 1234.5 / 10 to 123.
    EXPECT_EQ(Rows(d), (std::set<Row>{{1, c, c}, {2, c - 2, c + 123}}));
}

TEST_F(QlOrcSpatialIndexGridTest, RebuildReplacesTableAndRegistryRow)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Again", 5);
    ASSERT_NE(d, nullptr);
    auto g = Build(Box("b", 1.5, 1.5, 8.5, 8.5));
    Insert(d, 1, g.get());
    // A stale registry row without a grid table goes too.
    ASSERT_TRUE(Sql("insert into VnDynamicIndex values (" + std::to_string(d->GetID()) +
                    ", 'Vn_Gdx_old', 0, 0, 1, 1, 0, 0)"));
    QlSpatialIndexInfo info = Grid(10, 0, 0);
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
    // One row proves both steps: the stale row was removed and the new one written.
    EXPECT_EQ(Registry(d), 1);
    info = Grid(3, 0, 0);
    info.m_gridOrigin = QlPoint2D(0.1, 0.2);
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
    EXPECT_EQ(Registry(d), 1);
    // The size and origin of the second build must be in the row, so a rebuild that kept the first
    // row with size 10 would fail here.
    EXPECT_EQ(OrcTestKit::Column(kit, "select VnIndexTableName || ':' || VnGrid0 || ':' || VnCenterPntY from "
                                      "VnDynamicIndex where VnDatasetID = " + std::to_string(d->GetID())),
              std::vector<std::string>{"Vn_Gdx_" + std::to_string(d->GetID()) + ":3.0000000000000000:0.2000000000000000"});
    ASSERT_TRUE(kit.TransCommit());
    EXPECT_EQ(RowCount(d), 9);  // 1.5 .. 8.5 over cells of 3 (from origin 0.1, 0.2): 3 x 3

    // Grid size 0 not in use: table and registry row, no rows.
    info = Grid(1e-11, 0, 0);
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
    EXPECT_EQ(RowCount(d), 0);
    EXPECT_EQ(Registry(d), 1);

    // Another kind, no dataset, a type without geometries.
    QlSpatialIndexInfo other(IndexRTree);
    EXPECT_FALSE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(other));
    log.Reset();
    // The log was reset just before, so the single record belongs to this call and not to the
    // refused kind above.
    EXPECT_FALSE(QlOrcSpatialIndex().BuildSpatialIndexDynamic(info));
    EXPECT_EQ(log.Count(400, 11003), 1);
    QlOrcDatasetVector* tabular = Make("Plain", 0);
    ASSERT_NE(tabular, nullptr);
    info = Grid(10, 0, 0);
    EXPECT_FALSE(QlOrcSpatialIndex(tabular).BuildSpatialIndexDynamic(info));
    EXPECT_EQ(log.Count(400, 24334), 1);
}

TEST_F(QlOrcSpatialIndexGridTest, UpkeepKeepsTheRecordsCells)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Kept", 5);
    ASSERT_NE(d, nullptr);
    auto first = Build(Box("a", 1.5, 1.5, 8.5, 8.5));
    Insert(d, 1, first.get());
    QlSpatialIndexInfo info = Grid(10, 0, 0);
    ASSERT_TRUE(QlOrcSpatialIndex(d).BuildSpatialIndexDynamic(info));
    // Rows of a record that no longer exists stay untouched.
    ASSERT_TRUE(Sql("insert into VN_GDX_" + std::to_string(d->GetID()) + " values (77, 1, 1, 0, 0, 0, 0)"));
    const int c = kCodes[0];
    QlOrcSpatialIndex index(d);

    auto added = Build(Box("b", 11.5, 1.5, 28.5, 8.5));
    added->SetID(2);
    // Action 1 adds: 11.5 to 28.5 by 1.5 to 8.5 at size 10 touches columns 1 and 2 of row 0, so
    // record 2 gets two rows.
    ASSERT_TRUE(index.UpdateDynamicIdx(2, 1, added.get()));
    EXPECT_EQ(Rows(d), (std::set<Row>{{1, c, c}, {2, c + 1, c}, {2, c + 2, c}, {77, 1, 1}}));

    auto moved = Build(Box("c", 31.5, 31.5, 38.5, 38.5));
    moved->SetID(1);
    // Action 8 replaces the cells. The call passes 99 but the geometry's ID is 1, and it is record
    // 1 whose row moves from (c, c) to (c + 3, c + 3): the geometry names the record here.
    ASSERT_TRUE(index.UpdateDynamicIdx(99, 8, moved.get()));
    EXPECT_EQ(Rows(d), (std::set<Row>{{1, c + 3, c + 3}, {2, c + 1, c}, {2, c + 2, c}, {77, 1, 1}}));

    // Action 16 deletes by the number passed in and needs no geometry.
    ASSERT_TRUE(index.UpdateDynamicIdx(2, 16, nullptr));
    EXPECT_EQ(Rows(d), (std::set<Row>{{1, c + 3, c + 3}, {77, 1, 1}}));

    // Other action values succeed and change nothing, so the rows of records 1 and 77 remain.
    for (int action : {0, 2, 4, 32}) {
        EXPECT_TRUE(index.UpdateDynamicIdx(1, action, moved.get()));
        EXPECT_EQ(RowCount(d), 2);
    }
    // A geometry without cells (grid size 0 not in use) inserts nothing.
    d->GetInfo()->m_dGridSize1 = 1e-11;
    added->SetID(5);
    EXPECT_TRUE(index.UpdateDynamicIdx(5, 1, added.get()));
    // The upkeep reads the cell size from the dataset's own info, which is why the test changes it
    // there and puts 10 back afterwards.
    EXPECT_EQ(RowCount(d), 2);
    d->GetInfo()->m_dGridSize1 = 10;
    log.Reset();
    EXPECT_FALSE(QlOrcSpatialIndex().UpdateDynamicIdx(1, 16, nullptr));
    EXPECT_EQ(log.Count(400, 11003), 1);
}

}  // namespace
