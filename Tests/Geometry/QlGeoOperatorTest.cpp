// The overlay operators: the result slot, the results of each pair of
// dimensions, the refusals with their records, and a randomised check of the
// region overlays on polygons with holes by their areas.
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoText.h"
#include "GeometryTestLog.h"
#include "GeometryTestPoints.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Checks the overlay operators first on small shapes whose results can be worked out by hand, then
// on random polygons whose areas have to balance. Apply carries a result slot into an operator and
// back, so a test can chain calls and see what the next one does with the geometry the last one
// left. The clip tests hold the slot as a raw pointer instead, since Clip takes a rectangle and a
// flag and does not fit the Op signature. Refusals are read from the log under this source name,
// and reading takes the records out, so leftovers have to be drained before a case is judged.
constexpr const char* kSource = "Src/Geometry/QlGeoOperator";

class QlGeoOperatorTest : public LoggedTest {};

using Slot = std::unique_ptr<QlGeometry>;

// Runs op into a slot that starts with held (or null) and gives back the
// answer; the slot keeps what the operation left.
using Op = unsigned char (*)(const QlGeometry*, const QlGeometry*, QlGeometry*&);
// The operator gets the slot by reference and may keep, refill, replace or delete what is in it,
// so ownership has to leave the unique_ptr for the length of the call.
unsigned char Apply(Op op, const QlGeometry& g1, const QlGeometry& g2, Slot& slot)
{
    // With release the slot is null during the call. Had it kept the pointer, a geometry deleted
    // by the operator would be deleted a second time by the slot.
    QlGeometry* raw = slot.release();
    const unsigned char answer = op(&g1, &g2, raw);
    // Taken back whatever the answer is: an answer of 0 can still leave a geometry in the slot,
    // kept or emptied.
    slot.reset(raw);
    return answer;
}

// A null pointer or a geometry of another type gives an empty list, so a wrong result shows up as
// a failed size check and not as a crash.
Points PointsOfMulti(const QlGeometry* g)
{
    const auto* m = dynamic_cast<const QlGeoMultiPoint*>(g);
    return m ? Points(m->GetPoints(), m->GetPoints() + m->GetPointCount()) : Points();
}

TEST_F(QlGeoOperatorTest, CrossingLinesIntersectInAMultiPointOfTheCrossings)
{
    const QlGeoLine zigzag = Line({{0, 0}, {10, 10}, {20, 0}});
    const QlGeoLine flat = Line({{-5, 5}, {25, 5}});
    Slot slot;
    ASSERT_EQ(Apply(QlGeoOperator::Intersect, zigzag, flat, slot), 1);
    ASSERT_EQ(slot->GetType(), QlGeometry::GeoMultiPoint);
    const Points crossings = PointsOfMulti(slot.get());
    ASSERT_EQ(crossings.size(), 2u);
    // At y = 5 the rising segment is at x = 5 and the falling one at x = 15. The crossings are
    // expected in the order of the zigzag, which is the first operand here.
    EXPECT_EQ(crossings[0], QlPoint2D(5, 5));
    EXPECT_EQ(crossings[1], QlPoint2D(15, 5));

    // A multi-point held in the slot is refilled in place.
    const QlGeometry* held = slot.get();
    ASSERT_EQ(Apply(QlGeoOperator::Intersect, flat, zigzag, slot), 1);
    // Comparing addresses is what proves the reuse; equal points alone would also fit a new
    // object.
    EXPECT_EQ(slot.get(), held);
    EXPECT_EQ(PointsOfMulti(slot.get()).size(), 2u);
}

