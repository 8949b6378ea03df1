// The EPS writer's text: the document template, path words, rectangles,
// texts, images and their ASCII85 data, the PATH-mode refusals, the LaTeX
// companion, and the failures of files that cannot be made or written.
#include "PSGraphicsTestSupport.h"
#include "QlEPSFormat.h"
#include "QlEPSWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <limits>
#include <string>
#include <vector>

using Qel::QlEPSAttributes;
using Qel::QlEPSWriter;
using namespace PSGraphicsTest;

namespace {

// The document of a writer opened over the box and finalized at once, with
// its creation date line masked.
const char* const kWriterTestEmptyDocument[] = {
    "%!PS-Adobe-3.0 EPSF-3.0",
    "%%BoundingBox: 2 5 283 141",
    "%%HiResBoundingBox: 2.83464 5.66928 283.464 141.732",
    "%%Creator: Qel  200 ",
    "<date>",
    "%%EndComments",
    "%%Create by Vornel Qel , ",
    "%%Page: 1 1",
    "gsave",
    "/a {arc} bind def", "/an {arcn} bind def", "/at {arct} bind def", "/c {closepath} bind def",
    "/cc {concat} bind def", "/cp {clip} bind def", "/ct {curveto} bind def", "/ec {eoclip} bind def",
    "/ef {eofill} bind def", "/f {fill} bind def", "/sf\t{selectfont}bind def",
    "/fss {findfont exch scalefont setfont} bind def", "/ic {initclip} bind def",
    "/im {/OriginalCTM load setmatrix} bind def", "/l {lineto} bind def", "/m {moveto} bind def",
    "/n {newpath} bind def", "/o {dup 3 index add 2 index m 0 360 a c} bind def", "/rct {rcurveto} bind def",
    "/rf {rectfill} bind def", "/rl {rlineto} bind def", "/rm {rmoveto} bind def", "/rs {rectstroke} bind def",
    "/rc {rectclip} bind def", "/r {rotate} bind def", "/s {stroke} bind def", "/sc {setrgbcolor} bind def",
    "/sd {setdash} bind def", "/sg {setgray} bind def", "/sj {setlinejoin} bind def", "/sl {scale} bind def",
    "/sp {setlinecap} bind def", "/sw {setlinewidth} bind def", "/t {translate} bind def", "/x {gsave} bind def",
    "/y {grestore} bind def", "/ms {matrix currentmatrix} bind def", "/ml {setmatrix} bind def",
    "/ea {ms 8 1 roll t r sl 0 0 1 5 -2 roll a ml} bind def",
    "/ean {ms 8 1 roll t r sl 0 0 1 5 -2 roll an ml} bind def",
    "/e {ms 6 1 roll t r sl 1 0 m 0 0 1 0 360 a c ml} bind def",
    "/tacwh {x n 0 0 m dup true charpath pathbbox 3 -1 roll 4 2 roll exch sub 3 1 roll y} bind def",
    "/ta {m tacwh} bind def",
    "/talb {ta neg 0 exch rmoveto pop pop show} bind def",
    "/tacb {ta neg 0 exch rmoveto pop 2 div neg 0 rmoveto show} bind def",
    "/tarb {ta neg 0 exch rmoveto pop neg 0 rmoveto show} bind def",
    "/taln {ta pop pop pop show} bind def",
    "/tacn {ta pop pop 2 div neg 0 rmoveto show} bind def",
    "/tarn {ta pop pop neg 0 rmoveto show} bind def",
    "/talc {ta add neg 2 div 0 exch rmoveto pop show} bind def",
    "/talch {ta add neg 2 div 0 exch rmoveto pop x dup false charpath  stroke y} bind def",
    "/tacc {ta add neg 2 div 0 exch rmoveto 2 div neg 0 rmoveto show} bind def",
    "/tarc {ta add neg 2 div 0 exch rmoveto neg 0 rmoveto show} bind def",
    "/talt {ta pop neg 0 exch rmoveto pop show} bind def",
    "/talth {ta pop neg 0 exch rmoveto pop x dup false charpath  stroke y} bind def",
    "/tact {ta pop neg 0 exch rmoveto 2 div neg 0 rmoveto show} bind def",
    "/tacth {ta pop neg 0 exch rmoveto 2 div neg 0 rmoveto x dup false charpath stroke y} bind def",
    "/tart {ta pop neg 0 exch rmoveto neg 0 rmoveto show} bind def",
    "/tw {x 0 0 moveto true charpath pathbbox 3 1 roll 4 1 roll pop pop sub y} bind def",
    "/tar {m tacwh x 5 -1 roll r} bind def",
    "/tarlb {tar neg 0 exch rmoveto pop pop show y} bind def",
    "/tarcb {tar neg 0 exch rmoveto pop 2 div neg 0 rmoveto show y} bind def",
    "/tarrb {tar neg 0 exch rmoveto pop neg 0 rmoveto show y} bind def",
    "/tarln {tar pop pop pop show y} bind def",
    "/tarcn {tar pop pop 2 div neg 0 rmoveto show y} bind def",
    "/tarrn {tar pop pop neg 0 rmoveto show y} bind def",
    "/tarlc {tar add neg 2 div 0 exch rmoveto pop show y} bind def",
    "/tarlch {tar add neg 2 div 0 exch rmoveto pop x dup false charpath stroke y y} bind def",
    "/tarcc {tar add neg 2 div 0 exch rmoveto 2 div neg 0 rmoveto show y} bind def",
    "/tarrc {tar add neg 2 div 0 exch rmoveto neg 0 rmoveto show y} bind def",
    "/tarlt {tar pop neg 0 exch rmoveto pop show y} bind def",
    "/tarlth {tar pop neg 0 exch rmoveto pop x dup false charpath stroke y y} bind def",
    "/tarct {tar pop neg 0 exch rmoveto 2 div neg 0 rmoveto show y} bind def",
    "/tarcth {tar pop neg 0 exch rmoveto 2 div neg 0 rmoveto x dup false charpath stroke y y} bind def",
    "/tarrt {tar pop neg 0 exch rmoveto neg 0 rmoveto show y} bind def",
    "/epsb {/b4_Inc_state save def /dict_count countdictstack def /op_count count 1 sub def userdict begin "
    "/showpage { } def 0 setgray 0 setlinecap 1 setlinewidth 0 setlinejoin 10 setmiterlimit [ ] 0 setdash newpath "
    "/languagelevel where {pop languagelevel 1 ne {false setstrokeadjust false setoverprint } if } if} bind def",
    "/epse {count op_count sub {pop} repeat countdictstack dict_count sub {end} repeat b4_Inc_state restore} bind "
    "def",
    "/latin {dup findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall /Encoding "
    "ISOLatin1Encoding def currentdict end definefont pop} bind def",
    "/Courier-Bold latin", "/Times-Roman latin", "/Times-Italic latin", "/Times-Bold latin",
    "/Times-BoldItalic latin", "/Helvetica latin", "/Helvetica-Oblique latin", "/Helvetica-Bold latin",
    "/Helvetica-BoldOblique latin", "/Courier latin", "/Courier-Oblique latin", "/Courier-Bold latin",
    "/Courier-BoldOblique latin",
    "",
    "0.283464 0.283464 sl",
    "<< /OriginalCTM matrix currentmatrix >> begin",
    "/Times-Roman 10  sf",
    "1 sw",
    "0 sg",
    "y",
    "end",
    "%%PageTrailer",
    "%%Trailer",
    "%%EOF",
};

// Splits at each newline. The newline that ends the text adds no empty last line, but empty lines
// inside are kept, as the template holds one: "a\n\nb\n" gives "a", "" and "b". An empty text
// gives no lines at all, so a caller that indexes the result must know there is text.
std::vector<std::string> WriterTestLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline still counts. The end is then the text's size, and
            // start moves one past it, which ends the loop.
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The body a writer makes when the steps run between opening and finalizing,
// with what it printed on the standard output.
std::string WriterTestBody(const std::function<void(QlEPSWriter&)>& steps, std::string* printed = nullptr)
{
    TempDir dir;
    const std::string path = dir.File("body.eps");
    QlEPSWriter w;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string. A failed Open is reported, but the steps still
    // run.
    EXPECT_TRUE(w.Open(path.c_str(), 0, 0, 1000, 1000, false));
    // The capture covers the steps alone, not Open or Finalize. gtest allows one capture of the
    // standard output at a time, so a step must not start its own, and the captured text has to be
    // fetched below even when the caller did not ask for it.
    testing::internal::CaptureStdout();
    steps(w);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) {
        *printed = out;
    }
    // The file is read back only after Finalize, which completes and closes it.
    EXPECT_TRUE(w.Finalize());
    return Body(ReadAll(path));
}

}  // namespace

