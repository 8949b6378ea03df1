// The PostScript device: its state, coordinates, what its lines, shapes,
// images and texts write, shared documents, and bad input.
#include "PSGraphicsTestSupport.h"
#include "QlPSGraphics.h"
#include "QlPSImage.h"
#include "QlPSObjects.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace PSGraphicsTest;

namespace {

// Drives the PostScript device through its public calls and checks the returned values, the kept
// state and the text that lands in the EPS file. Most drawings run as a callback on a device bound
// to a temporary file, and the file is read back only after that device is gone, because its end
// is what completes the document. The derived device only makes the coordinate and pixel
// conversions callable from the tests. Tests about ownership build their devices by hand to choose
// which one goes first. Where matching text is not enough, the finished file is rendered instead.
class PSDeviceTestDevice : public QlPSGraphics {
public:
    using QlPSGraphics::QlPSGraphics;
    using QlPSGraphics::DPtoLP_X;
    using QlPSGraphics::DPtoLP_Y;
    using QlPSGraphics::GetBitsChar;
    using QlPSGraphics::LPtoDP_X;
    using QlPSGraphics::LPtoDP_Y;
};

// The body a drawing writes into a fresh document of 1000 units a side.
std::string PSDeviceBody(const std::function<void(PSDeviceTestDevice&)>& draw)
{
    // Declared outside the inner block so that the directory outlives the device and still holds
    // the file when it is read for the return value.
    TempDir dir;
    const std::string eps = dir.File("device.eps");
    {
        // The block ends this device before the file is read. The trailer is written only when the
        // last device on a document lets go, so reading inside the block would see an unfinished
        // file.
        PSDeviceTestDevice device(eps.c_str(), 0, 0, 1000, 1000, 0, nullptr);
        EXPECT_NE(device.GetWriter(), nullptr);
        draw(device);
    }
    return Body(ReadAll(eps));
}

// A solid pen and brush made current.
void PSDeviceObjects(QlGraphics& device, int penStyle = 0, int brushStyle = 0)
{
    // The colours hold red in the low byte: 0x0000ff is a red pen, written as "1 0 0 sc", and
    // 0x00ff00 a green brush. Cap 2 writes nothing and join 2 writes "0 sj". Callers pass pen
    // style 5 for no line and brush style 1 for no fill.
    device.GetCurrentPen()->Create(penStyle, 2, 0x0000ffu, 2, 2);
    device.GetCurrentBrush()->Create(brushStyle, 0x00ff00u, 100, 0, QlSize(), nullptr);
}

size_t PSDeviceCount(const std::string& text, const std::string& part)
{
    // The search goes on one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(QlPSGraphics, ANewDeviceHasItsObjectsAndNoDocument)
{
    QlPSGraphics device;
    EXPECT_EQ(device.GetGraphicsType(), 4);
    EXPECT_EQ(device.GetWriter(), nullptr);
    ASSERT_NE(device.GetCurrentPen(), nullptr);
    EXPECT_EQ(device.GetCurrentPen()->GetGraphicsType(), 4);
    // The native attribute set comes into being with Create. A device's own pen exists from the
    // start but has no set until then, which is why the drawing tests call PSDeviceObjects first.
    EXPECT_EQ(device.GetCurrentPen()->GetNative(), nullptr);
    EXPECT_EQ(device.GetCurrentBrush()->GetGraphicsType(), 4);
    EXPECT_EQ(device.GetCurrentFont()->GetGraphicsType(), 4);
    EXPECT_EQ(device.GetCurrentImage()->GetGraphicsType(), 4);
    float rx = 0, ry = 0;
    device.GetCoordRatio(rx, ry);
    EXPECT_EQ(rx, 1.0f);
    EXPECT_EQ(ry, 1.0f);
    EXPECT_EQ(device.GetBackMode(), 2);
    // Without a document, drawing writes nothing and fails nothing.
    PSDeviceObjects(device);
    EXPECT_TRUE(device.Rectangle(0, 0, 10, 10));
    EXPECT_TRUE(device.LineTo(5, 5));
    EXPECT_TRUE(device.TextOut(0, 0, "text", QlTextStyle()));
}

TEST(QlPSGraphics, StateTable)
{
    // The setters return the former value, except that SetTextAlign(9) gives back 9 although the
    // alignment read before was 0. Values may be stored as something else: map mode 1 reads back
    // as 102, and back mode 3 becomes 2. The raster operation and both smoothing modes ignore what
    // they are given.
    const std::string body = PSDeviceBody([](PSDeviceTestDevice& d) {
        EXPECT_EQ(d.SetMapMode(1), 0);
        EXPECT_EQ(d.GetMapMode(), 102);
        EXPECT_EQ(d.SetMapMode(7), 102);
        EXPECT_EQ(d.SetBackMode(1), 2);
        EXPECT_EQ(d.GetBackMode(), 1);
        EXPECT_EQ(d.SetBackMode(3), 1);
        EXPECT_EQ(d.GetBackMode(), 2);
        EXPECT_EQ(d.SetROP2(7), 0);
        EXPECT_EQ(d.GetROP2(), 0);
        d.SetLineSmoothingMode(1);
        d.SetTextSmoothingMode(1);
        EXPECT_FALSE(d.IsLineSmoothingMode());
        EXPECT_FALSE(d.IsTextSmoothingMode());
        EXPECT_EQ(d.GetPixel(1, 1), 0u);
        EXPECT_EQ(d.SetPixel(1, 1, 0xffu), 0u);
        EXPECT_EQ(d.GetTextAlign(), 0);
        EXPECT_EQ(d.SetTextAlign(9), 9);
        EXPECT_EQ(static_cast<QlEPSAttributes*>(d.GetCurrentFont()->GetNative())->m_nAlign, 15);
        EXPECT_FALSE(d.IsPrinting());
    });
    // Changing state writes nothing by itself. This also covers SetPixel, which has no effect on
    // the document.
    EXPECT_EQ(body, "");
}

TEST(QlPSGraphics, ForeAndBackColours)
{
    QlPSGraphics d;
    // No font set exists yet, so the colour reads as 0. The first SetForeColor makes the set, and
    // from then on the colour is kept there.
    EXPECT_EQ(d.GetForeColor(), 0u);
    EXPECT_EQ(d.SetForeColor(0x0000ffu), 0u);  // makes the font's set
    EXPECT_EQ(d.GetForeColor(), 0x0000ffu);
    EXPECT_EQ(d.SetForeColor(0x123456u), 0x0000ffu);
    EXPECT_EQ(d.GetForeColor(), 0x123456u);
    // The back colour is the brush's colour (white when made from the
    // default record); setting it gives the brush and the font their
    // pattern background.
    EXPECT_EQ(d.GetBackColor(), 0u);
    EXPECT_EQ(d.SetBackColor(0x00ff00u), 0xffffffu);
    // The sets are fetched after SetBackColor because that call makes them here; before it, the
    // native pointers of the brush and the font could not be relied on.
    const auto* brush = static_cast<QlEPSAttributes*>(d.GetCurrentBrush()->GetNative());
    const auto* font = static_cast<QlEPSAttributes*>(d.GetCurrentFont()->GetNative());
    EXPECT_EQ(brush->m_fBackGreen, 1.0f);
    EXPECT_EQ(brush->m_fBackRed, 0.0f);
    EXPECT_EQ(font->m_fBackGreen, 1.0f);
    // A font selected takes the colours of the one before.
    QlPSFont other;
    // Created on its own, this font knows nothing of the device's colours. It gets both the fore
    // colour and the pattern background at the moment it is selected.
    other.Create("Arial", 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset);
    QlFont* before = d.SelectFont(&other);
    EXPECT_EQ(d.GetForeColor(), 0x123456u);
    EXPECT_EQ(other.GetSet()->m_fBackGreen, 1.0f);
    // Selecting the former font again matters for lifetime as well as for the check: "other" is
    // declared after the device and so is destroyed before it, and the device must not be left
    // holding it.
    EXPECT_EQ(d.SelectFont(before), &other);
}

TEST(QlPSGraphics, CoordRatiosScaleTheDocument)
{
    // The scale written is the old ratio divided by the new one, here 1 / 2 on both axes.
    EXPECT_EQ(PSDeviceBody([](PSDeviceTestDevice& d) { d.SetCoordRatio(2, 2); }), "0.5 0.5 sl\n");
    // A second ratio scales from the first, not on top of it.
    EXPECT_EQ(PSDeviceBody([](PSDeviceTestDevice& d) {
                  // The document already carries 0.5 0.5 when the second ratio arrives, so the
                  // factors are 2 / 4 = 0.5 and 2 / 1 = 2. Together they come to 0.25 and 1, which
                  // is exactly what a ratio of 4 and 1 asks for.
                  d.SetCoordRatio(2, 2);
                  d.SetCoordRatio(4, 1);
              }),
              "0.5 0.5 sl\n0.5 2 sl\n");
    // Ratios that would make the document singular are refused.
    EXPECT_EQ(PSDeviceBody([](PSDeviceTestDevice& d) {
                  d.SetCoordRatio(0, 1);
                  d.SetCoordRatio(-1, 1);
                  // NaN compares false with everything, so a plain test for "zero or less" would
                  // let it through. It needs a check that accepts only what is known to be
                  // positive.
                  d.SetCoordRatio(1, std::numeric_limits<float>::quiet_NaN());
                  float rx = 0, ry = 0;
                  d.GetCoordRatio(rx, ry);
                  EXPECT_EQ(rx, 1.0f);
                  EXPECT_EQ(ry, 1.0f);
              }),
              "");
}

TEST(QlPSGraphics, StubsWriteNothing)
{
    const std::string body = PSDeviceBody([](PSDeviceTestDevice& d) {
        // With a pen and a brush made, an empty body shows that the calls themselves write
        // nothing. Without them, even working shapes would leave the document empty.
        PSDeviceObjects(d);
        QlRect r(0, 0, 100, 100);
        EXPECT_FALSE(d.Arc(r, QlPoint(0, 0), QlPoint(1, 1)));
        EXPECT_FALSE(d.Arc(0, 0, 100, 100, 0, 0, 1, 1));
        EXPECT_FALSE(d.Chord(0, 0, 100, 100, 0, 0, 1, 1));
        EXPECT_FALSE(d.Pie(r, QlPoint(0, 0), QlPoint(1, 1)));
        EXPECT_FALSE(d.RoundRect(0, 0, 100, 100, 5, 5));
        EXPECT_FALSE(d.RoundRect(r, QlPoint(5, 5)));
        EXPECT_FALSE(d.StretchImage(0, 0, 1, 1, &d, 0, 0, 1, 1, 0));
        EXPECT_EQ(d.DrawText(r, "text", 0), 0);
        // Unlike the other calls here this one reports success. Rotation works on the current
        // image and not on the document, so the body stays empty all the same.
        EXPECT_TRUE(d.RotateImage(0, 0, 1, 1, 0.0, &d, 0, 0, 1, 1, 0));
    });
    EXPECT_EQ(body, "");
}

TEST(QlPSGraphics, Coordinates)
{
    PSDeviceTestDevice d;
    d.SetCoordRatio(2, 4);
    d.SetWindowOrg(10, 20);
    // The origin is taken off before scaling: (15 - 10) * 2 = 10. The way back divides first and
    // then adds the origin: 10 / 2 + 10 = 15.
    EXPECT_DOUBLE_EQ(d.LPtoDP_X(15), 10);
    EXPECT_DOUBLE_EQ(d.LPtoDP_Y(25), 100);  // y has no origin
    EXPECT_EQ(d.DPtoLP_X(10), 15);
    // Map mode 0: y / ry + oy, as the Windows device.
    EXPECT_EQ(d.DPtoLP_Y(100), 45);
    // Outside map mode 0 the y axis is turned over: 20 - 100 / 4 = -5, where mode 0 gave 100 / 4 +
    // 20 = 45. The mode stays set for the size conversions that follow.
    d.SetMapMode(1);
    EXPECT_EQ(d.DPtoLP_Y(100), -5);
    // Sizes change only outside map mode 0, rounded half away from zero.
    QlSize s(3, -3);
    d.LPtoDP(s);
    EXPECT_EQ(s.cx, 6);
    EXPECT_EQ(s.cy, -12);
    d.DPtoLP(s);
    EXPECT_EQ(s.cx, 3);
    EXPECT_EQ(s.cy, -3);
    // The results equal a division by ten, with 1.5 going to 2 and 2.5 to 3. The second value
    // tells the rounding modes apart, as rounding half to even would give 2. The ratios 2 and 4
    // play no part.
    QlSize h(15, 25);
    d.HIMETRICtoLP(h);
    EXPECT_EQ(h.cx, 2);
    EXPECT_EQ(h.cy, 3);
    // Coordinates near the int range saturate.
    QlPoint far[2] = {{INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}};
    // (INT_MAX - 10) * 2 and INT_MIN * 4 do not fit an int, so the results stop at the ends of the
    // range. Converting such a value to int unchecked would be undefined behaviour.
    d.LPtoDP(far, 2);
    EXPECT_EQ(far[0].x, INT_MAX);
    EXPECT_EQ(far[0].y, INT_MIN);
    EXPECT_EQ(far[1].x, INT_MIN);
    // A fresh device is in map mode 0 with a ratio of 1, so a size passes through unchanged.
    QlPSGraphics plain;
    QlSize p(3, 4);
    plain.LPtoDP(p);
    EXPECT_EQ(p.cx, 3);
}

TEST(QlPSGraphics, LinesKeepNegativeCoordinates)
{
    const std::string body = PSDeviceBody([](PSDeviceTestDevice& d) {
        PSDeviceObjects(d);
        // MoveTo returns the former position and writes an "m" of its own. LineTo then writes the
        // start point again, which is why "-5 10 m" appears twice in the expected text but "20 -30
        // m" only once.
        const QlPoint before = d.MoveTo(-5, 10);
        EXPECT_EQ(before.x, 0);
        EXPECT_EQ(d.GetCurrentPosition().x, -5);
        EXPECT_TRUE(d.LineTo(20, -30));
        EXPECT_TRUE(d.LineTo(40, 50));
    });
    // Each segment is a path of its own from the current position; the
    // pen's set is the stroke's, nothing stays in the document's state.
    EXPECT_EQ(body, "-5 10 m\n-5 10 m\n20 -30 l\n2 sw\n0 sj\n[ ] 0 sd\n1 0 0 sc\ns \n"
                    "20 -30 m\n40 50 l\n2 sw\n0 sj\n[ ] 0 sd\n1 0 0 sc\ns \n");
}

TEST(QlPSGraphics, FilledShapes)
{
    const QlPoint tri[3] = {{100, 100}, {900, 150}, {500, 850}};
    // Rectangles are written as x, y, width and height from the lower left. Rectangle(10, 90, 60,
    // 20) gives x 10, y 20, width 60 - 10 = 50 and height 90 - 20 = 70. With left 60 and right 10
    // the width would be -50 and becomes 0. The parts in "has" may appear in any order; the
    // polygon cases expect "x" only where the path is both filled and stroked.
    struct Case {
        const char* name;
        int pen, brush;
        std::function<void(QlPSGraphics&)> draw;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"nothing to draw", 5, 1, [&](QlPSGraphics& d) { EXPECT_TRUE(d.Polygon(tri, 3)); }, {}, {"m\n"}},
        {"hollow rectangle", 0, 1, [](QlPSGraphics& d) { EXPECT_TRUE(d.Rectangle(10, 90, 60, 20)); },
         {"n\n", "10 20 50 70 rs\n"}, {"rf"}},
        {"filled rectangle without line", 5, 0, [](QlPSGraphics& d) { d.Rectangle(QlRect(60, 90, 10, 20)); },
         {"60 20 0 70 rf\n"}, {"rs"}},  // a negative width is 0
        {"ellipse", 0, 0, [](QlPSGraphics& d) { EXPECT_TRUE(d.Ellipse(100, 300, 300, 100)); },
         {"100 100 0 200 200 e\n", "x\n", "f \ny\n", "s \n"}, {}},
        {"polygon", 0, 0, [&](QlPSGraphics& d) { d.Polygon(tri, 3); },
         {"100 100 m\n900 150 l\n500 850 l\nc\n", "ef \ny\n", "s \n"}, {}},
        {"polygon without line", 5, 0, [&](QlPSGraphics& d) { d.Polygon(tri, 3); }, {"ef \n"}, {"x\n", "s \n"}},
        {"hatched polygon", 0, 2, [&](QlPSGraphics& d) { d.Polygon(tri, 3); }, {"ef \n"}, {}},
    };
    for (const Case& c : cases) {
        // Each case gets a document of its own, so neither a part found nor a part absent can be
        // due to the case before.
        const std::string body = PSDeviceBody([&](PSDeviceTestDevice& d) {
            PSDeviceObjects(d, c.pen, c.brush);
            c.draw(d);
        });
        // The case's name and the whole body are streamed into the failure message, because a
        // failed search alone would not show what was written instead.
        for (const std::string& part : c.has) {
            EXPECT_NE(body.find(part), std::string::npos) << c.name << ": " << part << "\n" << body;
        }
        for (const std::string& part : c.lacks) {
            EXPECT_EQ(body.find(part), std::string::npos) << c.name << ": " << part << "\n" << body;
        }
    }
}

TEST(QlPSGraphics, PointArraysOfAnyCount)
{
    // The last point lies at the ends of the int range and is used only in the rendered document
    // below. The calls before it stay within the first points or are refused.
    const QlPoint pts[4] = {{0, 0}, {10, 0}, {10, 10}, {INT_MAX, INT_MIN}};
    const std::string body = PSDeviceBody([&](PSDeviceTestDevice& d) {
        PSDeviceObjects(d);
        EXPECT_TRUE(d.Polygon(pts, 0));
        EXPECT_TRUE(d.Polyline(pts, 0));
        // A single point is the one call in this block that writes: a move followed by a stroke
        // without a segment. A count of zero succeeds and writes nothing.
        EXPECT_TRUE(d.Polyline(pts, 1));
        EXPECT_FALSE(d.Polygon(nullptr, 3));
        EXPECT_FALSE(d.Polyline(pts, -1));
        // The first count is valid and the second is not. The body must hold nothing of the first
        // figure either, so all counts have to be checked before any output starts.
        const int negative[2] = {2, -1};
        EXPECT_FALSE(d.PolyPolygon(pts, negative, 2));
        EXPECT_FALSE(d.PolyPolyline(pts, negative, 2));
        // The sum of the two counts overflows an int, and the array holds only four points. The
        // call must be refused before the counts are added in an int or a point beyond the array
        // is read.
        const int huge[2] = {INT_MAX, INT_MAX};
        EXPECT_FALSE(d.PolyPolygon(pts, huge, 2));
        EXPECT_FALSE(d.PolyPolygon(pts, nullptr, 1));
        const int none[1] = {0};
        EXPECT_TRUE(d.PolyPolygon(pts, none, 1));
    });
    EXPECT_EQ(body, "0 0 m\n2 sw\n0 sj\n[ ] 0 sd\n1 0 0 sc\ns \n");
    // Far coordinates reach Ghostscript as numbers it reads.
    TempDir dir;
    const std::string eps = dir.File("far.eps");
    {
        QlPSGraphics d(eps.c_str(), 1000, 1000, 0, nullptr);
        PSDeviceObjects(d);
        d.Polygon(pts, 4);
        // The counts add up to the four points of the array, so the figure of three takes in the
        // far point while the first is a single point.
        const int counts[2] = {1, 3};
        d.PolyPolyline(pts, counts, 2);
    }
    cairo_surface_t* got = RenderEps(eps);
    ASSERT_NE(got, nullptr);
    cairo_surface_destroy(got);
}

TEST(QlPSGraphics, CopiesShareTheDocumentUntilTheLastGoes)
{
    TempDir dir;
    const std::string eps = dir.File("shared.eps");
    // The devices are made with new so that the test decides when each one goes. The document is
    // then let go in three steps: the first device, its copy, and the compatible one when it
    // changes files.
    auto* first = new QlPSGraphics(eps.c_str(), 1000, 1000, 0, nullptr);
    PSDeviceObjects(*first);
    auto* copy = new QlPSGraphics(*first);
    QlPSGraphics compatible;
    // A compatible device joins the document but gets no pen or brush sets, unlike a copy. That
    // difference is what makes its ellipse below write nothing.
    EXPECT_TRUE(compatible.CreateCompatibleGraphics(first));
    EXPECT_EQ(copy->GetWriter(), first->GetWriter());
    EXPECT_EQ(compatible.GetWriter(), first->GetWriter());
    // The copy's objects are its own, with the same sets.
    EXPECT_NE(copy->GetCurrentPen(), first->GetCurrentPen());
    EXPECT_EQ(copy->GetCurrentPen()->GetStyle(), 0);
    delete first;
    // Two devices still hold the document, so the end of the one that created it must not write
    // the trailer.
    EXPECT_EQ(ReadAll(eps).find("%%EOF"), std::string::npos);
    EXPECT_TRUE(copy->Rectangle(10, 20, 30, 10));
    delete copy;
    compatible.Ellipse(0, 0, 10, 10);  // no pen or brush set of its own: nothing
    // Moving to another file makes the compatible device leave the shared document. It is the last
    // one there, so the trailer is written by this call and the file can be read while the device
    // lives on.
    EXPECT_TRUE(compatible.NewFile(dir.File("other.eps").c_str(), 100, 100, 0, nullptr));
    const std::string document = ReadAll(eps);
    EXPECT_NE(document.find("10 10 20 10 rs\n"), std::string::npos) << document;
    EXPECT_NE(document.find("%%EOF"), std::string::npos);
    // The file was drawn on through several devices and ended by one that did not create it.
    // Rendering shows that it is still a complete document.
    cairo_surface_t* got = RenderEps(eps);
    ASSERT_NE(got, nullptr);
    cairo_surface_destroy(got);

    // A reference of another kind, or none, changes nothing.
    QlPSGraphics alone;
    EXPECT_TRUE(alone.CreateCompatibleGraphics(nullptr));
    EXPECT_EQ(alone.GetWriter(), nullptr);
}

TEST(QlPSGraphics, AssignmentTakesTheOtherDocument)
{
    TempDir dir;
    const std::string a = dir.File("a.eps"), b = dir.File("b.eps");
    {
        QlPSGraphics left(a.c_str(), 100, 100, 0, nullptr);
        PSDeviceObjects(left);
        const QlPoint tri[3] = {{0, 0}, {50, 0}, {0, 50}};
        left.Polygon(tri, 3);  // a point buffer of its own, freed by the assignment
        {
            QlPSGraphics right(b.c_str(), 100, 100, 0, nullptr);
            // After the assignment both devices share b.eps, and a.eps has lost its only one. The
            // latter must be ended here and not when "left" is destroyed.
            left = right;
            EXPECT_EQ(left.GetWriter(), right.GetWriter());
        }
        EXPECT_NE(ReadAll(a).find("%%EOF"), std::string::npos);  // its last device left it
        // "right" is gone at this point but "left" still holds b.eps, so it has no trailer until
        // the outer block ends.
        EXPECT_EQ(ReadAll(b).find("%%EOF"), std::string::npos);
    }
    EXPECT_NE(ReadAll(b).find("%%EOF"), std::string::npos);
}

TEST(QlPSGraphics, BindingToAFileByGraphicsData)
{
    TempDir dir;
    // The device hands back this very address later, so it keeps the pointer. The string is
    // therefore declared outside the device's block and outlives it.
    const QlString path(dir.File("bound.eps").c_str());
    {
        QlPSGraphics d;
        // Set before there is a file to write to. The ratio is remembered and written as "0.5 0.5
        // sl" once the device is bound.
        d.SetCoordRatio(2, 2);
        QlGraphics::QlGraphicsData data;
        data.m_nWidth = 400;
        data.m_nHeight = 200;
        // Kind 5 is what makes m_pDevice count as a file name; with kind 0 further down, the same
        // call leaves the binding alone.
        data.m_nDeviceKind = 5;
        data.m_pDevice = const_cast<QlString*>(&path);
        d.SetGraphicsData(data);
        ASSERT_NE(d.GetWriter(), nullptr);
        QlGraphics::QlGraphicsData back;
        d.GetGraphicsData(back);
        EXPECT_EQ(back.m_pDevice, &path);
        // Another kind keeps the file and the device pointer.
        data.m_nDeviceKind = 0;
        data.m_pDevice = nullptr;
        d.SetGraphicsData(data);
        d.GetGraphicsData(back);
        EXPECT_EQ(back.m_pDevice, &path);
    }
    const std::string document = ReadAll(path.Cstr());
    // The box follows the ratio: 400 / 2 * 0.283464 = 56.6928 and 200 / 2 * 0.283464 = 28.3464.
    EXPECT_NE(document.find("%%HiResBoundingBox: 0 0 56.6928 28.3464\n"), std::string::npos) << document;
    EXPECT_EQ(Body(document), "0.5 0.5 sl\n");
}

TEST(QlPSGraphics, BitsOfEachDepthAsRgb)
{
    QlPalette palette;
    palette.Add({10, 20, 30, 0});
    palette.Add({40, 50, 60, 0});
    // Pixels are packed from the high end of a byte: 0x40 is binary 01000000, so pixel 0 takes
    // entry 0 and pixel 1 entry 1. In the 16-bit row the low byte comes first: 0x1f 0xf8 is
    // 0xf81f, with red 31, green 0 and blue 31, which widen to 255, 0, 255. Rows of 24 and 32 bits
    // store blue first and are turned round, and the fourth byte of 32 is dropped.
    struct Case {
        int bits;
        std::vector<unsigned char> row;
        unsigned char rgb[6];
    } cases[] = {
        {1, {0x40, 0, 0, 0}, {10, 20, 30, 40, 50, 60}},
        {4, {0x01, 0, 0, 0}, {10, 20, 30, 40, 50, 60}},
        {4, {0x0f, 0, 0, 0}, {10, 20, 30, 0, 0, 0}},  // beyond the palette
        {8, {1, 0, 0, 0}, {40, 50, 60, 10, 20, 30}},
        {16, {0x1f, 0xf8, 0xe0, 0x07}, {255, 0, 255, 0, 255, 0}},
        {24, {1, 2, 3, 4, 5, 6, 0, 0}, {3, 2, 1, 6, 5, 4}},
        {32, {1, 2, 3, 9, 4, 5, 6, 9}, {3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        QlPSImage image;
        ASSERT_TRUE(image.Create(2, 2, 1, c.bits, palette, nullptr));
        image.SetBits(static_cast<unsigned int>(c.row.size()), c.row.data());
        QlImage::QlImageData data;
        image.GetImageData(data);
        PSDeviceTestDevice d;
        char rgb[16];
        // The filling marks bytes that were not written, so the cut rectangle below can be seen to
        // stop after its three bytes.
        std::memset(rgb, 0x55, sizeof rgb);
        EXPECT_EQ(d.GetBitsChar(data, 0, 0, 2, 1, rgb), 6) << c.bits;
        EXPECT_EQ(std::memcmp(rgb, c.rgb, 6), 0) << c.bits;
        // The rectangle is cut to the image.
        std::memset(rgb, 0x55, sizeof rgb);
        // Only one pixel remains of this rectangle: the width of 5 is cut to the single column
        // left, and a negative height is accepted. The next call lies wholly outside the image and
        // yields no bytes.
        EXPECT_EQ(d.GetBitsChar(data, 1, 1, 5, -5, rgb), 3) << c.bits;
        EXPECT_EQ(rgb[3], 0x55);
        EXPECT_EQ(d.GetBitsChar(data, -3, -3, 2, 2, rgb), 0) << c.bits;
        EXPECT_EQ(d.GetBitsChar(data, 0, 0, 2, 1, nullptr), 0);
    }
}

TEST(QlPSGraphics, ImagesOfBadRecords)
{
    const std::string body = PSDeviceBody([](PSDeviceTestDevice& d) {
        QlImage::QlImageData data;  // no pixels
        data.m_nWidth = 4;
        data.m_nHeight = 4;
        // A record with a size but no pixels counts as nothing to draw, which is a success and not
        // a failure.
        EXPECT_TRUE(d.StretchImage(0, 0, 10, 10, 0, 0, 4, 4, data));
        QlPSImage empty;
        ASSERT_TRUE(empty.Create(0, 3, 1, 24, QlPalette(), nullptr));
        empty.GetImageData(data);
        EXPECT_TRUE(d.StretchImage(0, 0, 10, 10, 0, 0, 4, 4, data));
        QlPSGraphics source;
        source.SelectImage(&empty);
        EXPECT_TRUE(d.DrawImage(0, 0, 10, 10, &source, 0, 0, 0));
        // No image at all is a failure, whereas the empty image selected before was a success.
        // Callers can tell the two apart by the result.
        source.SelectImage(nullptr);
        EXPECT_FALSE(d.DrawImage(0, 0, 10, 10, &source, 0, 0, 0));
        EXPECT_FALSE(d.DrawImage(0, 0, 10, 10, nullptr, 0, 0, 0));
    });
    EXPECT_EQ(body, "");
}

TEST(QlPSGraphics, RotateImageNeedsEqualDepths)
{
    PSDeviceTestDevice d;
    QlPSGraphics source;
    d.GetCurrentImage()->Create(4, 4, 1, 24, QlPalette(), nullptr);
    source.GetCurrentImage()->Create(4, 4, 1, 32, QlPalette(), nullptr);
    // Every size matches here, so only the depths, 24 against 32, can be the reason for the
    // refusal.
    EXPECT_FALSE(d.RotateImage(0, 0, 4, 4, 90, &source, 0, 0, 4, 4, 0));
    source.GetCurrentImage()->Create(4, 4, 1, 24, QlPalette(), nullptr);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            source.GetCurrentImage()->SetPixel(x, y, 0x0000ffu);
        }
    }
    // The result goes into the device's current image, so this works although the device has no
    // document.
    EXPECT_TRUE(d.RotateImage(0, 0, 4, 4, 90, &source, 0, 0, 4, 4, 0));
    int red = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            red += d.GetCurrentImage()->GetPixel(x, y) == 0x0000ffu ? 1 : 0;
        }
    }
    // The bound leaves room for how the turned square falls on the pixel grid: 9 of 16 pixels
    // still pass if one row and one column at the edge stay unpainted, since 3 * 3 = 9.
    EXPECT_GE(red, 9);
    QlPSGraphics bare;
    bare.SelectImage(nullptr);
    EXPECT_FALSE(d.RotateImage(0, 0, 4, 4, 90, &bare, 0, 0, 4, 4, 0));
}

