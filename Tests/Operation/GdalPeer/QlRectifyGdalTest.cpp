// Rectification beside GDAL 3.6: the least-squares fits of the first to
// third order against GDALCreateGCPTransformer on the same noisy control
// points (transformed points within 1e-6, residuals equal), and
// RectifyImg's nearest resampling against GDALWarp through the GCP
// transformer into the same target grid (pixels equal but for ties at
// pixel edges, which are counted).
#include "Operation/QlRectify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetRasterInfo.h"
#include "GdalRectify.h"
#include "Geometry/QlGeoPoint.h"
#include "TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

namespace {

// A smooth distortion with noise, at origins spread over 0..span.
void RectifyGdalPoints(int count, double span, unsigned seed, std::vector<QlPoint2D>& origin,
                       std::vector<QlPoint2D>& target)
{
    // The seed fixes the whole sequence, so a failing case gives the same points again when it is
    // rerun with the same standard library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(0, span);
    // The deviation is a thousandth of the span, 0.1 for a span of 100. Beyond the minimum number
    // of points no fit is exact, so the residuals have something to compare.
    std::normal_distribution<double> noise(0, span * 1e-3);
    origin.clear();
    target.clear();
    for (int i = 0; i < count; ++i) {
        // One declaration draws x before y. Drawn as call arguments, their order would be
        // unspecified and the points could change with the compiler.
        const double x = at(rng), y = at(rng);
        const double nx = noise(rng), ny = noise(rng);
        origin.push_back(QlPoint2D(x, y));
        // Without noise, (100, 100) goes to (571, -77). The products x * y and y * y shift it by 1
        // and -2 there, which a first-order fit can't follow and has to spread over its residuals.
        target.push_back(QlPoint2D(500 + 0.9 * x - 0.2 * y + 1e-4 * x * y + nx,
                                   -200 + 0.15 * x + 1.1 * y - 2e-4 * y * y + ny));
    }
}

// Pairs origin[i] with target[i] by index, so target needs at least as many points as origin.
bool RectifyGdalSet(QlRectify& rectify, const std::vector<QlPoint2D>& origin, const std::vector<QlPoint2D>& target)
{
    QlArray<QlPoint2D> o, t;
    for (size_t i = 0; i < origin.size(); ++i) {
        o.Add(origin[i]);
        t.Add(target[i]);
    }
    return rectify.SetContrlPoints(o, t);
}

}  // namespace

TEST(QlRectifyGdal, FitsAgreeWithTheGcpTransformer)
{
    struct Case {
        int order;
        int points;
    };
    // A polynomial of order n in x and y has (n + 1)(n + 2) / 2 coefficients: 3, 6 and 10. The
    // first case of each order has just that many points and is solved exactly; the second is a
    // true least-squares fit.
    for (const Case& c : {Case{1, 3}, Case{1, 20}, Case{2, 6}, Case{2, 25}, Case{3, 10}, Case{3, 40}}) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << ", " << c.points << " points");
        std::vector<QlPoint2D> origin, target;
        RectifyGdalPoints(c.points, 100, 5 + c.points, origin, target);
        QlRectify rectify;
        ASSERT_TRUE(RectifyGdalSet(rectify, origin, target));
        GdalRectifyGcps gcps(origin, target);
        void* gdal = gcps.Transformer(c.order);
        ASSERT_NE(gdal, nullptr);
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> at(0, 100);
        for (int i = 0; i < 50; ++i) {
            QlGeoPoint point;
            const double x0 = at(rng), y0 = at(rng);
            point.Make(x0, y0);
            // The point is changed in place, so x0 and y0 keep the start position for GDAL's turn.
            ASSERT_TRUE(rectify.RectifyGeometry(c.order, &point));
            double x = x0, y = y0, z = 0;
            int ok = 0;
            // FALSE asks for the forward direction, origin to target. The call overwrites x and y
            // and reports on the point in ok.
            GDALGCPTransform(gdal, FALSE, 1, &x, &y, &z, &ok);
            ASSERT_TRUE(ok);
            EXPECT_NEAR(point.GetX(), x, 1e-6);
            EXPECT_NEAR(point.GetY(), y, 1e-6);
        }
        // The residuals of GDAL's transformation at the control points.
        QlRectifyErrors errors;
        ASSERT_TRUE(rectify.GetErrors(errors, c.order));
        ASSERT_EQ(errors.GetSize(), c.points);
        double total = 0;
        for (int i = 0; i < c.points; ++i) {
            double x = origin[i].x, y = origin[i].y, z = 0;
            int ok = 0;
            GDALGCPTransform(gdal, FALSE, 1, &x, &y, &z, &ok);
            // The errors are compared as absolute values per axis, without sign.
            EXPECT_NEAR(errors[i].m_dErrorX, std::fabs(x - target[i].x), 1e-6);
            EXPECT_NEAR(errors[i].m_dErrorY, std::fabs(y - target[i].y), 1e-6);
            total += std::hypot(x - target[i].x, y - target[i].y);
        }
        // The total is the sum of the point distances, not a mean, so the tolerance grows with the
        // count: 4e-5 for 40 points.
        EXPECT_NEAR(errors.m_dTotalError, total, 1e-6 * c.points);
        GDALDestroyGCPTransformer(gdal);
    }
}

