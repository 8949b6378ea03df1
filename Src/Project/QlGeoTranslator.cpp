/*
 * Converts points between two geographic systems in either direction. Setting a system runs
 * Schedule, which, once both are present, caches unit factors and spheroid constants and picks a
 * status: 0 for nothing to do, 1 for a change of unit or meridian only, 2 for a datum shift.
 * Translate brings a point to degrees from the zero meridian, applies the requested shift under
 * status 2, and puts the result in the other system's meridian and unit. The systems are held by
 * pointer and not deleted here, so they must outlive their use.
 */
#include "QlGeoTranslator.h"

#include "Base/QlUnit.h"

#include <cmath>

#include "QlGeoCoordSys.h"
#include "QlPrjFactory.h"

namespace Qel {

namespace {

// Angles pass between the methods in degrees; radians appear only inside the formulas.
const double kDegToRad = 0.017453292519943295;

}  // namespace

QlGeoTranslator::QlGeoTranslator() = default;

QlGeoTranslator::~QlGeoTranslator() = default;

// Either system may be set first, since Schedule does nothing until both are there. It caches the
// unit and spheroid, so a system altered afterwards needs Schedule run again.
bool QlGeoTranslator::SetGeoCoordSysSrc(const QlGeoCoordSys* geo)
{
    m_pSource = geo;
    Schedule();
    return true;
}

bool QlGeoTranslator::SetGeoCoordSysDes(const QlGeoCoordSys* geo)
{
    m_pDestination = geo;
    Schedule();
    return true;
}

int QlGeoTranslator::Schedule()
{
    if (!m_pSource || !m_pDestination)
        return 0;
    m_dSourceFactor = QlUnit::AngleInDegrees(m_pSource->GetUnit());
    // Held as units per degree, the reciprocal of the source factor's sense: with a unit of 0.9
    // degrees it is 1.111, and 45 degrees become 50 units.
    m_dDestinationFactor = 1 / QlUnit::AngleInDegrees(m_pDestination->GetUnit());
    const QlSpheroid& src = m_pSource->GetHorizonDatum().GetSpheroid();
    const QlSpheroid& des = m_pDestination->GetHorizonDatum().GetSpheroid();
    m_dDesA = des.GetAxis();
    m_dDesF = des.GetFlatten();
    // The squared eccentricity from the flattening: f = 0.00335281 gives 0.00335281 * 1.99664719 =
    // 0.00669438.
    m_dDesE2 = m_dDesF * (2 - m_dDesF);
    m_dSrcA = src.GetAxis();
    m_dSrcF = src.GetFlatten();
    m_dSrcE2 = m_dSrcF * (2 - m_dSrcF);
    m_dDeltaA = m_dDesA - m_dSrcA;
    m_dDeltaF = m_dDesF - m_dSrcF;
    // Parameters found for the pair of type ids win over the comparisons below, even when the two
    // systems are equal.
    if (QlPrjFactory::CreateObject(m_pSource->GetTypeID(), m_pDestination->GetTypeID(), m_params))
        m_nStatus = 2;
    else if (*m_pSource == *m_pDestination)
        m_nStatus = 0;
    else if (m_pSource->GetHorizonDatum() == m_pDestination->GetHorizonDatum())
        m_nStatus = 1;
    else
        m_nStatus = 2;
    return 1;
}

unsigned char QlGeoTranslator::Translate(double& x, double& y, tagGeoTransMethod method, bool forward) const
{
    double h = 0;
    return Translate(x, y, h, method, forward);
}

unsigned char QlGeoTranslator::Translate(double& x, double& y, double& h, tagGeoTransMethod method,
                                         bool forward) const
{
    // Equal systems also end here, so 0 can mean that the point needed no change.
    if (!m_pSource || !m_pDestination || m_nStatus <= 0)
        return 0;
    const double srcMeridian = m_pSource->GetPrimeMeridian().GetValue();
    const double desMeridian = m_pDestination->GetPrimeMeridian().GetValue();
    // Work is done on copies, so the unknown-method exit leaves the caller's point untouched.
    double lon = x, lat = y, height = h;
    if (forward) {
        // The unit is converted before the meridian is added, because meridian values are in
        // degrees: 10 degrees east of a meridian at 2.5 becomes 12.5.
        lon = lon * m_dSourceFactor + srcMeridian;
        lat *= m_dSourceFactor;
    } else {
        lon = lon / m_dDestinationFactor + desMeridian;
        lat /= m_dDestinationFactor;
    }
    // Under status 1 the method is not looked at, so any value is accepted.
    if (m_nStatus == 2) {
        // Negation reverses a scale or rotation to first order only. With a scale difference of
        // 0.00001, a shift of 100 m and a coordinate of 6,400,000 m, going there and back leaves
        // about 1.6 mm.
        const QlGeoTransParams params = forward ? m_params : -m_params;
        switch (method) {
        case GEOTRANS_GEOCENTRIC_TRANSLATION:
            GeoCentricTrans3(lon, lat, height, params, forward);
            break;
        case GEOTRANS_MOLODENSKY:
            Molodensky(lon, lat, height, params, forward);
            break;
        case GEOTRANS_ABRIDGED_MOLODENSKY:
            AbridgedMolodensky(lon, lat, height, params, forward);
            break;
        case GEOTRANS_POSITION_VECTOR:
        case GEOTRANS_COORDINATE_FRAME:
        case GEOTRANS_SEVEN_PARAMETER:
            GeoCentricTrans7(lon, lat, height, params, forward);
            break;
        default:
            // An unknown method: the point stays as it came.
            return 0;
        }
    }
    if (forward) {
        lon = (lon - desMeridian) * m_dDestinationFactor;
        lat *= m_dDestinationFactor;
    } else {
        lon = (lon - srcMeridian) / m_dSourceFactor;
        lat /= m_dSourceFactor;
    }
    x = lon;
    y = lat;
    h = height;
    return 1;
}

// The height is ignored: the point is placed on the spheroid's surface. The flag selects the
// source or the destination constants.
void QlGeoTranslator::LBH2XYZ(double lon, double lat, double, QlPoint3D& xyz, bool source) const
{
    const double a = source ? m_dSrcA : m_dDesA;
    const double e2 = source ? m_dSrcE2 : m_dDesE2;
    const double lambda = lon * kDegToRad, phi = lat * kDegToRad;
    const double s = std::sin(phi), c = std::cos(phi);
    const double n = a / std::sqrt(1 - e2 * s * s);
    xyz.x = n * c * std::cos(lambda);
    xyz.y = n * c * std::sin(lambda);
    // The factor 1 - e2 accounts for the flattening: at the pole z comes to a * (1 - f), about
    // 6356752 for a = 6378137 and f = 0.00335281.
    xyz.z = n * (1 - e2) * s;
}

// Bowring's closed formula: u approximates the reduced latitude, and one further step gives the
// geodetic latitude without iteration. No height is worked out, so the caller's height passes
// through both geocentric methods unchanged.
void QlGeoTranslator::XYZ2LBH(const QlPoint3D& xyz, double& lon, double& lat, double&, bool destination) const
{
    const double a = destination ? m_dDesA : m_dSrcA;
    const double f = destination ? m_dDesF : m_dSrcF;
    const double e2 = destination ? m_dDesE2 : m_dSrcE2;
    const double p = std::sqrt(xyz.x * xyz.x + xyz.y * xyz.y);
    const double r = std::sqrt(p * p + xyz.z * xyz.z);
    const double u = std::atan((xyz.z / p) * (1 - f + e2 * a / r));
    const double su = std::sin(u), cu = std::cos(u);
    const double phi = std::atan((xyz.z * (1 - f) + e2 * a * su * su * su) / ((1 - f) * (p - e2 * a * cu * cu * cu)));
    // atan2 answers within -180 to 180, so a longitude that came in as 181.5 leaves near -178.5.
    lon = std::atan2(xyz.y, xyz.x) / kDegToRad;
    lat = phi / kDegToRad;
}

void QlGeoTranslator::GeoCentricTrans3(double& lon, double& lat, double& h, const QlGeoTransParams& params,
                                       bool forward) const
{
    QlPoint3D p;
    // The same flag serves both calls: forward goes from the source spheroid to the destination
    // one, and reverse swaps them.
    LBH2XYZ(lon, lat, h, p, forward);
    p.x += params.TranslateX;
    p.y += params.TranslateY;
    p.z += params.TranslateZ;
    XYZ2LBH(p, lon, lat, h, forward);
}

void QlGeoTranslator::GeoCentricTrans7(double& lon, double& lat, double& h, const QlGeoTransParams& params,
                                       bool forward) const
{
    QlPoint3D p;
    LBH2XYZ(lon, lat, h, p, forward);
    const double c = 1 + params.ScaleDifference;
    const double rx = params.RotateX, ry = params.RotateY, rz = params.RotateZ;
    QlPoint3D q;
    // A small-angle rotation, with sines taken as the angles and cosines as 1: RotateZ = 0.000001
    // with y = 5,000,000 adds 5 m to x. The translation comes after the scale and is not scaled. A
    // second point is needed because each row reads all the old coordinates.
    q.x = c * (p.x + rz * p.y - ry * p.z) + params.TranslateX;
    q.y = c * (p.y - rz * p.x + rx * p.z) + params.TranslateY;
    q.z = c * (p.z + ry * p.x - rx * p.y) + params.TranslateZ;
    XYZ2LBH(q, lon, lat, h, forward);
}

namespace {

// What both Molodensky forms read: the first spheroid, the differences to
// the second, and the point's sines, cosines and radii of curvature.
struct MolodenskyTerms {
    double a, e2, f, da, df;
    double sp, cp, sl, cl, w, rn, rm;

