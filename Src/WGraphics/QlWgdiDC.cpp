// The platform's device contexts: memory contexts over bitmaps, contexts
// over an application's pixels, their settings and selected objects, pixel
// access and the Cairo drawing of lines and filled rectangles; and the
// context object with an output and an attribute side.
#include "QlWgdiInternal.h"

#include "Base/QlDefine.h"
#include "Base/QlToolkit.h"

#include <cmath>
#include <mutex>
#include <new>
#include <set>

namespace Qel {
namespace Wgdi {

namespace {

constexpr int kScreenWidthIndex = 16;
constexpr int kScreenHeightIndex = 17;

// Entry check for the functions that take a context from a caller: a pointer not registered as a
// live context is logged and becomes null, and the caller returns its failure value. The const is
// cast away so that getters and setters can share one check.
WgDC* WgContext(const WgDC* dc)
{
    if (!WgIsLive(dc, WgContextKind)) {
        WgLog("a call with no device context");
        return nullptr;
    }
    return const_cast<WgDC*>(dc);
}

// Fills in the device figures of a context made without a reference. Millimetres are derived from
// pixels and the resolution, so the figures agree: 1920 pixels at 96 dpi give 1920 * 25.4 / 96 =
// 508 mm, and 1080 give 285.75, rounded to 286.
void WgScreenCaps(WgDC* dc)
{
    const unsigned w = QlToolkit::GetScreenSize(kScreenWidthIndex);
    const unsigned h = QlToolkit::GetScreenSize(kScreenHeightIndex);
    // The range is tested while the value is still unsigned, so an absurdly large answer falls
    // back to the default instead of turning negative in the conversion to int.
    dc->widthPixels = w > 0 && w <= 1000000 ? int(w) : 1920;
    dc->heightPixels = h > 0 && h <= 1000000 ? int(h) : 1080;
    const int dpi = qldpi() > 0 ? qldpi() : 72;
    dc->logPixels = dpi;
    dc->widthMm = int(std::lround(dc->widthPixels * 25.4 / dpi));
    dc->heightMm = int(std::lround(dc->heightPixels * 25.4 / dpi));
    dc->bitsPixel = 32;
}

// Puts an object into one of the context's slots and keeps the selection counts and the bitmap's
// back pointer in step. A null object just empties the slot, which is how WgDeleteDC lets go of
// everything.
void WgSelectInto(WgDC* dc, WgObject*& slot, WgObject* object)
{
    // WgApplyPenOn recognises its pen by address. Releasing the previous object may free it, and a
    // new pen could then appear at the same address, so the remembered pens are forgotten on each
    // selection.
    dc->keptPen = dc->keptLine = nullptr;
    WgObject* previous = slot;
    slot = object;
    // The new object is counted before the old one is released, so a selection of the same object
    // cannot let its count reach zero in between.
    if (object)
        ++object->selections;
    if (previous) {
        // The kept Cairo context still draws on the old bitmap's surface and holds a reference to
        // it, so it goes when the bitmap leaves. This must come before the release, which may free
        // the bitmap.
        if (previous->type == WgBitmapObject) {
            static_cast<WgBitmap*>(previous)->selectedInto = nullptr;
            WgDropKept(dc);
        }
        WgReleaseSelection(previous);
    }
    // Set after the old bitmap's pointer was cleared, so that the pointer ends up right even when
    // both are the same bitmap.
    if (object && object->type == WgBitmapObject)
        static_cast<WgBitmap*>(object)->selectedInto = dc;
}

// A copy of the clip, or of the selected bitmap's extent when there is none.
void WgCurrentClip(const WgDC* dc, pixman_region32_t* out)
{
    if (dc->clip) {
        pixman_region32_copy(out, &dc->clip->region);
        return;
    }
    const WgBitmap* bm = WgAsBitmap(dc->bitmap);
    // The caller hands over an initialised region; it is finished first because
    // pixman_region32_init_rect overwrites the structure without freeing what it held. With no
    // bitmap the result is an empty region.
    pixman_region32_fini(out);
    pixman_region32_init_rect(out, 0, 0, bm ? unsigned(bm->width) : 0u, bm ? unsigned(bm->height) : 0u);
}

// With no clip each point passes, even one outside the bitmap: this test does not look at the
// bitmap's bounds.
bool WgInClip(const WgDC* dc, int x, int y)
{
    return !dc->clip || pixman_region32_contains_point(&dc->clip->region, x, y, nullptr);
}

// The binary raster operation rop (1 to 16) of pen bits p and destination
// bits d: its code less one is the truth table, bit 2p + d.
uint32_t WgRop2(int rop, uint32_t p, uint32_t d)
{
    // For example rop 7 gives n = 6, binary 0110, which sets p & ~d and ~p & d: an exclusive or.
    // Rop 13 gives n = 12, binary 1100, whose two terms together are p itself, a plain copy. The
    // caller must keep rop within 1 to 16.
    const unsigned n = unsigned(rop - 1);
    uint32_t r = 0;
    if (n & 8)
        r |= p & d;
    if (n & 4)
        r |= p & ~d;
    if (n & 2)
        r |= ~p & d;
    if (n & 1)
        r |= ~p & ~d;
    return r;
}

// The pixels drawn on the layer combined into the bitmap's surface by the
// raster operation (on the surface's pixel bits: red, green and blue of 32
// bits, or 5-6-5).
void WgCombineLayer(WgDC* dc, WgBitmap* bm)
{
    cairo_surface_t* target = WgBitmapSurface(bm);
    if (!target)
        return;
    // Cairo may hold drawing back, so both surfaces are flushed before their bytes are touched
    // directly; the matching cairo_surface_mark_dirty at the end tells Cairo that the target was
    // changed behind its back.
    cairo_surface_flush(dc->ropLayer);
    cairo_surface_flush(target);
    const unsigned char* layer = cairo_image_surface_get_data(dc->ropLayer);
    const int layerStride = cairo_image_surface_get_stride(dc->ropLayer);
    unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    const bool deep = cairo_image_surface_get_format(target) == CAIRO_FORMAT_RGB24;
    for (int y = 0; y < bm->height; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(layer + size_t(y) * layerStride);
        unsigned char* row = data + size_t(y) * stride;
        for (int x = 0; x < bm->width; ++x) {
            const uint32_t p = in[x];
            // Alpha zero means nothing was drawn there, and the destination must stay as it is:
            // many operations would change it even for a pen of 0. Any other alpha counts as
            // drawn, and the operation takes the layer's stored colour bits.
            if ((p >> 24) == 0)
                continue;
            if (deep) {
                auto* d = reinterpret_cast<uint32_t*>(row) + x;
                *d = WgRop2(dc->rop2, p, *d) & 0x00FFFFFFu;
            } else {
                auto* d = reinterpret_cast<uint16_t*>(row) + x;
                // Keeps the top 5, 6 and 5 bits of red, green and blue. For p = 0xFFFF8040 the
                // three terms are 0xF800, 0x0400 and 0x0008, together 0xFC08. The operation's
                // complements also set bits above the low 16, which the cast below cuts off.
                const uint32_t p565 = ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F);
                *d = static_cast<uint16_t>(WgRop2(dc->rop2, p565, *d));
            }
        }
    }
    cairo_surface_mark_dirty(target);
}

}  // namespace

void WgSetSource(WgDC* dc, cairo_t* cr, uint32_t colour)
{
    // The source is no longer the remembered pen's. keptLine stays, since width, caps and dashes
    // are untouched, and WgApplyPenOn can then restore the pen by setting its source alone.
    dc->keptPen = nullptr;
    cairo_set_source_rgb(cr, QlREDVAL(colour) / 255.0, QlGREENVAL(colour) / 255.0, QlBLUEVAL(colour) / 255.0);
}

// Sets a solid colour through a pattern cached in the slot of a pen or brush, so that repeated
// drawing does not build a new one. The colour matters only while the slot is empty, so a slot
// must belong to one fixed colour.
void WgSetSource(WgDC* dc, cairo_t* cr, std::atomic<cairo_pattern_t*>& slot, uint32_t colour)
{
    dc->keptPen = nullptr;
    cairo_pattern_t* pattern = slot.load(std::memory_order_acquire);
    if (!pattern) {
        cairo_pattern_t* made =
            cairo_pattern_create_rgb(QlREDVAL(colour) / 255.0, QlGREENVAL(colour) / 255.0, QlBLUEVAL(colour) / 255.0);
        // Two threads may both find the slot empty. The exchange lets one pattern in; the loser
        // gets the winner's pattern loaded into its variable and destroys its own, so both end up
        // using the same one.
        if (slot.compare_exchange_strong(pattern, made, std::memory_order_acq_rel))
            pattern = made;
        else
            cairo_pattern_destroy(made);
    }
    cairo_set_source(cr, pattern);
}

WgDC::WgDC()
{
    WgRegister(this, WgContextKind);
}

WgDC::~WgDC()
{
    // The kept Cairo context belongs to this object and is destroyed with it. Selected objects are
    // not released here: WgDeleteDC does that before it deletes the context.
    WgDropKept(this);
    WgUnregister(this);
}

void WgDropKept(WgDC* dc)
{
    if (dc && dc->kept) {
        cairo_destroy(dc->kept);
        dc->kept = nullptr;
    }
    if (dc)
        dc->keptPen = dc->keptLine = nullptr;
}

// Makes a memory context with the reference's device figures, or the screen's when the reference
// is null. The reference's colours, clip, modes and selected objects are not taken over.
WgDC* WgCreateCompatibleDC(WgDC* reference)
{
    if (reference && !WgIsLive(reference, WgContextKind)) {
        WgLog("a compatible context of no context");
        return nullptr;
    }
    auto* dc = new (std::nothrow) WgDC();
    if (!dc)
        return nullptr;
    if (reference) {
        dc->widthMm = reference->widthMm;
        dc->heightMm = reference->heightMm;
        dc->widthPixels = reference->widthPixels;
        dc->heightPixels = reference->heightPixels;
        dc->bitsPixel = reference->bitsPixel;
        dc->logPixels = reference->logPixels;
    } else {
        WgScreenCaps(dc);
    }
    // A context starts with a 1 by 1 bitmap of its own, so drawing has a target before the
    // application selects one. It is remembered in ownBitmap because WgDeleteDC has to delete it
    // even when another bitmap is selected by then.
    dc->ownBitmap = WgCreateBitmap(1, 1, 1, 1, nullptr);
    if (!dc->ownBitmap) {
        // Nothing has been selected yet, so a plain delete is enough and no selection count needs
        // undoing.
        delete dc;
        return nullptr;
    }
    WgSelectInto(dc, dc->bitmap, dc->ownBitmap);
    WgSelectInto(dc, dc->pen, WgGetStockObject(WgBlackPen));
    WgSelectInto(dc, dc->brush, WgGetStockObject(WgWhiteBrush));
    WgSelectInto(dc, dc->font, WgGetStockObject(WgSystemFont));
    WgSelectInto(dc, dc->palette, WgGetStockObject(WgDefaultPalette));
    return dc;
}

WgDC* WgCreateBufferDC(void* pixels, int width, int height, int stride)
{
    WgBitmap* bm = WgNewBufferBitmap(pixels, width, height, stride);
    if (!bm)
        return nullptr;
    WgDC* dc = WgCreateCompatibleDC(nullptr);
    if (!dc) {
        // Not selected anywhere yet, so it can be deleted directly.
        delete bm;
        return nullptr;
    }
    // The order matters: selecting the new bitmap first takes the 1 by 1 bitmap out of its slot,
    // so that it can be deleted unselected. The buffer bitmap then takes its place as ownBitmap
    // and is deleted along with the context.
    WgSelectInto(dc, dc->bitmap, bm);
    WgDeleteObject(dc->ownBitmap);
    dc->ownBitmap = bm;
    return dc;
}

// Takes a context down in order: empty the slots, delete its own bitmap, drop an unfinished
// drawing layer, then the wrapper object, then the context. The slots go first so that the
// objects' selection counts fall and no bitmap keeps a pointer to a deleted context.
bool WgDeleteDC(WgDC* dc)
{
    if (!WgContext(dc))
        return false;
    WgSelectInto(dc, dc->pen, nullptr);
    WgSelectInto(dc, dc->brush, nullptr);
    WgSelectInto(dc, dc->font, nullptr);
    WgSelectInto(dc, dc->bitmap, nullptr);
    WgSelectInto(dc, dc->palette, nullptr);
    if (dc->ownBitmap)
        WgDeleteObject(dc->ownBitmap);
    if (dc->ropLayer)
        cairo_surface_destroy(dc->ropLayer);
    // The wrapper made by WgDeviceContext::FromHandle is marked temporary, so its destructor does
    // not call DeleteDC and come back into this function.
    delete dc->wrapper;
    delete dc;
    return true;
}

// Zero stands both for an unknown index and for a context that is not live.
int WgGetDeviceCaps(const WgDC* dc, int index)
{
    if (!WgContext(dc))
        return 0;
    switch (index) {
    case WgHorzSize: return dc->widthMm;
    case WgVertSize: return dc->heightMm;
    case WgHorzRes: return dc->widthPixels;
    case WgVertRes: return dc->heightPixels;
    case WgBitsPixel: return dc->bitsPixel;
    case WgPlanes: return 1;
    case WgLogPixelsX:
    case WgLogPixelsY: return dc->logPixels;
    default: return 0;
    }
}

// Replaces the four size figures together or, if one is negative, none of them. Zero is accepted.
// The resolution in logPixels is not recomputed from the new sizes.
bool WgSetDeviceSize(WgDC* dc, int widthMm, int heightMm, int widthPixels, int heightPixels)
{
    if (!WgContext(dc) || widthMm < 0 || heightMm < 0 || widthPixels < 0 || heightPixels < 0)
        return false;
    dc->widthMm = widthMm;
    dc->heightMm = heightMm;
    dc->widthPixels = widthPixels;
    dc->heightPixels = heightPixels;
    return true;
}

bool WgIsPrinting(const WgDC* dc)
{
    return WgContext(dc) && dc->printing;
}

void WgSetPrinting(WgDC* dc, bool printing)
{
    if (WgContext(dc))
        dc->printing = printing;
}

// The object's own type picks the slot. Palettes and regions find none here and are refused; they
// have WgSelectPalette and WgExtSelectClipRgn. The return value is the object that was selected
// before, or null on failure.
WgObject* WgSelectObject(WgDC* dc, WgObject* object)
{
    if (!WgContext(dc))
        return nullptr;
    const int type = WgGetObjectType(object);
    WgObject** slot = type == WgPenObject     ? &dc->pen
                      : type == WgBrushObject ? &dc->brush
                      : type == WgFontObject  ? &dc->font
                      : type == WgBitmapObject ? &dc->bitmap
                                               : nullptr;
    if (!slot) {
        WgLog("SelectObject of no pen, brush, font or bitmap");
        return nullptr;
    }
    if (type == WgBitmapObject) {
        WgBitmap* bm = static_cast<WgBitmap*>(object);
        // A bitmap has a single selectedInto pointer and can be in one context at a time.
        // Selecting it again into the context that already holds it is allowed and ends at the
        // equality test below.
        if (bm->selectedInto && bm->selectedInto != dc) {
            WgLog("a bitmap selected into two contexts");
            return nullptr;
        }
    }
    WgObject* previous = *slot;
    if (previous == object)
        return previous;
    // Deselecting frees an object deleted while selected: its handle comes
    // back as a handle of no object.
    WgSelectInto(dc, *slot, object);
    return previous;
}

WgObject* WgSelectPalette(WgDC* dc, WgObject* palette)
{
    if (!WgContext(dc) || WgGetObjectType(palette) != WgPaletteObject) {
        WgLog("SelectPalette of no palette");
        return nullptr;
    }
    WgObject* previous = dc->palette;
    if (previous != palette)
        WgSelectInto(dc, dc->palette, palette);
    return previous;
}

WgObject* WgGetCurrentObject(const WgDC* dc, int type)
{
    if (!WgContext(dc))
        return nullptr;
    switch (type) {
    case WgPenObject: return dc->pen;
    case WgBrushObject: return dc->brush;
    case WgFontObject: return dc->font;
    case WgBitmapObject: return dc->bitmap;
    case WgPaletteObject: return dc->palette;
    default: return nullptr;
    }
}

// Replaces the clip or combines it with a region, and returns the kind of the result. A null
// region is accepted only in copy mode, where it removes the clip. The range test on mode relies
// on WgRgnAnd being the lowest code and WgRgnCopy the highest.
int WgExtSelectClipRgn(WgDC* dc, const WgObject* region, int mode)
{
    if (!WgContext(dc) || mode < WgRgnAnd || mode > WgRgnCopy || (region && !WgIsHandle(region, WgRegionObject)) ||
        (!region && mode != WgRgnCopy)) {
        WgLog("SelectClipRgn of no region or an unknown mode");
        return WgRegionError;
    }
    if (!region) {
        dc->clip.reset();
        const WgBitmap* bm = WgAsBitmap(dc->bitmap);
        return bm ? WgSimpleRegion : WgNullRegion;
    }
    // The result is built in a separate region and put in place only at the end, so a failure on
    // the way leaves the old clip as it was.
    auto* next = new (std::nothrow) WgRegion();
    if (!next)
        return WgRegionError;
    const auto* source = static_cast<const WgRegion*>(region);
    if (mode == WgRgnCopy) {
        // The rectangles are copied, so the caller keeps its region and may change or delete it
        // without affecting the clip.
        pixman_region32_copy(&next->region, const_cast<pixman_region32_t*>(&source->region));
    } else {
        // Without a clip, the combination starts from the bitmap's extent. On a bitmap 100 wide,
        // an "and" with a region from x 80 to 120 therefore leaves 80 to 100.
        WgRegion current;
        WgCurrentClip(dc, &current.region);
        const int kind = WgCombineRgn(next, &current, region, mode);
        if (kind == WgRegionError) {
            delete next;
            return WgRegionError;
        }
    }
    dc->clip.reset(next);
    const int n = pixman_region32_n_rects(&next->region);
    return n == 0 ? WgNullRegion : n == 1 ? WgSimpleRegion : WgComplexRegion;
}

// Returns 1 with the clip copied into the region, 0 when there is no clip, leaving the region
// untouched, and -1 for a bad context or region.
int WgGetClipRgn(const WgDC* dc, WgObject* region)
{
    if (!WgContext(dc) || !WgIsHandle(region, WgRegionObject))
        return -1;
    if (!dc->clip)
        return 0;
    pixman_region32_copy(&static_cast<WgRegion*>(region)->region, &dc->clip->region);
    return 1;
}

// Defines a setter and a getter for one field. The setter returns the previous value; when the
// check on value fails or the context is not live, it changes nothing and returns 0. For a field
// that may itself be 0, such as a black colour, that result does not tell failure from success.
#define QL_WG_SETTING(Type, Name, field, check)          \
    Type WgSet##Name(WgDC* dc, Type value)               \
    {                                                    \
        if (!WgContext(dc) || !(check))                  \
            return Type(0);                              \
        const Type previous = dc->field;                 \
        dc->field = value;                               \
        return previous;                                 \
    }                                                    \
    Type WgGet##Name(const WgDC* dc)                     \
    {                                                    \
        return WgContext(dc) ? dc->field : Type(0);      \
    }

// Colours with anything in the top byte are refused. The limits on ROP2 are what WgRop2 depends
// on: a request for 17 returns 0 and leaves the old operation in force.
QL_WG_SETTING(uint32_t, TextColor, textColour, (value & 0xFF000000u) == 0)
QL_WG_SETTING(uint32_t, BkColor, bkColour, (value & 0xFF000000u) == 0)
QL_WG_SETTING(int, BkMode, bkMode, value == WgTransparent || value == WgOpaque)
QL_WG_SETTING(int, ROP2, rop2, value >= 1 && value <= 16)
QL_WG_SETTING(unsigned, TextAlign, textAlign, true)
QL_WG_SETTING(int, StretchBltMode, stretchMode, value >= 1 && value <= 4)
QL_WG_SETTING(int, PolyFillMode, fillMode, value == WgAlternate || value == WgWinding)

#undef QL_WG_SETTING

bool WgHatchBit(int hatch, int x, int y)
{
    // x and y are positions in an 8 by 8 tile, 0 to 7 each. One line per tile joins up when the
    // tile repeats: x + y == 7 runs from (0, 7) to (7, 0) and meets the next tile's diagonal. Any
    // hatch value not listed gives the diagonal cross.
    switch (hatch) {
    case WgHatchHorizontal: return y == 0;
    case WgHatchVertical: return x == 0;
    case WgHatchFDiagonal: return x == y;
    case WgHatchBDiagonal: return x + y == 7;
    case WgHatchCross: return x == 0 || y == 0;
    default: return x == y || x + y == 7;
    }
}

WgPoint WgSetBrushOrg(WgDC* dc, int x, int y)
{
    // The origin is stored only; WgApplyBrushOn reads it when it next builds a hatch pattern.
    if (!WgContext(dc))
        return WgPoint{0, 0};
    const WgPoint previous = dc->brushOrg;
    dc->brushOrg = WgPoint{x, y};
    return previous;
}

WgPoint WgGetBrushOrg(const WgDC* dc)
{
    return WgContext(dc) ? dc->brushOrg : WgPoint{0, 0};
}

WgPoint WgMoveTo(WgDC* dc, int x, int y)
{
    if (!WgContext(dc))
        return WgPoint{0, 0};
    // Nothing is drawn. WgPolyline also moves this position, to its last point.
    const WgPoint previous = dc->position;
    dc->position = WgPoint{x, y};
    return previous;
}

WgPoint WgGetCurrentPosition(const WgDC* dc)
{
    return WgContext(dc) ? dc->position : WgPoint{0, 0};
}

uint32_t WgGetPixel(WgDC* dc, int x, int y)
{
    // A pixel outside the clip is reported as invalid, the same as a missing bitmap, so reading is
    // clipped as well as writing.
    if (!WgContext(dc) || !WgInClip(dc, x, y))
        return WgInvalidColor;
    WgBitmap* bm = WgAsBitmap(dc->bitmap);
    return bm ? WgBitmapGetPixel(bm, x, y) : WgInvalidColor;
}

uint32_t WgSetPixel(WgDC* dc, int x, int y, uint32_t colour)
{
    if (!WgContext(dc) || !WgInClip(dc, x, y))
        return WgInvalidColor;
    WgBitmap* bm = WgAsBitmap(dc->bitmap);
    return bm ? WgBitmapSetPixel(bm, x, y, colour) : WgInvalidColor;
}

namespace {

// Guards the token set and the counter below, which all threads share.
std::mutex g_smoothingMutex;
std::set<uint64_t> g_smoothingTokens;
uint64_t g_lastSmoothingToken = 0;

}  // namespace

uint64_t WgSmoothingStartup()
{
    std::lock_guard<std::mutex> lock(g_smoothingMutex);
    // Tokens count up from 1, so a token already given back is not handed out again, and 0 is not
    // a token of any start.
    const uint64_t token = ++g_lastSmoothingToken;
    g_smoothingTokens.insert(token);
    return token;
}

bool WgSmoothingShutdown(uint64_t token)
{
    std::lock_guard<std::mutex> lock(g_smoothingMutex);
    // Erasing the token makes a second stop with the same token fail instead of ending another
    // user's start.
    if (g_smoothingTokens.erase(token) == 0) {
        WgLog("a stop of the anti-aliasing library with no token of a start");
        return false;
    }
    return true;
}

int WgSmoothingUsers()
{
    std::lock_guard<std::mutex> lock(g_smoothingMutex);
    return static_cast<int>(g_smoothingTokens.size());
}

bool WgSetSmoothing(WgDC* dc, bool smoothing)
{
    if (!WgContext(dc))
        return false;
    const bool previous = dc->smoothing;
    // A setting of this context alone: the tokens of WgSmoothingStartup are not consulted. It
    // takes effect at the next WgBeginDrawOn.
    dc->smoothing = smoothing;
    return previous;
}

bool WgGetSmoothing(const WgDC* dc)
{
    return WgContext(dc) && dc->smoothing;
}

cairo_t* WgBeginDraw(WgDC* dc)
{
    return WgContext(dc) ? WgBeginDrawOn(dc) : nullptr;
}

// Prepares a Cairo context for one drawing: over the bitmap itself for a plain copy, or over a
// transparent layer for other raster operations. The caller has already checked dc and must pass
// the result to WgEndDrawOn, which combines the layer. Null means there is nothing to draw on.
cairo_t* WgBeginDrawOn(WgDC* dc)
{
    WgBitmap* bm = WgAsBitmap(dc->bitmap);
    cairo_surface_t* surface = bm ? WgBitmapSurface(bm) : nullptr;
    if (!surface)
        return nullptr;
    // A layer still here comes from a drawing that was not ended; its pixels are discarded.
    if (dc->ropLayer) {
        cairo_surface_destroy(dc->ropLayer);
        dc->ropLayer = nullptr;
    }
    // Code 13 is the plain copy, as 13 - 1 = 12 selects just the pen's bits in WgRop2, and Cairo
    // can do that directly. Other operations need the destination's old bits, so the drawing goes
    // to a layer first.
    if (dc->rop2 != 13) {
        dc->ropLayer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bm->width, bm->height);
        if (cairo_surface_status(dc->ropLayer) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(dc->ropLayer);
            dc->ropLayer = nullptr;
            WgLog("no memory for a raster operation's layer");
            return nullptr;
        }
    }
    cairo_t* cr = nullptr;
    if (dc->ropLayer) {
        cr = cairo_create(dc->ropLayer);
    } else {
        // The kept context when it is over this surface (it holds the
        // surface, so a surface at the same address is the same one).
        if (dc->kept && cairo_get_target(dc->kept) != surface)
            WgDropKept(dc);
        if (!dc->kept) {
            dc->kept = cairo_create(surface);
            if (cairo_status(dc->kept) != CAIRO_STATUS_SUCCESS) {
                WgDropKept(dc);
                return nullptr;
            }
        }
        cr = dc->kept;
        // The kept context carries state from the last drawing. Path, matrix and clip are reset,
        // but source and line settings are left on purpose: keptPen and keptLine vouch for them.
        cairo_new_path(cr);
        cairo_identity_matrix(cr);
        cairo_reset_clip(cr);
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        if (cr == dc->kept)
            WgDropKept(dc);
        else
            cairo_destroy(cr);
        return nullptr;
    }
    cairo_set_antialias(cr, dc->smoothing ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // The clip's rectangles become a Cairo clip path. An empty region adds no rectangle, and
    // clipping to an empty path shuts out all drawing, as an empty clip should.
    if (dc->clip) {
        int n = 0;
        const pixman_box32_t* boxes = pixman_region32_rectangles(&dc->clip->region, &n);
        for (int i = 0; i < n; ++i)
            cairo_rectangle(cr, boxes[i].x1, boxes[i].y1, double(boxes[i].x2) - boxes[i].x1,
                            double(boxes[i].y2) - boxes[i].y1);
        cairo_clip(cr);
    }
    return cr;
}

void WgEndDraw(WgDC* dc, cairo_t* cr)
{
    if (WgContext(dc))
        WgEndDrawOn(dc, cr);
    else if (cr)
        cairo_destroy(cr);
}

// Finishes a drawing begun by WgBeginDrawOn. The kept context stays for the next one, while a
// layer's context is destroyed. The bitmap selected now must still be the one the drawing began
// on, because the layer has that bitmap's size.
void WgEndDrawOn(WgDC* dc, cairo_t* cr)
{
    if (cr && cr == dc->kept) {
        // A context in error stays in error: made again next time.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            WgDropKept(dc);
    } else if (cr) {
        // Destroyed before the layer is combined and released below, as this context draws on the
        // layer.
        cairo_destroy(cr);
    }
    WgBitmap* bm = WgAsBitmap(dc->bitmap);
    if (bm && dc->ropLayer)
        WgCombineLayer(dc, bm);
    if (dc->ropLayer) {
        cairo_surface_destroy(dc->ropLayer);
        dc->ropLayer = nullptr;
    }
    if (bm)
        WgBitmapDrawn(bm);
}

bool WgApplyPen(WgDC* dc, cairo_t* cr)
{
    return WgContext(dc) && WgApplyPenOn(dc, cr);
}

// Sets the selected pen's source and line on the Cairo context. False means that nothing should be
// stroked, for a null pen or no usable one; WgPolyline then skips the stroke but still succeeds.
bool WgApplyPenOn(WgDC* dc, cairo_t* cr)
{
    if (!cr)
        return false;
    const auto* pen = static_cast<const WgPen*>(WgIsSelectable(dc->pen, WgPenObject) ? dc->pen : nullptr);
    if (!pen || (pen->style & WgPenStyleMask) == WgPenNull)
        return false;
    // Only the kept context outlives a drawing, so the shortcuts apply to it alone. A layer's
    // context is new each time and needs the full setup.
    const bool kept = cr == dc->kept;
    if (kept && dc->keptPen == pen)
        return true;  // its source and line are in place
    WgSetSource(dc, cr, pen->source, pen->colour);
    if (kept && dc->keptLine == pen) {
        dc->keptPen = pen;  // a fill in between changed the source only
        return true;
    }
    // A pen that is not geometric is one pixel wide whatever its width says; a geometric one is at
    // least one pixel wide.
    const double width = pen->geometric ? double(pen->width > 0 ? pen->width : 1) : 1.0;
    cairo_set_line_width(cr, width);
    if (pen->geometric) {
        const unsigned cap = pen->style & WgPenCapMask, join = pen->style & WgPenJoinMask;
        cairo_set_line_cap(cr, cap == WgPenCapSquare ? CAIRO_LINE_CAP_SQUARE
                               : cap == WgPenCapFlat ? CAIRO_LINE_CAP_BUTT
                                                     : CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, join == WgPenJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                : join == WgPenJoinMiter ? CAIRO_LINE_JOIN_MITER
                                                         : CAIRO_LINE_JOIN_ROUND);
    } else {
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    }
    // Dashes in pixels for one-pixel pens, multiplied by the width of wider
    // ones: dash 18 on 6 off, dot 3 on 3 off, dash-dot 9 6 3 6, dash-dot-dot
    // 9 3 3 3 3 3.
    static const double dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
    const double* pattern = nullptr;
    int n = 0;
    switch (pen->style & WgPenStyleMask) {
    case WgPenDash: pattern = dash, n = 2; break;
    case WgPenDot: pattern = dot, n = 2; break;
    case WgPenDashDot: pattern = dashDot, n = 4; break;
    case WgPenDashDotDot: pattern = dashDotDot, n = 6; break;
    default: break;
    }
    // Six entries hold the longest pattern, dash-dot-dot. A geometric dash pen of width 3 gets 54
    // on and 18 off. A solid pen leaves n at 0, and the call below then turns dashing off,
    // clearing what an earlier pen left on the kept context.
    double scaled[6];
    for (int i = 0; i < n; ++i)
        scaled[i] = pattern[i] * width;
    cairo_set_dash(cr, scaled, n, 0.0);
    if (kept)
        dc->keptPen = dc->keptLine = pen;
    return true;
}

bool WgApplyBrush(WgDC* dc, cairo_t* cr, const WgObject* object)
{
    return WgContext(dc) && WgApplyBrushOn(dc, cr, object);
}

// Sets a brush as the source: style 0 is a solid colour, style 1 paints nothing and returns false,
// and other styles become a repeating 8 by 8 hatch tile built for this call.
bool WgApplyBrushOn(WgDC* dc, cairo_t* cr, const WgObject* object)
{
    if (!cr || !WgIsSelectable(object, WgBrushObject))
        return false;
    const auto* brush = static_cast<const WgBrush*>(object);
    if (brush->style == 1)
        return false;
    if (brush->style == 0) {
        WgSetSource(dc, cr, brush->source, brush->colour);
        return true;
    }
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(tile);
        return false;
    }
    auto pixel = [](uint32_t c) {
        return 0xFF000000u | (uint32_t(QlREDVAL(c)) << 16) | (uint32_t(QlGREENVAL(c)) << 8) | QlBLUEVAL(c);
    };
    const uint32_t fore = pixel(brush->colour);
    // In opaque mode the gaps between hatch lines get the background colour. Otherwise they are
    // fully transparent, so the destination shows through, and WgCombineLayer skips them too.
    const uint32_t back = dc->bkMode == WgOpaque ? pixel(dc->bkColour) : 0u;
    unsigned char* data = cairo_image_surface_get_data(tile);
    const int stride = cairo_image_surface_get_stride(tile);
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < 8; ++x) {
            row[x] = WgHatchBit(brush->hatch, x, y) ? fore : back;
        }
    }
    cairo_surface_mark_dirty(tile);
    // The pattern takes its own reference to the tile, so the tile can be released at once; the
    // same holds below for the Cairo context and the pattern.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    // The pattern's matrix maps drawing coordinates to tile coordinates, hence the minus signs:
    // with the origin at x = 3, pixel 3 falls on tile column 0.
    cairo_matrix_init_translate(&m, -double(dc->brushOrg.x), -double(dc->brushOrg.y));
    cairo_pattern_set_matrix(pattern, &m);
    // This source is set without WgSetSource, so the remembered pen has to be forgotten here as
    // well.
    dc->keptPen = nullptr;
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    return true;
}

