// The measuring and editing operators: the shortest and largest distances
// by dimensions, the length on the sphere, simplification, splitting with
// its slot rule, breaking at a point, and their records.
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"
#include "GeometryTestPoints.h"
#include "GeometryTestRegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Checks the static operators on small shapes whose answers can be worked out by hand, mostly from
// tables of inputs and expected results. Operators that make geometries write through raw
// pointers, so the helpers pass ownership out and back: Slot owns one result, Pieces a whole
// array. Records are filtered by this path prefix, which keeps those of other sources out of the
// comparison. Taking records also consumes them, so a check for none covers the calls since the
// last take, and the order of the takes matters.
constexpr const char* kSource = "Src/Geometry/QlGeoOperator";
using Ids = std::vector<int>;
using Slot = std::unique_ptr<QlGeometry>;

class QlGeoOperatorMeasureTest : public LoggedTest {
protected:
    // The operator's record ids since the last call, in id order.
    static Ids TakeIds()
    {
        // Sorting lets a test list the expected ids without knowing which call wrote which first.
        Ids ids = TakeIdsFrom(kSource);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// The points of a line or region in a slot.
Points SlotPoints(const Slot& slot)
{
    // The cast gives null for an empty slot and for a type without parts, and both read as no
    // points.
    const auto* parts = dynamic_cast<const QlGeoParts*>(slot.get());
    return parts ? PointsOf(*parts) : Points();
}

// Runs Split into two slots that start as given.
unsigned char SplitInto(const QlGeometry& g1, const QlGeometry& g2, Slot& first, Slot& second)
{
    // Split may fill or reuse the pointers it is given, so the slots let go first and take back
    // whatever is there afterwards. Keeping ownership during the call could delete a geometry
    // twice.
    QlGeometry* a = first.release();
    QlGeometry* b = second.release();
    const unsigned char answer = QlGeoOperator::Split(&g1, &g2, a, b);
    first.reset(a);
    second.reset(b);
    return answer;
}

// Owns the geometries in the array and deletes them even when a failed ASSERT leaves the test
// early.
struct Pieces {
    QlArray<QlGeometry*> all;
    ~Pieces()
    {
        for (QlGeometry* g : all)
            delete g;
    }
};

}  // namespace

TEST_F(QlGeoOperatorMeasureTest, DistancesByDimensions)
{
    const QlGeoPoint origin = Point(0, 0), far = Point(3, 4), inside = Point(25, 5), onLine = Point(5, 0);
    // The second point is only 1 from the axis, yet 5 is expected: for a multi-point the first
    // point alone is measured.
    const QlGeoMultiPoint pair = MultiPoint({{0, 5}, {5, 1}});
    const QlGeoLine axis = Line({{0, 0}, {10, 0}});
    const QlGeoLine above = Line({{0, 3}, {10, 3}});
    const QlGeoRegion square = Region({Square(20, 0, 10)});
    const QlGeoRegion other = Region({Square(40, 0, 10)});
    const QlGeoRegion within = Region({Square(22, 2, 2)});
    QlGeoText text;
    ASSERT_EQ(text.Make("label", QlPoint2D(100, 100), 0), 1);
    // The largest distance runs between far corners. The axis starts at (0, 0) and the square
    // reaches (30, 10), hence hypot(30, 10); the inner square's corner (22, 2) is hypot(8, 8) from
    // (30, 10). Overlap gives a shortest distance of 0, and a text gives 0 for both.
    const struct {
        const char* what;
        const QlGeometry* g1;
        const QlGeometry* g2;
        double distance, maxDistance;
    } rows[] = {
        {"two points", &origin, &far, 5, 5},
        {"point inside a region", &inside, &square, 0, std::hypot(5, 5)},
        {"region around a point", &square, &inside, 0, std::hypot(5, 5)},
        {"point on a line", &onLine, &axis, 0, 5},
        {"first point of a multi-point", &pair, &axis, 5, std::hypot(10, 5)},
        {"line and point", &axis, &pair, 5, std::hypot(10, 5)},
        {"two lines", &axis, &above, 3, std::hypot(10, 3)},
        {"line and region", &axis, &square, 10, std::hypot(30, 10)},
        {"region and line", &square, &axis, 10, std::hypot(30, 10)},
        {"two regions", &square, &other, 10, std::hypot(30, 10)},
        {"region within a region", &within, &square, 0, std::hypot(8, 8)},
        {"text", &text, &axis, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_NEAR(QlGeoOperator::Distance(r.g1, r.g2), r.distance, 1e-12) << r.what;
        EXPECT_NEAR(QlGeoOperator::MaxDistance(r.g1, r.g2), r.maxDistance, 1e-12) << r.what;
    }
    // Also covers the text row: its zeros come without a record.
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());

    // A compound is refused by the relations and then by its coordinates.
    QlGeoCompound compound;
    compound.AddCompound(new QlGeoRegion(Region({Square(0, 0, 10)})), false);
    // Zero is the answer for refused input too, so only the log tells it from shapes that touch.
    EXPECT_EQ(QlGeoOperator::Distance(&compound, &axis), 0);
    EXPECT_EQ(QlGeoOperator::Distance(&axis, nullptr), 0);
    Ids operatorIds;
    for (const QlLogItem& item : Records())
        if (std::string(item.m_strCodeFile.Cstr()).rfind(kSource, 0) == 0)
            operatorIds.push_back(static_cast<int>(item.m_nResID));
    std::sort(operatorIds.begin(), operatorIds.end());
    EXPECT_EQ(operatorIds, Ids({29142, 29982}));
    // The shorter prefix takes the records of the other geometry sources along with the
    // operator's, so the last check sees only what MaxDistance leaves. Unlike Distance, it refuses
    // without a record from the operator.
    TakeIdsFrom("Src/Geometry/QlGeo");
    EXPECT_EQ(QlGeoOperator::MaxDistance(&compound, &axis), 0);
    EXPECT_EQ(QlGeoOperator::MaxDistance(nullptr, &axis), 0);
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());
}

