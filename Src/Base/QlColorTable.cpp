/*
 * Turns a height into a colour by interpolating in a ramp, m_colors, spread evenly from m_zFloor
 * to m_zCeiling. With a water level set, the heights from the floor to that level use
 * m_waterColors instead and m_colors covers the rest. The ramp is filled colour by colour, by the
 * Create methods, from a colour set or from XML; InterColor(z) then does the lookup, and GetColor
 * and GetLightenColor convert or shade its result. The XML carries the two limits and the main
 * ramp, not the water colours or the light.
 */
#include "QlColorTable.h"

#include "QlDefine.h"
#include "QlMarkup.h"
#include "QlStyle.h"
#include "QlStyleXml.h"

#include <algorithm>
#include <cmath>

namespace Qel {

using namespace StyleXml;

namespace {

// The highest version that ToXML and FromXML accept.
const int kLastVersion = 20070521;

// Packs the three channels again, so that anything else held in the value is dropped.
unsigned int Rebuilt(unsigned int c)
{
    return QlRGB(QlREDVAL(c), QlGREENVAL(c), QlBLUEVAL(c));
}

}  // namespace

// The zero light vector makes GetLightRatio answer 1, so colours stay unshaded until a light is
// set.
QlColorTable::QlColorTable()
    : m_light{0, 0, 0}, m_zCeiling(0), m_zFloor(0), m_waterLevel(0), m_waterLevelSet(false)
{
}

unsigned int QlColorTable::GetRGB(int i)
{
    // An index out of range reads as 0 here and is ignored by the setters, where the array's own
    // access would throw.
    return i >= 0 && i < m_colors.GetSize() ? m_colors[i] : 0;
}

void QlColorTable::SetColor(int i, int colour)
{
    if (i >= 0 && i < m_colors.GetSize())
        m_colors[i] = static_cast<unsigned int>(colour);
}

short QlColorTable::GetRed(int i) { return QlREDVAL(GetRGB(i)); }
short QlColorTable::GetGreen(int i) { return QlGREENVAL(GetRGB(i)); }
short QlColorTable::GetBlue(int i) { return QlBLUEVAL(GetRGB(i)); }

void QlColorTable::SetRed(int i, unsigned char v)
{
    if (i >= 0 && i < m_colors.GetSize())
        m_colors[i] = QlRGB(v, GetGreen(i), GetBlue(i));
}

void QlColorTable::SetGreen(int i, unsigned char v)
{
    if (i >= 0 && i < m_colors.GetSize())
        m_colors[i] = QlRGB(GetRed(i), v, GetBlue(i));
}

void QlColorTable::SetBlue(int i, unsigned char v)
{
    if (i >= 0 && i < m_colors.GetSize())
        m_colors[i] = QlRGB(GetRed(i), GetGreen(i), v);
}

int64_t QlColorTable::AddColor(unsigned int colour)
{
    m_colors.Add(colour);
    // The new number of colours, not the index of the added one: the first call on an empty table
    // returns 1.
    return m_colors.GetSize();
}

int64_t QlColorTable::Add(unsigned char r, unsigned char g, unsigned char b)
{
    return AddColor(QlRGB(r, g, b));
}

void QlColorTable::SwapIndex()
{
    std::reverse(m_colors.begin(), m_colors.end());
}

void QlColorTable::SwapRedBlue()
{
    for (unsigned int& c : m_colors)
        c = QlRGB(QlBLUEVAL(c), QlGREENVAL(c), QlREDVAL(c));
}

// Colour i gets v = i·256/n in the channels of the mask (bit 0 red, 1 green,
// 2 blue) and 0 in the others.
int QlColorTable::CreateRamp(int mask)
{
    const int n = m_colors.GetSize();
    for (int i = 0; i < n; ++i) {
        // The 64-bit product cannot overflow for a large table. Four colours get 0, 64, 128 and
        // 192; the ramp stays below 255 unless there are at least 256 colours. An empty table
        // never reaches the division.
        const unsigned char v = static_cast<unsigned char>(static_cast<int64_t>(i) * 256 / n);
        m_colors[i] = QlRGB(mask & 1 ? v : 0, mask & 2 ? v : 0, mask & 4 ? v : 0);
    }
    return n;
}

int QlColorTable::CreateGrey() { return CreateRamp(7); }
int QlColorTable::CreateRed() { return CreateRamp(1); }
int QlColorTable::CreateGreen() { return CreateRamp(2); }
int QlColorTable::CreateBlue() { return CreateRamp(4); }

int QlColorTable::CreateGradient(int count, unsigned int start, unsigned int end)
{
    return m_colors.MakeGradient(count, start, end);
}

int QlColorTable::CreateStockGradient(int count, tagVN_ENUM_STOCK_GRADIENT_SET_STYLE style,
                                      bool reverse)
{
    return m_colors.MakeStockGradient(count, style, reverse);
}

int QlColorTable::CreateDefault()
{
    QlColorset deep, shallow;
    deep.MakeGradient(16, QlRGB(0, 0, 128), QlRGB(0, 0, 255));
    shallow.MakeGradient(16, QlRGB(0, 0, 255), QlRGB(48, 128, 255));
    // Deep comes first because InterColor reads index 0 as the lowest height; the two halves meet
    // at pure blue. This ramp is used only while m_waterLevelSet is true.
    m_waterColors = deep;
    m_waterColors.Append(shallow);
    return m_colors.MakeStockGradient(32, static_cast<tagVN_ENUM_STOCK_GRADIENT_SET_STYLE>(25),
                                      false);
}

bool QlColorTable::ToColorset(QlColorset& out)
{
    out = m_colors;
    // The copy is made in either case; false only says that it is empty.
    return out.GetSize() > 0;
}

bool QlColorTable::FromColorset(const QlColorset& in)
{
    m_colors = in;
    return m_colors.GetSize() > 0;
}

float QlColorTable::GetLightRatio(float* const normal)
{
    if (!normal)
        return 1.0f;
    const float dot = normal[0] * m_light[0] + normal[1] * m_light[1] + normal[2] * m_light[2];
    const float n = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    const float l =
        std::sqrt(m_light[0] * m_light[0] + m_light[1] * m_light[1] + m_light[2] * m_light[2]);
    // A vector of length 0 has no direction. Written as a negated comparison so that a NaN length
    // ends here too, and the ratio 1 leaves the colour as it is.
    if (!(n > 0) || !(l > 0))
        return 1.0f;
    // Maps the cosine of the angle from -1..1 to 0..1: a normal along m_light gives 1, one at
    // right angles 0.5 and an opposite one 0.
    return static_cast<float>((dot / (n * l) + 1.0) * 0.5);
}

// Interpolates in one ramp whose first colour belongs to bottom and last to top. A ramp of fewer
// than two colours has no step to interpolate over and gives red. When top equals bottom, the two
// limit tests catch every z that is a number, so the division by the step is not reached with it.
unsigned int QlColorTable::InterColor(QlColorset& ramp, double top, double bottom, double z)
{
    const int last = ramp.GetSize() - 1;
    if (last <= 0)
        return QlRGB(255, 0, 0);
    if (z < bottom)
        return ramp[0];
    if (z >= top)
        return ramp[last];
    // The position in steps between colours. With 5 colours from 0 to 100 a step is 25, so z = 60
    // gives 2.4: k is 2, f is 0.4, and the result is 60% of colour 2 and 40% of colour 3.
    const double pos = (z - bottom) / ((top - bottom) / last);
    // NaN (a NaN z) takes the first colour.
    const int k = pos >= 0 ? static_cast<int>(std::min<double>(pos, last)) : 0;
    // Rounding can bring the position up to last, where there is no next colour to read.
    const int k1 = std::min(k + 1, last);
    const double f = pos >= 0 ? pos - k : 0;
    const unsigned int a = ramp[k], b = ramp[k1];
    auto mix = [f](unsigned char ca, unsigned char cb) {
        return static_cast<unsigned char>(static_cast<int>(ca + (cb - ca) * f));
    };
    return QlRGB(mix(QlREDVAL(a), QlREDVAL(b)), mix(QlGREENVAL(a), QlGREENVAL(b)),
                 mix(QlBLUEVAL(a), QlBLUEVAL(b)));
}

unsigned int QlColorTable::InterColor(double z)
{
    const int size = m_colors.GetSize();
    if (size == 0)
        return QlRGB(255, 0, 0);
    if (size == 1)
        return Rebuilt(m_colors[0]);
    if (z < m_zFloor)
        return Rebuilt(m_colors[0]);
    if (z >= m_zCeiling)
        return m_colors[size - 1];
    if (m_waterLevelSet) {
        // The level itself counts as water. With floor 0, level 20 and ceiling 100, z = 10 falls
        // halfway along the water ramp and z = 60 halfway along the main one.
        if (z <= m_waterLevel)
            return InterColor(m_waterColors, m_waterLevel, m_zFloor, z);
        return InterColor(m_colors, m_zCeiling, m_waterLevel, z);
    }
    return InterColor(m_colors, m_zCeiling, m_zFloor, z);
}

// Gives the channels as fractions from 0 to 1. It succeeds for every z, since InterColor answers
// red even for an empty table.
bool QlColorTable::GetColor(double z, double& r, double& g, double& b)
{
    const unsigned int c = InterColor(z);
    r = QlREDVAL(c) / 255.0;
    g = QlGREENVAL(c) / 255.0;
    b = QlBLUEVAL(c) / 255.0;
    return true;
}

int64_t QlColorTable::GetLightenColor(double z, float* const normal)
{
    const unsigned int c = InterColor(z);
    const float s = GetLightRatio(normal);
    auto shade = [s](unsigned char v) {
        const double x = v * static_cast<double>(s);
        // Also takes a NaN product, which infinite normals can cause, before it reaches the
        // integer conversion. The cap at 255 below covers a ratio that rounding has lifted just
        // above 1.
        if (!(x > 0))
            return static_cast<unsigned char>(0);
        return static_cast<unsigned char>(std::min(RoundHalfAway(x), 255));
    };
    return QlRGB(shade(QlREDVAL(c)), shade(QlGREENVAL(c)), shade(QlBLUEVAL(c)));
}

QlString QlColorTable::ToXML(int version, const QlString& elementName) const
{
    if (version > kLastVersion)
        return QlString();
    QlMarkup m;
    m.AddElem(elementName.IsEmpty() ? "vqm:ColorTable" : elementName.Cstr());
    m.AddChildElem("vqm:MaxZValue", Number("%.10f", m_zCeiling));
    m.AddChildElem("vqm:MinZValue", Number("%.10f", m_zFloor));
    // Written in index order, which FromXML relies on to restore the ramp.
    for (unsigned int c : m_colors)
        m.AddChildElem("vqm:Color", QlStyle::ConvertRGBColor(c));
    return QlString(m.GetDoc());
}

bool QlColorTable::FromXML(const QlString& xml, int version)
{
    // Version 0 stands for the latest one.
    if (version == 0)
        version = kLastVersion;
    if (xml.IsEmpty() || version > kLastVersion)
        return false;
    QlMarkup m;
    m.SetDoc(xml);
    if (!m.FindElem("vqm:ColorTable"))
        return false;
    std::string d;
    // A limit missing from the XML keeps its present value, while the colours are replaced as a
    // whole. The checks that return false come before any member is changed, so a rejected
    // document leaves the table as it was.
    if (Child(m, "vqm:MaxZValue", d))
        m_zCeiling = AtoF(d);
    if (Child(m, "vqm:MinZValue", d))
        m_zFloor = AtoF(d);
    m_colors.RemoveAll();
    // Each call moves on to the next colour element, and the loop ends when none is left; with no
    // colours in the XML the table ends up empty and the result is still true.
    while (Child(m, "vqm:Color", d))
        m_colors.Add(QlStyle::ConvertRGBColor(QlString(d)));
    return true;
}

int64_t QlColorTable::Open(const char*)
{
    return 0;
}

int64_t QlColorTable::Save(const char*)
{
    return 0;
}

}  // namespace Qel
