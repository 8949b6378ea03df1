// The Oracle provider's window on the operating system: the file calls of
// the local cache files that the base library's helpers do not offer
// (private folders, exclusive creation without following links, reads of
// own regular files only, writes at an offset). Internal to the provider.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qel {
namespace OrcPlatform {

// The effective user's number.
unsigned int UserId();
int ProcessId();

// Makes sure path (no trailing separator needed) is a folder that can take
// the cache files. A missing folder is created with mode 0700. With
// mustBePrivate the folder must be no symbolic link and belong to the
// effective user; group and other bits found on it are cleared. False when
// the folder cannot be made or may not be used.
bool PrepareFolder(const char* path, bool mustBePrivate);

// Creates a new file for writing (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600):
// the handle, -1 when the name is taken (also by a link) or on any failure;
// taken is set when the name exists.
int CreateExclusive(const char* path, bool& taken);
// Opens for reading a regular file of the effective user, never through a
// symbolic link: the handle and the file's size, -1 otherwise.
int OpenOwnForRead(const char* path, int64_t& size);
// True when every byte was written at the offset.
bool WriteAt(int handle, int64_t offset, const void* data, size_t size);
// Reads until size bytes came or the file ends: the bytes read.
size_t Read(int handle, void* data, size_t size);
// The same from an offset, the file position left alone.
size_t ReadAt(int handle, int64_t offset, void* data, size_t size);
// The first size bytes of a file mapped for reading (a private mapping,
// its pages brought in at once); null when size is 0 or on failure. Given
// back with Unmap. The caller's own files only, which are replaced by
// renaming and never cut short in place: a mapped file that shrank would
// fault on the bytes it lost.
const unsigned char* MapForRead(int handle, size_t size);
void Unmap(const unsigned char* data, size_t size);
// False when closing reports an error (a write may have been lost).
bool Close(int handle);
// Replaces to (a file or a link; a link is never followed) by from.
bool Rename(const char* from, const char* to);
// Removes the name (a link itself, not what it points to); true also when
// there was none.
bool Remove(const char* path);
// Something (a file, a folder, a link) has that name.
bool NameExists(const char* path);

}  // namespace OrcPlatform
}  // namespace Qel
