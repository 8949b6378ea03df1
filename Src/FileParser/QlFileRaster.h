// QlFileRaster: a second raster parser base with the description of
// QlFileParseRaster, a 64-bit unit, and read operations without a band.
// No reader of the system derives from it.
#pragma once

#include "QlFileParse.h"
#include "QlFileRasterMembers.h"
#include "VrFileParserApi.h"

#include <cstdint>

namespace Qel {

class QlImgBlock;
class QlImgScanline;

class VRFILEPARSER_API QlFileRaster : public QlFileParse, public QlFileRasterMembers<int64_t> {
public:
    QlFileRaster();
    QlFileRaster(const QlFileRaster& other);
    QlFileRaster& operator=(const QlFileRaster& other);
    ~QlFileRaster() override;

    unsigned char IsReverse() const { return m_bReverse; }

    virtual void BeginRead();
    virtual unsigned char ReadScanLine(QlImgScanline& line, int row, int column);
    virtual unsigned char ReadBlock(QlImgBlock* block, int row, int column, int size);
    virtual void EndRead();
    virtual unsigned char BeginWrite();
    virtual unsigned char WriteScanLine(int row, QlImgScanline& line);
    virtual void EndWrite();
    // Deletes the file (QlFile::Delete); false when it could not be deleted.
    virtual unsigned char DeleteFile(const QlString& path);
};

}  // namespace Qel
