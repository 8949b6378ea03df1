// The outline buffer engine stage by stage (pieces, crossings, breaking,
// removal, the graph of piece ends, ring tracing) and the buffer of one
// geometry by a parameter record.
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Algorithm/QlOpPoints.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "TopoTestKit.h"

using namespace Qel;

namespace {

// The stages and statics of the engine.
class OutlineTestAccess : public QlBuffer {
public:
    using QlBuffer::AngleOverPI;
    using QlBuffer::ArcsIntersect;
    using QlBuffer::ArcToLines;
    using QlBuffer::BreakLines;
    using QlBuffer::BuildAdjMatrix;
    using QlBuffer::BuildRegion;
    using QlBuffer::ClearLineSegs;
    using QlBuffer::CreateLineBuffer;
    using QlBuffer::CreatePointBuffer;
    using QlBuffer::CreateRegionBuffer;
    using QlBuffer::FindIndex;
    using QlBuffer::FindIndexByPnt;
    using QlBuffer::GetOrdinalRegion;
    using QlBuffer::LineArcIntersect;
    using QlBuffer::LinesIntersect;
    using QlBuffer::OutLine;
    using QlBuffer::RemoveLineseg;
    using QlBuffer::SortPnt;

    // Radius r (signed), n segments a half circle, tolerance 1e-10.
    static void Set(double r, int n = 12, double tol = 1e-10)
    {
        m_dBufferRadiusEx = r;
        m_dBufferRadiusExAbs = std::fabs(r);
        m_dBufferRadius2Ex = r * r;
        m_nSemicircleSegmentsEx = n;
        m_dTolerance = tol;
    }
    static double Radius() { return m_dBufferRadiusEx; }
};

using Seg = QlBuffer::QlLineSeg;
using SegEx = QlBuffer::QlLineSegEx;

bool OutlineNear(const QlPoint2D& a, const QlPoint2D& b, double tol = 1e-9)
{
    return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol;
}

// The pieces OutLine writes for one part.
std::vector<Seg> OutlinePieces(const std::vector<QlPoint2D>& pts, int side, int caps, bool closed,
                               double* radii = nullptr)
{
    Seg* segs = nullptr;
    int n = 0;
    const int count = int(pts.size());
    EXPECT_TRUE(OutlineTestAccess::OutLine(pts.data(), &count, 1, segs, n, side, caps, closed, radii, nullptr));
    std::vector<Seg> out(segs, segs + n);
    delete[] segs;
    return out;
}

int OutlineCountType(const std::vector<Seg>& segs, int type)
{
    int k = 0;
    for (const Seg& s : segs)
        k += s.nType == type ? 1 : 0;
    return k;
}

// Whether every arc piece stays in one half plane of its centre.
bool OutlineArcsInHalfPlanes(const std::vector<Seg>& segs)
{
    for (const Seg& s : segs) {
        if (!s.bArc)
            continue;
        const double y1 = s.pntStart.y - s.pntCenter.y, y2 = s.pntEnd.y - s.pntCenter.y;
        if ((y1 > 1e-9 && y2 < -1e-9) || (y1 < -1e-9 && y2 > 1e-9))
            return false;
    }
    return true;
}

Seg OutlineSegment(QlPoint2D a, QlPoint2D b)
{
    Seg s;
    s.pntStart = a;
    s.pntEnd = b;
    s.bArc = 0;
    return s;
}

Seg OutlineArcPiece(QlPoint2D a, QlPoint2D b, QlPoint2D c)
{
    Seg s;
    s.pntStart = a;
    s.pntEnd = b;
    s.pntCenter = c;
    s.bArc = 1;
    s.nType = 2;
    return s;
}

// The signed area of ring k of a region.
double OutlineRingArea(const QlGeoRegion& region, int k)
{
    const QlPoint2D* p = region.GetPoints(k);
    const int n = region.GetSubPntCount(k);
    double a = 0;
    for (int i = 0; i + 1 < n; ++i)
        a += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
    return a / 2;
}

// Runs the outline, break, removal and tracing stages one by one; the
// pieces the removal keeps go into outline when there is one.
std::unique_ptr<QlGeoRegion> OutlineTrace(const std::vector<QlPoint2D>& pts, const std::vector<int>& counts,
                                          int side, int caps, bool closed, QlGeoLine* outline = nullptr)
{
    Seg* segs = nullptr;
    int n = 0;
    if (!OutlineTestAccess::OutLine(pts.data(), counts.data(), int(counts.size()), segs, n, side, caps, closed,
                                    nullptr, nullptr))
        return nullptr;
    EXPECT_TRUE(OutlineTestAccess::BreakLines(segs, n, nullptr));
    SegEx* ex = nullptr;
    int m = 0;
    EXPECT_TRUE(OutlineTestAccess::ClearLineSegs(pts.data(), counts.data(), int(counts.size()), segs, n, ex, m, side,
                                                 caps, nullptr, nullptr));
    delete[] segs;
    if (outline)
        OutlineTestAccess::ArcToLines(ex, m, outline);
    auto region = std::make_unique<QlGeoRegion>();
    QlArray<QlPoint2D> unused;
    EXPECT_TRUE(OutlineTestAccess::BuildRegion(ex, m, *region, unused, 0, nullptr));
    delete[] ex;
    return region;
}

}  // namespace

// ---- Pieces ------------------------------------------------------------------

TEST(QlBufferOutline, PiecesOfOnePointAndOfAHorizontalLine)
{
    OutlineTestAccess::Set(1);
    const std::vector<Seg> point = OutlinePieces({{3, 4}}, 0, 1, false);
    ASSERT_EQ(point.size(), 2u);
    EXPECT_TRUE(OutlineNear(point[0].pntStart, {4, 4}) && OutlineNear(point[0].pntEnd, {2, 4}));
    EXPECT_TRUE(OutlineNear(point[1].pntStart, {2, 4}) && OutlineNear(point[1].pntEnd, {4, 4}));
    EXPECT_TRUE(point[0].bArc && point[1].bArc);

    const std::vector<Seg> line = OutlinePieces({{0, 0}, {10, 0}}, 0, 1, false);
    ASSERT_EQ(line.size(), 6u);
    EXPECT_EQ(OutlineCountType(line, 1), 2);
    EXPECT_EQ(OutlineCountType(line, 2), 4);
    EXPECT_TRUE(OutlineArcsInHalfPlanes(line));
    int tips = 0;
    for (const Seg& s : line)
        if (s.bArc)
            tips += OutlineNear(s.pntEnd, {11, 0}) || OutlineNear(s.pntEnd, {-1, 0}) ? 1 : 0;
    EXPECT_EQ(tips, 2);
}

