// QlDatasetVectorInfo: the record with which vector datasets are created
// and described: name, type, options, the object count as last counted, the
// spatial index kind with the dynamic grid's origin and cell sizes, extent
// and heights, the extent the index covers, the five topology tolerances,
// the geometry codec and a description.
//
// A plain value: copies take every member. The members that the database
// providers keep (index level, grid ratio, TIN tolerance, the
// long-transaction and locking users, the state) and the reserved integer
// are not read by the engine; they travel with the record.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlString.h"
#include "Geometry/QlDataCodec.h"
#include "QlDataset.h"
#include "QlEngineType.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlDatasetVectorInfo {
public:
    // A line dataset (type 3) without options, objects or index (kind 1),
    // the grid at the origin with no level in use, empty bounds, every
    // number 0, codec 0, empty texts.
    QlDatasetVectorInfo();
    QlDatasetVectorInfo(const QlDatasetVectorInfo& other);
    QlDatasetVectorInfo& operator=(const QlDatasetVectorInfo& other);
    ~QlDatasetVectorInfo();

    void SetIndexType(IndexType type) { m_nIndexType = type; }
    IndexType GetIndexType() const { return m_nIndexType; }
    // From L, the larger of the bounds' width and height: extend and dangle
    // L / 10000, node snap L / 1000000, grain L / 1000, small polygon 0.
    // Bounds that are not valid count as L = 0.
    void SetToleranceToDefault();

    QlString m_strName;
    QlDataset::DatasetType m_nType;
    int32_t m_nOptions;
    int32_t m_nObjectCount;
    IndexType m_nIndexType;
    // The level of the quad-tree key grid.
    int32_t m_nIndexLevel;
    // The dynamic grid index: its origin and the cell sizes of its three
    // levels (0: the level is not used).
    QlPoint2D m_gridOrigin;
    double m_dGridRatio;
    double m_dGridSize1;
    double m_dGridSize2;
    double m_dGridSize3;
    int32_t m_nReservedInt2;
    QlRect2D m_bounds;
    double m_dMinZ;
    double m_dMaxZ;
    // The extent the spatial index covers.
    QlRect2D m_indexBounds;
    // What topology building takes from the dataset; the first is the
    // database providers' fuzzy tolerance (VnToleRanceFuzzy).
    double m_dToleranceExtend;
    double m_dToleranceDangle;
    double m_dToleranceNodeSnap;
    double m_dToleranceSmallPolygon;
    double m_dToleranceGrain;
    // The tolerance of a TIN2 dataset's level.
    double m_dTinTolerance;
    // The user holding the dataset checked out, the user holding its record
    // locks, and its state word as registered.
    int32_t m_nLTUserID;
    int32_t m_nLockedUserID;
    int32_t m_nState;
    QlDataCodec::CodecType m_nCodecType;
    QlString m_strDescription;
};

}  // namespace Qel
