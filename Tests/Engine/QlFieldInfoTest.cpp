// Field information: defaults, copies, the type codes, the name tests of the
// system's own fields, and the field list.
#include "Engine/QlFieldInfo.h"
#include "Engine/QlFieldInfos.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qel;

namespace {

// Every member, for comparing whole records.
std::string Dump(const QlFieldInfo& f)
{
    // The two flags share one "%d%d" with no bar between them, so a dump shows "01" for a field
    // that is not required but allows zero length, and "10" for the reverse. A member added to the
    // record has to be added here too, or the copy tests cannot notice when it is lost.
    QlString s;
    s.Format("%s|%d|%d|%d|%d|%d%d|%d|%s|%s|%s|%s|%s|%s|%d|%d|%s|%s|%d|%s", f.m_strName.Cstr(), f.m_nType, f.m_nSize,
             f.m_nAttributes, f.m_nOrdinalPosition, f.m_bRequired, f.m_bAllowZeroLength, f.m_nCollatingOrder,
             f.m_strCaption.Cstr(), f.m_strSourceField.Cstr(), f.m_strSourceTable.Cstr(),
             f.m_strValidationRule.Cstr(), f.m_strValidationText.Cstr(), f.m_strDefaultValue.Cstr(), f.m_nScale,
             f.m_nPrecision, f.m_strFormat.Cstr(), f.m_strDomain.Cstr(), f.m_bUpdatable, f.m_strIndexMark.Cstr());
    return s.Cstr();
}

// The store's type codes pass to the database unchanged.
static_assert(QlFieldInfo::Boolean == 1 && QlFieldInfo::Byte == 2 && QlFieldInfo::Int16 == 3 &&
                  QlFieldInfo::Int32 == 4 && QlFieldInfo::Currency == 5 && QlFieldInfo::Single == 6 &&
                  QlFieldInfo::Double == 7 && QlFieldInfo::Date == 8 && QlFieldInfo::Binary == 9 &&
                  QlFieldInfo::Text == 10 && QlFieldInfo::LongBinary == 11 && QlFieldInfo::Memo == 12 &&
                  QlFieldInfo::Guid == 15 && QlFieldInfo::BigInt == 16 && QlFieldInfo::VarBinary == 17 &&
                  QlFieldInfo::Char == 18 && QlFieldInfo::Numeric == 19 && QlFieldInfo::Decimal == 20 &&
                  QlFieldInfo::Float == 21 && QlFieldInfo::Time == 22 && QlFieldInfo::TimeStamp == 23 &&
                  QlFieldInfo::WideText == 127 && QlFieldInfo::Blob == 128,
              "field type codes");
static_assert(sizeof(QlFieldInfo::FieldType) == 4, "the type is stored as 32 bits");

}  // namespace

TEST(QlFieldInfo, DefaultsAndCopies)
{
    const QlFieldInfo field;
    // Reading the expected text from the left: an empty name, four zeros, "01" for the two flags,
    // collating order 0, six empty texts, scale and precision -1, empty format and domain,
    // updatable 1 and an empty index mark.
    EXPECT_EQ(Dump(field), "|0|0|0|0|01|0|||||||-1|-1|||1|");
    EXPECT_FALSE(field.IsContainIndex());

    QlFieldInfo filled;
    filled.m_strName = "Road";
    filled.m_nType = QlFieldInfo::Numeric;
    filled.m_nSize = 12;
    // The dump prints this in decimal, so 0x22 stands as 34 in the expected text.
    filled.m_nAttributes = 0x22;
    filled.m_nOrdinalPosition = 3;
    filled.m_bRequired = 1;
    filled.m_bAllowZeroLength = 0;
    filled.m_nCollatingOrder = 1033;
    filled.m_strCaption = "Road name";
    filled.m_strSourceField = "src";
    filled.m_strSourceTable = "T_Roads";
    filled.m_strValidationRule = "> 0";
    filled.m_strValidationText = "positive";
    filled.m_strDefaultValue = "1";
    filled.m_nScale = 2;
    filled.m_nPrecision = 10;
    filled.m_strFormat = "0.00";
    filled.m_strDomain = "1-9";
    filled.m_bUpdatable = 0;
    filled.m_strIndexMark = "idx";
    // The answer follows the index mark: false above while the mark is empty, true once it holds
    // "idx".
    EXPECT_TRUE(filled.IsContainIndex());
    const std::string all = "Road|19|12|34|3|10|1033|Road name|src|T_Roads|> 0|positive|1|2|10|0.00|1-9|0|idx";
    EXPECT_EQ(Dump(filled), all);
    EXPECT_EQ(Dump(QlFieldInfo(filled)), all);
    QlFieldInfo assigned;
    assigned = filled;
    EXPECT_EQ(Dump(assigned), all);
}

