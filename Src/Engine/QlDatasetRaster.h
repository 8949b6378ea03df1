// QlDatasetRaster: the abstract raster dataset (images, MrSID, grids, DEMs,
// ECW) stored as square blocks of pixels, from which every provider's raster
// dataset derives.
//
// Providers open, close and store the record and load and save single
// blocks; the base does the rest: the georeference and the transforms
// between pixel and map coordinates, pixel, value and scan-line access
// through the per-thread block cache, the z range of grids and DEMs, pyramid
// tiers (the provider owns them), the clip region, the colour table of
// grids, the encoding of blocks through the geometry library's codecs and
// the appending of one raster into another.
//
// Pixel (x, y) lies in block (y / side, x / side), whose linear index is
// row × column block count + column. A provider takes its record through
// ValidateInfo, which fills the block counts and the row bytes and refuses a
// record whose blocks the cache cannot address. Changed blocks of a thread
// reach SaveBlock when that thread calls ReleaseAllBlock; a provider's Close
// releases the closing thread's blocks, and every other thread releases its
// own before the dataset is destroyed.
//
// The virtual operations keep the order below, after the 41 of QlDataset.
#pragma once

#include "Algorithm/QlPoint.h"
#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlSize2D.h"
#include "Base/QlArray.h"
#include "Base/QlColorTable.h"
#include "Base/QlColorset.h"
#include "Base/QlMutex.h"
#include "Geometry/QlImgBlock.h"
#include "Geometry/QlImgScanline.h"
#include "QlDataset.h"
#include "QlDatasetRasterInfo.h"
#include "QlImgBlocksManager.h"
#include "VrEngineApi.h"

#include <cstdint>
#include <vector>

namespace Qel {

class QlGeoRegion;
class QlRecordset;

class VRENGINE_API QlDatasetRaster : public QlDataset {
public:
    // The record's defaults, the cache attached in sparse mode, no clip
    // region, no tiers, no parent.
    QlDatasetRaster();
    QlDatasetRaster(const QlDatasetRaster&) = delete;
    QlDatasetRaster& operator=(const QlDatasetRaster&) = delete;
    ~QlDatasetRaster() override;

    // ---- The slots of QlDataset that the base fills ------------------------
    DatasetType GetType() const override;
    QlString GetName() override;
    double GetMinZ() override;
    // Set the z range and the modified flag.
    void SetMinZ(double z) override;
    double GetMaxZ() override;
    void SetMaxZ(double z) override;
    int GetDimension() override { return 2; }
    unsigned char IsVector() override { return 0; }
    unsigned char IsTopoDataset() override { return 0; }
    unsigned char IsRaster() override { return 1; }
    unsigned char IsLinkTable() override { return 0; }
    const QlRect2D& GetBounds() const override;
    // The prepared georeference is not renewed.
    void SetBounds(const QlRect2D& bounds) override;
    QlDataCodec::CodecType GetCodecType() override;
    void SetCodecType(QlDataCodec::CodecType codec) override;
    int GetOptions() override;
    unsigned char ComputeBounds() override { return 0; }
    int GetObjectCountDirectly() override { return -1; }
    int GetObjectCount() override { return -1; }
    int GetStoredSpace() override { return -1; }
    QlString GetDescription() override;
    void SetDescription(const QlString& description) override;
    unsigned char CanUpdate() override { return 0; }
    unsigned char RegisterOption(int) override { return 0; }
    unsigned char UnRegisterOption(int) override { return 0; }
    // True when every bit of flags is set in the options.
    unsigned char HasFlag(int flags) override;
    unsigned char HasAbility(QlEngAbility) override { return 0; }
    unsigned char IsSupport(QlEngAction) override { return 0; }
    unsigned char Lock() override { return 0; }
    unsigned char Unlock() override { return 0; }

