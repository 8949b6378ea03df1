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
// fails the buffer. A coordinate that is not finite is refused with a
// record 30176, a distance that is not finite with 30171.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "VrOperationApi.h"

namespace Qel {

class QlDataset;
class QlGeoLine;
class QlGeoRegion;
class QlGeometry;
class QlProgress;
class QlRecordset;
namespace QlBufferOutlineShared {
struct Piece;
class PieceArray;
struct Survivors;
}  // namespace QlBufferOutlineShared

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

    // ---- The outline buffer by a parameter record ------------------------
    // The parameters of a buffer; the three radii are left unset.
    struct VROPERATION_API QlBufferParam {
        QlBufferParam();
        double dRadius;
        QlString strRadiusField;
        double dLeftRadius;
        double dRightRadius;
        QlString arrSideRadiusFields[2];
        // 0 both sides, 1 left, 2 right, 3 left at dLeftRadius united with
        // right at dRightRadius.
        int nBufferType;
        // 1 round, 2 flat, other values: the ends closed straight.
        int nEndType;
        int nSemicircleSegments;
        unsigned char bRadiusFromField;
        unsigned char bUnion;
        unsigned char bKeepAttributes;
        double dTolerance;
    };

    // The buffer of one point, line or region geometry into region (cleared
    // first, also on failure); pOutline, when given, receives the outline
    // pieces as lines. Flat-ended lines go to the two-distance buffer.
    static unsigned char CreateBuffer(const QlGeometry* pGeometry, const QlBufferParam& param, QlGeoRegion& region,
                                      QlGeoLine* pOutline);

    // ---- Buffers of a dataset or recordset by a parameter record ---------
    // Every record of the vector dataset pSource (opened when closed, and
    // closed again) or of the recordset buffered into the region dataset
    // pResult, one region per record or, with bUnion, one for all; the
    // outlines into the line dataset pOutlineResult when given. The radius
    // is dRadius or, with bRadiusFromField, the numeric field
    // strRadiusField of each record; buffer type 3 buffers the left side by
    // dLeftRadius (or field 0 of arrSideRadiusFields) and the right side by
    // dRightRadius (field 1) and unites the two of each record. Kept
    // attributes copy the source's non-system fields to the regions of one
    // record each. Without union, and for type 3, the buffers are made in a
    // temporary workspace (engine type 30) and appended; a data source of
    // longitude and latitude is buffered in metres in an equal-area conic
    // projection about the geometry (per record) or the dataset (merged).
    // pResult and pOutlineResult are left open or closed as they were.
    static unsigned char CreateBuffer(QlDataset* pSource, const QlBufferParam& param, QlDataset* pResult,
                                      QlDataset* pOutlineResult);
    static unsigned char CreateBuffer(QlRecordset* pRecordset, const QlBufferParam& param, QlDataset* pResult,
                                      QlDataset* pOutlineResult);
    // One region from the line records of pSource, each taken as the
    // segment from its first to its last point, traced as the buffer
    // engine traces its rings; added to pResult. False when the region
    // cannot be traced or written.
    static unsigned char BuildRegionTest(QlDataset* pSource, QlDataset* pResult);

