/*
 * Reads and writes the pixels of a raster cut into square blocks, and converts between map
 * coordinates, pixels and cells. A pixel or line access finds its block through CachedBlock, which
 * takes it from m_blocks or has LoadBlock fetch it; written values go into that cached block.
 * Encoding and decoding turn blocks into stored bytes and back, on several threads when given
 * many. The setters of the record change m_info and raise m_bModified, and SaveInfo has to follow.
 * ValidateInfo fills in the block counts on which the numbering of the blocks rests.
 */
#include "QlDatasetRaster.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeometry.h"
#include "QlRecordset.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

namespace Qel {

namespace {

const int kMsgCannotOpen = 24006;
const int kMsgExtremumCannotOpen = 24182;
const int kMsgRowOutside = 24344;
const int kMsgColumnOutside = 24345;
const int kMsgEcwScanline = 24346;
const int kMsgNegativeBlock = 24460;
const int kMsgNegativeBlockPos = 24462;
const int kMsgNoBlockData = 29312;
const int kMsgAppendPixelSize = 29097;
const int kMsgAppendFormat = 29181;
const int kMsgAppendApart = 29768;
const int kMsgAppendTargetClosed = 30032;
const int kMsgAppendSourceClosed = 30128;
const int kMsgAppendNoSource = 30129;
const int kMsgBadRecord = 30180;
const int kMsgNoPixelNumber = 30181;
const int kMsgShortLine = 30182;
const int kMsgBadBlock = 30183;
const int kMsgEncodeFailed = 30185;

// How close a value must be to the no-value to count as it. The tolerance is absolute, so for a
// huge no-value such as -1e30 only the very same double matches.
const double kTolerance = 1e-10;

// A double as an int: only a finite number within the range of int, cut
// toward zero.
bool ToInt(double value, int& out)
{
    // The range is tested before the cast, because casting a double that does not fit into int is
    // undefined. The test sees the uncut value: 2147483647.5 is refused, so callers that want it
    // cut first apply trunc themselves. out keeps its value on failure.
    if (!std::isfinite(value) || value < static_cast<double>(INT_MIN) || value > static_cast<double>(INT_MAX))
        return false;
    out = static_cast<int>(value);
    return true;
}

// (bits · pixels + 7) / 8 in 64 bits.
int64_t PackedBytes(PixelFormat format, int64_t pixels)
{
    // Adding 7 rounds up to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes, 5 pixels
    // of 4 bits take 27 / 8 = 3.
    return (static_cast<int64_t>(QlToolkit::GetBitCount(format)) * pixels + 7) / 8;
}

bool IsSubByte(PixelFormat format)
{
    return format == IPF_MONO || format == IPF_FBIT;
}

// A pixel of a 1- or 4-bit line: the first pixel in the high bits.
int LinePixel(const QlImgScanline& line, PixelFormat format, int x)
{
    // Pixel 10 of a 1-bit line is bit 7 - 2 = 5 of byte 1; pixel 3 of a 4-bit line is the low half
    // of byte 1. x is not checked against the width of the line.
    const unsigned char* data = line.GetData();
    if (format == IPF_MONO)
        return (data[x / 8] >> (7 - x % 8)) & 1;
    return x % 2 ? data[x / 2] & 0x0F : data[x / 2] >> 4;
}

void SetLinePixel(QlImgScanline& line, PixelFormat format, int x, int value)
{
    // Replaces only the bits of the one pixel, so its neighbours in the same byte survive. For 1
    // bit, x = 10 gives the mask 0x80 >> 2 = 0x20 and any value but 0 sets it; for 4 bits only the
    // low half of value is kept.
    unsigned char* data = line.GetData();
    if (format == IPF_MONO) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (x % 8));
        data[x / 8] = static_cast<unsigned char>(value ? data[x / 8] | mask : data[x / 8] & ~mask);
    } else if (x % 2) {
        data[x / 2] = static_cast<unsigned char>((data[x / 2] & 0xF0) | (value & 0x0F));
    } else {
        data[x / 2] = static_cast<unsigned char>((data[x / 2] & 0x0F) | ((value & 0x0F) << 4));
    }
}

unsigned int SwapRedBlue(unsigned int colour)
{
    // QlRGB takes red first, so handing it blue first exchanges the two; doing it twice gives the
    // colour back. The 4- and 8-bit palettes hold their entries this way round, as GetPixel and
    // SetPixel both assume.
    return QlRGB(QlBLUEVAL(colour), QlGREENVAL(colour), QlREDVAL(colour));
}

}  // namespace

// m_bGeorefReady starts at 0, so the first GetPixelSize works out the pixel size from the record
// as it stands by then.
QlDatasetRaster::QlDatasetRaster()
    : m_blocks(this), m_pClipRegion(nullptr), m_bGeorefReady(0), m_mutex(false), m_pParentDataset(nullptr),
      m_pBlockBuffer(nullptr), m_nBlockBufferSize(0), m_nBackColor(QlRGB(255, 255, 255)),
      m_nTransparentColor(QlRGB(255, 255, 255)), m_bBackColorSet(0), m_bTransparent(0), m_bDisplayReserved(0)
{
    m_blocks.SetDataset(this, 0);
}

QlDatasetRaster::~QlDatasetRaster()
{
    // The buffer comes from calloc in PrepareBuffer and so goes back through free, while the clip
    // region was made with new.
    std::free(m_pBlockBuffer);
    delete m_pClipRegion;
}

// ---- The slots of QlDataset ------------------------------------------------------

QlDataset::DatasetType QlDatasetRaster::GetType() const { return m_info.m_nType; }
QlString QlDatasetRaster::GetName() { return m_info.m_strName; }
double QlDatasetRaster::GetMinZ() { return m_info.m_dMinZ; }
double QlDatasetRaster::GetMaxZ() { return m_info.m_dMaxZ; }

void QlDatasetRaster::SetMinZ(double z)
{
    m_info.m_dMinZ = z;
    m_bModified = 1;
}

void QlDatasetRaster::SetMaxZ(double z)
{
    m_info.m_dMaxZ = z;
    m_bModified = 1;
}

const QlRect2D& QlDatasetRaster::GetBounds() const { return m_info.m_bounds; }

void QlDatasetRaster::SetBounds(const QlRect2D& bounds)
{
    m_info.m_bounds = bounds;
    m_bModified = 1;
}

QlDataCodec::CodecType QlDatasetRaster::GetCodecType() { return m_info.m_nCodecType; }

void QlDatasetRaster::SetCodecType(QlDataCodec::CodecType codec)
{
    m_info.m_nCodecType = codec;
    m_bModified = 1;
}

int QlDatasetRaster::GetOptions() { return m_info.m_nOptions; }
QlString QlDatasetRaster::GetDescription() { return m_info.m_strDescription; }

void QlDatasetRaster::SetDescription(const QlString& description)
{
    m_info.m_strDescription = description;
    m_bModified = 1;
}

// True only when every bit asked for is set: options 5 answer 1 for the flag 4 but 0 for 6, as bit
// 2 is missing. No flags at all answer 1.
unsigned char QlDatasetRaster::HasFlag(int flags) { return (m_info.m_nOptions & flags) == flags; }

void QlDatasetRaster::SetOptions(int options)
{
    m_info.m_nOptions = options;
    m_bModified = 1;
}

// ---- Record ------------------------------------------------------------------------

int QlDatasetRaster::GetBlockByteSize() const
{
    // Each row is padded to whole bytes before the rows are multiplied: a 1-bit block of side 100
    // takes 13 bytes a row and 1300 in all, not 1250. The answer 0 marks a record without a usable
    // block size (no side, no bits, or more than INT_MAX bytes); PrepareBuffer and DecodeInto
    // refuse it.
    const int side = m_info.m_nBlockSize;
    const int64_t rowBytes = PackedBytes(m_info.m_nPixelFormat, side);
    const int64_t bytes = rowBytes * side;
    return side <= 0 || rowBytes <= 0 || bytes > INT_MAX ? 0 : static_cast<int>(bytes);
}

