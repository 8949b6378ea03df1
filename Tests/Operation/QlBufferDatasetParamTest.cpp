// The buffers of a dataset or a recordset by a parameter record on the
// temporary workspace and the file database: refusals, kept attributes and
// radius aliases, the caller's datasets left open or closed, records without
// geometry and bad radii, the tolerance of near-zero radii, the
// side-different buffer and BuildRegionTest.
#include "Operation/QlBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Engine/QlFieldInfos.h"
#include "Geometry/QlGeoLine.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Used for the areas of buffers with round ends. A circle of 2 n chords has the area n r r sin(pi
// / n), which for n = 16 and r = 1 is 3.1214 and not 3.1416. With tolerances of 1e-6 the tests
// must expect the polygon's area.
constexpr double kParamPi = 3.141592653589793;

// One record of a test source: a geometry (null: none) and field values
// (a null QlVariant: a null value).
struct ParamRecord {
    // The unique pointer makes a record movable but not copyable, so the tests build their lists
    // with push_back; a braced list of records would have to copy them.
    std::unique_ptr<QlGeometry> geometry;
    // Matched to the fields by position. A shorter list leaves the remaining fields unset, and
    // values beyond the last field are ignored.
    std::vector<QlVariant> values;
};

// The name is a borrowed pointer, so it must outlive the call. The tests pass string literals.
struct ParamField {
    const char* name;
    QlFieldInfo::FieldType type;
};

// A dataset of the store with the fields and records.
QlDatasetVector* ParamDataset(Store& store, const char* name, QlDataset::DatasetType type,
                              const std::vector<ParamField>& fields, const std::vector<ParamRecord>& records)
{
    QlDatasetVector* dataset = store.NewDataset(name, type);
    if (!dataset)
        return nullptr;
    // With no fields asked for, the creation is left out, and the dataset has only what it was
    // made with.
    if (!fields.empty()) {
        QlFieldInfos infos;
        for (const ParamField& f : fields)
            infos.AddField(f.name, f.type, f.type == QlFieldInfo::Text ? 32 : 8, 0, 0, 1, QlString(), QlString());
        if (!dataset->CreateFields(infos)) {
            // A fatal assertion needs a function returning void, so the failure is recorded by
            // hand and null is returned for the caller's own assertion to stop on.
            ADD_FAILURE() << "fields were not made";
            return nullptr;
        }
    }
    QlRecordset* rs = dataset->Query(QlQueryDef());
    if (!rs)
        return nullptr;
    for (const ParamRecord& record : records) {
        // A null geometry is passed on as it is and makes a record without one. The expectation
        // does not stop the loop, so one refused record shows up as a failure while the others are
        // still tried.
        EXPECT_NE(rs->AddNew(record.geometry.get(), 0), -1);
        // Runs to the end of the shorter list. A null value is never set, so the field stays as
        // the new record had it, which is how the tests get a null radius.
        for (size_t i = 0; i < record.values.size() && i < fields.size(); ++i)
            if (record.values[i].GetType() != QlVariant::VarNull)
                rs->SetFieldValue(QlString(fields[i].name), record.values[i]);
        EXPECT_GT(rs->Update(), 0);
    }
    dataset->ReleaseRecordset(rs);
    return dataset;
}

// A horizontal line drawn towards greater x. Its left side is therefore above y and its right side
// below, which the tests of one-sided buffers rely on.
ParamRecord ParamLine(double y, double length, std::vector<QlVariant> values = {})
{
    ParamRecord r;
    r.geometry = Line({{0, y}, {length, y}});
    r.values = std::move(values);
    return r;
}

// The areas of the records, in query order.
std::vector<double> ParamAreas(QlDatasetVector& dataset)
{
    std::vector<double> areas;
    // Remembers the state, so a dataset found closed is closed again and a test that checks open
    // or closed datasets is not disturbed by reading the areas.
    const bool wasOpen = dataset.IsOpen() != 0;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return areas;
    QlGeometry* g = nullptr;
    // A record without a readable geometry gives -1, which no area can equal. The list thus keeps
    // one entry per record, and its size is the number of records.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        areas.push_back(rs->GetGeometry(g) && g ? g->GetArea() : -1);
    delete g;
    dataset.ReleaseRecordset(rs);
    if (!wasOpen)
        dataset.Close();
    return areas;
}

// The bounds of the records, in query order.
std::vector<QlRect2D> ParamBounds(QlDatasetVector& dataset)
{
    std::vector<QlRect2D> bounds;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return bounds;
    QlGeometry* g = nullptr;
    // Records without a geometry are left out here, so an index into this list is the number of a
    // geometry and not always that of a record.
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(g) && g)
            bounds.push_back(g->GetBounds());
    delete g;
    dataset.ReleaseRecordset(rs);
    return bounds;
}

