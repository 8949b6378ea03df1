// The index calls of an ODBC vector dataset: none is served yet.
#include "ODBCEngine/QlODBCSpatialIndex.h"

#include "Base/QlLogFile.h"

namespace Qel {

unsigned char QlODBCSpatialIndex::Unserved() const
{
    QL_LOG(LogError, 24477);
    return false;
}

unsigned char QlODBCSpatialIndex::LibTileSpatialQuery(QlGeometry*, QlArray<int>&, QlMaybeItems&, QlArray<int>&,
                                                      SpatialQueryOption, double)
{
    return Unserved();
}

unsigned char QlODBCSpatialIndex::RTreeSpatialQuery(QlGeometry*, QlArray<int>&, QlMaybeItems&, QlArray<int>&,
                                                    SpatialQueryOption, double)
{
    return Unserved();
}

unsigned char QlODBCSpatialIndex::DynamicSpatialQuery(QlGeometry*, QlArray<int>&, QlMaybeItems&, QlArray<int>&,
                                                      SpatialQueryOption, double)
{
    return Unserved();
}

int QlODBCSpatialIndex::LoadRTreeLeaf(int, QlStream&) { return Unserved(); }
unsigned char QlODBCSpatialIndex::StoreRTreeLeaf(int, QlStream&) { return Unserved(); }
unsigned char QlODBCSpatialIndex::BuildSpatialIndex(QlSpatialIndexInfo&) { return Unserved(); }
unsigned char QlODBCSpatialIndex::ReBuildSpatialIndex() { return Unserved(); }
unsigned char QlODBCSpatialIndex::UpdateSpatialIndex() { return Unserved(); }
unsigned char QlODBCSpatialIndex::DropSpatialIndex() { return Unserved(); }
unsigned char QlODBCSpatialIndex::IsSpatialIndexDirty() { return Unserved(); }
int QlODBCSpatialIndex::GetDirtyRecordCount() { return Unserved(); }

unsigned char QlODBCSpatialIndex::ExtractLeafData(const QlRectUInt&, QlArray<int>&, QlArray<int>&,
                                                  QlArray<QlRectUInt>&, QlArray<int>&, QlArray<QlRectUInt>&,
                                                  unsigned char, double)
{
    return true;
}

}  // namespace Qel