// One table through the three name tests; they never change the record.
TEST(QlFieldInfo, NameTests)
{
    // The three answers are separate and not each other's opposites: "VnFoo" gives false for all
    // of them, "VnX" is both system and geo, and "VnUserID" can be updated although it starts with
    // "Vn".
    struct Case {
        const char* name;
        bool system, updatable, geo;
    };
    const Case cases[] = {
        {"VnID", true, false, false},
        {"vnid", true, false, false},
        {"T.VnSdriW", true, false, false},
        {"a.b.VnKey", false, true, false},  // only the text after the first "." is tested
        {".VnID", false, true, false},      // a leading "." is no qualifier
        {"VnUserID", false, true, false},
        {"T.vnuserid", false, true, false},
        {"VnFoo", false, false, false},
        {"Vn", false, false, false},
        {"VnX", true, false, true},
        {"vnxy", false, false, true},       // a prefix test
        {"VNXOFFSET", false, false, true},
        {"T.VNZ", true, false, true},
        {"T.VnGeometry", true, false, true},
        {"XVNX", false, true, false},
        {".VNX", false, true, false},       // the qualified form must not start the name
        {"T.", false, true, false},
        {"VnRouteID", true, false, false},
        {"RoadName", false, true, false},
        {"", false, true, false},
    };
    for (const Case& c : cases) {
        QlFieldInfo field;
        field.m_strName = c.name;
        // The conversion to bool lets any non-zero answer count as true.
        EXPECT_EQ(bool(field.IsSystemField()), c.system) << c.name;
        EXPECT_EQ(bool(field.CanUpdate()), c.updatable) << c.name;
        EXPECT_EQ(bool(field.IsGeoField()), c.geo) << c.name;
        // A name test that cut off the qualifier in place would show here, for instance by leaving
        // "VnX" where "T.VnX" was set.
        EXPECT_STREQ(field.m_strName, c.name);
    }
}

// Every name of the system's own fields, in any letter case and qualified.
TEST(QlFieldInfo, EverySystemField)
{
    // "VnUserID" must stay out of this list: it is not a system field, and the loop below expects
    // CanUpdate to refuse each name.
    const char* const names[] = {
        "VnID",     "VnSdriN",   "VnSdriS",     "VnSdriW",     "VnSdriE",  "VnGeometry",    "VnX",
        "VnY",      "VnZ",       "VnKey",       "VnGranule",   "VnLength", "VnArea",        "VnPerimeter",
        "VnLibTileID", "VnEdgeID", "VnFNode",   "VnTNode",     "VnResistanceA", "VnResistanceB",
        "VnTopoError", "VnNodeID", "VnGeoType", "VnRouteID",
    };
    for (const char* name : names) {
        // The loop variable is a copy, so MakeUpper can change it freely. "VnID" is tested as
        // "VNID" and as "ROADS.VNID".
        for (QlString variant : {QlString(name), QlString("Roads.") + name}) {
            variant.MakeUpper();
            QlFieldInfo field;
            field.m_strName = variant;
            EXPECT_TRUE(field.IsSystemField()) << variant.Cstr();
            EXPECT_FALSE(field.CanUpdate()) << variant.Cstr();
        }
    }
}

TEST(QlFieldInfos, AddFieldAndXml)
{
    QlFieldInfos fields;
    // After name, type, size and attributes come the required flag, the zero-length flag, the
    // default value and the index mark. The two dumps below show where each argument lands.
    EXPECT_EQ(fields.AddField("VnID", QlFieldInfo::Int32, 4, 0, 1, 0, "", ""), 0);
    EXPECT_EQ(fields.AddField("VnUserID", QlFieldInfo::Int32, 4, 0x10, 1, 0, "0", "mark"), 1);
    ASSERT_EQ(fields.GetSize(), 2);
    // AddField leaves the ordinal position at 0, for the second field as well, so the position in
    // the list cannot be read from the record.
    EXPECT_EQ(Dump(fields[0]), "VnID|4|4|0|0|10|0|||||||-1|-1|||1|");
    EXPECT_EQ(Dump(fields.GetAt(1)), "VnUserID|4|4|16|0|10|0||||||0|-1|-1|||1|mark");

    // The new index, cut to 8 bits.
    for (int i = 2; i < 300; ++i)
        EXPECT_EQ(fields.AddField("F", QlFieldInfo::Double, 8, 0, 0, 1, "", ""), static_cast<unsigned char>(i));
    EXPECT_EQ(fields.GetSize(), 300);

    // The text is empty for 300 fields just as for an empty list, so callers get no field data
    // from it.
    EXPECT_STREQ(fields.ToXML(), "");
    EXPECT_STREQ(QlFieldInfos().ToXML(), "");
    const QlFieldInfos copy(fields);
    EXPECT_EQ(copy.GetSize(), 300);
    // The second record is the one compared because its default value and index mark are filled.
    EXPECT_EQ(Dump(copy[1]), Dump(fields[1]));
}
