// The text operations of the PostScript device: texts as PostScript text
// (the prolog's ta procedures) or as filled outlines from a Windows device,
// with shadow, halo, opaque box, strike-out and underline.
#include "Base/QlTextCodec.h"
#include "Base/QlTextStyle.h"
#include "Base/QlToolkit.h"
#include "Graphics/QlGraphicsManager.h"
#include "QlPSGraphics.h"
#include "QlPSObjects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace Qel {

namespace {

// The converter from a charset to UCS-2 in the machine's byte order, one per
// charset for the process; null when the charset has none.
QlTextCodec* PSUcs2Codec(int charset)
{
    // A codec that failed to open stays in the map closed, so later calls for that charset return
    // null without another attempt.
    static std::map<int, std::unique_ptr<QlTextCodec>> codecs;
    std::unique_ptr<QlTextCodec>& codec = codecs[charset];
    if (!codec) {
        // On a little-endian machine the first byte of a 16-bit 1 is 1. Matching the order here
        // lets PSPlainText copy converted bytes straight into a uint16_t.
        const uint16_t probe = 1;
        unsigned char first;
        std::memcpy(&first, &probe, 1);
        const QlTextCodec::Charset ucs2 = first == 1 ? QlTextCodec::UCS2LECharset : QlTextCodec::UCS2BECharset;
        codec.reset(new QlTextCodec);
        codec->Open(ucs2, static_cast<QlTextCodec::Charset>(charset));
    }
    return codec->IsOpen() ? codec.get() : nullptr;
}

// Whether every character of the text, read in the charset, is one that
// the PostScript Latin fonts show; false when the text cannot be read.
bool PSPlainText(const QlString& text, int charset)
{
    if (text.IsEmpty()) {
        return true;
    }
    // Bytes below 128 are ASCII characters in the single- and multi-byte
    // charsets, except Shift-JIS (yen, overline) and the Unicode forms.
    const bool asciiCharset = charset != QlTextCodec::ShiftJisCharset &&
                              !(charset >= QlTextCodec::UCS2LECharset && charset <= QlTextCodec::UCS4BECharset);
    // Shortcut that avoids a conversion: the first byte of 0x80 or more stops the scan, and the
    // whole text then goes through the codec.
    if (asciiCharset) {
        const char* bytes = text.Cstr();
        int i = 0;
        while (i < text.GetLength() && static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
        }
        if (i == text.GetLength()) {
            return true;
        }
    }
    QlTextCodec* codec = PSUcs2Codec(charset);
    QlString ucs2;
    if (!codec || !codec->Convert(ucs2, text)) {
        return false;
    }
    const char* units = ucs2.Cstr();
    // Takes two bytes at a time and ignores an odd last byte; memcpy is used because the string's
    // bytes need not be aligned for 16-bit reads.
    for (int i = 0; i + 1 < ucs2.GetLength(); i += 2) {
        uint16_t unit;
        std::memcpy(&unit, units + i, 2);
        if (!QlToolkit::IsAscii(unit)) {
            return false;
        }
    }
    return true;
}

// One negative component is enough for the set to count as having no background.
bool PSHasBackground(const QlEPSAttributes& set)
{
    return set.m_fBackRed >= 0 && set.m_fBackGreen >= 0 && set.m_fBackBlue >= 0;
}

// The set in the colour of its pattern background (white when it has none).
QlEPSAttributes PSInBackground(const QlEPSAttributes& set)
{
    if (!PSHasBackground(set)) {
        return set.Color(1, 1, 1);
    }
    return set.Color(set.m_fBackRed, set.m_fBackGreen, set.m_fBackBlue);
}

float PSF(double v)
{
    return static_cast<float>(v);
}

}  // namespace

