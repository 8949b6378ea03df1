// QlODBCRecordset: the read cursor over an ODBC vector dataset. A query
// definition becomes one SELECT over the dataset's table (over the view of
// the current data version for a versioned dataset): a general query, a
// bounds query (by the bounds columns, the dynamic-grid index or the
// R-tree) or a query by identifiers. The result is counted, then fetched
// block by block into buffers bound column by column; each link item of the
// query opens a recordset on a table of another data source, whose fields
// are answered beside the recordset's own.
//
// The filter, sort and group-by texts of a query definition are SQL that
// the caller writes: they enter the statements as they stand (sort and
// group-by with their own ORDER BY and GROUP BY). Every value the recordset
// puts into a statement (bounds, grid cells, times, identifiers, key
// values) is a bound parameter.
#pragma once

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlFieldInfos.h"
#include "Engine/QlRecordset.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Qel {

class QlODBCDatasetVector;
class QlLinkItem;

class VRODBCENGINE_API QlODBCRecordset : public QlRecordset {
public:
    // No dataset; one row per block until a creation sizes the blocks.
    QlODBCRecordset();
    explicit QlODBCRecordset(QlODBCDatasetVector* dataset);
    // A copy takes the dataset, the query definition and the block size,
    // never buffers, statements or linked recordsets: it is not open.
    QlODBCRecordset(const QlODBCRecordset& other);
    QlODBCRecordset& operator=(const QlODBCRecordset& other);
    ~QlODBCRecordset() override;

    // The most bytes (the records by the slots of a row) of a result the
    // driver reads whole at execution where the server could keep it as a
    // cursor instead; a larger result comes a block at a time from the
    // server's cursor. Returns the budget before.
    static long long SetWholeResultBudget(long long bytes);