void QlDatasetRaster::SetNoValue(double value)
{
    m_info.m_dNoValue = value;
    m_bModified = 1;
}

void QlDatasetRaster::SetColorset(const QlColorset& colors)
{
    m_info.m_colorset = colors;
    m_bModified = 1;
}

void QlDatasetRaster::GetExtremum(double& maximum, double& minimum)
{
    // Gives the recorded range without reading a pixel; CalculateExtremum works it out from the
    // values.
    maximum = GetMaxZ();
    minimum = GetMinZ();
}

// Checks the record and fills in what follows from it: block counts that are 0 and a row size not
// above 0. Counts already present must agree. With 1000 by 600 pixels and side 256 there are (1000
// + 255) / 256 = 4 columns and (600 + 255) / 256 = 3 rows. A refused record is left unchanged.
unsigned char QlDatasetRaster::ValidateInfo()
{
    QlDatasetRasterInfo& info = m_info;
    const int64_t side = info.m_nBlockSize;
    const int bits = QlToolkit::GetBitCount(info.m_nPixelFormat);
    const bool link = info.m_nType == MrSID || info.m_nType == ECW;
    bool good = side > 0 && bits > 0 && GetBlockByteSize() > 0;
    // Only the linked types, MrSID and ECW, may have a width or height of 0; they then count no
    // blocks at all.
    if (good && link && info.m_nWidth >= 0 && info.m_nHeight >= 0 && (!info.m_nWidth || !info.m_nHeight)) {
        info.m_nColBlockCount = info.m_nRowBlockCount = 0;
        return 1;
    }
    good = good && info.m_nWidth > 0 && info.m_nHeight > 0;
    if (good) {
        const int64_t cols = (info.m_nWidth + side - 1) / side, rows = (info.m_nHeight + side - 1) / side;
        const int64_t rowBytes = PackedBytes(info.m_nPixelFormat, info.m_nWidth);
        // The number of blocks has to fit in int, because CachedBlock numbers them as row *
        // columns + column in that type.
        good = cols * rows <= INT_MAX && rowBytes <= INT_MAX &&
               (info.m_nColBlockCount == 0 || info.m_nColBlockCount == cols) &&
               (info.m_nRowBlockCount == 0 || info.m_nRowBlockCount == rows);
        if (good) {
            info.m_nColBlockCount = static_cast<int32_t>(cols);
            info.m_nRowBlockCount = static_cast<int32_t>(rows);
            if (info.m_nRowBytes <= 0)
                info.m_nRowBytes = static_cast<int32_t>(rowBytes);
        }
    }
    if (!good)
        QL_LOG(LogError, kMsgBadRecord);
    return good ? 1 : 0;
}

// ---- Georeference ------------------------------------------------------------------

const QlRect2D& QlDatasetRaster::GetGeoReference()
{
    // A record without bounds gets one map unit a pixel, with the origin in the lower left corner.
    // This is written into m_info, so later readers of the bounds see it too.
    if (m_info.m_bounds.IsNull() || m_info.m_bounds.IsEmpty())
        m_info.m_bounds = QlRect2D(0, m_info.m_nHeight, m_info.m_nWidth, 0);
    return m_info.m_bounds;
}

void QlDatasetRaster::SetGeoReference(const QlRect2D& rect)
{
    // Unlike SetBounds, this also hands the rectangle to the pyramid tiers, which show the same
    // area with fewer or more pixels, and works out the pixel size again for the conversions.
    m_info.m_bounds = rect;
    for (QlDataset* tier : m_pyramidDatasets)
        if (auto* raster = dynamic_cast<QlDatasetRaster*>(tier))
            raster->SetGeoReference(rect);
    PrepareGeoRefrence();
    m_bModified = 1;
}

void QlDatasetRaster::PrepareGeoRefrence()
{
    // The substitute for empty bounds goes into m_georef only and leaves the record alone. Bounds
    // 500 wide over 1000 pixels give a pixel width of 0.5. An image width of 0 gives a size that
    // is not finite, which UsablePixel turns away later.
    m_georef = m_info.m_bounds.IsEmpty() ? QlRect2D(0, m_info.m_nHeight, m_info.m_nWidth, 0) : m_info.m_bounds;
    m_pixelSize = QlSize2D(m_georef.Width() / m_info.m_nWidth, m_georef.Height() / m_info.m_nHeight);
    m_bGeorefReady = 1;
}

const QlSize2D& QlDatasetRaster::GetPixelSize()
{
    if (!m_bGeorefReady)
        PrepareGeoRefrence();
    return m_pixelSize;
}

namespace {

bool UsablePixel(const QlSize2D& size)
{
    // The conversions multiply and divide by this size, so a side that is 0, infinite or NaN has
    // to stop them first.
    return std::isfinite(size.cx) && std::isfinite(size.cy) && size.cx != 0 && size.cy != 0;
}

}  // namespace

unsigned char QlDatasetRaster::ImgToXY(const QlPoint& point, QlPoint2D& result)
{
    const QlSize2D& size = GetPixelSize();
    if (!UsablePixel(size)) {
        QL_LOG(LogError, kMsgNoPixelNumber);
        return 0;
    }
    // Rows count downwards but map y counts upwards, hence the height minus y. The result is the
    // upper left corner of the pixel: with 100 rows, pixel size 2, left 10 and bottom 0, pixel (3,
    // 20) gives x = 3 * 2 + 10 = 16 and y = 80 * 2 = 160.
    result = QlPoint2D(point.x * size.cx + m_georef.left,
                       (static_cast<double>(m_info.m_nHeight) - point.y) * size.cy + m_georef.bottom);
    return 1;
}

