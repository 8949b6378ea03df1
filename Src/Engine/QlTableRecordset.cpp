/*
 * Supplies the recordset base's defaulted members and fallback foreign-key operations.
 */
#include "QlTableRecordset.h"

namespace Qel {

QlTableRecordset::QlTableRecordset() = default;
QlTableRecordset::QlTableRecordset(const QlTableRecordset& other) = default;
QlTableRecordset& QlTableRecordset::operator=(const QlTableRecordset& other) = default;
QlTableRecordset::~QlTableRecordset() = default;

// A true result from these two doesn't prove that values were delivered: the arrays stay as
// passed.
unsigned char QlTableRecordset::GetForeignKeysVal(QlArray<QlString>&, QlArray<QlVariant>&) { return 1; }
unsigned char QlTableRecordset::FetchForeignKeysVal(QlArray<QlVariant>&) { return 1; }

}  // namespace Qel
