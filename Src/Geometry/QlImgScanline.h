// QlImgScanline: one row of raster pixels of one pixel format, used to move
// rows between a raster block and a file or a codec.
//
// Its width in bytes is computed, (bits per pixel · width + 7) / 8 without
// alignment; the byte array is sized apart with SetWidthBytes. Pixels are
// addressed as in a block row (1 bit: the first pixel in the most significant
// bit; 4 bits: even x in the high nibble; wider numbers little-endian). No
// access checks its index: the caller keeps x inside the sized array.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlToolkit.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlImgScanline {
public:
    QlImgScanline() = default;
    QlImgScanline(const QlImgScanline& other) = default;
    QlImgScanline& operator=(const QlImgScanline& other) = default;
    ~QlImgScanline() = default;

    PixelFormat GetPixelFormat() const { return m_format; }
    void SetPixelFormat(PixelFormat format) { m_format = format; }
    int GetWidth() const { return m_nWidth; }
    void SetWidth(int width) { m_nWidth = width; }
    // (bits per pixel · width + 7) / 8.
    int GetWidthBytes() const;
    // Resizes the byte array to n bytes; new bytes are 0.
    void SetWidthBytes(int n);

    // The bytes of the row (null while the array is empty) and their count.
    unsigned char* GetData() { return m_data.GetData(); }
    const unsigned char* GetData() const { return m_data.GetData(); }
    int GetByteSize() const { return m_data.GetSize(); }

    // Pixels: 16 bits as the word stored, 24 and 32 bits as first byte << 16,
    // second << 8, third (and fourth << 24), 64 bits as the low 32 bits, 3200
    // and 6400 as the number truncated. Other formats read 0; writing them
    // does nothing and answers true.
    int GetPixel(int x) const;
    unsigned char SetPixel(int x, int value);
    // Values: see QlImgBlock::GetValue; 64 bits as the 64-bit integer. Other
    // formats read 0 and refuse a write.
    double GetValue(int x) const;
    unsigned char SetValue(int x, double value);

    // Exchanges the first and third component of every whole pixel of the
    // byte array: bytes for 24 and 32 bits, 16-bit words for 48 and 64.
    void SwapBlueRed();
    // Reverses the whole byte array of an 8-bit row; other formats stay.
    void SwapLeftRight();

private:
    QlArray<unsigned char> m_data;
    PixelFormat m_format = IPF_MONO;
    int m_nWidth = 0;
};

}  // namespace Qel
