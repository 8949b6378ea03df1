// The library-tile index on the kit's server: builds by cells and by field
// values checked against SQL aggregates over the table and the cell of each
// record's centre, refused parameters, builds over other indexes, and the
// per-record upkeep of real edits checked after each step against the
// records each tile holds.
#include "OrcBoxRecords.h"

#include "Engine/QlQueryDef.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcEditRecordset.h"
#include "OrcEngine/QlOrcRecordset.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Qel;
using OrcTestKit::Box;

namespace {

// Boxes on whole numbers over (0, 0) - (100, 100), sides 0 to 3 (a point
// dataset: their lower-left corners), the corners of the extent among them;
// many centres fall on the sides of 10-unit cells.
std::vector<Box> Boxes(int n, unsigned seed, bool points)
{
    // The seed is fixed per test, so a run with the same standard library gives the same boxes
    // again and a failure can be repeated.
    std::mt19937 random(seed);
    // The largest corner plus the largest side is 97 + 3 = 100, so no random box reaches past the
    // extent.
    std::uniform_int_distribution<int> at(0, 97), side(0, 3);
    // Records 1 and 2 pin two opposite corners, so the extent is exactly 0 to 100 both ways
    // whatever n and the seed are. Cells and the checks of tile 1's sides depend on that.
    std::vector<Box> boxes = {{1, 0, 1, 1, 0}, {2, 99, 100, 100, 99}};
    if (points)
        boxes = {{1, 0, 0, 0, 0}, {2, 100, 100, 100, 100}};
    for (int id = 3; id <= n; ++id) {
        const double w = at(random), s = at(random);
        // A Box is id, w, n, e, s. The braces evaluate left to right, so the height is drawn
        // before the width; a point draws neither and repeats its corner.
        boxes.push_back(points ? Box{id, w, s, w, s} : Box{id, w, s + side(random), w + side(random), s});
    }
    return boxes;
}

// The ring runs counterclockwise from the lower left corner and repeats its first point to close,
// hence five points for four corners.
QlGeoRegion Square(double x, double y, double side)
{
    QlGeoRegion g;
    const QlPoint2D ring[] = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
    g.Make(ring, 5);
    return g;
}

// A stored tile: its row and the ten vertex doubles of its region.
struct Tile {
    // The ring stays empty when the stored region does not have the expected form, so comparing it
    // with the ten expected doubles then fails instead of reading stray bytes.
    int id = 0;
    std::string name;
    long long count = 0, version = 0;
    double w = 0, n = 0, e = 0, s = 0;
    std::vector<double> ring;
};

// Tests edit through the source's connection and look at the results through the kit's own one.
// Read is the bridge between the two, and the other helpers build on it: Tiles loads the tile
// table, NamesOfRecords maps records to tile names, and ExpectTilesHoldTheirRecords compares the
// tile rows with aggregates over the records.
class QlOrcSpatialIndexTileTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcspatialindextiletest"); }

