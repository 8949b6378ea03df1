// MemoryEngine::MemoryRecordset: the cursor over the records of a memory
// dataset, made by MemoryDataset::Query.
//
// It walks the dataset's live records in ascending identifier order (for a
// Bounds query those whose geometry's bounds meet the rectangle) and sees
// records added after it was made at the end. Editing follows the
// usual states: Edit or AddNew, the SetFieldValue family and SetGeometry
// (geometries are copied), then Update or CancelUpdate. AddNew answers the
// identifier the new record will have (or the dataset's fixed answer).
#pragma once

#include "Engine/QlRecordset.h"
#include "MemoryDataset.h"

#include <memory>
#include <vector>

namespace MemoryEngine {

using namespace Qel;

class MemoryRecordset : public QlRecordset {
public:
    // Where a value comes from: the identifier, a stored field (its index
    // in the dataset) or a bound of the geometry (0 west, 1 north, 2 east,
    // 3 south).
    struct Source {
        enum Kind { ID, Stored, Bound };
        Kind kind = Stored;
        int index = 0;
    };
    // One column of the recordset: a source, or the difference of two.
    struct Column {
        QlFieldInfo info;
        Source source;
        bool difference = false;
        Source subtrahend;
    };

    // Positioned on the first record, if there is one.
    MemoryRecordset(MemoryDataset* dataset, const QlQueryDef& queryDef, std::vector<Column> columns);
    ~MemoryRecordset() override;

    // The columns a query's field list asks for; false for a name it does
    // not know.
    static bool ResolveColumns(MemoryDataset& dataset, const QlArray<QlString>& fields, std::vector<Column>& columns);

    // ---- QlTableRecordset ---------------------------------------------------
    unsigned char IsBOF() override { return m_bBOF; }
    unsigned char IsEOF() override { return m_bEOF; }
    void Close() override;
    unsigned char GetFieldValue(int index, QlVariant& value) override;
    unsigned char GetFieldValue(const QlString& name, QlVariant& value) override;
    unsigned char SetFieldValue(int index, const QlString& value) override;
    unsigned char SetFieldValue(int index, const QlVariant& value) override;
    unsigned char SetFieldValue(const QlString& name, const QlString& value) override;
    unsigned char SetFieldValue(const QlString& name, const QlVariant& value) override;
    unsigned char SetFieldValueNull(int index) override;
    unsigned char SetFieldValueNull(const QlString& name) override;
    unsigned char FindFirst(const QlString&) override { return 0; }
    unsigned char FindLast(const QlString&) override { return 0; }
    unsigned char FindNext(const QlString&) override { return 0; }
    unsigned char FindPrev(const QlString&) override { return 0; }
    unsigned char Move(int rows) override;
    unsigned char MoveFirst() override;
    unsigned char MoveLast() override;
    unsigned char MoveNext() override;
    unsigned char MovePrev() override;
    unsigned char MoveTo(int position) override;
    // The live records, or the count a test set.
    int GetRecordCount() override;
    void SetReportedCount(int count) { m_nReportedCount = count; m_bCountSet = true; }
    unsigned char GetFieldInfos(QlFieldInfos& fields) override;
    unsigned char GetFieldInfo(int index, QlFieldInfo& field) override;
    unsigned char GetFieldInfo(const QlString& name, QlFieldInfo& field) override;
    int GetFieldCount() override { return static_cast<int>(m_columns.size()); }

    // ---- QlRecordset --------------------------------------------------------
    unsigned char DeleteAll() override;
    QlVariant Statistic(const QlString&, QlStatisticMode) override { return QlVariant(); }
    unsigned char Refresh() override { return 1; }
    unsigned char CopyField(const QlString&, const QlString&) override { return 0; }
    // -1 without a current record.
    int GetID() override;
    unsigned char GetGeometryDirect(QlGeometry*&) override { return 0; }
    unsigned char GetGeometry(QlGeometry*& geometry) override;
    unsigned char SetGeometry(QlGeometry& geometry) override;
    unsigned char SeekID(int id) override;
    int Update() override;
    unsigned char CancelUpdate() override;
    unsigned char Edit() override;
    int AddNew(QlGeometry* geometry, unsigned char flag) override;
    unsigned char Delete() override;
    void FlushCurrentRecord() override {}
    unsigned char CanTransact() override { return 0; }
    unsigned char CanUpdate() override { return 1; }
    unsigned char CanAppend() override { return 1; }
    unsigned char IsSupport(QlEngAction) override { return 0; }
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

private:
    MemoryDataset& Memory() const;
    // The current live record, or null.
    MemoryDataset::Record* Current() const;
    int FindColumn(const QlString& name) const;
    QlVariant SourceValue(const MemoryDataset::Record& record, const Source& source) const;
    bool ColumnValue(const MemoryDataset::Record& record, int column, QlVariant& value) const;
    // Sets the pending value of a stored column.
    unsigned char SetPending(int column, const QlVariant& value);
    // Live, and for a Bounds query with a geometry whose bounds meet the
    // query's rectangle.
    bool Selected(const MemoryDataset::Record& record) const;
    void ToNext(size_t from);
    void ToPrevious(long long from);

    std::vector<Column> m_columns;
    // The index of the current record in the dataset's list.
    long long m_nPos = -1;
    bool m_bBOF = true;
    bool m_bEOF = true;
    // The edit in progress.
    std::vector<QlVariant> m_pendingValues;
    std::unique_ptr<QlGeometry> m_pendingGeometry;
    int m_nPendingID = -1;
    int m_nReportedCount = 0;
    bool m_bCountSet = false;
};

}  // namespace MemoryEngine
