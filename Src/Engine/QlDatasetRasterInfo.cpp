/*
 * Gives a new record its starting values and copies records, with one assignment that differs from
 * a plain memberwise copy in how it fills the table name.
 */
#include "QlDatasetRasterInfo.h"

namespace Qel {

QlDatasetRasterInfo::QlDatasetRasterInfo()
    : m_nType(QlDataset::DatasetType(-1)), m_nOptions(0), m_nPixelFormat(IPF_BYTE), m_nWidth(0), m_nHeight(0),
      m_nRowBytes(0), m_nBlockSize(IBS_128), m_nCodecType(QlDataCodec::encRaw), m_nColBlockCount(0),
      m_nRowBlockCount(0), m_dMinZ(1e21), m_dMaxZ(-1e21), m_dNoValue(-9999.0)
{
    m_bounds.SetEmpty();
}

QlDatasetRasterInfo::QlDatasetRasterInfo(const QlDatasetRasterInfo& other) = default;

QlDatasetRasterInfo& QlDatasetRasterInfo::operator=(const QlDatasetRasterInfo& other)
{
    // Without this test a self-assignment would empty its own palette at RemoveAll before copying
    // it.
    if (this == &other)
        return *this;
    m_strName = other.m_strName;
    // A source named "A" without a table name gives table "A" here, while the copy constructor
    // leaves the table name empty.
    m_strTableName = other.m_strTableName.IsEmpty() ? other.m_strName : other.m_strTableName;
    m_nType = other.m_nType;
    m_nOptions = other.m_nOptions;
    m_nPixelFormat = other.m_nPixelFormat;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nRowBytes = other.m_nRowBytes;
    m_nBlockSize = other.m_nBlockSize;
    m_bounds = other.m_bounds;
    m_nCodecType = other.m_nCodecType;
    m_nColBlockCount = other.m_nColBlockCount;
    m_nRowBlockCount = other.m_nRowBlockCount;
    m_dMinZ = other.m_dMinZ;
    m_dMaxZ = other.m_dMaxZ;
    m_colorset.RemoveAll();
    m_colorset = other.m_colorset;
    m_dNoValue = other.m_dNoValue;
    return *this;
}

QlDatasetRasterInfo::~QlDatasetRasterInfo() = default;

}  // namespace Qel
