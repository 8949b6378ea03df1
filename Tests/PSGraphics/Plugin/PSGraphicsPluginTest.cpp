// The PostScript back-end as an application uses it: the graphics manager
// loads VrPSGraphics200.qlx beside a test back-end of type 1 (outline.qlx,
// whose device gives known text outlines), a device of type 4 is bound to a
// file by its graphics data, draws, and is deleted; Ghostscript renders the
// document, compared with Cairo drawing the same figures (texts with a
// PostScript program of the test's own).
#include "Graphics/QlGraphics.h"
#include "Graphics/QlGraphicsManager.h"
#include "PSGraphicsTestSupport.h"

#include "Base/QlToolkit.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;
using namespace PSGraphicsTest;

namespace {

// The manager's list of back-ends.
class PluginTestManager : public QlGraphicsManager {
public:
    // Naming the member through the derived class is what lets a test reach it when it is
    // protected. The expression still has the type of a pointer to a member of the base, so it
    // applies to g_GraphicsManager, which is no PluginTestManager. The result is a reference to
    // the live list: removing an entry takes that back-end away from the manager itself.
    static QlArray<QlGraphicsDefine*>& Global() { return g_GraphicsManager.*(&PluginTestManager::m_arrDefines); }
};

// Deletes through the static type T. The manager hands out base pointers such as QlGraphics*, so a
// derived object is destroyed correctly through its base's virtual destructor.
template <class T>
struct PluginTestDeleter {
    void operator()(T* p) const { delete p; }
};
template <class T>
using PluginTestPtr = std::unique_ptr<T, PluginTestDeleter<T>>;

// A device of the current type bound to a document of the given size.
PluginTestPtr<QlGraphics> PluginTestDevice(const QlString& path, int width, int height)
{
    // Type 0 asks for the current type, so the caller must have called SetCurGraphicsType(4)
    // before. The EXPECT below does not leave the function: on failure a null pointer comes back,
    // and the caller has to deal with it.
    PluginTestPtr<QlGraphics> device(QlGraphicsManager::NewGraphics(0));
    EXPECT_NE(device, nullptr);
    if (device) {
        QlGraphics::QlGraphicsData data;
        data.m_nWidth = width;
        data.m_nHeight = height;
        data.m_nDeviceKind = 5;
        // The device gets the address of the caller's string, not a copy made here. The tests
        // therefore declare the path outside the block that holds the device, so that it outlives
        // the device.
        data.m_pDevice = const_cast<QlString*>(&path);
        device->SetGraphicsData(data);
    }
    return device;
}

// Objects made by the manager and selected for the time of a drawing.
struct PluginTestObjects {
    // Creates the objects with the current type and keeps what the device had selected before. The
    // device is held by reference, so this object has to be declared after the device and go
    // before it.
    explicit PluginTestObjects(QlGraphics& device) : d(device)
    {
        pen.reset(QlGraphicsManager::NewPen(0));
        brush.reset(QlGraphicsManager::NewBrush(0));
        font.reset(QlGraphicsManager::NewFont(0));
        oldPen = d.SelectPen(pen.get());
        oldBrush = d.SelectBrush(brush.get());
        oldFont = d.SelectFont(font.get());
    }
    // The body of a destructor runs before the members are destroyed. The old pen, brush and font
    // are therefore back in the device before the unique pointers delete the ones made here;
    // otherwise the device would be left with pointers to dead objects.
    ~PluginTestObjects()
    {
        d.SelectPen(oldPen);
        d.SelectBrush(oldBrush);
        d.SelectFont(oldFont);
    }
    // Creates the pen anew while it stays selected, without a second SelectPen, so a test can
    // change pens between two figures. The defaults 2 and 2 are the flat cap and the mitre join,
    // as the table of line ends further down pairs them with Cairo's.
    void Pen(int style, int width, unsigned int colour, int cap = 2, int join = 2)
    {
        EXPECT_TRUE(pen->Create(style, width, colour, cap, join));
    }
    // Like Pen, this changes the selected brush in place. The colour has red in its low byte, so
    // 0x0000ff is red and 0xff0000 is blue.
    void Brush(int style, unsigned int colour) { EXPECT_TRUE(brush->Create(style, colour, 100, 0, QlSize(), nullptr)); }

