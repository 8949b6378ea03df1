// The attribute sets: what applying one writes over a given state, the
// builders' edge cases, the alignment table and the fill-pattern texts.
#include "QlEPSAttributes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>

using Qel::QlEPSAttributes;

namespace {

// The state a writer holds after opening: Times-Roman 10, width 1, grey 0.
QlEPSAttributes AttributesTestInitial()
{
    // ApplyTo has two effects: it updates the state t and appends text to the string. These four
    // calls are made for the state alone, so their text is dropped. Rows in the table lean on it:
    // a rejected name with size 14 gives "/Times-Roman 14  sf" because the name is taken from
    // here.
    QlEPSAttributes t;
    std::string ignored;
    QlEPSAttributes().TextAlign(12).ApplyTo(t, ignored);
    QlEPSAttributes().Font("Times-Roman", 10).ApplyTo(t, ignored);
    QlEPSAttributes().LineWidth(1).ApplyTo(t, ignored);
    QlEPSAttributes().Gray(0).ApplyTo(t, ignored);
    return t;
}

// One row of the table test. Its sets are applied to a single state, so a repeated set shows
// whether an equal value is written again. A null expected text turns that comparison off; the
// overlong name and dash use it and are compared after the loop instead.
struct AttributesTestCase {
    const char* name;
    std::vector<QlEPSAttributes> sets;  // applied one after the other
    const char* written;
    const char* warning;  // printed on the standard output, "" for none
};

}  // namespace

