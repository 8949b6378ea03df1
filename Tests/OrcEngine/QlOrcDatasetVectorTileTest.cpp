// The library tiles of an Oracle vector dataset on the kit's server (the
// tile condition text, the tile lists and a tile's information over a tile
// table made here) and the query cells of the dynamic grid.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace Qel;
using Access = QlOrcDatasetVectorTestAccess;

namespace {

// A tile row: identifier and bounds.
struct Tile {
    int id;
    // West, north, east, south: the same order in which QlRect2D takes left, top, right and
    // bottom.
    double w, n, e, s;
};

// Tests for tiles call MakeTiled, which creates a dataset and a second one holding its tiles and
// links the two. The calls under test then go to the dataset, while SQL changes the tile table
// behind it.
class QlOrcDatasetVectorTileTest : public OrcTestKit::DatasetSuite {
protected:
    void SetUp() override { Start("qlorcdatasetvectortiletest"); }
    void TearDown() override
    {
        // Undoes the List call of MakeTiled. Both pointers stay null in a test that made no tiles.
        if (dataset && library)
            Access::Unlist(*dataset, library);
    }

    // A tiled dataset with its library dataset holding the tiles.
    void MakeTiled(const std::vector<Tile>& tiles)
    {
        dataset = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Tiled", 5)));
        ASSERT_NE(dataset, nullptr);
        // The library has to carry the name that the dataset itself gives for its tile dataset.
        const std::string libName = dataset->GetMiniatureDtName().Cstr();
        library = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(libName.c_str(), 5)));
        ASSERT_NE(library, nullptr);
        // The new library table has neither column, yet Insert fills both and a tile's count and
        // version are read from them.
        ASSERT_TRUE(Sql("alter table " + LibTable() + " add VnRecordCount int default 0"));
        ASSERT_TRUE(Sql("alter table " + LibTable() + " add VnVersion int default 0"));
        // Count and version are derived from the identifier, so tile 7 has count 70 and version
        // 107 and a mix-up of tiles or columns shows.
        for (const Tile& t : tiles)
            ASSERT_TRUE(Insert(t, t.id * 10, t.id + 100));
        // Linking and setting the index type are both needed: without the index type or without
        // the library GetLibTileIDs refuses, as RefusalsWithoutLibraryOrTiles shows.
        Access::List(*dataset, library);
        dataset->GetInfo()->m_nIndexType = IndexLibTile;
    }
    std::string LibTable() { return library->GetTableName().Cstr(); }
    bool Insert(const Tile& t, int count, int version)
    {
        // Seventeen significant digits bring a double back unchanged. NaN has no bare numeric
        // literal in SQL and must be written as a quoted text.
        auto number = [](double v) {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", v);
            return std::isnan(v) ? std::string("'NaN'") : std::string(text);
        };
        const std::string values = std::to_string(t.id) + ", " + number(t.w) + ", " + number(t.n) + ", " +
                                   number(t.e) + ", " + number(t.s) + ", 0, " + std::to_string(count) + ", " +
                                   std::to_string(version);
        return Sql("insert into " + LibTable() +
                   " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule,VnRecordCount,VnVersion) values (" + values +
                   ")");
    }

    QlOrcDatasetVector* dataset = nullptr;
    QlOrcDatasetVector* library = nullptr;
};

// Unit tiles along the x axis: tile i covers x from i to i + 1.
std::vector<Tile> Row(const std::vector<int>& ids)
{
    std::vector<Tile> out;
    for (int i : ids)
        out.push_back({i, double(i), 1, double(i + 1), 0});
    return out;
}

