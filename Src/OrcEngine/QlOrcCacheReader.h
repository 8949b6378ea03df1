// QlOrcCacheReader: one tile's cache pair (QlOrcCacheFile.h) opened for
// reading. Every header field, the record count, each entry's offset and
// each record's size are checked against the lengths of the files before
// anything is read through them; a pair that does not hold together is
// refused as a whole, a record that lies outside the record area is
// refused by itself. Below the memory limit the cache file is mapped
// whole (memory mode); at or above it the file stays open and each record
// (a point's too) is read where it lies (file mode). The index file is
// mapped whole. Nothing is allocated beyond the files' own lengths.
#pragma once

#include "Base/QlString.h"
#include "OrcEngine/QlOrcCacheFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Qel {

// One record's entry: the quantised bounds, the ID, the offset of its
// record in the record area, its geometry type (CAD), and a point's
// quantised x, y and its z (3D points).
struct QlOrcCacheEntry {
    uint32_t m_nWest = 0;
    uint32_t m_nNorth = 0;
    uint32_t m_nEast = 0;
    uint32_t m_nSouth = 0;
    int32_t m_nID = 0;
    uint32_t m_nOffset = 0;
    int32_t m_nGeoType = 0;
    uint32_t m_nX = 0;
    uint32_t m_nY = 0;
    double m_dZ = 0;
};

class QlOrcCacheReader {
public:
    // The record area's bytes from which a tile is read from its file.
    static constexpr int64_t MemoryLimit = 20971520;

    enum Layout { NoLayout, PointLayout, Point3DLayout, IndexedLayout, IndexedCadLayout };
    // How a dataset type's entries are stored: points (1), 3D points (101,
    // 137) in the record area; lines, regions and texts (3, 4, 5, 7, 35,
    // 103, 155) by 24-byte entries; CAD (149) by 28-byte entries.
    static Layout LayoutOf(int datasetType);
    static int EntrySize(Layout layout);

    QlOrcCacheReader() = default;
    ~QlOrcCacheReader() { Close(); }
    QlOrcCacheReader(const QlOrcCacheReader&) = delete;
    QlOrcCacheReader& operator=(const QlOrcCacheReader&) = delete;

    // The pair of the cache path (ending in ".ktg"; the index beside it,
    // ".ktx") for the dataset type; false, nothing held, when a file cannot
    // be opened or read, a header field does not fit the files (the data
    // offset outside the cache file, a codec outside 1 to 4, a side or
    // scale that is not finite, the entries' offset outside the index
    // file), or the record count's entries or points pass their file.
    bool Open(const QlString& cachePath, int datasetType, int64_t memoryLimit = MemoryLimit);
    void Close();
    bool IsOpen() const { return m_layout != NoLayout; }

    const QlOrcCacheHeader& Header() const { return m_header; }
    int Count() const { return m_nCount; }
    bool InMemory() const { return m_handle < 0; }
    int64_t DataSize() const { return m_nDataSize; }

    // Entry i (0 <= i < Count) into entry: the fields of the layout, the
    // others kept. False when i is outside or the point cannot be read.
    bool Entry(int i, QlOrcCacheEntry& entry);
    // The record at the offset: its bytes, valid until the next call, and
    // their count. False when the size word or the bytes pass the record
    // area, or the file cannot be read.
    bool Record(uint32_t offset, const unsigned char*& bytes, uint32_t& size);

private:
    bool Load(const QlString& cachePath, int64_t memoryLimit);
    bool ReadData(int64_t at, void* data, size_t size);

    Layout m_layout = NoLayout;
    QlOrcCacheHeader m_header;
    int m_nCount = 0;
    int64_t m_nDataSize = 0;
    // The cache file in file mode, else -1.
    int m_handle = -1;
    // A record read from the file.
    // The two files mapped (the cache file in memory mode only), the record
    // area and the entries within them.
    const unsigned char* m_pMap = nullptr;
    size_t m_nMapSize = 0;
    const unsigned char* m_pIndexMap = nullptr;
    size_t m_nIndexMapSize = 0;
    const unsigned char* m_pData = nullptr;
    const unsigned char* m_pIndex = nullptr;
    std::vector<unsigned char> m_record;
};

}  // namespace Qel
