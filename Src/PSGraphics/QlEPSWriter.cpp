/*
 * Builds PostScript as strings and passes them through Write, which drops everything after the
 * first failed write until Open starts afresh. Open writes the header, a prolog that gives short
 * names to PostScript operators, and the first attributes. The drawing methods then emit operands
 * followed by those names, and Finalize closes what Open left open. m_Current mirrors the
 * attributes set through ApplyAttributes, while passing changes are worked out on a copy.
 * m_nPathMode splits the calls: path building needs StartPath first, while rectangles and printed
 * text are refused until EndPath.
 */
#include "QlEPSWriter.h"

#include "QlEPSFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Qel {

namespace {

struct EPSProc {
    const char* name;
    const char* body;
};

// Bodies may use other short names: bind replaces operator names at definition, and names of
// procedures are looked up when the body runs. For an ellipse, "e" takes rx ry angle cx cy, saves
// the matrix under them, translates, rotates and scales, adds a unit circle and restores the
// matrix. Since the matrix is back before the stroke, the line width is not stretched with the
// ellipse. The "1 0 m" starts a new subpath, so no line joins the circle to an earlier point.
const EPSProc kEPSDrawProcs[] = {
    {"a", "arc"}, {"an", "arcn"}, {"at", "arct"}, {"c", "closepath"}, {"cc", "concat"}, {"cp", "clip"},
    {"ct", "curveto"}, {"ec", "eoclip"}, {"ef", "eofill"}, {"f", "fill"}, {"sf", "selectfont"},
    {"fss", "findfont exch scalefont setfont"}, {"ic", "initclip"}, {"im", "/OriginalCTM load setmatrix"},
    {"l", "lineto"}, {"m", "moveto"}, {"n", "newpath"}, {"o", "dup 3 index add 2 index m 0 360 a c"},
    {"rct", "rcurveto"}, {"rf", "rectfill"}, {"rl", "rlineto"}, {"rm", "rmoveto"}, {"rs", "rectstroke"},
    {"rc", "rectclip"}, {"r", "rotate"}, {"s", "stroke"}, {"sc", "setrgbcolor"}, {"sd", "setdash"},
    {"sg", "setgray"}, {"sj", "setlinejoin"}, {"sl", "scale"}, {"sp", "setlinecap"}, {"sw", "setlinewidth"},
    {"t", "translate"}, {"x", "gsave"}, {"y", "grestore"}, {"ms", "matrix currentmatrix"}, {"ml", "setmatrix"},
    {"ea", "ms 8 1 roll t r sl 0 0 1 5 -2 roll a ml"}, {"ean", "ms 8 1 roll t r sl 0 0 1 5 -2 roll an ml"},
    {"e", "ms 6 1 roll t r sl 1 0 m 0 0 1 0 360 a c ml"},
};

// "tacwh" measures a string inside a gsave and leaves string, width, top and bottom on the stack.
// The "ta" procedures use these to shift the start point: "tacc" moves by minus half the width and
// minus half of top plus bottom. The "tar" ones take the angle below the string, and "tar" itself
// does a gsave before rotating, so their bodies end in an extra "y". "tw" consumes a string and
// leaves its width. "latin" redefines a font under its own name with ISO Latin-1 encoding.
const EPSProc kEPSTextProcs[] = {
    {"tacwh", "x n 0 0 m dup true charpath pathbbox 3 -1 roll 4 2 roll exch sub 3 1 roll y"},
    {"ta", "m tacwh"},
    {"talb", "ta neg 0 exch rmoveto pop pop show"},
    {"tacb", "ta neg 0 exch rmoveto pop 2 div neg 0 rmoveto show"},
    {"tarb", "ta neg 0 exch rmoveto pop neg 0 rmoveto show"},
    {"taln", "ta pop pop pop show"},
    {"tacn", "ta pop pop 2 div neg 0 rmoveto show"},
    {"tarn", "ta pop pop neg 0 rmoveto show"},
    {"talc", "ta add neg 2 div 0 exch rmoveto pop show"},
    {"talch", "ta add neg 2 div 0 exch rmoveto pop x dup false charpath  stroke y"},
    {"tacc", "ta add neg 2 div 0 exch rmoveto 2 div neg 0 rmoveto show"},
    {"tarc", "ta add neg 2 div 0 exch rmoveto neg 0 rmoveto show"},
    {"talt", "ta pop neg 0 exch rmoveto pop show"},
    {"talth", "ta pop neg 0 exch rmoveto pop x dup false charpath  stroke y"},
    {"tact", "ta pop neg 0 exch rmoveto 2 div neg 0 rmoveto show"},
    {"tacth", "ta pop neg 0 exch rmoveto 2 div neg 0 rmoveto x dup false charpath stroke y"},
    {"tart", "ta pop neg 0 exch rmoveto neg 0 rmoveto show"},
    {"tw", "x 0 0 moveto true charpath pathbbox 3 1 roll 4 1 roll pop pop sub y"},
    {"tar", "m tacwh x 5 -1 roll r"},
    {"tarlb", "tar neg 0 exch rmoveto pop pop show y"},
    {"tarcb", "tar neg 0 exch rmoveto pop 2 div neg 0 rmoveto show y"},
    {"tarrb", "tar neg 0 exch rmoveto pop neg 0 rmoveto show y"},
    {"tarln", "tar pop pop pop show y"},
    {"tarcn", "tar pop pop 2 div neg 0 rmoveto show y"},
    {"tarrn", "tar pop pop neg 0 rmoveto show y"},
    {"tarlc", "tar add neg 2 div 0 exch rmoveto pop show y"},
    {"tarlch", "tar add neg 2 div 0 exch rmoveto pop x dup false charpath stroke y y"},
    {"tarcc", "tar add neg 2 div 0 exch rmoveto 2 div neg 0 rmoveto show y"},
    {"tarrc", "tar add neg 2 div 0 exch rmoveto neg 0 rmoveto show y"},
    {"tarlt", "tar pop neg 0 exch rmoveto pop show y"},
    {"tarlth", "tar pop neg 0 exch rmoveto pop x dup false charpath stroke y y"},
    {"tarct", "tar pop neg 0 exch rmoveto 2 div neg 0 rmoveto show y"},
    {"tarcth", "tar pop neg 0 exch rmoveto 2 div neg 0 rmoveto x dup false charpath stroke y y"},
    {"tarrt", "tar pop neg 0 exch rmoveto neg 0 rmoveto show y"},
    {"epsb", "/b4_Inc_state save def /dict_count countdictstack def /op_count count 1 sub def userdict begin "
             "/showpage { } def 0 setgray 0 setlinecap 1 setlinewidth 0 setlinejoin 10 setmiterlimit [ ] 0 setdash "
             "newpath /languagelevel where {pop languagelevel 1 ne {false setstrokeadjust false setoverprint } if } "
             "if"},
    {"epse", "count op_count sub {pop} repeat countdictstack dict_count sub {end} repeat b4_Inc_state restore"},
    {"latin", "dup findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall /Encoding "
              "ISOLatin1Encoding def currentdict end definefont pop"},
};

const char* const kEPSLatinFonts[] = {
    "Courier-Bold", "Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic", "Helvetica",
    "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique", "Courier", "Courier-Oblique",
    "Courier-Bold", "Courier-BoldOblique",
};

// Names and bodies are passed as arguments, so a percent sign in a body would not be read as a
// format. The two layouts differ in white space alone, which PostScript ignores here.
void AppendEPSProcs(std::string& out, const EPSProc* procs, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(procs[i].name, "sf") == 0) {
            EPS::Append(out, "/%s\t{%s}bind def\n", procs[i].name, procs[i].body);
        } else {
            EPS::Append(out, "/%s {%s} bind def\n", procs[i].name, procs[i].body);
        }
    }
}

}  // namespace

