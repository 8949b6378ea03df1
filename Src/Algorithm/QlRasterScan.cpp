/*
 * Breaks lines, polygons, rectangles and curves into pixels and hands each one to a callback,
 * without clipping and without keeping anything between calls. Curved shapes are first turned into
 * point lists by QlOpLines::BuildArc and then drawn as polylines or polygons. Outlines end in
 * Line, filled polygons in FillRings, which pairs edge crossings row by row. A pixel may be
 * reported more than once, for instance where two segments meet, so the callback must tolerate
 * repeats. The result is 1 when something was plotted and 0 otherwise.
 */
#include "QlRasterScan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "QlOpLines.h"
#include "QlOpPoints.h"
#include "QlPoint2D.h"

namespace Qel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kThreeHalfPi = 4.71238898038469;
constexpr double kTwoPi = 6.283185307179586;

// Fixed point with 16 fraction bits, kept in 64 bits so that the whole int
// range of coordinates steps without overflow.
constexpr int kFractionBits = 16;
constexpr int64_t kOne = int64_t(1) << kFractionBits;
// Added to a starting coordinate so that shifting the fraction away rounds to the nearest pixel
// instead of down.
constexpr int64_t kHalf = kOne / 2;

// Returns the 0 that the drawing methods report for nothing plotted, so they can log and leave in
// one statement.
unsigned char RefuseInput()
{
    QL_LOG_TEXT(LogError, 29962, "No pixel callback, or a point array that does not fit its counts");
    return 0;
}

// Whether there is a callback and a point array that fits its part counts;
// total receives the number of points of all parts.
bool PartsFit(const QlPoint* points, const int* partCounts, int partCount, QlScanPixelProc callback, int64_t& total)
{
    // The counts are added in 64 bits because several int counts may exceed the int range
    // together. A null partCounts is accepted only with no parts, and null points only when the
    // total is 0.
    total = 0;
    if (!callback || partCount < 0 || (!partCounts && partCount > 0))
        return false;
    for (int i = 0; i < partCount; ++i) {
        if (partCounts[i] < 0)
            return false;
        total += partCounts[i];
    }
    return points || total == 0;
}

// Half away from zero, held within the int range.
int RoundToInt(double v)
{
    // Only a NaN differs from itself. It becomes 0, and the limits are tested before the cast,
    // because converting a double outside the int range is undefined. As examples, 2.5 gives 3 and
    // -2.5 gives -3.
    if (!(v == v))
        return 0;
    v = std::round(v);
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

// A non-horizontal side of a ring. The ends are 64 bits wide so that the difference of two int
// coordinates cannot overflow.
struct Edge {
    int64_t xl, yl, xh, yh;  // (xl, yl) is the end with the smaller y
};

}  // namespace

QlRasterScan::~QlRasterScan() = default;

// Steps one pixel at a time along the longer axis and carries the other coordinate in fixed point;
// both ends are included. From (0,0) to (4,2) the slope is 2 * 65536 / 4 = 32768, and y runs
// through 0, 1, 1, 2, 2.
unsigned char QlRasterScan::Line(int x1, int y1, int x2, int y2, QlScanPixelProc callback, uintptr_t userData)
{
    if (!callback)
        return RefuseInput();
    const int64_t dx = int64_t(x2) - x1;
    const int64_t dy = int64_t(y2) - y1;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t from = xMajor ? x1 : y1;
    const int64_t to = xMajor ? x2 : y2;
    const int64_t major = xMajor ? dx : dy;
    const int64_t minor = xMajor ? dy : dx;
    // major is the longer difference, so it is 0 only when both ends coincide. The slope is then
    // set to 0 to avoid the division, and the loop plots the one point.
    const int64_t slope = major == 0 ? 0 : minor * kOne / major;
    int64_t f = int64_t(xMajor ? y1 : x1) * kOne + kHalf;
    const int64_t step = major >= 1 ? 1 : -1;
    // slope is the change for one step forwards; walking backwards along the major axis needs the
    // opposite sign.
    const int64_t fStep = major >= 1 ? slope : -slope;
    for (int64_t t = from;; t += step) {
        const int m = static_cast<int>(f >> kFractionBits);
        if (xMajor)
            callback(static_cast<int>(t), m, userData);
        else
            callback(m, static_cast<int>(t), userData);
        // Tested after plotting, so that the end pixel is drawn and a line of one point still
        // gives one pixel.
        if (t == to)
            break;
        f += fStep;
    }
    return 1;
}

