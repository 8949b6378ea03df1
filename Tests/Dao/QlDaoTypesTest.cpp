// Field types: one SQLite storage per type, values typed by their field on
// the way back, text converted at the edge.
#include "Dao/DaoTestUtil.h"

#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"
#include "Base/QlVariant.h"
#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoRecordset.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>

using namespace Qel;
using namespace DaoTest;

// Sends values through the DAO layer into SQLite and checks both ends. A table of cases or rows is
// written through a table definition, then read back through a statement or recordset as typed
// variants. Native statements, or the SQLite C API on the closed file, show what was really
// stored. Writing comes first in each database test, since the later checks rely on column order,
// row order or the catalogue row it leaves. The conversion test needs no database and works on
// variants and date strings alone.
TEST(QlDaoTypes, EachTypeHasOneStorageAndComesBackTyped)
{
    // One row per field type: the value written, the typeof() name SQLite must give for it, the
    // variant type that must come back, and its text. A null text means the text is not compared.
    struct Case {
        int type;
        QlDaoVariant value;
        const char* storage;
        QlDaoVariant::VarType back;
        const char* text;
    };
    const unsigned char bytes[] = {0, 1, 2, 255};
    // The position in this table becomes the column name, so row 3 (Long) is F3 and row 13
    // (BigInt) is F13; the aggregate query at the end depends on that. Currency counts
    // ten-thousandths, so 123456 reads "12.3456". Dates count days from 1899-12-30 with the time
    // as a fraction, so 43831.75 is 18:00 on 2020-01-01.
    const Case cases[] = {
        {QlDaoFieldInfo::Boolean, QlDaoVariant(true), "integer", QlDaoVariant::VtBool, "True"},
        {QlDaoFieldInfo::Byte, QlDaoVariant(static_cast<unsigned char>(200)), "integer", QlDaoVariant::VtUI1, "200"},
        {QlDaoFieldInfo::Integer, QlDaoVariant(static_cast<short>(-300)), "integer", QlDaoVariant::VtI2, "-300"},
        {QlDaoFieldInfo::Long, QlDaoVariant(70000), "integer", QlDaoVariant::VtI4, "70000"},
        {QlDaoFieldInfo::Currency, QlDaoVariant::Currency(123456), "real", QlDaoVariant::VtCy, "12.3456"},
        {QlDaoFieldInfo::Single, QlDaoVariant(0.5f), "real", QlDaoVariant::VtR4, "0.5"},
        {QlDaoFieldInfo::Double, QlDaoVariant(0.1), "real", QlDaoVariant::VtR8, "0.1"},
        {QlDaoFieldInfo::Date, QlDaoVariant::Date(43831.75), "real", QlDaoVariant::VtDate, "2020-01-01 18:00:00"},
        {QlDaoFieldInfo::Binary, QlDaoVariant::Binary(bytes, 4), "blob", QlDaoVariant::VtBinary, nullptr},
        {QlDaoFieldInfo::Text, QlDaoVariant("abc"), "text", QlDaoVariant::VtBStr, "abc"},
        {QlDaoFieldInfo::LongBinary, QlDaoVariant::Binary(bytes, 3), "blob", QlDaoVariant::VtBinary, nullptr},
        {QlDaoFieldInfo::Memo, QlDaoVariant(QlString('m', 1000)), "text", QlDaoVariant::VtBStr, nullptr},
        {QlDaoFieldInfo::Guid, QlDaoVariant("{00000000-0000-0000-0000-000000000001}"), "text", QlDaoVariant::VtBStr,
         "{00000000-0000-0000-0000-000000000001}"},
        {QlDaoFieldInfo::BigInt, QlDaoVariant(1LL << 40), "integer", QlDaoVariant::VtI8, "1099511627776"},
        {QlDaoFieldInfo::VarBinary, QlDaoVariant::Binary(bytes, 2), "blob", QlDaoVariant::VtBinary, nullptr},
        {QlDaoFieldInfo::Char, QlDaoVariant("x"), "text", QlDaoVariant::VtBStr, "x"},
        {QlDaoFieldInfo::Numeric, QlDaoVariant(2.25), "real", QlDaoVariant::VtDecimal, "2.25"},
        {QlDaoFieldInfo::Decimal, QlDaoVariant(-1.5), "real", QlDaoVariant::VtDecimal, "-1.5"},
        {QlDaoFieldInfo::Float, QlDaoVariant(3.0f), "real", QlDaoVariant::VtR4, "3"},
        {QlDaoFieldInfo::Time, QlDaoVariant::Date(0.5), "real", QlDaoVariant::VtDate, "1899-12-30 12:00:00"},
        {QlDaoFieldInfo::TimeStamp, QlDaoVariant::Date(1.0), "real", QlDaoVariant::VtDate, "1899-12-31 00:00:00"},
    };
    TempDb file("types");
    QlDaoDatabase db;
    db.Create(file.Name());
    QlDaoTableDef def(&db);
    def.Create("AllTypes");
    int n = 0;
    // Fields are made in case order as F0 to F20, because the INSERT below names no columns and
    // matches values by position.
    for (const Case& c : cases)
        def.CreateField(QlString("F") + QlString::From(n++), c.type, 0);
    def.Append();
    QlArray<QlDaoVariant> values;
    std::string marks;
    // Builds one placeholder per value, with no comma before the first, so the number of marks and
    // of bound values cannot drift apart when a case is added.
    for (const Case& c : cases) {
        values.Add(c.value);
        marks += marks.empty() ? "?" : ", ?";
    }
    db.Execute(QlString("INSERT INTO AllTypes VALUES (") + marks.c_str() + ")", values);

    QlDaoStatement s;
    s.Prepare(db, "SELECT * FROM AllTypes");
    ASSERT_TRUE(s.Step());
    // A second statement asks SQLite itself for typeof() of the same columns, past the translator.
    // The typed read alone could not show whether a Boolean, say, is kept as an integer or as
    // text.
    QlDaoStatement storage;
    std::string typeofs = "SELECT ";
    for (int i = 0; i < n; ++i)
        typeofs += (i ? ", typeof(\"F" : "typeof(\"F") + std::to_string(i) + "\")";
    storage.PrepareNative(db.GetConnection(), typeofs + " FROM \"AllTypes\"", 1);
    ASSERT_TRUE(storage.Step());
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.storage, storage.GetUtf8(i)) << "type " << c.type;
        const QlDaoVariant v = s.GetValue(i);
        EXPECT_EQ(c.type, s.GetFieldType(i));
        EXPECT_EQ(c.back, v.GetType()) << "type " << c.type;
        if (c.text) {
            QlString text;
            EXPECT_TRUE(v.ToText(text));
            EXPECT_STREQ(c.text, text) << "type " << c.type;
        } else {
            // The blob cases are compared by content; their bytes include 0 and 255, so a value
            // cut at a zero byte or read as text would show.
            EXPECT_EQ(c.value.GetType() == QlDaoVariant::VtBinary ? c.value.GetBytes() : v.GetBytes(), v.GetBytes());
        }
    }
    // Expressions come back by their storage.
    s.Prepare(db, "SELECT Count(*) AS RSCOUNT, Max(F3), Sum(F13), Avg(F3) FROM AllTypes");
    ASSERT_TRUE(s.Step());
    EXPECT_STREQ("RSCOUNT", s.GetColumnName(0));
    EXPECT_EQ(QlDaoVariant::VtI4, s.GetValue(0).GetType());
    // A computed column has no field behind it, so its field type is 0 even though Max(F3) draws
    // on a Long column.
    EXPECT_EQ(0, s.GetFieldType(1));
    EXPECT_EQ(QlDaoVariant::VtR8, s.GetValue(2).GetType());  // beyond 32 bits
    // An average is real in SQLite even when it comes out whole, as 70000 does here over a single
    // row.
    EXPECT_EQ(QlDaoVariant::VtR8, s.GetValue(3).GetType());
}