TEST(QlPSGraphics, TextExtent)
{
    QlPSGraphics d;
    d.GetCurrentFont()->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset);
    // Each character counts as half the height, 20 units for a height of 40, and the width is that
    // of the longest line. "ab\r\nxyz" gives 3 * 20 = 60 by 2 * 40 = 80. A trailing break opens
    // another line, and an empty text still has one. "\r" alone breaks a line, while "\n" alone
    // counts as a character, so "a\nb" is 60 wide and 40 high.
    struct Case {
        const char* text;
        int cx, cy;
    } cases[] = {{"ab\r\nxyz", 60, 80}, {"", 0, 40}, {"abc", 60, 40}, {"ab\r\n", 40, 80}, {"\r\nab", 40, 80},
                 {"a\rb\rc", 20, 120}, {"a\nb", 60, 40}};
    for (const Case& c : cases) {
        const QlSize s = d.GetTextExtent(c.text);
        EXPECT_EQ(s.cx, c.cx) << c.text;
        EXPECT_EQ(s.cy, c.cy) << c.text;
    }
    d.SetCoordRatio(2, 4);
    d.SetMapMode(1);
    // Outside map mode 0 the extent is divided by the ratios: 60 / 2 = 30 and 80 / 4 = 20.
    const QlSize s = d.GetTextExtent("ab\r\nxyz");
    EXPECT_EQ(s.cx, 30);
    EXPECT_EQ(s.cy, 20);
    // Long texts and large fonts saturate.
    d.GetCurrentFont()->Create("Arial", 1000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset);
    d.SetCoordRatio(1, 1);
    // 100000 characters of 500000 units each come to 5 * 10^10, far beyond an int.
    EXPECT_EQ(d.GetTextExtent(QlString('x', 100000)).cx, INT_MAX);
}

