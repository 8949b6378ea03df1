// QlKdbPlusRecordset: the recordset of a file-database vector dataset.
//
// Attributes come from the dataset's Jet table; geometries from the
// dataset's geometry store, two logical files of its folder:
//
// "Geometry": the file header {"VnGM", 5002003, 1, object count}, then one
// record per feature at the byte offset its index entry gives (never below
// 16). A point dataset (type 1) stores bare records: x and y as doubles, no
// head. Types 101 and 137 store bare records too: the geometry's uncoded
// data block. Every other type with geometry stores a headed record: a
// KdbRecordHead {id, geometry type, flags, body size}; with flag 8 the
// bounds (four doubles: left, top, right, bottom); in a CAD dataset (149)
// and for any geometry but a compound (1000) the style block (i32 length 0,
// 12, 16 or 32, then the style's stream form); with flag 0x20 a u32 with the
// unpacked size and (body size - 4) bytes of zlib data; otherwise body size
// bytes of body. Flags: 1 dead, 8 bounds, 0x10 styled, 0x20 zipped, 0x100
// coded with the dataset's codec in the file-database form. Types 103 and
// 105 are headed like 3 and 5, with no z pair. Type 155 stores nothing.
//
// "Index": entry id - 1 is {id or -1 when deleted, position of the record}.
//
// The store's operations work on the recordset's dataset and current index
// entry; they need only an open dataset, no Jet cursor. Sizes read from the
// file are bounded by the bytes the file holds before anything is
// allocated.
#pragma once

#include <cstdint>

#include "Dao/QlDaoTableDef.h"
#include "Dao/QlDaoRecordset.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlRecordset.h"
#include "KdbGeometryStore.h"

#include <memory>
#include <vector>

namespace Qel {

class QlDaoFieldInfo;
class QlDaoVariant;
class QlFileLogical;
class QlKdbPlusDatasetVector;
class QlDatasetVectorInfo;
class QlStyle;

class QlKdbPlusRecordset : public QlRecordset {
public:
    // A recordset of dataset (not owned), standing on no entry.
    explicit QlKdbPlusRecordset(QlKdbPlusDatasetVector* dataset);
    ~QlKdbPlusRecordset() override;
    QlKdbPlusRecordset(const QlKdbPlusRecordset&) = delete;
    QlKdbPlusRecordset& operator=(const QlKdbPlusRecordset&) = delete;

    // ---- QlTableRecordset and QlRecordset: the cursor ------------------------
    unsigned char IsEmpty() override;
    unsigned char IsBOF() override;
    unsigned char IsEOF() override;
    void Close() override;
    unsigned char GetFieldValue(int index, QlVariant& value) override;
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override;
    unsigned char SetFieldValue(int index, const QlString& value) override;
    unsigned char SetFieldValue(int index, const QlVariant& value) override;
    unsigned char SetFieldValue(const QlString& name, const QlString& value) override;
    unsigned char SetFieldValue(const QlString& name, const QlVariant& value) override;
    unsigned char SetFieldValueNull(int index) override;
    unsigned char SetFieldValueNull(const QlString& name) override;
    unsigned char FindFirst(const QlString& condition) override;
    unsigned char FindLast(const QlString& condition) override;
    unsigned char FindNext(const QlString& condition) override;
    unsigned char FindPrev(const QlString& condition) override;
    unsigned char Move(int rows) override;
    unsigned char MoveFirst() override;
    unsigned char MoveLast() override;
    unsigned char MoveNext() override;
    unsigned char MovePrev() override;
    unsigned char MoveTo(int position) override;
    int GetRecordCount() override;
    unsigned char GetFieldInfos(QlFieldInfos& fields) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    int GetFieldCount() override;
    unsigned char DeleteAll() override;
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    unsigned char Refresh() override;
    unsigned char CopyField(const QlString& source, const QlString& destination) override;
    int GetID() override;
    unsigned char GetGeometryDirect(QlGeometry*& geometry) override;
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    unsigned char SetGeometry(QlGeometry& geometry) override;
    unsigned char SeekID(int id) override;
    int Update() override;
    unsigned char CancelUpdate() override;
    unsigned char Edit() override;
    int AddNew(QlGeometry* geometry, unsigned char flag) override;
    unsigned char Delete() override;
    void FlushCurrentRecord() override;
    unsigned char CanTransact() override;
    unsigned char CanUpdate() override;
    unsigned char CanAppend() override;
    unsigned char IsSupport(QlEngAction action) override;
    unsigned char ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ) override;
    unsigned char Lock() override;
    unsigned char UnLock() override;
    QlString GetRecordCheckedBy() override;
    unsigned char UndoCheckOutCurrent(unsigned char keep) override;
    unsigned char CheckInCurrent(unsigned char keep) override;
    unsigned char CheckOutCurrent() override;
    unsigned char UndoCheckOut(unsigned char keep) override;
    unsigned char CheckIn(unsigned char keep) override;
    unsigned char CheckOut() override;

