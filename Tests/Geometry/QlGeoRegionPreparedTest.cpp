// The prepared form of a region: the same answers as the plain tests on
// regions with holes, islands and rings either way round, before and after
// every kind of edit; copies, records and threads.
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Geometry/QlGeoRegion.h"
#include "GeometryTestBytes.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// The plain answer: the crossing test over the stored rings within the bounds.
unsigned char PreparedTestPlainWithin(const QlGeoRegion& region, const QlPoint2D& p, unsigned char onBoundary)
{
    // With no rings there is no ring 0 to hand to the crossing test, so the empty region gets its
    // answer here.
    if (region.GetSubCount() == 0)
        return 0;
    const QlRect2D bounds = region.GetBounds();
    return QlRelPointRegion::IsWithin(p, region.GetPoints(0), region.GetPolyCounts(), region.GetSubCount(), &bounds,
                                      onBoundary);
}

// The plain area: every ring's shoelace area, signed by CheckPolygon.
double PreparedTestPlainArea(const QlGeoRegion& region)
{
    const int rings = region.GetSubCount();
    if (rings == 0)
        return 0;
    // One sign per ring, filled in by CheckPolygon. The loop below multiplies each ring's area by
    // its sign, so holes subtract whatever direction their points run.
    std::vector<int> signs(static_cast<size_t>(rings), 1);
    region.CheckPolygon(region.GetPoints(0), region.GetPolyCounts(), rings, signs.data());
    double sum = 0;
    for (int i = 0; i < rings; ++i) {
        const QlPoint2D* p = region.GetPoints(i);
        const int n = region.GetSubPntCount(i);
        double s = 0;
        // The index wraps, so the last point pairs with the first. In a closed ring that term is
        // zero, and a ring whose last point is not a repeat of its first is still measured as
        // closed.
        for (int k = 0; k < n; ++k)
            s += p[k].x * p[(k + 1) % n].y - p[(k + 1) % n].x * p[k].y;
        // The absolute value drops the ring's direction, leaving the sign from CheckPolygon to
        // decide. A square of side 10 with a hole of side 2 gives 100 - 4 = 96.
        sum += signs[static_cast<size_t>(i)] * std::fabs(s) / 2;
    }
    return std::fabs(sum);
}

// Probes over the region's bounds and beyond: a grid through the vertices'
// levels, every vertex, every edge's middle and points far away.
std::vector<QlPoint2D> PreparedTestProbes(const QlGeoRegion& region)
{
    std::vector<QlPoint2D> probes;
    const QlRect2D b = region.GetBounds();
    // Steps of a 24th of the bounds, from two steps before to two steps past each side, make 29 *
    // 29 = 841 points. On a region 12 wide the step is 0.5, so probes land exactly on
    // whole-numbered vertex levels, where a crossing test has its ties.
    for (int i = -2; i <= 26; ++i)
        for (int j = -2; j <= 26; ++j)
            probes.emplace_back(b.left + (b.right - b.left) * i / 24, b.bottom + (b.top - b.bottom) * j / 24);
    for (int r = 0; r < region.GetSubCount(); ++r) {
        const QlPoint2D* p = region.GetPoints(r);
        // Stopping one short skips the closing repeat as a vertex of its own; it still serves as
        // the far end of the last edge's middle.
        for (int k = 0; k + 1 < region.GetSubPntCount(r); ++k) {
            probes.push_back(p[k]);
            probes.push_back((p[k] + p[k + 1]) * 0.5);
        }
    }
    // The first point is far on both axes. The other two are far on one axis, while their 3 falls
    // within the span of regions such as the donut, so a level or column that does meet the ring
    // is tried from far off too.
    for (const QlPoint2D far : {QlPoint2D(1e9, 1e9), QlPoint2D(-1e12, 3), QlPoint2D(3, 1e15)})
        probes.push_back(far);
    return probes;
}

