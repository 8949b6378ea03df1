// QlGeoPath: the name of the geometry type 41 ("GeoPath"). It adds nothing
// to QlGeometry and leaves its operations abstract, so no object of it is
// made and the factory answers null for its code.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoPath : public QlGeometry {
public:
    QlGeoPath();
    QlGeoPath(const QlGeoPath& other);
    ~QlGeoPath() override;
};

}  // namespace Qel
