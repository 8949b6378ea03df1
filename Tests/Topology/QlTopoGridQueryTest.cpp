// Grids built from recordsets of both providers and the queries over them,
// each against a brute-force answer on random data; the scratch data source
// of the overlays; refused input and its log records.
#include "TopoTestKit.h"

#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlLogFile.h"
#include "Engine/QlFieldInfo.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

using GridQueryRecords = std::vector<std::pair<int, int>>;

// The (level, id) of the records the operator logs while work runs.
GridQueryRecords GridQueryLogged(const std::function<void()>& work)
{
    // Records from other source files are dropped, so the exact lists compared below do not depend
    // on what the engine or the geometry code logs meanwhile. The path must match in full, not by
    // prefix.
    GridQueryRecords records;
    for (const QlLogItem& item : TopoTestKit::Logged(work))
        if (item.m_strCodeFile == "Src/Topology/QlTopoOperators.cpp")
            records.emplace_back(int(item.m_level), int(item.m_nResID));
    return records;
}

// A general query of the dataset, released at the end of the scope.
class GridQueryRs {
public:
    explicit GridQueryRs(QlDatasetVector* dataset) : m_dataset(dataset)
    {
        m_rs = dataset ? dataset->Query(QlQueryDef()) : nullptr;
    }
    ~GridQueryRs()
    {
        // A recordset exists only if the dataset pointer was non-null, so one test covers both
        // pointers. The instances here are scope locals and are not copied: a copy would release
        // the same recordset a second time.
        if (m_rs)
            m_dataset->ReleaseRecordset(m_rs);
    }
    QlRecordset* get() const { return m_rs; }

private:
    QlDatasetVector* m_dataset;
    QlRecordset* m_rs;
};

// An axis-parallel rectangle as a region.
std::unique_ptr<QlGeometry> GridQueryBox(double left, double bottom, double right, double top)
{
    auto region = std::make_unique<QlGeoRegion>();
    // QlRect2D takes left, top, right, bottom, while this helper takes left, bottom, right, top,
    // so the two y values swap places in the call.
    region->Make(QlRect2D(left, top, right, bottom), 1);
    return region;
}

// count random boxes over [0, extent]^2 with sides up to maxSide.
Shapes GridQueryBoxes(int count, double extent, double maxSide, unsigned seed, std::vector<QlRect2D>& rects)
{
    // The boxes are appended to rects, and entries already there stay in front. A caller that
    // appends the shapes to its own list in the same order keeps one index for rectangle, shape
    // and record id.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> at(0, extent), side(0.01, maxSide);
    Shapes shapes;
    for (int i = 0; i < count; ++i) {
        const double x = at(random), y = at(random);
        // y grows upwards, so the top is y plus a side. C++ leaves open which of the two side
        // draws is made first; the shape is therefore built from the stored rectangle, and the two
        // agree either way.
        rects.emplace_back(x, y + side(random), x + side(random), y);
        const QlRect2D& r = rects.back();
        shapes.push_back(GridQueryBox(r.left, r.bottom, r.right, r.top));
    }
    return shapes;
}

bool GridQueryInside(const QlRect2D& r, const QlPoint2D& p)
{
    return p.x > r.left && p.x < r.right && p.y > r.bottom && p.y < r.top;
}

bool GridQueryEqual(const QlPoint2D& p, const QlPoint2D& q, double tolerance)
{
    return std::fabs(p.x - q.x) < tolerance && std::fabs(p.y - q.y) < tolerance;
}

// Whether the rectangle's cells, by the addressing rule, reach into the grid.
bool GridQueryReaches(const TopoGridEnv& env, const QlRect2D& r)
{
    // Rows count downwards from the top bound, so r.top gives the first row. With a left bound of
    // 20 and cells of 10, a rectangle from 5 to 25 covers columns -2 to 0 and reaches the grid;
    // one from 5 to 19 ends in column -1 and does not. A cast to int would turn that -0.1 into 0
    // and count it.
    const double c0 = std::floor((r.left - env.bounds.left) / env.cellSize);
    const double c1 = std::floor((r.right - env.bounds.left) / env.cellSize);
    const double r0 = std::floor((env.bounds.top - r.top) / env.cellSize);
    const double r1 = std::floor((env.bounds.top - r.bottom) / env.cellSize);
    // Two ranges meet when each starts before the other ends. The values stay doubles, so a NaN
    // side makes a comparison false and the rectangle counts as outside.
    return c0 < env.colCount && c1 >= 0 && r0 < env.rowCount && r1 >= 0;
}

}  // namespace