    QlGraphics& d;
    PluginTestPtr<QlPen> pen;
    PluginTestPtr<QlBrush> brush;
    PluginTestPtr<QlFont> font;
    // What the device had before. These three are not owned here and are just handed back by the
    // destructor.
    QlPen* oldPen;
    QlBrush* oldBrush;
    QlFont* oldFont;
};

// One figure drawn twice, through the device and through Cairo, in the same coordinates with y
// running upwards. The name also goes into the names of the pictures written on failure, so it
// should be unique and fit for a file name.
struct PluginRenderCase {
    const char* name;
    // A unit is about 0.2835 points, a tenth of a millimetre. A box of 1000 at 72 dpi gives some
    // 283 pixels a side, and a box of 20 at 7200 dpi some 567.
    int box;  // writer units a side
    int dpi;
    std::function<void(QlGraphics&)> draw;
    std::function<void(cairo_t*)> reference;
    int tolerance;  // pixels that may differ (edges)
};

// Draws through the manager's device, renders and compares; the pixels
// that differ, -1 when Ghostscript failed.
int PluginRenderCompare(const PluginRenderCase& c)
{
    TempDir dir;
    const QlString path(dir.File("figure.eps").c_str());
    {
        // The inner block ends the device's life before Ghostscript reads the document. Rendering
        // inside the block would read a file whose device is still at work.
        PluginTestPtr<QlGraphics> device = PluginTestDevice(path, c.box, c.box);
        if (!device) {
            return -1;
        }
        c.draw(*device);
    }
    cairo_surface_t* got = RenderEps(path.Cstr(), nullptr, c.dpi);
    if (!got) {
        return -1;
    }
    cairo_surface_t* want = Reference(got, c.reference, c.dpi);
    const int bad = Mismatches(got, want);
    // Both pictures are kept for a look when the case is about to fail. They go to /tmp and not
    // into the test's own directory.
    if (bad > c.tolerance) {
        cairo_surface_write_to_png(got, ("/tmp/qlps-" + std::string(c.name) + "-gs.png").c_str());
        cairo_surface_write_to_png(want, ("/tmp/qlps-" + std::string(c.name) + "-cairo.png").c_str());
    }
    cairo_surface_destroy(got);
    cairo_surface_destroy(want);
    return bad;
}

void PluginRunCases(const std::vector<PluginRenderCase>& cases)
{
    // A failed ASSERT returns from this function and not from the test that called it, so a caller
    // with checks of its own after the call would still run them.
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    for (const PluginRenderCase& c : cases) {
        const int bad = PluginRenderCompare(c);
        // The lower bound is needed because a failed rendering gives -1, which would pass the
        // check against the tolerance below.
        EXPECT_GE(bad, 0) << c.name;
        EXPECT_LE(bad, c.tolerance) << c.name;
    }
}

void PluginRGB(cairo_t* cr, unsigned int colour)
{
    // Red is the low byte: 0x008000 gives 0, 128/255, 0, and 0xffff00 gives 0, 1, 1.
    cairo_set_source_rgb(cr, (colour & 255) / 255.0, ((colour >> 8) & 255) / 255.0, ((colour >> 16) & 255) / 255.0);
}

// Hatch lines of a pattern tile (width w, step c between lines) inside a
// rectangle, as the document's patterns place them: horizontal lines at
// c - w/2 + k c, vertical ones at w/2 + k c, slanted ones through multiples
// of c / sin 45 degrees.
void PluginHatch(cairo_t* cr, double x0, double y0, double x1, double y1, double w, double c, int degrees)
{
    // Save and restore keep the clip, the line width and the cap from reaching the next hatch.
    // That matters for the crossed hatches, which call this twice for the same square.
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_set_line_width(cr, w);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // The vertical distance between slanted lines that lie c apart when measured across them. For
    // c = 3 it is 4.243, and the line for k is y = x + 4.243 k at 45 degrees.
    const double a = c * std::sqrt(2.0);
    // Far more lines than needed, with the clip cutting off the rest. At the smallest step used,
    // 2.1, the horizontal lines run from about -418 to 420, while the brush test's squares lie
    // between 0 and 60.
    for (int k = -200; k < 200; ++k) {
        switch (degrees) {
        case 0:
            // With w = 1 and c = 3 the centres are at 2.5, 5.5 and so on, so a line fills the last
            // third of its tile, from 2 to 3.
            cairo_move_to(cr, -1000, c - w / 2 + k * c);
            cairo_line_to(cr, 1000, c - w / 2 + k * c);
            break;
        case 90:
            // Here the line fills the first part of the tile: with w = 1 and c = 3 the centres are
            // at 0.5 and 3.5, covering 0 to 1 and 3 to 4.
            cairo_move_to(cr, w / 2 + k * c, -1000);
            cairo_line_to(cr, w / 2 + k * c, 1000);
            break;
        case 45:
            cairo_move_to(cr, -1000, -1000 + k * a);
            cairo_line_to(cr, 1000, 1000 + k * a);
            break;
        default:  // 135
            cairo_move_to(cr, -1000, 1000 + k * a);
            cairo_line_to(cr, 1000, -1000 + k * a);
            break;
        }
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace

TEST(PSGraphicsPlugin, TheManagerLoadsTheBackEnds)
{
    // The count covers the PostScript module and the test back-end. A third module in the place
    // the manager loads from would fail this test.
    ASSERT_EQ(QlGraphicsManager::GetGraphicsCount(), 2);
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(4), "PostScript Graphics Engine");
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(1), "Test outlines");
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    PluginTestPtr<QlGraphics> device(QlGraphicsManager::NewGraphics(0));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetGraphicsType(), 4);
    // The type is given outright here, while the other tests pass 0 and rely on the current type.
    PluginTestPtr<QlPen> pen(QlGraphicsManager::NewPen(4));
    PluginTestPtr<QlBrush> brush(QlGraphicsManager::NewBrush(4));
    PluginTestPtr<QlFont> font(QlGraphicsManager::NewFont(4));
    PluginTestPtr<QlImage> image(QlGraphicsManager::NewImage(4));
    PluginTestPtr<QlRgn> region(QlGraphicsManager::NewRgn(4));
    for (int type : {pen->GetGraphicsType(), brush->GetGraphicsType(), font->GetGraphicsType(),
                     image->GetGraphicsType(), region->GetGraphicsType()}) {
        EXPECT_EQ(type, 4);
    }
    // The module exports its entry point only.
    void* module = nullptr;
    // The handle of the loaded module is kept in its entry of the manager's list, and the type
    // finds the entry, so the test does not depend on the order in which the modules were loaded.
    for (int i = 0; i < PluginTestManager::Global().GetSize(); ++i) {
        if (PluginTestManager::Global()[i]->m_nType == 4) {
            module = PluginTestManager::Global()[i]->m_hModule;
        }
    }
    ASSERT_NE(module, nullptr);
    EXPECT_NE(QlToolkit::GetProcAddress(module, "CreateGraphicsFactory"), nullptr);
    // A C++ symbol of the back-end must not be found, although the exported factory function above
    // is. Exporting the module's classes would make this line fail.
    EXPECT_EQ(QlToolkit::GetProcAddress(module, "_ZN3Qel12QlPSGraphicsC1Ev"), nullptr);
}