    // ---- QlTableRecordset ------------------------------------------------------
    unsigned char IsEmpty() override;
    unsigned char IsBOF() override;
    unsigned char IsEOF() override;
    // Frees the fetch buffers, the key buffers of a linked recordset and the
    // linked recordsets (through their datasets); the recordset is no longer
    // open. Harmless when repeated.
    void Close() override;
    // The buffered value of the current record: own columns first, then the
    // fields of the linked recordsets. A null column gives a null variant.
    unsigned char GetFieldValue(int index, QlVariant& value) override;
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override;
    unsigned char SetFieldValue(int, const QlString&) override { return false; }
    unsigned char SetFieldValue(int, const QlVariant&) override { return false; }
    unsigned char SetFieldValue(const QlString&, const QlString&) override { return false; }
    unsigned char SetFieldValue(const QlString&, const QlVariant&) override { return false; }
    unsigned char SetFieldValueNull(int) override { return false; }
    unsigned char SetFieldValueNull(const QlString&) override { return false; }
    unsigned char FindFirst(const QlString&) override { return false; }
    unsigned char FindLast(const QlString&) override { return false; }
    unsigned char FindNext(const QlString&) override { return false; }
    unsigned char FindPrev(const QlString&) override { return false; }
    unsigned char Move(int offset) override;
    unsigned char MoveFirst() override;
    unsigned char MoveLast() override;
    unsigned char MoveNext() override;
    unsigned char MovePrev() override;
    unsigned char MoveTo(int index) override;
    int GetRecordCount() override { return m_nRecordCount; }
    // Own result columns first, then each linked recordset's fields.
    unsigned char GetFieldInfos(QlFieldInfos& infos) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& info) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& info) override;
    int GetFieldCount() override;
    // The current record's values of the fields (false when one is missing).
    unsigned char GetForeignKeysVal(QlArray<QlString>& keys, QlArray<QlVariant>& values) override;
    // A linked recordset: loads the row of the primary-key values (a row of
    // null values when none matches); false on an error.
    unsigned char FetchForeignKeysVal(QlArray<QlVariant>& values) override;

    // ---- QlRecordset -------------------------------------------------------------
    unsigned char DeleteAll() override { return false; }
    // Modes 1 to 6 (maximum, minimum, average, sum, sample deviation and
    // variance) over the recordset's records: integers for the maximum,
    // minimum and sum of integer fields, doubles otherwise; a null variant
    // for another mode, a field the recordset lacks or a failed statement
    // (logged).
    QlVariant Statistic(const QlString& field, QlStatisticMode mode) override;
    // Create again with the recordset's own query definition.
    unsigned char Refresh() override;
    unsigned char CopyField(const QlString&, const QlString&) override { return false; }
    // The VnID of the current record; -1 when there is none.
    int GetID() override;
    unsigned char GetGeometryDirect(QlGeometry*&) override { return false; }
    // The current record's geometry: a passed object of the record's type
    // is filled, one of another type replaced. A stored value longer than
    // its slot is read again whole (and the dataset's largest size raised).
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    unsigned char SetGeometry(QlGeometry&) override { return false; }
    // The first record of the identifier from the first record on.
    unsigned char SeekID(int id) override;
    int Update() override { return 0; }
    unsigned char CancelUpdate() override { return false; }
    unsigned char Edit() override { return false; }
    int AddNew(QlGeometry*, unsigned char) override { return 0; }
    unsigned char Delete() override { return false; }
    void FlushCurrentRecord() override {}
    unsigned char CanTransact() override { return false; }
    unsigned char CanUpdate() override { return false; }
    unsigned char CanAppend() override { return false; }
    unsigned char IsSupport(QlEngAction) override { return false; }
    // The bounds of the recordset's records, computed by the server over
    // the query's own statement (or its identifiers); the heights are 0.
    unsigned char ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ) override;
    unsigned char Lock() override { return false; }
    unsigned char UnLock() override { return false; }
    QlString GetRecordCheckedBy() override { return QlString(); }
    unsigned char UndoCheckOutCurrent(unsigned char) override { return false; }
    unsigned char CheckInCurrent(unsigned char) override { return false; }
    unsigned char CheckOutCurrent() override { return false; }
    unsigned char UndoCheckOut(unsigned char) override { return false; }
    unsigned char CheckIn(unsigned char) override { return false; }
    unsigned char CheckOut() override { return false; }

    // ---- Opening -------------------------------------------------------------------
    // Checks the definition (the dataset open 24180; options at least 1
    // 30144; geometry only where the dataset has it 24179; an ID query with
    // identifiers 29045; query types 0, 1 and 2, else 24379 at level 300),
    // moves the link fields (entries "<link name>.<field>") to their link
    // items, builds the select list, converts a filter of another charset
    // into the dataset's and runs the creator of the query type.
    bool Create(const QlQueryDef& def);
    // The linked side of a link item: the link's fields of the linked
    // table, one row at a time by the primary-key values.
    bool Create2(QlLinkItem& link);
    // Builds the select list of the query definition; always true.
    bool InitFields();
    bool IsOpen() const { return m_bOpen; }
    // The geometry type a record's blob is read as: by the dataset type, for
    // CAD datasets (149) the record's VnGeoType (0 for none or a code below
    // 1); -1 for a dataset type without blobs of its own.
    static int StoredGeometryType(int datasetType, int cadType);
    // The statement last prepared, and the parameters it is executed with.
    const QlString& GetSQL() const { return m_strSQL; }
    const QlArray<QlODBCBind>& GetParamBinds() const { return m_aryParamBinds; }
    // Corrects a list for the current data version: the version's deleted
    // records out, its added records in the rectangle in.
    bool RefineVersionTabIDs(QlRect2D bounds, QlArray<int>& ids);
    // The identifiers a general or bounds definition selects (its filter,
    // sort and granule; an ID definition's own list), without opening the
    // recordset or changing its query: false (29634) on a database error,
    // a filter the server refuses included.
    bool GetIDsByQueryDef(QlArray<int>& ids, QlQueryDef queryDef);