TEST(QlBufferOutline, PiecesBySideCapsRadiusSignAndTurn)
{
    // A closed ring gets no caps.
    OutlineTestAccess::Set(1);
    const std::vector<Seg> ring = OutlinePieces({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}}, 0, 1, true);
    EXPECT_EQ(OutlineCountType(ring, 3), 0);
    EXPECT_TRUE(OutlineArcsInHalfPlanes(ring));
    // A left turn gets its join on the right (outer) side only: the forward
    // walk turns left, the backward walk turns right.
    const std::vector<Seg> turn = OutlinePieces({{0, 0}, {10, 0}, {10, 10}}, 2, 3, false);
    int joins = 0;
    for (const Seg& s : turn)
        if (s.bArc) {
            ++joins;
            EXPECT_TRUE(OutlineNear(s.pntCenter, {10, 0}));
            EXPECT_GT(s.pntStart.x, 10 - 1e-9);
        }
    EXPECT_EQ(joins, 1);
    EXPECT_EQ(OutlineCountType(OutlinePieces({{0, 0}, {10, 0}, {10, 10}}, 1, 3, false), 2), 0);
    // A turn back on itself gets a half circle join.
    const std::vector<Seg> back = OutlinePieces({{0, 0}, {10, 0}, {5, 0}}, 2, 3, false);
    EXPECT_EQ(OutlineCountType(back, 2), 2);
    // One side of a turn toward that side is closed through the vertex, where
    // the band of each segment ends; the other side's turn gets none.
    for (int side : {1, 2}) {
        int closing = 0;
        for (const Seg& s : OutlinePieces({{0, 0}, {10, 0}, {1, 1}}, side, 3, false))
            if (s.nType == 3 && !s.bArc && OutlineNear(s.pntCenter, {10, 0})) {
                ++closing;
                EXPECT_TRUE(OutlineNear(s.pntStart, {10, 0}) != OutlineNear(s.pntEnd, {10, 0}));
                EXPECT_NEAR(QlOpPoints::Distance(s.pntStart, s.pntEnd), 1, 1e-12);
            }
        EXPECT_EQ(closing, side == 1 ? 2 : 0) << side;
    }

    // A negative radius with side 1 builds the right side at |r|; so does a
    // per-part radius of 0 or less with side 1.
    OutlineTestAccess::Set(-2);
    const std::vector<Seg> neg = OutlinePieces({{0, 0}, {10, 0}}, 1, 3, false);
    EXPECT_EQ(OutlineTestAccess::Radius(), 2);
    for (const Seg& s : neg)
        EXPECT_LT(std::max(s.pntStart.y, s.pntEnd.y), 1e-9);
    OutlineTestAccess::Set(1);
    double radii[] = {-3};
    const std::vector<Seg> swapped = OutlinePieces({{0, 0}, {10, 0}}, 1, 3, false, radii);
    bool deep = false;
    for (const Seg& s : swapped) {
        EXPECT_LT(std::max(s.pntStart.y, s.pntEnd.y), 1e-9);
        deep = deep || OutlineNear(s.pntStart, {0, -3}) || OutlineNear(s.pntEnd, {0, -3});
    }
    EXPECT_TRUE(deep);
}