TEST(QlPSGraphics, TextFontsAndEscapes)
{
    // Bytes above ASCII are written as octal escapes: 0xd6 0xd0 becomes \326\320. The same byte
    // 0xe9 chooses a different font by charset, being a Latin letter in the Turkish one and a
    // Cyrillic letter in the Russian one. The Turkish case comes again after the Russian one to
    // show that the choice does not carry over from text to text.
    struct Case {
        const char* name;
        const char* face;
        int charset;
        const char* text;
        const char* font;
        const char* shown;
    } cases[] = {
        {"unmapped face", "No Such Face", QlTextCodec::TurkishCharset, "Ab", "/Times-Roman", "(Ab)"},
        {"mapped face", "Arial", QlTextCodec::TurkishCharset, "Ab", "/Helvetica", "(Ab)"},
        {"Chinese", "No Such Face", QlTextCodec::GB2312Charset, "\xd6\xd0", "/SimSun", "(\\326\\320)"},
        {"Latin letter", "No Such Face", QlTextCodec::TurkishCharset, "\xe9", "/Times-Roman", "(\\351)"},
        {"Cyrillic letter", "No Such Face", QlTextCodec::RussianCharset, "\xe9", "/SimSun", "(\\351)"},
        {"Latin letter after Cyrillic", "No Such Face", QlTextCodec::TurkishCharset, "\xe9", "/Times-Roman",
         "(\\351)"},
        {"parenthesis", "No Such Face", QlTextCodec::TurkishCharset, "a(b", "/Times-Roman", "(a\\(b)"},
    };
    for (const Case& c : cases) {
        const std::string body = PSDeviceBody([&](PSDeviceTestDevice& d) {
            d.GetCurrentFont()->Create(c.face, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       static_cast<QlTextCodec::Charset>(c.charset));
            // The transparent mode keeps the background box out of the body.
            d.SetBackMode(1);
            EXPECT_TRUE(d.TextOut(100, 200, c.text, QlTextStyle()));
        });
        EXPECT_NE(body.find(c.font), std::string::npos) << c.name << "\n" << body;
        EXPECT_NE(body.find(std::string(c.shown) + " 0 -20 talc\n"), std::string::npos) << c.name << "\n" << body;
        // The text is drawn around a shifted origin, and the shift is undone by its exact
        // opposite. If the second matrix were not written, everything drawn later would be moved
        // by 100 and 200.
        EXPECT_NE(body.find("[ 1 0 0 1 100 200 ] cc\n"), std::string::npos) << c.name;
        EXPECT_NE(body.find("[ 1 0 0 1 -100 -200 ] cc\n"), std::string::npos) << c.name;
    }
}

