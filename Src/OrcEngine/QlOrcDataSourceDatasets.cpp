// The Oracle data source: creating vector, raster and topology datasets and
// deleting datasets with what they keep in the database.
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlDatasetVector.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"
#include "OrcEngine/QlOrcDatasetRaster.h"
#include "OrcEngine/QlOrcDatasetTopo.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcDatasetVectorVersion.h"

#include <memory>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgRasterNotOpen = 24006;
const int kMsgDeleteNotOpen = 24494;
const int kMsgReadOnly = 29329;
const int kMsgNotSupported = 29724;
const int kMsgLeft = 39840;
// Marks a dataset that has data-version tables; DropVectorStorage tests it to decide whether those
// must be unregistered before the main table goes.
const int kDataVersions = 0x40000;

// Used by CreateDatasetRaster to refuse a format before anything is created; a format outside this
// list counts as not supported.
bool IsRasterPixelFormat(int format)
{
    switch (format) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64:
    case 320:
    case 3200:
    case 6400:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------------

QlDatasetVector* QlOrcDataSource::CreateDatasetVector(const QlDatasetVectorInfo& info)
{
    InvalidNameState state;
    if (!IsAvailableDatasetName(info.m_strName, state))
        return nullptr;
    if (!QlDataSource::IsSupport(info.m_nType)) {
        QL_LOG(LogError, kMsgNotSupported);
        return nullptr;
    }
    if (!m_bOpen)
        return nullptr;
    if (IsReadOnly()) {
        QL_LOG(LogError, kMsgReadOnly);
        return nullptr;
    }
    // The object joins m_datasets only after Create has succeeded, so a failed creation leaves the
    // list as it was and the object is deleted here by hand.
    auto* dataset = new QlOrcDatasetVector(this, info.m_strName, info.m_strName, info.m_nType);
    if (!dataset->Create(info.m_strName, nullptr, info)) {
        delete dataset;
        return nullptr;
    }
    // From here the list holds the object and the caller gets a plain pointer to it. DeleteDataset
    // later deletes it, so the caller must not.
    m_datasets.Add(dataset);
    return dataset;
}

QlDatasetRaster* QlOrcDataSource::CreateDatasetRaster(const QlDatasetRasterInfo& info)
{
    InvalidNameState state;
    if (!IsAvailableDatasetName(info.m_strName, state))
        return nullptr;
    if (!QlDataSource::IsSupport(info.m_nType) || !IsRasterPixelFormat(info.m_nPixelFormat)) {
        QL_LOG(LogError, kMsgNotSupported);
        return nullptr;
    }
    if (!m_bOpen) {
        QL_LOG(LogError, kMsgRasterNotOpen);
        return nullptr;
    }
    if (IsReadOnly()) {
        QL_LOG(LogError, kMsgReadOnly);
        return nullptr;
    }
    std::unique_ptr<QlOrcDatasetRaster> dataset(new QlOrcDatasetRaster);
    // The default constructor is given no data source, so it is set before Create runs; the vector
    // and topology classes take it in their constructors.
    dataset->SetDataSource(this);
    if (!dataset->Create(info))
        return nullptr;
    // The unique_ptr frees the raster on the early return above. Once the list has the pointer,
    // release() gives up that ownership, so that the object is not deleted on leaving.
    m_datasets.Add(dataset.get());
    m_bModified = 1;
    return dataset.release();
}

QlDatasetTopo* QlOrcDataSource::CreateDatasetTopo(QlString name)
{
    InvalidNameState state;
    if (!IsAvailableDatasetName(name, state) || !m_bOpen)
        return nullptr;
    if (IsReadOnly()) {
        QL_LOG(LogError, kMsgReadOnly);
        return nullptr;
    }
    std::unique_ptr<QlOrcDatasetTopo> dataset(new QlOrcDatasetTopo(this));
    if (!dataset->Create(name))
        return nullptr;
    m_datasets.Add(dataset.get());
    return dataset.release();
}

// ---- Deletion ------------------------------------------------------------------------------

void QlOrcDataSource::AddLeft(QlString& left, const QlString& what)
{
    // The separator goes in only between entries: "the table A" followed by "the sequence
    // vn_seq_A" gives "the table A; the sequence vn_seq_A".
    if (!left.IsEmpty())
        left += "; ";
    left += what;
}

void QlOrcDataSource::LogLeft(const QlString& name, const QlString& left)
{
    QlString format, text;
    format.LoadResString(kMsgLeft);
    text.Format("%s %s: %s", format.Cstr(), name.Cstr(), left.Cstr());
    QL_LOG_TEXT(LogError, kMsgLeft, text);
}

// Tells DeleteDataset whether the database still knows the dataset. No connection or a failed
// query answers true, so the object in memory is not dropped on an unproved deletion.
bool QlOrcDataSource::IsRegistered(QlDataset* dataset)
{
    if (!m_pConnection)
        return true;
    QlString sql;
    // Rasters have a register table of their own. The row is looked up by ID, the key the deletes
    // in the two storage methods use as well.
    sql.Format("select count(*) from %s.%s where VnDatasetID = %d", GetSchema().Cstr(),
               dataset->IsRaster() ? "VnImgRegister" : "VnRegister", dataset->GetID());
    bool failed = false;
    const unsigned int rows = m_pConnection->ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed);
    return failed || rows > 0;
}

