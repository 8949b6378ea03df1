// QlOrcDataSource: reading the vector register into closed dataset objects,
// placed in the data source's list or under the dataset they belong to.
#include "OrcEngine/QlOrcDataSource.h"

#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetTopo.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <cctype>
#include <memory>

namespace Qel {

using namespace Oci;

namespace {

// One fetched row of VnRegister with its indicators.
struct RegisterRow {
    int32_t id, type, records, indexLevel, ltUser, lockedUser, state, option, codec, maxGeoSize, onceFetch,
        optimizeCount, indexType, parentID, dynamicIndex;
    double bounds[4], indexBounds[4], minZ, maxZ, dangle, fuzzy, grain, snap, smallPolygon, optimizeRatio,
        tinTolerance;
    char name[65], table[65], indexTable[65], description[257], isSub[3];
    short ind[37];
};

// The identifier after "LIB_VNDATASET_": digits only, at least one; -1
// otherwise.
int TileParentID(const QlString& upper)
{
    const QlString digits = upper.Mid(14);
    if (digits.IsEmpty() || digits.GetLength() > 9)
        return -1;
    for (int i = 0; i < digits.GetLength(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(digits[i])))
            return -1;
    return digits.ToInt();
}

}  // namespace

unsigned char QlOrcDataSource::OpenRegister50() { return ReadVectorRegister(false); }
unsigned char QlOrcDataSource::OpenRegister51() { return ReadVectorRegister(true); }

unsigned char QlOrcDataSource::ReadVectorRegister(bool layout51)
{
    if (!m_pConnection)
        return 0;
    const QlString schema = GetSchema();
    QlString sql;
    sql.Format("Select Count(*) from %s.VnRegister Where VNLTUserID=0", schema.Cstr());
    if (m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__) == 0)
        return 1;
    const QlString columns =
        "SELECT VNDATASETID,VNDATASETNAME,VNTABLENAME,VnIndexTableName,VNDATASETTYPE, VnRecordCount,VnIndexLevel,"
        "VNLEFT,VNRIGHT, VNTOP, VNBOTTOM,VnIndexLeft,VnIndexRight,VnIndexTop,VnIndexBottom,VNMINZ,VNMAXZ,VNLTUSERID,"
        "VNLOCKEDUSERID,VNSTATE,VNOPTION,VnEncType,VnDescription,VNISSUB,VnToleranceDangle,VnToleranceFuzzy,"
        "VnToleranceGrain,VnToleranceNodeSnap,VnToleranceSmallPolygon,VnMaxGeometrySize,VnOnceFetchCount,"
        "VnOptimizeCount,VnOptimizeRatio,VnIndexType";
    if (layout51)
        sql.Format("%s,VnParentID,VNDYNAMICINDEX,VnTinTolerance FROM %s.VnRegister WHERE VnLTUserID = 0 ORDER BY "
                   "VnDatasetID,VnTinTolerance",
                   columns.Cstr(), schema.Cstr());
    else
        sql.Format("%s FROM %s.VnRegister WHERE VnLTUserID = 0 ORDER BY VnDatasetID", columns.Cstr(), schema.Cstr());

    RegisterRow row = {};
    QlOCICursor cursor(m_pConnection);
    try {
        cursor.Open();
        cursor.Prepare(sql);
        int at = 0;
        auto integer = [&](int32_t& value) { cursor.DefineByPos(at + 1, &value, 4, &row.ind[at], SQLT_INT), ++at; };
        auto real = [&](double& value) { cursor.DefineByPos(at + 1, &value, 8, &row.ind[at], SQLT_FLT), ++at; };
        auto text = [&](char* value, int size) { cursor.DefineByPos(at + 1, value, size, &row.ind[at], SQLT_STR), ++at; };
        integer(row.id);
        text(row.name, sizeof row.name);
        text(row.table, sizeof row.table);
        text(row.indexTable, sizeof row.indexTable);
        integer(row.type);
        integer(row.records);
        integer(row.indexLevel);
        for (double& b : row.bounds)
            real(b);
        for (double& b : row.indexBounds)
            real(b);
        real(row.minZ);
        real(row.maxZ);
        integer(row.ltUser);
        integer(row.lockedUser);
        integer(row.state);
        integer(row.option);
        integer(row.codec);
        text(row.description, sizeof row.description);
        text(row.isSub, sizeof row.isSub);
        real(row.dangle);
        real(row.fuzzy);
        real(row.grain);
        real(row.snap);
        real(row.smallPolygon);
        integer(row.maxGeoSize);
        integer(row.onceFetch);
        integer(row.optimizeCount);
        real(row.optimizeRatio);
        integer(row.indexType);
        if (layout51) {
            integer(row.parentID);
            integer(row.dynamicIndex);
            real(row.tinTolerance);
        }
        cursor.Execute(0, __FILE__, __LINE__);
    } catch (QlException&) {
        cursor.Close();
        return 0;
    }
    for (;;) {
        try {
            cursor.Fetch(1);
        } catch (QlException&) {
            break;  // the rows' end
        }
        PlaceRegisterRow(&row, layout51);
        row.name[0] = row.table[0] = row.indexTable[0] = row.description[0] = row.isSub[0] = 0;
    }
    cursor.Close();
    return 1;
}