TEST(PSGraphicsPlugin, ShapesAgreeWithCairo)
{
    const QlPoint tri[3] = {{100, 100}, {900, 150}, {500, 850}};
    // Both rings run the same way round. The nonzero rule would therefore fill the inner square as
    // well; the even-odd rule, which the reference sets, leaves it as a hole.
    const QlPoint rings[8] = {{100, 100}, {900, 100}, {900, 900}, {100, 900},
                              {300, 300}, {700, 300}, {700, 700}, {300, 700}};
    const int counts[2] = {4, 4};
    // The drawings capture the arrays above by reference. That holds because PluginRunCases calls
    // them before it returns, while the arrays still exist.
    PluginRunCases({
        {"polygon", 1000, 72,
         [&](QlGraphics& d) {
             PluginTestObjects o(d);
             o.Pen(0, 20, 0, 2, 2);
             o.Brush(0, 0x0000ffu);
             EXPECT_TRUE(d.Polygon(tri, 3));
         },
         [](cairo_t* cr) {
             cairo_move_to(cr, 100, 100);
             cairo_line_to(cr, 900, 150);
             cairo_line_to(cr, 500, 850);
             cairo_close_path(cr);
             cairo_set_source_rgb(cr, 1, 0, 0);
             // Preserving the path lets the stroke follow the same outline. The stroke comes
             // second because half of its width, 10 units here, lies over the fill.
             cairo_fill_preserve(cr);
             cairo_set_source_rgb(cr, 0, 0, 0);
             cairo_set_line_width(cr, 20);
             cairo_stroke(cr);
         },
         100},
        {"poly-polygon", 1000, 72,
         [&](QlGraphics& d) {
             PluginTestObjects o(d);
             // A pen of style 5 draws no outline, so the reference has a fill and no stroke.
             o.Pen(5, 1, 0);
             o.Brush(0, 0x008000u);
             EXPECT_TRUE(d.PolyPolygon(rings, counts, 2));
         },
         [](cairo_t* cr) {
             cairo_rectangle(cr, 100, 100, 800, 800);
             cairo_rectangle(cr, 300, 300, 400, 400);
             cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
             cairo_set_source_rgb(cr, 0, 128 / 255.0, 0);
             cairo_fill(cr);
         },
         80},
        {"ellipse", 1000, 72,
         [](QlGraphics& d) {
             PluginTestObjects o(d);
             o.Pen(0, 16, 0x000080u);
             o.Brush(0, 0xff0000u);
             // The arguments are left, top, right and bottom with y upwards. The centre is (500,
             // 550) and the half axes are 400 and 250, which are the numbers of the reference.
             EXPECT_TRUE(d.Ellipse(100, 800, 900, 300));
         },
         [](cairo_t* cr) {
             cairo_save(cr);
             cairo_translate(cr, 500, 550);
             cairo_scale(cr, 400, 250);
             cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
             // The path keeps its shape once it is built, but Cairo's pen follows the scale in
             // force at the stroke. Without restoring first, the 16 units of line width would be
             // stretched by 400 and 250.
             cairo_restore(cr);
             cairo_set_source_rgb(cr, 0, 0, 1);
             cairo_fill_preserve(cr);
             cairo_set_source_rgb(cr, 128 / 255.0, 0, 0);
             cairo_set_line_width(cr, 16);
             cairo_stroke(cr);
         },
         120},
        {"rectangle", 1000, 72,
         [](QlGraphics& d) {
             PluginTestObjects o(d);
             o.Pen(0, 30, 0);
             o.Brush(0, 0x00ffffu);
             EXPECT_TRUE(d.Rectangle(200, 700, 800, 300));
             // Brush style 1 paints nothing, so the second rectangle is an outline alone. It also
             // shows that pen and brush can be changed between two figures while they stay
             // selected.
             o.Brush(1, 0);
             o.Pen(0, 10, 0x0000ffu);
             EXPECT_TRUE(d.Rectangle(QlRect(50, 950, 950, 850)));
         },
         [](cairo_t* cr) {
             cairo_rectangle(cr, 200, 300, 600, 400);
             cairo_set_source_rgb(cr, 1, 1, 0);
             cairo_fill_preserve(cr);
             cairo_set_source_rgb(cr, 0, 0, 0);
             cairo_set_line_width(cr, 30);
             cairo_stroke(cr);
             cairo_rectangle(cr, 50, 850, 900, 100);
             cairo_set_source_rgb(cr, 1, 0, 0);
             cairo_set_line_width(cr, 10);
             cairo_stroke(cr);
         },
         120},
        {"clip-and-ratio", 1000, 72,
         [](QlGraphics& d) {
             PluginTestObjects o(d);
             o.Pen(5, 1, 0);
             o.Brush(0, 0xff00ffu);
             EXPECT_TRUE(d.RectClip(QlRect(200, 800, 800, 200)));
             // The rectangle covers the whole box, so what shows is the clip itself: 200 to 800
             // both ways, a square of 600.
             EXPECT_TRUE(d.Rectangle(0, 1000, 1000, 0));
         },
         [](cairo_t* cr) {
             cairo_rectangle(cr, 200, 200, 600, 600);
             cairo_set_source_rgb(cr, 1, 0, 1);
             cairo_fill(cr);
         },
         60},
    });
}

