// QlGeneralPolygonClip: Boolean operations on polygons of any number of
// contours (outer rings and holes, any orientation, self-intersections allowed)
// by a scanbeam clipper in the manner of Vatti.
//
// Operation codes: 0 difference (subject minus clip), 1 intersection,
// 2 union, 3 exclusive-or.
#pragma once

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

// One contour: its vertices without a closing repeat of the first one. A
// negative vertexCount marks a contour left out of one clipping run.
struct gpc_list {
    int vertexCount = 0;
    QlPoint2D* vertices = nullptr;
};

struct Taggpc_polygon {
    int contourCount = 0;
    int* holeFlags = nullptr;     // one per contour, 1 for a hole; may be null
    gpc_list* contours = nullptr;
};

struct gpc_tristrip {
    int stripCount = 0;
    gpc_list* strips = nullptr;
};

class VRALGORITHM_API QlGeneralPolygonClip {
public:
    enum { OpDifference = 0, OpIntersection = 1, OpUnion = 2, OpXor = 3 };

    QlGeneralPolygonClip() = default;
    QlGeneralPolygonClip(const QlGeneralPolygonClip&) = default;
    QlGeneralPolygonClip& operator=(const QlGeneralPolygonClip&) = default;
    virtual ~QlGeneralPolygonClip();

    // Points into the caller's arrays; release only polygon->contours (delete[]).
    static void Vn_To_Gpc(QlPoint2D* points, int* partCounts, int partCount, Taggpc_polygon* polygon);
    // Copies every part into a vertex array of its own; no hole flags.
    static void gpc_read_polygon(const QlPoint2D* points, const int* partCounts, int partCount,
                                 Taggpc_polygon* polygon);
    // Writes the combination into result (its earlier content is not released).
    // Inconsistent input stops the run with an empty result and a warning in the log.
    static void gpc_polygon_clip(int op, Taggpc_polygon* subject, Taggpc_polygon* clip, Taggpc_polygon* result);
    // Closed rings with their counts (vertexCount + 1); releases the contours,
    // not the hole array.
    static void Gpc_to_Vn(QlPoint2D** points, int** partCounts, int& partCount, Taggpc_polygon* polygon);
    static void gpc_free_polygon(Taggpc_polygon* polygon);

    // Appends a copy of the contour with its hole flag.
    static void gpc_add_contour(Taggpc_polygon* polygon, const gpc_list* contour, int hole);
    // The number of vertices of all contours.
    static int gpc_count_vertices(const Taggpc_polygon* polygon);
    static void gpc_free_tristrip(gpc_tristrip* tristrip);
};

} // namespace Qel
