// The Windows device: binding and ownership, the mapping table, colours and
// modes, clip modes, pixels, and the raster operations against pictures
// drawn by Cairo directly and a per-pixel truth-table oracle.
#include "QlWGraphics.h"

#include "QlWDrawingObjects.h"
#include "QlWImage.h"

#include "Algorithm/QlSize.h"
#include "Base/QlDefine.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace Qel::Wgdi;

namespace {

// The device with a few protected members opened for the tests.
class WGraphicsTestDevice : public QlWGraphics {
public:
    using QlWGraphics::DPtoLP_X;
    using QlWGraphics::DPtoLP_Y;
    using QlWGraphics::LPtoDP_X;
    using QlWGraphics::LPtoDP_Y;
    // The flag is set after CreateCompatibleGraphics, where the device made the context itself,
    // and clear after SetGraphicsData with a context of the caller's. The binding tests use it to
    // tell who must release the context.
    bool OwnsContext() const { return m_bOwnDC != 0; }
    // Zero stands for smoothing not started. The token is compared before and after repeated calls
    // of SetLineSmoothingMode, so a second start shows as a changed value even where the drawing
    // looks the same.
    uint64_t SmoothingToken() const { return m_nGdiplusToken; }

    using QlWGraphics::GetHaloThickness;
    using QlWGraphics::GetShadowOffset;
    using QlWGraphics::RegionWithBitmap;
};

using WGraphicsTestPtr = std::unique_ptr<WGraphicsTestDevice>;

// A screen-compatible device with a new image of its own selected.
WGraphicsTestPtr WGraphicsTestMake(int width, int height, int bpp = 32)
{
    // EXPECT is used rather than ASSERT because ASSERT returns without a value and so compiles
    // only in void functions. A failed step is therefore reported, but the device is still handed
    // to the test.
    WGraphicsTestPtr device(new WGraphicsTestDevice());
    EXPECT_TRUE(device->CreateCompatibleGraphics(nullptr));
    auto* image = new QlWImage();
    // No pixels are passed. Several tests count on the new image then being black: the clip test,
    // for one, expects 0 wherever the copy was kept out.
    EXPECT_TRUE(image->Create(width, height, 1, unsigned(bpp), QlPalette(), nullptr));
    // SelectImage hands back the image selected before, which the caller must delete; here that is
    // the device's default image. The new image stays with the device, so no test deletes it.
    delete device->SelectImage(image);
    return device;
}

QlWImage* WGraphicsTestImage(QlGraphics& device)
{
    // The cast is unchecked, so the current image must be a QlWImage, as it is for devices from
    // WGraphicsTestMake. Reading through the image skips the device's mapping: coordinates here
    // are plain pixels counted from the top left.
    return static_cast<QlWImage*>(device.GetCurrentImage());
}

WgDC* WGraphicsTestDC(WGraphicsTestDevice& device)
{
    // The context pointer is followed without a check, so the device must be bound first. Tests
    // with an unbound device call the device's own methods instead.
    return device.GetDeviceContext()->m_hAttribDC;
}

// Random colours (no unused byte) into every pixel of a 32-bit image.
void WGraphicsTestFill(QlGraphics& device, unsigned seed)
{
    // The generator is seeded from the argument alone, so one seed gives the same bytes in each
    // run. A failed ASSERT leaves only this helper, not the test that called it.
    QlWImage* image = WGraphicsTestImage(device);
    QlImage::QlImageData data;
    ASSERT_TRUE(image->GetImageData(data));
    std::mt19937 random(seed);
    // The size counts whole rows of m_nWidthBytes, padding included, because SetBits takes
    // complete rows. For a 24-bit image 11 pixels wide the 33 colour bytes are therefore not the
    // whole row if rows are padded.
    std::vector<unsigned char> bits(size_t(data.m_nWidthBytes) * data.m_nHeight);
    for (auto& b : bits)
        b = static_cast<unsigned char>(random());
    // Only the 32-bit layout has a byte without colour, at offsets 3, 7, 11 and so on. In 16-bit
    // and 24-bit images each of these offsets can hold colour, so they are left random.
    if (data.m_btBitsPixel == 32)
        for (size_t i = 3; i < bits.size(); i += 4)
            bits[i] = 0;
    image->SetBits(unsigned(bits.size()), bits.data());
}

// Returns a copy of the raw rows, top row first, in the image's own row length. Tests take one
// before drawing and compare it whole afterwards, which also catches changes outside the area they
// meant to draw in.
std::vector<unsigned char> WGraphicsTestBits(QlGraphics& device)
{
    QlWImage* image = WGraphicsTestImage(device);
    QlImage::QlImageData data;
    EXPECT_TRUE(image->GetImageData(data));
    std::vector<unsigned char> bits(size_t(data.m_nWidthBytes) * data.m_nHeight);
    image->GetBits(unsigned(bits.size()), bits.data());
    return bits;
}

// A Cairo surface holding a copy of a 32-bit image's pixels.
cairo_surface_t* WGraphicsTestSurface(QlGraphics& device)
{
    QlImage::QlImageData data;
    WGraphicsTestImage(device)->GetImageData(data);
    // RGB24 in Cairo still takes four bytes a pixel, with the top byte unused, which matches a
    // 32-bit image. The copy below takes four bytes per pixel, so images of other depths must not
    // be passed. The caller destroys the surface.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, data.m_nWidth, data.m_nHeight);
    const std::vector<unsigned char> bits = WGraphicsTestBits(device);
    // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards;
    // without the second it may go on using what it knew of the old contents.
    cairo_surface_flush(s);
    unsigned char* out = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Rows are copied one at a time because the two row lengths are independent: the image has its
    // m_nWidthBytes and Cairo chooses its own stride. A single copy would shear the picture
    // wherever they differ.
    for (int y = 0; y < data.m_nHeight; ++y)
        std::memcpy(out + size_t(y) * stride, bits.data() + size_t(y) * data.m_nWidthBytes, size_t(data.m_nWidth) * 4);
    cairo_surface_mark_dirty(s);
    return s;
}

// Both pictures saved as PNG, read back and compared pixel by pixel; the
// number of pixels that differ. Both files are kept when more than
// tolerance pixels differ.
int WGraphicsTestComparePng(cairo_surface_t* ours, cairo_surface_t* reference, const std::string& name,
                            int tolerance = 0)
{
    // The files go into the working directory under a name built from the argument, so each
    // comparison needs a name of its own. Otherwise pictures kept from one failure would be
    // overwritten by the next.
    const std::string a = "WGraphicsTest_" + name + "_ours.png", b = "WGraphicsTest_" + name + "_cairo.png";
    EXPECT_EQ(cairo_surface_write_to_png(ours, a.c_str()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_surface_write_to_png(reference, b.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_t* ra = cairo_image_surface_create_from_png(a.c_str());
    cairo_surface_t* rb = cairo_image_surface_create_from_png(b.c_str());
    // Stays -1 when a file can't be read back or the sizes differ. That is why callers with a
    // tolerance test for at least 0 as well as for the upper limit: -1 alone would pass as a small
    // count.
    int differ = -1;
    if (cairo_surface_status(ra) == CAIRO_STATUS_SUCCESS && cairo_surface_status(rb) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(ra) == cairo_image_surface_get_width(rb) &&
        cairo_image_surface_get_height(ra) == cairo_image_surface_get_height(rb)) {
        differ = 0;
        const int w = cairo_image_surface_get_width(ra), h = cairo_image_surface_get_height(ra);
        for (int y = 0; y < h; ++y) {
            const auto* pa = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(ra) +
                                                               size_t(y) * cairo_image_surface_get_stride(ra));
            const auto* pb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(rb) +
                                                               size_t(y) * cairo_image_surface_get_stride(rb));
            // The top byte is masked off since it carries no colour in these pictures. A pixel
            // counts once however many of its channels differ, and however small the difference
            // is.
            for (int x = 0; x < w; ++x)
                differ += (pa[x] & 0xFFFFFFu) != (pb[x] & 0xFFFFFFu);
        }
    }
    cairo_surface_destroy(ra);
    cairo_surface_destroy(rb);
    // With -1 the files stay too, so whatever was written can be looked at after a failed read or
    // a size mismatch.
    if (differ >= 0 && differ <= tolerance) {
        std::remove(a.c_str());
        std::remove(b.c_str());
    }
    return differ;
}

// The source's pixels painted by Cairo onto a copy of the destination's:
// the block (sx, sy, sw, sh) onto (dx, dy, dw, dh), nearest filter; a
// negative dh mirrors (drawn upward from dy).
cairo_surface_t* WGraphicsTestCairoStretch(QlGraphics& destination, QlGraphics& source, int dx, int dy, int dw,
                                           int dh, int sx, int sy, int sw, int sh)
{
    // The destination is copied as it is now, so the reference has to be made before the device
    // under test draws. Tests that draw first pass a second, empty device of the same size
    // instead.
    cairo_surface_t* target = WGraphicsTestSurface(destination);
    cairo_surface_t* from = WGraphicsTestSurface(source);
    cairo_t* cr = cairo_create(target);
    // The clip needs the upper edge whichever way the block runs. With dy 10 and dh -12 it starts
    // at -2 and covers rows -2 to 9.
    const int top = dh < 0 ? dy + dh : dy;
    cairo_rectangle(cr, dx, top, dw, std::abs(dh));
    // cairo_paint covers everything inside the clip. Without this rectangle the source pixels
    // around the chosen block would be painted as well, on all sides of the target.
    cairo_clip(cr);
    cairo_translate(cr, dx, dh < 0 ? dy : dy);
    // One source pixel becomes dw / sw target pixels wide, so 20 columns onto 40 give a factor of
    // 2. A negative dh gives a negative factor, which runs the picture upward from dy.
    cairo_scale(cr, double(dw) / sw, double(dh) / sh);
    // The offset is counted in source pixels because the scale is already in force. It puts source
    // pixel (sx, sy) on the translated origin, which is the block's corner at (dx, dy).
    cairo_set_source_surface(cr, from, -sx, -sy);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(from);
    return target;
}

// Caps of 320 x 240 mm and 1280 x 480 pixels (ratios 0.4 and 0.2 in code 10).
void WGraphicsTestCaps(WGraphicsTestDevice& device, int mmX = 320, int mmY = 240, int pxX = 1280, int pxY = 480)
{
    // The defaults give 1280 / 320 = 4 pixels per millimetre across and 480 / 240 = 2 down. The
    // two differ on purpose, so a conversion that takes the wrong axis gives a visibly wrong
    // number.
    ASSERT_TRUE(WgSetDeviceSize(WGraphicsTestDC(device), mmX, mmY, pxX, pxY));
}

// ---- Binding ----

TEST(QlWGraphicsBinding, CompatibleDeviceSelectsAndHandsBackObjects)
{
    // The device is looked at before it is bound as well: type, ratios and the default image are
    // there without any context. The later checks follow that same default image through binding
    // and replacement.
    WGraphicsTestDevice device;
    EXPECT_EQ(device.GetGraphicsType(), 1);
    float rx = 0, ry = 0;
    device.GetCoordRatio(rx, ry);
    EXPECT_EQ(rx, 1.0f);
    EXPECT_EQ(ry, 1.0f);
    // Taken before binding and compared afterwards: creating the context keeps this image object
    // and points it at the context's bitmap, rather than putting another object in its place.
    QlImage* defaultImage = device.GetCurrentImage();
    ASSERT_TRUE(device.CreateCompatibleGraphics(nullptr));
    EXPECT_TRUE(device.OwnsContext());
    QlGraphics::QlGraphicsData data;
    device.GetGraphicsData(data);
    // A context the device made is reported as kind 0, with the wrapper object and not the raw
    // handle as its pointer.
    EXPECT_EQ(data.m_nDeviceKind, 0);
    EXPECT_EQ(data.m_pDevice, device.GetDeviceContext());
    // The default image describes the context's own one-pixel bitmap.
    EXPECT_EQ(defaultImage->GetNative(), WgGetCurrentObject(WGraphicsTestDC(device), WgBitmapObject));

    auto* image = new QlWImage();
    ASSERT_TRUE(image->Create(200, 200, 1, 32, QlPalette(), nullptr));
    QlImage* previous = device.SelectImage(image);
    EXPECT_EQ(previous, defaultImage);
    delete previous;  // the caller's from now on
    EXPECT_EQ(WgGetCurrentObject(WGraphicsTestDC(device), WgBitmapObject), image->GetBitmap());
    // Pixel (199, 199) is the last one of a 200 x 200 image, so it also shows that the whole image
    // is in reach and not just the context's first one-pixel bitmap. The read through the image
    // proves both share the pixels.
    EXPECT_EQ(device.SetPixel(199, 199, QlRGB(1, 2, 3)), QlRGB(1, 2, 3));
    EXPECT_EQ(image->GetPixel(199, 199), QlRGB(1, 2, 3));

    // Pen, brush and font follow the same rule as the image: the device keeps the one selected,
    // the one before comes back to be deleted, and the context itself must hold the new native
    // object at once.
    auto* pen = new QlWPen();
    ASSERT_TRUE(pen->Create(0, 3, QlRGB(9, 9, 9), 0, 0));
    delete device.SelectPen(pen);
    EXPECT_EQ(WgGetCurrentObject(WGraphicsTestDC(device), WgPenObject), pen->GetNative());
    auto* brush = new QlWBrush();
    ASSERT_TRUE(brush->Create(0, QlRGB(5, 6, 7), 255, 0, QlSize(), nullptr));
    delete device.SelectBrush(brush);
    EXPECT_EQ(WgGetCurrentObject(WGraphicsTestDC(device), WgBrushObject), brush->GetNative());
    auto* font = new QlWFont();
    ASSERT_TRUE(font->Create());
    delete device.SelectFont(font);
    EXPECT_EQ(WgGetCurrentObject(WGraphicsTestDC(device), WgFontObject), font->GetNative());

    // Objects of another kind are refused and change nothing.
    EXPECT_EQ(device.SelectImage(nullptr), nullptr);
    // A null image returns null, which here means refused. A caller can't tell from that result
    // alone whether there was an image before, so the current one is checked as well.
    EXPECT_EQ(device.GetCurrentImage(), image);
}

// Kind 0 passes the address of a wrapper and kind 1 the raw handle. Both must lead to a device
// that draws into the caller's memory and releases nothing of the caller's, even when it is bound,
// unbound and bound once more.
TEST(QlWGraphicsBinding, KindsZeroAndOneLeaveTheCallersContexts)
{
    std::vector<uint32_t> pixels(16 * 8, 0u);
    struct Case {
        int kind;
    } cases[] = {{0}, {1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The context draws straight into the vector: 16 x 8 pixels of four bytes, so 64 bytes a
        // row. The vector has to outlive the context, which the function's scope ensures.
        WgDC* raw = WgCreateBufferDC(pixels.data(), 16, 8, 64);
        ASSERT_NE(raw, nullptr);
        WgDeviceContext context;
        if (c.kind == 0) {
            ASSERT_TRUE(context.Attach(raw));
        }
        WGraphicsTestDevice device;
        // The second round repeats the whole binding on the same device and context. It would go
        // wrong if DeleteGraphics had left state behind or had released something that belongs to
        // the caller.
        for (int round = 0; round < 2; ++round) {  // rebinding after unbinding
            QlGraphics::QlGraphicsData data;
            data.m_nDeviceKind = c.kind;
            data.m_pDevice = c.kind == 0 ? static_cast<void*>(&context) : static_cast<void*>(raw);
            data.m_nWidth = 16;
            data.m_nParam = 7;
            device.SetGraphicsData(data);
            QlGraphics::QlGraphicsData back;
            device.GetGraphicsData(back);
            // Kind 1 is read back as kind 0: the raw handle has been turned into the wrapper found
            // by FromHandle, and from then on the device is described by that wrapper. The plain
            // parameter 7 comes back unchanged.
            EXPECT_EQ(back.m_nDeviceKind, 0);
            EXPECT_EQ(back.m_nParam, 7);
            EXPECT_EQ(back.m_pDevice, c.kind == 0 ? &context : WgDeviceContext::FromHandle(raw));
            EXPECT_FALSE(device.OwnsContext());
            WgObject* bitmap = WgGetCurrentObject(raw, WgBitmapObject);
            EXPECT_EQ(device.GetCurrentImage()->GetNative(), bitmap);
            EXPECT_EQ(device.GetCurrentPen()->GetNative(), WgGetCurrentObject(raw, WgPenObject));
            EXPECT_EQ(device.SetPixel(3, 2, QlRGB(0x10, 0x20, 0x30)), QlRGB(0x10, 0x20, 0x30));
            // Row 2, column 3 is element 35. The buffer keeps red in the high byte and blue in the
            // low one, so the colour reads as 0x102030 here; the top byte is ignored.
            EXPECT_EQ(pixels[2 * 16 + 3] & 0xFFFFFFu, 0x102030u);
            device.SetMapMode(0);
            // The origin is moved only so that DeleteGraphics has something to reset: it must read
            // (0, 0) after unbinding.
            device.SetWindowOrg(4, 4);
            ASSERT_TRUE(device.DeleteGraphics());
            EXPECT_EQ(device.GetWindowOrg().x, 0);
            device.GetGraphicsData(back);
            EXPECT_EQ(back.m_pDevice, nullptr);
            // The caller's context and its bitmap are alive: nothing attached was released.
            EXPECT_EQ(WgGetObjectType(bitmap), WgBitmapObject);
            EXPECT_EQ(WgGetCurrentObject(raw, WgBitmapObject), bitmap);
            EXPECT_EQ(WgGetDeviceCaps(raw, WgBitsPixel), 32);
        }
        // The test releases the context through the same door it came in by: the wrapper for kind
        // 0, the raw call for kind 1. Success shows that the device had not released it already.
        if (c.kind == 0)
            EXPECT_TRUE(context.DeleteDC());
        else
            EXPECT_TRUE(WgDeleteDC(raw));
    }
}

TEST(QlWGraphicsBinding, OtherKindsKeepTheBindingAndBadHandlesBindNothing)
{
    // The data record has two halves: a kind other than 0 and 1 still stores its plain fields,
    // such as the height of 33, while the context pointer in it is ignored and the context made
    // before stays bound and owned.
    WGraphicsTestDevice device;
    ASSERT_TRUE(device.CreateCompatibleGraphics(nullptr));
    WgDeviceContext* made = device.GetDeviceContext();
    QlGraphics::QlGraphicsData data;
    data.m_nDeviceKind = 5;
    data.m_nHeight = 33;
    int notAContext = 0;
    data.m_pDevice = &notAContext;
    device.SetGraphicsData(data);
    QlGraphics::QlGraphicsData back;
    device.GetGraphicsData(back);
    EXPECT_EQ(back.m_nHeight, 33);
    EXPECT_EQ(back.m_pDevice, made);
    EXPECT_TRUE(device.OwnsContext());
    // Kind 1 with a pointer that is no context: the binding stays, logged.
    data.m_nDeviceKind = 1;
    device.SetGraphicsData(data);
    device.GetGraphicsData(back);
    EXPECT_EQ(back.m_pDevice, made);
    EXPECT_TRUE(WgDeviceContext::IsContextObject(made));
}

TEST(QlWGraphicsBinding, CompatibleAgainReleasesTheContextMadeBefore)
{
    WGraphicsTestDevice reference;
    ASSERT_TRUE(reference.CreateCompatibleGraphics(nullptr));
    // The reference gets figures of its own so that the new context can be recognised by them: 100
    // millimetres and 1000 pixels across must turn up in the second device.
    WgSetDeviceSize(reference.GetDeviceContext()->m_hDC, 100, 50, 1000, 500);
    WGraphicsTestDevice device;
    ASSERT_TRUE(device.CreateCompatibleGraphics(nullptr));
    WgDeviceContext* first = device.GetDeviceContext();
    // A mode other than 0 is set so that the reset can be seen: making a compatible context again
    // has to bring the mapping back to code 0.
    device.SetMapMode(10);
    ASSERT_TRUE(device.CreateCompatibleGraphics(&reference));
    (void)first;  // released: the leak checker would tell
    EXPECT_NE(device.GetDeviceContext(), nullptr);
    EXPECT_EQ(device.GetMapMode(), 0);
    // Compatible with the reference: its capabilities.
    EXPECT_EQ(WgGetDeviceCaps(WGraphicsTestDC(device), WgHorzSize), 100);
    EXPECT_EQ(WgGetDeviceCaps(WGraphicsTestDC(device), WgHorzRes), 1000);
}

// ---- Mapping ----

TEST(QlWGraphicsMapping, CodesAndRatios)
{
    // With 4 and 2 pixels per millimetre, codes 10 and 100 give a tenth and a hundredth of that on
    // each axis. Codes 11 and 101 use the figure across for both axes. Code 4 keeps 1.0 across and
    // has 2 / 4 = 0.5 down.
    struct Case {
        int code;
        double rx, ry;
    } cases[] = {{0, 1.0, 1.0}, {10, 0.4, 0.2}, {11, 0.4, 0.4}, {101, 0.04, 0.04}, {100, 0.04, 0.02}, {4, 1.0, 0.5}};
    WGraphicsTestPtr device = WGraphicsTestMake(4, 4);
    WGraphicsTestCaps(*device);
    int previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // SetMapMode returns the code in force before, so each case checks the one ahead of it;
        // the chain starts from 0, the code of a fresh device.
        EXPECT_EQ(device->SetMapMode(c.code), previous);
        previous = c.code;
        EXPECT_EQ(device->GetMapMode(), c.code);
        float rx = 0, ry = 0;
        device->GetCoordRatio(rx, ry);
        EXPECT_FLOAT_EQ(rx, float(c.rx));
        EXPECT_FLOAT_EQ(ry, float(c.ry));
    }
}

TEST(QlWGraphicsMapping, ZeroMillimetresKeepTheMapping)
{
    WGraphicsTestPtr device = WGraphicsTestMake(4, 4);
    WGraphicsTestCaps(*device);
    device->SetMapMode(10);
    // Only the capabilities change here, after code 10 took its ratios. The next call asks for a
    // code that needs millimetres, finds none, and must leave both the code and the ratio 0.4 as
    // they were.
    WGraphicsTestCaps(*device, 0, 0, 1280, 480);
    EXPECT_EQ(device->SetMapMode(100), 10);
    EXPECT_EQ(device->GetMapMode(), 10);
    float rx = 0, ry = 0;
    device->GetCoordRatio(rx, ry);
    EXPECT_FLOAT_EQ(rx, 0.4f);
    // An unknown code is treated the same way: the return value is still the current code, and
    // nothing changes. Code 0 needs no millimetres, so the switch back to it works even now.
    EXPECT_EQ(device->SetMapMode(-3), 10);
    EXPECT_EQ(device->GetMapMode(), 10);
    EXPECT_EQ(device->SetMapMode(0), 10);
    device->GetCoordRatio(rx, ry);
    EXPECT_EQ(rx, 1.0f);
}

TEST(QlWGraphicsMapping, PointsRectanglesAndSizes)
{
    // In code 0 the origin is subtracted: 15 - 10 = 5. In the other codes y runs up, so code 100
    // gives (1000 - 900) * 0.02 = 2. The way back starts from the rounded pixel: in code 11, x -3
    // becomes -2.4, so -2, which returns as -2 / 0.4 + 3 = -2.
    struct Case {
        int code;
        QlPoint origin;
        QlPoint logical;
        QlPoint device;
        QlPoint back;  // device back to logical
    } cases[] = {
        {0, {10, 20}, {15, 25}, {5, 5}, {15, 25}},
        {0, {0, 0}, {-7, 9}, {-7, 9}, {-7, 9}},
        {100, {0, 1000}, {900, 900}, {36, 2}, {900, 900}},     // ratios 0.04, 0.02
        {4, {0, 1000}, {900, 900}, {900, 50}, {900, 900}},     // ratios 1.0, 0.5
        {10, {0, 0}, {-5, 5}, {-2, -1}, {-5, 5}},              // -2.0 and -1.0
        {11, {3, -3}, {-3, 4}, {-2, -3}, {-2, 5}},             // ratio 0.4: -2.4, -2.8; back 4.5
    };
    WGraphicsTestPtr device = WGraphicsTestMake(4, 4);
    WGraphicsTestCaps(*device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        device->SetMapMode(c.code);
        device->SetWindowOrg(c.origin);
        QlPoint p = c.logical;
        device->LPtoDP(&p, 1);
        EXPECT_EQ(p.x, c.device.x);
        EXPECT_EQ(p.y, c.device.y);
        // The point passed in is the device point just computed, not the logical one, so what
        // rounding lost stays lost. The table therefore has a column of its own for the result.
        device->DPtoLP(&p, 1);
        EXPECT_EQ(p.x, c.back.x);
        EXPECT_EQ(p.y, c.back.y);
        // Rectangles convert their edges, not reordered.
        QlRect r(c.logical.x, c.logical.y, c.logical.x, c.logical.y);
        // The rectangle has no width or height, so all four edges must match the converted point
        // exactly. Any adjustment of the right or bottom edge by one would show.
        device->LPtoDP(r);
        EXPECT_EQ(r.left, c.device.x);
        EXPECT_EQ(r.top, c.device.y);
        EXPECT_EQ(r.right, c.device.x);
        EXPECT_EQ(r.bottom, c.device.y);
    }
    // Rectangles stay in their order even when y flips.
    device->SetMapMode(4);
    device->SetWindowOrg(0, 0);
    QlRect r(0, 0, 10, 10);
    // The bottom edge at 10 becomes -10 * 0.5 = -5, above the top edge at 0. Callers get the edges
    // in that order and must be ready for a bottom smaller than the top.
    device->LPtoDP(r);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, -5);
    device->DPtoLP(r);
    EXPECT_EQ(r.bottom, 10);

    // Sizes: unchanged in code 0, scaled keeping their sign otherwise.
    device->SetMapMode(0);
    QlSize s(7, -3);
    device->LPtoDP(s);
    EXPECT_EQ(s.cx, 7);
    EXPECT_EQ(s.cy, -3);
    device->DPtoLP(s);
    EXPECT_EQ(s.cx, 7);
    // Sizes are scaled without the origin and without the flip of y: 7 * 0.4 = 2.8 gives 3, and -3
    // * 0.4 = -1.2 gives -1. Coming back, 7.5 gives 8 and -2.5 gives -3, so halves move away from
    // zero.
    device->SetMapMode(11);
    device->LPtoDP(s);
    EXPECT_EQ(s.cx, 3);
    EXPECT_EQ(s.cy, -1);
    device->DPtoLP(s);
    EXPECT_EQ(s.cx, 8);  // 3 / 0.4 = 7.5
    EXPECT_EQ(s.cy, -3);  // -2.5
}

TEST(QlWGraphicsMapping, HalfAwayAndSaturation)
{
    WGraphicsTestPtr device = WGraphicsTestMake(4, 4);
    WGraphicsTestCaps(*device, 200, 200, 1000, 1000);  // code 10: ratio 0.5
    device->SetMapMode(10);
    // With 5 pixels per millimetre a tenth is 0.5, so 5 units are exactly 2.5 pixels. Both signs
    // and both axes are tried, since rounding by adding a half and cutting off would give -2 for
    // -2.5.
    EXPECT_EQ(device->LPtoDP_X(5), 3);
    EXPECT_EQ(device->LPtoDP_X(-5), -3);
    EXPECT_EQ(device->LPtoDP_Y(5), -3);
    EXPECT_EQ(device->LPtoDP_Y(-5), 3);
    // Far coordinates saturate rather than overflow.
    device->SetMapMode(0);
    // The origin is chosen so that each subtraction or addition passes the end of the int range:
    // INT_MAX + 10 across, INT_MIN - 10 down, and INT_MIN - 10 on the way back.
    device->SetWindowOrg(-10, 10);
    EXPECT_EQ(device->LPtoDP_X(INT_MAX), INT_MAX);
    EXPECT_EQ(device->LPtoDP_Y(INT_MIN), INT_MIN);
    EXPECT_EQ(device->DPtoLP_X(INT_MIN), INT_MIN);
    // Ratios far from 1.
    WGraphicsTestCaps(*device, 1, 1, 1000000, 1000000);
    device->SetMapMode(101);  // 10000 pixels per unit
    device->SetWindowOrg(0, 0);
    // One million units times 10000 is 10^10, far beyond an int, so the product has to be limited
    // before it is converted. Sizes follow the same rule at both ends of the range.
    EXPECT_EQ(device->LPtoDP_X(1000000), INT_MAX);
    QlSize big(INT_MAX, INT_MIN);
    device->LPtoDP(big);
    EXPECT_EQ(big.cx, INT_MAX);
    EXPECT_EQ(big.cy, INT_MIN);
    // What comes back is the limited value divided by the ratio: 2147483647 / 10000 = 214748.36,
    // cut to 214748. The original size can't be recovered.
    device->DPtoLP(big);
    EXPECT_EQ(big.cx, 214748);
}

TEST(QlWGraphicsMapping, Himetric)
{
    WGraphicsTestPtr device = WGraphicsTestMake(4, 4);
    WGraphicsTestCaps(*device, 320, 240, 1280, 480);  // 0.04 and 0.02 pixels per hundredth
    // Code 0 goes through the pixel density: 4 / 0.04 = 100 and 2 / 0.02 = 100. Code 10 counts
    // tenths, so 4 units are 40 hundredths whatever the density. Code 100 already counts
    // hundredths and changes nothing.
    struct Case {
        int code;
        QlSize in;
        QlSize toHimetric;
    } cases[] = {{0, {4, 2}, {100, 100}}, {10, {4, -2}, {40, -20}}, {11, {3, 3}, {30, 30}}, {100, {4, 2}, {4, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        device->SetMapMode(c.code);
        QlSize s = c.in;
        device->LPtoHIMETRIC(s);
        EXPECT_EQ(s.cx, c.toHimetric.cx);
        EXPECT_EQ(s.cy, c.toHimetric.cy);
        // These sizes were picked so that nothing is lost to rounding, which is why the way back
        // must give the input exactly, including the negative height.
        device->HIMETRICtoLP(s);
        EXPECT_EQ(s.cx, c.in.cx);
        EXPECT_EQ(s.cy, c.in.cy);
    }
    // 100 hundredths at 0.04 are 4 pixels. The y density of its own, 0.02, would give 2, so the
    // equal results show that this code uses the figure across for both axes.
    device->SetMapMode(11);  // y takes the x figure
    QlSize s(100, 100);
    device->HIMETRICtoDP(s);
    EXPECT_EQ(s.cx, 4);
    EXPECT_EQ(s.cy, 4);
    device->DPtoHIMETRIC(s);
    EXPECT_EQ(s.cy, 100);
}

TEST(QlWGraphicsMapping, ConvertPointsAndBounds)
{
    const QlPoint in[] = {{5, -2}, {-3, 7}, {9, 1}};
    WgPoint out[3];
    // The bounds come out of the same pass as the converted points. The right and bottom edges are
    // the largest coordinates themselves, 9 and 7, not one past them as in a filled rectangle.
    const QlRect bounds = QlWGraphics::ConvertQlPoint2POINT(in, out, 3);
    EXPECT_EQ(bounds.left, -3);
    EXPECT_EQ(bounds.top, -2);
    EXPECT_EQ(bounds.right, 9);
    EXPECT_EQ(bounds.bottom, 7);
    EXPECT_EQ(out[1].x, -3);
    // With a single point all four edges lie on it, so the bounds start from the first point and
    // not from zero: a start from zero would give a top of -2 but a bottom of 0.
    const QlRect one = QlWGraphics::ConvertQlPoint2POINT(in, out, 1);
    EXPECT_EQ(one.left, 5);
    EXPECT_EQ(one.bottom, -2);
    QlPoint back[3];
    QlWGraphics::ConvertPOINT2QlPoint(out, back, 3);
    EXPECT_EQ(back[2].x, 9);
    EXPECT_EQ(back[2].y, 1);
}

// ---- State ----

TEST(QlWGraphicsState, ColoursAndModesReadBackFromTheContext)
{
    // The first return values are the context's starting state: black text, white background,
    // background mode 2 and drawing mode 13. Each setter returns the value before, and the context
    // is asked directly to show that the new value arrived there.
    WGraphicsTestPtr device = WGraphicsTestMake(4, 4);
    WgDC* dc = WGraphicsTestDC(*device);
    EXPECT_EQ(device->SetForeColor(QlRGB(1, 2, 3)), 0u);
    EXPECT_EQ(device->GetForeColor(), QlRGB(1, 2, 3));
    EXPECT_EQ(WgGetTextColor(dc), QlRGB(1, 2, 3));
    EXPECT_EQ(device->SetBackColor(QlRGB(4, 5, 6)), QlRGB(255, 255, 255));
    EXPECT_EQ(WgGetBkColor(dc), QlRGB(4, 5, 6));
    EXPECT_EQ(device->SetBackMode(1), 2);
    EXPECT_EQ(device->GetBackMode(), 1);
    EXPECT_EQ(device->SetROP2(7), 13);
    EXPECT_EQ(device->GetROP2(), 7);
    EXPECT_EQ(WgGetROP2(dc), 7);
    EXPECT_FALSE(device->IsPrinting());
    // Printing is a property of the context, set here from outside, and the device must report it
    // without being bound again.
    WgSetPrinting(dc, true);
    EXPECT_TRUE(device->IsPrinting());
    // A hollow brush on a printing device selects the stock hollow brush.
    auto* hollow = new QlWBrush();
    ASSERT_TRUE(hollow->Create(1, 0, 255, 0, QlSize(), nullptr));
    delete device->SelectBrush(hollow);
    EXPECT_EQ(WgGetCurrentObject(dc, WgBrushObject), WgGetStockObject(WgHollowBrush));
    WgSetPrinting(dc, false);
    // The stretch mode is restored after a stretch.
    WgSetStretchBltMode(dc, 4);
    // The stretch picks its own mode from the depth of its source, so it changes the context while
    // it runs. A caller's mode, here 4, has to be back afterwards.
    WGraphicsTestPtr source = WGraphicsTestMake(4, 4);
    EXPECT_TRUE(device->StretchImage(0, 0, 2, 2, source.get(), 0, 0, 4, 4, int(WgSrcCopy)));
    EXPECT_EQ(WgGetStretchBltMode(dc), 4);
}

TEST(QlWGraphicsState, LineSmoothingStartsTheLibraryOnce)
{
    WGraphicsTestDevice device;
    // The count of users is shared by the whole process, so it is read first and all later checks
    // are relative to it. An absolute number would depend on what other devices are alive.
    const int users = WgSmoothingUsers();
    device.SetLineSmoothingMode(1);
    const uint64_t token = device.SmoothingToken();
    EXPECT_NE(token, 0u);
    // Switching on a second time must neither start the library again nor lose the token: a second
    // start would leave one that no one stops, and the count would never come back down.
    device.SetLineSmoothingMode(1);
    EXPECT_EQ(device.SmoothingToken(), token);
    EXPECT_EQ(WgSmoothingUsers(), users + 1);
    EXPECT_TRUE(device.IsLineSmoothingMode());
    device.SetLineSmoothingMode(0);
    EXPECT_EQ(device.SmoothingToken(), 0u);
    EXPECT_EQ(WgSmoothingUsers(), users);
    {
        WGraphicsTestDevice other;
        other.SetLineSmoothingMode(1);
        EXPECT_EQ(WgSmoothingUsers(), users + 1);
    }
    EXPECT_EQ(WgSmoothingUsers(), users);  // the destructor stops it
}

TEST(QlWGraphicsState, PixelsThroughTheMapping)
{
    WGraphicsTestPtr device = WGraphicsTestMake(20, 20);
    // The origin (10, 20) is subtracted, so logical (15, 25) lands on pixel (5, 5). The check
    // reads the image directly, because GetPixel on the device would undo the same mapping and
    // hide a shared mistake.
    device->SetWindowOrg(10, 20);
    EXPECT_EQ(device->SetPixel(15, 25, QlRGB(9, 8, 7)), QlRGB(9, 8, 7));
    EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(5, 5), QlRGB(9, 8, 7));
    EXPECT_EQ(device->GetPixel(15, 25), QlRGB(9, 8, 7));
    EXPECT_EQ(device->GetPixel(0, 0), WgInvalidColor);  // device (-10, -20)
    WGraphicsTestCaps(*device, 100, 100, 1000, 1000);  // code 10: ratio 1, y up
    device->SetMapMode(10);
    // With y running up and the origin at 19, logical row 19 becomes device row 0. An image 20
    // rows high is thus addressed from 0 at the bottom to 19 at the top.
    device->SetWindowOrg(0, 19);
    EXPECT_EQ(device->SetPixel(3, 19, QlRGB(1, 1, 1)), QlRGB(1, 1, 1));
    EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(3, 0), QlRGB(1, 1, 1));
    WGraphicsTestDevice unbound;
    // Without a context both calls answer with the invalid colour, the same answer as for a pixel
    // outside the image, so callers can't tell the two apart.
    EXPECT_EQ(unbound.GetPixel(0, 0), WgInvalidColor);
    EXPECT_EQ(unbound.SetPixel(0, 0, 0), WgInvalidColor);
}

// Each clip mode combines the region with the clip in force: a copy changes
// exactly the pixels the combined clip allows.
TEST(QlWGraphicsState, ClipModesLimitACopy)
{
    // The two tests mirror the rectangles made further down, with the right and bottom edges left
    // out. The rectangles overlap only in columns 6 to 9 and rows 4 to 9, so each mode gives a
    // different picture.
    auto inA = [](int x, int y) { return x >= 2 && x < 10 && y >= 2 && y < 10; };
    auto inB = [](int x, int y) { return x >= 6 && x < 14 && y >= 4 && y < 12; };
    // The modes are intersection, union, exclusive or, difference, and plain replacement. The
    // lambdas capture nothing and so convert to ordinary function pointers, which lets them sit in
    // the table.
    struct Case {
        int mode;
        bool (*allows)(bool a, bool b);
    } cases[] = {
        {1, [](bool a, bool b) { return a && b; }}, {2, [](bool a, bool b) { return a || b; }},
        {3, [](bool a, bool b) { return a != b; }}, {4, [](bool a, bool b) { return a && !b; }},
        {5, [](bool, bool b) { return b; }},
    };
    WGraphicsTestPtr source = WGraphicsTestMake(16, 16);
    WGraphicsTestFill(*source, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh device for each mode keeps both the clip and the copied pixels of one case out
        // of the next.
        WGraphicsTestPtr device = WGraphicsTestMake(16, 16);
        QlWRgn a, b;
        ASSERT_TRUE(a.CreateRect(2, 2, 10, 10));
        ASSERT_TRUE(b.CreateRect(6, 4, 14, 12));
        // The first region goes in with mode 5, which takes it as it is; no region was selected
        // before, so null comes back. The second call returns the address of the first, so the
        // device keeps the pointer and the caller keeps the region.
        EXPECT_EQ(device->SelectClipRgn(&a, 5), nullptr);
        EXPECT_EQ(device->SelectClipRgn(&b, c.mode), &a);
        ASSERT_TRUE(device->DrawImage(0, 0, 16, 16, source.get(), 0, 0, int(WgSrcCopy)));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const unsigned expected = c.allows(inA(x, y), inB(x, y)) ? WGraphicsTestImage(*source)->GetPixel(x, y) : 0u;
                ASSERT_EQ(WGraphicsTestImage(*device)->GetPixel(x, y), expected) << x << "," << y;
            }
        // The regions are declared after the device and are destroyed before it. Clearing the clip
        // here leaves the device without a pointer to either by the time they go.
        device->SelectClipRgn(nullptr, 5);
    }
}

