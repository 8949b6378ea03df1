/*
 * Moves typed values between callers and a byte buffer, and turns to virtual hooks when the buffer
 * runs out of room or data. The typed operators are generated by a macro and end in Put, Get,
 * PutArray or GetArray, which share one pattern: announce the direction, check the status, call
 * the hook for the shortfall, copy, then advance cursor and position. The status is the common
 * gate, and Open clears it. Reading the last bytes can itself set an error status, so success of a
 * read is judged by the position. Texts are built on top as a count followed by bytes.
 */
#include "QlStream.h"

#include "QlDefine.h"
#include "QlLogFile.h"
#include "QlStoredCount.h"
#include "QlString.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Qel {

namespace {

// Copies n elements of k bytes, reversing each on a big-endian host.
void CopyElements(unsigned char* to, const unsigned char* from, unsigned int bytes, unsigned int k, bool swap)
{
    // Single bytes have no order to reverse, so they take the plain copy on every host.
    if (!swap || k == 1) {
        std::memcpy(to, from, bytes);
        return;
    }
    // Reverses within each element only: with k = 4, 01 02 03 04 becomes 04 03 02 01. The byte
    // count must be a multiple of k, or the last round would run past the end.
    for (unsigned int i = 0; i < bytes; i += k)
        for (unsigned int j = 0; j < k; ++j)
            to[i + j] = from[i + k - 1 - j];
}

}  // namespace

QlStream::~QlStream()
{
    // The destructor is pure virtual but still needs this body, because every derived destructor
    // calls it.
    FreeBuffer();
}

void QlStream::FreeBuffer()
{
    // A caller's buffer is only forgotten, never freed. Clearing the pointers and the flag
    // afterwards makes a second call harmless, as when the destructor follows Close.
    if (m_owned) {
        void* block = m_buffer;
        qlfree(&block);
    }
    m_buffer = m_bufferEnd = m_dataEnd = m_read = nullptr;
    m_owned = 0;
}

unsigned char QlStream::SwapBytes() const
{
    return g_bBigEndian ? 1 : 0;
}

// ---- Single values ---------------------------------------------------------------

QlStream& QlStream::Put(const void* value, unsigned int k)
{
    if (m_direction == QlStreamReadWrite)
        SetSignLoadSave(1);
    if (m_status == QlStreamOK) {
        unsigned int room = Room();
        // A value goes in whole or not at all. With 1 byte of room for a 4-byte value the hook is
        // asked for 3 more, and its answer is capped by the real room, so the copy cannot pass the
        // buffer end.
        if (room < k) {
            room = WriteBuffer(k - room);
            room = std::min(room, Room());
        }
        if (room < k) {
            Fail(QlStreamWriteError);
        } else {
            CopyElements(m_dataEnd, static_cast<const unsigned char*>(value), k, k, SwapBytes());
            m_dataEnd += k;
            m_position += k;
        }
    }
    m_length = std::max(m_length, m_position);
    return *this;
}

QlStream& QlStream::Get(void* value, unsigned int k)
{
    if (m_direction == QlStreamReadWrite)
        SetSignLoadSave(0);
    if (m_status == QlStreamOK) {
        unsigned int available = Unread();
        // Reaching the data end is enough to ask for more: a file stream
        // learns of its end on the read that takes its last bytes.
        if (available <= k) {
            available = ReadBuffer(k - available);
            available = std::min(available, Unread());
        }
        if (available < k) {
            // Nothing has been copied or advanced at this point, so the caller's variable and the
            // position stay as they were.
            Fail(QlStreamReadError);
        } else {
            CopyElements(static_cast<unsigned char*>(value), m_read, k, k, SwapBytes());
            m_read += k;
            m_position += k;
            TakenAll();
        }
    }
    m_length = std::max(m_length, m_position);
    return *this;
}

void QlStream::TakenAll()
{
    // The read that got here has succeeded and its data is valid; the error status only tells the
    // caller at once that nothing follows. A loop testing IsEOF therefore ends without an extra
    // failing read.
    if (m_lastData && m_read >= m_dataEnd && m_status == QlStreamOK)
        m_status = QlStreamReadError;
}

// ---- Arrays ----------------------------------------------------------------------

QlStream& QlStream::PutArray(const void* data, unsigned int n, unsigned int k)
{
    if (m_direction == QlStreamReadWrite)
        SetSignLoadSave(1);
    if (m_status == QlStreamOK && n > 0 && data) {
        const unsigned char* from = static_cast<const unsigned char*>(data);
        // The total needs 64 bits: 0x20000000 elements of 8 bytes make 0x100000000, which would
        // wrap to 0 in 32 bits.
        unsigned long long remaining = static_cast<unsigned long long>(n) * k;
        while (remaining > 0) {
            unsigned int room = Room();
            if (room < remaining) {
                unsigned long long shortfall = remaining - room;
                room = WriteBuffer(static_cast<unsigned int>(std::min<unsigned long long>(shortfall, UINT_MAX)));
                room = std::min(room, Room());
                if (room < k) {
                    Fail(QlStreamWriteError);
                    break;
                }
            }
            // Only whole elements are copied in a round: room for 10 bytes with k = 4 takes 8.
            // Since the loop goes on only with room for at least one element, each round makes
            // progress. A failure in a later round leaves the earlier elements written and counted
            // in the position.
            unsigned int bytes = static_cast<unsigned int>(std::min<unsigned long long>(remaining, room / k * k));
            CopyElements(m_dataEnd, from, bytes, k, SwapBytes());
            m_dataEnd += bytes;
            from += bytes;
            remaining -= bytes;
            m_position += bytes;
        }
    }
    m_length = std::max(m_length, m_position);
    return *this;
}

