// QlSqlEditRecordset: the editing cursor of a SQL Server vector dataset.
#include "SqlPlusEngine/QlSqlEditRecordset.h"

#include "SqlPlusEngine/QlSqlDatasetVector.h"

namespace Qel {

QlSqlEditRecordset::QlSqlEditRecordset() = default;

QlSqlEditRecordset::QlSqlEditRecordset(QlSqlDatasetVector* dataset) : QlODBCEditRecordset(dataset) {}

QlSqlEditRecordset::QlSqlEditRecordset(const QlSqlEditRecordset& other) = default;

QlSqlEditRecordset& QlSqlEditRecordset::operator=(const QlSqlEditRecordset& other)
{
    QlODBCEditRecordset::operator=(other);
    return *this;
}

QlSqlEditRecordset::~QlSqlEditRecordset() = default;

}  // namespace Qel
