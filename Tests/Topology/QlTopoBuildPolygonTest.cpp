// Polygon building into regions: one table of cases run through both
// TopoBuildPolygon (grid search) and TopoBuildPolygonEx (exhaustive
// search), which must give the same arrays; the lattice; region
// composition from arc lists.
#include "Topology/QlTopoBuild.h"
#include "TopoTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Runs the region-array forms of polygon building and checks what they return, then drives
// ComposeRegion directly through a subclass that makes it public. PolygonTestLines writes the
// input lines, PolygonTestBuild runs one of the two searches on them and takes over the returned
// regions, and PolygonTestRun reduces these to counts and sorted faces. The array can hold null
// entries, so its size and its number of regions are checked separately. The table test builds
// twice from one dataset and compares the arrays entry by entry, down to the coordinates.
class PolygonTestBuilder : public QlTopoBuild {
public:
    using QlTopoBuild::ComposeRegion;
};

// The regions of one run, owned.
struct PolygonTestRun {
    bool ok = false;
    std::vector<std::unique_ptr<QlGeoRegion>> regions;  // null where the array held null

    // Counts the regions without the null entries. A single closed line gives an array of size 3
    // but a count of 1.
    int Count() const
    {
        return int(std::count_if(regions.begin(), regions.end(), [](const auto& r) { return r != nullptr; }));
    }
    // (area, holes) of the regions, sorted.
    std::vector<std::pair<double, int>> Faces() const
    {
        std::vector<std::pair<double, int>> faces;
        for (const auto& r : regions)
            if (r)
                faces.emplace_back(r->GetArea(), r->GetSubCount() - 1);
        // Pairs sort by area and then by holes, so the expected lists in the table must be in that
        // order too: the holed square of area 8 comes after the inner one of area 1, whatever the
        // array order was.
        std::sort(faces.begin(), faces.end());
        return faces;
    }
};

// Runs one search with a builder of its own. The argument front puts that many null entries into
// the array beforehand, to show what the operation does with an array that is not empty.
PolygonTestRun PolygonTestBuild(QlDatasetVector* dataset, bool exhaustive, int front = 0)
{
    PolygonTestRun run;
    QlArray<QlGeoRegion*> regions;
    for (int i = 0; i < front; ++i)
        regions.Add(nullptr);
    QlTopoBuild builder;
    run.ok = exhaustive ? builder.TopoBuildPolygonEx(dataset, regions) : builder.TopoBuildPolygon(dataset, regions);
    // The raw pointers move into unique_ptr here, null ones included, so positions are kept and
    // the regions are freed with the run. The array must not be used to delete them as well.
    for (int i = 0; i < regions.GetSize(); ++i)
        run.regions.emplace_back(regions[i]);
    return run;
}

