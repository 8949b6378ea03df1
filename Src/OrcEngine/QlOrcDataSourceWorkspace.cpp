// The Oracle data source's workspaces: application documents kept as long
// raw rows of VnWorkspace in the schema of a connection record, each call
// on a private connection that it ends before it returns.
#include "Base/QlLogFile.h"
#include "Engine/QlWorkspaceInfo.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgNoData = 24495;
const int kMsgSaveConnect = 24496;
const int kMsgBadName = 24497;
const int kMsgLoadConnect = 24498;
const int kMsgListConnect = 24499;
const int kMsgDeleteConnect = 24500;
const int kMsgSchemaNotIdentifier = 39810;

// The widest name and user the table's columns hold, in bytes.
const int kNameBytes = 64;
// The first read's buffer; it doubles while the value does not fit, up to
// the largest long raw buffer the call layer gives.
const ub4 kFirstReadBytes = 0x400000;
const ub4 kLargestReadBytes = 1u << 30;
// A workspace and its 4-byte count in one bind.
const int kLargestSaveBytes = std::numeric_limits<int>::max() - 4;
// Oracle's codes: a key taken, a value that did not fit its buffer.
const unsigned int kDuplicateKeyCode = 1;
const unsigned int kTruncatedCode = 1406;

const char kCreateTableSql[] = "Create table %s.VnWorkspace (VnID Number(12) NOT NULL PRIMARY KEY,VnUser "
                               "Varchar2(64),VnWorkspaceName Varchar2(64),VnVersion Number(12),VnData Long Raw,"
                               "VnUpdateTime Date DEFAULT SYSDATE)";
const char kNameCondition[] = " where upper(VnWorkspaceName) = upper(:VnWorkspaceName)";

unsigned int CodeOf(const QlException& e) { return e.GetErrorInfo().m_nErrorCode; }

QlOCIBind TextBind(int position, const QlString& text, const char* name)
{
    return QlOCIBind(0, SQLT_STR, position, text.GetLength() + 1, nullptr, const_cast<char*>(text.Cstr()), name);
}

// A private connection of a connection record, in the record's schema;
// ended (rolling back what was not committed) when it goes.
class WorkspaceSession {
public:
    explicit WorkspaceSession(const QlDsConnection& record)
        : m_record(record), m_schema(record.m_strDatabase.IsEmpty() ? record.m_strUser : record.m_strDatabase)
    {
        m_schema.MakeUpper();
    }

    // Connected; false after a record of failId (the schema's own first
    // when it is no Oracle identifier).
    bool Open(int failId)
    {
        if (!QlOrcDataSource::IsOracleIdentifier(m_schema)) {
            QL_LOG(LogError, kMsgSchemaNotIdentifier);
            QL_LOG(LogError, failId);
            return false;
        }
        m_connection.Connect(m_record.m_strServer.Cstr(), m_record.m_strUser.Cstr(), m_record.m_strPassword.Cstr(), 1,
                             1, 0);
        if (!m_connection.IsConnected()) {
            QL_LOG(LogError, failId);
            return false;
        }
        return true;
    }

    // "%s.VnWorkspace" and what follows, the schema formatted in.
    QlString Sql(const char* head, const char* tail = "") const
    {
        QlString sql;
        sql.Format("%s %s.VnWorkspace%s", head, m_schema.Cstr(), tail);
        return sql;
    }

    // The schema's VnWorkspace tables (0 or 1); -1 on failure.
    long CountTables()
    {
        QlArray<QlOCIBind> binds;
        binds.Add(TextBind(1, m_schema, "owner"));
        return Count("select count(*) from all_tables where owner = :owner and table_name = 'VNWORKSPACE'", binds);
    }

    // The rows of the name, letter case ignored; -1 on failure.
    long CountRows(const QlString& name)
    {
        QlArray<QlOCIBind> binds;
        binds.Add(TextBind(1, name, "VnWorkspaceName"));
        return Count(Sql("select count(*) from", kNameCondition).Cstr(), binds);
    }

    bool CreateTable()
    {
        QlString sql;
        sql.Format(kCreateTableSql, m_schema.Cstr());
        return m_connection.ExecUpdate(sql.Cstr(), __FILE__, __LINE__, 1) != 0;
    }

    // A commit the server confirmed.
    bool Commit() { return m_connection.TransCommit() && m_connection.IsConnected(); }

    QlOCIConnection* Connection() { return &m_connection; }
    const QlString& User() const { return m_record.m_strUser; }

private:
    long Count(const char* sql, QlArray<QlOCIBind>& binds)
    {
        bool failed = false;
        const unsigned int n = m_connection.ExecStatCount(sql, binds, __FILE__, __LINE__, &failed);
        return failed ? -1 : static_cast<long>(n);
    }

