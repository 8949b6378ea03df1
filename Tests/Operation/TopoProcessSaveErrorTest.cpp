// The five saving forms of the topology validation as tables on both
// providers, and the writes that fail (through the memory engine's error
// dataset): counted, logged and answered false while the others are kept.
#include "Operation/QlTopoProcess.h"

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"

#include "Engine/Memory/MemoryDataSource.h"
#include "TopoProcessTestKit.h"

#include <string>

using namespace TopoProcessKit;
using Access = Qel::QlTopoProcessTestAccess;

namespace {

// Lets a test write identifiers as a braced list where the saving forms want a QlArray.
QlArray<int> Ints(std::vector<int> values)
{
    QlArray<int> out;
    for (int v : values)
        out.Add(v);
    return out;
}

// A query definition without conditions selects every record. The caller has to hand the recordset
// back to the same dataset with ReleaseRecordset.
QlRecordset* All(QlDatasetVector* dataset) { return dataset->Query(QlQueryDef()); }

// The first squares of A and B share the area from 5 to 10 on both axes, which is 25. The second
// ones, 100 to 110 and 110 to 120, have only the edge at x = 110 in common.
TEST(TopoProcessSaveErrorTest, PairForm)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        QlDatasetVector* a = store.NewDataset("A", QlDataset::Region);
        QlDatasetVector* b = store.NewDataset("B", QlDataset::Region);
        const auto ia = Write(*a, Of(Square(0, 0, 10), Square(100, 0, 10)));
        const auto ib = Write(*b, Of(Square(5, 5, 10), Square(110, 0, 10)));
        QlRecordset* ra = All(a);
        QlRecordset* rb = All(b);
        struct Case {
            const char* name;
            std::vector<int> ids, ids2;
            bool answer;
            std::vector<double> areas;
        } cases[] = {
            {"empty arrays", {}, {}, true, {}},
            {"an overlap: its common area", {ia[0]}, {ib[0]}, true, {25}},
            {"touching along an edge: nothing", {ia[1]}, {ib[1]}, true, {}},
            {"an unknown identifier: that pair only is passed over", {ia[0], 9999, ia[0]}, {ib[0], ib[0], -1}, true, {25}},
            {"arrays of different sizes", {ia[0]}, {}, false, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The cases share one error dataset, so it is emptied before each. It is also closed,
            // or the IsOpen check below could not tell whether the call had closed it.
            scene.regionErrors->Truncate();
            scene.regionErrors->Close();
            QlArray<int> ids = Ints(c.ids), ids2 = Ints(c.ids2);
            // Pairs are formed by position. With ids {ia[0], 9999, ia[0]} and {ib[0], ib[0], -1}
            // only the first pair exists on both sides, so one record is written and the answer is
            // still true.
            EXPECT_EQ(Access::Pair(ra, rb, ids, ids2, 0, scene.regionErrors), c.answer);
            // Opened only past the checks, and closed again.
            EXPECT_FALSE(scene.regionErrors->IsOpen());
            std::vector<double> areas;
            for (const ErrorRecord& r : ReadErrors(*scene.regionErrors)) {
                // Rounded to six decimals, so that the areas can be compared exactly with a value
                // such as 25 although they come out of floating-point clipping.
                areas.push_back(std::round(AreaOf(r) * 1e6) / 1e6);
                EXPECT_EQ(r.Field("VnDatasetID"), a->GetID());
                EXPECT_EQ(r.Field("VnCheckDatasetID"), b->GetID());
                // The fixed identifiers hold for every case, because ia[0] with ib[0] is the only
                // pair in the table that writes a record.
                EXPECT_EQ(r.Field("VnObjectID"), ia[0]);
                EXPECT_EQ(r.Field("VnObjectID2"), ib[0]);
                EXPECT_EQ(r.Field("VnException"), 0);
                EXPECT_EQ(r.Field("VnRuleType"), 0);
            }
            // Compares the number of records as well as their areas: an extra or missing record
            // makes the vectors differ in length.
            EXPECT_EQ(areas, c.areas);
        }
        QlArray<int> one = Ints({ia[0]});
        // A missing recordset and a missing error dataset are each refused with false.
        EXPECT_FALSE(Access::Pair(ra, nullptr, one, one, 0, scene.regionErrors));
        EXPECT_FALSE(Access::Pair(ra, rb, one, one, 0, nullptr));
        a->ReleaseRecordset(ra);
        b->ReleaseRecordset(rb);
    });
}

