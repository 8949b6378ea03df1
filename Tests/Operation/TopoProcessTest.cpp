// The topology validation on the temporary workspace and the file
// database: a table of scenarios per rule code (what each writes into which
// error dataset), the end-to-end run over the dirty area, the dirty area
// that is missing, the refusals before anything changes, the second layer
// with nothing in the dirty area, and the preparation of the members.
#include "Operation/QlTopoProcess.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"

#include "Engine/Memory/MemoryDataSource.h"
#include "TopoProcessTestKit.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>

using namespace TopoProcessKit;

namespace {

// Compared as a part of the code file's path. It separates the validation's own log entries from
// those of the modules it calls, such as the spatial query's 29644.
const char* const kProcessPath = "Src/Operation/QlTopoProcess";

// The records a run logged from the validation, by id.
std::vector<int> ProcessLogged(const std::vector<QlLogItem>& items)
{
    // Kept in logging order with repetitions, so comparing with a one-element vector also proves
    // that nothing else was logged from there.
    std::vector<int> ids;
    for (const QlLogItem& item : items)
        if (std::string(item.m_strCodeFile.Cstr()).find(kProcessPath) != std::string::npos)
            ids.push_back(int(item.m_nResID));
    return ids;
}

// Counts the entries that have the given id and whose code file path contains file, so that the
// same id logged from elsewhere can be left out.
int CountOf(const std::vector<QlLogItem>& items, int id, const char* file = "")
{
    return int(std::count_if(items.begin(), items.end(), [&](const QlLogItem& item) {
        return int(item.m_nResID) == id && std::string(item.m_strCodeFile.Cstr()).find(file) != std::string::npos;
    }));
}

// Runs the validation and returns its answer. When logged is given, its former content is replaced
// by what this run logged.
bool Validate(Scene& scene, std::vector<QlLogItem>* logged = nullptr)
{
    bool ok = false;
    auto items = Logged([&] { ok = QlTopoProcess::ValidateTopology(&scene.topo); });
    if (logged)
        *logged = items;
    return ok;
}

std::unique_ptr<QlGeometry> TwoPartLine(double y)
{
    // The parts span x from 0 to 5 and from 10 to 15, so they do not touch and the line stays one
    // object of two parts.
    auto line = std::make_unique<QlGeoLine>();
    const QlPoint2D points[] = {{0, y}, {5, y}, {10, y}, {15, y}};
    const int counts[] = {2, 2};
    line->Make(points, counts, 2);
    return line;
}

QlPoint2D PointOf(const ErrorRecord& record)
{
    auto* point = dynamic_cast<QlGeoPoint*>(record.geometry.get());
    // A record that is no point yields NaN coordinates, which equal no number, so the caller's
    // comparison fails instead of dereferencing null.
    return point ? point->GetPoint() : QlPoint2D(NAN, NAN);
}

// Whether p lies on the segment a-b.
bool OnSegment(const QlPoint2D& p, const QlPoint2D& a, const QlPoint2D& b)
{
    // The cross product is zero when p is on the infinite line through a and b; the range tests on
    // x and y then limit it to the segment. For a = (10, 0), b = (10, 10) and p = (10, 5) it is 0
    // * 5 - 10 * 0 = 0, and 5 lies between 0 and 10.
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    return std::fabs(cross) < 1e-9 && p.x >= std::min(a.x, b.x) - 1e-9 && p.x <= std::max(a.x, b.x) + 1e-9 &&
           p.y >= std::min(a.y, b.y) - 1e-9 && p.y <= std::max(a.y, b.y) + 1e-9;
}

// A record that holds no line answers false.
bool OnLine(const QlPoint2D& p, const ErrorRecord& record)
{
    auto* line = dynamic_cast<QlGeoLine*>(record.geometry.get());
    if (!line)
        return false;
    const QlPoint2D* points = line->GetPoints(0);
    // Stops one point early, since n points make n - 1 segments.
    for (int i = 0; i + 1 < line->GetPointCount(); ++i)
        if (OnSegment(p, points[i], points[i + 1]))
            return true;
    return false;
}

// The value a provider gives an integer field of a record added without it.
std::optional<int> DefaultOf(Store& store)
{
    // Each call needs a new dataset name, because several calls may work on the same store.
    static int serial = 0;
    QlDatasetVector* probe = store.NewDataset(("DefaultProbe" + std::to_string(++serial)).c_str(), QlDataset::Point);
    EXPECT_TRUE(probe && probe->CreateField(QlString("VnObjectID"), QlFieldInfo::Int32, 4, 0));
    Write(*probe, Of(Point(1, 1)));
    auto records = ReadErrors(*probe);
    // If the probe did not give exactly one record, -12345 is returned, a number no provider is
    // expected to use, so the caller's comparison fails.
    return records.size() == 1 ? records[0].Field("VnObjectID") : std::optional<int>(-12345);
}

// ---- What each rule writes ----------------------------------------------------------

enum class Into { Nothing, Points, Lines, Regions };

// The test calls build, marks the dirty area, validates and then calls check on the records of the
// dataset that into names.
struct RuleScenario {
    const char* name;
    // Members and rules.
    std::function<void(Scene&)> build;
    // With Nothing, no error dataset is matched, all three have to be empty and check is never
    // called; that is why those scenarios can leave it null.
    Into into;
    // The records of the error dataset written to (all others stay empty).
    std::function<void(Scene&, std::vector<ErrorRecord>&)> check;
};

// Regions, Lines and Points each add a member of their kind to the scene. Its dataset is found
// again by name through Named, and the identifiers of its shapes through s.ids in the order
// written.
QlDatasetVector* Regions(Scene& s, const char* name, Shapes shapes) { return s.Member(name, QlDataset::Region, shapes); }
QlDatasetVector* Lines(Scene& s, const char* name, Shapes shapes) { return s.Member(name, QlDataset::Line, shapes); }
QlDatasetVector* Points(Scene& s, const char* name, Shapes shapes) { return s.Member(name, QlDataset::Point, shapes); }

QlDatasetVector* Named(Scene& s, const char* name) { return s.Named(name); }

// Holds what the records of a rule have in common. The object identifiers are left to each
// scenario, since rule 1 sets none.
void ExpectCommon(const ErrorRecord& r, int rule, QlDatasetVector* dataset)
{
    EXPECT_EQ(r.Field("VnRuleType"), rule);
    EXPECT_EQ(r.Field("VnException"), 0);
    EXPECT_EQ(r.Field("VnDatasetID"), dataset->GetID());
}

// All scenarios are run with the dirty area from (-1, -1) to (60, 60). Shapes that should be
// checked have to lie within it, and those placed at 500 are outside on purpose.
const RuleScenario kRuleScenarios[] = {
    {"0 two layers: the overlap once, with both objects and datasets",
     [](Scene& s) {
         auto* a = Regions(s, "A", Of(Square(0, 0, 10)));
         auto* b = Regions(s, "B", Of(Square(5, 5, 10)));
         EXPECT_TRUE(s.topo.AddRule(a, b, TopoRegionOverlap));
     },
     Into::Regions,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectCommon(records[0], 0, Named(s, "A"));
         // The squares share 5 to 10 on both axes, and 5 * 5 is 25.
         EXPECT_NEAR(AreaOf(records[0]), 25, 1e-9);
         EXPECT_EQ(records[0].Field("VnObjectID"), s.ids["A"][0]);
         EXPECT_EQ(records[0].Field("VnObjectID2"), s.ids["B"][0]);
         EXPECT_EQ(records[0].Field("VnCheckDatasetID"), Named(s, "B")->GetID());
     }},
    {"0 two layers, a pair meeting in two faces: a record per face, each the pair's whole overlap",
     [](Scene& s) {
         auto* a = Regions(s, "A", Of(Square(0, 0, 10)));
         // Legs 2..4 and 6..8 reaching down to y = 5 from a bar above A.
         auto* b = Regions(s, "B", Of(Rings({{{2, 5}, {4, 5}, {4, 12}, {6, 12}, {6, 5}, {8, 5}, {8, 15}, {2, 15}}})));
         EXPECT_TRUE(s.topo.AddRule(a, b, TopoRegionOverlap));
     },
     Into::Regions,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_EQ(records.size(), 2u);
         for (const ErrorRecord& r : records) {
             ExpectCommon(r, 0, Named(s, "A"));
             EXPECT_EQ(r.Field("VnObjectID"), s.ids["A"][0]);
             EXPECT_EQ(r.Field("VnObjectID2"), s.ids["B"][0]);
             // Each leg is 2 wide and overlaps A from y = 5 to 10, which gives 10 per leg. Both
             // records carry the two legs together, so each has an area of 20 and not 10.
             EXPECT_NEAR(AreaOf(r), 20, 1e-9);
         }
     }},
    {"0 one layer: the overlapping pair within it",
     [](Scene& s) { EXPECT_TRUE(s.topo.AddRule(Regions(s, "A", Of(Square(0, 0, 10), Square(5, 5, 10))), TopoRegionOverlap)); },
     Into::Regions,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         // The number of records is left open here; what counts is that each one describes the one
         // overlapping pair.
         ASSERT_FALSE(records.empty());
         const std::set<int> pair(s.ids["A"].begin(), s.ids["A"].end());
         for (const ErrorRecord& r : records) {
             ExpectCommon(r, 0, Named(s, "A"));
             EXPECT_EQ(r.Field("VnCheckDatasetID"), Named(s, "A")->GetID());
             // Compared as a set, because either square may be written as the first object.
             EXPECT_EQ((std::set<int>{*r.Field("VnObjectID"), *r.Field("VnObjectID2")}), pair);
             EXPECT_NEAR(AreaOf(r), 25, 1e-9);
         }
     }},
    {"0 two layers, the second outside the dirty area: the first layer alone",
     [](Scene& s) {
         auto* a = Regions(s, "A", Of(Square(0, 0, 10), Square(5, 5, 10)));
         // At 500 this layer has nothing in the dirty area. The overlap to be reported is the one
         // between the two squares of A.
         auto* b = Regions(s, "B", Of(Square(500, 500, 10)));
         EXPECT_TRUE(s.topo.AddRule(a, b, TopoRegionOverlap));
     },
     Into::Regions,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_FALSE(records.empty());
         for (const ErrorRecord& r : records)
             EXPECT_EQ(r.Field("VnCheckDatasetID"), Named(s, "A")->GetID());
     }},
    {"1: the gap lines, without object",
     [](Scene& s) { EXPECT_TRUE(s.topo.AddRule(Regions(s, "A", Of(Square(0, 0, 10), Square(11, 0, 10))), TopoRegionGaps)); },
     Into::Lines,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         // Rule 1 names no object, so the field has to hold whatever the provider gives when
         // nothing is set; the probe is made in the same store to learn that value.
         const std::optional<int> unset = DefaultOf(s.m_store);
         for (const ErrorRecord& r : records) {
             ExpectCommon(r, 1, Named(s, "A"));
             EXPECT_EQ(r.Field("VnObjectID"), unset);
         }
         // The facing edges of the gap between them.
         ASSERT_EQ(records.size(), 2u);
         // The squares end at x = 10 and begin again at x = 11. The middle of each facing edge has
         // to lie on some record's line, whichever record that is.
         for (QlPoint2D mid : {QlPoint2D(10, 5), QlPoint2D(11, 5)})
             EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const ErrorRecord& r) { return OnLine(mid, r); }))
                 << mid.x << " " << mid.y;
     }},
    {"2: the part of A no region of B covers",
     [](Scene& s) {
         auto* a = Regions(s, "A", Of(Square(0, 0, 10)));
         // Covers the left half of A and leaves 5 * 10 = 50 uncovered.
         auto* b = Regions(s, "B", Of(Rings({Box(0, 0, 5, 10)})));
         EXPECT_TRUE(s.topo.AddRule(a, b, TopoRegionNotCovered));
     },
     Into::Regions,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_FALSE(records.empty());
         double area = 0;
         for (const ErrorRecord& r : records) {
             ExpectCommon(r, 2, Named(s, "A"));
             EXPECT_EQ(r.Field("VnObjectID"), s.ids["A"][0]);
             // The areas are added up because the uncovered part may arrive in several records.
             area += AreaOf(r);
         }
         EXPECT_NEAR(area, 50, 1e-9);
     }},
    {"2, the second layer outside the dirty area: A wholly uncovered",
     [](Scene& s) {
         auto* a = Regions(s, "A", Of(Square(0, 0, 10)));
         auto* b = Regions(s, "B", Of(Square(500, 500, 10)));
         EXPECT_TRUE(s.topo.AddRule(a, b, TopoRegionNotCovered));
     },
     Into::Regions,
     [](Scene&, std::vector<ErrorRecord>& records) {
         double area = 0;
         for (const ErrorRecord& r : records)
             area += AreaOf(r);
         // With nothing of B in the dirty area, all of the 10 by 10 square counts as uncovered.
         EXPECT_NEAR(area, 100, 1e-9);
     }},
    {"4: the region in no region of B, with its own geometry",
     [](Scene& s) {
         // The first square lies inside B and is accepted. The second, at 20 to 30, lies outside
         // and is written whole, so its area is its own 100.
         auto* a = Regions(s, "A", Of(Square(1, 1, 1), Square(20, 20, 10)));
         auto* b = Regions(s, "B", Of(Square(0, 0, 10)));
         EXPECT_TRUE(s.topo.AddRule(a, b, TopoRegionNotContained));
     },
     Into::Regions,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectCommon(records[0], 4, Named(s, "A"));
         EXPECT_EQ(records[0].Field("VnObjectID"), s.ids["A"][1]);
         EXPECT_NEAR(AreaOf(records[0]), 100, 1e-9);
     }},
    {"12: both lines of a pseudo node, at the node",
     [](Scene& s) {
         // The first two lines meet at (5, 0) and nothing else does, which makes it a pseudo node.
         // The third line stands alone and must not appear.
         EXPECT_TRUE(s.topo.AddRule(Lines(s, "L", Of(Line({{0, 0}, {5, 0}}), Line({{5, 0}, {10, 5}}),
                                                      Line({{20, 20}, {30, 20}}))),
                                    TopoLinePseudoNode));
     },
     Into::Points,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         // One node gives two records, one for each line that ends there, both at the same
         // position.
         ASSERT_EQ(records.size(), 2u);
         std::set<int> objects;
         for (const ErrorRecord& r : records) {
             ExpectCommon(r, 12, Named(s, "L"));
             objects.insert(r.Field("VnObjectID").value_or(0));
             EXPECT_EQ(PointOf(r), QlPoint2D(5, 0));
         }
         EXPECT_EQ(objects, (std::set<int>{s.ids["L"][0], s.ids["L"][1]}));
     }},
    {"14: the point inside a region",
     [](Scene& s) {
         // Both points are in the dirty area. The one reported is (1, 1), which lies inside B;
         // (50, 50), in no region, is not.
         auto* p = Points(s, "P", Of(Point(1, 1), Point(50, 50)));
         auto* b = Regions(s, "B", Of(Square(0, 0, 10)));
         EXPECT_TRUE(s.topo.AddRule(p, b, TopoPointNotContained));
     },
     Into::Points,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectCommon(records[0], 14, Named(s, "P"));
         EXPECT_EQ(records[0].Field("VnObjectID"), s.ids["P"][0]);
         EXPECT_EQ(PointOf(records[0]), QlPoint2D(1, 1));
     }},
    {"15: the point on no line end",
     [](Scene& s) {
         // (0, 0) is an end of the line and passes; (3, 3) is on no end and is reported.
         auto* p = Points(s, "P", Of(Point(0, 0), Point(3, 3)));
         auto* l = Lines(s, "L", Of(Line({{0, 0}, {10, 0}})));
         EXPECT_TRUE(s.topo.AddRule(p, l, TopoPointNotCoveredByEndPoint));
     },
     Into::Points,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectCommon(records[0], 15, Named(s, "P"));
         EXPECT_EQ(records[0].Field("VnObjectID"), s.ids["P"][1]);
     }},
    {"17 on lines: the line of two parts",
     [](Scene& s) { EXPECT_TRUE(s.topo.AddRule(Lines(s, "L", Of(Line({{0, 30}, {9, 30}}), TwoPartLine(40))), TopoMultiPart)); },
     Into::Lines,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         // The two-part line was written second, hence index 1; the simple line at y = 30 gives no
         // record.
         ASSERT_EQ(records.size(), 1u);
         ExpectCommon(records[0], 17, Named(s, "L"));
         EXPECT_EQ(records[0].Field("VnObjectID"), s.ids["L"][1]);
     }},
    {"17 on regions: the region of two parts",
     [](Scene& s) {
         EXPECT_TRUE(s.topo.AddRule(Regions(s, "A", Of(Rings({Box(0, 0, 1, 1), Box(5, 5, 6, 6)}), Square(20, 20, 1))),
                                    TopoMultiPart));
     },
     Into::Regions,
     [](Scene& s, std::vector<ErrorRecord>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectCommon(records[0], 17, Named(s, "A"));
         EXPECT_EQ(records[0].Field("VnObjectID"), s.ids["A"][0]);
         // The record holds both unit squares, 1 + 1 = 2, so the region is written whole and not
         // part by part.
         EXPECT_NEAR(AreaOf(records[0]), 2, 1e-9);
     }},
    // The rules whose checks find nothing.
    {"3, 5, 6 to 11, 13 and 16 write nothing",
     [](Scene& s) {
         auto* a = Regions(s, "A", Of(Square(0, 0, 10), Square(5, 5, 10)));
         auto* b = Regions(s, "B", Of(Square(20, 0, 1)));
         // The first and third lines are identical and the second crosses them, so the empty
         // result does not come from a lack of overlapping or crossing input.
         auto* l = Lines(s, "L", Of(Line({{0, 0}, {10, 10}}), Line({{0, 10}, {10, 0}}), Line({{0, 0}, {10, 10}})));
         auto* l2 = Lines(s, "L2", Of(Line({{0, 5}, {10, 5}})));
         auto* p = Points(s, "P", Of(Point(50, 50)));
         EXPECT_TRUE(s.topo.AddRule(a, b, TopoRegionNotCoveredEach));
         EXPECT_TRUE(s.topo.AddRule(a, p, TopoRegionNotContainPoint));
         EXPECT_TRUE(s.topo.AddRule(l, TopoLineOverlap));
         EXPECT_TRUE(s.topo.AddRule(l, l2, TopoLineOverlap));
         for (auto code : {TopoLineOverlapSelf, TopoLineIntersect, TopoLineIntersectSelf, TopoLineIntersectOrTouch,
                           TopoLineDangleNode})
             EXPECT_TRUE(s.topo.AddRule(l, code));
         EXPECT_TRUE(s.topo.AddRule(l, p, TopoLineEndPointNotCovered));
         EXPECT_TRUE(s.topo.AddRule(p, a, TopoBoundaryNotCovered));
     },
     Into::Nothing, nullptr},
    {"17 on points and codes 18 and above: skipped",
     [](Scene& s) {
         auto* p = Points(s, "P", Of(Point(1, 1)));
         // The same rule code writes records for lines and regions, as the scenarios above show;
         // on a point dataset it is passed over without a log entry or a failure.
         s.topo.AddRawRule(p, p, TopoMultiPart);
         s.topo.AddRawRule(p, p, 18);
         s.topo.AddRawRule(p, p, 1000);
     },
     Into::Nothing, nullptr},
};

