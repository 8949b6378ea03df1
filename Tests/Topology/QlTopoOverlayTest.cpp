// Region overlay of two recordsets on both providers: the six modes, holes,
// merged pieces, batches, the step texts and refused input.
#include "Topology/QlTopoOverlay.h"

#include "Base/QlTextCodec.h"
#include "Engine/QlFieldInfo.h"
#include "Topology/QlTopoGlobalFunctions.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"

#include "MemoryDataSource.h"
#include "TopoTestKit.h"

#include <cmath>
#include <limits>
#include <string>

using namespace TopoTestKit;

namespace Qel {

// Gathers the parts of QlTopoOverlay that the tests need besides its ordinary calls: the intervals
// of its two helper objects, FindIndex, and two static settings. Batch and Scratch change statics,
// so between their construction and destruction they affect every overlay object, not one
// instance.
class QlTopoOverlayTestAccess {
public:
    // The builder's interval can part from the overlay's own: SetInterval passes its value on to
    // it, and a run gives it a tolerance taken from the data, while GetInterval stays as it was.
    static double BuildInterval(const QlTopoOverlay& overlay) { return overlay.m_build.GetInterval(); }
    static double OperatorsInterval(const QlTopoOverlay& overlay) { return overlay.m_operators.GetInterval(); }
    // Sets the batch limit for the scope.
    struct Batch {
        // The member initializer saves the old limit before the body overwrites it. The destructor
        // puts it back on each way out of the scope, including the early return of a failed
        // ASSERT, so a lowered limit can't leak into later tests.
        explicit Batch(int limit) : saved(QlTopoOverlay::s_overlayBatch) { QlTopoOverlay::s_overlayBatch = limit; }
        ~Batch() { QlTopoOverlay::s_overlayBatch = saved; }
        int saved;
    };
    // Answers the position of the entry in the array, not the first number stored in that entry;
    // -1 means that the id isn't there.
    static int FindIndex(QlTopoOverlay& overlay, int id, QlPoint* index, int count)
    {
        return overlay.FindIndex(id, index, count);
    }
    // Makes the batches' scratch data source by make for the scope.
    struct Scratch {
        // Same save and restore as Batch, but for the function pointer that makes the scratch data
        // source. A plain pointer can't carry a capture, so what the made source should do has to
        // be passed through a global.
        explicit Scratch(QlDataSource* (*make)()) : saved(QlTopoOverlay::s_overlayScratch)
        {
            QlTopoOverlay::s_overlayScratch = make;
        }
        ~Scratch() { QlTopoOverlay::s_overlayScratch = saved; }
        QlDataSource* (*saved)();
    };
};

}  // namespace Qel