// Draws a text at a logical position, shadow first, then as outlines or as PostScript text. A
// missing font, one of another back-end or a missing writer draws nothing and still returns 1; 0
// comes only from VectorForm failing to get its Windows device.
unsigned char QlPSGraphics::TextOut(int x, int y, const QlString& text, QlTextStyle)
{
    QlFont* font = m_pFont;
    if (!font || font->GetGraphicsType() != 4) {
        return 1;
    }
    if (!FontSet()) {
        font->Create();
    }
    QlEPSAttributes* set = FontSet();
    if (!set || !m_pWriter) {
        return 1;
    }
    // S refers to the font's own set, not a copy, so what is assigned to it here and in the two
    // forms outlasts the call unless it is put back.
    QlEPSAttributes& S = *set;

    // The shadow is this same method called once more in grey, before the text so that it lies
    // underneath. Clearing the flag first ends the recursion after one level.
    if (font->IsShadow() && m_bTransparent) {
        font->SetShadow(0);
        const QlEPSAttributes saved = S;
        S = S.Color(0.5f, 0.5f, 0.5f).PatternBackground(0.5f, 0.5f, 0.5f);
        // The offset is a thirtieth of the height but at least 7: a height of 300 gives 10, a
        // height of 100 gives 7. The sums are made in 64 bits and clamped, so a position near the
        // int limits cannot wrap.
        const int d = std::max(font->GetHeight() / 30, 7);
        const long long sx = static_cast<long long>(x) + d, sy = static_cast<long long>(y) - d;
        TextOut(static_cast<int>(std::min<long long>(sx, INT_MAX)), static_cast<int>(std::max<long long>(sy, INT_MIN)),
                text, QlTextStyle());
        // The inner call worked on the same set, so the real colours must return before the text
        // itself is drawn.
        S = saved;
        font->SetShadow(1);
    }

    const double X = LPtoDP_X(x), Y = LPtoDP_Y(y);
    if (m_pWriter->IsPathMode()) {
        m_pWriter->EndPath();
    }
    m_pWriter->StartPath();

    const unsigned char strike = font->IsStrikeOut();
    const unsigned char underline = font->IsUnderline();
    // Both flags are off while the forms run, since these draw the bars themselves from the values
    // passed in. VectorForm also reads the font data for its outline font during this time.
    font->SetStrikeOut(0);
    font->SetUnderline(0);

    const double h = std::fabs(static_cast<double>(font->GetHeight()));
    const double w = static_cast<double>(font->GetWidth());
    // The line width follows the font's size: with both ratios 1, a height of 300 and a width of
    // 150 give 10.
    S = S.LineWidth(PSF(std::max(h * m_dCoordRatioX, w * m_dCoordRatioY) / 30));

    bool done = true;
    if (m_bTextToVector) {
        done = VectorForm(X, Y, text, S, strike, underline);
    } else {
        TextForm(X, Y, text, S, strike, underline);
    }

    font->SetStrikeOut(strike);
    font->SetUnderline(underline);
    // TextForm leaves path mode before it prints, so the path is started again for whatever is
    // drawn next.
    if (!m_pWriter->IsPathMode()) {
        m_pWriter->StartPath();
    }
    return done ? 1 : 0;
}

