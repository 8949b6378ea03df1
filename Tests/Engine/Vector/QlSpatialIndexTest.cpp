// The spatial index service over memory datasets: the parameters' kinds,
// which kinds a dataset may have by engine and dataset type, whether an index
// is worth building, the parameters derived from the data (levels, leaf
// parameters, grids from the extent and from the objects' sizes, tiles), the
// refusals of a build in their order, and the dirty test.
#include "Engine/QlSpatialIndex.h"
#include "ProbeDataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace VectorTest;

namespace {

// Handed to TakeInOrder() so that the expected lists hold the records of the index service alone,
// oldest first.
const char kPath[] = "Src/Engine/QlSpatialIndex";

class QlSpatialIndexTest : public VectorFixture {};

// Makes IsNeedBuiltIndex callable from the tests by redeclaring it as public. Nothing is
// overridden, so the calls run the service's own code.
class Service : public QlSpatialIndex {
public:
    using QlSpatialIndex::IsNeedBuiltIndex;
};

// A dataset of the fixture's data source with that many objects as counted.
ProbeDataset* Counted(MemoryDataSource& source, QlDataset::DatasetType type, int count)
{
    // The caller owns the result; the build test wraps it in a unique_ptr. Only the count is set
    // and no records are added, so sizes such as 5000 cost nothing.
    auto* dataset = new ProbeDataset(&source, type);
    dataset->SetObjectCount(count);
    return dataset;
}

}  // namespace

TEST_F(QlSpatialIndexTest, ParameterKindsAndCopies)
{
    struct Case {
        const char* name;
        QlSpatialIndexInfo info;
        IndexType kind;
    };
    // The argument types pick the constructor and with it the kind: an enum value sets the kind
    // itself, a lone int is a quadtree level, an int with a text an R-tree, two doubles are tile
    // sizes and a lone text names the tile field.
    const Case cases[] = {
        {"default", QlSpatialIndexInfo(), IndexDynamicGrid},
        {"kind", QlSpatialIndexInfo(IndexQuadTreeKey), IndexQuadTreeKey},
        {"grid", QlSpatialIndexInfo(QlPoint2D(1, 2), 3, 4, 5, 6), IndexDynamicGrid},
        {"r-tree", QlSpatialIndexInfo(8, QlString("label")), IndexRTree},
        {"level", QlSpatialIndexInfo(7), IndexQuadTreeKey},
        {"tiles", QlSpatialIndexInfo(10.0, 20.0), IndexLibTile},
        {"tile field", QlSpatialIndexInfo(QlString("Sheet")), IndexLibTile},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.info.m_nIndexType, c.kind) << c.name;
    // What "unset" means for the derivation tests further down: -1 for the leaf parameter, 0 for
    // the sizes and 1 for the grid factor.
    const QlSpatialIndexInfo& unset = cases[0].info;
    EXPECT_EQ(unset.m_nLeafParameter, -1);
    EXPECT_STREQ(unset.m_strLabel, "");
    EXPECT_STREQ(unset.m_strLibTileField, "");
    EXPECT_EQ(unset.m_dTileWidth + unset.m_dTileHeight, 0);
    EXPECT_EQ(unset.m_gridOrigin, QlPoint2D(0, 0));
    EXPECT_EQ(unset.m_dGridSize1 + unset.m_dGridSize2 + unset.m_dGridSize3, 0);
    EXPECT_EQ(unset.m_dGridFactor, 1.0);

    const QlSpatialIndexInfo& grid = cases[2].info;
    EXPECT_EQ(grid.m_gridOrigin, QlPoint2D(1, 2));
    EXPECT_EQ(grid.m_dGridSize1, 3);
    EXPECT_EQ(grid.m_dGridSize2, 4);
    EXPECT_EQ(grid.m_dGridSize3, 5);
    EXPECT_EQ(grid.m_dGridFactor, 6);
    EXPECT_EQ(cases[3].info.m_nLeafParameter, 8);
    EXPECT_STREQ(cases[3].info.m_strLabel, "label");
    EXPECT_EQ(cases[4].info.m_nLeafParameter, 7);
    EXPECT_EQ(cases[5].info.m_dTileWidth, 10);
    EXPECT_EQ(cases[5].info.m_dTileHeight, 20);
    EXPECT_STREQ(cases[6].info.m_strLibTileField, "Sheet");

    QlSpatialIndexInfo copy(cases[3].info);
    EXPECT_EQ(copy.m_nIndexType, IndexRTree);
    EXPECT_STREQ(copy.m_strLabel, "label");
    // Assigning the grid over the R-tree copy must replace every field. The label goes back from
    // "label" to empty, which shows that nothing of the old value is kept.
    copy = grid;
    EXPECT_EQ(copy.m_nIndexType, IndexDynamicGrid);
    EXPECT_EQ(copy.m_dGridFactor, 6);
    EXPECT_STREQ(copy.m_strLabel, "");
}

