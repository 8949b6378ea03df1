// The device base: its defaults and binding record, the accessors that
// return the value in force before, the bodies a back-end may leave as they
// are, the forwarding overloads, and copies.
#include "GraphicsTestObjects.h"

#include <gtest/gtest.h>

#include <vector>

using namespace GraphicsTest;

namespace {

// A device that overrides the targets of the forwarding overloads and
// records what reaches them.
class GraphicsTestForwarding : public TestGraphics {
public:
    QlPoint SetWindowOrg(const QlPoint& origin) override
    {
        origins.push_back(origin);
        return QlPoint(-1, -1);
    }
    unsigned char RectClip(double left, double top, double right, double bottom) override
    {
        clips.push_back({left, top, right, bottom});
        return 1;
    }
    std::vector<QlPoint> origins;
    std::vector<std::vector<double>> clips;
};

}  // namespace

TEST(QlGraphics, NewDeviceDefaults)
{
    TestGraphics device;
    QlGraphics& g = device;
    EXPECT_EQ(g.GetBrushOrgMode(), 1);
    EXPECT_EQ(g.GetBrushOrg(), QlPoint(0, 0));
    EXPECT_EQ(g.GetWindowOrg(), QlPoint(0, 0));
    EXPECT_EQ(g.GetCurrentPosition(), QlPoint(0, 0));
    EXPECT_EQ(g.GetMapMode(), 0);
    EXPECT_EQ(g.IsPrintToFile(), 0);
    EXPECT_EQ(g.GetCurrentImage(), nullptr);
    EXPECT_EQ(g.GetCurrentFont(), nullptr);
    EXPECT_EQ(g.GetCurrentBrush(), nullptr);
    EXPECT_EQ(g.GetCurrentPen(), nullptr);
    EXPECT_EQ(g.GetGraphicsType(), kTestGraphicsType);
    EXPECT_EQ(g.IsLineSmoothingMode(), 0);
    EXPECT_EQ(g.IsTextSmoothingMode(), 0);
    EXPECT_EQ(g.IsTextConvertToVector(), 0);
    float x = -1, y = -1;
    g.GetCoordRatio(x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);

    QlGraphics::QlGraphicsData data;
    data.m_nWidth = 7;
    data.m_pDevice = &data;
    g.GetGraphicsData(data);
    EXPECT_EQ(data.m_nWidth, 1);
    EXPECT_EQ(data.m_nHeight, 1);
    EXPECT_EQ(data.m_bFlag, 1);
    EXPECT_EQ(data.m_nDeviceKind, 0);
    EXPECT_EQ(data.m_pDevice, nullptr);
    EXPECT_EQ(data.m_nParam, 0);
}

TEST(QlGraphics, SettersAndTheirReadings)
{
    TestGraphics device;
    QlGraphics& g = device;
    EXPECT_EQ(g.SetBrushOrgMode(0), 1);
    EXPECT_EQ(g.SetBrushOrgMode(2), 0);
    EXPECT_EQ(g.GetBrushOrgMode(), 2);
    EXPECT_EQ(g.SetBrushOrg(QlPoint(3, 4)), QlPoint(0, 0));
    EXPECT_EQ(g.SetBrushOrg(QlPoint(-5, 6)), QlPoint(3, 4));
    EXPECT_EQ(g.GetBrushOrg(), QlPoint(-5, 6));
    EXPECT_EQ(g.SetWindowOrg(7, 8), QlPoint(0, 0));
    EXPECT_EQ(g.SetWindowOrg(QlPoint(9, 10)), QlPoint(7, 8));
    EXPECT_EQ(g.GetWindowOrg(), QlPoint(9, 10));

    g.SetPrintToFile(1);
    g.SetLineSmoothingMode(1);
    g.SetTextConvertToVector(1);
    EXPECT_EQ(g.IsPrintToFile(), 1);
    EXPECT_EQ(g.IsLineSmoothingMode(), 1);
    EXPECT_EQ(g.IsTextSmoothingMode(), 0);  // its own flag
    EXPECT_EQ(g.IsTextConvertToVector(), 1);
    g.SetTextSmoothingMode(1);
    EXPECT_EQ(g.IsTextSmoothingMode(), 1);

    QlString file = "out.eps";
    QlGraphics::QlGraphicsData data;
    data.m_nWidth = 2100;
    data.m_nHeight = 2970;
    data.m_bFlag = 0;
    data.m_nDeviceKind = 5;
    data.m_pDevice = &file;
    data.m_nParam = 42;
    g.SetGraphicsData(data);
    QlGraphics::QlGraphicsData back;
    g.GetGraphicsData(back);
    EXPECT_EQ(back.m_nWidth, 2100);
    EXPECT_EQ(back.m_nHeight, 2970);
    EXPECT_EQ(back.m_bFlag, 0);
    EXPECT_EQ(back.m_nDeviceKind, 5);
    EXPECT_EQ(back.m_pDevice, &file);
    EXPECT_EQ(back.m_nParam, 42);
}

