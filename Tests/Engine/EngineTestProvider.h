// A data source and a dataset for the engine's tests: every operation a
// provider must implement answers failure, and the tests fill the dataset
// list and the flags themselves.
#pragma once

#include "Engine/QlDataSource.h"
#include "Engine/QlDataset.h"

namespace EngineTest {

using namespace Qel;

// Holds nothing but the two names it is built with and a bounds rectangle. The setters and Rename
// drop their argument, so a value set here does not come back from the getter.
class TestDataset : public QlDataset {
public:
    TestDataset(const QlString& name, const QlString& tableName) : m_strName(name), m_strTableName(tableName) {}

    unsigned char Open() override { return 0; }
    void Close() override {}
    DatasetType GetType() const override { return Tabular; }
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    QlString GetName() override { return m_strName; }
    QlString GetTableName() override { return m_strTableName; }
    unsigned char Rename(const QlString&) override { return 0; }
    double GetMinZ() override { return 0; }
    void SetMinZ(double) override {}
    double GetMaxZ() override { return 0; }
    void SetMaxZ(double) override {}
    int GetDimension() override { return -1; }
    unsigned char IsVector() override { return 0; }
    unsigned char IsTopoDataset() override { return 0; }
    unsigned char IsRaster() override { return 0; }
    unsigned char IsLinkTable() override { return 0; }
    // The interface wants a reference, so this answers with a member and not a temporary. The
    // reference is good only as long as the dataset lives.
    const QlRect2D& GetBounds() const override { return m_bounds; }
    void SetBounds(const QlRect2D&) override {}
    QlDataCodec::CodecType GetCodecType() override { return QlDataCodec::CodecType(0); }
    void SetCodecType(QlDataCodec::CodecType) override {}
    int GetOptions() override { return 0; }
    unsigned char SaveInfo() override { return 0; }
    unsigned char RefreshInfo() override { return 0; }
    void SetOptions(int) override {}

private:
    QlString m_strName;
    QlString m_strTableName;
    QlRect2D m_bounds;
};

class TestDataSource : public QlDataSource {
public:
    // The engine type goes straight into the inherited connection record, so it can be read
    // without Connect, which answers 0 here.
    explicit TestDataSource(QlEngineType type) { m_connection.m_nEngineType = type; }
    // A base destructor runs after this part is gone and could not reach the override below, so
    // the datasets are freed here.
    ~TestDataSource() override { Close(); }

    unsigned char Create() override { return 0; }
    unsigned char Open() override { return 0; }
    unsigned char IsConnected() override { return 0; }
    unsigned char Connect() override { return 0; }
    // Deletes the datasets handed to AddDataset, so pointers to them are dead afterwards. Emptying
    // the list makes a second call harmless: after an explicit Close the destructor finds nothing
    // left to delete.
    void Close() override
    {
        for (int i = 0; i < m_datasets.GetSize(); ++i)
            delete m_datasets[i];
        m_datasets.RemoveAll();
        m_bOpen = 0;
    }
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    unsigned char SaveInfo() override { return 0; }
    unsigned char ChangePassword(const QlString&) override { return 0; }
    unsigned char DeleteDataset(const QlString&) override { return 0; }
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo&) override { return nullptr; }
    QlDatasetTopo* CreateDatasetTopo(QlString) override { return nullptr; }
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo&) override { return nullptr; }

    // Owned from now on.
    void AddDataset(QlDataset* dataset) { m_datasets.Add(dataset); }
    // Connect never logs in here, so a test that needs the logged state sets it by hand.
    void SetLogged(unsigned char logged) { m_bLogged = logged; }
};

}  // namespace EngineTest
