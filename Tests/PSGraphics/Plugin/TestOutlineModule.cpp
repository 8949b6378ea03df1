// A graphics back-end of type 1 for the PostScript device's texts drawn as
// outlines: its device answers GetTextPath with a known outline (a square,
// a curve and points the PostScript device skips) and GetTextExtent with
// (100, 50), and records the font and map mode it was asked with, which
// the test reads through the export TestOutlineLastCall.
#include "Graphics/GraphicsTestObjects.h"
#include "Graphics/QlGraphicsFactory.h"
#include "Graphics/QlGraphicsPlugin.h"

#include <string>

using namespace Qel;

namespace {

std::string g_lastCall;

class OutlineFont : public GraphicsTest::TestFont {
public:
    OutlineFont() { m_nGraphicsType = 1; }
};

class OutlineDevice : public GraphicsTest::TestGraphics {
public:
    OutlineDevice()
    {
        m_nGraphicsType = 1;
        m_pFont = &m_font;
    }
    unsigned char CreateCompatibleGraphics(QlGraphics* reference) override { return reference == nullptr; }
    int SetMapMode(int mode) override
    {
        const int previous = m_nMapMode;
        m_nMapMode = mode;
        return previous;
    }
    int GetTextPath(const QlString& text, int, int, QlFont* font, QlArray<QlPoint>* points,
                    QlArray<unsigned char>* types) override
    {
        g_lastCall = std::string(text.Cstr()) + "|" + (font ? font->GetName().Cstr() : "") + "|" +
                     std::to_string(font ? font->GetHeight() : 0) + "|" + std::to_string(m_nMapMode) + "|" +
                     std::to_string(font ? font->IsUnderline() : 9);
        const struct {
            int x, y;
            unsigned char type;
        } outline[] = {
            {5, 5, 2},                                                       // before any move: skipped
            {10, 10, 6}, {40, 10, 2}, {40, 40, 2}, {10, 40, 2}, {0, 0, 1},  // a square, closed
            {60, 10, 6}, {70, 40, 4}, {90, 40, 4}, {100, 10, 4},            // a curve
            {80, 0, 3},                                                      // an unknown type: skipped
            {60, 10, 2},
        };
        for (const auto& p : outline) {
            points->Add(QlPoint(p.x, p.y));
            types->Add(p.type);
        }
        return points->GetSize();
    }
    QlSize GetTextExtent(const QlString&) override { return QlSize(100, 50); }

private:
    OutlineFont m_font;
};

class OutlineFactory : public QlGraphicsFactory {
public:
    int GetType() override { return 1; }
    QlString GetName() override { return "Test outlines"; }
    QlGraphics* NewGraphics() override { return new OutlineDevice; }
    QlBrush* NewBrush() override { return new GraphicsTest::TestBrush; }
    QlFont* NewFont() override { return new OutlineFont; }
    QlImage* NewImage() override { return new GraphicsTest::TestImage; }
    QlPen* NewPen() override { return new GraphicsTest::TestPen; }
    QlRgn* NewRgn() override { return new GraphicsTest::TestRgn; }
};

}  // namespace

QL_QLX_EXPORT QlGraphicsFactory* CreateGraphicsFactory()
{
    return new OutlineFactory;
}

// "<text>|<face>|<height>|<map mode>|<underline>" of the last GetTextPath.
QL_QLX_EXPORT const char* TestOutlineLastCall()
{
    return g_lastCall.c_str();
}
