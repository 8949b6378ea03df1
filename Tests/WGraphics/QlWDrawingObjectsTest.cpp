// The pen, brush and font of the Windows back-end: the creation cases, the
// faces and sizes of fonts, and creating again without deleting.
#include "QlWDrawingObjects.h"

#include "Base/QlDefine.h"

#include <gtest/gtest.h>

#include <string>

using namespace Qel;
using namespace Qel::Wgdi;

TEST(QlWDrawingObjects, PensAreCreatedPlainOrGeometric)
{
    // Expected flags are the whole style word. Width 1 keeps the bare style, and width 0 is raised
    // to 1; the wider pens here become geometric. Cap 1 adds square ends, cap 2 flat ones and join
    // 2 a mitre, while zeros add nothing. Styles 6 and -1, width -2 and cap 3 are refused.
    const struct {
        int style, width, cap, join;
        bool made;
        unsigned flags;
        int nativeWidth;
    } cases[] = {
        {0, 1, 0, 0, true, 0, 1},
        {0, 0, 0, 0, true, 0, 1},
        {2, 1, 0, 0, true, 2, 1},                                          // plain dotted
        {2, 3, 0, 0, true, WgPenGeometric | 2, 3},                         // geometric dotted
        {0, 5, 2, 0, true, WgPenGeometric | WgPenCapFlat, 5},              // flat ends
        {0, 4, 0, 0, true, WgPenGeometric, 4},                             // wide plain: round
        {1, 2, 1, 2, true, WgPenGeometric | WgPenJoinMiter | WgPenCapSquare | 1, 2},
        {5, 1, 0, 0, true, 5, 1},
        {6, 1, 0, 0, false, 0, 0},
        {-1, 1, 0, 0, false, 0, 0},
        {0, -2, 0, 0, false, 0, 0},
        {0, 3, 3, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh pen for each case, so a refused one cannot show the native object of the case
        // before.
        QlWPen pen;
        EXPECT_EQ(1, pen.GetGraphicsType());
        EXPECT_EQ(c.made, pen.Create(c.style, c.width, QlRGB(10, 20, 30), c.cap, c.join) != 0) << c.style;
        WgPenInfo info{};
        // Also asked for refused pens, whose native pointer is null: the query has to answer false
        // for them.
        EXPECT_EQ(c.made, WgGetPenInfo(static_cast<WgObject*>(pen.GetNative()), info));
        if (!c.made) {
            EXPECT_EQ(nullptr, pen.GetNative());
            continue;
        }
        EXPECT_EQ(c.flags, info.style) << c.style << " " << c.width;
        EXPECT_EQ(c.nativeWidth, info.width);
        EXPECT_EQ(QlRGB(10, 20, 30), info.colour);
    }
}

TEST(QlWDrawingObjects, BrushesAreSolidHollowOrHatched)
{
    // Styles 2 to 7 are hatches, each with its own pattern. The unknown styles 8, 9 and -3 do not
    // fail as unknown pen styles do, but give a solid brush.
    const struct {
        int style;
        int nativeStyle;
        int hatch;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, WgHatchBDiagonal}, {3, 2, WgHatchCross}, {4, 2, WgHatchDiagCross},
                 {5, 2, WgHatchFDiagonal}, {6, 2, WgHatchHorizontal}, {7, 2, WgHatchVertical}, {8, 0, 0}, {9, 0, 0},
                 {-3, 0, 0}};
    for (const auto& c : cases) {
        QlWBrush brush;
        ASSERT_TRUE(brush.Create(c.style, QlRGB(1, 2, 3), 100, 0, QlSize(), nullptr)) << c.style;
        WgBrushInfo info{};
        ASSERT_TRUE(WgGetBrushInfo(static_cast<WgObject*>(brush.GetNative()), info));
        EXPECT_EQ(c.nativeStyle, info.style) << c.style;
        if (c.nativeStyle == 1) {
            // A hollow brush is the shared stock object itself, not a copy, so the pointers are
            // compared and colour and hatch are passed over.
            EXPECT_EQ(WgGetStockObject(WgHollowBrush), brush.GetNative());
            continue;
        }
        EXPECT_EQ(QlRGB(1, 2, 3), info.colour);
        EXPECT_EQ(c.hatch, info.hatch);
    }
    // DeleteObject also forgets the image and the style; the stock hollow
    // brush stays.
    QlWBrush brush;
    // Style 1 is chosen so that the wrapper holds the stock brush when DeleteObject is called, the
    // case in which the native object must survive.
    QlBrush::QlBrushData data;
    data.m_nStyle = 1;
    ASSERT_TRUE(brush.Create(data));
    EXPECT_TRUE(brush.DeleteObject());
    EXPECT_EQ(0, brush.GetStyle());
    EXPECT_EQ(nullptr, brush.GetImage());
    // Asks the stock object for its type after the wrapper let go of it; a destroyed brush would
    // no longer answer as one.
    EXPECT_EQ(WgBrushObject, WgGetObjectType(WgGetStockObject(WgHollowBrush)));
}

