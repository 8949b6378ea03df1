#include "QlGeoRegion.h"

#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlOpPoints.h"
#include "Algorithm/QlOpRegions.h"
#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Algorithm/QlRelPoints.h"
#include "Base/QlDefine.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStyle.h"
#include "QlGeoLine.h"
#include "QlGeoPartsOps.h"
#include "QlGeoReproject.h"
#include "QlGeoXml.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Qel {

namespace {

bool Near0(double v)
{
    return v > -1e-10 && v < 1e-10;
}

// The ring of count points (count >= 1) appended to out, closed with a copy
// of its first point when given open; the size it takes.
int AppendClosed(QlArray<QlPoint2D>& out, const QlPoint2D* points, int count)
{
    const QlPoint2D first = points[0];
    out.Append(points, count);
    if (points[count - 1] == first)
        return count;
    out.Add(first);
    return count + 1;
}

double BoxArea(const QlRect2D& r)
{
    return r.Width() * r.Height();
}

// Ring sizes as the nesting checks read them: a negative size counts as an
// empty ring.
int RingSize(const int* polyCounts, int i)
{
    return polyCounts[i] > 0 ? polyCounts[i] : 0;
}

// Outer rings below this size are first tried against the inner ring's
// bounds as a whole: where such a ring stays clear of them, it answers for
// the inner point, which is sure to lie within them.
constexpr int kClearTest = 256;

// Whether ring inner lies within ring outer (an inner point of it inside or
// on outer), the bounding rectangles tested first; as
// QlRelRegions::IsWithin. With the rings' prepared form, outer is ring
// outerRing of it.
bool RingWithin(const QlPoint2D* points, int outerOffset, int outerCount, const QlRect2D& outerBounds,
                int innerOffset, int innerCount, const QlRect2D& innerBounds,
                const QlGeoRegionPrepared* prepared = nullptr, int outerRing = 0)
{
    if (!outerBounds.Contains(innerBounds) || outerCount <= 0 || innerCount <= 0)
        return false;
    if (outerCount < kClearTest &&
        QlOpRegions::RingInnerPointInBounds(points + innerOffset, innerCount, innerBounds)) {
        const int within = QlRelPointRegion::IsBoxWithin(innerBounds, points + outerOffset, outerCount);
        if (within >= 0)
            return within != 0;
    }
    const QlPoint2D x = QlOpRegions::RingInnerPoint(points + innerOffset, innerCount, innerBounds);
    if (prepared)
        return prepared->IsWithinRing(x, outerRing) != 0;
    return QlRelPointRegion::IsWithin(x, points + outerOffset, outerCount, nullptr, 1) != 0;
}

// The rings' bounds filed for the search of a ring's containers. A box goes
// to the cells it meets on the finest level whose cells are no smaller than
// it (at most four), grown by more than the tolerance of
// QlRect2D::Contains, so that a box that contains another is filed in the
// cell of the other's left-bottom corner on its own level. Boxes that are
// not finite are listed apart and meet every search.
class ContainerGrid {
public:
    explicit ContainerGrid(const QlRect2D& extent)
    {
        m_x0 = extent.left - kMargin;
        m_y0 = extent.bottom - kMargin;
        const double side = std::max(extent.Width(), extent.Height()) + 2 * kMargin;
        m_usable = extent.IsValid() && std::isfinite(side);
        for (int l = 0; l <= kLevels; ++l)
            m_size[l] = std::ldexp(side, -l);
    }

    // Boxes are added in rising positions.
    void Add(int position, const QlRect2D& box)
    {
        if (!m_usable || !box.IsValid()) {
            m_apart.push_back(position);
            return;
        }
        const double extent = std::max(box.Width(), box.Height()) + 2 * kMargin;
        int level = 0;
        while (level < kLevels && m_size[level + 1] >= extent)
            ++level;
        m_levels |= 1u << level;
        const int64_t x1 = Cell(level, box.right + kMargin, m_x0), y1 = Cell(level, box.top + kMargin, m_y0);
        for (int64_t x = Cell(level, box.left - kMargin, m_x0); x <= x1; ++x)
            for (int64_t y = Cell(level, box.bottom - kMargin, m_y0); y <= y1; ++y)
                m_cells[Key(level, x, y)].push_back(position);
    }

