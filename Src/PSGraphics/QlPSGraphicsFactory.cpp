/*
 * Builds the PostScript back-end's device and drawing objects on request. Each comes from the
 * non-throwing new, so a failed allocation reaches the caller as a null pointer, and the factory
 * keeps no reference to what it returns.
 */
#include "QlPSGraphicsFactory.h"

#include "QlPSGraphics.h"
#include "QlPSImage.h"
#include "QlPSObjects.h"

#include <new>

namespace Qel {

QlPSGraphicsFactory::QlPSGraphicsFactory() = default;

QlPSGraphicsFactory::~QlPSGraphicsFactory() = default;

int QlPSGraphicsFactory::GetType()
{
    // Pens, fonts and images of this back-end carry the same number, and TextOut refuses a font
    // with another.
    return 4;
}

QlString QlPSGraphicsFactory::GetName()
{
    return "PostScript Graphics Engine";
}

QlGraphics* QlPSGraphicsFactory::NewGraphics()
{
    return new (std::nothrow) QlPSGraphics;
}

QlBrush* QlPSGraphicsFactory::NewBrush()
{
    return new (std::nothrow) QlPSBrush;
}

QlFont* QlPSGraphicsFactory::NewFont()
{
    return new (std::nothrow) QlPSFont;
}

QlImage* QlPSGraphicsFactory::NewImage()
{
    return new (std::nothrow) QlPSImage;
}

QlPen* QlPSGraphicsFactory::NewPen()
{
    return new (std::nothrow) QlPSPen;
}

QlRgn* QlPSGraphicsFactory::NewRgn()
{
    return new (std::nothrow) QlPSRgn;
}

}  // namespace Qel
