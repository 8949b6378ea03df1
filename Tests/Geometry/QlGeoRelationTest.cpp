// The spatial relations: a table of cases over points, multi-points, lines,
// regions and the shapes, the rules of the predicates that go by type code,
// and texts and compounds, which relate to nothing.
#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRelation.h"
#include "Geometry/QlGeoText.h"
#include "Algorithm/QlPoint3D.h"
#include "GeometryTestLog.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Source prefix handed to TakeIdsFrom, so that the log checks below count the records of the
// relation code alone.
constexpr const char* kSource = "Src/Geometry/QlGeoRelation";

using Predicate = unsigned char (*)(const QlGeometry*, const QlGeometry*);

// Ties a predicate to its name, so that a loop can skip it by name and a failure can say which one
// answered wrongly.
struct Named {
    const char* name;
    Predicate fn;
};

// Walked by TextsAndCompoundsRelateToNothing, which covers a predicate only if it has a row here.
// That test also compares the name strings to find its exemptions, so a name respelled here must
// be respelled there.
const Named kAll[] = {
    {"IsExtentIntersect", QlGeoRelation::IsExtentIntersect},
    {"IsCommonLine", QlGeoRelation::IsCommonLine},
    {"IsAreaIntersect", QlGeoRelation::IsAreaIntersect},
    {"IsCentroidInPolygon", QlGeoRelation::IsCentroidInPolygon},
    {"IsCommonPoint", QlGeoRelation::IsCommonPoint},
    {"IsTouch", QlGeoRelation::IsTouch},
    {"IsCross", QlGeoRelation::IsCross},
    {"IsOverlap", QlGeoRelation::IsOverlap},
    {"IsContain", QlGeoRelation::IsContain},
    {"IsWithin", QlGeoRelation::IsWithin},
    {"IsDisjoint", QlGeoRelation::IsDisjoint},
    {"IsTangent", QlGeoRelation::IsTangent},
    {"IsContainNoTouch", QlGeoRelation::IsContainNoTouch},
    {"IsWithinNoTouch", QlGeoRelation::IsWithinNoTouch},
    {"IsContainOrOverlap", QlGeoRelation::IsContainOrOverlap},
    {"IsTouchNoCross", QlGeoRelation::IsTouchNoCross},
    {"IsCommonPointOrCross", QlGeoRelation::IsCommonPointOrCross},
    {"IsAreaIntersectsNoContain", QlGeoRelation::IsAreaIntersectsNoContain},
    {"IsAreaIntersectOrTouch", QlGeoRelation::IsAreaIntersectOrTouch},
    {"IsCommonLineOrOverlap", QlGeoRelation::IsCommonLineOrOverlap},
    {"IsCommonLineAndOverlap", QlGeoRelation::IsCommonLineAndOverlap},
    {"IsIdentical", QlGeoRelation::IsIdentical},
};

// Returned as the base type, because the predicates take QlGeometry pointers and the fixtures of
// different kinds can then share one table.
std::unique_ptr<QlGeometry> Point(double x, double y)
{
    auto p = std::make_unique<QlGeoPoint>();
    p->Make(x, y);
    return p;
}

std::unique_ptr<QlGeometry> Multi(const Points& points)
{
    auto m = std::make_unique<QlGeoMultiPoint>();
    m->Make(points.data(), static_cast<int>(points.size()));
    return m;
}

// The sizes cut the points into parts in order: four points with {2, 2} give two separate
// segments, with nothing joining the second point to the third.
std::unique_ptr<QlGeometry> Lines(const Points& points, const Sizes& sizes)
{
    return std::make_unique<QlGeoLine>(Line(points, sizes));
}

std::unique_ptr<QlGeometry> Lines(const Points& points)
{
    return std::make_unique<QlGeoLine>(Line(points));
}

std::unique_ptr<QlGeometry> Rings(std::initializer_list<Points> rings)
{
    return std::make_unique<QlGeoRegion>(Region(rings));
}