TEST(PSGraphicsPlugin, CoordRatiosKeepTheDrawing)
{
    // Ratio 2 before the binding: the document is half as wide in units and
    // scaled back, so that logical units stay writer units.
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    TempDir dir;
    const QlString path(dir.File("ratio.eps").c_str());
    {
        // PluginTestDevice is of no use here, as it binds the file at once and the ratio has to be
        // set between creating the device and binding it.
        PluginTestPtr<QlGraphics> d(QlGraphicsManager::NewGraphics(0));
        d->SetCoordRatio(2, 2);
        QlGraphics::QlGraphicsData data;
        data.m_nWidth = 1000;
        data.m_nHeight = 1000;
        data.m_nDeviceKind = 5;
        data.m_pDevice = const_cast<QlString*>(&path);
        d->SetGraphicsData(data);
        PluginTestObjects o(*d);
        o.Pen(5, 1, 0);
        o.Brush(0, 0u);
        const QlPoint tri[3] = {{50, 50}, {450, 75}, {250, 425}};
        d->Polygon(tri, 3);
    }
    cairo_surface_t* got = RenderEps(path.Cstr());
    ASSERT_NE(got, nullptr);
    // 1000 divided by the ratio 2 is 500 units, and 500 times 0.2835 points is 141.7, so 142
    // pixels. The triangle reaches 450 in logical units and still fits, which shows that the
    // coordinates themselves are not halved.
    EXPECT_EQ(cairo_image_surface_get_width(got), 142);
    cairo_surface_t* want = Reference(got, [](cairo_t* cr) {
        cairo_move_to(cr, 50, 50);
        cairo_line_to(cr, 450, 75);
        cairo_line_to(cr, 250, 425);
        cairo_fill(cr);
    });
    EXPECT_LE(Mismatches(got, want), 40);
    cairo_surface_destroy(got);
    cairo_surface_destroy(want);
}

TEST(PSGraphicsPlugin, DashesCapsAndJoinsAgreeWithCairo)
{
    // Dashes at 7200 dpi, where a unit is 28 pixels.
    static const double dashes[5][6] = {
        {0}, {1}, {0.1, 0.2}, {1, 1, 0.1, 1}, {1, 1, 0.1, 1, 0.1, 1},
    };
    // How many entries of each row count; 0 turns dashing off. A single entry makes Cairo use the
    // same length for dash and gap. Both arrays are static so that the lambda without captures can
    // use them.
    static const int dashCounts[5] = {0, 1, 2, 4, 6};
    std::vector<PluginRenderCase> cases;
    // The shortest dash is a tenth of a unit. At this resolution that is nearly 3 pixels; at 72
    // dpi it would be lost in a small fraction of one.
    cases.push_back({"dashes", 20, 7200,
                     [](QlGraphics& d) {
                         PluginTestObjects o(d);
                         for (int style = 0; style < 5; ++style) {
                             o.Pen(style, 1, 0);
                             // One line for each style, 3 units apart, at y = 2, 5, 8, 11 and 14.
                             // The pen is 1 unit wide, so the dash lengths in the table can be
                             // read as multiples of the line width.
                             const QlPoint line[2] = {{2, 2 + 3 * style}, {18, 2 + 3 * style}};
                             EXPECT_TRUE(d.Polyline(line, 2));
                         }
                     },
                     [](cairo_t* cr) {
                         cairo_set_line_width(cr, 1);
                         for (int style = 0; style < 5; ++style) {
                             cairo_set_dash(cr, dashes[style], dashCounts[style], 0);
                             cairo_move_to(cr, 2, 2 + 3 * style);
                             cairo_line_to(cr, 18, 2 + 3 * style);
                             cairo_stroke(cr);
                         }
                     },
                     400});
    // Each cap and join in a document of its own: a pen with the flat cap
    // writes no cap and keeps the one in force.
    const struct {
        const char* name;
        int cap, join;
        cairo_line_cap_t cairoCap;
        cairo_line_join_t cairoJoin;
    } ends[] = {
        {"round", 0, 0, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND},
        {"square-bevel", 1, 1, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_JOIN_BEVEL},
        {"flat-mitre", 2, 2, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER},
    };
    for (const auto& e : ends) {
        // The lambdas copy e, so that a case carries its own row of the table; they run later,
        // from PluginRunCases.
        cases.push_back({e.name, 1000, 72,
                         [e](QlGraphics& d) {
                             PluginTestObjects o(d);
                             o.Pen(0, 80, 0x0000ffu, e.cap, e.join);
                             // A corner for the join and two free ends for the cap. The corner's
                             // angle is about 60 degrees, which gives a mitre of about twice the
                             // line width, well below the default limit of 10 in both PostScript
                             // and Cairo, so the mitre is not cut to a bevel.
                             const QlPoint v[3] = {{150, 800}, {500, 200}, {850, 800}};
                             EXPECT_TRUE(d.Polyline(v, 3));
                         },
                         [e](cairo_t* cr) {
                             cairo_set_source_rgb(cr, 1, 0, 0);
                             cairo_set_line_width(cr, 80);
                             cairo_set_line_cap(cr, e.cairoCap);
                             cairo_set_line_join(cr, e.cairoJoin);
                             cairo_move_to(cr, 150, 800);
                             cairo_line_to(cr, 500, 200);
                             cairo_line_to(cr, 850, 800);
                             cairo_stroke(cr);
                         },
                         100});
    }
    PluginRunCases(cases);
}

