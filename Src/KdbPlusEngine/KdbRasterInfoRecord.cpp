/*
 * Maps dataset types to raster kinds, derives the byte size of a block and moves the grid
 * description between its fields and its image. Save and Load use the same fixed offsets, so a
 * change in one needs the same change in the other. Read and Write add the record head around that
 * image through the KdbRecordHead templates.
 */
#include "KdbRasterInfoRecord.h"

#include <cstring>

#include "Base/QlLogFile.h"
#include "KdbBytes.h"
#include "KdbReader.h"

namespace Qel {

namespace {

const int kMsgBlockTooLarge = 39147;

// Raster kinds by dataset type, from 81 on.
const int kKinds[] = {0, 16, 2, 3, 18};
const int kFirstType = 81;
const int kTypeCount = 5;

}  // namespace

int KdbRasterInfoRecord::KindOfType(int type, int kind)
{
    // Type 84 picks index 3, kind 3; types 80 and 86 lie outside the table and hand kind back.
    return type >= kFirstType && type < kFirstType + kTypeCount ? kKinds[type - kFirstType] : kind;
}

int KdbRasterInfoRecord::TypeOfKind(int kind, int type)
{
    for (int i = 0; i < kTypeCount; ++i)
        if (kKinds[i] == kind)
            return kFirstType + i;
    return type;
}

bool KdbRasterInfoRecord::SetSizes(int format, int w, int h, int row, int block)
{
    long long bytes = 0;
    if (w > 0) {
        // Whole bytes per pixel, so row padding drops out: a 304-byte row of 101 pixels gives 3,
        // and blocks of 128 then take 3 × 128 × 128 = 49152 bytes. A 1-bit row of 13 bytes for 100
        // pixels gives 0.
        const long long perPixel = row / w;
        // Range-checked in doubles first: the exact product may not fit 64 bits.
        const double estimate = static_cast<double>(perPixel) * block * block;
        // One byte per pixel with blocks of 65536 would need 2^32 bytes and is refused here,
        // before any field is set.
        if (!(estimate >= 0 && estimate <= 2147483647.0)) {
            QL_LOG(LogError, kMsgBlockTooLarge);
            return false;
        }
        bytes = perPixel * block * block;
    }
    pixelFormat = format;
    width = w;
    height = h;
    rowBytes = row;
    blockSize = block;
    blockBytes = static_cast<int32_t>(bytes);
    return true;
}

void KdbRasterInfoRecord::Save(unsigned char* out) const
{
    // Fourteen words fill bytes 0 to 55, which is why the bounds start at 56.
    const int32_t ints[14] = {lead[0], lead[1], lead[2],   rasterKind,    pixelFormat,   width, height,
                              rowBytes, blockSize, blockBytes, one, colBlockCount, rowBlockCount, word52};
    for (int i = 0; i < 14; ++i)
        KdbBytes::PutI32(out + 4 * i, ints[i]);
    KdbBytes::PutF64(out + 56, bounds.left);
    KdbBytes::PutF64(out + 64, bounds.top);
    KdbBytes::PutF64(out + 72, bounds.right);
    KdbBytes::PutF64(out + 80, bounds.bottom);
    KdbBytes::PutI32(out + 88, word88);
    // The reserved area runs from 92 up to 6280; the value takes four bytes there and the 340-byte
    // tail completes the 6624.
    std::memcpy(out + ReservedOffset, reserved, ReservedSize);
    KdbBytes::PutI32(out + ValueOffset, value);
    std::memcpy(out + ValueOffset + 4, reservedTail, TailSize);
}

void KdbRasterInfoRecord::Load(const unsigned char* in)
{
    int32_t* ints[14] = {&lead[0],   &lead[1],   &lead[2],    &rasterKind, &pixelFormat,   &width,         &height,
                         &rowBytes, &blockSize, &blockBytes, &one,        &colBlockCount, &rowBlockCount, &word52};
    for (int i = 0; i < 14; ++i)
        *ints[i] = KdbBytes::GetI32(in + 4 * i);
    bounds = QlRect2D(KdbBytes::GetF64(in + 56), KdbBytes::GetF64(in + 64), KdbBytes::GetF64(in + 72),
                      KdbBytes::GetF64(in + 80));
    word88 = KdbBytes::GetI32(in + 88);
    std::memcpy(reserved, in + ReservedOffset, ReservedSize);
    value = KdbBytes::GetI32(in + ValueOffset);
    std::memcpy(reservedTail, in + ValueOffset + 4, TailSize);
}

bool KdbRasterInfoRecord::Read(KdbReader& in)
{
    return KdbRecordHead::ReadRecord(in, *this);
}

void KdbRasterInfoRecord::Write(KdbWriter& out) const
{
    KdbRecordHead::WriteRecord(out, *this, KdbRecordHead::RasterInfoKind);
}

}  // namespace Qel
