// QlCheckConflict: one conflict found while a data version is posted to the
// main version. The provider that posts fills it and appends it to the
// caller's list.
#pragma once

#include <cstdint>

namespace Qel {

struct QlCheckConflict {
    // The conflicting object.
    int32_t m_nObjectID = 0;
    // The data version it conflicts in.
    int32_t m_nVersionID = 0;
    // The provider's kind of conflict.
    int32_t m_nKind = 0;
};

}  // namespace Qel
