// The rule checker: interval, the binary search, the rules without a check,
// a dispatcher over the rule codes and the region checks between two
// recordsets (pairs, holes, the faces handed out by the not-covered check).
#include "Topology/QlTopoRulesCheck.h"

#include "Geometry/QlGeoRegion.h"
#include "Topology/QlTopoGridEnv.h"

#include "TopoRulesCheckAccess.h"
#include "TopoTestKit.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>

using namespace TopoTestKit;

namespace {

using RulesAccess = QlTopoRulesCheckTestAccess;

// A region of the rings given as corner lists (closed here).
std::unique_ptr<QlGeometry> RulesTestRegion(const std::vector<std::vector<QlPoint2D>>& rings)
{
    // Rings are stored one after another in points, and counts says how many belong to each. The
    // first corner is repeated at the end of its ring, so a box of 4 corners adds 5 points and the
    // count 5. A ring must have at least one corner, since front() is called on it.
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        points.push_back(ring.front());
        counts.push_back(int(ring.size()) + 1);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// Lists the corners counterclockwise from (x0, y0) when x0 < x1 and y0 < y1, without repeating the
// first; RulesTestRegion closes the ring. An inner box made this way runs in the same direction as
// the outer one, so the hole tests do not mark holes by direction.
std::vector<QlPoint2D> RulesTestBox(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::unique_ptr<QlGeometry> RulesTestSquare(double x0, double y0, double x1, double y1)
{
    return RulesTestRegion({RulesTestBox(x0, y0, x1, y1)});
}

// A layer: geometries with their ids.
struct RulesTestLayer {
    // shapes and ids run in parallel: the geometry at index i has the id at index i. A null shape
    // stands for a record without geometry.
    std::vector<std::unique_ptr<QlGeometry>> shapes;
    std::vector<int> ids;
    // Returns the layer itself so that calls can be chained. The order of the calls is the order
    // of the records.
    RulesTestLayer& Add(std::unique_ptr<QlGeometry> shape, int id)
    {
        shapes.push_back(std::move(shape));
        ids.push_back(id);
        return *this;
    }
    // Clones the shapes, so a layer can hand out several independent recordsets. A check that
    // moves through one of them, or adds to its read count, does not affect the next.
    std::unique_ptr<MemoryRecordset> Records() const
    {
        Shapes copies;
        for (const auto& shape : shapes)
            copies.emplace_back(shape ? QlGeoFactory::CloneGeometry(shape.get()) : nullptr);
        return std::make_unique<MemoryRecordset>(std::move(copies), ids);
    }
};

using RulesTestPairs = std::vector<std::pair<int, int>>;

// Holds what both region checks gave for one pair of layers. pairs and uncovered keep the order of
// the output arrays, so comparing them also tests the order. uncoveredArea is the sum over the
// faces handed out.
struct RulesTestResult {
    bool overlapOk = false;
    bool coveredOk = false;
    RulesTestPairs pairs;
    std::vector<int> uncovered;
    std::vector<int> regionIDs;
    double uncoveredArea = 0;
};

// Runs the overlap check and then the not-covered check with the same checker, giving each its own
// recordsets so that the second does not start where the first stopped reading.
RulesTestResult RulesTestRun(const RulesTestLayer& a, const RulesTestLayer& b)
{
    RulesTestResult result;
    QlTopoRulesCheck check;
    {
        auto ra = a.Records();
        auto rb = b.Records();
        QlArray<int> idsA, idsB;
        result.overlapOk = check.TopoCheckRegionOverlap(ra.get(), rb.get(), idsA, idsB);
        EXPECT_EQ(idsA.GetSize(), idsB.GetSize());
        // Tests both sizes because the EXPECT_EQ above does not end the function when they differ;
        // without the second bound a shorter idsB would be read past its end.
        for (int i = 0; i < idsA.GetSize() && i < idsB.GetSize(); ++i)
            result.pairs.emplace_back(idsA[i], idsB[i]);
    }
    {
        auto ra = a.Records();
        auto rb = b.Records();
        QlArray<int> ids;
        QlArray<QlGeoRegion*> regions;
        result.coveredOk = check.TopoCheckRegionNotCovered(ra.get(), rb.get(), ids, regions);
        EXPECT_EQ(ids.GetSize(), regions.GetSize());
        for (int i = 0; i < ids.GetSize(); ++i)
            result.uncovered.push_back(ids[i]);
        for (int i = 0; i < regions.GetSize(); ++i) {
            result.regionIDs.push_back(regions[i]->GetID());
            // Takes the absolute value so that the sum does not depend on the sign of GetArea.
            result.uncoveredArea += std::fabs(regions[i]->GetArea());
            // The check hands the faces over to its caller, so they are deleted here after their
            // id and area are taken.
            delete regions[i];
        }
    }
    return result;
}

}  // namespace

// Follows one interval through SetInterval into the operators and the query that the checker
// holds. 1e-10 is both the starting value and the smallest one accepted, and what is finally
// stored must reach both parts.
TEST(QlTopoRulesCheck, IntervalIsKeptBelowTheFloorAndAlwaysPassedOn)
{
    QlTopoRulesCheck check;
    EXPECT_EQ(check.GetInterval(), 1e-10);
    // Puts in a value other than 1e-10 first, so that the readings below show that SetInterval
    // passes the interval on even when its argument lies under the floor.
    RulesAccess::SetMembers(check, 1e-3);
    check.SetInterval(1e-11);
    EXPECT_EQ(check.GetInterval(), 1e-10);
    EXPECT_EQ(RulesAccess::OperatorsInterval(check), 1e-10);
    EXPECT_EQ(RulesAccess::QueryInterval(check), 1e-10);
    // NaN is equal to nothing, itself included, so the comparison that follows would fail if it
    // were stored.
    check.SetInterval(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(check.GetInterval(), 1e-10);
    check.SetInterval(1e-10);
    EXPECT_EQ(check.GetInterval(), 1e-10);
    check.SetInterval(0.5);
    EXPECT_EQ(check.GetInterval(), 0.5);
    EXPECT_EQ(RulesAccess::OperatorsInterval(check), 0.5);
    EXPECT_EQ(RulesAccess::QueryInterval(check), 0.5);

    // Copying and assigning must carry the interval into the operators and the query of the new
    // object too, not only into the value that GetInterval returns.
    QlTopoRulesCheck copy(check);
    EXPECT_EQ(copy.GetInterval(), 0.5);
    EXPECT_EQ(RulesAccess::OperatorsInterval(copy), 0.5);
    EXPECT_EQ(RulesAccess::QueryInterval(copy), 0.5);
    QlTopoRulesCheck assigned;
    assigned = check;
    EXPECT_EQ(assigned.GetInterval(), 0.5);
    EXPECT_EQ(RulesAccess::OperatorsInterval(assigned), 0.5);
    EXPECT_EQ(RulesAccess::QueryInterval(assigned), 0.5);
}

TEST(QlTopoRulesCheck, FindIndexSearchesWithinTheListOnly)
{
    QlTopoRulesCheck check;
    // Ascending, as a binary search needs it.
    int list[] = {1, 3, 5, 7};
    // The cases cover a hit in the middle, at the start and at the end, then misses above, below
    // and between the entries. 5 with count 4 gives index 2, yet with count 0 it gives -1, since
    // only the first count entries belong to the list; a negative count is treated as an empty
    // list.
    const struct {
        int value;
        int count;
        int expected;
    } cases[] = {{5, 4, 2}, {1, 4, 0}, {7, 4, 3}, {8, 4, -1}, {0, 4, -1}, {4, 4, -1}, {5, 0, -1}, {1, -1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(RulesAccess::FindIndex(check, c.value, list, c.count), c.expected) << c.value << " of " << c.count;
    // With equal entries the search may stop at any of them, so the test looks at the value found
    // and leaves the index open.
    int repeated[] = {2, 2, 2};
    EXPECT_EQ(repeated[RulesAccess::FindIndex(check, 2, repeated, 3)], 2);
}

TEST(QlTopoRulesCheck, RulesWithoutACheckAnswerFixedAndTouchNothing)
{
    QlTopoRulesCheck check;
    RulesTestLayer layer;
    layer.Add(RulesTestSquare(0, 0, 1, 1), 1);
    auto a = layer.Records();
    auto b = layer.Records();
    QlArray<int> ids, others;
    // The arrays are filled beforehand so that a rule that clears or appends would be noticed at
    // the end; others starts empty for the same purpose.
    ids.Add(42);
    QlArray<QlPoint2D> points;
    points.Add(QlPoint2D(1, 2));
    QlArray<QlGeoRegion*> regions;
    regions.Add(nullptr);
    EXPECT_FALSE(check.TopoCheckRegionNotCoveredEach(a.get(), b.get(), ids, regions));
    EXPECT_FALSE(check.TopoCheckRegionNotContainPoint(a.get(), b.get(), ids));
    EXPECT_FALSE(check.TopoCheckLineOverlap(a.get(), b.get(), ids, others));
    EXPECT_FALSE(check.TopoCheckLineOverlap(a.get(), ids, others));
    EXPECT_FALSE(check.TopoCheckLineOverlapSelf(a.get(), ids));
    EXPECT_FALSE(check.TopoCheckLineIntersect(a.get(), ids));
    EXPECT_FALSE(check.TopoCheckLineIntersectSelf(a.get(), ids));
    // These two answer true while reporting nothing, unlike the rules above that answer false. A
    // caller therefore cannot take true from them as a sign that lines were examined.
    EXPECT_TRUE(check.TopoCheckLineIntersectORTouch(a.get(), ids));
    EXPECT_TRUE(check.TopoCheckLineDangleNode(a.get(), ids, points));
    EXPECT_FALSE(RulesAccess::RegionsCovered(check));
    EXPECT_TRUE(RulesAccess::GetObjectIDs(check));
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0], 42);
    EXPECT_EQ(others.GetSize(), 0);
    ASSERT_EQ(points.GetSize(), 1);
    EXPECT_EQ(points[0].x, 1);
    ASSERT_EQ(regions.GetSize(), 1);
    EXPECT_EQ(regions[0], nullptr);
    // No record was fetched from the first layer, so the answers cannot depend on its contents.
    EXPECT_EQ(a->Reads(), 0);
}

namespace {

// What the validation records of one rule: the number of entries its
// output arrays hold afterwards.
int RulesTestDispatch(QlTopoRulesCheck& check, int code, QlRecordset* a, QlDataset::DatasetType typeA, QlRecordset* b,
                      QlDataset::DatasetType typeB)
{
    QlArray<int> ids, others;
    QlArray<QlPoint2D> points;
    QlArray<QlGeoLine*> lines;
    QlArray<QlGeoRegion*> regions;
    // The return values of the checks are dropped. A rule that refuses its input and one that
    // finds nothing both end as 0 unless something was appended, and a code without a case gives 0
    // too.
    switch (code) {
    case 0:
        // Code 0 has two forms: A against B when B is a region layer, otherwise the regions of A
        // among themselves. The null test comes first because typeB is passed even when there is
        // no B.
        if (b && typeB == QlDataset::Region)
            check.TopoCheckRegionOverlap(a, b, ids, others);
        else
            check.TopoCheckRegionOverlap(a, ids, others);
        break;
    case 1: check.TopoCheckRegionGaps(a, lines); break;
    case 2: check.TopoCheckRegionNotCovered(a, b, ids, regions); break;
    case 3: check.TopoCheckRegionNotCoveredEach(a, b, ids, regions); break;
    case 4: check.TopoCheckRegionNotContained(a, b, ids); break;
    case 5: check.TopoCheckRegionNotContainPoint(a, b, ids); break;
    case 6:
        // The same choice for lines. With two region layers, as in the loop over the codes below,
        // the form with one recordset is called.
        if (b && typeB == QlDataset::Line)
            check.TopoCheckLineOverlap(a, b, ids, others);
        else
            check.TopoCheckLineOverlap(a, ids, others);
        break;
    case 7: check.TopoCheckLineOverlapSelf(a, ids); break;
    case 8: check.TopoCheckLineIntersect(a, ids); break;
    case 9: check.TopoCheckLineIntersectSelf(a, ids); break;
    case 10: check.TopoCheckLineIntersectORTouch(a, ids); break;
    case 11: check.TopoCheckLineDangleNode(a, ids, points); break;
    case 12: check.TopoCheckLinePseudoNode(a, ids, points); break;
    case 13: check.TopoCheckLineEndPointNotCovered(a, b, ids, points); break;
    case 14: check.TopoCheckPointNotContained(a, b, ids); break;
    case 15: check.TopoCheckPointNotCoveredByEndPoint(a, b, ids); break;
    case 16: check.TopoCheckBoundaryNotCovered(a, b, ids); break;
    case 17:
        // The multi-part rule is called for line and region layers only; for a point layer the
        // arrays stay empty.
        if (typeA == QlDataset::Line || typeA == QlDataset::Region)
            check.TopoCheckMultiPart(a, ids);
        break;
    default: break;
    }
    // Counted before the deletes below, which free the objects but leave the entries in the
    // arrays.
    const int n = ids.GetSize() + others.GetSize() + points.GetSize() + lines.GetSize() + regions.GetSize();
    for (int i = 0; i < regions.GetSize(); ++i)
        delete regions[i];
    for (int i = 0; i < lines.GetSize(); ++i)
        delete lines[i];
    return n;
}

}  // namespace

TEST(QlTopoRulesCheck, DispatchOverTheRuleCodesReportsWhereAChecksExists)
{
    RulesTestLayer a, b;
    a.Add(RulesTestSquare(0, 0, 2, 2), 1).Add(RulesTestSquare(5, 0, 6, 1), 2);
    b.Add(RulesTestSquare(1, 1, 3, 3), 7);
    QlTopoRulesCheck check;
    check.SetInterval(1e-8);
    std::set<int> reporting;
    // Runs one past the last rule, so code 18 takes the default branch and must report nothing.
    // New recordsets are made in each turn, as a rule may have moved through the previous ones.
    for (int code = 0; code <= 18; ++code) {
        auto ra = a.Records();
        auto rb = b.Records();
        if (RulesTestDispatch(check, code, ra.get(), QlDataset::Region, rb.get(), QlDataset::Region) > 0)
            reporting.insert(code);
    }
    // Overlap of 1 with 7, the parts of 1 and 2 outside 7, and 1 and 2 in
    // no region of B.
    EXPECT_EQ(reporting, (std::set<int>{0, 2, 4}));
    // Rule 17 on a point layer calls nothing, so its recordset is not read.
    auto ra = a.Records();
    // B may be null here because the branch for code 17 uses A alone. The records are still
    // squares; only the type argument says that they are points.
    EXPECT_EQ(RulesTestDispatch(check, 17, ra.get(), QlDataset::Point, nullptr, QlDataset::Point), 0);
    EXPECT_EQ(ra->Reads(), 0);
}

TEST(QlTopoRulesCheck, TwoRecordsetScenarios)
{
    // pairs and uncovered are the expected results in their exact order. A region of A that is
    // partly under B belongs in both.
    struct Case {
        const char* name;
        std::function<void(RulesTestLayer&, RulesTestLayer&)> make;
        RulesTestPairs pairs;
        std::vector<int> uncovered;
    };
    const Case cases[] = {
        {"identical single regions",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             // All edges coincide, which must still count as an overlap and leave no sliver behind
             // as uncovered.
             a.Add(RulesTestSquare(0, 0, 1, 1), 3);
             b.Add(RulesTestSquare(0, 0, 1, 1), 9);
         },
         {{3, 9}},
         {}},
        {"apart",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             a.Add(RulesTestSquare(0, 0, 1, 1), 3);
             b.Add(RulesTestSquare(5, 5, 6, 6), 9);
         },
         {},
         {3}},
        {"touching along an edge",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             // The shared edge x = 1 has no area, so there is no pair and region 3 is uncovered as
             // a whole.
             a.Add(RulesTestSquare(0, 0, 1, 1), 3);
             b.Add(RulesTestSquare(1, 0, 2, 1), 9);
         },
         {},
         {3}},
        {"touching at a corner",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             a.Add(RulesTestSquare(0, 0, 1, 1), 3);
             b.Add(RulesTestSquare(1, 1, 2, 2), 9);
         },
         {},
         {3}},
        {"one region over two, descending by B",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             // The regions of B meet at x = 2 and split A into two pieces of 2 by 1. Each piece
             // gives one pair, with 8 before 5, and together they cover A completely.
             a.Add(RulesTestSquare(0, 0, 4, 1), 3);
             b.Add(RulesTestSquare(-1, -1, 2, 2), 5).Add(RulesTestSquare(2, -1, 5, 2), 8);
         },
         {{3, 8}, {3, 5}},
         {}},
        {"pairs descending by A then B, once per face",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             // Each square of A shares a 1 by 1 corner with one of B, such as (1, 1) to (2, 2) for
             // 1 and 4, and keeps an L-shaped rest of area 3. The uncovered ids also descend, so 2
             // comes before 1.
             a.Add(RulesTestSquare(0, 0, 2, 2), 1).Add(RulesTestSquare(10, 0, 12, 2), 2);
             b.Add(RulesTestSquare(1, 1, 3, 3), 4).Add(RulesTestSquare(11, 1, 13, 3), 6);
         },
         {{2, 6}, {1, 4}},
         {2, 1}},
        {"A wholly inside B",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             // No edge of A meets an edge of B, so the overlap has to be found from containment
             // rather than from crossing boundaries.
             a.Add(RulesTestSquare(1, 1, 2, 2), 3);
             b.Add(RulesTestSquare(0, 0, 3, 3), 9);
         },
         {{3, 9}},
         {}},
        {"identifier 0 is an identifier",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             // 0 must not be taken for "no region": the shared corner is reported as the pair 0
             // and 0, and the rest of A as uncovered 0.
             a.Add(RulesTestSquare(0, 0, 2, 2), 0);
             b.Add(RulesTestSquare(1, 1, 3, 3), 0);
         },
         {{0, 0}},
         {0}},
        {"identifier -1 marks a hole and covers nothing",
         [](RulesTestLayer& a, RulesTestLayer& b) {
             // The first square shares the area from (1, 1) to (2, 2) with 9, yet its id of -1
             // keeps it out of the pairs and also out of the uncovered list. Only 4 is left to
             // report.
             a.Add(RulesTestSquare(0, 0, 2, 2), -1).Add(RulesTestSquare(5, 0, 6, 1), 4);
             b.Add(RulesTestSquare(1, 1, 3, 3), 9);
         },
         {},
         {4}},
        {"empty B",
         [](RulesTestLayer& a, RulesTestLayer&) { a.Add(RulesTestSquare(0, 0, 1, 1), 3); },
         {},
         {3}},
        {"empty A", [](RulesTestLayer&, RulesTestLayer& b) { b.Add(RulesTestSquare(0, 0, 1, 1), 3); }, {}, {}},
        {"both empty", [](RulesTestLayer&, RulesTestLayer&) {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulesTestLayer a, b;
        c.make(a, b);
        const RulesTestResult r = RulesTestRun(a, b);
        EXPECT_TRUE(r.overlapOk);
        EXPECT_TRUE(r.coveredOk);
        EXPECT_EQ(r.pairs, c.pairs);
        EXPECT_EQ(r.uncovered, c.uncovered);
        // Each face carries the id of the region of A it was cut from, so the ids of the faces
        // must repeat the id list entry by entry.
        EXPECT_EQ(r.regionIDs, c.uncovered);
    }
}

