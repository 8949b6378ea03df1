// QlHixDatasetRaster: one tier of an open Hix image-tile file as a read-only
// raster dataset. The raster base does pixels, georeference and caching;
// this class loads single tiles and refuses every change. A tile whose
// record lies outside the file, is empty or too large, or does not decode,
// is missing (LoadBlock answers null). Tiers live only while their data
// source is open.
#pragma once

#include "Engine/QlDatasetRaster.h"
#include "HixFormat.h"

namespace Qel {

class QlHixDataSource;

class QlHixDatasetRaster : public QlDatasetRaster {
public:
    QlHixDatasetRaster(QlHixDataSource* owner, HixTier* tier, int id);
    ~QlHixDatasetRaster() override;

    // Takes the record made by the data source: false when the raster base
    // refuses it or its block counts differ from the tier's.
    bool Take(const QlDatasetRasterInfo& info);

    unsigned char Open() override;
    void Close() override;
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    QlString GetTableName() override { return m_info.m_strTableName; }
    unsigned char Rename(const QlString&) override { return 0; }
    unsigned char SaveInfo() override { return 0; }
    unsigned char RefreshInfo() override { return 0; }
    unsigned char CanUpdate() override { return 0; }
    void ReleaseAllBlock() override;
    unsigned char BuildPyramid(unsigned char) override { return 0; }
    unsigned char RemovePyramids() override { return 0; }
    QlImgBlock* LoadBlock(int row, int col) override;
    unsigned char SaveBlock(QlImgBlock*) override { return 0; }

    unsigned char Create(const QlDatasetRasterInfo&) { return 0; }

private:
    bool ReleasePyramidDatasets();
    // The tile record's bytes; false for one outside the file or too large.
    bool ReadTile(int64_t offset, QlArray<unsigned char>& bytes) const;

    QlHixDataSource* m_pOwner;
    HixTier* m_pTier;
};

}  // namespace Qel
