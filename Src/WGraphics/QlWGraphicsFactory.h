// QlWGraphicsFactory: what the Windows back-end hands the graphics manager
// (type 1, "Windows Graphics Engine"): its device, image and drawing
// objects, owned by the caller.
#pragma once

#include "Graphics/QlGraphicsFactory.h"

namespace Qel {

class QlWGraphicsFactory : public QlGraphicsFactory {
public:
    QlWGraphicsFactory();
    ~QlWGraphicsFactory() override;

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
