// The column operations of Oracle vector datasets on the kit's server:
// updates by value type and by expression, copies, deletions, indexes and
// their name checks, read back by SQL; the row slots of values.
#include "OrcDatasetKit.h"
#include "OrcTestAccess.h"

#include "Base/QlTime.h"
#include "Base/QlVariant.h"
#include "Engine/QlFieldInfos.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Runs the column operations of a vector dataset on a server table of three rows and reads the
// outcome back with separate SQL, so the stored state is checked and not just the return values.
// SetUp makes that table anew for each server test; within a test the cases run in order, and
// expected rows include what earlier cases left. Refusals are told apart by the log's level and
// id, so the log is reset before a count. The slot test at the end needs no server: it writes
// values into a prefilled buffer and compares the bytes.
class QlOrcDatasetVectorFieldsTest : public OrcTestKit::DatasetSuite {
protected:
    // Without a server this returns early and dataset stays null, so each test of this fixture has
    // to start with QL_PG_REQUIRE before it touches dataset.
    void SetUp() override
    {
        Start("qlorcdatasetvectorfieldstest");
        if (!PgTestServer::Available())
            return;
        dataset = source.CreateDatasetVector(Info("Rows", 0));
        ASSERT_NE(dataset, nullptr);
        struct {
            const char* name;
            QlFieldInfo::FieldType type;
            int size;
        } fields[] = {{"I", QlFieldInfo::Int32, 4},
                      {"R", QlFieldInfo::Double, 8},
                      {"date", QlFieldInfo::Date, 8},
                      {"T", QlFieldInfo::Text, 20}};
        for (const auto& f : fields)
            ASSERT_TRUE(dataset->CreateField(f.name, f.type, f.size, 0)) << f.name;
        // A column of 64-bit integers, as another program makes it.
        ASSERT_TRUE(Sql("alter table Rows add Big NUMBER(19)"));
        ASSERT_TRUE(Sql("insert into Rows(VnID, I) values (1, 10)"));
        ASSERT_TRUE(Sql("insert into Rows(VnID, I) values (2, 20)"));
        ASSERT_TRUE(Sql("insert into Rows(VnID, I) values (3, 30)"));
        // Big was added by plain SQL, past the object, so the field list is read again.
        // UpdateField accepts listed fields only and would refuse Big otherwise.
        ASSERT_TRUE(static_cast<QlOrcDatasetVector*>(dataset)->QueryFieldInfos());
        // Clears what the set-up logged. The deletion test relies on it, as its first count comes
        // without a reset of its own.
        log.Reset();
    }

    // A column of row 1 to 3 as text, dates as "YYYY-MM-DD HH24:MI:SS".
    std::vector<std::string> Values(const std::string& column)
    {
        // The comparison includes the double quotes: DATE is a reserved word and has to be quoted
        // in the select, in upper case because quoted names are case-sensitive. Other columns go
        // into the statement as given.
        const std::string value = column == "\"DATE\"" ? "to_char(\"DATE\", 'YYYY-MM-DD HH24:MI:SS')" : column;
        std::vector<std::string> out = OrcTestKit::Column(kit, "select " + value + " from Rows order by VnID");
        kit.TransCommit();  // the kit's read holds the table against the next ALTER
        return out;
    }

    // A numeric column of rows 1 to 3.
    std::vector<double> Numbers(const std::string& column)
    {
        std::vector<double> out;
        // std::stod throws on an empty text, so a null is returned as -1; tests using this should
        // not store -1 as a real value.
        for (const std::string& v : Values(column))
            out.push_back(v.empty() ? -1 : std::stod(v));
        return out;
    }

    QlDatasetVector* dataset = nullptr;
};

}  // namespace