// Compares a whole document line by line with the template above, then checks the box comments for
// other corners. The box is given as two corners, not as a corner and a size, and is scaled by
// 0.283464: 10 becomes 2.83464 and 1000 becomes 283.464. The integer box drops the fractions,
// giving 2 5 283 141.
TEST(QlEPSWriter, DocumentOpenedAndFinalizedAtOnce)
{
    TempDir dir;
    const std::string path = dir.File("empty.eps");
    QlEPSWriter w;
    ASSERT_TRUE(w.Open(path.c_str(), 10, 20, 1000, 500, false));
    EXPECT_TRUE(w.IsOpen());
    EXPECT_FALSE(w.IsPathMode());
    EXPECT_TRUE(w.Finalize());
    EXPECT_FALSE(w.IsOpen());
    std::vector<std::string> lines = WriterTestLines(ReadAll(path));
    const size_t expected = sizeof kWriterTestEmptyDocument / sizeof kWriterTestEmptyDocument[0];
    // Must stop the test on a mismatch, because the lines below index the vector by the template's
    // length.
    ASSERT_EQ(lines.size(), expected);
    // The date is ctime's: "Www Mmm dd hh:mm:ss yyyy".
    EXPECT_EQ(lines[4].rfind("%%CreationDate: ", 0), 0u);
    EXPECT_EQ(lines[4].size(), std::string("%%CreationDate: ").size() + 24);
    // The date's form has been checked by now, so the line is replaced by the template's mask and
    // can go through the same comparison as the others.
    lines[4] = "<date>";
    for (size_t i = 0; i < expected; ++i) {
        EXPECT_EQ(lines[i], kWriterTestEmptyDocument[i]) << "line " << i + 1;
    }
    // A second Finalize does nothing.
    EXPECT_TRUE(w.Finalize());

    // The short form opens over (0, 0, width, height); a negative corner
    // truncates toward zero; non-finite corners are written as 0.
    ASSERT_TRUE(w.Open(path.c_str(), 300, 200));
    w.Finalize();
    // 300 and 200 scale to 85.0392 and 56.6928, and the integer box cuts them to 85 and 56.
    EXPECT_NE(ReadAll(path).find("%%BoundingBox: 0 0 85 56\n%%HiResBoundingBox: 0 0 85.0392 56.6928\n"),
              std::string::npos);
    // -10 scales to -2.83464 and is expected as -2, where rounding down would give -3. The NaN and
    // the infinity are replaced each on its own, so the finite corner 100 still comes out as
    // 28.3464.
    ASSERT_TRUE(w.Open(path.c_str(), -10, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 100, false));
    w.Finalize();
    const std::string doc = ReadAll(path);
    EXPECT_NE(doc.find("%%BoundingBox: -2 0 0 28\n%%HiResBoundingBox: -2.83464 0 0 28.3464\n"), std::string::npos);
    EXPECT_EQ(doc.find("nan"), std::string::npos);
    EXPECT_EQ(doc.find("inf"), std::string::npos);
}

