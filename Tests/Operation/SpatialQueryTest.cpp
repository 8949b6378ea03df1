// The spatial query object: its tolerance, the record scans for a point
// search object, the composite predicates (disjoint, extent intersect, the
// dataset forms of disjoint), the candidate lists, and bad input.
#include "SpatialQueryTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoText.h"
#include "Topology/QlTopoGridEnv.h"

using namespace SpatialQueryKit;

namespace {

// Every comparison with it is false, itself included, so a stored NaN is checked with std::isnan
// rather than EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Tolerance -----------------------------------------------------------------------------

TEST(SpatialQueryInterval, StoredAndPassedToBothMembers)
{
    struct Case {
        double given, stored, members;
    };
    // 1e-10 is the floor: zero, negative values and smaller positive ones such as 1e-300 are
    // raised to it, while 2e-10 and above are kept unchanged, with no upper limit up to the 1e9
    // tried here. The comparisons below are exact on purpose, as the value is stored without
    // arithmetic.
    const Case cases[] = {{0, 1e-10, 1e-10},      {-1, 1e-10, 1e-10},    {-1e-300, 1e-10, 1e-10},
                          {1e-300, 1e-10, 1e-10}, {1e-10, 1e-10, 1e-10}, {2e-10, 2e-10, 2e-10},
                          {0.5, 0.5, 0.5},        {1e9, 1e9, 1e9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        QlSpatialQuery query;
        query.SetInterval(c.given);
        EXPECT_EQ(query.GetInterval(), c.stored);
        EXPECT_EQ(Access::TopoQuery(query).GetInterval(), c.members);
        EXPECT_EQ(Access::Operators(query).GetInterval(), c.members);
    }
    EXPECT_EQ(QlSpatialQuery().GetInterval(), 1e-10);
    // Not a number is stored as given; the members keep what they had.
    QlSpatialQuery query;
    // 0.25 is set first so that "keep what they had" can be told apart from a fall back to the
    // default 1e-10.
    query.SetInterval(0.25);
    query.SetInterval(kNaN);
    EXPECT_TRUE(std::isnan(query.GetInterval()));
    EXPECT_EQ(Access::TopoQuery(query).GetInterval(), 0.25);
    EXPECT_EQ(Access::Operators(query).GetInterval(), 0.25);
}

// The tolerance lives in three places, the query and its two members, and a copy has to carry all
// three. 0.125 differs from the default 1e-10, so a member left at its default would show, and it
// has an exact binary form, so equality can be tested.
TEST(SpatialQueryInterval, CopyAndAssignmentCopyTheTolerances)
{
    QlSpatialQuery query;
    query.SetInterval(0.125);
    QlSpatialQuery copy(query);
    QlSpatialQuery assigned;
    assigned = query;
    for (QlSpatialQuery* q : {&copy, &assigned}) {
        EXPECT_EQ(q->GetInterval(), 0.125);
        EXPECT_EQ(Access::TopoQuery(*q).GetInterval(), 0.125);
        EXPECT_EQ(Access::Operators(*q).GetInterval(), 0.125);
    }
}

// ---- Record scans ----------------------------------------------------------------------------

struct ScanCase {
    const char* what;
    // One of the Access mode constants; it picks the predicate that ByGeometry runs.
    int mode;
    double tolerance;
    QlPoint2D point;
    std::vector<size_t> found;  // indexes of the layer's shapes
};

// Runs a table of point searches against one stored layer, with a fresh query and a fresh id list
// for each case so that no tolerance or result carries over. An empty `found` also means that the
// call has to return false. A failing ASSERT leaves only this function, not the test that called
// it, so callers should put nothing after the call that relies on the layer.
void RunScans(QlDataset::DatasetType type, const Shapes& shapes, const std::vector<ScanCase>& cases)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layer layer(store, "Searched", type, shapes);
    ASSERT_NE(layer.Records(), nullptr);
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        QlSpatialQuery query;
        query.SetInterval(c.tolerance);
        QlGeoPoint point;
        point.Make(c.point.x, c.point.y);
        QlArray<int> ids;
        const unsigned char result = Access::ByGeometry(query, c.mode, layer.Records(), &point, ids);
        std::vector<int> expected;
        for (size_t i : c.found)
            expected.push_back(layer.Id(i));
        // The table gives shape indexes, while the scan reports ids that the store handed out.
        // Both sides are sorted before they are compared, so the order in which the scan finds
        // records is not part of the check.
        std::sort(expected.begin(), expected.end());
        // The length is taken from the ids as returned, so a record reported twice fails here,
        // whatever Sorted does with repeats.
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()).size(), expected.size()) << "each record once";
        EXPECT_EQ(Sorted(ids), expected);
        // The unsigned char is compared with a bool as an integer, so a hit has to return exactly
        // 1 and not just some nonzero value.
        EXPECT_EQ(result, !expected.empty());
    }
}

