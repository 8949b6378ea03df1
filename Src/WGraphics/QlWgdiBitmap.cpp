// The platform's device-dependent bitmaps: the bits in GDI's layout (rows of
// an even number of bytes; 1 to 8 bits palette indices, the first pixel in
// the high bits; 16 bits 5-6-5 with red high; 24 bits blue, green, red; 32
// bits blue, green, red and an unused byte). Drawing goes to a Cairo surface
// over the bits for 32 bits (and 16 bits whose rows Cairo can use), else to
// a shadow converted in before drawing and back, to the nearest colour of
// the table for 8 bits and fewer, when the bits are next read.
#include "QlWgdiInternal.h"

#include <climits>
#include <cstring>
#include <new>

namespace Qel {
namespace Wgdi {

namespace {

// Red goes in the lowest byte, so red 255, green 128, blue 0 packs to 0x000080FF. The 24 and
// 32-bit rows hold blue first, hence the reversed indices wherever they are read or written.
uint32_t WgColour(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

uint8_t WgRed(uint32_t c) { return uint8_t(c); }
uint8_t WgGreen(uint32_t c) { return uint8_t(c >> 8); }
uint8_t WgBlue(uint32_t c) { return uint8_t(c >> 16); }

// An entry's position is the pixel index that selects it, so the order of the appends below is
// part of the result. At 4 bits the table is just the stock palette's entries; at 8 bits the cube
// and the greys follow them.
std::vector<WgPaletteEntry> WgDefaultTable(int bpp)
{
    std::vector<WgPaletteEntry> t;
    if (bpp == 1) {
        t = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } else if (bpp == 2) {
        t = {{0, 0, 0, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}};
    } else {
        WgObject* standard = WgGetStockObject(WgDefaultPalette);
        t = static_cast<WgPalette*>(standard)->entries;
        if (bpp == 8) {
            // Steps of 51 take each channel from 0 to 255. Red step 1, green 2, blue 3 is the
            // entry 1 * 36 + 2 * 6 + 3 = 51 places after the stock entries, with the colour (51,
            // 102, 153).
            for (int r = 0; r < 6; ++r)
                for (int g = 0; g < 6; ++g)
                    for (int b = 0; b < 6; ++b)
                        t.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0});
            // The greys run from 8 to 238 in steps of 10, between the black and white that the
            // cube already holds.
            for (int i = 0; i < 24; ++i) {
                const uint8_t v = uint8_t(8 + i * 10);
                t.push_back({v, v, v, 0});
            }
        }
    }
    return t;
}

// The index of the table entry nearest to colour (exact first, then the
// smallest squared distance, ties to the lower index).
class WgNearest {
public:
    explicit WgNearest(const std::vector<WgPaletteEntry>& table) : m_table(table) {}
    // The last answer is remembered, so a run of one colour costs a single scan of the table.
    // WgDrainShadow gains from this by using one object for the whole bitmap.
    unsigned Find(uint32_t colour)
    {
        // The top byte is dropped so that the comparison with the remembered colour looks at red,
        // green and blue only.
        colour &= 0x00FFFFFF;
        if (m_valid && colour == m_lastColour)
            return m_lastIndex;
        const int r = WgRed(colour), g = WgGreen(colour), b = WgBlue(colour);
        unsigned best = 0;
        long bestDistance = LONG_MAX;
        // The largest possible distance is 3 * 255 * 255 = 195075, well within a long. An empty
        // table leaves the index at 0.
        for (size_t i = 0; i < m_table.size(); ++i) {
            const long dr = m_table[i].red - r, dg = m_table[i].green - g, db = m_table[i].blue - b;
            const long d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = unsigned(i);
                if (d == 0)
                    break;
            }
        }
        m_valid = true;
        m_lastColour = colour;
        m_lastIndex = best;
        return best;
    }

private:
    // A reference, not a copy: the table must outlive this object and keep its entries meanwhile,
    // because a remembered index is not checked again.
    const std::vector<WgPaletteEntry>& m_table;
    // Without this flag a first search for black would match the initial m_lastColour and return
    // index 0 unsearched.
    bool m_valid = false;
    uint32_t m_lastColour = 0;
    unsigned m_lastIndex = 0;
};

// With 1, 2, 4 or 8 bits an index never crosses a byte. At 4 bits, pixel 3 starts at bit 12: byte
// 1, shift 8 - 4 - 4 = 0, the low half of the byte.
unsigned WgReadIndex(const unsigned char* row, int x, int bpp)
{
    const int bit = x * bpp;
    const int shift = 8 - bpp - (bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bpp) - 1);
}

