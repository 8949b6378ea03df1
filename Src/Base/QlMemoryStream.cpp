/*
 * Keeps a stream's bytes in one memory block described by four shared pointers: m_buffer and
 * m_bufferEnd bound it, m_read is the next byte to read, and m_dataEnd ends the readable part and
 * takes the next write. An owned block grows in WriteBuffer and SetPosition, while a caller's
 * block keeps its size. In read/write mode ReadBuffer moves m_dataEnd forward over bytes already
 * in the block, and SetSignLoadSave moves m_read up to it when the sign changes.
 */
#include "QlMemoryStream.h"

#include "QlDefine.h"

#include <algorithm>
#include <climits>

namespace Qel {

QlMemoryStream::~QlMemoryStream() = default;

unsigned char QlMemoryStream::Open(QlStreamDirection direction, unsigned int size, unsigned char* buffer)
{
    if (!QlStream::Open(direction, size, buffer))
        return 0;
    m_step = size;
    // Zero makes the first nonzero sign count as a change in SetSignLoadSave.
    m_lastSign = 0;
    if (direction == QlStreamLoad)
        m_dataEnd = m_bufferEnd;
    return 1;
}

unsigned char QlMemoryStream::Close()
{
    m_step = DefaultStep;
    return QlStream::Close();
}

unsigned char* QlMemoryStream::GetData() const
{
    return m_buffer;
}

void QlMemoryStream::TakeBuffer(unsigned char*& data, unsigned int& size)
{
    data = m_buffer;
    size = GetSpace();
    m_buffer = m_bufferEnd = m_dataEnd = m_read = nullptr;
    m_owned = 0;
}

void QlMemoryStream::GiveBuffer(unsigned char* data, unsigned int size)
{
    // The old block goes first, so data must not be the block the stream already owns.
    FreeBuffer();
    m_buffer = data;
    m_bufferEnd = data ? data + size : nullptr;
    m_owned = data ? 1 : 0;
    m_read = m_buffer;
    m_dataEnd = m_direction == QlStreamLoad ? m_bufferEnd : m_buffer;
}

unsigned char QlMemoryStream::SetPosition(long long offset, QlWhence whence)
{
    if (m_status != QlStreamOK || m_direction == QlStreamClosed)
        return 0;
    long long base = 0;
    if (whence == QlSeekCurrent)
        base = static_cast<long long>(m_position);
    else if (whence == QlSeekEnd)
        base = static_cast<long long>(m_length);
    const long long target = base + offset;
    const bool load = m_direction == QlStreamLoad;
    // A load position must lie inside the block: with 100 bytes, 99 is accepted and 100 is a read
    // error.
    if (target < 0 || (load ? target >= GetSpace() : target > UINT_MAX)) {
        m_status = load ? QlStreamReadError : QlStreamWriteError;
        return 0;
    }
    const unsigned int space = GetSpace();
    const unsigned int at = static_cast<unsigned int>(target);
    if (m_direction == QlStreamStore || m_direction == QlStreamReadWrite) {
        const bool both = m_direction == QlStreamReadWrite;
        if (at < space || (both && at == space)) {
            m_dataEnd = m_buffer + at;
        } else if (!m_owned) {
            m_status = QlStreamWriteError;
            return 0;
        } else {
            SetSpace(at);
            if (m_status != QlStreamOK)
                return 0;
            m_dataEnd = m_bufferEnd;
        }
        if (both)
            m_read = m_dataEnd;
    } else if (load) {
        m_read = m_buffer + at;
    } else {
        return 0;
    }
    m_position = static_cast<unsigned long long>(target);
    return 1;
}

unsigned int QlMemoryStream::WriteBuffer(unsigned int n)
{
    if (m_owned) {
        // Grows by the larger of request and step, summed in 64 bits to catch overflow: 1024 bytes
        // with step 1024 and n 3000 become 4024.
        const unsigned long long grown = static_cast<unsigned long long>(GetSpace()) + std::max(n, m_step);
        if (grown > UINT_MAX)
            Fail(QlStreamMemoryError);
        else
            SetSpace(static_cast<unsigned int>(grown));
    }
    return Room();
}

unsigned int QlMemoryStream::ReadBuffer(unsigned int n)
{
    if (m_direction == QlStreamReadWrite) {
        // Unread bytes stay and n more are uncovered: with 10 unread and n 6, the data ends 16
        // bytes past m_read if the block reaches that far.
        const unsigned long long need = static_cast<unsigned long long>(Unread()) + n;
        if (static_cast<unsigned long long>(m_bufferEnd - m_read) < need)
            return 0;
        m_dataEnd = m_read + need;
    }
    return Unread();
}

void QlMemoryStream::SetSignLoadSave(int sign)
{
    if (m_direction != QlStreamReadWrite)
        return;
    if (sign != m_lastSign) {
        // Skips whatever is still unread, so the new direction starts at the end of the data.
        m_read = m_dataEnd;
        m_lastSign = sign;
    }
    if (m_status == QlStreamReadError && sign == 1)
        m_status = QlStreamOK;
}

unsigned long long QlMemoryStream::BytesLeft() const
{
    // Counts to the end of the block, since ReadBuffer can still uncover those bytes.
    if (m_direction == QlStreamReadWrite)
        return static_cast<unsigned long long>(m_bufferEnd - m_read);
    return Unread();
}

}  // namespace Qel