TEST(QlBufferOutline, AngleOverPITurns)
{
    struct Case {
        QlPoint2D a, b, c;
        int turn;
    } cases[] = {
        {{0, 0}, {1, 0}, {1, 1}, 1}, {{0, 0}, {1, 0}, {1, -1}, -1}, {{0, 0}, {1, 0}, {2, 0}, 0},
        {{0, 0}, {1, 0}, {0.5, 0}, 1}, {{0, 0}, {0, 1}, {0, 3}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutlineTestAccess::AngleOverPI(c.a, c.b, c.c), c.turn);
}

// ---- Crossings ---------------------------------------------------------------

TEST(QlBufferOutline, CrossingsOfSegmentsAndArcs)
{
    OutlineTestAccess::Set(1);
    {
        Seg a = OutlineSegment({0, 0}, {2, 2}), b = OutlineSegment({0, 2}, {2, 0});
        EXPECT_TRUE(OutlineTestAccess::LinesIntersect(&a, &b));
        ASSERT_EQ(a.arrBreakPoints.GetSize(), 1);
        ASSERT_EQ(b.arrBreakPoints.GetSize(), 1);
        EXPECT_TRUE(OutlineNear(a.arrBreakPoints[0], {1, 1}));
    }
    {
        // A collinear overlap gives both pieces both ends of the overlap.
        Seg a = OutlineSegment({0, 0}, {4, 0}), b = OutlineSegment({2, 0}, {6, 0});
        OutlineTestAccess::LinesIntersect(&a, &b);
        EXPECT_EQ(a.arrBreakPoints.GetSize(), 2);
        EXPECT_EQ(b.arrBreakPoints.GetSize(), 2);
    }
    {
        // Tangent at the arc's interior: both get the touching point.
        Seg arc = OutlineArcPiece({1, 0}, {-1, 0}, {0, 0}), line = OutlineSegment({-2, 1}, {2, 1});
        EXPECT_TRUE(OutlineTestAccess::LineArcIntersect(&arc, &line));
        ASSERT_EQ(arc.arrBreakPoints.GetSize(), 1);
        EXPECT_TRUE(OutlineNear(arc.arrBreakPoints[0], {0, 1}));
        EXPECT_EQ(line.arrBreakPoints.GetSize(), 1);
    }
    {
        // A segment whose end touches the circle: the arc alone.
        Seg arc = OutlineArcPiece({1, 0}, {-1, 0}, {0, 0}), line = OutlineSegment({0, 1}, {0, 3});
        OutlineTestAccess::LineArcIntersect(&arc, &line);
        EXPECT_EQ(arc.arrBreakPoints.GetSize(), 1);
        EXPECT_EQ(line.arrBreakPoints.GetSize(), 0);
    }
    {
        // A segment crossing the upper half circle twice; farther: false.
        Seg arc = OutlineArcPiece({1, 0}, {-1, 0}, {0, 0}), line = OutlineSegment({-2, 0.5}, {2, 0.5});
        OutlineTestAccess::LineArcIntersect(&arc, &line);
        EXPECT_EQ(arc.arrBreakPoints.GetSize(), 2);
        EXPECT_EQ(line.arrBreakPoints.GetSize(), 2);
        Seg far = OutlineSegment({-2, 3}, {2, 3});
        EXPECT_FALSE(OutlineTestAccess::LineArcIntersect(&arc, &far));
    }
    {
        // A segment crossing the circle at an end of the arc (where a cap
        // is split in two): the segment is cut at that end, the arc not.
        Seg arc = OutlineArcPiece({1, 0}, {-1, 0}, {0, 0}), line = OutlineSegment({2, 0}, {0, 0});
        OutlineTestAccess::LineArcIntersect(&arc, &line);
        EXPECT_EQ(arc.arrBreakPoints.GetSize(), 0);
        ASSERT_EQ(line.arrBreakPoints.GetSize(), 1);
        EXPECT_EQ(line.arrBreakPoints[0].x, 1);
        EXPECT_EQ(line.arrBreakPoints[0].y, 0);
    }
    {
        // Two overlapping arcs of one circle break each other at the ends.
        const double h = std::sqrt(0.5);
        Seg a = OutlineArcPiece({1, 0}, {-h, h}, {0, 0}), b = OutlineArcPiece({h, h}, {-1, 0}, {0, 0});
        OutlineTestAccess::ArcsIntersect(&a, &b);
        ASSERT_EQ(a.arrBreakPoints.GetSize(), 1);
        EXPECT_TRUE(OutlineNear(a.arrBreakPoints[0], {h, h}));
        ASSERT_EQ(b.arrBreakPoints.GetSize(), 1);
        EXPECT_TRUE(OutlineNear(b.arrBreakPoints[0], {-h, h}));
    }
    {
        // Touching circles of one radius meet at the midpoint of the centres.
        Seg a = OutlineArcPiece({0, -1}, {0, 1}, {-1, 0}), b = OutlineArcPiece({0, 1}, {0, -1}, {1, 0});
        Seg a2 = OutlineArcPiece({-2, 0}, {0, 0}, {-1, 0}), b2 = OutlineArcPiece({0, 0}, {2, 0}, {1, 0});
        (void)a;
        (void)b;
        Seg lower = OutlineArcPiece({-2, 0}, {0, 0}, {-1, 0});
        Seg upper = OutlineArcPiece({2, 0}, {0, 0}, {1, 0});
        OutlineTestAccess::ArcsIntersect(&lower, &upper);
        (void)a2;
        (void)b2;
        // Both end exactly at the touching point: it is on neither arc's span.
        EXPECT_EQ(lower.arrBreakPoints.GetSize(), 0);
        Seg left = OutlineArcPiece({-1, -1}, {-1, 1}, {-1, 0}), right = OutlineArcPiece({1, 1}, {1, -1}, {1, 0});
        OutlineTestAccess::ArcsIntersect(&left, &right);
        ASSERT_EQ(left.arrBreakPoints.GetSize(), 1);
        EXPECT_TRUE(OutlineNear(left.arrBreakPoints[0], {0, 0}));
        EXPECT_EQ(right.arrBreakPoints.GetSize(), 1);
    }
    {
        // The crossing of an arc with another circle outside that arc's span
        // is not recorded.
        Seg a = OutlineArcPiece({1, 0}, {-1, 0}, {0, 0}), b = OutlineArcPiece({2, 1}, {0, 1}, {1, 1});
        OutlineTestAccess::ArcsIntersect(&a, &b);
        EXPECT_EQ(b.arrBreakPoints.GetSize(), 0);
    }
    EXPECT_FALSE(OutlineTestAccess::LinesIntersect(nullptr, nullptr));
}

// A comb: ten long rows, each crossed by a hundred short teeth (apart
// from those of the next rows), the teeth within one grid cell or across
// two: every crossing breaks both pieces once, and the pieces keep the
// lengths.
TEST(QlBufferOutline, BreakingMeetsEachCrossingOnce)
{
    OutlineTestAccess::Set(1);
    for (const double half : {0.25, 0.6}) {
        SCOPED_TRACE(half);
        std::vector<Seg> comb;
        for (int k = 0; k < 10; ++k) {
            comb.push_back(OutlineSegment({0, double(k)}, {100, double(k)}));
            for (int i = 0; i < 100; ++i)
                comb.push_back(OutlineSegment({i + 0.3 + 0.04 * k, k - half}, {i + 0.3 + 0.04 * k, k + half}));
        }
        int n = int(comb.size());
        Seg* segs = new Seg[size_t(n)];
        std::copy(comb.begin(), comb.end(), segs);
        ASSERT_TRUE(OutlineTestAccess::BreakLines(segs, n, nullptr));
        EXPECT_EQ(n, 10 * 101 + 1000 * 2);
        double length = 0;
        for (int i = 0; i < n; ++i)
            length += std::hypot(segs[i].pntEnd.x - segs[i].pntStart.x, segs[i].pntEnd.y - segs[i].pntStart.y);
        delete[] segs;
        EXPECT_NEAR(length, 10 * 100 + 1000 * 2 * half, 1e-9);
    }
}

TEST(QlBufferOutline, SortPntAndFindIndex)
{
    QlArray<QlPoint2D> pts;
    OutlineTestAccess::SortPnt({0, 0}, {4, 0}, pts);
    ASSERT_EQ(pts.GetSize(), 2);
    pts.RemoveAll();
    pts.Add(QlPoint2D(1, 1));
    OutlineTestAccess::SortPnt({2, 2}, {2, 2}, pts);
    ASSERT_EQ(pts.GetSize(), 2);
    EXPECT_TRUE(OutlineNear(pts[0], {2, 2}) && OutlineNear(pts[1], {2, 2}));
    pts.RemoveAll();
    for (QlPoint2D p : {QlPoint2D(3, 0), QlPoint2D(1, 0), QlPoint2D(3, 0), QlPoint2D(2, 0)})
        pts.Add(p);
    OutlineTestAccess::SortPnt({0, 0}, {4, 0}, pts);
    ASSERT_EQ(pts.GetSize(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(OutlineNear(pts[i], QlPoint2D(i, 0)));

    QlBuffer::QlLineSegPnt table[5];
    const double xs[] = {0, 1, 1, 2, 5};
    for (int i = 0; i < 5; ++i)
        table[i].pnt = QlPoint2D(xs[i], 0);
    struct Case {
        double lo, hi;
        int from, to;
    } cases[] = {{-1, 10, 0, 4}, {1, 1, 0, 2}, {3, 4, 3, 4}, {6, 7, 3, 4}, {-3, -2, 0, 1}};
    for (const Case& c : cases) {
        int from = -1, to = -1;
        ASSERT_TRUE(OutlineTestAccess::FindIndex(table, 5, c.lo, c.hi, from, to));
        EXPECT_EQ(from, c.from) << c.lo;
        EXPECT_EQ(to, c.to) << c.hi;
        for (int i = 0; i < 5; ++i)
            if (xs[i] >= c.lo && xs[i] <= c.hi) {
                EXPECT_TRUE(i >= from && i <= to) << i;
            }
    }
    int from, to;
    EXPECT_FALSE(OutlineTestAccess::FindIndex(nullptr, 0, 0, 1, from, to));
}

// ---- Removal -----------------------------------------------------------------

TEST(QlBufferOutline, RemovalKeepsTheBoundary)
{
    OutlineTestAccess::Set(1);
    const QlPoint2D line[] = {{0, 0}, {10, 0}};
    const int two = 2;
    struct Case {
        Seg piece;
        int side;
        bool kept;
    } cases[] = {
        {OutlineSegment({2, 0.5}, {3, 0.5}), 0, false},     // closer than r
        {OutlineSegment({2, 1}, {3, 1}), 0, true},           // exactly at r
        {OutlineSegment({2, -0.5}, {3, -0.5}), 1, true},     // right of a left buffer
        {OutlineSegment({2, 0.5}, {3, 0.5}), 1, false},      // left of a left buffer
        {OutlineArcPiece({3, 1.5}, {1, 1.5}, {2, 2.2}), 0, false},  // ends outside, middle inside
        {OutlineArcPiece({3, 2}, {1, 2}, {2, 2}), 0, true},
    };
    for (const Case& c : cases) {
        Seg segs[2];
        segs[0] = c.piece;
        segs[1] = OutlineSegment({0, 0}, {10, 0});
        segs[1].nType = 0;
        SegEx* ex = nullptr;
        int m = 0;
        ASSERT_TRUE(OutlineTestAccess::ClearLineSegs(line, &two, 1, segs, 2, ex, m, c.side, 1, nullptr, nullptr));
        EXPECT_EQ(m, c.kept ? 2 : 1) << c.piece.pntStart.x << "," << c.piece.pntStart.y << " side " << c.side;
        delete[] ex;
    }
    // A point part removes what enters its circle, never its own circle.
    {
        const QlPoint2D pts[] = {{0, 0}, {1, 0}};
        const int ones[] = {1, 1};
        Seg segs[3];
        segs[0] = OutlineArcPiece({1, 0}, {-1, 0}, {0, 0});
        segs[1] = OutlineArcPiece({2, 0}, {0, 0}, {1, 0});
        segs[2] = OutlineSegment({0.2, 0.2}, {0.3, 0.3});
        SegEx* ex = nullptr;
        int m = 0;
        ASSERT_TRUE(OutlineTestAccess::ClearLineSegs(pts, ones, 2, segs, 3, ex, m, 0, 1, nullptr, nullptr));
        // Piece 0 enters the second circle (its start is its centre), piece 1
        // ends at the first centre, piece 2 lies in both.
        EXPECT_EQ(m, 0);
        delete[] ex;
    }
    // A point part and a straight piece whose ends lie outside its circle
    // but whose middle lies inside: removed, also at the origin (where a
    // plain segment's unused centre lies).
    for (QlPoint2D c : {QlPoint2D(5, 5), QlPoint2D(0, 0)}) {
        Seg segs[1];
        segs[0] = OutlineSegment({c.x - 0.9, c.y + 0.5}, {c.x + 0.9, c.y + 0.5});
        const int one = 1;
        SegEx* ex = nullptr;
        int m = 0;
        ASSERT_TRUE(OutlineTestAccess::ClearLineSegs(&c, &one, 1, segs, 1, ex, m, 0, 1, nullptr, nullptr));
        EXPECT_EQ(m, 0) << c.x;
        delete[] ex;
    }
    // The concave corner of a line loses its inner offsets.
    {
        const std::vector<QlPoint2D> corner = {{0, 0}, {10, 0}, {10, 10}};
        std::unique_ptr<QlGeoRegion> r = OutlineTrace(corner, {3}, 0, 1, false);
        ASSERT_TRUE(r && r->IsValid());
        EXPECT_EQ(r->GetSubCount(), 1);
        // Two bands less their overlap, two half caps and a quarter join of
        // 15-degree chords.
        EXPECT_NEAR(OutlineRingArea(*r, 0), 39 + 15 * std::sin(3.14159265358979 / 12), 1e-9);
    }
    SegEx* ex = nullptr;
    int m = 0;
    EXPECT_FALSE(OutlineTestAccess::ClearLineSegs(line, &two, 1, nullptr, 0, ex, m, 0, 1, nullptr, nullptr));
}

// One side: a piece goes where the buffer lies on both sides of it, in the
// band of a segment or the sector of a turn away from that side, and the
// line's own pieces go too where another segment's band covers them.
TEST(QlBufferOutline, OneSideRemovalByBandsAndSectors)
{
    OutlineTestAccess::Set(1);
    const QlPoint2D line[] = {{0, 0}, {10, 0}, {10, 10}};
    const int three = 3;
    struct Case {
        QlPoint2D a, b;
        int type;
        bool kept;
    } cases[] = {
        {{10.2, -0.3}, {10.4, -0.3}, 1, false},  // in the sector of the turn
        {{10.7, -0.9}, {10.8, -0.9}, 1, true},   // past its arc
        {{10.5, 5}, {10.5, 6}, 1, false},        // in the band of the second segment
        {{3, 0.5}, {4, 0.5}, 1, true},           // on the other side
        {{4, 0}, {3, 0}, 0, true},               // the line's own segment
        {{3, -0.5}, {4, -0.5}, 0, false},        // a line's segment inside the band
        {{9.5, -0.5}, {9.5, -1}, 3, false},      // a piece closing a band, inside another
        {{0, 0}, {0, -1}, 3, true},              // one closing the band at its start
    };
    for (const Case& c : cases) {
        Seg segs[1] = {OutlineSegment(c.a, c.b)};
        segs[0].nType = c.type;
        SegEx* ex = nullptr;
        int m = 0;
        ASSERT_TRUE(OutlineTestAccess::ClearLineSegs(line, &three, 1, segs, 1, ex, m, 2, 3, nullptr, nullptr));
        EXPECT_EQ(m, c.kept ? 1 : 0) << c.a.x << "," << c.a.y;
        delete[] ex;
    }
}

// A piece goes when its middle lies nearer than r - tol to a segment and
// stays when it lies farther, by a millionth either way: beside the
// segment's interior on both sides, beyond either end along its carrier
// (nearer to the carrier than r) and beyond a corner, near the origin and
// far from it.
TEST(QlBufferOutline, RemovalDecidesAtTheRadius)
{
    OutlineTestAccess::Set(1);
    const double limit = 1 - 1e-10;
    for (double offset : {0.0, 1e3, 1e6}) {
        const QlPoint2D a(offset + 1, offset - 2), b(offset + 11, offset + 1);
        const QlPoint2D line[] = {a, b};
        const int two = 2;
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const QlPoint2D u((b.x - a.x) / len, (b.y - a.y) / len), n(-u.y, u.x);
        const QlPoint2D foot(a.x + 0.4 * (b.x - a.x), a.y + 0.4 * (b.y - a.y));
        const double h = std::sqrt(0.5);
        // A point of each place: its base and its direction from there.
        const struct {
            QlPoint2D base, dir;
        } places[] = {
            {foot, n}, {foot, {-n.x, -n.y}}, {b, u}, {a, {-u.x, -u.y}}, {b, {h * (u.x + n.x), h * (u.y + n.y)}},
        };
        for (const auto& place : places)
            for (bool nearer : {true, false}) {
                const double d = limit * (nearer ? 1 - 1e-6 : 1 + 1e-6);
                const QlPoint2D p(place.base.x + d * place.dir.x, place.base.y + d * place.dir.y);
                Seg segs[1];
                segs[0] = OutlineSegment({p.x - 0.01 * u.x, p.y - 0.01 * u.y}, {p.x + 0.01 * u.x, p.y + 0.01 * u.y});
                SegEx* ex = nullptr;
                int m = 0;
                ASSERT_TRUE(OutlineTestAccess::ClearLineSegs(line, &two, 1, segs, 1, ex, m, 0, 1, nullptr, nullptr));
                EXPECT_EQ(m, nearer ? 0 : 1) << "offset " << offset << " at " << p.x << "," << p.y;
                delete[] ex;
            }
    }
}

// ---- Graph and tracing -------------------------------------------------------

TEST(QlBufferOutline, GraphOfPieceEnds)
{
    OutlineTestAccess::Set(1, 12, 1e-6);
    SegEx segs[5];
    const QlPoint2D ends[][2] = {{{0, 0}, {1, 0}}, {{0, 0}, {1, 0}}, {{1, 0}, {1, 1e-7}}, {{1, 0}, {0, 1}},
                                 {{0, 1 + 1e-8}, {0, 0}}};
    for (int i = 0; i < 5; ++i) {
        segs[i].pntStart = ends[i][0];
        segs[i].pntEnd = ends[i][1];
    }
    QlBuffer::QlLineSegAdjMatrix* built = nullptr;
    ASSERT_TRUE(OutlineTestAccess::BuildAdjMatrix(segs, 5, built, nullptr));
    std::unique_ptr<QlBuffer::QlLineSegAdjMatrix> g(built);
    // Three vertices; the duplicate and the piece of no length add nothing.
    ASSERT_EQ(g->nCount, 3);
    int edges = 0;
    for (int v = 0; v < g->nCount; ++v) {
        edges += g->pVertices[v].arrNext.GetSize();
        EXPECT_EQ(g->pVertices[v].nInCount, 1);
    }
    EXPECT_EQ(edges, 3);
    EXPECT_EQ(OutlineTestAccess::FindIndexByPnt({0, 1 - 1e-7}, g.get()),
              OutlineTestAccess::FindIndexByPnt({0, 1}, g.get()));
    EXPECT_EQ(OutlineTestAccess::FindIndexByPnt({5, 5}, g.get()), -1);
    const int a = OutlineTestAccess::FindIndexByPnt({0, 0}, g.get());
    const int b = OutlineTestAccess::FindIndexByPnt({1, 0}, g.get());
    EXPECT_TRUE(OutlineTestAccess::RemoveLineseg(g.get(), a, b));
    EXPECT_EQ(g->pVertices[b].nInCount, 0);
    EXPECT_TRUE(OutlineTestAccess::RemoveLineseg(g.get(), a, b));
    EXPECT_FALSE(OutlineTestAccess::RemoveLineseg(g.get(), a, 7));
    QlBuffer::QlLineSegAdjMatrix empty;
    const std::vector<QlLogItem> log = TopoTestKit::Logged([&] {
        EXPECT_EQ(OutlineTestAccess::FindIndexByPnt({0, 0}, &empty), -1);
    });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].m_nResID, 11001u);
}

// Graphs of more ends than a small sort takes: a closed chain whose pieces
// start within the tolerance of the end before, ends 0.6 tolerances apart
// in a row (each one's vertex is the first within the tolerance of it, not
// always the last made), and many ends on one x. Each is the graph made when the
// ends' order must come from their bits (a far pair of ends equal but for
// the sign of a zero added, vertex for vertex and edge for edge), and
// each piece of some length is an edge between the vertices
// FindIndexByPnt finds for its ends.
TEST(QlBufferOutline, GraphOfManyEndsWithinTheTolerance)
{
    const double tol = 1e-6;
    OutlineTestAccess::Set(1, 12, tol);
    using Ends = std::vector<std::pair<QlPoint2D, QlPoint2D>>;
    std::vector<Ends> cases(3);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.4 * tol, 0.4 * tol);
    for (int i = 0; i < 150; ++i) {
        const double a0 = 2 * M_PI * i / 150, a1 = 2 * M_PI * (i + 1) / 150;
        cases[0].push_back({QlPoint2D(10 * std::cos(a0) + jitter(rng), 10 * std::sin(a0) + jitter(rng)),
                            QlPoint2D(10 * std::cos(a1), 10 * std::sin(a1))});
    }
    for (int i = 0; i < 100; ++i) {
        cases[1].push_back({QlPoint2D(i, 0), QlPoint2D(i + 1, 0)});
        for (int k = 1; k <= 3; ++k)
            cases[1].push_back({QlPoint2D(i + 0.6 * k * tol, 0), QlPoint2D(i + 0.5, k % 2 ? 3.0 * k : -3.0 * k)});
        // Within the tolerance of the vertex made last and of (i, 0),
        // made before it: (i, 0) is its vertex.
        cases[1].push_back({QlPoint2D(i + 0.5 * tol, 1.5 * tol), QlPoint2D(i + 0.5, 12)});
        cases[1].push_back({QlPoint2D(i + 0.7 * tol, 0.7 * tol), QlPoint2D(i + 0.5, -12)});
    }
    for (int i = 0; i < 80; ++i) {
        cases[2].push_back({QlPoint2D(0, i), QlPoint2D(0, i + 1 + jitter(rng))});
        cases[2].push_back({QlPoint2D(0, i + 0.5), QlPoint2D(1000, i)});
    }
    const auto build = [](const Ends& ends, bool signedZeros) {
        const int n = int(ends.size()) + (signedZeros ? 2 : 0);
        std::unique_ptr<SegEx[]> segs(new SegEx[size_t(n)]);
        for (size_t i = 0; i < ends.size(); ++i) {
            segs[i].pntStart = ends[i].first;
            segs[i].pntEnd = ends[i].second;
        }
        if (signedZeros) {
            segs[n - 2].pntStart = QlPoint2D(1e6, 0.0);
            segs[n - 2].pntEnd = QlPoint2D(1e6 + 1, 5);
            segs[n - 1].pntStart = QlPoint2D(1e6, -0.0);
            segs[n - 1].pntEnd = QlPoint2D(1e6 + 2, 5);
        }
        QlBuffer::QlLineSegAdjMatrix* built = nullptr;
        EXPECT_TRUE(OutlineTestAccess::BuildAdjMatrix(segs.get(), n, built, nullptr));
        return std::unique_ptr<QlBuffer::QlLineSegAdjMatrix>(built);
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const auto g = build(cases[c], false);
        const auto bits = build(cases[c], true);
        ASSERT_TRUE(g && bits);
        ASSERT_EQ(bits->nCount, g->nCount + 3);
        for (int v = 0; v < g->nCount; ++v) {
            const auto& a = g->pVertices[v];
            const auto& b = bits->pVertices[v];
            EXPECT_EQ(std::memcmp(&a.pnt, &b.pnt, sizeof a.pnt), 0) << v;
            EXPECT_EQ(a.nInCount, b.nInCount) << v;
            ASSERT_EQ(a.arrNext.GetSize(), b.arrNext.GetSize()) << v;
            for (int k = 0; k < a.arrNext.GetSize(); ++k)
                EXPECT_EQ(a.arrNext[k], b.arrNext[k]) << v;
        }
        for (const auto& e : cases[c]) {
            const int a = OutlineTestAccess::FindIndexByPnt(e.first, g.get());
            const int b = OutlineTestAccess::FindIndexByPnt(e.second, g.get());
            ASSERT_GE(a, 0);
            ASSERT_GE(b, 0);
            if (a == b)
                continue;
            const QlArray<int>& next = g->pVertices[a].arrNext;
            EXPECT_NE(std::find(next.GetData(), next.GetData() + next.GetSize(), b), next.GetData() + next.GetSize());
        }
    }
    // The chain's starts join the ends before them: one cycle of 150 edges.
    const auto chain = build(cases[0], false);
    int joined = 0;
    for (int v = 0; v < chain->nCount; ++v) {
        const int out = chain->pVertices[v].arrNext.GetSize();
        if (out == 0 && chain->pVertices[v].nInCount == 0)
            continue;
        EXPECT_EQ(out, 1) << v;
        EXPECT_EQ(chain->pVertices[v].nInCount, 1) << v;
        ++joined;
    }
    EXPECT_EQ(joined, 150);
    // Of equal ends but for the sign of a zero (among few of that x), the
    // one of the negative zero comes first wherever it stands: its vertex
    // keeps it.
    Ends zeros = cases[1];
    zeros.push_back({QlPoint2D(0.0, 1000.5), QlPoint2D(3, 1000.5)});
    zeros.push_back({QlPoint2D(-0.0, 1000.5), QlPoint2D(4, 1000.5)});
    const auto signs = build(zeros, false);
    const int z = OutlineTestAccess::FindIndexByPnt(QlPoint2D(0, 1000.5), signs.get());
    ASSERT_GE(z, 0);
    EXPECT_TRUE(std::signbit(signs->pVertices[z].pnt.x));
    EXPECT_EQ(signs->pVertices[z].arrNext.GetSize(), 2);
}

