// The survey of a server's users: one connection of its own, the users
// listed in one array fetch, each schema asked by bound counts.
#include "OrcEngine/QlOrcEngineProc.h"

#include "Base/QlLogFile.h"
#include "OrcEngine/QlOCIConnection.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <algorithm>
#include <new>
#include <vector>

namespace Qel {

using namespace Oci;

namespace {

const int kMsgUserNotSurveyed = 39809;

// A user name's slot: all_users gives up to 128 characters.
const int kUserSlot = 129;
// The most rows of one fetch.
const unsigned int kLargestBatch = 4096;
// The newest data source version of the older layout.
const int kOldLayoutVersion = 30;

enum SurveyedType { NeitherType = -1, OldLayoutType = 3, SpatialType = 10, OracleType = 12 };

// The users of all_users in its order, fetched in arrays of as many rows
// as the view counted first (the rows of the listing's own snapshot: a
// user made or dropped in between changes nothing); false when they cannot
// be listed.
bool ListUsers(QlOCIConnection& connection, std::vector<QlString>& users)
{
    bool failed = false;
    const unsigned int counted =
        connection.ExecStatCount("select count(*) from all_users", __FILE__, __LINE__, &failed);
    if (failed || counted == 0)
        return false;
    const int batch = static_cast<int>(std::min<unsigned int>(counted, kLargestBatch));
    std::vector<char> names(static_cast<size_t>(batch) * kUserSlot, 0);
    QlOCICursor cursor(&connection);
    try {
        cursor.Open();
        cursor.Prepare("select username from all_users");
        OCIDefine* define = nullptr;
        cursor.DefineByPos(1, define, names.data(), kUserSlot, nullptr, SQLT_STR);
        OCIDefineArrayOfStruct(define, connection.m_pError, kUserSlot, 0, 0, 0);
        cursor.Execute(0, __FILE__, __LINE__);
        long long read = 0;
        for (bool last = false; !last;) {
            const int rows = cursor.FetchBatch(batch, read, last);
            for (int r = 0; r < rows; ++r)
                users.push_back(QlString(&names[static_cast<size_t>(r) * kUserSlot]));
            read += rows;
        }
    } catch (QlException&) {
        cursor.Close();
        users.clear();
        return false;
    }
    cursor.Close();
    return true;
}

// The engine type and data source version of one user's schema.
void Survey(QlOCIConnection& connection, const QlString& user, int& type, int& version)
{
    type = NeitherType;
    version = 0;
    QlString owner = user;
    short present = 0;
    QlArray<QlOCIBind> binds;
    binds.Add(QlOCIBind(present, SQLT_STR, 1, owner.GetLength() + 1, nullptr, const_cast<char*>(owner.Cstr()),
                        "owner"));
    if (connection.ExecStatCount("select count(*) from all_sdo_geom_metadata where owner = :owner", binds,
                                 __FILE__, __LINE__) > 0) {
        type = SpatialType;
        return;
    }
    if (connection.ExecStatCount(
            "select count(*) from all_tables where owner = :owner and table_name = 'VNDATASOURCEINFO'", binds,
            __FILE__, __LINE__) == 0)
        return;
    QlString sql;
    sql.Format("Select VnVersion from %s.VnDatasourceInfo", user.Cstr());
    bool failed = false;
    const int found = static_cast<int>(connection.ExecStatCount(sql.Cstr(), __FILE__, __LINE__, &failed));
    if (failed)
        return;  // a schema that cannot be read
    version = found;
    type = found > kOldLayoutVersion ? OracleType : OldLayoutType;
}

}  // namespace

QlEngineProc* QlOrcDataSource::GetEngineProc() { return new (std::nothrow) QlOrcEngineProc; }

unsigned char QlOrcEngineProc::GetAllDbInfo(QlDsConnection& connection, QlArray<QlDBInfo>& infos)
{
    infos.RemoveAll();
    QlOCIConnection session;
    session.Connect(connection.m_strServer.Cstr(), connection.m_strUser.Cstr(), connection.m_strPassword.Cstr(),
                    connection.m_nPoolMinConnections, connection.m_nPoolMaxConnections, connection.m_nPoolIncrement);
    std::vector<QlString> users;
    if (!session.IsConnected() || !ListUsers(session, users))
        return 0;
    for (const QlString& user : users) {
        QlDBInfo info;
        int type = NeitherType, version = 0;
        // The name is formatted in as a schema: only a plain name is asked.
        if (QlOrcDataSource::IsOracleIdentifier(user))
            Survey(session, user, type, version);
        else
            QL_LOG_NAMED(LogInfo, kMsgUserNotSurveyed, user);
        info.m_connection.m_nEngineType = static_cast<QlEngineType>(type);
        info.m_connection.m_strDatabase = user;
        info.m_connection.m_strUser = user;
        info.m_connection.m_strServer = connection.m_strServer;
        info.m_nDataSourceVersion = version;
        infos.Add(info);
    }
    session.Disconnect();
    return 1;
}

}  // namespace Qel
