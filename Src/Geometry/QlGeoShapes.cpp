/*
 * Turns a numeric type code into a default-constructed shape through one stateless switch, so
 * repeated calls give separate objects.
 */
#include "QlGeoShapes.h"

#include "QlGeoArc.h"
#include "QlGeoBSpline.h"
#include "QlGeoCardinal.h"
#include "QlGeoCircle.h"
#include "QlGeoCurve.h"
#include "QlGeoEllipse.h"
#include "QlGeoEllipticArc.h"
#include "QlGeoPie.h"
#include "QlGeoRect.h"
#include "QlGeoRectRound.h"

namespace Qel {

QlGeometry* QlGeoShapes::Create(int type)
{
    switch (type) {
    // Shares the return below: Create(11) builds the same class as Create(12), whose reported type
    // then differs from the 11 requested.
    case 11:
    case QlGeometry::GeoRect: return new QlGeoRect;
    case QlGeometry::GeoRectRound: return new QlGeoRectRound;
    case QlGeometry::GeoCircle: return new QlGeoCircle;
    case 19:
    case QlGeometry::GeoEllipse: return new QlGeoEllipse;
    case QlGeometry::GeoPie: return new QlGeoPie;
    case QlGeometry::GeoArc: return new QlGeoArc;
    case QlGeometry::GeoEllipticArc: return new QlGeoEllipticArc;
    case QlGeometry::GeoCardinal: return new QlGeoCardinal;
    case QlGeometry::GeoCurve: return new QlGeoCurve;
    case QlGeometry::GeoBSpline: return new QlGeoBSpline;
    // An unknown code raises no error, so callers must test for null; a new shape class needs its
    // own case above.
    default: return nullptr;
    }
}

}  // namespace Qel
