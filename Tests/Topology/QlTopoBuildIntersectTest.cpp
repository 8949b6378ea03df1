// Line-dataset intersection and repeated-line removal of the builder: its
// segment test, the grid search of cut points, the cutting of a dataset on
// both providers (pieces, attributes, groups, parts, windows) and the
// removal of repeated two-point lines.
#include "TopoTestKit.h"

#include "Engine/QlFieldInfo.h"
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoGridEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Reaches the builder's protected search and its window threshold.
class NodingTestBuild : public QlTopoBuild {
public:
    using QlTopoBuild::GetApartIntersectPnt;
    using QlTopoBuild::IntersectLineSect;
    // Returns a reference, so an assignment through it changes the static threshold that every
    // builder reads. A test that lowers it must put the old value back, which NodingWindowSeam
    // does.
    static int& WindowLineCount() { return s_windowLineCount; }
};

// Lowers the window threshold for one scope.
struct NodingWindowSeam {
    // The member initialiser runs before the constructor body, so the old threshold is stored
    // before it is overwritten.
    int saved = NodingTestBuild::WindowLineCount();
    explicit NodingWindowSeam(int lines) { NodingTestBuild::WindowLineCount() = lines; }
    // Being a destructor, this also runs when a failed ASSERT leaves the scope early, so a lowered
    // threshold can't leak into later tests.
    ~NodingWindowSeam() { NodingTestBuild::WindowLineCount() = saved; }
};

using NodingPts = std::vector<QlPoint2D>;

// Turns a point list into a text key such as "0,0 5,5". The points stay in order, so a line and
// its reverse give different keys, and a test that compares keys also checks the direction of each
// piece.
std::string NodingText(const NodingPts& points)
{
    std::ostringstream out;
    // Twelve significant digits still print 5 + 1e-11 as 5.00000000001, apart from 5, which the
    // case of near-equal cut points relies on. A difference of 1e-12 at 5 would need a thirteenth
    // digit and is rounded away.
    out.precision(12);
    for (size_t i = 0; i < points.size(); ++i)
        out << (i ? " " : "") << points[i].x << "," << points[i].y;
    return out.str();
}

// A record read back: id, parts, points and the "Tag" value (-1 for none).
struct NodingRecord {
    // The part count is what tells a line from other geometries: it stays 0 unless the record
    // holds a line.
    int id;
    int parts;
    NodingPts points;
    int tag;
};

// Returns the records in the order of the recordset, and several tests rely on that by picking
// records by position. A failed query gives an empty list, just as an empty dataset does, so
// callers also check sizes or contents.
std::vector<NodingRecord> NodingRead(QlDatasetVector& dataset)
{
    std::vector<NodingRecord> out;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return out;
    // One pointer serves the whole loop: it is handed back to GetGeometry for each record, and
    // what it holds at the end is deleted once after the loop. Deleting it is harmless if no
    // record was read, as it is then still null.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        // Starts with no parts, no points and tag -1, so whatever can't be read below leaves a
        // recognisable default.
        NodingRecord r{rs->GetID(), 0, {}, -1};
        if (rs->GetGeometry(geometry) && geometry && geometry->GetType() == QlGeometry::GeoLine) {
            const QlGeoLine* line = static_cast<const QlGeoLine*>(geometry);
            r.parts = line->GetSubCount();
            // The points are copied as one run from the start of part 0, so borders between parts
            // don't show in the list. The part count taken above is what reveals a line of several
            // parts.
            r.points.assign(line->GetPoints(0), line->GetPoints(0) + line->GetPointCount());
        }
        // A dataset without a "Tag" field, and a record whose value is null, both keep the -1 set
        // above.
        QlVariant value;
        if (rs->GetFieldValue(QlString("Tag"), value) && value.GetType() != QlVariant::VarNull)
            r.tag = value.ToInt();
        out.push_back(r);
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return out;
}

// The pieces as texts, sorted.
std::multiset<std::string> NodingPieces(QlDatasetVector& dataset)
{
    // A multiset, because the number of equal pieces matters: two overlapping lines leave the
    // shared stretch twice, and a plain set would hide a lost copy. The order of the records does
    // not matter here.
    std::multiset<std::string> out;
    for (const NodingRecord& r : NodingRead(dataset))
        out.insert(NodingText(r.points));
    return out;
}

// Builds the expected pieces through the same NodingText as the pieces read back, so both sides
// are rounded alike and can be compared as text.
std::multiset<std::string> NodingSet(std::initializer_list<NodingPts> pieces)
{
    std::multiset<std::string> out;
    for (const NodingPts& p : pieces)
        out.insert(NodingText(p));
    return out;
}

Shapes NodingShapes(const std::vector<NodingPts>& lines)
{
    Shapes shapes;
    for (const NodingPts& l : lines)
        shapes.push_back(Line(l));
    return shapes;
}