TEST(QlTopoRulesCheck, HolesCoverNothing)
{
    {
        SCOPED_TRACE("B inside A's unfilled hole");
        RulesTestLayer a, b;
        // The inner box becomes a hole because it lies within the outer one. B then sits at (4, 4)
        // to (6, 6), inside that hole, and meets no part of A.
        a.Add(RulesTestRegion({RulesTestBox(0, 0, 10, 10), RulesTestBox(3, 3, 7, 7)}), 1);
        b.Add(RulesTestSquare(4, 4, 6, 6), 2);
        const RulesTestResult r = RulesTestRun(a, b);
        EXPECT_TRUE(r.pairs.empty());
        EXPECT_EQ(r.uncovered, std::vector<int>{1});
        // The outer 10 by 10 less the 4 by 4 hole leaves 84; the square of B takes nothing away.
        EXPECT_NEAR(r.uncoveredArea, 100 - 16, 1e-9);
    }
    {
        SCOPED_TRACE("B fills A's hole exactly");
        RulesTestLayer a, b;
        // A and B share the whole ring of the hole but no area, so this is neither a pair nor any
        // cover for A.
        a.Add(RulesTestRegion({RulesTestBox(0, 0, 10, 10), RulesTestBox(3, 3, 7, 7)}), 1);
        b.Add(RulesTestSquare(3, 3, 7, 7), 2);
        const RulesTestResult r = RulesTestRun(a, b);
        EXPECT_TRUE(r.pairs.empty());
        EXPECT_EQ(r.uncovered, std::vector<int>{1});
    }
    {
        SCOPED_TRACE("an island of A in a hole of B");
        RulesTestLayer a, b;
        // The outer ring of B encloses the island, but the hole from (3, 3) to (7, 7) does too.
        // Nothing of B lies over it, and its full area of 2 by 2 stays uncovered.
        a.Add(RulesTestSquare(4, 4, 6, 6), 5);
        b.Add(RulesTestRegion({RulesTestBox(0, 0, 10, 10), RulesTestBox(3, 3, 7, 7)}), 2);
        const RulesTestResult r = RulesTestRun(a, b);
        EXPECT_TRUE(r.pairs.empty());
        EXPECT_EQ(r.uncovered, std::vector<int>{5});
        EXPECT_NEAR(r.uncoveredArea, 4, 1e-9);
    }
    {
        SCOPED_TRACE("a multi-part region of A over B");
        RulesTestLayer a, b;
        // The two boxes lie apart and so form two parts under the one id 4. The first is exactly
        // under B and gives the pair, the second is left over with area 1, which puts the same id
        // in both results.
        a.Add(RulesTestRegion({RulesTestBox(0, 0, 1, 1), RulesTestBox(5, 0, 6, 1)}), 4);
        b.Add(RulesTestSquare(0, 0, 1, 1), 2);
        const RulesTestResult r = RulesTestRun(a, b);
        EXPECT_EQ(r.pairs, (RulesTestPairs{{4, 2}}));
        EXPECT_EQ(r.uncovered, std::vector<int>{4});
        EXPECT_NEAR(r.uncoveredArea, 1, 1e-9);
    }
}

