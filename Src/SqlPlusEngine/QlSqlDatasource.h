// QlSqlDatasource: a SQL Server store (engine type 16) in one database
// reached through ODBC: connecting, creating the store with its system
// schema, opening it and drawing identifiers from its counters.
#pragma once

#include "ODBCEngine/QlODBCDatasource.h"

namespace Qel {

class QlSqlDatasource : public QlODBCDatasource {
public:
    QlSqlDatasource();
    QlSqlDatasource(const QlSqlDatasource& other) = default;
    QlSqlDatasource& operator=(const QlSqlDatasource& other) = default;
    ~QlSqlDatasource() override;

    unsigned char Create() override;
    unsigned char Open() override;
    unsigned char Connect() override;
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    unsigned char ChangePassword(const QlString&) override { return false; }
    unsigned char DeleteDataset(const QlString& name) override;
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override;
    QlDatasetTopo* CreateDatasetTopo(QlString name) override;
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo& info) override;

    // The next record identifier of a dataset; a dataset without a counter
    // row gets one (as a new store's dataset 0 has). 0 on a failure.
    virtual unsigned int GetSeqValue(int datasetID);
    using QlODBCDatasource::GetSeqValue;

protected:
    bool ConnectDB();

private:
    bool ConnectTo(const QlString& database);
    bool CreateDatabase();
    bool CreateSchema();
    // The value before the increase; -1 without a counter row, -2 on an error.
    long DrawCounter(int datasetID);
};

}  // namespace Qel
