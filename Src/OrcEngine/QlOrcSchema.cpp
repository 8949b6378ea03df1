// Creating the system schema of a new data source, and bringing an older
// one up to date.
#include "Base/QlLogFile.h"
#include "OrcEngine/QlOrcDataSource.h"

namespace Qel {

unsigned char QlOrcDataSource::Create() { return 0; }

unsigned char QlOrcDataSource::U_UpdatetoQel() { return 1; }

}  // namespace Qel