unsigned char QlDatasetRaster::ImgToXY(const QlRect& rect, QlRect2D& result)
{
    QlPoint2D topLeft, bottomRight;
    // right and bottom are converted as edge lines, so the rectangle (0, 0, width, height) gives
    // the full extent. result is written only when both corners succeed.
    if (!ImgToXY(QlPoint(rect.left, rect.top), topLeft) || !ImgToXY(QlPoint(rect.right, rect.bottom), bottomRight))
        return 0;
    result = QlRect2D(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
    return 1;
}

unsigned char QlDatasetRaster::XYToImg(const QlPoint2D& point, QlPoint& result)
{
    const QlSize2D& size = GetPixelSize();
    int x = 0, y = 0;
    // trunc cuts toward zero, so a point less than one pixel to the left of the image still gives
    // column 0, where XYToGrid gives -1. With 100 rows of size 2 above bottom 0, y = 159 gives 100
    // - 79.5 = 20.5, row 20.
    if (!UsablePixel(size) || !ToInt(std::trunc((point.x - m_georef.left) / size.cx), x) ||
        !ToInt(std::trunc(m_info.m_nHeight - (point.y - m_georef.bottom) / size.cy), y)) {
        QL_LOG(LogError, kMsgNoPixelNumber);
        return 0;
    }
    result = QlPoint(x, y);
    return 1;
}

unsigned char QlDatasetRaster::XYToImg(const QlRect2D& rect, QlRect& result)
{
    const QlSize2D& size = GetPixelSize();
    const double h = m_info.m_nHeight;
    int l = 0, t = 0, r = 0, b = 0;
    // Rounds outwards so that the pixels cover the whole map rectangle: left and top go down,
    // right and bottom go up. Columns 3.2 to 7.1 become 3 to 8, where 8 is the edge after the last
    // pixel.
    if (!UsablePixel(size) || !ToInt(std::floor((rect.left - m_georef.left) / size.cx), l) ||
        !ToInt(std::ceil((rect.right - m_georef.left) / size.cx), r) ||
        !ToInt(std::floor(h - (rect.top - m_georef.bottom) / size.cy), t) ||
        !ToInt(std::ceil(h - (rect.bottom - m_georef.bottom) / size.cy), b)) {
        QL_LOG(LogError, kMsgNoPixelNumber);
        return 0;
    }
    result = QlRect(l, t, r, b);
    return 1;
}

unsigned char QlDatasetRaster::GridToXY(const QlPoint& point, QlPoint2D& result)
{
    const QlSize2D& size = GetPixelSize();
    if (!UsablePixel(size)) {
        QL_LOG(LogError, kMsgNoPixelNumber);
        return 0;
    }
    // The added half moves from the corner to the centre of the cell: with 100 rows, pixel size 2,
    // left 10 and bottom 0, cell (3, 20) gives x = 3.5 * 2 + 10 = 17 and y = 79.5 * 2 = 159.
    result = QlPoint2D((point.x + 0.5) * size.cx + m_georef.left,
                       (static_cast<double>(m_info.m_nHeight) - point.y - 0.5) * size.cy + m_info.m_bounds.bottom);
    return 1;
}

unsigned char QlDatasetRaster::XYToGrid(const QlPoint2D& point, QlPoint& result)
{
    const QlSize2D& size = GetPixelSize();
    int x = 0, y = 0;
    // The way back from GridToXY: y = 159 gives 100 - floor(79.5) - 1 = 20. A point on the line
    // between two rows belongs to the upper one, so y = 160 gives 100 - 80 - 1 = 19. floor keeps
    // points left of the image at negative columns; the result is not limited to the image, so
    // callers do that.
    if (!UsablePixel(size) || !ToInt(std::floor((point.x - m_georef.left) / size.cx), x) ||
        !ToInt(m_info.m_nHeight - std::floor((point.y - m_info.m_bounds.bottom) / size.cy) - 1, y)) {
        QL_LOG(LogError, kMsgNoPixelNumber);
        return 0;
    }
    result = QlPoint(x, y);
    return 1;
}

// ---- Blocks ------------------------------------------------------------------------

bool QlDatasetRaster::IsBlockOfDataset(const QlImgBlock* block) const
{
    // Checks that a block has the shape the pixel arithmetic takes for granted. Its rows may be
    // wider than packed rows, but the last one needs no padding, hence stride * (side - 1) +
    // rowBytes: side 256 with 8 bits and a stride of 260 needs 260 * 255 + 256 = 66556 bytes.
    const int side = m_info.m_nBlockSize;
    const int64_t rowBytes = PackedBytes(m_info.m_nPixelFormat, side);
    if (!block || side <= 0 || block->GetPixelFormat() != m_info.m_nPixelFormat || block->GetWidth() != side ||
        block->GetHeight() != side || block->GetWidthBytes() < rowBytes || !block->GetBlockData())
        return false;
    return static_cast<int64_t>(block->GetWidthBytes()) * (side - 1) + rowBytes <= block->GetByteSize();
}

// Gives the cached block, or loads one, checks it and puts it into the cache. The cache owns the
// block only once SetBlockAt has accepted it; until then each failure deletes it here. row and col
// are not checked, and no lock is taken: GetBlockAt does both before it calls this.
QlImgBlock* QlDatasetRaster::CachedBlock(int row, int col)
{
    const int index = row * m_info.m_nColBlockCount + col;
    if (QlImgBlock* block = m_blocks.GetBlockAt(index))
        return block;
    QlImgBlock* block = LoadBlock(row, col);
    if (!block)
        return nullptr;
    if (!IsBlockOfDataset(block)) {
        QL_LOG(LogError, kMsgBadBlock);
        delete block;
        return nullptr;
    }
    if (!m_blocks.SetBlockAt(index, block)) {
        delete block;
        return nullptr;
    }
    return block;
}

// Changes x and y from image to block coordinates: with side 256, x = 600 lies in column 2 and
// becomes 600 - 512 = 88. Both must lie inside the image on entry, which the callers test with
// Inside.
QlImgBlock* QlDatasetRaster::BlockUnder(int& x, int& y)
{
    const int side = m_info.m_nBlockSize;
    const int col = x / side, row = y / side;
    x -= col * side;
    y -= row * side;
    return CachedBlock(row, col);
}

unsigned char QlDatasetRaster::GetBlockAt(int row, int col, QlImgBlock*& block)
{
    if (row < 0 || col < 0 || row >= m_info.m_nRowBlockCount || col >= m_info.m_nColBlockCount)
        return 0;
    // The lock spans the search and the load, so two threads that ask here for the same block do
    // not both load it. The block given out still belongs to the cache and must not be deleted by
    // the caller.
    QlMutexLock guard(m_mutex);
    guard.lock();
    QlImgBlock* found = CachedBlock(row, col);
    if (!found)
        return 0;
    block = found;
    return 1;
}

QlImgBlock* QlDatasetRaster::GetBlockByPos(int index)
{
    // Looks only in the cache and loads nothing, so null can simply mean that the block has not
    // been read yet.
    return index < 0 ? nullptr : m_blocks.GetBlockAt(index);
}

unsigned char QlDatasetRaster::SetBlockByPos(int index, QlImgBlock* block)
{
    if (index < 0) {
        QL_LOG(LogError, kMsgNegativeBlockPos);
        return 0;
    }
    return m_blocks.SetBlockAt(index, block) ? 1 : 0;
}

unsigned char QlDatasetRaster::ReleaseBlock(int index)
{
    if (index < 0) {
        QL_LOG(LogError, kMsgNegativeBlock);
        return 0;
    }
    // Splits the index back into row and column: with 4 columns, index 9 is row 2, column 1. The
    // test of cols comes first because a record without blocks would divide by zero.
    const int cols = m_info.m_nColBlockCount;
    if (cols <= 0)
        return 0;
    return m_blocks.SetBlockAt(index / cols, index % cols, nullptr) ? 1 : 0;
}

void QlDatasetRaster::ReleaseAllBlock()
{
    m_blocks.ReleaseBlocks();
}

// Reads nothing ahead. Callers that ignore the answer, such as Append, then get their blocks one
// at a time through CachedBlock.
unsigned char QlDatasetRaster::CacheByBlock(int, int, int, int) { return 0; }

unsigned char QlDatasetRaster::SaveBlock(QlImgBlock* block)
{
    if (!block)
        return 0;
    // No bytes are stored here; the method only keeps the recorded range in step with the block.
    // Types other than grids carry no range of values, so theirs is set to 0.
    if (!IsGridType()) {
        SetMinZ(0);
        SetMaxZ(0);
        return 1;
    }
    const double noValue = m_info.m_dNoValue;
    const double maximum = block->GetMaxZ(), minimum = block->GetMinZ();
    // The range only ever widens here. An extremum that is the no-value is passed over, since it
    // would stretch the range to a number that stands for an empty cell.
    if (maximum > GetMaxZ() && std::fabs(maximum - noValue) >= kTolerance)
        SetMaxZ(maximum);
    if (minimum < GetMinZ() && std::fabs(minimum - noValue) >= kTolerance)
        SetMinZ(minimum);
    return 1;
}

// ---- Pixels ------------------------------------------------------------------------

double QlDatasetRaster::GetValue(int x, int y)
{
    // For a grid, a place outside the image or in a block that cannot be loaded reads like an
    // empty cell, so scans can skip both with one test. For other types it reads as 0.
    const double outside = IsGridType() ? m_info.m_dNoValue : 0.0;
    if (!Inside(x, y))
        return outside;
    const QlImgBlock* block = BlockUnder(x, y);
    if (!block)
        return outside;
    return block->GetValue(x, y);
}

QlImgBlock* QlDatasetRaster::WritableBlockUnder(int& x, int& y)
{
    // ECW and MrSID images are not written to. The null makes SetValue and SetPixel return without
    // a record in the log, just as for a place outside the image.
    if (m_info.m_nType == ECW || m_info.m_nType == MrSID || !Inside(x, y))
        return nullptr;
    return BlockUnder(x, y);
}

void QlDatasetRaster::SetValue(int x, int y, double value)
{
    QlImgBlock* block = WritableBlockUnder(x, y);
    if (!block)
        return;
    block->SetValue(x, y, value);
    // The no-value is stored but kept out of the range. With a range of 0 to 50, writing 80 raises
    // the maximum to 80, and replacing that 80 later does not lower it again; CalculateExtremum
    // does.
    if (std::fabs(value - m_info.m_dNoValue) >= kTolerance) {
        if (value > GetMaxZ())
            SetMaxZ(value);
        if (value < GetMinZ())
            SetMinZ(value);
    }
    // Written only when it changes, so threads that share a dataset whose
    // flag is set already only read it.
    if (!m_bModified)
        m_bModified = 1;
}

unsigned int QlDatasetRaster::GetPixel(int x, int y)
{
    if (!Inside(x, y))
        return 0;
    const QlImgBlock* block = BlockUnder(x, y);
    if (!block)
        return 0;
    const int p = block->GetPixel(x, y);
    const QlColorset& palette = m_info.m_colorset;
    const int size = palette.GetSize();
    // Palette formats answer with a colour looked up by the stored index, the others with the
    // stored number itself.
    switch (m_info.m_nPixelFormat) {
    case IPF_MONO: {
        // Missing entries read as the default palette: black, then white.
        const int i = p != 0 ? 1 : 0;
        if (i < size)
            return palette.GetData()[i];
        return i ? QlRGB(255, 255, 255) : QlRGB(0, 0, 0);
    }
    case IPF_FBIT: {
        const int i = p % 16;
        return i < size ? SwapRedBlue(palette.GetData()[i]) : static_cast<unsigned int>(i);
    }
    case IPF_BYTE: {
        const int i = p % 256;
        // An index without a palette entry is read as a grey level: 200 gives QlRGB(200, 200,
        // 200).
        return i < size ? SwapRedBlue(palette.GetData()[i])
                        : QlRGB(static_cast<unsigned char>(i), static_cast<unsigned char>(i),
                                static_cast<unsigned char>(i));
    }
    default: return static_cast<unsigned int>(p);
    }
}

void QlDatasetRaster::SetPixel(int x, int y, unsigned int colour)
{
    QlImgBlock* block = WritableBlockUnder(x, y);
    if (!block)
        return;
    const QlColorset& palette = m_info.m_colorset;
    const int size = palette.GetSize();
    const int red = QlREDVAL(colour), green = QlGREENVAL(colour), blue = QlBLUEVAL(colour);
    int stored = static_cast<int>(colour);
    switch (m_info.m_nPixelFormat) {
    case IPF_MONO: {
        // Weighs the colour into a brightness and cuts it at the middle: pure red gives 0.299 *
        // 255 = 76, so bit 0, and pure green gives 149, so bit 1.
        const int grey = static_cast<int>(0.299 * red + 0.587 * green + 0.114 * blue);
        int bit = grey > 127 ? 1 : 0;
        // When the first of two entries is white, white is stored as 0, so the bit is turned
        // round: black, with grey 0, is then stored as 1.
        if (size == 2) {
            const unsigned int first = palette.GetData()[0];
            if (QlREDVAL(first) == 255 && QlGREENVAL(first) == 255 && QlBLUEVAL(first) == 255)
                bit = !bit;
        }
        stored = bit;
        break;
    }
    case IPF_FBIT:
    case IPF_BYTE: {
        if (!size)
            break;
        // Entries past the 16th or 256th cannot be named by a 4-bit or 8-bit pixel, so they are
        // not considered.
        const int limit = std::min(size, m_info.m_nPixelFormat == IPF_FBIT ? 16 : 256);
        // Squared distance from the colour to entry i. red is set against the blue part of the
        // entry because the palette holds the two exchanged. The largest sum, 3 * 255 * 255 =
        // 195075, fits easily in int.
        auto distance = [&](int i) {
            const unsigned int e = palette.GetData()[i];
            const int dr = red - QlBLUEVAL(e), dg = green - QlGREENVAL(e), db = blue - QlREDVAL(e);
            return dr * dr + dg * dg + db * db;
        };
        // Takes the nearest entry; of equally near ones the lowest index wins, and an exact match
        // ends the search at once.
        int best = 0, bestDistance = distance(0);
        for (int i = 1; i < limit; ++i) {
            const int d = distance(i);
            if (d == 0) {
                best = i;
                break;
            }
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        stored = best;
        break;
    }
    default: break;
    }
    block->SetPixel(x, y, stored);
    if (!m_bModified)
        m_bModified = 1;
}

unsigned char QlDatasetRaster::GetScanline(int y, QlImgScanline& line, int xStart)
{
    if (!Open()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return 0;
    }
    if (y < 0 || y >= m_info.m_nHeight) {
        QL_LOG(LogError, kMsgRowOutside);
        return 0;
    }
    // A negative start is moved to the first column, while one past the right edge is refused.
    xStart = std::max(xStart, 0);
    if (xStart >= m_info.m_nWidth) {
        QL_LOG(LogError, kMsgColumnOutside);
        return 0;
    }
    if (m_info.m_nType == ECW) {
        QL_LOG(LogError, kMsgEcwScanline);
        return 0;
    }
    const PixelFormat format = m_info.m_nPixelFormat;
    const int count = m_info.m_nWidth - xStart;
    const int side = m_info.m_nBlockSize;
    if (side <= 0)
        return 0;
    // The line is sized to run from xStart to the right edge before it is filled. When a block
    // fails later on, the call answers 0 and the line holds only the part copied so far.
    line.SetWidth(count);
    line.SetPixelFormat(format);
    line.SetWidthBytes(static_cast<int>(PackedBytes(format, count)));
    // Only the first block is entered in its middle; after it offset is 0. With width 1000, side
    // 256 and xStart 300, the copy begins in column 1 at offset 44 and takes 212, 256 and 232
    // pixels, 700 in all.
    int col = xStart / side, offset = xStart % side;
    const int row = y / side, rowInBlock = y % side;
    for (int linePos = 0; col < m_info.m_nColBlockCount && linePos < count; ++col, offset = 0) {
        const QlImgBlock* block = CachedBlock(row, col);
        if (!block)
            return 0;
        const int n = std::min(side - offset, count - linePos);
        // Pixels that share a byte may start at different bits in the block and in the line, so
        // they are moved one at a time.
        if (IsSubByte(format)) {
            for (int i = 0; i < n; ++i)
                SetLinePixel(line, format, linePos + i, block->GetPixel(offset + i, rowInBlock));
        } else if (!block->GetScanline(rowInBlock, line, linePos, offset)) {
            return 0;
        }
        linePos += n;
    }
    return 1;
}

unsigned char QlDatasetRaster::SetScanline(int y, int x, const QlImgScanline& line)
{
    if (!Open()) {
        QL_LOG(LogError, kMsgCannotOpen);
        return 0;
    }
    if (m_info.m_nType == ECW || m_info.m_nType == MrSID)
        return 0;
    if (y < 0 || y >= m_info.m_nHeight) {
        QL_LOG(LogError, kMsgRowOutside);
        return 0;
    }
    const int count = line.GetWidth();
    // Unlike GetScanline, a negative column is refused here and the line has to end within the
    // row. The sum is taken in 64 bits, so it cannot overflow.
    if (x < 0 || count < 0 || static_cast<int64_t>(x) + count > m_info.m_nWidth) {
        QL_LOG(LogError, kMsgColumnOutside);
        return 0;
    }
    const PixelFormat format = m_info.m_nPixelFormat;
    // The line must hold count pixels packed in the dataset's format. Testing this before the loop
    // keeps a short line from being read past its end.
    if (line.GetByteSize() < PackedBytes(format, count)) {
        QL_LOG(LogError, kMsgShortLine);
        return 0;
    }
    const int side = m_info.m_nBlockSize;
    if (side <= 0)
        return 0;
    int col = x / side, offset = x % side;
    const int row = y / side, rowInBlock = y % side;
    // col needs no limit of its own: x + count lies within the width, and so within the block
    // columns.
    for (int linePos = 0; linePos < count; ++col, offset = 0) {
        QlImgBlock* block = CachedBlock(row, col);
        if (!block)
            return 0;
        const int n = std::min(side - offset, count - linePos);
        if (IsSubByte(format)) {
            for (int i = 0; i < n; ++i)
                block->SetPixel(offset + i, rowInBlock, LinePixel(line, format, linePos + i));
        } else if (!block->SetScanline(rowInBlock, line, linePos, offset)) {
            return 0;
        }
        linePos += n;
    }
    if (!m_bModified)
        m_bModified = 1;
    return 1;
}

// ---- Cache -------------------------------------------------------------------------

unsigned char QlDatasetRaster::CacheByPixel(int x, int y, int w, int h)
{
    const int64_t side = m_info.m_nBlockSize;
    if (side <= 0)
        return 0;
    const int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int64_t cw = std::min<int64_t>(w, m_info.m_nWidth - x0), ch = std::min<int64_t>(h, m_info.m_nHeight - y0);
    // The end column and row are counted inclusively, within the blocks.
    const int64_t c1 = x0 / side, r1 = y0 / side;
    // With side 256, width 1000, x = 300 and w = 500, the columns run from 300 / 256 = 1 to 800 /
    // 256 = 3, which asks for 3 of them.
    const int64_t c2 = std::min<int64_t>((x0 + cw) / side, m_info.m_nColBlockCount - 1);
    const int64_t r2 = std::min<int64_t>((y0 + ch) / side, m_info.m_nRowBlockCount - 1);
    return CacheByBlock(static_cast<int>(c1), static_cast<int>(r1), static_cast<int>(c2 - c1 + 1),
                        static_cast<int>(r2 - r1 + 1));
}

unsigned char QlDatasetRaster::CacheByGeoRef(const QlRect2D& rect)
{
    const QlRect2D& bounds = m_info.m_bounds;
    const int side = m_info.m_nBlockSize;
    // Pixels for one map unit. Empty bounds may make these infinite or NaN, which does no harm
    // before the test of bounds below turns them away.
    const double px = m_info.m_nWidth / bounds.Width(), py = m_info.m_nHeight / bounds.Height();
    int left = 0, top = 0, right = 0, bottom = 0;
    // Each edge moves back by one pixel before it is divided into blocks, so a right edge of 1000
    // on an image as wide gives 999, the last pixel, and not a column beyond it. A left edge at 0
    // gives -1, which the limits below raise to 0.
    if (bounds.IsEmpty() || side <= 0 || !ToInt(std::trunc((rect.left - bounds.left) * px - 1), left) ||
        !ToInt(std::trunc((bounds.top - rect.top) * py - 1), top) ||
        !ToInt(std::trunc((rect.right - bounds.left) * px - 1), right) ||
        !ToInt(std::trunc((bounds.top - rect.bottom) * py - 1), bottom)) {
        QL_LOG(LogError, kMsgNoPixelNumber);
        return 0;
    }
    // Both ends inclusive, as CacheByPixel counts them, within the blocks.
    const int c1 = std::max(left / side, 0), r1 = std::max(top / side, 0);
    const int c2 = std::min(right / side, m_info.m_nColBlockCount - 1);
    const int r2 = std::min(bottom / side, m_info.m_nRowBlockCount - 1);
    return CacheByBlock(c1, r1, c2 - c1 + 1, r2 - r1 + 1);
}

namespace {

int ToCount(int64_t bytes)
{
    // -1 means that the size cannot be told as an int, so callers must test for it before they add
    // sizes up.
    return bytes < 0 || bytes > INT_MAX ? -1 : static_cast<int>(bytes);
}

}  // namespace

int QlDatasetRaster::EstimateCachSizeByBlock(int, int, int colCount, int rowCount)
{
    // The position plays no part, only the number of blocks: with side 256 and 8 bits, 3 columns
    // by 2 rows take 65536 * 6 = 393216 bytes. The product is formed in 64 bits and then checked.
    return ToCount(static_cast<int64_t>(GetBlockByteSize()) * colCount * rowCount);
}

int QlDatasetRaster::EstimateCachSizeByPixel(int x, int y, int w, int h)
{
    const int64_t side = m_info.m_nBlockSize;
    if (side <= 0)
        return -1;
    const int64_t rows = (static_cast<int64_t>(y) - 1) / side - (static_cast<int64_t>(y) - h - 1) / side + 1;
    // Counts the columns touched, the first and the last included: x = 300, w = 500 and side 256
    // give 799 / 256 - 299 / 256 + 1 = 3 - 1 + 1 = 3.
    const int64_t cols = (static_cast<int64_t>(x) + w - 1) / side - (static_cast<int64_t>(x) - 1) / side + 1;
    const int64_t blocks = rows * cols;
    // Limiting the blocks first keeps the 64-bit product from overflowing, as both factors are
    // then at most INT_MAX.
    return blocks > INT_MAX ? -1 : ToCount(GetBlockByteSize() * blocks);
}

int QlDatasetRaster::EstimateCachSizeByGeoRef(const QlRect2D& rect)
{
    const QlRect2D& bounds = m_info.m_bounds;
    const double side = m_info.m_nBlockSize;
    const double px = m_info.m_nWidth / bounds.Width(), py = m_info.m_nHeight / bounds.Height();
    if (bounds.IsEmpty() || side <= 0)
        return -1;
    const double cols = std::trunc(((rect.right - bounds.left) * px - 1) / side) -
                        std::trunc(((rect.left - bounds.left) * px - 1) / side);
    const double rows = std::trunc(((bounds.top - rect.bottom) * py - 1) / side) -
                        std::trunc(((bounds.top - rect.top) * py - 1) / side);
    // Formed as a double and converted at the end, so a result that is too large, negative or NaN
    // comes out as -1.
    const double bytes = cols * rows * GetBlockByteSize();
    int result = 0;
    return ToInt(bytes, result) && result >= 0 ? result : -1;
}

// ---- Codecs ------------------------------------------------------------------------

namespace {

// A buffer (from calloc, as the codecs' streams take it) of at least need
// bytes, cleared when asked; zip, JPEG and raw bytes fill every byte they
// count, so their buffer is kept as it is.
bool PrepareBuffer(unsigned char*& buffer, unsigned int& size, int need, bool clear)
{
    // Keeps a buffer that is large enough and otherwise replaces it, without saving the old
    // content. clear matters only for a kept buffer, since calloc hands out zeroed memory. When
    // the allocation fails, buffer and size become null and 0 together, so the next call starts
    // afresh.
    if (need <= 0)
        return false;
    if (buffer && size >= static_cast<unsigned int>(need)) {
        if (clear)
            std::memset(buffer, 0, size);
        return true;
    }
    std::free(buffer);
    buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(need), 1));
    size = buffer ? static_cast<unsigned int>(need) : 0;
    return buffer != nullptr;
}

}  // namespace

