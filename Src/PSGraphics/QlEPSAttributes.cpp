/*
 * Turns sets of PostScript graphics attributes into operators for an output text. A builder copies
 * the set, changes the copy and returns it, so calls can be chained and the original stays as it
 * was. ApplyTo moves what a set holds into a target set and appends operators in the order width,
 * join, cap, dash, colour, font, pattern. The pattern comes last because its tile is drawn with
 * the colours the target holds by then. Later calls compare against the target, so a target and
 * its output text have to be kept as a pair.
 */
#include "QlEPSAttributes.h"

#include "QlEPSFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Qel {

namespace {

// Copies at most TextLength - 1 bytes and terminates.
void CopyEPSText(char* to, const char* from)
{
    // A null source is copied as an empty text. strncpy leaves no terminator when the source fills
    // the count, hence the explicit zero in the last byte.
    std::strncpy(to, from ? from : "", QlEPSAttributes::TextLength - 1);
    to[QlEPSAttributes::TextLength - 1] = '\0';
}

float Clamp01(float v)
{
    return !(v >= 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v);  // NaN as 0
}

// Written as a negated range test so that NaN, for which both comparisons are false, counts as out
// of range and is warned about.
bool OutOf01(float v)
{
    return !(v >= 0.0f && v <= 1.0f);
}

// Whether a token is a non-negative decimal number (digits, an optional
// fraction, an optional exponent); nonZero becomes true when its digits
// before the exponent are not all 0.
bool EPSDashNumber(const std::string& t, bool& nonZero)
{
    // Accepts "3", ".5", "2." and "1e2"; refuses "-1", "." and "1e". A sign is taken only within
    // the exponent.
    size_t i = 0;
    bool digits = false;
    bool zero = true;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        zero = zero && t[i] == '0';
        digits = true;
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            zero = zero && t[i] == '0';
            digits = true;
            ++i;
        }
    }
    if (!digits) {
        return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            ++i;
        }
        const size_t first = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            ++i;
        }
        // An exponent needs one or two digits: "1e99" passes, "1e100" does not.
        if (i == first || i - first > 2) {
            return false;
        }
    }
    if (i != t.size()) {
        return false;
    }
    // Reached only by a token that is a number as a whole, so a refused token leaves nonZero
    // alone. The flag accumulates over the tokens of one pattern: "0 3" gives true, "0 0e5" false.
    nonZero = nonZero || !zero;
    return true;
}

// Tiles of fill patterns, in writer units.
constexpr float kEPSMinTile = 0.01f;
constexpr float kEPSMaxTile = 1e6f;

struct EPSAlign {
    const char* suffix;
    const char* latex;
};

// Indexed by the low four bits of an alignment code: bits 2 and 3 pick the group of four, bits 0
// and 1 the entry in it. Code 6 is group 1, entry 2, so "cc"; code 9 is "rb". The last group
// repeats the first, which gives all 16 values an entry. The LaTeX texts leave their brace open.
const EPSAlign kEPSAlign[16] = {
    {"ln", "[l]{\\smash"}, {"lb", "[lb]{"}, {"lc", "[l]{"}, {"lt", "[lt]{"},
    {"cn", "{\\smash"},    {"cb", "[b]{"},  {"cc", "{"},    {"ct", "[t]{"},
    {"rn", "[r]{\\smash"}, {"rb", "[rb]{"}, {"rc", "[r]{"}, {"rt", "[rt]{"},
    {"ln", "[l]{\\smash"}, {"lb", "[lb]{"}, {"lc", "[l]{"}, {"lt", "[lt]{"},
};

}  // namespace

// -1 marks a number as unset, and ApplyTo passes over such fields. The two flags have no -1; their
// 0 is what ApplyFont passes over.
QlEPSAttributes::QlEPSAttributes()
    : m_fWidth(-1), m_nJoin(-1), m_nCap(-1), m_szDash(), m_fDashOffset(-1), m_nDashKind(-1),
      m_fDashScale(-1), m_fRed(-1), m_fGreen(-1), m_fBlue(-1), m_fBackRed(-1), m_fBackGreen(-1),
      m_fBackBlue(-1), m_fFontSize(-1), m_szFontName(), m_nAlign(-1), m_nPattern(-1),
      m_fPatternWidth(-1), m_fPatternSpacing(-1), m_fPatternAngle(-1), m_bOutline(0), m_bOblique(0)
{
    // The leading "-" is the mark of an unset name that ApplyFont tests for.
    CopyEPSText(m_szFontName, "-1");
}

