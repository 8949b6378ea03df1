// QlWGraphics: the drawing device of the Windows back-end (graphics type 1)
// over a context object of the drawing platform (QlWgdi.h): its binding,
// drawing objects, colours and modes, the mapping between logical and device
// coordinates, the clip region, pixels and the raster operations.
//
// The device owns the image, font, brush and pen that are current: it makes
// four of its own, deletes the current ones when it is destroyed, and each
// selection hands the previous object back to the caller, who owns it from
// then on.
//
// Mapping codes: 0 device units, y down; 11 tenths and 101 hundredths of a
// millimetre, y up, the x ratio for both axes; any other positive N 1/N mm,
// y up, a ratio per axis. Conversions round half away from zero and
// saturate at the int range. Device to logical in code 0 inverts logical to
// device exactly: y = round(y' / ry + origin y).
#pragma once

#include "Graphics/QlGraphics.h"
#include "QlWgdi.h"

#include <cstdint>

namespace Qel {

class QlWGraphics : public QlGraphics {
public:
    QlWGraphics();
    ~QlWGraphics() override;
    QlWGraphics(const QlWGraphics&) = delete;
    QlWGraphics& operator=(const QlWGraphics&) = delete;

    // A memory context compatible with reference's when it is a bound
    // device of this back-end, else with the screen. A bound device is
    // unbound first.
    unsigned char CreateCompatibleGraphics(QlGraphics* reference) override;
    // Resets the mapping state, releases the current objects' own native
    // objects and deletes the context only when the device made it.
    unsigned char DeleteGraphics() override;
    unsigned char IsPrinting() const override;
    // Null, or an object of another back-end, changes nothing (null).
    QlImage* SelectImage(QlImage* image) override;
    QlFont* SelectFont(QlFont* font) override;
    QlBrush* SelectBrush(QlBrush* brush) override;
    QlPen* SelectPen(QlPen* pen) override;
    unsigned int GetForeColor() const override;
    unsigned int SetForeColor(unsigned int colour) override;
    unsigned int GetBackColor() const override;
    unsigned int SetBackColor(unsigned int colour) override;
    int GetBackMode() const override;
    int SetBackMode(int mode) override;
    int SetROP2(int rop) override;
    int GetROP2() override;
    int GetMapMode() const override;
    // A non-zero code on a device reporting no millimetres (or unbound)
    // changes nothing.
    int SetMapMode(int mode) override;
    void DPtoLP(QlSize& size) override;
    void DPtoLP(QlRect& rect) override;
    void DPtoLP(QlPoint* points, int count) override;
    void LPtoDP(QlSize& size) override;
    void LPtoDP(QlRect& rect) override;
    void LPtoDP(QlPoint* points, int count) override;
    void LPtoHIMETRIC(QlSize& size) override;
    void DPtoHIMETRIC(QlSize& size) override;
    void HIMETRICtoLP(QlSize& size) override;
    void HIMETRICtoDP(QlSize& size) override;
    QlRgn* SelectClipRgn(QlRgn* region, int mode) override;
    QlPoint GetCurrentPosition() override;
    unsigned int GetPixel(int x, int y) override;
    unsigned int SetPixel(int x, int y, unsigned int colour) override;
    QlPoint MoveTo(QlPoint point) override;
    QlPoint MoveTo(int x, int y) override;
    unsigned char LineTo(QlPoint point) override;
    unsigned char LineTo(int x, int y) override;
    unsigned char Line(QlPoint from, QlPoint to) override;
    unsigned char Line(int x1, int y1, int x2, int y2) override;
    // Counts below 2 (or negative parts) are refused; zero parts are TRUE.
    unsigned char Polyline(const QlPoint* points, int count) override;
    unsigned char PolyPolyline(const QlPoint* points, const int* counts, int parts) override;
    unsigned char Polygon(const QlPoint* points, int count) override;
    unsigned char PolyPolygon(const QlPoint* points, const int* counts, int parts) override;
    unsigned char Rectangle(const QlRect& rect) override;
    unsigned char Rectangle(int left, int top, int right, int bottom) override;
    unsigned char Ellipse(const QlRect& rect) override;
    unsigned char Ellipse(int left, int top, int right, int bottom) override;
    // FALSE when the start or end point is the box's centre.
    unsigned char Arc(const QlRect& rect, QlPoint start, QlPoint end) override;
    unsigned char Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) override;
    // A pattern brush fills exactly the chord (the pie), not the whole ellipse.
    unsigned char Chord(const QlRect& rect, QlPoint start, QlPoint end) override;
    unsigned char Chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                        int yEnd) override;
    unsigned char Pie(const QlRect& rect, QlPoint start, QlPoint end) override;
    unsigned char Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) override;
    unsigned char RoundRect(const QlRect& rect, QlPoint corner) override;
    unsigned char RoundRect(int left, int top, int right, int bottom, int width, int height) override;
    unsigned char DrawImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                            int rop) override;
    // Colour-table entries beyond the record's palette are black.
    unsigned char StretchImage(int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc, int heightSrc,
                               QlImage::QlImageData& data) override;
    unsigned char StretchImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                               int widthSrc, int heightSrc, int rop) override;
    // The source's current image turned by angle degrees (counter-clockwise)
    // about the centres of the two blocks into this device's current image,
    // sampled at pixel centres; both images of 16, 24 or 32 bits, the same.
    unsigned char RotateImage(int x, int y, int width, int height, double angle, QlGraphics* source, int xSrc,
                              int ySrc, int widthSrc, int heightSrc, int rop) override;
    // Italic styles (a slant of a whole degree or more) draw outlines,
    // sheared and turned by the style's angle; TRUE once the fill is drawn.
    unsigned char TextOut(int x, int y, const QlString& text, QlTextStyle style) override;
    // Format: the platform's WgDt* flags.
    int DrawText(const QlRect& rect, const QlString& text, int format) override;
    // The platform's alignment flags, not a code.
    int GetTextAlign() const override;
    // Codes 0 to 8 (top, baseline, bottom by left, centre, right); the
    // previous code.
    int SetTextAlign(int code) override;
    QlSize GetTextExtent(const QlString& text) override;
    int GetBaselinetoAnchor() override;
    // (x, y) in device units; 0 with empty arrays when no path is read.
    int GetTextPath(const QlString& text, int x, int y, QlFont* font, QlArray<QlPoint>* points,
                    QlArray<unsigned char>* types) override;
    // Kind 0 a context object, kind 1 a raw context (wrapped, then recorded
    // as kind 0); other kinds store the record's other fields only.
    void SetGraphicsData(const QlGraphicsData& data) override;
    // Starts the anti-aliasing library once when turned on, stops it when off.
    void SetLineSmoothingMode(unsigned char smoothing) override;

    // Copies points into platform points; their bounds (count at least 1).
    static QlRect ConvertQlPoint2POINT(const QlPoint* in, Wgdi::WgPoint* out, int count);
    static void ConvertPOINT2QlPoint(const Wgdi::WgPoint* in, QlPoint* out, int count);

    // The context object the device is bound to, null when unbound.
    Wgdi::WgDeviceContext* GetDeviceContext() const;

