/*
 * Holds the settings shared by the exchangers, the table of datasets an import may create, keyed
 * by dataset type, and the list that sorts file types into vector and raster. An operation that a
 * derived exchanger does not override fails with 0.
 */
#include "QlExchangeFile.h"

namespace Qel {

QlExchangeFile::QlExchangeFile()
    : m_nFileType(0), m_bShowProgress(1), m_bIgnoreCoordSys(1), m_bIgnoreAttribute(0), m_nDesUnits(1000),
      m_nVersion(0)
{
}

QlExchangeFile::~QlExchangeFile() = default;

unsigned char QlExchangeFile::ImportFile(QlDataSource*, const QlString&)
{
    return 0;
}

unsigned char QlExchangeFile::ImportFileAsCAD(QlDataSource*, const QlString&)
{
    return 0;
}

unsigned char QlExchangeFile::ExportFile(QlDataSource*, const QlString&)
{
    return 0;
}

unsigned char QlExchangeFile::IsVectorFileType(int fileType)
{
    // An unlisted number, even an unknown one, is treated as raster and is refused only later by
    // the factory.
    switch (fileType) {
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case QlFileTypeShape:
    case QlFileTypeMapInfoTab:
    case QlFileTypeMapInfoMif:
    case 16:
    case QlFileTypeVec:
    case QlFileTypeVct:
    case 23:
    case 31:
    case 51:
    case 52:
    case 61:
    case 62: return 1;
    default: return 0;
    }
}

void QlExchangeFile::SetImportDatasetInfo(QlDataset::DatasetType type, const QlString& name,
                                          QlDataCodec::CodecType codec)
{
    // Both fields are overwritten, so nothing of an earlier entry stays.
    QlImportDatasetInfo& info = m_ImportDatasetInfos[type];
    info.m_strName = name;
    info.m_nCodecType = codec;
}

unsigned char QlExchangeFile::GetImportDatasetInfo(QlDataset::DatasetType type, QlImportDatasetInfo& info) const
{
    return m_ImportDatasetInfos.Lookup(type, info);
}

}  // namespace Qel
