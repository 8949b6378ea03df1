// What the providers that keep records store, on the temporary workspace
// and the file database alike: only geometries with finite coordinates,
// each refused one with a record and nothing of it kept; and attribute
// values of every type, whole, in every field type that holds them.
#include "Geometry/GeometryTestLog.h"
#include "ServicesTestKit.h"
#include "../KdbTestSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Qel;
using namespace ServicesTest;

// One value of the test parameter. The maker is a plain function, called anew in SetUp, so no data
// source is shared between two tests; it may answer null, which SetUp checks.
struct StoredValuesProvider {
    const char* name;
    DataSourcePtr (*make)();
    // Whether the store is kept, to be read again after a reopen.
    bool kept;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the bytes
// of the struct instead of the provider's name.
std::ostream& operator<<(std::ostream& os, const StoredValuesProvider& p) { return os << p.name; }

// The folders of the file databases made, removed when the test ends.
std::vector<std::string> g_storedValuesFolders;

DataSourcePtr MakeStoredValuesKdb()
{
    // mkdtemp writes the name it chose over the six X, so this has to be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/qlvalkdbXXXXXX";
    if (!mkdtemp(dir))
        return nullptr;
    // Noted before the connection is tried, so that TearDown removes the folder even when Connect
    // fails.
    g_storedValuesFolders.push_back(dir);
    return DataSourcePtr(KdbTestSource::Connect(std::string(dir) + "/values.kdb", true));
}

const StoredValuesProvider kStoredValuesWorkspace{"Workspace", MakeWorkspace, false};
const StoredValuesProvider kStoredValuesFileDatabase{"FileDatabase", MakeStoredValuesKdb, true};

// Walks the recordset from its first record and leaves it past the last one, so a caller that
// wants to read a record afterwards has to move again. The ids come in the order of the recordset,
// which a comparison with a fixed list depends on.
std::vector<int> StoredValuesIds(QlRecordset& rs)
{
    std::vector<int> ids;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
        ids.push_back(rs.GetID());
    return ids;
}

// A record added with the geometry; the id Update gives (AddNew answers
// differently on the providers: the id or 1).
int StoredValuesAdd(QlRecordset& rs, QlGeometry* geometry)
{
    // Zero or less from AddNew means that no record was begun. The -1 can't be taken for one of
    // the ids 1 and 2 that the caller expects.
    if (rs.AddNew(geometry, 0) <= 0)
        return -1;
    return rs.Update();
}

QlQueryDef StoredValuesAll()
{
    QlQueryDef all;
    // Combining two options with | gives an int, hence the cast back to the option type.
    all.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    return all;
}

QlQueryDef StoredValuesWindow(const QlRect2D& window)
{
    QlQueryDef q = StoredValuesAll();
    // Only the kind of query and the window are changed, so the records found still carry both
    // geometry and attributes. The rectangle is given as left, top, right, bottom.
    q.m_nQueryType = QlQueryDef::Bounds;
    q.m_bounds = window;
    return q;
}

class StoredValuesTest : public GeometryTest::LoggedTest,
                         public ::testing::WithParamInterface<StoredValuesProvider> {
protected:
    // The base is set up before the data source is made and torn down after it is released. A
    // failed ASSERT here keeps the test body from running, but TearDown still runs and cleans up.
    void SetUp() override
    {
        LoggedTest::SetUp();
        ds = GetParam().make();
        ASSERT_TRUE(ds && ds->IsOpen());
    }
    void TearDown() override
    {
        // Released before the folders go, so that the fixture no longer holds a database whose
        // files are being deleted.
        ds.reset();
        for (const std::string& folder : g_storedValuesFolders)
            std::filesystem::remove_all(folder);
        // The list is a global that outlives the fixture; left filled, it would carry old folders
        // into the next test, and back() is read as the folder of the running one.
        g_storedValuesFolders.clear();
        LoggedTest::TearDown();
    }
    // Whether the log holds a refusal of a geometry since the last look.
    bool GeometryRefusalLogged()
    {
        // The answer is gathered before TakeIdsFrom is called, since a look uses up the records.
        // Ask once for each refusal expected: a second call for the same one would find nothing.
        bool found = false;
        for (const QlLogItem& item : Records())
            found = found || item.m_nResID == 29553;
        TakeIdsFrom("");
        return found;
    }

    DataSourcePtr ds;
};

// A coordinate that is not a finite number, in a point, a line or a region,
// is refused by AddNew and by SetGeometry, with a record; the dataset's
// bounds and a window query see only the good records.
TEST_P(StoredValuesTest, NonFiniteCoordinatesAreRefused)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // Both ordinates and both signs of infinity are covered: NaN and minus infinity in x, plus
    // infinity in y.
    QlGeoPoint nanPoint = WdbTest::Point(nan, 2);
    QlGeoPoint infPoint = WdbTest::Point(2, inf);
    QlGeoPoint minusInfPoint = WdbTest::Point(-inf, 2);
    QlGeoLine nanLine;
    // The bad vertex is the middle one, so a check of the end points alone would miss it.
    // Comparisons with NaN are false, so bounds gathered with < and > may pass over it too.
    const QlPoint2D nanPath[] = {{1, 1}, {nan, 2}, {3, 3}};
    ASSERT_TRUE(nanLine.Make(nanPath, 3));
    QlGeoRegion nanRegion;
    const QlPoint2D nanRing[] = {{1, 1}, {4, 1}, {2, nan}, {1, 4}, {1, 1}};
    // Make has to accept the NaN, here as for the line above; the refusal under test is that of
    // the recordset, not of the geometry.
    ASSERT_TRUE(nanRegion.Make(nanRing, 5));

