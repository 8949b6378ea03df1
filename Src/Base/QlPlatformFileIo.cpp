/*
 * Moves data between memory and files through POSIX descriptors with 64-bit offsets. FileOpen
 * yields the handle that the read, write, seek and size calls take and FileClose ends. Reads and
 * writes loop until the full size is moved.
 */
#include "QlPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace Qel {
namespace Platform {

int FileOpen(const char* path, FileOpenMode mode)
{
    if (!path)
        return -1;
    int flags = O_CLOEXEC;
    // Reading alone never creates a file; both writing modes do, and only truncation drops
    // existing content.
    if (mode == FileOpenRead)
        flags |= O_RDONLY;
    else if (mode == FileOpenTruncate)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else
        flags |= O_RDWR | O_CREAT;
    int handle;
    do
        handle = ::open(path, flags, 0666);
    while (handle < 0 && errno == EINTR);
    return handle;
}

bool FileClose(int handle)
{
    return handle >= 0 && ::close(handle) == 0;
}

size_t FileRead(int handle, void* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(handle, static_cast<char*>(data) + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and errors both stop the loop, so the caller sees either one only as a short
        // count.
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t FileWrite(int handle, const void* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(handle, static_cast<const char*>(data) + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    return done;
}

int64_t FileSeek(int handle, int64_t offset, int whence)
{
    // A whence other than 1 or 2 counts from the start.
    const int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return static_cast<int64_t>(::lseek(handle, static_cast<off_t>(offset), origin));
}

int64_t FileSize(int handle)
{
    struct stat info;
    if (::fstat(handle, &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

}  // namespace Platform
}  // namespace Qel