// Kinds 1 to 5 allowed, as a string of their numbers, by engine and type.
TEST_F(QlSpatialIndexTest, SupportedKindsByEngineAndDatasetType)
{
    struct Case {
        QlEngineType engine;
        QlDataset::DatasetType type;
        const char* kinds;
    };
    // In each row "145" means that kinds 1, 4 and 5 are allowed and 2 and 3 are not. The last
    // three rows, engines 13, 0 and 101, allow kind 1 alone.
    const Case cases[] = {
        {12, QlDataset::Point, "145"},   {12, QlDataset::PointGL, "145"}, {12, QlDataset::CAD, "1234"},
        {12, QlDataset::Line, "12345"},  {12, QlDataset::Region, "12345"}, {12, QlDataset::PointZ, "12345"},
        {12, QlDataset::Network, "12345"}, {12, QlDataset::LineM, "1235"},  {16, QlDataset::PointGL, "145"},
        {16, QlDataset::CAD, "1234"},    {16, QlDataset::LineM, "1235"},  {16, QlDataset::Region, "12345"},
        {14, QlDataset::Point, "12"},    {14, QlDataset::Line, "12"},     {14, QlDataset::CAD, "12"},
        {14, QlDataset::LineM, "12"},    {14, QlDataset::Network, "12"},   {20, QlDataset::Point, "1"},
        {20, QlDataset::PointGL, "1"},   {20, QlDataset::Line, "12"},     {20, QlDataset::PointZ, "12"},
        {20, QlDataset::Network, "12"},   {30, QlDataset::Point, "1"},     {30, QlDataset::Region, "12"},
        {30, QlDataset::CAD, "12"},      {13, QlDataset::Line, "1"},      {0, QlDataset::Region, "1"},
        {101, QlDataset::Point, "1"},
    };
    for (const Case& c : cases) {
        // The engine type belongs to the data source shared by the whole test, so it has to be set
        // before the dataset is asked.
        source.SetEngineType(c.engine);
        ProbeDataset dataset(&source, c.type);
        std::string kinds;
        // Runs one past each end of the valid range, so 0 and 6 must be refused too. Otherwise
        // their digits would show up in the string.
        for (int kind = 0; kind <= 6; ++kind)
            if (QlSpatialIndex::IsSupported(&dataset, IndexType(kind)))
                kinds += std::to_string(kind);
        EXPECT_EQ(kinds, c.kinds) << c.engine << " " << c.type;
    }
    // A kind the table does not allow is a plain "no" and is not logged, unlike the three refusals
    // that follow.
    EXPECT_TRUE(LoggedIds().empty());

    // Refusals before the table: no dataset, no geometry, no data source.
    ProbeDataset table(&source, QlDataset::Tabular), orphan(nullptr, QlDataset::Line);
    EXPECT_FALSE(QlSpatialIndex::IsSupported(nullptr, IndexNone));
    EXPECT_FALSE(QlSpatialIndex::IsSupported(&table, IndexNone));
    EXPECT_FALSE(QlSpatialIndex::IsSupported(&orphan, IndexNone));
    // One record for each call in the same order: 29565 for the null dataset, 29730 for the table
    // without geometry and 11002 for the dataset without a data source.
    EXPECT_EQ(TakeInOrder(kPath), (std::vector<int>{29565, 29730, 11002}));
}

TEST_F(QlSpatialIndexTest, EnoughObjectsForAnIndex)
{
    struct Case {
        QlEngineType engine;
        int count;
        bool needed;
    };
    // The limits are exclusive. Engine 14 needs an index at any count, even -1; engine 30 from 11
    // objects on; the others from 1001, so exactly 1000 is still too few.
    const Case cases[] = {{14, 0, true},     {14, -1, true},       {30, 10, false},     {30, 11, true},
                          {20, 1000, false}, {20, 1001, true},     {12, -1, false},     {16, 1000000000, true},
                          {0, 1001, true}};
    for (const Case& c : cases) {
        source.SetEngineType(c.engine);
        ProbeDataset dataset(&source);
        dataset.SetObjectCount(c.count);
        EXPECT_EQ(bool(Service::IsNeedBuiltIndex(&dataset)), c.needed) << c.engine << " " << c.count;
    }
}

