// Conic projections on the ellipsoid: Albers equal-area, Lambert conformal,
// equidistant conic and Bonne, and the American polyconic.
//
// Cone exponent n, radius constant C and origin radius rho0 come from the
// binding. The forwards take the longitude difference wrapped into
// [-pi, pi]. The inverses of the Lambert, equidistant and Bonne cones take
// the radius with the sign their forwards give it (that of n, or of C for
// Bonne), so that southern cones invert too.
#include <cmath>

#include "Base/QlDefine.h"
#include "QlPrjTranslatorFormulas.h"

namespace Qel {

namespace {

// The Bonne cone's fixed northing of its apex, in metres.
const double kBonneNorthing = 20738918;

// The point at radius rho and angle theta about the apex at that northing.
void FromApex(double rho, double theta, double apex, double& x, double& y)
{
    x = rho * std::sin(theta);
    y = apex - rho * std::cos(theta);
}

// The radius, with the given sign, and the angle of a point about the apex
// at that northing.
void ToApex(double x, double y, double apex, double sign, double& rho, double& theta)
{
    const double dy = apex - y;
    rho = sign * std::hypot(x, dy);
    theta = std::atan2(sign * x, sign * dy);
}

double SignOf(double v)
{
    return v < 0 ? -1.0 : 1.0;
}

}  // namespace

unsigned char QlPrjTranslator::Formulas::EqualArea_Conic_Forward(const T& t, double& x, double& y)
{
    const double rho = std::sqrt(2 * (t.m_dConeC - t.Area(y)) / t.m_dCone);
    FromApex(rho, t.m_dCone * t.AdjLongitude(x - t.m_dCentralMeridian), t.m_dRho0, x, y);
    return 1;
}

// The radius counts as positive on southern cones too: such a map is turned
// half a turn, and inverts itself.
unsigned char QlPrjTranslator::Formulas::EqualArea_Conic_Inverse(const T& t, double& x, double& y)
{
    double rho, theta;
    ToApex(x, y, t.m_dRho0, 1.0, rho, theta);
    const double beta = std::asin((t.m_dConeC - rho * rho * t.m_dCone / 2) / t.m_dRq2Series);
    y = t.AntiArea(beta);
    x = t.m_dCentralMeridian + theta / t.m_dCone;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Conformal_Conic_Forward(const T& t, double& x, double& y)
{
    const double rho = t.m_dConeC / std::pow(t.U(y), t.m_dCone);
    FromApex(rho, t.m_dCone * t.AdjLongitude(x - t.m_dCentralMeridian), t.m_dRho0, x, y);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Conformal_Conic_Inverse(const T& t, double& x, double& y)
{
    const double n = t.m_dCone;
    double rho, theta;
    ToApex(x, y, t.m_dRho0, SignOf(n), rho, theta);
    // C and rho share the sign of n: their quotient is positive.
    const double chi = 2 * std::atan(std::exp(std::log(t.m_dConeC / rho) / n)) - kHalfPi;
    y = t.AntiConformal(chi);
    x = t.m_dCentralMeridian + theta / n;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Equidistant_Conic_Forward(const T& t, double& x, double& y)
{
    const double rho = t.m_dConeC - t.Distance(y);
    FromApex(rho, t.m_dCone * t.AdjLongitude(x - t.m_dCentralMeridian), t.m_dRho0, x, y);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Equidistant_Conic_Inverse(const T& t, double& x, double& y)
{
    double rho, theta;
    ToApex(x, y, t.m_dRho0, SignOf(t.m_dCone), rho, theta);
    y = t.AntiDistance((t.m_dConeC - rho) / t.m_dArc[0]);
    x = t.m_dCentralMeridian + theta / t.m_dCone;
    return 1;
}

// Bonne with the fixed northing of the apex; fails at the apex.
unsigned char QlPrjTranslator::Formulas::Bonne_Forward(const T& t, double& x, double& y)
{
    const double rho = t.m_dConeC - t.Distance(y);
    if (std::fabs(rho) < 1e-10)
        return 0;
    const double e = t.N(y) * t.AdjLongitude(x - t.m_dCentralMeridian) / rho;
    FromApex(rho, e, kBonneNorthing, x, y);
    return 1;
}

// The radius has the sign of C, that of the standard parallel.
unsigned char QlPrjTranslator::Formulas::Bonne_Inverse(const T& t, double& x, double& y)
{
    if (std::fabs(kBonneNorthing - y) < 1e-10)
        return 0;
    double rho, e;
    ToApex(x, y, kBonneNorthing, SignOf(t.m_dConeC), rho, e);
    const double phi = t.AntiDistance((t.m_dConeC - rho) / t.m_dArc[0]);
    x = qlequal(std::fabs(phi), kHalfPi) ? t.m_dCentralMeridian : t.m_dCentralMeridian + e * rho / t.N(phi);
    y = phi;
    return 1;
}

// American polyconic, northings from the equator.
unsigned char QlPrjTranslator::Formulas::Normal_Polyconic_Forward(const T& t, double& x, double& y)
{
    const double dl = t.AdjLongitude(x - t.m_dCentralMeridian);
    const double phi = y;
    const double tn = std::tan(phi);
    if (std::fabs(tn) < 1e-10) {
        x = t.m_dA * dl;
        y = 0;
        return 1;
    }
    const double e = dl * std::sin(phi);
    const double r = t.N(phi) / tn;
    x = r * std::sin(e);
    y = t.Distance(phi) + r * (1 - std::cos(e));
    return 1;
}

namespace {

double PolyTan(double phi)
{
    const double tn = std::tan(phi);
    return std::fabs(tn) > 1e-7 ? tn : 1e-7;
}

}  // namespace

double QlPrjTranslator::Formulas::PolyConicB(const T& t, double phi, double x, double y)
{
    const double r = t.N(phi) / PolyTan(phi);
    const double k = t.Distance(phi) + r - y;
    return k * k + x * x - r * r;
}

double QlPrjTranslator::Formulas::PolyConicB1(const T& t, double phi, double y)
{
    const double tn = PolyTan(phi);
    return (2 * t.N(phi) / tn) * (t.M(phi) - t.Distance(phi) / tn + y / tn);
}

unsigned char QlPrjTranslator::Formulas::Normal_Polyconic_Inverse(const T& t, double& x, double& y)
{
    if (std::fabs(y) < 1e-10) {
        x = t.m_dCentralMeridian + x / t.m_dA;
        y = 0;
        return 1;
    }
    const double north = std::fabs(y);
    const double start = t.AntiDistance(north / t.m_dArc[0]);
    double phi = std::fabs(start) > kHalfPi ? kPi - start : start;
    int restarts = 1;
    for (int i = 0; i < 256; ++i) {
        double next = phi - PolyConicB(t, phi, x, north) / PolyConicB1(t, phi, north);
        if (next < -1e-10)
            next = start / ++restarts;
        const bool done = qlequal(next, phi);
        phi = next;
        if (done)
            break;
    }
    x = qlequal(std::fabs(phi), kHalfPi)
            ? t.m_dCentralMeridian
            : t.m_dCentralMeridian +
                  std::atan2(x, t.Distance(phi) + t.N(phi) / std::tan(phi) - north) / std::sin(phi);
    y = y < 0 ? -phi : phi;
    return 1;
}

}  // namespace Qel
