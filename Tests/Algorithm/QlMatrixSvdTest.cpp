/*
 * Tests the singular value decomposition in QlMatrix and the two routines built on it, the
 * generalized inverse and the least-squares solver. QYResolve overwrites its first argument with
 * sigma and fills u and v so that u x sigma x v gives the input back; v therefore already holds
 * singular vectors as rows and must not be transposed again. RQYResolve also fills ap, and
 * CalQYMinMulti goes on to x. Results are checked against hand-worked cases, the normal equations
 * and the Penrose conditions. Callers shape u, v and ap for the first two routines, while
 * CalQYMinMulti shapes its outputs itself.
 */
#include "Algorithm/QlMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Qel;

namespace {

// Passed to the solver as its own threshold; the tolerances in the checks are chosen separately.
constexpr double kEps = 1e-12;

// Values are laid out row by row: in a 3 x 2 matrix the third value lands at (1, 0).
QlMatrix Make(int rows, int cols, std::initializer_list<double> values)
{
    QlMatrix m(rows, cols);
    int i = 0;
    for (double v : values)
        m.PutElement(v, i++);
    return m;
}

// gen is taken by reference, so successive calls continue one sequence. Adding or reordering calls
// changes the matrices that later steps of a test get.
QlMatrix Random(int rows, int cols, std::mt19937& gen)
{
    std::uniform_real_distribution<double> dist(-10.0, 10.0);
    QlMatrix m(rows, cols);
    for (int i = 0; i < rows * cols; ++i)
        m[i] = dist(gen);
    return m;
}

void ExpectNear(const QlMatrix& expected, const QlMatrix& actual, double tolerance)
{
    ASSERT_EQ(expected.GetRowCount(), actual.GetRowCount());
    ASSERT_EQ(expected.GetColumnCount(), actual.GetColumnCount());
    for (int r = 0; r < expected.GetRowCount(); ++r)
        for (int c = 0; c < expected.GetColumnCount(); ++c)
            EXPECT_NEAR(expected.GetElement(r, c), actual.GetElement(r, c), tolerance) << r << "," << c;
}

// Decomposes a copy of input; checks the shape of the result and returns u x sigma x v.
QlMatrix Decompose(const QlMatrix& input, QlMatrix& sigma, QlMatrix& u, QlMatrix& v)
{
    const int m = input.GetRowCount();
    const int n = input.GetColumnCount();
    sigma = input;
    u.ReInit(m, m);
    v.ReInit(n, n);
    QlMatrix tool;
    // The last argument must be at least max(m, n) + 1, so this is the smallest accepted value.
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(1, tool.QYResolve(sigma, u, v, kEps, std::max(m, n) + 1));
    QlMatrix us;
    QlMatrix product;
    u.MulMatrix(sigma, us);
    us.MulMatrix(v, product);
    return product;
}

}  // namespace

TEST(QlMatrixSvd, DiagonalValuesComeSortedAndNonNegative)
{
    // The singular values are 5 and 3: they swap places to come in descending order, and the sign
    // of -5 has to move into u or v for the product to match.
    const QlMatrix input = Make(2, 2, {3, 0, 0, -5});
    QlMatrix sigma, u, v;
    const QlMatrix product = Decompose(input, sigma, u, v);
    EXPECT_NEAR(5.0, sigma.GetElement(0, 0), 1e-12);
    EXPECT_NEAR(3.0, sigma.GetElement(1, 1), 1e-12);
    EXPECT_EQ(0.0, sigma.GetElement(0, 1));
    EXPECT_EQ(0.0, sigma.GetElement(1, 0));
    ExpectNear(input, product, 1e-12);
}

TEST(QlMatrixSvd, RankOneGeneralizedInverse)
{
    // The transpose times a is {3, 3, 3, 3}, with eigenvalues 6 and 0, so the singular values are
    // sqrt(6) and 0. For this rank-one matrix the inverse is the transpose divided by 6.
    QlMatrix a = Make(3, 2, {1, 1, 1, 1, 1, 1});
    QlMatrix ap(2, 3), u(3, 3), v(2, 2);
    QlMatrix tool;
    ASSERT_EQ(1, tool.RQYResolve(a, ap, kEps, u, v, 4));
    EXPECT_NEAR(std::sqrt(6.0), a.GetElement(0, 0), 1e-12);
    EXPECT_NEAR(0.0, a.GetElement(1, 1), 1e-10);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(1.0 / 6.0, ap[i], 1e-12);
}

TEST(QlMatrixSvd, OverdeterminedLeastSquares)
{
    // The normal equations are 2x + y = 4 and x + 2y = 4, which gives x = y = 4/3.
    QlMatrix a = Make(3, 2, {1, 0, 0, 1, 1, 1});
    QlMatrix b = Make(3, 1, {1, 1, 3});
    QlMatrix x, ap, u, v;
    QlMatrix tool;
    ASSERT_EQ(1, tool.CalQYMinMulti(a, b, x, ap, kEps, u, v, 4));
    ASSERT_EQ(2, x.GetRowCount());
    ASSERT_EQ(1, x.GetColumnCount());
    EXPECT_NEAR(4.0 / 3.0, x[0], 1e-12);
    EXPECT_NEAR(4.0 / 3.0, x[1], 1e-12);
}

