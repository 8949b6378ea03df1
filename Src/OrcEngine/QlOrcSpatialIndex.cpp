// QlOrcSpatialIndex: the object, dropping an index and the index parameters
// in the register.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlLogFile.h"
#include "Engine/QlDataSource.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoDataset = 11003;
const int kMsgTileOptionKept = 24328;

}  // namespace

QlOrcSpatialIndex::~QlOrcSpatialIndex() = default;

// Logs on each call without a dataset, so callers call it once, keep the pointer and just return
// on null.
QlOrcDatasetVector* QlOrcSpatialIndex::Target() const
{
    if (!m_pDataset)
        QL_LOG(LogError, kMsgNoDataset);
    return m_pDataset;
}

// Target is called only for its log record; the answer is 0 with or without a dataset.
unsigned char QlOrcSpatialIndex::StatisticIndex(QlDataSource*)
{
    Target();
    return 0;
}

unsigned char QlOrcSpatialIndex::DropSpatialIndex()
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    // The option goes first: if it cannot be unregistered, the register row and the record still
    // name the tile index.
    if (d->GetInfo()->m_nIndexType == IndexLibTile && !d->UnRegisterOption(0x10000)) {
        QL_LOG(LogError, kMsgTileOptionKept);
        return 0;
    }
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    // The binds hold the addresses of these locals, which must therefore stay in scope until
    // ExecUpdate returns.
    int32_t kind = IndexNone, id = d->GetID();
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &kind, "VnIndexType"));
    binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &id, "VnDatasetID"));
    QlString sql;
    sql.Format("update %s.VnRegister set VnIndexType = :VnIndexType,VndynamicIndex = 0  where VndatasetID = "
               ":VnDatasetID ",
               d->GetSchema().Cstr());
    if (!connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 1))
        return 0;
    // The record in memory changes only after the register row did, so a failed update leaves both
    // on the old kind.
    d->GetInfo()->SetIndexType(IndexNone);
    return 1;
}

unsigned char QlOrcSpatialIndex::SaveIndexInfo()
{
    QlOrcDatasetVector* d = Target();
    if (!d)
        return 0;
    QlOCIConnection* connection = d->GetConnection();
    if (!connection)
        return 0;
    const QlDatasetVectorInfo& info = *d->GetInfo();
    const QlString schema = d->GetSchema();
    int32_t id = d->GetID();
    QlArray<QlOCIBind> binds;
    QlString sql;
    unsigned char saved = 0;
    // The grid touches only VnDynamicIndex, leaving the row's type, bounds and level as they were.
    // The other branch writes those and resets VnDynamicIndex to 0, so a saved kind of another
    // sort ends the grid's mark.
    if (info.m_nIndexType == IndexDynamicGrid) {
        int32_t five = IndexDynamicGrid;
        binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &five, "VnDynamicIndex"));
        binds.Add(QlOCIBind(0, SQLT_INT, 2, 4, nullptr, &id, "VnDatasetID"));
        sql.Format("update %s.vnregister set VnDynamicIndex = :VnDynamicIndex where VnDatasetID=:VnDatasetID",
                   schema.Cstr());
        saved = connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, 0);
    } else {
        int32_t kind = info.m_nIndexType, level = info.m_nIndexLevel;
        double left = info.m_indexBounds.left, right = info.m_indexBounds.right, top = info.m_indexBounds.top,
               bottom = info.m_indexBounds.bottom;
        // Positions 1 to 7 follow the order of the placeholders in the statement below; a column
        // added there needs its bind at the same place.
        binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &kind, "VnIndextype"));
        binds.Add(QlOCIBind(0, SQLT_FLT, 2, 8, nullptr, &left, "VnIndexLeft"));
        binds.Add(QlOCIBind(0, SQLT_FLT, 3, 8, nullptr, &right, "VnIndexRight"));
        binds.Add(QlOCIBind(0, SQLT_FLT, 4, 8, nullptr, &top, "VnIndexTop"));
        binds.Add(QlOCIBind(0, SQLT_FLT, 5, 8, nullptr, &bottom, "VnIndexBottom"));
        binds.Add(QlOCIBind(0, SQLT_INT, 6, 4, nullptr, &level, "VnIndexLevel"));
        binds.Add(QlOCIBind(0, SQLT_INT, 7, 4, nullptr, &id, "VnDatasetID"));
        sql.Format("update %s.vnregister set VnIndextype =:VnIndextype ,VnIndexLeft=:VnIndexLeft,"
                   "VnIndexRight=:VnIndexRight,VnIndexTop=:VnIndexTop,VnIndexBottom=:VnIndexBottom, "
                   "VnIndexLevel=:VnIndexLevel,VnDynamicIndex =0 where VnDatasetID=:VnDatasetID ",
                   schema.Cstr());
        const QlDataSource* source = d->GetDataSource();
        // An open transaction keeps the update pending for its owner to settle. Without one, or
        // without a data source, the update is committed at once.
        const unsigned char commit = source && source->IsTransStarted() ? 0 : 1;
        saved = connection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, commit);
    }
    // The modified flag is cleared only past this point, so a failed save still counts as unsaved.
    if (!saved)
        return 0;
    d->SetModifiedFlag(0);
    return 1;
}

}  // namespace Qel