QlStream& QlStream::GetArray(void* data, unsigned int n, unsigned int k)
{
    if (m_direction == QlStreamReadWrite)
        SetSignLoadSave(0);
    if (m_status == QlStreamOK && n > 0 && data) {
        unsigned char* to = static_cast<unsigned char*>(data);
        unsigned long long remaining = static_cast<unsigned long long>(n) * k;
        while (remaining > 0) {
            unsigned int available = Unread();
            // Equality also calls the hook, with a shortfall of 0, for the same reason as in Get.
            if (available <= remaining) {
                unsigned long long shortfall = remaining - available;
                available = ReadBuffer(static_cast<unsigned int>(std::min<unsigned long long>(shortfall, UINT_MAX)));
                available = std::min(available, Unread());
                if (available < k) {
                    Fail(QlStreamReadError);
                    break;
                }
            }
            // Elements are delivered in rounds, so after a failure the front of the caller's array
            // may already be overwritten.
            unsigned int bytes = static_cast<unsigned int>(std::min<unsigned long long>(remaining, available / k * k));
            CopyElements(to, m_read, bytes, k, SwapBytes());
            m_read += bytes;
            to += bytes;
            remaining -= bytes;
            m_position += bytes;
        }
        if (remaining == 0)
            TakenAll();
    }
    m_length = std::max(m_length, m_position);
    return *this;
}

// ---- Typed operators -------------------------------------------------------------

#define QL_STREAM_TYPE(T)                                                                             \
    QlStream& QlStream::operator<<(const T& value) { return Put(&value, sizeof(T)); }                 \
    QlStream& QlStream::operator>>(T& value) { return Get(&value, sizeof(T)); }                       \
    QlStream& QlStream::Save(const T* data, unsigned int n) { return PutArray(data, n, sizeof(T)); }  \
    QlStream& QlStream::Load(T* data, unsigned int n) { return GetArray(data, n, sizeof(T)); }

// The macro below passes sizeof(T) on as the stored width, so a platform with a 4-byte long must
// fail to compile here, not write a different format.
static_assert(sizeof(short) == 2 && sizeof(int) == 4 && sizeof(double) == 8 && sizeof(long long) == 8 &&
                  sizeof(long) == 8,
              "the binary form needs 2-, 4- and 8-byte types");

// Each line defines the four members for one type; the list has to match the overloads declared in
// the class.
QL_STREAM_TYPE(unsigned char)
QL_STREAM_TYPE(char)
QL_STREAM_TYPE(unsigned short)
QL_STREAM_TYPE(short)
QL_STREAM_TYPE(unsigned int)
QL_STREAM_TYPE(int)
QL_STREAM_TYPE(double)
QL_STREAM_TYPE(long long)
QL_STREAM_TYPE(long)

#undef QL_STREAM_TYPE

// ---- State -----------------------------------------------------------------------

unsigned long long QlStream::GetLength()
{
    return m_length;
}

unsigned char QlStream::IsEOF() const
{
    return m_status != QlStreamOK;
}

unsigned char QlStream::Flush()
{
    // Asking for 0 bytes runs the hook without needing room; the base hook simply restarts the
    // buffer.
    WriteBuffer(0);
    return m_status == QlStreamOK;
}

unsigned char QlStream::SetPosition(long long offset, QlWhence whence)
{
    if (m_status != QlStreamOK)
        return 0;
    // Only the position count changes here, not the buffer cursors. A negative offset works
    // through unsigned wraparound: position 10 with offset -3 gives 7. The end is the buffer size,
    // so 100 bytes of space with offset -10 gives 90.
    if (whence == QlSeekCurrent)
        m_position += static_cast<unsigned long long>(offset);
    else if (whence == QlSeekEnd)
        m_position = GetSpace() + static_cast<unsigned long long>(offset);
    else
        m_position = static_cast<unsigned long long>(offset);
    return 1;
}

unsigned char QlStream::Close()
{
    m_length = 0;
    if (m_direction == QlStreamClosed)
        return 0;
    // The status is kept, so a failure can still be queried after closing; the next successful
    // Open resets it.
    m_direction = QlStreamClosed;
    FreeBuffer();
    m_lastData = 0;
    return m_status == QlStreamOK;
}

