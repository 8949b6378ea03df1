// The shared primitives: equality within a tolerance, the direction angle,
// the segment intersections with their codes, the searches; each with its
// edge cases as a table, and bad input.
#include "Topology/QlTopoGlobalFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Qel;

namespace {

using TGF = QlTopoGlobalFunctions;

const double kGlobalNaN = std::numeric_limits<double>::quiet_NaN();
const double kGlobalInf = std::numeric_limits<double>::infinity();

// One row for both intersection functions: segment A from a1 to a2, segment B from b1 to b2, the
// code expected from each function and the points expected in the outputs.
struct GlobalSegCase {
    const char* what;
    QlPoint2D a1, a2, b1, b2;
    int code, codeEx;
    QlPoint2D out1, out2;  // of IntersectLineSect; the Ex form's are the same where written
    bool out2Ex;           // the Ex form writes out2
};

// Put into the outputs before a call. No row expects this point as a result, so an output that
// still equals it was not written.
const QlPoint2D kGlobalUnset(-777, -777);

// Runs both functions on the same row with separate outputs, so that a write by one cannot hide a
// missing write by the other.
void GlobalSegCheck(const GlobalSegCase& c, double tolerance)
{
    QlPoint2D a1 = c.a1, a2 = c.a2, b1 = c.b1, b2 = c.b2;
    QlPoint2D o1 = kGlobalUnset, o2 = kGlobalUnset;
    EXPECT_EQ(TGF::IntersectLineSect(a1, a2, b1, b2, o1, o2, tolerance), c.code) << c.what;
    QlPoint2D x1 = kGlobalUnset, x2 = kGlobalUnset;
    EXPECT_EQ(TGF::IntersectLineSectEx(a1, a2, b1, b2, x1, x2, tolerance), c.codeEx) << c.what;
    // Without a meeting both outputs must stay as the caller left them.
    if (c.code == 0) {
        EXPECT_TRUE(o1 == kGlobalUnset && o2 == kGlobalUnset) << c.what;
    } else {
        EXPECT_TRUE(o1 == c.out1) << c.what << ": " << o1.x << " " << o1.y;
        // The plain form leaves out2 alone for code 1 but writes it for 2, 3 and 4. Where two
        // collinear segments merely touch, its two outputs are the same point.
        EXPECT_TRUE(o2 == (c.code == 1 ? kGlobalUnset : c.out2)) << c.what << ": " << o2.x << " " << o2.y;
    }
    if (c.codeEx == 0) {
        EXPECT_TRUE(x1 == kGlobalUnset && x2 == kGlobalUnset) << c.what;
    } else {
        EXPECT_TRUE(x1 == c.out1) << c.what << " (Ex): " << x1.x << " " << x1.y;
        // The Ex form reports such a touch as code 1 and writes one point, so out2 needs a flag of
        // its own: for the touch at (1, 0) the plain form gives (1, 0) twice, the Ex form once.
        EXPECT_TRUE(x2 == (c.out2Ex ? c.out2 : kGlobalUnset)) << c.what << " (Ex): " << x2.x << " " << x2.y;
    }
}

}  // namespace

