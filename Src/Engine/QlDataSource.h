// QlDataSource: the abstract data source, one store (a file database, a
// database schema, an image-tile file) as the engine and its clients see it.
//
// Every provider derives its data source from this class and implements the
// pure operations; clients obtain instances from
// QlDataSourceManager::CreateDataSource and hold them as QlDataSource*. The
// class keeps what all providers share: the connection record, the datasets
// opened or created (owned: the provider deletes them in Close and
// DeleteDataset; this destructor frees only the list), the store's
// coordinate system, its version stamps, a description and state flags.
//
// Calling order: fill GetConnectionInfo(), Create or Open, work with the
// datasets, Close, delete through the virtual destructor (which also detaches
// the data source from the log). No member is locked: a data source and its
// datasets are used by one thread at a time. A data source made by a
// plug-in must be destroyed before its plug-in is unloaded.
//
// The virtual operations keep the order below: providers fill the same
// slots and may add slots behind them.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "Geometry/QlDataCodec.h"
#include "Project/QlPrjCoordSys.h"
#include "QlDataset.h"
#include "QlDsConnection.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

#include <cstdint>
#include <functional>

namespace Qel {

class QlProgress;
class QlRefTranslator;
class QlQueryDef;

class VRENGINE_API QlDataSource {
public:
    // Why a dataset, table or field name was refused.
    enum InvalidNameState : int32_t {
        NameEmpty = 0,
        NameTooLong = 1,
        NameInvalidChar = 2,
        NameUsed = 3,           // a dataset has this name or table name
        NameBadPrefix = 4,      // a provider's check; repaired by dropping two characters
        NameLeadingDigit = 5,   // begins with a digit or "_"
        NameReserved = 6        // a provider's check; repaired by appending "_User"
    };

    // A default connection record (engine type 14): the provider's
    // constructor sets its own engine type in it.
    QlDataSource();
    // Member by member; the dataset list as the same pointers.
    QlDataSource(const QlDataSource& other);
    QlDataSource& operator=(const QlDataSource& other);

