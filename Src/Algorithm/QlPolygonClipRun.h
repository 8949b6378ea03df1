// The polygon clipper's run with its result written straight into closed
// rings (internal): the region operations take their result in this form.
#pragma once

#include "QlGeneralPolygonClip.h"

namespace Qel {

// The combination of subject and clip as closed rings: points (new[]) holds
// every contour followed by a repeat of its first vertex, partCounts (new[])
// the vertex count + 1 of each; both null and partCount 0 when empty.
void ClipToClosedRings(int op, Taggpc_polygon* subject, Taggpc_polygon* clip, QlPoint2D*& points,
                       int*& partCounts, int& partCount);

// The union of the insides of every contour of rings in one run, as closed
// rings in the same form: a point is inside where the contours round it
// wind a nonzero number of times, each contour taken the way round that
// gives it a positive area (so a point within any simple contour is in).
VRALGORITHM_API void UniteToClosedRings(Taggpc_polygon* rings, QlPoint2D*& points, int*& partCounts,
                                        int& partCount);

}  // namespace Qel
