// The calls of the geometry classes into the coordinate-system library, in
// one place: point arrays converted in place, results not looked at.
// Internal to the library.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"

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

}  // namespace Detail
}  // namespace Qel
