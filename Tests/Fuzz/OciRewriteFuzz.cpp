// Rewrites arbitrary statement texts for the server, in GB18030 or UTF-8 as
// the first byte says: no crash, and a text that is not refused keeps every
// literal of the input unchanged and in order (among those the rewriting adds).
#include "OrcEngine/Oci/QlOciRewrite.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The non-empty literals of a text, read with the rewriting's own tokens:
// quoted names, comments and (in GB18030) two-byte characters skipped.
std::vector<std::string> OciFuzzLiterals(const std::string& s, bool gb18030)
{
    std::vector<std::string> found;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\'') {
            size_t j = i + 1;
            while (j < n && !(s[j] == '\'' && (j + 1 >= n || s[j + 1] != '\'')))
                j += s[j] == '\'' ? 2 : 1;
            if (j >= n)
                return found;
            if (j > i + 1)
                found.push_back(s.substr(i, j + 1 - i));
            i = j + 1;
        } else if (c == '"') {
            const size_t j = s.find('"', i + 1);
            if (j == std::string::npos)
                return found;
            i = j + 1;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            const size_t j = s.find('\n', i);
            i = j == std::string::npos ? n : j;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t j = s.find("*/", i + 2);
            i = j == std::string::npos ? n : j + 2;
        } else if (gb18030 && c >= 0x80) {
            i += 2;
        } else {
            ++i;
        }
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool gb18030 = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Qel::Oci::QlOciRewritten r = Qel::Oci::RewriteStatement(text, gb18030);
    if (r.error != 0 || r.passwordChange)
        return 0;
    const std::vector<std::string> in = OciFuzzLiterals(text, gb18030);
    const std::vector<std::string> out = OciFuzzLiterals(r.text, gb18030);
    size_t at = 0;
    for (const std::string& literal : out)
        if (at < in.size() && literal == in[at])
            ++at;
    if (at != in.size())
        __builtin_trap();
    return 0;
}