// One region in a fresh dataset, so the cell size can be worked out by hand: the larger side
// divided by the square root of 8. For 10 by 5 that is 3.54; 10 / 3.54 is 2.8 and 5 / 3.54 is 1.4,
// and the whole parts plus one give 3 columns and 2 rows.
TEST(QlTopoGridRecordset, SizedByTheRecordCount)
{
    OnEachProvider([](Store& store) {
        struct Case {
            double width, height;
            int cols, rows;
        } const cases[] = {{10, 10, 3, 3}, {10, 5, 3, 2}, {5, 10, 2, 3}};
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.width / c.height);
            QlDatasetVector* dv = store.NewDataset(("One" + std::to_string(n++)).c_str(), QlDataset::Region);
            ASSERT_TRUE(dv);
            Shapes shapes;
            shapes.push_back(GridQueryBox(100, 200, 100 + c.width, 200 + c.height));
            ASSERT_EQ(Write(*dv, shapes).size(), 1u);
            GridQueryRs rs(dv);
            QlTopoOperators op;
            TopoGridEnv env;
            ASSERT_TRUE(op.BuildTopoGrid(rs.get(), env, QlTopoOperators::GridBounds));
            EXPECT_EQ(env.colCount, c.cols);
            EXPECT_EQ(env.rowCount, c.rows);
            EXPECT_NEAR(env.cellSize, std::max(c.width, c.height) / std::sqrt(8.0), 1e-6);
            ASSERT_EQ(env.geometries.GetSize(), 1);
            // The build reads the recordset through to its end and does not move back; a caller
            // who needs the records again has to move first.
            EXPECT_TRUE(rs.get()->IsEOF());
        }
    });
}

TEST(QlTopoGridRecordset, RefusedTypesAndNullRecordsets)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dv = store.NewDataset("Lines", QlDataset::Line);
        ASSERT_TRUE(dv);
        Write(*dv, Soup(5, 20, 3));
        GridQueryRs rs(dv);
        QlTopoOperators op;
        TopoGridEnv env;
        GridQueryRecords logged =
            GridQueryLogged([&] { EXPECT_FALSE(op.BuildTopoGrid(rs.get(), env, QlTopoOperators::QlTopoGridType(5))); });
        EXPECT_EQ(logged, (GridQueryRecords{{400, 29918}}));
        EXPECT_EQ(env.grid, nullptr);
        logged = GridQueryLogged([&] {
            EXPECT_FALSE(op.BuildTopoGrid(nullptr, env, QlTopoOperators::GridLineEnds));
            EXPECT_FALSE(op.BuildTopoGridBounds(nullptr, env));
        });
        EXPECT_EQ(logged, (GridQueryRecords{{400, 29770}, {400, 29770}}));
        logged = GridQueryLogged([&] { EXPECT_FALSE(op.BuildGridBounds(nullptr, env)); });
        EXPECT_EQ(logged, (GridQueryRecords{{400, 18001}}));
        // A grid never laid out has no cells.
        logged = GridQueryLogged([&] { EXPECT_FALSE(op.BuildGridBounds(rs.get(), env)); });
        EXPECT_EQ(logged, (GridQueryRecords{{400, 18001}}));
        QlArray<int> ids;
        logged = GridQueryLogged([&] { EXPECT_FALSE(op.GetPointIDs(env, nullptr, ids, 1)); });
        EXPECT_EQ(logged, (GridQueryRecords{{400, 30041}}));
        EXPECT_FALSE(op.GetLineIDs(env, rs.get(), ids, QlTopoOperators::GridLineEnds));
        // Queries over a grid with no cells find nothing.
        QlArray<QlPoint2D> points;
        points.Add(QlPoint2D(1, 1));
        QlArray<int> pointIds;
        pointIds.Add(1);
        // An empty grid is a successful query with no hits here, while GetLineIDs above answers
        // false for the same env.
        EXPECT_TRUE(op.GetBoundPointIDs(env, points, pointIds, ids, 0));
        EXPECT_FALSE(op.IsRectIntersect(QlRect2D(0, 10, 10, 0), env));
        EXPECT_EQ(ids.GetSize(), 0);
    });
}