// ---- Raster operations ----

// Every ternary code over random source, pattern and destination pixels
// equals its truth table, bit by bit.
TEST(QlWGraphicsRaster, EveryTernaryCodeIsItsTruthTable)
{
    // Eight pixels match the period of the hatch, so one image holds the whole pattern, and the
    // pixel at (x, y) can be compared without any tiling arithmetic.
    const int n = 8;
    WGraphicsTestPtr source = WGraphicsTestMake(n, n);
    WGraphicsTestFill(*source, 11);
    WGraphicsTestPtr device = WGraphicsTestMake(n, n);
    // A hatch of random colours on a random background: the pattern varies.
    auto* brush = new QlWBrush();
    // The hatch and background colours have mixed bits, so that across the 24 bit positions the
    // pattern contributes both ones and zeros. A solid brush would offer one colour for all
    // pixels.
    ASSERT_TRUE(brush->Create(6, QlRGB(0x5A, 0xC3, 0x0F), 255, 0, QlSize(), nullptr));
    delete device->SelectBrush(brush);
    device->SetBackColor(QlRGB(0xA6, 0x3C, 0xF1));
    // The pattern's pixels, read with the pattern copy.
    ASSERT_TRUE(device->DrawImage(0, 0, n, n, nullptr, 0, 0, int(WgPatCopy)));
    std::vector<unsigned> pattern(n * n);
    for (int i = 0; i < n * n; ++i)
        pattern[size_t(i)] = WGraphicsTestImage(*device)->GetPixel(i % n, i / n);
    // Guards the test itself: if each pattern pixel had the same colour, the hatch would not have
    // been drawn and the pattern would hardly be exercised.
    ASSERT_NE(std::count(pattern.begin(), pattern.end(), pattern[0]), long(pattern.size()));
    for (unsigned code = 0; code < 256; ++code) {
        // The destination is refilled for each code with a seed of its own, since the code before
        // has overwritten it. Source and pattern stay the same throughout.
        WGraphicsTestFill(*device, 100 + code);
        std::vector<unsigned> before(n * n);
        for (int i = 0; i < n * n; ++i)
            before[size_t(i)] = WGraphicsTestImage(*device)->GetPixel(i % n, i / n);
        ASSERT_TRUE(device->DrawImage(0, 0, n, n, source.get(), 0, 0, int(code << 16)));
        for (int i = 0; i < n * n; ++i) {
            const unsigned p = pattern[size_t(i)], s = WGraphicsTestImage(*source)->GetPixel(i % n, i / n);
            const unsigned d = before[size_t(i)];
            unsigned expected = 0;
            for (int bit = 0; bit < 24; ++bit) {
                // The three bits form a number from 0 to 7 that picks a bit of the code: pattern
                // counts 4, source 2, destination 1. For code 0xCC, source 1 with the others 0
                // gives index 2, whose bit is set; the set bits 2, 3, 6 and 7 are those with
                // source 1, so it copies.
                const unsigned index = (((p >> bit) & 1u) << 2) | (((s >> bit) & 1u) << 1) | ((d >> bit) & 1u);
                expected |= ((code >> index) & 1u) << bit;
            }
            ASSERT_EQ(WGraphicsTestImage(*device)->GetPixel(i % n, i / n), expected) << "code " << code;
        }
    }
}

