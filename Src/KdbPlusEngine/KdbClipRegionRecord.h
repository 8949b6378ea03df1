// KdbClipRegionRecord: the clip region of a raster dataset as the last
// record of its "Info": a head filled from the region {its ID, kind 5,
// flags 8 (and 0x10 with a style), the byte size of its data block} and the
// region's uncoded data block; a dataset without a clip region stores a head
// of four zero words.
#pragma once

#include "KdbReader.h"

namespace Qel {

class QlGeoRegion;

struct KdbClipRegionRecord {
    // Null or an invalid region writes the empty head.
    static void Write(KdbWriter& out, const QlGeoRegion* region);
    // A new region (the caller owns it) or null for the empty head. False,
    // logged, with region null, for a record that does not load.
    static bool Read(KdbReader& in, QlGeoRegion*& region);
};

}  // namespace Qel
