// QlKdbPlusDataSource: the file database (engine type 14), a pair of files
// sharing a path stem: the compound file ".kdb" with the data source's
// records ("KdbInfo") and the dataset registry ("Datasets"), and the
// attribute database ".kdd" (kept by the database layer over SQLite) with
// the field-information table "VnFieldInfo" and the datasets' tables.
//
// Saves keep the pair in step. Changes to the ".kdd" since the last save stay
// in one transaction of the layer. A save writes the new info file of the
// ".kdb" into free blocks (the compound file never writes a block its saved
// tree uses), commits the ".kdd" with the save stamp and the prepared header,
// then writes the header. Each file holds the stamp ("KdbInfo"/"SaveStamp"
// and the layer's save record) and the token of the pair; Open completes a
// save that stopped after the commit and refuses files that do not belong
// together.
//
// The password of the attribute database is the setting "JetPassword".
#pragma once

#include "CompoundFile/QlStorehouse.h"
#include "Dao/QlDaoDatabase.h"
#include "Engine/QlDataSource.h"
#include "QlKdbDataSourceInfo.h"

#include <vector>

namespace Qel {

class QlFileLogical;
class QlFolder;
class QlKdbPlusDatasetRaster;
class QlKdbPlusDatasetVector;

class QlKdbPlusDataSource : public QlDataSource {
public:
    // Why the last Open failed.
    enum Refusal { NotRefused = 0, Refused = 1, WrongPassword = 2 };

    QlKdbPlusDataSource();
    ~QlKdbPlusDataSource() override;
    QlKdbPlusDataSource(const QlKdbPlusDataSource&) = delete;
    QlKdbPlusDataSource& operator=(const QlKdbPlusDataSource&) = delete;

    // Not connected or a database error: false.
    unsigned char Execute(const QlString& statement) override;
    // Refused (logged with the path) when the ".kdb" or the ".kdd" exists.
    unsigned char Create() override;
    unsigned char Open() override;
    unsigned char IsConnected() override { return m_bOpen; }
    unsigned char Connect() override { return 0; }
    void Close() override;
    QlTime GetDateLastUpdated() override { return QlTime(static_cast<long long>(0)); }
    QlTime GetDateCreated() override { return QlTime(static_cast<long long>(0)); }
    unsigned char SaveInfo() override;
    // The password cannot be changed: false.
    unsigned char ChangePassword(const QlString& newPassword) override;
    // The name is matched without case. A vector dataset's table, its rows
    // of "VnFieldInfo" (and a network's node table and rows) and its folder
    // go; a raster dataset's folder goes.
    unsigned char DeleteDataset(const QlString& name) override;
    // Creates the dataset and saves both files; logs 29724 for a type the
    // file database does not keep.
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override;
    // Logs 29049: a file database holds no topology dataset.
    QlDatasetTopo* CreateDatasetTopo(QlString name) override;
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo& info) override;
    QlMetadata* GetMetaData() override { return nullptr; }
    // 0, 1, 3, 4, 5, 7, 35, 81, 83, 84, 101, 103, 105, 137, 149 and 155.
    unsigned char IsSupport(QlDataset::DatasetType type) const override;
    using QlDataSource::IsSupport;
    // Starts no transaction (logged as not supported); answers the
    // connection's transacted flag.
    unsigned char BeginTrans() override;
    void Commit() override {}
    void Rollback() override {}

    // New slots.
    // Rewrites the pair without dead records: a copy is built beside it
    // under a unique name, every dataset copied and its record count
    // checked, both files synced and swapped for the pair (KdbFileSwap).
    // Feature identifiers are renumbered densely. Refused while transacted,
    // read-only, or when a folder of "Datasets" is not registered (it would
    // be lost); a refusal or a failed copy leaves the pair as it was.
    virtual unsigned char Compact(unsigned char flag);
    // Copies the file database at source into a new one at destination
    // (which must not exist); false at the first dataset that does not copy.
    virtual unsigned char CompactDatabase(const QlString& source, const QlString& destination, int, int);
    virtual unsigned char CompactDatabase(const QlString& source, const QlString& destination, int, int,
                                          const QlString& password);
    virtual unsigned char RepairDatabase(const QlString& path, const QlString& name);

    // The file database's own name; the manager registers the base's.
    QlString GetEngineName() { return "Vornel Spatial Database(KDB)"; }
    // Whether path opens as a compound file whose root has "KdbInfo".
    static unsigned char IsKdb5File(const QlString& path);
    // Opens path exclusively and read-only and closes it again: true only
    // when the password was refused.
    unsigned char HasPassword(const QlString& path);
    Refusal GetLastRefusal() const { return m_refusal; }

    // For the datasets: the attribute database, the folder "Datasets", and
    // the mark that the attribute database changed since the last save.
    QlDaoDatabase& GetDatabase() { return m_database; }
    QlFolder* GetDatasetsFolder() const { return m_pDatasets; }
    void KddChanged() { m_bKddChanged = true; }
    // The provider keeps no log of its own.
    void SetLogLevel(int) {}
    unsigned char WriteLog(const QlString&, const QlString&, const QlString&, const QlString&, const QlString&)
    {
        return 1;
    }
    int GetLogLevel() const { return 0; }
    unsigned char QueryMetaData(QlArray<QlString>&, QlString&, int) { return 0; }

