// The PostScript back-end's drawing objects: the attribute sets pens,
// brushes and fonts make, the image's pixels by depth, and the region stubs.
#include "QlPSImage.h"
#include "QlPSObjects.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace Qel;

namespace {

// The PostScript a set writes over the unset state.
std::string PSObjectsText(const QlEPSAttributes* set)
{
    // A null set turns into a text that matches no expected one, so a pen without a set fails its
    // comparison and does not crash the test.
    if (!set) {
        return "<none>";
    }
    // A new target for each call keeps the text independent of sets applied before.
    QlEPSAttributes target;
    std::string out;
    set->ApplyTo(target, out);
    return out;
}

QlPalette PSObjectsPalette(std::initializer_list<unsigned int> colours)
{
    QlPalette p;
    for (unsigned int c : colours) {
        // Colours hold red in the low byte, while a palette entry lists red, green and blue in
        // turn: 0x0000ff becomes {255, 0, 0, 0}.
        p.Add({static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c >> 16), 0});
    }
    return p;
}

}  // namespace

TEST(QlPSPen, StylesCapsJoinsAndWidths)
{
    // Widths below 1 are raised to 1, as 0 and -4 show. Caps 0 and 1 write "1 sp" and "2 sp", and
    // cap 2 writes none. Joins 0, 1 and 2 write 1, 2 and 0. A colour with three equal parts is
    // written as a grey, so 0xffffff gives "1 sg", and others as three numbers from 0 to 1.
    struct Case {
        int style, width;
        unsigned int colour;
        int cap, join;
        const char* text;
    } cases[] = {
        {0, 0, 0x0000ffu, 0, 0, "1 sw\n1 sj\n1 sp\n[ ] 0 sd\n1 0 0 sc\n"},
        {1, 3, 0x00ff00u, 1, 1, "3 sw\n2 sj\n2 sp\n[1] 0 sd\n0 1 0 sc\n"},
        {2, 2, 0u, 2, 2, "2 sw\n0 sj\n[0.1 0.2] 0 sd\n0 sg\n"},
        {3, 1, 0xffffffu, 2, 0, "1 sw\n1 sj\n[1 1 0.1 1] 0 sd\n1 sg\n"},
        {4, 1, 0u, 2, 0, "1 sw\n1 sj\n[1 1 0.1 1 0.1 1] 0 sd\n0 sg\n"},
        {5, 1, 0u, 2, 0, "1 sw\n1 sj\n0 sg\n"},  // no line: no dash array
        {0, -4, 0u, 2, 0, "1 sw\n1 sj\n[ ] 0 sd\n0 sg\n"},
    };
    for (const Case& c : cases) {
        QlPSPen pen;
        EXPECT_EQ(pen.GetGraphicsType(), 4);
        EXPECT_EQ(pen.GetSet(), nullptr);
        ASSERT_TRUE(pen.Create(c.style, c.width, c.colour, c.cap, c.join)) << c.style;
        EXPECT_EQ(PSObjectsText(pen.GetSet()), c.text) << c.style << " " << c.width;
    }
    QlPSPen red;
    ASSERT_TRUE(red.Create(0, 0, 0x0000ffu, 2, 0));
    EXPECT_EQ(red.GetSet()->m_fWidth, 1.0f);
    EXPECT_EQ(red.GetSet()->m_fRed, 1.0f);
    EXPECT_EQ(red.GetSet()->m_fGreen, 0.0f);
    EXPECT_EQ(red.GetSet()->m_nCap, -1);  // cap 2 writes no cap
    EXPECT_EQ(red.GetSet()->m_nDashKind, 0);
}

TEST(QlPSPen, UnknownStylesFailWithoutASet)
{
    for (int style : {6, -1, 99}) {
        QlPSPen pen;
        // The pen first gets a valid set, so the failing Create below has something to drop. A pen
        // that kept the old set would go on drawing in a style it no longer has.
        ASSERT_TRUE(pen.Create(0, 1, 0, 0, 0));
        EXPECT_FALSE(pen.Create(style, 1, 0, 0, 0)) << style;
        EXPECT_EQ(pen.GetSet(), nullptr) << style;
    }
}

