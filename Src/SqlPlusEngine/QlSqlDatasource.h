// QlSqlDatasource: a SQL Server store (engine type 16) in one database
// reached through ODBC: connecting, creating the store with its system
// schema, opening it and drawing identifiers from its counters.
#pragma once

#include "ODBCEngine/QlODBCDatasource.h"

namespace Qel {

class QlDatasetVector;
class QlSqlDatasetVector;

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
    // A vector dataset: its sub-datasets' tables and rows, then its own
    // (29256 when a statement fails: the dataset stays listed). A name no
    // open dataset has: true, nothing done.
    unsigned char DeleteDataset(const QlString& name) override;
    // Refuses a name that is taken or no name (29054), a type the store
    // does not hold (29724), a closed (24180) or read-only store (29330).
    QlDatasetVector* CreateDatasetVector(const QlDatasetVectorInfo& info) override;
    // The engine's rule; a word either server reads as a keyword is
    // refused too (NameReserved).
    unsigned char IsAvailableDatasetName(const QlString& name, InvalidNameState& state) override;
    QlDatasetTopo* CreateDatasetTopo(QlString name) override;
    QlDatasetRaster* CreateDatasetRaster(const QlDatasetRasterInfo& info) override;

    // The next record identifier of a dataset; a dataset without a counter
    // row gets one (as a new store's dataset 0 has). 0 on a failure.
    virtual unsigned int GetSeqValue(int datasetID);
    using QlODBCDatasource::GetSeqValue;

protected:
    friend class QlSqlDatasetVector;
    bool ConnectDB();
    // Drops a vector dataset's leaf table and table and deletes its
    // metadata, register, counter and field rows; false (29256) on the
    // first failing statement.
    bool DeleteSubDataset(QlDatasetVector* dataset);

private:
    bool ConnectTo(const QlString& database);
    bool CreateDatabase();
    bool CreateSchema();
    // The value before the increase; -1 without a counter row, -2 on an error.
    long DrawCounter(int datasetID);
};

}  // namespace Qel