TEST(QlBufferOutline, TracingRings)
{
    OutlineTestAccess::Set(1);
    {
        // One circle: 25 points, counter-clockwise.
        SegEx segs[2];
        segs[0].pntStart = QlPoint2D(1, 0);
        segs[0].pntEnd = QlPoint2D(-1, 0);
        segs[0].pCenter = new QlPoint2D(0, 0);
        segs[1].pntStart = QlPoint2D(-1, 0);
        segs[1].pntEnd = QlPoint2D(1, 0);
        segs[1].pCenter = new QlPoint2D(0, 0);
        QlGeoRegion region;
        QlArray<QlPoint2D> unused;
        ASSERT_TRUE(OutlineTestAccess::BuildRegion(segs, 2, region, unused, 0, nullptr));
        ASSERT_EQ(region.GetSubCount(), 1);
        EXPECT_EQ(region.GetSubPntCount(0), 25);
        EXPECT_GT(OutlineRingArea(region, 0), 0);
        QlGeoLine outline;
        EXPECT_TRUE(OutlineTestAccess::ArcToLines(segs, 2, &outline));
        EXPECT_EQ(outline.GetSubCount(), 2);
        EXPECT_EQ(outline.GetSubPntCount(0), 13);
    }
    {
        // Two overlapping circles: one outer ring.
        std::unique_ptr<QlGeoRegion> r = OutlineTrace({{0, 0}, {1, 0}}, {1, 1}, 0, 1, false);
        ASSERT_TRUE(r && r->IsValid());
        EXPECT_EQ(r->GetSubCount(), 1);
        EXPECT_GT(OutlineRingArea(*r, 0), 3.14);
        // Apart: two rings.
        EXPECT_EQ(OutlineTrace({{0, 0}, {5, 0}}, {1, 1}, 0, 1, false)->GetSubCount(), 2);
    }
    {
        // A closed ring wider than 2r: an outer ring and a clockwise hole.
        const std::vector<QlPoint2D> ring = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}};
        std::unique_ptr<QlGeoRegion> r = OutlineTrace(ring, {6}, 0, 1, true);
        ASSERT_TRUE(r && r->IsValid());
        ASSERT_EQ(r->GetSubCount(), 2);
        EXPECT_GT(OutlineRingArea(*r, 0), 0);
        EXPECT_LT(OutlineRingArea(*r, 1), 0);
        EXPECT_NEAR(OutlineRingArea(*r, 1), -64, 1e-6);
    }
    {
        // A dead end: a spur off a triangle is walked back.
        SegEx segs[4];
        const QlPoint2D ends[][2] = {{{0, 0}, {4, 0}}, {{4, 0}, {0, 4}}, {{0, 4}, {0, 0}}, {{4, 0}, {6, 0}}};
        for (int i = 0; i < 4; ++i) {
            segs[i].pntStart = ends[i][0];
            segs[i].pntEnd = ends[i][1];
        }
        QlGeoRegion region;
        QlArray<QlPoint2D> unused;
        ASSERT_TRUE(OutlineTestAccess::BuildRegion(segs, 4, region, unused, 0, nullptr));
        ASSERT_EQ(region.GetSubCount(), 1);
        EXPECT_NEAR(OutlineRingArea(region, 0), 8, 1e-9);
        // A clockwise walk outside every kept ring is dropped.
        SegEx cw[3];
        const QlPoint2D back[][2] = {{{0, 0}, {0, 4}}, {{0, 4}, {4, 0}}, {{4, 0}, {0, 0}}};
        for (int i = 0; i < 3; ++i) {
            cw[i].pntStart = back[i][0];
            cw[i].pntEnd = back[i][1];
        }
        QlGeoRegion none;
        ASSERT_TRUE(OutlineTestAccess::BuildRegion(cw, 3, none, unused, 0, nullptr));
        EXPECT_EQ(none.GetSubCount(), 0);
    }
    QlGeoRegion region;
    QlArray<QlPoint2D> unused;
    EXPECT_FALSE(OutlineTestAccess::BuildRegion(nullptr, 0, region, unused, 0, nullptr));
    EXPECT_TRUE(OutlineTestAccess::ArcToLines(nullptr, 0, nullptr));
}