unsigned char QlRasterScan::Line(const QlPoint& p1, const QlPoint& p2, QlScanPixelProc callback,
                                 uintptr_t userData)
{
    return Line(p1.x, p1.y, p2.x, p2.y, callback, userData);
}

unsigned char QlRasterScan::Polyline(const QlPoint* points, int count, QlScanPixelProc callback,
                                     uintptr_t userData, unsigned char close)
{
    // A null array is accepted when count is 0. With fewer than two points no segment exists and
    // the result is 0.
    if (!callback || count < 0 || (!points && count > 0))
        return RefuseInput();
    unsigned char plotted = 0;
    for (int i = 1; i < count; ++i)
        plotted |= Line(points[i - 1], points[i], callback, userData);
    // The closing segment is left out for two points, where it would retrace the only line, and
    // for a last point equal to the first.
    if (close && plotted && count > 2 && points[count - 1] != points[0])
        Line(points[count - 1], points[0], callback, userData);
    return plotted;
}

unsigned char QlRasterScan::PolyPolyline(const QlPoint* points, const int* partCounts, int partCount,
                                         QlScanPixelProc callback, uintptr_t userData, unsigned char close)
{
    int64_t total = 0;
    if (!PartsFit(points, partCounts, partCount, callback, total))
        return RefuseInput();
    unsigned char plotted = 0;
    const QlPoint* part = points;
    for (int i = 0; i < partCount; ++i) {
        // Parts of fewer than two points draw nothing, but the pointer must still move past them
        // to stay in step with the counts.
        if (partCounts[i] >= 2)
            plotted |= Polyline(part, partCounts[i], callback, userData, close);
        part += partCounts[i];
    }
    return plotted;
}

unsigned char QlRasterScan::Polygon(const QlPoint* points, int count, QlScanPixelProc callback,
                                    uintptr_t userData, unsigned char fill)
{
    if (!fill)
        return Polyline(points, count, callback, userData, 1);
    // A single polygon is filled as a list of one part, with the address of count serving as the
    // array of counts.
    return FillRings(points, &count, 1, callback, userData);
}

unsigned char QlRasterScan::PolyPolygon(const QlPoint* points, const int* partCounts, int partCount,
                                        QlScanPixelProc callback, uintptr_t userData, unsigned char fill)
{
    if (!fill)
        return PolyPolyline(points, partCounts, partCount, callback, userData, 1);
    return FillRings(points, partCounts, partCount, callback, userData);
}