    // The cases use type 5 for box datasets and 1 for points. A null result is only reported here,
    // since EXPECT does not leave the function, so callers assert on the pointer before using it.
    QlOrcDatasetVector* Make(const std::string& name, int type = 5)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type)));
        EXPECT_NE(d, nullptr);
        return d;
    }
    std::string Lib(QlOrcDatasetVector* d) { return d->GetMiniatureDtName().Cstr(); }
    // The stored option word has the tile option.
    bool TileOption(QlOrcDatasetVector* d)
    {
        const auto rows = Read("select VnOption from VnRegister where VnDatasetID = " + std::to_string(d->GetID()));
        return rows.size() == 1 && (std::stoll(rows[0][0]) & 0x10000) != 0;
    }
    // Commits the source's connection first, because the kit's session cannot see uncommitted
    // work. Calling this therefore ends any open work of the edit side; a test that needs that
    // work kept open must read through the source's own connection instead.
    std::vector<std::vector<std::string>> Read(const std::string& sql)
    {
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        // Tells a statement that failed from one that found no rows, as both would leave the
        // result empty.
        bool failed = false;
        auto rows = OrcTestKit::Rows(kit, sql, &failed);
        EXPECT_FALSE(failed) << sql;
        EXPECT_TRUE(kit.TransCommit());
        return rows;
    }
    // Reads in two passes: the plain columns through Read, then each region through a cursor, as
    // the region is binary and needs its own output buffer.
    std::map<int, Tile> Tiles(QlOrcDatasetVector* d)
    {
        std::map<int, Tile> out;
        for (const auto& r : Read("select VnID, VnLibTileName, VnRecordCount, VnVersion, VnSdriW, VnSdriN, VnSdriE, "
                                  "VnSdriS from " + Lib(d) + " order by VnID")) {
            Tile t;
            t.id = std::stoi(r[0]);
            t.name = r[1];
            t.count = std::stoll(r[2]);
            t.version = std::stoll(r[3]);
            t.w = std::stod(r[4]), t.n = std::stod(r[5]), t.e = std::stod(r[6]), t.s = std::stod(r[7]);
            out[t.id] = t;
        }
        // The stored regions, read as the upkeep reads them.
        Qel::QlOCICursor c(&kit);
        // An SQLT_LVB value starts with its length in four bytes; the other 512 leave ample room
        // for the 92 bytes expected.
        std::vector<unsigned char> value(4 + 512);
        int32_t id = 0;
        short present = 0, indicator = 0;
        c.Open();
        c.Prepare(("select VnGeometry from " + Lib(d) + " where VnID = :id").c_str());
        // The bind holds the address of id, so the statement is prepared once and the loop changes
        // only the variable before each execute. The variable must outlive the cursor's use.
        c.BindByPos(1, &id, 4, &present, Oci::SQLT_INT);
        c.DefineByPos(1, value.data(), int(value.size()), &indicator, Oci::SQLT_LVB);
        for (auto& [key, t] : out) {
            id = key;
            c.Execute(1, __FILE__, __LINE__);
            uint32_t length = 0;
            std::memcpy(&length, value.data(), 4);
            // The expected value is 12 bytes of header and ten doubles of 8, so 12 + 80 = 92. A
            // negative indicator means NULL.
            if (indicator < 0 || length != 92)
                continue;  // not the stored form: no ring
            t.ring.resize(10);
            // The doubles begin at 4 bytes of length + 12 of header = 16 and end at 96. They are
            // copied out because that place in the buffer need not be aligned for a double.
            std::memcpy(t.ring.data(), &value[16], 80);
        }
        c.Close();
        EXPECT_TRUE(kit.TransCommit());
        return out;
    }
    // Each tile's count against the records naming it, its extent holding
    // theirs (after a build: their extremes but for tile 1), its region
    // against its sides; tile 1 is there.
    void ExpectTilesHoldTheirRecords(QlOrcDatasetVector* d, bool built = true)
    {
        // A point dataset has no box columns, so its coordinates serve as both the least and the
        // greatest side.
        const bool points = d->IsPointDT();
        const std::string w = points ? "VnX" : "VnSdriW", e = points ? "VnX" : "VnSdriE";
        const std::string n = points ? "VnY" : "VnSdriN", s = points ? "VnY" : "VnSdriS";
        // Per tile: the count, then west, north, east and south of its records, in the order the
        // comparisons below index them.
        std::map<int, std::vector<double>> held;
        for (const auto& r : Read("select VnLibTileID, count(*), min(" + w + "), max(" + n + "), max(" + e + "), min(" +
                                  s + ") from " + Table(d) + " group by VnLibTileID"))
            held[std::stoi(r[0])] = {std::stod(r[1]), std::stod(r[2]), std::stod(r[3]), std::stod(r[4]),
                                     std::stod(r[5])};
        const std::map<int, Tile> tiles = Tiles(d);
        // This assertion leaves only the helper, not the test that called it; a caller that goes
        // on to use tile 1 does so with at(), which throws if it is absent.
        ASSERT_EQ(tiles.count(1), 1u);
        for (const auto& [id, rows] : held)
            EXPECT_EQ(tiles.count(id), 1u) << "records of a tile without a row: " << id;
        for (const auto& [id, t] : tiles) {
            SCOPED_TRACE("tile " + std::to_string(id));
            const auto found = held.find(id);
            // A tile row that no record names must still show 0, which catches a count left behind
            // by records that moved or were deleted.
            EXPECT_EQ(t.count, found == held.end() ? 0 : static_cast<long long>(found->second[0]));
            // Clockwise from the upper left corner and closed. The comparison is exact, so the
            // region and the four side columns must be written from the same doubles.
            const std::vector<double> ring = {t.w, t.n, t.e, t.n, t.e, t.s, t.w, t.s, t.w, t.n};
            EXPECT_EQ(t.ring, ring);
            if (found == held.end())
                continue;
            const std::vector<double>& a = found->second;
            // Tile 1 spans the whole dataset after a build even when it holds few records, so it
            // too is only required to cover them.
            if (id == 1 || !built) {
                EXPECT_LE(t.w, a[1]);
                EXPECT_GE(t.n, a[2]);
                EXPECT_GE(t.e, a[3]);
                EXPECT_LE(t.s, a[4]);
            } else {
                // The iterator starts at 1 to skip the count.
                EXPECT_EQ(std::vector<double>({t.w, t.n, t.e, t.s}), std::vector<double>(a.begin() + 1, a.end()));
            }
        }
    }
    // Each record's tile's name ("" for tile 1).
    std::map<int, std::string> NamesOfRecords(QlOrcDatasetVector* d)
    {
        std::map<int, std::string> out;
        // The left join keeps a record whose tile has no row. It then shows as "<no tile>", which
        // no expected map contains, instead of dropping out of the comparison.
        for (const auto& r : Read("select t.VnID, l.VnID, l.VnLibTileName from " + Table(d) + " t left join " +
                                  Lib(d) + " l on l.VnID = t.VnLibTileID"))
            out[std::stoi(r[0])] = r[1] == "1" ? "" : r[1].empty() ? "<no tile>" : r[2];
        return out;
    }
    std::string Register(QlOrcDatasetVector* d, const char* column)
    {
        const auto rows = Read(std::string("select ") + column + " from VnRegister where VnDatasetID = " +
                               std::to_string(d->GetID()));
        return rows.size() == 1 && !rows[0][0].empty() ? std::to_string(std::stoll(rows[0][0])) : "<none>";
    }
    static QlQueryDef Query(const std::string& filter = "")
    {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::General;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(3);
        q.m_nCursorType = QlQueryDef::OpenDynamic;
        q.m_strFilter = filter.c_str();
        q.m_strSort = "order by VnID";
        return q;
    }
    // Same query narrowed to one record by its ID, for the edits that touch a single record.
    static QlQueryDef OneRecord(int id)
    {
        QlQueryDef q = Query();
        q.m_nQueryType = QlQueryDef::IDs;
        q.m_ids.Add(id);
        return q;
    }
};

