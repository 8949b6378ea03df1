// Regions of the Windows back-end against a brute-force oracle: a pixel
// belongs to a shape exactly when its centre lies strictly inside it.
#include "QlWDrawingObjects.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Qel;
using namespace Qel::Wgdi;

namespace {

// Turns each region into a byte grid and compares it, pixel by pixel, with a grid worked out from
// plain geometry. RgnTestRaster fills one grid from the rectangles of GetRegionData, RgnTestOracle
// fills the other by asking a predicate about each pixel centre, and RgnTestDifferences counts the
// cells that disagree. The oracle works in doubled coordinates, so the centre x + 0.5 becomes the
// odd integer 2x + 1. Random shapes come from fixed seeds and may reach past the frame. The last
// tests check copies, hit tests, refused shapes and release by exact values.
constexpr int kRgnTestFrame = 256;

using RgnTestGrid = std::vector<unsigned char>;

// The pixels of the frame that the region's rectangles cover, each covered
// once (the rectangles of region data never overlap).
RgnTestGrid RgnTestRaster(const QlWRgn& region)
{
    RgnTestGrid grid(kRgnTestFrame * kRgnTestFrame, 0);
    QlRgn::QlRegionData data{};
    data.m_pRects = nullptr;
    EXPECT_TRUE(region.GetRegionData(data));
    for (int i = 0; i < data.m_nCount; ++i) {
        const QlRect& r = data.m_pRects[i];
        // Shapes may reach past the frame, so each rectangle is clipped to it. Cells are counted
        // up rather than set: a pixel covered twice becomes 2 and then differs from the oracle's
        // 1.
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, kRgnTestFrame); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, kRgnTestFrame); ++x)
                ++grid[size_t(y) * kRgnTestFrame + x];
    }
    // The rectangle array belongs to the caller once GetRegionData has filled it in.
    delete[] data.m_pRects;
    return grid;
}

RgnTestGrid RgnTestOracle(const std::function<bool(int64_t, int64_t)>& insideDoubled)
{
    RgnTestGrid grid(kRgnTestFrame * kRgnTestFrame, 0);
    for (int y = 0; y < kRgnTestFrame; ++y)
        for (int x = 0; x < kRgnTestFrame; ++x)
            grid[size_t(y) * kRgnTestFrame + x] = insideDoubled(2 * x + 1, 2 * y + 1) ? 1 : 0;
    return grid;
}

// Centre (px, py), doubled, inside the ellipse inscribed in the rectangle.
bool RgnTestInEllipse(int64_t px, int64_t py, int l, int t, int r, int b)
{
    // The centre l + r and the semi-axis r - l are both twice their real size, to match px. For l
    // = 10 and r = 20 they are 30 and 10, so the doubled centres 21 to 39 of columns 10 to 19 can
    // lie inside.
    const double cx = l + r, cy = t + b, a = r - l, bb = b - t;  // doubled
    // A rectangle without width or height holds no pixel, and leaving here keeps the divisions
    // below from dividing by zero.
    if (a <= 0 || bb <= 0)
        return false;
    const double dx = (px - cx) / a, dy = (py - cy) / bb;
    return dx * dx + dy * dy < 1.0;
}

// Crossing number: the edges crossing the horizontal through the centre to
// its left, by the side of the centre on each upward edge.
bool RgnTestInPolygon(int64_t px, int64_t py, const std::vector<QlPoint>& pts)
{
    int crossings = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        QlPoint a = pts[i], b = pts[(i + 1) % pts.size()];
        if (a.y == b.y)
            continue;
        // Turning each edge towards larger y gives the sign of side one meaning for both
        // directions. The winding is lost, which an even-odd count does not need.
        if (a.y > b.y)
            std::swap(a, b);
        const int64_t ay = 2 * int64_t(a.y), by = 2 * int64_t(b.y), ax = 2 * int64_t(a.x), bx = 2 * int64_t(b.x);
        // Doubled vertices are even and py is odd, so the row never runs through a vertex and no
        // crossing is counted for two edges.
        if (py < ay || py >= by)
            continue;
        // Positive when the centre lies right of the edge. The edge (0, 0) to (0, 10) doubles to
        // (0, 0) to (0, 20), and the centre (5, 5) gives 5 * 20 - 5 * 0 = 100, a crossing.
        const int64_t side = (px - ax) * (by - ay) - (py - ay) * (bx - ax);
        if (side > 0)
            ++crossings;
    }
    // Odd means inside, which is the alternate rule, so a polygon compared with this must be
    // filled by that rule too.
    return (crossings & 1) != 0;
}

