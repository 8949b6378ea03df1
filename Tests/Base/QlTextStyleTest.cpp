/*
 * Checks a text style: the limits and rounding of its setters, the fields packed into its style
 * word, equality and hash, and its two XML forms. Flags, alignment, weight and the size for fixed
 * text share that one word, so the tests also look at it as a whole to see that setting one field
 * leaves the others alone. Sample() is the common reference for kCurrentSample and kOldSample and
 * must be changed together with them. Reading XML clears the style word first but keeps members
 * outside it whose elements are absent.
 */
#include "Base/QlDefine.h"
#include "Base/QlHashCode.h"
#include "Base/QlTextStyle.h"

#include <gtest/gtest.h>

using namespace Qel;

TEST(QlTextStyle, Defaults)
{
    const QlTextStyle t;
    EXPECT_DOUBLE_EQ(6.0, t.GetHeight());
    EXPECT_DOUBLE_EQ(0.0, t.GetWidth());
    EXPECT_EQ(0u, t.GetForeColor());
    EXPECT_EQ(0u, t.GetBackColor());
    EXPECT_TRUE(t.GetFaceName().IsEmpty());
    EXPECT_EQ(0, t.GetStyle());
    EXPECT_EQ(0, t.GetAlign());
}

// The italic angle is held to -60 to 60 and cut to tenths, so 12.39 gives 12.3. The text angle is
// rounded instead, halves away from zero: 0.05 gives 0.1.
TEST(QlTextStyle, Angles)
{
    QlTextStyle t;
    const struct { double in, italic; } italics[] = {
        {75.0, 60.0}, {-12.34, -12.3}, {-75.0, -60.0}, {12.39, 12.3}, {1e300, 60.0}};
    for (const auto& c : italics) {
        t.SetItalicAngle(c.in);
        EXPECT_DOUBLE_EQ(c.italic, t.GetItalicAngle()) << c.in;
    }
    t.SetAngle(12.34);
    EXPECT_DOUBLE_EQ(12.3, t.GetAngle());
    t.SetAngle(-0.05);
    EXPECT_DOUBLE_EQ(-0.1, t.GetAngle());
    t.SetAngle(0.05);
    EXPECT_DOUBLE_EQ(0.1, t.GetAngle());
}

TEST(QlTextStyle, StyleWordFields)
{
    QlTextStyle t;
    // Weights come back in whole hundreds, so 550 gives 500, and negative ones give 0. There is no
    // upper limit at 1000: a weight too large for its field comes back as a different number,
    // 16800 for 100000.
    const struct { int in, out; } weights[] = {
        {100, 100}, {400, 400}, {700, 700}, {900, 900}, {1000, 1000}, {550, 500}, {0, 0},
        {-500, 0}, {100000, 16800}};
    for (const auto& w : weights) {
        t.SetWeight(w.in);
        EXPECT_EQ(w.out, t.GetWeight()) << w.in;
    }
    t.SetWeight(400);
    // The field at bit 16 holds a coded weight, 6 for 400, not the number of hundreds. Code that
    // reads the word directly must go through GetWeight to get the weight.
    EXPECT_EQ(6 << 16, t.GetStyle());

    t.SetStyle(0);
    t.SetBold(1);
    // Any nonzero argument counts as set; 7 must not spill into neighbouring bits.
    t.SetShadow(7);
    t.SetAlign(5);
    EXPECT_EQ(1, t.IsBold());
    EXPECT_EQ(1, t.IsShadow());
    EXPECT_EQ(0, t.IsItalic());
    EXPECT_EQ(5, t.GetAlign());
    // Alignment 5 in the low byte, bold as 0x0100 and shadow as 0x8000.
    EXPECT_EQ(0x8105, t.GetStyle());
    t.SetShadow(0);
    EXPECT_EQ(0x0105, t.GetStyle());

    t.SetSizeForFixed(2.5);
    EXPECT_DOUBLE_EQ(2.5, t.GetSizeForFixed());
    t.SetSizeForFixed(30.0);  // 300 keeps its low 8 bits
    // The size is kept in tenths in the top byte: 300 - 256 = 44, read back as 4.4.
    EXPECT_DOUBLE_EQ(4.4, t.GetSizeForFixed());
    // The overflow above must not reach the lower 24 bits.
    EXPECT_EQ(0x0105, t.GetStyle() & 0xFFFFFF);
}