TEST(QlTopoRulesCheck, NotCoveredHandsOutTheUncoveredFaces)
{
    // 1 half under B, 2 apart, 3 wholly under B.
    RulesTestLayer a, b;
    a.Add(RulesTestSquare(0, 0, 2, 2), 1).Add(RulesTestSquare(10, 0, 11, 1), 2).Add(RulesTestSquare(20, 0, 21, 1), 3);
    b.Add(RulesTestSquare(1, -1, 3, 3), 7).Add(RulesTestSquare(19, -1, 22, 2), 8);
    auto ra = a.Records();
    auto rb = b.Records();
    QlTopoRulesCheck check;
    QlArray<int> ids;
    QlArray<QlGeoRegion*> regions;
    // Entries placed in advance show that the check appends: they must still be at index 0
    // afterwards, with the results following from index 1.
    ids.Add(-5);
    // This region stays owned by the unique_ptr and the array only borrows it, which is why the
    // loop that deletes the faces starts at 1.
    auto kept = std::make_unique<QlGeoRegion>();
    regions.Add(kept.get());
    ASSERT_TRUE(check.TopoCheckRegionNotCovered(ra.get(), rb.get(), ids, regions));
    ASSERT_EQ(ids.GetSize(), 3);
    ASSERT_EQ(regions.GetSize(), 3);
    EXPECT_EQ(ids[0], -5);
    EXPECT_EQ(regions[0], kept.get());
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 1);
    // Indexed like ids, with the 0 only filling the place of the entry put in beforehand. Region 2
    // is untouched with area 1; region 1 loses its half from x = 1 to 2 and keeps 2 of its 4.
    const double areas[] = {0, 1, 2};
    for (int i = 1; i < 3; ++i) {
        ASSERT_NE(regions[i], nullptr);
        EXPECT_EQ(regions[i]->GetID(), ids[i]);
        EXPECT_NEAR(std::fabs(regions[i]->GetArea()), areas[i], 1e-9);
        delete regions[i];
    }

    // The overlap check appends after what its arrays hold too.
    auto ra2 = a.Records();
    auto rb2 = b.Records();
    QlArray<int> idsA, idsB;
    idsA.Add(-1);
    idsB.Add(-2);
    // Region 2 lies under nothing and gives no pair, so two pairs follow the one entry already
    // there, with the higher id of A first.
    ASSERT_TRUE(check.TopoCheckRegionOverlap(ra2.get(), rb2.get(), idsA, idsB));
    ASSERT_EQ(idsA.GetSize(), 3);
    ASSERT_EQ(idsB.GetSize(), 3);
    EXPECT_EQ(idsA[0], -1);
    EXPECT_EQ(idsB[0], -2);
    EXPECT_EQ(std::make_pair(idsA[1], idsB[1]), std::make_pair(3, 8));
    EXPECT_EQ(std::make_pair(idsA[2], idsB[2]), std::make_pair(1, 7));
}

