/*
 * Answers a raster dataset's description from the record given at construction, while data sources
 * handed over through AddDataSource wait in a list that Close empties. The getters backed by the
 * record do not check the open flag, so they answer before Open and after Close alike. Setters
 * change the record in memory, some also raising the modified flag, and SaveInfo stores nothing,
 * so a change lasts no longer than the object.
 */
#include "QlWebDatasetRaster.h"

namespace Qel {

QlWebDatasetRaster::QlWebDatasetRaster() = default;
QlWebDatasetRaster::QlWebDatasetRaster(const QlDatasetRasterInfo& info) : m_info(info) {}
// The default copy is enough because the data source list defines its own copying and passes on no
// pointers; with a plain pointer array both objects would delete the same data sources.
QlWebDatasetRaster::QlWebDatasetRaster(const QlWebDatasetRaster& other) = default;
QlWebDatasetRaster& QlWebDatasetRaster::operator=(const QlWebDatasetRaster& other) = default;
QlWebDatasetRaster::~QlWebDatasetRaster() = default;

unsigned char QlWebDatasetRaster::Open()
{
    m_bOpen = 1;
    return 1;
}

void QlWebDatasetRaster::Close()
{
    m_bOpen = 0;
    // Leaves the list empty, so a second Close or the destructor finds nothing to delete; Open
    // does not bring the data sources back.
    m_dataSources.CloseAll();
}

QlDataset::DatasetType QlWebDatasetRaster::GetType() const { return m_info.m_nType; }
QlTime QlWebDatasetRaster::GetDateLastUpdated() { return QlTime::GetCurrentTime(); }
QlTime QlWebDatasetRaster::GetDateCreated() { return QlTime::GetCurrentTime(); }
QlString QlWebDatasetRaster::GetName() { return m_info.m_strName; }
QlString QlWebDatasetRaster::GetTableName() { return QlString(); }

unsigned char QlWebDatasetRaster::Rename(const QlString& name)
{
    m_info.m_strName = name;
    return 1;
}

double QlWebDatasetRaster::GetMinZ() { return m_info.m_dMinZ; }
double QlWebDatasetRaster::GetMaxZ() { return m_info.m_dMaxZ; }

void QlWebDatasetRaster::SetMinZ(double z)
{
    m_info.m_dMinZ = z;
    m_bModified = 1;
}

void QlWebDatasetRaster::SetMaxZ(double z)
{
    m_info.m_dMaxZ = z;
    m_bModified = 1;
}

int QlWebDatasetRaster::GetDimension() { return 2; }
unsigned char QlWebDatasetRaster::IsVector() { return 0; }
unsigned char QlWebDatasetRaster::IsTopoDataset() { return 0; }
unsigned char QlWebDatasetRaster::IsRaster() { return 1; }
unsigned char QlWebDatasetRaster::IsLinkTable() { return 0; }
const QlRect2D& QlWebDatasetRaster::GetBounds() const { return m_info.m_bounds; }
void QlWebDatasetRaster::SetBounds(const QlRect2D& bounds) { m_info.m_bounds = bounds; }
QlDataCodec::CodecType QlWebDatasetRaster::GetCodecType() { return m_info.m_nCodecType; }

void QlWebDatasetRaster::SetCodecType(QlDataCodec::CodecType codec)
{
    m_info.m_nCodecType = codec;
    m_bModified = 1;
}

int QlWebDatasetRaster::GetOptions() { return m_info.m_nOptions; }

void QlWebDatasetRaster::SetOptions(int options)
{
    m_info.m_nOptions = options;
    m_bModified = 1;
}

unsigned char QlWebDatasetRaster::SaveInfo() { return 0; }
unsigned char QlWebDatasetRaster::RefreshInfo() { return 0; }

QlString QlWebDatasetRaster::GetBasalURL() { return QlWebDataSources::ServerOf(m_pDataSource); }

}  // namespace Qel
