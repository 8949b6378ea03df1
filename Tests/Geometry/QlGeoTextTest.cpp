// The text geometry: its body, the extent of a text without a device by
// alignment and angle, hit tests, handles and outlines, editing and
// transforms, layout along a line, the index string, charsets, and the
// records of "Src/Geometry/QlGeoText".
#include "Base/QlStyle.h"
#include "Base/QlToolkit.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoText.h"
#include "Geometry/QlTextHeader3.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// The texts of these tests are GB18030, the default charset under 936.
class QlGeoTextTest : public LoggedTest {
protected:
    // The base fixture is set up before the code page changes and torn down after it is put back,
    // so the two steps nest. Every test below starts under 936, and one that switches the page
    // itself, as the layout test does with 932, needs no cleanup of its own.
    void SetUp() override
    {
        LoggedTest::SetUp();
        QlToolkit::SetAnsiCodePage(936);
    }
    void TearDown() override
    {
        QlToolkit::SetAnsiCodePage(m_codePage);
        LoggedTest::TearDown();
    }
    // The records since the last call.
    std::vector<int> TakeIds()
    {
        // The ids are copied out first because the log is then closed and opened again in memory,
        // which starts it empty for the next call.
        std::vector<int> ids = LoggedIds();
        QlLogFile::GetInstance(true).Close(1);
        EXPECT_TRUE(QlLogFile::GetInstance(true).Open(QlLogFile::Memory));
        // Several tests expect the same id many times over, such as three times 30164, so the
        // repeat filter is set back to 0 after every reopening.
        QlLogFile::GetInstance(true).SetFilterRepeat(0);
        return ids;
    }

    // Initialised when the fixture object is built, which is before SetUp runs, so it holds the
    // page to restore and not 936.
    const int m_codePage = QlToolkit::GetAnsiCodePage();
};

// The "AB", CR, LF, "C", LF, LF text: two lines, two cells wide.
const char TwoLines[] = "AB\r\nC\n\n";

// A width of 0 means an automatic cell width, which the bounds tests show to be half the height: a
// height of 10 gives cells 5 wide.
QlTextStyle Style(int align, double height, double width = 0)
{
    QlTextStyle style;
    style.SetAlign(static_cast<unsigned char>(align));
    style.SetHeight(height);
    style.SetWidth(width);
    return style;
}

// The angles may be fewer than the sub-texts, and those left over get 0. With two sub-texts and
// the angles {90}, the second one is not turned.
QlGeoText Text(const QlTextStyle& style, const std::vector<std::pair<QlString, QlPoint2D>>& subs,
               const std::vector<double>& angles = {})
{
    QlGeoText text;
    text.SetTextStyle(style);
    for (size_t i = 0; i < subs.size(); ++i)
        text.AddSub(subs[i].first, subs[i].second, i < angles.size() ? angles[i] : 0);
    return text;
}

// The expected bytes of a string come from the stream's own operator, so the body tests pin where
// a string stands in the record and not how a string is coded.
Bytes Str(const std::string& s)
{
    return Written([&](QlStream& stream) { stream << QlString(s); });
}

// The y axis points up, so top is the larger value in a normalised box: a text of height 10
// hanging from the origin has top 0 and bottom -10. The tolerance absorbs the rounding of turned
// corners.
void ExpectRect(const QlRect2D& r, double left, double top, double right, double bottom, const std::string& what)
{
    EXPECT_NEAR(r.left, left, 1e-9) << what;
    EXPECT_NEAR(r.top, top, 1e-9) << what;
    EXPECT_NEAR(r.right, right, 1e-9) << what;
    EXPECT_NEAR(r.bottom, bottom, 1e-9) << what;
}

std::vector<std::string> TextsOf(const QlGeoText& text)
{
    std::vector<std::string> texts;
    for (int i = 0; i < text.GetSubCount(); ++i)
        texts.push_back(text.GetSub(i).GetText().StdString());
    return texts;
}

}  // namespace

