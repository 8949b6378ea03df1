// KdbSaveStamp: the save stamp a file database keeps in its compound file,
// the logical file "KdbInfo"/"SaveStamp": the file header {"VnSS", 2001999,
// 1, 0}, the stamp as little-endian u64 and the 16-byte token that names the
// database. Each save counts the stamp up and commits it to the attribute
// database first, so that the two files can be told to belong together and
// to stand at the same save.
#pragma once

#include <cstdint>
#include <vector>

namespace Qel {

class QlFolder;

struct KdbSaveStamp {
    static constexpr unsigned int TokenSize = 16;
    static constexpr unsigned int Size = 16 + 8 + TokenSize;
    static const char* const FileName;

    uint64_t stamp = 0;
    std::vector<unsigned char> token;

    // A token of fresh random bytes.
    static std::vector<unsigned char> NewToken();
    // From the file in folder: false when there is none; false, logged,
    // when it is not a stamp file.
    bool Read(QlFolder& folder, bool& present);
    // Creates or rewrites the file; false when it cannot be made.
    bool Write(QlFolder& folder) const;
};

}  // namespace Qel