// The names are not filtered beyond the dataset's own flag, so the user-id field of a new dataset
// may be among them. The tests therefore ask for single names instead of comparing the list.
std::vector<QlString> ParamFieldNames(QlDatasetVector& dataset)
{
    QlFieldInfos fields;
    dataset.GetFieldInfos(fields, 1);
    std::vector<QlString> names;
    for (int i = 0; i < fields.GetSize(); ++i)
        names.push_back(fields[i].m_strName);
    return names;
}

// Ignores case, as field names do, so an unwanted field is found whatever its spelling.
bool ParamHas(const std::vector<QlString>& names, const char* name)
{
    for (const QlString& n : names)
        if (n.CompareNoCase(name) == 0)
            return true;
    return false;
}

// 16 segments to a semicircle make a full circle of 32 chords, the n = 16 of the expected areas.
// The members not set here keep the defaults of the parameter record.
QlBuffer::QlBufferParam ParamOf(double radius, bool unite)
{
    QlBuffer::QlBufferParam p;
    p.dRadius = radius;
    p.bUnion = unite;
    p.nSemicircleSegments = 16;
    return p;
}

// The area of a round buffer of a segment of length l: the rectangle and
// a circle of 2 n chords.
double ParamCapsule(double l, double r, int n) { return 2 * r * l + n * r * r * std::sin(kParamPi / n); }

}  // namespace

// Every refusal answers false with its record, and writes nothing.
TEST(QlBufferDatasetParam, RefusalsAreLoggedOnce)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> records;
        // The source is good in itself, one line with a number and a text field, so each case
        // fails only for what it changes.
        records.push_back(ParamLine(0, 10, {QlVariant(1.0), QlVariant(QlString("a"))}));
        QlDatasetVector* lines = ParamDataset(store, "Lines", QlDataset::Line,
                                              {{"Width", QlFieldInfo::Double}, {"Label", QlFieldInfo::Text}}, records);
        QlDatasetVector* empty = ParamDataset(store, "Empty", QlDataset::Line, {}, {});
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        QlDatasetVector* other = store.NewDataset("Other", QlDataset::Line);
        ASSERT_TRUE(lines && empty && regions && other);
        struct Case {
            const char* what;
            // The call is stored and run later inside Logged, so that its log records are caught.
            // The lambdas hold references to the local datasets and parameters and must not
            // outlive this callback.
            std::function<unsigned char()> call;
            unsigned id;
        };
        QlBuffer::QlBufferParam one = ParamOf(1, false);
        const std::vector<Case> cases = {
            {"no source",
             [&] { return QlBuffer::CreateBuffer(static_cast<QlDataset*>(nullptr), one, regions, nullptr); }, 11001},
            {"no result", [&] { return QlBuffer::CreateBuffer(lines, one, nullptr, nullptr); }, 11001},
            {"no recordset",
             [&] { return QlBuffer::CreateBuffer(static_cast<QlRecordset*>(nullptr), one, regions, nullptr); }, 11001},
            {"3 segments",
             [&] {
                 // Changes a copy, so the shared parameter stays valid for the cases after it.
                 QlBuffer::QlBufferParam p = one;
                 p.nSemicircleSegments = 3;
                 return QlBuffer::CreateBuffer(lines, p, regions, nullptr);
             },
             21001},
            {"zero radius", [&] { return QlBuffer::CreateBuffer(lines, ParamOf(0, false), regions, nullptr); }, 30171},
            {"radius not a number",
             [&] {
                 // NaN compares unequal to everything, zero included, so a plain test for zero
                 // would let it through. It must end in the same record as a zero radius, here
                 // asked for as a merged buffer.
                 return QlBuffer::CreateBuffer(lines, ParamOf(std::numeric_limits<double>::quiet_NaN(), true), regions,
                                               nullptr);
             },
             30171},
            {"no records", [&] { return QlBuffer::CreateBuffer(empty, one, regions, nullptr); }, 21003},
            {"line result", [&] { return QlBuffer::CreateBuffer(lines, one, other, nullptr); }, 24257},
            {"region outline", [&] { return QlBuffer::CreateBuffer(lines, one, regions, regions); }, 24257},
            {"text radius field",
             [&] {
                 // The field exists but holds text, so it is refused with a number of its own,
                 // different from that of a missing field.
                 QlBuffer::QlBufferParam p = one;
                 p.bRadiusFromField = 1;
                 p.strRadiusField = "Label";
                 return QlBuffer::CreateBuffer(lines, p, regions, nullptr);
             },
             24253},
            {"missing radius field",
             [&] {
                 // The radius by value is 0 here, yet the answer is 19005 and not 30171: when the
                 // radius comes from a field, the value is not what gets refused.
                 QlBuffer::QlBufferParam p = ParamOf(0, true);
                 p.bRadiusFromField = 1;
                 p.strRadiusField = "Nothing";
                 return QlBuffer::CreateBuffer(lines, p, regions, nullptr);
             },
             19005},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            unsigned char ok = 1;
            // The buffer's own records (the file database's recordsets
            // also log asking after an aliased column).
            std::vector<QlLogItem> log;
            // The call runs once, before the first turn of the loop, so ok is set by the time it
            // is checked. Find answering 0 means that the path of the logging code starts with
            // that folder.
            for (const QlLogItem& item : Logged([&] { ok = c.call(); }))
                if (item.m_strCodeFile.Find("Src/Operation/") == 0)
                    log.push_back(item);
            EXPECT_FALSE(ok);
            // Asserts exactly one record: a refusal logged again by an outer function would fail
            // here. The assertion also guards the access to the first element.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].m_nResID, c.id);
            EXPECT_TRUE(ReadIDs(*regions).empty());
        }
    });
}