    const QlDsConnection& m_record;
    QlString m_schema;
    QlOCIConnection m_connection;
};

// A name the table can hold, given and at most 64 bytes.
bool IsWorkspaceName(const QlString& name) { return !name.IsEmpty() && name.GetLength() <= kNameBytes; }

// Updates the row of the name or inserts one with the next VnID; duplicate
// is set when the insert found that VnID taken.
bool WriteRow(WorkspaceSession& session, bool update, const QlString& name, int64_t version,
              std::vector<unsigned char>& value, bool& duplicate)
{
    duplicate = false;
    int64_t id = 0;
    if (!update) {
        bool failed = false;
        const unsigned int largest =
            session.Connection()->ExecStatCount(session.Sql("Select Max(VnID) from").Cstr(), __FILE__, __LINE__, &failed);
        if (failed)
            return false;
        id = static_cast<int64_t>(largest) + 1;
    }
    const QlString user = session.User();
    short present = 0;
    QlOCICursor cursor(session.Connection());
    try {
        cursor.Open();
        if (update) {
            cursor.Prepare(session.Sql("Update", " set VnUser = :VnUser, VnVersion = :VnVersion, VnUpdateTime = "
                                                 "SYSDATE, VnData = :VnData where upper(VnWorkspaceName) = "
                                                 "upper(:VnWorkspaceName)"));
            cursor.BindByPos(1, const_cast<char*>(user.Cstr()), user.GetLength() + 1, &present, SQLT_STR);
            cursor.BindByPos(2, &version, 8, &present, SQLT_INT);
            cursor.BindByPos(3, value.data(), static_cast<int>(value.size()), &present, SQLT_LVB);
            cursor.BindByPos(4, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &present, SQLT_STR);
        } else {
            cursor.Prepare(session.Sql("Insert into", " (VnID,VnUser,VnWorkspaceName,VnVersion,VnData) values "
                                                      "(:VnID,:VnUser,:VnWorkspaceName,:VnVersion,:VnData)"));
            cursor.BindByPos(1, &id, 8, &present, SQLT_INT);
            cursor.BindByPos(2, const_cast<char*>(user.Cstr()), user.GetLength() + 1, &present, SQLT_STR);
            cursor.BindByPos(3, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &present, SQLT_STR);
            cursor.BindByPos(4, &version, 8, &present, SQLT_INT);
            cursor.BindByPos(5, value.data(), static_cast<int>(value.size()), &present, SQLT_LVB);
        }
        cursor.Execute(1, __FILE__, __LINE__);
    } catch (QlException& e) {
        duplicate = !update && CodeOf(e) == kDuplicateKeyCode;
        cursor.Close();
        return false;
    }
    cursor.Close();
    return true;
}

// The stored bytes of the name into raw, its buffer doubled while the value
// does not fit; false when there is no such row or it cannot be read.
bool ReadBytes(WorkspaceSession& session, const QlString& name, OCIRaw*& raw, ub4& length)
{
    QlOCIConnection* connection = session.Connection();
    const QlString sql = session.Sql("Select VnData from", kNameCondition);
    for (ub4 capacity = kFirstReadBytes; capacity <= kLargestReadBytes; capacity *= 2) {
        if (OCIRawResize(connection->m_pEnv, connection->m_pError, capacity, &raw) != OCI_SUCCESS)
            return false;
        short indicator = 0, present = 0;
        QlOCICursor cursor(connection);
        try {
            cursor.Open();
            cursor.Prepare(sql);
            cursor.BindByPos(1, const_cast<char*>(name.Cstr()), name.GetLength() + 1, &present, SQLT_STR);
            cursor.DefineByPos(1, raw, static_cast<int>(capacity) + 4, &indicator, SQLT_LVB);
            cursor.Execute(1, __FILE__, __LINE__);
        } catch (QlException& e) {
            // No row, or a failure of the read: only a value that did not
            // fit is read again.
            cursor.Close();
            if (CodeOf(e) == kTruncatedCode)
                continue;
            return false;
        }
        cursor.Close();
        length = indicator < 0 ? 0 : OCIRawSize(connection->m_pEnv, raw);
        return true;
    }
    return false;
}

}  // namespace