// GoogleTest builds a new fixture object for each test, so the shapes are not shared between
// tests. The raw pointers from get() stay valid for the whole test body, as the members own the
// shapes.
class QlGeoRelationTest : public LoggedTest {
protected:
    // The fixtures, each a kind the tables know.
    std::unique_ptr<QlGeometry> square = Rings({Square(0, 0, 10)});        // region
    // The hole is what matters here: (5, 5) lies in it, so a point or a centroid there is inside
    // the outer ring and yet outside the region.
    std::unique_ptr<QlGeometry> donut = std::make_unique<QlGeoRegion>(Donut());                  // region with a hole
    std::unique_ptr<QlGeometry> centre = Point(5, 5);                        // point inside square, in donut's hole
    // Lies on the edge x = 10 between y = 0 and y = 10 and is no vertex of the square. That
    // separates predicates that look at the boundary, as IsTouch does, from IsCommonPoint, which
    // wants shared vertices.
    std::unique_ptr<QlGeometry> corner = Point(10, 4);                       // on square's boundary
    // Both ends stay one unit clear of the square's edges, so the line is within the square
    // without touching its boundary.
    std::unique_ptr<QlGeometry> diagonal = Lines({{1, 1}, {9, 9}});          // inside square
    // Both vertices are outside; the line enters at (0, 5) and leaves at (10, 5). A test of
    // vertices alone would miss that it passes through the square.
    std::unique_ptr<QlGeometry> through = Lines({{-5, 5}, {15, 5}});         // crosses square
    // The parts cover x from 0 to 2 and from 4 to 6 on y = 0. The stretch between them belongs to
    // no segment, though it lies within the bounds.
    std::unique_ptr<QlGeometry> twoParts = Lines({{0, 0}, {2, 0}, {4, 0}, {6, 0}}, {2, 2});
    // One point inside the square and one outside: enough to share area with it, not enough to be
    // within it.
    std::unique_ptr<QlGeometry> pair = Multi({{5, 5}, {20, 20}});
    // Spans 2 to 8 both ways, strictly inside the square. Filled by SetUp, null until then.
    std::unique_ptr<QlGeometry> circle;
    // The three points given in SetUp lie on the circle of radius 10 about (5, 0). That circle
    // meets the square's sides x = 0 and x = 10 at a height of about 8.66, which is why the arc
    // crosses the square.
    std::unique_ptr<QlGeometry> arc;

    // The circle and the arc are made here and not in member initialisers because ASSERT_TRUE
    // needs a void function to return from. A fatal failure here keeps GoogleTest from running the
    // test body, so no test meets a null circle or arc.
    void SetUp() override
    {
        LoggedTest::SetUp();
        auto c = std::make_unique<QlGeoCircle>();
        ASSERT_TRUE(c->Make(QlPoint2D(5, 5), 3));
        circle = std::move(c);
        auto a = std::make_unique<QlGeoArc>();
        ASSERT_TRUE(a->Make(QlPoint2D(-5, 0), QlPoint2D(5, 10), QlPoint2D(15, 0)));
        arc = std::move(a);
    }
};

// One row of the table. The geometry pointers do not own, so what they point to must outlive the
// table; this is why the test keeps its extra shapes in named locals. The order of g1 and g2
// counts: IsWithin asks whether g1 lies in g2, IsContain whether g2 lies in g1.
struct Expect {
    const char* what;
    Predicate fn;
    const QlGeometry* g1;
    const QlGeometry* g2;
    // Compared exactly, so a predicate has to answer 1 for true and not just some nonzero value.
    unsigned char answer;
};

