// Test-derived drawing objects and device of a made-up back-end: every pure
// operation has a body that does nothing, so the base classes' own state
// and bodies can be looked at. Create() counts its calls.
#pragma once

#include "Graphics/QlGraphics.h"

namespace GraphicsTest {

using namespace Qel;

// Gives tests concrete pens, brushes, fonts, images, regions and a device that can be made without
// any real drawing system. Each constructor writes the type below into the base's m_nGraphicsType.
// The creation forms of the pen and the brush end in the Create() without arguments, so one
// counter covers them all. The device's Select methods share one helper that exchanges a pointer
// held by the base and hands back the earlier one, while its drawing operations ignore their
// arguments and return 0.
const int kTestGraphicsType = 9;

// Stores the creation values in the base's m_PenData before counting; the brush below keeps
// nothing of its arguments.
class TestPen : public QlPen {
public:
    TestPen() { m_nGraphicsType = kTestGraphicsType; }
    // Copies carry the creates count along: a copy of a pen created twice starts at 2.
    TestPen(const TestPen&) = default;
    TestPen& operator=(const TestPen&) = default;
    unsigned char Create(int style, int width, unsigned int colour, int cap, int join) override
    {
        m_PenData = QlPenData{style, width, colour, cap, join};
        return Create();
    }
    unsigned char Create(const QlPenData& data) override
    {
        m_PenData = data;
        return Create();
    }
    // The comma expression raises the counter and then returns 1, not the count. The count itself
    // would turn into 0 at the 256th call, since the result is an unsigned char.
    unsigned char Create() override { return ++creates, 1; }
    unsigned char DeleteObject() override { return 1; }
    // Counts calls since construction; DeleteObject does not lower it.
    int creates = 0;
};

class TestBrush : public QlBrush {
public:
    TestBrush() { m_nGraphicsType = kTestGraphicsType; }
    unsigned char Create(int, unsigned int, int, int, QlSize, QlImage*) override { return Create(); }
    unsigned char Create(const QlBrushData&) override { return Create(); }
    unsigned char Create() override { return ++creates, 1; }
    unsigned char DeleteObject() override { return 1; }
    int creates = 0;
};

// The base's three Create forms are kept; Create() counts.
class TestFont : public QlFont {
public:
    TestFont() { m_nGraphicsType = kTestGraphicsType; }
    using QlFont::Create;
    // Declaring this one form would by itself hide the base's other Create overloads in this
    // class; the using-declaration brings them back, so they can be called on a TestFont directly.
    unsigned char Create() override { return ++creates, 1; }
    unsigned char DeleteObject() override { return 1; }
    int creates = 0;
};

// Creating and deleting report 1 although no pixels are held, while loading, reading and writing
// report 0. There is no call counter here.
class TestImage : public QlImage {
public:
    TestImage() { m_nGraphicsType = kTestGraphicsType; }
    unsigned char Create(int, int, unsigned int, unsigned int, const QlPalette&, const void*) override { return 1; }
    unsigned char Create(const QlImageData&) override { return 1; }
    unsigned char CreateCompatibleImage(QlGraphics*, int, int) override { return 1; }
    unsigned char DeleteObject() override { return 1; }
    unsigned char Load(unsigned int) override { return 0; }
    // The output argument is left untouched, as is the buffer of GetBits below, so a caller must
    // look at the 0 result before reading either.
    unsigned char GetImageData(QlImageData&) override { return 0; }
    unsigned int GetBits(unsigned int, void*) const override { return 0; }
    unsigned int SetBits(unsigned int, const void*) override { return 0; }
    unsigned int GetPixel(int, int) const override { return 0; }
    unsigned int SetPixel(int, int, unsigned int) override { return 0; }
    unsigned char IsMonochrom() const override { return 0; }
    unsigned char Scale(int, int, unsigned char) override { return 0; }
    unsigned char PrepareBuffer() override { return 0; }
};

// Unlike the pen, brush, font and image, a region returns 0 from its creation forms and even from
// DeleteObject, so code that tests those results sees zero throughout.
class TestRgn : public QlRgn {
public:
    TestRgn() { m_nGraphicsType = kTestGraphicsType; }
    unsigned char Copy(const QlRgn&) override { return 0; }
    unsigned char CreateRect(QlRect&) override { return 0; }
    unsigned char CreateRect(int, int, int, int) override { return 0; }
    unsigned char CreateElliptic(QlRect&) override { return 0; }
    unsigned char CreateElliptic(int, int, int, int) override { return 0; }
    unsigned char CreateRoundRect(QlRect&, QlPoint) override { return 0; }
    unsigned char CreateRoundRect(int, int, int, int, int, int) override { return 0; }
    unsigned char CreatePolygon(const QlPoint*, int) override { return 0; }
    unsigned char CreatePolyPolygon(const QlPoint*, const int*, int) override { return 0; }
    unsigned char DeleteObject() override { return 0; }
    unsigned char Combine(const QlRgn&, const QlRgn&, int) override { return 0; }
    QlRect GetBox() override { return QlRect(); }
    void Offset(const QlPoint&) override {}
    void Offset(int, int) override {}
    unsigned char IsEqual(const QlRgn&) const override { return 0; }
    unsigned char PtInRegion(const QlPoint&) const override { return 0; }
    unsigned char PtInRegion(int, int) const override { return 0; }
    unsigned char RectInRegion(const QlRect&) const override { return 0; }
    unsigned char RectInRegion(int, int, int, int) const override { return 0; }
    unsigned char GetRegionData(QlRegionData&) const override { return 0; }
};

// A device whose every pure operation does nothing.
class TestGraphics : public QlGraphics {
public:
    TestGraphics() { m_nGraphicsType = kTestGraphicsType; }
    TestGraphics(const TestGraphics&) = default;
    TestGraphics& operator=(const TestGraphics&) = default;
    unsigned char CreateCompatibleGraphics(QlGraphics*) override { return 0; }
    unsigned char DeleteGraphics() override { return 0; }
    unsigned char IsPrinting() const override { return 0; }
    // Selecting replaces the base's pointer and returns the earlier one, which lets a caller put
    // it back: select B while A is current, get A, later select A again. Null is stored like any
    // other pointer, and nothing is deleted here.
    QlImage* SelectImage(QlImage* image) override { return Swap(m_pImage, image); }
    QlFont* SelectFont(QlFont* font) override { return Swap(m_pFont, font); }
    QlBrush* SelectBrush(QlBrush* brush) override { return Swap(m_pBrush, brush); }
    QlPen* SelectPen(QlPen* pen) override { return Swap(m_pPen, pen); }
    unsigned int GetForeColor() const override { return 0; }
    unsigned int SetForeColor(unsigned int) override { return 0; }
    unsigned int GetBackColor() const override { return 0; }
    unsigned int SetBackColor(unsigned int) override { return 0; }
    int GetBackMode() const override { return 0; }
    int SetBackMode(int) override { return 0; }
    int SetROP2(int) override { return 0; }
    int GetROP2() override { return 0; }
    // Reads the base's field, but SetMapMode ignores its argument, so calling the setter does not
    // change what this returns.
    int GetMapMode() const override { return m_nMapMode; }
    int SetMapMode(int) override { return 0; }
    // The conversions, those with HIMETRIC included, leave their arguments as they are, so a size
    // of 10 by 20 comes back as 10 by 20.
    void DPtoLP(QlSize&) override {}
    void DPtoLP(QlRect&) override {}
    void DPtoLP(QlPoint*, int) override {}
    void LPtoDP(QlSize&) override {}
    void LPtoDP(QlRect&) override {}
    void LPtoDP(QlPoint*, int) override {}
    void LPtoHIMETRIC(QlSize&) override {}
    void DPtoHIMETRIC(QlSize&) override {}
    void HIMETRICtoLP(QlSize&) override {}
    void HIMETRICtoDP(QlSize&) override {}
    // The second argument is ignored: the given region simply takes the place of the earlier one,
    // and the two are not combined.
    QlRgn* SelectClipRgn(QlRgn* region, int) override { return Swap(m_pClipRgn, region); }
    QlPoint GetCurrentPosition() override { return m_ptCurrent; }
    unsigned int GetPixel(int, int) override { return 0; }
    unsigned int SetPixel(int, int, unsigned int) override { return 0; }
    // Returns a default point rather than the earlier position and leaves m_ptCurrent alone, so
    // GetCurrentPosition follows neither the moves nor LineTo.
    QlPoint MoveTo(QlPoint) override { return QlPoint(); }
    QlPoint MoveTo(int, int) override { return QlPoint(); }
    unsigned char LineTo(QlPoint) override { return 0; }
    unsigned char LineTo(int, int) override { return 0; }
    unsigned char Line(QlPoint, QlPoint) override { return 0; }
    unsigned char Line(int, int, int, int) override { return 0; }
    unsigned char Polyline(const QlPoint*, int) override { return 0; }
    unsigned char PolyPolyline(const QlPoint*, const int*, int) override { return 0; }
    unsigned char Polygon(const QlPoint*, int) override { return 0; }
    unsigned char PolyPolygon(const QlPoint*, const int*, int) override { return 0; }
    unsigned char Rectangle(const QlRect&) override { return 0; }
    unsigned char Rectangle(int, int, int, int) override { return 0; }
    unsigned char Ellipse(const QlRect&) override { return 0; }
    unsigned char Ellipse(int, int, int, int) override { return 0; }
    unsigned char Arc(const QlRect&, QlPoint, QlPoint) override { return 0; }
    unsigned char Arc(int, int, int, int, int, int, int, int) override { return 0; }
    unsigned char Chord(const QlRect&, QlPoint, QlPoint) override { return 0; }
    unsigned char Chord(int, int, int, int, int, int, int, int) override { return 0; }
    unsigned char Pie(const QlRect&, QlPoint, QlPoint) override { return 0; }
    unsigned char Pie(int, int, int, int, int, int, int, int) override { return 0; }
    unsigned char RoundRect(const QlRect&, QlPoint) override { return 0; }
    unsigned char RoundRect(int, int, int, int, int, int) override { return 0; }
    unsigned char DrawImage(int, int, int, int, QlGraphics*, int, int, int) override { return 0; }
    unsigned char StretchImage(int, int, int, int, int, int, int, int, QlImage::QlImageData&) override { return 0; }
    unsigned char StretchImage(int, int, int, int, QlGraphics*, int, int, int, int, int) override { return 0; }
    unsigned char RotateImage(int, int, int, int, double, QlGraphics*, int, int, int, int, int) override { return 0; }
    unsigned char TextOut(int, int, const QlString&, QlTextStyle) override { return 0; }
    int DrawText(const QlRect&, const QlString&, int) override { return 0; }
    int GetTextAlign() const override { return 0; }
    int SetTextAlign(int) override { return 0; }
    QlSize GetTextExtent(const QlString&) override { return QlSize(); }

    // What the base keeps, for the tests.
    double RatioX() const { return m_dCoordRatioX; }
    // Writes the base's ratios directly, with no check or calculation in between, so zero or
    // negative values go in as given.
    void SetRatios(double x, double y)
    {
        m_dCoordRatioX = x;
        m_dCoordRatioY = y;
    }

private:
    template <class T>
    static T* Swap(T*& current, T* next)
    {
        // The member is passed by reference, so the assignment below changes the base's own
        // pointer; the old value has to be saved first or it would be lost. Selecting the pointer
        // already current returns that same pointer.
        T* previous = current;
        current = next;
        return previous;
    }
};

}  // namespace GraphicsTest
