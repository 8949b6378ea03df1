// QlPSGraphics: the drawing device of the PostScript back-end (graphics type
// 4). It writes one Encapsulated PostScript document through an EPS writer:
// logical coordinates become writer units (tenths of a millimetre, y up) by
// the device's ratios, and the current pen, brush and font hand their EPS
// attribute sets to the writer. Texts are written as PostScript text, or as
// outlines that a Windows device (graphics type 1, through the graphics
// manager) gives.
//
// Devices made by copying or by CreateCompatibleGraphics share the
// document: it is finalized when the last device writing it goes (or when
// one of them opens another file and was the last). The device deletes the
// objects it made itself, never objects a caller selected into it.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlSize2D.h"
#include "Graphics/QlGraphics.h"
#include "QlEPSWriter.h"

#include <memory>

namespace Qel {

class QlPSBrush;
class QlPSFont;
class QlPSImage;
class QlPSPen;

class QlPSGraphics : public QlGraphics {
public:
    QlPSGraphics();
    QlPSGraphics(const char* path, float llx, float lly, float urx, float ury, unsigned char latex,
                 const char* unused);
    QlPSGraphics(const char* path, float width, float height, unsigned char latex, const char* unused);
    QlPSGraphics(const QlPSGraphics& other);
    QlPSGraphics& operator=(const QlPSGraphics& other);
    ~QlPSGraphics() override;

    // Leaves the current document (finalized when no other device writes
    // it) and opens another; false, with no document, when the file cannot
    // be made.
    bool NewFile(const char* path, float llx, float lly, float urx, float ury, unsigned char latex,
                 const char* unused);
    bool NewFile(const char* path, float width, float height, unsigned char latex, const char* unused);

    unsigned char CreateCompatibleGraphics(QlGraphics* reference) override;
    unsigned char DeleteGraphics() override;
    unsigned char IsPrinting() const override;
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
    int SetMapMode(int mode) override;  // stores 102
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
    // FALSE for a null array or a negative count.
    unsigned char Polyline(const QlPoint* points, int count) override;
    // FALSE, drawing nothing, for null arrays, a negative count or counts
    // whose sum overflows.
    unsigned char PolyPolyline(const QlPoint* points, const int* counts, int parts) override;
    unsigned char Polygon(const QlPoint* points, int count) override;
    unsigned char PolyPolygon(const QlPoint* points, const int* counts, int parts) override;
    unsigned char Rectangle(const QlRect& rect) override;
    unsigned char Rectangle(int left, int top, int right, int bottom) override;
    unsigned char Ellipse(const QlRect& rect) override;
    unsigned char Ellipse(int left, int top, int right, int bottom) override;
    unsigned char Arc(const QlRect& rect, QlPoint start, QlPoint end) override;
    unsigned char Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) override;
    unsigned char Chord(const QlRect& rect, QlPoint start, QlPoint end) override;
    unsigned char Chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                        int yEnd) override;
    unsigned char Pie(const QlRect& rect, QlPoint start, QlPoint end) override;
    unsigned char Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) override;
    unsigned char RoundRect(const QlRect& rect, QlPoint corner) override;
    unsigned char RoundRect(int left, int top, int right, int bottom, int width, int height) override;
    unsigned char DrawImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                            int rop) override;
    // The part of the source rectangle inside the image is drawn where it
    // falls in the destination.
    unsigned char StretchImage(int x, int y, int width, int height, int xSrc, int ySrc, int widthSrc, int heightSrc,
                               QlImage::QlImageData& data) override;
    unsigned char StretchImage(int x, int y, int width, int height, QlGraphics* source, int xSrc, int ySrc,
                               int widthSrc, int heightSrc, int rop) override;
    // Works on the images only; FALSE when the source has no image or the
    // two images differ in depth.
    unsigned char RotateImage(int x, int y, int width, int height, double angle, QlGraphics* source, int xSrc,
                              int ySrc, int widthSrc, int heightSrc, int rop) override;
    unsigned char TextOut(int x, int y, const QlString& text, QlTextStyle style) override;
    int DrawText(const QlRect& rect, const QlString& text, int format) override;
    int GetTextAlign() const override;
    int SetTextAlign(int code) override;
    QlSize GetTextExtent(const QlString& text) override;
    void SetGraphicsData(const QlGraphicsData& data) override;
    void SetLineSmoothingMode(unsigned char smoothing) override;
    void SetTextSmoothingMode(unsigned char smoothing) override;
    // Ratios that are not finite and positive are refused.
    void SetCoordRatio(float x, float y) override;
    using QlGraphics::RectClip;
    unsigned char RectClip(double left, double top, double right, double bottom) override;

    // The writer of the current document, null without one.
    QlEPSWriter* GetWriter() const { return m_pWriter.get(); }

protected:
    double LPtoDP_X(int x) const;
    double LPtoDP_Y(int y) const;
    int DPtoLP_X(double x) const;
    int DPtoLP_Y(double y) const;
    void DPtoLP(const QlPoint2D* from, QlPoint* to, int count) const;
    void DPtoLP(const QlRect2D& from, QlRect& to) const;
    void DPtoLP(const QlSize2D& from, QlSize& to) const;
    void LPtoDP(const QlPoint* from, QlPoint2D* to, int count) const;
    void LPtoDP(const QlRect& from, QlRect2D& to) const;
    void LPtoDP(const QlSize& from, QlSize2D& to) const;

    // Writes the points as one open subpath; false when the buffer cannot
    // grow.
    bool PointstoLine(const QlPoint* points, int count);
    unsigned int GetBits(QlImage::QlImageData& data, int* values);
    // width times |height| pixels from (x, y) on, as red, green and blue
    // bytes; the rectangle is cut to the image. The bytes written.
    int GetBitsChar(QlImage::QlImageData& data, int x, int y, int width, int height, char* rgb);

    // The sets of the current objects, null when they have none (or are no
    // PostScript objects).
    QlEPSAttributes* PenSet() const;
    QlEPSAttributes* BrushSet() const;
    QlEPSAttributes* FontSet() const;
    bool PenDraws() const;
    bool BrushFills() const;
    // Writes the pen's, brush's or no set's stroke and fill of the path.
    void FillAndStroke(int fillCode);

private:
    void InitObjects();
    void CopyFrom(const QlPSGraphics& other);
    void DeleteOwnObjects();
    void TextForm(double X, double Y, const QlString& text, QlEPSAttributes& S, bool strike, bool underline);
    bool VectorForm(double X, double Y, const QlString& text, QlEPSAttributes& S, bool strike, bool underline);

    QlPoint2D* m_pPoints = nullptr;
    int m_nPointCapacity = 0;
    std::shared_ptr<QlEPSWriter> m_pWriter;
    unsigned char m_bTransparent = 0;
    unsigned char m_bSharedWriter = 0;
    // The ratios the document's scale is in force for.
    double m_dWrittenRatioX = 1.0;
    double m_dWrittenRatioY = 1.0;
    // The objects this device made and deletes.
    QlImage* m_pOwnImage = nullptr;
    QlFont* m_pOwnFont = nullptr;
    QlBrush* m_pOwnBrush = nullptr;
    QlPen* m_pOwnPen = nullptr;
};

}  // namespace Qel