// Fills by the even-odd rule: in each row the crossings of all rings are sorted together and the
// pixels between the first and second, third and fourth and so on are painted. A ring inside
// another therefore leaves a hole.
unsigned char QlRasterScan::FillRings(const QlPoint* points, const int* partCounts, int partCount,
                                      QlScanPixelProc callback, uintptr_t userData)
{
    int64_t total = 0;
    if (!PartsFit(points, partCounts, partCount, callback, total))
        return RefuseInput();
    if (total == 0)
        return 0;

    // Reading points[0] relies on the check for an empty total above. The box sets the rows to
    // visit and later limits the spans.
    int64_t xmin = points[0].x, xmax = xmin, ymin = points[0].y, ymax = ymin;
    for (int64_t i = 1; i < total; ++i) {
        xmin = std::min<int64_t>(xmin, points[i].x);
        xmax = std::max<int64_t>(xmax, points[i].x);
        ymin = std::min<int64_t>(ymin, points[i].y);
        ymax = std::max<int64_t>(ymax, points[i].y);
    }

    // The non-horizontal edges of every ring, closed from its last point back
    // to its first (a repeated first point at the end is left out).
    std::vector<Edge> edges;
    const QlPoint* ring = points;
    for (int r = 0; r < partCount; ring += partCounts[r], ++r) {
        int n = partCounts[r];
        // Dropping the repeated point leaves the same outline, because the edge loop joins the
        // last point to the first by itself.
        if (n >= 2 && ring[n - 1] == ring[0])
            --n;
        for (int i = 0; i < n; ++i) {
            const QlPoint& p = ring[i == 0 ? n - 1 : i - 1];
            const QlPoint& q = ring[i];
            // A horizontal edge has no single crossing with a row and would divide by zero below.
            // A ring lying wholly in one row therefore adds no edge and paints nothing.
            if (p.y == q.y)
                continue;
            if (p.y < q.y)
                edges.push_back({p.x, p.y, q.x, q.y});
            else
                edges.push_back({q.x, q.y, p.x, p.y});
        }
    }

    unsigned char plotted = 0;
    std::vector<int64_t> crossings;
    // y is 64 bits wide so that the loop can still step past ymax when that is the largest int.
    for (int64_t y = ymin; y <= ymax; ++y) {
        crossings.clear();
        for (const Edge& e : edges) {
            // An edge counts from its smaller y up to, but not including, its larger one, so a
            // corner between two edges running on in the same direction is counted once. That
            // would lose the last row, so there the edges ending in it count as well. In a square
            // from 0 to 4, row 4 is painted by this second test.
            if ((e.yl <= y && y < e.yh) || (y == ymax && e.yl < y && y <= e.yh)) {
                // Worked out in double because the product of two full-range differences can
                // exceed 64 bits. An edge from (0,0) to (10,4) crosses row 1 at 1 * 10 / 4 = 2.5,
                // which rounds to 3.
                const double x = double(y - e.yl) * double(e.xh - e.xl) / double(e.yh - e.yl) + double(e.xl);
                crossings.push_back(std::llround(x));
            }
        }
        std::sort(crossings.begin(), crossings.end());
        // Both ends of a span are painted, so two equal crossings still give one pixel. The
        // condition i + 1 < size keeps an unpaired crossing from being read as a span.
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const int64_t left = std::max(crossings[i], xmin);
            const int64_t right = std::min(crossings[i + 1], xmax);
            for (int64_t x = left; x <= right; ++x)
                callback(static_cast<int>(x), static_cast<int>(y), userData);
            if (left <= right)
                plotted = 1;
        }
    }
    return plotted;
}

unsigned char QlRasterScan::Rectangle(const QlRect& rect, QlScanPixelProc callback, uintptr_t userData,
                                      unsigned char fill)
{
    QlRect r = rect;
    r.Normalize();
    // Comes before the callback test, so an empty rectangle returns 0 without a log entry even
    // when the callback is null.
    if (r.IsEmpty())
        return 0;
    if (!callback)
        return RefuseInput();
    if (fill) {
        // The fill leaves out the right and bottom sides, while the outline below includes them. A
        // rectangle of (0, 0, 4, 3) fills columns 0 to 3 and rows 0 to 2, but its outline runs
        // through column 4 and row 3.
        for (int64_t y = r.top; y < r.bottom; ++y)
            for (int64_t x = r.left; x < r.right; ++x)
                callback(static_cast<int>(x), static_cast<int>(y), userData);
        return 1;
    }
    Line(rect.left, rect.top, rect.right, rect.top, callback, userData);
    Line(rect.right, rect.top, rect.right, rect.bottom, callback, userData);
    Line(rect.right, rect.bottom, rect.left, rect.bottom, callback, userData);
    Line(rect.left, rect.bottom, rect.left, rect.top, callback, userData);
    return 1;
}

unsigned char QlRasterScan::Rectangle(int left, int top, int right, int bottom, QlScanPixelProc callback,
                                      uintptr_t userData, unsigned char fill)
{
    return Rectangle(QlRect(left, top, right, bottom), callback, userData, fill);
}

