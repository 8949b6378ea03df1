/*
 * Supplies the table base's memberwise copying and the shared last step of a provider's
 * distinct-value query.
 */
#include "QlTable.h"

namespace Qel {

QlTable::QlTable() = default;
QlTable::QlTable(const QlTable& other) = default;
QlTable& QlTable::operator=(const QlTable& other) = default;
QlTable::~QlTable() = default;

int QlTable::PutUniqueValues(const std::vector<QlVariant>& found, QlArray<QlVariant>& values)
{
    // Both refusals come before RemoveAll: 3001 values give -1, 3000 are copied.
    if (found.size() > size_t(MaxUniqueValues))
        return -1;
    if (found.empty())
        return -2;
    values.RemoveAll();
    for (const QlVariant& value : found)
        values.Add(value);
    return 1;
}

}  // namespace Qel
