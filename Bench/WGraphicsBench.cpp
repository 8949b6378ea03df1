// The Windows back-end's images and regions beside pixman: GetColors and
// SetColors of a 4096 x 4096 image per depth against pixman converting the
// same pixels, GetColors of an indexed image against the per-pixel reading
// through a context that it replaces, and region combination of 10^4
// random rectangles against pixman_region32 calls made directly; the
// device's DrawImage (the source copy and the destination inversion) and
// StretchImage of 2048 x 2048 images against Cairo painting the same
// (nearest filter; the inversion as a difference with white). Lines, shapes
// and texts through the device (10^5 polylines, polygons and ellipses, 10^4
// texts, smoothing off and on) against the same calls made on Cairo and
// Pango directly, one context and one layout for the whole picture.
#include "BenchRatio.h"

#include "Base/QlDefine.h"
#include "QlWDrawingObjects.h"
#include "QlWGraphics.h"
#include "QlWImage.h"
#include "QlWgdi.h"

#include <cairo.h>
#include <malloc.h>
#include <pango/pangocairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Qel;
using namespace Qel::Wgdi;

namespace {

// The side of the large images and the upper bound for the corners of the region rectangles.
constexpr int kSide = 4096;

// Each region operation allocates its result afresh: with glibc's default
// trimming both sides would mostly time the kernel growing and shrinking
// the heap (by up to 20 times on a busy machine). The heap is kept instead.
const bool kWgBenchHeapKept = [] {
    // The heap is given back once 1 GiB lies free at its top, blocks below 32 MiB come from the
    // heap instead of mmap, and the heap grows with 64 MiB to spare. As the initialiser of a
    // namespace constant this runs before main, ahead of the benchmarks.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    return true;
}();

// An image of bpp bits with random bits (and a random palette for the
// indexed depths), and the same pixels laid out for pixman.
struct WgBenchImage {
    // image and pixmanBits start with the same picture in two layouts. Pixman wants its bits
    // aligned to 32 bits, hence the vector of uint32_t. It also keeps a pointer to the indexed
    // table, so this object must outlive a pixman image made from it.
    QlWImage image;
    QlPalette palette;
    std::vector<uint32_t> pixmanBits;  // rows of stride bytes, pixman's bit order
    int stride = 0;
    pixman_indexed_t indexed{};
};

// Reverses the order of the eight bits by swapping nibbles, then pairs, then neighbours: 0x16
// becomes 0x61, then 0x94, then 0x68.
uint8_t WgBenchReverse(uint8_t b)
{
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The pixman format with the same bit layout as a bitmap of this depth. The three lowest depths
// look their colours up in the indexed table; the default serves 32 bits, where the top byte is
// ignored.
pixman_format_code_t WgBenchFormat(int bpp)
{
    switch (bpp) {
    case 1: return PIXMAN_g1;
    case 4: return PIXMAN_c4;
    case 8: return PIXMAN_c8;
    case 16: return PIXMAN_r5g6b5;
    case 24: return PIXMAN_r8g8b8;
    default: return PIXMAN_x8r8g8b8;
    }
}

// Makes the image for a depth and side on the first request and keeps it for the rest of the run.
// The map holds pointers, so a returned reference stays valid when more images are added.
WgBenchImage& WgBenchImageOf(int bpp, int side)
{
    static std::map<std::pair<int, int>, std::unique_ptr<WgBenchImage>> images;
    auto& slot = images[{bpp, side}];
    if (slot)
        return *slot;
    slot = std::make_unique<WgBenchImage>();
    WgBenchImage& b = *slot;
    // A fixed seed per depth and side gives the same picture in every run.
    std::mt19937 rng(unsigned(bpp * 7 + side));
    if (bpp <= 8) {
        for (int i = 0; i < (1 << bpp); ++i) {
            const uint32_t v = rng();
            // The same random bytes fill both palettes, though in different orders. For v =
            // 0x00332211 the entry gets 0x11, 0x22 and 0x33, and pixman's table gets 0xFF112233.
            b.palette.Add({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0});
            b.indexed.rgba[i] = 0xFF000000u | (uint32_t(uint8_t(v)) << 16) | (uint32_t(uint8_t(v >> 8)) << 8) |
                                uint8_t(v >> 16);
        }
        // Tells pixman that the table holds colours and not greys.
        b.indexed.color = 1;
    }
    b.stride = side * bpp / 8;  // even and a multiple of 4 at these sizes
    std::vector<uint8_t> bits(size_t(b.stride) * side);
    for (auto& byte : bits)
        byte = uint8_t(rng());
    // The image must be made before the bytes are rearranged below, because it takes the first
    // pixel of a byte from the high bits.
    b.image.Create(side, side, 1, unsigned(bpp), b.palette, bits.data());
    // Pixman reads sub-byte pixels from the low bits up.
    if (bpp == 1)
        for (auto& byte : bits)
            byte = WgBenchReverse(byte);
    // Two pixels share a byte, the first in the high nibble; pixman expects it in the low one, so
    // 0xA3 becomes 0x3A.
    if (bpp == 4)
        for (auto& byte : bits)
            byte = uint8_t(byte >> 4 | byte << 4);
    // The division is exact because the stride is a multiple of 4.
    b.pixmanBits.resize(bits.size() / 4);
    std::memcpy(b.pixmanBits.data(), bits.data(), bits.size());
    return b;
}

// Pixman converting the image's pixels to a8r8g8b8.
void WgBenchPixmanColours(WgBenchImage& b, int bpp, int side, std::vector<uint32_t>& out)
{
    // The pixman image wraps pixmanBits without copying, and its stride is in bytes. Releasing
    // both images at the end frees the wrappers and leaves the pixels alone. The out vector must
    // already hold side * side values.
    pixman_image_t* src = pixman_image_create_bits(WgBenchFormat(bpp), side, side, b.pixmanBits.data(), b.stride);
    if (bpp <= 8)
        pixman_image_set_indexed(src, &b.indexed);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side, out.data(), side * 4);
    // The source operator without a mask is a plain format conversion. Formats without alpha come
    // out with 0xFF in the top byte.
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, side, side);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

// Ours as a8r8g8b8 (the indexed depths answer system colours).
uint32_t WgBenchAsArgb(uint32_t ours, int bpp)
{
    // Deeper images already answer colours in a8r8g8b8 order. The indexed ones have red in the low
    // byte, so 0x00332211 becomes 0xFF112233.
    if (bpp > 8)
        return ours;
    return 0xFF000000u | (uint32_t(QlREDVAL(ours)) << 16) | (uint32_t(QlGREENVAL(ours)) << 8) | QlBLUEVAL(ours);
}

// Times one side, then runs the other once off the clock so that the two results can be compared
// pixel by pixel. Each row therefore checks correctness as well as speed.
void BM_GetColors(benchmark::State& state, bool ours)
{
    const int bpp = int(state.range(0)), side = int(state.range(1));
    WgBenchImage& b = WgBenchImageOf(bpp, side);
    std::vector<uint32_t> pixman(size_t(side) * side);
    // The image keeps its buffers between calls: the first call makes them.
    const unsigned* colours = b.image.GetColors();
    for (auto _ : state) {
        // The side is chosen inside the loop, and the cost of the test is nothing beside a
        // conversion of millions of pixels.
        if (ours) {
            colours = b.image.GetColors();
            benchmark::DoNotOptimize(colours);
        } else {
            WgBenchPixmanColours(b, bpp, side, pixman);
            benchmark::DoNotOptimize(pixman.data());
        }
    }
    // Fills in the side that was not timed. Without this the comparison would run against zeros or
    // a stale pointer.
    if (ours)
        WgBenchPixmanColours(b, bpp, side, pixman);
    else
        colours = b.image.GetColors();
    // This must come before the comparison, which indexes the array.
    if (!colours) {
        state.SkipWithError("no colours");
        return;
    }
    // 5 and 6 bits are widened by a shift here, by repetition in pixman.
    const uint32_t mask = bpp == 16 ? 0xFFF8FCF8u : 0xFFFFFFFFu;
    // The mask drops the low bits that widening fills differently. Full red in five bits becomes
    // 0xF8 by shifting and 0xFF by repetition, and both are 0xF8 under the mask.
    for (size_t i = 0; i < pixman.size(); ++i)
        if ((WgBenchAsArgb(colours[i], bpp) & mask) != (pixman[i] & mask)) {
            state.SkipWithError("the colours differ from pixman's");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

// The opposite direction of BM_GetColors: packed colours are written into an image of the given
// depth. The stored bits are then compared with what pixman makes of the same colours.
void BM_SetColors(benchmark::State& state, bool ours)
{
    const int bpp = int(state.range(0)), side = int(state.range(1));
    WgBenchImage& b = WgBenchImageOf(bpp, side);
    static std::vector<uint32_t> colours;
    // The colours are kept between rows and made again when the side changes. The fixed seed gives
    // all depths the same input.
    if (colours.size() != size_t(side) * side) {
        std::mt19937 rng(5);
        colours.resize(size_t(side) * side);
        for (auto& c : colours)
            c = rng() & 0x00FFFFFFu;
    }
    // The rows need no padding at the registered side: 4096 pixels take 8192 bytes at 16 bits and
    // 12288 at 24, both multiples of 4.
    const int stride = side * bpp / 8;
    std::vector<uint32_t> pixman(size_t(stride) * side / 4);
    // One call before the loop keeps first-call costs out of the timing. It also overwrites the
    // cached image while pixmanBits keeps the earlier picture, so the BM_GetColors rows, which
    // compare the two, must run before these, as they are registered.
    b.image.SetColors(unsigned(colours.size()), colours.data());
    for (auto _ : state) {
        if (ours) {
            b.image.SetColors(unsigned(colours.size()), colours.data());
        } else {
            // The colours are x8b8g8r8 (red in the low byte).
            pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8b8g8r8, side, side, colours.data(), side * 4);
            // The destination wraps the pixman vector, so the converted bits land there and are
            // still available after the images are released.
            pixman_image_t* dst = pixman_image_create_bits(WgBenchFormat(bpp), side, side, pixman.data(), stride);
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, side, side);
            pixman_image_unref(src);
            pixman_image_unref(dst);
        }
        // Makes the compiler treat the written memory as read, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    // Ours was timed, so pixman runs once here to give the expected bits; in the other case the
    // image is set once more.
    if (ours) {
        pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8b8g8r8, side, side, colours.data(), side * 4);
        pixman_image_t* dst = pixman_image_create_bits(WgBenchFormat(bpp), side, side, pixman.data(), stride);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, side, side);
        pixman_image_unref(src);
        pixman_image_unref(dst);
    } else {
        b.image.SetColors(unsigned(colours.size()), colours.data());
    }
    std::vector<uint8_t> bits(size_t(stride) * side);
    b.image.GetBits(unsigned(bits.size()), bits.data());
    const auto* p = reinterpret_cast<const uint8_t*>(pixman.data());
    // The bits are compared byte by byte. At 32 bits the fourth byte of a pixel is skipped, as it
    // carries no colour and the two sides may fill it differently.
    for (size_t i = 0; i < bits.size(); ++i)
        if ((bpp != 32 || i % 4 != 3) && bits[i] != p[i]) {
            state.SkipWithError("the bits differ from pixman's");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

// The colours of an indexed image read pixel by pixel through a context
// made for each (what GetColors did), against GetColors.
void BM_IndexedColors(benchmark::State& state, bool ours)
{
    const int bpp = int(state.range(0)), side = int(state.range(1));
    WgBenchImage& b = WgBenchImageOf(bpp, side);
    std::vector<unsigned> perPixel(size_t(side) * side);
    WgObject* bitmap = b.image.GetBitmap();
    const unsigned* colours = nullptr;
    for (auto _ : state) {
        if (ours) {
            colours = b.image.GetColors();
            benchmark::DoNotOptimize(colours);
            continue;
        }
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The order matters: the bitmap is selected, the pixel read, and the former object
                // selected back before the context goes. The bitmap is then no longer held by a
                // context when the next one selects it.
                WgDC* dc = WgCreateCompatibleDC(nullptr);
                WgObject* old = WgSelectObject(dc, bitmap);
                perPixel[size_t(y) * side + x] = WgGetPixel(dc, x, y);
                WgSelectObject(dc, old);
                WgDeleteDC(dc);
            }
    }
    // Fetched once more because the per-pixel row has not called GetColors yet. For that row the
    // array must match what the loop read; for ours it must match GetPixel.
    colours = b.image.GetColors();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const unsigned expected = ours ? b.image.GetPixel(x, y) : perPixel[size_t(y) * side + x];
            if (!colours || colours[size_t(y) * side + x] != expected) {
                state.SkipWithError("the colours differ from the pixels'");
                return;
            }
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

// Rectangles with corners from 0 to 4096 and sides from 1 to 200, so none is empty and some reach
// past 4096, up to 4296 at most. The count is the seed, so both sides get the same list.
std::vector<pixman_box32_t> WgBenchRects(int count)
{
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_int_distribution<int> at(0, kSide), size(1, 200);
    std::vector<pixman_box32_t> rects(static_cast<size_t>(count));
    for (auto& r : rects) {
        r.x1 = at(rng);
        r.y1 = at(rng);
        r.x2 = r.x1 + size(rng);
        r.y2 = r.y1 + size(rng);
    }
    return rects;
}

// Compares the two regions rectangle by rectangle in stored order. This works when both libraries
// split a region into the same bands; the same area cut up differently would count as a
// difference.
bool WgBenchSameRegion(const QlWRgn& ours, pixman_region32_t* theirs)
{
    QlRgn::QlRegionData data{};
    data.m_pRects = nullptr;
    // On success the rectangle array belongs to the caller, hence the delete[] below. Pixman's
    // boxes stay inside its region and are not freed here.
    if (!ours.GetRegionData(data))
        return false;
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(theirs, &n);
    // Unequal counts make same false at once, so the loop never reads past the shorter list.
    bool same = n == data.m_nCount;
    for (int i = 0; same && i < n; ++i)
        same = boxes[i].x1 == data.m_pRects[i].left && boxes[i].y1 == data.m_pRects[i].top &&
               boxes[i].x2 == data.m_pRects[i].right && boxes[i].y2 == data.m_pRects[i].bottom;
    delete[] data.m_pRects;
    return same;
}

// Adds the rectangles one at a time, so the growing region is walked again for each of them, as in
// WgBenchOursUnion. out is initialised here, so a caller that reuses a region must release it
// first.
void WgBenchPixmanUnion(pixman_region32_t* out, const pixman_box32_t* rects, int count)
{
    pixman_region32_init(out);
    for (int i = 0; i < count; ++i) {
        pixman_region32_t r;
        // Pixman takes a width and a height where CreateRect takes the right and bottom edges.
        pixman_region32_init_rect(&r, rects[i].x1, rects[i].y1, unsigned(rects[i].x2 - rects[i].x1),
                                  unsigned(rects[i].y2 - rects[i].y1));
        pixman_region32_union(out, out, &r);
        pixman_region32_fini(&r);
    }
}

void WgBenchOursUnion(QlWRgn& out, const pixman_box32_t* rects, int count)
{
    // Starts from an empty region, which also clears what the previous iteration left in a reused
    // object.
    out.CreateRect(0, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        QlWRgn r;
        r.CreateRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
        // The result goes back into an operand, as in the pixman call, so both sides pay for the
        // same pattern of work.
        out.Combine(out, r, QlRgn::CombineOr);
    }
}

void BM_RegionUnion(benchmark::State& state, bool ours)
{
    const int count = int(state.range(0));
    const std::vector<pixman_box32_t> rects = WgBenchRects(count);
    QlWRgn mine;
    pixman_region32_t theirs;
    // Initialised up front so that the first release inside the loop acts on a valid region.
    pixman_region32_init(&theirs);
    for (auto _ : state) {
        if (ours) {
            WgBenchOursUnion(mine, rects.data(), count);
        } else {
            pixman_region32_fini(&theirs);
            WgBenchPixmanUnion(&theirs, rects.data(), count);
        }
    }
    // Runs the side that was not timed. The pixman region is released first because
    // WgBenchPixmanUnion initialises it again without freeing anything.
    if (ours) {
        pixman_region32_fini(&theirs);
        WgBenchPixmanUnion(&theirs, rects.data(), count);
    } else {
        WgBenchOursUnion(mine, rects.data(), count);
    }
    if (!WgBenchSameRegion(mine, &theirs))
        state.SkipWithError("the regions differ");
    pixman_region32_fini(&theirs);
}

// Exclusive or of the unions of the two halves of the rectangles.
void BM_RegionXor(benchmark::State& state, bool ours)
{
    const int count = int(state.range(0));
    const std::vector<pixman_box32_t> rects = WgBenchRects(count);
    QlWRgn a, b, mine;
    // The operands are built outside the loop, so the timing covers the combination alone. With an
    // odd count the second half gets the extra rectangle: 5 splits into 2 and 3.
    WgBenchOursUnion(a, rects.data(), count / 2);
    WgBenchOursUnion(b, rects.data() + count / 2, count - count / 2);
    pixman_region32_t pa, pb, theirs;
    WgBenchPixmanUnion(&pa, rects.data(), count / 2);
    WgBenchPixmanUnion(&pb, rects.data() + count / 2, count - count / 2);
    pixman_region32_init(&theirs);
    // Pixman has no exclusive-or call for regions, so it is put together as the union minus the
    // intersection. The two temporary regions are made and released in each call and are part of
    // the measured cost.
    auto pixmanXor = [&] {
        pixman_region32_t both, either;
        pixman_region32_init(&both);
        pixman_region32_init(&either);
        pixman_region32_intersect(&both, &pa, &pb);
        pixman_region32_union(&either, &pa, &pb);
        pixman_region32_subtract(&theirs, &either, &both);
        pixman_region32_fini(&both);
        pixman_region32_fini(&either);
    };
    for (auto _ : state) {
        if (ours)
            mine.Combine(a, b, QlRgn::CombineXor);
        else
            pixmanXor();
    }
    // Produces the result the loop did not, so that the comparison has both.
    if (ours)
        pixmanXor();
    else
        mine.Combine(a, b, QlRgn::CombineXor);
    if (!WgBenchSameRegion(mine, &theirs))
        state.SkipWithError("the regions differ");
    pixman_region32_fini(&pa);
    pixman_region32_fini(&pb);
    pixman_region32_fini(&theirs);
}

// Adds one row per depth. The order of the arguments is fixed by the benchmarks, which read the
// depth from range(0) and the side from range(1).
void WgBenchDepths(benchmark::internal::Benchmark* b, std::initializer_list<int> depths)
{
    for (int bpp : depths)
        b->Args({bpp, kSide});
    // Rows are judged by wall-clock time, so work done on other threads would count too.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// ---- The device's raster operations beside Cairo ----

// The device with the drawing slots it does not time left empty.
class WgBenchDevice : public QlWGraphics {
public:
    QlPoint MoveTo(QlPoint) override { return QlPoint(); }
    QlPoint MoveTo(int, int) override { return QlPoint(); }
    unsigned char LineTo(QlPoint) override { return 0; }
    unsigned char LineTo(int, int) override { return 0; }
    unsigned char Line(QlPoint, QlPoint) override { return 0; }
    unsigned char Line(int, int, int, int) override { return 0; }
    unsigned char Polyline(const QlPoint*, int) override { return 0; }
    unsigned char PolyPolyline(const QlPoint*, const int*, int) override { return 0; }
    unsigned char Polygon(const QlPoint*, int) override { return 0; }
    unsigned char PolyPolygon(const QlPoint*, const int*, int) override { return 0; }
    unsigned char Rectangle(const QlRect&) override { return 0; }
    unsigned char Rectangle(int, int, int, int) override { return 0; }
    unsigned char Ellipse(const QlRect&) override { return 0; }
    unsigned char Ellipse(int, int, int, int) override { return 0; }
    unsigned char Arc(const QlRect&, QlPoint, QlPoint) override { return 0; }
    unsigned char Arc(int, int, int, int, int, int, int, int) override { return 0; }
    unsigned char Chord(const QlRect&, QlPoint, QlPoint) override { return 0; }
    unsigned char Chord(int, int, int, int, int, int, int, int) override { return 0; }
    unsigned char Pie(const QlRect&, QlPoint, QlPoint) override { return 0; }
    unsigned char Pie(int, int, int, int, int, int, int, int) override { return 0; }
    unsigned char RoundRect(const QlRect&, QlPoint) override { return 0; }
    unsigned char RoundRect(int, int, int, int, int, int) override { return 0; }
    unsigned char TextOut(int, int, const QlString&, QlTextStyle) override { return 0; }
    int DrawText(const QlRect&, const QlString&, int) override { return 0; }
    int GetTextAlign() const override { return 0; }
    int SetTextAlign(int) override { return 0; }
    QlSize GetTextExtent(const QlString&) override { return QlSize(); }
};

// A memory device with a 32-bit image of random pixels.
std::unique_ptr<WgBenchDevice> WgBenchDeviceOf(int side, unsigned seed)
{
    auto device = std::make_unique<WgBenchDevice>();
    device->CreateCompatibleGraphics(nullptr);
    auto* image = new QlWImage();
    std::vector<uint32_t> bits(size_t(side) * side);
    std::mt19937 rng(seed);
    for (auto& p : bits)
        p = rng() & 0x00FFFFFFu;
    image->Create(side, side, 1, 32, QlPalette(), bits.data());
    // SelectImage hands back the image that was selected before, and deleting it is up to the
    // caller. The new image stays with the device and must not be deleted here.
    delete device->SelectImage(image);
    return device;
}

// A Cairo surface with the pixels of a device's image.
cairo_surface_t* WgBenchSurfaceOf(QlGraphics& device)
{
    QlImage::QlImageData data;
    device.GetCurrentImage()->GetImageData(data);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, data.m_nWidth, data.m_nHeight);
    // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards;
    // without the second it may go on using what it had cached.
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<uint8_t> bits(size_t(data.m_nWidthBytes) * data.m_nHeight);
    device.GetCurrentImage()->GetBits(unsigned(bits.size()), bits.data());
    // Copied row by row because the two strides may differ; the copy takes the width in pixels
    // times four and leaves any padding out.
    for (int y = 0; y < data.m_nHeight; ++y)
        std::memcpy(cairo_image_surface_get_data(s) + size_t(y) * stride, bits.data() + size_t(y) * data.m_nWidthBytes,
                    size_t(data.m_nWidth) * 4);
    cairo_surface_mark_dirty(s);
    return s;
}

// Compares the device's image with a surface of the same size. The top byte is ignored as neither
// format uses it, so 0xFF102030 and 0x00102030 count as equal.
bool WgBenchSame(QlGraphics& device, cairo_surface_t* surface)
{
    QlImage::QlImageData data;
    device.GetCurrentImage()->GetImageData(data);
    std::vector<uint8_t> bits(size_t(data.m_nWidthBytes) * data.m_nHeight);
    device.GetCurrentImage()->GetBits(unsigned(bits.size()), bits.data());
    // Drawing still pending in Cairo has to reach the memory before it is read.
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < data.m_nHeight; ++y) {
        const auto* a = reinterpret_cast<const uint32_t*>(bits.data() + size_t(y) * data.m_nWidthBytes);
        const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) + size_t(y) * stride);
        for (int x = 0; x < data.m_nWidth; ++x)
            if ((a[x] ^ b[x]) & 0x00FFFFFFu)
                return false;
    }
    return true;
}