    // Holds bare pointers to geometries that are locals of this test; they have to be declared
    // before the table and live as long as it.
    struct Case {
        QlDataset::DatasetType type;
        QlGeometry* good1;
        QlGeometry* good2;
        std::vector<QlGeometry*> bad;
    };
    // Each pair spans x from 1 to 3 and y from 1 to 4, so that one expected rectangle serves all
    // three dataset types. The points show it directly: (1, 1) and (3, 4).
    QlGeoPoint p1 = WdbTest::Point(1, 1), p2 = WdbTest::Point(3, 4);
    QlGeoLine l1 = WdbTest::Segment(1, 1, 2, 2), l2 = WdbTest::Segment(2, 2, 3, 4);
    QlGeoRegion r1 = WdbTest::Square(1, 1), r2 = WdbTest::Square(2, 3);
    const Case cases[] = {
        {QlDataset::Point, &p1, &p2, {&nanPoint, &infPoint, &minusInfPoint}},
        {QlDataset::Line, &l1, &l2, {&nanLine}},
        {QlDataset::Region, &r1, &r2, {&nanRegion}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The three datasets live in the same data source, so the number of the type is put into
        // the name to keep the names apart.
        QlDatasetVector* dv = NewDataset(*ds, ("Finite" + std::to_string(int(c.type))).c_str(), c.type);
        ASSERT_TRUE(dv);
        QlRecordset* rs = dv->Query(StoredValuesAll());
        ASSERT_TRUE(rs);
        // The exact ids matter: SeekID(1) below and the list {1, 2} at the end rely on them.
        ASSERT_EQ(StoredValuesAdd(*rs, c.good1), 1);
        ASSERT_EQ(StoredValuesAdd(*rs, c.good2), 2);
        // Clears the way, so that a refusal found in the loop can only come from the loop.
        TakeIdsFrom("");
        for (QlGeometry* bad : c.bad) {
            EXPECT_LE(rs->AddNew(bad, 0), 0);
            // After a refused AddNew no edit may be left open, or a later Update could still store
            // a record.
            EXPECT_EQ(rs->GetEditMode(), QlRecordset::EditNone);
            EXPECT_TRUE(GeometryRefusalLogged());

            // SetGeometry needs a record in edit, so the good record 1 is opened for it. Its
            // geometry is compared with the original at the end, which shows that the refused one
            // left no trace.
            ASSERT_TRUE(rs->SeekID(1));
            ASSERT_TRUE(rs->Edit());
            EXPECT_FALSE(rs->SetGeometry(*bad));
            EXPECT_TRUE(GeometryRefusalLogged());
            // Ends the edit that the refusal left open, so that the next round's AddNew starts
            // from a recordset that is not editing.
            rs->CancelUpdate();
        }
        dv->ReleaseRecordset(rs);

        ASSERT_TRUE(dv->ComputeBounds());
        // Left 1, top 4, right 3, bottom 1: the union of the two good geometries. A stored
        // infinity or NaN could not give these exact numbers unless it was passed over, which the
        // ids below then catch.
        EXPECT_EQ(dv->GetBounds(), QlRect2D(1, 4, 3, 1));
        QlRecordset* window = dv->Query(StoredValuesWindow(QlRect2D(-10, 10, 10, -10)));
        ASSERT_TRUE(window);
        EXPECT_EQ(StoredValuesIds(*window), (std::vector<int>{1, 2}));
        // Collecting the ids left the recordset at its end; record 1 has to be current again
        // before its geometry is read.
        window->MoveFirst();
        QlGeometry* stored = nullptr;
        ASSERT_TRUE(window->GetGeometry(stored));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->GetBounds(), c.good1->GetBounds());
        // The geometry read belongs to the caller.
        delete stored;
        dv->ReleaseRecordset(window);
    }
}

