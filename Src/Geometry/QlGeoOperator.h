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
// The measuring and editing operations (QlGeoOperatorMeasure.cpp) read the
// same coordinates: the shortest and largest distance of two geometries, a
// length on the sphere, the simplification of every part by a tolerance,
// cutting a geometry by another and breaking lines at a point. Split fills
// its two slots by a rule of its own: an empty slot gets a new geometry of
// the type needed, a held geometry of another type refuses the call, and a
// slot whose filling fails (or that the call filled before refusing) is
// emptied again.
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

#include <vector>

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

    // ---- Measurement and editing -------------------------------------------
    // The shortest distance: 0 when the two touch or one contains the other
    // (and for a null input or coordinates refused, logged). A point or
    // multi-point is measured by its first point, rings as lines.
    static double Distance(const QlGeometry* g1, const QlGeometry* g2);
    // The largest distance between the vertices of the two (from a point or
    // multi-point: its first point); 0, without a record, for a null input,
    // coordinates refused or a pair of other dimensions.
    static double MaxDistance(const QlGeometry* g1, const QlGeometry* g2);
    // The great-circle length of a line's parts or a region's rings, x and y
    // taken as longitude and latitude in radians; 0 for a null, invalid or
    // point geometry.
    static double GetRadianDistance(QlGeometry* g, double radius);
    // Every part of a line (into a line) or region (into a region)
    // simplified within tolerance; parts the simplification leaves (fewer
    // than 3 points, nothing to remove, a negative tolerance) are taken as
    // they are. The result slot follows the overlays' rule.
    static unsigned char Resample(const QlGeometry* g, QlGeometry*& result, double tolerance);
    // g1 cut by g2 into first and second: a line (or measured line, into
    // measured lines) at g2's first point, in its first part that holds it;
    // a line at its crossings with a line, the pieces alternately; the
    // first ring of a region by the first part of a line crossing it twice.
    static unsigned char Split(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& first, QlGeometry*& second);
    // Appends the parts of the line g to pieces, each part cut where it
    // comes nearest to point when that is within tolerance, kept whole
    // otherwise; new lines the caller owns. True when pieces holds a line.
    static unsigned char Break(QlGeometry* g, QlPoint2D& point, QlArray<QlGeometry*>& pieces, double tolerance);
    // Joins nothing: false.
    static unsigned char Link(const QlGeometry* g1, const QlGeometry* g2, QlGeometry*& result);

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
    // The cells of g by ComputeGrid over origin and the three sizes, those
    // of its inside first, into out (emptied first); false when g cannot be
    // placed.
    static bool ComputeGridCells(QlGeometry* g, const QlPoint2D& origin, const double sizes[3], double ratio,
                                 std::vector<QlPoint>& out);
    // 0 no overlap (or not an areal, valid g), 1 partial overlap, 2 g lies
    // in rect, 3 rect is covered by g. For 1 and 3 (and 2 when the bounds
    // alone do not tell) clipped receives the part of g in rect. The areas
    // of the clipped region and of rect decide 3: they differ by less than
    // tolerance (at least 1e-10) times the area of rect, so a rect of no
    // area is never covered.
    static int IsIntersectRegionWithRect(QlGeometry* g, QlRect2D& rect, QlGeoRegion& clipped, double tolerance);
};

}  // namespace Qel
