// QlTextStyle: how a text is drawn: face, size, weight, flags, alignment,
// rotation and colours, with its XML form in the versions 20031211 and
// current (0).
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

#include <cstdint>

namespace Qel {

class VRBASE_API QlTextStyle {
public:
    QlTextStyle();
    QlTextStyle(const QlTextStyle& other) = default;
    QlTextStyle& operator=(const QlTextStyle& other) = default;
    virtual ~QlTextStyle() = default;

    // The style word: alignment in bits 0-7, the flags in bits 8-15, the
    // weight code in bits 16-23, the size for fixed (tenths) in bits 24-31.
    int GetStyle() const { return static_cast<int>(m_style); }
    void SetStyle(int style) { m_style = static_cast<uint32_t>(style); }

    unsigned int GetForeColor() const { return m_foreColor; }
    void SetForeColor(unsigned int colour) { m_foreColor = colour; }
    unsigned int GetBackColor() const { return m_backColor; }
    void SetBackColor(unsigned int colour) { m_backColor = colour; }

    double GetAngle() const { return m_angle / 10.0; }
    void SetAngle(double angle);
    // Kept in tenths truncated toward zero, within -60 to 60 degrees.
    double GetItalicAngle() const { return m_italicAngle / 10.0; }
    void SetItalicAngle(double angle);

    double GetWidth() const { return m_width; }
    void SetWidth(double width) { m_width = width; }
    double GetHeight() const { return m_height; }
    void SetHeight(double height) { m_height = height; }

    QlString GetFaceName() const { return m_faceName; }
    void SetFaceName(const QlString& name) { m_faceName = name; }

    // 0 TopLeft ... 11 CenterRight.
    unsigned char GetAlign() const { return static_cast<unsigned char>(m_style & 0xFF); }
    void SetAlign(unsigned char align) { m_style = (m_style & ~0xFFu) | align; }

    unsigned char IsBold() const { return Bit(8); }
    void SetBold(unsigned char on) { SetBit(8, on); }
    unsigned char IsItalic() const { return Bit(9); }
    void SetItalic(unsigned char on) { SetBit(9, on); }
    unsigned char IsUnderline() const { return Bit(10); }
    void SetUnderline(unsigned char on) { SetBit(10, on); }
    unsigned char IsStrikeOut() const { return Bit(11); }
    void SetStrikeOut(unsigned char on) { SetBit(11, on); }
    unsigned char IsFixedSize() const { return Bit(12); }
    void SetFixedSize(unsigned char on) { SetBit(12, on); }
    unsigned char IsBackOpaque() const { return Bit(13); }
    void SetBackOpaque(unsigned char on) { SetBit(13, on); }
    unsigned char IsHalo() const { return Bit(14); }
    void SetHalo(unsigned char on) { SetBit(14, on); }
    unsigned char IsShadow() const { return Bit(15); }
    void SetShadow(unsigned char on) { SetBit(15, on); }

    // Weights go in as codes of 66 (100 -> 2, 700 -> 11) and come back as
    // whole hundreds.
    int GetWeight() const;
    void SetWeight(int weight);
    // 0 to 25.5, kept in tenths in one byte.
    double GetSizeForFixed() const { return (m_style >> 24) / 10.0; }
    void SetSizeForFixed(double size);

    bool operator==(const QlTextStyle& other) const;
    bool operator!=(const QlTextStyle& other) const { return !(*this == other); }

    int GetHashCode() const;

    // Version 0 or from 20050303 on: the current form; 20031211: the older
    // form; in between: the empty root element only.
    QlString ToXML(int version) const;
    // Reads the older form for 20031211, the current one otherwise. False
    // only for an empty text.
    bool FromXML(const QlString& xml, int version);

private:
    unsigned char Bit(int bit) const { return static_cast<unsigned char>((m_style >> bit) & 1u); }
    void SetBit(int bit, unsigned char on)
    {
        m_style = on ? (m_style | (1u << bit)) : (m_style & ~(1u << bit));
    }
    unsigned int WeightCode() const { return (m_style >> 16) & 0xFFu; }

    uint32_t m_foreColor;
    uint32_t m_backColor;
    int32_t m_angle;
    int32_t m_italicAngle;
    double m_width;
    double m_height;
    QlString m_faceName;
    uint32_t m_style;
};

}  // namespace Qel
