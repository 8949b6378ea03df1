// QlPSImage: the image of the PostScript back-end, a device-independent
// bitmap in memory: rows aligned to 32 bits, from the top, pixels of 1, 4 or
// 8 bits (palette indices), 16 bits (5-6-5), 24 bits (blue, green, red) or
// 32 bits (blue, green, red, alpha). The pixel buffer always holds
// height times bytes per row bytes, zeroed when made.
#pragma once

#include "Graphics/QlImage.h"

namespace Qel {

class QlPSImage : public QlImage {
public:
    QlPSImage();
    // A copy has pixels of its own.
    QlPSImage(const QlPSImage& other);
    QlPSImage& operator=(const QlPSImage& other);
    ~QlPSImage() override;

    // The pixels given are not copied (SetBits does that).
    unsigned char Create(int width, int height, unsigned int planes, unsigned int bitsPerPixel,
                         const QlPalette& palette, const void* bits) override;
    // FALSE, keeping no pixels, for a negative size or one too large.
    unsigned char Create(const QlImageData& data) override;
    unsigned char CreateCompatibleImage(QlGraphics* reference, int width, int height) override;
    unsigned char DeleteObject() override;
    unsigned char Load(unsigned int resourceId) override;  // TRUE, loads nothing
    unsigned char GetImageData(QlImageData& data) override;
    // Both copy at most height times bytes per row bytes and return the
    // count copied.
    unsigned int GetBits(unsigned int bytes, void* buffer) const override;
    unsigned int SetBits(unsigned int bytes, const void* buffer) override;
    // The colour of a pixel (red in the low byte; alpha in the top byte of
    // 32-bit pixels); 0 outside the image.
    unsigned int GetPixel(int x, int y) const override;
    // Stores a palette index (1, 4, 8 bits) or a colour (16, 24, 32 bits) and
    // returns what it replaced in the same form; 0 outside the image.
    unsigned int SetPixel(int x, int y, unsigned int colour) override;
    unsigned char IsMonochrom() const override;
    unsigned char Scale(int width, int height, unsigned char flag) override;
    unsigned char PrepareBuffer() override;

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetWidthBytes() const { return m_nWidthBytes; }
    int GetBitsPixel() const { return m_btBitsPixel; }
    const unsigned char* GetPixels() const { return m_pBits; }

    // Bytes per row of a width and depth, rows aligned to 32 bits; -1 when
    // that or the whole image of that height does not fit an int.
    static long long RowBytes(long long width, long long bitsPerPixel);
    // Red, green and blue of pixel (x, y) of an image record; false (rgb
    // black) outside the record or without pixels. Palette indices beyond
    // the palette are black; an unknown depth takes the palette entry y.
    static bool ReadPixel(const QlImageData& data, int x, int y, unsigned char rgb[3], unsigned char* alpha = nullptr);

protected:
    void FreeBits();
    unsigned char* Row(int y) const { return m_pBits + static_cast<size_t>(y) * m_nWidthBytes; }
    QlImageData Record() const;

    unsigned char m_bOwnsBits = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nWidthBytes = 0;
    unsigned char m_btPlanes = 1;
    unsigned char m_btBitsPixel = 24;
    QlPalette m_Palette;
    unsigned char* m_pBits = nullptr;
};

}  // namespace Qel