// Kept attributes: every non-system field of the source, the radius field
// under its own name, the alias left out; an existing "TempName" gives the
// next name and is kept as well.
TEST(QlBufferDatasetParam, KeptAttributesAndRadiusAlias)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> records;
        // The values follow the order of the fields: Width, Label, TempName. The third is a field
        // of the user's own that happens to bear the name wanted for the radius alias.
        records.push_back(ParamLine(0, 10, {QlVariant(1.0), QlVariant(QlString("first")), QlVariant(7)}));
        records.push_back(ParamLine(50, 20, {QlVariant(2.0), QlVariant(QlString("second")), QlVariant(8)}));
        QlDatasetVector* lines = ParamDataset(
            store, "Lines", QlDataset::Line,
            {{"Width", QlFieldInfo::Double}, {"Label", QlFieldInfo::Text}, {"TempName", QlFieldInfo::Int32}}, records);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_TRUE(lines && regions);
        // The radius by value is 0 because the Width of each record supplies it.
        QlBuffer::QlBufferParam p = ParamOf(0, false);
        p.bRadiusFromField = 1;
        p.strRadiusField = "Width";
        p.bKeepAttributes = 1;
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, regions, nullptr));
        const std::vector<QlString> names = ParamFieldNames(*regions);
        EXPECT_TRUE(ParamHas(names, "Width"));
        EXPECT_TRUE(ParamHas(names, "Label"));
        EXPECT_TRUE(ParamHas(names, "TempName"));
        EXPECT_FALSE(ParamHas(names, "TempName_1")) << "the alias is not copied";
        const std::vector<double> areas = ParamAreas(*regions);
        ASSERT_EQ(areas.size(), 2u);
        // Length 10 and radius 1 give 20 + 3.1214, about 23.12; length 20 and radius 2 give 80 +
        // 12.4858, about 92.49. The two areas differ widely, so mixed-up records or radii would be
        // seen.
        EXPECT_NEAR(areas[0], ParamCapsule(10, 1, 16), 1e-6);
        EXPECT_NEAR(areas[1], ParamCapsule(20, 2, 16), 1e-6);
        QlRecordset* rs = regions->Query(QlQueryDef());
        ASSERT_TRUE(rs);
        rs->MoveFirst();
        QlVariant label, temp;
        EXPECT_TRUE(rs->GetFieldValue(QlString("Label"), label));
        EXPECT_TRUE(rs->GetFieldValue(QlString("TempName"), temp));
        EXPECT_EQ(label.ToString(), QlString("first"));
        // 7 is the source's own TempName value. The radius of this record is 1, so a copy of the
        // alias in its place would be noticed.
        EXPECT_EQ(temp.ToDouble(), 7);
        regions->ReleaseRecordset(rs);
    });
}

// The result and outline datasets stay open, with the recordsets the
// caller holds on them, or closed, as the caller had them.
TEST(QlBufferDatasetParam, CallersDatasetsStayAsTheyWere)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> records;
        records.push_back(ParamLine(0, 10));
        records.push_back(ParamLine(10, 10));
        QlDatasetVector* lines = ParamDataset(store, "Lines", QlDataset::Line, {}, records);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        QlDatasetVector* outlines = store.NewDataset("Outlines", QlDataset::Line);
        ASSERT_TRUE(lines && regions && outlines);
        // Type 0 buffers with the one radius and type 3 with the left and right radii set below.
        // Both are tried because they write to the caller's datasets on different paths.
        for (int type : {0, 3}) {
            SCOPED_TRACE(type);
            QlBuffer::QlBufferParam p = ParamOf(1, false);
            p.nBufferType = type;
            p.dLeftRadius = 1;
            p.dRightRadius = 2;
            // The caller's recordset is held open across the buffer. A buffer that closed and
            // reopened the dataset would make it invalid.
            QlRecordset* held = regions->Query(QlQueryDef());
            ASSERT_TRUE(held);
            ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, regions, outlines));
            EXPECT_TRUE(regions->IsOpen());
            EXPECT_TRUE(outlines->IsOpen());
            // One recordset means that the buffer released those it opened itself and left the
            // caller's alone.
            EXPECT_EQ(regions->GetRecordsetCount(), 1) << "the caller's recordset is still there";
            // The recordset was queried while the dataset was empty, so it must be refreshed
            // before it can show the new regions.
            EXPECT_TRUE(held->Refresh());
            held->MoveFirst();
            EXPECT_FALSE(held->IsEOF());
            // The recordset is released before its dataset is closed. The second call then starts
            // from closed datasets and must leave them closed.
            regions->ReleaseRecordset(held);
            regions->Close();
            outlines->Close();
            ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, regions, outlines));
            EXPECT_FALSE(regions->IsOpen());
            EXPECT_FALSE(outlines->IsOpen());
            ASSERT_TRUE(regions->Open());
            ASSERT_TRUE(outlines->Open());
            // Two lines buffered twice make 4 regions: the second call adds to the first one's
            // records and does not replace them.
            EXPECT_EQ(ReadIDs(*regions).size(), 4u);
            EXPECT_GT(ReadIDs(*outlines).size(), 0u);
            // Empties the regions so that the next type counts 4 again. The outlines are left, as
            // only their presence is checked. The temporary list behind data() lives until the end
            // of the whole statement.
            regions->DeleteRecords(ReadIDs(*regions).data(), int(ReadIDs(*regions).size()));
        }
    });
}

