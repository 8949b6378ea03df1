// QlODBCDatasetRaster: a raster dataset kept in an ODBC database: one row of
// VnImgRegister and a block table (VnRow, VnColumn, VnSize, VnRaster) with
// one row per block, the blocks encoded by the dataset's codec.
//
// It loads and saves single blocks, fills the calling thread's block cache
// with a rectangle of blocks, writes the register row, renames, and builds
// and removes the pyramid tiers, each a dataset of this class with a table
// and a register row of its own (VnPyramid names the parent's table). The
// deriving provider creates datasets and reads them from the register.
//
// Every name that enters a statement is the dataset's stored table name,
// which the provider checked; values are bound parameters. Stored blocks
// are read whole whatever VnMaxBlockSize says; a block that cannot be
// decoded, is cut or is larger than any encoding of a block loads as an
// empty block after a log record. Where the server sends the blocks as
// base64 text, a large range read for the cache or a pyramid goes in parts
// at once, outside a transaction: one on the data source's connection, the
// others on up to three side connections made like it and kept, with the
// threads that read and decode, until Close.
#pragma once

#include "Engine/QlDatasetRaster.h"
#include "ODBCEngine/QlODBCConnection.h"
#include "ODBCEngine/VrODBCEngineApi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Qel {

class QlODBCDatasource;
class QlImgBlock;

class VRODBCENGINE_API QlODBCDatasetRaster : public QlDatasetRaster {
public:
    // The pyramid flag of the options, and the other option kept.
    static constexpr int PyramidOption = 4;
    static constexpr int ReadOnlyOption = 0x20000;

    QlODBCDatasetRaster();
    // Releases the tiers, then closes.
    ~QlODBCDatasetRaster() override;

    // Marks the dataset open (grids and DEMs get their default colour
    // table); reads nothing. True.
    unsigned char Open() override;
    // Saves the register row and the calling thread's blocks, frees the read
    // buffer, marks the dataset closed.
    void Close() override;
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    QlString GetTableName() override { return m_info.m_strTableName; }
    // A valid name that no vector dataset and no other raster has
    // (upper-cased LIKE of the register's names); the block table keeps its
    // name. 29327 read-only, 29335 taken or no name, 29570 failed.
    unsigned char Rename(const QlString& name) override;
    // Writes the register row of a modified dataset: 24180 closed, no data
    // source or read-only; 29393 a failed statement (still modified).
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override { return 0; }
    // Bit 0x20000, else bit 4 (one per call); 24353 and 24354 for others.
    unsigned char RegisterOption(int option) override;
    unsigned char UnRegisterOption(int option) override;

    // Saves the calling thread's modified blocks and drops its cache; a block
    // whose save fails stays cached, modified (ReleaseAllBlocks tells).
    void ReleaseAllBlock() override;
    // The same; false when a modified block could not be saved (29665).
    bool ReleaseAllBlocks();
    // Replaces the calling thread's cache by the stored blocks of a
    // rectangle of the block grid, clamped to it (29664 on an error).
    unsigned char CacheByBlock(int colStart, int rowStart, int colCount, int rowCount) override;
    // Tiers of half the size until both sides are below 65, each a register
    // row and a block table; sets the pyramid option. The flag is not used.
    unsigned char BuildPyramid(unsigned char flag) override;
    // Drops every tier's table, register and metadata rows.
    unsigned char RemovePyramids() override;
    // A new block (the caller's) of the stored row: a NULL row gives the
    // no-value (grids, DEMs) or Init's pixels. Null on an ODBC error (29277).
    QlImgBlock* LoadBlock(int row, int col) override;
    // Writes a modified block into its row (made when it is missing).
    unsigned char SaveBlock(QlImgBlock* block) override;

    void SetMaxBlockSize(int size) { m_nMaxBlockSize = size; }
    int GetMaxBlockSize() const { return m_nMaxBlockSize; }
    // The connection of the data source; null without one.
    QlODBCConnection* GetConnection() const;
    QlODBCDatasource* GetODBCSource() const;

    // The block (row, col) of a stored row: VnSize, and VnRaster's bytes
    // (null: NULL). What cannot be decoded gives the empty block after a log
    // record; null only outside the block grid or without a block layout.
    QlImgBlock* BlockFromStored(int row, int col, int storedSize, const unsigned char* bytes, size_t length);

    // Where the server compresses long values itself (PostgreSQL), the
    // blocks of a compressing codec are stored as they are.
    static void StoreBlocksAsTheyAre(QlODBCConnection* connection, const std::string& table, int codec);