QlEPSWriter::QlEPSWriter()
    : m_nPathMode(0), m_bOpen(0), m_pFile(nullptr), m_pLatexFile(nullptr), m_bFailed(false), m_nA85Column(0)
{
}

QlEPSWriter::~QlEPSWriter()
{
    // Finalize writes the trailer if a document is open, and CloseFiles then does nothing, since
    // the pointers are already null.
    Finalize();
    CloseFiles();
}

// ---- Output ----------------------------------------------------------------

void QlEPSWriter::Write(const char* text, size_t length)
{
    if (!Writable() || length == 0) {
        return;
    }
    // The failure flag stays set until the next Open. Output is buffered, so a full disk may show
    // up at a later write, at the flush or at the close.
    if (std::fwrite(text, 1, length, m_pFile) != length || std::ferror(m_pFile)) {
        m_bFailed = true;
    }
}

void QlEPSWriter::Write(const std::string& text)
{
    Write(text.data(), text.size());
}

// fclose writes out what is still buffered, so its failure counts as a failed document. Clearing
// the pointers makes a second call do nothing.
void QlEPSWriter::CloseFiles()
{
    if (m_pFile) {
        if (std::fclose(m_pFile) != 0) {
            m_bFailed = true;
        }
        m_pFile = nullptr;
    }
    if (m_pLatexFile) {
        if (std::fclose(m_pLatexFile) != 0) {
            m_bFailed = true;
        }
        m_pLatexFile = nullptr;
    }
}