// Lines written with their VnTopoError values (0 where not given).
QlDatasetVector* PolygonTestLines(Store& store, const Shapes& shapes, const std::vector<int>& errors = {})
{
    // No side fields are created here, because the region-array forms are checked through the
    // array they fill.
    QlDatasetVector* dataset = store.NewDataset("PolygonLines", QlDataset::Line);
    if (!dataset)
        return nullptr;
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    for (size_t i = 0; i < shapes.size(); ++i) {
        rs->AddNew(shapes[i].get(), 0);
        // The field has to be set before Update writes the new record. A shorter errors list
        // leaves the remaining lines at their default.
        if (i < errors.size())
            rs->SetFieldValue(QlString("VnTopoError"), QlVariant(errors[i]));
        EXPECT_GT(rs->Update(), 0);
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

// Two regions are the same when their parts, points and point order agree. A ring that starts at
// another corner counts as different, which is stricter than comparing shapes.
bool PolygonTestSameRegion(const QlGeoRegion& a, const QlGeoRegion& b)
{
    // The counts are compared first, so the loops below can index both regions with the limits of
    // one.
    if (a.GetSubCount() != b.GetSubCount() || a.GetPointCount() != b.GetPointCount())
        return false;
    for (int i = 0; i < a.GetSubCount(); ++i)
        if (a.GetSubPntCount(i) != b.GetSubPntCount(i))
            return false;
    // The points of the parts follow one another in one block, so a single walk from part 0 covers
    // the holes too. Coordinates are compared exactly, without a tolerance, since both searches
    // start from the same stored lines.
    const QlPoint2D* p = a.GetPoints(0);
    const QlPoint2D* q = b.GetPoints(0);
    for (int i = 0; i < a.GetPointCount(); ++i)
        if (p[i].x != q[i].x || p[i].y != q[i].y)
            return false;
    return true;
}

// The start point is repeated at the end, so the single line is a closed arc.
std::unique_ptr<QlGeometry> PolygonTestSquare(double x, double y, double side)
{
    return Line({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}});
}

// One row of the table. The errors pair with the shapes by position, faces must be listed in
// sorted order to match Faces(), and both entries and faces are compared only when ok is true.
struct PolygonTestCase {
    const char* name;
    std::function<Shapes()> shapes;
    std::vector<int> errors;
    bool ok;
    int entries;  // the array's size on success
    std::vector<std::pair<double, int>> faces;
};

}  // namespace