TEST(TopoProcessSaveErrorTest, IdentifierAndPointForms)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        QlDatasetVector* lines = store.NewDataset("L", QlDataset::Line);
        const auto ids = Write(*lines, Of(Line({{0, 0}, {1, 1}}), Line({{2, 2}, {3, 3}})));
        QlRecordset* rs = All(lines);

        // Unknown identifiers, 0 and -1 give nothing; each known one its own
        // geometry.
        QlArray<int> asked = Ints({ids[1], 0, -1, 9999, ids[0]});
        // Five identifiers are asked for and two of them exist, so two records follow and the
        // answer is still true: an unknown identifier is not a failure here.
        EXPECT_TRUE(Access::Ids(rs, asked, 7, scene.lineErrors));
        const auto written = ReadErrors(*scene.lineErrors);
        ASSERT_EQ(written.size(), 2u);
        std::set<int> objects;
        for (const ErrorRecord& r : written) {
            // A record without the field counts as 0, which is not among the expected identifiers
            // and so shows up in the comparison below.
            objects.insert(r.Field("VnObjectID").value_or(0));
            EXPECT_EQ(r.Field("VnRuleType"), 7);
            EXPECT_EQ(r.Field("VnDatasetID"), lines->GetID());
            EXPECT_NEAR(dynamic_cast<QlGeoLine*>(r.geometry.get())->GetLength(), std::sqrt(2.0), 1e-12);
        }
        // Compared as a set, because the order in which the records are read back is not part of
        // the test.
        EXPECT_EQ(objects, (std::set<int>{ids[0], ids[1]}));
        QlArray<int> none;
        // An empty identifier array is accepted, whereas the region form further down refuses an
        // empty array.
        EXPECT_TRUE(Access::Ids(rs, none, 7, scene.lineErrors));
        EXPECT_FALSE(Access::Ids(nullptr, asked, 7, scene.lineErrors));

        QlArray<int> at = Ints({ids[0], ids[1]});
        QlArray<QlPoint2D> points;
        points.Add(QlPoint2D(1, 1));
        // Two identifiers but only one point: refused. The error dataset is not emptied
        // afterwards, so the count of two below also shows that this call wrote nothing.
        EXPECT_FALSE(Access::Points(rs, at, points, 12, scene.pointErrors));
        points.Add(QlPoint2D(2, 2));
        EXPECT_TRUE(Access::Points(rs, at, points, 12, scene.pointErrors));
        const auto nodes = ReadErrors(*scene.pointErrors);
        ASSERT_EQ(nodes.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            auto* point = dynamic_cast<QlGeoPoint*>(nodes[i].geometry.get());
            ASSERT_NE(point, nullptr);
            // Finds the expected point through the object identifier and not through the reading
            // order: the record of ids[0] has to lie at (1, 1), the other at (2, 2).
            const int k = nodes[i].Field("VnObjectID") == ids[0] ? 0 : 1;
            EXPECT_EQ(point->GetPoint(), points[k]);
        }
        lines->ReleaseRecordset(rs);
    });
}

// The rule under test is ownership. A refused call leaves the pointers with the caller; an
// accepted one sets each slot to null, which tells the caller not to delete them.
TEST(TopoProcessSaveErrorTest, GeometryFormsConsumeTheirGeometriesOnlyPastTheChecks)
{
    OnEachProvider([](Store& store) {
        Scene scene(store);
        QlDatasetVector* a = store.NewDataset("A", QlDataset::Region);
        Write(*a, Of(Square(0, 0, 1)));
        QlRecordset* rs = All(a);

        QlArray<QlGeoRegion*> regions;
        for (int i = 0; i < 2; ++i) {
            // Allocated with new and never deleted here, because the accepted call below takes the
            // regions over.
            auto* region = new QlGeoRegion;
            region->Make(QlRect2D(i, 1, i + 1, 0), 1);
            // The identifiers 40 and 41 belong to the geometries and not to records of A; they are
            // expected to come back as VnObjectID.
            region->SetID(40 + i);
            regions.Add(region);
        }
        // Refused: untouched, still the caller's.
        EXPECT_FALSE(Access::Regions(rs, regions, 2, nullptr));
        EXPECT_FALSE(Access::Regions(nullptr, regions, 2, scene.regionErrors));
        ASSERT_EQ(regions.GetSize(), 2);
        // Reading the area after two refusals shows that the geometry is still alive and
        // unchanged.
        EXPECT_NEAR(regions[1]->GetArea(), 1, 1e-12);
        EXPECT_TRUE(Access::Regions(rs, regions, 2, scene.regionErrors));
        EXPECT_EQ(regions[0], nullptr);
        EXPECT_EQ(regions[1], nullptr);
        std::set<int> objects;
        for (const ErrorRecord& r : ReadErrors(*scene.regionErrors))
            objects.insert(r.Field("VnObjectID").value_or(0));
        EXPECT_EQ(objects, (std::set<int>{40, 41}));
        QlArray<QlGeoRegion*> empty;
        EXPECT_FALSE(Access::Regions(rs, empty, 2, scene.regionErrors));

        // Lines: VnObjectID keeps what the provider gives a new record.
        QlArray<QlGeoLine*> lines;
        auto* line = new QlGeoLine;
        line->Make(QlPoint2D(0, 0), QlPoint2D(1, 0));
        // The line carries 77, yet the record is expected to hold the provider's own value, unlike
        // the regions above.
        line->SetID(77);
        lines.Add(line);
        EXPECT_TRUE(Access::Lines(rs, lines, 1, scene.lineErrors));
        EXPECT_EQ(lines[0], nullptr);
        // Finds out what the provider puts into an integer field nobody sets, instead of fixing a
        // value that may differ between the two providers.
        QlDatasetVector* probe = store.NewDataset("Probe", QlDataset::Line);
        ASSERT_TRUE(probe->CreateField(QlString("VnObjectID"), QlFieldInfo::Int32, 4, 0));
        Write(*probe, Of(Line({{0, 0}, {1, 0}})));
        const auto records = ReadErrors(*scene.lineErrors);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Field("VnObjectID"), ReadErrors(*probe)[0].Field("VnObjectID"));
        EXPECT_EQ(records[0].Field("VnObjectID2"), ReadErrors(*probe)[0].Field("VnObjectID2"));
        EXPECT_EQ(records[0].Field("VnDatasetID"), a->GetID());
        a->ReleaseRecordset(rs);
    });
}

