// The name rule of datasets, tables and fields, and the data source's
// display name and schema.
#include "Base/QlTextCodec.h"
#include "EngineTestProvider.h"
#include "Geometry/GeometryTestLog.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qel;
using EngineTest::TestDataSource;

namespace {

using GeometryTest::LoggedTest;

// A UTF-8 text in another charset.
QlString InCharset(const std::string& utf8, int charset)
{
    QlString text(utf8);
    text.SetCharset(QlTextCodec::UTF8Charset);
    if (charset != QlTextCodec::UTF8Charset) {
        EXPECT_TRUE(text.ChangeCharset(charset)) << utf8;
    }
    return text;
}

std::string Repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

const char kZhong[] = "\xE4\xB8\xAD";  // U+4E2D, two non-zero bytes
const int kUntouched = 99;

}  // namespace

using QlNameRule = LoggedTest;

TEST_F(QlNameRule, Cases)
{
    const QlTest::CodePage codePage(936);  // charset 1 converts as GB18030
    struct Case {
        const char* what;
        QlString name;
        bool valid;
        int state;  // after a refusal; kUntouched when valid
        int logged; // message id, 0 for none
    };
    const Case cases[] = {
        {"empty", "", false, 0, 24264},
        {"30 bytes", QlString(std::string(30, 'a')), true, kUntouched, 0},
        {"31 bytes", QlString(std::string(31, 'a')), false, 1, 24265},
        {"letters, digits, underscores", "Road_2b", true, kUntouched, 0},
        {"one letter", "x", true, kUntouched, 0},
        {"leading digit", "2Roads", false, 5, 0},
        {"leading underscore", "_Roads", false, 5, 0},
        {"hyphen", "Road-Net", false, 2, 0},
        {"blank", "Road Net", false, 2, 0},
        {"leading hyphen", "-Roads", false, 2, 0},
        {"dot", "T.Roads", false, 2, 0},
        {"accented letter", InCharset("Caf\xC3\xA9", 1), false, 2, 0},
        {"accented letter in UTF-8", InCharset("Caf\xC3\xA9", QlTextCodec::UTF8Charset), false, 2, 0},
        {"Chinese", InCharset(Repeat(kZhong, 3), 1), true, kUntouched, 0},
        {"Chinese after letters", InCharset(std::string("Road") + kZhong, 1), true, kUntouched, 0},
        // Counted in bytes of the name's charset: two a character in GB18030,
        // three in UTF-8.
        {"15 Chinese in GB18030", InCharset(Repeat(kZhong, 15), 1), true, kUntouched, 0},
        {"16 Chinese in GB18030", InCharset(Repeat(kZhong, 16), 1), false, 1, 24265},
        {"10 Chinese in UTF-8", InCharset(Repeat(kZhong, 10), QlTextCodec::UTF8Charset), true, kUntouched, 0},
        {"11 Chinese in UTF-8", InCharset(Repeat(kZhong, 11), QlTextCodec::UTF8Charset), false, 1, 24265},
        // A unit with a zero low byte is judged by its high byte: U+4E00 as "N".
        {"unit with a zero low byte", InCharset("\xE4\xB8\x80", 1), true, kUntouched, 0},
        // Beyond the basic plane, two surrogates: U+20BB7 is D842 DFB7.
        {"surrogate pair", InCharset("a\xF0\xA0\xAE\xB7", 1), true, kUntouched, 0},
        {"bytes that are not UTF-8", InCharset("ab\xFF\xFE", QlTextCodec::UTF8Charset), false, 2, 0},
    };
    for (const Case& c : cases) {
        const size_t before = Records().size();
        int state = kUntouched;
        EXPECT_EQ(bool(QlDataSource::IsValidFieldOrTableName(c.name, state)), c.valid) << c.what;
        EXPECT_EQ(state, c.state) << c.what;
        const std::vector<QlLogItem> records = Records();  // the newest first
        if (c.logged) {
            ASSERT_EQ(records.size(), before + 1) << c.what;
            EXPECT_EQ(records.front().m_nResID, c.logged) << c.what;
            EXPECT_EQ(records.front().m_level, QlLogFile::LogError) << c.what;
            EXPECT_EQ(records.front().m_strCodeFile, "Src/Engine/QlDataSource.cpp") << c.what;
        } else {
            EXPECT_EQ(records.size(), before) << c.what;
        }
    }
}

TEST(QlDataSource, NameAndSchema)
{
    struct Case {
        const char *server, *database, *user, *name, *schema;
    };
    const Case cases[] = {
        {"srv", "Town", "scott", "srv_Town", "TOWN"},
        {"srv", "", "scott", "srv_", "SCOTT"},
        {"", "", "", "_", ""},
        {"/data/Town.kdb", "", "", "/data/Town.kdb_", ""},
    };
    for (const Case& c : cases) {
        TestDataSource ds(QlEngineTypes::SqlPlus);
        ds.GetConnectionInfo().m_strServer = c.server;
        ds.GetConnectionInfo().m_strDatabase = c.database;
        ds.GetConnectionInfo().m_strUser = c.user;
        EXPECT_STREQ(ds.GetName(), c.name);
        EXPECT_STREQ(ds.GetSchema(), c.schema);
        EXPECT_STREQ(ds.GetConnectionInfo().m_strDatabase, c.database);  // the record keeps its case
    }
}