namespace {

using OverlayTestAccess = QlTopoOverlayTestAccess;

// A region of the rings given as corner lists (closed by the region).
std::unique_ptr<QlGeometry> OverlayTestRegion(const std::vector<std::vector<QlPoint2D>>& rings)
{
    // All rings go into one flat point array, with the number of points of each ring beside it, in
    // the same order. Two boxes give 10 points and the counts 5 and 5.
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        // Repeats the first corner at the end, hence the + 1 in the count: a box of 4 corners is
        // stored as 5 points. A ring must have at least one corner, since front() of an empty
        // vector is undefined.
        points.push_back(ring.front());
        counts.push_back(int(ring.size()) + 1);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

// The corners run counter-clockwise from (x0, y0) when x0 < x1 and y0 < y1. Holes are built with
// the same function and so in the same direction as the ring round them: what makes a box a hole
// in these tests is its position, not its winding.
std::vector<QlPoint2D> OverlayTestBox(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// One record of a layer: its geometry and, when not empty, the text of NAME
// (source) or the number of CODE (overlay).
struct OverlayTestFeature {
    std::unique_ptr<QlGeometry> geometry;
    std::string name;
    // Stays 0 for source features, where it isn't written; the field name given to OverlayTestFill
    // decides whether name or code is stored.
    int code = 0;
};

// The layers and the result dataset of one run in a store.
struct OverlayTestRun {
    // The three dataset pointers are borrowed from the store or data source that made them. They
    // dangle once the dataset is deleted, so a loop that deletes A, B and R starts each round with
    // a fresh run.
    QlDatasetVector* source = nullptr;
    QlDatasetVector* overlay = nullptr;
    QlDatasetVector* result = nullptr;
    // The result list names the targets of the source fields first and those of the overlay fields
    // after them, so its order has to follow the two other lists.
    QlArray<QlString> sourceFields, overlayFields, resultFields;
    // Record ids in the order the features were given, as Update answered them; sourceIDs[1] is
    // the id of the second source feature.
    std::vector<int> sourceIDs, overlayIDs;
};

// What a result record holds.
struct OverlayTestRecord {
    double area;
    int rings;
    std::string name;  // "" when empty
    int code;          // -999 when empty
};

// Returns void because the ASSERT macros leave the function with a plain return. Such a return
// ends this function alone, so tests look at HasFatalFailure after OverlayTestMake before they go
// on.
void OverlayTestFill(QlDatasetVector& dataset, const char* field, std::vector<OverlayTestFeature>& features,
                     std::vector<int>& ids)
{
    QlRecordset* rs = dataset.Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    for (auto& feature : features) {
        // Hands over a bare pointer; the feature keeps ownership through its unique_ptr and frees
        // the geometry when the vector goes. An answer of -1 is a refused record and ends the
        // filling.
        ASSERT_NE(rs->AddNew(feature.geometry.get(), 0), -1);
        if (std::string(field) == "NAME")
            rs->SetFieldValue(QlString(field), QlVariant(QlString(feature.name.c_str())));
        else
            rs->SetFieldValue(QlString(field), QlVariant(feature.code));
        // The id is taken from Update, after the field is set, and not from AddNew.
        ids.push_back(rs->Update());
    }
    dataset.ReleaseRecordset(rs);
}

// Source "A" with NAME, overlay "B" with CODE, result "R" with RNAME and
// RCODE; the field lists map NAME to RNAME and CODE to RCODE.
void OverlayTestMake(Store& store, OverlayTestRun& run, std::vector<OverlayTestFeature> a,
                     std::vector<OverlayTestFeature> b)
{
    // The names are fixed, so a test that calls this several times on one store deletes A, B and R
    // at the end of each round.
    run.source = store.NewDataset("A", QlDataset::Region);
    run.overlay = store.NewDataset("B", QlDataset::Region);
    run.result = store.NewDataset("R", QlDataset::Region);
    ASSERT_TRUE(run.source && run.overlay && run.result);
    ASSERT_TRUE(run.source->CreateField("NAME", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(run.overlay->CreateField("CODE", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(run.result->CreateField("RNAME", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(run.result->CreateField("RCODE", QlFieldInfo::Int32, 4, 0));
    OverlayTestFill(*run.source, "NAME", a, run.sourceIDs);
    OverlayTestFill(*run.overlay, "CODE", b, run.overlayIDs);
    // With these lists, name 0 of the result receives NAME and name 1 receives CODE. Adding a
    // source field means inserting its target before RCODE, not at the end.
    run.sourceFields.Add("NAME");
    run.overlayFields.Add("CODE");
    run.resultFields.Add("RNAME");
    run.resultFields.Add("RCODE");
}

// Runs the overlay over queries of both layers.
unsigned char OverlayTestDo(QlTopoOverlay& overlay, OverlayTestRun& run, int mode)
{
    QlRecordset* a = run.source->Query(QlQueryDef());
    QlRecordset* b = run.overlay->Query(QlQueryDef());
    // The answer is kept in a variable so that both recordsets go back to their datasets before
    // the function returns, whether the run succeeded or not.
    const unsigned char ok =
        overlay.OverlayRegions(a, b, run.result, run.sourceFields, run.overlayFields, run.resultFields,
                               QlTopoOverlay::QlTopoOverlayMode(mode));
    run.source->ReleaseRecordset(a);
    run.overlay->ReleaseRecordset(b);
    return ok;
}

// The result records, by ascending area.
std::vector<OverlayTestRecord> OverlayTestRead(QlDatasetVector& result)
{
    std::vector<OverlayTestRecord> records;
    // A run leaves the result dataset closed, which several tests check, so it has to be opened
    // again before it can be queried.
    result.Open();
    QlRecordset* rs = result.Query(QlQueryDef());
    if (!rs)
        return records;
    // One geometry pointer serves the whole walk: it starts null, is passed by reference to each
    // GetGeometry, and is deleted once after the loop. With no records it is still null, and
    // deleting null does nothing.
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        // These values remain when a part can't be read: area -1 and 0 rings for a missing
        // geometry, -999 for an empty RCODE. They make such a record stand out in a comparison
        // instead of passing for a real one.
        OverlayTestRecord record{-1, 0, "", -999};
        if (rs->GetGeometry(geometry) && geometry) {
            record.area = geometry->GetArea();
            record.rings = geometry->GetSubCount();
        }
        QlVariant value;
        // The null check tells an empty field from a stored value. For RCODE it keeps an empty
        // field (-999) apart from a real 0; for RNAME an empty field and an empty text both read
        // as "".
        if (rs->GetFieldValue(QlString("RNAME"), value) && value.GetType() != QlVariant::VarNull)
            record.name = value.ToString().Cstr();
        if (rs->GetFieldValue(QlString("RCODE"), value) && value.GetType() != QlVariant::VarNull)
            record.code = value.ToInt();
        records.push_back(record);
    }
    delete geometry;
    result.ReleaseRecordset(rs);
    // std::sort isn't stable, and areas that should be equal may differ in their last digits, so
    // the order of records with the same area is open. Tests that compare names or codes of such
    // records sort them again.
    std::sort(records.begin(), records.end(),
              [](const OverlayTestRecord& x, const OverlayTestRecord& y) { return x.area < y.area; });
    return records;
}

std::vector<OverlayTestFeature> OverlayTestSquareA()
{
    // Of this square's area of 100, the part (5,5)-(10,10), 25 in all, is shared with
    // OverlayTestSquareB; 75 is its own. The expected areas of several tests rest on these
    // numbers.
    std::vector<OverlayTestFeature> a;
    a.push_back({OverlayTestRegion({OverlayTestBox(0, 0, 10, 10)}), "a", 0});
    return a;
}

std::vector<OverlayTestFeature> OverlayTestSquareB()
{
    // Also 100 in area, with 25 shared and 75 of its own. The empty name isn't stored, because
    // layer B is filled by its CODE.
    std::vector<OverlayTestFeature> b;
    b.push_back({OverlayTestRegion({OverlayTestBox(5, 5, 15, 15)}), "", 3});
    return b;
}

// The code OverlayTestRead gives for an empty RCODE.
constexpr int kOverlayTestNoCode = -999;

}  // namespace

// SetInterval ignores values it can't use, here 1e-11 and NaN, and keeps what was there before. A
// value it accepts reaches both helper objects too, and copies carry all three intervals over.
TEST(QlTopoOverlay, IntervalCopyAndAssignment)
{
    QlTopoOverlay overlay;
    EXPECT_DOUBLE_EQ(overlay.GetInterval(), 1e-10);
    overlay.SetInterval(1e-11);
    EXPECT_DOUBLE_EQ(overlay.GetInterval(), 1e-10);
    // Comparisons with NaN are false, so a check that merely asks whether the value is below the
    // minimum would let it through. This line holds SetInterval to refusing it.
    overlay.SetInterval(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(overlay.GetInterval(), 1e-10);
    overlay.SetInterval(0.25);
    EXPECT_DOUBLE_EQ(overlay.GetInterval(), 0.25);
    EXPECT_DOUBLE_EQ(OverlayTestAccess::OperatorsInterval(overlay), 0.25);
    EXPECT_DOUBLE_EQ(OverlayTestAccess::BuildInterval(overlay), 0.25);
    // The same refused value as at the start, but now the earlier setting is 0.25: a refusal must
    // keep that, neither falling back to the default of 1e-10 nor reaching the builder.
    overlay.SetInterval(1e-11);
    EXPECT_DOUBLE_EQ(OverlayTestAccess::BuildInterval(overlay), 0.25);

    // Copy construction and assignment are separate functions, so each is checked with all three
    // intervals. One that left out a helper object would give a copy that reports 0.25 but works
    // with another tolerance.
    QlTopoOverlay copy(overlay);
    EXPECT_DOUBLE_EQ(copy.GetInterval(), 0.25);
    EXPECT_DOUBLE_EQ(OverlayTestAccess::OperatorsInterval(copy), 0.25);
    EXPECT_DOUBLE_EQ(OverlayTestAccess::BuildInterval(copy), 0.25);
    QlTopoOverlay assigned;
    assigned = overlay;
    EXPECT_DOUBLE_EQ(assigned.GetInterval(), 0.25);
    EXPECT_DOUBLE_EQ(OverlayTestAccess::OperatorsInterval(assigned), 0.25);
    EXPECT_DOUBLE_EQ(OverlayTestAccess::BuildInterval(assigned), 0.25);
}

// Each entry is a pair whose second number is the identifier, and the array must ascend by it,
// here -1, 0, 7, 9. The first numbers are in no order, so a search that looked at them would fail.
TEST(QlTopoOverlay, FindIndexBisectsByIdentifier)
{
    QlTopoOverlay overlay;
    QlPoint index[] = {{2, -1}, {0, 0}, {1, 7}, {3, 9}};
    // The id -1 is an ordinary key, found at position 0, while an answer of -1 means not found.
    // Callers have to tell the two apart by what they passed in and what they got back.
    EXPECT_EQ(OverlayTestAccess::FindIndex(overlay, -1, index, 4), 0);
    EXPECT_EQ(OverlayTestAccess::FindIndex(overlay, 0, index, 4), 1);
    EXPECT_EQ(OverlayTestAccess::FindIndex(overlay, 9, index, 4), 3);
    // 8 falls between the entries 7 and 9, so the bisection has to end without a match. The next
    // two calls cover a count of 0 and a null array, which also answer -1.
    EXPECT_EQ(OverlayTestAccess::FindIndex(overlay, 8, index, 4), -1);
    EXPECT_EQ(OverlayTestAccess::FindIndex(overlay, 7, index, 0), -1);
    EXPECT_EQ(OverlayTestAccess::FindIndex(overlay, 7, nullptr, 4), -1);
}

// A = (0,0)-(10,10) NAME "a", B = (5,5)-(15,15) CODE 3: per mode the result
// records by area with their values.
TEST(QlTopoOverlay, ModeTableOnBothProviders)
{
    struct Case {
        int mode;
        std::vector<OverlayTestRecord> expected;
    };
    // The squares share 25 and have 75 each of their own. Mode 4 gives all three parts. Mode 5
    // gives the source's own 75 and the whole overlay square, 100, whose RCODE stays empty because
    // this mode writes no overlay value. Rows are listed by area and then by name, so "" stands
    // before "a".
    const Case cases[] = {
        {0, {{25, 1, "a", 3}}},
        {1, {{75, 1, "a", kOverlayTestNoCode}}},
        {2, {{25, 1, "a", 3}, {75, 1, "a", kOverlayTestNoCode}}},
        {3, {{75, 1, "", 3}, {75, 1, "a", kOverlayTestNoCode}}},
        {4, {{25, 1, "a", 3}, {75, 1, "", 3}, {75, 1, "a", kOverlayTestNoCode}}},
        {5, {{75, 1, "a", kOverlayTestNoCode}, {100, 1, "", kOverlayTestNoCode}}},
    };
    // A return inside this lambda, also the one hidden in ASSERT, leaves the lambda alone and not
    // the whole test.
    OnEachProvider([&](Store& store) {
        for (const Case& c : cases) {
            SCOPED_TRACE("mode " + std::to_string(c.mode));
            OverlayTestRun run;
            OverlayTestMake(store, run, OverlayTestSquareA(), OverlayTestSquareB());
            if (HasFatalFailure())
                return;
            QlTopoOverlay overlay;
            EXPECT_TRUE(OverlayTestDo(overlay, run, c.mode));
            EXPECT_FALSE(run.result->IsOpen());
            // The builder took the node-snap tolerance of the scratch lines
            // over 0..15.
            EXPECT_NEAR(OverlayTestAccess::BuildInterval(overlay), 15e-6, 1e-12);
            // The tolerance found for the data stays in the builder; the interval the user set
            // must not change, or a second run with the same object would start from another
            // setting.
            EXPECT_DOUBLE_EQ(overlay.GetInterval(), 1e-10);
            std::vector<OverlayTestRecord> got = OverlayTestRead(*run.result);
            // Equal areas: order by name for a stable comparison.
            std::stable_sort(got.begin(), got.end(), [](const OverlayTestRecord& x, const OverlayTestRecord& y) {
                // Areas within 1e-9 count as equal and are ordered by name. In mode 3, pieces of
                // 75 and 75.0000000001 would otherwise change places through rounding alone, and
                // the comparison row by row would fail.
                return x.area < y.area - 1e-9 || (std::fabs(x.area - y.area) <= 1e-9 && x.name < y.name);
            });
            ASSERT_EQ(got.size(), c.expected.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_NEAR(got[i].area, c.expected[i].area, 1e-9) << i;
                EXPECT_EQ(got[i].rings, c.expected[i].rings) << i;
                EXPECT_EQ(got[i].name, c.expected[i].name) << i;
                EXPECT_EQ(got[i].code, c.expected[i].code) << i;
            }
            // Frees the names for the next mode, which creates the three datasets anew in the same
            // store.
            EXPECT_TRUE(store.Get()->DeleteDataset(QlString("A")));
            EXPECT_TRUE(store.Get()->DeleteDataset(QlString("B")));
            EXPECT_TRUE(store.Get()->DeleteDataset(QlString("R")));
        }
    });
}

// A with the hole (3,3)-(7,7) inside B = (-1,-1)-(11,11): the hole belongs
// to B only.
TEST(QlTopoOverlay, HoleGoesWithTheOverlay)
{
    // A has 100 - 16 = 84, all of it inside B, so mode 0 gives 84 and mode 1 nothing. In mode 4,
    // B's own part is the frame, 144 - 100 = 44, plus the hole of 16: one record of 60, although
    // its two pieces don't touch.
    const struct {
        int mode;
        std::vector<double> areas;
    } cases[] = {{0, {84}}, {1, {}}, {4, {60, 84}}};
    OnEachProvider([&](Store& store) {
        for (const auto& c : cases) {
            SCOPED_TRACE("mode " + std::to_string(c.mode));
            // Built anew in each round because the features own their geometries and are moved
            // into OverlayTestMake, which leaves the vectors of an earlier round without them.
            std::vector<OverlayTestFeature> a, b;
            a.push_back({OverlayTestRegion({OverlayTestBox(0, 0, 10, 10), OverlayTestBox(3, 3, 7, 7)}), "a", 0});
            b.push_back({OverlayTestRegion({OverlayTestBox(-1, -1, 11, 11)}), "", 7});
            OverlayTestRun run;
            OverlayTestMake(store, run, std::move(a), std::move(b));
            if (HasFatalFailure())
                return;
            QlTopoOverlay overlay;
            EXPECT_TRUE(OverlayTestDo(overlay, run, c.mode));
            const std::vector<OverlayTestRecord> got = OverlayTestRead(*run.result);
            ASSERT_EQ(got.size(), c.areas.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i].area, c.areas[i], 1e-9) << i;
            // The records are sorted by area, so got[0] is the overlay's own 60 and got[1] the
            // shared 84. Both carry code 7, since both lie in B; the name is empty where A has its
            // hole.
            if (c.mode == 4) {
                EXPECT_EQ(got[0].name, "");
                EXPECT_EQ(got[0].code, 7);
                EXPECT_EQ(got[0].rings, 3);  // the frame round A (two rings) and the hole
                EXPECT_EQ(got[1].name, "a");
                EXPECT_EQ(got[1].code, 7);
            }
            for (const char* name : {"A", "B", "R"})
                EXPECT_TRUE(store.Get()->DeleteDataset(QlString(name)));
        }
    });
}

// A source record of three outer rings inside one overlay region: its three
// pieces are one result record that keeps the record's values.
TEST(QlTopoOverlay, PiecesOfOnePairAreOneRecord)
{
    OnEachProvider([&](Store& store) {
        // Three separate squares of 4 each, all within B, make one record of area 12 with 3 rings.
        // Pieces are joined by their pair of source and overlay record, not by whether they touch.
        std::vector<OverlayTestFeature> a, b;
        a.push_back({OverlayTestRegion({OverlayTestBox(0, 0, 2, 2), OverlayTestBox(4, 0, 6, 2),
                                        OverlayTestBox(8, 0, 10, 2)}),
                     "three", 0});
        b.push_back({OverlayTestRegion({OverlayTestBox(-1, -1, 11, 3)}), "", 5});
        OverlayTestRun run;
        OverlayTestMake(store, run, std::move(a), std::move(b));
        if (HasFatalFailure())
            return;
        QlTopoOverlay overlay;
        EXPECT_TRUE(OverlayTestDo(overlay, run, 0));
        const std::vector<OverlayTestRecord> got = OverlayTestRead(*run.result);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].area, 12, 1e-9);
        EXPECT_EQ(got[0].rings, 3);
        EXPECT_EQ(got[0].name, "three");
        EXPECT_EQ(got[0].code, 5);
    });
}

// With the batch limit lowered to 3, ten result records reach the result
// dataset through four appends (4, 4 and 2 records), none lost.
TEST(QlTopoOverlay, BatchesLoseNoRecord)
{
    // Declared outside OnEachProvider, so the lowered limit holds for each provider's run and is
    // restored when the test ends.
    OverlayTestAccess::Batch limit(3);
    OnEachProvider([&](Store& store) {
        std::vector<OverlayTestFeature> a, b;
        // Unit squares with a gap of 1 between them, (0,0)-(1,1), (2,0)-(3,1) and so on, so no two
        // share an edge or a corner. The overlay layer stays empty, so each of the four modes
        // gives each square back once, with area 1.
        for (int i = 0; i < 10; ++i)
            a.push_back({OverlayTestRegion({OverlayTestBox(2 * i, 0, 2 * i + 1, 1)}), "s" + std::to_string(i), 0});
        OverlayTestRun run;
        OverlayTestMake(store, run, std::move(a), std::move(b));
        if (HasFatalFailure())
            return;
        QlTopoOverlay overlay;
        for (int mode : {1, 2, 4, 5}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            // The result dataset is shared by the four modes; it is emptied here so that the ten
            // records counted below come from this mode alone.
            run.result->Open();
            run.result->Truncate();
            EXPECT_TRUE(OverlayTestDo(overlay, run, mode));
            const std::vector<OverlayTestRecord> got = OverlayTestRead(*run.result);
            ASSERT_EQ(got.size(), 10u);
            std::vector<std::string> names;
            for (const auto& record : got) {
                EXPECT_NEAR(record.area, 1, 1e-9);
                names.push_back(record.name);
            }
            std::sort(names.begin(), names.end());
            // After the sort, std::unique answers end() when no two neighbours are equal. Ten
            // records with ten different names mean that no square was lost at a batch border and
            // none was written twice.
            EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
        }
    });
}

// Step texts with the id -100, in order, for both orders of the first group.
TEST(QlTopoOverlay, StepTextsInOrder)
{
    // The texts are compared byte by byte with what the log holds, so this source has to be
    // compiled with its literals in UTF-8. Changing, adding or moving a step in the overlay means
    // changing these lists too.
    const std::vector<std::string> head = {"开始进行面叠加分析", "数据集初始化", "叠加分析预处理"};
    const std::vector<std::string> tail = {"-----SetToleranceToDefault-----",
                                           "-----LineDTIntersect-----",
                                           "-----LineDTClearRepeateLine-----",
                                           "-----TopoBuildPolygon-----",
                                           "-----OverlayProcess结束-----",
                                           "属性查询",
                                           "拓扑格网1开始构建",
                                           "拓扑格网2开始构建",
                                           "拓扑格网构建完毕",
                                           "面求交",
                                           "面求交完毕",
                                           "面求交分支2",
                                           "开始ID排序",
                                           "开始用ID求交",
                                           "提取结果",
                                           "保存数据信息",
                                           "面叠加分析结束"};
    // Which layer has fewer records decides the group of texts between head and tail. The two
    // groups differ in their second text alone.
    const struct {
        bool overlayFewer;
        std::vector<std::string> group;
    } cases[] = {
        {false,
         {"-----PickUpPolygon1-----", "-----PickUpLine1-----", "-----PickUpPolygon2-----", "-----PickUpLine2-----"}},
        {true,
         {"-----PickUpPolygon1-----", "-----PickUpLine2-----", "-----PickUpPolygon2-----", "-----PickUpLine2-----"}},
    };
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overlayFewer ? "overlay fewer" : "equal counts");
        std::vector<OverlayTestFeature> a = OverlayTestSquareA();
        // A second source region makes the counts 2 and 1, which selects the other group. It lies
        // at x = 20 to 21, well away from the overlay square, so it shares nothing with it.
        if (c.overlayFewer)
            a.push_back({OverlayTestRegion({OverlayTestBox(20, 0, 21, 1)}), "far", 0});
        OverlayTestRun run;
        OverlayTestMake(store, run, std::move(a), OverlayTestSquareB());
        ASSERT_FALSE(HasFatalFailure());
        QlTopoOverlay overlay;
        unsigned char ok = false;
        const std::vector<QlLogItem> items = Logged([&] { ok = OverlayTestDo(overlay, run, 0); });
        EXPECT_TRUE(ok);
        std::vector<std::string> steps;
        for (const QlLogItem& item : items)
            if (item.m_nResID == -100) {
                // Step texts are logged at the error level although they report progress. The id
                // -100 is what marks them, and OverlayTestErrors relies on that to leave them out.
                EXPECT_EQ(item.m_level, QlLogFile::LogError);
                EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()), "Src/Topology/QlTopoOverlay.cpp");
                if (item.m_strDescription.GetCharset() != QlTextCodec::UTF8Charset)
                    ADD_FAILURE() << "step text not tagged UTF-8: " << item.m_strDescription.Cstr();
                steps.push_back(item.m_strDescription.Cstr());
            }
        // The log answers the newest record first.
        std::reverse(steps.begin(), steps.end());
        // The whole sequence is head, the group of this case, then tail; comparing complete
        // vectors catches a missing, doubled or misplaced step.
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.group.begin(), c.group.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(steps, expected);
        for (const char* name : {"A", "B", "R"})
            EXPECT_TRUE(store.Get()->DeleteDataset(QlString(name)));
    }
}

namespace {

// The ids of the records logged at level 400 by the overlay.
std::vector<int> OverlayTestErrors(const std::vector<QlLogItem>& items)
{
    // Step texts have the same level and the same code file as real errors, so the id -100 has to
    // be excluded by itself. The ids come in the order of the log, the newest first.
    std::vector<int> ids;
    for (const QlLogItem& item : items)
        if (item.m_nResID != -100 && item.m_level == QlLogFile::LogError &&
            std::string(item.m_strCodeFile.Cstr()) == "Src/Topology/QlTopoOverlay.cpp")
            ids.push_back(item.m_nResID);
    return ids;
}

}  // namespace

// Input refused on entry: false, one record, the result dataset untouched.
TEST(QlTopoOverlay, RefusedInputWritesNothing)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    OverlayTestRun run;
    OverlayTestMake(store, run, OverlayTestSquareA(), OverlayTestSquareB());
    ASSERT_FALSE(HasFatalFailure());
    // One pair of recordsets serves all the refused cases and is released after the loop, so a
    // refusal must leave the recordsets it was given usable.
    QlRecordset* a = run.source->Query(QlQueryDef());
    QlRecordset* b = run.overlay->Query(QlQueryDef());
    ASSERT_TRUE(a && b);
    // An empty list, a list with one name where two are needed, and a list whose name no dataset
    // has.
    QlArray<QlString> none, shortList, unknown;
    shortList.Add("RNAME");
    unknown.Add("NOPE");
    // Null pointers are reported as 30042, a mode outside 0 to 5 as 11060, a result list that is
    // too short as 11061 and an unknown field as 11062. In mode 2, one source and one overlay
    // field need two result names; in mode 5 the source field alone needs one. The rows with an
    // unknown name have enough result names, so the length check can't answer in their place.
    const struct {
        const char* what;
        QlRecordset* source;
        QlRecordset* overlay;
        QlDatasetVector* result;
        QlArray<QlString>* sourceFields;
        QlArray<QlString>* overlayFields;
        QlArray<QlString>* resultFields;
        int mode;
        int record;
    } cases[] = {
        {"null source", nullptr, b, run.result, &run.sourceFields, &run.overlayFields, &run.resultFields, 0, 30042},
        {"null overlay", a, nullptr, run.result, &run.sourceFields, &run.overlayFields, &run.resultFields, 0, 30042},
        {"null result", a, b, nullptr, &run.sourceFields, &run.overlayFields, &run.resultFields, 0, 30042},
        {"mode -1", a, b, run.result, &run.sourceFields, &run.overlayFields, &run.resultFields, -1, 11060},
        {"mode 6", a, b, run.result, &run.sourceFields, &run.overlayFields, &run.resultFields, 6, 11060},
        {"mode 255", a, b, run.result, &run.sourceFields, &run.overlayFields, &run.resultFields, 255, 11060},
        {"result list short", a, b, run.result, &run.sourceFields, &run.overlayFields, &shortList, 2, 11061},
        {"result list short for update", a, b, run.result, &run.sourceFields, &none, &none, 5, 11061},
        {"unknown source field", a, b, run.result, &unknown, &none, &run.resultFields, 1, 11062},
        {"unknown overlay field", a, b, run.result, &none, &unknown, &run.resultFields, 0, 11062},
        {"unknown result field", a, b, run.result, &none, &run.overlayFields, &unknown, 0, 11062},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QlTopoOverlay overlay;
        // Starts as true, so a false below must come from the call.
        unsigned char ok = true;
        const std::vector<QlLogItem> items = Logged([&] {
            ok = overlay.OverlayRegions(c.source, c.overlay, c.result, *c.sourceFields, *c.overlayFields,
                                        *c.resultFields, QlTopoOverlay::QlTopoOverlayMode(c.mode));
        });
        EXPECT_FALSE(ok);
        // Compares the whole list, so a refusal has to log exactly one error: a second one from a
        // later step would show that the run went on after it.
        EXPECT_EQ(OverlayTestErrors(items), std::vector<int>{c.record});
        EXPECT_EQ(run.result->GetObjectCount(), 0);
        if (c.record == 11060) {
            EXPECT_FALSE(run.result->IsOpen());  // saved and closed as after a run
        }
    }
    run.source->ReleaseRecordset(a);
    run.overlay->ReleaseRecordset(b);
    // A short overlay list is enough for update, which writes no overlay value.
    run.overlayFields.RemoveAll();
    run.overlayFields.Add("CODE");
    // Leaves RNAME alone. One source field needs one result name, and CODE has no target, which
    // mode 5 has to accept.
    run.resultFields.SetSize(1);
    QlTopoOverlay overlay;
    EXPECT_TRUE(OverlayTestDo(overlay, run, 5));
    // The source's own part of 75 and the overlay square of 100.
    EXPECT_EQ(OverlayTestRead(*run.result).size(), 2u);
}

