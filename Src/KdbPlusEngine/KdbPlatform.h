// KdbPlatform: the file database's calls of the operating system.
#pragma once

#include <cstdint>

#include "Base/QlString.h"

namespace Qel {

struct KdbPlatform {
    // Bytes of the file system holding folder that the caller may still
    // use; -1 when it cannot be told.
    static int64_t FreeBytes(const QlString& folder);
    // The process's current folder ("." when it cannot be told).
    static QlString CurrentFolder();
    // True when path names a folder.
    static bool IsFolder(const QlString& path);
};

}  // namespace Qel
