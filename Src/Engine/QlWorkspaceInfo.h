// QlWorkspaceInfo: one stored workspace as a data source lists it.
#pragma once

#include "Base/QlString.h"

#include <cstdint>

namespace Qel {

class QlWorkspaceInfo {
public:
    int32_t m_nVersion = 0;
    QlString m_strWorkspaceName;
    QlString m_strUser;
};

}  // namespace Qel
