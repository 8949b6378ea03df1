// QlTime and QlTimeSpan: date-times as a double count of days.
#pragma once

#include "QlString.h"
#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlTime {
public:
    // ---- Time (QlTime.cpp) -------------------------------------------------

    // ---- Clock ticks (QlToolkitModule.cpp) ---------------------------------
};

class VRBASE_API QlTimeSpan {
public:
    // ---- Time span (QlTime.cpp) --------------------------------------------
};

}  // namespace Qel
