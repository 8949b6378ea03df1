// QlImgBlock: one tile of a raster dataset, a rectangle of pixels of one
// pixel format stored row after row (each row "width in bytes" long), with
// its place in the dataset's grid of blocks, its map bounds, the part of it
// that lies inside the dataset (the valid size), the dataset's colour set
// (not owned; copies share it) and a cached value range for grids.
//
// The raster datasets create, cache, load and save blocks; QlDataCodec turns
// a block into stored bytes and back. Coordinates given to the pixel, value
// and scan-line operations must lie inside the block (only SetValue checks
// them).
//
// The value range (GetMinZ, GetMaxZ) is recomputed over the valid size when
// it is stale. Every operation that changes the pixels marks it stale, and so
// does SetModifiedFlag(non-zero), which an owner calls after writing through
// GetBlockData.
#pragma once

#include <cstddef>

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlSize.h"
#include "Base/QlArray.h"
#include "Base/QlToolkit.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlColorset;
class QlImgScanline;
class QlStream;

class VRGEOMETRY_API QlImgBlock {
public:
    // Empty: no data, valid size (0, 0), bounds (0, 0, 0, 0), no colour set,
    // not modified, minimum 0 and maximum -1 (stale), 8-bit, every other
    // number 0.
    QlImgBlock();
    QlImgBlock(const QlImgBlock& other);
    QlImgBlock& operator=(const QlImgBlock& other);
    ~QlImgBlock();

    // Stores every argument (the colour set as the pointer given); with init
    // non-zero then Init.
    void Create(PixelFormat format, int row, int column, int yOffset, int xOffset, int width, int height,
                QlSize validSize, QlColorset* colors, unsigned char init, int widthBytes);
    // Sizes the data to width in bytes × height and fills it: 1- to 32-bit
    // formats with bytes 0xFF, every pixel of 320 with -9999, of 3200 and
    // 6400 with -9999.0; other formats with 0. Marks the block modified.
    // False, nothing changed, when the sizes give no array.
    unsigned char Init();
    // Sizes the data as Init and sets every pixel of formats 8, 16, 320, 3200
    // and 6400 to fill (cut to the pixel for 8 and 16 bits); other formats
    // are zeroed. Marks the block modified.
    unsigned char InitGrid(int fill);

    // Pixels: 1 bit, the nibble, the byte; 16 bits as a 5-5-5 colour (red in
    // bits 10 to 14, each component scaled to 0..255); 24 and 32 bits as the
    // colour of the blue, green, red bytes (red in the low byte); 320 the
    // integer. Other formats read 0; SetPixel refuses them with a log record.
    int GetPixel(int x, int y) const;
    unsigned char SetPixel(int x, int y, int value);

    // Numeric values: the bit, the nibble, the unsigned byte, the signed
    // 16-bit word, the unsigned 24-bit number, the signed 32-bit integer (32
    // and 320), the signed 64-bit integer (64), the float, the double; other
    // formats read 0. SetValue truncates toward zero and cuts to the pixel
    // (format 1: 0 within 1e-10 of 0, else 1); it logs and refuses a pixel
    // outside the block or another format, after marking the block modified.
    double GetValue(int x, int y) const;
    unsigned char SetValue(int x, int y, double value);

    // The extremes: over every pixel for 1 and 4 bits, over the valid size
    // for 8, 16, 32, 64, 320, 3200 and 6400. False, outputs untouched, for
    // another format or data that do not hold the pixels scanned.
    unsigned char CalcuExtremum(double& maximum, double& minimum) const;
    // The cached extremes, recomputed first when stale.
    double GetMinZ();
    double GetMaxZ();
    void SetMinZ(double value) { m_dMinZ = value; }
    void SetMaxZ(double value) { m_dMaxZ = value; }
    unsigned char IsExtremumStale() const { return m_bExtremumStale; }
    void SetExtremumStale(unsigned char stale) { m_bExtremumStale = stale ? 1 : 0; }

    // Row copies of the valid width between block row `row` and a scan line
    // sized by the caller (QlImgBlock.cpp gives the byte ranges). Formats 1
    // and 4 copy whole bytes and refuse a non-zero block offset in
    // GetScanline; formats 48 and 64 have no row copy.
    unsigned char GetScanline(int row, QlImgScanline& line, int lineOffset, int blockOffset) const;
    unsigned char SetScanline(int row, const QlImgScanline& line, int lineOffset, int blockOffset);

    // The raw pixel stream, exactly the data array in units of the format
    // (bytes; 16-bit words for 16; 32-bit words for 32, 320 and 3200; doubles
    // for 6400). LoadBlock fills the existing array. False, nothing moved, for
    // formats 48, 64 and unknown ones; LoadBlock also when the stream cannot
    // deliver the whole array.
    unsigned char SaveBlock(QlStream& stream) const;
    unsigned char LoadBlock(QlStream& stream);

