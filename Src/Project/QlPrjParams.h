// QlPrjParams: the ten numeric parameters of a map projection.
//
// Angles are in degrees, the false origin in metres; nothing is checked. The
// projection translator converts the angles to radians when it binds them.
#pragma once

#include "Base/QlString.h"
#include "VrProjectApi.h"

namespace Qel {

class VRPROJECT_API QlPrjParams {
public:
    QlPrjParams() = default;
    QlPrjParams(const QlPrjParams& other) = default;
    QlPrjParams& operator=(const QlPrjParams& other) = default;
    virtual ~QlPrjParams();

    // Each pair equal under qlequal.
    bool operator==(const QlPrjParams& other) const;
    bool operator!=(const QlPrjParams& other) const { return !(*this == other); }

    // Root "vqm:Parameters" with the ten values; an empty text for versions
    // other than 20031211 and 20050303 on (0 standing for 20050303).
    QlString ToXML(int version) const;
    // True when every expected element was found; a missing element leaves
    // its value and the others are still read.
    bool FromXML(const QlString& xml, int version);

    double FalseEasting = 0;
    double FalseNorthing = 0;
    double CentralMeridian = 0;
    double CentralParallel = 0;
    double StandardParallel1 = 0;
    double StandardParallel2 = 0;
    double ScaleFactor = 0;
    double Azimuth = 0;
    double FirstPointLongitude = 0;
    double SecondPointLongitude = 0;
};

}  // namespace Qel
