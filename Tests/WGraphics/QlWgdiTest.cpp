// The drawing platform of the Windows back-end: device contexts, their
// capabilities, selections, settings and clip, and pictures of pens and
// hatched brushes compared with rasters computed here.
#include "QlWgdi.h"

#include "Base/QlDefine.h"
#include "Base/QlToolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Qel;
using namespace Qel::Wgdi;

namespace {

// A white 32-bit buffer and a context drawing into it.
class WgdiTestCanvas {
public:
    // The context draws straight into the vector, so the vector must not be resized while the
    // context lives. m_pixels is declared before m_dc and is therefore filled with white before
    // its address is handed over. The stride is in bytes, four to a pixel.
    WgdiTestCanvas(int width, int height)
        : m_width(width), m_pixels(size_t(width) * height, 0x00FFFFFFu),
          m_dc(WgCreateBufferDC(m_pixels.data(), width, height, width * 4))
    {
    }
    // This body runs before the members are destroyed, so the context goes while its buffer still
    // exists.
    ~WgdiTestCanvas() { WgDeleteDC(m_dc); }
    WgDC* Dc() const { return m_dc; }
    // The pixel as a system colour (red low).
    unsigned At(int x, int y) const
    {
        // The buffer keeps red in bits 16 to 23 and blue in the lowest byte, the reverse of a
        // system colour. A stored 0x00C80000 is read as QlRGB(200, 0, 0).
        const uint32_t v = m_pixels[size_t(y) * m_width + x];
        return QlRGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    }

private:
    int m_width;
    std::vector<uint32_t> m_pixels;
    WgDC* m_dc;
};

}  // namespace

TEST(QlWgdi, ScreenAndMemoryContextsReportTheirCapabilities)
{
    WgDC* screen = WgCreateCompatibleDC(nullptr);
    ASSERT_NE(nullptr, screen);
    const unsigned w = QlToolkit::GetScreenSize(16), h = QlToolkit::GetScreenSize(17);
    // Where the toolkit answers 0 for the screen size, the context is expected to report 1920 by
    // 1080, and 72 dots per inch where no resolution is known.
    const int pixelsX = w ? int(w) : 1920, pixelsY = h ? int(h) : 1080;
    const int dpi = qldpi() > 0 ? qldpi() : 72;
    EXPECT_EQ(pixelsX, WgGetDeviceCaps(screen, WgHorzRes));
    EXPECT_EQ(pixelsY, WgGetDeviceCaps(screen, WgVertRes));
    // Millimetres follow from pixels and resolution: 1920 pixels at 96 dots per inch are 1920 *
    // 25.4 / 96 = 508.
    EXPECT_EQ(std::lround(pixelsX * 25.4 / dpi), WgGetDeviceCaps(screen, WgHorzSize));
    EXPECT_EQ(std::lround(pixelsY * 25.4 / dpi), WgGetDeviceCaps(screen, WgVertSize));
    EXPECT_EQ(32, WgGetDeviceCaps(screen, WgBitsPixel));
    EXPECT_FALSE(WgIsPrinting(screen));

    // The size in millimetres comes first, then the size in pixels.
    ASSERT_TRUE(WgSetDeviceSize(screen, 320, 240, 1280, 960));
    // Set before the memory context is made, so that the later check shows that the device size is
    // inherited and the printing flag is not.
    WgSetPrinting(screen, true);
    WgDC* memory = WgCreateCompatibleDC(screen);
    EXPECT_EQ(320, WgGetDeviceCaps(memory, WgHorzSize));
    EXPECT_EQ(960, WgGetDeviceCaps(memory, WgVertRes));
    EXPECT_TRUE(WgIsPrinting(screen));
    EXPECT_FALSE(WgIsPrinting(memory));
    WgObject* bitmap = WgCreateCompatibleBitmap(memory, 3, 3);
    WgBitmapInfo info{};
    ASSERT_TRUE(WgGetBitmapInfo(bitmap, info));
    EXPECT_EQ(32, info.bitsPixel);
    EXPECT_TRUE(WgDeleteObject(bitmap));
    EXPECT_TRUE(WgDeleteDC(memory));
    EXPECT_TRUE(WgDeleteDC(screen));
    // A deleted context is no context.
    EXPECT_FALSE(WgDeleteDC(screen));
    EXPECT_EQ(0, WgGetDeviceCaps(screen, WgHorzRes));
}