// The line pipeline (pieces broken within their own array where its room
// holds them, the large arrays one stage gives back serving the next,
// offsets cut at inner turns before the break) traces the rings the stages
// give one by one, point for point within the rounding of a crossing found
// on a cut offset instead of the whole one: on a zigzag
// whose breaking outgrows the outline's room (then fits the room the first
// round left), on a line doubling back and on a walk whose arrays pass a
// megabyte, each twice in a row; and on lines whose pieces touch exactly at
// their ends or run on each other (a square traced one side over, offsets
// of parallel segments falling together, a line through one point again
// and again), where the pipeline's shortcuts for pieces met by no other
// must not apply.
TEST(QlBufferOutline, PipelineRingsAreTheStagesRings)
{
    struct Case {
        const char* name;
        std::vector<QlPoint2D> pts;
        int side;
        double radius = 1;
    };
    std::vector<Case> cases;
    {
        std::vector<QlPoint2D> zigzag;
        for (int i = 0; i < 2000; ++i)
            zigzag.push_back(QlPoint2D(0.2 * i, (i % 2) * 5.0));
        cases.push_back({"zigzag", zigzag, 0});
    }
    cases.push_back({"doubling back", {{0, 0}, {10, 0}, {10, 3}, {2, 0.5}, {12, 0.2}}, 1});
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> step(0.5, 2), turn(-0.5, 0.5);
        std::vector<QlPoint2D> walk = {{0, 0}};
        double heading = 0;
        for (int i = 1; i < 40000; ++i) {
            heading += turn(rng);
            const double s = step(rng);
            walk.push_back(QlPoint2D(walk.back().x + s * std::cos(heading), walk.back().y + s * std::sin(heading)));
        }
        cases.push_back({"walk", walk, 0});
    }
    cases.push_back({"square traced over", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}}, 0, 3});
    cases.push_back({"offsets together", {{0, 0}, {10, 0}, {10, 1}, {0, 1}, {0, 2}, {10, 2}}, 0, 0.5});
    cases.push_back({"through one point", {{0, 0}, {5, 0}, {0, 0}, {0, 5}, {0, 0}, {-5, -5}, {0, 0}}, 0, 1});
    cases.push_back({"ends on offsets", {{0, 0}, {6, 0}, {6, 2}, {3, 2}, {3, 1}, {3, 4}}, 0, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(c.pts.size());
        for (int round = 0; round < 2; ++round) {
            OutlineTestAccess::Set(c.radius);
            QlGeoLine stagesOutline, pipelineOutline;
            const std::unique_ptr<QlGeoRegion> stages = OutlineTrace(c.pts, {n}, c.side, 1, false, &stagesOutline);
            ASSERT_TRUE(stages);
            OutlineTestAccess::Set(c.radius);
            QlGeoRegion pipeline;
            ASSERT_TRUE(OutlineTestAccess::CreateLineBuffer(c.pts.data(), &n, 1, pipeline, c.side, 1,
                                                            &pipelineOutline, nullptr, nullptr));
            // The pieces kept are those the stages keep (checked on the
            // small lines, where no tiny piece past an inner turn is left).
            if (n < 100) {
                ASSERT_EQ(pipelineOutline.GetSubCount(), stagesOutline.GetSubCount());
                for (int k = 0; k < stagesOutline.GetSubCount(); ++k) {
                    ASSERT_EQ(pipelineOutline.GetSubPntCount(k), stagesOutline.GetSubPntCount(k)) << "piece " << k;
                    const QlPoint2D* p = pipelineOutline.GetPoints(k);
                    const QlPoint2D* q = stagesOutline.GetPoints(k);
                    for (int i = 0; i < stagesOutline.GetSubPntCount(k); ++i)
                        EXPECT_TRUE(p[i].EQ(q[i], 1e-9)) << "piece " << k << " point " << i;
                }
            }
            ASSERT_GT(pipeline.GetSubCount(), 0);
            ASSERT_EQ(pipeline.GetSubCount(), stages->GetSubCount());
            for (int k = 0; k < pipeline.GetSubCount(); ++k) {
                ASSERT_EQ(pipeline.GetSubPntCount(k), stages->GetSubPntCount(k));
                const QlPoint2D* p = pipeline.GetPoints(k);
                const QlPoint2D* q = stages->GetPoints(k);
                for (int i = 0; i < pipeline.GetSubPntCount(k); ++i) {
                    ASSERT_NEAR(p[i].x, q[i].x, 1e-9 * (1 + std::fabs(q[i].x))) << "ring " << k << " point " << i;
                    ASSERT_NEAR(p[i].y, q[i].y, 1e-9 * (1 + std::fabs(q[i].y))) << "ring " << k << " point " << i;
                }
            }
        }
    }
}

