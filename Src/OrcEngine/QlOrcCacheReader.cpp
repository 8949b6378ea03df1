/*
 * Opens a tile's cache pair, proves its header fields and counts against the file lengths, then
 * hands out entries and records by position or offset. Open picks the layout from the dataset type
 * and Load validates and maps the files, choosing between a mapped cache file and one kept open.
 * Entry and Record then work for either choice because ReadData hides the difference. A negative
 * m_handle means the data is mapped, and m_layout doubles as the open flag, so both are reset
 * together in Close.
 */
#include "OrcEngine/QlOrcCacheReader.h"

#include "OrcEngine/QlOrcPlatform.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Qel {

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// bytes 01 02 00 00 give 1 + 2 x 256 = 513. Each byte is widened before the shift because a byte
// of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t U32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

double F64(const unsigned char* p)
{
    // Low word first; the bits are copied into the double because p need not be aligned to 8, as
    // with the z at byte 12 of a 3D point.
    const uint64_t bits = uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Closes the handle unless released.
struct Handle {
    explicit Handle(int h) : handle(h) {}
    ~Handle()
    {
        if (handle >= 0)
            OrcPlatform::Close(handle);
    }
    int Release()
    {
        const int h = handle;
        // With -1 left behind the destructor closes nothing; the caller now owns h.
        handle = -1;
        return h;
    }
    int handle;
};


}  // namespace

QlOrcCacheReader::Layout QlOrcCacheReader::LayoutOf(int type)
{
    switch (type) {
    case 1:
        return PointLayout;
    case 101:
    case 137:
        return Point3DLayout;
    case 3:
    case 4:
    case 5:
    case 7:
    case 35:
    case 103:
    case 155:
        return IndexedLayout;
    case 149:
        return IndexedCadLayout;
    default:
        return NoLayout;
    }
}

// These sizes must agree with the byte positions that Entry reads: 12 is ID, x and y, 20 adds a
// double z, 24 is six u32 and 28 is seven.
int QlOrcCacheReader::EntrySize(Layout layout)
{
    switch (layout) {
    case PointLayout:
        return 12;
    case Point3DLayout:
        return 20;
    case IndexedLayout:
        return 24;
    case IndexedCadLayout:
        return 28;
    default:
        return 0;
    }
}

// Also cleans up after a Load that stopped half way, so each member is released on its own. The
// sizes are cleared only after Unmap has used them.
void QlOrcCacheReader::Close()
{
    if (m_handle >= 0)
        OrcPlatform::Close(m_handle);
    m_handle = -1;
    m_layout = NoLayout;
    m_nCount = 0;
    m_nDataSize = 0;
    OrcPlatform::Unmap(m_pMap, m_nMapSize);
    OrcPlatform::Unmap(m_pIndexMap, m_nIndexMapSize);
    m_pMap = m_pIndexMap = m_pData = m_pIndex = nullptr;
    m_nMapSize = m_nIndexMapSize = 0;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<unsigned char>().swap(m_record);
}

bool QlOrcCacheReader::Open(const QlString& cachePath, int datasetType, int64_t memoryLimit)
{
    Close();
    m_layout = LayoutOf(datasetType);
    if (m_layout == NoLayout)
        return false;
    // Load needs m_layout already set for the entry size, so on failure Close must put it back or
    // IsOpen would report true.
    if (!Load(cachePath, memoryLimit)) {
        Close();
        return false;
    }
    return true;
}