TEST(SpatialQueryScans, PointsWithinTheTolerance)
{
    // Distances from the origin are 0, 1, 0.05 and 0.1. With a tolerance of 0.1 the search at (0,
    // 0) takes shapes 0 and 2 and leaves out shape 3, whose distance equals the tolerance.
    Shapes shapes;
    shapes.push_back(Point(0, 0));
    shapes.push_back(Point(1, 0));
    shapes.push_back(Point(0, 0.05));
    shapes.push_back(Point(0.1, 0));
    const int I = Access::Intersects;
    RunScans(QlDataset::Point, shapes,
             {{"exact", I, 1e-10, {0, 0}, {0}},
              {"within 0.1, strictly", I, 0.1, {0, 0}, {0, 2}},
              {"nowhere", I, 0.1, {5, 5}, {}},
              {"within by a point is intersects", Access::Within, 0.1, {1, 0.01}, {1}},
              {"contains by a point takes points", Access::Contains, 1e-10, {1, 0}, {1}},
              {"identical by a point", Access::Identical, 1e-10, {0.1, 0}, {3}}});
}

TEST(SpatialQueryScans, LinesNearAPartInsideTheBounds)
{
    Shapes shapes;
    shapes.push_back(Line({{0, 0}, {10, 0}}));
    shapes.push_back(Line({{0, 1}, {10, 1}}));
    shapes.push_back(Line({{0, 0}, {5, 5}, {10, 0}}));
    auto twoParts = std::make_unique<QlGeoLine>();
    // The points of all parts lie in one array and `counts` cuts it up: the first two make the
    // part at y = 0, the next two the part at y = 5. No segment joins (30, 0) to (20, 5).
    QlPoint2D points[] = {{20, 0}, {30, 0}, {20, 5}, {30, 5}};
    int counts[] = {2, 2};
    twoParts->Make(points, counts, 2);
    shapes.push_back(std::move(twoParts));
    const int I = Access::Intersects, T = Access::Touches;
    RunScans(QlDataset::Line, shapes,
             {{"on a segment", I, 1e-10, {5, 0}, {0}},
              {"near a sloping segment", I, 0.1, {2.5, 2.45}, {2}},
              // The bounds are tested with their slack of 1e-10 alone: a
              // point near a level line lies outside its flat bounds.
              {"near a level segment, outside its bounds", I, 0.1, {5, 0.05}, {}},
              {"within the tolerance of two lines", I, 1.5, {1, 1}, {1, 2}},
              {"a vertex", I, 1e-10, {5, 5}, {2}},
              {"beyond the bounds", I, 2, {11, 0}, {}},
              {"second part", I, 1e-10, {25, 5}, {3}},
              {"touches: a first point", T, 1e-10, {0, 0}, {0, 2}},
              {"touches: a last point within the tolerance", T, 0.1, {10, 0.05}, {0, 2}},
              {"touches: an interior vertex does not", T, 0.1, {5, 5}, {}},
              {"touches: the inside of a segment does not", T, 0.1, {5, 1}, {}},
              {"touches: the end of a second part", T, 1e-10, {30, 5}, {3}}});
}

TEST(SpatialQueryScans, NetworkLinesAreScannedAsLines)
{
    Shapes shapes;
    shapes.push_back(Line({{0, 0}, {10, 0}}));
    RunScans(QlDataset::Network, shapes,
             {{"on it", Access::Intersects, 1e-10, {3, 0}, {0}},
              {"at its end", Access::Touches, 1e-10, {10, 0}, {0}}});
}

TEST(SpatialQueryScans, RegionsByAllTheirRingsTogether)
{
    // The rings of a region have to be judged together. (4, 4) is inside the donut's outer ring
    // and inside its hole, so taking the outer ring alone would report shape 0. (5.5, 5.5) is in
    // the same hole but also in the island from (5, 5) to (6, 6), so only shape 2 is found.
    Shapes shapes;
    shapes.push_back(Donut(0, 0, 10, 4));  // hole from (3, 3) to (7, 7)
    shapes.push_back(Square(20, 0, 10));
    shapes.push_back(Square(5, 5, 1));  // inside the hole
    // Nearness to a ring counts as well as being inside: (3.05, 5) lies in the hole, yet it is
    // 0.05 from the hole's left side and is found with a tolerance of 0.1. Touches uses the
    // nearness alone, so (1, 1), well inside the region, is not found.
    const int I = Access::Intersects, T = Access::Touches;
    RunScans(QlDataset::Region, shapes,
             {{"inside the outer ring", I, 1e-10, {1, 1}, {0}},
              // A point in a hole lies outside the region.
              {"inside the hole", I, 1e-10, {4, 4}, {}},
              {"inside the hole and an island", I, 1e-10, {5.5, 5.5}, {2}},
              {"on the hole's ring", I, 1e-10, {3, 5}, {0}},
              {"near the hole's ring", I, 0.1, {3.05, 5}, {0}},
              {"on the outer ring", I, 1e-10, {0, 5}, {0}},
              {"outside every region", I, 1e-10, {15, 5}, {}},
              {"touches: on the outer ring", T, 1e-10, {10, 5}, {0}},
              {"touches: on the hole's ring", T, 1e-10, {7, 4}, {0}},
              {"touches: near a ring", T, 0.1, {0.05, 5}, {0}},
              {"touches: inside does not", T, 0.1, {1, 1}, {}},
              {"touches: a corner shared by nothing", T, 1e-10, {20, 0}, {1}}});
}

