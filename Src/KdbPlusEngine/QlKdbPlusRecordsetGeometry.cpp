// The geometry store of QlKdbPlusRecordset: the records of "Geometry" and
// the entries of "Index" that point at them. The records' forms are
// KdbGeometryStore's; these members bring the dataset's file, form and
// index entries to it.
#include <new>
#include <vector>

#include "Algorithm/QlQTreeManager.h"
#include "Base/QlMemoryStream.h"
#include "CompoundFile/QlFileLogical.h"
#include "Geometry/QlGeometry.h"
#include "KdbGeometryBlock.h"
#include "KdbGeometryStore.h"
#include "QlKdbPlusDatasetVector.h"
#include "QlKdbPlusRecordset.h"

namespace Qel {

// ---- Work buffer ----------------------------------------------------------------

bool QlKdbPlusRecordset::GrowWorkBuffer(unsigned int size)
{
    if (m_pWorkBuffer && size <= m_nWorkBufferSize)
        return true;
    const unsigned long long want =
        (static_cast<unsigned long long>(size) + WorkBufferStep - 1) / WorkBufferStep * WorkBufferStep;
    FreeWorkBuffer();
    if (want == 0 || want > 0x7FFFFFFFull)
        return false;
    m_pWorkBuffer = new (std::nothrow) unsigned char[size_t(want)];
    if (!m_pWorkBuffer)
        return false;
    m_nWorkBufferSize = static_cast<unsigned int>(want);
    return true;
}

void QlKdbPlusRecordset::FreeWorkBuffer()
{
    delete[] m_pWorkBuffer;
    m_pWorkBuffer = nullptr;
    m_nWorkBufferSize = 0;
}

// ---- Static operations ------------------------------------------------------------

bool QlKdbPlusRecordset::WriteGeoData(QlFileLogical& file, const QlGeometry& geometry)
{
    std::vector<unsigned char> block;
    if (!KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, block))
        return false;
    file.Write(block.data(), unsigned(block.size()));
    return true;
}

bool QlKdbPlusRecordset::ReadGeoData(QlFileLogical& file, QlGeometry& geometry)
{
    unsigned char bytes[16];
    const unsigned int at = file.GetPosition();
    if (file.GetLength() < at || file.GetLength() - at < sizeof bytes || file.Read(bytes, sizeof bytes) != sizeof bytes)
        return false;
    return KdbGeometryBlock::Load(geometry, bytes, sizeof bytes, QlDataCodec::encRaw, false);
}

bool QlKdbPlusRecordset::WriteGeoStyle(QlFileLogical& file, const QlGeometry& geometry)
{
    std::vector<unsigned char> block;
    if (!KdbGeometryStore::AppendStyleBlock(block, geometry))
        return false;
    file.Write(block.data(), unsigned(block.size()));
    return true;
}

int QlKdbPlusRecordset::GetGeoDataSize(const QlGeometry& geometry)
{
    std::vector<unsigned char> block;
    return KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, block) ? int(block.size()) : -1;
}

bool QlKdbPlusRecordset::HasBounds(const QlGeometry& geometry)
{
    const QlGeometry::Type type = geometry.GetType();
    return type != QlGeometry::GeoPoint && type != QlGeometry::GeoPointZ;
}

bool QlKdbPlusRecordset::WriteGeometry(QlFileLogical& file, const QlGeometry& geometry)
{
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, 1024) || !geometry.Save(stream, QlDataCodec::encRaw, false))
        return false;
    file.Write(stream.GetData(), unsigned(stream.GetPosition()));
    return true;
}

// ---- Bodies -------------------------------------------------------------------------

int QlKdbPlusRecordset::CompressGeometryData(bool& zipped, int& unpackedSize)
{
    zipped = false;
    unpackedSize = 0;
    if (!m_pPendingGeometry)
        return -1;
    return CompressGeometryData(*m_pPendingGeometry, zipped, unpackedSize);
}

int QlKdbPlusRecordset::CompressGeometryData(const QlGeometry& geometry, bool& zipped, int& unpackedSize)
{
    zipped = false;
    unpackedSize = 0;
    if (!m_pDataset)
        return -1;
    const KdbGeometryStore::Body body = KdbGeometryStore::Prepare(KdbGeometryStore::Form::Of(*m_pDataset), *this, geometry);
    zipped = body.zipped;
    unpackedSize = body.unpacked;
    return body.size;
}

}  // namespace Qel