    // ---- Operations of the raster dataset ----------------------------------
    // Drops the calling thread's block of a linear index (without saving
    // it); a negative index is logged and refused.
    virtual unsigned char ReleaseBlock(int index);
    // Saves the calling thread's changed blocks and frees its set.
    virtual void ReleaseAllBlock();
    // Providers load a range of blocks into the cache; the base answers false.
    virtual unsigned char CacheByBlock(int colStart, int rowStart, int colCount, int rowCount);
    virtual unsigned char BuildPyramid(unsigned char flag) = 0;
    virtual unsigned char RemovePyramids() = 0;
    // A new block the cache will own, or null.
    virtual QlImgBlock* LoadBlock(int row, int col) = 0;
    // The base merges the z range of a grid or DEM block (images get the
    // range 0, 0); providers store the block and may call it.
    virtual unsigned char SaveBlock(QlImgBlock* block);

    // ---- Record --------------------------------------------------------------
    QlDatasetRasterInfo* GetInfo() { return &m_info; }
    int GetWidth() const { return m_info.m_nWidth; }
    int GetHeight() const { return m_info.m_nHeight; }
    PixelFormat GetPixelFormat() const { return m_info.m_nPixelFormat; }
    int GetBlockSize() const { return m_info.m_nBlockSize; }
    int GetRowBlockCount() const { return m_info.m_nRowBlockCount; }
    int GetColBlockCount() const { return m_info.m_nColBlockCount; }
    // The bytes of one block: its rows of (bits · side + 7) / 8 bytes each;
    // 0 for a side or format that gives none.
    int GetBlockByteSize() const;
    double GetNoValue() const { return m_info.m_dNoValue; }
    void SetNoValue(double value);
    QlColorset GetColorset() const { return m_info.m_colorset; }
    void SetColorset(const QlColorset& colors);
    void GetExtremum(double& maximum, double& minimum);

    // ---- Georeference ----------------------------------------------------------
    // The bounds; empty ones are first replaced by the pixel rectangle (0,
    // height, width, 0) without setting the modified flag.
    const QlRect2D& GetGeoReference();
    // Stores the bounds in this dataset and every tier and prepares again.
    void SetGeoReference(const QlRect2D& rect);
    // The rectangle of the transforms (the bounds, or the pixel rectangle
    // for empty bounds) and the size of one pixel.
    void PrepareGeoRefrence();
    // Pixel corners and map points. False, the output unchanged, when the
    // dataset has no pixel size or a result is no finite number in range.
    unsigned char ImgToXY(const QlPoint& point, QlPoint2D& result);
    unsigned char ImgToXY(const QlRect& rect, QlRect2D& result);
    unsigned char XYToImg(const QlPoint2D& point, QlPoint& result);
    unsigned char XYToImg(const QlRect2D& rect, QlRect& result);
    const QlSize2D& GetPixelSize();

    // ---- Pixels ----------------------------------------------------------------
    // The block (row, col) from the cache, loaded on a miss, under the lock.
    unsigned char GetBlockAt(int row, int col, QlImgBlock*& block);
    // Outside the image or without a block: the no-value for grids and DEMs,
    // 0 for other types.
    double GetValue(int x, int y);
    // Keeps the z range of grids and DEMs (the no-value excepted) and sets
    // the modified flag; nothing for ECW, MrSID or outside the image.
    void SetValue(int x, int y, double value);
    // Colours with red in the low byte; palettes of 4- and 8-bit images hold
    // their entries with red and blue exchanged. 0 outside the image.
    unsigned int GetPixel(int x, int y);
    void SetPixel(int x, int y, unsigned int colour);
    // Row y from column xStart (a negative start counts as 0) to the end.
    unsigned char GetScanline(int y, QlImgScanline& line, int xStart);
    // The line's pixels into row y from column x.
    unsigned char SetScanline(int y, int x, const QlImgScanline& line);

