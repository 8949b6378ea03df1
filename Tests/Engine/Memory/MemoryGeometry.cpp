/*
 * Copies a geometry by choosing its class from the type code and calling that class's copy
 * constructor. The code alone does not decide: Copy also compares the dynamic class and gives null
 * on a mismatch, so callers must expect null.
 */
#include "MemoryGeometry.h"

#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoEllipse.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoText.h"

#if __has_include("Geometry/QlGeoRegion.h")
#include "Geometry/QlGeoRegion.h"
// Set only where the region header exists; without it the region case is left out and regions fall
// to the default, which returns null.
#define MEMORY_ENGINE_HAS_REGION 1
#endif

#include <typeinfo>

namespace MemoryEngine {

using namespace Qel;

namespace {

// Only an object of exactly that class: another class may report the same
// type code.
template <class T>
QlGeometry* Copy(const QlGeometry& geometry)
{
    // typeid looks at the object's real class, so a derived object is refused here rather than
    // sliced to T by the copy below.
    if (typeid(geometry) != typeid(T))
        return nullptr;
    return new T(static_cast<const T&>(geometry));
}

}  // namespace

// By the type code, through the copy constructor of the class that reports
// it.
QlGeometry* CloneGeometry(const QlGeometry& geometry)
{
    switch (geometry.GetType()) {
    case QlGeometry::GeoPoint:
        return Copy<QlGeoPoint>(geometry);
    case QlGeometry::GeoMultiPoint:
        return Copy<QlGeoMultiPoint>(geometry);
    case QlGeometry::GeoLine:
        return Copy<QlGeoLine>(geometry);
#ifdef MEMORY_ENGINE_HAS_REGION
    case QlGeometry::GeoRegion:
        return Copy<QlGeoRegion>(geometry);
#endif
    case QlGeometry::GeoText:
        return Copy<QlGeoText>(geometry);
    case QlGeometry::GeoRect:
        return Copy<QlGeoRect>(geometry);
    case QlGeometry::GeoCircle:
        return Copy<QlGeoCircle>(geometry);
    case QlGeometry::GeoEllipse:
        return Copy<QlGeoEllipse>(geometry);
    case QlGeometry::GeoArc:
        return Copy<QlGeoArc>(geometry);
    case QlGeometry::GeoLineM:
        return Copy<QlGeoLineM>(geometry);
    default:
        return nullptr;
    }
}

}  // namespace MemoryEngine
