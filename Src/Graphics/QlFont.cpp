/*
 * Keeps a font's description in one record and leaves building the device font to the derived
 * class. The three Create forms with arguments fill that record and then call the virtual Create()
 * without arguments, returning its result. The setters change the record alone and do not call
 * Create. Anti-aliasing and the graphics type live outside the record.
 */
#include "QlFont.h"

#include "Base/QlTextStyle.h"

#include <cmath>
#include <limits>

namespace Qel {

namespace {

// Tenths of a degree, truncated toward zero.
int FontTenths(double degrees)
{
    // 12.39 gives 123 and -12.39 gives -123, since trunc drops the fraction on either side of
    // zero.
    const double tenths = std::trunc(degrees * 10.0);
    // NaN fails both range comparisons below, so it has to be caught before the cast.
    if (std::isnan(tenths))
        return 0;
    // Both int limits are exact as doubles, so these two tests clamp infinities too and leave only
    // values that the cast can represent.
    if (tenths <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (tenths >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(tenths);
}

}  // namespace

// The face name is left to its default constructor, which makes it empty.
QlFont::QlFontData::QlFontData()
    : m_nHeight(40), m_nWidth(0), m_nWeight(0), m_nAngle(0), m_bBold(0), m_bItalic(0), m_bUnderline(0),
      m_bStrikeOut(0), m_bHalo(0), m_bShadow(0), m_nItalicAngle(0), m_nCharset(QlTextCodec::DefaultCharset)
{
}

QlFont::QlFontData::QlFontData(const QlFontData& other) = default;

QlFont::QlFontData& QlFont::QlFontData::operator=(const QlFontData& other) = default;

QlFont::QlFont() = default;

QlFont::~QlFont() = default;

// Every field of the record is assigned, so nothing remains from an earlier Create. The italic
// angle is taken as tenths already and is stored without conversion.
unsigned char QlFont::Create(const QlString& name, int height, int width, int weight, int angle, unsigned char bold,
                             unsigned char italic, int italicAngle, unsigned char underline, unsigned char strikeOut,
                             unsigned char halo, unsigned char shadow, QlTextCodec::Charset charset)
{
    m_FontData.m_strName = name;
    m_FontData.m_nHeight = height;
    m_FontData.m_nWidth = width;
    m_FontData.m_nWeight = weight;
    m_FontData.m_nAngle = angle;
    m_FontData.m_bBold = bold;
    m_FontData.m_bItalic = italic;
    m_FontData.m_nItalicAngle = italicAngle;
    m_FontData.m_bUnderline = underline;
    m_FontData.m_bStrikeOut = strikeOut;
    m_FontData.m_bHalo = halo;
    m_FontData.m_bShadow = shadow;
    m_FontData.m_nCharset = charset;
    // The record must be complete before this virtual call, because the override receives no
    // arguments. If it reports failure, the new values stay stored.
    return Create();
}

unsigned char QlFont::Create(const QlFontData& data)
{
    // Replaces the whole record; the anti-aliasing flag is not part of it and keeps its value.
    m_FontData = data;
    return Create();
}

// Also sets every field, part from the arguments and part from the style, so the style's own
// height and width are not consulted here.
unsigned char QlFont::Create(const QlTextStyle& style, int height, int width, int angle, unsigned int charset)
{
    m_FontData.m_nHeight = height;
    m_FontData.m_nWidth = width;
    m_FontData.m_nAngle = angle;
    m_FontData.m_nCharset = static_cast<int>(charset);
    m_FontData.m_nWeight = style.GetWeight();
    m_FontData.m_bBold = style.IsBold();
    m_FontData.m_bItalic = style.IsItalic();
    m_FontData.m_bUnderline = style.IsUnderline();
    m_FontData.m_bStrikeOut = style.IsStrikeOut();
    m_FontData.m_bHalo = style.IsHalo();
    m_FontData.m_bShadow = style.IsShadow();
    // The style gives degrees while the record holds tenths, so 15.0 is stored as 150.
    m_FontData.m_nItalicAngle = FontTenths(style.GetItalicAngle());
    m_FontData.m_strName = style.GetFaceName();
    return Create();
}

void QlFont::GetFontData(QlFontData& data)
{
    data = m_FontData;
}

int QlFont::GetWeight() const
{
    return m_FontData.m_nWeight;
}

void QlFont::SetWeight(int weight)
{
    // Stored as given, with no clamping to the documented range.
    m_FontData.m_nWeight = weight;
}

double QlFont::GetItalicAngle() const
{
    // Dividing by 10.0 rather than 10 keeps the fraction: a stored 123 reads as 12.3. An angle set
    // as 12.34 therefore also reads back as 12.3.
    return m_FontData.m_nItalicAngle / 10.0;
}

void QlFont::SetItalicAngle(double angle)
{
    m_FontData.m_nItalicAngle = FontTenths(angle);
}

QlString QlFont::GetName() const
{
    return m_FontData.m_strName;
}

void QlFont::SetName(const QlString& name)
{
    m_FontData.m_strName = name;
}

int QlFont::GetHeight() const
{
    return m_FontData.m_nHeight;
}

void QlFont::SetHeight(int height)
{
    m_FontData.m_nHeight = height;
}

int QlFont::GetWidth() const
{
    return m_FontData.m_nWidth;
}

void QlFont::SetWidth(int width)
{
    m_FontData.m_nWidth = width;
}

int QlFont::GetAngle() const
{
    return m_FontData.m_nAngle;
}

void QlFont::SetAngle(int angle)
{
    m_FontData.m_nAngle = angle;
}

unsigned char QlFont::IsBold() const
{
    return m_FontData.m_bBold;
}

void QlFont::SetBold(unsigned char bold)
{
    m_FontData.m_bBold = bold;
}

unsigned char QlFont::IsItalic() const
{
    return m_FontData.m_bItalic;
}

void QlFont::SetItalic(unsigned char italic)
{
    m_FontData.m_bItalic = italic;
}

unsigned char QlFont::IsUnderline() const
{
    return m_FontData.m_bUnderline;
}

void QlFont::SetUnderline(unsigned char underline)
{
    m_FontData.m_bUnderline = underline;
}

unsigned char QlFont::IsStrikeOut() const
{
    return m_FontData.m_bStrikeOut;
}

void QlFont::SetStrikeOut(unsigned char strikeOut)
{
    m_FontData.m_bStrikeOut = strikeOut;
}

unsigned char QlFont::IsHalo() const
{
    return m_FontData.m_bHalo;
}

void QlFont::SetHalo(unsigned char halo)
{
    m_FontData.m_bHalo = halo;
}

unsigned char QlFont::IsShadow() const
{
    return m_FontData.m_bShadow;
}

void QlFont::SetShadow(unsigned char shadow)
{
    m_FontData.m_bShadow = shadow;
}

QlTextCodec::Charset QlFont::GetCharset() const
{
    // The record holds the charset as a plain int, and the cast does not check that it names a
    // known charset.
    return static_cast<QlTextCodec::Charset>(m_FontData.m_nCharset);
}

void QlFont::SetCharset(QlTextCodec::Charset charset)
{
    m_FontData.m_nCharset = charset;
}

int QlFont::GetGraphicsType()
{
    return m_nGraphicsType;
}

void QlFont::SetAntiAliasing(unsigned char antiAliasing)
{
    // Kept beside the record, so GetFontData does not report it.
    m_bAntiAliasing = antiAliasing;
}

unsigned char QlFont::IsAntiAliasing() const
{
    return m_bAntiAliasing;
}

}  // namespace Qel
