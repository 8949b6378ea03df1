// The file database's vector dataset: its fields (with their "VnFieldInfo"
// rows), signs, indexes, updates, statistics, metadata entries, renaming
// and deletion.
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "Geometry/QlGeoRegion.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace KdbTest;

namespace {

// Checks field, index, value, metadata, rename and delete calls on a vector dataset by comparing
// what the dataset reports with what the database holds. SetUp makes and opens the region dataset
// "Parcels", and the tests change it through `dataset`. UserFields reads the result back through
// the dataset, while RowNames and Value go to the catalogue rows and the table directly. AddRows
// inserts by SQL, so tests that work on values then set the object count themselves. After the
// source is reopened, `dataset` must be fetched again by name before it is used.
class KdbFields : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use `dataset`
    // without checking it for null.
    void SetUp() override
    {
        RestartLog();
        ASSERT_TRUE(db.ok);
        dataset = db.Create("Parcels", QlDataset::Region);
        ASSERT_TRUE(dataset && dataset->Open());
    }
    void TearDown() override { QlLogFile::GetInstance(true).Close(1); }

    // The user fields as "name:type:size:caption".
    std::vector<std::string> UserFields()
    {
        QlFieldInfos fields;
        // An EXPECT, since the ASSERT macros cannot be used in a function that returns a value;
        // after a failure the list is simply short.
        EXPECT_TRUE(dataset->GetFieldInfos(fields, 1));
        std::vector<std::string> out;
        // VnUserID is the users' own and not left out; it is always there.
        EXPECT_TRUE(fields.GetSize() > 0 && fields[0].m_strName == QlString("VnUserID"));
        // Starts at 1 to pass over VnUserID. A text field of size 40 without a caption of its own
        // comes out as "Name:10:40:Name", 10 being the number of the Text type.
        for (int i = 1; i < fields.GetSize(); ++i)
            out.push_back(std::string(fields[i].m_strName.Cstr()) + ":" + std::to_string(int(fields[i].m_nType)) + ":" +
                          std::to_string(fields[i].m_nSize) + ":" + fields[i].m_strCaption.Cstr());
        return out;
    }
    std::vector<std::string> RowNames()
    {
        // The names come in the order in which Rows() iterates, by field name, so an expected list
        // has to be sorted before it is compared.
        std::vector<std::string> names;
        for (const auto& row : db.Rows("Parcels"))
            names.push_back(row.first);
        return names;
    }
    QlDaoVariant Value(const char* field, int id)
    {
        // Reads through a separate snapshot and not through the dataset, so it shows what was
        // really stored. A row with this identifier must exist, as the value is fetched without
        // looking for EOF.
        QlDaoRecordset rows(&db.source.GetDatabase());
        rows.Open(QlDaoRecordset::Snapshot,
                  ("SELECT [" + std::string(field) + "] FROM [Parcels] WHERE [VnID] = " + std::to_string(id)).c_str());
        return rows.GetFieldValue(0);
    }
    void AddRows(int n)
    {
        // Gives a value to VnID alone, so the other fields start with null or their default.
        // Identifiers begin at 1, so it suits a table without rows.
        for (int id = 1; id <= n; ++id)
            ASSERT_TRUE(db.source.Execute(("INSERT INTO [Parcels] ([VnID]) VALUES (" + std::to_string(id) + ")").c_str()));
    }

    Database db{"fields"};
    QlKdbPlusDatasetVector* dataset = nullptr;
};

QlFieldInfo Info(const char* name, QlFieldInfo::FieldType type, int size, bool required = false,
                 const char* defaultValue = "", const char* caption = "")
{
    // An empty caption is passed on as it is; a field created that way reports its own name, as in
    // "A:4:4:A".
    QlFieldInfo f;
    f.m_strName = name;
    f.m_nType = type;
    f.m_nSize = size;
    f.m_bRequired = required;
    f.m_strDefaultValue = defaultValue;
    f.m_strCaption = caption;
    return f;
}

QlFieldInfos Infos(std::initializer_list<QlFieldInfo> list)
{
    QlFieldInfos infos;
    for (const QlFieldInfo& f : list)
        infos.Add(f);
    return infos;
}

// The catalogue rows a region dataset has before a test adds fields. VnUserID belongs here even
// though UserFields leaves it out of its result.
const std::vector<std::string> kSystemRows = {"VnArea", "VnID", "VnPerimeter", "VnUserID"};

