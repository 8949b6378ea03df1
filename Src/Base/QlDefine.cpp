/*
 * Implements the raw heap blocks, the assertion and trace output and the host queries. The block
 * functions hand the block back through their first argument and report success separately: a size
 * of 0 succeeds with a null block, so callers must test the result and not the pointer. The blocks
 * come from the C heap, so qlresize and qlfree accept a block from any of the allocating
 * functions.
 */
#include "QlDefine.h"

#include "QlPlatform.h"
#include "QlString.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Qel {

int qlmalloc(void** block, unsigned long size)
{
    *block = nullptr;
    if (size == 0)
        return 1;
    *block = std::malloc(size);
    return *block ? 1 : 0;
}

int qlcalloc(void** block, unsigned long size)
{
    *block = nullptr;
    if (size == 0)
        return 1;
    *block = std::calloc(1, size);
    return *block ? 1 : 0;
}

int qlresize(void** block, unsigned long size)
{
    if (size == 0) {
        std::free(*block);
        *block = nullptr;
        return 1;
    }
    // Kept apart from *block because a failed realloc leaves the old block allocated; the caller
    // still owns it.
    void* p = std::realloc(*block, size);
    if (!p)
        return 0;
    *block = p;
    return 1;
}

int qlmemdup(void** block, const void* source, unsigned long size)
{
    *block = nullptr;
    if (size == 0 || !source)
        return 1;
    *block = std::malloc(size);
    if (!*block)
        return 0;
    std::memcpy(*block, source, size);
    return 1;
}

void qlfree(void** block)
{
    if (*block) {
        std::free(*block);
        *block = nullptr;
    }
}

void qlassert(const char* expression, const char* file, unsigned int line)
{
    std::fprintf(stderr, "%s:%d: QLASSERT(%s) failed.\n", file, line, expression);
    std::fflush(stderr);
    Platform::Breakpoint();
}

void qltrace(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    QlString buffer;
    int size = static_cast<int>(std::strlen(format)) + 128;
    int written = 0;
    // Formats until the text fits. A 10-character format starts with room for 138; a result of 300
    // characters sets the size to 300 and the second pass succeeds.
    for (;;) {
        buffer.SetLength(size);
        va_list attempt;
        // vsnprintf uses up its argument list, so each pass needs a fresh copy.
        va_copy(attempt, args);
        written = std::vsnprintf(&buffer[0], static_cast<size_t>(size) + 1, format, attempt);
        va_end(attempt);
        if (written < 0)
            size *= 2;
        else if (written > size)
            size = written;
        else
            break;
    }
    va_end(args);
    buffer.SetLength(written);
    Platform::DebugOutput(buffer.Cstr());
}

bool qlisbigendian()
{
    const unsigned int one = 1;
    unsigned char first;
    // A little-endian host stores the 1 in the first byte, a big-endian host a 0.
    std::memcpy(&first, &one, 1);
    return first == 0;
}

double qlinfinitebig()
{
    return std::numeric_limits<double>::infinity();
}

const bool g_bBigEndian = qlisbigendian();

}  // namespace Qel