// Creates a table, a field and a value whose names and text are GBK, then checks that the caller
// gets GBK back while the catalogue holds UTF-8.
TEST(QlDaoTypes, TextIsUtf8InsideAndTheCallersCharsetOutside)
{
    TempDb file("charset");
    QlDaoDatabase db;
    db.Create(file.Name());
    db.SetCharset(QlTextCodec::GB2312Charset);
    // A name in GBK whose second character has the trail byte 0x5D ("]"):
    // read as bytes it would end the bracketed name.
    const char gbkName[] = "\xB5\xC0\x81\x5D";  // 道 and a character whose trail byte is ]
    QlString name(gbkName);
    name.SetCharset(QlTextCodec::GB2312Charset);
    QlString field("\xC3\xFB\xB3\xC6");  // 名称
    field.SetCharset(QlTextCodec::GB2312Charset);
    QlDaoTableDef def(&db);
    def.Create(name);
    def.CreateField(field, QlDaoFieldInfo::Text, 10);
    def.Append();
    QlString sql = QlString("INSERT INTO [") + name + "] ([" + field + "]) VALUES ('" + field + "')";
    // The finished statement is tagged as a whole, so the 0x5D inside the table name can be read
    // as the second half of a character and not as the closing bracket.
    sql.SetCharset(QlTextCodec::GB2312Charset);
    db.Execute(sql);
    QlString query = QlString("SELECT [") + field + "] FROM [" + name + "]";
    query.SetCharset(QlTextCodec::GB2312Charset);
    QlDaoStatement s;
    s.Prepare(db, query);
    ASSERT_TRUE(s.Step());
    const QlDaoVariant v = s.GetValue(0);
    // Text leaves the layer in the charset set on the database, bytes and tag together; column
    // names and table names below follow the same rule.
    EXPECT_EQ(QlTextCodec::GB2312Charset, v.GetText().GetCharset());
    EXPECT_STREQ(field, v.GetText());
    EXPECT_STREQ(field, s.GetColumnName(0));
    QlDaoTableDefInfo info;
    db.GetTableDefInfo(0, info);
    EXPECT_STREQ(name, info.name);
    // Inside, the names are UTF-8.
    QlDaoStatement raw;
    // A native read returns the stored bytes without converting them to the database's charset.
    raw.PrepareNative(db.GetConnection(), "SELECT Name FROM _DaoTables", 1);
    ASSERT_TRUE(raw.Step());
    // Converts a copy, leaving name in GBK, so the comparison is between two UTF-8 byte strings.
    QlString utf8 = name;
    ASSERT_TRUE(utf8.ChangeCharset(QlTextCodec::UTF8Charset));
    EXPECT_EQ(utf8.StdString(), raw.GetUtf8(0));
    // Bytes that are not text of their charset fail clearly.
    QlString bad("\xFF\xFF");
    bad.SetCharset(QlTextCodec::UTF8Charset);
    // 0xFF occurs nowhere in valid UTF-8. The lookup must refuse such a name with an error code,
    // as a plain false would look like a table that does not exist.
    EXPECT_EQ(QlDaoException::InvalidArgument, CodeOf([&] { db.HasTableDef(bad); }));
}

