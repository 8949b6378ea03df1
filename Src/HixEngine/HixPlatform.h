// HixPlatform: the image-tile provider's calls of the operating system, a
// read-only file read at explicit offsets (no shared seek position, so any
// thread may read while another does), and the whole-file replacement that
// writes the side file.
#pragma once

#include <cstddef>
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

// True when path names a regular file (no wildcards).
bool HixIsFile(const char* path);

// Replaces the file at path with the size bytes at data: they go into a new
// temporary file in the same folder, which is flushed to the disk and then
// renamed over path, so path holds either its old bytes or all the new ones.
// False, path untouched and no temporary file left, when size is 0 or any
// step fails.
bool HixReplaceFile(const char* path, const void* data, size_t size);

}  // namespace Qel
