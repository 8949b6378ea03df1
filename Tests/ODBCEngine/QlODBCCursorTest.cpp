// The cursor and its bindings: binding refusals and column buffers as
// text, then rowsets, long values, bulk adds, column descriptions, errors
// and the connection's lock on the test server.
#include "Base/QlTime.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Qel;
using ODBCTestKit::LoggedTest;
using ODBCTestKit::ServerTest;

namespace {

// Checks column buffers and text decoders in memory, then drives cursors against a live PostgreSQL
// server. The server tests share one database, apart from the one that stops its own server, and
// drop and create the tables they need, so leftovers of an earlier run do no harm. A statement
// sequence runs as a lambda inside CursorTestThrown, which turns an exception into its SQL state;
// tests then compare that state with an empty string or an expected code. The usual order is Open,
// Prepare, binding of parameters and columns, Execute, fetches, Close. Buffers are declared
// outside the lambda because the driver writes to their addresses during later calls.
const char kCursorTestDb[] = "odbc_cursor";

// Runs a statement sequence; the SQL state of the exception it throws
// (empty when none), the exception deleted and the cursor closed.
template <typename F>
std::string CursorTestThrown(QlODBCCursor& cursor, F&& f)
{
    // A failed ASSERT inside f returns from f alone, so this function then reports no exception
    // and the caller's checks after it still run.
    try {
        f();
    } catch (QlODBCException* e) {
        // The state is copied into a string of its own before the exception is deleted.
        const std::string state = e->GetSqlState().Cstr();
        delete e;
        // The sequence broke off before its own Close, so the cursor is closed here; otherwise it
        // would keep the connection's lock and block cursors of other threads.
        cursor.Close();
        // An exception that carries no state must not look like success, which is the empty
        // string.
        return state.empty() ? "(no record)" : state;
    }
    return std::string();
}

// One expected layout: fieldType goes into the constructor, the other members are what the binding
// must report back.
struct CursorTestLayout {
    short fieldType;
    int width;  // 0: the two-argument constructor
    // Bytes one row takes, not the size of the whole buffer.
    int size;
    // Differs from fieldType where a type is bound as another: 19 and 20 are stored as 7, a double
    // of 8 bytes.
    short storedType;
};

// Sizes by the structure each type is bound as.
const CursorTestLayout kCursorTestLayouts[] = {
    {1, 0, 1, 1},   {2, 0, 1, 2},   {3, 0, 2, 3},   {4, 0, 4, 4},    {5, 0, 8, 5},  {6, 0, 4, 6},
    {7, 0, 8, 7},   {21, 0, 4, 21}, {8, 0, 6, 8},   {22, 0, 6, 22},  {23, 0, 16, 23},
    {19, 0, 8, 7},  {20, 0, 8, 7},  {19, 5, 8, 7},  {10, 32, 32, 10}, {127, 16, 16, 127},
    {9, 64, 64, 9}, {11, 64, 64, 11}, {17, 8, 8, 17}, {13, 0, 0, 13},
};

}  // namespace

TEST(QlColumnBindLayout, SizesAndTypes)
{
    for (const CursorTestLayout& c : kCursorTestLayouts) {
        // A width given to a fixed type has no effect: the entry {19, 5, 8, 7} still expects 8
        // bytes. Type 13 is accepted with a size of 0.
        QlColumnBind bind = c.width ? QlColumnBind(c.fieldType, 3, c.width) : QlColumnBind(c.fieldType, 3);
        EXPECT_EQ(bind.GetFieldSize(), c.size) << c.fieldType;
        EXPECT_EQ(bind.GetFieldType(), c.storedType) << c.fieldType;
        EXPECT_EQ(bind.GetRowCount(), 3);
    }
}

using QlColumnBindValues = LoggedTest;

TEST_F(QlColumnBindValues, FixedValuesNullsAndRowsOutside)
{
    // Three rows of 8 bytes. The value is a float, so storing it also converts it to double; 2.5
    // is exact in both.
    QlColumnBind d(7, 3);
    QlVariant f(2.5f);
    EXPECT_TRUE(d.SetFieldValue(1, f));
    double v = 0;
    // Row 1 starts at byte 8. Copying the bytes out avoids reading a byte buffer through a double
    // pointer.
    std::memcpy(&v, d.GetData() + 8, 8);
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(d.GetIndicator()[1], 0);
    QlVariant empty;
    EXPECT_TRUE(d.SetFieldValue(2, empty));
    // NULL lives in the indicator alone, and setting it counts as success.
    EXPECT_EQ(d.GetIndicator()[2], SQL_NULL_DATA);
    // Rows run from 0 to 2, so both the row just past the end and a negative one are refused, and
    // the refusal is logged.
    EXPECT_FALSE(d.SetFieldValue(3, f));
    EXPECT_FALSE(d.SetFieldValue(-1, f));
    EXPECT_TRUE(Logged(24349));
    // An unknown type takes nothing and says yes.
    QlColumnBind unknown(13, 2);
    EXPECT_TRUE(unknown.SetFieldValue(0, f));
}

TEST_F(QlColumnBindValues, TextIsCutToItsWidth)
{
    // The width of 5 includes the terminating zero, which leaves 4 bytes of text in a row.
    QlColumnBind t(10, 2, 5);
    QlVariant text(QlString("abcdefgh"));
    EXPECT_TRUE(t.SetFieldValue(1, text));
    // Row 1 starts at byte 5; "abcdefgh" keeps its first 4 bytes and the terminator fills the
    // fifth.
    EXPECT_STREQ(reinterpret_cast<char*>(t.GetData() + 5), "abcd");
    EXPECT_EQ(t.GetIndicator()[1], SQL_NTS);
    // A cut never splits a character: "aé€" is 1 + 2 + 3 bytes.
    QlVariant accented(QlString("a\xC3\xA9\xE2\x82\xAC"));
    // Four bytes are free. The first two characters take 3, and the third would need 3 more, so it
    // is dropped whole and one byte stays unused.
    EXPECT_TRUE(t.SetFieldValue(1, accented));
    EXPECT_STREQ(reinterpret_cast<char*>(t.GetData() + 5), "a\xC3\xA9");
    QlVariant empty;
    EXPECT_TRUE(t.SetFieldValue(0, empty));
    EXPECT_EQ(t.GetIndicator()[0], SQL_NULL_DATA);
}

TEST_F(QlColumnBindValues, DateTimeRowsHoldTheirStructuresOnly)
{
    // A leap day, so a conversion that miscounts days would show in the month or the day.
    const QlTime when(2024, 2, 29, 13, 45, 10);
    QlVariant value(when);
    QlColumnBind ts(23, 3);
    // 48 bytes are 3 rows of 16. Row 1 covers bytes 16 to 31, so a write that strays by one byte
    // changes the marker at 15 or at 32.
    std::memset(ts.GetData(), 0xAB, 48);
    ASSERT_TRUE(ts.SetFieldValue(1, value));
    SQL_TIMESTAMP_STRUCT s;
    std::memcpy(&s, ts.GetData() + 16, sizeof s);
    EXPECT_EQ(s.year, 2024);
    EXPECT_EQ(s.month, 2);
    EXPECT_EQ(s.day, 29);
    EXPECT_EQ(s.hour, 13);
    EXPECT_EQ(s.minute, 45);
    EXPECT_EQ(s.second, 10);
    EXPECT_EQ(s.fraction, 0u);
    // The neighbours are untouched.
    EXPECT_EQ(ts.GetData()[15], 0xAB);
    EXPECT_EQ(ts.GetData()[32], 0xAB);
    QlColumnBind date(8, 2);
    // Two rows of 6 bytes; byte 6 is the first of row 1 and must keep its marker when row 0 is
    // set.
    std::memset(date.GetData(), 0xAB, 12);
    ASSERT_TRUE(date.SetFieldValue(0, value));
    SQL_DATE_STRUCT d;
    std::memcpy(&d, date.GetData(), sizeof d);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.day, 29);
    EXPECT_EQ(date.GetData()[6], 0xAB);
    QlColumnBind time(22, 1);
    ASSERT_TRUE(time.SetFieldValue(0, value));
    SQL_TIME_STRUCT t;
    std::memcpy(&t, time.GetData(), sizeof t);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.second, 10);
    // A time made from a negative number is taken as no value: the call succeeds and the row
    // becomes NULL.
    QlVariant before(QlTime(-1.5));
    EXPECT_TRUE(date.SetFieldValue(1, before));
    EXPECT_EQ(date.GetIndicator()[1], SQL_NULL_DATA);
}