// Empty layers are no failure; an empty source leaves the overlay's regions
// to the modes that write them.
TEST(QlTopoOverlay, EmptyLayers)
{
    // With no source, modes 4 and 5 still give the overlay's 100, and mode 0 nothing. With no
    // overlay, modes 2 and 3 give the source's 100, and mode 0 nothing. Each row has at least one
    // empty layer, so the two squares never meet in one run.
    const struct {
        bool sourceEmpty, overlayEmpty;
        int mode;
        std::vector<double> areas;
    } cases[] = {
        {true, true, 4, {}},   {true, false, 0, {}},     {true, false, 4, {100}},
        {true, false, 5, {100}}, {false, true, 0, {}}, {false, true, 2, {100}},
        {false, true, 3, {100}},
    };
    OnEachProvider([&](Store& store) {
        for (const auto& c : cases) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.sourceEmpty ? " source empty" : "") +
                         (c.overlayEmpty ? " overlay empty" : ""));
            std::vector<OverlayTestFeature> a, b;
            if (!c.sourceEmpty)
                a.push_back({OverlayTestRegion({OverlayTestBox(0, 0, 10, 10)}), "a", 0});
            if (!c.overlayEmpty)
                b.push_back({OverlayTestRegion({OverlayTestBox(20, 0, 30, 10)}), "", 4});
            OverlayTestRun run;
            OverlayTestMake(store, run, std::move(a), std::move(b));
            if (HasFatalFailure())
                return;
            QlTopoOverlay overlay;
            EXPECT_TRUE(OverlayTestDo(overlay, run, c.mode));
            const std::vector<OverlayTestRecord> got = OverlayTestRead(*run.result);
            ASSERT_EQ(got.size(), c.areas.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i].area, c.areas[i], 1e-9);
            for (const char* name : {"A", "B", "R"})
                EXPECT_TRUE(store.Get()->DeleteDataset(QlString(name)));
        }
    });
}