// A table of steps and the exact body they must produce, spaces at line ends included.
// WriterTestBody opens a new writer for each row, so no row sees graphics state left by another.
TEST(QlEPSWriter, PathRectangleAndTransformWords)
{
    // Const and captured by value: a chained call such as n.LineWidth(3) yields attributes for
    // that one call, and the rows go on starting from the defaults.
    const QlEPSAttributes n;
    struct {
        const char* name;
        std::function<void(QlEPSWriter&)> steps;
        const char* body;
    } cases[] = {
        {"path words",
         [](QlEPSWriter& w) {
             w.StartPath();
             w.AddMove(1, 2.5f);
             w.AddLine(3, 4);
             w.AddCurve(1, 2, 3, 4, 5, 6);
             // The operands change order, since the word "e" takes them from the top of the stack:
             // 3 4 30 10 20 e translates by 10 20, rotates by 30, scales by 3 4 and draws a unit
             // circle. It saves the matrix first and sets it back at the end, so the ellipse's
             // scale does not reach later path words.
             w.AddEllipse(10, 20, 3, 4, 30);
             w.CloseSubpath();
             w.EndPath();
         },
         "1 2.5 m\n3 4 l\n1 2 3 4 5 6 ct\n3 4 30 10 20 e\nc\nn\n"},
        {"path operations",
         [n](QlEPSWriter& w) {
             w.StartPath();
             // The first argument selects the operation: 0 fills, 1 fills by the even-odd rule, 2
             // strokes, 3 clips and 4 clips by the even-odd rule. Only the changed line width is
             // written, just before the stroke that needs it.
             w.UsePath(0, n);
             w.UsePath(1, n);
             w.UsePath(2, n.LineWidth(3));
             w.UsePath(3, n);
             w.UsePath(4, n);
             w.EndPath();
         },
         "f \nef \n3 sw\ns \ncp\nec\nn\n"},
        {"the path's attributes do not stay",
         [n](QlEPSWriter& w) {
             w.StartPath();
             w.UsePath(0, n.LineJoin(1));
             // The same line join is given twice and must be written twice. A writer that took the
             // first value as its new current state would leave out the second "1 sj".
             w.UsePath(0, n.LineJoin(1));
             w.EndPath();
         },
         "1 sj\nf \n1 sj\nf \nn\n"},
        {"no line and no fill write nothing",
         [n](QlEPSWriter& w) {
             w.StartPath();
             // Line kind 4 suppresses the stroke together with its setup, so not even a dash or
             // width is written. What remains of the body is the "n" of EndPath.
             w.UsePath(2, n.DashKind(4, 1));
             w.UsePath(0, n.NoFill());
             w.EndPath();
         },
         "n\n"},
        {"rectangles with and without a temporary change",
         [n](QlEPSWriter& w) {
             w.DrawRectangle(1, 2, 3, 4, n);
             // A colour that differs from the current one is set between x and y (gsave and
             // grestore), so it ends with this rectangle. The default attributes need no such
             // pair, and the other two calls write a bare rs and rf.
             w.FillRectangle(1, 2, 3, 4, n.Color(1, 0, 0));
             w.FillRectangle(5, 6, 7, 8, n.NoFill());
         },
         "1 2 3 4 rs\nx\n1 0 0 sc\n1 2 3 4 rf\ny\n5 6 7 8 rf\n"},
        {"clip, transformations and state",
         [](QlEPSWriter& w) {
             w.GSave();
             w.ClipRectangle(0, 0, 10, 20);
             w.Rotate(45);
             w.Scale(2, 0.5f);
             // The six numbers are a PostScript matrix in its usual order: the identity followed
             // by a shift of 10 and 20.
             const float m[6] = {1, 0, 0, 1, 10, 20};
             w.Concat(m);
             w.GRestore();
         },
         "x\n0 0 10 20 rc\n45 r\n2 0.5 sl\n[ 1 0 0 1 10 20 ] cc\ny\n"},
        {"non-finite numbers as 0",
         [](QlEPSWriter& w) {
             // A non-finite number is written as 0 in its own place, and the operator is still
             // written. Leaving the number out would give the operator too few operands and make
             // the PostScript interpreter stop with an error.
             const float nan = std::numeric_limits<float>::quiet_NaN();
             const float inf = std::numeric_limits<float>::infinity();
             w.StartPath();
             w.AddMove(nan, -inf);
             w.EndPath();
             w.FillRectangle(inf, 1, nan, 2, QlEPSAttributes());
             w.Rotate(nan);
         },
         "0 0 m\nn\n0 1 0 2 rf\n0 r\n"},
        {"text with its own parentheses",
         [n](QlEPSWriter& w) { w.PrintText(10, 20, 0, "f(x)", n); },
         "(f\\(x\\)) 10 20 taln\n"},
        {"text with an alignment, temporary",
         [n](QlEPSWriter& w) { w.PrintText(10, 20, 0, "a", n.TextAlign(6).Color(0, 0, 1)); },
         "x\n0 0 1 sc\n(a) 10 20 tacc\ny\n"},
        {"rotated text",
         [n](QlEPSWriter& w) { w.PrintText(10, 20, 30, "a", n.TextAlign(1)); },
         "30 (a) 10 20 tarlb\n"},
        {"outline of a text",
         [n](QlEPSWriter& w) {
             // An alignment code holds the horizontal place in its upper bits and the vertical one
             // in its lower two. Code 2 gives 2 >> 2 = 0, left, and 2 & 3 = 2, middle, hence talc;
             // the 6 used above gives 1 and 2, centre and middle, hence tacc. The text is shown
             // first, then talch strokes its outline over it in the background colour.
             w.PrintText(1, 2, 0, "o", n.TextAlign(2).Outline(true).PatternBackground(1, 0, 0));
         },
         "x\n/Times-Roman 10  sf\n(o) 1 2 talc\n1 0 0 sc \n(o) 1 2 talch\ny\n"},
        {"text bars",
         [n](QlEPSWriter& w) {
             // The bar's width is not known to the writer: the word tw measures the string when
             // the document runs and leaves its width on the stack as the third operand of rf. The
             // height 3 is written as -3, so the bar extends downwards from y.
             w.FillTextBar(1, 2, 3, "ab", n.Color(1, 0, 0));
             w.StrokeTextBar(1, 2, 3, "a)", n.Color(0, 1, 0));
             // The box takes its height from the font size, 12 here, and is enclosed in x and y,
             // whereas the two bars before it set their colour without that pair.
             w.FillTextBox(1, 2, "b", n.Color(0, 0, 1).Font("Courier", 12));
             // A null text writes nothing, so the body ends with the y of the box before it.
             w.FillTextBar(1, 2, 3, nullptr, n);
         },
         "1 0 0 sc\n 1 2  (ab) tw -3 rf\n0 1 0 sc\n 1 2  (a\\)) tw -3 rs\nx \n 0 0 1 sc\n 1 2  (b) tw -12 rf\n y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriterTestBody(c.steps), c.body);
    }
}

// Path construction calls need PATH mode, while rectangles and texts are refused in it. A refusal
// prints one warning on the standard output and must leave the body empty, with Finalize still
// succeeding.
TEST(QlEPSWriter, PathModeRefusalsLeaveTheFileUnchanged)
{
    const QlEPSAttributes n;
    struct {
        std::function<void(QlEPSWriter&)> step;
        const char* warning;
    } outside[] = {
        {[](QlEPSWriter& w) { w.AddMove(1, 2); }, "CreEPS: Adding move in non-PATH mode is forbidden!\n"},
        {[](QlEPSWriter& w) { w.AddLine(1, 2); }, "CreEPS: Adding line in non-PATH mode is forbidden!\n"},
        {[](QlEPSWriter& w) { w.AddEllipse(1, 2, 3, 4, 5); }, "CreEPS: Adding ellipse in non-PATH mode is forbidden!\n"},
        {[](QlEPSWriter& w) { w.AddCurve(1, 2, 3, 4, 5, 6); }, "CreEPS: Adding curve in non-PATH mode is forbidden!\n"},
        {[](QlEPSWriter& w) { w.CloseSubpath(); }, "CreEPS: Closing subpath in non-PATH mode is forbidden!\n"},
        {[](QlEPSWriter& w) { w.EndPath(); }, "CreEPS: Ending path in non-PATH mode is forbidden!\n"},
        {[n](QlEPSWriter& w) { w.UsePath(0, n); }, "CreEPS: Using path in non-PATH mode is forbidden!\n"},
    };
    for (const auto& c : outside) {
        std::string printed;
        // This call also fills printed, so it has to come before the comparison of the warning.
        EXPECT_EQ(WriterTestBody(c.step, &printed), "");
        EXPECT_EQ(printed, c.warning);
    }
    struct {
        std::function<void(QlEPSWriter&)> step;
        const char* warning;
    } inside[] = {
        {[n](QlEPSWriter& w) { w.DrawRectangle(1, 2, 3, 4, n.Color(1, 0, 0)); },
         "CreEPS: Drawing a rectangular is not allowed in PATH mode!\n"},
        {[n](QlEPSWriter& w) { w.FillRectangle(1, 2, 3, 4, n); },
         "CreEPS: Drawing a filled rectangular is not allowed in PATH mode!\n"},
        {[n](QlEPSWriter& w) { w.PrintText(1, 2, 0, "a", n); }, "CreEPS: Printing is not allowed in PATH mode!\n"},
    };
    for (const auto& c : inside) {
        std::string printed;
        EXPECT_EQ(WriterTestBody(
                      [&](QlEPSWriter& w) {
                          // StartPath writes nothing of its own, which is why an empty body can be
                          // expected here. EndPath is left out on purpose of the expected text: it
                          // would add an "n", and Finalize must cope with a path still open.
                          w.StartPath();
                          c.step(w);
                      },
                      &printed),
                  "");
        EXPECT_EQ(printed, c.warning);
    }
}

TEST(QlEPSWriter, TextsAreEscapedInOnePlace)
{
    // Every byte 1 to 255, then texts that try to end the string.
    std::string all;
    // Starts at 1 because PrintText takes a C string, which a zero byte would end.
    for (int c = 1; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    std::string body = WriterTestBody([&](QlEPSWriter& w) { w.PrintText(0, 0, 0, all.c_str(), QlEPSAttributes()); });
    // Control bytes become a backslash and three octal digits. The full three matter, since a
    // shorter escape followed by a digit of the text would be read as one longer number.
    ASSERT_EQ(body.rfind("(\\001\\002", 0), 0u) << body;
    EXPECT_NE(body.find("\\037 !\"#$%&'\\(\\)*+"), std::string::npos);
    EXPECT_NE(body.find("[\\\\]^_`"), std::string::npos);
    EXPECT_NE(body.find("}~\\177\\200"), std::string::npos);
    EXPECT_NE(body.find("\\376\\377) 0 0 taln\n"), std::string::npos);
    // Whatever bytes the text holds, the document stays plain ASCII. The loop variable is unsigned
    // so that a failure reports a byte as 128 to 255 and not as a negative number.
    for (unsigned char c : body) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    }

    body = WriterTestBody([](QlEPSWriter& w) {
        w.PrintText(0, 0, 0, ")) show\n%%EOF\\", QlEPSAttributes());
        w.PrintText(0, 0, 0, "(((", QlEPSAttributes());
    });
    // The newline is written as \012, so the %%EOF after it stays inside the string's line and
    // cannot be taken for a document comment, which counts only at the start of a line. The
    // doubled backslash keeps the last one from escaping the closing parenthesis.
    EXPECT_EQ(body, "(\\)\\) show\\012%%EOF\\\\) 0 0 taln\n(\\(\\(\\() 0 0 taln\n");

    // A formatted text is cut to 1023 bytes.
    body = WriterTestBody([](QlEPSWriter& w) { w.PrintTextF(1, 2, "%s-%d", std::string(2000, 'a').c_str(), 7); });
    // The formatted text would have 2002 bytes, so the "-7" at its end is lost with the surplus
    // letters.
    EXPECT_EQ(body, "(" + std::string(1023, 'a') + ") 1 2 taln\n");
}

TEST(QlEPSWriter, ImageBlockAndAscii85)
{
    const unsigned char five[] = {1, 2, 3, 4, 5, 0};
    std::string body = WriterTestBody([&](QlEPSWriter& w) {
        w.DrawImage(10, 20, 1, 1, 30, 40, 8, reinterpret_cast<const char*>(five));
    });
    // 3 bytes of one pixel: 1 2 3 padded is "!<N?", its first four characters.
    EXPECT_EQ(body,
              "save\n10 20 translate\n30 40 scale\n/DeviceRGB setcolorspace\n{ << /ImageType 1\n     /Width 1\n"
              "     /Height 1\n     /ImageMatrix [ 1 0 0 -1 0 1 ]\n     /BitsPerComponent 8\n"
              "     /Decode [0 1 0 1 0 1]\n     /DataSource currentfile  /ASCII85Decode filter\n  >> image\n"
              "  restore\n} exec\n!<N?~>\n");

    // Returns the encoded data that follows the 7 characters of "} exec\n", or the whole body when
    // that marker is missing, so that the failed comparison shows what was written. DrawImage gets
    // only a pointer, so the vector must hold at least the bytes that the width and height call
    // for.
    auto data = [](const std::vector<unsigned char>& bytes, int width, int height) {
        std::string b = WriterTestBody([&](QlEPSWriter& w) {
            w.DrawImage(0, 0, width, height, 1, 1, 8, reinterpret_cast<const char*>(bytes.data()));
        });
        const size_t at = b.find("} exec\n");
        return at == std::string::npos ? b : b.substr(at + 7);
    };
    // Five bytes 1 2 3 4 5 (three pixels of 4 bits a component): the group
    // 1 2 3 4, then two characters of 5 padded with zeros.
    std::string five4 = WriterTestBody([&](QlEPSWriter& w) {
        // 3 pixels of 3 components at 4 bits make 36 bits, which round up to 5 bytes.
        w.DrawImage(0, 0, 3, 1, 1, 1, 4, reinterpret_cast<const char*>(five));
    });
    EXPECT_NE(five4.find("/BitsPerComponent 4\n"), std::string::npos);
    EXPECT_EQ(five4.substr(five4.find("} exec\n") + 7), "!<N?+\"T~>\n");
    EXPECT_EQ(data({1, 2, 3, 4, 5, 6}, 2, 1), "!<N?+\"U4~>\n");
    // A full group of four zero bytes is shortened to "z". The short form is not allowed for a
    // partial last group: below, 9 zeros give "zz" and then "!!" for the one byte left, and 15
    // zeros give "zzz" and "!!!!" for three.
    EXPECT_EQ(data({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 1), "zzz~>\n");
    EXPECT_EQ(data({0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 1), "zz!!~>\n");
    EXPECT_EQ(data({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 1), "zzz!!!!~>\n");
    // Four bytes of 255 would be "s8W-!". The padded group ends in 0 instead, which is 255 or 3 *
    // 85 less, so the fourth character falls by three from "-" to "*", and the fifth is dropped.
    EXPECT_EQ(data({255, 255, 255}, 1, 1), "s8W*~>\n");

    // Lines of at most 64 characters; a "%" starting a line ends it at once.
    std::vector<unsigned char> bytes(3 * 100);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    const std::vector<std::string> lines = WriterTestLines(data(bytes, 100, 1));
    // 300 bytes make 75 groups of 5 characters, 375 in all, and 64 to a line need at least 6
    // lines. There may be more, as a line starting with "%" ends early.
    ASSERT_GE(lines.size(), 6u);
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 64u);
    }
    // 0x0c800000 starts with "%": first on a line it ends the line at once.
    EXPECT_EQ(data({0x0c, 0x80, 0, 0, 0, 0}, 2, 1), "%\n\"J<X!!!~>\n");
    // 60 zero bytes give 15 "z" first, so the same "%" now falls in the middle of a line and
    // causes no break. With the 6 bytes added below, the 66 make 22 pixels.
    std::vector<unsigned char> lead(60, 0);
    lead.insert(lead.end(), {0x0c, 0x80, 0, 0, 0, 0});
    EXPECT_EQ(data(lead, 22, 1), std::string(15, 'z') + "%\"J<X!!!~>\n");

    // Width or height 0, null pixels and unsupported depths write nothing.
    body = WriterTestBody([&](QlEPSWriter& w) {
        w.DrawImage(0, 0, 0, 3, 1, 1, 8, reinterpret_cast<const char*>(five));
        w.DrawImage(0, 0, 3, 0, 1, 1, 8, reinterpret_cast<const char*>(five));
        // Two negative sizes multiply to a positive area, so a check of the product alone would
        // let this image through.
        w.DrawImage(0, 0, -1, -1, 1, 1, 8, reinterpret_cast<const char*>(five));
        w.DrawImage(0, 0, 1, 1, 1, 1, 8, nullptr);
        w.DrawImage(0, 0, 1, 1, 1, 1, 7, reinterpret_cast<const char*>(five));
    });
    EXPECT_EQ(body, "");
}

// With the last argument of Open true, texts go to a second file named after the EPS file with
// "_t" added, and the EPS body stays empty.
TEST(QlEPSWriter, LatexCompanion)
{
    TempDir dir;
    const std::string path = dir.File("map.eps");
    QlEPSWriter w;
    ASSERT_TRUE(w.Open(path.c_str(), 0, 0, 1000, 1000, true));
    // Holds characters with a meaning in LaTeX. Most get a backslash in front, but the backslash
    // itself becomes \textbackslash{}, because a doubled one would be a line break.
    w.PrintText(1, 2, 0, "50% & $x_1$ {a}\\", QlEPSAttributes().TextAlign(6).Color(1, 0, 0));
    w.PrintText(3, 4, 90, "r", QlEPSAttributes());
    EXPECT_TRUE(w.Finalize());
    EXPECT_EQ(Body(ReadAll(path)), "");
    // Alignment 6 needs no option, as \makebox centres both ways by default, while the default
    // alignment gets [l] and \smash to sit on its baseline. Each line ends in "%" so that LaTeX
    // does not turn the newline into a space.
    EXPECT_EQ(ReadAll(path + "_t"),
              "\\put(1.000000,2.000000){\\makebox(0,0){{\\SetFigFont{10.000000}{12.000000}{\\familydefault}"
              "{\\mddefault}{\\updefault}{\\color[rgb]{1.000000,0.000000,0.000000}50\\% \\& \\$x\\_1\\$ \\{a\\}"
              "\\textbackslash{}}}}}%\n"
              "\\put(3.000000,4.000000){\\rotatebox{90.000000}{\\makebox(0,0)[l]{\\smash{\\SetFigFont{10.000000}"
              "{12.000000}{\\familydefault}{\\mddefault}{\\updefault}{\\color[rgb]{0.000000,0.000000,0.000000}r}}}}}%\n");
}

TEST(QlEPSWriter, FilesThatCannotBeMadeOrWritten)
{
    TempDir dir;
    QlEPSWriter w;
    testing::internal::CaptureStdout();
    // A folder that does not exist: a warning, no file, nothing open.
    const std::string missing = dir.File("no/such/folder/a.eps");
    EXPECT_FALSE(w.Open(missing.c_str(), 0, 0, 10, 10, false));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(Exists(missing));
    // On a writer that is not open, AddLine gives its PATH-mode warning and FillRectangle does
    // nothing silently. The captured output below shows just the one line between the two open
    // failures.
    w.AddLine(1, 2);
    w.FillRectangle(1, 2, 3, 4, QlEPSAttributes());
    // A LaTeX file that cannot be made: the EPS file goes too.
    ASSERT_EQ(mkdir(dir.File("map.eps_t").c_str(), 0700), 0);
    // The folder just made occupies the name of the companion file, which is how its creation is
    // made to fail while the EPS file itself can be created.
    const std::string eps = dir.File("map.eps");
    EXPECT_FALSE(w.Open(eps.c_str(), 0, 0, 10, 10, true));
    EXPECT_FALSE(Exists(eps));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CreEPS: Could not open output file!\nCreEPS: Adding line in non-PATH mode is forbidden!\n"
              "Could not open latex file!\n");

    // A full disk: the writer stops, the calls return, Finalize closes the
    // file and tells; the process goes on.
    std::vector<char> pixels(3 * 64 * 64, 'a');
    // Opening /dev/full succeeds and only writing to it fails, so the error shows up after Open
    // has returned true.
    ASSERT_TRUE(w.Open("/dev/full", 0, 0, 100, 100, false));
    w.DrawImage(0, 0, 64, 64, 10, 10, 8, pixels.data());
    w.PrintText(0, 0, 0, "after", QlEPSAttributes());
    EXPECT_TRUE(w.IsFailed());
    EXPECT_FALSE(w.Finalize());
    EXPECT_FALSE(w.IsOpen());
    // The writer is usable again afterwards.
    const std::string good = dir.File("good.eps");
    ASSERT_TRUE(w.Open(good.c_str(), 0, 0, 10, 10, false));
    // Open must clear the failure of the previous document, or the writer would refuse all further
    // output.
    EXPECT_FALSE(w.IsFailed());
    EXPECT_TRUE(w.Finalize());
}

TEST(QlEPSWriter, DiskFullInsideImageData)
{
    // A file size limit that the header passes and the image data reaches:
    // writes beyond it fail (EFBIG, the signal ignored) as on a full disk.
    TempDir dir;
    const std::string path = dir.File("limited.eps");
    // The 12288 bytes encode to 15360 characters, so the image data alone exceeds the limit of
    // 12000. Neighbouring bytes in the pattern below differ by 7, so no group is all zero and none
    // shrinks to "z".
    std::vector<char> pixels(3 * 64 * 64);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<char>(i * 7 + 1);
    }
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit is kept from the old values, since a process
    // without privileges could not raise it again afterwards.
    struct rlimit limited = old;
    limited.rlim_cur = 12000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QlEPSWriter w;
    // Results are kept in variables and checked only after the limit is lifted. The limit and the
    // signal handler belong to the whole process, and an ASSERT that returned from here would
    // leave both in force for the tests that follow.
    const bool opened = w.Open(path.c_str(), 0, 0, 100, 100, false);
    const bool failedAfterOpen = w.IsFailed();
    w.DrawImage(0, 0, 64, 64, 10, 10, 8, pixels.data());
    const bool failedAfterImage = w.IsFailed();
    w.PrintText(0, 0, 0, "after", QlEPSAttributes());
    const bool finalized = w.Finalize();
    // The limit is lifted before the old handler returns. In the other order, a write in between
    // could raise SIGXFSZ, whose default action ends the process.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(failedAfterOpen);
    EXPECT_TRUE(failedAfterImage);
    EXPECT_FALSE(finalized);
    EXPECT_FALSE(w.IsOpen());
    const std::string doc = ReadAll(path);
    EXPECT_LE(doc.size(), 12000u);
    EXPECT_EQ(doc.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    // The image header reached the file, so the failure did happen within the data and not before
    // it.
    EXPECT_NE(doc.find("} exec\n"), std::string::npos);
    EXPECT_EQ(doc.find("after"), std::string::npos);
}

TEST(QlEPSWriter, Ascii85LineCountIsPerWriter)
{
    // Two writers interleaving their images each wrap at 64 characters of
    // their own lines.
    TempDir dir;
    std::vector<unsigned char> bytes(3 * 30);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i + 1);
    }
    // 90 bytes make 22 groups and 2 bytes over, or 113 characters: one line of 64 and a shorter
    // one. With a count shared between writers, the first line of b's image would start from where
    // a's last line stopped and break too early.
    QlEPSWriter a, b;
    ASSERT_TRUE(a.Open(dir.File("a.eps").c_str(), 0, 0, 10, 10, false));
    ASSERT_TRUE(b.Open(dir.File("b.eps").c_str(), 0, 0, 10, 10, false));
    a.DrawImage(0, 0, 30, 1, 1, 1, 8, reinterpret_cast<const char*>(bytes.data()));
    b.DrawImage(0, 0, 30, 1, 1, 1, 8, reinterpret_cast<const char*>(bytes.data()));
    a.DrawImage(0, 0, 30, 1, 1, 1, 8, reinterpret_cast<const char*>(bytes.data()));
    a.Finalize();
    b.Finalize();
    const std::string da = Body(ReadAll(dir.File("a.eps")));
    const std::string db = Body(ReadAll(dir.File("b.eps")));
    const std::string one = db.substr(db.find("} exec\n") + 7);
    EXPECT_EQ(WriterTestLines(one)[0].size(), 64u);
    // The second image of a must match the only one of b, so the count also starts afresh with
    // each image. Searching from the end finds the right marker, because "}" lies outside the
    // characters that ASCII85 uses.
    EXPECT_EQ(da.substr(da.rfind("} exec\n") + 7), one);
}