    // ---- Fields ---------------------------------------------------------------
    PixelFormat GetPixelFormat() const { return m_format; }
    void SetPixelFormat(PixelFormat format) { m_format = format; }
    int GetRow() const { return m_nRow; }
    int GetColumn() const { return m_nColumn; }
    void SetRow(int row) { m_nRow = row; }
    void SetColumn(int column) { m_nColumn = column; }
    int GetXOffset() const { return m_nXOffset; }
    int GetYOffset() const { return m_nYOffset; }
    void SetXOffset(int x) { m_nXOffset = x; }
    void SetYOffset(int y) { m_nYOffset = y; }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetWidthBytes() const { return m_nWidthBytes; }
    void SetWidth(int width) { m_nWidth = width; }
    void SetHeight(int height) { m_nHeight = height; }
    void SetWidthBytes(int widthBytes) { m_nWidthBytes = widthBytes; }
    const QlSize& GetValidSize() const { return m_validSize; }
    void SetValidSize(const QlSize& size) { m_validSize = size; }
    unsigned char GetInitFlag() const { return m_bInit; }
    QlColorset* GetColorset() const { return m_pColorset; }
    void SetColorset(QlColorset* colors) { m_pColorset = colors; }

    const QlRect2D& GetBounds() const { return m_bounds; }
    void SetBounds(const QlRect2D& bounds) { m_bounds = bounds; }
    // Sets the bounds and marks the block modified; true.
    unsigned char Resize(const QlRect2D& bounds);
    unsigned char IsValid() const { return 1; }

    // The data array: its size, its first byte (null when empty), a new size
    // (new bytes 0) and releasing it.
    int GetByteSize() const { return m_data.GetSize(); }
    unsigned char* GetBlockData() { return m_data.GetData(); }
    const unsigned char* GetBlockData() const { return m_data.GetData(); }
    void SetByteSize(int n);
    // As SetByteSize, but the new bytes are left undefined: for a decoder
    // that writes every byte before the block is used.
    void SetByteSizeForOverwrite(int n);
    void Empty();

    unsigned char IsModified() const { return m_bModified; }
    // Non-zero also marks the value range stale.
    void SetModifiedFlag(unsigned char modified);

protected:
    int GetPixel1(int x, int y) const;
    unsigned char SetPixel1(int x, int y, int value);
    int GetPixel4(int x, int y) const;
    unsigned char SetPixel4(int x, int y, int value);
    int GetPixel8(int x, int y) const;
    unsigned char SetPixel8(int x, int y, int value);
    int GetPixel16(int x, int y) const;
    unsigned char SetPixel16(int x, int y, int value);
    int GetPixel24(int x, int y) const;
    unsigned char SetPixel24(int x, int y, int value);
    int GetPixel32(int x, int y) const;
    unsigned char SetPixel32(int x, int y, int value);
    int GetPixel32Qlint(int x, int y) const;
    unsigned char SetPixel32Qlint(int x, int y, int value);

private:
    unsigned char* Row(int y) { return m_data.GetData() + static_cast<ptrdiff_t>(y) * m_nWidthBytes; }
    const unsigned char* Row(int y) const { return m_data.GetData() + static_cast<ptrdiff_t>(y) * m_nWidthBytes; }
    // Values changed: modified, range stale.
    void Touch();
    // Sizes the data to width in bytes × height, new bytes 0 unless the
    // caller overwrites every byte; false when that is no size.
    bool SizeForRows(bool overwritten);
    // Whether filling width pixels of `bytes` bytes reaches every byte of a row.
    bool RowsFillWhole(int bytes) const;

    PixelFormat m_format = IPF_BYTE;
    int m_nRow = 0;
    int m_nColumn = 0;
    int m_nXOffset = 0;
    int m_nYOffset = 0;
    int m_nWidth = 0;
    int m_nWidthBytes = 0;
    int m_nHeight = 0;
    QlSize m_validSize;
    unsigned char m_bInit = 0;
    QlRect2D m_bounds{0, 0, 0, 0};
    unsigned char m_bModified = 0;
    double m_dMinZ = 0;
    double m_dMaxZ = -1;
    QlColorset* m_pColorset = nullptr;
    QlArray<unsigned char> m_data;
    unsigned char m_bExtremumStale = 1;
};

// The block pointers of a block cache; copies copy the pointers, and the
// blocks are never deleted here.
class VRGEOMETRY_API QlImgBlocks : public QlArray<QlImgBlock*> {
public:
    void SetBlockSize(int n) { SetSize(n < 0 ? 0 : n); }
};

}  // namespace Qel