TEST(QlMatrixSvd, ZeroMatrix)
{
    // With no nonzero singular value there is nothing to invert. Taking a reciprocal of 0 would
    // put infinities or NaN into ap and x, so exact zeros are expected.
    QlMatrix a(3, 2);
    QlMatrix b = Make(3, 1, {1, 2, 3});
    QlMatrix x, ap, u, v;
    QlMatrix tool;
    ASSERT_EQ(1, tool.CalQYMinMulti(a, b, x, ap, kEps, u, v, 4));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(0.0, a[i]);
        EXPECT_EQ(0.0, ap[i]);
    }
    EXPECT_EQ(0.0, x[0]);
    EXPECT_EQ(0.0, x[1]);
}

TEST(QlMatrixSvd, ReproducesRandomMatricesOfEveryShape)
{
    std::mt19937 gen(12345);
    // Covers single elements, rows, columns, and wide, square and tall matrices, as the number of
    // singular values is the smaller dimension.
    const int shapes[][2] = {{1, 1}, {1, 4}, {4, 1}, {2, 5}, {3, 3}, {6, 6}, {5, 2}, {8, 3}, {3, 8}, {10, 7}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape[0] << " x " << shape[1]);
        const int m = shape[0];
        const int n = shape[1];
        const QlMatrix input = Random(m, n, gen);
        QlMatrix sigma, u, v;
        const QlMatrix product = Decompose(input, sigma, u, v);
        ExpectNear(input, product, 1e-9);

        const int c = std::min(m, n);
        // Off the diagonal only the converged, negligible superdiagonal remains.
        for (int r = 0; r < m; ++r)
            for (int col = 0; col < n; ++col) {
                if (col == r + 1) {
                    EXPECT_NEAR(0.0, sigma.GetElement(r, col), 1e-10);
                } else if (col != r) {
                    EXPECT_EQ(0.0, sigma.GetElement(r, col));
                }
            }
        for (int i = 0; i < c; ++i) {
            EXPECT_GE(sigma.GetElement(i, i), 0.0);
            if (i > 0) {
                EXPECT_GE(sigma.GetElement(i - 1, i - 1), sigma.GetElement(i, i));
            }
        }
        // The first min(m, n) columns of u and the rows of v are orthonormal.
        for (int i = 0; i < c; ++i)
            for (int j = 0; j < c; ++j) {
                double dot = 0.0;
                for (int r = 0; r < m; ++r)
                    dot += u.GetElement(r, i) * u.GetElement(r, j);
                EXPECT_NEAR(i == j ? 1.0 : 0.0, dot, 1e-10);
            }
        // v is checked over all n rows, even when n exceeds m, so it must be a complete orthogonal
        // matrix.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double dot = 0.0;
                for (int col = 0; col < n; ++col)
                    dot += v.GetElement(i, col) * v.GetElement(j, col);
                EXPECT_NEAR(i == j ? 1.0 : 0.0, dot, 1e-10);
            }
    }
}

TEST(QlMatrixSvd, LeastSquaresMatchesNormalEquations)
{
    std::mt19937 gen(777);
    // No shape has more columns than rows; otherwise the n x n normal matrix would be singular and
    // CalGause could not serve as the reference.
    const int shapes[][2] = {{3, 3}, {6, 2}, {10, 4}, {20, 7}};
    for (const auto& shape : shapes) {
        const int m = shape[0];
        const int n = shape[1];
        SCOPED_TRACE(testing::Message() << m << " x " << n);
        // A well-conditioned design: a random matrix plus a dominant identity block.
        QlMatrix a = Random(m, n, gen);
        for (int i = 0; i < n; ++i)
            a.PutElement(a.GetElement(i, i) + 40.0, i, i);
        const QlMatrix b = Random(m, 1, gen);

        // The copies keep a and b unchanged for the normal equations below.
        QlMatrix aCopy = a;
        QlMatrix bCopy = b;
        QlMatrix x, ap, u, v;
        QlMatrix tool;
        ASSERT_EQ(1, tool.CalQYMinMulti(aCopy, bCopy, x, ap, kEps, u, v, std::max(m, n) + 1));

        QlMatrix normal, at, atb;
        tool.CalDerivate(a, normal);
        a.TranMatrix(at);
        at.MulMatrix(b, atb);
        // CalGause solves in place, so atb holds the reference solution afterwards.
        ASSERT_EQ(1, tool.CalGause(normal, atb));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(atb[i], x[i], 1e-10);
    }
}