TEST(QlRectifyGdal, ResamplingAgreesWithGdalWarp)
{
    Store store(Provider::FileDatabase);
    ASSERT_TRUE(store.Get());
    const int W = 150, H = 110;
    QlDatasetRasterInfo info;
    info.m_strName = "Source";
    info.m_nType = QlDataset::Image;
    info.m_nPixelFormat = IPF_BYTE;
    info.m_nWidth = W;
    info.m_nHeight = H;
    info.m_nBlockSize = QlDatasetRasterInfo::IBS_64;
    // One ground unit per pixel, so control points in 0..110 are in the same units as columns and
    // rows.
    info.m_bounds = QlRect2D(0, H, W, 0);
    QlDatasetRaster* source = store.Get()->CreateDatasetRaster(info);
    ASSERT_TRUE(source);
    source->SetGeoReference(info.m_bounds);
    std::vector<unsigned char> pixels(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Values run from 1 to 250, for example 81 at (10, 20). A step of one column changes
            // the value by 7 and of one row by 13, modulo 250, so a shift by one pixel shows up.
            pixels[size_t(y) * W + x] = static_cast<unsigned char>((x * 7 + y * 13) % 250 + 1);
            source->SetValue(x, y, pixels[size_t(y) * W + x]);
        }
    // What a new raster of the file database holds before it is written:
    // GDAL fills the pixels without a source with it.
    info.m_strName = "Blank";
    QlDatasetRaster* blank = store.Get()->CreateDatasetRaster(info);
    ASSERT_TRUE(blank);
    const auto fill = static_cast<unsigned char>(blank->GetValue(0, 0));
    for (int order = 1; order <= 3; ++order) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        std::vector<QlPoint2D> origin, target;
        // The source is 150 wide, so its columns beyond 110 lie outside the control points and
        // both fits extrapolate there.
        RectifyGdalPoints(30, 110, 40 + order, origin, target);
        QlRectify rectify;
        ASSERT_TRUE(RectifyGdalSet(rectify, origin, target));
        rectify.m_pSrcRaster = source;
        info.m_strName = "Source";
        const QlString name = QlString("Order") + QlString(std::to_string(order).c_str());
        ASSERT_TRUE(rectify.RectifyImg(order, name, nullptr));
        QlDatasetRaster* result = rectify.m_pDestRaster;
        ASSERT_TRUE(result);
        // GDAL's warp fits its own inverse on the same points.
        std::vector<unsigned char> gdal;
        // The bounds come from the finished result, so RectifyImg must run first. The loops below
        // also count on the result having W by H pixels.
        ASSERT_TRUE(GdalRectifyWarp(pixels, W, H, info.m_bounds, result->GetBounds(), GdalRectifyGcps(origin, target),
                                    order, fill, gdal));
        int differ = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                differ += result->GetValue(x, y) != gdal[size_t(y) * W + x];
        // Integer division allows 82 of the 16500 pixels to differ, about half a percent.
        EXPECT_LE(differ, W * H / 200) << differ << " pixels differ";
    }
}
