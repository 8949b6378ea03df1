// The image of the Windows back-end: creation of every depth, bits and
// pixels round trips, the colour arrays, and refused sizes.
#include "QlWImage.h"

#include "Base/QlDefine.h"
#include "Graphics/GraphicsTestObjects.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Qel;
using namespace Qel::Wgdi;

namespace {

// A device of the Windows type bound to a context object (or to anything).
class ImageTestDevice : public GraphicsTest::TestGraphics {
public:
    // Stores the pointer as given and does nothing to own it, so whatever it points at has to
    // outlive this object. The tests pass kind 0 with the address of a context object and kind 1
    // with the native handle itself.
    explicit ImageTestDevice(void* device, int kind = 0)
    {
        m_nGraphicsType = 1;
        m_GraphicsData.m_pDevice = device;
        m_GraphicsData.m_nDeviceKind = kind;
    }
};

// Entry i is (7i, 255 - i, 3i), each taken modulo 256, so entry 2 is (14, 253, 6) and entry 10 is
// (70, 245, 30). Expected colours below are worked out from this formula; changing it breaks them.
// From entry 256 on the colours repeat, and size 0 gives an empty palette.
QlPalette ImageTestPalette(int size)
{
    QlPalette palette;
    for (int i = 0; i < size; ++i)
        palette.Add({static_cast<unsigned char>(i * 7), static_cast<unsigned char>(255 - i),
                     static_cast<unsigned char>(i * 3), 0});
    return palette;
}

std::vector<unsigned char> ImageTestBytes(size_t n, unsigned seed)
{
    // A fixed seed makes the bytes the same on every run, so a mismatch can be reproduced.
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

}  // namespace

TEST(QlWImage, EveryDepthIsCreatedWithEvenRowsAndReadBack)
{
    for (unsigned bpp : {1u, 2u, 4u, 8u, 16u, 24u, 32u}) {
        for (bool withPalette : {false, true}) {
            QlWImage image;
            const QlPalette palette = withPalette ? ImageTestPalette(4) : QlPalette();
            ASSERT_TRUE(image.Create(13, 5, 1, bpp, palette, nullptr)) << bpp;
            EXPECT_EQ(withPalette, image.GetNativePalette() != nullptr);
            QlImage::QlImageData data;
            ASSERT_TRUE(image.GetImageData(data));
            EXPECT_EQ(13, data.m_nWidth);
            EXPECT_EQ(5, data.m_nHeight);
            // Rows are rounded up to whole 16-bit words: 13 pixels at 24 bits need 39 bytes and
            // take 40, at 1 bit they need 2 and take 2.
            EXPECT_EQ(int((13 * bpp + 15) / 16 * 2), data.m_nWidthBytes) << bpp;
            EXPECT_EQ(1, data.m_btPlanes);
            EXPECT_EQ(bpp, data.m_btBitsPixel);
            EXPECT_EQ(withPalette ? 4 : 0, data.m_Palette.GetSize());
            // The record describes the layout only; the pixel bytes have to be fetched with
            // GetBits.
            EXPECT_EQ(nullptr, data.m_pBits);
            EXPECT_EQ(bpp == 1, image.IsMonochrom() != 0);

            // Bits round trip, and a copy through the data record.
            const size_t size = size_t(data.m_nWidthBytes) * 5;
            const std::vector<unsigned char> bits = ImageTestBytes(size, bpp);
            // The count is 100 more than the source vector holds, so the call has to limit itself
            // to the bitmap's size and return that.
            EXPECT_EQ(size, image.SetBits(static_cast<unsigned>(size) + 100, bits.data()));
            // Eight spare bytes filled with 0xEE show whether GetBits writes past the bitmap even
            // though the count allows it.
            std::vector<unsigned char> back(size + 8, 0xEE);
            EXPECT_EQ(size, image.GetBits(static_cast<unsigned>(size) + 8, back.data()));
            EXPECT_TRUE(std::equal(bits.begin(), bits.end(), back.begin())) << bpp;
            EXPECT_EQ(0xEE, back[size]);
            // The record still carries the size, depth and palette of the first image; adding the
            // bits makes it a full description from which the copy is built.
            data.m_pBits = const_cast<unsigned char*>(bits.data());
            QlWImage copy;
            ASSERT_TRUE(copy.Create(data));
            std::vector<unsigned char> copied(size);
            EXPECT_EQ(size, copy.GetBits(static_cast<unsigned>(size), copied.data()));
            EXPECT_EQ(bits, copied);
        }
    }
}

TEST(QlWImage, PixelsKeepTheColourTheDepthHolds)
{
    const QlPalette palette = ImageTestPalette(16);
    // At 16 bits red and blue keep their top five bits and green its top six, with the lost low
    // bits read back as zero: 13 becomes 8, 7 becomes 4 and 200 stays. Indexed depths store the
    // nearest entry they can address, so one bit cannot reach entry 15, although that is closer to
    // the grey.
    const struct {
        unsigned bpp;
        unsigned colour;
        unsigned expected;
    } cases[] = {
        {32, QlRGB(1, 2, 3), QlRGB(1, 2, 3)},
        {24, QlRGB(200, 100, 50), QlRGB(200, 100, 50)},
        {16, QlRGB(255, 255, 255), QlRGB(248, 252, 248)},
        {16, QlRGB(13, 7, 200), QlRGB(8, 4, 200)},
        {1, QlRGB(200, 200, 200), QlRGB(7, 254, 3)},  // entries 0 and 1 only: 1 is nearer
        {4, QlRGB(14, 253, 6), QlRGB(14, 253, 6)},    // entry 2 exactly
        {8, QlRGB(71, 246, 31), QlRGB(70, 245, 30)},  // nearest: entry 10
    };
    for (const auto& c : cases) {
        QlWImage image;
        ASSERT_TRUE(image.Create(3, 3, 1, c.bpp, palette, nullptr));
        // SetPixel returns the colour actually stored, not the one asked for, so it has to agree
        // with the GetPixel that follows.
        EXPECT_EQ(c.expected, image.SetPixel(2, 1, c.colour)) << c.bpp;
        EXPECT_EQ(c.expected, image.GetPixel(2, 1)) << c.bpp;
        // Valid columns are 0 to 2; x equal to the width and x below zero both give the invalid
        // colour.
        EXPECT_EQ(WgInvalidColor, image.GetPixel(3, 0));
        EXPECT_EQ(WgInvalidColor, image.SetPixel(-1, 0, 0));
    }
}

TEST(QlWImage, GetColorsOfTheDeepDepths)
{
    QlWImage deep16;
    const unsigned char red16[] = {0x00, 0xF8, 0, 0};  // all five red bits
    ASSERT_TRUE(deep16.Create(2, 1, 1, 16, QlPalette(), red16));
    const unsigned* colours = deep16.GetColors();
    ASSERT_NE(nullptr, colours);
    // The bytes form the little-endian word 0xF800. Red 31 shifted left by three is 0xF8, and the
    // alpha is set to 0xFF; the zero pixel after it becomes opaque black.
    EXPECT_EQ(0xFFF80000u, colours[0]);
    EXPECT_EQ(0xFF000000u, colours[1]);

    QlWImage deep24;
    // One pixel takes three bytes, and the fourth pads the row to an even length. Blue comes first
    // in memory, so 16, 32, 48 reads as red 0x30, green 0x20, blue 0x10.
    const unsigned char bytes24[] = {16, 32, 48, 0};
    ASSERT_TRUE(deep24.Create(1, 1, 1, 24, QlPalette(), bytes24));
    colours = deep24.GetColors();
    ASSERT_NE(nullptr, colours);
    EXPECT_EQ(0xFF302010u, colours[0]);

    QlWImage deep32;
    const unsigned char bytes32[] = {1, 2, 3, 0, 4, 5, 6, 0};
    ASSERT_TRUE(deep32.Create(2, 1, 1, 32, QlPalette(), bytes32));
    colours = deep32.GetColors();
    ASSERT_NE(nullptr, colours);
    EXPECT_EQ(0xFF030201u, colours[0]);
    EXPECT_EQ(0xFF060504u, colours[1]);
}

TEST(QlWImage, GetColorsOfDeepDepthsAreThePixelsColoursWithAlpha)
{
    for (unsigned bpp : {16u, 24u, 32u}) {
        for (int width : {1, 4, 7}) {
            QlWImage image;
            // 28 bytes is the longest row used, seven pixels of 32 bits. The random data also
            // fills row padding and the fourth byte of 32-bit pixels, neither of which may show up
            // in the colours.
            const std::vector<unsigned char> bits = ImageTestBytes(3 * 28, bpp * 10 + unsigned(width));
            ASSERT_TRUE(image.Create(width, 3, 1, bpp, QlPalette(), bits.data()));
            const unsigned* colours = image.GetColors();
            ASSERT_NE(nullptr, colours);
            int differences = 0;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) {
                    const unsigned c = image.GetPixel(x, y);
                    // GetPixel gives no alpha and has its channels in another order, so the value
                    // is rebuilt with red in bits 16 to 23 before comparing. The array has no row
                    // padding, hence the index y * width + x.
                    const unsigned argb = 0xFF000000u | (unsigned(QlREDVAL(c)) << 16) |
                                          (unsigned(QlGREENVAL(c)) << 8) | QlBLUEVAL(c);
                    differences += colours[y * width + x] != argb;
                }
            EXPECT_EQ(0, differences) << bpp << " bits, width " << width;
        }
    }
}

