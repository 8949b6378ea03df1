#include "QlGeoShapes.h"

#include "QlGeoArc.h"
#include "QlGeoCircle.h"
#include "QlGeoEllipse.h"
#include "QlGeoRect.h"

namespace Qel {

QlGeometry* QlGeoShapes::Create(int type)
{
    switch (type) {
    case 11:
    case QlGeometry::GeoRect: return new QlGeoRect;
    case QlGeometry::GeoCircle: return new QlGeoCircle;
    case 19:
    case QlGeometry::GeoEllipse: return new QlGeoEllipse;
    case QlGeometry::GeoArc: return new QlGeoArc;
    default: return nullptr;
    }
}

}  // namespace Qel
