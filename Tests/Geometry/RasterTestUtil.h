// What the raster block and codec tests share: blocks of a given size, their
// bytes, and the message ids logged in order.
#pragma once

#include "Base/QlImgToolkit.h"
#include "Geometry/QlImgBlock.h"
#include "GeometryTestLog.h"

#include <algorithm>
#include <vector>

namespace RasterTest {

using namespace Qel;
using Bytes = std::vector<unsigned char>;

// A block of width × height pixels, valid throughout, with 4-byte aligned
// rows (or the row length given) and its data zeroed.
inline QlImgBlock MakeBlock(PixelFormat format, int width, int height, int widthBytes = -1)
{
    QlImgBlock block;
    if (widthBytes < 0)
        widthBytes = QlImgToolkit::AlignWidth(format, width);
    block.Create(format, 0, 0, 0, 0, width, height, QlSize(width, height), nullptr, 0, widthBytes);
    block.SetByteSize(widthBytes * height);
    return block;
}

inline Bytes DataOf(const QlImgBlock& block)
{
    const unsigned char* p = block.GetBlockData();
    return p ? Bytes(p, p + block.GetByteSize()) : Bytes();
}

class RasterLoggedTest : public GeometryTest::LoggedTest {
protected:
    // The message ids logged, oldest first.
    static std::vector<int> Ids()
    {
        std::vector<int> ids = LoggedIds();
        std::reverse(ids.begin(), ids.end());
        return ids;
    }
};

}  // namespace RasterTest
