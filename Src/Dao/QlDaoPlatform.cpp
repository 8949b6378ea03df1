/*
 * Wraps the system calls for testing, removing and exclusively creating a file, and for making and
 * checking password verifiers with the crypt library.
 */
#include "QlDaoPlatform.h"

#include <crypt.h>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Qel {

bool QlDaoPlatform::FileExists(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link whose target is missing counts as no file.
    return ::stat(path.c_str(), &st) == 0;
}

void QlDaoPlatform::RemoveFile(const std::string& path)
{
    ::unlink(path.c_str());
}

bool QlDaoPlatform::CreateExclusiveFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string QlDaoPlatform::MakeVerifier(const std::string& password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Null and 0 ask the library for its default method and cost and for random bytes of its own.
    if (!::crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
        return std::string();
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = ::crypt_r(password.c_str(), salt, data.get());
    // crypt marks a failure with a string that starts with '*'.
    if (!hash || hash[0] == '*')
        return std::string();
    return hash;
}

bool QlDaoPlatform::CheckVerifier(const std::string& password, const std::string& verifier)
{
    if (verifier.empty() || verifier[0] == '*')
        return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    // The verifier serves as the setting: crypt reads method and salt from its start and so
    // repeats the same computation.
    const char* hash = ::crypt_r(password.c_str(), verifier.c_str(), data.get());
    if (!hash || hash[0] == '*')
        return false;
    // Compared in full, without an early exit on the first difference.
    const size_t n = std::strlen(hash);
    unsigned char diff = n != verifier.size();
    for (size_t i = 0; i < n && i < verifier.size(); ++i)
        diff |= static_cast<unsigned char>(hash[i] ^ verifier[i]);
    return diff == 0;
}

}  // namespace Qel