TEST(QlTextStyle, Equality)
{
    QlTextStyle a, b;
    // Heights are compared with a relative tolerance, so a factor of 1 + 1e-12 still counts as
    // equal.
    b.SetHeight(6.0 * (1 + 1e-12));
    EXPECT_TRUE(a == b);
    b = a;
    // Against a width of 0 the same tiny amount is a difference, since a relative tolerance leaves
    // no room at zero.
    b.SetWidth(1e-12);
    EXPECT_TRUE(a != b);
    b = a;
    b.SetFaceName("Arial");
    EXPECT_TRUE(a != b);
    b = a;
    b.SetItalic(1);
    EXPECT_FALSE(a == b);
    QlTextStyle c(b);
    EXPECT_TRUE(c == b);
}

TEST(QlTextStyle, HashCode)
{
    QlTextStyle t;
    t.SetAngle(30);
    t.SetFixedSize(1);
    t.SetBold(1);
    t.SetAlign(4);
    t.SetSizeForFixed(2.0);
    t.SetWeight(700);  // takes no part
    // The alpha of 9 is dropped: the expected hash below uses QlRGB.
    t.SetForeColor(QlRGBA(1, 2, 3, 9));
    t.SetFaceName("Arial");
    unsigned int h = static_cast<unsigned>(QlHashCode::DoubleToHashCode(30.0));
    h ^= static_cast<unsigned>(QlHashCode::BoolToHashCode(1));  // not back opaque
    h ^= QlRGB(1, 2, 3);
    // Two flags are set, bold and fixed size. The parts are joined by XOR, so their order has no
    // effect.
    for (int flag : {0, 0, 0, 0, 0, 1, 1})
        h ^= static_cast<unsigned>(QlHashCode::BoolToHashCode(static_cast<unsigned char>(flag)));
    h ^= static_cast<unsigned>(QlHashCode::DoubleToHashCode(0.0));
    // The default height of 6.0 enters as tenths.
    h ^= static_cast<unsigned>(QlHashCode::DoubleToHashCode(60.0));
    // 20 is the fixed size of 2.0 in tenths, 4 the alignment.
    h ^= 20u ^ 4u;
    h ^= static_cast<unsigned>(QlHashCode::StringToHashCode("Arial"));
    EXPECT_EQ(static_cast<int>(h), t.GetHashCode());

    QlTextStyle u = t;
    u.SetItalicAngle(20);
    u.SetWeight(100);
    // Italic angle and weight are left out of the hash, so styles that differ in them may share a
    // value; equality has to tell them apart.
    EXPECT_EQ(t.GetHashCode(), u.GetHashCode());
}