// Texts are read as regions by the intersects scan.
TEST(SpatialQueryScans, TextsAreScannedAsRegions)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* texts = store.NewDataset("Texts", QlDataset::Text);
    ASSERT_NE(texts, nullptr);
    MemoryRecordset none({});
    QlSpatialQuery query;
    // The dataset hands out this recordset and takes it back through ReleaseRecordset, which has
    // to happen before the store goes at the end of the test.
    QlRecordset* rs = texts->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    QlGeoPoint point;
    point.Make(0, 0);
    QlArray<int> ids;
    // The layer has no records, so false alone would not tell an accepted scan from a refused one;
    // the empty error list does. Touches on the same recordset is refused with 30031, the number
    // that a searched recordset without a dataset also gets further down.
    EXPECT_TRUE(ErrorsOf([&] { EXPECT_FALSE(Access::ByGeometry(query, Access::Intersects, rs, &point, ids)); })
                    .empty());
    EXPECT_EQ(ErrorsOf([&] { Access::ByGeometry(query, Access::Touches, rs, &point, ids); }),
              std::vector<unsigned>{30031});
    texts->ReleaseRecordset(rs);
}

// A recordset of a given dataset over geometries in memory; the positions
// in `broken` hand out a region that cannot be taken apart.
class BrokenRegion : public QlGeoRegion {
public:
    using QlGeoRegion::QlGeoRegion;
    // Only the taking apart fails. LayerRecordset copies the real region into this object, so the
    // rest of it still answers like the shape it replaces.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>&, QlAutoPtr<int>&, int&, int) const override { return false; }
};

// Gives in-memory records a dataset, and with it the kind of layer that a scan needs to know; a
// plain MemoryRecordset has none and is refused with 30031. The dataset pointer is borrowed and
// has to outlive the recordset.
class LayerRecordset : public MemoryRecordset {
public:
    LayerRecordset(QlDatasetVector* dataset, Shapes shapes, std::set<int> broken = {})
        : MemoryRecordset(std::move(shapes)), m_broken(std::move(broken))
    {
        m_pDataset = dataset;
    }
    // The geometry handed out belongs to the receiver, which is why the original can be deleted
    // and another object put in its place. The id is set on the replacement by hand. The cast is
    // unchecked, so only records that really hold a region may be listed as broken.
    unsigned char GetGeometry(QlGeometry*& geometry) override
    {
        if (!MemoryRecordset::GetGeometry(geometry))
            return 0;
        if (m_broken.count(GetID())) {
            auto* broken = new BrokenRegion();
            broken->Make(*static_cast<QlGeoRegion*>(geometry));
            broken->SetID(GetID());
            delete geometry;
            geometry = broken;
        }
        return 1;
    }

private:
    // Holds record ids as GetID reports them, not indexes from 0. The ids start at 100, so {101}
    // stands for the second shape.
    std::set<int> m_broken;
};

TEST(SpatialQueryScans, ARegionThatCannotBeTakenApartStopsTheScan)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    // Three equal squares all contain (5, 5), so position alone decides the outcome: 100 is found,
    // 101 stops the scan, and 102 is not reached. A scan that merely skipped the broken record
    // would return 100 and 102.
    Shapes shapes;
    shapes.push_back(Square(0, 0, 10));
    shapes.push_back(Square(0, 0, 10));
    shapes.push_back(Square(0, 0, 10));
    LayerRecordset rs(regions, std::move(shapes), {101});
    QlSpatialQuery query;
    QlGeoPoint point;
    point.Make(5, 5);
    QlArray<int> ids;
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(Access::ByGeometry(query, Access::Intersects, &rs, &point, ids)); }),
              std::vector<unsigned>{30007});
    EXPECT_EQ(Sorted(ids), std::vector<int>{100}) << "what was found before stays";
    // Disjoint does not take the stopped step for "nothing intersects".
    QlArray<int> disjoint;
    // -7 is no record's id; these in-memory ids start at 100. Finding it alone afterwards shows
    // that the failed call neither cleared the list nor added to it. Other tests below use the
    // same marker.
    disjoint.Add(-7);
    EXPECT_FALSE(Access::ByGeometry(query, Access::Disjoint, &rs, &point, disjoint));
    EXPECT_EQ(Sorted(disjoint), std::vector<int>{-7});
}

TEST(SpatialQueryScans, RecordsWithoutGeometryArePassedOver)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    // Each of the three layer kinds is tried, with a null shape before and after the real one.
    // That leaves 101 as the one possible hit and shows that the scan goes on past a null and also
    // ends well on one. The search point (0, 0) is the point itself, the line's start or the
    // square's corner.
    for (QlDataset::DatasetType type : {QlDataset::Point, QlDataset::Line, QlDataset::Region}) {
        SCOPED_TRACE(int(type));
        QlDatasetVector* dataset = store.NewDataset(("D" + std::to_string(int(type))).c_str(), type);
        Shapes shapes;
        shapes.push_back(nullptr);
        shapes.push_back(type == QlDataset::Point  ? Point(0, 0)
                         : type == QlDataset::Line ? Line({{0, 0}, {1, 0}})
                                                   : Square(0, 0, 1));
        shapes.push_back(nullptr);
        LayerRecordset rs(dataset, std::move(shapes));
        QlSpatialQuery query;
        QlGeoPoint point;
        point.Make(0, 0);
        QlArray<int> ids;
        EXPECT_TRUE(Access::ByGeometry(query, Access::Intersects, &rs, &point, ids));
        EXPECT_EQ(Sorted(ids), std::vector<int>{101});
    }
}

