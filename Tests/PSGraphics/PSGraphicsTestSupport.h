// Helpers of the EPS writer's tests: temporary files, the body of a
// document, Ghostscript runs and pixel comparisons.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace PSGraphicsTest {

// A file name in a fresh folder of its own, removed with the object.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/qleps-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_dir = made ? made : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string File(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The text a document holds between its initial state and its trailer.
inline std::string Body(const std::string& document)
{
    const std::string start = "/Times-Roman 10  sf\n1 sw\n0 sg\n";
    const std::string end = "y\nend\n%%PageTrailer\n%%Trailer\n%%EOF\n";
    size_t a = document.find(start);
    size_t b = document.rfind(end);
    if (a == std::string::npos || b == std::string::npos || b < a + start.size()) {
        return "<no body>";
    }
    a += start.size();
    return document.substr(a, b - a);
}

struct GsResult {
    int exitCode = -1;
    std::string errors;  // standard error and output of Ghostscript
};

// Runs Ghostscript on a document with the given device and options.
inline GsResult RunGs(const std::string& eps, const std::string& device, const std::string& output,
                      const std::string& options = "")
{
    GsResult r;
    const std::string log = eps + "." + device + ".log";
    std::string cmd = std::string(QL_GHOSTSCRIPT) + " -q -dSAFER -dBATCH -dNOPAUSE " + options + " -sDEVICE=" + device +
                      " -sOutputFile='" + output + "' '" + eps + "' >'" + log + "' 2>&1";
    int status = std::system(cmd.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.errors = ReadAll(log);
    return r;
}

// Renders an EPS into a PNG at 72 dpi, cropped to its box; the image or null.
inline cairo_surface_t* RenderEps(const std::string& eps, std::string* errors = nullptr, int dpi = 72)
{
    const std::string png = eps + ".png";
    GsResult r = RunGs(eps, "png16m", png, "-dEPSCrop -r" + std::to_string(dpi));
    if (errors) {
        *errors = r.errors;
    }
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors.find("Error"), std::string::npos) << r.errors;
    if (r.exitCode != 0) {
        return nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

inline unsigned int Pixel(cairo_surface_t* s, int x, int y)
{
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    unsigned int v;
    std::memcpy(&v, data + y * stride + x * 4, 4);
    return v & 0xffffffu;
}

inline bool Near(unsigned int a, unsigned int b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = static_cast<int>((a >> shift) & 255u) - static_cast<int>((b >> shift) & 255u);
        if (d > tolerance || d < -tolerance) {
            return false;
        }
    }
    return true;
}

// Pixels of a that no pixel of b within one pixel matches (and the other
// way round), within the rectangle from (x0, y0) to (x1, y1) exclusive (the
// whole image by default): edges may fall a pixel apart between the two
// renderers.
inline int Mismatches(cairo_surface_t* a, cairo_surface_t* b, int tolerance = 48, int x0 = 0, int y0 = 0,
                      int x1 = -1, int y1 = -1)
{
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int w = cairo_image_surface_get_width(a);
    const int h = cairo_image_surface_get_height(a);
    if (x1 < 0 || x1 > w) {
        x1 = w;
    }
    if (y1 < 0 || y1 > h) {
        y1 = h;
    }
    int bad = 0;
    for (int pass = 0; pass < 2; ++pass) {
        cairo_surface_t* p = pass == 0 ? a : b;
        cairo_surface_t* q = pass == 0 ? b : a;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const unsigned int v = Pixel(p, x, y);
                bool found = Near(v, Pixel(q, x, y), tolerance);
                for (int dy = -1; dy <= 1 && !found; ++dy) {
                    for (int dx = -1; dx <= 1 && !found; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx >= 0 && yy >= 0 && xx < w && yy < h && Near(v, Pixel(q, xx, yy), tolerance)) {
                            found = true;
                        }
                    }
                }
                bad += found ? 0 : 1;
            }
        }
    }
    return bad;
}

// A white image of the size of another, drawn by Cairo in writer units
// (tenths of a millimetre, y up from the box's lower left corner) at 72 dpi,
// or at the resolution given.
inline cairo_surface_t* Reference(cairo_surface_t* like, const std::function<void(cairo_t*)>& draw, int dpi = 72)
{
    const int w = cairo_image_surface_get_width(like);
    const int h = cairo_image_surface_get_height(like);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr, 0, h);
    cairo_scale(cr, 0.28346398 * dpi / 72, -0.28346398 * dpi / 72);
    cairo_set_source_rgb(cr, 0, 0, 0);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

}  // namespace PSGraphicsTest