bool QlDatasetRaster::PrepareBlockBuffer()
{
    // Decoding writes into the block, not the buffer.
    return PrepareBuffer(m_pBlockBuffer, m_nBlockBufferSize, GetBlockByteSize(), false);
}

namespace {

// The codecs that go through the geometry library for a pixel format; every
// other pairing stores the raw bytes unchanged.
bool UsesCodec(QlDataCodec::CodecType codec, PixelFormat format)
{
    // Encoding and decoding both ask here, so they agree on which blocks are raw; a change alters
    // how blocks already stored are read. A 1-bit block under encDCT, for example, is raw.
    switch (codec) {
    case QlDataCodec::encDCT: return format == IPF_RGB || format == IPF_BYTE;
    case QlDataCodec::encSGL:
    case QlDataCodec::encZip: return true;
    default: return false;
    }
}

}  // namespace

bool QlDatasetRaster::CodecNoValue(int& noValue) const
{
    // The codecs take the no-value as an int, so -9999.5 reaches them as -9999. One outside the
    // range of int, such as -1e38, fails, and the block is then neither encoded nor decoded
    // through a codec.
    if (ToInt(m_info.m_dNoValue, noValue))
        return true;
    QL_LOG(LogError, kMsgNoPixelNumber);
    return false;
}

