/*
 * Keeps one bitmap of the drawing layer, with an optional palette, and converts its pixels to and
 * from arrays of 32-bit colours. The creating methods release what the image held and store the
 * new handle, which the pixel methods then pass to the layer. Whole-image conversion goes through
 * two scratch buffers that grow on demand and last until the destructor. The raw-bits buffer is
 * shared: a 32-bit GetColors returns it directly and SetColors composes its rows there, so a later
 * SetColors can overwrite an earlier result.
 */
#include "QlWImage.h"

#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Graphics/QlGraphics.h"

#include <cstring>
#include <new>
#include <vector>

namespace Qel {

using namespace Wgdi;

// Create reinterprets the palette's entries as WgPaletteEntry, so a difference in size would make
// it read every entry after the first from the wrong place.
static_assert(sizeof(QlPalette::QlPaletteEntry) == sizeof(WgPaletteEntry), "palette entries agree");

QlWImage::QlWImage()
{
    // CreateCompatibleImage compares this with the type of its reference before it looks for a
    // device there.
    m_nGraphicsType = 1;
}

QlWImage::~QlWImage()
{
    // This releases only the bitmap and palette handles; the scratch buffers survive it and are
    // freed separately.
    DeleteObject();
    delete[] m_pColors;
    delete[] m_pBits;
}

unsigned char QlWImage::Create(int width, int height, unsigned int planes, unsigned int bitsPerPixel,
                               const QlPalette& palette, const void* bits)
{
    // The old bitmap goes before the new one is made, so a failed creation leaves the image empty
    // instead of unchanged.
    DeleteObject();
    WgObject* bitmap = WgCreateBitmap(width, height, planes, bitsPerPixel, bits);
    if (!bitmap)
        return 0;
    m_pNative = bitmap;
    if (!palette.IsEmpty()) {
        m_Palette.Copy(palette);
        const auto* entries = reinterpret_cast<const WgPaletteEntry*>(m_Palette.GetData());
        m_pNativePalette = WgCreatePalette(entries, m_Palette.GetSize());
        // Only depths up to 8 bits have a colour table; deeper bitmaps just keep the palette
        // object beside them.
        if (bitsPerPixel <= 8)
            WgSetBitmapPalette(bitmap, entries, m_Palette.GetSize());
    }
    // One flag covers both handles: from here DeleteObject frees the bitmap and the palette.
    m_bOwnNative = 1;
    return 1;
}

unsigned char QlWImage::Create(const QlImageData& data)
{
    return Create(data.m_nWidth, data.m_nHeight, data.m_btPlanes, data.m_btBitsPixel, data.m_Palette, data.m_pBits);
}

unsigned char QlWImage::CreateCompatibleImage(QlGraphics* reference, int width, int height)
{
    DeleteObject();
    WgDC* dc = nullptr;
    // Without a reference of the same type, or with one that has no device, dc stays null and the
    // bitmap takes the screen's depth of 32 bits.
    if (reference && reference->GetGraphicsType() == m_nGraphicsType) {
        QlGraphics::QlGraphicsData data;
        reference->GetGraphicsData(data);
        if (data.m_pDevice) {
            // The check must come before the cast below, which is valid only for a live context
            // object.
            if (data.m_nDeviceKind != 0 || !WgDeviceContext::IsContextObject(data.m_pDevice)) {
                QL_LOG_TEXT(LogWarning, 0, "A compatible image of a device bound to no context");
                return 0;
            }
            dc = static_cast<WgDeviceContext*>(data.m_pDevice)->m_hAttribDC;
        }
    }
    WgObject* bitmap = WgCreateCompatibleBitmap(dc, width, height);
    if (!bitmap)
        return 0;
    m_pNative = bitmap;
    m_bOwnNative = 1;
    return 1;
}

unsigned char QlWImage::DeleteObject()
{
    // Handles that are not owned are merely forgotten. Clearing the flag and both pointers makes a
    // second call harmless.
    if (m_bOwnNative) {
        if (m_pNative)
            WgDeleteObject(static_cast<WgObject*>(m_pNative));
        if (m_pNativePalette)
            WgDeleteObject(m_pNativePalette);
        m_bOwnNative = 0;
    }
    m_pNative = nullptr;
    m_pNativePalette = nullptr;
    return 1;
}

unsigned char QlWImage::Load(unsigned int)
{
    QL_LOG_TEXT(LogWarning, 0, "An image loads no numbered bitmap: the application has no bitmap resources");
    return 0;
}

unsigned char QlWImage::GetImageData(QlImageData& data)
{
    WgBitmapInfo info{};
    if (!WgGetBitmapInfo(GetBitmap(), info))
        return 0;
    data.m_nWidth = info.width;
    data.m_nHeight = info.height;
    data.m_nWidthBytes = info.widthBytes;
    data.m_btPlanes = static_cast<unsigned char>(info.planes);
    data.m_btBitsPixel = static_cast<unsigned char>(info.bitsPixel);
    data.m_Palette.Copy(m_Palette);
    // The pointer may be null, in which case the pixels have to be fetched with GetBits.
    data.m_pBits = info.bits;
    return 1;
}

unsigned int QlWImage::GetBits(unsigned int bytes, void* buffer) const
{
    // Where long has 32 bits, a count such as 0x80000000 would turn negative, so larger counts are
    // capped at 0x7FFFFFFF.
    const long n = bytes > 0x7FFFFFFFu ? 0x7FFFFFFFL : long(bytes);
    return static_cast<unsigned int>(WgGetBitmapBits(GetBitmap(), n, buffer));
}

unsigned int QlWImage::SetBits(unsigned int bytes, const void* buffer)
{
    const long n = bytes > 0x7FFFFFFFu ? 0x7FFFFFFFL : long(bytes);
    return static_cast<unsigned int>(WgSetBitmapBits(GetBitmap(), n, buffer));
}

// Grows the buffer but never shrinks it, and does not carry over the old contents. The new block
// is allocated before the old one is deleted, so a failure leaves buffer and size intact; a
// success that grows it invalidates pointers handed out earlier.
bool QlWImage::EnsureBits(size_t bytes)
{
    if (m_nBitsSize >= bytes)
        return true;
    auto* bits = new (std::nothrow) unsigned char[bytes]();
    if (!bits) {
        QL_LOG_TEXT(LogWarning, 0, "No memory for the bits of an image");
        return false;
    }
    delete[] m_pBits;
    m_pBits = bits;
    m_nBitsSize = bytes;
    return true;
}

// Works like EnsureBits, but counts pixels instead of bytes and leaves the new memory unset, since
// GetColors fills the w * h entries it returns.
bool QlWImage::EnsureColors(size_t count)
{
    if (m_nColorCapacity >= count)
        return true;
    auto* colours = new (std::nothrow) unsigned int[count];
    if (!colours) {
        QL_LOG_TEXT(LogWarning, 0, "No memory for the colours of an image");
        return false;
    }
    delete[] m_pColors;
    m_pColors = colours;
    m_nColorCapacity = count;
    return true;
}

// The returned array belongs to the image and must not be freed by the caller; a later GetColors
// or SetColors may overwrite or replace it. Null means no bitmap, an unhandled depth or no memory.
unsigned int* QlWImage::GetColors()
{
    WgBitmapInfo info{};
    if (!WgGetBitmapInfo(GetBitmap(), info))
        return nullptr;
    const int w = info.width, h = info.height, stride = info.widthBytes, bpp = info.bitsPixel;
    const size_t bytes = size_t(stride) * size_t(h);
    if (bpp == 32) {
        if (!EnsureBits(bytes))
            return nullptr;
        // Read with the unused byte set to 0xFF in the same pass.
        WgGetBitmapBitsOpaque(GetBitmap(), long(bytes), m_pBits);
        // Rows of w pixels one after the other (rows of a pixel buffer may
        // be wider).
        if (size_t(stride) != size_t(w) * 4)
            for (int y = 1; y < h; ++y)
                std::memmove(m_pBits + size_t(y) * w * 4, m_pBits + size_t(y) * stride, size_t(w) * 4);
        // The bytes blue, green, red, 0xFF read as a little-endian integer give 0xFFRRGGBB.
        return reinterpret_cast<unsigned int*>(m_pBits);
    }
    if (bpp != 16 && bpp != 24 && bpp > 8)
        return nullptr;
    // The other depths convert from the bitmap's bits read in place: a copy
    // into the raw-bits buffer first would only cost a pass.
    const unsigned char* bits = WgGetBitmapBitsPointer(GetBitmap());
    if (!bits || !EnsureColors(size_t(w) * size_t(h)))
        return nullptr;
    unsigned int* out = m_pColors;
    if (bpp <= 8) {
        // The colour table once, then the indices.
        WgPaletteEntry table[256];
        const int size = WgGetBitmapColorTable(GetBitmap(), table);
        unsigned int colours[256];
        // All 256 slots are filled, so an index beyond the table's size gives 0 instead of an
        // unset value.
        for (int i = 0; i < 256; ++i)
            colours[i] = i < size ? QlRGB(table[i].red, table[i].green, table[i].blue) : 0u;
        if (bpp == 8) {
            for (int y = 0; y < h; ++y) {
                const unsigned char* row = bits + size_t(y) * stride;
                for (int x = 0; x < w; ++x)
                    *out++ = colours[row[x]];
            }
            return m_pColors;
        }
        // Below 8 bits: the colours of every byte's pixels, looked up once.
        const int perByte = 8 / bpp;
        const unsigned mask = (1u << bpp) - 1;
        std::vector<unsigned int> byteColours(size_t(256) * perByte);
        // The leftmost pixel sits in the highest bits. At 4 bits, byte 0x2F gives index 2 for k =
        // 0 (shift 4) and index 15 for k = 1 (shift 0).
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < perByte; ++k)
                byteColours[size_t(b) * perByte + k] = colours[(b >> (8 - bpp * (k + 1))) & mask];
        // At 1 bit and width 10, one whole byte gives 8 pixels and the next byte the last 2. That
        // extra byte is read only when rest is not 0, as it may otherwise lie past the row.
        const int whole = w / perByte, rest = w % perByte;
        for (int y = 0; y < h; ++y) {
            const unsigned char* row = bits + size_t(y) * stride;
            for (int i = 0; i < whole; ++i, out += perByte)
                std::memcpy(out, &byteColours[size_t(row[i]) * perByte], sizeof(unsigned int) * perByte);
            if (rest) {
                std::memcpy(out, &byteColours[size_t(row[whole]) * perByte], sizeof(unsigned int) * rest);
                out += rest;
            }
        }
        return m_pColors;
    }
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = bits + size_t(y) * stride;
        if (bpp == 16) {
            for (int x = 0; x < w; ++x) {
                // The 5-6-5 fields are shifted up with their low bits left zero, so 0xFFFF becomes
                // 0xFFF8FCF8, not full white.
                uint16_t p;
                std::memcpy(&p, row + 2 * x, 2);
                *out++ = 0xFF000000u | (unsigned(p >> 11) << 19) | (unsigned((p >> 5) & 63) << 10) |
                         (unsigned(p & 31) << 3);
            }
        } else {
            // Four pixels from three little-endian words at a time.
            int x = 0;
            for (; x + 4 <= w; x += 4, row += 12, out += 4) {
                uint32_t w0, w1, w2;
                std::memcpy(&w0, row, 4);
                std::memcpy(&w1, row + 4, 4);
                std::memcpy(&w2, row + 8, 4);
                out[0] = 0xFF000000u | (w0 & 0xFFFFFFu);
                // Pixel 1 straddles two words: its blue is the top byte of w0, its green and red
                // the low half of w1.
                out[1] = 0xFF000000u | (w0 >> 24) | ((w1 & 0xFFFFu) << 8);
                out[2] = 0xFF000000u | (w1 >> 16) | ((w2 & 0xFFu) << 16);
                out[3] = 0xFF000000u | (w2 >> 8);
            }
            // Takes the up to three pixels left over; a width of 10 leaves 2 after two rounds of
            // four.
            for (; x < w; ++x, row += 3)
                *out++ = 0xFF000000u + (unsigned(row[2]) << 16) + (unsigned(row[1]) << 8) + row[0];
        }
    }
    return m_pColors;
}

