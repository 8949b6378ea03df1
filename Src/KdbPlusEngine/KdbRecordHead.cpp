/*
 * Fills, stores and checks the head that precedes a record. Reads pass through ReadImage, which
 * logs a short source, and ReadFixedHead adds the size check that the record templates rely on
 * before they load a value.
 */
#include "KdbRecordHead.h"

#include <vector>

#include "Base/QlLogFile.h"
#include "Geometry/QlGeometry.h"
#include "KdbBytes.h"
#include "KdbGeometryBlock.h"
#include "KdbReader.h"

namespace Qel {

namespace {

const int kMsgCutShort = 39142;
const int kMsgWrongSize = 39143;

}  // namespace

KdbRecordHead::KdbRecordHead(int32_t i, uint32_t k, uint32_t f, uint32_t s) : id(i), kind(k), flags(f), size(s) {}

bool KdbRecordHead::SetGeometry(const QlGeometry& geometry)
{
    // The geometry is written out raw in full just to learn its block size; the bytes themselves
    // are dropped. No field is set until that succeeds.
    std::vector<unsigned char> block;
    if (!KdbGeometryBlock::Save(geometry, QlDataCodec::encRaw, false, block))
        return false;
    const QlGeometry::Type type = geometry.GetType();
    id = geometry.GetID();
    kind = static_cast<uint32_t>(type);
    size = static_cast<uint32_t>(block.size());
    flags = 0;
    // Points go without the bounds flag, other types carry it.
    if (type != QlGeometry::GeoPoint && type != QlGeometry::GeoPointZ)
        flags |= BoundsFlag;
    if (geometry.GetStyle())
        flags |= StyledFlag;
    return true;
}

void KdbRecordHead::Save(unsigned char* out) const
{
    KdbBytes::PutI32(out, id);
    KdbBytes::PutU32(out + 4, kind);
    KdbBytes::PutU32(out + 8, flags);
    KdbBytes::PutU32(out + 12, size);
}

void KdbRecordHead::Load(const unsigned char* in)
{
    id = KdbBytes::GetI32(in);
    kind = KdbBytes::GetU32(in + 4);
    flags = KdbBytes::GetU32(in + 8);
    size = KdbBytes::GetU32(in + 12);
}

bool KdbRecordHead::Read(KdbReader& in)
{
    return ReadValue(in, *this);
}

void KdbRecordHead::Write(KdbWriter& out) const
{
    WriteValue(out, *this);
}

bool KdbRecordHead::ImageFits(const KdbReader& in) const
{
    // Only compares; the reader stays at the start of the image.
    if (size <= in.Left())
        return true;
    QL_LOG(LogError, kMsgCutShort);
    return false;
}

bool KdbRecordHead::ReadImage(KdbReader& in, unsigned char* image, unsigned int n)
{
    if (in.Read(image, n))
        return true;
    QL_LOG(LogError, kMsgCutShort);
    return false;
}

bool KdbRecordHead::ReadFixedHead(KdbReader& in, unsigned int n)
{
    // The head is consumed even when its size is refused: a head announcing 152 where 6624 is
    // expected leaves the reader 16 bytes further on.
    KdbRecordHead head;
    if (!head.Read(in))
        return false;
    if (head.size != n) {
        LogWrongSize();
        return false;
    }
    return true;
}

void KdbRecordHead::LogWrongSize()
{
    QL_LOG(LogError, kMsgWrongSize);
}

}  // namespace Qel