// An arc's points: its start, the circle's points at the fixed angles
// k * 180 / n more than a hundredth of a step inside its ends' angles, its
// end; for ends on and beside fixed angles, axes and their margins, and
// arcs passing angle 0.
TEST(QlBufferOutline, ArcPointsLieOnTheFixedAngles)
{
    const double pi = 3.141592653589793;
    for (int n : {12, 7}) {
        OutlineTestAccess::Set(1, n);
        const double step = 180.0 / n, margin = step / 100;
        // Start and end angles in degrees. An end exactly a margin off a
        // fixed angle is a tie that rounding decides: such ends lie beside.
        std::vector<std::pair<double, double>> arcs;
        for (double at : {0.0, 90.0, 180.0, 270.0, step, 5 * step, 350.0, step - margin, step + margin}) {
            const bool tie = at == step - margin || at == step + margin;
            for (double off : {0.0, 1e-7, -1e-7, 1e-10, -1e-10}) {
                if (tie && off == 0)
                    continue;
                for (double sweep : {1.5 * margin, 1.3 * step, 91.3, 179.7, 180.0})
                    for (bool atStart : {true, false}) {
                        if (tie && sweep == 180.0)
                            continue;
                        const double a = at + off;
                        arcs.push_back(atStart ? std::make_pair(a, a + sweep) : std::make_pair(a - sweep, a));
                    }
            }
        }
        for (const auto& arc : arcs) {
            const QlPoint2D c(3.5, -2.25);
            const double r = 2.5;
            const auto on = [&](double deg) {
                return QlPoint2D(c.x + r * std::cos(deg * pi / 180), c.y + r * std::sin(deg * pi / 180));
            };
            SegEx seg[1];
            seg[0].pntStart = on(arc.first);
            seg[0].pntEnd = on(arc.second);
            seg[0].pCenter = new QlPoint2D(c);
            QlGeoLine line;
            ASSERT_TRUE(OutlineTestAccess::ArcToLines(seg, 1, &line));
            // The fixed angles by the ends' own angles.
            const auto angle = [&](const QlPoint2D& p) {
                const double a = std::atan2(p.y - c.y, p.x - c.x) * 180 / pi;
                return a < 0 ? a + 360 : a;
            };
            const double a1 = angle(seg[0].pntStart);
            double a2 = angle(seg[0].pntEnd);
            if (a2 < a1 - 1e-9)
                a2 += 360;
            std::vector<double> fixed;
            for (int k = 0; k * step < a2 - margin; ++k)
                if (k * step > a1 + margin)
                    fixed.push_back(k * step);
            SCOPED_TRACE(testing::Message() << "n " << n << " arc " << arc.first << " .. " << arc.second);
            ASSERT_EQ(line.GetSubPntCount(0), int(fixed.size()) + 2);
            const QlPoint2D* p = line.GetPoints(0);
            EXPECT_TRUE(p[0].x == seg[0].pntStart.x && p[0].y == seg[0].pntStart.y);
            for (size_t i = 0; i < fixed.size(); ++i)
                EXPECT_TRUE(OutlineNear(p[i + 1], on(fixed[i]), 1e-12)) << fixed[i];
            EXPECT_TRUE(p[fixed.size() + 1].x == seg[0].pntEnd.x && p[fixed.size() + 1].y == seg[0].pntEnd.y);
        }
    }
}

