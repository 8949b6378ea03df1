// QlSpatialIndexInfo: the parameters of a spatial index to build.
//
// The kind, and per kind what the build needs: the R-tree's leaf parameter
// (its bud capacity is 50 times it) or the quad-tree level, the field or the
// cell size of library tiles, the origin, three cell sizes and the factor of
// a dynamic grid. Parameters left unset (a leaf parameter of -1 or less, a
// grid size 1 of 0, no tile field) are derived from the dataset by
// QlSpatialIndex::AnalyzeDataset. A value: copies take every field.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Base/QlString.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlSpatialIndexInfo {
public:
    // A dynamic grid with every parameter unset.
    QlSpatialIndexInfo();
    // That kind, every parameter unset.
    explicit QlSpatialIndexInfo(IndexType type);
    // A dynamic grid.
    QlSpatialIndexInfo(QlPoint2D origin, double gridSize1, double gridSize2, double gridSize3, double factor);
    // An R-tree; the label is kept and copied, and not read by the engine.
    QlSpatialIndexInfo(int leafParameter, QlString label);
    // A quad-tree key index of that level.
    explicit QlSpatialIndexInfo(int level);
    // Library tiles of that cell size.
    QlSpatialIndexInfo(double tileWidth, double tileHeight);
    // Library tiles by the values of a field.
    explicit QlSpatialIndexInfo(QlString field);
    QlSpatialIndexInfo(const QlSpatialIndexInfo& other);
    QlSpatialIndexInfo& operator=(const QlSpatialIndexInfo& other);
    virtual ~QlSpatialIndexInfo();

    IndexType m_nIndexType;
    // The R-tree's leaf parameter or the quad-tree level; -1 or less: unset.
    int32_t m_nLeafParameter;
    QlString m_strLabel;
    QlString m_strLibTileField;
    double m_dTileWidth;
    double m_dTileHeight;
    // The dynamic grid's lower-left corner.
    QlPoint2D m_gridOrigin;
    double m_dGridSize1;
    double m_dGridSize2;
    double m_dGridSize3;
    // Handed by the providers, with the grid sizes, to the computation of an
    // object's grid cells.
    double m_dGridFactor;
};

}  // namespace Qel
