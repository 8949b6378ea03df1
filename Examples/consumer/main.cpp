// A program of its own that uses the installed libraries: it finds the
// configuration beside them, runs a Boolean operation on two regions and
// keeps a file in a compound file. It reports each step and exits with 1
// when one of them fails.
#include "Algorithm/QlGeneralPolygonClip.h"
#include "Algorithm/QlOpRegions.h"
#include "Base/QlDefine.h"
#include "Base/QlFile.h"
#include "Base/QlRegistry.h"
#include "Base/QlString.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"

#include <cstdio>
#include <cstring>

using namespace Qel;

namespace {

bool Check(bool ok, const char* what)
{
    std::printf("%-4s %s\n", ok ? "ok" : "FAIL", what);
    return ok;
}

bool Configuration()
{
    // "qel.xml" and the files it names lie beside the base library.
    const QlString folder = QlRegistry::XmlPath();
    std::printf("     configuration folder %s\n", folder.Cstr());
    QlString text;
    text.LoadString(52001);  // an id the catalogue holds a text for
    return Check(folder == QlFile::GetModulePath("VrBase") && QlFile::IsExist(folder + "qel.xml"),
                 "qel.xml lies beside libVrBase200.so") &
           Check(qldpi() == 96, "qel.xml read: dpi 96") &
           Check(QlFile::IsExist(QlRegistry::Root().GetSubFileName("resource")) && !text.IsEmpty(),
                 "message catalogue read");
}

bool RegionUnion()
{
    QlPoint2D a[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    QlPoint2D b[] = {{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}};
    int partsA[] = {5}, partsB[] = {5};
    QlPoint2D* points = nullptr;
    int* parts = nullptr;
    int partCount = 0;
    const bool ok = QlOpRegions::Intersects(a, partsA, 1, b, partsB, 1, points, parts, partCount,
                                            QlGeneralPolygonClip::OpUnion) &&
                    partCount == 1 && parts[0] == 9;
    delete[] points;
    delete[] parts;
    return Check(ok, "union of two overlapping squares: one ring of 8 corners");
}

bool CompoundFile()
{
    const QlString path = QlFile::GetTemporaryPath() + "qel-consumer.kdd";
    const char text[] = "kept in a compound file";
    bool written = false;
    {
        QlStorehouse store;
        QlFileLogical* file = nullptr;
        if (store.Create(path, 4096) && store.GetRootFolder()->CreateNewFile("Note", file)) {
            file->Write(text, sizeof text);
            file->Close();
            written = store.Save();
        }
        store.Close(0);
    }
    char back[sizeof text] = {};
    QlStorehouse store;
    QlFileLogical* file = nullptr;
    const bool read = store.Open(path, QlStreamLoad) && store.GetRootFolder()->OpenFile("Note", file) &&
                      file->Read(back, sizeof back) == sizeof back;
    if (file)
        file->Close();
    store.Close(0);
    QlFile::Delete(path);
    return Check(written && read && std::memcmp(back, text, sizeof text) == 0, "compound file saved and read back");
}

}  // namespace

int main()
{
    const bool ok = Configuration() & RegionUnion() & CompoundFile();
    return ok ? 0 : 1;
}