    virtual ~QlDataSource();
    virtual unsigned char Execute(const QlString& statement);
    // Creates a new store from the connection record and opens it.
    virtual unsigned char Create() = 0;
    virtual unsigned char Open() = 0;
    virtual unsigned char IsConnected() = 0;
    virtual unsigned char Connect() = 0;
    // Deletes the datasets, empties the list, clears the open flag.
    virtual void Close() = 0;
    virtual QlTime GetDateLastUpdated() = 0;
    virtual QlTime GetDateCreated() = 0;
    // Saves the information and what the datasets and recordsets wrote:
    // nothing written is durable until SaveInfo or Close.
    virtual unsigned char SaveInfo() = 0;
    virtual unsigned char ChangePassword(const QlString& newPassword) = 0;
    // Removes the dataset from the store and the list, deleting the object.
    virtual unsigned char DeleteDataset(const QlString& name) = 0;
    virtual QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) = 0;
    virtual QlDatasetTopo* CreateDatasetTopo(QlString name) = 0;
    virtual QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo& info) = 0;
    // A copy of a dataset of any data source (a network's nodes and a TIN2
    // dataset's vertices with it; the source's kind of spatial index built
    // when build is set); null on failure.
    virtual QlDataset* CopyDataset(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                   unsigned char build);
    // The base has neither (null).
    virtual QlMetadata* GetMetaData();
    virtual QlEngineProc* GetEngineProc();
    // Workspaces and data versions: the base answers false.
    virtual unsigned char SaveWorkspace(QlDsConnection connection, QlString name, int type, unsigned char* data,
                                        int size);
    virtual unsigned char LoadWorkspace(QlDsConnection connection, QlString name, int type, unsigned char*& data,
                                        int& size);
    virtual unsigned char GetWorkspaceInfo(QlDsConnection connection, QlArray<QlWorkspaceInfo>& infos);
    virtual unsigned char DeleteWorkspaceInfo(QlDsConnection connection, QlString name);
    virtual unsigned char CreateDataVersion(QlString& name, QlString& description);
    virtual unsigned char DeleteDataVersion(QlString& name);
    virtual unsigned char SetCurrentVersion(int id);
    virtual unsigned char SetCurrentVersion(QlString& name);
    virtual unsigned char GetDataVersionInfos(QlArray<QlDataVersionInfo>& infos);
    // The name of the connection's engine type; "Invalid Engine Type" for a
    // number without one (5 among them).
    virtual QlString GetEngineName() const;
    // Name when it is available, else a derived name that is.
    virtual QlString GetUnoccupiedDatasetName(const QlString& name);
    // Valid and used by no dataset of this data source.
    virtual unsigned char IsAvailableDatasetName(const QlString& name, InvalidNameState& state);
    virtual int GetVersion();
    virtual unsigned char HasAbility(QlEngAbility ability) const;
    // The dataset types the engine can hold: 0, 1, 3, 4, 5, 7, 35, 81, 83,
    // 84, 101, 103, 105, 137, 149, 153, 154, 155.
    virtual unsigned char IsSupport(QlDataset::DatasetType type) const;
    virtual unsigned char IsSupport(QlEngAction action) const;
    // A new empty dataset with the source's kind, creation record and fields
    // (a raster's no-value included).
    virtual QlDataset* CreateDatasetFrom(const QlString& name, QlDataset* source, QlDataCodec::CodecType codec);
    // Transactions and long transactions: the base answers false and does nothing.
    virtual unsigned char BeginTrans();
    virtual void Commit();
    virtual void Rollback();
    virtual unsigned char UndoCheckOut(unsigned char all);
    virtual unsigned char CheckIn(unsigned char all);
    virtual unsigned char CheckOut();
    // Only a provider's Login sets the logged flag.
    virtual unsigned char Login(const QlString& user, const QlString& password);
    virtual unsigned char IsLogged() const;
    virtual void LogOff();
    // -100000: not supported.
    virtual int GetMaxTableID();
    virtual int GetFieldMaxValue(const QlString& table, const QlString& field);

    // The record for the application to fill before Create or Open.
    QlDsConnection& GetConnectionInfo() { return m_connection; }
    unsigned char IsOpen() const { return m_bOpen; }
    QlString GetPassword() const { return m_connection.m_strPassword; }
    QlEngineType GetEngineType() const { return m_connection.m_nEngineType; }
    unsigned char IsReadOnly() const { return m_connection.m_bReadOnly; }
    unsigned char IsTransacted() const { return m_connection.m_bTransacted; }
    unsigned char IsExclusive() const { return m_connection.m_bExclusive; }
    unsigned char IsEncrypt() const { return m_connection.m_bEncrypt; }
    unsigned char IsAutoConnect() const { return m_connection.m_bAutoConnect; }
    void SetAutoConnect(unsigned char autoConnect) { m_connection.m_bAutoConnect = autoConnect; }
    QlString GetAlias() const { return m_connection.m_strAlias; }
    void SetAlias(const QlString& alias) { m_connection.m_strAlias = alias; }
    QlString GetDescription() const { return m_strDescription; }
    // Sets the modified flag.
    void SetDescription(QlString description);
    const QlPrjCoordSys& GetPrjCoordSys() const { return m_prjCoordSys; }
    // Copies the system and sets the modified flag.
    void SetPrjCoordSys(const QlPrjCoordSys& prjCoordSys);
    unsigned char IsModified() const { return m_bModified; }
    void SetModifiedFlag(unsigned char modified) { m_bModified = modified; }
    int GetDataversionID() const { return m_nDataVersionID; }
    unsigned char IsAutoCheckOut() const { return m_bAutoCheckOut; }
    void SetAutoCheckOut(unsigned char autoCheckOut) { m_bAutoCheckOut = autoCheckOut; }
    unsigned char IsTransStarted() const { return m_bTransStarted; }

    int GetDatasetCount() const { return m_datasets.GetSize(); }
    // An index outside 0 .. count - 1 is the caller's error, reported by the
    // array as every out-of-range access.
    QlDataset* GetDataset(int index) const { return m_datasets.GetAt(index); }
    // The first dataset, in list order, whose GetName equals name without
    // case; null when none does. Table names are not searched.
    QlDataset* GetDataset(const QlString& name) const;

    // A new vector dataset with the recordset's fields (the "Vn" fields
    // left out) and records; the type and record of the recordset's
    // dataset. Null when the append fails (the dataset is deleted again).
    QlDatasetVector* RecordsetToDataset(QlRecordset* recordset, QlString name);
    // Move every vector dataset into another coordinate system, then take
    // that system (the modified flag stays as it was). The node dataset of
    // a network goes with its network; datasets without geometry and
    // datasets of other kinds are left alone. False when the systems do not
    // suit; false also when a dataset failed, though the others are
    // converted and the data source then holds the new system.
    unsigned char PJConvert(QlRefTranslator* translator);
    unsigned char PJForward(QlPrjCoordSys* target);
    // Into the geographic system of the data source's projected one.
    unsigned char PJInverse();

    // The connection's server, "_", its database.
    QlString GetName() const;
    // The connection's database in upper case; its user when the database
    // is empty.
    QlString GetSchema() const;
    // The one rule for dataset, table and field names of every provider. A
    // name is refused (false, the reason in state) when it is empty (0,
    // logged), longer than 30 bytes of its charset (1, logged), holds a
    // character outside ASCII letters, digits and "_" (2), or begins with a
    // digit or "_" (5). Characters are judged by their UTF-16 code units: a
    // unit whose two bytes are both non-zero passes (so Chinese and other
    // scripts do), otherwise its non-zero byte must be allowed; accented
    // Latin letters are refused. A name that does not convert from its
    // charset is refused with 2. state is written only on refusal. Reads
    // nothing of any data source.
    static unsigned char IsValidFieldOrTableName(const QlString& name, int& state);

