// QlKdbPlusDatasetRaster: a raster dataset of the file database as its data
// source registers it: the dataset's folder in "Datasets" and the two records
// of its "Info" (the dataset record and the grid description). Pixels,
// blocks and tiers are not read yet; Open answers false.
#pragma once

#include "Engine/QlDataset.h"
#include "KdbRasterInfoRecord.h"
#include "KdbVectorInfoRecord.h"

namespace Qel {

class QlFolder;
class QlKdbPlusDataSource;

class QlKdbPlusDatasetRaster : public QlDataset {
public:
    QlKdbPlusDatasetRaster(QlKdbPlusDataSource* dataSource, const QlString& name, QlFolder* folder);
    ~QlKdbPlusDatasetRaster() override;

    // "Info": header, dataset record, grid description. False, logged by the
    // records, when either is missing or of the wrong size.
    bool ReadInfo();
    QlFolder* GetFolder() const { return m_pFolder; }
    const KdbVectorInfoRecord& GetRecord() const { return m_record; }
    const KdbRasterInfoRecord& GetGrid() const { return m_grid; }

    unsigned char Open() override { return 0; }
    void Close() override { m_bOpen = 0; }
    DatasetType GetType() const override { return DatasetType(m_record.type); }
    QlTime GetDateLastUpdated() override { return QlTime(static_cast<long long>(0)); }
    QlTime GetDateCreated() override { return QlTime(static_cast<long long>(0)); }
    QlString GetName() override { return m_strName; }
    QlString GetTableName() override { return m_strName; }
    unsigned char Rename(const QlString&) override { return 0; }
    double GetMinZ() override { return m_record.minZ; }
    void SetMinZ(double) override {}
    double GetMaxZ() override { return m_record.maxZ; }
    void SetMaxZ(double) override {}
    int GetDimension() override { return -1; }
    unsigned char IsVector() override { return 0; }
    unsigned char IsTopoDataset() override { return 0; }
    unsigned char IsRaster() override { return 1; }
    unsigned char IsLinkTable() override { return 0; }
    const QlRect2D& GetBounds() const override { return m_record.bounds; }
    void SetBounds(const QlRect2D&) override {}
    QlDataCodec::CodecType GetCodecType() override { return QlDataCodec::CodecType(m_record.codecType); }
    void SetCodecType(QlDataCodec::CodecType) override {}
    int GetOptions() override { return int(m_record.options); }
    unsigned char SaveInfo() override { return 1; }
    unsigned char RefreshInfo() override { return 1; }
    void SetOptions(int) override {}

private:
    QlString m_strName;
    QlFolder* m_pFolder;
    KdbVectorInfoRecord m_record;
    KdbRasterInfoRecord m_grid;
};

}  // namespace Qel
