// QlFileDisk: the disk file under a storehouse, with 64-bit offsets.
//
// The compound file's only place for platform calls. Every read and write
// is checked for short transfers; a failed write is remembered until the
// storehouse's next Save reports it.
#pragma once

#include "Base/QlStream.h"
#include "Base/QlString.h"
#include "VrCompoundFileApi.h"

namespace Qel {

class VRCOMPOUNDFILE_API QlFileDisk {
public:
    // Called before every write, length change and flush of any disk file;
    // returning false makes that operation fail as a disk error would.
    enum HookOperation { HookWrite = 0, HookSetLength = 1, HookFlush = 2 };
    using WriteHook = bool (*)(HookOperation operation, long long offset, long long length);
    static void SetWriteHook(WriteHook hook);

    QlFileDisk() = default;
    ~QlFileDisk();
    // Two objects on one descriptor would both close it.
    QlFileDisk(const QlFileDisk&) = delete;
    QlFileDisk& operator=(const QlFileDisk&) = delete;

    // Direction 1: read and write, created, truncated; 2: read only;
    // 3: read and write, created when missing. True when a descriptor is held.
    unsigned char Open(const QlString& path, QlStreamDirection direction);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool IsWritable() const { return m_fd >= 0 && m_writable; }

    long long Seek(long long offset, QlWhence whence);
    long long GetPosition() const { return m_position; }
    long long GetLength() const;
    // Reads and writes at the position, which advances by the bytes moved.
    int Read(unsigned char* buffer, int size);
    bool Write(const unsigned char* data, int length);
    // The same at a given offset; the position is left alone.
    int ReadAt(long long offset, unsigned char* buffer, int size);
    bool WriteAt(long long offset, const unsigned char* data, int length);
    // The spans one after another at offset, in one write (one hook call).
    struct Span {
        const unsigned char* data;
        int length;
    };
    bool WriteAt(long long offset, const Span* spans, int count);
    bool SetLength(long long length);
    bool Flush();

    // A write, length change or flush failed since the last ClearFailed.
    bool HasFailed() const { return m_failed; }
    void ClearFailed() { m_failed = false; }
    // Leaves a failure for the next Save (bytes were lost in memory).
    void MarkFailed() { m_failed = true; }

private:
    int m_fd = -1;
    long long m_position = 0;
    bool m_failed = false;
    bool m_writable = false;
};

}  // namespace Qel
