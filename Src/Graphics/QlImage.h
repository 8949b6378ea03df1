// QlImage: the abstract image (bitmap) of a drawing device, with the data
// record through which images are created and read.
#pragma once

#include "QlPalette.h"
#include "VrGraphicsApi.h"

namespace Qel {

class QlGraphics;

class VRGRAPHICS_API QlImage {
public:
    struct VRGRAPHICS_API QlImageData {
        QlImageData();

        int m_nWidth;          // pixels
        int m_nHeight;         // pixels
        int m_nWidthBytes;     // bytes per row
        unsigned char m_btPlanes;
        unsigned char m_btBitsPixel;
        QlPalette m_Palette;
        void* m_pBits;  // the pixel rows, not owned
    };

    virtual ~QlImage();
    virtual unsigned char Create(int width, int height, unsigned int planes, unsigned int bitsPerPixel,
                                 const QlPalette& palette, const void* bits) = 0;
    virtual unsigned char Create(const QlImageData& data) = 0;
    virtual unsigned char CreateCompatibleImage(QlGraphics* reference, int width, int height) = 0;
    virtual unsigned char DeleteObject() = 0;
    virtual unsigned char Load(unsigned int resourceId) = 0;
    virtual unsigned char GetImageData(QlImageData& data) = 0;
    // The bytes copied.
    virtual unsigned int GetBits(unsigned int bytes, void* buffer) const = 0;
    virtual unsigned int SetBits(unsigned int bytes, const void* buffer) = 0;
    // The pixels as colours, kept by the image; the base has none (null).
    virtual unsigned int* GetColors();
    // The base changes nothing.
    virtual void SetColors(unsigned int count, const unsigned int* colours);
    virtual unsigned int GetPixel(int x, int y) const = 0;
    virtual unsigned int SetPixel(int x, int y, unsigned int colour) = 0;
    virtual unsigned char IsMonochrom() const = 0;
    virtual unsigned char Scale(int width, int height, unsigned char flag) = 0;
    virtual int GetGraphicsType();
    virtual unsigned char PrepareBuffer() = 0;

    void* GetNative() const { return m_pNative; }
    void SetNative(void* native) { m_pNative = native; }
    unsigned int GetTransparentColor() const { return m_nTransparentColor; }
    void SetTransparentColor(unsigned int colour) { m_nTransparentColor = colour; }

protected:
    QlImage();
    QlImage(const QlImage&) = default;
    QlImage& operator=(const QlImage&) = default;

    void* m_pNative = nullptr;
    unsigned int m_nTransparentColor = 0;  // black until set
    int m_nGraphicsType = 0;
};

}  // namespace Qel