// The cell of each record's centre, half-open: a cell holds its left and
// top sides, the outer cells everything beyond.
std::map<int, std::string> Cells(const std::vector<Box>& boxes, double width, double height, int rows, int cols)
{
    // Computes the expected names without the index code, for data whose extent is 0 to 100 both
    // ways.
    std::map<int, std::string> out;
    for (const Box& b : boxes) {
        const double x = (b.w + b.e) / 2, y = (b.n + b.s) / 2;
        // Columns count from the west side. A centre at x = 100 with width 10 gives floor(10) =
        // 10, which the clamp brings back to the last column, 9.
        const int c = std::clamp(static_cast<int>(std::floor(x / width)), 0, cols - 1);
        // Rows count down from the north side: with height 10, y = 90 gives floor((100 - 90) / 10)
        // = 1, so a centre on the line between rows 0 and 1 belongs to the lower one.
        const int r = std::clamp(static_cast<int>(std::floor((100 - y) / height)), 0, rows - 1);
        out[b.id] = "Row" + std::to_string(r) + "&Col" + std::to_string(c);
    }
    return out;
}

}  // namespace

// ---- Builds --------------------------------------------------------------------------

TEST_F(QlOrcSpatialIndexTileTest, GridBuildMakesATilePerCellOfRecordCentres)
{
    QL_PG_REQUIRE();
    struct Case {
        const char* name;
        int type;
        double width, height;
        int rows, cols;
    };
    // Rows and columns are the extent over the cell size, rounded up: 100 / 12 = 8.33 makes 9
    // columns, and 100 / 25 makes 4 rows.
    const std::vector<Case> cases = {
        {"Regions", 5, 10, 10, 10, 10},
        {"Points", 1, 10, 10, 10, 10},
        {"PartialColumn", 5, 12, 25, 4, 9},  // 96 to 108 the last column
        {"OneCell", 5, 1000, 1000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlOrcDatasetVector* d = Make(c.name, c.type);
        ASSERT_NE(d, nullptr);
        const std::vector<Box> boxes = Boxes(1000, 3, c.type == 1);
        Fill(d, boxes, c.type == 1);
        QlSpatialIndexInfo info(c.width, c.height);
        // Cleared after the filling, so the count of messages below concerns the build alone.
        log.Reset();
        ASSERT_TRUE(d->BuildSpatialIndex(info));
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexLibTile);
        EXPECT_EQ(Register(d, "VnIndexType"), "4");
        EXPECT_EQ(log.Count(400, -100), 0);

        const std::map<int, std::string> cells = Cells(boxes, c.width, c.height, c.rows, c.cols);
        EXPECT_EQ(NamesOfRecords(d), cells);
        ExpectTilesHoldTheirRecords(d);
        const std::map<int, Tile> tiles = Tiles(d);
        // Tile 1 first over the extent, then one tile per cell with records.
        const Tile& one = tiles.at(1);
        EXPECT_EQ(std::vector<double>({one.w, one.n, one.e, one.s}), std::vector<double>({0, 100, 100, 0}));
        // A grid build assigns every record to a cell, the outermost cells taking centres on the
        // border, so nothing is left in tile 1.
        EXPECT_EQ(one.count, 0);
        // The distinct names are the cells that hold a centre. Empty cells must get no tile, so
        // the table has that many rows and tile 1; the OneCell case ends with two.
        std::set<std::string> names;
        for (const auto& [id, name] : cells)
            names.insert(name);
        EXPECT_EQ(tiles.size(), names.size() + 1);
        EXPECT_EQ(tiles.begin()->first, 1);
        EXPECT_EQ(std::next(tiles.begin())->first, 2);
        EXPECT_EQ(Objects("i", "LI_" + std::to_string(d->GetID()) + "_LI"), 1);
        EXPECT_FALSE(d->IsSpatialIndexDirty());
    }
}