TEST_F(QlSpatialIndexTest, QuadTreeLevelsAndRTreeLeafParameters)
{
    ProbeDataset dataset(&source);
    // The levels fit the whole part of the base 4 logarithm less one, held between 2 and 10. 4096
    // is 4 to the power 6 and gives 5, while 4095 still gives 4. 4194304 is 4 to the power 11 and
    // gives 10, where the level stays. A count of 0 or less gives level 0.
    const std::pair<int, short> levels[] = {{-1, 0},   {0, 0},    {1, 2},          {10, 2},      {4095, 4},
                                            {4096, 5}, {5000, 5}, {4194304, 10},   {1000000000, 10}};
    for (const auto& [count, level] : levels) {
        dataset.SetObjectCount(count);
        EXPECT_EQ(QlSpatialIndex::RecommendSpatialIndexLevel(&dataset), level) << count;
    }

    // The leaf parameter grows with the count but not evenly: it is 5 up to 500000, 80 at both
    // 6100000 and 10000000, and still rising at 12000000 with 92.
    const std::pair<int, int> leaves[] = {{-1, 5},        {0, 5},        {500000, 5},    {600000, 10},
                                          {800000, 12},   {1100000, 20}, {2500000, 26},  {3100000, 40},
                                          {4100000, 60},  {6100000, 80}, {10000000, 80}, {12000000, 92},
                                          {1000000000, 843}};
    for (const auto& [count, leaf] : leaves) {
        dataset.SetObjectCount(count);
        // Any value of 0 or less counts as unset, not just the -1 of a default info. A fresh info
        // is made for each, because the analysis writes its result into it.
        for (int unset : {-1, 0, -7}) {
            QlSpatialIndexInfo info(unset, QlString("x"));
            ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, info));
            EXPECT_EQ(info.m_nLeafParameter, leaf) << count;
        }
    }

    // Parameters set by the caller stay; a level comes from the count.
    dataset.SetObjectCount(5000);
    QlSpatialIndexInfo rtree(3, QlString());
    // Two quadtree infos that differ only in how they are made: the first names the kind and
    // leaves the level open, the second brings level 4.
    QlSpatialIndexInfo quad(IndexQuadTreeKey), level(4);
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, rtree));
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, quad));
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, level));
    EXPECT_EQ(rtree.m_nLeafParameter, 3);
    // The level for 5000 objects from the table above, while the R-tree's 3 and the other
    // quadtree's 4 come through unchanged.
    EXPECT_EQ(quad.m_nLeafParameter, 5);
    EXPECT_EQ(level.m_nLeafParameter, 4);
    EXPECT_EQ(QlSpatialIndex::RecommendSpatialIndexLevel(nullptr), 0);
    // The analysis of a null dataset still reports success here, for an info whose leaf parameter
    // is already set. A caller can't take the result as proof that there was a dataset.
    EXPECT_TRUE(QlSpatialIndex::AnalyzeDataset(nullptr, rtree));
    EXPECT_FALSE(QlSpatialIndex::StatisticIndex(&dataset));
}