// Runs each scenario on both providers and checks all three error datasets every time, so a record
// that lands in the wrong dataset is caught too.
TEST(TopoProcessTest, EachRuleWritesWhatItsCheckFindsIntoItsErrorDataset)
{
    OnEachProvider([](Store& store) {
        int index = 0;
        for (const RuleScenario& scenario : kRuleScenarios) {
            SCOPED_TRACE(scenario.name);
            // The scenarios share one store, so each scene gets its own tag: S0, S1 and so on.
            Scene scene(store, "S" + std::to_string(index++));
            scenario.build(scene);
            // Marked after build, when all members and rules are in place.
            scene.Dirty(-1, -1, 60, 60);
            std::vector<QlLogItem> logged;
            ASSERT_TRUE(Validate(scene, &logged));
            EXPECT_EQ(ProcessLogged(logged), std::vector<int>{});
            EXPECT_TRUE(scene.DirtyCleared());
            // Has to keep the same order as kinds below, since one index is used for both.
            QlDatasetVector* const targets[] = {scene.pointErrors, scene.lineErrors, scene.regionErrors};
            const Into kinds[] = {Into::Points, Into::Lines, Into::Regions};
            for (int k = 0; k < 3; ++k) {
                std::vector<ErrorRecord> records = ReadErrors(*targets[k]);
                if (kinds[k] == scenario.into)
                    scenario.check(scene, records);
                else
                    EXPECT_TRUE(records.empty()) << "error dataset " << k << " holds " << records.size();
            }
        }
    });
}

