#include "QlKdbPlusDatasetVector.h"

#include "CompoundFile/QlFileLogical.h"
#include "CompoundFile/QlFolder.h"
#include "KdbCipher.h"
#include "QlKdbPlusDataSource.h"

namespace Qel {

QlKdbPlusDatasetVector::QlKdbPlusDatasetVector(QlKdbPlusDataSource* dataSource, const QlString& name,
                                               QlFolder* folder)
    : m_pFolder(folder)
{
    m_pDataSource = dataSource;
    m_info.m_strName = name;
    m_strTableName = name;
}

QlKdbPlusDatasetVector::~QlKdbPlusDatasetVector()
{
    for (int i = 0; i < m_subDatasets.GetSize(); ++i)
        delete m_subDatasets[i];
    m_subDatasets.RemoveAll();
}

void QlKdbPlusDatasetVector::SetRecord(const KdbVectorInfoRecord& record, int nextId)
{
    m_record = record;
    m_nNextId = nextId;
    m_nKey = record.GetKey();
    m_info.m_nType = DatasetType(record.type);
    m_info.m_nOptions = int32_t(record.options);
    m_info.m_nObjectCount = record.objectCount;
    m_info.m_nReservedInt2 = record.reservedInt;
    m_info.m_bounds = record.bounds;
    m_info.m_dMinZ = record.minZ;
    m_info.m_dMaxZ = record.maxZ;
    m_info.m_indexBounds = record.indexBounds;
    m_info.m_dToleranceDangle = record.toleranceDangle;
    m_info.m_dToleranceNodeSnap = record.toleranceNodeSnap;
    m_info.m_dToleranceSmallPolygon = record.toleranceSmallPolygon;
    m_info.m_dToleranceGrain = record.toleranceGrain;
    m_info.m_nCodecType = QlDataCodec::CodecType(record.codecType);
    m_nCharset = QlTextCodec::Charset(record.GetCharset());
    m_bModified = 0;
}

void QlKdbPlusDatasetVector::SetNodeDataset(QlKdbPlusDatasetVector* node)
{
    node->SetParentDataset(this);
    m_subDatasets.Add(node);
}

unsigned char QlKdbPlusDatasetVector::Open()
{
    m_bOpen = 1;
    return 1;
}

void QlKdbPlusDatasetVector::Close()
{
    m_bOpen = 0;
}

unsigned char QlKdbPlusDatasetVector::SaveInfo()
{
    auto* source = static_cast<QlKdbPlusDataSource*>(m_pDataSource);
    if (!source || !source->IsConnected() || source->IsReadOnly() || !m_pFolder)
        return 0;
    m_record.type = int32_t(m_info.m_nType);
    m_record.options = uint32_t(m_info.m_nOptions);
    m_record.objectCount = m_info.m_nObjectCount;
    m_record.nextId = m_nNextId;
    m_record.bounds = m_info.m_bounds;
    m_record.minZ = m_info.m_dMinZ;
    m_record.maxZ = m_info.m_dMaxZ;
    m_record.indexBounds = m_info.m_indexBounds;
    m_record.codecType = int32_t(m_info.m_nCodecType);
    m_record.SetKey(m_nKey);
    unsigned char bytes[KdbVectorInfoRecord::InfoSize];
    m_record.SaveInfo(bytes);
    KdbCipher::Apply(bytes, sizeof bytes, source->GetPassword());
    QlFileLogical* info = nullptr;
    if (!m_pFolder->OpenFile("Info", info) || !info)
        return 0;
    info->SeekToBegin();
    info->Write(bytes, sizeof bytes);
    info->Close();
    for (int i = 0; i < m_subDatasets.GetSize(); ++i)
        if (m_subDatasets[i]->IsModified())
            m_subDatasets[i]->SaveInfo();
    m_bModified = 0;
    return 1;
}

}  // namespace Qel