// Records without geometry give no record and never the previous region;
// null, zero and unusable radii give none either; negative radii of lines
// are their magnitude (both sides), of regions shrink them.
TEST(QlBufferDatasetParam, RecordsWithoutGeometryOrRadius)
{
    Store store(Provider::Workspace);
    std::vector<ParamRecord> records;
    // Of the six records only the first, with radius 1, and the last, with -2, can give a region.
    // The ones between lack a geometry or have a null, zero or unusably large radius.
    records.push_back(ParamLine(0, 10, {QlVariant(1.0)}));
    // The radius is good, so only the missing geometry can stop this record. Had the previous
    // region been written again, there would be a third area.
    records.push_back(ParamRecord{nullptr, {QlVariant(1.0)}});
    records.push_back(ParamLine(10, 10, {QlVariant()}));
    records.push_back(ParamLine(20, 10, {QlVariant(0.0)}));
    records.push_back(ParamLine(30, 10, {QlVariant(1e300)}));
    records.push_back(ParamLine(40, 10, {QlVariant(-2.0)}));
    QlDatasetVector* lines = ParamDataset(store, "Lines", QlDataset::Line, {{"Width", QlFieldInfo::Double}}, records);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    ASSERT_TRUE(lines && regions);
    QlBuffer::QlBufferParam p = ParamOf(0, false);
    p.bRadiusFromField = 1;
    p.strRadiusField = "Width";
    ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, regions, nullptr));
    const std::vector<double> areas = ParamAreas(*regions);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_NEAR(areas[0], ParamCapsule(10, 1, 16), 1e-6);
    // The line of width -2 is buffered with 2 on both sides: 40 + 12.4858, about 52.49.
    EXPECT_NEAR(areas[1], ParamCapsule(10, 2, 16), 1e-6);

    // One radius: the record without geometry is passed over.
    QlDatasetVector* plain = store.NewDataset("Plain", QlDataset::Region);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(QlBuffer::CreateBuffer(lines, ParamOf(1, false), plain, nullptr));
    // Six records less the one without geometry. The Width values play no part here, so the lines
    // with null, zero and huge widths are buffered as well.
    EXPECT_EQ(ParamAreas(*plain).size(), 5u);

    // Squares shrunk by a negative radius, one of them to nothing.
    std::vector<ParamRecord> squares;
    // A radius of -1 takes 1 from every side: 10 becomes 8 with area 64, 4 becomes 2 with area 4,
    // and the unit square vanishes and gives no record.
    squares.push_back(ParamRecord{Square(0, 0, 10), {QlVariant(-1.0)}});
    squares.push_back(ParamRecord{Square(20, 0, 1), {QlVariant(-1.0)}});
    squares.push_back(ParamRecord{Square(40, 0, 4), {QlVariant(-1.0)}});
    QlDatasetVector* source = ParamDataset(store, "Squares", QlDataset::Region, {{"Width", QlFieldInfo::Double}},
                                           squares);
    QlDatasetVector* shrunk = store.NewDataset("Shrunk", QlDataset::Region);
    ASSERT_TRUE(source && shrunk);
    // The parameter of the lines is used again. Its radius field has the same name, Width, in the
    // dataset of squares.
    ASSERT_TRUE(QlBuffer::CreateBuffer(source, p, shrunk, nullptr));
    const std::vector<double> small = ParamAreas(*shrunk);
    ASSERT_EQ(small.size(), 2u);
    EXPECT_NEAR(small[0], 64, 1e-6);
    EXPECT_NEAR(small[1], 4, 1e-6);
}