TEST(QlPSGraphics, TextDecorations)
{
    // A shadow on a transparent device: the text twice, grey first and 7
    // units off.
    std::string body = PSDeviceBody([](PSDeviceTestDevice& d) {
        // The last flag before the charset is the shadow; halo, strike-out and underline are the
        // ones before it, going backwards.
        d.GetCurrentFont()->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, QlTextCodec::TurkishCharset);
        d.SetBackMode(1);
        d.TextOut(100, 200, "Ab", QlTextStyle());
        EXPECT_TRUE(d.GetCurrentFont()->IsShadow());
    });
    EXPECT_EQ(PSDeviceCount(body, " talc\n"), 2u) << body;
    const size_t shadow = body.find("[ 1 0 0 1 107 193 ] cc"), text = body.find("[ 1 0 0 1 100 200 ] cc");
    // A failed search gives npos, the largest size_t, so an absent shadow fails here too. The
    // order matters because later painting covers earlier: a shadow drawn second would lie over
    // the text.
    EXPECT_LT(shadow, text);
    EXPECT_LT(shadow, body.find("0.5 sg"));
    EXPECT_LT(body.find("0.5 sg"), text);

    // Underline: a bar Eh/20 high at -Eh 19/20, and the flag set again.
    body = PSDeviceBody([](PSDeviceTestDevice& d) {
        d.GetCurrentFont()->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, QlTextCodec::TurkishCharset);
        d.SetBackMode(1);
        d.TextOut(0, 0, "Ab", QlTextStyle());
        EXPECT_TRUE(d.GetCurrentFont()->IsUnderline());
        EXPECT_TRUE(d.GetCurrentFont()->IsStrikeOut());
    });
    // For a height of 40 the underline lies at -40 * 19 / 20 = -38 and the strike-out at -40 * 12
    // / 20 = -24, both 40 / 20 = 2 high. The width is left to the interpreter, which works out
    // "(Ab) tw" with the font it really uses.
    EXPECT_NE(body.find(" 0 -38  (Ab) tw -2 rf\n"), std::string::npos) << body;
    EXPECT_NE(body.find(" 0 -24  (Ab) tw -2 rf\n"), std::string::npos) << body;

    // An opaque device: the box before the text, in the background colour.
    body = PSDeviceBody([](PSDeviceTestDevice& d) {
        d.GetCurrentFont()->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::TurkishCharset);
        // The back mode is left at its default, 2, so the box is drawn. 0x0000ff is red and
        // appears as "1 0 0 sc" inside the "x" and "y" pair.
        d.SetBackColor(0x0000ffu);
        d.TextOut(0, 0, "Ab", QlTextStyle());
    });
    EXPECT_NE(body.find("x \n 1 0 0 sc\n 0 0  (Ab) tw -40 rf\n y\n"), std::string::npos) << body;
    // The box is opaque, so it has to come before the text or it would hide it.
    EXPECT_LT(body.find(" rf\n"), body.find(" talc\n"));

    // A halo on a transparent device outlines the text.
    body = PSDeviceBody([](PSDeviceTestDevice& d) {
        d.GetCurrentFont()->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, QlTextCodec::TurkishCharset);
        d.SetBackMode(1);
        d.SetBackColor(0x00ff00u);
        d.TextOut(0, 0, "Ab", QlTextStyle());
    });
    EXPECT_NE(body.find(" talch\n"), std::string::npos) << body;
}

