// KdbVectorInfoRecord: the 160-byte record (kind 2003) of a dataset's
// "Info", little-endian, field by field. A vector dataset fills it from its
// information with three values of its own (next identifier and the two
// halves of the password key); a raster dataset's "Info" holds one too.
//
// The whole "Info" of a vector dataset is 192 bytes: the file header, the
// record head and this record.
#pragma once

#include <cstdint>

#include "Algorithm/QlRect2D.h"
#include "KdbRecordHead.h"

namespace Qel {

class KdbReader;
class KdbWriter;

struct KdbVectorInfoRecord {
    static constexpr unsigned int Size = 160;
    static constexpr unsigned int InfoSize = 192;

    int32_t type = 0;          // dataset type
    uint32_t options = 0;      // bits 8 to 15: the charset
    int32_t largestId = 0;     // written as 0
    int32_t objectCount = 0;
    int32_t nextId = 0;        // the next identifier to give
    int32_t reservedInt = 0;   // the information's integer after the grid sizes
    int32_t keyHigh = 0;       // password key, high 16 bits
    int32_t keyLow = 0;        // password key, low 16 bits
    QlRect2D bounds{0, 0, 0, 0};
    double minZ = 0;
    double maxZ = 0;
    QlRect2D indexBounds{0, 0, 0, 0};
    double nodeSnapCopy = 0;   // a second copy of the node-snap tolerance
    double toleranceDangle = 0;
    double toleranceNodeSnap = 0;
    double toleranceSmallPolygon = 0;
    double toleranceGrain = 0;
    int32_t codecType = 0;
    int32_t tail = 0;          // 0

    // All zero.
    KdbVectorInfoRecord() = default;
    // The record of a new dataset: all zero but the charset.
    static KdbVectorInfoRecord New(int charset);

    int GetCharset() const { return static_cast<int>((options >> 8) & 0xFF); }
    void SetCharset(int charset);
    // (keyHigh << 16) | (keyLow & 0xFFFF).
    unsigned int GetKey() const;
    void SetKey(unsigned int key);
    // The next identifier as a reader takes it: one above the largest
    // identifier when the stored one is not above it. False, logged, when
    // the largest identifier leaves none.
    bool TakeNextId(int& next) const;

    void Save(unsigned char* out) const;
    void Load(const unsigned char* in);
    // Head and record; false, logged, with the record unchanged, when the
    // head is cut short, announces another size than 160 or the record is
    // cut short.
    bool Read(KdbReader& in);
    void Write(KdbWriter& out) const;

    // The 192 bytes of a vector dataset's "Info": header, head, record.
    void SaveInfo(unsigned char* out) const;
    // The record from the bytes of an "Info" (its header is skipped untested).
    bool ReadInfo(KdbReader& in);
};

}  // namespace Qel