    // Whether the recordset is open on an open dataset.
    bool IsOpen() const;
    // Whether the entry of index belongs to the recordset's selection.
    bool GetSpatialFilterFlag(int index) const;

    // ---- Geometry store: static operations on "Geometry" ------------------------
    // Each works at the file's current position.

    // The geometry's uncoded data block.
    static bool WriteGeoData(QlFileLogical& file, const QlGeometry& geometry);
    // 16 bytes loaded as the geometry's uncoded data block (a point record);
    // false, geometry unchanged, when they are not all there.
    static bool ReadGeoData(QlFileLogical& file, QlGeometry& geometry);
    // The style block: i32 length then the style's stream form for the
    // geometry's dimension, or a single i32 0 without a style.
    static bool WriteGeoStyle(QlFileLogical& file, const QlGeometry& geometry);
    // Byte length of the uncoded data block; -1 when it cannot be written.
    static int GetGeoDataSize(const QlGeometry& geometry);
    // False for geometry types 1 and 101, true otherwise.
    static bool HasBounds(const QlGeometry& geometry);
    // The complete binary record (no codec, the file-database form); the
    // store itself does not use it.
    static bool WriteGeometry(QlFileLogical& file, const QlGeometry& geometry);

    // ---- Geometry store: members --------------------------------------------
    // The pending geometry of an edit or a new record (not owned).
    void SetPendingGeometry(const QlGeometry* geometry) { m_pPendingGeometry = geometry; }
    const QlGeometry* GetPendingGeometry() const { return m_pPendingGeometry; }
    // The entry the recordset stands on; -1 for none.
    int GetCurrentIndex() const { return m_nCurrentIndex; }
    void SetCurrentIndex(int index) { m_nCurrentIndex = index; }

    // Prepares the body of the pending geometry in the work buffer: its size;
    // 0 when the caller writes the uncoded data block itself; -1 when the
    // work buffer cannot be grown (or there is no pending geometry).
    int CompressGeometryData(bool& zipped, int& unpackedSize);
    int CompressGeometryData(const QlGeometry& geometry, bool& zipped, int& unpackedSize);
    // The record at position: geometry is filled, or replaced by one of the
    // record's type (made when null); its identifier is the current entry's.
    bool GetGeometryDirectly(int position, QlGeometry*& geometry);
    // The same with the identifier the geometry takes.
    bool ReadGeometry(int position, int id, QlGeometry*& geometry);
    // The bounds of the record at position: from the head's 32 bytes when
    // flag 8 is set, else from the whole record. The heights are 0.
    bool GetGeometryBoundsDirectly(int position, QlRect2D& bounds, double& minZ, double& maxZ);
    // The bounds of the current record; false when closed, without the
    // geometry option, before the first or after the last record, off the
    // selection, or at a position below 16.
    unsigned char GetGeometryBounds(QlRect2D& bounds, double& minZ, double& maxZ);

