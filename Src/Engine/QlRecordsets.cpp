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

}  // namespace Qel
