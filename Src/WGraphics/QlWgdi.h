// QlWgdi: the drawing platform of the Windows back-end, a small layer with
// the shape of the classic GDI interface (device contexts, pens, brushes,
// fonts, palettes, bitmaps and regions), drawing real pixels through Cairo,
// pixman and Pango. Handles are pointers to opaque objects; colours are the
// system's colour integers (red in the low byte). Every call checks its
// handles and arguments: a bad one gives a failure result (null, 0, FALSE,
// WgInvalidColor) and a log record, never a crash.
//
// Objects are freed with WgDeleteObject. An object still selected into a
// device context is freed when the last context lets it go. Stock objects
// are never freed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace Qel {
namespace Wgdi {

struct WgObject;
struct WgDC;

// Object types, as WgGetObjectType answers them.
enum { WgPenObject = 1, WgBrushObject = 2, WgDCObject = 3, WgPaletteObject = 5, WgFontObject = 6,
       WgBitmapObject = 7, WgRegionObject = 8 };

// Stock objects.
enum { WgWhiteBrush = 0, WgHollowBrush = 5, WgBlackPen = 7, WgNullPen = 8, WgSystemFont = 13,
       WgDefaultPalette = 15 };

// Region results.
enum { WgRegionError = 0, WgNullRegion = 1, WgSimpleRegion = 2, WgComplexRegion = 3 };
// Combine modes.
enum { WgRgnAnd = 1, WgRgnOr = 2, WgRgnXor = 3, WgRgnDiff = 4, WgRgnCopy = 5 };
// Polygon filling.
enum { WgAlternate = 1, WgWinding = 2 };
// Background modes.
enum { WgTransparent = 1, WgOpaque = 2 };

// Pen styles (low four bits) and the flags of WgExtCreatePen.
enum : unsigned {
    WgPenSolid = 0, WgPenDash = 1, WgPenDot = 2, WgPenDashDot = 3, WgPenDashDotDot = 4, WgPenNull = 5,
    WgPenStyleMask = 0x0000000F,
    WgPenCapRound = 0x000, WgPenCapSquare = 0x100, WgPenCapFlat = 0x200, WgPenCapMask = 0xF00,
    WgPenJoinRound = 0x0000, WgPenJoinBevel = 0x1000, WgPenJoinMiter = 0x2000, WgPenJoinMask = 0xF000,
    WgPenGeometric = 0x10000
};

// Hatches of WgCreateHatchBrush, each an 8 x 8 tile: 0 horizontal (row 0),
// 1 vertical (column 0), 2 falling diagonal (x = y), 3 rising diagonal
// (x + y = 7), 4 cross (row 0 and column 0), 5 diagonal cross (both
// diagonals).
enum { WgHatchHorizontal = 0, WgHatchVertical = 1, WgHatchFDiagonal = 2, WgHatchBDiagonal = 3, WgHatchCross = 4,
       WgHatchDiagCross = 5 };

// Device capabilities.
enum { WgHorzSize = 4, WgVertSize = 6, WgHorzRes = 8, WgVertRes = 10, WgBitsPixel = 12, WgPlanes = 14,
       WgLogPixelsX = 88, WgLogPixelsY = 90 };

constexpr uint32_t WgInvalidColor = 0xFFFFFFFFu;

struct WgPoint {
    int32_t x;
    int32_t y;
};

struct WgRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// A palette entry: red, green, blue, flags.
struct WgPaletteEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t flags;
};

// The header of region data, followed by nCount rectangles of 16 bytes.
struct WgRegionHeader {
    uint32_t dwSize;  // 32
    uint32_t iType;   // 1: rectangles
    uint32_t nCount;
    uint32_t nRgnSize;  // bytes of the rectangles
    WgRect rcBound;
};

struct WgBitmapInfo {
    int32_t type;  // 0
    int32_t width;
    int32_t height;
    int32_t widthBytes;  // an even number of bytes
    uint16_t planes;
    uint16_t bitsPixel;
    void* bits;  // null: device-dependent bits are read with WgGetBitmapBits
};