// Gives the number of bytes put into buffer, or 0 after a record in the log. It changes no member,
// and the buffer comes from the caller: EncodeBlock lends the shared one under the lock,
// EncodeBlocks gives each thread its own.
int QlDatasetRaster::EncodeInto(QlImgBlock* block, unsigned char*& buffer, unsigned int& size) const
{
    if (!block || !block->GetBlockData()) {
        QL_LOG(LogError, kMsgNoBlockData);
        return 0;
    }
    const int bytes = GetBlockByteSize();
    const QlDataCodec::CodecType codec = m_info.m_nCodecType;
    // The block has to have exactly the size the record gives: the raw copy below reads that many
    // bytes from it and would otherwise run past its end.
    if (!PrepareBuffer(buffer, size, bytes, codec == QlDataCodec::encSGL) || block->GetByteSize() != bytes) {
        QL_LOG(LogError, kMsgBadBlock);
        return 0;
    }
    if (!UsesCodec(codec, block->GetPixelFormat())) {
        std::memcpy(buffer, block->GetBlockData(), static_cast<size_t>(bytes));
        return bytes;
    }
    int noValue = 0;
    if (!CodecNoValue(noValue))
        return 0;
    const int n = QlDataCodec::Encode(block, m_info.m_nPixelFormat, buffer, size, noValue, codec, 75);
    if (n <= 0) {
        QL_LOG(LogError, kMsgEncodeFailed);
        return 0;
    }
    return n;
}

