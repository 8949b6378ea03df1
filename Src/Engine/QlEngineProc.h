// QlEngineProc: the per-engine procedures of a provider that can list the
// databases of a server (QlDataSource::GetEngineProc).
#pragma once

#include "Base/QlArray.h"
#include "QlDBInfo.h"
#include "QlDsConnection.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlEngineProc {
public:
    QlEngineProc();
    QlEngineProc(const QlEngineProc& other);
    QlEngineProc& operator=(const QlEngineProc& other);
    virtual ~QlEngineProc();

    // One entry per database of the server that connection names.
    virtual unsigned char GetAllDbInfo(QlDsConnection& connection, QlArray<QlDBInfo>& infos) = 0;
};

}  // namespace Qel
