// QlOrcDatasetVectorVersion: the data versions of one Oracle vector dataset,
// made on the stack around the dataset for one call. It holds nothing but
// the dataset and reaches the database through the dataset's schema, names
// and connection.
//
// A dataset registered for versions (option 0x40000) has four tables in its
// schema: the version data table "Vn_<id>_A" (a copy of each record a
// version added or changed, with VnDataVersionID), the version grid table
// "Vn_Gdx_<id>_A" (the dynamic-grid rows of those copies), the version edit
// table "Vn_<id>_D" (VnID, version, VnEditState 2 changed or 3 deleted,
// VnUpdateTime) and the posted-edit table "Vn_<id>_C" (the latest posted
// change of each record, with the version that posted it and when); and one
// VnExtInfo row per version (the version's net change of the record count
// and its extent).
//
// A conflict of version v is a record v changed that a post of another
// version changed later; its kind comes from the edit states (posted,
// version's own): (2, 2) 1, (2, 3) 2, (3, 2) 3, (3, 3) 4. A post moves the
// version's changes into the main table by a strategy (QlPostOption): 1
// only without conflicts (else the conflicts are listed), 2 the posted
// changes win, 4 the regions of both-changed records are merged into the
// version's copies, any other the version's changes win. A post is one
// transaction (inside a transaction of the data source, part of that one):
// a failing step undoes it and answers false, the main table as it was.
//
// Writes follow the data source's commit rule: committed (a failure rolled
// back) only when no transaction of the data source is open.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Engine/QlCheckConflict.h"
#include "Engine/QlPostOption.h"
#include "Geometry/QlDataCodec.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Qel {

class QlGeometry;
class QlOCIBind;
class QlOCIConnection;
class QlOrcDatasetVector;

class QlOrcDatasetVectorVersion {
public:
    QlOrcDatasetVectorVersion() = default;
    explicit QlOrcDatasetVectorVersion(QlOrcDatasetVector* dataset) : m_pDataset(dataset) {}
    QlOrcDatasetVectorVersion(const QlOrcDatasetVectorVersion&) = default;
    QlOrcDatasetVectorVersion& operator=(const QlOrcDatasetVectorVersion&) = default;
    virtual ~QlOrcDatasetVectorVersion();

    // Makes the four version tables (the field list loaded first when
    // empty; a version grid table left by an earlier registration dropped
    // with its own VnDynamicIndex row, the dataset's index row kept) and an
    // extension row for every version of the data source. The option is not
    // read; the option word is the caller's. Stops at the first failing step
    // (24416 without a dataset, 24417 when the data table cannot be made).
    virtual unsigned char RegisterOption(int option);
    // Drops the four tables and the dataset's extension rows; stops at the
    // first failing statement, rolls back and gives false.
    unsigned char UnRegisterOptionDataVersion();
    // The dataset's extension row of the version: made (count 0, the
    // register's bounds) unless there is one.
    unsigned char U_FillExtInfos(int version);