// The answer is worked out twice: by the grid query, and by a scan over the stored points that
// applies the cell rule directly. A point whose cell holds no entry belongs to neither answer; one
// whose cell holds entries is either coincident with one of them or apart from them all.
TEST(QlTopoGridRecordset, PointIDsOverEndAndSegmentGrids)
{
    OnEachProvider([](Store& store) {
        // Lines of 2 to 4 random vertices, and points on their vertices,
        // 2e-10 beside them, at random and outside the lines' bounds.
        std::mt19937 random(21);
        std::uniform_real_distribution<double> at(0, 100);
        Shapes lines, points;
        std::vector<std::vector<QlPoint2D>> vertices;
        for (int i = 0; i < 60; ++i) {
            std::vector<QlPoint2D> v;
            // The vertex counts run 2, 3, 4 over and over: 20 lines of each, 180 vertices and 120
            // line ends in all, the two sizes asserted further down.
            for (int k = 0, n = 2 + i % 3; k < n; ++k)
                v.emplace_back(at(random), at(random));
            vertices.push_back(v);
            lines.push_back(Line(v));
            // The index runs over the vertices, so interior ones are picked as well as ends. Of
            // the 60 picks 30 are line ends: 20 on two-vertex lines and 10 on four-vertex lines.
            // On three-vertex lines it is the middle vertex each time.
            const QlPoint2D& end = v[i % v.size()];
            points.push_back(Point(end.x, end.y));
            points.push_back(Point(end.x + 2e-10, end.y));
            points.push_back(Point(at(random), at(random)));
        }
        points.push_back(Point(-50, 50));
        points.push_back(Point(150, 150));
        QlDatasetVector* lineSet = store.NewDataset("Lines", QlDataset::Line);
        QlDatasetVector* pointSet = store.NewDataset("Points", QlDataset::Point);
        ASSERT_TRUE(lineSet && pointSet);
        Write(*lineSet, lines);
        const std::vector<int> pointIds = Write(*pointSet, points);
        for (QlTopoOperators::QlTopoGridType type : {QlTopoOperators::GridLineEnds, QlTopoOperators::GridSegments}) {
            SCOPED_TRACE(type);
            QlTopoOperators op;
            TopoGridEnv env;
            {
                GridQueryRs rs(lineSet);
                ASSERT_TRUE(op.BuildTopoGrid(rs.get(), env, type));
            }
            // From here on store names the grid's point array and hides the Store of the lambda.
            // The pointer holds as long as env.points does not change.
            const QlPoint2D* store = env.points.GetData();
            const int stored = env.points.GetSize();
            ASSERT_EQ(stored, type == QlTopoOperators::GridLineEnds ? 120 : 180);
            // The entries of p's cell: the stored points in it (line ends), or
            // the segments meeting its box.
            const auto entries = [&](const QlPoint2D& p) {
                std::vector<int> found;
                // Cells are numbered row by row, row 0 at the top: in a grid 8 columns wide cell
                // 19 is row 2, column 3. A negative index stands for a point outside the grid.
                const int cell = env.GetCellIndex(p.x, p.y);
                if (cell < 0)
                    return found;
                const int row = cell / env.colCount, col = cell % env.colCount;
                const double x0 = env.bounds.left + col * env.cellSize, y1 = env.bounds.top - row * env.cellSize;
                for (int e = 0; e < stored; ++e) {
                    if (type == QlTopoOperators::GridLineEnds) {
                        if (env.GetCellIndex(store[e].x, store[e].y) == cell)
                            found.push_back(e);
                    } else {
                        // partIndexes is read as pairs of a part's first and last point. A segment
                        // starts at e if first <= e < last: for the pair 4, 6 the starts are 4 and
                        // 5. Leaving out the last point keeps a segment from running on into the
                        // next line and store[e + 1] within the array.
                        bool first = false;
                        for (int part = 0; part < env.partIndexes.GetSize(); part += 2)
                            first |= e >= env.partIndexes[part] && e < env.partIndexes[part + 1];
                        if (first && SegmentMeetsBox(store[e], store[e + 1], x0, y1 - env.cellSize,
                                                     x0 + env.cellSize, y1))
                            found.push_back(e);
                    }
                }
                return found;
            };
            std::vector<int> expectedOn, expectedOff;
            for (size_t i = 0; i < points.size(); ++i) {
                const QlPoint2D p = static_cast<QlGeoPoint*>(points[i].get())->GetPoint();
                const std::vector<int> found = entries(p);
                if (found.empty())
                    continue;
                bool equal = false;
                // An entry e of the segment grid stands for the points e and e + 1, so both ends
                // are compared. The guard keeps the last stored line end, index 119, from reading
                // past the array.
                for (int e : found)
                    equal |= GridQueryEqual(p, store[e], 1e-10) ||
                             (e + 1 < stored && GridQueryEqual(p, store[e + 1], 1e-10));
                (equal ? expectedOn : expectedOff).push_back(pointIds[i]);
            }
            EXPECT_GE(expectedOn.size(), 20u);
            EXPECT_GE(expectedOff.size(), 50u);
            for (unsigned char coincident : {1, 0}) {
                QlArray<int> ids;
                // The entry already present shows that the query appends and leaves earlier
                // results alone.
                ids.Add(-3);
                {
                    GridQueryRs rs(pointSet);
                    ASSERT_TRUE(op.GetPointIDs(env, rs.get(), ids, coincident));
                }
                std::vector<int> got(ids.begin() + 1, ids.end());
                EXPECT_EQ(ids[0], -3);
                EXPECT_EQ(got, coincident ? expectedOn : expectedOff) << int(coincident);
            }
        }
    });
}

