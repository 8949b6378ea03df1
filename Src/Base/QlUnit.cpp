/*
 * Looks up measuring units in one constant table, by code or by name. The queries by code share
 * Find, which answers an unlisted code with the metre's names and type -1, so GetUnitType is the
 * one that reveals it.
 */
#include "QlUnit.h"

namespace Qel {

namespace {

struct UnitName {
    int64_t code;
    int64_t type;
    const char* name;
    const char* shortName;
    const char* longName;
    // An angle unit's exact size in degrees (its code keeps 1e-8 radian).
    double degrees;
};

const double kRadianDegrees = 57.295779513082320876798;

// A length code counts tenths of a millimetre: 254 is an inch of 25.4 mm. An angle code is
// 1000000000 plus the radians times 1e8: a degree, 0.01745329 radian, is 1001745329.
const UnitName kUnits[] = {
    {10, 10, "MILIMETER", "mm", "milimeter(s)", 0},
    {100, 10, "CENTIMETER", "cm", "centimeter(s)", 0},
    {254, 10, "INCH", "in", "inch(es)", 0},
    {1000, 10, "DECIMETER", "dm", "decimeter(s)", 0},
    {3048, 10, "FOOT", "ft", "foot(feet)", 0},
    {9144, 10, "YARD", "yd", "yard(s)", 0},
    {10000, 10, "METER", "m", "meter(s)", 0},
    {10000000, 10, "KILOMETER", "km", "kilometer(s)", 0},
    {16090000, 10, "MILE", "mi", "mile(s)", 0},
    {1000000100, 20, "Microradian", "Microradian", "meter(s)", kRadianDegrees * 1e-6},
    {1000000157, 20, "Second_Centesimal", "Second_Centesimal", "meter(s)", 0.9e-4},
    {1000000485, 20, "Second", "Second", "meter(s)", 1.0 / 3600},
    {1000015708, 20, "Minute_Centesimal", "Minute_Centesimal", "meter(s)", 0.9e-2},
    {1000029089, 20, "Minute", "Minute", "meter(s)", 1.0 / 60},
    {1000098175, 20, "Mil_6400", "Mil_6400", "meter(s)", 360.0 / 6400},
    {1001570796, 20, "Grad", "Grad", "meter(s)", 0.9},
    {1001745329, 20, "DEGREE", "dg", "meter(s)", 1},
    {1100000000, 20, "Radian", "Radian", "meter(s)", kRadianDegrees},
};

const UnitName kUnknown = {10000, -1, "METER", "m", "meter(s)", 0};

const UnitName& Find(int64_t code)
{
    for (const UnitName& u : kUnits)
        if (u.code == code)
            return u;
    return kUnknown;
}

}  // namespace

int64_t QlUnit::GetUnitType(int64_t code)
{
    return Find(code).type;
}

QlString QlUnit::UnitConvert(int64_t code)
{
    return Find(code).name;
}

QlString QlUnit::GetUnitsNameExt(int64_t code)
{
    return Find(code).shortName;
}

QlString QlUnit::GetUnitsName(int64_t code)
{
    return Find(code).longName;
}

double QlUnit::AngleInDegrees(int64_t code)
{
    const UnitName& u = Find(code);
    // The table's size is preferred because small codes are coarse: a second would come out as 485
    // / 1745329, about 0.00027789 instead of 0.00027778.
    if (u.degrees > 0)
        return u.degrees;
    // Unlisted angle codes are worked out from the code itself: 1003490658 gives 2 degrees.
    return (code - 1000000000) / 1745329.0;
}

int QlUnit::UnitConvert(QlString name)
{
    const char* blanks = " \t\r\n";
    name.TrimLeft(blanks);
    name.TrimRight(blanks);
    // Short names are not compared, so "mm" gives 10000, the same answer as "METER". The largest
    // code, 1100000000, fits an int.
    for (const UnitName& u : kUnits)
        if (name.CompareNoCase(u.name) == 0)
            return static_cast<int>(u.code);
    return 10000;
}

}  // namespace Qel
