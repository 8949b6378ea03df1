// QlOrcSpatialIndex: the operations that depend on the dataset's index kind:
// builds, rebuilds from the stored parameters, the per-record upkeep and the
// dirty tests.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlException.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeometry.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoDataset = 11003;
const int kMsgAnalysisFailed = 24327;
const int kMsgNoUpkeep = 24336;
const int kMsgRebuildTiles = 29361;
const int kTileOption = 0x10000;

bool IsBuiltKind(int kind) { return kind >= IndexRTree && kind <= IndexDynamicGrid; }

// Whether a build of one kind writes what an index of the other kind keeps:
// the R-tree and the key index share VnKey, every kind its own tables.
bool Overwrites(int built, int held)
{
    const auto keyed = [](int k) { return k == IndexRTree || k == IndexQuadTreeKey; };
    return built == held || (keyed(built) && keyed(held));
}

// What a build may change in the dataset's record besides its own tables.
struct HeldIndex {
    IndexType kind;
    int32_t level;
    QlRect2D bounds;
    QlPoint2D origin;
    double ratio, size1, size2, size3;

    explicit HeldIndex(const QlDatasetVectorInfo& r)
        : kind(r.m_nIndexType), level(r.m_nIndexLevel), bounds(r.m_indexBounds), origin(r.m_gridOrigin),
          ratio(r.m_dGridRatio), size1(r.m_dGridSize1), size2(r.m_dGridSize2), size3(r.m_dGridSize3)
    {
    }
    void Restore(QlDatasetVectorInfo& r) const
    {
        r.SetIndexType(kind);
        r.m_nIndexLevel = level;
        r.m_indexBounds = bounds;
        r.m_gridOrigin = origin;
        r.m_dGridRatio = ratio;
        r.m_dGridSize1 = size1;
        r.m_dGridSize2 = size2;
        r.m_dGridSize3 = size3;
    }
};

}  // namespace

unsigned char QlOrcSpatialIndex::BuildSpatialIndex(QlSpatialIndexInfo& info)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    const int kind = info.m_nIndexType;
    if (!IsBuiltKind(kind))
        return 0;
    QlDatasetVectorInfo& record = *d->GetInfo();
    const HeldIndex held(record);
    bool built = false;
    switch (kind) {
    case IndexRTree:
        built = BuildSpatialIndexRTree(info) != 0;
        break;
    case IndexQuadTreeKey:
        built = BuildSpatialIndexQTree(info) != 0;
        break;
    case IndexLibTile:
        built = BuildSpatialIndexTile(info) != 0;
        break;
    default:
        built = BuildSpatialIndexDynamic(info);
        break;
    }
    if (!built) {
        // A build that failed without writing what the old index keeps
        // leaves that index in use; one over the same data has settled the
        // record itself (the kind it leaves is what the tables still hold).
        if (!Overwrites(kind, held.kind))
            held.Restore(record);
        return 0;
    }
    // Only a built index replaces a tile index, whose option goes with it
    // (an R-tree "build" of points builds nothing and replaces nothing).
    if (kind != IndexLibTile && record.m_nIndexType == kind && d->HasFlag(kTileOption))
        d->UnRegisterOption(kTileOption);
    return 1;
}

unsigned char QlOrcSpatialIndex::ReBuildSpatialIndex()
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    const QlDatasetVectorInfo& record = *d->GetInfo();
    QlSpatialIndexInfo info(record.m_nIndexType);
    // The R-tree's level marks records kept outside its leaves and says
    // nothing of the leaf size: the analysis derives that again.
    info.m_nLeafParameter = record.m_nIndexType == IndexRTree ? -1 : record.m_nIndexLevel;
    info.m_gridOrigin = record.m_gridOrigin;
    info.m_dGridSize1 = record.m_dGridSize1;
    info.m_dGridSize2 = record.m_dGridSize2;
    info.m_dGridSize3 = record.m_dGridSize3;
    info.m_dGridFactor = record.m_dGridRatio;
    if (info.m_nIndexType == IndexLibTile) {
        QL_LOG(LogError, kMsgRebuildTiles);
        return 0;
    }
    if (!QlSpatialIndex::AnalyzeDataset(d, info)) {
        QL_LOG(LogError, kMsgAnalysisFailed);
        return 0;
    }
    return BuildSpatialIndex(info);
}

unsigned char QlOrcSpatialIndex::UpdateSpatialIndex() { return ReBuildSpatialIndex(); }