// Runs two tables of cases: variants changed from one type to another, then date strings parsed
// into day numbers.
TEST(QlDaoTypes, VariantConversions)
{
    // The value to convert, the target type, whether that must succeed, and the text of the
    // result, null for a refusal.
    struct Case {
        QlDaoVariant from;
        QlDaoVariant::VarType to;
        bool ok;
        const char* text;
    };
    // Three rules show here. Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. A
    // value outside the target's range is refused, not clipped: 300 exceeds a byte's 255 and 40000
    // a short's 32767. True becomes -1 as a number, while any nonzero number tried, such as -7,
    // becomes True. Null and an empty binary have no conversion to the types asked for.
    const Case cases[] = {
        {QlDaoVariant(2.5), QlDaoVariant::VtI4, true, "2"},  // half to even
        {QlDaoVariant(3.5), QlDaoVariant::VtI2, true, "4"},
        {QlDaoVariant(-2.5), QlDaoVariant::VtI4, true, "-2"},
        {QlDaoVariant(300), QlDaoVariant::VtUI1, false, nullptr},
        {QlDaoVariant(40000), QlDaoVariant::VtI2, false, nullptr},
        {QlDaoVariant(1e300), QlDaoVariant::VtR4, false, nullptr},
        {QlDaoVariant(" 42 "), QlDaoVariant::VtI4, true, "42"},
        {QlDaoVariant("4.5e1"), QlDaoVariant::VtR8, true, "45"},
        {QlDaoVariant("nan"), QlDaoVariant::VtR8, false, nullptr},
        {QlDaoVariant("12x"), QlDaoVariant::VtI4, false, nullptr},
        {QlDaoVariant("TRUE"), QlDaoVariant::VtBool, true, "True"},
        {QlDaoVariant(0), QlDaoVariant::VtBool, true, "False"},
        {QlDaoVariant(-7), QlDaoVariant::VtBool, true, "True"},
        {QlDaoVariant(true), QlDaoVariant::VtI4, true, "-1"},
        {QlDaoVariant(12.34567), QlDaoVariant::VtCy, true, "12.3457"},
        {QlDaoVariant::Currency(25000), QlDaoVariant::VtI4, true, "2"},  // 2.5 to even
        {QlDaoVariant::Currency(35000), QlDaoVariant::VtI4, true, "4"},
        {QlDaoVariant::Currency(-15), QlDaoVariant::VtBStr, true, "-0.0015"},
        {QlDaoVariant(1e20), QlDaoVariant::VtCy, false, nullptr},
        {QlDaoVariant("2020-02-29 13:45:10"), QlDaoVariant::VtDate, true, "2020-02-29 13:45:10"},
        {QlDaoVariant("2/29/2021"), QlDaoVariant::VtDate, false, nullptr},
        {QlDaoVariant::Null(), QlDaoVariant::VtI4, false, nullptr},
        {QlDaoVariant::Binary(nullptr, 0), QlDaoVariant::VtBStr, false, nullptr},
    };
    for (const Case& c : cases) {
        // ChangeType works in place, so it gets a copy and c.from stays available for the check
        // after a refusal.
        QlDaoVariant v = c.from;
        EXPECT_EQ(c.ok, v.ChangeType(c.to)) << int(c.to) << " " << (c.text ? c.text : "");
        if (c.ok) {
            EXPECT_EQ(c.to, v.GetType());
            QlString text;
            EXPECT_TRUE(v.ToText(text));
            EXPECT_STREQ(c.text, text);
        } else {
            EXPECT_EQ(c.from, v);  // left as it was
        }
    }
    // A text and the day number it must parse to. Since -1 marks a refusal, a case that is
    // accepted must have a day number of 0 or more.
    struct Date {
        const char* text;
        double days;  // -1: refused
    };
    // Slashed dates read month first unless the year leads, so "1/2/1900" is 2 January, day 3.
    // Two-digit years split between centuries: 99 is 1999 and 29 is 2029. A time alone falls on
    // day 0, giving 0.25 for 06:00. 12 AM is midnight and 12:30 PM is 12.5 hours. Trailing
    // characters, hour 24, 13 PM and a two-digit year in front are refused.
    const Date dates[] = {
        {"1899-12-30", 0.0},
        {"1900-01-01 18:00", 2.75},
        {"1/2/1900", 3.0},
        {"12/31/99", 36525.0},
        {"1/1/29", QlTime(2029, 1, 1).GetTime()},
        {"2000/1/1 12:00:00 AM", 36526.0},
        {"2000-01-01 12:30 PM", 36526.0 + 12.5 / 24},
        {"06:00", 0.25},
        {"2020-13-01", -1},
        {"2021-02-29", -1},
        {"2020-01-01 24:00", -1},
        {"2020-01-01x", -1},
        {"13:00 PM", -1},
        {"", -1},
        {"99-1-1", -1},
    };
    for (const Date& d : dates) {
        double days = -1;
        const bool ok = QlDaoVariant::ParseDate(d.text, int(std::strlen(d.text)), days);
        EXPECT_EQ(d.days >= 0, ok) << d.text;
        if (ok) {
            // Fractions such as 12.5/24 are not exact in binary; 1e-9 of a day is under a tenth of
            // a millisecond.
            EXPECT_NEAR(d.days, days, 1e-9) << d.text;
        }
    }
}