    // ---- Cache -------------------------------------------------------------------
    // The blocks under a map rectangle or a pixel window, through CacheByBlock.
    unsigned char CacheByGeoRef(const QlRect2D& rect);
    unsigned char CacheByPixel(int x, int y, int w, int h);
    // The bytes a range of blocks would take; -1 when that is no count.
    int EstimateCachSizeByBlock(int colStart, int rowStart, int colCount, int rowCount);
    int EstimateCachSizeByPixel(int x, int y, int w, int h);
    int EstimateCachSizeByGeoRef(const QlRect2D& rect);

    // ---- Statistics ----------------------------------------------------------------
    // The extremes of the values; with a recordset, of the values inside its
    // regions. Sets the z range.
    unsigned char CalculateExtremum(double& maximum, double& minimum, QlRecordset* recordset, QlPoint* maxPos,
                                    QlPoint* minPos);
    // False.
    unsigned char CalculateExtremum(QlDatasetRaster* dataset, double& maximum, double& minimum, QlPoint* maxPos,
                                    QlPoint* minPos);

    // ---- Pyramids and links ----------------------------------------------------------
    QlArray<QlDataset*>& GetPyramidDatasets() { return m_pyramidDatasets; }
    // The tier for a reduction of a / b: this dataset below a factor of 2,
    // else tier trunc(log2(a / b)) - 1 within the tiers; null when the
    // factor is no number.
    QlDatasetRaster* GetPyramidTier(int a, int b);
    QlDatasetRaster* GetParentDataset() const { return m_pParentDataset; }
    void SetParentDataset(QlDatasetRaster* parent) { m_pParentDataset = parent; }
    QlString GetLinkFileName() const { return m_strLinkFileName; }
    unsigned char IsValidExternalFileLink() { return 0; }
    unsigned char CreateECWLink(const QlString&, unsigned char) { return 0; }
    unsigned char CreateMrSIDLink(const QlString&, unsigned char) { return 0; }

    // ---- Other -----------------------------------------------------------------------
    QlGeoRegion* GetClipRegion() const { return m_pClipRegion; }
    // A copy of the region (null: none) here and in every tier, each saved.
    unsigned char SetClipRegion(QlGeoRegion* region);
    // The region's stored bytes (QlGeoRegion::SaveGeoData, codec 0) in place
    // of the clip region, nothing saved; no clip region and false when the
    // bytes hold no valid region.
    bool LoadStoredClipRegion(const unsigned char* bytes, unsigned int size);
    QlColorTable* GetColorTable() { return &m_colorTable; }
    // The table's colours and z limits; without one the default table with
    // the limits of the earth (DEMs) or of the z range (grids).
    unsigned char SetGridColorTable(QlColorTable* table);
    // Copies the overlapping pixels of another raster of the same pixel
    // format and pixel size into this one.
    unsigned char Append(QlDatasetRaster* source);

protected:
    void SetOptions(int options) override;

    // Fills the record's block counts and row bytes and checks it: a
    // positive block side, a positive size (MrSID and ECW links may have
    // none), counts and byte sizes within 32 bits and stored block counts
    // that agree with the size. False after a log record.
    unsigned char ValidateInfo();

    QlImgBlock* GetBlockByPos(int index);
    unsigned char SetBlockByPos(int index, QlImgBlock* block);

