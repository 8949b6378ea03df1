// QlWdbRecordset: the cursor of a temporary-workspace query, over a
// dynaset of the database layer (a snapshot for aggregates), or, for a
// query of fields without filter, grouping or order, over the identifiers
// of its records: moves then read nothing, the current record is read by
// its identifier when a value is asked (with the records after it in a walk
// of close identifiers) and read again once the table changed, and a record
// deleted since is passed over. The first edit, find or deletion opens the
// dynaset of those identifiers and stays on it.
//
// A plain query walks the records in ascending VnID; records added through
// the recordset come last and count in GetRecordCount. Its columns are the
// query's fields (all the dataset's fields when the list is empty); the
// geometry's two hidden columns follow them when the query asks for
// geometries. Editing: Edit or AddNew, the SetFieldValue family and
// SetGeometry, then Update (the record's identifier, or -1) or
// CancelUpdate. AddNew and SetGeometry fill the measure fields and the
// bounds columns from the geometry.
#pragma once

#include "Dao/QlDaoConnection.h"
#include "Dao/QlDaoRows.h"
#include "Dao/QlDaoStatement.h"
#include "Engine/QlRecordset.h"
#include "QlWdbPlatform.h"

#include <memory>
#include <vector>

namespace Qel {

class QlDaoRecordset;
class QlWdbDatasetVector;

// A record's geometry as this engine stores it, for a copy between its
// datasets without reading the geometry: the type, the record (owned by
// the recordset it came from, good until it moves) and the measures of
// QlWdbColumns::measures, each with whether the recordset has it.
struct QlWdbStoredGeometry {
    int type = 0;
    const unsigned char* data = nullptr;
    int length = 0;
    double measures[7] = {0, 0, 0, 0, 0, 0, 0};
    bool has[7] = {false, false, false, false, false, false, false};
};

// What a recordset works out from its columns: the fields of the visible
// ones (computed ones described by value), how each one's stored value
// becomes the engine's without the database layer's conversion (a read
// kind), the stored type of every column (the geometry's two included),
// and the columns of the names it looks for. The recordsets of a query of
// every field of a dataset share one while the dataset's fields stay.
struct QlWdbColumns {
    QlFieldInfos fields;
    std::vector<unsigned char> reads;
    std::vector<int> storedTypes;
    // The columns that follow a geometry (-1: not in the recordset): the
    // four bounds, VnLength, VnArea, VnPerimeter.
    int measures[7] = {-1, -1, -1, -1, -1, -1, -1};
    // The identifier's column, -1 when the recordset lacks it.
    int idColumn = -1;
};

class QlWdbRecordset : public QlRecordset, private QlDaoConnection::ReadHolder {
public:
    // Takes the opened dynaset; fields gives, per column of the query's
    // own, the dataset's field it reads (-1: a computed column), geometry
    // whether the hidden columns follow them.
    QlWdbRecordset(QlWdbDatasetVector* dataset, const QlQueryDef& queryDef, std::unique_ptr<QlDaoRecordset> rows,
                   const std::vector<int>& fields, bool geometry);
    // Over the records of keys (ascending identifiers), each of the columns
    // a dataset's field, as described (Describe); columns is their select
    // list.
    QlWdbRecordset(QlWdbDatasetVector* dataset, const QlQueryDef& queryDef, QlWdbLargeArray<int> keys,
                   const QlString& columns, std::shared_ptr<const QlWdbColumns> described, bool geometry);
    // The description of the columns: per column of the query's own, the
    // dataset's field it reads (-1: a computed column, described by the
    // dynaset rows, which also finds the columns of a recordset over it).
    static std::shared_ptr<const QlWdbColumns> Describe(const QlWdbDatasetVector& dataset,
                                                        const std::vector<int>& fields, bool geometry,
                                                        const QlDaoRecordset* rows);
    ~QlWdbRecordset() override;

    // ---- QlTableRecordset ------------------------------------------------------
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
    // False (logged) for a position outside the records.
    unsigned char MoveTo(int position) override;
    int GetRecordCount() override;
    unsigned char GetFieldInfos(QlFieldInfos& fields) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    int GetFieldCount() override { return m_nVisible; }

