// The two-distance buffer: every segment offset to both sides, neighbouring
// offsets joined at the crossing of their lines, the quadrilaterals between
// the two offset polylines united.
#include "QlBuffer.h"

#include <cmath>
#include <vector>

#include "Algorithm/QlOpLines.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlBufferShared.h"

namespace Qel {

namespace {

// The unit left normal of P -> Q (axis directions exact).
QlPoint2D TwoDistanceNormal(const QlPoint2D& p, const QlPoint2D& q)
{
    const double dx = q.x - p.x, dy = q.y - p.y;
    if (dy == 0)
        return QlPoint2D(0, dx > 0 ? 1 : -1);
    if (dx == 0)
        return QlPoint2D(dy > 0 ? -1 : 1, 0);
    const double len = std::hypot(dx, dy);
    return QlPoint2D(-dy / len, dx / len);
}

// The point where the offset lines of segments a0-a1 and b0-b1, moved by
// the offsets oa and ob, cross; the common offset point b0 + ob when they
// do not (the segments run on one line).
QlPoint2D TwoDistanceJoin(const QlPoint2D& a0, const QlPoint2D& a1, const QlPoint2D& oa, const QlPoint2D& b0,
                          const QlPoint2D& b1, const QlPoint2D& ob)
{
    const QlPoint2D A(a0.x + oa.x, a0.y + oa.y), B(a1.x + oa.x, a1.y + oa.y);
    const QlPoint2D C(b0.x + ob.x, b0.y + ob.y), D(b1.x + ob.x, b1.y + ob.y);
    QlPoint2D at;
    if (QlOpLines::IntersectLines(A, B, C, D, at) && QlBufferShared::Finite(at))
        return at;
    return C;
}

}  // namespace

unsigned char QlBuffer::CreateBuffer(QlPoint2D* pPoints, int nCount, double dDist1, double dDist2,
                                     QlGeoRegion& region, int nSide)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pPoints || nCount < 2)
        return false;
    if (!QlBufferShared::Finite(pPoints, nCount)) {
        QL_LOG(LogError, 30176);
        return false;
    }
    if (!std::isfinite(dDist1) || !std::isfinite(dDist2)) {
        QL_LOG(LogError, 30171);
        return false;
    }
    // The points without those equal to the point given before them.
    std::vector<QlPoint2D> p;
    p.reserve(size_t(nCount));
    p.push_back(pPoints[0]);
    for (int i = 1; i < nCount; ++i)
        if (!(pPoints[i] == pPoints[i - 1]))
            p.push_back(pPoints[i]);
    if (p.size() < 2)
        return false;
    // A distance within 1e-10 of 0 gives its side no width.
    const double dl = std::fabs(dDist1) < 1e-10 ? 0 : std::fabs(dDist1);
    const double dr = std::fabs(dDist2) < 1e-10 ? 0 : std::fabs(dDist2);
    const double width = nSide == 1 ? dl : nSide == 2 ? dr : dl + dr;
    if (!(width > 0))
        return false;

    const size_t segments = p.size() - 1;
    std::vector<QlPoint2D> left(segments), right(segments);  // the offsets of each segment
    for (size_t i = 0; i < segments; ++i) {
        const QlPoint2D n = TwoDistanceNormal(p[i], p[i + 1]);
        left[i] = QlPoint2D(dl * n.x, dl * n.y);
        right[i] = QlPoint2D(-dr * n.x, -dr * n.y);
    }
    std::vector<QlPoint2D> R(p.size()), L(p.size());
    R[0] = QlPoint2D(p[0].x + right[0].x, p[0].y + right[0].y);
    L[0] = QlPoint2D(p[0].x + left[0].x, p[0].y + left[0].y);
    for (size_t i = 1; i < segments; ++i) {
        R[i] = TwoDistanceJoin(p[i - 1], p[i], right[i - 1], p[i], p[i + 1], right[i]);
        L[i] = TwoDistanceJoin(p[i - 1], p[i], left[i - 1], p[i], p[i + 1], left[i]);
    }
    const size_t last = segments;
    R[last] = QlPoint2D(p[last].x + right[last - 1].x, p[last].y + right[last - 1].y);
    L[last] = QlPoint2D(p[last].x + left[last - 1].x, p[last].y + left[last - 1].y);
    // A closed line: each offset ring meets itself at the closing vertex.
    if (segments >= 2 && p[0] == p[last]) {
        R[0] = R[last] = TwoDistanceJoin(p[last - 1], p[last], right[last - 1], p[0], p[1], right[0]);
        L[0] = L[last] = TwoDistanceJoin(p[last - 1], p[last], left[last - 1], p[0], p[1], left[0]);
    }
    if (nSide == 1)
        R = p;
    else if (nSide == 2)
        L = p;
    return Buffer(0, int(segments), R.data(), L.data(), region);
}

unsigned char QlBuffer::Buffer(int nFrom, int nTo, QlPoint2D* pFirst, QlPoint2D* pSecond, QlGeoRegion& region)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    QlGeoRegion total, pair, quad;
    bool any = false;
    // The quadrilateral i into into (made when it has area; one that
    // encloses nothing adds nothing).
    auto quadOf = [&](int i, QlGeoRegion& into) {
        const QlPoint2D ring[5] = {pFirst[i], pFirst[i + 1], pSecond[i + 1], pSecond[i], pFirst[i]};
        return into.Make(ring, 5) && into.IsValid() && into.GetArea() > 0;
    };
    auto addTo = [&](QlGeoRegion& piece) {
        if (!any) {
            total = piece;
            any = true;
            return true;
        }
        return QlBufferShared::UniteInto(total, piece);
    };
    if (pFirst && pSecond) {
        for (int i = nFrom; i < nTo; i += 2) {
            const bool first = quadOf(i, pair);
            const bool second = i + 1 < nTo && quadOf(i + 1, quad);
            if (first && second && !QlBufferShared::UniteInto(pair, quad))
                return false;
            if ((first || second) && !addTo(first ? pair : quad))
                return false;
        }
    }
    region = total;
    return true;
}

unsigned char QlBuffer::CreateBuffer(QlGeometry* pGeometry, QlGeoRegion& region, double dDist1, double dDist2,
                                     int nSide)
{
    std::lock_guard<std::recursive_mutex> guard(QlBufferShared::Lock());
    if (!pGeometry || (pGeometry->GetType() != QlGeometry::GeoLine && pGeometry->GetType() != QlGeometry::GeoRegion))
        return false;
    QlAutoPtr<QlPoint2D> data;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!pGeometry->GetSpatialData(data, counts, parts, 0) || parts < 1 || !data.GetData() || !counts.GetData())
        return false;
    QlPoint2D* points = const_cast<QlPoint2D*>(data.GetData());
    QlGeoRegion part;
    int from = 0;
    for (int k = 0; k < parts; ++k) {
        if (!CreateBuffer(points + from, counts[k], dDist1, dDist2, part, nSide))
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

}  // namespace Qel
