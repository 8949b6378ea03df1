// QlSpatialIndex: what comes before a vector dataset builds, rebuilds,
// updates or drops its spatial index: which kinds the dataset may have,
// whether an index is worth building, and the parameters derived from the
// data when the caller leaves them unset.
//
// A stateless service: every operation takes the dataset and runs the
// dataset's own operations, under whatever locking its provider applies.
// Refusals log at level 400 (one at 300) and answer false; nothing of the
// dataset changes.
#pragma once

#include "QlEngineType.h"
#include "QlSpatialIndexInfo.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlSpatialIndex {
public:
    QlSpatialIndex();
    virtual ~QlSpatialIndex();

    // In order: the dataset opens (24155), its data source is writable
    // (29328), the kind is supported (24477), the dataset has enough objects
    // unless the kind is library tiles (24478), the analysis fills the unset
    // parameters (24479); then the dataset's own BuildSpatialIndex.
    static unsigned char BuildSpatialIndex(QlDatasetVector* dataset, QlSpatialIndexInfo& info);
    // The dataset is opened when it is not open (24155 when it cannot be),
    // then its own operation of the same name runs.
    static unsigned char ReBuildSpatialIndex(QlDatasetVector* dataset);
    static unsigned char UpdateSpatialIndex(QlDatasetVector* dataset);
    static unsigned char DropSpatialIndex(QlDatasetVector* dataset);
    // Whether the dataset may have an index of the kind (kind 1, none,
    // always), by its data source's engine type and its dataset type. False,
    // logged, without a dataset (29565), for a dataset without geometry
    // (29730) or without a data source (11002). Values that are no index
    // kind are not supported.
    static unsigned char IsSupported(QlDatasetVector* dataset, IndexType type);
    // True for a dataset without an index that is not a point dataset (1,
    // 137, 101); a point dataset logs 24480 at level 300. No dataset: 11003.
    static unsigned char IsSpatialIndexDirty(QlDatasetVector* dataset);
    // Fills the parameters that info leaves unset from the dataset's object
    // count and bounds; always true. For a dynamic grid the first cell size
    // covers about 200 objects of the extent (one cell for the whole extent
    // below 200 objects), refined from the objects' sizes for large
    // datasets of the database engines; a size that cannot be used (an empty
    // or degenerate extent) becomes the extent's larger side, or 1 when that
    // is 0 too. Library tiles default to a ninth of the extent's width and
    // height; a side that comes out 0 takes the other side, or 1.
    static unsigned char AnalyzeDataset(QlDatasetVector* dataset, QlSpatialIndexInfo& info);
    // The quad-tree level for the object count: floor(log4 n) - 1 within 2
    // to 10; 0 for no objects.
    static short RecommendSpatialIndexLevel(QlDatasetVector* dataset);
    // False: nothing is counted.
    static unsigned char StatisticIndex(QlDatasetVector* dataset);

protected:
    // Enough objects: any number for the file database (14), more than 10
    // for the temporary workspace (30), more than 1000 elsewhere.
    static unsigned char IsNeedBuiltIndex(QlDatasetVector* dataset);

private:
    // The dynamic grid's cell sizes from a histogram of the objects' sizes
    // (read only from the database engines 12 and 16); always true.
    static unsigned char ConfigIndexByDataDistributing(QlDatasetVector* dataset, QlSpatialIndexInfo& info);
};

}  // namespace Qel