TEST(QlWDrawingObjects, FontWeightsQualityAndFaces)
{
    // The bold flag wins over the weight, so 300 becomes 700; without it weight 0 becomes 400, and
    // 100 and 550 pass unchanged. Names match whatever their case and come back in the face's own
    // spelling, while an unknown or empty name falls back to DejaVu Sans. The DejaVu faces must
    // therefore be installed.
    const struct {
        const char* name;
        int weight;
        unsigned char bold;
        int nativeWeight;
        const char* family;
    } cases[] = {{"DejaVu Sans", 300, 1, 700, "DejaVu Sans"},
                 {"DejaVu Serif", 0, 0, 400, "DejaVu Serif"},
                 {"dejavu sans mono", 550, 0, 550, "DejaVu Sans Mono"},
                 {"No Such Face Anywhere", 0, 0, 400, "DejaVu Sans"},
                 {"", 100, 0, 100, "DejaVu Sans"}};
    for (const auto& c : cases) {
        QlWFont font;
        ASSERT_TRUE(font.Create(c.name, -20, 0, c.weight, 0, c.bold, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
        WgLogFont lf{};
        std::string family;
        ASSERT_TRUE(WgGetFontInfo(static_cast<WgObject*>(font.GetNative()), lf, &family));
        EXPECT_EQ(c.nativeWeight, lf.weight) << c.name;
        EXPECT_EQ(c.family, family) << c.name;
        // The fonts of the table report quality 3; the one below reports 4 once anti-aliasing is
        // on.
        EXPECT_EQ(3, lf.quality);
        EXPECT_EQ(0x44, lf.pitchAndFamily);
    }

    // Anti-aliasing on rebuilds the native font once; on again does nothing.
    QlWFont font;
    QlFont::QlFontData data;
    data.m_strName = "DejaVu Sans";
    ASSERT_TRUE(font.Create(data));
    font.SetAntiAliasing(1);
    // Taken after the first call, because that call replaces the native font and an earlier
    // pointer would be stale. The second call must leave this very pointer in place.
    void* rebuilt = font.GetNative();
    WgLogFont lf{};
    ASSERT_TRUE(WgGetFontInfo(static_cast<WgObject*>(rebuilt), lf, nullptr));
    EXPECT_EQ(4, lf.quality);
    font.SetAntiAliasing(1);
    EXPECT_EQ(rebuilt, font.GetNative());
}

TEST(QlWDrawingObjects, FontHeightsAreCellOrCharacterHeights)
{
    // Negative: the character height; positive: ascent and descent.
    QlWFont character, cell, fallback;
    // The same number with both signs, and zero, so that differences in the metrics come from how
    // the height is read.
    ASSERT_TRUE(character.Create("DejaVu Sans", -40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
    ASSERT_TRUE(cell.Create("DejaVu Sans", 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
    ASSERT_TRUE(fallback.Create("DejaVu Sans", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
    WgFontMetrics m{};
    ASSERT_TRUE(WgGetFontMetrics(static_cast<WgObject*>(cell.GetNative()), m));
    // One unit of slack, since fitting ascent and descent into a cell of 40 involves rounding.
    EXPECT_NEAR(40, m.height, 1);
    ASSERT_TRUE(WgGetFontMetrics(static_cast<WgObject*>(character.GetNative()), m));
    EXPECT_GT(m.height, 43);  // the face's ascent and descent exceed its em
    ASSERT_TRUE(WgGetFontMetrics(static_cast<WgObject*>(fallback.GetNative()), m));
    // Height 0 is accepted and selects a default size; the bounds pin only its rough magnitude.
    EXPECT_GT(m.height, 10);
    EXPECT_LT(m.height, 20);
    // Excessive heights are refused in either direction, not clamped, and leave no native font.
    // 32768 is one more than a signed 16-bit number can hold.
    for (int height : {1000000, -1000000, 32768}) {
        QlWFont huge;
        EXPECT_FALSE(huge.Create("DejaVu Sans", height, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
        EXPECT_EQ(nullptr, huge.GetNative());
    }
}

TEST(QlWDrawingObjects, FontTextsAreConvertedFromTheirCharset)
{
    // Covers single-byte charsets, a two-byte one and text that is UTF-8 already, which comes back
    // unchanged. The byte 0xFF cannot occur in UTF-8, so that row must be reported as a failure.
    const struct {
        QlTextCodec::Charset charset;
        std::string bytes;
        bool converts;
        std::string utf8;
    } cases[] = {{QlTextCodec::RussianCharset, "\xC0", true, "\xD0\x90"},
                 {QlTextCodec::GreekCharset, "\xC1", true, "\xCE\x91"},
                 {QlTextCodec::UTF8Charset, "A\xC3\xA9", true, "A\xC3\xA9"},
                 {QlTextCodec::UTF8Charset, "\xFF", false, ""},
                 {QlTextCodec::ShiftJisCharset, "\x82\xA0", true, "\xE3\x81\x82"}};
    for (const auto& c : cases) {
        QlWFont font;
        ASSERT_TRUE(font.Create("DejaVu Sans", -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.charset));
        std::string out;
        // The charset is given only when the font is created, so the conversion has to find it in
        // the native object. The length is passed explicitly.
        EXPECT_EQ(c.converts, WgConvertText(static_cast<WgObject*>(font.GetNative()), c.bytes.data(),
                                            int(c.bytes.size()), out))
            << c.charset;
        // After a failed conversion the content of out is left unchecked.
        if (c.converts) {
            EXPECT_EQ(c.utf8, out) << c.charset;
        }
    }
}

TEST(QlWDrawingObjects, CreatingAgainReleasesTheEarlierNativeObject)
{
    // In each of the three parts the first native pointer is kept across a second Create without
    // DeleteObject between them. It is used afterwards only as a handle to ask for its type, where
    // 0 means that the object is gone.
    QlWPen pen;
    ASSERT_TRUE(pen.Create(0, 1, 0, 0, 0));
    auto* firstPen = static_cast<WgObject*>(pen.GetNative());
    ASSERT_TRUE(pen.Create(1, 1, 0, 0, 0));
    EXPECT_EQ(0, WgGetObjectType(firstPen));

    QlWBrush brush;
    // Hatched first, then solid: neither is the stock hollow brush, which is shared and would
    // rightly outlive the second Create.
    ASSERT_TRUE(brush.Create(3, 0, 100, 0, QlSize(), nullptr));
    auto* firstBrush = static_cast<WgObject*>(brush.GetNative());
    ASSERT_TRUE(brush.Create(0, 0, 100, 0, QlSize(), nullptr));
    EXPECT_EQ(0, WgGetObjectType(firstBrush));

    QlWFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans", -10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
    auto* firstFont = static_cast<WgObject*>(font.GetNative());
    ASSERT_TRUE(font.Create("DejaVu Sans", -11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
    EXPECT_EQ(0, WgGetObjectType(firstFont));
}
