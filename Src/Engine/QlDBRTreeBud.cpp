/*
 * Groups items during a build, cuts a group in two and turns a finished one into a leaf. A bud
 * owns an array of indices into an item list it shares with other buds, so a split divides indices
 * and leaves the items in place. Split picks a line, either the middle of the longer side or the
 * best of evenly spaced scan lines, and Divide assigns each item to a side by BeSaved. Both halves
 * then recompute their rectangles, on which the next split and the leaf's bounds depend.
 */
#include "QlDBRTreeBud.h"

#include "QlDBRTreeLeaf.h"

#include <cmath>
#include <limits>

namespace Qel {

namespace {

// The largest value, so a direction without a line cannot win a comparison for the smaller cost.
const uint64_t kNoLine = std::numeric_limits<uint64_t>::max();

// Rounds to nearest: 1000 gives 32 and 12 gives 3. A result of 0 makes ChooseLine give up.
int RoundedRoot(int n)
{
    return n > 0 ? int(std::sqrt(double(n)) + 0.5) : 0;
}

}  // namespace

QlDBRTreeBud::~QlDBRTreeBud()
{
    // Only the indices are owned; the item list is shared and must outlive the bud.
    delete m_pIndices;
}

// Takes over the index array and frees the former one, unless the same array is passed again. The
// rectangle is not refreshed, so CalculateBound has to follow.
void QlDBRTreeBud::SetItems(QlArray<int>* indices, QlDBRTreeNodeItems* items)
{
    if (indices != m_pIndices)
        delete m_pIndices;
    m_pIndices = indices;
    m_pItems = items;
}

void QlDBRTreeBud::CalculateBound()
{
    m_rcBound.SetNULL();
    if (!m_pIndices || !m_pItems || m_pIndices->GetSize() == 0)
        return;
    const QlArray<QlDBRTreeNodeItem>& items = m_pItems->m_items;
    // Starting from the first item keeps the null rectangle out of the minimums and maximums.
    m_rcBound = items[(*m_pIndices)[0]].GetBound();
    for (int index : *m_pIndices) {
        const QlDBRTreeNodeItem& item = items[index];
        m_rcBound.left = std::min(m_rcBound.left, item.m_nLeft);
        m_rcBound.bottom = std::min(m_rcBound.bottom, item.m_nBottom);
        m_rcBound.right = std::max(m_rcBound.right, item.m_nRight);
        m_rcBound.top = std::max(m_rcBound.top, item.m_nTop);
    }
}

unsigned char QlDBRTreeBud::NeedSplit(int capacity) const
{
    // A bud with no width or no height is never split, however many items it holds.
    return GetEntryCount() > capacity && m_rcBound.Width() != 0 && m_rcBound.Height() != 0;
}

unsigned char QlDBRTreeBud::BeSaved(const QlRectUInt& rect, unsigned int line, unsigned char vertical)
{
    const unsigned int farEdge = vertical ? rect.right : rect.top;
    const unsigned int nearEdge = vertical ? rect.left : rect.bottom;
    if (farEdge <= line)
        return 1;
    if (nearEdge >= line)
        return 0;
    return farEdge - line <= line - nearEdge;
}

int QlDBRTreeBud::GetOldItemCount(unsigned int line, unsigned char vertical) const
{
    int kept = 0;
    if (m_pIndices)
        for (int index : *m_pIndices)
            kept += BeSaved(m_pItems->m_items[index].GetBound(), line, vertical);
    return kept;
}

int QlDBRTreeBud::GetNewItemCount(unsigned int line, unsigned char vertical) const
{
    return GetEntryCount() - GetOldItemCount(line, vertical);
}

// The two counts only reserve room; BeSaved makes the actual choice, so the sides may end up with
// other sizes. The caller owns the returned bud.
QlDBRTreeNode* QlDBRTreeBud::Divide(unsigned int line, unsigned char vertical, int kept, int moved)
{
    QlArray<int>* staying = new QlArray<int>;
    QlArray<int>* moving = new QlArray<int>;
    staying->SetCapacity(kept);
    moving->SetCapacity(moved);
    for (int index : *m_pIndices)
        (BeSaved(m_pItems->m_items[index].GetBound(), line, vertical) ? staying : moving)->Add(index);
    // Items centred on the line may leave one side empty: the bud stays whole
    // rather than being split the same way again.
    if (staying->GetSize() == 0 || moving->GetSize() == 0) {
        delete staying;
        delete moving;
        return nullptr;
    }
    staying->FreeExtra();
    moving->FreeExtra();
    // This frees the old index array, so it must come after the loop that reads it.
    SetItems(staying, m_pItems);
    CalculateBound();
    QlDBRTreeBud* bud = new QlDBRTreeBud;
    bud->SetItems(moving, m_pItems);
    bud->CalculateBound();
    return bud;
}

QlDBRTreeNode* QlDBRTreeBud::Split(int)
{
    if (!m_pIndices || !m_pItems)
        return nullptr;
    const unsigned char vertical = m_rcBound.Width() > m_rcBound.Height();
    // Halving the difference rather than the sum avoids 32-bit overflow: 4000000000 and 4200000000
    // give 4100000000. A square is cut horizontally.
    const unsigned int line = vertical ? m_rcBound.left + (m_rcBound.right - m_rcBound.left) / 2
                                       : m_rcBound.bottom + (m_rcBound.top - m_rcBound.bottom) / 2;
    return Divide(line, vertical, GetEntryCount(), GetEntryCount());
}

QlDBRTreeNode* QlDBRTreeBud::Split(int capacity, tagDBScanLineInfo* info)
{
    unsigned int line = 0;
    unsigned char vertical = 0;
    int kept = 0;
    int moved = 0;
    if (!m_pIndices || !m_pItems || !info || !ChooseCutLine(capacity, info, line, vertical, kept, moved))
        return nullptr;
    return Divide(line, vertical, kept, moved);
}

// Tries m evenly spaced lines, m being the rounded root of the item count, and needs room for m
// entries in info. With 9 items over an extent of 100 there are 3 lines, 25 apart. An item from 30
// to 80 has its centre before the third line and crosses the second and third, so its area counts
// for those two. The outputs are written only on success.
bool QlDBRTreeBud::ChooseLine(int capacity, tagDBScanLineInfo* info, unsigned char vertical, unsigned int& line,
                              int& kept, int& moved, uint64_t& cost)
{
    const int cnt = GetEntryCount();
    const int m = RoundedRoot(cnt);
    if (m == 0 || !info || !m_pItems)
        return false;
    for (int j = 0; j < m; ++j)
        info[j] = tagDBScanLineInfo();
    const uint64_t origin = vertical ? m_rcBound.left : m_rcBound.bottom;
    const uint64_t extent = vertical ? m_rcBound.Width() : m_rcBound.Height();
    uint64_t step = extent / uint64_t(m + 1);
    // An extent smaller than m + 1 would give step 0 and a division by zero below.
    if (step == 0)
        step = 1;
    // Counts by centre and areas by crossing, as differences summed afterwards.
    for (int index : *m_pIndices) {
        const QlDBRTreeNodeItem& item = m_pItems->m_items[index];
        const uint64_t lowEdge = vertical ? item.m_nLeft : item.m_nBottom;
        const uint64_t highEdge = vertical ? item.m_nRight : item.m_nTop;
        const uint64_t low = lowEdge >= origin ? lowEdge - origin : 0;
        const uint64_t high = highEdge >= origin ? highEdge - origin : 0;
        const uint64_t lo = low / step;
        const uint64_t hi = std::min<uint64_t>(high / step, uint64_t(m));
        const uint64_t centre = (high + low) / (2 * step);
        if (centre < uint64_t(m))
            ++info[centre].m_nCount;
        // Since hi is capped at m, this test also keeps lo inside the info array.
        if (lo < hi) {
            const QlRectUInt rect = item.GetBound();
            const uint64_t area = uint64_t(rect.Width()) * uint64_t(rect.Height());
            info[lo].m_nArea += area;
            if (hi < uint64_t(m))
                info[hi].m_nArea -= area;
        }
    }
    for (int j = 1; j < m; ++j) {
        info[j].m_nCount += info[j - 1].m_nCount;
        info[j].m_nArea += info[j - 1].m_nArea;
    }
    // The division comes first: capacity 100 gives 60, 9 gives 3 and anything below 5 gives 0. The
    // two loops find the first line with more than this many items before it and the last with
    // more than this many after it.
    const int limit = 3 * (capacity / 5);
    int first = -1;
    int last = -1;
    for (int j = 0; j < m && first < 0; ++j)
        if (info[j].m_nCount > limit)
            first = j;
    for (int j = m - 1; j >= 0 && last < 0; --j)
        if (cnt - info[j].m_nCount > limit)
            last = j;
    int best = -1;
    if (first >= 0 && last >= 0 && first < last) {
        // The horizontal choice never takes the last line.
        const int end = vertical ? last : last - 1;
        best = first;
        for (int j = first + 1; j <= end; ++j)
            if (info[j].m_nArea < info[best].m_nArea)
                best = j;
    } else {
        // As unsigned, a missing line (-1) becomes the largest value, so the one that was found
        // wins; best stays -1 only if both are missing.
        best = int(std::min(unsigned(first), unsigned(last)));
    }
    if (best < 0)
        return false;
    line = unsigned(origin + uint64_t(best + 1) * step);
    kept = info[best].m_nCount;
    moved = cnt - kept;
    cost = info[best].m_nArea;
    return true;
}

uint64_t QlDBRTreeBud::ChooseVerticalCutLine(int capacity, tagDBScanLineInfo* info, unsigned int& line, int& kept,
                                             int& moved)
{
    uint64_t cost = 0;
    return ChooseLine(capacity, info, 1, line, kept, moved, cost) ? cost : kNoLine;
}

uint64_t QlDBRTreeBud::ChooseHorizontalCutLine(int capacity, tagDBScanLineInfo* info, unsigned int& line, int& kept,
                                               int& moved)
{
    uint64_t cost = 0;
    return ChooseLine(capacity, info, 0, line, kept, moved, cost) ? cost : kNoLine;
}

unsigned char QlDBRTreeBud::ChooseCutLine(int capacity, tagDBScanLineInfo* info, unsigned int& line,
                                          unsigned char& vertical, int& kept, int& moved)
{
    bool taken = false;
    uint64_t takenCost = 0;
    unsigned int at = 0;
    int low = 0;
    int high = 0;
    uint64_t cost = 0;
    // Results go to locals first, so a rejected horizontal line cannot overwrite the vertical
    // choice. A line with all items on one side is refused.
    if (ChooseLine(capacity, info, 1, at, low, high, cost) && low > 0 && high > 0) {
        taken = true;
        takenCost = cost;
        line = at, vertical = 1, kept = low, moved = high;
        // No area crosses this line and enough items stay, so the horizontal scan is skipped.
        if (cost == 0 && low > 3 * (capacity / 5))
            return 1;
    }
    // Horizontal wins only at a lower cost, or at equal cost when the bud is taller than wide.
    if (ChooseLine(capacity, info, 0, at, low, high, cost) && low > 0 && high > 0 &&
        (!taken || cost < takenCost || (cost == takenCost && m_rcBound.Width() < m_rcBound.Height()))) {
        taken = true;
        line = at, vertical = 0, kept = low, moved = high;
    }
    return taken;
}

// Replaces the leaf's items with copies in index order. The rectangle is copied as it stands, so
// it must be up to date.
unsigned char QlDBRTreeBud::GrowUp(QlDBRTreeLeaf* leaf)
{
    QlArray<QlDBRTreeNodeItem>& items = leaf->GetIDArray()->m_items;
    items.RemoveAll();
    if (m_pIndices && m_pItems) {
        items.SetCapacity(m_pIndices->GetSize());
        for (int index : *m_pIndices)
            items.Add(m_pItems->m_items[index]);
    }
    leaf->SetBound(m_rcBound);
    return 1;
}

}  // namespace Qel
