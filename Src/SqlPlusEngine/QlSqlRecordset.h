// QlSqlRecordset: the read cursor of a SQL Server vector dataset, the ODBC
// read cursor as it stands on the provider's dataset.
#pragma once

#include "ODBCEngine/QlODBCRecordset.h"

namespace Qel {

class QlSqlDatasetVector;

class QlSqlRecordset : public QlODBCRecordset {
public:
    QlSqlRecordset();
    explicit QlSqlRecordset(QlSqlDatasetVector* dataset);
    QlSqlRecordset(const QlSqlRecordset& other);
    QlSqlRecordset& operator=(const QlSqlRecordset& other);
    ~QlSqlRecordset() override;
};

}  // namespace Qel
