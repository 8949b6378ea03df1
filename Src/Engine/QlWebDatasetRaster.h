// QlWebDatasetRaster: the dataset of a raster served by a web service (a
// map or coverage service, types 86 and 87), a shell that answers its
// description from its creation record and keeps the data sources it
// opened (owned). It derives from QlDataset, not from QlDatasetRaster, and
// reads no pixels.
//
// Copies take the base and the record and own no data source; the
// destructor closes and deletes the owned ones as Close does.
#pragma once

#include "Base/QlString.h"
#include "Base/QlTime.h"
#include "QlDataset.h"
#include "QlDatasetRasterInfo.h"
#include "QlWebDataSources.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlWebDatasetRaster : public QlDataset {
public:
    QlWebDatasetRaster();
    explicit QlWebDatasetRaster(const QlDatasetRasterInfo& info);
    QlWebDatasetRaster(const QlWebDatasetRaster& other);
    QlWebDatasetRaster& operator=(const QlWebDatasetRaster& other);
    ~QlWebDatasetRaster() override;

    // Sets the open flag; true.
    unsigned char Open() override;
    // Clears the open flag; closes and deletes the owned data sources, the
    // last first.
    void Close() override;
    DatasetType GetType() const override;
    // The current time.
    QlTime GetDateLastUpdated() override;
    QlTime GetDateCreated() override;
    QlString GetName() override;
    // Empty.
    QlString GetTableName() override;
    // Sets the record's name; true.
    unsigned char Rename(const QlString& name) override;
    double GetMinZ() override;
    // Sets the modified flag.
    void SetMinZ(double z) override;
    double GetMaxZ() override;
    void SetMaxZ(double z) override;
    // 2.
    int GetDimension() override;
    unsigned char IsVector() override;
    unsigned char IsTopoDataset() override;
    unsigned char IsRaster() override;
    unsigned char IsLinkTable() override;
    const QlRect2D& GetBounds() const override;
    // Leaves the modified flag alone.
    void SetBounds(const QlRect2D& bounds) override;
    QlDataCodec::CodecType GetCodecType() override;
    // Sets the modified flag.
    void SetCodecType(QlDataCodec::CodecType codec) override;
    int GetOptions() override;
    // False: nothing is stored.
    unsigned char SaveInfo() override;
    unsigned char RefreshInfo() override;

    // The service's base address: the server of the dataset's data source.
    QlString GetBasalURL();
    // The data source is owned from now on; false for null or one owned.
    bool AddDataSource(QlDataSource* dataSource) { return m_dataSources.Add(dataSource); }
    int GetDataSourceCount() const { return m_dataSources.GetSize(); }

protected:
    // Sets the modified flag.
    void SetOptions(int options) override;

    QlWebDataSources m_dataSources;
    QlDatasetRasterInfo m_info;
};

}  // namespace Qel
