// QlOrcEditRecordset: the editing cursor of an Oracle vector dataset, made
// by the dataset's Query for a dynamic cursor. Creation collects the VnID
// of every record of the result (negative for a long-transaction working
// copy) and prepares a statement that selects one row by VnID; the buffers
// of the read recordset hold that one row, laid out and defined as the read
// recordset lays out a row.
//
// Pending values. Between Edit or AddNew and Update every assignment is an
// entry of m_ModifiedFieldInfos (a copy of the field's definition, in order
// of first assignment) and, at the same index, a bind of m_aryEditBinds that
// points at the value written into the field's place in the row buffer.
// Every value is bound, dates included; a second assignment rewrites the
// value and refreshes the bind (type, length, pointer, indicator) without a
// new entry. A date entry bound null (indicator -1) whose definition copy
// has the default text "SYSDATE" stands for the server's clock: the writer
// puts the expression SYSDATE where its placeholder would go. Fields set to
// NULL that are not entries are listed, by column name, in
// m_strSetNullClause ("column=NULL," pieces).
//
// Field types and the values the setters take (the bind type is the type
// the column is fetched as):
//   integers (fetched as 3, 4 bytes)     integer variants; texts of a whole
//                                        decimal number in the 32-bit range
//   doubles (4, 8 bytes)                 numeric variants; texts of a number
//                                        in the C locale
//   dates (156, 8 bytes)                 time variants (and numbers of days);
//                                        texts "Y-M-D", "Y/M/D" or "Y.M.D"
//                                        with a four-digit year, optionally
//                                        followed by a blank or "T" and
//                                        "H:M" or "H:M:S"; "SYSDATE" (any
//                                        case); an empty text is NULL
//   texts (5, the length + 1)            any variant as text, converted to
//                                        the dataset's charset and cut at a
//                                        character boundary to the field's
//                                        size - 3 bytes (twice that for
//                                        national text)
// Anything else (another text, a long-binary field, a geometry column) is
// refused with 24373 and changes nothing.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Engine/QlFieldInfos.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcRecordset.h"

#include <cstdint>
#include <initializer_list>

namespace Qel {

class QlGeometry;
class QlTime;

class QlOrcEditRecordset : public QlOrcRecordset {
public:
    QlOrcEditRecordset();
    explicit QlOrcEditRecordset(QlOrcDatasetVector* dataset);
    // Closes first.
    ~QlOrcEditRecordset() override;