// Only the bits under the mask change, so the neighbours in the same byte survive. At 1 bit, pixel
// 2 has shift 5 and mask 0x20.
void WgWriteIndex(unsigned char* row, int x, int bpp, unsigned index)
{
    const int bit = x * bpp;
    const int shift = 8 - bpp - (bit & 7);
    const unsigned mask = ((1u << bpp) - 1) << shift;
    row[bit >> 3] = static_cast<unsigned char>((row[bit >> 3] & ~mask) | ((index << shift) & mask));
}

// WgSetBitmapPalette may leave fewer entries than the depth can index; an index beyond them reads
// as black.
uint32_t WgTableColour(const WgBitmap* bm, unsigned index)
{
    if (index >= bm->table.size())
        return 0;
    const WgPaletteEntry& e = bm->table[index];
    return WgColour(e.red, e.green, e.blue);
}

// The colour of pixel x of row (system colour, red low).
uint32_t WgReadPixel(const WgBitmap* bm, const unsigned char* row, int x)
{
    switch (bm->bpp) {
    case 16: {
        // The low byte comes first. The channels are shifted up without filling their low bits, so
        // a pixel of 0xFFFF reads as (248, 252, 248), not as full white.
        const unsigned p = row[2 * x] | (unsigned(row[2 * x + 1]) << 8);
        return WgColour(uint8_t((p >> 11) << 3), uint8_t(((p >> 5) & 63) << 2), uint8_t((p & 31) << 3));
    }
    case 24:
        return WgColour(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case 32:
        return WgColour(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    default:
        return WgTableColour(bm, WgReadIndex(row, x, bm->bpp));
    }
}

// Stores colour; the colour the pixel now has.
uint32_t WgWritePixel(WgBitmap* bm, unsigned char* row, int x, uint32_t colour, WgNearest* nearest)
{
    const uint8_t r = WgRed(colour), g = WgGreen(colour), b = WgBlue(colour);
    switch (bm->bpp) {
    case 16: {
        // Multiplying by 64 makes room for the six green bits. White gives 31 * 64 + 63 = 2047,
        // shifted by 5 and joined with blue 31: 0xFFFF.
        const unsigned p = (b >> 3) | ((r / 8 * 64 + g / 4) << 5);
        row[2 * x] = uint8_t(p);
        row[2 * x + 1] = uint8_t(p >> 8);
        // Read back because the low bits of each channel are lost: red 255 is reported as 248.
        return WgReadPixel(bm, row, x);
    }
    case 24:
        row[3 * x] = b;
        row[3 * x + 1] = g;
        row[3 * x + 2] = r;
        return colour & 0x00FFFFFF;
    case 32:
        row[4 * x] = b;
        row[4 * x + 1] = g;
        row[4 * x + 2] = r;
        row[4 * x + 3] = 0;
        return colour & 0x00FFFFFF;
    default: {
        // Callers that write one pixel pass no searcher and use this one; it only refers to the
        // table, so making it is cheap.
        WgNearest local(bm->table);
        const unsigned index = (nearest ? nearest : &local)->Find(colour);
        WgWriteIndex(row, x, bm->bpp, index);
        return WgTableColour(bm, index);
    }
    }
}

WgBitmap* WgBitmapOf(WgObject* object)
{
    if (!WgIsHandle(object, WgBitmapObject)) {
        WgLog("a bitmap call without a bitmap");
        return nullptr;
    }
    return static_cast<WgBitmap*>(object);
}

// Bits to shadow (xRGB, or 5-6-5 rows copied).
void WgFillShadow(WgBitmap* bm)
{
    // Cairo must finish its pending drawing before the pixels are touched directly, and be told
    // afterwards that they changed.
    cairo_surface_flush(bm->surface);
    unsigned char* data = cairo_image_surface_get_data(bm->surface);
    const int stride = cairo_image_surface_get_stride(bm->surface);
    for (int y = 0; y < bm->height; ++y) {
        const unsigned char* row = bm->bits + size_t(y) * bm->stride;
        unsigned char* out = data + size_t(y) * stride;
        // Only the pixels are copied, not the padding, since the two row lengths differ whenever a
        // 16-bit bitmap has a shadow.
        if (bm->bpp == 16) {
            std::memcpy(out, row, size_t(bm->width) * 2);
            continue;
        }
        auto* px = reinterpret_cast<uint32_t*>(out);
        for (int x = 0; x < bm->width; ++x) {
            const uint32_t c = WgReadPixel(bm, row, x);
            px[x] = (uint32_t(WgRed(c)) << 16) | (uint32_t(WgGreen(c)) << 8) | WgBlue(c);
        }
    }
    cairo_surface_mark_dirty(bm->surface);
    bm->shadowStale = false;
    bm->shadowDirty = false;
}

// Rewrites every pixel of the bits from the shadow. It does not flush the surface itself;
// WgBitmapSync does so just before calling it.
void WgDrainShadow(WgBitmap* bm)
{
    const unsigned char* data = cairo_image_surface_get_data(bm->surface);
    const int stride = cairo_image_surface_get_stride(bm->surface);
    WgNearest nearest(bm->table);
    for (int y = 0; y < bm->height; ++y) {
        unsigned char* row = bm->bits + size_t(y) * bm->stride;
        const unsigned char* in = data + size_t(y) * stride;
        if (bm->bpp == 16) {
            std::memcpy(row, in, size_t(bm->width) * 2);
            continue;
        }
        const auto* px = reinterpret_cast<const uint32_t*>(in);
        for (int x = 0; x < bm->width; ++x) {
            const uint32_t v = px[x];
            WgWritePixel(bm, row, x, WgColour(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)), &nearest);
        }
    }
    bm->shadowDirty = false;
}

}  // namespace

