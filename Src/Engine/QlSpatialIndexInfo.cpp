/*
 * Fills the parameter set for each index kind. The other constructors, apart from the copy,
 * delegate to the one taking an IndexType, which puts the fields at their unset values, and then
 * overwrite what their kind uses.
 */
#include "QlSpatialIndexInfo.h"

namespace Qel {

QlSpatialIndexInfo::QlSpatialIndexInfo() : QlSpatialIndexInfo(IndexDynamicGrid) {}

// The -1 and the zero sizes are values AnalyzeDataset reads as unset; the two strings start empty.
QlSpatialIndexInfo::QlSpatialIndexInfo(IndexType type)
    : m_nIndexType(type), m_nLeafParameter(-1), m_dTileWidth(0), m_dTileHeight(0), m_gridOrigin(0, 0),
      m_dGridSize1(0), m_dGridSize2(0), m_dGridSize3(0), m_dGridFactor(1.0)
{
}

QlSpatialIndexInfo::QlSpatialIndexInfo(QlPoint2D origin, double gridSize1, double gridSize2, double gridSize3,
                                       double factor)
    : QlSpatialIndexInfo(IndexDynamicGrid)
{
    m_gridOrigin = origin;
    m_dGridSize1 = gridSize1;
    m_dGridSize2 = gridSize2;
    m_dGridSize3 = gridSize3;
    m_dGridFactor = factor;
}

QlSpatialIndexInfo::QlSpatialIndexInfo(int leafParameter, QlString label) : QlSpatialIndexInfo(IndexRTree)
{
    m_nLeafParameter = leafParameter;
    m_strLabel = label;
}

// An int argument picks this constructor, an IndexType the one that sets just the kind.
QlSpatialIndexInfo::QlSpatialIndexInfo(int level) : QlSpatialIndexInfo(IndexQuadTreeKey)
{
    m_nLeafParameter = level;
}

QlSpatialIndexInfo::QlSpatialIndexInfo(double tileWidth, double tileHeight) : QlSpatialIndexInfo(IndexLibTile)
{
    m_dTileWidth = tileWidth;
    m_dTileHeight = tileHeight;
}

// With a non-empty field, AnalyzeDataset leaves the tile sizes at 0.
QlSpatialIndexInfo::QlSpatialIndexInfo(QlString field) : QlSpatialIndexInfo(IndexLibTile)
{
    m_strLibTileField = field;
}

QlSpatialIndexInfo::QlSpatialIndexInfo(const QlSpatialIndexInfo& other) = default;
QlSpatialIndexInfo& QlSpatialIndexInfo::operator=(const QlSpatialIndexInfo& other) = default;
QlSpatialIndexInfo::~QlSpatialIndexInfo() = default;

}  // namespace Qel