    // ---- Outline engine records ------------------------------------------
    // One outline piece: a segment, or an arc counter-clockwise from
    // pntStart to pntEnd about pntCenter within one half plane of it.
    // nType 0 a segment of the input line, 1 an offset, 2 an arc, 3 a cap
    // segment (pntCenter its line end).
    struct QlLineSeg {
        QlPoint2D pntStart;
        QlPoint2D pntEnd;
        unsigned char bArc = 0;
        QlPoint2D pntCenter;
        QlArray<QlPoint2D> arrBreakPoints;
        int nType = 1;
    };
    // A surviving piece; pCenter (owned) is null for a segment.
    struct QlLineSegEx {
        QlLineSegEx() = default;
        QlLineSegEx(const QlLineSegEx&) = delete;
        QlLineSegEx& operator=(const QlLineSegEx&) = delete;
        ~QlLineSegEx() { delete pCenter; }
        QlPoint2D pntStart;
        QlPoint2D pntEnd;
        QlPoint2D* pCenter = nullptr;
    };
    // One end of piece nIndex.
    struct QlLineSegPnt {
        QlPoint2D pnt;
        int nIndex = -1;
    };
    // The directed graph of piece ends: vertices in ascending point order.
    struct QlLineSegAdjMatrix {
        struct Vertex {
            QlPoint2D pnt;
            QlArray<int> arrNext;
            QlArray<QlPoint2D*> arrCenters;
            int nInCount = 0;
        };
        QlLineSegAdjMatrix() = default;
        QlLineSegAdjMatrix(const QlLineSegAdjMatrix&) = delete;
        QlLineSegAdjMatrix& operator=(const QlLineSegAdjMatrix&) = delete;
        ~QlLineSegAdjMatrix() { delete[] pVertices; }
        Vertex* pVertices = nullptr;
        int nCount = 0;
    };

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
    // The closed ring of that capsule into pRing (room for 2 n + 3 points);
    // its point count.
    static int CapsuleRing(const QlPoint2D& a, const QlPoint2D& b, QlPoint2D* pRing);
    // The classic buffer of nParts point sequences into region. With
    // pFilled, the sequences are a region's closed rings, and *pFilled tells
    // whether the region's inside was added too.
    static unsigned char UniteCapsules(const QlPoint2D* pPoints, const int* pCounts, int nParts, QlGeoRegion& region,
                                       bool* pFilled);
    // The n - 1 inner points of a half-circle cap about centre, from the
    // left normal of (dx, dy) (bEnd 0) or its right normal (bEnd 1).
    static void MakeSemicircle(const QlPoint2D& centre, double dx, double dy, unsigned char bEnd, QlPoint2D* pOut);
    // The union of the quadrilaterals between pFirst and pSecond from nFrom
    // to nTo; false when a union fails.
    static unsigned char Buffer(int nFrom, int nTo, QlPoint2D* pFirst, QlPoint2D* pSecond, QlGeoRegion& region);
    // One record per part of pLine; true for a null argument.
    static unsigned char SaveOutLine(QlDataset* pDataset, QlGeoLine* pLine);

    // ---- Outline engine stages (arrays by pointer and count; each stage
    // allocates its output with new[], the caller frees it) ---------------
    static unsigned char OutLine(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount, QlLineSeg*& pSegs,
                                 int& nSegCount, int nSide, int nCapType, unsigned char bClosed, double* pRadii,
                                 QlProgress* pProgress);
    static unsigned char OutSingleLine(const QlPoint2D* pPoints, int nCount, QlLineSeg* pSegs, int& nAdded,
                                       unsigned char bForward);
    // The cap arc at end (mode 0 half circle, 2 right normal to tip, 1 tip to
    // left normal); the number of pieces written.
    static int MakeSemicircle(const QlPoint2D& prev, const QlPoint2D& end, QlLineSeg* pSegs, int nMode);
    // 1 left turn or turning back, 0 straight on, -1 right turn.
    static int AngleOverPI(const QlPoint2D& p0, const QlPoint2D& p1, const QlPoint2D& p2);
    static unsigned char LinesIntersect(QlLineSeg* pLine1, QlLineSeg* pLine2);
    static unsigned char LineArcIntersect(QlLineSeg* pArc, QlLineSeg* pLine);
    static unsigned char ArcsIntersect(QlLineSeg* pArc1, QlLineSeg* pArc2);
    static unsigned char BreakLines(QlLineSeg*& pSegs, int& nSegCount, QlProgress* pProgress);
    static unsigned char SortPnt(const QlPoint2D& a, const QlPoint2D& b, QlArray<QlPoint2D>& points);
    static unsigned char ClearLineSegs(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                       QlLineSeg* pSegs, int nSegCount, QlLineSegEx*& pSegsEx, int& nSegExCount,
                                       int nSide, int nCapType, double* pRadii, QlProgress* pProgress);
    static unsigned char FindIndex(QlLineSegPnt* pPnts, int nCount, double dMinX, double dMaxX, int& nFrom, int& nTo);
    static unsigned char BuildAdjMatrix(QlLineSegEx* pSegs, int nCount, QlLineSegAdjMatrix*& pMatrix,
                                        QlProgress* pProgress);
    static int FindIndexByPnt(const QlPoint2D& pnt, QlLineSegAdjMatrix* pMatrix);
    static unsigned char RemoveLineseg(QlLineSegAdjMatrix* pMatrix, int nFrom, int nTo);
    static unsigned char BuildRegion(QlLineSegEx* pSegs, int nCount, QlGeoRegion& region, QlArray<QlPoint2D>& pnts,
                                     unsigned char bReverse, QlProgress* pProgress);
    static unsigned char FindNextLine(QlLineSegAdjMatrix* pMatrix, int nPrev, int nCur, int& nNext,
                                      QlPoint2D*& pCenter);
    static double GetArcAngle(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& center,
                              unsigned char bAtFirst);
    static unsigned char MatrixToLine(QlLineSegAdjMatrix* pMatrix, QlArray<int>& arrIndex,
                                      QlArray<QlPoint2D*>& arrCenter, QlArray<QlPoint2D>& arrPnts);
    static unsigned char ArcToLines(QlLineSegEx* pSegs, int nCount, QlGeoLine* pLine);
    static unsigned char GetOrdinalRegion(QlGeoRegion& region);
    // The pipelines: outline, breaking, removal, ring tracing.
    static unsigned char CreatePointBuffer(const QlPoint2D* pPoints, int nCount, QlGeoRegion& region,
                                           QlGeoLine* pOutline, double* pRadii, QlProgress* pProgress);
    static unsigned char CreateLineBuffer(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                          QlGeoRegion& region, int nSide, int nCapType, QlGeoLine* pOutline,
                                          double* pRadii, QlProgress* pProgress);
    static unsigned char CreateRegionBuffer(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                            QlGeoRegion& region, QlGeoLine* pOutline, double* pRadii,
                                            QlProgress* pProgress);

