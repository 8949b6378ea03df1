#include "QlDataHistory.h"

namespace Qel {

QlDataHistory::QlDataHistory() = default;
QlDataHistory::~QlDataHistory() = default;

// The store comes with the history's events; until one exists there is no
// object table to release.
bool QlDataHistory::OnDatasetDestory(QlDataset*)
{
    return false;
}

}  // namespace Qel