    // The record sides of adding, replacing, deleting and restoring a
    // feature. Appending writes the record at the end of "Geometry" and then
    // entry id - 1 {id, its position}. Replacing appends the new record,
    // moves entry index to it and marks the old one dead: the old record is
    // never written over. Marking dead sets flag 1 and writes -1 into the
    // entry; restoring writes id back into entry index, adds the index to the
    // quad-tree at the geometry's bounds and clears flag 1.
    bool AppendGeometryRecord(int id, const QlGeometry& geometry);
    bool ReplaceGeometryRecord(int index, const QlGeometry& geometry);
    bool MarkGeometryDead(int id);
    bool RestoreGeometryRecord(int index, int id, const QlGeometry& geometry);
    // Appends the record of feature id (a headed one takes id into its head)
    // at position, the end of file; false, the file as it was, when the
    // disk refused any of it.
    static bool AppendRecord(QlFileLogical& file, const KdbGeometryStore::Form& form, int id,
                             std::vector<unsigned char>& record, unsigned int& position);

    // The work buffer for coded and zipped bodies grows in steps of this many
    // bytes and keeps its size between records.
    static constexpr unsigned int WorkBufferStep = 589823;
    unsigned int GetWorkBufferSize() const { return m_nWorkBufferSize; }
    const unsigned char* GetWorkBuffer() const { return m_pWorkBuffer; }
    // Grows the work buffer to the next multiple of the step that holds size
    // bytes; false, size 0, when it cannot be allocated.
    bool GrowWorkBuffer(unsigned int size);
    unsigned char* GetWorkBuffer() { return m_pWorkBuffer; }
    // Frees the work buffer (when the recordset closes).
    void FreeWorkBuffer();

    // ---- Editing (QlKdbPlusRecordsetEdit.cpp) ------------------------------------
    // The edit state is GetEditMode(): 0 none, 1 Edit, 2 AddNew, 3 Edit with a
    // replacement geometry pending. AddNew answers 1 or 0; Update the
    // feature's identifier or -1. The Jet row and the geometry store change
    // together: Update runs both under a savepoint of the database and rolls
    // the row back when the store refuses, so a failed Update leaves the
    // counters, the index entries and "Geometry" as they were.
    void SetEditMode(EditMode mode) { m_nEditMode = mode; }
    // The steps of Update after the Jet row is written.
    bool UpdateAfterAddNew();
    bool UpdateAfterEditOfGeometry();
    // Adds back the feature id at the index entry that source's column
    // "vnObjIndexPos" names, with source's values and geometry's bounds in
    // the quad-tree; its record loses the dead flag. False when refused.
    bool Restore(const int& id, QlGeometry* geometry, QlDaoRecordset* source);
    // The dataset's bounds become the rectangle when it holds one object,
    // else grow to hold it (and the heights).
    static void CheckBounds(QlDatasetVectorInfo& info, const QlRect2D& bounds);
    static void CheckBounds(QlDatasetVectorInfo& info, const QlRect2D& bounds, double minZ, double maxZ);
    // The data source's operation log (the file database keeps none: level 0).
    bool WriteLog(QlString action, int code, QlString text);
    int GetLogLevel();

    QlKdbPlusDatasetVector* GetKdbDataset() const;

    // ---- Navigation, seeks and finds (QlKdbPlusRecordsetMove.cpp) ---------------
    // Clears the deletion flags 0x100, 0x200 and 0x400 and leaves the cursor
    // with an empty selection: first 2147483647, last -1, count 0.
    void ResetAfterEmpty();

    // ---- Field values and conversions (QlKdbPlusRecordsetValue.cpp) ------------
    // The Jet rows' filter text; empty when not open.
    QlString GetFilter();

