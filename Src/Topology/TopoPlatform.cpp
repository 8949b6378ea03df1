/*
 * Wraps POSIX open, close, pread and pwrite, retrying open and the transfers when a signal
 * interrupts them. Reads and writes loop because one call may move fewer bytes than asked. Each
 * transfer names its own offset, so the descriptor's file position is neither used nor moved.
 */
#include "TopoPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Qel {
namespace TopoPlatform {

int OpenExisting(const char* path)
{
    if (!path)
        return -1;
    int handle;
    do
        handle = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    while (handle < 0 && errno == EINTR);
    return handle;
}

void CloseFile(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

int64_t ReadAt(int handle, void* buffer, size_t bytes, uint64_t offset)
{
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(handle, static_cast<char*>(buffer) + done, bytes - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Zero means the end of the file, so the shorter count is returned as a success.
        if (got == 0)
            break;
        done += size_t(got);
    }
    return int64_t(done);
}

bool WriteAt(int handle, const void* buffer, size_t bytes, uint64_t offset)
{
    size_t done = 0;
    while (done < bytes) {
        const ssize_t put = ::pwrite(handle, static_cast<const char*>(buffer) + done, bytes - done,
                                     static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Nothing was written and no error was given, so trying again could loop for ever.
        if (put == 0)
            return false;
        done += size_t(put);
    }
    return true;
}

}  // namespace TopoPlatform
}  // namespace Qel
