// QlGraphicsFactory: what a graphics back-end hands the graphics manager.
// Each creation operation allocates inside the back-end's module and hands
// the object to the caller, who deletes it through its virtual destructor
// (so the module that allocated it frees it) before the module is
// unloaded; null when the object cannot be allocated.
#pragma once

#include "Base/QlString.h"
#include "VrGraphicsApi.h"

namespace Qel {

class QlBrush;
class QlFont;
class QlGraphics;
class QlImage;
class QlPen;
class QlRgn;

class VRGRAPHICS_API QlGraphicsFactory {
public:
    virtual ~QlGraphicsFactory();
    // The same two answers for the module's lifetime.
    virtual int GetType() = 0;
    virtual QlString GetName() = 0;
    virtual QlGraphics* NewGraphics() = 0;
    virtual QlBrush* NewBrush() = 0;
    virtual QlFont* NewFont() = 0;
    virtual QlImage* NewImage() = 0;
    virtual QlPen* NewPen() = 0;
    virtual QlRgn* NewRgn() = 0;

protected:
    QlGraphicsFactory();
    // A factory has no data: copies copy nothing.
    QlGraphicsFactory(const QlGraphicsFactory&);
    QlGraphicsFactory& operator=(const QlGraphicsFactory&);
};

}  // namespace Qel