TEST(QlPSPen, ACopySharesTheSetWithoutOwningIt)
{
    // This pen owns the set that the copies only point to. It is declared before them and so
    // destroyed after them, which keeps their pointers valid for as long as they exist.
    QlPSPen pen;
    ASSERT_TRUE(pen.Create(1, 2, 0, 0, 0));
    {
        QlPSPen copy(pen);
        EXPECT_EQ(copy.GetSet(), pen.GetSet());
        EXPECT_EQ(copy.GetStyle(), 1);
        // On a copy this only forgets the pointer. Freeing the set here would leave the pen with a
        // dangling one.
        copy.DeleteObject();
        EXPECT_EQ(copy.GetSet(), nullptr);
    }
    ASSERT_NE(pen.GetSet(), nullptr);  // still the pen's
    EXPECT_EQ(pen.GetSet()->m_fWidth, 2.0f);
    QlPSPen assigned;
    ASSERT_TRUE(assigned.Create(0, 1, 0, 0, 0));
    assigned = pen;  // releases its own set
    EXPECT_EQ(assigned.GetSet(), pen.GetSet());
}

TEST(QlPSBrush, StylesGiveTheirPatterns)
{
    // Kinds: 1 none (solid), 2 hatch, 3 cross, 4 diagonal, 5 no fill.
    struct Case {
        int style;
        int pattern;
        float width, spacing;
        int degrees;
    } cases[] = {
        {0, -1, -1, -1, 0}, {1, 5, -1, -1, 0},  {2, 2, 1, 2, 135},  {3, 3, 0.1f, 2, 0},  {4, 4, 0.1f, 2, 45},
        {5, 2, 1, 2, 45},   {6, 2, 1, 2, 0},    {7, 2, 1, 2, 90},   {8, -1, -1, -1, 0},  {-1, -1, -1, -1, 0},
        {99, -1, -1, -1, 0},
    };
    for (const Case& c : cases) {
        QlPSBrush brush;
        EXPECT_EQ(brush.GetGraphicsType(), 4);
        // Styles without a pattern, such as 8, -1 and 99, still succeed and give a solid brush,
        // whereas a pen refuses a style it does not know. The colour 0x00ff0000 is pure blue.
        ASSERT_TRUE(brush.Create(c.style, 0x00ff0000u, 50, 30, QlSize(1, 2), nullptr)) << c.style;
        const QlEPSAttributes* set = brush.GetSet();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->m_nPattern, c.pattern) << c.style;
        // Width, spacing and angle mean something only for kinds 2 to 4; the -1 entries in the
        // other rows are never compared. The angle is kept in radians, so 135 degrees is about
        // 2.356.
        if (c.pattern >= 2 && c.pattern <= 4) {
            EXPECT_FLOAT_EQ(set->m_fPatternWidth, c.width) << c.style;
            EXPECT_FLOAT_EQ(set->m_fPatternSpacing, c.spacing) << c.style;
            EXPECT_NEAR(set->m_fPatternAngle, c.degrees * 3.14159265 / 180, 1e-6) << c.style;
        }
        EXPECT_EQ(set->m_fBlue, 1.0f);
        EXPECT_EQ(set->m_fRed, 0.0f);
    }
}

TEST(QlPSBrush, DeleteForgetsTheImageAndTheStyle)
{
    QlPSBrush brush;
    QlPSImage image;
    // Created with style 8 and an image so that both have a value to lose; the style must return
    // to 0.
    ASSERT_TRUE(brush.Create(8, 0, 100, 0, QlSize(), &image));
    brush.DeleteObject();
    EXPECT_EQ(brush.GetSet(), nullptr);
    EXPECT_EQ(brush.GetImage(), nullptr);
    EXPECT_EQ(brush.GetStyle(), 0);
}

