#include "QlGeoReproject.h"

#if defined(QL_GEOMETRY_PROJECT)
#include "Project/QlPrjCoordSys.h"
#endif
#if defined(QL_GEOMETRY_REF_TRANSLATOR)
#include "Project/QlRefTranslator.h"
#endif

namespace Qel {
namespace Detail {

// Without the coordinate-system library (or, for conversions between two
// systems, its reference translator) no such object can be made, so the
// points stay as they are.

namespace {

template <class P>
void Forward(QlPrjCoordSys& prj, P* points, int count)
{
#if defined(QL_GEOMETRY_PROJECT)
    prj.Forward(points, count);
#else
    (void)prj, (void)points, (void)count;
#endif
}

template <class P>
void Inverse(QlPrjCoordSys& prj, P* points, int count)
{
#if defined(QL_GEOMETRY_PROJECT)
    prj.Inverse(points, count);
#else
    (void)prj, (void)points, (void)count;
#endif
}

template <class P>
void Translate(QlRefTranslator& translator, P* points, int count, bool direction)
{
#if defined(QL_GEOMETRY_REF_TRANSLATOR)
    translator.Translate(points, static_cast<long long>(count), direction);
#else
    (void)translator, (void)points, (void)count, (void)direction;
#endif
}

}  // namespace

void PrjForward(QlPrjCoordSys& prj, QlPoint2D* points, int count)
{
    Forward(prj, points, count);
}

void PrjInverse(QlPrjCoordSys& prj, QlPoint2D* points, int count)
{
    Inverse(prj, points, count);
}

void RefTranslate(QlRefTranslator& translator, QlPoint2D* points, int count, bool direction)
{
    Translate(translator, points, count, direction);
}

void PrjForward(QlPrjCoordSys& prj, QlPoint3D* points, int count)
{
    Forward(prj, points, count);
}

void PrjInverse(QlPrjCoordSys& prj, QlPoint3D* points, int count)
{
    Inverse(prj, points, count);
}

void RefTranslate(QlRefTranslator& translator, QlPoint3D* points, int count, bool direction)
{
    Translate(translator, points, count, direction);
}

}  // namespace Detail
}  // namespace Qel
