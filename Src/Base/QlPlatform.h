// The base library's only window on the operating system.
//
// Everything the base library needs of the platform (files, folders, modules,
// clocks, threads, the ANSI code page, ...) is reached through the functions
// declared here; the rest of the library calls only the system's own API.
// Internal header: not installed, not included by other libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Qel {
namespace Platform {

// ---- Diagnostics (QlPlatform.cpp) -----------------------------------------

// Debugger output sink of qltrace: standard error in debug builds, nothing
// otherwise.
void DebugOutput(const char* text);

// Stops an attached debugger (raises SIGTRAP).
void Breakpoint();

// ---- Numbers in the C locale (QlPlatformLocale.cpp) ----------------------

// strtod in the C locale, whatever the process locale.
double StrToDouble(const char* text, char** end);

// While alive, the calling thread formats numbers in the C locale.
class CNumericScope {
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    void* m_previous;
};

// ---- Charset conversion (QlPlatformCodec.cpp) -----------------------------

// The handle value of no open converter (all bits set).
inline void* NoConverter() { return reinterpret_cast<void*>(~uintptr_t(0)); }

// Opens a converter between two converter names (iconv); NoConverter() when
// the pair is not offered.
void* ConverterOpen(const char* to, const char* from);
void ConverterClose(void* converter);

// One conversion call over the whole input into the whole output buffer.
// Returns the bytes written; inputLeft receives the input bytes not consumed.
size_t ConverterRun(void* converter, const char* input, size_t inputLength, char* output,
                    size_t outputSize, size_t& inputLeft);

// ---- Modules and system queries (QlPlatformModule.cpp) --------------------

void* ModuleLoad(const char* path);
void* ModuleSymbol(void* module, const char* name);
bool ModuleFree(void* module);

// Full path of the executable file of the process; empty when unknown.
std::string ExecutablePath();
// Full path of the loaded shared object whose file name is fileName
// ("libVrBase200.so"), or fileName with a version after it, as the loader
// names a library by its SONAME ("libVrBase200.so.2"); empty when none such
// is loaded.
std::string LoadedModulePath(const std::string& fileName);

// Names of the regular files of a folder that end in suffix, in the order
// the folder listing gives them. False when the folder cannot be read.
bool ListFilesWithSuffix(const std::string& folder, const std::string& suffix,
                         std::vector<std::string>& names);

int ProcessId();

// The ANSI code page of the process; 0 until it is set.
int AnsiCodePage();
void SetAnsiCodePage(int codePage);

// Physical memory and swap in bytes.
struct MemoryFigures {
    uint64_t availablePhysical;
    uint64_t totalPhysical;
    uint64_t availableSwap;
    uint64_t totalSwap;
};
bool QueryMemory(MemoryFigures& figures);

// Milliseconds of a monotonic clock.
uint64_t TickMilliseconds();

// ---- Threads (QlPlatformThread.cpp) ---------------------------------------

// Recursive mutex.
void* MutexCreate();
void MutexDestroy(void* mutex);
void MutexLock(void* mutex);
bool MutexTryLock(void* mutex);
void MutexUnlock(void* mutex);

// Counting semaphore (sem_t); any thread may post.
void* SemaphoreCreate(unsigned int initial);
void SemaphoreDestroy(void* semaphore);
void SemaphoreWait(void* semaphore);
bool SemaphoreTryWait(void* semaphore);
bool SemaphorePost(void* semaphore);

// A group of events that threads wait on together, each auto-reset (a set
// wakes one waiter and clears itself) or manual-reset (stays set until reset).
void* EventsCreate(bool manualReset0, bool manualReset1);
void EventsDestroy(void* events);
void EventsSet(void* events, int index);
void EventsReset(void* events, int index);
// Waits until one of the events is set: its index (the lowest one set), or -1
// when timeoutMs (negative: no limit) ran out.
int EventsWaitAny(void* events, long timeoutMs);

// A thread running body(arg). An exception escaping body ends the thread with
// 0xFFFFFFFF. Returns the thread's handle, null when it cannot be created.
void* ThreadCreate(unsigned long stackSize, unsigned int (*body)(void*), void* arg);
// Waits for the thread's end, gives its exit code and frees the handle.
bool ThreadJoin(void* thread, unsigned int& exitCode);
// Lets the thread free its resources itself when it ends; frees the handle.
void ThreadDetach(void* thread);
// Level: -15 idle, -2 lowest, -1 below normal, 0 normal, +1 above normal,
// +2 highest. False when the system refuses (raising needs privilege).
bool ThreadSetLevel(void* thread, int level);
// The level, or a value outside those levels for any other system setting;
// false when it cannot be read.
bool ThreadGetLevel(void* thread, int& level);
[[noreturn]] void ThreadExit(unsigned int exitCode);
void ThreadYield();
void ThreadSleepMilliseconds(unsigned long ms);
// The kernel's id of the calling thread.
unsigned int ThreadCurrentId();
// Nanoseconds since 1970-01-01 00:00 UTC, in steps of 100 ns.
unsigned long long SystemTimeNanoseconds();

// ---- Low-level file I/O (QlPlatformFileIo.cpp) ----------------------------

// How FileOpen opens a file (always binary, 64-bit offsets).
enum FileOpenMode {
    FileOpenRead = 0,       // read only
    FileOpenTruncate = 1,   // read and write; created (rw for all, less umask) or truncated
    FileOpenReadWrite = 2   // read and write; created when missing, never truncated
};

// A file handle, or -1 when the file cannot be opened.
int FileOpen(const char* path, FileOpenMode mode);
// False when closing reports an error (a write may have been lost).
bool FileClose(int handle);
// Reads until size bytes came, the file ends or an error occurs; returns the
// bytes read (fewer than size at the end of the file or on an error).
size_t FileRead(int handle, void* data, size_t size);
// Writes until all size bytes went or an error occurs; returns the bytes written.
size_t FileWrite(int handle, const void* data, size_t size);
// Positions the file (whence 0 begin, 1 current, 2 end); the new offset, or -1.
int64_t FileSeek(int handle, int64_t offset, int whence);
// The file's size in bytes, or -1.
int64_t FileSize(int handle);

// ---- Clock (QlPlatformTime.cpp) -------------------------------------------

// Seconds since 1970-01-01 00:00 UTC.
int64_t CurrentSeconds();
// Local calendar fields of seconds since 1970 (localtime_r): year (full),
// month 1-12, day 1-31, hour, minute, second. False when not convertible.
struct LocalFields {
    int year, month, day, hour, minute, second;
};
bool LocalTime(int64_t seconds, LocalFields& fields);

// ---- Files and folders (QlPlatformFs.cpp) ---------------------------------

// Times in seconds since 1970-01-01 00:00 UTC; sizes in bytes (64-bit).
struct PathStatus {
    int64_t createTime;  // birth time where the file system keeps it, else the modification time
    int64_t accessTime;
    int64_t modifyTime;
    int64_t size;
    bool isFolder;
};
bool GetPathStatus(const char* path, PathStatus& status);

// The entries of a folder except "." and "..", in the order the system gives
// them; isFolder follows symbolic links. False when the folder cannot be read.
struct FolderEntry {
    std::string name;
    bool isFolder;
};
bool ListFolder(const char* folder, std::vector<FolderEntry>& entries);

bool RemoveFile(const char* path);
bool RenamePath(const char* from, const char* to);
// Copies content and permission bits; with failIfExists an existing target
// fails. Copying a file onto itself fails.
bool CopyFile(const char* source, const char* target, bool failIfExists);
bool MakeFolder(const char* path);
bool RemoveFolder(const char* path);
// Creates path exclusively (O_CREAT|O_EXCL, mode 0600): 1 created, 0 it
// exists already, -1 any other failure.
int CreateNewFile(const char* path);
// The temporary folder with a trailing "/"; empty when unknown.
std::string TemporaryFolder();

// ---- XML file access (QlPlatformXml.cpp) ----------------------------------

// The C runtime's binary stream functions under QlMarkup's Load and Save.
// Null when the file cannot be opened ("rb"; "wb" creates or truncates).
void* XmlFileOpen(const char* path, bool forWriting);
// Bytes read, 0 at the end of the file, -1 on a read error.
long long XmlFileRead(void* file, void* buffer, size_t size);
// True when every byte was written.
bool XmlFileWrite(void* file, const void* buffer, size_t size);
// False when buffered bytes could not be written.
bool XmlFileClose(void* file);

}  // namespace Platform
}  // namespace Qel