TEST(SpatialQueryScans, NotANumber)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Shapes shapes;
    shapes.push_back(Point(0, 0));
    // A stored NaN coordinate must not match a NaN search point, nor be taken as near the origin.
    shapes.push_back(Point(kNaN, 0));
    Layer points(store, "Points", QlDataset::Point, shapes);
    Shapes rings;
    rings.push_back(Square(0, 0, 10));
    Layer regions(store, "Regions", QlDataset::Region, rings);
    QlSpatialQuery query;
    QlGeoPoint nan;
    nan.Make(kNaN, kNaN);
    // Both region predicates are tried because they decide differently: one also asks whether the
    // point is inside, the other only whether it is near a ring.
    for (int mode : {Access::Intersects, Access::Touches}) {
        QlArray<int> ids;
        EXPECT_FALSE(Access::ByGeometry(query, mode, regions.Records(), &nan, ids));
        EXPECT_EQ(ids.GetSize(), 0);
    }
    QlArray<int> ids;
    EXPECT_FALSE(Access::ByGeometry(query, Access::Intersects, points.Records(), &nan, ids));
    QlGeoPoint origin;
    origin.Make(0, 0);
    EXPECT_TRUE(Access::ByGeometry(query, Access::Intersects, points.Records(), &origin, ids));
    EXPECT_EQ(Sorted(ids), std::vector<int>{points.Id(0)});
    // A tolerance that is not a number makes no two points equal and no
    // point near a ring.
    query.SetInterval(kNaN);
    // SetInterval puts NaN in the query itself while its two members keep 1e-10. The misses that
    // follow therefore show that these scans compare with the query's own tolerance.
    QlArray<int> none;
    EXPECT_FALSE(Access::ByGeometry(query, Access::Intersects, points.Records(), &origin, none));
    QlGeoPoint onRing;
    // This point lies exactly on the right side of the square, where a tolerance of 1e-10 would
    // find it, so the miss comes from the tolerance and not from the place.
    onRing.Make(10, 5);
    EXPECT_FALSE(Access::ByGeometry(query, Access::Touches, regions.Records(), &onRing, none));
    EXPECT_EQ(none.GetSize(), 0);
}

// A multi-point search object is read as its first point.
TEST(SpatialQueryScans, AMultiPointIsItsFirstPoint)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Shapes shapes;
    shapes.push_back(Point(0, 0));
    shapes.push_back(Point(5, 5));
    Layer points(store, "Points", QlDataset::Point, shapes);
    QlGeoMultiPoint multi;
    // Both coordinates have a matching point in the layer, and they are listed in the opposite
    // order to the layer's. Only the record at (5, 5) comes back, so the second coordinate is left
    // unused and the result cannot be mistaken for the layer's first record.
    const QlPoint2D coordinates[] = {{5, 5}, {0, 0}};
    ASSERT_TRUE(multi.Make(coordinates, 2));
    ASSERT_EQ(multi.GetDimension(), 0);
    QlSpatialQuery query;
    QlArray<int> ids;
    EXPECT_TRUE(Access::ByGeometry(query, Access::Intersects, points.Records(), &multi, ids));
    EXPECT_EQ(Sorted(ids), std::vector<int>{points.Id(1)});
}

// ---- Composite predicates ---------------------------------------------------------------------

std::vector<int> Minus(std::vector<int> all, const std::vector<int>& some)
{
    std::sort(all.begin(), all.end());
    std::vector<int> out;
    std::set_difference(all.begin(), all.end(), some.begin(), some.end(), std::back_inserter(out));
    return out;
}

