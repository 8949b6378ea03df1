// The workspace store of the ODBC data sources: blocks in VnWorkspace of the
// database a connection record names, each call on a connection of its own.
#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "ODBCEngine/QlODBCDatasource.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <memory>
#include <string>

namespace Qel {

namespace {

// Saves, loads, lists and deletes named data blocks in the table VnWorkspace. Each public method
// opens its own connection through WorkspaceConnect and runs its statement on a cursor of that
// connection, so no state is shared between calls. Saving creates the table when it is absent,
// then inserts or updates depending on whether the name already has a row. Names are compared
// through UPPER on both sides, so letter case does not distinguish two workspaces. Failures are
// logged and returned as false.
constexpr int kWorkspaceNameBytes = 64;

// Passed through the dialect's SchemaStatement before it runs. The two varchar(64) columns match
// kWorkspaceNameBytes, so change them together. The insert leaves out VnUpdateTime and relies on
// its default, while the update sets it explicitly.
const char* const kWorkspaceTableSql =
    "Create table VnWorkspace (VnID [int] IDENTITY (1, 1) NOT NULL PRIMARY KEY,VnUser varchar(64),"
    "VnWorkspaceName Varchar(64),VnVersion int,VnData image,VnUpdateTime Datetime DEFAULT GetDate())";

// Appends the SQL state when there is an exception; failures that come back as a flag pass null
// and log the catalogue text alone. The caller still owns the exception and deletes it.
void WorkspaceLog(int id, const QlODBCException* e)
{
    QlString text;
    text.LoadResString(id);
    if (e)
        text += e->GetSqlState();
    QL_LOG_TEXT(LogError, id, text);
}

// A connection of the record's database; null (logged with id) when refused.
std::unique_ptr<QlODBCConnection> WorkspaceConnect(const QlDsConnection& record, int id)
{
    // A record without a driver connects by server, user and password, and its database name is
    // not used. With a driver the database name is passed too. The caller owns the connection,
    // which must outlive the cursors opened on it.
    auto c = std::make_unique<QlODBCConnection>();
    const bool ok = record.m_strDriver.IsEmpty()
                        ? c->Connect(record.m_strServer, record.m_strUser, record.m_strPassword)
                        : c->DriverConnect(record.m_strDriver, record.m_strServer, record.m_strDatabase,
                                           record.m_strUser, record.m_strPassword);
    if (!ok || !c->IsConnected()) {
        QL_LOG(LogError, id);
        return nullptr;
    }
    return c;
}

// The rows of the name, letter case ignored; -1 on an error.
long WorkspaceCount(QlODBCConnection& c, const std::string& name)
{
    // The bind takes a writable pointer, so the name is copied. The size counts the terminator,
    // and SQL_NTS makes the driver find the length itself.
    std::string bound = name;
    QlSqlLen nts = SQL_NTS;
    QlArray<QlODBCBind> binds;
    binds.Add(QlODBCBind(1, 10, static_cast<int>(bound.size() + 1), "name", &bound[0], &nts));
    bool failed = false;
    const unsigned int n = c.ExecStatCount("Select count(*) from VnWorkspace where UPPER(VnWorkspaceName) = UPPER(?)",
                                           binds, __FILE__, &failed);
    // The count is unsigned and cannot carry an error, so the separate flag becomes -1. Callers
    // can then tell a failed query from 0, a name that has no row.
    return failed ? -1 : static_cast<long>(n);
}

// The driver keeps the addresses of text and length until execution. Both must therefore be
// variables of the caller that live past Execute; a temporary string here would leave a dangling
// pointer.
void WorkspaceBindText(SQLHSTMT h, SQLUSMALLINT position, const std::string& text, SQLLEN& length)
{
    length = static_cast<SQLLEN>(text.size());
    SQLBindParameter(h, position, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kWorkspaceNameBytes, 0,
                     const_cast<char*>(text.c_str()), length, &length);
}

}  // namespace

unsigned char QlODBCDatasource::SaveWorkspace(QlDsConnection connection, QlString name, int version,
                                              unsigned char* data, int size)
{
    const std::string workspace = name.Cstr();
    const std::string user = connection.m_strUser.Cstr();
    // The limit counts bytes, not characters: 21 characters of three bytes each are 63 bytes and
    // pass, 22 are 66 and are refused. An empty user is accepted, an empty name is not.
    if (workspace.empty() || workspace.size() > kWorkspaceNameBytes || user.size() > kWorkspaceNameBytes ||
        size < 0) {
        QL_LOG(LogError, 24365);
        return false;
    }
    auto c = WorkspaceConnect(connection, 24241);
    if (!c)
        return false;
    // Refers into the connection, so it is used only while c is alive.
    const QlODBCDialect& dialect = c->GetDialect();
    bool isNew = false;
    {
        std::string table = "VnWorkspace";
        QlSqlLen nts = SQL_NTS;
        QlArray<QlODBCBind> binds;
        binds.Add(QlODBCBind(1, 10, static_cast<int>(table.size() + 1), "table", &table[0], &nts));
        bool failed = false;
        // The table name is a bound parameter of the dialect's query. A failed query must not be
        // taken for a count of 0, or the code would try to create a table that may already exist.
        const unsigned int tables = c->ExecStatCount(dialect.TableExists().c_str(), binds, __FILE__, &failed);
        if (failed) {
            WorkspaceLog(24516, nullptr);
            return false;
        }
        if (tables == 0) {
            if (!c->ExecUpdate(dialect.SchemaStatement(kWorkspaceTableSql).c_str())) {
                WorkspaceLog(24516, nullptr);
                return false;
            }
            isNew = true;
        }
    }
    // A table just created has no rows, so the count query is skipped and the insert is chosen.
    const long rows = isNew ? 0 : WorkspaceCount(*c, workspace);
    if (rows < 0) {
        WorkspaceLog(29177, nullptr);
        return false;
    }
    QlODBCCursor cursor(c.get());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = true;
    try {
        // These lengths, v and none are bound by address and so have to stay in scope until
        // Execute below.
        SQLLEN userLen = 0, nameLen = 0, intLen = 0;
        // A null data pointer stores NULL, whatever size says; a valid pointer with size 0 stores
        // an empty block.
        SQLLEN dataLen = data ? static_cast<SQLLEN>(size) : SQL_NULL_DATA;
        SQLINTEGER v = version;
        unsigned char none = 0;
        cursor.Prepare(rows == 0 ? "Insert into VnWorkspace(VnUser, VnWorkspaceName, VnVersion, VnData) "
                                   "values(?, ?, ?, ?)"
                                 : "Update VnWorkspace set VnUser = ?, VnVersion = ?, VnData = ?, VnUpdateTime = " +
                                       QlString(dialect.Now().c_str()) +
                                       " where UPPER(VnWorkspaceName) = UPPER(?)");
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        // The two statements order their markers differently. The insert takes user 1, name 2,
        // version 3, data 4; the update takes user 1, version 2, data 3, name 4, because its name
        // stands in the where clause. Changing either text means changing these positions.
        const SQLUSMALLINT namePos = rows == 0 ? 2 : 4, versionPos = rows == 0 ? 3 : 2, dataPos = rows == 0 ? 4 : 3;
        WorkspaceBindText(h, 1, user, userLen);
        WorkspaceBindText(h, namePos, workspace, nameLen);
        SQLBindParameter(h, versionPos, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &intLen);
        // The column size is kept at 1 or more for an empty block, and none supplies a valid
        // address when data is null. The indicator dataLen holds the real length or NULL.
        SQLBindParameter(h, dataPos, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size > 0 ? size : 1, 0,
                         data ? data : &none, size > 0 ? size : 0, &dataLen);
        cursor.Execute();
    } catch (QlODBCException* e) {
        QlString format, text;
        format.LoadResString(29177);
        text = format + e->GetSqlState();
        QL_LOG_TEXT(LogError, 29177, text);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

// The version argument is ignored. data and size are written only on success, and the block then
// belongs to the caller, who must release it with the counterpart of qlmalloc.
unsigned char QlODBCDatasource::LoadWorkspace(QlDsConnection connection, QlString name, int,
                                              unsigned char*& data, int& size)
{
    if (name.IsEmpty()) {
        QL_LOG(LogError, 24365);
        return false;
    }
    // The record is passed by value, so this default does not reach the caller's copy.
    if (connection.m_strDatabase.IsEmpty())
        connection.m_strDatabase = connection.m_strUser;
    auto c = WorkspaceConnect(connection, 24241);
    if (!c)
        return false;
    QlODBCCursor cursor(c.get());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = false;
    unsigned char* block = nullptr;
    try {
        const std::string workspace = name.Cstr();
        SQLLEN nameLen = 0;
        cursor.Prepare("Select VnUser, VnVersion, VnData from VnWorkspace where UPPER(VnWorkspaceName) = UPPER(?)");
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        WorkspaceBindText(h, 1, workspace, nameLen);
        cursor.Execute();
        if (SQL_SUCCEEDED(SQLFetch(h))) {
            std::string bytes;
            bool isNull = false;
            // ReadColumn also returns false for NULL, so isNull separates that from a real
            // failure. Only the failure is logged, but a NULL block, like a name without a row,
            // still makes the method return false.
            const bool failed = !ReadColumn(h, 3, SQL_C_BINARY, bytes, &isNull) && !isNull;
            if (failed)
                WorkspaceLog(29275, nullptr);
            else if (!isNull && qlmalloc(reinterpret_cast<void**>(&block), bytes.size() ? bytes.size() : 1)) {
                // At least one byte is requested, so a stored empty block is returned as an
                // allocated pointer with size 0.
                if (!bytes.empty())
                    std::memcpy(block, bytes.data(), bytes.size());
                data = block;
                size = static_cast<int>(bytes.size());
                // Ownership has passed to the caller; clearing block keeps the qlfree below from
                // releasing the same memory.
                block = nullptr;
                ok = true;
            }
        }
    } catch (QlODBCException* e) {
        WorkspaceLog(29275, e);
        delete e;
        ok = false;
    }
    qlfree(reinterpret_cast<void**>(&block));
    cursor.Close();
    return ok;
}

unsigned char QlODBCDatasource::GetWorkspaceInfo(QlDsConnection connection, QlArray<QlWorkspaceInfo>& infos)
{
    // Emptied before connecting, so a refused connection leaves no entries of an earlier call.
    infos.RemoveAll();
    infos.FreeExtra();
    auto c = WorkspaceConnect(connection, 24044);
    if (!c)
        return false;
    QlODBCCursor cursor(c.get());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = true;
    try {
        cursor.DirectExecute("Select VnUser, VnVersion, VnWorkspaceName from VnWorkspace");
        SQLHSTMT h = static_cast<SQLHSTMT>(cursor.GetStatement());
        for (;;) {
            const SQLRETURN rc = SQLFetch(h);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc)) {
                cursor.CheckError(__FILE__, "GetWorkspaceInfo", __LINE__);
                break;
            }
            QlWorkspaceInfo info;
            std::string user, workspace;
            bool isNull = false;
            SQLINTEGER version = 0;
            SQLLEN versionLen = 0;
            // Columns are read in select-list order, 1 to 3. A NULL text is accepted, while any
            // other read failure goes to CheckError.
            if ((!ReadColumn(h, 1, SQL_C_CHAR, user, &isNull) && !isNull) ||
                !SQL_SUCCEEDED(SQLGetData(h, 2, SQL_C_SLONG, &version, 0, &versionLen)) ||
                (!ReadColumn(h, 3, SQL_C_CHAR, workspace, &isNull) && !isNull)) {
                cursor.CheckError(__FILE__, "GetWorkspaceInfo", __LINE__);
                break;
            }
            // SQLGetData reports a NULL version through versionLen; it is listed as 0.
            info.m_nVersion = versionLen == SQL_NULL_DATA ? 0 : version;
            info.m_strUser = user.c_str();
            info.m_strWorkspaceName = workspace.c_str();
            infos.Add(info);
        }
    } catch (QlODBCException* e) {
        // Entries added before the exception stay in infos although the result is false.
        WorkspaceLog(29994, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

unsigned char QlODBCDatasource::DeleteWorkspaceInfo(QlDsConnection connection, QlString name)
{
    auto c = WorkspaceConnect(connection, 24044);
    if (!c)
        return false;
    // Counted first because deleting a missing name is not an SQL error; the count lets that case
    // be reported as a failure of its own.
    const long rows = WorkspaceCount(*c, name.Cstr());
    if (rows < 0) {
        WorkspaceLog(29255, nullptr);
        return false;
    }
    if (rows == 0) {
        QL_LOG_TEXT(LogError, -100, "该工作空间不存在");
        return false;
    }
    QlODBCCursor cursor(c.get());
    if (!cursor.Open(SQL_CURSOR_FORWARD_ONLY))
        return false;
    bool ok = true;
    try {
        const std::string workspace = name.Cstr();
        SQLLEN nameLen = 0;
        // Removes each row whose name matches without regard to case, which can be more than one.
        cursor.Prepare("Delete from VnWorkspace where UPPER(VnWorkspaceName) = UPPER(?)");
        WorkspaceBindText(static_cast<SQLHSTMT>(cursor.GetStatement()), 1, workspace, nameLen);
        cursor.Execute();
    } catch (QlODBCException* e) {
        WorkspaceLog(29255, e);
        delete e;
        ok = false;
    }
    cursor.Close();
    return ok;
}

}  // namespace Qel