// Fault: a centre on a cell side was counted in both cells (and assigned to
// the later): each record is counted once, in the cell below and right of
// the side.
TEST_F(QlOrcSpatialIndexTileTest, CentresOnCellSidesCountOnce)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Sides");
    ASSERT_NE(d, nullptr);
    // Centres (10, 90) on a corner of four cells, (20, 55), (35, 70), the
    // extent's corners.
    const std::vector<Box> boxes = {{1, 0, 1, 1, 0},    {2, 99, 100, 100, 99}, {3, 9, 91, 11, 89},
                                    {4, 19, 56, 21, 54}, {5, 34, 71, 36, 69}};
    Fill(d, boxes);
    QlSpatialIndexInfo info(10.0, 10.0);
    ASSERT_TRUE(d->BuildSpatialIndex(info));
    // Record 4 has its centre at (20, 55): column 20 / 10 = 2 and row (100 - 55) / 10 = 4.5, so 4.
    // Record 5 at (35, 70) gives column 3 and row exactly 3, the cell below the line.
    const std::map<int, std::string> expected = {
        {1, "Row9&Col0"}, {2, "Row0&Col9"}, {3, "Row1&Col1"}, {4, "Row4&Col2"}, {5, "Row3&Col3"}};
    EXPECT_EQ(NamesOfRecords(d), expected);
    // The names show one tile per record whatever the counts say; only the sum shows a record
    // counted in two tiles, as it would then exceed 5.
    long long counted = 0;
    for (const auto& [id, t] : Tiles(d))
        counted += t.count;
    EXPECT_EQ(counted, 5);
    ExpectTilesHoldTheirRecords(d);
}

TEST_F(QlOrcSpatialIndexTileTest, FieldBuildMakesATilePerValue)
{
    QL_PG_REQUIRE();
    struct Case {
        const char* name;
        int type;
        QlFieldInfo::FieldType fieldType;
        // How a record's value is set; NULL and empty values stay in tile 1.
        std::string value;
    };
    // ByInteger leaves NULL in multiples of 9 and otherwise the values 0 to 6, so seven value
    // tiles and tile 1. ByText mixes empty and NULL values with k0 to k5. PointsByText has
    // neither, so its tile 1 holds no record.
    const std::vector<Case> cases = {
        {"ByInteger", 5, QlFieldInfo::Int32, "case when mod(VnID, 9) = 0 then null else mod(VnID, 7) end"},
        {"ByText", 5, QlFieldInfo::Text,
         "case when mod(VnID, 5) = 0 then substr('x', 1, 0) when mod(VnID, 11) = 0 then null else 'k' || mod(VnID, "
         "6) end"},
        {"PointsByText", 1, QlFieldInfo::Text, "'p' || mod(VnID, 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlOrcDatasetVector* d = Make(c.name, c.type);
        ASSERT_NE(d, nullptr);
        Fill(d, Boxes(300, 5, c.type == 1), c.type == 1);
        ASSERT_TRUE(d->CreateField("Zone", c.fieldType, 20, 0));
        ASSERT_TRUE(Sql("update " + Table(d) + " set Zone = " + c.value));
        // Width and height 0 with a field: by field.
        QlSpatialIndexInfo info(QlString("Zone"));
        ASSERT_EQ(info.m_dTileWidth, 0);
        log.Reset();
        ASSERT_TRUE(d->BuildSpatialIndex(info));
        EXPECT_EQ(log.Count(400, -100), 0);
        EXPECT_EQ(Register(d, "VnIndexType"), "4");

        // A tile bears its value as text. NULL and empty values both read as "", which is also
        // what NamesOfRecords gives for tile 1, so the two maps compare directly.
        std::map<int, std::string> expected;
        std::set<std::string> values;
        for (const auto& r : Read("select VnID, Zone from " + Table(d))) {
            expected[std::stoi(r[0])] = r[1];
            if (!r[1].empty())
                values.insert(r[1]);
        }
        EXPECT_EQ(NamesOfRecords(d), expected);
        ExpectTilesHoldTheirRecords(d);
        const std::map<int, Tile> tiles = Tiles(d);
        EXPECT_EQ(tiles.size(), values.size() + 1);
        EXPECT_EQ(std::next(tiles.begin())->first, 2);
        // An integer field cannot be compared with text, so it is compared with -1, a value mod
        // never gives here; only the NULLs are counted then.
        EXPECT_EQ(tiles.at(1).count, Count("select count(*) from " + Table(d) + " where Zone is null or Zone = " +
                                           (c.fieldType == QlFieldInfo::Text ? "substr('x', 1, 0)" : "-1")));
    }
}

// The values come in fetches of 100, the last one short.
TEST_F(QlOrcSpatialIndexTileTest, ManyDistinctValuesEachMakeATile)
{
    QL_PG_REQUIRE();
    // Twelve full fetches of 100 and one of 34, so losing or repeating a batch changes the totals
    // below.
    const int n = 1234;
    QlOrcDatasetVector* d = Make("Codes", 1);
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(n, 9, true), true);
    ASSERT_TRUE(d->CreateField("Code", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(Sql("update " + Table(d) + " set Code = VnID"));
    QlSpatialIndexInfo info(QlString("Code"));
    ASSERT_TRUE(d->BuildSpatialIndex(info));
    EXPECT_EQ(Count("select count(*) from " + Lib(d)), n + 1);
    // A record counts only if its tile bears its own code and holds just that record. Any wrong
    // assignment brings the result below n.
    EXPECT_EQ(Count("select count(*) from " + Table(d) + " t join " + Lib(d) +
                    " l on l.VnID = t.VnLibTileID where l.VnLibTileName = cast(t.Code as varchar(20)) and "
                    "l.VnRecordCount = 1"),
              n);
}

// Refused before anything is touched: no tile dataset, no column, the
// index in place kept.
TEST_F(QlOrcSpatialIndexTileTest, BadParametersAreRefused)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Refused");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(50, 1, false));
    ASSERT_TRUE(d->CreateField("Born", QlFieldInfo::Date, 8, 0));
    // NaN compares false with everything, so a check written as width <= 0 alone would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double width, height;
        const char* field;
        int message;  // 0: no record
    };
    // Over the 100-unit extent, 1e-12 would mean 1e14 columns, and 1e-3 both ways 100000 by 100000
    // = 1e10 cells, more than a 32-bit int can number.
    const std::vector<Case> cases = {
        {"no field", 0, 0, "", 0},
        {"zero width", 0, 5, "", 24335},
        {"negative width", -1, 5, "", 24335},
        {"tiny width", 1e-12, 5, "", 24335},
        {"negative height", 5, -3, "", 24335},
        {"not a number", nan, 5, "", 24335},
        {"too many cells", 1e-3, 1e-3, "", 24335},
        {"no such field", 0, 0, "Nowhere", 24438},
        {"a date field", 0, 0, "Born", 24335},
        {"a field that is no name", 0, 0, "VnID) or (1=1", 24438},
    };
    // The pass without an index must come first, since it checks that neither the tile table nor
    // the record column exists, and the good build of the second pass creates both.
    for (bool tiled : {false, true}) {
        if (tiled) {
            QlSpatialIndexInfo good(10.0, 10.0);
            ASSERT_TRUE(d->BuildSpatialIndex(good));
        }
        // There is no tile table to count in the first pass.
        const long long tiles = tiled ? Count("select count(*) from " + Lib(d)) : -1;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (tiled ? " over tiles" : ""));
            QlSpatialIndexInfo info(c.width, c.height);
            info.m_strLibTileField = c.field;
            log.Reset();
            EXPECT_FALSE(d->BuildSpatialIndex(info));
            // The size of the whole log is checked as well as the message, so a refusal that also
            // logs a failed statement is caught.
            EXPECT_EQ(log.Records().size(), c.message ? 1u : 0u);
            if (c.message) {
                EXPECT_EQ(log.Count(400, c.message), 1);
            }
            EXPECT_EQ(d->GetInfo()->GetIndexType(), tiled ? IndexLibTile : IndexNone);
            EXPECT_EQ(Objects("r", Lib(d)), tiled ? 1 : 0);
            // The column goes with the tile index: absent before the first build, and still there
            // after a refusal over tiles.
            EXPECT_EQ(Columns(Table(d)).find("VNLIBTILEID") != std::string::npos, tiled);
            if (tiled) {
                EXPECT_EQ(Count("select count(*) from " + Lib(d)), tiles);
            }
        }
    }
    // The builders refuse such cells themselves.
    log.Reset();
    EXPECT_FALSE(QlOrcSpatialIndex(d).RegisterLibraryByGridSize(0, 5));
    EXPECT_EQ(log.Count(400, 24335), 1);
    EXPECT_FALSE(QlOrcSpatialIndex(d).RegisterLibraryByField("Born"));
    // The log was not cleared between the two calls, so the second refusal brings the count to
    // two.
    EXPECT_EQ(log.Count(400, 24335), 2);
}

