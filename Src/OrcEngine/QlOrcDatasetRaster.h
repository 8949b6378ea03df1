// QlOrcDatasetRaster: a raster dataset of an Oracle data source, described by
// one VnImgRegister row and kept as square blocks in a table of its own. The
// register reader fills a closed object (identifier, data source, record,
// palette, clip region, largest block size) and places it in the data
// source's list or, as a pyramid tier, in its base's tier list, which owns
// it. Open attaches the block cache; nothing is read then. The block table,
// the register row's writing, renaming and pyramids come with the raster
// storage: until then there are no blocks to load or save, and those
// operations refuse.
#pragma once

#include "Base/QlMutex.h"
#include "Engine/QlDatasetRaster.h"

namespace Qel {

class QlOCIConnection;

class QlOrcDatasetRaster : public QlDatasetRaster {
public:
    // Closed, no data source, largest block size 0.
    QlOrcDatasetRaster();
    // Closes and deletes the pyramid tiers.
    ~QlOrcDatasetRaster() override;

    unsigned char Open() override;
    // Releases the calling thread's blocks and the tiers' blocks.
    void Close() override;
    // VnCreateTime of the register row (the register keeps no time of the
    // last update); the current time when it cannot be read.
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    QlString GetTableName() override { return m_info.m_strTableName; }
    unsigned char Rename(const QlString&) override { return 0; }
    // Nothing to write without the storage: true when unmodified.
    unsigned char SaveInfo() override { return m_bModified ? 0 : 1; }
    unsigned char RefreshInfo() override { return 0; }
    unsigned char BuildPyramid(unsigned char) override { return 0; }
    unsigned char RemovePyramids() override { return 0; }
    QlImgBlock* LoadBlock(int, int) override { return nullptr; }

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
    int32_t m_nMaxBlockSize = 0;
    QlMutex m_lock;
};

}  // namespace Qel
