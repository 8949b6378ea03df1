// The GDAL raster reader from arbitrary bytes, in a file named ".tif" that
// GDAL opens by its content (see RasterFileFuzz.h). Seeds:
// RasterFileGDALCorpus.
#include "FileParser/QlFileRasterGDAL.h"
#include "RasterFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = RasterFileFuzz::FilePath(".tif");
    Qel::QlFileRasterGDAL reader;
    return RasterFileFuzz::ReadAll(reader, path, data, size);
}
