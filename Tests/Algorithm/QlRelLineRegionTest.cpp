/*
 * Pins down the answers of the line-against-region and region-against-region predicates on small
 * shapes whose relations can be worked out by hand. Table rows carry a geometry with its expected
 * flags, and a loop runs each row against one shared 10 by 10 square; separate checks cover null
 * pointers, too few points, zero parts and a region with a hole. Geometries travel as a flat point
 * array plus a count, or plus an array of part sizes and the number of parts. The last test also
 * checks which two segments are reported when boundaries cross.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Algorithm/QlRelLineRegion.h"
#include "Algorithm/QlRelRegions.h"

using namespace Qel;

namespace {

using Pts = std::vector<QlPoint2D>;

// The first corner is repeated at the end, so a square is a closed ring of five points; that is
// where the counts of 5 and the part sizes of 5 below come from.
Pts Square(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

const Pts kSquare = Square(0, 0, 10, 10);

int N(const Pts& p) { return static_cast<int>(p.size()); }

// The flags are not exclusive: a line that crosses also touches, and a line lying on an edge is
// both touching and within.
struct LineCase {
    const char* name;
    Pts line;
    bool cross, touch, within, disjoint;
};

} // namespace

TEST(QlRelLineRegion, LineAgainstSquare)
{
    // Touch is expected wherever the line meets the boundary, within also allows contact with it,
    // and disjoint holds only for the line wholly outside. The last two rows share the vertex (10,
    // 5) in the middle of the right edge: going on to (15, 5) is a crossing, turning back to (5,
    // 6) stays within. The vertex alone therefore cannot decide; the segments on both sides of it
    // matter.
    const LineCase cases[] = {
        {"through an edge", {{5, 5}, {15, 5}}, true, true, false, false},
        {"along an edge", {{0, 5}, {0, 8}}, false, true, true, false},
        {"through the corner inwards", {{-5, -5}, {0, 0}, {5, 5}}, true, true, false, false},
        {"touching the corner", {{-5, -5}, {0, 0}, {-5, 5}}, false, true, false, false},
        {"arriving along the bottom edge", {{-5, 0}, {0, 0}, {5, 5}}, false, true, false, false},
        {"from an edge outwards", {{0, 5}, {-5, 5}}, false, true, false, false},
        {"outside", {{-5, -5}, {-1, -1}}, false, false, false, true},
        {"inside", {{1, 1}, {9, 9}}, false, false, true, false},
        {"leaving", {{1, 1}, {11, 11}}, true, true, false, false},
        {"on the boundary", {{0, 0}, {10, 0}}, false, true, true, false},
        {"in and out through one vertex", {{5, 5}, {10, 5}, {15, 5}}, true, true, false, false},
        {"bouncing off an edge inside", {{5, 5}, {10, 5}, {5, 6}}, false, true, true, false},
    };
    for (const LineCase& c : cases) {
        // Adds the row's name to a failure message, since the expectations below are the same
        // lines for each row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QlRelLineRegion::IsCross(c.line.data(), N(c.line), kSquare.data(), 5), c.cross);
        EXPECT_EQ(QlRelLineRegion::IsTouch(c.line.data(), N(c.line), kSquare.data(), 5), c.touch);
        EXPECT_EQ(QlRelLineRegion::IsWithin(c.line.data(), N(c.line), kSquare.data(), 5), c.within);
        EXPECT_EQ(QlRelLineRegion::IsDisjoint(c.line.data(), N(c.line), kSquare.data(), 5), c.disjoint);
    }
    // Unusable input answers false to each question, so a false from IsDisjoint does not prove
    // contact. The point (1, 1) lies inside the square, yet this single-ring form rejects a line
    // of one point.
    const Pts one = {{1, 1}};
    EXPECT_FALSE(QlRelLineRegion::IsCross(nullptr, 2, kSquare.data(), 5));
    EXPECT_FALSE(QlRelLineRegion::IsTouch(one.data(), 1, kSquare.data(), 5));
    EXPECT_FALSE(QlRelLineRegion::IsDisjoint(one.data(), 1, kSquare.data(), 5));
    EXPECT_FALSE(QlRelLineRegion::IsWithin(one.data(), 1, kSquare.data(), 5));
}

TEST(QlRelLineRegion, LineAgainstRegionWithHole)
{
    // Both rings sit in one array of ten points; the part sizes {5, 5} tell where the hole starts,
    // at index 5.
    Pts region = Square(0, 0, 10, 10);
    const Pts hole = Square(3, 3, 7, 7);
    region.insert(region.end(), hole.begin(), hole.end());
    const int parts[] = {5, 5};

    const Pts beside = {{1, 1}, {1, 9}};
    const Pts inHole = {{4, 4}, {6, 6}};
    // Both ends lie in the filled area, but the stretch from x = 3 to x = 7 runs over the hole, so
    // testing the end points alone would wrongly give within.
    const Pts overHole = {{1, 5}, {9, 5}};
    const Pts point = {{1, 1}};
    EXPECT_TRUE(QlRelLineRegion::IsWithin(beside.data(), 2, region.data(), parts, 2));
    EXPECT_FALSE(QlRelLineRegion::IsWithin(inHole.data(), 2, region.data(), parts, 2));
    EXPECT_FALSE(QlRelLineRegion::IsWithin(overHole.data(), 2, region.data(), parts, 2));
    // Unlike the single-ring form, the form with region parts accepts a line of one point and
    // tests where it lies.
    EXPECT_TRUE(QlRelLineRegion::IsWithin(point.data(), 1, region.data(), parts, 2));

    // Two lines in one array: the first is within the region, the second lies in the hole. The
    // part count passed below selects how many of them take part.
    Pts lines = beside;
    lines.insert(lines.end(), inHole.begin(), inHole.end());
    const int lineParts[] = {2, 2};
    // Each line part has to be within, so the one in the hole turns the answer to false.
    EXPECT_FALSE(QlRelLineRegion::IsWithin(lines.data(), lineParts, 2, region.data(), parts, 2));
    EXPECT_TRUE(QlRelLineRegion::IsWithin(lines.data(), lineParts, 1, region.data(), parts, 2));
    // With no line parts there is nothing that could lie outside, hence true; a region without
    // parts contains nothing, hence false on the next line.
    EXPECT_TRUE(QlRelLineRegion::IsWithin(lines.data(), lineParts, 0, region.data(), parts, 2));
    EXPECT_FALSE(QlRelLineRegion::IsWithin(lines.data(), lineParts, 1, region.data(), parts, 0));

    // Neither line meets a ring: one stays at x = 1, the other keeps a distance of 1 from the
    // hole's edges.
    EXPECT_FALSE(QlRelLineRegion::IsTouch(lines.data(), lineParts, 2, region.data(), parts, 2));
    const int crossing[] = {2};
    // Contact with the hole's ring counts as well: this line never reaches the outer ring but
    // meets the hole at x = 3 and x = 7.
    EXPECT_TRUE(QlRelLineRegion::IsTouch(overHole.data(), crossing, 1, region.data(), parts, 2));
    EXPECT_FALSE(QlRelLineRegion::IsTouch(overHole.data(), crossing, 1, nullptr, parts, 2));

    // A vertex strictly inside, or a crossing of the boundary.
    int lp[] = {2};
    Pts inner = beside, far = {{20, 20}, {30, 30}}, across = {{-5, 5}, {1, 5}};
    // The parameter is a plain int pointer while parts is a const array, so the cast is valid only
    // as long as the callee does not write through it.
    EXPECT_TRUE(QlRelLineRegion::IsRegionIIntersectLine(region.data(), const_cast<int*>(parts), 2, inner.data(), lp, 1));
    EXPECT_FALSE(QlRelLineRegion::IsRegionIIntersectLine(region.data(), const_cast<int*>(parts), 2, far.data(), lp, 1));
    EXPECT_TRUE(QlRelLineRegion::IsRegionIIntersectLine(region.data(), const_cast<int*>(parts), 2, across.data(), lp, 1));
    EXPECT_FALSE(QlRelLineRegion::IsRegionIIntersectLine(region.data(), const_cast<int*>(parts), 0, across.data(), lp, 1));
}

TEST(QlRelRegions, RingAgainstRing)
{
    const Pts inner = Square(2, 2, 8, 8);
    const Pts shifted = Square(5, 5, 15, 15);
    const Pts neighbour = Square(10, 0, 20, 10);
    const Pts far = Square(30, 30, 40, 40);
    // The same ring as kSquare walked the other way round; it must still count as identical, so
    // the comparison may not depend on direction.
    const Pts reversed = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    // Here within asks whether kSquare lies in the other ring, and contains asks the reverse. For
    // identical rings both are true while overlap is false; a ring strictly inside gives no
    // overlap either.
    struct Case {
        const char* name;
        const Pts* other;
        bool identical, within, contains, touch, overlap, disjoint;
    } cases[] = {
        {"inner", &inner, false, false, true, false, false, false},
        {"shifted", &shifted, false, false, false, true, true, false},
        {"sharing an edge", &neighbour, false, false, false, true, false, false},
        {"far", &far, false, false, false, false, false, true},
        {"reversed", &reversed, true, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pts& o = *c.other;
        EXPECT_EQ(QlRelRegions::IsIdentical(kSquare.data(), 5, o.data(), 5), c.identical);
        EXPECT_EQ(QlRelRegions::IsWithin(kSquare.data(), 5, o.data(), 5), c.within);
        // There is no separate call for containment; it is the same predicate with the arguments
        // exchanged.
        EXPECT_EQ(QlRelRegions::IsWithin(o.data(), 5, kSquare.data(), 5), c.contains);
        EXPECT_EQ(QlRelRegions::IsTouch(kSquare.data(), 5, o.data(), 5), c.touch);
        EXPECT_EQ(QlRelRegions::IsOverlap(kSquare.data(), 5, o.data(), 5), c.overlap);
        EXPECT_EQ(QlRelRegions::IsDisjoint(kSquare.data(), 5, o.data(), 5), c.disjoint);
    }
    EXPECT_FALSE(QlRelRegions::IsWithin(nullptr, 5, kSquare.data(), 5));
    // The rings are far apart, but a ring of zero points still yields false.
    EXPECT_FALSE(QlRelRegions::IsDisjoint(kSquare.data(), 0, far.data(), 5));
}

TEST(QlRelRegions, RegionsWithParts)
{
    Pts holed = Square(0, 0, 10, 10);
    const Pts hole = Square(3, 3, 7, 7);
    holed.insert(holed.end(), hole.begin(), hole.end());
    const int holedParts[] = {5, 5};
    const Pts inHole = Square(4, 4, 6, 6);
    const Pts beside = Square(1, 1, 2, 2);
    const int one[] = {5};

    // Within the outer ring but in the hole: not within.
    EXPECT_TRUE(QlRelRegions::IsWithin(inHole.data(), one, 1, holed.data(), 5));
    EXPECT_FALSE(QlRelRegions::IsWithin(inHole.data(), one, 1, holed.data(), holedParts, 2));
    EXPECT_TRUE(QlRelRegions::IsWithin(beside.data(), one, 1, holed.data(), holedParts, 2));
    // Zero parts on the inner side give false here, whereas the line form answers true for zero
    // line parts.
    EXPECT_FALSE(QlRelRegions::IsWithin(beside.data(), one, 0, holed.data(), holedParts, 2));

    EXPECT_TRUE(QlRelRegions::IsIdentical(holed.data(), holedParts, 2, holed.data(), holedParts, 2));
    // Same points, but the second side counts only the outer ring, so the number of parts differs.
    EXPECT_FALSE(QlRelRegions::IsIdentical(holed.data(), holedParts, 2, holed.data(), one, 1));

    // The by-value form answers for the second ring inside the first.
    const QlRect2D outerBounds(0, 10, 10, 0), innerBounds(2, 8, 8, 2);
    const Pts inner = Square(2, 2, 8, 8);
    // The argument order is the opposite of the pointer form, where IsWithin(kSquare, inner) is
    // false: here the container comes first.
    EXPECT_TRUE(QlRelRegions::IsWithin(kSquare.data(), 5, outerBounds, inner.data(), 5, innerBounds));
    EXPECT_FALSE(QlRelRegions::IsWithin(inner.data(), 5, innerBounds, kSquare.data(), 5, outerBounds));
}

// How the segments of a square and of a second geometry meet: apart, a
// proper crossing (reported by the segments' first points), or near
// (touching, crossing at a vertex, within the margin, or not decidable).
TEST(QlRelRegions, MeetBoundaries)
{
    const double nan = std::nan("");
    // 100 points from (-5, 5) to (5, 5): one crossing, far past the first
    // runs of the sweep, between points 49 and 50.
    Pts longLine;
    // Point 49 has x of about -0.04 and point 50 about 0.06, so segment 49 crosses the square's
    // left edge x = 0.
    for (int i = 0; i < 100; ++i)
        longLine.emplace_back(-5 + 10.0 * i / 99 + 0.01, 5);
    struct Case {
        const char* name;
        Pts second;
        std::vector<int> parts;  // empty: one part of every point
        double margin;
        int kind;
    };
    // Near is the cautious answer: a NaN coordinate or a negative part size gives it, even where
    // the remaining points are clear of the square. The two gap rows bracket the margin of 1e-9
    // with 1e-12 and 1e-6.
    const Case cases[] = {
        {"nested", Square(2, 2, 8, 8), {}, 1e-9, QlRelRegions::BoundariesApart},
        {"far", Square(20, 20, 30, 30), {}, 1e-9, QlRelRegions::BoundariesApart},
        {"long line crossing once", longLine, {}, 1e-9, QlRelRegions::BoundariesCross},
        {"shared corner", Square(10, 10, 20, 20), {}, 1e-9, QlRelRegions::BoundariesNear},
        {"shared edge", Square(10, 0, 20, 10), {}, 1e-9, QlRelRegions::BoundariesNear},
        {"gap below the margin", Square(10 + 1e-12, 0, 20, 10), {}, 1e-9, QlRelRegions::BoundariesNear},
        {"gap above the margin", Square(10 + 1e-6, 0, 20, 10), {}, 1e-9, QlRelRegions::BoundariesApart},
        {"through two corners", {{-1, -1}, {11, 11}}, {}, 1e-9, QlRelRegions::BoundariesNear},
        {"a coordinate not a number", {{2, 2}, {nan, 3}, {4, 4}}, {}, 1e-9, QlRelRegions::BoundariesNear},
        {"a negative part size", Square(2, 2, 8, 8), {5, -1}, 1e-9, QlRelRegions::BoundariesNear},
        {"no part", {}, {}, 1e-9, QlRelRegions::BoundariesApart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> parts = c.parts.empty() ? std::vector<int>{N(c.second)} : c.parts;
        // An empty geometry must pass a part count of 0; the fallback above would otherwise give
        // it one part of size 0.
        const int partCount = c.second.empty() ? 0 : static_cast<int>(parts.size());
        const int one[] = {5};
        // Starts at -2, a value that is never expected, so the -1 checked below must have been
        // written by the call.
        int s1 = -2, s2 = -2;
        EXPECT_EQ(QlRelRegions::MeetBoundaries(kSquare.data(), one, 1, c.second.data(), parts.data(), partCount,
                                               c.margin, s1, s2),
                  c.kind);
        if (c.kind == QlRelRegions::BoundariesCross) {
            // Segment 3 of the square runs from (0, 10) to (0, 0), the edge the long line passes
            // through.
            EXPECT_EQ(s1, 3);
            EXPECT_EQ(s2, 49);
        } else {
            EXPECT_EQ(s1, -1);
            EXPECT_EQ(s2, -1);
        }
        // The same answer with the two sides swapped.
        EXPECT_EQ(QlRelRegions::MeetBoundaries(c.second.data(), parts.data(), partCount, kSquare.data(), one, 1,
                                               c.margin, s2, s1),
                  c.kind);
        if (c.kind == QlRelRegions::BoundariesCross) {
            EXPECT_EQ(s1, 3);
            EXPECT_EQ(s2, 49);
        }
    }
}
