// QlDaoRecordset: a cursor over the rows of a table or a query.
//
// Three kinds, as the engine opens them:
// - Table: the rows of one table in the order of its current index (row
//   number order without one), positioned with Seek. It shows every change
//   of the table, its own and any other: rows added or deleted elsewhere
//   take their place at the next move.
// - Dynaset: a query of the rows of one table. The row numbers are fixed
//   when it opens (the keyset), so a number finds its position at once;
//   each move reads the row again, so changes of other recordsets show;
//   rows added through it come at the end; a deleted row is a hole. It is
//   positioned with the finds.
// - Snapshot: a copy of the rows a query gave when it opened. Queries of
//   more than one table, grouping, DISTINCT, aggregates or UNION open as
//   snapshots whatever kind is asked; snapshots cannot be changed.
//
// Positions follow the engine: BOF before the first row, EOF after the last
// (both when there is no row), a current row between. A failed Seek or find
// sets the no-match state and leaves the position as it was. After AddNew and
// Update the current row is the one before AddNew; after Delete the current
// row is a hole until the next move. Every move, seek and find drops a
// pending Edit or AddNew.
//
// Values cross as QlDaoVariant, typed by the field; a value given is
// converted to its field's type when it is set (a NaN becomes null, as
// SQLite would keep it). Text returned is in the database's charset; text
// given carries its own. Filter and sort texts are kept for the caller and
// not applied. Failures throw QlDaoException.
//
// A walk onward over rows kept in the order of their numbers (a table
// without an index, a dynaset of every row of one) reads each row in place
// from a statement left standing on it between moves: it holds SQLite's
// shared lock on the file until the walk ends, the recordset moves
// otherwise or closes, its database ends a transaction or changes a
// definition, or another connection of the same thread to the file writes
// (the row shown is then kept as a copy). Other walks read the rows they
// come to next ahead, up to 512 at a time, and hold no lock between calls;
// the finds keep the rows they found (up to 65,536) with their values, read
// with the condition, for as long as their table stays as it was.
// Changes made through the same database show at the next move; changes of
// another connection once this one has read from the file again. The
// recordsets of a database close with it and follow its transactions.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlDaoConnection.h"
#include "QlDaoFieldInfo.h"
#include "QlDaoStatement.h"
#include "QlDaoVariant.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Qel {

class QlDaoDatabase;
class QlDaoKeyset;
class QlDaoRows;
class QlDaoStatement;
class QlDaoTableDef;
class QlDaoTableSchema;

class QlDaoRecordset : private QlDaoConnection::ReadHolder {
public:
    enum OpenType { Table = 1, Dynaset = 2, Snapshot = 4 };
    enum OpenOption { ReadOnly = 4 };
    enum EditMode { EditNone = 0, EditInProgress = 1, EditAdd = 2 };

    explicit QlDaoRecordset(QlDaoDatabase* database);
    virtual ~QlDaoRecordset();
    QlDaoRecordset(const QlDaoRecordset&) = delete;
    QlDaoRecordset& operator=(const QlDaoRecordset&) = delete;

    // source: a table's name, or a SELECT of the engine's dialect (which a
    // table-type recordset does not take). Stands on the first row.
    void Open(int type, const QlString& source, int options = 0);
    void Open(QlDaoTableDef& table, int type = Table, int options = 0);
    // Opens again what was opened, from the first row (a table without a
    // current index).
    void Requery();
    void Close();
    bool IsOpen() const { return m_type != 0; }
    // The kind it opened as (a query a dynaset cannot take opens as Snapshot).
    int GetType() const { return m_type; }
    QlString GetSql() const { return m_source; }

    bool IsBOF() const;
    bool IsEOF() const;
    // The current row was deleted: there is no current row until a move.
    bool IsDeleted() const;
    // The rows, less those deleted through this recordset or found missing.
    long long GetRecordCount();

    // Moves past either end fail with NoCurrentRecord; Move(n) stops at BOF
    // or EOF however far n reaches, and Move(0) reads the current row again.
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrev();
    void Move(long long rows);

    // Table type: the current index by name, without regard to case ("" for
    // none, the order of the row numbers); Seek compares ("=", "<", "<=",
    // ">", ">=") the index's first fields with the keys given.
    void SetCurrentIndex(const QlString& index);
    QlString GetCurrentIndex() const;
    bool Seek(const char* comparison, const QlDaoVariant& key);
    bool Seek(const char* comparison, const QlArray<QlDaoVariant>& keys);

    // Dynasets and snapshots: the first, last, next or previous row (from
    // the current one) that meets a condition of the engine's dialect.
    bool FindFirst(const QlString& filter);
    bool FindLast(const QlString& filter);
    bool FindNext(const QlString& filter);
    bool FindPrev(const QlString& filter);
    bool IsNoMatch() const { return m_noMatch; }