namespace {

// The share of the pixels of a square (x, y, side in pixels, from the top
// left) that are not white.
double PluginInk(cairo_surface_t* s, int x, int y, int side)
{
    // A pixel counts as a whole as soon as it is not pure white, so half-covered edge pixels weigh
    // as much as full ones. The side must be above zero, as its square is the divisor.
    int ink = 0;
    for (int r = y; r < y + side; ++r) {
        for (int c = x; c < x + side; ++c) {
            ink += Pixel(s, c, r) != 0xffffffu ? 1 : 0;
        }
    }
    return ink / double(side * side);
}

}  // namespace

TEST(PSGraphicsPlugin, BrushesAgreeWithCairo)
{
    // At 2540 dpi a unit is 10 pixels: the tiles are whole pixels. Lines
    // along the axes are compared pixel by pixel, slanted and thin ones by
    // the share of the square they cover (Ghostscript widens lines thinner
    // than a pixel and places slanted tiles to its pixel grid).
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    TempDir dir;
    const QlString path(dir.File("brushes.eps").c_str());
    {
        PluginTestPtr<QlGraphics> device = PluginTestDevice(path, 60, 60);
        ASSERT_NE(device, nullptr);
        PluginTestObjects o(*device);
        // No outline, so that the ink in a square comes from its brush alone.
        o.Pen(5, 1, 0);
        for (int style = 0; style <= 8; ++style) {
            o.Brush(style, 0xff0000u);
            // A grid of three by three cells of 20 units, with a square of 16 in each and a margin
            // of 2. Style 5 sits in column 2, row 1, so its lower left corner is (42, 22).
            const int x = 2 + 20 * (style % 3), y = 2 + 20 * (style / 3);
            EXPECT_TRUE(device->Rectangle(x, y + 16, x + 16, y));
        }
    }
    cairo_surface_t* got = RenderEps(path.Cstr(), nullptr, 2540);
    ASSERT_NE(got, nullptr);
    cairo_surface_t* want = Reference(got, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0, 0, 1);
        for (int style = 0; style <= 8; ++style) {
            const double x = 2 + 20 * (style % 3), y = 2 + 20 * (style / 3);
            switch (style) {
            // This brush leaves its square empty; the ink of both pictures should then be near
            // zero.
            case 1: break;
            case 2: PluginHatch(cr, x, y, x + 16, y + 16, 1, 3, 135); break;
            case 3:
                PluginHatch(cr, x, y, x + 16, y + 16, 0.1, 2.1, 0);
                PluginHatch(cr, x, y, x + 16, y + 16, 0.1, 2.1, 90);
                break;
            case 4:
                PluginHatch(cr, x, y, x + 16, y + 16, 0.1, 2.1, 45);
                PluginHatch(cr, x, y, x + 16, y + 16, 0.1, 2.1, 135);
                break;
            case 5: PluginHatch(cr, x, y, x + 16, y + 16, 1, 3, 45); break;
            case 6: PluginHatch(cr, x, y, x + 16, y + 16, 1, 3, 0); break;
            case 7: PluginHatch(cr, x, y, x + 16, y + 16, 1, 3, 90); break;
            default:  // solid, the image brush (8) too
                cairo_rectangle(cr, x, y, 16, 16);
                cairo_fill(cr);
            }
        }
    }, 2540);
    // The rising and falling hatches the other way round.
    cairo_surface_t* turned = Reference(got, [](cairo_t* cr) {
        // The squares of styles 2 and 5 again, with their slants exchanged. Both slants cover the
        // same share of a square, so the ink alone could not tell a swapped pair of patterns from
        // a correct one.
        cairo_set_source_rgb(cr, 0, 0, 1);
        PluginHatch(cr, 42, 2, 58, 18, 1, 3, 45);
        PluginHatch(cr, 42, 22, 58, 38, 1, 3, 135);
    }, 2540);
    for (int style = 0; style <= 8; ++style) {
        SCOPED_TRACE("brush style " + std::to_string(style));
        // The square's pixels, from the top left of the image.
        const int px = 10 * (2 + 20 * (style % 3)), py = 600 - 10 * (18 + 20 * (style / 3));
        const double inkGot = PluginInk(got, px, py, 160), inkWant = PluginInk(want, px, py, 160);
        if (style == 2 || style == 5) {
            EXPECT_NEAR(inkGot, inkWant, 0.05);
            // Nearer the lines of its own slant than those of the other.
            EXPECT_LT(Mismatches(got, want, 48, px, py, px + 160, py + 160),
                      Mismatches(got, turned, 48, px, py, px + 160, py + 160));
        } else if (style == 3 || style == 4) {
            // Lines of a twentieth of their step, at least a pixel wide.
            EXPECT_GT(inkGot, 0.05);
            // The step is 21 pixels. Crossed lines one pixel wide cover about 9 percent, and lines
            // three pixels wide about 27, so the bounds allow for widened lines but refuse an
            // empty or a solid square.
            EXPECT_LT(inkGot, 0.3);
        } else {
            EXPECT_NEAR(inkGot, inkWant, 0.02);
            // The compared area is 10 pixels larger on each side than the square, so paint that
            // spills over the edge counts too. The squares are 40 pixels apart, so a neighbour
            // does not come into it.
            EXPECT_LE(Mismatches(got, want, 48, px - 10, py - 10, px + 170, py + 170), 1200);
        }
    }
    cairo_surface_destroy(turned);
    cairo_surface_destroy(want);
    cairo_surface_destroy(got);
}