protected:
    int LPtoDP_X(int x) const;
    int LPtoDP_Y(int y) const;
    int DPtoLP_X(int x) const;
    int DPtoLP_Y(int y) const;
    void LPtoDP(Wgdi::WgPoint* points, int count) const;
    // The points in device coordinates in the point buffer (grown, never
    // shrunk); their normalised device bounds (an empty rectangle without
    // bounds). An empty rectangle when the buffer cannot be had
    // (m_nPointCapacity then below count).
    QlRect PreProcessPoints(const QlPoint* points, int count, bool bounds = true);
    // Aligns the platform's brush origin for the current hatch or pattern
    // brush on a shape whose device box starts at (left, top).
    void ProcessBrushOrg(int left, int top);
    // The halo's thickness for the current font, 0 for none.
    int GetHaloThickness();
    // The offset of the shadow copy of a text.
    int GetShadowOffset();
    // Fills a device region with tiles of the current pattern brush's image,
    // every tile of the box (wholeTiles) or those touching the region.
    unsigned char RegionWithBitmap(QlRgn* region, unsigned char wholeTiles);

    unsigned char m_bOwnDC = 0;
    Wgdi::WgPoint* m_pPoints = nullptr;  // conversion buffer of the drawing operations
    int m_nPointCapacity = 0;
    uint64_t m_nGdiplusToken = 0;  // non-zero while this device has the anti-aliasing library started

private:
    enum { SlotImage, SlotFont, SlotBrush, SlotPen, SlotCount };

    // A rectangle or an ellipse in the box of two corners (logical units).
    unsigned char BoxShape(int left, int top, int right, int bottom, bool ellipse);

    Wgdi::WgDC* OutputDC() const;
    Wgdi::WgDC* AttribDC() const;
    // The context with the current objects' native objects selected: an
    // object created again since its selection (a new native object) is
    // selected again. Drawing, pixels, copies and text measures go through
    // these.
    Wgdi::WgDeviceContext* SelectedContext();
    Wgdi::WgDC* DrawingDC();
    Wgdi::WgDC* DrawingAttribDC();
    // Gives the context the native object of the current object of slot and
    // remembers it.
    void SelectCurrent(int slot, Wgdi::WgDeviceContext* context);
    void AttachSelected();
    void ReleaseOwnDC();

    void* m_pSelectedNative[SlotCount] = {};  // the native objects the current objects had when selected
};

}  // namespace Qel
