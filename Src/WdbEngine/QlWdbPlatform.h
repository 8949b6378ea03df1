// QlWdbPlatform: the provider's calls on the system: the private folder of
// a scratch store and its removal, and the memory of large arrays.
#pragma once

#include "Base/QlString.h"

#include <cstddef>
#include <vector>

namespace Qel {

class QlWdbPlatform {
public:
    // A new folder, mode 0700, in the temporary folder; empty on failure.
    static QlString MakePrivateFolder();
    // The folder's files (SQLite's side files among them), then the folder.
    static bool RemoveFolder(const QlString& folder);
    // Room for an array of that many bytes, given back by FreeLarge with the
    // same size. From a megabyte on it is asked for in whole large pages
    // where the system has them, so that filling it costs one fault per
    // large page instead of one per page. Throws std::bad_alloc.
    static void* AllocateLarge(size_t bytes);
    static void FreeLarge(void* memory, size_t bytes);
};

// The allocator of the provider's large in-memory arrays.
template <class T>
class QlWdbLargeAllocator {
public:
    using value_type = T;
    QlWdbLargeAllocator() = default;
    template <class U>
    QlWdbLargeAllocator(const QlWdbLargeAllocator<U>&)
    {
    }
    T* allocate(size_t count) { return static_cast<T*>(QlWdbPlatform::AllocateLarge(count * sizeof(T))); }
    void deallocate(T* memory, size_t count) { QlWdbPlatform::FreeLarge(memory, count * sizeof(T)); }
    template <class U>
    bool operator==(const QlWdbLargeAllocator<U>&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const QlWdbLargeAllocator<U>&) const
    {
        return false;
    }
};

template <class T>
using QlWdbLargeArray = std::vector<T, QlWdbLargeAllocator<T>>;

}  // namespace Qel
