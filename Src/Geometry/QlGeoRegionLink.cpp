/*
 * Forwards to QlGeoRegion when its header is found at compile time; otherwise the same functions
 * are stubs that do nothing and yield null or false, so callers link either way.
 */
#include "QlGeoRegionLink.h"

#include "QlGeometry.h"

#if __has_include("QlGeoRegion.h")
#include "QlGeoRegion.h"
#define QL_HAS_REGION 1
#else
#define QL_HAS_REGION 0
#endif

namespace Qel {
namespace RegionLink {

#if QL_HAS_REGION

QlGeometry* NewRegion()
{
    return new QlGeoRegion;
}

void CopyRegion(const QlGeometry& source, QlGeometry& target)
{
    const QlGeoRegion* from = dynamic_cast<const QlGeoRegion*>(&source);
    QlGeoRegion* to = dynamic_cast<QlGeoRegion*>(&target);
    // A failed cast gives null, so target stays unchanged unless both are regions.
    if (from && to)
        to->Make(*from);
}

bool AddRing(QlGeoRegion& region, const QlPoint2D* points, int count)
{
    return region.AddSub(points, count) != 0;
}

bool AddConverted(const QlGeometry& member, int segments, QlGeoRegion& region, bool& added)
{
    QlGeoRegion converted;
    if (!member.ConvertToRegion(converted, segments))
        return false;
    // A ring that AddSub does not take shows only in added; the return value tells of the
    // conversion alone.
    added = region.AddSub(converted.GetPoints(0), converted.GetPointCount()) != 0;
    return true;
}

#else

QlGeometry* NewRegion()
{
    return nullptr;
}

void CopyRegion(const QlGeometry&, QlGeometry&) {}

bool AddRing(QlGeoRegion&, const QlPoint2D*, int)
{
    return false;
}

// added keeps the caller's value here, as it does when a conversion fails.
bool AddConverted(const QlGeometry&, int, QlGeoRegion&, bool&)
{
    return false;
}

#endif

}  // namespace RegionLink
}  // namespace Qel
