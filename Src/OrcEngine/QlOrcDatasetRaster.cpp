#include "OrcEngine/QlOrcDatasetRaster.h"

#include "Base/QlMemoryStream.h"
#include "OrcEngine/QlOrcDataSource.h"

#include <vector>

namespace Qel {

QlOrcDatasetRaster::QlOrcDatasetRaster() : m_lock(true) { m_bOpen = 0; }

QlOrcDatasetRaster::~QlOrcDatasetRaster()
{
    QlOrcDatasetRaster::Close();
    for (int i = m_pyramidDatasets.GetSize() - 1; i >= 0; --i)
        delete m_pyramidDatasets[i];
    m_pyramidDatasets.RemoveAll();
}

QlOCIConnection* QlOrcDatasetRaster::GetConnection() const
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    return source ? source->GetConnection() : nullptr;
}

unsigned char QlOrcDatasetRaster::Open()
{
    QlMutexLock guard(m_lock);
    guard.lock();
    if (!m_bOpen) {
        m_blocks.SetDataset(this, 0);
        m_bOpen = 1;
        if (m_info.m_nType == Grid || m_info.m_nType == DEM)
            SetGridColorTable(nullptr);
    }
    return 1;
}

void QlOrcDatasetRaster::Close()
{
    QlMutexLock guard(m_lock);
    guard.lock();
    if (!m_bOpen)
        return;
    ReleaseAllBlock();
    for (QlDataset* tier : m_pyramidDatasets)
        if (auto* raster = dynamic_cast<QlDatasetRaster*>(tier))
            raster->ReleaseAllBlock();
    m_bOpen = 0;
}

QlTime QlOrcDatasetRaster::GetDateCreated()
{
    auto* source = static_cast<QlOrcDataSource*>(m_pDataSource);
    if (!source)
        return QlTime::GetCurrentTime();
    QlString sql;
    sql.Format("SELECT VnCreateTime FROM %s.VnImgRegister WHERE  VnDatasetID=%d", source->GetSchema().Cstr(),
               static_cast<int>(m_nID));
    const QlTime created = source->ReadDate(sql.Cstr());
    return created == QlTime() ? QlTime::GetCurrentTime() : created;
}

QlTime QlOrcDatasetRaster::GetDateLastUpdated() { return GetDateCreated(); }

void QlOrcDatasetRaster::SetMaxBlockSize(int size)
{
    m_nMaxBlockSize = size;
    m_bModified = 1;
}

bool QlOrcDatasetRaster::LoadPalette(const unsigned char* bytes, unsigned int size)
{
    m_info.m_colorset.RemoveAll();
    const unsigned int colours = size / 4;
    if (colours > 0) {
        m_info.m_colorset.SetSize(static_cast<int>(colours));
        std::vector<unsigned char> copy(bytes, bytes + colours * 4);
        QlMemoryStream stream;
        if (stream.Open(QlStreamLoad, colours * 4, copy.data()))
            m_info.m_colorset.Load(stream);
    }
    return size % 4 == 0;
}

}  // namespace Qel
