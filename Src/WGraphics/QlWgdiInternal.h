// The objects behind the handles of the drawing platform (QlWgdi.h): only
// the platform's own files include this header.
#pragma once

#include "QlWgdi.h"

#include <cairo.h>
#include <pango/pango-font.h>
#include <pixman.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Qel {
namespace Wgdi {

// Every object and context is registered while it lives: a handle is checked
// against the register before it is used.
enum { WgObjectKind = 0, WgContextKind = 1, WgContextObjectKind = 2 };
void WgRegister(const void* handle, int kind);
void WgUnregister(const void* handle);
bool WgIsLive(const void* handle, int kind);

struct WgObject {
    explicit WgObject(int type_) : type(type_) { WgRegister(this, WgObjectKind); }
    virtual ~WgObject() { WgUnregister(this); }
    WgObject(const WgObject&) = delete;
    WgObject& operator=(const WgObject&) = delete;

    int type;
    bool stock = false;
    std::atomic<int> selections{0};  // contexts holding it (stock objects are shared by threads)
    bool deleted = false;  // freed when the last context lets it go
};

struct WgPen : WgObject {
    WgPen() : WgObject(WgPenObject) {}
    ~WgPen() override;
    unsigned style = 0;  // flags as created
    int width = 0;
    uint32_t colour = 0;
    bool geometric = false;
    mutable std::atomic<cairo_pattern_t*> source{nullptr};  // the colour's pattern, made on first use
};

struct WgBrush : WgObject {
    WgBrush() : WgObject(WgBrushObject) {}
    ~WgBrush() override;
    int style = 0;  // 0 solid, 1 hollow, 2 hatched
    uint32_t colour = 0;
    int hatch = 0;
    mutable std::atomic<cairo_pattern_t*> source{nullptr};  // a solid brush's pattern, made on first use
};

struct WgFont : WgObject {
    WgFont();
    ~WgFont() override;
    uint64_t serial;  // unique in the process: the key of the per-thread text layouts
    WgLogFont log{};
    std::string family;  // the face found
    std::string codec;   // converter name of the charset, empty when none opens
    PangoFontDescription* description = nullptr;  // character height in pixels
};

struct WgPalette : WgObject {
    WgPalette() : WgObject(WgPaletteObject) {}
    std::vector<WgPaletteEntry> entries;
};

// A device-dependent bitmap: the bits in GDI's layout, and the Cairo surface
// drawing goes to (over the bits where the layouts agree, else a shadow
// converted in and out).
struct WgBitmap : WgObject {
    WgBitmap() : WgObject(WgBitmapObject) {}
    ~WgBitmap() override;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, even
    int bpp = 0;
    unsigned char* bits = nullptr;  // height * stride bytes
    bool ownBits = true;
    std::vector<WgPaletteEntry> table;  // 2^bpp entries for bpp <= 8
    cairo_surface_t* surface = nullptr;
    bool shadow = false;       // the surface has pixels of its own
    bool shadowStale = true;   // the bits changed since the shadow was made
    bool shadowDirty = false;  // drawn on since the bits were written back
    WgDC* selectedInto = nullptr;
};

struct WgRegion : WgObject {
    WgRegion() : WgObject(WgRegionObject) { pixman_region32_init(&region); }
    ~WgRegion() override { pixman_region32_fini(&region); }
    pixman_region32_t region;
};

struct WgDC {
    WgDC();
    ~WgDC();
    WgDC(const WgDC&) = delete;
    WgDC& operator=(const WgDC&) = delete;

    int widthMm = 0;
    int heightMm = 0;
    int widthPixels = 0;
    int heightPixels = 0;
    int bitsPixel = 32;
    int logPixels = 72;
    bool printing = false;

    WgObject* pen = nullptr;
    WgObject* brush = nullptr;
    WgObject* font = nullptr;
    WgObject* bitmap = nullptr;
    WgObject* palette = nullptr;
    WgObject* ownBitmap = nullptr;  // the one-pixel bitmap or the buffer bitmap, freed with the context
    std::unique_ptr<WgRegion> clip;  // null: no clip

    uint32_t textColour = 0;
    uint32_t bkColour = 0x00FFFFFF;
    int bkMode = WgOpaque;
    int rop2 = 13;  // copy the pen
    unsigned textAlign = 0;
    int stretchMode = 1;
    int fillMode = WgAlternate;
    bool smoothing = false;
    WgPoint brushOrg{0, 0};
    WgPoint position{0, 0};

    WgDeviceContext* wrapper = nullptr;  // FromHandle's object
    // The layer drawing goes to while a raster operation other than "copy
    // the pen" is in force, combined into the bitmap by WgEndDraw.
    cairo_surface_t* ropLayer = nullptr;
    // The Cairo context over the selected bitmap's surface, kept between
    // drawings; dropped when the bitmap is deselected or its surface
    // released. Each drawing starts it without path, clip or transformation
    // and with the context's anti-aliasing; every drawing sets the source and
    // line it uses. keptPen names the pen whose colour is its source (null
    // after any other source), keptLine the pen whose width, cap, join and
    // dashes it has (null after any other line); both null after a selection.
    cairo_t* kept = nullptr;
    const WgPen* keptPen = nullptr;
    const WgPen* keptLine = nullptr;
};

// Destroys the context's kept Cairo context.
void WgDropKept(WgDC* dc);
// WgBeginDraw, WgEndDraw, WgApplyPen and WgApplyBrush on a context the
// caller has found live.
cairo_t* WgBeginDrawOn(WgDC* dc);
void WgEndDrawOn(WgDC* dc, cairo_t* cr);
bool WgApplyPenOn(WgDC* dc, cairo_t* cr);
bool WgApplyBrushOn(WgDC* dc, cairo_t* cr, const WgObject* brush);

// Internal helpers shared by the platform's files.
bool WgIsHandle(const WgObject* object, int type);
// Also an object deleted while selected: the contexts holding it still use it.
bool WgIsSelectable(const WgObject* object, int type);
WgBitmap* WgAsBitmap(WgObject* object);
uint32_t WgBitmapGetPixel(WgBitmap* bitmap, int x, int y);
uint32_t WgBitmapSetPixel(WgBitmap* bitmap, int x, int y, uint32_t colour);
void WgReleaseSelection(WgObject* object);
// The surface of a bitmap, its pixels up to date; null when it cannot be made.
cairo_surface_t* WgBitmapSurface(WgBitmap* bitmap);
// After drawing: the shadow's pixels go back to the bits when bits are read.
void WgBitmapDrawn(WgBitmap* bitmap);
// Writes a dirty shadow back into the bits.
void WgBitmapSync(WgBitmap* bitmap);
void WgBitmapRelease(WgBitmap* bitmap);
// The shadow is the surface used for drawing; the bits changed.
void WgBitmapBitsChanged(WgBitmap* bitmap);
WgBitmap* WgNewBufferBitmap(void* pixels, int width, int height, int stride);
// Whether cell (x, y) of an 8 x 8 hatch tile (0 to 7 each) is drawn.
bool WgHatchBit(int hatch, int x, int y);
void WgLog(const char* text);
// The colour (red in the low byte) as the opaque source of cr, a context
// of dc's drawing.
void WgSetSource(WgDC* dc, cairo_t* cr, uint32_t colour);
// The same through a pattern of the colour made once into slot (colours of
// pens and brushes never change): no pattern is made per drawing.
void WgSetSource(WgDC* dc, cairo_t* cr, std::atomic<cairo_pattern_t*>& slot, uint32_t colour);

}  // namespace Wgdi
}  // namespace Qel
