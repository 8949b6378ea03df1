/*
 * Each New method allocates one concrete type of this back-end with the non-throwing new, so a
 * failed allocation comes back as null and callers must test for it. The factory holds no state
 * and keeps no pointer to what it hands out.
 */
#include "QlWGraphicsFactory.h"

#include "QlWDrawingObjects.h"
#include "QlWGraphics.h"
#include "QlWImage.h"

#include <new>

namespace Qel {

QlWGraphicsFactory::QlWGraphicsFactory() = default;

QlWGraphicsFactory::~QlWGraphicsFactory() = default;

int QlWGraphicsFactory::GetType()
{
    return 1;
}

QlString QlWGraphicsFactory::GetName()
{
    return "Windows Graphics Engine";
}

QlGraphics* QlWGraphicsFactory::NewGraphics()
{
    return new (std::nothrow) QlWGraphics;
}

QlBrush* QlWGraphicsFactory::NewBrush()
{
    return new (std::nothrow) QlWBrush;
}

QlFont* QlWGraphicsFactory::NewFont()
{
    return new (std::nothrow) QlWFont;
}

QlImage* QlWGraphicsFactory::NewImage()
{
    return new (std::nothrow) QlWImage;
}

QlPen* QlWGraphicsFactory::NewPen()
{
    return new (std::nothrow) QlWPen;
}

QlRgn* QlWGraphicsFactory::NewRgn()
{
    return new (std::nothrow) QlWRgn;
}

}  // namespace Qel
