// QlODBCEngineProc: lists the databases of the server a connection record
// names and tells which hold a store of this system, with its version.
#pragma once

#include "Engine/QlDBInfo.h"
#include "Engine/QlEngineProc.h"
#include "ODBCEngine/VrODBCEngineApi.h"

namespace Qel {

class VRODBCENGINE_API QlODBCEngineProc : public QlEngineProc {
public:
    // Appends one record per database (the array is not emptied); false
    // when the server cannot be connected. Users and passwords are not
    // copied into the records.
    unsigned char GetAllDbInfo(QlDsConnection& connection, QlArray<QlDBInfo>& infos) override;
};

}  // namespace Qel