TEST_F(QlColumnBindValues, BinaryRowsPackUpToTheBufferEnd)
{
    QlColumnBind b(11, 4, 8);  // 32 bytes
    unsigned char bytes[40];
    for (int i = 0; i < 40; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // 20 bytes are more than the width of 8 and still fit, because the rows share the 32 bytes as
    // one pool instead of owning fixed slots.
    EXPECT_EQ(b.SetBinaryValue(0, bytes, 20), 1);
    EXPECT_EQ(b.SetBinaryValue(1, bytes + 20, 12), 1);  // ends at the buffer's end
    // Rows 0 and 1 used 20 + 12 = 32 bytes. The answer 0 means the value would fit an empty buffer
    // but finds no room left in this one.
    EXPECT_EQ(b.SetBinaryValue(2, bytes, 1), 0);
    unsigned char* data = nullptr;
    unsigned length = 0;
    ASSERT_TRUE(b.GetBinaryValue(1, data, length));
    EXPECT_EQ(length, 12u);
    // A value lies directly behind those of the rows before it, so row 1 starts at offset 20. The
    // pointer leads into the binding's own buffer; nothing is copied out.
    EXPECT_EQ(data, b.GetData() + 20);
    EXPECT_EQ(data[0], 20);
    // The length is kept in the indicator in the form ODBC uses for data sent at execution: -(20)
    // - 100 = -120.
    EXPECT_EQ(b.GetIndicator()[0], SQL_LEN_DATA_AT_EXEC(20));
    // A value larger than the whole buffer keeps 4 bytes.
    EXPECT_EQ(b.SetBinaryValue(0, bytes, 33), -1);
    EXPECT_EQ(b.GetIndicator()[0], SQL_LEN_DATA_AT_EXEC(4));
    // Full and oversized buffers are reported by the return value alone; the log entry comes with
    // the first row outside the range, below.
    EXPECT_FALSE(Logged(11022));
    EXPECT_FALSE(b.GetBinaryValue(4, data, length));
    EXPECT_FALSE(b.GetBinaryValue(-1, data, length));
    EXPECT_TRUE(Logged(11022));
    // -2 marks a call that can't apply at all: a row outside the buffer, or a binding that is not
    // of a binary type.
    EXPECT_EQ(b.SetBinaryValue(4, bytes, 1), -2);
    QlColumnBind notBinary(10, 2, 8);
    EXPECT_EQ(notBinary.SetBinaryValue(0, bytes, 1), -2);
}

TEST(QlColumnBindsList, OwnsAndAnswersNullOutside)
{
    QlColumnBinds binds;
    // The list takes ownership of the bindings, so nothing is deleted here.
    binds.Add(new QlColumnBind(4, 2));
    binds.Add(new QlColumnBind(10, 2, 4));
    EXPECT_NE(binds[1], nullptr);
    // Two entries were added, so 2 is the first index past the end; a caller gets null there
    // instead of an invalid reference.
    EXPECT_EQ(binds[2], nullptr);
    EXPECT_EQ(binds[-1], nullptr);
    binds.ReleaseAll();
    EXPECT_EQ(binds.GetSize(), 0);
}

using QlODBCCursorOffline = LoggedTest;

TEST_F(QlODBCCursorOffline, RefusesUnknownTypesAndHasNoStatement)
{
    // Made without a connection, so the calls below have neither a statement nor a server to work
    // with.
    QlODBCCursor cursor;
    int value = 0;
    QlSqlLen ind = 0;
    // Type 13 shows that the two layers differ: a QlColumnBind can be constructed with it, but the
    // cursor refuses to bind it.
    for (int type : {0, 12, 13, 16, 128, -1}) {
        EXPECT_EQ(cursor.BindByPos(1, &value, 4, &ind, type), -1) << type;
        EXPECT_EQ(cursor.DefineByPos(1, &value, 4, &ind, type), -1) << type;
    }
    // With no statement behind the cursor, the error check has to return quietly instead of
    // throwing.
    EXPECT_NO_THROW(cursor.CheckError("", "", 0));
    EXPECT_FALSE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
    QlString name;
    short type = 0, precision = 0, scale = 0, nullable = 0;
    unsigned long size = 0;
    EXPECT_FALSE(cursor.GetFieldInfo(1, name, type, size, precision, scale, nullable));
    // Looked up once after all the refusals, so this does not tell which of the calls above wrote
    // the entry.
    EXPECT_TRUE(Logged(24347));
    // Closing a cursor that was not opened succeeds, which lets error paths close without asking
    // first.
    EXPECT_TRUE(cursor.Close());
}

using QlODBCCursorServer = ServerTest;

// Declares the connection under the given name in the calling scope. The ASSERTs return from the
// enclosing function, so the macro belongs directly in a test body, before anything that needs
// cleaning up.
#define QL_CURSOR_CONNECT_OR_SKIP(connection)                       \
    QL_PG_REQUIRE();                                                \
    ASSERT_FALSE(Database(kCursorTestDb).empty());                  \
    auto connection = ODBCTestKit::ConnectTo(kCursorTestDb);        \
    ASSERT_TRUE(connection)

TEST_F(QlODBCCursorServer, ThousandRowsThroughAColumnWiseRowset)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_rows"));
    ASSERT_TRUE(c->ExecUpdate("create table cur_rows(a int, b float8, s varchar(12))"));
    // Multiples of 0.25 are exact in binary, so the sum of the doubles can be compared for
    // equality below.
    ASSERT_TRUE(c->ExecUpdate("insert into cur_rows select g, g * 0.25, 'r' || g from generate_series(1, 1000) g"));
    QlODBCCursor cursor(c.get());
    int a[256];
    double b[256];
    // The row width of 12 must equal the size given to DefineByPos, since the driver steps from
    // row to row by that size. The longest text, "r1000", fits with its terminator.
    char s[256][12];
    QlSqlLen ia[256], ib[256], is[256];
    QlSqlULen fetched = 0;
    unsigned short status[256];
    std::vector<QlSqlULen> batches;
    long long sum = 0;
    double sumB = 0;
    int texts = 0;
    const std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        cursor.Prepare("select a, b, s from cur_rows order by a");
        EXPECT_TRUE(cursor.InitRowset(256, &fetched, status));
        // The rowset size can be set once for a statement: a second call is refused and the 256
        // stays in force.
        EXPECT_FALSE(cursor.InitRowset(128, &fetched, status));
        EXPECT_EQ(cursor.GetRowsetSize(), 256);
        // Each column has an array of its own, and the size passed is that of one element, not of
        // the array.
        cursor.DefineByPos(1, a, 4, ia, 4);
        cursor.DefineByPos(2, b, 8, ib, 7);
        cursor.DefineByPos(3, s, 12, is, 10);
        cursor.Execute();
        // The driver refills the arrays and the count on each fetch, so a rowset has to be used up
        // before the next call.
        while (cursor.Fetch() != SQL_NO_DATA) {
            batches.push_back(fetched);
            for (QlSqlULen i = 0; i < fetched; ++i) {
                sum += a[i];
                sumB += b[i];
                // Adds 1 for a row whose text matches its number, which also proves that the
                // columns of a row stay together.
                texts += std::string(s[i]) == "r" + std::to_string(a[i]);
            }
        }
        cursor.Close();
    });
    EXPECT_EQ(state, "");
    // 1000 rows are 3 rowsets of 256 and a last one of 232; entries beyond the fetched count are
    // leftovers of the rowset before.
    EXPECT_EQ(batches, (std::vector<QlSqlULen>{256, 256, 256, 232}));
    // 1000 * 1001 / 2.
    EXPECT_EQ(sum, 500500);
    EXPECT_EQ(sumB, 500500 * 0.25);
    EXPECT_EQ(texts, 1000);
}

