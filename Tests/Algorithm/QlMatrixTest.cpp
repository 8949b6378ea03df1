/*
 * Tests the basic QlMatrix operations: shaping and element access, arithmetic, Gaussian solving,
 * inversion and rank. Operations with a separate result write it to an output argument, which
 * takes on the result's shape, and return false when shapes do not fit. CalGause and InvsMatrix
 * instead overwrite their arguments, so tests that need the originals afterwards pass copies.
 * Small cases have hand-worked answers; random ones are checked by multiplying back.
 */
#include "Algorithm/QlMatrix.h"

#include <gtest/gtest.h>

#include <random>

using namespace Qel;

namespace {

QlMatrix Make(int rows, int cols, std::initializer_list<double> values)
{
    QlMatrix m(rows, cols);
    int i = 0;
    for (double v : values)
        m.PutElement(v, i++);
    return m;
}

}  // namespace

TEST(QlMatrix, ShapeAndElements)
{
    EXPECT_EQ(0, QlMatrix(0, 3).GetRowCount());
    // A negative dimension empties the whole matrix, so the column count is 0 although 2 was asked
    // for.
    EXPECT_EQ(0, QlMatrix(-1, 2).GetColumnCount());

    QlMatrix m(2, 2);
    m.PutElement(7.0, 0, 1);
    // A refused ReInit must leave shape and values alone, while the successful one further down
    // clears everything to zero.
    EXPECT_FALSE(m.ReInit(-1, 2));
    EXPECT_EQ(7.0, m.GetElement(0, 1));
    m.PutElement(1.0, 2, 0);  // outside: nothing
    m.PutElement(1.0, 3);     // linear index 3 is (1, 1)
    EXPECT_EQ(1.0, m.GetElement(1, 1));
    m.PutElement(1.0, 4);

    EXPECT_TRUE(m.ReInit(2, 3));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(0.0, m[i]);

    QlMatrix a = Make(2, 2, {1, 2, 3, 4});
    QlMatrix copy(a);
    copy.PutElement(9, 0);
    EXPECT_EQ(1.0, a[0]);
    // Self-assignment must keep the elements; releasing the target's storage before copying would
    // lose them.
    a = a;
    EXPECT_EQ(4.0, a[3]);

    QlMatrix diag;
    EXPECT_TRUE(a.CreateDiagonMatrix(diag));
    EXPECT_EQ(1.0, diag.GetElement(0, 0));
    EXPECT_EQ(0.0, diag.GetElement(0, 1));
    EXPECT_FALSE(QlMatrix(2, 3).CreateDiagonMatrix(diag));
}

TEST(QlMatrix, Arithmetic)
{
    const QlMatrix a = Make(2, 3, {1, 2, 3, 4, 5, 6});
    const QlMatrix b = Make(3, 2, {7, 8, 9, 10, 11, 12});
    QlMatrix out;
    // 58 is 1*7 + 2*9 + 3*11, and 154 is 4*8 + 5*10 + 6*12.
    ASSERT_TRUE(a.MulMatrix(b, out));
    EXPECT_EQ(2, out.GetRowCount());
    EXPECT_EQ(2, out.GetColumnCount());
    EXPECT_EQ(58.0, out.GetElement(0, 0));
    EXPECT_EQ(154.0, out.GetElement(1, 1));
    EXPECT_FALSE(a.MulMatrix(a, out));

    ASSERT_TRUE(a.AddMatrix(a, out));
    EXPECT_EQ(12.0, out.GetElement(1, 2));
    ASSERT_TRUE(a.SubMatrix(a, out));
    EXPECT_EQ(0.0, out.GetElement(1, 2));
    EXPECT_FALSE(a.AddMatrix(b, out));

    ASSERT_TRUE(a.TranMatrix(out));
    EXPECT_EQ(3, out.GetRowCount());
    EXPECT_EQ(6.0, out.GetElement(2, 1));

    QlMatrix design = Make(3, 2, {1, 0, 0, 1, 1, 1});
    QlMatrix normal;
    // The result is the transpose of design times design: (0, 0) is 1 + 0 + 1 and (0, 1) is 0 + 0
    // + 1. The empty object it is called on contributes no data.
    ASSERT_TRUE(QlMatrix().CalDerivate(design, normal));
    EXPECT_EQ(2.0, normal.GetElement(0, 0));
    EXPECT_EQ(1.0, normal.GetElement(0, 1));
}

