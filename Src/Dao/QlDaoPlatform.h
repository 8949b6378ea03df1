// QlDaoPlatform: the database layer's calls on the system beyond SQLite:
// file tests and the crypt(3) password verifiers.
#pragma once

#include <string>

namespace Qel {

class QlDaoPlatform {
public:
    static bool FileExists(const std::string& path);
    static void RemoveFile(const std::string& path);
    // Makes an empty file, mode 0600, that did not exist and is no link;
    // false when there was one or it cannot be made.
    static bool CreateExclusiveFile(const std::string& path);
    // A verifier of the password in crypt(3)'s form, with a fresh salt of
    // the library's preferred method; empty when none can be made.
    static std::string MakeVerifier(const std::string& password);
    // Whether password matches a verifier made by MakeVerifier.
    static bool CheckVerifier(const std::string& password, const std::string& verifier);
};

}  // namespace Qel