// count two-point segments with integer ends in 0 to extent, scaled.
std::vector<NodingPts> NodingSoup(int count, int extent, unsigned seed, double scale = 1)
{
    // The seed is passed in, so a run can be repeated. The standard leaves the mapping done by
    // uniform_int_distribution to the library, so coordinates may differ between platforms; a test
    // should compare results with each other and not with fixed numbers.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coordinate(0, extent);
    std::vector<NodingPts> out;
    // Counts the accepted segments and not the attempts, since pairs with equal ends are dropped.
    // The extent must be at least 1: with 0 every pair has equal ends and the loop would never
    // finish.
    while (int(out.size()) < count) {
        QlPoint2D a(coordinate(random), coordinate(random)), b(coordinate(random), coordinate(random));
        if (a == b)
            continue;
        out.push_back({QlPoint2D(a.x * scale, a.y * scale), QlPoint2D(b.x * scale, b.y * scale)});
    }
    return out;
}

// Writes one record for each point list and returns null if the dataset can't be made or any
// record gets no positive id. Callers test for null first, so a failed setup isn't mistaken for a
// failed operation.
QlDatasetVector* NodingDataset(Store& store, const char* name, const std::vector<NodingPts>& lines)
{
    QlDatasetVector* dataset = store.NewDataset(name, QlDataset::Line);
    if (!dataset)
        return nullptr;
    const std::vector<int> ids = Write(*dataset, NodingShapes(lines));
    for (int id : ids)
        if (id <= 0)
            return nullptr;
    return dataset;
}

// Only x is NaN. Every ordered comparison with it is false, so range checks written with < or > do
// not sort such a point out by themselves.
const QlPoint2D kNodingNaN(std::numeric_limits<double>::quiet_NaN(), 0);

}  // namespace

// ---- The segment test ---------------------------------------------------------------

TEST(QlTopoBuildIntersectLineSect, PartCasesAndScaledSegments)
{
    // The expected codes are 0 for no common point, 1 for a single point, 2 and 3 for a partial
    // overlap at the end or the start of A, and 4 when one segment holds the other or both are
    // equal. The two points of an overlap come in the direction of A: with A from 0 to 10 and B
    // from 7 to 3, they are 3 and then 7.
    struct Case {
        const char* name;
        QlPoint2D a1, a2, b1, b2;
        int code;
        QlPoint2D out1, out2;
    } cases[] = {
        {"degenerate A", {1, 1}, {1, 1}, {0, 0}, {2, 2}, 0, {}, {}},
        {"degenerate B", {0, 0}, {2, 2}, {1, 1}, {1, 1}, 0, {}, {}},
        {"right-angle crossing", {0, 0}, {10, 0}, {5, -5}, {5, 5}, 1, {5, 0}, {}},
        {"shared end, not collinear", {0, 0}, {10, 0}, {10, 0}, {10, 10}, 1, {10, 0}, {}},
        {"collinear end to end", {0, 0}, {10, 0}, {10, 0}, {20, 0}, 1, {10, 0}, {}},
        {"collinear apart", {0, 0}, {10, 0}, {11, 0}, {20, 0}, 0, {}, {}},
        {"parallel lines", {0, 0}, {10, 0}, {0, 1}, {10, 1}, 0, {}, {}},
        {"equal", {0, 0}, {10, 0}, {0, 0}, {10, 0}, 4, {0, 0}, {10, 0}},
        {"equal reversed", {0, 0}, {10, 0}, {10, 0}, {0, 0}, 4, {0, 0}, {10, 0}},
        {"overlap at a2", {0, 0}, {10, 0}, {5, 0}, {15, 0}, 2, {5, 0}, {10, 0}},
        {"overlap at a1", {5, 0}, {15, 0}, {0, 0}, {10, 0}, 3, {5, 0}, {10, 0}},
        {"B within A", {0, 0}, {10, 0}, {7, 0}, {3, 0}, 4, {3, 0}, {7, 0}},
        {"A within B", {3, 0}, {7, 0}, {0, 0}, {10, 0}, 4, {3, 0}, {7, 0}},
        {"B just outside the box", {0, 0}, {10, 0}, {0, 1e-11}, {10, 2e-11}, 0, {}, {}},
        // Data in degrees: segments of about 1e-5 cross.
        {"degree crossing", {0, 0}, {5e-6, 5e-6}, {0, 5e-6}, {5e-6, 0}, 1, {2.5e-6, 2.5e-6}, {}},
        {"degree T", {0, 0}, {1e-5, 0}, {5e-6, 0}, {5e-6, 5e-6}, 1, {5e-6, 0}, {}},
        {"degree overlap", {0, 0}, {2e-5, 0}, {1e-5, 0}, {3e-5, 0}, 2, {1e-5, 0}, {2e-5, 0}},
        // 1e-6 apart: not one line, although the cross product is tiny.
        {"degree parallel", {0, 0}, {2e-5, 0}, {1e-5, 1e-6}, {3e-5, 1e-6}, 0, {}, {}},
        {"NaN", kNodingNaN, {1, 1}, {0, 1}, {1, 0}, 0, {}, {}},
    };
    NodingTestBuild build;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at -99, a value no case expects, so a point the call has not written
        // can be told from a real result.
        QlPoint2D a1 = c.a1, a2 = c.a2, b1 = c.b1, b2 = c.b2, o1(-99, -99), o2(-99, -99);
        // ASSERT and not EXPECT: the code decides which output points are meaningful, so comparing
        // them after a wrong code would only add noise.
        ASSERT_EQ(build.IntersectLineSect(a1, a2, b1, b2, o1, o2), c.code);
        if (c.code >= 1) {
            // The degree cases have coordinates near 1e-6, where a customary tolerance such as
            // 1e-9 would still be coarse. From 8 upwards neighbouring doubles lie more than 1e-15
            // apart, so for a value like 10 this demands exact equality.
            EXPECT_NEAR(o1.x, c.out1.x, 1e-15);
            EXPECT_NEAR(o1.y, c.out1.y, 1e-15);
        }
        if (c.code >= 2) {
            EXPECT_NEAR(o2.x, c.out2.x, 1e-15);
            EXPECT_NEAR(o2.y, c.out2.y, 1e-15);
        } else {
            EXPECT_EQ(o2.x, -99);  // untouched
        }
    }
}

