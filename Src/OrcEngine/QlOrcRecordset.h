// QlOrcRecordset: the read cursor of an Oracle vector dataset. A query
// definition becomes one SELECT over the dataset's table; the result is
// counted, then fetched in arrays into two buffers the recordset owns, the
// attribute columns in one (column after column, each the values of every
// buffered row side by side) and the geometry in the other (a long-varraw
// slot per row, or the coordinate arrays of a point dataset). Moves only set
// the position; a read brings the buffers to it, fetching forward, or
// executing again from the start when the position went back before them.
// The fields are the statement's columns, the dataset's long-binary fields
// left out of the select list, then the fields of the recordsets of the
// query's link items.
//
// The filter, sort, group-by, join-filter and link-filter texts of a query
// definition and its field list are SQL that the caller writes: they enter
// the statement as they stand. Never pass an end user's text.
//
// The dataset makes the recordset, keeps it in its list and deletes it;
// recordsets are not copied (buffers, defines and the statement have one
// owner). One thread uses a recordset at a time.
#pragma once

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlRecordset.h"
#include "OrcEngine/QlOCICursor.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Qel {

class QlOCIConnection;
class QlOrcDatasetVector;
class QlOrcStep;
class QlLinkItem;

class QlOrcRecordset : public QlRecordset {
public:
    // The bits of the edit mode that the Oracle recordsets keep.
    enum EditBits : int32_t { EditAddingBit = 1, EditEditingBit = 2, EditValueBit = 4, EditGeometryBit = 8 };
    // The byte budget of each of the two buffers, and the most rows an
    // array fetch with geometry moves.
    static constexpr int FetchBudget = 20971520;
    static constexpr int GeometryFetchRows = 8192;

    QlOrcRecordset();
    explicit QlOrcRecordset(QlOrcDatasetVector* dataset);
    QlOrcRecordset(const QlOrcRecordset&) = delete;
    QlOrcRecordset& operator=(const QlOrcRecordset&) = delete;
    // Closes first.
    ~QlOrcRecordset() override;

    // ---- QlTableRecordset --------------------------------------------------------
    // True when not open; otherwise by the record count and the position
    // (while adding, the add-new position lies at the end).
    unsigned char IsBOF() override;
    unsigned char IsEOF() override;
    // Frees the statement, buffers and defines, empties and gives back the
    // temporary ID table held, frees the link binds and releases the link
    // recordsets through their datasets. Nothing when not open.
    void Close() override;
    // The value of the current record (a field of a link recordset through
    // the current record's link keys); a null value is empty, and so are
    // VnGeometry and long-binary fields. False, logged, without a record or
    // when the buffers cannot be brought to it.
    unsigned char GetFieldValue(int index, QlVariant& value) override;
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override;
    unsigned char SetFieldValue(int, const QlString&) override { return 0; }
    unsigned char SetFieldValue(int, const QlVariant&) override { return 0; }
    unsigned char SetFieldValue(const QlString&, const QlString&) override { return 0; }
    unsigned char SetFieldValue(const QlString&, const QlVariant&) override { return 0; }
    unsigned char SetFieldValueNull(int) override { return 0; }
    unsigned char SetFieldValueNull(const QlString&) override { return 0; }
    unsigned char FindFirst(const QlString&) override { return 0; }
    unsigned char FindLast(const QlString&) override { return 0; }
    unsigned char FindNext(const QlString&) override { return 0; }
    unsigned char FindPrev(const QlString&) override { return 0; }
    // Positions -1 (before the first) to the record count (after the last);
    // a move outside them is refused, logged, and moves nothing.
    unsigned char Move(int rows) override;
    unsigned char MoveFirst() override;
    unsigned char MoveLast() override;
    unsigned char MoveNext() override;
    unsigned char MovePrev() override;
    unsigned char MoveTo(int position) override;
    // 0 when closed or empty.
    int GetRecordCount() override;
    // Own fields, then each link recordset's.
    unsigned char GetFieldInfos(QlFieldInfos& fields) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    int GetFieldCount() override;
    // The current record's values of the fields that can be read, appended.
    unsigned char GetForeignKeysVal(QlArray<QlString>& keys, QlArray<QlVariant>& values) override;
    // A link recordset: its row of the key values, or no record.
    unsigned char FetchForeignKeysVal(QlArray<QlVariant>& values) override;

