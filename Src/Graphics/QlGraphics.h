// QlGraphics: the abstract drawing device. It holds the current pen, brush,
// font, image and clip region, the mapping from logical coordinates (what
// callers pass) to device coordinates, and the drawing operations; each
// back-end derives a concrete device. Devices come from the graphics manager
// or a back-end's factory and are deleted through the virtual destructor.
//
// The virtual operations keep their order: back-ends override them by name.
// The device does not own the objects its pointers name.
#pragma once

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlRect.h"
#include "Algorithm/QlSize.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlTextStyle.h"
#include "QlBrush.h"
#include "QlFont.h"
#include "QlImage.h"
#include "QlPen.h"
#include "QlRgn.h"
#include "VrGraphicsApi.h"

namespace Qel {

class VRGRAPHICS_API QlGraphics {
public:
    // How a device is bound to its output.
    struct VRGRAPHICS_API QlGraphicsData {
        // Width 1, height 1, flag 1, kind 0, no device, parameter 0.
        QlGraphicsData();

        int m_nWidth;   // output width (a PostScript page's width in logical units)
        int m_nHeight;  // output height
        unsigned char m_bFlag;  // stored and handed back
        // What m_pDevice holds: 0 a device-context object of the Windows
        // back-end, 1 a raw device-context handle (wrapped by the device,
        // which then records kind 0), 5 a QlString* naming the PostScript
        // output file.
        int m_nDeviceKind;
        void* m_pDevice;
        int m_nParam;  // stored and handed back
    };

