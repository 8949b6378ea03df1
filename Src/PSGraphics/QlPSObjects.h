// The drawing objects of the PostScript back-end (graphics type 4). The
// pen, brush and font translate their records into an EPS attribute set,
// their native object, which the PostScript device hands to the writer; the
// region is an empty placeholder, for PostScript output has no regions.
// Copies of a pen, brush or font share the original's set without owning it.
#pragma once

#include "Graphics/QlBrush.h"
#include "Graphics/QlFont.h"
#include "Graphics/QlPen.h"
#include "Graphics/QlRgn.h"
#include "QlEPSAttributes.h"

namespace Qel {

class QlPSPen : public QlPen {
public:
    QlPSPen();
    QlPSPen(const QlPSPen& other);
    QlPSPen& operator=(const QlPSPen& other);
    ~QlPSPen() override;

    unsigned char Create(int style, int width, unsigned int colour, int cap, int join) override;
    unsigned char Create(const QlPenData& data) override;
    // FALSE, without a set, for a style outside 0 to 5.
    unsigned char Create() override;
    unsigned char DeleteObject() override;

    QlEPSAttributes* GetSet() const { return static_cast<QlEPSAttributes*>(m_pNative); }
    // Takes a copy of the set (none for null) as its own.
    void AdoptSet(const QlEPSAttributes* set);

protected:
    unsigned char m_bOwnsNative = 0;
};

class QlPSBrush : public QlBrush {
public:
    QlPSBrush();
    QlPSBrush(const QlPSBrush& other);
    QlPSBrush& operator=(const QlPSBrush& other);
    ~QlPSBrush() override;

    unsigned char Create(int style, unsigned int colour, int opacity, int gradientAngle, QlSize gradientOffset,
                         QlImage* image) override;
    unsigned char Create(const QlBrushData& data) override;
    // Styles 1 to 7 give their patterns, any other a solid colour.
    unsigned char Create() override;
    // Also forgets the image and makes the style 0.
    unsigned char DeleteObject() override;

    QlEPSAttributes* GetSet() const { return static_cast<QlEPSAttributes*>(m_pNative); }
    // Takes a copy of the set (none for null) as its own.
    void AdoptSet(const QlEPSAttributes* set);

protected:
    unsigned char m_bOwnsNative = 0;
};

class QlPSFont : public QlFont {
public:
    QlPSFont();
    QlPSFont(const QlPSFont& other);
    QlPSFont& operator=(const QlPSFont& other);
    ~QlPSFont() override;

    using QlFont::Create;
    // Keeps the set it has (or makes one) and gives it the PostScript name
    // the "EPSFont" configuration maps the face name to ("<face>_Bold" for
    // a bold font; none when the face is not mapped), the height and the
    // oblique flag.
    unsigned char Create() override;
    unsigned char DeleteObject() override;

    QlEPSAttributes* GetSet() const { return static_cast<QlEPSAttributes*>(m_pNative); }
    // Takes a copy of the set (none for null) as its own.
    void AdoptSet(const QlEPSAttributes* set);
    // The set, made by Create() when the font has none; null when that fails.
    QlEPSAttributes* EnsureSet();

protected:
    unsigned char m_bOwnsNative = 0;
};

class QlPSRgn : public QlRgn {
public:
    QlPSRgn();
    ~QlPSRgn() override;

    unsigned char Copy(const QlRgn& other) override;
    unsigned char CreateRect(QlRect& rect) override;
    unsigned char CreateRect(int left, int top, int right, int bottom) override;
    unsigned char CreateElliptic(QlRect& rect) override;
    unsigned char CreateElliptic(int left, int top, int right, int bottom) override;
    unsigned char CreateRoundRect(QlRect& rect, QlPoint corner) override;
    unsigned char CreateRoundRect(int left, int top, int right, int bottom, int width, int height) override;
    unsigned char CreatePolygon(const QlPoint* points, int count) override;
    // TRUE, creating nothing.
    unsigned char CreatePolyPolygon(const QlPoint* points, const int* counts, int parts) override;
    unsigned char DeleteObject() override;
    unsigned char Combine(const QlRgn& a, const QlRgn& b, int mode) override;
    QlRect GetBox() override;  // (0, 0, 0, 0)
    void Offset(const QlPoint& offset) override;
    void Offset(int dx, int dy) override;
    unsigned char IsEqual(const QlRgn& other) const override;
    unsigned char PtInRegion(const QlPoint& point) const override;
    unsigned char PtInRegion(int x, int y) const override;
    unsigned char RectInRegion(const QlRect& rect) const override;
    unsigned char RectInRegion(int left, int top, int right, int bottom) const override;
    unsigned char GetRegionData(QlRegionData& data) const override;

protected:
    unsigned char m_bOwnsNative = 0;
};

}  // namespace Qel
