// QlKdbPlusDatasetRaster: a raster dataset of the file database (images,
// grids and DEMs; MrSID and ECW links are only registered). Its folder in
// "Datasets" (a pyramid tier's: in its parent's "Pyramid" folder) holds
// "Info" (the dataset record, the grid description and the clip region),
// "Metadata", "Color Table" (one colour record), "Geometry" (the blocks)
// and, for codecs 8, 9 and 11, "Index" (block positions). KdbRasterLayout
// says where blocks lie.
//
// The engine's raster base does pixels, caching and the codecs; this class
// stores: it creates and opens the files, saves the description, loads and
// saves single blocks and builds and removes the pyramid tiers, which it
// owns. Values read from the files are checked: a block record that does
// not fit its slot or its file loads as an empty block after a log record;
// a description whose sizes cannot address the blocks is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "Engine/QlDatasetRaster.h"
#include "KdbRasterInfoRecord.h"
#include "KdbRecordHead.h"
#include "KdbVectorInfoRecord.h"

namespace Qel {

class QlFileLogical;
class QlFolder;
class QlKdbPlusDataSource;

class QlKdbPlusDatasetRaster : public QlDatasetRaster {
public:
    // The pyramid flag of the options.
    static constexpr int PyramidOption = 4;
    // The one option RegisterOption accepts.
    static constexpr int RegisterableOption = 0x20000;

    // A dataset of the data source, closed; folder null for one still to be
    // created.
    QlKdbPlusDatasetRaster(QlKdbPlusDataSource* dataSource, const QlString& name, QlFolder* folder);
    // A pyramid tier of parent, without data source.
    QlKdbPlusDatasetRaster(QlKdbPlusDatasetRaster* parent, const QlString& name);
    ~QlKdbPlusDatasetRaster() override;

    // The description from "Info": dataset record, grid description and
    // clip region. False, logged, for records missing, of the wrong size or
    // whose kind, pixel format or sizes the tables refuse.
    bool ReadInfo();
    QlFolder* GetFolder() const { return m_pFolder; }
    const KdbVectorInfoRecord& GetRecord() const { return m_record; }
    const KdbRasterInfoRecord& GetGrid() const { return m_grid; }

    // Makes the folder and the files of a new dataset and fills its blocks
    // (raw codecs) or its "Index" (codecs 8, 9, 11). On failure nothing of
    // it stays in the compound file.
    bool Create(const QlDatasetRasterInfo& info);
    // A tier's files in the parent's "Pyramid" folder.
    bool OpenPyramid(QlFolder* pyramidFolder);
    unsigned char IsValidDataset();

    // ---- QlDataset ------------------------------------------------------------
    unsigned char Open() override;
    void Close() override;
    QlTime GetDateLastUpdated() override { return QlTime(static_cast<long long>(0)); }
    QlTime GetDateCreated() override { return QlTime(static_cast<long long>(0)); }
    QlString GetTableName() override { return QlString(); }
    unsigned char Rename(const QlString& name) override;
    unsigned char SaveInfo() override;
    // Not supported (logged): false.
    unsigned char RefreshInfo() override;
    unsigned char ComputeBounds() override { return 0; }
    unsigned char IsOpen() const override;
    unsigned char CanUpdate() override;
    unsigned char RegisterOption(int option) override;
    unsigned char UnRegisterOption(int option) override;
    unsigned char HasFlag(int flag) override;
    // Action 20; action 16 for images, grids and DEMs.
    unsigned char IsSupport(QlEngAction action) override;

    // ---- QlDatasetRaster --------------------------------------------------------
    unsigned char CacheByBlock(int colStart, int rowStart, int colCount, int rowCount) override;
    unsigned char BuildPyramid(unsigned char flag) override;
    unsigned char RemovePyramids() override;
    QlImgBlock* LoadBlock(int row, int col) override;
    unsigned char SaveBlock(QlImgBlock* block) override;

    QlImgBlock* LoadCompressedBlock(int row, int col);
    unsigned char SaveCompressedBlock(QlImgBlock* block);
    // SaveBlock of each modified block; the codecs of compressed datasets
    // run on several threads, the records are written in the given order.
    bool SaveBlocks(QlImgBlock* const* blocks, int count);
    unsigned char LoadBlockIndex() { return 1; }
    // A new tier of this dataset (created and modified) in its "Pyramid"
    // folder; null for a side below 1 or a failure.
    QlDatasetRaster* Tier(QlString name, int width, int height, QlDatasetRasterInfo::IBSizeOption blockSize,
                          int options);
    bool FillPyramidDatasets();
    bool ReleasePyramidDatasets();

