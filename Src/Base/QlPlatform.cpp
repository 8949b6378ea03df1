/*
 * Writes diagnostic text to standard error unless NDEBUG is defined, and raises SIGTRAP on
 * request.
 */
#include "QlPlatform.h"

#include <csignal>
#include <cstdio>

namespace Qel {
namespace Platform {

void DebugOutput(const char* text)
{
#ifndef NDEBUG
    if (text)
        std::fputs(text, stderr);
#else
    (void)text;
#endif
}

void Breakpoint()
{
    // Without a debugger or a handler, the signal ends the process.
    std::raise(SIGTRAP);
}

}  // namespace Platform
}  // namespace Qel