WgBitmap::~WgBitmap()
{
    WgBitmapRelease(this);
}

// Both pointers are cleared, so a second release, such as the destructor's after an explicit call,
// finds no surface and deletes a null pointer, which does nothing.
void WgBitmapRelease(WgBitmap* bm)
{
    if (bm->selectedInto && bm->selectedInto->kept)
        WgDropKept(bm->selectedInto);
    // The surface goes before the bits, because without a shadow it draws straight into them.
    if (bm->surface) {
        cairo_surface_destroy(bm->surface);
        bm->surface = nullptr;
    }
    // Pixels taken in by WgNewBufferBitmap belong to the caller and are left alone.
    if (bm->ownBits)
        delete[] bm->bits;
    bm->bits = nullptr;
}

// Unlike WgBitmapOf this adds no message of its own; the caller decides what a null result means.
WgBitmap* WgAsBitmap(WgObject* object)
{
    return WgIsSelectable(object, WgBitmapObject) ? static_cast<WgBitmap*>(object) : nullptr;
}

// The surface is made on first use and then kept until WgBitmapRelease; the bitmap owns it.
// Whoever draws on it must call WgBitmapDrawn afterwards, or a shadow's new pixels never reach the
// bits.
cairo_surface_t* WgBitmapSurface(WgBitmap* bm)
{
    if (!bm->surface) {
        cairo_surface_t* s = nullptr;
        bm->shadow = false;
        if (bm->bpp == 32) {
            s = cairo_image_surface_create_for_data(bm->bits, CAIRO_FORMAT_RGB24, bm->width, bm->height, bm->stride);
        } else if (bm->bpp == 16 && bm->stride == cairo_format_stride_for_width(CAIRO_FORMAT_RGB16_565, bm->width)) {
            // Cairo wants rows of a multiple of 4 bytes. A width of 4 gives 8 bytes in both
            // layouts and is drawn in place; a width of 3 gives 6 bytes here against Cairo's 8 and
            // needs a shadow.
            s = cairo_image_surface_create_for_data(bm->bits, CAIRO_FORMAT_RGB16_565, bm->width, bm->height,
                                                    bm->stride);
        } else {
            s = cairo_image_surface_create(bm->bpp == 16 ? CAIRO_FORMAT_RGB16_565 : CAIRO_FORMAT_RGB24, bm->width,
                                           bm->height);
            bm->shadow = true;
            // A new shadow holds nothing of the bitmap yet, so the test further down fills it
            // before it is handed out.
            bm->shadowStale = true;
        }
        // On failure Cairo returns a surface in an error state rather than null, and it is still
        // destroyed. The member stays null, so the next call tries again.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            WgLog("no drawing surface for a bitmap");
            return nullptr;
        }
        bm->surface = s;
    }
    if (bm->shadow && bm->shadowStale)
        WgFillShadow(bm);
    return bm->surface;
}

// Only marks the shadow; the conversion waits for WgBitmapSync, so many drawing calls in a row
// cost one conversion.
void WgBitmapDrawn(WgBitmap* bm)
{
    if (bm->surface) {
        cairo_surface_flush(bm->surface);
        if (bm->shadow)
            bm->shadowDirty = true;
    }
}