// The merged field-radius buffer gives a near-zero radius 100 times the
// tolerance of this call, whatever tolerance an earlier buffer left.
TEST(QlBufferDatasetParam, NearZeroRadiusTakesThisCallsTolerance)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> points;
        points.push_back(ParamRecord{Point(0, 0), {QlVariant(0.0)}});
        points.push_back(ParamRecord{Point(100, 0), {QlVariant(5.0)}});
        QlDatasetVector* source =
            ParamDataset(store, "Points", QlDataset::Point, {{"Width", QlFieldInfo::Double}}, points);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_TRUE(source && regions);
        // A large geometry leaves a large tolerance behind.
        QlGeoRegion big;
        auto far = Line({{0, 0}, {1e9, 0}});
        // Run first on purpose: a line of length 1e9 with radius 1e6 leaves its tolerance behind.
        // Were that used below, the zero radius would not become 1.
        QlBuffer::QlBufferParam wide = ParamOf(1e6, false);
        // The cast names the geometry form of CreateBuffer, whose result is a region object and
        // not a dataset.
        ASSERT_TRUE(QlBuffer::CreateBuffer(static_cast<const QlGeometry*>(far.get()), wide, big, nullptr));

        QlBuffer::QlBufferParam p = ParamOf(0, true);
        p.bRadiusFromField = 1;
        p.strRadiusField = "Width";
        // 100 times 0.01 is 1, so the point of radius 0 gets a circle of radius 1.
        p.dTolerance = 0.01;
        ASSERT_TRUE(QlBuffer::CreateBuffer(source, p, regions, nullptr));
        const std::vector<double> areas = ParamAreas(*regions);
        ASSERT_EQ(areas.size(), 1u);
        const double circle = 16 * std::sin(kParamPi / 16);
        // Circles of radius 1 and 5 stand 100 apart and do not overlap, so their areas add: 3.1214
        // times 1 + 25, about 81.16.
        EXPECT_NEAR(areas[0], circle * (1 + 25), 1e-6) << "the zero radius became 1";
    });
}