// ---- Builders --------------------------------------------------------------

QlEPSAttributes QlEPSAttributes::LineWidth(float width) const
{
    QlEPSAttributes a(*this);
    // Infinity and NaN become unset too, so no such width reaches the output.
    a.m_fWidth = (width < 0 || !std::isfinite(width)) ? -1.0f : width;
    return a;
}

QlEPSAttributes QlEPSAttributes::LineJoin(int join) const
{
    QlEPSAttributes a(*this);
    a.m_nJoin = join;
    return a;
}

QlEPSAttributes QlEPSAttributes::LineCap(int cap) const
{
    QlEPSAttributes a(*this);
    a.m_nCap = cap;
    return a;
}

// Filters the pattern token by token: "3 x 2" is stored as "3 2". Tokens that are not numbers are
// dropped without a warning.
QlEPSAttributes QlEPSAttributes::Dash(const char* pattern, float offset) const
{
    QlEPSAttributes a(*this);
    // Only the non-negative numbers of the text, one blank apart: it is
    // written inside a PostScript array that setdash takes.
    std::string kept;
    bool nonZero = false;
    // Cut to what the field can hold. The kept text is never longer than the given one, so the
    // copy below loses nothing more; a number that straddles the cut is shortened or dropped here.
    const std::string given = pattern ? std::string(pattern).substr(0, TextLength - 1) : std::string();
    size_t i = 0;
    while (i < given.size()) {
        while (i < given.size() && given[i] == ' ') {
            ++i;
        }
        size_t end = i;
        while (end < given.size() && given[end] != ' ') {
            ++end;
        }
        const std::string token = given.substr(i, end - i);
        if (!token.empty() && EPSDashNumber(token, nonZero)) {
            kept += (kept.empty() ? "" : " ") + token;
        }
        i = end;
    }
    if (!nonZero) {
        kept.clear();  // all zeros: setdash refuses such an array
    }
    CopyEPSText(a.m_szDash, kept.c_str());
    a.m_fDashOffset = std::isfinite(offset) ? offset : -1.0f;
    // Pattern and kind exclude each other: Dash unsets the kind, and DashKind empties the pattern
    // text.
    a.m_nDashKind = -1;
    return a;
}

QlEPSAttributes QlEPSAttributes::DashKind(int kind, float scale) const
{
    QlEPSAttributes a(*this);
    a.m_nDashKind = kind;
    a.m_fDashScale = std::isfinite(scale) ? scale : -1.0f;
    a.m_szDash[0] = '\0';
    return a;
}

// The warning shows the values as given; the set takes the clamped ones, so Color(1.5, 0, -0.2)
// stores 1, 0, 0. A clamped component is never negative and so cannot be mistaken for unset.
QlEPSAttributes QlEPSAttributes::Color(float red, float green, float blue) const
{
    if (OutOf01(red) || OutOf01(green) || OutOf01(blue)) {
        EPS::Warn("CreEPS: at least one of the RGB components (%.2f,%.2f,%.2f) exceeds the range [0,1] and will "
                    "be truncated\n",
                    red, green, blue);
    }
    QlEPSAttributes a(*this);
    a.m_fRed = Clamp01(red);
    a.m_fGreen = Clamp01(green);
    a.m_fBlue = Clamp01(blue);
    return a;
}

QlEPSAttributes QlEPSAttributes::PatternBackground(float red, float green, float blue) const
{
    if (OutOf01(red) || OutOf01(green) || OutOf01(blue)) {
        EPS::Warn("CreEPS: at least one of the RGB components (%.2f,%.2f,%.2f) exceeds the range [0,1] and will "
                    "be truncated\n",
                    red, green, blue);
    }
    QlEPSAttributes a(*this);
    a.m_fBackRed = Clamp01(red);
    a.m_fBackGreen = Clamp01(green);
    a.m_fBackBlue = Clamp01(blue);
    return a;
}

