/*
 * Covers the wide string and the UTF-8 and UCS-2 text classes, above all how they convert to and
 * from the narrow string. A conversion names a charset; the default one follows the ANSI code page
 * in QlToolkit, a global setting that tests change and must put back. Failed conversions leave an
 * empty text, whereas a failed stream read keeps the old one. Two helpers pass UCS-2 text through
 * a memory stream so that its stored bytes can be checked or supplied by hand.
 */
#include "Base/QlMemoryStream.h"
#include "Base/QlStringUCS2LE.h"
#include "Base/QlStringUTF8.h"
#include "Base/QlStringW.h"
#include "Base/QlToolkit.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Qel;

namespace {
const char kChineseGb[] = "\xd6\xd0\xce\xc4";  // "中文" in GB18030
const char kChineseUtf8[] = "\xe4\xb8\xad\xe6\x96\x87";

// Returns the whole stored form, count included, copied before the local stream and its buffer go
// away.
std::vector<unsigned char> Stored(const QlStringUCS2LE& text)
{
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 64);
    stream << text;
    const unsigned char* data = stream.GetData();
    return std::vector<unsigned char>(data, data + stream.GetLength());
}

// The text passed in is what the target holds before reading, so the result shows whether a failed
// read kept it or a good one replaced it. The bytes are a local copy because the stream reads from
// them directly while it exists.
QlStringUCS2LE Loaded(std::vector<unsigned char> bytes, QlStringUCS2LE text, QlStreamStatus* status = nullptr)
{
    QlMemoryStream stream;
    stream.Open(QlStreamLoad, static_cast<unsigned>(bytes.size()), bytes.data());
    stream >> text;
    if (status)
        *status = stream.GetStatus();
    return text;
}
}  // namespace

TEST(QlStringW, Extraction)
{
    const QlStringW abc(L"abc");
    EXPECT_EQ(abc.Right(2), L"bc");
    EXPECT_EQ(abc.Right(3), L"abc");
    EXPECT_EQ(abc.Right(10), L"abc");
    EXPECT_TRUE(abc.Right(-1).IsEmpty());
    EXPECT_TRUE(abc.Right(0).IsEmpty());
    EXPECT_TRUE(abc.Left(-1).IsEmpty());
    EXPECT_EQ(abc.Left(10), L"abc");
    EXPECT_EQ(abc.Left(1), L"a");
    EXPECT_EQ(abc.Mid(-2), L"abc");
    EXPECT_TRUE(abc.Mid(3).IsEmpty());
    EXPECT_EQ(abc.Mid(1, 1), L"b");
    // The start is clamped to 0 and the count stays 2, so the result is "ab" and not "a". A
    // negative count gives an empty string.
    EXPECT_EQ(abc.Mid(-1, 2), L"ab");
    EXPECT_TRUE(abc.Mid(1, -1).IsEmpty());
    EXPECT_EQ(abc.SpanIncluding(L"ba"), L"ab");
    EXPECT_EQ(abc.SpanExcluding(L"c"), L"ab");
    EXPECT_EQ(abc.Find(L'c'), 2);
    // The search starts at 'c', after the only match has begun.
    EXPECT_EQ(abc.Find(L"bc", 2), -1);
    EXPECT_EQ(abc.FindOneOf(L"xb"), 1);
    EXPECT_EQ(QlStringW(L"abca").ReverseFind(L'a'), 3);
    // An index equal to the length already throws; there is no access to a terminator this way.
    EXPECT_THROW(abc.GetAt(3), std::out_of_range);
    EXPECT_THROW(abc.GetAt(-1), std::out_of_range);
}

TEST(QlStringW, Editing)
{
    QlStringW x(L"xxx");
    EXPECT_TRUE(x.TrimLeft(L'x').IsEmpty());
    QlStringW t(L" \t a b\r\n");
    EXPECT_EQ(t.TrimLeft().TrimRight(), L"a b");
    // A null set trims nothing.
    EXPECT_EQ(t.TrimRight(static_cast<const wchar_t*>(nullptr)), L"a b");

    QlStringW s(L"a-b-c");
    // Replace returns the number of hits and does not look again at what it inserted; otherwise
    // the new dashes would match without end.
    EXPECT_EQ(s.Replace(L"-", L"--"), 2);
    EXPECT_EQ(s, L"a--b--c");
    EXPECT_EQ(s.Remove(L'-'), 4);
    // Insert and Delete return the new length: 10 is clamped to the end of "abc", giving 4.
    EXPECT_EQ(s.Insert(10, L"d"), 4);
    EXPECT_EQ(s.Insert(0, L'z', 2), 6);
    EXPECT_EQ(s, L"zzabcd");
    EXPECT_EQ(s.Delete(-1, 2), 4);
    EXPECT_EQ(s.MakeInverse(), L"dcba");
    EXPECT_EQ(s.MakeUpper(), L"DCBA");

    // A copy stops at the first zero character; an assignment takes all.
    const QlStringW zero(L"a\0b", 3);
    EXPECT_EQ(QlStringW(zero).GetLength(), 1);
    QlStringW assigned;
    // This differs from QlString, whose assignment stops at the zero just as its copy does.
    assigned = zero;
    EXPECT_EQ(assigned.GetLength(), 3);
}

