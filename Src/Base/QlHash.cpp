#include "QlHash.h"

namespace Qel {

template class VRBASE_API QlHash<QlString>;
template class VRBASE_API QlHash<void*>;

}  // namespace Qel
