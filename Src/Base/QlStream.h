// QlStream: the abstract byte stream of every persistent binary form.
//
// Numbers have fixed widths and are stored little-endian on every host, with
// no padding and no type tags; a reader reads the same sequence of types the
// writer wrote. Where the bytes come from and go to is left to the buffer
// hooks of the concrete streams (QlMemoryStream, QlFileStream).
//
// Streams never throw: the first failure sets the status, and from then on
// every read and write is refused (reads leave their variables unchanged).
#pragma once

#include "VrBaseApi.h"

namespace Qel {

class QlString;

// The direction a stream is opened in; a closed stream has QlStreamClosed.
enum QlStreamDirection {
    QlStreamClosed = 0,
    QlStreamStore = 1,      // write; a file is created or truncated
    QlStreamLoad = 2,       // read
    QlStreamReadWrite = 3   // a file is created when missing, never truncated
};

// The first failure of a stream.
enum QlStreamStatus {
    QlStreamOK = 0,
    QlStreamReadError = 1,      // a read found too few bytes (end of data, read error, load seek)
    QlStreamWriteError = 2,     // a write found no room, a file write or a writing seek failed
    QlStreamOpenWriteError = 3, // the file could not be opened for writing
    QlStreamOpenReadError = 4,  // the file could not be opened for reading
    QlStreamMemoryError = 5     // the buffer could not be allocated or resized
};

// Origin of SetPosition.
enum QlWhence { QlSeekBegin = 0, QlSeekCurrent = 1, QlSeekEnd = 2 };

class VRBASE_API QlStream {
public:
    virtual ~QlStream() = 0;

    QlStream(const QlStream&) = delete;
    QlStream& operator=(const QlStream&) = delete;

    // ---- Writing -----------------------------------------------------------
    QlStream& operator<<(const unsigned char& value);
    QlStream& operator<<(const char& value);
    QlStream& operator<<(const unsigned short& value);
    QlStream& operator<<(const short& value);
    QlStream& operator<<(const unsigned int& value);
    QlStream& operator<<(const int& value);
    QlStream& operator<<(const double& value);
    QlStream& operator<<(const long long& value);
    QlStream& operator<<(const long& value);  // int64_t on this platform: 8 bytes

    // n elements back to back; the count itself is not written.
    QlStream& Save(const unsigned char* data, unsigned int n);
    QlStream& Save(const char* data, unsigned int n);
    QlStream& Save(const unsigned short* data, unsigned int n);
    QlStream& Save(const short* data, unsigned int n);
    QlStream& Save(const unsigned int* data, unsigned int n);
    QlStream& Save(const int* data, unsigned int n);
    QlStream& Save(const double* data, unsigned int n);
    QlStream& Save(const long long* data, unsigned int n);
    QlStream& Save(const long* data, unsigned int n);

    // ---- Reading (a failed read leaves the variable unchanged) -------------
    QlStream& operator>>(unsigned char& value);
    QlStream& operator>>(char& value);
    QlStream& operator>>(unsigned short& value);
    QlStream& operator>>(short& value);
    QlStream& operator>>(unsigned int& value);
    QlStream& operator>>(int& value);
    QlStream& operator>>(double& value);
    QlStream& operator>>(long long& value);
    QlStream& operator>>(long& value);

    QlStream& Load(unsigned char* data, unsigned int n);
    QlStream& Load(char* data, unsigned int n);
    QlStream& Load(unsigned short* data, unsigned int n);
    QlStream& Load(short* data, unsigned int n);
    QlStream& Load(unsigned int* data, unsigned int n);
    QlStream& Load(int* data, unsigned int n);
    QlStream& Load(double* data, unsigned int n);
    QlStream& Load(long long* data, unsigned int n);
    QlStream& Load(long* data, unsigned int n);

    // ---- State -------------------------------------------------------------
    QlStreamStatus GetStatus() const { return m_status; }
    void SetError(QlStreamStatus status) { m_status = status; }
    QlStreamDirection GetDirection() const { return m_direction; }
    unsigned long long GetPosition() const { return m_position; }
    // The highest position reached since Open (after writing: the bytes written).
    virtual unsigned long long GetLength();
    // True exactly when the status is not QlStreamOK.
    virtual unsigned char IsEOF() const;
    virtual unsigned char Flush();
    virtual unsigned char SetPosition(long long offset, QlWhence whence);
    virtual unsigned char Close();

    // Guards a byte count read from stored data before anything is allocated
    // for it: true when the stream is sound and can still deliver that many
    // bytes; otherwise the status becomes QlStreamReadError (when it was
    // sound) and the result is false.
    unsigned char CanRead(unsigned long long bytes);

    // True on a big-endian host: multi-byte values are reversed in and out.
    unsigned char SwapBytes() const;
    unsigned int GetSpace() const { return static_cast<unsigned int>(m_bufferEnd - m_buffer); }
    void SetSpace(unsigned int size);

protected:
    QlStream() = default;

    unsigned char Open(QlStreamDirection direction, unsigned int size, unsigned char* buffer);

    // Make room for at least n more bytes after the write cursor; returns the
    // room now between the write cursor and the buffer end.
    virtual unsigned int WriteBuffer(unsigned int n);
    // Make at least n more bytes readable; returns the bytes now between the
    // read cursor and the data end.
    virtual unsigned int ReadBuffer(unsigned int n);
    // Read-and-write streams: 1 before every write, 0 before every read.
    virtual void SetSignLoadSave(int sign);
    // The bytes a read can still take (CanRead).
    virtual unsigned long long BytesLeft() const;

    // Bytes between the read cursor and the data end (0 when the write cursor
    // was moved before the read cursor).
    unsigned int Unread() const { return m_dataEnd > m_read ? static_cast<unsigned int>(m_dataEnd - m_read) : 0; }
    unsigned int Room() const { return static_cast<unsigned int>(m_bufferEnd - m_dataEnd); }
    void FreeBuffer();
    // Keeps the first failure.
    void Fail(QlStreamStatus status)
    {
        if (m_status == QlStreamOK)
            m_status = status;
    }

    unsigned char* m_buffer = nullptr;      // buffer start
    unsigned char* m_bufferEnd = nullptr;   // one past the buffer's last byte
    unsigned char* m_dataEnd = nullptr;     // write cursor / end of the readable data
    unsigned char* m_read = nullptr;        // read cursor
    unsigned long long m_position = 0;      // bytes passed since the stream's start
    unsigned long long m_length = 0;        // highest position since Open
    QlStreamDirection m_direction = QlStreamClosed;
    QlStreamStatus m_status = QlStreamOK;
    unsigned char m_owned = 0;              // the buffer is freed by the stream
    // Set by a stream that knows its data end right after the bytes now in the
    // buffer: the read that takes the last of them sets QlStreamReadError.
    unsigned char m_lastData = 0;

private:
    QlStream& Put(const void* value, unsigned int k);
    QlStream& Get(void* value, unsigned int k);
    QlStream& PutArray(const void* data, unsigned int n, unsigned int k);
    QlStream& GetArray(void* data, unsigned int n, unsigned int k);
    void TakenAll();
};

// The binary form of a text: its byte length as unsigned int, then the bytes
// (no terminator, no charset). Reading keeps the string's charset; a count
// larger than the stream can still deliver sets QlStreamReadError and leaves
// the string unchanged.
VRBASE_API QlStream& operator<<(QlStream& stream, const QlString& text);
VRBASE_API QlStream& operator>>(QlStream& stream, QlString& text);

}  // namespace Qel