QlEPSAttributes QlEPSAttributes::Gray(float value) const
{
    if (OutOf01(value)) {
        EPS::Warn("CreEPS: grayscale value %.2f is out of range and will be truncated\n", value);
    }
    QlEPSAttributes a(*this);
    // Three equal components make ApplyTo write the one-number "sg" form.
    a.m_fRed = a.m_fGreen = a.m_fBlue = Clamp01(value);
    return a;
}

// Name and size are independent: a null name or a negative or non-finite size leaves that part of
// the copy as it was. An empty name is not null and becomes "Times-Roman" through SafeFontName.
QlEPSAttributes QlEPSAttributes::Font(const char* name, float size) const
{
    QlEPSAttributes a(*this);
    if (name) {
        // A name starting with "-" stays as given: such a name is not taken.
        CopyEPSText(a.m_szFontName, name[0] == '-' ? name : SafeFontName(name).c_str());
    }
    if (size >= 0 && std::isfinite(size)) {
        a.m_fFontSize = size;
    }
    return a;
}

QlEPSAttributes QlEPSAttributes::TextAlign(unsigned int code) const
{
    QlEPSAttributes a(*this);
    a.m_nAlign = static_cast<int>(code & 15u);
    return a;
}

// Lines at d and d + 180 degrees look the same, so the angle is folded into 0 to 179 before it
// becomes radians: -30 gives 150, 200 gives 20. The second step is needed because % keeps the sign
// of a negative operand.
QlEPSAttributes QlEPSAttributes::HatchPattern(float width, float spacing, int degrees) const
{
    QlEPSAttributes a(*this);
    long d = degrees;
    d %= 180;
    if (d < 0) {
        d += 180;
    }
    a.m_nPattern = 2;
    a.m_fPatternWidth = EPS::Finite(width);
    a.m_fPatternSpacing = EPS::Finite(spacing);
    a.m_fPatternAngle = static_cast<float>(d * 0.017453292519943295);
    return a;
}

QlEPSAttributes QlEPSAttributes::CrossPattern(float width, float spacing) const
{
    QlEPSAttributes a(*this);
    a.m_nPattern = 3;
    a.m_fPatternWidth = EPS::Finite(width);
    a.m_fPatternSpacing = EPS::Finite(spacing);
    a.m_fPatternAngle = 0.0f;
    return a;
}

QlEPSAttributes QlEPSAttributes::DiagonalPattern(float width, float spacing) const
{
    QlEPSAttributes a(*this);
    a.m_nPattern = 4;
    a.m_fPatternWidth = EPS::Finite(width);
    a.m_fPatternSpacing = EPS::Finite(spacing);
    a.m_fPatternAngle = 0.7853982f;
    return a;
}

QlEPSAttributes QlEPSAttributes::NoFill() const
{
    QlEPSAttributes a(*this);
    a.m_nPattern = 5;
    return a;
}

QlEPSAttributes QlEPSAttributes::Outline(bool outline) const
{
    QlEPSAttributes a(*this);
    a.m_bOutline = outline ? 1 : 0;
    return a;
}

QlEPSAttributes QlEPSAttributes::Oblique(bool oblique) const
{
    QlEPSAttributes a(*this);
    a.m_bOblique = oblique ? 1 : 0;
    return a;
}

// ---- Alignment and names ---------------------------------------------------

const char* QlEPSAttributes::AlignSuffix(int code)
{
    // The mask keeps the index within 0 to 15 for any int, negative ones included.
    return kEPSAlign[code & 15].suffix;
}

const char* QlEPSAttributes::AlignLatexBox(int code)
{
    return kEPSAlign[code & 15].latex;
}

// Compares the suffix and not the code, so the repeated last group answers like the first: true
// for codes 2, 3, 7, 14 and 15.
bool QlEPSAttributes::AlignHasOutline(int code)
{
    const char* s = AlignSuffix(code);
    return std::strcmp(s, "lc") == 0 || std::strcmp(s, "lt") == 0 || std::strcmp(s, "ct") == 0;
}

