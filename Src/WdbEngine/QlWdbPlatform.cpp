/*
 * Gets aligned memory for large arrays and makes and removes the folder of a scratch store. Both
 * memory functions compare the byte count with the same limit, so a block has to come back with
 * the size it was asked for with.
 */
#include "QlWdbPlatform.h"

#include "Base/QlFile.h"

#include <cstdlib>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace Qel {

namespace {

const size_t kLargePage = size_t(2) << 20;
const size_t kLargeArray = size_t(1) << 20;

// aligned_alloc takes a multiple of the alignment: 3 MiB is rounded up to 4 MiB, and 4 MiB stays
// as it is.
size_t LargeSize(size_t bytes)
{
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

void* QlWdbPlatform::AllocateLarge(size_t bytes)
{
    if (bytes < kLargeArray)
        return ::operator new(bytes);
    void* memory = std::aligned_alloc(kLargePage, LargeSize(bytes));
    if (!memory)
        throw std::bad_alloc();
    // Advice only: without large pages the memory is as good.
    ::madvise(memory, LargeSize(bytes), MADV_HUGEPAGE);
    return memory;
}

void QlWdbPlatform::FreeLarge(void* memory, size_t bytes)
{
    if (bytes < kLargeArray)
        ::operator delete(memory);
    else
        std::free(memory);
}

QlString QlWdbPlatform::MakePrivateFolder()
{
    std::string base = QlFile::GetTemporaryPath().StdString();
    if (base.empty())
        base = "/tmp";
    if (base.back() != '/')
        base += '/';
    std::string pattern = base + "QlWdbXXXXXX";
    // mkdtemp writes the chosen name over the X's, hence the writable buffer.
    if (!::mkdtemp(&pattern[0]))
        return QlString();
    return QlString(pattern.c_str());
}

bool QlWdbPlatform::RemoveFolder(const QlString& folder)
{
    const std::string path = folder.StdString();
    if (path.empty())
        return false;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // unlink does not remove directories: a subfolder stays, and rmdir below then fails.
            if (name != "." && name != "..")
                ::unlink((path + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    return ::rmdir(path.c_str()) == 0;
}

}  // namespace Qel