TEST_F(QlGeoRelationTest, TableOfCases)
{
    // A second object with the coordinates of centre, so the equal-point rows rest on coordinates
    // and not on the same pointer given twice.
    const auto p55 = Point(5, 5);
    const auto first = Point(0, 0);   // the first point of twoParts
    const auto second = Point(4, 0);  // the first point of its second part
    const auto gap = Point(3, 0);     // between its parts, on no segment
    const auto far = Rings({Square(100, 100, 5)});
    // Covers 5 to 15 both ways and shares the block from 5 to 10 with the square, while each keeps
    // area of its own; without that it would be containment, not overlap.
    const auto overlapping = Rings({Square(5, 5, 10)});
    // Shares x from 1 to 2 and from 4 to 5 with twoParts. It also runs over the gap, and twoParts
    // goes on to 0 and 6, so neither line contains the other and the answer is overlap.
    const auto along = Lines({{1, 0}, {5, 0}});
    // Meets diagonal at (5, 5), which is in the interior of both lines.
    const auto crossing = Lines({{0, 10}, {10, 0}});
    // Shares the stretch of x = 10 from y = 0 to 5 with the square and no area, as tangency
    // requires.
    const auto neighbour = Rings({Square(10, 0, 5)});
    const Expect cases[] = {
        // Two equal points.
        {"equal points touch", QlGeoRelation::IsTouch, centre.get(), p55.get(), 1},
        {"equal points are not disjoint", QlGeoRelation::IsDisjoint, centre.get(), p55.get(), 0},
        {"equal point within", QlGeoRelation::IsWithin, centre.get(), p55.get(), 1},
        {"equal point contains", QlGeoRelation::IsContain, centre.get(), p55.get(), 1},
        {"equal points do not overlap", QlGeoRelation::IsOverlap, centre.get(), p55.get(), 0},
        // A point at the first point of a part: within and touching.
        {"first point within", QlGeoRelation::IsWithin, first.get(), twoParts.get(), 1},
        {"first point touches", QlGeoRelation::IsTouch, first.get(), twoParts.get(), 1},
        {"second part's first point touches", QlGeoRelation::IsTouch, second.get(), twoParts.get(), 1},
        {"gap point does not touch", QlGeoRelation::IsTouch, gap.get(), twoParts.get(), 0},
        {"gap point is disjoint", QlGeoRelation::IsDisjoint, gap.get(), twoParts.get(), 1},
        {"gap point not within", QlGeoRelation::IsWithin, gap.get(), twoParts.get(), 0},
        // A point on a region's boundary.
        {"boundary point within", QlGeoRelation::IsWithin, corner.get(), square.get(), 1},
        {"boundary point touches", QlGeoRelation::IsTouch, corner.get(), square.get(), 1},
        {"boundary point shares no area", QlGeoRelation::IsAreaIntersect, corner.get(), square.get(), 0},
        {"inside point shares area", QlGeoRelation::IsAreaIntersect, centre.get(), square.get(), 1},
        {"point in a hole", QlGeoRelation::IsWithin, centre.get(), donut.get(), 0},
        {"region contains its inner line", QlGeoRelation::IsContain, square.get(), diagonal.get(), 1},
        {"inner line within, not touching", QlGeoRelation::IsWithinNoTouch, diagonal.get(), square.get(), 1},
        {"line through the region crosses it", QlGeoRelation::IsCross, through.get(), square.get(), 1},
        {"inner line does not cross", QlGeoRelation::IsCross, diagonal.get(), square.get(), 0},
        {"crossing lines cross", QlGeoRelation::IsCross, diagonal.get(), crossing.get(), 1},
        {"lines sharing a stretch overlap", QlGeoRelation::IsOverlap, along.get(), twoParts.get(), 1},
        {"overlapping regions overlap", QlGeoRelation::IsOverlap, square.get(), overlapping.get(), 1},
        {"nested regions do not overlap", QlGeoRelation::IsOverlap, square.get(), circle.get(), 0},
        {"square contains the circle", QlGeoRelation::IsContain, square.get(), circle.get(), 1},
        {"far regions are disjoint", QlGeoRelation::IsDisjoint, square.get(), far.get(), 1},
        {"far regions' extents", QlGeoRelation::IsExtentIntersect, square.get(), far.get(), 0},
        {"the arc crosses the square", QlGeoRelation::IsCross, arc.get(), square.get(), 1},
        {"the circle holds the centre", QlGeoRelation::IsContain, circle.get(), centre.get(), 1},
        {"multi-point partly outside", QlGeoRelation::IsWithin, pair.get(), square.get(), 0},
        {"multi-point shares area", QlGeoRelation::IsAreaIntersect, square.get(), pair.get(), 1},
        {"regions sharing an edge are tangent", QlGeoRelation::IsTangent, square.get(), neighbour.get(), 1},
    };
    // EXPECT_EQ lets the remaining rows run after a failure, and the row's text identifies the one
    // that failed.
    for (const Expect& c : cases)
        EXPECT_EQ(c.fn(c.g1, c.g2), c.answer) << c.what;
}

