// Normal cylindrical projections: equidistant cylindrical, Miller, Mercator,
// Gall stereographic and cylindrical equal-area.
#include <cmath>

#include "QlPrjTranslatorFormulas.h"

namespace Qel {

namespace {

const double kMercatorLimit = 1.53588974175501;  // 88 degrees

}  // namespace

// Ellipsoid; northings count from the equator whatever the origin latitude.
unsigned char QlPrjTranslator::Formulas::Equidistant_Cylindrical_Forward(const T& t, double& x, double& y)
{
    x = t.m_dCone * (x - t.m_dCentralMeridian);
    y = t.Distance(y);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Equidistant_Cylindrical_Inverse(const T& t, double& x, double& y)
{
    const double lambda = t.m_dCentralMeridian + x / t.m_dCone;
    y = t.AntiDistance(y / t.m_dArc[0]);
    x = lambda;
    return 1;
}

// Sphere of radius a.
unsigned char QlPrjTranslator::Formulas::Miller_Cylindrical_Forward(const T& t, double& x, double& y)
{
    x = t.m_dA * (x - t.m_dCentralMeridian);
    y = 1.25 * t.m_dA * std::log(std::tan(kQuarterPi + 0.4 * y));
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Miller_Cylindrical_Inverse(const T& t, double& x, double& y)
{
    x = t.m_dCentralMeridian + x / t.m_dA;
    y = 2.5 * (std::atan(std::exp(0.8 * y / t.m_dA)) - kQuarterPi);
    return 1;
}

// Mercator on the ellipsoid, true to scale on the first standard parallel;
// latitudes beyond 88 degrees are taken as 88 degrees.
unsigned char QlPrjTranslator::Formulas::Conformal_Cylindrical_Forward(const T& t, double& x, double& y)
{
    const double phi = std::fmax(-kMercatorLimit, std::fmin(kMercatorLimit, y));
    x = t.m_dCone * t.AdjLongitude(x - t.m_dCentralMeridian);
    y = t.m_dCone * t.Conformal(phi);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Conformal_Cylindrical_Inverse(const T& t, double& x, double& y)
{
    const double chi = 2 * std::atan(std::exp(y / t.m_dCone)) - kHalfPi;
    const double phi = t.AntiConformal(chi);
    x = t.AdjLongitude(t.m_dCentralMeridian + x / t.m_dCone);
    y = std::fmax(-kHalfPi, std::fmin(kHalfPi, phi));
    return 1;
}

// Sphere of radius a.
unsigned char QlPrjTranslator::Formulas::Gall_Stereographic_Forward(const T& t, double& x, double& y)
{
    x = t.m_dA * (x - t.m_dCentralMeridian) * 0.7071067811865476;
    y = t.m_dA * 1.7071067811865475 * std::tan(y / 2);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Gall_Stereographic_Inverse(const T& t, double& x, double& y)
{
    x = t.m_dCentralMeridian + x * 1.4142135623730951 / t.m_dA;
    y = 2 * std::atan(y * 0.585786437626905 / t.m_dA);
    return 1;
}

// Ellipsoid, true to scale on the first standard parallel; a standard
// parallel at a pole leaves no cylinder.
unsigned char QlPrjTranslator::Formulas::EqualArea_Cylindrical_Forward(const T& t, double& x, double& y)
{
    if (std::fabs(t.m_dCone) < 1e-10)
        return 0;
    x = t.m_dCone * (x - t.m_dCentralMeridian);
    y = t.Area(y) / t.m_dCone;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EqualArea_Cylindrical_Inverse(const T& t, double& x, double& y)
{
    if (std::fabs(t.m_dCone) < 1e-10)
        return 0;
    x = t.m_dCentralMeridian + x / t.m_dCone;
    y = t.AntiArea(std::asin(y * t.m_dCone / (t.m_dRqExact * t.m_dRqExact)));
    return 1;
}

}  // namespace Qel
