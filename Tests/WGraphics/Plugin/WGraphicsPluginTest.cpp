// The Windows back-end as an application uses it: the graphics manager
// loads VrWGraphics200.qlx beside VrPSGraphics200.qlx, makes its device and
// objects by type, and the PostScript device outlines its texts through it,
// rendered by Ghostscript beside Pango and Cairo drawing the same text.
#include "Graphics/QlGraphics.h"
#include "Graphics/QlGraphicsManager.h"
#include "PSGraphics/PSGraphicsTestSupport.h"

#include "Base/QlDefine.h"
#include "Base/QlToolkit.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

using namespace Qel;

namespace {

// Gives the test a way into the manager's define table. Naming m_arrDefines through this derived
// class passes the access check for a protected member, while the resulting pointer still belongs
// to QlGraphicsManager, so it can be applied to g_GraphicsManager, which is not a
// WPluginTestManager.
class WPluginTestManager : public QlGraphicsManager {
public:
    static QlArray<QlGraphicsDefine*>& Global() { return g_GraphicsManager.*(&WPluginTestManager::m_arrDefines); }
};

template <class T>
struct WPluginTestDeleter {
    void operator()(T* p) const { delete p; }
};
// Owns what the manager's New functions return. Locals of this type die in reverse order of
// declaration, so a device declared first outlives the pens, fonts and images declared after it.
template <class T>
using WPluginTestPtr = std::unique_ptr<T, WPluginTestDeleter<T>>;

}  // namespace

TEST(WGraphicsPlugin, TheManagerLoadsTheBackEndAsTypeOne)
{
    // An exact count: a third back-end found by the manager would fail here, as would a missing
    // one.
    ASSERT_EQ(QlGraphicsManager::GetGraphicsCount(), 2);
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(1), "Windows Graphics Engine");
    EXPECT_STREQ(QlGraphicsManager::GetGraphicsName(4), "PostScript Graphics Engine");
    WPluginTestPtr<QlGraphics> device(QlGraphicsManager::NewGraphics(1));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetGraphicsType(), 1);
    WPluginTestPtr<QlPen> pen(QlGraphicsManager::NewPen(1));
    WPluginTestPtr<QlBrush> brush(QlGraphicsManager::NewBrush(1));
    WPluginTestPtr<QlFont> font(QlGraphicsManager::NewFont(1));
    WPluginTestPtr<QlImage> image(QlGraphicsManager::NewImage(1));
    WPluginTestPtr<QlRgn> region(QlGraphicsManager::NewRgn(1));
    ASSERT_TRUE(pen && brush && font && image && region);
    // Each object reports its own type, so one made by the wrong back-end is caught even though
    // its pointer is not null.
    for (int type : {pen->GetGraphicsType(), brush->GetGraphicsType(), font->GetGraphicsType(),
                     image->GetGraphicsType(), region->GetGraphicsType()})
        EXPECT_EQ(type, 1);

    // A device of the module draws into an image of the module.
    ASSERT_TRUE(device->CreateCompatibleGraphics(nullptr));
    ASSERT_TRUE(image->Create(20, 10, 1, 32, QlPalette(), nullptr));
    QlImage* previous = device->SelectImage(image.get());
    ASSERT_TRUE(brush->Create(0, QlRGB(0, 0, 255), 255, 0, QlSize(), nullptr));
    QlBrush* previousBrush = device->SelectBrush(brush.get());
    EXPECT_TRUE(device->Rectangle(2, 2, 18, 8));
    // The centre of the rectangle, (2 + 18) / 2 = 10 and (2 + 8) / 2 = 5, lies well inside its
    // border, so the pixel shows the brush and not the pen.
    EXPECT_EQ(image->GetPixel(10, 5), QlRGB(0, 0, 255));
    // The earlier objects go back before the scope ends, because brush and image are destroyed
    // before the device that has them selected.
    device->SelectBrush(previousBrush);
    device->SelectImage(previous);

    // The handle comes from the define whose type is 1. It stays null when there is none, and the
    // assertion then stops the test before any symbol is looked up.
    void* module = nullptr;
    for (int i = 0; i < WPluginTestManager::Global().GetSize(); ++i)
        if (WPluginTestManager::Global()[i]->m_nType == 1)
            module = WPluginTestManager::Global()[i]->m_hModule;
    ASSERT_NE(module, nullptr);
    EXPECT_NE(QlToolkit::GetProcAddress(module, "CreateGraphicsFactory"), nullptr);
    // The mangled name of the constructor Qel::QlWGraphics::QlWGraphics(). The module must export
    // its factory but keep the class itself hidden.
    EXPECT_EQ(QlToolkit::GetProcAddress(module, "_ZN3Qel11QlWGraphicsC1Ev"), nullptr);
}

