/*
 * Checks conversion of text between character sets, both through a codec object and through a
 * string that carries a charset tag. A codec is given its target first and its source second, and
 * Convert replaces the output on success and leaves it alone on failure. ChangeCharset on a string
 * converts the bytes and then the tag together, and is measured against the codec's own result.
 * Strings may contain zero bytes, so expected values for the wide encodings are given with a
 * length.
 */
#include "Base/QlTextCodec.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

using namespace Qel;

namespace {
// "中文" in UTF-8 and in GB18030.
const char kChineseUtf8[] = "\xe4\xb8\xad\xe6\x96\x87";
// Two bytes per character here against three in UTF-8, so the two texts cannot be mistaken for
// each other.
const char kChineseGb[] = "\xd6\xd0\xce\xc4";

// The same 23 values as in the table of CharsetNames; a charset added there belongs here too.
const int kNamedCharsets[] = {77, 128, 129, 130, 136, 161, 162, 163, 177, 178,
                              186, 204, 222, 238, 250, 251, 252, 253, 254, 255, 1, 134, 0};
}  // namespace

TEST(QlTextCodec, CharsetNames)
{
    // A named local, so it stays alive until the test ends; an unnamed temporary would be
    // destroyed at the end of this statement.
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    static const struct {
        int charset;
        const char* name;
    } cases[] = {{1, "GB18030"},      {134, "GB18030"}, {0, "GB18030"},  {255, "MACINTOSH"}, {77, "MACINTOSH"},
                 {128, "SHIFT_JIS"},  {129, "CP949"},   {130, "JOHAB"},  {136, "BIG5-HKSCS"}, {161, "Greek"},
                 {162, "CP1254"},     {163, "CP1258"},  {177, "Hebrew"}, {178, "Arabic"},    {186, "CP1257"},
                 {204, "CP1251"},     {222, "CP874"},   {238, "CP1250"}, {250, "UTF-8"},     {251, "UCS-2LE"},
                 {252, "UCS-2BE"},    {253, "UCS-4LE"}, {254, "UCS-4BE"}};
    for (const auto& c : cases)
        EXPECT_EQ(QlTextCodec::GetCharsetName(QlTextCodec::Charset(c.charset)), c.name) << c.charset;
}