TEST(QlTopoRulesCheck, RefusedInputAppendsNothing)
{
    RulesTestLayer layer;
    layer.Add(RulesTestSquare(0, 0, 1, 1), 1);
    auto a = layer.Records();
    QlTopoRulesCheck check;
    QlArray<int> ids, others;
    QlArray<QlGeoRegion*> regions;
    // Logged collects the log entries written while the lambda runs. The null recordset is tried
    // on either side of the overlap check and as A of the not-covered check.
    const auto records = Logged([&] {
        EXPECT_FALSE(check.TopoCheckRegionOverlap(a.get(), nullptr, ids, others));
        EXPECT_FALSE(check.TopoCheckRegionOverlap(nullptr, a.get(), ids, others));
        EXPECT_FALSE(check.TopoCheckRegionNotCovered(nullptr, a.get(), ids, regions));
    });
    // Counts only errors with the number 30042, one for each of the three refused calls, so other
    // log entries do not disturb the test.
    int nulls = 0;
    for (const QlLogItem& item : records)
        if (item.m_nResID == 30042 && item.m_level == QlLogFile::LogError)
            ++nulls;
    EXPECT_EQ(nulls, 3);
    EXPECT_EQ(ids.GetSize() + others.GetSize() + regions.GetSize(), 0);
    // The recordset that was valid is not read either, so the test for null has to come before any
    // reading.
    EXPECT_EQ(a->Reads(), 0);
}

