// The database R-tree's trunk record: whatever the tree accepts it stores
// again byte for byte; everything else is refused with an empty tree.
#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTree.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Qel;
    if (size == 0 || size > (1u << 20))
        return 0;
    std::vector<unsigned char> bytes(data, data + size);
    QlMemoryStream in;
    if (!in.Open(QlStreamLoad, unsigned(size), bytes.data()))
        return 0;
    QlDBRTree tree;
    if (!tree.Load(in)) {
        if (tree.GetTrunk1() || tree.GetTrunk2())
            std::abort();
        return 0;
    }
    const unsigned long long used = in.GetPosition();
    QlMemoryStream out;
    out.Open(QlStreamStore, 256);
    if (!tree.Store(out) || out.GetPosition() != used || std::memcmp(out.GetData(), bytes.data(), size_t(used)) != 0)
        std::abort();
    return 0;
}