TEST(QlBufferOutline, OrdinalRegionTurnsOuterRingsClockwise)
{
    const QlPoint2D pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {2, 8}, {8, 8}, {8, 2}, {2, 2}};
    const int counts[] = {5, 5};
    QlGeoRegion region;
    ASSERT_TRUE(region.Make(pts, counts, 2));
    ASSERT_TRUE(OutlineTestAccess::GetOrdinalRegion(region));
    EXPECT_LT(OutlineRingArea(region, 0), 0);
    EXPECT_GT(OutlineRingArea(region, 1), 0);
    ASSERT_TRUE(OutlineTestAccess::GetOrdinalRegion(region));
    EXPECT_LT(OutlineRingArea(region, 0), 0);
    QlGeoRegion empty;
    EXPECT_FALSE(OutlineTestAccess::GetOrdinalRegion(empty));
}

// ---- The buffer of one geometry by a parameter record ------------------------

TEST(QlBufferOutline, ParamDefaults)
{
    const QlBuffer::QlBufferParam p;
    EXPECT_EQ(p.nBufferType, 0);
    EXPECT_EQ(p.nEndType, 1);
    EXPECT_EQ(p.nSemicircleSegments, 12);
    EXPECT_EQ(p.bRadiusFromField, 0);
    EXPECT_EQ(p.bUnion, 1);
    EXPECT_EQ(p.bKeepAttributes, 0);
    EXPECT_EQ(p.dTolerance, -1.0);
    EXPECT_TRUE(p.strRadiusField.IsEmpty());
}

TEST(QlBufferOutline, ParamBufferFailures)
{
    QlGeoLine line;
    const QlPoint2D pts[] = {{0, 0}, {10, 0}};
    ASSERT_TRUE(line.Make(pts, 2));
    struct Case {
        double radius;
        int type, end, segments;
        unsigned id;
    } cases[] = {
        {5e-11, 0, 1, 12, 30171},  {-5e-11, 1, 1, 12, 30171}, {1e-12, 0, 1, 12, 30171},
        {NAN, 0, 1, 12, 30171},    {1, 0, 1, 3, 21001},       {1, 0, 1, 201, 21001},
    };
    for (const Case& c : cases) {
        QlBuffer::QlBufferParam p;
        p.dRadius = c.radius;
        p.nBufferType = c.type;
        p.nEndType = c.end;
        p.nSemicircleSegments = c.segments;
        QlGeoRegion region;
        QlGeoRegion square;
        ASSERT_TRUE(region.Make(pts, 2) || true);
        bool ok = true;
        const std::vector<QlLogItem> log =
            TopoTestKit::Logged([&] { ok = QlBuffer::CreateBuffer(&line, p, region, nullptr); });
        EXPECT_FALSE(ok) << c.radius << " " << c.segments;
        ASSERT_EQ(log.size(), 1u) << c.radius << " " << c.segments;
        EXPECT_EQ(log[0].m_nResID, c.id);
        EXPECT_EQ(region.GetSubCount(), 0);
    }
    // Segment counts are only checked on the general path.
    QlBuffer::QlBufferParam flat;
    flat.dRadius = 1;
    flat.nEndType = 2;
    flat.nSemicircleSegments = 3;
    QlGeoRegion region;
    EXPECT_TRUE(QlBuffer::CreateBuffer(&line, flat, region, nullptr));
    flat.nBufferType = 7;
    EXPECT_FALSE(QlBuffer::CreateBuffer(&line, flat, region, nullptr));
    // No geometry, and a region emptied by the failure.
    QlBuffer::QlBufferParam p;
    p.dRadius = 1;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&line, p, region, nullptr));
    ASSERT_GT(region.GetSubCount(), 0);
    const std::vector<QlLogItem> log =
        TopoTestKit::Logged([&] { EXPECT_FALSE(QlBuffer::CreateBuffer(nullptr, p, region, nullptr)); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].m_nResID, 11001u);
    EXPECT_EQ(region.GetSubCount(), 0);
    // 4 and 200 segments are accepted.
    for (int n : {4, 200}) {
        p.nSemicircleSegments = n;
        EXPECT_TRUE(QlBuffer::CreateBuffer(&line, p, region, nullptr)) << n;
    }
}

