/*
 * Do-nothing defaults for the band-less raster base: the read and write steps have no effect or
 * answer 0, and only DeleteFile acts, on the path it is given.
 */
#include "QlFileRaster.h"

#include "Base/QlFile.h"

namespace Qel {

QlFileRaster::QlFileRaster() = default;

QlFileRaster::QlFileRaster(const QlFileRaster& other) = default;

QlFileRaster& QlFileRaster::operator=(const QlFileRaster& other) = default;

QlFileRaster::~QlFileRaster() = default;

void QlFileRaster::BeginRead() {}

// The line is not touched, so after a 0 its bytes are whatever they were before.
unsigned char QlFileRaster::ReadScanLine(QlImgScanline&, int, int)
{
    return 0;
}

unsigned char QlFileRaster::ReadBlock(QlImgBlock*, int, int, int)
{
    return 0;
}

void QlFileRaster::EndRead() {}

unsigned char QlFileRaster::BeginWrite()
{
    return 0;
}

unsigned char QlFileRaster::WriteScanLine(int, QlImgScanline&)
{
    return 0;
}

void QlFileRaster::EndWrite() {}

unsigned char QlFileRaster::DeleteFile(const QlString& path)
{
    return QlFile::Delete(path) ? 1 : 0;
}

}  // namespace Qel
