/*
 * Copies the record to and from its byte image at fixed offsets: eight integers from 0, ten
 * doubles from 32 and five more from 112.
 */
#include "KdbProjectionRecord.h"

#include "KdbBytes.h"

namespace Qel {

void KdbProjectionRecord::Save(unsigned char* out) const
{
    // The order of this list is the stored order; Load's pointer list must match it entry for
    // entry.
    const int32_t ints[8] = {coordSysType, geoCoordSysType, projectionType, datumType,
                             spheroidType, primeMeridianType, projected, distUnit};
    for (int i = 0; i < 8; ++i)
        KdbBytes::PutI32(out + 4 * i, ints[i]);
    for (int i = 0; i < 10; ++i)
        KdbBytes::PutF64(out + 32 + 8 * i, params[i]);
    // These start at 112 = 32 + 10 × 8, and the last one, at 144, ends exactly at Size.
    const double tailValues[5] = {axis, flatten, primeMeridian, unitValue, tail};
    for (int i = 0; i < 5; ++i)
        KdbBytes::PutF64(out + 112 + 8 * i, tailValues[i]);
}

void KdbProjectionRecord::Load(const unsigned char* in)
{
    int32_t* ints[8] = {&coordSysType, &geoCoordSysType, &projectionType, &datumType,
                        &spheroidType, &primeMeridianType, &projected, &distUnit};
    for (int i = 0; i < 8; ++i)
        *ints[i] = KdbBytes::GetI32(in + 4 * i);
    for (int i = 0; i < 10; ++i)
        params[i] = KdbBytes::GetF64(in + 32 + 8 * i);
    double* tailValues[5] = {&axis, &flatten, &primeMeridian, &unitValue, &tail};
    for (int i = 0; i < 5; ++i)
        *tailValues[i] = KdbBytes::GetF64(in + 112 + 8 * i);
}

}  // namespace Qel