std::string QlEPSAttributes::SafeFontName(const char* name)
{
    std::string kept;
    for (const char* p = name ? name : ""; *p && kept.size() < TextLength - 1; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Keeps printable ASCII without the blank and without the PostScript delimiters, as the
        // name is written after a "/": "My Font/1" becomes "MyFont1". The range test before strchr
        // also keeps a zero byte from matching the terminator of the list.
        if (c > 0x20 && c < 0x7f && !std::strchr("()<>[]{}/%", c)) {
            kept += static_cast<char>(c);
        }
    }
    return kept.empty() ? std::string("Times-Roman") : kept;
}

// ---- Applying --------------------------------------------------------------

void QlEPSAttributes::ApplyTo(QlEPSAttributes& t, std::string& out) const
{
    // A width that is set is written even when the target already has it; join and cap are written
    // only on a change.
    if (m_fWidth != -1.0f) {
        t.m_fWidth = m_fWidth;
        EPS::AppendNumbers(out, &t.m_fWidth, 1, "sw");
    }
    if (m_nJoin != -1 && m_nJoin != t.m_nJoin) {
        t.m_nJoin = m_nJoin;
        EPS::Append(out, "%d sj\n", t.m_nJoin);
    }
    if (m_nCap != -1 && m_nCap != t.m_nCap) {
        t.m_nCap = m_nCap;
        EPS::Append(out, "%d sp\n", t.m_nCap);
    }
    ApplyDash(t, out);

    // A red below -1 removes the background: with -2 in the target, ApplyPattern's tests for >= 0
    // fail and the tile gets no fill. Nothing is written here; a background shows up in the next
    // tile written.
    if (m_fBackRed < -1.0f) {
        t.m_fBackRed = t.m_fBackGreen = t.m_fBackBlue = -2.0f;
    } else {
        if (m_fBackRed != -1.0f && m_fBackRed != t.m_fBackRed) t.m_fBackRed = m_fBackRed;
        if (m_fBackGreen != -1.0f && m_fBackGreen != t.m_fBackGreen) t.m_fBackGreen = m_fBackGreen;
        if (m_fBackBlue != -1.0f && m_fBackBlue != t.m_fBackBlue) t.m_fBackBlue = m_fBackBlue;
    }

    // Components merge one by one into the target, and the choice of operator looks at the merged
    // colour: 0.5, 0.5, 0.5 goes out as "sg", 1, 0, 0 as "sc".
    bool colour = false;
    if (m_fRed != -1.0f) { t.m_fRed = m_fRed; colour = true; }
    if (m_fGreen != -1.0f) { t.m_fGreen = m_fGreen; colour = true; }
    if (m_fBlue != -1.0f) { t.m_fBlue = m_fBlue; colour = true; }
    if (colour) {
        if (t.m_fRed == t.m_fGreen && t.m_fRed == t.m_fBlue) {
            EPS::AppendNumbers(out, &t.m_fRed, 1, "sg");
        } else {
            const float rgb[3] = {t.m_fRed, t.m_fGreen, t.m_fBlue};
            EPS::AppendNumbers(out, rgb, 3, "sc");
        }
    }

    ApplyFont(t, out);

    // Alignment is only remembered in the target; no PostScript goes with it here.
    if (m_nAlign != -1 && m_nAlign != t.m_nAlign) {
        t.m_nAlign = m_nAlign;
    }
    ApplyPattern(t, out);
}

// Picks the dash text, from the pattern or from the kind, and writes it when text or offset differ
// from the target.
void QlEPSAttributes::ApplyDash(QlEPSAttributes& t, std::string& out) const
{
    const char* text = m_szDash;
    if (m_nDashKind == 0 || m_nDashKind == 4) {
        // Only the width and cap this set has can differ.
        if (m_nDashKind != t.m_nDashKind || m_fDashScale != t.m_fDashScale ||
            (m_fWidth != -1.0f && m_fWidth != t.m_fWidth) || (m_nCap != -1 && m_nCap != t.m_nCap)) {
            t.m_nDashKind = m_nDashKind;
            if (m_fDashScale >= 1.0f) {
                t.m_fDashScale = m_fDashScale;
            }
            t.m_fDashOffset = 0.0f;
            // The blank for kind 0 gives an empty array, a continuous line, yet counts as text in
            // the next test, so "[ ] 0 sd" can be written. Kind 4 has an empty text and, with the
            // offset unset, returns there without output.
            text = m_nDashKind == 0 ? " " : "";
        }
    }
    if (text[0] == '\0' && m_fDashOffset == -1.0f) {
        return;
    }
    if (m_fDashOffset == t.m_fDashOffset && std::strncmp(text, t.m_szDash, TextLength) == 0) {
        return;
    }
    t.m_fDashOffset = m_fDashOffset;
    CopyEPSText(t.m_szDash, text);
    if (m_nDashKind == -1) {
        // A dash pattern replaces a dash kind: a later kind is written again.
        t.m_nDashKind = -1;
    }
    // A negative offset stays in the target for later comparisons but is written as 0.
    EPS::Append(out, "[%s] %g sd\n", t.m_szDash, t.m_fDashOffset < 0 ? 0.0f : EPS::Finite(t.m_fDashOffset));
}

