// The geometry base through a small subclass: identifier, style, bounds
// cache, bounding-box handles, rotation by degrees and the defaults of the
// virtual operations.
#include "Base/QlStyle.h"
#include "Geometry/QlGeoDonut.h"
#include "Geometry/QlGeoLwpline.h"
#include "Geometry/QlGeoPath.h"
#include "ProbeGeometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using namespace Qel;
using GeometryTest::ProbeGeometry;

// Drives the abstract geometry base through ProbeGeometry, whose counters and recorded arguments
// show which virtual operation the base reached and how often. Most checks turn on two pieces of
// state in the base: the cached bounds with their dirty flag, and the style object that a geometry
// holds for itself. A coordinate change marks the bounds dirty, and the next GetBounds computes
// and keeps them. Each test builds its own geometries, so the tests may run in any order.
static_assert(std::is_abstract_v<QlGeometry> && std::is_abstract_v<QlGeoDonut> &&
                  std::is_abstract_v<QlGeoLwpline> && std::is_abstract_v<QlGeoPath>,
              "the base and the type-only classes make no objects");

namespace {

QlStyle LineStyle(int code, unsigned int colour)
{
    QlStyle s;
    s.SetLineStyle(code);
    s.SetLineColor(colour);
    return s;
}

}  // namespace

TEST(QlGeometryTest, NewGeometryHasNoIdentifierNoStyleAndDirtyBounds)
{
    ProbeGeometry g;
    EXPECT_EQ(g.GetID(), 0);
    EXPECT_EQ(g.GetStyle(), nullptr);
    EXPECT_TRUE(g.IsBoundsDirty());
    g.SetID(42);
    EXPECT_EQ(g.GetID(), 42);
}

TEST(QlGeometryTest, BoundsAreComputedOnceAndAnInvalidRectangleIsEmptied)
{
    ProbeGeometry g;
    g.Add(1, 2);
    g.Add(-3, 7);
    // The rectangle is given as left, top, right, bottom with y growing upwards: points (1, 2) and
    // (-3, 7) give left -3, top 7, right 1, bottom 2.
    const QlRect2D& b = g.GetBounds();
    EXPECT_EQ(b, QlRect2D(-3, 7, 1, 2));
    EXPECT_FALSE(g.IsBoundsDirty());
    g.GetBounds();
    EXPECT_EQ(g.computeCalls, 1);

    ProbeGeometry bad;
    // Makes the probe deliver an invalid rectangle. The base puts zeros in its place and still
    // counts the bounds as computed, so the second GetBounds below does not compute again.
    bad.invalidBounds = true;
    const QlRect2D& e = bad.GetBounds();
    EXPECT_TRUE(e.left == 0 && e.top == 0 && e.right == 0 && e.bottom == 0);
    bad.GetBounds();
    EXPECT_EQ(bad.computeCalls, 1);

    // Kept as given, even when not normalised, until the coordinates change.
    g.SetBounds(QlRect2D(10, -10, -10, 10));
    EXPECT_EQ(g.GetBounds(), QlRect2D(10, -10, -10, 10));
    EXPECT_EQ(g.computeCalls, 1);
    // Moving the points drops the rectangle set by hand. The recomputed one comes from (2, 3) and
    // (-2, 8), the two points after the shift by (1, 1).
    g.Offset(1, 1);
    EXPECT_EQ(g.GetBounds(), QlRect2D(-2, 8, 2, 3));
}

TEST(QlGeometryTest, StyleIsCopiedInAndOwned)
{
    ProbeGeometry g;
    g.SetStyle(nullptr);
    EXPECT_EQ(g.GetStyle(), nullptr);

    QlStyle first = LineStyle(3, 0x112233);
    QlStyle second = LineStyle(5, 0x445566);
    g.SetStyle(&first);
    QlStyle* kept = g.GetStyle();
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, &first);
    g.SetStyle(&second);
    EXPECT_EQ(g.GetStyle(), kept);  // one style object, holding the second copy
    EXPECT_EQ(*g.GetStyle(), second);
    // The argument here is the object the geometry already holds. Freeing or resetting it before
    // the copy would read a dead style.
    g.SetStyle(g.GetStyle());  // its own style: unchanged
    EXPECT_EQ(*g.GetStyle(), second);
    g.SetStyle(nullptr);
    EXPECT_EQ(g.GetStyle(), nullptr);
}

