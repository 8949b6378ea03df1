// The remaining world projections: Van der Grinten I on the sphere, and the
// Hotine oblique Mercator types, whose one body fails every point.
#include <cmath>

#include "QlPrjTranslatorFormulas.h"

namespace Qel {

namespace {

// Applied to radians and to lengths already divided by the radius, never to metres.
const double kTolerance = 1e-10;

// A zero sign counts as positive. The formulas work on absolute values and restore the quadrant
// through this.
double WithSign(double value, double sign)
{
    return sign < 0 ? -value : value;
}

}  // namespace

// The published spherical formulas, radius a; the world lies within the
// circle of radius pi a.
unsigned char QlPrjTranslator::Formulas::Van_Der_Grinten_I_Forward(const T& t, double& x, double& y)
{
    const double a = t.m_dA;
    const double dl = x - t.m_dCentralMeridian;
    const double phi = y;
    double p = std::fabs(phi) / kHalfPi;
    // Written negated so that a NaN latitude fails too.
    if (!(p - kTolerance <= 1))
        return 0;
    // Rounding may leave p just above 1, which would make the arcsine and the root below NaN.
    p = std::fmin(p, 1.0);
    if (std::fabs(phi) <= kTolerance) {
        x = a * dl;
        y = 0;
        return 1;
    }
    // Here pi / dl or the general formula breaks down; at the pole the tangent is 1, giving a
    // northing of pi a.
    if (std::fabs(dl) <= kTolerance || std::fabs(p - 1) < kTolerance) {
        x = 0;
        y = WithSign(kPi * a * std::tan(std::asin(p) / 2), phi);
        return 1;
    }
    const double A = std::fabs(kPi / dl - dl / kPi) / 2;
    const double A2 = A * A;
    const double root = std::sqrt(1 - p * p);
    const double G = root / (root + p - 1);
    const double gp = G * (2 / p - 1);
    const double P = gp * gp;
    const double X = WithSign(
        kPi * (A * (G - P) + std::sqrt(A2 * (G - P) * (G - P) - (P + A2) * (G * G - P))) / (P + A2), dl);
    const double q = std::fabs(X / kPi);
    // Y is the square of the northing over pi a until the root is taken below; tiny negatives
    // count as zero.
    const double Y = 1 - q * (q + 2 * A);
    if (Y < -kTolerance)
        return 0;
    x = a * X;
    y = Y < 0 ? 0.0 : a * WithSign(kPi * std::sqrt(Y), phi);
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Van_Der_Grinten_I_Inverse(const T& t, double& x, double& y)
{
    const double X = x / t.m_dA, Y = y / t.m_dA;
    const double pi2 = kPi * kPi;
    const double X2 = X * X, Y2 = Y * Y;
    if (std::fabs(Y) < kTolerance) {
        // The radicand equals (X2 + pi2) squared, so this reduces to X, matching the forward's a *
        // dl.
        x = std::fabs(X) <= kTolerance
                ? t.m_dCentralMeridian
                : t.m_dCentralMeridian + (X2 - pi2 + std::sqrt(X2 * X2 + 2 * pi2 * (X2 + pi2 / 2))) / (2 * X);
        y = 0;
        return 1;
    }
    const double ay = std::fabs(Y);
    const double r = X2 + Y2;
    const double c1 = -kPi * ay * (r + pi2);
    const double c3 = r * r + 2 * kPi * (ay * r + kPi * (Y2 + kPi * (ay + kHalfPi)));
    const double c2 = (c1 + pi2 * (r - 3 * Y2)) / c3;
    // c3 is positive and c1 negative off the equator, so a1 is negative and the root below is
    // real.
    const double a1 = c1 / c3 - c2 * c2 / 3;
    const double m = 2 * std::sqrt(-a1 / 3);
    const double d = 3 * (2 * c2 * c2 * c2 / 27 + ((kPi * ay) * (kPi * ay) - c2 * c1 / 3) / c3) / (a1 * m);
    if (!(std::fabs(d) - kTolerance <= 1))
        return 0;
    const double angle = d > 1 ? 0.0 : d < -1 ? kPi : std::acos(d);
    // Of the cubic's three real roots this offset picks the middle one. For X = 0, Y = pi: c2 =
    // -1/2, m = 2/3, d = -1, and the latitude is pi (1/3 + 1/6) = pi/2.
    const double phi = WithSign(kPi * (m * std::cos(angle / 3 + 4 * kPi / 3) - c2 / 3), Y);
    if (std::fabs(X) <= kTolerance) {
        x = t.m_dCentralMeridian;
    } else {
        const double s = r * r + 2 * pi2 * (X2 - Y2 + pi2 / 2);
        // The root's argument is held at zero when not positive; X is nonzero in this branch.
        x = t.m_dCentralMeridian + (r - pi2 + (s <= 0 ? 0.0 : std::sqrt(s))) / (2 * X);
    }
    y = phi;
    return 1;
}

// One body for the four Hotine names of both types: no point translates.
unsigned char QlPrjTranslator::Formulas::Hotine_Forward(const T&, double&, double&)
{
    // The arguments stay untouched.
    return 0;
}

unsigned char QlPrjTranslator::Formulas::Hotine_Inverse(const T& t, double& x, double& y)
{
    return Hotine_Forward(t, x, y);
}

}  // namespace Qel
