// The platform's raster operations: block copies with the 256 ternary
// operations, stretched copies from contexts and from device-independent
// bitmaps. Pixels are combined as xRGB words (red bits 16 to 23), the layout
// of 32-bit bitmaps, so that those are read and written in place.
#include "QlWgdiInternal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace Qel {
namespace Wgdi {

namespace {

constexpr uint32_t kRgbMask = 0x00FFFFFFu;

// Swaps red and blue and clears the top byte: 0x000000FF becomes 0x00FF0000. Applied twice it
// gives the colour back, which is why WgColourOf can use it for the other direction.
uint32_t WgNative(uint32_t colour)
{
    return ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

uint32_t WgColourOf(uint32_t native)
{
    return WgNative(native & kRgbMask);
}

// Bit number 4p + 2s + d of C is the result for those three input bits, worked out for all bits of
// the word at once. 0xCC has bits 2, 3, 6 and 7 set, just the cases with s = 1, so it yields the
// source. C is a constant, so each instance keeps only its own terms.
template <unsigned C>
inline uint32_t WgTernary(uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    if (C & 0x01u) r |= ~p & ~s & ~d;
    if (C & 0x02u) r |= ~p & ~s & d;
    if (C & 0x04u) r |= ~p & s & ~d;
    if (C & 0x08u) r |= ~p & s & d;
    if (C & 0x10u) r |= p & ~s & ~d;
    if (C & 0x20u) r |= p & ~s & d;
    if (C & 0x40u) r |= p & s & ~d;
    if (C & 0x80u) r |= p & s & d;
    return r;
}

using WgRowOp = void (*)(uint32_t* d, const uint32_t* s, const uint32_t* p, int n);

template <unsigned C>
void WgRopRow(uint32_t* d, const uint32_t* s, const uint32_t* p, int n)
{
    // The destination is both an input and the output. All three rows must be readable for n
    // pixels, even where the operation ignores one of them.
    for (int i = 0; i < n; ++i)
        d[i] = WgTernary<C>(p[i], s[i], d[i]) & kRgbMask;
}

// Pixels copied by a vector loop: the C library's copy of large blocks
// (string moves) is slower on some processors, and kept out of here.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void WgCopyPixels(uint32_t* d, const uint32_t* s,
                                                                                 size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
}

// The source copy takes the pixels whole.
template <>
void WgRopRow<0xCCu>(uint32_t* d, const uint32_t* s, const uint32_t*, int n)
{
    WgCopyPixels(d, s, size_t(n));
}

// Entry i of the table is the row function for operation code i, so the code is looked up once per
// call and not tested per pixel.
template <size_t... I>
constexpr std::array<WgRowOp, 256> WgMakeRowOps(std::index_sequence<I...>)
{
    return {{&WgRopRow<unsigned(I)>...}};
}

constexpr std::array<WgRowOp, 256> kRowOps = WgMakeRowOps(std::make_index_sequence<256>());

// Bits whose numbers differ by 2 differ only in s, and 0x33 picks those with s = 0. If each pair
// agrees the source has no influence: 0xF0 gives 0x30 on both sides, while 0xCC gives 0x33 against
// 0.
bool WgUsesSource(unsigned code)
{
    return ((code >> 2) & 0x33u) != (code & 0x33u);
}

// The high four bits are the cases with p = 1, the low four those with p = 0. For 0xCC both halves
// are 0xC, so no pattern is needed.
bool WgUsesPattern(unsigned code)
{
    return (code >> 4) != (code & 0x0Fu);
}

int WgClampInt(long long v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int(v);
}

// Source pixels as xRGB rows: Row(y)[x - col0] for x in [col0, col1) and
// y in [row0, row1).
struct WgSource {
    int col0 = 0, col1 = 0, row0 = 0, row1 = 0;
    // Points at pixel (col0, row0), either in own or directly in a bitmap's bits. In the second
    // case it holds only as long as those bits do.
    const unsigned char* base = nullptr;
    size_t stride = 0;
    std::vector<uint32_t> own;