    // Posts the version of that name (without case; 24419 when none).
    unsigned char PostToMainVersion(QlString name, QlPostOption option, QlArray<QlCheckConflict>& conflicts);
    // Posts by strategy (24420 for a version of 0 or less); option 1 with
    // conflicts appends them and posts nothing.
    unsigned char PostToMainVersion(int version, QlPostOption option, QlArray<QlCheckConflict>& conflicts);
    // With option 4, merges the record's conflict into the main table (the
    // region of the main row and the version's copy); false when the record
    // has no conflict, the version no copy for it, or a geometry is damaged.
    // Any other option: true, nothing done.
    unsigned char PostToMainVersion(int version, int recordID, QlPostOption option);
    // Drops the version's copies, grid rows and edit rows of the dataset and
    // resets its extension row to count 0 and the register's bounds (24421
    // without the option bit).
    unsigned char RollBackVersion(int version);
    // Removes the version's copies, grid rows and edit rows of the dataset.
    unsigned char U_DeleteVersion(int version);

protected:
    // Whether the version has a conflict (of the four kinds).
    unsigned char U_CheckConflict(int version);
    // Appends the version's conflicts, naming the version that posted the
    // later change; rows of other edit states are skipped with a record.
    unsigned char U_ExtractConflicts(int version, QlArray<QlCheckConflict>& conflicts);
    // The record's conflict in the version (the given version named); false
    // when it has none.
    unsigned char U_ExtractConflict(int version, int recordID, QlCheckConflict& conflict);
    // Merges one conflict of the named version into the main table.
    unsigned char U_UnionConflict(QlCheckConflict& conflict);
    // The version's copies into the main table, then out of the version data
    // table; a version without copies copies nothing.
    unsigned char U_CopyDataByVersion(int version);
    // One record's copy of the version into the main table; false without
    // one.
    unsigned char U_CopyDataByVersionAndID(int version, int recordID);
    unsigned char U_PostToMainVersionLast(int version);
    unsigned char U_PostToMainVersionPrev(int version);
    unsigned char U_PostToMainVersionUnion(int version);
    // The spatial index brought up to date for the post, before the main
    // rows go: the R-tree loses the changed records, the library tiles count
    // them out of their tiles and the copies into tile 1, the dynamic grid
    // takes the version's grid rows. Commits nothing.
    unsigned char U_UpdateIndex(int version);

private:
    // The kind of a pair of edit states (posted, the version's own); 0 for
    // a pair without one.
    static int ConflictKind(int posted, int own);
    // A 4-byte integer and a double bound at a position, by name.
    static QlOCIBind IntBind(int position, int32_t& value, const char* name);
    static QlOCIBind DoubleBind(int position, double& value, const char* name);
    // The dataset, its connection and names usable in statements; null
    // (after 400 / message) when not.
    QlOCIConnection* Ready(int message) const;
    unsigned char InTrans() const;
    // Outside a transaction of the data source: what is pending committed,
    // so that a failure undoes this operation's statements only.
    void Begin() const;
    // Outside a transaction of the data source: ok committed, else (or when
    // the commit fails) rolled back. The result: ok and committed.
    unsigned char Settle(bool ok) const;
    // Runs a statement without rows, commit clear; false when it failed.
    bool Run(const QlString& sql) const;
    // Column 1 of a one-row query; false when it failed.
    bool CountOf(const QlString& sql, long long& count) const;
    // The version's conflicts of the four kinds; -1 when they cannot be
    // counted.
    long long CountConflicts(int version);
    // The version's copies, grid rows and edit rows deleted, commit clear.
    bool DeleteVersionRows(int version);
    // The Last strategy's steps inside the caller's transaction.
    bool PostLast(int version);
    // A post's end: settled (Settle), the dataset's count and bounds read
    // again; a failure also restores the index level held in memory.
    unsigned char EndPost(bool ok, int indexLevel);
    // The regions of the version's conflicts of kind 1 merged into its
    // copies; merged lists each record with its merged geometry (owned).
    bool MergeIntoCopies(int version, std::vector<std::pair<int, QlGeometry*>>& merged);
    // The geometry of a row (the main table: version -1) loaded; none for
    // a null value. False when the read fails, or (a level-400 record)
    // when the stored form is damaged or no row is found and required.
    bool ReadGeometry(const QlString& table, int recordID, int version, QlGeometry*& geometry, bool& found);
    // Writes a geometry in the codec and its bounds into a row (the main
    // table: version -1); false when the statement fails.
    bool WriteGeometry(const QlString& table, int recordID, int version, const QlGeometry& geometry,
                       QlDataCodec::CodecType codec);
    // The per-record upkeep of the index kinds that keep entries (R-tree,
    // key, grid) for a merged record.
    bool KeepIndex(int recordID, int action, QlGeometry* geometry, const QlRect2D& oldBounds,
                   const QlRect2D& newBounds);
    // One long raw value of a one-row query, as defined (4-byte length,
    // bytes), received in size bytes (up to 4: the dataset's largest
    // geometry) and read again with a larger buffer while it comes cut.
    // found false without a row, null for a null value; false on a failure.
    bool ReadLongRaw(const QlString& sql, QlArray<QlOCIBind>& binds, std::vector<unsigned char>& value, bool& found,
                     bool& null, int size = 0);
    // Geometries from the version data table into the main table, row by
    // row: the version's rows, or one record's (recordID > 0); copied
    // counts the rows read.
    bool CopyGeometries(int version, int recordID, int& copied);
    // The column list of the copies: every field but the geometry, which
    // geometry tells the dataset has.
    QlString CopyColumns(bool& geometry);
    // After a post or roll back: the dataset's count and bounds read again.
    void RefreshAfterPost();

    // Index upkeep of the three kinds (QlOrcSpatialIndexVersion.cpp).
    bool UpdateLibTiles(int version);
    bool UpdateRTree(int version);
    bool UpdateGrid(int version);
    // The R-tree entries of the version's copies, read before they move
    // into the main table (and marked covered), and added after.
    bool ReadCopyEntries(int version, std::vector<int>& ids, std::vector<QlRect2D>& rects);
    bool AddCopyEntries(const std::vector<int>& ids, const std::vector<QlRect2D>& rects);

    QlOrcDatasetVector* m_pDataset = nullptr;

    friend class QlOrcDatasetVectorVersionTestAccess;
    // The versioned update copies records as the post does.
    friend class QlOrcEditRecordset;
};

}  // namespace Qel