TEST_F(QlGeoTextTest, BodyFixtureAndWhatLoadingGivesBack)
{
    // The values are picked to show what the body drops: the top bytes 0xAA and 0xBB of the
    // colours and the style's angle of 30 do not come back from a load.
    QlTextStyle style = Style(4, 10, 2.5);
    style.SetForeColor(0xAA112233);
    style.SetBackColor(0xBB445566);
    style.SetBold(1);
    style.SetFaceName("Arial");
    style.SetAngle(30);
    QlString ab("AB");
    ab.SetCharset(QlTextCodec::UTF8Charset);
    QlGeoText text = Text(style, {{ab, {1, 2}}, {"C", {3, 4}}}, {359.96, -0.04});
    const Bytes body = Body(text);
    // The order is the count, fore colour, style word, back colour, then width, height and the
    // first anchor as doubles, then the face name. Each sub-text follows as anchor, angle, a 0 and
    // its text. The word 0x104 is alignment 4 with the bold bit 0x100. Angles are rounded to
    // tenths: 359.96 gives 3600 and -0.04 gives 0.
    EXPECT_EQ(body, Cat({Int(2), Uint(0x00112233), Uint(0x104), Uint(0x00445566), Doubles({2.5, 10, 1, 2}),
                         Str("Arial"), Doubles({1, 2}), Int(3600), Int(0), Str("AB"), Doubles({3, 4}), Int(0),
                         Int(0), Str("C")}));
    // Codec and provider form do not matter, and the record holds no style.
    EXPECT_EQ(Body(text, 3, true), body);
    // Neither a null style nor a line style is kept by a text, so GetStyle stays null and the
    // whole record has a 0 where the style would be announced.
    text.SetStyle(nullptr);
    QlStyle lines;
    text.SetStyle(&lines);
    EXPECT_EQ(text.GetStyle(), nullptr);
    EXPECT_EQ(Record(text, QlDataCodec::encWord, false), Cat({Int(0), body}));

    // The target already holds a sub-text, so a load that appended would give three instead of
    // two.
    QlGeoText back = Text(Style(0, 1), {{"old", {9, 9}}});
    ASSERT_TRUE(LoadBody(back, body, 2, true));
    ASSERT_EQ(back.GetSubCount(), 2);
    // The 3600 tenths come back as 360 and are not folded to 0.
    EXPECT_EQ(back.GetSub(0).GetAngle(), 360.0);
    EXPECT_EQ(back.GetSub(1).GetAngle(), 0.0);
    EXPECT_EQ(back.GetSubAnchor(1), QlPoint2D(3, 4));
    EXPECT_EQ(TextsOf(back), std::vector<std::string>({"AB", "C"}));
    EXPECT_EQ(back.GetSub(0).GetText().GetCharset(), 1);  // the stream sets no tag
    const QlTextStyle& loaded = back.GetTextStyle();
    EXPECT_EQ(loaded.GetForeColor(), 0x00112233u);
    EXPECT_EQ(loaded.GetBackColor(), 0x00445566u);
    EXPECT_EQ(loaded.GetStyle(), 0x104);
    EXPECT_EQ(loaded.GetWidth(), 2.5);
    EXPECT_EQ(loaded.GetHeight(), 10);
    EXPECT_EQ(loaded.GetAngle(), 0);
    EXPECT_EQ(loaded.GetFaceName(), QlString("Arial"));
    EXPECT_EQ(loaded.GetFaceName().GetCharset(), 1);

    // A style of fixed size keeps its size in tenths in the word's top byte.
    QlTextStyle fixed = Style(0, 12.34, 4);
    // The height 12.34 becomes 123 tenths, 0x7B, in the top byte, and 0x1000 is the flag for a
    // fixed size. Loading takes the height from that byte, which is why 12.3 comes back, and the
    // width of 4 is dropped to 0.
    fixed.SetFixedSize(1);
    QlTextHeader3 header;
    header.FromTextStyle(fixed);
    EXPECT_EQ(header.m_nStyle, 0x7B001000u);
    QlGeoText sized = Text(fixed, {{"x", {0, 0}}});
    ASSERT_TRUE(LoadBody(back, Body(sized)));
    EXPECT_DOUBLE_EQ(back.GetTextStyle().GetHeight(), 12.3);
    EXPECT_EQ(back.GetTextStyle().GetWidth(), 0);
    // Just one byte is there for the tenths, so 25.56 rounds to 256 and wraps to 0, while -0.05
    // rounds away from zero to -1 and is stored as 255. A height too large for an integer gives 0.
    for (const auto& c : std::vector<std::pair<double, uint32_t>>{{25.56, 0}, {-0.05, 255}, {0.04, 0}, {1e300, 0}}) {
        fixed.SetHeight(c.first);
        header.FromTextStyle(fixed);
        EXPECT_EQ(header.m_nStyle >> 24, c.second) << c.first;
    }

    // No sub-texts: anchor 0 written as (0, 0); loading empties the text.
    QlGeoText none;
    none.SetTextStyle(Style(0, 6));
    EXPECT_EQ(Body(none), Cat({Int(0), Uint(0), Uint(0), Uint(0), Doubles({0, 6, 0, 0}), Str("")}));
    ASSERT_TRUE(LoadBody(back, Body(none)));
    EXPECT_EQ(back.GetSubCount(), 0);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoTextTest, BodiesShorterThanTheirCountsAreRefused)
{
    // The fields between the count and the face name, the same in the cases that get that far, so
    // these differ just in the count and in what follows the header.
    const Bytes head = Cat({Uint(0), Uint(0), Uint(0), Doubles({0, 6, 0, 0})});
    // Every case announces more than it holds. The last one is the tightest: its sub-text has 8 +
    // 19 = 27 bytes, one fewer than the 28 taken by an anchor, two integers and the length of an
    // empty string.
    const struct {
        const char* what;
        Bytes body;
    } cases[] = {
        {"nothing", {}},
        {"half a header", Cat({Int(1), Uint(0)})},
        {"a face name beyond the bytes", Cat({Int(0), head, Uint(100), Bytes(3)})},
        {"a face name of 4 GB", Cat({Int(0), head, Uint(0xFFFFFFFF)})},
        {"more sub-texts than bytes", Cat({Uint(0xFFFFFFFF), head, Str("")})},
        {"a sub-text count beyond the bytes", Cat({Int(2), head, Str(""), Doubles({1, 1}), Int(0), Int(0), Str("a")})},
        {"a text beyond the bytes", Cat({Int(1), head, Str(""), Doubles({1, 1}), Int(0), Int(0), Uint(1000), Bytes(24)})},
        {"a sub-text cut short", Cat({Int(1), head, Str(""), Doubles({1}), Bytes(19)})},
    };
    // A refused body must leave the geometry as it was, style included, so a loader may change the
    // text no earlier than when all bytes have been read.
    for (const auto& c : cases) {
        QlGeoText text = Text(Style(0, 3), {{"kept", {7, 7}}});
        EXPECT_FALSE(LoadBody(text, c.body)) << c.what;
        EXPECT_EQ(TextsOf(text), std::vector<std::string>({"kept"})) << c.what;
        EXPECT_EQ(text.GetTextStyle().GetHeight(), 3) << c.what;
    }
    EXPECT_EQ(TakeIds(), std::vector<int>(std::size(cases), 29106));

    // Every cut of a sound record is refused.
    const Bytes record = Record(Text(Style(4, 5), {{"ab", {1, 1}}, {"cd", {2, 2}}}), QlDataCodec::encRaw, true);
    // The loop stops one short of the full size, because the whole record is the one length that
    // loads.
    for (size_t length = 0; length < record.size(); ++length) {
        QlGeoText cut;
        EXPECT_FALSE(LoadFrom(cut, Bytes(record.begin(), record.begin() + length))) << length;
    }
}

