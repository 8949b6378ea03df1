/*
 * Keeps a bitmap in one block of memory and reads and writes single pixels in it. Both Create
 * overloads end in the one taking a record, which drops the old buffer and allocates a zeroed one;
 * pixels are filled in afterwards through SetBits or SetPixel. Record gathers the fields and the
 * buffer's address for ReadPixel, GetImageData and copying. Such a record only borrows the pixels,
 * so it must not be used after the buffer is released.
 */
#include "QlPSImage.h"

#include "Graphics/QlGraphics.h"

#include <climits>
#include <cstring>
#include <new>

namespace Qel {

namespace {

void PSPaletteRGB(const QlPalette& palette, int index, unsigned char rgb[3])
{
    // The palette is only read here; the cast serves the calls to GetData and GetSize.
    QlPalette& p = const_cast<QlPalette&>(palette);
    const QlPalette::QlPaletteEntry* entries = p.GetData();
    if (!entries || index < 0 || index >= p.GetSize()) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    rgb[0] = entries[index].m_btRed;
    rgb[1] = entries[index].m_btGreen;
    rgb[2] = entries[index].m_btBlue;
}

unsigned int PSColour(const unsigned char rgb[3])
{
    // Red 1, green 2 and blue 3 give 0x030201.
    return rgb[0] | (unsigned(rgb[1]) << 8) | (unsigned(rgb[2]) << 16);
}

}  // namespace

QlPSImage::QlPSImage()
{
    m_nGraphicsType = 4;
}

QlPSImage::QlPSImage(const QlPSImage& other) : QlImage(other)
{
    // Starting without a buffer means that Create has nothing to release.
    m_pBits = nullptr;
    m_bOwnsBits = 0;
    if (Create(other.Record())) {
        // The product fits an int because Create refused anything larger for the source. A source
        // without pixels leaves the new buffer zeroed.
        SetBits(static_cast<unsigned int>(other.m_nHeight * other.m_nWidthBytes), other.m_pBits);
    }
}

QlPSImage& QlPSImage::operator=(const QlPSImage& other)
{
    // Without this test, assigning an image to itself would release the pixels before SetBits
    // could copy them.
    if (this != &other) {
        QlImage::operator=(other);
        if (Create(other.Record())) {
            SetBits(static_cast<unsigned int>(other.m_nHeight * other.m_nWidthBytes), other.m_pBits);
        }
    }
    return *this;
}

QlPSImage::~QlPSImage()
{
    FreeBits();
}

// Clearing both fields makes a second call harmless. The size fields stay as they were, so the
// pixel methods test m_pBits and not just the size.
void QlPSImage::FreeBits()
{
    if (m_bOwnsBits) {
        delete[] m_pBits;
    }
    m_pBits = nullptr;
    m_bOwnsBits = 0;
}

QlImage::QlImageData QlPSImage::Record() const
{
    QlImageData data;
    data.m_nWidth = m_nWidth;
    data.m_nHeight = m_nHeight;
    data.m_nWidthBytes = m_nWidthBytes;
    data.m_btPlanes = m_btPlanes;
    data.m_btBitsPixel = m_btBitsPixel;
    data.m_Palette = m_Palette;
    data.m_pBits = m_pBits;
    return data;
}

// Rounds the bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16
// bytes; 10 pixels of 1 bit take 4 bytes.
long long QlPSImage::RowBytes(long long width, long long bitsPerPixel)
{
    if (width < 0 || bitsPerPixel < 0) {
        return -1;
    }
    const long long bytes = ((width * bitsPerPixel + 31) / 32) * 4;
    return bytes > INT_MAX ? -1 : bytes;
}

unsigned char QlPSImage::Create(int width, int height, unsigned int planes, unsigned int bitsPerPixel,
                                const QlPalette& palette, const void*)
{
    QlImageData data;
    data.m_nWidth = width;
    data.m_nHeight = height;
    data.m_btPlanes = static_cast<unsigned char>(planes);
    data.m_btBitsPixel = static_cast<unsigned char>(bitsPerPixel);
    data.m_Palette = palette;
    return Create(data);
}

// The old pixels are gone even when the new size is refused. The record's own pixel pointer is not
// used.
unsigned char QlPSImage::Create(const QlImageData& data)
{
    FreeBits();
    // The row length is worked out anew and the record's m_nWidthBytes ignored, so the buffer
    // always matches this class's row alignment.
    const long long rowBytes = RowBytes(data.m_nWidth, data.m_btBitsPixel);
    // Each factor fits an int, so the 64-bit product cannot overflow before it is checked; a
    // refused row length of -1 is caught by its own test.
    const long long total = rowBytes * static_cast<long long>(data.m_nHeight);
    m_Palette = data.m_Palette;
    if (rowBytes < 0 || data.m_nHeight < 0 || total > INT_MAX) {
        // A zero size keeps every later bounds check from letting a pixel through.
        m_nWidth = m_nHeight = m_nWidthBytes = 0;
        return 0;
    }
    m_nWidth = data.m_nWidth;
    m_nHeight = data.m_nHeight;
    m_btPlanes = data.m_btPlanes;
    m_btBitsPixel = data.m_btBitsPixel;
    m_nWidthBytes = static_cast<int>(rowBytes);
    // A zero width, height or depth succeeds without a buffer, so a return of 1 does not promise
    // that there are pixels.
    if (total > 0) {
        m_pBits = new (std::nothrow) unsigned char[static_cast<size_t>(total)]();
        if (!m_pBits) {
            m_nWidth = m_nHeight = m_nWidthBytes = 0;
            return 0;
        }
        m_bOwnsBits = 1;
    }
    return 1;
}

// Takes depth and palette from the image currently in the reference device, or the record's
// defaults when there is none. The new image has pixels of its own, all zero.
unsigned char QlPSImage::CreateCompatibleImage(QlGraphics* reference, int width, int height)
{
    QlImageData data;
    QlImage* image = reference ? reference->GetCurrentImage() : nullptr;
    if (image) {
        image->GetImageData(data);
    }
    data.m_nWidth = width;
    data.m_nHeight = height;
    return Create(data);
}

unsigned char QlPSImage::DeleteObject()
{
    FreeBits();
    return 1;
}

unsigned char QlPSImage::Load(unsigned int)
{
    return 1;
}

unsigned char QlPSImage::GetImageData(QlImageData& data)
{
    // The pixel pointer in the record still belongs to this image, and the caller must not delete
    // it.
    data = Record();
    return 1;
}

unsigned int QlPSImage::GetBits(unsigned int bytes, void* buffer) const
{
    if (!buffer || !m_pBits) {
        return 0;
    }
    const unsigned int size = static_cast<unsigned int>(m_nHeight) * static_cast<unsigned int>(m_nWidthBytes);
    const unsigned int n = bytes < size ? bytes : size;
    std::memcpy(buffer, m_pBits, n);
    return n;
}

unsigned int QlPSImage::SetBits(unsigned int bytes, const void* buffer)
{
    if (!buffer || !m_pBits) {
        return 0;
    }
    const unsigned int size = static_cast<unsigned int>(m_nHeight) * static_cast<unsigned int>(m_nWidthBytes);
    const unsigned int n = bytes < size ? bytes : size;
    // The source may overlap this image's own buffer, as it can when it comes from GetImageData,
    // so memcpy would not do.
    std::memmove(m_pBits, buffer, n);
    return n;
}

// Works on any record, not just this class's own, so each depth checks again that the pixel lies
// within the row length the record states.
bool QlPSImage::ReadPixel(const QlImageData& data, int x, int y, unsigned char rgb[3], unsigned char* alpha)
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    if (alpha) {
        *alpha = 0;
    }
    if (!data.m_pBits || x < 0 || y < 0 || x >= data.m_nWidth || y >= data.m_nHeight || data.m_nWidthBytes <= 0) {
        return false;
    }
    const unsigned char* row = static_cast<const unsigned char*>(data.m_pBits) + static_cast<size_t>(y) * data.m_nWidthBytes;
    const size_t bytes = static_cast<size_t>(data.m_nWidthBytes);
    switch (data.m_btBitsPixel) {
    case 1:
        if (static_cast<size_t>(x) / 8 >= bytes) return false;
        // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted down by 5.
        PSPaletteRGB(data.m_Palette, (row[x / 8] >> (7 - x % 8)) & 1, rgb);
        return true;
    case 4:
        if (static_cast<size_t>(x) / 2 >= bytes) return false;
        // An even x is in the upper four bits, an odd one in the lower.
        PSPaletteRGB(data.m_Palette, x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15, rgb);
        return true;
    case 8:
        if (static_cast<size_t>(x) >= bytes) return false;
        PSPaletteRGB(data.m_Palette, row[x], rgb);
        return true;
    case 16: {
        if (2 * static_cast<size_t>(x) + 2 > bytes) return false;
        const unsigned int v = row[2 * x] | (unsigned(row[2 * x + 1]) << 8);
        // Stretches 5 and 6 bits to the full range, so 31 becomes 255 and 16 becomes 131; the
        // division rounds down.
        rgb[0] = static_cast<unsigned char>(((v >> 11) & 31) * 255 / 31);
        rgb[1] = static_cast<unsigned char>(((v >> 5) & 63) * 255 / 63);
        rgb[2] = static_cast<unsigned char>((v & 31) * 255 / 31);
        return true;
    }
    case 24:
    case 32: {
        const size_t step = data.m_btBitsPixel / 8;
        if (step * x + step > bytes) return false;
        const unsigned char* p = row + step * x;
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
        // A 24-bit pixel has no alpha byte, so the 0 set at the start stands.
        if (alpha && step == 4) {
            *alpha = p[3];
        }
        return true;
    }
    default:
        PSPaletteRGB(data.m_Palette, y, rgb);
        return true;
    }
}

