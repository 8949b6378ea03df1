// The calls of the geometry classes into the coordinate-system library, in
// one place: point arrays converted in place, results not looked at.
// Internal to the library.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"
#include "Algorithm/QlRect2D.h"

namespace Qel {

class QlPrjCoordSys;
class QlRefTranslator;

namespace Detail {

// Geographic coordinates to the projected plane (QlPrjCoordSys::Forward).
void PrjForward(QlPrjCoordSys& prj, QlPoint2D* points, int count);
// The projected plane to geographic coordinates (QlPrjCoordSys::Inverse).
void PrjInverse(QlPrjCoordSys& prj, QlPoint2D* points, int count);
// From the translator's source to its destination (direction true) or back.
void RefTranslate(QlRefTranslator& translator, QlPoint2D* points, int count, bool direction);
// Measured points: x and y are projected and z is left alone; the
// translator carries z as the height of its three-dimensional conversion.
void PrjForward(QlPrjCoordSys& prj, QlPoint3D* points, int count);
void PrjInverse(QlPrjCoordSys& prj, QlPoint3D* points, int count);
void RefTranslate(QlRefTranslator& translator, QlPoint3D* points, int count, bool direction);

// Whether prj is the longitude/latitude system (type id 1).
bool IsLongitudeLatitude(const QlPrjCoordSys& prj);
// Rings of longitude/latitude in prj's geographic system onto an
// equal-area plane fitted to their bounds, in place, ring by ring: the
// Albers conic with the bounds' top and bottom as its standard parallels
// and their middle longitude as its central meridian or, where its cone
// constant would fall below MinConeConstant, the cylindrical equal-area on
// the equator. The bounds are passed in the rings' own units. False when a
// point fails or the projection is not configured (the points may then be
// partly projected).
bool EqualAreaForward(const QlPrjCoordSys& prj, const QlRect2D& bounds, QlPoint2D* points, const int* sizes,
                      int parts);
// Near the equator the cone constant n tends to 0: the cone's radii grow as
// 1/n, the plane loses digits, and a region symmetric about the equator
// gives 0/0. Below this bound (a region centred within about 0.057 degrees
// of the equator) the cylinder takes over; both keep areas, so the two
// differ only in rounding.
constexpr double MinConeConstant = 1e-3;

}  // namespace Detail
}  // namespace Qel