TEST_F(QlOrcDatasetVectorFieldsTest, UpdateFieldBindsEveryValueByItsType)
{
    QL_PG_REQUIRE();
    struct {
        const char* field;
        QlVariant value;
        const char* filter;
        const char* column;
        std::vector<std::string> rows;
    } cases[] = {
        {"I", QlVariant(static_cast<unsigned char>(7)), "", "I", {"7", "7", "7"}},
        {"i", QlVariant(static_cast<short>(-300)), "VnID = 2", "I", {"7", "-300", "7"}},
        {"I", QlVariant(2147483647), "VnID <> 2", "I", {"2147483647", "-300", "2147483647"}},
        // Beyond 32 bits and beyond a double's 53.
        {"Big", QlVariant(9007199254740993LL), "", "Big", {"9007199254740993", "9007199254740993", "9007199254740993"}},
        {"T", QlVariant(QlString("it's (x) %_")), "VnID = 1", "T", {"it's (x) %_", "", ""}},
        // Hours 0 and 13 to 23 of the 24-hour clock.
        {"date", QlVariant(QlTime(2021, 3, 4, 0, 5, 6)), "VnID = 1", "\"DATE\"", {"2021-03-04 00:05:06", "", ""}},
        {"DATE", QlVariant(QlTime(1850, 12, 31, 23, 59, 58)), "VnID = 3", "\"DATE\"",
         {"2021-03-04 00:05:06", "", "1850-12-31 23:59:58"}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(dataset->UpdateField(c.field, c.value, c.filter)) << c.field;
        EXPECT_EQ(Values(c.column), c.rows) << c.field;
    }
    // Doubles keep what "%lf" would have cut to six decimals.
    for (double value : {1e-7, 0.1, -12345.678901234567}) {
        // Bound as a double, 1e-7 survives; printed with six decimals it would arrive as 0.000000.
        ASSERT_TRUE(dataset->UpdateField("R", QlVariant(value), "VnID = 2"));
        // Index 1 is row 2, since the rows come ordered by VnID. The comparison tolerates a few
        // units in the last place because the number returns through text.
        EXPECT_DOUBLE_EQ(Numbers("R")[1], value);
    }
    // 0.25 is exact in float and in double, so the widened value can be compared for equality. The
    // empty filter updates all three rows, row 2 included.
    ASSERT_TRUE(dataset->UpdateField("R", QlVariant(0.25f), ""));
    EXPECT_EQ(Numbers("R"), (std::vector<double>{0.25, 0.25, 0.25}));

    // Null and binary values have no statement; nothing changes.
    const unsigned char bytes[] = {1, 2, 3};
    for (const QlVariant& value : {QlVariant(), QlVariant(bytes, 3)}) {
        // Reset for each value, so that each refusal has to log its own 24431.
        log.Reset();
        EXPECT_FALSE(dataset->UpdateField("I", value, ""));
        EXPECT_EQ(log.Count(400, 24431), 1);
    }
    // These are the values the third case left, which shows that neither refused call ran an
    // update.
    EXPECT_EQ(Values("I"), (std::vector<std::string>{"2147483647", "-300", "2147483647"}));
}

// A name has to equal a field of the dataset, not merely be valid SQL: "T.I" and the quoted "I"
// could both stand in a statement, yet they are refused like the names that would end it or add a
// second column.
TEST_F(QlOrcDatasetVectorFieldsTest, OnlyFieldsOfTheDatasetReachTheStatements)
{
    QL_PG_REQUIRE();
    const char* names[] = {"nothing", "I=1; drop table Rows; --", "I(", "\"I\"", "", "T.I", "I, R"};
    for (const char* name : names) {
        log.Reset();
        EXPECT_FALSE(dataset->UpdateField(name, QlVariant(1), "")) << name;
        EXPECT_FALSE(dataset->UpdateFieldEx(name, "1", "")) << name;
        EXPECT_FALSE(dataset->CopyField(name, "I")) << name;
        // Three calls with one bad name each give three entries; fewer would mean that one of the
        // operations let the name through.
        EXPECT_EQ(log.Count(400, 24438), 3) << name;
    }
    // CopyField creates a target that does not exist, so an unknown target name cannot be refused
    // just for being unknown; this one is refused for its quote character.
    EXPECT_FALSE(dataset->CopyField("I", "T'"));
    EXPECT_EQ(Objects("r", "Rows"), 1);
    EXPECT_EQ(Values("I"), (std::vector<std::string>{"10", "20", "30"}));
}

TEST_F(QlOrcDatasetVectorFieldsTest, UpdateByExpressionAndCopy)
{
    QL_PG_REQUIRE();
    // Row 1 is filtered out and keeps 10; row 2 becomes 20 * 2 + 2 = 42 and row 3 becomes 30 * 2 +
    // 3 = 63.
    EXPECT_TRUE(dataset->UpdateFieldEx("I", "I * 2 + VnID", "VnID > 1"));
    EXPECT_EQ(Values("I"), (std::vector<std::string>{"10", "42", "63"}));
    EXPECT_TRUE(dataset->UpdateFieldEx("T", "'n' || I", ""));
    EXPECT_EQ(Values("T"), (std::vector<std::string>{"n10", "n42", "n63"}));
    // A filter that is no SQL fails cleanly.
    EXPECT_FALSE(dataset->UpdateFieldEx("I", "0", "no such thing"));
    EXPECT_EQ(Values("I"), (std::vector<std::string>{"10", "42", "63"}));

    // A new target is made like the source, then filled.
    EXPECT_TRUE(dataset->CopyField("I", "Copy"));
    EXPECT_EQ(Values("Copy"), (std::vector<std::string>{"10", "42", "63"}));
    QlFieldInfo copy;
    ASSERT_TRUE(dataset->GetFieldInfo("Copy", copy));
    // The new column takes the type of its source, but its caption is the target's name.
    EXPECT_EQ(copy.m_nType, QlFieldInfo::Int32);
    EXPECT_STREQ(copy.m_strCaption.Cstr(), "Copy");
    // An existing target keeps its type.
    EXPECT_TRUE(dataset->CopyField("I", "R"));
    EXPECT_EQ(Numbers("R"), (std::vector<double>{10, 42, 63}));
    EXPECT_FALSE(dataset->CopyField("Copy", "date"));  // the server refuses integers into dates
}

TEST_F(QlOrcDatasetVectorFieldsTest, DeleteFieldByNameAndIndex)
{
    QL_PG_REQUIRE();
    // The list as it stands: a fresh object has none.
    QlOrcDatasetVector fresh(&source, "Rows", "Rows", QlDataset::Tabular);
    EXPECT_FALSE(fresh.DeleteField("I"));
    EXPECT_EQ(log.Count(400, 24435), 1);

    const int count = dataset->GetFieldCount();
    // Valid indexes run from 0 to count - 1, so these are the nearest values outside on either
    // side.
    for (int index : {-1, count}) {
        log.Reset();
        EXPECT_FALSE(dataset->DeleteField(index));
        EXPECT_EQ(log.Count(400, 24436), 1) << index;
    }
    // The key column is protected in any spelling, with an id of its own, 24437, and not the 24435
    // of an unknown field.
    for (const char* name : {"VnID", "vnid"}) {
        log.Reset();
        EXPECT_FALSE(dataset->DeleteField(name));
        EXPECT_EQ(log.Count(400, 24437), 1);
    }
    log.Reset();
    // Put unquoted into a condition, this name would close the text and the bracket around it and
    // match more rows. It is looked up as a field name first and not found.
    EXPECT_FALSE(dataset->DeleteField("I') or ('1"));
    EXPECT_EQ(log.Count(400, 24435), 1);

    // Taken before the deletions, so the test can ask for exactly two rows fewer without knowing
    // how many fields are registered.
    const long long rows = Count("select count(*) from VnFieldInfo where VnDatasetID = " +
                                 std::to_string(dataset->GetID()));
    EXPECT_TRUE(dataset->DeleteField("t"));
    // A reserved word's row goes with its column.
    EXPECT_TRUE(dataset->DeleteField("date"));
    EXPECT_EQ(Columns("Rows"), "VNID,VNUSERID,I,R,BIG");
    EXPECT_EQ(Count("select count(*) from VnFieldInfo where VnDatasetID = " + std::to_string(dataset->GetID())),
              rows - 2);
    // The object's own list shrinks along with the table, without another QueryFieldInfos.
    EXPECT_EQ(dataset->GetFieldCount(), count - 2);
    QlFieldInfo field;
    EXPECT_FALSE(dataset->GetFieldInfo("T", field));
}

TEST_F(QlOrcDatasetVectorFieldsTest, IndexesOnFieldsWithIdentifierNames)
{
    QL_PG_REQUIRE();
    // The list may hold blanks after a comma and a reserved word such as date.
    EXPECT_TRUE(dataset->CreateIndex("I, date", "Rows_ix"));
    EXPECT_EQ(Objects("i", "Rows_ix"), 1);
    // The id tells which argument was refused: 39818 for the index name, 24438 for the field list,
    // where an empty list and an empty entry between commas count as unknown fields.
    struct {
        const char* fields;
        const char* name;
        int id;
    } refused[] = {{"I", "bad name", 39818},  {"I", "s.ix", 39818},   {"I", "", 39818},
                   {"I); drop table Rows; --", "ix2", 24438}, {"", "ix3", 24438}, {"I,,R", "ix4", 24438},
                   {"nothing", "ix5", 24438}};
    for (const auto& r : refused) {
        log.Reset();
        EXPECT_FALSE(dataset->CreateIndex(r.fields, r.name)) << r.name;
        EXPECT_EQ(log.Count(400, r.id), 1) << r.name;
    }
    EXPECT_TRUE(dataset->CreateIndex("R", "Rows_ix2"));
    // DropIndex, unlike CreateIndex, accepts an owner before the name, so the refused names probe
    // that form: three parts, or nothing on one side of the point.
    for (const char* name : {"a.b.c", "x; drop table Rows", "", ".ix", "Rows_ix."}) {
        log.Reset();
        EXPECT_FALSE(dataset->DropIndex(name)) << name;
        EXPECT_EQ(log.Count(400, 39818), 1) << name;
    }
    EXPECT_TRUE(dataset->DropIndex("Rows_ix"));
    EXPECT_TRUE(dataset->DropIndex(user + ".Rows_ix2"));
    EXPECT_EQ(Objects("i", "Rows_ix"), 0);
    EXPECT_EQ(Objects("i", "Rows_ix2"), 0);
    // The index is already gone, so a second drop reports failure.
    EXPECT_FALSE(dataset->DropIndex("Rows_ix"));
    EXPECT_EQ(Objects("r", "Rows"), 1);
}

TEST(QlOrcDatasetVectorSlots, Var2PtrBySlotType)
{
    QlOrcDatasetVector dataset;
    QlOrcDatasetVectorTestAccess::SetCharset(dataset, QlTextCodec::UTF8Charset);
    auto field = [](int type, int size) {
        QlFieldInfo f;
        f.m_nType = static_cast<QlFieldInfo::FieldType>(type);
        f.m_nSize = size;
        return f;
    };
    auto slot = [&](int type, int size, const QlVariant& value) {
        // The fill shows which bytes were written: whatever Var2Ptr leaves alone is still 0xAB. 64
        // bytes are more than any slot used here.
        std::vector<unsigned char> bytes(64, 0xAB);
        EXPECT_TRUE(QlOrcDatasetVectorTestAccess::Var2Ptr(dataset, bytes.data(), field(type, size), value));
        return bytes;
    };
    // Reads all four bytes even for type 1, so a write of one byte would show up as 0xAB in the
    // upper ones.
    auto int32 = [](const std::vector<unsigned char>& b) {
        int32_t v;
        std::memcpy(&v, b.data(), 4);
        return v;
    };
    auto real = [](const std::vector<unsigned char>& b) {
        double v;
        std::memcpy(&v, b.data(), 8);
        return v;
    };
    // Type 1 stores whether the value is non-zero: 256 gives 1 although its low byte is 0, and 0.5
    // gives 1 although it truncates to 0. Nulls become 0.
    struct {
        int type;
        QlVariant value;
        int32_t expected;
    } ints[] = {{1, QlVariant(0), 0},   {1, QlVariant(5), 1},  {1, QlVariant(256), 1},
                {1, QlVariant(), 0},    {1, QlVariant(0.5), 1}, {3, QlVariant(-7), -7},
                {4, QlVariant(123456), 123456}, {4, QlVariant(), 0}, {4, QlVariant(QlString("42")), 42}};
    for (const auto& c : ints)
        EXPECT_EQ(int32(slot(c.type, 4, c.value)), c.expected) << c.type;
    struct {
        int type;
        QlVariant value;
        double expected;
    } reals[] = {{6, QlVariant(2.5f), 2.5}, {7, QlVariant(1e-7), 1e-7}, {7, QlVariant(), 0},
                 {20, QlVariant(1.25), 1.25}, {20, QlVariant(), 0}, {5, QlVariant(12.25), 12.25}};
    for (const auto& c : reals)
        EXPECT_EQ(real(slot(c.type, 8, c.value)), c.expected) << c.type;

    // Dates as OCI dates, before 1900 too; a null is cleared.
    std::vector<unsigned char> d = slot(8, 8, QlVariant(QlTime(1850, 7, 1, 13, 14, 15)));
    Oci::OCIDate date;
    std::memcpy(&date, d.data(), sizeof date);
    EXPECT_EQ(date.OCIDateYYYY, 1850);
    // 1850 is 0x073A, so the slot starts with 0x3A and then 0x07, low byte first.
    EXPECT_EQ(d[0] | (d[1] << 8), 1850);  // the year in the first two bytes
    EXPECT_EQ(date.OCIDateMM, 7);
    EXPECT_EQ(date.OCIDateDD, 1);
    EXPECT_EQ(date.OCIDateTime.OCITimeHH, 13);
    EXPECT_EQ(date.OCIDateTime.OCITimeMI, 14);
    EXPECT_EQ(date.OCIDateTime.OCITimeSS, 15);
    // Times and time stamps alike.
    for (int type : {22, 23}) {
        d = slot(type, 8, QlVariant(QlTime(2024, 5, 17, 13, 45, 30)));
        std::memcpy(&date, d.data(), sizeof date);
        EXPECT_EQ(date.OCIDateYYYY, 2024) << type;
        EXPECT_EQ(date.OCIDateTime.OCITimeMI, 45) << type;
    }
    d = slot(8, 8, QlVariant());
    EXPECT_EQ(std::vector<unsigned char>(d.begin(), d.begin() + sizeof date),
              std::vector<unsigned char>(sizeof date, 0));
    // Clearing stops at the end of the date structure; the next byte keeps its fill.
    EXPECT_EQ(d[sizeof date], 0xAB);

    // Texts: trimmed, " " for empty and null, cut at a character, zeros to
    // the slot's end and nothing past it.
    struct {
        int type, size;
        QlVariant value;
        std::string expected;
    } texts[] = {{10, 5, QlVariant(QlString("abcdefgh")), "abcde"},
                 {10, 5, QlVariant(QlString("ab   ")), "ab"},
                 {10, 5, QlVariant(QlString("")), " "},
                 {10, 5, QlVariant(), " "},
                 {10, 5, QlVariant(12), "12"},
                 {10, 4, QlVariant(QlString("\xe9\x81\x93\xe8\xb7\xaf")), "\xe9\x81\x93"},
                 {10, 6, QlVariant(QlString("\xe9\x81\x93\xe8\xb7\xaf")), "\xe9\x81\x93\xe8\xb7\xaf"},
                 {127, 2, QlVariant(QlString("abcdef")), "abcd"},
                 {127, 3, QlVariant(QlString("a\xe9\x81\x93\xe8\xb7\xaf")), "a\xe9\x81\x93"},
                 // A long text's size counts its terminating zero.
                 {12, 6, QlVariant(QlString("abcdefgh")), "abcde"}};
    for (const auto& c : texts) {
        const std::vector<unsigned char> b = slot(c.type, c.size, c.value);
        // Bytes that must be text or zero: the text room plus two. Type 127 has room for twice its
        // size, so size 2 gives 4 + 2 = 6; type 12 gives up one byte, so size 6 gives 5 + 2 = 7.
        // With type 10 and size 4, the second three-byte character would need bytes 4 to 6, so
        // only the first is kept.
        const int width = (c.type == 127 ? 2 * c.size : c.type == 12 ? c.size - 1 : c.size) + 2;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), c.expected) << c.type << " " << c.size;
        for (int i = static_cast<int>(c.expected.size()); i < width; ++i)
            EXPECT_EQ(b[static_cast<size_t>(i)], 0) << i;
        EXPECT_EQ(b[static_cast<size_t>(width)], 0xAB);
    }
    // Other types write nothing.
    for (int type : {0, 2, 9, 11, 128})
        EXPECT_EQ(slot(type, 8, QlVariant(5)), std::vector<unsigned char>(64, 0xAB)) << type;
}