// Each value type written into each field type: kept whole where the field
// holds it (64-bit integers and infinities among them), refused with a
// record where it does not, the field then left null. (The workspace keeps
// 16-bit integers in 32 bits.) Read again after the
// file database is opened anew.
TEST_P(StoredValuesTest, ValuesRoundTripThroughTheFieldsThatHoldThem)
{
    using F = QlFieldInfo;
    const double inf = HUGE_VAL;
    // Tells how a case is judged when read back: Refused expects null, Integer compares with the
    // integer member, Real with the real member, and Text with the value's own text.
    enum Kind { Refused, Integer, Real, Text };
    struct Case {
        const char* what;
        QlVariant value;
        F::FieldType field;
        Kind kind;
        long long integer;
        double real;
    };
    // The numbers sit at the edges of the types. 3000000000 is above 2147483647, so it fits BigInt
    // but not Int32. 2^53 + 1 has no exact double: a detour through one would give
    // 9007199254740992. The bytes 200 and 255 would turn into -56 and -1 if taken as signed.
    const Case cases[] = {
        {"a small 64-bit integer into Int32", QlVariant(5LL), F::Int32, Integer, 5, 0},
        {"a large 64-bit integer into BigInt", QlVariant(3000000000LL), F::BigInt, Integer, 3000000000LL, 0},
        {"2^53 + 1 into BigInt", QlVariant(9007199254740993LL), F::BigInt, Integer, 9007199254740993LL, 0},
        {"a negative 64-bit integer into Int16", QlVariant(-300LL), F::Int16, Integer, -300, 0},
        {"a 64-bit integer into Double", QlVariant(3000000000LL), F::Double, Real, 0, 3e9},
        {"a large 64-bit integer into Int32", QlVariant(3000000000LL), F::Int32, Refused, 0, 0},
        {"a negative integer into Byte", QlVariant(-1LL), F::Byte, Refused, 0, 0},
        {"an int into BigInt", QlVariant(70000), F::BigInt, Integer, 70000, 0},
        {"an int beyond Byte", QlVariant(300), F::Byte, Refused, 0, 0},
        {"a short into Int32", QlVariant(short(-7)), F::Int32, Integer, -7, 0},
        {"a byte into Int16", QlVariant((unsigned char)200), F::Int16, Integer, 200, 0},
        {"a byte into Byte", QlVariant((unsigned char)255), F::Byte, Integer, 255, 0},
        {"+Inf into Double", QlVariant(inf), F::Double, Real, 0, inf},
        {"-Inf into Double", QlVariant(-inf), F::Double, Real, 0, -inf},
        {"+Inf into Single, whose range it is beyond", QlVariant(inf), F::Single, Refused, 0, 0},
        {"a float into Double", QlVariant(1.5f), F::Double, Real, 0, 1.5},
        {"a double into Currency", QlVariant(2.25), F::Currency, Real, 0, 2.25},
        {"1e300 into Single", QlVariant(1e300), F::Single, Refused, 0, 0},
        {"1e300 into BigInt", QlVariant(1e300), F::BigInt, Refused, 0, 0},
        {"+Inf into Int32", QlVariant(inf), F::Int32, Refused, 0, 0},
        {"a number's text into Int32", QlVariant(QlString("12")), F::Int32, Integer, 12, 0},
        {"a text into Int32", QlVariant(QlString("twelve")), F::Int32, Refused, 0, 0},
        {"a 64-bit integer into Text", QlVariant(3000000000LL), F::Text, Text, 0, 0},
    };
    const F::FieldType types[] = {F::Byte, F::Int16, F::Int32, F::BigInt, F::Single, F::Double, F::Currency, F::Text};
    QlDatasetVector* dv = NewDataset(*ds, "Values", QlDataset::Tabular);
    ASSERT_TRUE(dv);
    // A field is named after the number of its type, and the cases build the same name to find it.
    // The text length of 20 leaves room for the ten digits of 3000000000.
    for (F::FieldType type : types)
        ASSERT_TRUE(dv->CreateField(("F" + std::to_string(int(type))).c_str(), type, type == F::Text ? 20 : 0, 0));
    QlQueryDef attributes;
    attributes.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* rs = dv->Query(attributes);
    ASSERT_TRUE(rs);
    TakeIdsFrom("");
    std::vector<int> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A record of its own for each case, without a geometry, as the dataset is tabular. Cases
        // that share a field thus can't overwrite one another.
        ASSERT_GT(rs->AddNew(nullptr, 0), 0);
        const QlString field(("F" + std::to_string(int(c.field))).c_str());
        EXPECT_EQ(bool(rs->SetFieldValue(field, c.value)), c.kind != Refused);
        // Checked both ways: a refusal has to log an error, and an accepted value must not log
        // one.
        bool logged = false;
        for (const QlLogItem& item : Records())
            logged = logged || item.m_level == QlLogFile::LogError;
        EXPECT_EQ(logged, c.kind == Refused);
        TakeIdsFrom("");
        // Updated after a refusal too, so that the null left in the field can be read back. The
        // ids are stored in the order of the cases, which the second loop relies on.
        ids.push_back(rs->Update());
        ASSERT_GT(ids.back(), 0);
    }
    dv->ReleaseRecordset(rs);
    if (GetParam().kept) {
        ds->Close();
        ASSERT_TRUE(ds->Open());
        // The dataset is looked up again by name after the reopen; the pointer from before the
        // close is not used any more.
        dv = VectorOf(*ds, "Values");
        ASSERT_TRUE(dv && dv->Open());
    }
    rs = dv->Query(attributes);
    ASSERT_TRUE(rs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rs->SeekID(ids[i]));
        QlVariant read;
        ASSERT_TRUE(rs->GetFieldValue(QlString(("F" + std::to_string(int(c.field))).c_str()), read));
        switch (c.kind) {
        case Refused: EXPECT_EQ(read.GetType(), QlVariant::VarNull); break;
        case Integer:
            // A range of types is accepted, because a provider may keep an integer in a wider type
            // than the field's; the value itself has to be exact.
            EXPECT_GE(read.GetType(), QlVariant::VarByte);
            EXPECT_LE(read.GetType(), QlVariant::VarLong);
            EXPECT_EQ(read.ToLong(), c.integer);
            break;
        case Real:
            EXPECT_TRUE(read.GetType() == QlVariant::VarFloat || read.GetType() == QlVariant::VarDouble);
            // Exact comparison is right here: 3e9, 1.5 and 2.25 have exact doubles, and an
            // infinity equals itself.
            EXPECT_EQ(read.ToDouble(), c.real);
            break;
        case Text: EXPECT_STREQ(read.ToString().Cstr(), c.value.ToString().Cstr()); break;
        }
    }
    dv->ReleaseRecordset(rs);
}

