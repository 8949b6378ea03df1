/*
 * Converts a geometry to a byte block and back through a memory stream. Codec and kdbForm are
 * passed straight on, so Load needs the values Save was given.
 */
#include "KdbGeometryBlock.h"

#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeometry.h"

namespace Qel {
namespace KdbGeometryBlock {

bool Save(const QlGeometry& geometry, QlDataCodec::CodecType codec, bool kdbForm, std::vector<unsigned char>& block)
{
    QlMemoryStream stream;
    if (!stream.Open(QlStreamStore, 1024))
        return false;
    if (!geometry.SaveGeoData(stream, codec, kdbForm) || stream.GetStatus() != QlStreamOK)
        return false;
    const unsigned long long n = stream.GetPosition();
    // An empty block is a failure, as is one whose size does not fit a signed 32-bit integer.
    if (n == 0 || n > 0x7FFFFFFFull)
        return false;
    const unsigned char* data = stream.GetData();
    // The block is assigned last, so a failed save leaves the caller's contents alone.
    block.assign(data, data + n);
    return true;
}

bool Load(QlGeometry& geometry, const unsigned char* data, unsigned int n, QlDataCodec::CodecType codec,
          bool kdbForm, unsigned int* used)
{
    if (!data || n == 0)
        return false;
    QlMemoryStream stream;
    // The stream reads the caller's bytes in place and never writes them.
    if (!stream.Open(QlStreamLoad, n, const_cast<unsigned char*>(data)))
        return false;
    if (!geometry.LoadGeoData(stream, codec, kdbForm) || stream.GetStatus() != QlStreamOK)
        return false;
    // Set on success only; it may be less than n, since trailing bytes are no error.
    if (used)
        *used = static_cast<unsigned int>(stream.GetPosition());
    return true;
}

}  // namespace KdbGeometryBlock
}  // namespace Qel
