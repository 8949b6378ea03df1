// Line and point overlay into a result recordset on both providers: the
// modes, overlapping regions, holes, boundaries, the values carried over,
// progress, and refused or failing input.
#include "Topology/QlTopoOverlay.h"

#include "Base/QlProgress.h"
#include "Base/QlRegistry.h"
#include "Base/QlTextCodec.h"
#include "Engine/QlFieldInfo.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoOperator.h"

#include "TopoTestKit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>

using namespace TopoTestKit;

namespace {

// Stands for a null RCODE when results are read back. The zones in these tests use codes from 0 to
// 200, so it cannot be mistaken for a region's code.
const int kLinesOverlayNoCode = -999;

// A region of the rings given as corner lists (closed here).
std::unique_ptr<QlGeometry> LinesOverlayRegion(const std::vector<std::vector<QlPoint2D>>& rings)
{
    // Make takes the rings' points in one flat array plus a count per ring. A box with a square
    // hole becomes 10 points and the counts 5 and 5, since each ring repeats its first corner. A
    // ring must have at least one corner, as front() is read.
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        points.push_back(ring.front());
        counts.push_back(int(ring.size()) + 1);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// The corners run counterclockwise and are left open for LinesOverlayRegion to close. Holes are
// made with the same function and so wind the same way as the outer ring; direction does not mark
// a hole here.
std::vector<QlPoint2D> LinesOverlayBox(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A region of the layer with its CODE.
struct LinesOverlayZone {
    std::vector<std::vector<QlPoint2D>> rings;
    int code;
};

// Source "S" (NAME text, SIZE double), overlay "B" (CODE), result "R"
// (RNAME, RSIZE, RCODE) with the lists mapping them in that order.
struct LinesOverlayRun {
    QlDatasetVector* source = nullptr;
    QlDatasetVector* overlay = nullptr;
    QlDatasetVector* result = nullptr;
    // resultFields holds the targets of the source fields first and those of the overlay fields
    // after them, so its length has to be the sum of the other two: NAME, SIZE and CODE go to
    // RNAME, RSIZE and RCODE.
    QlArray<QlString> sourceFields, overlayFields, resultFields;
    // By index: sourceIDs[i] is the record of shapes[i], overlayIDs[k] that of zones[k]. The tests
    // with the fault wrapper use these ids to pick out single records.
    std::vector<int> sourceIDs, overlayIDs;
};

// Creates the datasets and fields, fills the source and overlay layers and leaves the result
// empty. An ASSERT here ends only this function, so the tests follow the call with
// ASSERT_FALSE(HasFatalFailure()) before they go on.
void LinesOverlayMake(Store& store, LinesOverlayRun& run, QlDataset::DatasetType kind, const Shapes& shapes,
                      const std::vector<LinesOverlayZone>& zones)
{
    run.source = store.NewDataset("S", kind);
    run.overlay = store.NewDataset("B", QlDataset::Region);
    run.result = store.NewDataset("R", kind);
    ASSERT_TRUE(run.source && run.overlay && run.result);
    ASSERT_TRUE(run.source->CreateField("NAME", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(run.source->CreateField("SIZE", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(run.overlay->CreateField("CODE", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(run.result->CreateField("RNAME", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(run.result->CreateField("RSIZE", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(run.result->CreateField("RCODE", QlFieldInfo::Int32, 4, 0));
    QlRecordset* rs = run.source->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    for (size_t i = 0; i < shapes.size(); ++i) {
        ASSERT_NE(rs->AddNew(shapes[i].get(), 0), -1);
        // The second record's NAME stays null.
        if (i != 1)
            rs->SetFieldValue(QlString("NAME"), QlVariant(QlString(("s" + std::to_string(i)).c_str())));
        // SIZE is the index plus 0.5, exact in a double, so a result record can be traced to its
        // shape even when NAME is null: 1.5 is shape 1.
        rs->SetFieldValue(QlString("SIZE"), QlVariant(0.5 + double(i)));
        run.sourceIDs.push_back(rs->Update());
    }
    run.source->ReleaseRecordset(rs);
    rs = run.overlay->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    for (const auto& zone : zones) {
        auto region = LinesOverlayRegion(zone.rings);
        ASSERT_NE(rs->AddNew(region.get(), 0), -1);
        rs->SetFieldValue(QlString("CODE"), QlVariant(zone.code));
        run.overlayIDs.push_back(rs->Update());
    }
    run.overlay->ReleaseRecordset(rs);
    for (const char* name : {"NAME", "SIZE"})
        run.sourceFields.Add(name);
    run.overlayFields.Add("CODE");
    for (const char* name : {"RNAME", "RSIZE", "RCODE"})
        run.resultFields.Add(name);
}

// What a result record holds.
struct LinesOverlayRecord {
    // The point encoding keeps the tests' points apart in one number: (21, 5) becomes 21005 and
    // (0, 5) becomes 5.
    double measure;  // a line's length; a point's x * 1000 + y
    std::string name;  // "-" when null
    double size;       // -1 when null
    int code;          // kLinesOverlayNoCode when null
    bool operator<(const LinesOverlayRecord& o) const
    {
        return std::tie(code, measure, name) < std::tie(o.code, o.measure, o.name);
    }
};

// Records come back sorted, so comparisons do not depend on the order in which the overlay wrote
// them. A dataset that cannot be queried gives an empty list, the same as an empty result.
std::vector<LinesOverlayRecord> LinesOverlayRead(QlDatasetVector& result)
{
    std::vector<LinesOverlayRecord> records;
    QlRecordset* rs = result.Query(QlQueryDef());
    if (!rs)
        return records;
    // One geometry pointer serves the whole loop: it starts null, GetGeometry may replace what it
    // points to, and the last object is deleted once after the loop.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        // The defaults stand for null, so a field that is null or cannot be read keeps its marker:
        // "-" for the name, -1 for the size.
        LinesOverlayRecord record{0, "-", -1, kLinesOverlayNoCode};
        if (rs->GetGeometry(geometry) && geometry) {
            // A line's length is rounded to six decimals, so the square root of 8 reads as
            // 2.828427 and can be compared with ==. A point's encoded value is left exact.
            if (auto* point = dynamic_cast<QlGeoPoint*>(geometry))
                record.measure = point->GetPoint().x * 1000 + point->GetPoint().y;
            else
                record.measure = std::round(geometry->GetLength() * 1e6) / 1e6;
        }
        QlVariant value;
        if (rs->GetFieldValue(QlString("RNAME"), value) && value.GetType() != QlVariant::VarNull)
            record.name = value.ToString().Cstr();
        if (rs->GetFieldValue(QlString("RSIZE"), value) && value.GetType() != QlVariant::VarNull)
            record.size = value.ToDouble();
        if (rs->GetFieldValue(QlString("RCODE"), value) && value.GetType() != QlVariant::VarNull)
            record.code = value.ToInt();
        records.push_back(record);
    }
    delete geometry;
    result.ReleaseRecordset(rs);
    std::sort(records.begin(), records.end());
    return records;
}

// Runs line (lines true) or point overlay over fresh queries; the result
// through a recordset of the result dataset, released after.
unsigned char LinesOverlayDo(LinesOverlayRun& run, bool lines, int mode, QlRecordset* sourceRs = nullptr,
                             QlRecordset* overlayRs = nullptr, QlRecordset* resultRs = nullptr)
{
    // An argument left null is replaced by the fresh query. The releases at the end cover the
    // three recordsets made here; one passed in stays with its caller.
    QlRecordset* a = run.source->Query(QlQueryDef());
    QlRecordset* b = run.overlay->Query(QlQueryDef());
    QlRecordset* r = run.result->Query(QlQueryDef());
    QlTopoOverlay overlay;
    const auto m = QlTopoOverlay::QlTopoOverlayMode(mode);
    QlRecordset* s = sourceRs ? sourceRs : a;
    QlRecordset* o = overlayRs ? overlayRs : b;
    QlRecordset* w = resultRs ? resultRs : r;
    const unsigned char ok =
        lines ? overlay.OverlayLines(s, o, w, run.sourceFields, run.overlayFields, run.resultFields, m)
              : overlay.OverlayPoints(s, o, w, run.sourceFields, run.overlayFields, run.resultFields, m);
    run.source->ReleaseRecordset(a);
    run.overlay->ReleaseRecordset(b);
    run.result->ReleaseRecordset(r);
    return ok;
}

// The level-400 and level-200 ids of the overlay's records.
std::vector<int> LinesOverlayIDs(const std::vector<QlLogItem>& items, QlLogFile::LogLevelType level)
{
    // The path is matched by its beginning, so records from source files whose names start with
    // QlTopoOverlay count; those of the engine or the grid operators do not.
    std::vector<int> ids;
    for (const QlLogItem& item : items)
        if (item.m_level == level && std::string(item.m_strCodeFile.Cstr()).find("Src/Topology/QlTopoOverlay") == 0)
            ids.push_back(item.m_nResID);
    return ids;
}

// Needed before LinesOverlayMake can run again on the same store, since it uses the names S, B and
// R each time.
void LinesOverlayDrop(Store& store)
{
    for (const char* name : {"S", "B", "R"})
        store.Get()->DeleteDataset(QlString(name));
}

// Expected records: (measure, code); the source values are checked apart.
using LinesOverlayPairs = std::vector<std::pair<double, int>>;

LinesOverlayPairs LinesOverlayPairsOf(const std::vector<LinesOverlayRecord>& records)
{
    // Sorted anew: the records come ordered by code first, while the pairs compare by measure
    // first. The expected lists are sorted in the same way.
    LinesOverlayPairs pairs;
    for (const auto& r : records)
        pairs.emplace_back(r.measure, r.code);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace

// The line cases, one line each, per mode: lengths and the region codes.
TEST(QlTopoOverlayLines, ModesOverTheLineCases)
{
    const double d = std::sqrt(8.0);
    // The parts of one line in one region form one record: crossing the hole, the stretches 0 to 4
    // and 6 to 10 give a single record of length 8, and erase puts the two outer ends and the
    // stretch over the hole together as 4.
    const struct {
        const char* what;
        std::vector<QlPoint2D> line;
        std::vector<LinesOverlayZone> zones;
        // Intersect takes the regions in order and stops once the pieces add up to the line's
        // length. For the line from -1 to 7 through [0, 4] and [2, 6], region 1 takes 4 of 8 and
        // region 2 its own 4, the shared 2 counted twice. Identity cuts each piece from what is
        // left, so region 2 gets 2. Inside both regions, a line of 4 is used up by region 1 and
        // region 2 gets none.
        LinesOverlayPairs intersect, erase, identity;
    } cases[] = {
        {"crossing two disjoint regions",
         {{-1, 1}, {7, 1}},
         {{{LinesOverlayBox(0, 0, 2, 2)}, 1}, {{LinesOverlayBox(4, 0, 6, 2)}, 2}},
         {{2, 1}, {2, 2}},
         {{4, kLinesOverlayNoCode}},
         {{4, kLinesOverlayNoCode}, {2, 1}, {2, 2}}},
        {"wholly inside two overlapping regions",
         {{3, 5}, {7, 5}},
         {{{LinesOverlayBox(0, 0, 10, 10)}, 1}, {{LinesOverlayBox(2, 2, 8, 8)}, 2}},
         {{4, 1}},
         {},
         {{4, 1}}},
        {"through two overlapping regions",
         {{-1, 2}, {7, 2}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}, {{LinesOverlayBox(2, 0, 6, 4)}, 2}},
         {{4, 1}, {4, 2}},
         {{2, kLinesOverlayNoCode}},
         {{2, kLinesOverlayNoCode}, {4, 1}, {2, 2}}},
        {"wholly inside a region", {{1, 1}, {3, 3}}, {{{LinesOverlayBox(0, 0, 4, 4)}, 1}}, {{d, 1}}, {}, {{d, 1}}},
        {"outside every region",
         {{5, 5}, {7, 7}},
         {{{LinesOverlayBox(0, 0, 1, 1)}, 1}},
         {},
         {{d, kLinesOverlayNoCode}},
         {{d, kLinesOverlayNoCode}}},
        {"crossing a hole",
         {{-1, 5}, {11, 5}},
         {{{LinesOverlayBox(0, 0, 10, 10), LinesOverlayBox(4, 4, 6, 6)}, 3}},
         {{8, 3}},
         {{4, kLinesOverlayNoCode}},
         {{4, kLinesOverlayNoCode}, {8, 3}}},
        {"through a vertex into the region",
         {{-2, -2}, {2, 2}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}},
         {{d, 1}},
         {{d, kLinesOverlayNoCode}},
         {{d, kLinesOverlayNoCode}, {d, 1}}},
        // The boundary is the region's: erase drops a part along it,
        // identity writes that part once, as the inside piece.
        {"along an edge and beyond it",
         {{-1, 0}, {5, 0}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}},
         {{4, 1}},
         {{2, kLinesOverlayNoCode}},
         {{2, kLinesOverlayNoCode}, {4, 1}}},
        {"along a hole's edge",
         {{4, 4}, {6, 4}},
         {{{LinesOverlayBox(0, 0, 10, 10), LinesOverlayBox(4, 4, 6, 6)}, 3}},
         {{2, 3}},
         {},
         {{2, 3}}},
        {"along the shared edge of two adjacent regions",
         {{2, 0}, {2, 2}},
         {{{LinesOverlayBox(0, 0, 2, 2)}, 1}, {{LinesOverlayBox(2, 0, 4, 2)}, 2}},
         {{2, 1}},
         {},
         {{2, 1}}},
        // Intersect clips every region from the whole line: the shared part
        // goes to both.
        {"along the shared edge and beyond it",
         {{2, -1}, {2, 3}},
         {{{LinesOverlayBox(0, 0, 2, 2)}, 1}, {{LinesOverlayBox(2, 0, 4, 2)}, 2}},
         {{2, 1}, {2, 2}},
         {{2, kLinesOverlayNoCode}},
         {{2, kLinesOverlayNoCode}, {2, 1}}},
        {"touching a corner from outside",
         {{-1, 1}, {1, -1}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}},
         {},
         {{d, kLinesOverlayNoCode}},
         {{d, kLinesOverlayNoCode}}},
        // The line's bounds meet the region's, its segments do not.
        {"around a region",
         {{-1, 5}, {5, 5}, {5, -1}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}},
         {},
         {{12, kLinesOverlayNoCode}},
         {{12, kLinesOverlayNoCode}}},
        {"around a region and into it by its last segment",
         {{-1, 5}, {5, 5}, {5, 2}, {3, 2}},
         {{{LinesOverlayBox(0, 0, 4, 4)}, 1}},
         {{1, 1}},
         {{10, kLinesOverlayNoCode}},
         {{10, kLinesOverlayNoCode}, {1, 1}}},
    };
    OnEachProvider([&](Store& store) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            LinesOverlayRun run;
            Shapes shapes;
            shapes.push_back(Line(c.line));
            LinesOverlayMake(store, run, QlDataset::Line, shapes, c.zones);
            ASSERT_FALSE(HasFatalFailure());
            // The datasets are filled once and serve the three modes, 0 intersect, 1 erase and 2
            // identity; the overlay must leave source and regions as they were.
            for (int mode : {0, 1, 2}) {
                SCOPED_TRACE("mode " + std::to_string(mode));
                EXPECT_TRUE(LinesOverlayDo(run, true, mode));
                const auto records = LinesOverlayRead(*run.result);
                LinesOverlayPairs expected = mode == 0 ? c.intersect : mode == 1 ? c.erase : c.identity;
                // Rounded as LinesOverlayRead rounds, otherwise the square root of 8 would not
                // equal 2.828427.
                for (auto& e : expected)
                    e.first = std::round(e.first * 1e6) / 1e6;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(LinesOverlayPairsOf(records), expected);
                // Each piece carries the values of the source line, outside pieces too.
                for (const auto& r : records) {
                    EXPECT_EQ(r.name, "s0");
                    EXPECT_DOUBLE_EQ(r.size, 0.5);
                }
                // The overlay adds to the result dataset, so records of one mode would be counted
                // in the next.
                ASSERT_TRUE(run.result->Truncate());
            }
            LinesOverlayDrop(store);
        }
    });
}

// Points: the boundary counts, the smallest region of the cell wins, a
// hole and the outside of the grid hold none; other modes behave as 2.
TEST(QlTopoOverlayLines, PointModes)
{
    // Zone 2 lies within zone 1, area 4 against 100, so the point (3, 3) shows that the smaller
    // region wins even though it comes later in the overlay. For lines, in contrast, the order of
    // the regions decides.
    const std::vector<LinesOverlayZone> zones = {
        {{LinesOverlayBox(0, 0, 10, 10)}, 1},
        {{LinesOverlayBox(2, 2, 4, 4)}, 2},
        {{LinesOverlayBox(20, 0, 30, 10), LinesOverlayBox(24, 4, 26, 6)}, 3},
    };
    // (3,3) in 1 and 2; (0,5) on 1's edge; (21,5) in 3; (25,5) in 3's
    // hole; (20,20) outside the grid.
    const std::vector<QlPoint2D> points = {{3, 3}, {0, 5}, {21, 5}, {25, 5}, {20, 20}};
    const LinesOverlayPairs inside = {{3003, 2}, {5, 1}, {21005, 3}};
    const LinesOverlayPairs outside = {{25005, kLinesOverlayNoCode}, {20020, kLinesOverlayNoCode}};
    OnEachProvider([&](Store& store) {
        LinesOverlayRun run;
        Shapes shapes;
        for (const auto& p : points)
            shapes.push_back(Point(p.x, p.y));
        LinesOverlayMake(store, run, QlDataset::Point, shapes, zones);
        ASSERT_FALSE(HasFatalFailure());
        // Lines are refused for a mode outside 0 to 2, while points take the four such numbers
        // here as identity and write inside and outside alike: five records, against three for
        // intersect and two for erase.
        for (int mode : {0, 1, 2, 3, 5, 255, -1}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            EXPECT_TRUE(LinesOverlayDo(run, false, mode));
            const auto records = LinesOverlayRead(*run.result);
            LinesOverlayPairs expected;
            if (mode != 1)
                expected.insert(expected.end(), inside.begin(), inside.end());
            if (mode != 0)
                expected.insert(expected.end(), outside.begin(), outside.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(LinesOverlayPairsOf(records), expected);
            for (const auto& r : records) {
                // Point i has SIZE i + 0.5, NAME "s<i>" (null for i = 1).
                const auto at = std::find_if(points.begin(), points.end(), [&](const QlPoint2D& p) {
                    return p.x * 1000 + p.y == r.measure;
                });
                ASSERT_NE(at, points.end());
                const int i = int(at - points.begin());
                EXPECT_DOUBLE_EQ(r.size, i + 0.5);
                EXPECT_EQ(r.name, i == 1 ? std::string("-") : "s" + std::to_string(i));
                if (mode == 1) {
                    EXPECT_EQ(r.code, kLinesOverlayNoCode);
                }
            }
            ASSERT_TRUE(run.result->Truncate());
        }
        LinesOverlayDrop(store);
    });
}

// Regions of many vertices, one with a hole, and points on their vertices,
// on and just beside their edges and on a lattice over them: each point
// has the region (or none) that the region's own test gives it.
TEST(QlTopoOverlayLines, PointsAgreeWithTheRegionTest)
{
    std::vector<QlPoint2D> star;
    // Steps of 9 degrees; radii of 10 and 6 take turns, which gives 20 spikes with notches between
    // them and 40 edges at many slopes.
    for (int k = 0; k < 40; ++k) {
        const double angle = k * 3.141592653589793 / 20, radius = k % 2 ? 6 : 10;
        star.push_back({radius * std::cos(angle), radius * std::sin(angle)});
    }
    // The two regions are far apart, the star within x 10 and the triangle from x 30 on, so a
    // point can lie in one of them at most and the order of the regions does not matter.
    const std::vector<LinesOverlayZone> zones = {
        {{star, LinesOverlayBox(-2, -2, 2, 2)}, 1},
        {{{{30, 0}, {45, 2}, {32, 14}}}, 2},
    };
    std::vector<QlPoint2D> points;
    for (const auto& zone : zones)
        for (const auto& ring : zone.rings)
            for (size_t k = 0; k < ring.size(); ++k) {
                const QlPoint2D& a = ring[k];
                const QlPoint2D& b = ring[(k + 1) % ring.size()];
                const QlPoint2D mid((a.x + b.x) / 2, (a.y + b.y) / 2);
                // Four points per edge: its first vertex, its middle, and two points 1e-6 off the
                // middle, close enough to tell a boundary hit from a near miss. The 47 edges give
                // 188 points.
                points.push_back(a);
                points.push_back(mid);
                points.push_back({mid.x + 1e-6, mid.y});
                points.push_back({mid.x - 1e-6, mid.y - 1e-6});
            }
    // 36 by 18 points from x -11 to 45 and y -11 to 14.5, which covers the bounds of both regions,
    // the hole and the gap between them.
    for (int i = 0; i < 36; ++i)
        for (int j = 0; j < 18; ++j)
            points.push_back({-11 + 1.6 * i, -11 + 1.5 * j});
    std::vector<std::unique_ptr<QlGeometry>> regions;
    for (const auto& zone : zones)
        regions.push_back(LinesOverlayRegion(zone.rings));
    // By point (its SIZE is its index + 0.5): the region code or none.
    std::map<int, int> expected;
    for (size_t i = 0; i < points.size(); ++i) {
        expected[int(i)] = kLinesOverlayNoCode;
        for (size_t k = 0; k < regions.size(); ++k)
            if (static_cast<QlGeoRegion*>(regions[k].get())->PtInRegion(points[i], 1)) {
                expected[int(i)] = zones[k].code;
                break;
            }
    }
    OnEachProvider([&](Store& store) {
        LinesOverlayRun run;
        Shapes shapes;
        for (const auto& p : points)
            shapes.push_back(Point(p.x, p.y));
        LinesOverlayMake(store, run, QlDataset::Point, shapes, zones);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(LinesOverlayDo(run, false, 2));
        // The cast drops the 0.5 again: a size of 17.5 is point 17. A point missing from the
        // result leaves its key out and the maps differ.
        std::map<int, int> got;
        for (const auto& r : LinesOverlayRead(*run.result))
            got[int(r.size)] = r.code;
        EXPECT_EQ(got, expected);
        LinesOverlayDrop(store);
    });
}

namespace {

// A recordset of a provider with faults set by the test: SeekID failing,
// AddNew answering a fixed value (the inner record not added), geometries
// that cannot be read or are replaced, bounds that cannot be had.
class LinesOverlayRs : public QlRecordset {
public:
    // The wrapper borrows the inner recordset: it neither closes nor releases it on its own, and
    // the inner one has to outlive it.
    explicit LinesOverlayRs(QlRecordset& inner) : m_inner(inner) {}
    // The faults are set before the call under test. With the flags clear and the lists empty the
    // wrapper acts as the inner recordset does, apart from counting the updates.
    bool failSeek = false;
    bool failBounds = false;
    // When set, AddNew answers addNewAnswer and the inner recordset sees no call, so no record is
    // opened. The overlay must not call Update after that, which is why updates are counted.
    bool fixAddNew = false;
    int addNewAnswer = 0;
    int updates = 0;
    std::vector<int> unreadable;
    // Record id -> the geometry it reads as.
    std::map<int, const QlGeometry*> replaced;

    // These calls go straight to the inner recordset, so the overlay meets the real provider apart
    // from the methods that carry a fault: GetGeometry, SeekID, AddNew and ComputeBounds. A
    // virtual added to QlRecordset would need forwarding here as well.
    unsigned char IsEmpty() override { return m_inner.IsEmpty(); }
    unsigned char IsBOF() override { return m_inner.IsBOF(); }
    unsigned char IsEOF() override { return m_inner.IsEOF(); }
    void Close() override { m_inner.Close(); }
    unsigned char GetFieldValue(int i, QlVariant& v) override { return m_inner.GetFieldValue(i, v); }
    unsigned char GetFieldValue(const QlString& n, QlVariant& v) override { return m_inner.GetFieldValue(n, v); }
    unsigned char SetFieldValue(int i, const QlString& v) override { return m_inner.SetFieldValue(i, v); }
    unsigned char SetFieldValue(int i, const QlVariant& v) override { return m_inner.SetFieldValue(i, v); }
    unsigned char SetFieldValue(const QlString& n, const QlString& v) override { return m_inner.SetFieldValue(n, v); }
    unsigned char SetFieldValue(const QlString& n, const QlVariant& v) override { return m_inner.SetFieldValue(n, v); }
    unsigned char SetFieldValueNull(int i) override { return m_inner.SetFieldValueNull(i); }
    unsigned char SetFieldValueNull(const QlString& n) override { return m_inner.SetFieldValueNull(n); }
    unsigned char FindFirst(const QlString& c) override { return m_inner.FindFirst(c); }
    unsigned char FindLast(const QlString& c) override { return m_inner.FindLast(c); }
    unsigned char FindNext(const QlString& c) override { return m_inner.FindNext(c); }
    unsigned char FindPrev(const QlString& c) override { return m_inner.FindPrev(c); }
    unsigned char Move(int rows) override { return m_inner.Move(rows); }
    unsigned char MoveFirst() override { return m_inner.MoveFirst(); }
    unsigned char MoveLast() override { return m_inner.MoveLast(); }
    unsigned char MoveNext() override { return m_inner.MoveNext(); }
    unsigned char MovePrev() override { return m_inner.MovePrev(); }
    unsigned char MoveTo(int position) override { return m_inner.MoveTo(position); }
    int GetRecordCount() override { return m_inner.GetRecordCount(); }
    unsigned char GetFieldInfos(QlFieldInfos& f) override { return m_inner.GetFieldInfos(f); }
    unsigned char GetFieldInfo(int i, QlFieldInfo& f) override { return m_inner.GetFieldInfo(i, f); }
    unsigned char GetFieldInfo(const QlString& n, QlFieldInfo& f) override { return m_inner.GetFieldInfo(n, f); }
    int GetFieldCount() override { return m_inner.GetFieldCount(); }
    unsigned char DeleteAll() override { return m_inner.DeleteAll(); }
    QlVariant Statistic(const QlString& f, QlStatisticMode m) override { return m_inner.Statistic(f, m); }
    unsigned char Refresh() override { return m_inner.Refresh(); }
    unsigned char CopyField(const QlString& s, const QlString& d) override { return m_inner.CopyField(s, d); }
    int GetID() override { return m_inner.GetID(); }
    // GetGeometryDirect is not touched by unreadable or replaced; the geometry faults act on
    // GetGeometry alone.
    unsigned char GetGeometryDirect(QlGeometry*& g) override { return m_inner.GetGeometryDirect(g); }
    unsigned char GetGeometry(QlGeometry*& g) override
    {
        // The record is identified through the inner id, so a fault stays with its record wherever
        // the cursor moves. An id in both lists fails to read, as unreadable is looked up first.
        // On that failure g is left as it was.
        const int id = m_inner.GetID();
        if (std::find(unreadable.begin(), unreadable.end(), id) != unreadable.end())
            return 0;
        const auto at = replaced.find(id);
        if (at == replaced.end())
            return m_inner.GetGeometry(g);
        // The caller gives up the old geometry and gets a clone of its own, so it may change or
        // delete it; the map's object serves later reads as well and has to outlive the run. g
        // must therefore be null or a heap object that the caller owns.
        delete g;
        g = QlGeoFactory::CloneGeometry(at->second);
        return g != nullptr;
    }
    unsigned char SetGeometry(QlGeometry& g) override { return m_inner.SetGeometry(g); }
    unsigned char SeekID(int id) override { return failSeek ? 0 : m_inner.SeekID(id); }
    int Update() override
    {
        ++updates;
        return m_inner.Update();
    }
    unsigned char CancelUpdate() override { return m_inner.CancelUpdate(); }
    unsigned char Edit() override { return m_inner.Edit(); }
    int AddNew(QlGeometry* g, unsigned char flag) override { return fixAddNew ? addNewAnswer : m_inner.AddNew(g, flag); }
    unsigned char Delete() override { return m_inner.Delete(); }
    void FlushCurrentRecord() override { m_inner.FlushCurrentRecord(); }
    unsigned char CanTransact() override { return m_inner.CanTransact(); }
    unsigned char CanUpdate() override { return m_inner.CanUpdate(); }
    unsigned char CanAppend() override { return m_inner.CanAppend(); }
    unsigned char IsSupport(QlEngAction a) override { return m_inner.IsSupport(a); }
    unsigned char ComputeBounds(QlRect2D& b, double& z0, double& z1) override
    {
        return failBounds ? 0 : m_inner.ComputeBounds(b, z0, z1);
    }
    unsigned char Lock() override { return m_inner.Lock(); }
    unsigned char UnLock() override { return m_inner.UnLock(); }
    QlString GetRecordCheckedBy() override { return m_inner.GetRecordCheckedBy(); }
    unsigned char UndoCheckOutCurrent(unsigned char k) override { return m_inner.UndoCheckOutCurrent(k); }
    unsigned char CheckInCurrent(unsigned char k) override { return m_inner.CheckInCurrent(k); }
    unsigned char CheckOutCurrent() override { return m_inner.CheckOutCurrent(); }
    unsigned char UndoCheckOut(unsigned char k) override { return m_inner.UndoCheckOut(k); }
    unsigned char CheckIn(unsigned char k) override { return m_inner.CheckIn(k); }
    unsigned char CheckOut() override { return m_inner.CheckOut(); }

private:
    QlRecordset& m_inner;
};

// Two lines (the first crossing region 1, the second outside) or the two
// points (3,3) and (9,9) over the region [0, 5]^2 of code 7.
void LinesOverlayMakeSmall(Store& store, LinesOverlayRun& run, bool lines)
{
    Shapes shapes;
    if (lines) {
        // This line is 7 long, 5 of it inside [0, 5] and 2 outside; the second line, 2 long, lies
        // wholly outside. Identity therefore makes three records of the two lines.
        shapes.push_back(Line({{-1, 1}, {6, 1}}));
        shapes.push_back(Line({{7, 7}, {9, 7}}));
    } else {
        shapes.push_back(Point(3, 3));
        shapes.push_back(Point(9, 9));
    }
    LinesOverlayMake(store, run, lines ? QlDataset::Line : QlDataset::Point, shapes,
                     {{{LinesOverlayBox(0, 0, 5, 5)}, 7}});
}

// Runs with the three recordsets wrapped for faults set by setUp.
unsigned char LinesOverlayDoWrapped(LinesOverlayRun& run, bool lines, int mode,
                                    const std::function<void(LinesOverlayRs&, LinesOverlayRs&, LinesOverlayRs&)>& setUp,
                                    int* resultUpdates = nullptr)
{
    QlRecordset* a = run.source->Query(QlQueryDef());
    QlRecordset* b = run.overlay->Query(QlQueryDef());
    QlRecordset* r = run.result->Query(QlQueryDef());
    if (!a || !b || !r) {
        // ADD_FAILURE and a return, because the ASSERT macros need a function that returns void.
        ADD_FAILURE() << "no recordset";
        return false;
    }
    LinesOverlayRs source(*a), overlay(*b), result(*r);
    setUp(source, overlay, result);
    QlTopoOverlay work;
    const auto m = QlTopoOverlay::QlTopoOverlayMode(mode);
    const unsigned char ok =
        lines ? work.OverlayLines(&source, &overlay, &result, run.sourceFields, run.overlayFields, run.resultFields, m)
              : work.OverlayPoints(&source, &overlay, &result, run.sourceFields, run.overlayFields, run.resultFields,
                                   m);
    if (resultUpdates)
        *resultUpdates = result.updates;
    run.source->ReleaseRecordset(a);
    run.overlay->ReleaseRecordset(b);
    run.result->ReleaseRecordset(r);
    return ok;
}

}  // namespace

// Refused on entry: false, the one record named, nothing written.
TEST(QlTopoOverlayLines, RefusedInput)
{
    using Setter = std::function<void(LinesOverlayRun&)>;
    const Setter none = [](LinesOverlayRun&) {};
    const struct {
        const char* what;
        bool lines;
        int mode;
        // change edits the field lists of the finished run, so the datasets themselves stay sound
        // and the lists alone are wrong.
        Setter change;
        bool nullSource, nullResult, emptyOverlay, failBounds;
        // Lines and points do not refuse alike: a null source gives 30041 for lines but 11068 for
        // points. For lines an empty overlay is 30041 with intersect and 29322 with erase and
        // identity, and a mode outside 0 to 2 is refused without an error record.
        std::vector<int> records;
    } cases[] = {
        {"short result list, lines", true, 0, [](LinesOverlayRun& r) { r.resultFields.RemoveAt(2); }, false, false,
         false, false, {11063}},
        {"short result list, points", false, 2, [](LinesOverlayRun& r) { r.resultFields.RemoveAt(2); }, false, false,
         false, false, {11063}},
        {"unknown source field", true, 2, [](LinesOverlayRun& r) { r.sourceFields[0] = "NOPE"; }, false, false, false,
         false, {11064}},
        {"unknown overlay field", false, 0, [](LinesOverlayRun& r) { r.overlayFields[0] = "NOPE"; }, false, false,
         false, false, {11064}},
        {"unknown result field", true, 1, [](LinesOverlayRun& r) { r.resultFields[1] = "NOPE"; }, false, false, false,
         false, {11064}},
        {"null source, lines", true, 0, none, true, false, false, false, {30041}},
        {"null source, points", false, 0, none, true, false, false, false, {11068}},
        {"null result, lines", true, 2, none, false, true, false, false, {11068}},
        {"null result, points", false, 2, none, false, true, false, false, {11068}},
        {"empty overlay, intersect", true, 0, none, false, false, true, false, {30041}},
        {"empty overlay, erase", true, 1, none, false, false, true, false, {29322}},
        {"empty overlay, identity", true, 2, none, false, false, true, false, {29322}},
        {"mode 3", true, 3, none, false, false, false, false, {}},
        {"mode 6", true, 6, none, false, false, false, false, {}},
        {"mode -1", true, -1, none, false, false, false, false, {}},
        {"no grid, lines", true, 0, none, false, false, false, true, {11067}},
        {"no grid, points", false, 1, none, false, false, false, true, {11067}},
    };
    OnEachProvider([&](Store& store) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            LinesOverlayRun run;
            LinesOverlayMakeSmall(store, run, c.lines);
            ASSERT_FALSE(HasFatalFailure());
            c.change(run);
            if (c.emptyOverlay) {
                ASSERT_TRUE(run.overlay->Truncate());
            }
            // Starts as true so that the expectation of false cannot pass unless the overlay
            // answered.
            unsigned char ok = true;
            const auto items = Logged([&] {
                QlRecordset* a = run.source->Query(QlQueryDef());
                QlRecordset* b = run.overlay->Query(QlQueryDef());
                QlRecordset* r = run.result->Query(QlQueryDef());
                LinesOverlayRs overlayRs(*b);
                overlayRs.failBounds = c.failBounds;
                QlTopoOverlay work;
                const auto m = QlTopoOverlay::QlTopoOverlayMode(c.mode);
                QlRecordset* s = c.nullSource ? nullptr : a;
                QlRecordset* w = c.nullResult ? nullptr : r;
                ok = c.lines ? work.OverlayLines(s, &overlayRs, w, run.sourceFields, run.overlayFields,
                                                 run.resultFields, m)
                             : work.OverlayPoints(s, &overlayRs, w, run.sourceFields, run.overlayFields,
                                                  run.resultFields, m);
                run.source->ReleaseRecordset(a);
                run.overlay->ReleaseRecordset(b);
                run.result->ReleaseRecordset(r);
            });
            EXPECT_FALSE(ok);
            // The whole list is compared, so a second error record for the same cause would fail
            // the case too.
            EXPECT_EQ(LinesOverlayIDs(items, QlLogFile::LogError), c.records);
            EXPECT_EQ(LinesOverlayRead(*run.result).size(), 0u);
            LinesOverlayDrop(store);
        }
    });
}

// Point overlay over an empty overlay layer: every point lies outside.
TEST(QlTopoOverlayLines, PointsOverAnEmptyOverlay)
{
    OnEachProvider([&](Store& store) {
        LinesOverlayRun run;
        LinesOverlayMakeSmall(store, run, false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.overlay->Truncate());
        // Success with no records; lines over an empty overlay are refused instead.
        EXPECT_TRUE(LinesOverlayDo(run, false, 0));
        EXPECT_EQ(LinesOverlayRead(*run.result).size(), 0u);
        EXPECT_TRUE(LinesOverlayDo(run, false, 2));
        EXPECT_EQ(LinesOverlayPairsOf(LinesOverlayRead(*run.result)),
                  (LinesOverlayPairs{{3003, kLinesOverlayNoCode}, {9009, kLinesOverlayNoCode}}));
        LinesOverlayDrop(store);
    });
}

// A region record that SeekID cannot find: the piece keeps the source
// values only, with a level-200 record; a refused AddNew skips the record
// without Update.
TEST(QlTopoOverlayLines, RegionRecordMissingAndRefusedRecords)
{
    OnEachProvider([&](Store& store) {
        for (bool lines : {true, false}) {
            SCOPED_TRACE(lines ? "lines" : "points");
            LinesOverlayRun run;
            LinesOverlayMakeSmall(store, run, lines);
            ASSERT_FALSE(HasFatalFailure());
            unsigned char ok = false;
            // Mode 0 keeps this to one record: the inside piece of the first line, or the point
            // (3, 3). The overlay finds the piece by geometry and then seeks the region's record
            // for its CODE; with the seek failing, RCODE stays null.
            auto items = Logged([&] {
                ok = LinesOverlayDoWrapped(run, lines, 0, [](LinesOverlayRs&, LinesOverlayRs& o, LinesOverlayRs&) {
                    o.failSeek = true;
                });
            });
            EXPECT_TRUE(ok);
            // Logged as information, not as an error, and the overlay still answers true.
            EXPECT_EQ(LinesOverlayIDs(items, QlLogFile::LogInfo), std::vector<int>{11065});
            auto records = LinesOverlayRead(*run.result);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].code, kLinesOverlayNoCode);
            EXPECT_EQ(records[0].name, "s0");
            EXPECT_DOUBLE_EQ(records[0].size, 0.5);
            ASSERT_TRUE(run.result->Truncate());

            // 0 and -1 must both be taken as a refusal.
            for (int answer : {0, -1}) {
                SCOPED_TRACE("AddNew " + std::to_string(answer));
                // Starts at -1, so that the 0 expected below has to come from the run.
                int updates = -1;
                items = Logged([&] {
                    ok = LinesOverlayDoWrapped(
                        run, lines, 2,
                        [&](LinesOverlayRs&, LinesOverlayRs&, LinesOverlayRs& r) {
                            r.fixAddNew = true;
                            r.addNewAnswer = answer;
                        },
                        &updates);
                });
                EXPECT_TRUE(ok);
                EXPECT_EQ(updates, 0);
                // Identity: lines give an inside and two outside pieces,
                // points one inside and one outside.
                EXPECT_EQ(LinesOverlayIDs(items, QlLogFile::LogError),
                          std::vector<int>(lines ? 3 : 2, 11066));
                EXPECT_EQ(LinesOverlayRead(*run.result).size(), 0u);
            }
            LinesOverlayDrop(store);
        }
    });
}

// Source records that cannot be read, are not of the operation's kind or
// hold degenerate or not-finite coordinates are passed over; regions that
// cannot be read are left out.
TEST(QlTopoOverlayLines, UnreadableAndOddRecords)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Four odd shapes: a line of one point, one of zero length, one with a NaN vertex in its
    // middle, and a point where a line belongs. Each must be passed over without ending the run.
    const auto onePoint = Line({{1, 1}});
    const auto zeroLength = Line({{1, 1}, {1, 1}});
    const auto withNaN = Line({{1, 1}, {nan, 2}, {3, 3}});
    const auto notALine = Point(1, 1);
    const auto nanRegion = LinesOverlayRegion({{{0, 0}, {nan, 0}, {5, 5}}});
    OnEachProvider([&](Store& store) {
        // One setup serves the test, as the wrapper swaps geometries while reading and the stored
        // records stay as written.
        LinesOverlayRun run;
        LinesOverlayMakeSmall(store, run, true);
        ASSERT_FALSE(HasFatalFailure());
        for (int mode : {0, 1, 2}) {
            for (const QlGeometry* odd : {onePoint.get(), zeroLength.get(), withNaN.get(), notALine.get()}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", type " + std::to_string(odd->GetType()));
                EXPECT_TRUE(LinesOverlayDoWrapped(run, true, mode, [&](LinesOverlayRs& s, LinesOverlayRs&, LinesOverlayRs&) {
                    // The second line is the one replaced, so the pieces of the first show that
                    // the run goes on normally beside it.
                    s.replaced[run.sourceIDs[1]] = odd;
                }));
                // The first line: 5 inside, 2 outside; the odd second one
                // gives nothing.
                const LinesOverlayPairs first[] = {{{5, 7}}, {{2, kLinesOverlayNoCode}},
                                                   {{2, kLinesOverlayNoCode}, {5, 7}}};
                EXPECT_EQ(LinesOverlayPairsOf(LinesOverlayRead(*run.result)), first[mode]);
                ASSERT_TRUE(run.result->Truncate());
            }
            SCOPED_TRACE("unreadable line, unreadable region");
            // True is expected although nothing of the overlay layer can be read: an unreadable
            // region counts as left out, unlike an empty layer, which lines refuse.
            EXPECT_TRUE(LinesOverlayDoWrapped(run, true, mode, [&](LinesOverlayRs& s, LinesOverlayRs& o, LinesOverlayRs&) {
                s.unreadable.push_back(run.sourceIDs[0]);
                o.unreadable.push_back(run.overlayIDs[0]);
            }));
            // No region is left: only erase and identity write the second line whole.
            const auto records = LinesOverlayRead(*run.result);
            EXPECT_EQ(LinesOverlayPairsOf(records),
                      (mode == 0 ? LinesOverlayPairs{} : LinesOverlayPairs{{2, kLinesOverlayNoCode}}));
            ASSERT_TRUE(run.result->Truncate());
            SCOPED_TRACE("region of a not-finite coordinate");
            // It is left out of the cache: no grid, or no region.
            LinesOverlayDoWrapped(run, true, mode, [&](LinesOverlayRs&, LinesOverlayRs& o, LinesOverlayRs&) {
                o.replaced[run.overlayIDs[0]] = nanRegion.get();
            });
            // The answer of the overlay is not tested, as it may be either; what counts is that no
            // piece carries code 7. An empty result passes as well.
            for (const auto& r : LinesOverlayRead(*run.result))
                EXPECT_EQ(r.code, kLinesOverlayNoCode);
            ASSERT_TRUE(run.result->Truncate());
        }
        LinesOverlayDrop(store);
    });
}

// Progress: positions 0 to 100 under the title, none when not shown.
TEST(QlTopoOverlayLines, Progress)
{
    struct Seen {
        std::vector<int> percents;
        std::vector<std::string> titles;
    } seen;
    // The callback is set through a static call and holds the address of seen, a local, so it has
    // to be taken out again at the end of the test. The lambda has no captures, which is why seen
    // travels as the user pointer.
    QlProgress::SetProgressProc(
        [](void* user, const char* title, const char*, int percent, const char*, unsigned char&) {
            auto* s = static_cast<Seen*>(user);
            s->percents.push_back(percent);
            s->titles.push_back(title ? title : "");
        },
        &seen);
    // The setting outlives the test, so its value and whether it existed are kept to be put back
    // at the end.
    QlString before;
    const bool had = QlRegistry::Root().Lookup("ShowProgress", before);
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    for (bool lines : {true, false}) {
        for (bool show : {true, false}) {
            SCOPED_TRACE(std::string(lines ? "lines" : "points") + (show ? ", shown" : ", not shown"));
            QlRegistry::Root().SetAt("ShowProgress", show ? "true" : "false");
            LinesOverlayRun run;
            Shapes shapes;
            for (int i = 0; i < 3; ++i)
                shapes.push_back(lines ? Line({{double(i), 0}, {double(i), 1}}) : Point(i, 0.5));
            LinesOverlayMake(store, run, lines ? QlDataset::Line : QlDataset::Point, shapes,
                             {{{LinesOverlayBox(0, 0, 5, 5)}, 7}});
            ASSERT_FALSE(HasFatalFailure());
            // Cleared after the datasets are filled, so a progress report from that work would not
            // be counted. The address given to the callback stays the same.
            seen = Seen();
            EXPECT_TRUE(LinesOverlayDo(run, lines, 2));
            if (show) {
                // One position per source record: 100 * i / 3 rounded up gives 0, 34 and 67. No
                // 100 is reported at the end.
                EXPECT_EQ(seen.percents, (std::vector<int>{0, 34, 67}));
                for (const auto& title : seen.titles)
                    EXPECT_EQ(title, "叠加分析");
            } else {
                EXPECT_TRUE(seen.percents.empty());
            }
            LinesOverlayDrop(store);
        }
    }
    // Puts the old value back, or a default QlString when there was none; the entry itself is not
    // removed.
    QlRegistry::Root().SetAt("ShowProgress", had ? before : QlString());
    // Takes the callback out before seen goes out of scope.
    QlProgress::SetProgressProc(nullptr, nullptr);
}

// Overlapping regions of very different sizes: the regions found through
// the grid, visited in recordset order, give the pieces that testing
// every region in that order gives.
TEST(QlTopoOverlayLines, GridCandidatesKeepTheOverlayOrder)
{
    // The list order is the overlay's record order and decides who gets a shared part. The big box
    // comes first and the one that covers all comes last; visiting the regions by area or by grid
    // cell could give other pieces.
    std::vector<LinesOverlayZone> zones;
    zones.push_back({{LinesOverlayBox(3, 3, 9, 9)}, 100});  // big, first
    // Nine boxes of side 6 on a pitch of 4, so neighbours overlap by 2: box 4 spans 4 to 10 both
    // ways and box 5 starts at x 8. Code i belongs to zones[i + 1].
    for (int i = 0; i < 9; ++i)
        zones.push_back({{LinesOverlayBox(4 * (i % 3), 4 * (i / 3), 4 * (i % 3) + 6, 4 * (i / 3) + 6)}, i});
    zones.push_back({{LinesOverlayBox(-2, -2, 16, 16)}, 200});  // covers all, last
    // Off the regions' edges: the reference below cuts with the plain clip
    // and difference, which give a part along an edge to both sides.
    Shapes shapes = Soup(12, 16, 5);
    for (auto& shape : shapes)
        shape->Offset(0.5, 0.5);
    std::vector<std::unique_ptr<QlGeometry>> regions;
    for (const auto& zone : zones)
        regions.push_back(LinesOverlayRegion(zone.rings));
    OnEachProvider([&](Store& store) {
        LinesOverlayRun run;
        LinesOverlayMake(store, run, QlDataset::Line, shapes, zones);
        ASSERT_FALSE(HasFatalFailure());
        for (int mode : {0, 2}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            // Every region in order, with the stop rule of intersect and
            // the subtraction of identity.
            std::vector<std::tuple<std::string, int, double>> expected;
            for (size_t i = 0; i < shapes.size(); ++i) {
                const std::string name = i == 1 ? "-" : "s" + std::to_string(i);
                // A clone, since mode 2 cuts this line down; shapes is needed whole for the next
                // mode and the next provider.
                std::unique_ptr<QlGeometry> working(QlGeoFactory::CloneGeometry(shapes[i].get()));
                // Counts the length not yet covered. Overlapping regions take from it twice: a
                // line of 8 with two pieces of 4 that share 2 reaches 0 and stops, although 2 are
                // uncovered. The stop is part of what intersect gives, so the reference has to
                // copy it.
                double remaining = working->GetLength();
                for (size_t k = 0; k < regions.size(); ++k) {
                    QlGeometry* piece = nullptr;
                    if (QlGeoOperator::Clip(working.get(), regions[k].get(), piece) && piece) {
                        expected.emplace_back(name, zones[k].code, std::round(piece->GetLength() * 1e6) / 1e6);
                        remaining -= piece->GetLength();
                    }
                    delete piece;
                    if (mode == 0 && remaining < 1e-10)
                        break;
                    // Identity goes on with what is left outside this region, so a part claimed by
                    // an earlier region is not given to a later one.
                    if (mode == 2) {
                        QlGeometry* rest = working.get();
                        // A failure, a null rest or an invalid one ends the search. Whatever rest
                        // holds goes into working, and the check after the loop decides whether an
                        // outside piece is still written.
                        if (!QlGeoOperator::Difference(working.get(), regions[k].get(), rest) || !rest ||
                            !rest->IsValid()) {
                            working.release();
                            working.reset(rest);
                            break;
                        }
                        // The pointer is released first because rest may be the same object or one
                        // that took its place. reset alone would delete the old pointer, which is
                        // either the line still in use or one that the code leaves to Difference.
                        working.release();
                        working.reset(rest);
                    }
                }
                if (mode == 2 && working && working->IsValid())
                    expected.emplace_back(name, kLinesOverlayNoCode, std::round(working->GetLength() * 1e6) / 1e6);
            }
            // More records than lines, so at least one line was cut into several pieces and the
            // order had something to decide.
            EXPECT_GT(expected.size(), shapes.size());
            EXPECT_TRUE(LinesOverlayDo(run, true, mode));
            std::vector<std::tuple<std::string, int, double>> got;
            for (const auto& r : LinesOverlayRead(*run.result))
                got.emplace_back(r.name, r.code, r.measure);
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);
            ASSERT_TRUE(run.result->Truncate());
        }
        LinesOverlayDrop(store);
    });
}
