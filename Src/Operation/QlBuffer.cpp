// The buffer parameters and the classic buffer: capsules of segments united
// by halving the point sequence.
#include "QlBuffer.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlBufferShared.h"

namespace Qel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

double QlBuffer::m_dBufferRadius = 0;
double QlBuffer::m_dBufferRadius2 = 0;
int QlBuffer::m_nSemicircleSegments = 12;
QlPoint2D* QlBuffer::m_pCirclePoints = nullptr;
double QlBuffer::m_dBufferRadiusEx = 0;
double QlBuffer::m_dBufferRadius2Ex = 0;
double QlBuffer::m_dBufferRadiusExAbs = 0;
int QlBuffer::m_nSemicircleSegmentsEx = 12;
double QlBuffer::m_dTolerance = 1e-10;

std::recursive_mutex& QlBufferShared::Lock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool QlBufferShared::UniteInto(QlGeoRegion& into, const QlGeometry& other)
{
    QlGeometry* result = nullptr;
    const bool united = QlGeoOperator::Union(&into, &other, result) != 0;
    std::unique_ptr<QlGeometry> held(result);
    const QlGeoRegion* region = dynamic_cast<const QlGeoRegion*>(held.get());
    if (!united || !region)
        return false;
    into = *region;
    return true;
}

QlBuffer::~QlBuffer() = default;

void QlBuffer::SetParam(double dRadius, int nSegments)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    double radius = dRadius;
    if (!(radius >= 1e-10))
        radius = 20.0;
    m_dBufferRadius = radius;
    m_dBufferRadius2 = radius * radius;
    int segments = nSegments;
    if (segments < 4)
        segments = 25;
    else if (segments > 200)
        segments = 200;
    m_nSemicircleSegments = segments;
    m_dBufferRadiusEx = radius;
    m_dBufferRadiusExAbs = std::fabs(radius);
    m_nSemicircleSegmentsEx = segments;
    m_dBufferRadius2Ex = radius * radius;
}

double QlBuffer::CosAdd(double sinA, double sinB, double cosA, double cosB) { return cosA * cosB - sinA * sinB; }

double QlBuffer::SinAdd(double sinA, double sinB, double cosA, double cosB) { return sinB * cosA + sinA * cosB; }

void QlBuffer::Init()
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    delete[] m_pCirclePoints;
    m_pCirclePoints = nullptr;
    if (m_nSemicircleSegments < 1)
        return;
    m_pCirclePoints = new QlPoint2D[2 * size_t(m_nSemicircleSegments)];
    MakeCircle(m_pCirclePoints, m_nSemicircleSegments);
}

void QlBuffer::MakeCircle(QlPoint2D* pPoints, int nSegments)
{
    if (!pPoints || nSegments < 1)
        return;
    const double theta = kPi / nSegments;
    const double sinT = std::sin(theta), cosT = std::cos(theta);
    const double r = m_dBufferRadius;
    pPoints[0] = QlPoint2D(r, 0);
    double c = cosT, s = sinT;
    for (int i = 1; i < 2 * nSegments; ++i) {
        pPoints[i] = QlPoint2D(r * c, r * s);
        const double next = c * cosT - s * sinT;
        s = c * sinT + s * cosT;
        c = next;
    }
}

void QlBuffer::MakeSemicircle(const QlPoint2D& centre, double dx, double dy, unsigned char bEnd, QlPoint2D* pOut)
{
    const int n = m_nSemicircleSegments;
    if (n <= 1 || !pOut)
        return;
    const double theta = kPi / n;
    const double sinT = std::sin(theta), cosT = std::cos(theta);
    const double len = std::sqrt(dx * dx + dy * dy);
    const double vx = bEnd ? dy / len : -dy / len;
    const double vy = bEnd ? -dx / len : dx / len;
    const double r = m_dBufferRadius;
    double a = vy, b = vx;
    for (int k = 1; k < n; ++k) {
        const double a2 = a * cosT + b * sinT;
        const double b2 = b * cosT - a * sinT;
        a = a2;
        b = b2;
        pOut[k - 1] = QlPoint2D(centre.x + r * b, centre.y + r * a);
    }
}