TEST_F(QlOrcDatasetVectorTileTest, TileConditionText)
{
    QL_PG_REQUIRE();
    // Tiles 1 and 13 lie apart; 3, 4, 5, 9 and 11 meet the rectangle.
    std::vector<Tile> tiles = Row({3, 4, 5, 9, 11});
    // These two are stored after tiles with higher identifiers and lie at 100 to 101 and -50 to
    // -40, far from the rectangle, so neither may appear in the condition.
    tiles.push_back({1, 100, 1, 101, 0});
    tiles.push_back({13, -50, 1, -40, 0});
    // Touches the rectangle (2.5 .. 12.5) only along its left edge.
    tiles.push_back({2, 1, 1, 2.5, 0});
    // NaN and inverted bounds meet nothing.
    tiles.push_back({20, std::nan(""), 1, 6, 0});
    tiles.push_back({21, 60, 1, 50, 0});
    MakeTiled(tiles);
    const QlRect2D r(2.5, 0.75, 12.5, 0.25);
    // Consecutive identifiers fold into one BETWEEN and single ones become equalities. Each term
    // starts with a space of its own, hence the two spaces after OR. The condition is appended to
    // the text given, and an opened parenthesis is left for the caller to close.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"", " VnLibTileID BETWEEN 3 AND 5 OR  VnLibTileID=9 OR  VnLibTileID=11"},
        {"VnID>0 and (", "VnID>0 and ( VnLibTileID BETWEEN 3 AND 5 OR  VnLibTileID=9 OR  VnLibTileID=11"},
    };
    for (const Case& c : cases) {
        QlString sql = c.before;
        EXPECT_TRUE(dataset->GetLibTileSQL(r, sql));
        EXPECT_STREQ(sql.Cstr(), c.after);
    }
    QlArray<int> ids;
    // A leftover entry: the expected size of 5 shows that the list is emptied before it is filled.
    ids.Add(99);
    ASSERT_TRUE(dataset->GetLibTileIDs(r, ids));
    ASSERT_EQ(ids.GetSize(), 5);
    const int expected[] = {3, 4, 5, 9, 11};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ids[i], expected[i]);

    // None meets: the text keeps what it held, the list is empty.
    QlString sql = "kept";
    EXPECT_TRUE(dataset->GetLibTileSQL(QlRect2D(500, 1, 600, 0), sql));
    EXPECT_STREQ(sql.Cstr(), "kept");
    EXPECT_TRUE(dataset->GetLibTileIDs(QlRect2D(500, 1, 600, 0), ids));
    EXPECT_EQ(ids.GetSize(), 0);
    // A rectangle of NaN or huge coordinates is no error. It meets no tile and gives an empty
    // list.
    for (double bad : {std::nan(""), 1e300}) {
        EXPECT_TRUE(dataset->GetLibTileIDs(QlRect2D(bad, bad, bad, bad), ids));
        EXPECT_EQ(ids.GetSize(), 0);
    }
}

TEST_F(QlOrcDatasetVectorTileTest, MoreThanTenThousandTilesGiveNoCondition)
{
    QL_PG_REQUIRE();
    MakeTiled({});
    // Even identifiers only, so that no run can be folded and each tile would need a term of its
    // own. There are 10001 of them, one above the limit.
    ASSERT_TRUE(Sql("insert into " + LibTable() +
                    " (VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGranule,VnRecordCount,VnVersion) select 2 * g, g, 1, "
                    "g + 1, 0, 0, 0, 0 from generate_series(1, 10001) g"));
    const QlRect2D all(0, 2, 20000, -1);
    QlString sql = "held";
    EXPECT_TRUE(dataset->GetLibTileSQL(all, sql));
    // Too many tiles empty the text, while no tile at all leaves it as it was. Both return true,
    // so a caller has to tell them apart by the text.
    EXPECT_TRUE(sql.IsEmpty());
    // 20002 is the last of the even identifiers. Without it exactly 10000 tiles remain, which is
    // still accepted.
    ASSERT_TRUE(Sql("delete from " + LibTable() + " where VnID = 20002"));
    sql.Empty();
    EXPECT_TRUE(dataset->GetLibTileSQL(all, sql));
    const std::string text = sql.Cstr();
    // rfind with position 0 tests the start of the text. The last 18 characters are the whole
    // final term, so the text must end without a trailing OR.
    EXPECT_EQ(text.rfind(" VnLibTileID=2 OR  VnLibTileID=4 OR ", 0), 0u);
    EXPECT_EQ(text.size() >= 18 ? text.substr(text.size() - 18) : text, " VnLibTileID=20000");
    QlArray<int> ids;
    EXPECT_TRUE(dataset->GetLibTileIDs(all, ids));
    EXPECT_EQ(ids.GetSize(), 10000);
}

TEST_F(QlOrcDatasetVectorTileTest, RefusalsWithoutLibraryOrTiles)
{
    QL_PG_REQUIRE();
    auto* plain = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Plain", 5)));
    ASSERT_NE(plain, nullptr);
    QlString sql = "untouched";
    // Without a library the condition is refused and the text stays as it was.
    EXPECT_FALSE(plain->GetLibTileSQL(QlRect2D(0, 1, 1, 0), sql));
    EXPECT_STREQ(sql.Cstr(), "untouched");
    EXPECT_EQ(log.Count(400, 24429), 1);

    QlArray<int> ids;
    ids.Add(1);
    // The index type is looked at before the library: another type gives 24430, and the right type
    // without a library gives 24332. Both refusals empty the list.
    plain->GetInfo()->m_nIndexType = IndexRTree;
    EXPECT_FALSE(plain->GetLibTileIDs(QlRect2D(0, 1, 1, 0), ids));
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_EQ(log.Count(400, 24430), 1);
    plain->GetInfo()->m_nIndexType = IndexLibTile;
    ids.Add(1);
    EXPECT_FALSE(plain->GetLibTileIDs(QlRect2D(0, 1, 1, 0), ids));
    EXPECT_EQ(ids.GetSize(), 0);
    EXPECT_EQ(log.Count(400, 24332), 1);
}