// ---- Opening and closing ---------------------------------------------------

bool QlEPSWriter::Open(const char* path, float llx, float lly, float urx, float ury, bool latex)
{
    // A document still open gets its trailer before its file is replaced. The failure flag is
    // cleared after that, because closing the old files can set it.
    if (m_bOpen) {
        Finalize();
    }
    CloseFiles();
    m_bFailed = false;
    m_nPathMode = 0;
    m_nA85Column = 0;
    m_Current = QlEPSAttributes();
    if (!path || !*path || !(m_pFile = std::fopen(path, "w"))) {
        EPS::Warn("CreEPS: Could not open output file!\n");
        return false;
    }
    if (latex) {
        // The companion's name is the path with "_t" added: "plot.eps" gives "plot.eps_t".
        std::string latexPath = std::string(path) + "_t";
        m_pLatexFile = std::fopen(latexPath.c_str(), "w");
        if (!m_pLatexFile) {
            EPS::Warn("Could not open latex file!\n");
            std::fclose(m_pFile);
            m_pFile = nullptr;
            // Without its companion the document is given up, and the empty file just created is
            // removed.
            std::remove(path);
            return false;
        }
    }

    // asctime_r ends its text with a line feed, and the header format relies on it to put
    // %%EndComments on a line of its own. The fallback is therefore a bare line feed, not an empty
    // text.
    char date[64] = "";
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local) || !asctime_r(&local, date)) {
        std::strcpy(date, "\n");
    }

    // Both bounding boxes are in points: a corner at 100 units becomes 28.3464 in the
    // high-resolution box and 28 in the integer one.
    const float box[4] = {EPS::Finite(llx) * kScale, EPS::Finite(lly) * kScale, EPS::Finite(urx) * kScale,
                          EPS::Finite(ury) * kScale};
    // Converting a float beyond the int range is undefined, so large values are pinned. 2147483520
    // is the largest float below 2 to the power 31.
    auto truncated = [](float v) {
        return v >= 2147483520.0f ? 2147483647 : (v <= -2147483648.0f ? -2147483647 - 1 : static_cast<int>(v));
    };
    std::string out;
    out += "%!PS-Adobe-3.0 EPSF-3.0\n";
    EPS::Append(out, "%%%%BoundingBox: %d %d %d %d\n", truncated(box[0]), truncated(box[1]), truncated(box[2]),
                truncated(box[3]));
    EPS::Append(out, "%%%%HiResBoundingBox: %g %g %g %g\n", box[0], box[1], box[2], box[3]);
    EPS::Append(out, "%%%%Creator: Qel  %s \n", "200");
    EPS::Append(out, "%%%%CreationDate: %s%%%%EndComments\n", date);
    out += "%%Create by Vornel Qel , \n";
    out += "%%Page: 1 1\n";
    // Written in full because the short name "x" is not defined yet. The "y" in the trailer
    // matches it.
    out += "gsave\n";
    AppendEPSProcs(out, kEPSDrawProcs, sizeof kEPSDrawProcs / sizeof kEPSDrawProcs[0]);
    AppendEPSProcs(out, kEPSTextProcs, sizeof kEPSTextProcs / sizeof kEPSTextProcs[0]);
    for (const char* font : kEPSLatinFonts) {
        EPS::Append(out, "/%s latin\n", font);
    }
    out += "\n";
    // The matrix is stored after the scaling, so "im" returns to writer units and not to points.
    // The dictionary opened by "begin" is closed by the "end" in the trailer.
    EPS::Append(out, "%g %g sl\n<< /OriginalCTM matrix currentmatrix >> begin\n", kScale, kScale);
    Write(out);

    // A header that could not be written does not change the result: the writer counts as open,
    // and IsFailed or Finalize reports the failure.
    m_bOpen = 1;
    // The starting attributes go through ApplyAttributes so that m_Current and the document begin
    // in the same state.
    ApplyAttributes(QlEPSAttributes().TextAlign(12));
    ApplyAttributes(QlEPSAttributes().Font("Times-Roman", 10));
    ApplyAttributes(QlEPSAttributes().LineWidth(1));
    ApplyAttributes(QlEPSAttributes().Gray(0));
    m_nPathMode = 0;
    return true;
}

