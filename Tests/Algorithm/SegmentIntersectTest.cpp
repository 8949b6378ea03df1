/*
 * Runs segment pairs through the different intersection forms and compares their answers, because
 * the forms disagree on purpose about overlaps, shared ends and tolerances. One table holds the
 * pairs with the expected answer for each form, and a single loop feeds every row to all of them.
 * The remaining tests cover what the table cannot show: ratios, unbounded lines, the settable
 * tolerance, snapping to segment ends and coarse tolerances. The settable tolerance outlives a
 * test, so whoever changes it has to put it back.
 */
#include <gtest/gtest.h>

#include "Algorithm/QlEpsilon.h"
#include "Algorithm/QlOpLines.h"

using namespace Qel;

namespace {

// Expected answer of a yes/no form: contact and its point.
struct Hit {
    bool hit;
    // Compared only on a hit; for a miss it stays at its default and has no meaning.
    QlPoint2D p;
};
// Expected answer of a classifying form.
struct Code {
    // 0 means no contact and 1 a single point. The higher codes depend on the form, so a code is
    // only readable together with the form that returned it.
    int code;
    QlPoint2D p1, p2;  // compared where the code reports them
};

const Hit kNo = {false, {}};

struct Case {
    const char* name;
    QlPoint2D A, B, C, D;
    // Contact in a single point, ends included. Collinear segments that share more than a point
    // count as a miss.
    Hit segs;       // IntersectLineSegs(A, B, C, D, P)
    // Differs from the form above in accepting a shared end even when the segments overlap beyond
    // it, so identical segments report A.
    Hit sect;       // IntersectLineSect
    // Ends count here too, despite the name: "corner to corner" hits at (1, 1).
    Hit interior;   // IntersectLineSegsInterior and the ratio form
    // 2 stands for the same segment in either direction, 3 for another overlap, with P1 and P2 as
    // its ends.
    Code classify;  // IntersectLineSegs(.., P1, P2)
    // Here collinear contact is split further: 2 when the shared part reaches B, 3 when it reaches
    // A, 4 for CD inside AB, 5 for AB inside CD and 6 for equal segments. Touching ends fall under
    // 2 or 3 with P1 equal to P2, where the form without a tolerance answers 1.
    Code fine;      // IntersectLineSegs(.., P1, P2, 1e-10)
};

// The misses are chosen to fail for different reasons. In "parallel, offset" the bounding boxes
// overlap, so only the direction can reject the pair. In the "end snap" rows C lies on the line
// through AB but 1 outside the segment. The degenerate CD is 0.5e-10 long, below the 1e-10 band,
// and misses although C lies on AB. The near miss passes B at a distance of 1e-9, ten times the
// band.
const Case kCases[] = {
    {"cross", {0, 0}, {2, 0}, {1, -1}, {1, 1}, {true, {1, 0}}, {true, {1, 0}}, {true, {1, 0}}, {1, {1, 0}, {}},
     {1, {1, 0}, {}}},
    {"head to tail", {0, 0}, {1, 0}, {1, 0}, {2, 0}, {true, {1, 0}}, {true, {1, 0}}, {true, {1, 0}}, {1, {1, 0}, {}},
     {2, {1, 0}, {1, 0}}},
    {"shared start, same direction", {0, 0}, {1, 0}, {0, 0}, {2, 0}, kNo, {true, {0, 0}}, kNo,
     {3, {0, 0}, {1, 0}}, {5, {0, 0}, {1, 0}}},
    {"shared start, opposite directions", {0, 0}, {1, 0}, {0, 0}, {-1, 0}, {true, {0, 0}}, {true, {0, 0}},
     {true, {0, 0}}, {1, {0, 0}, {}}, {3, {0, 0}, {0, 0}}},
    {"shared end, opposite directions", {0, 0}, {1, 0}, {2, 0}, {1, 0}, {true, {1, 0}}, {true, {1, 0}},
     {true, {1, 0}}, {1, {1, 0}, {}}, {2, {1, 0}, {1, 0}}},
    {"tail to head, reversed", {1, 0}, {0, 0}, {2, 0}, {1, 0}, {true, {1, 0}}, {true, {1, 0}}, {true, {1, 0}},
     {1, {1, 0}, {}}, {3, {1, 0}, {1, 0}}},
    {"CD inside AB", {0, 0}, {4, 0}, {1, 0}, {2, 0}, kNo, kNo, kNo, {3, {1, 0}, {2, 0}}, {4, {1, 0}, {2, 0}}},
    {"CD inside AB, reversed", {0, 0}, {4, 0}, {2, 0}, {1, 0}, kNo, kNo, kNo, {3, {1, 0}, {2, 0}},
     {4, {1, 0}, {2, 0}}},
    {"overlap past B", {0, 0}, {2, 0}, {1, 0}, {5, 0}, kNo, kNo, kNo, {3, {1, 0}, {2, 0}}, {2, {1, 0}, {2, 0}}},
    {"overlap before A", {1, 0}, {5, 0}, {0, 0}, {2, 0}, kNo, kNo, kNo, {3, {1, 0}, {2, 0}}, {3, {1, 0}, {2, 0}}},
    {"AB inside CD", {1, 1}, {2, 2}, {0, 0}, {3, 3}, kNo, kNo, kNo, {3, {1, 1}, {2, 2}}, {5, {1, 1}, {2, 2}}},
    {"vertical overlap", {0, 0}, {0, 2}, {0, 1}, {0, 5}, kNo, kNo, kNo, {3, {0, 1}, {0, 2}}, {2, {0, 1}, {0, 2}}},
    {"identical", {0, 0}, {1, 1}, {0, 0}, {1, 1}, kNo, {true, {0, 0}}, kNo, {2, {0, 0}, {1, 1}},
     {6, {0, 0}, {1, 1}}},
    {"identical, reversed", {0, 0}, {1, 1}, {1, 1}, {0, 0}, kNo, {true, {0, 0}}, kNo, {2, {0, 0}, {1, 1}},
     {6, {0, 0}, {1, 1}}},
    {"collinear, apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
    {"parallel, offset", {0, 0}, {2, 2}, {1, 0}, {3, 2}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
    {"beyond the extent", {0, 0}, {1, 0}, {2, -1}, {2, 1}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
    {"T touch", {0, 0}, {2, 0}, {1, 0}, {1, 1}, {true, {1, 0}}, {true, {1, 0}}, {true, {1, 0}}, {1, {1, 0}, {}},
     {1, {1, 0}, {}}},
    {"touch at the end of AB", {0, 0}, {2, 0}, {2, -1}, {2, 1}, {true, {2, 0}}, {true, {2, 0}}, {true, {2, 0}},
     {1, {2, 0}, {}}, {1, {2, 0}, {}}},
    {"corner to corner", {0, 0}, {1, 1}, {1, 1}, {2, 0}, {true, {1, 1}}, {true, {1, 1}}, {true, {1, 1}},
     {1, {1, 1}, {}}, {1, {1, 1}, {}}},
    {"end snap beyond B", {0, 0}, {1, 0}, {2, 0}, {0.5, 1}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
    {"end snap beyond A", {0, 0}, {1, 0}, {-1, 0}, {0.5, 1}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
    {"degenerate AB", {1, 0}, {1, 0}, {1, -1}, {1, 1}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
    {"degenerate CD", {0, 0}, {2, 0}, {1, 0}, {1, 0.5e-10}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
    {"near miss", {0, 0}, {1, 0}, {1 + 1e-9, -1}, {1 + 1e-9, 1}, kNo, kNo, kNo, {0, {}, {}}, {0, {}, {}}},
};

void ExpectHit(bool got, const QlPoint2D& p, const Hit& want, const char* form, const char* name)
{
    EXPECT_EQ(got, want.hit) << form << ": " << name;
    // After a wrong answer the point would only add a second, misleading failure, so it is
    // skipped.
    if (got && want.hit) {
        EXPECT_EQ(p, want.p) << form << ": " << name << " got " << p.x << "," << p.y;
    }
}

void ExpectCode(int got, const QlPoint2D& p1, const QlPoint2D& p2, const Code& want, bool fine, const char* name)
{
    const char* form = fine ? "classify with tolerance" : "classify";
    EXPECT_EQ(got, want.code) << form << ": " << name;
    // Code 0 reports no points, and after a wrong code they would have another meaning.
    if (got != want.code || got == 0)
        return;
    EXPECT_EQ(p1, want.p1) << form << ": " << name << " P1 " << p1.x << "," << p1.y;
    // Code 1 has a single contact, so P2 is not looked at.
    if (got != 1) {
        EXPECT_EQ(p2, want.p2) << form << ": " << name << " P2 " << p2.x << "," << p2.y;
    }
}

}  // namespace

TEST(SegmentIntersectTest, AllFormsOnTheTable)
{
    for (const Case& c : kCases) {
        // No row uses -99, so a form that claims a hit without writing P fails the comparison. P
        // is reset before each form, or the previous answer could pass for the next one.
        QlPoint2D P(-99, -99);
        ExpectHit(QlOpLines::IntersectLineSegs(c.A, c.B, c.C, c.D, P), P, c.segs, "segs", c.name);
        P = QlPoint2D(-99, -99);
        ExpectHit(QlOpLines::IntersectLineSect(c.A, c.B, c.C, c.D, P), P, c.sect, "sect", c.name);
        P = QlPoint2D(-99, -99);
        ExpectHit(QlOpLines::IntersectLineSegsInterior(c.A, c.B, c.C, c.D, P), P, c.interior, "interior", c.name);
        double x = -99, y = -99, rAB = -1, rCD = -1;
        const bool r = QlOpLines::IntersectLineSegs(c.A, c.B, c.C, c.D, x, y, rAB, rCD);
        // The ratio form shares the expectations of the interior form.
        ExpectHit(r, QlPoint2D(x, y), c.interior, "ratios", c.name);
        if (r) {
            // The ratios locate the point on both segments.
            EXPECT_EQ(c.A + rAB * (c.B - c.A), QlPoint2D(x, y)) << c.name;
            // In "cross" both ratios are 0.5: A + 0.5 * (2, 0) and C + 0.5 * (0, 2) both give (1,
            // 0).
            EXPECT_EQ(c.C + rCD * (c.D - c.C), QlPoint2D(x, y)) << c.name;
        }
        QlPoint2D P1(-99, -99), P2(-99, -99);
        ExpectCode(QlOpLines::IntersectLineSegs(c.A, c.B, c.C, c.D, P1, P2), P1, P2, c.classify, false, c.name);
        P1 = P2 = QlPoint2D(-99, -99);
        ExpectCode(QlOpLines::IntersectLineSegs(c.A, c.B, c.C, c.D, P1, P2, 1e-10), P1, P2, c.fine, true, c.name);
    }
}

TEST(SegmentIntersectTest, RatiosOfCrossingAndSharedEnds)
{
    double x, y, rAB, rCD;
    ASSERT_TRUE(QlOpLines::IntersectLineSegs(QlPoint2D(0, 0), QlPoint2D(2, 0), QlPoint2D(1, -1), QlPoint2D(1, 1), x, y,
                                             rAB, rCD));
    EXPECT_EQ(rAB, 0.5);
    EXPECT_EQ(rCD, 0.5);
    // These pairs are collinear, so the cross product of their directions is zero and cannot yield
    // a ratio. It follows from the shared end instead: 0 at the first point of a segment, 1 at the
    // second.
    struct Case {
        QlPoint2D A, B, C, D;
        double rAB, rCD;
    } ends[] = {
        {{0, 0}, {1, 0}, {0, 0}, {-1, 0}, 0, 0},  // A = C
        {{0, 0}, {1, 0}, {2, 0}, {1, 0}, 1, 1},   // B = D
        {{0, 0}, {1, 0}, {-1, 0}, {0, 0}, 0, 1},  // A = D
        {{0, 0}, {1, 0}, {1, 0}, {2, 0}, 1, 0},   // B = C
    };
    for (const Case& c : ends) {
        ASSERT_TRUE(QlOpLines::IntersectLineSegs(c.A, c.B, c.C, c.D, x, y, rAB, rCD));
        EXPECT_EQ(rAB, c.rAB);
        EXPECT_EQ(rCD, c.rCD);
    }
}

TEST(SegmentIntersectTest, InfiniteLines)
{
    QlPoint2D P;
    // Both lines are unbounded, so the hit at x = 2 counts although AB ends at x = 1.
    EXPECT_TRUE(QlOpLines::IntersectLines(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(2, -1), QlPoint2D(2, 1), P));
    EXPECT_EQ(P, QlPoint2D(2, 0));
    EXPECT_TRUE(QlOpLines::IntersectLines(QlPoint2D(0, 0), QlPoint2D(1, 1), QlPoint2D(5, 0), QlPoint2D(6, -1), P));
    EXPECT_EQ(P, QlPoint2D(2.5, 2.5));
    EXPECT_FALSE(QlOpLines::IntersectLines(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(0, 1), QlPoint2D(1, 1), P));
    // Two equal points give no direction, so there is no line to intersect.
    EXPECT_FALSE(QlOpLines::IntersectLines(QlPoint2D(0, 0), QlPoint2D(0, 0), QlPoint2D(0, 1), QlPoint2D(1, 1), P));

    // Only AB is extended here: x = 5 is far beyond B and still counts.
    EXPECT_TRUE(
        QlOpLines::IntersectLineLineSeg(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(5, -1), QlPoint2D(5, 1), P));
    EXPECT_EQ(P, QlPoint2D(5, 0));
    EXPECT_TRUE(
        QlOpLines::IntersectLineLineSeg(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(2, -1), QlPoint2D(2, 1), P));
    EXPECT_EQ(P, QlPoint2D(2, 0));
    // The segment CD is bounded: its end counts, beyond it does not.
    EXPECT_TRUE(QlOpLines::IntersectLineLineSeg(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(5, 0), QlPoint2D(5, 1), P));
    EXPECT_FALSE(
        QlOpLines::IntersectLineLineSeg(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(5, 1), QlPoint2D(5, 2), P));
    EXPECT_FALSE(
        QlOpLines::IntersectLineLineSeg(QlPoint2D(0, 0), QlPoint2D(1, 0), QlPoint2D(0, 1), QlPoint2D(1, 1), P));
}

TEST(SegmentIntersectTest, OnlyIntersectLineSectReadsTheSettableTolerance)
{
    // CD passes B at a distance of 1e-9: outside the default 1e-10, inside the 1e-6 set below.
    const QlPoint2D A(0, 0), B(1, 0), C(1 + 1e-9, -1), D(1 + 1e-9, 1);
    QlPoint2D P, P2;
    EXPECT_FALSE(QlOpLines::IntersectLineSect(A, B, C, D, P));
    const double before = QlGetEPSILON();
    // Only EXPECT checks follow until the old value is restored; an ASSERT would return early and
    // leave 1e-6 for later tests.
    QlSetEPSILON(1e-6);
    EXPECT_TRUE(QlOpLines::IntersectLineSect(A, B, C, D, P));
    EXPECT_EQ(P, QlPoint2D(1 + 1e-9, 0));
    EXPECT_FALSE(QlOpLines::IntersectLineSegs(A, B, C, D, P));
    EXPECT_FALSE(QlOpLines::IntersectLineSegsInterior(A, B, C, D, P));
    EXPECT_EQ(QlOpLines::IntersectLineSegs(A, B, C, D, P, P2), 0);
    // The end snaps keep the fixed constant.
    const QlPoint2D E(0.5, 1e-8), F(0.5, 1);
    EXPECT_TRUE(QlOpLines::IntersectLineSect(A, B, E, F, P));
    // E is 1e-8 above AB, near enough for a hit at 1e-6 but too far to snap, so P is not E.
    EXPECT_NE(P, E);
    QlSetEPSILON(before);
    EXPECT_FALSE(QlOpLines::IntersectLineSect(A, B, E, F, P));
}

TEST(SegmentIntersectTest, EndSnapsWithinTheBand)
{
    // C lies within 1e-10 of AB's interior: reported as C exactly.
    const QlPoint2D A(0, 0), B(2, 0), C(1, 0.5e-10), D(1, 1);
    QlPoint2D P, P2;
    ASSERT_TRUE(QlOpLines::IntersectLineSegs(A, B, C, D, P));
    // The coordinates are compared one by one to show that P is C itself, not the foot (1, 0) on
    // AB.
    EXPECT_EQ(P.x, C.x);
    EXPECT_EQ(P.y, C.y);
    // The classifying form with a tolerance rejects by the exact extent first.
    EXPECT_EQ(QlOpLines::IntersectLineSegs(A, B, C, D, P, P2, 1e-10), 0);
    // An overshoot of C within 1e-10 in x and y still counts.
    const QlPoint2D C2(2 + 0.5e-10, -1), D2(2 + 0.5e-10, 1);
    EXPECT_TRUE(QlOpLines::IntersectLineSegs(A, B, C2, D2, P));
}

TEST(SegmentIntersectTest, ClassifyWithCoarseTolerance)
{
    QlPoint2D P1, P2;
    // Slightly tilted collinear overlap counts as collinear with tolerance 0.01.
    EXPECT_EQ(QlOpLines::IntersectLineSegs(QlPoint2D(0, 0), QlPoint2D(4, 0), QlPoint2D(1, 0.001), QlPoint2D(2, 0), P1,
                                           P2, 0.01),
              4);
    // P1 is the end C as given, not moved onto AB, although the pair counts as collinear.
    EXPECT_EQ(P1, QlPoint2D(1, 0.001));
    EXPECT_EQ(P2, QlPoint2D(2, 0));
    // Ends within the tolerance coincide.
    EXPECT_EQ(QlOpLines::IntersectLineSegs(QlPoint2D(0, 0), QlPoint2D(4, 0), QlPoint2D(0.001, 0), QlPoint2D(4, 0.001),
                                           P1, P2, 0.01),
              6);
    // A segment shorter than the tolerance is degenerate.
    EXPECT_EQ(QlOpLines::IntersectLineSegs(QlPoint2D(0, 0), QlPoint2D(4, 0), QlPoint2D(1, -0.001), QlPoint2D(1, 0.001),
                                           P1, P2, 0.01),
              0);
    // A tolerance of 0 matches no coordinates, but crossings are still found.
    EXPECT_EQ(QlOpLines::IntersectLineSegs(QlPoint2D(0, 0), QlPoint2D(2, 0), QlPoint2D(1, -1), QlPoint2D(1, 1), P1, P2,
                                           0.0),
              1);
    // The crossing follows from the two directions and needs no coordinates to match.
    EXPECT_EQ(P1, QlPoint2D(1, 0));
}