TEST(QlGeometryTest, CopiesNeverShareTheStyle)
{
    QlStyle s = LineStyle(7, 0xABCDEF);
    auto source = std::make_unique<ProbeGeometry>();
    source->SetID(9);
    source->SetStyle(&s);
    source->Add(1, 1);

    ProbeGeometry copy(*source);
    EXPECT_EQ(copy.GetID(), 9);
    EXPECT_TRUE(copy.IsBoundsDirty());  // the dirty flag travels as it is
    ASSERT_NE(copy.GetStyle(), nullptr);
    EXPECT_NE(copy.GetStyle(), source->GetStyle());

    ProbeGeometry assigned;
    assigned.SetStyle(&s);
    // Computing the bounds clears the source's dirty flag, so the clean flag seen after the
    // assignment must have come across with it.
    source->GetBounds();
    assigned = *source;
    EXPECT_FALSE(assigned.IsBoundsDirty());
    EXPECT_NE(assigned.GetStyle(), source->GetStyle());

    ProbeGeometry made;
    made.CopyBaseData(*source);
    EXPECT_EQ(made.GetID(), 9);
    EXPECT_NE(made.GetStyle(), source->GetStyle());

    // Destroying the source frees its style only (the sanitizers watch).
    source.reset();
    EXPECT_EQ(*copy.GetStyle(), s);
    EXPECT_EQ(*assigned.GetStyle(), s);
    EXPECT_EQ(*made.GetStyle(), s);

    // A source without style takes the copy's style away.
    ProbeGeometry plain;
    made.CopyBaseData(plain);
    EXPECT_EQ(made.GetStyle(), nullptr);
    // Copying from itself must change nothing. The identifier is 0 because the copy from plain
    // just before had replaced the 9.
    made.CopyBaseData(made);
    EXPECT_EQ(made.GetID(), 0);
}

TEST(QlGeometryTest, CopyBaseDataBringsTheSourceBoundsUpToDate)
{
    ProbeGeometry source;
    source.Add(0, 0);
    source.Add(4, 2);
    ProbeGeometry made;
    // Unlike the copy constructor, which takes the dirty flag along, CopyBaseData makes the source
    // compute first and then takes the result. The receiver has no points of its own, yet reports
    // (0, 2, 4, 0) without one computation.
    made.CopyBaseData(source);
    EXPECT_FALSE(made.IsBoundsDirty());
    EXPECT_EQ(made.GetBounds(), QlRect2D(0, 2, 4, 0));
    EXPECT_EQ(made.computeCalls, 0);
    EXPECT_EQ(source.computeCalls, 1);
}

TEST(QlGeometryTest, HandlesOneToNineLieOnTheBounds)
{
    ProbeGeometry g;
    g.SetBounds(QlRect2D(0, 10, 20, 4));  // centre (10, 7)
    // Handles 1 to 3 run along the top from left to right, 4 and 5 are the middles of the left and
    // right sides, and 6 to 8 run along the bottom. Handle 9 falls on the same point as 5, not on
    // the centre.
    const struct {
        int handle;
        QlPoint2D point;
    } cases[] = {
        {1, {0, 10}}, {2, {10, 10}}, {3, {20, 10}}, {4, {0, 7}},  {5, {20, 7}},
        {6, {0, 4}},  {7, {10, 4}},  {8, {20, 4}},  {9, {20, 7}},
    };
    for (const auto& c : cases) {
        QlPoint2D p(-1, -1);
        EXPECT_EQ(g.GetHandle(c.handle, p), 1);
        EXPECT_EQ(p, c.point) << "handle " << c.handle;
    }
    // An unknown handle also returns 1 but leaves the point alone, so the return value does not
    // tell whether a handle exists.
    for (int handle : {0, 10, -1}) {
        QlPoint2D p(-1, -1);
        EXPECT_EQ(g.GetHandle(handle, p), 1);
        EXPECT_EQ(p, QlPoint2D(-1, -1)) << "handle " << handle;
    }
    EXPECT_EQ(g.GetHandleCount(), 9);
}

TEST(QlGeometryTest, MovingAHandleResizesToTheMovedBounds)
{
    const QlRect2D start(0, 10, 20, 4);
    const QlPoint2D to(-5, 30);
    // Each handle moves just the edges it lies on. Handle 3 is the top right corner, so the target
    // (-5, 30) sets right to -5 and top to 30, while left 0 and bottom 4 stay.
    const struct {
        int handle;
        QlRect2D want;
    } cases[] = {
        {1, {-5, 30, 20, 4}}, {2, {0, 30, 20, 4}}, {3, {0, 30, -5, 4}}, {4, {-5, 10, 20, 4}},
        {5, {0, 10, -5, 4}},  {6, {-5, 10, 20, 30}}, {7, {0, 10, 20, 30}}, {8, {0, 10, -5, 30}},
    };
    for (const auto& c : cases) {
        ProbeGeometry g;
        g.SetBounds(start);
        g.MoveHandle(c.handle, to, QlEditType::EditNone);
        ASSERT_EQ(g.resizeCalls, 1) << "handle " << c.handle;
        // Not normalised: the moved edge may cross the opposite one.
        const QlRect2D& r = g.resized;
        EXPECT_TRUE(r.left == c.want.left && r.top == c.want.top && r.right == c.want.right &&
                    r.bottom == c.want.bottom)
            << "handle " << c.handle;
    }
    // Handle 9 has a position in GetHandle but moves no edge, so it must not lead to a resize,
    // just like the numbers outside the range.
    for (int handle : {0, 9, 10}) {
        ProbeGeometry g;
        g.SetBounds(start);
        g.MoveHandle(handle, to, QlEditType::EditParallelLine);
        EXPECT_EQ(g.resizeCalls, 0) << "handle " << handle;
    }
}