TEST(QlTopoBuildPolygon, CasesGiveTheSameArraysThroughBothSearches)
{
    const PolygonTestCase cases[] = {
        {"one closed line",
         [] {
             Shapes s;
             // The array has three entries for one face, so two of them are null. This is the base
             // that the other rows can be compared with.
             s.push_back(PolygonTestSquare(0, 0, 1));
             return s;
         },
         {}, true, 3, {{1, 0}}},
        {"two squares sharing a side",
         [] {
             Shapes s;
             s.push_back(Line({{1, 0}, {0, 0}, {0, 1}, {1, 1}}));
             s.push_back(Line({{1, 0}, {1, 1}}));
             s.push_back(Line({{1, 0}, {2, 0}, {2, 1}, {1, 1}}));
             return s;
         },
         {}, true, 4, {{1, 0}, {1, 0}}},
        {"a square inside a square",
         [] {
             Shapes s;
             // The outer face has area 9 - 1 = 8 and one hole. The row expects five entries, two
             // of them regions.
             s.push_back(PolygonTestSquare(0, 0, 3));
             s.push_back(PolygonTestSquare(1, 1, 1));
             return s;
         },
         {}, true, 5, {{1, 0}, {8, 1}}},
        {"dangles inside, outside and on a corner",
         [] {
             Shapes s;
             // The three open lines change nothing: the row expects the same three entries as a
             // lone square, with the full area 2 * 2 = 4 and no hole from the line inside.
             s.push_back(PolygonTestSquare(0, 0, 2));
             s.push_back(Line({{2, 2}, {3, 3}}));
             s.push_back(Line({{0.5, 0.5}, {1, 1}}));
             s.push_back(Line({{4, 0}, {4, 1}, {5, 1}}));
             return s;
         },
         {}, true, 3, {{4, 0}}},
        {"twin lines",
         [] {
             Shapes s;
             // The twins enclose no area, so the run succeeds with one entry, and that entry is
             // null.
             s.push_back(Line({{0, 0}, {1, 1}}));
             s.push_back(Line({{0, 0}, {1, 1}}));
             return s;
         },
         {}, true, 1, {}},
        {"two squares joined by one line (three arcs)",
         [] {
             Shapes s;
             s.push_back(Line({{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}));
             s.push_back(Line({{1, 0}, {2, 0}}));
             s.push_back(Line({{2, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 0}}));
             return s;
         },
         {}, true, 5, {{1, 0}, {1, 0}}},
        {"two squares joined by one line and a square apart (four arcs)",
         [] {
             Shapes s;
             s.push_back(Line({{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}));
             s.push_back(Line({{1, 0}, {2, 0}}));
             s.push_back(Line({{2, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 0}}));
             // The square apart adds two entries to the five of the row before, one region of area
             // 4 and one null, which makes seven.
             s.push_back(PolygonTestSquare(5, 5, 2));
             return s;
         },
         {}, true, 7, {{1, 0}, {1, 0}, {4, 0}}},
        {"every line with VnTopoError 1",
         [] {
             Shapes s;
             // With the value 1 on both lines no line is left to build from, and the result is
             // false instead of an empty success.
             s.push_back(PolygonTestSquare(0, 0, 1));
             s.push_back(PolygonTestSquare(2, 0, 1));
             return s;
         },
         {1, 1}, false, 0, {}},
        {"VnTopoError other than 0 and 1 leaves the line out",
         [] {
             Shapes s;
             s.push_back(PolygonTestSquare(0, 0, 1));
             // This diagonal would cut the square into two triangles of area 0.5. The single
             // expected face of area 1 shows that the value -3 kept it out.
             s.push_back(Line({{0, 0}, {1, 1}}));
             return s;
         },
         {0, -3}, true, 3, {{1, 0}}},
        {"an open bent line",
         [] {
             Shapes s;
             s.push_back(Line({{0, 0}, {1, 0}, {1, 1}}));
             return s;
         },
         {}, true, 1, {}},
        {"a single horizontal line",
         [] {
             Shapes s;
             s.push_back(Line({{0, 0}, {1, 0}}));
             return s;
         },
         {}, false, 0, {}},
        {"a multi-part line read as one point array",
         [] {
             Shapes s;
             auto line = std::make_unique<QlGeoLine>();
             // The parts have two and three points, with a gap between (2, 0) and (2, 2). Read as
             // one array the five points close into a 2 by 2 square, hence the area 4.
             const QlPoint2D points[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
             const int counts[] = {2, 3};
             line->Make(points, counts, 2);
             s.push_back(std::move(line));
             return s;
         },
         {}, true, 3, {{4, 0}}},
    };
    for (const PolygonTestCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnEachProvider([&](Store& store) {
            QlDatasetVector* dataset = PolygonTestLines(store, c.shapes(), c.errors);
            ASSERT_NE(dataset, nullptr);
            PolygonTestRun grid = PolygonTestBuild(dataset, false);
            PolygonTestRun exhaustive = PolygonTestBuild(dataset, true);
            EXPECT_EQ(grid.ok, c.ok);
            EXPECT_EQ(exhaustive.ok, c.ok);
            // After a failure the table has nothing to say about the array, but the comparison of
            // the two searches below still applies.
            if (c.ok) {
                EXPECT_EQ(int(grid.regions.size()), c.entries);
                EXPECT_EQ(grid.Faces(), c.faces);
            }
            // Both arrays are indexed with the same i below, so a difference in size has to end
            // the check here.
            ASSERT_EQ(grid.regions.size(), exhaustive.regions.size());
            for (size_t i = 0; i < grid.regions.size(); ++i) {
                // Null entries must sit at the same positions in both arrays, and the check also
                // guards the dereference of both pointers that follows.
                ASSERT_EQ(grid.regions[i] == nullptr, exhaustive.regions[i] == nullptr) << "entry " << i;
                if (grid.regions[i]) {
                    EXPECT_TRUE(PolygonTestSameRegion(*grid.regions[i], *exhaustive.regions[i])) << "entry " << i;
                }
            }
        });
    }
}

// The inner square is a hole of the outer one and a region of its own.
TEST(QlTopoBuildPolygon, HoleIsTheInnerOutline)
{
    OnEachProvider([](Store& store) {
        Shapes s;
        s.push_back(PolygonTestSquare(0, 0, 3));
        s.push_back(PolygonTestSquare(1, 1, 1));
        QlDatasetVector* dataset = PolygonTestLines(store, s);
        ASSERT_NE(dataset, nullptr);
        PolygonTestRun run = PolygonTestBuild(dataset, false);
        ASSERT_TRUE(run.ok);
        int holed = 0;
        for (const auto& r : run.regions) {
            // Two parts mean an outline and one hole, which picks the outer square; the inner one
            // has a single part and is passed over.
            if (!r || r->GetSubCount() != 2)
                continue;
            ++holed;
            // The point (0.5, 0.5) lies between the two outlines and belongs to the region, while
            // (1.5, 1.5) is the middle of the hole. The hole keeps five points because its closing
            // point is stored.
            EXPECT_TRUE(r->PtInRegion(QlPoint2D(0.5, 0.5), 0));
            EXPECT_FALSE(r->PtInRegion(QlPoint2D(1.5, 1.5), 0));
            EXPECT_EQ(r->GetSubPntCount(1), 5);
        }
        EXPECT_EQ(holed, 1);
        EXPECT_EQ(run.Count(), 2);
    });
}

// Entries the caller had stay in front; the operation's follow them.
TEST(QlTopoBuildPolygon, ResultsFollowTheCallersEntries)
{
    OnEachProvider([](Store& store) {
        Shapes s;
        s.push_back(PolygonTestSquare(0, 0, 1));
        QlDatasetVector* dataset = PolygonTestLines(store, s);
        ASSERT_NE(dataset, nullptr);
        for (bool exhaustive : {false, true}) {
            PolygonTestRun run = PolygonTestBuild(dataset, exhaustive, 2);
            ASSERT_TRUE(run.ok);
            // Two entries from the caller and the three that one closed line gives make five. Had
            // the array been cleared first, the size would be 3.
            ASSERT_EQ(run.regions.size(), 5u);
            EXPECT_EQ(run.regions[0], nullptr);
            EXPECT_EQ(run.regions[1], nullptr);
            EXPECT_EQ(run.Count(), 1);
        }
    });
}

// The pieces of an N x N lattice: (N - 1)^2 unit squares.
TEST(QlTopoBuildPolygon, LatticePiecesGiveUnitSquares)
{
    // With N = 6 the lattice has 2 * 6 * 5 = 60 arcs and 5 * 5 = 25 squares. Inner nodes join four
    // arcs, so a wrong turn at a node would merge squares and change the count or the areas.
    const int N = 6;
    OnEachProvider([&](Store& store) {
        Shapes s;
        for (int r = 0; r < N; ++r)
            for (int c = 0; c < N; ++c) {
                if (c + 1 < N)
                    s.push_back(Line({{double(c), double(r)}, {double(c + 1), double(r)}}));
                if (r + 1 < N)
                    s.push_back(Line({{double(c), double(r)}, {double(c), double(r + 1)}}));
            }
        QlDatasetVector* dataset = PolygonTestLines(store, s);
        ASSERT_NE(dataset, nullptr);
        for (bool exhaustive : {false, true}) {
            PolygonTestRun run = PolygonTestBuild(dataset, exhaustive);
            ASSERT_TRUE(run.ok);
            const auto faces = run.Faces();
            ASSERT_EQ(int(faces.size()), (N - 1) * (N - 1));
            for (const auto& f : faces)
                EXPECT_NEAR(f.first, 1, 1e-12);
        }
    });
}

TEST(QlTopoBuildPolygon, ComposeRegionJoinsArcsInWalkingOrder)
{
    OnEachProvider([](Store& store) {
        Shapes s;
        s.push_back(Line({{0, 0}, {1, 0}, {1, 1}, {0, 0}}));  // arc 1, closed
        s.push_back(Line({{0, 0}, {2, 0}, {2, 2}}));          // arc 2: A to B
        s.push_back(Line({{0, 2}, {2, 2}}));                  // arc 3: C to B
        s.push_back(Line({{0, 2}, {0, 0}}));                  // arc 4: C to A
        QlDatasetVector* dataset = PolygonTestLines(store, s);
        ASSERT_NE(dataset, nullptr);
        // This form of ComposeRegion finds its arcs through a list of record ids. Ring number 2
        // means the second id in the list, so the ids are read back rather than assumed to be 1 to
        // 4.
        const std::vector<int> written = ReadIDs(*dataset);
        ASSERT_EQ(written.size(), 4u);
        QlArray<int> ids;
        for (int id : written)
            ids.Add(id);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        PolygonTestBuilder builder;
        auto outline = [&](std::vector<int> ring, QlArray<int>& list, bool& ok) {
            // The pointer goes in as null and the call has to supply a region, even when it
            // returns false. The lambda deletes it after copying the points out.
            QlGeoRegion* region = nullptr;
            ok = builder.ComposeRegion(region, rs, ring.data(), int(ring.size()), list);
            std::vector<QlPoint2D> points;
            EXPECT_NE(region, nullptr);
            if (region && region->GetPointCount() > 0)
                points.assign(region->GetPoints(0), region->GetPoints(0) + region->GetPointCount());
            delete region;
            return points;
        };
        bool ok = false;
        using P = std::vector<QlPoint2D>;
        EXPECT_EQ(outline({1}, ids, ok), (P{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
        EXPECT_TRUE(ok);
        EXPECT_EQ(outline({-1}, ids, ok), (P{{0, 0}, {1, 1}, {1, 0}, {0, 0}}));
        EXPECT_TRUE(ok);
        // +2, -3, +4: A to B, B back to C, C to A.
        EXPECT_EQ(outline({2, -3, 4}, ids, ok), (P{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}));
        EXPECT_TRUE(ok);
        // A first arc that cannot be read: the next is taken as a later
        // entry, without its first point; too few points: false.
        QlArray<int> missing;
        // No record has the id -99, so arc 1 cannot be read. The other ids keep their places in
        // the list, which leaves the meaning of 2, 3 and 4 unchanged.
        missing.Add(-99);
        for (int i = 1; i < 4; ++i)
            missing.Add(written[i]);
        // Arc 2 without its first point gives (2, 0), (2, 2), arc 3 reversed adds (0, 2) and arc 4
        // adds (0, 0). The ring is open at that point, so (2, 0) is repeated to close it.
        EXPECT_EQ(outline({1, 2, -3, 4}, missing, ok), (P{{2, 0}, {2, 2}, {0, 2}, {0, 0}, {2, 0}}));
        EXPECT_TRUE(ok);
        // Here the unreadable arc leaves just (0, 2) from arc 3 and (0, 0) from arc 4. Two points
        // make no ring, so the region stays empty.
        EXPECT_EQ(outline({1, -3, 4}, missing, ok), P{});
        EXPECT_FALSE(ok);
        // No entries, an arc number out of the list: false, a new empty region.
        EXPECT_EQ(outline({}, ids, ok), P{});
        EXPECT_FALSE(ok);
        // The list has four ids, so 9 names no arc and the ring ends up without points.
        EXPECT_EQ(outline({9}, ids, ok), P{});
        EXPECT_FALSE(ok);
        // A region passed in is replaced by the ring's outline.
        QlGeoRegion* region = new QlGeoRegion;
        // The region starts out holding a rectangle. The four points counted after the call are
        // those of arc 1 alone, so the old outline was not kept beside the new one.
        region->Make(QlRect2D(10, 20, 20, 10), 0);
        int ring[] = {1};
        EXPECT_TRUE(builder.ComposeRegion(region, rs, ring, 1, ids));
        EXPECT_EQ(region->GetPointCount(), 4);
        // The region was allocated by the test and still belongs to it after the call, so it is
        // deleted here.
        delete region;
        dataset->ReleaseRecordset(rs);
    });
}