struct WgPenInfo {
    unsigned style;  // the style flags as created
    int width;
    uint32_t colour;
};

struct WgBrushInfo {
    int style;  // 0 solid, 1 hollow, 2 hatched
    uint32_t colour;
    int hatch;
};

// The description of a font.
struct WgLogFont {
    int32_t height;  // > 0 cell height, < 0 character height, 0 the default (12 pixels of character height)
    int32_t width;   // average character width, 0 the font's own
    int32_t escapement;  // tenths of a degree, counter-clockwise
    int32_t orientation;
    int32_t weight;  // 0 normal (400), else 1 to 1000
    uint8_t italic;
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t charSet;
    uint8_t outPrecision;
    uint8_t clipPrecision;
    uint8_t quality;  // 3 not anti-aliased, 4 anti-aliased, others the default (anti-aliased)
    uint8_t pitchAndFamily;
    char faceName[32];
};

struct WgFontMetrics {
    int ascent;
    int descent;
    int height;  // ascent + descent
    int averageWidth;
};

// ---- Objects ----
int WgGetObjectType(const WgObject* object);  // 0 for null
// TRUE also for stock objects (which stay).
bool WgDeleteObject(WgObject* object);
WgObject* WgGetStockObject(int which);

// ---- Pens ----
// Styles 0 to 5; width 0 and 1 draw one pixel wide, a wider pen is geometric
// with round ends and joins.
WgObject* WgCreatePen(int style, int width, uint32_t colour);
// Style flags: a style, a cap, a join and WgPenGeometric (without it, a
// cosmetic pen of one pixel).
WgObject* WgExtCreatePen(unsigned styleFlags, int width, uint32_t colour);
bool WgGetPenInfo(const WgObject* pen, WgPenInfo& info);

// ---- Brushes ----
WgObject* WgCreateSolidBrush(uint32_t colour);
WgObject* WgCreateHatchBrush(int hatch, uint32_t colour);
bool WgGetBrushInfo(const WgObject* brush, WgBrushInfo& info);

// ---- Fonts ----
// Face names are looked up with fontconfig; an unknown face gives "DejaVu
// Sans". Heights beyond 32767 pixels either way are refused.
WgObject* WgCreateFontIndirect(const WgLogFont& description);
bool WgGetFontInfo(const WgObject* font, WgLogFont& description, std::string* resolvedFamily);
bool WgGetFontMetrics(const WgObject* font, WgFontMetrics& metrics);
// The text in UTF-8, converted from the font's charset; FALSE (logged) when
// the charset has no converter or the bytes are not text of it.
bool WgConvertText(const WgObject* font, const char* text, int length, std::string& utf8);

// ---- Palettes ----
// 1 to 65535 entries.
WgObject* WgCreatePalette(const WgPaletteEntry* entries, int count);
// The entries copied (the size when out is null).
int WgGetPaletteEntries(const WgObject* palette, int start, int count, WgPaletteEntry* out);