TEST(QlGeometryTest, RotationByDegreesReachesTheFourArgumentForm)
{
    ProbeGeometry g;
    g.Add(2, 1);
    // The two-argument form works out cosine and sine and hands them on with the angle still in
    // degrees. The cosine of 90 degrees is about 6.1e-17 in double arithmetic, not 0, hence the
    // near comparison. Point (2, 1) lies one unit right of the centre (1, 1) and ends one unit
    // above it, at (1, 2).
    g.Rotate(QlPoint2D(1, 1), 90.0);
    ASSERT_EQ(g.rotateCalls, 1);
    EXPECT_NEAR(g.rotateCos, 6.123233995736766e-17, 1e-30);
    EXPECT_EQ(g.rotateSin, 1.0);
    EXPECT_EQ(g.rotateAngle, 90.0);
    EXPECT_EQ(g.points[0], QlPoint2D(1, 2));
    EXPECT_TRUE(g.IsBoundsDirty());
}

TEST(QlGeometryTest, DefaultsOfTheVirtualOperations)
{
    // The points (0, 0) and (3, 4) are 5 apart, and just dimension 1 reports that as a length. The
    // other dimensions, -1 among them, give 0.
    for (int dimension : {0, 1, 2, -1}) {
        ProbeGeometry g(dimension);
        g.Add(0, 0);
        g.Add(3, 4);
        EXPECT_EQ(g.GetArea(), 0.0) << dimension;
        // A line-like geometry measures its length through a line.
        EXPECT_EQ(g.GetLength(), dimension == 1 ? 5.0 : 0.0) << dimension;
    }
    ProbeGeometry g;
    g.Add(5, 6);
    EXPECT_FALSE(g.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 1)));
    EXPECT_EQ(g.points[0], QlPoint2D(5, 6));
    EXPECT_EQ(g.GetSubCount(), 0);
    EXPECT_EQ(g.DelNode(10), 0u);
    EXPECT_EQ(g.CalAssistantLine(g.points.GetData(), 1, QlEditType::EditParallelLine, nullptr), nullptr);
    QlArray<QlEditType::EditAssistantPoint> assist;
    g.CalAssistantPoints(g.points.GetData(), 1, assist, QlEditType::EditParallelLine);
    EXPECT_EQ(assist.GetSize(), 0);
    // The base accepts both editing calls without acting on them: the geometry still has its
    // single point afterwards.
    g.AddHandle(10, QlPoint2D(9, 9), QlEditType::EditParallelLine);
    g.MakeWithPoints(g.points.GetData(), 1, QlEditType::EditParallelLine);
    EXPECT_EQ(g.points.GetSize(), 1);

    // Snap points: the inner point appended, nothing cleared.
    QlArray<QlPoint2D> snaps;
    snaps.Add(QlPoint2D(-1, -1));
    EXPECT_TRUE(g.GetSnapPoints(snaps));
    ASSERT_EQ(snaps.GetSize(), 2);
    EXPECT_EQ(snaps[1], QlPoint2D(5, 6));
    QlArray<QlArray<QlPoint2D>*> lines;
    EXPECT_FALSE(g.GetSnapLines(lines));
    EXPECT_EQ(lines.GetSize(), 0);

    // The projection hooks and text charsets do nothing in the base.
    g.GetBounds();
    // The bounds have just been computed, so a clean flag at the end shows that these calls
    // neither move points nor invalidate the cache.
    g.PJForward(nullptr);
    g.PJInverse(nullptr);
    g.PJConvert(nullptr, true);
    g.SetTextCharset(QlTextCodec::UTF8Charset);
    g.ChangeTextCharset(QlTextCodec::UTF8Charset);
    EXPECT_EQ(g.points[0], QlPoint2D(5, 6));
    EXPECT_FALSE(g.IsBoundsDirty());
}
