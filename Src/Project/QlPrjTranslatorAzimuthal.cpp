// Azimuthal projections on the sphere: stereographic with and without scale
// factor, azimuthal equidistant, Lambert azimuthal equal-area,
// orthographic, gnomonic, the azimuthal equidistant with its azimuth bent
// (China), and the two-point equidistant.
//
// The aspect follows the origin latitude: north polar at pi/2, south polar
// at -pi/2, equatorial at 0 and oblique otherwise. The equatorial aspect is
// the oblique one about a centre on the equator.
//
// Choices where the formulas leave the result open: the azimuthal
// equidistant forward gives the centre there and fails at the antipode;
// the equal-area and orthographic inverses fail beyond their disc (points
// within 1e-10 of its edge, in units of the disc's radius, are on it).
// Rounding can lift the cosine of a distance above 1 next to the centre: it
// is taken as 1, so that the centre projects; distances are found from
// their sine and cosine together.
#include <cmath>

#include "Base/QlDefine.h"
#include "QlPrjTranslatorFormulas.h"

namespace Qel {

namespace {

const double kPi = 3.141592653589793;
const double kHalfPi = 1.5707963267948966;
const double kQuarterPi = 0.7853981633974483;
const double kTolerance = 1e-10;

// The radius rho over the radius of the disc, failing beyond the disc.
bool WithinDisc(double rho, double radius, double& q)
{
    q = rho / radius;
    if (!(q - kTolerance <= 1))
        return false;
    q = std::fmin(q, 1.0);
    return true;
}

// sin t / t.
double Sinc(double t)
{
    return t == 0 ? 1.0 : std::sin(t) / t;
}

// A bounded sine or cosine that rounding has carried past 1.
double Bounded(double v)
{
    return std::fmax(-1.0, std::fmin(1.0, v));
}

}  // namespace

// The sines and cosines of a point's latitude and longitude offset.
struct QlPrjTranslator::Formulas::Trig {
    double sinPhi, cosPhi, sinDl, cosDl;
    Trig(double phi, double dl) : sinPhi(std::sin(phi)), cosPhi(std::cos(phi)), sinDl(std::sin(dl)), cosDl(std::cos(dl)) {}
};

// The centre of an azimuthal projection: its aspect, its latitude and the
// sine and cosine of that (0 and 1 on the equator).
struct QlPrjTranslator::Formulas::Centre {
    Aspect aspect;
    double phi0;
    double sinPhi0;
    double cosPhi0;

    // About the origin latitude, in the aspect the binding found.
    explicit Centre(const T& t)
        : aspect(t.m_azimuthal.aspect), phi0(t.m_dOriginLatitude), sinPhi0(t.m_azimuthal.sinOrigin),
          cosPhi0(t.m_azimuthal.cosOrigin)
    {
        if (aspect == Equatorial) {
            phi0 = 0;
            sinPhi0 = 0;
            cosPhi0 = 1;
        }
    }
    // About a latitude of the given sine and cosine, in the oblique form.
    Centre(double latitude, double s, double c) : aspect(Oblique), phi0(latitude), sinPhi0(s), cosPhi0(c) {}

    bool Polar() const { return aspect == NorthPolar || aspect == SouthPolar; }
    bool North() const { return aspect == NorthPolar; }

    // The point's offset from the centre: sin c sin Z, sin c cos Z and
    // cos c, with c its angular distance and Z its azimuth. Rounding can
    // lift cos c above 1 next to the centre; it is taken as 1 there.
    struct Offset {
        double east, north, cosc;
        // c from its sine and cosine together: acos of the cosine alone
        // would put points within metres of the centre centimetres off.
        double Distance() const { return std::atan2(std::hypot(east, north), cosc); }
    };
    Offset OffsetOf(const Trig& p) const
    {
        const double c = sinPhi0 * p.sinPhi + cosPhi0 * p.cosPhi * p.cosDl;
        return {p.cosPhi * p.sinDl, cosPhi0 * p.sinPhi - sinPhi0 * p.cosPhi * p.cosDl, c > 1 ? 1.0 : c};
    }