    // Tables and dynasets: the current row's number (SQLite's row id; the
    // field of a table's integer primary key, such as its VnID, holds it),
    // and the row of a number, found in the keyset at once (false, position
    // unchanged, when it is not there or was deleted).
    long long GetRowId() const;
    bool SeekRowId(long long rowId);
    // The number of the row last added or changed through this recordset;
    // -1 before the first.
    long long GetLastModified() const { return m_lastModified; }

    // Editing. Update returns the row's number and keeps the buffer when the
    // row is refused (a required field left null, say); CancelUpdate drops it.
    void AddNew();
    void Edit();
    // Edit of the row of a number, which becomes the current row, without
    // reading it: for callers that hold the row's values themselves and
    // write the fields they set. Its fields read as set, the others only
    // after the recordset moves (NoCurrentRecord before). RecordDeleted
    // when the row is not in the recordset or was deleted; NotSupported
    // for a snapshot.
    void EditRowId(long long rowId);
    // Whether the pending edit or new row sets the field.
    bool IsFieldSet(int index) const;
    long long Update();
    void CancelUpdate();
    void Delete();
    int GetEditMode() const { return m_editMode; }

    int GetFieldCount() const { return int(m_columns.size()); }
    // Changes whenever the columns may (each open and close): a caller that
    // keeps a column's number reads it again when this differs.
    unsigned long long GetColumnsStamp() const { return m_columnsStamp; }
    // -1 for a name the recordset does not have ("table.field" names the
    // field of that table).
    int GetFieldIndex(const QlString& name) const;
    // A table's field is described by its table's definition; a computed
    // column by the type of its current value.
    void GetFieldInfo(int index, QlDaoFieldInfo& info) const;
    void GetFieldInfo(const QlString& name, QlDaoFieldInfo& info) const;
    QlDaoVariant GetFieldValue(int index) const;
    // The current row's value as SQLite holds it, its bytes valid until the
    // recordset moves or changes, or a walk's statement lets go (see above):
    // for callers that read a value in place.
    // False when there is none to read so (no current row, or an edit
    // pending: GetFieldValue then tells).
    bool GetFieldRaw(int index, QlDaoRawValue& value) const;
    // The same, and the type GetValueType gives, whatever the answer.
    bool GetFieldRaw(int index, QlDaoRawValue& value, int& valueType) const;
    // The current row's number (SQLite's rowid), read without the row: false
    // without a current row or where the rows keep no numbers. The field
    // that holds the numbers, when a field does, is GetRowidField.
    bool GetCurrentRowid(long long& rowid) const;
    const std::string& GetRowidField() const { return m_rowidField; }
    // The field type a raw value of the column is read as by GetFieldValue
    // (QlDaoStatement::ToVariant): its field's, or 0 for a computed column
    // typed by its values.
    int GetValueType(int index) const
    {
        const Column& column = ColumnAt(index);
        return column.typed ? column.info.type : 0;
    }
    QlDaoVariant GetFieldValue(const QlString& name) const;
    // The value as text (empty for null).
    QlString GetFieldText(int index) const;
    QlString GetFieldText(const QlString& name) const;
    void SetFieldValue(int index, const QlDaoVariant& value);
    void SetFieldValue(int index, QlDaoVariant&& value);
    // SetFieldValue of a double, a 32-bit integer and of bytes, kept in the
    // buffer's own room where the field takes them as they are.
    void SetFieldReal(int index, double value);
    void SetFieldLong(int index, int value);
    void SetFieldBytes(int index, const unsigned char* data, int size);
    void SetFieldValue(const QlString& name, const QlDaoVariant& value);
    void SetFieldValueNull(int index);
    void SetFieldValueNull(const QlString& name);

    // How often the rows' numbers were read since opening (a table reads
    // them again when its rows may have changed), for the layer's tests.
    long long GetKeysetReads() const { return m_keysetReads; }

    bool CanUpdate() const;
    bool CanAppend() const { return CanUpdate(); }
    bool CanTransact() const;

    void SetFilter(const QlString& filter) { m_filter = filter; }
    const QlString& GetFilter() const { return m_filter; }
    void SetSort(const QlString& sort) { m_sort = sort; }
    const QlString& GetSort() const { return m_sort; }

private:
    friend class QlDaoDatabase;
    // A column: its name, the table field it reads (UTF-8 names, empty for
    // an expression) with that field's description and default. An
    // expression that picks a field's value (Min, Max, First, Last) has the
    // field's description too, and is typed like it.
    struct Column {
        std::string name;
        std::string table;
        std::string field;
        bool hasField = false;
        bool typed = false;  // info's type is the values' type
        bool updatable = false;
        QlDaoFieldInfo info;
        mutable bool defaultRead = false;
        mutable QlDaoVariant defaultValue;
    };
    struct FindCache;
    enum FindKind { First, Last, Next, Prev };