TEST(WGraphicsPlugin, PostScriptTextsAsOutlinesAgreeWithPango)
{
    using namespace PSGraphicsTest;
    ASSERT_TRUE(QlGraphicsManager::SetCurGraphicsType(4));
    TempDir dir;
    const QlString path(dir.File("text.eps").c_str());
    {
        // The device lives in this inner block so that it is destroyed before the EPS file is
        // rendered below.
        WPluginTestPtr<QlGraphics> d(QlGraphicsManager::NewGraphics(4));
        ASSERT_NE(d, nullptr);
        QlGraphics::QlGraphicsData data;
        data.m_nWidth = 400;
        data.m_nHeight = 200;
        data.m_nDeviceKind = 5;
        // The device gets the address of path, not a copy made here, so path is declared outside
        // the block and outlives the device.
        data.m_pDevice = const_cast<QlString*>(&path);
        d->SetGraphicsData(data);
        WPluginTestPtr<QlFont> font(QlGraphicsManager::NewFont(4));
        ASSERT_TRUE(font->Create("DejaVu Sans", 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::UTF8Charset));
        QlFont* previous = d->SelectFont(font.get());
        d->SetTextConvertToVector(1);
        d->SetBackMode(1);
        d->SetForeColor(0);
        EXPECT_TRUE(d->TextOut(20, 150, "Rag", QlTextStyle()));
        d->SelectFont(previous);
    }
    // The same 144 goes to Reference below, since the two pictures are compared pixel by pixel and
    // need the same scale.
    cairo_surface_t* got = RenderEps(path.Cstr(), nullptr, 144);
    ASSERT_NE(got, nullptr);
    // Pango's outline of the text in DejaVu Sans of 80 units of cell height
    // (ascent and descent), its top left corner at the anchor, y up.
    cairo_surface_t* want = Reference(got, [](cairo_t* cr) {
        // Nothing is painted on this one-pixel surface; it only carries a context in which Pango
        // can lay out the text and yield its path.
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        cairo_t* pc = cairo_create(scratch);
        PangoLayout* layout = pango_cairo_create_layout(pc);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
        cairo_font_options_destroy(options);
        PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
        // The face is first measured at 1000 units, where rounding ascent and descent to whole
        // pixels hardly changes their sum.
        pango_font_description_set_absolute_size(desc, 1000.0 * PANGO_SCALE);
        PangoFontMetrics* m = pango_context_get_metrics(pango_layout_get_context(layout), desc, nullptr);
        const int cell = PANGO_PIXELS(pango_font_metrics_get_ascent(m)) + PANGO_PIXELS(pango_font_metrics_get_descent(m));
        pango_font_metrics_unref(m);
        // Scales the size so that ascent plus descent come to 80: a measured cell of 1250, for
        // instance, would give 80 * 1000 / 1250 = 64.
        pango_font_description_set_absolute_size(desc, 80.0 * 1000.0 / cell * PANGO_SCALE);
        // The font options were changed on the context after the layout was made, so the layout
        // has to be told.
        pango_layout_context_changed(layout);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        pango_layout_set_text(layout, "Rag", -1);
        cairo_move_to(pc, 0, 0);
        pango_cairo_layout_path(pc, layout);
        cairo_path_t* outline = cairo_copy_path(pc);
        // A path element is a header followed by its points, and header.length counts both. The
        // points therefore start at index 1, and the step leads to the next header.
        for (int i = 0; i < outline->num_data; i += outline->data[i].header.length) {
            const cairo_path_data_t* p = &outline->data[i];
            auto X = [&](int k) { return 20 + p[k].point.x; };
            // Pango's y grows downwards and the reference's upwards, hence the subtraction: a
            // layout point (5, 30) lands at (25, 120) for the anchor (20, 150) given to TextOut.
            auto Y = [&](int k) { return 150 - p[k].point.y; };
            switch (p->header.type) {
            case CAIRO_PATH_MOVE_TO: cairo_move_to(cr, X(1), Y(1)); break;
            case CAIRO_PATH_LINE_TO: cairo_line_to(cr, X(1), Y(1)); break;
            case CAIRO_PATH_CURVE_TO: cairo_curve_to(cr, X(1), Y(1), X(2), Y(2), X(3), Y(3)); break;
            case CAIRO_PATH_CLOSE_PATH: cairo_close_path(cr); break;
            }
        }
        cairo_path_destroy(outline);
        g_object_unref(layout);
        cairo_destroy(pc);
        cairo_surface_destroy(scratch);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }, 144);
    int ink = 0;
    for (int y = 0; y < cairo_image_surface_get_height(want); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(want); ++x)
            ink += Pixel(want, x, y) != 0xFFFFFFu;
    const int bad = Mismatches(got, want);
    // Two blank pictures would agree perfectly, so the reference must hold a fair amount of ink
    // before the comparison means anything.
    EXPECT_GT(ink, 500);
    // The tolerance grows with the text: 6000 inked pixels allow 600 mismatches.
    EXPECT_LE(bad, ink / 10) << ink;  // outline points are whole units: edges differ
    // Both pictures are kept in the working directory when the comparison fails, and have to be
    // written before the surfaces are destroyed.
    if (bad > ink / 10) {
        cairo_surface_write_to_png(got, "WGraphicsPlugin_text_gs.png");
        cairo_surface_write_to_png(want, "WGraphicsPlugin_text_cairo.png");
    }
    cairo_surface_destroy(got);
    cairo_surface_destroy(want);
}
