// QlGeoShapes: the parametric shapes of the library by type code.
//
// The one place that knows which shape class answers which stored type
// code; the geometry factory creates the shapes through it.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoShapes {
public:
    QlGeoShapes() = delete;

    // A new empty shape of the type code, owned by the caller: 11 and 12 the
    // rectangle, 13 the rounded rectangle, 15 the circle, 19 and 20 the
    // ellipse, 21 the pie, 24 the arc, 25 the elliptic arc (each of a pair
    // reports the second code), 27 the cardinal curve, 28 the curve, 29 the
    // B-spline. Null for every other code, 17 among them: the equilateral
    // polygon is only a base for classes of its own.
    static QlGeometry* Create(int type);
};

}  // namespace Qel
