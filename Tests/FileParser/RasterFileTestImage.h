// A QlImage held in memory for the raster writers' direct output tests:
// rows of widthBytes bytes, top row first.
#pragma once

#include <cstring>
#include <vector>

#include "Graphics/QlImage.h"

namespace RasterFileTest {

// Pairs an image header with a zero-filled byte buffer so that writers can be tested without a
// graphics device. A test fills pixels through Row and colours through Palette; the writer then
// reads them through GetImageData, which lends a pointer, or GetBits, which copies.
class MemoryImage : public Qel::QlImage {
public:
    MemoryImage(int width, int height, int bits, int widthBytes)
    {
        m_data.m_nWidth = width;
        m_data.m_nHeight = height;
        m_data.m_nWidthBytes = widthBytes;
        m_data.m_btPlanes = 1;
        m_data.m_btBitsPixel = static_cast<unsigned char>(bits);
        // widthBytes is taken as given: 10 pixels at 24 bits need at least 30.
        m_bits.assign(static_cast<size_t>(widthBytes) * height, 0);
    }
    // y is not checked; with 32-byte rows, Row(2) starts at byte 64.
    unsigned char* Row(int y) { return m_bits.data() + static_cast<size_t>(y) * m_data.m_nWidthBytes; }
    Qel::QlPalette& Palette() { return m_data.m_Palette; }
    // Makes GetBits return 0 and leave the buffer untouched, while GetImageData still succeeds.
    bool m_bFailBits = false;

    unsigned char Create(int, int, unsigned int, unsigned int, const Qel::QlPalette&, const void*) override { return 0; }
    unsigned char Create(const QlImageData&) override { return 0; }
    unsigned char CreateCompatibleImage(Qel::QlGraphics*, int, int) override { return 0; }
    unsigned char DeleteObject() override { return 1; }
    unsigned char Load(unsigned int) override { return 0; }
    unsigned char GetImageData(QlImageData& data) override
    {
        data = m_data;
        // Points into this object's vector, so it must not outlive the image or be freed.
        data.m_pBits = m_bits.data();
        return 1;
    }
    unsigned int GetBits(unsigned int bytes, void* buffer) const override
    {
        if (m_bFailBits)
            return 0;
        // Asking for 100 bytes of a 96-byte image copies and returns 96.
        const unsigned int n = bytes < m_bits.size() ? bytes : static_cast<unsigned int>(m_bits.size());
        memcpy(buffer, m_bits.data(), n);
        return n;
    }
    unsigned int SetBits(unsigned int, const void*) override { return 0; }
    unsigned int GetPixel(int, int) const override { return 0; }
    unsigned int SetPixel(int, int, unsigned int) override { return 0; }
    unsigned char IsMonochrom() const override { return m_data.m_btBitsPixel == 1; }
    unsigned char Scale(int, int, unsigned char) override { return 0; }
    unsigned char PrepareBuffer() override { return 1; }

private:
    QlImageData m_data;
    std::vector<unsigned char> m_bits;
};

}  // namespace RasterFileTest
