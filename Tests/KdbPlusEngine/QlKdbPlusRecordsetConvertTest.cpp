// The file-database recordset's conversions between the engine's values and
// field descriptions and the database layer's, as tables of cases.
#include "Base/QlTextCodec.h"
#include "Base/QlTime.h"
#include "Dao/QlDaoFieldInfo.h"
#include "Dao/QlDaoVariant.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Qel;

namespace {

// Calls the recordset's static conversions directly, with no database open: values from the
// database layer to the engine and back, a value's change to another type, and field descriptions
// in both directions. The value tests run over tables whose rows give the input, the expected
// result and the expected type, and SCOPED_TRACE puts the row's name into a failure. What a
// numeric column cannot hold, such as texts, charsets and calendar fields, is checked outside
// those tables. Text returns a string only for a value of string type and an empty one otherwise,
// so a value of the wrong type cannot pass for a non-empty text.
std::string Text(const QlVariant& v)
{
    return v.GetType() == QlVariant::VarString ? std::string(v.ToString().Cstr()) : std::string();
}

}  // namespace

TEST(QlKdbPlusRecordsetConvert, Ole2QlTable)
{
    // GetTime gives a count of days, so one second is 1/86400 of it.
    const double day = QlTime(2021, 3, 4, 5, 6, 7).GetTime();
    struct Case {
        const char* what;
        QlDaoVariant from;
        bool ok;
        int type;
        double value;  // the number read back; for texts unused
    };
    // Numbers are compared exactly, so the inputs are ones a double holds without loss. The date
    // row adds 0.4 of a second and expects it gone, since times are kept to the whole second.
    // Currency counts ten-thousandths: 125000 / 10000 = 12.5. The 64-bit row, 3000000000, is above
    // the 32-bit limit of 2147483647, so a cut to int would show. Booleans have no type of their
    // own on the engine's side and arrive as the bytes 1 and 0.
    const Case cases[] = {
        {"empty", QlDaoVariant(), true, QlVariant::VarNull, 0},
        {"null", QlDaoVariant::Null(), true, QlVariant::VarNull, 0},
        {"short", QlDaoVariant(short(-7)), true, QlVariant::VarShort, -7},
        {"int", QlDaoVariant(2147483647), true, QlVariant::VarInt, 2147483647.0},
        {"single", QlDaoVariant(1.5f), true, QlVariant::VarFloat, 1.5},
        {"double", QlDaoVariant(-2.25), true, QlVariant::VarDouble, -2.25},
        {"decimal gives double", QlDaoVariant::Decimal(12.125), true, QlVariant::VarDouble, 12.125},
        {"date", QlDaoVariant::Date(day + 0.4 / 86400), true, QlVariant::VarTime, day},
        {"true gives 1", QlDaoVariant(true), true, QlVariant::VarByte, 1},
        {"false gives 0", QlDaoVariant(false), true, QlVariant::VarByte, 0},
        {"byte", QlDaoVariant(static_cast<unsigned char>(200)), true, QlVariant::VarByte, 200},
        {"currency gives double", QlDaoVariant::Currency(125000), true, QlVariant::VarDouble, 12.5},
        {"64-bit", QlDaoVariant(3000000000LL), true, QlVariant::VarLong, 3000000000.0},
        {"infinity stays", QlDaoVariant(HUGE_VAL), true, QlVariant::VarDouble, HUGE_VAL},
        {"binary", QlDaoVariant::Binary(reinterpret_cast<const unsigned char*>("ab"), 2), true,
         QlVariant::VarBinary, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a double, so the empty and null rows pass only if the conversion really clears
        // the target.
        QlVariant to(3.0);
        EXPECT_EQ(QlKdbPlusRecordset::Ole2Ql(c.from, to), c.ok);
        EXPECT_EQ(to.GetType(), c.type);
        // A null or binary result has no number to compare; for these the type is the whole check.
        if (c.type != QlVariant::VarNull && c.type != QlVariant::VarBinary) {
            EXPECT_EQ(to.ToDouble(), c.value);
        }
    }
    // The date keeps its calendar fields, to the second.
    QlVariant to;
    ASSERT_TRUE(QlKdbPlusRecordset::Ole2Ql(QlDaoVariant::Date(day), to));
    const QlTime t(to.GetValue().tmVal);
    // Packs the date into one number: 2021 * 10000 + 3 * 100 + 4 = 20210304. Month and day stay
    // below 100, so no two dates share a number.
    EXPECT_EQ(t.GetYear() * 10000 + t.GetMonth() * 100 + t.GetDay(), 20210304);
    EXPECT_EQ(t.GetHour() * 3600 + t.GetMinute() * 60 + t.GetSecond(), 5 * 3600 + 6 * 60 + 7);
    // The target still holds the time from above and has to change its type to a string.
    ASSERT_TRUE(QlKdbPlusRecordset::Ole2Ql(QlDaoVariant("road"), to));
    EXPECT_EQ(Text(to), "road");
}

TEST(QlKdbPlusRecordsetConvert, Ql2OleTable)
{
    struct Case {
        const char* what;
        QlVariant from;
        bool ok;
        int type;
        double value;
    };
    // No time of day is given, so this is a midnight.
    const double day = QlTime(1999, 12, 31).GetTime();
    const unsigned char bytes[] = {1, 2, 3};
    // A null is the one input here that is refused, the opposite of Ole2Ql, which accepts a null
    // and returns one. The double row, 1e300, is far outside the range of a float, so a detour
    // through single precision would show. Text is left to the next test, since its result depends
    // on the charset argument.
    const Case cases[] = {
        {"byte", QlVariant(static_cast<unsigned char>(9)), true, QlDaoVariant::VtUI1, 9},
        {"short", QlVariant(short(-300)), true, QlDaoVariant::VtI2, -300},
        {"int", QlVariant(-5), true, QlDaoVariant::VtI4, -5},
        {"float", QlVariant(0.5f), true, QlDaoVariant::VtR4, 0.5},
        {"double", QlVariant(1e300), true, QlDaoVariant::VtR8, 1e300},
        {"time gives its day count", QlVariant(QlTime(day)), true, QlDaoVariant::VtDate, day},
        {"null fails", QlVariant(), false, QlDaoVariant::VtEmpty, 0},
        {"64-bit", QlVariant(3000000000LL), true, QlDaoVariant::VtI8, 3000000000.0},
        {"infinity stays", QlVariant(-HUGE_VAL), true, QlDaoVariant::VtR8, -HUGE_VAL},
        {"binary", QlVariant(bytes, 3), true, QlDaoVariant::VtBinary, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlDaoVariant to(7);  // what was there goes
        EXPECT_EQ(QlKdbPlusRecordset::Ql2Ole(c.from, to, QlTextCodec::UTF8Charset), c.ok);
        // Checked for the refused row too: the target must end up empty and not keep the 7.
        EXPECT_EQ(to.GetType(), c.type);
        double got = 0;
        if (c.ok && c.type != QlDaoVariant::VtBinary) {
            ASSERT_TRUE(to.ToDouble(got));
            EXPECT_EQ(got, c.value);
        }
    }
}

TEST(QlKdbPlusRecordsetConvert, Ql2OleStringTakesTheCharset)
{
    // Has to be a named object: a temporary would be destroyed at the end of this statement,
    // before the conversions below run.
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    // "路" in GB18030 and in UTF-8.
    QlString gb("\xC2\xB7");
    // The bytes alone do not settle the text: C2 B7 is also valid UTF-8, for a middle dot. The
    // charset set here is what marks them as text in the default code page.
    gb.SetCharset(QlTextCodec::DefaultCharset);
    QlDaoVariant to;
    ASSERT_TRUE(QlKdbPlusRecordset::Ql2Ole(QlVariant(gb), to, QlTextCodec::UTF8Charset));
    ASSERT_EQ(to.GetType(), QlDaoVariant::VtBStr);
    // Bytes and charset must change together. A string with converted bytes and the old charset
    // would be converted a second time by the next reader.
    EXPECT_EQ(to.GetText().GetCharset(), QlTextCodec::UTF8Charset);
    EXPECT_STREQ(to.GetText().Cstr(), "\xE8\xB7\xAF");
    // Already in the charset: unchanged.
    ASSERT_TRUE(QlKdbPlusRecordset::Ql2Ole(QlVariant(gb), to, QlTextCodec::DefaultCharset));
    EXPECT_STREQ(to.GetText().Cstr(), "\xC2\xB7");
}

TEST(QlKdbPlusRecordsetConvert, ChangeVariantTypeTable)
{
    struct Case {
        const char* what;
        QlVariant value;
        int type;
        int expectType;
        std::string expectText;
    };
    // The type reached is often wider than the type asked for: the integer targets give VarLong
    // and VarFloat gives VarDouble. Callers must therefore look at the value's type afterwards and
    // not assume the one they passed. Binary, null and unknown targets change nothing and still
    // return true, so true does not prove that a conversion took place.
    const Case cases[] = {
        {"double to byte gives 64-bit", QlVariant(7.0), QlVariant::VarByte, QlVariant::VarLong, "7"},
        {"text to int gives 64-bit", QlVariant(QlString("42")), QlVariant::VarInt, QlVariant::VarLong, "42"},
        {"int to 64-bit", QlVariant(-3), QlVariant::VarLong, QlVariant::VarLong, "-3"},
        {"int to float gives double", QlVariant(2), QlVariant::VarFloat, QlVariant::VarDouble, ""},
        {"short to double", QlVariant(short(5)), QlVariant::VarDouble, QlVariant::VarDouble, ""},
        {"int to string", QlVariant(12), QlVariant::VarString, QlVariant::VarString, "12"},
        {"binary type leaves it", QlVariant(9), QlVariant::VarBinary, QlVariant::VarInt, "9"},
        {"null type leaves it", QlVariant(9), QlVariant::VarNull, QlVariant::VarInt, "9"},
        {"unknown type leaves it", QlVariant(9), 77, QlVariant::VarInt, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlVariant v = c.value;
        EXPECT_TRUE(QlKdbPlusRecordset::ChangeVariantType(v, c.type));
        EXPECT_EQ(v.GetType(), c.expectType);
        // An empty expectText means that the text is not compared, as for the rows that end as
        // doubles.
        if (!c.expectText.empty()) {
            EXPECT_EQ(std::string(v.ToString().Cstr()), c.expectText);
        }
        // Whatever the type became, the number must survive: the text "42" reads as 42 both before
        // and after.
        EXPECT_EQ(v.ToDouble(), c.value.ToDouble());
    }
    // Nulls stay null; a text converts to a number type only when the whole
    // of it is a number, and then as that number would.
    struct Kept {
        const char* what;
        QlVariant value;
        int type;
        bool ok;
        int expectType;
        double expect;
    };
    // The text "2.5" tells rounding modes apart: rounding half to even would give 2, cutting off
    // would give 2, and 3 is expected. Blanks around a number are accepted, while "12-3" is
    // refused although it begins with digits. Null succeeds for each target tried and stays null,
    // so a missing value does not turn into 0 or an empty text.
    const Kept kept[] = {
        {"null to int stays null", QlVariant(), QlVariant::VarInt, true, QlVariant::VarNull, 0},
        {"null to double stays null", QlVariant(), QlVariant::VarDouble, true, QlVariant::VarNull, 0},
        {"null to string stays null", QlVariant(), QlVariant::VarString, true, QlVariant::VarNull, 0},
        {"null to time stays null", QlVariant(), QlVariant::VarTime, true, QlVariant::VarNull, 0},
        {"fraction text rounds as the number", QlVariant(QlString("2.5")), QlVariant::VarInt, true,
         QlVariant::VarLong, 3},
        {"padded text", QlVariant(QlString(" -7 ")), QlVariant::VarShort, true, QlVariant::VarLong, -7},
        {"word to int refused", QlVariant(QlString("abc")), QlVariant::VarInt, false, QlVariant::VarString, 0},
        {"digits then more refused", QlVariant(QlString("12-3")), QlVariant::VarLong, false, QlVariant::VarString, 0},
        {"empty text to double refused", QlVariant(QlString("")), QlVariant::VarDouble, false, QlVariant::VarString,
         0},
        {"date text to time refused", QlVariant(QlString("2021-03-04")), QlVariant::VarTime, false,
         QlVariant::VarString, 0},
        {"word to string kept", QlVariant(QlString("abc")), QlVariant::VarString, true, QlVariant::VarString, 0},
    };
    for (const Kept& c : kept) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so that c.value is still there to compare with when the conversion is
        // refused.
        QlVariant v = c.value;
        EXPECT_EQ(QlKdbPlusRecordset::ChangeVariantType(v, c.type), c.ok);
        EXPECT_EQ(v.GetType(), c.expectType);
        // Covers the refused texts and also the accepted "abc" to string; both must keep their
        // text. The expect column is not used for these rows.
        if (c.expectType == QlVariant::VarString)
            EXPECT_EQ(Text(v), Text(c.value));  // refused: left as it was
        else
            EXPECT_EQ(v.ToDouble(), c.expect);
    }
    // A time from seconds since 1970.
    QlVariant v(86400 * 2);
    EXPECT_TRUE(QlKdbPlusRecordset::ChangeVariantType(v, QlVariant::VarTime));
    ASSERT_EQ(v.GetType(), QlVariant::VarTime);
    // The LL suffix matters: QlTime made from a 64-bit integer takes seconds, while one made from
    // a double, as in Ql2OleTable, takes a day count.
    EXPECT_EQ(QlTime(v.GetValue().tmVal), QlTime(86400LL * 2));
}

TEST(QlKdbPlusRecordsetConvert, FieldDescriptionsMemberByMember)
{
    // The texts all differ, and so do size, position and collating order, so two of them exchanged
    // by the conversion would show below.
    QlDaoFieldInfo dao;
    dao.name = "Name";
    dao.type = QlDaoFieldInfo::Text;
    dao.size = 40;
    // Two flags together, so the attributes must be carried as a whole set and not as a single
    // choice.
    dao.attributes = QlDaoFieldInfo::VariableField | QlDaoFieldInfo::UpdatableField;
    dao.ordinalPosition = 5;
    dao.required = true;
    dao.allowZeroLength = true;
    dao.collatingOrder = 1033;
    dao.foreignName = "Caption";
    dao.sourceField = "SrcField";
    dao.sourceTable = "SrcTable";
    dao.validationRule = "Rule";
    dao.validationText = "RuleText";
    // The quotes belong to the value and must come through unchanged.
    dao.defaultValue = "\"x\"";

    QlFieldInfo info;
    QlKdbPlusRecordset::Dao2Ql(dao, info);
    EXPECT_STREQ(info.m_strName.Cstr(), "Name");
    // The type is compared as a plain number: the engine's field type has to carry the same value
    // as the database layer's here.
    EXPECT_EQ(int(info.m_nType), QlDaoFieldInfo::Text);
    EXPECT_EQ(info.m_nSize, 40);
    EXPECT_EQ(info.m_nAttributes, dao.attributes);
    EXPECT_EQ(info.m_nOrdinalPosition, 5);
    // The flags are bool in the database layer and compared as the integer 1 on the engine's side.
    EXPECT_EQ(info.m_bRequired, 1);
    EXPECT_EQ(info.m_bAllowZeroLength, 1);
    EXPECT_EQ(info.m_nCollatingOrder, 1033);
    // The one pair whose names differ: foreignName on the database side is the caption on the
    // engine's side.
    EXPECT_STREQ(info.m_strCaption.Cstr(), "Caption");
    EXPECT_STREQ(info.m_strSourceField.Cstr(), "SrcField");
    EXPECT_STREQ(info.m_strSourceTable.Cstr(), "SrcTable");
    EXPECT_STREQ(info.m_strValidationRule.Cstr(), "Rule");
    EXPECT_STREQ(info.m_strValidationText.Cstr(), "RuleText");
    EXPECT_STREQ(info.m_strDefaultValue.Cstr(), "\"x\"");

    // And back: every member the same.
    QlDaoFieldInfo back;
    // Filled from info alone, so a member lost in either direction differs from dao.
    QlKdbPlusRecordset::Ql2Dao(info, back);
    EXPECT_STREQ(back.name.Cstr(), dao.name.Cstr());
    EXPECT_EQ(back.type, dao.type);
    EXPECT_EQ(back.size, dao.size);
    EXPECT_EQ(back.attributes, dao.attributes);
    EXPECT_EQ(back.ordinalPosition, dao.ordinalPosition);
    EXPECT_EQ(back.required, dao.required);
    EXPECT_EQ(back.allowZeroLength, dao.allowZeroLength);
    EXPECT_EQ(back.collatingOrder, dao.collatingOrder);
    // Pointers to members let one loop compare the same text in both objects. A text member added
    // to the conversions needs an entry here to be checked on the way back.
    const QlString QlDaoFieldInfo::*texts[] = {&QlDaoFieldInfo::foreignName,    &QlDaoFieldInfo::sourceField,
                                               &QlDaoFieldInfo::sourceTable,    &QlDaoFieldInfo::validationRule,
                                               &QlDaoFieldInfo::validationText, &QlDaoFieldInfo::defaultValue};
    for (auto member : texts)
        EXPECT_STREQ((back.*member).Cstr(), (dao.*member).Cstr());
}