    // From the database: a transaction level ended; the database is gone.
    void TransactionEnded(int level, bool committed);
    void DatabaseGone();

    void RequireOpen() const;
    void RequireUpdatable() const;
    const Column& ColumnAt(int index) const;
    // The column of a field that may be set now; throws as SetFieldValue.
    const Column& Settable(int index) const;
    int RequireField(const QlString& name) const;
    bool HasCurrent() const;
    // Whether the current row's values are read (EditRowId edits one that
    // is not).
    bool RowRead() const;
    long long Size() const;
    long long LiveCount() const;
    int Depth() const;

    void OpenRows(const QlDaoTableSchema& schema, const std::string& fields, const std::string& from,
                  const std::string& tail);
    void OpenCopy(const std::string& sql);
    void ReadColumns(const QlDaoStatement& statement, int first);
    // The types of the columns that pick a field's value, from the query of
    // their arguments.
    void TypePicks(const std::string& pickSql);
    void BuildKeyset();
    // The keyset as a run of numbers when the rows are in the order of
    // their numbers and these follow one by one; false when it is not so.
    bool BuildRun(QlDaoKeyset& keyset);
    // A table's order with index i (-1: none) is the row numbers' order.
    bool NumberOrder(int i) const;
    std::string OrderBy() const;
    void Refresh();
    void Rebuild();
    // The stamp of what the rows shown depend on: a table's own rows, or
    // for a query (whose conditions may read other tables) all of them.
    unsigned long long Stamp();
    // What the rows read are good as of: the table's own stamp for a
    // recordset of plain fields of one table (writes to other tables leave
    // its rows as they were), else Stamp.
    unsigned long long RowsStamp();
    unsigned long long RowsStampNow();
    void RecordStamp();
    // While a move runs nothing is written: its stamp is read once.
    struct HeldStamp;
    bool m_stampHeld = false;
    unsigned long long m_heldStamp = 0;
    unsigned long long m_heldRowsStamp = 0;

    // Reads the row at position into the current row; false when it is gone.
    // A walk (step 1 or -1) reads the rows it will come to next ahead, the
    // candidates' set positions only when there are candidates.
    bool Load(long long position, int step = 0, const std::vector<uint64_t>* candidates = nullptr);
    bool LoadAhead(long long position, int step, const std::vector<uint64_t>* candidates);
    // The walk onward of rows in the order of their numbers: the statement
    // standing on the row of position, or on the first row after it when
    // that row is gone (false).
    // condition: a find's, for a walk of the rows that meet it.
    bool WalkTo(long long position, const std::string* condition);
    // The walk's statement on to the row of key: false when that row is gone.
    bool StepTo(long long key);
    // MoveNext of a walk standing on the current row while nothing changed;
    // false when the move must go the whole way.
    bool WalkOn();
    // The same for a current row read ahead, on to the next row read with it.
    bool AheadOn();
    // The current row, when it is one read ahead, copied as the row shown.
    void KeepCurrent();
    // The rows a find read change places with the rows read ahead.
    void SwapFound();
    // At most so many rows found are kept with their values.
    static const int kMostFound = 1 << 16;
    // The walk's statement goes, the current row kept as a copy.
    void StopWalk();
    void ReleaseRead() override;
    bool Land(long long from, int step);
    // Every move drops a pending edit and sees the table's changes first.
    void StartMove();
    void MoveToEnd(int step);
    void Leave();
    void MarkGone(long long position);
    void Place(long long rowId);

    bool Find(FindKind kind, const QlString& filter);
    void FindRows();
    bool Matches(long long position);
    const std::string& Condition(const QlString& filter);
    int Resolve(const std::string& qualifier, const std::string& name) const;
    QlDaoVariant Coerce(const Column& column, const QlDaoVariant& value) const;
    // The value as its column keeps it; throws for one it cannot hold.
    void CoerceInPlace(const Column& column, QlDaoVariant& value) const;
    // The statement of the fields set is the one made for shape.
    bool SameShape(const std::string& shape) const;
    void WrittenFields(std::vector<int>& written) const;
    // The row was changed through this recordset, the rest read ahead is
    // good as of stamp.
    void ForgetAhead(long long rowId, unsigned long long stamp);
    // The current row with the fields written by Update as they are stored.
    void ShowWritten(const std::vector<int>& written);
    QlDaoVariant DefaultOf(const Column& column) const;
    QlDaoVariant Computed(int index) const;
    QlDaoRawValue Current(int index) const;

