// QlDBInfo: one database that a provider found on a server (QlEngineProc).
#pragma once

#include "QlDsConnection.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlDBInfo {
public:
    // A new connection record and version 0.
    QlDBInfo();
    QlDBInfo(const QlDBInfo& other);
    QlDBInfo& operator=(const QlDBInfo& other);

    // Names the database: engine type, server, database, user as the
    // provider fills them.
    QlDsConnection m_connection;
    // Version of the data source found in that database; 0 when there is none.
    int32_t m_nDataSourceVersion;
};

}  // namespace Qel
