/*
 * Converts single points between geographic angles and projected lengths for one bound coordinate
 * system. SetPrjCoordSys runs Scheduler, which picks a formula pair from two tables, copies the
 * ellipsoid and the parameters, and lets ComputeEquidistCoefficient derive the constants.
 * Translate then wraps the chosen formula in unit and false origin steps; the formula gets the
 * translator itself as its first argument. Parameters are copied at binding, so a later change to
 * the system needs another SetPrjCoordSys, while the units are read from the system at each call.
 */
#include "QlPrjTranslator.h"

#include "Base/QlUnit.h"

#include <cmath>

#include "Base/QlDefine.h"
#include "QlPrjCoordSys.h"
#include "QlPrjTranslatorFormulas.h"

namespace Qel {

namespace {

const double kDegToRad = 0.017453292519943295;
const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
// Translate compares the system's unit codes with these two and skips the conversion when they
// match. The length code also serves as a ratio: code divided by 10000 is the unit in metres.
const int kDegreeUnit = 1001745329;
const int kMetreUnit = 10000;

// The factor that turns an angle unit into degrees.
double ToDegrees(int angleUnit)
{
    return QlUnit::AngleInDegrees(angleUnit);
}

// c1 sin 2x + c2 sin 4x + c3 sin 6x + c4 sin 8x, by Clenshaw's summation.
double SinSeries(double x, const double (&c)[4])
{
    // One sine and one cosine serve all four terms, since sin 2(n+1)x = 2 cos 2x sin 2nx - sin
    // 2(n-1)x. With only c[1] set, the loop gives b1 = c[1] at i = 1 and 2 cos 2x c[1] at i = 0,
    // and the last product is c[1] sin 4x.
    const double s = std::sin(2 * x);
    const double k = 2 * std::cos(2 * x);
    double b1 = 0, b2 = 0;
    for (int i = 3; i >= 0; --i) {
        const double b0 = c[i] + k * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return b1 * s;
}

// The reversion of a four-term latitude series from its inputs t, u, v, w.
void Reversion(double t, double u, double v, double w, double (&b)[4])
{
    // For y = x - t sin 2x - u sin 4x - v sin 6x - w sin 8x this gives the b of x = y + b[0] sin
    // 2y + b[1] sin 4y and so on. The inputs are thus the subtracted coefficients, which is why
    // callers flip signs. To first order b is just t, u, v, w; the products correct for the change
    // of variable.
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    b[0] = t - t * u - u * v - t3 / 2 - t * u * u + v * t2 / 2 - 18.3 * u * t3;
    b[1] = u + t2 - 2 * t * v - 4 * u * t2 - 1.3 * t4;
    b[2] = v + 3 * t * u - 3 * t * w + 1.5 * t3 - 4.5 * t * u * u - 9 * v * t2 - 12.5 * u * t3;
    b[3] = w + 2 * u * u + 4 * t * v + 8 * u * t2 + 2.7 * t4;
}

}  // namespace

// Indexed by projection type minus 43000.
const QlPrjTranslator::Formula QlPrjTranslator::m_For_FuncTable[42] = {
    nullptr,                                            // 43000 no projection
    Formulas::Equidistant_Cylindrical_Forward,          // 43001
    Formulas::Equidistant_Cylindrical_Forward,          // 43002
    Formulas::Miller_Cylindrical_Forward,               // 43003
    Formulas::Conformal_Cylindrical_Forward,            // 43004
    Formulas::GaussKruger_Forward,                      // 43005
    Formulas::Traverse_Conformal_Cylindrical_Forward,   // 43006
    Formulas::EqualArea_Conic_Forward,                  // 43007
    Formulas::Sinusoidal_Forward,                       // 43008
    Formulas::Mollweide_Forward,                        // 43009
    Formulas::EckertV_Forward,                          // 43010 one body for 43010 and 43011
    Formulas::EckertV_Forward,                          // 43011
    Formulas::EckertIV_Forward,                         // 43012
    Formulas::EckertIII_Forward,                        // 43013
    Formulas::EckertII_Forward,                         // 43014
    Formulas::EckertI_Forward,                          // 43015
    Formulas::Gall_Stereographic_Forward,               // 43016
    Formulas::EqualArea_Cylindrical_Forward,            // 43017
    Formulas::WinkelI_Forward,                          // 43018
    Formulas::WinkelII_Forward,                         // 43019
    Formulas::Conformal_Conic_Forward,                  // 43020
    Formulas::Normal_Polyconic_Forward,                 // 43021
    Formulas::Quartic_Authalic_Forward,                 // 43022
    Formulas::Loximuthal_Forward,                       // 43023
    Formulas::Bonne_Forward,                            // 43024
    Formulas::Hotine_Forward,                           // 43025 Hotine: always fails
    Formulas::Stereographic_Forward,                    // 43026
    Formulas::Equidistant_Conic_Forward,                // 43027
    Formulas::Traverse_Equidistant_Cylindrical_Forward, // 43028
    Formulas::Van_Der_Grinten_I_Forward,                // 43029
    Formulas::Robinson_Forward,                         // 43030
    Formulas::Two_Point_Equidistant_Forward,            // 43031
    Formulas::Equidistant_Azimuth_Forward,              // 43032
    Formulas::EqualArea_Azimuth_Forward,                // 43033
    Formulas::Conformal_Azimuth_Forward,                // 43034
    Formulas::Orthograph_Forward,                       // 43035
    Formulas::Gnomonic_Forward,                         // 43036
    Formulas::China_Forward,                            // 43037
    Formulas::Sanson_Forward,                           // 43038
    Formulas::EqualArea_Cylindrical_Forward,            // 43039
    Formulas::Hotine_Forward,                           // 43040 Hotine: always fails
    nullptr,                                            // 43041 end of the tables
};

// Must match the forward table row by row, because Scheduler uses one index for both: type 43006
// takes entry 6 of each. The 42 entries cover 43000 to 43041.
const QlPrjTranslator::Formula QlPrjTranslator::m_Inv_FuncTable[42] = {
    nullptr,                                            // 43000 no projection
    Formulas::Equidistant_Cylindrical_Inverse,          // 43001
    Formulas::Equidistant_Cylindrical_Inverse,          // 43002
    Formulas::Miller_Cylindrical_Inverse,               // 43003
    Formulas::Conformal_Cylindrical_Inverse,            // 43004
    Formulas::GaussKruger_Inverse,                      // 43005
    Formulas::Traverse_Conformal_Cylindrical_Inverse,   // 43006
    Formulas::EqualArea_Conic_Inverse,                  // 43007
    Formulas::Sinusoidal_Inverse,                       // 43008
    Formulas::Mollweide_Inverse,                        // 43009
    Formulas::EckertV_Inverse,                          // 43010 one body for 43010 and 43011
    Formulas::EckertV_Inverse,                          // 43011
    Formulas::EckertIV_Inverse,                         // 43012
    Formulas::EckertIII_Inverse,                        // 43013
    Formulas::EckertII_Inverse,                         // 43014
    Formulas::EckertI_Inverse,                          // 43015
    Formulas::Gall_Stereographic_Inverse,               // 43016
    Formulas::EqualArea_Cylindrical_Inverse,            // 43017
    Formulas::WinkelI_Inverse,                          // 43018
    Formulas::WinkelII_Inverse,                         // 43019
    Formulas::Conformal_Conic_Inverse,                  // 43020
    Formulas::Normal_Polyconic_Inverse,                 // 43021
    Formulas::Quartic_Authalic_Inverse,                 // 43022
    Formulas::Loximuthal_Inverse,                       // 43023
    Formulas::Bonne_Inverse,                            // 43024
    Formulas::Hotine_Inverse,                           // 43025 Hotine: always fails
    Formulas::Stereographic_Inverse,                    // 43026
    Formulas::Equidistant_Conic_Inverse,                // 43027
    Formulas::Traverse_Equidistant_Cylindrical_Inverse, // 43028
    Formulas::Van_Der_Grinten_I_Inverse,                // 43029
    Formulas::Robinson_Inverse,                         // 43030
    Formulas::Two_Point_Equidistant_Inverse,            // 43031
    Formulas::Equidistant_Azimuth_Inverse,              // 43032
    Formulas::EqualArea_Azimuth_Inverse,                // 43033
    Formulas::Conformal_Azimuth_Inverse,                // 43034
    Formulas::Orthograph_Inverse,                       // 43035
    Formulas::Gnomonic_Inverse,                         // 43036
    Formulas::China_Inverse,                            // 43037
    Formulas::Sanson_Inverse,                           // 43038
    Formulas::EqualArea_Cylindrical_Inverse,            // 43039
    Formulas::Hotine_Inverse,                           // 43040 Hotine: always fails
    nullptr,                                            // 43041 end of the tables
};

QlPrjTranslator::QlPrjTranslator() = default;

QlPrjTranslator::QlPrjTranslator(const QlPrjCoordSys* coordSys)
{
    SetPrjCoordSys(coordSys);
}

QlPrjTranslator::~QlPrjTranslator() = default;

// Keeps the pointer and not a copy, so the system must stay alive as long as Translate is used.
// Null unbinds the translator.
int QlPrjTranslator::SetPrjCoordSys(const QlPrjCoordSys* coordSys)
{
    m_pCoordSys = coordSys;
    m_nStatus = Scheduler();
    return m_nStatus;
}

int QlPrjTranslator::Scheduler()
{
    // Cleared first, so that binding to null or to a type outside the tables cannot leave the
    // formulas of the previous system in use.
    m_pForward = nullptr;
    m_pInverse = nullptr;
    if (!m_pCoordSys)
        return 0;
    const int type = m_pCoordSys->GetProjection().GetProjectionType();
    // The type is an unchecked 32-bit value, so the range test guards the table index. A type such
    // as -1 leaves both formulas null.
    if (type >= PRJ_NONPROJECTION && type <= PRJ_TABLE_END) {
        m_pForward = m_For_FuncTable[type - PRJ_NONPROJECTION];
        m_pInverse = m_Inv_FuncTable[type - PRJ_NONPROJECTION];
    }
    const QlSpheroid& spheroid = m_pCoordSys->GetGeoCoordSys().GetHorizonDatum().GetSpheroid();
    m_dA = spheroid.GetAxis();
    m_dF = spheroid.GetFlatten();

    const QlPrjParams& params = m_pCoordSys->GetPrjParams();
    // The formulas work in radians, so each angle is converted here once. The scale factor and the
    // false origin are copied unchanged.
    m_dStdParallel1 = params.StandardParallel1 * kDegToRad;
    m_dStdParallel2 = params.StandardParallel2 * kDegToRad;
    m_dCentralMeridian = params.CentralMeridian * kDegToRad;
    m_dOriginLatitude = params.CentralParallel * kDegToRad;
    m_dFirstLongitude = params.FirstPointLongitude * kDegToRad;
    m_dSecondLongitude = params.SecondPointLongitude * kDegToRad;
    m_dAzimuth = params.Azimuth * kDegToRad;
    m_dScale = params.ScaleFactor;
    m_dFalseEasting = params.FalseEasting;
    m_dFalseNorthing = params.FalseNorthing;
    // Equal parallels need their own branch below, since the two-parallel equations divide by a
    // difference that is then zero. Parallels of 30 and 0 degrees count as two: a zero is not
    // taken as "not given".
    m_nParallelCount = qlequal(m_dStdParallel1, m_dStdParallel2) ? 1 : 2;

    // Formulas left on constants that could not be set would answer
    // success with meaningless points.
    if (!ComputeEquidistCoefficient()) {
        m_pForward = nullptr;
        m_pInverse = nullptr;
    }
    // The answer 1 says only that a system is bound. The formulas may still be null, and Translate
    // then answers 0.
    return 1;
}

// Derives the ellipsoid constants for all projections and then, in the switch, those of the bound
// one. The order matters: N, U, Area, Distance and MeridianLength read members that are set in the
// first part. False means that the projection has no usable constants with these parameters.
bool QlPrjTranslator::ComputeEquidistCoefficient()
{
    const double a = m_dA;
    // The squared eccentricity, f(2 - f): a flattening of 0.0033528107 gives about 0.00669438.
    const double c = m_dF * (2 - m_dF);
    const double c2 = c * c, c3 = c2 * c, c4 = c3 * c;
    m_dE2 = c;
    m_dE = std::sqrt(c);
    // The second eccentricity squared, about 0.0067395 for the same flattening.
    m_dEp2 = c / (1 - c);

    // Coefficients of the power series that Area sums, following (n + 1) / (2n + 1) times the nth
    // power of c.
    m_dAuthalicSeries[0] = 2.0 / 3.0 * c;
    m_dAuthalicSeries[1] = 0.6 * c2;
    m_dAuthalicSeries[2] = 4.0 / 7.0 * c3;
    m_dAuthalicSeries[3] = 5.0 / 9.0 * c4;
    // This is Area at the pole, where the sine is 1, and so the square of the radius of the sphere
    // with the ellipsoid's surface area. It uses the same cut-off series as Area, so that their
    // quotient reaches exactly 1 at the pole up to rounding.
    m_dRq2Series = a * a * (1 - c) *
                   (1 + m_dAuthalicSeries[0] + m_dAuthalicSeries[1] + m_dAuthalicSeries[2] + m_dAuthalicSeries[3]);
    m_dRqSeries = std::sqrt(m_dRq2Series);
    // On a sphere the exact radius is the axis (its formula reads 0/0 there).
    const double e = m_dE;
    // The same radius from the closed formula, without a cut-off series.
    m_dRqExact = e > 0 ? a * std::sqrt(0.5 + (1 - c) / (4 * e) * std::log((1 + e) / (1 - e))) : a;

    // Coefficients of the meridian arc from the equator, in metres. The divisors 2, 4, 6 and 8
    // come from integrating the cosines of the multiple angles. For the WGS 84 ellipsoid m_dArc[0]
    // is about 6367449 m per radian, which puts the pole some 10001966 m from the equator.
    const double o = 1 + 3.0 / 4 * c + 45.0 / 64 * c2 + 175.0 / 256 * c3 + 11025.0 / 16384 * c4;
    const double d = a * (1 - c);
    m_dArc[0] = o * d;
    m_dArc[1] = -(3.0 / 4 * c + 15.0 / 16 * c2 + 525.0 / 512 * c3 + 2205.0 / 2048 * c4) * d / 2;
    m_dArc[2] = (15.0 / 64 * c2 + 105.0 / 256 * c3 + 2205.0 / 4096 * c4) * d / 4;
    m_dArc[3] = -(35.0 / 512 * c3 + 315.0 / 2048 * c4) * d / 6;
    m_dArc[4] = (315.0 / 16384 * c4) * d / 8;

    // Dividing by m_dArc[0] turns metres into an angle, and the minus signs give Reversion its
    // subtracted coefficients. The result serves AntiDistance.
    Reversion(-m_dArc[1] / m_dArc[0], -m_dArc[2] / m_dArc[0], -m_dArc[3] / m_dArc[0], -m_dArc[4] / m_dArc[0],
              m_dRectifying);
    // The series from geodetic to conformal latitude, reversed for AntiConformal. Its signs
    // alternate, hence the minus on the second and fourth inputs.
    Reversion(c / 2 + 5.0 / 24 * c2 + 3.0 / 32 * c3 + 0.026023065476190477 * c4,
              -(5.0 / 48 * c2 + 0.0875 * c3 + 0.038448660714285716 * c4),
              13.0 / 480 * c3 + 0.07606026785714286 * c4, -0.006296502976190476 * c4, m_dConformal);
    // The same for the authalic, equal-area latitude, used by AntiArea.
    Reversion(c / 3 + 31.0 / 180 * c2 + 59.0 / 560 * c3 + 0.24470100308641976 * c4,
              -(17.0 / 360 * c2 + 61.0 / 1260 * c3 + 0.0384999723667653 * c4),
              383.0 / 45360 * c3 + 0.01015451381297341 * c4, -0.0011812995272591233 * c4, m_dAuthalic);

    // Coefficients of the meridian length for an axis of 1, in the form that MeridianLength
    // evaluates. On a sphere, where c is 0, they become 1, 0, 0, 0, 0 and the length is the
    // latitude itself.
    const double k = c * (c * (c * 0.01068115234375 + 0.01953125) + 0.046875);
    m_dEn[0] = 1 - c * (k + 0.25);
    m_dEn[1] = c * (0.75 - k);
    m_dEn[2] = c2 * (0.46875 - c * (c * 0.007120768229166667 + 0.013020833333333334));
    m_dEn[3] = c3 * (0.3645833333333333 - c * 0.005696614583333333);
    m_dEn[4] = c * c3 * 0.3076171875;
    // The length at the origin latitude; it needs m_dEn complete.
    m_dMl0 = MeridianLength(m_dOriginLatitude, std::sin(m_dOriginLatitude), std::cos(m_dOriginLatitude));

    const double phi0 = m_dOriginLatitude;
    const double phi1 = m_dStdParallel1;
    const double phi2 = m_dStdParallel2;

    Azimuthal& z = m_azimuthal;
    // Compared with qlequal because a latitude converted from degrees need not hit these doubles
    // exactly. Any origin that is neither a pole nor the equator is oblique.
    z.aspect = qlequal(phi0, kPi / 2) ? NorthPolar : qlequal(phi0, -kPi / 2) ? SouthPolar
             : qlequal(phi0, 0)       ? Equatorial
                                      : Oblique;
    z.sinOrigin = std::sin(phi0);
    z.cosOrigin = std::cos(phi0);
    z.sinParallel = std::sin(phi1);
    z.cosParallel = std::cos(phi1);

    // n1 is the radius of curvature across the meridian, and m1 and m2 are the radii of the two
    // parallels. On WGS 84, m1 is the axis at the equator and about 3197 km at 60 degrees.
    const double n1 = N(phi1);
    const double m1 = n1 * std::cos(phi1);
    const double m2 = N(phi2) * std::cos(phi2);
    const bool oneParallel = m_nParallelCount == 1;
    switch (m_pCoordSys->GetProjection().GetProjectionType()) {
    case PRJ_PLATE_CARREE:
    case PRJ_EQUIDISTANT_CYLINDRICAL:
    case PRJ_MERCATOR:
    case PRJ_BEHRMANN:
    case PRJ_CYLINDRICAL_EQUAL_AREA:
        // A standard parallel at a pole: N cos(pi/2) is about 4e-10 m in
        // doubles, so the radius is measured against the axis.
        m_dCone = m1;
        // m_dCone carries a length in these cases, the radius of the standard parallel, and not a
        // cone constant. With the WGS 84 axis the limit is about 0.0006 m.
        return !(std::fabs(m1) < 1e-10 * a);
    case PRJ_ALBERS:
        if (oneParallel) {
            // One parallel: the cone touches the ellipsoid there and its constant is the sine of
            // the latitude. At the equator this is 0, the cone has no apex and the case is
            // refused.
            m_dCone = std::sin(phi1);
            if (std::fabs(m_dCone) < 1e-10)
                return false;
            // The distance from the parallel to the apex of the touching cone. m_dConeC is set so
            // that sqrt(2 (m_dConeC - Area) / m_dCone) gives back this r at the parallel.
            const double r = n1 / std::tan(phi1);
            m_dConeC = Area(phi1) + m_dCone * r * r / 2;
        } else {
            const double q1 = Area(phi1), q2 = Area(phi2);
            if (std::fabs(q2 - q1) < 1e-10)
                return false;
            // Two parallels: the constant is chosen so that both keep their true length, that is,
            // radius on the map times m_dCone equals m1 on the first and m2 on the second.
            m_dCone = (m1 * m1 - m2 * m2) / (2 * (q2 - q1));
            m_dConeC = (q2 * m1 * m1 - m2 * m2 * q1) / (m1 * m1 - m2 * m2);
        }
        // The map radius of the origin latitude, by the same relation as for the parallels.
        m_dRho0 = std::sqrt(2 * (m_dConeC - Area(phi0)) / m_dCone);
        return true;
    case PRJ_LAMBERT_CONFORMAL_CONIC:
        if (oneParallel) {
            m_dCone = std::sin(phi1);
            if (std::fabs(m_dCone) < 1e-10)
                return false;
        } else {
            // The base of the logarithm cancels in the quotient below, so log10 serves as well as
            // the natural one. The test keeps that quotient from dividing by zero.
            const double l = std::log10(U(phi2)) - std::log10(U(phi1));
            if (std::fabs(l) < 1e-10)
                return false;
            m_dCone = (std::log10(m1) - std::log10(m2)) / l;
            // Parallels of 30 and -30 degrees have equal radii, which makes the constant 0;
            // m_dConeC would then divide by it.
            if (std::fabs(m_dCone) < 1e-10)
                return false;
        }
        // Chosen so that the radius m_dConeC / U^m_dCone equals m1 / m_dCone at the first
        // parallel, which is then true to length.
        m_dConeC = m1 * std::pow(U(phi1), m_dCone) / m_dCone;
        m_dRho0 = m_dConeC / std::pow(U(phi0), m_dCone);
        return true;
    case PRJ_BONNE:
        // On the equator the cone is a cylinder: no radius constant.
        if (std::fabs(std::tan(phi1)) < 1e-10)
            return false;
        // The map radius of a parallel is this constant less its Distance; at the standard
        // parallel the rest is the length to the apex of the touching cone.
        m_dConeC = Distance(phi1) + n1 / std::tan(phi1);
        return true;
    case PRJ_EQUIDISTANT_CONIC:
        if (oneParallel) {
            m_dCone = std::sin(phi1);
            if (std::fabs(m_dCone) < 1e-10)
                return false;
            m_dConeC = Distance(phi1) + n1 / std::tan(phi1);
        } else {
            // Equal radii would make the next divisor zero; besides equal parallels, 30 and -30
            // degrees also lead here.
            if (std::fabs(m1 - m2) < 1e-10)
                return false;
            // Solves m1 / (C - D1) = m2 / (C - D2) for C, with D the Distance of each parallel, so
            // that one cone constant fits both.
            m_dConeC = (Distance(phi2) * m1 - m2 * Distance(phi1)) / (m1 - m2);
            if (std::fabs(m_dConeC - Distance(phi1)) < 1e-10)
                return false;
            m_dCone = m1 / (m_dConeC - Distance(phi1));
        }
        m_dRho0 = m_dConeC - Distance(phi0);
        return true;
    case PRJ_TWO_POINT_EQUIDISTANT: {
        // The two control points: (first point longitude, first parallel)
        // and (second point longitude, second parallel).
        const double lam1 = m_dFirstLongitude, lam2 = m_dSecondLongitude;
        // Coinciding points have no connecting line, and the divisions by their distance below
        // would fail. The answer is still true, so the formulas stay set and the flag marks the
        // case.
        if (phi1 == phi2 && lam1 == lam2) {
            m_bTwoPointValid = 0;
            return true;
        }
        m_bTwoPointValid = 1;
        // Replaces the central meridian taken from the parameters: control points at 10 and 30
        // degrees give 20.
        m_dCentralMeridian = AdjLongitude((lam1 + lam2) / 2);
        // The difference is brought within half a turn: from 170 to -170 degrees it is -340, which
        // becomes 20.
        const double delta = AdjLongitude(lam2 - lam1);
        TwoPoint& p = m_twoPoint;
        p.cosPhi1 = std::cos(phi1);
        p.cosPhi2 = std::cos(phi2);
        p.sinPhi1 = std::sin(phi1);
        p.sinPhi2 = std::sin(phi2);
        p.sinPhi2CosPhi1 = p.sinPhi2 * p.cosPhi1;
        p.sinPhi1CosPhi2 = p.sinPhi1 * p.cosPhi2;
        p.sinDeltaCosCos = std::sin(delta) * p.cosPhi1 * p.cosPhi2;
        p.halfDelta = delta / 2;
        // The angle between the two points on the sphere, by the law of cosines.
        const double z0 = std::acos(p.sinPhi1 * p.sinPhi2 + p.cosPhi1 * p.cosPhi2 * std::cos(delta));
        p.z0Squared = z0 * z0;
        p.halfZ0 = z0 / 2;
        // The direction from the first point to the second, measured from north.
        const double az = std::atan2(p.cosPhi2 * std::sin(delta),
                                     p.cosPhi1 * p.sinPhi2 - p.sinPhi1 * p.cosPhi2 * std::cos(delta));
        // Along a great circle the cosine of latitude times the sine of direction stays constant,
        // so the values at the first point fix the tilt of the whole line. L and M are then
        // shifted by half the distance and half the longitude difference, to count from the
        // middle.
        const double pole = std::asin(p.cosPhi1 * std::sin(az));
        p.cosP = std::cos(pole);
        p.sinP = std::sin(pole);
        p.L = AdjLongitude(std::atan2(p.cosPhi1 * std::cos(az), p.sinPhi1) - z0 / 2);
        p.M = kPi / 2 - std::atan2(std::sin(az) * p.sinPhi1, std::cos(az)) - delta / 2;
        p.tanHalfZ0 = std::tan(z0 / 2);
        // These reciprocals need a distance other than zero, which is why equal points left above.
        p.halfBySinHalfZ0 = 0.5 / std::sin(z0 / 2);
        p.halfByZ0 = 0.5 / z0;
        return true;
    }
    default:
        return true;
    }
}

// ---- Shared operations --------------------------------------------------------

double QlPrjTranslator::AdjLongitude(double lambda) const
{
    // Far-off angles are brought near first so that the loop ends; an
    // infinite or undefined angle comes back as it is.
    if (!std::isfinite(lambda))
        return lambda;
    // Up to this limit the loop below needs at most 32 turns.
    if (std::fabs(lambda) > 64 * kPi)
        lambda = std::remainder(lambda, kTwoPi);
    // An angle of 190 degrees becomes -170. Both pi and -pi are kept as they are, so the two ends
    // are not merged.
    while (std::fabs(lambda) > kPi)
        lambda += lambda < 0 ? kTwoPi : -kTwoPi;
    return lambda;
}

// Radius of curvature across the meridian: the axis at the equator, growing towards the poles.
double QlPrjTranslator::N(double phi) const
{
    const double s = std::sin(phi);
    return m_dA / std::sqrt(1 - m_dE2 * s * s);
}

// Radius of curvature along the meridian, smallest at the equator with a(1 - e2).
double QlPrjTranslator::M(double phi) const
{
    const double s = std::sin(phi);
    return m_dA * (1 - m_dE2) / std::pow(1 - m_dE2 * s * s, 1.5);
}

// The tangent form of the isometric latitude: 1 at the equator, above 1 to the north and below it
// to the south. On a sphere the power factor is 1.
double QlPrjTranslator::U(double phi) const
{
    const double es = m_dE * std::sin(phi);
    return std::tan(kPi / 4 + phi / 2) * std::pow((1 - es) / (1 + es), m_dE / 2);
}

// Solves M for the latitude: the 2/3 power undoes the 1.5 and leaves 1 - e2 sin2. M is the same on
// both sides of the equator, so the answer carries no sign, and the division needs an eccentricity
// above zero.
double QlPrjTranslator::AntiM(double m) const
{
    return std::asin(std::sqrt(1 - std::pow(m_dA * (1 - m_dE2) / m, 2.0 / 3.0)) / m_dE);
}

double QlPrjTranslator::Distance(double phi) const
{
    // SinSeries takes exactly four coefficients, so the sine terms are copied out from behind the
    // linear one.
    const double c[4] = {m_dArc[1], m_dArc[2], m_dArc[3], m_dArc[4]};
    return m_dArc[0] * phi + SinSeries(phi, c);
}

// Expects an angle and not metres: the caller divides the distance by m_dArc[0] first.
double QlPrjTranslator::AntiDistance(double mu) const
{
    return mu + SinSeries(mu, m_dRectifying);
}

double QlPrjTranslator::Conformal(double phi) const
{
    return std::log(U(phi));
}

// Not the direct reverse of Conformal, which returns the logarithm of U. This takes the conformal
// latitude as an angle, 2 atan(U) - pi/2.
double QlPrjTranslator::AntiConformal(double chi) const
{
    return chi + SinSeries(chi, m_dConformal);
}

// The area from the equator to the latitude for one radian of longitude, negative to the south;
// the bracket is the series in sin2 by nested multiplication.
double QlPrjTranslator::Area(double phi) const
{
    const double s = std::sin(phi);
    const double s2 = s * s;
    const double* k = m_dAuthalicSeries;
    return m_dA * m_dA * (1 - m_dE2) * s * (1 + s2 * (k[0] + s2 * (k[1] + s2 * (k[2] + s2 * k[3]))));
}

// Takes the authalic latitude, whose sine is Area divided by its value at the pole.
double QlPrjTranslator::AntiArea(double beta) const
{
    return beta + SinSeries(beta, m_dAuthalic);
}

// The result is for an axis of 1, unlike Distance, which is in metres. s and c must be the sine
// and cosine of the same phi; they are passed in to spare callers a second evaluation.
double QlPrjTranslator::MeridianLength(double phi, double s, double c) const
{
    const double s2 = s * s;
    return m_dEn[0] * phi - s * c * (m_dEn[1] + s2 * (m_dEn[2] + s2 * (m_dEn[3] + s2 * m_dEn[4])));
}

double QlPrjTranslator::MeridianLengthInverse(double m) const
{
    const double k = 1 / (1 - m_dE2);
    // For an axis of 1 the length is close to the latitude in radians, which makes it a good first
    // guess; on a sphere it is already the answer.
    double phi = m;
    for (int i = 0; i < 10; ++i) {
        const double s = std::sin(phi);
        const double w = 1 - m_dE2 * s * s;
        // A Newton step: the length grows by (1 - e2) / w^1.5 per radian, so the error is
        // multiplied by w sqrt(w) and by k. After ten rounds the last estimate is returned even if
        // the limit was not met.
        const double step = (MeridianLength(phi, s, std::cos(phi)) - m) * w * std::sqrt(w) * k;
        phi -= step;
        if (std::fabs(step) < 1e-10)
            break;
    }
    return phi;
}

// ---- Translate ----------------------------------------------------------------

unsigned char QlPrjTranslator::Translate(double& x, double& y, bool forward) const
{
    if (!m_pCoordSys)
        return 0;
    // Null for type 43000, for types outside the tables and for constants that were refused at
    // binding.
    const Formula formula = forward ? m_pForward : m_pInverse;
    if (!formula)
        return 0;
    // A coordinate that is no finite number is no point: the formulas'
    // clamps would turn it into a bound.
    if (!std::isfinite(x) || !std::isfinite(y))
        return 0;
    const int angleUnit = m_pCoordSys->GetGeoCoordSys().GetUnit();
    const int lengthUnit = m_pCoordSys->GetUnit();
    // The work is done on copies, so each early return leaves the caller's x and y as they were.
    double px = x, py = y;
    if (forward) {
        if (angleUnit != kDegreeUnit) {
            const double k = ToDegrees(angleUnit);
            px *= k;
            py *= k;
        }
        px *= kDegToRad;
        py *= kDegToRad;
        if (!formula(*this, px, py))
            return 0;
        // The false origin is in metres and so is added before the unit conversion. With a length
        // code of 3048, an easting of 500000 m comes out as about 1640420.
        px += m_dFalseEasting;
        py += m_dFalseNorthing;
        if (lengthUnit != kMetreUnit) {
            // The cast matters: as integers, 10000 / 3048 would be 3.
            const double k = static_cast<double>(kMetreUnit) / lengthUnit;
            px *= k;
            py *= k;
        }
    } else {
        // The inverse undoes the forward steps in opposite order: first to metres, then the false
        // origin off, then the formula, and last from radians to the system's angle unit.
        if (lengthUnit != kMetreUnit) {
            const double k = lengthUnit / static_cast<double>(kMetreUnit);
            px *= k;
            py *= k;
        }
        px -= m_dFalseEasting;
        py -= m_dFalseNorthing;
        if (!formula(*this, px, py))
            return 0;
        px /= kDegToRad;
        py /= kDegToRad;
        if (angleUnit != kDegreeUnit) {
            const double k = 1 / ToDegrees(angleUnit);
            px *= k;
            py *= k;
        }
    }
    // A point outside what the formula can serve gives no finite value.
    if (!std::isfinite(px) || !std::isfinite(py))
        return 0;
    x = px;
    y = py;
    return 1;
}

}  // namespace Qel