    // Frees the edit buffers and the prepared write, leaves any edit, then
    // closes as the read recordset does.
    void Close() override;
    // By index into the recordset's fields (400 / 24394 outside them).
    unsigned char GetFieldValue(int index, QlVariant& value) override;
    // The new record's value while adding on it; otherwise the current
    // record's row (fetched first when no edit is pending), with the
    // pending values of an edit. VnGeometry reads null, VnID as GetID().
    // False at BOF or EOF, for an unknown field, and when the record's row
    // could not be fetched (deleted meanwhile).
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override;
    // By index into the described columns (400 / 24394 outside them).
    unsigned char SetFieldValue(int index, const QlString& text) override;
    unsigned char SetFieldValue(int index, const QlVariant& value) override;
    // The value of a field while an edit is pending (else 400 / 24338);
    // the forms and types of the table above (else 400 / 24373); a null
    // variant is SetFieldValueNull(name).
    unsigned char SetFieldValue(const QlString& name, const QlString& text) override;
    unsigned char SetFieldValue(const QlString& name, const QlVariant& value) override;
    unsigned char SetFieldValueNull(int index) override;
    // A field of the recordset (else 400 / 24373) set to NULL while an edit
    // is pending (else 400 / 24338): an entry's bind becomes null, any
    // other field joins m_strSetNullClause once.
    unsigned char SetFieldValueNull(const QlString& name) override;
    // The moves write a pending edit first (Update; a failure, 400 / 24414,
    // moves nothing), then move as the read recordset does; the row is read
    // when a value is.
    unsigned char Move(int rows) override;
    unsigned char MoveFirst() override;
    unsigned char MoveLast() override;
    unsigned char MoveNext() override;
    unsigned char MovePrev() override;
    unsigned char MoveTo(int position) override;
    // Delete on every record from the first; true for an empty recordset.
    unsigned char DeleteAll() override;
    // Sets a field to another field's value on the recordset's records
    // (through a temporary ID table of its IDs; both names fields of the
    // dataset, else 24438), in one statement; true for an empty recordset
    // (200 / 30041), false when closed (200 / 24186). Outside a transaction
    // it commits, which also commits other pending work of the connection.
    unsigned char CopyField(const QlString& source, const QlString& target) override;
    // The absolute VnID of the current record; 0 at BOF (24177) or EOF
    // (24178). The new record's ID is drawn from the dataset's sequence
    // once (a failed draw, 0, is drawn again at the next call).
    int GetID() override;
    // The current record's geometry (the new record's: a copy of the one
    // set); false at BOF (24177), EOF (24178), without geometry in the query
    // (24411), for ID 0 (24412) and when the record's row was not fetched.
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    // The geometry of the record being edited or added, by the dataset
    // type: VnX and VnY of a point; otherwise VnGeometry (the buffers grow
    // to a larger value, and the dataset's largest size with them) and the
    // derived columns of the recordset (bounds, length, perimeter and area,
    // CAD type, granule). A geometry the dataset cannot store ends the edit
    // (29553). Each call refreshes the geometry's bind.
    unsigned char SetGeometry(QlGeometry& geometry) override;
    // Writes a pending edit first; the first record of the ID, else of the
    // negated ID (a working copy); a missing one keeps the position.
    unsigned char SeekID(int id) override;
    // Leaves the edit (the pending values stay until the next one): false
    // without one (200 / 24415) or when closed (400 / 24186).
    unsigned char CancelUpdate() override;

    // ---- Writing (QlOrcEditRecordsetUpdate.cpp) ---------------------------
    // A write and its upkeep (register row, spatial index, history rows,
    // dirty regions) are one step: without a transaction of the data source
    // it is committed, or on any failure rolled back, as a whole; inside one
    // both are the caller's. Every value is bound.
    //
    // Opens a new record after the last one (1), with the geometry when the
    // query fetches geometry; 0: not updatable (29494), an edit pending
    // (200 / 29447), no geometry (29815), one of a type the dataset does not
    // take or not valid (29196), or one SetGeometry refuses. The second
    // argument is not used.
    int AddNew(QlGeometry* geometry, unsigned char unused) override;
    // Opens an edit of the current record; false: an edit pending (29426),
    // BOF or EOF (29495), not updatable (29564).
    unsigned char Edit() override;
    // Writes the edit: one INSERT (the ID from the dataset's sequence, or
    // the one GetID drew) or UPDATE of the pending values, a date assigned
    // as "SYSDATE" written as the server's clock. A new record raises the
    // register's count and version, and its bounds when the geometry
    // passes them (the first record's bounds and a union grown by 10 times
    // the node-snap tolerance; never shrinking), inside a transaction of the
    // data source with its commit (QlOrcDatasetVector::AddRegisterChange);
    // a new geometry of a stored
    // record widens the registered bounds when it passes them and, with
    // history (option 8), first copies the old row to a new ID closed one
    // second before now (state 2). The index upkeep follows (kinds 2, 3 and
    // 5 must succeed) and, with option 0x80000, the dirty region. Repeated
    // new records with the same assignments execute one prepared INSERT.
    // Under long transactions a stored record is written through the
    // user's working copy (PrepareLongTransWrite); under data versions
    // X_UpdateDataVersion writes and answers.
    // The new or edited record's ID; -1: no edit (29095), a failed
    // statement or upkeep (24416), a record not the user's (39891), which
    // ends the edit (a failed history copy leaves it pending).
    int Update() override;
    // Removes the current record (with history: closes it, state 2) with
    // its register count and index entry; then stands on the record
    // before, or on the new first one, or at -1 when none is left. False:
    // not updatable (29494), BOF or EOF (29493), a pending edit that could
    // not be written (24409), ID 0 (24410), a failed statement or upkeep.
    // Under long transactions DeleteWithLT, under data versions
    // DeleteWithDV deletes instead.
    unsigned char Delete() override;
    // Fetches the current record's row into the buffers when they do not
    // hold it; while an edit is pending only for the record Update wrote
    // last. A record without a row leaves the buffers cleared and the
    // values unreadable.
    void FlushCurrentRecord() override;
    // Whether the current record may be changed: the dataset updatable
    // (29552), not locked by another database user and, while editing under
    // long transactions, not checked out by another user nor free without
    // the data source's automatic check-out (24226); under data versions
    // only with a current version.
    unsigned char CanUpdate() override;
    unsigned char CanAppend() override;
    // The current record's stored bounds (a point's X and Y as both
    // corners; through the version's view under data versions); both
    // doubles 0. False without a stored record or on a cursor failure.
    virtual unsigned char GetGeometryBounds(QlRect2D& bounds, double& first, double& second);
    // A general query: its IDs, then the first row. Aggregates are refused
    // (29334) before any statement; so is a query with join items (24379),
    // whose rows have no one ID.
    unsigned char CreateWithGeneral(const QlQueryDef& query) override;
    // A rectangle takes the read recordset's index decision and ID-list
    // path (ending in CreateWithIDs below); its bounds or grid statement
    // gives the IDs (the stored count for the whole extent with nothing
    // else to restrict it), then rows by ID.
    unsigned char OpenBoundsResult(const QlString& statement, const QlRect2D& q, const QlRect2D& d,
                                   int mode) override;
    // The IDs as given (order and repeats kept) without a sort text or a
    // long-transaction condition and on the VnID field; otherwise through a
    // temporary ID table joined on the field, a working copy (negated ID)
    // matching too under long transactions.
    unsigned char CreateWithIDs(int* ids, int count, int options, int mode, QlString& field,
                                unsigned char addOutsideLeaves) override;
    // The IDs of the records, in their order.
    bool HeldIDs(QlArray<int>& ids) override;