TEST(QlWgdi, ContextObjectsWrapRawContexts)
{
    WgDC* dc = WgCreateCompatibleDC(nullptr);
    WgDeviceContext* wrapped = WgDeviceContext::FromHandle(dc);
    ASSERT_NE(nullptr, wrapped);
    // The context keeps one wrapper and hands it out again. As it goes with the context, wrapped
    // must not be used after WgDeleteDC.
    EXPECT_EQ(wrapped, WgDeviceContext::FromHandle(dc));
    EXPECT_EQ(dc, wrapped->m_hDC);
    EXPECT_EQ(dc, wrapped->m_hAttribDC);
    EXPECT_EQ(0x00FFFFFFu, wrapped->SetBkColor(QlRGB(1, 2, 3)));
    EXPECT_EQ(QlRGB(1, 2, 3), WgGetBkColor(dc));
    EXPECT_TRUE(WgDeleteDC(dc));  // and the temporary object with it
    EXPECT_EQ(nullptr, WgDeviceContext::FromHandle(nullptr));

    // An object that created its context deletes it.
    WgDeviceContext own;
    ASSERT_TRUE(own.CreateCompatibleDC(nullptr));
    EXPECT_FALSE(own.CreateCompatibleDC(nullptr));  // already holds one
    // A new context starts with operation 13, in which the pen replaces the destination, and the
    // setter answers that earlier value.
    EXPECT_EQ(13, own.SetROP2(7));
    EXPECT_EQ(7, WgGetROP2(own.m_hDC));
    EXPECT_EQ(32, own.GetDeviceCaps(WgBitsPixel));
}

TEST(QlWgdi, SelectionHandsBackThePreviousObjectAndDefersDeletion)
{
    WgDC* a = WgCreateCompatibleDC(nullptr);
    WgDC* b = WgCreateCompatibleDC(nullptr);
    WgObject* pen = WgCreatePen(0, 1, QlRGB(255, 0, 0));
    EXPECT_EQ(WgGetStockObject(WgBlackPen), WgSelectObject(a, pen));
    EXPECT_EQ(pen, WgGetCurrentObject(a, WgPenObject));
    WgObject* region = WgCreateRectRgn(0, 0, 1, 1);
    EXPECT_EQ(nullptr, WgSelectObject(a, region));  // regions are clipped to, not selected
    EXPECT_EQ(nullptr, WgSelectObject(a, nullptr));

    // A bitmap goes into one context at a time; deleting it while selected
    // frees it when it is deselected.
    WgObject* bitmap = WgCreateBitmap(4, 4, 1, 32, nullptr);
    // The context's own first bitmap is kept, because selecting it again is how the test bitmap
    // gets deselected.
    WgObject* first = WgSelectObject(a, bitmap);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, WgSelectObject(b, bitmap));
    EXPECT_TRUE(WgDeleteObject(bitmap));
    // Deletion hides the handle at once, while the pixels last as long as the context draws on
    // them.
    EXPECT_EQ(0, WgGetObjectType(bitmap));
    EXPECT_EQ(QlRGB(9, 9, 9), WgSetPixel(a, 1, 1, QlRGB(9, 9, 9)));  // still drawn on
    EXPECT_EQ(bitmap, WgSelectObject(a, first));
    EXPECT_FALSE(WgDeleteObject(bitmap));  // freed

    // The pen is still selected into a, so this only marks it for deletion.
    EXPECT_TRUE(WgDeleteObject(pen));
    EXPECT_TRUE(WgDeleteObject(region));
    EXPECT_TRUE(WgDeleteObject(WgGetStockObject(WgWhiteBrush)));  // stock objects stay
    EXPECT_EQ(WgBrushObject, WgGetObjectType(WgGetStockObject(WgWhiteBrush)));
    EXPECT_TRUE(WgDeleteDC(a));  // frees the pen
    EXPECT_TRUE(WgDeleteDC(b));
}

