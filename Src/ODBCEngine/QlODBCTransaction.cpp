// QlODBCTransaction: one transaction on a connection under its lock.
#include "ODBCEngine/QlODBCTransaction.h"

#include "Engine/QlDataSource.h"
#include "ODBCEngine/QlODBCDatasource.h"
#include "ODBCEngine/QlODBCPlatform.h"
#include "ODBCEngine/QlODBCVectorSql.h"

#include <vector>

namespace Qel {

using namespace ODBCVectorSql;

QlODBCTransaction::QlODBCTransaction(QlODBCConnection* connection, QlDataSource* source)
    : m_connection(connection), m_source(source), m_hold(connection)
{
}

// Does nothing after an explicit End, since m_open is then false.
QlODBCTransaction::~QlODBCTransaction() { End(false); }

bool QlODBCTransaction::Begin()
{
    // Calls don't nest: a second Begin changes nothing, and one End closes the run.
    if (m_open)
        return true;
    if (!m_connection || !m_hold.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    // Decided once the lock is held, and kept for End, which commits or rolls back only an owned
    // transaction.
    m_own = !(m_source && m_source->IsTransStarted()) && !m_connection->InTransaction();
    if (m_own && !m_connection->SetAutoCommit(false)) {
        m_own = false;
        // m_open is still false, so End would return early and not release the hold.
        m_hold.Close();
        return false;
    }
    m_open = true;
    return true;
}

bool QlODBCTransaction::LockRegisterRow(int datasetID, bool exclusive, int logId)
{
    std::vector<Cell> row;
    return LockRegisterRow(datasetID, exclusive, logId, "VnDatasetID", Params(), row);
}

bool QlODBCTransaction::LockRegisterRow(int datasetID, bool exclusive, int logId, const std::string& list,
                                        Params params, std::vector<Cell>& row)
{
    if (!m_open)
        return false;
    // Register changes gathered in the data source's transaction first.
    if (auto* source = dynamic_cast<QlODBCDatasource*>(m_source))
        source->FlushRegisters();
    const QlODBCDialect& dialect = m_connection->GetDialect();
    const std::string sql = exclusive ? dialect.SelectForUpdate(list, "VnRegister", "VnDatasetID = ?")
                                      : dialect.SelectForShare(list, "VnRegister", "VnDatasetID = ?");
    // Goes last because the WHERE placeholder follows those in list: with two in list, the ID
    // binds third.
    params.push_back(PInt(datasetID));
    return QueryRow(m_connection, sql, params, row, logId) == 1;
}

bool QlODBCTransaction::End(bool ok)
{
    if (!m_open)
        return ok;
    m_open = false;
    // A joined run issues no rollback even when ok is false; the caller must act on the result.
    if (m_own) {
        if (ok)
            ok = m_connection->TransCommit();
        // Also reached when the commit has just failed.
        if (!ok)
            m_connection->TransRollBack();
        // Must follow the commit or rollback, because ODBC commits open work when autocommit is
        // switched on.
        m_connection->SetAutoCommit(true);
    }
    m_hold.Close();
    return ok;
}

}  // namespace Qel