    // ---- QlRecordset -----------------------------------------------------------
    unsigned char DeleteAll() override;
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    unsigned char Refresh() override;
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    // -1 without a current record.
    int GetID() override;
    unsigned char GetGeometryDirect(QlGeometry*& geometry) override { return GetGeometry(geometry); }
    // A holder of the record's geometry type is filled again; any other
    // is replaced. False for a record without geometry or a damaged record
    // (logged), the holder then unchanged.
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    // A geometry the dataset does not store (IsGeometryStorable) is refused
    // and abandons the pending edit.
    unsigned char SetGeometry(QlGeometry& geometry) override;
    unsigned char SeekID(int id) override;
    int Update() override;
    unsigned char CancelUpdate() override;
    unsigned char Edit() override;
    // The identifier the record will have; -1 (logged) while another edit
    // is pending or the geometry cannot be stored (of a type the dataset
    // does not store, or not valid).
    int AddNew(QlGeometry* geometry, unsigned char flag) override;
    // Deletes the current record and moves to the next.
    unsigned char Delete() override;
    void FlushCurrentRecord() override {}
    unsigned char CanTransact() override { return 0; }
    unsigned char CanUpdate() override;
    unsigned char CanAppend() override { return CanUpdate(); }
    unsigned char IsSupport(QlEngAction) override { return 0; }
    // The union of the records' bounds columns.
    unsigned char ComputeBounds(QlRect2D& bounds, double& minZ, double& maxZ) override;
    unsigned char Lock() override { return 1; }
    unsigned char UnLock() override { return 1; }
    QlString GetRecordCheckedBy() override { return QlString(); }
    unsigned char UndoCheckOutCurrent(unsigned char) override { return 0; }
    unsigned char CheckInCurrent(unsigned char) override { return 0; }
    unsigned char CheckOutCurrent() override { return 0; }
    unsigned char UndoCheckOut(unsigned char) override { return 0; }
    unsigned char CheckIn(unsigned char) override { return 0; }
    unsigned char CheckOut() override { return 0; }

    // ---- Copies between this engine's datasets (QlWdbDatasetVector::Append) ----
    // The current record's geometry as stored, read where the recordset
    // holds it; false for a record without one, while an edit is pending,
    // or when it must be read through the database layer.
    bool GetStoredGeometry(QlWdbStoredGeometry& stored);
    // Whether AddNewStored can take the stored geometry: a type the
    // dataset stores and every measure column of this recordset given.
    bool TakesStored(const QlWdbStoredGeometry& stored);
    // AddNew with a geometry stored by a dataset of this engine (which
    // stores only geometries IsGeometryStorable passed), written as it
    // is; -1 (logged) as AddNew.
    int AddNewStored(const QlWdbStoredGeometry& stored);
    // The recordset's column of the field name (without case), or -1.
    int GetColumn(const QlString& name) const { return FindColumn(name, false); }

private:
    QlWdbDatasetVector& Wdb() const;
    const QlFieldInfos& Fields() const { return m_described->fields; }
    // The value of a column of the current record as stored; false without
    // one, or while an edit is pending.
    bool Raw(int column, QlDaoRawValue& value);
    // The same through the database layer's conversion. Throws QlDaoException.
    QlDaoVariant Value(int column);

    // ---- Reading by identifier ----------------------------------------------------------
    // The dynaset of the keys, standing where the recordset stands, in
    // place of the keys; false (logged) when the store refuses.
    bool OpenRows();
    // The dynaset of the keys that a recordset read by identifier edits
    // through, opened at its first edit; false (logged) when refused.
    bool EditRows();
    // Whether the pending edit sets the column: it then reads as set.
    bool Pending(int column) const;
    bool KeyedMove(int kind);
    // The first key from `from` on in the direction of step whose record
    // is there; false (at BOF or EOF) when there is none.
    bool Land(long long from, int step);
    bool KeyedCurrent() const;
    long long LiveCount();
    // The current record's stored value, read when it is not; false when
    // the record is gone or the store fails.
    bool KeyedRaw(int column, QlDaoRawValue& value);
    // The current record and, in a walk onward, those after it: the columns
    // asked so far.
    bool ReadRows();
    // The records read are dropped, the walk's statement let go.
    void ForgetRead();
    // A walk onward over close identifiers in their order reads each record
    // in place from a statement standing on it between calls (the
    // workspace's transaction holds SQLite's lock anyway): started at the
    // record of key, or stepped on to it; 1 when it stands on that record,
    // 0 when the record is gone, -1 when the walk does not serve it.
    // StartWalk is false when no record is there from key on (or the
    // columns changed, logged).
    bool StartWalk(long long key);
    int WalkTo(long long key, unsigned long long stamp);
    void StopWalk();
    void ReleaseRead() override;
    // The current record, written since it was read, read again alone.
    bool ReadAgain(long long id, int column, QlDaoRawValue& value);
    QlString ColumnSql(int column) const;