// The region answers as the plain tests do, asked twice over so that both
// the first scan and the index answer.
void PreparedTestExpectPlain(const QlGeoRegion& region, const std::string& what)
{
    // Names the region or edit in each failure. An ASSERT below leaves this function alone, so the
    // caller goes on to its next case.
    SCOPED_TRACE(what);
    // The 1 keeps the tolerance above zero for an area of 0, as after Clear; for large areas the
    // bound is in effect relative.
    EXPECT_NEAR(region.GetArea(), PreparedTestPlainArea(region), 1e-9 * (1 + PreparedTestPlainArea(region)));
    const std::vector<QlPoint2D> probes = PreparedTestProbes(region);
    for (int pass = 0; pass < 2; ++pass)
        for (const QlPoint2D& p : probes)
            for (unsigned char onBoundary : {0, 1})
                ASSERT_EQ(region.PtInRegion(p, onBoundary), PreparedTestPlainWithin(region, p, onBoundary))
                    << p.x << " " << p.y << " pass " << pass;
    // A region left without rings, as by Clear, ends here: what follows reads ring 0.
    if (region.GetSubCount() == 0)
        return;
    const QlGeoRegionPrepared& prepared = region.GetPrepared();
    ASSERT_EQ(prepared.GetRingCount(), region.GetSubCount());
    std::vector<int> signs(static_cast<size_t>(region.GetSubCount()));
    region.CheckPolygon(region.GetPoints(0), region.GetPolyCounts(), region.GetSubCount(), signs.data());
    for (int r = 0; r < prepared.GetRingCount(); ++r) {
        EXPECT_EQ(prepared.GetSign(r), signs[static_cast<size_t>(r)]) << r;
        // Compares pointers, not coordinates: the prepared form must refer to this region's own
        // points. A form kept after the points moved, or taken over from another region, would
        // show here even if its coordinates were equal.
        EXPECT_EQ(prepared.GetRing(r), region.GetPoints(r)) << r;
        EXPECT_EQ(prepared.GetRingSize(r), region.GetSubPntCount(r)) << r;
    }
    const QlRect2D e = prepared.GetExtent(), b = region.GetBounds();
    EXPECT_TRUE(e.left == b.left && e.right == b.right && e.top == b.top && e.bottom == b.bottom);
}

// The closed square of side s at (x, y) with ten points a side (so that point
// queries go through the edge index), counterclockwise or clockwise.
Points PreparedTestSquare(double x, double y, double s, bool cw = false)
{
    Points ring;
    const QlPoint2D corners[4] = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    // Each side gives its starting corner and nine points after it, and the next corner comes as
    // the next side's k = 0, so none is doubled. Four sides give 40 points, 41 with the closing
    // repeat.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 10; ++k)
            ring.push_back(corners[c] + (corners[(c + 1) % 4] - corners[c]) * (k / 10.0));
    ring.push_back(ring.front());
    // The first and last points are equal, so the reversed ring is still closed.
    if (cw)
        std::reverse(ring.begin(), ring.end());
    return ring;
}

// Regions with holes: a donut either way round, an island in a hole, two
// shells, stars with four holes, a ring through one of its vertices twice.
std::vector<std::pair<std::string, QlGeoRegion>> PreparedTestRegions()
{
    // A fixed seed makes the same stars on each run, so a failing probe can be found again. The
    // stars share this generator: adding or moving one changes those drawn after it.
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, QlGeoRegion>> regions;
    regions.emplace_back("donut", Donut());
    regions.emplace_back("donut clockwise hole", Donut(false, true));
    regions.emplace_back("island in a hole",
                         Region({Square(0, 0, 12), Square(2, 2, 8, true), Square(4, 4, 4), Square(5, 5, 1)}));
    regions.emplace_back("two shells", Region({Square(0, 0, 4), Square(10, 0, 4, true), Square(11, 1, 1)}));
    regions.emplace_back("star with holes", Region({Star(rng, 0, 0, 50, 100, 200, false),
                                                    Star(rng, -25, -25, 5, 10, 40, true), Star(rng, 25, -25, 5, 10, 40, false),
                                                    Star(rng, -25, 25, 5, 10, 40, false), Star(rng, 25, 25, 5, 10, 40, true)}));
    regions.emplace_back("figure eight", Region({{{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}, {0, 0}}}));
    return regions;
}

TEST(QlGeoRegionPrepared, AnswersAsThePlainTests)
{
    for (const auto& [name, region] : PreparedTestRegions())
        PreparedTestExpectPlain(region, name);
}