TEST(QlPSGraphics, HostileTextsAndFontsGiveDocumentsGhostscriptReads)
{
    std::string every;
    // Starts at 1 because the text is passed on as a C string, which a zero byte would end.
    for (int c = 1; c < 256; ++c) {
        every += static_cast<char>(c);
    }
    struct Case {
        int height;
        QlString text;
    } cases[] = {{0, every.c_str()}, {-30, every.c_str()}, {1000000, every.c_str()}, {40, QlString('W', 100000)},
                 {40, ""}};
    for (const Case& c : cases) {
        // Names the height and length of the text in any failure inside the loop, since the texts
        // themselves hold unprintable bytes.
        SCOPED_TRACE("height " + std::to_string(c.height) + ", " + std::to_string(c.text.GetLength()) + " bytes");
        TempDir dir;
        const std::string eps = dir.File("text.eps");
        {
            QlPSGraphics d(eps.c_str(), 1000, 1000, 0, nullptr);
            // Every decoration, but for the long text (each one is a pass of
            // Ghostscript over its characters).
            const unsigned char on = c.text.GetLength() < 1000 ? 1 : 0;
            d.GetCurrentFont()->Create("Arial", c.height, 0, 0, 450, 0, 1, 0, on, on, on, on,
                                       QlTextCodec::TurkishCharset);
            d.SetBackMode(1);
            EXPECT_TRUE(d.TextOut(100, 500, c.text, QlTextStyle()));
            // The second pass draws the same text in opaque mode, so the background box is
            // rendered along with the decorations as well.
            if (c.text.GetLength() < 1000) {
                d.SetBackMode(2);
                EXPECT_TRUE(d.TextOut(100, 500, c.text, QlTextStyle()));
            }
        }
        // Rendered after the block has ended the device, as the trailer is written only then. A
        // surface that is not null means the document could be read.
        cairo_surface_t* got = RenderEps(eps);
        ASSERT_NE(got, nullptr);
        cairo_surface_destroy(got);
    }
}

TEST(QlPSGraphics, ALeakedDeviceLeavesTheProcessToEnd)
{
    // A device never deleted: the process ends as usual, its document
    // holds what was drawn and no trailer.
    TempDir dir;
    const std::string eps = dir.File("leaked.eps");
    // A child process is used because the end of a process is what is tested, and the test program
    // itself has to go on to judge it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Held by a plain pointer, so no destructor runs for the device when the process ends.
        // Only what had reached the file by then can be found in it.
        static QlPSGraphics* kept = new QlPSGraphics(eps.c_str(), 100, 100, 0, nullptr);
        PSDeviceObjects(*kept);
        kept->Rectangle(10, 20, 30, 10);
        // std::exit runs the exit handlers and the destructors of static objects, which is where a
        // device left over could do harm. It also keeps the child from returning into the test
        // runner. Local objects are not destroyed, so the directory stays for the parent.
        std::exit(0);
    }
    int status = 0;
    // The file may be read only after the child has ended. A child killed by a signal is caught by
    // the WIFEXITED check that follows.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string document = ReadAll(eps);
    EXPECT_NE(document.find("10 10 20 10 rs\n"), std::string::npos) << document;
    EXPECT_EQ(document.find("%%EOF"), std::string::npos);
}