// Copies (rop 0: SRCCOPY) and inversions of the destination (DSTINVERT,
// Cairo's difference with white) of side x side pixels, and stretches of
// that source onto target x target pixels, through the device or by Cairo
// painting the same directly.
enum { WgBenchCopy = 0, WgBenchInvert = 1, WgBenchStretch = 2 };

// One body for the copy, the inversion and the stretch. The two lambdas do the same work on each
// side, and they capture the device and the surface by reference, so they act on the fresh ones
// put in place after the loop.
void BM_DeviceRaster(benchmark::State& state, int work, bool ours)
{
    // The second argument exists in the stretch rows alone, so it is read just for them; the other
    // kinds work on equal sizes.
    const int side = int(state.range(0)), target = work == WgBenchStretch ? int(state.range(1)) : side;
    // Different seeds give source and destination different pixels, so a copy that did nothing
    // would show up in the comparison.
    auto source = WgBenchDeviceOf(side, 1);
    auto device = WgBenchDeviceOf(target, 2);
    cairo_surface_t* from = WgBenchSurfaceOf(*source);
    cairo_surface_t* to = WgBenchSurfaceOf(*device);
    auto cairoSide = [&] {
        cairo_t* cr = cairo_create(to);
        if (work == WgBenchInvert) {
            // The difference with white is 255 minus the channel, which is the inversion of its
            // bits: 0x40 becomes 0xBF.
            cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
            cairo_set_source_rgb(cr, 1, 1, 1);
        } else {
            // The scale must be set before the source, because Cairo fixes the pattern to the
            // coordinates in force at that moment. From 2048 to 1024 the factor is 0.5.
            if (work == WgBenchStretch)
                cairo_scale(cr, double(target) / side, double(target) / side);
            cairo_set_source_surface(cr, from, 0, 0);
            // Set after the source, as the filter belongs to the pattern that
            // cairo_set_source_surface makes. Nearest takes one source pixel for each target
            // pixel, with no blending.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        }
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(to);
    };
    // Answers whether the device accepted the call; both functions return 0 on failure.
    auto oursSide = [&] {
        if (work == WgBenchStretch)
            return device->StretchImage(0, 0, target, target, source.get(), 0, 0, side, side, int(WgSrcCopy)) != 0;
        return device->DrawImage(0, 0, side, side, source.get(), 0, 0,
                                 int(work == WgBenchInvert ? WgDstInvert : WgSrcCopy)) != 0;
    };
    for (auto _ : state) {
        if (ours) {
            if (!oursSide()) {
                state.SkipWithError("the device failed");
                break;
            }
        } else {
            cairoSide();
        }
        benchmark::ClobberMemory();
    }
    // Both sides once more from the same start, the pictures compared.
    auto restart = WgBenchDeviceOf(target, 2);
    // The state after the loop depends on the number of iterations: two inversions restore the
    // picture, three do not. Both sides therefore start again from the pixels of seed 2.
    cairo_surface_destroy(to);
    to = WgBenchSurfaceOf(*restart);
    device = std::move(restart);
    cairoSide();
    // Evaluated from left to right, so the pictures are compared after the device has drawn, and a
    // failed call is reported as a difference.
    if (!oursSide() || !WgBenchSame(*device, to))
        state.SkipWithError("the pictures differ from Cairo's");
    cairo_surface_destroy(from);
    cairo_surface_destroy(to);
    // Throughput counts the pixels written, which for a stretch is the target size and not the
    // source.
    state.SetItemsProcessed(int64_t(state.iterations()) * target * target);
}

// BENCHMARK_CAPTURE binds one value per row, the side; these small functions fix the kind of work.
void BM_DrawImageCopy(benchmark::State& state, bool ours)
{
    BM_DeviceRaster(state, WgBenchCopy, ours);
}

void BM_DrawImageDstInvert(benchmark::State& state, bool ours)
{
    BM_DeviceRaster(state, WgBenchInvert, ours);
}

void BM_StretchImage(benchmark::State& state, bool ours)
{
    BM_DeviceRaster(state, WgBenchStretch, ours);
}

// ---- Lines, shapes and texts through the device beside Cairo and Pango ----

constexpr int kWgBenchCanvas = 1024;
constexpr int kWgBenchLinePoints = 8;
constexpr uint32_t kWgBenchPen = 0x00C80000u;    // QlRGB(0, 0, 200)
constexpr uint32_t kWgBenchBrush = 0x000000C8u;  // QlRGB(200, 0, 0)
// The same height goes to both sides: negated to QlWFont and as an absolute size to Pango. Both
// have to follow this constant, or the texts would differ.
constexpr int kWgBenchFontPixels = 14;

// A map's worth of random primitives (fixed seeds): polylines that wander
// like roads, star-shaped parcels, ellipse symbols and labels.
struct WgBenchScene {
    // Labels and anchors belong together by index. The scene is not changed after it is made, so
    // both sides draw the same input.
    std::vector<QlPoint> lines;     // count runs of kWgBenchLinePoints
    std::vector<QlPoint> polygons;  // count runs of kWgBenchLinePoints
    std::vector<QlRect> boxes;
    std::vector<std::string> labels;
    std::vector<QlPoint> anchors;
};

// Builds the scene for a count once and keeps it, so the timed rows and the checks after them work
// on the same primitives.
const WgBenchScene& WgBenchSceneOf(int count)
{
    static std::map<int, std::unique_ptr<WgBenchScene>> scenes;
    auto& slot = scenes[count];
    if (slot)
        return *slot;
    slot = std::make_unique<WgBenchScene>();
    WgBenchScene& s = *slot;
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_int_distribution<int> at(0, kWgBenchCanvas - 1), step(-24, 24), radius(4, 32), side(4, 40);
    std::uniform_real_distribution<double> turn(0.2, 1.4);
    // Lets a line wander up to 8 pixels past the canvas, from -8 to 1032, so that some clipping
    // takes place.
    auto clamp = [](int v) { return std::min(std::max(v, -8), kWgBenchCanvas + 8); };
    for (int i = 0; i < count; ++i) {
        QlPoint p(at(rng), at(rng));
        for (int k = 0; k < kWgBenchLinePoints; ++k) {
            // The point is stored before the next step is taken, so a line begins on the canvas
            // and moves at most 24 pixels per axis between points.
            s.lines.push_back(p);
            p = QlPoint(clamp(p.x + step(rng)), clamp(p.y + step(rng)));
        }
        const QlPoint c(at(rng), at(rng));
        double angle = 0;
        for (int k = 0; k < kWgBenchLinePoints; ++k) {
            const int r = radius(rng);
            s.polygons.emplace_back(c.x + int(std::lround(r * std::cos(angle))), c.y + int(std::lround(r * std::sin(angle))));
            // Each step is 0.2 to 1.4 times an eighth of a turn, that is 9 to 63 degrees. Seven
            // steps can add up to 441 degrees, so a polygon may overlap itself, and the fill rule
            // then matters.
            angle += turn(rng) * 2 * 3.14159265358979323846 / kWgBenchLinePoints;
        }
        const int x = at(rng), y = at(rng);
        // Boxes are at least 4 pixels wide and high, which keeps the radii computed in
        // WgBenchCairoDraws above zero.
        s.boxes.emplace_back(x, y, x + side(rng), y + side(rng));
    }
    static const char* const words[] = {"Main St", "River Road", "Park", "42", "Hill Lane", "Station",
                                        "Old Mill", "B 27",    "Harbour", "North Gate"};
    for (int i = 0; i < count; ++i) {
        s.labels.emplace_back(words[rng() % 10]);
        // Anchors run from -40 to 983 across and from -8 to 1015 down, so some labels are cut by
        // the edges.
        s.anchors.emplace_back(at(rng) - 40, at(rng) - 8);
    }
    return s;
}

enum { WgBenchPolylines, WgBenchPolygons, WgBenchEllipses, WgBenchTexts };

// A device over a white canvas with the bench's pen, brush and font.
std::unique_ptr<QlWGraphics> WgBenchCanvasDevice(bool smooth)
{
    // A plain QlWGraphics, because WgBenchDevice overrides the line, shape and text calls with
    // empty ones.
    auto device = std::make_unique<QlWGraphics>();
    device->CreateCompatibleGraphics(nullptr);
    auto* image = new QlWImage();
    const std::vector<uint32_t> white(size_t(kWgBenchCanvas) * kWgBenchCanvas, 0x00FFFFFFu);
    image->Create(kWgBenchCanvas, kWgBenchCanvas, 1, 32, QlPalette(), white.data());
    // As with the image, each Select call returns the former object for deletion, and the new one
    // is left with the device.
    delete device->SelectImage(image);
    auto* pen = new QlWPen();
    pen->Create(0, 1, kWgBenchPen, 0, 0);
    delete device->SelectPen(pen);
    auto* brush = new QlWBrush();
    brush->Create(0, kWgBenchBrush, 255, 0, QlSize(), nullptr);
    delete device->SelectBrush(brush);
    // The smoothing switches must agree with the smooth flag passed to WgBenchCairoDraws,
    // otherwise the final comparison fails.
    device->SetLineSmoothingMode(smooth);
    device->SetTextSmoothingMode(smooth);
    auto* font = new QlWFont();
    font->Create(QlString("DejaVu Sans"), -kWgBenchFontPixels, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::UTF8Charset);
    delete device->SelectFont(font);
    device->SetForeColor(0);
    // With a transparent background only the glyphs are painted, which is also what Pango does.
    device->SetBackMode(WgTransparent);
    return device;
}

// A new image surface starts out black in this format, so it is painted white to match the
// device's canvas. The caller destroys it.
cairo_surface_t* WgBenchWhiteCanvas()
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWgBenchCanvas, kWgBenchCanvas);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