TEST(QlTopoRulesCheck, UnreadableAndOddGeometries)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        SCOPED_TRACE("a record without geometry and one with a NaN corner");
        RulesTestLayer a, b;
        // Only the last record is an ordinary region; it coincides with the one in B, so 3 with 9
        // is the pair to look for.
        a.Add(nullptr, 1).Add(RulesTestRegion({{{0, 0}, {nan, 0}, {1, 1}, {0, 1}}}), 2).Add(RulesTestSquare(5, 5, 6, 6), 3);
        b.Add(RulesTestSquare(5, 5, 6, 6), 9);
        QlTopoRulesCheck check;
        auto ra = a.Records();
        auto rb = b.Records();
        QlArray<int> idsA, idsB;
        const bool ok = check.TopoCheckRegionOverlap(ra.get(), rb.get(), idsA, idsB);
        ASSERT_EQ(idsA.GetSize(), idsB.GetSize());
        // Two outcomes are accepted. If the check succeeds, the odd records must not have cost the
        // pair 3 and 9; if it fails, it must leave the arrays empty rather than partly filled. A
        // set is used because neither the order nor further pairs are laid down here.
        if (ok) {
            // The readable region is still compared.
            std::set<std::pair<int, int>> pairs;
            for (int i = 0; i < idsA.GetSize(); ++i)
                pairs.insert({idsA[i], idsB[i]});
            EXPECT_EQ(pairs.count({3, 9}), 1u);
        } else {
            EXPECT_EQ(idsA.GetSize(), 0);
        }
    }
    {
        SCOPED_TRACE("a bow-tie over a square");
        RulesTestLayer a, b;
        // Taken in this order the corners make a ring whose two diagonals cross at (1, 1).
        a.Add(RulesTestRegion({{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}), 1);
        b.Add(RulesTestSquare(0, 0, 2, 2), 9);
        QlTopoRulesCheck check;
        auto ra = a.Records();
        auto rb = b.Records();
        QlArray<int> idsA, idsB;
        // Neither the answer nor the number of pairs is fixed for a ring that crosses itself. The
        // test only asks that whatever is reported names 1 and 9.
        check.TopoCheckRegionOverlap(ra.get(), rb.get(), idsA, idsB);
        for (int i = 0; i < idsA.GetSize(); ++i)
            EXPECT_EQ(std::make_pair(idsA[i], idsB[i]), std::make_pair(1, 9));
    }
}