TEST(QlPSFont, NamesComeFromTheEpsFontMap)
{
    // Bold is added to a mapped name only. A face without a mapping gives "-1" whether it is bold
    // or not.
    struct Case {
        const char* face;
        bool bold;
        const char* name;
    } cases[] = {
        {"Arial", false, "Helvetica"},
        {"Arial", true, "Helvetica-Bold"},
        {"Times New Roman", true, "Times-Bold"},
        {"Courier New", true, "Courier-Bold"},
        {"Courier New", false, "Courier"},
        {"No Such Face", false, "-1"},  // no name: the text decides
        {"", true, "-1"},
    };
    for (const Case& c : cases) {
        QlPSFont font;
        EXPECT_EQ(font.GetGraphicsType(), 4);
        ASSERT_TRUE(font.Create(c.face, 30, 0, 0, 0, c.bold, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
        ASSERT_NE(font.GetSet(), nullptr);
        EXPECT_STREQ(font.GetSet()->m_szFontName, c.name) << c.face << " " << c.bold;
        EXPECT_EQ(font.GetSet()->m_fFontSize, 30.0f);
        EXPECT_FALSE(font.GetSet()->m_bOblique);
    }
    // A font keeps its set when made again, and loses a name it no longer has.
    QlPSFont font;
    ASSERT_TRUE(font.Create("Arial", 20, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
    const QlEPSAttributes* set = font.GetSet();
    EXPECT_TRUE(set->m_bOblique);
    font.SetName("Unknown");
    // Create without arguments builds the set again from the font's present values, here the new
    // name. The set keeps its address, so a pointer taken earlier stays valid and sees the change.
    ASSERT_TRUE(font.Create());
    EXPECT_EQ(font.GetSet(), set);
    EXPECT_STREQ(set->m_szFontName, "-1");
}

TEST(QlPSFont, HeightsOutsideTheUsualRangeMakeASet)
{
    for (int height : {0, -12, 1000000}) {
        QlPSFont font;
        ASSERT_TRUE(font.Create("Arial", height, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset));
        ASSERT_NE(font.GetSet(), nullptr);
        // A negative height gives a size of -1 and not its absolute value. Zero and very large
        // heights are taken as they are.
        EXPECT_EQ(font.GetSet()->m_fFontSize, height >= 0 ? float(height) : -1.0f) << height;
    }
}

TEST(QlPSRgn, StubsCreateNothing)
{
    // The results are not uniform: CreatePolyPolygon and DeleteObject report success, while the
    // other calls that return a result report failure. Code that tests the result of
    // CreatePolyPolygon therefore goes on with a region that has no native object and an empty
    // box.
    QlPSRgn r, other;
    QlRect rect(0, 0, 10, 10);
    const QlPoint pts[3] = {{0, 0}, {10, 0}, {0, 10}};
    const int counts[1] = {3};
    EXPECT_EQ(r.GetGraphicsType(), 4);
    EXPECT_FALSE(r.CreateRect(rect));
    EXPECT_FALSE(r.CreateRect(0, 0, 10, 10));
    EXPECT_FALSE(r.CreateElliptic(rect));
    EXPECT_FALSE(r.CreateRoundRect(0, 0, 10, 10, 2, 2));
    EXPECT_FALSE(r.CreatePolygon(pts, 3));
    EXPECT_TRUE(r.CreatePolyPolygon(pts, counts, 1));
    EXPECT_FALSE(r.Copy(other));
    EXPECT_FALSE(r.Combine(r, other, QlRgn::CombineOr));
    EXPECT_FALSE(r.IsEqual(other));
    EXPECT_FALSE(r.PtInRegion(1, 1));
    EXPECT_FALSE(r.RectInRegion(rect));
    QlRgn::QlRegionData data{};
    EXPECT_FALSE(r.GetRegionData(data));
    r.Offset(5, 5);
    const QlRect box = r.GetBox();
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 0);
    EXPECT_EQ(box.bottom, 0);
    EXPECT_EQ(r.GetNative(), nullptr);
    EXPECT_TRUE(r.DeleteObject());
}

TEST(QlPSImage, RowsAreAlignedAndZeroed)
{
    QlPSImage image;
    EXPECT_EQ(image.GetGraphicsType(), 4);
    EXPECT_EQ(image.GetBitsPixel(), 24);
    EXPECT_EQ(image.GetWidth(), 0);
    // Rows are rounded up to whole groups of 4 bytes: 3 pixels of 24 bits are 72 bits, which
    // become 96, or 12 bytes; 33 pixels of 1 bit become 64 bits, or 8 bytes. The same image is
    // created again for each case, so nothing of the former size may remain.
    struct Case {
        int width, bits, rowBytes;
    } cases[] = {{3, 24, 12}, {1, 1, 4}, {33, 1, 8}, {5, 4, 4}, {3, 8, 4}, {3, 16, 8}, {3, 32, 12}, {0, 24, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(image.Create(c.width, 2, 1, c.bits, QlPalette(), nullptr));
        EXPECT_EQ(image.GetWidthBytes(), c.rowBytes) << c.width << "x" << c.bits;
        // The buffer is 8 bytes longer than the pixels and filled with 0xab, which shows both that
        // the pixels were copied as zeros and where the copy stopped.
        std::vector<unsigned char> bytes(c.rowBytes * 2 + 8, 0xab);
        EXPECT_EQ(image.GetBits(static_cast<unsigned int>(bytes.size()), bytes.data()),
                  static_cast<unsigned int>(c.rowBytes * 2));
        for (int i = 0; i < c.rowBytes * 2; ++i) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
        EXPECT_EQ(bytes[c.rowBytes * 2], 0xab);  // never more than the pixels
    }
}

TEST(QlPSImage, SizesThatCannotBeHeldAreRefused)
{
    QlPSImage image;
    EXPECT_FALSE(image.Create(-1, 2, 1, 24, QlPalette(), nullptr));
    EXPECT_FALSE(image.Create(2, -1, 1, 24, QlPalette(), nullptr));
    // The byte count for this size overflows 32-bit arithmetic, and a wrapped product could pass
    // for a small buffer. The size must be refused before anything is allocated.
    EXPECT_FALSE(image.Create(INT_MAX, INT_MAX, 1, 32, QlPalette(), nullptr));
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetPixels(), nullptr);
    // After a refusal there is no buffer, so reading and writing pixels must check for that and
    // return 0.
    EXPECT_EQ(image.GetPixel(0, 0), 0u);
    EXPECT_EQ(image.SetPixel(0, 0, 5), 0u);
    unsigned char byte = 0;
    EXPECT_EQ(image.SetBits(1, &byte), 0u);
}

TEST(QlPSImage, SetBitsKeepsTheBufferSize)
{
    QlPSImage image;
    ASSERT_TRUE(image.Create(2, 2, 1, 24, QlPalette(), nullptr));  // 8 bytes a row
    const std::vector<unsigned char> longer(40, 7);
    // The image holds 2 rows of 8 bytes, so 16 of the 40 bytes are taken and the rest ignored.
    EXPECT_EQ(image.SetBits(40, longer.data()), 16u);
    const std::vector<unsigned char> shorter(3, 9);
    // A short source overwrites only the first bytes: bytes 0 to 2 become 9, and from byte 3 on
    // the earlier 7 stays.
    EXPECT_EQ(image.SetBits(3, shorter.data()), 3u);
    std::vector<unsigned char> out(16);
    EXPECT_EQ(image.GetBits(16, out.data()), 16u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(out[15], 7);
    EXPECT_EQ(image.SetBits(16, nullptr), 0u);
}

TEST(QlPSImage, PixelsByDepth)
{
    // The leftmost pixel sits in the highest bits: 0x40 sets pixel 1 of a 1-bit row, and 0x23
    // holds entry 2 and then entry 3. At 24 bits the first byte is the highest of the colour, so
    // 0x44 0x55 0x66 reads as 0x445566. At 32 bits the fourth byte goes on top, giving 0x80112233.
    struct Case {
        int bits;
        std::vector<unsigned char> row;  // one row of 4 bytes or more
        int x;
        unsigned int colour;
    };
    const QlPalette palette = PSObjectsPalette({0x000000u, 0x0000ffu, 0x00ff00u, 0xff0000u});
    const Case cases[] = {
        {1, {0x40, 0, 0, 0}, 1, 0x0000ffu},
        {1, {0x40, 0, 0, 0}, 0, 0x000000u},
        {4, {0x23, 0, 0, 0}, 0, 0x00ff00u},
        {4, {0x23, 0, 0, 0}, 1, 0xff0000u},
        {4, {0x9f, 0, 0, 0}, 0, 0u},  // beyond the palette: black
        {8, {0, 3, 0, 0}, 1, 0xff0000u},
        // 5-6-5: red 31, green 0, blue 0
        {16, {0x00, 0xf8, 0, 0}, 0, 0x0000ffu},
        // green 63
        {16, {0xe0, 0x07, 0, 0}, 0, 0x00ff00u},
        {24, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}, 1, 0x445566u},
        {32, {1, 2, 3, 4, 0x11, 0x22, 0x33, 0x80}, 1, 0x80112233u},
    };
    for (const Case& c : cases) {
        QlPSImage image;
        ASSERT_TRUE(image.Create(2, 1, 1, c.bits, palette, nullptr));
        image.SetBits(static_cast<unsigned int>(c.row.size()), c.row.data());
        EXPECT_EQ(image.GetPixel(c.x, 0), c.colour) << c.bits << " bits, x " << c.x;
        // The image is 2 by 1, so these are the first positions past each edge and one before the
        // left edge. They read as 0 and not as padding bytes of the row.
        EXPECT_EQ(image.GetPixel(2, 0), 0u);
        EXPECT_EQ(image.GetPixel(-1, 0), 0u);
        EXPECT_EQ(image.GetPixel(0, 1), 0u);
    }
}

TEST(QlPSImage, SetPixelWritesThePixelOfItsDepth)
{
    const QlPalette palette = PSObjectsPalette({0x000000u, 0x0000ffu, 0x00ff00u, 0xff0000u});
    // Up to 8 bits the value stored is a palette index, and reading gives that entry's colour: 3
    // comes back as 0xff0000. At 16 bits pure red survives the 5-6-5 form exactly, as 255 becomes
    // 31 and then 255 again. At 32 bits the top byte is kept.
    struct Case {
        int bits;
        unsigned int stored, read;
    } cases[] = {
        {1, 1, 0x0000ffu}, {4, 3, 0xff0000u}, {8, 2, 0x00ff00u}, {16, 0x0000ffu, 0x0000ffu},
        {24, 0x123456u, 0x123456u}, {32, 0x7f123456u, 0x7f123456u},
    };
    for (const Case& c : cases) {
        QlPSImage image;
        // Three pixels wide, so the middle one has a neighbour on each side. At 1 bit they share
        // its byte, and writing without a mask would change them.
        ASSERT_TRUE(image.Create(3, 2, 1, c.bits, palette, nullptr));
        EXPECT_EQ(image.SetPixel(1, 1, c.stored), 0u) << c.bits;
        EXPECT_EQ(image.GetPixel(1, 1), c.read) << c.bits;
        // Its neighbours are untouched.
        EXPECT_EQ(image.GetPixel(0, 1), 0u) << c.bits;
        EXPECT_EQ(image.GetPixel(2, 1), 0u) << c.bits;
        EXPECT_EQ(image.GetPixel(1, 0), 0u) << c.bits;
        EXPECT_EQ(image.SetPixel(3, 1, c.stored), 0u);
    }
}

TEST(QlPSImage, ACopyHasPixelsOfItsOwn)
{
    QlPSImage image;
    ASSERT_TRUE(image.Create(2, 2, 1, 24, QlPalette(), nullptr));
    image.SetPixel(0, 0, 0x010203u);
    QlPSImage copy(image);
    EXPECT_NE(copy.GetPixels(), image.GetPixels());
    EXPECT_EQ(copy.GetPixel(0, 0), 0x010203u);
    // Changing the first image after the copy was made must not show in the copy, which a shared
    // buffer would let through.
    image.SetPixel(0, 0, 0);
    EXPECT_EQ(copy.GetPixel(0, 0), 0x010203u);
    QlImage::QlImageData data;
    ASSERT_TRUE(copy.GetImageData(data));
    EXPECT_EQ(data.m_nWidth, 2);
    // Two pixels of 3 bytes make 6, rounded up to 8.
    EXPECT_EQ(data.m_nWidthBytes, 8);
    // The record points straight into the copy's buffer and is no snapshot, so it must not be used
    // after the copy is gone.
    EXPECT_EQ(data.m_pBits, copy.GetPixels());
    EXPECT_TRUE(copy.IsMonochrom() == 0);
    EXPECT_TRUE(copy.Load(1));
}