TEST_F(QlODBCCursorServer, DoublesGivenAsTheirTextReadBackTheSame)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_doubles"));
    ASSERT_TRUE(c->ExecUpdate("create table cur_doubles(k int, d float8)"));
    // Includes the largest finite double, the smallest subnormal one and an integer beyond 2^53,
    // where a text with too few digits would read back as another number.
    const double values[] = {530.7515593869838, 0.1, -1e-300, 1.7976931348623157e308, 5e-324, 123456789012345678.0};
    int k = 0;
    char text[32];
    // The text's indicator says that it ends at a zero byte, so the fixed buffer size passed below
    // does not count as its length.
    QlSqlLen ik = 0, id = SQL_NTS;
    QlODBCCursor cursor(c.get());
    std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        cursor.Prepare("insert into cur_doubles values(?, ?)");
        for (double v : values) {
            // Writes the shortest text that reads back as the same double. It adds no terminator,
            // so one byte is held back for the zero.
            const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, v);
            *r.ptr = 0;
            ++k;
            EXPECT_EQ(cursor.BindByPos(1, &k, 4, &ik, 4), SQL_SUCCESS);
            EXPECT_EQ(cursor.BindByPos(2, text, sizeof text, &id, kBindDoubleText), SQL_SUCCESS);
            cursor.Execute();
        }
        cursor.Close();
    });
    EXPECT_EQ(state, "");
    // Rows are numbered from 1 while values start at 0: row k holds values[k - 1].
    for (int i = 0; i < k; ++i) {
        double back = 0;
        QlSqlLen ib = 0;
        QlODBCCursor read(c.get());
        state = CursorTestThrown(read, [&] {
            ASSERT_TRUE(read.Open(SQL_CURSOR_FORWARD_ONLY));
            read.Prepare(("select d from cur_doubles where k = " + std::to_string(i + 1)).c_str());
            read.DefineByPos(1, &back, 8, &ib, 7);
            read.Execute();
            ASSERT_NE(read.Fetch(), SQL_NO_DATA);
            read.Close();
        });
        EXPECT_EQ(state, "");
        // Exact equality is intended here; a tolerance would hide the lost digits this test looks
        // for.
        EXPECT_EQ(back, values[i]) << i;
    }
}

TEST_F(QlODBCCursorServer, MegabyteBlobByDataAtExecutionAndBack)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_blob"));
    ASSERT_TRUE(c->ExecUpdate("create table cur_blob(id int, data bytea)"));
    const int n = 1 << 20;
    // The first term repeats after 256 bytes, and the shift changes the pattern each 2048 bytes,
    // so a piece lost, doubled or moved is likely to show in the comparison.
    std::vector<unsigned char> blob(n);
    for (int i = 0; i < n; ++i)
        blob[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
    // Larger than the value, so the length has to come from the indicator and not from the buffer
    // size.
    std::vector<unsigned char> back(n + 16);
    QlSqlLen backInd = 0;
    QlODBCCursor cursor(c.get());
    const std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        cursor.Prepare("insert into cur_blob values(1, ?)");
        // Announces n bytes that follow after Execute: -(1048576) - 100 = -1048676.
        QlSqlLen ind = SQL_LEN_DATA_AT_EXEC(n);
        // The address of the vector object itself is passed, not its data. With data sent at
        // execution the pointer is a mere token, which ParamData hands back to name the parameter.
        EXPECT_EQ(cursor.BindByPos(1, &blob, n, &ind, 11), SQL_SUCCESS);
        EXPECT_EQ(cursor.Execute(), SQL_NEED_DATA);
        void* token = nullptr;
        // Execute stopped with a request for data; this call says for which parameter, and PutData
        // may follow only after it.
        EXPECT_EQ(cursor.ParamData(&token), SQL_NEED_DATA);
        EXPECT_EQ(token, &blob);
        // The value goes in one piece. No further ParamData follows before Close, so this call has
        // to finish the statement too; the row read back below proves that it did.
        EXPECT_TRUE(SQL_SUCCEEDED(cursor.PutData(blob.data(), n)));
        cursor.Close();
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        cursor.Prepare("select data from cur_blob where id = 1");
        cursor.DefineByPos(1, back.data(), static_cast<int>(back.size()), &backInd, 11);
        cursor.Execute();
        EXPECT_EQ(cursor.Fetch(), SQL_SUCCESS);
        cursor.Close();
    });
    EXPECT_EQ(state, "");
    // Stops the test on a wrong length before the bytes are compared.
    ASSERT_EQ(backInd, n);
    EXPECT_EQ(std::memcmp(back.data(), blob.data(), n), 0);
}

TEST_F(QlODBCCursorServer, MissingTableThrowsItsState)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    QlODBCCursor cursor(c.get());
    const std::string state = CursorTestThrown(cursor, [&] {
        cursor.Open(SQL_CURSOR_FORWARD_ONLY);
        cursor.Prepare("select a from no_such_table");
        cursor.Execute();
    });
    // PostgreSQL's state for an undefined table, passed through unchanged.
    EXPECT_EQ(state, "42P01");
    // CursorTestThrown closed the cursor when it caught the exception; the same cursor is opened
    // again below.
    EXPECT_FALSE(cursor.IsOpen());
    // An update of no row answers no data and throws nothing.
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_none"));
    ASSERT_TRUE(c->ExecUpdate("create table cur_none(a int)"));
    const std::string none = CursorTestThrown(cursor, [&] {
        cursor.Open(SQL_CURSOR_FORWARD_ONLY);
        cursor.Prepare("update cur_none set a = 1 where a = 2");
        EXPECT_EQ(cursor.Execute(), SQL_NO_DATA);
        EXPECT_EQ(cursor.DirectExecute("delete from cur_none"), SQL_NO_DATA);
        cursor.Close();
    });
    EXPECT_EQ(none, "");
}

namespace {

struct CursorTestDescribed {
    // The column's name and its type as one string, ready for the create statement; the name is
    // what stands before the first blank.
    const char* column;
    short fieldType;
    unsigned long size;
};

// What psqlODBC reports for each column type, as field types.
const CursorTestDescribed kCursorTestDescribed[] = {
    {"a_int2 int2", 3, 2},        {"a_int4 int4", 4, 4},          {"a_int8 int8", 4, 4},
    {"a_float4 float4", 6, 4},    {"a_float8 float8", 7, 8},      {"a_numeric numeric(12,3)", 19, 19},
    {"a_bool bool", 1, 1},        {"a_varchar varchar(20)", 10, 20}, {"a_char char(5)", 10, 5},
    {"a_bytea bytea", 11, 0},     {"a_timestamp timestamp", 8, 26},
};

}  // namespace