// A tile index is built again with other cells or a field; a failed step
// registers no index over tiles and keeps another kind in use; another kind
// built over tiles replaces them.
TEST_F(QlOrcSpatialIndexTileTest, BuildsOverOtherIndexes)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Again");
    ASSERT_NE(d, nullptr);
    const std::vector<Box> boxes = Boxes(400, 7, false);
    Fill(d, boxes);
    ASSERT_TRUE(d->CreateField("Zone", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(Sql("update " + Table(d) + " set Zone = mod(VnID, 3)"));
    QlSpatialIndexInfo ten(10.0, 10.0), five(25.0, 50.0), byZone(QlString("Zone"));
    ASSERT_TRUE(d->BuildSpatialIndex(ten));
    ASSERT_TRUE(d->BuildSpatialIndex(five));
    // Cells of 25 by 50 make two rows and four columns. Names left from the 10-unit build would
    // show up here as unexpected entries.
    EXPECT_EQ(NamesOfRecords(d), Cells(boxes, 25, 50, 2, 4));
    ExpectTilesHoldTheirRecords(d);
    ASSERT_TRUE(d->BuildSpatialIndex(byZone));
    // mod(VnID, 3) takes the values 0, 1 and 2, which with tile 1 makes four rows.
    EXPECT_EQ(Count("select count(*) from " + Lib(d)), 4);
    ExpectTilesHoldTheirRecords(d);
    EXPECT_EQ(Objects("i", "LI_" + std::to_string(d->GetID()) + "_LI"), 1);
    EXPECT_TRUE(TileOption(d));

    // A failed step over tiles: no index, and no tile option (which opening
    // reads as a tile index) nor tile dataset.
    Oci::OciFaultArmStatement(Env(), "Select Min(VnSDRIW)", -1, 942);
    EXPECT_FALSE(d->BuildSpatialIndex(ten));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
    // As asserted in this file, the register column holds 1 with IndexNone, 2 with IndexRTree and
    // 4 with IndexLibTile.
    EXPECT_EQ(Register(d, "VnIndexType"), "1");
    EXPECT_FALSE(TileOption(d));
    EXPECT_EQ(Objects("r", Lib(d)), 0);

    // Over an R-tree: a failed tile build keeps it, a built one replaces it,
    // and an R-tree built over tiles replaces them.
    QlSpatialIndexInfo rtree(4, "");
    ASSERT_TRUE(d->BuildSpatialIndex(rtree));
    Oci::OciFaultArmStatement(Env(), "Select Min(VnSDRIW)", -1, 942);
    EXPECT_FALSE(d->BuildSpatialIndex(ten));
    Oci::OciFaultDisarm(Env());
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexRTree);
    EXPECT_EQ(Register(d, "VnIndexType"), "2");
    EXPECT_FALSE(TileOption(d));
    // The same build, now without the fault, must succeed, so the failed attempt may leave nothing
    // behind that blocks a new one.
    ASSERT_TRUE(d->BuildSpatialIndex(ten));
    EXPECT_EQ(Register(d, "VnIndexType"), "4");
    ExpectTilesHoldTheirRecords(d);

    // The tile index is found again after reopening.
    const std::map<int, std::string> names = NamesOfRecords(d);
    source.Close();
    ASSERT_TRUE(source.Open());
    d = static_cast<QlOrcDatasetVector*>(source.GetDataset(QlString("Again")));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->Open());
    EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexLibTile);
    EXPECT_FALSE(d->IsSpatialIndexDirty());
    QlArray<int> found;
    ASSERT_TRUE(d->GetLibTileIDs(QlRect2D(0, 100, 100, 0), found));
    const std::map<int, Tile> tiles = Tiles(d);
    EXPECT_GE(found.GetSize() + 1, static_cast<int>(tiles.size()));  // every tile, tile 1 perhaps on an edge
    for (int i = 0; i < found.GetSize(); ++i)
        EXPECT_EQ(tiles.count(found[i]), 1u);
    EXPECT_EQ(NamesOfRecords(d), names);

    ASSERT_TRUE(d->BuildSpatialIndex(rtree));
    EXPECT_EQ(Register(d, "VnIndexType"), "2");
    EXPECT_NE(d->GetRTree(), nullptr);
    EXPECT_FALSE(TileOption(d));
}