TEST_F(QlGeoOperatorMeasureTest, SphericalLengthOfPartsAndRings)
{
    // Coordinates are radians with y as the latitude, and the second argument is the radius. Both
    // parts run along meridians: (0.5 + 0.25) * 2 = 1.5. The gap between the parts is not counted.
    QlGeoLine two = Line({{0, 0}, {0, 0.5}, {1, 0}, {1, 0.25}}, {2, 2});
    EXPECT_NEAR(QlGeoOperator::GetRadianDistance(&two, 2), 1.5, 1e-12);
    QlGeoLineM measured;
    // The third value, the measure, must not enter the length: 0.5 * 2 = 1.
    const QlPoint3D route[] = {{0, 0, 7}, {0, 0.5, 8}};
    ASSERT_EQ(measured.Make(route, 2), 1);
    EXPECT_NEAR(QlGeoOperator::GetRadianDistance(&measured, 2), 1, 1e-12);
    // The ring is measured closed: three sides of 0.1 and the one along the
    // parallel, about 0.1 cos 0.1.
    QlGeoRegion ring = Region({{{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0.1}, {0, 0}}});
    // The tolerance is wider here because the top side is only approximated by the length of the
    // parallel.
    EXPECT_NEAR(QlGeoOperator::GetRadianDistance(&ring, 1), 0.3 + 0.1 * std::cos(0.1), 1e-5);
    QlGeoPoint point = Point(0, 0);
    EXPECT_EQ(QlGeoOperator::GetRadianDistance(&point, 1), 0);
    EXPECT_EQ(QlGeoOperator::GetRadianDistance(nullptr, 1), 0);
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());
}

