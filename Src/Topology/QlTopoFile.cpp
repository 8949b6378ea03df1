// The memory and disk scratch stores.
#include "QlTopoFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Base/QlFile.h"
#include "Base/QlString.h"
#include "TopoPlatform.h"

namespace Qel {

// ---- Memory store ---------------------------------------------------------------

QlTopoMemFile::~QlTopoMemFile() { std::free(block); }

// Nothing to acquire here: the block comes from Set or SetLength, and until then blockSize is 0,
// so any access to one or more records is refused.
unsigned char QlTopoMemFile::Open() { return true; }

void QlTopoMemFile::Set(unsigned size, unsigned count)
{
    // Zero is refused before it is stored because GetLength divides by recordSize, which so keeps
    // its earlier nonzero value.
    if (size == 0) {
        failed = true;
        return;
    }
    recordSize = size;
    recordCount = count;
    // The product is taken in 64 bits: 70000 records of 70000 bytes need 4900000000 bytes, which
    // would wrap in 32 bits and reserve far too little room.
    const uint64_t bytes = uint64_t(size) * count;
    if (bytes > UINT_MAX) {
        std::free(block);
        block = nullptr;
        blockSize = 0;
        failed = true;
        return;
    }
    SetLength(unsigned(bytes));
}

int QlTopoMemFile::Seek(int, unsigned) { return 0; }

void QlTopoMemFile::SetLength(unsigned length)
{
    std::free(block);
    block = nullptr;
    blockSize = 0;
    readOffset = writeOffset = 0;
    if (length == 0)
        return;
    // calloc zeroes the block, so records read before they are written come back as zeros.
    block = static_cast<unsigned char*>(std::calloc(length, 1));
    if (!block) {
        failed = true;
        return;
    }
    blockSize = length;
}

unsigned QlTopoMemFile::GetLength() const { return unsigned(blockSize / recordSize); }

bool QlTopoMemFile::Range(uint64_t offset, unsigned count, size_t& start, size_t& bytes) const
{
    const uint64_t length = uint64_t(count) * recordSize;
    // The first test must hold before the subtraction; otherwise blockSize - offset would wrap to
    // a huge number and let the access through. offset is in bytes here, not records.
    if (offset > blockSize || length > blockSize - offset)
        return false;
    start = size_t(offset);
    bytes = size_t(length);
    return true;
}

void QlTopoMemFile::Read(void* buffer, unsigned count)
{
    size_t start, bytes;
    if (!Range(readOffset, count, start, bytes)) {
        // A refused read zeroes the whole buffer and leaves readOffset where it was; there are no
        // partial reads.
        std::memset(buffer, 0, size_t(count) * recordSize);
        failed = true;
        return;
    }
    std::memcpy(buffer, block + start, bytes);
    readOffset = start + bytes;
}

void QlTopoMemFile::Write(const void* buffer, unsigned count)
{
    size_t start, bytes;
    if (!Range(writeOffset, count, start, bytes)) {
        failed = true;
        return;
    }
    std::memcpy(block + start, buffer, bytes);
    writeOffset = start + bytes;
}

void QlTopoMemFile::ReadAt(void* buffer, unsigned index, unsigned count)
{
    size_t start, bytes;
    if (!Range(uint64_t(index) * recordSize, count, start, bytes)) {
        std::memset(buffer, 0, size_t(count) * recordSize);
        failed = true;
        return;
    }
    std::memcpy(buffer, block + start, bytes);
    // The position of Read moves too: with 8-byte records, ReadAt of 2 records at index 3 covers
    // bytes 24 to 39, and the next Read starts at 40.
    readOffset = start + bytes;
}

void QlTopoMemFile::WriteAt(const void* buffer, unsigned index, unsigned count)
{
    size_t start, bytes;
    if (!Range(uint64_t(index) * recordSize, count, start, bytes)) {
        failed = true;
        return;
    }
    std::memcpy(block + start, buffer, bytes);
    writeOffset = start + bytes;
}

void QlTopoMemFile::Flush() {}

void QlTopoMemFile::Close() {}

// ---- Disk store -----------------------------------------------------------------

QlTopoDiskFile::~QlTopoDiskFile()
{
    // Close may still write dirty bytes out of window, so it must run before the buffer is freed.
    Close();
    delete[] window;
}

unsigned char QlTopoDiskFile::Open()
{
    Close();
    // Failure is assumed until the file is open, so every early return below leaves a store that
    // Access refuses.
    failed = true;
    if (!window) {
        window = new (std::nothrow) unsigned char[kWindow];
        if (!window)
            return false;
    }
    const QlString folder = QlFile::GetTemporaryPath();
    if (folder.IsEmpty())
        return false;
    QlString name;
    if (QlFile::GetTemporaryFileName(folder, "TOPO", 0, name) == 0)
        return false;
    fileName = name.Cstr();
    handle = TopoPlatform::OpenExisting(fileName.c_str());
    // The name is deleted before the handle is tested, so it goes away also when the open failed.
    QlFile::Delete(name);
    if (handle < 0)
        return false;
    failed = false;
    position = 0;
    reserved = 0;
    fileEnd = 0;
    windowValid = false;
    dirtyLow = dirtyHigh = 0;
    return true;
}

void QlTopoDiskFile::Set(unsigned size, unsigned count)
{
    if (size == 0) {
        failed = true;
        return;
    }
    recordSize = size;
    recordCount = count;
    SetLength(count);
}

int QlTopoDiskFile::Seek(int, unsigned) { return 0; }

void QlTopoDiskFile::SetLength(unsigned length)
{
    // No I/O happens here: fileEnd and the cached window stay as they are, and only the shared
    // position returns to record 0.
    reserved = length;
    position = 0;
}

unsigned QlTopoDiskFile::GetLength() const
{
    // Rounds up so that a partly written last record counts: 20 bytes of 8-byte records give (20 +
    // 7) / 8 = 3.
    const uint64_t written = (fileEnd + recordSize - 1) / recordSize;
    return unsigned(std::min<uint64_t>(std::max(reserved, written), UINT_MAX));
}

bool QlTopoDiskFile::FlushWindow()
{
    if (dirtyHigh > dirtyLow) {
        const bool done =
            TopoPlatform::WriteAt(handle, window + dirtyLow, dirtyHigh - dirtyLow, windowStart + dirtyLow);
        // The range is cleared whatever the write returned, so bytes that failed are not tried
        // again; the failed flag then stops later accesses.
        dirtyLow = dirtyHigh = 0;
        if (!done) {
            failed = true;
            windowValid = false;
            return false;
        }
    }
    return true;
}

bool QlTopoDiskFile::LoadWindow(uint64_t start, bool needContents)
{
    // Dirty bytes exist only in the window until they are flushed, so this must come before the
    // buffer is reused.
    if (!FlushWindow())
        return false;
    windowValid = false;
    windowStart = start;
    size_t got = 0;
    if (needContents && start < fileEnd) {
        const int64_t read = TopoPlatform::ReadAt(handle, window, kWindow, start);
        if (read < 0) {
            failed = true;
            return false;
        }
        got = size_t(read);
    }
    // Bytes the read did not deliver become zeros; without this, leftovers of the previous window
    // would pass for file contents.
    std::memset(window + got, 0, kWindow - got);
    windowValid = true;
    return true;
}

bool QlTopoDiskFile::Access(void* buffer, uint64_t index, unsigned count, bool write)
{
    const uint64_t bytes = uint64_t(count) * recordSize;
    // index is 64 bits wide, so the sum cannot wrap, and the limit keeps it within the 32-bit
    // position.
    if (failed || handle < 0 || index + count > UINT32_MAX) {
        if (!write)
            std::memset(buffer, 0, size_t(bytes));
        failed = true;
        return false;
    }
    position = uint32_t(index + count);
    if (bytes == 0)
        return true;
    uint64_t offset = index * recordSize;
    unsigned char* data = static_cast<unsigned char*>(buffer);
    if (bytes > kWindow) {
        // Straight to the file; a window that overlaps the range is written
        // out and dropped first.
        if (windowValid && offset < windowStart + kWindow && windowStart < offset + bytes) {
            // Without the flush a direct read would miss dirty bytes; without dropping the window
            // after a direct write, it would go on serving old ones.
            if (!FlushWindow())
                return false;
            windowValid = false;
        }
        if (write) {
            if (!TopoPlatform::WriteAt(handle, data, size_t(bytes), offset)) {
                failed = true;
                return false;
            }
            fileEnd = std::max(fileEnd, offset + bytes);
            return true;
        }
        const int64_t got = TopoPlatform::ReadAt(handle, data, size_t(bytes), offset);
        if (got < 0) {
            std::memset(data, 0, size_t(bytes));
            failed = true;
            return false;
        }
        // The read may stop short at the end of the file, and the rest counts as never written.
        std::memset(data + got, 0, size_t(bytes - uint64_t(got)));
        return true;
    }
    uint64_t left = bytes;
    while (left > 0) {
        // Windows start at multiples of kWindow, so a range may need two passes. A 24-byte record
        // at index 341 starts at byte 8184: the first pass copies 8 bytes, the second takes 16
        // from the window at 8192.
        const uint64_t start = offset / kWindow * kWindow;
        if (!windowValid || windowStart != start) {
            // A window wholly beyond what was written holds zeros: no read.
            if (!LoadWindow(start, !write || start < fileEnd)) {
                if (!write)
                    std::memset(data, 0, size_t(left));
                return false;
            }
        }
        const size_t at = size_t(offset - start);
        const size_t piece = size_t(std::min<uint64_t>(left, kWindow - at));
        if (write) {
            std::memcpy(window + at, data, piece);
            if (dirtyHigh == dirtyLow) {
                dirtyLow = at;
                dirtyHigh = at + piece;
            } else {
                // One range covers all writes to the window: after bytes 0 to 7 and 100 to 107 it
                // is [0, 108). The bytes between are flushed too, which is why LoadWindow fetches
                // existing contents even for a write.
                dirtyLow = std::min(dirtyLow, at);
                dirtyHigh = std::max(dirtyHigh, at + piece);
            }
            fileEnd = std::max(fileEnd, offset + piece);
        } else {
            std::memcpy(data, window + at, piece);
        }
        data += piece;
        offset += piece;
        left -= piece;
    }
    return true;
}

void QlTopoDiskFile::Read(void* buffer, unsigned count) { Access(buffer, position, count, false); }

void QlTopoDiskFile::Write(const void* buffer, unsigned count)
{
    // Dropping const is harmless because Access only reads from the buffer when write is true.
    Access(const_cast<void*>(buffer), position, count, true);
}

void QlTopoDiskFile::ReadAt(void* buffer, unsigned index, unsigned count) { Access(buffer, index, count, false); }

void QlTopoDiskFile::WriteAt(const void* buffer, unsigned index, unsigned count)
{
    Access(const_cast<void*>(buffer), index, count, true);
}

void QlTopoDiskFile::Flush()
{
    if (handle >= 0)
        FlushWindow();
}

void QlTopoDiskFile::Close()
{
    if (handle < 0)
        return;
    // Flushing needs the open handle, so it precedes CloseFile; if it fails, the handle is closed
    // all the same and failed stays set.
    FlushWindow();
    TopoPlatform::CloseFile(handle);
    handle = -1;
    windowValid = false;
}

}  // namespace Qel
