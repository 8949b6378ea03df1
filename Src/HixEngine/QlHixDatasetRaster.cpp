/*
 * Serves single tiles of one tier to the raster base as image blocks. LoadBlock turns a row and
 * column into an index entry, ReadTile fetches the coded record found there, and the base decodes
 * it into a new block that then gets its map bounds. The tier, its index and the file belong to
 * the data source, so a dataset must not be used after that has closed. Tier 0's dataset also owns
 * the datasets of the further tiers.
 */
#include "QlHixDatasetRaster.h"

#include "QlHixDataSource.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

namespace Qel {

QlHixDatasetRaster::QlHixDatasetRaster(QlHixDataSource* owner, HixTier* tier, int id)
    : m_pOwner(owner), m_pTier(tier)
{
    m_nID = id;
    m_bOpen = 0;
    m_pDataSource = owner;
}

QlHixDatasetRaster::~QlHixDatasetRaster()
{
    // Close goes through the pyramid list to release blocks, so it must run before those datasets
    // are deleted.
    Close();
    if (m_pyramidDatasets.GetSize() > 0)
        ReleasePyramidDatasets();
}

bool QlHixDatasetRaster::Take(const QlDatasetRasterInfo& info)
{
    m_info = info;
    // The palette is held twice, in the info record and in this colour table.
    m_colorTable.SetSize(info.m_colorset.GetSize());
    for (int i = 0; i < info.m_colorset.GetSize(); ++i)
        m_colorTable.SetColor(i, static_cast<int>(info.m_colorset[i]));
    // The raster base keeps the stored block counts only when they are the
    // ones it computes from the size and side.
    if (!ValidateInfo() || m_info.m_nColBlockCount != info.m_nColBlockCount ||
        m_info.m_nRowBlockCount != info.m_nRowBlockCount)
        return false;
    m_bModified = 0;
    return true;
}

QlTime QlHixDatasetRaster::GetDateLastUpdated()
{
    return QlTime(0.0);
}

QlTime QlHixDatasetRaster::GetDateCreated()
{
    return QlTime(0.0);
}

unsigned char QlHixDatasetRaster::Open()
{
    if (m_bOpen)
        return 1;
    // Takes the palette afresh from the owner, as LoadBlock hands this colour set to each block it
    // creates.
    if (m_pOwner)
        m_info.m_colorset = m_pOwner->Palette();
    m_blocks.SetDataset(this, 1);
    m_bOpen = 1;
    return 1;
}

void QlHixDatasetRaster::Close()
{
    if (!m_bOpen)
        return;
    ReleaseAllBlock();
    // The pyramid datasets only drop their blocks here; they stay in the list, so the dataset can
    // be opened again.
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        if (auto* tier = static_cast<QlDatasetRaster*>(m_pyramidDatasets[i]))
            tier->ReleaseAllBlock();
    m_blocks.ReleaseBlocks();
    m_bOpen = 0;
}

void QlHixDatasetRaster::ReleaseAllBlock()
{
    if (m_pDataSource)
        m_blocks.ReleaseBlocks();
}

bool QlHixDatasetRaster::ReleasePyramidDatasets()
{
    for (int i = 0; i < m_pyramidDatasets.GetSize(); ++i)
        delete m_pyramidDatasets[i];
    m_pyramidDatasets.RemoveAll();
    return true;
}

bool QlHixDatasetRaster::ReadTile(int64_t offset, QlArray<unsigned char>& bytes) const
{
    const HixFile& file = m_pOwner->File();
    unsigned char count[4];
    if (!file.ReadAt(offset, count, sizeof count))
        return false;
    // The count is unsigned and widened to 64 bits, so a value above 2^31 stays positive and fails
    // the limits. With 196608 bytes to a block, the largest record accepted is 397312 bytes.
    const int64_t n = HixBytes::U32(count);
    if (n <= 0 || n > INT_MAX || n > QlHixDataSource::MaxTileRecord(GetBlockByteSize()) || !file.Holds(offset + 4, n))
        return false;
    // The read fills the bytes whole, or the tile is refused.
    try {
        bytes.SetSizeUninitialized(static_cast<int>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return file.ReadAt(offset + 4, bytes.GetData(), n);
}

// Answers a new block that is not kept here, or null when the position, the index entry, the
// record or the decoding fails.
QlImgBlock* QlHixDatasetRaster::LoadBlock(int row, int col)
{
    if (!m_pOwner || !m_pTier || !m_pTier->index || row < 0 || col < 0 || row >= m_info.m_nRowBlockCount ||
        col >= m_info.m_nColBlockCount)
        return nullptr;
    const int side = m_info.m_nBlockSize;
    const int byteSize = GetBlockByteSize();
    if (side <= 0 || byteSize <= 0)
        return nullptr;
    // Entries lie row by row: with 5 columns, row 2 and column 3 give entry 13, at byte 208.
    const int64_t entry = (int64_t(row) * m_info.m_nColBlockCount + col) * HixTileEntry::Size;
    if (entry + HixTileEntry::Size > m_pTier->indexSize)
        return nullptr;
    QlArray<unsigned char> bytes;
    if (!ReadTile(HixTileEntry::RecordOffset(m_pTier->index + entry), bytes))
        return nullptr;

    auto* block = new (std::nothrow) QlImgBlock;
    if (!block)
        return nullptr;
    // Tiles on the right and bottom edges are only partly filled: at width 1000 and side 256,
    // column 3 has 1000 - 768 = 232 valid pixels. The block itself still has the full side.
    const int validWidth = static_cast<int>(std::min<int64_t>(int64_t(m_info.m_nWidth) - int64_t(col) * side, side));
    const int validHeight =
        static_cast<int>(std::min<int64_t>(int64_t(m_info.m_nHeight) - int64_t(row) * side, side));
    block->Create(m_info.m_nPixelFormat, row, col, row * side, col * side, side, side,
                  QlSize(validWidth, validHeight), &m_info.m_colorset, 0, byteSize / side);
    if (!DecodeBlock(block, bytes.GetData(), bytes.GetSize())) {
        delete block;
        return nullptr;
    }
    const QlRect2D& b = m_info.m_bounds;
    // Map units per pixel. Rows count downwards from the top while map y grows upwards, so row
    // offsets are subtracted from b.top; the bounds cover only the valid pixels.
    const double w = b.Width() / m_info.m_nWidth, h = b.Height() / m_info.m_nHeight;
    QlRect2D bounds;
    bounds.left = b.left + double(col) * side * w;
    bounds.right = bounds.left + validWidth * w;
    bounds.top = b.top - double(row) * side * h;
    bounds.bottom = bounds.top - validHeight * h;
    bounds.Normalize();
    block->SetBounds(bounds);
    block->SetModifiedFlag(0);
    return block;
}

}  // namespace Qel