TEST_F(QlGeoOperatorMeasureTest, ResampleEveryPart)
{
    // The first five points stray at most 0.01 from x = 0, so a tolerance of 0.1 drops the three
    // between (0, 0) and (0, 4), while 1e-6 keeps them. The corner at (0, 4) always stays.
    const Points zigzag = {{0, 0}, {0.01, 1}, {-0.01, 2}, {0.01, 3}, {0, 4}, {5, 4}};
    const struct {
        const char* what;
        QlGeoLine line;
        double tolerance;
        Points points;
        Sizes sizes;
    } rows[] = {
        {"parts of two points", Line({{0, 0}, {1, 1}, {5, 5}, {6, 0}}, {2, 2}), 1, {{0, 0}, {1, 1}, {5, 5}, {6, 0}},
         {2, 2}},
        {"a negative tolerance", Line(zigzag), -1, zigzag, {6}},
        {"a tolerance that removes nothing", Line(zigzag), 1e-6, zigzag, {6}},
        {"the wiggle removed", Line(zigzag), 0.1, {{0, 0}, {0, 4}, {5, 4}}, {3}},
        {"one part simplified, one kept", Line({{0, 0}, {1, 0}, {2, 0}, {9, 9}, {8, 8}}, {3, 2}), 0.1,
         {{0, 0}, {2, 0}, {9, 9}, {8, 8}}, {2, 2}},
    };
    for (const auto& r : rows) {
        Slot slot;
        QlGeometry* raw = nullptr;
        // Starting from null, Resample makes the line itself. Parts are simplified separately:
        // sizes {3, 2} become {2, 2}, and a part of two points has nothing to lose.
        ASSERT_EQ(QlGeoOperator::Resample(&r.line, raw, r.tolerance), 1) << r.what;
        slot.reset(raw);
        ASSERT_EQ(slot->GetType(), QlGeometry::GeoLine) << r.what;
        EXPECT_EQ(SlotPoints(slot), r.points) << r.what;
        EXPECT_EQ(SizesOf(*dynamic_cast<QlGeoLine*>(slot.get())), r.sizes) << r.what;
    }

    // A region into a region held in the slot, reused.
    const QlGeoRegion wavy = Region({{{0, 0}, {5, 0.01}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}});
    QlGeometry* raw = new QlGeoRegion;
    // Remembers the address, to show that the region is refilled in place and not exchanged.
    const QlGeometry* held = raw;
    ASSERT_EQ(QlGeoOperator::Resample(&wavy, raw, 0.1), 1);
    Slot region(raw);
    EXPECT_EQ(region.get(), held);
    // Only (5, 0.01) goes. The first and last point stay equal, so the ring remains closed.
    EXPECT_EQ(SlotPoints(region), Points({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));

    // A point is not simplified: false, the slot untouched, no record.
    const QlGeoPoint point = Point(1, 1);
    QlGeometry* untouched = nullptr;
    EXPECT_EQ(QlGeoOperator::Resample(&point, untouched, 1), 0);
    EXPECT_EQ(untouched, nullptr);
    // Has to come before the two refused calls, which do leave records.
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());
    EXPECT_EQ(QlGeoOperator::Resample(nullptr, untouched, 1), 0);
    QlGeoCompound compound;
    EXPECT_EQ(QlGeoOperator::Resample(&compound, untouched, 1), 0);
    EXPECT_EQ(TakeIds(), Ids({29142, 29982}));
}