bool QlOrcCacheReader::Load(const QlString& cachePath, int64_t memoryLimit)
{
    const int n = cachePath.GetLength();
    if (n < 5 || cachePath.Right(4) != ".ktg")
        return false;
    int64_t size = 0;
    Handle cache(OrcPlatform::OpenOwnForRead(cachePath.Cstr(), size));
    if (cache.handle < 0 || size < QlOrcCacheHeader::Size)
        return false;
    unsigned char head[QlOrcCacheHeader::Size];
    if (OrcPlatform::ReadAt(cache.handle, 0, head, sizeof head) != sizeof head ||
        !m_header.FromBytes(head, sizeof head))
        return false;
    const QlOrcCacheHeader& h = m_header;
    // A data offset equal to the file size is accepted and leaves an empty record area. The limit
    // on the count keeps the cast to int below from turning negative.
    if (h.m_nDataOffset < QlOrcCacheHeader::Size || h.m_nDataOffset > size || h.m_nCodec < 1 || h.m_nCodec > 4 ||
        h.m_nRecordCount > 0x7fffffffu)
        return false;
    for (double side : {h.m_dLeft, h.m_dTop, h.m_dRight, h.m_dBottom, h.m_dXScale, h.m_dYScale})
        if (!std::isfinite(side))
            return false;
    m_nDataSize = size - h.m_nDataOffset;
    m_nCount = static_cast<int>(h.m_nRecordCount);
    // Held in 64 bits because the largest count times 28 is about 60 billion.
    const int64_t entry = EntrySize(m_layout);
    const bool points = m_layout == PointLayout || m_layout == Point3DLayout;
    if (points && static_cast<int64_t>(m_nCount) * entry > m_nDataSize)
        return false;

    if (!points) {
        const QlString indexPath = cachePath.Left(n - 4) + ".ktx";
        int64_t indexSize = 0;
        Handle index(OrcPlatform::OpenOwnForRead(indexPath.Cstr(), indexSize));
        if (index.handle < 0 || indexSize < QlOrcCacheIndexHeader::Size)
            return false;
        unsigned char bytes[QlOrcCacheIndexHeader::Size];
        if (OrcPlatform::ReadAt(index.handle, 0, bytes, sizeof bytes) != sizeof bytes)
            return false;
        const int64_t first = U32(bytes + 8);
        // Compares with the space left after first: ten CAD entries from byte 512 need 280 bytes,
        // so the index must hold at least 792.
        if (first < QlOrcCacheIndexHeader::Size || first > indexSize ||
            static_cast<int64_t>(m_nCount) * entry > indexSize - first)
            return false;
        // Without records there is nothing to map; m_pIndex stays null and Entry refuses any index
        // before using it.
        if (m_nCount > 0) {
            m_nIndexMapSize = static_cast<size_t>(indexSize);
            m_pIndexMap = OrcPlatform::MapForRead(index.handle, m_nIndexMapSize);
            if (!m_pIndexMap)
                return false;
            m_pIndex = m_pIndexMap + first;
        }
    }
    if (m_nDataSize < memoryLimit) {
        m_nMapSize = static_cast<size_t>(size);
        m_pMap = OrcPlatform::MapForRead(cache.handle, m_nMapSize);
        if (!m_pMap)
            return false;
        m_pData = m_pMap + h.m_nDataOffset;
    } else {
        // Takes the handle out of the guard, which would otherwise close it when Load returns. In
        // the mapped case the guard does close it, and only the mapping is used from then on.
        m_handle = cache.Release();
    }
    return true;
}

bool QlOrcCacheReader::ReadData(int64_t at, void* data, size_t size)
{
    // Subtracting avoids an overflow of at + size, and an at beyond the area gives a negative
    // remainder that refuses even a size of 0.
    if (at < 0 || static_cast<int64_t>(size) > m_nDataSize - at)
        return false;
    if (m_handle < 0) {
        std::memcpy(data, m_pData + at, size);
        return true;
    }
    return OrcPlatform::ReadAt(m_handle, m_header.m_nDataOffset + at, data, size) == size;
}

bool QlOrcCacheReader::Entry(int i, QlOrcCacheEntry& e)
{
    if (!IsOpen() || i < 0 || i >= m_nCount)
        return false;
    const size_t size = static_cast<size_t>(EntrySize(m_layout));
    if (m_layout == PointLayout || m_layout == Point3DLayout) {
        unsigned char p[20];
        if (!ReadData(static_cast<int64_t>(i) * static_cast<int64_t>(size), p, size))
            return false;
        e.m_nID = static_cast<int32_t>(U32(p));
        e.m_nX = U32(p + 4);
        e.m_nY = U32(p + 8);
        if (m_layout == Point3DLayout) {
            e.m_dZ = F64(p + 12);
        } else {
            // A 2D point has no stored rectangle, so its bounds collapse onto the point.
            e.m_nWest = e.m_nEast = e.m_nX;
            e.m_nNorth = e.m_nSouth = e.m_nY;
        }
        return true;
    }
    // Needs no length check here: Load has shown that all m_nCount entries fit in the index file.
    const unsigned char* p = m_pIndex + static_cast<size_t>(i) * size;
    e.m_nWest = U32(p);
    e.m_nNorth = U32(p + 4);
    e.m_nEast = U32(p + 8);
    e.m_nSouth = U32(p + 12);
    e.m_nID = static_cast<int32_t>(U32(p + 16));
    e.m_nOffset = U32(p + 20);
    if (m_layout == IndexedCadLayout)
        e.m_nGeoType = static_cast<int32_t>(U32(p + 24));
    return true;
}

bool QlOrcCacheReader::Record(uint32_t offset, const unsigned char*& bytes, uint32_t& size)
{
    bytes = nullptr;
    size = 0;
    if (!IsOpen() || m_layout == PointLayout || m_layout == Point3DLayout)
        return false;
    unsigned char word[4];
    if (!ReadData(offset, word, 4))
        return false;
    const uint32_t n = U32(word);
    const int64_t at = static_cast<int64_t>(offset) + 4;
    // The size word comes from the file, so it is checked before any allocation. With 110 bytes of
    // data and an offset of 100, the bytes start at 104 and n may be at most 6.
    if (static_cast<int64_t>(n) > m_nDataSize - at)
        return false;
    if (m_handle < 0) {
        bytes = m_pData + at;
    } else {
        try {
            // The buffer only grows and is reused by the next record, so its size can exceed n;
            // the caller must go by the returned size.
            if (m_record.size() < n)
                m_record.resize(n);
        } catch (std::bad_alloc&) {
            return false;
        }
        if (!ReadData(at, m_record.data(), n))
            return false;
        bytes = m_record.data();
    }
    size = n;
    return true;
}

}  // namespace Qel