TEST(QlWgdi, SettingsAnswerThePreviousValueAndRefuseUnknownOnes)
{
    WgDC* dc = WgCreateCompatibleDC(nullptr);
    // Here 0 is the previous colour, black, and not a failure.
    EXPECT_EQ(0u, WgSetTextColor(dc, QlRGB(1, 1, 1)));
    EXPECT_EQ(QlRGB(1, 1, 1), WgGetTextColor(dc));
    EXPECT_EQ(WgOpaque, WgSetBkMode(dc, WgTransparent));
    // A refused value answers 0 and changes nothing, so the mode set just before is still there.
    EXPECT_EQ(0, WgSetBkMode(dc, 3));
    EXPECT_EQ(WgTransparent, WgGetBkMode(dc));
    EXPECT_EQ(13, WgSetROP2(dc, 16));
    // Operations run from 1 to 16, so 16 above is the last one accepted and 17 is refused.
    EXPECT_EQ(0, WgSetROP2(dc, 17));
    EXPECT_EQ(WgAlternate, WgSetPolyFillMode(dc, WgWinding));
    EXPECT_EQ(1, WgSetStretchBltMode(dc, 3));
    EXPECT_EQ(0u, WgSetTextAlign(dc, 24));
    const WgPoint origin = WgSetBrushOrg(dc, 3, 4);
    EXPECT_EQ(0, origin.x);
    EXPECT_EQ(4, WgGetBrushOrg(dc).y);
    WgMoveTo(dc, 7, 8);
    EXPECT_EQ(8, WgGetCurrentPosition(dc).y);
    EXPECT_TRUE(WgDeleteDC(dc));
}

TEST(QlWgdi, ClipRegionsLimitPixelsAndDrawing)
{
    WgdiTestCanvas canvas(8, 8);
    WgObject* left = WgCreateRectRgn(0, 0, 4, 8);
    WgObject* top = WgCreateRectRgn(0, 0, 8, 4);
    EXPECT_EQ(WgSimpleRegion, WgExtSelectClipRgn(canvas.Dc(), left, WgRgnCopy));
    // WgRgnAnd narrows the clip already set: the left half and the top half leave the 4 by 4
    // corner, which is again a simple region.
    EXPECT_EQ(WgSimpleRegion, WgExtSelectClipRgn(canvas.Dc(), top, WgRgnAnd));
    // The pixel (5, 1) is in the top half but not in the left one, so nothing is written and the
    // answer is the invalid colour.
    EXPECT_EQ(WgInvalidColor, WgSetPixel(canvas.Dc(), 5, 1, 0));
    WgObject* black = WgCreateSolidBrush(0);
    EXPECT_TRUE(WgFillRect(canvas.Dc(), WgRect{0, 0, 8, 8}, black));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(x < 4 && y < 4 ? 0u : QlRGB(255, 255, 255), canvas.At(x, y)) << x << ", " << y;
    // WgGetClipRgn writes into a region that exists already, so an empty one is made to receive
    // the clip.
    WgObject* copy = WgCreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(1, WgGetClipRgn(canvas.Dc(), copy));
    EXPECT_TRUE(WgPtInRegion(copy, 3, 3));
    EXPECT_FALSE(WgPtInRegion(copy, 3, 4));
    // No region with WgRgnCopy removes the clip, after which WgGetClipRgn answers 0. With WgRgnAnd
    // there is nothing to combine, which is an error.
    EXPECT_EQ(WgSimpleRegion, WgExtSelectClipRgn(canvas.Dc(), nullptr, WgRgnCopy));
    EXPECT_EQ(0, WgGetClipRgn(canvas.Dc(), copy));
    EXPECT_EQ(WgRegionError, WgExtSelectClipRgn(canvas.Dc(), nullptr, WgRgnAnd));
    for (WgObject* o : {left, top, black, copy})
        EXPECT_TRUE(WgDeleteObject(o));
}