// Moves the origin to the text position, rotates and stretches the coordinate system, prints at
// the origin and then undoes each step. No graphics state is saved, so a transformation added here
// needs its own inverse at the end.
void QlPSGraphics::TextForm(double X, double Y, const QlString& text, QlEPSAttributes& S, bool strike,
                            bool underline)
{
    QlFont* font = m_pFont;
    const bool plain = PSPlainText(text, font->GetCharset());
    // A leading minus marks a set without a font name. The choice depends on whether the Latin
    // fonts can show the text, and it is written to the font's own set.
    if (S.m_szFontName[0] == '-') {
        S = S.Font(plain ? "Times-Roman" : "SimSun", -1);
    }
    // The font keeps its angle in tenths, so 900 becomes a rotation by 90.
    const double A = font->GetAngle() / 10.0;
    QlSize2D E;
    LPtoDP(GetTextExtent(text), E);
    const double Eh = E.cy;

    const float move[6] = {1, 0, 0, 1, PSF(X), PSF(Y)};
    m_pWriter->Concat(move);
    if (A != 0) {
        m_pWriter->Rotate(PSF(A));
    }
    // The horizontal stretch of the font's width; a font without height
    // keeps its natural width.
    const int height = font->GetHeight();
    // A missing width becomes half the height, which is also the width that means no stretch
    // below: height 200 and width 100 give k = 1, width 150 gives 1.5.
    if (font->GetWidth() < 1) {
        font->SetWidth(height / 2);
    }
    double k = height != 0 ? 2.0 * std::fabs(static_cast<double>(font->GetWidth())) / std::fabs(double(height)) : 1.0;
    // A height of 1 with no width gives width 0 and so k = 0, whose inverse at the end would be
    // infinite.
    if (!(k > 0) || !std::isfinite(k)) {
        k = 1.0;
    }
    m_pWriter->Scale(PSF(k), 1);

    const bool halo = font->IsHalo() && m_bTransparent;
    // T is a copy, so the alignment and the halo's outline do not stay in the font's set.
    QlEPSAttributes T = S.TextAlign(14);
    if (halo) {
        T = T.Outline(true);
    }
    m_pWriter->ApplyAttributes(T);
    // The opaque box has to come before the text, or it would cover it.
    if (!m_bTransparent) {
        m_pWriter->FillTextBox(0, 0, text, PSInBackground(T));
    }
    if (m_pWriter->IsPathMode()) {
        m_pWriter->EndPath();
    }
    m_pWriter->PrintText(0, PSF(-Eh / 2), 0, text, QlEPSAttributes());
    // First pass strike-out, second underline. With Eh = 100 they lie at -60 and -95 and are 5
    // thick.
    for (int bar = 0; bar < 2; ++bar) {
        if (!(bar == 0 ? strike : underline)) {
            continue;
        }
        const float at = PSF(bar == 0 ? -Eh * 3 / 5 : -Eh * 19 / 20);
        m_pWriter->FillTextBar(0, at, PSF(Eh / 20), text, T);
        if (halo) {
            m_pWriter->StrokeTextBar(0, at, PSF(Eh / 20), text, PSInBackground(T));
        }
    }
    // The inverses run in reverse order, stretch, rotation, then shift, because each
    // transformation acts inside the ones before it.
    m_pWriter->Scale(PSF(1 / k), 1);
    if (A != 0) {
        m_pWriter->Rotate(PSF(-A));
    }
    const float back[6] = {1, 0, 0, 1, PSF(-X), PSF(-Y)};
    m_pWriter->Concat(back);
}

// Borrows a Windows device to turn the text into outline points, then replays them as a PostScript
// path. It returns false, with nothing drawn, when that device cannot be made.
bool QlPSGraphics::VectorForm(double X, double Y, const QlString& text, QlEPSAttributes& S, bool strike,
                              bool underline)
{
    QlGraphics* windows = QlGraphicsManager::NewGraphics(1);
    if (!windows) {
        return false;
    }
    if (!windows->CreateCompatibleGraphics(nullptr)) {
        delete windows;
        return false;
    }
    QlArray<QlPoint> points;
    QlArray<unsigned char> types;
    QlSize extent;
    if (QlFont* outlineFont = windows->GetCurrentFont()) {
        QlFont::QlFontData data;
        m_pFont->GetFontData(data);
        outlineFont->DeleteObject();
        outlineFont->Create(data);
        const int mapMode = windows->SetMapMode(11);
        windows->GetTextPath(text, 0, 0, outlineFont, &points, &types);
        extent = windows->GetTextExtent(text);
        windows->SetMapMode(mapMode);
    }
    // The points, types and extent are held in local variables by now, so the device can go before
    // drawing starts.
    delete windows;
    QlSize2D E;
    LPtoDP(extent, E);
    const double Ew = E.cx, Eh = E.cy;

    // The box is painted outside the path, which is then started afresh for the outlines.
    if (!m_bTransparent) {
        m_pWriter->EndPath();
        m_pWriter->FillRectangle(PSF(X), PSF(Y), PSF(Ew), PSF(-Eh), PSInBackground(S));
        m_pWriter->StartPath();
    }
    const int n = std::min(points.GetSize(), types.GetSize());
    bool open = false;
    for (int i = 0; i < n; ++i) {
        const QlPoint& p = points[i];
        // The codes are those of a Windows path: 6 moves, 2 draws a line, 4 starts a curve of
        // three points and 1 closes the figure. Points are relative to the text position with y
        // turned over: (10, 20) at X = 100, Y = 500 lands at (110, 480).
        switch (types[i]) {
        case 6:
            if (open) {
                m_pWriter->CloseSubpath();
            }
            m_pWriter->AddMove(PSF(X + p.x), PSF(Y - p.y));
            open = true;
            break;
        case 2:
            if (open) {
                m_pWriter->AddLine(PSF(X + p.x), PSF(Y - p.y));
            }
            break;
        case 4:
            // A curve uses this point and the next two, so one cut short by the end of the arrays
            // is skipped rather than read past them.
            if (open && i + 2 < n) {
                const QlPoint& q = points[i + 1];
                const QlPoint& r = points[i + 2];
                m_pWriter->AddCurve(PSF(X + p.x), PSF(Y - p.y), PSF(X + q.x), PSF(Y - q.y), PSF(X + r.x),
                                    PSF(Y - r.y));
                i += 2;
            }
            break;
        case 1:
            if (open) {
                m_pWriter->CloseSubpath();
                open = false;
            }
            break;
        default:
            break;
        }
    }
    const bool halo = m_pFont->IsHalo() && m_bTransparent;
    // Painting uses up the current path in PostScript; the saved state brings it back for the
    // second pass in the background colour.
    if (halo) {
        m_pWriter->GSave();
    }
    m_pWriter->UsePath(0, S);
    if (halo) {
        m_pWriter->GRestore();
        m_pWriter->UsePath(2, PSInBackground(S));
    }
    m_pWriter->EndPath();
    for (int bar = 0; bar < 2; ++bar) {
        if (!(bar == 0 ? strike : underline)) {
            continue;
        }
        const float at = PSF(bar == 0 ? Y - Eh * 3 / 5 : Y - Eh);
        m_pWriter->FillRectangle(PSF(X), at, PSF(Ew), PSF(Eh / 20), S);
        if (halo) {
            m_pWriter->DrawRectangle(PSF(X), at, PSF(Ew), PSF(Eh / 20), PSInBackground(S));
        }
    }
    m_pWriter->StartPath();
    return true;
}