void QlOrcDataSource::PlaceRegisterRow(const void* fetched, bool layout51)
{
    const RegisterRow& row = *static_cast<const RegisterRow*>(fetched);
    auto value = [&row](int column, int32_t v, int32_t null) { return row.ind[column] < 0 ? null : v; };
    auto number = [&row](int column, double v, double null) { return row.ind[column] < 0 ? null : v; };
    // A row without a name or a table is no dataset.
    if (row.ind[0] < 0 || row.ind[1] < 0 || row.ind[2] < 0 || row.ind[4] < 0)
        return;
    const QlString name = QlString(row.name).TrimRight(), table = QlString(row.table).TrimRight();
    if (layout51 && row.type == QlDataset::Topo) {
        auto* topo = new QlOrcDatasetTopo(this);
        topo->SetID(row.id);
        topo->SetName(name);
        topo->SetModifiedFlag(0);
        m_datasets.Add(topo);
        return;
    }
    std::unique_ptr<QlOrcDatasetVector> dataset(new QlOrcDatasetVector());
    dataset->SetDataSource(this);
    dataset->SetID(row.id);
    QlDatasetVectorInfo& info = *dataset->GetInfo();
    info.m_strName = name;
    dataset->SetTableName(table);
    QlString indexTable = row.ind[3] < 0 ? QlString() : QlString(row.indexTable);
    dataset->SetIndexTableName(indexTable.TrimLeft().TrimRight());
    info.m_nType = static_cast<QlDataset::DatasetType>(row.type);
    info.m_nObjectCount = value(5, row.records, 0);
    info.m_nIndexLevel = value(6, row.indexLevel, 0);
    info.m_bounds = QlRect2D(number(7, row.bounds[0], 0), number(9, row.bounds[2], 0), number(8, row.bounds[1], 0),
                             number(10, row.bounds[3], 0));
    info.m_indexBounds = QlRect2D(number(11, row.indexBounds[0], 0), number(13, row.indexBounds[2], 0),
                                  number(12, row.indexBounds[1], 0), number(14, row.indexBounds[3], 0));
    info.m_dMinZ = number(15, row.minZ, 0);
    info.m_dMaxZ = number(16, row.maxZ, 0);
    info.m_nLTUserID = value(17, row.ltUser, 0);
    info.m_nLockedUserID = value(18, row.lockedUser, -1);
    info.m_nState = value(19, row.state, 0);
    info.m_nOptions = value(20, row.option, 0);
    info.m_nCodecType = static_cast<QlDataCodec::CodecType>(value(21, row.codec, 0));
    const QlString description = row.ind[22] < 0 ? QlString() : QlString(row.description).TrimRight();
    const QlString isSub = row.ind[23] < 0 ? QlString() : QlString(row.isSub).TrimRight();
    info.m_dToleranceDangle = number(24, row.dangle, 0);
    info.m_dToleranceExtend = number(25, row.fuzzy, 0);
    info.m_dToleranceGrain = number(26, row.grain, 0);
    info.m_dToleranceNodeSnap = number(27, row.snap, 0);
    info.m_dToleranceSmallPolygon = number(28, row.smallPolygon, 0);
    dataset->SetMaxGeometrySizeHeld(value(29, row.maxGeoSize, 256));
    dataset->SetOptimize(value(31, row.optimizeCount, 100000), number(32, row.optimizeRatio, 0.6));
    // The option word is held: storing the charset writes nothing.
    dataset->SetCharset(static_cast<QlTextCodec::Charset>((info.m_nOptions >> 8) & 0xff));
    dataset->SetOnceFetchCountSetting(4096);
    dataset->SetOnceFetchCountSetting(static_cast<int>(dataset->GetOnceFetchCount()));
    const int indexType = value(33, row.indexType, IndexNone);
    if (!layout51) {
        dataset->SetDescription(description);
        info.m_nIndexType = static_cast<IndexType>(indexType);
    } else {
        info.m_strDescription = description;
        info.m_dTinTolerance = number(36, row.tinTolerance, 0);
        if (value(35, row.dynamicIndex, 0) > 0) {
            info.m_nIndexType = IndexDynamicGrid;
        } else if (dataset->HasFlag(0x10000)) {
            info.m_nIndexType = IndexLibTile;
            MarkTileSubDatasets(name);
        } else {
            info.m_nIndexType = static_cast<IndexType>(indexType == IndexLibTile ? IndexNone : indexType);
        }
    }
    dataset->SetModifiedFlag(0);

    QlString upper = table;
    upper.MakeUpper();
    // The listed datasets from the last to the first, the first that takes
    // the row: one owner.
    auto takeBy = [this, &dataset](auto matches) -> bool {
        for (int i = m_datasets.GetSize() - 1; i >= 0; --i) {
            QlDataset* parent = m_datasets[i];
            if (!parent || !matches(parent))
                continue;
            if (parent->IsTopoDataset()) {
                if (!static_cast<QlOrcDatasetTopo*>(parent)->AddErrorDataset(dataset.get()))
                    return false;
            } else {
                auto* vector = static_cast<QlOrcDatasetVector*>(parent);
                vector->AddSubDataset(dataset.get());
                dataset->SetParentDataset(vector);
            }
            dataset.release();
            return true;
        }
        return false;
    };
    auto tableIs = [](const QlString& wanted) {
        return [wanted](QlDataset* d) { return d->IsVector() && d->GetTableName().CompareNoCase(wanted) == 0; };
    };
    auto tileParent = [](auto match) {
        return [match](QlDataset* d) { return match(d) && d->HasFlag(0x10000); };
    };
    const bool tile = upper.Left(4) == "LIB_";
    const bool node = upper.GetLength() > 5 && upper.Right(5) == "_NODE";
    if (!layout51) {
        if (isSub.CompareNoCase("P") == 0 || isSub.CompareNoCase("N") == 0) {
            m_datasets.Add(dataset.release());
        } else if (isSub.CompareNoCase("S") == 0) {
            if (tile)
                takeBy(tileParent(tableIs(table.Mid(4))));
            else if (node)
                takeBy([&table](QlDataset* d) {
                    return d->GetType() == QlDataset::Network && d->GetTableName().CompareNoCase(table.Left(table.GetLength() - 5)) == 0;
                });
        }
        return;  // a row no dataset took is dropped
    }
    bool taken = false;
    if (tile) {
        taken = takeBy(tileParent(tableIs(table.Mid(4))));
        const int id = upper.Left(14) == "LIB_VNDATASET_" ? TileParentID(upper) : -1;
        if (!taken && id >= 0)
            taken = takeBy(tileParent([id](QlDataset* d) { return d->IsVector() && d->GetID() == id; }));
    } else if (node && isSub.CompareNoCase("S") == 0) {
        taken = takeBy(tableIs(table.Left(table.GetLength() - 5)));
    } else if (value(34, row.parentID, 0) > 0) {
        const int parent = row.parentID;
        taken = takeBy([parent](QlDataset* d) { return (d->IsVector() || d->IsTopoDataset()) && d->GetID() == parent; });
    }
    if (!taken)
        m_datasets.Add(dataset.release());
}

void QlOrcDataSource::MarkTileSubDatasets(const QlString& name)
{
    // The tile dataset's own name, equal without case and bound; nothing is
    // written when it is marked already, nothing committed in a transaction.
    QlString sql, tile = "Lib_" + name;
    sql.Format("Update %s.VnRegister set VnIsSub = 'S' where upper(VnDatasetName) = upper(:VnDatasetName) and "
               "(VnIsSub is null or VnIsSub <> 'S')",
               GetSchema().Cstr());
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(0, SQLT_STR, 1, tile.GetLength() + 1, nullptr, const_cast<char*>(tile.Cstr()), "VnDatasetName"));
    bool failed = false;
    QlString count;
    count.Format("Select count(*) from %s.VnRegister where upper(VnDatasetName) = upper(:VnDatasetName) and "
                 "(VnIsSub is null or VnIsSub <> 'S')",
                 GetSchema().Cstr());
    if (m_pConnection->ExecStatCount(count.Cstr(), binds, __FILE__, __LINE__, &failed) == 0 || failed)
        return;
    m_pConnection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, m_bTransStarted ? 0 : 1);
}

}  // namespace Qel
