// KdbGeometryBlock: a geometry's data block as the file database's geometry
// records hold it, written to and loaded from bytes in memory.
#pragma once

#include <vector>

#include "Geometry/QlDataCodec.h"

namespace Qel {

class QlGeometry;

namespace KdbGeometryBlock {

// The data block (SaveGeoData) with codec in the file-database form or not;
// false when the geometry refuses or the block is empty.
bool Save(const QlGeometry& geometry, QlDataCodec::CodecType codec, bool kdbForm, std::vector<unsigned char>& block);
// Loads n bytes at data as the geometry's data block; false when refused.
// used (when given) receives the bytes the block took.
bool Load(QlGeometry& geometry, const unsigned char* data, unsigned int n, QlDataCodec::CodecType codec,
          bool kdbForm, unsigned int* used = nullptr);

}  // namespace KdbGeometryBlock
}  // namespace Qel