    // Place of a field's value in the row buffer and its index among the
    // described columns (-1 when unknown: the place is then the row's size).
    int GetFieldBufferPos(const QlString& name, int& index);
    // Whether the field is an entry of the pending values (no record: an
    // unassigned field is the normal case).
    bool IsFieldModifyed(const QlString& name);

    // The text of a date as the setters take it (format in the table
    // above); false for any other text.
    static bool ParseDateText(const QlString& text, QlTime& time);

private:
    unsigned char GetAddNewFieldValue(const QlString& name, QlVariant& value);
    // Frees both geometry buffers and makes them size bytes.
    void ReAllocGeoBuffer(int size);
    // Points the geometry column's define at the new buffer; the next fetch
    // defines again.
    void RebindGeoBuffer();
    // Collects the IDs of the general or bounds statement's result into
    // m_aryIDs; the record count becomes their number.
    bool FetchIDs();
    // After the count: false for a failed count (24383) or fetch (24384);
    // else the IDs collected and the position on the first record (-1
    // without records).
    bool TakeCountedIDs();
    QlString BuildGeneralSqlWithIDs();
    // Prepares the row statement, lays out and defines the one-row buffers,
    // and with records fetches the row of the current ID.
    bool FetchData(const QlString& statement);

    // One value into the column's slot and the pending lists; the variant is
    // already of the column's external type's kind.
    bool StoreValue(int index, const QlVariant& value, const QlString& expression);
    // The entry index of a column's field, -1 when not assigned.
    int EntryOf(int index) const;
    // Removes the column's piece from m_strSetNullClause.
    void DropNullPiece(const QlString& column);
    // Executes the row statement for m_nCurrentID and fetches its row.
    bool FetchRow();
    // The one row the buffers hold brought to the current record.
    unsigned char RefreshPos() override;
    // A geometry column's entry and bind, made or brought up to date.
    void PendingColumn(const QlString& name, unsigned short type, void* value, int size);
    // A derived value assigned when the recordset has the column.
    void DerivedValue(const QlString& name, const QlVariant& value);
    // Update when an edit is pending; false when it failed.
    bool WritePending();
    // m_nCurrentID after a move: the stored ID of the record, 0 off them.
    void FollowPosition();
    // One integer of the current record's row, read by its stored ID.
    bool ReadOwnColumn(const char* column, int& value);
    // The field's default text as a value of its type.
    void DefaultValueOf(const QlFieldInfo& field, QlVariant& value) const;