// ---- Upkeep --------------------------------------------------------------------------

// Real edits through the edit recordset, each followed by the tiles' counts
// and extents against the records each holds, versions and the bounds
// query against brute force.
TEST_F(QlOrcSpatialIndexTileTest, EditsKeepTheTilesCurrent)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Edited");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(300, 11, false));
    QlSpatialIndexInfo info(20.0, 20.0);
    ASSERT_TRUE(d->BuildSpatialIndex(info));
    // The filled records have IDs 1 to 300, so restarting at 1000 keeps new IDs clear of them and
    // lets the test recognise an added record by its ID.
    ASSERT_TRUE(Sql("alter sequence " + std::string(d->GetSequenceName().Cstr()) + " restart with 1000"));
    // The state before the next step. bump compares with it and then replaces it, so each step
    // that changes a tile has to be followed by a bump, or its change is charged to the next one.
    std::map<int, Tile> before = Tiles(d);
    auto tileOf = [&](int id) {
        return std::stoi(Read("select VnLibTileID from " + Table(d) + " where VnID = " + std::to_string(id))[0][0]);
    };
    // Takes the expected rise in version per tile. A tile not named must be unchanged, so touching
    // an unrelated tile fails as surely as missing the right one.
    auto bump = [&](std::map<int, int> versions) {
        const std::map<int, Tile> after = Tiles(d);
        for (const auto& [id, t] : after)
            EXPECT_EQ(t.version, before[id].version + (versions.count(id) ? versions[id] : 0)) << "tile " << id;
        before = after;
    };
    // Runs a bounds query through the index and compares its IDs with a plain SQL scan. The scan
    // uses inclusive comparisons, so a box that only touches the rectangle counts as found.
    auto bounds = [&](const QlRect2D& r) {
        QlQueryDef q;
        q.m_nQueryType = QlQueryDef::Bounds;
        q.m_nOptions = static_cast<QlQueryDef::QueryOption>(2);
        q.m_nCursorType = QlQueryDef::OpenStatic;
        q.m_bounds = r;
        QlOrcRecordset rs(d);
        std::set<int> ids;
        EXPECT_TRUE(rs.Create(q));
        for (rs.MoveFirst(); rs.GetRecordCount() > 0 && !rs.IsEOF(); rs.MoveNext())
            ids.insert(rs.GetID());
        std::set<int> brute;
        for (const auto& row : Read("select VnID from " + Table(d) + " where VnSdriW <= " + std::to_string(r.right) +
                                    " and VnSdriE >= " + std::to_string(r.left) + " and VnSdriS <= " +
                                    std::to_string(r.top) + " and VnSdriN >= " + std::to_string(r.bottom)))
            brute.insert(std::stoi(row[0]));
        EXPECT_EQ(ids, brute);
    };

    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    {
        SCOPED_TRACE("added inside tile 1");
        // Its centre (41, 41) lies in cell Row2&Col2, yet an added record goes to tile 1; handing
        // out cells is left to a build. The extent already covers it, so only the count and
        // version move.
        QlGeoRegion g = Square(40.5, 40.5, 1);
        ASSERT_EQ(r.AddNew(&g, 0), 1);
        const int id = r.Update();
        ASSERT_GE(id, 1000);
        EXPECT_EQ(tileOf(id), 1);
        const Tile one = Tiles(d).at(1);
        EXPECT_EQ(std::vector<double>({one.w, one.n, one.e, one.s}), std::vector<double>({0, 100, 100, 0}));
        EXPECT_EQ(one.count, 1);
        bump({{1, 1}});
        ExpectTilesHoldTheirRecords(d, false);
    }
    {
        SCOPED_TRACE("added outside tile 1");
        // The square covers 150 to 155 by -30 to -25, so tile 1 must grow east to 155 and south to
        // -30 while its west and north sides stay.
        QlGeoRegion g = Square(150, -30, 5);
        ASSERT_EQ(r.AddNew(&g, 0), 1);
        ASSERT_GE(r.Update(), 1000);
        const Tile one = Tiles(d).at(1);
        EXPECT_EQ(std::vector<double>({one.w, one.n, one.e, one.s}), std::vector<double>({0, 100, 155, -30}));
        EXPECT_EQ(one.count, 2);
        bump({{1, 1}});
        ExpectTilesHoldTheirRecords(d, false);
        // The rectangle lies wholly outside the extent of the build, so the new record is found
        // only if the index has taken in the growth of tile 1.
        bounds(QlRect2D(140, -20, 160, -40));
    }
    // A record of a cell tile, moved a little within the tile, then out of
    // it; one of tile 1 moved further out; then deleted.
    const int moved = 3, tile = tileOf(moved);
    ASSERT_NE(tile, 1);
    const Tile home = before.at(tile);
    // Edits one existing record through a recordset of its own, apart from r, which stays open for
    // the additions. The assertions leave only the lambda, so the checks after a call still run.
    auto edit = [&](int id, const QlGeometry& g) {
        QlOrcEditRecordset e(d);
        ASSERT_TRUE(e.Create(OneRecord(id)));
        ASSERT_TRUE(e.Edit());
        ASSERT_TRUE(e.SetGeometry(const_cast<QlGeometry&>(g)));
        ASSERT_EQ(e.Update(), id);
    };
    {
        SCOPED_TRACE("modified within its tile");
        // Placed on the tile's own lower left corner, so lying on the sides counts as within. The
        // version still rises by one although the count stays.
        edit(moved, Square(home.w, home.s, 0.5));
        EXPECT_EQ(tileOf(moved), tile);
        bump({{tile, 1}});
        ExpectTilesHoldTheirRecords(d, false);
    }
    {
        SCOPED_TRACE("modified out of its tile");
        // Outside both its old tile and tile 1: the record changes tile and tile 1 has to grow, so
        // both versions rise once.
        edit(moved, Square(-20, 120, 2));
        EXPECT_EQ(tileOf(moved), 1);
        EXPECT_EQ(Tiles(d).at(tile).count, home.count - 1);
        bump({{tile, 1}, {1, 1}});
        ExpectTilesHoldTheirRecords(d, false);
        bounds(QlRect2D(-25, 125, -15, 115));
        // The old place is searched too: the record must be gone from there and its former
        // neighbours still found.
        bounds(QlRect2D(home.w, home.n, home.e, home.s));
    }
    {
        SCOPED_TRACE("modified out of tile 1");
        // The record already belongs to tile 1 and stays in it, so the count must not change and
        // the version must rise once, not once for leaving and again for entering.
        const long long held = Tiles(d).at(1).count;
        edit(moved, Square(300, 300, 1));
        EXPECT_EQ(tileOf(moved), 1);
        EXPECT_EQ(Tiles(d).at(1).count, held);
        EXPECT_EQ(Tiles(d).at(1).e, 301);
        bump({{1, 1}});
        ExpectTilesHoldTheirRecords(d, false);
        bounds(QlRect2D(299, 302, 302, 299));
    }
    {
        SCOPED_TRACE("deleted");
        // The tile is looked up before the deletion, as afterwards there is no record left to ask.
        const int gone = 4, from = tileOf(gone);
        QlOrcEditRecordset e(d);
        ASSERT_TRUE(e.Create(OneRecord(gone)));
        ASSERT_TRUE(e.MoveFirst());
        ASSERT_TRUE(e.Delete());
        bump({{from, 1}});
        ExpectTilesHoldTheirRecords(d, false);
    }
    bounds(QlRect2D(0, 100, 100, 0));
    bounds(QlRect2D(30.5, 60.5, 70.5, 20.5));
    // Tile 1 outgrows the average tile over most of the extent: dirty.
    EXPECT_FALSE(d->IsSpatialIndexDirty());
    for (int i = 0; i < 20; ++i) {
        QlGeoRegion g = Square(10 + 3 * i, 10, 1);
        ASSERT_EQ(r.AddNew(&g, 0), 1);
        ASSERT_GT(r.Update(), 0);
    }
    // The 20 added here, the two added earlier and the one that moved out of its cell tile make
    // 23. Moves that stay in a tile and the deletion add nothing.
    EXPECT_EQ(d->GetDirtyRecordCount(), 23);
    EXPECT_TRUE(d->IsSpatialIndexDirty());
}

