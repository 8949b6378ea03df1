/*
 * Gives a drawing style with marker, line and fill parts its defaults, comparison, hash code,
 * binary records and XML form. Colours pass through QlCurrentColortoWinColor both when written to
 * a stream and when read back. SaveAll pairs with LoadAll and Save with Load, and each pair must
 * keep the same field order and widths. In XML the version selects one of two sets of element
 * names and decides whether sizes and angles appear as tenths or as decimals. Loading changes only
 * the fields it finds, so the rest keep their earlier values.
 */
#include "QlStyle.h"

#include "QlDefine.h"
#include "QlHashCode.h"
#include "QlMarkup.h"
#include "QlStream.h"
#include "QlStyleXml.h"

namespace Qel {

using namespace StyleXml;

namespace {

// Written in the background colour's place when the background is not opaque, so the binary
// records need no separate flag.
const uint32_t kNotOpaque = 0xFFFFFFFFu;
// Indexed by m_fillGradientType. ToXML and FromXML both have the last index, 4, written out, so a
// new name means changing those bounds too.
const char* const kGradientNames[] = {"None", "Linear", "Radial", "Conical", "Square"};

// Reads one value; a failed read leaves target as it was.
template <class T>
bool Read(QlStream& stream, T& target)
{
    T value = target;
    stream >> value;
    if (stream.GetStatus() != QlStreamOK)
        return false;
    target = value;
    return true;
}

// The counterpart of Read for colours: the stored value is converted only after a successful read,
// otherwise the old colour stays.
void ReadColour(QlStream& stream, uint32_t& colour)
{
    unsigned int value = 0;
    stream >> value;
    if (stream.GetStatus() == QlStreamOK)
        colour = QlCurrentColortoWinColor(value);
}

}  // namespace

// Marker size, marker angle, line width and fill angle are held in tenths, so the size 24 means
// 2.4 and the width 1 means 0.1.
QlStyle::QlStyle()
    : m_markerStyle(0), m_markerAngle(0), m_markerSize(24), m_lineStyle(0),
      m_lineColor(QlRGB(0, 0, 0)), m_lineWidth(1), m_fillStyle(0),
      m_fillBackColor(QlRGB(255, 255, 255)), m_fillForeColor(QlRGB(189, 235, 255)),
      m_fillBackOpaque(1), m_fillOpaqueRate(100), m_fillGradientType(0), m_fillAngle(0),
      m_fillCenterOffsetX(0), m_fillCenterOffsetY(0), m_scaleBySymbol(0)
{
}

int QlStyle::Tenths(double x)
{
    // Gives the integer form of the fields held in tenths: 2.4 becomes 24. Rounding is needed
    // because the floating-point product may fall just beside the whole number.
    return RoundHalfAway(x * 10);
}

// Marker, line and fill fields all have to match; m_scaleBySymbol takes no part, so styles that
// differ only there are equal.
bool QlStyle::operator==(const QlStyle& o) const
{
    return m_markerStyle == o.m_markerStyle && m_markerAngle == o.m_markerAngle &&
           m_markerSize == o.m_markerSize && m_lineStyle == o.m_lineStyle &&
           m_lineColor == o.m_lineColor && m_lineWidth == o.m_lineWidth &&
           IsSameFillStyle(*this, o);
}

// A marker has no colour of its own and uses m_lineColor, which is why the line colour is compared
// here and stored in the marker record.
bool QlStyle::IsSameMarkerStyle(const QlStyle& a, const QlStyle& b)
{
    return a.m_lineColor == b.m_lineColor && a.m_markerAngle == b.m_markerAngle &&
           a.m_markerSize == b.m_markerSize && a.m_markerStyle == b.m_markerStyle;
}

bool QlStyle::IsSameLineStyle(const QlStyle& a, const QlStyle& b)
{
    return a.m_lineColor == b.m_lineColor && a.m_lineStyle == b.m_lineStyle &&
           a.m_lineWidth == b.m_lineWidth;
}

bool QlStyle::IsSameFillStyle(const QlStyle& a, const QlStyle& b)
{
    return a.m_fillBackColor == b.m_fillBackColor && a.m_fillForeColor == b.m_fillForeColor &&
           a.m_fillStyle == b.m_fillStyle && a.m_fillBackOpaque == b.m_fillBackOpaque &&
           a.m_fillOpaqueRate == b.m_fillOpaqueRate &&
           a.m_fillGradientType == b.m_fillGradientType && a.m_fillAngle == b.m_fillAngle &&
           a.m_fillCenterOffsetX == b.m_fillCenterOffsetX &&
           a.m_fillCenterOffsetY == b.m_fillCenterOffsetY;
}

// Dimension 2 compares the fill alone, although Save also writes the line fields for it. Any value
// other than 0, 1 and 2 compares the whole style.
bool QlStyle::IsSameDimensionStyle(const QlStyle& a, const QlStyle& b, int dimension)
{
    switch (dimension) {
    case 0: return IsSameMarkerStyle(a, b);
    case 1: return IsSameLineStyle(a, b);
    case 2: return IsSameFillStyle(a, b);
    default: return a == b;
    }
}

uint32_t QlStyle::FillBackValue() const
{
    // For a background that is not opaque the colour itself is not stored, so it does not survive
    // a binary round trip.
    return m_fillBackOpaque == 0 ? kNotOpaque : QlCurrentColortoWinColor(m_fillBackColor);
}

void QlStyle::SetFillBackValue(uint32_t value)
{
    if (value == kNotOpaque)
        m_fillBackOpaque = 0;
    m_fillBackColor = QlCurrentColortoWinColor(value);
}

// ---- Binary forms ---------------------------------------------------------

void QlStyle::SaveAll(QlStream& s) const
{
    // Nine fields of four bytes make 36, and the five fill fields from the opaque rate on add 8,
    // for 44 in total. No size is written here, yet LoadAll needs it as an argument, so the caller
    // has to keep it.
    const unsigned int lineColor = QlCurrentColortoWinColor(m_lineColor);
    const unsigned int foreColor = QlCurrentColortoWinColor(m_fillForeColor);
    const unsigned int backValue = FillBackValue();
    s << m_markerStyle << m_markerSize << m_markerAngle << m_lineStyle << m_lineWidth << lineColor
      << m_fillStyle << foreColor << backValue << m_fillOpaqueRate << m_fillGradientType
      << m_fillAngle << m_fillCenterOffsetX << m_fillCenterOffsetY;
}

bool QlStyle::LoadAll(QlStream& s, int size)
{
    // A record of 36 bytes ends with the background value; one of 44 or more also has the fill
    // tail. The result only tells that size was sufficient: a field whose read fails keeps its
    // value and true is still returned.
    if (size < 36)
        return false;
    Read(s, m_markerStyle);
    Read(s, m_markerSize);
    Read(s, m_markerAngle);
    Read(s, m_lineStyle);
    Read(s, m_lineWidth);
    ReadColour(s, m_lineColor);
    Read(s, m_fillStyle);
    ReadColour(s, m_fillForeColor);
    uint32_t back = 0;
    if (Read(s, back))
        SetFillBackValue(back);
    if (size >= 44)
        ReadFillTail(s);
    return true;
}

void QlStyle::ReadFillTail(QlStream& s)
{
    // These fields take eight bytes, in the order used by SaveAll and by Save for dimension 2.
    Read(s, m_fillOpaqueRate);
    Read(s, m_fillGradientType);
    Read(s, m_fillAngle);
    Read(s, m_fillCenterOffsetX);
    Read(s, m_fillCenterOffsetY);
}

void QlStyle::Save(QlStream& s, int dimension) const
{
    // Each record starts with the number of bytes that follow it: four fields make 16 for a
    // marker, three make 12 for a line, and six plus the eight-byte tail make 32 for a fill.
    // Another dimension writes a count of 0 and nothing else.
    const unsigned int lineColor = QlCurrentColortoWinColor(m_lineColor);
    switch (dimension) {
    case 0:
        s << 16u << m_markerStyle << m_markerSize << m_markerAngle << lineColor;
        break;
    case 1:
        s << 12u << m_lineStyle << m_lineWidth << lineColor;
        break;
    case 2: {
        const unsigned int foreColor = QlCurrentColortoWinColor(m_fillForeColor);
        const unsigned int backValue = FillBackValue();
        s << 32u << m_lineStyle << m_lineWidth << lineColor << m_fillStyle << foreColor
          << backValue << m_fillOpaqueRate << m_fillGradientType << m_fillAngle
          << m_fillCenterOffsetX << m_fillCenterOffsetY;
        break;
    }
    default:
        s << 0u;
        break;
    }
}

int QlStyle::Load(QlStream& s, int dimension)
{
    // Reading starts at the first field, so the caller must already have consumed the count that
    // Save puts in front. The returned number is the fixed size of the record and stays the same
    // when reads fail, so it does not prove that the fields arrived.
    switch (dimension) {
    case 0:
        Read(s, m_markerStyle);
        Read(s, m_markerSize);
        Read(s, m_markerAngle);
        ReadColour(s, m_lineColor);
        return 16;
    case 1:
        Read(s, m_lineStyle);
        Read(s, m_lineWidth);
        ReadColour(s, m_lineColor);
        return 12;
    case 2: {
        Read(s, m_lineStyle);
        Read(s, m_lineWidth);
        ReadColour(s, m_lineColor);
        Read(s, m_fillStyle);
        ReadColour(s, m_fillForeColor);
        uint32_t back = 0;
        if (Read(s, back))
            SetFillBackValue(back);
        ReadFillTail(s);
        return 32;
    }
    default:
        return 0;
    }
}

// ---- Colour text ----------------------------------------------------------

QlString QlStyle::ConvertRGBColor(unsigned int colour)
{
    QlString text;
    text.Format("RGB(%d,%d,%d)", QlREDVAL(colour), QlGREENVAL(colour), QlBLUEVAL(colour));
    return text;
}

unsigned int QlStyle::ConvertRGBColor(const QlString& text)
{
    // Text without the RGB prefix is taken as the colour value written as a plain number.
    if (text.Find("RGB") < 0 && text.Find("rgb") < 0)
        return static_cast<unsigned int>(text.ToInt());
    // "RGB(r,g,b)": the components stand between the parenthesis and the
    // commas; missing commas leave the components 0.
    const int length = text.GetLength();
    const int c1 = text.Find(',');
    const int c2 = c1 < 0 ? -1 : text.Find(',', c1 + 1);
    // In "RGB(189,235,255)" the commas are at 7 and 11 and the length is 16, so the parts are 4 to
    // 7, 8 to 11 and 12 to 15, the end being exclusive. An end at or before the start, as a
    // missing comma's -1 produces, gives 0.
    auto part = [&](int first, int last) {
        if (first < 0 || last <= first || first >= length)
            return 0;
        return text.Mid(first, last - first).ToInt();
    };
    // The fixed start 4 relies on the text beginning with "RGB(", with no blanks in front.
    const int red = part(4, c1);
    const int green = c1 < 0 ? 0 : part(c1 + 1, c2);
    const int blue = c2 < 0 ? 0 : part(c2 + 1, length - 1);
    // The casts keep the low eight bits, so a component of 256 becomes 0.
    return QlRGB(static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                 static_cast<unsigned char>(blue));
}

int QlStyle::GetHashCode() const
{
    // Every field used here also takes part in operator==, so equal styles get equal hash codes.
    // The reverse does not hold: the opaque rate, gradient type, fill angle and centre offsets are
    // left out, and the integer division gives marker angles 450 and 459 the same contribution.
    const uint32_t t = m_fillForeColor > 0x00FFFFFFu ? 1u : 0u;
    const uint32_t a = static_cast<uint32_t>(
        QlHashCode::DoubleToHashCode(static_cast<double>(m_markerAngle / 10)));
    const uint32_t base = QlCurrentColortoWinColor(m_lineColor) ^
                          QlCurrentColortoWinColor(m_fillForeColor) ^
                          static_cast<uint32_t>(m_fillStyle) ^ static_cast<uint32_t>(m_lineWidth) ^
                          static_cast<uint32_t>(m_lineStyle) ^ static_cast<uint32_t>(m_markerSize) ^
                          static_cast<uint32_t>(m_markerStyle) ^ a;
    // The background colour counts only while it is opaque; otherwise the complement of t takes
    // its place.
    const uint32_t hash = m_fillBackOpaque != 0 ? base ^ m_fillBackColor ^ t : base ^ ~t;
    return static_cast<int>(hash);
}

// ---- XML form -------------------------------------------------------------

namespace {

const int kOldVersion = 20031211;
const int kCurrentVersion = 20050303;

QlString Decimal(int tenths)
{
    return Trimmed("%.2f", tenths / 10.0);
}

}  // namespace

QlString QlStyle::ToXML(int version, const QlString& rootName) const
{
    const bool old = version == kOldVersion;
    // Accepted are kOldVersion, 0 for the current form, and anything from kCurrentVersion up;
    // other versions give an empty string.
    if (!old && version != 0 && version < kCurrentVersion)
        return QlString();

    QlMarkup m;
    if (!rootName.IsEmpty())
        m.AddElem(rootName);
    else
        m.AddElem(old ? "vqm:GeoStyle" : "vqm:Style");
    auto add = [&m](const char* name, const QlString& text) { m.AddChildElem(name, text); };

    if (old) {
        // The old form writes size, angle and width as the stored tenths, so a marker size of 24
        // appears as 24; the current form divides by ten first and writes 2.4.
        add("vqm:SymbolStyle", Int(m_markerStyle));
        add("vqm:SymbolSize", Int(m_markerSize));
        add("vqm:SymbolAngle", Int(m_markerAngle));
        add("vqm:LineStyle", Int(m_lineStyle));
        add("vqm:LineWidth", Int(m_lineWidth));
        add("vqm:LineColor", ConvertRGBColor(m_lineColor));
        add("vqm:FillStyle", Int(m_fillStyle));
        add("vqm:FillForeColor", ConvertRGBColor(m_fillForeColor));
        add("vqm:FillBackColor", ConvertRGBColor(m_fillBackColor));
        // This flag has the opposite sense of vqm:FillBackOpaque in the current form, and FromXML
        // inverts it back.
        add("vqm:BackTransparent", Flag(m_fillBackOpaque == 0));
        add("vqm:FillOpaqueRate", Int(m_fillOpaqueRate));
        add("vqm:FillGradientType", Int(m_fillGradientType));
        add("vqm:FillGradientAngle", Number("%f", GetFillAngle()));
        add("vqm:FillCenterOffsetX", Int(m_fillCenterOffsetX));
        add("vqm:FillCenterOffsetY", Int(m_fillCenterOffsetY));
    } else {
        add("vqm:MarkerStyle", Int(m_markerStyle));
        add("vqm:MarkerSize", Decimal(m_markerSize));
        add("vqm:MarkerAngle", Decimal(m_markerAngle));
        add("vqm:LineStyle", Int(m_lineStyle));
        add("vqm:LineWidth", Decimal(m_lineWidth));
        add("vqm:LineColor", ConvertRGBColor(m_lineColor));
        add("vqm:FillStyle", Int(m_fillStyle));
        add("vqm:FillForeColor", ConvertRGBColor(m_fillForeColor));
        add("vqm:FillBackColor", ConvertRGBColor(m_fillBackColor));
        add("vqm:FillBackOpaque", Flag(m_fillBackOpaque != 0));
        add("vqm:FillOpaqueRate", Int(m_fillOpaqueRate));
        // A type above 4 is written as "None", which keeps the index inside the name table.
        add("vqm:FillGradientType",
            kGradientNames[m_fillGradientType <= 4 ? m_fillGradientType : 0]);
        add("vqm:FillAngle", Decimal(m_fillAngle));
        add("vqm:FillCenterOffsetX", Int(m_fillCenterOffsetX));
        add("vqm:FillCenterOffsetY", Int(m_fillCenterOffsetY));
    }
    return QlString(m.GetDoc());
}

bool QlStyle::FromXML(const QlString& xml, int version)
{
    // Only empty text is refused. Otherwise the result is true even if no known element was found,
    // and unlike ToXML every version except kOldVersion is read as the current form.
    if (xml.IsEmpty())
        return false;
    if (version == 0)
        version = kCurrentVersion;

    QlMarkup m;
    m.SetDoc(xml);
    std::string d;
    auto colour = [&](const char* name, uint32_t& target) {
        if (Child(m, name, d))
            target = ConvertRGBColor(QlString(d));
    };

    if (version == kOldVersion) {
        if (Child(m, "vqm:SymbolStyle", d)) m_markerStyle = AtoI(d);
        if (Child(m, "vqm:SymbolSize", d)) m_markerSize = AtoI(d);
        if (Child(m, "vqm:SymbolAngle", d)) m_markerAngle = AtoI(d);
        if (Child(m, "vqm:LineStyle", d)) m_lineStyle = AtoI(d);
        if (Child(m, "vqm:LineWidth", d)) m_lineWidth = AtoI(d);
        colour("vqm:LineColor", m_lineColor);
        if (Child(m, "vqm:FillStyle", d)) m_fillStyle = AtoI(d);
        colour("vqm:FillForeColor", m_fillForeColor);
        colour("vqm:FillBackColor", m_fillBackColor);
        if (Child(m, "vqm:BackTransparent", d)) m_fillBackOpaque = IsTrue(d) ? 0 : 1;
        if (Child(m, "vqm:FillOpaqueRate", d)) m_fillOpaqueRate = static_cast<uint8_t>(AtoI(d));
        if (Child(m, "vqm:FillGradientType", d)) m_fillGradientType = static_cast<uint8_t>(AtoI(d));
        if (Child(m, "vqm:FillGradientAngle", d)) SetFillAngle(AtoF(d));
    } else {
        if (Child(m, "vqm:MarkerStyle", d)) m_markerStyle = AtoI(d);
        // Sizes, widths and angles were divided by ten on writing, so they go through setters
        // here, while the old form assigns its integers directly.
        if (Child(m, "vqm:MarkerSize", d)) SetMarkerSize(AtoF(d));
        if (Child(m, "vqm:MarkerAngle", d)) SetMarkerAngle(AtoF(d));
        if (Child(m, "vqm:LineStyle", d)) m_lineStyle = AtoI(d);
        if (Child(m, "vqm:LineWidth", d)) SetLineWidth(AtoF(d));
        colour("vqm:LineColor", m_lineColor);
        if (Child(m, "vqm:FillStyle", d)) m_fillStyle = AtoI(d);
        colour("vqm:FillForeColor", m_fillForeColor);
        colour("vqm:FillBackColor", m_fillBackColor);
        if (Child(m, "vqm:FillBackOpaque", d)) m_fillBackOpaque = IsTrue(d) ? 1 : 0;
        if (Child(m, "vqm:FillOpaqueRate", d)) m_fillOpaqueRate = static_cast<uint8_t>(AtoI(d));
        if (Child(m, "vqm:FillGradientType", d)) {
            // The reset comes first so that "None" or an unknown name ends as 0; the comparison
            // ignores case.
            m_fillGradientType = 0;
            for (unsigned char i = 1; i <= 4; ++i)
                if (QlString(d).CompareNoCase(kGradientNames[i]) == 0)
                    m_fillGradientType = i;
        }
        if (Child(m, "vqm:FillAngle", d)) SetFillAngle(AtoF(d));
    }
    // Both forms use the same names for the offsets, so they are read once for either version.
    if (Child(m, "vqm:FillCenterOffsetX", d)) m_fillCenterOffsetX = static_cast<int16_t>(AtoI(d));
    if (Child(m, "vqm:FillCenterOffsetY", d)) m_fillCenterOffsetY = static_cast<int16_t>(AtoI(d));
    return true;
}

}  // namespace Qel