TEST(SpatialQueryComposite, DisjointIsTheComplementOfIntersects)
{
    // Runs the whole body once for each provider with a store of its own. The expected ids are
    // worked out from the Intersects answer and not written down, so the test holds however ids
    // are assigned.
    OnEachProvider([](Store& store) {
        Shapes shapes = LatticeSquares(4, 4, 5);
        shapes.push_back(Donut(40, 40, 10, 6));
        Layer regions(store, "Regions", QlDataset::Region, shapes);
        Shapes lines = Soup(30, 40, 7);
        Layer search(store, "Lines", QlDataset::Line, lines);
        QlSpatialQuery query;
        Shapes searchObjects;
        searchObjects.push_back(Square(3, 3, 6));
        // The donut's hole runs from (42, 42) to (48, 48), so this square sits in the hole and
        // meets its ring at the lower left corner, a case where bounds alone would not decide.
        searchObjects.push_back(Square(42, 42, 1));
        for (const auto& by : searchObjects) {
            QlArray<int> hit, disjoint;
            Access::ByGeometry(query, Access::Intersects, regions.Records(), by.get(), hit);
            disjoint.Add(-7);
            EXPECT_TRUE(Access::ByGeometry(query, Access::Disjoint, regions.Records(), by.get(), disjoint));
            EXPECT_EQ(Sorted(disjoint), Minus(regions.Ids(), Sorted(hit))) << "disjoint replaces what ids held";
            // The dataset form agrees.
            QlArray<int> fromDataset;
            EXPECT_TRUE(Access::DisjointOf(query, regions.Dataset(), by.get(), fromDataset));
            EXPECT_EQ(Sorted(fromDataset), Sorted(disjoint));
        }
        // Recordset forms, by a line layer.
        QlArray<int> hit, disjoint, fromDataset, fromDatasets;
        Access::ByRecordset(query, Access::Intersects, regions.Records(), search.Records(), hit);
        // Without at least one hit the complement would be the whole layer, and a Disjoint that
        // ignored its search object would pass.
        EXPECT_FALSE(Sorted(hit).empty());
        EXPECT_TRUE(Access::ByRecordset(query, Access::Disjoint, regions.Records(), search.Records(), disjoint));
        EXPECT_EQ(Sorted(disjoint), Minus(regions.Ids(), Sorted(hit)));
        Access::DisjointOf(query, regions.Dataset(), search.Records(), fromDataset);
        EXPECT_EQ(Sorted(fromDataset), Sorted(disjoint));
        Access::DisjointOf(query, regions.Dataset(), search.Dataset(), fromDatasets);
        EXPECT_EQ(Sorted(fromDatasets), Sorted(disjoint));
    });
}

// A refused intersects step is not "nothing intersects": false, ids as they
// were, the refusal's record kept.
TEST(SpatialQueryComposite, ARefusedIntersectsStepIsPassedOn)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Shapes squares = LatticeSquares(2, 2, 5);
    Layer regions(store, "Regions", QlDataset::Region, squares);
    QlDatasetVector* texts = store.NewDataset("Texts", QlDataset::Text);
    ASSERT_NE(texts, nullptr);
    Shapes labels;
    auto label = std::make_unique<QlGeoText>();
    label->Make(QlString("A"), QlPoint2D(1, 1), 0);
    labels.push_back(std::move(label));
    // Write gives one id for each shape, with -1 for a failure. The layer needs a real text, so
    // that the refusals below come from its kind and not from its being empty.
    ASSERT_NE(Write(*texts, labels).at(0), -1);
    QlRecordset* textRecords = texts->Query(QlQueryDef());
    MemoryRecordset orphan(LatticeSquares(2, 2, 5));  // no dataset: a kind of no table
    QlGeoText text;
    text.Make(QlString("A"), QlPoint2D(1, 1), 0);
    QlSpatialQuery query;
    // Expects three things of a refused call: it returns false, it records exactly the one given
    // error, and it leaves the id list as it was. A second error from the outer predicate would
    // fail the comparison as surely as a missing one.
    auto check = [&](const std::function<unsigned char(QlArray<int>&)>& call, unsigned refusal) {
        QlArray<int> ids;
        ids.Add(-7);
        EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(call(ids)); }), std::vector<unsigned>{refusal});
        EXPECT_EQ(Sorted(ids), std::vector<int>{-7});
    };
    // Both modes start from an intersects step and subtract its hits, so a refusal read as "no
    // hits" would turn into a list of wrong records.
    for (int mode : {Access::Disjoint, Access::ExtentIntersect}) {
        SCOPED_TRACE(Access::Name(mode));
        check([&](QlArray<int>& ids) { return Access::ByRecordset(query, mode, regions.Records(), textRecords, ids); },
              29653);
        check([&](QlArray<int>& ids) { return Access::ByRecordset(query, mode, &orphan, regions.Records(), ids); },
              30031);
        check([&](QlArray<int>& ids) { return Access::ByGeometry(query, mode, regions.Records(), &text, ids); },
              29640);
    }
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, regions.Dataset(), textRecords, ids); }, 29653);
    // A by dataset of an unsuitable kind gives the same number as a recordset of that kind, 29653,
    // whereas a null by dataset gives 29641 in the null input test.
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, regions.Dataset(), texts, ids); }, 29653);
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, regions.Dataset(), &text, ids); }, 29640);
    texts->ReleaseRecordset(textRecords);
}

TEST(SpatialQueryComposite, DatasetDisjointOfExtentsThatDoNotMeet)
{
    OnEachProvider([](Store& store) {
        // The far square covers (100, 100) to (105, 105), away from the lattice. In that case the
        // call returns true and empties the list instead of filling it with every id, so a caller
        // cannot read the list's size as the number of disjoint records.
        Shapes near = LatticeSquares(2, 2, 5), far;
        far.push_back(Square(100, 100, 5));
        Layer regions(store, "Regions", QlDataset::Region, near);
        Layer away(store, "Away", QlDataset::Region, far);
        QlSpatialQuery query;
        QlArray<int> ids;
        // A hundred entries make the array allocate, which gives the capacity check below
        // something to see released.
        for (int i = 0; i < 100; ++i)
            ids.Add(i);
        EXPECT_TRUE(Access::DisjointOf(query, regions.Dataset(), away.Records(), ids));
        EXPECT_EQ(ids.GetSize(), 0);
        EXPECT_EQ(ids.GetCapacity(), 0) << "spare room is given back";
        ids.Add(1);
        EXPECT_TRUE(Access::DisjointOf(query, regions.Dataset(), away.Dataset(), ids));
        EXPECT_EQ(ids.GetSize(), 0);
        // An empty by recordset has no extent: every record is disjoint.
        MemoryRecordset empty({});
        ids.Add(1);
        EXPECT_TRUE(Access::DisjointOf(query, regions.Dataset(), &empty, ids));
        EXPECT_EQ(ids.GetSize(), 0);
    });
}