TEST(QlGeoRegionPrepared, EveryEditDropsIt)
{
    // Lies outside the test region, whose bounds reach from (0, 0) to (15, 10). Adding it
    // therefore changes the ring count, the bounds and the area (by 18) at once. It is given open;
    // the region closes it.
    const Points tri = {{20, 20}, {26, 20}, {20, 26}};
    // Handle numbers from 10 on count the points through all rings, so 11 is the second point, (1,
    // 0) on the outer square; handle 1 belongs to the bounds. An ASSERT inside an edit leaves just
    // that lambda, and the comparison after it still runs.
    const std::vector<std::pair<std::string, std::function<void(QlGeoRegion&)>>> edits = {
        {"Offset", [](QlGeoRegion& r) { r.Offset(3, 1); }},
        {"Offset size", [](QlGeoRegion& r) { r.Offset(QlSize2D(-2, 0.5)); }},
        {"Inflate", [](QlGeoRegion& r) { r.Inflate(1.5, 0.5); }},
        {"Rotate", [](QlGeoRegion& r) { r.Rotate(QlPoint2D(1, 2), 30.0); }},
        {"Mirror", [](QlGeoRegion& r) { r.Mirror(QlPoint2D(0, 1), QlPoint2D(1, 2)); }},
        {"Resize", [](QlGeoRegion& r) { r.Resize(QlRect2D(0, 30, 40, 0)); }},
        {"Reverse", [](QlGeoRegion& r) { r.Reverse(0); }},
        {"AddSub", [&](QlGeoRegion& r) { r.AddSub(tri.data(), 3); }},
        {"InsertSub", [&](QlGeoRegion& r) { r.InsertSub(0, tri.data(), 3); }},
        {"DelSub", [](QlGeoRegion& r) { r.DelSub(r.GetSubCount() - 1); }},
        {"DelNode", [](QlGeoRegion& r) { r.DelNode(11); }},
        {"MoveHandle vertex", [](QlGeoRegion& r) { r.MoveHandle(11, QlPoint2D(15, -3), QlEditType::EditNone); }},
        {"MoveHandle bounds", [](QlGeoRegion& r) { r.MoveHandle(1, QlPoint2D(-6, 16), QlEditType::EditNone); }},
        {"AddHandle", [](QlGeoRegion& r) { r.AddHandle(11, QlPoint2D(8, -8), QlEditType::EditNone); }},
        {"Make rings", [&](QlGeoRegion& r) { r.Make(tri.data(), 3); }},
        {"Make rect", [](QlGeoRegion& r) { r.Make(QlRect2D(-1, 5, 3, 0), 2); }},
        {"Make other", [](QlGeoRegion& r) { r.Make(Donut(true, true)); }},
        {"Combination", [](QlGeoRegion& r) {
             // Spans 1 to 3 both ways, inside the outer square and clear of the hole at 4 to 6, so
             // it counts as another hole: the area goes from 100 - 4 + 9 = 105 to 101.
             QlGeoRegion other = Region({Square(1, 1, 2)});
             r.Combination(&other);
         }},
        {"assignment", [](QlGeoRegion& r) { r = Region({Square(-3, -3, 5)}); }},
        {"Clear", [](QlGeoRegion& r) { r.Clear(); }},
        {"Load", [](QlGeoRegion& r) { ASSERT_TRUE(LoadFrom(r, Record(Region({Square(2, 2, 9)}), QlDataCodec::encRaw, true))); }},
        {"FromXML", [](QlGeoRegion& r) {
             ASSERT_TRUE(r.FromXML(Region({Square(3, -4, 6)}).ToXML(QlGeometry::GML311, 0), QlGeometry::GML311));
         }},
        {"MakeWithPoints", [](QlGeoRegion& r) {
             // Three corners in order; the fourth follows as first + third - second, here (1, 5).
             QlPoint2D corners[3] = {{0, 0}, {5, 1}, {6, 6}};
             r.MakeWithPoints(corners, 3, QlEditType::EditParallelogram);
         }},
    };
    for (const auto& [name, edit] : edits) {
        // A fresh region for each edit, so none depends on the edits before it: a shell, a hole in
        // it and a second shell, each with 41 points.
        QlGeoRegion region =
            Region({PreparedTestSquare(0, 0, 10), PreparedTestSquare(4, 4, 2, true), PreparedTestSquare(12, 0, 3)});
        // These queries build the prepared form. Without them the edit would have nothing to drop,
        // and the comparison after it would prove nothing.
        PreparedTestExpectPlain(region, name + " before");
        edit(region);
        PreparedTestExpectPlain(region, name + " after");
    }
}

