// QlWImage: the image of the Windows back-end, a device-dependent bitmap of
// the drawing platform with an optional colour table.
//
// Pixel access and GetColors read the bitmap directly (no context is made
// per pixel); GetColors answers, for 8 bits and fewer, the same colours as
// GetPixel (red in the low byte), for 16, 24 and 32 bits 0xAARRGGBB with
// alpha 255. Load answers FALSE: there is no section of numbered bitmaps.
#pragma once

#include "Graphics/QlImage.h"
#include "Graphics/QlPalette.h"
#include "QlWgdi.h"

namespace Qel {

class QlWImage : public QlImage {
public:
    QlWImage();
    ~QlWImage() override;
    QlWImage(const QlWImage&) = delete;
    QlWImage& operator=(const QlWImage&) = delete;

    // An earlier bitmap of the image's own is released first.
    unsigned char Create(int width, int height, unsigned int planes, unsigned int bitsPerPixel,
                         const QlPalette& palette, const void* bits) override;
    unsigned char Create(const QlImageData& data) override;
    unsigned char CreateCompatibleImage(QlGraphics* reference, int width, int height) override;
    unsigned char DeleteObject() override;
    unsigned char Load(unsigned int resourceId) override;
    unsigned char GetImageData(QlImageData& data) override;
    unsigned int GetBits(unsigned int bytes, void* buffer) const override;
    unsigned int SetBits(unsigned int bytes, const void* buffer) override;
    unsigned int* GetColors() override;
    void SetColors(unsigned int count, const unsigned int* colours) override;
    unsigned int GetPixel(int x, int y) const override;
    unsigned int SetPixel(int x, int y, unsigned int colour) override;
    unsigned char IsMonochrom() const override;
    unsigned char Scale(int width, int height, unsigned char flag) override;
    unsigned char PrepareBuffer() override;

    // Stored without taking ownership.
    void SetNativePalette(Wgdi::WgObject* palette) { m_pNativePalette = palette; }
    Wgdi::WgObject* GetNativePalette() const { return m_pNativePalette; }
    Wgdi::WgObject* GetBitmap() const { return static_cast<Wgdi::WgObject*>(m_pNative); }

private:
    bool EnsureBits(size_t bytes);
    bool EnsureColors(size_t count);

    unsigned char m_bOwnNative = 0;
    QlPalette m_Palette;
    Wgdi::WgObject* m_pNativePalette = nullptr;
    unsigned int* m_pColors = nullptr;
    unsigned char* m_pBits = nullptr;
    size_t m_nColorCapacity = 0;
    size_t m_nBitsSize = 0;
};

}  // namespace Qel
