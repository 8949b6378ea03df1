// QlODBCTransaction: a run of statements as one transaction on a
// connection, with the connection's lock held from Begin to End so that no
// other thread's statement comes between them. Inside a transaction that
// the data source has begun, or one already open on the connection, the
// run joins it and leaves the commit to it.
// A dataset's register row can be locked for the rest of the transaction:
// exclusively (one writer of the dataset's versions at a time) or shared
// (many edits, kept apart from the exclusive holder).
#pragma once

#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/QlODBCVectorSql.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <string>
#include <vector>

namespace Qel {

class QlDataSource;

class VRODBCENGINE_API QlODBCTransaction {
public:
    QlODBCTransaction(QlODBCConnection* connection, QlDataSource* source);
    // A run not ended is rolled back.
    ~QlODBCTransaction();
    QlODBCTransaction(const QlODBCTransaction&) = delete;
    QlODBCTransaction& operator=(const QlODBCTransaction&) = delete;

    // False (nothing held) when the connection cannot be locked or leave
    // its commit mode.
    bool Begin();
    // The register row of the dataset; false (logId) when the statement
    // fails or finds no row.
    bool LockRegisterRow(int datasetID, bool exclusive, int logId);
    // The same lock reading list (columns of VnRegister, or expressions
    // whose parameters come first in params) into row.
    bool LockRegisterRow(int datasetID, bool exclusive, int logId, const std::string& list,
                         ODBCVectorSql::Params params, std::vector<ODBCVectorSql::Cell>& row);
    // Commits when ok (false when the commit fails), else rolls back; the
    // connection back to committing each statement and unlocked.
    bool End(bool ok);

private:
    QlODBCConnection* m_connection;
    QlDataSource* m_source;
    QlODBCCursor m_hold;
    bool m_own = false;
    bool m_open = false;
};

}  // namespace Qel
