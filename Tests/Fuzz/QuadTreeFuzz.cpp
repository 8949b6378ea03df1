// The quad-tree index's stored form from arbitrary bytes: a load either
// fails and leaves the index empty, or gives an index that queries, stores
// and reloads to the same form.
#include "Algorithm/QlQTreeManager.h"
#include "Base/QlMemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> body(data, data + size);
    body.push_back(0);
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(size), body.data());
    QlQTreeManager m;
    if (!m.Load(in)) {
        if (!m.IsEmpty() || m.GetKeyNum() != -1)
            abort();
        return 0;
    }
    QlArray<int> certain, maybe;
    const QlRect2D bounds = m.GetEntireBounds();
    if (bounds.IsValid())
        m.Query(QlRect2D(bounds.left, (bounds.top + bounds.bottom) / 2, (bounds.left + bounds.right) / 2,
                         bounds.bottom),
                certain, maybe);
    // Stored and reloaded twice: both forms are the same.
    std::vector<unsigned char> forms[2];
    QlQTreeManager back[2];
    const QlQTreeManager* from = &m;
    for (int round = 0; round < 2; ++round) {
        QlMemoryStream out;
        const_cast<QlQTreeManager*>(from)->Store(out);
        forms[round].assign(out.GetData(), out.GetData() + out.GetLength());
        forms[round].push_back(0);
        QlMemoryStream again;
        again.Open(QlStreamLoad, static_cast<unsigned int>(forms[round].size() - 1), forms[round].data());
        if (!back[round].Load(again) || back[round].GetKeyNum() != m.GetKeyNum())
            abort();
        from = &back[round];
    }
    if (forms[0] != forms[1])
        abort();
    return 0;
}