std::vector<QlPoint> RgnTestRandomPolygon(std::mt19937& rng)
{
    std::uniform_int_distribution<int> coord(-20, kRgnTestFrame + 20), count(3, 9);
    std::vector<QlPoint> pts(size_t(count(rng)));
    for (auto& p : pts)
        p = QlPoint(coord(rng), coord(rng));
    return pts;
}

QlRect RgnTestRandomRect(std::mt19937& rng)
{
    // The four edges are drawn independently, so left may exceed right and top may exceed bottom.
    std::uniform_int_distribution<int> coord(-10, kRgnTestFrame + 10);
    return QlRect(coord(rng), coord(rng), coord(rng), coord(rng));
}

int RgnTestDifferences(const RgnTestGrid& a, const RgnTestGrid& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

}  // namespace

TEST(QlWRgnOracle, RectanglesEllipsesAndPolygonsCoverThePixelsWhoseCentresAreInside)
{
    std::mt19937 rng(20261216);
    for (int i = 0; i < 10; ++i) {
        QlRect r = RgnTestRandomRect(rng);
        // The oracle gets sorted edges while the region gets the rectangle as drawn, so both
        // creators have to accept swapped corners.
        const int l = std::min(r.left, r.right), t = std::min(r.top, r.bottom);
        const int rr = std::max(r.left, r.right), b = std::max(r.top, r.bottom);
        QlWRgn rect, ellipse;
        ASSERT_TRUE(rect.CreateRect(r));
        ASSERT_TRUE(ellipse.CreateElliptic(r));
        EXPECT_EQ(0, RgnTestDifferences(RgnTestRaster(rect), RgnTestOracle([&](int64_t px, int64_t py) {
                         return px > 2 * l && px < 2 * rr && py > 2 * t && py < 2 * b;
                     })))
            << "rectangle " << i;
        EXPECT_EQ(0, RgnTestDifferences(RgnTestRaster(ellipse), RgnTestOracle([&](int64_t px, int64_t py) {
                         return RgnTestInEllipse(px, py, l, t, rr, b);
                     })))
            << "ellipse " << i << ": " << l << " " << t << " " << rr << " " << b;
    }
    for (int i = 0; i < 12; ++i) {
        const std::vector<QlPoint> pts = RgnTestRandomPolygon(rng);
        QlWRgn polygon;
        ASSERT_TRUE(polygon.CreatePolygon(pts.data(), int(pts.size())));
        EXPECT_EQ(0, RgnTestDifferences(RgnTestRaster(polygon), RgnTestOracle([&](int64_t px, int64_t py) {
                         return RgnTestInPolygon(px, py, pts);
                     })))
            << "polygon " << i;
    }
}

