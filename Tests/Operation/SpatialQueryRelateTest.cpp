// The nine-intersection cells of the spatial query by a geometry (record
// loops, fixed rules, rejections) and by a recordset (which cells can add
// identifiers), and the relate query by a pattern: its characters, its
// narrowing, and the recordsets it leaves behind (none).
#include "SpatialQueryTestAccess.h"

#include <gtest/gtest.h>

#include <memory>

#include "Geometry/QlGeoText.h"

using namespace SpatialQueryKit;

namespace {

using A = QlSpatialQueryTestAccess;

// The result is typed as the base class so that a text can stand in a Shapes list or come out of a
// Maker like the other geometries. The case tables use texts on both sides of a cell, as the kind
// of object that gets rejected.
std::unique_ptr<QlGeometry> Text(double x, double y)
{
    auto text = std::make_unique<QlGeoText>();
    text->Make(QlString("A"), QlPoint2D(x, y), 0);
    return text;
}

// The case tables refer to these points by index, so a new one belongs at the end. All three
// matter: (5, 5) and (0, 5) tell strictly inside from on the edge, and (20, 20) lies beyond both
// overlapping regions and far from the third.
Shapes PointShapes()
{
    Shapes s;
    s.push_back(Point(5, 5));    // inside r0 and on r1's corner
    s.push_back(Point(0, 5));    // on r0's edge
    s.push_back(Point(20, 20));  // apart
    return s;
}

// The ends carry as much weight as the segments. The first line ends at (0, 0) and (10, 0), the
// second at (5, -5) and (5, 5), and the boundary cases place search objects exactly on those
// coordinates. The third line lies away from both and stays the odd one out.
Shapes LineShapes()
{
    Shapes s;
    s.push_back(Line({{0, 0}, {10, 0}}));
    s.push_back(Line({{5, -5}, {5, 5}}));  // crosses the first at (5, 0)
    s.push_back(Line({{30, 30}, {40, 30}}));
    return s;
}

// The squares cover 0 to 10, 5 to 15 and 30 to 35 on both axes. The point (7, 7) therefore lies
// inside the first two and outside the third, which is why so many cases expect {0, 1}, or {2} for
// the complement.
Shapes RegionShapes()
{
    Shapes s;
    s.push_back(Square(0, 0, 10));
    s.push_back(Square(5, 5, 10));  // overlaps the first
    s.push_back(Square(30, 30, 5));
    return s;
}

// The searched layers of the tables, by dataset type.
class Searched {
public:
    // The keys are the numbers that the case tables give as the type. The network layer holds the
    // same lines as the line layer, so when a case finds lines in one and gets an error from the
    // other, the dataset type made the difference and not the shapes.
    explicit Searched(const Store& store)
    {
        m_layers[1] = std::make_unique<Layer>(store, "P", QlDataset::Point, PointShapes());
        m_layers[3] = std::make_unique<Layer>(store, "L", QlDataset::Line, LineShapes());
        m_layers[5] = std::make_unique<Layer>(store, "R", QlDataset::Region, RegionShapes());
        m_layers[4] = std::make_unique<Layer>(store, "N", QlDataset::Network, LineShapes());
        Shapes texts;
        texts.push_back(Text(5, 5));
        m_layers[7] = std::make_unique<Layer>(store, "T", QlDataset::Text, texts);
    }
    // Looks up with at(), so a type without a layer throws. The map's own operator[] would insert
    // a null pointer, which would then be dereferenced.
    Layer& operator[](int type) { return *m_layers.at(type); }

private:
    std::map<int, std::unique_ptr<Layer>> m_layers;
};

// Turns the shape indexes of a case into the record identifiers of the layer, sorted because the
// order in which a cell adds them is not part of what the tables check.
std::vector<int> IdsOf(Layer& layer, const std::vector<size_t>& indexes)
{
    std::vector<int> ids;
    for (size_t i : indexes)
        ids.push_back(layer.Id(i));
    std::sort(ids.begin(), ids.end());
    return ids;
}

using Maker = std::function<std::unique_ptr<QlGeometry>()>;
// The tables hold makers instead of geometries because an initializer list copies its elements and
// a unique_ptr cannot be copied. Calling the maker gives a case its own fresh geometry.
Maker P(double x, double y)
{
    return [=] { return Point(x, y); };
}
// The points are captured by value, so the maker stays valid after this function has returned and
// its parameter is gone.
Maker Ln(std::vector<QlPoint2D> points)
{
    return [=] { return Line(points); };
}
Maker Sq(double x, double y, double side)
{
    return [=] { return Square(x, y, side); };
}

struct GeometryCase {
    const char* what;
    // The first letter of a cell is the part of the search object, the second the part of the
    // record. A::BI asks whether the boundary of the search object meets the interior of the
    // record.
    int cell;
    Maker by;
    int type;                   // of the searched layer
    std::vector<size_t> found;  // indexes of its shapes
    std::vector<unsigned> log;  // level-400 records
};

// Runs one cell per case and checks four things: the errors logged, the records found, their
// number and the returned value.
TEST(SpatialQueryCells, ByAGeometry)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Searched layers(store);
    const std::vector<GeometryCase> cases = {
        // Interior to interior.
        {"A: a point inside two lines' segments", A::II, P(5, 0), 3, {0, 1}, {}},
        {"A: a point on a line's end is not inside it", A::II, P(0, 0), 3, {}, {}},
        {"A: a point within the tolerance of an end", A::II, P(1e-11, 0), 3, {}, {}},
        {"B: a point inside two regions", A::II, P(7, 7), 5, {0, 1}, {}},
        {"B: a point on an edge is not inside", A::II, P(0, 5), 5, {}, {}},
        {"points: intersects", A::II, P(5, 5), 1, {0}, {}},
        {"C: points strictly inside a region", A::II, Sq(1, 1, 8), 1, {0}, {}},
        {"C: a point on the region's edge is not", A::II, Sq(0, 0, 10), 1, {0}, {}},
        {"a text search object", A::II, [] { return Text(1, 1); }, 5, {}, {29653}},
        {"network records", A::II, P(5, 0), 4, {}, {30031}},
        {"text records", A::II, P(5, 5), 7, {}, {30031}},
        // Interior to boundary.
        {"points have no boundary", A::IB, P(5, 5), 1, {}, {30031}},
        {"a point: touches", A::IB, P(10, 0), 3, {0}, {}},
        {"D: a line end inside the search line", A::IB, Ln({{0, -5}, {0, 5}}), 3, {0}, {}},
        {"D: ends meeting ends are not inside", A::IB, Ln({{5, 5}, {5, 10}}), 3, {}, {}},
        // Interior to exterior.
        {"a point: disjoint", A::IE, P(5, 0), 3, {2}, {}},
        {"a point: disjoint of any kind", A::IE, P(5, 5), 1, {1, 2}, {}},
        {"a line against points: every record", A::IE, Ln({{0, 0}, {1, 0}}), 1, {0, 1, 2}, {}},
        {"a region against lines: every record", A::IE, Sq(0, 0, 10), 3, {0, 1, 2}, {}},
        {"a line against lines: finds nothing", A::IE, Ln({{0, 0}, {1, 0}}), 3, {}, {}},
        // Boundary to interior.
        {"a point has no boundary", A::BI, P(7, 7), 5, {}, {29653}},
        {"E: a line end inside regions", A::BI, Ln({{7, 7}, {20, 7}}), 5, {0, 1}, {}},
        {"E: a line end on a ring is not inside", A::BI, Ln({{10, 2}, {20, 2}}), 5, {}, {}},
        {"a line against points: touches", A::BI, Ln({{5, 5}, {20, 20}}), 1, {0, 2}, {}},
        // Boundary to boundary.
        {"against points", A::BB, Ln({{0, 0}, {1, 1}}), 1, {}, {30031}},
        {"F: a line end on a ring", A::BB, Ln({{10, 2}, {12, 2}}), 5, {0}, {}},
        {"G: a line end on the search ring", A::BB, Sq(10, -1, 2), 3, {0}, {}},
        {"regions: rings as lines", A::BB, Sq(10, 0, 5), 5, {0, 1}, {}},
        {"lines: finds nothing", A::BB, Ln({{0, 0}, {1, 1}}), 3, {}, {}},
        // Boundary to exterior.
        {"a point has no boundary", A::BE, P(1, 1), 3, {}, {29653}},
        {"a line against points: every record", A::BE, Ln({{0, 0}, {1, 1}}), 1, {0, 1, 2}, {}},
        {"H: a search part with ends off the record", A::BE, Ln({{0, 0}, {10, 0}}), 3, {1, 2}, {}},
        {"I: a search end outside the region", A::BE, Ln({{2, 2}, {3, 3}}), 5, {1, 2}, {}},
        {"I: ends on the ring count as inside", A::BE, Ln({{0, 2}, {10, 2}}), 5, {1, 2}, {}},
        // Exterior to interior.
        {"a point against points: disjoint", A::EI, P(5, 5), 1, {1, 2}, {}},
        {"a point against lines: every record", A::EI, P(5, 5), 3, {0, 1, 2}, {}},
        {"a line against regions: every record", A::EI, Ln({{0, 0}, {1, 1}}), 5, {0, 1, 2}, {}},
        // Exterior to boundary.
        {"a region against points: false without a record", A::EB, Sq(0, 0, 10), 1, {}, {}},
        {"a line against points", A::EB, Ln({{0, 0}, {1, 1}}), 1, {}, {30031}},
        {"a point against lines: every record", A::EB, P(5, 5), 3, {0, 1, 2}, {}},
        {"J: a record part with ends off the search line", A::EB, Ln({{0, 0}, {10, 0}}), 3, {1, 2}, {}},
        {"K: a record end outside the search region", A::EB, Sq(-1, -1, 12), 3, {1, 2}, {}},
        {"K: ends on the ring count as inside", A::EB, Sq(0, -5, 10), 3, {2}, {}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(std::string(A::CellName(c.cell)) + ": " + c.what);
        Layer& layer = layers[c.type];
        // The cell receives a raw pointer, so this owner has to live until the call is over.
        auto by = c.by();
        QlSpatialQuery query;
        QlArray<int> ids;
        unsigned char result = 0;
        const auto errors = ErrorsOf([&] { result = A::Cell(query, c.cell, layer.Records(), by.get(), ids); });
        EXPECT_EQ(errors, c.log);
        EXPECT_EQ(Sorted(ids), IdsOf(layer, c.found));
        // Counts the raw array, so a record added once for each of its matching parts would show
        // up here.
        EXPECT_EQ(size_t(ids.GetSize()), c.found.size()) << "each record once";
        // A cell returns true exactly when it found something. The comparison is by value, so true
        // has to be 1 and not just any nonzero byte.
        EXPECT_EQ(result, !c.found.empty());
    }
}

// Loops append after what ids held and stop at a record that cannot be taken
// apart, keeping what they found; the search object taken apart fails first.
class Unreadable : public QlGeoRegion {
public:
    // Leaves the output arguments alone and reports failure. The rest of the behaviour is
    // inherited, so the object still passes for an ordinary region until someone asks for its
    // points.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>&, QlAutoPtr<int>&, int&, int) const override { return false; }
};

// Serves regions from memory and swaps in an Unreadable for the one record whose identifier is
// brokenId.
class BrokenAt : public MemoryRecordset {
public:
    BrokenAt(QlDatasetVector* dataset, Shapes shapes, int brokenId) : MemoryRecordset(std::move(shapes)), m_id(brokenId)
    {
        // The base constructor is given the shapes alone, so the dataset these records belong to
        // is set here.
        m_pDataset = dataset;
    }
    // The caller owns what comes back in geometry, so the replaced object has to be deleted here.
    // The cast holds only while the shape at the broken identifier is a region.
    unsigned char GetGeometry(QlGeometry*& geometry) override
    {
        if (!MemoryRecordset::GetGeometry(geometry))
            return 0;
        if (GetID() == m_id) {
            auto* broken = new Unreadable();
            // Copies from the original, so this has to come before the delete.
            broken->Make(*static_cast<QlGeoRegion*>(geometry));
            delete geometry;
            geometry = broken;
        }
        return 1;
    }

private:
    int m_id;
};

// Uses three identical squares, so that any difference in outcome comes from the broken record and
// not from the geometry. The search line starts at (5, 5), inside them all.
TEST(SpatialQueryCells, LoopsStopAtARecordThatCannotBeTakenApart)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* regions = store.NewDataset("R", QlDataset::Region);
    ASSERT_NE(regions, nullptr);
    Shapes shapes;
    for (int i = 0; i < 3; ++i)
        shapes.push_back(Square(0, 0, 10));
    BrokenAt rs(regions, std::move(shapes), 101);
    QlSpatialQuery query;
    auto line = Line({{5, 5}, {20, 5}});
    QlArray<int> ids;
    // A marker that no record uses as its identifier. If a cell cleared the array, the marker
    // would be gone.
    ids.Add(-7);
    EXPECT_FALSE(A::Cell(query, A::BI, &rs, line.get(), ids));  // loop E
    // Compared unsorted, because the order shows that results are appended. Record 100 matches and
    // is kept, 101 breaks the loop, and 102 would match as well but is never reached. The call
    // returns false even though it added an identifier.
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), (std::vector<int>{-7, 100}));
    // A search region that cannot be taken apart: loop K fails at once.
    Unreadable unreadable;
    unreadable.Make(QlRect2D(0, 10, 10, 0), 1);
    Layer lines(store, "L", QlDataset::Line, LineShapes());
    QlArray<int> kept;
    kept.Add(-7);
    // The failure is silent: false is returned, nothing is logged and the array keeps its old
    // content.
    EXPECT_TRUE(ErrorsOf([&] {
                    EXPECT_FALSE(A::Cell(query, A::EB, lines.Records(), static_cast<QlGeometry*>(&unreadable), kept));
                }).empty());
    EXPECT_EQ(std::vector<int>(kept.begin(), kept.end()), std::vector<int>{-7});
}