unsigned char QlStream::CanRead(unsigned long long bytes)
{
    if (m_status != QlStreamOK)
        return 0;
    if (bytes > BytesLeft()) {
        m_status = QlStreamReadError;
        return 0;
    }
    return 1;
}

unsigned long long QlStream::BytesLeft() const
{
    // Counts just the buffered bytes. A stream that can fetch more has to override this, or
    // CanRead would refuse counts it could deliver.
    return Unread();
}

void QlStream::SetSpace(unsigned int size)
{
    if (m_status != QlStreamOK || size == GetSpace())
        return;
    const unsigned int old = GetSpace();
    // Cursors are saved as offsets because resizing may move the block. When shrinking they are
    // clamped: a write cursor at 60 ends at 40 if the new size is 40.
    const size_t write = static_cast<size_t>(m_dataEnd - m_buffer);
    const size_t read = static_cast<size_t>(m_read - m_buffer);
    void* block = m_buffer;
    if (!qlresize(&block, size)) {
        m_status = QlStreamMemoryError;
        return;
    }
    m_buffer = static_cast<unsigned char*>(block);
    if (!m_buffer) {
        m_bufferEnd = m_dataEnd = m_read = nullptr;
        return;
    }
    if (size > old)
        std::memset(m_buffer + old, 0, size - old);
    m_bufferEnd = m_buffer + size;
    m_dataEnd = m_buffer + std::min<size_t>(write, size);
    m_read = m_buffer + std::min<size_t>(read, size);
}

unsigned char QlStream::Open(QlStreamDirection direction, unsigned int size, unsigned char* buffer)
{
    if (m_direction != QlStreamClosed)
        return 0;
    if (direction != QlStreamStore && direction != QlStreamLoad && direction != QlStreamReadWrite)
        return 0;
    if (buffer) {
        // A caller's buffer of unknown end cannot be bounded: refused.
        if (size == 0xFFFFFFFFu) {
            m_status = QlStreamMemoryError;
            return 0;
        }
        m_buffer = buffer;
        m_owned = 0;
    } else {
        void* block = nullptr;
        if (!qlcalloc(&block, size)) {
            m_status = QlStreamMemoryError;
            return 0;
        }
        m_buffer = static_cast<unsigned char*>(block);
        m_owned = 1;
    }
    m_bufferEnd = m_buffer ? m_buffer + size : nullptr;
    // Both cursors start at the front, so even a caller's filled buffer has nothing to read until
    // the data end is moved.
    m_dataEnd = m_read = m_buffer;
    m_position = 0;
    m_length = 0;
    m_status = QlStreamOK;
    m_lastData = 0;
    // Set last, so a refused allocation leaves the stream closed and Open can be tried again.
    m_direction = direction;
    return 1;
}

// ---- Base buffer hooks: restart the buffer ---------------------------------------

unsigned int QlStream::WriteBuffer(unsigned int)
{
    m_dataEnd = m_read = m_buffer;
    return GetSpace();
}

unsigned int QlStream::ReadBuffer(unsigned int)
{
    // Both cursors now coincide, so Get and GetArray cap the returned space to 0 unread bytes and
    // fail; a readable stream needs its own hook.
    m_dataEnd = m_read = m_buffer;
    return GetSpace();
}

void QlStream::SetSignLoadSave(int) {}

// ---- Text ------------------------------------------------------------------------

bool Detail::LoadByteCount(QlStream& stream, unsigned int& count)
{
    const unsigned long long before = stream.GetPosition();
    stream >> count;
    // The position is compared, not the status, because a count that forms the last bytes of the
    // data is read correctly and still sets the error status.
    return stream.GetPosition() == before + sizeof(count);
}

bool Detail::ByteCountFits(QlStream& stream, unsigned int count)
{
    // The upper limit exists because SetLength takes an int. A count above it never reaches
    // CanRead, so the status is set explicitly below.
    if (count > static_cast<unsigned int>(INT_MAX) || !stream.CanRead(count)) {
        stream.SetError(QlStreamReadError);
        QL_LOG(LogWarning, 29701);
        return false;
    }
    return true;
}

QlStream& operator<<(QlStream& stream, const QlString& text)
{
    // "ab" is stored as 02 00 00 00 61 62, and an empty text as four zero bytes.
    const unsigned int length = static_cast<unsigned int>(text.GetLength());
    stream << length;
    return stream.Save(text.Cstr(), length);
}

QlStream& operator>>(QlStream& stream, QlString& text)
{
    unsigned int length = 0;
    if (!Detail::LoadByteCount(stream, length))
        return stream;
    // Handled before the fit check, which would reject an empty text at the very end of the data,
    // where the status is already an error.
    if (length == 0) {
        text.Empty();
        return stream;
    }
    if (!Detail::ByteCountFits(stream, length))
        return stream;  // the text stays
    // The string must have its full length before the address of its first byte is taken, since
    // Load writes straight into it.
    text.SetLength(static_cast<int>(length));
    stream.Load(&text[0], length);
    return stream;
}

}  // namespace Qel