// ---- Bitmaps ----
// Depths 1, 2, 4, 8, 16 (5-6-5), 24 and 32 bits, one plane, width and
// height 1 to 32767 and rows whose bytes fit in an int. Rows are padded to an
// even number of bytes; bits (when not null) holds height such rows. Depths
// of 8 bits and fewer have a colour table: the one set with
// WgSetBitmapPalette, else a default (1 bit black and white; 2 bits four
// greys; 4 bits the 16 standard colours; 8 bits those, a 6 x 6 x 6 cube and
// 24 greys).
WgObject* WgCreateBitmap(int width, int height, unsigned planes, unsigned bitsPerPixel, const void* bits);
// A bitmap of the context's depth (null: the screen's, 32 bits).
WgObject* WgCreateCompatibleBitmap(WgDC* dc, int width, int height);
bool WgGetBitmapInfo(const WgObject* bitmap, WgBitmapInfo& info);
// The bytes copied, at most the bitmap's.
long WgGetBitmapBits(WgObject* bitmap, long bytes, void* buffer);
long WgSetBitmapBits(WgObject* bitmap, long bytes, const void* buffer);
// The bitmap's own bits to read in place (what is drawn written back first),
// valid until the bitmap is next drawn on, written or deleted; null for no
// bitmap.
const unsigned char* WgGetBitmapBitsPointer(WgObject* bitmap);
// As WgGetBitmapBits, with the unused byte of each pixel of a 32-bit bitmap
// read as 0xFF.
long WgGetBitmapBitsOpaque(WgObject* bitmap, long bytes, void* buffer);
// The colour table of a bitmap of 8 bits or fewer: up to 2^depth entries.
bool WgSetBitmapPalette(WgObject* bitmap, const WgPaletteEntry* entries, int count);
// The colour table in force (up to 256 entries), 0 for deeper bitmaps.
int WgGetBitmapColorTable(WgObject* bitmap, WgPaletteEntry* out);
// Pixel access without a context; the colour actually set.
uint32_t WgGetBitmapPixel(WgObject* bitmap, int x, int y);
uint32_t WgSetBitmapPixel(WgObject* bitmap, int x, int y, uint32_t colour);

// ---- Regions ----
// Rectangles are normalised, their right and bottom edges exclusive. A pixel
// (x, y) belongs to an ellipse, rounded rectangle or polygon when its centre
// (x + 0.5, y + 0.5) lies strictly inside the shape (polygons: a crossing to
// its left, for the alternate rule an odd number of them). Shapes taller than
// 65536 rows are refused.
WgObject* WgCreateRectRgn(int left, int top, int right, int bottom);
WgObject* WgCreateEllipticRgn(int left, int top, int right, int bottom);
WgObject* WgCreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
WgObject* WgCreatePolygonRgn(const WgPoint* points, int count, int fillMode);
WgObject* WgCreatePolyPolygonRgn(const WgPoint* points, const int* counts, int parts, int fillMode);
int WgCombineRgn(WgObject* destination, const WgObject* a, const WgObject* b, int mode);
int WgOffsetRgn(WgObject* region, int dx, int dy);
bool WgEqualRgn(const WgObject* a, const WgObject* b);
bool WgPtInRegion(const WgObject* region, int x, int y);
bool WgRectInRegion(const WgObject* region, const WgRect& rect);
int WgGetRgnBox(const WgObject* region, WgRect& box);
// The bytes of the region data (header and rectangles); with a buffer too
// small (or null) it copies nothing and gives the size needed.
unsigned WgGetRegionData(const WgObject* region, unsigned size, void* buffer);

// ---- Device contexts ----
// A memory context compatible with another (null: the screen), holding a
// 1 x 1 monochrome bitmap, the black pen, the white brush, the system font
// and the default palette. Screen capabilities: the configuration's "dpi"
// (72 when unset) and the remembered screen size (1920 x 1080 when none is
// remembered), 32 bits; memory contexts take their reference's (but not its
// printing flag: a memory context never prints).
WgDC* WgCreateCompatibleDC(WgDC* reference);
// A context drawing into an application's 32-bit pixels (blue, green, red,
// unused byte), stride a multiple of 4 of at least width * 4 bytes; the
// pixels stay the caller's.
WgDC* WgCreateBufferDC(void* pixels, int width, int height, int stride);
bool WgDeleteDC(WgDC* dc);
int WgGetDeviceCaps(const WgDC* dc, int index);
// The physical size and resolution a context reports (millimetres, pixels).
bool WgSetDeviceSize(WgDC* dc, int widthMm, int heightMm, int widthPixels, int heightPixels);
bool WgIsPrinting(const WgDC* dc);
void WgSetPrinting(WgDC* dc, bool printing);

// Pens, brushes, fonts and bitmaps (one context at a time); the previous
// object, null when refused.
WgObject* WgSelectObject(WgDC* dc, WgObject* object);
WgObject* WgSelectPalette(WgDC* dc, WgObject* palette);
WgObject* WgGetCurrentObject(const WgDC* dc, int type);
// Clip region: a copy of region combined with the current clip by mode (5
// replaces; null with 5 removes the clip). The region result.
int WgExtSelectClipRgn(WgDC* dc, const WgObject* region, int mode);
// A copy of the clip region into region (1), or 0 when there is none.
int WgGetClipRgn(const WgDC* dc, WgObject* region);

