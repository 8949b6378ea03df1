// QlGeoLwpline: the name of the geometry type 34 ("GeoLwpline"). It adds nothing
// to QlGeometry and leaves its operations abstract, so no object of it is
// made and the factory answers null for its code.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoLwpline : public QlGeometry {
public:
    QlGeoLwpline();
    QlGeoLwpline(const QlGeoLwpline& other);
    ~QlGeoLwpline() override;
};

}  // namespace Qel