TEST_F(QlGeoTextTest, BoundsByAlignmentAndAngle)
{
    // The box is cells times cell width by lines times height. The two-line text at height 10 is 2
    // x 5 = 10 wide and 20 high, and the line ends closing it add no third line. On the base line
    // its top is 20 / 2 + 0.35 x 10 = 13.5. Turned by 90, the single line from (-5, 8.5) to (5,
    // -1.5) maps x to -y, giving -8.5 to 1.5 across.
    const struct {
        const char* text;
        int align;
        double width, angle;
        double left, top, right, bottom;
    } cases[] = {
        {TwoLines, 0, 0, 0, 0, 0, 10, -20},
        {TwoLines, 4, 0, 0, -5, 13.5, 5, -6.5},  // the base line: raised 0.35 of a line
        {TwoLines, 10, 0, 0, -5, 10, 5, -10},    // the middle: no raise
        {TwoLines, 2, 0, 0, -10, 0, 0, -20},
        {TwoLines, 8, 0, 0, -10, 20, 0, 0},
        {TwoLines, 9, 0, 0, 0, 10, 10, -10},
        {TwoLines, 0, 3, 0, 0, 0, 6, -20},       // an explicit cell width
        {"AB", 0, 0, 90, 0, 10, 10, 0},          // turned about the top left
        {"AB", 4, 0, 90, -8.5, 5, 1.5, -5},      // one line on the base line: about the anchor
        {"AB", 8, 0, 180, 0, 0, 10, -10},
        {"A\xB0\xA1", 0, 0, 0, 0, 0, 15, -10},   // a two-byte character takes two cells
        {"", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.text) + " align " + std::to_string(c.align);
        const QlGeoText text = Text(Style(c.align, 10, c.width), {{c.text, {0, 0}}}, {c.angle});
        ExpectRect(text.GetBounds(), c.left, c.top, c.right, c.bottom, what);
    }
    // The union over the sub-texts; no sub-text gives (0, 0, 0, 0).
    const QlGeoText two = Text(Style(0, 10), {{"AB", {0, 0}}, {"ABCD", {100, 50}}});
    // The first text covers (0, 0) to (10, -10) and the second, four cells wide, (100, 50) to
    // (120, 40). The union takes the outermost sides of both.
    ExpectRect(two.GetBounds(), 0, 50, 120, -10, "two");
    ExpectRect(QlGeoText().GetBounds(), 0, 0, 0, 0, "none");
}