int QlOrcSpatialIndex::GetDirtyRecordCount()
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    const int kind = d->GetInfo()->m_nIndexType;
    const QlString schema = d->GetSchema();
    QlString sql;
    switch (kind) {
    case IndexRTree:
    case IndexQuadTreeKey: {
        const int type = d->GetType();
        if (type == QlDataset::Point || type == QlDataset::PointZ || type == QlDataset::PointGL ||
            type == QlDataset::Tabular) {
            if (d->m_fieldInfos.GetSize() == 0)
                d->QueryFieldInfos();
            if (d->FindField("vnkey") < 0)
                return 0;
        }
        sql.Format(kind == IndexRTree ? "Select Count(*) from %s.%s Where VnKey>-2"
                                      : "Select Count(*) from %s.%s Where VnKey=0",
                   schema.Cstr(), d->GetTableName().Cstr());
        break;
    }
    case IndexLibTile:
        sql.Format("Select VnRecordCount from %s.%s where VnID=1", schema.Cstr(), d->GetMiniatureDtName().Cstr());
        break;
    default:
        return 0;
    }
    const unsigned int count = connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__);
    return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
}

unsigned char QlOrcSpatialIndex::IsSpatialIndexDirty()
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    const int kind = d->GetInfo()->m_nIndexType;
    if (!IsBuiltKind(kind)) {
        QL_LOG(LogError, kMsgNoUpkeep);
        return 0;
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    const long long objects = d->GetObjectCount();
    const QlString schema = d->GetSchema();
    QlString sql;
    if (kind == IndexRTree || kind == IndexQuadTreeKey) {
        if (objects <= 0)
            return 0;
        return static_cast<double>(GetDirtyRecordCount()) / static_cast<double>(objects) > 0.1 ? 1 : 0;
    }
    if (kind == IndexDynamicGrid) {
        sql.Format("Select count(*) from %s.Vn_GDX_%d", schema.Cstr(), d->GetID());
        return static_cast<long long>(connection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__)) > 3 * objects ? 1
                                                                                                                : 0;
    }
    // Library tiles: tile 1 gathers added and moved records; too many of
    // them over too large a rectangle call for a new build.
    const QlRect2D bounds = d->GetBoundsDirectly();
    const double area = (bounds.right - bounds.left) * (bounds.top - bounds.bottom);
    const QlString tiles = d->GetMiniatureDtName();
    unsigned int tileCount = 0;
    double side[4] = {0, 0, 0, 0};
    int32_t held = 0, first = 1;
    short indicators[5] = {0, 0, 0, 0, 0}, present = 0;
    bool tileOne = true;
    QlOCICursor cursor(connection);
    try {
        cursor.Open();
        sql.Format("Select count(*) from %s.%s", schema.Cstr(), tiles.Cstr());
        cursor.Prepare(sql);
        cursor.DefineByPos(1, &tileCount, 4, &indicators[0], SQLT_INT);
        cursor.Execute(1, __FILE__, __LINE__);
        if (tileCount == 0) {
            cursor.Close();
            return 1;
        }
        sql.Format("Select VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnRecordCount from %s.%s where VnID=:VnID", schema.Cstr(),
                   tiles.Cstr());
        cursor.Prepare(sql);
        cursor.BindByPos(1, &first, 4, &present, SQLT_INT);
        for (int k = 0; k < 4; ++k)
            cursor.DefineByPos(k + 1, &side[k], 8, &indicators[k], SQLT_FLT);
        cursor.DefineByPos(5, &held, 4, &indicators[4], SQLT_INT);
        try {
            cursor.Execute(1, __FILE__, __LINE__);
        } catch (QlCursorDataException&) {
            tileOne = false;  // no tile 1: nothing gathered there
        }
        cursor.Close();
    } catch (QlException&) {
        d->CheckError();
        cursor.Close();
        if (!(d->GetDataSource() && d->GetDataSource()->IsTransStarted()))
            connection->TransRollBack();
        return 0;
    }
    if (!tileOne || indicators[4] < 0)
        return 0;
    for (int k = 0; k < 4; ++k)
        if (indicators[k] < 0)
            side[k] = 0;
    const long long average = objects / static_cast<long long>(tileCount);
    const double tileArea = (side[2] - side[0]) * (side[1] - side[3]);
    return held > average && tileArea > 0.6 * area ? 1 : 0;
}

unsigned char QlOrcSpatialIndex::UpdateIndexItem(int id, int action, QlGeometry* geometry,
                                                 const QlRect2D& oldBounds, const QlRect2D& newBounds)
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    switch (d->GetInfo()->m_nIndexType) {
    case IndexRTree:
        return UpdateRTreeItem(id, action, oldBounds, newBounds);
    case IndexQuadTreeKey:
        return UpdateQTreeIdx(id, action, newBounds);
    case IndexLibTile:
        return UpdateLibVersion(static_cast<unsigned int>(id), geometry ? geometry->GetID() : -1, action, newBounds);
    case IndexDynamicGrid:
        return UpdateDynamicIdx(id, action, geometry) ? 1 : 0;
    default:
        // Without an index nothing is kept.
        QL_LOG(LogError, kMsgNoUpkeep);
        return 0;
    }
}

}  // namespace Qel
