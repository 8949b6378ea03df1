/*
 * Emits the table's code for text values and for untyped pointer values.
 */
#include "QlHash.h"

namespace Qel {

template class QlHash<QlString>;
template class QlHash<void*>;

}  // namespace Qel