unsigned char QlOrcDataSource::SaveWorkspace(QlDsConnection connection, QlString name, int version,
                                             unsigned char* data, int size)
{
    if (!data || size < 0 || size > kLargestSaveBytes) {
        QL_LOG(LogError, kMsgNoData);
        return 0;
    }
    if (!IsWorkspaceName(name) || connection.m_strUser.GetLength() > kNameBytes) {
        QL_LOG(LogError, kMsgBadName);
        return 0;
    }
    WorkspaceSession session(connection);
    if (!session.Open(kMsgSaveConnect))
        return 0;
    const long tables = session.CountTables();
    if (tables < 0 || (tables == 0 && !session.CreateTable()))
        return 0;
    // The long raw bind: a 4-byte count, then the bytes.
    std::vector<unsigned char> value(static_cast<size_t>(size) + 4);
    const uint32_t count = static_cast<uint32_t>(size);
    std::memcpy(value.data(), &count, 4);
    if (size > 0)
        std::memcpy(value.data() + 4, data, static_cast<size_t>(size));
    const int64_t stored = static_cast<int64_t>(version) + 1;
    // A second saver of a new name may take the next VnID first: the row is
    // then looked for and written once more.
    for (int attempt = 0;; ++attempt) {
        const long rows = tables == 0 && attempt == 0 ? 0 : session.CountRows(name);
        if (rows < 0)
            return 0;
        bool duplicate = false;
        if (WriteRow(session, rows > 0, name, stored, value, duplicate))
            break;
        if (!duplicate || attempt > 0)
            return 0;
    }
    return session.Commit();
}

unsigned char QlOrcDataSource::LoadWorkspace(QlDsConnection connection, QlString name, int, unsigned char*& data,
                                             int& size)
{
    if (!IsWorkspaceName(name)) {
        QL_LOG(LogError, kMsgBadName);
        return 0;
    }
    WorkspaceSession session(connection);
    if (!session.Open(kMsgLoadConnect))
        return 0;
    QlOCIConnection* link = session.Connection();
    OCIRaw* raw = nullptr;
    ub4 length = 0;
    bool loaded = ReadBytes(session, name, raw, length) && length <= static_cast<ub4>(std::numeric_limits<int>::max());
    unsigned char* bytes = loaded ? new (std::nothrow) unsigned char[length] : nullptr;
    if (bytes) {
        if (length > 0)
            std::memcpy(bytes, OCIRawPtr(link->m_pEnv, raw), length);
        data = bytes;
        size = static_cast<int>(length);
    }
    OCIRawResize(link->m_pEnv, link->m_pError, 0, &raw);
    return bytes != nullptr;
}

unsigned char QlOrcDataSource::GetWorkspaceInfo(QlDsConnection connection, QlArray<QlWorkspaceInfo>& infos)
{
    infos.RemoveAll();
    WorkspaceSession session(connection);
    if (!session.Open(kMsgListConnect))
        return 0;
    char user[kNameBytes + 1] = {}, name[kNameBytes + 1] = {};
    int64_t version = 0;
    short userInd = 0, versionInd = 0, nameInd = 0;
    QlOCICursor cursor(session.Connection());
    try {
        cursor.Open();
        cursor.Prepare(session.Sql("Select VnUser, VnVersion, VnWorkspaceName from", " order by VnID"));
        cursor.DefineByPos(1, user, sizeof user, &userInd, SQLT_STR);
        cursor.DefineByPos(2, &version, 8, &versionInd, SQLT_INT);
        cursor.DefineByPos(3, name, sizeof name, &nameInd, SQLT_STR);
        cursor.Execute(0, __FILE__, __LINE__);
        // The rows' end, a row without a version or an error ends the list.
        for (;;) {
            cursor.Fetch(1);
            if (versionInd < 0)
                break;
            QlWorkspaceInfo info;
            info.m_nVersion = static_cast<int32_t>(
                std::clamp<int64_t>(version, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
            info.m_strWorkspaceName = nameInd < 0 ? QlString() : QlString(name);
            info.m_strUser = userInd < 0 ? QlString() : QlString(user);
            infos.Add(info);
        }
    } catch (QlException&) {
    }
    cursor.Close();
    return 1;
}

unsigned char QlOrcDataSource::DeleteWorkspaceInfo(QlDsConnection connection, QlString name)
{
    if (!IsWorkspaceName(name)) {
        QL_LOG(LogError, kMsgBadName);
        return 0;
    }
    WorkspaceSession session(connection);
    if (!session.Open(kMsgDeleteConnect))
        return 0;
    if (session.CountTables() <= 0 || session.CountRows(name) <= 0)
        return 0;
    QlArray<QlOCIBind> binds;
    binds.Add(TextBind(1, name, "VnWorkspaceName"));
    if (!session.Connection()->ExecUpdate(session.Sql("Delete from", kNameCondition).Cstr(), binds, __FILE__,
                                          __LINE__, 0))
        return 0;
    return session.Commit();
}

}  // namespace Qel
