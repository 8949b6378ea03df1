// The process-wide tolerance of the line operations, 1e-10 at load.
// Only QlOpLines::IntersectLineSect reads it; it is not locked, so an
// application changes it before the algorithms run on other threads.
#pragma once

#include "VrAlgorithmApi.h"

namespace Qel {

VRALGORITHM_API double QlGetEPSILON();
// Values not greater than 0 are ignored.
VRALGORITHM_API void QlSetEPSILON(double value);

}  // namespace Qel
