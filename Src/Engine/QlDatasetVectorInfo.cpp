/*
 * Builds the vector dataset record and derives its default tolerances from its extent.
 * SetToleranceToDefault reads the bounds as they are at the call, so fill them in first and call
 * it again after they change.
 */
#include "QlDatasetVectorInfo.h"

#include <algorithm>

namespace Qel {

QlDatasetVectorInfo::QlDatasetVectorInfo()
    : m_nType(QlDataset::Line), m_nOptions(0), m_nObjectCount(0), m_nIndexType(IndexNone), m_nIndexLevel(0),
      m_gridOrigin(0, 0), m_dGridRatio(0), m_dGridSize1(0), m_dGridSize2(0), m_dGridSize3(0),
      m_nReservedInt2(0), m_dMinZ(0), m_dMaxZ(0), m_dToleranceExtend(0), m_dToleranceDangle(0),
      m_dToleranceNodeSnap(0), m_dToleranceSmallPolygon(0), m_dToleranceGrain(0), m_dTinTolerance(0),
      m_nLTUserID(0), m_nLockedUserID(0), m_nState(0), m_nCodecType(QlDataCodec::CodecType(0))
{
    // The initializer list leaves out both rectangles, so their empty state is set here
    // explicitly.
    m_bounds.SetEmpty();
    m_indexBounds.SetEmpty();
}

QlDatasetVectorInfo::QlDatasetVectorInfo(const QlDatasetVectorInfo& other) = default;
QlDatasetVectorInfo& QlDatasetVectorInfo::operator=(const QlDatasetVectorInfo& other) = default;
QlDatasetVectorInfo::~QlDatasetVectorInfo() = default;

void QlDatasetVectorInfo::SetToleranceToDefault()
{
    // Bounds 2000 wide and 500 high give length 2000: extend and dangle 0.2, node snap 0.002,
    // grain 2.
    const double length = m_bounds.IsValid() ? std::max(m_bounds.Width(), m_bounds.Height()) : 0.0;
    m_dToleranceExtend = length / 10000;
    m_dToleranceDangle = length / 10000;
    m_dToleranceNodeSnap = length / 1000000;
    m_dToleranceSmallPolygon = 0;
    m_dToleranceGrain = length / 1000;
}

}  // namespace Qel
