/*
 * Exercises QlOCICursor through its working order: Open, Prepare, bind and define, Execute, Fetch
 * or describe, Close, and then Open again for the next statement. The fixture gives a test a
 * logged-on connection and a table r of two rows. The outcome of a call shows in the caller's
 * buffers, in the type of the exception (general for errors, data for no rows and other statuses)
 * and in the level of the log record. Some tests arm faults or call OCI directly on the handles
 * that the cursor's bind and define forms return.
 */
#include "OrcTestKit.h"

#include "Engine/QlFieldInfos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <type_traits>

using namespace Qel;
using namespace Qel::Oci;

static_assert(!std::is_copy_constructible<QlOCICursor>::value && !std::is_copy_assignable<QlOCICursor>::value,
              "a cursor's statement has one owner");

namespace {

// Recreates table r with the rows (1, 1.5, 'one') and (2, 2.5, 'two') and logs connection on.
// Setup records are cleared last, so a test counts only its own.
class QlOCICursorTest : public OrcTestKit::Suite {
protected:
    void SetUp() override
    {
        if (!PgTestServer::Available())
            return;
        Prepare("qlocicursortest");
        ASSERT_TRUE(Sql("drop table if exists r"));
        ASSERT_TRUE(Sql("create table r(id int not null, v number(10,2), s varchar2(20))"));
        ASSERT_TRUE(Sql("insert into r values(1, 1.5, 'one')"));
        ASSERT_TRUE(Sql("insert into r values(2, 2.5, 'two')"));
        Connect(connection);
        ASSERT_TRUE(connection.IsConnected());
        log.Reset();
    }

    // The code of the general exception that work throws; 0 when none.
    static unsigned int CursorTestGeneralCode(const std::function<void()>& work)
    {
        try {
            work();
        } catch (QlCursorGeneralException& e) {
            return e.GetErrorInfo().m_nErrorCode;
        } catch (QlCursorDataException&) {
            // A data exception is the wrong kind here: it fails the test, and the 0 returned then
            // matches no expected code. Exceptions of other types pass through to the caller.
            ADD_FAILURE() << "a data exception";
        }
        return 0;
    }

    QlOCIConnection connection;
};

}  // namespace

TEST_F(QlOCICursorTest, BindsDefinesAndReopen)
{
    QL_PG_REQUIRE();
    QlOCICursor cursor(&connection);
    // The range 1 to 2 admits both rows and the pattern tw% keeps only 'two', so the query gives
    // exactly row 2.
    int low = 1, high = 2;
    short lowIndicator = 0;
    OCIBind* highHandle = nullptr;
    // Size 4 is the three characters of the pattern plus the terminating zero.
    QlOCIBind record(0, SQLT_STR, 3, 4, nullptr, const_cast<char*>("tw%"), "s");
    cursor.Open();
    cursor.Prepare("select id, v, s from r where id >= :1 and id <= :2 and s like :3 order by id");
    cursor.BindByPos(1, &low, 4, &lowIndicator, SQLT_INT);
    // This form hands the OCI bind handle back through its second argument; the record form below
    // stores it in the record's m_pHandle instead.
    cursor.BindByPos(2, highHandle, &high, 4, nullptr, SQLT_INT);
    EXPECT_NE(highHandle, nullptr);
    cursor.BindByPos(record);
    EXPECT_NE(record.m_pHandle, nullptr);
    int id = 0;
    double v = 0;
    char s[21] = {0};
    OCIDefine* vHandle = nullptr;
    QlArray<QlOCIDefine> defines;
    defines.Add(QlOCIDefine(0, SQLT_STR, 3, sizeof s, nullptr, s, "s"));
    cursor.DefineByPos(1, &id, 4, nullptr, SQLT_INT);
    cursor.DefineByPos(2, vHandle, &v, 8, nullptr, SQLT_FLT);
    // Defines the list's own elements, so the handle and, after the execute, the indicator are
    // read from defines[0].
    cursor.Define(defines);
    EXPECT_NE(defines[0].m_pHandle, nullptr);
    // One iteration of a query also fetches its first row into the defined buffers, so the values
    // are there without a Fetch.
    cursor.Execute(1, "caller.cpp", 7);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(v, 2.5);
    EXPECT_STREQ(s, "two");
    EXPECT_EQ(defines[0].m_nIndicator, 0);
    // The only matching row was delivered by Execute, so the next fetch finds the end of the data.
    EXPECT_THROW(cursor.Fetch(1), QlCursorDataException);
    cursor.Close();
    EXPECT_FALSE(cursor.IsOpen());
    // opened again for the next statement, binds through the list form
    cursor.Open();
    cursor.Prepare("update r set s = :1 where id = :2");
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_STR, 1, 4, nullptr, const_cast<char*>("uno"), "s"));
    binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &low, "id"));
    cursor.Bind(binds);
    // For a statement that is not a query the count is the number of times it runs, so the update
    // needs 1 here.
    cursor.Execute(1, __FILE__, __LINE__);
    EXPECT_EQ(cursor.GetRowCount(), 1u);
    cursor.Close();
    // Count reads through the kit's connection, which would not see the update before the commit.
    EXPECT_TRUE(connection.TransCommit());
    EXPECT_EQ(Count("select count(*) from r where s = 'uno'"), 1);
    EXPECT_EQ(log.Count(400, -100), 0);
}