// Degenerate source regions beside a square of the overlay: no crash, the
// call succeeds, whatever is written is finite and the square's 100 comes
// whole in union.
TEST(QlTopoOverlay, DegenerateRegionsLeaveFiniteResults)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The bow-tie's edges (0,0)-(10,10) and (10,0)-(0,10) cross at (5,5). The zero-area ring has
    // its three corners on one line. The single point becomes a ring of two equal points when it
    // is closed. The touching parts share nothing but the corner (5,5).
    const struct {
        const char* what;
        std::vector<std::vector<QlPoint2D>> rings;
    } cases[] = {
        {"NaN vertex", {{{0, 0}, {nan, 0}, {10, 10}, {0, 10}}}},
        {"infinite vertex", {{{0, 0}, {inf, 0}, {10, 10}, {0, 10}}}},
        {"bow-tie", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}},
        {"zero area", {{{0, 0}, {5, 5}, {10, 10}}}},
        {"one point", {{{3, 3}}}},
        {"touching parts", {OverlayTestBox(0, 0, 5, 5), OverlayTestBox(5, 5, 10, 10)}},
    };
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<OverlayTestFeature> a, b;
        a.push_back({OverlayTestRegion(c.rings), "d", 0});
        b.push_back({OverlayTestRegion({OverlayTestBox(20, 0, 30, 10)}), "", 4});
        OverlayTestRun run;
        // The datasets are made by hand instead of by OverlayTestMake, because the source shapes
        // go in through Write, without a NAME, and a shape that is refused must not end the test.
        run.source = store.NewDataset("A", QlDataset::Region);
        run.overlay = store.NewDataset("B", QlDataset::Region);
        run.result = store.NewDataset("R", QlDataset::Region);
        ASSERT_TRUE(run.source && run.overlay && run.result);
        ASSERT_TRUE(run.result->CreateField("RCODE", QlFieldInfo::Int32, 4, 0));
        ASSERT_TRUE(run.overlay->CreateField("CODE", QlFieldInfo::Int32, 4, 0));
        Shapes shapes;
        shapes.push_back(std::move(a[0].geometry));
        Write(*run.source, shapes);  // a region that cannot be stored is no record
        OverlayTestFill(*run.overlay, "CODE", b, run.overlayIDs);
        // The source list stays empty, so the first result name, RCODE, belongs to the overlay
        // field CODE.
        run.overlayFields.Add("CODE");
        run.resultFields.Add("RCODE");
        QlTopoOverlay overlay;
        const unsigned char ok = OverlayTestDo(overlay, run, 4);
        EXPECT_FALSE(run.result->IsOpen());
        EXPECT_TRUE(ok);
        if (ok) {
            bool square = false;
            for (const auto& record : OverlayTestRead(*run.result)) {
                EXPECT_TRUE(std::isfinite(record.area));
                // The square counts as found when its area is 100 within 1e-9 and its code is 4.
                // It lies at x = 20 to 30, beyond the finite corners of the source shapes, so
                // nothing should be cut from it.
                square = square || (std::fabs(record.area - 100) < 1e-9 && record.code == 4);
            }
            EXPECT_TRUE(square);
        }
        for (const char* name : {"A", "B", "R"})
            EXPECT_TRUE(store.Get()->DeleteDataset(QlString(name)));
    }
}

