// The region geometry: rings stored closed, rectangles, orientation, area
// and perimeter with holes, point in region and hit tests, validity, ring
// and handle editing, the editing helpers, transforms, conversions and the
// records of "Src/Geometry/QlGeoRegion".
#include "Base/QlStyle.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "GeometryTestLog.h"
#include "GeometryTestRegions.h"
#include "ProbeGeometry.h"
#include "Project/QlPrjCoordSys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoRegionTest : public LoggedTest {
protected:
    // The records since the last call, which all come from the region.
    std::vector<int> TakeIds() { return TakeIdsFrom("Src/Geometry/QlGeoRegion"); }
};

// Counts how often the bounds are computed.
struct CountingRegion : QlGeoRegion {
    mutable int computed = 0;
    QlRect2D ComputeBounds() const override
    {
        ++computed;
        return QlGeoRegion::ComputeBounds();
    }
};

bool SameRect(const QlRect2D& a, const QlRect2D& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

const Points Triangle = {{0, 0}, {1, 0}, {0, 1}};
const Points Seven = {{0, 0}, {1, 0}, {0, 0}, {0, 0}, {2, 0}, {2, 2}, {0, 2}, {5, 5}, {6, 5}, {5, 6}};

}  // namespace

TEST_F(QlGeoRegionTest, RingsAreStoredClosed)
{
    const struct {
        const char* what;
        Points points;
        Sizes sizes;  // empty: the one-ring Make
        unsigned char answer;
        Points stored;
        Sizes kept;
        std::vector<int> ids;
    } cases[] = {
        {"an open ring", Triangle, {}, 1, {{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {4}, {}},
        {"a closed ring", {{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {}, 1, {{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {4}, {}},
        {"two points", {{0, 0}, {1, 0}}, {}, 0, {{9, 9}, {8, 8}, {9, 8}, {9, 9}}, {4}, {29945}},
        // Sizes 2, 4, 3: the first ring is skipped, its points too.
        {"rings of 2, 4 and 3", Seven, {2, 4, 3}, 1,
         {{0, 0}, {0, 0}, {2, 0}, {2, 2}, {0, 0}, {0, 2}, {5, 5}, {6, 5}, {0, 2}}, {5, 4}, {}},
        {"rings given closed", Seven, {3, 4, 3}, 1,
         {{0, 0}, {1, 0}, {0, 0}, {0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}, {5, 5}, {6, 5}, {5, 6}, {5, 5}},
         {3, 5, 4}, {}},
        // No ring of 3 points: emptied, no record.
        {"rings of 1 and 2", Seven, {1, 2}, 0, {}, {}, {}},
        {"no rings", Seven, {0}, 0, {}, {}, {}},
        // Sizes that would walk before the first point: refused and emptied.
        {"a negative size", Seven, {-2, 4}, 0, {}, {}, {29945}},
    };
    for (const auto& c : cases) {
        QlGeoRegion region = Region({{{9, 9}, {8, 8}, {9, 8}}});
        TakeIds();
        const unsigned char made =
            c.sizes.empty() ? region.Make(c.points.data(), static_cast<int>(c.points.size()))
                            : region.Make(c.points.data(), c.sizes.data(), static_cast<int>(c.sizes.size()));
        EXPECT_EQ(made, c.answer) << c.what;
        EXPECT_EQ(PointsOf(region), c.stored) << c.what;
        EXPECT_EQ(SizesOf(region), c.kept) << c.what;
        EXPECT_EQ(TakeIds(), c.ids) << c.what;
    }

    // Its own points as input, and its own copy.
    QlGeoRegion region = Region({Square(0, 0, 1), Square(5, 5, 1)});
    EXPECT_EQ(region.Make(region.GetPoints(1), 4), 1);
    EXPECT_EQ(PointsOf(region), Square(5, 5, 1));
    EXPECT_EQ(region.Make(region), 1);
    EXPECT_EQ(PointsOf(region), Square(5, 5, 1));
    EXPECT_EQ(region.Make(nullptr, 4), 0);
    EXPECT_EQ(region.Make(Seven.data(), nullptr, 2), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({29945, 29945}));
}

TEST_F(QlGeoRegionTest, RectanglesAndOrientation)
{
    const QlRect2D rect(0, 2, 2, 0);
    CountingRegion five, nine;
    ASSERT_EQ(five.Make(rect, 1), 1);
    EXPECT_EQ(PointsOf(five), Points({{0, 2}, {2, 2}, {2, 0}, {0, 0}, {0, 2}}));
    ASSERT_EQ(nine.Make(rect, 2), 1);
    EXPECT_EQ(PointsOf(nine), Points({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}));
    EXPECT_EQ(SizesOf(nine), Sizes({9}));
    // The bounds are the rectangle, not computed.
    EXPECT_TRUE(SameRect(five.GetBounds(), rect));
    EXPECT_TRUE(SameRect(nine.GetBounds(), rect));
    EXPECT_EQ(five.computed + nine.computed, 0);
    QlGeoRegion zero;
    EXPECT_EQ(zero.Make(rect, 0), 1);
    EXPECT_EQ(PointsOf(zero), PointsOf(five));

    EXPECT_EQ(nine.IsCounterClockwise(0), 1);
    EXPECT_EQ(five.IsCounterClockwise(0), 0);
    const struct {
        Points ring;
        int answer;
    } rings[] = {
        {{{3, 0}, {3, 1}, {3, 5}, {3, 2}, {3, 0}}, -1},  // on x = 3
        {{{3, 0}, {3, 1}, {3, 0}}, -1},
        {Square(0, 0, 1), 1},
        {Square(0, 0, 1, true), 0},
        {{{1, 0}, {1, 1}, {0, 0.5}, {1, 0}}, 1},  // starts on a vertical side
        {{{2, 0}, {0, 1}, {0, 0}, {2, 0}}, 1},     // the leftmost x twice: the first counts
    };
    for (const auto& r : rings) {
        QlGeoRegion g;
        ASSERT_EQ(g.Make(r.ring.data(), static_cast<int>(r.ring.size())), 1);
        EXPECT_EQ(g.IsCounterClockwise(0), r.answer) << r.ring[1].x << " " << r.ring[2].y;
    }
    // No such ring.
    EXPECT_EQ(nine.IsCounterClockwise(1), -1);
    EXPECT_EQ(nine.IsCounterClockwise(-1), -1);

    // A null rectangle is refused and the region kept.
    const QlRect2D nulls[] = {QlRect2D(0, 0, 0, 0), QlRect2D(0, std::numeric_limits<double>::infinity(), 1, 0),
                              QlRect2D(0, std::nan(""), 1, 0)};
    for (const QlRect2D& r : nulls) {
        EXPECT_EQ(nine.Make(r, 2), 0);
        EXPECT_EQ(SizesOf(nine), Sizes({9}));
    }
    EXPECT_EQ(nine.Make(rect, 1 << 29), 0);  // more points than a ring holds
    EXPECT_EQ(TakeIds(), std::vector<int>(4, 29809));
}

TEST_F(QlGeoRegionTest, AreaSubtractsHolesWhicheverWayRingsRun)
{
    for (bool outerCw : {false, true})
        for (bool holeCw : {false, true}) {
            EXPECT_DOUBLE_EQ(Donut(outerCw, holeCw).GetArea(), 96) << outerCw << holeCw;
            EXPECT_DOUBLE_EQ(Donut(outerCw, holeCw).GetLength(), 48) << outerCw << holeCw;
        }
    const struct {
        const char* what;
        QlGeoRegion region;
        double area;
    } cases[] = {
        {"hole given first", Region({Square(4, 4, 2), Square(0, 0, 10, true)}), 96},
        {"two unit squares apart", Region({Square(0, 0, 1), Square(3, 0, 1, true)}), 2},
        {"an island in a hole", Region({Square(0, 0, 10), Square(2, 2, 6), Square(4, 4, 2)}), 100 - 36 + 4},
        {"a triangle", Region({Triangle}), 0.5},
        // The shoelace value, not the covered area: the halves cancel.
        {"a figure of eight", Region({{{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}}}), 0},
        {"a ring over itself twice", Region({{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 0}}}), 1},
        {"empty", QlGeoRegion(), 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.region.GetArea(), c.area) << c.what;

    // Without a longitude/latitude system the plane area.
    QlGeoRegion donut = Donut();
    EXPECT_DOUBLE_EQ(donut.GetArea(nullptr), 96);
    QlPrjCoordSys planar(PCS_PLANAR);
    QlPrjCoordSys utm;
    EXPECT_DOUBLE_EQ(donut.GetArea(&planar), 96);
    EXPECT_DOUBLE_EQ(donut.GetArea(&utm), 96);
    EXPECT_TRUE(TakeIds().empty());
}

TEST_F(QlGeoRegionTest, PointInRegionAndHitTest)
{
    const QlGeoRegion donut = Donut();
    const struct {
        QlPoint2D p;
        bool in0, in1, hit0, hit05;  // PtInRegion(p, 0), (p, 1), HitTest(p, 0), (p, 0.5)
    } cases[] = {
        {{2, 2}, true, true, true, true},         // inside
        {{10, 5}, false, true, true, true},       // on an outer edge
        {{0, 0}, false, true, true, true},        // on a corner
        {{5, 5}, false, false, false, false},     // in the hole
        {{4, 5}, false, true, true, true},        // on the hole's edge
        {{5, 4.4}, false, false, false, true},    // in the hole, 0.4 from its edge
        {{10.4, 5}, false, false, false, true},   // 0.4 outside an edge
        {{5, -0.6}, false, false, false, false},  // 0.6 outside
        {{20, 20}, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(donut.PtInRegion(c.p, 0) != 0, c.in0) << c.p.x << " " << c.p.y;
        EXPECT_EQ(donut.PtInRegion(c.p, 1) != 0, c.in1) << c.p.x << " " << c.p.y;
        EXPECT_EQ(donut.HitTest(c.p, 0), c.hit0) << c.p.x << " " << c.p.y;
        EXPECT_EQ(donut.HitTest(c.p, 0.5), c.hit05) << c.p.x << " " << c.p.y;
    }
    // The inner point lies inside, not in the hole.
    EXPECT_EQ(donut.PtInRegion(donut.GetInnerPoint(), 0), 1);
    EXPECT_EQ(QlGeoRegion().GetInnerPoint(), QlPoint2D(0, 0));
    TakeIds();

    // A region that is not valid answers false, with the validity record.
    QlGeoRegion empty;
    EXPECT_EQ(empty.PtInRegion(QlPoint2D(0, 0), 1), 0);
    EXPECT_FALSE(empty.HitTest(QlPoint2D(0, 0), 1));
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(TakeIds(), std::vector<int>(3, 30164));
}

TEST_F(QlGeoRegionTest, RingsAreAddedInsertedTakenOutAndCombined)
{
    QlGeoRegion region = Region({Square(0, 0, 10)});
    EXPECT_EQ(region.AddSub(Triangle.data(), 3), 1);  // closed on the way in
    EXPECT_EQ(SizesOf(region), Sizes({5, 4}));
    EXPECT_EQ(region.AddSub(Triangle.data(), 2), 0);
    EXPECT_EQ(region.AddSub(region.GetPoints(0), 5), 1);  // its own ring
    EXPECT_EQ(region.InsertSub(3, Triangle.data(), 3), 0);  // only before an existing ring
    EXPECT_EQ(region.InsertSub(-1, Triangle.data(), 3), 0);
    EXPECT_EQ(region.InsertSub(0, Triangle.data(), 2), 0);
    EXPECT_EQ(region.InsertSub(1, Square(20, 20, 1).data(), 4), 1);
    EXPECT_EQ(SizesOf(region), Sizes({5, 5, 4, 5}));
    EXPECT_EQ(Points(region.GetPoints(1), region.GetPoints(1) + 5), Square(20, 20, 1));
    EXPECT_EQ(region.DelSub(1), 1);
    EXPECT_EQ(region.DelSub(3), 0);
    EXPECT_EQ(SizesOf(region), Sizes({5, 4, 5}));

    QlGeoRegion* sub = nullptr;
    EXPECT_EQ(region.GetSub(3, sub), 0);
    EXPECT_EQ(sub, nullptr);
    ASSERT_EQ(region.GetSub(1, sub), 1);
    std::unique_ptr<QlGeoRegion> owned(sub);
    EXPECT_EQ(PointsOf(*sub), Points({{0, 0}, {1, 0}, {0, 1}, {0, 0}}));

    ASSERT_EQ(region.Reverse(1), 1);
    EXPECT_EQ(Points(region.GetPoints(1), region.GetPoints(1) + 4), Points({{0, 0}, {0, 1}, {1, 0}, {0, 0}}));
    EXPECT_EQ(region.Reverse(3), 0);
    EXPECT_EQ(QlGeoRegion().Reverse(0), 0);

    // Combination appends the rings as they are; the bounds are the union.
    CountingRegion combined;
    combined.Make(Square(0, 0, 1).data(), 5);
    combined.GetBounds();
    QlGeoRegion other = Region({Square(5, 5, 2)});
    ASSERT_EQ(other.DelNode(14), 1u);  // its ring is open now
    const int before = combined.computed;
    ASSERT_EQ(combined.Combination(&other), 1);
    EXPECT_EQ(SizesOf(combined), Sizes({5, 4}));
    EXPECT_TRUE(SameRect(combined.GetBounds(), QlRect2D(0, 7, 7, 0)));
    EXPECT_EQ(combined.computed, before);
    EXPECT_EQ(combined.Combination(&combined), 1);
    EXPECT_EQ(SizesOf(combined), Sizes({5, 4, 5, 4}));
    EXPECT_TRUE(TakeIds().empty());
    QlGeoRegion empty;
    EXPECT_EQ(combined.Combination(nullptr), 0);
    EXPECT_EQ(combined.Combination(&empty), 0);
    EXPECT_EQ(empty.Combination(&combined), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>(2, 30164));
}

TEST_F(QlGeoRegionTest, HandlesAndEditingHelpers)
{
    QlGeoRegion region = Region({Square(0, 0, 1), Square(5, 5, 1)});
    EXPECT_EQ(region.GetHandleCount(), 19);
    QlPoint2D p;
    EXPECT_EQ(region.GetHandle(16, p), 1);
    EXPECT_EQ(p, QlPoint2D(6, 5));
    p = QlPoint2D(-1, -1);
    EXPECT_EQ(region.GetHandle(20, p), -1);  // no such point: unchanged
    EXPECT_EQ(p, QlPoint2D(-1, -1));

    // A point put into the second ring grows it; the ring is not closed again.
    region.AddHandle(17, QlPoint2D(6, 5.5), QlEditType::EditNone);
    EXPECT_EQ(SizesOf(region), Sizes({5, 6}));
    region.AddHandle(40, QlPoint2D(9, 9), QlEditType::EditNone);  // past the end: the last ring
    EXPECT_EQ(SizesOf(region), Sizes({5, 7}));
    EXPECT_EQ(PointsOf(region).back(), QlPoint2D(9, 9));
    region.AddHandle(12, QlPoint2D(9, 9), QlEditType::EditParallelogram);
    region.AddHandle(9, QlPoint2D(9, 9), QlEditType::EditNone);
    EXPECT_EQ(region.GetPointCount(), 12);
    EXPECT_EQ(region.DelNode(21), 1u);
    EXPECT_EQ(region.DelNode(9), 0u);
    EXPECT_EQ(region.DelNode(22), 0u);
    EXPECT_EQ(SizesOf(region), Sizes({5, 6}));
    QlGeoRegion none;
    none.AddHandle(10, QlPoint2D(1, 1), QlEditType::EditNone);
    EXPECT_EQ(SizesOf(none), Sizes({1}));

    QlArray<QlArray<QlPoint2D>*> lines;
    EXPECT_FALSE(QlGeoRegion().GetSnapLines(lines));
    ASSERT_TRUE(region.GetSnapLines(lines));
    ASSERT_EQ(lines.GetSize(), 2);
    EXPECT_EQ(Points(lines[0]->begin(), lines[0]->end()), Square(0, 0, 1));
    EXPECT_EQ(lines[1]->GetSize(), 6);
    for (QlArray<QlPoint2D>* l : lines)
        delete l;
    QlArray<QlPoint2D> snaps;
    EXPECT_FALSE(region.GetSnapPoints(snaps));
    EXPECT_EQ(snaps.GetSize(), 0);

    // Three corners of a parallelogram, the fourth found.
    Points corners = {{0, 0}, {4, 0}, {5, 2}};
    QlGeoRegion shape;
    shape.MakeWithPoints(corners.data(), 3, QlEditType::EditParallelogram);
    const Points ring = PointsOf(shape);
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_NEAR(ring[3].x, 1, 1e-12);
    EXPECT_NEAR(ring[3].y, 2, 1e-12);
    EXPECT_EQ(ring[4], ring[0]);
    corners[2] = corners[1];
    shape.MakeWithPoints(corners.data(), 3, QlEditType::EditParallelogram);  // P1 = P2: unchanged
    shape.MakeWithPoints(corners.data(), 3, QlEditType::EditNone);
    EXPECT_EQ(PointsOf(shape), ring);

    // Guide lines: plain for the parallelogram, styled for the guide tool.
    QlStyle mine;
    mine.SetLineColor(QlRGB(1, 2, 3));
    std::unique_ptr<QlGeometry> plain(region.CalAssistantLine(corners.data(), 2, QlEditType::EditParallelogram, &mine));
    std::unique_ptr<QlGeometry> styled(region.CalAssistantLine(corners.data(), 2, QlEditType::EditRegionGuide, &mine));
    std::unique_ptr<QlGeometry> red(region.CalAssistantLine(corners.data(), 2, QlEditType::EditRegionGuide, nullptr));
    ASSERT_TRUE(plain && styled && red);
    EXPECT_EQ(plain->GetType(), QlGeometry::GeoLine);
    EXPECT_EQ(plain->GetStyle(), nullptr);
    EXPECT_EQ(styled->GetStyle()->GetLineColor(), QlRGB(1, 2, 3));
    EXPECT_EQ(red->GetStyle()->GetLineColor(), QlRGB(255, 0, 0));
    EXPECT_EQ(red->GetStyle()->GetLineStyle(), QlStyle().GetLineStyle());
    EXPECT_EQ(region.CalAssistantLine(corners.data(), 3, QlEditType::EditRegionGuide, nullptr), nullptr);
    EXPECT_EQ(region.CalAssistantLine(corners.data(), 2, QlEditType::EditParallelLine, nullptr), nullptr);
    EXPECT_TRUE(TakeIds().empty());
}

TEST_F(QlGeoRegionTest, TransformsAndTheirRefusals)
{
    QlGeoRegion region = Donut();
    ASSERT_TRUE(region.Resize(QlRect2D(0, 5, 20, 0)));
    EXPECT_DOUBLE_EQ(region.GetArea(), 96);
    EXPECT_EQ(PointsOf(region)[2], QlPoint2D(20, 5));
    // A side of zero length, in the target or in the own bounds.
    EXPECT_FALSE(region.Resize(QlRect2D(0, 5, 0, 0)));
    EXPECT_FALSE(region.Resize(QlRect2D(0, 0, 5, 0)));
    EXPECT_EQ(TakeIds(), std::vector<int>({29812, 29812}));
    QlGeoRegion flat = Region({{{0, 0}, {5, 0}, {2, 0}}});
    const Points before = PointsOf(flat);
    EXPECT_FALSE(flat.Resize(QlRect2D(0, 5, 5, 0)));
    EXPECT_EQ(PointsOf(flat), before);
    EXPECT_EQ(TakeIds(), std::vector<int>({29195}));

    region = Donut();
    region.Rotate(QlPoint2D(0, 0), 90.0);
    EXPECT_NEAR(PointsOf(region)[1].x, 0, 1e-12);
    EXPECT_NEAR(PointsOf(region)[1].y, 10, 1e-12);
    EXPECT_NEAR(region.GetBounds().left, -10, 1e-12);
    ASSERT_TRUE(region.Mirror(QlPoint2D(0, 0), QlPoint2D(0, 1)));
    EXPECT_NEAR(region.GetBounds().right, 10, 1e-12);
    region.Offset(1, 2);
    EXPECT_NEAR(region.GetBounds().bottom, 2, 1e-12);
    EXPECT_DOUBLE_EQ(region.GetArea(), 96);
    EXPECT_TRUE(TakeIds().empty());

    // Transforms of a region that is not valid change nothing and say so.
    QlGeoRegion thin = Region({Square(0, 0, 1)});
    thin.DelNode(10);
    thin.DelNode(10);
    thin.DelNode(10);
    const Points two = PointsOf(thin);
    TakeIds();
    thin.Offset(5, 5);
    thin.Inflate(2);
    EXPECT_FALSE(thin.Mirror(QlPoint2D(0, 0), QlPoint2D(1, 1)));
    EXPECT_EQ(PointsOf(thin), two);
    EXPECT_EQ(TakeIds(), std::vector<int>(3, 30164));
}

TEST_F(QlGeoRegionTest, ConversionsBetweenLinesRegionsAndTheBase)
{
    // A line's parts become rings: open ones closed, those under 3 points
    // dropped.
    const QlGeoLine line = Line({{0, 0}, {1, 0}, {1, 1}, {5, 5}, {6, 6}, {0, 3}, {1, 3}, {1, 4}, {0, 3}}, {3, 2, 4});
    QlGeoRegion region;
    ASSERT_TRUE(line.ConvertToRegion(region, 0));
    EXPECT_EQ(SizesOf(region), Sizes({4, 4}));
    EXPECT_EQ(PointsOf(region)[3], QlPoint2D(0, 0));
    QlGeoLine back;
    ASSERT_TRUE(region.ConvertToLine(back, 0));
    EXPECT_EQ(PointsOf(back), PointsOf(region));
    QlGeoRegion copy;
    ASSERT_TRUE(region.ConvertToRegion(copy, 0));
    EXPECT_EQ(PointsOf(copy), PointsOf(region));
    ASSERT_TRUE(region.ConvertToRegion(region, 0));  // into itself
    EXPECT_EQ(PointsOf(region), PointsOf(copy));
    EXPECT_FALSE(Line({{0, 0}, {1, 1}}).ConvertToRegion(region, 0));
    EXPECT_TRUE(PointsOf(region).empty());

    // The base measures an areal geometry through a region, its length
    // around the closed rings; other dimensions measure no area.
    for (int dimension : {0, 1, 2, -1}) {
        ProbeGeometry g(dimension);
        g.Add(0, 0);
        g.Add(4, 0);
        g.Add(4, 3);
        EXPECT_DOUBLE_EQ(g.GetArea(), dimension == 2 ? 6 : 0) << dimension;
        EXPECT_DOUBLE_EQ(g.GetLength(), dimension == 2 ? 12 : dimension == 1 ? 7 : 0) << dimension;
        QlGeoRegion r;
        EXPECT_TRUE(g.ConvertToRegion(r, 0));
        EXPECT_EQ(SizesOf(r), Sizes({4}));
    }
    ProbeGeometry empty(2);
    EXPECT_FALSE(empty.ConvertToRegion(region, 0));
    EXPECT_EQ(empty.GetArea(), 0.0);
    EXPECT_TRUE(TakeIds().empty());
}

TEST_F(QlGeoRegionTest, CopiesOwnTheirStyleAndBounds)
{
    QlGeoRegion region = Donut();
    QlStyle style;
    style.SetFillForeColor(QlRGB(9, 8, 7));
    region.SetStyle(&style);
    region.SetID(12);
    const QlGeoRegion copy(region);
    ASSERT_NE(copy.GetStyle(), nullptr);
    EXPECT_NE(copy.GetStyle(), region.GetStyle());
    EXPECT_EQ(copy.GetID(), 12);
    EXPECT_EQ(PointsOf(copy), PointsOf(region));
    EXPECT_EQ(copy.GetType(), QlGeometry::GeoRegion);
    EXPECT_EQ(copy.GetDimension(), 2);

    // Make copies the rings and takes the other's bounds, not its identity.
    CountingRegion made;
    ASSERT_EQ(made.Make(region), 1);
    EXPECT_EQ(made.GetID(), 0);
    EXPECT_TRUE(SameRect(made.GetBounds(), QlRect2D(0, 10, 10, 0)));
    EXPECT_EQ(made.computed, 0);
    EXPECT_EQ(made.Make(QlGeoRegion()), 0);
    EXPECT_TRUE(PointsOf(made).empty());
}
