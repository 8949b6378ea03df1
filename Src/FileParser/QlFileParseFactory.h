// QlFileParseFactory: makes the concrete file reader or writer of a file type
// (QlExchangeFileType) and takes it back. The caller owns every parser made.
#pragma once

#include "VrFileParserApi.h"

namespace Qel {

class QlFileParseRaster;
class QlFileParseVector;

class VRFILEPARSER_API QlFileParseFactory {
public:
    QlFileParseFactory() = default;
    ~QlFileParseFactory() = default;

    // The OGR reader for 8, 11 and 12; otherwise null, logged (29101).
    static QlFileParseVector* CreateFileVector(int fileType);
    // The GDAL reader for 101, 103, 107, 141 to 145 and 181, the BMP parser
    // for 121, JPEG for 122, PNG for 123; otherwise null, logged (29101).
    // An allocation failure gives null without a record.
    static QlFileParseRaster* CreateFileRaster(int fileType);
    // Delete through the virtual destructor; null is ignored.
    static void DestroyFileVector(QlFileParseVector* parser);
    static void DestroyFileRaster(QlFileParseRaster* parser);
};

}  // namespace Qel