    // The largest stored block that a read accepts: twice the raw block,
    // and at least 64 KiB more than it.
    int GetStoredBlockLimit() const;
    // The mean of four cells, no-values (within 1e-10 of the dataset's
    // no-value cut to an integer) taking the value before them.
    double CalcAvgValue(double a, double b, double c, double d) const;
    // The name of tier n: "<table>Tier<n>", the table's part cut so that the
    // name keeps the 30 bytes of the name rule.
    static QlString TierName(const QlString& table, int level);

protected:
    // Saves the calling thread's modified blocks; the first failure stops
    // (29665).
    bool SaveAllBlocks();
    // A new open tier with its table, its rows and its register row; null
    // after a log record (30148 name, 24352 size, 29231 a statement).
    QlDatasetRaster* Tier(int level, int width, int height, QlDatasetRasterInfo::IBSizeOption blockSize,
                          int options);
    // The same; without emptyRows the block table stays empty for a
    // builder that inserts every block.
    QlDatasetRaster* MakeTier(int level, int width, int height, QlDatasetRasterInfo::IBSizeOption blockSize,
                              int options, bool emptyRows);
    // Saves, closes and deletes every tier; true.
    bool ReleasePyramidDatasets();
    // The identifier of a new register row: one more than the register's
    // largest by default; providers draw it from their counters.
    virtual int NewDatasetID();

private:
    // One stored block row: VnRow, VnColumn, VnSize and VnRaster read whole
    // (bad: cut or larger than the limit; its bytes are not kept). The
    // bytes belong to the reader and last until the next row (they lie in
    // buffer, which a taker may swap for one of the same size); base64:
    // they are the value's base64 text, still to be decoded.
    struct Stored {
        int row = 0;
        int col = 0;
        int size = 0;
        bool isNull = true;
        bool bad = false;
        bool base64 = false;
        const unsigned char* data = nullptr;
        size_t length = 0;
        std::vector<unsigned char>* buffer = nullptr;
    };
    // Block (row, col) in this dataset's layout, valid size from the stored
    // VnSize (the layout's where that is no size inside the block), bounds
    // from rect (the georeference), not modified.
    QlImgBlock* MakeBlock(int row, int col, int storedSize, const QlRect2D& rect);
    // The stored bytes into the block; a NULL or bad value gives the empty
    // block (no-value for grids and DEMs, Init's pixels otherwise). decoded
    // 0 or 1 is the result of a decode already done into the block.
    void FillBlock(QlImgBlock* block, const Stored& stored, bool nullAsGrid, int decoded = -1);
    class Decoder;
    class Helpers;
    // This raster's helpers, made at the first call.
    Helpers& GetHelpers();
    // The stored blocks of rows r0..r1 and columns c0..c1, read whole.
    // Each row goes to visit while it is read. With decoding (for a
    // Decoder), a block the dialect reads as base64 comes as its text, and
    // outside a transaction a large range is read in parts at once, the
    // others on decoding's helpers and side connections: visit is then
    // called on several threads at once, each row once but for a part read
    // again on this connection after its side connection failed.
    bool ReadStored(int r0, int r1, int c0, int c1, const std::function<void(const Stored&)>& visit, int logId,
                    QlODBCDatasetRaster* decoding = nullptr);
    // One statement of ReadStored on connection, the values read into
    // buffer; a logId below 0 logs nothing.
    bool ReadRange(QlODBCConnection* connection, std::vector<unsigned char>& buffer, int r0, int r1, int c0, int c1,
                   const std::function<void(const Stored&)>& visit, int logId, bool text);
    bool ReleaseBlocksKeeping(bool& allSaved);
    // One level from the stored blocks of source into tier. kept holds the
    // source level's blocks row by row when they were kept (taken from it),
    // and gets the tier's when its codec gives back the same pixels.
    bool BuildLevel(QlODBCDatasetRaster* source, QlODBCDatasetRaster* tier, int method,
                    std::vector<QlImgBlock*>& kept);
    bool ReduceBlock(QlODBCDatasetRaster* source, const std::vector<QlImgBlock*>& upper,
                     const std::vector<QlImgBlock*>& lower, QlImgBlock* target, int method, int col);

    int m_nMaxBlockSize = 0;
    std::vector<unsigned char> m_readBuffer;
    // Made at the first read for a Decoder; ended by Close.
    std::unique_ptr<Helpers> m_helpers;
    std::mutex m_helpersLock;
    QlMutex m_datasetLock;
};

}  // namespace Qel
