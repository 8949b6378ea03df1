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
    // rectangle, 15 the circle, 19 and 20 the ellipse, 24 the arc (each
    // reports the second code of a pair). Null for every other code.
    static QlGeometry* Create(int type);
};

}  // namespace Qel
