/*
 * Packs, compares and hashes the attributes of a drawn text and converts them to and from XML.
 * Alignment, flags, weight code and fixed size share one 32-bit word, so each setter clears and
 * fills only its own bits. ToXML and FromXML know two element layouts, chosen by the version
 * number. FromXML must ask for the elements in the order in which ToXML adds them, because each
 * search goes on from the child found last.
 */
#include "QlTextStyle.h"

#include "QlDefine.h"
#include "QlHashCode.h"
#include "QlMarkup.h"
#include "QlStyle.h"
#include "QlStyleXml.h"

#include <algorithm>

namespace Qel {

using namespace StyleXml;

namespace {

const int kOldVersion = 20031211;
const int kCurrentVersion = 20050303;

// The position in this table is the alignment code kept in the style word, so reordering the names
// would change the meaning of existing codes.
const char* const kAlignNames[] = {"TopLeft",    "TopCenter",      "TopRight",      "BaselineLeft",
                                   "BaselineCenter", "BaselineRight", "BottomLeft", "BottomCenter",
                                   "BottomRight", "CenterLeft",    "Center",        "CenterRight"};
const int kAlignCount = 12;

// The Chinese font name written for an empty face name in the older form,
// in the default charset (GBK).
const char kDefaultFace[] = "\xCB\xCE\xCC\xE5";

}  // namespace

// A style word of 0 means TopLeft, no flags, weight code 0 and fixed size 0.
QlTextStyle::QlTextStyle()
    : m_foreColor(QlRGB(0, 0, 0)), m_backColor(QlRGB(0, 0, 0)), m_angle(0), m_italicAngle(0),
      m_width(0.0), m_height(6.0), m_style(0)
{
}

void QlTextStyle::SetAngle(double angle)
{
    // Rounds to tenths without wrapping at a full turn: 12.34 is kept as 123.
    m_angle = RoundHalfAway(angle * 10);
}

void QlTextStyle::SetItalicAngle(double angle)
{
    // NaN passes through the clamp, so it is caught before the cast, which would be undefined for
    // it. 12.39 becomes 123, not 124.
    const double tenths = std::clamp(angle * 10, -600.0, 600.0);
    m_italicAngle = std::isnan(tenths) ? 0 : static_cast<int32_t>(tenths);
}

int QlTextStyle::GetWeight() const
{
    // The hundreds from 100 to 900 survive the trip through the code: 400 is stored as 6, and 6 *
    // 0.66 = 3.96 rounds to 4. Other weights move to a hundred: 450 is stored as 7 and comes back
    // as 500.
    return RoundHalfAway(WeightCode() * 0.66) * 100;
}

void QlTextStyle::SetWeight(int weight)
{
    // The code has 8 bits: weights beyond them take the nearest code.
    const int code = std::clamp(RoundHalfAway(weight / 66.0), 0, 255);
    m_style = (m_style & ~0x00FF0000u) | (static_cast<uint32_t>(code) << 16);
}

void QlTextStyle::SetSizeForFixed(double size)
{
    const uint32_t tenths = static_cast<uint32_t>(RoundHalfAway(size * 10)) & 0xFFu;
    m_style = (m_style & 0x00FFFFFFu) | (tenths << 24);
}

bool QlTextStyle::operator==(const QlTextStyle& o) const
{
    // The style word covers alignment, flags, weight code and fixed size in one comparison. Only
    // the height goes through qlequal; the width has to match exactly.
    return m_foreColor == o.m_foreColor && m_backColor == o.m_backColor && m_angle == o.m_angle &&
           m_italicAngle == o.m_italicAngle && m_style == o.m_style && m_width == o.m_width &&
           qlequal(m_height, o.m_height) && m_faceName == o.m_faceName;
}

int QlTextStyle::GetHashCode() const
{
    // The parts are joined by XOR, so their order does not count and equal parts cancel: swapping
    // bold and italic leaves the hash as it was. Weight and italic angle do not enter, so styles
    // differing only in these share a hash though they compare unequal.
    const double scale = IsFixedSize() ? 10.0 : 1.0;
    uint32_t h = static_cast<uint32_t>(QlHashCode::DoubleToHashCode(GetAngle()));
    h ^= static_cast<uint32_t>(QlHashCode::BoolToHashCode(IsBackOpaque() == 0));
    h ^= QlCurrentColortoWinColor(m_backColor) ^ QlCurrentColortoWinColor(m_foreColor);
    for (unsigned char flag : {IsUnderline(), IsStrikeOut(), IsShadow(), IsHalo(), IsItalic(),
                               IsFixedSize(), IsBold()})
        h ^= static_cast<uint32_t>(QlHashCode::BoolToHashCode(flag));
    h ^= static_cast<uint32_t>(QlHashCode::DoubleToHashCode(m_width * scale));
    h ^= static_cast<uint32_t>(QlHashCode::DoubleToHashCode(m_height * scale));
    h ^= (m_style >> 24) ^ (m_style & 0xFFu);
    if (!m_faceName.IsEmpty())
        h ^= static_cast<uint32_t>(QlHashCode::StringToHashCode(m_faceName));
    return static_cast<int>(h);
}

QlString QlTextStyle::ToXML(int version) const
{
    QlMarkup m;
    m.AddElem("vqm:TextStyle");
    auto add = [&m](const char* name, const QlString& text) { m.AddChildElem(name, text); };

    if (version == kOldVersion) {
        // With a fixed size the older form carries ten times the height and width, so a height of
        // 2.4 is written as "24"; FromXML divides again.
        const double scale = IsFixedSize() ? 10.0 : 1.0;
        add("vqm:FontName", m_faceName.IsEmpty() ? QlString(kDefaultFace) : m_faceName);
        add("vqm:Align", Int(GetAlign()));
        add("vqm:Bold", Flag(IsBold()));
        add("vqm:Italic", Flag(IsItalic()));
        add("vqm:ItalicAngle", Number("%.2f", GetItalicAngle()));
        add("vqm:Stroke", Flag(IsStrikeOut()));
        add("vqm:Underline", Flag(IsUnderline()));
        add("vqm:Shadow", Flag(IsShadow()));
        add("vqm:Outline", Flag(IsHalo()));
        add("vqm:FontHeight", Trimmed("%.12f", m_height * scale));
        add("vqm:FontWidth", Trimmed("%.12f", m_width * scale));
        add("vqm:FontWeight", Int(GetWeight()));
        add("vqm:FixedSize", Flag(IsFixedSize()));
        // Written in whole tenths, 25 for a size of 2.5, where the current form writes "2.5".
        add("vqm:FixedTextSize", Int(m_style >> 24));
        add("vqm:Rotation", Number("%.2f", GetAngle()));
        add("vqm:ForeColor", QlStyle::ConvertRGBColor(m_foreColor));
        add("vqm:BackColor", QlStyle::ConvertRGBColor(m_backColor));
        // The older form stores the opposite of the opaque flag.
        add("vqm:Transparent", IsBackOpaque() ? "FALSE" : "TRUE");
    } else if (version == 0 || version >= kCurrentVersion) {
        add("vqm:FaceName", m_faceName);
        // Codes from 12 on have no name and are written as an empty text, which FromXML reads back
        // as TopLeft.
        add("vqm:Align", GetAlign() < kAlignCount ? kAlignNames[GetAlign()] : "");
        add("vqm:ForeColor", QlStyle::ConvertRGBColor(m_foreColor));
        add("vqm:BackColor", QlStyle::ConvertRGBColor(m_backColor));
        add("vqm:BackOpaque", Flag(IsBackOpaque()));
        add("vqm:Height", Trimmed("%.16f", m_height));
        add("vqm:Width", Trimmed("%.16f", m_width));
        add("vqm:Weight", Int(GetWeight()));
        add("vqm:IsFixedSize", Flag(IsFixedSize()));
        add("vqm:FixedSize", Trimmed("%.2f", GetSizeForFixed()));
        add("vqm:Angle", Trimmed("%.2f", GetAngle()));
        add("vqm:Bold", Flag(IsBold()));
        add("vqm:Italic", Flag(IsItalic()));
        add("vqm:ItalicAngle", Number("%.2f", GetItalicAngle()));
        add("vqm:StrikeOut", Flag(IsStrikeOut()));
        add("vqm:Underline", Flag(IsUnderline()));
        add("vqm:Shadow", Flag(IsShadow()));
        add("vqm:Halo", Flag(IsHalo()));
        add("vqm:Charset", QlString());
    }
    return QlString(m.GetDoc());
}

bool QlTextStyle::FromXML(const QlString& xml, int version)
{
    if (xml.IsEmpty())
        return false;
    if (version == 0)
        version = kCurrentVersion;
    // Flags, alignment, weight and fixed size fall back to 0 when their elements are absent. Face,
    // colours, angles, width and height keep the values the object had before.
    m_style = 0;

    QlMarkup m;
    m.SetDoc(xml);
    std::string d;
    auto flag = [&](const char* name, int bit) {
        if (Child(m, name, d))
            SetBit(bit, IsTrue(d));
    };
    // A text without "RGB" or "rgb" leaves the colour alone, although ConvertRGBColor itself would
    // take it as a decimal value.
    auto colour = [&](const char* name, uint32_t& target) {
        if (Child(m, name, d) && (d.find("RGB") != std::string::npos ||
                                  d.find("rgb") != std::string::npos))
            target = QlStyle::ConvertRGBColor(QlString(d));
    };
    // The angle is rounded to whole degrees on reading, so "12.40" gives 12.
    auto italicAngle = [&]() {
        if (Child(m, "vqm:ItalicAngle", d))
            SetItalicAngle(RoundHalfAway(AtoF(d)));
    };

    if (version == kOldVersion) {
        if (Child(m, "vqm:FontName", d)) m_faceName = QlString(d);
        if (Child(m, "vqm:Align", d)) SetAlign(static_cast<unsigned char>(AtoI(d)));
        flag("vqm:Bold", 8);
        flag("vqm:Italic", 9);
        italicAngle();
        flag("vqm:Stroke", 11);
        flag("vqm:Underline", 10);
        flag("vqm:Shadow", 15);
        flag("vqm:Outline", 14);
        if (Child(m, "vqm:FontHeight", d)) m_height = AtoF(d);
        if (Child(m, "vqm:FontWidth", d)) m_width = AtoF(d);
        if (Child(m, "vqm:FontWeight", d)) SetWeight(AtoI(d));
        flag("vqm:FixedSize", 12);
        // The fixed size flag comes after height and width in the older form, so the scaling can
        // be undone only once all three have been read.
        if (IsFixedSize()) {
            m_width /= 10;
            m_height /= 10;
        }
        if (Child(m, "vqm:FixedTextSize", d)) SetSizeForFixed(AtoI(d) / 10.0);
        if (Child(m, "vqm:Rotation", d)) SetAngle(AtoF(d));
        colour("vqm:ForeColor", m_foreColor);
        colour("vqm:BackColor", m_backColor);
        // Only "FALSE", in any letter case, makes the background opaque; every other text clears
        // the flag.
        if (Child(m, "vqm:Transparent", d))
            SetBackOpaque(QlString(d).CompareNoCase("FALSE") == 0);
    } else {
        if (Child(m, "vqm:FaceName", d)) m_faceName = QlString(d);
        if (Child(m, "vqm:Align", d)) {
            // A name that matches no entry, compared without regard to case, leaves TopLeft.
            unsigned char align = 0;
            for (int i = 0; i < kAlignCount; ++i)
                if (QlString(d).CompareNoCase(kAlignNames[i]) == 0)
                    align = static_cast<unsigned char>(i);
            SetAlign(align);
        }
        colour("vqm:ForeColor", m_foreColor);
        colour("vqm:BackColor", m_backColor);
        flag("vqm:BackOpaque", 13);
        if (Child(m, "vqm:Height", d)) m_height = AtoF(d);
        if (Child(m, "vqm:Width", d)) m_width = AtoF(d);
        if (Child(m, "vqm:Weight", d)) SetWeight(AtoI(d));
        flag("vqm:IsFixedSize", 12);
        if (Child(m, "vqm:FixedSize", d)) SetSizeForFixed(AtoF(d));
        if (Child(m, "vqm:Angle", d)) SetAngle(AtoF(d));
        flag("vqm:Bold", 8);
        flag("vqm:Italic", 9);
        italicAngle();
        flag("vqm:StrikeOut", 11);
        flag("vqm:Underline", 10);
        flag("vqm:Shadow", 15);
        flag("vqm:Halo", 14);
    }
    return true;
}

}  // namespace Qel