    // Metadata descriptions are not kept: the count from the header of
    // "Metadata" (-1 closed); nothing is read or added.
    int GetMetadataDescCount();
    unsigned char GetMetadataDesc(int, QlString&, QlString&) { return 1; }
    int AddMetadataDesc(QlString, QlString) { return 0; }
    void ClearMetadataDesc() {}

    // ---- The stored block records, for copies between file databases ----------
    // Block n's entry of "Index" (codecs 8, 9, 11): a position, NotStored, or
    // -1 for an entry that cannot be read.
    int32_t GetBlockPosition(int n);
    // Block n's stored record read whole (head, rectangle, bytes) when its
    // entry points into "Geometry" at a head of that block whose byte size is
    // above 0 and at most ten block byte sizes; false (a missing block)
    // otherwise.
    bool ReadStoredRecord(int n, std::vector<unsigned char>& record);
    // A record as ReadStoredRecord gives it, appended to "Geometry" as block
    // n's, its position put into "Index".
    bool AppendStoredRecord(int n, const std::vector<unsigned char>& record);
    // The calling thread's cached block of linear index n, or null.
    QlImgBlock* CachedBlockAt(int n) { return GetBlockByPos(n); }

private:
    bool IsTier() const { return m_pParent != nullptr; }
    // The data source of this dataset or, for a tier, of its root.
    QlKdbPlusDataSource* Owner() const;
    // The folder the dataset's folder lies in.
    QlFolder* HomeFolder() const;
    bool OpenFiles(bool checkIndex);
    void CloseFiles();
    // The 2003 and 2009 records of the current information.
    void MakeRecords();
    void WriteInfoRecords();
    bool ReadColorRecord();
    void WriteColorRecord();
    // The information from the records; false, logged, when the tables or
    // the sizes refuse it.
    bool TakeRecords(const KdbVectorInfoRecord& record, const KdbRasterInfoRecord& grid);
    // Block bytes and slot arithmetic in 64 bits; false, logged, when the
    // files could not address every block.
    bool CheckLayout();
    int64_t SlotOffset(int n) const;
    bool HasRoom();
    // An empty block (row, col): the no-value for grids and DEMs, cleared
    // otherwise; not modified.
    QlImgBlock* EmptyBlock(int row, int col);
    // The block's place, sizes and format as this dataset gives them.
    void PlaceBlock(QlImgBlock* block, int row, int col);
    bool WriteIndexEntry(int n, int32_t position);
    // A compressed block's record from its encoded bytes (size 0: the codec
    // failed, the raw bytes go), in place or appended, and its index entry.
    unsigned char StoreEncoded(QlImgBlock* block, int size, const unsigned char* data);
    // Whether raw slot n holds no block: it lies past the end of
    // "Geometry", or was written empty in this session.
    bool IsEmptySlot(int n) const;
    // The modified raw blocks into their slots in slot order, consecutive
    // slots in one write, the never-written slots in front of them empty
    // (toEnd: up to the end of the grid too); false when a block is not one
    // of this dataset's.
    bool SaveRawBlocks(QlImgBlock* const* blocks, int count, bool toEnd);
    // The head and rectangle (48 bytes) of block n's record at a position
    // of "Geometry": false when they lie outside it or name another block.
    bool ReadStoredHead(int32_t position, int n, unsigned char* bytes, KdbRecordHead& head);
    void WriteBlockRecord(QlFileLogical* file, int n, int validWidth, int validHeight, const unsigned char* data,
                          unsigned int size);
    void ComputeTier(QlKdbPlusDatasetRaster* source, QlKdbPlusDatasetRaster* tier);
    // The same rules block by block on the stored bytes, for 8- and 24-bit
    // images; false (nothing done) for other formats or a block that cannot
    // be had.
    bool ComputeTierByBlocks(QlKdbPlusDatasetRaster* source, QlKdbPlusDatasetRaster* tier);
    void ForgetTiers();

    QlFolder* m_pFolder;
    QlFolder* m_pPyramidFolder = nullptr;
    QlFileLogical* m_pInfoFile = nullptr;
    QlFileLogical* m_pMetadata = nullptr;
    QlFileLogical* m_pColorTable = nullptr;
    QlFileLogical* m_pGeometry = nullptr;
    QlFileLogical* m_pIndex = nullptr;
    KdbVectorInfoRecord m_record;
    KdbRasterInfoRecord m_grid;
    QlKdbPlusDatasetRaster* m_pParent = nullptr;
    // Bytes of one stored block (from the pixel-format table).
    int m_nBlockBytes = 0;
    // The raw slots written empty in this session: they load without a read.
    std::vector<bool> m_emptySlots;
};

}  // namespace Qel