TEST_F(QlODBCCursorServer, DescribesEveryColumnType)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    std::string columns, names;
    for (const CursorTestDescribed& d : kCursorTestDescribed) {
        columns += std::string(columns.empty() ? "" : ", ") + d.column;
        // strcspn counts the characters before the blank: "a_int2 int2" gives 6 and so "a_int2".
        names += std::string(names.empty() ? "" : ", ") + std::string(d.column).substr(0, std::strcspn(d.column, " "));
    }
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_types"));
    ASSERT_TRUE(c->ExecUpdate(("create table cur_types(" + columns + ")").c_str()));
    QlODBCCursor cursor(c.get());
    const std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        // The last column has a name of 70 characters, longer than the server keeps.
        cursor.Prepare(("select " + names + ", 1 as " + std::string(70, 'n') + " from cur_types").c_str());
        unsigned short i = 1;
        for (const CursorTestDescribed& d : kCursorTestDescribed) {
            QlString name;
            short type = 0, precision = 0, scale = 0, nullable = 0;
            // Starts at a value no entry expects, so a size left unwritten is noticed, above all
            // for bytea, whose expected size is 0.
            unsigned long size = 12345;
            // Positions count from 1, and the description is available after Prepare, without
            // Execute. After the 11 table entries i stands at 12, the position of the long name.
            ASSERT_TRUE(cursor.GetFieldInfo(i++, name, type, size, precision, scale, nullable));
            EXPECT_EQ(std::string(name.Cstr()), std::string(d.column).substr(0, std::strcspn(d.column, " ")));
            EXPECT_EQ(type, d.fieldType) << d.column;
            EXPECT_EQ(size, d.size) << d.column;
        }
        // The server keeps 63 bytes of a longer name, all of them returned.
        QlString name;
        short type = 0, precision = 0, scale = 0, nullable = 0;
        unsigned long size = 0;
        ASSERT_TRUE(cursor.GetFieldInfo(i, name, type, size, precision, scale, nullable));
        EXPECT_EQ(std::string(name.Cstr()), std::string(63, 'n'));
        cursor.Close();
    });
    EXPECT_EQ(state, "");
}

TEST_F(QlODBCCursorServer, CopiesCarryTheConnectionOnly)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    {
        QlODBCCursor a(c.get());
        ASSERT_TRUE(a.Open(SQL_CURSOR_FORWARD_ONLY));
        // Copying an open cursor must not share its statement, or two cursors would answer for the
        // same handle.
        QlODBCCursor b(a);
        EXPECT_EQ(b.GetConnection(), c.get());
        EXPECT_EQ(b.GetStatement(), nullptr);
        QlODBCCursor d;
        // Assignment follows the same rule as the copy constructor, and the source keeps its open
        // statement.
        d = a;
        EXPECT_EQ(d.GetStatement(), nullptr);
        EXPECT_NE(a.GetStatement(), nullptr);
        // a is destroyed open: it closes and unlocks.
    }
    bool opened = false;
    // Another thread is needed for the check: the lock can be re-entered by the thread that holds
    // it, so an Open here would succeed even if the lock had been left behind.
    std::thread other([&] {
        QlODBCCursor x(c.get());
        opened = x.Open(SQL_CURSOR_FORWARD_ONLY);
        x.Close();
    });
    // The join also orders the threads, so the plain bool can be read afterwards.
    other.join();
    EXPECT_TRUE(opened);
}