TEST_F(KdbFields, FieldOperationsAndTheirCatalogueRows)
{
    using D = QlKdbPlusDatasetVector;
    // The steps run in order on one dataset and each `fields` list is the state reached so far, so
    // adding, removing or moving a step changes what the later ones must expect.
    const struct {
        const char* call;
        // The dataset's calls return unsigned char, which the loop turns into a bool by comparing
        // with zero.
        std::function<unsigned char(D&)> run;
        bool result;
        std::vector<std::string> fields;  // user fields after the call
    } steps[] = {
        {"text field", [](D& d) { return d.CreateField("Name", QlFieldInfo::Text, 40, 0); }, true, {"Name:10:40:Name"}},
        {"text over 255 is a memo", [](D& d) { return d.CreateField("Note", QlFieldInfo::Text, 300, 0); }, true,
         {"Name:10:40:Name", "Note:12:0:Note"}},
        {"required without default", [](D& d) { return d.CreateField(Info("Must", QlFieldInfo::Int32, 4, true)); },
         false, {"Name:10:40:Name", "Note:12:0:Note"}},
        {"described field", [](D& d) { return d.CreateField(Info("Owner", QlFieldInfo::Text, 20, true, "\"x\"", "Holder")); },
         true, {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"a name in use", [](D& d) { return d.CreateField("name", QlFieldInfo::Int32, 4, 0); }, false,
         {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"a name the rules refuse", [](D& d) { return d.CreateField("1st", QlFieldInfo::Int32, 4, 0); }, false,
         {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"several, one in use", [](D& d) {
             // A name in use is passed over and does not fail the call: of three fields A and B
             // are made, and the result is true.
             return d.CreateFields(Infos({Info("A", QlFieldInfo::Int32, 4), Info("B", QlFieldInfo::Double, 8),
                                          Info("Name", QlFieldInfo::Int32, 4)}));
         }, true, {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder", "A:4:4:A", "B:7:8:B"}},
        {"several, the database refuses one", [](D& d) {
             // A refusal by the database undoes the whole call. C is acceptable and comes first,
             // yet it must be gone as well when D fails.
             return d.CreateFields(Infos({Info("C", QlFieldInfo::Int32, 4), Info("D", QlFieldInfo::FieldType(99), 4)}));
         }, false, {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder", "A:4:4:A", "B:7:8:B"}},
        {"several, none acceptable", [](D& d) { return d.CreateFields(Infos({Info("A", QlFieldInfo::Int32, 4)})); },
         false, {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder", "A:4:4:A", "B:7:8:B"}},
        {"delete by name", [](D& d) { return d.DeleteField("a"); }, true,
         {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder", "B:7:8:B"}},
        {"delete by index", [](D& d) { return d.DeleteField(7); }, true,
         {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"delete a field that is not there", [](D& d) { return d.DeleteField("Ghost"); }, false,
         {"Name:10:40:Name", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"set the caption", [](D& d) { return d.SetFieldInfo("Name", Info("Name", QlFieldInfo::Text, 40, false, "", "Label")); },
         true, {"Name:10:40:Label", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"an empty caption keeps the old", [](D& d) { return d.SetFieldInfo(4, Info("Name", QlFieldInfo::Text, 40)); },
         true, {"Name:10:40:Label", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"set a field that is not there", [](D& d) { return d.SetFieldInfo("Ghost", Info("Ghost", QlFieldInfo::Text, 4)); },
         false, {"Name:10:40:Label", "Note:12:0:Note", "Owner:10:20:Holder"}},
        {"copy into a new field", [](D& d) { return d.CopyField("Name", "Name2"); }, true,
         {"Name:10:40:Label", "Note:12:0:Note", "Owner:10:20:Holder", "Name2:10:40:Name2"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.call);
        EXPECT_EQ(s.run(*dataset) != 0, s.result);
        // Compared after refused steps too, so a call that fails halfway cannot leave a field
        // behind unnoticed.
        EXPECT_EQ(UserFields(), s.fields);
        std::vector<std::string> rows = kSystemRows;
        // Cuts at the first colon, so "Name:10:40:Label" gives "Name"; a changed caption must not
        // change which rows exist.
        for (const std::string& f : s.fields)
            rows.push_back(f.substr(0, f.find(':')));
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(RowNames(), rows);
    }
    QlFieldInfo owner;
    ASSERT_TRUE(dataset->GetFieldInfo("Owner", owner));
    EXPECT_TRUE(owner.m_bRequired);
    EXPECT_FALSE(owner.m_bAllowZeroLength);
    QlFieldInfo note;
    // The index counts system fields as well. Four of them come first, so Name is 4, Note 5 and
    // Owner 6, and B was 7 when the step above deleted it by index.
    ASSERT_TRUE(dataset->GetFieldInfo(5, note));
    EXPECT_EQ(std::string(note.m_strName.Cstr()), "Note");
    EXPECT_FALSE(dataset->GetFieldInfo(99, note));
    EXPECT_FALSE(dataset->GetFieldInfo("Ghost", note));

    // Everything survives the data source's close and reopen.
    const std::vector<std::string> fields = UserFields();
    // The dataset pointer is fetched again afterwards, and the same list must then come from what
    // was written to disk.
    ASSERT_TRUE(db.Reopen());
    dataset = db.Vector("Parcels");
    ASSERT_TRUE(dataset && dataset->Open());
    EXPECT_EQ(UserFields(), fields);
}

TEST_F(KdbFields, CaptionsComeFromTheRowsAndBadRowsAreRefused)
{
    ASSERT_TRUE(dataset->CreateField("Name", QlFieldInfo::Text, 40, 0));
    ASSERT_TRUE(dataset->CreateField("Kind", QlFieldInfo::Int32, 4, 0));
    // One field now has a row with an empty caption and the other has no row. Reading copes with
    // both and falls back to the field's name.
    ASSERT_TRUE(db.source.Execute("UPDATE [VnFieldInfo] SET [VnFieldCaption] = '' WHERE [VnFieldName] = 'Name'"));
    ASSERT_TRUE(db.source.Execute("DELETE FROM [VnFieldInfo] WHERE [VnFieldName] = 'Kind'"));
    EXPECT_EQ(UserFields(), (std::vector<std::string>{"Name:10:40:Name", "Kind:4:4:Kind"}));
    EXPECT_EQ(std::string(dataset->GetFieldCaption("Kind").Cstr()), "Kind");
    RestartLog();
    // Reading does without the row, but writing needs one to change, so both setters refuse and
    // log one id each.
    EXPECT_FALSE(dataset->SetFieldInfo("Kind", Info("Kind", QlFieldInfo::Int32, 4, false, "", "K")));
    EXPECT_FALSE(dataset->SetFieldSign("Kind", QlDatasetVector::SignEdgeID));
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39165, 39165}));

    // A doubled row: nothing is read or written through it.
    ASSERT_TRUE(db.source.Execute("INSERT INTO [VnFieldInfo] ([VnTableName], [VnFieldName], [VnFieldCaption], "
                                  "[VnFieldDomain]) VALUES ('Parcels', 'Name', 'Second', '')"));
    RestartLog();
    QlFieldInfos infos;
    // With two rows for one field the caption is ambiguous, so the whole list fails and not just
    // that field, and the array stays empty.
    EXPECT_FALSE(dataset->GetFieldInfos(infos, 0));
    EXPECT_EQ(infos.GetSize(), 0);
    QlFieldInfo info;
    EXPECT_FALSE(dataset->GetFieldInfo("Name", info));
    EXPECT_FALSE(dataset->SetFieldInfo("Name", Info("Name", QlFieldInfo::Text, 40, false, "", "Third")));
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39165, 39165, 39165}));
    // Counts over the whole table, so it would notice the caption in either of the two rows for
    // Name.
    EXPECT_EQ(db.Count("SELECT Count(*) FROM [VnFieldInfo] WHERE [VnFieldCaption] = 'Third'"), 0);
}

TEST_F(KdbFields, SignsBelowFiftyStayUniqueInTheirTable)
{
    for (const char* name : {"A", "B", "C"})
        ASSERT_TRUE(dataset->CreateField(name, QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(dataset->SetFieldSign("A", QlDatasetVector::SignEdgeID));
    // SignEdgeID belongs to B from here on. A is given 60 next, and since that is not below fifty,
    // C can take 60 too without A losing it.
    ASSERT_TRUE(dataset->SetFieldSign("B", QlDatasetVector::SignEdgeID));
    ASSERT_TRUE(dataset->SetFieldSign("A", QlDatasetVector::FieldSign(60)));
    ASSERT_TRUE(dataset->SetFieldSign("C", QlDatasetVector::FieldSign(60)));
    const auto rows = db.Rows("Parcels");
    EXPECT_EQ(rows.at("A").second, 60);
    // SignEdgeID is stored as the number 4.
    EXPECT_EQ(rows.at("B").second, 4);
    EXPECT_EQ(rows.at("C").second, 60);
    EXPECT_EQ(std::string(dataset->GetFieldNameBySign(QlDatasetVector::SignEdgeID).Cstr()), "B");
    // A sign that no field carries gives an empty name and not an error.
    EXPECT_EQ(std::string(dataset->GetFieldNameBySign(QlDatasetVector::SignRouteID).Cstr()), "");
    EXPECT_FALSE(dataset->SetFieldSign("Ghost", QlDatasetVector::SignEdgeID));
}

TEST_F(KdbFields, IndexesAreMadeAndDropped)
{
    ASSERT_TRUE(dataset->CreateField("Name", QlFieldInfo::Text, 40, 0));
    // The table interface's order: fields, then name.
    QlTable* table = dataset;
    ASSERT_TRUE(table->CreateIndex("Name,VnUserID", "ByName"));
    QlDaoTableDef def(&db.source.GetDatabase());
    def.Open("Parcels");
    // One index is there from the dataset's creation, so ByName makes two. `def` stays open, and
    // its count must follow the later changes.
    ASSERT_EQ(def.GetIndexCount(), 2);
    QlDaoIndexInfo index;
    def.GetIndexInfo("ByName", index);
    EXPECT_FALSE(index.primary || index.unique);
    ASSERT_EQ(index.fields.GetSize(), 2);
    EXPECT_EQ(std::string(index.fields[1].name.Cstr()), "VnUserID");
    RestartLog();
    // Refused for three reasons in turn: the index name is taken, the field does not exist, and
    // with the arguments swapped "ByName2" is looked up as a field. Each refusal logs the same id.
    EXPECT_FALSE(table->CreateIndex("Name", "ByName"));
    EXPECT_FALSE(table->CreateIndex("Ghost", "Other"));
    EXPECT_FALSE(table->CreateIndex("ByName2", "Name"));
    EXPECT_EQ(def.GetIndexCount(), 2);
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39343, 39343, 39343}));
    // Index names are matched without regard to case, so this removes ByName and the next call
    // finds nothing to drop.
    ASSERT_TRUE(dataset->DropIndex("byname"));
    EXPECT_FALSE(dataset->DropIndex("ByName"));
    EXPECT_EQ(def.GetIndexCount(), 1);
    dataset->Close();
    // The field exists and the name is free, so the closed dataset is the reason for this refusal.
    EXPECT_FALSE(table->CreateIndex("Name", "Again"));
}

TEST_F(KdbFields, UpdateFieldConvertsToTheFieldsType)
{
    const struct {
        QlFieldInfo::FieldType type;
        QlVariant value;
        bool result;
        // Empty for the refused cases, where the field stays null and null turns into an empty
        // text.
        const char* stored;  // the stored value as text
    } cases[] = {
        {QlFieldInfo::Boolean, QlVariant(5), true, "True"},
        {QlFieldInfo::Byte, QlVariant(7), true, "7"},
        {QlFieldInfo::Int16, QlVariant(300), true, "300"},
        {QlFieldInfo::Int32, QlVariant(70000.4), true, "70000"},
        {QlFieldInfo::Currency, QlVariant(12.5), true, "12.5"},
        {QlFieldInfo::Single, QlVariant(1.5), true, "1.5"},
        {QlFieldInfo::Double, QlVariant(QlString("2.25")), true, "2.25"},
        {QlFieldInfo::Date, QlVariant(QlTime(2020, 1, 31)), true, "2020-01-31 00:00:00"},
        {QlFieldInfo::Text, QlVariant(12), true, "12"},
        {QlFieldInfo::Memo, QlVariant(QlString("a memo")), true, "a memo"},
        {QlFieldInfo::Byte, QlVariant(300), false, ""},
        {QlFieldInfo::LongBinary, QlVariant(1), false, ""},
    };
    AddRows(3);
    // The rows came in by SQL, past the dataset, so its object count is brought in line by hand.
    dataset->SetObjectCount(3);
    int n = 0;
    for (const auto& c : cases) {
        // Names follow the position in the table, F0 to F11. The copy at the end relies on F2
        // being the Int16 field, so a case added before it would change that field's type.
        const std::string name = "F" + std::to_string(n++);
        SCOPED_TRACE(name + " of type " + std::to_string(int(c.type)));
        // Text is given a size of 20; the other types pass 0.
        ASSERT_TRUE(dataset->CreateField(name.c_str(), c.type, c.type == QlFieldInfo::Text ? 20 : 0, 0));
        // The filter takes in rows 2 and 3, so row 3 shows the new value and row 1 must stay null.
        // 300 fits Int16 but not Byte, whose limit is 255, and is refused there; 70000.4 is stored
        // as 70000 in an Int32 field.
        EXPECT_EQ(dataset->UpdateField(name.c_str(), c.value, "[VnID] >= 2") != 0, c.result);
        QlString text;
        Value(name.c_str(), 3).ToText(text);
        EXPECT_EQ(std::string(text.Cstr()), c.stored);
        EXPECT_TRUE(Value(name.c_str(), 1).IsNull());
    }
    EXPECT_FALSE(dataset->UpdateField("Ghost", QlVariant(1), ""));
    // Takes an SQL expression where UpdateField takes a value, worked out per row: row 3 becomes 3
    // * 10 = 30, while row 1 is outside the filter and keeps 0.
    ASSERT_TRUE(dataset->UpdateFieldEx("VnUserID", "[VnID] * 10", "[VnID] > 1"));
    EXPECT_EQ(Value("VnUserID", 1).GetInteger(), 0);
    EXPECT_EQ(Value("VnUserID", 3).GetInteger(), 30);
    EXPECT_FALSE(dataset->UpdateFieldEx("VnUserID", "[Ghost]", ""));
    // CopyField into a field that exists copies the values.
    ASSERT_TRUE(dataset->CopyField("VnUserID", "F2"));
    EXPECT_EQ(Value("F2", 3).GetInteger(), 30);
    EXPECT_FALSE(dataset->CopyField("Ghost", "F2"));
}

TEST_F(KdbFields, StatisticsAgainstComputedValues)
{
    const double values[] = {1, 2, 4, 8.5};
    AddRows(4);
    dataset->SetObjectCount(4);
    ASSERT_TRUE(dataset->CreateField("Size", QlFieldInfo::Double, 8, 0));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(dataset->UpdateField("Size", QlVariant(values[i]), ("[VnID] = " + std::to_string(i + 1)).c_str()));
    double sum = 0, squares = 0;
    for (double v : values)
        sum += v;
    // The sum is 15.5, so the mean is 3.875.
    const double mean = sum / 4;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    // Divides by one less than the number of values: the squares add up to 33.1875, which gives
    // 11.0625, where dividing by four would give about 8.3.
    const double variance = squares / 3;  // the sample variance
    const struct {
        QlStatisticMode mode;
        double expected;
    } cases[] = {
        {StatMaximum, 8.5}, {StatMinimum, 1},   {StatAverage, mean},
        {StatSum, sum},     {StatStdDeviation, std::sqrt(variance)}, {StatVariance, variance},
    };
    // Asks for "size" while the field is "Size", so the name lookup must ignore case.
    for (const auto& c : cases)
        EXPECT_NEAR(dataset->Statistic("size", c.mode).ToDouble(), c.expected, 1e-12) << int(c.mode);
    // A mode outside the six above gives a null variant, the same answer as for an unknown field.
    EXPECT_EQ(dataset->Statistic("Size", QlStatisticMode(7)).GetType(), QlVariant::VarNull);
    RestartLog();
    // The argument has to be the name of a field. This text is none, so it ends like Ghost below,
    // with null and the same id, and no query is built from it.
    EXPECT_EQ(dataset->Statistic("Size]) FROM [VnFieldInfo", StatSum).GetType(), QlVariant::VarNull);
    EXPECT_EQ(dataset->Statistic("Ghost", StatSum).GetType(), QlVariant::VarNull);
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39167, 39167}));
    dataset->Close();
    EXPECT_EQ(dataset->Statistic("Size", StatSum).GetType(), QlVariant::VarNull);
}

// The distinct values other than null, ascending, by the field's type.
TEST_F(KdbFields, UniqueValuesAreDistinctAndAscending)
{
    AddRows(5);
    dataset->SetObjectCount(5);
    ASSERT_TRUE(dataset->CreateField("Kind", QlFieldInfo::Text, 20, 0));
    ASSERT_TRUE(dataset->CreateField("Rank", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(dataset->CreateField("Empty", QlFieldInfo::Double, 8, 0));
    ASSERT_TRUE(dataset->CreateField("Blob", QlFieldInfo::LongBinary, 0, 0));
    // The null entry leaves row 4 without a value, and a null must not show up as a distinct one.
    // "oak" occurs twice, so three texts remain of five rows.
    const char* kinds[] = {"oak", "ash", "oak", nullptr, "elm"};
    const int ranks[] = {3, 1, 3, 2, 1};
    for (int i = 0; i < 5; ++i) {
        const std::string where = "[VnID] = " + std::to_string(i + 1);
        if (kinds[i]) {
            ASSERT_TRUE(dataset->UpdateField("Kind", QlVariant(QlString(kinds[i])), where.c_str()));
        }
        ASSERT_TRUE(dataset->UpdateField("Rank", QlVariant(ranks[i]), where.c_str()));
    }
    QlArray<QlVariant> values;
    // Success is 1; the other outcomes have codes of their own, so the result must not be read as
    // a plain true or false.
    ASSERT_EQ(dataset->CalculateUniqueValues("kind", values), 1);
    std::vector<std::string> texts;
    for (int i = 0; i < values.GetSize(); ++i)
        texts.push_back(values[i].ToString().Cstr());
    EXPECT_EQ(texts, (std::vector<std::string>{"ash", "elm", "oak"}));
    ASSERT_EQ(dataset->CalculateUniqueValues("Rank", values), 1);
    // The array still held three texts from the call before; a size of 3 and not 6 shows that it
    // is refilled, not added to.
    ASSERT_EQ(values.GetSize(), 3);
    // The ranks 3, 1, 3, 2, 1 come down to 1, 2, 3, so value i is i + 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(values[i].ToInt(), i + 1);

    // The array stays as it was when nothing is given.
    RestartLog();
    // The field exists but is null in all rows, which gives -2. A type that cannot be listed gives
    // -3 and an unknown field 0.
    EXPECT_EQ(dataset->CalculateUniqueValues("Empty", values), -2);
    EXPECT_EQ(dataset->CalculateUniqueValues("Blob", values), -3);
    EXPECT_EQ(dataset->CalculateUniqueValues("Ghost", values), 0);
    EXPECT_EQ(dataset->CalculateUniqueValues("Rank]) FROM [VnFieldInfo", values), 0);
    EXPECT_EQ(values.GetSize(), 3);
    // Four calls gave nothing but two ids are expected, so not every empty outcome is logged.
    EXPECT_EQ(ProviderIds(), (std::vector<int>{39167, 39167}));
    dataset->Close();
    EXPECT_EQ(dataset->CalculateUniqueValues("Rank", values), 0);
}

// The largest and smallest value of a date field are dates; the average
// is a number.
TEST_F(KdbFields, StatisticsOfADateFieldPickDates)
{
    AddRows(3);
    dataset->SetObjectCount(3);
    ASSERT_TRUE(dataset->CreateField("When", QlFieldInfo::Date, 8, 0));
    // The largest value is in the second row and the smallest in the last, so taking the first
    // row's value would fail both checks.
    const double days[] = {44361, 44367, 44348};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(dataset->UpdateField("When", QlVariant(QlTime(days[i])), ("[VnID] = " + std::to_string(i + 1)).c_str()));
    const QlVariant latest = dataset->Statistic("When", StatMaximum);
    const QlVariant earliest = dataset->Statistic("When", StatMinimum);
    EXPECT_EQ(latest.GetType(), QlVariant::VarTime);
    EXPECT_EQ(earliest.GetType(), QlVariant::VarTime);
    EXPECT_DOUBLE_EQ(latest.ToDouble(), 44367);
    EXPECT_DOUBLE_EQ(earliest.ToDouble(), 44348);
    // The days add up to 133076, and a third of that is 44358.67. The fraction has to survive, so
    // the average cannot be cut to a whole day.
    EXPECT_NEAR(dataset->Statistic("When", StatAverage).ToDouble(), 44358.666666666664, 1e-6);
    EXPECT_NE(dataset->Statistic("When", StatAverage).GetType(), QlVariant::VarTime);
}

TEST_F(KdbFields, InitialValuesOfRequiredFields)
{
    // Boolean starts as a byte and Currency as a double, as the variant type does not have to
    // mirror the field type. Binary, Memo and LongBinary have no initial value.
    const struct {
        QlFieldInfo::FieldType type;
        bool result;
        QlVariant::VarType varType;
    } cases[] = {
        {QlFieldInfo::Boolean, true, QlVariant::VarByte}, {QlFieldInfo::Byte, true, QlVariant::VarByte},
        {QlFieldInfo::Int16, true, QlVariant::VarShort},   {QlFieldInfo::Int32, true, QlVariant::VarInt},
        {QlFieldInfo::Currency, true, QlVariant::VarDouble}, {QlFieldInfo::Single, true, QlVariant::VarFloat},
        {QlFieldInfo::Double, true, QlVariant::VarDouble}, {QlFieldInfo::Date, true, QlVariant::VarTime},
        {QlFieldInfo::Text, true, QlVariant::VarString},   {QlFieldInfo::Binary, false, QlVariant::VarNull},
        {QlFieldInfo::Memo, false, QlVariant::VarNull},    {QlFieldInfo::LongBinary, false, QlVariant::VarNull},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so a refused type must still show VarNull and cannot pass with
        // a value left from the case before.
        QlVariant v;
        EXPECT_EQ(QlKdbPlusDatasetVector::InitVariant(v, c.type) != 0, c.result) << int(c.type);
        EXPECT_EQ(v.GetType(), c.varType) << int(c.type);
        // The initial text is a string, so the comparison with zero is made for the other accepted
        // types.
        if (c.result && c.type != QlFieldInfo::Text) {
            EXPECT_EQ(v.ToDouble(), 0) << int(c.type);
        }
    }
}

TEST_F(KdbFields, DatesUpdatabilityAndTheNoUpdateFlag)
{
    EXPECT_GE(dataset->GetDateCreated().GetYear(), 2020);
    EXPECT_GE(dataset->GetDateLastUpdated().GetYear(), 2020);
    EXPECT_TRUE(dataset->CanUpdate());
    // The second argument sets the flag with 1 and clears it with 0. While it is set, CanUpdate is
    // false and CreateField refuses, although the database itself can be written.
    dataset->SetFlag(0x20000, 1);
    EXPECT_FALSE(dataset->CanUpdate());
    EXPECT_FALSE(dataset->CreateField("Name", QlFieldInfo::Text, 10, 0));
    dataset->SetFlag(0x20000, 0);
    EXPECT_TRUE(dataset->CanUpdate());
    EXPECT_TRUE(dataset->IsSupport(QlEngAction(9)) && dataset->IsSupport(QlEngAction(18)));
    EXPECT_FALSE(dataset->IsSupport(QlEngAction(10)));
    dataset->Close();
    // A closed dataset reports the zero time. The cast picks the integer constructor, since a
    // plain 0 would fit the one taking a double equally well.
    EXPECT_EQ(dataset->GetDateCreated().GetTime(), QlTime(static_cast<long long>(0)).GetTime());
    EXPECT_FALSE(dataset->CanUpdate());
    db.source.Close();
    db.source.GetConnectionInfo().m_bReadOnly = 1;
    ASSERT_TRUE(db.source.Open());
    dataset = db.Vector("Parcels");
    // Opening works on a read-only source; what must fail is changing fields and saving.
    ASSERT_TRUE(dataset && dataset->Open());
    EXPECT_FALSE(dataset->CanUpdate());
    EXPECT_FALSE(dataset->CreateField("Name", QlFieldInfo::Text, 10, 0));
    EXPECT_FALSE(dataset->SaveInfo());
}

TEST_F(KdbFields, MetadataEntriesAreAddedAndRemovedOneByOne)
{
    ASSERT_TRUE(dataset->AddMetadataDesc("k", "v"));
    // The file is read right after the call and without SaveInfo, so adding an entry must itself
    // write it. Name and value are stored with their length in front.
    EXPECT_EQ(db.File("Parcels", "Metadata"),
              Le().Header("VnMD", 5002003, 1, 1).Head(0, 0, 0, 10).U32(1).Text("k").U32(1).Text("v").b);
    ASSERT_TRUE(dataset->AddMetadataDesc("Source", "survey"));
    ASSERT_TRUE(dataset->AddMetadataDesc("Year", "2024"));
    // Three entries have the indexes 0 to 2, so 3 is one past the end.
    EXPECT_FALSE(dataset->DeleteMetadataDesc(3));
    // Takes out "Source"; "Year" moves down from 2 to 1, so an index kept from before a deletion
    // may point to another entry.
    ASSERT_TRUE(dataset->DeleteMetadataDesc(1));
    ASSERT_EQ(dataset->GetMetadataDescCount(), 2);
    QlString name, value;
    ASSERT_TRUE(dataset->GetMetadataDesc(0, name, value));
    EXPECT_EQ(std::string(name.Cstr()), "k");
    ASSERT_TRUE(dataset->GetMetadataDesc(1, name, value));
    EXPECT_EQ(std::string(name.Cstr()) + "=" + value.Cstr(), "Year=2024");
    EXPECT_FALSE(dataset->GetMetadataDesc(2, name, value));
    ASSERT_TRUE(dataset->ClearMetadataDesc());
    EXPECT_EQ(dataset->GetMetadataDescCount(), 0);
    // Clearing leaves the file in place with just its header, whose last number is now 0 where it
    // was 1 with one entry.
    EXPECT_EQ(db.File("Parcels", "Metadata"), Le().Header("VnMD", 5002003, 1, 0).b);
}

TEST_F(KdbFields, RenamedDatasetsAndNetworksAreFoundAgain)
{
    ASSERT_TRUE(dataset->CreateField("Name", QlFieldInfo::Text, 40, 0));
    // Closed on purpose, so that the renaming has to work on a closed dataset and leave it that
    // way.
    dataset->Close();
    ASSERT_TRUE(db.Create("Net", QlDataset::Network));
    ASSERT_TRUE(db.Create("Other", QlDataset::Point));
    // Refused because another dataset has the name; the next one is refused because it starts with
    // a digit.
    EXPECT_FALSE(dataset->Rename("Other"));
    EXPECT_FALSE(dataset->Rename("9x"));
    ASSERT_TRUE(dataset->Rename("Lots"));
    EXPECT_FALSE(dataset->IsOpen()) << "closed again as it was";
    // The node dataset takes its name from the network, so it has to be renamed along with it to
    // Web_Node.
    ASSERT_TRUE(db.Vector("Net")->Rename("Web"));
    EXPECT_EQ(std::string(db.Vector("Web")->GetNodeDataset()->GetName().Cstr()), "Web_Node");

    ASSERT_TRUE(db.Reopen());
    // Lots, Web and Other; the node dataset belongs to its network and is not counted.
    ASSERT_EQ(db.source.GetDatasetCount(), 3);
    QlKdbPlusDatasetVector* lots = db.Vector("Lots");
    ASSERT_TRUE(lots && lots->Open());
    QlFieldInfo info;
    EXPECT_TRUE(lots->GetFieldInfo("Name", info));
    // The four system rows and the one for Name, all moved to the new table name.
    EXPECT_EQ(db.Rows("Lots").size(), 5u);
    EXPECT_TRUE(db.Rows("Parcels").empty());
    EXPECT_FALSE(db.source.GetDatabase().HasTableDef("Parcels"));
    QlKdbPlusDatasetVector* web = db.Vector("Web");
    // Prints the logged ids when opening fails, as the result alone does not tell the cause.
    ASSERT_TRUE(web && web->Open()) << ::testing::PrintToString(AllIds());
    ASSERT_TRUE(web->GetNodeDataset());
    EXPECT_EQ(std::string(web->GetNodeDataset()->GetTableName().Cstr()), "Web_Node");
    EXPECT_TRUE(web->GetNodeDataset()->IsOpen());
    // The signs must come through the renaming, as the rows are changed and not made again without
    // them.
    EXPECT_EQ(db.Rows("Web_Node").at("VnNodeID").second, 1);
    EXPECT_EQ(db.Rows("Web").at("VnFNode").second, 2);
    EXPECT_TRUE(db.Rows("Net_Node").empty());
    EXPECT_FALSE(db.source.GetDatabase().HasTableDef("Net_Node"));
    // The node dataset's folder lies inside the network's folder, so both parts of this path had
    // to change.
    EXPECT_EQ(db.File("Web/Web_Node", "Info").size(), 192u);
}

TEST_F(KdbFields, DeleteDatasetRemovesTableRowsNodeAndFolder)
{
    dataset->Close();
    ASSERT_TRUE(db.Create("Net", QlDataset::Network));
    EXPECT_FALSE(db.source.DeleteDataset("Ghost"));
    // The names are given in other letter case than at creation, so the lookup must ignore case.
    ASSERT_TRUE(db.source.DeleteDataset("parcels"));
    ASSERT_TRUE(db.source.DeleteDataset("NET"));
    EXPECT_EQ(db.source.GetDatasetCount(), 0);
    // Net_Node was not deleted by name; it has to go together with its network.
    for (const char* table : {"Parcels", "Net", "Net_Node"}) {
        EXPECT_FALSE(db.source.GetDatabase().HasTableDef(table)) << table;
        EXPECT_TRUE(db.Rows(table).empty()) << table;
    }
    EXPECT_EQ(db.source.GetDatasetsFolder()->GetSubFolderCount(), 0);
    ASSERT_TRUE(db.Reopen());
    EXPECT_EQ(db.source.GetDatasetCount(), 0);
    EXPECT_EQ(db.Count("SELECT Count(*) FROM [VnFieldInfo]"), 0);
    // The names are free again.
    EXPECT_TRUE(db.Create("Net", QlDataset::Network));
}

// Asking whether a name is free, creating the field and writing its first
// value are no failures: nothing is logged, at any level.
TEST_F(KdbFields, NewFieldsAndTheirFirstValuesLogNothing)
{
    // Set to the debug level so that even the least important messages would be recorded and fail
    // the check for an empty list.
    QlLogFile::GetInstance(true).SetLevel(QlLogFile::LogDebug);
    QlFieldInfo missing;
    // Asking for a field that does not exist fails, but as an answer and not as an error, so it
    // must stay out of the log.
    EXPECT_FALSE(dataset->GetFieldInfo(QlString("Name"), missing));
    EXPECT_TRUE(dataset->IsAvailableFieldName("Name"));
    ASSERT_TRUE(dataset->CreateField("Name", QlFieldInfo::Text, 40, 0));
    ASSERT_TRUE(dataset->CreateField(Info("Num", QlFieldInfo::Int32, 4)));
    ASSERT_TRUE(dataset->CreateFields(Infos({Info("Rate", QlFieldInfo::Double, 8)})));
    QlQueryDef def;
    def.m_nOptions = QlQueryDef::QueryOption(QlQueryDef::Geometry | QlQueryDef::Attribute);
    QlRecordset* rs = dataset->Query(def);
    ASSERT_TRUE(rs);
    QlGeoRegion region;
    const QlPoint2D ring[] = {QlPoint2D(0, 0), QlPoint2D(4, 0), QlPoint2D(2, 3)};
    region.Make(ring, 3);
    // The values are set between AddNew and Update, which then stores the geometry and the three
    // fields as one new record.
    ASSERT_EQ(rs->AddNew(&region, 0), 1);
    EXPECT_TRUE(rs->SetFieldValue("Name", QlVariant(QlString("first"))));
    EXPECT_TRUE(rs->SetFieldValue("Num", QlVariant(7)));
    EXPECT_TRUE(rs->SetFieldValue("Rate", QlVariant(0.5)));
    EXPECT_EQ(rs->Update(), 1);
    // The log was last restarted in SetUp before Parcels was made, so this also covers creating
    // and opening the dataset.
    EXPECT_EQ(AllIds(), std::vector<int>{});
    dataset->ReleaseRecordset(rs);
    // A field made on a table with rows; all of them come back the same.
    ASSERT_TRUE(dataset->CreateField(Info("Late", QlFieldInfo::Int16, 2, true, "3", "Later")));
    const std::vector<std::string> fields = {"Name:10:40:Name", "Num:4:4:Num", "Rate:7:8:Rate", "Late:3:2:Later"};
    EXPECT_EQ(UserFields(), fields);
    // Closing and opening makes the checks below read what was saved and not what was still in
    // memory.
    ASSERT_TRUE(db.Reopen());
    dataset = db.Vector("Parcels");
    ASSERT_TRUE(dataset && dataset->Open());
    EXPECT_EQ(UserFields(), fields);
    EXPECT_EQ(std::string(Value("Name", 1).GetText().Cstr()), "first");
    EXPECT_EQ(Value("Num", 1).GetInteger(), 7);
    EXPECT_EQ(Value("Rate", 1).GetReal(), 0.5);
    EXPECT_EQ(Value("Late", 1).GetInteger(), 3);
}

TEST_F(KdbFields, ACreationTheDatabaseRefusesLeavesNothing)
{
    dataset->Close();
    // Without the field-information table no field can be registered.
    ASSERT_TRUE(db.source.Execute("DROP TABLE [VnFieldInfo]"));
    // A network makes a second table for its nodes, so it has more to take back than a line
    // dataset when the creation fails.
    for (QlDataset::DatasetType type : {QlDataset::Line, QlDataset::Network}) {
        EXPECT_FALSE(db.Create("Roads", type)) << int(type);
        EXPECT_FALSE(db.source.GetDatabase().HasTableDef("Roads"));
        EXPECT_FALSE(db.source.GetDatabase().HasTableDef("Roads_Node"));
        // The folder is looked for as well as the tables, since a dataset has parts outside the
        // tables and -1 means that no such folder is found.
        EXPECT_EQ(db.source.GetDatasetsFolder()->FindSubFolder("Roads"), -1);
        // Parcels is the one that remains; the failed dataset must not stay in the source's list.
        EXPECT_EQ(db.source.GetDatasetCount(), 1);
    }
}

}  // namespace