// ---- The grid search ------------------------------------------------------------------

namespace {

// Keeps the inputs and outputs of one search together. A line is known by its place k in ids,
// nodes[k] holds its cuts, and the cuts refer by index to the shared list of points.
struct NodingSearch {
    QlArray<int> ids;
    QlArray<QlTopoGridUnitNodesEx> nodes;
    QlArray<QlPoint2D> points;
    QlRect2D rect;
    unsigned char result = 0;

    // The points recorded on line k, "segment:x,y" sorted, duplicates gone.
    std::set<std::string> On(int k)
    {
        std::set<std::string> out;
        // Entry e of segmentNumbers and entry e of pointIndexes describe the same cut. Segments
        // count from 1: the line (0,0) (5,5) (10,0) cut at its middle vertex gives "1:5,5" and
        // "2:5,5", as the vertex belongs to both segments.
        for (int e = 0; e < nodes[k].segmentNumbers.GetSize(); ++e) {
            std::ostringstream s;
            s << nodes[k].segmentNumbers[e] << ":" << NodingText({points[nodes[k].pointIndexes[e]]});
            out.insert(s.str());
        }
        return out;
    }
};

// Runs the search over all records of the dataset. With dropFirstID the first id is left out of
// the list while its record stays in the recordset, so the search meets a line it cannot place.
NodingSearch NodingRunSearch(QlDatasetVector& dataset, int groups, bool dropFirstID = false)
{
    NodingSearch s;
    const std::vector<int> ids = ReadIDs(dataset);
    for (size_t i = dropFirstID ? 1 : 0; i < ids.size(); ++i)
        s.ids.Add(ids[i]);
    // Sized from the full id list even when one id is dropped, so a test can still look at
    // nodes[1] after the failed run.
    s.nodes.SetSize(int(ids.size()));
    // The search changes this rectangle, so it works on a copy kept in the result. A test can then
    // compare it with the bounds of the dataset.
    s.rect = dataset.GetBounds();
    QlRecordset* rs = dataset.Query(QlQueryDef());
    NodingTestBuild build;
    s.result = build.GetApartIntersectPnt(s.rect, groups, rs, s.nodes, s.points, s.ids);
    dataset.ReleaseRecordset(rs);
    return s;
}

}  // namespace

// The table pins down two rules. A point is recorded on a line only where it would cut it, so a
// line that merely ends there gets none. The group number counts leading lines: -1 compares all
// lines with each other, a positive number compares only those first lines with the rest, and 0
// leaves nothing to compare.
TEST(QlTopoBuildApartPoints, RecordingRules)
{
    OnEachProvider([](Store& store) {
        struct Case {
            const char* name;
            std::vector<NodingPts> lines;
            int groups;
            std::vector<std::set<std::string>> expected;
        } cases[] = {
            {"crossing", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, -1, {{"1:5,5"}, {"1:5,5"}}},
            {"end on an interior", {{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}}, -1, {{"1:5,0"}, {}}},
            {"ends touch", {{{0, 0}, {10, 0}}, {{10, 0}, {10, 5}}}, -1, {{}, {}}},
            {"at an interior vertex",
             {{{0, 0}, {5, 5}, {10, 0}}, {{5, 0}, {5, 10}}},
             -1,
             {{"1:5,5", "2:5,5"}, {"1:5,5"}}},
            {"overlap, code 2", {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}}, -1, {{"1:5,0"}, {"1:10,0"}}},
            {"B within A, code 4", {{{0, 0}, {10, 0}}, {{3, 0}, {7, 0}}}, -1, {{"1:3,0", "1:7,0"}, {"1:3,0", "1:7,0"}}},
            {"no cut at a self-crossing", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, -1, {{}}},
            {"first group alone", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, 2, {{}, {}}},
            {"across the groups", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, 1, {{"1:5,5"}, {"1:5,5"}}},
            {"within the second group",
             {{{20, 20}, {21, 21}}, {{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}},
             1,
             {{}, {}, {}}},
            {"no first group", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, 0, {{}, {}}},
        };
        // One store serves the whole table, so each case needs a dataset name of its own.
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "Search" + std::to_string(n++);
            QlDatasetVector* dataset = NodingDataset(store, name.c_str(), c.lines);
            ASSERT_NE(dataset, nullptr);
            NodingSearch s = NodingRunSearch(*dataset, c.groups);
            ASSERT_TRUE(s.result);
            for (size_t k = 0; k < c.expected.size(); ++k)
                EXPECT_EQ(s.On(int(k)), c.expected[k]) << "line " << k;
        }

        // The gap between two parts is no segment: nothing crosses it.
        QlDatasetVector* parts = store.NewDataset("SearchParts", QlDataset::Line);
        ASSERT_NE(parts, nullptr);
        {
            QlGeoLine twoParts;
            // With sizes 2 and 2 the parts are (0,0)-(4,0) and (6,0)-(10,0). Read as one run, the
            // points would also form (4,0)-(6,0), which the upright line at x = 5 would cross; the
            // upright line at x = 2 crosses a real segment for comparison.
            const QlPoint2D pts[] = {{0, 0}, {4, 0}, {6, 0}, {10, 0}};
            const int sizes[] = {2, 2};
            ASSERT_TRUE(twoParts.Make(pts, sizes, 2));
            Shapes shapes;
            shapes.push_back(std::make_unique<QlGeoLine>(twoParts));
            shapes.push_back(Line({{5, -5}, {5, 5}}));
            shapes.push_back(Line({{2, -5}, {2, 5}}));
            ASSERT_EQ(Write(*parts, shapes).size(), 3u);
        }
        NodingSearch s = NodingRunSearch(*parts, -1);
        ASSERT_TRUE(s.result);
        EXPECT_EQ(s.On(0), (std::set<std::string>{"1:2,0"}));
        EXPECT_TRUE(s.On(1).empty());
        EXPECT_EQ(s.On(2), (std::set<std::string>{"1:2,0"}));
    });
}

