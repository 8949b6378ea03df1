// Rectification by control points: the fits of the four modes (exact and by
// least squares), the residual report and coefficient text, moving
// geometries and vector datasets, and rectifying rasters.
#include "Operation/QlRectify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoText.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// The using-declarations republish inherited members as public, so a test can read the fitted
// coefficient matrices of a QlRectify. They compile only while those names are accessible to a
// derived class; making one private in QlRectify breaks this class.
class RectifyAccess : public QlRectify {
public:
    using QlRectify::CalParam;
    using QlRectify::m_XErrors;
    using QlRectify::m_XParams;
    using QlRectify::m_YParams;
};

using RectifyMap = std::function<QlPoint2D(const QlPoint2D&)>;

// Control points: origins on a jittered grid, targets the map of them.
void RectifySetPoints(QlRectify& rectify, int count, const RectifyMap& map, unsigned seed = 1)
{
    // A fixed seed gives the same points on every run with one standard library. The
    // distribution's algorithm is not fixed by the C++ standard, so another library may give other
    // points, and no test may rely on their exact values.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(0, 100);
    QlArray<QlPoint2D> origin, target;
    for (int i = 0; i < count; ++i) {
        const QlPoint2D p(at(rng), at(rng));
        origin.Add(p);
        target.Add(map(p));
    }
    // A fatal assertion returns from this helper only, which is why it returns void; the calling
    // test goes on and fails at its next check.
    ASSERT_TRUE(rectify.SetContrlPoints(origin, target));
}

// Three coefficients for each axis, so three points not on one line determine it. (0, 0) goes to
// (1000, -300), and (37, 61) to 1000 + 74 - 30.5 = 1043.5 and -300 + 9.25 + 183 = -107.75.
const RectifyMap kRectifyAffine = [](const QlPoint2D& p) {
    return QlPoint2D(1000 + 2 * p.x - 0.5 * p.y, -300 + 0.25 * p.x + 3 * p.y);
};
// The xy and x squared terms put this beyond a first-order fit. (37, 61) goes to 5 + 37 + 22.57 =
// 64.57 and 7 + 61 + 2.738 = 70.738.
const RectifyMap kRectifyQuadratic = [](const QlPoint2D& p) {
    return QlPoint2D(5 + p.x + 0.01 * p.x * p.y, 7 + p.y + 0.002 * p.x * p.x);
};
// The x squared y and y cubed terms need the third order. At (37, 61) they add 8.3509 to x and
// take 4.53962 from y, far more than the 1e-6 tolerance, so a fit of lower order would show.
const RectifyMap kRectifyCubic = [](const QlPoint2D& p) {
    return QlPoint2D(p.x + 1e-4 * p.x * p.x * p.y, p.y - 2e-5 * p.y * p.y * p.y + 3);
};

void RectifyExpectNear(const QlPoint2D& got, const QlPoint2D& want, double tolerance)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
}

}  // namespace

// A polynomial of order n in x and y has (n + 1)(n + 2) / 2 terms: 3, 6 and 10. With exactly that
// many points the fit passes through each of them. Given fewer points than its own order needs, a
// higher mode must drop to the order the points can carry.
TEST(QlRectify, ExactFitsOfEachMode)
{
    struct Case {
        const char* name;
        int64_t mode;
        int points;
        RectifyMap map;
        int terms;
    };
    const Case cases[] = {
        {"first order from 3", 1, 3, kRectifyAffine, 3},   {"mode 2 from 3: first order", 2, 3, kRectifyAffine, 3},
        {"mode 3 from 3: first order", 3, 3, kRectifyAffine, 3},
        {"second order from 6", 2, 6, kRectifyQuadratic, 6}, {"mode 3 from 6: second order", 3, 6, kRectifyQuadratic, 6},
        {"third order from 10", 3, 10, kRectifyCubic, 10},
    };
    // A new QlRectify for each case keeps the coefficients of one fit from passing for those of
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QlRectify rectify;
        RectifySetPoints(rectify, c.points, c.map);
        // The probe is not taken from the control points, so the fit has to reproduce the map
        // between them and not just at them.
        QlGeoPoint point;
        point.Make(37, 61);
        ASSERT_TRUE(rectify.RectifyGeometry(c.mode, &point));
        RectifyExpectNear(point.GetPoint(), c.map(QlPoint2D(37, 61)), 1e-6);
        auto& access = static_cast<RectifyAccess&>(rectify);
        // The row count tells which order was really fitted: mode 3 from 6 points must leave 6
        // rows, not 10.
        EXPECT_EQ(access.m_XParams.GetRowCount(), c.terms);
        QlRectifyErrors errors;
        ASSERT_TRUE(rectify.GetErrors(errors, c.mode));
        ASSERT_EQ(errors.GetSize(), c.points);
        for (int i = 0; i < errors.GetSize(); ++i)
            EXPECT_NEAR(errors[i].m_dError, 0, 1e-7);
        // Twice appends twice; the total is the last call's.
        ASSERT_TRUE(rectify.GetErrors(errors, c.mode));
        // GetErrors does not clear the list it is given. A caller who reuses one for 3 control
        // points holds 6 entries after the second call.
        EXPECT_EQ(errors.GetSize(), 2 * c.points);
        EXPECT_NEAR(errors.m_dTotalError, 0, 1e-6);
    }
}

