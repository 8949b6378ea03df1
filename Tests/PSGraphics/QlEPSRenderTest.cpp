// Documents of the EPS writer rendered by Ghostscript, compared pixel by
// pixel with Cairo drawing the same figures in the same device space, and
// texts compared with a PostScript program of the test's own.
#include "PSGraphicsTestSupport.h"
#include "QlEPSWriter.h"
#include "QlPSGraphics.h"
#include "QlPSObjects.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using Qel::QlEPSAttributes;
using Qel::QlEPSWriter;
using namespace PSGraphicsTest;

namespace {

constexpr float kRenderTestBox = 1000;  // writer units: 283 points square

// Pixels at edges may differ between the two renderers; a figure that is
// wrong differs in thousands.
constexpr int kRenderTestEdgePixels = 80;

// One figure given twice, in the same writer units with y upwards: once through the writer and
// once through Cairo. The name also goes into the file names of saved images, so it must not hold
// a slash.
struct RenderTestCase {
    const char* name;
    std::function<void(QlEPSWriter&)> write;
    std::function<void(cairo_t*)> draw;
};

// Writes the figure, renders it and returns the pixels that differ from
// the Cairo drawing (-1 when Ghostscript failed).
int RenderTestCompare(const RenderTestCase& c)
{
    TempDir dir;
    const std::string eps = dir.File("figure.eps");
    QlEPSWriter w;
    if (!w.Open(eps.c_str(), 0, 0, kRenderTestBox, kRenderTestBox, false)) {
        return -1;
    }
    c.write(w);
    // The file has to be finished before Ghostscript reads it.
    if (!w.Finalize()) {
        return -1;
    }
    cairo_surface_t* got = RenderEps(eps);
    if (!got) {
        return -1;
    }
    // A writer unit is 1/254 inch, so 1000 units are 1000 * 72 / 254 = 283.46 points, which gives
    // 283 pixels at 72 dpi.
    EXPECT_EQ(cairo_image_surface_get_width(got), 283);
    EXPECT_EQ(cairo_image_surface_get_height(got), 283);
    cairo_surface_t* want = Reference(got, c.draw);
    const int bad = Mismatches(got, want);
    // Both images are kept for looking at when the figure fails, for example
    // /tmp/qleps-hatch-gs.png beside /tmp/qleps-hatch-cairo.png.
    if (bad > kRenderTestEdgePixels) {
        cairo_surface_write_to_png(got, ("/tmp/qleps-" + std::string(c.name) + "-gs.png").c_str());
        cairo_surface_write_to_png(want, ("/tmp/qleps-" + std::string(c.name) + "-cairo.png").c_str());
    }
    cairo_surface_destroy(got);
    cairo_surface_destroy(want);
    return bad;
}

// Writer units of a length in device pixels at 72 dpi.
float RenderTestPx(double pixels)
{
    // At 72 dpi a pixel is a point, so dividing by the points per unit is enough: 14 pixels are
    // about 49.39 units.
    return static_cast<float>(pixels / QlEPSWriter::kScale);
}

// Draws the lines of a pattern inside the box with corners (x0, y0) and (x1, y1). The callback
// just adds moves and lines, which may run past the box because the clip cuts them; one stroke
// then paints them together. Save and restore keep the clip and width from reaching later drawing.
// The colour is the caller's: the two hatch figures set none and count on black being current.
void RenderTestLines(cairo_t* cr, double x0, double y0, double x1, double y1, double width,
                     const std::function<void(cairo_t*)>& lines)
{
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_set_line_width(cr, width);
    lines(cr);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

TEST(QlEPSRender, FiguresAgreeWithCairo)
{
    const QlEPSAttributes n;
    const RenderTestCase cases[] = {
        {"filled-path",
         [n](QlEPSWriter& w) {
             // The order for a path is StartPath, the segments, UsePath, EndPath. The first
             // argument of UsePath selects its use, as the Cairo halves show: 0 fills by winding,
             // 1 fills even-odd, 2 strokes and 4 clips.
             w.StartPath();
             w.AddMove(100, 100);
             w.AddLine(900, 150);
             w.AddLine(500, 850);
             w.CloseSubpath();
             w.UsePath(0, n.Color(1, 0, 0));
             w.EndPath();
         },
         [](cairo_t* cr) {
             cairo_move_to(cr, 100, 100);
             cairo_line_to(cr, 900, 150);
             cairo_line_to(cr, 500, 850);
             cairo_close_path(cr);
             cairo_set_source_rgb(cr, 1, 0, 0);
             cairo_fill(cr);
         }},
        {"even-odd-path",
         [n](QlEPSWriter& w) {
             w.StartPath();
             w.AddMove(100, 100);
             w.AddLine(900, 100);
             w.AddLine(900, 900);
             w.AddLine(100, 900);
             w.CloseSubpath();
             // The inner square runs the same way round as the outer one, so the winding rule
             // would fill it. The hole appears only under even-odd.
             w.AddMove(300, 300);
             w.AddLine(700, 300);
             w.AddLine(700, 700);
             w.AddLine(300, 700);
             w.CloseSubpath();
             w.UsePath(1, n.Color(0, 0.5f, 0));
             w.EndPath();
         },
         [](cairo_t* cr) {
             cairo_rectangle(cr, 100, 100, 800, 800);
             cairo_rectangle(cr, 300, 300, 400, 400);
             cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
             // The written 0.5 is 127.5 of 255 and is expected to be rendered as 128, so Cairo
             // gets that exact level.
             cairo_set_source_rgb(cr, 0, 128 / 255.0, 0);
             cairo_fill(cr);
         }},
        {"stroked-path",
         [n](QlEPSWriter& w) {
             w.StartPath();
             w.AddMove(100, 200);
             w.AddLine(800, 300);
             w.AddCurve(900, 500, 500, 900, 200, 700);
             w.UsePath(2, n.LineWidth(20).Color(0, 0, 1).LineJoin(1));
             w.EndPath();
         },
         [](cairo_t* cr) {
             cairo_move_to(cr, 100, 200);
             cairo_line_to(cr, 800, 300);
             cairo_curve_to(cr, 900, 500, 500, 900, 200, 700);
             cairo_set_line_width(cr, 20);
             cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
             cairo_set_source_rgb(cr, 0, 0, 1);
             cairo_stroke(cr);
         }},
        {"ellipse",
         [n](QlEPSWriter& w) {
             w.StartPath();
             w.AddEllipse(500, 450, 350, 150, 30);
             w.UsePath(0, n.Color(1, 0.5f, 0));
             w.EndPath();
         },
         [](cairo_t* cr) {
             cairo_save(cr);
             // Cairo has no ellipse, so a unit circle is drawn under a changed matrix. The scale
             // must come last in the code to act first on the circle; otherwise the radii would
             // not follow the rotated axes. Restoring the matrix leaves the finished path in
             // place.
             cairo_translate(cr, 500, 450);
             cairo_rotate(cr, 30 * M_PI / 180);
             cairo_scale(cr, 350, 150);
             cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
             cairo_restore(cr);
             cairo_set_source_rgb(cr, 1, 128 / 255.0, 0);
             cairo_fill(cr);
         }},
        {"rectangles",
         [n](QlEPSWriter& w) {
             w.FillRectangle(100, 100, 400, 300, n.Color(0, 1, 0));
             w.DrawRectangle(300, 300, 500, 500, n.LineWidth(15).Color(0, 0, 0));
             // An unset colour leaves the current one, so this rectangle is black from the outline
             // drawn just before.
             w.FillRectangle(600, 50, 300, 200, n);
         },
         [](cairo_t* cr) {
             cairo_set_source_rgb(cr, 0, 1, 0);
             cairo_rectangle(cr, 100, 100, 400, 300);
             cairo_fill(cr);
             cairo_set_source_rgb(cr, 0, 0, 0);
             cairo_set_line_width(cr, 15);
             cairo_rectangle(cr, 300, 300, 500, 500);
             cairo_stroke(cr);
             cairo_rectangle(cr, 600, 50, 300, 200);
             cairo_fill(cr);
         }},
        {"clip",
         [n](QlEPSWriter& w) {
             w.GSave();
             // Clips intersect: the blue fill covers the whole page but may show only where this
             // rectangle and the circle of radius 400 overlap.
             w.ClipRectangle(200, 200, 400, 300);
             w.StartPath();
             w.AddEllipse(500, 500, 400, 400, 0);
             // A lone move after the ellipse encloses nothing and must not change the clip.
             w.AddMove(0, 0);
             w.UsePath(4, n);
             w.EndPath();
             w.FillRectangle(0, 0, 1000, 1000, n.Color(0, 0, 1));
             w.GRestore();
             // This square lies outside the clip, so it is seen only if GRestore has lifted it.
             w.FillRectangle(700, 700, 200, 200, n.Color(1, 0, 0));
         },
         [](cairo_t* cr) {
             cairo_save(cr);
             cairo_rectangle(cr, 200, 200, 400, 300);
             cairo_clip(cr);
             cairo_arc(cr, 500, 500, 400, 0, 2 * M_PI);
             cairo_clip(cr);
             cairo_set_source_rgb(cr, 0, 0, 1);
             cairo_paint(cr);
             cairo_restore(cr);
             cairo_set_source_rgb(cr, 1, 0, 0);
             cairo_rectangle(cr, 700, 700, 200, 200);
             cairo_fill(cr);
         }},
        // Tiles of a whole number of device pixels (14 at 72 dpi): a renderer
        // may round a tile's step to the pixel grid.
        {"hatch",
         [n](QlEPSWriter& w) {
             w.FillRectangle(100, 100, 800, 800, n.HatchPattern(RenderTestPx(3), RenderTestPx(11), 0).Color(0, 0, 0));
         },
         [](cairo_t* cr) {
             RenderTestLines(cr, 100, 100, 900, 900, RenderTestPx(3), [](cairo_t* c) {
                 for (int k = 0; k < 30; ++k) {
                     // Tiles start at the page origin, not at the rectangle. In a tile of 3 + 11 =
                     // 14 pixels the line's centre is 14 - 1.5 = 12.5 from the bottom. Thirty
                     // lines reach 420 pixels, past the 283 of the page.
                     cairo_move_to(c, 0, RenderTestPx(12.5 + 14 * k));
                     cairo_line_to(c, 1000, RenderTestPx(12.5 + 14 * k));
                 }
             });
         }},
        {"cross",
         [n](QlEPSWriter& w) {
             w.FillRectangle(100, 100, 800, 800,
                             n.PatternBackground(1, 1, 0).CrossPattern(RenderTestPx(3), RenderTestPx(11)).Color(1, 0, 0));
         },
         [](cairo_t* cr) {
             cairo_set_source_rgb(cr, 1, 1, 0);
             cairo_rectangle(cr, 100, 100, 800, 800);
             cairo_fill(cr);
             cairo_set_source_rgb(cr, 1, 0, 0);
             RenderTestLines(cr, 100, 100, 900, 900, RenderTestPx(3), [](cairo_t* c) {
                 for (int k = 0; k < 30; ++k) {
                     cairo_move_to(c, 0, RenderTestPx(12.5 + 14 * k));
                     cairo_line_to(c, 1000, RenderTestPx(12.5 + 14 * k));
                     // Vertical lines sit at the left of the tile, half a width in: 3 / 2 = 1.5.
                     cairo_move_to(c, RenderTestPx(1.5 + 14 * k), 0);
                     cairo_line_to(c, RenderTestPx(1.5 + 14 * k), 1000);
                 }
             });
         }},
        {"diagonal",
         [n](QlEPSWriter& w) { w.FillRectangle(100, 100, 800, 800, n.DiagonalPattern(10, 60).Color(0, 0, 1)); },
         [](cairo_t* cr) {
             const double a = 70 * std::sqrt(2.0);
             cairo_set_source_rgb(cr, 0, 0, 1);
             RenderTestLines(cr, 100, 100, 900, 900, 10, [a](cairo_t* c) {
                 for (int k = -20; k < 20; ++k) {
                     cairo_move_to(c, -1000, -1000 + k * a);
                     cairo_line_to(c, 2000, 2000 + k * a);
                     cairo_move_to(c, -1000, 1000 + k * a);
                     cairo_line_to(c, 2000, -2000 + k * a);
                 }
             });
         }},
        {"hatch-slanted",
         [n](QlEPSWriter& w) { w.FillRectangle(100, 100, 800, 800, n.HatchPattern(10, 60, 135).Color(0, 0, 0)); },
         [](cairo_t* cr) {
             const double a = 70 * std::sqrt(2.0);
             RenderTestLines(cr, 100, 100, 900, 900, 10, [a](cairo_t* c) {
                 for (int k = -20; k < 20; ++k) {
                     cairo_move_to(c, -1000, 1000 + k * a);
                     cairo_line_to(c, 2000, -2000 + k * a);
                 }
             });
         }},
        {"rotated-scaled-group",
         [n](QlEPSWriter& w) {
             w.GSave();
             // Each transform acts within the one before it, as in Cairo, so the order matters:
             // the 200 by 600 rectangle becomes 400 by 300 along axes turned by 30 degrees.
             w.Rotate(30);
             w.Scale(2, 0.5f);
             w.FillRectangle(100, 100, 200, 600, n.Color(0.5f, 0, 0.5f));
             w.GRestore();
             // Order a, b, c, d, tx, ty: x becomes x + 0.5 * y + 500 and y becomes y + 100, so the
             // corner (0, 200) lands on (600, 300).
             const float m[6] = {1, 0, 0.5f, 1, 500, 100};
             w.GSave();
             w.Concat(m);
             w.FillRectangle(0, 0, 200, 200, n.Color(0, 0, 0));
             w.GRestore();
         },
         [](cairo_t* cr) {
             cairo_save(cr);
             cairo_rotate(cr, 30 * M_PI / 180);
             cairo_scale(cr, 2, 0.5);
             cairo_rectangle(cr, 100, 100, 200, 600);
             cairo_restore(cr);
             cairo_set_source_rgb(cr, 128 / 255.0, 0, 128 / 255.0);
             cairo_fill(cr);
             cairo_matrix_t m;
             cairo_matrix_init(&m, 1, 0, 0.5, 1, 500, 100);
             cairo_save(cr);
             cairo_transform(cr, &m);
             cairo_rectangle(cr, 0, 0, 200, 200);
             cairo_restore(cr);
             cairo_set_source_rgb(cr, 0, 0, 0);
             cairo_fill(cr);
         }},
    };
    for (const RenderTestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int bad = RenderTestCompare(c);
        // A failed run returns -1, which the upper limit alone would accept.
        EXPECT_GE(bad, 0);
        EXPECT_LE(bad, kRenderTestEdgePixels);
    }
}

TEST(QlEPSRender, ImageBytesComeBackFromGhostscript)
{
    // 8 by 6 pixels of varied bytes, zero groups among them, drawn 20 device
    // pixels a side: the centre of each cell holds the pixel's bytes.
    const int iw = 8, ih = 6;
    std::vector<unsigned char> rgb(iw * ih * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = static_cast<unsigned char>((i * 89 + 7) % 256);
    }
    // Bytes 12 to 23 are pixels 4 to 7 of the first row, so its right half is black.
    for (size_t i = 12; i < 24; ++i) {
        rgb[i] = 0;
    }
    TempDir dir;
    const std::string eps = dir.File("image.eps");
    QlEPSWriter w;
    ASSERT_TRUE(w.Open(eps.c_str(), 0, 0, kRenderTestBox, kRenderTestBox, false));
    const float cell = 20 / QlEPSWriter::kScale;
    w.DrawImage(0, 0, iw, ih, iw * cell, ih * cell, 8, reinterpret_cast<const char*>(rgb.data()));
    ASSERT_TRUE(w.Finalize());
    cairo_surface_t* got = RenderEps(eps);
    ASSERT_NE(got, nullptr);
    const int h = cairo_image_surface_get_height(got);
    for (int row = 0; row < ih; ++row) {
        for (int col = 0; col < iw; ++col) {
            const unsigned char* p = &rgb[(row * iw + col) * 3];
            const unsigned int want = (p[0] << 16) | (p[1] << 8) | p[2];
            // Rows from the top: row 0 is the highest of the image.
            const int y = h - ih * 20 + row * 20 + 10;
            // Sampling ten pixels from the cell's edges keeps border rounding out, so equality can
            // be exact. The first pixel has the bytes 7, 96 and 185, hence 0x0760b9; with a page
            // 283 high its row is 283 - 120 + 10 = 173.
            EXPECT_EQ(Pixel(got, col * 20 + 10, y), want) << row << "," << col;
        }
    }
    cairo_surface_destroy(got);
}

TEST(QlEPSRender, BoundingBoxHoldsTheDrawing)
{
    TempDir dir;
    const std::string eps = dir.File("box.eps");
    QlEPSWriter w;
    ASSERT_TRUE(w.Open(eps.c_str(), 100, 100, 900, 900, false));
    w.FillRectangle(200, 300, 500, 400, QlEPSAttributes().Color(1, 0, 0));
    w.PrintText(300, 500, 0, "Box", QlEPSAttributes().Font("Helvetica", 100));
    ASSERT_TRUE(w.Finalize());
    // The bbox device paints no image; it reports the extent of the marks on the error stream,
    // which is why the result is searched for in r.errors.
    GsResult r = RunGs(eps, "bbox", "/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const size_t at = r.errors.find("%%HiResBoundingBox:");
    ASSERT_NE(at, std::string::npos) << r.errors;
    ASSERT_EQ(std::sscanf(r.errors.c_str() + at, "%%%%HiResBoundingBox: %f %f %f %f", &x0, &y0, &x1, &y1), 4);
    const float k = QlEPSWriter::kScale;
    EXPECT_GE(x0, 100 * k);
    EXPECT_GE(y0, 100 * k);
    EXPECT_LE(x1, 900 * k);
    EXPECT_LE(y1, 900 * k);
    // The text starts to the right of and above the rectangle's lower left corner, so the
    // rectangle alone sets these two limits.
    EXPECT_NEAR(x0, 200 * k, 1.5);
    EXPECT_NEAR(y0, 300 * k, 1.5);
}

// The device keeps PostScript's axis: a larger y is higher on the page. A
// brush's hatch, drawn at 254 dpi (a writer unit a pixel), leaves gaps.
TEST(QlEPSRender, DeviceShapesUprightAndHatchesOpen)
{
    TempDir dir;
    const std::string eps = dir.File("device.eps");
    {
        // The device is confined to this block because no closing call is made: the document has
        // to be complete once d is destroyed, before RenderEps reads it.
        Qel::QlPSGraphics d(eps.c_str(), 400, 300, 0, nullptr);
        ASSERT_TRUE(d.GetCurrentPen()->Create(5, 1, 0, 0, 0));
        // The colour holds red in its low byte, so 0x0000ff is the red that reads back as 0xff0000
        // from a pixel.
        ASSERT_TRUE(d.GetCurrentBrush()->Create(0, 0x0000ffu, 255, 0, Qel::QlSize(), nullptr));
        const Qel::QlPoint corner[3] = {{20, 280}, {140, 280}, {20, 180}};  // the right angle upper left
        EXPECT_TRUE(d.Polygon(corner, 3));
        ASSERT_TRUE(d.GetCurrentBrush()->Create(6, 0, 255, 0, Qel::QlSize(), nullptr));  // horizontal lines
        // The arguments are two corners, not a size: x from 200 to 380 and y from 50 to 250, which
        // are image rows 50 to 250 on a page 300 high.
        EXPECT_TRUE(d.Rectangle(200, 250, 380, 50));
    }
    cairo_surface_t* got = RenderEps(eps, nullptr, 254);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(cairo_image_surface_get_width(got), 400);
    ASSERT_EQ(cairo_image_surface_get_height(got), 300);
    cairo_surface_t* want = Reference(
        got,
        [](cairo_t* cr) {
            cairo_move_to(cr, 20, 280);
            cairo_line_to(cr, 140, 280);
            cairo_line_to(cr, 20, 180);
            cairo_close_path(cr);
            cairo_set_source_rgb(cr, 1, 0, 0);
            cairo_fill(cr);
        },
        254);
    // Comparing columns up to 190 leaves out the hatched rectangle, which the Cairo drawing lacks.
    EXPECT_LE(Mismatches(got, want, 48, 0, 0, 190, 300), kRenderTestEdgePixels);
    // Image row 25 is y = 275, just inside the right angle at (20, 280); a page drawn upside down
    // would swap this pixel with the next one. At x = 130 the slanted side is at y = 271.7, so y =
    // 275 is still red and y = 190 is white.
    EXPECT_EQ(Pixel(got, 25, 25), 0xff0000u);     // image rows from the top
    EXPECT_EQ(Pixel(got, 25, 275), 0xffffffu);
    EXPECT_EQ(Pixel(got, 130, 25), 0xff0000u);
    EXPECT_EQ(Pixel(got, 130, 110), 0xffffffu);
    int painted = 0, open = 0;
    // The scan stays 5 pixels inside the rectangle. Pure black and pure white are counted apart,
    // and blended edge pixels go into neither count.
    for (int y = 55; y < 245; ++y) {
        for (int x = 205; x < 375; ++x) {
            const unsigned int v = Pixel(got, x, y);
            painted += v == 0 ? 1 : 0;
            open += v == 0xffffffu ? 1 : 0;
        }
    }
    const int all = 190 * 170;
    // Of 32300 pixels, more than 8075 must be white, which a solid fill fails, and more than 5383
    // black, which an empty one fails.
    EXPECT_GT(open, all / 4) << painted;
    EXPECT_GT(painted, all / 6) << open;
    cairo_surface_destroy(got);
    cairo_surface_destroy(want);
}