TEST_F(QlGeoRelationTest, AreaIntersectIsSymmetricForLinesAndRegions)
{
    // Vertices outside, one segment through the region: by its midpoint;
    // a segment passing a corner: by the crossing test.
    const auto midway = Lines({{-5, 5}, {15, 5}});
    // The first segment follows y = x + 10 and so passes exactly through the square's corner (0,
    // 10). Only the agreement of both argument orders is checked for this line; no fixed answer is
    // set for it below.
    const auto slanted = Lines({{-2, 8}, {4, 14}, {30, 14}});
    const auto outside = Lines({{20, 0}, {30, 0}});
    // Symmetry alone would also hold if both orders were wrong in the same way, so the lines after
    // the loop fix the answers of the plain cases.
    for (const QlGeometry* line : {midway.get(), slanted.get(), outside.get(), diagonal.get()})
        EXPECT_EQ(QlGeoRelation::IsAreaIntersect(line, square.get()),
                  QlGeoRelation::IsAreaIntersect(square.get(), line));
    EXPECT_EQ(QlGeoRelation::IsAreaIntersect(midway.get(), square.get()), 1);
    EXPECT_EQ(QlGeoRelation::IsAreaIntersect(outside.get(), square.get()), 0);
    // These two lines cross at (5, 5), but two lines have no area to share.
    EXPECT_EQ(QlGeoRelation::IsAreaIntersect(diagonal.get(), through.get()), 0);
}

TEST_F(QlGeoRelationTest, CommonLineAndCommonPointGoByType)
{
    // A line running along the square's edge the other way.
    const auto edge = Lines({{10, 10}, {10, 0}});
    EXPECT_EQ(QlGeoRelation::IsCommonLine(edge.get(), square.get()), 1);
    EXPECT_EQ(QlGeoRelation::IsCommonLine(square.get(), edge.get()), 1);
    // The line meets the boundary only at the points (0, 5) and (10, 5), and single points are not
    // a common line.
    EXPECT_EQ(QlGeoRelation::IsCommonLine(through.get(), square.get()), 0);
    // The same two positions as edge, with a measure added. Since edge gives 1, the 0 expected
    // here comes from the type and not from the position.
    const QlPoint3D measured[] = {{10, 10, 0}, {10, 0, 1}};
    QlGeoLineM lineM;
    ASSERT_EQ(lineM.Make(measured, 2), 1);
    EXPECT_EQ(QlGeoRelation::IsCommonLine(&lineM, square.get()), 0);
    EXPECT_EQ(QlGeoRelation::IsCommonLine(circle.get(), square.get()), 0);

    // The ends of edge, (10, 10) and (10, 0), are both vertices of the square.
    EXPECT_EQ(QlGeoRelation::IsCommonPoint(edge.get(), square.get()), 1);
    EXPECT_EQ(QlGeoRelation::IsCommonPoint(corner.get(), square.get()), 0);  // not a vertex
    EXPECT_EQ(QlGeoRelation::IsCommonPoint(circle.get(), square.get()), 0);

    // Its centroid is (5, 5), inside the square but in the donut's hole. The polygon is the first
    // argument, and the second gives the centroid.
    const auto inner = Rings({Square(4, 4, 2)});
    EXPECT_EQ(QlGeoRelation::IsCentroidInPolygon(square.get(), inner.get()), 1);
    EXPECT_EQ(QlGeoRelation::IsCentroidInPolygon(donut.get(), inner.get()), 0);
    // The circle's centre is (5, 5) too, so position would allow a 1; the type of the second
    // argument decides.
    EXPECT_EQ(QlGeoRelation::IsCentroidInPolygon(square.get(), circle.get()), 0);
}

