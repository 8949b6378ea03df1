// QlGeoTransParams: the seven parameters of a datum transformation.
//
// Translations of the geocentric origin in metres, rotations about the
// geocentric axes in radians and a scale difference (the scale applied is
// 1 + ScaleDifference), all used as they are.
#pragma once

#include "Base/QlString.h"
#include "VrProjectApi.h"

namespace Qel {

class VRPROJECT_API QlGeoTransParams {
public:
    QlGeoTransParams() = default;
    QlGeoTransParams(const QlGeoTransParams& other) = default;
    QlGeoTransParams& operator=(const QlGeoTransParams& other) = default;
    virtual ~QlGeoTransParams();

    // Each pair equal under qlequal.
    bool operator==(const QlGeoTransParams& other) const;
    bool operator!=(const QlGeoTransParams& other) const { return !(*this == other); }
    // All seven negated, the scale difference included: the parameters of
    // the reverse direction.
    QlGeoTransParams operator-() const;

    // Root "vqm:Parameters" with the seven values in "%.10f"; version 0 is
    // 20070521, the only form written (an empty text for any other).
    QlString ToXML(int version) const;
    // Version 0 or 20070521: the seven children in order; a missing one
    // keeps its value and makes the result false. Other versions read
    // nothing and answer true.
    bool FromXML(const QlString& text, int version);

    double TranslateX = 0;
    double TranslateY = 0;
    double TranslateZ = 0;
    double RotateX = 0;
    double RotateY = 0;
    double RotateZ = 0;
    double ScaleDifference = 0;
};

}  // namespace Qel
