// A time as the call interface's date (SQLT_ODT), to the second. Internal to
// the provider.
#pragma once

#include "Base/QlTime.h"
#include "OrcEngine/Oci/QlOci.h"

namespace Qel {

inline Oci::OCIDate ToOciDate(const QlTime& time)
{
    Oci::OCIDate date = {};
    date.OCIDateYYYY = static_cast<Oci::sb2>(time.GetYear());
    date.OCIDateMM = static_cast<Oci::ub1>(time.GetMonth());
    date.OCIDateDD = static_cast<Oci::ub1>(time.GetDay());
    date.OCIDateTime.OCITimeHH = static_cast<Oci::ub1>(time.GetHour());
    date.OCIDateTime.OCITimeMI = static_cast<Oci::ub1>(time.GetMinute());
    date.OCIDateTime.OCITimeSS = static_cast<Oci::ub1>(time.GetSecond());
    return date;
}

}  // namespace Qel