TEST_F(QlGeoOperatorMeasureTest, SplitByPointLineAndRegion)
{
    const QlGeoLine line = Line({{0, 0}, {10, 0}, {10, 10}}, {3});
    // The point (4, 0) lies on the second part. The expected pieces come from that part alone; the
    // first part appears in neither slot.
    const QlGeoLine twoParts = Line({{0, 5}, {5, 5}, {0, 0}, {10, 0}}, {2, 2});
    const QlGeoPoint middle = Point(4, 0), off = Point(4, 1), start = Point(0, 0);
    const QlGeoLine cutter = Line({{5, -5}, {5, 5}});
    const QlGeoRegion square = Region({Square(0, 0, 10)});
    const QlGeoLine through = Line({{5, -1}, {5, 11}});
    // An empty list means that the slot must stay null. A cut at the first vertex still answers 1,
    // but has no first piece: the whole line lands in the second slot.
    const struct {
        const char* what;
        const QlGeometry* g1;
        const QlGeometry* g2;
        unsigned char answer;
        QlGeometry::Type type;
        Points first, second;
    } rows[] = {
        {"a line at a point", &line, &middle, 1, QlGeometry::GeoLine, {{0, 0}, {4, 0}}, {{4, 0}, {10, 0}, {10, 10}}},
        {"the part that holds the point", &twoParts, &middle, 1, QlGeometry::GeoLine, {{0, 0}, {4, 0}},
         {{4, 0}, {10, 0}}},
        {"at the first vertex", &line, &start, 1, QlGeometry::GeoLine, {}, {{0, 0}, {10, 0}, {10, 10}}},
        {"a point off the line", &line, &off, 0, QlGeometry::GeoLine, {}, {}},
        {"a line by a line", &line, &cutter, 1, QlGeometry::GeoLine, {{0, 0}, {5, 0}},
         {{5, 0}, {10, 0}, {10, 10}}},
        {"a point by a line", &middle, &line, 0, QlGeometry::GeoLine, {}, {}},
    };
    for (const auto& r : rows) {
        Slot first, second;
        EXPECT_EQ(SplitInto(*r.g1, *r.g2, first, second), r.answer) << r.what;
        // The pairs hold pointers to the slots, as a unique_ptr cannot be copied into the list.
        for (const auto& [slot, points] : {std::make_pair(&first, r.first), std::make_pair(&second, r.second)}) {
            if (points.empty()) {
                EXPECT_EQ(slot->get(), nullptr) << r.what;
                continue;
            }
            ASSERT_NE(slot->get(), nullptr) << r.what;
            EXPECT_EQ((*slot)->GetType(), r.type) << r.what;
            EXPECT_EQ(SlotPoints(*slot), points) << r.what;
        }
    }

    // A region cut in two halves.
    {
        Slot first, second;
        ASSERT_EQ(SplitInto(square, through, first, second), 1);
        for (const Slot* half : {&first, &second}) {
            ASSERT_NE(half->get(), nullptr);
            EXPECT_EQ((*half)->GetType(), QlGeometry::GeoRegion);
            // Half of 10 by 10. Which half comes first is left open; the differing bounds below
            // show that it is not the same one twice.
            EXPECT_NEAR((*half)->GetArea(), 50, 1e-9);
        }
        EXPECT_NE(first->GetBounds(), second->GetBounds());
    }

    // A measured line gives measured pieces, the cut's measure interpolated.
    QlGeoLineM route;
    const QlPoint3D measured[] = {{0, 0, 0}, {10, 0, 100}};
    ASSERT_EQ(route.Make(measured, 2), 1);
    Slot first, second;
    ASSERT_EQ(SplitInto(route, middle, first, second), 1);
    const auto* a = dynamic_cast<QlGeoLineM*>(first.get());
    const auto* b = dynamic_cast<QlGeoLineM*>(second.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetPoints(0)[1].x, 4);
    // The cut at x = 4 of 10 gives 100 * 4 / 10 = 40. Both pieces carry it, so the measure runs on
    // without a jump.
    EXPECT_NEAR(a->GetPoints(0)[1].z, 40, 1e-9);
    EXPECT_NEAR(b->GetPoints(0)[0].z, 40, 1e-9);
    EXPECT_EQ(b->GetPoints(0)[1].z, 100);

    // A held geometry must be of the type made; a held one of it is refilled.
    Slot heldLine(new QlGeoLine(Line({{7, 7}, {8, 8}}))), empty;
    // Splitting a region makes regions, and the first slot holds a line. The call is refused as a
    // whole: the line keeps its points and the empty slot stays empty.
    EXPECT_EQ(SplitInto(square, through, heldLine, empty), 0);
    EXPECT_EQ(SlotPoints(heldLine), Points({{7, 7}, {8, 8}}));
    EXPECT_EQ(empty.get(), nullptr);
    const QlGeometry* kept = heldLine.get();
    ASSERT_EQ(SplitInto(line, middle, heldLine, empty), 1);
    // With the matching type the same object is filled again, so a pointer to it stays good but
    // its old points are gone.
    EXPECT_EQ(heldLine.get(), kept);
    EXPECT_EQ(SlotPoints(heldLine), Points({{0, 0}, {4, 0}}));
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());

    Slot none1, none2;
    EXPECT_EQ(SplitInto(line, QlGeoCompound(), none1, none2), 0);
    QlGeometry* n1 = nullptr;
    QlGeometry* n2 = nullptr;
    // Called directly because SplitInto takes references and cannot pass a null geometry.
    EXPECT_EQ(QlGeoOperator::Split(nullptr, &line, n1, n2), 0);
    EXPECT_EQ(TakeIds(), Ids({29142, 29982}));
}