TEST(QlTopoGlobalEQ, RelativeAndToleranceForms)
{
    // The allowed difference grows with the values: at 1e6 a gap of 0.0005 is 5e-10 of the value
    // and passes, while 0.01 is 1e-8 of it and does not. Next to 0 even 1e-12 counts as different.
    // NaN and infinity equal nothing, themselves included.
    struct {
        double a, b;
        bool equal;
    } relative[] = {
        {1e-12, 0, false}, {0, 0, true}, {1e6, 1e6 + 0.0005, true}, {1e6, 1e6 + 0.01, false}, {-3, -3, true},
        {kGlobalNaN, kGlobalNaN, false}, {kGlobalInf, kGlobalInf, false}, {1e300, 1e300, true},
    };
    for (auto& c : relative)
        EXPECT_EQ(bool(TGF::EQ(c.a, c.b)), c.equal) << c.a << " " << c.b;
    QlPoint2D p(1e6, 0), q(1e6 + 0.0005, 0), r(1e6, 1e-12);
    EXPECT_TRUE(TGF::EQ(p, q));
    // The x values agree, but 0 against 1e-12 in y does not: both coordinates have to pass.
    EXPECT_FALSE(TGF::EQ(p, r));

    // Here the tolerance is an absolute bound on the x and y differences separately. The point
    // (0.99, 0.99) is about 1.4 away from the origin and still equal with a tolerance of 1.
    struct {
        QlPoint2D p, q;
        double t;
        bool equal;
    } window[] = {
        {{0, 0}, {0, 0}, 0, false},          // no tolerance: nothing is equal
        {{0, 0}, {0, 0}, -1, false},
        {{0, 0}, {0.99, 0.99}, 1, true},     // a square window, not a circle
        {{0, 0}, {1, 0}, 1, false},          // both bounds strict
        {{0, 0}, {-1, 0}, 1, false},
        {{0, 0}, {0, 0}, kGlobalNaN, false},
        {{kGlobalNaN, 0}, {kGlobalNaN, 0}, 1, false},
        {{0, 0}, {1e300, 0}, kGlobalInf, true},
    };
    for (auto& c : window)
        EXPECT_EQ(bool(TGF::EQ(c.p, c.q, c.t)), c.equal) << c.q.x << " " << c.t;
    double a = 0, b = 0.5, t = 0.5;
    // The scalar form has the same strict bound: a difference of exactly 0.5 fails with 0.5 and
    // passes with slightly more.
    EXPECT_FALSE(TGF::EQ(a, b, t));
    t = 0.5000001;
    EXPECT_TRUE(TGF::EQ(a, b, t));
}

TEST(QlTopoGlobalAta, DirectionsInDegrees)
{
    // dy comes first, as in atan2. Angles run counterclockwise from +x, and -1 stands for no
    // direction: a zero vector or a NaN in either argument. Infinities do have a direction, so two
    // of the same size give a diagonal.
    struct {
        double dy, dx, degrees;
    } cases[] = {
        {0, 0, -1},    {0, 1, 0},      {1, 0, 90},         {0, -1, 180},      {-1, 0, 270},
        {-1, -1, 225}, {-1, 1, 315},   {1, 1, 45},         {1, -1, 135},      {kGlobalNaN, 1, -1},
        {1, kGlobalNaN, -1}, {0, kGlobalInf, 0}, {kGlobalInf, kGlobalInf, 45}, {-kGlobalInf, -kGlobalInf, 225},
        {1e300, 1e-300, 90},
    };
    for (auto& c : cases)
        EXPECT_NEAR(TGF::Ata(c.dy, c.dx), c.degrees, 1e-12) << c.dy << " " << c.dx;
    // Just clockwise of +x: below 360, never 360 itself.
    const double a = TGF::Ata(-1e-20, 1);
    EXPECT_LT(a, 360);
    EXPECT_GT(a, 359.9);
}

TEST(QlTopoGlobalLineCross, Cases)
{
    struct {
        const char* what;
        double x1, y1, x2, y2, x3, y3, x4, y4;
        bool meet;
        double x, y;
    } cases[] = {
        {"crossing", 0, 0, 2, 2, 0, 2, 2, 0, true, 1, 1},
        {"T at an end", 0, 0, 2, 0, 1, 0, 1, 5, true, 1, 0},
        {"apart", 0, 0, 1, 0, 0, 1, 1, 1, false, 0, 0},
        {"beyond the first", 0, 0, 1, 1, 3, 0, 0, 3, false, 0, 0},
        {"shared first point, collinear", 0, 0, 1, 0, 0, 0, 2, 0, true, 0, 0},
        {"second's end on the first's end", 0, 0, 1, 0, 5, 0, 1, 0, true, 1, 0},
        {"parallel apart", 0, 0, 1, 0, 0, 1e-3, 1, 1e-3, false, 0, 0},
        {"NaN", 0, 0, kGlobalNaN, 1, 0, 1, 1, 0, false, 0, 0},
        {"infinite", 0, 0, kGlobalInf, 1, 0, 1, 1, 0, false, 0, 0},
        {"1e300", -1e300, -1e300, 1e300, 1e300, -1e300, 1e300, 1e300, -1e300, false, 0, 0},
    };
    for (auto& c : cases) {
        // No row expects -5, so finding it afterwards shows that a miss left x alone.
        double x = -5, y = -5;
        EXPECT_EQ(bool(TGF::Line_Cross(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4, x, y)), c.meet) << c.what;
        if (c.meet) {
            EXPECT_DOUBLE_EQ(x, c.x) << c.what;
            EXPECT_DOUBLE_EQ(y, c.y) << c.what;
        } else {
            EXPECT_EQ(x, -5) << c.what;
        }
    }
}