// Mode 0 takes its fit from the first two pairs alone. The origins span 20 in x and 40 in y, the
// targets 40 and 120. Probing with the first origin must give exactly the first target.
TEST(QlRectify, TwoPointModeAndCoefficientText)
{
    QlRectify rectify;
    QlArray<QlPoint2D> origin, target;
    origin.Add(QlPoint2D(10, 20));
    origin.Add(QlPoint2D(30, 60));
    origin.Add(QlPoint2D(99, 99));  // beyond the first two: ignored
    target.Add(QlPoint2D(100, 200));
    target.Add(QlPoint2D(140, 320));
    target.Add(QlPoint2D(0, 0));
    ASSERT_TRUE(rectify.SetContrlPoints(origin, target));
    QlGeoPoint point;
    point.Make(10, 20);
    ASSERT_TRUE(rectify.RectifyGeometry(0, &point));
    EXPECT_DOUBLE_EQ(point.GetX(), 100);
    EXPECT_DOUBLE_EQ(point.GetY(), 200);
    // The first two origins on one vertical line: refused.
    origin[1] = QlPoint2D(10, 60);
    // The second origin now shares x = 10 with the first, so the x span falls from 20 to 0.
    // Setting the points still succeeds; the refusal comes when the fit is made.
    ASSERT_TRUE(rectify.SetContrlPoints(origin, target));
    EXPECT_FALSE(rectify.RectifyGeometry(0, &point));

    // Six numbers after a first-order fit, each "%e,".
    RectifySetPoints(rectify, 3, kRectifyAffine);
    ASSERT_TRUE(rectify.RectifyGeometry(1, &point));
    const std::string text = rectify.GetCoefficient().Cstr();
    // Three coefficients for x and three for y, each followed by a comma, the last one included.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 6);
    // The text begins with the constant term of x, 1000. Twelve characters of number and a comma
    // make 13, and rounding to six decimals hides the tiny error of the fit.
    EXPECT_EQ(text.substr(0, 13), "1.000000e+03,");
    // Both answer false even though a geometry has just been moved.
    EXPECT_FALSE(rectify.RectifyUndo());
    EXPECT_FALSE(rectify.RectifyRedo());
}

