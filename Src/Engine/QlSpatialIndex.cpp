/*
 * Checks whether a vector dataset may have a spatial index and works out the parameters for
 * building it. BuildSpatialIndex runs its gates in order, then AnalyzeDataset writes the derived
 * values into the caller's info, and the dataset itself does the build. For a dynamic grid over
 * many non-point objects, ConfigIndexByDataDistributing then refines the sizes taken from the
 * extent with a histogram. No state is kept between calls: the derived parameters travel in info.
 */
#include "QlSpatialIndex.h"

#include "Base/QlLogFile.h"
#include "QlDataSource.h"
#include "QlDatasetVector.h"
#include "QlQueryDef.h"
#include "QlRecordset.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Qel {

namespace {

const int kMsgNoDataSource = 11002;
const int kMsgNoDatasetDirty = 11003;
const int kMsgNotOpened = 24155;
const int kMsgKindNotSupported = 24477;
const int kMsgTooFewObjects = 24478;
const int kMsgAnalysisFailed = 24479;
const int kMsgPointDatasetDirty = 24480;
const int kMsgReadOnly = 29328;
const int kMsgNoDataset = 29565;
const int kMsgNoGeometry = 29730;

// The size analysis reads at most this many objects, and runs only above
// the second number.
const int kMaxSizedObjects = 1000000;
const int kMinSizedObjects = 102400;
const int kObjectsPerGridCell = 200;
// The divisor 10.0 of the bin width in ConfigIndexByDataDistributing has to match this count.
const int kBins = 10;

// PointZ is not counted here, so it takes the non-point path in IsSupported and AnalyzeDataset;
// IsSpatialIndexDirty tests for it separately.
bool IsPointType(QlDataset::DatasetType type)
{
    return type == QlDataset::Point || type == QlDataset::PointGL;
}

// Open already, or opened now.
bool EnsureOpen(QlDatasetVector* dataset)
{
    // Null gives false, so callers need no null test of their own. A true result from Open is
    // still confirmed with IsOpen.
    return dataset && (dataset->IsOpen() || (dataset->Open() && dataset->IsOpen()));
}

QlEngineType EngineOf(QlDatasetVector* dataset)
{
    const QlDataSource* dataSource = dataset->GetDataSource();
    return dataSource ? dataSource->GetEngineType() : QlEngineType(-1);
}

// Width and height of an extent; 0 for an extent that is not valid.
void ExtentSides(const QlRect2D& extent, double& width, double& height)
{
    width = extent.IsValid() ? extent.Width() : 0.0;
    height = extent.IsValid() ? extent.Height() : 0.0;
}

bool IsUsableSize(double size)
{
    return std::isfinite(size) && size > 0;
}

// A cell or tile side that can be used: the size itself, else the
// fallback, else 1.
double UsableSize(double size, double fallback)
{
    if (IsUsableSize(size))
        return size;
    return IsUsableSize(fallback) ? fallback : 1.0;
}

// The part of the remaining objects a running sum stands for exceeds the limit.
bool Exceeds(long long sum, long long remaining, double limit)
{
    // Strictly more: 60 of 100 does not pass a limit of 0.6, 61 does. The first test prevents a
    // division by zero.
    return remaining > 0 && double(sum) / double(remaining) > limit;
}

// The added 0.9 of a width lifts sizes towards the next bin: with smallest 0 and width 10, size
// 0.5 gives 0.95 and bin 0, size 5 gives 1.4 and bin 1. Size 100 gives 10.9 and is held at bin 9.
int BinOf(double size, double smallest, double width)
{
    const double bin = std::floor((size - smallest + 0.9 * width) / width);
    if (!(bin >= 0))  // NaN too
        return 0;
    return bin > kBins - 1 ? kBins - 1 : int(bin);
}

// The R-tree's leaf parameter for an object count.
int LeafParameter(long long n)
{
    // Integer division, so 599,999 objects give q = 5 and the result 5, while 600,000 give q = 6
    // and 10. For 16,000,000 the formula gives 4000 / 50 * 1.333 = 106.64, cut to 106.
    const long long q = n / 100000;
    if (q > 100)
        return int(std::floor(std::sqrt(double(n)) / 50.0 * 1.333));
    if (q > 60)
        return 80;
    if (q > 40)
        return 60;
    if (q > 30)
        return 40;
    if (q > 20)
        return 26;
    if (q > 10)
        return 20;
    if (q > 7)
        return 12;
    if (q > 5)
        return 10;
    return 5;
}

}  // namespace

