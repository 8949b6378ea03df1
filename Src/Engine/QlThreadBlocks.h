// QlThreadBlocks: the block set of one thread in a raster block cache.
//
// Sparse: the linear index of each cached block beside it in the two lists.
// Dense: one slot per block of the image, addressed by the index, null where
// nothing is cached; the index list is unused. The set owns its blocks; the
// cache frees them.
#pragma once

#include "Base/QlArray.h"
#include "Geometry/QlImgBlock.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlThreadBlocks {
public:
    QlThreadBlocks()
    {
        m_indexes.SetCapacity(20);
        m_blocks.SetCapacity(20);
    }

    QlArray<int> m_indexes;
    QlImgBlocks m_blocks;
    // Sparse: the position of the block found last, tried first (pixel
    // loops ask for one block many times in a row).
    int m_nLastHit = 0;
};

}  // namespace Qel