// Names match without regard to case, and longer variants such as "BIG5-HKSCS:2001" and
// "utf-8-mac" are recognised. This is not the exact inverse of GetCharsetName: charsets 0 and 1
// are named "GB18030" there, but that name gives 134 here. "zh" and "zh-cn" also differ, and an
// empty name gives 1.
TEST(QlTextCodec, CharsetFromName)
{
    static const struct {
        const char* name;
        int charset;
    } cases[] = {{"gbk", 134},         {"GB2312", 134},   {"gb18030", 134},     {"zh", 134},     {"zh-cn", 1},
                 {"Big5", 136},        {"BIG5-HKSCS:2001", 136}, {"latin1", 1}, {"macintosh", 77},
                 {"shift_jis", 128},   {"cp949", 129},    {"johab", 130},       {"greek", 161},  {"cp1254", 162},
                 {"CP1258", 163},      {"hebrew", 177},   {"arabic", 178},      {"CP1257", 186},
                 {"windows-cp1251", 204}, {"cp874", 222}, {"cp1250", 238},      {"utf-8-mac", 250},
                 {"ucs-2le", 251},     {"UCS-2BE", 252},  {"ucs-4le", 253},     {"UCS-4BE", 254}, {"", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(QlTextCodec::GetCharset(c.name), c.charset) << c.name;
}

TEST(QlTextCodec, EveryCharsetConvertsToAndFromUtf8)
{
    for (int charset : kNamedCharsets) {
        const auto cs = QlTextCodec::Charset(charset);
        // Target first, source second: this one encodes from UTF-8, the next one decodes back to
        // it.
        QlTextCodec to(cs, QlTextCodec::UTF8Charset);
        QlTextCodec back(QlTextCodec::UTF8Charset, cs);
        ASSERT_TRUE(to.IsOpen()) << charset;
        ASSERT_TRUE(back.IsOpen()) << charset;
        QlString encoded;
        QlString decoded;
        ASSERT_TRUE(to.Convert(encoded, "Az")) << charset;
        // For UCS-2 and UCS-4 the encoded text contains zero bytes, so it is passed as a string
        // object with its own length and not as a C string.
        ASSERT_TRUE(back.Convert(decoded, encoded)) << charset;
        EXPECT_EQ(decoded, "Az") << charset;
    }
}

TEST(QlTextCodec, ConvertsUtf8ToGb18030)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    QlTextCodec codec(QlTextCodec::DefaultCharset, QlTextCodec::UTF8Charset);
    QlString out;
    ASSERT_TRUE(codec.Convert(out, kChineseUtf8));
    EXPECT_EQ(out, kChineseGb);
}

TEST(QlTextCodec, InvalidOrTruncatedInputLeavesOutput)
{
    static const struct {
        const char* bytes;
        // In order: a second character cut after two of its three bytes, a lone lead byte, a byte
        // that UTF-8 does not use, and an overlong form of "/". The literal "a\xff" "b" is split
        // because b is a hex digit and would otherwise join the escape.
        int length;
    } bad[] = {{kChineseUtf8, 5}, {"\xe4", 1}, {"a\xff" "b", 3}, {"\xc0\xaf", 2}};
    for (const auto& c : bad) {
        QlTextCodec codec(QlTextCodec::DefaultCharset, QlTextCodec::UTF8Charset);
        QlString out("kept");
        // The first case begins with a complete character, yet nothing of it may reach the output:
        // a conversion succeeds as a whole or not at all.
        EXPECT_FALSE(codec.Convert(out, c.bytes, c.length)) << c.length;
        EXPECT_EQ(out, "kept");
    }
}

TEST(QlTextCodec, ClosedAndEmpty)
{
    QlTextCodec closed;
    QlString out("kept");
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_FALSE(closed.Convert(out, "abc"));
    EXPECT_EQ(out, "kept");

    QlTextCodec codec(QlTextCodec::UTF8Charset, QlTextCodec::DefaultCharset);
    // Empty input is a success and clears the output, unlike the failures around it.
    EXPECT_TRUE(codec.Convert(out, QlString()));
    EXPECT_TRUE(out.IsEmpty());
    // A null pointer with a nonzero length and a negative length are refused although the codec is
    // open.
    EXPECT_FALSE(codec.Convert(out, nullptr, 3));
    EXPECT_FALSE(codec.Convert(out, "abc", -1));

    codec.Close();
    // Closing twice must be harmless.
    codec.Close();
    EXPECT_FALSE(codec.IsOpen());
}

TEST(QlTextCodec, UnknownNameLeavesCodecClosed)
{
    QlTextCodec codec(QlTextCodec::UTF8Charset, QlTextCodec::DefaultCharset);
    ASSERT_TRUE(codec.IsOpen());
    // A failed Open also gives up the conversion that was open before, so callers must check the
    // result before going on. The codec can be opened again afterwards.
    EXPECT_FALSE(codec.Open(QlString("NO-SUCH-CHARSET"), QlString("UTF-8")));
    EXPECT_FALSE(codec.IsOpen());
    EXPECT_TRUE(codec.Open(QlString("UTF-16LE"), QlString("UTF-8")));
}

TEST(QlTextCodec, ChangeCharset)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    QlString text(kChineseGb);
    ASSERT_TRUE(text.ChangeCharset(250));
    EXPECT_EQ(text, kChineseUtf8);
    EXPECT_EQ(text.GetCharset(), 250);
    // Succeeds without changing the text.
    EXPECT_TRUE(text.ChangeCharset(250));  // already there
    ASSERT_TRUE(text.ChangeCharset(1));
    EXPECT_EQ(text, kChineseGb);
    EXPECT_EQ(text.GetCharset(), 1);

    QlString broken("ab\xe4");
    // SetCharset changes the tag and leaves the bytes, so this declares the text to be UTF-8 with
    // an incomplete last character.
    broken.SetCharset(250);
    EXPECT_FALSE(broken.ChangeCharset(1));
    // After a failure bytes and tag must both be the old ones; a new tag on old bytes would make
    // the text unreadable.
    EXPECT_EQ(broken, "ab\xe4");
    EXPECT_EQ(broken.GetCharset(), 250);
}