// The lower left corner is the origin and there is no companion.
bool QlEPSWriter::Open(const char* path, float width, float height)
{
    return Open(path, 0, 0, width, height, false);
}

// Calling it again is harmless: once closed, it returns the stored outcome and writes nothing.
bool QlEPSWriter::Finalize()
{
    if (!m_bOpen) {
        return !m_bFailed;
    }
    Write(std::string("y\nend\n%%PageTrailer\n%%Trailer\n%%EOF\n"));
    if (m_pFile && !m_bFailed && std::fflush(m_pFile) != 0) {
        m_bFailed = true;
    }
    // The result is read after this, as closing can still fail.
    CloseFiles();
    m_bOpen = 0;
    m_nPathMode = 0;
    return !m_bFailed;
}

// ---- Attributes ------------------------------------------------------------

void QlEPSWriter::ApplyAttributes(const QlEPSAttributes& attributes)
{
    if (!m_pFile) {
        return;
    }
    // The change is recorded in m_Current and written to the document in one step, without a
    // gsave, so it lasts.
    std::string out;
    attributes.ApplyTo(m_Current, out);
    Write(out);
}

// Sets attributes for one drawing. The change is worked out on a copy and written after a gsave,
// so m_Current still describes the document once the caller writes the matching "y". The result
// tells the caller whether that "y" is due: when nothing has to change, neither the gsave nor the
// restore is written.
bool QlEPSWriter::WriteAttributes(const QlEPSAttributes& attributes)
{
    if (!m_pFile) {
        return false;
    }
    QlEPSAttributes copy(m_Current);
    std::string out;
    attributes.ApplyTo(copy, out);
    if (out.empty()) {
        return false;
    }
    Write(std::string("x\n") + out);
    return true;
}

// ---- Paths -----------------------------------------------------------------

void QlEPSWriter::StartPath()
{
    // Nothing is written here; the flag alone lets the path methods through.
    m_nPathMode = 1;
}

// Gate for the path methods: outside path mode the finished text is dropped and the warning
// printed. The warning goes through "%s" so that it is not read as a format.
void QlEPSWriter::PathWord(const char* warning, const std::string& text)
{
    if (m_nPathMode != 1) {
        EPS::Warn("%s", warning);
        return;
    }
    Write(text);
}

void QlEPSWriter::AddMove(float x, float y)
{
    std::string t;
    const float v[2] = {x, y};
    EPS::AppendNumbers(t, v, 2, "m");
    PathWord("CreEPS: Adding move in non-PATH mode is forbidden!\n", t);
}

void QlEPSWriter::AddLine(float x, float y)
{
    std::string t;
    const float v[2] = {x, y};
    EPS::AppendNumbers(t, v, 2, "l");
    PathWord("CreEPS: Adding line in non-PATH mode is forbidden!\n", t);
}