    // ---- QlRecordset --------------------------------------------------------------
    unsigned char DeleteAll() override { return 0; }
    // The aggregate of a field (modes 1 to 6: maximum, minimum, average,
    // sum, standard deviation, variance) over the recordset's records: an
    // integer (truncated) for integer fields, a double for the other
    // numbers, the integer 0 for any other field or one not found; empty
    // when no value was aggregated. Another mode, or a failed statement:
    // 0 (0.0 for a double). The field is SQL of the caller's, written as it
    // stands.
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    // Creates again with the recordset's own query definition.
    unsigned char Refresh() override;
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    // The absolute VnID of the current record (working copies carry it
    // negated); -1 without a record or without VnID as the first field.
    int GetID() override;
    unsigned char GetGeometryDirect(QlGeometry*&) override { return 0; }
    // The current record's geometry by the dataset type (CAD by the
    // record's VnGeoType): a passed object of the type is filled, another
    // replaced. A record without geometry gives false (logged) and, but for
    // CAD, a null geometry; a blob that does not decode gives false.
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    unsigned char SetGeometry(QlGeometry&) override { return 0; }
    // The first record of the identifier, read from the first record on; a
    // missing one keeps the position.
    unsigned char SeekID(int id) override;
    // A read recordset changes nothing: -1 or false, logged (24039).
    int Update() override;
    unsigned char CancelUpdate() override;
    unsigned char Edit() override;
    int AddNew(QlGeometry* geometry, unsigned char flag) override;
    unsigned char Delete() override;
    // Brings the buffers to the current record.
    void FlushCurrentRecord() override;
    unsigned char CanTransact() override;
    unsigned char CanUpdate() override;
    unsigned char CanAppend() override;
    // Actions 4 to 8 as the dataset answers them, with records only.
    unsigned char IsSupport(QlEngAction action) override;
    // The bounds of the recordset's records from their stored bounds (a
    // point dataset's coordinates), for 3D points the height range too.
    // False, bounds empty and heights 0: an empty recordset or records
    // without stored bounds (30041), a query without geometry (24179), a
    // failed statement.
    unsigned char ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ) override;
    // ---- Long transactions and locks (QlOrcRecordsetLongTrans.cpp) ---------------------
    // The records they act on are the recordset's own, by their IDs (a
    // record stands for its shared row and the caller's working copy),
    // never more. Check-out, check-in and undo are refused (false, nothing
    // written) without option 0x20, for TIN2, network and measured-line
    // datasets, with nobody logged in and while a user holds the whole
    // dataset. Every row written carries the caller as its holder (or no
    // holder where the row is taken), each call is one step under the
    // commit rule, and a statement that finds its row gone fails the step.
    //
    // Every free record of the recordset checked out for the logged user,
    // whose register row is made sure of; records held by others keep
    // their holder.
    unsigned char CheckOut() override;
    // Publishes the caller's changes of the recordset's records (copies
    // replace their shared rows, deleted records go, added ones become
    // shared), the other users' counts changed by the net of additions;
    // the records released unless keep. A user left with no record loses
    // his register row.
    unsigned char CheckIn(unsigned char keep) override;
    // Drops the caller's changes (copies and added records go, deleted
    // records come back), his own count restored; released unless keep.
    unsigned char UndoCheckOut(unsigned char keep) override;
    // The current record (24177 before the first, 24178 after the last):
    // checked out when free; false when anyone holds it.
    unsigned char CheckOutCurrent() override;
    unsigned char CheckInCurrent(unsigned char keep) override;
    unsigned char UndoCheckOutCurrent(unsigned char keep) override;
    // Option 0x40: the recordset's records locked for the connection's
    // database user; false, nothing locked, when the dataset is locked as a
    // whole or a record is locked by another database user.
    unsigned char Lock() override;
    // The caller's own locks of the recordset's records released.
    unsigned char UnLock() override;
    // Always empty.
    QlString GetRecordCheckedBy() override;

    // ---- The recordset's own statements ---------------------------------------------
    // The bounds statement: the records whose stored bounds meet the
    // rectangle (a point dataset's widened by its width / 10^7), narrowed
    // first by the quad-tree keys or the library tiles that cover it; no
    // spatial condition for the dataset's whole extent. The joins, the
    // long-transaction, time-sequence, filter and granule conditions, the
    // group-by and sort texts follow; over the current data version. The
    // values are bound (m_aryBinds). Sets the WHERE text of GetFilter.
    virtual QlString BuildBoundsSQL(const QlRect2D& bounds);
    // The general statement: the select list completed (long binaries and,
    // without the geometry option, geometry columns left out), the joins,
    // the filter, the time-sequence and long-transaction conditions, then
    // the group-by and sort texts; over the current data version. Sets the
    // WHERE text of GetFilter.
    virtual QlString BuildGeneralSQL();
    // The IDs statement: the IDs in the recordset's temporary ID table
    // (with addOutsideLeaves the records kept outside the R-tree leaves
    // too), the table joined with its distinct IDs on the ID field, the
    // joins, filter, time-sequence and long-transaction conditions and the
    // sort; a bounds query of a level-5 R-tree also takes the records keyed
    // outside the leaves whose key covers its rectangle. Empty when the IDs
    // were not stored or the ID field is no field of the dataset (24385).
    virtual QlString BuildIDsSQL(int* ids, int count, const QlString& field, unsigned char addOutsideLeaves = 0);
    virtual unsigned char CreateWithGeneral(const QlQueryDef& query);
    // Open on the records whose stored bounds meet the rectangle, an empty
    // result included: through the R-tree's ID list, the dynamic grid's
    // statement or the bounds statement, by the index kind and the share of
    // the dataset the rectangle covers (at most the index-use ratio takes
    // the index). False for a rectangle that is not finite (24379), a count
    // that fails (-100) or a fetch that fails (24384).
    virtual unsigned char CreateWithBounds(const QlRect2D& bounds, int options, int mode);
    // Open on the records of the IDs (each once), an empty result included;
    // false for a statement that cannot be built or counted (24383) or
    // fetched (24384).
    virtual unsigned char CreateWithIDs(int* ids, int count, int options, int mode, QlString& field,
                                        unsigned char addOutsideLeaves);

    // Closes, checks the definition (the dataset open 29579, options 29655,
    // geometry where the dataset has it 29399, the fields 24385, the filter
    // in the dataset's charset 24385, identifiers 24386, the query type
    // 24379) and creates by its type; open on success.
    unsigned char Create(const QlQueryDef& query);
    // A link item's recordset: its fields of the linked table, one row per
    // execution by the key values FetchForeignKeysVal binds.
    unsigned char Create2(QlLinkItem& link);
    // The long-transaction visibility condition; empty without option 0x20.
    QlString BuildLTFilter();
    unsigned char IsOpen() const { return m_bOpen; }
    QlString GetFilter() const { return m_strFilter; }
    void CheckError();
    void ClearBuffer();
    // The select list from the query's "Fields" and the dataset's fields;
    // long-binary fields other than VnGeometry wait in m_LongFieldInfos.
    unsigned char InitFields();
    // Completes the select list with the system columns reading needs (or,
    // without the geometry option, removes VnGeometry).
    void CheckFields(QlArray<QlString>& names);
    // Executes the statement (unless executed), lays out and defines the
    // buffers and fetches the first rows (m_nRecordCount counted before);
    // false, the cursor closed, on a failure (a value longer than its slot
    // doubles the dataset's largest geometry size for the next creation).
    unsigned char FetchData(const QlString& sql, bool executed = false);
    // The one-row statement of a link recordset, defined, not fetched.
    unsigned char FetchData2(const QlString& sql);
    // The external type a field type is fetched as.
    static unsigned short GetOCIType(int fieldType);
    // Brings the buffers to m_nCurrentPos; false on a failed fetch (the
    // next call starts again from the first row).
    virtual unsigned char RefreshPos();
    // The stored identifier of the current record as the caller sees it
    // (negative for the caller's working copy); 0 when none.
    int GetRealID();
    // The rows of a statement with m_aryBinds bound; -1 on failure.
    int StatisticRecordCount(const QlString& sql);
    // The statement executed with m_aryBinds and its rows counted: the rows
    // its execute read when they are all of them, else by
    // StatisticRecordCount; -1, the cursor closed, on a failure.
    int ExecuteCounted(const QlString& sql);

    // Rows per array fetch for the record count and the row's bytes, the
    // geometry slot's bytes (0 without geometry) and the dataset's
    // once-fetch count: the whole result when it fits the budget, at most
    // the budget's rows, the count, and with geometry the geometry budget's
    // rows and GeometryFetchRows; at least 1.
    static int FetchRowsFor(long long records, int rowSize, int geoSize, int onceFetchCount);

