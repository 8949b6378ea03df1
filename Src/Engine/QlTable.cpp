#include "QlTable.h"

namespace Qel {

QlTable::QlTable() = default;
QlTable::QlTable(const QlTable& other) = default;
QlTable& QlTable::operator=(const QlTable& other) = default;
QlTable::~QlTable() = default;

}  // namespace Qel
