// QlSqlRecordset: the read cursor of a SQL Server vector dataset.
#include "SqlPlusEngine/QlSqlRecordset.h"

#include "SqlPlusEngine/QlSqlDatasetVector.h"

namespace Qel {

QlSqlRecordset::QlSqlRecordset() = default;

QlSqlRecordset::QlSqlRecordset(QlSqlDatasetVector* dataset) : QlODBCRecordset(dataset) {}

QlSqlRecordset::QlSqlRecordset(const QlSqlRecordset& other) = default;

QlSqlRecordset& QlSqlRecordset::operator=(const QlSqlRecordset& other)
{
    QlODBCRecordset::operator=(other);
    return *this;
}

QlSqlRecordset::~QlSqlRecordset() = default;

}  // namespace Qel