// Works through each piece of storage even after one fails, adding what could not be removed to
// left. The result is true only if nothing was added; a null dataset has nothing to drop and gives
// true.
bool QlOrcDataSource::DropVectorStorage(QlDatasetVector* dataset, QlString& left)
{
    if (!dataset)
        return true;
    const QlString name = dataset->GetName();
    if (!m_pConnection) {
        AddLeft(left, "the storage of " + name);
        return false;
    }
    const QlString schema = GetSchema();
    const QlString table = dataset->GetTableName();
    const QlString indexTable = dataset->GetIndexTableName();
    // The sequence name is derived from the table name: table ROADS has the sequence vn_seq_ROADS.
    const QlString sequence = "vn_seq_" + table;
    const int id = dataset->GetID();
    // While a transaction is running the statements are sent without the commit flag, leaving the
    // commit to whoever started it.
    const unsigned char commit = m_bTransStarted ? 0 : 1;
    bool whole = true;
    QlString sql;
    // A statement whose failure leaves what names.
    auto run = [&](const QlString& what) {
        // The lambda sees sql by reference, so it runs whatever was formatted last; each call
        // needs its own Format before it. An empty what means that a failure is ignored.
        if (!m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit) && !what.IsEmpty()) {
            AddLeft(left, what);
            whole = false;
        }
    };
    // The data versions' tables and extension rows first: they name the
    // dataset's table.
    auto* own = dynamic_cast<QlOrcDatasetVector*>(dataset);
    if (own && own->HasFlag(kDataVersions) && !QlOrcDatasetVectorVersion(own).UnRegisterOptionDataVersion()) {
        AddLeft(left, "the data-version tables of " + name);
        whole = false;
    }
    // Table names are pasted into the statement, as Oracle cannot bind them. A name that fails the
    // identifier check is never put into SQL but reported as left.
    if (IsOracleIdentifier(table)) {
        sql.Format("Truncate Table %s.%s", schema.Cstr(), table.Cstr());
        // A failed truncate is not counted, because the drop that follows decides whether the
        // table is left.
        run(QlString());
        sql.Format("Drop Table %s.%s", schema.Cstr(), table.Cstr());
        run("the table " + table);
    } else {
        AddLeft(left, "the table " + table + " (no Oracle name)");
        whole = false;
    }
    // This runs even if the table could not be dropped. IsRegistered looks for this very row, so a
    // dataset can count as unregistered while its table is still reported as left.
    sql.Format("Delete from %s.VnRegister where VnDatasetID=%d", schema.Cstr(), id);
    run("the register rows of " + name);
    // A longer name is no sequence's.
    if (IsOracleIdentifier(sequence)) {
        sql.Format("Drop Sequence %s.%s", schema.Cstr(), sequence.Cstr());
        run("the sequence " + sequence);
    }
    if (!indexTable.IsEmpty()) {
        if (IsOracleIdentifier(indexTable)) {
            sql.Format("Drop Table %s.%s", schema.Cstr(), indexTable.Cstr());
            run("the index table " + indexTable);
        } else {
            AddLeft(left, "the index table " + indexTable + " (no Oracle name)");
            whole = false;
        }
    }
    if (dataset->GetInfo()->GetIndexType() == IndexDynamicGrid) {
        // The grid's cell table and its registry row.
        QlString grid;
        // The name comes from the dataset ID alone, so ID 57 gives VN_GDX_57 and no identifier
        // check is needed.
        grid.Format("VN_GDX_%d", id);
        sql.Format("Truncate Table %s.%s", schema.Cstr(), grid.Cstr());
        run(QlString());
        sql.Format("Drop Table %s.%s", schema.Cstr(), grid.Cstr());
        run("the grid table " + grid);
        sql.Format("Delete from %s.VnDynamicIndex where VnDatasetID = %d", schema.Cstr(), id);
        run("the dynamic-index row of " + name);
    }
    sql.Format("Delete from %s.VnFieldInfo where VnDatasetID=%d", schema.Cstr(), id);
    run("the field rows of " + name);
    return whole;
}

