/*
 * Packs a dataset's information into 160 little-endian bytes and unpacks it again. Save and Load
 * fix the offsets and must change together; Read and Write put the record head around them, and
 * ReadInfo and SaveInfo add the file header in front of that. Enciphering is left to the caller,
 * which works on the finished bytes.
 */
#include "KdbVectorInfoRecord.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "Base/QlLogFile.h"
#include "KdbBytes.h"
#include "KdbFileHeader.h"
#include "KdbReader.h"

namespace Qel {

namespace {

const int kMsgNoNextId = 39146;

void PutRect(unsigned char* out, const QlRect2D& r)
{
    KdbBytes::PutF64(out, r.left);
    KdbBytes::PutF64(out + 8, r.top);
    KdbBytes::PutF64(out + 16, r.right);
    KdbBytes::PutF64(out + 24, r.bottom);
}

QlRect2D GetRect(const unsigned char* in)
{
    return QlRect2D(KdbBytes::GetF64(in), KdbBytes::GetF64(in + 8), KdbBytes::GetF64(in + 16),
                    KdbBytes::GetF64(in + 24));
}

}  // namespace

KdbVectorInfoRecord KdbVectorInfoRecord::New(int charset)
{
    KdbVectorInfoRecord r;
    r.SetCharset(charset);
    return r;
}

void KdbVectorInfoRecord::SetCharset(int charset)
{
    // Only bits 8 to 15 change and the other options stay. Charset 134 (0x86) is stored as 0x8600;
    // a value above 255 loses its upper bits.
    options = (options & ~0xFF00u) | ((static_cast<uint32_t>(charset) & 0xFF) << 8);
}

unsigned int KdbVectorInfoRecord::GetKey() const
{
    // The mask keeps a negative keyLow from running into the high half: -1 contributes 0xFFFF, not
    // 0xFFFFFFFF. SetKey splits 0x12345678 into 0x1234 and 0x5678, which this joins again.
    return (static_cast<uint32_t>(keyHigh) << 16) | (static_cast<uint32_t>(keyLow) & 0xFFFF);
}

void KdbVectorInfoRecord::SetKey(unsigned int key)
{
    keyHigh = static_cast<int32_t>(key >> 16);
    keyLow = static_cast<int32_t>(key & 0xFFFF);
}

bool KdbVectorInfoRecord::TakeNextId(int& next) const
{
    // A stored identifier counts only when it lies above the largest one: 8 with largest 7 gives
    // 8, while 5 with largest 9 gives 10. An all-zero record gives 1.
    if (nextId > largestId) {
        next = nextId;
        return true;
    }
    if (largestId == INT_MAX) {
        QL_LOG(LogError, kMsgNoNextId);
        return false;
    }
    next = largestId + 1;
    return true;
}

void KdbVectorInfoRecord::Save(unsigned char* out) const
{
    // The eight integers fill bytes 0 to 31, the bounds 32 to 63, the two heights 64 to 79, the
    // index bounds 80 to 111, the tolerances 112 to 151 and the last two integers 152 to 159.
    const int32_t ints[8] = {type,   static_cast<int32_t>(options), largestId, objectCount,
                             nextId, reservedInt,                   keyHigh,   keyLow};
    for (int i = 0; i < 8; ++i)
        KdbBytes::PutI32(out + 4 * i, ints[i]);
    PutRect(out + 32, bounds);
    KdbBytes::PutF64(out + 64, minZ);
    KdbBytes::PutF64(out + 72, maxZ);
    PutRect(out + 80, indexBounds);
    const double tolerances[5] = {nodeSnapCopy, toleranceDangle, toleranceNodeSnap, toleranceSmallPolygon,
                                  toleranceGrain};
    for (int i = 0; i < 5; ++i)
        KdbBytes::PutF64(out + 112 + 8 * i, tolerances[i]);
    KdbBytes::PutI32(out + 152, codecType);
    KdbBytes::PutI32(out + 156, tail);
}

void KdbVectorInfoRecord::Load(const unsigned char* in)
{
    type = KdbBytes::GetI32(in);
    options = KdbBytes::GetU32(in + 4);
    int32_t* ints[6] = {&largestId, &objectCount, &nextId, &reservedInt, &keyHigh, &keyLow};
    for (int i = 0; i < 6; ++i)
        *ints[i] = KdbBytes::GetI32(in + 8 + 4 * i);
    bounds = GetRect(in + 32);
    minZ = KdbBytes::GetF64(in + 64);
    maxZ = KdbBytes::GetF64(in + 72);
    indexBounds = GetRect(in + 80);
    double* tolerances[5] = {&nodeSnapCopy, &toleranceDangle, &toleranceNodeSnap, &toleranceSmallPolygon,
                             &toleranceGrain};
    for (int i = 0; i < 5; ++i)
        *tolerances[i] = KdbBytes::GetF64(in + 112 + 8 * i);
    codecType = KdbBytes::GetI32(in + 152);
    tail = KdbBytes::GetI32(in + 156);
}

bool KdbVectorInfoRecord::Read(KdbReader& in)
{
    return KdbRecordHead::ReadRecord(in, *this);
}

void KdbVectorInfoRecord::Write(KdbWriter& out) const
{
    KdbRecordHead::WriteRecord(out, *this, KdbRecordHead::VectorInfoKind);
}

void KdbVectorInfoRecord::SaveInfo(unsigned char* out) const
{
    std::vector<unsigned char> bytes;
    KdbWriter writer(bytes);
    KdbFileHeader::DatasetInfo().Write(writer);
    Write(writer);
    // All bytes gathered are copied without a check, so out must have room for InfoSize.
    std::copy(bytes.begin(), bytes.end(), out);
}

bool KdbVectorInfoRecord::ReadInfo(KdbReader& in)
{
    KdbFileHeader header;
    return header.Read(in) && Read(in);
}

}  // namespace Qel