// The operands are written radii first and centre last, because "e" takes them off the stack from
// the end: centre, then angle, then radii.
void QlEPSWriter::AddEllipse(float cx, float cy, float rx, float ry, float angle)
{
    std::string t;
    EPS::Append(t, "%g %g %g %g %g e\n", EPS::Finite(rx), EPS::Finite(ry), EPS::Finite(angle), EPS::Finite(cx),
                EPS::Finite(cy));
    PathWord("CreEPS: Adding ellipse in non-PATH mode is forbidden!\n", t);
}

void QlEPSWriter::AddCurve(float x1, float y1, float x2, float y2, float x3, float y3)
{
    std::string t;
    const float v[6] = {x1, y1, x2, y2, x3, y3};
    EPS::AppendNumbers(t, v, 6, "ct");
    PathWord("CreEPS: Adding curve in non-PATH mode is forbidden!\n", t);
}

void QlEPSWriter::CloseSubpath()
{
    PathWord("CreEPS: Closing subpath in non-PATH mode is forbidden!\n", "c\n");
}

void QlEPSWriter::EndPath()
{
    if (m_nPathMode != 1) {
        EPS::Warn("CreEPS: Ending path in non-PATH mode is forbidden!\n");
        return;
    }
    // "n" is newpath: the path built so far is thrown away unpainted.
    Write(std::string("n\n"));
    m_nPathMode = 0;
}

// Codes 0 to 4 index the words: fill, even-odd fill, stroke, clip and even-odd clip; other codes
// are ignored. Path mode stays on afterwards, so the next path can start without StartPath. The
// attributes are written without a gsave, so a caller that must undo them wraps the call in GSave
// and GRestore.
void QlEPSWriter::UsePath(int code, const QlEPSAttributes& attributes)
{
    static const char* const words[] = {"f ", "ef ", "s ", "cp", "ec"};
    if (m_nPathMode != 1) {
        EPS::Warn("CreEPS: Using path in non-PATH mode is forbidden!\n");
        return;
    }
    if (code < 0 || code > 4) {
        return;
    }
    // Dash kind 4 means no stroke and pattern 5 no fill. The pattern is tested for code 0 alone,
    // so a caller using code 1 tests it beforehand, as QlPSGraphics does with BrushFills.
    if ((code == 2 && attributes.m_nDashKind == 4) || (code == 0 && attributes.m_nPattern == 5)) {
        return;
    }
    if (!m_pFile) {
        return;
    }
    QlEPSAttributes copy(m_Current);
    std::string out;
    attributes.ApplyTo(copy, out);
    out += words[code];
    out += "\n";
    Write(out);
}

// ---- Rectangles, clips, transformations ------------------------------------

void QlEPSWriter::Rectangle(const char* word, const char* warning, float x, float y, float w, float h,
                            const QlEPSAttributes& attributes)
{
    if (m_nPathMode == 1) {
        EPS::Warn("%s", warning);
        return;
    }
    if (!m_pFile) {
        return;
    }
    // The closing "y" is written only if a gsave was. With attributes already in force, filling 0,
    // 0, 10, 5 gives just "0 0 10 5 rf".
    bool wrote = WriteAttributes(attributes);
    std::string t;
    EPS::Append(t, "%g %g %g %g %s\n%s", EPS::Finite(x), EPS::Finite(y), EPS::Finite(w), EPS::Finite(h), word,
                wrote ? "y\n" : "");
    Write(t);
}

void QlEPSWriter::DrawRectangle(float x, float y, float w, float h, const QlEPSAttributes& attributes)
{
    Rectangle("rs", "CreEPS: Drawing a rectangular is not allowed in PATH mode!\n", x, y, w, h, attributes);
}

void QlEPSWriter::FillRectangle(float x, float y, float w, float h, const QlEPSAttributes& attributes)
{
    Rectangle("rf", "CreEPS: Drawing a filled rectangular is not allowed in PATH mode!\n", x, y, w, h, attributes);
}