// Name, size and slant go out in one "sf" line, so a change to one of them writes the others again
// from the target.
void QlEPSAttributes::ApplyFont(QlEPSAttributes& t, std::string& out) const
{
    bool changed = false;
    if (m_szFontName[0] != '-' && std::strncmp(m_szFontName, t.m_szFontName, TextLength) != 0) {
        CopyEPSText(t.m_szFontName, m_szFontName);
        changed = true;
    }
    // A size below 1 is passed over like the unset -1.
    if (m_fFontSize >= 1.0f && m_fFontSize != t.m_fFontSize) {
        t.m_fFontSize = m_fFontSize;
        changed = true;
    }
    if (m_bOutline && m_bOutline != t.m_bOutline) {
        t.m_bOutline = m_bOutline;
        changed = true;
    }
    if (m_bOblique && m_bOblique != t.m_bOblique) {
        t.m_bOblique = m_bOblique;
        changed = true;
    }
    if (!changed) {
        return;
    }
    // With no size known yet the font is written at size 1.
    float size = t.m_fFontSize < 0 ? 1.0f : t.m_fFontSize;
    // The target may still hold the unset name "-1" when only a size came.
    std::string name = SafeFontName(t.m_szFontName[0] == '-' ? "" : t.m_szFontName);
    // The matrix slants the glyphs by 0.3 of their height: size 10 gives "[ 10 0 3 10 0 0 ]".
    if (t.m_bOblique) {
        EPS::Append(out, "/%s [ %g 0 %g %g 0 0 ] sf\n", name.c_str(), size, 0.3f * size, size);
    } else {
        EPS::Append(out, "/%s %g  sf\n", name.c_str(), size);
    }
}