// The expected grid is built from the rasters of the two operands, not from geometry, so this
// checks Combine alone and leaves the shapes to the oracle tests.
TEST(QlWRgnOracle, CombinationsAreTheSetOperationsOfThePixelSets)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 4; ++i) {
        const std::vector<QlPoint> pa = RgnTestRandomPolygon(rng);
        QlRect rb = RgnTestRandomRect(rng);
        QlWRgn a, b;
        ASSERT_TRUE(a.CreatePolygon(pa.data(), int(pa.size())));
        ASSERT_TRUE(i % 2 ? b.CreateElliptic(rb) : b.CreateRect(rb));
        const RgnTestGrid ga = RgnTestRaster(a), gb = RgnTestRaster(b);
        const struct {
            int mode;
            bool (*op)(bool, bool);
        } modes[] = {{QlRgn::CombineAnd, [](bool x, bool y) { return x && y; }},
                     {QlRgn::CombineOr, [](bool x, bool y) { return x || y; }},
                     {QlRgn::CombineXor, [](bool x, bool y) { return x != y; }},
                     {QlRgn::CombineDiff, [](bool x, bool y) { return x && !y; }},
                     {QlRgn::CombineCopy, [](bool x, bool) { return x; }}};
        for (const auto& m : modes) {
            // The result starts without a native region, so Combine has to make one.
            QlWRgn result;
            ASSERT_TRUE(result.Combine(a, b, m.mode));
            RgnTestGrid expected(ga.size());
            for (size_t p = 0; p < ga.size(); ++p)
                expected[p] = m.op(ga[p] != 0, gb[p] != 0) ? 1 : 0;
            EXPECT_EQ(0, RgnTestDifferences(RgnTestRaster(result), expected)) << "case " << i << " mode " << m.mode;
        }
    }
}

TEST(QlWRgnOracle, RoundedRectanglesAndWindingPolygons)
{
    QlWRgn round;
    ASSERT_TRUE(round.CreateRoundRect(10, 20, 110, 90, 40, 30));
    EXPECT_EQ(0, RgnTestDifferences(RgnTestRaster(round), RgnTestOracle([](int64_t px, int64_t py) {
                     if (px < 20 || px > 220 || py < 40 || py > 180)
                         return false;
                     // The corner ellipses (doubled centres and semi-axes).
                     const int64_t cx = px < 60 ? 60 : px > 180 ? 180 : px;
                     // Doubled, the 40 by 30 corner ellipse has semi-axes 40 and 30, so its
                     // centres lie at 20 + 40 = 60 and 220 - 40 = 180 across, and at 70 and 150
                     // down. Between them the point is its own centre and the distance is 0.
                     const int64_t cy = py < 70 ? 70 : py > 150 ? 150 : py;
                     const double dx = double(px - cx) / 40, dy = double(py - cy) / 30;
                     return dx * dx + dy * dy < 1.0;
                 })));
    // A pentagram: the alternate rule leaves its centre out, winding fills it.
    const WgPoint star[] = {{128, 10}, {200, 230}, {20, 90}, {236, 90}, {56, 230}};
    WgObject* alternate = WgCreatePolygonRgn(star, 5, WgAlternate);
    WgObject* winding = WgCreatePolygonRgn(star, 5, WgWinding);
    EXPECT_FALSE(WgPtInRegion(alternate, 128, 130));
    EXPECT_TRUE(WgPtInRegion(winding, 128, 130));
    // The top arm is wound around once, so the alternate rule fills it; the middle is wound around
    // twice.
    EXPECT_TRUE(WgPtInRegion(alternate, 128, 40));
    EXPECT_TRUE(WgDeleteObject(alternate));
    EXPECT_TRUE(WgDeleteObject(winding));
}

