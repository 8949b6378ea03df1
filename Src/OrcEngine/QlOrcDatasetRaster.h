// QlOrcDatasetRaster: a raster dataset of an Oracle data source, described by
// one VnImgRegister row and kept as square blocks, one row per block, in a
// table of its own (VnRow, VnColumn, VnSize: valid width × 65536 + valid
// height, VnRaster: the encoded block as a long raw, NULL until written).
// MrSID and ECW datasets get a VnFileName column in its place and no rows.
//
// The register reader fills a closed object (identifier, data source,
// record, palette, clip region, largest block size) and places it in the
// data source's list or, as a pyramid tier, in its base's tier list, which
// owns it; Create makes a new one and leaves it open. Open attaches the
// block cache; nothing is read then. Blocks come and go through the engine's
// per-thread cache: LoadBlock and CacheByBlock read them, SaveBlock and the
// thread's release write them back. Every statement binds the values it
// carries; a change is committed unless the data source's own transaction
// is open.
#pragma once

#include "Base/QlMutex.h"
#include "Engine/QlDatasetRaster.h"
#include "OrcEngine/Oci/QlOci.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Qel {

class QlOCIConnection;
class QlOCICursor;
class QlOrcDataSource;

class QlOrcDatasetRaster : public QlDatasetRaster {
public:
    // Closed, no data source, largest block size 0.
    QlOrcDatasetRaster();
    // Closes and deletes the pyramid tiers.
    ~QlOrcDatasetRaster() override;

    // Makes the block table, the register row (its identifier returned into
    // this dataset), a row per block and the block index, for a dataset
    // whose data source is set; leaves it open and modified (MrSID and ECW:
    // open, unmodified, no rows). The table name is the data source's
    // revision of the name; the codec and row bytes follow the pixel format
    // (FixFormat). Refused with a record: no data source or a name it
    // refuses (29571), an image, grid or DEM without pixels or with a block
    // side that no size word holds (24505), another type (24506), a pixel
    // format without a row layout (24507). A failing statement removes what
    // was made (24522).
    unsigned char Create(const QlDatasetRasterInfo& info);

    // The row bytes and codec that Create stores for a pixel format, width,
    // codec and dataset type; false for a pixel format without a layout
    // (then accepted as given for MrSID and ECW only).
    static bool FixFormat(int type, int pixelFormat, int width, int codec, int& rowBytes, int& storedCodec);
    // Valid width × 65536 + valid height of block (row, column).
    static int32_t SizeWord(int width, int height, int side, int row, int column);

    unsigned char Open() override;
    // Saves the record (not for a transacted data source) and releases the
    // calling thread's blocks and the tiers' blocks.
    void Close() override;
    // VnCreateTime of the register row (the register keeps no time of the
    // last update); the empty time when it cannot be read.
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    QlString GetTableName() override { return m_info.m_strTableName; }
    // The register's name only (the tables keep theirs): 29327 read-only,
    // 29335 a vector or another raster dataset of that name without case.
    unsigned char Rename(const QlString& name) override;
    // Writes the thread's blocks and the register row (options, sizes,
    // bounds, z range, codec, description, no-value, palette, clip region).
    // 29577 when it cannot be opened. A no-value that the register column
    // cannot hold is kept in memory and left as stored there (24523).
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override { return 0; }
    // Open and the data source not read-only.
    unsigned char CanUpdate() override;
    // Only the read-only bit 0x20000 (24511 otherwise).
    unsigned char RegisterOption(int option) override;
    unsigned char UnRegisterOption(int option) override;
    // Actions 16 and 20.
    unsigned char IsSupport(QlEngAction action) override;
    // Writes and frees the calling thread's blocks, under the cache lock.
    void ReleaseAllBlock() override;
    // The blocks from (column, row) to (column + columnCount, row +
    // rowCount), both ends included, cut to the raster, into the calling
    // thread's set (written back and emptied first), read by one query and
    // decoded side by side, a batch of fetched blocks at a time. False when
    // a block of the range has no row or cannot be decoded; the blocks read
    // stay cached.
    unsigned char CacheByBlock(int column, int row, int columnCount, int rowCount) override;
    // Builds the tiers, each half as wide and high as the one below
    // (PyramidSizes), as rasters of their own named "<table>Tier<level>",
    // and sets the option bit 0x4. Refused without a record when a pyramid
    // of this table is registered; 24508 when it cannot be opened, 24509
    // when a tier cannot be made. A failing level removes its tier.
    unsigned char BuildPyramid(unsigned char) override;
    // Drops each tier's table, register row and metadata rows and clears
    // the bit 0x4.
    unsigned char RemovePyramids() override;