TEST(QlEPSAttributes, ApplyingWritesOnlyWhatTheRulesSay)
{
    const QlEPSAttributes n;
    const std::string longName(200, 'F');
    const std::string longDash(100, '1');
    // Text is compared exactly, down to the two spaces before sf. Equal components select sg,
    // others sc. Oblique at size 10 puts 3, three tenths of the size, third in the matrix. A name
    // made of delimiters alone falls back to Times-Roman, even after Courier. A dash token counts
    // when it is a finite unsigned number: of 3, -2, +1, 1e5, .5, 5., e, 1e, 1e999 and 2.5.1, just
    // 3, 1e5, .5 and 5. survive.
    const AttributesTestCase cases[] = {
        {"width each time", {n.LineWidth(2), n.LineWidth(2)}, "2 sw\n2 sw\n", ""},
        {"negative width unset", {n.LineWidth(-3)}, "", ""},
        {"NaN width unset", {n.LineWidth(NAN)}, "", ""},
        {"join once", {n.LineJoin(1), n.LineJoin(1)}, "1 sj\n", ""},
        {"cap once", {n.LineCap(2), n.LineCap(2), n.LineCap(1)}, "2 sp\n1 sp\n", ""},
        {"grey with sg", {n.Color(0.5f, 0.5f, 0.5f)}, "0.5 sg\n", ""},
        {"colour with sc, each time", {n.Color(1, 0, 0.25f), n.Color(1, 0, 0.25f)}, "1 0 0.25 sc\n1 0 0.25 sc\n", ""},
        {"clamped colour", {n.Color(1.5f, 0, 0)}, "1 0 0 sc\n", ""},
        {"clamped grey", {n.Gray(-0.5f)}, "0 sg\n", ""},
        {"font", {n.Font("Helvetica", 12)}, "/Helvetica 12  sf\n", ""},
        {"same font twice", {n.Font("Helvetica", 12), n.Font("Helvetica", 12)}, "/Helvetica 12  sf\n", ""},
        {"name with - ignored", {n.Font("-Courier", -1)}, "", ""},
        {"name with - ignored, size taken", {n.Font("-Courier", 14)}, "/Times-Roman 14  sf\n", ""},
        {"size below 1 ignored", {n.Font(nullptr, 0.5f)}, "", ""},
        {"oblique", {n.Font("Helvetica", 10).Oblique(true)}, "/Helvetica [ 10 0 3 10 0 0 ] sf\n", ""},
        {"name delimiters dropped", {n.Font("Bad/(Na me)%\n<x>", 10)}, "/BadNamex 10  sf\n", ""},
        {"name of delimiters only", {n.Font("Courier", 10), n.Font("()/ %", 10)},
         "/Courier 10  sf\n/Times-Roman 10  sf\n", ""},
        {"long name cut", {n.Font(longName.c_str(), 10)}, nullptr, ""},
        {"alignment writes nothing", {n.TextAlign(14)}, "", ""},
        {"solid dash", {n.DashKind(0, 1), n.DashKind(0, 1)}, "[ ] 0 sd\n", ""},
        {"no line writes nothing", {n.DashKind(4, 1)}, "", ""},
        {"dash text", {n.Dash("3 2", 1), n.Dash("3 2", 1)}, "[3 2] 1 sd\n", ""},
        {"dash negative offset as 0", {n.Dash("3 2", -5)}, "[3 2] 0 sd\n", ""},
        {"dash then solid again", {n.DashKind(0, 1), n.Dash("4 4", 0), n.DashKind(0, 1)},
         "[ ] 0 sd\n[4 4] 0 sd\n[ ] 0 sd\n", ""},
        {"dash keeps its numbers", {n.Dash("3 ] pop (x) 2", 0)}, "[3 2] 0 sd\n", ""},
        {"dash numbers only", {n.Dash(" 3 -2 +1 1e5 .5 5. e 1e 1e999 2.5.1 ", 0)}, "[3 1e5 .5 5.] 0 sd\n", ""},
        {"dash of zeros is solid", {n.Dash("0 0.0", 0)}, "[] 0 sd\n", ""},
        {"long dash cut", {n.Dash(longDash.c_str(), 0)}, nullptr, ""},
        {"background writes nothing", {n.PatternBackground(1, 1, 0)}, "", ""},
        {"no fill writes nothing", {n.NoFill(), n.NoFill()}, "", ""},
        {"tile without a step writes nothing", {n.HatchPattern(0, 0, 0), n.CrossPattern(1, -1)}, "", ""},
        {"NaN pattern sizes", {n.DiagonalPattern(NAN, NAN)}, "", ""},
    };
    for (const AttributesTestCase& c : cases) {
        SCOPED_TRACE(c.name);
        QlEPSAttributes t = AttributesTestInitial();
        std::string out;
        // The table is already built here, so the warnings its builders print for 1.5 or -0.5 fall
        // outside the capture. That is why the clamped rows expect no warning either: applying a
        // set prints nothing.
        testing::internal::CaptureStdout();
        for (const QlEPSAttributes& s : c.sets) {
            s.ApplyTo(t, out);
        }
        // The capture has to end before the checks, because a failed check reports on the same
        // standard output.
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.written) {
            EXPECT_EQ(out, c.written);
        }
        EXPECT_EQ(printed, c.warning);
    }

    // The builders print the clamping warnings.
    testing::internal::CaptureStdout();
    // Red is clamped from 1.5 to 1 and then becomes 0 when Gray(-0.5) replaces the colour. The
    // background's 2 stays at its clamped 1, since Gray leaves the background alone.
    QlEPSAttributes clamped = n.Color(1.5f, 0, -2).PatternBackground(0, 2, 0.5f).Gray(-0.5f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CreEPS: at least one of the RGB components (1.50,0.00,-2.00) exceeds the range [0,1] and will be "
              "truncated\n"
              "CreEPS: at least one of the RGB components (0.00,2.00,0.50) exceeds the range [0,1] and will be "
              "truncated\n"
              "CreEPS: grayscale value -0.50 is out of range and will be truncated\n");
    EXPECT_EQ(clamped.m_fRed, 0.0f);
    testing::internal::CaptureStdout();
    // NaN compares false with both bounds, so a plain range test would let it through. It has to
    // end as 0, and infinity as 1.
    QlEPSAttributes notANumber = n.Color(NAN, 0.5f, INFINITY);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(notANumber.m_fRed, 0.0f);
    EXPECT_EQ(notANumber.m_fBlue, 1.0f);
    EXPECT_EQ(clamped.m_fBackGreen, 1.0f);
    testing::internal::CaptureStdout();
    n.Color(0, 0.5f, 1).Gray(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Names and dash texts keep their first 99 bytes.
    QlEPSAttributes t = AttributesTestInitial();
    std::string out;
    n.Font(longName.c_str(), 10).ApplyTo(t, out);
    EXPECT_EQ(out, "/" + std::string(99, 'F') + " 10  sf\n");
    out.clear();
    n.Dash(longDash.c_str(), 0).ApplyTo(t, out);
    EXPECT_EQ(out, "[" + std::string(99, '1') + "] 0 sd\n");
}