TEST(QlGeoRegionPrepared, CopiesAndRecordsDoNotCarryIt)
{
    QlGeoRegion region = Donut();
    // Queried first, so that the region holds a prepared form when it is recorded, copied and
    // assigned below.
    PreparedTestExpectPlain(region, "original");
    const Bytes before = Record(region, QlDataCodec::encRaw, true);
    // The second donut has never been queried, so equal bytes mean that the prepared form leaves
    // no trace in the record.
    EXPECT_EQ(before, Record(Donut(), QlDataCodec::encRaw, true));
    QlGeoRegion copy(region);
    EXPECT_NE(&copy.GetPrepared(), &region.GetPrepared());
    // A form carried over from the original would still point at the original's ring.
    EXPECT_EQ(copy.GetPrepared().GetRing(0), copy.GetPoints(0));
    // Moving the copy must leave the original's answers alone, so both are compared with the plain
    // tests afterwards.
    copy.Offset(100, 0);
    PreparedTestExpectPlain(copy, "moved copy");
    PreparedTestExpectPlain(region, "original after the copy moved");
    QlGeoRegion assigned;
    assigned = region;
    EXPECT_EQ(assigned.GetPrepared().GetRing(0), assigned.GetPoints(0));
    PreparedTestExpectPlain(assigned, "assigned");
}

// A comb of teeth pointing up, each side cut in pointsPerSide segments, so
// that one level crosses many of its blocks of segments; started mid-way
// along its base.
Points PreparedTestComb(int teeth, int pointsPerSide)
{
    // Teeth stand from y = 0 to 10, parted by gaps one unit wide that reach down to y = 4. Gap t
    // runs from x = 2t to 2t + 1, so the leftmost tooth is two wide and the others one. With 20
    // teeth the level y = 7 crosses 40 sides.
    const double w = 2.0 * teeth;
    Points corners = {{w / 2, 0}, {w, 0}, {w, 10}};
    for (int t = teeth - 1; t >= 1; --t)
        for (const QlPoint2D c : {QlPoint2D(2.0 * t + 1, 10), QlPoint2D(2.0 * t + 1, 4), QlPoint2D(2.0 * t, 4),
                                  QlPoint2D(2.0 * t, 10)})
            corners.push_back(c);
    corners.push_back({0, 10});
    corners.push_back({0, 0});
    // Closes the list of corners so that the loop below can treat the last side like the rest. The
    // loop does not emit this last corner, hence the closing point added to the ring after it.
    corners.push_back(corners.front());
    Points ring;
    for (size_t c = 0; c + 1 < corners.size(); ++c)
        for (int k = 0; k < pointsPerSide; ++k)
            ring.push_back(corners[c] + (corners[c + 1] - corners[c]) * (static_cast<double>(k) / pointsPerSide));
    ring.push_back(ring.front());
    return ring;
}