TEST(QlStringW, CompareAndSplit)
{
    EXPECT_LT(QlStringW(L"abc").CompareNoCase(L"ABD"), 0);
    EXPECT_GT(QlStringW(L"abc").CompareNoCase(L"AB"), 0);
    EXPECT_EQ(QlStringW(L"abc").CompareNoCase(L"ABC"), 0);

    QlArray<QlStringW> parts;
    parts.Add(L"x");
    parts.Add(L"y");
    // Split appends here and returns only the number of parts added, so two old and two new
    // entries make four. QlString::Split clears the array first. Empty parts between the blanks
    // are dropped.
    EXPECT_EQ(QlStringW(L"  a b ").Split(parts, L" "), 2);
    ASSERT_EQ(parts.GetSize(), 4);
    EXPECT_EQ(parts[2], L"a");
    EXPECT_EQ(parts[3], L"b");
}

TEST(QlStringW, ConvertsWithTheNarrowString)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    // No charset is given, so the four bytes are read by the code page as two characters.
    const QlStringW wide{QlString(kChineseGb)};
    ASSERT_EQ(wide.GetLength(), 2);
    EXPECT_EQ(wide[0], wchar_t(0x4E2D));
    EXPECT_EQ(wide[1], wchar_t(0x6587));
    const QlString back = wide.ToString(QlTextCodec::DefaultCharset);
    EXPECT_EQ(back, kChineseGb);
    EXPECT_EQ(back.GetCharset(), 1);
    EXPECT_EQ(wide.ToString(QlTextCodec::UTF8Charset), kChineseUtf8);

    // Beyond UCS-2: one wide character.
    QlStringW clef;
    clef.FromString("\xf0\x9d\x84\x9e", QlTextCodec::UTF8Charset);
    // This relies on a 32-bit wchar_t, as on Linux; with 16 bits the character would need a
    // surrogate pair.
    ASSERT_EQ(clef.GetLength(), 1);
    EXPECT_EQ(clef[0], wchar_t(0x1D11E));

    QlStringW bad(L"kept");
    // Only the first two bytes of a three-byte sequence are there. The conversion fails and clears
    // the old text rather than keeping it.
    bad.FromString("\xe4\xb8", QlTextCodec::UTF8Charset);
    EXPECT_TRUE(bad.IsEmpty());
}

TEST(QlStringW, AnsiCodePageSetting)
{
    // As shipped: UTF-8, so text of a Linux program converts as it is.
    EXPECT_EQ(QlToolkit::GetAnsiCodePage(), 65001);
    EXPECT_EQ(QlToolkit::GetCurCharset(), QlTextCodec::UTF8Charset);
    const QlStringW name{QlString("M\xc3\xbcller")};
    // Seven bytes become six characters, since C3 BC is one of them.
    ASSERT_EQ(name.GetLength(), 6);
    EXPECT_EQ(name[1], wchar_t(0xFC));
    // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
    // \xad escape. Reversing keeps each multi-byte character whole.
    QlString reversed("\xe4\xb8\xad" "a\xc3\xbc");
    EXPECT_STREQ(reversed.MakeReverse().Cstr(), "\xc3\xbc" "a\xe4\xb8\xad");
    QlString upper("\xe4\xb8\xad" "a\xc3\xbc" "b");
    // Only ASCII letters change; the two bytes of the lower-case u with diaeresis stay as they
    // are.
    EXPECT_STREQ(upper.MakeUpper().Cstr(), "\xe4\xb8\xad" "A\xc3\xbc" "B");

    // Pairs each code page with the charset number reported for it. Pages without a number of
    // their own, such as 1252, 1251 and 949, report 1.
    static const struct {
        int codePage;
        int charset;
    } cases[] = {{874, 222},  {932, 128},  {936, 134},  {950, 136}, {1250, 238}, {1253, 161}, {1254, 162},
                 {1255, 177}, {1256, 178}, {1257, 186}, {1252, 1},  {1251, 1},   {949, 1}};
    for (const auto& c : cases) {
        QlToolkit::SetAnsiCodePage(c.codePage);
        EXPECT_EQ(QlToolkit::GetCurCharset(), c.charset) << c.codePage;
    }
    // Greek: the narrow text converts as the code page says.
    QlToolkit::SetAnsiCodePage(1253);
    const QlStringW alpha{QlString("\xe1")};
    ASSERT_EQ(alpha.GetLength(), 1);
    EXPECT_EQ(alpha[0], wchar_t(0x03B1));
    // A page without a charset number of its own converts by its name.
    QlToolkit::SetAnsiCodePage(1252);
    QlString euro("\x80");
    // ChangeCharset converts the text in place. The string has the default charset, so its byte 80
    // is read through page 1252, where it is the euro sign.
    ASSERT_TRUE(euro.ChangeCharset(QlTextCodec::UTF8Charset));
    EXPECT_STREQ(euro.Cstr(), "\xe2\x82\xac");
    // Under 936 the default charset is GB18030 again.
    QlToolkit::SetAnsiCodePage(936);
    QlString zhong("\xd6\xd0");
    ASSERT_TRUE(zhong.ChangeCharset(QlTextCodec::UTF8Charset));
    EXPECT_STREQ(zhong.Cstr(), "\xe4\xb8\xad");
    // 0 reads the setting again.
    QlToolkit::SetAnsiCodePage(0);
    EXPECT_EQ(QlToolkit::GetAnsiCodePage(), 65001);
}