// ---- The run over the dirty area ----------------------------------------------------

TEST(TopoProcessTest, RuleZeroReplacesTheErrorsOfTheDirtyAreaAndReleasesEveryRecordset)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        // A and B overlap twice, near 0 and near 100, but only the first pair lies in the dirty
        // area that ends at 20.
        auto* a = Regions(scene, "A", Of(Square(0, 0, 10), Square(100, 100, 10)));
        auto* b = Regions(scene, "B", Of(Square(5, 5, 10), Square(105, 105, 10)));
        ASSERT_TRUE(scene.topo.AddRule(a, b, TopoRegionOverlap));
        // Old errors: one inside the dirty area, one outside.
        Write(*scene.regionErrors, Of(Square(1, 1, 1), Square(200, 200, 1)));
        Write(*scene.pointErrors, Of(Point(2, 2), Point(300, 300)));
        scene.Dirty(-1, -1, 20, 20);

        ASSERT_TRUE(Validate(scene));
        const auto regions = ReadErrors(*scene.regionErrors);
        ASSERT_EQ(regions.size(), 2u);
        // The one outside stays as it was; the overlap in the dirty area is
        // the one new error (the pair at 100 is outside).
        std::vector<double> lefts;
        // The left edge tells the records apart: the old error inside started at 1, the one
        // outside at 200, and the new overlap starts at 5.
        for (const ErrorRecord& r : regions)
            lefts.push_back(r.geometry->GetBounds().left);
        std::sort(lefts.begin(), lefts.end());
        EXPECT_EQ(lefts, (std::vector<double>{5, 200}));
        for (const ErrorRecord& r : regions)
            if (r.geometry->GetBounds().left == 5) {
                EXPECT_NEAR(AreaOf(r), 25, 1e-9);
                EXPECT_EQ(r.Field("VnObjectID"), scene.ids["A"][0]);
                EXPECT_EQ(r.Field("VnObjectID2"), scene.ids["B"][0]);
            }
        const auto points = ReadErrors(*scene.pointErrors);
        // Rule 0 writes regions only, yet the old point error at (2, 2) is gone as well: cleaning
        // is not limited to the dataset the rule writes to.
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(PointOf(points[0]), QlPoint2D(300, 300));
        EXPECT_TRUE(scene.DirtyCleared());
        // Every recordset opened during the run has to be released again, on the members as well
        // as on the error and dirty-area datasets.
        for (QlDatasetVector* dataset : {a, b, scene.pointErrors, scene.lineErrors, scene.regionErrors, scene.dirty})
            EXPECT_EQ(dataset->GetRecordsetCount(), 0) << dataset->GetName().Cstr();

        // A second run without a new dirty area changes nothing.
        std::vector<QlLogItem> logged;
        EXPECT_FALSE(Validate(scene, &logged));
        // The first run cleared the dirty area, so this one is refused with the same id as a
        // topology that has no dirty area.
        EXPECT_EQ(ProcessLogged(logged), std::vector<int>{39900});
        EXPECT_EQ(ReadErrors(*scene.regionErrors).size(), 2u);
    });
}

