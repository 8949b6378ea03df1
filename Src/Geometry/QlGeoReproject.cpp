#include "QlGeoReproject.h"

#include "Project/QlPrjCoordSys.h"
#include "Project/QlRefTranslator.h"

namespace Qel {
namespace Detail {

void PrjForward(QlPrjCoordSys& prj, QlPoint2D* points, int count)
{
    prj.Forward(points, count);
}

void PrjInverse(QlPrjCoordSys& prj, QlPoint2D* points, int count)
{
    prj.Inverse(points, count);
}

void RefTranslate(QlRefTranslator& translator, QlPoint2D* points, int count, bool direction)
{
    translator.Translate(points, static_cast<long long>(count), direction);
}

void PrjForward(QlPrjCoordSys& prj, QlPoint3D* points, int count)
{
    prj.Forward(points, count);
}

void PrjInverse(QlPrjCoordSys& prj, QlPoint3D* points, int count)
{
    prj.Inverse(points, count);
}

void RefTranslate(QlRefTranslator& translator, QlPoint3D* points, int count, bool direction)
{
    translator.Translate(points, static_cast<long long>(count), direction);
}

}  // namespace Detail
}  // namespace Qel