// The new clip is the intersection with the one in force, so it can only shrink until a
// surrounding GRestore. PostScript's rectclip also empties the current path.
void QlEPSWriter::ClipRectangle(float x, float y, float w, float h)
{
    std::string t;
    EPS::Append(t, "%g %g %g %g rc\n", EPS::Finite(x), EPS::Finite(y), EPS::Finite(w), EPS::Finite(h));
    Write(t);
}

// Turns the coordinate system for what follows, until a GRestore.
void QlEPSWriter::Rotate(float degrees)
{
    std::string t;
    EPS::Append(t, "%g r\n", EPS::Finite(degrees));
    Write(t);
}

void QlEPSWriter::Scale(float sx, float sy)
{
    std::string t;
    const float v[2] = {sx, sy};
    EPS::AppendNumbers(t, v, 2, "sl");
    Write(t);
}

// The word passed along closes the array, giving "[ a b c d e f ] cc". A null matrix writes
// nothing.
void QlEPSWriter::Concat(const float m[6])
{
    if (!m) {
        return;
    }
    std::string t = "[ ";
    EPS::AppendNumbers(t, m, 6, "] cc");
    Write(t);
}

// GSave and GRestore must be paired by the caller, and neither touches m_Current.
void QlEPSWriter::GSave()
{
    Write("x\n", 2);
}

void QlEPSWriter::GRestore()
{
    Write("y\n", 2);
}

// ---- Text ------------------------------------------------------------------

void QlEPSWriter::PrintText(float x, float y, float angle, const char* text, const QlEPSAttributes& attributes)
{
    if (m_nPathMode == 1) {
        EPS::Warn("CreEPS: Printing is not allowed in PATH mode!\n");
        return;
    }
    if (!m_pFile || !text) {
        return;
    }
    x = EPS::Finite(x);
    y = EPS::Finite(y);
    angle = EPS::Finite(angle);
    // Alignment, size and colours may come from the attributes or from the current state, so the
    // two are merged here to read the result. The text this produces is dropped; WriteAttributes
    // makes it again when needed.
    QlEPSAttributes inForce(m_Current);
    std::string ignored;
    attributes.ApplyTo(inForce, ignored);
    // Angles within a hundredth of a degree of zero count as unrotated and use the shorter "ta"
    // form.
    const bool rotated = !(angle > -0.01f && angle < 0.01f);

    // With a companion open, the text goes there and nothing goes into the PostScript. This path
    // bypasses Write, so it has to test and set the failure flag itself.
    if (m_pLatexFile) {
        if (m_bFailed) {
            return;
        }
        std::string body;
        EPS::AppendLatex(body, text);
        std::string line;
        const float size = EPS::Finite(inForce.m_fFontSize);
        // The second font argument is the line spacing, 1.2 times the size: 10 gives 12. The
        // percent sign at the end keeps TeX from turning the line end into a space.
        if (rotated) {
            EPS::Append(line,
                        "\\put(%f,%f){\\rotatebox{%f}{\\makebox(0,0)%s{\\SetFigFont{%f}{%f}{\\familydefault}{\\mddefault}"
                        "{\\updefault}{\\color[rgb]{%f,%f,%f}%s}}}}}%%\n",
                        x, y, angle, QlEPSAttributes::AlignLatexBox(inForce.m_nAlign), size, 1.2f * size,
                        inForce.m_fRed, inForce.m_fGreen, inForce.m_fBlue, body.c_str());
        } else {
            EPS::Append(line,
                        "\\put(%f,%f){\\makebox(0,0)%s{\\SetFigFont{%f}{%f}{\\familydefault}{\\mddefault}"
                        "{\\updefault}{\\color[rgb]{%f,%f,%f}%s}}}}%%\n",
                        x, y, QlEPSAttributes::AlignLatexBox(inForce.m_nAlign), size, 1.2f * size, inForce.m_fRed,
                        inForce.m_fGreen, inForce.m_fBlue, body.c_str());
        }
        if (std::fwrite(line.data(), 1, line.size(), m_pLatexFile) != line.size()) {
            m_bFailed = true;
        }
        return;
    }

    std::string escaped;
    EPS::AppendPSString(escaped, text);
    const bool wrote = WriteAttributes(attributes);
    const char* suffix = QlEPSAttributes::AlignSuffix(inForce.m_nAlign);
    std::string out;
    // With suffix "lt", an unrotated text at 10, 20 gives "(Hi) 10 20 talt", and one turned by 30
    // gives "30 (Hi) 10 20 tarlt".
    if (rotated) {
        EPS::Append(out, "%g (%s) %g %g tar%s\n", angle, escaped.c_str(), x, y, suffix);
    } else {
        out += '(';
        out += escaped;
        out += ") ";
        const float at[2] = {x, y};
        EPS::AppendNumbers(out, at, 2, (std::string("ta") + suffix).c_str());
    }
    // The outline strokes the characters in the pattern background colour;
    // the prolog has outline procedures for lc, lt and ct only.
    if (inForce.m_bOutline && QlEPSAttributes::AlignHasOutline(inForce.m_nAlign) && inForce.m_fBackRed >= 0 &&
        inForce.m_fBackGreen >= 0 && inForce.m_fBackBlue >= 0) {
        EPS::Append(out, "%g %g %g sc \n", inForce.m_fBackRed, inForce.m_fBackGreen, inForce.m_fBackBlue);
        if (rotated) {
            EPS::Append(out, "%g(%s) %g %g tar%sh\n", angle, escaped.c_str(), x, y, suffix);
        } else {
            EPS::Append(out, "(%s) %g %g ta%sh\n", escaped.c_str(), x, y, suffix);
        }
    }
    if (wrote) {
        out += "y\n";
    }
    Write(out);
}