// Draws through the given points without starting from the current position, then moves that
// position to the last point. This happens even when the pen draws nothing.
bool WgPolyline(WgDC* dc, const WgPoint* points, int count)
{
    if (!WgContext(dc) || !points || count < 2) {
        WgLog("Polyline of fewer than two points");
        return false;
    }
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    if (WgApplyPenOn(dc, cr)) {
        // Through the pixel centres.
        cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
        for (int i = 1; i < count; ++i)
            cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
        cairo_stroke(cr);
    }
    // Called whether or not something was stroked, since each successful begin needs its end.
    WgEndDrawOn(dc, cr);
    dc->position = points[count - 1];
    return true;
}

bool WgFillRect(WgDC* dc, const WgRect& rect, const WgObject* brush)
{
    if (!WgContext(dc) || !WgIsSelectable(brush, WgBrushObject)) {
        WgLog("FillRect without a brush");
        return false;
    }
    cairo_t* cr = WgBeginDrawOn(dc);
    if (!cr)
        return false;
    if (WgApplyBrushOn(dc, cr, brush)) {
        // The right and bottom edges are exclusive: left 10 and right 20 cover pixels 10 to 19.
        // Widths are computed in double so that extreme coordinates cannot overflow an int.
        cairo_rectangle(cr, rect.left, rect.top, double(rect.right) - rect.left, double(rect.bottom) - rect.top);
        cairo_fill(cr);
    }
    WgEndDrawOn(dc, cr);
    return true;
}