    // The two files of a server path ("\" separates as "/" does).
    static QlString KdbPath(const QlString& server);
    static QlString KddPath(const QlString& server);
    // The setting "JetPassword".
    static QlString GetJetPassword();
    // The record that operation is not supported by this provider.
    static void LogUnsupported(const char* operation);

protected:
    // A dataset of another data source copied in: a vector dataset with its
    // records (identifiers renumbered as Append gives them), a raster with
    // its blocks. Null when not connected, read-only, or any record failed
    // (the half copy is deleted).
    QlDataset* CopyDatasetLocal(QlDataset* source, const QlString& name, QlDataCodec::CodecType codec,
                                unsigned char build) override;
    // The registry from the sub-folders of "Datasets".
    unsigned char FillDatasets();
    // The dataset's record from its "Info" (deciphered with the password);
    // false for a record of another password.
    unsigned char ReadDatasetInfo(QlKdbPlusDatasetVector* dataset);
    // The stored records of a raster of codec 8, 9 or 11 into a target of
    // the same codec, unchanged; a damaged record becomes a missing block.
    // False only when no buffer can be had.
    unsigned char CopyZippedRasterLocal(QlKdbPlusDatasetRaster* source, QlKdbPlusDatasetRaster* target);

private:
    bool NamesFilePair() const;
    // databaseOpen: the attribute database is open already (as Create
    // leaves it), as Open would open it.
    bool OpenFiles(const QlString& kdbPath, const QlString& kddPath, bool databaseOpen);
    // Open once the data source is closed.
    unsigned char OpenPair(bool databaseOpen);
    bool LocateFolders();
    // Compares the stamps of the two files, completing a stopped save.
    bool ReconcileStamps(const QlString& kdbPath);
    // "KdbInfo"/"Info" (logged when it does not read).
    bool ReadInfoRecord(QlKdbDataSourceInfo& info);
    // The connection's password against the check of the source record, or
    // against the datasets' records in a file without one; a wrong one is
    // refused (WrongPassword, logged).
    bool CheckPassword(const QlString& kdbPath);
    bool ReadSourceRecords();
    bool WriteSourceRecords();
    // The stamped save of both files.
    bool SaveBoth();
    void DeleteDatasets();
    void CloseFiles();
    // The sub-dataset of a network ("<name>_Node") or a TIN2 dataset
    // ("<name>_TINVertex") from its folder.
    bool ReadNodeDataset(QlKdbPlusDatasetVector* network, QlFolder* folder);
    // Registry position of a dataset by name without regard to case, or -1.
    int FindDatasetIndex(const QlString& name) const;
    unsigned char DeleteRasterDataset(int index);
    QlDataset* CopyRasterLocal(QlDatasetRaster* source, const QlString& name, QlDataCodec::CodecType codec);
    // The copy a compaction makes of a vector dataset of a file database, as
    // appending every feature makes it, out of its stored records and rows;
    // null when its form does not allow that or the copy failed (nothing is
    // left). The attribute database is committed on the way: for a copy
    // that is not yet any data source's save.
    QlDataset* CopyStored(QlKdbPlusDatasetVector& source, const QlString& name);
    // CreateDatasetVector, the table made with fields (see
    // QlKdbPlusDatasetVector::SetFieldsToCreate) when not null.
    QlDatasetVector* CreateVector(const QlDatasetVectorInfo& info, const QlFieldInfos* fields);
    // The empty copy of source CreateDatasetFrom makes, its table made at
    // once with fields, those of source, where they allow it.
    QlDataset* CreateLike(QlKdbPlusDatasetVector& source, const QlFieldInfos& fields, const QlString& name,
                          QlDataCodec::CodecType codec);
    // The attribute database of source attached to this one's connection
    // (false when it cannot be: an exclusive source among them), and detached
    // again after a commit (this connection's next transaction would lock
    // the source's file too).
    bool AttachSource(QlKdbPlusDataSource& source);
    bool DetachSource();
    // sourceFields: the fields of source (GetFieldInfos).
    bool FillStored(QlKdbPlusDatasetVector& source, const QlFieldInfos& sourceFields, QlKdbPlusDatasetVector& target);
    bool FillStoredRecords(QlKdbPlusDatasetVector& source, QlKdbPlusDatasetVector& target,
                           const std::vector<int>& positions);
    // Every sub-folder of "Datasets" is a registered dataset (logged when not).
    bool AllFoldersRegistered();
    // This data source's record, description and coordinate system and
    // every dataset, each with its record count checked, into target.
    bool CopyAllInto(QlKdbPlusDataSource& target);
    // Rows of a dataset's attribute table (and its node table), -1 on error.
    static long long CountRows(QlKdbPlusDataSource& source, QlDataset* dataset);
    // Finishes a half-done swap of the pair and removes what an unfinished
    // compaction left; false (logged) when the pair cannot be opened.
    bool SettleSwap(const QlString& kdbPath);

    QlDaoDatabase m_database;
    QlStorehouse m_storehouse;
    QlFolder* m_pDatasets = nullptr;
    QlFolder* m_pKdbInfo = nullptr;
    QlKdbDataSourceInfo m_info;
    // The save stamp both files hold and the token of the pair.
    unsigned long long m_nStamp = 0;
    std::vector<unsigned char> m_token;
    bool m_bHasStamp = false;
    // The attribute database changed since the last save.
    bool m_bKddChanged = false;
    Refusal m_refusal = NotRefused;
    // Create may replace the ".kdb" reserved for a compacted copy.
    bool m_bReplaceReserved = false;
    // Create's attribute database, open for the Open it ends with (which
    // takes it as it is).
    bool m_bDatabaseKept = false;
    const QlKdbPlusDataSource* m_pAttachedSource = nullptr;
};

}  // namespace Qel