// The side-different buffer: left and right radii by value and by field,
// paired by record whatever either side left out, the first pass's
// attributes, the outlines of both passes.
TEST(QlBufferDatasetParam, SideDifferentPairsByRecord)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> records;
        records.push_back(ParamLine(0, 10, {QlVariant(1.0), QlVariant(2.0), QlVariant(QlString("a"))}));
        // The null left radius makes the two passes differ in length: left gives a and c, right
        // gives a, b and c. Pairing by position would join the left side of c to the right side of
        // b, which pairing by record avoids.
        records.push_back(ParamLine(20, 20, {QlVariant(), QlVariant(2.0), QlVariant(QlString("b"))}));
        records.push_back(ParamLine(40, 30, {QlVariant(1.0), QlVariant(1.0), QlVariant(QlString("c"))}));
        QlDatasetVector* lines = ParamDataset(
            store, "Lines", QlDataset::Line,
            {{"Left", QlFieldInfo::Double}, {"Right", QlFieldInfo::Double}, {"Label", QlFieldInfo::Text}}, records);
        QlDatasetVector* byValue = store.NewDataset("ByValue", QlDataset::Region);
        QlDatasetVector* byField = store.NewDataset("ByField", QlDataset::Region);
        QlDatasetVector* merged = store.NewDataset("Merged", QlDataset::Region);
        QlDatasetVector* outlines = store.NewDataset("Outlines", QlDataset::Line);
        ASSERT_TRUE(lines && byValue && byField && merged && outlines);
        QlBuffer::QlBufferParam p = ParamOf(0, false);
        p.nBufferType = 3;
        // End type 2 gives flat ends, so the areas are plain rectangles: length times left plus
        // right, 10, 20 and 30 times 3.
        p.nEndType = 2;
        p.dLeftRadius = 1;
        p.dRightRadius = 2;
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, byValue, nullptr));
        std::vector<double> areas = ParamAreas(*byValue);
        ASSERT_EQ(areas.size(), 3u);
        EXPECT_NEAR(areas[0], 30, 1e-6);
        EXPECT_NEAR(areas[1], 60, 1e-6);
        EXPECT_NEAR(areas[2], 90, 1e-6);

        p.bRadiusFromField = 1;
        // Index 0 is the left radius field and index 1 the right. Swapping them would not change
        // the total areas here, but it would change which side each radius applies to.
        p.arrSideRadiusFields[0] = "Left";
        p.arrSideRadiusFields[1] = "Right";
        p.bKeepAttributes = 1;
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, byField, nullptr));
        areas = ParamAreas(*byField);
        ASSERT_EQ(areas.size(), 3u);
        // Line a gives 10 times 1 + 2 = 30, line b only its right side, 20 times 2 = 40, and line
        // c 30 times 1 + 1 = 60.
        EXPECT_NEAR(areas[0], 30, 1e-6);
        EXPECT_NEAR(areas[1], 40, 1e-6) << "the line without a left radius gives its right side";
        EXPECT_NEAR(areas[2], 60, 1e-6);
        const std::vector<QlString> names = ParamFieldNames(*byField);
        EXPECT_TRUE(ParamHas(names, "Label"));
        EXPECT_FALSE(ParamHas(names, "SourceKey")) << "the pairing key stays in the workspace";
        EXPECT_FALSE(ParamHas(names, "TempName1"));
        QlRecordset* rs = byField->Query(QlQueryDef());
        ASSERT_TRUE(rs);
        std::vector<std::string> labels;
        for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
            QlVariant v;
            rs->GetFieldValue(QlString("Label"), v);
            labels.push_back(v.ToString().StdString());
        }
        byField->ReleaseRecordset(rs);
        // Line b has no left region, yet its record carries the label "b" and stands between the
        // others, in the order of the source.
        EXPECT_EQ(labels, (std::vector<std::string>{"a", "b", "c"}));

        // Round ends with outlines: both passes' outlines, the left first.
        p.nEndType = 1;
        // The parameter is reused from the part above, so the field radii and kept attributes must
        // be switched off. The radii by value, 1 and 2, then count again.
        p.bRadiusFromField = 0;
        p.bKeepAttributes = 0;
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, merged, outlines));
        EXPECT_EQ(ParamAreas(*merged).size(), 3u);
        QlDatasetVector* leftOnly = store.NewDataset("LeftOnly", QlDataset::Region);
        QlDatasetVector* leftLines = store.NewDataset("LeftLines", QlDataset::Line);
        ASSERT_TRUE(leftOnly && leftLines);
        QlBuffer::QlBufferParam left = ParamOf(1, false);
        // Type 1 buffers the left side only. With radius 1 it repeats the first pass of the
        // side-different buffer and so gives the outlines to compare with.
        left.nBufferType = 1;
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, left, leftOnly, leftLines));
        const std::vector<QlRect2D> leftBounds = ParamBounds(*leftLines);
        const std::vector<QlRect2D> allBounds = ParamBounds(*outlines);
        ASSERT_GT(leftBounds.size(), 0u);
        // More outlines than the left pass alone gives, so those of the right pass are there too.
        // This also keeps the index below within both lists.
        ASSERT_GT(allBounds.size(), leftBounds.size());
        for (size_t i = 0; i < leftBounds.size(); ++i) {
            EXPECT_NEAR(allBounds[i].left, leftBounds[i].left, 1e-9) << i;
            EXPECT_NEAR(allBounds[i].top, leftBounds[i].top, 1e-9) << i;
            EXPECT_NEAR(allBounds[i].bottom, leftBounds[i].bottom, 1e-9) << i;
        }

        // Merged: one region, the union of every side of every line.
        QlDatasetVector* one = store.NewDataset("One", QlDataset::Region);
        ASSERT_TRUE(one);
        p.bUnion = 1;
        p.nEndType = 2;
        ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, one, nullptr));
        areas = ParamAreas(*one);
        ASSERT_EQ(areas.size(), 1u);
        // 3 times 10 + 20 + 30 = 180. The lines lie 20 apart and reach at most 2 to a side, so
        // nothing overlaps and the union loses no area.
        EXPECT_NEAR(areas[0], 180, 1e-6);
    });
}

// The region traced from the segments of line records.
TEST(QlBufferDatasetParam, BuildRegionTestAnswersTheTracing)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> sides;
        // Four lines whose ends meet at the corners of a 10 by 10 square. The first one bends
        // through (5, 1), inside the square, on its way.
        for (auto ends : std::vector<std::vector<QlPoint2D>>{{{0, 0}, {5, 1}, {10, 0}},
                                                             {{10, 0}, {10, 10}},
                                                             {{10, 10}, {0, 10}},
                                                             {{0, 10}, {0, 0}}}) {
            ParamRecord r;
            r.geometry = Line(ends);
            sides.push_back(std::move(r));
        }
        QlDatasetVector* square = ParamDataset(store, "Square", QlDataset::Line, {}, sides);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        ASSERT_TRUE(square && regions);
        ASSERT_TRUE(QlBuffer::BuildRegionTest(square, regions));
        const std::vector<double> areas = ParamAreas(*regions);
        ASSERT_EQ(areas.size(), 1u);
        // The full 100: the bend of the first line would take a triangle of area 5 away, so the
        // expected region joins the ends of the lines and passes over the point between.
        EXPECT_NEAR(areas[0], 100, 1e-9);

        std::vector<ParamRecord> lone;
        lone.push_back(ParamLine(0, 10));
        QlDatasetVector* single = ParamDataset(store, "Single", QlDataset::Line, {}, lone);
        ASSERT_TRUE(single);
        EXPECT_FALSE(QlBuffer::BuildRegionTest(single, regions)) << "one segment traces no region";
        // Still the one region of the first call, so the failed tracing wrote nothing.
        EXPECT_EQ(ParamAreas(*regions).size(), 1u);
        EXPECT_FALSE(QlBuffer::BuildRegionTest(nullptr, regions));
    });
}