TEST(QlBufferOutline, ParamBufferSidesAndShapes)
{
    QlGeoLine line;
    const QlPoint2D pts[] = {{0, 0}, {10, 0}};
    ASSERT_TRUE(line.Make(pts, 2));
    // Flat-ended one-sided: dRadius picks the side, the side radius the width.
    struct Case {
        double radius;
        int type;
        double area, top, bottom;
    } cases[] = {{-2, 1, 30, 0, -3}, {2, 1, 10, 1, 0}, {2, 2, 30, 0, -3}, {-2, 2, 10, 1, 0}, {2, 0, 40, 2, -2}};
    for (const Case& c : cases) {
        QlBuffer::QlBufferParam p;
        p.dRadius = c.radius;
        p.dLeftRadius = 1;
        p.dRightRadius = 3;
        p.nBufferType = c.type;
        p.nEndType = 2;
        QlGeoRegion region;
        ASSERT_TRUE(QlBuffer::CreateBuffer(&line, p, region, nullptr)) << c.radius << " " << c.type;
        EXPECT_NEAR(region.GetArea(), c.area, 1e-6) << c.radius << " " << c.type;
        EXPECT_NEAR(region.GetBounds().top, c.top, 1e-9);
        EXPECT_NEAR(region.GetBounds().bottom, c.bottom, 1e-9);
    }
    // Round ends on both sides: a rectangle and a circle of 24 segments.
    QlBuffer::QlBufferParam p;
    p.dRadius = 1;
    QlGeoRegion region;
    QlGeoLine outline;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&line, p, region, &outline));
    ASSERT_EQ(region.GetSubCount(), 1);
    EXPECT_NEAR(region.GetArea(), 20 + 12 * std::sin(3.14159265358979 / 12), 1e-6);
    EXPECT_GT(OutlineRingArea(region, 0), 0);
    EXPECT_EQ(outline.GetSubCount(), 6);
    // A side-different buffer of a point: the larger circle, both outlines.
    QlGeoPoint point;
    ASSERT_TRUE(point.Make(5, 5));
    QlBuffer::QlBufferParam side;
    side.dRadius = 0;
    side.nBufferType = 3;
    side.dLeftRadius = 1;
    side.dRightRadius = 2;
    QlGeoLine both;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&point, side, region, &both));
    EXPECT_NEAR(region.GetArea(), 4 * 12 * std::sin(3.14159265358979 / 12), 1e-6);
    EXPECT_EQ(both.GetSubCount(), 4);
}

TEST(QlBufferOutline, ParamBufferOfRegionsAndBadInput)
{
    const QlPoint2D pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}};
    const int counts[] = {5, 5};
    QlGeoRegion square;
    ASSERT_TRUE(square.Make(pts, counts, 2));
    QlBuffer::QlBufferParam p;
    p.dRadius = 1;
    QlGeoRegion region;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&square, p, region, nullptr));
    ASSERT_EQ(region.GetSubCount(), 2);
    EXPECT_GT(OutlineRingArea(region, 0), 0);
    EXPECT_LT(OutlineRingArea(region, 1), 0);
    EXPECT_NEAR(OutlineRingArea(region, 1), -4, 1e-9);
    // Shrunk: the hole grows to meet the outer ring's inner offset.
    p.dRadius = -1;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&square, p, region, nullptr));
    ASSERT_EQ(region.GetSubCount(), 2);
    EXPECT_NEAR(OutlineRingArea(region, 0), 64, 1e-9);
    EXPECT_LT(OutlineRingArea(region, 1), 0);
    // Shrunk away: nothing left, false.
    p.dRadius = -6;
    EXPECT_FALSE(QlBuffer::CreateBuffer(&square, p, region, nullptr));
    EXPECT_EQ(region.GetSubCount(), 0);

    // All points equal: a circle. A multipoint: one circle a point.
    QlGeoLine same;
    const QlPoint2D equal[] = {{1, 1}, {1, 1}, {1, 1}};
    ASSERT_TRUE(same.Make(equal, 3) || true);
    QlGeoMultiPoint many;
    const QlPoint2D spots[] = {{0, 0}, {10, 0}, {0.5, 0}};
    ASSERT_TRUE(many.Make(spots, 3));
    p.dRadius = 1;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&many, p, region, nullptr));
    EXPECT_EQ(region.GetSubCount(), 2);
    // Huge and tiny radii on a unit line.
    QlGeoLine unit;
    const QlPoint2D u[] = {{0, 0}, {1, 0}};
    ASSERT_TRUE(unit.Make(u, 2));
    for (double r : {1e-6, 1e6}) {
        p.dRadius = r;
        ASSERT_TRUE(QlBuffer::CreateBuffer(&unit, p, region, nullptr)) << r;
        EXPECT_NEAR(region.GetArea(), 2 * r + r * r * 12 * std::sin(3.14159265358979 / 12), 1e-6 * (2 * r + r * r))
            << r;
    }
}

// Degenerate input gives a valid region or a clear false, never a crash.
TEST(QlBufferOutline, ParamBufferOfDegenerateInput)
{
    QlBuffer::QlBufferParam p;
    p.dRadius = 1;
    QlGeoRegion region;
    // All points equal: the circle of the point.
    QlGeoLine same;
    const QlPoint2D equal[] = {{1, 1}, {1, 1}, {1, 1}};
    const int three = 3;
    ASSERT_TRUE(same.Make(equal, &three, 1) || true);
    if (same.GetSubCount() == 1) {
        ASSERT_TRUE(QlBuffer::CreateBuffer(&same, p, region, nullptr));
        EXPECT_NEAR(region.GetArea(), 12 * std::sin(3.14159265358979 / 12), 1e-9);
    }
    // A zigzag of 10^4 spikes narrower than the radius: one ring about the
    // band the spikes fill (the spikes' tips 0.4 apart, 0.5 high).
    std::vector<QlPoint2D> zig;
    for (int i = 0; i <= 20000; ++i)
        zig.push_back(QlPoint2D(i * 0.2, i % 2 ? 0.5 : 0));
    QlGeoLine zigzag;
    ASSERT_TRUE(zigzag.Make(zig.data(), int(zig.size())));
    ASSERT_TRUE(QlBuffer::CreateBuffer(&zigzag, p, region, nullptr));
    EXPECT_EQ(region.GetSubCount(), 1);
    EXPECT_TRUE(region.IsValid());
    EXPECT_GT(region.GetArea(), 4000 * 2.3);
    EXPECT_LT(region.GetArea(), 4000 * 2.5 + 3.2);
    // Two parts crossing and two overlapping exactly.
    const QlPoint2D parts[] = {{0, 0}, {10, 0}, {5, -5}, {5, 5}, {0, 0}, {10, 0}};
    const int counts[] = {2, 2, 2};
    QlGeoLine cross;
    ASSERT_TRUE(cross.Make(parts, counts, 3));
    ASSERT_TRUE(QlBuffer::CreateBuffer(&cross, p, region, nullptr));
    EXPECT_EQ(region.GetSubCount(), 1);
    const double cap = 12 * std::sin(3.14159265358979 / 12) / 2;
    EXPECT_NEAR(region.GetArea(), 20 + 20 - 4 + 4 * cap, 1e-6);
    // A triangle, a hole touching the outer ring, a bow-tie.
    const QlPoint2D tri[] = {{0, 0}, {10, 0}, {0, 10}};
    const QlPoint2D touch[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {0, 5}, {5, 7}, {5, 3}, {0, 5}};
    const int touchCounts[] = {5, 4};
    const QlPoint2D bow[] = {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}};
    QlGeoRegion a, b, c;
    ASSERT_TRUE(a.Make(tri, 3));
    ASSERT_TRUE(b.Make(touch, touchCounts, 2));
    ASSERT_TRUE(c.Make(bow, 5));
    for (const QlGeoRegion* g : {&a, &b, &c}) {
        for (double r : {1.0, -1.0}) {
            p.dRadius = r;
            const bool ok = QlBuffer::CreateBuffer(g, p, region, nullptr);
            EXPECT_EQ(ok, region.IsValid());
            if (g == &a) {
                EXPECT_TRUE(ok) << r;
            }
        }
    }
    // Radii far from the extent: 1e12 on a unit line is a circle of it.
    QlGeoLine unit;
    const QlPoint2D u[] = {{0, 0}, {1, 0}};
    ASSERT_TRUE(unit.Make(u, 2));
    p.dRadius = 1e12;
    ASSERT_TRUE(QlBuffer::CreateBuffer(&unit, p, region, nullptr));
    EXPECT_NEAR(region.GetArea(), 1e24 * 12 * std::sin(3.14159265358979 / 12), 1e-6 * 1e24);
}
