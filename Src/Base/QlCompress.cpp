#include "QlCompress.h"

#include "QlLogFile.h"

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

}  // namespace

unsigned char QlCompress::Zip(unsigned char* dst, unsigned int& dstLen, const unsigned char* src,
                              unsigned int srcLen, int level)
{
    uLongf len = dstLen;
    const int code = compress2(dst, &len, src, srcLen, level);
    dstLen = static_cast<unsigned int>(len);
    return Finish(code, false, __LINE__);
}

unsigned char QlCompress::UnZip(unsigned char* dst, unsigned int& dstLen, const unsigned char* src,
                                unsigned int srcLen)
{
    uLongf len = dstLen;
    const int code = uncompress(dst, &len, src, srcLen);
    dstLen = static_cast<unsigned int>(len);
    return Finish(code, true, __LINE__);
}

}  // namespace Qel