// Cleaning does not depend on rules: the old line at (1, 1) is removed, the one at (50, 50) stays,
// and the overlapping squares in A are not reported.
TEST(TopoProcessTest, WithoutRulesTheDirtyAreaIsCleanedAndCleared)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        Regions(scene, "A", Of(Square(0, 0, 10), Square(5, 5, 10)));
        Write(*scene.lineErrors, Of(Line({{1, 1}, {2, 2}}), Line({{50, 50}, {60, 60}})));
        scene.Dirty(0, 0, 20, 20);
        std::vector<QlLogItem> logged;
        ASSERT_TRUE(Validate(scene, &logged));
        EXPECT_EQ(ReadErrors(*scene.lineErrors).size(), 1u);
        EXPECT_TRUE(scene.DirtyCleared());
        // No member was queried: the only queries that found nothing are
        // those of the point and region error datasets.
        EXPECT_EQ(CountOf(logged, 29644, "QlSpatialQuery"), 2);
    });
}

TEST(TopoProcessTest, TwoRulesOnOneMemberShareOneQuery)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        // L has nothing in the dirty area: its query logs that once.
        auto* l = Lines(scene, "L", Of(Line({{100, 100}, {110, 100}})));
        ASSERT_TRUE(scene.topo.AddRule(l, TopoLinePseudoNode));
        ASSERT_TRUE(scene.topo.AddRule(l, TopoMultiPart));
        ASSERT_TRUE(scene.topo.AddRule(l, TopoLineDangleNode));
        scene.Dirty(0, 0, 20, 20);
        std::vector<QlLogItem> logged;
        ASSERT_TRUE(Validate(scene, &logged));
        // The three empty error datasets log once each, and L adds one. If each of the three rules
        // queried L for itself, the count would be 6.
        EXPECT_EQ(CountOf(logged, 29644, "QlSpatialQuery"), 3 + 1);
    });
}

