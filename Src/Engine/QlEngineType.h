// The engine-type numbers of the data providers, the ability and action
// codes each provider reads in its own way, the statistic modes, the kinds
// of spatial index and the result lists of a spatial query, and the classes
// of the engine model that the interfaces name before their own headers
// declare them.
#pragma once

#include <cstdint>

namespace Qel {

// The number of a provider, carried in every connection record.
using QlEngineType = int32_t;

// The engine types with names of their own (QlDataSource::GetEngineName),
// and the image-tile file (5), which has none.
struct QlEngineTypes {
    static constexpr QlEngineType HixFile = 5;
    static constexpr QlEngineType Sde = 4;
    static constexpr QlEngineType OracleSpatial = 10;
    static constexpr QlEngineType TavPlusOracle = 12;
    static constexpr QlEngineType KdbPlus = 14;
    static constexpr QlEngineType SqlPlus = 16;
    static constexpr QlEngineType Db2 = 18;
    static constexpr QlEngineType KingBase = 19;
    static constexpr QlEngineType Memory = 20;
    static constexpr QlEngineType ReadOnlyFile = 21;
    static constexpr QlEngineType Wdb = 30;
    static constexpr QlEngineType ExtFile = 101;
};

// Codes that each provider interprets in its HasAbility and IsSupport; the
// engine gives them no meaning.
using QlEngAbility = int32_t;
using QlEngAction = int32_t;

// The aggregate that a table's or a recordset's Statistic computes.
enum QlStatisticMode : int32_t {
    StatMaximum = 1,
    StatMinimum = 2,
    StatAverage = 3,
    StatSum = 4,
    StatStdDeviation = 5,
    StatVariance = 6
};

// The kind of spatial index of a vector dataset, as its creation record
// keeps it.
enum IndexType : int32_t {
    IndexNone = 1,
    IndexRTree = 2,
    IndexQuadTreeKey = 3,
    IndexLibTile = 4,
    IndexDynamicGrid = 5
};

// The result lists a spatial query fills, as bits: the objects certainly
// related, the candidates that need an exact test, and the second certain
// class. Values 1 to 7 combine them.
enum SpatialQueryOption : int32_t { SpatialInside = 1, SpatialMaybe = 2, SpatialOutside = 4 };

class QlDataSource;
class QlDataset;
class QlDatasetVector;
class QlDatasetRaster;
class QlDatasetTopo;
class QlDatasetVectorInfo;
class QlDatasetRasterInfo;
class QlTable;
class QlRecordset;
class QlRecordsets;
class QlQueryDef;
class QlJoinItem;
class QlLinkItem;
class QlFieldInfo;
class QlFieldInfos;
class QlMetadata;
class QlEngineProc;
class QlWorkspaceInfo;
class QlDataVersionInfo;
class QlPrjCoordSys;
class QlRefTranslator;
class QlDataHistory;
class QlSpatialIndexInfo;
class QlMaybeItems;

}  // namespace Qel