TEST(QlEPSAttributes, BuildersAndTheAlignmentTable)
{
    const QlEPSAttributes n;
    EXPECT_EQ(n.m_fWidth, -1);
    EXPECT_STREQ(n.m_szFontName, "-1");
    EXPECT_EQ(n.m_nPattern, -1);

    // Angles come in degrees and are stored in radians, first brought into the range from 0 up to
    // but not including 180, since a line looks the same after a half turn: -45 + 180 = 135, 180 -
    // 180 = 0 and -400 + 540 = 140.
    QlEPSAttributes hatch = n.HatchPattern(1, 2, -45);
    EXPECT_EQ(hatch.m_nPattern, 2);
    EXPECT_FLOAT_EQ(hatch.m_fPatternAngle, static_cast<float>(135 * 0.017453292519943295));
    EXPECT_FLOAT_EQ(n.HatchPattern(1, 2, 180).m_fPatternAngle, 0.0f);
    EXPECT_FLOAT_EQ(n.HatchPattern(1, 2, -400).m_fPatternAngle, static_cast<float>(140 * 0.017453292519943295));
    EXPECT_FLOAT_EQ(n.DiagonalPattern(1, 2).m_fPatternAngle, 0.7853982f);
    EXPECT_EQ(n.CrossPattern(1, 2).m_nPattern, 3);
    EXPECT_EQ(n.TextAlign(14).m_nAlign, 14);
    EXPECT_EQ(n.TextAlign(0x1f).m_nAlign, 15);

    // A code is four times its horizontal part plus its vertical part. The horizontal parts 0 to 3
    // give l, c, r and l again, the vertical ones n, b, c and t. So 9 = 2 * 4 + 1 is rb, and 14 =
    // 3 * 4 + 2 is lc.
    const char* suffixes[16] = {"ln", "lb", "lc", "lt", "cn", "cb", "cc", "ct",
                                "rn", "rb", "rc", "rt", "ln", "lb", "lc", "lt"};
    // Same split, but a centred part has no letter, so code 6 is a bare brace, and the n column
    // has \smash after the brace.
    const char* boxes[16] = {"[l]{\\smash", "[lb]{", "[l]{", "[lt]{", "{\\smash", "[b]{", "{", "[t]{",
                             "[r]{\\smash", "[rb]{", "[r]{", "[rt]{", "[l]{\\smash", "[lb]{", "[l]{", "[lt]{"};
    for (int code = 0; code < 16; ++code) {
        EXPECT_STREQ(QlEPSAttributes::AlignSuffix(code), suffixes[code]) << code;
        EXPECT_STREQ(QlEPSAttributes::AlignLatexBox(code), boxes[code]) << code;
    }
}