// ---- Refusals and mends -------------------------------------------------------------

// The member geometries' vertex counts, to see whether the preparation ran.
std::vector<int> VertexCounts(QlDatasetVector& dataset)
{
    std::vector<int> counts;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    // One pointer serves the whole loop and is deleted once after it; with no records it stays
    // null, which delete accepts.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry))
            counts.push_back(dynamic_cast<QlGeoParts*>(geometry)->GetPointCount());
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return counts;
}

TEST(TopoProcessTest, RefusalsChangeNothing)
{
    // setUp spoils one thing in a scene that is otherwise ready to validate; logged is the single
    // id the validation then has to log.
    struct Refusal {
        const char* name;
        std::function<void(Scene&, QlDatasetVector* lines)> setUp;
        int logged;
    };
    const Refusal refusals[] = {
        {"no dirty area", [](Scene& s, QlDatasetVector*) { s.dirty->Truncate(); }, 39900},
        {"no error datasets", [](Scene& s, QlDatasetVector*) { s.topo.SetErrorDatasets({}); }, 39901},
        {"no dirty-area dataset",
         [](Scene& s, QlDatasetVector*) { s.topo.SetErrorDatasets({s.pointErrors, s.lineErrors, s.regionErrors}); },
         39901},
        {"an error dataset without VnRuleType",
         [](Scene& s, QlDatasetVector*) {
             QlDatasetVector* lacking = s.ErrorDataset("Lacking", QlDataset::Line, "VnRuleType");
             // The list is read by position: points, lines, regions, dirty area. Only the line
             // entry is exchanged, for the dataset that lacks the field.
             s.topo.SetErrorDatasets({s.pointErrors, lacking, s.regionErrors, s.dirty});
         },
         39901},
        {"a rule between two layers naming one dataset twice",
         [](Scene& s, QlDatasetVector* lines) { s.topo.AddRawRule(lines, lines, TopoLineEndPointNotCovered); }, 29710},
    };
    OnEachProvider([&](Store& store) {
        int index = 0;
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.name);
            Scene scene(store, "R" + std::to_string(index++));
            // Crossing lines: the preparation would give both a vertex.
            auto* lines = Lines(scene, "L", Of(Line({{0, 0}, {10, 10}}), Line({{0, 10}, {10, 0}})));
            ASSERT_TRUE(scene.topo.AddRule(lines, TopoMultiPart));
            // An old error inside the dirty area: it would be gone if the cleaning had started
            // before the refusal.
            Write(*scene.regionErrors, Of(Square(1, 1, 1)));
            scene.Dirty(0, 0, 20, 20);
            // Comes last, so that it overrides a scene that would validate without it.
            refusal.setUp(scene, lines);
            // The first refusal empties the dirty-area dataset itself, so the state to be kept is
            // read after setUp instead of being taken as not empty.
            const bool hadDirty = !ReadIDs(*scene.dirty).empty();
            std::vector<QlLogItem> logged;
            EXPECT_FALSE(Validate(scene, &logged));
            EXPECT_EQ(ProcessLogged(logged), std::vector<int>{refusal.logged});
            // The lines cross at (5, 5). Two vertices each show that the preparation, which would
            // have raised both to 3, did not run.
            EXPECT_EQ(VertexCounts(*lines), (std::vector<int>{2, 2}));
            EXPECT_EQ(ReadErrors(*scene.regionErrors).size(), 1u);
            EXPECT_EQ(!ReadIDs(*scene.dirty).empty(), hadDirty);
        }
    });
    // A null topology is answered with false and not dereferenced.
    EXPECT_FALSE(QlTopoProcess::ValidateTopology(nullptr));
}