// What the overlay relies on from the grid operators: PickUpPolygon's
// records (outer rings with the source id, an unmatched hole with -1), the
// type-4 grid's identifiers from "VnUserID" and its smallest-first cell
// lists (so that the hole is found before the ring round it), the flags of
// PolygonIntersect and the order of SortOverlayIDs.
TEST(QlTopoOverlay, ContractOfTheGridOperators)
{
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    QlDatasetVector* layer = store.NewDataset("L", QlDataset::Region);
    QlDatasetVector* copied = store.NewDataset("C", QlDataset::Region);
    ASSERT_TRUE(layer && copied);
    Shapes shapes;
    // A region with a hole, then one region of two separate squares: together they show how rings
    // become records.
    shapes.push_back(OverlayTestRegion({OverlayTestBox(0, 0, 10, 10), OverlayTestBox(3, 3, 7, 7)}));
    shapes.push_back(OverlayTestRegion({OverlayTestBox(20, 0, 22, 2), OverlayTestBox(24, 0, 26, 2)}));
    const std::vector<int> ids = Write(*layer, shapes);
    ASSERT_EQ(ids.size(), 2u);
    QlTopoOperators operators;
    QlRecordset* rs = layer->Query(QlQueryDef());
    ASSERT_TRUE(operators.PickUpPolygon(rs, copied, 1));
    layer->ReleaseRecordset(rs);

    // Each ring is a record of its own, so the outer ring counts with its full 100 and not with
    // 84; the hole is a separate record of 16 with id -1. The two squares of the second region
    // give two records with the same id.
    std::vector<std::pair<int, double>> records;  // (VnUserID, area)
    copied->Open();
    rs = copied->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        QlVariant value;
        ASSERT_TRUE(rs->GetFieldValue(QlString("VnUserID"), value));
        ASSERT_TRUE(rs->GetGeometry(geometry));
        records.emplace_back(value.ToInt(), geometry->GetArea());
    }
    delete geometry;
    std::sort(records.begin(), records.end());
    std::vector<std::pair<int, double>> expected = {{-1, 16}, {ids[0], 100}, {ids[1], 4}, {ids[1], 4}};
    // The record ids are known only at run time, so the expected pairs are sorted like the real
    // ones instead of being listed in order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(records, expected);

    TopoGridEnv grid;
    // With this set, the geometries in the grid answer GetID with the value of VnUserID, that is
    // the id of the source record, and not with the id in the copied dataset.
    grid.useUserID = 1;
    ASSERT_TRUE(operators.BuildTopoGrid(rs, grid, QlTopoOperators::GridBounds));
    // Released after the grid is built from it but before the grid is used, so the grid's
    // geometries must not depend on the recordset.
    copied->ReleaseRecordset(rs);
    // The point (5,5) lies both in the hole and in the outer ring, so its cell must list both; the
    // two small squares start at x = 20 and don't reach it.
    const int cell = grid.GetCellIndex(5, 5);
    ASSERT_GE(cell, 0);
    const QlTopoGrid& list = grid.grid[cell];
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(grid.geometries[list.indexes[0]]->GetID(), -1);  // the hole, smaller, first
    EXPECT_EQ(grid.geometries[list.indexes[1]]->GetID(), ids[0]);

    // A piece in the hole and one in the ring: (1, 1) fills the first id;
    // (0, 0) the second, only where the first is set.
    QlArray<QlGeoRegion*> pieces;
    // These two unique_ptrs own the pieces, while the array holds bare pointers, so they have to
    // live as long as the array is used. The casts below hold because OverlayTestRegion makes a
    // QlGeoRegion.
    auto hole = OverlayTestRegion({OverlayTestBox(3, 3, 7, 7)});
    auto ring = OverlayTestRegion({OverlayTestBox(0, 0, 10, 3)});
    pieces.Add(static_cast<QlGeoRegion*>(hole.get()));
    pieces.Add(static_cast<QlGeoRegion*>(ring.get()));
    // Each entry holds the index of its piece, then the first and the second id, both -1 until a
    // region is found.
    TOverlayID found[2] = {{0, -1, -1}, {1, -1, -1}};
    ASSERT_TRUE(operators.PolygonIntersect(grid, pieces, found, 1, 1));
    EXPECT_EQ(found[0].firstID, -1);
    // The strip (0,0)-(10,3) lies in the outer ring below the hole and touches the hole along y =
    // 3; touching an edge must not count as lying in the hole.
    EXPECT_EQ(found[1].firstID, ids[0]);
    found[0].firstID = -1;
    ASSERT_TRUE(operators.PolygonIntersect(grid, pieces, found, 0, 0));
    EXPECT_EQ(found[0].secondID, -1);
    EXPECT_EQ(found[1].secondID, ids[0]);

    // Entries are ordered by the first id and, where that is equal, by the second, with -1 before
    // every real id: (3,-1) comes before (3,1). Entries with the same pair of ids thus end up next
    // to each other.
    TOverlayID sorted[] = {{0, 3, -1}, {1, -1, 2}, {2, 3, 1}, {3, -1, -1}, {4, 0, 5}};
    QlTopoGlobalFunctions::SortOverlayIDs(sorted, 5);
    const int order[][2] = {{-1, -1}, {-1, 2}, {0, 5}, {3, -1}, {3, 1}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sorted[i].firstID, order[i][0]) << i;
        EXPECT_EQ(sorted[i].secondID, order[i][1]) << i;
    }
}

