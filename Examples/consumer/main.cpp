// A program of its own that uses the installed libraries: it finds the
// configuration beside them, runs a Boolean operation on two regions and
// keeps a file in a compound file; built with the topology library, it also
// meets two segments and fills a grid cell, and built with the graphics
// library it fills a palette and asks the graphics manager for its current
// type, built with the exchange libraries it describes an import and sizes
// a raster row, built with the analysis library it buffers a segment, and
// built with the ODBC library it fills a column buffer and is refused a connect. It reports each step and exits with 1 when one of them
// fails.
#include "Algorithm/QlGeneralPolygonClip.h"
#include "Algorithm/QlOpRegions.h"
#include "Base/QlDefine.h"
#include "Base/QlFile.h"
#include "Base/QlRegistry.h"
#include "Base/QlString.h"
#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "CompoundFile/QlStorehouse.h"

#ifdef QL_CONSUMER_TOPOLOGY
#include "Topology/QlTopoGlobalFunctions.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"
#endif

#ifdef QL_CONSUMER_GRAPHICS
#include "Graphics/QlGraphicsManager.h"
#include "Graphics/QlPalette.h"
#endif

#ifdef QL_CONSUMER_EXCHANGE
#include "DataExchange/QlExchangeFile.h"
#include "DataExchange/QlExchangeParams.h"
#include "FileParser/QlFileParseToolkit.h"
#endif

#ifdef QL_CONSUMER_ANALYSIS
#include "Geometry/QlGeoRegion.h"
#include "Operation/QlBuffer.h"
#endif

#ifdef QL_CONSUMER_ODBC
#include "ODBCEngine/QlODBCConnection.h"
#endif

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

#ifdef QL_CONSUMER_TOPOLOGY
bool Topology()
{
    QlPoint2D a1(0, 0), a2(2, 0), b1(1, -1), b2(1, 1), out1, out2;
    double tolerance = 1e-10;
    const bool crossed = QlTopoGlobalFunctions::IntersectLineSectEx(a1, a2, b1, b2, out1, out2, tolerance) == 1 &&
                         out1 == QlPoint2D(1, 0);
    // A grid of about two cells along the longer side of the rectangle,
    // filled with the crossing point.
    QlTopoOperators op;
    TopoGridEnv grid;
    QlRect2D rect(0, 1, 2, 0);
    int one = 1;
    const bool laid = op.IniTopoGridEnv(grid, rect, 2) && op.BuildTopoGrid(grid, &out1, &one, 1, op.GridPoints);
    const int cell = grid.GetCellIndex(out1.x, out1.y);
    const bool filled = laid && cell >= 0 && grid.grid[cell].count == 1 && grid.grid[cell].indexes[0] == 0;
    return Check(crossed && filled, "two segments cross at (1, 0); a grid cell lists the crossing");
}
#endif

#ifdef QL_CONSUMER_GRAPHICS
bool Graphics()
{
    // A palette with a colour twice: the first one is found.
    QlPalette palette;
    palette.SetSize(2);
    palette.Add({255, 128, 0, 0});
    palette.Add({255, 128, 0, 0});
    const bool found = palette.GetSize() == 4 && palette.Find({255, 128, 0, 0}) == 2;
    // No type is current until the application sets one.
    return Check(found && QlGraphicsManager::GetCurGraphicsType() == 0,
                 "a palette finds its first orange; the graphics manager has no current type");
}
#endif

#ifdef QL_CONSUMER_EXCHANGE
bool Exchange()
{
    // A shapefile import that the caller wants as one CAD dataset, and the
    // bytes of a row of 1000 pixels of 64 bits.
    QlImportParams params;
    params.SetFileType(QlFileTypeShape);
    params.SetIsImportAsCADDataset(1);
    params.AddOnePenStyleMapper("ogr-pen-2", "3");
    const QlImportParams copy(params);
    const bool described = QlExchangeFile::IsVectorFileType(copy.GetFileType()) && copy.HasSetImportAsCADDataset() &&
                           copy.GetPenStyleMapper().GetCount() == 1 &&
                           QlFileParseToolkit::GetExtNameByFileType(copy.GetFileType()) == ".shp";
    return Check(described && QlFileParseToolkit::GetWidthBytes(IPF_LONGLONG, 1000) == 8000,
                 "a shapefile import is described; a row of 1000 64-bit pixels takes 8000 bytes");
}
#endif

}  // namespace

#ifdef QL_CONSUMER_ANALYSIS
bool Analysis()
{
    // Flat buffer of a segment: 1 on its left, 2 on its right.
    QlPoint2D segment[] = {{0, 0}, {10, 0}};
    QlGeoRegion buffer;
    const bool ok = QlBuffer::CreateBuffer(segment, 2, 1.0, 2.0, buffer, 3) && buffer.GetArea() > 29.999 &&
                    buffer.GetArea() < 30.001;
    return Check(ok, "two-distance buffer of a segment: a rectangle of area 30");
}
#endif

#ifdef QL_CONSUMER_ODBC
bool Odbc()
{
    // No server needed: a text of the dialect, a column buffer, and a
    // driver that the driver manager does not know.
    QlODBCConnection connection;
    QlColumnBind column(23, 2);
    QlVariant value(QlTime(2024, 1, 2, 3, 4, 5));
    const bool ok = connection.GetDialect().DatabaseList() == "SELECT name FROM master.dbo.sysdatabases" &&
                    column.GetFieldSize() == 16 && column.SetFieldValue(1, value) &&
                    !connection.DriverConnect("No Such Driver", "host", "db", "user", "") &&
                    !connection.IsConnected();
    return Check(ok, "ODBC layer: a dialect text, a timestamp buffer and a refused connect");
}
#endif

int main()
{
    bool ok = Configuration() & RegionUnion() & CompoundFile();
#ifdef QL_CONSUMER_TOPOLOGY
    ok = Topology() & ok;
#endif
#ifdef QL_CONSUMER_GRAPHICS
    ok = Graphics() & ok;
#endif
#ifdef QL_CONSUMER_EXCHANGE
    ok = Exchange() & ok;
#endif
#ifdef QL_CONSUMER_ANALYSIS
    ok = Analysis() & ok;
#endif
#ifdef QL_CONSUMER_ODBC
    ok = Odbc() & ok;
#endif
    return ok ? 0 : 1;
}