TEST(QlTopoBuildApartPoints, EmptyRecordsetUnknownIdAndInflatedRect)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* empty = store.NewDataset("SearchEmpty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        NodingSearch s = NodingRunSearch(*empty, -1);
        EXPECT_TRUE(s.result);
        EXPECT_EQ(s.points.GetSize(), 0);

        QlDatasetVector* lines = NodingDataset(store, "SearchIds", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}});
        ASSERT_NE(lines, nullptr);
        // The search grows the rectangle by this tolerance on each side. Top is the larger y, so
        // it rises while bottom falls: bounds of 0 to 10 become -0.5 to 10.5 in both directions.
        lines->SetToleranceNodeSnap(0.5);
        NodingSearch ok = NodingRunSearch(*lines, -1);
        ASSERT_TRUE(ok.result);
        EXPECT_DOUBLE_EQ(ok.rect.left, lines->GetBounds().left - 0.5);
        EXPECT_DOUBLE_EQ(ok.rect.top, lines->GetBounds().top + 0.5);
        EXPECT_DOUBLE_EQ(ok.rect.right, lines->GetBounds().right + 0.5);
        EXPECT_DOUBLE_EQ(ok.rect.bottom, lines->GetBounds().bottom - 0.5);
        // An id missing from the list: false, nothing recorded.
        NodingSearch bad = NodingRunSearch(*lines, -1, true);
        EXPECT_FALSE(bad.result);
        EXPECT_EQ(bad.points.GetSize(), 0);
        EXPECT_EQ(bad.nodes[1].segmentNumbers.GetSize(), 0);
    });
}

// ---- Line-dataset intersection ----------------------------------------------------------

TEST(QlTopoBuildLineDTIntersect, PartEdgeCases)
{
    struct Case {
        const char* name;
        std::vector<NodingPts> lines;
        int groups;
        std::multiset<std::string> pieces;
    } cases[] = {
        {"crossing", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, -1,
         NodingSet({{{0, 0}, {5, 5}}, {{5, 5}, {10, 10}}, {{0, 10}, {5, 5}}, {{5, 5}, {10, 0}}})},
        {"ends meet", {{{0, 0}, {10, 0}}, {{10, 0}, {10, 5}}}, -1, NodingSet({{{0, 0}, {10, 0}}, {{10, 0}, {10, 5}}})},
        {"end on an interior", {{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}}, -1,
         NodingSet({{{0, 0}, {5, 0}}, {{5, 0}, {10, 0}}, {{5, 0}, {5, 5}}})},
        {"overlap", {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}}, -1,
         NodingSet({{{0, 0}, {5, 0}}, {{5, 0}, {10, 0}}, {{5, 0}, {10, 0}}, {{10, 0}, {15, 0}}})},
        {"self-crossing kept", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, -1,
         NodingSet({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}})},
        {"same group", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, 2,
         NodingSet({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}})},
        {"across groups", {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}}, 1,
         NodingSet({{{0, 0}, {5, 5}}, {{5, 5}, {10, 10}}, {{0, 10}, {5, 5}}, {{5, 5}, {10, 0}}})},
        {"interior vertex", {{{0, 0}, {5, 5}, {10, 0}}, {{5, 0}, {5, 10}}}, -1,
         NodingSet({{{0, 0}, {5, 5}}, {{5, 5}, {10, 0}}, {{5, 0}, {5, 5}}, {{5, 5}, {5, 10}}})},
        // Two lines cut one segment at points equal within the interval.
        {"near-equal cut points", {{{0, 0}, {10, 0}}, {{5, -1}, {5, 1}}, {{5 + 1e-11, -1}, {5 + 1e-11, 1}}}, -1,
         NodingSet({{{0, 0}, {5, 0}},
                    {{5, 0}, {10, 0}},
                    {{5, -1}, {5, 0}},
                    {{5, 0}, {5, 1}},
                    {{5 + 1e-11, -1}, {5 + 1e-11, 0}},
                    {{5 + 1e-11, 0}, {5 + 1e-11, 1}}})},
    };
    // Cutting changes a dataset in place, so each provider and each case writes the lines afresh,
    // and only the table is shared.
    OnEachProvider([&](Store& store) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "Cut" + std::to_string(n++);
            QlDatasetVector* dataset = NodingDataset(store, name.c_str(), c.lines);
            ASSERT_NE(dataset, nullptr);
            QlTopoBuild build;
            ASSERT_TRUE(build.LineDTIntersect(dataset, c.groups));
            // The closed state has to be checked before the pieces are read, because reading them
            // runs a query on the dataset.
            EXPECT_FALSE(dataset->IsOpen());
            EXPECT_EQ(NodingPieces(*dataset), c.pieces);
        }
        // An empty dataset: true, closed.
        QlDatasetVector* empty = store.NewDataset("CutEmpty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        QlTopoBuild build;
        EXPECT_TRUE(build.LineDTIntersect(empty, -1));
        EXPECT_FALSE(empty->IsOpen());
        EXPECT_FALSE(build.LineDTIntersect(nullptr, -1));
    });
}

