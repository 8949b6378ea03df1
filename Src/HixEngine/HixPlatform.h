// HixPlatform: the image-tile provider's calls of the operating system, a
// read-only file read at explicit offsets (no shared seek position, so any
// thread may read while another does).
#pragma once

#include <cstdint>

namespace Qel {

class HixFile {
public:
    HixFile() = default;
    HixFile(const HixFile&) = delete;
    HixFile& operator=(const HixFile&) = delete;
    ~HixFile() { Close(); }

    // Opens path read-only and takes its size; false, nothing held, when it
    // cannot be opened or is no regular file.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int64_t Size() const { return m_size; }
    // True when [offset, offset + count) lies inside the file.
    bool Holds(int64_t offset, int64_t count) const
    {
        return offset >= 0 && count >= 0 && offset <= m_size && count <= m_size - offset;
    }
    // Exactly count bytes at offset into buffer; false for a range outside
    // the file or a short read.
    bool ReadAt(int64_t offset, void* buffer, int64_t count) const;

private:
    int m_fd = -1;
    int64_t m_size = 0;
};

}  // namespace Qel
