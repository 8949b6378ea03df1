// The dataset and table interfaces: the type names, a new dataset, the base
// answers, the schema through the data source, and the table's field list.
#include "Engine/QlTable.h"
#include "EngineTestProvider.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>

using namespace Qel;
using EngineTest::TestDataset;
using EngineTest::TestDataSource;

// These four hold at compile time: breaking one stops the build before any test can run.
static_assert(std::is_abstract<QlDataset>::value, "the dataset is an interface");
static_assert(std::is_abstract<QlTable>::value, "the table is an interface");
static_assert(std::has_virtual_destructor<QlTable>::value, "a dataset is deleted through its table part");
// TypeNames casts codes down to INT32_MIN into this type, which needs the full width.
static_assert(sizeof(QlDataset::DatasetType) == 4, "type codes are 32 bits");

namespace {

// A table that keeps its fields in the base's list.
class TestTable : public QlTable {
public:
    // Most overrides just refuse with 0 and are there to make the class concrete. Those that do
    // real work create fields, list them and count them, all on the list held by the base.
    unsigned char UpdateField(const QlString&, const QlVariant&, const QlString&) override { return 0; }
    unsigned char UpdateFieldEx(const QlString&, const QlString&, const QlString&) override { return 0; }
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    unsigned char CreateIndex(const QlString&, const QlString&) override { return 0; }
    unsigned char DropIndex(const QlString&) override { return 0; }
    unsigned char CreateFields(const QlFieldInfos& fields) override
    {
        // Appended, not assigned: fields created earlier stay in front of the new ones.
        m_fieldInfos.Append(fields);
        return 1;
    }
    unsigned char CreateField(const QlString& name, QlFieldInfo::FieldType type, int size, int attributes) override
    {
        // The arguments this overload does not receive are filled with fixed values: 0, 1 and two
        // empty texts.
        m_fieldInfos.AddField(name, type, size, attributes, 0, 1, "", "");
        return 1;
    }
    unsigned char CreateField(const QlFieldInfo& field) override
    {
        m_fieldInfos.Add(field);
        return 1;
    }
    unsigned char DeleteField(int) override { return 0; }
    unsigned char DeleteField(const QlString&) override { return 0; }
    unsigned char GetFieldInfos(QlFieldInfos& fields, unsigned char) override
    {
        // Assignment replaces whatever the caller's list held before. The second parameter makes
        // no difference here.
        fields = m_fieldInfos;
        return 1;
    }
    unsigned char GetFieldInfo(int, QlFieldInfo&) override { return 0; }
    unsigned char GetFieldInfo(const QlString&, QlFieldInfo&) override { return 0; }
    unsigned char SetFieldInfo(int, const QlFieldInfo&) override { return 0; }
    unsigned char SetFieldInfo(const QlString&, const QlFieldInfo&) override { return 0; }
    int GetFieldCount() override { return m_fieldInfos.GetSize(); }
    unsigned char Truncate() override { return 0; }
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    int CalculateUniqueValues(const QlString&, QlArray<QlVariant>&) override { return 0; }
};

}  // namespace

TEST(QlDataset, TypeNames)
{
    // All codes that have a name. A name does not mean support: the base data source refuses 82,
    // 85 and 139.
    const std::map<int, std::string> names = {
        {0, "Tabular"},  {1, "Point"},    {3, "Line"},        {4, "Network"}, {5, "Region"},
        {35, "LineM"},   {81, "Image"},   {82, "MrSID"},      {83, "Grid"},   {84, "DEM"},
        {85, "ECW"},     {101, "PointZ"}, {103, "LineZ"},     {105, "RegionZ"}, {137, "PointGL"},
        {139, "TIN"},    {149, "CAD"},    {153, "LinkTable"}, {154, "Topo"},  {155, "TIN2"},
    };
    // Any code missing from the table must give an empty text: 3 gives "Line", 2 gives nothing. A
    // type name added to the code without an entry in the table therefore fails here.
    for (int code = -2; code <= 300; ++code) {
        const auto found = names.find(code);
        const std::string expected = found == names.end() ? "" : found->second;
        // Both sides become std::string so that the characters are compared and not the pointers.
        EXPECT_EQ(std::string(QlDataset::GetTypeName(static_cast<QlDataset::DatasetType>(code)).Cstr()), expected)
            << code;
    }
    // The codes without a name of their own.
    for (const QlDataset::DatasetType code : {QlDataset::Text, QlDataset::WMS, QlDataset::WCS})
        EXPECT_TRUE(QlDataset::GetTypeName(code).IsEmpty()) << code;
    // Far below the range of the loop; a lookup that used the code as an index would go astray
    // here.
    EXPECT_TRUE(QlDataset::GetTypeName(static_cast<QlDataset::DatasetType>(INT32_MIN)).IsEmpty());
}

