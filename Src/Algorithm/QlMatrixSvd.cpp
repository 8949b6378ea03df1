// Singular value decomposition (Golub-Kahan-Reinsch), generalized inverse and
// least squares of QlMatrix.
#include <cmath>
#include <memory>
#include <new>

#include "Base/QlLogFile.h"
#include "QlMatrix.h"

namespace Qel {

namespace {

// Number of QR sweeps allowed for one singular value; QYResolve restores it each time a value
// converges.
constexpr int kSweepBudget = 60;

bool Negligible(double v)
{
    return -1e-10 < v && v < 1e-10;
}

// |magnitude| with the sign of 'sign'.
double WithSign(double magnitude, double sign)
{
    // A zero sign counts as positive.
    return sign < 0.0 ? -std::fabs(magnitude) : std::fabs(magnitude);
}

// Rotates columns c1 and c2 of mat: (x, y) := (c x + s y, -s x + c y).
void RotateColumns(QlMatrix& mat, int c1, int c2, const double* cs)
{
    // The identity rotation, which sss gives for a negligible pair, leaves the columns unchanged.
    if (cs[0] == 1.0 && cs[1] == 0.0)
        return;
    const int cols = mat.GetColumnCount();
    for (int r = 0; r < mat.GetRowCount(); ++r) {
        double& x = mat[r * cols + c1];
        double& y = mat[r * cols + c2];
        // The new x is held in d because the new y still needs the old x.
        const double d = cs[0] * x + cs[1] * y;
        y = -cs[1] * x + cs[0] * y;
        x = d;
    }
}

}  // namespace

// r takes the sign of the larger of f and g. Example: (3, 4) gives r = 5, c = 0.6, s = 0.8, while
// (-4, 3) gives r = -5, c = 0.8, s = -0.6. A negligible pair gives r = 0 and the identity.
// QYResolve sets fg[1] anew before each further call, so it does not read z.
void QlMatrix::sss(double* fg, double* cs)
{
    const double f = fg[0];
    const double g = fg[1];
    double r = 0.0;
    if (Negligible(std::fabs(f) + std::fabs(g))) {
        cs[0] = 1.0;
        cs[1] = 0.0;
    } else {
        r = std::sqrt(f * f + g * g);
        r = std::fabs(f) > std::fabs(g) ? WithSign(r, f) : WithSign(r, g);
        cs[0] = f / r;
        cs[1] = g / r;
    }
    double z = 1.0;
    if (std::fabs(g) < std::fabs(f))
        z = cs[1];
    else if (!Negligible(cs[0]))
        z = 1.0 / cs[0];
    fg[0] = r;
    fg[1] = z;
}

// Expects a to hold zeros, as it writes just the two diagonals. After convergence the values from
// e are negligible; after a failed iteration they show what was left.
void QlMatrix::ppp(QlMatrix& a, double* e, double* s, QlMatrix& v)
{
    const int m = a.m_rows;
    const int n = a.m_cols;
    const int c = m < n ? m : n;
    for (int i = 0; i < c; ++i) {
        a.At(i, i) = s[i];
        if (i + 1 < c)
            a.At(i, i + 1) = e[i];
    }
    // A wide matrix has one more superdiagonal place, to the right of its last row's diagonal
    // element: for 2 x 5, e[1] goes to a(1, 2).
    if (c > 0 && m < n)
        a.At(c - 1, c) = e[c - 1];
    for (int i = 0; i + 1 < v.m_rows; ++i)
        for (int j = i + 1; j < v.m_cols; ++j) {
            const double t = v.At(i, j);
            v.At(i, j) = v.At(j, i);
            v.At(j, i) = t;
        }
}

// Works in three stages. Reflections reduce a to a diagonal s and a superdiagonal e, with their
// vectors parked in u and v; those vectors are then expanded into orthogonal columns; last,
// rotations drive e to zero and are repeated on the columns of u and v so that the product stays
// the same. The elements of a are cleared in between and written back by ppp, also when the
// iteration gives up.
int QlMatrix::QYResolve(QlMatrix& a, QlMatrix& u, QlMatrix& v, double eps, int ka)
{
    const int m = a.m_rows;
    const int n = a.m_cols;
    if (m < 1 || n < 1 || u.m_rows != m || u.m_cols != m || v.m_rows != n || v.m_cols != n ||
        ka < (m > n ? m : n) + 1) {
        QL_LOG_TEXT(LogError, 29961, "The matrices or the work size do not fit the matrix to decompose");
        return 0;
    }
    // One zeroed block serves as three arrays of ka values: the diagonal s, the superdiagonal e
    // and the scratch column w.
    std::unique_ptr<double[]> work(new (std::nothrow) double[size_t(ka) * 3]());
    if (!work) {
        QL_LOG_TEXT(LogError, 29961, "The matrices or the work size do not fit the matrix to decompose");
        return 0;
    }
    double* s = work.get();
    double* e = s + ka;
    double* w = e + ka;

    // Householder reduction to bidiagonal form; the reflection vectors go to
    // the columns of u (left) and v (right).
    const int k = m - 1 < n ? m - 1 : n;
    // k left and l right reflections are needed: 3 and 1 for a 4 x 3 matrix, 1 and 2 for 2 x 5. A
    // single column gives n - 2 = -1, hence the clamp to 0.
    int l = n - 2 < m ? n - 2 : m;
    if (l < 0)
        l = 0;
    const int steps = k > l ? k : l;
    for (int j = 0; j < steps; ++j) {
        if (j < k) {
            double d = 0.0;
            for (int i = j; i < m; ++i)
                d += a.At(i, j) * a.At(i, j);
            s[j] = std::sqrt(d);
            // The norm takes the sign of the leading element so that adding 1 cannot cancel.
            // Example: the column (3, 4) has norm 5, becomes (0.6, 0.8) and then the vector (1.6,
            // 0.8); the reduced diagonal element is -5.
            if (!Negligible(s[j])) {
                if (!Negligible(a.At(j, j)))
                    s[j] = WithSign(s[j], a.At(j, j));
                for (int i = j; i < m; ++i)
                    a.At(i, j) /= s[j];
                a.At(j, j) += 1.0;
            }
            s[j] = -s[j];
        }
        // Applies the left reflection to the later columns, then copies row j into e, where the
        // right reflection is built from it. The copy is needed even when no left reflection was
        // made.
        for (int c = j + 1; c < n; ++c) {
            if (j < k && !Negligible(s[j])) {
                double d = 0.0;
                for (int i = j; i < m; ++i)
                    d += a.At(i, j) * a.At(i, c);
                d = -d / a.At(j, j);
                for (int i = j; i < m; ++i)
                    a.At(i, c) += d * a.At(i, j);
            }
            e[c] = a.At(j, c);
        }
        if (j < k)
            for (int i = j; i < m; ++i)
                u.At(i, j) = a.At(i, j);
        if (j < l) {
            double d = 0.0;
            for (int i = j + 1; i < n; ++i)
                d += e[i] * e[i];
            e[j] = std::sqrt(d);
            if (!Negligible(e[j])) {
                if (!Negligible(e[j + 1]))
                    e[j] = WithSign(e[j], e[j + 1]);
                for (int i = j + 1; i < n; ++i)
                    e[i] /= e[j];
                e[j + 1] += 1.0;
            }
            e[j] = -e[j];
            // The right reflection is applied to the rows below j in two passes: w gathers each
            // row's product with the vector, then every column gives up its share. Without a row
            // below j there is nothing to update.
            if (j + 1 < m && !Negligible(e[j])) {
                for (int i = j + 1; i < m; ++i)
                    w[i] = 0.0;
                for (int c = j + 1; c < n; ++c)
                    for (int i = j + 1; i < m; ++i)
                        w[i] += e[c] * a.At(i, c);
                for (int c = j + 1; c < n; ++c)
                    for (int i = j + 1; i < m; ++i)
                        a.At(i, c) -= w[i] * e[c] / e[j + 1];
            }
            for (int i = j + 1; i < n; ++i)
                v.At(i, j) = e[i];
        }
    }

    // Order of the bidiagonal block. A wide matrix gives m + 1, the extra row being a zero one, so
    // s can hold one value more than u has columns; the tests against m further down exist for
    // this.
    int mm = m + 1 < n ? m + 1 : n;
    if (k < n)
        s[k] = a.At(k, k);
    if (m < mm)
        s[mm - 1] = 0.0;
    if (l + 1 < mm)
        e[l] = a.At(l, mm - 1);
    e[mm - 1] = 0.0;

    // Accumulate U: unit columns beyond the reflections, then the reflections
    // from the last to the first.
    const int nn = m < n ? m : n;
    for (int j = k; j < nn; ++j) {
        for (int i = 0; i < m; ++i)
            u.At(i, j) = 0.0;
        u.At(j, j) = 1.0;
    }
    // Going from the last reflection to the first lets each one act on columns that are already
    // expanded. Column j itself becomes the unit vector minus the stored vector: (1.6, 0.8) turns
    // into (-0.6, -0.8), which times the diagonal element -5 gives back the column (3, 4).
    for (int j = k - 1; j >= 0; --j) {
        if (!Negligible(s[j])) {
            for (int c = j + 1; c < nn; ++c) {
                double d = 0.0;
                for (int i = j; i < m; ++i)
                    d += u.At(i, j) * u.At(i, c) / u.At(j, j);
                for (int i = j; i < m; ++i)
                    u.At(i, c) -= d * u.At(i, j);
            }
            for (int i = j; i < m; ++i)
                u.At(i, j) = -u.At(i, j);
            u.At(j, j) += 1.0;
            for (int i = 0; i < j; ++i)
                u.At(i, j) = 0.0;
        } else {
            for (int i = 0; i < m; ++i)
                u.At(i, j) = 0.0;
            u.At(j, j) = 1.0;
        }
    }
    // Accumulate V likewise.
    for (int j = n - 1; j >= 0; --j) {
        if (j < l && !Negligible(e[j])) {
            for (int c = j + 1; c < n; ++c) {
                double d = 0.0;
                for (int i = j + 1; i < n; ++i)
                    d += v.At(i, j) * v.At(i, c) / v.At(j + 1, j);
                for (int i = j + 1; i < n; ++i)
                    v.At(i, c) -= d * v.At(i, j);
            }
        }
        // Right reflection j starts at row j + 1 and so leaves unit vector j unchanged; the stored
        // vector can be overwritten once the later columns have been updated.
        for (int i = 0; i < n; ++i)
            v.At(i, j) = 0.0;
        v.At(j, j) = 1.0;
    }
    for (int i = 0; i < m * n; ++i)
        a.m_data[i] = 0.0;

    // Implicit-shift QR sweeps on the bidiagonal (s, e) until every
    // superdiagonal element is negligible.
    const int m1 = mm;
    int budget = kSweepBudget;
    double fg[2];
    double cs[2];
    // Each pass does one of four things: accepts the bottom value, makes a QR sweep, or clears a
    // superdiagonal element next to a vanished diagonal one, at the bottom or further up. Just the
    // sweeps use up the budget.
    while (mm > 0) {
        if (budget == 0) {
            ppp(a, e, s, v);
            return -1;
        }
        // kk: top of the unreduced block ending at mm - 1.
        int kk = mm - 1;
        while (kk != 0 && !Negligible(e[kk - 1])) {
            // Besides the absolute bound, an element counts as zero when it is at most eps times
            // the sum of its two diagonal neighbours; it is then set to zero, which also ends the
            // loop.
            if (std::fabs(e[kk - 1]) > eps * (std::fabs(s[kk - 1]) + std::fabs(s[kk])))
                --kk;
            else
                e[kk - 1] = 0.0;
        }
        if (kk == mm - 1) {
            // The bottom value has converged: make it non-negative and sink it
            // into its place in the order.
            if (s[kk] < 0.0) {
                // Flipping the sign of the value together with its column of v keeps the product
                // unchanged.
                s[kk] = -s[kk];
                for (int i = 0; i < n; ++i)
                    v.At(i, kk) = -v.At(i, kk);
            }
            // The values below are already sorted, so one insertion pass is enough. Example: with
            // 3, 1 in place and 2 arriving on top, 2 changes places with 3 and stops before 1.
            while (kk + 1 != m1 && s[kk] < s[kk + 1]) {
                const double t = s[kk];
                s[kk] = s[kk + 1];
                s[kk + 1] = t;
                if (kk + 1 < n)
                    v.SwapColumns(kk, kk + 1, 0);
                if (kk + 1 < m)
                    u.SwapColumns(kk, kk + 1, 0);
                ++kk;
            }
            budget = kSweepBudget;
            --mm;
            continue;
        }
        // ks: a negligible diagonal element of the block, or kk when none.
        int ks = mm;
        // A diagonal element is compared with the superdiagonal elements beside it that lie inside
        // the block; the bottom one has no right neighbour and the top one has none above.
        while (ks > kk && !Negligible(s[ks - 1])) {
            double d = 0.0;
            if (ks != mm)
                d += std::fabs(e[ks - 1]);
            if (ks != kk + 1)
                d += std::fabs(e[ks - 2]);
            if (std::fabs(s[ks - 1]) > eps * d)
                --ks;
            else
                s[ks - 1] = 0.0;
        }
        if (ks == kk) {
            // One QR sweep with the shift from the trailing 2 x 2 block.
            double d = std::fabs(s[mm - 1]);
            // Dividing by the largest of these magnitudes keeps the squares below in range. The
            // divisor is above zero, since no diagonal element of the block was negligible.
            for (double t : {s[mm - 2], e[mm - 2], s[kk], e[kk]})
                if (std::fabs(t) > d)
                    d = std::fabs(t);
            const double sm = s[mm - 1] / d;
            const double sm1 = s[mm - 2] / d;
            const double em1 = e[mm - 2] / d;
            const double sk = s[kk] / d;
            const double ek = e[kk] / d;
            const double b = ((sm1 + sm) * (sm1 - sm) + em1 * em1) / 2.0;
            double c = sm * em1;
            c *= c;
            double shift = 0.0;
            // With both terms negligible the shift stays 0, which avoids dividing zero by zero.
            if (!Negligible(b) || !Negligible(c))
                shift = c / (b + WithSign(std::sqrt(b * b + c), b));
            fg[0] = (sk + sm) * (sk - sm) - shift;
            fg[1] = sk * ek;
            // Each step makes two rotations: the first, on columns, is repeated in v and leaves an
            // unwanted element below the diagonal; the second, on rows, is repeated in u, removes
            // it and pushes a new one to the right. fg carries that element from step to step
            // until it leaves the block.
            for (int i = kk; i < mm - 1; ++i) {
                sss(fg, cs);
                if (i != kk)
                    e[i - 1] = fg[0];
                fg[0] = cs[0] * s[i] + cs[1] * e[i];
                e[i] = cs[0] * e[i] - cs[1] * s[i];
                fg[1] = cs[1] * s[i + 1];
                s[i + 1] = cs[0] * s[i + 1];
                RotateColumns(v, i, i + 1, cs);
                sss(fg, cs);
                s[i] = fg[0];
                fg[0] = cs[0] * e[i] + cs[1] * s[i + 1];
                s[i + 1] = -cs[1] * e[i] + cs[0] * s[i + 1];
                fg[1] = cs[1] * e[i + 1];
                e[i + 1] = cs[0] * e[i + 1];
                if (i + 1 < m)
                    RotateColumns(u, i, i + 1, cs);
            }
            e[mm - 2] = fg[0];
            --budget;
        } else if (ks == mm) {
            // The bottom diagonal element vanished: chase e[mm - 2] upwards.
            fg[1] = e[mm - 2];
            e[mm - 2] = 0.0;
            // Column rotations against column mm - 1 move the element up until it passes the top
            // of the block. With e[mm - 2] at zero, the next pass accepts the bottom value.
            for (int i = mm - 2; i >= kk; --i) {
                fg[0] = s[i];
                sss(fg, cs);
                s[i] = fg[0];
                if (i != kk) {
                    fg[1] = -cs[1] * e[i - 1];
                    e[i - 1] = cs[0] * e[i - 1];
                }
                RotateColumns(v, i, mm - 1, cs);
            }
        } else {
            // s[ks - 1] vanished: chase e[ks - 1] along the rest of the block.
            const int z = ks - 1;
            fg[1] = e[z];
            e[z] = 0.0;
            // Row rotations against row z move the element to the right and out of the block. The
            // zero left in e[z] splits the block, so the next pass works on the part below z.
            for (int i = ks; i < mm; ++i) {
                fg[0] = s[i];
                sss(fg, cs);
                s[i] = fg[0];
                fg[1] = -cs[1] * e[i];
                e[i] = cs[0] * e[i];
                if (i < m)
                    RotateColumns(u, i, z, cs);
            }
        }
    }
    ppp(a, e, s, v);
    return 1;
}

// Forms the generalized inverse V x S+ x UT from the factors; v already holds V transposed, hence
// the index order v(l, i). A result other than 1 is passed on with ap untouched.
int QlMatrix::RQYResolve(QlMatrix& a, QlMatrix& ap, double eps, QlMatrix& u, QlMatrix& v, int ka)
{
    const int m = a.m_rows;
    const int n = a.m_cols;
    if (ap.m_rows != n || ap.m_cols != m) {
        QL_LOG_TEXT(LogError, 29961, "The matrices or the work size do not fit the matrix to decompose");
        return 0;
    }
    const int result = QYResolve(a, u, v, eps, ka);
    if (result != 1)
        return result;
    const int c = m < n ? m : n;
    int r = 0;
    // Counting from the front works because the singular values are sorted downwards and not
    // negative. Values 5, 2, 0 give r = 2; the zero is left out, as its reciprocal would not be
    // finite.
    while (r < c && !Negligible(a.At(r, r)))
        ++r;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            double sum = 0.0;
            for (int l = 0; l < r; ++l)
                sum += v.At(l, i) * u.At(j, l) / a.At(l, l);
            ap.At(i, j) = sum;
        }
    return 1;
}