TEST(QlWGraphicsRaster, CopyWithinOneImageReadsTheSourceFirst)
{
    WGraphicsTestPtr device = WGraphicsTestMake(12, 6);
    WGraphicsTestFill(*device, 12);
    // The picture is saved before the copy, because source and destination are the same image and
    // the expected colours are gone once it has run.
    std::vector<unsigned> before(72);
    for (int i = 0; i < 72; ++i)
        before[size_t(i)] = WGraphicsTestImage(*device)->GetPixel(i % 12, i / 12);
    // Overlapping blocks, shifted right and down by one.
    ASSERT_TRUE(device->DrawImage(1, 1, 11, 5, device.get(), 0, 0, int(WgSrcCopy)));
    // Pixel (x, y) must hold the old (x - 1, y - 1). A copy running from the top left without a
    // buffer would read (1, 1) for (2, 2) after it had been overwritten, and would smear the first
    // pixel down the diagonal.
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 12; ++x)
            ASSERT_EQ(WGraphicsTestImage(*device)->GetPixel(x, y), before[size_t((y - 1) * 12 + x - 1)]) << x << "," << y;
}

// The pattern of a copy is the brush as filling draws it: the hatch on the
// background colour, aligned on the brush origin.
TEST(QlWGraphicsRaster, PatternCopyEqualsFillingWithTheBrush)
{
    // One hatch brush is selected straight into both contexts, past the device, so both ways of
    // drawing start from the same native brush, background colour and origin.
    WgObject* hatch = WgCreateHatchBrush(WgHatchDiagCross, QlRGB(200, 10, 10));
    for (const WgPoint origin : {WgPoint{0, 0}, WgPoint{3, 5}, WgPoint{-2, 9}}) {
        SCOPED_TRACE(origin.x * 100 + origin.y);
        WGraphicsTestPtr copied = WGraphicsTestMake(20, 12);
        WGraphicsTestPtr filled = WGraphicsTestMake(20, 12);
        for (WGraphicsTestDevice* d : {copied.get(), filled.get()}) {
            WgDC* dc = WGraphicsTestDC(*d);
            WgSelectObject(dc, hatch);
            WgSetBkColor(dc, QlRGB(10, 10, 200));
            WgSetBrushOrg(dc, origin.x, origin.y);
        }
        ASSERT_TRUE(copied->DrawImage(2, 1, 16, 10, nullptr, 0, 0, int(WgPatCopy)));
        // The rectangle ends at 18 and 11, which is the block of 16 x 10 starting at (2, 1). The
        // comparison then covers the full image, so pixels outside the block must agree as well.
        ASSERT_TRUE(WgFillRect(WGraphicsTestDC(*filled), WgRect{2, 1, 18, 11}, hatch));
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(WGraphicsTestImage(*copied)->GetPixel(x, y), WGraphicsTestImage(*filled)->GetPixel(x, y))
                    << x << "," << y;
        // The stock brush is put back so that the hatch is selected in no context by the time it
        // is deleted after the loop.
        for (WGraphicsTestDevice* d : {copied.get(), filled.get()})
            WgSelectObject(WGraphicsTestDC(*d), WgGetStockObject(WgWhiteBrush));
    }
    WgDeleteObject(hatch);
}

TEST(QlWGraphicsRaster, DrawImageInCodeZeroIgnoresWindowOrigins)
{
    WGraphicsTestPtr source = WGraphicsTestMake(20, 20);
    WGraphicsTestFill(*source, 5);
    WGraphicsTestPtr device = WGraphicsTestMake(20, 20);
    // Both origins are set to values that would shift the block visibly if they were applied. The
    // reference uses the numbers (4, 5) and (2, 3) as plain pixels.
    source->SetWindowOrg(7, 7);
    device->SetWindowOrg(-3, 4);
    cairo_surface_t* reference = WGraphicsTestCairoStretch(*device, *source, 4, 5, 10, 8, 2, 3, 10, 8);
    ASSERT_TRUE(device->DrawImage(4, 5, 10, 8, source.get(), 2, 3, int(WgSrcCopy)));
    cairo_surface_t* ours = WGraphicsTestSurface(*device);
    EXPECT_EQ(WGraphicsTestComparePng(ours, reference, "drawimage"), 0);
    cairo_surface_destroy(ours);
    cairo_surface_destroy(reference);
}

