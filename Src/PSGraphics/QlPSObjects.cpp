/*
 * Translates pen, brush and font data into the attribute sets that the PostScript device draws
 * with. Each object reaches its set through m_pNative, and m_bOwnsNative says whether the object
 * must delete it; the two have to change together, which PSRelease and PSAdopt see to. Pen and
 * brush replace their set at each Create, while the font changes its set in place. A copied object
 * never owns the set, so no two objects delete the same one.
 */
#include "QlPSObjects.h"

#include "Base/QlRegistry.h"

#include <cstring>

namespace Qel {

namespace {

constexpr int kPSGraphicsType = 4;

// The three components of a colour (red in the low byte) between 0 and 1.
QlEPSAttributes PSColour(const QlEPSAttributes& set, unsigned int colour)
{
    // 0x0000FF becomes (1, 0, 0), since red is taken from the low byte.
    return set.Color((colour & 0xffu) / 255.0f, ((colour >> 8) & 0xffu) / 255.0f, ((colour >> 16) & 0xffu) / 255.0f);
}

// Releases an owned set and forgets the pointer.
void PSRelease(void*& native, unsigned char& owns)
{
    // A borrowed set is only forgotten. Clearing both values afterwards makes repeated calls
    // harmless, which the destructors rely on after an earlier DeleteObject.
    if (owns) {
        delete static_cast<QlEPSAttributes*>(native);
    }
    native = nullptr;
    owns = 0;
}

}  // namespace

// Releases what the object owns and takes a copy of the set as its own.
void PSAdopt(void*& native, unsigned char& owns, const QlEPSAttributes* set)
{
    // The copy is made before the release because the set passed in may be the very one the object
    // holds. A null set leaves the object with none.
    QlEPSAttributes* copy = set ? new QlEPSAttributes(*set) : nullptr;
    PSRelease(native, owns);
    native = copy;
    owns = copy ? 1 : 0;
}

// ---- Pen -------------------------------------------------------------------

QlPSPen::QlPSPen()
{
    m_nGraphicsType = kPSGraphicsType;
}

// Ownership stays with the source pen, whose destructor deletes the set.
QlPSPen::QlPSPen(const QlPSPen& other) : QlPen(other), m_bOwnsNative(0) {}

QlPSPen& QlPSPen::operator=(const QlPSPen& other)
{
    if (this != &other) {
        // The pen's own set goes first, while its pointer is still at hand; after the base
        // assignment it could be lost.
        DeleteObject();
        QlPen::operator=(other);
        m_bOwnsNative = 0;
    }
    return *this;
}

QlPSPen::~QlPSPen()
{
    DeleteObject();
}

unsigned char QlPSPen::Create(int style, int width, unsigned int colour, int cap, int join)
{
    m_PenData = QlPenData{style, width, colour, cap, join};
    return Create();
}

unsigned char QlPSPen::Create(const QlPenData& data)
{
    m_PenData = data;
    return Create();
}

// Builds the set from m_PenData. The previous set is released before the style is checked, so a
// style outside 0 to 5 returns 0 and leaves the pen without any set.
unsigned char QlPSPen::Create()
{
    DeleteObject();
    if (m_PenData.m_nStyle < 0 || m_PenData.m_nStyle > 5) {
        return 0;
    }
    // The setters return a changed set instead of altering this one, so each result has to be
    // assigned back.
    QlEPSAttributes set;
    // Other caps keep the default of a fresh set, as do joins outside 0 to 2 below.
    if (m_PenData.m_nCap == 0) {
        set = set.LineCap(1);
    } else if (m_PenData.m_nCap == 1) {
        set = set.LineCap(2);
    }
    // The pen's numbers are not those of PostScript, where 0 is a mitred join, 1 a round and 2 a
    // bevelled one: the pen's 2 becomes 0.
    if (m_PenData.m_nJoin == 0) {
        set = set.LineJoin(1);
    } else if (m_PenData.m_nJoin == 1) {
        set = set.LineJoin(2);
    } else if (m_PenData.m_nJoin == 2) {
        set = set.LineJoin(0);
    }
    // The range check above leaves only style 5 for the default branch.
    switch (m_PenData.m_nStyle) {
    case 0: set = set.DashKind(0, 1); break;
    case 1: set = set.Dash("1", 0); break;
    case 2: set = set.Dash("0.1 0.2", 0); break;
    case 3: set = set.Dash("1 1 0.1 1", 0); break;
    case 4: set = set.Dash("1 1 0.1 1 0.1 1", 0); break;
    default: set = set.DashKind(4, 1); break;
    }
    // A width of 0 (or less) is the thinnest line.
    set = set.LineWidth(m_PenData.m_nWidth > 0 ? static_cast<float>(m_PenData.m_nWidth) : 1.0f);
    set = PSColour(set, m_PenData.m_nColor);
    m_pNative = new QlEPSAttributes(set);
    m_bOwnsNative = 1;
    return 1;
}

void QlPSPen::AdoptSet(const QlEPSAttributes* set)
{
    PSAdopt(m_pNative, m_bOwnsNative, set);
}

unsigned char QlPSPen::DeleteObject()
{
    PSRelease(m_pNative, m_bOwnsNative);
    return 1;
}

// ---- Brush -----------------------------------------------------------------

QlPSBrush::QlPSBrush()
{
    m_nGraphicsType = kPSGraphicsType;
}

QlPSBrush::QlPSBrush(const QlPSBrush& other) : QlBrush(other), m_bOwnsNative(0) {}

QlPSBrush& QlPSBrush::operator=(const QlPSBrush& other)
{
    if (this != &other) {
        DeleteObject();
        QlBrush::operator=(other);
        m_bOwnsNative = 0;
    }
    return *this;
}

QlPSBrush::~QlPSBrush()
{
    // Releases just the set; DeleteObject would also reset the brush data, which no longer matters
    // here.
    PSRelease(m_pNative, m_bOwnsNative);
}

unsigned char QlPSBrush::Create(int style, unsigned int colour, int opacity, int gradientAngle,
                                QlSize gradientOffset, QlImage* image)
{
    m_BrushData.m_nStyle = style;
    m_BrushData.m_nColor = colour;
    m_BrushData.m_nOpacity = opacity;
    m_BrushData.m_nGradientAngle = gradientAngle;
    m_BrushData.m_szGradientOffset = gradientOffset;
    // Only the pointer is kept. The brush never deletes the image, so the image has to outlive its
    // use through the brush.
    m_BrushData.m_pImage = image;
    return Create();
}

unsigned char QlPSBrush::Create(const QlBrushData& data)
{
    m_BrushData = data;
    return Create();
}

unsigned char QlPSBrush::Create()
{
    PSRelease(m_pNative, m_bOwnsNative);
    QlEPSAttributes set;
    // The style picks the pattern, and the hatches differ only in their angle. An unknown style
    // ends as a solid fill, so unlike a pen a brush is never refused.
    switch (m_BrushData.m_nStyle) {
    case 1: set = set.NoFill(); break;
    case 2: set = set.HatchPattern(1, 2, 135); break;
    case 3: set = set.CrossPattern(0.1f, 2); break;
    case 4: set = set.DiagonalPattern(0.1f, 2); break;
    case 5: set = set.HatchPattern(1, 2, 45); break;
    case 6: set = set.HatchPattern(1, 2, 0); break;
    case 7: set = set.HatchPattern(1, 2, 90); break;
    default: break;  // solid colour, the image brush (8) included
    }
    // The colour is applied after the pattern and for every style, a brush without fill included.
    m_pNative = new QlEPSAttributes(PSColour(set, m_BrushData.m_nColor));
    m_bOwnsNative = 1;
    return 1;
}

void QlPSBrush::AdoptSet(const QlEPSAttributes* set)
{
    PSAdopt(m_pNative, m_bOwnsNative, set);
}

unsigned char QlPSBrush::DeleteObject()
{
    PSRelease(m_pNative, m_bOwnsNative);
    // Besides dropping the set, this puts the brush back to a solid one without an image; the
    // colour stays, so a later Create without arguments gives a solid brush in that colour.
    m_BrushData.m_pImage = nullptr;
    m_BrushData.m_nStyle = 0;
    return 1;
}

// ---- Font ------------------------------------------------------------------

QlPSFont::QlPSFont()
{
    m_nGraphicsType = kPSGraphicsType;
}

QlPSFont::QlPSFont(const QlPSFont& other) : QlFont(other), m_bOwnsNative(0) {}

QlPSFont& QlPSFont::operator=(const QlPSFont& other)
{
    if (this != &other) {
        DeleteObject();
        QlFont::operator=(other);
        m_bOwnsNative = 0;
    }
    return *this;
}

QlPSFont::~QlPSFont()
{
    DeleteObject();
}

// Makes a set only when there is none and otherwise changes the present one, even a borrowed one.
// The pointer therefore stays valid, as TextOut needs when it calls this and then fetches the set.
unsigned char QlPSFont::Create()
{
    if (!m_pNative) {
        m_pNative = new QlEPSAttributes;
        m_bOwnsNative = 1;
    }
    QlEPSAttributes& set = *GetSet();
    QlString name;
    if (!m_FontData.m_strName.IsEmpty()) {
        // A bold font has an entry of its own: Arial is looked up as Arial_Bold. Italic is not
        // part of the key and is handled by slanting the font below.
        QlString key = m_FontData.m_strName;
        if (m_FontData.m_bBold) {
            key += "_Bold";
        }
        QlRegistry::Root().SubFile("EPSFont").Lookup(key, name);
    }
    // Without a name the set has none: the text decides (Times-Roman for a
    // plain one).
    std::strcpy(set.m_szFontName, QlEPSAttributes().m_szFontName);
    // When no name was found a null is passed, which is why the default name was copied in first:
    // an earlier name would otherwise still be there.
    set = set.Font(name.IsEmpty() ? nullptr : name.Cstr(), static_cast<float>(m_FontData.m_nHeight));
    if (m_FontData.m_bItalic) {
        set = set.Oblique(true);
    }
    return 1;
}

void QlPSFont::AdoptSet(const QlEPSAttributes* set)
{
    PSAdopt(m_pNative, m_bOwnsNative, set);
}

unsigned char QlPSFont::DeleteObject()
{
    PSRelease(m_pNative, m_bOwnsNative);
    return 1;
}

// Builds the set on first use. One that exists is returned as it is, without being brought up to
// date with the font data.
QlEPSAttributes* QlPSFont::EnsureSet()
{
    if (!m_pNative) {
        Create();
    }
    return GetSet();
}

// ---- Region ----------------------------------------------------------------

QlPSRgn::QlPSRgn()
{
    m_nGraphicsType = kPSGraphicsType;
}

QlPSRgn::~QlPSRgn() = default;

unsigned char QlPSRgn::Copy(const QlRgn&) { return 0; }
unsigned char QlPSRgn::CreateRect(QlRect&) { return 0; }
unsigned char QlPSRgn::CreateRect(int, int, int, int) { return 0; }
unsigned char QlPSRgn::CreateElliptic(QlRect&) { return 0; }
unsigned char QlPSRgn::CreateElliptic(int, int, int, int) { return 0; }
unsigned char QlPSRgn::CreateRoundRect(QlRect&, QlPoint) { return 0; }
unsigned char QlPSRgn::CreateRoundRect(int, int, int, int, int, int) { return 0; }
unsigned char QlPSRgn::CreatePolygon(const QlPoint*, int) { return 0; }
unsigned char QlPSRgn::CreatePolyPolygon(const QlPoint*, const int*, int) { return 1; }

unsigned char QlPSRgn::DeleteObject()
{
    // No method of this class allocates a native region, so the pointer is cleared without a
    // delete.
    m_pNative = nullptr;
    m_bOwnsNative = 0;
    return 1;
}

unsigned char QlPSRgn::Combine(const QlRgn&, const QlRgn&, int) { return 0; }
// No shape is kept, so the box is empty and lies at the origin.
QlRect QlPSRgn::GetBox() { return QlRect(0, 0, 0, 0); }
void QlPSRgn::Offset(const QlPoint&) {}
void QlPSRgn::Offset(int, int) {}
unsigned char QlPSRgn::IsEqual(const QlRgn&) const { return 0; }
unsigned char QlPSRgn::PtInRegion(const QlPoint&) const { return 0; }
unsigned char QlPSRgn::PtInRegion(int, int) const { return 0; }
unsigned char QlPSRgn::RectInRegion(const QlRect&) const { return 0; }
unsigned char QlPSRgn::RectInRegion(int, int, int, int) const { return 0; }
unsigned char QlPSRgn::GetRegionData(QlRegionData&) const { return 0; }

}  // namespace Qel
