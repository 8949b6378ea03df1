// Stand-in for the version tables until the multi-version editing is built:
// nothing is made or dropped, and the caller is told so.
#include "OrcEngine/QlOrcDatasetVectorVersion.h"

#include "Base/QlLogFile.h"

namespace Qel {

QlOrcDatasetVectorVersion::~QlOrcDatasetVectorVersion() = default;

unsigned char QlOrcDatasetVectorVersion::RegisterOption(int)
{
    QL_LOG(LogError, 24417);
    return 0;
}

unsigned char QlOrcDatasetVectorVersion::UnRegisterOptionDataVersion()
{
    QL_LOG(LogError, 24417);
    return 0;
}

}  // namespace Qel
