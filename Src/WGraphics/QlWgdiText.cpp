// Text of the drawing platform: Pango layouts of the selected font, placed
// by the context's text alignment, drawn, measured, formatted in boxes and
// read back as outline paths.
#include "QlWgdiInternal.h"

#include <pango/pangocairo.h>

#include "Base/QlTextCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace Qel {
namespace Wgdi {

namespace {

// Draws and measures text with Pango, and converts it to outline paths that WgDrawPath can paint.
// The text calls get their layout from WgTextLayout, which finds the font's entry in a cache owned
// by the thread, converts the bytes to UTF-8 and resets what an earlier text left on the shared
// layout. Drawing happens between WgBeginDrawOn and WgEndDrawOn, while measuring and outline
// recording use a scratch Cairo context. WgTextOut and WgGetTextPath place text through
// WgTextOffset and then WgTextPlace; WgDrawText places it by its rectangle and format flags
// instead.
constexpr double kWgTextPi = 3.14159265358979323846;

// The Pango context and layout of a font, kept by each thread for the fonts
// it drew last: a new context per text would load the font's faces and
// itemise from empty caches every time. The converter from the font's
// charset is kept with them.
struct WgTextEntry {
    // Identifies the font this entry was made for, and goes back to 0 on release.
    uint64_t serial = 0;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    std::unique_ptr<QlTextCodec> codec;  // open, or null when the charset has none
    bool utf8 = false;                   // the charset is UTF-8
    // What the context was last updated from: the user-space matrix and the
    // kind of surface (whose font options it merges).
    cairo_matrix_t matrix{};
    // The value -1 stands for no update yet, which forces one on first use whatever the matrix
    // holds.
    int surfaceType = -1;

    // The Pango objects are raw references that the struct does not drop by itself, so the cache
    // calls this before reusing a slot and when it is destroyed. Clearing the pointers makes a
    // second call harmless.
    void Release()
    {
        if (layout)
            g_object_unref(layout);
        if (context)
            g_object_unref(context);
        layout = nullptr;
        context = nullptr;
        codec.reset();
        utf8 = false;
        surfaceType = -1;
        serial = 0;
    }
};

// Copying is forbidden because two copies would give up the same references twice.
class WgTextCache {
public:
    WgTextCache() = default;
    WgTextCache(const WgTextCache&) = delete;
    WgTextCache& operator=(const WgTextCache&) = delete;
    ~WgTextCache()
    {
        for (WgTextEntry& e : m_entries)
            e.Release();
    }