TEST(QlDataset, NewDatasetAndBaseAnswers)
{
    TestDataset dataset("Roads", "T_Roads");
    // A new dataset has the ID -1 and no data source until both are set from outside.
    EXPECT_EQ(dataset.GetID(), -1);
    EXPECT_FALSE(dataset.IsOpen());
    EXPECT_FALSE(dataset.IsModified());
    EXPECT_EQ(dataset.GetDataSource(), nullptr);
    EXPECT_STREQ(dataset.GetSchema(), "");

    EXPECT_FALSE(dataset.ComputeBounds());
    // An unknown count is -1, which cannot be mistaken for the 0 of an empty dataset.
    EXPECT_EQ(dataset.GetObjectCountDirectly(), -1);
    EXPECT_EQ(dataset.GetObjectCount(), -1);
    EXPECT_EQ(dataset.GetStoredSpace(), -1);
    // The text is dropped and the modified flag stays off, unlike in the data source, where
    // SetDescription stores the text and marks the change.
    dataset.SetDescription("roads");
    EXPECT_STREQ(dataset.GetDescription(), "");
    EXPECT_FALSE(dataset.IsModified());
    EXPECT_FALSE(dataset.CanUpdate());
    // Tries no bit at all and three single bits. HasFlag comes after both calls, so it also shows
    // that a refused registration leaves nothing behind.
    for (int option : {0, 8, 0x20000, 0x40000}) {
        EXPECT_FALSE(dataset.RegisterOption(option));
        EXPECT_FALSE(dataset.UnRegisterOption(option));
        EXPECT_FALSE(dataset.HasFlag(option));
    }
    EXPECT_FALSE(dataset.HasAbility(QlEngAbility(1)));
    EXPECT_FALSE(dataset.IsSupport(QlEngAction(1)));
    EXPECT_FALSE(dataset.Lock());
    EXPECT_FALSE(dataset.Unlock());
}

// The schema is the data source's; copies take the four members.
TEST(QlDataset, SchemaAndCopies)
{
    TestDataSource ds(QlEngineTypes::SqlPlus);
    ds.GetConnectionInfo().m_strUser = "scott";
    TestDataset dataset("Roads", "T_Roads");
    // The dataset keeps a plain pointer. The data source is declared first and so outlives the
    // datasets that point to it.
    dataset.SetDataSource(&ds);
    dataset.SetID(7);
    dataset.SetModifiedFlag(1);
    // With no database name the user gives the schema, in upper case: "scott" becomes "SCOTT".
    EXPECT_STREQ(dataset.GetSchema(), "SCOTT");
    // Once there is a database name it goes before the user: "Town" becomes "TOWN". The same
    // dataset gives the new answer straight away, so the schema is worked out at each call and not
    // stored.
    ds.GetConnectionInfo().m_strDatabase = "Town";
    EXPECT_STREQ(dataset.GetSchema(), "TOWN");

    const TestDataset copy(dataset);
    EXPECT_EQ(copy.GetID(), 7);
    EXPECT_TRUE(copy.IsModified());
    EXPECT_EQ(copy.GetDataSource(), &ds);
    // Starts with ID -1 and no data source, so the 7 and the pointer found below can only come
    // from the assignment.
    TestDataset assigned("Other", "T_Other");
    assigned = dataset;
    EXPECT_EQ(assigned.GetID(), 7);
    EXPECT_EQ(assigned.GetDataSource(), &ds);
}

TEST(QlTable, FieldListStartsEmptyAndIsCopied)
{
    TestTable table;
    EXPECT_EQ(table.GetFieldCount(), 0);
    QlFieldInfos fields;
    fields.AddField("VnID", QlFieldInfo::Int32, 4, 0, 1, 0, "", "");
    ASSERT_TRUE(table.CreateFields(fields));
    ASSERT_TRUE(table.CreateField("Name", QlFieldInfo::Text, 30, 2));
    // Copied after both fields were created. The list is then read from the copy, which shows that
    // the base's copy constructor brings the fields along.
    TestTable other(table);
    QlFieldInfos listed;
    ASSERT_TRUE(other.GetFieldInfos(listed, 0));
    // An assertion, since the lines below read the second entry.
    ASSERT_EQ(listed.GetSize(), 2);
    // The fields keep the order of creation: the one from CreateFields is first, the one from
    // CreateField second.
    EXPECT_STREQ(listed[1].m_strName, "Name");
    EXPECT_EQ(listed[1].m_nAttributes, 2);
    TestTable assigned;
    assigned = table;
    EXPECT_EQ(assigned.GetFieldCount(), 2);
}
