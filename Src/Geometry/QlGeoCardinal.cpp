/*
 * Draws, tests, measures and stores a smooth curve through its control points, working one segment
 * at a time over a window of four points. Window picks those points and reuses inner ones where an
 * end of the curve has no neighbour. HitTest and ComputeBounds sample the windows themselves,
 * while GetSpatialData leaves the whole list to QlOpLines::Cardinal2Line. The points live in the
 * base class, whose helpers for loading, resizing and XML report a refusal that is logged here.
 */
#include "QlGeoCardinal.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlRelPointLine.h"
#include "Base/QlLogFile.h"

#include <algorithm>
#include <cmath>

namespace Qel {

namespace {

// Points per segment of the bounds and of the hit test.
const int kSampled = 10;

// The four control points of segment k of the n points.
void Window(const QlPoint2D* p, int n, int k, QlPoint2D w[4])
{
    // Must come first: with two points k = 0 is also n - 2, and the branches below would read p[2]
    // or p[-1].
    if (n == 2) {
        w[0] = p[1], w[1] = p[0], w[2] = p[1], w[3] = p[1];
    } else if (k == 0) {
        w[0] = p[1], w[1] = p[0], w[2] = p[1], w[3] = p[2];
    } else if (k == n - 2) {
        w[0] = p[n - 3], w[1] = p[n - 2], w[2] = p[n - 1], w[3] = p[n - 2];
    } else {
        // Here 1 <= k <= n - 3, so both neighbours exist: for n = 5 and k = 1 this copies P0 to
        // P3.
        std::copy(p + k - 1, p + k + 3, w);
    }
}

// Whether the segment over window w can come within reach of point: its
// weights sum to 1 and the negative ones to no less than -3/16, so each
// coordinate stays within 3/16 of the window's extent of its box.
bool MayReach(const QlPoint2D w[4], const QlPoint2D& point, double reach)
{
    const QlRect2D box = QlOpPoints::Bounds(w, 4);
    // A window 16 wide tested with a reach of 1 gets a margin of 3 + 1 = 4 on both sides.
    const double gx = 0.1875 * box.Width() + reach, gy = 0.1875 * box.Height() + reach;
    return point.x >= box.left - gx && point.x <= box.right + gx && point.y >= box.bottom - gy &&
           point.y <= box.top + gy;
}

}  // namespace

QlGeoCardinal::QlGeoCardinal() = default;

QlGeoCardinal::QlGeoCardinal(const QlGeoCardinal& other) = default;

QlGeoCardinal& QlGeoCardinal::operator=(const QlGeoCardinal& other) = default;

QlGeoCardinal::~QlGeoCardinal() = default;

bool QlGeoCardinal::Make(const QlPoint2D* points, int count)
{
    if (!SetPoints(points, count, 2)) {
        QL_LOG(LogError, 29317);
        return false;
    }
    return true;
}

bool QlGeoCardinal::Make(const QlGeoCardinal& other)
{
    return CopyFrom(other);
}

// ---- Virtual operations ------------------------------------------------------------

QlGeometry::Type QlGeoCardinal::GetType() const
{
    return GeoCardinal;
}

bool QlGeoCardinal::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                   int segments) const
{
    if (!IsValid())
        return false;
    const int perSegment = segments == 0 ? 20 : segments;
    if (perSegment < 2) {
        QL_LOG(LogError, 30164);
        return false;
    }
    QlPoint2D* line = nullptr;
    int count = 0;
    if (!QlOpLines::Cardinal2Line(const_cast<QlPoint2D*>(GetPoints()), GetPointCount(), line, count, perSegment))
        return false;  // more points than allowed, logged there
    HandOut(line, count, points, polyCounts, subCount);
    return true;
}

bool QlGeoCardinal::IsValid() const
{
    if (GetPointCount() >= 2)
        return true;
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoCardinal::HitTest(const QlPoint2D& point, double tolerance) const
{
    QlRect2D near = GetBounds();
    near.Inflate(tolerance, tolerance);
    // The bounds are asked first, so a distant point costs no sampling and does not get as far as
    // the logging in IsValid.
    if (!near.PtInRect(point) || !IsValid())
        return false;
    const QlPoint2D* p = GetPoints();
    const int n = GetPointCount();
    // The small relative term covers rounding, so that MayReach does not drop a segment the closer
    // test below would accept; fabs keeps a negative tolerance from narrowing the box.
    const double reach = std::fabs(tolerance) + 1e-9 * (1 + std::fabs(point.x) + std::fabs(point.y));
    QlPoint2D w[4], sampled[kSampled];
    for (int k = 0; k < n - 1; ++k) {
        Window(p, n, k, w);
        if (!MayReach(w, point, reach))
            continue;
        QlOpLines::Cardinal(w, sampled, kSampled);
        if (QlRelPointLine::IsNearToPolyline(point, sampled, kSampled, tolerance))
            return true;
    }
    return false;
}

bool QlGeoCardinal::Resize(const QlRect2D& rect)
{
    // ResizePoints answers 0 for success and otherwise the code to log.
    if (const int refusal = ResizePoints(rect, false)) {
        QL_LOG(LogError, refusal);
        return false;
    }
    return true;
}

bool QlGeoCardinal::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    if (!LoadPoints(stream)) {
        QL_LOG(LogError, 29106);
        return false;
    }
    return true;
}

QlString QlGeoCardinal::ToXML(GMLVersionType version, int indent) const
{
    return version == GMLNative ? PointListXml("vqm:Cardinal", indent) : QlString();
}

bool QlGeoCardinal::FromXML(const QlString& xml, GMLVersionType version)
{
    int refusal = 0;
    if (version != GMLNative)
        refusal = 30161;
    else if (xml.IsEmpty())
        refusal = 29079;
    else
        refusal = PointListFromXml(xml, "vqm:Cardinal", 29085, 29080);
    if (refusal) {
        QL_LOG(LogError, refusal);
        return false;
    }
    return true;
}

QlRect2D QlGeoCardinal::ComputeBounds() const
{
    const QlPoint2D* p = GetPoints();
    const int n = GetPointCount();
    if (n == 0)
        return QlRect2D(0, 0, 0, 0);
    // Starting from the first point gives a lone point a box without size, since the loop then has
    // no segment to run over.
    QlRect2D box(p[0].x, p[0].y, p[0].x, p[0].y);
    QlPoint2D w[4], sampled[kSampled];
    for (int k = 0; k < n - 1; ++k) {
        Window(p, n, k, w);
        // The same kSampled points as in HitTest, so the polyline tested there lies inside this
        // box.
        QlOpLines::Cardinal(w, sampled, kSampled);
        for (const QlPoint2D& s : sampled)
            box.Union(s);
    }
    return box;
}

}  // namespace Qel
