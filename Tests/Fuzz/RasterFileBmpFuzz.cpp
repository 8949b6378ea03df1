// The BMP reader from arbitrary bytes (see RasterFileFuzz.h). Seeds:
// RasterFileBmpCorpus.
#include "FileParser/QlFileRasterBmp.h"
#include "RasterFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = RasterFileFuzz::FilePath(".bmp");
    Qel::QlFileRasterBmp reader;
    return RasterFileFuzz::ReadAll(reader, path, data, size);
}
