// The PostScript device beside Cairo's PostScript surface in EPS mode: the
// same 10^5 filled and outlined polygons of 20 vertices, 10^4 texts and a
// 2048 by 2048 RGB image, each written into a file of its own and closed.
// Both files must be complete EPS documents (the device's holding every
// polygon, text and image row); their sizes are printed as counters.
#include "PSGraphics/QlPSGraphics.h"

#include <benchmark/benchmark.h>
#include <cairo-ps.h>
#include <cairo.h>

#include "BenchRatio.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qel;

namespace {

constexpr int kBox = 10000;  // writer units a side
// Scale from writer units to the points Cairo measures its page in: 10000 * 0.28346398 gives a
// page of about 2834.64 points a side.
constexpr double kPoints = 0.28346398;

// The process id keeps simultaneous runs apart. Benchmarks of the same side share one name, which
// works because EpsBenchReport removes the file before the next benchmark starts.
std::string EpsBenchFile(const char* side)
{
    return "/tmp/qleps-bench-" + std::to_string(getpid()) + "-" + side + ".eps";
}

// A file that cannot be opened yields an empty string, which EpsBenchComplete then rejects.
std::string EpsBenchRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts matches that do not overlap, since the search resumes behind the last match: "aa" is
// found once in "aaa". The part must not be empty, or the search would never advance.
size_t EpsBenchCount(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// A finished document: the device's ends with its trailer, Cairo's with
// its own; an empty string on failure.
bool EpsBenchComplete(const std::string& doc)
{
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The end mark is accepted anywhere in the text.
    return doc.rfind("%!PS-Adobe-3.0 EPSF-3.0", 0) == 0 && doc.find("%%EOF") != std::string::npos;
}

// Keeps the last set in a static vector and rebuilds it only when the count changes, so both sides
// draw identical points. A call with another count overwrites what earlier references see.
const std::vector<QlPoint>& EpsBenchPolygons(int count)
{
    static std::vector<QlPoint> points;
    if (points.size() != static_cast<size_t>(count) * 20) {
        std::mt19937 rng(7);
        // Centres lie in 100 to 9900 and radii reach at most 90, so vertices stay within 10 to
        // 9990 and no polygon leaves the page.
        std::uniform_int_distribution<int> centre(100, kBox - 100);
        std::uniform_int_distribution<int> radius(20, 90);
        points.clear();
        for (int p = 0; p < count; ++p) {
            const int cx = centre(rng), cy = centre(rng);
            for (int k = 0; k < 20; ++k) {
                const double a = k * 2 * M_PI / 20;
                // Drawn anew for every vertex, which makes the outline jagged instead of a regular
                // 20-sided polygon.
                const int r = radius(rng);
                points.push_back(QlPoint(cx + static_cast<int>(r * std::cos(a)), cy + static_cast<int>(r * std::sin(a))));
            }
        }
    }
    return points;
}

// Has to run for every new device, so its cost falls inside the timed loop. The Cairo benchmarks
// repeat these settings by hand: line width 2, the fill colour and text size 40.
void EpsBenchDeviceObjects(QlGraphics& d)
{
    d.GetCurrentPen()->Create(0, 2, 0x000000u, 0, 0);
    d.GetCurrentBrush()->Create(0, 0x00ccffu, 100, 0, QlSize(), nullptr);
    d.GetCurrentFont()->Create("Times New Roman", 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::DefaultCharset);
    d.SetBackMode(1);
}

// Returns the context and hands the surface back through the pointer. The caller owns both and
// releases them with EpsBenchCairoClose.
cairo_t* EpsBenchCairo(const std::string& path, cairo_surface_t** surface)
{
    *surface = cairo_ps_surface_create(path.c_str(), kBox * kPoints, kBox * kPoints);
    // Cairo accepts this setting only before anything is drawn on the page.
    cairo_ps_surface_set_eps(*surface, 1);
    cairo_t* cr = cairo_create(*surface);
    // Writer units, y up, as the device.
    cairo_translate(cr, 0, kBox * kPoints);
    // Must follow the translation, whose offset is in points. Together they put y = 0 at the
    // bottom edge, 2834.64 points down, and y = 10000 at the top.
    cairo_scale(cr, kPoints, -kPoints);
    return cr;
}

void EpsBenchCairoClose(cairo_t* cr, cairo_surface_t* surface)
{
    cairo_destroy(cr);
    // Finishing writes out the rest of the document, so the file is complete before it is read or
    // the next iteration reopens it.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Examines the file left by the last iteration, so it belongs after the loop. The size is reported
// even when the check fails, and the file is removed in either case.
void EpsBenchReport(benchmark::State& state, const std::string& path, bool ok, const char* what)
{
    const std::string doc = EpsBenchRead(path);
    state.counters["bytes"] = static_cast<double>(doc.size());
    if (!ok || !EpsBenchComplete(doc)) {
        state.SkipWithError(what);
    }
    std::remove(path.c_str());
}

void Polygons_Ours(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<QlPoint>& points = EpsBenchPolygons(n);
    const std::string path = EpsBenchFile("ours");
    for (auto _ : state) {
        // Local to the loop body, so the device is destroyed within the timed iteration, before
        // the next one opens the same path and before the file is read.
        QlPSGraphics d(path.c_str(), kBox, kBox, 0, nullptr);
        EpsBenchDeviceObjects(d);
        for (int p = 0; p < n; ++p) {
            d.Polygon(&points[static_cast<size_t>(p) * 20], 20);
        }
    }
    const std::string doc = EpsBenchRead(path);
    // The count must equal n exactly. Three iterations write the same path, so output piling up
    // from earlier ones would give 3n and fail as well.
    EpsBenchReport(state, path, EpsBenchCount(doc, "ef \n") == static_cast<size_t>(n), "not every polygon written");
}

void Polygons_CairoEps(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<QlPoint>& points = EpsBenchPolygons(n);
    const std::string path = EpsBenchFile("cairo");
    for (auto _ : state) {
        cairo_surface_t* surface;
        cairo_t* cr = EpsBenchCairo(path, &surface);
        // Set after the scale is in place, so the width is 2 writer units, like the device's pen.
        cairo_set_line_width(cr, 2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        for (int p = 0; p < n; ++p) {
            const QlPoint* q = &points[static_cast<size_t>(p) * 20];
            cairo_move_to(cr, q[0].x, q[0].y);
            for (int k = 1; k < 20; ++k) {
                cairo_line_to(cr, q[k].x, q[k].y);
            }
            cairo_close_path(cr);
            // The device's brush colour 0x00ccff with red in the low byte: ff gives 1, cc gives
            // 204 / 255 = 0.8 and 00 gives 0.
            cairo_set_source_rgb(cr, 1, 0.8, 0);
            // Keeps the path for the stroke below. A plain fill would clear it and leave nothing
            // to outline.
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_stroke(cr);
        }
        EpsBenchCairoClose(cr, surface);
    }
    // No polygons are counted on this side, so only the completeness test decides.
    EpsBenchReport(state, path, true, "no document");
}

void Texts_Ours(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = EpsBenchFile("ours");
    for (auto _ : state) {
        QlPSGraphics d(path.c_str(), kBox, kBox, 0, nullptr);
        EpsBenchDeviceObjects(d);
        for (int t = 0; t < n; ++t) {
            // Lays the texts out in rows of 50: t = 123 lands at x = 100 + 23 * 190 = 4470 and y =
            // 100 + 2 * 48 = 196. With 10000 texts the last row starts at y = 9652, still on the
            // page.
            d.TextOut(100 + (t % 50) * 190, 100 + (t / 50) * 48, "Label 123", QlTextStyle());
        }
    }
    const std::string doc = EpsBenchRead(path);
    EpsBenchReport(state, path, EpsBenchCount(doc, "(Label 123) 0 -20 talc\n") == static_cast<size_t>(n),
                   "not every text written");
}

void Texts_CairoEps(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = EpsBenchFile("cairo");
    for (auto _ : state) {
        cairo_surface_t* surface;
        cairo_t* cr = EpsBenchCairo(path, &surface);
        cairo_select_font_face(cr, "Times", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        // Text upright in the flipped space.
        cairo_matrix_t font;
        // The page scale is negative in y, so the negative height cancels it: -40 * -0.28346398 is
        // about 11.34 points. A positive one would turn the glyphs upside down.
        cairo_matrix_init_scale(&font, 40, -40);
        cairo_set_font_matrix(cr, &font);
        for (int t = 0; t < n; ++t) {
            // The same grid as Texts_Ours, lowered by 20 units to match the -20 in the text
            // records counted there.
            cairo_move_to(cr, 100 + (t % 50) * 190, 100 + (t / 50) * 48 - 20);
            cairo_show_text(cr, "Label 123");
        }
        EpsBenchCairoClose(cr, surface);
    }
    EpsBenchReport(state, path, true, "no document");
}

// Cached like the polygons and rebuilt only for another side. The bytes are blue, green, red and
// an unused one, which is how Cairo's RGB24 lies in memory on a little-endian machine.
const std::vector<unsigned char>& EpsBenchPixels(int side)
{
    static std::vector<unsigned char> pixels;
    if (pixels.size() != static_cast<size_t>(side) * side * 4) {
        // Widening before the multiplication keeps the product out of int arithmetic.
        pixels.resize(static_cast<size_t>(side) * side * 4);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                unsigned char* p = &pixels[(static_cast<size_t>(y) * side + x) * 4];
                // A ramp from 0 at the left to 254 at the right for a side of 2048, as 2047 * 255
                // / 2048 rounds down to 254.
                p[0] = static_cast<unsigned char>(x * 255 / side);
                p[1] = static_cast<unsigned char>(y * 255 / side);
                p[2] = static_cast<unsigned char>((x ^ y) & 255);
                p[3] = 0;
            }
        }
    }
    return pixels;
}

void Image_Ours(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    // 24-bit rows of the same pixels (blue, green, red).
    const std::vector<unsigned char>& bgrx = EpsBenchPixels(side);
    std::vector<unsigned char> rows(static_cast<size_t>(side) * side * 3);
    // Dropping the fourth byte happens before the loop and is not timed.
    for (size_t i = 0; i < static_cast<size_t>(side) * side; ++i) {
        rows[i * 3] = bgrx[i * 4];
        rows[i * 3 + 1] = bgrx[i * 4 + 1];
        rows[i * 3 + 2] = bgrx[i * 4 + 2];
    }
    QlImage::QlImageData data;
    data.m_nWidth = data.m_nHeight = side;
    // Rows are packed without padding: 2048 pixels take 6144 bytes.
    data.m_nWidthBytes = side * 3;
    data.m_btBitsPixel = 24;
    // Points into rows, which must keep its storage until the loop is done.
    data.m_pBits = rows.data();
    const std::string path = EpsBenchFile("ours");
    for (auto _ : state) {
        QlPSGraphics d(path.c_str(), kBox, kBox, 0, nullptr);
        d.StretchImage(0, 0, kBox, kBox, 0, 0, side, side, data);
    }
    const std::string doc = EpsBenchRead(path);
    EpsBenchReport(state, path, doc.find("/Width " + std::to_string(side)) != std::string::npos, "no image");
}

void Image_CairoEps(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    // A copy, because Cairo wants a writable pointer and the cached pixels are const.
    std::vector<unsigned char> pixels = EpsBenchPixels(side);
    const std::string path = EpsBenchFile("cairo");
    for (auto _ : state) {
        // The surface uses the pixels in place without copying them, so the vector has to outlive
        // it.
        cairo_surface_t* image =
            cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, side, side, side * 4);
        cairo_surface_t* surface;
        cairo_t* cr = EpsBenchCairo(path, &surface);
        // Makes one image pixel 10000 / 2048 = 4.8828125 units wide. It has to come before the
        // source is set, because Cairo fixes the source's placement by the transformation in force
        // at that moment.
        cairo_scale(cr, double(kBox) / side, double(kBox) / side);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        EpsBenchCairoClose(cr, surface);
        // Released only after the document that draws from it is finished.
        cairo_surface_destroy(image);
    }
    EpsBenchReport(state, path, true, "no document");
}

}  // namespace

// The fixed iteration count replaces the library's own search for one, so both sides write the
// document equally often.
BENCHMARK(Polygons_Ours)->Name("Polygons/Ours")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Polygons_CairoEps)->Name("Polygons/CairoEps")->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Texts_Ours)->Name("Texts/Ours")->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Texts_CairoEps)->Name("Texts/CairoEps")->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Image_Ours)->Name("Image/Ours")->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Image_CairoEps)->Name("Image/CairoEps")->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(3);

QL_BENCH_RATIO_MAIN();
