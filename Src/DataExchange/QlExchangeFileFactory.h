// QlExchangeFileFactory: makes the exchanger of a file type and takes it
// back. The caller owns every exchanger made.
#pragma once

#include "VrDataExchangeApi.h"

namespace Qel {

class QlExchangeRaster;
class QlExchangeVector;

class VRDATAEXCHANGE_API QlExchangeFileFactory {
public:
    QlExchangeFileFactory() = default;
    ~QlExchangeFileFactory() = default;

    // A vector exchanger for 8, 11 and 12; otherwise null, logged (29101).
    static QlExchangeVector* CreateExchangeVector(int fileType);
    // A raster exchanger for 101, 103, 107, 121, 122, 123, 141 to 145 and
    // 181; otherwise null, logged (29101).
    static QlExchangeRaster* CreateExchangeRaster(int fileType);
    // Delete through the virtual destructor; null is ignored.
    static void DestroyExchangeVector(QlExchangeVector* exchanger);
    static void DestroyExchangeRaster(QlExchangeRaster* exchanger);
};

}  // namespace Qel