unsigned int QlPSImage::GetPixel(int x, int y) const
{
    unsigned char rgb[3];
    unsigned char alpha = 0;
    if (!ReadPixel(Record(), x, y, rgb, &alpha)) {
        return 0;
    }
    return PSColour(rgb) | (unsigned(alpha) << 24);
}

// Up to 8 bits the value is stored as an index without looking at the palette, although GetPixel
// returns the palette's colour for the same pixel.
unsigned int QlPSImage::SetPixel(int x, int y, unsigned int colour)
{
    if (!m_pBits || x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) {
        return 0;
    }
    unsigned char* row = Row(y);
    unsigned int previous = 0;
    switch (m_btBitsPixel) {
    case 1: {
        const int shift = 7 - x % 8;
        previous = (row[x / 8] >> shift) & 1;
        // Clears the pixel's bit and then puts in the lowest bit of the value, leaving its seven
        // neighbours alone.
        row[x / 8] = static_cast<unsigned char>((row[x / 8] & ~(1 << shift)) | ((colour & 1) << shift));
        break;
    }
    case 4: {
        const int shift = x % 2 == 0 ? 4 : 0;
        previous = (row[x / 2] >> shift) & 15;
        row[x / 2] = static_cast<unsigned char>((row[x / 2] & ~(15 << shift)) | ((colour & 15) << shift));
        break;
    }
    case 8:
        previous = row[x];
        row[x] = static_cast<unsigned char>(colour);
        break;
    case 16: {
        // The old colour must be read before the bytes are overwritten.
        previous = GetPixel(x, y);
        const unsigned int r = colour & 0xffu, g = (colour >> 8) & 0xffu, b = (colour >> 16) & 0xffu;
        // Adding 127 rounds to the nearest step, so a colour read by GetPixel goes back unchanged:
        // 16 reads as 131, and (131 * 31 + 127) / 255 is 16 again.
        const unsigned int v = ((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255);
        row[2 * x] = static_cast<unsigned char>(v);
        row[2 * x + 1] = static_cast<unsigned char>(v >> 8);
        break;
    }
    case 24:
    case 32: {
        previous = GetPixel(x, y);
        unsigned char* p = row + (m_btBitsPixel / 8) * static_cast<size_t>(x);
        p[0] = static_cast<unsigned char>(colour >> 16);
        p[1] = static_cast<unsigned char>(colour >> 8);
        p[2] = static_cast<unsigned char>(colour);
        if (m_btBitsPixel == 32) {
            // Alpha comes from the top byte, so a plain colour without one stores 0.
            p[3] = static_cast<unsigned char>(colour >> 24);
        }
        break;
    }
    default:
        break;  // no pixel layout to write into
    }
    return previous;
}

unsigned char QlPSImage::IsMonochrom() const
{
    return m_btBitsPixel == 1;
}

unsigned char QlPSImage::Scale(int, int, unsigned char)
{
    return 1;
}

unsigned char QlPSImage::PrepareBuffer()
{
    return 1;
}

}  // namespace Qel