// A result dataset that refuses every write (a file database opened
// read-only): the batch is not appended, the call answers false with a
// record, and the dataset keeps what it had.
TEST(QlTopoOverlay, RefusedAppendIsAFailure)
{
    // Declared first and therefore destroyed last, after the data source opened on the file in it.
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    const std::string path = folder.File("result.kdb");
    {
        // This source creates the file and its empty dataset, then is closed and destroyed at the
        // end of the block, before the same file is opened read-only.
        SourcePtr made(QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus));
        ASSERT_NE(made, nullptr);
        made->GetConnectionInfo().m_strServer = path.c_str();
        ASSERT_TRUE(made->Create());
        QlDatasetVectorInfo info;
        info.m_strName = "R";
        info.m_nType = QlDataset::Region;
        QlDatasetVector* result = made->CreateDatasetVector(info);
        ASSERT_NE(result, nullptr);
        result->Open();
        ASSERT_TRUE(result->CreateField("RNAME", QlFieldInfo::Text, 20, 0));
        ASSERT_TRUE(result->CreateField("RCODE", QlFieldInfo::Int32, 4, 0));
        made->Close();
    }
    SourcePtr readOnly(QlDataSourceManager::CreateDataSource(QlEngineTypes::KdbPlus));
    readOnly->GetConnectionInfo().m_strServer = path.c_str();
    // Set before Open, since it is a property of the connection being opened.
    readOnly->GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(readOnly->Open());
    auto* result = dynamic_cast<QlDatasetVector*>(readOnly->GetDataset(QlString("R")));
    ASSERT_NE(result, nullptr);

    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    OverlayTestRun run;
    OverlayTestMake(store, run, OverlayTestSquareA(), OverlayTestSquareB());
    ASSERT_FALSE(HasFatalFailure());
    // Replaces the store's own writable R by the one in the read-only file. Both have RNAME and
    // RCODE, so the field lists still fit and the run gets as far as writing.
    run.result = result;
    for (int mode : {0, 5}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        QlTopoOverlay overlay;
        unsigned char ok = true;
        const std::vector<QlLogItem> items = Logged([&] { ok = OverlayTestDo(overlay, run, mode); });
        EXPECT_FALSE(ok);
        const std::vector<int> errors = OverlayTestErrors(items);
        // Asks only that 11030 is among the errors, because layers below the append may let the
        // overlay log more than one.
        EXPECT_NE(std::find(errors.begin(), errors.end(), 11030), errors.end());
        EXPECT_FALSE(result->IsOpen());
        EXPECT_EQ(OverlayTestRead(*result).size(), 0u);
    }
}

