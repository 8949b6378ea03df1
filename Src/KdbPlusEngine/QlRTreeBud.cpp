#include "QlRTreeBud.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <utility>

#include "QlRTreeLeaf.h"

namespace Qel {

namespace {

bool NearZero(double d) { return d > -1e-10 && d < 1e-10; }

// An item's extent across a vertical line (left, right) or a horizontal one
// (bottom, top).
void Ends(const QlRect2D& r, bool vertical, double& lo, double& hi)
{
    lo = vertical ? r.left : r.bottom;
    hi = vertical ? r.right : r.top;
}

bool OnLowSide(double lo, double hi, double line) { return hi <= line || hi - line <= line - lo; }

// A whole number of strips as a candidate index in 0..c: huge quotients,
// infinities and NaN never reach the conversion to int.
int ClampIndex(double f, int c)
{
    if (!(f > 0))
        return 0;
    if (f >= c)
        return c;
    return static_cast<int>(f);
}

}  // namespace

QlRTreeBud::~QlRTreeBud() = default;

int QlRTreeBud::GetDataSize() const
{
    const long long size = 48 + 40ll * m_indices.GetSize();
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

bool QlRTreeBud::NeedSplit(int capacity) const
{
    return m_indices.GetSize() > capacity && !NearZero(m_bounds.Width()) && !NearZero(m_bounds.Height());
}

void QlRTreeBud::CalculateBound()
{
    const QlRTreeNodeItem* items = m_items->GetData();
    const int* indices = m_indices.GetData();
    QlRect2D bounds;
    for (int i = 0, n = m_indices.GetSize(); i < n; ++i)
        bounds.Union(items[indices[i]].bounds);
    if (bounds.IsValid())
        bounds.Normalize();
    else
        bounds.SetEmpty();
    m_bounds = bounds;
}

void QlRTreeBud::GrowUp(QlRTreeLeaf* leaf) const
{
    const QlRTreeNodeItem* items = m_items->GetData();
    const int* indices = m_indices.GetData();
    const int n = m_indices.GetSize();
    QlArray<int>& keys = leaf->GetKeys();
    keys.SetSize(n);
    int* out = keys.GetData();
    for (int i = 0; i < n; ++i)
        out[i] = items[indices[i]].key;
    leaf->SetBounds(m_bounds);
}

int QlRTreeBud::GetOldItemCount(double line, unsigned char vertical) const
{
    const QlRTreeNodeItem* items = m_items->GetData();
    const int* indices = m_indices.GetData();
    int count = 0;
    for (int i = 0, n = m_indices.GetSize(); i < n; ++i) {
        double lo, hi;
        Ends(items[indices[i]].bounds, vertical != 0, lo, hi);
        count += OnLowSide(lo, hi, line);
    }
    return count;
}

int QlRTreeBud::GetNewItemCount(double line, unsigned char vertical) const
{
    return m_indices.GetSize() - GetOldItemCount(line, vertical);
}

bool QlRTreeBud::ChooseLine(int capacity, tagScanLineInfo* info, bool vertical, QlRTreeCutLine& cut) const
{
    cut = QlRTreeCutLine();
    cut.vertical = vertical ? 1 : 0;
    cut.cost = DBL_MAX;
    const int s = m_indices.GetSize();
    if (s == 0 || !info)
        return false;
    const int c = static_cast<int>(std::lround(std::sqrt(static_cast<double>(s))));
    const double base = vertical ? m_bounds.left : m_bounds.bottom;
    const double w = (vertical ? m_bounds.Width() : m_bounds.Height()) / (c + 1);
    // Every count and comparison uses the candidates' positions as computed here.
    const auto candidate = [base, w](int k) { return base + (k + 1) * w; };
    for (int k = 0; k < c; ++k)
        info[k] = tagScanLineInfo();

    const QlRTreeNodeItem* items = m_items->GetData();
    const int* indices = m_indices.GetData();
    for (int i = 0; i < s; ++i) {
        const QlRect2D& r = items[indices[i]].bounds;
        double lo, hi;
        Ends(r, vertical, lo, hi);
        // The item's area goes to the candidates right of its low edge and
        // not right of its high edge.
        double area = std::fabs(r.Width() * r.Height());
        if (std::isnan(area))
            area = 0;  // an infinitely long item without width or height
        if (area != 0) {
            const int to = ClampIndex(std::floor((hi - base) / w), c);
            for (int k = ClampIndex(std::floor((lo - base) / w), c); k < to; ++k)
                info[k].cost += area;
        }
        // The side rule holds from one candidate on (the candidates grow, and
        // so does the rule): start at the estimate of that candidate and walk
        // to it, so that the counts are those of the rule itself.
        int t = ClampIndex(std::ceil((std::fmin(hi, 0.5 * (lo + hi)) - base) / w) - 1, c);
        while (t > 0 && OnLowSide(lo, hi, candidate(t - 1)))
            --t;
        while (t < c && !OnLowSide(lo, hi, candidate(t)))
            ++t;
        if (t < c)
            ++info[t].lowCount;
    }

    // The low-side counts grow with k and the high-side counts fall.
    const int need = capacity / 3;
    int first = c, last = -1, low = 0;
    for (int k = 0; k < c; ++k) {
        low += info[k].lowCount;
        info[k].lowCount = low;
        if (first == c && low > need)
            first = k;
        if (s - low > need)
            last = k;
    }
    const int end = vertical ? last : last - 1;
    int best = -1;
    for (int k = first; k <= end; ++k)
        if (best < 0 || info[k].cost < info[best].cost)
            best = k;
    if (best < 0)
        return false;
    cut.found = true;
    cut.cost = info[best].cost;
    cut.position = candidate(best);
    cut.lowCount = info[best].lowCount;
    cut.highCount = s - cut.lowCount;
    return true;
}

bool QlRTreeBud::ChooseVerticalCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const
{
    return ChooseLine(capacity, info, true, cut);
}

bool QlRTreeBud::ChooseHorizontalCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const
{
    return ChooseLine(capacity, info, false, cut);
}

bool QlRTreeBud::ChooseCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const
{
    QlRTreeCutLine vertical, horizontal;
    ChooseVerticalCutLine(capacity, info, vertical);
    ChooseHorizontalCutLine(capacity, info, horizontal);
    if (!horizontal.found)
        cut = vertical;
    else if (!vertical.found)
        cut = horizontal;
    else if (NearZero(vertical.cost - horizontal.cost))
        cut = m_bounds.Height() > m_bounds.Width() ? horizontal : vertical;
    else
        cut = horizontal.cost < vertical.cost ? horizontal : vertical;
    return cut.found;
}

std::unique_ptr<QlRTreeNode> QlRTreeBud::Split(int)
{
    const bool vertical = m_bounds.Height() < m_bounds.Width();
    const double line = vertical ? (m_bounds.left + m_bounds.right) / 2 : (m_bounds.top + m_bounds.bottom) / 2;
    return Divide(line, vertical, GetOldItemCount(line, vertical));
}

std::unique_ptr<QlRTreeNode> QlRTreeBud::Split(int capacity, tagScanLineInfo* info)
{
    QlRTreeCutLine cut;
    if (!ChooseCutLine(capacity, info, cut))
        return nullptr;
    return Divide(cut.position, cut.vertical != 0, cut.lowCount);
}

std::unique_ptr<QlRTreeNode> QlRTreeBud::Divide(double line, bool vertical, int lowCount)
{
    const int s = m_indices.GetSize();
    if (lowCount <= 0 || lowCount >= s)
        return nullptr;
    auto fresh = std::make_unique<QlRTreeBud>(*m_items);
    QlArray<int> low;
    low.SetCapacity(lowCount);
    fresh->m_indices.SetCapacity(s - lowCount);
    const QlRTreeNodeItem* items = m_items->GetData();
    const int* indices = m_indices.GetData();
    for (int i = 0; i < s; ++i) {
        double lo, hi;
        Ends(items[indices[i]].bounds, vertical, lo, hi);
        (OnLowSide(lo, hi, line) ? low : fresh->m_indices).Add(indices[i]);
    }
    m_indices = std::move(low);
    CalculateBound();
    fresh->CalculateBound();
    return fresh;
}

}  // namespace Qel
