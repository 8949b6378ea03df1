// QlEPSAttributes: a set of PostScript graphics attributes (line, dash,
// colour, font, text alignment, fill pattern), each of which may be unset.
// The EPS writer keeps one set as the state in force in its file and writes
// PostScript only for what a given set changes.
#pragma once

#include <string>

namespace Qel {

class QlEPSAttributes {
public:
    QlEPSAttributes();

    // ---- Builders: a copy of this set with one more attribute set ----------
    QlEPSAttributes LineWidth(float width) const;  // negative: unset
    QlEPSAttributes LineJoin(int join) const;
    QlEPSAttributes LineCap(int cap) const;
    QlEPSAttributes Dash(const char* pattern, float offset) const;
    QlEPSAttributes DashKind(int kind, float scale) const;  // 0 solid, 4 no line
    QlEPSAttributes Color(float red, float green, float blue) const;
    QlEPSAttributes PatternBackground(float red, float green, float blue) const;
    QlEPSAttributes Gray(float value) const;
    QlEPSAttributes Font(const char* name, float size) const;
    QlEPSAttributes TextAlign(unsigned int code) const;
    QlEPSAttributes HatchPattern(float width, float spacing, int degrees) const;
    QlEPSAttributes CrossPattern(float width, float spacing) const;
    QlEPSAttributes DiagonalPattern(float width, float spacing) const;
    QlEPSAttributes NoFill() const;
    QlEPSAttributes Outline(bool outline) const;
    QlEPSAttributes Oblique(bool oblique) const;

    // Takes into target every attribute this set has and appends the
    // PostScript of the changes to out.
    void ApplyTo(QlEPSAttributes& target, std::string& out) const;

    // The procedure suffix ("ln" ... "rt") and LaTeX box text of an
    // alignment code (low four bits).
    static const char* AlignSuffix(int code);
    static const char* AlignLatexBox(int code);
    // Whether the prolog has an outline procedure for the alignment.
    static bool AlignHasOutline(int code);
    // A font name reduced to PostScript name characters, at most 99 bytes;
    // "Times-Roman" when nothing is left.
    static std::string SafeFontName(const char* name);

    enum { TextLength = 100 };

    float m_fWidth;
    int m_nJoin;
    int m_nCap;
    char m_szDash[TextLength];
    float m_fDashOffset;
    int m_nDashKind;
    float m_fDashScale;
    float m_fRed, m_fGreen, m_fBlue;
    float m_fBackRed, m_fBackGreen, m_fBackBlue;
    float m_fFontSize;
    char m_szFontName[TextLength];
    int m_nAlign;
    int m_nPattern;
    float m_fPatternWidth;
    float m_fPatternSpacing;
    float m_fPatternAngle;
    unsigned char m_bOutline;
    unsigned char m_bOblique;

private:
    void ApplyDash(QlEPSAttributes& t, std::string& out) const;
    void ApplyFont(QlEPSAttributes& t, std::string& out) const;
    void ApplyPattern(QlEPSAttributes& t, std::string& out) const;
};

}  // namespace Qel