// Extent intersect: bounds that meet (contact counts), never a record that
// intersects the search object.
TEST(SpatialQueryComposite, ExtentIntersectByAGeometry)
{
    OnEachProvider([](Store& store) {
        Shapes lines;
        lines.push_back(Line({{0, 0}, {10, 10}}));            // crosses the search line
        lines.push_back(Line({{11, 11}, {12, 20}, {20, 20}}));  // bounds corner meets the search bounds' corner
        lines.push_back(Line({{0, 9}, {1, 5}}));              // inside the bounds, apart from the line
        lines.push_back(Line({{30, 30}, {40, 40}}));          // far
        lines.push_back(Line({{10, 0}, {10, -5}}));           // touches the search line at its end
        Layer layer(store, "Lines", QlDataset::Line, lines);
        auto by = Line({{0, 10}, {11, -1}});  // bounds (0, -1) - (11, 10)
        auto corner = Line({{0, 0}, {5, 1}, {11, 11}});
        QlSpatialQuery query;
        QlArray<int> ids;
        EXPECT_TRUE(Access::ByGeometry(query, Access::ExtentIntersect, layer.Records(), by.get(), ids));
        EXPECT_EQ(Sorted(ids), (std::vector<int>{layer.Id(2)}));
        QlArray<int> touching;
        EXPECT_TRUE(Access::ByGeometry(query, Access::ExtentIntersect, layer.Records(), corner.get(), touching));
        EXPECT_EQ(Sorted(touching), (std::vector<int>{layer.Id(2), layer.Id(4)}));
        // (11, 11) is on the search line: the second line intersects it.
        QlArray<int> hit;
        Access::ByGeometry(query, Access::Intersects, layer.Records(), corner.get(), hit);
        for (int id : Sorted(touching))
            EXPECT_EQ(std::count(hit.begin(), hit.end(), id), 0);
    });
}

TEST(SpatialQueryComposite, ExtentIntersectByARecordsetUsesAGridOfItsBounds)
{
    OnEachProvider([](Store& store) {
        Shapes searched = Soup(60, 60, 3);
        Layer lines(store, "Lines", QlDataset::Line, searched);
        Shapes byShapes;
        byShapes.push_back(Square(5, 5, 8));
        byShapes.push_back(Square(40, 30, 6));
        byShapes.push_back(Square(20, 50, 3));
        Layer regions(store, "Regions", QlDataset::Region, byShapes);
        QlSpatialQuery query;
        QlArray<int> ids, hit;
        Access::ByRecordset(query, Access::ExtentIntersect, lines.Records(), regions.Records(), ids);
        Access::ByRecordset(query, Access::Intersects, lines.Records(), regions.Records(), hit);
        // Brute force: bounds meeting the bounds of a by record, not intersecting.
        std::vector<int> expected;
        // A line has to meet the bounds of at least one square; lying within the joint bounds of
        // all three is not enough. This gives the same answer as the grid without using it, so an
        // error in the grid's cells would show as a difference.
        for (size_t i = 0; i < searched.size(); ++i) {
            bool meets = false;
            for (const auto& b : byShapes)
                meets = meets || searched[i]->GetBounds().IsIntersect(b->GetBounds());
            if (meets && std::count(hit.begin(), hit.end(), lines.Id(i)) == 0)
                expected.push_back(lines.Id(i));
        }
        std::sort(expected.begin(), expected.end());
        // Keeps the comparison from passing on two empty lists.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Sorted(ids), expected);
    });
}

// An empty by recordset lays out no grid: false, without reading a record.
TEST(SpatialQueryComposite, ExtentIntersectByAnEmptyRecordset)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    QlDatasetVector* byRegions = store.NewDataset("By", QlDataset::Region);
    // The searched side holds four real squares, so zero reads at the end means that the empty by
    // side was noticed before the scan began. DisjointOf differs: it takes an empty by recordset
    // as a success.
    LayerRecordset searched(regions, LatticeSquares(2, 2, 1));
    LayerRecordset empty(byRegions, {});
    QlSpatialQuery query;
    QlArray<int> ids;
    ids.Add(-7);
    const auto errors =
        ErrorsOf([&] { EXPECT_FALSE(Access::ByRecordset(query, Access::ExtentIntersect, &searched, &empty, ids)); });
    EXPECT_EQ(errors, std::vector<unsigned>{29651});
    EXPECT_EQ(searched.Reads(), 0);
    EXPECT_EQ(Sorted(ids), std::vector<int>{-7});
}