int QlPSGraphics::DrawText(const QlRect&, const QlString&, int)
{
    return 0;
}

int QlPSGraphics::GetTextAlign() const
{
    return 0;
}

int QlPSGraphics::SetTextAlign(int code)
{
    // The cast also fails for a null font, which is then left alone.
    if (auto* font = dynamic_cast<QlPSFont*>(m_pFont)) {
        if (QlEPSAttributes* set = font->EnsureSet()) {
            *set = set->TextAlign(15);
        }
    }
    return code;
}

// Estimates the size without font metrics: bytes in the longest line times the width, lines times
// the height. For height 20, no width and the text ab, CR, LF, cde this is 3 * 10 by 2 * 20, so 30
// by 40 before the conversion to logical units. An empty text still has the height of one line.
QlSize QlPSGraphics::GetTextExtent(const QlString& text)
{
    long long h = 0, w = 0;
    if (m_pFont) {
        // Widened before the absolute value is taken, because the lowest int has no positive
        // counterpart.
        h = std::llabs(static_cast<long long>(m_pFont->GetHeight()));
        w = m_pFont->GetWidth() < 1 ? h / 2 : m_pFont->GetWidth();
    }
    // Lines end at each carriage return, a line feed after it dropped.
    long long longest = 0, line = 0, lines = 1;
    const char* s = text.Cstr();
    const int n = text.GetLength();
    for (int i = 0; i < n; ++i) {
        if (s[i] == '\r') {
            longest = std::max(longest, line);
            line = 0;
            ++lines;
            if (i + 1 < n && s[i + 1] == '\n') {
                ++i;
            }
        } else {
            ++line;
        }
    }
    longest = std::max(longest, line);
    auto fit = [](long long v) { return static_cast<int>(std::min<long long>(v, INT_MAX)); };
    const double cx = static_cast<double>(longest) * static_cast<double>(w);
    const double cy = static_cast<double>(lines) * static_cast<double>(h);
    QlSize size(fit(cx >= double(INT_MAX) ? INT_MAX : static_cast<long long>(cx)),
                fit(cy >= double(INT_MAX) ? INT_MAX : static_cast<long long>(cy)));
    DPtoLP(size);
    return size;
}

}  // namespace Qel