int QlDatasetRaster::EncodeBlock(QlImgBlock* block)
{
    // The lock guards the shared buffer only during the call. The encoded bytes stay there until
    // the next EncodeBlock overwrites them, so they have to be taken before that.
    QlMutexLock guard(m_mutex);
    guard.lock();
    return EncodeInto(block, m_pBlockBuffer, m_nBlockBufferSize);
}

namespace {

// work on the calling thread and on helpers, at most one thread a task of
// count and most threads in all; fewer when a thread cannot start.
void OnThreads(int count, unsigned int most, const std::function<void()>& work)
{
    // hardware_concurrency may answer 0, hence the floor of 1. The calling thread counts as one: 8
    // cores, at most 4 threads and 10 tasks give 4 - 1 = 3 helpers. work has to share out the
    // tasks itself, since every thread runs the same function.
    const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
    const int helpers = static_cast<int>(std::min<unsigned int>({cores, most, unsigned(count)})) - 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: the calling thread does the rest
        }
    }
    work();
    // All helpers end before the return, so work may refer to local variables of the caller.
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace

void QlDatasetRaster::EncodeBlocks(QlImgBlock* const* blocks, int count,
                                   std::vector<std::vector<unsigned char>>& encoded) const
{
    // One entry for each block, at the same index. The entry of a block that fails stays empty,
    // which is how the caller can tell.
    encoded.assign(static_cast<size_t>(std::max(count, 0)), {});
    if (count <= 0)
        return;
    // Hands out the indices: each thread takes the next free one, so no block is done twice and a
    // slow block holds up only its own thread. The threads write to different entries of encoded,
    // whose length no longer changes, so these writes need no lock.
    std::atomic<int> next(0);
    OnThreads(count, kMaxEncodeThreads, [&] {
        unsigned char* buffer = nullptr;
        unsigned int size = 0;
        for (int i = next++; i < count; i = next++) {
            const int n = EncodeInto(blocks[i], buffer, size);
            if (n > 0)
                encoded[static_cast<size_t>(i)].assign(buffer, buffer + n);
        }
        std::free(buffer);
    });
}

void QlDatasetRaster::DecodeBlocks(QlImgBlock* const* blocks, const unsigned char* const* data, const int* sizes,
                                   int count, unsigned char* decoded)
{
    if (count <= 0)
        return;
    // Held until the last block is done, which keeps DecodeBlock and EncodeBlock waiting
    // meanwhile. The helpers do not take the lock themselves; they would wait for this thread,
    // which waits for them.
    QlMutexLock guard(m_mutex);
    guard.lock();
    const QlDataCodec::CodecType codec = GetCodecType();
    std::atomic<int> next(0);
    // The blocks' data are sized here, so that their memory comes from the
    // calling thread's heap, as DecodeBlock's would.
    if (GetBlockByteSize() > 0)
        for (int i = 0; i < count; ++i)
            if (blocks[i] && data[i] && sizes[i] > 0)
                SizeForDecode(blocks[i], sizes[i], codec);
    // decoded receives the answer for each block at its own index, so one bad block does not stop
    // the others. All four arrays must have count entries.
    OnThreads(count, kMaxEncodeThreads, [&] {
        for (int i = next++; i < count; i = next++)
            decoded[i] = DecodeInto(blocks[i], data[i], sizes[i], codec);
    });
}

unsigned char QlDatasetRaster::DecodeBlock(QlImgBlock* block, const unsigned char* data, int size)
{
    if (!block || !data || size <= 0) {
        QL_LOG(LogError, kMsgNoBlockData);
        return 0;
    }
    QlMutexLock guard(m_mutex);
    guard.lock();
    if (!PrepareBlockBuffer()) {
        QL_LOG(LogError, kMsgBadBlock);
        return 0;
    }
    return DecodeInto(block, data, size, GetCodecType());
}

bool QlDatasetRaster::SizeForDecode(QlImgBlock* block, int size, QlDataCodec::CodecType codec) const
{
    // Answers whether the data were left uncleared. DecodeInto needs this to wipe them after a
    // failed decoding, so that old memory does not pass for pixels. Raw data of the wrong size
    // take the clearing way, as nothing will be copied over them.
    const int bytes = GetBlockByteSize();
    const bool raw = !UsesCodec(codec, block->GetPixelFormat());
    // A whole raw copy and zlib (which clears what its stream leaves) write
    // every byte, so their data are not cleared first.
    const bool overwritten = raw ? size == bytes : codec == QlDataCodec::encZip;
    if (overwritten)
        block->SetByteSizeForOverwrite(bytes);
    else
        block->SetByteSize(bytes);
    return overwritten;
}

unsigned char QlDatasetRaster::DecodeInto(QlImgBlock* block, const unsigned char* data, int size,
                                          QlDataCodec::CodecType codec) const
{
    if (!block || !data || size <= 0) {
        QL_LOG(LogError, kMsgNoBlockData);
        return 0;
    }
    const int bytes = GetBlockByteSize();
    if (bytes <= 0) {
        QL_LOG(LogError, kMsgBadBlock);
        return 0;
    }
    const bool raw = !UsesCodec(codec, block->GetPixelFormat());
    const bool overwritten = SizeForDecode(block, size, codec);
    unsigned char decoded = 0;
    if (raw) {
        // Raw blocks are stored whole.
        decoded = size == bytes && block->GetBlockData();
        if (decoded) {
            std::memcpy(block->GetBlockData(), data, static_cast<size_t>(bytes));
            // The copy goes past the block's own setters, so its extrema have to be marked as no
            // longer matching the data.
            block->SetExtremumStale(1);
        }
    } else {
        int noValue = 0;
        if (!CodecNoValue(noValue))
            return 0;
        decoded = QlDataCodec::Decode(block, data, size, noValue, codec);
    }
    block->SetModifiedFlag(0);
    // A codec fills the block itself, so its size and shape are checked again; a block that no
    // longer fits the record counts as not decoded.
    if (decoded && (block->GetByteSize() != bytes || !IsBlockOfDataset(block)))
        decoded = 0;
    if (!decoded) {
        if (overwritten && block->GetBlockData() && block->GetByteSize() > 0)
            std::memset(block->GetBlockData(), 0, static_cast<size_t>(block->GetByteSize()));
        QL_LOG(LogError, kMsgBadBlock);
    }
    return decoded;
}