namespace {

// A default style in the current form. The empty face name becomes a self-closing element, and the
// italic angle has two decimals where the other numbers have as many as they need.
const char kCurrentNew[] =
    "<vqm:TextStyle>\r\n"
    "<vqm:FaceName/>\r\n"
    "<vqm:Align>TopLeft</vqm:Align>\r\n"
    "<vqm:ForeColor>RGB(0,0,0)</vqm:ForeColor>\r\n"
    "<vqm:BackColor>RGB(0,0,0)</vqm:BackColor>\r\n"
    "<vqm:BackOpaque>FALSE</vqm:BackOpaque>\r\n"
    "<vqm:Height>6</vqm:Height>\r\n"
    "<vqm:Width>0</vqm:Width>\r\n"
    "<vqm:Weight>0</vqm:Weight>\r\n"
    "<vqm:IsFixedSize>FALSE</vqm:IsFixedSize>\r\n"
    "<vqm:FixedSize>0</vqm:FixedSize>\r\n"
    "<vqm:Angle>0</vqm:Angle>\r\n"
    "<vqm:Bold>FALSE</vqm:Bold>\r\n"
    "<vqm:Italic>FALSE</vqm:Italic>\r\n"
    "<vqm:ItalicAngle>0.00</vqm:ItalicAngle>\r\n"
    "<vqm:StrikeOut>FALSE</vqm:StrikeOut>\r\n"
    "<vqm:Underline>FALSE</vqm:Underline>\r\n"
    "<vqm:Shadow>FALSE</vqm:Shadow>\r\n"
    "<vqm:Halo>FALSE</vqm:Halo>\r\n"
    "<vqm:Charset/>\r\n"
    "</vqm:TextStyle>\r\n";

// Here IsFixedSize is the flag and FixedSize the size, and alignment 11 is written by name.
const char kCurrentSample[] =
    "<vqm:TextStyle>\r\n"
    "<vqm:FaceName>Arial</vqm:FaceName>\r\n"
    "<vqm:Align>CenterRight</vqm:Align>\r\n"
    "<vqm:ForeColor>RGB(1,2,3)</vqm:ForeColor>\r\n"
    "<vqm:BackColor>RGB(255,255,0)</vqm:BackColor>\r\n"
    "<vqm:BackOpaque>TRUE</vqm:BackOpaque>\r\n"
    "<vqm:Height>2.5</vqm:Height>\r\n"
    "<vqm:Width>1.25</vqm:Width>\r\n"
    "<vqm:Weight>700</vqm:Weight>\r\n"
    "<vqm:IsFixedSize>TRUE</vqm:IsFixedSize>\r\n"
    "<vqm:FixedSize>3.5</vqm:FixedSize>\r\n"
    "<vqm:Angle>-12.3</vqm:Angle>\r\n"
    "<vqm:Bold>TRUE</vqm:Bold>\r\n"
    "<vqm:Italic>TRUE</vqm:Italic>\r\n"
    "<vqm:ItalicAngle>15.00</vqm:ItalicAngle>\r\n"
    "<vqm:StrikeOut>TRUE</vqm:StrikeOut>\r\n"
    "<vqm:Underline>FALSE</vqm:Underline>\r\n"
    "<vqm:Shadow>TRUE</vqm:Shadow>\r\n"
    "<vqm:Halo>TRUE</vqm:Halo>\r\n"
    "<vqm:Charset/>\r\n"
    "</vqm:TextStyle>\r\n";

// In the 20031211 form FixedSize is the flag and FixedTextSize the size, so the same element name
// means different things in the two forms. Heights, widths and fixed sizes are multiplied by ten
// (2.5 gives 25, 1.25 gives 12.5), Outline carries the halo, and Transparent is the opposite of
// the opaque flag.
const char kOldSample[] =
    "<vqm:TextStyle>\r\n"
    "<vqm:FontName>Arial</vqm:FontName>\r\n"
    "<vqm:Align>11</vqm:Align>\r\n"
    "<vqm:Bold>TRUE</vqm:Bold>\r\n"
    "<vqm:Italic>TRUE</vqm:Italic>\r\n"
    "<vqm:ItalicAngle>15.00</vqm:ItalicAngle>\r\n"
    "<vqm:Stroke>TRUE</vqm:Stroke>\r\n"
    "<vqm:Underline>FALSE</vqm:Underline>\r\n"
    "<vqm:Shadow>TRUE</vqm:Shadow>\r\n"
    "<vqm:Outline>TRUE</vqm:Outline>\r\n"
    "<vqm:FontHeight>25</vqm:FontHeight>\r\n"
    "<vqm:FontWidth>12.5</vqm:FontWidth>\r\n"
    "<vqm:FontWeight>700</vqm:FontWeight>\r\n"
    "<vqm:FixedSize>TRUE</vqm:FixedSize>\r\n"
    "<vqm:FixedTextSize>35</vqm:FixedTextSize>\r\n"
    "<vqm:Rotation>-12.30</vqm:Rotation>\r\n"
    "<vqm:ForeColor>RGB(1,2,3)</vqm:ForeColor>\r\n"
    "<vqm:BackColor>RGB(255,255,0)</vqm:BackColor>\r\n"
    "<vqm:Transparent>FALSE</vqm:Transparent>\r\n"
    "</vqm:TextStyle>\r\n";

QlTextStyle Sample()
{
    QlTextStyle t;
    t.SetFaceName("Arial");
    t.SetAlign(11);
    t.SetForeColor(QlRGB(1, 2, 3));
    t.SetBackColor(QlRGB(255, 255, 0));
    t.SetBackOpaque(1);
    t.SetHeight(2.5);
    t.SetWidth(1.25);
    t.SetWeight(700);
    t.SetFixedSize(1);
    t.SetSizeForFixed(3.5);
    t.SetAngle(-12.3);
    t.SetBold(1);
    t.SetItalic(1);
    t.SetItalicAngle(15);
    t.SetStrikeOut(1);
    t.SetShadow(1);
    t.SetHalo(1);
    return t;
}

}  // namespace