// An error dataset of the memory engine with the six fields, but the one
// left out.
MemoryEngine::MemoryDataset* MemoryErrors(MemoryEngine::MemoryDataSource& source, const char* without = "")
{
    MemoryEngine::MemoryDataset* errors = source.CreateMemoryDataset(QlString("Errors"), QlDataset::Point);
    errors->Open();
    for (const char* field : kErrorFields) {
        // Skips the one field named by the caller, so that setting it later fails: "VnException"
        // gives a dataset that lacks just that field.
        if (std::string(field) != without) {
            EXPECT_TRUE(errors->CreateField(QlString(field), QlFieldInfo::Int32, 4, 0));
        }
    }
    return errors;
}

TEST(TopoProcessSaveErrorTest, FailedWritesAreCountedAndTheOthersKept)
{
    Store store(Provider::Workspace);
    QlDatasetVector* lines = store.NewDataset("L", QlDataset::Line);
    Write(*lines, Of(Line({{0, 0}, {1, 1}})));
    QlRecordset* rs = All(lines);
    // The line dataset holds a single record, so these three identifiers cannot all exist; the
    // point form takes them as given and still writes all three when nothing fails.
    QlArray<int> ids = Ints({5, 6, 7});
    QlArray<QlPoint2D> points;
    for (int i = 0; i < 3; ++i)
        points.Add(QlPoint2D(i, i));

    // Each case damages the error dataset in its own way; kept is how many of the three records
    // have to survive. A failed second Update costs one record, a missing field costs all three.
    struct Case {
        const char* name;
        std::function<void(MemoryEngine::MemoryDataset&)> inject;
        const char* without;
        size_t kept;
    } cases[] = {
        {"Update of the second record", [](MemoryEngine::MemoryDataset& d) { d.SetFailUpdateOf(2); }, "", 2},
        {"AddNew", [](MemoryEngine::MemoryDataset& d) { d.SetAddNewAnswer(-1); }, "", 0},
        {"SetFieldValue of a missing field", [](MemoryEngine::MemoryDataset&) {}, "VnException", 0},
        {"nothing", [](MemoryEngine::MemoryDataset&) {}, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case, so that neither an injected failure nor earlier records
        // reach the next one.
        MemoryEngine::MemoryDataSource source;
        ASSERT_TRUE(source.Create());
        MemoryEngine::MemoryDataset* errors = MemoryErrors(source, c.without);
        // Injected only after the dataset has its fields, so the fault meets the saving and not
        // the set-up.
        c.inject(*errors);
        bool ok = true;
        const auto logged = Logged([&] { ok = Access::Points(rs, ids, points, 12, errors); });
        const bool failing = c.kept < 3;
        EXPECT_EQ(ok, !failing);
        int writeFailures = 0;
        for (const QlLogItem& item : logged)
            writeFailures += item.m_nResID == 39902;
        // The failures are logged as one entry for the whole call, not one per record: in the
        // AddNew case all three writes fail and 39902 still appears once.
        EXPECT_EQ(writeFailures, failing ? 1 : 0);
        EXPECT_EQ(errors->GetIDs().size(), c.kept);
    }
    lines->ReleaseRecordset(rs);
}

}  // namespace
