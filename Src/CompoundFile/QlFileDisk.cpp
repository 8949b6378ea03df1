/*
 * Moves bytes between memory and one disk descriptor with positioned calls, so the position used
 * by Read, Write and Seek is a member and not the kernel's. Read and Write are ReadAt and WriteAt
 * at that position. Writes, length changes and flushes first ask one hook shared by all objects. A
 * refusal or an error there sets a failed flag that stays until it is cleared or the object is
 * opened again, while a failed read shows only as a short count.
 */
#include "QlFileDisk.h"

#include "Base/QlLogFile.h"

#include <cerrno>
#include <climits>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Qel {

namespace {
// Null lets every operation through.
QlFileDisk::WriteHook g_writeHook = nullptr;

bool HookAllows(QlFileDisk::HookOperation operation, long long offset, long long length)
{
    return !g_writeHook || g_writeHook(operation, offset, length);
}

// A write at least this long starts its way to the disk at once, so that the
// flush that follows has less left to wait for.
constexpr long long kEarlyWriteback = 64 * 1024;

// Only a hint: the result is dropped, and durability comes from fsync in Flush. A write of 65536
// bytes starts writeback, one of 65535 does not.
void StartWriteback(int fd, long long offset, long long length)
{
    if (length >= kEarlyWriteback)
        (void)::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
}
}  // namespace

void QlFileDisk::SetWriteHook(WriteHook hook)
{
    g_writeHook = hook;
}

QlFileDisk::~QlFileDisk()
{
    Close();
}

unsigned char QlFileDisk::Open(const QlString& path, QlStreamDirection direction)
{
    Close();
    int flags;
    switch (direction) {
    case QlStreamStore: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case QlStreamLoad: flags = O_RDONLY; break;
    case QlStreamReadWrite: flags = O_RDWR | O_CREAT; break;
    // Close has already run, so an unknown direction leaves the object without a file.
    default: return 0;
    }
    // A signal can interrupt open, hence the retry. O_CLOEXEC keeps the descriptor out of programs
    // started later by exec.
    do
        m_fd = ::open(path.Cstr(), flags | O_CLOEXEC, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    while (m_fd < 0 && errno == EINTR);
    m_position = 0;
    m_failed = false;
    m_writable = direction != QlStreamLoad;
    return m_fd >= 0;
}

void QlFileDisk::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_position = 0;
}

// A target before 0 leaves the position alone: at 10, an offset of -20 from the current position
// gives -10, so 10 stays and is returned. A target past the end is accepted.
long long QlFileDisk::Seek(long long offset, QlWhence whence)
{
    long long base = whence == QlSeekCurrent ? m_position : whence == QlSeekEnd ? GetLength() : 0;
    if (base + offset >= 0)
        m_position = base + offset;
    return m_position;
}

long long QlFileDisk::GetLength() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return st.st_size;
}

int QlFileDisk::ReadAt(long long offset, unsigned char* buffer, int size)
{
    if (m_fd < 0 || size <= 0 || offset < 0)
        return 0;
    int done = 0;
    while (done < size) {
        ssize_t n = ::pread(m_fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file, a negative value an error; either way the caller gets the
        // count read so far.
        if (n <= 0)
            break;
        done += int(n);
    }
    return done;
}

// The hook is asked once for the whole length, before any byte moves. After false, a first part of
// the data may already be on the disk.
bool QlFileDisk::WriteAt(long long offset, const unsigned char* data, int length)
{
    if (m_fd < 0 || offset < 0 || length < 0)
        return m_failed = true, false;
    if (!HookAllows(HookWrite, offset, length))
        return m_failed = true, false;
    int done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(m_fd, data + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return m_failed = true, false;
        done += int(n);
    }
    StartWriteback(m_fd, offset, length);
    return true;
}

bool QlFileDisk::WriteAt(long long offset, const Span* spans, int count)
{
    long long total = 0;
    // A negative length counts as 0x80000000, which alone exceeds the limit below, so it cannot be
    // offset by other spans and the call is refused.
    for (int i = 0; i < count; ++i)
        total += spans[i].length < 0 ? 0x80000000LL : spans[i].length;
    if (m_fd < 0 || offset < 0 || count < 0 || total > 0x7FFFFFFFLL)
        return m_failed = true, false;
    if (!HookAllows(HookWrite, offset, total))
        return m_failed = true, false;
    std::vector<iovec> pieces(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        pieces[size_t(i)] = iovec{const_cast<unsigned char*>(spans[i].data), size_t(spans[i].length)};
    size_t first = 0;
    long long done = 0;
    while (done < total) {
        // Empty pieces are passed over: a call given only those would write 0 bytes, which is
        // taken as a failure. While done is below total, a piece with bytes remains.
        while (first < pieces.size() && pieces[first].iov_len == 0)
            ++first;
        const int n = int(pieces.size() - first < size_t(IOV_MAX) ? pieces.size() - first : size_t(IOV_MAX));
        ssize_t wrote = ::pwritev(m_fd, pieces.data() + first, n, off_t(offset + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return m_failed = true, false;
        done += wrote;
        // Steps past what was written. With pieces of 100 and 50 bytes and 120 written, the first
        // is passed, and the second starts 20 bytes further on with 30 left.
        for (; wrote > 0; ++first) {
            if (size_t(wrote) < pieces[first].iov_len) {
                pieces[first].iov_base = static_cast<unsigned char*>(pieces[first].iov_base) + wrote;
                pieces[first].iov_len -= size_t(wrote);
                break;
            }
            wrote -= ssize_t(pieces[first].iov_len);
        }
    }
    StartWriteback(m_fd, offset, total);
    return true;
}

int QlFileDisk::Read(unsigned char* buffer, int size)
{
    int n = ReadAt(m_position, buffer, size);
    m_position += n;
    return n;
}

// The position moves only when all bytes are out, so a repeated call covers the same range.
bool QlFileDisk::Write(const unsigned char* data, int length)
{
    if (!WriteAt(m_position, data, length))
        return false;
    m_position += length;
    return true;
}

// The hook gets the new length as its offset. The position is not moved, even when it now lies
// past the end.
bool QlFileDisk::SetLength(long long length)
{
    if (m_fd < 0 || length < 0 || !HookAllows(HookSetLength, length, 0))
        return m_failed = true, false;
    int rc;
    do
        rc = ::ftruncate(m_fd, off_t(length));
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        m_failed = true;
    return rc == 0;
}

bool QlFileDisk::Flush()
{
    if (m_fd < 0 || !HookAllows(HookFlush, 0, 0))
        return m_failed = true, false;
    if (::fsync(m_fd) != 0)
        return m_failed = true, false;
    return true;
}

}  // namespace Qel