struct RecordsetCase {
    const char* what;
    int cell;
    // Picks the search layer from the map by, while type picks the searched layer. Both use the
    // same type numbers.
    int byType;
    int type;
    std::vector<size_t> found;
    std::vector<unsigned> log;
};

// By a recordset only LinesIntersectLines, touches, disjoint and every
// record add identifiers; the topology library's other cells find nothing.
TEST(SpatialQueryCells, ByARecordset)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Searched layers(store);
    // One search record per type. The square covers 10 to 15 by 0 to 5, so it shares part of the
    // edge x = 10 with the first region and part of y = 5 with the second. That makes A::BB find
    // {0, 1}.
    std::map<int, std::unique_ptr<Layer>> by;
    {
        Shapes p, l, r, t;
        p.push_back(Point(5, 5));
        l.push_back(Line({{0, 0}, {10, 0}}));
        r.push_back(Square(10, 0, 5));
        t.push_back(Text(5, 5));
        by[1] = std::make_unique<Layer>(store, "BP", QlDataset::Point, p);
        by[3] = std::make_unique<Layer>(store, "BL", QlDataset::Line, l);
        by[5] = std::make_unique<Layer>(store, "BR", QlDataset::Region, r);
        by[7] = std::make_unique<Layer>(store, "BT", QlDataset::Text, t);
    }
    // The search point (5, 5) is an end of the second line, so touches finds {1} and disjoint the
    // other two. The case with text search records against points expects 30031 and not 29653,
    // which pins down that the searched records are checked first.
    const std::vector<RecordsetCase> cases = {
        {"regions inside regions: nothing", A::II, 5, 5, {}, {}},
        {"lines inside lines: nothing", A::II, 3, 3, {}, {}},
        {"network records", A::II, 3, 4, {}, {30031}},
        {"text search records", A::II, 7, 5, {}, {29653}},
        {"rings of regions meet", A::BB, 5, 5, {0, 1}, {}},
        {"points: touches", A::IB, 1, 3, {1}, {}},
        {"point records first, text search records", A::IB, 7, 1, {}, {30031}},
        {"points: disjoint", A::IE, 1, 3, {0, 2}, {}},
        {"regions: nothing", A::IE, 5, 5, {}, {}},
        {"disjoint refuses text records itself", A::IE, 1, 7, {}, {30031}},
        {"point search records have no boundary", A::BI, 1, 5, {}, {29653}},
        {"lines against points: every record", A::BE, 3, 1, {0, 1, 2}, {}},
        {"lines against lines: nothing", A::BE, 3, 3, {}, {}},
        {"regions against point records: disjoint", A::EI, 5, 1, {0, 1, 2}, {}},
        {"points against lines: every record", A::EI, 1, 3, {0, 1, 2}, {}},
        {"regions against points: false without a record", A::EB, 5, 1, {}, {}},
        {"lines against points", A::EB, 3, 1, {}, {30031}},
    };
    for (const RecordsetCase& c : cases) {
        SCOPED_TRACE(std::string(A::CellName(c.cell)) + ": " + c.what);
        Layer& layer = layers[c.type];
        QlSpatialQuery query;
        QlArray<int> ids;
        unsigned char result = 0;
        const auto errors =
            ErrorsOf([&] { result = A::Cell(query, c.cell, layer.Records(), by.at(c.byType)->Records(), ids); });
        EXPECT_EQ(errors, c.log);
        EXPECT_EQ(Sorted(ids), IdsOf(layer, c.found));
        EXPECT_EQ(result, !c.found.empty());
    }
}