    // Calls holds(position) for every box filed that may contain box, the
    // latest filed first, until it answers true; whether one did. A box that
    // is not finite meets every box filed.
    template <class Holds>
    bool Search(const QlRect2D& box, int below, Holds holds)
    {
        if (!m_usable || !box.IsValid()) {
            for (int j = below - 1; j >= 0; --j)
                if (holds(j))
                    return true;
            return false;
        }
        // The lists that may hold a container, merged from their ends.
        std::vector<const std::vector<int>*>& lists = m_lists;
        lists.assign(1, &m_apart);
        for (int level = 0; level <= kLevels; ++level) {
            if (!(m_levels & (1u << level)))
                continue;
            const auto cell = m_cells.find(Key(level, Cell(level, box.left, m_x0), Cell(level, box.bottom, m_y0)));
            if (cell != m_cells.end())
                lists.push_back(&cell->second);
        }
        std::vector<size_t>& left = m_left;
        left.resize(lists.size());
        for (size_t i = 0; i < lists.size(); ++i)
            left[i] = lists[i]->size();
        for (;;) {
            int latest = -1;
            size_t from = 0;
            for (size_t i = 0; i < lists.size(); ++i)
                if (left[i] && (*lists[i])[left[i] - 1] > latest) {
                    latest = (*lists[i])[left[i] - 1];
                    from = i;
                }
            if (latest < 0)
                return false;
            --left[from];
            if (holds(latest))
                return true;
        }
    }

private:
    static constexpr int kLevels = 20;
    static constexpr double kMargin = 1e-9;

    int64_t Cell(int level, double v, double origin) const
    {
        const double c = std::floor((v - origin) / m_size[level]);
        const double last = std::ldexp(1.0, level);
        return static_cast<int64_t>(c < 0 ? 0 : c > last ? last : c);
    }
    static uint64_t Key(int level, int64_t x, int64_t y)
    {
        return static_cast<uint64_t>(level) << 44 | static_cast<uint64_t>(x) << 22 | static_cast<uint64_t>(y);
    }

    double m_x0 = 0, m_y0 = 0;
    double m_size[kLevels + 1];
    bool m_usable = false;
    unsigned m_levels = 0;
    std::unordered_map<uint64_t, std::vector<int>> m_cells;
    std::vector<int> m_apart;
    // The search's lists and how much of each is left, kept between searches.
    std::vector<const std::vector<int>*> m_lists;
    std::vector<size_t> m_left;
};

}  // namespace

QlGeoRegion::QlGeoRegion() = default;

QlGeoRegion::QlGeoRegion(const QlGeoRegion& other) = default;

QlGeoRegion& QlGeoRegion::operator=(const QlGeoRegion& other) = default;

QlGeoRegion::~QlGeoRegion() = default;

// ---- Construction ------------------------------------------------------------------

unsigned char QlGeoRegion::Make(const QlPoint2D* points, int count)
{
    if (!points || count < 3 || count == INT_MAX) {
        QL_LOG(LogError, 29945);
        return 0;
    }
    QlArray<QlPoint2D> ring;
    ring.SetCapacity(count + 1);
    QlArray<int> sizes;
    sizes.Add(AppendClosed(ring, points, count));
    Clear();
    SetParts(std::move(ring), std::move(sizes));
    return 1;
}

unsigned char QlGeoRegion::Make(const QlPoint2D* points, const int* polyCounts, int subCount)
{
    // The rings of 3 points or more, with the offsets of the whole input: a
    // skipped ring still moves the offset past its points.
    QlArray<ValidSub> kept;
    long long total = 0;
    long long offset = 0;
    bool sound = polyCounts || subCount <= 0;
    for (int i = 0; sound && i < subCount; ++i) {
        const int n = polyCounts[i];
        sound = n >= 0 && offset + n <= INT_MAX && (n < 3 || points);
        if (sound && n >= 3) {
            ValidSub v;
            v.index = i;
            v.offset = static_cast<int>(offset);
            v.count = n;
            v.first = points[offset];
            v.closed = points[offset + n - 1] == v.first ? 1 : 0;
            kept.Add(v);
            total += n + (v.closed ? 0 : 1);
            sound = total <= INT_MAX;
        }
        offset += n;
    }
    if (!sound) {
        // Negative sizes would walk before the first point.
        Clear();
        QL_LOG(LogError, 29945);
        return 0;
    }
    if (kept.GetSize() == 0) {
        Clear();
        return 0;
    }
    QlArray<QlPoint2D> copy;
    copy.SetCapacity(static_cast<int>(total));
    QlArray<int> sizes;
    sizes.SetCapacity(kept.GetSize());
    for (const ValidSub& v : kept)
        sizes.Add(AppendClosed(copy, points + v.offset, v.count));
    Clear();
    SetParts(std::move(copy), std::move(sizes));
    return 1;
}

