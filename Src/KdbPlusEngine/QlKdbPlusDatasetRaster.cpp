#include "QlKdbPlusDatasetRaster.h"

#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "KdbFileHeader.h"
#include "KdbReader.h"
#include "QlKdbPlusDataSource.h"

namespace Qel {

QlKdbPlusDatasetRaster::QlKdbPlusDatasetRaster(QlKdbPlusDataSource* dataSource, const QlString& name,
                                               QlFolder* folder)
    : m_strName(name), m_pFolder(folder)
{
    m_pDataSource = dataSource;
}

QlKdbPlusDatasetRaster::~QlKdbPlusDatasetRaster() = default;

bool QlKdbPlusDatasetRaster::ReadInfo()
{
    QlFileLogical* info = nullptr;
    if (!m_pFolder || !m_pFolder->OpenFile("Info", info) || !info)
        return false;
    info->SeekToBegin();
    KdbReader in(*info);
    KdbFileHeader header;
    KdbVectorInfoRecord record;
    KdbRasterInfoRecord grid;
    const bool ok = header.Read(in) && record.Read(in) && grid.Read(in);
    info->Close();
    if (!ok)
        return false;
    m_record = record;
    m_grid = grid;
    return true;
}

}  // namespace Qel
