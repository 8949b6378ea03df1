// QlDBRTreeBranch: an inner node of the database R-tree; it owns its children.
#pragma once

#include "QlDBRTreeNode.h"

namespace Qel {

class QlDBRTreeLeaf;

class VRENGINE_API QlDBRTreeBranch : public QlDBRTreeNode {
public:
    QlDBRTreeBranch() = default;
    ~QlDBRTreeBranch() override;

    int GetEntryCount() const override { return m_children.GetSize(); }
    unsigned char GetType() const override { return Branch; }
    int GetDataSize() const override;
    // The branch record: rectangle, child count, child types, child records.
    // Load refuses a child type other than branch or leaf, a count the bytes
    // left cannot hold and nesting deeper than MaxDepth, leaving no children.
    unsigned char Store(QlStream& stream) override;
    unsigned char Load(QlStream& stream) override;
    unsigned char GetAllIDs(QlArray<int>& ids) override;
    unsigned char GetAllLeafIDs(QlArray<int>& ids) override;
    unsigned char Query(const QlRectUInt& window, const QlRectUInt& reference, unsigned char mode,
                        unsigned int tolerance, QlArray<int>& ids, QlArray<int>& scratch1,
                        QlArray<int>& scratch2) override;
    unsigned char Query(const QlRectUInt& window, QlArray<int>& containedIds, QlArray<QlRectUInt>& containedRects,
                        QlArray<int>& partialIds, QlArray<QlRectUInt>& partialRects,
                        unsigned int tolerance) override;
    unsigned char Query(const QlRectUInt& window, QlArray<int>& contained, QlArray<int>& partial) override;
    unsigned char QueryContainedByLeafID(const QlRectUInt& rect, QlArray<int>& ids) override;
    unsigned char NeedSplit(int capacity) const override;
    // Ids and rectangles of the leaves below whose larger side exceeds the
    // tolerance (every leaf at tolerance 0).
    virtual unsigned char GetAllLeafIDs(QlArray<int>& ids, QlArray<QlRectUInt>& rects, unsigned int tolerance);

    // The new child count; the rectangle grows to hold the child.
    int AddChild(QlDBRTreeNode* node);
    QlDBRTreeNode* GetChildAt(int i) const { return m_children[i]; }
    unsigned char GetLeafBounds(int leafId, QlRectUInt& rect) const;
    void GetAllLeafBounds(QlArray<QlRectUInt>& rects) const;
    // Splits the buds below until each holds at most capacity items.
    unsigned char Breed(int capacity, tagDBScanLineInfo* info);
    // Turns the buds below into leaves and stores their item records.
    unsigned char GrowUp();

    static constexpr int MaxDepth = 64;

private:
    unsigned char LoadRecord(QlStream& stream, int depth);
    void DeleteChildren();

    QlArray<QlDBRTreeNode*> m_children;
};

}  // namespace Qel