TEST(QlWgdi, HatchedBrushesFollowTheOriginAndTheBackgroundMode)
{
    const unsigned fore = QlRGB(200, 0, 0), back = QlRGB(0, 0, 90), white = QlRGB(255, 255, 255);
    for (int hatch = 0; hatch <= 5; ++hatch) {
        for (int mode : {WgOpaque, WgTransparent}) {
            WgdiTestCanvas canvas(20, 12);
            WgSetBkMode(canvas.Dc(), mode);
            WgSetBkColor(canvas.Dc(), back);
            // The origin differs from the corner (1, 1) of the filled rectangle, so a pattern that
            // started at that corner would be noticed.
            WgSetBrushOrg(canvas.Dc(), 3, 2);
            WgObject* brush = WgCreateHatchBrush(hatch, fore);
            ASSERT_TRUE(WgFillRect(canvas.Dc(), WgRect{1, 1, 19, 11}, brush));
            int wrong = 0;
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 20; ++x) {
                    // The remainder of a negative number is negative in C++, so 8 is added before
                    // the second one. At x = 0, -3 % 8 is -3 and the column in the pattern is 5.
                    const int tx = ((x - 3) % 8 + 8) % 8, ty = ((y - 2) % 8 + 8) % 8;
                    // With y growing downwards, tx == ty is the diagonal falling to the right and
                    // tx + ty == 7 the one rising to the right; hatch 5 draws both.
                    const bool on = hatch == 0   ? ty == 0
                                    : hatch == 1 ? tx == 0
                                    : hatch == 2 ? tx == ty
                                    : hatch == 3 ? tx + ty == 7
                                    : hatch == 4 ? tx == 0 || ty == 0
                                                 : tx == ty || tx + ty == 7;
                    const bool inside = x >= 1 && x < 19 && y >= 1 && y < 11;
                    // The gaps between the lines take the background colour in opaque mode and
                    // keep the canvas's white in transparent mode.
                    const unsigned expected = !inside ? white : on ? fore : mode == WgOpaque ? back : white;
                    wrong += canvas.At(x, y) != expected;
                }
            EXPECT_EQ(0, wrong) << "hatch " << hatch << " mode " << mode;
            EXPECT_TRUE(WgDeleteObject(brush));
        }
    }
}

TEST(QlWgdi, PensDrawOnePixelDashesAndWideEnds)
{
    // A horizontal line through the centres of row 5 from x 0 to 60.
    const struct {
        unsigned flags;
        int width;
        std::vector<int> pattern;  // on, off, ... in pixels
        // The end is not included. A pen 5 wide around the centre 5.5 of row 5 reaches from 3 to
        // 8, which is rows 3 to 7.
        int top, bottom;           // rows covered
        // The line runs from 0.5 to 60.5 and column 60 stays white. Square caps add half the
        // width, 2.5, at both ends, which gives -2 to 63.
        int from, to;              // columns covered
    } cases[] = {
        {WgPenSolid, 1, {}, 5, 6, 0, 60},
        {WgPenDash, 1, {18, 6}, 5, 6, 0, 60},
        {WgPenDot, 1, {3, 3}, 5, 6, 0, 60},
        {WgPenDashDot, 1, {9, 6, 3, 6}, 5, 6, 0, 60},
        {WgPenDashDotDot, 1, {9, 3, 3, 3, 3, 3}, 5, 6, 0, 60},
        {WgPenGeometric | WgPenCapFlat, 5, {}, 3, 8, 0, 60},
        {WgPenGeometric | WgPenCapSquare, 5, {}, 3, 8, -2, 63},
    };
    for (const auto& c : cases) {
        WgdiTestCanvas canvas(70, 12);
        WgObject* pen = WgExtCreatePen(c.flags, c.width, 0);
        ASSERT_NE(nullptr, pen);
        WgObject* old = WgSelectObject(canvas.Dc(), pen);
        const WgPoint line[] = {{0, 5}, {60, 5}};
        ASSERT_TRUE(WgPolyline(canvas.Dc(), line, 2));
        int wrong = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 70; ++x) {
                bool on = y >= c.top && y < c.bottom && x >= std::max(c.from, 0) && x < c.to;
                if (on && !c.pattern.empty()) {
                    int period = 0;
                    for (int p : c.pattern)
                        period += p;
                    // Walks through the pattern to the part that holds x; even parts are drawn.
                    // For {18, 6} and x = 20 the first part takes 18, leaving 2 in part 1, a gap.
                    // As at is less than the period, i stays within the pattern.
                    int at = x % period, i = 0;
                    while (at >= c.pattern[size_t(i)])
                        at -= c.pattern[size_t(i++)];
                    on = i % 2 == 0;
                }
                wrong += canvas.At(x, y) != (on ? 0u : QlRGB(255, 255, 255));
            }
        EXPECT_EQ(0, wrong) << "pen " << c.flags;
        // The pen is deselected first, so that deleting it frees it at once.
        WgSelectObject(canvas.Dc(), old);
        EXPECT_TRUE(WgDeleteObject(pen));
    }
    WgdiTestCanvas canvas(8, 8);
    WgSelectObject(canvas.Dc(), WgGetStockObject(WgNullPen));
    const WgPoint line[] = {{0, 1}, {7, 1}};
    // Drawing with the null pen succeeds and leaves no mark, while a single point is refused as a
    // line.
    ASSERT_TRUE(WgPolyline(canvas.Dc(), line, 2));
    EXPECT_EQ(QlRGB(255, 255, 255), canvas.At(3, 1));
    EXPECT_FALSE(WgPolyline(canvas.Dc(), line, 1));
}

