// QlWdbDataSource: the data source of engine type 30 ("Wdb Engine"), a
// temporary workspace: one SQLite file reached through the database layer
// of Src/Dao, made new by Create and gone with the data source.
//
// Create makes the store at the connection's server path, a file that must
// not exist yet (made exclusively, for its owner alone; an existing file or
// link is refused and left untouched), or, with an empty server, in a
// private folder of the temporary folder that deletion removes with every
// file in it. The data are scratch: one transaction, committed every
// 262144 changes, at Commit and at Close, without synchronisation; nothing is
// promised after a crash. An existing store is not opened again.
//
// The catalogue table "WdbDataset" keeps each dataset's name, type and
// generated table name: names given by callers reach the store only as
// values, never as SQL text.
#pragma once

#include "Engine/QlDataSource.h"

#include <memory>

namespace Qel {

class QlDaoDatabase;
class QlWdbDatasetVector;

class QlWdbDataSource : public QlDataSource {
public:
    // Engine type 30; nothing is opened.
    QlWdbDataSource();
    // Closes, then removes a scratch store's folder.
    ~QlWdbDataSource() override;
    QlWdbDataSource(const QlWdbDataSource&) = delete;
    QlWdbDataSource& operator=(const QlWdbDataSource&) = delete;

    unsigned char Create() override;
    // False (logged): a workspace is only ever created.
    unsigned char Open() override;
    unsigned char IsConnected() override { return m_bOpen; }
    unsigned char Connect() override { return m_bOpen; }
    // Deletes the datasets and commits; a store in a private folder (no
    // server given) drops its changes instead, as nothing reads it again.
    void Close() override;
    QlTime GetDateLastUpdated() override { return m_created; }
    QlTime GetDateCreated() override { return m_created; }
    unsigned char SaveInfo() override;
    unsigned char ChangePassword(const QlString&) override { return 0; }
    // The dataset (a network or TIN2 dataset with its sub-dataset), its
    // table and its catalogue row.
    unsigned char DeleteDataset(const QlString& name) override;
    // Every vector type the engine knows; a network (4) also gets its node
    // dataset "<name>_Node", a TIN2 dataset (155) its vertex dataset
    // "<name>_TINVertex" (type 137). Null (logged) when closed, for a name
    // that is not available or a type that is no vector type.
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override;
    QlDatasetTopo* CreateDatasetTopo(QlString) override { return nullptr; }
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo&) override { return nullptr; }
    unsigned char BeginTrans() override;
    void Commit() override;

    // ---- For the datasets and recordsets -------------------------------------
    QlDaoDatabase* GetDatabase() const { return m_database.get(); }
    // One change more: every 262144, the open transaction is committed
    // and a new one begun.
    void Changed(int count = 1);
    // The file of the store (empty before Create).
    QlString GetStorePath() const { return m_strStorePath; }

private:
    QlWdbDatasetVector* MakeDataset(const QlDatasetVectorInfo& info, QlWdbDatasetVector* parent);
    void RemoveScratch();
    void EndBatch();

    std::unique_ptr<QlDaoDatabase> m_database;
    QlString m_strStorePath;
    // The private folder of a scratch store, removed at deletion.
    QlString m_strScratchFolder;
    QlTime m_created;
    int m_nNextDatasetID = 1;
    int m_nChanges = 0;
    bool m_bBatch = false;
};

}  // namespace Qel