// Turns a colour with red in the low byte into Cairo's range from 0 to 1: the pen 0x00C80000 gives
// blue 200 / 255, about 0.784.
void WgBenchSource(cairo_t* cr, uint32_t colour)
{
    cairo_set_source_rgb(cr, QlREDVAL(colour) / 255.0, QlGREENVAL(colour) / 255.0, QlBLUEVAL(colour) / 255.0);
}

// Draws the whole scene with one device call per primitive. A failure is remembered but does not
// stop the loop, so the amount of work stays the same.
bool WgBenchDeviceDraws(QlWGraphics& device, int work, const WgBenchScene& scene, int count)
{
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        switch (work) {
        case WgBenchPolylines:
            ok &= device.Polyline(&scene.lines[size_t(i) * kWgBenchLinePoints], kWgBenchLinePoints) != 0;
            break;
        case WgBenchPolygons:
            ok &= device.Polygon(&scene.polygons[size_t(i) * kWgBenchLinePoints], kWgBenchLinePoints) != 0;
            break;
        case WgBenchEllipses: ok &= device.Ellipse(scene.boxes[size_t(i)]) != 0; break;
        // Texts are the remaining kind. The length is passed in bytes, as it is to Pango.
        default: {
            const std::string& label = scene.labels[size_t(i)];
            ok &= device.TextOut(scene.anchors[size_t(i)].x, scene.anchors[size_t(i)].y,
                                 QlString(label.data(), int(label.size())), QlTextStyle()) != 0;
        }
        }
    }
    return ok;
}

