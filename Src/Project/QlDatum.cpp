#include "QlDatum.h"

namespace Qel {

QlDatum::~QlDatum() = default;

}  // namespace Qel