// ---- The context object ----

WgDeviceContext::WgDeviceContext()
{
    WgRegister(this, WgContextObjectKind);
}

WgDeviceContext::~WgDeviceContext()
{
    // An object that had a context attached or created owns it and deletes it. A temporary wrapper
    // is itself owned by its context and must leave it alone.
    if (!m_bTemporary)
        DeleteDC();
    WgUnregister(this);
}

bool WgDeviceContext::IsContextObject(const void* pointer)
{
    return WgIsLive(pointer, WgContextObjectKind);
}

// Returns the wrapper stored in the context, making it on first use, so repeated calls give the
// same pointer. The caller must not delete it, and it is gone once WgDeleteDC has run.
WgDeviceContext* WgDeviceContext::FromHandle(WgDC* dc)
{
    if (!WgContext(dc))
        return nullptr;
    if (!dc->wrapper) {
        auto* wrapper = new (std::nothrow) WgDeviceContext();
        if (!wrapper)
            return nullptr;
        wrapper->m_hDC = wrapper->m_hAttribDC = dc;
        wrapper->m_bTemporary = true;
        dc->wrapper = wrapper;
    }
    return dc->wrapper;
}

// Takes over a live context for both sides. An object that already holds one refuses, so that the
// old context is not lost without being deleted.
bool WgDeviceContext::Attach(WgDC* dc)
{
    if (m_hDC || !WgContext(dc))
        return false;
    m_hDC = m_hAttribDC = dc;
    return true;
}

