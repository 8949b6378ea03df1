// QlDatasetRasterInfo: the record with which raster datasets are created and
// described: name and table, type, options, pixel format and size, the
// bytes of a stored row, the block side, the georeference bounds, the block
// codec, the block counts the provider stores, the z range of grids and
// DEMs, the palette of indexed images, the no-value and a description.
//
// A plain value. Copies take every member; assignment takes the table name
// from the source's name when the source has none, and keeps its own
// description.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Base/QlColorset.h"
#include "Base/QlString.h"
#include "Base/QlToolkit.h"
#include "Geometry/QlDataCodec.h"
#include "QlDataset.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class VRENGINE_API QlDatasetRasterInfo {
public:
    // The side of a block in pixels; any positive side may be stored.
    enum IBSizeOption : int32_t {
        IBS_64 = 64,
        IBS_128 = 128,
        IBS_256 = 256,
        IBS_512 = 512,
        IBS_1024 = 1024
    };

    // Type -1, no options, 8-bit pixels, size 0 × 0, block side 128, empty
    // bounds, codec 0, no block counts, the inverted z range (1e21, -1e21)
    // that the first value merged replaces, no palette, no-value -9999.
    QlDatasetRasterInfo();
    QlDatasetRasterInfo(const QlDatasetRasterInfo& other);
    QlDatasetRasterInfo& operator=(const QlDatasetRasterInfo& other);
    ~QlDatasetRasterInfo();

    QlString m_strName;
    QlString m_strTableName;
    QlDataset::DatasetType m_nType;
    int32_t m_nOptions;
    PixelFormat m_nPixelFormat;
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nRowBytes;
    IBSizeOption m_nBlockSize;
    QlRect2D m_bounds;
    QlDataCodec::CodecType m_nCodecType;
    int32_t m_nColBlockCount;
    int32_t m_nRowBlockCount;
    double m_dMinZ;
    double m_dMaxZ;
    QlColorset m_colorset;
    double m_dNoValue;
    QlString m_strDescription;
};

}  // namespace Qel
