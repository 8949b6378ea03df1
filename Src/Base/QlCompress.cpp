#include "QlCompress.h"

#include "QlLogFile.h"

#include <libdeflate.h>
#include <zlib.h>

namespace Qel {

namespace {

// Message id of a zlib failure; 0 for codes that are not recorded.
int FailureId(int code, bool unzip)
{
    switch (code) {
    case Z_MEM_ERROR:
        return 11023;
    case Z_BUF_ERROR:
        return 30118;
    case Z_STREAM_ERROR:
        return 30122;
    case Z_DATA_ERROR:
        return unzip ? 29554 : 0;
    default:
        return 0;
    }
}

unsigned char Finish(int code, bool unzip, int line)
{
    if (code == Z_OK)
        return 1;
    if (const int id = FailureId(code, unzip))
        QlLogFile::GetInstance(false).RecordLog(QlLogFile::LogError, id, __FILE__, line);
    return 0;
}

// The calling thread's libdeflate decompressor, made on first use; null
// when it cannot be made.
libdeflate_decompressor* ThreadDecompressor()
{
    struct Holder {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Holder() { libdeflate_free_decompressor(d); }
    };
    thread_local Holder holder;
    return holder.d;
}

}  // namespace

unsigned char QlCompress::Zip(unsigned char* dst, unsigned int& dstLen, const unsigned char* src,
                              unsigned int srcLen, int level)
{
    uLongf len = dstLen;
    const int code = compress2(dst, &len, src, srcLen, level);
    dstLen = static_cast<unsigned int>(len);
    return Finish(code, false, __LINE__);
}

// libdeflate inflates a whole buffer, checksum included, well ahead of zlib.
// A stream it refuses goes through zlib once more, so that a failure keeps
// zlib's code, record and reported size.
unsigned char QlCompress::UnZip(unsigned char* dst, unsigned int& dstLen, const unsigned char* src,
                                unsigned int srcLen)
{
    if (libdeflate_decompressor* d = ThreadDecompressor()) {
        size_t out = 0;
        if (libdeflate_zlib_decompress(d, src, srcLen, dst, dstLen, &out) == LIBDEFLATE_SUCCESS) {
            dstLen = static_cast<unsigned int>(out);
            return 1;
        }
    }
    uLongf len = dstLen;
    const int code = uncompress(dst, &len, src, srcLen);
    dstLen = static_cast<unsigned int>(len);
    return Finish(code, true, __LINE__);
}

}  // namespace Qel