TEST_F(QlGeoOperatorMeasureTest, BreakAtTheNearestPlace)
{
    QlGeoLine line = Line({{0, 0}, {10, 0}, {0, 5}, {10, 5}}, {2, 2});
    // The parts lie at y = 0 and y = 5, so (5, 2.5) is 2.5 from both: a tolerance of 1 breaks
    // neither, 3 breaks both. For (-1, 0) and (11, 5) the nearest place is an end vertex, where a
    // break would leave an empty piece, so the part stays whole.
    const struct {
        const char* what;
        QlPoint2D point;
        double tolerance;
        std::vector<Points> pieces;
    } rows[] = {
        {"beyond the tolerance", {5, 2.5}, 1, {{{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}}},
        {"near the first part", {4, 0.5}, 1, {{{0, 0}, {4, 0}}, {{4, 0}, {10, 0}}, {{0, 5}, {10, 5}}}},
        {"near both parts", {5, 2.5}, 3, {{{0, 0}, {5, 0}}, {{5, 0}, {10, 0}}, {{0, 5}, {5, 5}}, {{5, 5}, {10, 5}}}},
        {"at a first vertex", {-1, 0}, 2, {{{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}}},
        {"at a last vertex", {11, 5}, 2, {{{0, 0}, {10, 0}}, {{0, 5}, {10, 5}}}},
    };
    for (const auto& r : rows) {
        Pieces pieces;
        QlPoint2D point = r.point;
        ASSERT_EQ(QlGeoOperator::Break(&line, point, pieces.all, r.tolerance), 1) << r.what;
        // Must hold before the loop, which uses the same index for the expected pieces.
        ASSERT_EQ(pieces.all.GetSize(), static_cast<int>(r.pieces.size())) << r.what;
        for (int i = 0; i < pieces.all.GetSize(); ++i) {
            ASSERT_EQ(pieces.all[i]->GetType(), QlGeometry::GeoLine) << r.what;
            EXPECT_EQ(PointsOf(*dynamic_cast<QlGeoLine*>(pieces.all[i])), r.pieces[static_cast<size_t>(i)])
                << r.what << ", piece " << i;
        }
    }
    // Pieces already held are kept and counted.
    Pieces pieces;
    pieces.all.Add(new QlGeoLine(Line({{1, 1}, {2, 2}})));
    QlPoint2D point(5, 0);
    // The point lies on the first part, so a tolerance of 0 is enough. One piece held, two from
    // the broken part and the whole second part make 4.
    ASSERT_EQ(QlGeoOperator::Break(&line, point, pieces.all, 0), 1);
    EXPECT_EQ(pieces.all.GetSize(), 4);
    EXPECT_TRUE(TakeIdsFrom(kSource).empty());

    QlGeoRegion square = Region({Square(0, 0, 10)});
    Pieces none;
    EXPECT_EQ(QlGeoOperator::Break(&square, point, none.all, 1), 0);
    EXPECT_EQ(QlGeoOperator::Break(nullptr, point, none.all, 1), 0);
    EXPECT_EQ(none.all.GetSize(), 0);
    // A region and a null are refused with the same id, and the array stays empty. As both ids are
    // equal, no sorting is needed.
    EXPECT_EQ(TakeIdsFrom(kSource), Ids({29142, 29142}));

    QlGeometry* result = nullptr;
    // Both calls answer 0 and leave the result null, so there is nothing to delete here.
    EXPECT_EQ(QlGeoOperator::Link(&line, &square, result), 0);
    EXPECT_EQ(QlGeoOperator::Link(nullptr, nullptr, result), 0);
    EXPECT_EQ(result, nullptr);
}
