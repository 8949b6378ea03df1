// Text of the drawing platform: Pango layouts of the selected font, placed
// by the context's text alignment, drawn, measured, formatted in boxes and
// read back as outline paths.
#include "QlWgdiInternal.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Qel {
namespace Wgdi {

namespace {

constexpr double kWgTextPi = 3.14159265358979323846;

// The text in valid UTF-8 without zero bytes: converted from the font's
// charset, or else (no converter, or bytes that are not text of it) the
// bytes read as UTF-8; invalid sequences and zero bytes become U+FFFD.
std::string WgTextUtf8(const WgObject* font, const char* text, int length)
{
    std::string utf8, out;
    if (length <= 0 || !text)
        return out;
    if (!WgConvertText(font, text, length, utf8) || !g_utf8_validate(utf8.data(), gssize(utf8.size()), nullptr)) {
        std::string bytes;
        bytes.reserve(size_t(length));
        for (int i = 0; i < length; ++i) {
            if (text[i] == '\0')
                bytes += "\xEF\xBF\xBD";
            else
                bytes += text[i];
        }
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        utf8 = valid ? valid : "";
        g_free(valid);
    }
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

// A layout of the context's font on cr (null when there is no font).
PangoLayout* WgTextLayout(WgDC* dc, cairo_t* cr, const char* text, int length)
{
    if (!WgIsSelectable(dc->font, WgFontObject))
        return nullptr;
    const auto* font = static_cast<const WgFont*>(dc->font);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    if (!layout)
        return nullptr;
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, font->log.quality == 3 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);
    pango_layout_set_font_description(layout, font->description);
    const std::string utf8 = WgTextUtf8(dc->font, text, length);
    pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
    return layout;
}

// A Cairo context for measuring and recording paths.
cairo_t* WgScratch()
{
    static thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    return cairo_create(surface);
}

double WgEscapement(const WgDC* dc)
{
    const auto* font = static_cast<const WgFont*>(dc->font);
    return font ? font->log.escapement / 10.0 * kWgTextPi / 180.0 : 0.0;
}

// The layout's top-left corner relative to the anchor, by the alignment.
void WgTextOffset(const WgDC* dc, PangoLayout* layout, double& ox, double& oy)
{
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    const unsigned align = dc->textAlign;
    ox = (align & 6u) == 6u ? -w / 2.0 : (align & 6u) == 2u ? -double(w) : 0.0;
    oy = (align & 24u) == 24u ? -double(pango_layout_get_baseline(layout)) / PANGO_SCALE
         : (align & 24u) == 8u ? -double(h)
                               : 0.0;
}

// Moves the user space to the anchor (x, y), turned by the font's
// escapement, or else the offset (ox, oy) to the layout's corner.
void WgTextPlace(cairo_t* cr, const WgDC* dc, int x, int y, double& ox, double& oy)
{
    const double angle = WgEscapement(dc);
    if (angle == 0.0) {
        ox += x;
        oy += y;
        return;
    }
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -angle);
}

bool WgTextContext(WgDC* dc)
{
    return dc && WgIsLive(dc, WgContextKind);
}

}  // namespace