QlSpatialIndex::QlSpatialIndex() = default;
QlSpatialIndex::~QlSpatialIndex() = default;

unsigned char QlSpatialIndex::BuildSpatialIndex(QlDatasetVector* dataset, QlSpatialIndexInfo& info)
{
    if (!EnsureOpen(dataset)) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    const QlDataSource* dataSource = dataset->GetDataSource();
    if (dataSource && dataSource->IsReadOnly()) {
        QL_LOG(LogError, kMsgReadOnly);
        return 0;
    }
    // IsSupported logs the precise reason first when geometry or the data source is missing, so
    // such a refusal leaves two messages.
    if (!IsSupported(dataset, info.m_nIndexType)) {
        QL_LOG(LogError, kMsgKindNotSupported);
        return 0;
    }
    if (info.m_nIndexType != IndexLibTile && !IsNeedBuiltIndex(dataset)) {
        QL_LOG(LogError, kMsgTooFewObjects);
        return 0;
    }
    if (!AnalyzeDataset(dataset, info)) {
        QL_LOG(LogError, kMsgAnalysisFailed);
        return 0;
    }
    return dataset->BuildSpatialIndex(info);
}

unsigned char QlSpatialIndex::ReBuildSpatialIndex(QlDatasetVector* dataset)
{
    if (!EnsureOpen(dataset)) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    return dataset->ReBuildSpatialIndex();
}

unsigned char QlSpatialIndex::UpdateSpatialIndex(QlDatasetVector* dataset)
{
    if (!EnsureOpen(dataset)) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    return dataset->UpdateSpatialIndex();
}

unsigned char QlSpatialIndex::DropSpatialIndex(QlDatasetVector* dataset)
{
    if (!EnsureOpen(dataset)) {
        QL_LOG(LogError, kMsgNotOpened);
        return 0;
    }
    return dataset->DropSpatialIndex();
}

unsigned char QlSpatialIndex::IsSupported(QlDatasetVector* dataset, IndexType type)
{
    if (!dataset) {
        QL_LOG(LogError, kMsgNoDataset);
        return 0;
    }
    if (!dataset->HasGeometry()) {
        QL_LOG(LogError, kMsgNoGeometry);
        return 0;
    }
    const QlDataSource* dataSource = dataset->GetDataSource();
    if (!dataSource) {
        QL_LOG(LogError, kMsgNoDataSource);
        return 0;
    }
    // Tested after the dataset checks, so even kind none needs a dataset with geometry and a data
    // source.
    if (type == IndexNone)
        return 1;
    if (type < IndexRTree || type > IndexDynamicGrid)
        return 0;
    const QlDataset::DatasetType datasetType = dataset->GetType();
    // These exclusions hold for every engine; the plain return of 1 for the database engines below
    // relies on the LineM one.
    if ((type == IndexDynamicGrid && datasetType == QlDataset::CAD) ||
        (type == IndexLibTile && datasetType == QlDataset::LineM))
        return 0;
    switch (dataSource->GetEngineType()) {
    case QlEngineTypes::TavPlusOracle:
    case QlEngineTypes::SqlPlus:
        if (IsPointType(datasetType))
            return type == IndexLibTile || type == IndexDynamicGrid;
        if (datasetType == QlDataset::CAD)
            return type == IndexRTree || type == IndexQuadTreeKey || type == IndexLibTile;
        return 1;
    case QlEngineTypes::KdbPlus:
        return type == IndexRTree;
    case QlEngineTypes::Memory:
    case QlEngineTypes::Wdb:
        return type == IndexRTree && !IsPointType(datasetType);
    default:
        return 0;
    }
}

unsigned char QlSpatialIndex::IsNeedBuiltIndex(QlDatasetVector* dataset)
{
    if (!dataset)
        return 0;
    switch (EngineOf(dataset)) {
    case QlEngineTypes::KdbPlus:
        return 1;
    case QlEngineTypes::Wdb:
        return dataset->GetObjectCount() > 10;
    default:
        return dataset->GetObjectCount() > 1000;
    }
}

