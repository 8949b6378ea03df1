// QlPSGraphicsFactory: what the PostScript back-end hands the graphics
// manager (type 4, "PostScript Graphics Engine"): its device and drawing
// objects, owned by the caller.
#pragma once

#include "Graphics/QlGraphicsFactory.h"

namespace Qel {

class QlPSGraphicsFactory : public QlGraphicsFactory {
public:
    QlPSGraphicsFactory();
    ~QlPSGraphicsFactory() override;

    int GetType() override;
    QlString GetName() override;
    QlGraphics* NewGraphics() override;
    QlBrush* NewBrush() override;
    QlFont* NewFont() override;
    QlImage* NewImage() override;
    QlPen* NewPen() override;
    QlRgn* NewRgn() override;
};

}  // namespace Qel