TEST_F(QlODBCCursorServer, ThreadsRunInTurnAndOneThreadNests)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    // Counts the threads between a successful Open and the matching Close; the lock should keep it
    // at 1 or below.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> good{0};
    auto work = [&] {
        for (int k = 0; k < 5; ++k) {
            QlODBCCursor cursor(c.get());
            // A failed Open is not reported here, but its round is then missing from the count of
            // good ones at the end.
            if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
                continue;
            if (++inside > 1)
                ++overlaps;
            int v = 0;
            QlSqlLen ind = 0;
            try {
                cursor.Prepare("select count(*) from generate_series(1, 2000)");
                cursor.DefineByPos(1, &v, 4, &ind, 4);
                cursor.Execute();
                cursor.Fetch();
                // A nested statement on the same thread re-enters the lock.
                if (v == 2000 && c->ExecStatCount("select 3", "") == 3u)
                    ++good;
            } catch (QlODBCException* e) {
                // The exception is dropped because the missing increment of good already makes the
                // test fail.
                delete e;
            }
            // Must come before Close. Close releases the lock, and the other thread could then
            // enter and count an overlap that never happened.
            --inside;
            cursor.Close();
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Two threads with 5 rounds each, so not a single round may have failed.
    EXPECT_EQ(good.load(), 10);
}

namespace {

// Describes a test column: its SQL type on the server and the type its client buffer is bound as.
struct CursorTestBulkColumn {
    const char* name;
    const char* sqlType;
    short fieldType;
    int width;  // variable-width types
};

// One column of each buffer type; the long ones last.
const CursorTestBulkColumn kCursorTestBulkColumns[] = {
    {"c_bit", "bool", 1, 0},          {"c_tiny", "int2", 2, 0},          {"c_short", "int2", 3, 0},
    {"c_int", "int4", 4, 0},          {"c_cur", "float8", 5, 0},         {"c_single", "float4", 6, 0},
    {"c_double", "float8", 7, 0},     {"c_date", "date", 8, 0},          {"c_numeric", "numeric(12,3)", 19, 0},
    {"c_decimal", "numeric(12,3)", 20, 0}, {"c_float", "float4", 21, 0}, {"c_time", "time", 22, 0},
    {"c_stamp", "timestamp", 23, 0},  {"c_text", "varchar(16)", 10, 16}, {"c_wide", "varchar(16)", 127, 16},
    {"c_bin", "bytea", 9, 24},        {"c_blob", "bytea", 11, 24},       {"c_varbin", "bytea", 17, 24},
};
// Counted by hand, so it must change with the table. Callers pass a column count that selects the
// table's first entries, which is why the long columns have to stay at the end.
const int kCursorTestBulkFixed = 15;  // the columns before the long ones

// These types are filled by SetBinaryValue and sent at execution; the others go through
// SetFieldValue.
bool CursorTestIsLong(short fieldType) { return fieldType == 9 || fieldType == 11 || fieldType == 17; }

QlVariant CursorTestBulkValue(short fieldType, int row)
{
    // The rule does not look at the type, so a row has NULL in all its fixed columns or in none.
    // Of the rows 0 to 2999, 429 are hit: 428 full sevens, and row 2999 in the rest.
    if (row % 7 == 3)
        return QlVariant();
    switch (fieldType) {
    case 1: return QlVariant(row % 2);
    case 4: return QlVariant(row);
    // The ranges keep each part valid: days 1 to 28, hours 0 to 23, minutes 0 to 59, seconds 0 to
    // 58.
    case 8: case 22: case 23: return QlVariant(QlTime(2020, 1, 1 + row % 28, row % 24, row % 60, row % 59));
    case 10: case 127: return QlVariant(QlString(("v" + std::to_string(row)).c_str()));
    // At most 99, so the value also fits the one-byte buffer of type 2.
    case 2: case 3: return QlVariant(row % 100);
    // A half is exact in float, double and numeric(12,3), so the server can compare these columns
    // for equality.
    default: return QlVariant(row % 100 + 0.5);
    }
}

// Adds 3000 rows of the first columnCount columns in batches of 1000,
// by the bulk-operation sequence or by the dialect's bulk add.
void CursorTestBulkAdd(QlODBCConnection& c, const char* table, int columnCount, bool dialectsWay)
{
    std::string ddl, columns;
    for (int k = 0; k < columnCount; ++k) {
        const CursorTestBulkColumn& col = kCursorTestBulkColumns[k];
        ddl += std::string(ddl.empty() ? "" : ", ") + col.name + " " + col.sqlType;
        columns += std::string(columns.empty() ? "" : ",") + col.name;
    }
    ASSERT_TRUE(c.ExecUpdate(("drop table if exists " + std::string(table)).c_str()));
    ASSERT_TRUE(c.ExecUpdate(("create table " + std::string(table) + "(" + ddl + ")").c_str()));
    const int batch = 1000;
    QlColumnBinds binds;
    std::vector<int> longColumns;
    for (int k = 0; k < columnCount; ++k) {
        const CursorTestBulkColumn& col = kCursorTestBulkColumns[k];
        binds.Add(col.width ? new QlColumnBind(col.fieldType, batch, col.width) : new QlColumnBind(col.fieldType, batch));
        if (CursorTestIsLong(col.fieldType))
            longColumns.push_back(k);
    }
    // Declared after the bindings and so destroyed before them: the statement holds addresses
    // inside their buffers.
    QlODBCCursor cursor(&c);
    const std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        if (dialectsWay) {
            // Here the cursor prepares the add itself from the table and column names; no SELECT
            // is run by the test.
            cursor.BulkAddPrepare(table, columns.c_str(), columnCount, batch);
        } else {
            // The call with 1 has to come before the SELECT is executed. The call with 2, made
            // further down for a filled batch, adds the rows.
            cursor.BulkOpration(batch, 1);
            cursor.DirectExecute(c.GetDialect().BulkAddSelect(table, columns).c_str());
        }
        // Bound once for all batches: later batches write new values into the same buffers.
        // Columns count from 1, bindings from 0.
        for (int k = 0; k < columnCount; ++k) {
            const unsigned short column = static_cast<unsigned short>(k + 1);
            if (dialectsWay)
                ASSERT_EQ(cursor.BulkAddBind(column, *binds[k]), SQL_SUCCESS) << k;
            else
                ASSERT_EQ(cursor.DefineByPos(column, binds[k]->GetData(), binds[k]->GetFieldSize(),
                                             binds[k]->GetIndicator(), binds[k]->GetFieldType()),
                          SQL_SUCCESS)
                    << k;
        }
        for (int first = 0; first < 3000; first += batch) {
            for (int k = 0; k < columnCount; ++k)
                for (int r = 0; r < batch; ++r) {
                    const int row = first + r;
                    const short type = kCursorTestBulkColumns[k].fieldType;
                    if (CursorTestIsLong(type)) {
                        // Lengths run from 0 to 19, below the width of 24, so the shared buffer
                        // can't fill up. Rows 0, 20, 40 and so on store an empty value, which is
                        // not NULL. Rows are set in ascending order because a value is placed
                        // behind those before it.
                        std::vector<unsigned char> bytes(static_cast<size_t>(row % 20), static_cast<unsigned char>(row));
                        ASSERT_EQ(binds[k]->SetBinaryValue(r, bytes.data(), static_cast<unsigned>(bytes.size())), 1);
                    } else {
                        QlVariant v = CursorTestBulkValue(type, row);
                        ASSERT_TRUE(binds[k]->SetFieldValue(r, v));
                    }
                }
            // Both ways answer SQL_NEED_DATA when long columns are bound and a plain result
            // otherwise.
            short rc = dialectsWay ? cursor.BulkAddRows(batch) : cursor.BulkOpration(batch, 2);
            void* token = nullptr;
            if (rc == SQL_NEED_DATA)
                rc = cursor.ParamData(&token);
            // The long values row by row, the columns of a row in order.
            int sent = 0;
            while (rc == SQL_NEED_DATA) {
                ASSERT_FALSE(longColumns.empty());
                // Derives the row from the number of values sent. With 3 long columns, the value
                // with sent = 4 belongs to row 4 / 3 = 1 and to the long column 4 % 3 = 1, which
                // is c_blob.
                const int r = sent / static_cast<int>(longColumns.size());
                const int k = longColumns[static_cast<size_t>(sent) % longColumns.size()];
                ++sent;
                // The token is the start of the column's buffer for all rows, so it confirms the
                // column but can't tell the row.
                ASSERT_EQ(token, binds[k]->GetData()) << k;
                unsigned char* data = nullptr;
                unsigned length = 0;
                ASSERT_TRUE(binds[k]->GetBinaryValue(r, data, length));
                // Sends one whole value and moves on: the result is SQL_NEED_DATA with the next
                // token, or the final result of the batch after the last value.
                rc = cursor.PutData(data, length, &token);
            }
            // Catches an add that asks for too few values and still reports success; without long
            // columns both sides are 0.
            EXPECT_EQ(sent, batch * static_cast<int>(longColumns.size()));
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc;
        }
        cursor.Close();
    });
    // Returns from this helper alone; the calling test goes on to its end.
    ASSERT_EQ(state, "");
    const std::string t = table;
    auto count = [&](const std::string& where) {
        return c.ExecStatCount(("select count(*) from " + t + " where " + where).c_str(), "");
    };
    EXPECT_EQ(count("true"), 3000u);
    EXPECT_EQ(count("c_int is null and c_bit is null and c_stamp is null and c_text is null"), 429u);
    // Recomputes the server's sum from the same NULL rule; it stays below 4.5 million, far inside
    // the range of unsigned.
    unsigned sum = 0;
    for (int r = 0; r < 3000; ++r)
        sum += r % 7 != 3 ? r : 0;
    EXPECT_EQ(c.ExecStatCount(("select sum(c_int) from " + t).c_str(), ""), sum);
    // A comparison with NULL is not true, so the NULL rows drop out: 3000 - 429 = 2571.
    EXPECT_EQ(count("c_double = c_int % 100 + 0.5 and c_single = c_double and c_numeric = c_double and "
                    "c_decimal = c_double and c_float = c_double and c_cur = c_double and c_tiny = c_int % 100 and "
                    "c_short = c_tiny and c_bit = (c_int % 2 = 1)"),
              2571u);
    EXPECT_EQ(count("c_text = 'v' || c_int and c_wide = c_text"), 2571u);
    EXPECT_EQ(count("extract(hour from c_stamp) = c_int % 24 and c_time = c_stamp::time and "
                    "c_date = c_stamp::date and extract(day from c_date) = 1 + c_int % 28"),
              2571u);
    if (!longColumns.empty()) {
        // The lengths 0 to 19 add up to 190 and repeat 150 times, 28500 bytes in all.
        unsigned bytes = 0;
        for (int r = 0; r < 3000; ++r)
            bytes += r % 20;
        EXPECT_EQ(c.ExecStatCount(("select sum(length(c_blob)) from " + t).c_str(), ""), bytes);
        // The long columns have no NULL, so all 3000 rows count, the empty values included.
        EXPECT_EQ(count("c_blob = c_bin and c_bin = c_varbin"), 3000u);
        // Looks for wrong first bytes and expects none. Rows whose c_int is NULL can't match, so
        // their bytes are covered by the comparisons above only.
        EXPECT_EQ(count("length(c_blob) > 0 and get_byte(c_blob, 0) <> c_int % 256"), 0u);
    }
}

}  // namespace

// The bulk-operation sequence. psqlODBC's own bulk add turns the dynamic
// cursor into a keyset one and adds the rows, but serves the long values of
// a batch's first row only: on PostgreSQL the rows go as parameter arrays
// of an INSERT made from the SELECT, every buffer type included.
TEST_F(QlODBCCursorServer, BulkOperationsAddThreeThousandRows)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    CursorTestBulkAdd(*c, "cur_bulk_ops", static_cast<int>(sizeof kCursorTestBulkColumns / sizeof kCursorTestBulkColumns[0]),
                      false);
}

TEST_F(QlODBCCursorServer, DriversOwnBulkAddOfTheFixedTypes)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    // The SQL Server form's way: SQLBulkOperations itself.
    c->ForceDialect(QlODBCDialect::SqlServer);
    CursorTestBulkAdd(*c, "cur_bulk_driver", kCursorTestBulkFixed, false);
}

TEST_F(QlODBCCursorServer, BulkAddOfEveryBufferTypeInTheDialectsWay)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    CursorTestBulkAdd(*c, "cur_bulk_all", static_cast<int>(sizeof kCursorTestBulkColumns / sizeof kCursorTestBulkColumns[0]),
                      true);
}

