// QlODBCEditRecordset: the editing cursor over an ODBC vector dataset. It
// opens over a keyset, the stored VnID of every record of the query in
// result order, and loads rows by their identifiers with a keyed statement
// (the query's columns, a condition on VnID only) when something first
// reads one: the current position's and those that follow it, up to 256 in
// one statement; moves only change the position. A stored identifier may
// be negative: GetID answers its absolute value, SeekID finds either sign.
//
// Editing: Edit (the current record) or AddNew (a new record with its
// geometry), then SetFieldValue, SetFieldValueNull and SetGeometry collect
// the pending values, each converted once into a buffer of its own (kept
// for its column from one edit to the next) and bound by address; the
// write statement of one text stays prepared and binds again only the
// values whose buffer moved or grew. Update writes them with the columns
// the geometry derives (bounds, granule, length or area), and the register
// row's count and bounds, in one transaction; inside a transaction of the
// data source the register's change is gathered on the dataset and written
// once before the commit. Then the spatial index is told and, for a member of a
// topology (option 0x80000), its dirty area. Delete removes the current
// record the same way. A move or SeekID first settles a pending edit.
//
// Every value is a bound parameter; table and column names come from the
// dataset and the server's description of the result.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "ODBCEngine/QlODBCRecordset.h"

#include <string>
#include <vector>

namespace Qel {

class VRODBCENGINE_API QlODBCEditRecordset : public QlODBCRecordset {
public:
    QlODBCEditRecordset();
    explicit QlODBCEditRecordset(QlODBCDatasetVector* dataset);
    // A copy is what the read cursor's copy is: not open, nothing pending.
    QlODBCEditRecordset(const QlODBCEditRecordset& other);
    QlODBCEditRecordset& operator=(const QlODBCEditRecordset& other);
    ~QlODBCEditRecordset() override;

    // Frees the buffers and drops a pending edit.
    void Close() override;
    // The value of the record being added (set, else the field's default
    // converted by its type), of a value set during an edit, else of the
    // loaded row; date-time fields keep their time of day. An unknown name
    // is false without a log record.
    unsigned char GetFieldValue(int index, QlVariant& value) override;
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override;
    // Pending values, by index or name. Refused (false, logged): no edit
    // pending (24376), an unknown field (24375, 29390), VnID and the
    // protected VnCheckedUserID, VnEditState, VnSequenceOrgID (29388), a
    // field without a slot of its own (geometry columns, long binaries:
    // 29173), and a value the field's type does not take (29613). Text is
    // cut at the field's size at a character boundary (logged, 29615).
    unsigned char SetFieldValue(int index, const QlString& value) override;
    unsigned char SetFieldValue(int index, const QlVariant& value) override;
    unsigned char SetFieldValue(const QlString& name, const QlString& value) override;
    unsigned char SetFieldValue(const QlString& name, const QlVariant& value) override;
    unsigned char SetFieldValueNull(int index) override;
    unsigned char SetFieldValueNull(const QlString& name) override;
    unsigned char Move(int offset) override;
    unsigned char MoveFirst() override;
    unsigned char MoveLast() override;
    unsigned char MoveNext() override;
    unsigned char MovePrev() override;
    unsigned char MoveTo(int index) override;
    // The absolute identifier of the current record; a record being added
    // draws its identifier from the dataset once. 0 when there is none.
    int GetID() override;
    // The current record's geometry with its stored identifier; a record
    // being added gives a copy of its pending geometry.
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    // The geometry of the pending record and the columns derived from it.
    // A geometry the dataset cannot store (type, validity, coordinates that
    // are no numbers: 29553) or a line of no length (24372) abandons the
    // pending edit.
    unsigned char SetGeometry(QlGeometry& geometry) override;
    unsigned char SeekID(int id) override;
    // The written record's identifier, -1 on a failure or with nothing
    // pending. An edit without a change writes nothing.
    int Update() override;
    unsigned char CancelUpdate() override;
    unsigned char Edit() override;
    // 1 when the new record is started, 0 otherwise.
    int AddNew(QlGeometry* geometry, unsigned char flag) override;
    unsigned char Delete() override;
    // Loads the row of the current position unless it is the loaded one. A
    // row no longer stored reads as null values (logged, 29616).
    void FlushCurrentRecord() override;
    unsigned char CanUpdate() override;
    unsigned char CanAppend() override;
    // The target field of every record of the keyset set to its source
    // field's value by one UPDATE: the identifiers in its text below 300
    // records, else in a session table of the call's own. True for an
    // empty recordset (30040); false when closed (24180), for an empty name
    // (29386), a name that is no field of the dataset, a list that cannot
    // be written (29378) and a failing UPDATE. The loaded row keeps its
    // old values until it is loaded again.
    unsigned char CopyField(const QlString& source, const QlString& target) override;
    // Every record deleted through Delete; false when MoveFirst (29402) or
    // a Delete (29252) fails, the records before it deleted.
    unsigned char DeleteAll() override;

protected:
    bool CreateWithGeneral(const QlQueryDef& def) override;
    bool CreateWithIDs(int* ids, int count, QlString& idField) override;
    bool CreateWithBounds(const QlRect2D& bounds, int options, int mode) override;
    // Loads the row of the current position; false when none can be read.
    bool RefreshPos() override;
    int BlockRow() const override;
    // The stored identifier of the current record (it may be negative); -1
    // before the first and after the last record.
    int GetRealID() override;

