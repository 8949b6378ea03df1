// Making and releasing the builder's scratch stores.
#include "Base/QlLogFile.h"
#include "QlTopoBuild.h"
#include "QlTopoFile.h"

#include <new>

namespace Qel {

int QlTopoBuild::s_diskThreshold = 410000;

// On success the caller owns the store and gives it back through ReleaseTopoFile; on failure
// *store is null.
unsigned char QlTopoBuild::InitTopoFile(QlTopoFile** store, int size, unsigned recordSize, unsigned recordCount)
{
    if (!store)
        return false;
    *store = nullptr;
    QlTopoFile* made = nullptr;
    // Only a size above the threshold goes to disk: 410000 itself still gets a memory store.
    if (size > s_diskThreshold)
        made = new (std::nothrow) QlTopoDiskFile;
    else
        made = new (std::nothrow) QlTopoMemFile;
    if (made && made->Open()) {
        made->Set(recordSize, recordCount);
        if (!made->Failed()) {
            *store = made;
            return true;
        }
    }
    delete made;
    QL_LOG(LogError, 11024);
    return false;
}

// Nulling the pointer makes a second release do nothing.
void QlTopoBuild::ReleaseTopoFile(QlTopoFile** store)
{
    if (!store || !*store)
        return;
    (*store)->Close();
    delete *store;
    *store = nullptr;
}

}  // namespace Qel