    // The query's column of that name without case, or -1 (logged when
    // asked).
    int FindColumn(const QlString& name, bool log) const;
    unsigned char SetValue(int index, const QlVariant& value);
    // Geometry, measures and bounds into the edit buffer.
    bool PutGeometry(const QlGeometry& geometry);
    // A stored record with its bounds and measures into the edit buffer.
    bool PutStored(int type, const unsigned char* data, int length, const QlRect2D& bounds, double lineLength,
                   double area);
    // The edit of a new record: the dynaset opened and AddNew; -1 (logged)
    // when refused, else the identifier column.
    int BeginAddNew();
    // The new record's identifier taken and set.
    int TakeNewID(int idColumn);
    // Sets the column when the recordset has it.
    void PutIfPresent(int column, double value);
    bool Move(void (QlDaoRecordset::*move)());
    // The value of a column read where the rows hold it; false when it
    // must go through the database layer's conversion.
    bool ReadInPlace(int index, QlVariant& value);

    std::shared_ptr<const QlWdbColumns> m_described;
    // Names FindColumn found, as asked, with their columns.
    mutable std::vector<std::pair<QlString, int>> m_foundColumns;
    // The dynaset; while the recordset reads by identifier, the one it
    // edits through (none before its first edit).
    std::unique_ptr<QlDaoRecordset> m_rows;
    // The block a geometry record is written into: the largest so far,
    // up to 1 MB.
    unsigned int m_recordStep = 1024;
    std::vector<unsigned char> m_record;
    int m_nVisible;
    bool m_bGeometry;
    int m_nPendingID = -1;
    QlRect2D m_pendingBounds;
    bool m_bPendingGeometry = false;
    // A bounds column was set by the caller in the pending edit.
    bool m_bBoundsSet = false;

    // Reading by identifier: the keys, the position among them (-1 BOF,
    // the keys' number EOF), the count of those still there (-1: to count
    // again) as of the dataset's deletions.
    bool m_bKeyed = false;
    bool m_bKeyedOpen = false;
    QlWdbLargeArray<int> m_keys;
    long long m_pos = -1;
    QlString m_columns;
    int m_nColumns = 0;
    long long m_nLive = -1;
    unsigned long long m_liveDeletions = 0;
    // The records read, identifiers ascending, with the columns asked so
    // far (m_slots: each column's place among them, -1 when not asked;
    // m_askedColumns their select list, empty: to make); good while the
    // table's stamp stays.
    std::vector<long long> m_readIds;
    QlDaoRows m_read;
    unsigned long long m_readStamp = 0;
    std::vector<int> m_slots;
    QlString m_askedColumns;
    int m_askedCount = 0;
    size_t m_readCursor = 0;
    long long m_lastRead = -1;
    int m_readAhead = 1;
    // Records written through this recordset since they were read
    // (ascending), and the last one read again alone.
    std::vector<long long> m_readAgain;
    // The walk: its statement (the identifier, then the columns asked, of
    // the records from one on), the identifier of the record it stands on,
    // the stamp it is good for and the connection it holds a read of.
    QlDaoStatement m_walk;
    QlString m_walkColumns;
    long long m_walkId = -1;
    unsigned long long m_walkStamp = 0;
    QlDaoConnection* m_walkHolds = nullptr;
    bool m_walkOff = false;  // the recordset wrote as it walked: it reads ahead
    QlDaoRows m_againRow;
    long long m_againId = -1;
};

}  // namespace Qel