    static double m_dBufferRadius;
    static double m_dBufferRadius2;
    static int m_nSemicircleSegments;
    static QlPoint2D* m_pCirclePoints;
    static double m_dBufferRadiusEx;
    static double m_dBufferRadius2Ex;
    static double m_dBufferRadiusExAbs;
    static int m_nSemicircleSegmentsEx;
    static double m_dTolerance;

private:
    // The outline stages on any piece record with QlLineSeg's fields; the
    // pipelines run them on records without break point lists.
    struct OutlineStages;
    static unsigned char OutlinePieces(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                       QlBufferOutlineShared::PieceArray& pieces, int& nCount, int nSide,
                                       int nCapType, unsigned char bClosed, double* pRadii);
    static unsigned char BreakPieces(QlBufferOutlineShared::Piece* pSegs, int nSegCount,
                                     QlBufferOutlineShared::PieceArray& out, int& nOut);
    static unsigned char ClearPieces(const QlPoint2D* pPoints, const int* pPolyCounts, int nPolyCount,
                                     const QlBufferOutlineShared::Piece* pSegs, int nSegCount,
                                     QlBufferOutlineShared::Survivors& out, int nSide, int nCapType,
                                     double* pRadii);
    // The recordset drivers: one region per record or one for all, by
    // dRadius or by the radius field.
    static unsigned char CreateNotUnionBufferSameRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                       QlDataset* pResult, QlDataset* pOutlineResult);
    static unsigned char CreateNotUnionBufferDiffRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                       QlDataset* pResult, QlDataset* pOutlineResult);
    static unsigned char CreateUnionBufferSameRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                    QlDataset* pResult, QlDataset* pOutlineResult);
    static unsigned char CreateUnionBufferDiffRadiu(QlRecordset* pRecordset, const QlBufferParam& param,
                                                    QlDataset* pResult, QlDataset* pOutlineResult);
    // The side-different buffer (type 3) of a recordset.
    static unsigned char CreateBufferSIDEDIFF(QlRecordset* pRecordset, const QlBufferParam& param,
                                              QlDataset* pResult, QlDataset* pOutlineResult);
    // The work of the dataset and recordset buffers (QlBufferDatasetShared.h).
    struct DatasetWork;
};

}  // namespace Qel
