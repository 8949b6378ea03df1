// QlOrcDataSource: an Oracle store (engine type 12): one schema holding the
// Vn system tables, reached through one pooled QlOCIConnection that every
// dataset, recordset and index object of the provider shares.
//
// The connection record: Server is the connect string, User and Password
// the account, Database (or User when empty) the schema, upper-cased by
// GetSchema and accepted only as an Oracle identifier; the three pool sizes
// go to the pool. Making and deleting a data source that was never
// connected touches no database. Not copyable: the connection has one
// owner.
#pragma once

#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "Engine/QlDataSource.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Qel {

class QlOCIConnection;
class QlOCICursor;
class QlDatasetRaster;
class QlDatasetVector;
class QlOrcDatasetVector;

class QlOrcDataSource : public QlDataSource {
public:
    // The number of temporary identifier tables "VnID_tmp0" to "VnID_tmp255".
    static constexpr int TempTableCount = 256;
    // The longest Oracle name.
    static constexpr int MaxNameLength = 30;

    QlOrcDataSource();
    QlOrcDataSource(const QlOrcDataSource&) = delete;
    QlOrcDataSource& operator=(const QlOrcDataSource&) = delete;
    // Close, then free.
    ~QlOrcDataSource() override;

    // Prepares and runs one statement on an open data source; false when
    // not open (24366) or when the statement fails.
    unsigned char Execute(const QlString& sql) override;
    // Makes the system schema in the record's schema and opens it empty:
    // refused for the users System and Sys (29838) and for a schema that
    // holds "VnDataSourceInfo" (29722). A failed step drops what this
    // Create made, the last first, and gives false (39814).
    unsigned char Create() override;
    // With AutoConnection false: true at once, nothing connected. Otherwise
    // connects, checks the system tables (29749 when one is missing and
    // ExpandOpen is false), reads the data source record (30077), brings an
    // older schema up to date and reads the registers (29520, 29521); with
    // ExpandOpen lists the schema's other tables as link tables. A failed
    // Open leaves the connection up until Close.
    unsigned char Open() override;
    // "select 1 from dual" answers on the connection.
    unsigned char IsConnected() override;
    // Not open: Open with AutoConnection set. Open: connects again.
    unsigned char Connect() override;
    // Saves modified information, closes and deletes the datasets, commits
    // what is pending (the open transaction of a transacted data source
    // too) and disconnects.
    void Close() override;
    QlTime GetDateLastUpdated() override { return QlTime(); }
    // ALL_OBJECTS.CREATED of the table VNREGISTER; empty on failure.
    QlTime GetDateCreated() override;
    unsigned char SaveInfo() override;
    // Sets the password of the record's user (a plain identifier) to a new
    // one that holds no double quote; 24488 not open, 24489 no user.
    unsigned char ChangePassword(const QlString& password) override;
    // The first dataset of that name (without case) with what it keeps in
    // the database: a vector dataset's sub-datasets first, then its own
    // storage; a topology dataset's error datasets and rows (its members'
    // tables stay); a raster dataset's table and register row, then its
    // tiers'. Every statement runs, committed unless a transaction is
    // started; when one fails, 39840 names what is left and the result is
    // false. The object goes with its register row (a row that stays keeps
    // it listed). True for a name no dataset has; 24494 not open, 29329
    // read-only.
    unsigned char DeleteDataset(const QlString& name) override;
    // Null for a name that is not available, a type the engine does not
    // hold (29724), a closed data source and a read-only one (29329), and
    // when the dataset's own creation fails; else the new dataset, listed.
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override;
    // As CreateDatasetVector, without the type check and without a record
    // for a closed data source.
    QlDatasetTopo* CreateDatasetTopo(QlString name) override;
    // As CreateDatasetVector, also refusing a pixel format other than 1, 4,
    // 8, 16, 24, 32, 48, 64, 320, 3200 and 6400 (29724); 24006 not open.
    // Sets the modified flag.
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo& info) override;
    // A new QlOrcEngineProc, owned by the caller.
    QlEngineProc* GetEngineProc() override;
    // Workspaces: one row each in VnWorkspace of the record's schema
    // (Database, else User, upper-cased, an Oracle identifier), names
    // matched without case and bound. Each call works on a private
    // connection of the record (pool 1, 1, 0) that it ends before it
    // returns; the data source's own state is not touched. The first save
    // makes the table; a save is committed before it answers true.
    // Refusals: 24495 no data (or a negative size), 24497 no name, or a
    // name (or a saving user) longer than 64 bytes, 24496, 24498, 24499,
    // 24500 the connection.
    unsigned char SaveWorkspace(QlDsConnection connection, QlString name, int version, unsigned char* data,
                                int size) override;
    // The stored bytes in a new buffer (new[], the caller's); false, data
    // and size untouched, when there is no such workspace or it cannot be
    // read.
    unsigned char LoadWorkspace(QlDsConnection connection, QlString name, int version, unsigned char*& data,
                                int& size) override;
    // Every stored workspace in the order of VnID; true with what was read
    // before an error (none without the table).
    unsigned char GetWorkspaceInfo(QlDsConnection connection, QlArray<QlWorkspaceInfo>& infos) override;
    // False without a record when there is no table or no such workspace.
    unsigned char DeleteWorkspaceInfo(QlDsConnection connection, QlString name) override;
    using QlDataSource::SetCurrentVersion;
    // The version of that name (without case) in "VnVersions", the name
    // bound; SetCurrentVersion(0) when there is none.
    unsigned char SetCurrentVersion(QlString& name) override;
    // ---- Data versions (QlOrcDataSourceVersions.cpp) ----------------------
    // Each needs an open data source (24501). A new version (VnVersions, its
    // sequence and VnExtInfo made when missing), current from then on, with
    // an extension row in every dataset registered for versions; a name
    // taken without case makes nothing and gives true. Refused: read-only
    // (29329), an empty name (24502).
    unsigned char CreateDataVersion(QlString& name, QlString& description) override;
    // The version of that name (without case) removed from every registered
    // dataset and the version tables; an unknown name gives true. The
    // current version, when deleted, becomes 0. Read-only: 29329.
    unsigned char DeleteDataVersion(QlString& name) override;
    // A version of VnVersions made current, the registered datasets' counts
    // and bounds read from its extension rows; below 1 or unknown: 24503.
    unsigned char SetCurrentVersion(int id) override;
    // The versions in the database's order; none: 24504, false.
    unsigned char GetDataVersionInfos(QlArray<QlDataVersionInfo>& infos) override;
    // Every ability.
    unsigned char HasAbility(QlEngAbility ability) const override;
    using QlDataSource::IsSupport;
    // 2, 3: transacted and not read-only; 11: not transacted and no logged
    // user; 12: a logged user; 14: transacted; 15: not transacted; any other
    // (1 among them): never.
    unsigned char IsSupport(QlEngAction action) const override;
    // Refused without a record when a transaction is started; 24490 not
    // open, 24491 not transacted. Commits what is pending, then starts.
    unsigned char BeginTrans() override;
    // Only in a started transaction of an open, transacted data source:
    // commits (or rolls back) the connection and clears the vector
    // datasets' deleted-records bit; a refusal leaves it started, the bits
    // kept (39862). A rollback closes the topology datasets: they read their
    // rows again.
    void Commit() override;
    void Rollback() override;
    void LogOff() override;
    // A new metadata store (QlOrcMetadata, no data source set) that the
    // caller deletes; null when memory is short.
    QlMetadata* GetMetaData() override;

    // ---- Long transactions (data source version 50 only) ------------------------
    // Logs in the user of VnLTUsers with that name and password (both
    // bound, never logged nor kept), and gives each vector dataset of the
    // list the user's record count where the user has a register row of
    // it. False, logged out: version not 50 (24492), not open (24493), no
    // such user or a failed read (no record), a null identifier or two users
    // of that name and password (39861).
    unsigned char Login(const QlString& user, const QlString& password) override;
    // With a logged user: each vector dataset of the list (link tables, raster
    // and topology datasets left out) checked out as far as it can be;
    // true.
    unsigned char CheckOut() override;
    // With a logged user: each vector dataset of the list in turn; the first
    // that refuses stops the walk (false), those before it stay done.
    unsigned char CheckIn(unsigned char keep) override;
    unsigned char UndoCheckOut(unsigned char keep) override;

    // Null while not connected.
    QlOCIConnection* GetConnection() const { return m_pConnection; }
    // The connected Oracle user's number ("select uid from dual"); -1 until
    // the first connection.
    int GetOracleUserID() const { return m_nOracleUserID; }
    // The long-transaction user when logged, else 0.
    int GetLoggedUserID() const { return m_bLogged ? m_nLoggedUserID : 0; }
    QlString GetLoggedUserName() const { return m_strLoggedUserName; }
    // SYSDATE of the server; empty on failure.
    QlTime GetCurServerTime();
    // The folder of the vector datasets' local cache files; empty (the
    // default): the configuration entry "CacheFileLocation", else a private
    // folder of the user under the temporary folder.
    void SetCacheFolder(const QlString& folder) { m_strCacheFolder = folder; }
    QlString GetCacheFolder() const { return m_strCacheFolder; }

    // The lowest free temporary-table number, -1 when all are taken; the
    // number is not taken by asking.
    short GetFreeTempTableID() const;
    // Takes (true) or gives back (false) a number; a number outside 0 to 255
    // is ignored.
    void SetTempTableEngrossedFlag(int id, unsigned char engrossed);
    // A name of at most 23 characters as it is; a longer one becomes its
    // first 16 characters and the first number from 1 whose name no table
    // of the schema has. False when the schema cannot be asked.
    unsigned char ReviseTableName(QlString& name);
    void CheckError() const {}
    // The date in the first column of a query's one row; empty on failure.
    QlTime ReadDate(const char* sql);

    // Drops a vector dataset's storage: its table, register rows, sequence,
    // index table, grid table and dynamic-index rows (kind 5) and field
    // rows, each
    // statement committed unless a transaction is started, going on past
    // failures; a table name that is no Oracle identifier reaches no
    // statement. False when something stayed, appended to left.
    bool DropVectorStorage(QlDatasetVector* dataset, QlString& left);
    // The dataset's register row is there (VnImgRegister for a raster,
    // else VnRegister); true when that cannot be asked.
    bool IsRegistered(QlDataset* dataset);
    // Appends what to the list of what is left ("; " between).
    static void AddLeft(QlString& left, const QlString& what);
    // The level-400 record 39840: the dataset was not removed completely,
    // left naming what stayed.
    static void LogLeft(const QlString& name, const QlString& left);

    // The statements of Create for a schema, in their order.
    static std::vector<QlString> GetCreateStatements(const QlString& schema);

    // An Oracle identifier: a letter first, then letters, digits, "_", "$",
    // "#", at most 30 characters (ASCII only).
    static bool IsOracleIdentifier(const QlString& name);
    // The name with trailing characters among " 123456789" removed ends in
    // "Tier" (any case): a pyramid tier's table.
    static bool IsTierTableName(const QlString& name);

