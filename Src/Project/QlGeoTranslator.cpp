#include "QlGeoTranslator.h"

#include <cmath>

#include "QlGeoCoordSys.h"
#include "QlPrjFactory.h"

namespace Qel {

namespace {

const double kDegToRad = 0.017453292519943295;

}  // namespace

QlGeoTranslator::QlGeoTranslator() = default;

QlGeoTranslator::~QlGeoTranslator() = default;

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
    m_dSourceFactor = (m_pSource->GetUnit() - 1000000000) / 1745329.0;
    m_dDestinationFactor = 1745329.0 / (m_pDestination->GetUnit() - 1000000000);
    const QlSpheroid& src = m_pSource->GetHorizonDatum().GetSpheroid();
    const QlSpheroid& des = m_pDestination->GetHorizonDatum().GetSpheroid();
    m_dDesA = des.GetAxis();
    m_dDesF = des.GetFlatten();
    m_dDesE2 = m_dDesF * (2 - m_dDesF);
    m_dSrcA = src.GetAxis();
    m_dSrcF = src.GetFlatten();
    m_dSrcE2 = m_dSrcF * (2 - m_dSrcF);
    m_dDeltaA = m_dDesA - m_dSrcA;
    m_dDeltaF = m_dDesF - m_dSrcF;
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
    if (!m_pSource || !m_pDestination || m_nStatus <= 0)
        return 0;
    const double srcMeridian = m_pSource->GetPrimeMeridian().GetValue();
    const double desMeridian = m_pDestination->GetPrimeMeridian().GetValue();
    double lon = x, lat = y, height = h;
    if (forward) {
        lon = lon * m_dSourceFactor + srcMeridian;
        lat *= m_dSourceFactor;
    } else {
        lon = lon / m_dDestinationFactor + desMeridian;
        lat /= m_dDestinationFactor;
    }
    if (m_nStatus == 2) {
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

void QlGeoTranslator::LBH2XYZ(double lon, double lat, double, QlPoint3D& xyz, bool source) const
{
    const double a = source ? m_dSrcA : m_dDesA;
    const double e2 = source ? m_dSrcE2 : m_dDesE2;
    const double lambda = lon * kDegToRad, phi = lat * kDegToRad;
    const double s = std::sin(phi), c = std::cos(phi);
    const double n = a / std::sqrt(1 - e2 * s * s);
    xyz.x = n * c * std::cos(lambda);
    xyz.y = n * c * std::sin(lambda);
    xyz.z = n * (1 - e2) * s;
}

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
    lon = std::atan2(xyz.y, xyz.x) / kDegToRad;
    lat = phi / kDegToRad;
}

void QlGeoTranslator::GeoCentricTrans3(double& lon, double& lat, double& h, const QlGeoTransParams& params,
                                       bool forward) const
{
    QlPoint3D p;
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
    q.x = c * (p.x + rz * p.y - ry * p.z) + params.TranslateX;
    q.y = c * (p.y - rz * p.x + rx * p.z) + params.TranslateY;
    q.z = c * (p.z + ry * p.x - rx * p.y) + params.TranslateZ;
    XYZ2LBH(q, lon, lat, h, forward);
}

// The reverse direction works on the destination spheroid with the
// differences negated.
void QlGeoTranslator::Molodensky(double& lon, double& lat, double& h, const QlGeoTransParams& params,
                                 bool forward) const
{
    const double a = forward ? m_dSrcA : m_dDesA;
    const double e2 = forward ? m_dSrcE2 : m_dDesE2;
    const double f = forward ? m_dSrcF : m_dDesF;
    const double da = forward ? m_dDeltaA : -m_dDeltaA;
    const double df = forward ? m_dDeltaF : -m_dDeltaF;
    const double dx = params.TranslateX, dy = params.TranslateY, dz = params.TranslateZ;
    const double lambda = lon * kDegToRad, phi = lat * kDegToRad;
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double sl = std::sin(lambda), cl = std::cos(lambda);
    const double w = std::sqrt(1 - e2 * sp * sp);
    const double rn = a / w;
    const double rm = a * (1 - e2) / (w * w * w);
    const double dphi = (-dx * sp * cl - dy * sp * sl + dz * cp + da * e2 * sp * cp / w +
                         df * (rm / (1 - f) + rn * (1 - f)) * sp * cp) /
                        (rm + h);
    const double dlambda = (-dx * sl + dy * cl) / ((rn + h) * cp);
    const double dh = dx * cp * cl + dy * cp * sl + dz * sp - da * w + df * (1 - f) * a * sp * sp / w;
    lat += dphi / kDegToRad;
    lon += dlambda / kDegToRad;
    h += dh;
}

void QlGeoTranslator::AbridgedMolodensky(double& lon, double& lat, double&, const QlGeoTransParams& params,
                                         bool forward) const
{
    const double a = forward ? m_dSrcA : m_dDesA;
    const double e2 = forward ? m_dSrcE2 : m_dDesE2;
    const double f = forward ? m_dSrcF : m_dDesF;
    const double da = forward ? m_dDeltaA : -m_dDeltaA;
    const double df = forward ? m_dDeltaF : -m_dDeltaF;
    const double dx = params.TranslateX, dy = params.TranslateY, dz = params.TranslateZ;
    const double lambda = lon * kDegToRad, phi = lat * kDegToRad;
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double sl = std::sin(lambda), cl = std::cos(lambda);
    const double w2 = 1 - e2 * sp * sp;
    const double rn = a / std::sqrt(w2);
    const double rm = a * (1 - e2) / (w2 * std::sqrt(w2));
    const double dphi = (-dx * sp * cl - dy * sp * sl + dz * cp + 2 * (f * da + a * df) * sp * cp) / rm;
    const double dlambda = (-dx * sl + dy * cl) / (rn * cp);
    lat += dphi / kDegToRad;
    lon += dlambda / kDegToRad;
}

double QlGeoTranslator::GetW(double phi, bool source) const
{
    const double s = std::sin(phi * kDegToRad);
    return std::sqrt(1 - (source ? m_dSrcE2 : m_dDesE2) * s * s);
}

}  // namespace Qel
