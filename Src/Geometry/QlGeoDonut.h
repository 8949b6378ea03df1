// QlGeoDonut: the name of the geometry type 31 ("GeoDonut"). It adds nothing
// to QlGeometry and leaves its operations abstract, so no object of it is
// made and the factory answers null for its code.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoDonut : public QlGeometry {
public:
    QlGeoDonut();
    QlGeoDonut(const QlGeoDonut& other);
    ~QlGeoDonut() override;
};

}  // namespace Qel