TEST_F(QlGeoOperatorTest, ResultSlotReusesReplacesAndDeletes)
{
    const QlGeoRegion square = Region({Square(0, 0, 10)});
    const QlGeoLine through = Line({{-5, 5}, {15, 5}});

    // A region held when a line result comes is replaced by the line.
    Slot slot(new QlGeoRegion(Region({Square(50, 50, 1)})));
    // The square takes x from 0 to 10 out of a line from -5 to 15. That leaves -5 to 0 and 10 to
    // 15, two parts of two points each.
    ASSERT_EQ(Apply(QlGeoOperator::Difference, through, square, slot), 1);
    ASSERT_EQ(slot->GetType(), QlGeometry::GeoLine);
    EXPECT_EQ(SizesOf(*static_cast<QlGeoLine*>(slot.get())), (Sizes{2, 2}));

    // A point made for a result that has no point goes again, and so does
    // the region the slot held before.
    const QlGeoMultiPoint a = MultiPoint({{1, 1}, {2, 2}});
    const QlGeoMultiPoint b = MultiPoint({{3, 3}});
    slot.reset(new QlGeoRegion(Region({Square(50, 50, 1)})));
    // No point is common to both operands. The slot goes in with a region and comes out null, so a
    // caller must not go on using a pointer it kept to the held geometry.
    EXPECT_EQ(Apply(QlGeoOperator::Intersect, a, b, slot), 0);
    EXPECT_EQ(slot, nullptr);

    // A point held is kept as it was.
    slot.reset(new QlGeoPoint(Point(7, 7)));
    EXPECT_EQ(Apply(QlGeoOperator::Intersect, a, b, slot), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(static_cast<QlGeoPoint*>(slot.get())->GetPoint(), QlPoint2D(7, 7));

    // Nothing left of a difference: the held geometry is emptied.
    const QlGeoRegion inner = Region({Square(2, 2, 3)});
    slot.reset(new QlGeoRegion(Region({Square(50, 50, 1)})));
    // The inner square covers 2 to 5 on both axes and lies wholly within 0 to 10. Unlike the point
    // case, the slot stays non-null here, so a caller has to look at the answer or at IsValid, not
    // at the pointer.
    EXPECT_EQ(Apply(QlGeoOperator::Difference, inner, square, slot), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->IsValid());
}

TEST_F(QlGeoOperatorTest, PointResultsHoldTheFirstQualifyingPoint)
{
    const QlGeoMultiPoint a = MultiPoint({{9, 9}, {1, 1}, {2, 2}, {3, 3}});
    const QlGeoMultiPoint b = MultiPoint({{3, 3}, {2, 2}, {1, 1}});
    Slot slot;
    // The order of the first operand decides: (9,9) is not in b, and (1,1) is the next one tried.
    // Following b's order would have given (3,3).
    ASSERT_EQ(Apply(QlGeoOperator::Intersect, a, b, slot), 1);
    ASSERT_EQ(slot->GetType(), QlGeometry::GeoPoint);
    EXPECT_EQ(static_cast<QlGeoPoint*>(slot.get())->GetPoint(), QlPoint2D(1, 1));

    // Point and region either way round; the boundary counts as within.
    const QlGeoRegion square = Region({Square(0, 0, 10)});
    const QlGeoMultiPoint some = MultiPoint({{20, 20}, {10, 4}, {5, 5}});
    // With the operands swapped the multi-point is still the one searched in order: (20,20) is
    // outside, (10,4) lies on the edge x = 10, and (5,5) is never the answer although it is
    // inside.
    for (bool swap : {false, true}) {
        Slot s;
        ASSERT_EQ(swap ? Apply(QlGeoOperator::Intersect, square, some, s) : Apply(QlGeoOperator::Intersect, some, square, s),
                  1);
        EXPECT_EQ(static_cast<QlGeoPoint*>(s.get())->GetPoint(), QlPoint2D(10, 4));
    }

    // On a line, ends included.
    const QlGeoLine line = Line({{0, 0}, {4, 0}});
    const QlGeoMultiPoint near = MultiPoint({{2, 1}, {4, 0}, {1, 0}});
    // The slot still holds the point of the first call. (2,1) is off the line, and (4,0) is its
    // end point and comes before (1,0).
    ASSERT_EQ(Apply(QlGeoOperator::Intersect, near, line, slot), 1);
    EXPECT_EQ(static_cast<QlGeoPoint*>(slot.get())->GetPoint(), QlPoint2D(4, 0));

    // Clip by a rectangle holding none of the points: the point made goes.
    QlGeometry* raw = nullptr;
    // Rectangle arguments run left, top, right, bottom, so this one spans 100 to 110 on both axes.
    // The last argument of Clip is 1 for the part inside and 0 for the part outside.
    EXPECT_EQ(QlGeoOperator::Clip(&a, QlRect2D(100, 110, 110, 100), raw, 1), 0);
    EXPECT_EQ(raw, nullptr);
    // Outside 0 to 5 the first point of a is (9,9); the other three are within.
    ASSERT_EQ(QlGeoOperator::Clip(&a, QlRect2D(0, 5, 5, 0), raw, 0), 1);
    EXPECT_EQ(static_cast<QlGeoPoint*>(raw)->GetPoint(), QlPoint2D(9, 9));
    delete raw;
}

TEST_F(QlGeoOperatorTest, XorOfPoints)
{
    const QlGeoPoint p = Point(1, 2), q = Point(3, 4);
    Slot slot;
    // Equal points cancel out and nothing is left. Of two different points the result holds just
    // the first operand's.
    EXPECT_EQ(Apply(QlGeoOperator::Xor, p, Point(1, 2), slot), 0);
    ASSERT_EQ(Apply(QlGeoOperator::Xor, p, q, slot), 1);
    EXPECT_EQ(static_cast<QlGeoPoint*>(slot.get())->GetPoint(), QlPoint2D(1, 2));
}

TEST_F(QlGeoOperatorTest, IdentityPutsTheInsidePiecesFirst)
{
    const QlGeoRegion square = Region({Square(0, 0, 10)});
    const QlGeoLine through = Line({{-5, 5}, {15, 5}});
    Slot slot;
    // Three parts come out: 0 to 10 inside the square, then the two ends outside it. Along the
    // line itself the part from -5 to 0 would be first, so the two points checked below tell the
    // orders apart.
    ASSERT_EQ(Apply(QlGeoOperator::Identity, through, square, slot), 1);
    ASSERT_EQ(slot->GetType(), QlGeometry::GeoLine);
    const auto& line = static_cast<const QlGeoLine&>(*slot);
    ASSERT_EQ(SizesOf(line), (Sizes{2, 2, 2}));
    const Points pts = PointsOf(line);
    EXPECT_EQ(pts[0], QlPoint2D(0, 5));
    EXPECT_EQ(pts[1], QlPoint2D(10, 5));

    // A line wholly inside: the slot takes the intersection itself.
    const QlGeoLine inside = Line({{2, 2}, {8, 8}});
    // Starting from a point makes the operator replace the held geometry with one of another type.
    slot.reset(new QlGeoPoint(Point(0, 0)));
    ASSERT_EQ(Apply(QlGeoOperator::Identity, inside, square, slot), 1);
    ASSERT_EQ(slot->GetType(), QlGeometry::GeoLine);
    EXPECT_EQ(PointsOf(static_cast<const QlGeoLine&>(*slot)), (Points{{2, 2}, {8, 8}}));

    // Two regions: the common part and the rest, by area.
    const QlGeoRegion half = Region({Square(5, -5, 10)});
    // The operand covers x 5 to 15 and y -5 to 5. The square shares 5 by 5 = 25 of it and 75
    // remain, so the two parts add up to the operand's own 100.
    ASSERT_EQ(Apply(QlGeoOperator::Identity, half, square, slot), 1);
    EXPECT_EQ(slot->GetSubCount(), 2);
    EXPECT_NEAR(slot->GetArea(), 100, 1e-9);
}

TEST_F(QlGeoOperatorTest, UpdateLaysTheSecondRegionOverTheFirst)
{
    const QlGeoRegion big = Region({Square(0, 0, 10)});
    const QlGeoRegion small = Region({Square(2, 2, 3)});
    Slot slot;
    // Nothing of the small square sticks out from under the big one, so the result is the big
    // square point for point.
    ASSERT_EQ(Apply(QlGeoOperator::Update, small, big, slot), 1);
    ASSERT_EQ(slot->GetType(), QlGeometry::GeoRegion);
    EXPECT_EQ(PointsOf(static_cast<const QlGeoRegion&>(*slot)), PointsOf(big));

    const QlGeoRegion right = Region({Square(5, 0, 10)});
    // Of the first square the strip x 0 to 5 stays, with area 50, next to the whole second square
    // of 100.
    ASSERT_EQ(Apply(QlGeoOperator::Update, big, right, slot), 1);
    EXPECT_EQ(slot->GetSubCount(), 2);
    EXPECT_NEAR(slot->GetArea(), 150, 1e-9);
}

TEST_F(QlGeoOperatorTest, UpdateByAShapeThatCoversTheRegion)
{
    const QlGeoRegion small = Region({Square(2, 2, 3)});
    QlGeoRect rect;
    ASSERT_TRUE(rect.Make(QlRect2D(0, 10, 10, 0), 0));
    QlGeoCircle circle;
    ASSERT_TRUE(circle.Make(QlPoint2D(3.5, 3.5), 10));
    // The casts are needed because a braced list in a range-for must have one element type, and
    // the two addresses differ in theirs.
    for (const QlGeometry* cover : {static_cast<const QlGeometry*>(&rect), static_cast<const QlGeometry*>(&circle)}) {
        Slot slot;
        ASSERT_EQ(Apply(QlGeoOperator::Update, small, *cover, slot), 1) << cover->GetType();
        ASSERT_EQ(slot->GetType(), QlGeometry::GeoRegion);
        EXPECT_EQ(slot->GetSubCount(), 1);
        QlGeoRegion outline;
        // The expected area comes from the cover's own outline, made with the same argument 0. A
        // circle becomes a polygon there, so its exact area, about 314.16, would not match within
        // 1e-9.
        ASSERT_TRUE(cover->ConvertToRegion(outline, 0));
        EXPECT_NEAR(slot->GetArea(), outline.GetArea(), 1e-9);
    }
}

TEST_F(QlGeoOperatorTest, ClipsByRectangle)
{
    const QlGeoRegion square = Region({Square(0, 0, 10)});
    QlGeometry* raw = nullptr;
    // The rectangle starts at 5 on both axes and the square ends at 10, so 5 by 5 = 25 lies
    // inside, and the next call finds the other 75 outside.
    ASSERT_EQ(QlGeoOperator::Clip(&square, QlRect2D(5, 20, 20, 5), raw, 1), 1);
    EXPECT_NEAR(raw->GetArea(), 25, 1e-9);
    // The slot goes in holding the region of the call before.
    ASSERT_EQ(QlGeoOperator::Clip(&square, QlRect2D(5, 20, 20, 5), raw, 0), 1);
    EXPECT_NEAR(raw->GetArea(), 75, 1e-9);
    // Nothing inside: the held region is emptied by its failed Make.
    EXPECT_EQ(QlGeoOperator::Clip(&square, QlRect2D(50, 60, 60, 50), raw, 1), 0);
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(raw->IsValid());
    delete raw;
    // The line clips start from an empty slot. That is why the miss further down leaves null,
    // where the held region above was left empty but present.
    raw = nullptr;

    const QlGeoLine line = Line({{-5, 5}, {15, 5}});
    ASSERT_EQ(QlGeoOperator::Clip(&line, QlRect2D(0, 10, 10, 0), raw, 1), 1);
    EXPECT_NEAR(raw->GetLength(), 10, 1e-9);
    delete raw;
    raw = nullptr;
    EXPECT_EQ(QlGeoOperator::Clip(&line, QlRect2D(0, 30, 10, 20), raw, 1), 0);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(QlGeoOperatorTest, RefusalsLogTheirIds)
{
    const QlGeoRegion square = Region({Square(0, 0, 10)});
    const QlGeoLine line = Line({{0, 0}, {5, 5}});
    QlGeoCompound compound;
    compound.AddCompound(new QlGeoRegion(Region({Square(20, 0, 5)})), false);
    QlGeoText text;
    text.Make("label", QlPoint2D(1, 1), 0);
    const QlGeoPoint point = Point(1, 1);

    // One row per refusal: the call, made on a slot passed in by the loop, and the id of the
    // single record it has to leave.
    struct Case {
        const char* name;
        std::function<unsigned char(QlGeometry*&)> run;
        int id;
    };
    // The ids follow the operation as well as the operand. A compound gives 29982 in most rows but
    // 29121 in Xor, and null gives 29142 except in Identity, which answers 29304 as it does for a
    // line as second operand.
    const Case cases[] = {
        {"union of two lines", [&](QlGeometry*& r) { return QlGeoOperator::Union(&line, &line, r); }, 30160},
        {"union of region and line", [&](QlGeometry*& r) { return QlGeoOperator::Union(&square, &line, r); }, 29121},
        {"union with a compound", [&](QlGeometry*& r) { return QlGeoOperator::Union(&compound, &square, r); },
         29982},
        {"union with null", [&](QlGeometry*& r) { return QlGeoOperator::Union(nullptr, &square, r); }, 29142},
        {"intersect with null", [&](QlGeometry*& r) { return QlGeoOperator::Intersect(&line, nullptr, r); }, 29142},
        {"intersect a compound", [&](QlGeometry*& r) { return QlGeoOperator::Intersect(&square, &compound, r); },
         29982},
        {"intersect a text", [&](QlGeometry*& r) { return QlGeoOperator::Intersect(&text, &square, r); }, 30160},
        {"difference with null", [&](QlGeometry*& r) { return QlGeoOperator::Difference(nullptr, &square, r); },
         29142},
        {"xor with a compound", [&](QlGeometry*& r) { return QlGeoOperator::Xor(&compound, &square, r); }, 29121},
        {"identity by a line", [&](QlGeometry*& r) { return QlGeoOperator::Identity(&square, &line, r); }, 29304},
        {"identity of null", [&](QlGeometry*& r) { return QlGeoOperator::Identity(nullptr, &square, r); }, 29304},
        {"identity of a compound", [&](QlGeometry*& r) { return QlGeoOperator::Identity(&compound, &square, r); },
         29982},
        {"update of a line", [&](QlGeometry*& r) { return QlGeoOperator::Update(&line, &square, r); }, 29303},
        {"update of a point", [&](QlGeometry*& r) { return QlGeoOperator::Update(&square, &point, r); }, 29303},
        {"clip null by a rectangle",
         [&](QlGeometry*& r) { return QlGeoOperator::Clip(nullptr, QlRect2D(0, 1, 1, 0), r, 1); }, 29142},
        {"clip a compound by a rectangle",
         [&](QlGeometry*& r) { return QlGeoOperator::Clip(&compound, QlRect2D(0, 1, 1, 0), r, 1); }, 29982},
    };
    // Drains what building the operands may have logged, so that the first case is not charged
    // with it.
    TakeIdsFrom(kSource);
    for (const Case& c : cases) {
        QlGeometry* held = nullptr;
        EXPECT_EQ(c.run(held), 0) << c.name;
        EXPECT_EQ(held, nullptr) << c.name;
        // Comparing the whole list also catches a second record for the same refusal.
        EXPECT_EQ(TakeIdsFrom(kSource), std::vector<int>{c.id}) << c.name;
    }
    // Pairs an operation does not handle answer false without a record.
    QlGeometry* held = nullptr;
    // A text is refused with a record when paired with a region in the table above, yet silently
    // when paired with a point here.
    EXPECT_EQ(QlGeoOperator::Difference(&square, &line, held), 0);
    EXPECT_EQ(QlGeoOperator::Xor(&line, &line, held), 0);
    EXPECT_EQ(QlGeoOperator::Intersect(&text, &point, held), 0);
    EXPECT_EQ(held, nullptr);
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());
}

// ---- Region overlays by area ---------------------------------------------------------

// A star polygon with up to two star holes well inside it (8 vertices or
// more keep the shell beyond radius 55, the holes within 50).
QlGeoRegion RandomPolygon(std::mt19937& rng, double cx, double cy)
{
    // At least 8 vertices matter for the holes: between two vertices at radius 60 and 45 degrees
    // apart, the edge comes as near as 60 * cos(22.5) = 55.4 to the centre.
    std::uniform_int_distribution<int> vertices(8, 30), holes(0, 2), coin(0, 1);
    Points points = Star(rng, cx, cy, 60, 100, vertices(rng), coin(rng));
    Sizes sizes{static_cast<int>(points.size())};
    const int h = holes(rng);
    for (int i = 0; i < h; ++i) {
        // The first hole sits at +30 and the second at -30 on x. With a radius of at most 20 each
        // stays 10 away from the centre, so the two cannot meet, and none reaches beyond 50.
        const double a = 3.141592653589793 * i;
        const Points hole = Star(rng, cx + 30 * std::cos(a), cy + 30 * std::sin(a), 5, 20, vertices(rng), coin(rng));
        // Make takes all rings in one flat array with a parallel list of sizes, shell first, so
        // points and sizes must grow together.
        points.insert(points.end(), hole.begin(), hole.end());
        sizes.push_back(static_cast<int>(hole.size()));
    }
    QlGeoRegion region;
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(region.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return region;
}

// An answer of 0 counts as area 0, so operands that do not meet fit the same sums as those that
// do.
double AreaOf(Op op, const QlGeometry& a, const QlGeometry& b)
{
    Slot slot;
    return Apply(op, a, b, slot) ? slot->GetArea() : 0;
}

TEST_F(QlGeoOperatorTest, RegionOverlaysAgreeByArea)
{
    std::mt19937 rng(126);
    // Centres can be up to about 170 apart while shell radii run from 60 to 100, so the rounds can
    // include both overlapping and separate pairs.
    std::uniform_real_distribution<double> offset(-120, 120);
    for (int k = 0; k < 60; ++k) {
        const QlGeoRegion a = RandomPolygon(rng, 0, 0);
        const QlGeoRegion b = RandomPolygon(rng, offset(rng), offset(rng));
        const double areaA = a.GetArea(), areaB = b.GetArea();
        const double both = AreaOf(QlGeoOperator::Intersect, a, b);
        // Relative to the size of the operands, since rounding grows with the areas: a sum of
        // 40000 allows 0.004.
        const double tol = 1e-7 * (areaA + areaB);
        SCOPED_TRACE(k);
        // For areas 100 and 100 with 25 in common, the sums are 175 for the union, 75 for each
        // difference and 150 for the xor.
        EXPECT_NEAR(AreaOf(QlGeoOperator::Union, a, b), areaA + areaB - both, tol);
        EXPECT_NEAR(AreaOf(QlGeoOperator::Difference, a, b), areaA - both, tol);
        EXPECT_NEAR(AreaOf(QlGeoOperator::Difference, b, a), areaB - both, tol);
        EXPECT_NEAR(AreaOf(QlGeoOperator::Xor, a, b), areaA + areaB - 2 * both, tol);
        EXPECT_NEAR(AreaOf(QlGeoOperator::Intersect, b, a), both, tol);
    }
}

}  // namespace