namespace {

// A recordset of a provider that reports a record count of its own and
// cannot read the geometry of the listed records.
class OverlayTestOddRecordset : public QlRecordset {
public:
    // Holds the inner recordset by reference and doesn't own it, so the inner one must outlive
    // this object and is still released by the dataset it came from. Besides the record count and
    // GetGeometry, all calls go straight to it.
    OverlayTestOddRecordset(QlRecordset& inner, int reportedCount, std::vector<int> unreadable)
        : m_inner(inner), m_count(reportedCount), m_unreadable(std::move(unreadable))
    {
    }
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
    // A fixed number, whatever the inner recordset holds. Code that sizes a table by it without
    // growing would lose records or read past the end.
    int GetRecordCount() override { return m_count; }
    unsigned char GetFieldInfos(QlFieldInfos& f) override { return m_inner.GetFieldInfos(f); }
    unsigned char GetFieldInfo(int i, QlFieldInfo& f) override { return m_inner.GetFieldInfo(i, f); }
    unsigned char GetFieldInfo(const QlString& n, QlFieldInfo& f) override { return m_inner.GetFieldInfo(n, f); }
    int GetFieldCount() override { return m_inner.GetFieldCount(); }
    unsigned char DeleteAll() override { return m_inner.DeleteAll(); }
    QlVariant Statistic(const QlString& f, QlStatisticMode m) override { return m_inner.Statistic(f, m); }
    unsigned char Refresh() override { return m_inner.Refresh(); }
    unsigned char CopyField(const QlString& s, const QlString& d) override { return m_inner.CopyField(s, d); }
    int GetID() override { return m_inner.GetID(); }
    // Not filtered: the listed records fail in GetGeometry alone.
    unsigned char GetGeometryDirect(QlGeometry*& g) override { return m_inner.GetGeometryDirect(g); }
    unsigned char GetGeometry(QlGeometry*& g) override
    {
        // Looks up the id of the current record. On a refusal g is left as it was, so a caller
        // that reuses one pointer may still hold the geometry of the record before and has to go
        // by the answer.
        if (std::find(m_unreadable.begin(), m_unreadable.end(), m_inner.GetID()) != m_unreadable.end())
            return 0;
        return m_inner.GetGeometry(g);
    }
    unsigned char SetGeometry(QlGeometry& g) override { return m_inner.SetGeometry(g); }
    unsigned char SeekID(int id) override { return m_inner.SeekID(id); }
    int Update() override { return m_inner.Update(); }
    unsigned char CancelUpdate() override { return m_inner.CancelUpdate(); }
    unsigned char Edit() override { return m_inner.Edit(); }
    int AddNew(QlGeometry* g, unsigned char flag) override { return m_inner.AddNew(g, flag); }
    unsigned char Delete() override { return m_inner.Delete(); }
    void FlushCurrentRecord() override { m_inner.FlushCurrentRecord(); }
    unsigned char CanTransact() override { return m_inner.CanTransact(); }
    unsigned char CanUpdate() override { return m_inner.CanUpdate(); }
    unsigned char CanAppend() override { return m_inner.CanAppend(); }
    unsigned char IsSupport(QlEngAction a) override { return m_inner.IsSupport(a); }
    unsigned char ComputeBounds(QlRect2D& b, double& z0, double& z1) override { return m_inner.ComputeBounds(b, z0, z1); }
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
    int m_count;
    std::vector<int> m_unreadable;
};

}  // namespace