TEST(QlMatrix, Solvers)
{
    // The system 2x + y = 3, x + 3y = 5 has the solution (0.8, 1.4), which replaces b.
    QlMatrix a = Make(2, 2, {2, 1, 1, 3});
    QlMatrix b = Make(2, 1, {3, 5});
    ASSERT_EQ(1, QlMatrix().CalGause(a, b));
    EXPECT_NEAR(0.8, b[0], 1e-12);
    EXPECT_NEAR(1.4, b[1], 1e-12);

    QlMatrix singular = Make(2, 2, {1, 2, 1, 2});
    QlMatrix rhs = Make(2, 1, {1, 1});
    EXPECT_EQ(0, QlMatrix().CalGause(singular, rhs));
    QlMatrix tiny = Make(1, 1, {1e-11});
    EXPECT_EQ(0, QlMatrix().CalGause(tiny, rhs));
    QlMatrix notSquare(2, 3);
    EXPECT_EQ(0, QlMatrix().CalGause(notSquare, rhs));

    // The determinant is 4*6 - 7*2 = 10, so the inverse is {6, -7, -2, 4} divided by 10.
    QlMatrix inv = Make(2, 2, {4, 7, 2, 6});
    ASSERT_TRUE(QlMatrix().InvsMatrix(inv));
    const double want[] = {0.6, -0.7, -0.2, 0.4};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(want[i], inv[i], 1e-12);
    QlMatrix flat = Make(2, 2, {1, 2, 2, 4});
    EXPECT_FALSE(QlMatrix().InvsMatrix(flat));
}

TEST(QlMatrix, RandomSystemsSolveAndInvert)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-10, 10);
    for (int n = 1; n <= 8; ++n) {
        QlMatrix a(n, n), x(n, 1);
        // Index i is on the diagonal when it is a multiple of n + 1, such as 0, 4 and 8 for n = 3.
        for (int i = 0; i < n * n; ++i)
            a[i] = d(rng) + (i % (n + 1) == 0 ? 30 : 0);  // well conditioned
        for (int i = 0; i < n; ++i)
            x[i] = d(rng);
        QlMatrix b;
        // b is computed from a known x, so the solver has to recover that x.
        ASSERT_TRUE(a.MulMatrix(x, b));
        QlMatrix work(a), solved(b);
        ASSERT_EQ(1, QlMatrix().CalGause(work, solved));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(x[i], solved[i], 1e-9);

        QlMatrix inverse(a), identity;
        ASSERT_TRUE(QlMatrix().InvsMatrix(inverse));
        ASSERT_TRUE(a.MulMatrix(inverse, identity));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                EXPECT_NEAR(i == j ? 1.0 : 0.0, identity.GetElement(i, j), 1e-9);
    }
}

TEST(QlMatrix, Rank)
{
    // The zero row lies between two equal rows, so elimination has to get past it without counting
    // it.
    EXPECT_EQ(1, Make(3, 2, {1, 1, 0, 0, 1, 1}).ChiResolve());
    EXPECT_EQ(1, Make(2, 3, {1, 2, 3, 2, 4, 6}).ChiResolve());
    EXPECT_EQ(0, QlMatrix(3, 3).ChiResolve());
    EXPECT_EQ(2, Make(2, 3, {1, 2, 3, 4, 5, 6}).ChiResolve());
    EXPECT_EQ(0, QlMatrix().ChiResolve());
}
