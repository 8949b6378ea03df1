/*
 * Closes and deletes the recordsets whose pointers the list holds, singly or all at once.
 */
#include "QlRecordsets.h"

#include "QlRecordset.h"

namespace Qel {

QlRecordsets::QlRecordsets() = default;
QlRecordsets::QlRecordsets(const QlRecordsets& other) = default;
QlRecordsets& QlRecordsets::operator=(const QlRecordsets& other) = default;
QlRecordsets::~QlRecordsets() = default;

void QlRecordsets::ReleaseAll()
{
    for (QlRecordset* recordset : *this) {
        if (!recordset)
            continue;
        recordset->Close();
        delete recordset;
    }
    RemoveAll();
}

bool QlRecordsets::ReleaseAt(int index)
{
    if (index < 0 || index >= GetSize())
        return false;
    QlRecordset* recordset = (*this)[index];
    // The entry leaves the list before Close and delete, so the list does not hold the pointer of
    // a recordset that is going away.
    RemoveAt(index);
    if (recordset) {
        recordset->Close();
        delete recordset;
    }
    return true;
}

}  // namespace Qel