TEST(QlWgdi, BadHandlesAndArgumentsFailWithoutHarm)
{
    // The address of an int is passed as a handle. The calls have to refuse it without reading an
    // object out of those few bytes.
    int notAnObject = 0;
    auto* fake = reinterpret_cast<WgObject*>(&notAnObject);
    EXPECT_EQ(0, WgGetObjectType(fake));
    EXPECT_FALSE(WgDeleteObject(fake));
    EXPECT_EQ(WgInvalidColor, WgGetBitmapPixel(fake, 0, 0));
    EXPECT_EQ(WgRegionError, WgCombineRgn(fake, fake, fake, WgRgnOr));
    EXPECT_EQ(nullptr, WgSelectObject(reinterpret_cast<WgDC*>(&notAnObject), nullptr));
    EXPECT_EQ(nullptr, WgCreatePalette(nullptr, 0));
    const WgPaletteEntry entries[300] = {};
    WgObject* palette = WgCreatePalette(entries, 300);
    // With no entries asked for and no buffer, the call answers the size of the palette, which may
    // exceed 256.
    EXPECT_EQ(300, WgGetPaletteEntries(palette, 0, 0, nullptr));
    EXPECT_TRUE(WgDeleteObject(palette));
    EXPECT_EQ(nullptr, WgCreateHatchBrush(6, 0));
    EXPECT_EQ(nullptr, WgExtCreatePen(WgPenGeometric | 6, 2, 0));
    EXPECT_EQ(nullptr, WgCreateBufferDC(nullptr, 4, 4, 16));
    uint32_t pixels[16];
    // Four pixels of 4 bytes need 16 bytes a row, so a stride of 10 is too short.
    EXPECT_EQ(nullptr, WgCreateBufferDC(pixels, 4, 4, 10));
}

