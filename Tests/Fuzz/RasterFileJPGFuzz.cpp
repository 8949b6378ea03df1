// The JPEG reader from arbitrary bytes (see RasterFileFuzz.h). Seeds:
// RasterFileJPGCorpus.
#include "FileParser/QlFileRasterJPG.h"
#include "RasterFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = RasterFileFuzz::FilePath(".jpg");
    Qel::QlFileRasterJPG reader;
    return RasterFileFuzz::ReadAll(reader, path, data, size);
}
