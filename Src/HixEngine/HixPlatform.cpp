/*
 * Wraps the POSIX calls for reading a file at given offsets and for replacing a file whole. A
 * HixFile holds one descriptor and the size taken at Open, and each later read is checked against
 * that size. Replacement goes through a temporary file that is written, synced, closed and renamed
 * in that order.
 */
#include "HixPlatform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

static_assert(sizeof(off_t) == 8, "positioned reads need 64-bit file offsets");

bool HixFile::Open(const char* path)
{
    // Reopening drops the former descriptor first, so a failed Open leaves the object closed with
    // size 0.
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
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped; 0 means
    // the file ended early, which counts as failure.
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

bool HixIsFile(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

bool HixWriteAll(int fd, const unsigned char* at, size_t count)
{
    while (count > 0) {
        const ssize_t put = ::write(fd, at, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced does not
// undo a replacement that has already happened.
void HixSyncFolder(const std::string& path)
{
    // The folder of "/a.xml" is "/", of "d/a.xml" it is "d", and of "a.xml" it is ".".
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool HixReplaceFile(const char* path, const void* data, size_t size)
{
    if (!path || !*path || !data || size == 0)
        return false;
    struct stat old {};
    const bool hadOld = ::stat(path, &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode))
        return false;
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file with owner-only access, so the old file's mode, or 0644 for a new
    // one, is set before the rename.
    bool ok = ::fchmod(fd, hadOld ? (old.st_mode & 07777) : 0644) == 0;
    ok = ok && HixWriteAll(fd, static_cast<const unsigned char*>(data), size);
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after an
    // earlier step failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    HixSyncFolder(temp);
    return true;
}

}  // namespace Qel
