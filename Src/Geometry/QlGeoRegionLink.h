// What the factory and the compound need of the region class, in one place.
// Internal to the library.
#pragma once

#include "Algorithm/QlPoint2D.h"

namespace Qel {

class QlGeometry;
class QlGeoRegion;

namespace RegionLink {

// A new empty region; null while the library has none.
QlGeometry* NewRegion();
// target.Make(source) when both are regions.
void CopyRegion(const QlGeometry& source, QlGeometry& target);
// region.AddSub(points, count).
bool AddRing(QlGeoRegion& region, const QlPoint2D* points, int count);
// member converted to a region; all its points become one ring of region.
// False when the member does not convert.
bool AddConverted(const QlGeometry& member, int segments, QlGeoRegion& region, bool& added);

}  // namespace RegionLink
}  // namespace Qel