// Formats in the C locale, keeps at most 1023 bytes and prints unrotated with a default attribute
// set. A null format prints nothing.
void QlEPSWriter::PrintTextF(float x, float y, const char* format, ...)
{
    if (!format) {
        return;
    }
    std::string text;
    va_list args;
    va_start(args, format);
    EPS::AppendV(text, format, args);
    va_end(args);
    if (text.size() > 1023) {
        text.resize(1023);
    }
    PrintText(x, y, 0, text.c_str(), QlEPSAttributes());
}

void QlEPSWriter::TextBar(const char* word, float x, float y, float h, const char* text,
                          const QlEPSAttributes& attributes)
{
    if (!text || !m_pFile) {
        return;
    }
    std::string escaped;
    EPS::AppendPSString(escaped, text);
    std::string out;
    // "tw" replaces the string by its width, so the word receives x, y, width and minus h: the bar
    // hangs down from y and is as wide as the text in the current font. The colour set here stays
    // in force afterwards.
    EPS::Append(out, "%g %g %g sc\n", EPS::Finite(attributes.m_fRed), EPS::Finite(attributes.m_fGreen),
                EPS::Finite(attributes.m_fBlue));
    EPS::Append(out, " %g %g  (%s) tw %g %s\n", EPS::Finite(x), EPS::Finite(y), escaped.c_str(), -EPS::Finite(h), word);
    Write(out);
}

void QlEPSWriter::FillTextBar(float x, float y, float h, const char* text, const QlEPSAttributes& attributes)
{
    TextBar("rf", x, y, h, text, attributes);
}

void QlEPSWriter::StrokeTextBar(float x, float y, float h, const char* text, const QlEPSAttributes& attributes)
{
    TextBar("rs", x, y, h, text, attributes);
}

void QlEPSWriter::FillTextBox(float x, float y, const char* text, const QlEPSAttributes& attributes)
{
    // Tested before the gsave, so that no empty pair is written. The pair keeps the bar's colour
    // from leaking into later drawing, and the bar is as high as the font size in the attributes.
    if (!text || !m_pFile) {
        return;
    }
    Write("x \n ", 4);
    FillTextBar(x, y, attributes.m_fFontSize, text, attributes);
    Write(" y\n", 3);
}

// ---- Images ----------------------------------------------------------------