TEST(QlTopoRulesCheck, LayersOfBothProviders)
{
    // The body runs against a store of each provider. A failing ASSERT inside it leaves only the
    // lambda.
    OnEachProvider([](Store& store) {
        QlDatasetVector* a = store.NewDataset("RulesA", QlDataset::Region);
        QlDatasetVector* b = store.NewDataset("RulesB", QlDataset::Region);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        Shapes sa, sb;
        sa.push_back(RulesTestSquare(0, 0, 2, 2));
        sa.push_back(RulesTestSquare(5, 0, 6, 1));
        sb.push_back(RulesTestSquare(1, 1, 3, 3));
        // The ids come back from the store, so the expectations below use them instead of fixed
        // numbers.
        const std::vector<int> idsOfA = Write(*a, sa);
        const std::vector<int> idsOfB = Write(*b, sb);
        QlRecordset* ra = a->Query(QlQueryDef());
        QlRecordset* rb = b->Query(QlQueryDef());
        ASSERT_NE(ra, nullptr);
        ASSERT_NE(rb, nullptr);
        QlTopoRulesCheck check;
        QlArray<int> idsA, idsB, ids;
        QlArray<QlGeoRegion*> regions;
        EXPECT_TRUE(check.TopoCheckRegionOverlap(ra, rb, idsA, idsB));
        // The same recordsets serve both checks here, so they are set back to the first record
        // after the overlap check has read them.
        ra->MoveFirst();
        rb->MoveFirst();
        EXPECT_TRUE(check.TopoCheckRegionNotCovered(ra, rb, ids, regions));
        ASSERT_EQ(idsA.GetSize(), 1);
        EXPECT_EQ(idsA[0], idsOfA[0]);
        EXPECT_EQ(idsB[0], idsOfB[0]);
        ASSERT_EQ(ids.GetSize(), 2);
        // The region written second comes first, matching the descending order seen with the
        // recordsets in memory.
        EXPECT_EQ(ids[0], idsOfA[1]);
        EXPECT_EQ(ids[1], idsOfA[0]);
        double area = 0;
        for (int i = 0; i < regions.GetSize(); ++i) {
            area += std::fabs(regions[i]->GetArea());
            delete regions[i];
        }
        // The second square counts in full with 1, and the first keeps 4 - 1 = 3 after losing its
        // corner under B.
        EXPECT_NEAR(area, 1 + 3, 1e-9);
        // A recordset goes back to the dataset whose Query returned it, once both checks are done
        // with it.
        a->ReleaseRecordset(ra);
        b->ReleaseRecordset(rb);
    });
}
