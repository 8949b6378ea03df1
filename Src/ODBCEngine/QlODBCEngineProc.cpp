// The databases of a server and the stores among them.
#include "ODBCEngine/QlODBCEngineProc.h"

#include "Base/QlLogFile.h"
#include "Engine/QlEngineType.h"
#include "ODBCEngine/QlODBCConnection.h"

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

namespace Qel {

namespace {

// Asks a server for its database names, then probes each one for the table VnDataSourceInfo and,
// where it is found, reads a version number. EngineProcConnect supplies the connections and gives
// null when one cannot be opened. GetAllDbInfo gathers all names and closes the cursor before it
// runs the first probe, so the list is no longer being read while the other statements run. A
// database whose probe fails is still appended with version 0.
std::unique_ptr<QlODBCConnection> EngineProcConnect(const QlDsConnection& record, const QlString& database)
{
    auto c = std::make_unique<QlODBCConnection>();
    // Without a driver name the plain Connect is used, and the database argument plays no part.
    const bool ok = record.m_strDriver.IsEmpty()
                        ? c->Connect(record.m_strServer, record.m_strUser, record.m_strPassword)
                        : c->DriverConnect(record.m_strDriver, record.m_strServer, database, record.m_strUser,
                                           record.m_strPassword);
    // The move is required: a conditional expression does not move a local implicitly, and a
    // unique_ptr cannot be copied.
    return ok ? std::move(c) : nullptr;
}

}  // namespace

unsigned char QlODBCEngineProc::GetAllDbInfo(QlDsConnection& record, QlArray<QlDBInfo>& infos)
{
    auto c = EngineProcConnect(record, record.m_strDatabase);
    if (!c) {
        QL_LOG(LogError, 24323);
        return false;
    }
    const QlODBCDialect dialect = c->GetDialect();
    std::vector<std::string> names;
    {
        QlODBCCursor cursor(c.get());
        if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
            return false;
        try {
            cursor.Prepare(dialect.DatabaseList().c_str());
            cursor.Execute();
            SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
            while (SQL_SUCCEEDED(SQLFetch(h))) {
                char name[256] = {0};
                SQLLEN length = 0;
                if (SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_CHAR, name, sizeof(name), &length)) &&
                    length != SQL_NULL_DATA)
                    names.push_back(name);
            }
        } catch (QlODBCException* e) {
            QlString text;
            text.LoadResString(29996);
            text += e->GetSqlState();
            QL_LOG_TEXT(LogError, 29996, text);
            delete e;
        }
        cursor.Close();
    }
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        // PostgreSQL reads each database's catalogue on a connection of its own.
        std::unique_ptr<QlODBCConnection> own;
        // Points at the shared connection or at own, which closes at the end of each pass.
        QlODBCConnection* on = c.get();
        if (dialect.IsPostgreSql()) {
            own = EngineProcConnect(record, name.c_str());
            if (!own) {
                QL_LOG(LogError, 24323);
                continue;
            }
            on = own.get();
        }
        std::string table = "VnDataSourceInfo";
        QlSqlLen nts = SQL_NTS;
        QlArray<QlODBCBind> binds;
        // The bind is given the addresses of table and nts, so both must outlive the count below.
        // The size is 17: 16 characters and the terminator.
        binds.Add(QlODBCBind(1, 10, static_cast<int>(table.size() + 1), "table", &table[0], &nts));
        bool failed = false;
        const unsigned int stores = on->ExecStatCount(dialect.TableExistsIn(name).c_str(), binds, __FILE__, &failed);
        QlDBInfo info;
        info.m_connection.m_strDriver = record.m_strDriver;
        info.m_connection.m_strServer = record.m_strServer;
        info.m_connection.m_strDatabase = name.c_str();
        info.m_nDataSourceVersion = 0;
        if (!failed && stores >= 1) {
            // If this read fails, the entry keeps the SqlPlus engine type but carries version 0.
            const unsigned int version = on->ExecStatCount(dialect.StoreVersionIn(name).c_str(), __FILE__, &failed);
            info.m_connection.m_nEngineType = QlEngineTypes::SqlPlus;
            info.m_nDataSourceVersion = failed ? 0 : static_cast<int>(version);
        }
        if (failed)
            QL_LOG(LogError, 29996);
        infos.Add(info);
    }
    return true;
}

}  // namespace Qel
