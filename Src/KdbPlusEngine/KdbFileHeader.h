// KdbFileHeader: the 16 bytes that open every logical file of the file
// database: four ASCII characters naming the file's kind, then version, flag
// and count as little-endian u32.
#pragma once

#include <cstdint>

namespace Qel {

class KdbReader;
class KdbWriter;

struct KdbFileHeader {
    static constexpr unsigned int Size = 16;
    // The two versions the file database writes.
    static constexpr uint32_t BaseVersion = 2001999;
    static constexpr uint32_t DatasetVersion = 5002003;

    char magic[4] = {0, 0, 0, 0};
    uint32_t version = BaseVersion;
    uint32_t flag = 0;
    uint32_t count = 0;

    // {0, 2001999, 0, 0}: a header that is only read.
    KdbFileHeader() = default;
    // magic gives its first four characters (fewer are padded with zeros).
    KdbFileHeader(const char* magic, uint32_t version, uint32_t flag, uint32_t count);

    // The headers of the files the data source and its datasets keep.
    static KdbFileHeader SourceInfo();              // "KdbInfo"/"Info"
    static KdbFileHeader DatasetInfo();             // a dataset's "Info"
    static KdbFileHeader Metadata(uint32_t count);  // count: description entries
    static KdbFileHeader Geometry(uint32_t count);  // count: objects
    static KdbFileHeader IndexTree();               // two blocks follow
    static KdbFileHeader Index(uint32_t count);     // count: index entries

    bool HasMagic(const char* text) const;

    void Save(unsigned char* out) const;
    void Load(const unsigned char* in);
    // False, logged, when fewer than 16 bytes are left.
    bool Read(KdbReader& in);
    void Write(KdbWriter& out) const;
};

}  // namespace Qel
