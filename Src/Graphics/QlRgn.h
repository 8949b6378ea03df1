// QlRgn: the abstract region of a drawing device (clip and fill areas), in
// device coordinates.
#pragma once

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlRect.h"
#include "VrGraphicsApi.h"

namespace Qel {

class VRGRAPHICS_API QlRgn {
public:
    // Combine modes.
    enum { CombineAnd = 1, CombineOr = 2, CombineXor = 3, CombineDiff = 4, CombineCopy = 5 };

    // The rectangles of a region. No constructor: a record a caller
    // declares holds no defined values until it is filled.
    struct QlRegionData {
        int m_nType;
        int m_nCount;    // rectangles
        int m_nRgnSize;  // bytes of the rectangle buffer
        QlRect m_rcBound;
        // m_nCount rectangles (left, top, right, bottom), allocated by
        // GetRegionData with new[] and freed by the caller with delete[].
        QlRect* m_pRects;
    };

    virtual ~QlRgn();
    virtual unsigned char Copy(const QlRgn& other) = 0;
    virtual unsigned char CreateRect(QlRect& rect) = 0;
    virtual unsigned char CreateRect(int left, int top, int right, int bottom) = 0;
    virtual unsigned char CreateElliptic(QlRect& rect) = 0;
    virtual unsigned char CreateElliptic(int left, int top, int right, int bottom) = 0;
    virtual unsigned char CreateRoundRect(QlRect& rect, QlPoint corner) = 0;
    virtual unsigned char CreateRoundRect(int left, int top, int right, int bottom, int width, int height) = 0;
    virtual unsigned char CreatePolygon(const QlPoint* points, int count) = 0;
    virtual unsigned char CreatePolyPolygon(const QlPoint* points, const int* counts, int parts) = 0;
    virtual unsigned char DeleteObject() = 0;
    virtual unsigned char Combine(const QlRgn& a, const QlRgn& b, int mode) = 0;
    virtual QlRect GetBox() = 0;
    virtual void Offset(const QlPoint& offset) = 0;
    virtual void Offset(int dx, int dy) = 0;
    virtual unsigned char IsEqual(const QlRgn& other) const = 0;
    virtual unsigned char PtInRegion(const QlPoint& point) const = 0;
    virtual unsigned char PtInRegion(int x, int y) const = 0;
    virtual unsigned char RectInRegion(const QlRect& rect) const = 0;
    virtual unsigned char RectInRegion(int left, int top, int right, int bottom) const = 0;
    virtual unsigned char GetRegionData(QlRegionData& data) const = 0;
    virtual int GetGraphicsType();

    void* GetNative() const { return m_pNative; }
    void SetNative(void* native) { m_pNative = native; }

protected:
    QlRgn();
    QlRgn(const QlRgn&) = default;
    QlRgn& operator=(const QlRgn&) = default;

    void* m_pNative = nullptr;
    int m_nGraphicsType = 0;
};

}  // namespace Qel