// ---- Relate ------------------------------------------------------------------------------

struct RelateCase {
    const char* what;
    std::string pattern;
    Maker by;                   // null: by the region recordset BR
    std::vector<size_t> found;  // of the regions
    // Kept apart from found because a relate that ends with no records still returns 1. Zero is
    // expected just for patterns that are too short.
    unsigned char result;
    std::vector<unsigned> log;
};

TEST(SpatialQueryRelate, Patterns)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layer regions(store, "R", QlDataset::Region, RegionShapes());
    Shapes byShapes;
    byShapes.push_back(Square(10, 0, 5));
    Layer byRegions(store, "BR", QlDataset::Region, byShapes);
    // F skips a cell, T keeps the records it finds, and any other character keeps those it does
    // not find. The first character stands for A::II, the third for A::IE. With the point (7, 7),
    // "TF*FFFFF" first narrows to {0, 1}; disjoint then finds nothing among these, so its
    // complement keeps both. A rejected cell counts as finding nothing: under T no record is left,
    // under a complement all stay, and the call still returns 1.
    const std::vector<RelateCase> cases = {
        {"no condition at all", "FFFFFFFF", P(7, 7), {}, 1, {}},
        {"seven characters", "TFFFFFF", P(7, 7), {}, 0, {29944}},
        {"empty", "", P(7, 7), {}, 0, {29944}},
        {"a point inside two regions", "TFFFFFFF", P(7, 7), {0, 1}, 1, {}},
        {"the ninth character is not read", "TFFFFFFFT", P(7, 7), {0, 1}, 1, {}},
        {"a lower-case t is a complement", "tFFFFFFF", P(7, 7), {2}, 1, {}},
        {"a T met by nothing leaves nothing", "TFFFFFFF", P(20, 20), {}, 1, {}},
        {"a later T met by nothing leaves nothing", "TFTFFFFF", P(7, 7), {}, 1, {}},
        {"a rejected cell under T leaves nothing", "FFFTFFFF", P(7, 7), {}, 1, {29653}},
        {"a rejected cell under a complement keeps all", "FFF*FFFF", P(7, 7), {0, 1, 2}, 1, {29653}},
        {"an empty complement does not narrow", "FFFFFF0F", P(7, 7), {}, 1, {}},
        {"two narrowings", "TF*FFFFF", P(7, 7), {0, 1}, 1, {}},
        {"a region inside a region", "TFFFFFFF", Sq(1, 1, 3), {0}, 1, {}},
        {"by a recordset: rings meet", "FFFFTFFF", nullptr, {0, 1}, 1, {}},
        {"by a recordset: a T the library never meets", "TFFFFFFF", nullptr, {}, 1, {}},
        {"by a recordset: a complement narrows to all", "*FFFFFFF", nullptr, {0, 1, 2}, 1, {}},
    };
    for (const RelateCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " \"" + c.pattern + "\"");
        QlSpatialQuery query;
        QlArray<int> ids;
        // A pattern that is too short must leave the array as it was, which can only be seen if
        // something is in it beforehand.
        if (c.log == std::vector<unsigned>{29944})
            ids.Add(-7);
        // Narrowing works through further recordsets of the same dataset, so the count is taken
        // before the call and has to be back at this value afterwards.
        const int before = regions.Dataset()->GetRecordsetCount();
        unsigned char result = 0;
        const auto errors = ErrorsOf([&] {
            // A null maker makes an empty function, which tests false and selects the overload
            // that takes a recordset.
            if (c.by) {
                auto by = c.by();
                result = A::Relate(query, regions.Records(), by.get(), ids, QlString(c.pattern.c_str()));
            } else {
                result = A::Relate(query, regions.Records(), byRegions.Records(), ids, QlString(c.pattern.c_str()));
            }
        });
        EXPECT_EQ(regions.Dataset()->GetRecordsetCount(), before) << "every narrowing released";
        EXPECT_EQ(errors, c.log);
        EXPECT_EQ(result, c.result);
        if (c.log == std::vector<unsigned>{29944})
            EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), std::vector<int>{-7}) << "untouched";
        else
            EXPECT_EQ(Sorted(ids), IdsOf(regions, c.found));
    }
}