unsigned char QlGeoRegion::Make(const QlRect2D& rect, int count)
{
    // A ring of 4 count + 1 points must be countable.
    if (rect.IsNull() || count > (INT_MAX - 1) / 4) {
        QL_LOG(LogError, 29809);
        return 0;
    }
    QlArray<QlPoint2D> ring;
    if (count <= 1) {
        ring.SetCapacity(5);
        ring.Add(QlPoint2D(rect.left, rect.top));
        ring.Add(QlPoint2D(rect.right, rect.top));
        ring.Add(QlPoint2D(rect.right, rect.bottom));
        ring.Add(QlPoint2D(rect.left, rect.bottom));
    } else {
        const double dx = rect.Width() / count;
        const double dy = rect.Height() / count;
        ring.SetCapacity(4 * count + 1);
        for (int i = 0; i <= count; ++i)
            ring.Add(QlPoint2D(rect.left + i * dx, rect.bottom));
        for (int i = 1; i <= count; ++i)
            ring.Add(QlPoint2D(rect.right, rect.bottom + i * dy));
        for (int i = 1; i <= count; ++i)
            ring.Add(QlPoint2D(rect.right - i * dx, rect.top));
        for (int i = 1; i < count; ++i)
            ring.Add(QlPoint2D(rect.left, rect.top - i * dy));
    }
    ring.Add(ring[0]);
    QlArray<int> sizes;
    sizes.Add(ring.GetSize());
    Clear();
    SetParts(std::move(ring), std::move(sizes));
    SetBounds(rect);
    return 1;
}

unsigned char QlGeoRegion::Make(const QlGeoRegion& other)
{
    if (&other == this) {
        const QlGeoRegion copy(other);
        return Make(copy);
    }
    Clear();
    const unsigned char made = Make(other.m_points.GetData(), other.m_polyCounts.GetData(), other.GetSubCount());
    if (made)
        SetBounds(other.GetBounds());
    return made;
}

unsigned char QlGeoRegion::Combination(QlGeoRegion* other)
{
    DropDerivedForm();
    if (!other || !IsValid() || !other->IsValid())
        return 0;
    QlRect2D bounds = GetBounds();
    bounds.Union(other->GetBounds());
    const QlArray<QlPoint2D> points = other->m_points;  // copies: other may be this region
    const QlArray<int> sizes = other->m_polyCounts;
    m_points.Append(points);
    m_polyCounts.Append(sizes);
    SetBounds(bounds);
    return 1;
}

unsigned char QlGeoRegion::GetSub(int index, QlGeoRegion*& sub) const
{
    if (index < 0 || index >= m_polyCounts.GetSize())
        return 0;
    if (!sub)
        sub = new QlGeoRegion;
    if (sub == this) {
        const QlGeoRegion copy(*this);
        return sub->Make(copy.GetPoints(index), copy.m_polyCounts[index]);
    }
    return sub->Make(GetPoints(index), m_polyCounts[index]);
}

// ---- Rings -------------------------------------------------------------------------

unsigned char QlGeoRegion::AddSub(const QlPoint2D* points, int count)
{
    return PutRing(m_polyCounts.GetSize(), points, count);
}

unsigned char QlGeoRegion::InsertSub(int index, const QlPoint2D* points, int count)
{
    // Only before an existing ring.
    return index < m_polyCounts.GetSize() ? PutRing(index, points, count) : 0;
}