WgDC* WgDeviceContext::Detach()
{
    WgDC* dc = m_hDC;
    // Both sides are cleared but just the output context is returned; whoever set a different
    // attribute context has to keep its own handle to it.
    m_hDC = m_hAttribDC = nullptr;
    return dc;
}

bool WgDeviceContext::CreateCompatibleDC(WgDeviceContext* reference)
{
    if (m_hDC)
        return false;
    // The copy is made from the reference's output side. A null reference, or one holding no
    // context, gives a context with the screen's figures.
    WgDC* dc = WgCreateCompatibleDC(reference ? reference->m_hDC : nullptr);
    return dc && Attach(dc);
}

bool WgDeviceContext::DeleteDC()
{
    if (!m_hDC)
        return false;
    // The handles are cleared before the context is deleted, so this object does not point at a
    // dead one.
    WgDC* dc = Detach();
    if (m_bTemporary)
        return false;
    return WgDeleteDC(dc);
}

bool WgDeviceContext::IsPrinting() const
{
    return WgIsPrinting(m_hAttribDC);
}

WgObject* WgDeviceContext::SelectObject(WgObject* object)
{
    // Output and attribute sides are kept alike, and the result is the output side's. When they
    // are different contexts, a bitmap reaches the output side alone, because WgSelectObject
    // refuses a bitmap already selected elsewhere.
    WgObject* previous = WgSelectObject(m_hDC, object);
    if (m_hAttribDC != m_hDC)
        WgSelectObject(m_hAttribDC, object);
    return previous;
}