protected:
    virtual bool CreateWithGeneral(const QlQueryDef& def);
    // count identifiers of the field idField.
    virtual bool CreateWithIDs(int* ids, int count, QlString& idField);
    // options and mode are those of the query (for the edit recordset).
    virtual bool CreateWithBounds(const QlRect2D& bounds, int options, int mode);
    // One linked recordset per link item (null where the linked dataset is
    // not found or gives none); true.
    bool PrepareLink();
    QlODBCConnection* GetConnection() const;

    // ---- SELECT building -------------------------------------------------------
    // The select-list entries joined by commas; with geometry wanted, an
    // entry of the VnGeometry column is read as the dialect's base64 term
    // where it has one (a third fewer characters than the driver's hex).
    QlString SelectList(const QlArray<QlString>& fields) const;
    // Each leaves the statement's condition (without WHERE) in m_strSQLTail
    // and appends the parameters of its markers to m_aryParamBinds.
    QlString BuildGeneralSQL();
    QlString BuildBoundsSQL(const QlRect2D& rect);
    // Through the dynamic-grid index: the cells of every grid level in use,
    // joined by OR, and the envelope of the rectangle over all of them.
    QlString BuildDynamicSQL(QlRect2D rect);
    // The ID statement with markers markers.
    QlString BuildIDsSQL(int markers);
    QlString BuildLTFilter() { return QlString(); }
    // Bounds columns (false for point datasets: VnX and VnY).
    bool IsEnableGranule() const;
    // For the current data version of a versioned dataset: the dataset's
    // FROM items become the version view under an alias, and the table's
    // qualifiers the alias; names that only hold the table's name and
    // string constants stay. Other statements come back as they are.
    QlString ReplaceTNameByVName(QlString sql);

    // ---- Result fields -------------------------------------------------------
    // Trims the entries and adds the system columns geometry reading needs.
    void CheckFields(QlArray<QlString>& fields);
    // Describes the prepared statement's columns (false, 24380, without one).
    bool OrganiseFields(QlODBCCursor& cursor, QlFieldInfos& infos);

    // ---- Fetching --------------------------------------------------------------
    // Executes the creator's statement, lays out one block and loads the first.
    bool FetchData(const QlString& sql);
    // The one-row layout of a linked recordset.
    bool FetchData2(const QlString& sql);
    // Before the statement form's execution: a result of more than one
    // block read in whole blocks, from the server's cursor when it is above
    // the budget of a whole result.
    void ReadInBlocks(QlODBCCursor& cursor);
    // The records by the slots of a row within the budget of whole results.
    bool WithinWholeBudget() const;
    // The count statement of the creator's statement into m_nRecordCount
    // (false, 29630, on an error).
    bool CountBeforeExecution();

    // The rows of a statement with the query's parameters; -1 on an error.
    int StatisticRecordCount(const QlString& sql);
    // The identifiers of a field's values into m_aryIDs.
    bool GetIDsByFieldQuery(int* values, int count, QlString& field);
    // The records outside the R-tree whose bounds meet the rectangle.
    bool GetNonRTreeIDs(QlRect2D bounds, QlArray<int>& ids);
    // The R-tree's records of the rectangle, those outside it and the
    // version's corrections, sorted, each once.
    bool GetRTreeWindowIDs(QlRect2D q, QlArray<int>& ids);
    // Narrows ids to those the filter (the caller's SQL) also selects, in
    // their order; false (30120) and ids empty when the server refuses it.
    bool EnhanceIDs(QlString& filter, QlArray<int>& ids);
    // Executes the prepared statement and appends every value of its first
    // column (VnID), read in blocks of rows.
    static void FetchIDColumn(QlODBCCursor& cursor, int rows, QlArray<int>& ids);
    // Makes the block hold the current position.
    virtual bool RefreshPos();
    // On a record; otherwise false, logged (29260 before the first record,
    // 29261 after the last).
    bool IsOnRecord();
    // The stored identifier of the current record, which geometry and whole
    // values are read by.
    virtual int GetRealID() { return GetID(); }
    // The query's join items as FROM text (" Inner Join T on ... ").
    QlString JoinClause() const;
    void ClearBuffer();
    void ResetBuffer();

    // The layout of a timestamp parameter (SQL_TIMESTAMP_STRUCT).
    struct Timestamp {
        int16_t year;
        uint16_t month, day, hour, minute, second;
        uint32_t fraction;
    };

    QlArray<QlRecordset*> m_aryLinkRecordsets;
    QlFieldInfos m_aryFieldInfos;
    QlFieldInfos m_aryExtraFieldInfos;
    bool m_bOpen = false;
    QlString m_strSQLTail;
    int32_t m_nRecordCount = 0;
    int32_t m_nCurrentPos = 0;
    QlArray<QlString> m_arySelectFields;
    bool m_bAggregate = false;
    QlODBCCursor m_cursor;
    int32_t m_nRowSize = 0;
    bool m_bFetchByIDs = false;
    QlSqlLen* m_pIndicators = nullptr;
    int32_t* m_pIDParams = nullptr;
    QlArray<int> m_aryIDs;
    int32_t m_nGeoSize = 0;
    unsigned char* m_pRowBuffer = nullptr;
    unsigned char* m_pGeoBuffer = nullptr;
    // The current geometry's bytes decoded from its hex text or read
    // whole, kept between calls.
    std::vector<unsigned char> m_geoBytes;
    int32_t m_nBlockFirst = 0;
    int32_t m_nBlockLast = 0;
    int32_t m_nRowsPerBlock = 1;
    QlSqlULen m_nRowsFetched = 0;
    int32_t m_nEditState = 0;
    int32_t m_nGeoColumn = 0;
    int32_t m_nIDsPerFetch = 256;
    QlArray<QlODBCBind> m_aryParamBinds;
    QlArray<QlODBCBind> m_aryLinkBinds;
    QlString m_strSQL;
    QlArray<QlODBCBind> m_aryColumnBinds;
    QlArray<QlPoint> m_aryQueryGrids;
    QlRect2D m_rcQueryBounds;
    QlString m_strGridSubquery;
    // The statement as it was counted (without its sort).
    QlString m_strCountedSQL;
    // The bound values of the spatial term, the version view's bounds and
    // the time-sequence term (left, top, right, bottom where a rectangle).
    double m_spatialValues[4] = {0, 0, 0, 0};
    double m_viewValues[4] = {0, 0, 0, 0};
    Timestamp m_sequenceStamp = {0, 0, 0, 0, 0, 0, 0};
    double m_granuleValue = 0;
    // Where each result column lies in the block: its buffer (0 rows, 1
    // geometry, 2 inside the row's packed value, -1 not bound), the byte
    // offset of its slots (of its bytes in the packed value), the slot width
    // and the type it is bound as; the executed statement's column bound to
    // it (1 on; 0 none) and, in the packed value, its bit of the null mask.
    // A long binary read as text (the driver's hex digits, or the dialect's
    // base64 term with the server's line breaks, a width of whole triples)
    // keeps its width in bytes; its slots hold the text and its terminator.
    // A double may be bound as its text (AsNumber), parsed when read.
    enum SlotText { AsBytes, AsHex, AsBase64, AsNumber };
    struct ColumnSlot {
        int buffer = -1;
        int offset = 0;
        int width = 0;
        int type = 0;
        SlotText text = AsBytes;
        int column = 0;
        int bit = -1;
        int Stride() const;
        // Whether a value of the indicator (a length, NULL or unknown) lies
        // whole in its slot.
        bool Whole(QlSqlLen indicator) const;
        // The bytes of a value of an indicator (NULL and unknown as they
        // are; at most, for base64 text; beyond the width for a value cut).
        QlSqlLen Bytes(QlSqlLen indicator) const;
    };
    QlArray<ColumnSlot> m_aryColumnSlots;
    // The column of VnID as the last layout found it (-1 none).
    int m_nIDSlot = -1;
    // The read recordset on a dialect with packed values (PackedWidth):
    // each described column's width in the packed value (0 for a column of
    // its own), the statement executed for the blocks (the statement, or
    // it wrapped with its fixed-width columns as one packed value behind
    // the others), and the slot of that value's text (-1 none; a slot after
    // the fields').
    std::vector<int> m_aryPackedWidths;
    QlString m_strRunSQL;
    int m_nPackSlot = -1;
    int m_nPackBytes = 0;
    // The decoded packed value of a position (-1 none), kept for the other
    // fields of the record.
    long long m_nPackedPos = -1;
    std::vector<unsigned char> m_packBytes;
    // The slot of each column bind.
    std::vector<int> m_aryBindSlots;
    // Decides the packing for the described statement: the wrapped text, or
    // the statement itself where nothing is packed.
    QlString PackedStatement(QlODBCCursor& cursor, const QlString& sql);
    // The bytes of a packed slot's value of a block row; null for a null
    // value or a packed text that cannot be read.
    const unsigned char* PackedValue(const ColumnSlot& slot, int row, bool& readable);
    // The result column that holds the geometry as the dialect's base64
    // text, as the last description found it (-1 none).
    int m_nBase64Column = -1;
    // The least width of the geometry slots, once a block's longest value
    // has grown them (base64 text tells a value's bytes only to within 2
    // until it is whole).
    int32_t m_nSlotFloor = 0;
    // Doubles bound as their text (the read recordset where the dialect
    // reads them so; an edit recordset writes its values into the slots).
    bool m_bDoublesAsText = false;
    // A reload failed: no value is read until a good one.
    bool m_bBlockValid = false;
    // The result of more than one block is read in whole blocks (from the
    // server's cursor or the driver's whole result), blocks left by a jump
    // kept.
    bool m_bWholeBlocks = false;
    // The record count is to come from the result the driver reads whole
    // (m_nRecordCount holds the dataset's stored count until then); a
    // result above the budget of whole results is counted first.
    bool m_bCountFromResult = false;
    // The statement form's executed statement, kept suspended between
    // block loads, which scroll its result instead of running the query
    // again.
    QlODBCCursor m_blockCursor;
    // Blocks read in whole blocks (ReadInBlocks) and left by a jump,
    // kept for the moves back into them, within a budget of bytes, the
    // latest last; their buffers laid out as the current block's.
    struct KeptBlock {
        int first = 0, last = -1;
        unsigned char* rows = nullptr;
        unsigned char* geometry = nullptr;
        QlSqlLen* indicators = nullptr;
    };
    std::vector<KeptBlock> m_aryKeptBlocks;
    // The kept block of the position made the current one (the current one
    // kept in its place); false when none holds it.
    bool TakeKeptBlock(int position);
    // The current block kept, the current buffers new ones (or those of
    // the block kept longest, beyond the budget).
    void KeepCurrentBlock();
    void ClearKeptBlocks();

    // The records of the recordset as a derived table "(...) a" with its
    // parameters: the counted statement, or the identifiers of an ID query
    // (from 300 on through a temporary table that list holds and drops).
    class IDListTable;
    bool RecordsTable(QlString& table, QlArray<QlODBCBind>& binds, std::vector<int32_t>& ids,
                      std::shared_ptr<IDListTable>& list);

    // The block's row of the current record; -1 when the block lacks it.
    virtual int BlockRow() const;
    // The block's values of one column of the current record.
    bool ReadColumn(int column, QlVariant& value);
    // Lays out the columns (false without a usable one) and sizes the
    // block: rows 0 computes it for the statement form.
    bool LayOut(int rows);
    // Allocates the buffers for the block and binds the columns.
    void BindBlock(QlODBCCursor& cursor);
    // The column binds pointed at the current block's buffers.
    void PointColumnBinds();
    int FindColumn(const QlString& name) const;