unsigned char QlGeoRegion::PutRing(int index, const QlPoint2D* points, int count)
{
    DropDerivedForm();
    if (!points || count < 3 || count == INT_MAX || index < 0 || index > m_polyCounts.GetSize())
        return 0;
    QlArray<QlPoint2D> ring;  // built apart: the points may be this region's own
    ring.SetCapacity(count + 1);
    const int size = AppendClosed(ring, points, count);
    m_points.InsertAt(GetPartOffset(index), ring);
    m_polyCounts.InsertAt(index, size);
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoRegion::Reverse(int index)
{
    DropDerivedForm();
    if (index < 0 || index >= m_polyCounts.GetSize() || m_points.GetSize() == 0)
        return 0;
    QlPoint2D* first = m_points.GetData() + GetPartOffset(index);
    std::reverse(first, first + m_polyCounts[index]);
    return 1;
}

int QlGeoRegion::IsCounterClockwise(int index) const
{
    const QlPoint2D* p = GetPoints(index);
    const int n = GetSubPntCount(index);
    if (!p || n < 3)
        return -1;
    // The points on one vertical line: no turn to read.
    if (Near0(p[0].x - p[1].x)) {
        for (int j = 0;;) {
            if (!Near0(p[j].x - p[j + 2].x))
                break;
            if (++j >= n - 3)
                return -1;
            if (!Near0(p[j].x - p[j + 1].x))
                break;
        }
    }
    // The turn at the leftmost vertex (the first of equal ones) tells the
    // orientation. A ring loaded open has no closing repeat to skip.
    const bool closed = p[n - 1] == p[0];
    int a = 0;
    for (int i = 1; i < n; ++i)
        if (p[i].x < p[a].x)
            a = i;
    if (a == n - 1 && closed)
        a = 0;
    const QlPoint2D& prev = a > 0 ? p[a - 1] : p[closed ? n - 2 : n - 1];
    const QlPoint2D& next = a + 1 < n ? p[a + 1] : p[0];
    return QlRelPoints::IsCounterClockwise(prev, p[a], next) ? 1 : 0;
}

// ---- Queries -----------------------------------------------------------------------

const QlGeoRegionPrepared& QlGeoRegion::GetPrepared() const
{
    return Prepared(false);
}

const QlGeoRegionPrepared& QlGeoRegion::Prepared(bool withSigns) const
{
    if (const DerivedForm* form = GetDerivedForm())
        return static_cast<const QlGeoRegionPrepared&>(*form);
    return static_cast<const QlGeoRegionPrepared&>(
        *KeepDerivedForm(std::make_unique<QlGeoRegionPrepared>(*this, withSigns)));
}

unsigned char QlGeoRegion::PtInRegion(const QlPoint2D& point, unsigned char onBoundary) const
{
    if (!IsValid() || !GetBounds().PtInRect(point))
        return 0;
    return GetPrepared().IsWithin(point, onBoundary);
}

double QlGeoRegion::GetArea(QlPrjCoordSys* prjCoordSys) const
{
    if (!prjCoordSys || !Detail::IsLongitudeLatitude(*prjCoordSys))
        return GetArea();
    if (!IsValid())
        return 0;
    QlGeoRegion copy;
    QlArray<QlPoint2D> points = m_points;
    QlArray<int> sizes = m_polyCounts;
    copy.SetParts(std::move(points), std::move(sizes));
    if (!Detail::EqualAreaForward(*prjCoordSys, GetBounds(), copy.m_points.GetData(), copy.m_polyCounts.GetData(),
                                  copy.m_polyCounts.GetSize()))
        return 0;
    return copy.GetArea();
}

void QlGeoRegion::CheckPolygon(const QlPoint2D* points, const int* polyCounts, int subCount, int* signs) const
{
    Detail::RingSigns(points, polyCounts, nullptr, subCount, signs);
}

namespace {

// A ring in the nesting search.
struct NestWork {
    int offset;
    int index;
    int sign;  // the running sign: -1 for a ring inside no other
    double area;
    const QlRect2D* bounds;  // the prepared form's or found for the search
};

// A few rings are searched in turn: the grid would find the same container,
// at more cost than it saves.
constexpr int kFewNested = 8;

// RingSigns of work's rings (offsets, indices and bounds set), subCount of
// them, more than one: the few on the stack, the others with the grid.
template <bool Few>
void NestRings(const QlPoint2D* points, const int* polyCounts, const QlGeoRegionPrepared* prepared, int subCount,
               int* signs, NestWork* work)
{
    QlRect2D extent;
    bool any = false;
    for (int i = 0; i < subCount; ++i) {
        const QlRect2D& bounds = *work[i].bounds;
        work[i].area = BoxArea(bounds);
        if (!Few && bounds.IsValid()) {
            if (any)
                extent.Union(bounds);
            else
                extent = bounds;
            any = true;
        }
    }
    // Largest box first: a container always comes before what it holds.
    // Boxes of equal area keep their input order, so any stable sort gives
    // the same order where no area is NaN.
    const auto larger = [](const NestWork& a, const NestWork& b) { return a.area > b.area; };
    const bool ordered =
        std::none_of(work, work + subCount, [](const NestWork& w) { return std::isnan(w.area); });
    if (Few && ordered) {
        // Insertion, each ring moved once into its place.
        for (int k = 1; k < subCount; ++k) {
            if (!larger(work[k], work[k - 1]))
                continue;
            const NestWork moved = work[k];
            int j = k;
            for (; j > 0 && larger(moved, work[j - 1]); --j)
                work[j] = work[j - 1];
            work[j] = moved;
        }
    } else {
        std::stable_sort(work, work + subCount, larger);
    }
    std::optional<ContainerGrid> grid;
    if (!Few) {
        grid.emplace(extent);
        grid->Add(0, *work[0].bounds);
    }
    signs[work[0].index] = 1;
    for (int k = 1; k < subCount; ++k) {
        NestWork& ring = work[k];
        const int n = RingSize(polyCounts, ring.index);
        // The nearest container: the smallest of the larger rings holding it.
        const auto holds = [&](int j) {
            const NestWork& outer = work[j];
            if (!RingWithin(points, outer.offset, RingSize(polyCounts, outer.index), *outer.bounds, ring.offset, n,
                            *ring.bounds, prepared, outer.index))
                return false;
            ring.sign = -outer.sign;
            return true;
        };
        if (Few) {
            for (int j = k - 1; j >= 0 && !holds(j); --j) {
            }
        } else {
            grid->Search(*ring.bounds, k, holds);
            grid->Add(k, *ring.bounds);
        }
        signs[ring.index] = -ring.sign;
    }
}

}  // namespace

void Detail::RingSigns(const QlPoint2D* points, const int* polyCounts, const QlGeoRegionPrepared* prepared,
                       int subCount, int* signs)
{
    if (subCount <= 0 || !signs)
        return;
    if (subCount == 1) {
        signs[0] = 1;
        return;
    }
    if (!points || !polyCounts)
        return;
    const bool few = subCount <= kFewNested;
    // The work and the bounds found here (without the prepared form) on the
    // stack for a few rings.
    NestWork local[kFewNested];
    std::vector<NestWork> heap(few ? 0 : static_cast<size_t>(subCount));
    NestWork* const work = few ? local : heap.data();
    alignas(QlRect2D) unsigned char localBounds[kFewNested * sizeof(QlRect2D)];
    std::vector<QlRect2D> heapBounds(few || prepared ? 0 : static_cast<size_t>(subCount));
    QlRect2D* const found = few ? reinterpret_cast<QlRect2D*>(localBounds) : heapBounds.data();
    int offset = 0;
    for (int i = 0; i < subCount; ++i) {
        const int n = RingSize(polyCounts, i);
        work[i].offset = offset;
        work[i].index = i;
        work[i].sign = -1;
        if (prepared) {
            work[i].bounds = &prepared->GetRingBounds(i);
        } else {
            work[i].bounds = new (found + i) QlRect2D(QlGeoRegionPrepared::RingBounds(points + offset, n));
        }
        offset += n;
    }
    if (few)
        NestRings<true>(points, polyCounts, prepared, subCount, signs, work);
    else
        NestRings<false>(points, polyCounts, prepared, subCount, signs, work);
}

void QlGeoRegion::CheckPolyCounts(const QlPoint2D* points, const int* polyCounts, int subCount, int* signs) const
{
    if (subCount <= 0 || !signs || !points || !polyCounts)
        return;
    std::vector<int> offsets(static_cast<size_t>(subCount));
    for (int i = 1; i < subCount; ++i)
        offsets[i] = offsets[i - 1] + RingSize(polyCounts, i - 1);
    std::vector<std::unique_ptr<BoundsNode>> owned;
    owned.reserve(static_cast<size_t>(subCount));
    QlArray<BoundsNode*> nodes;
    nodes.SetCapacity(subCount);
    for (int i = 0; i < subCount; ++i) {
        owned.emplace_back(new BoundsNode);
        owned.back()->number = i + 1;
        owned.back()->bounds = QlGeoRegionPrepared::RingBounds(points + offsets[i], RingSize(polyCounts, i));
        nodes.Add(owned.back().get());
    }
    // Largest box first; rings of equal area keep their input order.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const BoundsNode* a, const BoundsNode* b) { return BoxArea(a->bounds) > BoxArea(b->bounds); });
    std::vector<int> numbers(static_cast<size_t>(subCount));
    for (int i = 0; i < subCount; ++i)
        numbers[i] = i + 1;
    CheckPolygon(points, polyCounts, offsets.data(), nodes, numbers.data(), subCount);
    for (int i = 0; i < subCount; ++i)
        signs[i] = numbers[i] < 0 ? -1 : 1;
}

void QlGeoRegion::CheckPolygon(const QlPoint2D* points, const int* polyCounts, const int* offsets,
                               QlArray<BoundsNode*>& nodes, int* signs, int subCount) const
{
    // The lists wait on a stack of their own rather than the call stack, so
    // deep nesting does not recurse; each list is settled apart from the
    // others, so the order they are taken in does not change the signs.
    std::vector<QlArray<BoundsNode*>> pending;
    pending.push_back(nodes);
    while (!pending.empty()) {
        QlArray<BoundsNode*> list = std::move(pending.back());
        pending.pop_back();
        if (list.GetSize() < 2)
            continue;
        const BoundsNode* container = list[0];
        const int c = std::abs(container->number) - 1;
        QlArray<BoundsNode*> inside, outside;
        for (int i = 1; i < list.GetSize(); ++i) {
            BoundsNode* node = list[i];
            const int r = std::abs(node->number) - 1;
            if (r < subCount && c < subCount &&
                RingWithin(points, offsets[c], RingSize(polyCounts, c), container->bounds, offsets[r],
                           RingSize(polyCounts, r), node->bounds)) {
                node->number = -node->number;
                signs[r] = -signs[r];
                inside.Add(node);
            } else {
                outside.Add(node);
            }
        }
        pending.push_back(std::move(outside));
        pending.push_back(std::move(inside));
    }
}

// ---- Virtual operations --------------------------------------------------------------

int QlGeoRegion::GetDimension() const
{
    return 2;
}

QlGeometry::Type QlGeoRegion::GetType() const
{
    return GeoRegion;
}

QlPoint2D QlGeoRegion::GetInnerPoint() const
{
    QlRect2D bounds = GetBounds();
    if (m_points.GetSize() == 0 || m_polyCounts.GetSize() == 0)
        return QlOpRegions::InnerPoint(nullptr, nullptr, 0, &bounds);
    return QlOpRegions::InnerPoint(m_points.GetData(), m_polyCounts.GetData(), m_polyCounts.GetSize(), &bounds);
}

bool QlGeoRegion::IsValid() const
{
    bool valid = m_polyCounts.GetSize() > 0;
    for (int i = 0; valid && i < m_polyCounts.GetSize(); ++i)
        valid = m_polyCounts[i] >= 3;
    if (!valid)
        QL_LOG(LogError, 30164);
    return valid;
}

bool QlGeoRegion::HitTest(const QlPoint2D& point, double tolerance) const
{
    if (!IsValid())
        return false;
    if (PtInRegion(point, 1))
        return true;
    if (Near0(tolerance))
        return false;
    const QlPoint2D* ring = m_points.GetData();
    for (int size : m_polyCounts) {
        if (QlRelPointLine::IsNearToPolyline(point, ring, size, tolerance))
            return true;
        ring += size;
    }
    return false;
}

bool QlGeoRegion::Resize(const QlRect2D& rect)
{
    DropDerivedForm();
    // A region refuses a side of zero length in either rectangle; past that
    // the scaling is the line's.
    const QlRect2D old = GetBounds();
    if (Near0(rect.Width()) || Near0(rect.Height())) {
        QL_LOG(LogError, 29812);
        return false;
    }
    if (Near0(old.Width()) || Near0(old.Height())) {
        QL_LOG(LogError, 29195);
        return false;
    }
    Detail::ResizePlane(m_points, old, rect);
    SetBoundsDirty(true);
    return true;
}

double QlGeoRegion::GetArea() const
{
    const int parts = m_polyCounts.GetSize();
    if (parts == 0 || m_points.GetSize() == 0)
        return 0;
    if (parts == 1)
        return QlGeoRegionPrepared::RingArea(m_points.GetData(), m_polyCounts[0]);
    // The ring areas and signs are the prepared form's, found once.
    const QlGeoRegionPrepared& prepared = Prepared(true);
    double sum = 0;
    for (int i = 0; i < parts; ++i) {
        const double area = prepared.GetRingArea(i);
        sum += prepared.GetSign(i) < 0 ? -area : area;
    }
    return std::fabs(sum);
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoRegion::ToXML(GMLVersionType version, int indent) const
{
    const int rings = m_polyCounts.GetSize();
    if (rings == 0 || !GeoXml::IsVersion(version))
        return QlString();
    QlMarkup m;
    // In the GML forms of several rings each ring tells whether it is a hole.
    std::vector<int> signs;
    if (rings > 1 && version != GMLNative) {
        signs.assign(static_cast<size_t>(rings), 1);
        CheckPolygon(m_points.GetData(), m_polyCounts.GetData(), rings, signs.data());
    }
    const auto outer = [&](int i) { return signs.empty() || signs[static_cast<size_t>(i)] > 0; };
    if (version == GMLNative) {
        if (rings == 1) {
            GeoXml::AddGmlRoot(m, "gml:Polygon");
            GeoXml::AddPath(m, {"gml:outerBoundaryIs", "gml:LinearRing"});
            GeoXml::AddCoords(m, GeoXml::GmlCoord, GetPoints(0), GetSubPntCount(0));
        } else {
            GeoXml::AddGmlRoot(m, "gml:MultiPolygon");
            for (int i = 0; i < rings; ++i) {
                const int levels =
                    GeoXml::AddPath(m, {"gml:polygonMember", "gml:Polygon", "gml:outerBoundaryIs", "gml:LinearRing"});
                GeoXml::AddCoords(m, GeoXml::GmlCoord, GetPoints(i), GetSubPntCount(i));
                GeoXml::OutOf(m, levels);
            }
        }
    } else if (version == GML212) {
        if (rings == 1) {
            m.AddElem("gml:polygonProperty");
            GeoXml::AddPath(m, {"gml:Polygon", "gml:outerBoundaryIs", "gml:LinearRing"});
            m.AddChildElem("gml:coordinates", GeoXml::BlankList(GetPoints(0), GetSubPntCount(0)));
        } else {
            m.AddElem("gml:multiPolygonProperty");
            GeoXml::AddPath(m, {"gml:MultiPolygon"});
            for (int i = 0; i < rings; ++i) {
                const char* boundary = outer(i) ? "gml:outerBoundaryIs" : "gml:innerBoundaryIs";
                const int levels = GeoXml::AddPath(m, {"gml:polygonMember", "gml:Polygon", boundary, "gml:LinearRing"});
                m.AddChildElem("gml:coordinates", GeoXml::PairList(GetPoints(i), GetSubPntCount(i)));
                GeoXml::OutOf(m, levels);
            }
        }
    } else {
        if (rings == 1) {
            m.AddElem("gml:surfaceProperty");
            GeoXml::AddPath(m, {"gml:Surface", "gml:patches", "gml:PolygonPatch", "gml:exterior", "gml:LinearRing"});
            m.AddChildElem("gml:posList", GeoXml::BlankList(GetPoints(0), GetSubPntCount(0)));
        } else {
            m.AddElem("gml:multiSurfaceProperty");
            GeoXml::AddPath(m, {"gml:MultiSurface"});
            for (int i = 0; i < rings; ++i) {
                const char* boundary = outer(i) ? "gml:exterior" : "gml:interior";
                const int levels = GeoXml::AddPath(
                    m, {"gml:surfaceMember", "gml:Surface", "gml:patches", "gml:PolygonPatch", boundary, "gml:LinearRing"});
                m.AddChildElem("gml:posList", GeoXml::BlankList(GetPoints(i), GetSubPntCount(i)));
                GeoXml::OutOf(m, levels);
            }
        }
    }
    return GeoXml::Finish(m, indent);
}

bool QlGeoRegion::FromXML(const QlString& xml, GMLVersionType version)
{
    DropDerivedForm();
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    if (!GeoXml::IsVersion(version)) {
        QL_LOG(LogError, 30161);
        return false;
    }
    QlMarkup m(xml.Cstr());
    // Every ring read appends its size; what was read before a failure stays.
    const auto addRing = [this](int size) {
        m_polyCounts.Add(size);
        SetBoundsDirty(true);
    };
    const auto missing = [] {
        QL_LOG(LogError, 29088);
        return false;
    };
    // The ring of the "gml:coordinates" (comma tuples or the blank list) or
    // "gml:posList" child of the linear ring at the main position; without
    // the child a ring of no points, or with noEmpty none. False for a
    // broken list.
    const auto readList = [&](const char* name, bool noEmpty) {
        if (!m.FindChildElem(name)) {
            if (!noEmpty)
                addRing(0);
            return true;
        }
        const std::string text = m.GetChildData();
        const int size = version == GML212 ? GeoXml::AppendCoordinates(text, m_points)
                                           : GeoXml::AppendPairs(text, " ", m_points);
        if (size < 0)
            return missing();
        addRing(size);
        return true;
    };
    if (version == GMLNative) {
        if (m.FindElem("gml:Polygon")) {
            if (GeoXml::EnterPath(m, {"gml:outerBoundaryIs", "gml:LinearRing"}) == 2)
                addRing(GeoXml::ReadCoords(m, GeoXml::GmlCoord, m_points));
        } else if (m.FindElem("gml:MultiPolygon")) {
            while (m.FindChildElem("gml:polygonMember")) {
                m.IntoElem();
                const int levels = GeoXml::EnterPath(m, {"gml:Polygon", "gml:outerBoundaryIs", "gml:LinearRing"});
                if (levels == 3)
                    addRing(GeoXml::ReadCoords(m, GeoXml::GmlCoord, m_points));
                GeoXml::OutOf(m, levels + 1);
            }
        } else {
            QL_LOG(LogError, 30161);
            return false;
        }
    } else if (version == GML212) {
        // A property wrapper gives way to the element inside it.
        if ((m.FindElem("gml:multiPolygonProperty") || m.FindElem("gml:polygonProperty") ||
             m.FindElem("gml:MultiPolygonProperty") || m.FindElem("gml:PolygonProperty")) &&
            m.FindChildElem(nullptr))
            m.SetDoc(m.GetChildSubDoc().c_str());
        if (m.FindElem("gml:Polygon")) {
            // The outer boundary alone.
            if (GeoXml::EnterPath(m, {"gml:outerBoundaryIs", "gml:LinearRing"}) == 2 &&
                !readList("gml:coordinates", true))
                return false;
        } else if (m.FindElem("gml:MultiPolygon")) {
            // One boundary a member, the outer or else the first inner one.
            while (m.FindChildElem("gml:polygonMember")) {
                m.IntoElem();
                int levels = GeoXml::EnterPath(m, {"gml:Polygon"});
                if (levels && (m.FindChildElem("gml:outerBoundaryIs") || m.FindChildElem("gml:innerBoundaryIs"))) {
                    m.IntoElem();
                    ++levels;
                    levels += GeoXml::EnterPath(m, {"gml:LinearRing"});
                    if (levels == 3 && !readList("gml:coordinates", false))
                        return false;
                }
                GeoXml::OutOf(m, levels + 1);
            }
        } else {
            QL_LOG(LogError, 30161);
            return false;
        }
    } else {
        // Inside a patch: the ring of the boundary element, whose linear
        // ring is required.
        const auto readBoundary = [&] {
            m.IntoElem();
            if (!m.FindChildElem("gml:LinearRing"))
                return missing();
            m.IntoElem();
            if (!readList("gml:posList", false))
                return false;
            GeoXml::OutOf(m, 2);
            return true;
        };
        const auto intoPatch = [&] { return GeoXml::EnterPath(m, {"gml:Surface", "gml:patches", "gml:PolygonPatch"}) == 3; };
        if (m.FindElem("gml:multiSurfaceProperty")) {
            if (!m.FindChildElem("gml:MultiSurface"))
                return missing();
            m.IntoElem();
            // One boundary a member: the exterior, or else the first interior.
            while (m.FindChildElem("gml:surfaceMember")) {
                m.IntoElem();
                if (!intoPatch())
                    return missing();
                if ((m.FindChildElem("gml:exterior") || m.FindChildElem("gml:interior")) && !readBoundary())
                    return false;
                GeoXml::OutOf(m, 4);
            }
        } else if (m.FindElem("gml:surfaceProperty")) {
            if (!intoPatch())
                return missing();
            // The exterior and every interior after it each give a ring, so
            // a polygon with holes keeps them; without an exterior, the
            // first interior.
            if (m.FindChildElem("gml:exterior")) {
                if (!readBoundary())
                    return false;
                while (m.FindChildElem("gml:interior"))
                    if (!readBoundary())
                        return false;
            } else if (m.FindChildElem("gml:interior") && !readBoundary()) {
                return false;
            }
        }
    }
    SetBoundsDirty(true);
    return true;
}

// ---- Editing -----------------------------------------------------------------------

void QlGeoRegion::AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape)
{
    DropDerivedForm();
    // The ring is not closed again.
    if (shape == QlEditType::EditParallelogram || handle < 10)
        return;
    Detail::InsertHandlePoint(m_points, m_polyCounts, handle, point);
    SetBoundsDirty(true);
}

QlGeometry* QlGeoRegion::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                          QlStyle* style)
{
    if (count != 2 || !points ||
        (shape != QlEditType::EditParallelogram && shape != QlEditType::EditRegionGuide))
        return nullptr;
    QlGeoLine* line = new QlGeoLine;
    line->AddSub(points, 2);
    if (shape == QlEditType::EditRegionGuide) {
        if (style) {
            line->SetStyle(style);
        } else {
            QlStyle guide;
            guide.SetLineColor(QlRGB(255, 0, 0));
            line->SetStyle(&guide);
        }
    }
    return line;
}

void QlGeoRegion::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape)
{
    DropDerivedForm();
    if (shape != QlEditType::EditParallelogram || count != 3 || !points || points[1] == points[2])
        return;
    // The fourth corner: the second point turned half a turn about the
    // middle of the first and the third.
    const QlPoint2D middle = QlOpLines::FindPoint(points[0], points[2], QlOpPoints::Distance(points[0], points[2]) / 2);
    QlPoint2D fourth = points[1];
    QlOpPoints::RotateAngle(middle, 180, fourth);
    QlArray<QlPoint2D> ring;
    for (const QlPoint2D& p : {points[0], points[1], points[2], fourth, points[0]})
        ring.Add(p);
    QlArray<int> sizes;
    sizes.Add(5);
    SetParts(std::move(ring), std::move(sizes));
}

bool QlGeoRegion::GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines)
{
    if (m_polyCounts.GetSize() == 0)
        return false;
    Detail::AppendPlaneParts(m_points.GetData(), m_polyCounts, lines);
    return lines.GetSize() > 0;
}

}  // namespace Qel