// A point counts as apart only after every entry of its cell has been compared. The point at (1.4,
// 1.3) differs from the first two entries, so a query that decided on the first mismatch would
// report it here by mistake.
TEST(QlTopoGridRecordset, EqualToALaterEntryIsNotReportedAsApart)
{
    OnEachProvider([](Store& store) {
        // Three line ends in one cell; the point equals the third only.
        QlDatasetVector* lineSet = store.NewDataset("Lines", QlDataset::Line);
        QlDatasetVector* pointSet = store.NewDataset("Points", QlDataset::Point);
        ASSERT_TRUE(lineSet && pointSet);
        Shapes lines;
        lines.push_back(Line({{1, 1}, {99, 99}}));
        lines.push_back(Line({{1.2, 1.1}, {99, 1}}));
        lines.push_back(Line({{1.4, 1.3}, {1, 99}}));
        Write(*lineSet, lines);
        Shapes points;
        points.push_back(Point(1.4, 1.3));
        points.push_back(Point(1.5, 1.5));
        const std::vector<int> ids = Write(*pointSet, points);
        QlTopoOperators op;
        TopoGridEnv env;
        {
            GridQueryRs rs(lineSet);
            ASSERT_TRUE(op.BuildTopoGrid(rs.get(), env, QlTopoOperators::GridLineEnds));
        }
        const int cell = env.GetCellIndex(1.4, 1.3);
        ASSERT_GE(cell, 0);
        ASSERT_EQ(env.grid[cell].count, 3);
        ASSERT_EQ(env.GetCellIndex(1.5, 1.5), cell);
        QlArray<int> apart;
        GridQueryRs rs(pointSet);
        ASSERT_TRUE(op.GetPointIDs(env, rs.get(), apart, 0));
        ASSERT_EQ(apart.GetSize(), 1);
        EXPECT_EQ(apart[0], ids[1]);
    });
}

