// Rectification by control points: the control points, the fits of the
// four modes, the residuals and the coefficient text.
#include "QlRectify.h"

#include <cmath>
#include <vector>

#include "Engine/QlDatasetRaster.h"

namespace Qel {

namespace {

constexpr double kRectifyZero = 1e-10;

// Both limits are exclusive, and NaN answers false because its comparisons fail. Callers therefore
// test for finite points separately where it matters.
bool RectifyIsZero(double d) { return d > -kRectifyZero && d < kRectifyZero; }

bool RectifyModeValid(int64_t mode) { return mode >= 0 && mode <= 3; }

// The ten polynomial terms of p, in their fixed order.
void RectifyTerms(const QlPoint2D& p, double* t)
{
    // The terms are sorted by degree, so the first 3, 6 or 10 form a complete polynomial of degree
    // 1, 2 or 3. Coefficients are stored in the same order, which ties SetCoefficientMatrix to the
    // TransPoint methods. For p = (2, 3) the terms are 1, 2, 3, 4, 6, 9, 8, 12, 18, 27. The
    // caller's array must hold ten values.
    const double x = p.x, y = p.y;
    t[0] = 1;
    t[1] = x;
    t[2] = y;
    t[3] = x * x;
    t[4] = x * y;
    t[5] = y * y;
    t[6] = x * x * x;
    t[7] = x * x * y;
    t[8] = x * y * y;
    t[9] = y * y * y;
}

// The coefficients of the two-point model: (a0, a1) for x and (b0, b1) for
// y. False when an origin difference counts as zero, or, with targets, a
// target difference too.
bool RectifyTwoPoint(const QlArray<QlPoint2D>& origin, const QlArray<QlPoint2D>& target, bool checkTargets,
                     QlMatrix& x, QlMatrix& y)
{
    // Only the first two pairs are used; further points are ignored.
    if (origin.GetSize() < 2 || target.GetSize() < 2)
        return false;
    const QlPoint2D o0 = origin[0], o1 = origin[1], t0 = target[0], t1 = target[1];
    const double dox = o0.x - o1.x, doy = o0.y - o1.y, dtx = t0.x - t1.x, dty = t0.y - t1.y;
    // The origin differences are divisors below. A zero target difference would only give a slope
    // of 0, so that test is left to the caller's choice.
    if (RectifyIsZero(dox) || RectifyIsZero(doy) || (checkTargets && (RectifyIsZero(dtx) || RectifyIsZero(dty))))
        return false;
    if (!x.ReInit(2, 1) || !y.ReInit(2, 1))
        return false;
    // Offset and slope of the line through both pairs. Origins 0 and 10 with targets 100 and 120
    // give dox = -10 and dtx = -20, so a0 = -1000 / -10 = 100 and a1 = 2; x = 10 then maps to 120.
    x.PutElement((t1.x * o0.x - t0.x * o1.x) / dox, 0, 0);
    x.PutElement(dtx / dox, 1, 0);
    y.PutElement((t1.y * o0.y - t0.y * o1.y) / doy, 0, 0);
    y.PutElement(dty / doy, 1, 0);
    return true;
}

// An empty list passes; the number of points is checked elsewhere.
bool RectifyFinite(const QlArray<QlPoint2D>& points)
{
    for (int i = 0; i < points.GetSize(); ++i)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
            return false;
    return true;
}

// Least squares of a (m x n, m > n) x = l: the columns scaled to unit
// length, reduced by Householder reflections to the n x n triangle R and
// Q^T l, which the singular value decomposition solves. False when the
// columns are dependent (a singular value below 1e-10 of the largest).
bool RectifyLeastSquares(const QlMatrix& a, const QlMatrix& l, QlMatrix& x)
{
    const int m = a.GetRowCount(), n = a.GetColumnCount();
    std::vector<double> w(static_cast<size_t>(m) * n), b(static_cast<size_t>(m)), scale(static_cast<size_t>(n));
    // Without scaling, the cubic terms of large coordinates would dwarf the constant column, and
    // the singular value test at the end would measure units instead of dependence.
    for (int j = 0; j < n; ++j) {
        double norm = 0;
        for (int i = 0; i < m; ++i)
            norm += a.GetElement(i, j) * a.GetElement(i, j);
        norm = std::sqrt(norm);
        // Written as a negation so that NaN is refused along with a zero column, which could not
        // be scaled.
        if (!(norm > 0) || !std::isfinite(norm))
            return false;
        scale[j] = norm;
        for (int i = 0; i < m; ++i)
            w[size_t(i) * n + j] = a.GetElement(i, j) / norm;
    }
    for (int i = 0; i < m; ++i)
        b[i] = l.GetElement(i, 0);
    auto at = [&](int i, int j) -> double& { return w[size_t(i) * n + j]; };
    for (int k = 0; k < n; ++k) {
        double norm = 0;
        for (int i = k; i < m; ++i)
            norm += at(i, k) * at(i, k);
        norm = std::sqrt(norm);
        if (norm == 0)
            continue;
        // The sign is opposite to the diagonal element, so the subtraction below adds magnitudes
        // and loses no digits. For a column (3, 4), alpha is -5 and v is (8, 4); the reflection
        // turns the column into (-5, 0).
        const double alpha = at(k, k) > 0 ? -norm : norm;
        // v = column k below the diagonal minus alpha e_k, kept in place.
        at(k, k) -= alpha;
        double vv = 0;
        for (int i = k; i < m; ++i)
            vv += at(i, k) * at(i, k);
        if (vv == 0)
            continue;
        // Only the columns to the right are reflected. Column k itself is still needed as v, and
        // its known result, alpha, is put on the diagonal at the end of the step.
        for (int j = k + 1; j < n; ++j) {
            double dot = 0;
            for (int i = k; i < m; ++i)
                dot += at(i, k) * at(i, j);
            const double f = 2 * dot / vv;
            for (int i = k; i < m; ++i)
                at(i, j) -= f * at(i, k);
        }
        // The right side gets the same reflection; after the last step its first n entries are the
        // part of Q^T l that belongs to R.
        double dot = 0;
        for (int i = k; i < m; ++i)
            dot += at(i, k) * b[i];
        const double f = 2 * dot / vv;
        for (int i = k; i < m; ++i)
            b[i] -= f * at(i, k);
        at(k, k) = alpha;
    }
    QlMatrix r(n, n), qb(n, 1), solution, ap, u, v;
    for (int i = 0; i < n; ++i) {
        // Starts at the diagonal because the places below it still hold the reflection vectors,
        // not zeros.
        for (int j = i; j < n; ++j)
            r.PutElement(at(i, j), i, j);
        qb.PutElement(b[i], i, 0);
    }
    QlMatrix solver;
    if (solver.CalQYMinMulti(r, qb, solution, ap, 1e-15, u, v, n + 1) != 1)
        return false;
    // r holds the singular values in non-increasing order.
    const double largest = std::fabs(r.GetElement(0, 0));
    // The ratio of smallest to largest decides, so the test does not depend on the overall size.
    // Points on one line fail here, since their x, y and constant columns are dependent.
    if (!(largest > 0) || std::fabs(r.GetElement(n - 1, n - 1)) < 1e-10 * largest)
        return false;
    if (!x.ReInit(n, 1))
        return false;
    // The solution belongs to the scaled columns. A column of length 50 with a solved value of 100
    // has the true coefficient 2.
    for (int j = 0; j < n; ++j)
        x.PutElement(solution.GetElement(j, 0) / scale[j], j, 0);
    return true;
}

}  // namespace

QlRectifyError::~QlRectifyError() = default;

QlRectifyErrors::~QlRectifyErrors() = default;

QlRectify::QlRectify() = default;

QlRectify::QlRectify(const QlRectify& other) { *this = other; }

QlRectify& QlRectify::operator=(const QlRectify& other)
{
    if (this == &other)
        return *this;
    // The pointers are copied as they are, so both objects then refer to the same datasets.
    m_pSrcRaster = other.m_pSrcRaster;
    m_pDestRaster = other.m_pDestRaster;
    m_pVector = other.m_pVector;
    m_OriginPoints = other.m_OriginPoints;
    m_TargetPoints = other.m_TargetPoints;
    m_TargetBounds = other.m_TargetBounds;
    m_XParams = other.m_XParams;
    m_YParams = other.m_YParams;
    m_XErrors = other.m_XErrors;
    m_YErrors = other.m_YErrors;
    for (int i = 0; i < 10; ++i) {
        m_XCoef[i] = other.m_XCoef[i];
        m_YCoef[i] = other.m_YCoef[i];
    }
    m_dTotalRMS = other.m_dTotalRMS;
    return *this;
}

QlRectify::~QlRectify()
{
    // The datasets are not deleted here; whoever supplied them must release them.
    m_pSrcRaster = nullptr;
    m_pDestRaster = nullptr;
    m_pVector = nullptr;
}

bool QlRectify::SetContrlPoints(QlArray<QlPoint2D>& origin, QlArray<QlPoint2D>& target)
{
    // Points are paired by index, so unequal counts are refused and both stored lists stay as they
    // were.
    if (origin.GetSize() != target.GetSize())
        return false;
    m_OriginPoints = origin;
    m_TargetPoints = target;
    return true;
}

// Sets one side alone, without comparing counts; the polynomial fits check that both lists have
// the same length before pairing them.
bool QlRectify::SetOriginGCP(QlArray<QlPoint2D>& points)
{
    m_OriginPoints = points;
    return true;
}

bool QlRectify::SetTargetGCP(QlArray<QlPoint2D>& points)
{
    m_TargetPoints = points;
    return true;
}

// Builds one row of terms per point. The mode is an upper limit for the degree, which falls when
// there are too few points: mode 3 with 7 points uses degree 2 and gives a 7 x 6 matrix. Fewer
// than 3 points are refused.
bool QlRectify::SetCoefficientMatrix(QlArray<QlPoint2D>& points, QlMatrix& a, int64_t mode)
{
    const int n = points.GetSize();
    if (n < 3 || mode < 1 || mode > 3)
        return false;
    int degree = 1;
    if (mode == 2 && n >= 6)
        degree = 2;
    else if (mode == 3)
        degree = n >= 10 ? 3 : n >= 6 ? 2 : 1;
    // The number of terms up to the degree: 3, 6 or 10. For degree 2 it is 3 * 4 / 2 = 6.
    const int terms = (degree + 1) * (degree + 2) / 2;
    if (!a.ReInit(n, terms))
        return false;
    double t[10];
    for (int i = 0; i < n; ++i) {
        RectifyTerms(points[i], t);
        for (int j = 0; j < terms; ++j)
            a.PutElement(t[j], i, j);
    }
    return true;
}

// Solves a x = l for one axis: by least squares when there are more points than terms, by
// elimination when the counts are equal. Fewer rows than columns would leave the coefficients
// undetermined and are refused.
bool QlRectify::CalcuReParam(QlMatrix& a, QlMatrix& l, QlMatrix& x)
{
    const int rows = a.GetRowCount(), cols = a.GetColumnCount();
    if (rows < cols || cols < 1 || l.GetRowCount() != rows)
        return false;
    if (rows > cols)
        return RectifyLeastSquares(a, l, x);
    // The elimination turns the right side into the solution in place, so x starts as l. It works
    // on a copy of a because the callers use the same matrix again for the other axis and for the
    // residuals.
    x = l;
    QlMatrix copy(a);
    return copy.CalGause(copy, x) == 1;
}

// Applies the coefficients to the matrix they were fitted from and compares with the given values.
// It needs the unchanged a and l, one row per control point.
bool QlRectify::CalcuError(QlMatrix& a, QlMatrix& l, QlMatrix& x, QlMatrix& e)
{
    QlMatrix ax;
    a.MulMatrix(x, ax);
    ax.SubMatrix(l, e);
    return true;
}

bool QlRectify::CalParamSimple(int64_t mode, QlMatrix& x, QlMatrix& y, bool forward)
{
    if (!RectifyModeValid(mode) || !RectifyFinite(m_OriginPoints) || !RectifyFinite(m_TargetPoints) ||
        m_OriginPoints.GetSize() != m_TargetPoints.GetSize())
        return false;
    // The direction has no effect in this mode, and the coefficients go only to x and y, not to
    // the members. The line passes through both points, so the residuals are just two fresh rows.
    if (mode == 0) {
        if (!RectifyTwoPoint(m_OriginPoints, m_TargetPoints, true, x, y))
            return false;
        m_XErrors.ReInit(2, 1);
        m_YErrors.ReInit(2, 1);
        return true;
    }
    // Forward fits origin to target; otherwise the lists change roles and the inverse mapping is
    // fitted on its own.
    QlArray<QlPoint2D>& from = forward ? m_OriginPoints : m_TargetPoints;
    QlArray<QlPoint2D>& to = forward ? m_TargetPoints : m_OriginPoints;
    const int n = from.GetSize();
    QlMatrix a, lx(n, 1), ly(n, 1);
    for (int i = 0; i < n; ++i) {
        lx.PutElement(to[i].x, i, 0);
        ly.PutElement(to[i].y, i, 0);
    }
    QlMatrix sx, sy;
    // Both axes are solved into locals first, so a failed fit leaves the caller's matrices and the
    // stored parameters untouched.
    if (!SetCoefficientMatrix(from, a, mode) || !CalcuReParam(a, lx, sx) || !CalcuReParam(a, ly, sy))
        return false;
    CalcuError(a, lx, sx, m_XErrors);
    CalcuError(a, ly, sy, m_YErrors);
    x = sx;
    y = sy;
    m_XParams = sx;
    m_YParams = sy;
    return true;
}

// Computes the target bounds by mapping the corners of the source raster. It fits origin to target
// in local matrices, so the stored parameters and residuals do not change, and CalParam and
// GetErrors can call it around their own fits.
bool QlRectify::RectifyMBR(int64_t mode)
{
    if (!RectifyModeValid(mode) || !m_pSrcRaster)
        return false;
    const QlRect2D bounds = m_pSrcRaster->GetBounds();
    QlPoint2D corners[4] = {{bounds.left, bounds.top},
                            {bounds.right, bounds.top},
                            {bounds.left, bounds.bottom},
                            {bounds.right, bounds.bottom}};
    QlMatrix x, y;
    if (mode == 0) {
        // Targets are not tested here: two targets with the same x are accepted and give bounds of
        // zero width.
        if (!RectifyTwoPoint(m_OriginPoints, m_TargetPoints, false, x, y))
            return false;
    } else {
        if (!RectifyFinite(m_OriginPoints) || !RectifyFinite(m_TargetPoints) ||
            m_OriginPoints.GetSize() != m_TargetPoints.GetSize())
            return false;
        const int n = m_OriginPoints.GetSize();
        QlMatrix a, lx(n, 1), ly(n, 1);
        for (int i = 0; i < n; ++i) {
            lx.PutElement(m_TargetPoints[i].x, i, 0);
            ly.PutElement(m_TargetPoints[i].y, i, 0);
        }
        if (!SetCoefficientMatrix(m_OriginPoints, a, mode) || !CalcuReParam(a, lx, x) || !CalcuReParam(a, ly, y))
            return false;
    }
    // The number of coefficients, not the mode, selects the formula, because the degree may have
    // been lowered for lack of points.
    const int k = x.GetRowCount();
    // The infinite start values let the first mapped corner set all four sides. Taking minimum and
    // maximum also keeps the sides in order when the mapping flips or turns the raster.
    double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
    for (QlPoint2D& c : corners) {
        const double tx = XTransPoint(k, x, c), ty = YTransPoint(k, y, c);
        left = std::fmin(left, tx);
        right = std::fmax(right, tx);
        bottom = std::fmin(bottom, ty);
        top = std::fmax(top, ty);
    }
    m_TargetBounds = QlRect2D(left, top, right, bottom);
    return true;
}

// Answers 0 when no fit was possible, 1 for an accepted fit and -1 when the mean residual is too
// large. With -1 the parameters and residuals are stored all the same.
int QlRectify::CalParam(int64_t mode, bool forward)
{
    // Must come first: it also ensures a source raster, and the threshold below uses the bounds it
    // computes.
    if (!RectifyMBR(mode))
        return 0;
    if (mode == 0) {
        if (!RectifyTwoPoint(m_OriginPoints, m_TargetPoints, false, m_XParams, m_YParams))
            return 0;
        m_XErrors.ReInit(2, 1);
        m_YErrors.ReInit(2, 1);
        return 1;
    }
    QlArray<QlPoint2D>& from = forward ? m_OriginPoints : m_TargetPoints;
    QlArray<QlPoint2D>& to = forward ? m_TargetPoints : m_OriginPoints;
    const int n = from.GetSize();
    QlMatrix a, lx(n, 1), ly(n, 1);
    for (int i = 0; i < n; ++i) {
        lx.PutElement(to[i].x, i, 0);
        ly.PutElement(to[i].y, i, 0);
    }
    QlMatrix sx, sy;
    if (!SetCoefficientMatrix(from, a, mode) || !CalcuReParam(a, lx, sx) || !CalcuReParam(a, ly, sy))
        return 0;
    m_XParams = sx;
    m_YParams = sy;
    CalcuError(a, lx, sx, m_XErrors);
    CalcuError(a, ly, sy, m_YErrors);
    double total = 0;
    const int rows = m_XErrors.GetRowCount();
    // Adds up the distance between fitted and given position at each point; this plain sum is what
    // m_dTotalRMS receives.
    for (int i = 0; i < rows; ++i)
        total += std::hypot(m_XErrors.GetElement(i, 0), m_YErrors.GetElement(i, 0));
    m_dTotalRMS = total;
    const double mean = rows > 0 ? total / rows : 0;
    // Residuals are in the units of the side being fitted to, so they are compared with the extent
    // of that side.
    const QlRect2D extent = forward ? m_TargetBounds : m_pSrcRaster->GetBounds();
    // A tenth of width plus height: for an extent of 300 by 200 the mean residual may reach 50.
    const double threshold = (std::fabs(extent.right - extent.left) + std::fabs(extent.top - extent.bottom)) / 10;
    return mean <= threshold ? 1 : -1;
}

// Evaluates one axis as the sum of coefficient times term. An unsupported k or too few
// coefficients answer 0.0, which a caller cannot tell from a real coordinate of 0.
double QlRectify::TransPoint(int k, QlMatrix& c, QlPoint2D& p)
{
    if ((k != 3 && k != 6 && k != 10) || c.GetRowCount() < k)
        return 0.0;
    double t[10];
    RectifyTerms(p, t);
    double sum = 0;
    for (int j = 0; j < k; ++j)
        sum += c.GetElement(j, 0) * t[j];
    return sum;
}

double QlRectify::XTransPoint(int k, QlMatrix& c, QlPoint2D& p)
{
    // The two-point model has one offset and one slope per axis, so x depends on p.x alone. Every
    // other count uses both coordinates.
    if (k == 2)
        return c.GetRowCount() >= 2 ? c.GetElement(0, 0) + c.GetElement(1, 0) * p.x : 0.0;
    return TransPoint(k, c, p);
}

double QlRectify::YTransPoint(int k, QlMatrix& c, QlPoint2D& p)
{
    if (k == 2)
        return c.GetRowCount() >= 2 ? c.GetElement(0, 0) + c.GetElement(1, 0) * p.y : 0.0;
    return TransPoint(k, c, p);
}

// Uses the member array m_XCoef instead of a matrix, so the result does not follow m_XParams. The
// two-point form is not available here: k = 2 answers 0.0.
double QlRectify::XTransPoint(int k, QlPoint2D& p)
{
    if (k != 3 && k != 6 && k != 10)
        return 0.0;
    double t[10];
    RectifyTerms(p, t);
    double sum = 0;
    for (int j = 0; j < k; ++j)
        sum += m_XCoef[j] * t[j];
    return sum;
}

double QlRectify::YTransPoint(int k, QlPoint2D& p)
{
    if (k != 3 && k != 6 && k != 10)
        return 0.0;
    double t[10];
    RectifyTerms(p, t);
    double sum = 0;
    for (int j = 0; j < k; ++j)
        sum += m_YCoef[j] * t[j];
    return sum;
}

// Rounds to nearest with halves away from zero: 2.5 gives 3 and -2.5 gives -3. The cast truncates
// toward zero, hence the different sign of the half. The value must fit an int.
int QlRectify::GetInt(double d) { return d > 0 ? int(d + 0.5) : int(d - 0.5); }

bool QlRectify::GetErrors(QlRectifyErrors& errors, int64_t mode)
{
    QlMatrix x, y;
    // Run for its side effect: it fills m_XErrors and m_YErrors, which the loop below reads. In
    // modes 1 to 3 it also replaces the stored parameters.
    if (!RectifyModeValid(mode) || !CalParamSimple(mode, x, y, true))
        return false;
    double cellX = 0, cellY = 0;
    // Pixel errors are optional. Without a source raster or target bounds the cell sizes stay 0
    // and the pixel errors are reported as 0.
    if (m_pSrcRaster && RectifyMBR(mode)) {
        const QlDatasetRasterInfo* info = m_pSrcRaster->GetInfo();
        if (info->m_nWidth > 0 && info->m_nHeight > 0) {
            // The size of one source pixel after mapping. A target width of 500 over 1000 columns
            // gives 0.5, so a residual of 2 counts as 4 pixels.
            cellX = std::fabs(m_TargetBounds.right - m_TargetBounds.left) / info->m_nWidth;
            cellY = std::fabs(m_TargetBounds.top - m_TargetBounds.bottom) / info->m_nHeight;
        }
    }
    double total = 0;
    for (int i = 0; i < m_XErrors.GetRowCount(); ++i) {
        const double ex = m_XErrors.GetElement(i, 0), ey = m_YErrors.GetElement(i, 0);
        QlRectifyError e;
        e.m_dErrorX = std::fabs(ex);
        e.m_dErrorY = std::fabs(ey);
        e.m_dPixelErrorX = cellX > 0 ? std::fabs(ex) / cellX : 0;
        e.m_dPixelErrorY = cellY > 0 ? std::fabs(ey) / cellY : 0;
        e.m_dError = std::sqrt(ex * ex + ey * ey);
        total += e.m_dError;
        errors.Add(e);
    }
    errors.m_dTotalError = total;
    return true;
}

// Lists the x coefficients, then the y coefficients, each in term order. Every number is followed
// by a comma, the last one too: 0.5 becomes "5.000000e-01,". Six decimals are kept, so values read
// back from the text are rounded.
QlString QlRectify::GetCoefficient()
{
    QlString text;
    for (const QlMatrix* m : {&m_XParams, &m_YParams})
        for (int c = 0; c < m->GetColumnCount(); ++c)
            for (int r = 0; r < m->GetRowCount(); ++r) {
                QlString one;
                one.Format("%e,", m->GetElement(r, c));
                text += one;
            }
    return text;
}

}  // namespace Qel
