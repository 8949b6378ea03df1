/*
 * Creates and deletes the exchangers, refusing file types that have none with a log record and
 * null. The caller owns what it gets and returns it to the matching destroy method.
 */
#include "QlExchangeFileFactory.h"

#include "Base/QlLogFile.h"
#include "FileParser/QlExchangeFileType.h"
#include "QlExchangeRaster.h"
#include "QlExchangeVector.h"

namespace Qel {

namespace {

const int kMsgNoExchanger = 29101;  // no exchanger for the file type

}  // namespace

QlExchangeVector* QlExchangeFileFactory::CreateExchangeVector(int fileType)
{
    // One class serves all three types, so the caller must still set the file type on the new
    // object.
    switch (fileType) {
    case QlFileTypeShape:
    case QlFileTypeMapInfoTab:
    case QlFileTypeMapInfoMif: return new QlExchangeVector;
    default: QL_LOG(LogError, kMsgNoExchanger); return nullptr;
    }
}

QlExchangeRaster* QlExchangeFileFactory::CreateExchangeRaster(int fileType)
{
    // Images and grids share one class; the registered dataset type tells them apart on import.
    switch (fileType) {
    case QlFileTypeImg:
    case QlFileTypeTiff:
    case QlFileTypeIdrisi:
    case QlFileTypeBmp:
    case QlFileTypeJpeg:
    case QlFileTypePng:
    case QlFileTypeBil:
    case QlFileTypeGrd:
    case QlFileTypeDem:
    case QlFileTypeDemOther:
    case QlFileTypeGridOther:
    case QlFileTypeGif: return new QlExchangeRaster;
    default: QL_LOG(LogError, kMsgNoExchanger); return nullptr;
    }
}

void QlExchangeFileFactory::DestroyExchangeVector(QlExchangeVector* exchanger)
{
    delete exchanger;
}

void QlExchangeFileFactory::DestroyExchangeRaster(QlExchangeRaster* exchanger)
{
    delete exchanger;
}

}  // namespace Qel