    // One value set since Edit or AddNew, as it is bound.
    struct EditValue {
        int column = -1;  // in m_aryFieldInfos
        int bindType = 0;
        int size = 0;
        std::vector<unsigned char> bytes;
        QlSqlLen indicator = 0;
        QlVariant value;  // what reading the field answers meanwhile
    };

    int32_t m_nCurrentID = 0;
    std::vector<EditValue> m_aryEditValues;
    QlRect2D m_rcOldBounds;
    QlRect2D m_rcNewBounds;
    QlGeometry* m_pGeometry = nullptr;
    // The loaded block: the row of each of its positions (-1: the record
    // is no longer stored), the positions one load takes and the column
    // of the rows' VnID (-1 when they do not tell it).
    std::vector<int> m_aryBlockRows;
    int m_nLoadRows = 1;
    int m_nIDColumn = -1;
    // Per column: the identifier or a column the system keeps (refused).
    std::vector<char> m_aryProtected;
    // The geometry's columns and those derived from it; -1 when absent.
    struct GeometryColumns {
        int geometry = -1, x = -1, y = -1, west = -1, north = -1, east = -1, south = -1;
        int length = -1, area = -1, perimeter = -1, geoType = -1, granule = -1;
    } m_geometryColumns;
    // The keyed statement takes the identifiers as one list (the dialect's
    // IntegerListCondition), this text.
    bool m_bKeysAsList = false;
    std::string m_strKeyList;
    // The last write of one statement, kept prepared (suspended) for the
    // next write of the same text; whether an addition drew its identifier
    // through GetNewID once, which makes a missing counter row.
    QlODBCCursor m_writeCursor;
    std::string m_strWriteSQL;
    bool m_bCounterMade = false;
    // The buffers of the values, by column, kept between edits (so that
    // the kept statement's parameters stay bound where they are); the
    // parameters of the last write; the INSERT of the last addition, its
    // table, columns (in m_aryFieldInfos) and whether it drew its identifier.
    std::vector<std::vector<unsigned char>> m_aryValueBuffers;
    QlArray<QlODBCBind> m_aryWriteBinds;
    QlString m_strInsertSQL;
    QlString m_strInsertTable;
    std::vector<int> m_aryInsertColumns;
    bool m_bInsertDraws = false;
    // Doubles go as their shortest text (psqlODBC sends every parameter as text).
    bool m_bWriteDoublesAsText = false;
    // Identifiers reserved from the counter of the dataset (m_nReservedCounter)
    // for the next additions, m_nReservedNext to m_nReservedLast, and the
    // size of the next reservation (it grows while additions go on). One
    // made inside a transaction of the data source serves only that
    // transaction (m_bReservedInTrans, the connection's transaction ends
    // then in m_nReservedEnds): its rollback takes the counter back.
    int m_nReservedCounter = -1;
    int m_nReservedNext = 0;
    int m_nReservedLast = -1;
    int m_nReserveStep = 0;
    bool m_bReservedInTrans = false;
    unsigned int m_nReservedEnds = 0;

private:
    void Init();
    // The keyset of the ID query, then the keyed statement's first load.
    bool OpenKeyset(const QlString& idQuery, bool bindQuery);
    // Prepares the keyed statement, lays out and binds its rows and loads
    // the current position's.
    bool FetchData(const QlString& sql);
    // The keyed statement of the select list: the rows of one identifier,
    // or of several at once.
    QlString KeyedStatement();
    // The identifiers of the block's first positions as its parameters.
    void BindKeys(QlODBCCursor& cursor, int positions);
    // Loads the rows of the positions from the current one on; false on
    // an ODBC error.
    bool LoadBlock(int logId);
    bool InBlock() const;
    bool RowGone() const;
    // A pending edit written first; false when that failed.
    bool Settle();
    // Settle (29013), then open (24180) and records (30040) where needed.
    bool MayMove(bool needOpen, bool needRecords);
    bool SetValue(int index, const QlVariant& value, bool internal);
    int FindEditValue(int column) const;
    const QlString& EditName(const EditValue& v) const { return m_aryFieldInfos[v.column].m_strName; }
    // The columns the recordset writes itself, found once a layout.
    void FindKeptColumns();
    // Swaps bytes with the kept buffer of the column (none: unchanged).
    void TakeBuffer(int column, std::vector<unsigned char>& bytes);
    void ClearPending();
    bool GetAddNewFieldValue(const QlString& name, QlVariant& value);
    int FindResultField(const QlString& name) const;
    // The register statements of an addition, an edit and a deletion, and
    // the write they follow, in one transaction; inside the data source's
    // the write alone, its register change gathered on the dataset.
    // An addition given counter (GetNewIDCounter, not -1) draws its
    // identifier in the same statement: sql then takes it as
    // "(SELECT VnMaxID FROM d)" and drawn receives it.
    bool WriteRecord(const QlString& sql, QlArray<QlODBCBind>& binds, int registerKind, bool& missing,
                     int counter = -1, int* drawn = nullptr);
    // The next identifier of the counter's reservation into m_nCurrentID,
    // a new reservation made when none is left (not inside a transaction
    // of the connection's own, which a rollback could take back while the
    // recordset hands it out); false when there is none.
    bool TakeReservedID(int counter);
    // What is left of the reservation back to the counter, where no other
    // writer drew after it; the reservation emptied. One of a transaction
    // that has ended is forgotten.
    void ReturnReservedIDs();
    // Runs one write statement on the kept prepared statement; rows
    // receives the rows it wrote (or returned, with drawn: its first
    // row's integer). Throws the statement's diagnostics.
    void RunWrite(const std::string& sql, QlArray<QlODBCBind>& binds, long long& rows, int* drawn);
    // The record's key in the spatial index: its identifier, or with
    // library tiles its tile (a new record is given the first).
    int IndexKey(bool adding);
    void TellIndex(int key, int kind, QlGeometry* geometry, const QlRect2D& oldBounds, const QlRect2D& newBounds);
    // The written geometry's area handed to the dataset's topology.
    void ReportDirtyRegion(bool adding);
    // The writes of a versioned dataset (option 0x40000) into its current
    // data version (none: 29792): the pending edit or addition (the
    // record's identifier, -1 on a failure, 29793), and the deletion of
    // the current record.
    int U_UpdateDataVersion();
    bool U_DeleteWithDV();
};

}  // namespace Qel
