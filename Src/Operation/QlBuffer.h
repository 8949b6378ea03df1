// QlBuffer: the buffer engine of the analysis library. Every operation is
// static; the tuning lives in static parameters shared by the whole process
// (SetParam), so buffer operations run one at a time: each public operation
// holds a process-wide lock while it runs.
//
// The classic buffer of a point sequence is the union of one capsule per
// segment (a rectangle with two half-circle caps of the buffer radius, each
// of m_nSemicircleSegments segments), halved recursively. The two-distance
// buffer offsets every segment to both sides by its own distance, joins
// neighbouring offsets at the crossing of their lines (mitred corners) and
// unites the quadrilaterals between the two offset polylines. The dataset
// forms buffer every object of a vector dataset into a region dataset.
//
// Results are 1 on success and 0 on failure; a failed union inside a buffer
// fails the buffer.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "VrOperationApi.h"

namespace Qel {

class QlDataset;
class QlGeoLine;
class QlGeoRegion;
class QlGeometry;

class VROPERATION_API QlBuffer {
public:
    // The parameters are set only through SetParam: the constructors set
    // nothing, and assignment copies nothing.
    QlBuffer() = default;
    QlBuffer(const QlBuffer&) {}
    QlBuffer(double, int) {}
    QlBuffer& operator=(const QlBuffer&) { return *this; }
    virtual ~QlBuffer();

    // The radius (below 1e-10: 20) and the segments of a half circle (below
    // 4: 25, above 200: 200) of the classic buffer and of the outline
    // engine. The circle template is not rebuilt.
    static void SetParam(double dRadius, int nSegments);

    // ---- The classic buffer ----------------------------------------------
    // Of an open point sequence: one point gives a circle; false for no
    // point, a non-finite coordinate or a failed union.
    static unsigned char CreateBuffer(QlPoint2D* pPoints, int nCount, QlGeoRegion& region);
    // Of a line or region geometry, part by part (a region's buffer covers
    // its interior). A point geometry needs the circle template, which only
    // Init builds; points are buffered through the parameter-record buffer.
    static unsigned char CreateBuffer(QlGeometry* pGeometry, QlGeoRegion& region);

    // ---- The two-distance buffer -----------------------------------------
    // dDist1 on the left of the line's direction, dDist2 on the right; nSide
    // 1 the left side only, 2 the right side only, else both. A distance
    // within 1e-10 of 0 gives that side no width; a buffer of no width, or
    // fewer than two distinct points, is false.
    static unsigned char CreateBuffer(QlPoint2D* pPoints, int nCount, double dDist1, double dDist2,
                                      QlGeoRegion& region, int nSide);
    // Of a line or region geometry, part by part.
    static unsigned char CreateBuffer(QlGeometry* pGeometry, QlGeoRegion& region, double dDist1, double dDist2,
                                      int nSide);

    // ---- Dataset buffers -------------------------------------------------
    // Every object of pSource (points, lines or regions) buffered by the
    // classic buffer into new records of the region dataset pResult; with
    // bUnion the records this call added are replaced by their union, the
    // records pResult held before staying as they were. Null datasets are
    // logged (11001); a refused write stops with false (30175).
    static unsigned char CreateBuffer(QlDataset* pSource, QlDataset* pResult, unsigned char bUnion);
    // The same with the two-distance buffer; lines or regions only.
    static unsigned char CreateBuffer(QlDataset* pSource, QlDataset* pResult, double dDist1, double dDist2,
                                      int nSide, unsigned char bUnion);

    // cosA cosB - sinA sinB and sinB cosA + sinA cosB.
    static double CosAdd(double sinA, double sinB, double cosA, double cosB);
    static double SinAdd(double sinA, double sinB, double cosA, double cosB);

protected:
    // Rebuilds the circle template from the radius and segment count.
    static void Init();
    // 2 n points of a circle of the buffer radius about the origin, counter-
    // clockwise from (r, 0), not closed.
    static void MakeCircle(QlPoint2D* pPoints, int nSegments);
    // The capsule of segment a-b (a circle when they are equal), into the
    // region, created when null.
    static unsigned char Outline(const QlPoint2D& a, const QlPoint2D& b, QlGeoRegion*& pRegion);
    // The n - 1 inner points of a half-circle cap about centre, from the
    // left normal of (dx, dy) (bEnd 0) or its right normal (bEnd 1).
    static void MakeSemicircle(const QlPoint2D& centre, double dx, double dy, unsigned char bEnd, QlPoint2D* pOut);
    // The union of the quadrilaterals between pFirst and pSecond from nFrom
    // to nTo; false when a union fails.
    static unsigned char Buffer(int nFrom, int nTo, QlPoint2D* pFirst, QlPoint2D* pSecond, QlGeoRegion& region);
    // One record per part of pLine; true for a null argument.
    static unsigned char SaveOutLine(QlDataset* pDataset, QlGeoLine* pLine);

    static double m_dBufferRadius;
    static double m_dBufferRadius2;
    static int m_nSemicircleSegments;
    static QlPoint2D* m_pCirclePoints;
    static double m_dBufferRadiusEx;
    static double m_dBufferRadius2Ex;
    static double m_dBufferRadiusExAbs;
    static int m_nSemicircleSegmentsEx;
    static double m_dTolerance;
};

}  // namespace Qel