unsigned char QlSpatialIndex::IsSpatialIndexDirty(QlDatasetVector* dataset)
{
    if (!dataset) {
        QL_LOG(LogError, kMsgNoDatasetDirty);
        return 0;
    }
    const QlDataset::DatasetType type = dataset->GetType();
    if (IsPointType(type) || type == QlDataset::PointZ) {
        QL_LOG(LogWarning, kMsgPointDatasetDirty);
        return 0;
    }
    // Dirty means here that the recorded index kind is none; the index is not compared with the
    // objects.
    return dataset->GetInfo()->GetIndexType() == IndexNone;
}

short QlSpatialIndex::RecommendSpatialIndexLevel(QlDatasetVector* dataset)
{
    if (!dataset)
        return 0;
    long long n = dataset->GetObjectCount();
    if (n < 1)
        return 0;
    // floor(ln n / ln 4) counted exactly.
    int powers = 0;
    for (; n >= 4; n /= 4)
        ++powers;
    // 1,000,000 objects lie between 4^9 and 4^10, so powers is 9 and the level 8. Fewer than 256
    // objects give 2, and from 4,194,304 (4^11) on the level stays 10.
    return short(std::clamp(powers - 1, 2, 10));
}

unsigned char QlSpatialIndex::AnalyzeDataset(QlDatasetVector* dataset, QlSpatialIndexInfo& info)
{
    if (!dataset)
        return 1;
    switch (info.m_nIndexType) {
    case IndexRTree:
        if (info.m_nLeafParameter <= 0)
            info.m_nLeafParameter = LeafParameter(dataset->GetObjectCount());
        break;
    case IndexDynamicGrid:
        // A first size below 1e-10 marks the whole grid as unset: the other sizes, the factor and
        // the origin are overwritten even if the caller filled them in.
        if (info.m_dGridSize1 < 1e-10) {
            const int n = dataset->GetObjectCount();
            const QlRect2D& extent = dataset->GetInfo()->m_bounds;
            double width, height;
            ExtentSides(extent, width, height);
            // Below 200 objects one cell takes them all.
            const int cells = std::max(n / kObjectsPerGridCell, 1);
            // 20,000 objects on an extent of 1000 by 1000 make 100 cells of area 10,000, so a side
            // of 100. With a height of 0 the root is 0 and the side becomes 1000.
            info.m_dGridSize1 = UsableSize(std::sqrt(width * height / cells), std::max(width, height));
            info.m_dGridSize2 = 0;
            info.m_dGridSize3 = 0;
            info.m_dGridFactor = 1.0;
            info.m_gridOrigin = extent.IsValid() ? extent.BottomLeft() : QlPoint2D(0, 0);
            // Runs after the sizes from the extent are stored, since they stay in force when the
            // histogram yields nothing.
            if (!IsPointType(dataset->GetType()) && n > kMinSizedObjects)
                ConfigIndexByDataDistributing(dataset, info);
        }
        break;
    case IndexQuadTreeKey:
        if (info.m_nLeafParameter <= 0)
            info.m_nLeafParameter = RecommendSpatialIndexLevel(dataset);
        break;
    case IndexLibTile:
        if (info.m_strLibTileField.IsEmpty()) {
            double width, height;
            ExtentSides(dataset->GetBounds(), width, height);
            const double tile = info.m_dTileWidth * info.m_dTileHeight;
            const double cells = tile != 0 ? std::trunc(width * height / tile) : 0.0;
            // Sizes set by the caller are replaced too when they make 10,000 tiles or more: on 900
            // by 900, tiles of 10 by 10 make 8100 and stay, while 5 by 5 make 32,400 and become
            // 100 by 100. The negated test also catches NaN.
            if (!(info.m_dTileHeight > 0 && info.m_dTileWidth > 0 && cells < 10000)) {
                const double tileWidth = width / 9;
                const double tileHeight = height / 9;
                info.m_dTileWidth = UsableSize(tileWidth, tileHeight);
                info.m_dTileHeight = UsableSize(tileHeight, tileWidth);
            }
        }
        break;
    default:
        break;
    }
    return 1;
}

