// Transverse cylindrical projections: Gauss-Krueger, transverse Mercator and
// Cassini. The forwards take the longitude difference wrapped into
// [-pi, pi], so that a point across the antimeridian from the central
// meridian lies beside it.
#include <cmath>

#include "QlPrjTranslatorFormulas.h"

namespace Qel {

// Ellipsoid, scale 1 on the central meridian, northings from the equator;
// series in L = (lambda - lambda0) cos phi to the sixth power.
unsigned char QlPrjTranslator::Formulas::GaussKruger_Forward(const T& t, double& x, double& y)
{
    // x and y carry longitude and latitude in, easting and northing out. phi keeps the latitude
    // because y is overwritten before the easting is computed.
    const double phi = y;
    const double c = std::cos(phi);
    // The wrapped difference is what keeps l small enough for the series: with the central
    // meridian at 170 degrees and a point at -170, the raw -340 becomes 20.
    const double l = t.AdjLongitude(x - t.m_dCentralMeridian) * c;
    const double l2 = l * l;
    const double tn = std::tan(phi);
    const double t2 = tn * tn;
    const double eta2 = t.m_dEp2 * c * c;
    const double eta4 = eta2 * eta2;
    const double n = t.N(phi);
    y = t.Distance(phi) + n * tn * l2 / 2 + n * tn * l2 * l2 * (5 - t2 + 9 * eta2 + 4 * eta4) / 24 +
        n * tn * l2 * l2 * l2 * (61 - 58 * t2 + t2 * t2 + 270 * eta2 - 330 * t2 * eta2) / 720;
    x = n * l + n * l * l2 * (1 - t2 + eta2) / 6 +
        n * l * l2 * l2 * (5 - 18 * t2 + t2 * t2 + 14 * eta2 - 58 * t2 * eta2) / 120;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::GaussKruger_Inverse(const T& t, double& x, double& y)
{
    // The footpoint latitude: the one whose meridian arc from the equator equals the northing. The
    // series below corrects it for the distance from the central meridian.
    const double phif = t.AntiDistance(y / t.m_dArc[0]);
    const double c = std::cos(phif);
    const double tn = std::tan(phif);
    const double t2 = tn * tn, t4 = t2 * t2;
    const double eta2 = t.m_dEp2 * c * c;
    const double eta4 = eta2 * eta2;
    // To first order the forward gives x = N * l, so d is the first estimate of l that the odd
    // powers then refine.
    const double d = x / t.N(phif);
    const double d2 = d * d;
    y = phif - tn * (1 + eta2) * d2 / 2 +
        tn * (5 + 3 * t2 + 6 * eta2 - 6 * t2 * eta2 - 3 * eta4 - 9 * t2 * eta4) * d2 * d2 / 24 -
        tn * (61 + 90 * t2 + 45 * t4 + 107 * eta2 - 162 * t2 * eta2 - 45 * t4 * eta2) * d2 * d2 * d2 / 720;
    x = t.m_dCentralMeridian +
        (d - (1 + 2 * t2 + eta2) * d * d2 / 6 + (5 + 28 * t2 + 24 * t4 + 6 * eta2 + 8 * t2 * eta2) * d * d2 * d2 / 120) / c;
    return 1;
}

// Ellipsoid, with scale factor k0 and northings from the origin latitude.
unsigned char QlPrjTranslator::Formulas::Traverse_Conformal_Cylindrical_Forward(const T& t, double& x, double& y)
{
    const double dl = t.AdjLongitude(x - t.m_dCentralMeridian);
    const double phi = y;
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    // At a pole the quotient would explode: cos(pi/2) is about 6e-17 in double, giving a tangent
    // near 1.6e16. With 0 instead, the factor c in p and h takes the correction terms to nothing.
    const double tn = std::fabs(c) > 1e-10 ? s / c : 0.0;
    const double tt = tn * tn;
    const double n = t.m_dEp2 * c * c;
    const double h = dl * c * dl * c;
    // p is l times N / a, so ka * p is the leading easting term with the scale factor already in
    // it.
    const double p = dl * c / std::sqrt(1 - t.m_dE2 * s * s);
    const double ka = t.m_dScale * t.m_dA;
    // Nested form of the odd-power series: the divisors 6, 20 and 42 multiply up to 3!, 5! and 7!,
    // so the last term is of the seventh power. A changed divisor also alters the terms nested
    // inside it.
    x = ka * p *
        (1 + h / 6 *
                 (1 - tt + n +
                  h / 20 * (5 + tt * (tt - 18) + n * (14 - 58 * tt) + h / 42 * (61 + tt * (tt * (179 - tt) - 479)))));
    // The even-power series, with 2, 12, 30 and 56 building 2!, 4!, 6! and 8!. Arc lengths are in
    // units of a here, so m_dMl0 is subtracted before ka scales the sum.
    y = ka * (t.MeridianLength(phi, s, c) - t.m_dMl0 +
              s * p * dl / 2 *
                  (1 + h / 12 *
                           (5 - tt + n * (9 + 4 * n) +
                            h / 30 *
                                (61 + tt * (tt - 58) + n * (270 - 330 * tt) +
                                 h / 56 * (1385 + tt * (tt * (543 - tt) - 3111))))));
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Traverse_Conformal_Cylindrical_Inverse(const T& t, double& x, double& y)
{
    const double ka = t.m_dScale * t.m_dA;
    // Undoes the forward's steps in reverse: scale first, then the arc of the origin latitude
    // added back.
    const double phi1 = t.MeridianLengthInverse(t.m_dMl0 + y / ka);
    if (std::fabs(phi1) >= kHalfPi) {
        // Beyond a pole: the pole itself.
        y = phi1 < 0 ? -kHalfPi : kHalfPi;
        // All longitudes name the same point at a pole, so x is 0, not the central meridian;
        // returning here also avoids the division by c below.
        x = 0;
        return 1;
    }
    const double s = std::sin(phi1);
    const double c = std::cos(phi1);
    const double tn = std::fabs(c) > 1e-10 ? s / c : 0.0;
    const double tt = tn * tn;
    const double n = t.m_dEp2 * c * c;
    const double w = 1 - t.m_dE2 * s * s;
    const double d = x * std::sqrt(w) / ka;
    const double ds = d * d;
    // w / (1 - e2) is the ratio of the prime vertical to the meridian radius of curvature, the
    // same factor that GaussKruger_Inverse writes as 1 + eta2.
    y = phi1 - (w * tn / (1 - t.m_dE2)) * ds / 2 *
                   (1 - ds / 12 *
                            (5 + tt * (3 - 9 * n) + n * (1 - 4 * n) -
                             ds / 30 *
                                 (61 + tt * (90 - 252 * n + 45 * tt) + 46 * n -
                                  ds / 56 * (1385 + tt * (3633 + tt * (4095 + 1574 * tt))))));
    x = t.m_dCentralMeridian +
        d * (1 - ds / 6 *
                     (1 + 2 * tt + n -
                      ds / 20 * (5 + tt * (28 + 24 * tt + 8 * n) + 6 * n - ds / 42 * (61 + tt * (662 + tt * (1320 + 720 * tt)))))) /
            c;
    return 1;
}

// Cassini on the sphere of radius a, northings from the equator.
unsigned char QlPrjTranslator::Formulas::Traverse_Equidistant_Cylindrical_Forward(const T& t, double& x, double& y)
{
    const double dl = t.AdjLongitude(x - t.m_dCentralMeridian);
    const double phi = y;
    x = t.m_dA * std::asin(std::cos(phi) * std::sin(dl));
    // atan2 keeps the quadrant, so points past the pole continue along the meridian: latitude 60
    // with dl 180 gives atan2(1.732, -1), or 120 degrees of arc, 30 beyond the pole.
    y = t.m_dA * std::atan2(std::tan(phi), std::cos(dl));
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Traverse_Equidistant_Cylindrical_Inverse(const T& t, double& x, double& y)
{
    // The limits are the ranges of asin and atan2 in the forward; a coordinate outside them is
    // moved to the nearest edge.
    const double X = std::fmax(-kHalfPi, std::fmin(kHalfPi, x / t.m_dA));
    const double Y = std::fmax(-kPi, std::fmin(kPi, y / t.m_dA));
    // For X = 0 and Y = 120 degrees, cos(Y) is -0.5, so atan2 yields a difference of 180 and the
    // asin below a latitude of 60, reversing the forward's example.
    double lambda = t.m_dCentralMeridian + std::atan2(std::tan(X), std::cos(Y));
    // One turn suffices for a central meridian within [-pi, pi], since atan2 adds at most pi: 170
    // + 20 = 190 degrees becomes -170.
    if (lambda > kPi)
        lambda -= 2 * kPi;
    else if (lambda < -kPi)
        lambda += 2 * kPi;
    y = std::asin(std::cos(X) * std::sin(Y));
    x = lambda;
    return 1;
}

}  // namespace Qel