// The refusals of the upkeep; it never rolls back the edit's work, and a
// failure fails the edit.
TEST_F(QlOrcSpatialIndexTileTest, UpkeepRefusals)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Upkept");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(100, 13, false));
    const QlRect2D inside(40, 60, 41, 59), outside(200, 201, 201, 200);
    log.Reset();
    // Only the type in memory is set, without a build, so the upkeep is asked while there are no
    // tiles.
    d->GetInfo()->SetIndexType(IndexLibTile);
    EXPECT_FALSE(QlOrcSpatialIndex(d).UpdateIndexItem(1, 1, nullptr, inside, inside));
    EXPECT_EQ(log.Count(400, 24330), 1);
    QlSpatialIndexInfo info(20.0, 20.0);
    ASSERT_TRUE(d->BuildSpatialIndex(info));
    const std::map<int, Tile> built = Tiles(d);

    log.Reset();
    EXPECT_FALSE(QlOrcSpatialIndex(d).UpdateLibVersion(1, -1, 4, inside));
    EXPECT_EQ(log.Count(400, 24338), 1);

    // A region not in the stored form is not patched.
    ASSERT_TRUE(Sql("update " + Lib(d) + " set VnGeometry = substring(VnGeometry from 1 for 40) where VnID = 2"));
    ASSERT_TRUE(Sql("update " + Lib(d) + " set VnGeometry = null where VnID = 3"));
    for (int tile : {2, 3}) {
        log.Reset();
        EXPECT_FALSE(QlOrcSpatialIndex(d).UpdateLibVersion(tile, -1, 1, outside));
        EXPECT_EQ(log.Count(400, 24396), 1);
    }
    // Commits whatever the refused calls left on the connection, so a count changed ahead of the
    // refusal would show in the comparison below.
    EXPECT_TRUE(source.GetConnection()->TransCommit());
    const std::map<int, Tile> after = Tiles(d);
    for (int tile : {2, 3})
        EXPECT_EQ(after.at(tile).count, built.at(tile).count);

    // The upkeep's failure leaves the connection's work to the edit.
    const std::string mark = "update " + Table(d) + " set VnUserID = 7 where VnID = 1";
    // This mark is left uncommitted on purpose: if the failing upkeep rolled back, it would be
    // lost.
    ASSERT_TRUE(source.GetConnection()->ExecUpdate(mark.c_str(), __FILE__, __LINE__, 0));
    Oci::OciFaultArmStatement(Env(), "VnRecordCount=VnRecordCount-1", -1, 942);
    EXPECT_FALSE(QlOrcSpatialIndex(d).UpdateIndexItem(4, 16, nullptr, QlRect2D(), QlRect2D()));
    Oci::OciFaultDisarm(Env());
    // Read on the same connection, since another session would not see the uncommitted mark and
    // Read would commit it.
    EXPECT_EQ(OrcTestKit::Column(*source.GetConnection(),
                                 "select VnUserID from " + Table(d) + " where VnID = 1"),
              std::vector<std::string>{"7"});
    EXPECT_TRUE(source.GetConnection()->TransRollBack());

    // A record of a tile removed behind the index's back goes to tile 1 when
    // it moves; with tile 1 gone, an added record fails the edit.
    const int id = 6;
    // Looked up while the tile still exists; after the next statement record 6 names a tile
    // without a row.
    const int tile = std::stoi(Read("select VnLibTileID from " + Table(d) + " where VnID = 6")[0][0]);
    ASSERT_TRUE(Sql("delete from " + Lib(d) + " where VnID = " + std::to_string(tile)));
    QlGeoRegion g = Square(50, 50, 1);
    // The call passes the tile but not the record, so the record's ID has to travel in the
    // geometry.
    g.SetID(id);
    EXPECT_TRUE(QlOrcSpatialIndex(d).UpdateIndexItem(tile, 8, &g, QlRect2D(), g.GetBounds()));
    EXPECT_TRUE(source.GetConnection()->TransCommit());
    EXPECT_EQ(Read("select VnLibTileID from " + Table(d) + " where VnID = 6")[0][0], "1");
    ASSERT_TRUE(Sql("delete from " + Lib(d) + " where VnID = 1"));
    ASSERT_TRUE(Sql("alter sequence " + std::string(d->GetSequenceName().Cstr()) + " restart with 1000"));
    QlOrcEditRecordset r(d);
    ASSERT_TRUE(r.Create(Query()));
    // Counted before the failing addition, so the last check shows that the new record's row did
    // not stay in the table.
    const long long records = Count("select count(*) from " + Table(d));
    QlGeoRegion added = Square(10, 10, 1);
    ASSERT_EQ(r.AddNew(&added, 0), 1);
    log.Reset();
    EXPECT_EQ(r.Update(), -1);
    EXPECT_EQ(log.Count(400, 24396), 1);
    EXPECT_EQ(Count("select count(*) from " + Table(d)), records);
}