TEST(QlTopoGridRecordset, BoundsGridAndPointsInRegions)
{
    OnEachProvider([](Store& store) {
        std::vector<QlRect2D> rects;
        Shapes boxes = GridQueryBoxes(150, 100, 15, 5, rects);
        QlDatasetVector* dv = store.NewDataset("Boxes", QlDataset::Region);
        ASSERT_TRUE(dv);
        QlFieldInfo existing;  // the workspace has the field of its own
        if (!dv->GetFieldInfo(QlString("VnUserID"), existing)) {
            ASSERT_TRUE(dv->CreateField("VnUserID", QlFieldInfo::Int32, 4, 0));
        }
        std::vector<int> ids;
        {
            GridQueryRs rs(dv);
            for (size_t i = 0; i < boxes.size(); ++i) {
                // AddNew opens the record, the field is set on it, and Update stores it and
                // returns its id. Values from 5000 up follow the index, so box 7 has user id 5007.
                ASSERT_NE(rs.get()->AddNew(boxes[i].get(), 0), -1);
                ASSERT_TRUE(rs.get()->SetFieldValue(QlString("VnUserID"), QlVariant(int(5000 + i))));
                ids.push_back(rs.get()->Update());
            }
        }
        for (unsigned char useUserID : {0, 1}) {
            SCOPED_TRACE(int(useUserID));
            QlTopoOperators op;
            TopoGridEnv env;
            // The flag has to be set before the build, since the ids are read off the geometries
            // that the build puts in the grid. With it set, GetID gives VnUserID in place of the
            // record id.
            env.useUserID = useUserID;
            {
                GridQueryRs rs(dv);
                ASSERT_TRUE(op.BuildTopoGrid(rs.get(), env, QlTopoOperators::GridBounds));
            }
            ASSERT_EQ(env.geometries.GetSize(), 150);
            for (int i = 0; i < 150; ++i)
                EXPECT_EQ(env.geometries[i]->GetID(), useUserID ? 5000 + i : ids[i]);
            // Each cell lists the boxes covering it, smallest first.
            for (int c = 0; c < env.GetCellCount(); ++c)
                for (int k = 1; k < env.grid[c].count; ++k) {
                    // A cell holds indexes into env.geometries, which follow the record order and
                    // so match rects. Equal areas may stand in either order.
                    const QlRect2D& a = rects[env.grid[c].indexes[k - 1]];
                    const QlRect2D& b = rects[env.grid[c].indexes[k]];
                    EXPECT_LE(a.Width() * a.Height(), b.Width() * b.Height());
                }
            // Random points, some outside; what result held stays in front.
            std::mt19937 random(9);
            std::uniform_real_distribution<double> at(-10, 120);
            QlArray<QlPoint2D> points;
            QlArray<int> pointIds;
            std::vector<int> expected = {-7, -8};
            for (int i = 0; i < 3000; ++i) {
                const QlPoint2D p(at(random), at(random));
                points.Add(p);
                pointIds.Add(100 + i);
                // The first hit ends the search: a point inside several boxes is reported once, in
                // the order of the input points.
                for (const QlRect2D& r : rects)
                    if (GridQueryInside(r, p)) {
                        expected.push_back(100 + i);
                        break;
                    }
            }
            QlArray<int> result;
            result.Add(-7);
            result.Add(-8);
            ASSERT_TRUE(op.GetBoundPointIDs(env, points, pointIds, result, 0));
            EXPECT_EQ(std::vector<int>(result.begin(), result.end()), expected);
        }
    });
}

