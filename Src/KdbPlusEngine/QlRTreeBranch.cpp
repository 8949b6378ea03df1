/*
 * Builds, stores, loads, queries, edits and frees the subtree of an R-tree's inner node. A build
 * adds buds with AddChild, divides them in Breed and must end with GrowUp, because only leaves and
 * branches can be loaded again and key lookups pass over buds. Read-only passes, Remove and the
 * window queries share Walk, which visits nodes in stored order; Load, Breed, GrowUp and the
 * destructor keep their own stacks since they create, replace or release nodes on the way. Leaves
 * hold the keys, and each branch's bounds let a walk skip all that lies below it.
 */
#include "QlRTreeBranch.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <type_traits>
#include <utility>

#include "Base/QlStream.h"
#include "QlRTreeBud.h"
#include "QlRTreeLeaf.h"

namespace Qel {

// Top is the const or non-const branch type, so one body serves readers and editors. Each frame
// remembers the next child to visit, and a branch is entered before its later siblings, which
// gives the pre-order that Store and Load share. What enter returns for a leaf has no effect.
template <class Top, class Enter>
void QlRTreeBranch::Walk(Top& top, Enter enter)
{
    using Node = std::conditional_t<std::is_const<Top>::value, const QlRTreeNode, QlRTreeNode>;
    struct Frame {
        Top* branch;
        size_t next;
    };
    std::vector<Frame> stack{{&top, 0}};
    while (!stack.empty()) {
        // This reference dies when the stack grows, so next is advanced before the push and the
        // frame is not touched after it.
        Frame& f = stack.back();
        if (f.next == f.branch->m_children.size()) {
            stack.pop_back();
            continue;
        }
        Node& child = *f.branch->m_children[f.next++];
        if (enter(child) && child.GetType() == Branch)
            stack.push_back({static_cast<Top*>(&child), 0});
    }
}

QlRTreeBranch::~QlRTreeBranch()
{
    // The subtree is flattened into one list, so that no destructor below
    // has children left to free.
    std::vector<std::unique_ptr<QlRTreeNode>> pending = std::move(m_children);
    while (!pending.empty()) {
        std::unique_ptr<QlRTreeNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->GetType() == Branch) {
            auto& children = static_cast<QlRTreeBranch&>(*node).m_children;
            for (auto& child : children)
                pending.push_back(std::move(child));
            // The moved-out pointers left here are null. They must go before node is destroyed, or
            // its own destructor would take them over and call GetType through a null pointer.
            children.clear();
        }
    }
}

int QlRTreeBranch::GetDataSize() const
{
    // Summed in 64 bits so that a large tree ends at INT_MAX instead of overflowing. A branch with
    // 3 children adds 32 + 132 = 164 here, and the children's own sizes come on top.
    long long size = 32 + 44ll * GetEntryCount();
    Walk(*this, [&size](const QlRTreeNode& node) {
        if (node.GetType() == Branch) {
            size += 32 + 44ll * node.GetEntryCount();
            return true;
        }
        size += node.GetDataSize();
        return false;
    });
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

void QlRTreeBranch::StoreRecord(QlStream& stream) const
{
    // The qualified name calls the base version, not the override. An unqualified call would reach
    // this class's Store, which calls StoreRecord again without end.
    QlRTreeNode::Store(stream);
    stream << static_cast<unsigned int>(m_children.size());
    std::vector<unsigned char> types;
    types.reserve(m_children.size());
    for (const auto& child : m_children)
        types.push_back(child->GetType());
    stream.Save(types.data(), static_cast<unsigned int>(types.size()));
}

bool QlRTreeBranch::Store(QlStream& stream) const
{
    StoreRecord(stream);
    Walk(*this, [&stream](const QlRTreeNode& node) {
        if (node.GetType() == Branch) {
            static_cast<const QlRTreeBranch&>(node).StoreRecord(stream);
            return true;
        }
        node.Store(stream);
        return false;
    });
    return stream.GetStatus() == QlStreamOK;
}

bool QlRTreeBranch::LoadRecord(QlStream& stream)
{
    m_children.clear();
    // Each child takes its type byte and at least its bounds and count.
    const int count = LoadHead(stream, 37);
    // A count of zero is a valid empty branch; a negative one is passed on as failure.
    if (count <= 0)
        return count == 0;
    std::vector<unsigned char> types(static_cast<size_t>(count));
    stream.Load(types.data(), static_cast<unsigned int>(count));
    if (stream.GetStatus() != QlStreamOK)
        return false;
    m_children.reserve(types.size());
    // The children are made empty, in stored order, just from their types. Load fills them
    // afterwards, because their records follow the whole type list.
    for (unsigned char type : types) {
        if (type == Branch) {
            m_children.push_back(std::make_unique<QlRTreeBranch>());
        } else if (type == Leaf) {
            m_children.push_back(std::make_unique<QlRTreeLeaf>());
        } else {
            m_children.clear();
            return false;
        }
    }
    return true;
}

bool QlRTreeBranch::Load(QlStream& stream)
{
    struct Frame {
        QlRTreeBranch* branch;
        size_t next;
    };
    bool ok = LoadRecord(stream);
    std::vector<Frame> stack;
    if (ok)
        stack.push_back({this, 0});
    while (ok && !stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.branch->m_children.size()) {
            stack.pop_back();
            continue;
        }
        QlRTreeNode* child = f.branch->m_children[f.next++].get();
        if (child->GetType() == Leaf) {
            // The stack holds just the path from the root to the current branch, so its size is
            // that branch's level. With 65536 frames a further branch would be level 65537 and is
            // refused, while a leaf there still loads.
            ok = child->Load(stream);
        } else if (stack.size() >= static_cast<size_t>(m_MaxDepth)) {
            ok = false;
        } else {
            QlRTreeBranch* branch = static_cast<QlRTreeBranch*>(child);
            ok = branch->LoadRecord(stream);
            stack.push_back({branch, 0});
        }
    }
    if (!ok)
        m_children.clear();
    return ok;
}