    // A Jet value as the engine's: dates to the second, every other type
    // as QlDaoVariant::ToValue gives it.
    static bool Ole2Ql(const QlDaoVariant& from, QlVariant& to);
    // The engine's value as a Jet value; a string is first converted to
    // charset, every other value as QlDaoVariant::FromValue gives it. Null
    // and a string without text fail and leave to empty.
    static bool Ql2Ole(const QlVariant& from, QlDaoVariant& to, int charset);
    // Converts value in place to the 64-bit integer (types 1 to 4), the
    // double (5, 6), the time (7, from ToInt as seconds) or the string (9)
    // of it; any other type leaves it as it is. Always true.
    static bool ChangeVariantType(QlVariant& value, int type);
    // Field descriptions member by member; the caption stands in the place of
    // the Jet field's foreign name.
    static void Ql2Dao(const QlFieldInfo& from, QlDaoFieldInfo& to);
    static void Dao2Ql(const QlDaoFieldInfo& from, QlFieldInfo& to);

private:
    // ---- Helpers of the moves and values -----------------------------------------
    bool HasGeometryOption() const;
    // IsBOF() || IsEOF() of an open cursor.
    bool OutsideRows() const;
    bool HasAttributeOption() const;
    // Drops an Edit or AddNew in progress.
    void CancelPendingEdit();
    // Settles the deletion flags: the first and last selected entries become
    // selected ones again. False when nothing is selected (0x400 resets).
    bool SettleDeletions();
    // The start of an index-driven move: 1 when 0x400 reset the cursor (the
    // move succeeds at once), 0 when nothing is selected, -1 to go on.
    int StartIndexMove();
    // Selected entries below index.
    int CountSelectedBefore(int index) const;
    // With the geometry option, the current index follows the Jet row's
    // identifier; false for an identifier of 0.
    bool FollowRow();
    // Makes index current at position and places the Jet row on it; on
    // failure the cursor stays where it was.
    bool StandAt(int index, int position);
    // StandAt on the selected entry index, else on the next selected one
    // in the direction that takes its place (a feature whose row cannot be
    // placed is stepped over); past the last one the cursor stands beyond
    // the end and the answer is false.
    bool StandFrom(int index, int position, bool forward);
    // The first selected entry from next towards far (next itself counts),
    // or far when none comes before it.
    int SeekSelected(int next, int far, bool forward) const;
    // MoveFirst and MoveLast; MoveNext and MovePrev.
    unsigned char MoveEnd(bool last);
    unsigned char MoveStep(bool forward);
    unsigned char CanChangeRows(bool append);
    // kind 0 first, 1 last, 2 next, 3 previous.
    unsigned char FindRow(int kind, const QlString& filter);
    // Column of the Jet row as the engine's value, text in the dataset's charset.
    bool ReadColumn(int column, QlVariant& value);

public:

    // ---- Queries --------------------------------------------------------------------
    // Builds the cursor from the query definition (a copy is kept): the Jet
    // rows it reads and the selection of features it holds. An inner join is
    // refused without a log record; options 0 or less, or geometry of a
    // dataset without geometry, log 29656; an unknown query type or a failed
    // creation logs 29624.
    //
    // Trust: the definition's filter, sort, group-by and join texts are SQL
    // by design and reach the SELECT as they stand; the application builds
    // or checks them. Nothing else is spliced: identifiers are numbers, and a
    // statistic's field must name a column first.
    unsigned char Create(const QlQueryDef& queryDef);
    // The SELECT text of the Jet database for the definition, its tail by the
    // query type stored in the cursor.
    QlString BuildSql(const QlQueryDef& queryDef);
    // The text itself: table is the Jet table, type the dataset type,
    // sequence whether the dataset is registered as a sequence (option 8),
    // queryType the query type that decides the tail. A join item of an
    // unknown type takes no part.
    static QlString BuildSql(const QlQueryDef& queryDef, const QlString& table, int type, bool sequence,
                             int queryType);
    // A sequence time as a Jet date literal's text, "yyyy-mm-dd hh:mm:ss",
    // whatever the process locale.
    static QlString FormatSequenceTime(const QlTime& time);
    bool CreateWithGeneral(const QlQueryDef& queryDef);
    // A window of non-finite sides is refused; an inverted one is turned.
    bool CreateWithBounds(const QlRect2D& bounds, int options, int mode, QlString filter, QlString sort);
    // Identifiers of no entry (0, negative, beyond the index, deleted) and
    // repeated ones are skipped.
    bool CreateWithIDs(const int* ids, int count, int options, int mode);
    // No filter and no field with "DISTINCT", "SUM", "AVG", "MAX", "MIN" or
    // "COUNT" (exact case).
    static bool IsQueryAll(const QlQueryDef& queryDef);
    // No join items, and every listed field (trimmed) a field of the table.
    bool CanOpenTableMode();

