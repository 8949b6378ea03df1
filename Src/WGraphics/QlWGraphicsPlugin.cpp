// The entry point of the Windows back-end's module VrWGraphics200.qlx.
#include "Graphics/QlGraphicsPlugin.h"
#include "QlWGraphicsFactory.h"

#include <new>

QL_QLX_EXPORT Qel::QlGraphicsFactory* CreateGraphicsFactory()
{
    return new (std::nothrow) Qel::QlWGraphicsFactory;
}
