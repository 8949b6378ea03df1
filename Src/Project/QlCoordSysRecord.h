// The 152-byte stream record that QlGeoCoordSys and QlPrjCoordSys share.
// Internal header: not installed.
#pragma once

#include <cstdint>

namespace Qel {

class QlStream;
class QlHorizonDatum;
class QlPrimeMeridian;

struct QlCoordSysRecord {
    static const unsigned int Size = 152;

    // Fields 1 to 8: for a projected system its type id, then the
    // geographic system's; a geographic system writes its kind, then its
    // type id.
    int32_t first = 0;
    int32_t second = 0;
    int32_t projection = 0;
    int32_t datum = 0;
    int32_t spheroid = 0;
    int32_t meridian = 0;
    int32_t flag = 0;
    int32_t planeUnit = 0;
    double params[10] = {};  // in the order of QlPrjCoordSys::ms_PrjParamNames
    double axis = 0;
    double flatten = 0;
    double meridianValue = 0;
    double unitScale = 0;
    double geoUnit = 0;

    void Write(QlStream& stream) const;
    // The whole record; false when the stream could not deliver it.
    bool Read(QlStream& stream);

    // The geographic unit as a code: field 23 truncated, the degree for 0.
    // False when the field is no number in the 32-bit range.
    bool GeoUnitCode(int& code) const;
    // The datum and meridian of a user-defined geographic system: user
    // defined ones with the record's values for type -1, predefined ones
    // otherwise.
    void BuildEarthModel(QlHorizonDatum& datum, QlPrimeMeridian& meridian) const;
};

}  // namespace Qel
