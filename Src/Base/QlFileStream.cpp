/*
 * Moves bytes between a file and one buffer that serves reading and writing in turn. While
 * reading, Unread() counts bytes fetched but not yet taken; while writing, bytes not yet in the
 * file. A read and write stream tells the two apart by m_lastSign, and SetSignLoadSave settles the
 * buffer when the direction changes. While reading, the file's own offset lies ahead of the
 * logical position by Unread() bytes, which seeking and BytesLeft allow for.
 */
#include "QlFileStream.h"

#include "QlPlatform.h"

#include <algorithm>
#include <cstring>

namespace Qel {

QlFileStream::~QlFileStream()
{
    if (m_handle >= 0)
        Close();
}

bool QlFileStream::Writing() const
{
    return m_direction == QlStreamStore || (m_direction == QlStreamReadWrite && m_lastSign == 1);
}

unsigned char QlFileStream::Open(const char* path, QlStreamDirection direction, unsigned int bufferSize)
{
    if (m_direction != QlStreamClosed || m_handle >= 0)
        return 0;
    Platform::FileOpenMode mode;
    if (direction == QlStreamLoad)
        mode = Platform::FileOpenRead;
    else if (direction == QlStreamStore)
        mode = Platform::FileOpenTruncate;
    else if (direction == QlStreamReadWrite)
        mode = Platform::FileOpenReadWrite;
    else
        return 0;
    const int handle = Platform::FileOpen(path, mode);
    if (handle < 0) {
        m_status = direction == QlStreamLoad ? QlStreamOpenReadError : QlStreamOpenWriteError;
        return 0;
    }
    // m_handle is set only once the base has opened, so a failure here must close the local
    // handle.
    if (!QlStream::Open(direction, bufferSize, nullptr)) {
        Platform::FileClose(handle);
        return 0;
    }
    m_handle = handle;
    m_lastSign = 0;
    return 1;
}

unsigned char QlFileStream::Close()
{
    if (m_handle < 0) {
        m_length = 0;
        return 0;
    }
    // The flush needs the handle, so it comes before the file is closed.
    if (Writing())
        Flush();
    if (!Platform::FileClose(m_handle) && m_direction != QlStreamLoad)
        Fail(QlStreamWriteError);
    m_handle = -1;
    m_lastSign = 0;
    return QlStream::Close();
}

// Example for reading: with the file's offset at 4096 and 4000 bytes unread, the logical position
// is 96; a step of -1 from the current position becomes -4001 and lands on 95.
unsigned char QlFileStream::SetPosition(long long offset, QlWhence whence)
{
    if (m_status != QlStreamOK || m_handle < 0)
        return 0;
    if (Writing()) {
        WriteBuffer(0);
        if (m_status != QlStreamOK)
            return 0;
        if (whence == QlSeekCurrent)
            offset += Unread();
    } else if (whence == QlSeekCurrent) {
        // From the logical position, not from the file's read-ahead.
        offset -= Unread();
    }
    const int64_t at = Platform::FileSeek(m_handle, offset, whence);
    if (at < 0) {
        m_status = m_direction == QlStreamLoad ? QlStreamReadError : QlStreamWriteError;
        return 0;
    }
    m_position = static_cast<unsigned long long>(at);
    m_read = m_dataEnd = m_buffer;
    m_lastData = 0;
    return 1;
}

unsigned long long QlFileStream::GetLength()
{
    if (m_handle < 0)
        return m_length;
    if (Writing() && m_status == QlStreamOK)
        WriteBuffer(0);
    const int64_t size = Platform::FileSize(m_handle);
    unsigned long long length = size > 0 ? static_cast<unsigned long long>(size) : 0;
    if (Writing())  // bytes a failed flush kept back
        length = std::max(length, m_position);
    return length;
}

unsigned int QlFileStream::WriteBuffer(unsigned int)
{
    if (m_status != QlStreamOK || m_handle < 0 || !Writing())
        return 0;
    // The pending bytes run from the read cursor to the write cursor.
    const size_t pending = Unread();
    const size_t written = pending ? Platform::FileWrite(m_handle, m_read, pending) : 0;
    const size_t rest = pending - written;
    // After a short write the rest moves to the front and the stream enters an error state: of 10
    // pending bytes with 6 written, 4 stay buffered.
    if (rest) {
        std::memmove(m_buffer, m_read + written, rest);
        Fail(QlStreamWriteError);
    }
    m_read = m_buffer;
    m_dataEnd = m_buffer ? m_buffer + rest : nullptr;
    m_lastData = 0;
    return Room();
}

unsigned int QlFileStream::ReadBuffer(unsigned int)
{
    if (m_status != QlStreamOK || m_handle < 0)
        return 0;
    // Unread bytes slide to the front, so a value cut by the buffer's end becomes whole once new
    // bytes follow it.
    const unsigned int unread = Unread();
    if (unread && m_read != m_buffer)
        std::memmove(m_buffer, m_read, unread);
    m_read = m_buffer;
    m_dataEnd = m_buffer ? m_buffer + unread : nullptr;
    const size_t rest = Room();
    if (rest == 0)  // the buffer is full of unread bytes
        return unread;
    const size_t got = m_lastData ? 0 : Platform::FileRead(m_handle, m_dataEnd, rest);
    if (got == 0) {
        // The value that needed the unread bytes still gets them.
        m_status = QlStreamReadError;
        return unread;
    }
    m_dataEnd += got;
    // Knowing that the file ends after these bytes lets the read that takes
    // the last of them report the end.
    if (got < rest) {
        m_lastData = 1;
    } else {
        // A full read says nothing about the end, so offset and size are compared: a 4096-byte
        // file read into 4096 free bytes is recognised as finished here.
        const int64_t at = Platform::FileSeek(m_handle, 0, 1);
        const int64_t size = Platform::FileSize(m_handle);
        m_lastData = at >= 0 && size >= 0 && at >= size;
    }
    return Unread();
}

void QlFileStream::SetSignLoadSave(int sign)
{
    if (sign != m_lastSign) {
        if (m_lastSign == 1) {
            WriteBuffer(0);
        } else if (Unread() && m_status <= QlStreamReadError) {
            // Writes go where the reads stopped, not after the read-ahead.
            Platform::FileSeek(m_handle, -static_cast<int64_t>(Unread()), 1);
        }
        m_read = m_dataEnd = m_buffer;
        m_lastSign = sign;
        m_lastData = 0;
    }
    // A read that ran into the end must not block a later write, such as appending after reading
    // everything.
    if (m_status == QlStreamReadError && sign == 1) {
        m_status = QlStreamOK;
        m_read = m_dataEnd = m_buffer;
        m_lastData = 0;
    }
}

unsigned long long QlFileStream::BytesLeft() const
{
    if (m_handle < 0)
        return 0;
    const int64_t at = Platform::FileSeek(m_handle, 0, 1);
    const int64_t size = Platform::FileSize(m_handle);
    const unsigned long long after = at >= 0 && size > at ? static_cast<unsigned long long>(size - at) : 0;
    // With size 10000, offset 4096 and 96 bytes unread, 96 + 5904 = 6000 bytes are left.
    return Unread() + after;
}

}  // namespace Qel