// The first piece keeps the record, its id and attributes; the others are
// new records without them.
TEST(QlTopoBuildLineDTIntersect, FirstPiecesKeepTheRecords)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("CutTags", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        ASSERT_TRUE(dataset->CreateField("Tag", QlFieldInfo::Int32, 4, 0));
        std::vector<int> ids;
        {
            QlRecordset* rs = dataset->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            const Shapes shapes = NodingShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, {{20, 0}, {30, 0}}});
            for (size_t i = 0; i < shapes.size(); ++i) {
                ASSERT_NE(rs->AddNew(shapes[i].get(), 0), -1);
                // The value is set between AddNew and Update, while the new record is still being
                // edited, and Update then returns its id. The three lines get the tags 7, 8 and 9.
                ASSERT_TRUE(rs->SetFieldValue(QlString("Tag"), QlVariant(int(7 + i))));
                ids.push_back(rs->Update());
                ASSERT_GT(ids.back(), 0);
            }
            dataset->ReleaseRecordset(rs);
        }
        QlTopoBuild build;
        ASSERT_TRUE(build.LineDTIntersect(dataset, -1));
        const std::vector<NodingRecord> records = NodingRead(*dataset);
        // The two crossing lines give two pieces each and the third stays whole: 2 + 2 + 1 = 5.
        // The three old records are expected first, and the two new ones after them with higher
        // ids.
        ASSERT_EQ(records.size(), 5u);
        EXPECT_EQ(records[0].id, ids[0]);
        EXPECT_EQ(NodingText(records[0].points), "0,0 5,5");
        EXPECT_EQ(records[0].tag, 7);
        EXPECT_EQ(records[1].id, ids[1]);
        EXPECT_EQ(NodingText(records[1].points), "0,10 5,5");
        EXPECT_EQ(records[1].tag, 8);
        EXPECT_EQ(records[2].id, ids[2]);
        EXPECT_EQ(records[2].tag, 9);
        // Only rules out that a tag was copied from a cut line. What an unset field reads as is
        // left open, so the check holds for a null as well as for a default value.
        for (size_t i = 3; i < records.size(); ++i) {
            EXPECT_GT(records[i].id, ids[2]);
            EXPECT_NE(records[i].tag, 7);
            EXPECT_NE(records[i].tag, 8);
        }
    });
}

// A multi-part line is cut part by part and written as single-part
// pieces; the gap between its parts is never a piece.
TEST(QlTopoBuildLineDTIntersect, PartsAreCutOnTheirOwn)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("CutParts", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        QlGeoLine twoParts;
        const QlPoint2D pts[] = {{0, 0}, {4, 0}, {6, 0}, {10, 0}};
        const int sizes[] = {2, 2};
        ASSERT_TRUE(twoParts.Make(pts, sizes, 2));
        Shapes shapes;
        shapes.push_back(std::make_unique<QlGeoLine>(twoParts));
        shapes.push_back(Line({{5, -5}, {5, 5}}));  // through the gap
        shapes.push_back(Line({{2, -5}, {2, 5}}));
        ASSERT_EQ(Write(*dataset, shapes).size(), 3u);
        QlTopoBuild build;
        ASSERT_TRUE(build.LineDTIntersect(dataset, -1));
        // Six pieces: the first part is cut at x = 2, the second part stays whole, the upright
        // line through the gap stays whole, and the one at x = 2 is cut in two.
        EXPECT_EQ(NodingPieces(*dataset), NodingSet({{{0, 0}, {2, 0}},
                                                     {{2, 0}, {4, 0}},
                                                     {{6, 0}, {10, 0}},
                                                     {{5, -5}, {5, 5}},
                                                     {{2, -5}, {2, 0}},
                                                     {{2, 0}, {2, 5}}}));
        // Covers the record that held the two-part line as well: it now keeps a single piece, and
        // its other part has moved to a record of its own.
        for (const NodingRecord& r : NodingRead(*dataset))
            EXPECT_EQ(r.parts, 1) << NodingText(r.points);
    });
}