    // The azimuth from north of the point; on the centre's meridian it is 0
    // to the north and pi otherwise.
    double Azimuth(const Offset& o, double phi, double dl) const
    {
        if (std::fabs(dl) < kTolerance)
            return phi - phi0 > kTolerance ? 0.0 : kPi;
        return std::atan2(o.east, o.north);
    }

    // The polar point at radius r about the pole.
    void PolarPoint(double r, const Trig& p, double& x, double& y) const
    {
        x = r * p.sinDl;
        y = North() ? -r * p.cosDl : r * p.cosDl;
    }
    double PolarLongitude(double x, double y) const { return North() ? std::atan2(x, -y) : std::atan2(x, y); }

    // The inverse of the point (x, y), rho from the centre at angular
    // distance c, written over x and y: along the meridian in the polar
    // aspects, by the rule below in the others, where rho = 0 is the
    // centre.
    void FromDistance(double& x, double& y, double rho, double c, double lam0) const
    {
        double dl, phi;
        if (Polar()) {
            dl = PolarLongitude(x, y);
            phi = North() ? kHalfPi - c : c - kHalfPi;
        } else if (std::fabs(rho) < kTolerance) {
            dl = 0;
            phi = phi0;
        } else {
            FromCentre(x, y, rho, std::sin(c), std::cos(c), dl, phi);
        }
        x = lam0 + dl;
        y = phi;
    }