protected:
    // The current record's VnLockedUserID; -1 without a record, when
    // unlocked or when it cannot be read.
    int GetLockedUserID();
    // The current record is locked by another database user.
    unsigned char IsLockedByOthers();
    // The long-transaction user when the check-out operations may run,
    // else 0.
    int LongTransUser();
    // Which rows of the scope's records a condition takes.
    enum ScopeRows { ScopeBoth, ScopeCopies, ScopeShared };
    // The scope's condition on a temporary ID table of the records.
    QlString ScopeCondition(ScopeRows rows) const;
    // The recordset's records (absolute IDs, each once) into a temporary
    // ID table of their own, the one held put aside; false when none can be
    // had. empty tells that the recordset has no record.
    bool TakeScope(bool& empty);
    // Gives the scope's table back and takes the held one again.
    void ReleaseScope();
    // The scope taken, body's statements run on it as one step, the scope
    // given back; true when they ran and the step committed (a recordset
    // without records: true, nothing run).
    bool WriteScope(const std::function<void(QlOrcStep&)>& body);
    // Check-in (publish) or undo of the scope, and of the current record.
    unsigned char EndCheckOut(bool publish, bool keep);
    unsigned char EndCurrent(bool publish, bool keep);
    // The connection's database user with option 0x40, else -1.
    int DatabaseUser();
    // The IDs into a temporary ID table the recordset takes (24395 when
    // none is free), 8192 a statement; false (24384) when an insert fails.
    unsigned char AddIDsToTempTable(int* ids, int count);
    // Appends the records kept outside a level-5 R-tree's leaves whose
    // stored bounds meet the rectangle; false, the list unchanged, at
    // another level or on a failure.
    unsigned char GetNonRTreeIDs(QlRect2D rect, QlArray<int>& ids);
    // With option 0x40000 and a current data version: the version's
    // deleted records removed (dynamic cursors), its added or changed
    // records meeting the rectangle appended; false on a failure.
    unsigned char RefineVersionTabIDs(QlRect2D rect, QlArray<int>& ids);
    // The IDs of a statement's first column with the binds, fetched 8192 at
    // a time; false on a failure.
    bool FetchIDList(const QlString& sql, QlArray<QlOCIBind>& binds, QlArray<int>& ids);
    // The dynamic grid's statement: the dataset's table joined with the
    // distinct records of the grid table whose cells lie in the rectangle's
    // range at a level in use and whose bounds meet it (the data version's
    // deleted ones left out, its added ones meeting it taken in); the
    // bounds statement when the grid gives no cells.
    QlString BuildDynamicSQL(QlRect2D rect);
    // The derived table "( ... ) VnGdx" over the grid table with its binds
    // (the rectangle, then each level's cell range); m_rcQueryBounds and
    // m_aryQueryGrids set. Empty when the grid gives no cells.
    QlString BuildFilterFromDynamic(QlRect2D rect);
    // The select list of the bounds and grid statements: "SELECT * " without
    // fields, else the completed list (long binaries but the geometry left
    // out, VnGeometry too with option 0x10).
    QlString BoundsSelectList();
    // " FROM schema.table", the outer joins, "," + derived (when given), the
    // inner joins' tables.
    QlString FromPiece(const QlString& derived) const;
    // The inner joins' conditions joined by " and ", each followed by " ".
    QlString InnerJoinConditions() const;
    // With option 0x08, the time-sequence condition; else empty.
    QlString SequenceCondition() const;
    // The granule condition with its bind added; empty when none applies.
    QlString GranuleCondition();
    // condition appended to where, after " AND " when where holds one.
    static void AddCondition(QlString& where, const QlString& condition);
    // The long-transaction, time-sequence and caller's filter conditions
    // appended to where, each that applies.
    void AddRowConditions(QlString& where);
    // The version rewrite of the dataset; a rewritten statement's binds are
    // repeated for the copy.
    QlString VersionRewrite(const QlString& sql);
    // No row: the statement executed (unless executed) and described,
    // position -1; false (the cursor closed) on a cursor failure.
    unsigned char OpenEmpty(const QlString& sql, bool executed = false);
    // The counted statement opened: OpenEmpty without records, else its
    // first rows fetched (24384 on a failure), position 0, links prepared.
    unsigned char OpenCounted(const QlString& sql, bool executed = false);
    // A rectangle's statement (not the ID-list path) counted and opened:
    // q the normalized rectangle, d the dataset's normalized bounds.
    virtual unsigned char OpenBoundsResult(const QlString& sql, const QlRect2D& q, const QlRect2D& d, int mode);
    unsigned char InitLinkFields();
    unsigned char SyncFieldinfos(QlFieldInfos& infos);
    unsigned char IsEnableGranule();
    unsigned char IsStatisticalQuery();
    unsigned char PrepareLink();
    // The FROM and WHERE of the recordset's records for an aggregate: the
    // tables of its statement and its WHERE text (bound sets whether its
    // binds go with it); without a WHERE text, for records chosen by IDs
    // (an IDs query, a bounds query's IDs from the R-tree) those of the
    // temporary ID table, an IDs query's with option 0x20 their working
    // copies too (the table taken and filled first when none is held).
    // False when no table can be had.
    bool RecordsClause(QlString& clause, bool& bound);
    // The IDs of the records when the recordset holds them as a list (the
    // edit recordset does); false otherwise.
    virtual bool HeldIDs(QlArray<int>& ids);
    // One row of count aggregates, functions[i](columns[i]), over those
    // records, each read as a double with its indicator; over a current
    // data version the aggregates are taken over the rewritten rows. False
    // on a cursor failure (checked).
    bool RunAggregates(const QlString* functions, const QlString* columns, int count, double* values,
                       short* indicators);

    QlOCIConnection* m_pConnection;
    QlOrcDatasetVector* m_pOrcDataset;
    QlString m_strFilter;
    QlString m_strFromClause;
    int16_t m_nTempTableID;
    QlArray<QlString> m_aryFieldNames;
    QlFieldInfos m_FieldInfos;
    QlFieldInfos m_LongFieldInfos;
    int32_t m_nRecordCount;
    int32_t m_nRowSize;
    int32_t m_nGeoSize;
    int32_t m_nFetchCount;
    QlArray<QlOCIDefine> m_aryDefines;
    int32_t m_nFetchedCount;
    unsigned char m_bOpen;
    QlOCICursor m_Cursor;
    int32_t m_nCurrentPos;
    int32_t m_nBufferFirst;
    int32_t m_nBufferLast;
    unsigned char* m_pGeoBuffer;
    unsigned char* m_pRowBuffer;
    QlArray<QlRecordset*> m_aryLinkRecordsets;
    QlArray<QlOCIBind> m_aryBinds;
    QlArray<QlPoint> m_aryQueryGrids;
    QlRect2D m_rcQueryBounds;
    QlFieldInfos m_SelectFieldInfos;
    QlArray<QlOCIBind> m_aryLinkBinds;
    // The values the bounds and grid statements bind: the rectangle's
    // right, bottom, left, top; the grid levels' cell ranges, and the cell
    // columns of the levels that list them; the data version.
    double m_dBoundsBinds[4] = {0, 0, 0, 0};
    int32_t m_nGridBinds[12] = {};
    int32_t m_nVersionBind = 0;
    std::vector<int32_t> m_nGridColumnBinds;