TEST_F(QlODBCCursorServer, ServerStoppedMidFetchThrowsAndReleasesTheLock)
{
    QL_PG_REQUIRE();
    // A server of this test's own, stopped while a result is being read.
    std::string reason;
    const std::string folder = PgTestServer::StartOwn(reason);
    ASSERT_FALSE(folder.empty()) << reason;
    ASSERT_TRUE(PgTestServer::Run(PgTestServer::Quoted(QL_PG_TEST_CLUSTER) + " createdb " +
                                  PgTestServer::Quoted(folder) + " stopped 2>&1"));
    QlODBCConnection c;
    ASSERT_TRUE(c.DriverConnect(PgTestServer::Driver(), folder.c_str(), "stopped", "postgres", ""));
    int a[64];
    QlSqlLen ia[64];
    QlSqlULen fetched = 0;
    unsigned short status[64];
    QlODBCCursor cursor(&c);
    // Set directly after the server is stopped. If the lambda leaves earlier, the code after it
    // stops the server, so it is not left running and not stopped twice.
    bool stopped = false;
    const std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        cursor.Prepare("select g from generate_series(1, 1000) g");
        cursor.InitRowset(64, &fetched, status);
        cursor.DefineByPos(1, a, 4, ia, 4);
        cursor.Execute();
        ASSERT_EQ(cursor.Fetch(), SQL_SUCCESS);
        PgTestServer::Stop(folder);
        stopped = true;
        // psqlODBC has the whole result already; the next statement finds
        // the server gone.
        while (cursor.Fetch() != SQL_NO_DATA) {
        }
        // Releases the finished statement's state so that the same open cursor can take another
        // one.
        cursor.FreeStmt();
        cursor.Prepare("select 1");
        cursor.Execute();
        cursor.Fetch();
    });
    if (!stopped)
        PgTestServer::Stop(folder);
    // Any of the three calls may be the one that notices the loss, so no particular state is
    // expected.
    EXPECT_FALSE(state.empty());
    EXPECT_FALSE(cursor.IsOpen());
    // The lock went with the close: another thread's cursor opens.
    bool opened = false;
    std::thread other([&] {
        QlODBCCursor x(&c);
        opened = x.Open(SQL_CURSOR_FORWARD_ONLY);
        x.Close();
    });
    other.join();
    EXPECT_TRUE(opened);
    // A plain update on the dead connection answers false and logs the failure; it does not throw
    // as the cursor does.
    EXPECT_FALSE(c.ExecUpdate("select 1"));
    EXPECT_TRUE(Logged(29536));
}

TEST_F(QlODBCCursorServer, DiagnosticsLongerThanTheirBuffersAreCut)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    QlODBCCursor cursor(c.get());
    std::string message;
    // Catches the exception itself because the test needs the message, which CursorTestThrown does
    // not return.
    try {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
        // The % in the format is replaced by 3000 letters, so the server's message has 3001
        // characters.
        cursor.DirectExecute("DO $$ BEGIN RAISE EXCEPTION 'x%', repeat('y', 3000); END $$");
    } catch (QlODBCException* e) {
        ASSERT_GE(e->GetSize(), 1);
        EXPECT_STREQ((*e)[0].szSqlState, "P0001");
        message = (*e)[0].szMessage;
        delete e;
    }
    cursor.Close();
    // The two bounds belong together: the text must be cut, but a good part of it has to survive.
    EXPECT_GT(message.size(), 100u);
    EXPECT_LE(message.size(), 510u);
    // The connection's log record of the same failure stays within its text.
    EXPECT_FALSE(c->ExecUpdate("DO $$ BEGIN RAISE EXCEPTION 'x%', repeat('y', 3000); END $$"));
    // However long the message is, the state must still be found in the log entry.
    EXPECT_NE(LoggedText(29536).find("P0001"), std::string::npos);
}

// ---- Results read in blocks and long binaries ---------------------------------

namespace {

// The open server cursors of the connection's session.
int CursorTestOpenCursors(QlODBCConnection& c)
{
    // Tells a failed query from a count of 0; the function answers -1 for it, which no expectation
    // here accepts.
    bool failed = true;
    // pg_cursors shows the cursors of the current session, so the query must run on the connection
    // under test. The filter keeps to holdable ones, the kind that outlives its transaction.
    const unsigned int n = c.ExecStatCount("select count(*) from pg_cursors where is_holdable", __FILE__, &failed);
    return failed ? -1 : static_cast<int>(n);
}

// The rows of "select a from cur_blocks where a > ? order by a" read in
// rowsets of 64 by a cursor that reads blocks of blockRows (0: whole).
struct CursorTestBlocks {
    std::vector<int> values;
    // What the cursor really did, which may differ from what blockRows asked for.
    bool inBlocks = false;
    // Server cursors open right after Execute; -1 if the count failed or was not reached.
    int openDuring = -1;
};

CursorTestBlocks CursorTestReadBlocks(QlODBCConnection& c, const char* sql, int above, int blockRows)
{
    CursorTestBlocks out;
    QlODBCCursor cursor(&c);
    int a[64];
    QlSqlLen ia[64];
    QlSqlULen fetched = 0;
    // The bound address is read at Execute, so the variable lives outside the lambda.
    int32_t low = above;
    const std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_STATIC));
        cursor.Prepare(sql);
        // No indicator is given: the value is a plain integer, never NULL, and its length follows
        // from its type.
        cursor.BindByPos(1, &low, 4, nullptr, 4);
        cursor.InitRowset(64, &fetched, nullptr);
        cursor.DefineByPos(1, a, 4, ia, 4);
        // Has to be asked for before Execute, which decides whether the statement can be read that
        // way.
        cursor.ReadInBlocks(blockRows);
        cursor.Execute();
        out.inBlocks = cursor.IsReadingInBlocks();
        out.openDuring = CursorTestOpenCursors(c);
        // A rowset may be short in the middle of the result: a block of 100 rows comes as 64 and
        // then 36. So the loop takes the fetched count and does not treat a short rowset as the
        // end.
        while (cursor.FetchScroll(SQL_FETCH_NEXT, 0) != SQL_NO_DATA && fetched > 0)
            out.values.insert(out.values.end(), a, a + fetched);
        cursor.Close();
    });
    EXPECT_EQ(state, "");
    return out;
}

}  // namespace

TEST_F(QlODBCCursorServer, ResultsReadInBlocksFromAServerCursor)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_blocks"));
    ASSERT_TRUE(c->ExecUpdate("create table cur_blocks(a int primary key)"));
    ASSERT_TRUE(c->ExecUpdate("insert into cur_blocks select g from generate_series(1, 1000) g"));
    const char sql[] = "select a from cur_blocks where a > ? order by a";
    // The parameter is 10, so the rows 11 to 1000 are expected, 990 in all.
    std::vector<int> expected;
    for (int i = 11; i <= 1000; ++i)
        expected.push_back(i);
    // Blocks of 100 rows (fetched as two rowsets of 64 each), of one row
    // (a rowset each), and the whole result: the same rows in order.
    for (int rows : {100, 1, 64, 5000, 0}) {
        const CursorTestBlocks read = CursorTestReadBlocks(*c, sql, 10, rows);
        EXPECT_EQ(read.values, expected) << rows;
        EXPECT_EQ(read.inBlocks, rows > 0) << rows;
        // The server cursor is still open after Execute even when a block of 5000 would hold the
        // whole result.
        EXPECT_EQ(read.openDuring, rows > 0 ? 1 : 0) << rows;
    }
    EXPECT_EQ(CursorTestOpenCursors(*c), 0);
    // A SELECT that cannot be held past its transaction is read whole.
    const CursorTestBlocks locked =
        CursorTestReadBlocks(*c, "select a from cur_blocks where a > ? order by a for update", 990, 4);
    EXPECT_EQ(locked.values, (std::vector<int>{991, 992, 993, 994, 995, 996, 997, 998, 999, 1000}));
    // The request for blocks of 4 is not an error here; the cursor falls back to reading the whole
    // result, with the same rows.
    EXPECT_FALSE(locked.inBlocks);
    // No row: an empty first block.
    EXPECT_TRUE(CursorTestReadBlocks(*c, sql, 1000, 10).values.empty());
    EXPECT_EQ(CursorTestOpenCursors(*c), 0);
}