bool WgGetTextExtentPoint(WgDC* dc, const char* text, int length, WgPoint& size)
{
    size = WgPoint{0, 0};
    if (!WgTextContext(dc) || length < 0 || (!text && length > 0)) {
        WgLog("text extent of no text");
        return false;
    }
    cairo_t* cr = WgScratch();
    PangoLayout* layout = WgTextLayout(dc, cr, text, length);
    if (layout) {
        pango_layout_get_pixel_size(layout, &size.x, &size.y);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    return layout != nullptr;
}

bool WgTextOut(WgDC* dc, int x, int y, const char* text, int length)
{
    if (!WgTextContext(dc) || length < 0 || (!text && length > 0)) {
        WgLog("TextOut of no text");
        return false;
    }
    cairo_t* cr = WgBeginDraw(dc);
    if (!cr)
        return false;
    PangoLayout* layout = WgTextLayout(dc, cr, text, length);
    if (layout) {
        double ox = 0, oy = 0;
        WgTextOffset(dc, layout, ox, oy);
        WgTextPlace(cr, dc, x, y, ox, oy);
        if (dc->bkMode == WgOpaque) {
            int w = 0, h = 0;
            pango_layout_get_pixel_size(layout, &w, &h);
            cairo_save(cr);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            WgSetSource(cr, dc->bkColour);
            cairo_rectangle(cr, ox, oy, w, h);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        WgSetSource(cr, dc->textColour);
        cairo_move_to(cr, ox, oy);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    WgEndDraw(dc, cr);
    return layout != nullptr;
}

int WgDrawText(WgDC* dc, const char* text, int length, const WgRect& rect, unsigned format)
{
    if (!WgTextContext(dc) || length < 0 || (!text && length > 0)) {
        WgLog("DrawText of no text");
        return 0;
    }
    cairo_t* cr = WgBeginDraw(dc);
    if (!cr)
        return 0;
    int height = 0;
    PangoLayout* layout = WgTextLayout(dc, cr, text, length);
    if (layout) {
        const int left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
        const int top = std::min(rect.top, rect.bottom), bottom = std::max(rect.top, rect.bottom);
        const bool single = (format & WgDtSingleLine) != 0;
        if (single) {
            // One line: line breaks shown as spaces.
            pango_layout_set_single_paragraph_mode(layout, TRUE);
        } else if (format & WgDtWordBreak) {
            pango_layout_set_width(layout, (right - left) * PANGO_SCALE);
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        }
        pango_layout_set_alignment(layout, (format & WgDtCenter) ? PANGO_ALIGN_CENTER
                                           : (format & WgDtRight) ? PANGO_ALIGN_RIGHT
                                                                  : PANGO_ALIGN_LEFT);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        const bool wrapped = pango_layout_get_width(layout) >= 0;
        double x = left;
        if (!wrapped)
            x = (format & WgDtCenter) ? left + (right - left - w) / 2.0 : (format & WgDtRight) ? right - w : left;
        double y = top;
        if (single && (format & WgDtVCenter))
            y = top + (bottom - top - h) / 2.0;
        else if (single && (format & WgDtBottom))
            y = bottom - h;
        if (!(format & WgDtNoClip)) {
            cairo_rectangle(cr, left, top, right - left, bottom - top);
            cairo_clip(cr);
        }
        if (dc->bkMode == WgOpaque) {
            cairo_save(cr);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            WgSetSource(cr, dc->bkColour);
            cairo_rectangle(cr, wrapped ? left : x, y, wrapped ? right - left : w, h);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        WgSetSource(cr, dc->textColour);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        height = h > 0 ? h : 1;
    }
    WgEndDraw(dc, cr);
    return height;
}

int WgGetTextPath(WgDC* dc, int x, int y, const char* text, int length, std::vector<WgPoint>& points,
                  std::vector<unsigned char>& types)
{
    points.clear();
    types.clear();
    if (!WgTextContext(dc) || length < 0 || (!text && length > 0)) {
        WgLog("text path of no text");
        return 0;
    }
    cairo_t* cr = WgScratch();
    PangoLayout* layout = WgTextLayout(dc, cr, text, length);
    if (!layout) {
        cairo_destroy(cr);
        return 0;
    }
    double ox = 0, oy = 0;
    WgTextOffset(dc, layout, ox, oy);
    WgTextPlace(cr, dc, x, y, ox, oy);
    cairo_move_to(cr, ox, oy);
    pango_cairo_layout_path(cr, layout);
    g_object_unref(layout);
    cairo_identity_matrix(cr);
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_destroy(cr);
    if (!path || path->status != CAIRO_STATUS_SUCCESS) {
        cairo_path_destroy(path);
        return 0;
    }
    auto add = [&](const cairo_path_data_t& p, unsigned char type) {
        points.push_back(WgPoint{int(std::lround(p.point.x)), int(std::lround(p.point.y))});
        types.push_back(type);
    };
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO: add(d[1], WgPathMoveTo); break;
        case CAIRO_PATH_LINE_TO: add(d[1], WgPathLineTo); break;
        case CAIRO_PATH_CURVE_TO:
            add(d[1], WgPathBezierTo);
            add(d[2], WgPathBezierTo);
            add(d[3], WgPathBezierTo);
            break;
        case CAIRO_PATH_CLOSE_PATH:
            if (!types.empty())
                types.back() |= WgPathCloseFigure;
            break;
        }
    }
    cairo_path_destroy(path);
    return int(points.size());
}

bool WgDrawPath(WgDC* dc, const WgPoint* points, const unsigned char* types, int count, unsigned mode,
                uint32_t fillColour, int penWidth, uint32_t penColour, bool smooth)
{
    if (!WgTextContext(dc) || !points || !types || count < 1) {
        WgLog("a path of no points");
        return false;
    }
    cairo_t* cr = WgBeginDraw(dc);
    if (!cr)
        return false;
    if (smooth)
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    for (int i = 0; i < count; ++i) {
        const unsigned type = types[i] & ~unsigned(WgPathCloseFigure);
        if (type == WgPathMoveTo) {
            cairo_move_to(cr, points[i].x, points[i].y);
        } else if (type == WgPathLineTo) {
            cairo_line_to(cr, points[i].x, points[i].y);
        } else if (type == WgPathBezierTo && i + 2 < count) {
            cairo_curve_to(cr, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, points[i + 2].x,
                           points[i + 2].y);
            i += 2;
        }
        if (types[i] & WgPathCloseFigure)
            cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    if (mode & WgPathFill) {
        WgSetSource(cr, fillColour);
        cairo_fill_preserve(cr);
    }
    if ((mode & WgPathStroke) && penWidth > 0) {
        WgSetSource(cr, penColour);
        cairo_set_line_width(cr, penWidth);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
    WgEndDraw(dc, cr);
    return true;
}

}  // namespace Wgdi
}  // namespace Qel
