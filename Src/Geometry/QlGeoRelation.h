// QlGeoRelation: yes/no questions about how two geometries lie to each other.
//
// Most predicates combine three tests named after the nine-intersection
// model, each chosen by the dimensions of the two geometries (0 points, 1
// lines, 2 areal) and applied to the coordinates that GetSpatialData hands
// out:
//
//   II  the interiors meet;
//   IE  some of the first lies outside the second;
//   BB  the two touch.
//
// IsTouch is BB, IsWithin is not IE(g1, g2), IsContain is not IE(g2, g1),
// IsDisjoint is neither II nor BB; the combined predicates evaluate their
// operands in the order of their names and stop at the first that settles
// the answer. A geometry the tests cannot place (its coordinates are
// refused, logged 30008, or it is a text or a compound) relates to nothing:
// every predicate built on the tests answers false for it.
//
// IsCommonLine, IsCommonPoint, IsAreaIntersect, IsCentroidInPolygon and
// IsIdentical go by the type codes instead. Points are equal when both
// coordinates differ by less than 1e-10; no tolerance is scaled to the
// coordinates. Inputs are never changed; 1 answers true.
//
// The predicates of a line or region beside a region first find how the
// boundaries meet: apart, the answer follows from one point of each part;
// crossing properly, from the crossing segments; touching or nearly, from
// every point and segment. A region asked a point question more than once
// makes and keeps its prepared form (QlGeoRegion::GetPrepared), so a region
// related to many others answers its share from its edge index.
#pragma once

#include "VrGeometryApi.h"

namespace Qel {

class QlGeometry;

class VRGEOMETRY_API QlGeoRelation {
public:
    QlGeoRelation() = delete;

    // The bounds meet (touching counts).
    static unsigned char IsExtentIntersect(const QlGeometry* g1, const QlGeometry* g2);
    // Lines and regions sharing a segment (end points equal either way).
    static unsigned char IsCommonLine(const QlGeometry* g1, const QlGeometry* g2);
    // A region sharing area with a point, multi-point, line, region or the
    // bounds of a text; symmetric.
    static unsigned char IsAreaIntersect(const QlGeometry* g1, const QlGeometry* g2);
    // The inner point of region g2 lies in region g1 or on its boundary.
    static unsigned char IsCentroidInPolygon(const QlGeometry* g1, const QlGeometry* g2);
    // Points, multi-points, lines or regions sharing a vertex.
    static unsigned char IsCommonPoint(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsTouch(const QlGeometry* g1, const QlGeometry* g2);
    // A line crossing a line or a region.
    static unsigned char IsCross(const QlGeometry* g1, const QlGeometry* g2);
    // Two geometries of one dimension, each with some of it outside the
    // other, whose interiors meet (lines: that share a stretch).
    static unsigned char IsOverlap(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsContain(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsWithin(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsDisjoint(const QlGeometry* g1, const QlGeometry* g2);
    // Touching without crossing or overlap, each with some outside the other.
    static unsigned char IsTangent(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsContainNoTouch(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsWithinNoTouch(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsContainOrOverlap(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsTouchNoCross(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsCommonPointOrCross(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsAreaIntersectsNoContain(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsAreaIntersectOrTouch(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsCommonLineOrOverlap(const QlGeometry* g1, const QlGeometry* g2);
    static unsigned char IsCommonLineAndOverlap(const QlGeometry* g1, const QlGeometry* g2);
    // Same type and bounds, and by type: the same point; the same points in
    // any order, each used once; lines or regions with the same counts,
    // measures and parts. Null and every other type: false.
    static unsigned char IsIdentical(const QlGeometry* g1, const QlGeometry* g2);
};

}  // namespace Qel