// Grid cells from the extent: about 200 objects a cell; counts and extents
// that would divide by zero or give no size still give a usable one.
TEST_F(QlSpatialIndexTest, GridSizesFromTheExtent)
{
    struct Case {
        const char* name;
        int count;
        QlRect2D bounds;
        double size;
    };
    // The corners are given as left, top, right, bottom. The extent lies away from the origin so
    // that the grid origin can be checked below.
    const QlRect2D extent(10, 520, 1010, 20);  // 1000 x 500
    // The side of a square cell is the root of the area over the number of cells, and that number
    // is the count over 200 but at least 1. With 1000 objects there are 5 cells of 100000 each, so
    // the side is about 316.2. A flat extent has no area and takes its longer side, 1000; an empty
    // or infinite one falls back to 1.
    const Case cases[] = {
        {"200000 objects", 200000, extent, std::sqrt(500000.0 / 1000)},
        {"1000 objects", 1000, extent, std::sqrt(500000.0 / 5)},
        {"fewer than 200", 50, extent, std::sqrt(500000.0)},
        {"no objects", 0, extent, std::sqrt(500000.0)},
        {"count -1", -1, extent, std::sqrt(500000.0)},
        {"10^9 objects", 1000000000, extent, std::sqrt(500000.0 / 5000000)},
        {"flat extent", 5000, QlRect2D(0, 7, 1000, 7), 1000},
        {"empty extent", 5000, QlRect2D(0, 0, 0, 0), 1},
        {"unbounded extent", 5000, QlRect2D(0, HUGE_VAL, 10, 0), 1},
    };
    for (const Case& c : cases) {
        ProbeDataset dataset(&source, QlDataset::Region);
        dataset.SetObjectCount(c.count);
        dataset.GetInfo()->m_bounds = c.bounds;
        // The first size decides. It is 0, so the 9, 9 and 4 given with it count for nothing: the
        // other sizes go back to 0 and the factor to 1.
        QlSpatialIndexInfo info(QlPoint2D(0, 0), 0, 9, 9, 4);
        ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, info));
        EXPECT_NEAR(info.m_dGridSize1, c.size, 1e-9) << c.name;
        // Checked besides the expected value because a size of 0, infinity or NaN could not serve
        // as a grid cell.
        EXPECT_TRUE(std::isfinite(info.m_dGridSize1) && info.m_dGridSize1 > 0) << c.name;
        EXPECT_EQ(info.m_dGridSize2 + info.m_dGridSize3, 0) << c.name;
        EXPECT_EQ(info.m_dGridFactor, 1.0);
    }
    ProbeDataset dataset(&source, QlDataset::Region);
    dataset.SetObjectCount(200000);
    dataset.GetInfo()->m_bounds = extent;
    QlSpatialIndexInfo info;
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, info));
    // The derived origin is the lower left corner of the extent, not its first stored corner (10,
    // 520).
    EXPECT_EQ(info.m_gridOrigin, QlPoint2D(10, 20));

    // With a first size above 0 the whole grid counts as given, so the origin and the factor stay
    // as the caller set them.
    QlSpatialIndexInfo given(QlPoint2D(1, 1), 5, 0, 0, 2);
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, given));
    EXPECT_EQ(given.m_dGridSize1, 5);
    EXPECT_EQ(given.m_gridOrigin, QlPoint2D(1, 1));
    EXPECT_EQ(given.m_dGridFactor, 2);
}

TEST_F(QlSpatialIndexTest, LibraryTileSizes)
{
    struct Case {
        const char* name;
        QlRect2D bounds;
        QlSpatialIndexInfo info;
        double width;
        double height;
    };
    const QlRect2D extent(0, 900, 1800, 0);
    // A given size is kept only if both sides are above 0 and the tiles number fewer than 10000.
    // 18 by 9 makes 100 x 100 tiles and is replaced; 18.01 by 9 makes about 9994 and stays. The
    // replacement is a ninth of each side of the extent: 1800 / 9 = 200 and 900 / 9 = 100. A side
    // without length takes the other's tile size, and an empty extent gives 1 by 1. Tiles by field
    // keep sizes of 0.
    const Case cases[] = {
        {"unset", extent, QlSpatialIndexInfo(IndexLibTile), 200, 100},
        {"20000 cells", extent, QlSpatialIndexInfo(9.0, 9.0), 200, 100},
        {"9994 cells", extent, QlSpatialIndexInfo(18.01, 9.0), 18.01, 9},
        {"10000 cells", extent, QlSpatialIndexInfo(18.0, 9.0), 200, 100},
        {"one side unset", extent, QlSpatialIndexInfo(18.0, 0.0), 200, 100},
        {"negative", extent, QlSpatialIndexInfo(-18.0, -9.0), 200, 100},
        {"by field", extent, QlSpatialIndexInfo(QlString("Sheet")), 0, 0},
        {"empty bounds", QlRect2D(0, 0, 0, 0), QlSpatialIndexInfo(IndexLibTile), 1, 1},
        {"flat bounds", QlRect2D(0, 5, 900, 5), QlSpatialIndexInfo(IndexLibTile), 100, 100},
    };
    for (const Case& c : cases) {
        ProbeDataset dataset(&source, QlDataset::Region);
        dataset.GetInfo()->m_bounds = c.bounds;
        // A copy, because the analysis writes into the info and the table is const.
        QlSpatialIndexInfo info = c.info;
        ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(&dataset, info));
        EXPECT_DOUBLE_EQ(info.m_dTileWidth, c.width) << c.name;
        EXPECT_DOUBLE_EQ(info.m_dTileHeight, c.height) << c.name;
    }
}