    // The oblique and equatorial inverse: latitude and longitude offset of
    // the point (x, y), rho from the centre at angular distance c.
    void FromCentre(double x, double y, double rho, double sinc, double cosc, double& dl, double& phi) const
    {
        const double s = Bounded(cosc * sinPhi0 + sinc * y * cosPhi0 / rho);
        phi = std::asin(s);
        dl = std::atan2(x * sinc * cosPhi0, rho * (cosc - sinPhi0 * s));
    }
};

// ---- Stereographic with scale factor ------------------------------------------------

// Radius Rq, scale k0; fails at the antipode.
unsigned char QlPrjTranslator::Formulas::Stereographic_Forward(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double phi = y;
    const Trig p(phi, x - t.m_dCentralMeridian);
    const double rk = 2 * t.m_dRqSeries * t.m_dScale;
    if (o.North()) {
        if (qlequal(phi, -kHalfPi))
            return 0;
        o.PolarPoint(rk * std::tan(kQuarterPi - phi / 2), p, x, y);
    } else if (o.Polar()) {
        if (qlequal(phi, kHalfPi))
            return 0;
        o.PolarPoint(rk * std::tan(kQuarterPi + phi / 2), p, x, y);
    } else {
        const Centre::Offset d = o.OffsetOf(p);
        if (qlequal(d.cosc, -1))
            return 0;
        const double k = rk / (1 + d.cosc);
        x = k * d.east;
        y = k * d.north;
    }
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Stereographic_Inverse(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double lam0 = t.m_dCentralMeridian;
    const double rho = std::hypot(x, y);
    const double c = 2 * std::atan(rho / (2 * t.m_dRqSeries * t.m_dScale));
    if (o.Polar()) {
        const double sign = o.North() ? 1.0 : -1.0;
        if (std::fabs(x) < kTolerance && std::fabs(y) < kTolerance) {
            x = lam0;
            y = sign * kHalfPi;
        } else {
            const double dl = o.PolarLongitude(x, y);
            x = lam0 + dl;
            y = std::asin(sign * std::cos(c));
        }
        return 1;
    }
    if (std::fabs(rho) < kTolerance) {
        x = lam0;
        y = o.phi0;
        return 1;
    }
    const double sinc = std::sin(c), cosc = std::cos(c);
    double dl, phi;
    o.FromCentre(x, y, rho, sinc, cosc, dl, phi);
    // Straight across the pole: the centre's meridian.
    if (std::fabs(x) < kTolerance && std::fabs(cosc - o.sinPhi0 * std::sin(phi)) < kTolerance)
        dl = 0;
    x = lam0 + dl;
    y = phi;
    return 1;
}

// ---- Azimuthal equidistant ------------------------------------------------------------

// Radius Rq.
unsigned char QlPrjTranslator::Formulas::Equidistant_Azimuth_Forward(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double phi = y;
    const Trig p(phi, x - t.m_dCentralMeridian);
    const double rq = t.m_dRqSeries;
    if (o.Polar()) {
        o.PolarPoint((kHalfPi + (o.North() ? -phi : phi)) * rq, p, x, y);
        return 1;
    }
    const Centre::Offset d = o.OffsetOf(p);
    if (qlequal(d.cosc, -1))
        return 0;
    const double sinc = std::hypot(d.east, d.north);
    const double c = std::atan2(sinc, d.cosc);
    const double k = rq * (c < kTolerance ? 1.0 : c / sinc);
    x = k * d.east;
    y = k * d.north;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Equidistant_Azimuth_Inverse(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double lam0 = t.m_dCentralMeridian;
    const double rho = std::hypot(x, y);
    const double c = rho / t.m_dRqSeries;
    if (!(c <= kPi))
        return 0;
    o.FromDistance(x, y, rho, c, lam0);
    return 1;
}

// ---- Lambert azimuthal equal-area -------------------------------------------------------

// Radius Rq; fails at the antipode.
unsigned char QlPrjTranslator::Formulas::EqualArea_Azimuth_Forward(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double phi = y;
    const Trig p(phi, x - t.m_dCentralMeridian);
    const double rq = t.m_dRqSeries;
    if (o.Polar()) {
        o.PolarPoint(2 * rq * std::sin(kQuarterPi + (o.North() ? -phi : phi) / 2), p, x, y);
        return 1;
    }
    const Centre::Offset d = o.OffsetOf(p);
    if (qlequal(d.cosc, -1))
        return 0;
    const double k = rq * std::sqrt(2 / (1 + d.cosc));
    x = k * d.east;
    y = k * d.north;
    return 1;
}

// Fails beyond the disc of radius 2 Rq.
unsigned char QlPrjTranslator::Formulas::EqualArea_Azimuth_Inverse(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double lam0 = t.m_dCentralMeridian;
    const double rho = std::hypot(x, y);
    double q;
    if (!WithinDisc(rho, 2 * t.m_dRqSeries, q))
        return 0;
    const double c = 2 * std::asin(q);
    o.FromDistance(x, y, rho, c, lam0);
    return 1;
}

// ---- Stereographic without scale factor ---------------------------------------------------

// Radius a. Polar when the origin latitude lies within 1e-10 of a pole,
// otherwise the oblique form, laid out by the azimuth of the point.
unsigned char QlPrjTranslator::Formulas::Conformal_Azimuth_Forward(const T& t, double& x, double& y)
{
    const double phi0 = t.m_dOriginLatitude;
    const double dl = x - t.m_dCentralMeridian, phi = y;
    const Trig p(phi, dl);
    const double a = t.m_dA;
    if (std::fabs(phi0 - kHalfPi) < kTolerance || std::fabs(phi0 + kHalfPi) < kTolerance) {
        const double r = 2 * a * std::tan(kQuarterPi + (phi0 > 0 ? -phi : phi) / 2);
        x = r * p.sinDl;
        y = phi0 > 0 ? -r * p.cosDl : r * p.cosDl;
        return 1;
    }
    const Centre o(phi0, t.m_azimuthal.sinOrigin, t.m_azimuthal.cosOrigin);
    const Centre::Offset d = o.OffsetOf(p);
    if (std::fabs(d.cosc) > 1)
        return 0;
    const double z = o.Azimuth(d, phi, dl);
    const double r = 2 * a * std::tan(d.Distance() / 2);
    x = r * std::sin(z);
    y = r * std::cos(z);
    return 1;
}

// The centre for rho = 0; every other point by its distance and azimuth.
unsigned char QlPrjTranslator::Formulas::Conformal_Azimuth_Inverse(const T& t, double& x, double& y)
{
    const double phi0 = t.m_dOriginLatitude, lam0 = t.m_dCentralMeridian;
    const double a = t.m_dA;
    const double rho = std::hypot(x, y);
    if (rho < kTolerance) {
        x = lam0;
        y = phi0;
        return 1;
    }
    if (std::fabs(phi0 - kHalfPi) < kTolerance) {
        x = lam0 + std::atan2(x, -y);
        y = kHalfPi - 2 * std::atan2(rho, 2 * a);
        return 1;
    }
    if (std::fabs(phi0 + kHalfPi) < kTolerance) {
        x = lam0 + std::atan2(x, y);
        y = 2 * std::atan2(rho, 2 * a) - kHalfPi;
        return 1;
    }
    const double c = 2 * std::atan(rho / (2 * a));
    const double z = std::atan2(x, y);
    const double sinc = std::sin(c), cosc = std::cos(c);
    const double s0 = std::sin(phi0), c0 = std::cos(phi0);
    y = std::asin(Bounded(s0 * cosc + c0 * sinc * std::cos(z)));
    x = lam0 + std::atan2(sinc * std::sin(z), cosc * c0 - std::cos(z) * sinc * s0);
    return 1;
}

// ---- Orthographic -------------------------------------------------------------------------

// Radius Rq; fails on the far hemisphere, passes on its edge.
unsigned char QlPrjTranslator::Formulas::Orthograph_Forward(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double phi = y;
    const Trig p(phi, x - t.m_dCentralMeridian);
    const double rq = t.m_dRqSeries;
    if (o.Polar()) {
        if (o.North() ? phi < 0 : phi > 0)
            return 0;
        o.PolarPoint(rq * p.cosPhi, p, x, y);
        return 1;
    }
    const Centre::Offset d = o.OffsetOf(p);
    if (d.cosc < 0)
        return 0;
    x = rq * d.east;
    y = rq * d.north;
    return 1;
}

// Fails beyond the disc of radius Rq.
unsigned char QlPrjTranslator::Formulas::Orthograph_Inverse(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double lam0 = t.m_dCentralMeridian;
    const double rq = t.m_dRqSeries;
    const double rho = std::hypot(x, y);
    double q;
    if (!WithinDisc(rho, rq, q))
        return 0;
    double dl, phi;
    switch (o.aspect) {
    case NorthPolar:
    case SouthPolar:
        dl = o.PolarLongitude(x, y);
        phi = o.North() ? std::acos(q) : -std::acos(q);
        break;
    case Equatorial:
        phi = std::asin(Bounded(y / rq));
        dl = std::asin(Bounded((x / rq) / std::cos(phi)));
        break;
    default:
        if (std::fabs(rho) < kTolerance) {
            dl = 0;
            phi = o.phi0;
        } else {
            o.FromCentre(x, y, rho, q, std::sqrt(1 - q * q), dl, phi);
        }
    }
    x = lam0 + dl;
    y = phi;
    return 1;
}

// ---- Gnomonic -----------------------------------------------------------------------------

// Radius Rq; only the near hemisphere, without its edge, projects. The
// south polar radius is Rq / tan |phi|, as the north polar one.
unsigned char QlPrjTranslator::Formulas::Gnomonic_Forward(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double phi = y;
    const Trig p(phi, x - t.m_dCentralMeridian);
    const double rq = t.m_dRqSeries;
    switch (o.aspect) {
    case NorthPolar:
    case SouthPolar:
        if (o.North() ? !(phi > 0) : !(phi < 0))
            return 0;
        o.PolarPoint(rq * p.cosPhi / std::fabs(p.sinPhi), p, x, y);
        return 1;
    case Equatorial:
        if (!(p.cosPhi * p.cosDl > 0))
            return 0;
        x = rq * p.sinDl / p.cosDl;
        y = rq * p.sinPhi / (p.cosPhi * p.cosDl);
        return 1;
    default: {
        const Centre::Offset d = o.OffsetOf(p);
        if (!(std::fabs(d.cosc) <= 1 && d.cosc > kTolerance))
            return 0;
        x = rq * d.east / d.cosc;
        y = rq * d.north / d.cosc;
        return 1;
    }
    }
}

unsigned char QlPrjTranslator::Formulas::Gnomonic_Inverse(const T& t, double& x, double& y)
{
    const Centre o(t);
    const double lam0 = t.m_dCentralMeridian;
    const double rq = t.m_dRqSeries;
    const double rho = std::hypot(x, y);
    double dl, phi;
    if (std::fabs(rho) < kTolerance) {
        dl = 0;
        phi = t.m_dOriginLatitude;
    } else if (o.Polar()) {
        dl = o.PolarLongitude(x, y);
        const double c = std::atan(rho / rq);
        phi = o.North() ? kHalfPi - c : c - kHalfPi;
    } else if (o.aspect == Equatorial) {
        dl = std::atan(x / rq);
        phi = std::atan(std::cos(dl) * y / rq);
    } else {
        const double c = std::atan(rho / rq);
        o.FromCentre(x, y, rho, std::sin(c), std::cos(c), dl, phi);
    }
    x = lam0 + dl;
    y = phi;
    return 1;
}

// ---- China: azimuthal equidistant with the azimuth bent -----------------------------------

namespace {

const double kChinaBend = 0.011697143;
const double kChinaBendSlope = 0.035091429;  // 3 times the bend
const double kChinaPhase = 0.2617993877991494;  // 15 degrees

}  // namespace

// The bent azimuth of azimuth Z at distance z, less theta.
double QlPrjTranslator::Formulas::ChinaA(double azimuth, double z, double theta)
{
    return azimuth + kChinaBend * z * std::sin(3 * (azimuth + kChinaPhase)) - theta;
}

// Its derivative in Z.
double QlPrjTranslator::Formulas::ChinaA1(double azimuth, double z)
{
    return 1 + kChinaBendSlope * z * std::cos(3 * (azimuth + kChinaPhase));
}

// Radius Rq, centred on the central meridian at the first standard parallel.
unsigned char QlPrjTranslator::Formulas::China_Forward(const T& t, double& x, double& y)
{
    const Centre o(t.m_dStdParallel1, t.m_azimuthal.sinParallel, t.m_azimuthal.cosParallel);
    const double dl = x - t.m_dCentralMeridian, phi = y;
    const Centre::Offset d = o.OffsetOf(Trig(phi, dl));
    if (std::fabs(d.cosc) > 1)
        return 0;
    const double z = d.Distance();
    const double bent = ChinaA(o.Azimuth(d, phi, dl), z, 0);
    x = t.m_dRqSeries * z * std::sin(bent);
    y = t.m_dRqSeries * z * std::cos(bent);
    return 1;
}

// Newton steps undo the bend of the azimuth; the longitude is a plain
// arctangent, so it stays within a quarter turn of the central meridian.
unsigned char QlPrjTranslator::Formulas::China_Inverse(const T& t, double& x, double& y)
{
    const double phi1 = t.m_dStdParallel1, lam0 = t.m_dCentralMeridian;
    const double rho = std::hypot(x, y);
    if (rho < kTolerance) {
        x = lam0;
        y = phi1;
        return 1;
    }
    const double theta = std::atan2(x, y);
    const double z = rho / t.m_dRqSeries;
    double azimuth = theta;
    bool converged = false;
    for (int i = 0; i < 255 && !converged; ++i) {
        const double slope = ChinaA1(azimuth, z);
        if (std::fabs(slope) < kTolerance)
            return 0;
        const double step = ChinaA(azimuth, z, theta) / slope;
        azimuth -= step;
        converged = std::fabs(step) < kTolerance;
    }
    if (!converged)
        azimuth = 0;
    const double sinz = std::sin(z), cosz = std::cos(z);
    const double s1 = std::sin(phi1), c1 = std::cos(phi1);
    const double s = cosz * s1 + sinz * c1 * std::cos(azimuth);
    if (std::fabs(s) > 1)
        return 0;
    const double q = cosz * c1 - sinz * s1 * std::cos(azimuth);
    if (std::fabs(q) < kTolerance)
        return 0;
    x = lam0 + std::atan(std::sin(azimuth) * sinz / q);
    y = std::asin(s);
    return 1;
}

// ---- Two-point equidistant ------------------------------------------------------------------

// Radius a; distances from the two control points, which the binding placed
// at (-z0/2, 0) and (z0/2, 0). Both directions fail when the points coincide.
// On the great circle through the control points, beyond them, the
// northing is the root of a difference that vanishes there: it comes out
// within a few centimetres of 0.
unsigned char QlPrjTranslator::Formulas::Two_Point_Equidistant_Forward(const T& t, double& x, double& y)
{
    if (!t.m_bTwoPointValid)
        return 0;
    const TwoPoint& p = t.m_twoPoint;
    const double dl = x - t.m_dCentralMeridian, phi = y;
    const double s = std::sin(phi), c = std::cos(phi);
    // Distances from the control points (their latitudes by sine and cosine).
    const double z1 = Centre(0, p.sinPhi1, p.cosPhi1).OffsetOf(Trig(phi, dl + p.halfDelta)).Distance();
    const double z2 = Centre(0, p.sinPhi2, p.cosPhi2).OffsetOf(Trig(phi, dl - p.halfDelta)).Distance();
    const double z1s = z1 * z1, z2s = z2 * z2;
    x = t.m_dA * (z1s - z2s) * p.halfByZ0;
    const double d = p.z0Squared - (z1s - z2s);
    const double w = 4 * p.z0Squared * z2s - d * d;
    const double north = w > 0 ? t.m_dA * std::sqrt(w) * p.halfByZ0 : 0.0;
    const double side = s * p.sinDeltaCosCos -
                        c * (std::sin(dl + p.halfDelta) * p.sinPhi2CosPhi1 - std::sin(dl - p.halfDelta) * p.sinPhi1CosPhi2);
    y = side < 0 ? -north : north;
    return 1;
}

unsigned char QlPrjTranslator::Formulas::Two_Point_Equidistant_Inverse(const T& t, double& x, double& y)
{
    if (!t.m_bTwoPointValid)
        return 0;
    const TwoPoint& p = t.m_twoPoint;
    const double X = x / t.m_dA, Y = y / t.m_dA;
    const double h = p.halfZ0;
    const double d1 = std::hypot(Y, X + h), d2 = std::hypot(Y, X - h);
    const double b1 = std::cos(d1), b2 = std::cos(d2);
    const double u = b1 - b2, v = (b1 + b2) * p.tanHalfZ0;
    const double theta = std::atan2(u, v);
    // cos g; on the line through the control points it comes out as 1,
    // give or take rounding; beyond the map's edge it exceeds 1.
    const double k = std::hypot(u, v) * p.halfBySinHalfZ0;
    if (!(k - kTolerance <= 1))
        return 0;
    // g from its sine as well: acos alone would put points next to that
    // line a tenth of a metre off. With S and D the half sum and half
    // difference of d1 and d2, sin^2 g = (sin^2 S - sin^2 h)(sin^2 h -
    // sin^2 D) / (sin h cos h)^2, and the plane's triangle gives
    // (S^2 - h^2)(h^2 - D^2) = h^2 Y^2 exactly.
    const double S = (d1 + d2) / 2, D = (d1 - d2) / 2;
    const double ratio = Sinc(S + h) * Sinc(S - h) * Sinc(h + D) * Sinc(h - D);
    const double sing = ratio > 0 ? 2 * p.halfBySinHalfZ0 * h * std::fabs(Y) * std::sqrt(ratio) / std::cos(h) : 0.0;
    double g = std::atan2(sing, std::fmin(k, 1.0));
    if (Y < 0)
        g = -g;
    const double A = -theta - p.L;
    const double cg = std::cos(g), sg = std::sin(g);
    y = std::asin(Bounded(std::cos(A) * p.cosP * cg + p.sinP * sg));
    x = t.m_dCentralMeridian + p.M + std::atan2(cg * std::sin(A), cg * p.sinP * std::cos(A) - sg * p.cosP);
    return 1;
}

}  // namespace Qel