    // The entry of font, made in place of the oldest when missing; null when
    // Pango makes no context.
    WgTextEntry* Find(const WgFont* font)
    {
        // The layout test keeps an empty or released slot from matching on its serial alone.
        for (WgTextEntry& e : m_entries)
            if (e.serial == font->serial && e.layout)
                return &e;
        // Slots are reused in the order they were filled, not by last use: with four slots, a
        // fifth font replaces the first one made, even if it was just drawn with. The returned
        // pointer therefore holds only until a later call replaces its slot.
        WgTextEntry& e = m_entries[m_next];
        m_next = (m_next + 1) % kEntries;
        e.Release();
        e.context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        if (!e.context)
            return nullptr;
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, font->log.quality == 3 ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
        // With metric hinting off, glyph advances are not rounded to whole pixels.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(e.context, options);
        // The Pango context keeps its own copy of the options, so this one is freed here.
        cairo_font_options_destroy(options);
        e.layout = pango_layout_new(e.context);
        if (!e.layout) {
            e.Release();
            return nullptr;
        }
        // Set once per entry, since an entry serves a single font serial.
        pango_layout_set_font_description(e.layout, font->description);
        e.utf8 = font->codec == "UTF-8";
        if (!font->codec.empty()) {
            e.codec = std::make_unique<QlTextCodec>();
            // A converter that cannot be opened is dropped, and a null codec later makes
            // WgTextUtf8 read the bytes as UTF-8.
            if (!e.codec->Open(QlString("UTF-8"), QlString(font->codec.c_str())))
                e.codec.reset();
        }
        // Set last, so an attempt that failed above leaves the slot with serial 0.
        e.serial = font->serial;
        return &e;
    }

private:
    static constexpr int kEntries = 4;
    WgTextEntry m_entries[kEntries];
    int m_next = 0;
};

// Each thread has its own cache, so lookups need no lock, and the entries are released when the
// thread ends.
thread_local WgTextCache t_wgTextCache;

// The text in valid UTF-8 without zero bytes: converted from the font's
// charset, or else (no converter, or bytes that are not text of it) the
// bytes read as UTF-8; invalid sequences and zero bytes become U+FFFD.
std::string WgTextUtf8(const WgFont* font, const WgTextEntry& entry, const char* text, int length)
{
    std::string utf8, out;
    if (length <= 0 || !text)
        return out;
    // UTF-8 that needs no conversion and no replacement is taken as it is.
    if (entry.utf8 && entry.codec && !font->deleted && !std::memchr(text, 0, size_t(length)) &&
        g_utf8_validate(text, gssize(length), nullptr))
        return std::string(text, size_t(length));
    // Borrowed from the entry, which keeps ownership.
    QlTextCodec* codec = entry.codec.get();
    bool converted = false;
    if (font->deleted || !codec) {
        WgLog(font->deleted ? "a text in a font deleted" : "a text in a charset without a converter");
    } else {
        QlString buffer;
        converted = codec->Convert(buffer, text, length);
        if (converted)
            utf8.assign(buffer.Cstr(), size_t(buffer.GetLength()));
        else
            WgLog("a text that is not text of its font's charset");
    }
    // The fallback starts again from the original bytes and not from a partly converted result.
    if (!converted || !g_utf8_validate(utf8.data(), gssize(utf8.size()), nullptr)) {
        std::string bytes;
        bytes.reserve(size_t(length));
        for (int i = 0; i < length; ++i) {
            // Zero bytes are replaced before the repair, each growing to three bytes: A, zero, B
            // becomes five bytes long.
            if (text[i] == '\0')
                bytes += "\xEF\xBF\xBD";
            else
                bytes += text[i];
        }
        // GLib returns a newly allocated string, which is copied and then freed.
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        utf8 = valid ? valid : "";
        g_free(valid);
    }
    if (utf8.find('\0') == std::string::npos)
        return utf8;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

// A layout of the context's font on cr, the text set, with no width,
// wrapping or alignment of an earlier text (null when there is no font).
// The caller owns a reference.
PangoLayout* WgTextLayout(WgDC* dc, cairo_t* cr, const char* text, int length)
{
    // The kind of object is checked before the cast below, which relies on it.
    if (!WgIsSelectable(dc->font, WgFontObject))
        return nullptr;
    const auto* font = static_cast<const WgFont*>(dc->font);
    WgTextEntry* entry = t_wgTextCache.Find(font);
    if (!entry)
        return nullptr;
    PangoLayout* layout = entry->layout;
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    const int surfaceType = int(cairo_surface_get_type(cairo_get_target(cr)));
    // Updating the context is skipped while matrix and surface type stay the same. The matrix
    // compared is the one in force before WgTextPlace turns cr, because callers fetch the layout
    // first.
    if (surfaceType != entry->surfaceType || std::memcmp(&matrix, &entry->matrix, sizeof matrix) != 0) {
        pango_cairo_update_context(cr, entry->context);
        entry->matrix = matrix;
        entry->surfaceType = surfaceType;
    }
    // The layout is shared by successive texts of a font, so the settings WgDrawText may change
    // are put back. Otherwise a wrap width of 100 pixels from one call would break the lines of
    // the next WgTextOut.
    pango_layout_set_single_paragraph_mode(layout, FALSE);
    pango_layout_set_width(layout, -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    const std::string utf8 = WgTextUtf8(font, *entry, text, length);
    pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
    // The extra reference keeps the layout alive even if its cache slot is reused, and each caller
    // drops it when done.
    return static_cast<PangoLayout*>(g_object_ref(layout));
}

// A Cairo context for measuring and recording paths.
cairo_t* WgScratch()
{
    // One pixel is enough because nothing is painted on it. The surface is kept for the thread,
    // while the caller destroys the returned context.
    static thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    return cairo_create(surface);
}

double WgEscapement(const WgDC* dc)
{
    const auto* font = static_cast<const WgFont*>(dc->font);
    // Escapement is in tenths of a degree: 900 gives 90 degrees, or pi/2. Without a font the angle
    // is 0.
    return font ? font->log.escapement / 10.0 * kWgTextPi / 180.0 : 0.0;
}

// The layout's top-left corner relative to the anchor, by the alignment.
void WgTextOffset(const WgDC* dc, PangoLayout* layout, double& ox, double& oy)
{
    ox = oy = 0.0;
    // 30 covers both groups of bits tested below, 6 for the horizontal and 24 for the vertical.
    if ((dc->textAlign & 30u) == 0u)
        return;  // the top left corner: no size needed
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    const unsigned align = dc->textAlign;
    // For a layout 40 wide and 16 high, 6 gives ox = -20 and 2 gives ox = -40, while 8 gives oy =
    // -16. With 24 the anchor sits on the baseline, which Pango reports in its own units and so is
    // divided by PANGO_SCALE.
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
    // Moving before turning makes the anchor the centre of rotation. The angle is negated because
    // a positive Cairo rotation runs clockwise on a y-down screen.
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -angle);
}

bool WgTextContext(WgDC* dc)
{
    return dc && WgIsLive(dc, WgContextKind);
}

}  // namespace

// The size is that of the unturned layout, as escapement plays no part here. It is zeroed first,
// so a failed call leaves (0, 0).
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
    // The pointer is just compared with null here, since its reference is already given up.
    return layout != nullptr;
}

// Zero length is accepted even with a null text. Once drawing has begun, WgEndDrawOn runs whether
// or not a layout was found.
bool WgTextOut(WgDC* dc, int x, int y, const char* text, int length)
{
    if (!WgTextContext(dc) || length < 0 || (!text && length > 0)) {
        WgLog("TextOut of no text");
        return false;
    }
    cairo_t* cr = WgBeginDrawOn(dc);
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
            // The background is drawn in the same user space as the text and so turns with it.
            // Saving and restoring confines the hard-edged setting to the rectangle, leaving the
            // glyphs with their own.
            cairo_save(cr);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            WgSetSource(dc, cr, dc->bkColour);
            cairo_rectangle(cr, ox, oy, w, h);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        WgSetSource(dc, cr, dc->textColour);
        cairo_move_to(cr, ox, oy);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    WgEndDrawOn(dc, cr);
    return layout != nullptr;
}

// Returns the height of the text in pixels, or 0 on failure. The context's text alignment and the
// font's escapement are not applied here.
int WgDrawText(WgDC* dc, const char* text, int length, const WgRect& rect, unsigned format)
{
    if (!WgTextContext(dc) || length < 0 || (!text && length > 0)) {
        WgLog("DrawText of no text");
        return 0;
    }
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return 0;
    int height = 0;
    PangoLayout* layout = WgTextLayout(dc, cr, text, length);
    if (layout) {
        // The rectangle's corners may come in either order.
        const int left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
        const int top = std::min(rect.top, rect.bottom), bottom = std::max(rect.top, rect.bottom);
        const bool single = (format & WgDtSingleLine) != 0;
        if (single) {
            // One line: line breaks shown as spaces.
            pango_layout_set_single_paragraph_mode(layout, TRUE);
        } else if (format & WgDtWordBreak) {
            // Pango takes widths in its own units, so the pixels are multiplied by PANGO_SCALE. A
            // single-line request never gets this far, so it takes precedence over word breaking.
            pango_layout_set_width(layout, (right - left) * PANGO_SCALE);
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        }
        pango_layout_set_alignment(layout, (format & WgDtCenter) ? PANGO_ALIGN_CENTER
                                           : (format & WgDtRight) ? PANGO_ALIGN_RIGHT
                                                                  : PANGO_ALIGN_LEFT);
        int w = 0, h = 0;
        // Measured after the line mode, width and alignment are set, as they decide how the lines
        // break.
        pango_layout_get_pixel_size(layout, &w, &h);
        // An unwrapped layout still has the width -1 set by WgTextLayout. A wrapped one is aligned
        // by Pango inside its width, so x stays at the left edge.
        const bool wrapped = pango_layout_get_width(layout) >= 0;
        double x = left;
        // In a box from 0 to 100, text 40 wide starts at 30 when centred and at 60 when
        // right-aligned. Centring wins if both flags are set.
        if (!wrapped)
            x = (format & WgDtCenter) ? left + (right - left - w) / 2.0 : (format & WgDtRight) ? right - w : left;
        double y = top;
        // Vertical placement applies to single lines alone: a height of 16 in a box from 0 to 50
        // gives y = 17. Text taller than the box starts above it.
        if (single && (format & WgDtVCenter))
            y = top + (bottom - top - h) / 2.0;
        else if (single && (format & WgDtBottom))
            y = bottom - h;
        // The clip is set before the background and the text, so it limits both.
        if (!(format & WgDtNoClip)) {
            cairo_rectangle(cr, left, top, right - left, bottom - top);
            cairo_clip(cr);
        }
        if (dc->bkMode == WgOpaque) {
            cairo_save(cr);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
            WgSetSource(dc, cr, dc->bkColour);
            // Wrapped text gets a background across the whole box width, because its lines may sit
            // anywhere inside it.
            cairo_rectangle(cr, wrapped ? left : x, y, wrapped ? right - left : w, h);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        WgSetSource(dc, cr, dc->textColour);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        // An empty height is reported as 1, which keeps 0 for failure.
        height = h > 0 ? h : 1;
    }
    WgEndDrawOn(dc, cr);
    return height;
}

// Fills points and types in step, one type for each point, and returns their number. Both are
// emptied first, so a failure leaves no points of an earlier call.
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
    // Cairo returns a copied path in the current user space. Resetting the matrix first yields
    // points with the anchor and the turn already applied.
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
    // The header length counts the header itself as well as its points: 2 for a move or line, 4
    // for a curve and 1 for a close.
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
            // Closing adds no point of its own; it is a flag on the last point stored.
            if (!types.empty())
                types.back() |= WgPathCloseFigure;
            break;
        }
    }
    cairo_path_destroy(path);
    return int(points.size());
}

