// A first tour of the libraries. Each step prints what it did and checks the
// results of its calls; the program exits with 1 when one of them failed.
//
//   1. text       QlString: trimming, formatting and splitting, numbers in
//                 the C locale whatever the process locale
//   2. containers QlDict (ordered by key) and QlContainer (a ring that
//                 overwrites its oldest element)
//   3. settings   "qel.xml" and the message catalogue beside libVrBase200.so
//   4. time       QlTime: a count of days since 1899-12-30 00:00
//   5. streams    QlMemoryStream: one binary form for every value
//   6. xml        QlMarkup: building a document and reading it back
//   7. geometry   measures, point-in-region and a union of two regions
//   8. compound   QlStorehouse: folders and files inside one disk file
#include "Algorithm/QlGeneralPolygonClip.h"
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlArray.h"
#include "Base/QlContainer.h"
#include "Base/QlDefine.h"
#include "Base/QlDict.h"
#include "Base/QlFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlRegistry.h"
#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Qel;

namespace {

int g_failures = 0;

// Reports a call that failed; true when it succeeded.
bool Check(bool ok, const char* call)
{
    if (!ok) {
        std::printf("           FAILED: %s\n", call);
        ++g_failures;
    }
    return ok;
}

void Text()
{
    QlString name("  Road network  ");
    name.TrimLeft().TrimRight();
    QlString line;
    line.Format("%s,%d,%.3f", name.Cstr(), 42, 1.5);
    QlArray<QlString> parts;
    const int n = line.Split(parts, ",", true);
    std::printf("1 text:       '%s' splits at ',' into %d parts:", line.Cstr(), n);
    for (int i = 0; i < n; ++i)
        std::printf(" [%s]", parts[i].Cstr());
    std::printf("\n             the parts as numbers: %d and %g; 255 in base 16 is %s\n", parts[1].ToInt(),
                parts[2].ToDouble(), QlString::From(255, 16).Cstr());
}

void Containers()
{
    QlDict<QlString, int> lengths;
    lengths["road"] = 4;
    lengths["bridge"] = 6;
    lengths["canal"] = 5;
    std::printf("2 containers: a dictionary walks its keys in order:");
    for (auto pos = lengths.GetStartPosition(); !lengths.IsEOF(pos);) {
        QlString key;
        int value;
        lengths.GetNextAssoc(pos, key, value);
        std::printf(" %s=%d", key.Cstr(), value);
    }
    QlContainer<int> ring;
    ring.SetCapacity(3);
    for (int i = 1; i <= 5; ++i)
        ring.Add(i);
    std::printf("\n             a ring of 3 given 1 to 5 keeps %d %d %d (newest first)\n", ring[0], ring[1], ring[2]);
}

void Settings()
{
    // The configuration is found beside the base library (or in its parent
    // folder); it names the message catalogue and the EPS font map.
    const QlString folder = QlRegistry::XmlPath();
    const QlString catalogue = QlRegistry::Root().GetSubFileName("resource");
    std::printf("3 settings:   qel.xml read from %s: dpi %d\n", folder.Cstr(), qldpi());
    Check(QlFile::IsExist(folder + "qel.xml"), "qel.xml beside the library");
    std::printf("             message catalogue %s\n", catalogue.Cstr());
    Check(QlFile::IsExist(catalogue), "the message catalogue named by qel.xml");
}

void Time()
{
    const QlTime origin(0.0);
    const QlTime t(2008, 1, 1, 12, 0, 0);
    std::printf("4 time:       day 0 is %s; %s is day %.1f\n", origin.Format("%Y-%m-%d %H:%M").Cstr(),
                t.Format("%Y-%m-%d %H:%M").Cstr(), t.GetTime());
}

void Streams()
{
    QlMemoryStream out;
    if (!Check(out.Open(QlStreamStore, 64), "QlMemoryStream::Open(QlStreamStore)"))
        return;
    out << QlPoint2D(116.39, 39.91) << QlString("Beijing") << 2008;
    const unsigned long long bytes = out.GetLength();
    unsigned char* data = nullptr;
    unsigned int size = 0;
    out.TakeBuffer(data, size);
    out.Close();

    QlMemoryStream in;
    QlPoint2D p;
    QlString city;
    int year = 0;
    if (Check(in.Open(QlStreamLoad, static_cast<unsigned int>(bytes), data), "QlMemoryStream::Open(QlStreamLoad)")) {
        in >> p >> city >> year;
        Check(in.GetStatus() == QlStreamOK, "reading the stream back");
        in.Close();
    }
    qlfree(reinterpret_cast<void**>(&data));
    std::printf("5 streams:    a point, a text and an integer take %llu bytes; read back: (%.2f, %.2f) %s %d\n", bytes,
                p.x, p.y, city.Cstr(), year);
}

void Xml()
{
    QlMarkup xml;
    Check(xml.AddElem("Layer") && xml.SetAttrib("name", "Beijing") && xml.AddChildElem("Feature", "Tiananmen") &&
              xml.AddChildElem("Feature", "Forbidden City"),
          "building the document");
    QlMarkup reread(xml.GetDoc().c_str());
    Check(reread.FindElem("Layer"), "finding <Layer>");
    int features = 0;
    while (reread.FindChildElem("Feature"))
        ++features;
    std::printf("6 xml:        %zu bytes read back as <%s name=\"%s\"> with %d features\n", xml.GetDoc().size(),
                reread.GetTagName().c_str(), reread.GetAttrib("name").c_str(), features);
}

// Area of a closed ring (shoelace formula), positive when counter-clockwise.
double RingArea(const QlPoint2D* points, int count)
{
    double twice = 0;
    for (int i = 0; i + 1 < count; ++i)
        twice += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
    return twice / 2;
}

void Geometry()
{
    // Two 10 x 10 squares, the second moved by (5, 5): they share a 5 x 5 square.
    QlPoint2D a[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    QlPoint2D b[] = {{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}};
    std::printf("7 geometry:   a 10 x 10 square has perimeter %.1f; (5, 5) is inside: %s, (15, 5) is inside: %s\n",
                QlOpLines::Length(a, 5), QlRelPointRegion::IsWithin(QlPoint2D(5, 5), a, 5, nullptr, 1) ? "yes" : "no",
                QlRelPointRegion::IsWithin(QlPoint2D(15, 5), a, 5, nullptr, 1) ? "yes" : "no");

    int partsA[] = {5}, partsB[] = {5};
    QlPoint2D* points = nullptr;
    int* parts = nullptr;
    int partCount = 0;
    if (Check(QlOpRegions::Intersects(a, partsA, 1, b, partsB, 1, points, parts, partCount,
                                      QlGeneralPolygonClip::OpUnion),
              "QlOpRegions::Intersects(OpUnion)")) {
        // 100 + 100 - 25 = 175; the outline has 8 corners, 9 points with the closing one.
        std::printf("             their union: %d ring of %d corners, area %.1f, outline %.1f\n", partCount,
                    parts[0] - 1, std::fabs(RingArea(points, parts[0])), QlOpLines::Length(points, parts[0]));
    }
    delete[] points;
    delete[] parts;
}

void Compound()
{
    const QlString path = QlFile::GetTemporaryPath() + "quickstart.kdd";
    const char text[] = "road 1; road 2";
    {
        QlStorehouse store;
        if (!Check(store.Create(path, 8192), "QlStorehouse::Create"))
            return;
        QlFolder* folder = nullptr;
        QlFileLogical* file = nullptr;
        if (Check(store.GetRootFolder()->CreateFolder("Layers", folder), "QlFolder::CreateFolder(\"Layers\")") &&
            Check(folder->CreateNewFile("Roads", file), "QlFolder::CreateNewFile(\"Roads\")")) {
            file->Write(text, sizeof text);
            file->Close();
        }
        Check(store.Save(), "QlStorehouse::Save");
        store.Close(0);  // saved already
    }
    QlStorehouse store;
    QlFileLogical* file = nullptr;
    char back[sizeof text] = {};
    if (Check(store.Open(path, QlStreamLoad), "QlStorehouse::Open(QlStreamLoad)")) {
        QlFolder* folder = store.GetRootFolder()->GetSubFolder("Layers");
        if (Check(folder && folder->OpenFile("Roads", file), "opening Layers/Roads")) {
            Check(file->Read(back, sizeof back) == sizeof back && std::strcmp(back, text) == 0,
                  "reading Layers/Roads back");
            file->Close();
        }
        store.Close(0);
    }
    std::printf("8 compound:   %s saved, reopened: Layers/Roads holds \"%s\"\n", path.Cstr(), back);
    QlFile::Delete(path);
}

}  // namespace

int main()
{
    Text();
    Containers();
    Settings();
    Time();
    Streams();
    Xml();
    Geometry();
    Compound();
    if (g_failures)
        std::printf("%d calls failed\n", g_failures);
    return g_failures ? 1 : 0;
}