TEST_F(QlOrcDatasetVectorTileTest, TileInformation)
{
    QL_PG_REQUIRE();
    MakeTiled({{7, 1, 4, 3, 2}});
    ASSERT_TRUE(Sql("update VnRegister set VnDtVersion = 17, VnRecordCount = 42, VnLeft = -1, VnTop = 9, VnRight = "
                    "8, VnBottom = -2 where VnDatasetID = " +
                    std::to_string(dataset->GetID())));
    // The register row was changed by SQL behind the object's back, so the info has to be loaded
    // again.
    ASSERT_TRUE(dataset->RefreshInfo());
    QlRect2D bounds;
    int count = -1, version = -1;
    // Tile 0 stands for the whole dataset: bounds, count and version are those of the register
    // row.
    ASSERT_TRUE(dataset->GetLibTileInfo(0, bounds, count, version));
    EXPECT_EQ(bounds, QlRect2D(-1, 9, 8, -2));
    EXPECT_EQ(count, 42);
    EXPECT_EQ(version, 17);

    ASSERT_TRUE(dataset->GetLibTileInfo(7, bounds, count, version));
    EXPECT_EQ(bounds, QlRect2D(1, 4, 3, 2));
    EXPECT_EQ(count, 70);
    EXPECT_EQ(version, 107);

    // A missing tile: false, the outputs kept.
    const QlRect2D held(5, 6, 7, 8);
    bounds = held;
    count = 3, version = 4;
    EXPECT_FALSE(dataset->GetLibTileInfo(8, bounds, count, version));
    EXPECT_EQ(bounds, held);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(version, 4);
}

// The query cells need no server.
TEST(QlOrcDatasetVectorGridTest, QueryCellsPerLevel)
{
    // The cells are computed from the grid origin and sizes in the info alone, so a dataset
    // without a data source will do.
    QlOrcDatasetVector d;
    QlDatasetVectorInfo& info = *d.GetInfo();
    info.m_gridOrigin = QlPoint2D(0, 0);
    // A size of 0 takes the second level out of use, so it adds no cells.
    info.m_dGridSize1 = 100, info.m_dGridSize2 = 0, info.m_dGridSize3 = 10000;
    QlArray<QlPoint> cells;
    // Each level in use adds two cells, the lowest and the highest, on top of the level's own
    // offset. With size 100 the first runs from (150/100, 250/100) = (1, 2) to (9, 10). With size
    // 10000 both corners fall into cell 0.
    ASSERT_TRUE(Access::FindQueryGrids(d, QlRect2D(150, 1050, 950, 250), cells));
    const int o1 = 0x10000000, o3 = 0x70000000;
    const QlPoint expected[] = {{o1 + 1, o1 + 2}, {o1 + 9, o1 + 10}, {o3, o3}, {o3, o3}};
    ASSERT_EQ(cells.GetSize(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cells[i].x, expected[i].x) << i;
        EXPECT_EQ(cells[i].y, expected[i].y) << i;
    }
    // Left of and below the origin: below the offset.
    ASSERT_TRUE(Access::FindQueryGrids(d, QlRect2D(-150, -20, -50, -250), cells));
    // Cells are rounded down and not towards zero: -150 / 100 gives -2 and -250 / 100 gives -3.
    EXPECT_EQ(cells[0].x, o1 - 2);
    EXPECT_EQ(cells[0].y, o1 - 3);
    EXPECT_EQ(cells[1].x, o1 - 1);
    EXPECT_EQ(cells[1].y, o1 - 1);
    EXPECT_EQ(cells[2].x, o3 - 1);

    // No level in use: no cells.
    info.m_dGridSize1 = 5e-11, info.m_dGridSize3 = -5e-11;
    ASSERT_TRUE(Access::FindQueryGrids(d, QlRect2D(0, 1, 1, 0), cells));
    EXPECT_EQ(cells.GetSize(), 0);
}

TEST(QlOrcDatasetVectorGridTest, CellsBeyondThirtyTwoBitsAreRefused)
{
    OrcTestKit::Log log;
    QlOrcDatasetVector d;
    QlDatasetVectorInfo& info = *d.GetInfo();
    info.m_gridOrigin = QlPoint2D(0, 0);
    // The quotient has to fit a 32-bit cell number: 1e6 / 1e-9 is 1e15 and does not. A size of
    // 1e-9 is already a level in use, and a negative one of that magnitude is too.
    struct Case {
        double size, coordinate;
    } cases[] = {{100, 1e300}, {100, std::nan("")}, {1e-9, 1e6}, {100, -1e300}, {-1e-9, 1e6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coordinate);
        info.m_dGridSize1 = c.size, info.m_dGridSize2 = 0, info.m_dGridSize3 = 0;
        log.Reset();
        QlArray<QlPoint> cells;
        // An entry put in first, to show that a refusal also leaves the list empty.
        cells.Add(QlPoint());
        EXPECT_FALSE(Access::FindQueryGrids(d, QlRect2D(0, c.coordinate, c.coordinate, 0), cells));
        EXPECT_EQ(cells.GetSize(), 0);
        EXPECT_EQ(log.Count(400, 24431), 1);
    }
}

}  // namespace