protected:
    // ---- Copies (QlOrcDataSourceCopy.cpp) --------------------------------------
    // The engine's CopyDataset between Oracle data sources of one version
    // (or within one): a new dataset of the source's shape made by
    // CreateDatasetFrom and filled through the engine's interfaces alone,
    // so a source of any provider does. A vector source: its records by one
    // query (attributes only for a tabular one) and one append, then a
    // network's nodes, a TIN2 dataset's levels; a raster: block by block,
    // both caches released after each block row, then the z range (with the
    // colours of a grid or DEM) and the register row. buildIndex asks for
    // the source's kind of spatial index or the pyramid; a failed build
    // keeps the copy. Null without a record for no source, a topology
    // dataset, a link table and a dataset in data versions; 29580 closed or
    // read-only, 29577 a source that does not open; a name in use (the
    // creation refuses it) leaves that dataset alone. A copy that cannot be
    // filled is removed again (39824): null. A source block of another byte
    // size than the new one is copied as far as both go (39823, once).
    QlDataset* CopyDatasetLocal(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                unsigned char buildIndex) override;

    // Connects to the server with these values (the data source closed
    // first); false, 24044, when the schema is no Oracle identifier or the
    // connection is refused.
    unsigned char Connect(const QlString& server, const QlString& user, const QlString& password, int poolMin,
                          int poolMax, int poolIncrement);
    // The data source record from "VnDataSourceInfo".
    unsigned char ReadInfo();
    // Writes the record (insert when the table has no row, else update).
    unsigned char SetDataSourceInfo();
    // DropVectorStorage, whatever it gives: true.
    unsigned char DeleteSubDataset(QlDatasetVector* sub);
    // Brings an older schema up to date: the parent, dynamic-index and TIN
    // tolerance columns of the register with the tables that came with
    // them, the raster description and the grid cells' temporary table.
    unsigned char U_UpdatetoQel();
    // The vector register's rows with VnLTUserID 0 as closed datasets, in
    // the layout before version 50 (placement by VnIsSub: "P" and "N"
    // listed, "S" under its "LIB_" or "_NODE" parent, others dropped) or
    // from 50 on (by table name: "LIB_" and "LIB_VNDATASET_<id>" under the
    // tile parent, "_NODE" marked "S" under its network, then VnParentID:
    // a topology parent's error dataset or a sub-dataset; else listed;
    // rows of type 154 are topology datasets). False when the statement
    // cannot run.
    unsigned char OpenRegister50();
    unsigned char OpenRegister51();
    // The raster register's rows as closed raster datasets (the largest
    // block size column added first when missing): rasters listed, tiers
    // (level above 0) in the tier list of the raster whose table name
    // VnPyramid gives, in level order, others deleted; a row without a block
    // size is left out (29541). Layout 50 sets the options and codec through
    // their setters, layout 51 into the record with the description. False
    // when the statement or the column's addition fails.
    unsigned char OpenImgRegister50();
    unsigned char OpenImgRegister51();
    // The id of a version name in "VnVersions" (without case), 0 when none.
    int FindVersionID(const QlString& name);