// Takes points and types as WgGetTextPath writes them. Coordinates are used as they are, without
// the half-pixel shift of the line shapes.
bool WgDrawPath(WgDC* dc, const WgPoint* points, const unsigned char* types, int count, unsigned mode,
                uint32_t fillColour, int penWidth, uint32_t penColour, bool smooth)
{
    if (!WgTextContext(dc) || !points || !types || count < 1) {
        WgLog("a path of no points");
        return false;
    }
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    if (smooth)
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    for (int i = 0; i < count; ++i) {
        // The close flag shares the byte with the type and must be masked off before comparing.
        const unsigned type = types[i] & ~unsigned(WgPathCloseFigure);
        if (type == WgPathMoveTo) {
            cairo_move_to(cr, points[i].x, points[i].y);
        } else if (type == WgPathLineTo) {
            cairo_line_to(cr, points[i].x, points[i].y);
        } else if (type == WgPathBezierTo && i + 2 < count) {
            // A curve uses three consecutive entries, and the bound in the condition keeps an
            // incomplete one at the end from reading past the arrays.
            cairo_curve_to(cr, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, points[i + 2].x,
                           points[i + 2].y);
            // This moves on to the third point, whose type carries the close flag: a curve at
            // entries 1 to 3 leaves i at 3 for the test below.
            i += 2;
        }
        if (types[i] & WgPathCloseFigure)
            cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // The fill comes first and keeps the path, so the stroke can follow the same outline on top of
    // it.
    if (mode & WgPathFill) {
        WgSetSource(dc, cr, fillColour);
        cairo_fill_preserve(cr);
    }
    if ((mode & WgPathStroke) && penWidth > 0) {
        WgSetSource(dc, cr, penColour);
        dc->keptLine = nullptr;
        cairo_set_line_width(cr, penWidth);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // A dash count of zero gives a solid line whatever was set on cr before.
        cairo_set_dash(cr, nullptr, 0, 0.0);
        cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
    WgEndDrawOn(dc, cr);
    return true;
}

}  // namespace Wgdi
}  // namespace Qel