// Text of a Linux program (UTF-8, in a QlString of the default charset) is
// stored as it is: the file database's attribute file holds the very bytes.
TEST_P(StoredValuesTest, Utf8TextIsStoredAsItIs)
{
    // Eight characters in eleven bytes, with one letter of two bytes and one of three, so a
    // conversion to another charset would change the bytes.
    const char* const name = "M\xc3\xbcller \xe4\xb8\xad";
    QlDatasetVector* dv = NewDataset(*ds, "Names", QlDataset::Tabular);
    ASSERT_TRUE(dv && dv->CreateField("Name", QlFieldInfo::Text, 30, 0));
    QlQueryDef attributes;
    attributes.m_nOptions = QlQueryDef::Attribute;
    QlRecordset* rs = dv->Query(attributes);
    ASSERT_TRUE(rs);
    ASSERT_GT(rs->AddNew(nullptr, 0), 0);
    ASSERT_TRUE(rs->SetFieldValue(QlString("Name"), QlVariant(QlString(name))));
    const int id = rs->Update();
    ASSERT_GT(id, 0);
    dv->ReleaseRecordset(rs);
    if (GetParam().kept) {
        // Closed before the file is read, so that the bytes are looked for in the file as the
        // database leaves it.
        ds->Close();
        std::ifstream kdd(g_storedValuesFolders.back() + "/values.kdd", std::ios::binary);
        // The parentheses around the first iterator are needed: without them the line would
        // declare a function.
        const std::string bytes((std::istreambuf_iterator<char>(kdd)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find(name), std::string::npos);
        ASSERT_TRUE(ds->Open());
        dv = VectorOf(*ds, "Names");
        ASSERT_TRUE(dv && dv->Open());
    }
    rs = dv->Query(attributes);
    ASSERT_TRUE(rs && rs->SeekID(id));
    QlVariant read;
    ASSERT_TRUE(rs->GetFieldValue(QlString("Name"), read));
    EXPECT_STREQ(read.ToString().Cstr(), name);
    dv->ReleaseRecordset(rs);
}

// Runs each test once per provider. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Providers, StoredValuesTest,
                         ::testing::Values(kStoredValuesWorkspace, kStoredValuesFileDatabase),
                         [](const ::testing::TestParamInfo<StoredValuesProvider>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