TEST(QlWGraphicsRaster, DrawImageBetweenCodesStretchesConvertedSizes)
{
    // The destination is in code 10 and the source stays in code 0, so only the destination's
    // position and size are scaled. The source corner (1, 2) is taken as pixels, and the block
    // read there is 16 x 12, the converted size.
    WGraphicsTestPtr source = WGraphicsTestMake(40, 40);
    WGraphicsTestFill(*source, 6);
    WGraphicsTestPtr device = WGraphicsTestMake(40, 40);
    WGraphicsTestCaps(*device, 100, 100, 2000, 2000);  // code 10: 2 pixels per unit
    device->SetMapMode(10);
    device->SetWindowOrg(0, 20);
    // Logical (3, 15) is device (6, 10); 8 x 6 units are 16 x 12 pixels, the
    // lower-left corner at the point: rows -2 to 9 drawn upward from y 10.
    ASSERT_TRUE(device->DrawImage(3, 15, 8, 6, source.get(), 1, 2, int(WgSrcCopy)));
    cairo_surface_t* blank = nullptr;
    {
        // The device has already drawn, so the reference needs another black image to start from.
        // The surface is a copy and outlives this short-lived device.
        WGraphicsTestPtr empty = WGraphicsTestMake(40, 40);
        blank = WGraphicsTestCairoStretch(*empty, *source, 6, -2, 16, 12, 1, 2, 16, 12);
    }
    cairo_surface_t* ours = WGraphicsTestSurface(*device);
    EXPECT_EQ(WGraphicsTestComparePng(ours, blank, "drawimage_codes"), 0);
    cairo_surface_destroy(ours);
    cairo_surface_destroy(blank);
}

TEST(QlWGraphicsRaster, StretchFromADeviceMatchesCairo)
{
    // Each case has one purpose: whole and fractional factors both ways, and a block of 80 x 80
    // from (-10, -6) that overhangs the 48 x 48 image on all sides, so that clipping must not
    // shift which source pixel is chosen.
    struct Case {
        const char* name;
        int dx, dy, dw, dh, sx, sy, sw, sh;
    } cases[] = {
        {"enlarge2", 3, 4, 40, 30, 2, 1, 20, 15},
        {"enlarge4over3", 0, 0, 40, 44, 5, 5, 30, 33},  // ratios 0.75 (exact in Cairo's 16.16 fixed point)
        {"shrink2", 1, 2, 10, 12, 0, 0, 20, 24},
        {"shrink4over5", 1, 2, 16, 32, 3, 0, 20, 40},
        {"clipped", -10, -6, 80, 80, 0, 0, 40, 40},
    };
    WGraphicsTestPtr source = WGraphicsTestMake(40, 40);
    WGraphicsTestFill(*source, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WGraphicsTestPtr device = WGraphicsTestMake(48, 48);
        cairo_surface_t* reference = WGraphicsTestCairoStretch(*device, *source, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy,
                                                               c.sw, c.sh);
        ASSERT_TRUE(device->StretchImage(c.dx, c.dy, c.dw, c.dh, source.get(), c.sx, c.sy, c.sw, c.sh,
                                         int(WgSrcCopy)));
        cairo_surface_t* ours = WGraphicsTestSurface(*device);
        // No tolerance is allowed: nearest-pixel sampling never blends, so each pixel has exactly
        // one right source pixel.
        EXPECT_EQ(WGraphicsTestComparePng(ours, reference, c.name), 0);
        cairo_surface_destroy(ours);
        cairo_surface_destroy(reference);
    }
}

TEST(QlWGraphicsRaster, StretchModeFollowsTheSourceDepth)
{
    // Columns alternately black and white, shrunk to half: a monochrome
    // source combines them (black on white keeps black), a colour source
    // keeps the nearest (the column on the left of each pair's centre).
    for (int bpp : {1, 32}) {
        SCOPED_TRACE(bpp);
        // The source depth alone changes between the two rounds; picture, sizes and calls are the
        // same. Any difference in the result therefore comes from the mode picked for that depth.
        WGraphicsTestPtr source = WGraphicsTestMake(8, 2, bpp);
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 2; ++y)
                WGraphicsTestImage(*source)->SetPixel(x, y, x % 2 ? QlRGB(255, 255, 255) : 0u);
        WGraphicsTestPtr device = WGraphicsTestMake(4, 1);
        ASSERT_TRUE(device->StretchImage(0, 0, 4, 1, source.get(), 0, 0, 8, 2, int(WgSrcCopy)));
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(x, 0), 0u) << x;
        // From column 1: the nearest is white, the pair of columns 1 and 2 black.
        ASSERT_TRUE(device->StretchImage(0, 0, 4, 1, source.get(), 1, 0, 8, 2, int(WgSrcCopy)));
        // Target pixel 0 now covers column 1, white, and column 2, black. Only this pixel is
        // checked, because the block of eight columns starting at 1 runs one column past the
        // source.
        EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(0, 0), bpp == 1 ? 0u : QlRGB(255, 255, 255));
    }
}

TEST(QlWGraphicsRaster, StretchInAnUpCodeTakesTheLowerLeftCorner)
{
    // The reference is drawn with a positive height from row 10, so the picture has to stay
    // upright: the corner moves to the lower left, but a stretch from another device is not
    // mirrored by the upward axis.
    WGraphicsTestPtr source = WGraphicsTestMake(10, 10);
    WGraphicsTestFill(*source, 9);
    WGraphicsTestPtr device = WGraphicsTestMake(40, 40);
    WGraphicsTestCaps(*device, 100, 100, 1000, 1000);  // code 10: ratio 1
    device->SetMapMode(10);
    device->SetWindowOrg(0, 40);
    // Logical (5, 10): device (5, 30); 20 x 20 drawn over rows 10 to 29.
    ASSERT_TRUE(device->StretchImage(5, 10, 20, 20, source.get(), 0, 0, 10, 10, int(WgSrcCopy)));
    WGraphicsTestPtr empty = WGraphicsTestMake(40, 40);
    cairo_surface_t* reference = WGraphicsTestCairoStretch(*empty, *source, 5, 10, 20, 20, 0, 0, 10, 10);
    cairo_surface_t* ours = WGraphicsTestSurface(*device);
    EXPECT_EQ(WGraphicsTestComparePng(ours, reference, "lowerleft"), 0);
    cairo_surface_destroy(ours);
    cairo_surface_destroy(reference);
}

// An 8-bit data record of 6 x 4 indices, rows of 8 bytes bottom-up.
struct WGraphicsTestRecord {
    // Each row holds six indices and two bytes of padding, which stay 0. The record keeps both
    // these bytes and the description that points to them.
    std::vector<unsigned char> bits = std::vector<unsigned char>(32, 0);
    QlImage::QlImageData data;
    explicit WGraphicsTestRecord(int paletteSize)
    {
        // Indices run from 0 to 23 in storage order, except the last one, which becomes 23 + 200 =
        // 223. With a palette of 300 it is an ordinary entry; with one of 10, it and all indices
        // from 10 on have no colour.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 6; ++c)
                bits[size_t(r) * 8 + c] = static_cast<unsigned char>(r * 6 + c + (r == 3 && c == 5 ? 200 : 0));
        // Tests also pass 300 entries, more than 8-bit indices can reach, so a long palette has to
        // be accepted. Red and green both depend on the position, which gives neighbouring entries
        // different colours.
        for (int i = 0; i < paletteSize; ++i)
            data.m_Palette.Add(QlPalette::QlPaletteEntry{static_cast<unsigned char>(i % 251),
                                                         static_cast<unsigned char>(i / 2), 7, 0});
        data.m_nWidth = 6;
        data.m_nHeight = 4;
        data.m_nWidthBytes = 8;
        data.m_btPlanes = 1;
        data.m_btBitsPixel = 8;
        // The pointer refers to this object's own vector. A copied record would still point at the
        // first one's bytes, so records are used where they were built.
        data.m_pBits = bits.data();
    }
    // The colour of picture row r (0 at the top), column c.
    unsigned Colour(int r, int c) const
    {
        // Storage runs bottom-up: picture row 0 is stored row 3, starting at byte 24.
        const int index = bits[size_t(3 - r) * 8 + c];
        // An index past the end of the palette is black by this rule, and the stretch has to agree
        // with it.
        if (index >= data.m_Palette.GetSize())
            return 0;
        const QlPalette::QlPaletteEntry e = data.m_Palette.GetAt(index);
        return QlRGB(e.m_btRed, e.m_btGreen, e.m_btBlue);
    }
};

TEST(QlWGraphicsRaster, StretchFromADataRecord)
{
    static_assert(sizeof(WgBitmapInfoHeader) == 40, "the header has 40 bytes");
    // The third case has a palette of 10 entries for indices up to 223, so more than half of the
    // picture must come out black without reading past the palette.
    struct Case {
        int code;
        int palette;
    } cases[] = {{0, 300}, {10, 300}, {0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code * 1000 + c.palette);
        WGraphicsTestRecord record(c.palette);
        WGraphicsTestPtr device = WGraphicsTestMake(16, 16);
        if (c.code) {
            WGraphicsTestCaps(*device, 100, 100, 1000, 1000);  // ratio 1
            device->SetMapMode(c.code);
            device->SetWindowOrg(0, 16);
        }
        // Logical (2, 12) is device (2, 12) in code 0 and (2, 4) in code 10.
        ASSERT_TRUE(device->StretchImage(2, 12, 12, 8, 0, 0, 6, 4, record.data));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // The block doubles 6 x 4 to 12 x 8. In code 0 it starts at row 12, so only its
                // upper four rows fit. In code 10 it fills rows -4 to 3, and the visible rows 0 to
                // 3 show picture rows 1, 1, 0, 0: a data record is mirrored here, unlike a device
                // source.
                unsigned expected = 0;
                if (c.code == 0 && x >= 2 && x < 14 && y >= 12)  // upright, rows 12 to 15 of 8
                    expected = record.Colour((y - 12) / 2, (x - 2) / 2);
                if (c.code != 0 && x >= 2 && x < 14 && y >= -4 && y < 4)  // mirrored upward from 4
                    expected = record.Colour(3 - (y + 4) / 2, (x - 2) / 2);
                ASSERT_EQ(WGraphicsTestImage(*device)->GetPixel(x, y), expected) << x << "," << y;
            }
    }
    // A record without pixels is refused even though its sizes and palette are in order; a good
    // record on a device without a context is refused as well.
    WGraphicsTestRecord record(4);
    record.data.m_pBits = nullptr;
    WGraphicsTestPtr device = WGraphicsTestMake(4, 4);
    EXPECT_FALSE(device->StretchImage(0, 0, 4, 4, 0, 0, 4, 4, record.data));
    WGraphicsTestDevice unbound;
    WGraphicsTestRecord good(4);
    EXPECT_FALSE(unbound.StretchImage(0, 0, 4, 4, 0, 0, 4, 4, good.data));
}

// Records of each depth, 2 x 2 pixels bottom-up with rows padded to 4
// bytes: the colours of the picture's top row come from the last row.
TEST(QlWGraphicsRaster, DataRecordsOfEveryDepth)
{
    // The 4-bit row 0x01 holds index 0, then 1, with the high half first; 0x80 in one bit per
    // pixel holds 1, then 0. In 5-5-5, 0x7C1F has red and blue at 31, which widen to 31 * 8 = 248.
    // The 24- and 32-bit rows store blue first.
    struct Case {
        int bpp;
        std::vector<unsigned char> bits;  // two rows of 4 or 8 bytes
        unsigned topLeft, topRight, bottomLeft;
    } cases[] = {
        {1, {0x40, 0, 0, 0, 0x80, 0, 0, 0}, QlRGB(10, 20, 30), QlRGB(1, 2, 3), QlRGB(1, 2, 3)},
        {4, {0x10, 0, 0, 0, 0x01, 0, 0, 0}, QlRGB(1, 2, 3), QlRGB(10, 20, 30), QlRGB(10, 20, 30)},
        {8, {2, 1, 0, 0, 0, 3, 0, 0}, QlRGB(1, 2, 3), 0u, QlRGB(1, 2, 3)},  // index 3 is beyond the palette: black
        // 5-5-5: the top row holds 0x7C1F and 0x03E0.
        {16, {0, 0, 0, 0, 0x1F, 0x7C, 0xE0, 0x03}, QlRGB(248, 0, 248), QlRGB(0, 248, 0), 0u},
        {24, {0, 0, 0, 0, 0, 0, 0, 0, 30, 20, 10, 3, 2, 1, 0, 0}, QlRGB(10, 20, 30), QlRGB(1, 2, 3), 0u},
        {32, {0, 0, 0, 0, 0, 0, 0, 0, 30, 20, 10, 0, 3, 2, 1, 0}, QlRGB(10, 20, 30), QlRGB(1, 2, 3), 0u},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        // The row length in bytes is left unset, so the expected colours hold only if it is worked
        // out from width and depth: four bytes for two pixels up to 16 bits, and eight for 24 and
        // 32 bits.
        QlImage::QlImageData data;
        data.m_nWidth = 2;
        data.m_nHeight = 2;
        data.m_btPlanes = 1;
        data.m_btBitsPixel = static_cast<unsigned char>(c.bpp);
        data.m_pBits = c.bits.data();
        // Entries 0 and 2 share a colour and entry 1 differs. Three entries make index 3, used in
        // the 8-bit case, the first one without a colour.
        data.m_Palette.Add(QlPalette::QlPaletteEntry{1, 2, 3, 0});
        data.m_Palette.Add(QlPalette::QlPaletteEntry{10, 20, 30, 0});
        data.m_Palette.Add(QlPalette::QlPaletteEntry{1, 2, 3, 0});
        WGraphicsTestPtr device = WGraphicsTestMake(2, 2);
        ASSERT_TRUE(device->StretchImage(0, 0, 2, 2, 0, 0, 2, 2, data));
        EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(0, 0), c.topLeft);
        EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(1, 0), c.topRight);
        EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(0, 1), c.bottomLeft);
    }
}

TEST(QlWGraphicsRaster, RotateByZeroChangesNothing)
{
    WGraphicsTestPtr source = WGraphicsTestMake(9, 9);
    WGraphicsTestFill(*source, 1);
    WGraphicsTestPtr device = WGraphicsTestMake(9, 9);
    WGraphicsTestFill(*device, 2);
    const std::vector<unsigned char> before = WGraphicsTestBits(*device);
    // A turn of zero counts as done and draws nothing, so it is no substitute for a plain copy:
    // the destination keeps its own random pixels. An angle that is not a number is refused
    // instead.
    EXPECT_TRUE(device->RotateImage(0, 0, 9, 9, 0.0, source.get(), 0, 0, 9, 9, int(WgSrcCopy)));
    EXPECT_EQ(WGraphicsTestBits(*device), before);
    EXPECT_FALSE(device->RotateImage(0, 0, 9, 9, std::nan(""), source.get(), 0, 0, 9, 9, 0));
}

TEST(QlWGraphicsRaster, RotateAQuarterTurnMatchesCairo)
{
    const int n = 12;
    WGraphicsTestPtr source = WGraphicsTestMake(n, n);
    WGraphicsTestFill(*source, 21);
    WGraphicsTestPtr device = WGraphicsTestMake(n, n);
    ASSERT_TRUE(device->RotateImage(0, 0, n, n, 90.0, source.get(), 0, 0, n, n, int(WgSrcCopy)));
    // Positive angles turn counter-clockwise as seen on the screen: the top right corner of the
    // source arrives at the top left.
    EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(0, 0), WGraphicsTestImage(*source)->GetPixel(n - 1, 0));
    cairo_surface_t* from = WGraphicsTestSurface(*source);
    cairo_surface_t* reference = cairo_image_surface_create(CAIRO_FORMAT_RGB24, n, n);
    cairo_t* cr = cairo_create(reference);
    // Cairo turns about its origin, so the picture is turned by -90 degrees and moved down by n. A
    // source point (x, y) lands on (y, n - x): the pixel centre (11.5, 0.5) goes to (0.5, 0.5).
    cairo_translate(cr, 0, n);
    cairo_rotate(cr, -std::acos(-1.0) / 2);
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_t* ours = WGraphicsTestSurface(*device);
    EXPECT_EQ(WGraphicsTestComparePng(ours, reference, "rotate90"), 0);
    cairo_surface_destroy(ours);
    cairo_surface_destroy(reference);
    cairo_surface_destroy(from);
}

