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

// floor(q) as a candidate index clamped to 0..c: huge quotients, infinities
// and NaN never reach the conversion to int (which truncates, as floor does
// for the positive quotients left).
int StripIndex(double q, int c)
{
    if (!(q > 0))
        return 0;
    if (q >= c)
        return c;
    return static_cast<int>(q);
}

// QlRect2D::Union, inline for the build's loops: a rectangle that is not
// finite adds nothing, and one that is not finite becomes the other.
void Unite(QlRect2D& to, const QlRect2D& r)
{
    if (!r.IsValid())
        return;
    if (!to.IsValid()) {
        to = r;
        return;
    }
    to.left = r.left < to.left ? r.left : to.left;
    to.bottom = r.bottom < to.bottom ? r.bottom : to.bottom;
    to.top = r.top > to.top ? r.top : to.top;
    to.right = r.right > to.right ? r.right : to.right;
}

// The candidate lines of one direction: c lines dividing the bud's extent
// into c + 1 strips of width w from base. Every count and comparison uses
// the positions as computed here.
struct Candidates {
    double base = 0, w = 0, perStrip = 0;
    int c = 0;

    Candidates(const QlRect2D& bounds, bool vertical, int count)
        : base(vertical ? bounds.left : bounds.bottom),
          w((vertical ? bounds.Width() : bounds.Height()) / (count + 1)),
          perStrip(1 / w),
          c(count)
    {
    }
    double At(int k) const { return base + (k + 1) * w; }
};

int CandidateCount(int s) { return static_cast<int>(std::lround(std::sqrt(static_cast<double>(s)))); }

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
        Unite(bounds, items[indices[i]].bounds);
    SetBound(bounds);
}

void QlRTreeBud::SetBound(QlRect2D bounds)
{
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
    std::vector<QlRect2D> bounds(size_t(n < 0 ? 0 : n));
    for (int i = 0; i < n; ++i) {
        out[i] = items[indices[i]].key;
        bounds[size_t(i)] = items[indices[i]].bounds;
    }
    leaf->SetKeyBounds(std::move(bounds));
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

void QlRTreeBud::ScanLines(tagScanLineInfo* info, bool horizontal, bool vertical) const
{
    const int s = m_indices.GetSize();
    const int c = CandidateCount(s);
    const Candidates lines[2] = {Candidates(m_bounds, false, c), Candidates(m_bounds, true, c)};
    const int from = horizontal ? 0 : 1, to = vertical ? 1 : 0;
    for (int k = 0; k < c; ++k)
        info[k] = tagScanLineInfo();

    const QlRTreeNodeItem* items = m_items->GetData();
    const int* indices = m_indices.GetData();
    for (int i = 0; i < s; ++i) {
        const QlRect2D& r = items[indices[i]].bounds;
        double area = std::fabs(r.Width() * r.Height());
        if (std::isnan(area))
            area = 0;  // an infinitely long item without width or height
        for (int a = from; a <= to; ++a) {
            const Candidates& line = lines[a];
            double lo, hi;
            Ends(r, a == 1, lo, hi);
            // The item's area goes to the candidates above its low edge and
            // not above its high edge.
            if (area != 0) {
                const int end = StripIndex((hi - line.base) / line.w, c);
                for (int k = StripIndex((lo - line.base) / line.w, c); k < end; ++k)
                    info[k].cost[a] += area;
            }
            // The side rule holds from one candidate on (the candidates grow,
            // and so does the rule): start at an estimate of that candidate
            // and walk to it, so that the counts are those of the rule itself.
            const double centre = 0.5 * (lo + hi);
            int t = StripIndex(((hi < centre ? hi : centre) - line.base) * line.perStrip, c);
            while (t > 0 && OnLowSide(lo, hi, line.At(t - 1)))
                --t;
            while (t < c && !OnLowSide(lo, hi, line.At(t)))
                ++t;
            if (t < c)
                ++info[t].lowCount[a];
        }
    }
    // The low-side counts grow with k.
    for (int a = from; a <= to; ++a)
        for (int k = 0, low = 0; k < c; ++k) {
            low += info[k].lowCount[a];
            info[k].lowCount[a] = low;
        }
}

bool QlRTreeBud::PickLine(int capacity, const tagScanLineInfo* info, bool vertical, QlRTreeCutLine& cut) const
{
    cut = QlRTreeCutLine();
    cut.vertical = vertical ? 1 : 0;
    cut.cost = DBL_MAX;
    const int s = m_indices.GetSize();
    if (s == 0 || !info)
        return false;
    const int a = vertical ? 1 : 0;
    const int c = CandidateCount(s);
    // The low-side counts grow with k and the high-side counts fall.
    const int need = capacity / 3;
    int first = c, last = -1;
    for (int k = 0; k < c; ++k) {
        if (first == c && info[k].lowCount[a] > need)
            first = k;
        if (s - info[k].lowCount[a] > need)
            last = k;
    }
    const int end = vertical ? last : last - 1;
    int best = -1;
    for (int k = first; k <= end; ++k)
        if (best < 0 || info[k].cost[a] < info[best].cost[a])
            best = k;
    if (best < 0)
        return false;
    cut.found = true;
    cut.cost = info[best].cost[a];
    cut.position = Candidates(m_bounds, vertical, c).At(best);
    cut.lowCount = info[best].lowCount[a];
    cut.highCount = s - cut.lowCount;
    return true;
}

bool QlRTreeBud::ChooseVerticalCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const
{
    if (info && GetEntryCount() > 0)
        ScanLines(info, false, true);
    return PickLine(capacity, info, true, cut);
}

bool QlRTreeBud::ChooseHorizontalCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const
{
    if (info && GetEntryCount() > 0)
        ScanLines(info, true, false);
    return PickLine(capacity, info, false, cut);
}

bool QlRTreeBud::ChooseCutLine(int capacity, tagScanLineInfo* info, QlRTreeCutLine& cut) const
{
    if (info && GetEntryCount() > 0)
        ScanLines(info, true, true);
    QlRTreeCutLine vertical, horizontal;
    PickLine(capacity, info, true, vertical);
    PickLine(capacity, info, false, horizontal);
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
    return Divide(line, vertical, -1);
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
    if (lowCount == 0 || lowCount >= s)
        return nullptr;
    auto fresh = std::make_unique<QlRTreeBud>(*m_items);
    QlArray<int> low;
    if (lowCount > 0) {
        low.SetCapacity(lowCount);
        fresh->m_indices.SetCapacity(s - lowCount);
    }
    const QlRTreeNodeItem* items = m_items->GetData();
    const int* indices = m_indices.GetData();
    QlRect2D lowBounds, highBounds;
    for (int i = 0; i < s; ++i) {
        const QlRect2D& r = items[indices[i]].bounds;
        double lo, hi;
        Ends(r, vertical, lo, hi);
        if (OnLowSide(lo, hi, line)) {
            low.Add(indices[i]);
            Unite(lowBounds, r);
        } else {
            fresh->m_indices.Add(indices[i]);
            Unite(highBounds, r);
        }
    }
    if (low.GetSize() == 0 || low.GetSize() == s)
        return nullptr;
    m_indices = std::move(low);
    SetBound(lowBounds);
    fresh->SetBound(highBounds);
    return fresh;
}

}  // namespace Qel
