/*
 * Supplies the defaults for an image that keeps no colour array; creating, loading and reading
 * pixels is left to the derived class.
 */
#include "QlImage.h"

namespace Qel {

QlImage::QlImageData::QlImageData()
    : m_nWidth(0), m_nHeight(0), m_nWidthBytes(0), m_btPlanes(1), m_btBitsPixel(0), m_pBits(nullptr)
{
}

QlImage::QlImage() = default;

QlImage::~QlImage() = default;

unsigned int* QlImage::GetColors()
{
    return nullptr;
}

void QlImage::SetColors(unsigned int, const unsigned int*) {}

int QlImage::GetGraphicsType()
{
    return m_nGraphicsType;
}

}  // namespace Qel
