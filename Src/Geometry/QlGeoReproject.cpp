#include "QlGeoReproject.h"

#if defined(QL_GEOMETRY_PROJECT)
#include "Project/QlPrjCoordSys.h"
#include "Project/QlRefTranslator.h"
#endif

namespace Qel {
namespace Detail {

#if defined(QL_GEOMETRY_PROJECT)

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

#else

// Built without the coordinate-system library: no system can be made, so
// the points stay as they are.
void PrjForward(QlPrjCoordSys&, QlPoint2D*, int) {}

void PrjInverse(QlPrjCoordSys&, QlPoint2D*, int) {}

void RefTranslate(QlRefTranslator&, QlPoint2D*, int, bool) {}

#endif

}  // namespace Detail
}  // namespace Qel