TEST(QlWImage, GetColorsOfIndexedDepthsAreThePixelsColours)
{
    for (unsigned bpp : {1u, 2u, 4u, 8u}) {
        // Covers no palette, one too short for the indices that 2, 4 and 8 bits can hold, and one
        // longer than any of these depths can address.
        for (int paletteSize : {0, 3, 300}) {
            QlWImage image;
            // 77 pixels at 8 bits round up to 78 bytes a row, the largest case; shallower depths
            // read only part of the buffer.
            const std::vector<unsigned char> bits = ImageTestBytes(11 * 78, bpp + paletteSize);
            ASSERT_TRUE(image.Create(77, 11, 1, bpp, ImageTestPalette(paletteSize), bits.data()));
            const unsigned* colours = image.GetColors();
            ASSERT_NE(nullptr, colours);
            int differences = 0;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 77; ++x)
                    differences += colours[y * 77 + x] != image.GetPixel(x, y);
            EXPECT_EQ(0, differences) << bpp << " bits, palette " << paletteSize;
        }
    }
}

TEST(QlWImage, SetColorsWritesTheConvertedPixelsOnly)
{
    // Count 5 on a 24-bit image four pixels wide (stride 12): 12 + 3 bytes.
    QlWImage image;
    const std::vector<unsigned char> before(24, 0xAB);
    ASSERT_TRUE(image.Create(4, 2, 1, 24, QlPalette(), before.data()));
    const unsigned colours[5] = {QlRGB(1, 2, 3), QlRGB(4, 5, 6), QlRGB(7, 8, 9), QlRGB(10, 11, 12),
                                 QlRGB(13, 14, 15)};
    image.SetColors(5, colours);
    std::vector<unsigned char> after(24);
    ASSERT_EQ(24u, image.GetBits(24, after.data()));
    // Each colour is written blue first. The fifth lands at offset 12, the start of the second
    // row, and the last nine bytes keep their 0xAB.
    const unsigned char expected[24] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 0xAB, 0xAB, 0xAB,
                                        0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_TRUE(std::equal(after.begin(), after.end(), expected));

    // More colours than pixels: w x h of them, on each deep depth.
    std::vector<unsigned> many(100);
    // Red in steps of 8 and green in steps of 4 fit the 16-bit format exactly, so one expected
    // value serves all three depths. Pixel (1, 1) of a 2 x 2 image is index 3, the colour (24, 12,
    // 0).
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = QlRGB(static_cast<unsigned char>(8 * i), static_cast<unsigned char>(4 * i), 0);
    for (unsigned bpp : {16u, 24u, 32u}) {
        QlWImage small;
        ASSERT_TRUE(small.Create(2, 2, 1, bpp, QlPalette(), nullptr));
        small.SetColors(100, many.data());
        EXPECT_EQ(many[3], small.GetPixel(1, 1)) << bpp;
    }
    // Shallow depths are left alone.
    QlWImage shallow;
    ASSERT_TRUE(shallow.Create(2, 2, 1, 8, QlPalette(), nullptr));
    shallow.SetColors(4, many.data());
    EXPECT_EQ(0u, shallow.GetPixel(1, 1));
}

