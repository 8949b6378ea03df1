// The pen, brush, font and region of the Windows back-end over the drawing
// platform's objects (their native objects are the platform's handles).
//
// Create() releases a native object the drawing object made earlier before
// it makes the new one, so creating again without DeleteObject leaks
// nothing.
#pragma once

#include "Graphics/QlBrush.h"
#include "Graphics/QlFont.h"
#include "Graphics/QlPen.h"
#include "Graphics/QlRgn.h"
#include "QlWgdi.h"

namespace Qel {

class QlWPen : public QlPen {
public:
    QlWPen();
    ~QlWPen() override;
    QlWPen(const QlWPen&) = delete;
    QlWPen& operator=(const QlWPen&) = delete;

    using QlPen::Create;
    unsigned char Create(int style, int width, unsigned int colour, int cap, int join) override;
    unsigned char Create(const QlPenData& data) override;
    // Style 0 with cap 0 and join 0, and styles 1 to 5 one pixel wide with
    // them, make a plain pen; every other case a geometric pen of the cap
    // and join. Styles outside 0 to 5 make nothing (FALSE).
    unsigned char Create() override;
    unsigned char DeleteObject() override;

private:
    unsigned char m_bOwnNative = 0;
};

class QlWBrush : public QlBrush {
public:
    QlWBrush();
    ~QlWBrush() override;
    QlWBrush(const QlWBrush&) = delete;
    QlWBrush& operator=(const QlWBrush&) = delete;

    unsigned char Create(int style, unsigned int colour, int opacity, int gradientAngle, QlSize gradientOffset,
                         QlImage* image) override;
    unsigned char Create(const QlBrushData& data) override;
    // Style 1 the stock hollow brush, 2 to 7 hatches, any other a solid
    // brush of the colour.
    unsigned char Create() override;
    // Also clears the image and sets style 0.
    unsigned char DeleteObject() override;

private:
    void ReleaseNative();
    unsigned char m_bOwnNative = 0;
};

class QlWFont : public QlFont {
public:
    QlWFont();
    ~QlWFont() override;
    QlWFont(const QlWFont&) = delete;
    QlWFont& operator=(const QlWFont&) = delete;

    using QlFont::Create;
    // Weight 700 when bold, else the weight (0 as 400); the quality follows
    // the anti-aliasing flag.
    unsigned char Create() override;
    unsigned char DeleteObject() override;
    // A change rebuilds the native font with the new quality.
    void SetAntiAliasing(unsigned char antiAliasing) override;

private:
    unsigned char m_bOwnNative = 0;
};

class QlWRgn : public QlRgn {
public:
    QlWRgn();
    ~QlWRgn() override;
    QlWRgn(const QlWRgn&) = delete;
    QlWRgn& operator=(const QlWRgn&) = delete;

    unsigned char Copy(const QlRgn& other) override;
    unsigned char CreateRect(QlRect& rect) override;
    unsigned char CreateRect(int left, int top, int right, int bottom) override;
    unsigned char CreateElliptic(QlRect& rect) override;
    unsigned char CreateElliptic(int left, int top, int right, int bottom) override;
    unsigned char CreateRoundRect(QlRect& rect, QlPoint corner) override;
    unsigned char CreateRoundRect(int left, int top, int right, int bottom, int width, int height) override;
    // Alternate filling.
    unsigned char CreatePolygon(const QlPoint* points, int count) override;
    unsigned char CreatePolyPolygon(const QlPoint* points, const int* counts, int parts) override;
    unsigned char DeleteObject() override;
    unsigned char Combine(const QlRgn& a, const QlRgn& b, int mode) override;
    QlRect GetBox() override;
    void Offset(const QlPoint& offset) override;
    void Offset(int dx, int dy) override;
    unsigned char IsEqual(const QlRgn& other) const override;
    unsigned char PtInRegion(const QlPoint& point) const override;
    unsigned char PtInRegion(int x, int y) const override;
    unsigned char RectInRegion(const QlRect& rect) const override;
    unsigned char RectInRegion(int left, int top, int right, int bottom) const override;
    // Frees a rectangle buffer the record holds (so m_pRects must be null or
    // an earlier result) and allocates a new one of m_nCount rectangles.
    unsigned char GetRegionData(QlRegionData& data) const override;
    // The platform's points.
    virtual unsigned char CreatePolygon(Wgdi::WgPoint* points, int count);
    virtual unsigned char CreatePolyPolygon(Wgdi::WgPoint* points, int* counts, int parts);

    Wgdi::WgObject* GetRegion() const { return static_cast<Wgdi::WgObject*>(m_pNative); }

private:
    unsigned char Adopt(Wgdi::WgObject* region);
    unsigned char m_bOwnNative = 0;
};

}  // namespace Qel
