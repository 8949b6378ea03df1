// The platform's pens, brushes, fonts and palettes, stock objects and
// deletion.
#include "QlWgdiInternal.h"

#include "Base/QlLogFile.h"
#include "Base/QlTextCodec.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace Qel {
namespace Wgdi {

// Keeps the process-wide register of live handles and, on top of it, creates, describes and frees
// pens, brushes, palettes and fonts. Construction enters an object in the register; later calls
// ask the register, by way of a small per-thread memory, before they read through a handle.
// Deleting an object that contexts still hold only marks it, and the release of the last selection
// frees it, while stock objects stay for the life of the process. A font settles its family,
// converter and pixel size when it is created, so that later calls work from stored results.
void WgLog(const char* text)
{
    QL_LOG_TEXT(LogWarning, 0, QlString("Drawing platform: ") + text);
}

namespace {

// Guards the map of handles. WgIsLive takes it only when the thread's own memory has no answer.
std::mutex g_registerMutex;

// The map is allocated and never destroyed, so objects that die during the static destruction at
// exit can still unregister. Callers hold g_registerMutex.
std::unordered_map<const void*, int>& WgHandles()
{
    static auto* handles = new std::unordered_map<const void*, int>();
    return *handles;
}

}  // namespace

// Leaves the count of unregistrations alone: threads remember only handles they found, so a new
// entry makes nothing they remember wrong.
void WgRegister(const void* handle, int kind)
{
    std::lock_guard<std::mutex> lock(g_registerMutex);
    WgHandles()[handle] = kind;
}

namespace {

// Bumped by every unregistration: a handle found live stays live while the
// count is unchanged, so each thread remembers the last handles it found
// (a drawing checks the same context and objects many times).
std::atomic<uint64_t> g_unregistrations{0};

// What one thread remembers of the register. The starting count of all ones differs from the
// global count, which starts at 0, so the first question goes to the register. Unused slots hold
// null, which WgIsLive turns away before it compares.
struct WgLiveMemo {
    static constexpr int kSlots = 8;
    uint64_t unregistrations = ~uint64_t(0);
    const void* handles[kSlots] = {};
    int kinds[kSlots] = {};
    int next = 0;
};

thread_local WgLiveMemo t_wgLive;

// The register looked up, and the memory refreshed, when the memory has not
// the handle.
__attribute__((noinline)) bool WgIsLiveLookup(const void* handle, int kind, uint64_t now)
{
    WgLiveMemo& memo = t_wgLive;
    // The count does not tell which handle went, so one unregistration anywhere empties all the
    // slots.
    if (memo.unregistrations != now) {
        memo = WgLiveMemo();
        memo.unregistrations = now;
    }
    std::lock_guard<std::mutex> lock(g_registerMutex);
    const auto found = WgHandles().find(handle);
    // A handle not found is not remembered: registering does not change the count, so a stored
    // "no" would outlive the creation of an object at that address.
    if (found == WgHandles().end() || found->second != kind)
        return false;
    // The count read before the lookup: an unregistration since then makes
    // the next call look again.
    memo.handles[memo.next] = handle;
    memo.kinds[memo.next] = kind;
    // The slots are filled in a ring: after slot 7 comes slot 0 again, and the oldest handle is
    // overwritten.
    memo.next = (memo.next + 1) % WgLiveMemo::kSlots;
    return true;
}

}  // namespace

// Runs from the base destructor of an object. The count rises while the lock is held, so a thread
// that reads the new count and then takes the lock finds the entry gone.
void WgUnregister(const void* handle)
{
    std::lock_guard<std::mutex> lock(g_registerMutex);
    WgHandles().erase(handle);
    g_unregistrations.fetch_add(1, std::memory_order_release);
}

// Compares the address and never reads through it, so it can be asked about a pointer whose object
// has been freed. It knows the address and the kind only; the type of an object is for the callers
// to check.
bool WgIsLive(const void* handle, int kind)
{
    if (!handle)
        return false;
    const WgLiveMemo& memo = t_wgLive;
    const uint64_t now = g_unregistrations.load(std::memory_order_acquire);
    if (memo.unregistrations == now)
        for (int i = 0; i < WgLiveMemo::kSlots; ++i)
            if (memo.handles[i] == handle && memo.kinds[i] == kind)
                return true;
    return WgIsLiveLookup(handle, kind, now);
}

// Liveness is tested first because the type and the deleted mark are read through the pointer. An
// object waiting for its last deselection no longer counts as a handle here.
bool WgIsHandle(const WgObject* object, int type)
{
    return WgIsLive(object, WgObjectKind) && object->type == type && !object->deleted;
}

bool WgIsSelectable(const WgObject* object, int type)
{
    return WgIsLive(object, WgObjectKind) && object->type == type && (!object->deleted || object->selections > 0);
}

// Gives 0 for no live object and for one already deleted but still selected.
int WgGetObjectType(const WgObject* object)
{
    return WgIsLive(object, WgObjectKind) && !object->deleted ? object->type : 0;
}

namespace {

// Null, not an exception, when there is no storage for the object; the creators pass that null on
// to their callers.
template <class T>
T* WgMake()
{
    return new (std::nothrow) T();
}

// The first call for any number makes the brushes, pens and palette together, and the font waits
// until it is asked for. The language runs each static initialiser once, with other threads
// waiting for it.
WgObject* WgStock(int which)
{
    // Made once, never freed; the stock font resolves its face on first use.
    static WgBrush* white = [] {
        auto* b = new WgBrush();
        b->colour = 0x00FFFFFF;
        b->stock = true;
        return b;
    }();
    static WgBrush* hollow = [] {
        auto* b = new WgBrush();
        b->style = 1;
        b->stock = true;
        return b;
    }();
    // Colour and width keep their member defaults of 0, where WgCreatePen would store a width of
    // 1.
    static WgPen* black = [] {
        auto* p = new WgPen();
        p->stock = true;
        return p;
    }();
    static WgPen* null = [] {
        auto* p = new WgPen();
        p->style = WgPenNull;
        p->stock = true;
        return p;
    }();
    static WgPalette* palette = [] {
        auto* p = new WgPalette();
        // The 16 standard colours.
        static const uint8_t c[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                         {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                         {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                         {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (const auto& e : c)
            p->entries.push_back({e[0], e[1], e[2], 0});
        p->stock = true;
        return p;
    }();
    switch (which) {
    case WgWhiteBrush:
        return white;
    case WgHollowBrush:
        return hollow;
    case WgBlackPen:
        return black;
    case WgNullPen:
        return null;
    case WgDefaultPalette:
        return palette;
    case WgSystemFont: {
        static WgObject* font = [] {
            WgLogFont lf{};
            // Negative, so the 16 pixels are the character height itself and the creation needs no
            // measuring.
            lf.height = -16;
            WgObject* f = WgCreateFontIndirect(lf);
            if (f)
                f->stock = true;
            return f;
        }();
        return font;
    }
    default:
        return nullptr;
    }
}

// Immediate deletion and deletion at the last deselection both end here, so a bitmap's release is
// run before its memory goes in either case. The virtual destructor frees what the derived type
// owns.
void WgFree(WgObject* object)
{
    if (object->type == WgBitmapObject)
        WgBitmapRelease(static_cast<WgBitmap*>(object));
    delete object;
}

}  // namespace

WgObject* WgGetStockObject(int which)
{
    WgObject* object = WgStock(which);
    if (!object)
        WgLog("no such stock object");
    return object;
}

// Refuses an object already marked deleted, so a second call fails even while a context still
// holds it.
bool WgDeleteObject(WgObject* object)
{
    if (!WgIsLive(object, WgObjectKind) || object->deleted || object->type == WgDCObject) {
        WgLog("DeleteObject of no object");
        return false;
    }
    // Reported as success with nothing done, so a caller need not know whether its object was a
    // stock one.
    if (object->stock)
        return true;
    if (object->selections > 0) {
        object->deleted = true;  // freed when deselected
        return true;
    }
    WgFree(object);
    return true;
}

// Counterpart of the mark set by WgDeleteObject. A pen selected into two contexts and then deleted
// has selections 2 and stays; the first release leaves 1, the second leaves 0 and frees it. The
// caller must not use the pointer afterwards.
void WgReleaseSelection(WgObject* object)
{
    if (!WgIsLive(object, WgObjectKind))
        return;
    if (object->selections > 0)
        --object->selections;
    if (object->selections == 0 && object->deleted && !object->stock)
        WgFree(object);
}

// ---- Pens ----

WgPen::~WgPen()
{
    // Null when the pen's colour was never made into a pattern.
    if (cairo_pattern_t* pattern = source.load())
        cairo_pattern_destroy(pattern);
}

WgObject* WgExtCreatePen(unsigned styleFlags, int width, uint32_t colour)
{
    const unsigned style = styleFlags & WgPenStyleMask;
    const unsigned cap = styleFlags & WgPenCapMask;
    const unsigned join = styleFlags & WgPenJoinMask;
    const unsigned known = WgPenStyleMask | WgPenCapMask | WgPenJoinMask | WgPenGeometric;
    // Each field is held against its highest value, and a bit outside the known masks refuses the
    // pen instead of being dropped.
    if (style > WgPenNull || cap > WgPenCapFlat || join > WgPenJoinMiter || (styleFlags & ~known) != 0 ||
        width < 0) {
        WgLog("a pen of an unknown style or a negative width");
        return nullptr;
    }
    WgPen* pen = WgMake<WgPen>();
    if (!pen)
        return nullptr;
    pen->style = styleFlags;
    pen->geometric = (styleFlags & WgPenGeometric) != 0;
    // Only a geometric pen keeps its width: 5 without the geometric flag is stored as 1, while a
    // geometric 0 stays 0.
    pen->width = pen->geometric ? width : 1;
    // The top byte is dropped, so 0xFF0000FF is stored as 0x000000FF, which is red.
    pen->colour = colour & 0x00FFFFFF;
    return pen;
}

// Widths 0 and 1 make a plain one-pixel pen; a width of 3 makes a geometric pen of 3.
WgObject* WgCreatePen(int style, int width, uint32_t colour)
{
    // Checked while still signed, because a negative style cast to unsigned would set the high
    // flag bits.
    if (style < 0 || style > int(WgPenNull) || width < 0) {
        WgLog("a pen of an unknown style or a negative width");
        return nullptr;
    }
    if (width <= 1)
        return WgExtCreatePen(unsigned(style), 1, colour);
    return WgExtCreatePen(WgPenGeometric | unsigned(style), width, colour);
}

// The style comes back with all its flags, so a pen made by WgCreatePen with a width above 1 shows
// the geometric flag its caller never passed. On false, info is left as it was.
bool WgGetPenInfo(const WgObject* object, WgPenInfo& info)
{
    if (!WgIsHandle(object, WgPenObject))
        return false;
    const auto* pen = static_cast<const WgPen*>(object);
    info.style = pen->style;
    info.width = pen->width;
    info.colour = pen->colour;
    return true;
}

// ---- Brushes ----

WgBrush::~WgBrush()
{
    if (cairo_pattern_t* pattern = source.load())
        cairo_pattern_destroy(pattern);
}

// The style stays at its default 0, which is solid.
WgObject* WgCreateSolidBrush(uint32_t colour)
{
    WgBrush* brush = WgMake<WgBrush>();
    if (brush)
        brush->colour = colour & 0x00FFFFFF;
    return brush;
}

WgObject* WgCreateHatchBrush(int hatch, uint32_t colour)
{
    if (hatch < WgHatchHorizontal || hatch > WgHatchDiagCross) {
        WgLog("a hatch brush of an unknown hatch");
        return nullptr;
    }
    WgBrush* brush = WgMake<WgBrush>();
    if (brush) {
        brush->style = 2;
        brush->hatch = hatch;
        brush->colour = colour & 0x00FFFFFF;
    }
    return brush;
}

bool WgGetBrushInfo(const WgObject* object, WgBrushInfo& info)
{
    if (!WgIsHandle(object, WgBrushObject))
        return false;
    const auto* brush = static_cast<const WgBrush*>(object);
    info.style = brush->style;
    info.colour = brush->colour;
    info.hatch = brush->hatch;
    return true;
}

// ---- Palettes ----

WgObject* WgCreatePalette(const WgPaletteEntry* entries, int count)
{
    if (!entries || count < 1 || count > 65535) {
        WgLog("a palette of no entries or more than 65535");
        return nullptr;
    }
    WgPalette* palette = WgMake<WgPalette>();
    if (!palette)
        return nullptr;
    // The copy of the entries can throw; the palette is freed here so that the caller sees the
    // same null as for a failed allocation.
    try {
        palette->entries.assign(entries, entries + count);
    } catch (const std::bad_alloc&) {
        delete palette;
        return nullptr;
    }
    return palette;
}

// With no output buffer the answer is the size of the palette, whatever start and count say.
int WgGetPaletteEntries(const WgObject* object, int start, int count, WgPaletteEntry* out)
{
    if (!WgIsHandle(object, WgPaletteObject))
        return 0;
    const auto& entries = static_cast<const WgPalette*>(object)->entries;
    const int size = static_cast<int>(entries.size());
    if (!out)
        return size;
    if (start < 0 || start >= size || count <= 0)
        return 0;
    // Cut to what is left: 20 entries from 10 in a palette of 16 give 6. Subtracting start, where
    // start + count could overflow, keeps a huge count harmless.
    const int n = count < size - start ? count : size - start;
    std::memcpy(out, entries.data() + start, sizeof(WgPaletteEntry) * size_t(n));
    return n;
}

// ---- Fonts ----

WgFont::WgFont() : WgObject(WgFontObject)
{
    // Counts from 1 and is never reused, so a new font at the address of a freed one does not
    // match text layouts kept for the old one.
    static std::atomic<uint64_t> last{0};
    serial = ++last;
}

WgFont::~WgFont()
{
    // Null when WgCreateFontIndirect gave up before it had a description.
    if (description)
        pango_font_description_free(description);
}

namespace {

// Not recursive: WgFindFamily and WgMeasure each take it themselves, so their callers must not
// hold it.
std::mutex g_fontMutex;  // fontconfig and the shared Pango font map

// The family fontconfig has for name, "DejaVu Sans" when it has none.
std::string WgFindFamily(const char* name)
{
    const std::string fallback = "DejaVu Sans";
    if (!name || !*name)
        return fallback;
    std::lock_guard<std::mutex> lock(g_fontMutex);
    FcConfig* config = FcConfigGetCurrent();
    if (!config)
        return fallback;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return fallback;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
    FcObjectSet* set = FcObjectSetBuild(FC_FAMILY, nullptr);
    // Lists the fonts that really have the family. Matching would put a substitute in its place,
    // and a missing face could not be told from a found one.
    FcFontSet* fonts = set ? FcFontList(config, pattern, set) : nullptr;
    std::string found;
    if (fonts && fonts->nfont > 0) {
        FcChar8* family = nullptr;
        // The family as the caller spelt it (fontconfig compares without case).
        for (int n = 0; FcPatternGetString(fonts->fonts[0], FC_FAMILY, n, &family) == FcResultMatch; ++n) {
            if (FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(name)) == 0) {
                // Copied, since family points into the font set destroyed below.
                found = reinterpret_cast<const char*>(family);
                break;
            }
        }
        // A listed font with no name equal to the request gives its first name.
        if (found.empty() && FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch)
            found = reinterpret_cast<const char*>(family);
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    if (set)
        FcObjectSetDestroy(set);
    FcPatternDestroy(pattern);
    return found.empty() ? fallback : found;
}

// Ascent and descent in pixels of description at its size. The font map
// lives for one measurement, so that the faces it opens and the font sets
// it caches go with it.
bool WgMeasure(const PangoFontDescription* description, WgFontMetrics& metrics, const char* sample)
{
    std::lock_guard<std::mutex> lock(g_fontMutex);
    PangoFontMap* map = pango_cairo_font_map_new();
    if (!map)
        return false;
    PangoContext* context = pango_font_map_create_context(map);
    if (!context) {
        g_object_unref(map);
        return false;
    }
    PangoFontMetrics* m = pango_context_get_metrics(context, description, nullptr);
    g_object_unref(context);
    g_object_unref(map);
    if (!m)
        return false;
    // Pango units are rounded to whole pixels, and the height is the sum of the rounded parts:
    // 14.6 and 3.6 give 15 + 4 = 19, not 18.
    metrics.ascent = PANGO_PIXELS(pango_font_metrics_get_ascent(m));
    metrics.descent = PANGO_PIXELS(pango_font_metrics_get_descent(m));
    metrics.height = metrics.ascent + metrics.descent;
    metrics.averageWidth = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m));
    pango_font_metrics_unref(m);
    (void)sample;
    return true;
}

}  // namespace

// Works in a fixed order: the name is ended before it is looked up, the family is found before the
// description is made, and face, weight and slant are set before a positive height is measured
// with them.
WgObject* WgCreateFontIndirect(const WgLogFont& lf)
{
    if (lf.height > 32767 || lf.height < -32767 || lf.width < 0 || lf.width > 32767 || lf.weight < 0 ||
        lf.weight > 1000) {
        WgLog("a font of a height or width beyond 32767 pixels or a weight beyond 1000");
        return nullptr;
    }
    WgFont* font = WgMake<WgFont>();
    if (!font)
        return nullptr;
    font->log = lf;
    // A name that fills the whole array has no end of its own, and WgFindFamily reads up to the
    // zero byte.
    font->log.faceName[sizeof(lf.faceName) - 1] = '\0';
    font->family = WgFindFamily(font->log.faceName);
    const QlString codec = QlTextCodec::GetCharsetName(static_cast<QlTextCodec::Charset>(lf.charSet));
    // Opened only to learn whether the converter exists; WgConvertText opens its own. Without one
    // the font is still made and can be measured, with codec left empty as the sign.
    QlTextCodec probe;
    if (probe.Open(QlString("UTF-8"), codec))
        font->codec = codec.Cstr();
    else
        WgLog("a font charset without a converter: its texts cannot be drawn");

    PangoFontDescription* d = pango_font_description_new();
    if (!d) {
        delete font;
        return nullptr;
    }
    pango_font_description_set_family(d, font->family.c_str());
    pango_font_description_set_weight(d, static_cast<PangoWeight>(lf.weight == 0 ? 400 : lf.weight));
    pango_font_description_set_style(d, lf.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Negative: the character (em) height; positive: ascent and descent
    // together, found by measuring the face at a reference size.
    double pixels = 12.0;
    // A height of 0 falls through both branches and keeps the 12 pixels.
    if (lf.height < 0) {
        pixels = -double(lf.height);
    } else if (lf.height > 0) {
        // At 1000 pixels the rounding in WgMeasure hardly matters. If the face measures 1164
        // there, a requested height of 20 becomes 20 * 1000 / 1164, about 17.18 pixels of
        // character height.
        pango_font_description_set_absolute_size(d, 1000.0 * PANGO_SCALE);
        WgFontMetrics m{};
        // Stands when the measurement fails: the height is then taken as the character height.
        pixels = lf.height;
        if (WgMeasure(d, m, nullptr) && m.height > 0)
            pixels = double(lf.height) * 1000.0 / m.height;
    }
    // Replaces the reference size that the measurement may have left in the description.
    pango_font_description_set_absolute_size(d, pixels * PANGO_SCALE);
    // From here the font owns the description and frees it in its destructor.
    font->description = d;
    return font;
}

// Two different answers: description holds what was asked for, resolvedFamily the face found for
// it, which may be the fallback. The latter may be null.
bool WgGetFontInfo(const WgObject* object, WgLogFont& description, std::string* resolvedFamily)
{
    if (!WgIsHandle(object, WgFontObject))
        return false;
    const auto* font = static_cast<const WgFont*>(object);
    description = font->log;
    if (resolvedFamily)
        *resolvedFamily = font->family;
    return true;
}

// Measures afresh with a new font map on each call, so a caller that needs the numbers often does
// better to keep them.
bool WgGetFontMetrics(const WgObject* object, WgFontMetrics& metrics)
{
    if (!WgIsHandle(object, WgFontObject))
        return false;
    return WgMeasure(static_cast<const WgFont*>(object)->description, metrics, nullptr);
}

// A null text is accepted with a length of 0. On failure utf8 keeps its former content.
bool WgConvertText(const WgObject* object, const char* text, int length, std::string& utf8)
{
    if (!WgIsHandle(object, WgFontObject) || (!text && length > 0) || length < 0)
        return false;
    const auto* font = static_cast<const WgFont*>(object);
    if (font->codec.empty()) {
        WgLog("a text in a charset without a converter");
        return false;
    }
    // A converter per call leaves the font unchanged by conversion. Open takes the target charset
    // first, then the source.
    QlTextCodec codec;
    QlString out;
    if (!codec.Open(QlString("UTF-8"), QlString(font->codec.c_str())) || !codec.Convert(out, text, length)) {
        WgLog("a text that is not text of its font's charset");
        return false;
    }
    utf8.assign(out.Cstr(), size_t(out.GetLength()));
    return true;
}

}  // namespace Wgdi
}  // namespace Qel