TEST_F(QlGeoTextTest, HitTestsOutlinesAndHandles)
{
    QlGeoText text = Text(Style(0, 10), {{"AB", {0, 0}}}, {90});  // the box (0, 10, 10, 0)
    EXPECT_TRUE(text.HitTest(QlPoint2D(5, 5), 0));
    EXPECT_TRUE(text.HitTest(QlPoint2D(11, 5), 1));
    // The point lies 1 beyond the right side at x = 10, so a tolerance of 1 reaches it and 0.5
    // does not.
    EXPECT_FALSE(text.HitTest(QlPoint2D(11, 5), 0.5));
    EXPECT_FALSE(QlGeoText().HitTest(QlPoint2D(0, 0), 1));
    const QlGeoText two = Text(Style(0, 10), {{"AB", {0, 0}}, {"AB", {100, 0}}});
    EXPECT_FALSE(two.HitTest(QlPoint2D(50, -5), 1));  // inside the union, in neither box
    EXPECT_TRUE(two.HitTest(QlPoint2D(105, -5), 0));

    // Outlines: closed rings of 5 points turned about the anchor.
    {
        QlAutoPtr<QlPoint2D> points;
        QlAutoPtr<int> counts;
        int parts = 0;
        ASSERT_TRUE(two.GetSpatialData(points, counts, parts, 0));
        ASSERT_EQ(parts, 2);
        // Parts lie one behind the other in a single array, so the second ring starts at index 5
        // and its closing point is index 9.
        EXPECT_EQ(counts[1], 5);
        EXPECT_EQ(points[5], QlPoint2D(100, 0));
        EXPECT_EQ(points[7], QlPoint2D(110, -10));
        EXPECT_EQ(points[9], points[5]);
        ASSERT_TRUE(text.GetSpatialData(points, counts, parts, 0));
        EXPECT_NEAR(points[2].x, 10, 1e-12);  // (right, bottom) = (10, -10) turned by 90
        EXPECT_NEAR(points[2].y, 10, 1e-12);
        QlGeoLine outline;
        ASSERT_TRUE(text.ConvertToLine(outline, 0));
        EXPECT_EQ(outline.GetPointCount(), 5);
        EXPECT_FALSE(text.ConvertToLine(outline, 0LL));
        EXPECT_FALSE(QlGeoText().GetSpatialData(points, counts, parts, 0));
    }
    // All the refusals above together leave a single record.
    EXPECT_EQ(TakeIds(), std::vector<int>({30164}));

    // One sub-text: the handles lie on its turned box.
    const struct {
        // The numbers turn with the text: 1 to 3 run along its upper edge, which points upwards
        // after the turn by 90. Both 5 and 9 give the centre.
        int handle;
        QlPoint2D point;
    } handles[] = {{1, {0, 0}},   {2, {0, 5}},   {3, {0, 10}},  {4, {5, 0}}, {5, {5, 10}},
                   {9, {5, 10}}, {6, {10, 0}}, {7, {10, 5}}, {8, {10, 10}}};
    for (const auto& h : handles) {
        QlPoint2D p(-99, -99);
        EXPECT_EQ(text.GetHandle(h.handle, p), 1);
        EXPECT_NEAR(p.x, h.point.x, 1e-12) << h.handle;
        EXPECT_NEAR(p.y, h.point.y, 1e-12) << h.handle;
    }
    QlPoint2D p(-99, -99);
    // There is no handle 10, and the point passed in keeps its value.
    text.GetHandle(10, p);
    EXPECT_EQ(p, QlPoint2D(-99, -99));
    EXPECT_EQ(text.GetHandleCount(), 9);
    QlGeoText two2 = two;
    two2.GetHandle(3, p);  // several sub-texts: the corners of the bounds
    EXPECT_EQ(p, QlPoint2D(110, 0));
    QlArray<QlPoint2D> snaps;
    EXPECT_TRUE(two2.GetSnapPoints(snaps));
    EXPECT_EQ(snaps[0], QlPoint2D(0, 0));
}

