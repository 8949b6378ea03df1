/*
 * Pins down the static geometry helpers of QlOpPoints with small inputs whose answers can be
 * worked out by hand. Each test calls the helpers directly and shares no state with the others;
 * the two local helpers only build and compare point arrays. Beside the ordinary values, the tests
 * fix what happens on null pointers, counts of zero and degenerate axes: an invalid rectangle, a
 * false return or an emptied output. Where a helper writes through an output argument, the tests
 * also settle whether a refused call clears it or leaves it alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Algorithm/QlOpPoints.h"

using namespace Qel;

namespace {
// Fills an array in the order given, repeats included, so a test can hand over an output that
// already holds something.
QlArray<QlPoint2D> Ring(std::initializer_list<QlPoint2D> pts)
{
    QlArray<QlPoint2D> a;
    for (const QlPoint2D& p : pts)
        a.Add(p);
    return a;
}

// Compares size first, then point by point in order. The ASSERT leaves only this helper, which
// keeps got[i] in range; the calling test goes on after a size mismatch.
void ExpectPoints(const QlArray<QlPoint2D>& got, std::initializer_list<QlPoint2D> want)
{
    ASSERT_EQ(got.GetSize(), int(want.size()));
    int i = 0;
    for (const QlPoint2D& p : want) {
        EXPECT_EQ(got[i], p) << "point " << i << ": " << got[i].x << "," << got[i].y;
        ++i;
    }
}
}  // namespace

TEST(OpPointsTest, AnglesAndAzimuths)
{
    struct Case {
        QlPoint2D to;
        // Angles run counterclockwise from +x and azimuths clockwise from +y, so azimuth = (450 -
        // angle) mod 360: for (1,-1) the angle 315 gives 135.
        double angle, azimuth;
    } cases[] = {
        {{1, 0}, 0, 90}, {{0, 1}, 90, 0}, {{-1, 0}, 180, 270}, {{0, -1}, 270, 180}, {{1, 1}, 45, 45}, {{1, -1}, 315, 135},
    };
    const QlPoint2D o(0, 0);
    for (const Case& c : cases) {
        EXPECT_NEAR(QlOpPoints::Angle(o, c.to), c.angle, 1e-12) << c.to.x << "," << c.to.y;
        EXPECT_NEAR(QlOpPoints::Azimuth(o, c.to), c.azimuth, 1e-12) << c.to.x << "," << c.to.y;
        EXPECT_NEAR(QlOpPoints::Radian(o, c.to), c.angle * M_PI / 180, 1e-12);
    }
    // Equal points have no direction, and both functions answer 0. Converting the angle 0 to an
    // azimuth would give 90 instead, so the two zeros are checked separately.
    EXPECT_EQ(QlOpPoints::Azimuth(QlPoint2D(3, 3), QlPoint2D(3, 3)), 0);
    EXPECT_EQ(QlOpPoints::Angle(QlPoint2D(3, 3), QlPoint2D(3, 3)), 0);
    // Just below the +x axis stays below 360.
    EXPECT_LT(QlOpPoints::Angle(o, QlPoint2D(1, -1e-300)), 360.0);
}

TEST(OpPointsTest, Distances)
{
    EXPECT_EQ(QlOpPoints::DistanceSquare(QlPoint2D(0, 0), QlPoint2D(3, 4)), 25);
    EXPECT_EQ(QlOpPoints::Distance(QlPoint2D(0, 0), QlPoint2D(3, 4)), 5);
    // The squares, near 1e601, overflow a double, so the plain root of DistanceSquare would be
    // infinite here.
    EXPECT_EQ(QlOpPoints::Distance(QlPoint2D(0, 0), QlPoint2D(3e300, 4e300)), 5e300);

    const double R = 6378137;
    // Points are longitude and latitude in radians. A quarter of the equator is R * pi / 2.
    EXPECT_NEAR(QlOpPoints::SphereDistance(QlPoint2D(0, 0), QlPoint2D(M_PI / 2, 0), R), R * M_PI / 2, 1e-6);
    // Longitude 4 is beyond pi, and the latitude 2 in the next check is beyond pi / 2. Both give
    // 0, the same value as for coinciding points, so a caller cannot tell the two apart. The
    // poles, exactly at the limit, are accepted.
    EXPECT_EQ(QlOpPoints::SphereDistance(QlPoint2D(4, 0), QlPoint2D(0, 0), R), 0);
    EXPECT_EQ(QlOpPoints::SphereDistance(QlPoint2D(0, 0), QlPoint2D(0, 2), R), 0);
    EXPECT_NEAR(QlOpPoints::SphereDistance(QlPoint2D(0, -M_PI / 2), QlPoint2D(0, M_PI / 2), 1), M_PI, 1e-12);
    // Across the date line the short way round.
    EXPECT_NEAR(QlOpPoints::SphereDistance(QlPoint2D(3, 0), QlPoint2D(-3, 0), 1), 2 * M_PI - 6, 1e-12);
    // Antipodes on the equator: no NaN from rounding.
    EXPECT_NEAR(QlOpPoints::SphereDistance(QlPoint2D(M_PI, 0), QlPoint2D(0, 0), 1), M_PI, 1e-7);
}

TEST(OpPointsTest, Bounds)
{
    EXPECT_FALSE(QlOpPoints::Bounds(nullptr, 5).IsValid());
    const QlPoint2D pts[] = {{1, 2}, {-1, 5}, {3, -4}, {0, 0}};
    EXPECT_FALSE(QlOpPoints::Bounds(pts, 0).IsValid());
    // One point gives a rectangle of zero width and height that still counts as valid; only
    // missing input gives an invalid one.
    QlRect2D one = QlOpPoints::Bounds(pts, 1);
    EXPECT_TRUE(one.IsValid());
    EXPECT_EQ(one, QlRect2D(1, 2, 1, 2));
    // The rectangle's order is left, top, right, bottom with y upwards, so top 5 is greater than
    // bottom -4.
    EXPECT_EQ(QlOpPoints::Bounds(pts, 4), QlRect2D(-1, 5, 3, -4));
    // The part counts add up to 3, so the last point (0,0) is not read; it lies inside the others'
    // extent and the result stays the same.
    const int parts[] = {1, 2};
    EXPECT_EQ(QlOpPoints::Bounds(pts, parts, 2), QlRect2D(-1, 5, 3, -4));
    EXPECT_FALSE(QlOpPoints::Bounds(pts, parts, 0).IsValid());
    EXPECT_FALSE(QlOpPoints::Bounds(pts, nullptr, 2).IsValid());
    EXPECT_EQ(QlOpPoints::Bounds(QlPoint2D(3, 0), QlPoint2D(1, 2)), QlRect2D(1, 2, 3, 0));
}

TEST(OpPointsTest, Rotation)
{
    QlPoint2D pts[] = {{1, 0}, {2, 0}};
    // Positive angles turn counterclockwise: (1,0) goes to (0,1).
    QlOpPoints::RotateAngle(QlPoint2D(0, 0), 90, pts, 2);
    EXPECT_EQ(pts[0], QlPoint2D(0, 1));
    EXPECT_EQ(pts[1], QlPoint2D(0, 2));
    QlOpPoints::RotateRadian(QlPoint2D(0, 1), M_PI, pts[1]);
    EXPECT_EQ(pts[1], QlPoint2D(0, 0));
    QlPoint2D p(1, 1);
    // The two numbers are the cosine and the sine, in that order. With 0 and -1 this is a
    // clockwise quarter turn: x = 1*0 - 1*(-1) = 1, y = 1*(-1) + 1*0 = -1.
    QlOpPoints::Rotate(QlPoint2D(0, 0), 0, -1, p);
    EXPECT_EQ(p, QlPoint2D(1, -1));
    QlOpPoints::Rotate(QlPoint2D(0, 0), 0, 1, nullptr, 3);  // nothing happens
    QlOpPoints::RotateAngle(QlPoint2D(0, 0), 90, pts, -1);
    EXPECT_EQ(pts[0], QlPoint2D(0, 1));
}

TEST(OpPointsTest, Mirror)
{
    // A recognisable start value shows that a refused call, here for an axis of two equal points,
    // leaves the output untouched.
    QlPoint2D out(7, 7);
    EXPECT_FALSE(QlOpPoints::Mirror(QlPoint2D(1, 1), out, QlPoint2D(2, 2), QlPoint2D(2, 2)));
    EXPECT_EQ(out, QlPoint2D(7, 7));
    EXPECT_TRUE(QlOpPoints::Mirror(QlPoint2D(1, 1), out, QlPoint2D(0, 0), QlPoint2D(1, 0)));
    EXPECT_EQ(out, QlPoint2D(1, -1));
    EXPECT_TRUE(QlOpPoints::Mirror(QlPoint2D(2, 0), out, QlPoint2D(0, 0), QlPoint2D(1, 1)));
    EXPECT_EQ(out, QlPoint2D(0, 2));

    QlPoint2D pts[] = {{1, 1}, {3, 2}};
    // Source and destination are the same array, so each point must be read completely before it
    // is overwritten.
    EXPECT_TRUE(QlOpPoints::Mirror(pts, 2, pts, QlPoint2D(0, 0), QlPoint2D(0, 1)));  // in place
    EXPECT_EQ(pts[0], QlPoint2D(-1, 1));
    EXPECT_EQ(pts[1], QlPoint2D(-3, 2));
    EXPECT_FALSE(QlOpPoints::Mirror(pts, 0, pts, QlPoint2D(0, 0), QlPoint2D(0, 1)));
    EXPECT_FALSE(QlOpPoints::Mirror(nullptr, 2, pts, QlPoint2D(0, 0), QlPoint2D(0, 1)));
    EXPECT_FALSE(QlOpPoints::Mirror(pts, 2, nullptr, QlPoint2D(0, 0), QlPoint2D(0, 1)));

    // Directions in degrees: the axis from b toward a is north (0).
    double angle = -1;
    // The mirrored direction is twice the axis less the input, brought into 0 to 360: 2*0 - 30
    // gives 330, and 2*90 - 30 gives 150 for the east axis below.
    EXPECT_TRUE(QlOpPoints::Mirror(30.0, angle, QlPoint2D(0, 1), QlPoint2D(0, 0)));
    EXPECT_NEAR(angle, 330, 1e-12);
    EXPECT_TRUE(QlOpPoints::Mirror(30.0, angle, QlPoint2D(1, 0), QlPoint2D(0, 0)));  // axis east (90)
    EXPECT_NEAR(angle, 150, 1e-12);
    // Neither an axis without direction nor an infinite input may write the output, so the 150
    // from the last successful call must survive.
    EXPECT_FALSE(QlOpPoints::Mirror(30.0, angle, QlPoint2D(1, 0), QlPoint2D(1, 0)));
    EXPECT_FALSE(QlOpPoints::Mirror(INFINITY, angle, QlPoint2D(1, 0), QlPoint2D(0, 0)));
    EXPECT_NEAR(angle, 150, 1e-12);
}

TEST(OpPointsTest, CleanRepeat)
{
    // The first and third points differ by 0.5e-10 in y and count as one.
    const QlPoint2D pts[] = {{1, 1}, {0, 0}, {1, 1 + 0.5e-10}};
    // The old content (9,9) must be gone afterwards: the output is replaced, not appended to, and
    // a null input empties it as well.
    QlArray<QlPoint2D> out = Ring({{9, 9}});
    QlOpPoints::CleanRepeat(pts, 3, out);
    ASSERT_EQ(out.GetSize(), 2);
    EXPECT_EQ(out[0], QlPoint2D(0, 0));
    EXPECT_EQ(out[1], QlPoint2D(1, 1));
    QlOpPoints::CleanRepeat(nullptr, 3, out);
    EXPECT_EQ(out.GetSize(), 0);

    // The result comes out in ascending order, not in order of first appearance.
    const QlPoint2D many[] = {{3, 3}, {1, 1}, {3, 3}, {2, 2}, {1, 1}, {3, 3}};
    QlOpPoints::CleanRepeat(many, 6, out);
    ExpectPoints(out, {{1, 1}, {2, 2}, {3, 3}});
}

TEST(OpPointsTest, GetSamePnts)
{
    const QlPoint2D a[] = {{0, 0}, {0, 0}, {5, 5}};
    const QlPoint2D b[] = {{0, 0}};
    const int na[] = {3}, nb[] = {1};
    QlArray<QlPoint2D> out;
    // Each occurrence in the first list that has a partner in the second is output, so the double
    // (0,0) appears twice although b holds it once.
    EXPECT_TRUE(QlOpPoints::GetSamePnts(a, na, 1, b, nb, 1, out));
    ExpectPoints(out, {{0, 0}, {0, 0}});

    const QlPoint2D c[] = {{5, 5}, {9, 9}, {1, 2}, {0, 0}};
    const int nc[] = {1, 3};
    // With the lists swapped, (0,0) occurs once in c and is output once, despite its two partners
    // in a. The output is sorted: c has (5,5) before (0,0).
    EXPECT_TRUE(QlOpPoints::GetSamePnts(c, nc, 2, a, na, 1, out));
    ExpectPoints(out, {{0, 0}, {5, 5}});

    const QlPoint2D d[] = {{7, 7}};
    // Without a common point the call returns false and also clears the previous result.
    EXPECT_FALSE(QlOpPoints::GetSamePnts(a, na, 1, d, nb, 1, out));
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_FALSE(QlOpPoints::GetSamePnts(a, na, 0, b, nb, 1, out));
    EXPECT_FALSE(QlOpPoints::GetSamePnts(nullptr, na, 1, b, nb, 1, out));
    const int zero[] = {0};
    EXPECT_FALSE(QlOpPoints::GetSamePnts(a, zero, 1, b, nb, 1, out));
}

TEST(OpPointsTest, Flange)
{
    const QlPoint2D square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
    QlArray<QlPoint2D> out;
    // The result is the convex hull as a closed counterclockwise ring, so the inner point
    // (0.5,0.5) is dropped and the start is repeated at the end.
    QlOpPoints::Flange(square, 5, out);
    ExpectPoints(out, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});

    // The nearer of two points on one heading is never output.
    const QlPoint2D collinear[] = {{0, 0}, {1, 0}, {2, 0}, {1, 2}};
    QlOpPoints::Flange(collinear, 4, out);
    ExpectPoints(out, {{0, 0}, {2, 0}, {1, 2}, {0, 0}});

    const QlPoint2D two[] = {{3, 5}, {1, 2}};
    // Two points have no area, yet they give a closed ring: there and back from the lower one.
    QlOpPoints::Flange(two, 2, out);
    ExpectPoints(out, {{1, 2}, {3, 5}, {1, 2}});

    // Start: the lowest y, the earliest among equals.
    const QlPoint2D tie[] = {{2, 0}, {0, 0}, {4, 0}, {2, 3}};
    QlOpPoints::Flange(tie, 4, out);
    // The start (2,0) is kept although it lies on the straight edge from (0,0) to (4,0), so the
    // start need not be a corner.
    ExpectPoints(out, {{2, 0}, {4, 0}, {2, 3}, {0, 0}, {2, 0}});
    const QlPoint2D flat[] = {{1, 0}, {0, 0}};
    QlOpPoints::Flange(flat, 2, out);
    ExpectPoints(out, {{1, 0}, {0, 0}, {1, 0}});

    QlOpPoints::Flange(square, 1, out);
    EXPECT_EQ(out.GetSize(), 0);
    QlOpPoints::Flange(nullptr, 5, out);
    EXPECT_EQ(out.GetSize(), 0);

    // A larger cloud: every output point is a corner, the ring is closed.
    QlPoint2D cloud[100];
    for (int i = 0; i < 100; ++i)
        cloud[i] = QlPoint2D(std::cos(i * 0.7) * (1 + i % 3), std::sin(i * 0.7) * (1 + i % 3));
    QlOpPoints::Flange(cloud, 100, out);
    // The smallest closed ring with an area is a triangle, three corners plus the repeated start.
    ASSERT_GE(out.GetSize(), 4);
    EXPECT_EQ(out[0], out[out.GetSize() - 1]);
    for (int i = 0; i + 2 < out.GetSize(); ++i) {
        const QlPoint2D a = out[i], b = out[i + 1], c = out[i + 2];
        // The cross product of two successive edges is positive for a left turn and zero for a
        // straight run, so a leftover collinear point fails here too.
        EXPECT_GT((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x), 0) << i;  // left turns only
    }
}