// The rotation by 30 degrees of every depth equals the nearest-neighbour
// rotation computed here: destination pixel centres turned back onto the
// source; pixels falling outside keep their colour.
TEST(QlWGraphicsRaster, RotateThirtyDegreesOfEveryDepth)
{
    for (int bpp : {16, 24, 32}) {
        SCOPED_TRACE(bpp);
        // Source and destination differ in size and shape, so a turn about anything but the two
        // centres, or a scaling to fit, would choose other pixels.
        const int sw = 11, sh = 7, dw = 13, dh = 9;
        WGraphicsTestPtr source = WGraphicsTestMake(sw, sh, bpp);
        WGraphicsTestFill(*source, 30);
        WGraphicsTestPtr device = WGraphicsTestMake(dw, dh, bpp);
        WGraphicsTestFill(*device, 31);
        std::vector<unsigned> before(size_t(dw * dh));
        for (int i = 0; i < dw * dh; ++i)
            before[size_t(i)] = WGraphicsTestImage(*device)->GetPixel(i % dw, i / dw);
        ASSERT_TRUE(device->RotateImage(0, 0, dw, dh, 30.0, source.get(), 0, 0, sw, sh, int(WgSrcCopy)));
        // The turn as specified, clockwise by 360 - 30 degrees (30 has exact
        // sines, so centres fall on pixel edges: the same arithmetic decides).
        const double pi = std::acos(-1.0), t = 2.0 * pi - 30.0 * pi / 180.0;
        const double sn = std::sin(t), cs = std::cos(t);
        int moved = 0;
        for (int i = 0; i < dh; ++i)
            for (int j = 0; j < dw; ++j) {
                // Destination pixel centres turned onto the source (y down).
                const double x = j + 0.5 - dw / 2.0, y = i + 0.5 - dh / 2.0;
                // Works backwards from each target pixel, so none is left out or written twice.
                // The middle pixel (6, 4) has offset (0, 0) and reads source (5, 3), from 5.5 and
                // 3.5 rounded down. Rounding down also keeps values just below zero outside, where
                // cutting off would make them 0.
                const double u = std::floor(sw / 2.0 + x * cs + y * sn);
                const double v = std::floor(sh / 2.0 - x * sn + y * cs);
                unsigned expected = before[size_t(i * dw + j)];
                if (u >= 0 && v >= 0 && u < sw && v < sh) {
                    expected = WGraphicsTestImage(*source)->GetPixel(int(u), int(v));
                    ++moved;
                }
                ASSERT_EQ(WGraphicsTestImage(*device)->GetPixel(j, i), expected) << j << "," << i;
            }
        // Of 117 target pixels more than 40 must come from the source. Otherwise the comparison
        // could pass with the destination simply left alone.
        EXPECT_GT(moved, 40);
    }
}

TEST(QlWGraphicsRaster, RotateRefusesOtherAndUnequalDepths)
{
    // Two of the pairs have equal depths that rotation doesn't handle, 1 and 8 bits; the other two
    // have depths that are handled singly but not mixed.
    struct Case {
        int from, to;
    } cases[] = {{8, 8}, {32, 24}, {16, 32}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from * 100 + c.to);
        WGraphicsTestPtr source = WGraphicsTestMake(4, 4, c.from);
        WGraphicsTestPtr device = WGraphicsTestMake(4, 4, c.to);
        EXPECT_FALSE(device->RotateImage(0, 0, 4, 4, 45.0, source.get(), 0, 0, 4, 4, 0));
    }
}

TEST(QlWGraphicsRaster, BadInputFailsOrDrawsNothing)
{
    WGraphicsTestPtr source = WGraphicsTestMake(8, 8);
    WGraphicsTestFill(*source, 40);
    WGraphicsTestPtr device = WGraphicsTestMake(8, 8);
    const std::vector<unsigned char> before = WGraphicsTestBits(*device);
    struct Size {
        int w, h;
    } sizes[] = {{0, 4}, {4, 0}, {-4, 4}, {4, -4}, {0, 0}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.w * 100 + s.h);
        EXPECT_TRUE(device->DrawImage(0, 0, s.w, s.h, source.get(), 0, 0, int(WgSrcCopy)));
        // Here the odd sizes go to the source block, while the destination gets 4 or, for a zero,
        // 0 as well. Empty and negative blocks count as success with nothing drawn, not as
        // failure.
        EXPECT_TRUE(device->StretchImage(0, 0, s.w == 0 ? 0 : 4, s.h == 0 ? 0 : 4, source.get(), 0, 0, s.w, s.h,
                                         int(WgSrcCopy)));
    }
    EXPECT_EQ(WGraphicsTestBits(*device), before);
    // Coordinates far out: nothing drawn, nothing overflows.
    EXPECT_TRUE(device->DrawImage(INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, source.get(), INT_MIN, 0,
                                  int(WgSrcCopy)));
    EXPECT_TRUE(device->StretchImage(INT_MIN, INT_MIN, INT_MAX, INT_MAX, source.get(), INT_MAX, INT_MAX, INT_MAX,
                                     INT_MAX, int(WgSrcCopy)));
    // At 10000 pixels per unit the converted corners and sizes are far past the int range, so this
    // covers the limits inside the mapping as well as those in the stretch. The picture is
    // compared once after all of these calls.
    WGraphicsTestCaps(*device, 1, 1, 1000000, 1000000);
    device->SetMapMode(101);
    EXPECT_TRUE(device->StretchImage(INT_MAX, INT_MIN, INT_MAX, INT_MIN, source.get(), 0, 0, 8, 8,
                                     int(WgSrcCopy)));
    device->SetMapMode(0);
    EXPECT_EQ(WGraphicsTestBits(*device), before);
    // Sources without a current image, unbound sources, no source.
    WGraphicsTestDevice unbound;
    // These calls fail, in contrast to the empty blocks above. The null source fails because a
    // source copy needs one; with a pattern copy, as used elsewhere, null is accepted.
    EXPECT_FALSE(device->DrawImage(0, 0, 4, 4, &unbound, 0, 0, int(WgSrcCopy)));
    EXPECT_FALSE(device->StretchImage(0, 0, 4, 4, &unbound, 0, 0, 4, 4, int(WgSrcCopy)));
    EXPECT_FALSE(device->StretchImage(0, 0, 4, 4, nullptr, 0, 0, 4, 4, int(WgSrcCopy)));
    EXPECT_FALSE(device->DrawImage(0, 0, 4, 4, nullptr, 0, 0, int(WgSrcCopy)));
    EXPECT_FALSE(device->RotateImage(0, 0, 4, 4, 10.0, &unbound, 0, 0, 4, 4, 0));
    EXPECT_FALSE(device->RotateImage(0, 0, 4, 4, 10.0, nullptr, 0, 0, 4, 4, 0));
    EXPECT_FALSE(unbound.DrawImage(0, 0, 4, 4, source.get(), 0, 0, int(WgSrcCopy)));
    // Images of one pixel.
    WGraphicsTestPtr one = WGraphicsTestMake(1, 1);
    WGraphicsTestImage(*one)->SetPixel(0, 0, QlRGB(3, 4, 5));
    EXPECT_TRUE(device->StretchImage(0, 0, 8, 8, one.get(), 0, 0, 1, 1, int(WgSrcCopy)));
    EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(7, 7), QlRGB(3, 4, 5));
    // The operation code is 0, yet the source pixel is expected: rotation treats 0 as a copy. In
    // DrawImage, code 0 has an empty truth table and blackens the block.
    EXPECT_TRUE(one->RotateImage(0, 0, 1, 1, 90.0, source.get(), 0, 0, 1, 1, 0));
    EXPECT_EQ(WGraphicsTestImage(*one)->GetPixel(0, 0), WGraphicsTestImage(*source)->GetPixel(0, 0));
}

TEST(QlWGraphicsRaster, LargeImagesCopyAndRotate)
{
    // Each image takes 4096 * 4096 * 4 bytes, or 64 MiB, enough to show row or size arithmetic
    // that is too narrow. The marked corner (4095, 0) ends the first row.
    const int n = 4096;
    WGraphicsTestPtr source = WGraphicsTestMake(n, n);
    WGraphicsTestImage(*source)->SetPixel(n - 1, 0, QlRGB(200, 100, 50));
    WGraphicsTestPtr device = WGraphicsTestMake(n, n);
    ASSERT_TRUE(device->DrawImage(0, 0, n, n, source.get(), 0, 0, int(WgSrcCopy)));
    EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(n - 1, 0), QlRGB(200, 100, 50));
    // A small turn out of the large source about its centre: source (n/2 + 3,
    // n/2), right of the centre, turns up to the top row's middle.
    WGraphicsTestImage(*source)->SetPixel(n / 2 + 3, n / 2, QlRGB(1, 2, 3));
    // The centres are matched and nothing is scaled, so only the middle of the large source is
    // visible. The marked pixel lies 3.5 right of and 0.5 below the centre; after the quarter turn
    // it is 0.5 right and 3.5 above, which is pixel (4, 0).
    WGraphicsTestPtr small = WGraphicsTestMake(8, 8);
    ASSERT_TRUE(small->RotateImage(0, 0, 8, 8, 90.0, source.get(), 0, 0, n, n, 0));
    EXPECT_EQ(WGraphicsTestImage(*small)->GetPixel(4, 0), QlRGB(1, 2, 3));
}

}  // namespace

// ---- Lines and shapes ----

