// The rows of an ODBC dataset's R-tree leaf table as the provider reads them,
// on arbitrary input: byte 0 chooses the node (0 the trunk, otherwise a leaf
// number) and whether the stored DataSize is bytes 1-4 (little-endian, any
// value) or the blob's own length; the rest is the blob, in a buffer of
// exactly its length, so that a read past it is caught. An accepted leaf
// holds 4 + 20 n bytes and stores again byte for byte; an accepted trunk
// is read whole, answers window queries with leaves whose bounds it knows
// and stores again byte for byte; a refused one leaves an empty list or
// tree.
//
//   bin/ODBCRTreeRowFuzz -malloc_limit_mb=256 -max_total_time=180
#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "ODBCEngine/QlODBCSpatialIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qel;

namespace {

bool StoresAgain(const std::vector<unsigned char>& bytes, size_t used, QlMemoryStream& out)
{
    return out.GetPosition() == used && used <= bytes.size() &&
           (used == 0 || std::memcmp(out.GetData(), bytes.data(), used) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 20))
        return 0;
    const int node = (data[0] & 0x7F) == 0x7F ? 0 : data[0] & 0x7F;
    int32_t stated = 0;
    std::memcpy(&stated, data + 1, 4);
    const std::vector<unsigned char> bytes(data + 5, data + size);
    const long long length = static_cast<long long>(bytes.size());
    const long long dataSize = (data[0] & 0x80) ? stated : length;
    const unsigned char* blob = bytes.empty() ? nullptr : bytes.data();

    if (node != 0) {
        QlDBRTreeNodeItems items;
        if (!QlODBCSpatialIndex::ReadLeafRecord(node, dataSize, blob, length, items)) {
            if (items.GetSize() != 0)
                std::abort();
            return 0;
        }
        if (length != 0 && 4 + 20LL * items.GetSize() != length)
            std::abort();
        QlMemoryStream out;
        out.Open(QlStreamStore, 256);
        if (length != 0 && (!items.Store(out) || !StoresAgain(bytes, size_t(length), out)))
            std::abort();
        return 0;
    }

    QlDBRTree tree;
    if (!QlODBCSpatialIndex::ReadTrunkRecord(dataSize, blob, length, tree)) {
        if (tree.GetTrunk1() || tree.GetTrunk2())
            std::abort();
        return 0;
    }
    // Windows over the whole tree, a quarter of it and a point.
    const QlRect2D b = tree.GetBound();
    const QlRect2D windows[3] = {b, QlRect2D(b.left, b.top, b.left + b.Width() / 4, b.top - b.Height() / 4),
                                 QlRect2D(b.left, b.bottom, b.left, b.bottom)};
    for (const QlRect2D& w : windows) {
        QlRectUInt converted;
        QlArray<int> contained, partial;
        tree.Query(w, converted, contained, partial);
        for (const QlArray<int>* list : {&contained, &partial})
            for (int leaf : *list) {
                QlRectUInt r;
                if (!tree.GetLeafBounds(leaf, r))
                    std::abort();
            }
        QlArray<int> holders;
        tree.QueryContainedByLeafID(w, holders);
    }
    QlMemoryStream out;
    out.Open(QlStreamStore, 256);
    if (!tree.Store(out) || !StoresAgain(bytes, size_t(length), out))
        std::abort();
    return 0;
}
