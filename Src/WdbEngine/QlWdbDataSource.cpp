/*
 * Runs a scratch store with its datasets inside one standing transaction. Create makes the file
 * and the catalogue and leaves a transaction open; Changed and Commit commit it and begin the
 * next, and Close ends it. MakeDataset adds a dataset as table, catalogue row and list entry, and
 * DeleteDataset takes the three away again. The datasets in m_datasets are owned here and use
 * m_database, so they are deleted before the connection is closed.
 */
#include "QlWdbDataSource.h"

#include "Base/QlFile.h"
#include "Dao/QlDaoDatabase.h"
#include "Dao/QlDaoException.h"
#include "QlWdbDatasetVector.h"
#include "QlWdbLog.h"
#include "QlWdbPlatform.h"

namespace Qel {

namespace {

// Changes between two commits of the scratch transaction: each commit
// costs a write of the pages changed and their journal again, while the
// journal in memory grows with the pages changed before it.
const int kBatchSize = 1 << 18;
// Appended directly to the folder's path, so it brings its own separator.
const char kScratchFile[] = "/workspace.wdb";

}  // namespace

QlWdbDataSource::QlWdbDataSource()
{
    m_connection.m_nEngineType = QlEngineTypes::Wdb;
}

QlWdbDataSource::~QlWdbDataSource()
{
    // The order matters: the datasets and the transaction need the connection, and the connection
    // must be gone before the folder with its file is removed.
    Close();
    m_database.reset();
    RemoveScratch();
}

void QlWdbDataSource::RemoveScratch()
{
    if (m_strScratchFolder.IsEmpty())
        return;
    QlWdbPlatform::RemoveFolder(m_strScratchFolder);
    // With the name emptied a second call does nothing, and Close no longer takes the store for a
    // scratch one.
    m_strScratchFolder.Empty();
}

unsigned char QlWdbDataSource::Create()
{
    if (m_bOpen)
        Close();
    // The former connection goes before its folder, as in the destructor.
    m_database.reset();
    RemoveScratch();
    QlString path = m_connection.m_strServer;
    if (path.IsEmpty()) {
        m_strScratchFolder = QlWdbPlatform::MakePrivateFolder();
        if (m_strScratchFolder.IsEmpty()) {
            QL_WDB_LOG(WdbMsgCreateFailed, QlFile::GetTemporaryPath().Cstr());
            return 0;
        }
        path = m_strScratchFolder + kScratchFile;
    }
    // Held locally until the catalogue exists and the transaction is open, so a failure leaves
    // m_database null and the data source closed.
    auto database = std::make_unique<QlDaoDatabase>();
    try {
        database->CreateScratch(path);
        database->Execute("CREATE TABLE WdbDataset (DatasetID LONG, DatasetName MEMO, "
                          "DatasetType LONG, TableName TEXT(64), NextID LONG, ObjectCount LONG)");
        // Brings the transaction depth to 1, the level that Changed and Commit look for.
        database->BeginTrans();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgCreateFailed, (path + ": " + e.GetText()).Cstr());
        database.reset();
        RemoveScratch();
        return 0;
    }
    m_database = std::move(database);
    m_bBatch = true;
    m_nChanges = 0;
    m_strStorePath = path;
    m_created = QlTime::GetCurrentTime();
    m_bOpen = 1;
    return 1;
}

unsigned char QlWdbDataSource::Open()
{
    QL_WDB_LOG(WdbMsgNoReopen, m_connection.m_strServer.Cstr());
    return 0;
}

void QlWdbDataSource::Close()
{
    // Datasets go while the database is still open, since their recordsets and readers work on it.
    for (int i = m_datasets.GetSize() - 1; i >= 0; --i)
        delete m_datasets[i];
    m_datasets.RemoveAll();
    // A store in a private folder is never opened again and goes with the
    // data source: its open transaction is dropped with the connection
    // instead of being written to a file about to be removed.
    if (!m_strScratchFolder.IsEmpty())
        m_bBatch = false;
    EndBatch();
    if (m_database)
        m_database->Close();
    m_bOpen = 0;
}

void QlWdbDataSource::EndBatch()
{
    if (!m_database || !m_bBatch)
        return;
    // Cleared before committing, so that a failed commit is logged once and not tried again by a
    // later Close.
    m_bBatch = false;
    try {
        // Levels a caller left open are committed too, not just the batch itself.
        while (m_database->GetTransactionDepth() > 0)
            m_database->CommitTrans();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
    }
}

void QlWdbDataSource::Changed(int count)
{
    m_nChanges += count;
    // A depth above 1 means somebody's nested transaction is open, which a commit here would end
    // early. The count is kept meanwhile, so the first call back at depth 1 commits. For example
    // 200000 and then 70000 changes pass the limit of 262144.
    if (m_nChanges < kBatchSize || !m_database || m_database->GetTransactionDepth() != 1)
        return;
    m_nChanges = 0;
    try {
        m_database->CommitTrans();
        m_database->BeginTrans();
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
    }
}

unsigned char QlWdbDataSource::BeginTrans()
{
    // Starts nothing, as a transaction has been open since Create; the result only tells whether
    // the store is open.
    return m_bOpen;
}

void QlWdbDataSource::Commit()
{
    // Does nothing inside a nested transaction. At depth 1 the next transaction begins at once, so
    // that later changes are batched again.
    if (!m_bOpen || m_database->GetTransactionDepth() != 1)
        return;
    try {
        m_database->CommitTrans();
        m_database->BeginTrans();
        m_nChanges = 0;
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
    }
}

