// The few system calls of the topology library that the base library does
// not offer: a file opened by descriptor with 64-bit positioned reads and
// writes. Internal header: not installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qel {
namespace TopoPlatform {

// Opens an existing file for reading and writing (never creates it, never
// follows a final symbolic link); -1 on failure.
int OpenExisting(const char* path);
void CloseFile(int handle);
// Reads up to bytes at offset; the bytes read (fewer at the file's end),
// or -1 on failure.
int64_t ReadAt(int handle, void* buffer, size_t bytes, uint64_t offset);
// Writes all bytes at offset; false on failure.
bool WriteAt(int handle, const void* buffer, size_t bytes, uint64_t offset);

}  // namespace TopoPlatform
}  // namespace Qel
