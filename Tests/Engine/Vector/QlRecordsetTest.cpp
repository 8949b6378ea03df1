// The recordset's own bodies over memory recordsets: emptiness, bounds of
// the current geometry, the geometry types a dataset takes, the GML form of
// the attribute values, and releasing lists of recordsets and of candidate
// groups.
#include "Engine/QlMaybeItems.h"
#include "Engine/QlRecordsets.h"
#include "Geometry/QlGeoRegion.h"
#include "VectorTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Qel;
using namespace VectorTest;

namespace {

// Each test builds its datasets through the fixture's Dataset() and looks at them only through the
// recordsets that Query() returns.
class QlRecordsetTest : public VectorFixture {};

// A recordset that tells when it is closed and when it goes.
class WatchedRecordset : public MemoryEngine::MemoryRecordset {
public:
    WatchedRecordset(MemoryDataset* dataset, int& closed, int& deleted)
        : MemoryRecordset(dataset, QlQueryDef(), {}), m_closed(closed), m_deleted(deleted)
    {
    }
    // Counts the deletion by itself. A Close() made by a base destructor would no longer reach the
    // override below, because the derived part is already gone by then, so m_closed counts only
    // closes made on a whole object.
    ~WatchedRecordset() override { ++m_deleted; }
    void Close() override
    {
        // Count first, then let the base do the real closing, so the recordset still behaves like
        // any other memory recordset.
        ++m_closed;
        MemoryRecordset::Close();
    }

private:
    // References to the test's counters, which must outlive the recordset because its destructor
    // still writes to one of them.
    int& m_closed;
    int& m_deleted;
};

}  // namespace

TEST_F(QlRecordsetTest, EmptinessAndBoundsOfTheCurrentGeometry)
{
    MemoryDataset* roads = Dataset("Roads", QlDataset::Line);
    // Queried before any record is added. With no rows the cursor is before the first and after
    // the last at once, so both ends are expected to be true.
    QlRecordset* empty = roads->Query(QlQueryDef());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->IsBOF());
    EXPECT_TRUE(empty->IsEOF());
    EXPECT_TRUE(empty->IsEmpty());

    // The corners are deliberately not at the origin, so each side of the expected rectangle has
    // its own value: left 2, top 8, right 12, bottom 3.
    const QlGeoLine line = Line({{2, 3}, {12, 8}});
    roads->AddRecord(&line);
    roads->AddRecord(nullptr);
    QlRecordset* rs = roads->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    EXPECT_FALSE(rs->IsEmpty());

    // Start values that no correct result has, so an output left untouched can be told from one
    // that was written. The line is flat, and 7 and 9 must therefore still be in the Z range after
    // the call.
    QlRect2D bounds(-1, -1, -1, -1);
    double minZ = 7, maxZ = 9;
    ASSERT_TRUE(rs->GetGeometryBounds(bounds, minZ, maxZ));
    EXPECT_EQ(bounds, QlRect2D(2, 8, 12, 3));
    EXPECT_EQ(minZ, 7);
    EXPECT_EQ(maxZ, 9);

    // The second record has no geometry: the bounds stay.
    ASSERT_TRUE(rs->MoveNext());
    EXPECT_FALSE(rs->GetGeometryBounds(bounds, minZ, maxZ));
    EXPECT_EQ(bounds, QlRect2D(2, 8, 12, 3));
}

