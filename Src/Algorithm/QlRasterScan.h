// QlRasterScan: turns integer drawing primitives into the pixels they cover,
// handed one by one to a callback. Device pixels, y growing downward; nothing
// is clipped.
#pragma once

#include <cstdint>

#include "QlPoint.h"
#include "QlRect.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class QlString;
class QlTextStyle;

// Called once per plotted pixel with the caller's datum, which is wide enough
// to carry a pointer.
typedef void (*QlScanPixelProc)(int x, int y, uintptr_t userData);

class VRALGORITHM_API QlRasterScan {
public:
    QlRasterScan() = default;
    QlRasterScan(const QlRasterScan&) = default;
    QlRasterScan& operator=(const QlRasterScan&) = default;
    virtual ~QlRasterScan();

    // Every operation returns true (1) when at least one pixel was plotted.
    // Both ends of a line are plotted.
    static unsigned char Line(int x1, int y1, int x2, int y2, QlScanPixelProc callback, uintptr_t userData);
    static unsigned char Line(const QlPoint& p1, const QlPoint& p2, QlScanPixelProc callback, uintptr_t userData);
    // close: also the line from the last point back to the first.
    static unsigned char Polyline(const QlPoint* points, int count, QlScanPixelProc callback, uintptr_t userData,
                                  unsigned char close);
    static unsigned char PolyPolyline(const QlPoint* points, const int* partCounts, int partCount,
                                      QlScanPixelProc callback, uintptr_t userData, unsigned char close);
    // fill 1: the interior by scan lines (even-odd over all rings), 0: the outline.
    static unsigned char Polygon(const QlPoint* points, int count, QlScanPixelProc callback, uintptr_t userData,
                                 unsigned char fill);
    static unsigned char PolyPolygon(const QlPoint* points, const int* partCounts, int partCount,
                                     QlScanPixelProc callback, uintptr_t userData, unsigned char fill);
    // Filled: right and bottom excluded; outline: included.
    static unsigned char Rectangle(const QlRect& rect, QlScanPixelProc callback, uintptr_t userData,
                                   unsigned char fill);
    static unsigned char Rectangle(int left, int top, int right, int bottom, QlScanPixelProc callback,
                                   uintptr_t userData, unsigned char fill);
    // The ellipse inscribed in the rectangle.
    static unsigned char Ellipse(const QlRect& rect, QlScanPixelProc callback, uintptr_t userData,
                                 unsigned char fill);
    static unsigned char Ellipse(int left, int top, int right, int bottom, QlScanPixelProc callback,
                                 uintptr_t userData, unsigned char fill);
    // The arc of the inscribed ellipse from the direction of end to the
    // direction of start, in increasing angle.
    static unsigned char Arc(const QlRect& rect, QlPoint start, QlPoint end, QlScanPixelProc callback,
                             uintptr_t userData);
    static unsigned char Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd,
                             QlScanPixelProc callback, uintptr_t userData);
    // The arc closed by its chord.
    static unsigned char Chord(const QlRect& rect, QlPoint start, QlPoint end, QlScanPixelProc callback,
                               uintptr_t userData, unsigned char fill);
    static unsigned char Chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd,
                               QlScanPixelProc callback, uintptr_t userData, unsigned char fill);
    // The arc closed through the centre.
    static unsigned char Pie(const QlRect& rect, QlPoint start, QlPoint end, QlScanPixelProc callback,
                             uintptr_t userData, unsigned char fill);
    static unsigned char Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd,
                             QlScanPixelProc callback, uintptr_t userData, unsigned char fill);
    // A rectangle with elliptic corners of the given full width and height.
    static unsigned char RoundRect(const QlRect& rect, QlPoint ellipseSize, QlScanPixelProc callback,
                                   uintptr_t userData, unsigned char fill);
    static unsigned char RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight,
                                   QlScanPixelProc callback, uintptr_t userData, unsigned char fill);
    // Text is not scan-converted: plots nothing and returns false.
    static unsigned char TextOut(const QlPoint& position, const QlString& text, const QlTextStyle& style,
                                 QlScanPixelProc callback, uintptr_t userData, unsigned char fill);
    static unsigned char TextOut(int x, int y, const QlString& text, const QlTextStyle& style,
                                 QlScanPixelProc callback, uintptr_t userData, unsigned char fill);

private:
    // Scan-line fill of the rings (even-odd); partCounts null: one ring.
    static unsigned char FillRings(const QlPoint* points, const int* partCounts, int partCount,
                                   QlScanPixelProc callback, uintptr_t userData);
    // The arc points of Arc and Chord; false when they cannot be built.
    static bool BuildArcPoints(const QlRect& rect, QlPoint start, QlPoint end, QlPoint*& points, int& count);
};

}  // namespace Qel