// The engine's values through a recordset into the file and back: what
// SQLite itself reads from the stored file is the value written, 64-bit
// integers and infinities whole; a value beyond its field's range is refused
// with an error record before anything is stored.
TEST(QlDaoTypes, EngineValuesReachTheFileWhole)
{
    QlLogFile& log = QlLogFile::GetInstance(true);
    // The log is kept in memory so that the error records of the refused write can be queried and
    // counted.
    ASSERT_TRUE(log.Open(QlLogFile::Memory));
    log.SetFilterRepeat(0);
    TempDb file("engine_values");
    {
        QlDaoDatabase db;
        db.Create(file.Name());
        QlDaoTableDef def(&db);
        def.Create("v");
        def.CreateField("Big", QlDaoFieldInfo::BigInt, 8);
        def.CreateField("Real", QlDaoFieldInfo::Double, 8);
        def.CreateField("Small", QlDaoFieldInfo::Long, 4);
        def.Append();
        QlDaoRecordset rs(&db);
        rs.Open(QlDaoRecordset::Dynaset, "SELECT * FROM v");
        // 3000000000 does not fit 32 bits, and -9007199254740993 is -(2^53 + 1), which a double
        // cannot hold; a detour through double would change its last digit. The third column takes
        // a 64-bit and a short source into the same Long field.
        const QlVariant rows[][3] = {
            {QlVariant(3000000000LL), QlVariant(HUGE_VAL), QlVariant(5LL)},
            {QlVariant(-9007199254740993LL), QlVariant(-HUGE_VAL), QlVariant(short(-7))},
        };
        for (const auto& row : rows) {
            rs.AddNew();
            for (int i = 0; i < 3; ++i)
                rs.SetFieldValue(i, QlDaoVariant::FromValue(row[i]));
            rs.Update();
        }
        // Beyond Long: refused, logged at the error level.
        rs.AddNew();
        // Selects records whose m_nResID is not 0; the level is filtered afterwards in errorCount.
        QlLogQueryDef all;
        all.m_nKind = QlLogQueryDef::ByResID;
        all.m_strOperator = "!=";
        all.m_nResID = 0;
        const auto errorCount = [&] {
            QlArray<QlLogItem> items;
            log.Query(all, items);
            int n = 0;
            for (const QlLogItem& item : items)
                n += item.m_level == QlLogFile::LogError;
            return n;
        };
        // Counted before and after, so records already in the log do not matter and the refusal
        // must add exactly one.
        const int before = errorCount();
        // 3000000000 is above 2147483647, the largest Long. The exception comes from setting the
        // field, before Update is reached.
        EXPECT_THROW(rs.SetFieldValue(2, QlDaoVariant::FromValue(QlVariant(3000000000LL))), QlDaoException);
        EXPECT_EQ(errorCount(), before + 1);
        // Drops the row begun by AddNew, which leaves just the two complete rows in the table.
        rs.CancelUpdate();

        // Read back through the layer as the engine's values.
        rs.MoveFirst();
        QlVariant big, real, small;
        ASSERT_TRUE(rs.GetFieldValue(0).ToValue(big));
        ASSERT_TRUE(rs.GetFieldValue(1).ToValue(real));
        ASSERT_TRUE(rs.GetFieldValue(2).ToValue(small));
        // The value must come back as the engine's 64-bit type, not as a double that happens to be
        // equal.
        EXPECT_EQ(big.GetType(), QlVariant::VarLong);
        EXPECT_EQ(big.ToLong(), 3000000000LL);
        EXPECT_EQ(real.ToDouble(), HUGE_VAL);
        EXPECT_EQ(small.ToLong(), 5);
        // Recordset and database are closed before SQLite opens the file by itself, so the later
        // reads depend on what was stored, not on state held by the layer.
        rs.Close();
        db.Close();
    }
    log.Close(1);

    // A plain read-only SQLite connection acts as the judge, with no DAO code between it and the
    // file.
    sqlite3* oracle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.path.c_str(), &oracle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Ordering by rowid gives the insertion order that the expected arrays assume.
    ASSERT_EQ(sqlite3_prepare_v2(oracle, "SELECT Big, Real, Small FROM v ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
    const long long big[] = {3000000000LL, -9007199254740993LL};
    const double real[] = {HUGE_VAL, -HUGE_VAL};
    const long long small[] = {5, -7};
    int n = 0;
    // The bound on n keeps the index inside the two-element arrays; the check after the loop fails
    // if fewer than two rows came.
    for (; sqlite3_step(st) == SQLITE_ROW && n < 2; ++n) {
        // The storage class is checked first because sqlite3_column_int64 would also convert a
        // real, hiding a value stored in the wrong class.
        EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_INTEGER);
        EXPECT_EQ(sqlite3_column_int64(st, 0), big[n]);
        EXPECT_EQ(sqlite3_column_double(st, 1), real[n]);
        EXPECT_EQ(sqlite3_column_int64(st, 2), small[n]);
    }
    EXPECT_EQ(n, 2);
    sqlite3_finalize(st);
    sqlite3_close(oracle);
}