// Takes colours with red in the low byte, row after row without padding. GetColors gives blue in
// the low byte at these depths, so its result passed back unchanged would swap red and blue.
void QlWImage::SetColors(unsigned int count, const unsigned int* colours)
{
    WgBitmapInfo info{};
    if (!WgGetBitmapInfo(GetBitmap(), info) || info.bitsPixel < 16)
        return;
    const int bpp = info.bitsPixel;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return;
    const size_t w = size_t(info.width), h = size_t(info.height), stride = size_t(info.widthBytes);
    const size_t m = count < w * h ? count : w * h;
    // Leaving here also keeps w from being 0 in the divisions at the end, and lets a null array
    // with a count of 0 pass without a log record.
    if (m == 0)
        return;
    if (!colours) {
        QL_LOG_TEXT(LogWarning, 0, "An image given colours without their array");
        return;
    }
    if (!EnsureBits(stride * h))
        return;
    size_t used = 0;
    for (size_t y = 0; y < h && used < m; ++y) {
        unsigned char* row = m_pBits + y * stride;
        // The last row may be partial: with w = 10 and m = 25 the rows take 10, 10 and 5 colours.
        const size_t n = m - used < w ? m - used : w;
        const unsigned int* in = colours + used;
        if (bpp == 16) {
            for (size_t x = 0; x < n; ++x) {
                const unsigned c = in[x];
                // White packs as 31 * 64 + 63 = 2047, shifted by 5 to 65504, and with blue's 31
                // gives 65535.
                const unsigned p = (QlBLUEVAL(c) >> 3) | ((QlREDVAL(c) / 8 * 64 + QlGREENVAL(c) / 4) << 5);
                row[2 * x] = static_cast<unsigned char>(p);
                row[2 * x + 1] = static_cast<unsigned char>(p >> 8);
            }
        } else if (bpp == 24) {
            for (size_t x = 0; x < n; ++x, row += 3) {
                row[0] = QlBLUEVAL(in[x]);
                row[1] = QlGREENVAL(in[x]);
                row[2] = QlREDVAL(in[x]);
            }
        } else {
            // Blue, green, red, 0 in memory: red and blue swapped.
            auto* out = reinterpret_cast<unsigned int*>(row);
            for (size_t x = 0; x < n; ++x) {
                // For example 0x00112233 becomes 0x00332211, stored as the bytes 11, 22, 33, 00.
                const unsigned c = in[x];
                out[x] = ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
            }
        }
        used += n;
    }
    // Full rows count with their padding, the partial one only up to its last pixel, so pixels
    // after it keep their colours. At 24 bits with w = 10, stride 30 and m = 25 this is 2 * 30 + 5
    // * 3 = 75 bytes.
    const size_t written = (m / w) * stride + (m % w) * size_t(bpp / 8);
    SetBits(static_cast<unsigned int>(written), m_pBits);
}

unsigned int QlWImage::GetPixel(int x, int y) const
{
    return WgGetBitmapPixel(GetBitmap(), x, y);
}

unsigned int QlWImage::SetPixel(int x, int y, unsigned int colour)
{
    return WgSetBitmapPixel(GetBitmap(), x, y, colour);
}

unsigned char QlWImage::IsMonochrom() const
{
    WgBitmapInfo info{};
    // An image without a bitmap answers 0, because the depth is tested only after the query
    // succeeds.
    return WgGetBitmapInfo(GetBitmap(), info) && info.bitsPixel == 1;
}

unsigned char QlWImage::Scale(int, int, unsigned char)
{
    return 1;
}

unsigned char QlWImage::PrepareBuffer()
{
    return 1;
}

}  // namespace Qel