    const uint32_t* Row(int y) const { return reinterpret_cast<const uint32_t*>(base + size_t(y - row0) * stride); }
    bool Allocate(int c0, int c1, int r0, int r1)
    {
        col0 = c0, col1 = c1, row0 = r0, row1 = r1;
        try {
            own.assign(size_t(c1 - c0) * size_t(r1 - r0), 0u);
        } catch (const std::bad_alloc&) {
            WgLog("no memory for the source pixels of a raster operation");
            return false;
        }
        // Taken after the assignment, which may move the vector's memory. A copy of this struct
        // would still point at the pixels of the one it was copied from.
        base = reinterpret_cast<const unsigned char*>(own.data());
        stride = size_t(c1 - c0) * 4;
        return true;
    }
    uint32_t* Out(int y) { return own.data() + size_t(y - row0) * size_t(col1 - col0); }
};

// The source block [c0, c1) x [r0, r1) (clamped to the bitmap) of bitmap.
bool WgBitmapSource(WgBitmap* bm, bool copy, long long c0, long long c1, long long r0, long long r1, WgSource& src)
{
    c0 = std::max(c0, 0LL), r0 = std::max(r0, 0LL);
    c1 = std::min(c1, (long long)bm->width), r1 = std::min(r1, (long long)bm->height);
    if (c1 <= c0 || r1 <= r0) {
        // An empty block is no error: with no columns or rows to map to, WgStretchCore finds no
        // source for any destination pixel and draws nothing.
        src.col0 = src.col1 = src.row0 = src.row1 = 0;
        return true;
    }
    WgBitmapSync(bm);
    // 32-bit pixels are used where they lie, unless source and destination are the same bitmap.
    // Then a copy is taken, since overlapping blocks would otherwise read pixels already
    // overwritten.
    if (bm->bpp == 32 && !copy) {
        src.stride = size_t(bm->stride);
        src.col0 = int(c0), src.col1 = int(c1), src.row0 = int(r0), src.row1 = int(r1);
        src.base = bm->bits + size_t(r0) * bm->stride + size_t(c0) * 4;
        return true;
    }
    if (!src.Allocate(int(c0), int(c1), int(r0), int(r1)))
        return false;
    for (int y = int(r0); y < int(r1); ++y) {
        uint32_t* out = src.Out(y);
        if (bm->bpp == 32) {
            std::memcpy(out, bm->bits + size_t(y) * bm->stride + size_t(c0) * 4, size_t(c1 - c0) * 4);
            continue;
        }
        // The block was clamped to the bitmap above, so no read here is out of range and none
        // returns WgInvalidColor.
        for (int x = int(c0); x < int(c1); ++x)
            out[x - c0] = WgNative(WgBitmapGetPixel(bm, x, y));
    }
    return true;
}

// The index of destination cell i (of n) in a source span of m cells, the
// nearest by centre; a centre on a boundary takes the cell before it.
long long WgNearestCell(long long i, long long n, long long m, bool mirror)
{
    // The centre of cell i lies at (2i + 1) * m / (2n); subtracting 1 before dividing moves a
    // centre on a boundary back. For 4 source cells on 2, the centres 1.0 and 3.0 give cells 0 and
    // 2, or mirrored 3 and 1.
    const long long t = ((2 * i + 1) * m - 1) / (2 * n);
    return mirror ? m - 1 - t : t;
}

struct WgBlock {
    long long x0, span;  // start and width, both axes alike
    bool negative;
};

// Turns a signed extent into a start and a positive width: origin 10 with size -4 covers 6 to 9
// and is marked negative. The wider type also lets the smallest int be negated.
WgBlock WgNormalise(int origin, int size)
{
    const long long o = origin, s = size;
    return s < 0 ? WgBlock{o + s, -s, true} : WgBlock{o, s, false};
}

// The destination's pattern pixels for row y, columns [x0, x0 + n).
void WgPatternRow(const WgDC* dc, int y, int x0, int n, uint32_t* out)
{
    // No usable brush counts as style 1, which gives black pattern pixels. Style 0 is one colour;
    // the others go through the hatch below.
    const auto* brush = WgIsSelectable(dc->brush, WgBrushObject) ? static_cast<const WgBrush*>(dc->brush) : nullptr;
    if (!brush || brush->style == 1) {
        std::fill(out, out + n, 0u);
        return;
    }
    const uint32_t fore = WgNative(brush->colour);
    if (brush->style == 0) {
        std::fill(out, out + n, fore);
        return;
    }
    const uint32_t back = WgNative(dc->bkColour);
    // The hatch repeats every 8 pixels from the brush origin. Masking also works left of and above
    // it: row 2 with origin 5 is -3, and -3 & 7 is 5.
    const int ty = int(((long long)y - dc->brushOrg.y) & 7);
    for (int i = 0; i < n; ++i) {
        const int tx = int(((long long)x0 + i - dc->brushOrg.x) & 7);
        out[i] = WgHatchBit(brush->hatch, tx, ty) ? fore : back;
    }
}

// The common body: destination block (x, y, width, height) of dc from the
// source block (xSrc, ySrc, widthSrc, heightSrc) of src (null when the
// operation uses no source).
bool WgStretchCore(WgDC* dc, int x, int y, int width, int height, const WgSource* src, int xSrc, int ySrc,
                   int widthSrc, int heightSrc, uint32_t rop)
{
    WgBitmap* bm = WgAsBitmap(dc->bitmap);
    if (!bm)
        return false;
    const unsigned code = (rop >> 16) & 0xFFu;
    const WgBlock dx = WgNormalise(x, width), dy = WgNormalise(y, height);
    const WgBlock sx = WgNormalise(xSrc, widthSrc), sy = WgNormalise(ySrc, heightSrc);
    // An empty block on either side succeeds without drawing, and keeps the divisions by the spans
    // below from dividing by zero.
    if (dx.span == 0 || dy.span == 0 || (src && (sx.span == 0 || sy.span == 0)))
        return true;
    // Two negative extents on one axis cancel out; only a difference in sign mirrors the picture.
    const bool mirrorX = dx.negative != sx.negative, mirrorY = dy.negative != sy.negative;
    const bool combine = dc->stretchMode == WgBlackOnWhite || dc->stretchMode == WgWhiteOnBlack;
    const bool andCombine = dc->stretchMode == WgBlackOnWhite;
    // Each axis is judged by itself, and only one that shrinks combines cells. The other still
    // takes the nearest cell.
    const bool shrinkX = combine && sx.span > dx.span, shrinkY = combine && sy.span > dy.span;

    // The destination pixels drawn: the block within the bitmap and the clip.
    const long long bx0 = std::max(dx.x0, 0LL), by0 = std::max(dy.x0, 0LL);
    const long long bx1 = std::min(dx.x0 + dx.span, (long long)bm->width);
    const long long by1 = std::min(dy.x0 + dy.span, (long long)bm->height);
    if (bx1 <= bx0 || by1 <= by0)
        return true;
    pixman_region32_t area;
    pixman_region32_init_rect(&area, int(bx0), int(by0), unsigned(bx1 - bx0), unsigned(by1 - by0));
    // The clip cuts the block into boxes in the destination bitmap's coordinates, and all drawing
    // below stays inside them. From here on each way out must release the region.
    if (dc->clip)
        pixman_region32_intersect(&area, &area, &dc->clip->region);
    int boxes = 0;
    const pixman_box32_t* box = pixman_region32_rectangles(&area, &boxes);

    // Source columns and rows of the destination's (first and last of a
    // span when a shrink combines them), -1 outside the source.
    const int w = int(bx1 - bx0);
    std::vector<int> colFirst, colLast, rowFirst, rowLast;
    std::vector<uint32_t> pattern, source, dest;
    try {
        colFirst.assign(size_t(w), -1), colLast.assign(size_t(w), -1);
        rowFirst.assign(size_t(by1 - by0), -1), rowLast.assign(size_t(by1 - by0), -1);
        pattern.resize(size_t(w)), source.resize(size_t(w)), dest.resize(size_t(w));
    } catch (const std::bad_alloc&) {
        pixman_region32_fini(&area);
        WgLog("no memory for a raster operation");
        return false;
    }
    auto mapCells = [](long long i, const WgBlock& d, const WgBlock& s, bool mirror, bool shrink, int lo, int hi,
                       int& first, int& last) {
        long long a, b;
        if (shrink) {
            // Neighbouring destination cells take adjoining source ranges, so no source cell is
            // skipped. For 10 cells on 4 the ranges are 0-1, 2-4, 5-6 and 7-9; mirrored, the first
            // cell takes 8-9.
            a = i * s.span / d.span;
            b = (i + 1) * s.span / d.span - 1;
            if (b < a)
                b = a;
            if (mirror) {
                const long long t = a;
                a = s.span - 1 - b;
                b = s.span - 1 - t;
            }
        } else {
            a = b = WgNearestCell(i, d.span, s.span, mirror);
        }
        a += s.x0, b += s.x0;
        // The range is cut to the columns or rows the source holds. If nothing remains, first and
        // last keep their -1 and the pixel is left undrawn.
        a = std::max(a, (long long)lo), b = std::min(b, (long long)hi - 1);
        if (a <= b)
            first = int(a), last = int(b);
    };
    if (src) {
        for (int i = 0; i < w; ++i)
            mapCells(bx0 + i - dx.x0, dx, sx, mirrorX, shrinkX, src->col0, src->col1, colFirst[size_t(i)],
                     colLast[size_t(i)]);
        for (long long j = by0; j < by1; ++j)
            mapCells(j - dy.x0, dy, sy, mirrorY, shrinkY, src->row0, src->row1, rowFirst[size_t(j - by0)],
                     rowLast[size_t(j - by0)]);
    }
    const bool usesPattern = WgUsesPattern(code);
    // Unscaled and not mirrored across, so source columns follow one another and a row can be used
    // in place without an index lookup.
    const bool identity = src && !mirrorX && sx.span == dx.span;
    const bool nearest = !shrinkX && !shrinkY;
    const bool directCopy = code == 0xCCu && bm->bpp == 32;
    // Source columns relative to the block held.
    if (src)
        for (int& c : colFirst)
            if (c >= 0)
                c -= src->col0;
    const WgRowOp op = kRowOps[code];
    // Earlier drawing must be in the bits before they are read and written directly. For other
    // depths WgBitmapGetPixel and WgBitmapSetPixel do this themselves.
    if (bm->bpp == 32)
        WgBitmapSync(bm);

    // A copy of whole rows, unscaled, between bitmaps of one row layout: the
    // rows in one pass.
    const bool wholeRows = src && directCopy && identity && !mirrorY && sy.span == dy.span &&
                           src->stride == size_t(bm->stride) && src->col0 == 0 && src->col1 == bm->width &&
                           size_t(bm->stride) == size_t(bm->width) * 4;
    // The boxes do not overlap, so no pixel is combined twice, which would spoil operations that
    // read the destination.
    for (int k = 0; k < boxes; ++k) {
        int y0 = box[k].y1;
        if (wholeRows && box[k].x1 == 0 && box[k].x2 == bm->width) {
            int y1 = box[k].y2;
            // Rows without a source are trimmed at both ends. With equal heights and no mirroring
            // the rows between map to consecutive source rows, so a single copy covers them.
            while (y0 < y1 && rowFirst[size_t(y0 - by0)] < 0)
                ++y0;
            while (y1 > y0 && rowFirst[size_t(y1 - 1 - by0)] < 0)
                --y1;
            if (y0 < y1) {
                WgCopyPixels(reinterpret_cast<uint32_t*>(bm->bits + size_t(y0) * bm->stride),
                             src->Row(rowFirst[size_t(y0 - by0)]), size_t(y1 - y0) * size_t(bm->width));
            }
            continue;
        }
        // Reset for each box, because the row above its first row lies outside the box and may not
        // have been written with these columns.
        int lastRow = -1;  // the source row the destination row above took (nearest copies)
        for (int yy = y0; yy < box[k].y2; ++yy) {
            int c0 = box[k].x1, c1 = box[k].x2;
            const uint32_t* srow = nullptr;
            if (src) {
                const int rf = rowFirst[size_t(yy - by0)];
                if (rf < 0) {
                    lastRow = -1;
                    continue;
                }
                // The valid source columns form one run.
                while (c0 < c1 && colFirst[size_t(c0 - bx0)] < 0)
                    ++c0;
                while (c1 > c0 && colFirst[size_t(c1 - 1 - bx0)] < 0)
                    --c1;
                if (c0 >= c1)
                    continue;
                const int rl = rowLast[size_t(yy - by0)];
                if (identity && nearest) {
                    srow = src->Row(rf) + colFirst[size_t(c0 - bx0)];
                } else if (nearest) {
                    const uint32_t* row = src->Row(rf);
                    const int* index = colFirst.data() + (c0 - bx0);
                    // A plain copy into 32 bits writes straight to the destination and skips both
                    // the buffer and the row operation.
                    if (directCopy) {
                        auto* drow = reinterpret_cast<uint32_t*>(bm->bits + size_t(yy) * bm->stride) + c0;
                        // Enlarging 2 rows to 4 uses each source row twice. The second time the
                        // finished row above, with the same columns, is copied instead of looking
                        // every pixel up again.
                        if (rf == lastRow)  // an enlarged row again: the row above
                            WgCopyPixels(drow, reinterpret_cast<const uint32_t*>(
                                                   reinterpret_cast<const unsigned char*>(drow) - bm->stride),
                                         size_t(c1 - c0));
                        else
                            for (int c = 0; c < c1 - c0; ++c)
                                drow[c] = row[index[c]];
                        lastRow = rf;
                        continue;
                    }
                    for (int c = 0; c < c1 - c0; ++c)
                        source[size_t(c)] = row[index[c]];
                    srow = source.data();
                } else {
                    // Combines the whole rectangle of source cells behind one destination pixel,
                    // by AND or by OR on the xRGB words. The start value meets itself again in the
                    // loop, which changes nothing for either operation.
                    for (int c = c0; c < c1; ++c) {
                        // colFirst was already made relative to the block held, but colLast was
                        // not, hence the subtraction here.
                        const int f = colFirst[size_t(c - bx0)], l = colLast[size_t(c - bx0)] - src->col0;
                        uint32_t v = src->Row(rf)[f];
                        for (int r = rf; r <= rl; ++r) {
                            const uint32_t* row = src->Row(r);
                            for (int q = f; q <= l; ++q)
                                v = andCombine ? (v & row[q]) : (v | row[q]);
                        }
                        source[size_t(c - c0)] = v;
                    }
                    srow = source.data();
                }
            }
            const int n = c1 - c0;
            if (usesPattern)
                WgPatternRow(dc, yy, c0, n, pattern.data());
            // The operation uses no source but its row function still reads one, so it gets a
            // buffer of sufficient length. The values do not affect the result.
            if (!srow)
                srow = pattern.data();
            if (bm->bpp == 32) {
                auto* drow = reinterpret_cast<uint32_t*>(bm->bits + size_t(yy) * bm->stride) + c0;
                op(drow, srow, pattern.data(), n);
            } else {
                // Other depths go through a row of xRGB words: read, combined, then stored pixel
                // by pixel, where 8 bits and fewer take the nearest table colour.
                for (int c = 0; c < n; ++c)
                    dest[size_t(c)] = WgNative(WgBitmapGetPixel(bm, c0 + c, yy));
                op(dest.data(), srow, pattern.data(), n);
                for (int c = 0; c < n; ++c)
                    WgBitmapSetPixel(bm, c0 + c, yy, WgColourOf(dest[size_t(c)]));
            }
        }
    }
    pixman_region32_fini(&area);
    // Tells the surface of the direct writes; at other depths each WgBitmapSetPixel has already
    // done so.
    if (bm->bpp == 32)
        WgBitmapBitsChanged(bm);
    return true;
}

bool WgContextSource(WgDC* dc, WgDC* source, unsigned code, int xSrc, int ySrc, int widthSrc, int heightSrc,
                     WgSource& src, bool& used)
{
    // An operation without a source succeeds here whatever the source context is, so it may be
    // null for a pattern fill.
    used = WgUsesSource(code);
    if (!used)
        return true;
    if (!WgIsLive(source, WgContextKind)) {
        WgLog("a raster operation with a source and no source context");
        return false;
    }
    WgBitmap* sbm = WgAsBitmap(source->bitmap);
    if (!sbm) {
        WgLog("a raster operation from a context without a bitmap");
        return false;
    }
    const WgBlock sx = WgNormalise(xSrc, widthSrc), sy = WgNormalise(ySrc, heightSrc);
    // The flag for the same bitmap asks WgBitmapSource for a copy. The block is passed in
    // normalised form, while WgStretchCore still gets the signed extents to detect mirroring.
    return WgBitmapSource(sbm, sbm == WgAsBitmap(dc->bitmap), sx.x0, sx.x0 + sx.span, sy.x0, sy.x0 + sy.span, src);
}

bool WgDestination(WgDC* dc)
{
    if (!WgIsLive(dc, WgContextKind)) {
        WgLog("a raster operation with no device context");
        return false;
    }
    if (!WgAsBitmap(dc->bitmap)) {
        WgLog("a raster operation into a context without a bitmap");
        return false;
    }
    return true;
}

}  // namespace

bool WgBitBlt(WgDC* dc, int x, int y, int width, int height, WgDC* source, int xSrc, int ySrc, uint32_t rop)
{
    // Negative sizes become 0 and so draw nothing, instead of mirroring as in WgStretchBlt. Both
    // blocks have one size, so nothing is scaled or combined.
    return WgStretchBlt(dc, x, y, width < 0 ? 0 : width, height < 0 ? 0 : height, source, xSrc, ySrc,
                        width < 0 ? 0 : width, height < 0 ? 0 : height, rop);
}

bool WgStretchBlt(WgDC* dc, int x, int y, int width, int height, WgDC* source, int xSrc, int ySrc, int widthSrc,
                  int heightSrc, uint32_t rop)
{
    if (!WgDestination(dc))
        return false;
    // Tested before the source, so an empty destination block succeeds even with an unusable
    // source context.
    if (width == 0 || height == 0)
        return true;
    WgSource src;
    bool used = false;
    if (!WgContextSource(dc, source, (rop >> 16) & 0xFFu, xSrc, ySrc, widthSrc, heightSrc, src, used))
        return false;
    return WgStretchCore(dc, x, y, width, height, used ? &src : nullptr, xSrc, ySrc, widthSrc, heightSrc, rop);
}

bool WgStretchDIBits(WgDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc, int heightSrc,
                     const void* bits, const WgBitmapInfoHeader* info, uint32_t rop)
{
    if (!WgDestination(dc))
        return false;
    if (!bits || !info) {
        WgLog("a device-independent bitmap without its header or bits");
        return false;
    }
    const int bpp = info->bitCount;
    // The limits on width and height keep the sizes below small, and allow a negative height to be
    // negated without overflow.
    if (info->size < 40 || info->width < 1 || info->width > 32767 || info->height == 0 || info->height < -32767 ||
        info->height > 32767 || info->planes != 1 || info->compression != 0 ||
        (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
        WgLog("a device-independent bitmap of a header this platform does not read");
        return false;
    }
    if (width == 0 || height == 0)
        return true;
    const unsigned code = (rop >> 16) & 0xFFu;
    const int W = info->width, H = info->height < 0 ? -info->height : info->height;
    const bool bottomUp = info->height > 0;
    // Rows are padded to whole 4-byte units here, not to 2 bytes as in this platform's own
    // bitmaps: 3 pixels of 24 bits take 12 bytes, 10 pixels of 1 bit take 4.
    const size_t rowBytes = (size_t(W) * size_t(bpp) + 31) / 32 * 4;
    // The colour table, black beyond its entries.
    uint32_t table[256] = {};
    if (bpp <= 8) {
        // The table follows the header at the distance the header itself states, so headers longer
        // than 40 bytes work too.
        const auto* quads = reinterpret_cast<const WgRgbQuad*>(reinterpret_cast<const unsigned char*>(info) + info->size);
        // A count of 0 means a full table, and larger counts are cut to what the depth can index,
        // which also keeps the loop inside the 256 entries.
        const unsigned count = std::min(info->clrUsed ? info->clrUsed : (1u << bpp), 1u << bpp);
        for (unsigned i = 0; i < count; ++i)
            table[i] = (uint32_t(quads[i].red) << 16) | (uint32_t(quads[i].green) << 8) | quads[i].blue;
    }
    // The source block in the picture's rows from the top: a bottom-up
    // bitmap counts its rows from the bottom.
    const int pictureY = bottomUp ? WgClampInt((long long)H - ySrc - heightSrc) : ySrc;
    WgSource src;
    const bool used = WgUsesSource(code);
    if (used) {
        const WgBlock sx = WgNormalise(xSrc, widthSrc), sy = WgNormalise(pictureY, heightSrc);
        // Only the part of the block inside the picture is decoded. If that is empty, src keeps
        // its empty bounds and nothing is drawn, though the call succeeds.
        const long long c0 = std::max(sx.x0, 0LL), c1 = std::min(sx.x0 + sx.span, (long long)W);
        const long long r0 = std::max(sy.x0, 0LL), r1 = std::min(sy.x0 + sy.span, (long long)H);
        if (c1 > c0 && r1 > r0) {
            if (!src.Allocate(int(c0), int(c1), int(r0), int(r1)))
                return false;
            const auto* data = static_cast<const unsigned char*>(bits);
            for (int r = int(r0); r < int(r1); ++r) {
                // Picture rows count from the top. With 100 rows, ySrc 10 and heightSrc 20,
                // pictureY is 70: picture row 70 is stored row 29, and row 89 is stored row 10.
                const unsigned char* row = data + size_t(bottomUp ? H - 1 - r : r) * rowBytes;
                uint32_t* out = src.Out(r);
                for (int c = int(c0); c < int(c1); ++c) {
                    uint32_t v;
                    switch (bpp) {
                    case 32: std::memcpy(&v, row + size_t(c) * 4, 4); v &= kRgbMask; break;
                    case 24: v = (uint32_t(row[3 * c + 2]) << 16) | (uint32_t(row[3 * c + 1]) << 8) | row[3 * c]; break;
                    case 16: {
                        const unsigned p = row[2 * c] | (unsigned(row[2 * c + 1]) << 8);
                        // 16 bits here are 5-5-5 with the top bit ignored, unlike the 5-6-5 of
                        // WgReadPixel. Each channel lands in the high five bits of its byte, so
                        // full white becomes 0xF8F8F8.
                        v = (((p >> 10) & 31u) << 19) | (((p >> 5) & 31u) << 11) | ((p & 31u) << 3);
                        break;
                    }
                    default: {
                        const int bit = c * bpp;
                        v = table[(row[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1)];
                        break;
                    }
                    }
                    out[c - c0] = v;
                }
            }
        }
    }
    // Passes pictureY in place of ySrc because the decoded rows count from the top. heightSrc
    // keeps its sign, so a negative one still mirrors.
    return WgStretchCore(dc, x, y, width, height, used ? &src : nullptr, xSrc, pictureY, widthSrc, heightSrc, rop);
}

}  // namespace Wgdi
}  // namespace Qel