unsigned char QlOrcDataSource::DeleteSubDataset(QlDatasetVector* sub)
{
    QlString left;
    DropVectorStorage(sub, left);
    return 1;
}

bool QlOrcDataSource::DropRasterStorage(QlDatasetRaster* raster, QlString& left)
{
    const QlString schema = GetSchema();
    const unsigned char commit = m_bTransStarted ? 0 : 1;
    bool whole = true;
    // Takes the name, table and ID instead of a dataset, because a pyramid tier's object is
    // already deleted when its storage is dropped.
    auto drop = [&](const QlString& name, const QlString& table, int32_t id) {
        QlString sql;
        if (IsOracleIdentifier(table)) {
            sql.Format("Truncate Table %s.%s", schema.Cstr(), table.Cstr());
            m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit);
            sql.Format("Drop Table %s.%s", schema.Cstr(), table.Cstr());
            if (!m_pConnection->ExecUpdate(sql.Cstr(), __FILE__, __LINE__, commit)) {
                AddLeft(left, "the table " + table);
                whole = false;
            }
        } else {
            AddLeft(left, "the table " + table + " (no Oracle name)");
            whole = false;
        }
        sql.Format("Delete from %s.VnImgRegister where VnDatasetID = :VnDatasetID", schema.Cstr());
        QlArray<QlOCIBind> binds;
        // The bind points at the lambda's own id parameter, which lives until the statement has
        // run; the size 4 matches int32_t.
        binds.Add(QlOCIBind(0, SQLT_INT, 1, 4, nullptr, &id, "VnDatasetID"));
        if (!m_pConnection->ExecUpdate(sql.Cstr(), binds, __FILE__, __LINE__, commit)) {
            AddLeft(left, "the register row of " + name);
            whole = false;
        }
    };
    drop(raster->GetName(), raster->GetTableName(), raster->GetID());
    QlArray<QlDataset*>& tiers = raster->GetPyramidDatasets();
    // Runs backwards because each pass removes an entry: with three tiers i is 2, 1, 0, and the
    // removal never shifts one still to be visited.
    for (int i = tiers.GetSize() - 1; i >= 0; --i) {
        QlDataset* tier = tiers[i];
        tiers.RemoveAt(i);
        if (!tier)
            continue;
        // Copied out now, since the tier is deleted before drop needs them.
        const QlString name = tier->GetName(), table = tier->GetTableName();
        const int32_t id = tier->GetID();
        // Its blocks go with it, unsaved.
        tier->SetModifiedFlag(0);
        tier->SetDataSource(nullptr);
        tier->Close();
        delete tier;
        drop(name, table, id);
    }
    return whole;
}