    // The selection: one bit per entry of "Index".
    bool InitSpatialFilterFlag();
    void SetSpatialFilterFlag(int index, bool on);
    // Selects the live candidates (listed in the sorted identifiers when
    // useList); maybe candidates are read and tested against rect unless the
    // mode is fuzzy.
    void CheckCertainKeys(QlArray<int>& indexes, bool useList, const int* sortedIDs, int count);
    void CheckMaybeKeys(QlArray<int>& indexes, QlRect2D& rect, bool useList, const int* sortedIDs, int count);
    int GetSelectedCount() const { return m_nSelectedCount; }
    // 2147483647 and -1 without a selection.
    int GetFirstSelected() const { return m_nFirstSelected; }
    int GetLastSelected() const { return m_nLastSelected; }
    // Table access (a table-type recordset on "VnId_Index") or query access.
    bool IsTableAccess() const { return m_bTableAccess; }
    QlString GetIdFieldName() const { return m_strIdField; }
    // Whether the Jet rows have a column of that name.
    bool HasField(const QlString& name);
    // Walks the Jet rows to the row of id.
    bool SeekVnID(int id);
    // The Jet rows (null before the first query).
    QlDaoRecordset* GetDaoRecordset() const { return m_pRows.get(); }
    // The TIN2 sub-recordset over the first sub-dataset, or null.
    QlKdbPlusRecordset* GetSubRecordset() const { return m_pSubRecordset.get(); }

    static void UnionBounds(QlRect2D& total, double& minZ, double& maxZ, const QlRect2D& add, double z1, double z2,
                            bool first);
    // The connection-temporary table of the cursor's numeric columns that
    // statistics of geometry and bounds cursors run over; made once.
    bool CreateStaticTable();
    // Its name; empty while there is none.
    QlString GetStatisticTableName() const;

    // Status flags of the cursor.
    enum StatusFlag : uint32_t {
        FirstChanged = 0x100,
        LastChanged = 0x200,
        EmptyChanged = 0x400,
        NeedReadNodeColor = 0x20000
    };
    bool GetFirstChanged() const { return (m_nStatus & FirstChanged) != 0; }
    void SetFirstChanged(bool on) { SetStatus(FirstChanged, on); }
    bool GetLastChanged() const { return (m_nStatus & LastChanged) != 0; }
    void SetLastChanged(bool on) { SetStatus(LastChanged, on); }
    bool GetEmptyChanged() const { return (m_nStatus & EmptyChanged) != 0; }
    void SetEmptyChanged(bool on) { SetStatus(EmptyChanged, on); }
    bool GetNeedReadNodeColor() const { return (m_nStatus & NeedReadNodeColor) != 0; }
    void SetNeedReadNodeColor(bool on) { SetStatus(NeedReadNodeColor, on); }


private:
    // The sequence recordset edits through the same state.
    friend class QlKdbPlusRecordsetSequence;