    MolodenskyTerms(double a_, double e2_, double f_, double da_, double df_, double lon, double lat)
        : a(a_), e2(e2_), f(f_), da(da_), df(df_)
    {
        sp = std::sin(lat * kDegToRad);
        cp = std::cos(lat * kDegToRad);
        sl = std::sin(lon * kDegToRad);
        cl = std::cos(lon * kDegToRad);
        w = std::sqrt(1 - e2 * sp * sp);
        rn = a / w;
        // The radius along the meridian, as rn is the one across it. At the equator rn equals a =
        // 6378137, while rm is a * (1 - e2), about 6335439.
        rm = a * (1 - e2) / (w * w * w);
    }
    // The shift of the geocentric origin along the meridian and the parallel.
    double North(const QlGeoTransParams& p) const
    {
        return -p.TranslateX * sp * cl - p.TranslateY * sp * sl + p.TranslateZ * cp;
    }
    double East(const QlGeoTransParams& p) const { return -p.TranslateX * sl + p.TranslateY * cl; }
};

}  // namespace

// The reverse direction works on the destination spheroid with the
// differences negated.
void QlGeoTranslator::Molodensky(double& lon, double& lat, double& h, const QlGeoTransParams& params,
                                 bool forward) const
{
    // Only the spheroid differences are negated here; Translate has already negated the parameters
    // for the reverse direction.
    const MolodenskyTerms m(forward ? m_dSrcA : m_dDesA, forward ? m_dSrcE2 : m_dDesE2, forward ? m_dSrcF : m_dDesF,
                            forward ? m_dDeltaA : -m_dDeltaA, forward ? m_dDeltaF : -m_dDeltaF, lon, lat);
    const double dphi = (m.North(params) + m.da * m.e2 * m.sp * m.cp / m.w +
                         m.df * (m.rm / (1 - m.f) + m.rn * (1 - m.f)) * m.sp * m.cp) /
                        (m.rm + h);
    // Division by the cosine of the latitude widens the step towards the poles: at 60 degrees the
    // same eastward shift moves the longitude about twice as far as at the equator.
    const double dlambda = m.East(params) / ((m.rn + h) * m.cp);
    // At latitude 0 and longitude 0, a TranslateX of 100 and an axis going from 6378388 to 6378137
    // give 100 + 251 = 351 m.
    const double dh = params.TranslateX * m.cp * m.cl + params.TranslateY * m.cp * m.sl + params.TranslateZ * m.sp -
                      m.da * m.w + m.df * (1 - m.f) * m.a * m.sp * m.sp / m.w;
    // The point is changed only now, because all three shifts must be computed from the incoming
    // position.
    lat += dphi / kDegToRad;
    lon += dlambda / kDegToRad;
    h += dh;
}

// The shorter form divides by the radii alone, without the height, and leaves the height
// unshifted.
void QlGeoTranslator::AbridgedMolodensky(double& lon, double& lat, double&, const QlGeoTransParams& params,
                                         bool forward) const
{
    const MolodenskyTerms m(forward ? m_dSrcA : m_dDesA, forward ? m_dSrcE2 : m_dDesE2, forward ? m_dSrcF : m_dDesF,
                            forward ? m_dDeltaA : -m_dDeltaA, forward ? m_dDeltaF : -m_dDeltaF, lon, lat);
    const double dphi = (m.North(params) + 2 * (m.f * m.da + m.a * m.df) * m.sp * m.cp) / m.rm;
    const double dlambda = m.East(params) / (m.rn * m.cp);
    lat += dphi / kDegToRad;
    lon += dlambda / kDegToRad;
}

// Takes the latitude in degrees. The result runs from 1 at the equator down to 1 - f at the poles,
// and a divided by it is the radius across the meridian.
double QlGeoTranslator::GetW(double phi, bool source) const
{
    const double s = std::sin(phi * kDegToRad);
    return std::sqrt(1 - (source ? m_dSrcE2 : m_dDesE2) * s * s);
}

}  // namespace Qel