// Settings, each answering the previous value.
uint32_t WgSetTextColor(WgDC* dc, uint32_t colour);
uint32_t WgGetTextColor(const WgDC* dc);
uint32_t WgSetBkColor(WgDC* dc, uint32_t colour);
uint32_t WgGetBkColor(const WgDC* dc);
int WgSetBkMode(WgDC* dc, int mode);
int WgGetBkMode(const WgDC* dc);
int WgSetROP2(WgDC* dc, int rop);  // 1 to 16
int WgGetROP2(const WgDC* dc);
unsigned WgSetTextAlign(WgDC* dc, unsigned align);
unsigned WgGetTextAlign(const WgDC* dc);
int WgSetStretchBltMode(WgDC* dc, int mode);
int WgGetStretchBltMode(const WgDC* dc);
int WgSetPolyFillMode(WgDC* dc, int mode);
int WgGetPolyFillMode(const WgDC* dc);
WgPoint WgSetBrushOrg(WgDC* dc, int x, int y);
WgPoint WgGetBrushOrg(const WgDC* dc);
WgPoint WgMoveTo(WgDC* dc, int x, int y);
WgPoint WgGetCurrentPosition(const WgDC* dc);

// Pixels of the selected bitmap; WgInvalidColor outside it or the clip.
uint32_t WgGetPixel(WgDC* dc, int x, int y);
uint32_t WgSetPixel(WgDC* dc, int x, int y, uint32_t colour);

// The anti-aliasing library: a start answers a token (never 0) that the
// matching stop hands back; WgSmoothingUsers counts the tokens not stopped.
// A stop of a token not started (or stopped twice) is refused.
uint64_t WgSmoothingStartup();
bool WgSmoothingShutdown(uint64_t token);
int WgSmoothingUsers();
// Whether WgBeginDraw anti-aliases (off in a new context).
bool WgSetSmoothing(WgDC* dc, bool smoothing);  // the previous setting
bool WgGetSmoothing(const WgDC* dc);

