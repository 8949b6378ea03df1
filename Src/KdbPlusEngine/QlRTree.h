// QlRTree: the file database's own R-tree over the bounds of a vector
// dataset's features.
//
// It is built top-down in one pass from all items and then not rebuilt in
// place: the owner builds it anew. In two-tree form the first tree holds the
// small objects and the second the large ones (wider or higher than half the
// extent over sqrt(n / capacity)); in one-tree form the first holds all. Items
// whose bounds are not finite meet no rectangle and take no part in the tree.
//
// Stored form (little-endian): a presence byte (0 none, 1 first tree, 2
// second tree, 3 both), then each root present. Branch record: bounds (four
// doubles: left, top, right, bottom), u32 child count c, c type bytes (1
// branch, 2 leaf), the c child records. Leaf record: bounds, u32 key count k,
// k i32 keys. A root is always a branch and has no type byte.
#pragma once

#include <functional>
#include <memory>

#include "QlRTreeBranch.h"

namespace Qel {

class QlMemoryStream;

class QlRTree {
public:
    QlRTree();
    virtual ~QlRTree();
    QlRTree(const QlRTree&) = delete;
    QlRTree& operator=(const QlRTree&) = delete;

    // Builds anew with leaves of up to unit × 50 keys. bounds is the extent of
    // all items. False, with nothing changed, without items or for a unit
    // below 1 (or too large for the capacity).
    bool Create(const QlArray<QlRTreeNodeItem>& items, const QlRect2D& bounds, int unit, unsigned char oneTree);
    // Opens stream for writing, sized from the trees, and writes the stored
    // form; an empty tree is the single byte 0.
    bool Store(QlMemoryStream& stream) const;
    // False, leaving no tree, for presence 0 (an empty tree) and for any form
    // that is not sound; a corrupt one is logged.
    bool Load(QlStream& stream);
    void Destroy();

    // Empties both arrays and fills them from the first tree, then the second:
    // inside the keys of objects within rect, partial the candidates that the
    // caller tests further. Returns the number of keys in both.
    int Query(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial) const;
    // The same walk, refined by each key's bounds: only keys whose bounds
    // meet rect come back, inside those that rect contains. A tree built here
    // keeps the bounds of its items; a loaded one reads a leaf's the first
    // time a query meets it, through read(key, bounds) (false: the key stays
    // in partial), and keeps them. Returns the number of keys in both.
    int QueryKeys(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial,
                  const std::function<bool(int, QlRect2D&)>& read);
    // Drops key from every leaf whose bounds meet bounds (the object's bounds
    // when the tree was built), so that an edited or deleted object is no
    // longer reported at its old place. Returns how many keys were dropped.
    int Remove(int key, const QlRect2D& bounds);

    const QlRTreeBranch* GetFirstTree() const { return m_first.get(); }
    const QlRTreeBranch* GetSecondTree() const { return m_second.get(); }
    bool IsEmpty() const { return !m_first && !m_second; }

private:
    std::unique_ptr<QlRTreeBranch> m_first;
    std::unique_ptr<QlRTreeBranch> m_second;
};

}  // namespace Qel