TEST(QlGraphics, BaseBodiesThatDoNothing)
{
    TestGraphics device;
    QlGraphics& g = device;
    for (const QlRect& r : {QlRect(), QlRect(0, 0, 10, 10), QlRect(5, 5, -5, -5)})
        EXPECT_EQ(g.RectClip(r), 0);
    EXPECT_EQ(g.RectClip(0.5, 1.5, 2.5, 3.5), 0);
    EXPECT_EQ(g.GetBaselinetoAnchor(), 0);

    QlArray<QlPoint> points;
    QlArray<unsigned char> types;
    points.Add(QlPoint(1, 2));
    types.Add(3);
    TestFont font;
    EXPECT_EQ(g.GetTextPath("text", 0, 0, &font, &points, &types), 0);
    EXPECT_EQ(g.GetTextPath("text", 0, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(points.GetSize(), 1);
    EXPECT_EQ(points[0], QlPoint(1, 2));
    ASSERT_EQ(types.GetSize(), 1);
    EXPECT_EQ(types[0], 3);

    // SetCoordRatio leaves the ratios; GetCoordRatio narrows them to float.
    device.SetRatios(1.0, 0.1);
    g.SetCoordRatio(5.0f, 6.0f);
    float x = 0, y = 0;
    g.GetCoordRatio(x, y);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 0.1f);
}

TEST(QlGraphics, ForwardingOverloadsReachTheOverride)
{
    GraphicsTestForwarding device;
    QlGraphics& g = device;
    EXPECT_EQ(g.SetWindowOrg(3, -4), QlPoint(-1, -1));
    ASSERT_EQ(device.origins.size(), 1u);
    EXPECT_EQ(device.origins[0], QlPoint(3, -4));
    EXPECT_EQ(g.GetWindowOrg(), QlPoint(0, 0));  // the override kept nothing

    EXPECT_EQ(g.RectClip(QlRect(1, 2, INT32_MAX, INT32_MIN)), 1);
    ASSERT_EQ(device.clips.size(), 1u);
    EXPECT_EQ(device.clips[0], (std::vector<double>{1, 2, double(INT32_MAX), double(INT32_MIN)}));
}

TEST(QlGraphics, CopiesShareTheObjectsAndTheOutput)
{
    TestGraphics device;
    TestPen pen;
    TestBrush brush;
    TestFont font;
    TestImage image;
    TestRgn region;
    EXPECT_EQ(device.SelectPen(&pen), nullptr);
    device.SelectBrush(&brush);
    device.SelectFont(&font);
    device.SelectImage(&image);
    device.SelectClipRgn(&region, 5);
    device.SetWindowOrg(1, 2);
    int output = 0;
    QlGraphics::QlGraphicsData data;
    data.m_pDevice = &output;
    device.SetGraphicsData(data);

    TestGraphics copy(device);
    TestGraphics assigned;
    assigned = device;
    for (const TestGraphics* g : {&copy, &assigned}) {
        EXPECT_EQ(g->GetCurrentPen(), &pen);
        EXPECT_EQ(g->GetCurrentBrush(), &brush);
        EXPECT_EQ(g->GetCurrentFont(), &font);
        EXPECT_EQ(g->GetCurrentImage(), &image);
        QlGraphics::QlGraphicsData back;
        g->GetGraphicsData(back);
        EXPECT_EQ(back.m_pDevice, &output);
    }
    EXPECT_EQ(copy.SelectClipRgn(nullptr, 5), &region);
    EXPECT_EQ(copy.SetWindowOrg(0, 0), QlPoint(1, 2));
}
