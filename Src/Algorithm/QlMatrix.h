// QlMatrix: a dense matrix of doubles stored by rows, with the solvers of
// least-squares adjustments.
#pragma once

#include "Base/QlString.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlMatrix {
public:
    QlMatrix() = default;
    QlMatrix(int rows, int cols);
    QlMatrix(const QlMatrix& other);
    virtual ~QlMatrix();
    void operator=(const QlMatrix& other);

    // Frees the old elements and holds rows x cols zeros; false for a
    // negative count (nothing changes) or when storage cannot be had (empty).
    bool ReInit(int rows, int cols);

    void PutElement(double v, int index);
    void PutElement(double v, int row, int col);
    double GetElement(int row, int col) const { return m_data[row * m_cols + col]; }
    double& operator[](int index) { return m_data[index]; }
    int GetRowCount() const { return m_rows; }
    int GetColumnCount() const { return m_cols; }

    bool CreateDiagonMatrix(QlMatrix& out);
    bool AddMatrix(const QlMatrix& b, QlMatrix& out) const;
    bool SubMatrix(const QlMatrix& b, QlMatrix& out) const;
    bool MulMatrix(const QlMatrix& b, QlMatrix& out) const;
    bool TranMatrix(const QlMatrix& a, QlMatrix& out) const;
    bool TranMatrix(QlMatrix& out) const;
    // out := aT x a.
    bool CalDerivate(QlMatrix& a, QlMatrix& out);
    // Solves a x = b by Gaussian elimination with complete pivoting; b
    // receives x. 1 on success, 0 for a matrix that is not square or singular.
    int CalGause(QlMatrix& a, QlMatrix& b);
    // Inverts the square matrix a in place (Gauss-Jordan, complete pivoting).
    bool InvsMatrix(QlMatrix& a);
    // The rank; the matrix is overwritten.
    int ChiResolve();
    int ChiResolve(QlMatrix& a);
    void display(QlString&) {}

    // ---- Singular value decomposition and least squares (QlMatrixSvd.cpp) --
    // a (m x n) becomes u x a x v with u (m x m) holding U, a holding the
    // singular values in non-increasing order on its diagonal and v (n x n)
    // holding V transposed. ka >= max(m, n) + 1. 1 on success, -1 when the
    // iteration does not converge, 0 for an empty a or u, v or ka that do not
    // fit (nothing changes then).
    int QYResolve(QlMatrix& a, QlMatrix& u, QlMatrix& v, double eps, int ka);
    // Decomposes a as above and fills ap (n x m) with its generalized inverse.
    int RQYResolve(QlMatrix& a, QlMatrix& ap, double eps, QlMatrix& u, QlMatrix& v, int ka);
    // The least-squares solution of least length x = a+ x b (b holds m values);
    // x, ap, u and v are shaped here.
    int CalQYMinMulti(QlMatrix& a, QlMatrix& b, QlMatrix& x, QlMatrix& ap, double eps, QlMatrix& u, QlMatrix& v,
                      int ka);

protected:
    // One Givens rotation: fg (f, g) in, (r, z) out; cs receives (c, s).
    void sss(double* fg, double* cs);
    // Writes the diagonal s and superdiagonal e into a and transposes v.
    void ppp(QlMatrix& a, double* e, double* s, QlMatrix& v);

private:
    double& At(int r, int c) { return m_data[r * m_cols + c]; }
    double At(int r, int c) const { return m_data[r * m_cols + c]; }
    // Largest |a(i, j)| over rows and columns from 'from'; the first maximum wins.
    void FindPivot(int from, int& row, int& col, double& magnitude) const;
    void SwapRows(int r1, int r2, int fromCol);
    void SwapColumns(int c1, int c2, int fromRow);

    int m_rows = 0;
    int m_cols = 0;
    double* m_data = nullptr;
};

}  // namespace Qel
