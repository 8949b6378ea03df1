// QlStyle: the drawing style of a geometry: marker, line and fill.
//
// Angles, sizes and widths are kept in tenths; colours carry red in byte 0.
// The binary forms are stored with every geometry record and are file
// formats; the XML form comes in the versions 20031211 and current (0).
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

#include <cstdint>

namespace Qel {

class QlStream;

class VRBASE_API QlStyle {
public:
    QlStyle();

    int GetMarkerStyle() const { return m_markerStyle; }
    void SetMarkerStyle(int style) { m_markerStyle = style; }
    double GetMarkerAngle() const { return m_markerAngle / 10.0; }
    void SetMarkerAngle(double angle) { m_markerAngle = Tenths(angle); }
    double GetMarkerSize() const { return m_markerSize / 10.0; }
    void SetMarkerSize(double size) { m_markerSize = Tenths(size); }

    int GetLineStyle() const { return m_lineStyle; }
    void SetLineStyle(int style) { m_lineStyle = style; }
    unsigned int GetLineColor() const { return m_lineColor; }
    void SetLineColor(unsigned int colour) { m_lineColor = colour; }
    double GetLineWidth() const { return m_lineWidth / 10.0; }
    void SetLineWidth(double width) { m_lineWidth = Tenths(width); }

    int GetFillStyle() const { return m_fillStyle; }
    void SetFillStyle(int style) { m_fillStyle = style; }
    unsigned int GetFillBackColor() const { return m_fillBackColor; }
    void SetFillBackColor(unsigned int colour) { m_fillBackColor = colour; }
    unsigned int GetFillForeColor() const { return m_fillForeColor; }
    void SetFillForeColor(unsigned int colour) { m_fillForeColor = colour; }
    unsigned char GetFillBackOpaque() const { return m_fillBackOpaque; }
    void SetFillBackOpaque(unsigned char opaque) { m_fillBackOpaque = opaque; }
    unsigned char GetFillOpaqueRate() const { return m_fillOpaqueRate; }
    void SetFillOpaqueRate(unsigned char rate) { m_fillOpaqueRate = rate; }
    // 0 none, 1 linear, 2 radial, 3 conical, 4 square.
    unsigned char GetFillGradientType() const { return m_fillGradientType; }
    void SetFillGradientType(unsigned char type) { m_fillGradientType = type; }
    double GetFillAngle() const { return m_fillAngle / 10.0; }
    void SetFillAngle(double angle) { m_fillAngle = static_cast<int16_t>(Tenths(angle)); }
    short GetFillCenterOffsetX() const { return m_fillCenterOffsetX; }
    void SetFillCenterOffsetX(short x) { m_fillCenterOffsetX = x; }
    short GetFillCenterOffsetY() const { return m_fillCenterOffsetY; }
    void SetFillCenterOffsetY(short y) { m_fillCenterOffsetY = y; }

    unsigned char IsScaleBySymbol() const { return m_scaleBySymbol; }
    void SetScaleBySymbol(unsigned char scale) { m_scaleBySymbol = scale; }

    // Every member but scale by symbol, exactly as stored.
    bool operator==(const QlStyle& other) const;
    bool operator!=(const QlStyle& other) const { return !(*this == other); }

    static bool IsSameMarkerStyle(const QlStyle& a, const QlStyle& b);
    static bool IsSameLineStyle(const QlStyle& a, const QlStyle& b);
    static bool IsSameFillStyle(const QlStyle& a, const QlStyle& b);
    // 0 point, 1 line, 2 region; any other dimension compares everything.
    static bool IsSameDimensionStyle(const QlStyle& a, const QlStyle& b, int dimension);

    // The full binary form: 44 bytes, no count in front.
    static int GetStoreSize() { return 44; }
    void SaveAll(QlStream& stream) const;
    // False (nothing read) for a size below 36; the last 8 bytes are read
    // only when size is at least 44.
    bool LoadAll(QlStream& stream, int size);

    // The binary form of a dimension: a uint32 byte count, then the fields
    // (16, 12 or 32 bytes; 0 for any other dimension).
    void Save(QlStream& stream, int dimension) const;
    // Reads the fields of a dimension (the count is the caller's) and
    // returns their byte count.
    int Load(QlStream& stream, int dimension);

    // "RGB(r,g,b)" and back; a text without "RGB"/"rgb" is a decimal value.
    static QlString ConvertRGBColor(unsigned int colour);
    static unsigned int ConvertRGBColor(const QlString& text);

    int GetHashCode() const;

    // Version 0 or from 20050303 on: the current form with root "vqm:Style";
    // 20031211: the older form with root "vqm:GeoStyle"; in between: empty.
    QlString ToXML(int version, const QlString& rootName) const;
    // Reads the older form for 20031211, the current one otherwise. False
    // only for an empty text.
    bool FromXML(const QlString& xml, int version);

private:
    // x·10 rounded half away from zero (saturating at the int range).
    static int Tenths(double x);
    uint32_t FillBackValue() const;
    void SetFillBackValue(uint32_t value);
    void ReadFillTail(QlStream& stream);

    int32_t m_markerStyle;
    int32_t m_markerAngle;
    int32_t m_markerSize;
    int32_t m_lineStyle;
    uint32_t m_lineColor;
    int32_t m_lineWidth;
    int32_t m_fillStyle;
    uint32_t m_fillBackColor;
    uint32_t m_fillForeColor;
    uint8_t m_fillBackOpaque;
    uint8_t m_fillOpaqueRate;
    uint8_t m_fillGradientType;
    int16_t m_fillAngle;
    int16_t m_fillCenterOffsetX;
    int16_t m_fillCenterOffsetY;
    uint8_t m_scaleBySymbol;
};

}  // namespace Qel