TEST_F(QlODBCCursorServer, BlocksScrollToRowsAndRunAgain)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_scroll"));
    ASSERT_TRUE(c->ExecUpdate("create table cur_scroll(a int primary key)"));
    ASSERT_TRUE(c->ExecUpdate("insert into cur_scroll select g from generate_series(1, 500) g"));
    QlODBCCursor cursor(c.get());
    int a[32];
    QlSqlLen ia[32];
    QlSqlULen fetched = 0;
    int32_t low = 0;
    const std::string state = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_STATIC));
        cursor.Prepare("select a from cur_scroll where a > ? order by a");
        cursor.BindByPos(1, &low, 4, nullptr, 4);
        cursor.InitRowset(32, &fetched, nullptr);
        cursor.DefineByPos(1, a, 4, ia, 4);
        cursor.ReadInBlocks(100);
        cursor.Execute();
        // The test sets the rowset size on the raw handle, since InitRowset takes a size once for
        // a statement.
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // Rowsets from rows forward and back, the first, and past the end:
        // (first row, rowset size) and the values expected.
        const struct {
            // Row to jump to, rowset size, first value and number of rows expected. From row 498
            // with a rowset of 32, the 3 rows 498 to 500 remain; row 600 lies past the end and
            // gives none.
            int row, rowset, first, count;
        } jumps[] = {{301, 8, 301, 8}, {12, 32, 12, 32}, {44, 32, 44, 32}, {1, 4, 1, 4},
                     {498, 32, 498, 3}, {250, 1, 250, 1}, {600, 8, 0, 0}};
        for (const auto& j : jumps) {
            // ODBC passes this integer attribute in the pointer argument itself, hence the casts.
            SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(j.rowset)),
                           0);
            // Cleared so that a count left over from the jump before can't pass for the result of
            // this one.
            fetched = 0;
            const short rc = cursor.FetchScroll(SQL_FETCH_ABSOLUTE, j.row);
            ASSERT_EQ(rc == SQL_NO_DATA, j.count == 0) << j.row;
            ASSERT_EQ(fetched, QlSqlULen(j.count)) << j.row;
            for (int i = 0; i < j.count; ++i)
                ASSERT_EQ(a[i], j.first + i) << j.row;
        }
        // On from a jump: the rows after it, block by block.
        SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(32)), 0);
        // The jump's own rowset is counted first, which is why the loop below tests at its end:
        // rows 401 to 500 make 100.
        ASSERT_NE(cursor.FetchScroll(SQL_FETCH_ABSOLUTE, 401), SQL_NO_DATA);
        int next = 401, rows = 0;
        do {
            for (QlSqlULen i = 0; i < fetched; ++i, ++rows)
                ASSERT_EQ(a[i], next++);
        } while (cursor.Fetch() != SQL_NO_DATA && fetched > 0);
        EXPECT_EQ(rows, 100);
        // Other orientations are refused with a state of their own.
        EXPECT_EQ(CursorTestThrown(cursor, [&] { cursor.FetchScroll(SQL_FETCH_PRIOR, 0); }), "HY106");
    });
    EXPECT_EQ(state, "");
    // Run again with another value: a new cursor, the old one closed.
    const std::string again = CursorTestThrown(cursor, [&] {
        ASSERT_TRUE(cursor.Open(SQL_CURSOR_STATIC));
        cursor.Prepare("select a from cur_scroll where a > ? order by a");
        cursor.BindByPos(1, &low, 4, nullptr, 4);
        cursor.InitRowset(32, &fetched, nullptr);
        cursor.DefineByPos(1, a, 4, ia, 4);
        cursor.ReadInBlocks(50);
        // The bound variable changes and the statement is executed again without a new Prepare or
        // binding; Execute picks up the new value.
        for (int32_t from : {100, 450}) {
            low = from;
            cursor.Execute();
            int count = 0;
            while (cursor.Fetch() != SQL_NO_DATA && fetched > 0)
                count += static_cast<int>(fetched);
            // 400 rows above 100, then 50 above 450.
            EXPECT_EQ(count, 500 - from);
            // One and not two: the second Execute must have closed the server cursor of the first.
            EXPECT_EQ(CursorTestOpenCursors(*c), 1);
        }
        cursor.Close();
    });
    EXPECT_EQ(again, "");
    EXPECT_EQ(CursorTestOpenCursors(*c), 0);
}

TEST(QlODBCCursorHex, DigitsOfBothCasesAndRefusals)
{
    unsigned char out[4] = {};
    EXPECT_TRUE(QlODBCCursor::HexToBytes("00fFa9", 6, out));
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xff);
    EXPECT_EQ(out[2], 0xa9);
    // An empty text is valid and gives no bytes.
    EXPECT_TRUE(QlODBCCursor::HexToBytes("", 0, out));
    // Two digits make a byte, so an odd count is refused even though each digit is good.
    EXPECT_FALSE(QlODBCCursor::HexToBytes("abc", 3, out));
    // The bad characters are the direct neighbours of the three digit ranges, such as / before 0,
    // : after 9 and @ before A, where a range check that is off by one would let them in.
    for (const char* bad : {"0g", "g0", " 0", "0:", "/0", "@1", "`1"})
        EXPECT_FALSE(QlODBCCursor::HexToBytes(bad, 2, out)) << bad;
}

// Long texts go by wide steps: every byte value in either case, and a bad
// character at each place of a step and of the tail.
TEST(QlODBCCursorHex, LongTextsEveryByteAndEveryPlaceOfAFault)
{
    const char* digits[2] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string hex;
    std::vector<unsigned char> bytes;
    // The case alternates with the value and flips with the round, so two rounds give each value
    // in both cases: 0xab is written in capitals first and in small letters next.
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v) {
            const char* d = digits[(v + round) % 2];
            hex += d[v >> 4];
            hex += d[v & 15];
            bytes.push_back(static_cast<unsigned char>(v));
        }
    hex += "7e";  // a tail shorter than a step
    bytes.push_back(0x7e);
    std::vector<unsigned char> out(bytes.size());
    ASSERT_TRUE(QlODBCCursor::HexToBytes(hex.data(), hex.size(), out.data()));
    EXPECT_EQ(out, bytes);
    // Neighbours of the digit ranges again, with a blank and two bytes that are negative where
    // char is signed.
    const std::string edge = "/:@G`g \xff\x80";
    for (size_t at = 0; at < 70; ++at)
        for (char c : edge) {
            // 66 digits are an even count, so a refusal can come from the bad character alone. The
            // places 66 to 69 wrap around to 0 to 3.
            std::string cut = hex.substr(0, 66);
            cut[at % 66] = c;
            EXPECT_FALSE(QlODBCCursor::HexToBytes(cut.data(), cut.size(), out.data())) << at << " " << int(c);
        }
}

