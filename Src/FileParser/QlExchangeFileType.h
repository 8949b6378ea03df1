// QlExchangeFileType: the integer file types by which parsers, exchangers and
// parameter records name a file format. Codes are carried as plain ints: a
// code without a name here is still a valid value (see
// QlExchangeFile::IsVectorFileType for the vector codes).
#pragma once

namespace Qel {

enum QlExchangeFileType : int {
    QlFileTypeNone = 0,
    // Vector formats read through OGR.
    QlFileTypeShape = 8,
    QlFileTypeMapInfoTab = 11,
    QlFileTypeMapInfoMif = 12,
    // Vector formats without a reader.
    QlFileTypeVec = 21,
    QlFileTypeVct = 22,
    // Raster formats.
    QlFileTypeImg = 101,
    QlFileTypeTiff = 103,
    QlFileTypeIdrisi = 107,
    QlFileTypeFst = 108,
    QlFileTypeBmp = 121,
    QlFileTypeJpeg = 122,
    QlFileTypePng = 123,
    QlFileTypeBil = 141,
    QlFileTypeGrd = 142,
    QlFileTypeDem = 143,
    QlFileTypeDemOther = 144,
    QlFileTypeGridOther = 145,
    QlFileTypeGif = 181
};

}  // namespace Qel