TEST(PSGraphicsPlugin, ImagesOfEveryDepthAgreeWithCairo)
{
    // 4 by 3 pixels of colours a palette or the depth can hold exactly.
    const unsigned int colours[12] = {0x0000ffu, 0x00ff00u, 0xff0000u, 0x000000u, 0xffffffu, 0x00ffffu,
                                      0xff00ffu, 0xffff00u, 0x0000ffu, 0xff0000u, 0x00ff00u, 0xffffffu};
    QlPalette palette;
    const unsigned int entries[8] = {0x000000u, 0x0000ffu, 0x00ff00u, 0xff0000u,
                                     0xffffffu, 0x00ffffu, 0xff00ffu, 0xffff00u};
    for (unsigned int c : entries) {
        // The bytes are handed over as red, green and blue, taken from the low byte upwards.
        palette.Add({static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                     static_cast<unsigned char>(c >> 16), 0});
    }
    auto index = [&](unsigned int c) {
        for (int i = 0; i < 8; ++i) {
            if (entries[i] == c) return i;
        }
        // Not reached with the colours above, since each of the twelve is among the palette's
        // entries. A new colour missing from the palette would silently become black here.
        return 0;
    };
    const int depths[6] = {1, 4, 8, 16, 24, 32};
    auto makeImage = [&](int bits) {
        PluginTestPtr<QlImage> image(QlGraphicsManager::NewImage(0));
        EXPECT_TRUE(image->Create(4, 3, 1, bits, palette, nullptr));
        for (int i = 0; i < 12; ++i) {
            // 1 bit: the first two entries, black and red.
            const unsigned int value = bits == 1 ? i % 2 : (bits <= 8 ? index(colours[i]) : colours[i]);
            // Up to 8 bits a pixel is a palette index, above that the colour itself. Pixel 2, the
            // blue one at column 2 of row 0, is written as 3 at 8 bits and as 0xff0000 at 24.
            image->SetPixel(i % 4, i / 4, value);
        }
        return image;
    };
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    const int cell = 40;
    PluginRunCases({{"images", 1000, 72,
                     [&](QlGraphics& d) {
                         // This device is not bound to a file. It merely holds the selected image
                         // for DrawImage to read from.
                         PluginTestPtr<QlGraphics> source(QlGraphicsManager::NewGraphics(0));
                         for (int k = 0; k < 6; ++k) {
                             PluginTestPtr<QlImage> image = makeImage(depths[k]);
                             // Six rows of 160 units, one for each depth. The last starts at 830,
                             // and the tallest destination, 160, ends at 990, still inside the box
                             // of 1000.
                             const int y = 30 + 160 * k;
                             QlImage::QlImageData data;
                             image->GetImageData(data);
                             EXPECT_TRUE(d.StretchImage(50, y, 4 * cell, 3 * cell, 0, 0, 4, 3, data));
                             // The part of a source rectangle outside the image is left out.
                             EXPECT_TRUE(d.StretchImage(300, y, 6 * cell, 4 * cell, -2, -1, 6, 4, data));
                             QlImage* old = source->SelectImage(image.get());
                             EXPECT_TRUE(d.DrawImage(700, y, 4 * cell, 3 * cell, source.get(), 0, 0, 0));
                             // The image is deleted at the end of this turn of the loop while the
                             // source device lives on, so it has to be deselected first.
                             source->SelectImage(old);
                         }
                     },
                     [&](cairo_t* cr) {
                         for (int k = 0; k < 6; ++k) {
                             const int y = 30 + 160 * k;
                             for (int i = 0; i < 12; ++i) {
                                 unsigned int c = colours[i];
                                 if (depths[k] == 1) {
                                     c = (i % 2) ? entries[1] : entries[0];
                                 }
                                 PluginRGB(cr, c);
                                 // Rows from the top.
                                 const int col = i % 4, row = i / 4;
                                 // The left edges of the three copies. The second source rectangle
                                 // starts two columns left of the image, so at 40 units a column
                                 // its visible part starts at 300 + 80 = 380.
                                 for (int x0 : {50, 300 + 2 * cell, 700}) {
                                     // The second destination is 160 high and its first row lies
                                     // above the image, which brings the top down by 40 to y +
                                     // 120. That is the same height as for the other two copies.
                                     const int top = x0 == 300 + 2 * cell ? y + 4 * cell - cell : y + 3 * cell;
                                     cairo_rectangle(cr, x0 + col * cell, top - (row + 1) * cell, cell, cell);
                                     cairo_fill(cr);
                                 }
                             }
                         }
                     },
                     400}});
}

namespace {

// The text of a document between its initial state and its trailer.
std::string PluginBodyOf(const QlString& path)
{
    return Body(ReadAll(path.Cstr()));
}

// The back-end of type 1 taken out of the manager's list for the life of
// the object.
class PluginWithoutOutlines {
public:
    // Takes out the first entry of type 1 and remembers its place. The entry is not deleted, and
    // without such an entry the list stays as it is.
    PluginWithoutOutlines()
    {
        QlArray<QlGraphicsManager::QlGraphicsDefine*>& list = PluginTestManager::Global();
        for (int i = 0; i < list.GetSize(); ++i) {
            if (list[i]->m_nType == 1) {
                m_index = i;
                m_define = list[i];
                list.RemoveAt(i);
                break;
            }
        }
    }
    // Puts the entry back at its old index, so that later tests find the list in its old order.
    // This needs the list to be otherwise unchanged while the object lives.
    ~PluginWithoutOutlines()
    {
        if (m_define) {
            PluginTestManager::Global().InsertAt(m_index, m_define);
        }
    }

private:
    int m_index = 0;
    QlGraphicsManager::QlGraphicsDefine* m_define = nullptr;
};

std::string PluginLastOutlineCall()
{
    for (int i = 0; i < PluginTestManager::Global().GetSize(); ++i) {
        if (PluginTestManager::Global()[i]->m_nType == 1) {
            // The function is looked up by name in the loaded module, so the cast must match its
            // real signature. A missing function or module gives a text in angle brackets, which
            // makes the comparison in the test fail with a readable message.
            auto call = reinterpret_cast<const char* (*)()>(
                QlToolkit::GetProcAddress(PluginTestManager::Global()[i]->m_hModule, "TestOutlineLastCall"));
            return call ? call() : "<no export>";
        }
    }
    return "<no module>";
}

}  // namespace

