/*
 * Storage, elementwise arithmetic and pivoted solvers for a dense matrix kept in one row-major
 * array. ReInit is where shape and storage change: assignment and every method that fills an
 * output matrix go through it, so a result starts as zeros. The arithmetic methods return false
 * when shapes do not match or the output is also an operand, because sizing the output frees its
 * elements before the operands are read. CalGause, InvsMatrix and ChiResolve overwrite the matrix
 * they are given and share FindPivot and the swap helpers for complete pivoting.
 */
#include "QlMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace Qel {

namespace {

// The bound is absolute and does not follow the scale of the matrix: a pivot of 5e-11 counts as
// zero, 1e-10 itself does not.
bool Negligible(double v)
{
    return -1e-10 < v && v < 1e-10;
}

}  // namespace

QlMatrix::QlMatrix(int rows, int cols)
{
    if (rows > 0 && cols > 0)
        ReInit(rows, cols);
}

QlMatrix::QlMatrix(const QlMatrix& other)
{
    *this = other;
}

QlMatrix::~QlMatrix()
{
    delete[] m_data;
}

void QlMatrix::operator=(const QlMatrix& other)
{
    if (this == &other)
        return;
    if (ReInit(other.m_rows, other.m_cols) && m_data && other.m_data)
        std::memcpy(m_data, other.m_data, sizeof(double) * size_t(m_rows) * size_t(m_cols));
}

bool QlMatrix::ReInit(int rows, int cols)
{
    // Tested before the old elements are freed, so a negative count leaves the matrix as it was.
    if (rows < 0 || cols < 0)
        return false;
    delete[] m_data;
    m_data = nullptr;
    // The counts drop to zero first, so that both failure exits below leave a consistent empty
    // matrix.
    m_rows = m_cols = 0;
    const size_t n = size_t(rows) * size_t(cols);
    if (n > size_t(2147483647))
        return false;  // linear indexes are ints
    // One element is allocated even when a count is zero, so m_data is non-null after success; the
    // trailing () fills the array with zeros.
    m_data = new (std::nothrow) double[n > 0 ? n : 1]();
    if (!m_data)
        return false;
    m_rows = rows;
    m_cols = cols;
    return true;
}

void QlMatrix::PutElement(double v, int index)
{
    if (index >= 0 && index < m_rows * m_cols)
        m_data[index] = v;
}

void QlMatrix::PutElement(double v, int row, int col)
{
    if (row >= 0 && row < m_rows && col >= 0 && col < m_cols)
        At(row, col) = v;
}

bool QlMatrix::CreateDiagonMatrix(QlMatrix& out)
{
    if (m_rows != m_cols || m_rows < 1 || &out == this)
        return false;
    if (!out.ReInit(m_rows, m_cols))
        return false;
    // ReInit has zeroed the output, so the off-diagonal elements need no writing.
    for (int i = 0; i < m_rows; ++i)
        out.At(i, i) = At(i, i);
    return true;
}

bool QlMatrix::AddMatrix(const QlMatrix& b, QlMatrix& out) const
{
    if (b.m_rows != m_rows || b.m_cols != m_cols || &out == this || &out == &b)
        return false;
    if (!out.ReInit(m_rows, m_cols))
        return false;
    for (int i = 0; i < m_rows * m_cols; ++i)
        out.m_data[i] = m_data[i] + b.m_data[i];
    return true;
}

bool QlMatrix::SubMatrix(const QlMatrix& b, QlMatrix& out) const
{
    if (b.m_rows != m_rows || b.m_cols != m_cols || &out == this || &out == &b)
        return false;
    if (!out.ReInit(m_rows, m_cols))
        return false;
    for (int i = 0; i < m_rows * m_cols; ++i)
        out.m_data[i] = m_data[i] - b.m_data[i];
    return true;
}

bool QlMatrix::MulMatrix(const QlMatrix& b, QlMatrix& out) const
{
    if (m_cols != b.m_rows || &out == this || &out == &b)
        return false;
    if (!out.ReInit(m_rows, b.m_cols))
        return false;
    for (int i = 0; i < m_rows; ++i)
        for (int j = 0; j < b.m_cols; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m_cols; ++k)
                sum += At(i, k) * b.At(k, j);
            out.At(i, j) = sum;
        }
    return true;
}

// Reads a and not the object's own elements; the one-argument overload passes the object itself as
// a.
bool QlMatrix::TranMatrix(const QlMatrix& a, QlMatrix& out) const
{
    if (&out == &a)
        return false;  // a transpose cannot be written over its source
    if (!out.ReInit(a.m_cols, a.m_rows))
        return false;
    for (int i = 0; i < a.m_rows; ++i)
        for (int j = 0; j < a.m_cols; ++j)
            out.At(j, i) = a.At(i, j);
    return true;
}

bool QlMatrix::TranMatrix(QlMatrix& out) const
{
    return TranMatrix(*this, out);
}

bool QlMatrix::CalDerivate(QlMatrix& a, QlMatrix& out)
{
    if (&out == &a)
        return false;
    const int n = a.m_cols;
    if (!out.ReInit(n, n))
        return false;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            // Element (i, j) is the dot product of columns i and j of a, so an m x n matrix gives
            // a symmetric n x n result.
            for (int k = 0; k < a.m_rows; ++k)
                sum += a.At(k, i) * a.At(k, j);
            out.At(j, i) = sum;
        }
    return true;
}

void QlMatrix::FindPivot(int from, int& row, int& col, double& magnitude) const
{
    row = col = from;
    magnitude = -1.0;
    for (int i = from; i < m_rows; ++i)
        for (int j = from; j < m_cols; ++j) {
            const double v = std::fabs(At(i, j));
            if (v > magnitude) {
                magnitude = v;
                row = i;
                col = j;
            }
        }
}

