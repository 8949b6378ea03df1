/*
 * Thin wrappers over the POSIX file calls, with failures reported as false, -1, null or a short
 * byte count and never as an exception. The two opening functions give out plain descriptors that
 * the write, read and map calls take, and the caller owns each until Close. Ownership and type are
 * tested on the opened descriptor, not on the name. Nothing is kept between calls.
 */
#include "OrcEngine/QlOrcPlatform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {
namespace OrcPlatform {

unsigned int UserId() { return static_cast<unsigned int>(::geteuid()); }

int ProcessId() { return static_cast<int>(::getpid()); }

bool PrepareFolder(const char* path, bool mustBePrivate)
{
    if (!path || !*path)
        return false;
    // An existing name is no failure here, but it may be a file or a link, so its type is still
    // tested below.
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    // stat follows links, so a link to a folder passes here; owner and mode bits are not looked
    // at.
    if (!mustBePrivate) {
        struct stat status;
        return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
    }
    // Checked and mended through a handle of the folder itself, so that the
    // name cannot be swapped between the test and the change.
    const int handle = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat status;
    bool ok = ::fstat(handle, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    // A folder found with mode 0755 has 055 set under the mask and becomes 0700; one at 0700 is
    // left alone. If the change fails, the folder is refused.
    if (ok && (status.st_mode & 077) != 0)
        ok = ::fchmod(handle, status.st_mode & 0700) == 0;
    ::close(handle);
    return ok;
}

int CreateExclusive(const char* path, bool& taken)
{
    taken = false;
    const int handle = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0)
        taken = errno == EEXIST || errno == ELOOP;
    return handle;
}

int OpenOwnForRead(const char* path, int64_t& size)
{
    size = 0;
    const int handle = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return -1;
    struct stat status;
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(handle);
        return -1;
    }
    size = static_cast<int64_t>(status.st_size);
    return handle;
}

bool WriteAt(int handle, int64_t offset, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // pwrite may take fewer bytes than asked: of 10000 bytes at offset 100, 4096 written leave
        // 5904 for offset 4196.
        const ssize_t n = ::pwrite(handle, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as failure too, since repeating the call might never end.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

namespace {
// Repeats a read call until size bytes came, the end or an error (EINTR
// retried); the bytes read.
template <typename ReadSome>
size_t ReadFully(void* data, size_t size, ReadSome readSome)
{
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        // The count so far goes along because ReadAt must add it to its offset; Read ignores it,
        // as the file position moves by itself.
        const ssize_t n = readSome(p + done, size - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}
}  // namespace

size_t Read(int handle, void* data, size_t size)
{
    return ReadFully(data, size, [handle](char* p, size_t n, size_t) { return ::read(handle, p, n); });
}

size_t ReadAt(int handle, int64_t offset, void* data, size_t size)
{
    return ReadFully(data, size, [handle, offset](char* p, size_t n, size_t done) {
        return ::pread(handle, p, n, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

bool Close(int handle) { return ::close(handle) == 0; }

bool Rename(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool Remove(const char* path) { return ::unlink(path) == 0 || errno == ENOENT; }

bool NameExists(const char* path)
{
    struct stat status;
    return ::lstat(path, &status) == 0;
}

const unsigned char* MapForRead(int handle, size_t size)
{
    // mmap rejects a length of zero.
    if (size == 0)
        return nullptr;
    // The mapping outlives the descriptor, which may be closed before Unmap.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, handle, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(p);
}

void Unmap(const unsigned char* data, size_t size)
{
    if (data)
        ::munmap(const_cast<unsigned char*>(data), size);
}

}  // namespace OrcPlatform
}  // namespace Qel