// ---- Statistics --------------------------------------------------------------------

unsigned char QlDatasetRaster::CalculateExtremumByRegion(double& maximum, double& minimum, QlGeoRegion* region,
                                                          QlPoint* maxPos, QlPoint* minPos, int* count)
{
    // Scans the cells, or only those whose centre lies in the region, for the greatest and
    // smallest value. The answer 1 means that the scan ran, not that it found something: without
    // any value both extrema are the no-value, the positions keep what they held and count is 0.
    if (!IsOpen() && !Open()) {
        QL_LOG(LogError, kMsgExtremumCannotOpen);
        return 0;
    }
    const int width = m_info.m_nWidth, height = m_info.m_nHeight, side = m_info.m_nBlockSize;
    if (side <= 0 || width <= 0 || height <= 0)
        return 0;
    int colStart = 0, colEnd = width - 1, rowStart = 0, rowEnd = height - 1;
    bool empty = false;
    if (region) {
        const QlRect2D& bounds = m_info.m_bounds;
        QlRect2D cut;
        if (!cut.IntersectRect(region->GetBounds(), bounds)) {
            empty = true;
        } else {
            const double px = width / bounds.Width(), py = height / bounds.Height();
            int c1 = 0, c2 = 0, r1 = 0, r2 = 0;
            // Taking 1 off turns the right and bottom edges of the image into its last column and
            // row: at width 1000 the right edge gives 999.
            if (!ToInt(std::trunc((cut.left - bounds.left) * px) - 1, c1) ||
                !ToInt(std::trunc((cut.right - bounds.left) * px) - 1, c2) ||
                !ToInt(std::trunc((bounds.top - cut.top) * py) - 1, r1) ||
                !ToInt(std::trunc((bounds.top - cut.bottom) * py) - 1, r2)) {
                QL_LOG(LogError, kMsgNoPixelNumber);
                return 0;
            }
            // Values outside the image count for nothing.
            colStart = std::max(c1, 0);
            colEnd = std::min(c2, width - 1);
            rowStart = std::max(r1, 0);
            rowEnd = std::min(r2, height - 1);
        }
    }
    const double noValue = m_info.m_dNoValue;
    int counted = 0;
    for (int y = rowStart; !empty && y <= rowEnd; ++y) {
        // At the start and at each new row of blocks the cache is emptied and the next row asked
        // for, so a scan of a large raster does not gather all its blocks in memory.
        if (y == rowStart || y % side == 0) {
            ReleaseAllBlock();
            CacheByBlock(colStart / side, y / side, (colEnd - colStart) / side + 1, 1);
        }
        for (int x = colStart; x <= colEnd; ++x) {
            const double v = GetValue(x, y);
            if (std::fabs(v - noValue) < kTolerance)
                continue;
            if (region) {
                QlPoint2D centre;
                if (!GridToXY(QlPoint(x, y), centre) || !region->PtInRegion(centre, 1))
                    continue;
            }
            // The first value sets both extrema, so what the caller passed in is not compared. Of
            // equal values the first one in row order keeps the position.
            if (counted == 0 || v > maximum) {
                maximum = v;
                if (maxPos)
                    *maxPos = QlPoint(x, y);
            }
            if (counted == 0 || v < minimum) {
                minimum = v;
                if (minPos)
                    *minPos = QlPoint(x, y);
            }
            ++counted;
        }
    }
    ReleaseAllBlock();
    if (!counted)
        maximum = minimum = noValue;
    if (count)
        *count = counted;
    // Only a scan of the whole raster describes the dataset, so only then is the result recorded
    // and saved.
    if (!region) {
        SetMaxZ(maximum);
        SetMinZ(minimum);
        SaveInfo();
    }
    return 1;
}

unsigned char QlDatasetRaster::CalculateExtremum(double& maximum, double& minimum, QlRecordset* recordset,
                                                 QlPoint* maxPos, QlPoint* minPos)
{
    if (!recordset) {
        const unsigned char done = CalculateExtremumByRegion(maximum, minimum, nullptr, maxPos, minPos);
        if (done) {
            SetMaxZ(maximum);
            SetMinZ(minimum);
        }
        return done;
    }
    // Says whether high and low hold a real value yet. Until then they are the no-value, which is
    // also the answer when no region counts a cell.
    bool any = false;
    double high = m_info.m_dNoValue, low = m_info.m_dNoValue;
    recordset->MoveFirst();
    while (!recordset->IsEOF()) {
        QlGeometry* geometry = nullptr;
        if (recordset->GetGeometry(geometry) && geometry && geometry->IsValid()) {
            // Geometries other than regions are passed over. Each region is scanned on its own, so
            // cells under two regions are read twice, which does not change the extrema.
            if (auto* region = dynamic_cast<QlGeoRegion*>(geometry)) {
                double regionMax = 0, regionMin = 0;
                QlPoint regionMaxPos, regionMinPos;
                int counted = 0;
                // A region without a value inside adds nothing.
                if (CalculateExtremumByRegion(regionMax, regionMin, region, &regionMaxPos, &regionMinPos, &counted) &&
                    counted > 0) {
                    if (!any || regionMax > high) {
                        high = regionMax;
                        if (maxPos)
                            *maxPos = regionMaxPos;
                    }
                    if (!any || regionMin < low) {
                        low = regionMin;
                        if (minPos)
                            *minPos = regionMinPos;
                    }
                    any = true;
                }
            }
        }
        // The geometry belongs to this loop, so it is deleted in each pass, whether it was used or
        // not; a null pointer does no harm here.
        delete geometry;
        recordset->MoveNext();
    }
    maximum = high;
    minimum = low;
    SetMaxZ(maximum);
    SetMinZ(minimum);
    return 1;
}

unsigned char QlDatasetRaster::CalculateExtremum(QlDatasetRaster*, double&, double&, QlPoint*, QlPoint*)
{
    return 0;
}

// ---- Pyramids, clip region, colour table -----------------------------------------

QlDatasetRaster* QlDatasetRaster::GetPyramidTier(int a, int b)
{
    const int tiers = m_pyramidDatasets.GetSize();
    if (!tiers)
        return this;
    // The whole part of log2(a / b) chooses the tier: a ratio below 2 stays with this dataset, 2
    // to below 4 gives tier 0, 4 to below 8 tier 1, and the last tier serves everything beyond. a
    // = 1000 and b = 150 give 2.74, so tier 1.
    const double r = std::log2(static_cast<double>(a) / static_cast<double>(b));
    // b = 0 leads to infinity, or to NaN when a is 0 as well, and ends with null. a = 0 alone
    // gives minus infinity, which the next test answers with this dataset.
    if (std::isnan(r) || r == HUGE_VAL) {
        QL_LOG(LogError, kMsgNoPixelNumber);
        return nullptr;
    }
    if (r < 1)
        return this;
    const int index = std::min(std::max(static_cast<int>(r) - 1, 0), tiers - 1);
    return dynamic_cast<QlDatasetRaster*>(m_pyramidDatasets[index]);
}

namespace {

// Copies the region into *held (null: deletes it); false when there was
// nothing to delete.
bool PutRegion(QlGeoRegion*& held, const QlGeoRegion* region)
{
    if (!region) {
        if (!held)
            return false;
        delete held;
        held = nullptr;
        return true;
    }
    // Given the very region it holds, Make would read from the object it is filling.
    if (held == region)
        return true;
    if (!held)
        held = new QlGeoRegion;
    held->Make(*region);
    return true;
}

}  // namespace

