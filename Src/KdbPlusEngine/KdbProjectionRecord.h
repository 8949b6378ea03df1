// KdbProjectionRecord: the 152-byte stored form of a coordinate system in the
// file database (kind 2011), little-endian. Its fields in order, with the
// values of a new record.
#pragma once

#include <cstdint>

namespace Qel {

struct KdbProjectionRecord {
    static constexpr unsigned int Size = 152;
    // The spheroid of a new record, which planar systems also write.
    static constexpr double DefaultAxis = 6377563.396;
    static constexpr double DefaultFlatten = 0.00334085064149708;  // bits 0x3F6B5E4587DFA577

    // 0 planar, 1 geographic, -1 user-defined projected, any other value a
    // predefined coordinate system.
    int32_t coordSysType = 0;
    int32_t geoCoordSysType = 4001;   // -1 user defined
    int32_t projectionType = 43001;   // 0 for planar and geographic systems
    int32_t datumType = 6001;         // -1 user defined
    int32_t spheroidType = 7001;      // -1 user defined
    int32_t primeMeridianType = 8901; // -1 user defined
    int32_t projected = 0;            // 1 for a projected system
    int32_t distUnit = 10000;         // distance unit code
    double params[10] = {};           // in the order of QlPrjParams
    double axis = DefaultAxis;
    double flatten = DefaultFlatten;
    double primeMeridian = 0;
    // Planar and geographic: a unit code; projected: the distance unit code
    // divided by 10000.
    double unitValue = 10000.0;
    double tail = 1.0;  // 0 when written from a coordinate system

    void Save(unsigned char* out) const;
    void Load(const unsigned char* in);
};

}  // namespace Qel