    QlDaoDatabase* m_database;
    int m_type = 0;
    int m_requested = 0;
    int m_options = 0;
    QlString m_source;
    bool m_keyed = false;
    bool m_table = false;
    std::string m_tableName;   // UTF-8, as the catalogue has it
    std::string m_tableKey;    // the same in lower case, as the stamps are kept
    QlDaoConnection::TableSlot m_tableSlot;  // where the connection keeps its stamp
    std::string m_rowidName;   // the name SQLite's row number goes by here
    std::string m_rowidField;  // the field that holds the row numbers, empty when none
    int m_rowidColumn = -1;    // the column of that field, -1 when none
    std::string m_fromSql;
    std::string m_fieldsSql;
    std::string m_tailSql;
    std::vector<Column> m_columns;
    std::vector<QlDaoIndexInfo> m_indexes;  // table type
    std::vector<bool> m_rowidIndex;         // the index is the row number's
    int m_index = -1;

    std::unique_ptr<QlDaoKeyset> m_keyset;
    std::unique_ptr<QlDaoRows> m_rows;  // snapshot: every row; else the current one
    std::unique_ptr<QlDaoStatement> m_fetch;
    std::unique_ptr<QlDaoStatement> m_insert;
    std::unique_ptr<QlDaoStatement> m_update;
    std::unique_ptr<QlDaoStatement> m_delete;
    std::unique_ptr<QlDaoStatement> m_seek;
    std::string m_insertShape, m_updateShape, m_seekShape;
    std::vector<int> m_insertWritten, m_updateWritten;  // the columns each binds
    bool m_plainColumns = false;  // every column is a field of the table
    std::unique_ptr<FindCache> m_find;
    // Rows read ahead of a walk, valid while the data stamp stays: row
    // numbers with their rows in m_ahead (-1: the row is gone).
    std::unique_ptr<QlDaoRows> m_ahead;
    std::unique_ptr<QlDaoRows> m_shown;  // room for the next current row ShowWritten makes
    // Per column an update shows, the written field it shows (column, place
    // in m_updateWritten), made with the update's statement; ShowWritten's
    // room for the row, the values written and their texts.
    std::vector<std::pair<int, int>> m_updateShows;
    std::vector<QlDaoRawValue> m_showValues, m_showWritten;
    std::vector<std::string> m_showTexts;
    std::vector<std::pair<long long, long long>> m_aheadRows;
    bool m_aheadValid = false;
    long long m_currentAhead = -1;  // the current row's place in m_ahead, -1: in m_rows
    // A row read ahead that was changed through this recordset since.
    static const long long kReadAgain = -2;
    size_t m_aheadCursor = 0;  // the place in m_aheadRows last found
    // The stamp the row in m_rows is good for (0: unknown).
    unsigned long long m_rowsStamp = 0;
    unsigned long long m_aheadStamp = 0;
    long long m_lastLoad = -1;
    int m_readAhead = 1;
    std::unique_ptr<QlDaoStatement> m_batch[3];  // 8 or 64 row numbers, or a range
    // The walk: its statement (the row number, then the columns, of the
    // rows from a number on), whether it stands on a row or ran out, that
    // row's number (where it ran out: the number asked), as of which stamp,
    // the connection it holds a read of, and whether the current row is
    // the one it stands on.
    enum WalkState { WalkNone, WalkStanding, WalkEnded };
    std::unique_ptr<QlDaoStatement> m_walk;
    WalkState m_walkState = WalkNone;
    long long m_walkRowid = 0;
    unsigned long long m_walkStamp = 0;
    QlDaoConnection* m_walkHolds = nullptr;
    bool m_onWalk = false;
    bool m_walkFind = false;      // the statement reads the rows of a find's condition
    std::string m_walkCondition;  // that condition
    bool m_walkOff = false;  // the recordset changed rows as it walked: it reads ahead

    long long m_pos = -1;
    bool m_gap = false;  // before m_pos, with no current row
    bool m_noMatch = false;
    bool m_stale = false;
    unsigned long long m_stamp = 0;
    long long m_keysetReads = 0;
    long long m_lastModified = -1;

    int m_editMode = EditNone;
    std::vector<QlDaoVariant> m_buffer;
    std::vector<char> m_dirty;

    QlString m_filter;
    QlString m_sort;

    // The columns of the names asked last, exactly as given (the columns
    // change only when the recordset opens).
    struct NameHit {
        QlString name;
        int column = -1;
    };
    mutable NameHit m_nameHits[4];
    mutable unsigned m_nameNext = 0;
    unsigned long long m_columnsStamp = 0;
};

}  // namespace Qel
