/*
 * Moves raw bytes through stdio streams opened in binary mode, each passed around as an opaque
 * pointer until XmlFileClose ends it.
 */
#include "QlPlatform.h"

#include <cstdio>

namespace Qel {
namespace Platform {

void* XmlFileOpen(const char* path, bool forWriting)
{
    return std::fopen(path, forWriting ? "wb" : "rb");
}

long long XmlFileRead(void* file, void* buffer, size_t size)
{
    FILE* f = static_cast<FILE*>(file);
    const size_t n = std::fread(buffer, 1, size, f);
    // A count of 0 is either the end or an error; ferror tells which.
    if (n == 0 && std::ferror(f))
        return -1;
    return static_cast<long long>(n);
}

bool XmlFileWrite(void* file, const void* buffer, size_t size)
{
    return std::fwrite(buffer, 1, size, static_cast<FILE*>(file)) == size;
}

bool XmlFileClose(void* file)
{
    return std::fclose(static_cast<FILE*>(file)) == 0;
}

}  // namespace Platform
}  // namespace Qel