TEST(QlWgdi, RasterOperationsCombinePenAndDestinationBits)
{
    // The red bytes 0x5C and 0x35 already hold all four pairs of pen and destination bits, so no
    // two of the sixteen operations give the same result.
    const unsigned pen = QlRGB(0x5C, 0x3A, 0xF0), dest = QlRGB(0x35, 0xA6, 0x0F);
    const unsigned p = pen, d = dest;
    const struct {
        int rop;
        unsigned expected;
    } cases[] = {{1, 0},           {2, ~(p | d)},  {3, d & ~p},  {4, ~p},      {5, p & ~d},  {6, ~d},
                 {7, p ^ d},       {8, ~(p & d)},  {9, p & d},   {10, ~(p ^ d)}, {11, d},    {12, d | ~p},
                 {13, p},          {14, p | ~d},   {15, p | d},  {16, 0xFFFFFFu}};
    for (const auto& c : cases) {
        WgdiTestCanvas canvas(6, 4);
        // The background is filled while the context still has its first operation, so dest
        // arrives unchanged.
        WgObject* fill = WgCreateSolidBrush(dest);
        ASSERT_TRUE(WgFillRect(canvas.Dc(), WgRect{0, 0, 6, 4}, fill));
        WgSetROP2(canvas.Dc(), c.rop);
        WgObject* brush = WgCreateSolidBrush(pen);
        ASSERT_TRUE(WgFillRect(canvas.Dc(), WgRect{1, 1, 3, 3}, brush));
        // The complements also set the top eight bits, which a colour does not have, so they are
        // masked off. Operation 7 on the red bytes gives 0x5C ^ 0x35 = 0x69.
        EXPECT_EQ(c.expected & 0xFFFFFFu, canvas.At(2, 2)) << "rop " << c.rop;
        EXPECT_EQ(dest, canvas.At(4, 2)) << "rop " << c.rop;
        EXPECT_TRUE(WgDeleteObject(fill));
        EXPECT_TRUE(WgDeleteObject(brush));
    }
    // On 5-6-5 pixels the operation works on their bits: black inverted is
    // every bit set.
    WgObject* bitmap = WgCreateBitmap(5, 2, 1, 16, nullptr);
    WgDC* dc = WgCreateCompatibleDC(nullptr);
    WgObject* old = WgSelectObject(dc, bitmap);
    // Operation 6 inverts the destination and ignores the brush, so the colour of the brush below
    // does not matter.
    WgSetROP2(dc, 6);
    WgObject* any = WgCreateSolidBrush(QlRGB(1, 2, 3));
    ASSERT_TRUE(WgFillRect(dc, WgRect{0, 0, 2, 2}, any));
    WgSelectObject(dc, old);
    // Five set bits are 31 and read back as 31 * 8 = 248; the six bits of green are 63 and read
    // back as 63 * 4 = 252.
    EXPECT_EQ(QlRGB(248, 252, 248), WgGetBitmapPixel(bitmap, 1, 1));
    // Column 2 is outside the filled rectangle and still has the black that the bitmap started
    // with.
    EXPECT_EQ(0u, WgGetBitmapPixel(bitmap, 2, 1));
    EXPECT_TRUE(WgDeleteObject(any));
    EXPECT_TRUE(WgDeleteObject(bitmap));
    EXPECT_TRUE(WgDeleteDC(dc));
}

TEST(QlWgdi, SmoothingStartsByTokenAndAntiAliasesDrawing)
{
    // Other code in the process may hold tokens as well, so only changes against this count are
    // checked.
    const int before = WgSmoothingUsers();
    const uint64_t a = WgSmoothingStartup(), b = WgSmoothingStartup();
    EXPECT_NE(0u, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(before + 2, WgSmoothingUsers());
    EXPECT_TRUE(WgSmoothingShutdown(a));
    // A token is good for one shutdown, and 0 is never a token.
    EXPECT_FALSE(WgSmoothingShutdown(a));
    EXPECT_FALSE(WgSmoothingShutdown(0));
    EXPECT_TRUE(WgSmoothingShutdown(b));
    EXPECT_EQ(before, WgSmoothingUsers());

    // A slanted line: only black and white pixels without smoothing, shades
    // of grey with it.
    for (bool smoothing : {false, true}) {
        WgdiTestCanvas canvas(30, 30);
        EXPECT_FALSE(WgSetSmoothing(canvas.Dc(), smoothing));
        EXPECT_EQ(smoothing, WgGetSmoothing(canvas.Dc()));
        WgObject* pen = WgExtCreatePen(WgPenGeometric, 3, 0);
        WgObject* old = WgSelectObject(canvas.Dc(), pen);
        const WgPoint line[] = {{2, 3}, {27, 17}};
        ASSERT_TRUE(WgPolyline(canvas.Dc(), line, 2));
        int greys = 0, blacks = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                const unsigned c = canvas.At(x, y);
                blacks += c == 0;
                greys += c != 0 && c != QlRGB(255, 255, 255);
            }
        // Black has to appear in both rounds; otherwise an empty canvas would pass the round
        // without smoothing, as it has no greys either.
        EXPECT_GT(blacks, 0);
        EXPECT_EQ(smoothing, greys > 0) << greys;
        WgSelectObject(canvas.Dc(), old);
        EXPECT_TRUE(WgDeleteObject(pen));
    }
}
