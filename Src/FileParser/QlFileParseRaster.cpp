/*
 * Neutral defaults for a raster format: the read and write steps do nothing or answer 0, so a
 * concrete format overrides the steps it supports. Only DeleteFile does real work here, and it
 * needs no open file.
 */
#include "QlFileParseRaster.h"

#include "Base/QlFile.h"

namespace Qel {

QlFileParseRaster::QlFileParseRaster() = default;

QlFileParseRaster::QlFileParseRaster(const QlFileParseRaster& other) = default;

QlFileParseRaster& QlFileParseRaster::operator=(const QlFileParseRaster& other) = default;

QlFileParseRaster::~QlFileParseRaster() = default;

unsigned char QlFileParseRaster::IsReverse()
{
    return m_bReverse;
}

double QlFileParseRaster::GetNoValue()
{
    // 0 can also be a real sample, so this answer alone does not show that a raster has a no-data
    // value.
    return 0;
}

unsigned char QlFileParseRaster::BeginRead(int)
{
    return 0;
}

unsigned char QlFileParseRaster::ReadScanLine(QlImgScanline&, int, int)
{
    return 0;
}

unsigned char QlFileParseRaster::ReadBlock(QlImgBlock*, int, int, int)
{
    return 0;
}

void QlFileParseRaster::EndRead() {}

unsigned char QlFileParseRaster::BeginWrite()
{
    return 0;
}

unsigned char QlFileParseRaster::WriteScanLine(int, QlImgScanline&)
{
    return 0;
}

void QlFileParseRaster::EndWrite() {}

unsigned char QlFileParseRaster::DeleteFile(const QlString& path)
{
    return QlFile::Delete(path) ? 1 : 0;
}

}  // namespace Qel
