/*
 * Passes point arrays straight to the projection and translator classes, and adds one routine with
 * logic of its own, EqualAreaForward. The forwarding calls drop what the library returns, so a
 * caller cannot learn from them that a point failed. EqualAreaForward does test each projected
 * ring and reports failure.
 */
#include "QlGeoReproject.h"

#include "Project/QlPrjCoordSys.h"
#include "Project/QlRefTranslator.h"

#include <cmath>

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

bool IsLongitudeLatitude(const QlPrjCoordSys& prj)
{
    return prj.GetTypeID() == PCS_EARTH_LONGITUDE_LATITUDE;
}

bool EqualAreaForward(const QlPrjCoordSys& prj, const QlRect2D& bounds, QlPoint2D* points, const int* sizes,
                      int parts)
{
    const int albers = 43007;
    const int cylinder = 43017;
    const double radians = 0.017453292519943295;
    // The projection parameters are read as degrees, as the translator
    // reads them; so is the estimate of the cone constant.
    QlPrjParams params;
    // Bounds from 100 to 110 give a central meridian of 105.
    params.CentralMeridian = (bounds.left + bounds.right) / 2;
    // Top 30 and bottom 10 give (0.5 + 0.1736) / 2 = 0.337, so the cone is used; top 5 and bottom
    // -5 cancel to 0 and select the cylinder.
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
        // The rings lie back to back, and an empty one takes no room: sizes 4, 0, 5 start at
        // points 0, 4 and 4.
        ring += sizes[i] > 0 ? sizes[i] : 0;
    }
    return true;
}

}  // namespace Detail
}  // namespace Qel