// Bad records: lines of one point or equal points, NaN, and lines outside
// the stored bounds; none crashes, the others are cut.
TEST(QlTopoBuildLineDTIntersect, BadLinesAndMissedBounds)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("CutBad", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        ASSERT_EQ(Write(*dataset, NodingShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}})).size(), 2u);
        {
            // Whatever the provider takes of these.
            QlRecordset* rs = dataset->Query(QlQueryDef());
            ASSERT_NE(rs, nullptr);
            const Shapes bad = NodingShapes({{{3, 3}, {3, 3}, {3, 3}}, {kNodingNaN, {1, 1}}});
            for (const auto& shape : bad)
                if (rs->AddNew(shape.get(), 0) != -1)
                    rs->Update();
            dataset->ReleaseRecordset(rs);
        }
        // Stored bounds that miss the crossing of two more lines.
        ASSERT_EQ(Write(*dataset, NodingShapes({{{100, 100}, {110, 110}}, {{100, 110}, {110, 100}}})).size(), 2u);
        // The arguments are left, top, right and bottom, so the stored bounds cover the first
        // crossing at (5, 5) but not the one at (105, 105). They are set after the last write, so
        // that no write can widen them again before the cut.
        dataset->SetBounds(QlRect2D(0, 10, 10, 0));
        QlTopoBuild build;
        ASSERT_TRUE(build.LineDTIntersect(dataset, -1));
        const std::multiset<std::string> pieces = NodingPieces(*dataset);
        // Looks for single pieces and not for the whole set, since the number of bad records a
        // provider accepts is not fixed.
        EXPECT_EQ(pieces.count("0,0 5,5"), 1u);
        EXPECT_EQ(pieces.count("100,100 105,105"), 1u);
        EXPECT_EQ(pieces.count("105,105 110,100"), 1u);
    });
}

// From the window threshold on, the extent is searched in k x k windows:
// the same pieces as one pass, crossings on window edges cut once.
TEST(QlTopoBuildLineDTIntersect, WindowsGiveTheOnePassPieces)
{
    OnEachProvider([](Store& store) {
        // Seven horizontal and seven vertical lines plus 30 random ones make 44. Four windows over
        // an extent of 6 are about 1.5 wide, so the lines at 3 run along a window edge or close to
        // it, where a crossing could be found from both sides.
        std::vector<NodingPts> lines;
        for (int i = 0; i <= 6; ++i) {
            lines.push_back({{0, double(i)}, {6, double(i)}});
            lines.push_back({{double(i), 0}, {double(i), 6}});
        }
        for (const NodingPts& l : NodingSoup(30, 6, 5))
            lines.push_back(l);
        QlDatasetVector* whole = NodingDataset(store, "CutWhole", lines);
        QlDatasetVector* windowed = NodingDataset(store, "CutWindowed", lines);
        ASSERT_TRUE(whole && windowed);
        QlTopoBuild build;
        // Cut before the threshold is lowered, so this dataset gives the reference result. The
        // seam below lives in a block of its own and affects the second dataset alone.
        ASSERT_TRUE(build.LineDTIntersect(whole, -1));
        {
            NodingWindowSeam seam(4);  // k = ceil(sqrt(44 / 4)) = 4 windows a side
            ASSERT_TRUE(build.LineDTIntersect(windowed, -1));
        }
        const std::multiset<std::string> one = NodingPieces(*whole), many = NodingPieces(*windowed);
        // More than 44 * 3 = 132 pieces proves that the lines were really cut. Without this, two
        // datasets left uncut would also compare equal.
        EXPECT_GT(one.size(), lines.size() * 3);
        EXPECT_EQ(one, many);
    });
}

// More than 32767 cut points on one segment are sorted along it.
TEST(QlTopoBuildLineDTIntersect, ManyCutsOnOneSegment)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    const int n = 33000;
    // The long line runs from 33001 down to 0, against the order in which the uprights are added.
    // Cuts left in the order of the records, or sorted by rising x, would give wrong pieces.
    std::vector<NodingPts> lines{{{n + 1.0, 0}, {0, 0}}};
    for (int i = 1; i <= n; ++i)
        lines.push_back({{double(i), 0}, {double(i), 1}});
    QlDatasetVector* dataset = NodingDataset(store, "CutMany", lines);
    ASSERT_NE(dataset, nullptr);
    QlTopoBuild build;
    ASSERT_TRUE(build.LineDTIntersect(dataset, -1));
    const std::vector<NodingRecord> records = NodingRead(*dataset);
    // Each upright only touches the long line with its end and stays whole. The 33000 cuts split
    // the long line into 33001 pieces, so there are 33001 + 33000 = 66001 records.
    ASSERT_EQ(records.size(), size_t(2 * n + 1));
    // The long line's pieces run from its start downwards, one unit each.
    EXPECT_EQ(NodingText(records[0].points), NodingText({{n + 1.0, 0}, {double(n), 0}}));
    std::set<std::string> expected, got;
    for (int i = 0; i <= n; ++i)
        expected.insert(NodingText({{i + 1.0, 0}, {double(i), 0}}));
    // Picks out the pieces of the long line: both their ends lie at y = 0, while an upright has
    // one end at y = 1. The order of the records after the first does not matter, so sets are
    // compared.
    for (const NodingRecord& r : records)
        if (r.points.size() == 2 && r.points[0].y == 0 && r.points[1].y == 0)
            got.insert(NodingText(r.points));
    EXPECT_EQ(got, expected);
}

