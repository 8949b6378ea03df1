// The body of the raster file parsers' fuzz targets: each input is written
// to a file with the reader's extension and opened; when it opens, every
// row of every band is read into a scan line of the size the reader's
// pixel format gives. The reader must refuse or read, never crash.
#pragma once

#include "FileParser/QlFileParseRaster.h"
#include "FileParser/QlFileParseToolkit.h"
#include "Geometry/QlImgScanline.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace RasterFileFuzz {

inline std::string FilePath(const char* ext)
{
    char folder[] = "/tmp/rasterfuzzXXXXXX";
    if (!::mkdtemp(folder))
        abort();
    return std::string(folder) + "/f" + ext;
}

inline int ReadAll(Qel::QlFileParseRaster& reader, const std::string& path, const uint8_t* data, size_t size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        abort();
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
    if (!reader.OpenForRead(path.c_str()))
        return 0;
    const int bytes = Qel::QlFileParseToolkit::GetWidthBytes(reader.GetPixelFormat(), reader.GetWidth());
    // Images too large to read fast are only opened.
    if (bytes <= 0 || static_cast<long long>(bytes) * reader.GetHeight() > (64 << 20)) {
        reader.Close();
        return 0;
    }
    Qel::QlImgScanline line;
    line.SetPixelFormat(reader.GetPixelFormat());
    line.SetWidth(reader.GetWidth());
    line.SetWidthBytes(bytes);
    const int bands = reader.GetBandCount() > 0 ? reader.GetBandCount() : 1;
    for (int band = 1; band <= bands; ++band) {
        if (!reader.BeginRead(band))
            continue;
        for (int row = 0; row < reader.GetHeight(); ++row)
            if (!reader.ReadScanLine(line, row, band))
                break;
        reader.EndRead();
    }
    reader.Close();
    return 0;
}

}  // namespace RasterFileFuzz
