/*
 * Answers questions about disk space and folders through POSIX calls, turning a failed call into a
 * plain return value.
 */
#include "KdbPlatform.h"

#include <climits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Qel {

int64_t KdbPlatform::FreeBytes(const QlString& folder)
{
    struct statvfs info;
    if (::statvfs(folder.IsEmpty() ? "." : folder.Cstr(), &info) != 0)
        return -1;
    // f_bavail counts blocks open to unprivileged callers in units of f_frsize; the product is
    // unsigned and capped at INT64_MAX, so it never turns negative.
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

QlString KdbPlatform::CurrentFolder()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? QlString(buffer) : QlString(".");
}

bool KdbPlatform::IsFolder(const QlString& path)
{
    struct stat status;
    return ::stat(path.Cstr(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace Qel
