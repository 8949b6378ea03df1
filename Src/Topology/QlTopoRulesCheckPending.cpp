// The checks of the rule checker that are still to come: each answers false
// and touches nothing. A check that lands takes its lines out of this file.
#include "QlTopoRulesCheck.h"

namespace Qel {

}  // namespace Qel
