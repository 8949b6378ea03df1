/*
 * Tests scan conversion of lines, polygons, ellipses, arcs and rounded rectangles into single
 * pixels. Each function reports its pixels through a callback with an integer user datum and
 * returns 1 when it drew something and 0 when the input gave nothing to draw. The tests collect
 * the pixels in a list and compare order and repeats as well as coverage. Curves are checked
 * against polylines through the points of QlOpLines::BuildArc, since the outlines are made of such
 * straight pieces.
 */
#include "Algorithm/QlRasterScan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlPoint2D.h"
#include "Base/QlString.h"
#include "Base/QlTextStyle.h"

using namespace Qel;

namespace {

using Pixels = std::vector<std::pair<int, int>>;

// The user datum carries a pointer to the list that records the pixels.
void Record(int x, int y, uintptr_t userData)
{
    reinterpret_cast<Pixels*>(userData)->emplace_back(x, y);
}

uintptr_t To(Pixels& pixels)
{
    // Only the address travels to the callback, so the list has to outlive the scan call.
    return reinterpret_cast<uintptr_t>(&pixels);
}

std::set<std::pair<int, int>> AsSet(const Pixels& pixels)
{
    // Drops order and repeats, for figures that cover the same pixels from another starting
    // corner.
    return std::set<std::pair<int, int>>(pixels.begin(), pixels.end());
}

bool Has(const Pixels& pixels, int x, int y)
{
    for (const auto& p : pixels)
        if (p.first == x && p.second == y)
            return true;
    return false;
}

// The pixels of a polyline through the points, recorded separately.
Pixels PolylineOf(const QlPoint* points, int count, unsigned char close)
{
    Pixels out;
    QlRasterScan::Polyline(points, count, Record, To(out), close);
    return out;
}

}  // namespace

