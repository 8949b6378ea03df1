/*
 * Maps an integer file type to a new parser object and gives it to the caller, who hands it back
 * through the matching Destroy call. Vector and raster types have separate switches, so a raster
 * code passed to CreateFileVector is refused, as is the reverse.
 */
#include "QlFileParseFactory.h"

#include <new>

#include "Base/QlLogFile.h"
#include "QlExchangeFileType.h"
#include "QlFileRasterBmp.h"
#include "QlFileRasterGDAL.h"
#include "QlFileRasterJPG.h"
#include "QlFileRasterPng.h"
#include "QlFileVectorOGR.h"

namespace Qel {

namespace {

const int kMsgNoParser = 29101;  // no parser reads or writes the file type

}  // namespace

QlFileParseVector* QlFileParseFactory::CreateFileVector(int fileType)
{
    switch (fileType) {
    case QlFileTypeShape:
    case QlFileTypeMapInfoTab:
    // A failed allocation gives null without a log entry, whereas an unhandled type such as 21 is
    // logged before null is returned.
    case QlFileTypeMapInfoMif: return new (std::nothrow) QlFileVectorOGR();
    default: QL_LOG(LogError, kMsgNoParser); return nullptr;
    }
}

QlFileParseRaster* QlFileParseFactory::CreateFileRaster(int fileType)
{
    switch (fileType) {
    case QlFileTypeImg:
    case QlFileTypeTiff:
    case QlFileTypeIdrisi:
    case QlFileTypeBil:
    case QlFileTypeGrd:
    case QlFileTypeDem:
    case QlFileTypeDemOther:
    case QlFileTypeGridOther:
    case QlFileTypeGif: return new (std::nothrow) QlFileRasterGDAL();
    case QlFileTypeBmp: return new (std::nothrow) QlFileRasterBmp();
    case QlFileTypeJpeg: return new (std::nothrow) QlFileRasterJPG();
    case QlFileTypePng: return new (std::nothrow) QlFileRasterPng();
    default: QL_LOG(LogError, kMsgNoParser); return nullptr;
    }
}

void QlFileParseFactory::DestroyFileVector(QlFileParseVector* parser)
{
    // Deleting null does nothing, so the result of a failed creation may be passed in.
    delete parser;
}

void QlFileParseFactory::DestroyFileRaster(QlFileParseRaster* parser)
{
    delete parser;
}

}  // namespace Qel