// The sizes of the objects refine the grid of a large dataset of a database
// engine: the first size holds more than 60 % of the objects, the second
// more than 70 % (or 75 %) of the rest.
TEST_F(QlSpatialIndexTest, GridSizesFromTheObjectSizes)
{
    source.SetEngineType(QlEngineTypes::TavPlusOracle);
    const QlRect2D extent(0, 500, 1000, 0);
    // Squares' diagonals of the given sides, that many of each.
    const auto fill = [&](const char* name, std::vector<std::pair<double, int>> groups) {
        MemoryDataset* dataset = Dataset(name, QlDataset::Line);
        for (const auto& [side, count] : groups) {
            // The size of an object is the longer side of its bounds and not its length: the
            // diagonal of a square of side 30 counts as 30.
            const QlGeoLine line = Line({{0, 0}, {side, side}});
            for (int i = 0; i < count; ++i)
                dataset->AddRecord(&line);
        }
        // Set after the records, so that the extent used is 1000 x 500 whatever bounds the added
        // lines have.
        dataset->GetInfo()->m_bounds = extent;
        return dataset;
    };
    // The integer division gives 512 cells, so the side is the root of 976.5625, which is 31.25.
    const double fromExtent = std::sqrt(500000.0 / (102500 / 200));

    // Sizes 1 to 101: bin width 10; 70000 objects in bin 0, then 20000 in
    // bin 3, 10000 in bin 6 and 2500 in bin 9; the largest is more than 7
    // first sizes.
    MemoryDataset* wide = fill("Wide", {{1, 70000}, {30, 20000}, {60, 10000}, {101, 2500}});
    QlSpatialIndexInfo info;
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(wide, info));
    EXPECT_DOUBLE_EQ(info.m_dGridSize1, 1);
    EXPECT_DOUBLE_EQ(info.m_dGridSize2, 61);
    EXPECT_EQ(info.m_dGridSize3, 0);
    // The analysis reads the sizes through a recordset of its own and must have released it by the
    // time it returns.
    EXPECT_EQ(wide->GetRecordsetCount(), 0);

    // Sizes 10 and 20: bin width 1; the largest is twice the first size.
    MemoryDataset* narrow = fill("Narrow", {{10, 70000}, {20, 32500}});
    info = QlSpatialIndexInfo();
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(narrow, info));
    EXPECT_DOUBLE_EQ(info.m_dGridSize1, 10);
    EXPECT_DOUBLE_EQ(info.m_dGridSize2, 19);
    EXPECT_EQ(info.m_dGridSize3, 0);

    // A small dataset counted as large: the shares are taken of the count,
    // so no bin holds enough for a first size and the extent's stays; the
    // largest object is more than 7 of it, and the other two sizes become
    // the end of the last bin.
    MemoryDataset* small = fill("Small", {{1, 10}, {201, 10}});
    // Raises the count alone, with 20 rows still stored. Ten rows out of 200000 are far below the
    // 60 % share. The grid from the extent is about 22.4, and 201 is nearly 9 times that.
    small->SetObjectCount(200000);
    info = QlSpatialIndexInfo();
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(small, info));
    EXPECT_NEAR(info.m_dGridSize1, std::sqrt(500000.0 / 1000), 1e-9);
    EXPECT_DOUBLE_EQ(info.m_dGridSize2, 201);
    EXPECT_DOUBLE_EQ(info.m_dGridSize3, 201);

    // Only the database engines read the sizes.
    source.SetEngineType(QlEngineTypes::Memory);
    info = QlSpatialIndexInfo();
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(wide, info));
    EXPECT_NEAR(info.m_dGridSize1, fromExtent, 1e-9);
    EXPECT_EQ(info.m_dGridSize2, 0);
}