unsigned char QlDatasetRaster::SetClipRegion(QlGeoRegion* region)
{
    // Clearing a region that is not there ends here, without a save. Otherwise each raster tier
    // gets its own copy and is saved too; no region is shared, so each dataset can delete its own,
    // and the caller keeps the one passed in.
    if (!PutRegion(m_pClipRegion, region))
        return 1;
    m_bModified = 1;
    SaveInfo();
    for (QlDataset* tier : m_pyramidDatasets) {
        auto* raster = dynamic_cast<QlDatasetRaster*>(tier);
        if (!raster)
            continue;
        PutRegion(raster->m_pClipRegion, region);
        raster->m_bModified = 1;
        raster->SaveInfo();
    }
    return 1;
}

bool QlDatasetRaster::LoadStoredClipRegion(const unsigned char* bytes, unsigned int size)
{
    // The old region goes first, so every failure below leaves the dataset without a clip region
    // rather than with an outdated one.
    delete m_pClipRegion;
    m_pClipRegion = nullptr;
    if (!bytes || size == 0)
        return false;
    auto region = std::make_unique<QlGeoRegion>();
    std::vector<unsigned char> copy(bytes, bytes + size);
    QlMemoryStream stream;
    // The position is compared after the reading, so a region that used more bytes than were given
    // is refused. region still owns the object at this point and frees it on each failure.
    if (!stream.Open(QlStreamLoad, size, copy.data()) || !region->LoadGeoData(stream, QlDataCodec::encRaw, false) ||
        !region->IsValid() || stream.GetPosition() > size)
        return false;
    m_pClipRegion = region.release();
    return true;
}

unsigned char QlDatasetRaster::SetGridColorTable(QlColorTable* table)
{
    // Takes over the colours and the two limits as copies, so the caller keeps its table. Without
    // a table a default one is made, with limits that depend on the dataset type.
    if (table) {
        QlColorset colours;
        table->ToColorset(colours);
        m_colorTable.FromColorset(colours);
        m_colorTable.SetZCeiling(table->GetZCeiling());
        m_colorTable.SetZFloor(table->GetZFloor());
        return 1;
    }
    m_colorTable.CreateDefault();
    if (m_info.m_nType == DEM) {
        m_colorTable.SetZCeiling(8848.400390625);
        m_colorTable.SetZFloor(-11023.0);
        m_colorTable.SetWaterLevel(0);
    } else if (m_info.m_nType == Grid) {
        double maximum = GetMaxZ(), minimum = GetMinZ();
        // A range from 0 to 0 is taken as not worked out yet, so the whole grid is scanned, which
        // also records and saves the result. A grid that really is 0 throughout is scanned again
        // at each call.
        if (std::fabs(maximum - minimum) < kTolerance && std::fabs(maximum) < kTolerance)
            CalculateExtremum(maximum, minimum, nullptr, nullptr, nullptr);
        m_colorTable.SetZCeiling(maximum);
        m_colorTable.SetWaterLevel(minimum);
        m_colorTable.SetZFloor(minimum);
    }
    return 1;
}

// ---- Append ------------------------------------------------------------------------

unsigned char QlDatasetRaster::Append(QlDatasetRaster* source)
{
    // Copies the cells of the source that fall on this dataset, without resampling, and leaves the
    // extent of this dataset as it is. Both must share the pixel format and the pixel size.
    if (!source) {
        QL_LOG(LogError, kMsgAppendNoSource);
        return 0;
    }
    if (!source->IsOpen() && !source->Open()) {
        QL_LOG(LogError, kMsgAppendSourceClosed);
        return 0;
    }
    if (!IsOpen() && !Open()) {
        QL_LOG(LogError, kMsgAppendTargetClosed);
        return 0;
    }
    if (source->GetPixelFormat() != GetPixelFormat()) {
        QL_LOG(LogError, kMsgAppendFormat);
        return 0;
    }
    const QlRect2D sourceBounds = source->GetGeoReference(), bounds = GetGeoReference();
    QlRect2D cut;
    // Two rasters that do not meet are logged but count as done, since there is nothing to copy.
    if (!cut.IntersectRect(sourceBounds, bounds)) {
        QL_LOG(LogError, kMsgAppendApart);
        return 1;
    }
    const double pw = bounds.Width() / GetWidth(), ph = bounds.Height() / GetHeight();
    const double spw = sourceBounds.Width() / source->GetWidth(), sph = sourceBounds.Height() / source->GetHeight();
    // Written as not-within rather than as greater-than so that a NaN, which compares false with
    // everything, is refused as well.
    if (!(std::fabs(pw - spw) <= 1e-6) || !(std::fabs(ph - sph) <= 1e-6)) {
        QL_LOG(LogError, kMsgAppendPixelSize);
        return 0;
    }
    // GetGeoReference may just have filled in missing bounds, so the pixel sizes used by the
    // conversions are worked out again.
    PrepareGeoRefrence();
    source->PrepareGeoRefrence();
    QlPoint g1, g2;
    // Half a pixel inwards at the top and the right, because XYToGrid gives a point on those edges
    // to the neighbour outside. With left 10 and pixel size 2, a right edge at 30 would give
    // column 10, while 29 gives floor(9.5) = 9, the last one covered.
    if (!XYToGrid(QlPoint2D(cut.left, cut.top - ph / 2), g1) || !XYToGrid(QlPoint2D(cut.right - pw / 2, cut.bottom), g2))
        return 0;
    g1 = QlPoint(std::max(g1.x, 0), std::max(g1.y, 0));
    g2 = QlPoint(std::min(g2.x, GetWidth() - 1), std::min(g2.y, GetHeight() - 1));
    const int side = GetBlockSize(), sourceSide = source->GetBlockSize();
    if (side <= 0 || sourceSide <= 0)
        return 0;
    ReleaseAllBlock();
    CacheByBlock(g1.x / side, g1.y / side, (g2.x - g1.x) / side + 1, 1);
    const bool image = GetType() == Image, grid = IsGridType();
    const double sourceNoValue = source->GetNoValue();
    for (int row = g1.y; row <= g2.y; ++row) {
        QlPoint2D centre;
        QlPoint s0;
        // Finds the source row under this row; when it enters a new row of blocks, the source's
        // cache is emptied and that row asked for. Column 0 serves here because only the row of s0
        // decides.
        if (GridToXY(QlPoint(0, row), centre) && source->XYToGrid(centre, s0) &&
            (row == g1.y || s0.y % sourceSide == 0)) {
            source->ReleaseAllBlock();
            source->CacheByBlock(std::max(s0.x, 0) / sourceSide, std::max(s0.y, 0) / sourceSide,
                                 source->GetColBlockCount(), 1);
        }
        for (int column = g1.x; column <= g2.x && (image || grid); ++column) {
            QlPoint s;
            // Goes through the map position of the cell's centre, the point farthest from its
            // edges, so small rounding differences between the two rasters do not lead to a
            // neighbouring cell.
            if (!GridToXY(QlPoint(column, row), centre) || !source->XYToGrid(centre, s))
                continue;
            if (image) {
                SetPixel(column, row, source->GetPixel(s.x, s.y));
            } else {
                const double v = source->GetValue(s.x, s.y);
                // Empty source cells are not copied, so what this dataset already holds there
                // stays.
                if (v != sourceNoValue)
                    SetValue(column, row, v);
            }
        }
    }
    source->ReleaseAllBlock();
    ReleaseAllBlock();
    if (grid) {
        // A minimum below the maximum counts as a known range and is joined with the source's: 0
        // to 50 and 20 to 80 give 0 to 80. Otherwise the source's range is taken as it is.
        if (GetMinZ() < GetMaxZ()) {
            SetMaxZ(std::max(GetMaxZ(), source->GetMaxZ()));
            SetMinZ(std::min(GetMinZ(), source->GetMinZ()));
        } else {
            SetMaxZ(source->GetMaxZ());
            SetMinZ(source->GetMinZ());
        }
    }
    SaveInfo();
    return 1;
}

}  // namespace Qel