unsigned char QlBuffer::Outline(const QlPoint2D& a, const QlPoint2D& b, QlGeoRegion*& pRegion)
{
    const int n = m_nSemicircleSegments;
    const double r = m_dBufferRadius;
    if (n < 1)
        return false;
    if (!QlBufferShared::Finite(a) || !QlBufferShared::Finite(b)) {
        QL_LOG(LogError, 30176);
        return false;
    }
    if (!pRegion)
        pRegion = new QlGeoRegion;
    std::vector<QlPoint2D> ring;
    if (a == b) {
        // A circle about the point, computed as the point buffer does (the
        // template is not read: nothing keeps it in step with SetParam).
        ring.resize(2 * size_t(n) + 1);
        const double step = kTwoPi / (2 * n);
        for (int k = 0; k < 2 * n; ++k)
            ring[k] = QlPoint2D(a.x + r * std::cos(k * step), a.y + r * std::sin(k * step));
        ring[2 * size_t(n)] = ring[0];
        return pRegion->Make(ring.data(), int(ring.size()));
    }
    // The lower end first (on equal y the left one).
    const bool aFirst = a.y < b.y || (a.y == b.y && a.x < b.x);
    const QlPoint2D& A = aFirst ? a : b;
    const QlPoint2D& B = aFirst ? b : a;
    const double dx = B.x - A.x, dy = B.y - A.y;
    // r times the unit left normal of A -> B.
    double lx, ly;
    if (A.y == B.y) {
        lx = 0;
        ly = r;
    } else {
        const double k = dx / dy;
        const double s = std::sqrt(m_dBufferRadius2 / (1 + k * k));
        const double t = std::fabs(k * s);
        lx = -s;
        ly = A.x < B.x ? t : -t;
    }
    ring.resize(2 * size_t(n) + 3);
    ring[0] = QlPoint2D(A.x + lx, A.y + ly);
    MakeSemicircle(A, dx, dy, 0, &ring[1]);
    ring[n] = QlPoint2D(A.x - lx, A.y - ly);
    ring[n + 1] = QlPoint2D(B.x - lx, B.y - ly);
    MakeSemicircle(B, dx, dy, 1, &ring[n + 2]);
    ring[2 * size_t(n) + 1] = QlPoint2D(B.x + lx, B.y + ly);
    ring[2 * size_t(n) + 2] = ring[0];
    return pRegion->Make(ring.data(), int(ring.size()));
}

unsigned char QlBuffer::CreateBuffer(QlPoint2D* pPoints, int nCount, QlGeoRegion& region)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pPoints || nCount < 1)
        return false;
    QlGeoRegion a, b;
    QlGeoRegion* pa = &a;
    QlGeoRegion* pb = &b;
    const QlPoint2D* p = pPoints;
    bool ok;
    switch (nCount) {
    case 1:
        ok = Outline(p[0], p[0], pa);
        break;
    case 2:
        ok = Outline(p[0], p[1], pa);
        break;
    case 3:
        if (p[0] == p[1])
            ok = Outline(p[1], p[2], pa);
        else if (p[1] == p[2])
            ok = Outline(p[0], p[1], pa);
        else
            ok = Outline(p[0], p[1], pa) && Outline(p[1], p[2], pb) && QlBufferShared::UniteInto(a, b);
        break;
    default: {
        // Two halves sharing point h: the depth stays logarithmic.
        const int h = nCount / 2;
        ok = CreateBuffer(pPoints, h + 1, a) && CreateBuffer(pPoints + h, nCount - h, b) &&
             QlBufferShared::UniteInto(a, b);
    }
    }
    if (!ok)
        return false;
    region = a;
    return true;
}

unsigned char QlBuffer::CreateBuffer(QlGeometry* pGeometry, QlGeoRegion& region)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pGeometry)
        return false;
    switch (pGeometry->GetType()) {
    case QlGeometry::GeoLine:
    case QlGeometry::GeoRegion: {
        QlAutoPtr<QlPoint2D> data;
        QlAutoPtr<int> counts;
        int parts = 0;
        if (!pGeometry->GetSpatialData(data, counts, parts, 0) || parts < 1 || !data.GetData() || !counts.GetData())
            return false;
        QlPoint2D* points = const_cast<QlPoint2D*>(data.GetData());
        QlGeoRegion part;
        int from = 0;
        for (int k = 0; k < parts; ++k) {
            if (!CreateBuffer(points + from, counts[k], part))
                return false;
            from += counts[k];
            if (k == 0)
                region = part;
            else if (!QlBufferShared::UniteInto(region, part))
                return false;
        }
        if (pGeometry->GetType() == QlGeometry::GeoRegion && !QlBufferShared::UniteInto(region, *pGeometry))
            return false;
        return true;
    }
    case QlGeometry::GeoPoint: {
        const int n = m_nSemicircleSegments;
        if (n < 0 || !m_pCirclePoints)
            return false;
        QlAutoPtr<QlPoint2D> data;
        QlAutoPtr<int> counts;
        int parts = 0;
        const bool read = pGeometry->GetSpatialData(data, counts, parts, 0) && parts >= 1 && data.GetData();
        const QlPoint2D centre = read ? data[0] : QlPoint2D();
        if (!read)
            return false;
        if (!QlBufferShared::Finite(centre)) {
            QL_LOG(LogError, 30176);
            return false;
        }
        const double r = m_dBufferRadius;
        const double step = kTwoPi / (2 * n);
        std::vector<QlPoint2D> ring(2 * size_t(n) + 1);
        for (int k = 0; k < 2 * n; ++k)
            ring[k] = QlPoint2D(centre.x + r * std::cos(k * step), centre.y + r * std::sin(k * step));
        ring[2 * size_t(n)] = ring[0];
        return region.Make(ring.data(), int(ring.size()));
    }
    default:
        return false;
    }
}

}  // namespace Qel