TEST(QlTopoGlobalIntersect, CodesOfBothForms)
{
    const QlPoint2D u = kGlobalUnset;
    // Codes as the rows pin them down: 0 no meeting, 1 a single point, 2 an overlap that reaches
    // a2, 3 one that reaches a1. The plain form gives 4 whenever one segment lies within the
    // other; the Ex form splits this into 4 for B within A, 5 for A within B and 6 for coinciding.
    // The overlap's ends come out with the smaller x first, or the smaller y on a vertical, even
    // if B runs backwards.
    const GlobalSegCase cases[] = {
        {"cross at (1, 0)", {0, 0}, {2, 0}, {1, -1}, {1, 1}, 1, 1, {1, 0}, u, false},
        {"cross at (1, 1)", {0, 0}, {2, 2}, {0, 2}, {2, 0}, 1, 1, {1, 1}, u, false},
        {"collinear touch end to end", {0, 0}, {1, 0}, {1, 0}, {2, 0}, 2, 1, {1, 0}, {1, 0}, false},
        {"collinear touch, reaching a1", {1, 0}, {2, 0}, {0, 0}, {1, 0}, 3, 1, {1, 0}, {1, 0}, false},
        {"overlap reaching a2", {0, 0}, {2, 0}, {1, 0}, {3, 0}, 2, 2, {1, 0}, {2, 0}, true},
        {"overlap reaching a1", {1, 0}, {3, 0}, {0, 0}, {2, 0}, 3, 3, {1, 0}, {2, 0}, true},
        {"coinciding", {0, 0}, {1, 0}, {0, 0}, {1, 0}, 4, 6, {0, 0}, {1, 0}, true},
        {"coinciding reversed", {0, 0}, {1, 0}, {1, 0}, {0, 0}, 4, 6, {0, 0}, {1, 0}, true},
        {"B within A", {0, 0}, {3, 0}, {2, 0}, {1, 0}, 4, 4, {1, 0}, {2, 0}, true},
        {"A within B", {1, 0}, {2, 0}, {0, 0}, {3, 0}, 4, 5, {1, 0}, {2, 0}, true},
        {"A within B sharing a1", {0, 0}, {1, 0}, {0, 0}, {3, 0}, 4, 5, {0, 0}, {1, 0}, true},
        {"vertical overlap", {0, 0}, {0, 2}, {0, 1}, {0, 3}, 2, 2, {0, 1}, {0, 2}, true},
        {"vertical A, crossing B", {0, -1}, {0, 1}, {-1, 0}, {1, 0}, 1, 1, {0, 0}, u, false},
        {"parallel apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, 0, 0, u, u, false},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, 0, 0, u, u, false},
        {"A degenerate", {1, 1}, {1, 1}, {0, 0}, {2, 2}, 0, 0, u, u, false},
        {"B degenerate within the tolerance", {0, 0}, {2, 2}, {1, 1}, {1 + 1e-11, 1}, 0, 0, u, u, false},
        {"crossing snapped to b1", {0, 0}, {2, 0}, {1, -1e-11}, {1, 5}, 1, 1, {1, -1e-11}, u, false},
        {"B above A's box", {0, 0}, {2, 0}, {1, 1e-11}, {1, 5}, 0, 0, u, u, false},
        // Slopes within 1e-5 of each other, B not on A's line: they cross
        // (or share an end), at a small angle.
        {"small angle crossing", {0, 0}, {1048576, -4}, {262144, -3}, {1048576, 0}, 1, 1, {524288, -2}, u, false},
        {"small angle, shared end", {0, 2}, {1048576, 0}, {262144, 4}, {1048576, 0}, 1, 1, {1048576, 0}, u, false},
        {"small angle, b1 on A", {0, -4}, {1048576, -2}, {786432, -2.5}, {1048576, -1}, 1, 1, {786432, -2.5}, u,
         false},
        {"small angle, shared start", {0, 1}, {1048576, 0}, {0, 1}, {1048576, -1}, 1, 1, {0, 1}, u, false},
        {"small angle apart", {0, 0}, {1048576, 1}, {0, 2}, {1048576, 4}, 0, 0, u, u, false},
    };
    // In "small angle crossing" A falls by 4 and B rises by 3 over 786432, slopes of about -3.8e-6
    // and 3.8e-6. At x = 524288 A is at -2 and B at -3 + 1 = -2, so they cross there although the
    // slopes nearly agree. The tolerance of 1e-10 moves a crossing onto b1 when b1 is 1e-11 below
    // A, but does not bridge the gap when b1 is 1e-11 above it.
    for (const GlobalSegCase& c : cases)
        GlobalSegCheck(c, 1e-10);
}

TEST(QlTopoGlobalIntersect, ToleranceWidensEnds)
{
    const QlPoint2D u = kGlobalUnset;
    // With 0.01: an overlap that shrinks to a point within it is a point for the Ex form.
    const GlobalSegCase cases[] = {
        {"overlap of 0.005", {0, 0}, {1, 0}, {0.995, 0}, {2, 0}, 2, 1, {0.995, 0}, {1, 0}, false},
        {"ends within the tolerance coincide", {0, 0}, {1, 0}, {0.005, 0.005}, {1.005, 0}, 4, 6, {0, 0}, {1, 0},
         true},
        {"a segment shorter than the tolerance", {0, 0}, {0.005, 0.005}, {0, 0}, {1, 1}, 0, 0, u, u, false},
    };
    // With 0.01 the overlap from 0.995 to 1 is shorter than the tolerance: the plain form still
    // gives code 2 and both ends, the Ex form code 1 and the first end. Where the ends of B are
    // off by 0.005 the segments coincide, and the outputs are the points of A. A segment of 0.005
    // by 0.005 counts as degenerate and meets nothing, even though it lies on B.
    for (const GlobalSegCase& c : cases)
        GlobalSegCheck(c, 0.01);
}

TEST(QlTopoGlobalIntersect, BadInputGivesZero)
{
    const double bad[] = {kGlobalNaN, kGlobalInf, -kGlobalInf};
    for (double v : bad) {
        // Each row spoils a different one of the four points, so a check that skips one of them is
        // caught.
        const QlPoint2D points[][4] = {
            {{v, 0}, {1, 1}, {0, 1}, {1, 0}},
            {{0, 0}, {1, v}, {0, 1}, {1, 0}},
            {{0, 0}, {1, 1}, {v, v}, {1, 0}},
            {{0, 0}, {1, 1}, {0, 1}, {1, v}},
        };
        for (auto& p : points) {
            QlPoint2D a1 = p[0], a2 = p[1], b1 = p[2], b2 = p[3], o1 = kGlobalUnset, o2 = kGlobalUnset;
            double t = 1e-10;
            EXPECT_EQ(TGF::IntersectLineSect(a1, a2, b1, b2, o1, o2, t), 0) << v;
            EXPECT_EQ(TGF::IntersectLineSectEx(a1, a2, b1, b2, o1, o2, t), 0) << v;
            // o1 went through both calls, so this single check covers the two forms.
            EXPECT_TRUE(o1 == kGlobalUnset);
        }
    }
    // Huge coordinates: a result or 0, finite outputs.
    QlPoint2D a1(-1e300, -1e300), a2(1e300, 1e300), b1(-1e300, 1e300), b2(1e300, -1e300);
    QlPoint2D o1, o2;
    double t = 1e-10;
    const int code = TGF::IntersectLineSectEx(a1, a2, b1, b2, o1, o2, t);
    // Either answer is accepted at this size; what must not happen is a reported meeting with an
    // infinite or NaN point.
    if (code) {
        EXPECT_TRUE(std::isfinite(o1.x) && std::isfinite(o1.y));
    }
    // Tolerances of 0, negative or NaN: exactly degenerate segments still meet nothing.
    for (double tol : {0.0, -1.0, kGlobalNaN}) {
        QlPoint2D p(1, 1), q(1, 1), r(0, 0), s(2, 2);
        EXPECT_EQ(TGF::IntersectLineSect(p, q, r, s, o1, o2, tol), 0) << tol;
        EXPECT_EQ(TGF::IntersectLineSectEx(r, s, p, q, o1, o2, tol), 0) << tol;
        QlPoint2D c1(0, 2), c2(2, 0);
        // The outcome is left open for ordinary crossing segments; the call only has to come back.
        TGF::IntersectLineSectEx(r, s, c1, c2, o1, o2, tol);  // whatever it gives, it returns
    }
}

TEST(QlTopoGlobalSearch, FindIndexAndArcIDs)
{
    // Ascending order is what both searches are given. The misses lie below, between and above the
    // entries, and a count of zero or less finds nothing.
    int sorted[] = {1, 3, 5};
    struct {
        int value, count, index;
    } finds[] = {{5, 3, 2}, {1, 3, 0}, {3, 3, 1}, {4, 3, -1}, {0, 3, -1}, {9, 3, -1}, {1, 0, -1}, {1, -4, -1}};
    for (auto& c : finds)
        EXPECT_EQ(TGF::FindIndex(c.value, sorted, c.count), c.index) << c.value << " " << c.count;
    // A null array gives -1 even with a positive count.
    EXPECT_EQ(TGF::FindIndex(1, nullptr, 3), -1);

    QlArray<int> ids;
    // Searched while still empty, before the ids are added.
    EXPECT_EQ(TGF::GetArcIDIndex(1, ids), -1);
    for (int v : sorted)
        ids.Add(v);
    struct {
        int id, index;
    } arcs[] = {{0, -1}, {1, 0}, {3, 1}, {4, -1}, {5, 2}, {6, -1}};
    for (auto& c : arcs)
        EXPECT_EQ(TGF::GetArcIDIndex(c.id, ids), c.index) << c.id;

    // A large array: no overflow in the middle index.
    std::vector<int> many(100000);
    // Holds the even numbers, so 199998 is found at the last index, while 7 falls between the
    // entries 6 and 8 and is missing.
    for (int i = 0; i < int(many.size()); ++i)
        many[i] = 2 * i;
    EXPECT_EQ(TGF::FindIndex(2 * 99999, many.data(), int(many.size())), 99999);
    EXPECT_EQ(TGF::FindIndex(7, many.data(), int(many.size())), -1);
}

TEST(QlTopoGlobalSearch, FindBoundsInRectangleOrder)
{
    QlArray<QlRect2D> rects;
    // An empty array contains no rectangle.
    EXPECT_FALSE(TGF::FindBounds(QlRect2D(0, 1, 1, 0), rects));
    // Equal lefts, told apart by bottom, then top, then right.
    const QlRect2D all[] = {{5, 9, 9, 1}, {0, 1, 1, 0}, {0, 2, 1, 0}, {0, 2, 3, 0}, {0, 5, 4, -1}, {2, 3, 4, 1},
                            {0, 1, 2, 0}};
    for (const QlRect2D& r : all)
        rects.Add(r);
    // The rectangles were added out of order, and the lookups below are made on an array in
    // RectBefore order.
    std::sort(rects.begin(), rects.end(), TGF::RectBefore);
    // Five rectangles share left 0; the one with bottom -1 comes first, although its top and right
    // are the largest of the five.
    EXPECT_EQ(rects[0].bottom, -1);
    EXPECT_EQ(rects[rects.GetSize() - 1].left, 5);
    for (const QlRect2D& r : all) {
        EXPECT_TRUE(TGF::FindBounds(r, rects)) << r.left << " " << r.top << " " << r.right << " " << r.bottom;
        // All four edges are off by 5e-11 and the rectangle still counts as found. The shifted
        // left is no longer equal to the stored one, so a lookup by exact order would go past the
        // match.
        EXPECT_TRUE(TGF::FindBounds(QlRect2D(r.left + 5e-11, r.top - 5e-11, r.right + 5e-11, r.bottom - 5e-11),
                                    rects));
        // One edge off by 2e-10 is enough for a miss, so the tolerance lies between the two
        // shifts. Right and bottom are tried separately, with the other edges exact.
        EXPECT_FALSE(TGF::FindBounds(QlRect2D(r.left, r.top, r.right + 2e-10, r.bottom), rects));
        EXPECT_FALSE(TGF::FindBounds(QlRect2D(r.left, r.top, r.right, r.bottom - 2e-10), rects));
    }
    EXPECT_FALSE(TGF::FindBounds(QlRect2D(6, 9, 9, 1), rects));   // right of the last left
    EXPECT_FALSE(TGF::FindBounds(QlRect2D(-1, 1, 1, 0), rects));  // left of the first
    // The other three edges match the stored rectangle (0, 1, 1, 0), so the NaN alone must prevent
    // the match. The next two lines do the same with a NaN left and an infinite top.
    EXPECT_FALSE(TGF::FindBounds(QlRect2D(0, 1, 1, kGlobalNaN), rects));
    EXPECT_FALSE(TGF::FindBounds(QlRect2D(kGlobalNaN, 1, 1, 0), rects));
    EXPECT_FALSE(TGF::FindBounds(QlRect2D(0, kGlobalInf, 1, 0), rects));
}