TEST(PSGraphicsPlugin, TextsAsOutlines)
{
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    TempDir dir;
    const QlString path(dir.File("outline.eps").c_str());
    {
        PluginTestPtr<QlGraphics> d = PluginTestDevice(path, 120, 120);
        PluginTestObjects o(*d);
        // The ninth argument is the underline and the tenth the strike-out, as the checks on the
        // font in these tests show.
        ASSERT_TRUE(o.font->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, QlTextCodec::DefaultCharset));
        d->SetTextConvertToVector(1);
        d->SetBackMode(1);
        d->SetForeColor(0x0000ffu);
        EXPECT_TRUE(d->TextOut(10, 100, "Ab", QlTextStyle()));
        // The device asks for the outlines without the underline and draws the bar itself. The
        // selected font belongs to the caller, so the flag must be set again after the call.
        EXPECT_TRUE(o.font->IsUnderline());
    }
    // The font the outlines were asked with, underline cleared, in map mode 11.
    EXPECT_EQ(PluginLastOutlineCall(), "Ab|Arial|40|11|0");
    const std::string body = PluginBodyOf(path);
    // Moves, lines, a curve and closes; a point before the first move and one
    // of an unknown type are left out.
    EXPECT_NE(body.find("n\n20 90 m\n50 90 l\n50 60 l\n20 60 l\nc\n70 90 m\n80 60 100 60 110 90 ct\n70 90 l\n"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("15 95"), std::string::npos);
    EXPECT_EQ(body.find("100 100"), std::string::npos);
    EXPECT_NE(body.find("f \nn\n"), std::string::npos) << body;
    // The line is 50 high and the text 100 wide. The bar is a twentieth of the line, 2.5, and ends
    // at the foot of it: 100 - 50 = 50.
    EXPECT_NE(body.find("10 50 100 2.5 rf\n"), std::string::npos) << body;  // the underline

    cairo_surface_t* got = RenderEps(path.Cstr(), nullptr, 720);
    ASSERT_NE(got, nullptr);
    cairo_surface_t* want = Reference(got, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_move_to(cr, 20, 90);
        cairo_line_to(cr, 50, 90);
        cairo_line_to(cr, 50, 60);
        cairo_line_to(cr, 20, 60);
        cairo_close_path(cr);
        cairo_move_to(cr, 70, 90);
        cairo_curve_to(cr, 80, 60, 100, 60, 110, 90);
        cairo_line_to(cr, 70, 90);
        // Filling closes an open subpath by itself, so the second figure needs no closing call.
        cairo_fill(cr);
        cairo_rectangle(cr, 10, 50, 100, 2.5);
        cairo_fill(cr);
    }, 720);
    EXPECT_LE(Mismatches(got, want), 300);
    cairo_surface_destroy(got);
    cairo_surface_destroy(want);
}

TEST(PSGraphicsPlugin, OutlinedTextsOnAnOpaqueDeviceAndWithAHalo)
{
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    TempDir dir;
    const QlString path(dir.File("outline.eps").c_str());
    {
        PluginTestPtr<QlGraphics> d = PluginTestDevice(path, 500, 500);
        PluginTestObjects o(*d);
        ASSERT_TRUE(o.font->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, QlTextCodec::DefaultCharset));
        d->SetTextConvertToVector(1);
        // No SetBackMode comes before the first text: the device starts out opaque, and the box
        // expected below rests on that.
        d->SetBackColor(0x00ffffu);
        EXPECT_TRUE(d->TextOut(100, 300, "Ab", QlTextStyle()));
        o.font->SetHalo(1);
        d->SetBackMode(1);
        EXPECT_TRUE(d->TextOut(100, 200, "Ab", QlTextStyle()));
    }
    const std::string body = PluginBodyOf(path);
    // The box first, in the background colour.
    EXPECT_NE(body.find("1 1 0 sc\n/Helvetica 40  sf\n100 300 100 -50 rf\n"), std::string::npos) << body;
    // The box must be written before the glyphs, or it would cover them. The first point of the
    // outline is 10 right of and 10 below the anchor (100, 300).
    EXPECT_LT(body.find(" -50 rf\n"), body.find("110 290 m\n"));
    // The strike-out bar at 3/5 of the height; with the halo the fill is
    // kept for a stroke in the background colour, and the bar is outlined.
    EXPECT_NE(body.find("100 270 100 2.5 rf\n"), std::string::npos) << body;
    EXPECT_NE(body.find("x\n"), std::string::npos);
    EXPECT_NE(body.find("100 170 100 2.5 rs\n"), std::string::npos) << body;
    cairo_surface_t* got = RenderEps(path.Cstr());
    ASSERT_NE(got, nullptr);
    // The rendering is not compared with anything here; it shows that Ghostscript accepts the
    // document.
    cairo_surface_destroy(got);
}