TEST(QlEPSWriter, NumbersAreWrittenAsPrintfWritesThem)
{
    // The quick form for whole numbers below a million and the formatter for
    // the others give "%g" exactly, the sign of zero included.
    const float values[] = {0.0f,     -0.0f,     1.0f,      -1.0f,     7.0f,       999999.0f, -999999.0f,
                            1e6f,     -1e6f,     123456.7f, 0.5f,      -0.25f,     1e-7f,     2147483520.0f,
                            1.33333f, 0.28346398f, 100.0f,  -4096.0f,  16777216.0f};
    // The values lie around the border between the two ways of writing: 999999 is still printed in
    // full, while 1e6 becomes 1e+06. 123456.7 rounds to 123457 in six digits, and 2147483520 is
    // the largest float that fits a 32-bit int.
    for (float v : values) {
        std::string ours;
        Qel::EPS::AppendG(ours, v);
        char printed[64];
        std::snprintf(printed, sizeof printed, "%g", static_cast<double>(v));
        EXPECT_EQ(ours, printed) << v;
    }
    std::string line;
    // Negative zero keeps its sign as "-0", while the infinity becomes a plain 0. The numbers are
    // separated by single spaces and followed by the operator and a newline.
    const float xy[3] = {1.5f, -0.0f, std::numeric_limits<float>::infinity()};
    Qel::EPS::AppendNumbers(line, xy, 3, "m");
    EXPECT_EQ(line, "1.5 -0 0 m\n");
}
