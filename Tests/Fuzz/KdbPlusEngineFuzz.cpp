// The file database's stored forms from arbitrary bytes; for now its R-tree.
// A load either fails and leaves no tree, or gives a tree that queries,
// stores and reloads to the same form.
#include "Base/QlMemoryStream.h"
#include "KdbPlusEngine/QlRTree.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> body(data, data + size);
    body.push_back(0);
    QlMemoryStream in;
    in.Open(QlStreamLoad, static_cast<unsigned int>(size), body.data());
    QlRTree tree;
    if (!tree.Load(in)) {
        if (!tree.IsEmpty())
            abort();
        return 0;
    }
    QlArray<int> inside, partial;
    const QlRTreeBranch* root = tree.GetFirstTree() ? tree.GetFirstTree() : tree.GetSecondTree();
    QlRect2D window = root->GetBounds();
    if (window.IsValid())
        window.Deflate(window.Width() / 4, window.Height() / 4);
    if (tree.Query(window, inside, partial) != inside.GetSize() + partial.GetSize())
        abort();
    tree.Remove(inside.GetSize() ? inside[0] : 0, window);

    // Stored and reloaded twice: both forms are the same.
    std::vector<unsigned char> forms[2];
    const QlRTree* from = &tree;
    QlRTree back[2];
    for (int round = 0; round < 2; ++round) {
        QlMemoryStream out;
        if (!from->Store(out))
            abort();
        forms[round].assign(out.GetData(), out.GetData() + out.GetLength());
        forms[round].push_back(0);
        QlMemoryStream again;
        again.Open(QlStreamLoad, static_cast<unsigned int>(forms[round].size() - 1), forms[round].data());
        if (!back[round].Load(again))
            abort();
        from = &back[round];
    }
    if (forms[0] != forms[1])
        abort();
    return 0;
}