namespace {

// The shapes, up to x 42 and y 34, and their pens have to fit in here. References, devices and the
// white buffers all take their size from these two values.
constexpr int kWGShapeW = 48, kWGShapeH = 40;

// A white device of the shapes' size with a pen and a solid (or the given
// style of) brush selected.
WGraphicsTestPtr WGShapeDevice(int penStyle, int penWidth, int cap, int join, int brushStyle = 0,
                               QlImage* pattern = nullptr)
{
    // Pen and brush colours are fixed, blue 200 and red 200, and the Cairo helpers repeat them, so
    // they have to be changed together. The pattern image matters only to the pattern style, 8;
    // other styles may be given one too.
    WGraphicsTestPtr device = WGraphicsTestMake(kWGShapeW, kWGShapeH);
    std::vector<unsigned char> white(size_t(kWGShapeW) * kWGShapeH * 4, 0xFF);
    WGraphicsTestImage(*device)->SetBits(unsigned(white.size()), white.data());
    auto* pen = new QlWPen();
    EXPECT_TRUE(pen->Create(penStyle, penWidth, QlRGB(0, 0, 200), cap, join));
    delete device->SelectPen(pen);
    auto* brush = new QlWBrush();
    EXPECT_TRUE(brush->Create(brushStyle, QlRGB(200, 0, 0), 255, 0, QlSize(), pattern));
    delete device->SelectBrush(brush);
    return device;
}

// A white picture drawn by Cairo directly.
template <class Draw>
cairo_surface_t* WGShapeReference(Draw draw)
{
    // The drawing function gets a context with a white background and Cairo's default state.
    // Whatever it needs beyond that, above all the anti-aliasing, it has to set itself. The caller
    // destroys the surface.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWGShapeW, kWGShapeH);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

// The pen as the device's contract describes it: one pixel wide and butt
// ended for widths 0 and 1 of plain pens, else the width, cap and join;
// dashes scaled by the width.
void WGShapePen(cairo_t* cr, int style, int width, int cap, int join)
{
    cairo_set_source_rgb(cr, 0, 0, 200 / 255.0);
    // This comes down to: the pen is plain only if its width is at most 1 and both cap and join
    // are 0. The style doesn't matter. A pen of width 1 with flat caps counts as geometric, and so
    // does any pen of width 2.
    const bool geometric = !(cap == 0 && join == 0 && (style == 0 || width <= 1)) || width > 1;
    const double w = geometric ? std::max(1, width) : 1.0;
    cairo_set_line_width(cr, w);
    // The arrays are indexed by the pen's codes: caps 0 round, 1 square, 2 flat; joins 0 round, 1
    // bevel, 2 miter. Other codes would read past the end.
    static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_CAP_BUTT};
    static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_MITER};
    cairo_set_line_cap(cr, geometric ? caps[cap] : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, geometric ? joins[join] : CAIRO_LINE_JOIN_MITER);
    const std::vector<std::vector<double>> dashes = {{}, {18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
    // There are rows for styles 0 to 4 only, so the null pen, style 5, must not be passed; callers
    // skip the stroke for it. Style 1 at width 3 gives dashes of 54 with gaps of 18.
    std::vector<double> d = dashes[size_t(style)];
    for (double& v : d)
        v *= w;
    // An empty list turns dashing off, so a solid pen also clears the dashes of the pen before it
    // on the same context.
    cairo_set_dash(cr, d.data(), int(d.size()), 0);
}

// The kind number ties WGShapePath and WGShapeDraw together: both switch on it and must mean the
// same figure. The name becomes part of the picture's file name, so it has to be unique.
struct WGShapeCase {
    const char* name;
    int kind;  // 0 polyline, 1 polygon, 2 rectangle, 3 ellipse, 4 round rectangle, 5 arc, 6 chord, 7 pie
    int style, width, cap, join;
};

const QlPoint kWGShapeZig[] = {QlPoint(4, 30), QlPoint(14, 6), QlPoint(26, 34), QlPoint(42, 8)};

// The shape's path in Cairo, through pixel centres, the box right and
// bottom exclusive.
void WGShapePath(cairo_t* cr, int kind)
{
    const double pi = 3.14159265358979323846;
    // The box (6, 5, 42, 34) leaves out its right and bottom edges, so its last pixel is (41, 33)
    // with its centre at (41.5, 33.5). The middle between the first and last centres is (24,
    // 19.5), and the radii are 17.5 and 14.
    const double l = 6.5, t = 5.5, r = 41.5, b = 33.5, cx = 24, cy = 19.5, rx = 17.5, ry = 14;
    switch (kind) {
    case 0:
    case 1:
        cairo_move_to(cr, kWGShapeZig[0].x + 0.5, kWGShapeZig[0].y + 0.5);
        for (int i = 1; i < 4; ++i)
            cairo_line_to(cr, kWGShapeZig[i].x + 0.5, kWGShapeZig[i].y + 0.5);
        if (kind == 1)
            cairo_close_path(cr);
        break;
    case 2: cairo_rectangle(cr, l, t, r - l, b - t); break;
    case 4: {
        const double qx = 5, qy = 4;  // half the corner of 10 x 8
        // Starts the figure without a current point; otherwise the first corner's arc would be
        // joined by a line to whatever point came before.
        cairo_new_sub_path(cr);
        auto corner = [&](double x, double y, double from) {
            // Points are transformed as they are added to the path. Restoring here keeps the
            // ellipse but takes the stretched scale away, so the pen that strokes it later has the
            // same width all round.
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_scale(cr, qx, qy);
            cairo_arc(cr, 0, 0, 1, from, from + pi / 2);
            cairo_restore(cr);
        };
        // The corners go clockwise from the top right. Each arc begins with a straight line from
        // the end of the last one, which draws the sides; closing the path adds the top.
        corner(r - qx, t + qy, -pi / 2);
        corner(r - qx, b - qy, 0);
        corner(l + qx, b - qy, pi / 2);
        corner(l + qx, t + qy, pi);
        cairo_close_path(cr);
        break;
    }
    default: {
        // Ellipse of the box (6, 5, 42, 34); arcs from the ray through
        // (42, 5) counter-clockwise to the ray through (6, 34).
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        if (kind == 3) {
            cairo_arc(cr, 0, 0, 1, 0, 2 * pi);
            cairo_close_path(cr);
        } else {
            // The directions are divided by the radii because the arc is drawn on a unit circle
            // that is stretched afterwards. Here they are about -45.2 and 134.8 degrees.
            const double a = std::atan2((5 - cy) / ry, (42 - cx) / rx);
            double e = std::atan2((34 - cy) / ry, (6 - cx) / rx);
            // A counter-clockwise arc needs its end below its start. 134.8 becomes -225.2, so the
            // arc sweeps 180 degrees over the top left; without this step the intended sweep would
            // rest on Cairo's own adjustment.
            if (e >= a)
                e -= 2 * pi;
            // The three figures differ only in how they close: a pie starts at the centre, so the
            // arc is reached by a radius and closed by another; a chord is closed by a straight
            // line; an arc stays open.
            if (kind == 7)
                cairo_move_to(cr, 0, 0);
            cairo_arc_negative(cr, 0, 0, 1, a, e);
            if (kind != 5)
                cairo_close_path(cr);
        }
        cairo_restore(cr);
    }
    }
}

// The numbers repeat those in WGShapePath and have to change with them. Some shapes go through the
// overloads that take rectangles and points, others through those with plain numbers, so both
// forms get used.
unsigned char WGShapeDraw(QlGraphics& device, int kind)
{
    switch (kind) {
    case 0: return device.Polyline(kWGShapeZig, 4);
    case 1: return device.Polygon(kWGShapeZig, 4);
    case 2: return device.Rectangle(6, 5, 42, 34);
    case 3: return device.Ellipse(QlRect(6, 5, 42, 34));
    case 4: return device.RoundRect(6, 5, 42, 34, 10, 8);
    case 5: return device.Arc(6, 5, 42, 34, 42, 5, 6, 34);
    case 6: return device.Chord(QlRect(6, 5, 42, 34), QlPoint(42, 5), QlPoint(6, 34));
    default: return device.Pie(6, 5, 42, 34, 42, 5, 6, 34);
    }
}

}  // namespace

TEST(QlWGraphicsShapes, EveryShapeAndPenMatchesCairo)
{
    const WGShapeCase cases[] = {
        {"polyline_solid0", 0, 0, 0, 0, 0},    {"polyline_solid1", 0, 0, 1, 0, 0},
        {"polyline_dash", 0, 1, 1, 0, 0},      {"polyline_dot", 0, 2, 0, 0, 0},
        {"polyline_dashdot", 0, 3, 1, 0, 0},   {"polyline_dashdotdot", 0, 4, 1, 0, 0},
        {"polyline_null", 0, 5, 1, 0, 0},      {"polyline_w5_round", 0, 0, 5, 0, 0},
        {"polyline_w9_square_bevel", 0, 0, 9, 1, 1}, {"polyline_w6_flat_miter", 0, 0, 6, 2, 2},
        {"polyline_w3_dash", 0, 1, 3, 2, 0},   {"polygon_w1", 1, 0, 1, 0, 0},
        {"polygon_w4_bevel", 1, 0, 4, 2, 1},   {"rectangle_w1", 2, 0, 1, 0, 0},
        {"rectangle_w3_miter", 2, 0, 3, 2, 2}, {"ellipse_w1", 3, 0, 1, 0, 0},
        {"ellipse_w2_dot", 3, 2, 2, 2, 0},     {"roundrect_w1", 4, 0, 1, 0, 0},
        {"arc_w1", 5, 0, 1, 0, 0},             {"arc_w7_flat", 5, 0, 7, 2, 0},
        {"chord_w1", 6, 0, 1, 0, 0},           {"pie_w2", 7, 0, 2, 0, 0},
    };
    for (const WGShapeCase& c : cases) {
        for (const bool smooth : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (smooth ? " smooth" : ""));
            // A new white device for each pair of case and smoothing, so that no pen, dash or
            // pixel is carried over from one comparison to the next.
            WGraphicsTestPtr device = WGShapeDevice(c.style, c.width, c.cap, c.join);
            device->SetLineSmoothingMode(smooth);
            ASSERT_TRUE(WGShapeDraw(*device, c.kind));
            // Smoothing anti-aliases the lines and polygons of solid pens, the arcs and
            // pies of every pen; fills other than the pie's stay aliased.
            const bool aaOutline = smooth && ((c.style == 0 && c.kind < 2) || c.kind == 5 || c.kind == 7);
            const bool aaFill = smooth && c.kind == 7;
            cairo_surface_t* reference = WGShapeReference([&](cairo_t* cr) {
                cairo_set_antialias(cr, aaFill ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
                WGShapePath(cr, c.kind);
                if (c.kind != 0 && c.kind != 5) {
                    cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
                    // The path is kept for the outline that follows. The order matters: the
                    // outline lies over the edge of the fill, as the device draws it.
                    cairo_fill_preserve(cr);
                }
                if (c.style != 5) {
                    // A smoothed polygon with a solid pen is drawn in two steps: fill and outline
                    // without anti-aliasing first, then the outline again with it. Other figures
                    // have their outline drawn once.
                    const bool polygonRedrawn = smooth && c.kind == 1 && c.style == 0;
                    cairo_set_antialias(cr, aaOutline && !polygonRedrawn ? CAIRO_ANTIALIAS_GRAY
                                                                         : CAIRO_ANTIALIAS_NONE);
                    WGShapePen(cr, c.style, c.width, c.cap, c.join);
                    cairo_stroke(cr);
                    if (polygonRedrawn) {
                        // The outline again, anti-aliased, and its closing line.
                        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
                        // The stroke before has used up the path, so it is built again, this time
                        // as the open polyline. The closing side is stroked separately, so its
                        // ends overlap the first and last corner instead of being joined to them.
                        WGShapePath(cr, 0);
                        cairo_stroke(cr);
                        cairo_move_to(cr, kWGShapeZig[0].x + 0.5, kWGShapeZig[0].y + 0.5);
                        cairo_line_to(cr, kWGShapeZig[3].x + 0.5, kWGShapeZig[3].y + 0.5);
                        cairo_stroke(cr);
                    }
                }
                // With the null pen nothing consumes the path that filling preserved, or that was
                // built for a line, so it is dropped here.
                cairo_new_path(cr);
            });
            // Smoothed pictures get a suffix, so that those kept for a case without smoothing are
            // not overwritten. A few pixels of tolerance are allowed for edges where the two
            // rasterisers decide differently.
            cairo_surface_t* ours = WGraphicsTestSurface(*device);
            const int differ =
                WGraphicsTestComparePng(ours, reference, std::string(c.name) + (smooth ? "_aa" : ""), 6);
            EXPECT_GE(differ, 0);
            EXPECT_LE(differ, 6);  // edge pixels
            cairo_surface_destroy(ours);
            cairo_surface_destroy(reference);
        }
    }
}

TEST(QlWGraphicsShapes, BinaryRasterCodesOnLinesAndFillsAreTheirTruthTables)
{
    const unsigned pen = QlRGB(0x3C, 0xA5, 0x0F), fill = QlRGB(0xC3, 0x5A, 0xF0);
    for (int rop = 1; rop <= 16; ++rop) {
        SCOPED_TRACE(rop);
        WGraphicsTestPtr device = WGraphicsTestMake(24, 16);
        // The background is random, so that each of the four combinations of pen and destination
        // bits occurs many times; on a plain background several codes would give the same picture.
        WGraphicsTestFill(*device, unsigned(rop));
        const std::vector<unsigned char> before = WGraphicsTestBits(*device);
        auto* p = new QlWPen();
        ASSERT_TRUE(p->Create(0, 1, pen, 0, 0));
        delete device->SelectPen(p);
        auto* b = new QlWBrush();
        ASSERT_TRUE(b->Create(0, fill, 255, 0, QlSize(), nullptr));
        delete device->SelectBrush(b);
        device->SetROP2(rop);
        ASSERT_TRUE(device->Line(2, 2, 22, 2));
        ASSERT_TRUE(device->Rectangle(2, 5, 22, 15));
        const std::vector<unsigned char> after = WGraphicsTestBits(*device);
        // Bit 2p + d of rop - 1 is the result for pen bit p and destination bit d.
        auto truth = [rop](unsigned p, unsigned d) {
            unsigned r = 0;
            // For code 13 the table is 12, binary 1100. Its set bits are 2 and 3, the two with pen
            // bit 1, so the result is the pen colour: the ordinary drawing mode.
            for (int bit = 0; bit < 24; ++bit) {
                const unsigned pb = (p >> bit) & 1u, db = (d >> bit) & 1u;
                r |= ((unsigned(rop - 1) >> (2 * pb + db)) & 1u) << bit;
            }
            return r;
        };
        // Reads the saved bytes directly, with blue in the lowest byte. Colours from QlRGB have
        // red there, so they go through the conversion below before they are compared.
        auto colourAt = [](const std::vector<unsigned char>& bits, int x, int y) {
            const unsigned char* q = bits.data() + (size_t(y) * 24 + x) * 4;  // blue, green, red
            return unsigned(q[0]) | unsigned(q[1]) << 8 | unsigned(q[2]) << 16;
        };
        auto bgr = [](unsigned c) { return unsigned(QlBLUEVAL(c)) | unsigned(QlGREENVAL(c)) << 8 | unsigned(QlREDVAL(c)) << 16; };
        // The ends of the line and the outline of the rectangle are left out: columns 4 to 19 and
        // rows 7 to 12 lie well inside. Row 0, above the line, must not have changed.
        for (int x = 4; x < 20; ++x) {
            ASSERT_EQ(colourAt(after, x, 2), truth(bgr(pen), colourAt(before, x, 2))) << x;
            ASSERT_EQ(colourAt(after, x, 0), colourAt(before, x, 0)) << x;
            for (int y = 7; y < 13; ++y)
                ASSERT_EQ(colourAt(after, x, y), truth(bgr(fill), colourAt(before, x, y))) << x << "," << y;
        }
    }
}

TEST(QlWGraphicsShapes, BrushOriginsOfHatchesAndPatterns)
{
    struct Case {
        int mode, ox, oy, brushStyle;
        WgPoint expected;
    };
    // The shape's device box starts at (21, 10).
    const Case cases[] = {
        {1, 3, 5, 6, WgPoint{0, 7}},   {1, 3, 5, 8, WgPoint{24, 15}}, {0, 3, 5, 7, WgPoint{3, 5}},
        {0, -3, -13, 6, WgPoint{-3, -5}}, {0, 0, 0, 6, WgPoint{1, 2}}, {1, 0, 0, 0, WgPoint{1, 2}},
        {1, INT_MAX - 3, INT_MAX, 6, WgPoint{int((21LL + INT_MAX - 3) % 8), int((10LL + INT_MAX) % 8)}},
    };
    QlWImage tile;
    ASSERT_TRUE(tile.Create(4, 4, 1, 32, QlPalette(), nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.brushStyle) + " " + std::to_string(c.ox));
        WGraphicsTestPtr device = WGShapeDevice(0, 1, 0, 0, c.brushStyle, &tile);
        // The context starts with an origin no case computes, so (1, 2) afterwards means that
        // drawing left it alone.
        WgSetBrushOrg(WGraphicsTestDC(*device), 1, 2);
        device->SetBrushOrgMode(c.mode);
        device->SetBrushOrg(QlPoint(c.ox, c.oy));
        ASSERT_TRUE(device->Rectangle(21, 10, 41, 30));
        const WgPoint org = WgGetBrushOrg(WGraphicsTestDC(*device));
        EXPECT_EQ(org.x, c.expected.x);
        EXPECT_EQ(org.y, c.expected.y);
    }
}

TEST(QlWGraphicsShapes, HatchesLieOnTheBrushOrigin)
{
    // Style 6 is the horizontal hatch (row 0 of the tile), 7 the vertical one.
    for (const int style : {6, 7}) {
        for (const QlPoint origin : {QlPoint(0, 0), QlPoint(3, 5), QlPoint(-6, 11)}) {
            for (const int mode : {0, 1}) {
                SCOPED_TRACE(style * 100 + mode * 10 + origin.x);
                // The null pen leaves only the hatch, and background mode 1 keeps the gaps white,
                // so each pixel checked is either on a hatch line or untouched.
                WGraphicsTestPtr device = WGShapeDevice(5, 1, 0, 0, style);
                device->SetBackMode(1);
                device->SetBrushOrgMode(mode);
                device->SetBrushOrg(origin);
                ASSERT_TRUE(device->Rectangle(5, 3, 37, 30));
                // In mode 1 the offset is counted from the corner of the rectangle, (5, 3); in
                // mode 0 from the device's own corner.
                const long long ox = mode == 1 ? 5 + origin.x : origin.x, oy = mode == 1 ? 3 + origin.y : origin.y;
                QlImage* image = WGraphicsTestImage(*device);
                for (int y = 6; y < 27; ++y)
                    for (int x = 8; x < 34; ++x) {
                        // The horizontal hatch depends only on y and the vertical one only on x.
                        // With origin y 11 in mode 0 the remainder is 3, so rows 11 and 19 are
                        // coloured. Adding 8 before the second remainder brings negative values
                        // into 0 to 7.
                        const long long along = style == 6 ? y - oy % 8 : x - ox % 8;
                        const bool on = ((along % 8) + 8) % 8 == 0;
                        ASSERT_EQ(image->GetPixel(x, y), on ? QlRGB(200, 0, 0) : QlRGB(255, 255, 255)) << x << "," << y;
                    }
            }
        }
    }
}

TEST(QlWGraphicsShapes, PatternFillTilesFromTheBrushOrigin)
{
    QlWImage tile;
    ASSERT_TRUE(tile.Create(16, 16, 1, 32, QlPalette(), nullptr));
    // Each of the 256 pixels has a colour of its own, as steps of 15 reach 225 at most. A tile
    // that is shifted, mirrored or cut short can therefore not pass for a correct one.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            tile.SetPixel(x, y, QlRGB(x * 15, y * 15, 77));
    WGraphicsTestPtr device = WGShapeDevice(0, 1, 0, 0, 8, &tile);
    WgSetBrushOrg(WGraphicsTestDC(*device), 8, 0);
    QlWRgn region;
    ASSERT_TRUE(region.CreateRect(5, 3, 40, 20));
    ASSERT_TRUE(device->RegionWithBitmap(&region, 1));
    QlImage* image = WGraphicsTestImage(*device);
    for (int y = 0; y < kWGShapeH; ++y)
        for (int x = 0; x < kWGShapeW; ++x) {
            // The region covers 5 to 39 and 3 to 19; outside it the white has to survive although
            // the tiles reach further. Inside, x 5 falls on tile column 13, whose red is 195.
            const bool inside = x >= 5 && x < 40 && y >= 3 && y < 20;
            // Tiles start at (-8, 0): 3 columns and 2 rows.
            const unsigned expected = inside ? QlRGB(((x + 8) % 16) * 15, (y % 16) * 15, 77) : QlRGB(255, 255, 255);
            ASSERT_EQ(image->GetPixel(x, y), expected) << x << "," << y;
        }
    // A pattern brush without an image, or a brush of another style, fills nothing.
    WGraphicsTestPtr plain = WGShapeDevice(0, 1, 0, 0, 0);
    EXPECT_FALSE(plain->RegionWithBitmap(&region, 1));
    QlWRgn empty;
    // A region without width is created successfully but contains nothing, and filling it reports
    // failure rather than an empty success.
    ASSERT_TRUE(empty.CreateRect(3, 3, 3, 9));
    EXPECT_FALSE(device->RegionWithBitmap(&empty, 1));
}

TEST(QlWGraphicsShapes, ChordOfAPatternAndPieWithSmoothingFillOnlyTheirShapes)
{
    QlWImage tile;
    ASSERT_TRUE(tile.Create(8, 8, 1, 32, QlPalette(), nullptr));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            tile.SetPixel(x, y, QlRGB(0, 160, 0));
    // The chord over the upper half: from the right end to the left end.
    WGraphicsTestPtr chord = WGShapeDevice(0, 1, 0, 0, 8, &tile);
    // The rays go to the right end and to the left end of the box at its middle height, and the
    // arc runs counter-clockwise between them over the top. A clockwise arc would fill the lower
    // half, which the second pixel would show.
    ASSERT_TRUE(chord->Chord(4, 4, 44, 36, 44, 20, 4, 20));
    EXPECT_EQ(WGraphicsTestImage(*chord)->GetPixel(24, 10), QlRGB(0, 160, 0));
    EXPECT_EQ(WGraphicsTestImage(*chord)->GetPixel(24, 30), QlRGB(255, 255, 255));
    // A pie of the upper right quarter, smoothed: filled, outlined.
    WGraphicsTestPtr pie = WGShapeDevice(0, 1, 0, 0, 0);
    pie->SetLineSmoothingMode(1);
    // From the right end counter-clockwise to the top. One pixel is read inside the quarter, one
    // to its left and one below it; the last two would be red if the pie ran the long way round.
    ASSERT_TRUE(pie->Pie(4, 4, 44, 36, 44, 20, 24, 4));
    EXPECT_EQ(WGraphicsTestImage(*pie)->GetPixel(32, 12), QlRGB(200, 0, 0));
    EXPECT_EQ(WGraphicsTestImage(*pie)->GetPixel(16, 12), QlRGB(255, 255, 255));
    EXPECT_EQ(WGraphicsTestImage(*pie)->GetPixel(32, 28), QlRGB(255, 255, 255));
}