TEST_F(QlGeoTextTest, EditingClampsInsertionsAndRefusesOtherIndexes)
{
    // Insertion indexes are clamped: -5 becomes the front and 99 the end. SetSub and DelSub do not
    // clamp but answer 0, also for 6, which is one past the last of six.
    QlGeoText text = Text(Style(0, 1), {{"a", {0, 0}}, {"b", {1, 1}}, {"c", {2, 2}}});
    EXPECT_EQ(text.InsertSub(-5, "front", QlPoint2D(-1, -1), 0), 1);
    EXPECT_EQ(text.InsertSub(99, "end", QlPoint2D(9, 9), 0), 1);
    EXPECT_EQ(text.InsertSub(1, QlPoint2D(5, 5), QlSubText("mid", 45)), 1);
    EXPECT_EQ(TextsOf(text), std::vector<std::string>({"front", "mid", "a", "b", "c", "end"}));
    EXPECT_EQ(text.SetSub(6, "x", QlPoint2D(), 0), 0);
    EXPECT_EQ(text.SetSub(-1, "x", QlPoint2D(), 0), 0);
    EXPECT_EQ(text.SetSub(5, "last", QlPoint2D(8, 8), 10), 1);
    EXPECT_EQ(text.DelSub(6), 0);
    EXPECT_EQ(text.DelSub(-1), 0);
    EXPECT_EQ(text.DelSub(0), 1);
    EXPECT_EQ(TextsOf(text), std::vector<std::string>({"mid", "a", "b", "c", "last"}));
    EXPECT_EQ(text.GetSubAnchor(4), QlPoint2D(8, 8));
    EXPECT_EQ(text.GetSub(0).GetAngle(), 45);
    // The inner point is the anchor of the first sub-text, now "mid".
    EXPECT_EQ(text.GetInnerPoint(), QlPoint2D(5, 5));

    // Make forms: one sub-text, arrays with a style, another text (its own
    // too); the style stays through Clear.
    QlGeoText other;
    other.SetID(7);
    ASSERT_EQ(other.Make(text), 1);
    EXPECT_EQ(other.GetID(), 7);
    EXPECT_EQ(TextsOf(other), TextsOf(text));
    // Source and target are the same object here, so Make must not clear its content before it has
    // copied it. The next call, fed with the text and anchor of the geometry's own third sub-text,
    // needs the same order.
    ASSERT_EQ(other.Make(other), 1);
    EXPECT_EQ(TextsOf(other), TextsOf(text));
    ASSERT_EQ(other.Make(other.GetSub(2).GetText(), other.GetSubAnchor(2), 5), 1);
    EXPECT_EQ(TextsOf(other), std::vector<std::string>({"b"}));
    const QlPoint2D anchors[] = {{1, 2}, {3, 4}};
    const QlSubText subs[] = {QlSubText("p", 0), QlSubText("q", 1)};
    ASSERT_EQ(other.Make(Style(7, 20), anchors, subs, 2), 1);
    EXPECT_EQ(other.GetTextStyle().GetAlign(), 7);
    // A missing anchor array is refused before anything is changed, so the two sub-texts and the
    // style of the call before are still there.
    EXPECT_EQ(other.Make(Style(0, 1), nullptr, subs, 2), 0);
    EXPECT_EQ(other.GetSubCount(), 2);
    other.Clear();
    EXPECT_EQ(other.GetSubCount(), 0);
    EXPECT_EQ(other.GetTextStyle().GetHeight(), 20);
    EXPECT_EQ(other.GetType(), QlGeometry::GeoText);
    EXPECT_EQ(other.GetDimension(), -1);
    EXPECT_EQ(text.GetLength(), 0);
    EXPECT_EQ(text.GetArea(), 0);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoTextTest, TransformsMoveAnchorsSizesAndAngles)
{
    QlGeoText text = Text(Style(0, 10), {{"AB", {0, 0}}, {"C", {10, 10}}}, {0, 30});
    const QlRect2D before = text.GetBounds();
    text.Inflate(0, 2);  // nothing for a factor of 0
    EXPECT_EQ(text.GetBounds(), before);
    text.Inflate(2);
    EXPECT_EQ(text.GetSubAnchor(1), QlPoint2D(20, 20));
    EXPECT_EQ(text.GetTextStyle().GetHeight(), 20);
    EXPECT_EQ(text.GetTextStyle().GetWidth(), 0);  // automatic stays automatic
    EXPECT_EQ(text.GetBounds(), QlRect2D(before.left * 2, before.top * 2, before.right * 2, before.bottom * 2));
    // A negative factor swaps left and right, so the bounds must be put in order again. The second
    // mirroring undoes the first, and the numbers below count on that.
    text.Inflate(-1, 1);  // the bounds kept normalised
    EXPECT_LT(text.GetBounds().left, text.GetBounds().right);
    text.Inflate(-1, 1);
    text.Offset(QlSize2D(1, -1));
    EXPECT_EQ(text.GetSubAnchor(1), QlPoint2D(21, 19));
    EXPECT_EQ(text.GetBounds().left, before.left * 2 + 1);

    // Relative to the centre (1, -1) the anchor (21, 19) is (20, 20). A quarter turn makes that
    // (-20, 20), hence (-19, 19), and the sub-text's own angle grows from 30 to 120.
    text.Rotate(QlPoint2D(1, -1), 90.0);
    EXPECT_NEAR(text.GetSubAnchor(1).x, -19, 1e-12);
    EXPECT_NEAR(text.GetSubAnchor(1).y, 19, 1e-12);
    EXPECT_EQ(text.GetSub(1).GetAngle(), 120);

    // Resize maps the bounds onto the rectangle; an automatic width becomes
    // explicit.
    QlGeoText r = Text(Style(0, 10), {{"AB", {0, 0}}});  // (0, 0, 10, -10)
    // The box of 10 by 10 goes to 20 by 5. The height is halved to 5, and the automatic cell of 5
    // doubles to 10, which must be stored because half of the new height would give 2.5.
    ASSERT_TRUE(r.Resize(QlRect2D(10, 20, 30, 15)));
    EXPECT_EQ(r.GetSubAnchor(0), QlPoint2D(10, 20));
    EXPECT_EQ(r.GetTextStyle().GetHeight(), 5);
    EXPECT_EQ(r.GetTextStyle().GetWidth(), 10);
    ExpectRect(r.GetBounds(), 10, 20, 30, 15, "resized");
    EXPECT_TRUE(TakeIds().empty());
    // A target without width gives 29812, and a source without height, as in the next call, gives
    // 29195.
    EXPECT_FALSE(r.Resize(QlRect2D(0, 10, 0, 0)));
    QlGeoText flat = Text(Style(0, 0, 1), {{"AB", {0, 0}}});
    EXPECT_FALSE(flat.Resize(QlRect2D(0, 1, 1, 0)));
    EXPECT_EQ(TakeIds(), std::vector<int>({29195, 29812}));  // newest first

    // An empty text refuses the transforms with its record.
    QlGeoText empty;
    empty.Inflate(2);
    empty.Offset(1, 1);
    empty.Rotate(QlPoint2D(), 10);
    EXPECT_EQ(TakeIds(), std::vector<int>(3, 30164));
}

