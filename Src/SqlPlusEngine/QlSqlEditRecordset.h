// QlSqlEditRecordset: the editing cursor of a SQL Server vector dataset,
// the ODBC edit recordset as it stands on the provider's dataset. The
// dataset's Query hands it out for a dynamic cursor (the default).
#pragma once

#include "ODBCEngine/QlODBCEditRecordset.h"

namespace Qel {

class QlSqlDatasetVector;

class QlSqlEditRecordset : public QlODBCEditRecordset {
public:
    QlSqlEditRecordset();
    explicit QlSqlEditRecordset(QlSqlDatasetVector* dataset);
    QlSqlEditRecordset(const QlSqlEditRecordset& other);
    QlSqlEditRecordset& operator=(const QlSqlEditRecordset& other);
    ~QlSqlEditRecordset() override;
};

}  // namespace Qel