// Sizes that tell nothing leave the grid from the extent: no rows, no
// recordset, all objects alike (a bin width of 0).
TEST_F(QlSpatialIndexTest, GridSizesWithoutUsableObjectSizes)
{
    source.SetEngineType(QlEngineTypes::SqlPlus);
    // 1000 cells over an area of 500000, so a side of about 22.4 for all four datasets here.
    const double fromExtent = std::sqrt(500000.0 / (200000 / 200));
    MemoryDataset* empty = Dataset("Empty", QlDataset::Region);
    MemoryDataset* alike = Dataset("Alike", QlDataset::Region);
    MemoryDataset* failing = Dataset("Failing", QlDataset::Region);
    // All fifty records share this one line, so the smallest and the largest size are both 3 and
    // the ten bins would have no width to divide by.
    const QlGeoLine line = Line({{0, 0}, {3, 3}});
    for (int i = 0; i < 50; ++i) {
        alike->AddRecord(&line);
        failing->AddRecord(&line);
    }
    // Switched on after the records are in, so the dataset has rows and only the query for them
    // fails.
    failing->SetFailQuery(true);
    for (MemoryDataset* dataset : {empty, alike, failing}) {
        dataset->SetObjectCount(200000);
        dataset->GetInfo()->m_bounds = QlRect2D(0, 500, 1000, 0);
        QlSpatialIndexInfo info;
        ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(dataset, info));
        EXPECT_NEAR(info.m_dGridSize1, fromExtent, 1e-9) << dataset->GetName().Cstr();
        EXPECT_EQ(info.m_dGridSize2 + info.m_dGridSize3, 0);
        // No recordset may stay open on any of the three paths, including those that give up on
        // the sizes early.
        EXPECT_EQ(dataset->GetRecordsetCount(), 0);
    }
    // Point datasets keep the grid from the extent.
    MemoryDataset* points = Dataset("Points", QlDataset::Point);
    points->SetObjectCount(200000);
    points->GetInfo()->m_bounds = QlRect2D(0, 500, 1000, 0);
    QlSpatialIndexInfo info;
    ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(points, info));
    EXPECT_NEAR(info.m_dGridSize1, fromExtent, 1e-9);
}