TEST_F(QlRecordsetTest, GeometryTypesByDatasetType)
{
    using G = QlGeometry;
    // Type 35 is written as a cast number. It is the one type that LineM takes, while a Line
    // dataset must refuse it.
    const G::Type all[] = {G::GeoPoint, G::GeoLine, G::GeoRegion, G::Type(35), G::GeoTinBlock};
    struct Case {
        QlDataset::DatasetType dataset;
        std::vector<G::Type> accepted;
    };
    // Each row lists what is accepted out of the five types above, and a type that is not listed
    // must be refused. PointZ has an empty list: it takes none of the five, not even GeoPoint.
    const Case cases[] = {
        {QlDataset::Tabular, {G::GeoPoint, G::GeoLine, G::GeoRegion, G::Type(35), G::GeoTinBlock}},
        {QlDataset::CAD, {G::GeoPoint, G::GeoLine, G::GeoRegion, G::Type(35), G::GeoTinBlock}},
        {QlDataset::Network, {G::GeoLine}},
        {QlDataset::TIN2, {G::GeoTinBlock}},
        {QlDataset::Point, {G::GeoPoint}},
        {QlDataset::Line, {G::GeoLine}},
        {QlDataset::Region, {G::GeoRegion}},
        {QlDataset::LineM, {G::Type(35)}},
        {QlDataset::TIN, {G::GeoTinBlock}},
        {QlDataset::PointZ, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The running number gives each case a dataset name of its own, D0, D1 and so on, as all
        // of them are made by the same fixture.
        MemoryDataset* dataset = Dataset(("D" + std::to_string(n++)).c_str(), c.dataset);
        ASSERT_NE(dataset, nullptr);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        for (G::Type type : all) {
            // Both directions are checked here: a listed type that is refused fails the test, and
            // so does an unlisted one that is accepted.
            const bool expected = std::find(c.accepted.begin(), c.accepted.end(), type) != c.accepted.end();
            EXPECT_EQ(bool(rs->IsGeometryTypeValid(type)), expected) << c.dataset << " " << type;
        }
    }
}

// The check the providers make before they store a geometry: the type the
// dataset takes, a valid geometry and finite coordinates, a refusal logged
// from the base.
TEST_F(QlRecordsetTest, StorableGeometryHasTheDatasetsTypeAndIsValid)
{
    QlGeoRegion square;
    ASSERT_TRUE(square.Make(QlRect2D(0, 1, 1, 0), 0));
    // Has the right type for a Region dataset but no content, so only the validity check can
    // refuse it.
    const QlGeoRegion emptyRegion;
    const QlGeoPoint point = Point(1, 2);
    const QlGeoLine line = Line({{0, 0}, {1, 1}});
    // Non-finite coordinates: the bounds of a point show them, those of a
    // line or region with one bad vertex among good ones do not.
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const QlGeoPoint nanPoint = Point(nan, 2);
    const QlGeoPoint infPoint = Point(1, -inf);
    // The bad vertex sits between two good ones, so a check of just the first and last points, or
    // of the bounds, would let the line through.
    const QlGeoLine nanLine = Line({{0, 0}, {nan, 5}, {1, 1}});
    const QlGeoLine infLine = Line({{0, 0}, {inf, 5}, {1, 1}});
    QlGeoRegion nanRegion;
    // A closed ring, first and last point equal, with a single NaN in one coordinate. Make() is
    // expected to take it, which leaves the refusal to the storing check.
    const QlPoint2D nanRing[] = {{0, 0}, {4, 0}, {2, nan}, {0, 4}, {0, 0}};
    ASSERT_TRUE(nanRegion.Make(nanRing, 5));
    struct Case {
        const char* what;
        QlDataset::DatasetType dataset;
        const QlGeometry* geometry;
        bool stored;
    };
    // The Tabular and CAD rows show that a dataset which takes any of these types still refuses a
    // bad coordinate: the NaN point into CAD fails although its type is accepted.
    const Case cases[] = {
        {"a region into regions", QlDataset::Region, &square, true},
        {"a point into regions", QlDataset::Region, &point, false},
        {"a line into regions", QlDataset::Region, &line, false},
        {"an empty region into regions", QlDataset::Region, &emptyRegion, false},
        {"a line into a network", QlDataset::Network, &line, true},
        {"a point into a network", QlDataset::Network, &point, false},
        {"a point into a table", QlDataset::Tabular, &point, true},
        {"a region into CAD", QlDataset::CAD, &square, true},
        {"a point at NaN", QlDataset::Point, &nanPoint, false},
        {"a point at infinity", QlDataset::Point, &infPoint, false},
        {"a line with a NaN vertex", QlDataset::Line, &nanLine, false},
        {"a line with an infinite vertex", QlDataset::Line, &infLine, false},
        {"a region with a NaN vertex", QlDataset::Region, &nanRegion, false},
        {"a NaN point into CAD", QlDataset::CAD, &nanPoint, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDataset* dataset = Dataset(("S" + std::to_string(n++)).c_str(), c.dataset);
        ASSERT_NE(dataset, nullptr);
        QlRecordset* rs = dataset->Query(QlQueryDef());
        ASSERT_NE(rs, nullptr);
        // Taken for each case, since the log keeps growing through the loop and only the
        // difference tells what this call added.
        const size_t before = Records().size();
        EXPECT_EQ(bool(rs->IsGeometryStorable(*c.geometry)), c.stored);
        // The newest record first: the refusal, after what the geometry's
        // own checks logged.
        const std::vector<QlLogItem> records = Records();
        // The log must grow exactly when the geometry is refused. An accepted geometry has to
        // leave no record at all.
        ASSERT_EQ(records.size() > before, !c.stored);
        if (!c.stored) {
            EXPECT_EQ(records[0].m_nResID, 29553);
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the source path begins with the given text, whatever follows it.
            EXPECT_EQ(std::string(records[0].m_strCodeFile.Cstr()).rfind("Src/Engine/QlRecordset", 0), 0u);
        }
    }
}

// Fields of the types without a text of their own are left out, names
// that cannot name an element are written in a form that can, values are
// escaped, and the cursor stays where it was.
TEST_F(QlRecordsetTest, AttributeValuesAsGml)
{
    MemoryDataset* roads = Dataset("Roads", QlDataset::Line);
    ASSERT_TRUE(roads->CreateField("Lanes", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(roads->CreateField("Shape", QlFieldInfo::Binary, 16, 0));
    ASSERT_TRUE(roads->CreateField("Name", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(roads->CreateField("Flag", QlFieldInfo::Byte, 1, 0));
    ASSERT_TRUE(roads->CreateField("Toll", QlFieldInfo::Currency, 8, 0));
    ASSERT_TRUE(roads->CreateField("Photo", QlFieldInfo::Blob, 0, 0));
    // A field type given as a bare number, to have a type besides the named ones that must be left
    // out of the text.
    ASSERT_TRUE(roads->CreateField("Raw", QlFieldInfo::FieldType(129), 0, 0));
    ASSERT_TRUE(roads->CreateField("Road name", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(roads->CreateField("1st", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(roads->CreateField("a:b<c>", QlFieldInfo::Text, 20, 0));
    const QlGeoLine line = Line({{0, 0}, {1, 1}});
    // Ten values in the order the fields were created. Flag and Toll hold 1 and 3, so their
    // absence from the text below comes from their type and not from an empty value.
    roads->AddRecord(&line, {QlVariant(2), QlVariant(), QlVariant(QlString("Main & <Side>")), QlVariant(1),
                             QlVariant(3), QlVariant(), QlVariant(), QlVariant(QlString("x")),
                             QlVariant(QlString("y")), QlVariant(QlString("z"))});
    // Only the first field gets a value. This record shows later that the text follows the cursor.
    roads->AddRecord(&line, {QlVariant(4)});
    QlRecordset* rs = roads->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);

    // These two formats give an empty text instead of an error; the two GML 3.1 forms below are
    // the ones with content.
    EXPECT_STREQ(rs->ToXML(QlGeometry::GMLNative, 0), "");
    EXPECT_STREQ(rs->ToXML(QlGeometry::GML212, 0), "");
    const std::string xml = rs->ToXML(QlGeometry::GML311, 0).Cstr();
    EXPECT_NE(xml.find("<gml:featureMember>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<VnID>1</VnID>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Lanes>2</Lanes>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Name>Main &amp; &lt;Side&gt;</Name>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Road_name>x</Road_name>"), std::string::npos) << xml;
    // A name may not start with a digit, so an underscore goes in front. In the next name the
    // colon and both angle brackets each become an underscore, and a:b<c> turns into a_b_c_.
    EXPECT_NE(xml.find("<_1st>y</_1st>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<a_b_c_>z</a_b_c_>"), std::string::npos) << xml;
    for (const char* skipped : {"Shape", "Flag", "Toll", "Photo", "Raw"})
        EXPECT_EQ(xml.find(skipped), std::string::npos) << skipped;
    EXPECT_EQ(rs->GetID(), 1);
    EXPECT_STREQ(rs->ToXML(QlGeometry::GML310, 0), xml.c_str());

    ASSERT_TRUE(rs->MoveNext());
    EXPECT_NE(std::string(rs->ToXML(QlGeometry::GML310, 0).Cstr()).find("<Lanes>4</Lanes>"), std::string::npos);
    // Reading back is expected to return false even for text that ToXML() has just produced, and
    // to leave the cursor on record 2.
    EXPECT_FALSE(rs->FromXML(QlString(xml.c_str()), QlGeometry::GML311));
    EXPECT_EQ(rs->GetID(), 2);
}

TEST_F(QlRecordsetTest, ReleasingListsSkipsNulls)
{
    MemoryDataset* roads = Dataset("Roads", QlDataset::Line);
    int closed = 0, deleted = 0;
    QlRecordsets list;
    // Nulls stand before and between the real entries, so a release that stopped at the first null
    // would leave both counters at 0.
    list.Add(nullptr);
    list.Add(new WatchedRecordset(roads, closed, deleted));
    list.Add(nullptr);
    list.Add(new WatchedRecordset(roads, closed, deleted));
    list.ReleaseAll();
    EXPECT_EQ(list.GetSize(), 0);
    // Two closes and two deletions for two recordsets: each is closed once and then deleted,
    // neither skipped nor done twice.
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(deleted, 2);
    list.ReleaseAll();

    // Candidate groups own their geometries; the sanitizer finds a leak.
    QlMaybeItems items;
    QlArray<int> ids;
    ids.Add(3);
    // The group takes over the new geometry, so the test never deletes it. The next two groups
    // cover the edges: one has no geometry, the other has a geometry but no ids.
    items.Add(QlMaybeItem(new QlGeoPoint(Point(1, 1)), ids));
    items.Add(QlMaybeItem(nullptr, ids));
    items.Add(QlMaybeItem(new QlGeoLine(Line({{0, 0}, {1, 0}})), QlArray<int>()));
    items.ReleaseAll();
    EXPECT_EQ(items.GetSize(), 0);
    // A second release finds an empty list and must do nothing, as with the recordsets above.
    items.ReleaseAll();
}