// A result that refuses new records fails the buffer with a record, on
// every path.
TEST(QlBufferDatasetParam, RefusedWritesFail)
{
    // Declared first, so it is destroyed last: the stores and the read-only source let go of their
    // files before the folder is removed.
    PrivateFolder folder;
    ASSERT_TRUE(folder.IsValid());
    Store store(Provider::Workspace);
    std::vector<ParamRecord> records;
    records.push_back(ParamLine(0, 10));
    QlDatasetVector* lines = ParamDataset(store, "Lines", QlDataset::Line, {}, records);
    ASSERT_TRUE(lines);
    SourcePtr readOnly = ReadOnlyDataset(folder, "Regions", QlDataset::Region, [](QlDatasetVector&) {});
    ASSERT_TRUE(readOnly);
    // The dataset belongs to the source, so readOnly must stay alive as long as this pointer is
    // used. The cast gives null for another kind of dataset, which the assertion catches.
    auto* regions = dynamic_cast<QlDatasetVector*>(readOnly->GetDataset(QlString("Regions")));
    ASSERT_TRUE(regions);
    // One region per record and one merged region are written on different paths, and both must
    // report a refused write.
    for (bool unite : {false, true}) {
        SCOPED_TRACE(unite);
        unsigned char ok = 1;
        const std::vector<QlLogItem> log =
            Logged([&] { ok = QlBuffer::CreateBuffer(lines, ParamOf(1, unite), regions, nullptr); });
        EXPECT_FALSE(ok);
        ASSERT_FALSE(log.empty());
        // Only the last record is checked. The provider may log its own refusal first, and the
        // buffer's record closes the list.
        EXPECT_EQ(log.back().m_nResID, 30175u);
    }
}

// The recordset entry buffers the records of the caller's recordset only:
// a filtered query, and a recordset of no dataset.
TEST(QlBufferDatasetParam, RecordsetEntryTakesTheRecordsGiven)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> records;
        for (int i = 0; i < 3; ++i)
            records.push_back(ParamLine(20.0 * i, 10, {QlVariant(double(i + 1))}));
        QlDatasetVector* lines = ParamDataset(store, "Lines", QlDataset::Line, {{"Width", QlFieldInfo::Double}},
                                              records);
        QlDatasetVector* each = store.NewDataset("Each", QlDataset::Region);
        QlDatasetVector* merged = store.NewDataset("Merged", QlDataset::Region);
        ASSERT_TRUE(lines && each && merged);
        QlQueryDef def;
        // The widths are 1, 2 and 3, so the filter leaves out the first line. A buffer that went
        // back to the whole dataset would give three regions.
        def.m_strFilter = "Width > 1";
        QlRecordset* rs = lines->Query(def);
        ASSERT_TRUE(rs);
        QlBuffer::QlBufferParam p = ParamOf(0, false);
        p.bRadiusFromField = 1;
        p.strRadiusField = "Width";
        ASSERT_TRUE(QlBuffer::CreateBuffer(rs, p, each, nullptr));
        std::vector<double> areas = ParamAreas(*each);
        ASSERT_EQ(areas.size(), 2u);
        // The lines at y 20 and 40 have radii 2 and 3: 40 + 12.4858 is about 52.49 and 60 + 28.093
        // about 88.09.
        EXPECT_NEAR(areas[0], ParamCapsule(10, 2, 16), 1e-6);
        EXPECT_NEAR(areas[1], ParamCapsule(10, 3, 16), 1e-6);
        p.bUnion = 1;
        // The same recordset is used a second time, so the buffer must start from its first
        // record, wherever the call before left it. The two buffers do not touch, and the merged
        // area is their sum.
        ASSERT_TRUE(QlBuffer::CreateBuffer(rs, p, merged, nullptr));
        areas = ParamAreas(*merged);
        ASSERT_EQ(areas.size(), 1u);
        EXPECT_NEAR(areas[0], ParamCapsule(10, 2, 16) + ParamCapsule(10, 3, 16), 1e-6);
        lines->ReleaseRecordset(rs);
    });

    Store store(Provider::Workspace);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    ASSERT_TRUE(regions);
    Shapes points;
    points.push_back(Point(0, 0));
    // A record without geometry between two good ones: it must be passed over without ending the
    // run, which leaves two regions.
    points.push_back(nullptr);
    points.push_back(Point(10, 0));
    MemoryRecordset memory(std::move(points));
    ASSERT_TRUE(QlBuffer::CreateBuffer(&memory, ParamOf(1, false), regions, nullptr));
    EXPECT_EQ(ParamAreas(*regions).size(), 2u);
    QlBuffer::QlBufferParam fromField = ParamOf(0, false);
    // This recordset belongs to no dataset, so there is no field to take the radius from. Here the
    // whole log is compared, so 19005 must be the only record.
    fromField.bRadiusFromField = 1;
    fromField.strRadiusField = "Width";
    std::vector<unsigned> ids;
    unsigned char ok = 1;
    for (const QlLogItem& item : Logged([&] { ok = QlBuffer::CreateBuffer(&memory, fromField, regions, nullptr); }))
        ids.push_back(item.m_nResID);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ids, std::vector<unsigned>{19005u});
}

