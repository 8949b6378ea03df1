/*
 * Fixes the behaviour of the narrow string: a run of bytes with its own length and a charset
 * number. The tests are independent of each other and mostly compare a call's result and the text
 * it leaves with literal values. Where the outcome depends on how bytes form characters, the test
 * keeps a QlTest::CodePage object alive to select page 936. Edge input such as null pointers,
 * negative or oversized indexes and embedded zero bytes takes up much of the checking, because
 * callers can rely on it being clamped or ignored as shown.
 */
#include "Base/QlString.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// Turns the pieces into std::string so that they can be compared with a braced list of expected
// values.
std::vector<std::string> Parts(const QlArray<QlString>& parts)
{
    std::vector<std::string> r;
    for (const QlString& p : parts)
        r.push_back(p.StdString());
    return r;
}

}  // namespace

TEST(QlString, ConstructionAndEmbeddedZeros)
{
    EXPECT_TRUE(QlString(static_cast<const char*>(nullptr)).IsEmpty());
    // Null text gives an empty string whatever length comes with it, and the charset starts at 1.
    EXPECT_TRUE(QlString(nullptr, 5).IsEmpty());
    EXPECT_EQ(1, QlString(nullptr, 5).GetCharset());
    EXPECT_TRUE(QlString('x', 0).IsEmpty());
    EXPECT_STREQ("xxx", QlString('x', 3));

    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    // The array has no terminator, so the length must be passed; it also keeps the zero in the
    // middle.
    QlString raw(bytes, 5);
    EXPECT_EQ(5, raw.GetLength());
    // Copying measures the text up to its first zero, so 5 bytes become 2. Assigning, moving and
    // appending below cut it in the same way, while construction from std::string keeps all 5.
    QlString copy(raw);
    EXPECT_EQ(2, copy.GetLength());
    QlString assigned;
    assigned = raw;
    EXPECT_EQ(2, assigned.GetLength());
    // std::move is needed here: a plain temporary would be built in place and the move constructor
    // never run.
    QlString moved(std::move(QlString(bytes, 5)));
    EXPECT_EQ(2, moved.GetLength());
    QlString appended("x");
    appended += raw;
    EXPECT_STREQ("xab", appended);
    EXPECT_EQ(5, QlString(std::string(bytes, 5)).GetLength());

    // Growing from 5 to 8 fills the new bytes with zeros. Index 7 is then the last valid one; 8
    // and -1 throw.
    raw.SetLength(8);
    EXPECT_EQ(0, raw[7]);
    EXPECT_THROW(raw.GetAt(8), std::out_of_range);
    EXPECT_THROW(raw[-1], std::out_of_range);
}

TEST(QlString, CharsetTravelsOnlyWithCopies)
{
    QlString s("abcdef");
    s.SetCharset(250);
    EXPECT_EQ(250, QlString(s).GetCharset());
    // A sum takes its charset from a string on the left. With a literal or a character on the
    // left, the result has the default of 1.
    EXPECT_EQ(250, (s + "x").GetCharset());
    EXPECT_EQ(1, ("x" + s).GetCharset());
    EXPECT_EQ(1, ('x' + s).GetCharset());
    for (const QlString& piece : {s.Left(2), s.Right(2), s.Mid(1), s.Mid(1, 2), s.SpanIncluding("abc")})
        EXPECT_EQ(1, piece.GetCharset());
    QlArray<QlString> parts;
    s.Split(parts, "c", true);
    EXPECT_EQ(1, parts[0].GetCharset());
    // Empty removes the text but leaves the charset in place.
    s.Empty();
    EXPECT_EQ(250, s.GetCharset());
}

