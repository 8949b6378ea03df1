// One map-like scene drawn twice through the graphics manager: by the
// Windows back-end (type 1) into an image written as PNG, and by the
// PostScript back-end (type 4) into an EPS document. Regions with hatches,
// roads with dashes, labels and a small image; the PNG is read back and
// compared with the image drawn. Exits with 1 when a step fails.
//
// The PostScript device keeps PostScript's axis (y up) and takes a logical
// unit as a tenth of a millimetre, so the scene is given to it with y
// counted from the bottom, and the EPS is 40 x 30 mm: rendered at 254 dpi it
// has the PNG's 400 x 300 pixels. (At 72 dpi its hatches, lines 0.1 mm wide
// and 0.2 mm apart, are finer than a pixel and come out solid.)
//
//   drawing [output folder]    writes drawing.png and drawing.eps there
#include "Base/QlDefine.h"
#include "Base/QlString.h"
#include "FileParser/QlFileRasterPng.h"
#include "Geometry/QlImgScanline.h"
#include "Graphics/QlGraphics.h"
#include "Graphics/QlGraphicsManager.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Qel;

namespace {

template <class T>
struct Deleter {
    void operator()(T* p) const { delete p; }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter<T>>;

bool Check(bool ok, const char* what)
{
    std::printf("%-40s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

constexpr int kMapWidth = 400;
constexpr int kMapHeight = 300;

// The scene in logical units of a 400 x 300 map, y down; with yUp set it is
// given to the device with y counted from the bottom instead.
bool DrawScene(QlGraphics& d, int type, bool yUp)
{
    bool ok = true;
    auto Y = [yUp](int y) { return yUp ? kMapHeight - y : y; };
    Owned<QlPen> pen(QlGraphicsManager::NewPen(type));
    Owned<QlBrush> brush(QlGraphicsManager::NewBrush(type));
    Owned<QlFont> font(QlGraphicsManager::NewFont(type));
    if (!pen || !brush || !font)
        return false;
    QlPen* oldPen = d.SelectPen(pen.get());
    QlBrush* oldBrush = d.SelectBrush(brush.get());
    QlFont* oldFont = d.SelectFont(font.get());

    // A lake and a forest: solid and hatched regions with outlines.
    // An object created again is selected again, which every back-end
    // follows (the Windows device also follows a current object made again).
    auto usePen = [&](int style, int width, unsigned colour) {
        ok &= pen->Create(style, width, colour, 0, 0) != 0;
        d.SelectPen(pen.get());
    };
    auto useBrush = [&](int style, unsigned colour) {
        ok &= brush->Create(style, colour, 255, 0, QlSize(), nullptr) != 0;
        d.SelectBrush(brush.get());
    };
    usePen(0, 2, QlRGB(30, 60, 120));
    useBrush(0, QlRGB(150, 190, 235));
    const QlPoint lake[] = {QlPoint(40, Y(60)), QlPoint(150, Y(40)), QlPoint(190, Y(120)), QlPoint(90, Y(170)),
                            QlPoint(30, Y(130))};
    ok &= d.Polygon(lake, 5) != 0;
    usePen(0, 1, QlRGB(20, 90, 20));
    useBrush(4, QlRGB(20, 120, 20));  // a diagonal cross
    d.SetBackMode(1);
    ok &= d.Rectangle(230, Y(30), 370, Y(140)) != 0;
    useBrush(6, QlRGB(160, 120, 40));  // horizontal lines
    ok &= d.Ellipse(240, Y(170), 360, Y(260)) != 0;

    // Roads: a wide casing and a dashed centre line.
    const QlPoint road[] = {QlPoint(10, Y(280)), QlPoint(120, Y(220)), QlPoint(220, Y(160)), QlPoint(390, Y(150))};
    usePen(0, 7, QlRGB(90, 90, 90));
    ok &= d.Polyline(road, 4) != 0;
    usePen(1, 1, QlRGB(250, 220, 60));
    ok &= d.Polyline(road, 4) != 0;

    // Labels.
    ok &= font->Create(QlString("DejaVu Sans"), 18, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, QlTextCodec::UTF8Charset) != 0;
    d.SelectFont(font.get());
    d.SetForeColor(QlRGB(10, 10, 60));
    d.SetTextAlign(4);  // baseline centre
    ok &= Check(d.TextOut(110, Y(105), QlString("Lake"), QlTextStyle()) != 0, "  a label");
    ok &= d.TextOut(300, Y(90), QlString("Forest"), QlTextStyle()) != 0;
    d.SetTextAlign(0);

    // A small image: a 16 x 16 legend swatch of 24-bit rows (blue, green,
    // red) stretched onto the map. The Windows device reads the rows bottom
    // up (a device-independent bitmap of positive height), the PostScript
    // device top down, placing the image by its lower left corner.
    std::vector<unsigned char> bits(16 * 48);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            unsigned char* px = &bits[size_t(yUp ? 15 - y : y) * 48 + size_t(x) * 3];
            px[0] = 128, px[1] = static_cast<unsigned char>(y * 16), px[2] = static_cast<unsigned char>(x * 16);
        }
    QlImage::QlImageData data;
    data.m_nWidth = 16;
    data.m_nHeight = 16;
    data.m_nWidthBytes = 48;
    data.m_btPlanes = 1;
    data.m_btBitsPixel = 24;
    data.m_pBits = bits.data();
    ok &= Check(d.StretchImage(10, yUp ? Y(10 + 24) : 10, 24, 24, 0, 0, 16, 16, data) != 0, "  the image");

    d.SelectPen(oldPen);
    d.SelectBrush(oldBrush);
    d.SelectFont(oldFont);
    return ok;
}

// The PNG read back: its size and every pixel as the canvas holds it (the
// rows are blue, green, red).
bool ReadBack(const std::string& path, QlImage& canvas, int width, int height)
{
    QlFileRasterPng reader;
    if (!reader.OpenForRead(QlString(path.c_str())) || reader.GetWidth() != width || reader.GetHeight() != height ||
        !reader.BeginRead(1))
        return false;
    int differ = 0;
    for (int y = 0; y < height; ++y) {
        QlImgScanline line;
        line.SetWidthBytes(width * 3);
        if (!reader.ReadScanLine(line, y, 1))
            return false;
        const unsigned char* p = line.GetData();
        for (int x = 0; x < width; ++x) {
            const unsigned c = canvas.GetPixel(x, y);
            differ += p[3 * x] != QlBLUEVAL(c) || p[3 * x + 1] != QlGREENVAL(c) || p[3 * x + 2] != QlREDVAL(c);
        }
    }
    reader.EndRead();
    reader.Close();
    return differ == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    bool ok = Check(QlGraphicsManager::GetGraphicsCount() >= 2, "both back-ends loaded");
    if (!ok)
        return 1;

    // 1. The Windows back-end into a 32-bit image, written as PNG.
    {
        Owned<QlGraphics> d(QlGraphicsManager::NewGraphics(1));
        ok &= Check(d && d->CreateCompatibleGraphics(nullptr), "a Windows device");
        Owned<QlImage> canvas(QlGraphicsManager::NewImage(1));
        if (d && canvas && canvas->Create(kMapWidth, kMapHeight, 1, 32, QlPalette(), nullptr)) {
            QlImage* old = d->SelectImage(canvas.get());
            Owned<QlBrush> white(QlGraphicsManager::NewBrush(1));
            Owned<QlPen> none(QlGraphicsManager::NewPen(1));
            white->Create(0, QlRGB(255, 255, 255), 255, 0, QlSize(), nullptr);
            none->Create(5, 1, 0, 0, 0);
            QlBrush* b = d->SelectBrush(white.get());
            QlPen* p = d->SelectPen(none.get());
            d->Rectangle(0, 0, 401, 301);
            d->SelectBrush(b);
            d->SelectPen(p);
            d->SetLineSmoothingMode(1);
            ok &= Check(DrawScene(*d, 1, false), "the scene through NewGraphics(1)");
            QlFileRasterPng png;
            ok &= Check(png.OutputDirect(QlString((folder + "/drawing.png").c_str()), canvas.get()) != 0,
                        "drawing.png written");
            ok &= Check(ReadBack(folder + "/drawing.png", *canvas, kMapWidth, kMapHeight), "drawing.png read back");
            d->SelectImage(old);
        } else {
            ok = Check(false, "a 400 x 300 image");
        }
    }

    // 2. The PostScript back-end into an EPS document of the same map, y up.
    {
        Owned<QlGraphics> d(QlGraphicsManager::NewGraphics(4));
        ok &= Check(d != nullptr, "a PostScript device");
        if (d) {
            const QlString path((folder + "/drawing.eps").c_str());
            QlGraphics::QlGraphicsData data;
            data.m_nWidth = kMapWidth;
            data.m_nHeight = kMapHeight;
            data.m_nDeviceKind = 5;
            data.m_pDevice = const_cast<QlString*>(&path);
            d->SetGraphicsData(data);
            ok &= Check(DrawScene(*d, 4, true), "the scene through NewGraphics(4)");
        }
    }
    return ok ? 0 : 1;
}