    // The block's bytes in the buffer of GetBlockCache, by the codec of the
    // dataset; codec 10 keeps the raw bytes. The byte count, or 0 after a
    // log record. Callers hold GetMutex while they read the buffer.
    int EncodeBlock(QlImgBlock* block);
    // EncodeBlock of each of count blocks of this dataset, on up to
    // kMaxEncodeThreads threads at once, each with a buffer of its own:
    // block i's bytes in encoded[i], which stays empty after a log record.
    void EncodeBlocks(QlImgBlock* const* blocks, int count, std::vector<std::vector<unsigned char>>& encoded) const;
    static constexpr unsigned int kMaxEncodeThreads = 8;
    // The stored bytes into the block, whose format, sizes and row bytes are
    // set; the block then holds exactly the block byte size and is not
    // modified. False after a log record.
    unsigned char DecodeBlock(QlImgBlock* block, const unsigned char* data, int size);
    // DecodeBlock of each of count blocks of this dataset, side by side as
    // EncodeBlocks, each thread writing only its blocks: decoded[i] is block
    // i's result. The lock is held throughout; no buffer is shared.
    void DecodeBlocks(QlImgBlock* const* blocks, const unsigned char* const* data, const int* sizes, int count,
                      unsigned char* decoded);
    // DecodeBlock's work by the codec given, without the lock or the buffer, safe
    // on several threads at once for different blocks.
    unsigned char DecodeInto(QlImgBlock* block, const unsigned char* data, int size,
                             QlDataCodec::CodecType codec) const;
    // Sizes the block's data to the block byte size for decoding size bytes
    // by the codec; true when the decoder writes every byte, so they were
    // not cleared.
    bool SizeForDecode(QlImgBlock* block, int size, QlDataCodec::CodecType codec) const;
    unsigned char* GetBlockCache() { return m_pBlockBuffer; }
    QlMutex& GetMutex() { return m_mutex; }

    // True when the block can stand for block (row, col) of this dataset:
    // its format, side and row bytes, and data that hold its rows.
    bool IsBlockOfDataset(const QlImgBlock* block) const;

    QlSize2D m_pixelSize;
    QlColorTable m_colorTable;
    QlDatasetRasterInfo m_info;
    QlImgBlocksManager m_blocks;
    QlGeoRegion* m_pClipRegion;
    QlRect2D m_georef;
    unsigned char m_bGeorefReady;
    QlMutex m_mutex;
    QlArray<QlDataset*> m_pyramidDatasets;
    QlDatasetRaster* m_pParentDataset;
    QlString m_strLinkFileName;
    unsigned char* m_pBlockBuffer;
    unsigned int m_nBlockBufferSize;
    // Display settings kept for the providers; the base only sets them.
    unsigned int m_nBackColor;
    unsigned int m_nTransparentColor;
    unsigned char m_bBackColorSet;
    unsigned char m_bTransparent;
    unsigned char m_bDisplayReserved;

private:
    // Pixel centres, through the bounds' bottom.
    unsigned char GridToXY(const QlPoint& point, QlPoint2D& result);
    unsigned char XYToGrid(const QlPoint2D& point, QlPoint& result);
    // The calling thread's block under pixel (x, y) of the image, loaded on
    // a miss; null when it cannot be had. x and y become the position inside
    // the block.
    QlImgBlock* BlockUnder(int& x, int& y);
    QlImgBlock* CachedBlock(int row, int col);
    // The same for a change: null also for ECW and MrSID.
    QlImgBlock* WritableBlockUnder(int& x, int& y);
    // The block's bytes by the codec into buffer (cleared and grown as
    // needed, from calloc); the byte count, or 0 after a log record.
    int EncodeInto(QlImgBlock* block, unsigned char*& buffer, unsigned int& size) const;
    // The no-value the codecs take, an integer; false after a log record.
    bool CodecNoValue(int& noValue) const;
    bool Inside(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < m_info.m_nWidth && y < m_info.m_nHeight && m_info.m_nBlockSize > 0;
    }
    bool IsGridType() const { return m_info.m_nType == Grid || m_info.m_nType == DEM; }
    // Makes the block buffer hold at least the block byte size.
    bool PrepareBlockBuffer();
    // The extremes inside a region (null: the whole image); count receives
    // the number of values that counted.
    unsigned char CalculateExtremumByRegion(double& maximum, double& minimum, QlGeoRegion* region, QlPoint* maxPos,
                                            QlPoint* minPos, int* count = nullptr);
};

}  // namespace Qel
