// The geometry a read recordset of an ODBC store makes from a fetched blob,
// on arbitrary input: byte 0 chooses the dataset type (line, network,
// region, text, measured line, CAD), bytes 1-2 the CAD record's VnGeoType
// (little-endian, any code: 17, 31, 34, 41 and unknown ones too); the rest
// is the stored value (cut, empty, of another type or of any length: the
// recordset hands the slot's bytes or the whole value read again, in a
// buffer of exactly its length here, so a read past it is caught). A
// geometry made must fill a passed object of its type (the recordset's
// reuse) and save.
//
//   bin/ODBCGeometryFuzz -malloc_limit_mb=256 -max_total_time=180
#include "Base/QlMemoryStream.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeometry.h"
#include "ODBCEngine/QlODBCRecordset.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int kTypes[] = {3, 4, 5, 7, 35, 149, 1, 0};
    const int datasetType = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const int16_t cad = static_cast<int16_t>(data[1] | (data[2] << 8));
    const int wanted = QlODBCRecordset::StoredGeometryType(datasetType, cad);
    if (wanted <= 0)
        return 0;
    const size_t length = size - 3;
    if (length == 0)
        return 0;  // a null or empty value is refused before decoding
    const std::vector<unsigned char> bytes(data + 3, data + size);
    std::unique_ptr<QlGeometry> made(
        QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(wanted), bytes.data(), static_cast<int>(length)));
    if (!made)
        return 0;
    std::unique_ptr<QlGeometry> reused(QlGeoFactory::CreateGeometry(made->GetType()));
    if (reused) {
        QlGeoFactory::CopyGeometry(made.get(), reused.get());
        if (reused->GetType() != made->GetType())
            std::abort();
    }
    made->SetID(7);
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 256);
    made->Save(stream, QlDataCodec::encRaw, false);
    return 0;
}
