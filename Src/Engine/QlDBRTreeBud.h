// QlDBRTreeBud: a node of a build under way, holding positions in the build's
// shared item list; splits at its middle or at a cut line chosen from
// scan-line statistics, and finally grows into a leaf.
#pragma once

#include "QlDBRTreeNode.h"
#include "QlDBRTreeNodeItems.h"

namespace Qel {

class QlDBRTreeLeaf;

class VRENGINE_API QlDBRTreeBud : public QlDBRTreeNode {
public:
    QlDBRTreeBud() = default;
    ~QlDBRTreeBud() override;

    int GetEntryCount() const override { return m_pIndices ? m_pIndices->GetSize() : 0; }
    unsigned char GetType() const override { return Bud; }
    int GetDataSize() const override { return 32; }
    unsigned char NeedSplit(int capacity) const override;
    // At the middle of the longer side.
    QlDBRTreeNode* Split(int capacity) override;
    // At the chosen cut line; null when none is found.
    QlDBRTreeNode* Split(int capacity, tagDBScanLineInfo* info) override;

    // Takes ownership of the indices; the items stay the caller's.
    void SetItems(QlArray<int>* indices, QlDBRTreeNodeItems* items);
    void CalculateBound();
    unsigned char ChooseCutLine(int capacity, tagDBScanLineInfo* info, unsigned int& line, unsigned char& vertical,
                                int& kept, int& moved);
    // The straddle area of the chosen line, all ones when there is none.
    uint64_t ChooseVerticalCutLine(int capacity, tagDBScanLineInfo* info, unsigned int& line, int& kept, int& moved);
    uint64_t ChooseHorizontalCutLine(int capacity, tagDBScanLineInfo* info, unsigned int& line, int& kept,
                                     int& moved);
    // Whether an item of this rectangle stays on the low side of the line.
    static unsigned char BeSaved(const QlRectUInt& rect, unsigned int line, unsigned char vertical);
    int GetOldItemCount(unsigned int line, unsigned char vertical) const;
    int GetNewItemCount(unsigned int line, unsigned char vertical) const;
    // Copies the items, in index order, and the rectangle into the leaf.
    unsigned char GrowUp(QlDBRTreeLeaf* leaf);
    unsigned char DichotomyItems(QlArray<int>*, unsigned int&, unsigned int, unsigned int, unsigned char, int)
    {
        return 0;
    }

private:
    bool ChooseLine(int capacity, tagDBScanLineInfo* info, unsigned char vertical, unsigned int& line, int& kept,
                    int& moved, uint64_t& cost);
    QlDBRTreeNode* Divide(unsigned int line, unsigned char vertical, int kept, int moved);

    QlDBRTreeNodeItems* m_pItems = nullptr;
    QlArray<int>* m_pIndices = nullptr;
};

}  // namespace Qel