// A run whose errors were only partly written answers false and keeps the dirty area, so the same
// area can be validated again.
TEST(TopoProcessTest, ErrorsThatCannotBeWrittenKeepTheDirtyArea)
{
    Store store(Provider::Workspace);
    Scene scene(store);
    MemoryEngine::MemoryDataSource memory;
    ASSERT_TRUE(memory.Create());
    MemoryEngine::MemoryDataset* failing = memory.CreateMemoryDataset(QlString("RegionErrors"), QlDataset::Region);
    failing->Open();
    for (const char* field : kErrorFields)
        ASSERT_TRUE(failing->CreateField(QlString(field), QlFieldInfo::Int32, 4, 0));
    // The first Update on this dataset fails, so of two overlaps one is lost and one is kept.
    failing->SetFailUpdateOf(1);
    // Takes the place of the scene's region error dataset; the other three stay as they were.
    scene.topo.SetErrorDatasets({scene.pointErrors, scene.lineErrors, failing, scene.dirty});
    auto* a = Regions(scene, "A", Of(Square(0, 0, 10)));
    // Both squares overlap A: the first from 5 to 10, the second, which spans -5 to 1, from 0 to
    // 1. That makes two records to write.
    auto* b = Regions(scene, "B", Of(Square(5, 5, 10), Square(-5, -5, 6)));
    ASSERT_TRUE(scene.topo.AddRule(a, b, TopoRegionOverlap));
    scene.Dirty(-1, -1, 20, 20);
    std::vector<QlLogItem> logged;
    EXPECT_FALSE(Validate(scene, &logged));
    EXPECT_EQ(ProcessLogged(logged), std::vector<int>{39902});
    // The other overlap was written; the dirty area stays for the next run.
    EXPECT_EQ(failing->GetIDs().size(), 1u);
    EXPECT_FALSE(ReadIDs(*scene.dirty).empty());
}