// ---- Candidate lists --------------------------------------------------------------------------

TEST(SpatialQueryCandidates, FindIndex)
{
    struct Case {
        int value;
        std::vector<int> sorted;
        int count, index;
    };
    // `count` is how many leading entries to search, not the vector's length: 7 stands at index 3
    // and is missed when the count is 3. A count of zero or below finds nothing, and every miss
    // gives -1.
    const Case cases[] = {{5, {1, 3, 5, 7}, 4, 2}, {0, {1, 3}, 2, -1},     {1, {1, 3, 5, 7}, 4, 0},
                          {7, {1, 3, 5, 7}, 4, 3}, {8, {1, 3, 5, 7}, 4, -1}, {4, {1, 3, 5, 7}, 4, -1},
                          {5, {1, 3, 5, 7}, 0, -1}, {5, {1, 3, 5, 7}, -3, -1}, {7, {1, 3, 5, 7}, 3, -1},
                          {3, {3}, 1, 0},           {-5, {-9, -5, 0}, 3, 1}};
    QlSpatialQuery query;
    for (const Case& c : cases) {
        // The table is const; the copy supplies an array with a non-const pointer.
        std::vector<int> sorted = c.sorted;
        EXPECT_EQ(Access::FindIndex(query, c.value, sorted.data(), c.count), c.index)
            << c.value << " among " << c.count;
    }
    std::vector<int> repeated = {1, 2, 2, 2, 2, 3};
    const int at = Access::FindIndex(query, 2, repeated.data(), 6);
    // With repeats, which of the equal entries is returned is left open, so callers may rely on
    // the value at the index but not on its being the first.
    EXPECT_TRUE(at >= 1 && at <= 4);
    EXPECT_EQ(Access::FindIndex(query, 1, nullptr, 0), -1);
}

TEST(SpatialQueryCandidates, DisjointIDs)
{
    QlSpatialQuery query;
    MemoryRecordset rs(LatticeSquares(6, 1, 1));  // ids 100 ... 105
    QlArray<int> exclude, out;
    // The ids are out of order on purpose: the call sorts the exclude list in place, which the
    // caller sees afterwards. 999 belongs to no record and has no effect on the result.
    for (int id : {105, 101, 999, 103})
        exclude.Add(id);
    out.Add(-1);
    EXPECT_TRUE(Access::GetDisJointID(query, &rs, exclude, out));
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{100, 102, 104}));
    EXPECT_EQ(std::vector<int>(exclude.begin(), exclude.end()), (std::vector<int>{101, 103, 105, 999}));
    EXPECT_EQ(rs.Reads(), 0) << "no geometry is read";
    QlArray<int> none;
    EXPECT_TRUE(Access::GetDisJointID(query, &rs, none, out));
    EXPECT_EQ(out.GetSize(), 6);
    QlArray<int> all;
    for (int id = 100; id <= 105; ++id)
        all.Add(id);
    // False here means that nothing is left over, not that something failed; the output is still
    // cleared of its earlier six ids.
    EXPECT_FALSE(Access::GetDisJointID(query, &rs, all, out));
    EXPECT_EQ(out.GetSize(), 0);
    MemoryRecordset empty({});
    EXPECT_FALSE(Access::GetDisJointID(query, &empty, none, out));
    // A count far above the records is only a hint.
    rs.ReportCount(1 << 30);
    EXPECT_TRUE(Access::GetDisJointID(query, &rs, exclude, out));
    EXPECT_EQ(out.GetSize(), 3);
}