    virtual ~QlGraphics();
    virtual unsigned char CreateCompatibleGraphics(QlGraphics* reference) = 0;
    virtual unsigned char DeleteGraphics() = 0;
    virtual QlImage* GetCurrentImage() const;
    virtual QlFont* GetCurrentFont() const;
    virtual QlBrush* GetCurrentBrush() const;
    virtual QlPen* GetCurrentPen() const;
    virtual unsigned char IsPrintToFile() const;
    virtual void SetPrintToFile(unsigned char printToFile);
    virtual unsigned char IsPrinting() const = 0;
    // 1: the origin is relative to each filled shape; otherwise an absolute
    // device position.
    virtual int GetBrushOrgMode() const;
    virtual int SetBrushOrgMode(int mode);  // the previous mode
    virtual QlPoint GetBrushOrg();
    virtual QlPoint SetBrushOrg(const QlPoint& origin);  // the previous origin
    virtual QlImage* SelectImage(QlImage* image) = 0;
    virtual QlFont* SelectFont(QlFont* font) = 0;
    virtual QlBrush* SelectBrush(QlBrush* brush) = 0;
    virtual QlPen* SelectPen(QlPen* pen) = 0;
    virtual unsigned int GetForeColor() const = 0;
    virtual unsigned int SetForeColor(unsigned int colour) = 0;
    virtual unsigned int GetBackColor() const = 0;
    virtual unsigned int SetBackColor(unsigned int colour) = 0;
    virtual int GetBackMode() const = 0;  // 1 transparent, 2 opaque
    virtual int SetBackMode(int mode) = 0;
    virtual int SetROP2(int rop) = 0;  // the 16 binary raster operations 1 to 16
    virtual int GetROP2() = 0;
    virtual int GetMapMode() const = 0;
    virtual int SetMapMode(int mode) = 0;
    virtual QlPoint GetWindowOrg();
    // Calls SetWindowOrg(const QlPoint&) through the virtual table.
    virtual QlPoint SetWindowOrg(int x, int y);
    virtual QlPoint SetWindowOrg(const QlPoint& origin);  // the previous origin
    virtual void DPtoLP(QlSize& size) = 0;
    virtual void DPtoLP(QlRect& rect) = 0;
    virtual void DPtoLP(QlPoint* points, int count) = 0;
    virtual void LPtoDP(QlSize& size) = 0;
    virtual void LPtoDP(QlRect& rect) = 0;
    virtual void LPtoDP(QlPoint* points, int count) = 0;
    virtual void LPtoHIMETRIC(QlSize& size) = 0;
    virtual void DPtoHIMETRIC(QlSize& size) = 0;
    virtual void HIMETRICtoLP(QlSize& size) = 0;
    virtual void HIMETRICtoDP(QlSize& size) = 0;
    // Modes: 1 intersect, 2 union, 3 exclusive or, 4 difference, 5 replace.
    virtual QlRgn* SelectClipRgn(QlRgn* region, int mode) = 0;
    virtual QlPoint GetCurrentPosition() = 0;
    virtual unsigned int GetPixel(int x, int y) = 0;
    virtual unsigned int SetPixel(int x, int y, unsigned int colour) = 0;
    virtual QlPoint MoveTo(QlPoint point) = 0;
    virtual QlPoint MoveTo(int x, int y) = 0;
    virtual unsigned char LineTo(QlPoint point) = 0;
    virtual unsigned char LineTo(int x, int y) = 0;
    virtual unsigned char Line(QlPoint from, QlPoint to) = 0;
    virtual unsigned char Line(int x1, int y1, int x2, int y2) = 0;
    virtual unsigned char Polyline(const QlPoint* points, int count) = 0;
    virtual unsigned char PolyPolyline(const QlPoint* points, const int* counts, int parts) = 0;
    virtual unsigned char Polygon(const QlPoint* points, int count) = 0;
    virtual unsigned char PolyPolygon(const QlPoint* points, const int* counts, int parts) = 0;
    virtual unsigned char Rectangle(const QlRect& rect) = 0;
    virtual unsigned char Rectangle(int left, int top, int right, int bottom) = 0;
    virtual unsigned char Ellipse(const QlRect& rect) = 0;
    virtual unsigned char Ellipse(int left, int top, int right, int bottom) = 0;
    virtual unsigned char Arc(const QlRect& rect, QlPoint start, QlPoint end) = 0;
    virtual unsigned char Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) = 0;
    virtual unsigned char Chord(const QlRect& rect, QlPoint start, QlPoint end) = 0;
    virtual unsigned char Chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                                int yEnd) = 0;
    virtual unsigned char Pie(const QlRect& rect, QlPoint start, QlPoint end) = 0;
    virtual unsigned char Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) = 0;
    virtual unsigned char RoundRect(const QlRect& rect, QlPoint corner) = 0;
    virtual unsigned char RoundRect(int left, int top, int right, int bottom, int width, int height) = 0;
    virtual unsigned char DrawImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                                    int rop) = 0;
    virtual unsigned char StretchImage(int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc,
                                       int heightSrc, QlImage::QlImageData& data) = 0;
    virtual unsigned char StretchImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                                       int widthSrc, int heightSrc, int rop) = 0;
    virtual unsigned char RotateImage(int x, int y, int width, int height, double angle, QlGraphics* source,
                                      int xSrc, int ySrc, int widthSrc, int heightSrc, int rop) = 0;
    virtual unsigned char TextOut(int x, int y, const QlString& text, QlTextStyle style) = 0;
    virtual int DrawText(const QlRect& rect, const QlString& text, int format) = 0;
    virtual int GetTextAlign() const = 0;
    virtual int SetTextAlign(int code) = 0;
    virtual QlSize GetTextExtent(const QlString& text) = 0;
    virtual void GetGraphicsData(QlGraphicsData& data) const;
    virtual void SetGraphicsData(const QlGraphicsData& data);
    virtual int GetGraphicsType();
    virtual unsigned char IsLineSmoothingMode() const;
    virtual void SetLineSmoothingMode(unsigned char smoothing);
    virtual unsigned char IsTextSmoothingMode() const;
    virtual void SetTextSmoothingMode(unsigned char smoothing);
    // The base keeps its ratios.
    virtual void SetCoordRatio(float x, float y);
    virtual void GetCoordRatio(float& x, float& y);
    virtual int GetBaselinetoAnchor();
    // Calls the double form through the virtual table.
    virtual unsigned char RectClip(const QlRect& rect);
    virtual unsigned char RectClip(double left, double top, double right, double bottom);  // FALSE in the base
    // The outline of a text as points with their kinds; 0 in the base, which
    // leaves both arrays as they are. Public: the PostScript device asks a
    // Windows device for the outlines of the texts it draws as vectors.
    virtual int GetTextPath(const QlString& text, int x, int y, QlFont* font, QlArray<QlPoint>* points,
                            QlArray<unsigned char>* types);

    void SetTextConvertToVector(unsigned char toVector) { m_bTextToVector = toVector; }
    unsigned char IsTextConvertToVector() const { return m_bTextToVector; }

protected:
    QlGraphics();
    QlGraphics(const QlGraphics&) = default;
    QlGraphics& operator=(const QlGraphics&) = default;

    QlPoint m_ptCurrent;
    int m_nMapMode = 0;  // 0: logical units are device units
    QlPoint m_ptWindowOrg;
    int m_nBrushOrgMode = 1;
    QlPoint m_ptBrushOrg;
    unsigned char m_bPrintToFile = 0;
    QlImage* m_pImage = nullptr;
    QlFont* m_pFont = nullptr;
    QlBrush* m_pBrush = nullptr;
    QlPen* m_pPen = nullptr;
    QlRgn* m_pClipRgn = nullptr;
    QlGraphicsData m_GraphicsData;
    int m_nGraphicsType = 0;  // set by the back-end
    unsigned char m_bLineSmoothing = 0;
    unsigned char m_bTextSmoothing = 0;
    double m_dCoordRatioX = 0.0;  // device units per logical unit
    double m_dCoordRatioY = 0.0;
    unsigned char m_bTextToVector = 0;
};

}  // namespace Qel