    // The tiers' widths and heights: a side above 2 halves, the others
    // stay, as long as either side of the level below is above 64.
    static std::vector<std::pair<int, int>> PyramidSizes(int width, int height);
    // One grid value of four: a value within 1e-10 of the marker is void
    // and takes the value before it (the first that is not void for the
    // first); the mean of the four.
    static double CalcAvgValue(double a, double b, double c, double d, double marker);
    // One image pixel of four: the mean of each colour for 24 bits; with a
    // palette (not for 1 bit) the first of the four nearest their mean;
    // else the sum shifted right by 2.
    static unsigned int GetImgPyramidValue(PixelFormat format, bool indexed, unsigned int a, unsigned int b,
                                           unsigned int c, unsigned int d);
    // Null for a block without a row or whose bytes do not decode (24521).
    // A NULL or empty raster reads white (images) or the no-value (grids,
    // DEMs), unmodified. A stored block larger than the largest block size
    // is read with a larger buffer, which becomes the largest block size.
    QlImgBlock* LoadBlock(int row, int column) override;
    // Writes a modified block (24510 without bytes); a block without a row
    // gets one.
    unsigned char SaveBlock(QlImgBlock* block) override;

    // The bytes a buffer needs for any stored block: the largest encoded
    // block plus 4; 0 until known.
    int GetMaxBlockSize() const { return m_nMaxBlockSize; }
    // Sets it and the modified flag.
    void SetMaxBlockSize(int size);

    // The stored palette (4 bytes a colour, as QlColorset::Save writes them)
    // into the record: its whole colours; false when the bytes end in part
    // of a colour.
    bool LoadPalette(const unsigned char* bytes, unsigned int size);
    // The option word through the setter, which sets the modified flag.
    using QlDatasetRaster::SetOptions;

    // Fills the record's block counts and row bytes; false, logged, for
    // sizes that give no blocks.
    bool CheckInfo() { return ValidateInfo() != 0; }

    QlOCIConnection* GetConnection() const;

private:
    QlOrcDataSource* Source() const;
    // The data source's own transaction is open: nothing is committed here.
    bool InTrans() const;
    void CommitUnlessInTrans();
    // Create's statements; made receives what stays to be removed ("T" the
    // block table, "R" the register row).
    bool CreateObjects(const QlString& schema, std::vector<char>& made);
    // The palette's bytes as stored.
    std::vector<unsigned char> PaletteBytes() const;
    // Writes the bytes over a BLOB from its start and cuts it to them.
    void WriteLob(Oci::OCILobLocator* locator, const unsigned char* bytes, unsigned int size);

    // Writes the calling thread's modified blocks; false on a failing
    // statement (the blocks written stay written, the others modified).
    unsigned char SaveAllBlocks();
    // Replaces the rows of the blocks changed[written[first..last)] by their
    // encoded bytes, stride bytes a long-raw element, bytes in all. Inside
    // the data source's transaction it clears the modified flag of each
    // block written; outside, the caller does once it has committed.
    bool WriteBlockRows(const std::vector<QlImgBlock*>& changed, const std::vector<std::vector<unsigned char>>& encoded,
                        const std::vector<size_t>& written, size_t first, size_t last, size_t stride, size_t bytes);
    // A block of the dataset at (row, column) from its size word, with its
    // map rectangle; null for a block outside the raster.
    QlImgBlock* NewBlock(int row, int column, int32_t sizeWord);
    // The stored bytes (null: a NULL raster) into the block; false, after a
    // record, when they do not decode.
    bool FillBlock(QlImgBlock* block, const unsigned char* bytes, unsigned int size);
    // A decoded block unmodified; else false after the record.
    bool Decoded(QlImgBlock* block, bool decoded);
    // Raises the largest block size to size and sets the modified flag.
    void RaiseMaxBlockSize(int64_t size);
    // The largest block size, defaulted to the block byte size + 4.
    int BufferSize();
    // Writes one encoded block into its row (made when missing) through the
    // prepared update cursor.
    void WriteBlockRow(QlOCICursor& update, Oci::OCIRaw*& raw, const unsigned char* bytes, int size, int32_t sizeWord,
                       int32_t row, int32_t column);

    // A tier: the base's table name (VnPyramid) and its level from 1.
    QlOrcDatasetRaster* Tier(int level, int width, int height, QlDatasetRasterInfo::IBSizeOption blockSize,
                             int options);
    // The level below reduced into the tier, through both caches.
    bool Reduce(QlDatasetRaster* below, QlOrcDatasetRaster* tier);
    // Drops a tier's table, register row and metadata rows and deletes it.
    void DropTier(QlOrcDatasetRaster* tier);
    // Whether block (row, column) has a row: 1, 0, -1 when it cannot be asked.
    int HasBlockRow(int row, int column);

    int32_t m_nMaxBlockSize = 0;
    QlMutex m_lock;
    QlString m_strPyramid = " ";
    int32_t m_nPyramidLevel = 0;
};

}  // namespace Qel