TEST(QlString, CharBoundaryCutsNoCharacter)
{
    // "aé€" in UTF-8 is 1 + 2 + 3 bytes; in GB18030 "a", a pair, a
    // four-byte sequence and a pair.
    const QlString utf8("a\xC3\xA9\xE2\x82\xAC");
    const QlString gb("a\xB0\xA1\x81\x30\x81\x30\xB0\xA1");
    // The limit and the expected result count bytes. Under 250, a limit of 5 gives 3, as the last
    // character would end at 6. Under 134, a limit of 8 gives 7, as 1 + 2 + 4 fit and the next
    // pair ends at 9. Charset 204 cuts after any byte, so 2 stays 2. Limits of -1 and 99 are
    // clamped to 0 and to the length.
    struct Case {
        const QlString* text;
        int charset, limit, bytes;
    } cases[] = {
        {&utf8, 250, 0, 0},  {&utf8, 250, 1, 1}, {&utf8, 250, 2, 1}, {&utf8, 250, 3, 3},  {&utf8, 250, 5, 3},
        {&utf8, 250, 6, 6},  {&utf8, 250, 99, 6}, {&utf8, 250, -1, 0}, {&gb, 134, 2, 1},   {&gb, 134, 3, 3},
        {&gb, 134, 6, 3},    {&gb, 134, 7, 7},   {&gb, 134, 8, 7},   {&gb, 134, 9, 9},    {&utf8, 204, 2, 2},
        {&utf8, 1, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, c.text->CharBoundary(c.limit, c.charset)) << c.charset << " " << c.limit;
    // The default charset follows the ANSI code page.
    QlTest::CodePage gbk(936);
    // No charset is passed: under 936 the four-byte sequence would end at 7, so the cut falls back
    // to 3.
    EXPECT_EQ(3, gb.CharBoundary(6));
}

TEST(QlString, ExtractionClamps)
{
    const QlString abc("abc");
    // Counts and positions outside the text are clamped. A negative start in Mid becomes 0 without
    // shortening the count, so Mid(-2, 2) of "abcd" is "ab". The Span functions take a set of
    // characters, not a prefix, which is why "ba" matches "ab".
    struct Case {
        QlString got;
        const char* want;
    } cases[] = {
        {abc.Left(-1), ""},           {abc.Left(2), "ab"},     {abc.Left(10), "abc"},
        {abc.Right(0), ""},           {abc.Right(10), "abc"},  {abc.Right(2), "bc"},
        {abc.Mid(3, 0), ""},          {abc.Mid(-2), "abc"},    {QlString("abcd").Mid(-2, 2), "ab"},
        {abc.Mid(3), ""},             {abc.Mid(1, 99), "bc"},  {abc.SpanIncluding("ba"), "ab"},
        {abc.SpanIncluding("abc"), "abc"}, {abc.SpanExcluding("c"), "ab"}, {abc.SpanExcluding("xyz"), "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, c.got.StdString());
}

TEST(QlString, Editing)
{
    QlString s("abcd");
    // Delete and Insert return the new length, not the number of bytes changed. Here -3 becomes 0
    // and two of four bytes go, leaving 2.
    EXPECT_EQ(2, s.Delete(-3, 2));
    EXPECT_STREQ("cd", s);
    s = "abcd";
    EXPECT_EQ(4, s.Delete(4, 1));
    EXPECT_EQ(4, s.Delete(1, 0));
    // An index past the end appends, and a negative one, as below, inserts at the front.
    EXPECT_EQ(7, s.Insert(99, "xyz"));
    EXPECT_STREQ("abcdxyz", s);
    EXPECT_EQ(9, s.Insert(-4, '-', 2));
    EXPECT_STREQ("--abcdxyz", s);
    // Remove and Replace return the number of hits instead of the length.
    EXPECT_EQ(2, s.Remove('-'));

    s = "aba";
    EXPECT_EQ(2, s.Replace("a", "aa"));  // no rescan of the inserted text
    EXPECT_STREQ("aabaa", s);
    // An empty or null search text, a null replacement or two equal characters change nothing and
    // count as 0. The four hits further down show that "aabaa" is still intact.
    EXPECT_EQ(0, s.Replace("", "x"));
    EXPECT_EQ(0, s.Replace(nullptr, "x"));
    EXPECT_EQ(0, s.Replace("a", nullptr));
    EXPECT_EQ(0, s.Replace('a', 'a'));
    EXPECT_EQ(4, s.Replace('a', 'b'));
    EXPECT_STREQ("bbbbb", s);
    s = "one two one";
    EXPECT_EQ(2, s.Replace("one", ""));
    EXPECT_STREQ(" two ", s);
}

TEST(QlString, CaseReverseTrim)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    // Under GB18030 the byte 196 starts a pair, so the last 'a' is its second half. Upper-casing
    // it would turn the pair into another character.
    const char mixed[] = {'a', 'b', char(196), 'a', 0};
    QlString up(mixed);
    up.MakeUpper();
    EXPECT_EQ((std::string{'A', 'B', char(196), 'a'}), up.StdString());
    QlString low("AbC");
    EXPECT_STREQ("abc", low.MakeLower());

    // Reversing has to move B0 A1 as one unit; swapping single bytes would give A1 B0.
    QlString rev(std::string{'a', char(0xB0), char(0xA1), 'b'});
    rev.MakeReverse();
    EXPECT_EQ((std::string{'b', char(0xB0), char(0xA1), 'a'}), rev.StdString());

    QlString dashes("---");
    EXPECT_TRUE(dashes.TrimLeft('-').IsEmpty());
    QlString blanks(" \t\r\n");
    EXPECT_TRUE(blanks.TrimRight().IsEmpty());
    QlString padded("  x y \n");
    EXPECT_STREQ("x y", padded.TrimLeft().TrimRight());
    QlString set("xyaxy");
    // The argument is a set of characters, so their order does not matter.
    EXPECT_STREQ("a", set.TrimLeft("yx").TrimRight("xy"));
    EXPECT_STREQ("a", set.TrimLeft(static_cast<const char*>(nullptr)));
}

TEST(QlString, Search)
{
    const QlString s("abcabc");
    EXPECT_EQ(1, s.Find('b'));
    // The start index is included and the result still counts from the beginning of the string:
    // from 2 on, the next 'b' is at 4.
    EXPECT_EQ(4, s.Find('b', 2));
    EXPECT_EQ(-1, s.Find('z'));
    EXPECT_EQ(3, s.Find("abc", 1));
    // Only "bc" is left from index 4, too short to match.
    EXPECT_EQ(-1, s.Find("abc", 4));
    EXPECT_EQ(5, s.ReverseFind('c'));
    EXPECT_EQ(2, s.FindOneOf("xc"));
    EXPECT_EQ(-1, s.FindOneOf("xyz"));
}

TEST(QlString, ComparisonAndHash)
{
    EXPECT_EQ(0, QlString("abc").CompareNoCase("ABC"));
    EXPECT_EQ(1, QlString("abcd").CompareNoCase("ABC"));
    // The letters differ without regard to case, and the result is the difference of the original
    // bytes, 98 - 65 = 33. Folded letters would give 1.
    EXPECT_EQ(33, QlString("b").CompareNoCase("A"));
    // Only ASCII letters are folded; C1 and E1 are an upper and lower case pair in some
    // single-byte code pages, but stay different here.
    EXPECT_NE(0, QlString(std::string{'x', char(0xC1)}).CompareNoCase(QlString(std::string{'x', char(0xE1)})));
    EXPECT_LT(QlString("ab").Compare("abc"), 0);
    EXPECT_GT(QlString(std::string{char(0xC1)}).Compare("a"), 0);  // bytes compare unsigned
    EXPECT_TRUE(QlString("ab") < QlString("b"));
    EXPECT_TRUE(QlString("ab") == "ab");
    EXPECT_TRUE(QlString() == static_cast<const char*>(nullptr));

    EXPECT_EQ(0u, QlString().HashVal());
    EXPECT_EQ(97u, QlString("a").HashVal());
    // The hash starts at 0 and does h * 33 ^ byte for each byte: 97 * 33 = 3201, and 3201 ^ 98 =
    // 3299.
    EXPECT_EQ((97u * 33u) ^ 98u, QlString("ab").HashVal());
    EXPECT_EQ(0xFFFFFF80u, QlString(std::string{char(0x80)}).HashVal());  // signed bytes
}

TEST(QlString, NumbersFromText)
{
    EXPECT_EQ(31u, QlString("0x1F").ToULong(16));
    EXPECT_EQ(31u, QlString("1F").ToULong(16));
    // A minus sign between digits is skipped, so "1-F" reads as 1F. ToLong does the same with
    // "12-3", while minus signs in front, even two, make the number negative once.
    EXPECT_EQ(31u, QlString("1-F").ToULong(16));
    // Base 8 is not handled by ToULong and gives 0 instead of 15.
    EXPECT_EQ(0u, QlString("17").ToULong(8));
    EXPECT_EQ(-12, QlString("  --12").ToLong(10));
    EXPECT_EQ(123, QlString("12-3").ToLong(10));
    EXPECT_EQ(0, QlString("").ToLong(10));

    EXPECT_EQ(-42, QlString("  -42abc").ToInt());
    EXPECT_EQ(255, QlString("ff").ToInt(16));
    // ToInt stops at the first character that is no digit and clamps to the int range when the
    // number is too large.
    EXPECT_EQ(2147483647, QlString("99999999999").ToInt());
    // The negative number wraps to the largest unsigned value, the same one that overflow is
    // clamped to below.
    EXPECT_EQ(4294967295u, QlString("-1").ToUInt());
    EXPECT_EQ(4294967295u, QlString("99999999999").ToUInt());
    EXPECT_DOUBLE_EQ(1.5, QlString("1.5e0x").ToDouble());
    EXPECT_FLOAT_EQ(0.25f, QlString("0.25").ToFloat());
}

TEST(QlString, NumbersToText)
{
    EXPECT_STREQ("0XFF", QlString::From(255, 16));
    EXPECT_STREQ("0", QlString::From(0, 10));
    EXPECT_STREQ("-5", QlString::From(-5, 10));
    // The value is widened to 64 bits before conversion, so -1 has sixteen hex digits, not eight.
    EXPECT_EQ("0X" + std::string(16, 'F'), QlString::From(-1, 16).StdString());
    EXPECT_STREQ("4294967295", QlString::From(4294967295u, 10));
    // Written as a subtraction because 9223372036854775808 does not fit in a long long literal.
    EXPECT_STREQ("-9223372036854775808", QlString::From(-9223372036854775807LL - 1, 10));
    EXPECT_STREQ("101", QlString::From(5, 2));
    EXPECT_TRUE(QlString::From(5, 0).IsEmpty());  // no such base
}

TEST(QlString, FormatGrowsAndIgnoresTheLocale)
{
    QlString s;
    const std::string longArg(300, 'q');
    s.Format("%s", longArg.c_str());
    EXPECT_EQ(longArg, s.StdString());
    // 300 + 1 + 300 characters, and none may be lost when the buffer has to grow.
    s.Format("%s|%s", longArg.c_str(), longArg.c_str());
    EXPECT_EQ(601, s.GetLength());
    s.SetCharset(250);
    // Format replaces the text only; the charset set before stays.
    s.Format("%d", 7);
    EXPECT_STREQ("7", s);
    EXPECT_EQ(250, s.GetCharset());
    s.Format(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());

}

TEST(QlString, NumbersIgnoreTheProcessLocale)
{
    // Copied into a string because later setlocale calls may overwrite the text that the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    bool found = false;
    // setlocale returns null and changes nothing for a locale that is not installed, so the loop
    // stops at the first one that works. If none does, there is nothing to restore before
    // skipping.
    for (const char* name : locales)
        if ((found = std::setlocale(LC_ALL, name) != nullptr))
            break;
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    QlString s;
    s.Format("%.1f", 1.5);
    const double parsed = QlString("1.5").ToDouble();
    // The locale is process-wide, so it is put back before the checks, once both results are in
    // hand.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_STREQ("1.5", s);
    EXPECT_DOUBLE_EQ(1.5, parsed);
}

TEST(QlString, Split)
{
    // With whole set, the separator is one string and empty parts are kept. Without it, the
    // separator is a set of characters and empty parts are dropped: ",;a;;b," gives just "a" and
    // "b". Empty text therefore yields one empty part or none.
    struct Case {
        const char* text;
        const char* separator;
        bool whole;
        std::vector<std::string> parts;
    } cases[] = {
        {"a,,b", ",", false, {"a", "b"}},
        {"a,,b", ",", true, {"a", "", "b"}},
        {"a,b,", ",", true, {"a", "b", ""}},
        {"", ",", true, {""}},
        {"", ",", false, {}},
        {",;a;;b,", ",;", false, {"a", "b"}},
        {"a<>b<>c", "<>", true, {"a", "b", "c"}},
        {"abc", "", true, {"abc"}},  // an empty separator cuts nowhere
        {"abc", "", false, {"abc"}},
    };
    for (const Case& c : cases) {
        QlArray<QlString> parts;
        // The old entry must be gone afterwards, as Split clears the array before filling it.
        parts.Add("stale");
        const int n = QlString(c.text).Split(parts, c.separator, c.whole);
        EXPECT_EQ(static_cast<int>(c.parts.size()), n) << c.text << " / " << c.separator;
        EXPECT_EQ(c.parts, Parts(parts)) << c.text << " / " << c.separator;
    }
}