// Cell 0 of a hand-built grid lists an empty region, a null geometry and an index past the end of
// the array. The query has to step over the three and still succeed.
TEST(QlTopoGridRecordset, BoundPointsOfAnUnreadableGeometry)
{
    QlTopoOperators op;
    TopoGridEnv env;
    env.bounds = QlRect2D(0, 10, 10, 0);
    env.cellSize = 1;
    // Ten units at cell size 1 take 11 cells, floor(10 / 1) + 1, as a point on the far bound falls
    // into an eleventh; 11 by 11 makes the 121 cells below.
    env.colCount = env.rowCount = 11;
    env.grid = new QlTopoGrid[121];
    env.geometries.Add(new QlGeoRegion);  // no points
    env.geometries.Add(nullptr);
    env.grid[0].Add(0);
    env.grid[0].Add(1);
    env.grid[0].Add(7);  // no such geometry
    QlArray<QlPoint2D> points;
    points.Add(QlPoint2D(0.5, 9.5));
    QlArray<int> pointIds;
    pointIds.Add(1);
    QlArray<int> result;
    const GridQueryRecords logged =
        GridQueryLogged([&] { EXPECT_TRUE(op.GetBoundPointIDs(env, points, pointIds, result, 0)); });
    EXPECT_EQ(logged, (GridQueryRecords{{200, 18000}}));
    EXPECT_EQ(result.GetSize(), 0);
}

// A holed disc of many vertices (so that its raster has many cells): points
// near its rings, inside and outside the interval, and on its vertices are
// held as the region's own test with the interval holds them.
TEST(QlTopoGridRecordset, BoundPointsNearRingsAsTheRegionTest)
{
    std::vector<QlPoint2D> rings;
    for (const double radius : {4.0, 2.0})
        for (int k = 0; k <= 200; ++k) {
            // k runs to 200 and wraps, so the last point of a ring is the same as its first to the
            // bit, which closes the ring: 201 points each.
            const double a = 2 * M_PI * (k % 200) / 200;
            rings.emplace_back(5 + radius * std::cos(a), 5 + radius * std::sin(a));
        }
    std::vector<int> counts = {201, 201};
    for (const double interval : {1e-10, 0.05}) {
        SCOPED_TRACE(interval);
        QlTopoOperators op;
        // A third of the points lie up to 0.08 off the vertices; at an interval of 0.05 they fall
        // on both sides of the limit, at 1e-10 nearly all lie beyond it.
        op.SetInterval(interval);
        TopoGridEnv env;
        // One cell of 12 by 12 covers the disc and the sample points, so each point gets the disc
        // as candidate and the test turns on the region check alone.
        env.bounds = QlRect2D(-1, 11, 11, -1);
        env.cellSize = 12;
        env.colCount = env.rowCount = 1;
        env.grid = new QlTopoGrid[1];
        auto* disc = new QlGeoRegion;
        disc->Make(rings.data(), counts.data(), 2);
        env.geometries.Add(disc);
        env.grid[0].Add(0);
        std::mt19937 random(17);
        std::uniform_real_distribution<double> at(0.5, 9.5), off(-0.08, 0.08);
        std::uniform_int_distribution<int> vertex(0, 401);
        QlArray<QlPoint2D> points;
        QlArray<int> pointIds;
        for (int i = 0; i < 3000; ++i) {
            QlPoint2D p(at(random), at(random));
            if (i % 3 == 1) {  // radially off a vertex by up to 0.08
                const QlPoint2D v = rings[size_t(vertex(random))];
                // r is the vertex's distance from the centre, about 4 or 2 and so not zero. A
                // positive d moves the point away from the centre, a negative one towards it.
                const double d = off(random), r = std::hypot(v.x - 5, v.y - 5);
                p = QlPoint2D(v.x + d * (v.x - 5) / r, v.y + d * (v.y - 5) / r);
            } else if (i % 3 == 2) {
                p = rings[size_t(vertex(random))];
            }
            points.Add(p);
            pointIds.Add(i);
        }
        std::vector<int> expected;
        const QlRect2D bounds = disc->GetBounds();
        for (int i = 0; i < points.GetSize(); ++i)
            if (QlRelPointRegion::IsWithin(points[i], rings.data(), counts.data(), 2, bounds, interval) != 0)
                expected.push_back(i);
        QlArray<int> result;
        ASSERT_TRUE(op.GetBoundPointIDs(env, points, pointIds, result, 0));
        EXPECT_EQ(std::vector<int>(result.begin(), result.end()), expected);
    }
}

