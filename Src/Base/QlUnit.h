// QlUnit: distance and angle unit codes with their names.
//
// A length code is the unit's length in tenths of a millimetre; an angle code
// is 1000000000 plus the unit's size in units of 1e-8 radian.
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

#include <cstdint>

namespace Qel {

class VRBASE_API QlUnit {
public:
    QlUnit() {}
    ~QlUnit() {}

    // 10 for a length code, 20 for an angle code, -1 for any other value.
    static int64_t GetUnitType(int64_t code);
    // The unit's name ("METER" for an unknown code).
    static QlString UnitConvert(int64_t code);
    // The short name ("m" for an unknown code).
    static QlString GetUnitsNameExt(int64_t code);
    // The long English name of a length unit; "meter(s)" otherwise.
    static QlString GetUnitsName(int64_t code);
    // The size of an angle unit in degrees: exact for the units named here
    // (a grad is 0.9), for other angle codes as their 1e-8 radian measure
    // against the degree's (1745329).
    static double AngleInDegrees(int64_t code);
    // The code of a unit name (blanks, tabs and line breaks around it and the
    // case of its letters ignored); 10000 (metre) when the name is unknown.
    static int UnitConvert(QlString name);
};

}  // namespace Qel