// Puts the points into the path and leaves stroking or filling to the caller. The half pixel moves
// them to pixel centres: a horizontal line of width 1 at y = 10 is centred on 10.5 and covers
// exactly row 10.
void WgBenchRun(cairo_t* cr, const QlPoint* p, int n, bool close)
{
    cairo_move_to(cr, p[0].x + 0.5, p[0].y + 0.5);
    for (int k = 1; k < n; ++k)
        cairo_line_to(cr, p[k].x + 0.5, p[k].y + 0.5);
    if (close)
        cairo_close_path(cr);
}

// The same pictures by Cairo and Pango directly: one context, the pen's
// line set once, a smoothed polygon's outline drawn again anti-aliased with
// its closing line (as the device draws it), ellipses aliased.
void WgBenchCairoDraws(cairo_surface_t* surface, int work, const WgBenchScene& scene, int count, bool smooth)
{
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    // Matters for polygons that overlap themselves: areas covered twice stay unfilled.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    // This one setting serves the lines and the texts; the ellipses ignore it.
    const cairo_antialias_t lines = smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE;
    if (work == WgBenchPolylines) {
        cairo_set_antialias(cr, lines);
        WgBenchSource(cr, kWgBenchPen);
        for (int i = 0; i < count; ++i) {
            WgBenchRun(cr, &scene.lines[size_t(i) * kWgBenchLinePoints], kWgBenchLinePoints, false);
            cairo_stroke(cr);
        }
    } else if (work == WgBenchPolygons) {
        for (int i = 0; i < count; ++i) {
            const QlPoint* p = &scene.polygons[size_t(i) * kWgBenchLinePoints];
            // Set again for each polygon because the smooth branch below changes it.
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            WgBenchRun(cr, p, kWgBenchLinePoints, true);
            WgBenchSource(cr, kWgBenchBrush);
            // Keeps the path, so the outline is stroked over the fill without building it again.
            // The order leaves the pen on top.
            cairo_fill_preserve(cr);
            WgBenchSource(cr, kWgBenchPen);
            cairo_stroke(cr);
            if (smooth) {
                cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
                // The earlier stroke consumed the path, so the outline is built a second time, now
                // open.
                WgBenchRun(cr, p, kWgBenchLinePoints, false);
                cairo_stroke(cr);
                // The closing side is a stroke of its own, so its ends meet the outline without a
                // join. It is left out when both ends coincide, as it would have no length.
                if (p[kWgBenchLinePoints - 1] != p[0]) {
                    const QlPoint ends[2] = {p[0], p[kWgBenchLinePoints - 1]};
                    WgBenchRun(cr, ends, 2, false);
                    cairo_stroke(cr);
                }
            }
        }
    } else if (work == WgBenchEllipses) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        for (int i = 0; i < count; ++i) {
            const QlRect& b = scene.boxes[size_t(i)];
            // The scaling applies while the path is built and is undone before the stroke;
            // otherwise the pen would be stretched along with the circle.
            cairo_save(cr);
            cairo_translate(cr, (double(b.left) + b.right) / 2.0, (double(b.top) + b.bottom) / 2.0);
            // The right and bottom edges lie outside the box. For left 10 and right 30 the centre
            // is 20 and the radius 9.5, so the outline runs from 10.5 to 29.5, the centres of
            // pixels 10 and 29.
            cairo_scale(cr, (double(b.right) - b.left - 1.0) / 2.0, (double(b.bottom) - b.top - 1.0) / 2.0);
            cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * 3.14159265358979323846);
            cairo_close_path(cr);
            cairo_restore(cr);
            WgBenchSource(cr, kWgBenchBrush);
            cairo_fill_preserve(cr);
            WgBenchSource(cr, kWgBenchPen);
            cairo_stroke(cr);
        }
    } else {
        // One layout serves all labels, so the font is set up once and only the text changes.
        PangoLayout* layout = pango_cairo_create_layout(cr);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, lines);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
        cairo_font_options_destroy(options);
        // The layout must be told that the font options of its context changed, or it may keep
        // measurements made with the old ones.
        pango_layout_context_changed(layout);
        PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans");
        // An absolute size is in device units and not in points, so the screen resolution plays no
        // part: 14 * 1024 = 14336 Pango units.
        pango_font_description_set_absolute_size(d, kWgBenchFontPixels * PANGO_SCALE);
        // The layout takes its own copy, so the description can be freed at once.
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int i = 0; i < count; ++i) {
            const std::string& label = scene.labels[size_t(i)];
            pango_layout_set_text(layout, label.data(), int(label.size()));
            // The current point is the top left corner of the layout, not the baseline, so the
            // anchors need no correction for the ascent.
            cairo_move_to(cr, scene.anchors[size_t(i)].x, scene.anchors[size_t(i)].y);
            pango_cairo_show_layout(cr, layout);
        }
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    // Finishes the drawing inside the timed call, so no work is left over for the comparison.
    cairo_surface_flush(surface);
}

