#include "QlRelRegions.h"

#include "QlOpRegions.h"
#include "QlRelLineRegion.h"
#include "QlRelLines.h"
#include "QlRelPointRegion.h"

namespace Qel {

unsigned char QlRelRegions::IsIdentical(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    return QlRelLines::IsIdentical(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsIdentical(const QlPoint2D* points1, const int* parts1, int partCount1,
                                        const QlPoint2D* points2, const int* parts2, int partCount2)
{
    if (!points1 || !parts1 || !points2 || !parts2 || partCount1 <= 0 || partCount2 <= 0)
        return 0;
    return QlRelLines::IsIdentical(points1, parts1, partCount1, points2, parts2, partCount2);
}

unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    return QlRelLineRegion::IsWithin(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, const int* parts1, int partCount1,
                                     const QlPoint2D* points2, int count2)
{
    if (!points1 || !parts1 || !points2 || partCount1 <= 0 || count2 <= 0)
        return 0;
    const QlPoint2D* ring = points1;
    for (int r = 0; r < partCount1; ring += parts1[r++])
        if (!IsWithin(ring, parts1[r], points2, count2))
            return 0;
    return 1;
}

unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, const int* parts1, int partCount1,
                                     const QlPoint2D* points2, const int* parts2, int partCount2)
{
    if (!points1 || !parts1 || !points2 || !parts2 || partCount1 <= 0 || partCount2 <= 0)
        return 0;
    const QlPoint2D* ring = points2;
    for (int j = 0; j < partCount2; ring += parts2[j++]) {
        // Within ring j and not in one of the second region's holes.
        if (IsWithin(points1, parts1, partCount1, ring, parts2[j]) &&
            QlRelPointRegion::IsWithin(points1[0], points2, parts2, partCount2, nullptr, 1))
            return 1;
    }
    return 0;
}

unsigned char QlRelRegions::IsWithin(const QlPoint2D* points1, int count1, QlRect2D bounds1,
                                     const QlPoint2D* points2, int count2, QlRect2D bounds2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0 || !bounds1.Contains(bounds2))
        return 0;
    const QlPoint2D x = QlOpRegions::InnerPoint(points2, &count2, 1, &bounds2);
    return QlRelPointRegion::IsWithin(x, points1, count1, nullptr, 1);
}

unsigned char QlRelRegions::IsTouch(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0)
        return 0;
    return QlRelLines::IsTouch(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsOverlap(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0 || IsWithin(points1, count1, points2, count2) ||
        IsWithin(points2, count2, points1, count1))
        return 0;
    return QlRelLines::IsCross(points1, count1, points2, count2);
}

unsigned char QlRelRegions::IsDisjoint(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2)
{
    if (!points1 || !points2 || count1 <= 0 || count2 <= 0 || IsTouch(points1, count1, points2, count2) ||
        IsWithin(points1, count1, points2, count2) || IsWithin(points2, count2, points1, count1))
        return 0;
    return 1;
}

} // namespace Qel