TEST(QlStringUTF8, Converts)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    const QlStringUTF8 utf8(kChineseGb, QlTextCodec::DefaultCharset);
    EXPECT_STREQ(utf8.Cstr(), kChineseUtf8);
    // The length counts bytes, not characters: two characters of three bytes each.
    EXPECT_EQ(utf8.GetLength(), 6);
    EXPECT_EQ(utf8.ToString(QlTextCodec::DefaultCharset), kChineseGb);
    EXPECT_EQ(QlStringUTF8("\x81", QlTextCodec::DefaultCharset).GetLength(), 0);  // truncated GB18030
    EXPECT_EQ(QlStringUTF8(QlString(), QlTextCodec::DefaultCharset).GetLength(), 0);
}

TEST(QlStringUCS2LE, ConvertsAndStreams)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    const QlStringUCS2LE empty;
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_EQ(Stored(empty), (std::vector<unsigned char>{0, 0, 0, 0}));

    const QlStringUCS2LE ab("ab", QlTextCodec::DefaultCharset);
    EXPECT_EQ(ab.GetLength(), 2);
    // The text ends with a zero unit that the length of 2 does not include.
    EXPECT_EQ(ab.Cstr()[2], 0);
    // The stored count is in bytes, so two units give 4, and each unit has its low byte first.
    EXPECT_EQ(Stored(ab), (std::vector<unsigned char>{4, 0, 0, 0, 0x61, 0, 0x62, 0}));

    const QlStringUCS2LE longer("longer text", QlTextCodec::DefaultCharset);
    // The target holds a longer text beforehand; nothing of it may remain after the two units are
    // read.
    const QlStringUCS2LE read = Loaded({4, 0, 0, 0, 0x61, 0, 0x62, 0}, longer);
    EXPECT_EQ(read.GetLength(), 2);
    EXPECT_EQ(read.ToString(QlTextCodec::DefaultCharset), "ab");

    // An odd count: the last byte forms a unit of its own.
    const QlStringUCS2LE odd = Loaded({3, 0, 0, 0, 0x61, 0, 0x62}, longer);
    ASSERT_EQ(odd.GetLength(), 2);
    EXPECT_EQ(odd.Cstr()[0], u'a');
    EXPECT_EQ(odd.Cstr()[1], u'b');

    const QlStringUCS2LE chinese(kChineseGb, QlTextCodec::DefaultCharset);
    ASSERT_EQ(chinese.GetLength(), 2);
    EXPECT_EQ(chinese.Cstr()[0], 0x4E2D);
    EXPECT_EQ(chinese.ToString(QlTextCodec::DefaultCharset), kChineseGb);
    EXPECT_EQ(QlStringUCS2LE("\x81", QlTextCodec::DefaultCharset).GetLength(), 0);
}

TEST(QlStringUCS2LE, CorruptCountFailsTheStream)
{
    const QlStringUCS2LE kept("kept", QlTextCodec::DefaultCharset);
    QlStreamStatus status = QlStreamOK;
    // The count is 0x7FFFFFFF, which is still positive as a signed int, so only a comparison with
    // the two bytes that follow can refuse it.
    const QlStringUCS2LE read = Loaded({0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0}, kept, &status);
    EXPECT_NE(status, QlStreamOK);
    EXPECT_EQ(read.ToString(QlTextCodec::DefaultCharset), "kept");
    // Here the count itself breaks off after two of its four bytes, and the old text of four units
    // remains.
    const QlStringUCS2LE shortCount = Loaded({4, 0}, kept, &status);
    EXPECT_NE(status, QlStreamOK);
    EXPECT_EQ(shortCount.GetLength(), 4);
}