TEST(PSGraphicsPlugin, TextsAsOutlinesNeedAWindowsBackEnd)
{
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    TempDir dir;
    const QlString path(dir.File("none.eps").c_str());
    {
        PluginTestPtr<QlGraphics> d = PluginTestDevice(path, 500, 500);
        PluginTestObjects o(*d);
        ASSERT_TRUE(o.font->Create("Arial", 40, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, QlTextCodec::DefaultCharset));
        d->SetTextConvertToVector(1);
        // Declared last, so it is destroyed first, and the list is complete again before the
        // device and its objects go. The device and the font were made while the list was still
        // whole.
        PluginWithoutOutlines without;
        EXPECT_FALSE(d->TextOut(100, 300, "Ab", QlTextStyle()));
        // The font's flags must survive a failed call as well as a successful one.
        EXPECT_TRUE(o.font->IsUnderline());
        EXPECT_TRUE(o.font->IsStrikeOut());
        // And the device goes on drawing.
        o.Pen(0, 4, 0);
        EXPECT_TRUE(d->LineTo(200, 200));
    }
    const std::string body = PluginBodyOf(path);
    // Neither the underline nor the strike-out bar may be left behind by a text that was not
    // drawn.
    EXPECT_EQ(body.find(" rf\n"), std::string::npos) << body;
    EXPECT_NE(body.find("200 200 l\n"), std::string::npos) << body;
    cairo_surface_t* got = RenderEps(path.Cstr());
    ASSERT_NE(got, nullptr);
    cairo_surface_destroy(got);
}

namespace {

// A program that shows the text "Hxg" as the device places it: its box's
// left edge and vertical middle half a line (30) below the anchor, bars of a
// twentieth of the line at 3/5 and 19/20 of it, the box of an opaque text in
// the background colour, and a halo as the characters' outline.
std::string PluginTextReference()
{
    // bb leaves the four edges of the text's box on the stack, tw makes the width of them, and mid
    // the height of the baseline. With a box from -13 to 41 the middle is 14, so mid gives -44 and
    // the middle of the text lands at -30. The bars are 60 / 20 = 3 high and start at 3/5 of 60 =
    // 36 and 19/20 of 60 = 57 below the anchor. The shadow is 7 units right and 7 down, drawn
    // first so that the text covers it.
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 283 283\n%%HiResBoundingBox: 0 0 283.464 283.464\n"
           "%%EndComments\n0.28346398 0.28346398 scale\n"
           "/Times-Roman findfont 60 scalefont setfont /str (Hxg) def\n"
           "/bb { gsave newpath 0 0 moveto str true charpath pathbbox grestore } def\n"
           "/tw { bb pop exch pop exch sub } def\n"
           "/mid { bb exch pop add exch pop 2 div neg -30 add } def\n"
           "/text { 0 mid moveto str show } def\n"
           "/halo { 0 mid moveto str false charpath stroke } def\n"
           "2 setlinewidth\n"
           // Transparent, strike-out and underline.
           "gsave 100 700 translate 0 0 1 setrgbcolor text 0 -36 tw -3 rectfill 0 -57 tw -3 rectfill grestore\n"
           // Opaque on yellow.
           "gsave 100 450 translate 1 1 0 setrgbcolor 0 0 tw -60 rectfill 0 0 1 setrgbcolor text grestore\n"
           // A grey shadow and a green halo.
           "gsave 107 193 translate 0.5 setgray text halo grestore\n"
           "gsave 100 200 translate 0 0 1 setrgbcolor text 0 1 0 setrgbcolor halo grestore\n"
           "showpage\n";
}

}  // namespace

TEST(PSGraphicsPlugin, TextsAgreeWithAProgramOfOurOwn)
{
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    TempDir dir;
    const QlString path(dir.File("texts.eps").c_str());
    {
        PluginTestPtr<QlGraphics> d = PluginTestDevice(path, 1000, 1000);
        PluginTestObjects o(*d);
        d->SetForeColor(0xff0000u);
        // A face that the back-end does not know: the reference is set in Times-Roman, so that is
        // the substitute the test expects.
        ASSERT_TRUE(o.font->Create("No Such Face", 60, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, QlTextCodec::DefaultCharset));
        d->SetBackMode(1);
        EXPECT_TRUE(d->TextOut(100, 700, "Hxg", QlTextStyle()));
        o.font->SetUnderline(0);
        o.font->SetStrikeOut(0);
        d->SetBackMode(2);
        d->SetBackColor(0x00ffffu);
        EXPECT_TRUE(d->TextOut(100, 450, "Hxg", QlTextStyle()));
        d->SetBackMode(1);
        // The halo is drawn in the background colour, so green here shows in the outline although
        // the mode is transparent.
        d->SetBackColor(0x00ff00u);
        o.font->SetShadow(1);
        o.font->SetHalo(1);
        EXPECT_TRUE(d->TextOut(100, 200, "Hxg", QlTextStyle()));
    }
    const std::string reference = dir.File("reference.eps");
    {
        // The block closes the stream, so the program is written out in full before Ghostscript
        // opens it.
        std::ofstream out(reference);
        out << PluginTextReference();
    }
    cairo_surface_t* got = RenderEps(path.Cstr());
    cairo_surface_t* want = RenderEps(reference);
    ASSERT_NE(got, nullptr);
    ASSERT_NE(want, nullptr);
    // Both pictures come from Ghostscript with the same font, so the glyph edges agree and the
    // limit can be as low as 60 pixels.
    const int bad = Mismatches(got, want);
    if (bad > 60) {
        cairo_surface_write_to_png(got, "/tmp/qlps-texts-gs.png");
        cairo_surface_write_to_png(want, "/tmp/qlps-texts-reference.png");
    }
    EXPECT_LE(bad, 60);
    cairo_surface_destroy(got);
    cairo_surface_destroy(want);
}
