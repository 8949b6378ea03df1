// QlRelRegions: how two regions relate (identical, within, touching,
// overlapping, disjoint). r1 = points1, count1 and r2 = points2, count2 are
// single closed rings.
#pragma once

#include "QlPoint2D.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRelRegions {
public:
    // The same points forwards or backwards.
    static unsigned char IsIdentical(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsIdentical(const QlPoint2D* points1, const int* parts1, int partCount1,
                                     const QlPoint2D* points2, const int* parts2, int partCount2);
    // The first lies within the second.
    static unsigned char IsWithin(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsWithin(const QlPoint2D* points1, const int* parts1, int partCount1,
                                  const QlPoint2D* points2, int count2);
    // Within some ring of the second region and not in one of its holes.
    static unsigned char IsWithin(const QlPoint2D* points1, const int* parts1, int partCount1,
                                  const QlPoint2D* points2, const int* parts2, int partCount2);
    // The SECOND ring lies within the first, decided by an inner point of the second.
    static unsigned char IsWithin(const QlPoint2D* points1, int count1, QlRect2D bounds1, const QlPoint2D* points2,
                                  int count2, QlRect2D bounds2);
    static unsigned char IsTouch(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsOverlap(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);
    static unsigned char IsDisjoint(const QlPoint2D* points1, int count1, const QlPoint2D* points2, int count2);

    // How the segments of the parts of two geometries (lines or rings, each
    // part's segments joining its consecutive points) meet, by a sweep over
    // runs of segments: BoundariesApart when no two segments come within
    // margin of each other (every coordinate finite); BoundariesCross when
    // segment1 of the first and segment2 of the second (indexes of their
    // first points in the point arrays) cross properly, each reading the
    // other as QlRelLines::IntersectLineSegment's crossing; BoundariesNear
    // otherwise.
    enum { BoundariesApart = 0, BoundariesCross = 1, BoundariesNear = 2 };
    static int MeetBoundaries(const QlPoint2D* points1, const int* parts1, int partCount1, const QlPoint2D* points2,
                              const int* parts2, int partCount2, double margin, int& segment1, int& segment2);
};

} // namespace Qel