TEST(QlRasterScan, LinePixelSequences)
{
    struct Case {
        int x1, y1, x2, y2;
        // In drawing order, from the first end to the second. From (0, 0) to (-4, -2) y is
        // floor(0.5 - 0.5 k) at step k, which gives 0, 0, -1, -1, -2.
        Pixels expected;
    };
    const Case cases[] = {
        // The minor coordinate starts half a pixel in and grows by 0.5 per column.
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
        {3, 3, 3, 3, {{3, 3}}},
        {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        {0, 0, 0, -2, {{0, 0}, {0, -1}, {0, -2}}},
        // The shift rounds towards minus infinity.
        {0, 0, -4, -2, {{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}, {-4, -2}}},
        // Coordinates from 32768 on step as well as small ones.
        {40000, 50000, 40004, 50002, {{40000, 50000}, {40001, 50001}, {40002, 50001}, {40003, 50002}, {40004, 50002}}},
        {-50000, 70000, -50002, 70004, {{-50000, 70000}, {-50000, 70001}, {-50001, 70002}, {-50001, 70003}, {-50002, 70004}}},
        {INT_MAX - 3, INT_MIN, INT_MAX, INT_MIN + 3,
         {{INT_MAX - 3, INT_MIN}, {INT_MAX - 2, INT_MIN + 1}, {INT_MAX - 1, INT_MIN + 2}, {INT_MAX, INT_MIN + 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
        Pixels got;
        EXPECT_EQ(1, QlRasterScan::Line(c.x1, c.y1, c.x2, c.y2, Record, To(got)));
        EXPECT_EQ(c.expected, got);
        Pixels viaPoints;
        QlRasterScan::Line(QlPoint(c.x1, c.y1), QlPoint(c.x2, c.y2), Record, To(viaPoints));
        EXPECT_EQ(got, viaPoints);
    }
}

TEST(QlRasterScan, LongLineBeyond16BitCoordinates)
{
    // A 32-bit 16.16 minor coordinate would wrap from y = 32768 on.
    Pixels got;
    QlRasterScan::Line(0, 0, 200000, 100000, Record, To(got));
    // One pixel per column with both ends included makes 200001.
    ASSERT_EQ(200001u, got.size());
    for (int x = 0; x <= 200000; ++x) {
        ASSERT_EQ(x, got[x].first);
        ASSERT_EQ((x + 1) / 2, got[x].second) << x;  // floor(0.5 + x / 2)
    }
    EXPECT_EQ(std::make_pair(200000, 100000), got.back());
}

TEST(QlRasterScan, Polylines)
{
    const QlPoint points[] = {{0, 0}, {2, 0}, {2, 2}};
    Pixels open;
    // Each segment draws both of its ends, so the joint (2, 0) appears twice in a row.
    EXPECT_EQ(1, QlRasterScan::Polyline(points, 3, Record, To(open), 0));
    EXPECT_EQ((Pixels{{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 1}, {2, 2}}), open);

    Pixels closed;
    EXPECT_EQ(1, QlRasterScan::Polyline(points, 3, Record, To(closed), 1));
    EXPECT_EQ((Pixels{{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 2}, {1, 1}, {0, 0}}), closed);

    // A ring that already ends on its first point is not closed again.
    const QlPoint ring[] = {{0, 0}, {2, 0}, {2, 2}, {0, 0}};
    EXPECT_EQ(closed, PolylineOf(ring, 4, 1));
    // Two points are never closed.
    EXPECT_EQ((Pixels{{0, 0}, {1, 0}, {2, 0}}), PolylineOf(points, 2, 1));

    Pixels none;
    // A single point, a null array, a negative count and a null callback each return 0 without
    // drawing.
    EXPECT_EQ(0, QlRasterScan::Polyline(points, 1, Record, To(none), 1));
    EXPECT_EQ(0, QlRasterScan::Polyline(nullptr, 0, Record, To(none), 0));
    EXPECT_EQ(0, QlRasterScan::Polyline(nullptr, 3, Record, To(none), 0));
    EXPECT_EQ(0, QlRasterScan::Polyline(points, -1, Record, To(none), 0));
    EXPECT_EQ(0, QlRasterScan::Polyline(points, 3, nullptr, 0, 0));
    EXPECT_TRUE(none.empty());

    // Parts of fewer than two points are passed over.
    const QlPoint parts[] = {{0, 0}, {2, 0}, {2, 2}, {9, 9}, {5, 5}, {5, 6}};
    // A part that is passed over still uses up its points: (9, 9) belongs to the second part, so
    // the third begins at (5, 5).
    const int counts[] = {3, 1, 2};
    Pixels multi;
    EXPECT_EQ(1, QlRasterScan::PolyPolyline(parts, counts, 3, Record, To(multi), 1));
    Pixels expected = closed;
    expected.insert(expected.end(), {{5, 5}, {5, 6}});
    EXPECT_EQ(expected, multi);
    const int single[] = {1};
    EXPECT_EQ(0, QlRasterScan::PolyPolyline(parts, single, 1, Record, To(none), 0));
    // The negative count refuses the whole call. Not even the sound first part is drawn, so the
    // counts have to be checked before the drawing starts.
    const int negative[] = {3, -1};
    EXPECT_EQ(0, QlRasterScan::PolyPolyline(parts, negative, 2, Record, To(none), 0));
    EXPECT_EQ(0, QlRasterScan::PolyPolyline(parts, nullptr, 2, Record, To(none), 0));
    EXPECT_TRUE(none.empty());
}

TEST(QlRasterScan, Rectangles)
{
    Pixels filled;
    // The fill leaves out the column x = 3 and the row y = 2, so the 3 by 2 rectangle gives 6
    // pixels, listed row by row.
    EXPECT_EQ(1, QlRasterScan::Rectangle(QlRect(0, 0, 3, 2), Record, To(filled), 1));
    EXPECT_EQ((Pixels{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}), filled);

    // A reversed rectangle fills the same pixels.
    Pixels reversed;
    EXPECT_EQ(1, QlRasterScan::Rectangle(3, 2, 0, 0, Record, To(reversed), 1));
    EXPECT_EQ(filled, reversed);

    Pixels outline;
    // The outline does include those two sides. It has 4 + 3 + 4 + 3 = 14 entries, because each
    // corner belongs to two sides.
    EXPECT_EQ(1, QlRasterScan::Rectangle(0, 0, 3, 2, Record, To(outline), 0));
    EXPECT_EQ((Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 2}, {2, 2}, {1, 2}, {0, 2},
                      {0, 2}, {0, 1}, {0, 0}}),
              outline);

    // The outline follows the caller's corners, not the normalised ones.
    Pixels reversedOutline;
    QlRasterScan::Rectangle(3, 2, 0, 0, Record, To(reversedOutline), 0);
    EXPECT_EQ((std::make_pair(3, 2)), reversedOutline.front());
    EXPECT_EQ(AsSet(outline), AsSet(reversedOutline));

    Pixels none;
    // A rectangle without height is refused when filled, and one without width is refused as an
    // outline.
    EXPECT_EQ(0, QlRasterScan::Rectangle(QlRect(0, 0, 3, 0), Record, To(none), 1));
    EXPECT_EQ(0, QlRasterScan::Rectangle(QlRect(2, 2, 2, 5), Record, To(none), 0));
    EXPECT_TRUE(none.empty());
}

TEST(QlRasterScan, FilledPolygons)
{
    // The top row y = 4 of the triangle is filled.
    const QlPoint triangle[] = {{0, 0}, {4, 0}, {0, 4}};
    Pixels got;
    EXPECT_EQ(1, QlRasterScan::Polygon(triangle, 3, Record, To(got), 1));
    // Unlike the rectangle's fill, the spans include both ends: row y runs from 0 to 4 - y, which
    // makes 5 + 4 + 3 + 2 + 1 = 15 pixels, each listed once.
    Pixels expected;
    for (int y = 0; y <= 4; ++y)
        for (int x = 0; x <= 4 - y; ++x)
            expected.emplace_back(x, y);
    EXPECT_EQ(expected, got);

    // A repeated first point at the end changes nothing.
    const QlPoint closedTriangle[] = {{0, 0}, {4, 0}, {0, 4}, {0, 0}};
    Pixels closed;
    QlRasterScan::Polygon(closedTriangle, 4, Record, To(closed), 1);
    EXPECT_EQ(expected, closed);

    // Unfilled: the closed outline.
    Pixels outline;
    EXPECT_EQ(1, QlRasterScan::Polygon(triangle, 3, Record, To(outline), 0));
    EXPECT_EQ(PolylineOf(triangle, 3, 1), outline);

    // A horizontal line has no crossings.
    const QlPoint flat[] = {{0, 1}, {5, 1}};
    Pixels none;
    EXPECT_EQ(0, QlRasterScan::Polygon(flat, 2, Record, To(none), 1));
    EXPECT_EQ(0, QlRasterScan::Polygon(triangle, 3, nullptr, 0, 1));
    EXPECT_EQ(0, QlRasterScan::Polygon(nullptr, 3, Record, To(none), 1));
    EXPECT_TRUE(none.empty());
}

TEST(QlRasterScan, PolyPolygonFillsEvenOdd)
{
    // The outer square is left open and the inner one repeats its first point, so one call has to
    // cope with both forms.
    const QlPoint rings[] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
    const int counts[] = {4, 5};
    Pixels got;
    EXPECT_EQ(1, QlRasterScan::PolyPolygon(rings, counts, 2, Record, To(got), 1));
    // Row 3 crosses edges at 0, 2, 4 and 6. The spans 0..2 and 4..6 include their ends, so only x
    // = 3 of the hole stays clear.
    Pixels row3;
    for (const auto& p : got)
        if (p.second == 3)
            row3.push_back(p);
    EXPECT_EQ((Pixels{{0, 3}, {1, 3}, {2, 3}, {4, 3}, {5, 3}, {6, 3}}), row3);
    EXPECT_FALSE(Has(got, 3, 3));
    EXPECT_TRUE(Has(got, 3, 1));
    EXPECT_TRUE(Has(got, 6, 6));

    Pixels outline;
    EXPECT_EQ(1, QlRasterScan::PolyPolygon(rings, counts, 2, Record, To(outline), 0));
    Pixels expected;
    QlRasterScan::PolyPolyline(rings, counts, 2, Record, To(expected), 1);
    EXPECT_EQ(expected, outline);
}

TEST(QlRasterScan, Ellipses)
{
    // The outline is the inscribed ellipse sampled every 0.02 radians.
    QlPoint* points = nullptr;
    int count = 0;
    // The box 10 by 6 gives the centre (5, 3) and the half axes 5 and 3. BuildArc allocates the
    // points and the caller has to free them with delete[].
    ASSERT_TRUE(QlOpLines::BuildArc(points, QlPoint2D(5, 3), 5, 3, 0, 0, 6.283185307179586, count, 0.02));
    const Pixels expected = PolylineOf(points, count, 1);
    delete[] points;

    Pixels outline;
    EXPECT_EQ(1, QlRasterScan::Ellipse(QlRect(0, 0, 10, 6), Record, To(outline), 0));
    EXPECT_EQ(expected, outline);
    // These are the four ends of the axes, so the outline must reach all sides of the box, the
    // right and bottom ones included.
    for (const auto& p : {std::make_pair(10, 3), std::make_pair(0, 3), std::make_pair(5, 0), std::make_pair(5, 6)})
        EXPECT_TRUE(Has(outline, p.first, p.second)) << p.first << "," << p.second;
    Pixels reversed;
    QlRasterScan::Ellipse(10, 6, 0, 0, Record, To(reversed), 0);
    EXPECT_EQ(outline, reversed);

    // Filled: one span per row, covering the interior and within the box.
    Pixels filled;
    EXPECT_EQ(1, QlRasterScan::Ellipse(0, 0, 20, 12, Record, To(filled), 1));
    const auto set = AsSet(filled);
    for (const auto& p : set) {
        EXPECT_GE(p.first, 0);
        EXPECT_LE(p.first, 20);
        EXPECT_GE(p.second, 0);
        EXPECT_LE(p.second, 12);
    }
    for (int y = 0; y <= 12; ++y)
        for (int x = 0; x <= 20; ++x) {
            // d is 1 on the ellipse itself. Pixels between 0.8 and 1.3 are left open, because
            // rounding decides there. The centre (10, 6) has 0 and must be painted, while the
            // corner (0, 0) has 2 and must not.
            const double d = std::pow((x - 10) / 10.0, 2) + std::pow((y - 6) / 6.0, 2);
            if (d <= 0.8) {
                EXPECT_TRUE(set.count({x, y})) << x << "," << y;
            }
            if (d >= 1.3) {
                EXPECT_FALSE(set.count({x, y})) << x << "," << y;
            }
        }
}

TEST(QlRasterScan, ArcsRunFromTheEndDirectionToTheStartDirection)
{
    // Centre (10, 10), radius 10; start on the right, end at the top (y down).
    const QlRect box(0, 0, 20, 20);
    const QlPoint start(20, 10);
    const QlPoint end(10, 0);
    Pixels arc;
    EXPECT_EQ(1, QlRasterScan::Arc(box, start, end, Record, To(arc)));
    ASSERT_FALSE(arc.empty());
    // With y pointing down, a growing angle runs clockwise on screen. From the top to the right it
    // therefore covers just the upper-right quarter, which the bounds on x and y below confirm.
    EXPECT_EQ(std::make_pair(10, 0), arc.front());
    EXPECT_EQ(std::make_pair(20, 10), arc.back());
    for (const auto& p : arc) {
        EXPECT_GE(p.first, 10);
        EXPECT_LE(p.second, 10);
        // One pixel of slack allows for rounding and for the straight pieces between the arc's
        // points.
        EXPECT_NEAR(10.0, std::hypot(p.first - 10, p.second - 10), 1.0);
    }

    // The same arc point by point: angles from 3 pi / 2 to 2 pi, step 0.05.
    QlPoint* points = nullptr;
    int count = 0;
    ASSERT_TRUE(QlOpLines::BuildArc(points, QlPoint2D(10, 10), 10, 10, 0, 4.71238898038469, 6.283185307179586, count,
                                    0.05));
    EXPECT_EQ(PolylineOf(points, count, 0), arc);
    delete[] points;

    Pixels viaInts;
    QlRasterScan::Arc(0, 0, 20, 20, 20, 10, 10, 0, Record, To(viaInts));
    EXPECT_EQ(arc, viaInts);

    // Exchanging start and end gives the other three quarters.
    Pixels rest;
    // The path now leads from (20, 10) through the bottom (10, 20) and the left (0, 10) to the
    // top.
    QlRasterScan::Arc(box, end, start, Record, To(rest));
    EXPECT_EQ(std::make_pair(20, 10), rest.front());
    EXPECT_EQ(std::make_pair(10, 0), rest.back());
    EXPECT_TRUE(Has(rest, 0, 10));
    EXPECT_TRUE(Has(rest, 10, 20));
}

TEST(QlRasterScan, ChordsAndPies)
{
    const QlRect box(0, 0, 20, 20);
    const QlPoint start(20, 10);
    const QlPoint end(10, 0);

    Pixels chord;
    EXPECT_EQ(1, QlRasterScan::Chord(box, start, end, Record, To(chord), 1));
    // The chord from (10, 0) to (20, 10) is the line x - y = 10, and the fill lies on the arc's
    // side of it. (16, 4) has 12 and is inside, (15, 5) has exactly 10, and (14, 6) with 8 is
    // outside.
    EXPECT_TRUE(Has(chord, 16, 4));
    EXPECT_TRUE(Has(chord, 15, 5));  // on the chord
    EXPECT_FALSE(Has(chord, 14, 6));
    EXPECT_FALSE(Has(chord, 10, 10));
    // The limit is 9 and not 10 to allow for rounding along the chord.
    for (const auto& p : chord)
        EXPECT_GE(p.first - p.second, 9) << p.first << "," << p.second;
    Pixels chordOutline;
    EXPECT_EQ(1, QlRasterScan::Chord(0, 0, 20, 20, 20, 10, 10, 0, Record, To(chordOutline), 0));
    EXPECT_EQ(std::make_pair(10, 0), chordOutline.front());
    EXPECT_EQ(std::make_pair(10, 0), chordOutline.back());  // closed along the chord

    Pixels pie;
    EXPECT_EQ(1, QlRasterScan::Pie(box, start, end, Record, To(pie), 1));
    EXPECT_TRUE(Has(pie, 10, 10));
    // (14, 6) lies between the chord and the centre, so it belongs to the pie but not to the chord
    // figure. (9, 9) and (12, 11) are just outside the quarter.
    EXPECT_TRUE(Has(pie, 14, 6));
    EXPECT_TRUE(Has(pie, 16, 4));
    EXPECT_FALSE(Has(pie, 9, 9));
    EXPECT_FALSE(Has(pie, 12, 11));

    // The outline: the arc, the line to the centre and back to the first arc point.
    Pixels pieOutline;
    EXPECT_EQ(1, QlRasterScan::Pie(0, 0, 20, 20, 20, 10, 10, 0, Record, To(pieOutline), 0));
    EXPECT_EQ(std::make_pair(10, 0), pieOutline.front());
    EXPECT_EQ(std::make_pair(10, 0), pieOutline.back());
    // (15, 10) and (10, 5) are the middles of the two radii, while (14, 6) is in the interior and
    // stays clear.
    EXPECT_TRUE(Has(pieOutline, 15, 10));
    EXPECT_TRUE(Has(pieOutline, 10, 5));
    EXPECT_FALSE(Has(pieOutline, 14, 6));
}

TEST(QlRasterScan, RoundRects)
{
    Pixels outline;
    // The corner size is the full width and height of the corner ellipse, so its half axes are 3
    // and 2. The curve leaves the left side at (0, 2), meets the top at (3, 0) and the bottom at
    // 20 - 3 = 17.
    EXPECT_EQ(1, QlRasterScan::RoundRect(QlRect(0, 0, 20, 10), QlPoint(6, 4), Record, To(outline), 0));
    // The corner arcs start at the left middle of the top-left corner and run clockwise on screen.
    EXPECT_EQ(std::make_pair(0, 2), outline.front());
    for (const auto& p : {std::make_pair(10, 0), std::make_pair(20, 5), std::make_pair(10, 10), std::make_pair(0, 5),
                          std::make_pair(3, 0), std::make_pair(17, 10)})
        EXPECT_TRUE(Has(outline, p.first, p.second)) << p.first << "," << p.second;
    // The corners of the box itself are cut off by the rounding.
    for (const auto& p : {std::make_pair(0, 0), std::make_pair(20, 0), std::make_pair(20, 10), std::make_pair(0, 10)})
        EXPECT_FALSE(Has(outline, p.first, p.second)) << p.first << "," << p.second;

    Pixels reversed;
    // Swapped box corners and negative corner sizes give the same pixels in the same order, so
    // both are normalised before the outline is built. A plain rectangle's outline keeps the
    // caller's corner order instead.
    QlRasterScan::RoundRect(20, 10, 0, 0, -6, -4, Record, To(reversed), 0);
    EXPECT_EQ(outline, reversed);

    Pixels filled;
    EXPECT_EQ(1, QlRasterScan::RoundRect(0, 0, 20, 10, 6, 4, Record, To(filled), 1));
    const auto set = AsSet(filled);
    EXPECT_TRUE(set.count({10, 5}));
    // The fill reaches the top row and both side columns, x = 20 included, which a plain
    // rectangle's fill would leave out.
    EXPECT_TRUE(set.count({10, 0}));
    EXPECT_TRUE(set.count({0, 5}));
    EXPECT_TRUE(set.count({20, 5}));
    EXPECT_FALSE(set.count({0, 0}));
    EXPECT_FALSE(set.count({20, 10}));
    EXPECT_EQ(set.size(), filled.size());  // one span per row
}

TEST(QlRasterScan, TextIsNotScanConverted)
{
    Pixels none;
    const QlTextStyle style;
    // Both overloads return 0 and never call the callback, with the last argument 1 as well as 0.
    EXPECT_EQ(0, QlRasterScan::TextOut(QlPoint(3, 4), QlString("Text"), style, Record, To(none), 1));
    EXPECT_EQ(0, QlRasterScan::TextOut(3, 4, QlString("Text"), style, Record, To(none), 0));
    EXPECT_TRUE(none.empty());
}