// Two layers in one dataset: crossings are cut only across the layers,
// then repeats go.
TEST(QlTopoBuildLineDTIntersect, TwoLayersThenRepeats)
{
    OnEachProvider([](Store& store) {
        const std::vector<NodingPts> layer1{{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}};
        const std::vector<NodingPts> layer2{{{0, 2}, {10, 2}}, {{0, 2}, {5, 2}}};
        // The lines of layer one must be written first, because the group number 2 passed below
        // stands for the first two records.
        std::vector<NodingPts> all = layer1;
        all.insert(all.end(), layer2.begin(), layer2.end());
        QlDatasetVector* dataset = NodingDataset(store, "CutLayers", all);
        ASSERT_NE(dataset, nullptr);
        QlTopoBuild build;
        ASSERT_TRUE(build.LineDTIntersect(dataset, 2));
        // The cut leaves 2 + 2 + 3 + 2 = 9 pieces. The two lines of layer two overlap and are not
        // cut against each other, but layer one cuts both at (2, 2), which makes their first
        // pieces equal. One of them goes and 8 remain.
        ASSERT_TRUE(build.LineDTClearRepeateLine(dataset, 2));
        // The layer-one crossing at (5, 5) stays; the second copy of
        // (0, 2)-(2, 2) goes.
        EXPECT_EQ(NodingPieces(*dataset), NodingSet({{{0, 0}, {2, 2}},
                                                     {{2, 2}, {10, 10}},
                                                     {{0, 10}, {8, 2}},
                                                     {{8, 2}, {10, 0}},
                                                     {{0, 2}, {2, 2}},
                                                     {{2, 2}, {8, 2}},
                                                     {{8, 2}, {10, 2}},
                                                     {{2, 2}, {5, 2}}}));
    });
}

// ---- Repeated lines -------------------------------------------------------------------------

TEST(QlTopoBuildLineDTClearRepeateLine, PartEdgeCases)
{
    // Of several equal lines the first record stays, whatever the direction of the others: of the
    // copies 0, 1 and 2 only 0 is kept. Equality needs both ends to match, as a shared midpoint is
    // not enough, and lines of three points are left alone even when they are equal.
    struct Case {
        const char* name;
        std::vector<NodingPts> lines;
        std::vector<size_t> kept;  // indexes of the lines that stay
    } cases[] = {
        {"no repeats", {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}}, {0, 1}},
        {"same direction", {{{0, 0}, {1, 0}}, {{0, 0}, {1, 0}}}, {0}},
        {"opposite direction", {{{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}}, {0}},
        {"three copies", {{{0, 0}, {1, 1}}, {{1, 1}, {0, 0}}, {{0, 0}, {1, 1}}, {{5, 5}, {6, 5}}}, {0, 3}},
        // Two different lines crossing at their common midpoint both stay.
        {"crossing at the midpoint", {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}}, {0, 1}},
        {"three points never", {{{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {1, 0}, {2, 0}}}, {0, 1}},
        {"ends within the interval", {{{0, 0}, {1, 0}}, {{1e-11, 0}, {1, 1e-11}}}, {0}},
    };
    OnEachProvider([&](Store& store) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string name = "Rep" + std::to_string(n++);
            QlDatasetVector* dataset = store.NewDataset(name.c_str(), QlDataset::Line);
            ASSERT_NE(dataset, nullptr);
            const std::vector<int> ids = Write(*dataset, NodingShapes(c.lines));
            QlTopoBuild build;
            ASSERT_TRUE(build.LineDTClearRepeateLine(dataset, -1));
            std::vector<int> expected;
            for (size_t k : c.kept)
                expected.push_back(ids[k]);
            // Compares ids and not shapes, since equal lines look the same and only the id shows
            // which copy survived. The order counts too, so the kept indexes are listed in rising
            // order.
            EXPECT_EQ(ReadIDs(*dataset), expected);
        }
        QlDatasetVector* empty = store.NewDataset("RepEmpty", QlDataset::Line);
        ASSERT_NE(empty, nullptr);
        QlTopoBuild build;
        // An empty dataset gives false here, whereas LineDTIntersect returns true for one.
        EXPECT_FALSE(build.LineDTClearRepeateLine(empty, -1));
        EXPECT_FALSE(build.LineDTClearRepeateLine(nullptr, -1));
    });
}

