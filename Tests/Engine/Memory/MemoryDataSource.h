// MemoryEngine::MemoryDataSource: a data source of engine type 20 ("Memory
// Engine") whose datasets live in memory, made directly by tests (it is no
// plug-in).
//
// Create and Open succeed unless a test makes Open fail; Close deletes the
// datasets. CreateDatasetVector makes a MemoryDataset, CreateDatasetRaster a
// MemoryDatasetRaster; a network (type 4) also gets its node dataset, a
// point dataset named "<name>_Node" whose parent is the network and which
// is element 0 of its sub-datasets, and a TIN2 dataset (155) its vertex
// dataset "<name>_TINVertex" (type 137) in the same way. Both are datasets
// of the data source, which owns them. Tests may change the engine type, the version and the
// read-only flag the data source reports, and what its own copy answers.
#pragma once

#include "Engine/QlDataSource.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "MemoryDataset.h"
#include "MemoryDatasetRaster.h"

namespace MemoryEngine {

using namespace Qel;

class MemoryDataSource : public QlDataSource {
public:
    MemoryDataSource();
    ~MemoryDataSource() override;

    // ---- For the tests ------------------------------------------------------
    void SetEngineType(QlEngineType type) { m_connection.m_nEngineType = type; }
    void SetVersion(int version) { m_nVersion = version; }
    void SetFailOpen(bool fail) { m_bFailOpen = fail; }
    void SetReadOnly(bool readOnly) { m_connection.m_bReadOnly = readOnly; }
    // What the provider's own copy answers, and how often it ran.
    void SetLocalCopy(QlDataset* answer) { m_pLocalCopy = answer; }
    int GetLocalCopies() const { return m_nLocalCopies; }
    // The memory dataset of that name (without case), or null.
    MemoryDataset* GetMemoryDataset(const QlString& name) const;
    // A new vector dataset as CreateDatasetVector makes it, by name and type.
    MemoryDataset* CreateMemoryDataset(const QlString& name, QlDataset::DatasetType type);

    // ---- QlDataSource -------------------------------------------------------
    unsigned char Create() override;
    unsigned char Open() override;
    unsigned char IsConnected() override { return m_bOpen; }
    unsigned char Connect() override { return 1; }
    void Close() override;
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    unsigned char SaveInfo() override;
    unsigned char ChangePassword(const QlString&) override { return 0; }
    // The dataset (vector or raster) and, for a network or a TIN2 dataset,
    // its sub-dataset; a sub-dataset alone is not deleted.
    unsigned char DeleteDataset(const QlString& name) override;
    // Null for an empty name or one a dataset has already.
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override;
    QlDatasetTopo* CreateDatasetTopo(QlString) override { return nullptr; }
    // A MemoryDatasetRaster; null for an empty name, one a dataset has
    // already or a record the raster base refuses.
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo& info) override;

protected:
    QlDataset* CopyDatasetLocal(QlDataset*, const QlString&, QlDataCodec::CodecType, unsigned char) override
    {
        ++m_nLocalCopies;
        return m_pLocalCopy;
    }

private:
    QlDataset* m_pLocalCopy = nullptr;
    int m_nLocalCopies = 0;
    int m_nNextDatasetID = 1;
    bool m_bFailOpen = false;
};

}  // namespace MemoryEngine
