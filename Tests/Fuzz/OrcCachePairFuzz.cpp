// A tile's cache pair of the Oracle provider as its cached recordset reads
// it, on arbitrary input: byte 0 chooses the dataset type (points, 3D
// points, lines, regions, texts, CAD) and memory or file mode; bytes 1-4
// (little-endian) where the cache file ends and the index file begins; the
// rest is the two files, written to a private folder. An opened pair is
// walked: every entry, every record, each decoded through the geometry
// factory. Refused or served, never a read outside the files; what is held
// is bounded by the files' lengths.
//
//   bin/OrcCachePairFuzz -malloc_limit_mb=256 -max_total_time=180 OrcCachePairCorpus
#include "Geometry/QlGeoFactory.h"
#include "OrcEngine/QlOrcCacheReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

using namespace Qel;

namespace {

const std::string& Folder()
{
    static std::string folder;
    if (folder.empty()) {
        char name[] = "/tmp/orccachepairfuzzXXXXXX";
        if (mkdtemp(name))
            folder = std::string(name) + "/";
    }
    return folder;
}

bool Write(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 20) || Folder().empty())
        return 0;
    static const int types[] = {1, 101, 3, 5, 7, 35, 149, 2};
    const int type = types[data[0] & 7];
    const bool fileMode = (data[0] & 0x80) != 0;
    uint32_t split = 0;
    std::memcpy(&split, data + 1, 4);
    const size_t rest = size - 5;
    const size_t cacheSize = split % (rest + 1);
    const std::string cache = Folder() + "tile.ktg", index = Folder() + "tile.ktx";
    if (!Write(cache, data + 5, cacheSize) || !Write(index, data + 5 + cacheSize, rest - cacheSize))
        return 0;

    QlOrcCacheReader reader;
    if (!reader.Open(cache.c_str(), type, fileMode ? 0 : QlOrcCacheReader::MemoryLimit)) {
        if (reader.IsOpen() || reader.Count() != 0)
            std::abort();
        return 0;
    }
    const int entrySize = QlOrcCacheReader::EntrySize(QlOrcCacheReader::LayoutOf(type));
    if (static_cast<int64_t>(reader.Count()) * entrySize > static_cast<int64_t>(size))
        std::abort();  // more entries than the files hold
    for (int i = 0; i < reader.Count(); ++i) {
        QlOrcCacheEntry entry;
        if (!reader.Entry(i, entry))
            continue;
        const unsigned char* bytes = nullptr;
        uint32_t length = 0;
        if (!reader.Record(entry.m_nOffset, bytes, length))
            continue;
        if (length > reader.DataSize())
            std::abort();
        const int code = type == 149 ? entry.m_nGeoType : type == 3 ? 3 : type;
        if (length > 8)
            std::unique_ptr<QlGeometry>(
                QlGeoFactory::CreateGeometry(QlGeometry::Type(code), bytes, static_cast<int>(length)));
    }
    QlOrcCacheEntry outside;
    if (reader.Entry(-1, outside) || reader.Entry(reader.Count(), outside))
        std::abort();
    unlink(cache.c_str());
    unlink(index.c_str());
    return 0;
}