unsigned char QlRasterScan::Ellipse(const QlRect& rect, QlScanPixelProc callback, uintptr_t userData,
                                    unsigned char fill)
{
    // The half axes are cut to whole pixels, so widths of 4 and 5 both give 2. The absolute value
    // lets a rectangle with swapped sides through.
    const double a = double(std::llabs(int64_t(rect.Width())) / 2);
    const double b = double(std::llabs(int64_t(rect.Height())) / 2);
    QlPoint* points = nullptr;
    int count = 0;
    if (!QlOpLines::BuildArc(points, QlPoint2D(rect.CenterPoint()), a, b, 0.0, 0.0, kTwoPi, count, 0.02))
        return 0;
    const unsigned char plotted = Polygon(points, count, callback, userData, fill);
    // The array made by BuildArc belongs to this method and must be released with delete[] once it
    // is drawn.
    delete[] points;
    return plotted;
}

unsigned char QlRasterScan::Ellipse(int left, int top, int right, int bottom, QlScanPixelProc callback,
                                    uintptr_t userData, unsigned char fill)
{
    return Ellipse(QlRect(left, top, right, bottom), callback, userData, fill);
}

// Shared by Arc and Chord. On success the caller owns points and releases them with delete[]. The
// end point sets the first angle and the start point the last, shifted by half a turn down and up.
// The half axes are cut to whole pixels.
bool QlRasterScan::BuildArcPoints(const QlRect& rect, QlPoint start, QlPoint end, QlPoint*& points, int& count)
{
    const QlPoint2D center(rect.CenterPoint());
    const double a = double(rect.Width() / 2);
    const double b = double(rect.Height() / 2);
    const double from = QlOpPoints::Radian(QlPoint2D(end), center) - kPi;
    const double to = QlOpPoints::Radian(QlPoint2D(start), center) + kPi;
    return QlOpLines::BuildArc(points, center, a, b, 0.0, from, to, count, 0.05);
}

unsigned char QlRasterScan::Arc(const QlRect& rect, QlPoint start, QlPoint end, QlScanPixelProc callback,
                                uintptr_t userData)
{
    QlPoint* points = nullptr;
    int count = 0;
    if (!BuildArcPoints(rect, start, end, points, count))
        return 0;
    const unsigned char plotted = Polyline(points, count, callback, userData, 0);
    delete[] points;
    return plotted;
}

unsigned char QlRasterScan::Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                                int yEnd, QlScanPixelProc callback, uintptr_t userData)
{
    return Arc(QlRect(left, top, right, bottom), QlPoint(xStart, yStart), QlPoint(xEnd, yEnd), callback, userData);
}

unsigned char QlRasterScan::Chord(const QlRect& rect, QlPoint start, QlPoint end, QlScanPixelProc callback,
                                  uintptr_t userData, unsigned char fill)
{
    QlPoint* points = nullptr;
    int count = 0;
    if (!BuildArcPoints(rect, start, end, points, count))
        return 0;
    // Differs from Arc only here: as a polygon the arc is closed by a straight line between its
    // ends, or filled up to it.
    const unsigned char plotted = Polygon(points, count, callback, userData, fill);
    delete[] points;
    return plotted;
}

unsigned char QlRasterScan::Chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                                  int yEnd, QlScanPixelProc callback, uintptr_t userData, unsigned char fill)
{
    return Chord(QlRect(left, top, right, bottom), QlPoint(xStart, yStart), QlPoint(xEnd, yEnd), callback, userData,
                 fill);
}