TEST(SpatialQueryCandidates, ExtentIntersectIDsByARectangle)
{
    QlSpatialQuery query;
    Shapes shapes;
    shapes.push_back(Square(0, 0, 1));   // 100 inside
    shapes.push_back(Square(5, 5, 1));   // 101 touches the corner (5, 5)
    shapes.push_back(nullptr);           // 102 without geometry
    shapes.push_back(Square(9, 9, 1));   // 103 outside
    shapes.push_back(Square(-1, 2, 1));  // 104 touches the left side
    shapes.push_back(Square(2, 2, 1));   // 105 inside, excluded
    MemoryRecordset rs(std::move(shapes));
    QlArray<int> exclude, out;
    exclude.Add(105);
    exclude.Add(3);
    // The rectangle is given as left, top, right, bottom and covers (0, 0) to (5, 5). Contact
    // counts: 101 shares only the corner (5, 5), and 104 ends at x = 0. 105 would qualify by its
    // bounds and is missing only because it is excluded. The exclude list comes back sorted here
    // too.
    EXPECT_TRUE(Access::GetExtentIntersectID(query, QlRect2D(0, 5, 5, 0), &rs, exclude, out));
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{100, 101, 104}));
    EXPECT_EQ(std::vector<int>(exclude.begin(), exclude.end()), (std::vector<int>{3, 105}));
    EXPECT_FALSE(Access::GetExtentIntersectID(query, QlRect2D(50, 60, 60, 50), &rs, exclude, out));
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(SpatialQueryCandidates, ExtentIntersectIDsByAGrid)
{
    QlSpatialQuery query;
    Shapes byShapes;
    byShapes.push_back(Square(0, 0, 2));
    byShapes.push_back(Square(20, 20, 2));
    MemoryRecordset by(std::move(byShapes));
    TopoGridEnv grid;
    QlRect2D bounds;
    double z0 = 0, z1 = 0;
    ASSERT_TRUE(by.ComputeBounds(bounds, z0, z1));
    // The grid is prepared in order: the joint bounds of the by records, here (0, 0) to (22, 22),
    // then the layout over them, then the filling with each record's bounds. The length passed is
    // the diagonal of a square of side 2, the square root of 8.
    ASSERT_TRUE(Access::Operators(query).IniTopoGridEnv(grid, bounds, std::sqrt(8.0)));
    ASSERT_TRUE(Access::Operators(query).BuildGridBounds(&by, grid));
    Shapes shapes;
    shapes.push_back(Square(1, 1, 1));    // 100 meets the first
    shapes.push_back(Square(10, 10, 1));  // 101 inside the grid, meets nothing
    shapes.push_back(Square(22, 22, 3));  // 102 touches the second at a corner
    shapes.push_back(Square(50, 50, 1));  // 103 outside the grid
    shapes.push_back(nullptr);            // 104 without geometry
    shapes.push_back(Square(1, 1, 1));    // 105 meets the first, excluded
    MemoryRecordset rs(std::move(shapes));
    QlArray<int> exclude, out;
    exclude.Add(105);
    // The joint bounds are not what decides: 101 lies between the two squares, inside the grid,
    // and is not listed, while 102 meets the second square at (22, 22) alone and is.
    EXPECT_TRUE(Access::GetExtentIntersectID(query, grid, &rs, exclude, out));
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{100, 102}));
}

// ---- Null inputs ------------------------------------------------------------------------------

TEST(SpatialQueryBadInput, NullInputsInEveryForm)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Shapes squares = LatticeSquares(2, 2, 1);
    Layer regions(store, "Regions", QlDataset::Region, squares);
    QlGeoPoint point;
    point.Make(0.5, 0.5);
    QlSpatialQuery query;
    auto check = [](const std::function<unsigned char(QlArray<int>&)>& call, unsigned id) {
        QlArray<int> ids;
        ids.Add(-7);
        EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(call(ids)); }), std::vector<unsigned>{id});
        EXPECT_EQ(Sorted(ids), std::vector<int>{-7});
    };
    // Goes through every mode number, so each predicate has to refuse a null in the same way: one
    // error, chosen by which argument is null, and the ids untouched.
    for (int mode = 0; mode < Access::ModeCount; ++mode) {
        SCOPED_TRACE(Access::Name(mode));
        check([&](QlArray<int>& ids) { return Access::ByGeometry(query, mode, nullptr, &point, ids); }, 30030);
        check([&](QlArray<int>& ids) { return Access::ByGeometry(query, mode, regions.Records(), nullptr, ids); },
              29639);
        check([&](QlArray<int>& ids) { return Access::ByRecordset(query, mode, nullptr, regions.Records(), ids); },
              30030);
        check([&](QlArray<int>& ids) { return Access::ByRecordset(query, mode, regions.Records(), nullptr, ids); },
              29652);
    }
    // The pointer has a type because DisjointOf has forms for a geometry, a recordset and a
    // dataset; a bare nullptr as the by argument would not select one. The casts below serve the
    // same purpose. A null searched dataset gives 30028 in the geometry form but 30030 in the
    // other two.
    QlDatasetVector* none = nullptr;
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, none, &point, ids); }, 30028);
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, regions.Dataset(), (QlGeometry*)nullptr, ids); },
          29639);
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, none, regions.Records(), ids); }, 30030);
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, regions.Dataset(), (QlRecordset*)nullptr, ids); },
          29652);
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, none, regions.Dataset(), ids); }, 30030);
    check([&](QlArray<int>& ids) { return Access::DisjointOf(query, regions.Dataset(), none, ids); }, 29641);
}

// Empty searched layers: nothing found, no refusal of the query's own.
TEST(SpatialQueryBadInput, EmptySearchedLayers)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    for (QlDataset::DatasetType type : {QlDataset::Point, QlDataset::Line, QlDataset::Region}) {
        SCOPED_TRACE(int(type));
        Layer empty(store, ("E" + std::to_string(int(type))).c_str(), type, {});
        QlSpatialQuery query;
        // One search object each of points, lines and regions, so every mode meets every pairing
        // with an empty layer of each kind.
        Shapes searchObjects;
        searchObjects.push_back(Point(0, 0));
        searchObjects.push_back(Line({{0, 0}, {1, 1}}));
        searchObjects.push_back(Square(0, 0, 1));
        for (const auto& by : searchObjects) {
            for (int mode = 0; mode < Access::ModeCount; ++mode) {
                QlArray<int> ids;
                // The return value is deliberately left unchecked across the modes; what has to
                // hold for all of them is that no id is reported, Disjoint included.
                Access::ByGeometry(query, mode, empty.Records(), by.get(), ids);
                EXPECT_EQ(ids.GetSize(), 0) << Access::Name(mode);
            }
        }
    }
}

}  // namespace