// The attribute tables follow the walk, whatever count the recordset
// reports; a source record whose geometry cannot be read has no piece.
TEST(QlTopoOverlay, RecordCountIsAHintAndUnreadableGeometriesArePassedOver)
{
    // The source has three records, so 1 and 0 are too few and 100 too many; 3 is right and leaves
    // the unreadable geometry as the one oddity of its row. The overlay has a single record and is
    // given the same counts.
    const struct {
        const char* what;
        int reported;
        bool unreadable;
        std::vector<std::string> names;
    } cases[] = {
        {"fewer reported", 1, false, {"a", "b", "c"}},
        {"none reported", 0, false, {"a", "b", "c"}},
        {"more reported", 100, false, {"a", "b", "c"}},
        {"second unreadable", 3, true, {"a", "c"}},
    };
    Store store(Provider::Workspace);
    ASSERT_NE(store.Get(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<OverlayTestFeature> a, b;
        // Squares of 2 by 2 with a gap of 1, named a, b and c. The overlay reaches up to y = 1 and
        // so covers the lower half of each: 2 x 1 = 2 inside and 2 outside.
        for (int i = 0; i < 3; ++i)
            a.push_back({OverlayTestRegion({OverlayTestBox(3 * i, 0, 3 * i + 2, 2)}), std::string(1, char('a' + i)), 0});
        b.push_back({OverlayTestRegion({OverlayTestBox(-1, -1, 9, 1)}), "", 6});
        OverlayTestRun run;
        OverlayTestMake(store, run, std::move(a), std::move(b));
        ASSERT_FALSE(HasFatalFailure());
        QlRecordset* rsA = run.source->Query(QlQueryDef());
        QlRecordset* rsB = run.overlay->Query(QlQueryDef());
        ASSERT_TRUE(rsA && rsB);
        // Index 1 is the square named b, which is why the last row expects a and c alone.
        OverlayTestOddRecordset oddA(*rsA, c.reported, c.unreadable ? std::vector<int>{run.sourceIDs[1]}
                                                                    : std::vector<int>{});
        OverlayTestOddRecordset oddB(*rsB, c.reported, {});
        QlTopoOverlay overlay;
        EXPECT_TRUE(overlay.OverlayRegions(&oddA, &oddB, run.result, run.sourceFields, run.overlayFields,
                                           run.resultFields, QlTopoOverlay::OverlayIdentity));
        // The wrappers own nothing, so the inner recordsets are what goes back to the datasets.
        run.source->ReleaseRecordset(rsA);
        run.overlay->ReleaseRecordset(rsB);
        // Each square: 2 inside the overlay (its code), 2 outside (none).
        std::vector<std::pair<std::string, int>> got;
        for (const auto& record : OverlayTestRead(*run.result)) {
            got.emplace_back(record.name, record.code);
            EXPECT_NEAR(record.area, 2, 1e-9);
        }
        std::sort(got.begin(), got.end());
        std::vector<std::pair<std::string, int>> expected;
        for (const std::string& name : c.names) {
            // -999 sorts before 6 and the names ascend, so the expected pairs are already in the
            // order that the sort above gives the real ones.
            expected.emplace_back(name, kOverlayTestNoCode);
            expected.emplace_back(name, 6);
        }
        EXPECT_EQ(got, expected);
        for (const char* name : {"A", "B", "R"})
            EXPECT_TRUE(store.Get()->DeleteDataset(QlString(name)));
    }
}

namespace {

// The faults of the memory scratch data source's datasets: the number of
// queries that give a recordset (-1 any), and AddNew's fixed answer.
struct OverlayTestScratchFaults {
    int queries = -1;
    bool fixAddNew = false;
    int addNewAnswer = 0;
};
// Global because OverlayTestMakeScratch takes no arguments. It is read when a scratch dataset is
// created, so it must be set before the overlay runs.
OverlayTestScratchFaults g_overlayTestScratchFaults;

// A memory data source whose datasets have the faults above.
class OverlayTestScratchSource : public MemoryEngine::MemoryDataSource {
public:
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override
    {
        // The base class makes the dataset, and the faults are added before the overlay sees it.
        // If the creation fails, the cast gives null too and the null is passed on.
        QlDatasetVector* dataset = MemoryDataSource::CreateDatasetVector(info);
        if (auto* memory = dynamic_cast<MemoryEngine::MemoryDataset*>(dataset)) {
            // Set for every dataset, since -1 stands for no limit; the answer of AddNew is
            // replaced only when fixAddNew asks for it, because 0 and -1 are both answers worth
            // testing.
            memory->SetQueriesLeft(g_overlayTestScratchFaults.queries);
            if (g_overlayTestScratchFaults.fixAddNew)
                memory->SetAddNewAnswer(g_overlayTestScratchFaults.addNewAnswer);
        }
        return dataset;
    }
};

QlDataSource* OverlayTestMakeScratch()
{
    return new OverlayTestScratchSource;
}

}  // namespace

// The batches through a scratch dataset that fails: a re-query after a
// batch that gives no recordset stops the run (30042), a refused AddNew
// (0 or -1) too (11030); false, the result dataset closed, the batches
// appended before kept. The last batch needs no re-query. Without a fault
// the memory scratch gives what the type-30 one gives.
TEST(QlTopoOverlay, FailingScratchRecordsets)
{
    // With limit 1 the first batch ends at its second record, so 25 and 75 are kept when the query
    // for the third fails. In update the source's 75 is kept and the overlay's 100 is missing.
    // Intersect has one record, so a single query is enough. A refused AddNew leaves nothing to
    // append.
    const struct {
        const char* what;
        int mode;
        int batch;
        OverlayTestScratchFaults faults;
        bool ok;
        std::vector<double> areas;
        int error;
    } cases[] = {
        {"no fault, union", 4, 1, {}, true, {25, 75, 75}, 0},
        {"no re-query after the first batch, union", 4, 1, {1, false, 0}, false, {25, 75}, 30042},
        {"no re-query before the overlay regions, update", 5, 3000, {1, false, 0}, false, {75}, 30042},
        {"no re-query needed after the last batch, intersect", 0, 3000, {1, false, 0}, true, {25}, 0},
        {"AddNew answers 0", 2, 3000, {-1, true, 0}, false, {}, 11030},
        {"AddNew answers -1", 4, 3000, {-1, true, -1}, false, {}, 11030},
    };
    OnEachProvider([&](Store& store) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            OverlayTestRun run;
            OverlayTestMake(store, run, OverlayTestSquareA(), OverlayTestSquareB());
            ASSERT_FALSE(HasFatalFailure());
            // Each round sets the faults afresh; the two guards below live for one round as well,
            // so no row inherits the setting of another.
            g_overlayTestScratchFaults = c.faults;
            OverlayTestAccess::Scratch scratch(&OverlayTestMakeScratch);
            OverlayTestAccess::Batch limit(c.batch);
            QlTopoOverlay overlay;
            // Starts as the opposite of what is expected, so that the comparison can't pass unless
            // the call gave the answer.
            unsigned char ok = !c.ok;
            const std::vector<QlLogItem> items = Logged([&] { ok = OverlayTestDo(overlay, run, c.mode); });
            EXPECT_EQ(ok, c.ok);
            const std::vector<int> errors = OverlayTestErrors(items);
            // An exact comparison: one error for a failing row and none for the others, so neither
            // a silent failure nor a second report passes.
            EXPECT_EQ(errors, c.error ? std::vector<int>{c.error} : std::vector<int>{});
            EXPECT_FALSE(run.result->IsOpen());
            std::vector<double> areas;
            // Rounded to six decimals so that the two vectors of doubles can be compared with ==.
            for (const auto& record : OverlayTestRead(*run.result))
                areas.push_back(std::round(record.area * 1e6) / 1e6);
            EXPECT_EQ(areas, c.areas);
            for (const char* name : {"A", "B", "R"})
                EXPECT_TRUE(store.Get()->DeleteDataset(QlString(name)));
        }
    });
    // The guards restore themselves, but this global doesn't. A failed ASSERT leaves only the
    // lambda, so the line is still reached.
    g_overlayTestScratchFaults = OverlayTestScratchFaults();
}
