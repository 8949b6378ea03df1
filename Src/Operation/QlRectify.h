// QlRectify: rectification by control points. The application gives pairs
// of points (an origin point where a feature lies now, a target point where
// it should lie) and a transformation mode; the class computes the
// transformation and applies it to one geometry, a vector dataset or a
// raster dataset. Modes: 0 scale and offset of each axis from the first two
// pairs; 1, 2 and 3 polynomials of the first, second and third order (terms
// 1, x, y, x^2, xy, y^2, x^3, x^2 y, x y^2, y^3), the order lowered when
// there are too few points for it. With as many points as terms the
// polynomial is solved exactly; with more, by least squares. The class
// writes no log record: every operation reports by its result.
#pragma once

#include <cstdint>

#include "Algorithm/QlMatrix.h"
#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "VrOperationApi.h"

namespace Qel {

class QlDataSource;
class QlDatasetRaster;
class QlDatasetVector;
class QlGeometry;

// The residual of one control point.
class VROPERATION_API QlRectifyError {
public:
    QlRectifyError() = default;
    QlRectifyError(const QlRectifyError&) = default;
    QlRectifyError& operator=(const QlRectifyError&) = default;
    virtual ~QlRectifyError();

    double m_dErrorX = 0;       // |x residual| in target units
    double m_dErrorY = 0;       // |y residual| in target units
    double m_dPixelErrorX = 0;  // in pixels of the rectified raster (0 without one)
    double m_dPixelErrorY = 0;
    double m_dError = 0;        // sqrt(x residual^2 + y residual^2)
};

// The residuals of the control points and their total distance.
class VROPERATION_API QlRectifyErrors : public QlArray<QlRectifyError> {
public:
    QlRectifyErrors() = default;
    QlRectifyErrors(const QlRectifyErrors&) = default;
    QlRectifyErrors& operator=(const QlRectifyErrors&) = default;
    ~QlRectifyErrors();

    double m_dTotalError = 0;
};

class VROPERATION_API QlRectify {
public:
    QlRectify();
    QlRectify(const QlRectify& other);
    QlRectify& operator=(const QlRectify& other);
    // The datasets are the caller's and stay.
    virtual ~QlRectify();

    // ---- Control points and the fit ----------------------------------------
    // False, nothing changed, when the lists differ in length.
    bool SetContrlPoints(QlArray<QlPoint2D>& origin, QlArray<QlPoint2D>& target);
    bool SetOriginGCP(QlArray<QlPoint2D>& points);
    bool SetTargetGCP(QlArray<QlPoint2D>& points);
    // Appends one record per control point of the forward fit of the mode
    // (pixel residuals in cells of the rectified m_pSrcRaster, when set);
    // the total becomes the sum of their distances. False, errors
    // unchanged, when the fit cannot be had.
    bool GetErrors(QlRectifyErrors& errors, int64_t mode);
    double GetTotalRMS() const { return m_dTotalRMS; }
    // Every coefficient of x then of y as "%e,".
    QlString GetCoefficient();
    bool RectifyUndo() { return false; }
    bool RectifyRedo() { return false; }

    // ---- Vector data (QlRectifyVector.cpp) ---------------------------------
    // Moves the geometry in place by the forward fit: points, multi-points,
    // lines, regions, texts (anchors; texts and angles kept) and compounds
    // (each member). False for another type or when the fit cannot be had.
    bool RectifyGeometry(int64_t mode, QlGeometry* geometry);
    // Moves every record of m_pVector (and a network's node dataset), then
    // recomputes and saves its bounds. False for an unsupported dataset type
    // and when a record could not be written (the records moved stay).
    bool RectifyVector(int64_t mode);

    // ---- Raster data (QlRectifyRaster.cpp) ---------------------------------
    // Gives m_pSrcRaster the bounds of its corners rectified (no pixel
    // moves), lowering the mode while the fit is too inaccurate.
    bool Rectify(int64_t mode);
    bool RectifySelf() { return Rectify(0); }
    // A new raster dataset name in dataSource (m_pSrcRaster's when null):
    // mode 0 copies and georeferences the copy; modes 1 to 3 resample
    // m_pSrcRaster into m_pDestRaster by the nearest pixel. False when the
    // fit stays too inaccurate down to the first order.
    bool RectifyImg(int64_t mode, QlString name, QlDataSource* dataSource);

    QlDatasetRaster* m_pSrcRaster = nullptr;
    QlDatasetRaster* m_pDestRaster = nullptr;
    QlDatasetVector* m_pVector = nullptr;

protected:
    // 1 accepted, 0 failed, -1 a mean residual above a tenth of the
    // extent's width plus height (the callers lower the mode).
    int CalParam(int64_t mode, bool forward);
    bool CalParamSimple(int64_t mode, QlMatrix& x, QlMatrix& y, bool forward);
    bool SetCoefficientMatrix(QlArray<QlPoint2D>& points, QlMatrix& a, int64_t mode);
    // x solves a x = l: exactly for a square a, by least squares for more
    // rows than columns; false when a is singular or has fewer rows.
    bool CalcuReParam(QlMatrix& a, QlMatrix& l, QlMatrix& x);
    bool CalcuError(QlMatrix& a, QlMatrix& l, QlMatrix& x, QlMatrix& e);
    bool RectifyMBR(int64_t mode);
    double TransPoint(int k, QlMatrix& c, QlPoint2D& p);
    double XTransPoint(int k, QlMatrix& c, QlPoint2D& p);
    double YTransPoint(int k, QlMatrix& c, QlPoint2D& p);
    double XTransPoint(int k, QlPoint2D& p);
    double YTransPoint(int k, QlPoint2D& p);
    int GetInt(double d);
    bool NeighborestResample();

    QlArray<QlPoint2D> m_OriginPoints;
    QlArray<QlPoint2D> m_TargetPoints;
    QlRect2D m_TargetBounds;
    QlMatrix m_XParams;
    QlMatrix m_YParams;
    QlMatrix m_XErrors;
    QlMatrix m_YErrors;
    double m_XCoef[10] = {};
    double m_YCoef[10] = {};
    double m_dTotalRMS = 0;
};

}  // namespace Qel