TEST_F(QlOCICursorTest, ArraysThroughTheHandleForms)
{
    QL_PG_REQUIRE();
    QlOCICursor cursor(&connection);
    int ids[3] = {10, 11, 12};
    char texts[3][8] = {"ten", "eleven", "twelve"};
    // An indicator of -1 sends null in place of the text, so the rows become (10, 'ten'), (11,
    // null) and (12, 'twelve').
    short indicators[3] = {0, -1, 0};
    OCIBind* idHandle = nullptr;
    // Size 8 is the width of one row of texts; the longest, "twelve", takes 7 bytes with its
    // terminator.
    QlOCIBind text(0, SQLT_STR, 2, 8, nullptr, texts, "s");
    text.m_pIndicators = indicators;
    cursor.Open();
    cursor.Prepare("insert into r(id, s) values(:1, :2)");
    cursor.BindByPos(1, idHandle, ids, 4, nullptr, SQLT_INT);
    cursor.BindByPos(text);
    // Sets the step from one element to the next: 4 bytes for an id, and below 8 bytes for a text
    // and 2 for its short indicator. The steps must match the arrays' layout, or later iterations
    // read from the wrong places.
    ASSERT_EQ(OCIBindArrayOfStruct(idHandle, connection.m_pError, 4, 0, 0, 0), OCI_SUCCESS);
    ASSERT_EQ(OCIBindArrayOfStruct(text.m_pHandle, connection.m_pError, 8, 2, 0, 0), OCI_SUCCESS);
    cursor.Execute(3, __FILE__, __LINE__);
    cursor.Close();
    // Asked on the same connection, because the three inserted rows are not committed.
    EXPECT_EQ(connection.ExecStatCount("select count(*) from r where id >= 10 and s is null", __FILE__, __LINE__), 1u);
    // a query of more iterations than rows: the rows in the buffers, their count readable
    int got[5] = {0};
    OCIDefine* gotHandle = nullptr;
    cursor.Open();
    cursor.Prepare("select id from r where id >= 10 order by id");
    cursor.DefineByPos(1, gotHandle, got, 4, nullptr, SQLT_INT);
    ASSERT_EQ(OCIDefineArrayOfStruct(gotHandle, connection.m_pError, 4, 0, 0, 0), OCI_SUCCESS);
    try {
        // Five iterations meet three rows: OCI fills the buffers with 10, 11 and 12 and reports no
        // data, which the cursor turns into a data exception. The file and line given here come
        // back in its error info.
        cursor.Execute(5, "caller.cpp", 41);
        ADD_FAILURE() << "no exception";
    } catch (QlCursorDataException& e) {
        EXPECT_EQ(e.GetErrorInfo().m_nErrorCode, 1403u);
        EXPECT_EQ(e.GetErrorInfo().m_nCodeLine, 41);
        EXPECT_STREQ(e.GetErrorInfo().m_strCodeFile.Cstr(), "caller.cpp");
    }
    EXPECT_EQ(cursor.GetRowCount(), 3u);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(got[2], 12);
    EXPECT_EQ(log.Count(400, -100), 0);
    // Running out of rows is logged once at level 100 and not as an error.
    EXPECT_EQ(log.Count(100, -100), 1);
}

