// Texts of the EPS writer rendered by Ghostscript beside a PostScript
// program of the test's own that places the same text by its box, and
// documents of hostile texts that Ghostscript must read without error.
#include "PSGraphicsTestSupport.h"
#include "QlEPSWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using Qel::QlEPSAttributes;
using Qel::QlEPSWriter;
using namespace PSGraphicsTest;

namespace {

struct TextRenderPlace {
    int code;
    float x, y, angle;
    bool outline;
};

// A program that shows each text with its box's anchor at its point,
// turned by its angle about that point: horizontally the left edge, the
// centre or the right edge of the box's width from the point; vertically
// the baseline, the box's bottom, middle or top.
std::string TextRenderReference(const std::vector<TextRenderPlace>& places)
{
    static const char* const dx[4] = {"0", "w 2 div neg", "w neg", "0"};
    static const char* const dy[4] = {"0", "lly neg", "ury lly add 2 div neg", "ury neg"};
    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 283 283\n"
                     "%%HiResBoundingBox: 0 0 283.464 283.464\n%%EndComments\n"
                     "0.28346398 0.28346398 scale 1 setlinewidth\n"
                     "/Times-Roman findfont 60 scalefont setfont /str (Hxg) def\n"
                     "newpath 0 0 moveto str true charpath pathbbox /ury exch def /urx exch def /lly exch def "
                     "/llx exch def newpath /w urx llx sub def\n";
    char line[256];
    for (const TextRenderPlace& p : places) {
        const int h = (p.code >> 2) & 3, v = p.code & 3;
        std::snprintf(line, sizeof line, "gsave %g %g translate %g rotate %s %s moveto str show\n", p.x, p.y, p.angle,
                      dx[h], dy[v]);
        ps += line;
        if (p.outline) {
            std::snprintf(line, sizeof line, "1 0 0 setrgbcolor %s %s moveto str false charpath stroke\n", dx[h],
                          dy[v]);
            ps += line;
        }
        ps += "grestore\n";
    }
    ps += "showpage\n";
    return ps;
}

int TextRenderInk(cairo_surface_t* s)
{
    int ink = 0;
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(s); ++x) {
            ink += Pixel(s, x, y) != 0xffffffu ? 1 : 0;
        }
    }
    return ink;
}

}  // namespace

TEST(QlEPSTextRender, AlignmentsAgreeWithAProgramOfOurOwn)
{
    // Every alignment (14 stands for 2), then the outlined ones, on a grid;
    // once straight and once turned.
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14};
    const int outlined[] = {2, 3, 7};
    TempDir dir;
    for (float angle : {0.0f, 30.0f}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        std::vector<TextRenderPlace> places;
        for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
            places.push_back({codes[i], 180 + 320.0f * (i % 3), 920 - 160.0f * (i / 3), angle, false});
        }
        for (size_t i = 0; i < 3; ++i) {
            places.push_back({outlined[i], 180 + 320.0f * i, 920 - 160.0f * 5, angle, true});
        }
        const std::string eps = dir.File("text.eps");
        const std::string ref = dir.File("ref.eps");
        QlEPSWriter w;
        ASSERT_TRUE(w.Open(eps.c_str(), 0, 0, 1000, 1000, false));
        for (const TextRenderPlace& p : places) {
            QlEPSAttributes a = QlEPSAttributes().Font("Times-Roman", 60).TextAlign(p.code);
            if (p.outline) {
                a = a.Outline(true).PatternBackground(1, 0, 0);
            }
            w.PrintText(p.x, p.y, p.angle, "Hxg", a);
        }
        ASSERT_TRUE(w.Finalize());
        std::ofstream(ref) << TextRenderReference(places);
        cairo_surface_t* got = RenderEps(eps);
        cairo_surface_t* want = RenderEps(ref);
        ASSERT_NE(got, nullptr);
        ASSERT_NE(want, nullptr);
        ASSERT_EQ(cairo_image_surface_get_width(got), cairo_image_surface_get_width(want));
        ASSERT_EQ(cairo_image_surface_get_height(got), cairo_image_surface_get_height(want));
        // The texts are there, and where the reference puts them.
        EXPECT_GT(TextRenderInk(got), 1000);
        EXPECT_LE(Mismatches(got, want, 16), 20);
        cairo_surface_destroy(got);
        cairo_surface_destroy(want);
    }
}

TEST(QlEPSTextRender, HostileTextsGiveDocumentsGhostscriptReads)
{
    std::string all;
    for (int c = 1; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    const std::string longName = std::string(200, 'N') + "/x";
    const std::string longDash(100, '5');
    const char* const texts[] = {all.c_str(), "((( unbalanced", "unbalanced )))", ")) show", "%%EOF", "\\", "\\)",
                                 "%!PS\n(x) print quit"};
    TempDir dir;
    const std::string eps = dir.File("hostile.eps");
    QlEPSWriter w;
    ASSERT_TRUE(w.Open(eps.c_str(), 0, 0, 1000, 1000, false));
    float y = 950;
    for (const char* t : texts) {
        w.PrintText(10, y, 0, t, QlEPSAttributes().Font("Courier", 30));
        w.PrintText(10, y, 10, t, QlEPSAttributes().TextAlign(6).Outline(true).PatternBackground(0, 0, 1));
        w.FillTextBox(10, y, t, QlEPSAttributes().Color(0.9f, 0.9f, 0.9f).Font("Times-Roman", 30));
        y -= 80;
    }
    w.PrintTextF(10, 100, "%s %d", ")) show (", 5);
    w.PrintText(10, 50, 0, "name", QlEPSAttributes().Font(longName.c_str(), 20));
    w.PrintText(10, 50, 0, "name", QlEPSAttributes().Font("Times/Bold) cvx exec (", 20));
    w.DrawRectangle(10, 10, 100, 100, QlEPSAttributes().Dash(longDash.c_str(), 0));
    w.DrawRectangle(10, 10, 100, 100, QlEPSAttributes().Dash("3] pop quit [", 0));
    ASSERT_TRUE(w.Finalize());
    std::string errors;
    cairo_surface_t* got = RenderEps(eps, &errors);
    ASSERT_NE(got, nullptr);
    // Nothing printed by the document itself.
    EXPECT_EQ(errors.find("x"), std::string::npos) << errors;
    cairo_surface_destroy(got);
}