// Drawing: a Cairo context over the selected bitmap, clipped, in device
// pixels, without anti-aliasing unless the context's smoothing is on;
// WgEndDraw hands the pixels back.
cairo_t* WgBeginDraw(WgDC* dc);
void WgEndDraw(WgDC* dc, cairo_t* cr);
// Sets the selected pen (or brush) as the source and stroke parameters of
// cr; FALSE when it draws nothing (the null pen, the hollow brush).
bool WgApplyPen(WgDC* dc, cairo_t* cr);
bool WgApplyBrush(WgDC* dc, cairo_t* cr, const WgObject* brush);
// With the selected pen (lines) or the given brush (filling).
bool WgPolyline(WgDC* dc, const WgPoint* points, int count);
bool WgFillRect(WgDC* dc, const WgRect& rect, const WgObject* brush);
// From the current position to (x, y), which becomes the current position.
bool WgLineTo(WgDC* dc, int x, int y);
// Parts of at least two points each (none: TRUE).
bool WgPolyPolyline(WgDC* dc, const WgPoint* points, const int* counts, int parts);
// Filled with the selected brush by the context's filling mode and outlined
// with the selected pen; closed parts of at least two points each.
bool WgPolygon(WgDC* dc, const WgPoint* points, int count);
bool WgPolyPolygon(WgDC* dc, const WgPoint* points, const int* counts, int parts);
// Boxes are normalised, their right and bottom edges exclusive; the outline
// runs through the centres of the box's outer pixels. An empty box draws
// nothing (TRUE).
bool WgRectangle(WgDC* dc, int left, int top, int right, int bottom);
bool WgRoundRect(WgDC* dc, int left, int top, int right, int bottom, int width, int height);
bool WgEllipse(WgDC* dc, int left, int top, int right, int bottom);
// The box's ellipse counter-clockwise from the ray through the start point
// to the ray through the end point; a chord closes it with a line, a pie with
// the two radii. FALSE (logged) when either point is the centre.
bool WgArc(WgDC* dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
bool WgChord(WgDC* dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
bool WgPie(WgDC* dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
// The outline of a chord (kind 1) or pie (kind 2) as up to capacity points
// (at least 4) on the box's ellipse, the pie's centre first: the count, 0
// when the box is empty or a point is the centre.
int WgArcOutline(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd, int kind,
                 WgPoint* out, int capacity);

// ---- Text ----
// Text alignment flags: horizontal left 0, right 2, centre 6; vertical top
// 0, bottom 8, baseline 24.
enum : unsigned { WgTaLeft = 0, WgTaRight = 2, WgTaCenter = 6, WgTaTop = 0, WgTaBottom = 8, WgTaBaseline = 24 };
// Text format flags of WgDrawText (the subset this layer reads).
enum : unsigned { WgDtLeft = 0, WgDtCenter = 1, WgDtRight = 2, WgDtVCenter = 4, WgDtBottom = 8, WgDtWordBreak = 0x10,
                  WgDtSingleLine = 0x20, WgDtNoClip = 0x100 };
// Point kinds of a path: the close flag is or-ed into a figure's last point.
enum : unsigned char { WgPathCloseFigure = 1, WgPathLineTo = 2, WgPathBezierTo = 4, WgPathMoveTo = 6 };
// Modes of WgDrawPath.
enum : unsigned { WgPathFill = 1, WgPathStroke = 2 };

// Texts are the font's charset's bytes (length bytes, zeros included),
// converted to UTF-8; bytes without a converter, or not text of the charset,
// are read as UTF-8 with invalid sequences (and zeros) drawn as U+FFFD.
// The selected font's quality 3 draws without anti-aliasing.
// The size of the text's box (width, height) in pixels.
bool WgGetTextExtentPoint(WgDC* dc, const char* text, int length, WgPoint& size);
// The text anchored at (x, y) by the context's text alignment, turned by the
// font's escapement about the anchor, in the text colour, on a box of the
// background colour when the background mode is opaque.
bool WgTextOut(WgDC* dc, int x, int y, const char* text, int length);
// The text in rect by format (WgDt* flags: horizontal placement, vertical
// placement of a single line, word breaks, no clip); the height of the text
// drawn, 0 on failure.
int WgDrawText(WgDC* dc, const char* text, int length, const WgRect& rect, unsigned format);
// The outline of the text as WgTextOut would place it, in whole pixels,
// with the kinds of its points (a Bezier's three points each of kind 4):
// the number of points, 0 (both empty) when it cannot be read.
int WgGetTextPath(WgDC* dc, int x, int y, const char* text, int length, std::vector<WgPoint>& points,
                  std::vector<unsigned char>& types);
// A path of points and kinds filled (winding) with fillColour and/or
// stroked with a round pen of penWidth in penColour, anti-aliased when
// smooth or the context's smoothing is on.
bool WgDrawPath(WgDC* dc, const WgPoint* points, const unsigned char* types, int count, unsigned mode,
                uint32_t fillColour, int penWidth, uint32_t penColour, bool smooth);

// ---- Raster operations ----
// Ternary raster operations have GDI's codes: the operation's truth table in
// bits 16 to 23 (bit 4p + 2s + d gives the result for pattern bit p, source
// bit s and destination bit d), the lower bits ignored.
enum : uint32_t {
    WgSrcCopy = 0x00CC0020u, WgSrcPaint = 0x00EE0086u, WgSrcAnd = 0x008800C6u, WgSrcInvert = 0x00660046u,
    WgSrcErase = 0x00440328u, WgNotSrcCopy = 0x00330008u, WgMergeCopy = 0x00C000CAu, WgPatCopy = 0x00F00021u,
    WgPatInvert = 0x005A0049u, WgDstInvert = 0x00550009u, WgBlackness = 0x00000042u, WgWhiteness = 0x00FF0062u
};
// Stretch modes: 1 and 2 combine the source pixels a shrinking stretch drops
// (AND, OR), 3 and 4 keep the nearest one.
enum { WgBlackOnWhite = 1, WgWhiteOnBlack = 2, WgColorOnColor = 3, WgHalftone = 4 };

// The header of a device-independent bitmap (40 bytes), followed in memory
// by its colour table of blue, green, red, reserved entries: clrUsed of
// them, or 2^bitCount when clrUsed is 0 and bitCount is at most 8. Rows are
// padded to 4 bytes and stored bottom-up when height is positive, top-down
// when it is negative. 16 bits are 5-5-5.
struct WgBitmapInfoHeader {
    uint32_t size;  // 40
    int32_t width;
    int32_t height;
    uint16_t planes;  // 1
    uint16_t bitCount;  // 1, 2, 4, 8, 16, 24 or 32
    uint32_t compression;  // 0: none
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
struct WgRgbQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};

// The selected bitmaps' pixels combined by the ternary operation rop, with
// the pattern of the destination's selected brush (a hatch in its colour on
// the background colour, aligned on the brush origin; the hollow brush as
// black). The destination's clip applies; pixels outside either bitmap are
// left alone. source may be null when rop does not use the source. Pixels
// of 8 bits and fewer take their colours from the colour table (and go back
// to the nearest entry). A negative width or height makes nothing (TRUE).
bool WgBitBlt(WgDC* dc, int x, int y, int width, int height, WgDC* source, int xSrc, int ySrc, uint32_t rop);
// As WgBitBlt, the source block scaled to the destination block with the
// nearest pixel (sampled at pixel centres, a centre on a boundary taking
// the pixel before it). A negative width or height spans from x + width
// (y + height) to x (y); signs that differ between the two blocks mirror.
// The destination's stretch mode says how a shrink combines pixels.
bool WgStretchBlt(WgDC* dc, int x, int y, int width, int height, WgDC* source, int xSrc, int ySrc, int widthSrc,
                  int heightSrc, uint32_t rop);
// As WgStretchBlt from a device-independent bitmap; the source block is in
// the bitmap's own coordinates (from its lower-left corner for a bottom-up
// bitmap). FALSE for a null header or bits, or a header this layer reads
// not.
bool WgStretchDIBits(WgDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc, int heightSrc,
                     const void* bits, const WgBitmapInfoHeader* info, uint32_t rop);

// The context object of the back-end over the raw contexts: an output side
// to which drawing goes and an attribute side from which settings are read
// (normally the same context). Settings go to both sides.
class WgDeviceContext {
public:
    WgDeviceContext();
    virtual ~WgDeviceContext();  // deletes a context it holds
    WgDeviceContext(const WgDeviceContext&) = delete;
    WgDeviceContext& operator=(const WgDeviceContext&) = delete;

    // The context object of a raw context, kept by the context until it is
    // deleted (the same object on every call); null for null.
    static WgDeviceContext* FromHandle(WgDC* dc);
    // Whether pointer is a live context object.
    static bool IsContextObject(const void* pointer);

    bool Attach(WgDC* dc);
    WgDC* Detach();
    // A memory context compatible with reference's (null: the screen).
    bool CreateCompatibleDC(WgDeviceContext* reference);
    bool DeleteDC();

    WgDC* GetSafeHdc() const { return m_hDC; }
    WgDC* m_hDC = nullptr;
    WgDC* m_hAttribDC = nullptr;

    bool IsPrinting() const;
    WgObject* SelectObject(WgObject* object);
    WgObject* SelectPalette(WgObject* palette);
    int SelectClipRgn(const WgObject* region, int mode);
    uint32_t SetTextColor(uint32_t colour);
    uint32_t SetBkColor(uint32_t colour);
    int SetBkMode(int mode);
    int SetROP2(int rop);
    int GetDeviceCaps(int index) const;

private:
    bool m_bTemporary = false;  // made by FromHandle: never deletes its context
};

}  // namespace Wgdi
}  // namespace Qel