// The ring test of a large ring reads only the blocks near the point's
// level; it answers as the plain crossing test everywhere, on the ring too.
TEST(QlGeoRegionPrepared, LargeRingTestAnswersAsThePlainOne)
{
    std::mt19937 rng(3);
    Points square;
    // The left side comes in two halves, so the ring begins and ends in the middle of a vertical
    // side. Five pieces of 100 points make 501 with the repeat.
    for (const Points& side : {Points{{0, 5}, {0, 0}}, Points{{0, 0}, {10, 0}}, Points{{10, 0}, {10, 10}},
                               Points{{10, 10}, {0, 10}}, Points{{0, 10}, {0, 5}}})
        for (int k = 0; k < 100; ++k)
            square.push_back(side[0] + (side[1] - side[0]) * (k / 100.0));
    square.push_back(square.front());
    const std::vector<std::pair<std::string, Points>> rings = {
        {"star", Star(rng, 0, 0, 50, 100, 500, false)},
        {"square started on its left side", square},
        {"comb", PreparedTestComb(20, 4)},
    };
    for (const auto& [name, ring] : rings) {
        SCOPED_TRACE(name);
        // Holds the rings to a length that suits this test. The comb has 81 sides of 4 points, 325
        // with the repeat; with 15 teeth it would have 245 and stop here.
        ASSERT_GE(ring.size(), 256u);
        QlGeoRegion region = Region({ring});
        const QlGeoRegionPrepared& prepared = region.GetPrepared();
        const int n = prepared.GetRingSize(0);
        const QlRect2D b = QlOpPoints::Bounds(region.GetPoints(0), n);
        const QlRect2D& got = prepared.GetRingBounds(0);
        EXPECT_TRUE(got.left == b.left && got.right == b.right && got.top == b.top && got.bottom == b.bottom);
        int inside = 0;
        for (const QlPoint2D& p : PreparedTestProbes(region)) {
            // IsWithinRing takes no boundary flag and counts the ring itself as within, so the
            // plain test is asked with 1. No bounds are passed, which leaves the answer to the
            // crossings.
            const unsigned char want = QlRelPointRegion::IsWithin(p, region.GetPoints(0), n, nullptr, 1);
            ASSERT_EQ(prepared.IsWithinRing(p, 0), want) << p.x << " " << p.y;
            inside += want;
        }
        // Guards against a comparison in which both tests answered 0 for every probe.
        EXPECT_GT(inside, 0);
    }
}

// Large rings nested through the ring test of the prepared form: the signs
// and area CheckPolygon gives, NaN points (one starting a block of
// segments) included.
TEST(QlGeoRegionPrepared, LargeRingsNestAsCheckPolygonTells)
{
    std::mt19937 rng(9);
    Points shellWithNaN = Star(rng, 0, 0, 50, 100, 2000, false);
    // Just one coordinate is NaN here and in the hole below, y in one and x in the other, so each
    // axis is tried by itself.
    shellWithNaN[64].y = std::nan("");
    Points holeWithNaN = Star(rng, 25, 25, 5, 10, 300, true);
    holeWithNaN[100].x = std::nan("");
    // The comb's hole spans x 5.25 to 5.75 and y 5 to 5.5, within the tooth from x = 5 to 6 and
    // above the gaps' floor. The area is 400 - 19 * 6 - 0.25 = 285.75.
    const std::vector<std::pair<std::string, QlGeoRegion>> regions = {
        {"star holes and an island",
         Region({Star(rng, 0, 0, 50, 100, 2000, false), Star(rng, -25, -25, 5, 10, 300, true),
                 Star(rng, -25, -25, 1, 2, 300, false), Star(rng, 25, -25, 5, 10, 40, false),
                 Star(rng, 300, 0, 50, 100, 1000, true)})},
        {"comb with a hole in a tooth", Region({PreparedTestComb(20, 4), Square(5.25, 5, 0.5, true)})},
        {"NaN points", Region({shellWithNaN, holeWithNaN, Star(rng, -25, 25, 5, 10, 300, true)})},
    };
    for (const auto& [name, region] : regions) {
        SCOPED_TRACE(name);
        const int rings = region.GetSubCount();
        std::vector<int> signs(static_cast<size_t>(rings));
        region.CheckPolygon(region.GetPoints(0), region.GetPolyCounts(), rings, signs.data());
        const QlGeoRegionPrepared& prepared = region.GetPrepared();
        for (int r = 0; r < rings; ++r) {
            EXPECT_EQ(prepared.GetSign(r), signs[static_cast<size_t>(r)]) << r;
            const QlRect2D b = QlOpPoints::Bounds(region.GetPoints(r), region.GetSubPntCount(r));
            const QlRect2D& got = prepared.GetRingBounds(r);
            // NaN equals nothing, so this also fails if a NaN point gets into either bounds.
            EXPECT_TRUE(got.left == b.left && got.right == b.right && got.top == b.top && got.bottom == b.bottom)
                << r;
        }
        const double area = PreparedTestPlainArea(region);
        // A NaN coordinate makes the plain area NaN, and EXPECT_NEAR cannot pass on that. For
        // those regions the signs and bounds above are the check.
        if (std::isfinite(area)) {
            EXPECT_NEAR(region.GetArea(), area, 1e-9 * area);
        }
    }
}

