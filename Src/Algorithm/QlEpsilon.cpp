/*
 * Keeps one shared tolerance behind a getter and setter.
 */
#include "QlEpsilon.h"

namespace Qel {

namespace {
double g_epsilon = 1e-10;
}

double QlGetEPSILON()
{
    return g_epsilon;
}

void QlSetEPSILON(double value)
{
    // NaN fails this too.
    if (value > 0)
        g_epsilon = value;
}

}  // namespace Qel