unsigned char QlRasterScan::Pie(const QlRect& rect, QlPoint start, QlPoint end, QlScanPixelProc callback,
                                uintptr_t userData, unsigned char fill)
{
    const QlPoint2D center(rect.CenterPoint());
    const double from = QlOpPoints::Radian(QlPoint2D(end), center) - kPi;
    const double to = QlOpPoints::Radian(QlPoint2D(start), center) + kPi;
    QlPoint2D* arc = nullptr;
    int count = 0;
    // Asks for the arc in double coordinates and with unrounded half axes, unlike BuildArcPoints;
    // the rounding to pixels comes below.
    if (!QlOpLines::BuildArc(arc, center, rect.Width() * 0.5, rect.Height() * 0.5, 0.0, from, to, count, 0.05))
        return 0;
    std::unique_ptr<QlPoint2D[]> arcOwner(arc);
    // Two extra places take the center and the repeated first point. If memory runs out, the
    // nothrow form gives null and the method returns 0, with arcOwner freeing the arc.
    std::unique_ptr<QlPoint[]> points(new (std::nothrow) QlPoint[size_t(count) + 2]);
    if (!points)
        return 0;
    for (int i = 0; i < count; ++i)
        points[i] = QlPoint(RoundToInt(arc[i].x), RoundToInt(arc[i].y));
    points[count] = QlPoint(RoundToInt(center.x), RoundToInt(center.y));
    // Closes the outline explicitly. Polyline then adds no closing line, since last and first
    // agree, and FillRings drops the repeated point.
    points[count + 1] = points[0];
    return Polygon(points.get(), count + 2, callback, userData, fill);
}

unsigned char QlRasterScan::Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                                int yEnd, QlScanPixelProc callback, uintptr_t userData, unsigned char fill)
{
    return Pie(QlRect(left, top, right, bottom), QlPoint(xStart, yStart), QlPoint(xEnd, yEnd), callback, userData,
               fill);
}

unsigned char QlRasterScan::RoundRect(const QlRect& rect, QlPoint ellipseSize, QlScanPixelProc callback,
                                      uintptr_t userData, unsigned char fill)
{
    const int64_t rx = std::llabs(int64_t(ellipseSize.x)) / 2;
    const int64_t ry = std::llabs(int64_t(ellipseSize.y)) / 2;
    QlRect r = rect;
    r.Normalize();
    struct Corner {
        int64_t cx, cy;
        double from, to;
    };
    // The corners go round the rectangle in one direction, so the polygon through all four arcs
    // also supplies the straight sides between them. A rectangle of (0, 0, 20, 10) with an ellipse
    // size of 6 by 4 has radii 3 and 2 and centers (3,2), (17,2), (17,8) and (3,8).
    const Corner corners[4] = {
        {r.left + rx, r.top + ry, kPi, kThreeHalfPi},
        {r.right - rx, r.top + ry, kThreeHalfPi, kTwoPi},
        {r.right - rx, r.bottom - ry, 0.0, kHalfPi},
        {r.left + rx, r.bottom - ry, kHalfPi, kPi},
    };
    std::vector<QlPoint> outline;
    for (const Corner& c : corners) {
        QlPoint* arc = nullptr;
        int count = 0;
        if (!QlOpLines::BuildArc(arc, QlPoint2D(double(c.cx), double(c.cy)), double(rx), double(ry), 0.0, c.from,
                                 c.to, count, 0.02))
            return 0;
        // Each arc is copied and released before the next is built, so the early return above has
        // no earlier arc left to free.
        outline.insert(outline.end(), arc, arc + count);
        delete[] arc;
    }
    // Polygon takes its count as an int, so a longer outline is refused before the cast.
    if (outline.size() > size_t(2147483647))
        return RefuseInput();
    return Polygon(outline.data(), static_cast<int>(outline.size()), callback, userData, fill);
}

unsigned char QlRasterScan::RoundRect(int left, int top, int right, int bottom, int ellipseWidth,
                                      int ellipseHeight, QlScanPixelProc callback, uintptr_t userData,
                                      unsigned char fill)
{
    return RoundRect(QlRect(left, top, right, bottom), QlPoint(ellipseWidth, ellipseHeight), callback, userData,
                     fill);
}

unsigned char QlRasterScan::TextOut(const QlPoint&, const QlString&, const QlTextStyle&, QlScanPixelProc, uintptr_t,
                                    unsigned char)
{
    return 0;
}

unsigned char QlRasterScan::TextOut(int, int, const QlString&, const QlTextStyle&, QlScanPixelProc, uintptr_t,
                                    unsigned char)
{
    return 0;
}

}  // namespace Qel