TEST(QlWRgn, CopyOffsetTestsAndRegionData)
{
    QlWRgn source, copy;
    ASSERT_TRUE(source.CreateRect(10, 20, 30, 60));
    EXPECT_TRUE(copy.Copy(source));
    EXPECT_TRUE(copy.IsEqual(source));
    EXPECT_EQ(1, copy.GetGraphicsType());

    QlRgn::QlRegionData data{};
    data.m_pRects = nullptr;
    ASSERT_TRUE(source.GetRegionData(data));
    EXPECT_EQ(1, data.m_nCount);
    EXPECT_EQ(16, data.m_nRgnSize);
    EXPECT_EQ(QlRect(10, 20, 30, 60), data.m_rcBound);
    EXPECT_EQ(QlRect(10, 20, 30, 60), data.m_pRects[0]);
    // A second read frees the first buffer.
    ASSERT_TRUE(source.GetRegionData(data));
    delete[] data.m_pRects;

    copy.Offset(5, -5);
    // The two would still be equal if the copy shared the native region of its source.
    EXPECT_FALSE(copy.IsEqual(source));
    EXPECT_EQ(QlRect(15, 15, 35, 55), copy.GetBox());
    EXPECT_TRUE(copy.PtInRegion(15, 15));
    EXPECT_FALSE(copy.PtInRegion(35, 15));  // right edges are outside
    // The region starts at (15, 15). A rectangle ending at 16 shares that one pixel, and one
    // ending at 15 shares none.
    EXPECT_TRUE(copy.RectInRegion(0, 0, 16, 16));
    EXPECT_FALSE(copy.RectInRegion(0, 0, 15, 15));

    QlWRgn empty;
    // Zero width still makes a region, only one that covers nothing, and its bounds are reported
    // as zeros rather than as 5, 5, 5, 9.
    ASSERT_TRUE(empty.CreateRect(5, 5, 5, 9));
    // The buffer was deleted above but the pointer still holds its address. Without this reset
    // GetRegionData would free it a second time.
    data.m_pRects = nullptr;
    ASSERT_TRUE(empty.GetRegionData(data));
    EXPECT_EQ(0, data.m_nCount);
    EXPECT_EQ(0, data.m_nRgnSize);
    EXPECT_EQ(QlRect(0, 0, 0, 0), data.m_rcBound);
    delete[] data.m_pRects;
}

TEST(QlWRgn, BadShapesAreRefusedAndKeepNoRegion)
{
    const QlPoint pts[] = {{0, 0}, {10, 0}, {10, 10}};
    QlWRgn region;
    for (int count : {0, 1, 2}) {
        EXPECT_FALSE(region.CreatePolygon(pts, count)) << count;
        EXPECT_EQ(nullptr, region.GetNative());
    }
    EXPECT_FALSE(region.CreatePolygon(static_cast<const QlPoint*>(nullptr), 3));
    const int counts[] = {3, -1};
    // The count of -1 makes the whole call fail although the first polygon is valid.
    EXPECT_FALSE(region.CreatePolyPolygon(pts, counts, 2));
    // Huge coordinates: a thin sliver far away is made; a shape of more
    // rows than a region is scanned for is refused.
    const QlPoint far[] = {{-2000000000, 1000}, {2000000000, 1000}, {2000000000, 1010}};
    // The sliver is 4,000,000,000 wide, more than a 32-bit int holds, but has only ten rows. At
    // the centre of row 1009 the slanted edge is at x = 1,800,000,000, and the region lies to its
    // right.
    ASSERT_TRUE(region.CreatePolygon(far, 3));
    EXPECT_TRUE(region.PtInRegion(1999999990, 1009));
    EXPECT_FALSE(region.PtInRegion(-1999999990, 1009));
    const QlPoint tall[] = {{0, -2000000000}, {10, 2000000000}, {0, 2000000000}};
    EXPECT_FALSE(region.CreatePolygon(tall, 3));
    EXPECT_FALSE(region.CreateElliptic(0, 0, 10, 100000));
    // A bad mode or a region without a native one.
    QlWRgn a, b, none;
    ASSERT_TRUE(a.CreateRect(0, 0, 4, 4));
    ASSERT_TRUE(b.CreateRect(2, 2, 6, 6));
    EXPECT_FALSE(region.Combine(a, b, 9));
    EXPECT_FALSE(region.Combine(a, none, QlRgn::CombineOr));
    EXPECT_FALSE(region.Copy(none));
}

TEST(QlWRgn, CreatingAgainReleasesTheEarlierRegion)
{
    QlWRgn region;
    ASSERT_TRUE(region.CreateRect(0, 0, 4, 4));
    // Kept only to ask for its type later, where 0 means that no live object has this handle. The
    // check needs the ellipse to lie at another address than the freed rectangle.
    WgObject* first = region.GetRegion();
    ASSERT_TRUE(region.CreateElliptic(0, 0, 8, 8));
    EXPECT_EQ(0, WgGetObjectType(first));  // freed
    EXPECT_EQ(WgRegionObject, WgGetObjectType(region.GetRegion()));
}