unsigned char QlWdbDataSource::SaveInfo()
{
    if (!m_bOpen)
        return 0;
    unsigned char ok = 1;
    // A dataset that fails does not stop the others; the result is 0 when at least one failed.
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        ok &= m_datasets[i]->SaveInfo() ? 1 : 0;
    m_bModified = 0;
    return ok;
}

QlDatasetVector* QlWdbDataSource::CreateDatasetVector(const QlDatasetVectorInfo& info)
{
    if (!m_bOpen) {
        QL_WDB_LOG(WdbMsgNotOpen, info.m_strName.Cstr());
        return nullptr;
    }
    int state = 0;
    const QlDataset::DatasetType type = info.m_nType;
    // Types held as rasters or topology, and link tables, are refused before anything is made.
    const bool vector = type != QlDataset::LinkTable && IsSupport(type) && type != QlDataset::Image &&
                        type != QlDataset::Grid && type != QlDataset::DEM && type != QlDataset::Topo;
    if (!vector || !IsValidFieldOrTableName(info.m_strName, state) || GetDataset(info.m_strName)) {
        QL_WDB_LOG(WdbMsgDatasetRefused, info.m_strName.Cstr());
        return nullptr;
    }
    QlWdbDatasetVector* dataset = MakeDataset(info, nullptr);
    if (!dataset || (type != QlDataset::Network && type != QlDataset::TIN2))
        return dataset;
    // The second dataset takes the first one's info with another name and type: a network "Roads"
    // gets "Roads_Node" of type Point.
    QlDatasetVectorInfo node = info;
    const bool network = type == QlDataset::Network;
    node.m_strName = info.m_strName + (network ? "_Node" : "_TINVertex");
    node.m_nType = network ? QlDataset::Point : QlDataset::PointGL;
    if (GetDataset(node.m_strName) || !MakeDataset(node, dataset)) {
        QL_WDB_LOG(WdbMsgDatasetRefused, node.m_strName.Cstr());
        // The first dataset is already complete by now, so it is deleted again; the caller gets
        // both or neither.
        DeleteDataset(info.m_strName);
        return nullptr;
    }
    return dataset;
}

QlWdbDatasetVector* QlWdbDataSource::MakeDataset(const QlDatasetVectorInfo& info, QlWdbDatasetVector* parent)
{
    // The number is spent even when the creation fails, so no later dataset meets a table name
    // used before. The first table is WdbT1.
    const int id = m_nNextDatasetID++;
    QlString table;
    table.Format("WdbT%d", id);
    auto dataset = std::make_unique<QlWdbDatasetVector>(this, info, id, table);
    // Must come before CreateTable, which looks at the parent to decide whether the node columns
    // are needed.
    if (parent)
        dataset->SetParentDataset(parent);
    if (!dataset->CreateTable())
        return nullptr;
    try {
        QlArray<QlDaoVariant> values;
        values.Add(QlDaoVariant(id));
        values.Add(QlDaoVariant(info.m_strName));
        values.Add(QlDaoVariant(int(info.m_nType)));
        values.Add(QlDaoVariant(table));
        m_database->Execute("INSERT INTO WdbDataset (DatasetID, DatasetName, DatasetType, TableName, NextID, "
                            "ObjectCount) VALUES (?, ?, ?, ?, 1, 0)",
                            values);
    } catch (const QlDaoException& e) {
        QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
        // Without its catalogue row the table would stay behind with no dataset to own it.
        dataset->DropTable();
        return nullptr;
    }
    dataset->Open();
    // From here m_datasets owns the dataset; until now an early return deleted it.
    QlWdbDatasetVector* made = dataset.release();
    m_datasets.Add(made);
    if (parent)
        parent->AddSubDataset(made);
    m_bModified = 1;
    return made;
}

unsigned char QlWdbDataSource::DeleteDataset(const QlString& name)
{
    QlDataset* dataset = GetDataset(name);
    if (!m_bOpen || !dataset)
        return 0;
    QlArray<QlDataset*> doomed;
    doomed.Add(dataset);
    if (QlDatasetVector* vector = dynamic_cast<QlDatasetVector*>(dataset))
        if (QlDatasetVector* child = vector->GetSubDatasets()[0])
            doomed.Add(child);
    unsigned char ok = 1;
    // The node dataset first, while its network still knows it.
    for (int i = doomed.GetSize() - 1; i >= 0; --i) {
        auto* wdb = static_cast<QlWdbDatasetVector*>(doomed[i]);
        // The parent drops its pointer first, so that it does not keep one to a deleted dataset.
        if (auto* parent = dynamic_cast<QlWdbDatasetVector*>(wdb->GetParentDataset()))
            parent->ForgetSubDataset(wdb);
        wdb->Close();
        // A failure is remembered but does not stop the removal: the dataset object goes in either
        // case.
        ok &= wdb->DropTable() ? 1 : 0;
        try {
            QlArray<QlDaoVariant> key;
            key.Add(QlDaoVariant(wdb->GetID()));
            m_database->Execute("DELETE FROM WdbDataset WHERE DatasetID = ?", key);
        } catch (const QlDaoException& e) {
            QL_WDB_LOG(WdbMsgStatementFailed, e.GetText().Cstr());
            ok = 0;
        }
        for (int j = 0; j < m_datasets.GetSize(); ++j)
            if (m_datasets[j] == wdb) {
                m_datasets.RemoveAt(j);
                break;
            }
        delete wdb;
    }
    m_bModified = 1;
    return ok;
}

}  // namespace Qel