// Times one side drawing the whole scene. Afterwards both sides draw it once on fresh canvases,
// and the results must agree in every pixel.
void BM_DeviceDrawing(benchmark::State& state, int work, bool ours)
{
    const int count = int(state.range(0));
    const bool smooth = state.range(1) != 0;
    const WgBenchScene& scene = WgBenchSceneOf(count);
    // Making the scene, the device and the surface stays outside the loop; the iterations draw
    // over each other on one canvas.
    auto device = WgBenchCanvasDevice(smooth);
    cairo_surface_t* surface = WgBenchWhiteCanvas();
    for (auto _ : state) {
        if (ours) {
            if (!WgBenchDeviceDraws(*device, work, scene, count)) {
                state.SkipWithError("the device failed");
                break;
            }
        } else {
            WgBenchCairoDraws(surface, work, scene, count, smooth);
        }
        benchmark::ClobberMemory();
    }
    // Both sides once more on white canvases, the pictures compared.
    device = WgBenchCanvasDevice(smooth);
    // The canvas from the loop cannot be used for the check: smoothed edges painted repeatedly
    // grow darker, so it depends on the number of iterations.
    cairo_surface_destroy(surface);
    surface = WgBenchWhiteCanvas();
    WgBenchCairoDraws(surface, work, scene, count, smooth);
    // The device draws first and is compared only if it reported success; either failure marks the
    // row as wrong.
    if (!WgBenchDeviceDraws(*device, work, scene, count) || !WgBenchSame(*device, surface))
        state.SkipWithError("the pictures differ from Cairo's");
    cairo_surface_destroy(surface);
    // Throughput is in primitives, so a polyline of eight points counts as one.
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// These four share one signature, so the table at the end can hold them as function pointers.
void BM_Polylines(benchmark::State& state, bool ours)
{
    BM_DeviceDrawing(state, WgBenchPolylines, ours);
}

void BM_Polygons(benchmark::State& state, bool ours)
{
    BM_DeviceDrawing(state, WgBenchPolygons, ours);
}

void BM_Ellipses(benchmark::State& state, bool ours)
{
    BM_DeviceDrawing(state, WgBenchEllipses, ours);
}

void BM_Texts(benchmark::State& state, bool ours)
{
    BM_DeviceDrawing(state, WgBenchTexts, ours);
}

}  // namespace