TEST_F(QlOCICursorTest, StatusesGiveExceptionsAndLogLevels)
{
    QL_PG_REQUIRE();
    // Pairs a status of OCIStmtExecute with the expected exception and log level. Only OCI_ERROR
    // gives the general exception; the remaining statuses other than success give the data
    // exception.
    struct {
        sword status;
        sb4 code;
        bool general, data;
        int level;  // of the -100 record, 0 none
    } cases[] = {
        {OCI_SUCCESS, 0, false, false, 0},
        {OCI_ERROR, 60, true, false, 400},
        {OCI_SUCCESS_WITH_INFO, 24347, false, true, 100},
        {OCI_NO_DATA, 0, false, true, 100},
        {99, 28002, false, true, 100},  // any other status
    };
    for (const auto& t : cases) {
        QlOCICursor cursor(&connection);
        int id = 0;
        cursor.Open();
        cursor.Prepare("select id from r where id = 1");
        cursor.DefineByPos(1, &id, 4, nullptr, SQLT_INT);
        // Reset after the preparation, so that only records of the Execute are counted.
        log.Reset();
        if (t.status != OCI_SUCCESS)
            OciFaultArmCall(connection.m_pEnv, "OCIStmtExecute", 1, t.status, t.code);
        bool general = false, data = false;
        QlErrorObj::ErrorInfo info;
        try {
            // Adding the status gives each case its own line number, for example 29 for OCI_ERROR
            // (-1) and 130 for OCI_NO_DATA (100), so info left over from another case would not
            // match.
            cursor.Execute(1, "caller.cpp", 30 + t.status);
        } catch (QlCursorGeneralException& e) {
            general = true;
            info = e.GetErrorInfo();
        } catch (QlCursorDataException& e) {
            data = true;
            info = e.GetErrorInfo();
        }
        // The cases share one environment, so a fault left armed would hit the next case.
        OciFaultDisarm(connection.m_pEnv);
        EXPECT_EQ(general, t.general) << t.status;
        EXPECT_EQ(data, t.data) << t.status;
        EXPECT_EQ(log.Count(400, -100), t.level == 400 ? 1 : 0) << t.status;
        EXPECT_EQ(log.Count(100, -100), t.level == 100 ? 1 : 0) << t.status;
        if (t.general || t.data) {
            // OCI_NO_DATA is armed with code 0, and the exception then carries 1403.
            EXPECT_EQ(info.m_nErrorCode, static_cast<unsigned int>(t.code ? t.code : 1403)) << t.status;
            EXPECT_EQ(info.m_nCodeLine, 30 + t.status);
            EXPECT_STREQ(info.m_strCodeFile.Cstr(), "caller.cpp");
            EXPECT_FALSE(info.m_strMessage.IsEmpty());
        }
        // a general exception does not disconnect
        EXPECT_TRUE(connection.IsConnected());
    }
}