    // Work buffer of the coded and zipped bodies.
    unsigned char* m_pWorkBuffer = nullptr;
    unsigned int m_nWorkBufferSize = 0;
    // The entry of "Index" the recordset stands on.
    int m_nCurrentIndex = -1;
    const QlGeometry* m_pPendingGeometry = nullptr;
    // ---- Editing helpers ---------------------------------------------------------------
    // The geometry may be stored: a type of the dataset, valid and of finite
    // coordinates and measures; a refusal is logged.
    bool IsGeometryAcceptable(QlGeometry& geometry);
    // Writes the measure fields of geometry into the Jet row being edited or
    // added; false when a line or region is refused (zero length or area).
    bool WriteMeasures(const QlGeometry* geometry, bool adding);
    // Grows the selection to hold entry index, keeping its bits.
    bool GrowSelection(int index);
    // The row of the current entry under the Jet cursor.
    bool PlaceEditRow();
    // The identifier of the current feature, from the index or the row.
    int CurrentId();
    // The number of a field of the cursor (without case); -1 for none.
    int FieldNumber(const QlString& name) const;
    // Updates the edited row under a savepoint; the geometry step with it.
    int UpdateEdited();
    int UpdateAdded();
    // Ends an Update: edit state 0; for an identifier (not -1) the cursor is
    // no longer empty and the dataset is marked modified.
    int FinishUpdate(int id);
    // Drops the Jet rows' pending edit or addition, if any.
    void DropRowEdit();
    // ---- Query state -------------------------------------------------------------------
    static constexpr int NoFirst = 2147483647;
    struct StatColumn {
        int column;     // in the Jet rows
        QlString name;  // in the temporary table
    };
    QlKdbPlusDatasetVector* QueryDataset() const;
    QlDaoRecordset& Rows();
    bool RowsOpen() const;
    void CloseRows();
    bool IsCursorOpen() const;
    bool IsIndexDriven() const;
    void ResetSelection();
    // Selects an entry of the index once; false for any other index.
    bool Select(int index);
    void ChooseIdField();
    bool OpenQueryRows(const QlQueryDef& queryDef);
    bool OpenTableAccess(bool seek);
    // The table-type rows on "VnId_Index" (may throw the database's exception).
    void OpenTableRows();
    // The rows an edit works on: in table access they open when closed.
    // False when there are none to be had; may throw like OpenTableRows.
    bool EnsureRows();
    // The identifier of the current Jet row; 0 when it has none.
    int RowId();
    // RowId of the row the Jet rows stand on, 0 when they stand on none:
    // its row number when the identifier field holds the row numbers.
    int StandingId();
    // The Jet rows' column of the identifier field (-1 for none), read again
    // when the field or the rows' columns change.
    int IdColumn();
    void SetIdField(const QlString& name);
    bool PlaceRow();
    // The walk of ComputeBounds and the statistics table.
    bool WalkFirst();
    bool WalkNext();
    bool WalkTo(int index, int position);
    bool CreateSubRecordset();
    void DropStatisticTable();
    bool HasTableField(const QlString& field);
    void SetStatus(uint32_t flag, bool on) { m_nStatus = on ? (m_nStatus | flag) : (m_nStatus & ~flag); }

    std::unique_ptr<QlDaoRecordset> m_pRows;
    std::unique_ptr<QlKdbPlusRecordset> m_pSubRecordset;
    std::vector<unsigned char> m_selection;
    int m_nSelectedCount = 0;
    int m_nFirstSelected = NoFirst;
    int m_nLastSelected = -1;
    int m_nPosition = 0;
    QlFieldInfos m_fieldInfos;
    // The fields of the names asked last, exactly as given; emptied with
    // m_fieldInfos.
    struct FieldHit {
        QlString name;
        int field = -1;
    };
    mutable FieldHit m_fieldHits[4];
    mutable unsigned m_fieldHitNext = 0;
    void ForgetFieldHits();
    QlString m_strIdField = "VnID";
    struct IdColumnHit {
        const QlDaoRecordset* rows = nullptr;
        unsigned long long stamp = 0;
        int column = -1;
        int type = 0;  // the type its raw values are read as
        bool rowid = false;  // the field holds the rows' numbers
    } m_idColumn;
    bool m_bTableAccess = true;
    uint32_t m_nStatus = 0;
    std::unique_ptr<QlDaoTableDef> m_pStatTable;
    std::vector<StatColumn> m_statColumns;
};

}  // namespace Qel
