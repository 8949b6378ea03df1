// QlFont: the abstract font of a drawing device. Heights and widths are in
// device units, angles in tenths of a degree counter-clockwise.
#pragma once

#include "Base/QlString.h"
#include "Base/QlTextCodec.h"
#include "VrGraphicsApi.h"

namespace Qel {

class QlTextStyle;

class VRGRAPHICS_API QlFont {
public:
    struct VRGRAPHICS_API QlFontData {
        // Height 40, the platform's width and normal weight, no angle, no
        // style flag, the default charset, no face name.
        QlFontData();
        QlFontData(const QlFontData& other);
        QlFontData& operator=(const QlFontData& other);

        int m_nHeight;
        int m_nWidth;   // 0: chosen by the platform
        int m_nWeight;  // 0 to 1000 (400 normal, 700 bold), 0 normal
        int m_nAngle;
        unsigned char m_bBold;
        unsigned char m_bItalic;
        unsigned char m_bUnderline;
        unsigned char m_bStrikeOut;
        unsigned char m_bHalo;
        unsigned char m_bShadow;
        int m_nItalicAngle;  // tenths of a degree
        int m_nCharset;      // a QlTextCodec::Charset
        QlString m_strName;
    };

    virtual ~QlFont();
    // The three forms store their values, then return Create().
    virtual unsigned char Create(const QlString& name, int height, int width, int weight, int angle,
                                 unsigned char bold, unsigned char italic, int italicAngle, unsigned char underline,
                                 unsigned char strikeOut, unsigned char halo, unsigned char shadow,
                                 QlTextCodec::Charset charset);
    virtual unsigned char Create(const QlFontData& data);
    // The sizes and the angle are the caller's (in device units), the weight,
    // the flags, the italic angle and the face name the style's.
    virtual unsigned char Create(const QlTextStyle& style, int height, int width, int angle, unsigned int charset);
    virtual unsigned char Create() = 0;
    virtual unsigned char DeleteObject() = 0;
    virtual void GetFontData(QlFontData& data);
    virtual int GetWeight() const;
    virtual void SetWeight(int weight);
    // Degrees; SetItalicAngle keeps tenths, truncated toward zero (a value
    // that is not a number keeps 0, one beyond the int range its limit).
    virtual double GetItalicAngle() const;
    virtual void SetItalicAngle(double angle);
    virtual QlString GetName() const;
    virtual void SetName(const QlString& name);
    virtual int GetHeight() const;
    virtual void SetHeight(int height);
    virtual int GetWidth() const;
    virtual void SetWidth(int width);
    virtual int GetAngle() const;
    virtual void SetAngle(int angle);
    virtual unsigned char IsBold() const;
    virtual void SetBold(unsigned char bold);
    virtual unsigned char IsItalic() const;
    virtual void SetItalic(unsigned char italic);
    virtual unsigned char IsUnderline() const;
    virtual void SetUnderline(unsigned char underline);
    virtual unsigned char IsStrikeOut() const;
    virtual void SetStrikeOut(unsigned char strikeOut);
    virtual unsigned char IsHalo() const;
    virtual void SetHalo(unsigned char halo);
    virtual unsigned char IsShadow() const;
    virtual void SetShadow(unsigned char shadow);
    virtual QlTextCodec::Charset GetCharset() const;
    virtual void SetCharset(QlTextCodec::Charset charset);
    virtual int GetGraphicsType();
    virtual void SetAntiAliasing(unsigned char antiAliasing);
    virtual unsigned char IsAntiAliasing() const;

    void* GetNative() const { return m_pNative; }
    void SetNative(void* native) { m_pNative = native; }

protected:
    QlFont();
    QlFont(const QlFont&) = default;
    QlFont& operator=(const QlFont&) = default;

    QlFontData m_FontData;
    void* m_pNative = nullptr;
    int m_nGraphicsType = 0;
    unsigned char m_bAntiAliasing = 0;
};

}  // namespace Qel