TEST(QlWImage, BadSizesAndDepthsAreRefused)
{
    // 32767 is the longest side accepted. The last two cases have legal sides, but their bits
    // would take about 4.3 and 3.2 billion bytes, more than a signed 32-bit integer can count.
    const struct {
        int width, height;
        unsigned planes, bpp;
    } cases[] = {{0, 5, 1, 8},  {5, 0, 1, 8},     {-1, 5, 1, 8},    {32768, 1, 1, 1}, {1, 32768, 1, 1},
                 {5, 5, 2, 8},  {5, 5, 1, 3},     {5, 5, 1, 64},    {32767, 32767, 1, 32},
                 {32767, 32767, 1, 24}};
    for (const auto& c : cases) {
        QlWImage image;
        EXPECT_FALSE(image.Create(c.width, c.height, c.planes, c.bpp, QlPalette(), nullptr))
            << c.width << " x " << c.height << " planes " << c.planes << " bpp " << c.bpp;
        // A refused Create leaves the object empty, and each accessor has to report that by null,
        // false or zero.
        EXPECT_EQ(nullptr, image.GetNative());
        EXPECT_EQ(nullptr, image.GetColors());
        QlImage::QlImageData data;
        EXPECT_FALSE(image.GetImageData(data));
        EXPECT_EQ(0u, image.GetBits(4, &data));
    }
    QlWImage one;
    EXPECT_TRUE(one.Create(1, 1, 1, 1, QlPalette(), nullptr));
    EXPECT_TRUE(one.Create(32767, 1, 1, 32, QlPalette(), nullptr));
    EXPECT_FALSE(one.Load(1));
}