int QlMatrix::CalQYMinMulti(QlMatrix& a, QlMatrix& b, QlMatrix& x, QlMatrix& ap, double eps, QlMatrix& u,
                            QlMatrix& v, int ka)
{
    const int m = a.m_rows;
    const int n = a.m_cols;
    // Tested before the outputs are reshaped, so unsuitable input leaves them as they were. b is
    // read as a flat list and may be a row or a column.
    if (m < 1 || n < 1 || b.m_rows * b.m_cols < m || ka < (m > n ? m : n) + 1) {
        QL_LOG_TEXT(LogError, 29961, "The matrices or the work size do not fit the matrix to decompose");
        return 0;
    }
    if (!x.ReInit(n, 1) || !ap.ReInit(n, m) || !u.ReInit(m, m) || !v.ReInit(n, n)) {
        QL_LOG_TEXT(LogError, 29961, "The matrices or the work size do not fit the matrix to decompose");
        return 0;
    }
    const int result = RQYResolve(a, ap, eps, u, v, ka);
    if (result != 1)
        return result;
    // Example: a = (3; 4) has the generalized inverse (0.12, 0.16), so b = (1, 2) gives x = 0.12 +
    // 0.32 = 0.44.
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < m; ++j)
            sum += ap.At(i, j) * b.m_data[j];
        x.m_data[i] = sum;
    }
    return 1;
}

}  // namespace Qel