unsigned char QlOrcDataSource::DeleteDataset(const QlString& name)
{
    if (!m_bOpen || !m_pConnection) {
        QL_LOG(LogError, kMsgDeleteNotOpen);
        return 0;
    }
    if (IsReadOnly()) {
        QL_LOG(LogError, kMsgReadOnly);
        return 0;
    }
    // Names are compared without regard to case and null entries are skipped; the loop ends at the
    // first match.
    int index = -1;
    for (int i = 0; i < m_datasets.GetSize() && index < 0; ++i)
        if (m_datasets[i] && m_datasets[i]->GetName().CompareNoCase(name) == 0)
            index = i;
    // A name that is not in the list counts as already deleted and reports success.
    if (index < 0)
        return 1;
    QlDataset* dataset = m_datasets[index];
    // Pending work is committed before the drops begin, unless a transaction is running.
    if (!m_bTransStarted)
        m_pConnection->TransCommit();
    QlString left;
    bool whole = true;
    auto* vector = dataset->IsVector() ? dynamic_cast<QlDatasetVector*>(dataset) : nullptr;
    auto* topo = dataset->IsTopoDataset() ? dynamic_cast<QlOrcDatasetTopo*>(dataset) : nullptr;
    auto* raster = dynamic_cast<QlDatasetRaster*>(dataset);
    if (vector) {
        // Its recordsets and cursors go first; nothing of it is saved.
        vector->SetModifiedFlag(0);
        for (int i = 0; i < vector->GetSubDatasets().GetSize(); ++i)
            vector->GetSubDatasets()[i]->SetModifiedFlag(0);
        vector->Close();
        // The drop stands before "&& whole" so that it is still called after an earlier failure;
        // the other way round, one failure would skip the remaining sub-datasets.
        for (int i = 0; i < vector->GetSubDatasets().GetSize(); ++i)
            whole = DropVectorStorage(vector->GetSubDatasets()[i], left) && whole;
        whole = DropVectorStorage(vector, left) && whole;
    } else if (topo) {
        if (!topo->IsOpen())
            topo->Open();
        whole = topo->DropStorage(left);
    } else if (raster) {
        // Its blocks go with it, unsaved.
        raster->SetModifiedFlag(0);
        raster->SetDataSource(nullptr);
        raster->Close();
        // The link is restored after Close because the raster is still in m_datasets and stays
        // there if the register row turns out to remain.
        raster->SetDataSource(this);
        whole = DropRasterStorage(raster, left);
    } else {
        AddLeft(left, "the storage of " + dataset->GetName());
        whole = false;
    }
    if (!m_bTransStarted)
        m_pConnection->TransCommit();
    // The database is asked directly, as the fate of the object depends on the register row and
    // not on whether each drop succeeded.
    const bool registered = IsRegistered(dataset);
    // Each step reported success but the row is still there, so it is added to left; the log then
    // has something to name.
    if (registered && whole) {
        AddLeft(left, "the register row of " + dataset->GetName());
        whole = false;
    }
    if (!whole)
        LogLeft(dataset->GetName(), left);
    // The object stays in the list as long as its row may exist, so the deletion can be tried
    // again by name.
    if (registered)
        return 0;
    m_datasets.RemoveAt(index);
    // No topology dataset keeps the gone dataset as a member.
    if (vector)
        for (int i = 0; i < m_datasets.GetSize(); ++i)
            if (auto* holder = dynamic_cast<QlOrcDatasetTopo*>(m_datasets[i])) {
                // Must come before the delete below, while the vector and its sub-datasets can
                // still be passed as pointers.
                holder->ForgetDataset(vector);
                for (int j = 0; j < vector->GetSubDatasets().GetSize(); ++j)
                    holder->ForgetDataset(vector->GetSubDatasets()[j]);
            }
    dataset->SetModifiedFlag(0);
    dataset->Close();
    delete dataset;
    // The object is gone at this point either way. A result of 0 here means that some storage was
    // left and logged, so callers must not use the old pointer after a 0.
    return whole;
}

}  // namespace Qel