TEST(QlWImage, CreatingAgainReleasesTheEarlierBitmap)
{
    QlWImage image;
    ASSERT_TRUE(image.Create(4, 4, 1, 8, ImageTestPalette(2), nullptr));
    // Both handles are taken before the second creation because the image gives them up there.
    // Afterwards they serve only for asking the object type, where 0 means the object no longer
    // exists.
    WgObject* first = image.GetBitmap();
    WgObject* firstPalette = image.GetNativePalette();
    ASSERT_TRUE(image.CreateCompatibleImage(nullptr, 6, 6));
    EXPECT_EQ(0, WgGetObjectType(first));
    EXPECT_EQ(0, WgGetObjectType(firstPalette));
    QlImage::QlImageData data;
    ASSERT_TRUE(image.GetImageData(data));
    EXPECT_EQ(32, data.m_btBitsPixel);  // the screen's depth
}

TEST(QlWImage, DrawingOnShallowAndOddDepthsComesBackAsTheNearestColour)
{
    // A memory context fills a rectangle red; pixels outside keep theirs.
    QlPalette greys;
    for (int v : {0, 100, 200})
        greys.Add({static_cast<unsigned char>(v), static_cast<unsigned char>(v), static_cast<unsigned char>(v), 0});
    // The expected red is the nearest colour the image can hold. Among the greys the squared
    // distances from (255, 0, 0) are 65025 to 0, 44025 to 100 and 83025 to 200, so 100 wins. At 16
    // bits, width 9 gives 18-byte rows, not a multiple of four, while width 8 gives 16.
    const struct {
        unsigned bpp;
        int width;
        const QlPalette* palette;
        unsigned red;
    } cases[] = {{1, 9, nullptr, QlRGB(0, 0, 0)},         {4, 9, nullptr, QlRGB(255, 0, 0)},
                 {8, 9, &greys, QlRGB(100, 100, 100)},     {16, 9, nullptr, QlRGB(248, 0, 0)},
                 {16, 8, nullptr, QlRGB(248, 0, 0)},       {24, 9, nullptr, QlRGB(255, 0, 0)},
                 {32, 9, nullptr, QlRGB(255, 0, 0)}};
    for (const auto& c : cases) {
        QlWImage image;
        ASSERT_TRUE(image.Create(c.width, 6, 1, c.bpp, c.palette ? *c.palette : QlPalette(), nullptr));
        WgDC* dc = WgCreateCompatibleDC(nullptr);
        ASSERT_NE(nullptr, dc);
        WgObject* old = WgSelectObject(dc, image.GetBitmap());
        ASSERT_NE(nullptr, old);
        WgObject* brush = WgCreateSolidBrush(QlRGB(255, 0, 0));
        // The right and bottom edges are excluded: columns 2 to 4 and rows 1 to 3 are filled, nine
        // pixels.
        EXPECT_TRUE(WgFillRect(dc, WgRect{2, 1, 5, 4}, brush));
        // The earlier bitmap goes back before the context is deleted, so the image is no longer
        // selected anywhere when its pixels are read.
        WgSelectObject(dc, old);
        EXPECT_TRUE(WgDeleteObject(brush));
        EXPECT_TRUE(WgDeleteDC(dc));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 4;
                EXPECT_EQ(inside ? c.red : 0u, image.GetPixel(x, y)) << c.bpp << " bits at " << x << ", " << y;
            }
    }
}