// A star with one vertex 6.7e13 away, started there: the sum from the first
// vertex would cancel the far products of its closing repeat (6e-5 of the
// area lost); one ring, one with a hole, one long enough to keep blocks of
// segments and the ring's own measure keep the digits.
TEST(QlGeoRegionPrepared, RingStartedFarAwayKeepsItsAreaDigits)
{
    // Measured from the far vertex, the differences are about 6.36e12 and 6.65e13. Their products
    // near 4e26 would have to cancel down to 1.8e14, which leaves a double about four digits.
    const Points farFirst = {{-6357549956745.4297, -66450660892056.414}, {5.4983332655792596, -0.25148846263411517},
                             {12.564417008616473, 1.9092790512772653},   {12.658817813384562, 9.5264039620851122},
                             {8.5713045831691677, 10.576183003801997},   {1.2852934266445755, 12.028779034256107},
                             {-1.354185077782954, 8.4739222881485823},   {-4.8492781639716505, 5.9775620196236217},
                             {0.11859249565029328, 0.98442470946810889}, {-6357549956745.4297, -66450660892056.414}};
    const double area = 182672354661932.72;  // exact to the digits shown
    Points longRing = farFirst;
    const QlPoint2D a = farFirst[2], b = farFirst[3];
    Points between;
    // Runs from 1 to 299, leaving out both ends, which the ring already holds. The new points lie
    // on the edge from a to b, so the shape and its area stay as they were, up to rounding.
    for (int k = 1; k < 300; ++k)
        between.push_back(a + (b - a) * (k / 300.0));
    // Position 3 is b, so the points go in between a and b and the ring grows from 10 points to
    // 309.
    longRing.insert(longRing.begin() + 3, between.begin(), between.end());
    const std::vector<std::pair<std::string, QlGeoRegion>> regions = {
        {"one ring", Region({farFirst})},
        {"with a hole", Region({farFirst, Square(6, 5, 0.5, true)})},
        {"blocks of segments", Region({longRing, Square(6, 5, 0.5, true)})},
    };
    for (const auto& [name, region] : regions) {
        SCOPED_TRACE(name);
        // The tolerance is about 183, so the hole's 0.25 disappears in it and one expected area
        // serves all three regions.
        EXPECT_NEAR(region.GetArea(), area, 1e-12 * area);
        EXPECT_NEAR(region.GetPrepared().GetRingArea(0), area, 1e-12 * area);
    }
    // The measure is also called on bare points, with no region around them; the count of 10
    // includes the closing repeat.
    EXPECT_NEAR(QlGeoRegionPrepared::RingArea(farFirst.data(), static_cast<int>(farFirst.size())), area,
                1e-12 * area);
}

TEST(QlGeoRegionPrepared, ConstRegionSharedByThreads)
{
    std::mt19937 rng(5);
    const QlGeoRegion region =
        Region({Star(rng, 0, 0, 50, 100, 400, false), Star(rng, 0, 0, 5, 10, 100, true)});
    // Settles the bounds while a single thread uses the region. The expected answers below come
    // from the plain helpers, which do not ask for the prepared form, so its first use is left to
    // the threads.
    region.GetBounds();
    std::vector<QlPoint2D> probes;
    std::uniform_real_distribution<double> at(-100, 100);
    for (int i = 0; i < 400; ++i)
        probes.emplace_back(at(rng), at(rng));
    std::vector<int> want;
    for (const QlPoint2D& p : probes)
        want.push_back(PreparedTestPlainWithin(region, p, 0));
    const double area = PreparedTestPlainArea(region);
    // Each thread writes to its own slot and shares the rest for reading, so the test needs no
    // lock of its own.
    std::vector<int> got[2];
    double areas[2] = {0, 0};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. The captures
    // by reference stay valid since the threads are joined before the test ends.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            areas[t] = region.GetArea();
            for (const QlPoint2D& p : probes)
                got[t].push_back(region.PtInRegion(p, 0));
        });
    // Joined before the results are read, and before the vector goes: destroying a thread that is
    // still joinable ends the program.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(got[t], want) << t;
        EXPECT_NEAR(areas[t], area, 1e-9 * area) << t;
    }
}

}  // namespace