private:
    // The two halves of CopyDatasetLocal, its checks passed.
    QlDataset* CopyVectorLocal(QlDatasetVector* source, const QlString& name, QlDataCodec::CodecType codec,
                               unsigned char buildIndex);
    QlDataset* CopyRasterLocal(QlDatasetRaster* source, const QlString& name, QlDataCodec::CodecType codec,
                               unsigned char buildIndex);
    // A name for level "level" of the TIN2 dataset of that name that no
    // dataset, sub-dataset or tier has ("<name>_L<level>", numbered when
    // taken); empty when none is found.
    QlString FreeLevelName(const QlString& name, int level);

    // The schema checked, the connection (made when there is none) connected
    // and the user's number read: Connect without closing first.
    unsigned char ConnectPool(const QlString& server, const QlString& user, const QlString& password, int poolMin,
                              int poolMax, int poolIncrement);
    // Links every other table of the schema as a dataset of type 153.
    void ListLinkTables();
    // Whether the name is a dataset's table, name, sub-dataset or tier: 2
    // a dataset's own, 1 a sub-dataset's or tier's, 0 none.
    int NameInUse(const QlString& name) const;
    // "select count(*) from all_tables where owner=:o and table_name=:t";
    // -1 on failure.
    long CountTables(const QlString& owner, const QlString& table);
    // Create's statements, each with the object it leaves ("T name" a
    // table, "S name" a sequence, empty for neither).
    static std::vector<std::pair<QlString, QlString>> CreateSteps(const QlString& schema);
    // Drops the objects named as CreateSteps names them, the last first.
    void DropMade(const std::vector<QlString>& made);
    // The columns of that name of a table of the schema; -1 on failure.
    long CountColumn(const QlString& table, const QlString& column);
    void DropConnection();
    unsigned char ReadVectorRegister(bool layout51);
    unsigned char ReadRasterRegister(bool layout51);
    // One fetched register row (the reader's buffers) built and placed.
    void PlaceRegisterRow(const void* row, bool layout51);
    // Marks the tile dataset of a dataset of that name "S".
    void MarkTileSubDatasets(const QlString& name);
    // Bit 0x2 of the state word (records deleted in the transaction) of
    // every vector dataset and sub-dataset, after a commit or rollback.
    void ClearDeletedFlags();
    // A raster dataset's table and register row, then its tiers' from the
    // last (each tier object taken out and deleted first); false when
    // something stayed, appended to left.
    bool DropRasterStorage(QlDatasetRaster* raster, QlString& left);
    // Each vector dataset of the list and its sub-datasets.
    void ForEachVector(const std::function<void(QlOrcDatasetVector*)>& call);
    // Data versions can be made and deleted: the data source is open
    // (24501) and not read-only (29329).
    bool VersionsChangeable();
    // Each vector dataset of the list itself (not a link table) until the
    // call answers false; whether none did.
    bool ForEachListedVector(const std::function<bool(QlOrcDatasetVector*)>& call);

    friend class QlOrcDataSourceTestAccess;
    friend class QlOrcDatasetVectorVersion;

    int32_t m_nOracleUserID;
    QlOCIConnection* m_pConnection;
    int32_t m_nLoggedUserID;
    unsigned char m_bConnected;
    QlString m_strLoggedUserName;
    unsigned char m_tempTables[TempTableCount / 8];
    QlString m_strCacheFolder;
};

}  // namespace Qel
