// QlFileParseRaster: the base of the raster readers and writers, by scan line
// or by block.
//
// A reader: the setters, OpenForRead, BeginRead(band), ReadScanLine for rows
// 0 to height - 1 in order (or ReadBlock per block), EndRead, Close. A
// writer: its members set, OpenForWrite, BeginWrite, WriteScanLine for each
// row, EndWrite, Close.
#pragma once

#include "QlFileParse.h"
#include "QlFileRasterMembers.h"
#include "VrFileParserApi.h"

namespace Qel {

class QlImgBlock;
class QlImgScanline;

class VRFILEPARSER_API QlFileParseRaster : public QlFileParse, public QlFileRasterMembers<int> {
public:
    QlFileParseRaster();
    QlFileParseRaster(const QlFileParseRaster& other);
    QlFileParseRaster& operator=(const QlFileParseRaster& other);
    ~QlFileParseRaster() override;

    virtual unsigned char IsReverse();
    virtual double GetNoValue();
    virtual unsigned char BeginRead(int band);
    virtual unsigned char ReadScanLine(QlImgScanline& line, int row, int band);
    virtual unsigned char ReadBlock(QlImgBlock* block, int row, int column, int band);
    virtual void EndRead();
    virtual unsigned char BeginWrite();
    virtual unsigned char WriteScanLine(int row, QlImgScanline& line);
    virtual void EndWrite();
    // Deletes the file (QlFile::Delete); false when it could not be deleted.
    virtual unsigned char DeleteFile(const QlString& path);

    // The path the last OpenForWrite created: a writer may change the
    // extension of the path it is given. Empty before a writer opened a file.
    const QlString& GetWrittenPath() const { return m_strWrittenPath; }

protected:
    QlString m_strWrittenPath;
};

}  // namespace Qel
