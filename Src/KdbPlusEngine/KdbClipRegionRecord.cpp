/*
 * Writes a raster's clip region as a head followed by a raw data block, and rebuilds the region
 * from them. A head of four zero words stands for no region in both directions.
 */
#include "KdbClipRegionRecord.h"

#include <new>
#include <vector>

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoRegion.h"
#include "KdbRecordHead.h"

namespace Qel {

namespace {

const int kMsgBadClipRegion = 39243;
const uint32_t kBoundsFlag = 8;
const uint32_t kStyleFlag = 0x10;

}  // namespace

void KdbClipRegionRecord::Write(KdbWriter& out, const QlGeoRegion* region)
{
    // The head comes first and holds the block's size, so the region is serialised to memory
    // before anything goes to out.
    QlMemoryStream stream;
    bool saved = region && region->IsValid() && stream.Open(QlStreamStore, 1024) &&
                 region->SaveGeoData(stream, QlDataCodec::encRaw, false);
    const unsigned int size = saved ? static_cast<unsigned int>(stream.GetLength()) : 0;
    if (!saved || !size || !stream.GetData()) {
        KdbRecordHead(0, 0, 0, 0).Write(out);
        return;
    }
    // 8 without a style, 8 | 0x10 = 0x18 with one.
    const uint32_t flags = kBoundsFlag | (region->GetStyle() ? kStyleFlag : 0);
    KdbRecordHead(region->GetID(), KdbRecordHead::ClipRegionKind, flags, size).Write(out);
    out.Write(stream.GetData(), size);
}

bool KdbClipRegionRecord::Read(KdbReader& in, QlGeoRegion*& region)
{
    region = nullptr;
    KdbRecordHead head;
    if (!head.Read(in))
        return false;
    // No region is a success: the caller gets true with region null.
    if (head.id == 0 && head.kind == 0 && head.flags == 0 && head.size == 0)
        return true;
    // The size is checked against the bytes left before the buffer is allocated, so a damaged head
    // cannot ask for a huge one.
    bool ok = head.kind == KdbRecordHead::ClipRegionKind && head.size > 0 && head.size <= in.Left();
    std::vector<unsigned char> bytes;
    if (ok) {
        bytes.resize(head.size);
        ok = in.Read(bytes.data(), head.size);
    }
    QlGeoRegion* loaded = ok ? new (std::nothrow) QlGeoRegion : nullptr;
    QlMemoryStream stream;
    ok = loaded && stream.Open(QlStreamLoad, head.size, bytes.data()) &&
         loaded->LoadGeoData(stream, QlDataCodec::encRaw, false) && loaded->IsValid();
    if (!ok) {
        delete loaded;
        QL_LOG(LogError, kMsgBadClipRegion);
        return false;
    }
    loaded->SetID(head.id);
    region = loaded;
    return true;
}

}  // namespace Qel
