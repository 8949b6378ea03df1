/*
 * Stores, loads, queries and builds the inner nodes of the tree. A build starts from bud children:
 * Breed splits them, nesting new branches where one grows too wide, and GrowUp then swaps the buds
 * for leaves and stores their items. Only after that can a stored branch be loaded again, since
 * loading accepts branches and leaves alone. The window queries use child rectangles to skip or
 * take whole subtrees, and append to the caller's arrays without clearing them. Breed and GrowUp
 * rely on the tree set for the current thread, which supplies limits, leaf ids and the dataset.
 */
#include "QlDBRTreeBranch.h"

#include "Base/QlMemoryStream.h"
#include "Base/QlStream.h"
#include "QlDBRTree.h"
#include "QlDBRTreeBud.h"
#include "QlDBRTreeLeaf.h"
#include "QlDatasetVector.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Qel {

namespace {

// The smallest child record: a type byte and a leaf entry or a branch head.
const unsigned long long kMinChildBytes = 21;

// The comparison is strict and uses the larger side: at tolerance 10 a 10 by 3 rectangle is
// dropped and an 11 by 0 one is kept. Tolerance 0 is a separate case so that rectangles without
// any extent pass too.
bool AboveTolerance(const QlRectUInt& rect, unsigned int tolerance)
{
    return tolerance == 0 || std::max(rect.Width(), rect.Height()) > tolerance;
}

}  // namespace

QlDBRTreeBranch::~QlDBRTreeBranch()
{
    DeleteChildren();
}

void QlDBRTreeBranch::DeleteChildren()
{
    for (QlDBRTreeNode* child : m_children)
        delete child;
    // Emptying the array lets LoadRecord fill the same branch again and keeps the destructor from
    // freeing a node twice.
    m_children.RemoveAll();
}

int QlDBRTreeBranch::GetDataSize() const
{
    int size = 20 + 28 * m_children.GetSize();
    for (const QlDBRTreeNode* child : m_children)
        size += child->GetDataSize();
    return size;
}