bool QlRTreeBranch::GetAllIDs(QlArray<int>& ids) const
{
    Walk(*this, [&ids](const QlRTreeNode& node) {
        if (node.GetType() == Branch)
            return true;
        node.GetAllIDs(ids);
        return false;
    });
    return true;
}

template <class Top, class AtLeaf>
void QlRTreeBranch::WalkWindow(Top& top, const QlRect2D& rect, QlArray<int>& inside, AtLeaf atLeaf)
{
    // Containment is tested first, so a child wholly inside the window gives up its keys without
    // its descendants' bounds being tested.
    Walk(top, [&](auto& child) {
        const QlRect2D& bounds = child.GetBounds();
        if (rect.Contains(bounds)) {
            child.GetAllIDs(inside);
            return false;
        }
        if (!rect.IsIntersect(bounds))
            return false;
        if (child.GetType() == Branch)
            return true;
        atLeaf(child);
        return false;
    });
}

bool QlRTreeBranch::Query(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial) const
{
    WalkWindow(*this, rect, inside, [&](const QlRTreeNode& child) { child.Query(rect, inside, partial); });
    return true;
}

namespace {

// A key whose bounds could not be read: it stays a candidate for the caller.
bool Unread(const QlRect2D& bounds)
{
    return std::isnan(bounds.left);
}

}  // namespace

void QlRTreeBranch::QueryKeys(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial,
                              const std::function<bool(int, QlRect2D&)>& read)
{
    WalkWindow(*this, rect, inside, [&](QlRTreeNode& child) {
        if (child.GetType() != Leaf)
            return;
        auto& leaf = static_cast<QlRTreeLeaf&>(child);
        const QlArray<int>& keys = leaf.GetKeys();
        // Bounds are read once per leaf, and entry i belongs to key i. A refused key gets NaN as
        // its left edge, which is kept too, so later queries do not ask for it again.
        if (!leaf.HasKeyBounds() && keys.GetSize() > 0) {
            std::vector<QlRect2D> kept(size_t(keys.GetSize()));
            for (int i = 0; i < keys.GetSize(); ++i) {
                QlRect2D& b = kept[size_t(i)];
                if (!read || !read(keys[i], b))
                    b.left = std::numeric_limits<double>::quiet_NaN();
            }
            leaf.SetKeyBounds(std::move(kept));
        }
        const std::vector<QlRect2D>& kept = leaf.GetKeyBounds();
        for (int i = 0; i < keys.GetSize(); ++i) {
            const QlRect2D& b = kept[size_t(i)];
            // The NaN mark is tested before any comparison with rect. For a window from 0 to 10 on
            // both axes, a key spanning 2 to 4 on both goes to inside, one spanning 8 to 12 to
            // partial, and one spanning 20 to 30 to neither.
            if (Unread(b))
                partial.Add(keys[i]);
            else if (b.IsIntersect(rect))
                (rect.Contains(b) ? inside : partial).Add(keys[i]);
        }
    });
}

