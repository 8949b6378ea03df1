// QlSqlDatasource: a SQL Server store (engine type 16) in one database
// reached through ODBC: connecting, creating the store with its system
// schema, opening it and drawing identifiers from its counters.
#pragma once

#include "ODBCEngine/QlODBCDatasource.h"

#include <functional>
#include <string>
#include <vector>

namespace Qel {

class QlDatasetVector;
class QlSqlDatasetTopo;
class QlSqlDatasetVector;
struct QlSqlRegisterRow;

class QlSqlDatasource : public QlODBCDatasource {
public:
    QlSqlDatasource();
    QlSqlDatasource(const QlSqlDatasource& other) = default;
    QlSqlDatasource& operator=(const QlSqlDatasource& other) = default;
    ~QlSqlDatasource() override;

    unsigned char Create() override;
    unsigned char Open() override;
    unsigned char Connect() override;
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    unsigned char ChangePassword(const QlString&) override { return false; }
    // A vector dataset: its sub-datasets' tables and rows, then its own
    // (29256 when a statement fails: the dataset stays listed). A name no
    // open dataset has: true, nothing done.
    unsigned char DeleteDataset(const QlString& name) override;
    // Refuses a name that is taken or no name (29054), a type the store
    // does not hold (29724), a closed (24180) or read-only store (29330).
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override;
    // The engine's rule; a word either server reads as a keyword is
    // refused too (NameReserved).
    unsigned char IsAvailableDatasetName(const QlString& name, InvalidNameState& state) override;
    // A topology of the name (its result names checked too) with its
    // register row and result datasets; null when refused.
    QlDatasetTopo* CreateDatasetTopo(QlString name) override;
    // A topology's rows (rules, members, register) and result datasets
    // (tables and rows); false (29256) on the first failing statement.
    bool DeleteTopoRows(QlSqlDatasetTopo* topo);
    // The vector checks, then a pixel format of 1, 4, 8, 16, 24, 32, 48,
    // 64, 320, 3200 or 6400 (29724); the dataset's own refusals follow.
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo& info) override;
    // A new metadata store object (QlSqlMetadata), the caller's; it is
    // bound to no data source yet.
    QlMetadata* GetMetaData() override;

    // ---- Data versions -------------------------------------------------
    // A new version (VnVersions and VnExtInfo made on the first), its
    // identifier drawn from a counter row, made current; an existing name
    // (letter case aside) is made current. Refuses a closed (24180) or
    // read-only store (29330) and a name that is empty or longer than 64
    // bytes (29790); a failing statement is 29235.
    unsigned char CreateDataVersion(QlString& name, QlString& description) override;
    // The version's rows of every versioned dataset, its VnExtInfo and
    // VnVersions rows; an unknown name is true, nothing done. The current
    // version, when deleted, becomes the main version (0).
    unsigned char DeleteDataVersion(QlString& name) override;
    // A version the store holds, or 0 (the main version); others are
    // refused (11022). The versioned datasets take its count and bounds.
    unsigned char SetCurrentVersion(int id) override;
    unsigned char SetCurrentVersion(QlString& name) override;
    // In identifier order; false (11022) without versions.
    unsigned char GetDataVersionInfos(QlArray<QlDataVersionInfo>& infos) override;
    // The identifier of a version name (letter case aside), 0 when none;
    // *failed tells a failing statement.
    int FindVersionID(const QlString& name, bool* failed = nullptr);
    bool HasVersionTables();

    // A new dataset identifier from the store's counter row 0, raised past
    // the largest identifier in use first; 0 on a failure.
    int DrawDatasetID();
    // A new identifier from the counter row: one more than the counter,
    // which is raised past largest() (the largest identifier in use, -1
    // when it cannot be read) first; with newCounterOnly only a counter
    // that gives 1 (a new one) is compared. 0 on a failure.
    int DrawIdentifier(int counter, const std::function<int()>& largest, bool newCounterOnly = false);

    // The next record identifier of a dataset; a dataset without a counter
    // row gets one (as a new store's dataset 0 has). 0 on a failure.
    virtual unsigned int GetSeqValue(int datasetID);
    using QlODBCDatasource::GetSeqValue;

    // A stored table name that may enter statements as it stands: letters,
    // digits, "_" and non-ASCII bytes, no leading digit or "_", at most the
    // register column's 64 bytes, no keyword.
    static bool IsSafeStoredName(const std::string& name);

    // The register query of the current form (with VnParentID,
    // VnDynamicIndex and VnTinTolerance) or of the older one.
    static std::string RegisterQuery(bool currentForm);

protected:
    friend class QlSqlDatasetVector;
    bool ConnectDB();
    // Open (else 24180) and not read-only (else 29330).
    bool IsWritable() const;
    // Drops a vector dataset's leaf table and table and deletes its
    // metadata, register, counter and field rows; false (29256) on the
    // first failing statement.
    bool DeleteSubDataset(QlDatasetVector* dataset);
    // A raster's tiers and then the raster: tables, register and metadata
    // rows; false (29256) on the first failing statement.
    bool DeleteRaster(QlDatasetRaster* raster);
    // A raster: a new one of the same layout with every block, the z range,
    // colours, clip region and georeference (MrSID and ECW links are not
    // copied). A vector: the engine's copy through a recordset.
    QlDataset* CopyDatasetLocal(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                unsigned char build) override;

    // Brings an older store to the current form: the three register
    // columns, the topology registers, the metadata register, the dynamic
    // index table and the counter row 0 (the largest identifier in use).
    // False when the register's columns cannot be listed or a table cannot
    // be made.
    bool UpdateVersion();
    // One object per register row: top-level rows listed, "s" rows under
    // their "_Node" or VnParentID parent, "LIB_" rows as the tile layer of
    // their base; rows without a parent, with a listed identifier or a
    // table that is no name are left out with a record; topology rows too,
    // until this store holds them. False on an ODBC failure.
    bool OpenRegister53();
    // The older form: a "P" row takes the next row as its sub-dataset.
    bool OpenRegister50();
    // Adds the description column where it is missing, then one raster per
    // row, read whole; tier rows go to the raster whose table (or name)
    // their VnPyramid names, in the order of their levels, rows without one
    // are dropped with a record. No register: true.
    bool OpenImgRegister50();
    // Every user table that no present register names, but "vn..." and
    // "dtproperties", as a dataset of type 153; names the rule refuses are
    // left out with a record.
    bool OpenExpandTable();

private:
    bool ListColumns(const char* table, std::vector<std::string>& columns, int logId);
    bool HasSystemTable(const char* name);
    bool ReadRegisterRows(bool currentForm, std::vector<QlSqlRegisterRow>& rows, int logId);
    QlSqlDatasetVector* MakeListed(const QlSqlRegisterRow& row, bool currentForm);
    // The last listed vector dataset of the identifier (above 0) or else of
    // the table name.
    QlDatasetVector* FindListed(const std::string& table, int id) const;
    bool IdListed(int id) const;
    bool ConnectTo(const QlString& database);
    bool CreateDatabase();
    bool CreateSchema();
    // The value before the increase; -1 without a counter row, -2 on an error.
    long DrawCounter(int datasetID);
};

}  // namespace Qel