// A negative radius buffers a line on its other side, on every record
// alike (the pipeline turns the radius round for the record it buffers).
TEST(QlBufferDatasetParam, NegativeRadiusSwapsTheSideOfEveryRecord)
{
    Store store(Provider::Workspace);
    std::vector<ParamRecord> records;
    // Both records have the same negative radius on purpose: a sign turned round for the first and
    // not restored would put the second buffer on the wrong side.
    records.push_back(ParamLine(0, 10, {QlVariant(-1.0)}));
    records.push_back(ParamLine(10, 10, {QlVariant(-1.0)}));
    QlDatasetVector* lines = ParamDataset(store, "Lines", QlDataset::Line, {{"Width", QlFieldInfo::Double}}, records);
    ASSERT_TRUE(lines);
    int made = 0;
    // Round and flat ends, each with the radius by value and by field, make four runs. Each run
    // has a result dataset of its own, so the two regions expected below are always its own.
    for (int ends : {1, 2})
        for (bool fromField : {false, true}) {
            SCOPED_TRACE(std::to_string(ends) + (fromField ? " field" : " value"));
            QlDatasetVector* regions =
                store.NewDataset(("Regions" + std::to_string(made++)).c_str(), QlDataset::Region);
            ASSERT_TRUE(regions);
            // The radius by value is -1, the same as in the Width field, so both ways must give
            // the same bounds. The field name set below has no effect while the radius comes by
            // value.
            QlBuffer::QlBufferParam p = ParamOf(-1, false);
            p.nBufferType = 1;
            p.nEndType = ends;
            p.bRadiusFromField = fromField;
            p.strRadiusField = "Width";
            ASSERT_TRUE(QlBuffer::CreateBuffer(lines, p, regions, nullptr));
            QlRecordset* rs = regions->Query(QlQueryDef());
            ASSERT_TRUE(rs);
            std::vector<QlRect2D> bounds;
            QlGeometry* g = nullptr;
            for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
                if (rs->GetGeometry(g) && g)
                    bounds.push_back(g->GetBounds());
            delete g;
            regions->ReleaseRecordset(rs);
            ASSERT_EQ(bounds.size(), 2u);
            for (size_t i = 0; i < 2; ++i) {
                const double y = 10.0 * double(i);
                // The left side lies above the line, so -1 must give the strip below it: for the
                // line at y 10 from 9 to 10, not from 10 to 11. Taking the larger and smaller of
                // top and bottom keeps the check free of the axis direction.
                EXPECT_NEAR(std::max(bounds[i].top, bounds[i].bottom), y, 1e-6) << "record " << i;
                EXPECT_NEAR(std::min(bounds[i].top, bounds[i].bottom), y - 1, 1e-6) << "record " << i;
            }
        }
}

// The merged buffer of records far apart and of records whose buffers
// touch: one record holding every circle, the outlines of all.
TEST(QlBufferDatasetParam, MergedBufferOfSeparateAndTouchingRecords)
{
    OnEachProvider([](Store& store) {
        std::vector<ParamRecord> points;
        // The circles at 0 and 2 meet in the single point (1, 0), while those at 100 and -50 stand
        // alone. This tries touching and separate buffers in one merge.
        for (double x : {0.0, 2.0, 100.0, -50.0})
            points.push_back(ParamRecord{Point(x, 0), {}});
        QlDatasetVector* source = ParamDataset(store, "Points", QlDataset::Point, {}, points);
        QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
        QlDatasetVector* outlines = store.NewDataset("Outlines", QlDataset::Line);
        ASSERT_TRUE(source && regions && outlines);
        ASSERT_TRUE(QlBuffer::CreateBuffer(source, ParamOf(1, true), regions, outlines));
        const std::vector<double> areas = ParamAreas(*regions);
        ASSERT_EQ(areas.size(), 1u);
        // Touching circles share no area, so the total is four times 3.1214, about 12.49. All of
        // it is in one record.
        EXPECT_NEAR(areas[0], 4 * 16 * std::sin(kParamPi / 16), 1e-6);
        const std::vector<QlRect2D> bounds = ParamBounds(*regions);
        ASSERT_EQ(bounds.size(), 1u);
        // The outermost centres, -50 and 100, each moved out by the radius of 1. The tight
        // tolerance holds because the circles have corners exactly at their left and right ends.
        EXPECT_NEAR(bounds[0].left, -51, 1e-9);
        EXPECT_NEAR(bounds[0].right, 101, 1e-9);
        // The two lone circles give an outline each and the touching pair at least one, so the
        // check allows the pair to come out joined or as two.
        EXPECT_GE(ReadIDs(*outlines).size(), 3u);
    });
}
