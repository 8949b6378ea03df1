#include "QlGeoReproject.h"

#if defined(QL_GEOMETRY_PROJECT)
#include "Project/QlPrjCoordSys.h"
#endif

#include <cmath>
#if defined(QL_GEOMETRY_REF_TRANSLATOR)
#include "Project/QlRefTranslator.h"
#endif

namespace Qel {
namespace Detail {

// Without the coordinate-system library (or, for conversions between two
// systems, its reference translator) no such object can be made, so the
// points stay as they are.

void PrjForward(QlPrjCoordSys& prj, QlPoint2D* points, int count)
{
#if defined(QL_GEOMETRY_PROJECT)
    prj.Forward(points, count);
#else
    (void)prj, (void)points, (void)count;
#endif
}

void PrjInverse(QlPrjCoordSys& prj, QlPoint2D* points, int count)
{
#if defined(QL_GEOMETRY_PROJECT)
    prj.Inverse(points, count);
#else
    (void)prj, (void)points, (void)count;
#endif
}

void RefTranslate(QlRefTranslator& translator, QlPoint2D* points, int count, bool direction)
{
#if defined(QL_GEOMETRY_REF_TRANSLATOR)
    translator.Translate(points, static_cast<long long>(count), direction);
#else
    (void)translator, (void)points, (void)count, (void)direction;
#endif
}

bool IsLongitudeLatitude(const QlPrjCoordSys& prj)
{
#if defined(QL_GEOMETRY_PROJECT)
    return prj.GetTypeID() == PCS_EARTH_LONGITUDE_LATITUDE;
#else
    (void)prj;
    return false;
#endif
}

bool EqualAreaForward(const QlPrjCoordSys& prj, const QlRect2D& bounds, QlPoint2D* points, const int* sizes,
                      int parts)
{
#if defined(QL_GEOMETRY_PROJECT)
    const int albers = 43007;
    const int cylinder = 43017;
    const double radians = 0.017453292519943295;
    // The projection parameters are read as degrees, as the translator
    // reads them; so is the estimate of the cone constant.
    QlPrjParams params;
    params.CentralMeridian = (bounds.left + bounds.right) / 2;
    const double n = (std::sin(bounds.top * radians) + std::sin(bounds.bottom * radians)) / 2;
    const bool conic = !(std::fabs(n) < MinConeConstant);
    if (conic) {
        params.StandardParallel1 = bounds.top;
        params.StandardParallel2 = bounds.bottom;
    }
    const int type = conic ? albers : cylinder;
    // A projection that is not configured comes back as another one, which
    // would not keep areas.
    const QlProjection projection(static_cast<tagPJObjectType>(type));
    if (projection.GetProjectionType() != type)
        return false;
    QlPrjCoordSys plane(prj.GetGeoCoordSys(), projection, params);
    QlPoint2D* ring = points;
    for (int i = 0; i < parts; ++i) {
        if (sizes[i] > 0 && !plane.Forward(ring, sizes[i]))
            return false;
        ring += sizes[i] > 0 ? sizes[i] : 0;
    }
    return true;
#else
    (void)prj, (void)bounds, (void)points, (void)sizes, (void)parts;
    return false;
#endif
}

}  // namespace Detail
}  // namespace Qel
