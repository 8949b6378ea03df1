// QlRTreeBranch: an inner node of the R-tree, owning its children in order of
// addition; every root is one.
//
// The walks over a branch's subtree (queries, storing, loading, building,
// freeing) keep their own stack, so that no depth of nesting can exhaust the
// thread's stack.
#pragma once

#include <functional>
#include <vector>

#include "QlRTreeNode.h"

namespace Qel {

class QlRTreeBranch : public QlRTreeNode {
public:
    // The deepest nesting of branches Load accepts; the root is level 1.
    static constexpr int m_MaxDepth = 65536;

    QlRTreeBranch() = default;
    ~QlRTreeBranch() override;

    int GetEntryCount() const override { return static_cast<int>(m_children.size()); }
    unsigned char GetType() const override { return Branch; }
    // 32 + 44 per child, plus the children's sizes.
    int GetDataSize() const override;
    // Bounds, u32 child count, the children's type bytes, then the children.
    bool Store(QlStream& stream) const override;
    // A count of 0 or below leaves the branch empty. Counts beyond the bytes
    // left, type bytes other than branch and leaf and nesting deeper than
    // m_MaxDepth fail; the branch is then empty.
    bool Load(QlStream& stream) override;
    bool GetAllIDs(QlArray<int>& ids) const override;
    // A child that rect contains gives all its keys to inside; one that rect
    // only meets is queried in turn. The branch's own bounds are not tested.
    bool Query(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial) const override;
    // As Query, but a leaf that rect only meets gives just the keys whose
    // bounds meet rect: those rect contains to inside, the others to
    // partial. A leaf without kept bounds first has them read, one call of
    // read(key, bounds) a key, and keeps them; a key read refuses goes to
    // partial whatever rect is.
    void QueryKeys(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial,
                   const std::function<bool(int, QlRect2D&)>& read);
    // Full with more than max(4, floor(sqrt(capacity))) children.
    bool NeedSplit(int capacity) const override;

    // The branch's bounds become the first child's, then grow by each one;
    // returns the child count.
    int AddChild(std::unique_ptr<QlRTreeNode> child);
    const QlRTreeNode* GetChild(int index) const;

    // Splits the bud children in passes until a pass splits nothing: the
    // middle split without info, the cut-line split with it. A split in a
    // full branch puts a new branch with both halves in the bud's place,
    // which is bred at once.
    bool Breed(int capacity, tagScanLineInfo* info);
    // Turns every bud below into a leaf.
    bool GrowUp();
    // Drops key from every leaf whose bounds meet bounds; the bounds of the
    // nodes stay. Returns how many keys were dropped.
    int Remove(int key, const QlRect2D& bounds);

private:
    void StoreRecord(QlStream& stream) const;
    // Bounds, count and type bytes, with the children made empty.
    bool LoadRecord(QlStream& stream);
    // Pre-order over the nodes below top (the stored order): enter(node) is
    // called for each, and a branch is entered when it returns true.
    template <class Top, class Enter>
    static void Walk(Top& top, Enter enter);
    // Walks to the nodes a window crosses: the ids of a child the window
    // holds go to inside, a child it misses is passed over, and each other
    // node below a branch goes to atLeaf.
    template <class Top, class AtLeaf>
    static void WalkWindow(Top& top, const QlRect2D& rect, QlArray<int>& inside, AtLeaf atLeaf);

    std::vector<std::unique_ptr<QlRTreeNode>> m_children;
};

}  // namespace Qel