// With no sizes read, or sizes all alike (a bin width of 0), the histogram
// tells nothing: the sizes from the extent stay. A first size that comes
// out 0 is not taken either.
unsigned char QlSpatialIndex::ConfigIndexByDataDistributing(QlDatasetVector* dataset, QlSpatialIndexInfo& info)
{
    if (!dataset->IsOpen())
        dataset->Open();
    // The cap bounds the rows read and the memory: 1,000,000 doubles take 8 MB.
    long long remaining = std::min(dataset->GetObjectCount(), kMaxSizedObjects);
    if (remaining < 1)
        return 1;
    std::vector<double> sizes(static_cast<size_t>(remaining), 0.0);
    double largest = 0, smallest = 0;
    const QlEngineType engine = EngineOf(dataset);
    if (engine == QlEngineTypes::TavPlusOracle || engine == QlEngineTypes::SqlPlus) {
        QlQueryDef queryDef;
        queryDef.m_nQueryType = QlQueryDef::General;
        queryDef.m_nOptions = QlQueryDef::Attribute;
        queryDef.m_nCursorType = QlQueryDef::OpenStatic;
        queryDef.m_fields.Add("(VnSdriE-VnSdriW) as VnWidth_D");
        queryDef.m_fields.Add("(VnSdriN-VnSdriS) as VnHigth_D");
        if (QlRecordset* recordset = dataset->Query(queryDef)) {
            size_t read = 0;
            recordset->MoveFirst();
            while (read < sizes.size() && !recordset->IsEOF()) {
                QlVariant w, h;
                recordset->GetFieldValue(QlString("VnWidth_D"), w);
                recordset->GetFieldValue(QlString("VnHigth_D"), h);
                const double width = w.ToDouble(), height = h.ToDouble();
                const double size = std::max(width, height);
                const double least = std::min(width, height);
                // The first row sets both limits, or smallest could stay at its initial 0. It
                // follows the shorter sides, while sizes keeps the longer ones.
                largest = read == 0 ? size : std::max(largest, size);
                smallest = read == 0 ? least : std::min(smallest, least);
                sizes[read++] = size;
                if (!recordset->MoveNext())
                    break;
            }
            recordset->Close();
            dataset->ReleaseRecordset(recordset);
            // Unread entries are cut off, or their zeros would be counted as objects in bin 0.
            sizes.resize(read);
        }
    }
    const double binWidth = (largest - smallest) / 10.0;
    // BinOf divides by the width, so 0, NaN and infinity have to stop here.
    if (sizes.empty() || !(binWidth > 0) || !std::isfinite(binWidth))
        return 1;
    long long bins[kBins] = {};
    for (const double size : sizes)
        ++bins[BinOf(size, smallest, binWidth)];

    int first = kBins;
    long long sum = 0;
    for (int j = 0; j < kBins; ++j) {
        sum += bins[j];
        // Bins add up from the smallest sizes until they hold over 60% of the objects. With
        // smallest 0, width 10 and bins 50, 20, 15, 10 and a last one of 5, the sum 70 passes at j
        // = 1: the first size is 10 and 30 objects remain.
        if (Exceeds(sum, remaining, 0.6)) {
            remaining -= sum;
            first = j;
            const double size = smallest + j * binWidth;
            if (IsUsableSize(size))
                info.m_dGridSize1 = size;
            break;
        }
    }
    if (!IsUsableSize(info.m_dGridSize1))
        return 1;
    const double ratio = largest / info.m_dGridSize1;
    sum = 0;
    // When the largest object spans at most seven first cells, the else branch sets a second size
    // at most; if no bin passes 75%, that size keeps its 0.
    if (ratio > 7.0) {
        int second = kBins;
        for (int j = first + 1; j < kBins; ++j) {
            sum += bins[j];
            if (Exceeds(sum, remaining, 0.7)) {
                remaining -= sum;
                second = j;
                break;
            }
        }
        // In the example above, 15 of the 30 left is not over 70%, but 25 is, at j = 3, so the
        // second size is 30. If no bin passes, second is still 10 and the size comes out at
        // largest.
        info.m_dGridSize2 = smallest + second * binWidth;
        const long long share = remaining / static_cast<long long>(sizes.size());
        if (share > 0.1) {
            const int third = int(std::floor((kBins - (second + 1)) / 1.5 + (second + 1)));
            info.m_dGridSize3 = smallest + third * binWidth;
        }
    } else {
        for (int j = first + 1; j < kBins; ++j) {
            sum += bins[j];
            if (Exceeds(sum, remaining, 0.75)) {
                info.m_dGridSize2 = smallest + j * binWidth;
                break;
            }
        }
    }
    return 1;
}

unsigned char QlSpatialIndex::StatisticIndex(QlDatasetVector*) { return 0; }

}  // namespace Qel