TEST(QlWGraphicsShapes, ClosingLineOnlyWhenTheRingIsOpen)
{
    // Both arrays describe the same triangle, once with the first point repeated at the end. The
    // device has to add the last side in the first case and recognise that it is there in the
    // second.
    const QlPoint open[] = {QlPoint(4, 30), QlPoint(20, 4), QlPoint(40, 34)};
    const QlPoint closed[] = {QlPoint(4, 30), QlPoint(20, 4), QlPoint(40, 34), QlPoint(4, 30)};
    WGraphicsTestPtr a = WGShapeDevice(0, 3, 0, 0), b = WGShapeDevice(0, 3, 0, 0);
    a->SetLineSmoothingMode(1);
    b->SetLineSmoothingMode(1);
    ASSERT_TRUE(a->Polygon(open, 3));
    ASSERT_TRUE(b->Polygon(closed, 4));
    // A second anti-aliased closing line would darken the edge pixels of b.
    const std::vector<unsigned char> pa = WGraphicsTestBits(*a), pb = WGraphicsTestBits(*b);
    int differ = 0;
    // Counts bytes, not pixels, so one blue or grey edge pixel can add up to three. The limit
    // leaves room for the corner where the two outlines start and end differently.
    for (size_t i = 0; i < pa.size(); ++i)
        differ += pa[i] != pb[i];
    EXPECT_LT(differ, 40);
    // Two rings of three points each share the one array, split by the counts. Only acceptance is
    // checked here, with smoothing still on.
    int counts[] = {3, 3};
    const QlPoint twice[] = {open[0], open[1], open[2], QlPoint(30, 30), QlPoint(34, 20), QlPoint(38, 30)};
    EXPECT_TRUE(a->PolyPolygon(twice, counts, 2));
}

TEST(QlWGraphicsShapes, BadInputIsRefused)
{
    WGraphicsTestPtr device = WGShapeDevice(0, 1, 0, 0);
    device->SetLineSmoothingMode(1);
    const QlPoint p[] = {QlPoint(1, 1), QlPoint(9, 9), QlPoint(1, 9)};
    // The counts cover a negative part, a part too short for a line, and two parts whose sum
    // doesn't fit in an int and so must not be used to size or walk the array.
    int negative[] = {2, -1}, one[] = {1}, huge[] = {INT_MAX, INT_MAX}, none[] = {0};
    struct Case {
        const char* name;
        unsigned char result, expected;
    };
    // The calls run while the vector is being filled, in this order and all on one device, so the
    // pixel read after the loop sees the result of all of them. No parts at all is a success, a
    // negative number of parts is a failure.
    const std::vector<Case> cases = {
        {"polyline 0", device->Polyline(p, 0), 0},
        {"polyline 1", device->Polyline(p, 1), 0},
        {"polyline null", device->Polyline(nullptr, 3), 0},
        {"polygon 1", device->Polygon(p, 1), 0},
        {"polypolyline negative", device->PolyPolyline(p, negative, 2), 0},
        {"polypolyline one", device->PolyPolyline(p, one, 1), 0},
        {"polypolyline overflow", device->PolyPolyline(p, huge, 2), 0},
        {"polypolyline none", device->PolyPolyline(p, none, 0), 1},
        {"polypolygon none", device->PolyPolygon(p, none, 0), 1},
        {"polypolygon negative parts", device->PolyPolygon(p, none, -1), 0},
        {"arc from the centre", device->Arc(0, 0, 20, 20, 10, 10, 20, 0), 0},
        {"pie from the centre", device->Pie(0, 0, 20, 20, 10, 10, 20, 0), 0},
        {"inverted rectangle", device->Rectangle(30, 30, 10, 10), 1},
        {"inverted ellipse", device->Ellipse(30, 30, 10, 10), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    // Inverted rectangles are normalised.
    EXPECT_EQ(WGraphicsTestImage(*device)->GetPixel(20, 20), QlRGB(200, 0, 0));

    WGraphicsTestDevice unbound;
    EXPECT_FALSE(unbound.Polyline(p, 3));
    EXPECT_FALSE(unbound.Polygon(p, 3));
    EXPECT_FALSE(unbound.Rectangle(0, 0, 4, 4));
    EXPECT_FALSE(unbound.Ellipse(0, 0, 4, 4));
    EXPECT_FALSE(unbound.Pie(0, 0, 4, 4, 4, 0, 0, 4));
    EXPECT_FALSE(unbound.LineTo(3, 3));
    // LineTo fails without a context but the current position moves all the same, so a later line
    // starts from (3, 3).
    EXPECT_EQ(unbound.GetCurrentPosition().x, 3);
}

// ---- Text ----

namespace {

// The image leaves room for the largest shift of the texts: alignments place them on either side
// of (80, 40), and the second line in the font test starts at row 36.
constexpr int kWGTextW = 160, kWGTextH = 80;

// A white device with a DejaVu Sans font of the height selected, black text
// (smooth: text smoothing on, the font anti-aliased).
WGraphicsTestPtr WGTextDevice(int height, int width = 0, unsigned char halo = 0, unsigned char shadow = 0,
                              const char* face = "DejaVu Sans", bool smooth = false)
{
    WGraphicsTestPtr device = WGraphicsTestMake(kWGTextW, kWGTextH);
    device->SetTextSmoothingMode(smooth);
    std::vector<unsigned char> white(size_t(kWGTextW) * kWGTextH * 4, 0xFF);
    WGraphicsTestImage(*device)->SetBits(unsigned(white.size()), white.data());
    // A negative height is the height of the characters in pixels, so -20 corresponds to 20 in
    // WGTextLayout. Positive heights, as in the halo test, are measured in another way and must
    // not be paired with it.
    auto* font = new QlWFont();
    EXPECT_TRUE(font->Create(QlString(face), height, width, 400, 0, 0, 0, 0, 0, 0, halo, shadow,
                             QlTextCodec::UTF8Charset));
    delete device->SelectFont(font);
    device->SetForeColor(QlRGB(0, 0, 0));
    // In mode 1 the text's background isn't painted, so the picture stays white around the
    // letters, as in the Pango reference.
    device->SetBackMode(1);
    return device;
}

// A Pango layout of DejaVu Sans of pixels character height on cr, as the
// platform's contract describes it: grey anti-aliasing for smooth fonts,
// none for others, metrics unhinted.
PangoLayout* WGTextLayout(cairo_t* cr, int pixels, const char* text, bool smooth = false)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // The options belong to the layout's context and not to the layout. The layout has to be told
    // that its context changed, or it may keep measurements made with the old options.
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);
    PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans");
    // The absolute size is in device units, so the resolution plays no part: 20 means 20 pixels.
    // Set as an ordinary size it would be points.
    pango_font_description_set_absolute_size(d, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text, -1);
    return layout;
}

cairo_surface_t* WGTextWhite()
{
    // The white was painted with a context of its own, so the caller starts with fresh state and
    // black as the source. The caller also destroys the surface.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWGTextW, kWGTextH);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

}  // namespace

TEST(QlWGraphicsText, NineAlignmentsMatchPango)
{
    // The codes 0 to 8 form a grid: code % 3 picks left, centre or right, and code / 3 picks top,
    // baseline or bottom. The flags add up the same way: centre 6, right 2, baseline 24, bottom 8,
    // so code 4 is 6 + 24 = 30.
    const unsigned flags[9] = {0, 6, 2, 24, 30, 26, 8, 14, 10};
    // Eighteen runs are the nine codes twice, first without and then with anti-aliased text.
    for (int run = 0; run < 18; ++run) {
        const int code = run % 9;
        const bool smooth = run >= 9;
        SCOPED_TRACE(run);
        WGraphicsTestPtr device = WGTextDevice(-20, 0, 0, 0, "DejaVu Sans", smooth);
        device->SetTextAlign(code);
        EXPECT_EQ(device->GetTextAlign(), int(flags[code]));
        ASSERT_TRUE(device->TextOut(80, 40, QlString("Hag 1"), QlTextStyle()));
        cairo_surface_t* reference = WGTextWhite();
        cairo_t* cr = cairo_create(reference);
        PangoLayout* layout = WGTextLayout(cr, 20, "Hag 1", smooth);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        const double base = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
        // Pango places a layout by its top left corner, so the anchor (80, 40) is moved back by
        // half or all of the width, and by the baseline or the full height. Half an odd width
        // stays a fraction here.
        const double x = 80 - (code % 3 == 1 ? w / 2.0 : code % 3 == 2 ? w : 0);
        const double y = 40 - (code / 3 == 1 ? base : code / 3 == 2 ? h : 0);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(reference);
        cairo_surface_t* ours = WGraphicsTestSurface(*device);
        const int differ = WGraphicsTestComparePng(ours, reference, "align" + std::to_string(run), 4);
        EXPECT_GE(differ, 0);
        EXPECT_LE(differ, 4);
        cairo_surface_destroy(ours);
        cairo_surface_destroy(reference);
    }
    WGraphicsTestPtr device = WGTextDevice(-20);
    // The setter returns the code before, while the getter returns the flags, so 4 goes in and 30
    // comes out. An unknown code, 99, falls back to code 0 instead of keeping the old one.
    EXPECT_EQ(device->SetTextAlign(7), 0);
    EXPECT_EQ(device->SetTextAlign(0), 7);
    EXPECT_EQ(device->SetTextAlign(4), 0);
    EXPECT_EQ(device->GetTextAlign(), 30);
    EXPECT_EQ(device->SetTextAlign(99), 4);
    EXPECT_EQ(device->GetTextAlign(), 0);
}

TEST(QlWGraphicsText, ShadowOffsetsAndHaloThickness)
{
    struct Case {
        int height, width, shadow, halo;
    };
    // Heights 59 and 60 sit on either side of the step from a halo of 1 to one of 2. A given width
    // can hold it down: 60 with width 20 gives 1 again, and 40 with width 1 gives none. The shadow
    // is 7 in all but the largest font.
    const Case cases[] = {{20, 0, 7, 1}, {300, 0, 10, 2}, {59, 0, 7, 1}, {60, 0, 7, 2},
                          {60, 20, 7, 1}, {2, 0, 7, 0}, {40, 1, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height * 100 + c.width);
        WGraphicsTestPtr device = WGTextDevice(c.height, c.width, 1, 1);
        EXPECT_EQ(device->GetShadowOffset(), c.shadow);
        EXPECT_EQ(device->GetHaloThickness(), c.halo);
    }
    // The shadow is a grey copy 7 pixels down and right; a halo draws the
    // background colour around the text.
    WGraphicsTestPtr shadowed = WGTextDevice(-20, 0, 0, 1);
    WGraphicsTestPtr plain = WGTextDevice(-20);
    ASSERT_TRUE(shadowed->TextOut(10, 10, QlString("I"), QlTextStyle()));
    ASSERT_TRUE(plain->TextOut(17, 17, QlString("I"), QlTextStyle()));
    int grey = 0;
    for (int y = 0; y < kWGTextH; ++y)
        for (int x = 0; x < kWGTextW; ++x)
            if (WGraphicsTestImage(*plain)->GetPixel(x, y) == QlRGB(0, 0, 0)) {
                ++grey;
                EXPECT_EQ(WGraphicsTestImage(*shadowed)->GetPixel(x, y), QlRGB(128, 128, 128)) << x << "," << y;
            }
    // Without this count a font that draws nothing would pass, as the loop would then find no
    // pixel to compare.
    EXPECT_GT(grey, 10);
}

TEST(QlWGraphicsText, ExtentBaselineAndPathFromTheFont)
{
    WGraphicsTestPtr device = WGTextDevice(-30);
    // The surface is never looked at. It only gives Pango a context to measure with and, further
    // down, a place to collect the outline.
    cairo_surface_t* scratch = WGTextWhite();
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* layout = WGTextLayout(cr, 30, "Bog");
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    const QlSize extent = device->GetTextExtent(QlString("Bog"));
    EXPECT_EQ(extent.cx, w);
    EXPECT_EQ(extent.cy, h);
    PangoFontMetrics* metrics =
        pango_context_get_metrics(pango_layout_get_context(layout), pango_layout_get_font_description(layout), nullptr);
    // The device reports whole pixels, so the ascent is rounded with Pango's own macro, which goes
    // to the nearest and not up.
    EXPECT_EQ(device->GetBaselinetoAnchor(), PANGO_PIXELS(pango_font_metrics_get_ascent(metrics)));
    pango_font_metrics_unref(metrics);

    // The path: Pango's outline of the text placed at (12, 9), in whole pixels.
    cairo_move_to(cr, 12, 9);
    pango_cairo_layout_path(cr, layout);
    cairo_path_t* path = cairo_copy_path(cr);
    std::vector<QlPoint> expectedPoints;
    std::vector<unsigned char> expectedTypes;
    // Each element is a header followed by its points, and the header's length says how far the
    // next one is. The points are therefore at d[1] to d[n]: three for a curve, one for a move or
    // a line, none for a close.
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        const int n = d->header.type == CAIRO_PATH_CURVE_TO ? 3 : d->header.type == CAIRO_PATH_CLOSE_PATH ? 0 : 1;
        if (n == 0) {
            // Closing adds no point: it sets the lowest bit on the type of the point before. A
            // line that ends a figure thus has 2 + 1 = 3 and a curve 4 + 1 = 5; a move is 6.
            expectedTypes.back() |= 1;
            continue;
        }
        for (int k = 1; k <= n; ++k) {
            expectedPoints.emplace_back(int(std::lround(d[k].point.x)), int(std::lround(d[k].point.y)));
            expectedTypes.push_back(d->header.type == CAIRO_PATH_MOVE_TO ? 6 : d->header.type == CAIRO_PATH_LINE_TO ? 2 : 4);
        }
    }
    cairo_path_destroy(path);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    QlArray<QlPoint> points;
    QlArray<unsigned char> types;
    // The array starts with three stale points, so the size check shows that the result replaces
    // the contents and isn't added behind them.
    points.SetSize(3);
    const int n = device->GetTextPath(QlString("Bog"), 12, 9, nullptr, &points, &types);
    ASSERT_EQ(n, int(expectedPoints.size()));
    ASSERT_GT(n, 20);
    ASSERT_EQ(points.GetSize(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(points[i], expectedPoints[size_t(i)]) << i;
        ASSERT_EQ(types[i], expectedTypes[size_t(i)]) << i;
    }
    // Another font: its outline, and the current font kept.
    auto* big = new QlWFont();
    ASSERT_TRUE(big->Create(QlString("DejaVu Serif"), -60, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::UTF8Charset));
    // A font passed as an argument is used for this one call. The current font has to be the same
    // object afterwards, and the other font still belongs to the test, which deletes it.
    QlFont* current = device->GetCurrentFont();
    EXPECT_GT(device->GetTextPath(QlString("Bog"), 0, 0, big, &points, &types), 0);
    EXPECT_EQ(device->GetCurrentFont(), current);
    delete big;
}

TEST(QlWGraphicsText, ItalicOutlinesFillKnockOutAndStroke)
{
    for (const int height : {-30, -90}) {
        for (const int mode : {1, 2}) {
            SCOPED_TRACE(height * 10 + mode);
            // Halo and shadow are both on, so one drawing goes through shadow, halo and letter.
            // The two heights lie on either side of the size at which the halo gets thicker.
            WGraphicsTestPtr device = WGTextDevice(height, 0, 1, 1);
            device->SetBackMode(mode);
            device->SetBackColor(QlRGB(0, 200, 0));
            QlTextStyle style;
            style.SetItalic(1);
            style.SetItalicAngle(-15);
            style.SetAngle(20);
            style.SetForeColor(QlRGB(0, 0, 220));
            EXPECT_TRUE(device->TextOut(20, 70, QlString("IW"), style));
            // Only exact colours are counted, which works because the text isn't smoothed. Where
            // the letters fall isn't checked here, just that both colours appear in some quantity.
            int fore = 0, back = 0;
            for (int y = 0; y < kWGTextH; ++y)
                for (int x = 0; x < kWGTextW; ++x) {
                    const unsigned c = WGraphicsTestImage(*device)->GetPixel(x, y);
                    fore += c == QlRGB(0, 0, 220);
                    back += c == QlRGB(0, 200, 0);
                }
            EXPECT_GT(fore, 20);
            EXPECT_GT(back, 10);  // the halo, and in opaque mode the knock-out
        }
    }
    // A slant below one degree draws upright.
    WGraphicsTestPtr slight = WGTextDevice(-20), upright = WGTextDevice(-20);
    // The angle of 30 is there to show that it has no effect either: the text has to equal one
    // drawn with a default style, byte for byte.
    QlTextStyle style;
    style.SetItalic(1);
    style.SetItalicAngle(0.5);
    style.SetAngle(30);
    ASSERT_TRUE(slight->TextOut(10, 10, QlString("Ab"), style));
    ASSERT_TRUE(upright->TextOut(10, 10, QlString("Ab"), QlTextStyle()));
    EXPECT_EQ(WGraphicsTestBits(*slight), WGraphicsTestBits(*upright));
}

TEST(QlWGraphicsText, DrawTextFormats)
{
    // The two factors say how much of the free space lies before the text: 0 puts it at the left
    // or top, 0.5 in the middle, 1 at the right or bottom. All these formats contain 0x20, which
    // keeps the text on one line.
    struct Case {
        unsigned format;
        double fx, fy;  // placement of the line's box in the free space
    };
    const Case cases[] = {{0x20, 0, 0}, {0x21, 0.5, 0}, {0x22, 1, 0}, {0x24 | 0x1, 0.5, 0.5}, {0x28 | 0x2, 1, 1}};
    const QlRect box(10, 10, 150, 70);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        WGraphicsTestPtr device = WGTextDevice(-16);
        const int height = device->DrawText(box, QlString("Road 12"), int(c.format));
        cairo_surface_t* reference = WGTextWhite();
        cairo_t* cr = cairo_create(reference);
        PangoLayout* layout = WGTextLayout(cr, 16, "Road 12");
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        EXPECT_EQ(height, h);
        // The box runs from 10 to 150 and from 10 to 70, so it is 140 x 60. The reference is
        // clipped to it because the device clips too unless the format says otherwise.
        cairo_rectangle(cr, 10, 10, 140, 60);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 10 + (140 - w) * c.fx, 10 + (60 - h) * c.fy);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(reference);
        cairo_surface_t* ours = WGraphicsTestSurface(*device);
        const int differ = WGraphicsTestComparePng(ours, reference, "drawtext" + std::to_string(c.format), 4);
        EXPECT_GE(differ, 0);
        EXPECT_LE(differ, 4);
        cairo_surface_destroy(ours);
        cairo_surface_destroy(reference);
    }
    // Word breaks wrap a text wider than the box; without them it is one
    // line, clipped unless told not to.
    WGraphicsTestPtr device = WGTextDevice(-16);
    const QlString words("roads and rivers and railways");
    const int one = device->DrawText(QlRect(0, 0, 60, 80), words, 0);
    const int wrapped = device->DrawText(QlRect(0, 0, 60, 80), words, 0x10);
    // More than twice the height of one line means at least three lines, so the text was broken
    // more than once in the 60 pixels.
    EXPECT_GT(wrapped, 2 * one);
    WGraphicsTestPtr clipped = WGTextDevice(-16), free = WGTextDevice(-16);
    clipped->DrawText(QlRect(0, 0, 40, 30), words, 0x20);
    free->DrawText(QlRect(0, 0, 40, 30), words, 0x20 | 0x100);
    // Column 60 lies to the right of the box, which ends at 40, so it stays white when clipped.
    // The free drawing is only required to differ somewhere.
    EXPECT_EQ(WGraphicsTestImage(*clipped)->GetPixel(60, 8), QlRGB(255, 255, 255));
    EXPECT_NE(WGraphicsTestBits(*clipped), WGraphicsTestBits(*free));
}

