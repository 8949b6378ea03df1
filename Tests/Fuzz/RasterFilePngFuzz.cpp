// The PNG reader from arbitrary bytes (see RasterFileFuzz.h). Seeds:
// RasterFilePngCorpus.
#include "FileParser/QlFileRasterPng.h"
#include "RasterFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = RasterFileFuzz::FilePath(".png");
    Qel::QlFileRasterPng reader;
    return RasterFileFuzz::ReadAll(reader, path, data, size);
}