// Builds one tile whose edges continue into its neighbours and makes it the current colour as a
// pattern. The line strokes are gathered in lines, the dictionary head in tile, and both reach out
// only once the tile size is known to be usable.
void QlEPSAttributes::ApplyPattern(QlEPSAttributes& t, std::string& out) const
{
    if (m_nPattern == -1) {
        return;
    }
    if (m_nPattern == t.m_nPattern &&
        !(m_nPattern == 2 && (m_fPatternWidth != t.m_fPatternWidth || m_fPatternSpacing != t.m_fPatternSpacing ||
                              m_fPatternAngle != t.m_fPatternAngle))) {
        return;
    }
    t.m_nPattern = m_nPattern;
    t.m_fPatternWidth = m_fPatternWidth;
    t.m_fPatternSpacing = m_fPatternSpacing;
    t.m_fPatternAngle = m_fPatternAngle;
    // NoFill's 5 ends here: the target remembers it and nothing is written. A later hatch then
    // differs from the target and is written again.
    if (m_nPattern < 2 || m_nPattern > 4) {
        return;
    }

    const float w = t.m_fPatternWidth;
    // The period across the lines: width 1 and spacing 4 repeat every 5 units.
    const float c = w + t.m_fPatternSpacing;
    float W = c;
    float H = c;
    std::string lines;
    // Draws the tile's diagonal and two parallels through the other two corners, since the strokes
    // of neighbouring tiles are clipped at the edge and would leave those corners bare. A positive
    // b rises to the right; a negative one, from angles above 90 degrees, falls, and its sign is
    // turned for the height. With last false the rising case leaves its "x" without a "y", for the
    // caller to add more lines.
    auto slanted = [&](float a, float b, bool last) {
        if (b > 0) {
            W = a;
            H = b;
            EPS::Append(lines, "x %g sw 0 0 m %g %g l s %g 0 m %g %g l s 0 %g m %g %g l s ", w, a, b, -a, a, 2 * b, -b,
                        2 * a, b);
            if (last) {
                lines += "y ";
            }
        } else {
            W = a;
            H = -b;
            EPS::Append(lines, "x %g sw 0 %g m %g 0 l s 0 %g m %g 0 l s %g %g m %g %g l s y ", w, -b, a, -2 * b, 2 * a,
                        -a, -b, a, b);
        }
    };
    // The lines sit half a width inside the tile edge so that the whole stroke fits: width 1 and
    // period 5 put the horizontal one at y 4.5 and the vertical one at x 0.5.
    if (m_nPattern == 3 || (m_nPattern == 2 && t.m_fPatternAngle == 0.0f)) {
        EPS::Append(lines, "x %g sw 0 %g m %g %g l s ", w, c - w / 2, c, c - w / 2);
        if (m_nPattern == 3) {
            EPS::Append(lines, "%g %g m %g %g l s y", w / 2, c, w / 2, 0.0f);
        } else {
            lines += "y";
        }
    } else if (m_nPattern == 2 && std::fabs(t.m_fPatternAngle - 1.5707963267948966) <= 0.0087266) {
        W = c;
        // A vertical line looks the same at any height, so the tile height is free. The branch
        // exists because the cosine is almost 0 at 90 degrees and the general formula would give
        // an enormous tile. HatchPattern's whole degrees make 90 the only one within the tolerance
        // of half a degree.
        H = 5;
        EPS::Append(lines, "x %g sw %g 0 m %g %g l s y ", w, w / 2, w / 2, 5.0f);
    } else if (m_nPattern == 2) {
        // Lines at this angle with period c apart meet the x axis every c / sin and the y axis
        // every c / cos. For c = 5 at 30 degrees that is a tile of 10 by about 5.77.
        float a = static_cast<float>(c / std::sin(t.m_fPatternAngle));
        float b = static_cast<float>(c / std::cos(t.m_fPatternAngle));
        slanted(a, b, true);
    } else {
        float a = static_cast<float>(c / std::sin(0.7853981633974483));
        float b = static_cast<float>(c / std::cos(0.7853981633974483));
        if (b > 0) {
            slanted(a, b, false);
            // The falling set of lines, laid over the rising one; it ends with the "y" that
            // slanted left out.
            EPS::Append(lines, "0 %g m %g 0 l s %g %g m %g %g l s 0 %g m %g 0 l s y", a, b, -a, b, a, -b, 2 * b, 2 * a);
        } else {
            slanted(a, b, true);
        }
    }

    std::string tile;
    EPS::Append(tile,
                "<<\n/PatternType 1 /PaintType 1 /TilingType 1\n/BBox[0  0 %g %g]\n/XStep %g /YStep %g\n/PaintProc "
                "{ begin x ",
                W, H, W, H);
    // The fill covers the full tile and has to precede the lines, or it would hide them. PaintType
    // 1 means the tile carries its own colours, so they are written into it from the target.
    if (t.m_fBackRed >= 0 && t.m_fBackGreen >= 0 && t.m_fBackBlue >= 0) {
        EPS::Append(tile, "%g %g %g sc 0 0 %g %g rf ", t.m_fBackRed, t.m_fBackGreen, t.m_fBackBlue, W, H);
    }
    if (t.m_fRed >= 0 && t.m_fGreen >= 0 && t.m_fBlue >= 0) {
        EPS::Append(tile, "%g %g %g sc ", t.m_fRed, t.m_fGreen, t.m_fBlue);
    }
    // Negated as a whole so that a NaN size is refused as well. Width 0 with spacing 0 gives a
    // tile of size 0 and ends here, with out untouched by this method although the target has
    // taken the pattern.
    if (!(W >= kEPSMinTile && H >= kEPSMinTile && W <= kEPSMaxTile && H <= kEPSMaxTile)) {
        return;  // a tile PostScript refuses (no step) or cannot sensibly draw
    }
    out += tile;
    out += lines;
    out += " y end }\n>>\nmatrix makepattern\n/Pattern setcolorspace setcolor\n";
}

}  // namespace Qel