// ASCII between charsets that keep it changes only the tag, and gives what
// the converter gives.
TEST(QlTextCodec, ChangeCharsetOfAsciiMatchesTheConverter)
{
    // All of 0x01 to 0x7F, control characters included. Every pair of the 17 charsets below is
    // tried, equal ones too.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        ascii += char(c);
    const int charsets[] = {0, 1, 77, 129, 134, 136, 161, 162, 163, 177, 178, 186, 204, 222, 238, 250, 255};
    for (int from : charsets)
        for (int to : charsets) {
            QlString text(ascii);
            text.SetCharset(from);
            QlString converted;
            QlTextCodec codec(static_cast<QlTextCodec::Charset>(to), static_cast<QlTextCodec::Charset>(from));
            ASSERT_TRUE(codec.Convert(converted, text)) << from << " to " << to;
            ASSERT_TRUE(text.ChangeCharset(to)) << from << " to " << to;
            EXPECT_EQ(text.StdString(), converted.StdString()) << from << " to " << to;
            EXPECT_EQ(text.GetCharset(), to);
        }
    // Shift-JIS does not keep the backslash: that text still goes through the converter.
    QlString yen("a\\b");
    yen.SetCharset(QlTextCodec::ShiftJisCharset);
    QlString converted;
    QlTextCodec codec(QlTextCodec::UTF8Charset, QlTextCodec::ShiftJisCharset);
    // The converter runs first because ChangeCharset alters yen. Its outcome, success or refusal,
    // is the reference, so the test does not fix what becomes of the backslash.
    const bool ok = codec.Convert(converted, yen);
    EXPECT_EQ(yen.ChangeCharset(QlTextCodec::UTF8Charset), ok);
    if (ok) {
        EXPECT_EQ(yen.StdString(), converted.StdString());
    }
}

// Converted texts keep every byte, zero bytes of UCS-2 and UCS-4 included.
TEST(QlTextCodec, ChangeCharsetKeepsFullLength)
{
    static const struct {
        int charset;
        const char* bytes;
        int length;
    } cases[] = {{251, "a\0b\0c\0", 6}, {252, "\0a\0b\0c", 6}, {253, "a\0\0\0b\0\0\0c\0\0\0", 12},
                 {254, "\0\0\0a\0\0\0b\0\0\0c", 12}};
    for (const auto& c : cases) {
        QlString text("abc");
        ASSERT_TRUE(text.ChangeCharset(c.charset)) << c.charset;
        EXPECT_EQ(text.StdString(), std::string(c.bytes, size_t(c.length))) << c.charset;
        ASSERT_TRUE(text.ChangeCharset(1));
        EXPECT_EQ(text, "abc");
    }
}

// CP1258 holds back the last character in case a combining mark follows: it
// is written all the same, and a second conversion does not see it.
TEST(QlTextCodec, StatefulConverterWritesEverything)
{
    QlTextCodec codec(QlTextCodec::UTF8Charset, QlTextCodec::VietnameseCharset);
    QlString out;
    ASSERT_TRUE(codec.Convert(out, "ab"));
    EXPECT_EQ(out, "ab");
    // The same codec again: a "b" left over from the call before would show up as "bc".
    ASSERT_TRUE(codec.Convert(out, "c"));
    EXPECT_EQ(out, "c");
    ASSERT_TRUE(codec.Convert(out, "a\xec"));  // a, combining acute accent: one character
    EXPECT_EQ(out, "\xc3\xa1");
}