unsigned char QlDBRTreeBranch::Store(QlStream& stream)
{
    if (!QlDBRTreeNode::Store(stream))
        return 0;
    const int count = m_children.GetSize();
    stream << count;
    // The type bytes of all children come before the first child record, because LoadRecord reads
    // them as one block to know which class to create for each record. A bud's type would be
    // refused there, so GrowUp has to run before a store.
    for (const QlDBRTreeNode* child : m_children)
        stream << child->GetType();
    for (QlDBRTreeNode* child : m_children)
        if (!child->Store(stream))
            return 0;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDBRTreeBranch::Load(QlStream& stream)
{
    return LoadRecord(stream, 0);
}

unsigned char QlDBRTreeBranch::LoadRecord(QlStream& stream, int depth)
{
    DeleteChildren();
    int count = 0;
    // Depth is 0 for the record handed to Load and grows by one per nested branch, so a branch at
    // depth 64 is still read and one at 65 is refused. This bounds the recursion on damaged bytes.
    if (depth > MaxDepth || !QlDBRTreeNode::Load(stream))
        return 0;
    stream >> count;
    // The count must be checked before it sizes any array. The product is formed in 64 bits so
    // that a huge count cannot wrap to a small one; a count of 1000 needs 21000 readable bytes.
    if (stream.GetStatus() != QlStreamOK || count < 0 ||
        !stream.CanRead(static_cast<unsigned long long>(count) * kMinChildBytes))
        return 0;
    QlArray<unsigned char> types;
    types.SetSize(count);
    if (count > 0)
        stream.Load(types.GetData(), unsigned(count));
    if (stream.GetStatus() != QlStreamOK)
        return 0;
    m_children.SetCapacity(count);
    for (int i = 0; i < count; ++i) {
        // Stays 0 for a type that is neither branch nor leaf, so such a child fails the load
        // below.
        unsigned char loaded = 0;
        if (types[i] == Branch) {
            QlDBRTreeBranch* branch = new QlDBRTreeBranch;
            // The child is added before its record is read, so that DeleteChildren also frees a
            // half-read child when the load fails.
            m_children.Add(branch);
            loaded = branch->LoadRecord(stream, depth + 1);
        } else if (types[i] == Leaf) {
            QlDBRTreeLeaf* leaf = new QlDBRTreeLeaf;
            m_children.Add(leaf);
            loaded = leaf->Load(stream);
        }
        // One bad child empties this branch and returns 0, which makes each branch above do the
        // same, so no partial tree remains.
        if (!loaded) {
            DeleteChildren();
            return 0;
        }
    }
    return 1;
}

unsigned char QlDBRTreeBranch::GetAllIDs(QlArray<int>& ids)
{
    unsigned char any = 0;
    for (QlDBRTreeNode* child : m_children)
        any |= child->GetAllIDs(ids);
    return any;
}

unsigned char QlDBRTreeBranch::GetAllLeafIDs(QlArray<int>& ids)
{
    for (QlDBRTreeNode* child : m_children) {
        if (child->GetType() == Leaf)
            ids.Add(static_cast<QlDBRTreeLeaf*>(child)->GetLeafID());
        else
            child->GetAllLeafIDs(ids);
    }
    return 1;
}

// Ids and rectangles are added in pairs, so the entry at a given index in one array belongs to the
// same index in the other.
unsigned char QlDBRTreeBranch::GetAllLeafIDs(QlArray<int>& ids, QlArray<QlRectUInt>& rects, unsigned int tolerance)
{
    for (QlDBRTreeNode* child : m_children) {
        if (child->GetType() == Leaf) {
            if (AboveTolerance(child->GetBound(), tolerance)) {
                ids.Add(static_cast<QlDBRTreeLeaf*>(child)->GetLeafID());
                rects.Add(child->GetBound());
            }
        } else if (child->GetType() == Branch) {
            static_cast<QlDBRTreeBranch*>(child)->GetAllLeafIDs(ids, rects, tolerance);
        }
    }
    return 1;
}

unsigned char QlDBRTreeBranch::Query(const QlRectUInt& window, QlArray<int>& contained, QlArray<int>& partial)
{
    for (QlDBRTreeNode* child : m_children) {
        const bool leaf = child->GetType() == Leaf;
        // A branch rectangle covers its children, so once it lies inside the window all leaves
        // below are taken without further tests. Containment has to be tested before intersection,
        // or contained children would land in the partial list.
        if (window.Contain(child->GetBound())) {
            if (leaf)
                contained.Add(static_cast<QlDBRTreeLeaf*>(child)->GetLeafID());
            else
                child->GetAllLeafIDs(contained);
        } else if (window.IsIntersect(child->GetBound())) {
            if (leaf)
                partial.Add(static_cast<QlDBRTreeLeaf*>(child)->GetLeafID());
            else
                child->Query(window, contained, partial);
        }
    }
    return 1;
}

unsigned char QlDBRTreeBranch::Query(const QlRectUInt& window, QlArray<int>& containedIds,
                                     QlArray<QlRectUInt>& containedRects, QlArray<int>& partialIds,
                                     QlArray<QlRectUInt>& partialRects, unsigned int tolerance)
{
    for (QlDBRTreeNode* child : m_children) {
        const bool leaf = child->GetType() == Leaf;
        const QlRectUInt& rect = child->GetBound();
        if (window.Contain(rect)) {
            if (!leaf)
                static_cast<QlDBRTreeBranch*>(child)->GetAllLeafIDs(containedIds, containedRects, tolerance);
            else if (AboveTolerance(rect, tolerance)) {
                containedIds.Add(static_cast<QlDBRTreeLeaf*>(child)->GetLeafID());
                containedRects.Add(rect);
            }
        } else if (window.IsIntersect(rect)) {
            // The tolerance is not applied to the branch itself; it is handed down and tested on
            // each leaf.
            if (!leaf)
                child->Query(window, containedIds, containedRects, partialIds, partialRects, tolerance);
            else if (AboveTolerance(rect, tolerance)) {
                partialIds.Add(static_cast<QlDBRTreeLeaf*>(child)->GetLeafID());
                partialRects.Add(rect);
            }
        }
    }
    return 1;
}

unsigned char QlDBRTreeBranch::QueryContainedByLeafID(const QlRectUInt& rect, QlArray<int>& ids)
{
    // Branches are entered without testing their own rectangles; the test on the leaf alone
    // decides.
    for (QlDBRTreeNode* child : m_children) {
        if (child->GetType() == Leaf) {
            if (child->GetBound().Contain(rect))
                ids.Add(static_cast<QlDBRTreeLeaf*>(child)->GetLeafID());
        } else {
            child->QueryContainedByLeafID(rect, ids);
        }
    }
    return 1;
}

unsigned char QlDBRTreeBranch::Query(const QlRectUInt& window, const QlRectUInt& reference, unsigned char mode,
                                     unsigned int tolerance, QlArray<int>& ids, QlArray<int>& scratch1,
                                     QlArray<int>& scratch2)
{
    for (QlDBRTreeNode* child : m_children) {
        // The branch only prunes here: children off the window, and leaves not above the
        // tolerance, are skipped. Mode, reference and both scratch arrays are passed down
        // untouched.
        if (!window.IsIntersect(child->GetBound()))
            continue;
        if (child->GetType() != Leaf || AboveTolerance(child->GetBound(), tolerance))
            child->Query(window, reference, mode, tolerance, ids, scratch1, scratch2);
    }
    return 1;
}

// The allowed width is the whole part of the square root of capacity, but at least 4. Capacity 100
// allows 10 children, so the eleventh makes this true; capacity 10 or a negative one allows 4.
unsigned char QlDBRTreeBranch::NeedSplit(int capacity) const
{
    const int limit = std::max(4, int(std::sqrt(double(std::max(capacity, 0)))));
    return m_children.GetSize() > limit;
}

// Takes ownership of the node. The first child replaces the rectangle instead of being united with
// it, so the initial value cannot stretch the bounds. The node's own rectangle must therefore be
// final before the call.
int QlDBRTreeBranch::AddChild(QlDBRTreeNode* node)
{
    if (m_children.GetSize() == 0)
        m_rcBound = node->GetBound();
    else
        m_rcBound.UnionRect(m_rcBound, node->GetBound());
    return m_children.Add(node) + 1;
}

// Searches depth first and stops at the first match; rect is left untouched when 0 is returned.
unsigned char QlDBRTreeBranch::GetLeafBounds(int leafId, QlRectUInt& rect) const
{
    for (const QlDBRTreeNode* child : m_children) {
        if (child->GetType() == Leaf) {
            if (static_cast<const QlDBRTreeLeaf*>(child)->GetLeafID() == leafId) {
                rect = child->GetBound();
                return 1;
            }
        } else if (child->GetType() == Branch &&
                   static_cast<const QlDBRTreeBranch*>(child)->GetLeafBounds(leafId, rect)) {
            return 1;
        }
    }
    return 0;
}

void QlDBRTreeBranch::GetAllLeafBounds(QlArray<QlRectUInt>& rects) const
{
    for (const QlDBRTreeNode* child : m_children) {
        if (child->GetType() == Leaf)
            rects.Add(child->GetBound());
        else if (child->GetType() == Branch)
            static_cast<const QlDBRTreeBranch*>(child)->GetAllLeafBounds(rects);
    }
}

// Repeats passes over the children until one pass splits nothing. Only buds are handled, since a
// branch made here is bred at once by the recursive call. A bud whose Split returns null stays
// whole and does not ask for another pass, which lets the loop end.
unsigned char QlDBRTreeBranch::Breed(int capacity, tagDBScanLineInfo* info)
{
    const QlDBRTree* tree = QlDBRTree::TreeOfThread();
    const int budCapacity = tree ? tree->GetBudCapacity() : capacity;
    const int largeLimit = tree ? tree->GetLargeBudLimit() : capacity;
    bool split = true;
    while (split) {
        split = false;
        // The count is fixed for the pass, so buds added by AddChild wait for the next one.
        const int count = m_children.GetSize();
        for (int i = 0; i < count; ++i) {
            QlDBRTreeNode* child = m_children[i];
            if (child->GetType() != Bud || !child->NeedSplit(capacity))
                continue;
            // Buds above the large limit are cut with that limit, and the width of this branch is
            // then judged by the bud capacity instead of the leaf capacity.
            const bool large = child->NeedSplit(largeLimit);
            const int parameter = large ? largeLimit : capacity;
            QlDBRTreeNode* made = info ? child->Split(parameter, info) : child->Split(parameter);
            if (!made)
                continue;
            split = true;
            // While there is room the new half becomes a sibling. Once the branch is too wide, the
            // slot is given to a new branch holding both halves. With capacity 100 that starts at
            // 11 children. This rectangle needs no update, as the halves cover the same items as
            // the old bud.
            if (NeedSplit(large ? budCapacity : capacity)) {
                QlDBRTreeBranch* branch = new (std::nothrow) QlDBRTreeBranch;
                if (!branch) {
                    delete made;
                    return 0;
                }
                m_children[i] = branch;
                branch->AddChild(child);
                branch->AddChild(made);
                if (!branch->Breed(large ? budCapacity : capacity, info))
                    return 0;
            } else {
                AddChild(made);
            }
        }
    }
    return 1;
}

// TreeOfThread must be set before the call, since leaf ids and the dataset come from it. A leaf
// that cannot be stored does not stop the walk or change the result of 1; it is reported through
// SetStoreFailed, which the caller has to check.
unsigned char QlDBRTreeBranch::GrowUp()
{
    QlDBRTree* tree = QlDBRTree::TreeOfThread();
    for (int i = 0; i < m_children.GetSize(); ++i) {
        QlDBRTreeNode* child = m_children[i];
        if (child->GetType() == Branch) {
            static_cast<QlDBRTreeBranch*>(child)->GrowUp();
            continue;
        }
        if (child->GetType() != Bud)
            continue;
        QlDBRTreeLeaf* leaf = new QlDBRTreeLeaf;
        leaf->SetLeafID(tree ? tree->GetNextLeafID() : 1);
        static_cast<QlDBRTreeBud*>(child)->GrowUp(leaf);
        QlMemoryStream record;
        // The size opened is 4 bytes plus 20 per entry, so 64 for three entries. The bud must have
        // filled the leaf first, as both the size and the record come from the leaf's items.
        bool stored = record.Open(QlStreamStore, 4 + 20 * unsigned(leaf->GetEntryCount())) && leaf->StoreMyself(record);
        QlDatasetVector* dataset = tree ? tree->GetVector() : nullptr;
        stored = stored && dataset && dataset->StoreRTreeLeaf(leaf->GetLeafID(), record);
        if (!stored && tree)
            tree->SetStoreFailed();
        // The bud can go now because its GrowUp copied the items and the rectangle into the leaf.
        m_children[i] = leaf;
        delete child;
    }
    return 1;
}

}  // namespace Qel
