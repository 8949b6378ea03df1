/*
 * Finds a sub-dataset by position or by table name and answers null when there is no match.
 */
#include "QlSubDtArray.h"

#include "QlDatasetVector.h"

namespace Qel {

QlSubDtArray::QlSubDtArray() = default;
QlSubDtArray::QlSubDtArray(const QlSubDtArray& other) = default;
QlSubDtArray& QlSubDtArray::operator=(const QlSubDtArray& other) = default;
QlSubDtArray::~QlSubDtArray() = default;

QlDatasetVector* QlSubDtArray::operator[](int index) const
{
    if (index < 0 || index >= GetSize())
        return nullptr;
    return GetAt(index);
}

QlDatasetVector* QlSubDtArray::operator[](const QlString& tableName) const
{
    // A linear search in list order; null elements are passed over before their table name is
    // read.
    for (QlDatasetVector* dataset : *this)
        if (dataset && dataset->GetTableName().CompareNoCase(tableName) == 0)
            return dataset;
    return nullptr;
}

}  // namespace Qel