private:
    // Where a column's values lie: geometry columns by name in the geometry
    // buffer (VnGeometry's slots, VnX at 0, VnY after the VnX array, VnZ
    // after that), every other one in the attribute buffer.
    enum ColumnSlot { AttributeSlot, GeometrySlot, XSlot, YSlot, ZSlot };
    static ColumnSlot SlotOf(const QlString& name);
    // The column counts as geometry: the geometry option and a geometry slot.
    bool IsGeometryColumn(int column) const;
    // Lays out the buffers for m_nFetchCount rows and defines the columns
    // (row stride their width, indicators 2 bytes apart for arrays).
    void DefineColumns(bool arrays);
    // Frees the defines' indicator arrays and empties the list.
    void FreeDefines();
    // Frees the link binds' values and empties the list.
    void FreeLinkBinds();
    // Fetches up to rows rows after those fetched into a zeroed window that
    // starts at first; a short result cuts the record count. Throws what
    // the cursor throws but for the end of the rows.
    void FetchWindow(int first, int rows);
    // A cursor failure of a fetch or execution: the error check, and for a
    // value longer than its slot the dataset's largest geometry doubled.
    void FetchFailed(unsigned int code);
    // The buffered value of column at row; empty for a null.
    void ReadColumn(int column, int row, QlVariant& value) const;
    // The current row of the buffers, after RefreshPos; -1 (logged 24395)
    // when the buffers cannot be brought to the record.
    int CurrentRow();
    // The long-varraw value of a buffered row's geometry slot; false for a
    // null value.
    bool GeometryBytes(int row, const unsigned char*& bytes, unsigned int& length) const;
    // The link recordset whose fields hold index (counted on from the own
    // fields), at local; -1 when none does.
    int LinkOf(int index, int& local);
    // Loads the link recordset's row of the current record's keys; false
    // when no own field is one of its foreign keys.
    bool FetchLink(int link);
    // Gives the temporary ID table held back, emptied.
    void ReleaseTempTable();
    // The position is in the result: not BOF or EOF, logged (24177 before,
    // 24178 after).
    bool OnRecord();
    // Open (else logged with the message) and not empty (else 24050).
    bool HasRecords(int closedMessage);
    // A change refused: logged (24039).
    static void Refuse();
    // Executes the statement with the binds on m_Cursor, without rows, and
    // describes its columns into m_SelectFieldInfos and m_FieldInfos (the
    // dataset's definitions taken); prefetch rows (when above 0) come with
    // the execute. Throws what the cursor throws.
    void ExecuteAndDescribe(const QlString& sql, QlArray<QlOCIBind>& binds, int prefetch = 0);
    // The bytes of the attribute buffer's row: the widths of the columns
    // outside the geometry buffer.
    int AttributeRowSize() const;
    // Executes and describes a one-row attribute statement and defines its
    // columns for single fetches. False, the cursor closed, when it fails
    // (the error checked).
    bool OpenOneRowQuery(const QlString& sql, QlArray<QlOCIBind>& binds);

    // The window is the fetched rows it says: false after a failed fetch.
    bool m_bWindowValid;
    // A later batch held a value longer than its slot: the dataset's
    // largest geometry size to register once the statement is closed.
    int32_t m_nWantedGeoSize;
    // The granule threshold bound in the general statement.
    double m_dGranule;
    // The temporary ID table held while a scope's table is in use.
    int16_t m_nHeldTempTableID = -1;

    friend class QlOrcRecordsetTestAccess;
    friend class QlOrcEditRecordset;
    friend class QlOrcCacheRecordset;
};

}  // namespace Qel
