// QlDataVersionInfo: one data version of a versioned store, as its provider
// lists it. The engine hands it through unchanged.
#pragma once

#include "Base/QlString.h"
#include "Base/QlTime.h"

#include <cstdint>

namespace Qel {

class QlDataVersionInfo {
public:
    int32_t m_nID = 0;
    QlString m_strName;
    QlString m_strDescription;
    QlTime m_createTime;
};

}  // namespace Qel