TEST_F(QlGeoRelationTest, Identical)
{
    // The same three points in another order must be identical, so points cannot be compared index
    // by index.
    const auto abc = Multi({{1, 1}, {2, 2}, {3, 3}});
    const auto cab = Multi({{3, 3}, {1, 1}, {2, 2}});
    // Equal counts, equal bounds and the same distinct points as abb; only the repeats differ. A
    // test that merely looks for some match for every point would call them identical, so a
    // matched point must not be used twice. Both orders are asked.
    const auto aab = Multi({{1, 1}, {1, 1}, {3, 3}});
    const auto abb = Multi({{1, 1}, {3, 3}, {3, 3}});
    EXPECT_EQ(QlGeoRelation::IsIdentical(abc.get(), cab.get()), 1);
    EXPECT_EQ(QlGeoRelation::IsIdentical(aab.get(), abb.get()), 0);
    EXPECT_EQ(QlGeoRelation::IsIdentical(abb.get(), aab.get()), 0);
    EXPECT_EQ(QlGeoRelation::IsIdentical(nullptr, abc.get()), 0);

    // Same bounds and counts, another area.
    const auto notch = Rings({{{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}, {0, 0}}});
    // The notch takes 25 from the square's 100 and leaves 75, while this one takes 5 and leaves
    // 95. Only the fourth vertex differs, and it is inside the bounds of both.
    const auto bump = Rings({{{0, 0}, {10, 0}, {10, 10}, {5, 9}, {0, 10}, {0, 0}}});
    EXPECT_EQ(QlGeoRelation::IsIdentical(notch.get(), bump.get()), 0);
    const auto copy = Rings({Square(0, 0, 10)});
    EXPECT_EQ(QlGeoRelation::IsIdentical(square.get(), copy.get()), 1);
    // The temporary line lives until the end of the full expression, so its pointer is valid
    // during the call.
    EXPECT_EQ(QlGeoRelation::IsIdentical(through.get(), Lines({{-5, 5}, {15, 5}}).get()), 1);
    EXPECT_EQ(QlGeoRelation::IsIdentical(through.get(), Lines({{-5, 5}, {15, 5.5}}).get()), 0);

    // Alike in text, position and angle argument, yet not identical: a text gets 0 here even
    // against its equal.
    QlGeoText t1, t2;
    t1.Make("label", QlPoint2D(1, 1), 0);
    t2.Make("label", QlPoint2D(1, 1), 0);
    EXPECT_EQ(QlGeoRelation::IsIdentical(&t1, &t2), 0);
}

// Texts and compounds have no place in the dimension tables: a compound's
// coordinates are refused (logged), and neither answers true to any
// predicate built on the tables, in either place.
TEST_F(QlGeoRelationTest, TextsAndCompoundsRelateToNothing)
{
    QlGeoCompound compound;
    // The member covers the same ground as the fixture square, so the zeros expected for the
    // compound cannot come from its lying elsewhere.
    compound.AddCompound(new QlGeoRegion(Region({Square(0, 0, 10)})), false);
    QlGeoText text;
    ASSERT_EQ(text.Make("label", QlPoint2D(5, 5), 0), 1);
    // The text and the compound are in the list themselves, so they are also paired with each
    // other and with themselves.
    const std::vector<const QlGeometry*> others = {square.get(), centre.get(), diagonal.get(), pair.get(),
                                                   circle.get(), arc.get(),    &text,          &compound};
    // The casts give both entries one type; without them the braced list would mix two pointer
    // types and the loop would not compile.
    for (const QlGeometry* odd : {static_cast<const QlGeometry*>(&text), static_cast<const QlGeometry*>(&compound)})
        for (const QlGeometry* other : others)
            for (const Named& p : kAll) {
                // As a std::string, the comparisons below go by characters and not by the
                // addresses of the literals.
                const std::string name = p.name;
                // The extent test and the area test of a region against a
                // text's box go by bounds and types alone.
                if (name == "IsExtentIntersect")
                    continue;
                // Holds only for the text against a true region. The circle has another type code,
                // so its area answer against the text must still be 0, and so must the compound's
                // against a region.
                const bool textBox = odd == &text && other->GetType() == QlGeometry::GeoRegion &&
                                     (name == "IsAreaIntersect" || name == "IsAreaIntersectOrTouch");
                if (textBox)
                    continue;
                EXPECT_EQ(p.fn(odd, other), 0) << name << " " << odd->GetType() << " " << other->GetType();
                EXPECT_EQ(p.fn(other, odd), 0) << name << " " << other->GetType() << " " << odd->GetType();
            }
    // The region and text pair skipped in the loop is settled here, in both orders: the text is
    // placed at (5, 5), in the middle of the square.
    EXPECT_EQ(QlGeoRelation::IsAreaIntersect(square.get(), &text), 1);
    EXPECT_EQ(QlGeoRelation::IsAreaIntersect(&text, square.get()), 1);

    // One record for a refused compound per call.
    TakeIdsFrom(kSource);
    EXPECT_EQ(QlGeoRelation::IsWithin(&compound, square.get()), 0);
    // Compares the whole list, so a predicate that looked the compound up twice and logged 30008
    // twice would fail. Taking the ids also empties the list for the next call.
    EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{30008});
    // Now the compound is the second argument and the predicate another one; the count must still
    // be one.
    EXPECT_EQ(QlGeoRelation::IsTangent(square.get(), &compound), 0);
    EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{30008});
}