// Builds its strings with an explicit length, because a constructor that looks for the terminator
// would end them at the first zero byte.
TEST(SpatialQueryRelate, BytesBeyondTheEighthAndOddBytes)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layer regions(store, "R", QlDataset::Region, RegionShapes());
    auto point = Point(7, 7);
    std::string big(1 << 20, '\xFF');
    big[0] = 'T';
    for (int i = 1; i < 8; ++i)
        big[size_t(i)] = 'F';
    // Lies behind the eight characters that count, so neither this zero nor the long run of 0xFF
    // around it may change the result of "TFFFFFFF".
    big[9] = '\0';
    QlSpatialQuery query;
    QlArray<int> ids;
    EXPECT_TRUE(A::Relate(query, regions.Records(), point.get(), ids, QlString(big.data(), int(big.size()))));
    EXPECT_EQ(Sorted(ids), IdsOf(regions, {0, 1}));
    // A zero byte and 0xFF in the first eight are complements.
    std::string odd("FFFFFFFF");
    // The length of 8 is what keeps this pattern valid. Taken as a terminator, the zero would
    // leave an empty pattern, which is refused. As a complement of A::II it drops the two regions
    // around (7, 7) and leaves the third.
    odd[0] = '\0';
    QlArray<int> zero;
    EXPECT_TRUE(A::Relate(query, regions.Records(), point.get(), zero, QlString(odd.data(), 8)));
    EXPECT_EQ(Sorted(zero), IdsOf(regions, {2}));
    odd[0] = '\xFF';
    QlArray<int> high;
    EXPECT_TRUE(A::Relate(query, regions.Records(), point.get(), high, QlString(odd.data(), 8)));
    EXPECT_EQ(Sorted(high), IdsOf(regions, {2}));
}

// With no records to search, a T, a complement and a pattern without conditions have to agree:
// success and no identifiers.
TEST(SpatialQueryRelate, AnEmptySearchedRecordset)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    Layer empty(store, "E", QlDataset::Region, Shapes());
    auto point = Point(7, 7);
    for (const char* pattern : {"TFFFFFFF", "*FFFFFFF", "FFFFFFFF"}) {
        SCOPED_TRACE(pattern);
        QlSpatialQuery query;
        QlArray<int> ids;
        EXPECT_TRUE(A::Relate(query, empty.Records(), point.get(), ids, QlString(pattern)));
        EXPECT_EQ(ids.GetSize(), 0);
        // The one recordset left is the layer's own, so narrowing to nothing has left none open
        // either.
        EXPECT_EQ(empty.Dataset()->GetRecordsetCount(), 1);
    }
}

}  // namespace