TEST(TopoProcessTest, RulesOfOneLayerNamingTheirDatasetTwiceAreValidated)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        auto* a = Regions(scene, "A", Of(Rings({Box(0, 0, 1, 1), Box(5, 5, 6, 6)})));
        // This rule works on a single layer, so naming the dataset twice is harmless, and the run
        // has to write the same one record as a rule that names it once.
        scene.topo.AddRawRule(a, a, TopoMultiPart);
        scene.Dirty(-1, -1, 20, 20);
        ASSERT_TRUE(Validate(scene));
        EXPECT_EQ(ReadErrors(*scene.regionErrors).size(), 1u);
    });
}

// A member kind the preparation cannot handle is logged, but the validation still answers true,
// writes its errors and clears the dirty area.
TEST(TopoProcessTest, ANetworkMemberIsLoggedAndTheRulesStillRun)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        auto* a = Regions(scene, "A", Of(Rings({Box(0, 0, 1, 1), Box(5, 5, 6, 6)})));
        QlDatasetVector* network = store.NewDataset("Net", QlDataset::Network);
        ASSERT_NE(network, nullptr);
        scene.topo.AddRawMember(network, 0);
        ASSERT_TRUE(scene.topo.AddRule(a, TopoMultiPart));
        scene.Dirty(-1, -1, 20, 20);
        std::vector<QlLogItem> logged;
        ASSERT_TRUE(Validate(scene, &logged));
        // The same id is logged when TopoIniProcess is called directly with a network, but there
        // the answer is false.
        EXPECT_EQ(ProcessLogged(logged), std::vector<int>{29582});
        EXPECT_EQ(ReadErrors(*scene.regionErrors).size(), 1u);
        EXPECT_TRUE(scene.DirtyCleared());
    });
}