// A triangle outside another, one edge along the other's slanted edge at
// 2.8e-7: its middle lies within the point test's tolerance of that edge,
// the rest of the triangle outside.
TEST_F(QlGeoRelationTest, RingJustOutsideASlantedEdgeIsNotWithin)
{
    // Moving the edge by d along both axes shifts it 2d / sqrt(2), about 2.8e-7, away from the
    // line x + y = 100.
    const double d = 2e-7;
    const auto big = Rings({{{0, 0}, {100, 0}, {0, 100}, {0, 0}}});
    // The third vertex, (70, 70), is about 28 units beyond the slanted edge, so the triangle is
    // plainly outside even though its near edge looks as if it were on the boundary.
    const auto near = Rings({{{40 + d, 60 + d}, {60 + d, 40 + d}, {70, 70}, {40 + d, 60 + d}}});
    EXPECT_EQ(QlGeoRelation::IsWithin(near.get(), big.get()), 0);
    EXPECT_EQ(QlGeoRelation::IsContain(big.get(), near.get()), 0);
    EXPECT_EQ(QlGeoRelation::IsWithinNoTouch(near.get(), big.get()), 0);
}

// Every pair of the fixtures: IsWithin and IsContain mirror each other, the
// touch test is symmetric, and a disjoint pair neither touches nor crosses.
TEST_F(QlGeoRelationTest, DualitiesOverAllPairs)
{
    // All ten fixtures, paired in both orders and with themselves. A shape added to the fixture
    // class takes part only when it is listed here.
    const std::vector<const QlGeometry*> all = {square.get(), donut.get(),    centre.get(), corner.get(),
                                                diagonal.get(), through.get(), twoParts.get(), pair.get(),
                                                circle.get(),  arc.get()};
    for (const QlGeometry* a : all)
        for (const QlGeometry* b : all) {
            // Names the pair by its type codes when a check fails; shapes of one type, such as
            // square and donut, show the same code.
            SCOPED_TRACE(std::to_string(a->GetType()) + " " + std::to_string(b->GetType()));
            EXPECT_EQ(QlGeoRelation::IsWithin(a, b), QlGeoRelation::IsContain(b, a));
            EXPECT_EQ(QlGeoRelation::IsTouch(a, b), QlGeoRelation::IsTouch(b, a));
            // The checks inside apply only to pairs reported disjoint; overlap is ruled out for
            // them as well as touching and crossing.
            if (QlGeoRelation::IsDisjoint(a, b)) {
                EXPECT_EQ(QlGeoRelation::IsTouch(a, b), 0);
                EXPECT_EQ(QlGeoRelation::IsCross(a, b), 0);
                EXPECT_EQ(QlGeoRelation::IsOverlap(a, b), 0);
            }
            // Each shape must lie within itself, including the region with a hole and the line in
            // two parts.
            EXPECT_EQ(QlGeoRelation::IsWithin(a, a), 1);
        }
}

}  // namespace