TEST(QlMatrixSvd, UnderdeterminedGivesSolutionOfLeastLength)
{
    // x + y = 2 has the least-length solution (1, 1).
    QlMatrix a = Make(1, 2, {1, 1});
    QlMatrix b = Make(1, 1, {2});
    QlMatrix x, ap, u, v;
    QlMatrix tool;
    // The generalized inverse of {1, 1} is a column of two halves; times 2 that gives (1, 1).
    ASSERT_EQ(1, tool.CalQYMinMulti(a, b, x, ap, kEps, u, v, 3));
    EXPECT_NEAR(1.0, x[0], 1e-12);
    EXPECT_NEAR(1.0, x[1], 1e-12);
}

TEST(QlMatrixSvd, ArgumentsThatDoNotFitAreRefused)
{
    QlMatrix tool;
    const QlMatrix input = Make(3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        int uRows, uCols, vRows, vCols, ka;
    };
    // For the 3 x 2 input, u 3 x 3, v 2 x 2 and ka 4 would be accepted. Each row departs from that
    // in one argument, so a refusal points to a single check.
    const Case cases[] = {
        {2, 2, 2, 2, 4},  // u too small
        {3, 2, 2, 2, 4},  // u not square
        {3, 3, 3, 3, 4},  // v too large
        {3, 3, 2, 1, 4},  // v not square
        {3, 3, 2, 2, 3},  // ka below max(m, n) + 1
        {3, 3, 2, 2, -1},
    };
    for (const Case& c : cases) {
        QlMatrix a = input;
        QlMatrix u(c.uRows, c.uCols), v(c.vRows, c.vCols);
        EXPECT_EQ(0, tool.QYResolve(a, u, v, kEps, c.ka));
        ExpectNear(input, a, 0.0);  // untouched
    }

    QlMatrix empty;
    QlMatrix u0, v0;
    // ka = 1 equals max(0, 0) + 1, so it is the empty shape that gets refused.
    EXPECT_EQ(0, tool.QYResolve(empty, u0, v0, kEps, 1));

    // ap must be n x m.
    QlMatrix a = input;
    QlMatrix u(3, 3), v(2, 2), ap(3, 2);
    EXPECT_EQ(0, tool.RQYResolve(a, ap, kEps, u, v, 4));
    ExpectNear(input, a, 0.0);

    // b must hold m values; ka is checked before anything is shaped.
    QlMatrix shortB = Make(2, 1, {1, 2});
    // The 5 x 5 shape is a marker: a successful call would make x 2 x 1, so five rows show that it
    // was refused before shaping.
    QlMatrix x(5, 5), ap2;
    EXPECT_EQ(0, tool.CalQYMinMulti(a, shortB, x, ap2, kEps, u, v, 4));
    EXPECT_EQ(5, x.GetRowCount());
    QlMatrix b = Make(3, 1, {1, 2, 3});
    EXPECT_EQ(0, tool.CalQYMinMulti(a, b, x, ap2, kEps, u, v, 2));
    EXPECT_EQ(5, x.GetRowCount());
}

TEST(QlMatrixSvd, RankDeficientInverseMeetsThePenroseConditions)
{
    std::mt19937 gen(4242);
    const int shapes[][2] = {{4, 5}, {6, 3}, {5, 5}};
    for (const auto& shape : shapes) {
        const int m = shape[0];
        const int n = shape[1];
        SCOPED_TRACE(testing::Message() << m << " x " << n);
        // Rank 2: the product of an m x 2 and a 2 x n matrix.
        QlMatrix a;
        Random(m, 2, gen).MulMatrix(Random(2, n, gen), a);
        // RQYResolve replaces work with the singular values; a is kept for the products below.
        QlMatrix work = a;
        QlMatrix ap(n, m), u(m, m), v(n, n);
        QlMatrix tool;
        // Singular values beyond the second are only rounding noise here. If they were inverted
        // instead of being treated as zero, their huge reciprocals would swamp ap.
        ASSERT_EQ(1, tool.RQYResolve(work, ap, kEps, u, v, std::max(m, n) + 1));
        EXPECT_GT(work.GetElement(1, 1), 1e-6);
        if (std::min(m, n) > 2) {
            EXPECT_NEAR(0.0, work.GetElement(2, 2), 1e-10);
        }

        // The four conditions are a x ap x a = a, ap x a x ap = ap, and symmetry of both a x ap
        // and ap x a. Together they determine the generalized inverse uniquely.
        QlMatrix aap, aapa, apa, apaap;
        a.MulMatrix(ap, aap);
        aap.MulMatrix(a, aapa);
        ap.MulMatrix(a, apa);
        apa.MulMatrix(ap, apaap);
        ExpectNear(a, aapa, 1e-8);
        ExpectNear(ap, apaap, 1e-8);
        QlMatrix aapT, apaT;
        aap.TranMatrix(aapT);
        apa.TranMatrix(apaT);
        ExpectNear(aap, aapT, 1e-8);
        ExpectNear(apa, apaT, 1e-8);
    }
}