bool QlRTreeBranch::NeedSplit(int capacity) const
{
    // Capacity 50 gives a root of 7, so a branch is full from 8 children on. Below capacity 25 the
    // floor of 4 decides, and a capacity of zero or less counts as root 0.
    const int root = capacity > 0 ? static_cast<int>(std::sqrt(static_cast<double>(capacity))) : 0;
    return GetEntryCount() > std::max(4, root);
}

int QlRTreeBranch::AddChild(std::unique_ptr<QlRTreeNode> child)
{
    // The first child replaces the bounds rather than joining them, so a branch's earlier
    // rectangle cannot widen the result.
    if (m_children.empty())
        m_bounds = child->GetBounds();
    else
        m_bounds.Union(child->GetBounds());
    m_children.push_back(std::move(child));
    return GetEntryCount();
}

const QlRTreeNode* QlRTreeBranch::GetChild(int index) const
{
    if (index < 0 || index >= GetEntryCount())
        return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

bool QlRTreeBranch::Breed(int capacity, tagScanLineInfo* info)
{
    // One frame per branch being bred: the children of the current pass
    // (those appended during it wait for the next) and whether it split any.
    struct Frame {
        QlRTreeBranch* branch;
        size_t end;
        size_t next;
        bool split;
    };
    std::vector<Frame> stack{{this, m_children.size(), 0, false}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.end) {
            if (f.split)
                f = Frame{f.branch, f.branch->m_children.size(), 0, false};
            else
                stack.pop_back();
            continue;
        }
        // Copied out of the frame because the push below may move the frames; f.split is likewise
        // set before that push.
        QlRTreeBranch* branch = f.branch;
        const size_t at = f.next++;
        QlRTreeNode* child = branch->m_children[at].get();
        if (child->GetType() != Bud || !child->NeedSplit(capacity))
            continue;
        // A null result leaves the bud whole and does not mark the pass as splitting. A bud that
        // is too big but cannot be divided therefore stays as it is and does not keep the loop
        // running.
        std::unique_ptr<QlRTreeNode> fresh = info ? child->Split(capacity, info) : child->Split(capacity);
        if (!fresh)
            continue;
        f.split = true;
        // With capacity 50, a branch of 7 children takes the new half as its eighth. One with 8
        // keeps its count: the slot now holds a nested branch with both halves, which later passes
        // skip because it is no longer a bud.
        if (branch->NeedSplit(capacity)) {
            auto nested = std::make_unique<QlRTreeBranch>();
            nested->AddChild(std::move(branch->m_children[at]));
            nested->AddChild(std::move(fresh));
            QlRTreeBranch* inner = nested.get();
            branch->m_children[at] = std::move(nested);
            stack.push_back({inner, 2, 0, false});
        } else {
            branch->AddChild(std::move(fresh));
        }
    }
    return true;
}

bool QlRTreeBranch::GrowUp()
{
    std::vector<QlRTreeBranch*> pending{this};
    while (!pending.empty()) {
        QlRTreeBranch* branch = pending.back();
        pending.pop_back();
        for (auto& child : branch->m_children) {
            if (child->GetType() == Bud) {
                auto leaf = std::make_unique<QlRTreeLeaf>();
                // The bud reads keys and bounds from the caller's item array, so that array must
                // still exist here. The assignment below then frees the bud and keeps the child's
                // position.
                static_cast<const QlRTreeBud&>(*child).GrowUp(leaf.get());
                child = std::move(leaf);
            } else if (child->GetType() == Branch) {
                pending.push_back(static_cast<QlRTreeBranch*>(child.get()));
            }
        }
    }
    return true;
}

int QlRTreeBranch::Remove(int key, const QlRect2D& bounds)
{
    int removed = 0;
    // The walk goes on after a hit, since sibling bounds may overlap and the key's leaf cannot be
    // told from bounds alone. Node bounds are not shrunk, so they still cover the remaining keys.
    Walk(*this, [&](QlRTreeNode& child) {
        if (!bounds.IsIntersect(child.GetBounds()))
            return false;
        if (child.GetType() == Leaf) {
            removed += static_cast<QlRTreeLeaf&>(child).RemoveKey(key);
            return false;
        }
        return child.GetType() == Branch;
    });
    return removed;
}

}  // namespace Qel
