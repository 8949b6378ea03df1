// What the raster-block codecs share: the test that a block's data hold the
// rows a codec reads or writes. Internal to the library.
#pragma once

#include "QlImgBlock.h"

#include <cstdint>

namespace Qel {
namespace Detail {

// True when rows rows of rowBytes bytes each, the block's width in bytes
// apart, lie inside the block's data.
inline bool RowsFit(const QlImgBlock& block, int64_t rowBytes, int64_t rows)
{
    if (rows <= 0 || rowBytes <= 0)
        return rows >= 0 && rowBytes >= 0;
    const int64_t stride = block.GetWidthBytes();
    if (stride < 0 || (rows > 1 && stride < rowBytes))
        return false;
    return (rows - 1) * stride + rowBytes <= block.GetByteSize() && block.GetBlockData();
}

// The valid size the codecs scan, a negative count taken as 0.
inline int ValidColumns(const QlImgBlock& block)
{
    const int cx = block.GetValidSize().cx;
    return cx < 0 ? 0 : cx;
}

inline int ValidRows(const QlImgBlock& block)
{
    const int cy = block.GetValidSize().cy;
    return cy < 0 ? 0 : cy;
}

}  // namespace Detail
}  // namespace Qel
