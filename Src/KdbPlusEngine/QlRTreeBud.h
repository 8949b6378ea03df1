// QlRTreeBud: a node of an R-tree under construction, holding indices into
// the caller's item array (which it does not own).
//
// A bud that holds more items than the leaf capacity is split across a line:
// at the middle of its longer side, or at the cheapest of round(sqrt(s))
// candidate lines, where a line costs the area of the items it crosses and
// needs more than capacity / 3 items on each side. An item lies on the low
// side of a vertical line at x when its right <= x or its centre x <= x
// (right - x <= x - left); a horizontal line is the same along y.
#pragma once

#include "QlRTreeNode.h"

namespace Qel {

class QlRTreeLeaf;

// The record of one candidate cut line during a split, for the horizontal
// (0) and the vertical (1) candidate of that number. The build allocates one
// array of them for all its splits.
struct tagScanLineInfo {
    double cost[2] = {0, 0};
    // While counting, the items whose low side begins at this candidate;
    // then the bud's items on the low side of it.
    int lowCount[2] = {0, 0};
};

// A cut line chosen for a bud.
struct QlRTreeCutLine {
    bool found = false;
    unsigned char vertical = 1;
    double cost = 0;      // the largest double when nothing was found
    double position = 0;  // x of a vertical line, y of a horizontal one
    int lowCount = 0;     // the bud's items on the low side
    int highCount = 0;    // and on the high side
};

class QlRTreeBud : public QlRTreeNode {
public:
    explicit QlRTreeBud(const QlArray<QlRTreeNodeItem>& items) : m_items(&items) {}
    ~QlRTreeBud() override;

    int GetEntryCount() const override { return m_indices.GetSize(); }
    unsigned char GetType() const override { return Bud; }
    int GetDataSize() const override;
    // More items than capacity, and neither width nor height within 1e-10 of 0.
    bool NeedSplit(int capacity) const override;
    // Middle split: null when every item falls on one side.
    std::unique_ptr<QlRTreeNode> Split(int capacity) override;
    // Cut-line split: null when no line qualifies. info holds at least
    // round(sqrt(GetEntryCount())) records.
    std::unique_ptr<QlRTreeNode> Split(int capacity, tagScanLineInfo* info) override;

    void AddIndex(int index) { m_indices.Add(index); }
    const QlArray<int>& GetIndices() const { return m_indices; }
    // The normalised union of the items' bounds; all zero without items.
    void CalculateBound();
    // The leaf gets the items' keys in index order and the bud's bounds.
    void GrowUp(QlRTreeLeaf* leaf) const;

    int GetOldItemCount(double line, unsigned char vertical) const;
    int GetNewItemCount(double line, unsigned char vertical) const;
    bool ChooseVerticalCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const;
    // Considers the candidates first <= k < last of its range, never the last one.
    bool ChooseHorizontalCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const;
    // The vertical line unless the horizontal one costs less; of costs within
    // 1e-10 the horizontal one for a bud taller than wide.
    bool ChooseCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const;

private:
    // One pass over the items fills the costs and low-side counts of the
    // directions asked for.
    void ScanLines(tagScanLineInfo* info, bool horizontal, bool vertical) const;
    // The candidate a scanned direction offers.
    bool PickLine(int capacity, const tagScanLineInfo* info, bool vertical, QlRTreeCutLine& cut) const;
    // Keeps the low side of the line and returns a bud of the high side, both
    // with their bounds; null (nothing changed) when one side is empty.
    // lowCount, when known (else -1), sizes the lists.
    std::unique_ptr<QlRTreeNode> Divide(double line, bool vertical, int lowCount);
    void SetBound(QlRect2D bounds);

    const QlArray<QlRTreeNodeItem>* m_items;
    QlArray<int> m_indices;
};

}  // namespace Qel