// Base64 as the server's encode() writes it: lines of 76 digits, padded.
TEST(QlODBCCursorBase64, LinesPaddingAndRefusals)
{
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 57 bytes fill a line of 76 digits exactly; 56 and 58 lie on either side of it, and 0 to 3
    // cover the forms of padding.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(56), size_t(57), size_t(58), size_t(1000)}) {
        std::vector<unsigned char> bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        std::string text;
        for (size_t i = 0; i < n; i += 3) {
            // 57 bytes are 19 groups of 3 and give 19 * 4 = 76 digits. The break goes before the
            // next group, so the text does not end with one.
            if (i > 0 && i % 57 == 0)
                text += '\n';
            // Packs up to three bytes into 24 bits, the first one highest; missing bytes count as
            // zero and their digits become padding below.
            const uint32_t q = uint32_t(bytes[i]) << 16 | (i + 1 < n ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < n ? bytes[i + 2] : 0);
            text += digits[q >> 18];
            text += digits[(q >> 12) & 63];
            text += i + 1 < n ? digits[(q >> 6) & 63] : '=';
            text += i + 2 < n ? digits[q & 63] : '=';
        }
        std::vector<unsigned char> out(n + 3);
        // Starts at a value none of the sizes has, so the decoder must write the length even for
        // an empty text.
        size_t length = 99;
        ASSERT_TRUE(QlODBCCursor::Base64ToBytes(text.data(), text.size(), out.data(), length)) << n;
        EXPECT_EQ(length, n);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin())) << n;
        // Line breaks as CR LF read the same.
        std::string crlf;
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        ASSERT_TRUE(QlODBCCursor::Base64ToBytes(crlf.data(), crlf.size(), out.data(), length)) << n;
        EXPECT_EQ(length, n);
    }
    // Long runs of digits, the lines joined, and one byte in them made bad
    // (or a break) at every place of the runs decoded together.
    std::vector<unsigned char> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 151 + 7);
    std::string run;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t q = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        // Takes the four groups of 6 bits from the highest to the lowest. 300 bytes divide by 3,
        // so the 400 digits need no padding.
        for (int k = 3; k >= 0; --k)
            run += digits[(q >> (6 * k)) & 63];
    }
    std::vector<unsigned char> decoded(bytes.size() + 3);
    size_t got = 0;
    ASSERT_TRUE(QlODBCCursor::Base64ToBytes(run.data(), run.size(), decoded.data(), got));
    ASSERT_EQ(got, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), decoded.begin()));
    // Every byte in each place of the first runs: a digit gives its value's
    // bits, anything else (a blank leaves a digit short) is refused.
    const std::string alphabet(digits);
    for (size_t at = 0; at < 40; ++at)
        for (int c = 0; c < 256; ++c) {
            std::string cut = run;
            cut[at] = static_cast<char>(c);
            // The position in the alphabet is the digit's value; a character not found there has
            // to be refused.
            const size_t value = alphabet.find(static_cast<char>(c));
            const bool ok = QlODBCCursor::Base64ToBytes(cut.data(), cut.size(), decoded.data(), got);
            ASSERT_EQ(ok, c != 0 && value != std::string::npos) << at << " " << c;
            if (!ok)
                continue;
            std::vector<unsigned char> expected = bytes;
            // Four digits make three bytes. For at = 5 the group starts at byte 5 / 4 * 3 = 3, and
            // its second digit sits 18 - 6 * 1 = 12 bits up.
            const size_t quad = at / 4 * 3, shift = 18 - 6 * (at % 4);
            uint32_t q = uint32_t(bytes[quad]) << 16 | uint32_t(bytes[quad + 1]) << 8 | bytes[quad + 2];
            // Replaces those 6 bits by the new digit's value and leaves the other 18 alone.
            q = (q & ~(uint32_t(63) << shift)) | uint32_t(value) << shift;
            expected[quad] = static_cast<unsigned char>(q >> 16);
            expected[quad + 1] = static_cast<unsigned char>(q >> 8);
            expected[quad + 2] = static_cast<unsigned char>(q);
            ASSERT_EQ(got, bytes.size());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), decoded.begin())) << at << " " << c;
        }
    // A break (or two) in every place, inside quads or between them.
    for (size_t at = 0; at <= run.size(); ++at) {
        std::string broken = run;
        broken.insert(at, at % 3 == 0 ? "\n\n" : "\n");
        ASSERT_TRUE(QlODBCCursor::Base64ToBytes(broken.data(), broken.size(), decoded.data(), got)) << at;
        EXPECT_EQ(got, bytes.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), decoded.begin())) << at;
    }
    unsigned char out[16];
    size_t length = 0;
    // Covers texts that end inside a group, padding after one digit or after a full group, digits
    // behind padding, too much padding, and bytes outside the alphabet. One literal is split so
    // that its hex escape does not take in the C.
    for (const char* bad : {"A", "AB", "ABC", "A===", "AB=C", "AB==AAAA", "AB===", "ABC*", "AB\x80" "C", "ABCD=", "-BCD"})
        EXPECT_FALSE(QlODBCCursor::Base64ToBytes(bad, std::strlen(bad), out, length)) << bad;
    // The digits stand for 0, 15 and 60, in bits 000000 001111 111100: the bytes 00 and ff, with 2
    // bits left over.
    ASSERT_TRUE(QlODBCCursor::Base64ToBytes("AP8=", 4, out, length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xff);
}

TEST_F(QlODBCCursorServer, LongBinariesReadWholeInEitherForm)
{
    QL_CURSOR_CONNECT_OR_SKIP(c);
    ASSERT_TRUE(c->ExecUpdate("drop table if exists cur_long"));
    ASSERT_TRUE(c->ExecUpdate("create table cur_long(id int, data bytea, t text)"));
    // The last size is one byte above the limit of 70000 used at the end; its index 6 is also its
    // id.
    const std::vector<size_t> sizes = {0, 1, 255, 256, 257, 5000, 70001};
    std::vector<std::vector<unsigned char>> values;
    {
        QlODBCCursor insert(c.get());
        const std::string state = CursorTestThrown(insert, [&] {
            ASSERT_TRUE(insert.Open(SQL_CURSOR_FORWARD_ONLY));
            insert.Prepare("insert into cur_long values(?, ?, 'text')");
            for (size_t k = 0; k < sizes.size(); ++k) {
                std::vector<unsigned char> v(sizes[k]);
                // Depends on the value's index too, so a value read from the wrong row differs.
                for (size_t i = 0; i < v.size(); ++i)
                    v[i] = static_cast<unsigned char>((i * 131 + k * 17) ^ (i >> 7));
                values.push_back(v);
                int32_t id = static_cast<int32_t>(k);
                QlSqlLen length = static_cast<QlSqlLen>(v.size());
                // An empty vector may have a null data pointer. A real address with a length of 0
                // stores an empty value and keeps it apart from NULL.
                unsigned char none = 0;
                insert.BindByPos(1, &id, 4, nullptr, 4);
                insert.BindByPos(2, v.empty() ? &none : v.data(), static_cast<int>(std::max<size_t>(v.size(), 1)),
                                 &length, 11);
                // The bound variables live for one pass of the loop, so each pass binds anew and
                // executes before they go.
                insert.Execute();
            }
            insert.Close();
        });
        ASSERT_EQ(state, "");
        // The id 99 sorts last, so the row of NULLs comes after the seven values.
        ASSERT_TRUE(c->ExecUpdate("insert into cur_long values(99, null, null)"));
    }
    // The hex form of psqlODBC's dialect and the plain binary form read
    // the same bytes; a limit below a value's length answers 1; a text
    // column comes back as its characters; NULL answers -1.
    for (bool hex : {true, false}) {
        // Each form gets its own connection, because the dialect is set on the connection.
        auto d = ODBCTestKit::ConnectTo(kCursorTestDb);
        ASSERT_TRUE(d);
        if (!hex)
            d->ForceDialect(QlODBCDialect::SqlServer);
        ASSERT_EQ(d->GetDialect().LongBinaryAsHex(), hex);
        QlODBCCursor cursor(d.get());
        const std::string state = CursorTestThrown(cursor, [&] {
            ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
            cursor.Prepare("select id, data, t from cur_long order by id");
            cursor.Execute();
            // Far smaller than most of the values: GetLongBinary has to enlarge it, and the real
            // size comes back in length.
            std::vector<unsigned char> out(16);
            size_t length = 0;
            for (size_t k = 0; k < sizes.size(); ++k) {
                ASSERT_EQ(cursor.Fetch(), SQL_SUCCESS);
                // Nothing is bound to these columns; they are read by position after the fetch, in
                // ascending order.
                ASSERT_EQ(cursor.GetLongBinary(2, out, length, 1 << 20), 0) << k;
                ASSERT_EQ(length, sizes[k]) << k << hex;
                EXPECT_TRUE(length == 0 || std::memcmp(out.data(), values[k].data(), length) == 0) << k << hex;
                ASSERT_EQ(cursor.GetLongBinary(3, out, length, 1 << 20), 0);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), "text");
            }
            ASSERT_EQ(cursor.Fetch(), SQL_SUCCESS);
            // Differs from the empty value of the first row, which answers 0 with a length of 0.
            EXPECT_EQ(cursor.GetLongBinary(2, out, length, 1 << 20), -1);
            cursor.Close();
            ASSERT_TRUE(cursor.Open(SQL_CURSOR_FORWARD_ONLY));
            cursor.Prepare("select data from cur_long where id = 6");
            cursor.Execute();
            ASSERT_EQ(cursor.Fetch(), SQL_SUCCESS);
            // The value has 70001 bytes, one more than the limit allows.
            EXPECT_EQ(cursor.GetLongBinary(1, out, length, 70000), 1);
            cursor.Close();
        });
        EXPECT_EQ(state, "") << hex;
    }
}