TEST(TopoProcessTest, TheDirtyAreaMayHaveHolesAndSeveralParts)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        // Multi-part regions at 0, 50 (in the hole) and 100 (second part).
        auto* a = Regions(scene, "A", Of(Rings({Box(0, 0, 1, 1), Box(2, 2, 3, 3)}),
                                          Rings({Box(50, 50, 51, 51), Box(52, 52, 53, 53)}),
                                          Rings({Box(100, 100, 101, 101), Box(102, 102, 103, 103)})));
        ASSERT_TRUE(scene.topo.AddRule(a, TopoMultiPart));
        // Built by hand, because the scene's Dirty takes a single rectangle and this area needs a
        // hole and a second part.
        QlGeoRegion area;
        // The first ring spans -10 to 80, the second cuts the hole from 40 to 60, and the third is
        // a separate part from 90 to 110.
        const QlPoint2D points[] = {{-10, -10}, {80, -10}, {80, 80}, {-10, 80}, {-10, -10},
                                    {40, 40},   {60, 40},  {60, 60}, {40, 60},  {40, 40},
                                    {90, 90},   {110, 90}, {110, 110}, {90, 110}, {90, 90}};
        const int counts[] = {5, 5, 5};
        ASSERT_TRUE(area.Make(points, counts, 3));
        ASSERT_TRUE(scene.topo.SaveDirtyRegion(&area));
        ASSERT_TRUE(Validate(scene));
        std::set<int> found;
        for (const ErrorRecord& r : ReadErrors(*scene.regionErrors))
            found.insert(r.Field("VnObjectID").value_or(0));
        // The middle region, at 50 to 53, lies in the hole. Its bounds are within those of the
        // area, so a check by bounds alone would have reported it as well.
        EXPECT_EQ(found, (std::set<int>{scene.ids["A"][0], scene.ids["A"][2]}));
    });
}

TEST(TopoProcessTest, OnlyTheRecordsInTheDirtyAreaAreChecked)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        // 41 x 41 points in one region; the dirty area holds 2 x 2 of them.
        auto* p = Points(scene, "P", LatticePoints(40, 40, 1));
        // Reaches from -1 to 41 and so contains every point: without the limit to the dirty area
        // all 1681 of them would be reported.
        auto* b = Regions(scene, "B", Of(Square(-1, -1, 42)));
        ASSERT_TRUE(scene.topo.AddRule(p, b, TopoPointNotContained));
        // Half-way values keep the border clear of the points: between 9.5 and 11.5 lie just 10
        // and 11 on each axis.
        scene.Dirty(9.5, 9.5, 11.5, 11.5);
        ASSERT_TRUE(Validate(scene));
        std::set<std::pair<double, double>> at;
        for (const ErrorRecord& r : ReadErrors(*scene.pointErrors))
            at.insert({PointOf(r).x, PointOf(r).y});
        std::set<std::pair<double, double>> expected;
        for (int x = 10; x <= 11; ++x)
            for (int y = 10; y <= 11; ++y)
                expected.insert({double(x), double(y)});
        // Compares positions and not a count, so the test also fails if four wrong points are
        // written.
        EXPECT_EQ(at, expected);
    });
}

TEST(TopoProcessTest, ThePreparationEditsTheMembersAndRefusesOtherKinds)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        auto* lines = Lines(scene, "L", Of(Line({{0, 0}, {10, 10}}), Line({{0, 10}, {10, 0}})));
        // Shows that points are an accepted kind next to lines, in contrast to the network below.
        auto* points = Points(scene, "P", Of(Point(1, 3)));
        QlArray<QlTopoDTPricision> members;
        members.Add({lines, 0});
        members.Add({points, 0});
        ASSERT_TRUE(QlTopoProcess::TopoIniProcess(members, 1e-6));
        // The lines cross at (5, 5), and each gets a vertex there: 2 becomes 3. This is the change
        // the refusal test looks for.
        EXPECT_EQ(VertexCounts(*lines), (std::vector<int>{3, 3}));
        EXPECT_EQ(members[0].dataset, lines);

        QlDatasetVector* network = store.NewDataset("Net", QlDataset::Network);
        // These lines cross at (5, 25), so they too would gain a vertex if the preparation reached
        // them.
        auto* more = Lines(scene, "M", Of(Line({{0, 20}, {10, 30}}), Line({{0, 30}, {10, 20}})));
        QlArray<QlTopoDTPricision> mixed;
        mixed.Add({more, 0});
        // The network comes after the lines on purpose: a preparation that worked through the list
        // one by one would have edited the lines before meeting it.
        mixed.Add({network, 0});
        bool ok = true;
        auto logged = Logged([&] { ok = QlTopoProcess::TopoIniProcess(mixed, 1e-6); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(ProcessLogged(logged), std::vector<int>{29582});
        // The lines still have two vertices each, so the kinds of all members are checked before
        // the first one is edited.
        EXPECT_EQ(VertexCounts(*more), (std::vector<int>{2, 2}));
    });
}

}  // namespace
