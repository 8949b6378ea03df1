// The entry point of the PostScript back-end's module VrPSGraphics200.qlx.
#include "Graphics/QlGraphicsPlugin.h"
#include "QlPSGraphicsFactory.h"

#include <new>

QL_QLX_EXPORT Qel::QlGraphicsFactory* CreateGraphicsFactory()
{
    return new (std::nothrow) Qel::QlPSGraphicsFactory;
}
