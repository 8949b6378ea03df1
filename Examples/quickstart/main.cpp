// A first tour of the library: text, configuration, time, binary streams,
// XML, geometry on point arrays and a compound file.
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
#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"

#include <cstdio>
#include <cstring>

using namespace Qel;

namespace {

void Strings()
{
    QlString name("  Road network  ");
    name.TrimLeft().TrimRight();
    QlString line;
    line.Format("%s,%d,%.3f", name.Cstr(), 42, 1.5);
    QlArray<QlString> parts;
    const int n = line.Split(parts, ",", true);
    std::printf("text:      '%s' splits into %d parts:", line.Cstr(), n);
    for (int i = 0; i < n; ++i)
        std::printf(" [%s]", parts[i].Cstr());
    std::printf("; %d + %g, 255 is %s\n", parts[1].ToInt(), parts[2].ToDouble(), QlString::From(255, 16).Cstr());

    QlDict<QlString, int> lengths;
    for (int i = 0; i < n; ++i)
        lengths[parts[i]] = parts[i].GetLength();
    std::printf("ordered:  ");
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
    std::printf("; a ring of 3 keeps %d %d %d\n", ring[0], ring[1], ring[2]);
}

void ConfigurationAndTime()
{
    QlString message;
    message.LoadString(52001);
    std::printf("config:    dpi %d; message 52001 reads \"%s\"\n", qldpi(), message.Cstr());
    const QlTime t(2008, 1, 1, 12, 0, 0);
    std::printf("time:      %s is day %.1f\n", t.Format("%Y-%m-%d %H:%M:%S").Cstr(), t.GetTime());
}

void StreamsAndXml()
{
    QlMemoryStream out;
    out.Open(QlStreamStore, 64);
    out << QlPoint2D(116.39, 39.91) << QlString("Beijing") << 2008;
    const unsigned long long bytes = out.GetLength();
    unsigned char* data = nullptr;
    unsigned int size = 0;
    out.TakeBuffer(data, size);
    out.Close();

    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(bytes), data);
    QlPoint2D p;
    QlString city;
    int year = 0;
    in >> p >> city >> year;
    in.Close();
    qlfree(reinterpret_cast<void**>(&data));
    std::printf("stream:    %llu bytes read back as (%.2f, %.2f) %s %d\n", bytes, p.x, p.y, city.Cstr(), year);

    QlMarkup xml;
    xml.AddElem("Layer");
    xml.SetAttrib("name", city.Cstr());
    xml.AddChildElem("Feature", "Tiananmen");
    xml.AddChildElem("Feature", "Forbidden City");
    QlMarkup reread(xml.GetDoc().c_str());
    reread.FindElem("Layer");
    int features = 0;
    while (reread.FindChildElem("Feature"))
        ++features;
    std::printf("xml:       <%s name=\"%s\"> with %d features, %zu bytes\n", reread.GetTagName().c_str(),
                reread.GetAttrib("name").c_str(), features, xml.GetDoc().size());
}

void Geometry()
{
    const QlPoint2D square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    std::printf("geometry:  perimeter %.1f; (5, 5) inside: %d; (15, 5) inside: %d\n", QlOpLines::Length(square, 5),
                QlRelPointRegion::IsWithin(QlPoint2D(5, 5), square, 5, nullptr, 1),
                QlRelPointRegion::IsWithin(QlPoint2D(15, 5), square, 5, nullptr, 1));

    // Union of two overlapping squares: one ring of 8 corners (9 points, closed).
    QlPoint2D a[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    QlPoint2D b[] = {{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}};
    int partsA[] = {5}, partsB[] = {5};
    QlPoint2D* out = nullptr;
    int* outParts = nullptr;
    int outCount = 0;
    if (QlOpRegions::Intersects(a, partsA, 1, b, partsB, 1, out, outParts, outCount, 2))
        std::printf("regions:   union of two overlapping squares has %d ring of %d points, outline %.1f\n", outCount,
                    outParts[0], QlOpLines::Length(out, outParts[0]));
    delete[] out;
    delete[] outParts;
}

void CompoundFile()
{
    const QlString path = QlFile::GetTemporaryPath() + "quickstart.kdd";
    {
        QlStorehouse store;
        if (!store.Create(path, 8192)) {
            std::printf("compound:  cannot create %s\n", path.Cstr());
            return;
        }
        QlFolder* folder = nullptr;
        QlFileLogical* file = nullptr;
        store.GetRootFolder()->CreateFolder("Layers", folder);
        folder->CreateNewFile("Roads", file);
        const char text[] = "road 1; road 2";
        file->Write(text, sizeof text);
        file->Close();
        store.Save();
        store.Close(0);
    }
    QlStorehouse store;
    store.Open(path, QlStreamLoad);
    QlFileLogical* file = nullptr;
    char back[32] = {};
    QlFolder* folder = store.GetRootFolder()->GetSubFolder("Layers");
    if (folder && folder->OpenFile("Roads", file))
        file->Read(back, sizeof back - 1);
    std::printf("compound:  %s holds Layers/Roads = \"%s\"\n", path.Cstr(), back);
    if (file)
        file->Close();
    store.Close(0);
    QlFile::Delete(path);
}

}  // namespace

int main()
{
    Strings();
    ConfigurationAndTime();
    StreamsAndXml();
    Geometry();
    CompoundFile();
    return 0;
}