BENCHMARK_CAPTURE(BM_GetColors, Ours, true)->Apply([](auto* b) { WgBenchDepths(b, {1, 4, 8, 16, 24, 32}); });
BENCHMARK_CAPTURE(BM_GetColors, Pixman, false)->Apply([](auto* b) { WgBenchDepths(b, {1, 4, 8, 16, 24, 32}); });
// Only the direct colour depths, as writing colours to an indexed image would also need a search
// for the nearest palette entry.
BENCHMARK_CAPTURE(BM_SetColors, Ours, true)->Apply([](auto* b) { WgBenchDepths(b, {16, 24, 32}); });
BENCHMARK_CAPTURE(BM_SetColors, Pixman, false)->Apply([](auto* b) { WgBenchDepths(b, {16, 24, 32}); });
// A smaller image than in the other rows, because the per-pixel side needs a context for each
// pixel.
BENCHMARK_CAPTURE(BM_IndexedColors, Ours, true)->Args({8, 512})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IndexedColors, ContextPerPixel, false)
    ->Args({8, 512})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RegionUnion, Ours, true)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RegionUnion, Pixman, false)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RegionXor, Ours, true)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RegionXor, Pixman, false)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DrawImageCopy, Ours, true)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DrawImageCopy, Cairo, false)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DrawImageDstInvert, Ours, true)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DrawImageDstInvert, Cairo, false)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