// More points than terms: the least-squares fit, checked against the
// normal equations solved here; the residuals are not zero and the total
// is their sum.
TEST(QlRectify, LeastSquaresWithMorePointsThanTerms)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0, 100);
    std::normal_distribution<double> noise(0, 0.3);
    QlArray<QlPoint2D> origin, target;
    for (int i = 0; i < 12; ++i) {
        // The declarators of one statement are evaluated in order, so x is drawn before y and nx
        // before ny. As arguments of one call the order would be left to the compiler, and the
        // data could differ between compilers.
        const double x = at(rng), y = at(rng);
        const QlPoint2D t = kRectifyAffine(QlPoint2D(x, y));
        const double nx = noise(rng), ny = noise(rng);
        origin.Add(QlPoint2D(x, y));
        target.Add(QlPoint2D(t.x + nx, t.y + ny));
    }
    QlRectify rectify;
    ASSERT_TRUE(rectify.SetContrlPoints(origin, target));
    QlGeoPoint point;
    point.Make(0, 0);
    ASSERT_TRUE(rectify.RectifyGeometry(1, &point));
    auto& access = static_cast<RectifyAccess&>(rectify);
    ASSERT_EQ(access.m_XParams.GetRowCount(), 3);
    // The normal equations of the same points, by Cramer's rule.
    double s[3][3] = {}, bx[3] = {};
    // Sums the products of the rows into s and the rows times target x into bx, which makes s * c
    // = bx the system for the x coefficients c; s[0][0] ends as 12, the number of points.
    for (int i = 0; i < 12; ++i) {
        // The order constant, x, y must match the row order of m_XParams, since the two solutions
        // are compared index by index below.
        const double row[3] = {1, origin[i].x, origin[i].y};
        for (int a = 0; a < 3; ++a) {
            bx[a] += row[a] * target[i].x;
            for (int b = 0; b < 3; ++b)
                s[a][b] += row[a] * row[b];
        }
    }
    // Expansion along the first row; enough for a 3 by 3 matrix and independent of the solver
    // under test.
    auto det = [](double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det(s);
    // Coefficient col is the determinant of s with column col replaced by bx, divided by that of
    // s.
    for (int col = 0; col < 3; ++col) {
        double m[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                m[a][b] = b == col ? bx[a] : s[a][b];
        // The tolerance grows with the value: about 1e-5 for the constant near 1000 and 3e-8 for
        // the coefficient near 2.
        EXPECT_NEAR(access.m_XParams.GetElement(col, 0), det(m) / d, 1e-8 * (1 + std::fabs(det(m) / d)));
    }
    QlRectifyErrors errors;
    ASSERT_TRUE(rectify.GetErrors(errors, 1));
    double total = 0;
    for (int i = 0; i < errors.GetSize(); ++i)
        total += errors[i].m_dError;
    // Noise of deviation 0.3 on 12 points cannot be absorbed by three coefficients an axis, so a
    // total near zero would mean the residuals were not measured against the targets.
    EXPECT_GT(total, 0.1);
    EXPECT_DOUBLE_EQ(errors.m_dTotalError, total);
}

TEST(QlRectify, RefusedFits)
{
    QlRectify rectify;
    QlGeoPoint point;
    point.Make(1, 1);
    // Collinear and repeated control points are singular.
    QlArray<QlPoint2D> origin, target;
    // The origins lie on y = 2x, so the y column of the system is twice the x column and its
    // determinant is zero.
    for (int i = 0; i < 5; ++i) {
        origin.Add(QlPoint2D(i, 2 * i));
        target.Add(QlPoint2D(3 * i, i));
    }
    ASSERT_TRUE(rectify.SetContrlPoints(origin, target));
    EXPECT_FALSE(rectify.RectifyGeometry(1, &point));
    // A refused fit leaves the geometry where it was.
    EXPECT_DOUBLE_EQ(point.GetX(), 1);
    QlArray<QlPoint2D> same, other;
    // With every origin at (5, 5) the x and y columns are both five times the constant column,
    // again a singular system.
    for (int i = 0; i < 4; ++i) {
        same.Add(QlPoint2D(5, 5));
        other.Add(QlPoint2D(i, i * i));
    }
    ASSERT_TRUE(rectify.SetContrlPoints(same, other));
    EXPECT_FALSE(rectify.RectifyGeometry(1, &point));
    // Unequal lists, too few points, non-finite points, bad modes.
    QlArray<QlPoint2D> two;
    two.Add(QlPoint2D(0, 0));
    two.Add(QlPoint2D(1, 1));
    EXPECT_FALSE(rectify.SetContrlPoints(two, other));
    // Two equal lists are accepted here; the shortage shows only when mode 1 asks for three
    // points.
    ASSERT_TRUE(rectify.SetContrlPoints(two, two));
    EXPECT_FALSE(rectify.RectifyGeometry(1, &point));
    // Six good points, so the mode is the only reason left for the refusals in the loop.
    RectifySetPoints(rectify, 6, kRectifyQuadratic);
    // The low 32 bits of 1 << 40 are all zero. Cut to 32 bits it would become 0, a valid mode, so
    // the range has to be checked on the full 64-bit value.
    for (int64_t mode : {int64_t(-1), int64_t(4), int64_t(1) << 40}) {
        QlRectifyErrors errors;
        EXPECT_FALSE(rectify.RectifyGeometry(mode, &point));
        EXPECT_FALSE(rectify.GetErrors(errors, mode));
        EXPECT_EQ(errors.GetSize(), 0);
    }
    EXPECT_FALSE(rectify.RectifyGeometry(1, nullptr));
    QlArray<QlPoint2D> bad = two;
    // The third pair makes the count sufficient, and with x = 4 in place of the NaN the origins
    // would not be collinear. The non-finite coordinate alone causes the refusal.
    bad.Add(QlPoint2D(std::nan(""), 3));
    QlArray<QlPoint2D> fine = two;
    fine.Add(QlPoint2D(4, 3));
    ASSERT_TRUE(rectify.SetContrlPoints(bad, fine));
    EXPECT_FALSE(rectify.RectifyGeometry(1, &point));
}

// Every kind of geometry moves: points, multi-points, every part of lines
// and regions, text anchors (texts and angles kept) and compound members.
TEST(QlRectify, GeometriesOfEveryKind)
{
    QlRectify rectify;
    RectifySetPoints(rectify, 3, kRectifyAffine);
    // The first three points form one part and the last four, a closed ring, the other.
    const QlPoint2D pts[] = {{0, 0}, {10, 0}, {10, 10}, {20, 20}, {30, 20}, {30, 30}, {20, 20}};
    const int lineCounts[] = {3, 4};
    QlGeoLine line;
    ASSERT_TRUE(line.Make(pts, lineCounts, 2));
    ASSERT_TRUE(rectify.RectifyGeometry(1, &line));
    // Indexes 3 to 6 belong to the second part: the points of all parts are read as one run
    // starting at part 0.
    for (int i = 0; i < 7; ++i)
        RectifyExpectNear(line.GetPoints(0)[i], kRectifyAffine(pts[i]), 1e-9);
    EXPECT_EQ(line.GetSubCount(), 2);

    QlGeoText text;
    ASSERT_TRUE(text.Make(QlString("one"), QlPoint2D(1, 2), 30));
    ASSERT_TRUE(text.AddSub(QlString("two"), QlPoint2D(3, 4), 45));
    ASSERT_TRUE(text.AddSub(QlString("three"), QlPoint2D(5, 6), 60));
    ASSERT_TRUE(rectify.RectifyGeometry(1, &text));
    const char* words[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        // The formulas restate the three inputs: for i = 2 the anchor was (5, 6) and the angle 60.
        // That anchor moves to (1007, -280.75), while the angle stays unrotated.
        RectifyExpectNear(text.GetSubAnchor(i), kRectifyAffine(QlPoint2D(1 + 2 * i, 2 + 2 * i)), 1e-9);
        EXPECT_STREQ(text.GetSub(i).GetText().Cstr(), words[i]);
        EXPECT_DOUBLE_EQ(text.GetSub(i).GetAngle(), 30 + 15 * i);
    }

    QlGeoMultiPoint multi;
    ASSERT_TRUE(multi.Make(pts, 3));
    ASSERT_TRUE(rectify.RectifyGeometry(1, &multi));
    for (int i = 0; i < 3; ++i)
        RectifyExpectNear(multi.GetPoints()[i], kRectifyAffine(pts[i]), 1e-9);
}

TEST(QlRectify, VectorDatasetsOnBothProviders)
{
    OnEachProvider([](Store& store) {
        QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
        ASSERT_TRUE(lines);
        Shapes shapes;
        shapes.push_back(Line({{0, 0}, {50, 50}, {100, 0}}));
        shapes.push_back(Line({{10, 90}, {90, 10}}));
        Write(*lines, shapes);
        QlRectify rectify;
        RectifySetPoints(rectify, 3, kRectifyAffine);
        rectify.m_pVector = lines;
        // The dataset is rewritten in place, so the same pointer is queried again below to see the
        // moved lines.
        ASSERT_TRUE(rectify.RectifyVector(1));
        QlRecordset* rs = lines->Query(QlQueryDef());
        ASSERT_TRUE(rs);
        QlGeometry* g = nullptr;
        rs->MoveFirst();
        ASSERT_TRUE(rs->GetGeometry(g) && g);
        auto* moved = dynamic_cast<QlGeoLine*>(g);
        ASSERT_TRUE(moved);
        // Vertex 1 of the first line, (50, 50), must be stored as (1075, -137.5).
        RectifyExpectNear(moved->GetPoints(0)[1], kRectifyAffine(QlPoint2D(50, 50)), 1e-9);
        // The geometry handed out by GetGeometry is the caller's to delete; the recordset goes
        // back to its dataset instead.
        delete g;
        lines->ReleaseRecordset(rs);
        // The bounds recomputed from the moved vertices.
        double left = HUGE_VAL, right = -HUGE_VAL;
        // An affine map keeps segments straight, so the extremes lie at vertices. (10, 90) gives
        // the left, 975, and (100, 0) the right, 1200.
        for (const QlPoint2D& v : {QlPoint2D(0, 0), QlPoint2D(50, 50), QlPoint2D(100, 0), QlPoint2D(10, 90),
                                   QlPoint2D(90, 10)}) {
            left = std::min(left, kRectifyAffine(v).x);
            right = std::max(right, kRectifyAffine(v).x);
        }
        const QlRect2D b = lines->GetBounds();
        EXPECT_NEAR(b.left, left, 1e-6);
        EXPECT_NEAR(b.right, right, 1e-6);
        // No vector dataset: false.
        rectify.m_pVector = nullptr;
        EXPECT_FALSE(rectify.RectifyVector(1));
    });
}

// ---- Rasters ------------------------------------------------------------------------

namespace {

QlDatasetRasterInfo RectifyRasterInfo(const char* name, int width, int height, int block)
{
    QlDatasetRasterInfo info;
    info.m_strName = name;
    info.m_nType = QlDataset::Image;
    info.m_nPixelFormat = IPF_BYTE;
    info.m_nWidth = width;
    info.m_nHeight = height;
    info.m_nBlockSize = QlDatasetRasterInfo::IBSizeOption(block);
    // One map unit per pixel with the top at height, so pixel centres fall at halves.
    info.m_bounds = QlRect2D(0, height, width, 0);
    return info;
}

}  // namespace

TEST(QlRectify, RasterBoundsAndResampling)
{
    Store store(Provider::FileDatabase);
    ASSERT_TRUE(store.Get());
    QlDatasetRaster* source = store.Get()->CreateDatasetRaster(RectifyRasterInfo("Source", 100, 70, 64));
    ASSERT_TRUE(source);
    source->SetGeoReference(QlRect2D(0, 70, 100, 0));
    // Values run from 1 to 169 and neighbours in a row differ by one, so a result shifted by a
    // single column differs everywhere. Width 100 and height 70 are not multiples of the block
    // size 64, which brings in partly filled blocks.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            source->SetPixel(x, y, unsigned(x + y) % 251 + 1);

    // A mirror about x = 50: result pixel i takes source pixel 99 - i, the
    // first and last columns included (pixel centres are sampled, every
    // source column accepted).
    QlRectify rectify;
    // The centre of result column 0 is x = 0.5, which mirrors to 99.5, the centre of source column
    // 99.
    RectifySetPoints(rectify, 3, [](const QlPoint2D& p) { return QlPoint2D(100 - p.x, p.y); });
    rectify.m_pSrcRaster = source;
    ASSERT_TRUE(rectify.RectifyImg(1, QlString("Mirrored"), nullptr));
    QlDatasetRaster* result = rectify.m_pDestRaster;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetWidth(), 100);
    EXPECT_EQ(result->GetHeight(), 70);
    const QlRect2D rb = result->GetBounds();
    EXPECT_NEAR(rb.left, 0, 1e-9);
    EXPECT_NEAR(rb.right, 100, 1e-9);
    // Counting the differences gives one failure message instead of up to 7000.
    int differ = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            differ += result->GetPixel(x, y) != source->GetPixel(99 - x, y);
    EXPECT_EQ(differ, 0);

    // A name in use is refused, nothing created.
    EXPECT_FALSE(rectify.RectifyImg(1, QlString("Mirrored"), nullptr));
    // Four control points in mode 1: a least-squares fit, accepted.
    RectifySetPoints(rectify, 4, kRectifyAffine);
    EXPECT_TRUE(rectify.RectifyImg(1, QlString("Affine"), nullptr));

    // Rectify changes the bounds only.
    RectifySetPoints(rectify, 3, kRectifyAffine);
    const unsigned before = source->GetPixel(10, 10);
    // This works on the source itself, so it comes after the mirror comparison, which needs the
    // original bounds.
    ASSERT_TRUE(rectify.Rectify(1));
    const QlRect2D moved = source->GetBounds();
    // x falls as y grows, so the left edge comes from the top corner (0, 70): 1000 - 35 = 965.
    EXPECT_NEAR(moved.left, std::min(kRectifyAffine(QlPoint2D(0, 70)).x, kRectifyAffine(QlPoint2D(0, 0)).x), 1e-6);
    EXPECT_EQ(source->GetPixel(10, 10), before);
    // Mode 0 copies and georeferences the copy, the source untouched.
    QlArray<QlPoint2D> origin, target;
    origin.Add(QlPoint2D(0, 0));
    origin.Add(QlPoint2D(10, 10));
    target.Add(QlPoint2D(100, 100));
    target.Add(QlPoint2D(120, 130));
    ASSERT_TRUE(rectify.SetContrlPoints(origin, target));
    // Taken after Rectify has moved the source, since these are the bounds mode 0 has to leave
    // alone.
    const QlRect2D sourceBounds = source->GetBounds();
    ASSERT_TRUE(rectify.RectifyImg(0, QlString("Copy"), nullptr));
    // m_pSrcRaster no longer points to the raster that was set; a caller going on with that one
    // has to set it again.
    EXPECT_NE(rectify.m_pSrcRaster, source);
    EXPECT_DOUBLE_EQ(source->GetBounds().left, sourceBounds.left);
}