protected:
    // A provider's own copy between two data sources of its engine type and
    // version; the base has none (null).
    virtual QlDataset* CopyDatasetLocal(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                        unsigned char build);
    // Every record of the query on source appended to target (Append with
    // progress and no title); the recordset is released again. False when
    // the query gives none or the append fails.
    static bool AppendQueried(QlDatasetVector& source, const QlQueryDef& query, QlDatasetVector& target);
    // The new dataset of CreateDatasetFrom when it is a vector dataset; one
    // of another kind is deleted again. Null when none is left.
    QlDatasetVector* CreateVectorFrom(const QlString& name, QlDataset* source, QlDataCodec::CodecType codec);
    // Copies the blocks of source into target, a raster of the same layout,
    // row by row of the block grid; a progress that is shown gets a position
    // per block. False after a log record when a block cannot be had or
    // differs; the caller drops the target.
    bool CopyRasterBlocks(QlDatasetRaster* source, QlDatasetRaster* target, QlProgress* progress);
    // After the blocks: both caches released, the z range (and for grids and
    // DEMs the colours) of source in target, its information saved.
    void FinishRasterCopy(QlDatasetRaster* source, QlDatasetRaster* target);

    QlDsConnection m_connection;
    // The provider's Create or Open succeeded and Close has not run since.
    unsigned char m_bOpen;
    // Opened or created datasets, in the order the provider added them.
    QlArray<QlDataset*> m_datasets;
    QlPrjCoordSys m_prjCoordSys;
    // Version, minor version and date (yyyymmdd) of the store's system schema.
    int32_t m_nVersion;
    int32_t m_nMinorVersion;
    int32_t m_nVersionDate;
    QlString m_strDescription;
    // Information changed and not saved; providers clear it after SaveInfo.
    unsigned char m_bModified;
    int32_t m_nDataVersionID;
    unsigned char m_bAutoCheckOut;
    unsigned char m_bTransStarted;
    unsigned char m_bLogged;

    // The engine's own copy of a vector dataset through Append (a half copy
    // is deleted); providers' local copies use it too.
    QlDataset* CopyVector(QlDatasetVector* source, const QlString& name, QlDataCodec::CodecType codec,
                          unsigned char build);

private:
    QlDataset* CopyRaster(QlDatasetRaster* source, const QlString& name, QlDataCodec::CodecType codec,
                          unsigned char build);
    // A used name with the first free number after "_"; false when none is
    // found.
    bool NumberName(QlString& name);
    // Runs convert on each vector dataset that a coordinate-system change
    // moves; false, logged, when one of them failed.
    bool ConvertDatasets(const std::function<unsigned char(QlDatasetVector&)>& convert);
};

}  // namespace Qel
