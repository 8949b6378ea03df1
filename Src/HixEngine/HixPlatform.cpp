#include "HixPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

static_assert(sizeof(off_t) == 8, "positioned reads need 64-bit file offsets");

bool HixFile::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    int fd = -1;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<int64_t>(st.st_size);
    return true;
}

void HixFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool HixFile::ReadAt(int64_t offset, void* buffer, int64_t count) const
{
    if (m_fd < 0 || !Holds(offset, count) || (count > 0 && !buffer))
        return false;
    auto* at = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got = ::pread(m_fd, at, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        offset += got;
        count -= got;
    }
    return true;
}

}  // namespace Qel