// Midpoints equal within the interval on either side of a cell border, and
// lines outside the stored bounds, are found.
TEST(QlTopoBuildLineDTClearRepeateLine, CellBordersAndMissedBounds)
{
    OnEachProvider([](Store& store) {
        // Three lines: g = 2, the cell border at x = 5 (bounds 0 to 10).
        std::vector<NodingPts> lines{{{0, 0}, {10, 10}},
                                     {{4, 3}, {6 - 2e-11, 3}},
                                     {{4 + 2e-11, 3}, {6, 3}}};
        QlDatasetVector* dataset = store.NewDataset("RepBorder", QlDataset::Line);
        ASSERT_NE(dataset, nullptr);
        const std::vector<int> ids = Write(*dataset, NodingShapes(lines));
        QlTopoBuild build;
        // The ends of the two short lines differ by 2e-11, well within this interval. Their
        // midpoints lie at 5 - 1e-11 and 5 + 1e-11, on either side of the border, so a search
        // confined to the cell of each line would miss the pair.
        build.SetInterval(1e-10);
        ASSERT_TRUE(build.LineDTClearRepeateLine(dataset, -1));
        EXPECT_EQ(ReadIDs(*dataset), (std::vector<int>{ids[0], ids[1]}));

        QlDatasetVector* outside = store.NewDataset("RepOutside", QlDataset::Line);
        ASSERT_NE(outside, nullptr);
        const std::vector<int> more =
            Write(*outside, NodingShapes({{{0, 0}, {1, 1}}, {{50, 50}, {60, 50}}, {{60, 50}, {50, 50}}}));
        // The bounds cover only the first line. The other two share the midpoint (55, 50) far
        // outside and must still be matched, although they run in opposite directions.
        outside->SetBounds(QlRect2D(0, 1, 1, 0));
        ASSERT_TRUE(build.LineDTClearRepeateLine(outside, -1));
        EXPECT_EQ(ReadIDs(*outside), (std::vector<int>{more[0], more[1]}));
    });
}

// A file database opened read-only refuses every write: both operations stop
// with false and a record 11030, and the lines stay as they were.
TEST(QlTopoBuildLineDTIntersect, RefusedWrites)
{
    // Declared first and therefore destroyed last, after the source that is opened in it.
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    // Holds work for both operations: the first two lines cross, and the last two are one line in
    // both directions. Without something to write, neither call would meet the refusal.
    const std::vector<NodingPts> lines{{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, {{20, 0}, {21, 0}}, {{21, 0}, {20, 0}}};
    const SourcePtr source = ReadOnlyLines(folder, [&](QlDatasetVector& dataset) {
        ASSERT_EQ(Write(dataset, NodingShapes(lines)).size(), lines.size());
    });
    ASSERT_NE(source, nullptr);
    QlDatasetVector* dataset = LinesOf(*source);
    const std::multiset<std::string> before = NodingPieces(*dataset);
    ASSERT_EQ(before.size(), lines.size());
    QlTopoBuild build;
    for (int operation = 0; operation < 2; ++operation) {
        SCOPED_TRACE(operation);
        // Starts as true, so the false expected below can only come from the call itself.
        unsigned char result = 1;
        int records = 0;
        for (const QlLogItem& item : Logged([&] {
                 result = operation == 0 ? build.LineDTIntersect(dataset, -1) : build.LineDTClearRepeateLine(dataset, -1);
             }))
            records += item.m_nResID == 11030;
        EXPECT_FALSE(result);
        EXPECT_GE(records, 1);
        // Checked after each operation, so the second one is known to start from the same lines as
        // the first.
        EXPECT_EQ(NodingPieces(*dataset), before);
    }
    source->Close();
}

// Records that are no lines (a drawing dataset takes any geometry) are
// passed over: the lines are cut, the point and the region stay.
TEST(QlTopoBuildLineDTIntersect, OtherGeometriesArePassedOver)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* dataset = store.NewDataset("CutDrawing", QlDataset::CAD);
        if (!dataset)
            GTEST_SKIP() << "the provider makes no drawing dataset";
        Shapes shapes = NodingShapes({{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}});
        shapes.push_back(Point(5, 5));
        shapes.push_back(Square(2, 2, 6));
        const std::vector<int> ids = Write(*dataset, shapes);
        ASSERT_EQ(ids.size(), 4u);
        QlTopoBuild build;
        ASSERT_TRUE(build.LineDTIntersect(dataset, -1));
        ASSERT_TRUE(build.LineDTClearRepeateLine(dataset, -1));
        const std::vector<NodingRecord> records = NodingRead(*dataset);
        // The two lines become four pieces, and with the point and the region that makes 6. The
        // first pieces keep the places 0 and 1, so the point and the region are still found at 2
        // and 3, ahead of the new records.
        ASSERT_EQ(records.size(), 6u);
        EXPECT_EQ(records[2].id, ids[2]);
        EXPECT_EQ(records[2].parts, 0);  // not a line
        EXPECT_EQ(records[3].id, ids[3]);
        EXPECT_EQ(records[3].parts, 0);
    });
}