TEST(QlEPSAttributes, FillPatternTexts)
{
    const std::string head = "<<\n/PatternType 1 /PaintType 1 /TilingType 1\n";
    const std::string tail = " y end }\n>>\nmatrix makepattern\n/Pattern setcolorspace setcolor\n";
    // With width 1 and gap 2 the step is 3, and a horizontal line's centre lies half a width below
    // the tile's top: 3 - 0.5 = 2.5. Slanted lines need a square tile of 3 * sqrt(2) = 4.24264.
    // Their neighbours are drawn too, as they pass through the tile's other corners and the
    // strokes would be notched there without them. A background fills the tile before the lines.
    // The trailing space after y in some texts is part of the byte comparison.
    struct {
        const char* name;
        QlEPSAttributes set;
        std::string text;
    } cases[] = {
        {"hatch 0", QlEPSAttributes().HatchPattern(1, 2, 0),
         "/BBox[0  0 3 3]\n/XStep 3 /YStep 3\n/PaintProc { begin x 0 0 0 sc x 1 sw 0 2.5 m 3 2.5 l s y"},
        {"hatch 90", QlEPSAttributes().HatchPattern(1, 2, 90),
         "/BBox[0  0 3 5]\n/XStep 3 /YStep 5\n/PaintProc { begin x 0 0 0 sc x 1 sw 0.5 0 m 0.5 5 l s y "},
        {"hatch 45", QlEPSAttributes().HatchPattern(1, 2, 45),
         "/BBox[0  0 4.24264 4.24264]\n/XStep 4.24264 /YStep 4.24264\n/PaintProc { begin x 0 0 0 sc x 1 sw 0 0 m "
         "4.24264 4.24264 l s -4.24264 0 m 4.24264 8.48528 l s 0 -4.24264 m 8.48528 4.24264 l s y "},
        {"hatch 135", QlEPSAttributes().HatchPattern(1, 2, 135),
         "/BBox[0  0 4.24264 4.24264]\n/XStep 4.24264 /YStep 4.24264\n/PaintProc { begin x 0 0 0 sc x 1 sw 0 "
         "4.24264 m 4.24264 0 l s 0 8.48528 m 8.48528 0 l s -4.24264 4.24264 m 4.24264 -4.24264 l s y "},
        {"cross", QlEPSAttributes().CrossPattern(1, 2),
         "/BBox[0  0 3 3]\n/XStep 3 /YStep 3\n/PaintProc { begin x 0 0 0 sc x 1 sw 0 2.5 m 3 2.5 l s 0.5 3 m 0.5 0 "
         "l s y"},
        {"diagonal", QlEPSAttributes().DiagonalPattern(1, 2),
         "/BBox[0  0 4.24264 4.24264]\n/XStep 4.24264 /YStep 4.24264\n/PaintProc { begin x 0 0 0 sc x 1 sw 0 0 m "
         "4.24264 4.24264 l s -4.24264 0 m 4.24264 8.48528 l s 0 -4.24264 m 8.48528 4.24264 l s 0 4.24264 m "
         "4.24264 0 l s -4.24264 4.24264 m 4.24264 -4.24264 l s 0 8.48528 m 8.48528 0 l s y"},
        {"cross on a background", QlEPSAttributes().PatternBackground(1, 1, 0).CrossPattern(1, 2),
         "/BBox[0  0 3 3]\n/XStep 3 /YStep 3\n/PaintProc { begin x 1 1 0 sc 0 0 3 3 rf 0 0 0 sc x 1 sw 0 2.5 m 3 "
         "2.5 l s 0.5 3 m 0.5 0 l s y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlEPSAttributes t = AttributesTestInitial();
        std::string out;
        c.set.ApplyTo(t, out);
        EXPECT_EQ(out, head + c.text + tail);
        // The same pattern again writes nothing; a hatch at another angle does.
        out.clear();
        c.set.ApplyTo(t, out);
        EXPECT_EQ(out, "");
    }
    // These hatches differ in the angle alone, so the angle must take part when a set is compared
    // with the state.
    QlEPSAttributes t = AttributesTestInitial();
    std::string out;
    QlEPSAttributes().HatchPattern(1, 2, 0).ApplyTo(t, out);
    out.clear();
    QlEPSAttributes().HatchPattern(1, 2, 90).ApplyTo(t, out);
    EXPECT_NE(out.find("/BBox[0  0 3 5]"), std::string::npos);
}

TEST(QlEPSAttributes, NumbersInTheCLocale)
{
    // A null name only queries. The answer is copied because a later setlocale call may overwrite
    // the string behind the pointer.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8")) {
        GTEST_SKIP() << "no de_DE locale installed";
    }
    QlEPSAttributes t = AttributesTestInitial();
    std::string out;
    QlEPSAttributes().LineWidth(0.5f).Color(0.25f, 0.5f, 0.75f).ApplyTo(t, out);
    // The locale belongs to the whole process, so it is put back before the check; later tests
    // would otherwise run with a decimal comma, which here would turn 0.5 into 0,5.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(out, "0.5 sw\n0.25 0.5 0.75 sc\n");
}