WgObject* WgDeviceContext::SelectPalette(WgObject* palette)
{
    WgObject* previous = WgSelectPalette(m_hDC, palette);
    if (m_hAttribDC != m_hDC)
        WgSelectPalette(m_hAttribDC, palette);
    return previous;
}

int WgDeviceContext::SelectClipRgn(const WgObject* region, int mode)
{
    // The returned kind describes the output side; the attribute side combines the region with its
    // own clip.
    const int kind = WgExtSelectClipRgn(m_hDC, region, mode);
    if (m_hAttribDC != m_hDC)
        WgExtSelectClipRgn(m_hAttribDC, region, mode);
    return kind;
}

// Defines a setter that passes the value to both sides and returns the output side's previous
// value. When both sides are one context the second call is skipped.
#define QL_WG_BOTH(Type, Name)                        \
    Type WgDeviceContext::Name(Type value)            \
    {                                                 \
        const Type previous = Wg##Name(m_hDC, value); \
        if (m_hAttribDC != m_hDC)                     \
            Wg##Name(m_hAttribDC, value);             \
        return previous;                              \
    }

QL_WG_BOTH(uint32_t, SetTextColor)
QL_WG_BOTH(uint32_t, SetBkColor)
QL_WG_BOTH(int, SetBkMode)
QL_WG_BOTH(int, SetROP2)

#undef QL_WG_BOTH

int WgDeviceContext::GetDeviceCaps(int index) const
{
    // Questions about the device go to the attribute side, as in IsPrinting, so an object can draw
    // on one context while reporting the measures of another.
    return WgGetDeviceCaps(m_hAttribDC, index);
}

}  // namespace Wgdi
}  // namespace Qel
