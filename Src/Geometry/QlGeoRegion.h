// QlGeoRegion: the polygon, type code 5, dimension 2.
//
// One or more rings (parts) held as one point array and one array of ring
// sizes, exactly as the line holds its parts (QlGeoParts, whose stream
// bodies, transforms and reprojection the region shares). Rings are stored
// closed: the constructing operations (Make from points or rings, AddSub,
// InsertSub) append a copy of the first point to a ring given open, and the
// size counts it; loading, combining and editing store what they are given.
//
// Holes are not flagged: a ring inside an odd number of the other rings is a
// hole, found on demand by CheckPolygon. Orientation is not normalised. A
// valid region has at least one ring and no ring of fewer than 3 points;
// rings may cross, overlap or run either way.
//
// Handles 1 to 9 are the bounding-box handles; 10 + i is point i.
//
// A region asked many questions keeps its prepared form (ring bounds, signs
// and an edge index; see QlGeoRegionPrepared.h) until the next edit.
#pragma once

#include "QlGeoParts.h"
#include "QlGeoRegionPrepared.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlPrjCoordSys;

// The work record of Make from several rings: one per ring kept.
struct ValidSub {
    int index = 0;     // the ring's position in the input
    int offset = 0;    // its first point in the input points
    int count = 0;     // its point count as given
    QlPoint2D first;   // a copy of its first point
    unsigned char closed = 0;  // 1 when the given last point equals the first
};

class VRGEOMETRY_API QlGeoRegion : public QlGeoParts {
public:
    // A ring of the partition that CheckPolyCounts runs: its number (ring
    // index + 1, negated each time the ring is found within a container)
    // and its bounding rectangle.
    struct BoundsNode {
        int number = 0;
        QlRect2D bounds;
    };

    QlGeoRegion();
    QlGeoRegion(const QlGeoRegion& other);
    QlGeoRegion& operator=(const QlGeoRegion& other);
    ~QlGeoRegion() override;

    // ---- Construction (1 on success, 0 on failure) ------------------------
    // One ring; fewer than 3 points are refused (logged), the region kept.
    unsigned char Make(const QlPoint2D* points, int count);
    // The rings given one after another; rings under 3 points are skipped.
    // The region is emptied first and stays empty when no ring is kept;
    // sizes that are negative or sum beyond an int are refused (logged).
    unsigned char Make(const QlPoint2D* points, const int* polyCounts, int subCount);
    // A rectangle ring: count <= 1 gives the 5 corners clockwise from
    // (left, top); count >= 2 gives count segments a side, counterclockwise
    // from (left, bottom). The bounds become rect. A null rectangle is
    // refused (logged), the region kept.
    unsigned char Make(const QlRect2D& rect, int count);
    // The other region's rings; the bounds become the other's.
    unsigned char Make(const QlGeoRegion& other);
    // Appends the other region's rings as they are; the bounds become the
    // union of both. False when either is not valid or other is null.
    unsigned char Combination(QlGeoRegion* other);
    // Ring index as a region of its own; a null sub is given a new region,
    // which the caller owns (also when making it fails).
    unsigned char GetSub(int index, QlGeoRegion*& sub) const;

    // ---- Rings ----------------------------------------------------------------
    // A new last ring, closed when given open; false under 3 points.
    unsigned char AddSub(const QlPoint2D* points, int count);
    // A new ring before ring index (which must exist), closed when given
    // open; false under 3 points.
    unsigned char InsertSub(int index, const QlPoint2D* points, int count);
    // Reverses the point order of ring index; the bounds stay.
    unsigned char Reverse(int index);
    // 1 counterclockwise, 0 clockwise or undecided, -1 when the ring's
    // points lie on one vertical line (or there is no such ring).
    int IsCounterClockwise(int index) const;

    // ---- Queries ----------------------------------------------------------------
    // The prepared form, made on first use and kept until the next edit.
    const QlGeoRegionPrepared& GetPrepared() const;
    // Inside by the crossing rule over every ring, so a hole is outside;
    // onBoundary answers for a point on a ring. False when not valid.
    unsigned char PtInRegion(const QlPoint2D& point, unsigned char onBoundary) const;
    using QlGeometry::GetArea;
    // The plane area when prjCoordSys is null or not a longitude/latitude
    // system; otherwise the area of a copy projected onto an equal-area
    // plane fitted to the bounds, in the plane's square metres (0 when the
    // copy cannot be projected). The region is unchanged.
    double GetArea(QlPrjCoordSys* prjCoordSys) const;
    // signs[i] = +1 when ring i lies inside an even number of the other
    // rings, -1 when inside an odd number (a hole); each ring is placed
    // within the smallest ring of larger bounding box that holds an inner
    // point of it. Nothing is written for a count of 0 or less. Works on
    // any rings laid out as a region lays them out.
    void CheckPolygon(const QlPoint2D* points, const int* polyCounts, int subCount, int* signs) const;

    // ---- Virtual operations -------------------------------------------------------
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    bool IsValid() const override;
    // Inside or on the boundary, or within tolerance of a ring.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    // False (logged), unchanged, when the target's or the own bounds' width
    // or height is 0.
    bool Resize(const QlRect2D& rect) override;
    // The rings' areas, holes subtracted whichever way each ring runs; the
    // shoelace value of a ring that overlaps itself.
    double GetArea() const override;
    // Versions 0, 212, 310 and 311: one polygon (or surface) for one ring,
    // one member a ring for several, the GML forms telling the holes by
    // CheckPolygon; nothing without rings. Reading appends rings, one a
    // member; a 310 surface property gives its exterior and every interior
    // after it. 212 coordinates are read as comma tuples or as the blank
    // list. A broken list (an odd number of values, a 212 tuple of fewer
    // than two or more than three values) fails (logged), the rings read
    // before it kept.
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;
    bool GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines) override;

protected:
    // The signs of CheckPolygon found by partition: the largest ring holds
    // the rings within it, the others form the next partition, and so on.
    // Agrees with CheckPolygon on properly nested rings.
    void CheckPolyCounts(const QlPoint2D* points, const int* polyCounts, int subCount, int* signs) const;
    // The partition of nodes under its first node, then of the inside and
    // the outside lists in turn. signs holds the signed ring numbers by ring
    // index (subCount of them); a node found within its container is
    // negated there too.
    void CheckPolygon(const QlPoint2D* points, const int* polyCounts, const int* offsets,
                      QlArray<BoundsNode*>& nodes, int* signs, int subCount) const;

private:
    // GetPrepared; a form made here for the area finds a few rings' signs at once.
    const QlGeoRegionPrepared& Prepared(bool withSigns) const;
    // The ring, closed when given open, put before ring index (index = ring
    // count appends); false under 3 points or for an index outside that.
    unsigned char PutRing(int index, const QlPoint2D* points, int count);
};

}  // namespace Qel