// Comes before any direct access to the bits, for writing as well as reading. A shadow that was
// not drawn on is not converted back.
void WgBitmapSync(WgBitmap* bm)
{
    if (!bm->surface)
        return;
    cairo_surface_flush(bm->surface);
    if (bm->shadow && bm->shadowDirty)
        WgDrainShadow(bm);
}

// Comes after a direct write to the bits. It discards drawing still held in the shadow, so
// WgBitmapSync has to run before the write.
void WgBitmapBitsChanged(WgBitmap* bm)
{
    if (!bm->surface)
        return;
    if (bm->shadow) {
        bm->shadowStale = true;
        bm->shadowDirty = false;
    } else {
        cairo_surface_mark_dirty(bm->surface);
    }
}

WgObject* WgCreateBitmap(int width, int height, unsigned planes, unsigned bpp, const void* bits)
{
    if (width < 1 || height < 1 || width > 32767 || height > 32767) {
        WgLog("a bitmap of no pixels or wider or taller than 32767");
        return nullptr;
    }
    if (planes != 1 || (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
        WgLog("a bitmap of several planes or an unknown depth");
        return nullptr;
    }
    // Rounds the row up to whole 16-bit units: 10 pixels of 1 bit take 2 bytes, 3 pixels of 24
    // bits take 10. The sum is in 64 bits because 32767 by 32767 pixels of 32 bits exceed an int.
    const int64_t stride = (int64_t(width) * bpp + 15) / 16 * 2;
    if (stride * height > INT_MAX) {
        WgLog("a bitmap whose bytes do not fit an int");
        return nullptr;
    }
    auto* bm = new (std::nothrow) WgBitmap();
    if (!bm)
        return nullptr;
    const size_t size = size_t(stride) * size_t(height);
    bm->bits = new (std::nothrow) unsigned char[size];
    if (!bm->bits) {
        delete bm;
        WgLog("no memory for a bitmap");
        return nullptr;
    }
    // The caller's bits must hold the full stride * height bytes, with rows padded as computed
    // above.
    if (bits)
        std::memcpy(bm->bits, bits, size);
    else
        std::memset(bm->bits, 0, size);
    bm->width = width;
    bm->height = height;
    bm->stride = int(stride);
    bm->bpp = int(bpp);
    if (bpp <= 8)
        bm->table = WgDefaultTable(int(bpp));
    return bm;
}

// Wraps pixels the caller keeps owning, so they must outlive the bitmap. Rows may be longer than
// width * 4 bytes, but a negative stride fails the comparison with the row's size.
WgBitmap* WgNewBufferBitmap(void* pixels, int width, int height, int stride)
{
    if (!pixels || width < 1 || height < 1 || width > 32767 || height > 32767 || stride % 4 != 0 ||
        int64_t(stride) < int64_t(width) * 4 || int64_t(stride) * height > INT_MAX) {
        WgLog("a pixel buffer of no pixels or a stride that does not hold a row");
        return nullptr;
    }
    auto* bm = new (std::nothrow) WgBitmap();
    if (!bm)
        return nullptr;
    bm->bits = static_cast<unsigned char*>(pixels);
    bm->ownBits = false;
    bm->width = width;
    bm->height = height;
    bm->stride = stride;
    bm->bpp = 32;
    return bm;
}

WgObject* WgCreateCompatibleBitmap(WgDC* dc, int width, int height)
{
    return WgCreateBitmap(width, height, 1, dc ? unsigned(dc->bitsPixel) : 32u, nullptr);
}

bool WgGetBitmapInfo(const WgObject* object, WgBitmapInfo& info)
{
    const WgBitmap* bm = WgBitmapOf(const_cast<WgObject*>(object));
    if (!bm)
        return false;
    info.type = 0;
    info.width = bm->width;
    info.height = bm->height;
    info.widthBytes = bm->stride;
    info.planes = 1;
    info.bitsPixel = uint16_t(bm->bpp);
    // The bits are not exposed here; WgGetBitmapBits and WgGetBitmapBitsPointer give them, and
    // bring them up to date first.
    info.bits = nullptr;
    return true;
}

long WgGetBitmapBits(WgObject* object, long bytes, void* buffer)
{
    WgBitmap* bm = WgBitmapOf(object);
    if (!bm || !buffer || bytes <= 0)
        return 0;
    WgBitmapSync(bm);
    const long size = long(bm->stride) * bm->height;
    const long n = bytes < size ? bytes : size;
    std::memcpy(buffer, bm->bits, size_t(n));
    return n;
}

// The bits are current as of this call. Later drawing may sit in the surface or shadow until the
// next sync, so ask again after drawing.
const unsigned char* WgGetBitmapBitsPointer(WgObject* object)
{
    WgBitmap* bm = WgBitmapOf(object);
    if (!bm)
        return nullptr;
    WgBitmapSync(bm);
    return bm->bits;
}

long WgGetBitmapBitsOpaque(WgObject* object, long bytes, void* buffer)
{
    WgBitmap* bm = WgBitmapOf(object);
    if (!bm || bm->bpp != 32)
        return WgGetBitmapBits(object, bytes, buffer);
    if (!buffer || bytes <= 0)
        return 0;
    WgBitmapSync(bm);
    const long size = long(bm->stride) * bm->height;
    const long n = bytes < size ? bytes : size;
    const auto* in = reinterpret_cast<const uint32_t*>(bm->bits);
    auto* out = static_cast<uint32_t*>(buffer);
    // Whole pixels are done first, then the rest of a cut one: 10 bytes make 2 words and 2 bytes
    // of the third pixel. Reading that pixel whole stays inside the bits, as their size is a
    // multiple of 4.
    const long words = n / 4;
    for (long i = 0; i < words; ++i)
        out[i] = in[i] | 0xFF000000u;
    if (n % 4) {
        uint32_t last = in[words] | 0xFF000000u;
        std::memcpy(out + words, &last, size_t(n % 4));
    }
    return n;
}

long WgSetBitmapBits(WgObject* object, long bytes, const void* buffer)
{
    WgBitmap* bm = WgBitmapOf(object);
    if (!bm || !buffer || bytes <= 0)
        return 0;
    // A short buffer replaces only the first bytes, so earlier drawing must be in the bits before
    // WgBitmapBitsChanged drops the shadow's content.
    WgBitmapSync(bm);
    const long size = long(bm->stride) * bm->height;
    const long n = bytes < size ? bytes : size;
    std::memcpy(bm->bits, buffer, size_t(n));
    WgBitmapBitsChanged(bm);
    return n;
}

bool WgSetBitmapPalette(WgObject* object, const WgPaletteEntry* entries, int count)
{
    WgBitmap* bm = WgBitmapOf(object);
    if (!bm || bm->bpp > 8 || !entries || count < 1) {
        WgLog("a colour table for no indexed bitmap");
        return false;
    }
    // Pending drawing is converted against the old table, so this must precede the assignment. The
    // stored indices then stay as they are and show the new colours.
    WgBitmapSync(bm);
    const int n = count < (1 << bm->bpp) ? count : (1 << bm->bpp);
    bm->table.assign(entries, entries + n);
    WgBitmapBitsChanged(bm);
    return true;
}

int WgGetBitmapColorTable(WgObject* object, WgPaletteEntry* out)
{
    WgBitmap* bm = WgBitmapOf(object);
    if (!bm || bm->bpp > 8)
        return 0;
    // With a null buffer only the count is returned. Otherwise the buffer must have room for that
    // many entries.
    if (out && !bm->table.empty())
        std::memcpy(out, bm->table.data(), bm->table.size() * sizeof(WgPaletteEntry));
    return static_cast<int>(bm->table.size());
}

uint32_t WgGetBitmapPixel(WgObject* object, int x, int y)
{
    WgBitmap* bm = WgBitmapOf(object);
    return bm ? WgBitmapGetPixel(bm, x, y) : WgInvalidColor;
}

uint32_t WgSetBitmapPixel(WgObject* object, int x, int y, uint32_t colour)
{
    WgBitmap* bm = WgBitmapOf(object);
    return bm ? WgBitmapSetPixel(bm, x, y, colour) : WgInvalidColor;
}

uint32_t WgBitmapGetPixel(WgBitmap* bm, int x, int y)
{
    if (x < 0 || y < 0 || x >= bm->width || y >= bm->height)
        return WgInvalidColor;
    WgBitmapSync(bm);
    return WgReadPixel(bm, bm->bits + size_t(y) * bm->stride, x);
}

// Returns the colour really stored, which may differ from the one asked for at 16 bits and fewer.
// On a bitmap with a shadow the whole shadow becomes stale, and is refilled when the surface is
// next asked for.
uint32_t WgBitmapSetPixel(WgBitmap* bm, int x, int y, uint32_t colour)
{
    if (x < 0 || y < 0 || x >= bm->width || y >= bm->height)
        return WgInvalidColor;
    WgBitmapSync(bm);
    const uint32_t set = WgWritePixel(bm, bm->bits + size_t(y) * bm->stride, x, colour, nullptr);
    WgBitmapBitsChanged(bm);
    return set;
}

}  // namespace Wgdi
}  // namespace Qel
