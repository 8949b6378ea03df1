// QlRTreeNode: the abstract node of the file database's own R-tree, with the
// object the tree is built from.
//
// A tree is made of branches (type 1) and leaves (type 2); buds (type 0) hold
// index lists into the caller's items only while a tree is built.
#pragma once

#include <memory>

#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"

namespace Qel {

class QlStream;
struct tagScanLineInfo;

// One object to index: its key (the feature's entry in the id index) and its
// bounds (top >= bottom).
struct QlRTreeNodeItem {
    int key = 0;
    QlRect2D bounds;

    QlRTreeNodeItem() = default;
    QlRTreeNodeItem(int k, const QlRect2D& r) : key(k), bounds(r) {}
};

class QlRTreeNode {
public:
    enum NodeType : unsigned char { Bud = 0, Branch = 1, Leaf = 2 };

    QlRTreeNode() = default;
    virtual ~QlRTreeNode();
    QlRTreeNode(const QlRTreeNode&) = delete;
    QlRTreeNode& operator=(const QlRTreeNode&) = delete;

    virtual int GetEntryCount() const = 0;
    virtual unsigned char GetType() const = 0;
    // The estimate a stream is sized from before the tree is written.
    virtual int GetDataSize() const = 0;
    // The base writes and reads the bounds (four doubles: left, top, right, bottom).
    virtual bool Store(QlStream& stream) const;
    virtual bool Load(QlStream& stream);
    // Appends every key below the node.
    virtual bool GetAllIDs(QlArray<int>& ids) const;
    virtual bool Query(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial) const;
    virtual bool NeedSplit(int capacity) const;
    // The new node that takes part of this one's entries, or null.
    virtual std::unique_ptr<QlRTreeNode> Split(int capacity);
    virtual std::unique_ptr<QlRTreeNode> Split(int capacity, tagScanLineInfo* info);

    const QlRect2D& GetBounds() const { return m_bounds; }
    void SetBounds(const QlRect2D& bounds) { m_bounds = bounds; }

protected:
    // The head of a node record: the bounds and a count of entries of
    // entryBytes each at least. Returns the count, 0 for a stored count of 0
    // or below, and -1 when the head cannot be read or the entries would not
    // fit in the bytes left.
    int LoadHead(QlStream& stream, unsigned int entryBytes);

    QlRect2D m_bounds;
};

}  // namespace Qel
