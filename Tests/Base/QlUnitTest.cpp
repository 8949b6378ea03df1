/*
 * Checks the lookups between unit codes, names and angle sizes. A code carries the unit's size:
 * lengths in tenths of a millimetre (254 is an inch), angles as 1000000000 plus the size in 1e-8
 * radian (1001745329 is a degree). Unknown codes get the metre's names, and unknown names get its
 * code.
 */
#include "Base/QlUnit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qel;

namespace {

// type is 10 for lengths, 20 for angles and -1 for unknown codes. The names are the exact strings
// expected, including meter(s) as the long name of the angles.
struct Unit {
    long long code;
    long long type;
    const char* name;
    const char* shortName;
    const char* longName;
};

const Unit kUnits[] = {
    {10, 10, "MILIMETER", "mm", "milimeter(s)"},
    {100, 10, "CENTIMETER", "cm", "centimeter(s)"},
    {254, 10, "INCH", "in", "inch(es)"},
    {1000, 10, "DECIMETER", "dm", "decimeter(s)"},
    {3048, 10, "FOOT", "ft", "foot(feet)"},
    {9144, 10, "YARD", "yd", "yard(s)"},
    {10000, 10, "METER", "m", "meter(s)"},
    {10000000, 10, "KILOMETER", "km", "kilometer(s)"},
    {16090000, 10, "MILE", "mi", "mile(s)"},
    {1000000100, 20, "Microradian", "Microradian", "meter(s)"},
    {1000000157, 20, "Second_Centesimal", "Second_Centesimal", "meter(s)"},
    {1000000485, 20, "Second", "Second", "meter(s)"},
    {1000015708, 20, "Minute_Centesimal", "Minute_Centesimal", "meter(s)"},
    {1000029089, 20, "Minute", "Minute", "meter(s)"},
    {1000098175, 20, "Mil_6400", "Mil_6400", "meter(s)"},
    {1001570796, 20, "Grad", "Grad", "meter(s)"},
    {1001745329, 20, "DEGREE", "dg", "meter(s)"},
    {1100000000, 20, "Radian", "Radian", "meter(s)"},
    // Unknown codes.
    {9, -1, "METER", "m", "meter(s)"},
    {5000, -1, "METER", "m", "meter(s)"},
    {-10, -1, "METER", "m", "meter(s)"},
    {1100000001, -1, "METER", "m", "meter(s)"},
    {10000LL + (1LL << 32), -1, "METER", "m", "meter(s)"},
};

}  // namespace

TEST(QlUnit, CodesAndNames)
{
    for (const Unit& u : kUnits) {
        EXPECT_EQ(u.type, QlUnit::GetUnitType(u.code)) << u.code;
        EXPECT_STREQ(u.name, QlUnit::UnitConvert(u.code).Cstr()) << u.code;
        EXPECT_STREQ(u.shortName, QlUnit::GetUnitsNameExt(u.code).Cstr()) << u.code;
        EXPECT_STREQ(u.longName, QlUnit::GetUnitsName(u.code).Cstr()) << u.code;
        // Only known units make the way back: the unknown codes answer METER, and that name leads
        // to 10000. One of them, 10000 plus 2^32, would pass as the metre if the code were cut to
        // 32 bits.
        if (u.type > 0) {
            EXPECT_EQ(u.code, QlUnit::UnitConvert(QlString(u.name))) << u.name;
        }
    }
}

TEST(QlUnit, NamesToCodes)
{
    // Outer white space and letter case do not matter, but spelling does: milimeter with one l is
    // found, while millimeter and the short name dg end up at 10000.
    const struct { const char* name; int code; } cases[] = {
        {" degree ", 1001745329}, {"mil_6400", 1000098175}, {"\t\r\nRADIAN\n", 1100000000},
        {"milimeter", 10},        {"millimeter", 10000},    {"metre", 10000},
        {"", 10000},              {"dg", 10000},            {"DEGREE S", 10000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, QlUnit::UnitConvert(QlString(c.name))) << '"' << c.name << '"';
}

// The named angle units have their exact sizes, not their codes' 1e-8
// radian; a code named nowhere keeps its measure against the degree's.
TEST(QlUnit, AngleSizesInDegrees)
{
    // Going by its code, a centesimal second would be 157 / 1745329, about 0.00008995 degrees, not
    // 0.00009. 1003490658 has no name, so its 3490658 over the degree's 1745329 gives 2.
    const struct { int64_t code; double degrees; } cases[] = {
        {1001745329, 1},           {1001570796, 0.9},         {1100000000, 180 / M_PI},
        {1000029089, 1.0 / 60},    {1000000485, 1.0 / 3600},  {1000098175, 0.05625},
        {1000015708, 0.009},       {1000000157, 0.00009},     {1000000100, 180e-6 / M_PI},
        {1003490658, 3490658 / 1745329.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.degrees, QlUnit::AngleInDegrees(c.code)) << c.code;
}
