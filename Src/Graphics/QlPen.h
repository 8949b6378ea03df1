// QlPen: the abstract pen of a drawing device; a back-end derives the pen
// that creates its native object.
//
// Styles: 0 solid, 1 dashed, 2 dotted, 3 dash-dot, 4 dash-dot-dot, 5 no
// line. Caps: 0 round, 1 square, 2 flat. Joins: 0 round, 1 bevel, 2 mitre.
#pragma once

#include "VrGraphicsApi.h"

#include <cstdint>

namespace Qel {

class VRGRAPHICS_API QlPen {
public:
    // The whole state of a pen. No constructor: a record a caller declares
    // holds no defined values until it is filled.
    struct QlPenData {
        int32_t m_nStyle;
        int32_t m_nWidth;  // in device units
        uint32_t m_nColor;
        int32_t m_nCap;
        int32_t m_nJoin;
    };

    virtual ~QlPen();
    virtual unsigned char Create(int style, int width, unsigned int colour, int cap, int join) = 0;
    virtual unsigned char Create(const QlPenData& data) = 0;
    virtual unsigned char Create() = 0;
    virtual unsigned char DeleteObject() = 0;
    virtual void GetPenData(QlPenData& data);
    virtual int GetStyle() const;
    virtual void SetStyle(int style);
    virtual int GetWidth() const;
    virtual void SetWidth(int width);
    virtual unsigned int GetColor() const;
    virtual void SetColor(unsigned int colour);
    virtual int GetCap() const;
    virtual void SetCap(int cap);
    virtual int GetJoin() const;
    virtual void SetJoin(int join);
    virtual int GetGraphicsType();

    void* GetNative() const { return m_pNative; }
    void SetNative(void* native) { m_pNative = native; }

protected:
    // Style 0, width 0, black, cap 0, join 0, no native object; the derived
    // constructor sets the graphics type.
    QlPen();
    QlPen(const QlPen&) = default;
    QlPen& operator=(const QlPen&) = default;

    QlPenData m_PenData;
    void* m_pNative = nullptr;
    int m_nGraphicsType = 0;
};

}  // namespace Qel