    // ---- Writing ----------------------------------------------------------
    // Whether entry i is a date written as the server's clock.
    bool IsServerClock(int entry) const;
    // The prepared INSERT serves the pending values again (into the same
    // data version's table: 0 the dataset's own).
    bool CanReusePrepared(int version = 0) const;
    // Prepares the INSERT or UPDATE of the pending values and binds them;
    // with a version above 0 into that version's record table (an UPDATE
    // of the version's row). Throws what the cursor throws.
    void PrepareWrite(bool adding, int version = 0);
    // Refreshes the prepared binds from the pending values.
    void RebindPrepared();
    // With history: the record's current row copied to a new ID and closed,
    // the record's period started now. False on a failed statement.
    bool CopyHistory();
    // The register changes of an added record: count and version raised,
    // the bounds set or widened as the new bounds need, written at once
    // outside a transaction; bounds the held bounds after. False on a
    // failed statement.
    bool RegisterAdded(QlRect2D& bounds);
    // The registered bounds widened to hold m_rcNewBounds (never shrinking).
    bool WidenRegisteredBounds(QlRect2D& bounds);
    // The index upkeep of an action; false when an index kind that keeps
    // entries failed to keep them.
    bool KeepIndex(int id, int action, QlGeometry* geometry, const QlRect2D& oldBounds, const QlRect2D& newBounds);
    // The dirty region of the bounds (united with the old ones when given)
    // saved by the dataset's topology dataset, when it has one.
    void SaveDirtyRegion(const QlRect2D& bounds, const QlRect2D* old);
    // Ends a failed write: the error check, a rollback without an open
    // transaction, the edit ended; -1.
    int FailWrite(bool inTrans);
    // The dataset's own columns but VnID, VnGeometry and those skipped,
    // comma-separated, for an INSERT ... SELECT copy of a row.
    QlString CopyColumns(std::initializer_list<const char*> skipped);
    // The stored geometry of row from written into row to (a long value
    // goes by a read and a write of its own); false on a cursor failure.
    bool CopyGeometry(int32_t from, int32_t to);
    // The recordset after its current record was removed: one record
    // fewer (the dataset's too when counted), standing on the record
    // before, or on the new first one, or at -1 when none is left; the row
    // read again at the next value.
    void AfterRemoval(bool counted);

    // ---- Long transactions and data versions (QlOrcEditRecordsetLongTrans.cpp)
    // The long-transaction delete of the current record: a working copy
    // goes and its shared row becomes deleted by the user; a shared row the
    // user holds (or a free one, with automatic check-out) becomes deleted
    // by him; an added record goes. The user's count falls by one. False
    // with nobody logged in (39890), for a record another user holds or a
    // free one without automatic check-out, and for one gone meanwhile;
    // 29492 empty, 29493 off the records.
    unsigned char DeleteWithLT();
    // The shared row of the current record marked modified by user (held
    // by him, or free with automatic check-out) and copied to its working
    // copy (the negated ID) with its geometry; the record's ID, or -1 when
    // the row is not the user's to take or a statement fails. Part of the
    // calling Update's step.
    int PrepareForUpdateWithLT(int user);
    // Before Update writes a stored record under long transactions: the
    // row it writes is the user's working copy, made when none exists. The
    // record must be the user's (or free, with automatic check-out); with
    // nobody logged in only a free record is written. False (39891) when
    // refused or when the copy fails.
    bool PrepareLongTransWrite();
    // The delete of the current record in the current data version, one
    // step: a base record gets its deleted state row, a record changed in
    // the version loses its copy and grid rows (state 3), one added in the
    // version leaves nothing; the version's count falls by one. False, the
    // recordset unchanged, when a statement fails.
    unsigned char DeleteWithDV();