TEST(QlTextStyle, ToXmlByVersion)
{
    EXPECT_STREQ(kCurrentNew, QlTextStyle().ToXML(0).Cstr());
    EXPECT_STREQ(kCurrentSample, Sample().ToXML(0).Cstr());
    EXPECT_STREQ(kCurrentSample, Sample().ToXML(20050303).Cstr());
    EXPECT_STREQ(kOldSample, Sample().ToXML(20031211).Cstr());
    for (int v : {1, 20040101, 20050302})
        EXPECT_STREQ("<vqm:TextStyle/>\r\n", Sample().ToXML(v).Cstr()) << v;

    // An empty face name is written as the Chinese default font (GBK bytes).
    EXPECT_GE(QlTextStyle().ToXML(20031211).Find("<vqm:FontName>\xCB\xCE\xCC\xE5</vqm:FontName>"),
              0);
    QlTextStyle big;
    // 12 has no alignment name, so the element is written empty.
    big.SetAlign(12);
    EXPECT_GE(big.ToXML(0).Find("<vqm:Align/>"), 0);
}

TEST(QlTextStyle, FromXmlByVersion)
{
    const QlTextStyle sample = Sample();
    // 20040101 is read as the current form, though ToXML writes only an empty element for it.
    for (int v : {0, 20050303, 20040101}) {
        QlTextStyle t;
        EXPECT_TRUE(t.FromXML(kCurrentSample, v));
        EXPECT_TRUE(t == sample) << v;
    }
    QlTextStyle old;
    EXPECT_TRUE(old.FromXML(kOldSample, 20031211));
    EXPECT_TRUE(old == sample);
    EXPECT_DOUBLE_EQ(2.5, old.GetHeight());

    QlTextStyle fresh;
    EXPECT_TRUE(fresh.FromXML(QlTextStyle().ToXML(20031211), 20031211));
    // An empty face name does not survive the old form: it returns as the default font that was
    // written in its place.
    EXPECT_STREQ("\xCB\xCE\xCC\xE5", fresh.GetFaceName().Cstr());
}

TEST(QlTextStyle, FromXmlClearsTheStyleWord)
{
    QlTextStyle t = Sample();
    EXPECT_FALSE(t.FromXML("", 0));
    // Empty text is refused before anything is cleared.
    EXPECT_TRUE(t == Sample());

    EXPECT_TRUE(t.FromXML("<vqm:TextStyle><vqm:ForeColor>255</vqm:ForeColor>"
                          "<vqm:BackColor>rgb(9,8,7)</vqm:BackColor></vqm:TextStyle>",
                          0));
    // The XML names no flags, yet those from Sample() are gone, because the word is zeroed before
    // the elements are read. Face name and height lie outside it and stay.
    EXPECT_EQ(0, t.GetStyle());
    EXPECT_EQ(0, t.IsBold());
    EXPECT_EQ(QlRGB(1, 2, 3), t.GetForeColor());  // a plain number leaves it
    EXPECT_EQ(QlRGB(9, 8, 7), t.GetBackColor());
    EXPECT_STREQ("Arial", t.GetFaceName().Cstr());
    EXPECT_DOUBLE_EQ(2.5, t.GetHeight());

    QlTextStyle u;
    EXPECT_TRUE(u.FromXML("<a><vqm:Align>centerleft</vqm:Align><vqm:Bold>true</vqm:Bold>"
                          "<vqm:ItalicAngle>-12.6</vqm:ItalicAngle></a>",
                          0));
    // Alignment names match without regard to case.
    EXPECT_EQ(9, u.GetAlign());
    EXPECT_EQ(1, u.IsBold());
    // On reading, the italic angle is rounded to whole degrees, unlike in SetItalicAngle, which
    // keeps tenths.
    EXPECT_DOUBLE_EQ(-13.0, u.GetItalicAngle());
    EXPECT_TRUE(u.FromXML("<a><vqm:Align>Middle</vqm:Align></a>", 0));
    // An unknown name does not keep the earlier 9; the cleared word leaves 0.
    EXPECT_EQ(0, u.GetAlign());

    QlTextStyle old;
    EXPECT_TRUE(old.FromXML("<a><vqm:Align>260</vqm:Align><vqm:Transparent>false"
                            "</vqm:Transparent></a>",
                            20031211));
    // A numeric alignment keeps its low 8 bits: 260 - 256 = 4.
    EXPECT_EQ(4, old.GetAlign());
    EXPECT_EQ(1, old.IsBackOpaque());
    EXPECT_TRUE(old.FromXML("garbage", 20031211));
    // Text without known elements still counts as read, so the alignment and opaque flag from the
    // call before are cleared.
    EXPECT_EQ(0, old.GetStyle());
}