void QlEPSWriter::DrawImage(float x, float y, int width, int height, float sx, float sy, int bits, const char* rgb)
{
    if (!rgb || !m_pFile || width <= 0 || height <= 0 || !(bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        return;
    }
    // Rows are padded to whole bytes: five pixels at one bit per component are 15 bits, so 2
    // bytes. The 64-bit arithmetic keeps large sizes from overflowing.
    const unsigned long long rowBytes = (3ull * static_cast<unsigned long long>(width) * bits + 7) / 8;
    const unsigned long long total = rowBytes * static_cast<unsigned long long>(height);
    if (total > (1ull << 40)) {
        return;
    }
    std::string out;
    // The braces matter: the interpreter reads the whole procedure before "exec" runs it, so
    // currentfile then stands at the image data that follows. The matrix flips the rows, mapping
    // the top edge of the unit square to row 0.
    EPS::Append(out, "save\n%g %g translate\n%g %g scale\n/DeviceRGB setcolorspace\n{ << /ImageType 1\n",
                EPS::Finite(x), EPS::Finite(y), EPS::Finite(sx), EPS::Finite(sy));
    EPS::Append(out, "     /Width %d\n     /Height %d\n     /ImageMatrix [ %d 0 0 %d 0 %d ]\n", width, height, width,
                -height, height);
    EPS::Append(out, "     /BitsPerComponent %d\n     /Decode [0 1 0 1 0 1]\n", bits);
    out += "     /DataSource currentfile  /ASCII85Decode filter\n  >> image\n  restore\n} exec\n";
    Write(out);
    m_nA85Column = 0;
    WriteAscii85(reinterpret_cast<const unsigned char*>(rgb), static_cast<size_t>(total));
}

// Breaks the data into lines of 64 characters. A percent sign that would start a line gets a line
// to itself, so no data line begins with "%%" or "%!", which document readers take for structuring
// comments. The column stays 0 in that case, so the next character is tested too.
void QlEPSWriter::PutA85(char c, std::string& out)
{
    out += c;
    if (c == '%' && m_nA85Column == 0) {
        out += '\n';
        return;
    }
    if (++m_nA85Column >= 64) {
        out += '\n';
        m_nA85Column = 0;
    }
}

void QlEPSWriter::WriteAscii85(const unsigned char* data, size_t count)
{
    std::string out;
    // The spare bytes leave room for the group that carries the buffer past 8192, before it is
    // flushed.
    out.reserve(8192 + 16);
    auto flush = [&]() {
        Write(out);
        out.clear();
    };
    size_t i = 0;
    // Four bytes, highest first, form one number written as five base-85 digits from '!' upwards.
    // Bytes 0, 0, 0, 1 give four '!' and a double quote, while four zero bytes shorten to "z".
    for (; i + 4 <= count && !m_bFailed; i += 4) {
        const unsigned int v = (static_cast<unsigned int>(data[i]) << 24) | (static_cast<unsigned int>(data[i + 1]) << 16) |
                               (static_cast<unsigned int>(data[i + 2]) << 8) | data[i + 3];
        if (v == 0) {
            PutA85('z', out);
        } else {
            char digits[5];
            unsigned int rest = v;
            for (int k = 4; k >= 0; --k) {
                digits[k] = static_cast<char>(rest % 85 + 33);
                rest /= 85;
            }
            for (char d : digits) {
                PutA85(d, out);
            }
        }
        if (out.size() >= 8192) {
            flush();
        }
    }
    if (m_bFailed) {
        return;
    }
    // One to three remaining bytes are padded with zeros, and one digit more than their count is
    // written: a single 0xFF gives "rr". The "z" form is not valid for such a group, so a lone
    // zero byte gives "!!".
    const size_t left = count - i;
    if (left > 0) {
        unsigned int v = 0;
        for (size_t k = 0; k < 4; ++k) {
            v = (v << 8) | (k < left ? data[i + k] : 0u);
        }
        char digits[5];
        for (int k = 4; k >= 0; --k) {
            digits[k] = static_cast<char>(v % 85 + 33);
            v /= 85;
        }
        for (size_t k = 0; k <= left; ++k) {
            PutA85(digits[k], out);
        }
    }
    // The end marker is never split over two lines.
    out += "~>\n";
    m_nA85Column = 0;
    flush();
}

}  // namespace Qel