TEST_F(QlGeoTextTest, LayoutAlongALine)
{
    // Tokens are spread over the whole length, the first at the start and the last at the end.
    // Round the corner the length is 20, so "cd" sits at 10, exactly on the corner, and still
    // takes the direction of the segment before it. For the joined parts, the second runs from (8,
    // 0) back to (4, 0) and is turned round to continue the first.
    const struct {
        const char* what;
        const char* text;
        Points line;
        Sizes sizes;
        unsigned char fixed;
        std::vector<std::string> texts;
        Points anchors;
        std::vector<double> angles;
    } cases[] = {
        {"two words", "AB CD", {{0, 0}, {10, 0}}, {2}, 0, {"AB", "CD"}, {{0, 0}, {10, 0}}, {0, 0}},
        {"a comma is placed", "A,B", {{0, 0}, {10, 0}}, {2}, 0, {"A", ",", "B"}, {{0, 0}, {5, 0}, {10, 0}}, {0, 0, 0}},
        {"a tab keeps a share", "A\tB", {{0, 0}, {0, 10}}, {2}, 0, {"A", "B"}, {{0, 0}, {0, 10}}, {90, 90}},
        {"wide characters alone", "x\xB0\xA1y", {{0, 0}, {6, 0}}, {2}, 0, {"x", "\xB0\xA1", "y"},
         {{0, 0}, {3, 0}, {6, 0}}, {0, 0, 0}},
        {"above U+FFFF, one token", "\x94\x39\xFC\x36z", {{0, 0}, {4, 0}}, {2}, 0, {"\x94\x39\xFC\x36", "z"},
         {{0, 0}, {4, 0}}, {0, 0}},
        {"round a corner", "ab cd ef", {{0, 0}, {10, 0}, {10, 10}}, {3}, 0, {"ab", "cd", "ef"},
         {{0, 0}, {10, 0}, {10, 10}}, {0, 0, 90}},
        {"a fixed angle", "ab cd ef", {{0, 0}, {10, 0}, {10, 10}}, {3}, 1, {"ab", "cd", "ef"},
         {{0, 0}, {10, 0}, {10, 10}}, {15, 15, 15}},
        {"parts joined", "a b", {{0, 0}, {4, 0}, {8, 0}, {4, 0}}, {2, 2}, 0, {"a", "b"}, {{0, 0}, {8, 0}}, {0, 0}},
        {"one token", "word", {{0, 0}, {3, 4}}, {2}, 0, {"word"}, {{0, 0}}, {53.13010235415598}},
    };
    for (const auto& c : cases) {
        QlGeoText text = Text(Style(0, 1), {{"old", {9, 9}}});
        // The angle of 15 is passed in every case but shows just where fixed is 1.
        ASSERT_EQ(text.Make(c.text, Line(c.line, c.sizes), c.fixed, 15), 1) << c.what;
        EXPECT_EQ(TextsOf(text), c.texts) << c.what;
        ASSERT_EQ(text.GetSubCount(), static_cast<int>(c.anchors.size())) << c.what;
        for (int i = 0; i < text.GetSubCount(); ++i) {
            EXPECT_NEAR(text.GetSubAnchor(i).x, c.anchors[i].x, 1e-9) << c.what << " " << i;
            EXPECT_NEAR(text.GetSubAnchor(i).y, c.anchors[i].y, 1e-9) << c.what << " " << i;
            EXPECT_NEAR(text.GetSub(i).GetAngle(), c.angles[i], 1e-9) << c.what << " " << i;
        }
    }
    EXPECT_TRUE(TakeIds().empty());

    // Refusals: nothing to lay out or no valid line leave the text; a text
    // without a character the codec takes is logged and left empty.
    QlGeoText text = Text(Style(0, 1), {{"old", {9, 9}}});
    EXPECT_EQ(text.Make("", Line({{0, 0}, {1, 0}}), 0, 0), 0);
    EXPECT_EQ(text.Make("ab", QlGeoLine(), 0, 0), 0);
    // Both refusals come before the old content is dropped. The text that has no valid character
    // is found out later, when the old sub-text is already gone.
    EXPECT_EQ(TextsOf(text), std::vector<std::string>({"old"}));
    EXPECT_EQ(TakeIds(), std::vector<int>({30164}));
    EXPECT_EQ(text.Make("\xFF\xFF", Line({{0, 0}, {1, 0}}), 0, 0), 0);
    EXPECT_EQ(text.GetSubCount(), 0);
    EXPECT_EQ(TakeIds(), std::vector<int>({29619}));

    // With the Shift-JIS process charset every character is a token.
    QlToolkit::SetAnsiCodePage(932);
    ASSERT_EQ(QlToolkit::GetCurCharset(), QlTextCodec::ShiftJisCharset);
    ASSERT_EQ(text.Make("AB C", Line({{0, 0}, {9, 0}}), 0, 0), 1);
    EXPECT_EQ(TextsOf(text), std::vector<std::string>({"A", "B", "C"}));
    // The blank makes no sub-text but keeps its place: four places leave three gaps of 3 on a line
    // of 9, so "B" is at 3 and "C" at 9.
    EXPECT_NEAR(text.GetSubAnchor(1).x, 3, 1e-12);
    EXPECT_NEAR(text.GetSubAnchor(2).x, 9, 1e-12);
}

