// Pseudo-cylindrical projections: sinusoidal (ellipsoid and sphere),
// Mollweide and Eckert IV with their auxiliary angle taken as it stands,
// Eckert I, II, III and V, Winkel I and the system's Winkel II, quartic
// authalic, loximuthal and Robinson.
//
// All but the ellipsoidal sinusoidal take the semi-major axis as the radius
// of a sphere.
#include <cmath>

#include "Base/QlDefine.h"
#include "QlPrjTranslatorFormulas.h"

namespace Qel {

namespace {

const double kSqrt2 = 1.4142135623730951;
const double kEckertV = 2.267508027238226;    // sqrt(2 + pi)
const double kEckertIV = 4.736662856426298;   // sqrt(pi (4 + pi)), also Eckert III
const double kEckertII = 4.3416075273496055;  // sqrt(6 pi)
const double kEckertI = 0.9213177319235613;   // 2 sqrt(2 / (3 pi))

// The sine of a latitude found from a northing: within 1e-10 beyond 1 it
// is the pole, which rounding carried past; further beyond, the point
// lies outside the map.
bool PoleSine(double& s)
{
    if (!(std::fabs(s) - 1e-10 <= 1))
        return false;
    s = std::fmax(-1.0, std::fmin(1.0, s));
    return true;
}

}  // namespace

// ---- Sinusoidal -----------------------------------------------------------------

// Ellipsoid: eastings along the parallel's radius, northings along the meridian.
unsigned char QlPrjTranslator::Formulas::Sinusoidal_Forward(const T& t, double& x, double& y)
{
    const double s = std::sin(y);
    x = t.m_dA * (x - t.m_dCentralMeridian) * std::cos(y) / std::sqrt(1 - t.m_dE2 * s * s);
    y = t.Distance(y);
    return 1;
}

// At the poles the longitude is 0.
unsigned char QlPrjTranslator::Formulas::Sinusoidal_Inverse(const T& t, double& x, double& y)
{
    const double phi = t.AntiDistance(y / t.m_dArc[0]);
    const double c = std::cos(phi);
    if (std::fabs(c) < 1e-10) {
        x = 0;
    } else {
        const double s = std::sin(phi);
        x = t.m_dCentralMeridian + std::sqrt(1 - t.m_dE2 * s * s) * (x / t.m_dA) / c;
    }
    y = phi;
    return 1;
}

// Sanson-Flamsteed: the sinusoidal on the sphere.
unsigned char QlPrjTranslator::Formulas::Sanson_Forward(const T& t, double& x, double& y)
{
    x = t.m_dA * (x - t.m_dCentralMeridian) * std::cos(y);
    y = t.m_dA * y;
    return 1;
}

// Serves both halves; fails at the poles, where no longitude can be found,
// and beyond them.
unsigned char QlPrjTranslator::Formulas::Sanson_Inverse(const T& t, double& x, double& y)
{
    const double phi = y / t.m_dA;
    const double c = std::cos(phi);
    if (!(std::fabs(phi) <= kHalfPi) || c < 1e-10)
        return 0;
    x = t.m_dCentralMeridian + (x / t.m_dA) / c;
    y = phi;
    return 1;
}

// ---- Mollweide and the Eckerts ----------------------------------------------------

// The auxiliary angle is half the latitude.
unsigned char QlPrjTranslator::Formulas::Mollweide_Forward(const T& t, double& x, double& y)
{
    const double half = y / 2;
    x = 0.9003163161571062 * t.m_dA * (x - t.m_dCentralMeridian) * std::cos(half);
    y = kSqrt2 * t.m_dA * std::sin(half);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Mollweide_Inverse(const T& t, double& x, double& y)
{
    const double theta = std::asin(y / (kSqrt2 * t.m_dA));
    x = t.m_dCentralMeridian + x * kPi / (2 * kSqrt2 * t.m_dA * std::cos(theta));
    y = 2 * theta;
    return 1;
}

// One body serves both types 43010 and 43011.
unsigned char QlPrjTranslator::Formulas::EckertV_Forward(const T& t, double& x, double& y)
{
    x = t.m_dA * (1 + std::cos(y)) * (x - t.m_dCentralMeridian) / kEckertV;
    y = 2 * t.m_dA * y / kEckertV;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EckertV_Inverse(const T& t, double& x, double& y)
{
    const double phi = (y / t.m_dA) * kEckertV / 2;
    x = t.m_dCentralMeridian + (x * kEckertV / t.m_dA) / (1 + std::cos(phi));
    y = phi;
    return 1;
}

// The auxiliary angle is the latitude itself.
unsigned char QlPrjTranslator::Formulas::EckertIV_Forward(const T& t, double& x, double& y)
{
    x = 2 * t.m_dA * (1 + std::cos(y)) * (x - t.m_dCentralMeridian) / kEckertIV;
    y = 2 * kPi * t.m_dA * std::sin(y) / kEckertIV;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EckertIV_Inverse(const T& t, double& x, double& y)
{
    double s = (y / t.m_dA) * kEckertIV / (2 * kPi);
    if (!PoleSine(s))
        return 0;
    const double phi = std::asin(s);
    x = t.m_dCentralMeridian + (x / (2 * t.m_dA)) * kEckertIV / (1 + std::cos(phi));
    y = phi;
    return 1;
}

namespace {

// The Eckert III parallel's half length in units of 2a / s, from the
// latitude in units of pi / 2.
double EckertIIIWidth(double q)
{
    return 1 + std::sqrt(1 - q * q);
}

}  // namespace

unsigned char QlPrjTranslator::Formulas::EckertIII_Forward(const T& t, double& x, double& y)
{
    x = 2 * t.m_dA * EckertIIIWidth(y / kHalfPi) * (x - t.m_dCentralMeridian) / kEckertIV;
    y = 4 * t.m_dA * y / kEckertIV;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EckertIII_Inverse(const T& t, double& x, double& y)
{
    double q = (y / t.m_dA) * kEckertIV / 4 / kHalfPi;
    if (!PoleSine(q))
        return 0;
    x = t.m_dCentralMeridian + (x / (2 * t.m_dA)) * kEckertIV / EckertIIIWidth(q);
    y = q * kHalfPi;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EckertII_Forward(const T& t, double& x, double& y)
{
    const double q = std::sqrt(4 - 3 * std::sin(std::fabs(y)));
    x = 2 * t.m_dA * q * (x - t.m_dCentralMeridian) / kEckertII;
    const double north = (t.m_dA * kEckertII / 3) * (2 - q);
    y = y > 0 ? north : -north;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EckertII_Inverse(const T& t, double& x, double& y)
{
    const double q = 2 - 3 * std::fabs(y) / (t.m_dA * kEckertII);
    double s = (4 - q * q) / 3;
    if (!PoleSine(s))
        return 0;
    const double phi = std::asin(s);
    x = t.m_dCentralMeridian + x * kEckertII / (2 * q * t.m_dA);
    y = y > 0 ? phi : -phi;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EckertI_Forward(const T& t, double& x, double& y)
{
    const double fa = kEckertI * t.m_dA;
    x = fa * (x - t.m_dCentralMeridian) * (1 - std::fabs(y) / kPi);
    y = fa * y;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::EckertI_Inverse(const T& t, double& x, double& y)
{
    const double fa = kEckertI * t.m_dA;
    const double phi = y / fa;
    x = t.m_dCentralMeridian + (x / fa) / (1 - std::fabs(phi) / kPi);
    y = phi;
    return 1;
}

// ---- Winkel, quartic authalic, loximuthal -------------------------------------------

// Winkel I: the mean of the sinusoidal and the equirectangular true at the
// standard parallel.
unsigned char QlPrjTranslator::Formulas::WinkelI_Forward(const T& t, double& x, double& y)
{
    x = t.m_dA * (x - t.m_dCentralMeridian) * (std::cos(y) + std::cos(t.m_dStdParallel1)) / 2;
    y = t.m_dA * y;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::WinkelI_Inverse(const T& t, double& x, double& y)
{
    const double phi = y / t.m_dA;
    x = t.m_dCentralMeridian + 2 * (x / t.m_dA) / (std::cos(phi) + std::cos(t.m_dStdParallel1));
    y = phi;
    return 1;
}

// The system's Winkel II: Winkel I's eastings over northings in the sine of
// the latitude, shifted by the standard parallel.
unsigned char QlPrjTranslator::Formulas::WinkelII_Forward(const T& t, double& x, double& y)
{
    const double phi1 = t.m_dStdParallel1;
    x = t.m_dA * (x - t.m_dCentralMeridian) * (std::cos(phi1) + std::cos(y)) / 2;
    y = t.m_dA * kQuarterPi * (std::sin(y) + 2 * phi1 / kPi);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::WinkelII_Inverse(const T& t, double& x, double& y)
{
    const double phi1 = t.m_dStdParallel1;
    double s = 4 * y / (kPi * t.m_dA) - 2 * phi1 / kPi;
    if (!PoleSine(s))
        return 0;
    const double phi = std::asin(s);
    x = t.m_dCentralMeridian + (2 * x / t.m_dA) / (std::cos(phi1) + std::cos(phi));
    y = phi;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Quartic_Authalic_Forward(const T& t, double& x, double& y)
{
    x = t.m_dA * (x - t.m_dCentralMeridian) * std::cos(y) / std::cos(y / 2);
    y = 2 * t.m_dA * std::sin(y / 2);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Quartic_Authalic_Inverse(const T& t, double& x, double& y)
{
    const double phi = 2 * std::asin(y / (2 * t.m_dA));
    x = t.m_dCentralMeridian + std::cos(phi / 2) * (x / t.m_dA) / std::cos(phi);
    y = phi;
    return 1;
}

namespace {

// G(phi) - G(phi1) with G(phi) = ln tan(pi/4 + phi/2), written as the
// logarithm of the quotient of the tangents so that it keeps its precision
// when the two latitudes are close.
double LoximuthalDifference(double phi, double phi1)
{
    const double a = 0.7853981633974483 + phi / 2, b = 0.7853981633974483 + phi1 / 2;
    return std::log1p(std::sin((phi - phi1) / 2) / (std::cos(a) * std::sin(b)));
}

}  // namespace

// The central latitude is the first standard parallel.
unsigned char QlPrjTranslator::Formulas::Loximuthal_Forward(const T& t, double& x, double& y)
{
    const double phi = y, phi1 = t.m_dStdParallel1;
    const double dl = x - t.m_dCentralMeridian;
    x = qlequal(phi, phi1) ? t.m_dA * dl * std::cos(phi)
                           : t.m_dA * dl * (phi - phi1) / LoximuthalDifference(phi, phi1);
    y = t.m_dA * (phi - phi1);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Loximuthal_Inverse(const T& t, double& x, double& y)
{
    const double phi1 = t.m_dStdParallel1;
    const double phi = phi1 + y / t.m_dA;
    x = qlequal(phi, phi1) ? t.m_dCentralMeridian + (x / t.m_dA) / std::cos(phi)
                           : t.m_dCentralMeridian + LoximuthalDifference(phi, phi1) * (x / t.m_dA) / (y / t.m_dA);
    y = phi;
    return 1;
}

// ---- Robinson ----------------------------------------------------------------------

namespace {

// Row i holds the cubics of the parallel's length X and its northing Y over
// the band from 5i to 5i + 5 degrees, in the degrees d within the band.
struct RobinsonRow {
    double x[4];
    double y[4];
};

const RobinsonRow kRobinson[19] = {
    {{1, -5.67239e-12, -7.15511e-05, 3.11028e-06}, {0, 0.0124, 3.72529e-10, 1.15484e-09}},
    {{0.9986, -0.000482241, -2.4897e-05, -1.33094e-06}, {0.062, 0.0124001, 1.76951e-08, -5.92321e-09}},
    {{0.9954, -0.000831031, -4.4861e-05, -9.86588e-07}, {0.124, 0.0123998, -7.09668e-08, 2.25753e-08}},
    {{0.99, -0.00135363, -5.96598e-05, 3.67749e-06}, {0.186, 0.0124008, 2.66917e-07, -8.44523e-08}},
    {{0.9822, -0.00167442, -4.4975e-06, -5.72394e-06}, {0.248, 0.0123971, -9.99682e-07, 3.15569e-07}},
    {{0.973, -0.00214869, -9.03565e-05, 1.88767e-08}, {0.31, 0.0124108, 3.73349e-06, -1.1779e-06}},
    {{0.96, -0.00305084, -9.00732e-05, 1.64869e-06}, {0.372, 0.0123598, -1.3935e-05, 4.39588e-06}},
    {{0.9427, -0.00382792, -6.53428e-05, -2.61493e-06}, {0.434, 0.0125501, 5.20034e-05, -1.00051e-05}},
    {{0.9216, -0.00467747, -0.000104566, 4.8122e-06}, {0.4968, 0.0123198, -9.80735e-05, 9.22397e-06}},
    {{0.8962, -0.00536222, -3.23834e-05, -5.43445e-06}, {0.5571, 0.0120308, 4.02857e-05, -5.2901e-06}},
    {{0.8679, -0.00609364, -0.0001139, 3.32521e-06}, {0.6176, 0.0120369, -3.90662e-05, 7.36117e-07}},
    {{0.835, -0.00698325, -6.40219e-05, 9.34582e-07}, {0.6769, 0.0117015, -2.80246e-05, -8.54283e-07}},
    {{0.7986, -0.00755337, -5.00038e-05, 9.35532e-07}, {0.7346, 0.0113572, -4.08389e-05, -5.18524e-07}},
    {{0.7597, -0.00798325, -3.59716e-05, -2.27604e-06}, {0.7903, 0.0109099, -4.86169e-05, -1.0718e-06}},
    {{0.7186, -0.00851366, -7.0112e-05, -8.63072e-06}, {0.8435, 0.0103433, -6.46934e-05, 5.36384e-09}},
    {{0.6732, -0.00986209, -0.000199572, 1.91978e-05}, {0.8936, 0.00969679, -6.46129e-05, -8.54894e-06}},
    {{0.6213, -0.010418, 8.83948e-05, 6.24031e-06}, {0.9394, 0.00840949, -0.000192847, -4.21023e-06}},
    {{0.5722, -0.00906601, 0.000181999, 6.24033e-06}, {0.9761, 0.00616525, -0.000256001, -4.21021e-06}},
    {{0.5322, 0, 0, 0}, {1, 0, 0, 0}},
};

const double kRobinsonX = 0.8487;
const double kRobinsonY = 1.3523;
const double kBandRadians = 0.08726646259971647;  // 5 degrees
const double kRadToDeg = 57.29577951308232;

double Cubic(const double (&c)[4], double d)
{
    return c[0] + d * (c[1] + d * (c[2] + d * c[3]));
}

}  // namespace

// The band of the latitude, the last one (85 to 90 degrees) also at the pole.
unsigned char QlPrjTranslator::Formulas::Robinson_Forward(const T& t, double& x, double& y)
{
    const double phi = std::fabs(y);
    if (!(phi == phi))
        return 0;
    const int i = static_cast<int>(std::fmin(std::floor(phi * 11.459155902616464), 17.0));
    const double d = (phi - i * kBandRadians) * kRadToDeg;
    const RobinsonRow& row = kRobinson[i];
    const double north = Cubic(row.y, d) * kRobinsonY * t.m_dA;
    x = Cubic(row.x, d) * kRobinsonX * (x - t.m_dCentralMeridian) * t.m_dA;
    y = y > 0 ? north : -north;
    return 1;
}

// Newton steps on the band's northing cubic; the northing sought is taken
// in single precision, so a round trip comes back only to about 2e-5
// degrees. Northings up to 1.000001 of the pole's are the pole; beyond
// that the point fails.
unsigned char QlPrjTranslator::Formulas::Robinson_Inverse(const T& t, double& x, double& y)
{
    const double X = x / t.m_dA / kRobinsonX;
    const double v = std::fabs(y / t.m_dA / kRobinsonY);
    if (!(v == v) || v > 1.000001)
        return 0;
    const bool north = y > 0;
    if (v >= 1) {
        x = t.m_dCentralMeridian + X / kRobinson[18].x[0];
        y = north ? kHalfPi : -kHalfPi;
        return 1;
    }
    int i = static_cast<int>(std::floor(18 * v));
    while (i > 0 && kRobinson[i].y[0] > v)
        --i;
    while (i < 17 && kRobinson[i + 1].y[0] <= v)
        ++i;
    const double(&c)[4] = kRobinson[i].y;
    const double target = static_cast<float>(v);
    double d = 5 * (v - c[0]) / (kRobinson[i + 1].y[0] - c[0]);
    // The cubic rises through its band: the steps shrink fast; the bound
    // only keeps rounding from running on.
    for (int step = 0; step < 100; ++step) {
        const double delta = (Cubic(c, d) - target) / (c[1] + d * (2 * c[2] + 3 * d * c[3]));
        d -= delta;
        if (std::fabs(delta) < 1e-10)
            break;
    }
    const double phi = (5 * i + d) * 0.017453292519943295;
    x = t.m_dCentralMeridian + X / Cubic(kRobinson[i].x, d);
    y = north ? phi : -phi;
    return 1;
}

}  // namespace Qel