TEST_F(QlOCICursorTest, DescribeGivesFieldTypes)
{
    QL_PG_REQUIRE();
    ASSERT_TRUE(Sql("drop table if exists d"));
    ASSERT_TRUE(Sql("create table d(s varchar2(20), i number(38) not null, v number(10,2), dt date, "
                    "lr long raw, b blob, c char(3), f float)"));
    // Gives the types of computed columns that the statement itself cannot tell. The lookup
    // ignores case: "Known" here serves the column described as KNOWN.
    QlFieldInfos reference;
    reference.AddField("Known", QlFieldInfo::Int16, 2, 0, 0, 0, "", "");
    // Expected description of each selected column, in select order. A text's size is its length
    // plus one for the terminator, so varchar2(20) gives 21.
    struct {
        const char* expression;
        const char* name;
        QlFieldInfo::FieldType type;
        int size;
        bool required, allowEmpty;
    } cases[] = {
        {"s", "S", QlFieldInfo::Text, 21, false, true},
        {"i", "I", QlFieldInfo::Int32, 4, true, false},
        {"v", "V", QlFieldInfo::Double, 8, false, false},
        {"dt", "DT", QlFieldInfo::Date, 8, false, false},
        {"lr", "LR", QlFieldInfo::LongBinary, 0, false, false},
        {"b", "B", QlFieldInfo::LongBinary, 0, false, false},
        {"c", "C", QlFieldInfo::Int32, 4, false, false},  // any other type
        {"i + 1 as known", "KNOWN", QlFieldInfo::Int16, 2, false, false},  // computed, in the second list
        {"v * 2 as x", "X", QlFieldInfo::Int32, 4, false, false},          // computed, not in it
        {"f", "F", QlFieldInfo::Float, 4, false, false},  // scale -127 of a precision, not in it
    };
    std::string sql = "select ";
    for (const auto& t : cases)
        sql += std::string(t.expression) + (&t == &cases[std::size(cases) - 1] ? " from d" : ", ");
    QlOCICursor cursor(&connection);
    cursor.Open();
    cursor.Prepare(sql.c_str());
    // Zero iterations run the query without fetching, which is enough for the describe and needs
    // no defines.
    cursor.Execute(0, __FILE__, __LINE__);
    QlFieldInfos fields;
    // An entry from before must not survive: the list has to end with exactly one field per case.
    fields.AddField("stale", QlFieldInfo::Text, 1, 0, 0, 0, "", "");
    ASSERT_TRUE(cursor.GetFieldInfos(fields, reference));
    ASSERT_EQ(fields.GetSize(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < fields.GetSize(); ++i) {
        EXPECT_STREQ(fields[i].m_strName.Cstr(), cases[i].name) << i;
        EXPECT_EQ(fields[i].m_nType, cases[i].type) << cases[i].name;
        EXPECT_EQ(fields[i].m_nSize, cases[i].size) << cases[i].name;
        EXPECT_EQ(fields[i].m_bRequired != 0, cases[i].required) << cases[i].name;
        // only texts take an empty value, also after a text column
        EXPECT_EQ(fields[i].m_bAllowZeroLength != 0, cases[i].allowEmpty) << cases[i].name;
    }
    signed char scale = 0, nullable = 0;
    unsigned short type = 0, precision = 0;
    unsigned int size = 0;
    QlString name;
    // Positions count from 1, so 3 is column v; its number(10,2) comes back as precision 10 and
    // scale 2.
    ASSERT_TRUE(cursor.GetFieldInfo(3, &scale, &nullable, &type, &precision, &size, name));
    EXPECT_STREQ(name.Cstr(), "V");
    EXPECT_EQ(type, SQLT_NUM);
    EXPECT_EQ(precision, 10);
    EXPECT_EQ(scale, 2);
    EXPECT_EQ(nullable, 1);
    // A position past the last column throws; the test asks for a nonzero code and not for a
    // particular one.
    EXPECT_NE(CursorTestGeneralCode([&] { cursor.GetFieldInfo(99, &scale, &nullable, &type, &precision, &size, name); }),
              0u);
    cursor.Close();
    // a statement without columns
    cursor.Open();
    cursor.Prepare("update d set c = 'x'");
    cursor.Execute(1, __FILE__, __LINE__);
    // Having no columns is a success that empties the list, which still holds the fields of the
    // query above.
    ASSERT_TRUE(cursor.GetFieldInfos(fields, reference));
    EXPECT_EQ(fields.GetSize(), 0);
}

TEST_F(QlOCICursorTest, BadInputThrowsWithoutACrash)
{
    QL_PG_REQUIRE();
    QlOCICursor cursor(&connection);
    int value = 0;
    // every operation of a closed cursor
    const unsigned int closed = QlOCICursor::InvalidCursorCode;
    EXPECT_EQ(CursorTestGeneralCode([&] { cursor.Prepare("select 1 from dual"); }), closed);
    EXPECT_EQ(CursorTestGeneralCode([&] { cursor.BindByPos(1, &value, 4, nullptr, SQLT_INT); }), closed);
    EXPECT_EQ(CursorTestGeneralCode([&] { cursor.DefineByPos(1, &value, 4, nullptr, SQLT_INT); }), closed);
    EXPECT_EQ(CursorTestGeneralCode([&] { cursor.Execute(1, __FILE__, __LINE__); }), closed);
    EXPECT_EQ(CursorTestGeneralCode([&] { cursor.Fetch(1); }), closed);
    EXPECT_EQ(CursorTestGeneralCode([&] { cursor.GetRowCount(); }), closed);
    QlFieldInfos fields, reference;
    EXPECT_EQ(CursorTestGeneralCode([&] { cursor.GetFieldInfos(fields, reference); }), closed);
    // Closing a cursor that is not open must be harmless.
    cursor.Close();
    // A cursor without a connection is refused at Open, with the connection's code and not the
    // cursor's.
    QlOCICursor none;
    EXPECT_EQ(CursorTestGeneralCode([&] { none.Open(); }), QlOCIConnection::NotConnectedCode);
    // positions below 1
    cursor.Open();
    cursor.Prepare("select id from r where id = :1");
    for (int position : {0, -1}) {
        EXPECT_EQ(CursorTestGeneralCode([&] { cursor.BindByPos(position, &value, 4, nullptr, SQLT_INT); }),
                  QlOCICursor::BadPositionCode);
        EXPECT_EQ(CursorTestGeneralCode([&] { cursor.DefineByPos(position, &value, 4, nullptr, SQLT_INT); }),
                  QlOCICursor::BadPositionCode);
    }
    // a fetch before the execute, a statement prepared twice
    EXPECT_THROW(cursor.Fetch(1), QlException);
    // The second Prepare replaces the first statement: the execute needs no value for :1 and gives
    // row 2.
    cursor.Prepare("select id from r where id = 2");
    int id = 0;
    cursor.DefineByPos(1, &id, 4, nullptr, SQLT_INT);
    cursor.Execute(1, __FILE__, __LINE__);
    EXPECT_EQ(id, 2);
    cursor.Close();
    // null value pointers and size 0
    for (int size : {0, 4}) {
        cursor.Open();
        cursor.Prepare("select id from r where id = :1");
        try {
            cursor.BindByPos(1, nullptr, size, nullptr, SQLT_INT);
            cursor.DefineByPos(1, nullptr, size, nullptr, SQLT_INT);
            cursor.Execute(1, __FILE__, __LINE__);
        } catch (QlException&) {
        }
        cursor.Close();
    }
    // binds beyond the statement's placeholders
    cursor.Open();
    cursor.Prepare("select id from r where id = :1");
    int two[2] = {1, 2};
    cursor.BindByPos(1, &two[0], 4, nullptr, SQLT_INT);
    // Bind and execute share one lambda, so the error may come from either; 1036 is the number of
    // ORA-01036.
    const unsigned int code = CursorTestGeneralCode([&] {
        cursor.BindByPos(2, &two[1], 4, nullptr, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
    });
    EXPECT_EQ(code, 1036u);
    cursor.Close();
    EXPECT_TRUE(connection.IsConnected());
}

TEST_F(QlOCICursorTest, LongErrorTextsAreCutAtCharacters)
{
    QL_PG_REQUIRE();
    // a server error of "x" and 300 two-byte characters in GB18030
    ASSERT_TRUE(Sql("create or replace function orc_cursor_long() returns int language plpgsql as "
                    "'begin raise exception ''%'', ''x'' || repeat(chr(38271), 300); end'"));
    // Twelve bytes, followed by the two-byte characters; the two size checks below count from
    // here.
    const std::string head = "ORA-20000: x";
    std::string text;
    QlOCICursor cursor(&connection);
    int value = 0;
    try {
        cursor.Open();
        cursor.Prepare("select orc_cursor_long() from dual");
        cursor.DefineByPos(1, &value, 4, nullptr, SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        ADD_FAILURE() << "no exception";
    } catch (QlCursorGeneralException& e) {
        text = e.GetErrorInfo().m_strMessage.Cstr();
    }
    // Closed before CheckError below ends the logon. The error handle still holds the statement's
    // error after the close.
    cursor.Close();
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // 12 + 2 * 121 = 254; byte 255 would be the first half of the next character, so the text
    // stops one byte short.
    EXPECT_EQ(text.size(), head.size() + 2 * 121);  // 255 bytes would split a character
    // the connection's record of the same error: up to 511 bytes
    log.Reset();
    // Passing OCI_ERROR straight to CheckError logs the error and disconnects, unlike a failing
    // Execute, which leaves the connection logged on.
    connection.CheckError(connection.m_pError, OCI_ERROR);
    EXPECT_FALSE(connection.IsConnected());
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 400);
    EXPECT_EQ(records[0].text.compare(0, head.size(), head), 0);
    // 12 + 2 * 249 = 510, again one byte below the limit.
    EXPECT_EQ(records[0].text.size(), head.size() + 2 * 249);  // 511 bytes would split a character
}

TEST_F(QlOCICursorTest, KitReadsRowsAsText)
{
    QL_PG_REQUIRE();
    // Leaves s null in row 3, which the kit's readers give as an empty string.
    ASSERT_TRUE(Sql("insert into r(id) values(3)"));
    EXPECT_EQ(OrcTestKit::Column(connection, "select s from r order by id"),
              (std::vector<std::string>{"one", "two", ""}));
    const auto rows = OrcTestKit::Rows(connection, "select id, s from r where id = 2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"2", "two"}));
    bool failed = false;
    // An empty result can also mean no rows, so the flag is what reports the failed query.
    EXPECT_TRUE(OrcTestKit::Rows(connection, "select nothing from nosuchtable", &failed).empty());
    EXPECT_TRUE(failed);
}