TEST(QlTopoGridRecordset, BoundsRegistrationAndRectangleTests)
{
    OnEachProvider([](Store& store) {
        std::vector<QlRect2D> rects;
        Shapes boxes = GridQueryBoxes(300, 100, 8, 17, rects);
        QlDatasetVector* dv = store.NewDataset("Boxes", QlDataset::Region);
        ASSERT_TRUE(dv);
        Write(*dv, boxes);
        // A grid over part of the boxes: those wholly outside take no index.
        QlTopoOperators op;
        TopoGridEnv env;
        QlRect2D part(20, 70, 70, 20);
        ASSERT_TRUE(op.IniTopoGridEnv(env, part, 25));
        {
            GridQueryRs rs(dv);
            ASSERT_TRUE(op.BuildGridBounds(rs.get(), env));
        }
        std::vector<QlRect2D> kept;
        for (const QlRect2D& r : rects)
            if (GridQueryReaches(env, r))
                kept.push_back(r);
        ASSERT_GT(kept.size(), 50u);
        ASSERT_LT(kept.size(), 250u);
        ASSERT_EQ(env.objectBounds.GetSize(), int(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_NEAR(env.objectBounds[int(i)].left, kept[i].left, 1e-9);
            EXPECT_NEAR(env.objectBounds[int(i)].top, kept[i].top, 1e-9);
        }
        std::mt19937 random(4);
        std::uniform_real_distribution<double> at(-20, 120), side(0.001, 6);
        int hits = 0;
        for (int i = 0; i < 10000; ++i) {
            const double x = at(random), y = at(random);
            const QlRect2D window(x, y + side(random), x + side(random), y);
            bool expected = false;
            // A window is looked up through the grid's cells. One wholly beside the grid is
            // answered with false even where it overlaps the outer part of a kept box: if the grid
            // starts at x 20, a window from 16 to 17 misses a box from 15 to 25.
            if (GridQueryReaches(env, window))
                for (const QlRect2D& r : kept)
                    expected |= r.IsIntersect(window);
            hits += expected;
            ASSERT_EQ(bool(op.IsRectIntersect(window, env)), expected) << i;
        }
        EXPECT_GT(hits, 1000);
        EXPECT_FALSE(op.IsRectIntersect(QlRect2D(200, 50, 210, 40), env));
        EXPECT_FALSE(op.IsRectIntersect(QlRect2D(30, NAN, 40, 30), env));
    });
}

TEST(QlTopoGridRecordset, PiecesTakeTheSmallestContainingRegion)
{
    OnEachProvider([](Store& store) {
        // Nested squares about (50, 50) and random boxes over them.
        Shapes regions;
        std::vector<QlRect2D> rects;
        for (int i = 0; i < 6; ++i) {
            // Half sides 48, 41, 34, 27, 20 and 13: the centre lies in all six squares, and the
            // last and smallest has to win over the five before it, unless a random box there is
            // smaller still.
            const double h = 48 - 7 * i;
            rects.emplace_back(50 - h, 50 + h, 50 + h, 50 - h);
            regions.push_back(GridQueryBox(50 - h, 50 - h, 50 + h, 50 + h));
        }
        Shapes more = GridQueryBoxes(40, 100, 20, 31, rects);
        for (auto& shape : more)
            regions.push_back(std::move(shape));
        QlDatasetVector* dv = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_TRUE(dv);
        const std::vector<int> ids = Write(*dv, regions);
        QlTopoOperators op;
        TopoGridEnv env;
        {
            GridQueryRs rs(dv);
            ASSERT_TRUE(op.BuildTopoGrid(rs.get(), env, QlTopoOperators::GridBounds));
        }
        // Pieces: small squares anywhere, one null, one far away.
        std::mt19937 random(13);
        std::uniform_real_distribution<double> at(-5, 105);
        // pieces owns the regions and list borrows them. Growing the vector moves the smart
        // pointers, not the regions, so the pointers in list stay good.
        std::vector<std::unique_ptr<QlGeoRegion>> pieces;
        QlArray<QlGeoRegion*> list;
        for (int i = 0; i < 400; ++i) {
            const double x = at(random), y = at(random);
            pieces.push_back(std::make_unique<QlGeoRegion>());
            pieces.back()->Make(QlRect2D(x, y + 0.01, x + 0.01, y), 1);
            list.Add(pieces.back().get());
        }
        list.Add(nullptr);
        pieces.push_back(std::make_unique<QlGeoRegion>());
        pieces.back()->Make(QlRect2D(500, 501, 501, 500), 1);
        list.Add(pieces.back().get());
        const int n = list.GetSize();
        // -5 means that no region was found. It equals the starting secondID, so a piece without a
        // region can be compared directly there.
        std::vector<int> expected(n, -5);
        for (int k = 0; k < n; ++k) {
            if (!list[k])
                continue;
            const QlPoint2D p = list[k]->GetInnerPoint();
            double best = INFINITY;
            for (size_t r = 0; r < rects.size(); ++r)
                if (GridQueryInside(rects[r], p) && rects[r].Width() * rects[r].Height() < best) {
                    best = rects[r].Width() * rects[r].Height();
                    expected[k] = ids[r];
                }
        }
        for (unsigned char intoSecond : {1, 0}) {
            std::vector<TOverlayID> records(n);
            for (int k = 0; k < n; ++k)
                records[k] = TOverlayID{k, k % 3 == 0 ? -1 : 0, -5};
            // With all false a negative first identifier is passed over.
            ASSERT_TRUE(op.PolygonIntersect(env, list, records.data(), 0, intoSecond));
            for (int k = 0; k < n; ++k) {
                const int before = k % 3 == 0 ? -1 : 0;
                // With the flag set the id found goes into firstID and secondID keeps its -5; with
                // it clear it is the other way round. Piece 1 with no region keeps its firstID of
                // 0, whereas piece 3 keeps -1 even if a region holds it.
                if (intoSecond) {
                    EXPECT_EQ(records[k].firstID, k % 3 == 0 || expected[k] == -5 ? before : expected[k]) << k;
                    EXPECT_EQ(records[k].secondID, -5) << k;
                } else {
                    EXPECT_EQ(records[k].secondID, k % 3 == 0 ? -5 : expected[k]) << k;
                    EXPECT_EQ(records[k].firstID, before) << k;
                }
            }
            // Now each firstID is -1, yet with the fourth argument set the pieces are looked up
            // all the same, so records passed over before get their region here.
            for (int k = 0; k < n; ++k)
                records[k] = TOverlayID{k, -1, -5};
            ASSERT_TRUE(op.PolygonIntersect(env, list, records.data(), 1, intoSecond));
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(intoSecond ? records[k].firstID : records[k].secondID,
                          expected[k] == -5 && intoSecond ? -1 : expected[k])
                    << k;
        }
        QlArray<QlGeoRegion*> none;
        TOverlayID one{0, 0, 0};
        EXPECT_FALSE(op.PolygonIntersect(env, none, &one, 1, 1));
        EXPECT_FALSE(op.PolygonIntersect(env, list, nullptr, 1, 1));
    });
}

// IniDataset hands back a data source of its own with two region datasets in it. The datasets must
// be used before that source is closed, and the caller is the one who closes and deletes it.
TEST(QlTopoGridRecordset, ScratchDataSourceOfTheOverlays)
{
    QlTopoOperators op;
    QlDataSource* ds = nullptr;
    QlDatasetVector* source = nullptr;
    QlDatasetVector* target = nullptr;
    ASSERT_TRUE(op.IniDataset(ds, source, target));
    ASSERT_TRUE(ds && source && target);
    EXPECT_EQ(ds->GetEngineType(), QlEngineTypes::Wdb);
    EXPECT_EQ(source->GetName(), "RegionSrc");
    EXPECT_EQ(target->GetName(), "RegionTag");
    EXPECT_EQ(source->GetType(), QlDataset::Region);
    EXPECT_EQ(target->GetType(), QlDataset::Region);
    for (QlDatasetVector* dv : {source, target}) {
        Shapes shapes;
        shapes.push_back(Square(0, 0, 1));
        shapes.push_back(Square(2, 2, 1));
        const std::vector<int> ids = Write(*dv, shapes);
        EXPECT_EQ(ReadIDs(*dv), ids);
    }
    ds->Close();
    delete ds;
}