// Each refusal in its turn, with its record, and the dataset's own build
// only when all checks pass.
TEST_F(QlSpatialIndexTest, BuildRefusalsInOrder)
{
    source.SetEngineType(QlEngineTypes::Memory);
    // 1001 is the smallest count that passes for this engine, so the count is no reason for a
    // refusal until it is lowered on purpose.
    std::unique_ptr<ProbeDataset> dataset(Counted(source, QlDataset::Line, 1001));
    QlSpatialIndexInfo rtree(IndexRTree);

    // Both faults are set at once. Only the failed open is logged, which shows that opening comes
    // before the read-only test. A null dataset gives the same record.
    dataset->SetFailOpen(true);
    source.GetConnectionInfo().m_bReadOnly = 1;
    EXPECT_FALSE(QlSpatialIndex::BuildSpatialIndex(dataset.get(), rtree));
    EXPECT_FALSE(QlSpatialIndex::BuildSpatialIndex(nullptr, rtree));
    EXPECT_EQ(TakeInOrder(kPath), (std::vector<int>{24155, 24155}));
    dataset->SetFailOpen(false);

    // The default kind will be refused as well, but the source is still read-only, so 29328 must
    // come first and alone.
    QlSpatialIndexInfo grid;
    EXPECT_FALSE(QlSpatialIndex::BuildSpatialIndex(dataset.get(), grid));
    EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{29328});
    source.GetConnectionInfo().m_bReadOnly = 0;

    // Now writable, the same info gets as far as the check of the kind.
    EXPECT_FALSE(QlSpatialIndex::BuildSpatialIndex(dataset.get(), grid));
    EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{24477});
    std::unique_ptr<ProbeDataset> table(Counted(source, QlDataset::Tabular, 5000));
    EXPECT_FALSE(QlSpatialIndex::BuildSpatialIndex(table.get(), rtree));
    // Two records for one call: the support check logs that the table has no geometry, then the
    // build logs its own refusal.
    EXPECT_EQ(TakeInOrder(kPath), (std::vector<int>{29730, 24477}));

    // One object fewer than needed. The R-tree kind passes here, so the count is the only check
    // left to fail.
    dataset->SetObjectCount(1000);
    EXPECT_FALSE(QlSpatialIndex::BuildSpatialIndex(dataset.get(), rtree));
    EXPECT_EQ(TakeInOrder(kPath), std::vector<int>{24478});
    EXPECT_EQ(dataset->Calls().build, 0);

    // All checks passed: the unset leaf parameter is derived first.
    dataset->SetObjectCount(1001);
    // Closed on purpose, so that the build has to open the dataset itself before it can succeed.
    dataset->Close();
    EXPECT_TRUE(QlSpatialIndex::BuildSpatialIndex(dataset.get(), rtree));
    EXPECT_TRUE(dataset->IsOpen());
    EXPECT_EQ(dataset->Calls().build, 1);
    EXPECT_EQ(dataset->Calls().lastBuild.m_nLeafParameter, 5);
    // The derived value is written into the caller's info as well as passed on to the dataset, so
    // the later builds with this info start from a leaf parameter of 5.
    EXPECT_EQ(rtree.m_nLeafParameter, 5);

    // The file database builds whatever the count; library tiles need no count.
    source.SetEngineType(QlEngineTypes::KdbPlus);
    dataset->SetObjectCount(3);
    EXPECT_TRUE(QlSpatialIndex::BuildSpatialIndex(dataset.get(), rtree));
    source.SetEngineType(QlEngineTypes::TavPlusOracle);
    QlSpatialIndexInfo tiles(IndexLibTile);
    // The count is still 3 from the step above, too few for another kind on this engine, yet the
    // tiles are built.
    EXPECT_TRUE(QlSpatialIndex::BuildSpatialIndex(dataset.get(), tiles));
    EXPECT_EQ(dataset->Calls().build, 3);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlSpatialIndexTest, RebuildUpdateAndDropOpenTheDatasetFirst)
{
    using Operation = unsigned char (*)(QlDatasetVector*);
    // The three operations share one signature, so the same checks can run over each of them
    // through a function pointer.
    const Operation operations[] = {&QlSpatialIndex::ReBuildSpatialIndex, &QlSpatialIndex::UpdateSpatialIndex,
                                    &QlSpatialIndex::DropSpatialIndex};
    ProbeDataset dataset(&source);
    dataset.SetFailOpen(true);
    for (Operation operation : operations) {
        EXPECT_FALSE(operation(&dataset));
        EXPECT_FALSE(operation(nullptr));
        // A dataset that won't open and a missing one are logged alike, one record for each call.
        EXPECT_EQ(TakeInOrder(kPath), (std::vector<int>{24155, 24155}));
    }
    // The counters only go up, so a sum of 0 means that none of the three operations reached the
    // dataset.
    EXPECT_EQ(dataset.Calls().rebuild + dataset.Calls().update + dataset.Calls().drop, 0);
    dataset.SetFailOpen(false);
    for (Operation operation : operations) {
        // Closed before each operation; otherwise the open made by the first would hide a missing
        // one in the next two.
        dataset.Close();
        EXPECT_TRUE(operation(&dataset));
        EXPECT_TRUE(dataset.IsOpen());
    }
    EXPECT_EQ(dataset.Calls().rebuild, 1);
    EXPECT_EQ(dataset.Calls().update, 1);
    EXPECT_EQ(dataset.Calls().drop, 1);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlSpatialIndexTest, DirtyIndex)
{
    // Point datasets are answered with "not dirty" and a warning, whatever their index.
    for (QlDataset::DatasetType type : {QlDataset::Point, QlDataset::PointGL, QlDataset::PointZ}) {
        ProbeDataset points(&source, type);
        EXPECT_FALSE(QlSpatialIndex::IsSpatialIndexDirty(&points));
        EXPECT_TRUE(Logged(24480, QlLogFile::LogWarning)) << type;
    }
    ProbeDataset lines(&source, QlDataset::Line);
    // A fresh line dataset has no index kind set and counts as dirty. Setting a kind on its info
    // is enough to turn the answer round.
    EXPECT_TRUE(QlSpatialIndex::IsSpatialIndexDirty(&lines));
    lines.GetInfo()->SetIndexType(IndexRTree);
    EXPECT_FALSE(QlSpatialIndex::IsSpatialIndexDirty(&lines));
    EXPECT_FALSE(QlSpatialIndex::IsSpatialIndexDirty(nullptr));
    EXPECT_TRUE(Logged(11003));
}

TEST_F(QlSpatialIndexTest, EveryRecordHasAText)
{
    // Also holds ids that no test here provokes, such as 18009 and 29750. An id without a text in
    // the resources would leave the string empty and be named in the failure.
    for (int id : {11002, 11003, 18009, 24155, 24463, 24464, 24465, 24466, 24477, 24478, 24479, 24480, 29013,
                   29312, 29328, 29565, 29730, 29750}) {
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}