private:
    void Reset();
    // The rectangle term over the bounds columns (coordinates for points)
    // of the qualifier, its four values bound from values.
    QlString SpatialTerm(const QlRect2D& rect, const QlString& qualifier, double* values);
    // Parameters numbered by their place in the list.
    void Renumber();
    // ID form: the IDs of the block from first into the markers, unused
    // markers repeating an ID of the block; binds them.
    void BindIDs(QlODBCCursor& cursor, int first);
    // A linked recordset's answer for a field it holds, keyed by the
    // current record; false when no link holds the field.
    bool LinkedValue(const QlString& name, int index, QlVariant& value, bool& answered);
    // The whole stored geometry of a record, read by pieces.
    bool ReadWholeGeometry(int id, std::vector<unsigned char>& bytes);
    // A geometry of the block is longer than its slot: the dataset's
    // largest size raised to the block's longest and the block loaded again
    // with slots that hold it; false when that cannot be done.
    bool GrowGeometrySlots();
    // Whether the geometry slots are narrower than the dataset's largest
    // stored geometry (or the floor).
    bool GeometrySlotsTooNarrow() const;
    // The bytes of the block row's geometry: exact for a value whole in its
    // slot (base64 text decoded), at least the width for one cut.
    long long GeometryBytes(int row);
};

}  // namespace Qel