TEST_F(QlGeoTextTest, IndexStringKeepsSpacesBetweenNarrowCharactersOnly)
{
    // A run of blanks, tabs or line ends shrinks to one space, also where it spans sub-texts, and
    // is dropped at both ends. The literal before "b" is split because b is a hex digit and would
    // be read into the escape.
    const struct {
        std::vector<const char*> subs;
        const char* index;
    } cases[] = {
        {{"a  b", "\tc"}, "a b c"},
        {{"  a\r\nb\n"}, "a b"},
        {{"a \xB0\xA1 b"}, "a\xB0\xA1" "b"},  // no space beside a wide character
        {{"x", " ", "y"}, "x y"},
        {{"\t\r\n "}, ""},
    };
    for (const auto& c : cases) {
        QlGeoText text;
        for (const char* sub : c.subs)
            text.AddSub(sub, QlPoint2D(), 0);
        EXPECT_EQ(text.GetIndexString().StdString(), std::string(c.index)) << c.subs[0];
    }
    EXPECT_TRUE(QlGeoText().GetIndexString().IsEmpty());
    EXPECT_EQ(TakeIds(), std::vector<int>({30164}));
}

TEST_F(QlGeoTextTest, CharsetsAreSetOrConverted)
{
    // One text of each kind: convertible, cut off after its lead byte, and already in the target
    // charset.
    QlString utf8("\xC3\xA9");  // e acute
    utf8.SetCharset(QlTextCodec::UTF8Charset);
    QlString broken("\xC3");
    broken.SetCharset(QlTextCodec::UTF8Charset);
    QlString gb("\xA8\xA6");
    gb.SetCharset(QlTextCodec::GB2312Charset);
    QlGeoText text;
    text.AddSub(utf8, QlPoint2D(), 0);
    text.AddSub(broken, QlPoint2D(), 0);
    text.AddSub(gb, QlPoint2D(), 0);

    QlGeoText converted = text;
    // This call rewrites the bytes and leaves the tag, while SetTextCharset below does the
    // opposite. A caller who needs both has to make both calls.
    converted.ChangeTextCharset(QlTextCodec::GB2312Charset);
    EXPECT_EQ(converted.GetSub(0).GetText().StdString(), "\xA8\xA6");
    EXPECT_EQ(converted.GetSub(0).GetText().GetCharset(), QlTextCodec::UTF8Charset);  // the tag stays
    EXPECT_EQ(converted.GetSub(1).GetText().StdString(), "\xC3");                    // cannot convert: kept
    EXPECT_EQ(converted.GetSub(2).GetText().StdString(), "\xA8\xA6");

    text.SetTextCharset(QlTextCodec::GB2312Charset);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text.GetSub(i).GetText().GetCharset(), QlTextCodec::GB2312Charset);
    EXPECT_EQ(text.GetSub(0).GetText().StdString(), "\xC3\xA9");  // the bytes stay
}

TEST_F(QlGeoTextTest, EveryRecordOfTheTextHasAText)
{
    // These are the ids expected by the tests above. An id added there belongs here too, so that
    // its text is known to exist in the resources.
    for (int id : {29106, 29195, 29619, 29812, 30164}) {
        QlString text;
        text.LoadResString(id);
        EXPECT_FALSE(text.IsEmpty()) << id;
    }
}