TEST(QlWImage, CompatibleImagesTakeTheReferenceContextsDepth)
{
    WgDeviceContext context;
    ASSERT_TRUE(context.CreateCompatibleDC(nullptr));
    ImageTestDevice bound(&context), unbound(nullptr);
    GraphicsTest::TestGraphics foreign;  // another back-end: the screen's depth
    int notAContext = 0;
    // Two references that must be refused: a pointer to something that is no context object, and a
    // native handle marked as kind 1. A null device, by contrast, is accepted and gives the
    // screen's depth.
    ImageTestDevice wrong(&notAContext), raw(context.m_hDC, 1);
    // The list type is spelled out because the elements have different pointer types, and nullptr
    // among them, so none could be deduced.
    for (QlGraphics* reference : std::initializer_list<QlGraphics*>{&bound, &unbound, &foreign, nullptr}) {
        QlWImage image;
        ASSERT_TRUE(image.CreateCompatibleImage(reference, 5, 3));
        QlImage::QlImageData data;
        ASSERT_TRUE(image.GetImageData(data));
        EXPECT_EQ(32, data.m_btBitsPixel);
        EXPECT_EQ(5, data.m_nWidth);
    }
    QlWImage refused;
    EXPECT_FALSE(refused.CreateCompatibleImage(&wrong, 5, 3));
    EXPECT_FALSE(refused.CreateCompatibleImage(&raw, 5, 3));
    EXPECT_FALSE(refused.CreateCompatibleImage(nullptr, 0, 3));
    EXPECT_EQ(nullptr, refused.GetNative());
}