// The arguments are the source side and the target side: one row halves the image, the other
// doubles it.
BENCHMARK_CAPTURE(BM_StretchImage, Ours, true)
    ->Args({2048, 1024})
    ->Args({2048, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_StretchImage, Cairo, false)
    ->Args({2048, 1024})
    ->Args({2048, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();


// The drawing rows side by side: ours, then the anchor, per smoothing.
const bool kWgBenchDrawingRows = [] {
    // One entry per kind of primitive, with the name of the library it is measured against. Texts
    // get a tenth of the count of the others.
    const struct {
        const char* work;
        void (*run)(benchmark::State&, bool);
        const char* anchor;
        int count;
    } works[] = {{"BM_Polylines", BM_Polylines, "Cairo", 100000},
                 {"BM_Polygons", BM_Polygons, "Cairo", 100000},
                 {"BM_Ellipses", BM_Ellipses, "Cairo", 100000},
                 {"BM_Texts", BM_Texts, "Pango", 10000}};
    // The innermost loop switches the side, so ours and its counterpart stand next to each other
    // for the same smoothing. The names come out as BM_Polylines/Ours and BM_Polylines/Cairo.
    for (const auto& w : works)
        for (const int smooth : {0, 1})
            for (const bool ours : {true, false})
                benchmark::RegisterBenchmark((std::string(w.work) + "/" + (ours ? "Ours" : w.anchor)).c_str(), w.run,
                                             ours)
                    ->Args({w.count, smooth})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    // The value has no meaning of its own; initialising the constant is what makes the
    // registration run before main.
    return true;
}();

QL_BENCH_RATIO_MAIN()
