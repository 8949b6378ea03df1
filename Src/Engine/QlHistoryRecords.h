// QlHistoryRecords: the record work that the edit history and its store
// share: filters, recordsets handed back when a step ends, records added
// under the identifier the dataset gives them, and field values read as
// integers. Only the engine library includes it.
#pragma once

#include "Base/QlString.h"
#include "Base/QlVariant.h"
#include "QlDatasetVector.h"
#include "QlQueryDef.h"
#include "QlRecordset.h"

#include <functional>

namespace Qel {
namespace HistoryRecords {

// "field=number".
QlString IntFilter(const char* field, int value);
// "field='text'" with every "'" of the text doubled.
QlString TextFilter(const char* field, const QlString& text);
// "a=x and b=y and c=z".
QlString ThreeFilter(const char* a, int x, const char* b, int y, const char* c, int z);

// A query of default settings with the filter.
QlQueryDef FilterQuery(const QlString& filter);

// A recordset of a dataset, handed back to that dataset when the holder
// ends.
class Held {
public:
    Held(QlDatasetVector* dataset, const QlQueryDef& query);
    Held(QlDatasetVector* dataset, const QlString& filter) : Held(dataset, FilterQuery(filter)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

    QlRecordset* operator->() const { return m_pRecordset; }
    QlRecordset* Get() const { return m_pRecordset; }
    explicit operator bool() const { return m_pRecordset != nullptr; }
    // A recordset with at least one record, standing on the first.
    bool HasRecords() const;

private:
    QlDatasetVector* m_pDataset;
    QlRecordset* m_pRecordset;
};

// The integer value of a field of the current record; false when it cannot
// be read or holds no number.
bool ReadInt(QlRecordset& recordset, const char* field, int& value);
bool ReadText(QlRecordset& recordset, const char* field, QlString& value);

// Adds a record with the geometry: AddNew (a result of 0 or less fails),
// fill, Update. The record's identifier is the one Update reports; with a
// field named, the record is then written again with its identifier in that
// field. -1 on failure, and a record left half written is deleted again.
int AddRecord(QlRecordset& recordset, QlGeometry* geometry, unsigned char flag,
              const std::function<bool(QlRecordset&)>& fill, const char* selfField = nullptr);

// Copies the values of every field of the source record that is not a system
// field into the field of the same name of the destination record (fields
// the destination lacks are skipped).
void CopyValues(QlRecordset& source, QlRecordset& destination);

}  // namespace HistoryRecords
}  // namespace Qel
