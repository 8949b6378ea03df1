// The base library's only window on the operating system.
//
// Everything the base library needs of the platform (files, folders, modules,
// clocks, threads, the ANSI code page, ...) is reached through the functions
// declared here; the rest of the library calls only the system's own API.
// Internal header: not installed, not included by other libraries.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace Platform
}  // namespace Qel
