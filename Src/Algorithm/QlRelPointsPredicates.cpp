// Point predicates: collinearity, orientation, extents, common points, circles.
#include "QlOpLines.h"
#include "QlOpPoints.h"
#include "QlRelLines.h"
#include "QlRelPointLine.h"
#include "QlRelPoints.h"

namespace Qel {

unsigned char QlRelPoints::IsOnSameLine(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3)
{
    // With two of the points equal there are at most two distinct positions, and some line runs
    // through any two, so IsOnLine need not be asked.
    if (p1 == p2 || p3 == p1 || p2 == p3)
        return 1;
    return QlRelPointLine::IsOnLine(p1, p2, p3);
}

unsigned char QlRelPoints::IsCounterClockwise(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3)
{
    return QlRelPointLine::IsLeft(p1, p2, p3);
}

unsigned char QlRelPoints::IsExtentOverlap(const QlPoint2D* points1, int count1, const QlPoint2D* points2,
                                           int count2)
{
    if (!points1 || !points2 || count1 < 1 || count2 < 1)
        return 0;
    return QlOpPoints::Bounds(points1, count1).IsIntersect(QlOpPoints::Bounds(points2, count2)) ? 1 : 0;
}

unsigned char QlRelPoints::IsCommonPoint(const QlPoint2D* points1, int count1, const QlPoint2D* points2,
                                         int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    // Compares every pair until one matches, so the cost is count1 times count2 when nothing is
    // shared.
    for (int i = 0; i < count1; ++i)
        for (int j = 0; j < count2; ++j)
            if (points1[i] == points2[j])
                return 1;
    return 0;
}

unsigned char QlRelPoints::IsOnSameCircle(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3,
                                          const QlPoint2D& p4)
{
    const QlPoint2D all[4] = {p1, p2, p3, p4};
    QlArray<QlPoint2D> distinct;
    QlOpPoints::CleanRepeat(all, 4, distinct);
    // Some circle passes through any one or two points.
    if (distinct.GetSize() < 3)
        return 1;
    // Three distinct points have a common circle unless they lie on one line.
    if (distinct.GetSize() == 3)
        return QlRelPointLine::IsOnLine(distinct[0], distinct[1], distinct[2]) ? 0 : 1;
    const QlPoint2D m1((p1.x + p2.x) * 0.5, (p1.y + p2.y) * 0.5);
    const QlPoint2D m2((p3.x + p4.x) * 0.5, (p3.y + p4.y) * 0.5);
    // Parallel chords share a circle when the line through their midpoints is perpendicular to
    // them. For (1,0), (0,1) and (-1,0), (0,-1) the midpoints are (0.5,0.5) and (-0.5,-0.5); their
    // line runs at right angles to both chords, so the answer is 1.
    if (QlRelLines::IsParallel(p1, p2, p3, p4))
        return QlRelLines::IsPerpendicular(p1, p2, m1, m2);
    QlPoint2D r1 = p1;
    QlPoint2D r3 = p3;
    // A quarter turn of a chord's end about its midpoint gives a second point of the perpendicular
    // bisector. The bisectors meet at the one possible centre.
    QlOpPoints::RotateRadian(m1, 1.5707963267948966, r1);
    QlOpPoints::RotateRadian(m2, 1.5707963267948966, r3);
    QlPoint2D j;
    if (!QlOpLines::IntersectLines(m1, r1, m2, r3, j))
        return 0;
    // The centre j is already equally far from p1 and p2, and from p3 and p4, so comparing one end
    // of each chord is enough.
    return qlequal(QlOpPoints::DistanceSquare(p1, j), QlOpPoints::DistanceSquare(p3, j)) ? 1 : 0;
}

}  // namespace Qel
