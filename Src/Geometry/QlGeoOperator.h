// QlGeoOperator: static operations that build new geometries from others.
//
// The overlays (Union, Difference, Intersect, Xor, Identity, Update and the
// two clips) read their inputs' coordinates through GetSpatialData and put
// their result into the caller's result slot:
//
//   - a geometry of the result's type held in the slot is reused and
//     refilled; any other held geometry is deleted and replaced by a new
//     one of the type (QlGeoFactory::AssureGeoType);
//   - when filling fails, a geometry created by the call is deleted and the
//     slot set to null, a reused one stays as its Make left it;
//   - whatever the slot holds belongs to the caller, also after a failure.
//
// Regions are combined by the polygon clipper of the algorithm library on
// all rings at once; lines are clipped by regions and rectangles; points
// are picked by the point-in-region and point-on-line tests.
//
// The grid operations serve the providers' spatial indexes: ComputeGrid
// lists the cells of a square grid a geometry occupies, and
// IsIntersectRegionWithRect tells how a region and a rectangle overlap.
#pragma once

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlGeometry;
class QlGeoRegion;

class VRGEOMETRY_API QlGeoOperator {
public:
    QlGeoOperator() = delete;

    // ---- Overlays (1 success, 0 failure) ----------------------------------
    // Two areal geometries merged into a region. Refused (logged) for a null
    // input, coordinates refused, different dimensions, or anything else
    // than two areal geometries or no ring in the result.
    static unsigned char Union(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result);
    // g1 minus the areal g2: the pieces of a line outside g2, or the region
    // left. When nothing is left, a geometry held in the slot is emptied.
    static unsigned char Difference(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result);
    // Points: a point of the first point that qualifies (common, on the
    // line, within the region); two lines: a multi-point of their
    // crossings; a line and a region: the pieces inside; two regions: the
    // common region. Symmetric in its inputs.
    static unsigned char Intersect(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result);
    // Two points: the first one when they differ; two regions: the parts
    // that belong to one only.
    static unsigned char Xor(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result);
    // g1 cut by the areal g2 with both sides kept: the pieces inside g2
    // first, then those outside, in one geometry of g1's kind.
    static unsigned char Identity(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result);
    // The areal g1 with the areal g2 laid over it: the rings of g1 minus g2
    // followed by g2's rings, or a copy of g2 when nothing of g1 is left.
    static unsigned char Update(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result);
    // Intersect(g, clipper, result).
    static unsigned char Clip(const QlGeometry* g, const QlGeometry* clipper, QlGeometry*& result);
    // inside 1 keeps what lies in the rectangle, 0 what lies outside; for
    // points, the first point kept.
    static unsigned char Clip(const QlGeometry* g, const QlRect2D& rect, QlGeometry*& result, unsigned char inside);

    // ---- Grid cells and rectangle coverage ---------------------------------
    // Appends the keys of the cells that g's points and segments occupy to
    // cells and, for an areal g, the keys of the further cells whose centre
    // lies in g (all rings, even-odd) to innerCells; a cell is listed once.
    // The grid has its origin at origin; the window of g's bounds takes
    // size1, then size2 and then size3 while it spans more than 4 cells
    // (size3 only after size2 was taken). A key is (column + base, row +
    // base) with base 2^28, 3 * 2^28 or 7 * 2^28 by the size taken. A point
    // empties cells and lists its one cell at size1. False (logged) for a
    // null g, size1 below 1e-10, bounds that are not finite, a window above
    // 2^26 cells or with keys beyond 32 bits, or too little memory.
    static unsigned char ComputeGrid(QlGeometry* g, QlPoint2D& origin, double& size1, double& size2, double& size3,
                                     QlArray<QlPoint>& cells, QlArray<QlPoint>& innerCells, double ratio);
    // 0 no overlap (or not an areal, valid g), 1 partial overlap, 2 g lies
    // in rect, 3 rect is covered by g. For 1 and 3 (and 2 when the bounds
    // alone do not tell) clipped receives the part of g in rect. The areas
    // of the clipped region and of rect decide 3 within tolerance (at least
    // 1e-10).
    static int IsIntersectRegionWithRect(QlGeometry* g, QlRect2D& rect, QlGeoRegion& clipped, double tolerance);
};

}  // namespace Qel