void QlMatrix::SwapRows(int r1, int r2, int fromCol)
{
    for (int j = fromCol; j < m_cols; ++j)
        std::swap(At(r1, j), At(r2, j));
}

void QlMatrix::SwapColumns(int c1, int c2, int fromRow)
{
    for (int i = fromRow; i < m_rows; ++i)
        std::swap(At(i, c1), At(i, c2));
}

// Row swaps are repeated in b at once, while column swaps reorder the unknowns and are undone at
// the end. Example: a = (1 2; 3 8) with b = (5, 19) takes 8 as its first pivot; b is reduced to
// (2, 1) in swapped order and then becomes the solution (1, 2). When a pivot is negligible, a and
// b are left partly reduced.
int QlMatrix::CalGause(QlMatrix& a, QlMatrix& b)
{
    const int n = a.m_rows;
    if (a.m_cols != n || n == 0 || b.m_rows * b.m_cols < n)
        return 0;
    std::vector<int> colIndex(size_t(n), 0);
    for (int k = 0; k < n - 1; ++k) {
        int row, col;
        double magnitude;
        a.FindPivot(k, row, col, magnitude);
        colIndex[size_t(k)] = col;
        if (Negligible(magnitude))
            return 0;
        // Columns are swapped over all rows because back substitution still needs the finished
        // rows above; a row swap can start at column k, as the columns before it are not read
        // again.
        if (col != k)
            a.SwapColumns(k, col, 0);
        if (row != k) {
            a.SwapRows(k, row, k);
            std::swap(b.m_data[k], b.m_data[row]);
        }
        const double p = a.At(k, k);
        for (int j = k + 1; j < n; ++j)
            a.At(k, j) /= p;
        b.m_data[k] /= p;
        for (int i = k + 1; i < n; ++i) {
            for (int j = k + 1; j < n; ++j)
                a.At(i, j) -= a.At(i, k) * a.At(k, j);
            b.m_data[i] -= a.At(i, k) * b.m_data[k];
        }
    }
    if (Negligible(a.At(n - 1, n - 1)))
        return 0;
    b.m_data[n - 1] /= a.At(n - 1, n - 1);
    // The divisions by the pivot made each finished row's diagonal element an implied 1, so no
    // division is needed here.
    for (int i = n - 2; i >= 0; --i) {
        double sum = 0.0;
        for (int j = i + 1; j < n; ++j)
            sum += a.At(i, j) * b.m_data[j];
        b.m_data[i] -= sum;
    }
    colIndex[size_t(n - 1)] = n - 1;
    // The swaps are undone from last to first, since each was made on the outcome of the earlier
    // ones.
    for (int k = n - 1; k >= 0; --k)
        if (colIndex[size_t(k)] != k)
            std::swap(b.m_data[k], b.m_data[colIndex[size_t(k)]]);
    return 1;
}

bool QlMatrix::InvsMatrix(QlMatrix& a)
{
    const int n = a.m_rows;
    if (a.m_cols != n)
        return false;
    std::vector<int> rowIndex(size_t(n), 0), colIndex(size_t(n), 0);
    for (int k = 0; k < n; ++k) {
        int row, col;
        double magnitude;
        a.FindPivot(k, row, col, magnitude);
        rowIndex[size_t(k)] = row;
        colIndex[size_t(k)] = col;
        if (Negligible(magnitude))
            return false;
        if (row != k)
            a.SwapRows(k, row, 0);
        if (col != k)
            a.SwapColumns(k, col, 0);
        a.At(k, k) = 1.0 / a.At(k, k);
        // The order of the three loops matters: row k is scaled before the other rows use it, and
        // column k is rewritten last because the elimination reads its old values.
        for (int j = 0; j < n; ++j)
            if (j != k)
                a.At(k, j) *= a.At(k, k);
        for (int i = 0; i < n; ++i)
            if (i != k)
                for (int j = 0; j < n; ++j)
                    if (j != k)
                        a.At(i, j) -= a.At(i, k) * a.At(k, j);
        for (int i = 0; i < n; ++i)
            if (i != k)
                a.At(i, k) = -a.At(i, k) * a.At(k, k);
    }
    // A row swap made on a is a column swap of the inverse, and the reverse. Example: a = (0 2; 4
    // 0) had rows 0 and 1 swapped, which inverts to (0.25 0; 0 0.5); swapping the columns gives (0
    // 0.25; 0.5 0).
    for (int k = n - 1; k >= 0; --k) {
        if (colIndex[size_t(k)] != k)
            a.SwapRows(k, colIndex[size_t(k)], 0);
        if (rowIndex[size_t(k)] != k)
            a.SwapColumns(k, rowIndex[size_t(k)], 0);
    }
    return true;
}

int QlMatrix::ChiResolve()
{
    return ChiResolve(*this);
}

int QlMatrix::ChiResolve(QlMatrix& a)
{
    const int m = a.m_rows;
    const int n = a.m_cols;
    const int steps = std::min(m, n);
    for (int l = 0; l < steps; ++l) {
        int row, col;
        double magnitude;
        a.FindPivot(l, row, col, magnitude);
        // The largest remaining element is negligible, so the rest of the matrix is too and the l
        // pivots found so far are the rank.
        if (Negligible(magnitude))
            return l;
        if (row != l)
            a.SwapRows(l, row, l);
        if (col != l)
            a.SwapColumns(l, col, l);
        for (int i = l + 1; i < m; ++i) {
            const double d = a.At(i, l) / a.At(l, l);
            for (int j = l + 1; j < n; ++j)
                a.At(i, j) -= d * a.At(l, j);
        }
    }
    return steps;
}

}  // namespace Qel