TEST(QlWGraphicsText, BadTextsAndFonts)
{
    WGraphicsTestPtr device = WGTextDevice(-12);
    // All 256 byte values in order, a zero first and many sequences that aren't valid UTF-8. The
    // length is passed along, since a string ended by its first zero would be empty.
    std::string every;
    for (int i = 0; i < 256; ++i)
        every += char(i);
    const QlString all(every.data(), int(every.size()));
    EXPECT_TRUE(device->TextOut(0, 0, all, QlTextStyle()));
    EXPECT_GT(device->GetTextExtent(all).cx, 0);
    // Zeros are drawn as replacement characters, never end the text.
    const QlString zeros(std::string("ab\0cd", 5).data(), 5), short2("ab");
    // The text is five bytes with a zero in the middle. Were it cut there, it would be exactly as
    // wide as "ab", so being wider proves that the rest was measured.
    EXPECT_GT(device->GetTextExtent(zeros).cx, device->GetTextExtent(short2).cx);
    const QlString longText(std::string(100000, 'x').data(), 100000);
    // More than one pixel per letter for 100000 letters: the width is far beyond 16 bits and must
    // not be limited or wrapped.
    EXPECT_GT(device->GetTextExtent(longText).cx, 100000);
    // A charset without a converter draws the bytes read as UTF-8.
    auto* odd = new QlWFont();
    odd->Create(QlString("DejaVu Sans"), -12, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::Charset(3));
    delete device->SelectFont(odd);
    EXPECT_TRUE(device->TextOut(0, 20, QlString("\xFF\xFE ok"), QlTextStyle()));
    // Heights 0 (12 pixels) and 10^5 (refused).
    QlWFont zero, huge;
    EXPECT_TRUE(zero.Create(QlString("DejaVu Sans"), 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::UTF8Charset));
    EXPECT_FALSE(huge.Create(QlString("DejaVu Sans"), 100000, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::UTF8Charset));

    WGraphicsTestDevice unbound;
    QlArray<QlPoint> points;
    QlArray<unsigned char> types;
    // The array isn't empty at the start, and a failed call must leave it empty, so that a caller
    // who ignores the result 0 doesn't draw old points.
    points.SetSize(2);
    EXPECT_FALSE(unbound.TextOut(0, 0, QlString("a"), QlTextStyle()));
    EXPECT_EQ(unbound.DrawText(QlRect(0, 0, 9, 9), QlString("a"), 0), 0);
    EXPECT_EQ(unbound.GetTextExtent(QlString("a")).cx, 0);
    EXPECT_EQ(unbound.GetBaselinetoAnchor(), 0);
    EXPECT_EQ(unbound.GetTextPath(QlString("a"), 0, 0, nullptr, &points, &types), 0);
    EXPECT_EQ(points.GetSize(), 0);
}

// ---- Current objects created again ----

TEST(QlWGraphicsObjects, SelectedPenBrushAndImageCreatedAgainDrawTheNewOnes)
{
    // The polygon drawn, the current object made again, the polygon drawn
    // again: the second drawing is of the new object.
    enum { Pen, Brush, Image };
    // The names become file names, and the second field chooses which of the three objects is made
    // again.
    const struct {
        const char* name;
        int what;
    } cases[] = {{"again_pen", Pen}, {"again_brush", Brush}, {"again_image", Image}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WGraphicsTestPtr device = WGShapeDevice(0, 1, 0, 0);
        ASSERT_TRUE(device->Polygon(kWGShapeZig, 4));
        // Create is called on the object while it is selected, and nothing is selected afterwards.
        // The device has to notice by itself that the native object behind it is another one.
        switch (c.what) {
        case Pen: ASSERT_TRUE(device->GetCurrentPen()->Create(0, 5, QlRGB(0, 150, 0), 0, 0)); break;
        case Brush:
            ASSERT_TRUE(device->GetCurrentBrush()->Create(0, QlRGB(0, 150, 0), 255, 0, QlSize(), nullptr));
            break;
        default: {
            const std::vector<unsigned char> white(size_t(kWGShapeW) * kWGShapeH * 4, 0xFF);
            ASSERT_TRUE(WGraphicsTestImage(*device)->Create(kWGShapeW, kWGShapeH, 1, 32, QlPalette(), white.data()));
        }
        }
        ASSERT_TRUE(device->Polygon(kWGShapeZig, 4));
        cairo_surface_t* reference = WGShapeReference([&](cairo_t* cr) {
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            // Two passes stand for the two polygons. For the image the first is left out: making
            // it again with white pixels wiped the first polygon, so only the second can be seen.
            for (int pass = c.what == Image ? 1 : 0; pass < 2; ++pass) {
                WGShapePath(cr, 1);
                if (pass == 1 && c.what == Brush)
                    cairo_set_source_rgb(cr, 0, 150 / 255.0, 0);
                else
                    cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
                cairo_fill_preserve(cr);
                WGShapePen(cr, 0, pass == 1 && c.what == Pen ? 5 : 1, 0, 0);
                // WGShapePen sets its own blue, so the green of the new pen has to come after it
                // and before the stroke.
                if (pass == 1 && c.what == Pen)
                    cairo_set_source_rgb(cr, 0, 150 / 255.0, 0);
                cairo_stroke(cr);
            }
        });
        cairo_surface_t* ours = WGraphicsTestSurface(*device);
        const int differ = WGraphicsTestComparePng(ours, reference, c.name, 6);
        EXPECT_GE(differ, 0);
        EXPECT_LE(differ, 6);
        cairo_surface_destroy(ours);
        cairo_surface_destroy(reference);
    }
}

TEST(QlWGraphicsObjects, SelectedFontCreatedAgainDrawsAndMeasuresTheNewOne)
{
    // Text is drawn before the font is made again, so that anything the device keeps for a font is
    // already in place when the change comes. Measuring and drawing afterwards must both use 30
    // pixels.
    WGraphicsTestPtr device = WGTextDevice(-20);
    ASSERT_TRUE(device->TextOut(4, 4, QlString("Hag"), QlTextStyle()));
    ASSERT_TRUE(device->GetCurrentFont()->Create(QlString("DejaVu Sans"), -30, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 QlTextCodec::UTF8Charset));
    const QlSize extent = device->GetTextExtent(QlString("Hag"));
    const int baseline = device->GetBaselinetoAnchor();
    ASSERT_TRUE(device->TextOut(4, 36, QlString("Hag"), QlTextStyle()));

    cairo_surface_t* reference = WGTextWhite();
    cairo_t* cr = cairo_create(reference);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The same order as on the device: the small text at row 4, the large one at row 36. The
    // measurements taken after the change are compared only with the large layout.
    for (const int pixels : {20, 30}) {
        PangoLayout* layout = WGTextLayout(cr, pixels, "Hag");
        if (pixels == 30) {
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            EXPECT_EQ(extent.cx, w);
            EXPECT_EQ(extent.cy, h);
            PangoFontMetrics* metrics = pango_context_get_metrics(pango_layout_get_context(layout),
                                                                  pango_layout_get_font_description(layout), nullptr);
            EXPECT_EQ(baseline, PANGO_PIXELS(pango_font_metrics_get_ascent(metrics)));
            pango_font_metrics_unref(metrics);
        }
        cairo_move_to(cr, 4, pixels == 20 ? 4 : 36);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_flush(reference);
    cairo_surface_t* ours = WGraphicsTestSurface(*device);
    const int differ = WGraphicsTestComparePng(ours, reference, "again_font", 4);
    EXPECT_GE(differ, 0);
    EXPECT_LE(differ, 4);
    cairo_surface_destroy(ours);
    cairo_surface_destroy(reference);
}

TEST(QlWGraphicsObjects, DrawingsInARowTakeNothingFromTheOneBefore)
{
    // On one device: a dashed polyline, a filled rectangle, a wide solid
    // polyline, the dashed pen again on an ellipse, each against Cairo
    // drawing it from a fresh state.
    WGraphicsTestPtr device = WGShapeDevice(1, 1, 0, 0);
    ASSERT_TRUE(WGShapeDraw(*device, 0));
    ASSERT_TRUE(WGShapeDraw(*device, 2));
    auto* wide = new QlWPen();
    ASSERT_TRUE(wide->Create(0, 3, QlRGB(0, 0, 200), 2, 2));
    // The dashed pen comes back and is the test's to keep for one drawing. Selecting it again
    // returns the wide pen, which is deleted in its place.
    QlPen* dashed = device->SelectPen(wide);
    ASSERT_TRUE(WGShapeDraw(*device, 0));
    delete device->SelectPen(dashed);
    ASSERT_TRUE(WGShapeDraw(*device, 3));
    cairo_surface_t* reference = WGShapeReference([&](cairo_t* cr) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        // The second step strokes the rectangle with the dashed pen as well, since that pen was
        // still selected when it was drawn.
        const struct {
            int kind, style, width, cap, join;
        } steps[] = {{0, 1, 1, 0, 0}, {2, 1, 1, 0, 0}, {0, 0, 3, 2, 2}, {3, 1, 1, 0, 0}};
        for (const auto& step : steps) {
            // Saving and restoring around each step brings colour, width, caps and dashes back to
            // the defaults, so no step can depend on the one before. The path isn't part of the
            // saved state, but each stroke uses it up.
            cairo_save(cr);
            WGShapePath(cr, step.kind);
            if (step.kind != 0) {
                cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
                cairo_fill_preserve(cr);
            }
            WGShapePen(cr, step.style, step.width, step.cap, step.join);
            cairo_stroke(cr);
            cairo_restore(cr);
        }
    });
    cairo_surface_t* ours = WGraphicsTestSurface(*device);
    const int differ = WGraphicsTestComparePng(ours, reference, "in_a_row", 6);
    EXPECT_GE(differ, 0);
    EXPECT_LE(differ, 6);
    cairo_surface_destroy(ours);
    cairo_surface_destroy(reference);

    // Outlined text after a dashed pen is stroked solid: the same as on a
    // fresh device.
    QlTextStyle style;
    style.SetItalic(1);
    style.SetItalicAngle(-15);
    style.SetForeColor(QlRGB(0, 0, 220));
    // Two devices with the same font; only the second has drawn with a dotted pen before. Equal
    // bytes at the end mean that nothing of the dashes reached the outline of the letters.
    WGraphicsTestPtr fresh = WGTextDevice(-30), after = WGTextDevice(-30);
    auto* dots = new QlWPen();
    ASSERT_TRUE(dots->Create(2, 1, QlRGB(0, 0, 200), 0, 0));
    delete after->SelectPen(dots);
    ASSERT_TRUE(after->Polyline(kWGShapeZig, 4));
    const std::vector<unsigned char> white(size_t(kWGTextW) * kWGTextH * 4, 0xFF);
    // The dotted line has served its purpose and is wiped, so that the comparison sees nothing but
    // the text.
    WGraphicsTestImage(*after)->SetBits(unsigned(white.size()), white.data());
    ASSERT_TRUE(fresh->TextOut(20, 20, QlString("IW"), style));
    ASSERT_TRUE(after->TextOut(20, 20, QlString("IW"), style));
    EXPECT_EQ(WGraphicsTestBits(*after), WGraphicsTestBits(*fresh));
    // And the dotted pen after the outline is dotted again.
    WGraphicsTestImage(*after)->SetBits(unsigned(white.size()), white.data());
    // The pen wasn't selected again after the text. It must draw its dots as before, so the solid
    // stroke used for the letters must not stay behind in the context.
    ASSERT_TRUE(after->Polyline(kWGShapeZig, 4));
    WGraphicsTestPtr dotted = WGTextDevice(-30);
    auto* dots2 = new QlWPen();
    ASSERT_TRUE(dots2->Create(2, 1, QlRGB(0, 0, 200), 0, 0));
    delete dotted->SelectPen(dots2);
    ASSERT_TRUE(dotted->Polyline(kWGShapeZig, 4));
    EXPECT_EQ(WGraphicsTestBits(*after), WGraphicsTestBits(*dotted));
}
