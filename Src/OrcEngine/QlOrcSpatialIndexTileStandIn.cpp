// Stand-in for the library-tile preparation until the tile build is built:
// nothing is made, and the caller is told so.
#include "OrcEngine/QlOrcSpatialIndex.h"

#include "Base/QlLogFile.h"

namespace Qel {

unsigned char QlOrcSpatialIndex::PrepareLib()
{
    QL_LOG(LogError, 24333);
    return 0;
}

}  // namespace Qel
