// QlCompress: zlib compression of memory blocks.
#pragma once

#include "VrBaseApi.h"

namespace Qel {

class VRBASE_API QlCompress {
public:
    QlCompress() = delete;

    // Compresses srcLen bytes at src into dst with level 0 to 9 (-1: zlib's
    // default). dstLen is the room at dst on entry, the compressed size on
    // return. A room of srcLen + srcLen / 1000 + 12 always suffices.
    static unsigned char Zip(unsigned char* dst, unsigned int& dstLen, const unsigned char* src,
                             unsigned int srcLen, int level);
    // Decompresses srcLen bytes of zlib data at src into dst; dstLen is the
    // room on entry and the decompressed size on return.
    static unsigned char UnZip(unsigned char* dst, unsigned int& dstLen, const unsigned char* src,
                               unsigned int srcLen);
};

}  // namespace Qel