    // Ends a written edit: a new record joins the IDs as the current one
    // and the count; the held bounds become bounds when given. The ID.
    int WriteDone(bool adding, const QlRect2D* bounds);

    // ---- Data versions (QlOrcEditRecordsetVersion.cpp) ---------------------
    // Update under the data-version option: the pending values go to the
    // current version's tables, never to the dataset's. A stored record's
    // first edit in the version (of any kind) marks it changed (state 2)
    // and copies its row, geometry included, into the version's record
    // table, where this edit and every later one of the version go; an
    // added record is a row of that table with an ID of the sequence. The
    // version's VnExtInfo row takes the count and widens its extent (the
    // first record of an empty dataset sets it), and the index kind its
    // rows: an R-tree a level-5 key in VnKey (the level registered -1 once,
    // kept at 5 while stored records are keyed outside the leaves), library
    // tiles tile 1, a dynamic grid the version's grid rows of the record
    // (those of an earlier edit replaced; a copy without a new geometry
    // takes the record's own). One unit under the commit rule. The ID;
    // -1: no current version (29792), a record deleted in the version
    // (39850), a record no longer stored (39851), a version without its
    // VnExtInfo row (39852), a failed statement; 0: the state row or the
    // grid rows could not be written. Every failure ends the edit.
    int X_UpdateDataVersion();
    // The record's state in the version: 0 none, 2 changed, 3 deleted; -1
    // when it cannot be read.
    int VersionEditState(int id, int version);
    // A state row (ID, version, state) written, not committed.
    bool InsertVersionState(int id, int version, int state);
    // How many rows of the record the version's record table has; -1 when
    // they cannot be counted.
    int VersionRowCount(int id, int version);
    // The stored record's row copied into the version's record table (its
    // geometry too unless the edit sets one). False (39851 when the record
    // has no row) on a failure.
    bool CopyIntoVersion(int id, int version);
    // The version's grid rows of the record: with a geometry its cells,
    // else a copy of the record's rows of the dataset's grid; the record's
    // earlier rows of the version go first.
    bool WriteVersionGrid(int id, int version, QlGeometry* geometry);
    // The version's VnExtInfo row: the time, with adding the count, with
    // bounds the extent (absolute: replaced, else widened). False when the
    // row is missing (39852) or the statement fails.
    bool UpdateVersionExtent(int version, bool adding, const QlRect2D* bounds, bool absolute);
    // One statement without rows on a cursor of the connection with the
    // binds; rows the rows it changed. Throws what the cursor throws.
    long long RunCounted(const QlString& sql, QlArray<QlOCIBind>& binds);

    QlString m_strSetNullClause;
    int16_t m_nPreparedMode;
    QlOCIBind m_bindCurrentID;
    QlArray<int> m_aryIDs;
    int m_nGeoBufferUsed;
    int m_nGeoSlotSize;
    int m_nCurrentID;
    int m_nFetchedPos;
    int m_nGeoValueSize;
    QlOCICursor m_UpdateCursor;
    QlFieldInfos m_PreparedFieldInfos;
    QlFieldInfos m_ModifiedFieldInfos;
    QlArray<QlOCIBind> m_aryPreparedBinds;
    QlArray<QlOCIBind> m_aryEditBinds;
    QlRect2D m_rcNewBounds;
    QlRect2D m_rcOldBounds;
    QlGeometry* m_pGeometry;
    unsigned char* m_pEditRowBuffer;
    unsigned char* m_pEditGeoBuffer;
    int m_nLastUpdatedID;
    // The ID an UPDATE is bound to.
    int32_t m_nWriteID;
    // The prepared INSERT draws its ID from the sequence (not one GetID drew).
    bool m_bPreparedDraws;
    // The data version the prepared write goes to (0: the dataset's table).
    int32_t m_nPreparedVersion = 0;
    // The row statement reads the current version's view, which names the
    // ID twice: it is bound at both places.
    bool m_bRowTwice = false;
    bool m_bRebindDefines;
    // The buffers hold the row of m_nFetchedPos (false after a fetch that
    // found no row or failed).
    bool m_bRowHeld;

    friend class QlOrcEditRecordsetTestAccess;
};

}  // namespace Qel
