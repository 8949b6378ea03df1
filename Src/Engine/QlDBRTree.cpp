/*
 * Builds, saves, loads and searches a spatial index made of up to two trunks, one for ordinary
 * objects and one for large ones. Map coordinates are converted to a 32-bit unsigned grid laid
 * over m_rcBound, and the trunks work on grid values, so the bound must be set before any
 * conversion. Create2 or Load fills the trunks; the queries convert their window and ask each
 * trunk that exists. Building, storing, loading and querying make the tree current for the thread
 * while they run.
 */
#include "QlDBRTree.h"

#include "Base/QlLogFile.h"
#include "Base/QlStream.h"
#include "QlDBRTreeBranch.h"
#include "QlDBRTreeBud.h"
#include "QlDBRTreeNodeItems.h"
#include "QlDatasetVector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace Qel {

// Returns a reference so that CurrentTree can both read and replace the slot. Each thread has its
// own, null at first.
QlDBRTree*& QlDBRTree::TreeOfThread()
{
    static thread_local QlDBRTree* tree = nullptr;
    return tree;
}

namespace {

const double kSpaceMax = 4294967295.0;

const int kMsgBadParameter = 11022;
const int kMsgLeafNotStored = 24521;
const int kMsgDamagedRecord = 24522;

// Makes a tree current on this thread for the length of one operation.
class CurrentTree {
public:
    explicit CurrentTree(QlDBRTree* tree) : m_previous(QlDBRTree::TreeOfThread()) { QlDBRTree::TreeOfThread() = tree; }
    // Puts back the tree that was current before, so an operation on one tree may run inside an
    // operation on another.
    ~CurrentTree() { QlDBRTree::TreeOfThread() = m_previous; }
    CurrentTree(const CurrentTree&) = delete;
    CurrentTree& operator=(const CurrentTree&) = delete;

private:
    QlDBRTree* m_previous;
};

bool IsPointDataset(int type)
{
    return type == QlDataset::Point || type == QlDataset::PointZ || type == 137;
}

template <class T>
int Trimmed(QlArray<T>& array)
{
    array.FreeExtra();
    return array.GetSize();
}

// The bound is calculated only after the items are set. The bud hangs under a new branch, which
// the caller then breeds.
QlDBRTreeBranch* NewTrunk(QlDBRTreeNodeItems* items, QlArray<int>* indices)
{
    QlDBRTreeBud* bud = new QlDBRTreeBud;
    bud->SetItems(indices, items);
    bud->CalculateBound();
    QlDBRTreeBranch* trunk = new QlDBRTreeBranch;
    trunk->AddChild(bud);
    return trunk;
}

}  // namespace

QlDBRTree::~QlDBRTree()
{
    Destroy();
}

// Clearing the pointers makes repeated calls harmless; the destructor, Create2 and Load all come
// through here. The bound is left alone.
void QlDBRTree::Destroy()
{
    delete m_pTrunk1;
    delete m_pTrunk2;
    m_pTrunk1 = m_pTrunk2 = nullptr;
}

int QlDBRTree::GetDataSize() const
{
    int size = 32;
    if (m_pTrunk1)
        size += m_pTrunk1->GetDataSize();
    if (m_pTrunk2)
        size += m_pTrunk2->GetDataSize();
    return size;
}

// Map units per grid step. The longer side sets it for both axes, so shapes keep their
// proportions: in a bound of 100 by 50, a y offset of 50 lands at 2147483647, half the range. An
// empty or non-finite bound gives 0, which sends every coordinate to 0.
double QlDBRTree::Scale() const
{
    const double longer = std::max(m_rcBound.Width(), m_rcBound.Height());
    return std::isfinite(longer) && longer > 0 ? longer / kSpaceMax : 0;
}

unsigned int QlDBRTree::ToSpaceValue(double offset) const
{
    const double scale = Scale();
    if (scale == 0)
        return 0;
    const double value = std::trunc(offset / scale);
    // Written as a negation so that NaN also gives 0. Together with the upper limit below it keeps
    // the cast in range, and it moves coordinates outside the bound onto its edge.
    if (!(value > 0))
        return 0;
    return value >= kSpaceMax ? 0xFFFFFFFFu : unsigned(value);
}

unsigned int QlDBRTree::ToSpaceX(double x) const
{
    return ToSpaceValue(x - m_rcBound.left);
}

unsigned int QlDBRTree::ToSpaceY(double y) const
{
    return ToSpaceValue(y - m_rcBound.bottom);
}

QlRectUInt QlDBRTree::ToSpace(const QlRect2D& rect) const
{
    return QlRectUInt(ToSpaceX(rect.left), ToSpaceY(rect.top), ToSpaceX(rect.right), ToSpaceY(rect.bottom));
}

// A length has no origin to subtract. A tolerance smaller than one grid step, or a negative one,
// becomes 0.
unsigned int QlDBRTree::ToSpaceLength(double length) const
{
    return ToSpaceValue(length);
}

unsigned char QlDBRTree::Create(QlDBRTreeNodeItems* items, const QlRect2D& bounds, unsigned int leafParameter,
                                unsigned char)
{
    return Create2(items, bounds, leafParameter);
}

// Builds the index afresh from the items. The old trunks are dropped first, so a refused parameter
// leaves an empty tree. A null item list is treated as an empty one.
unsigned char QlDBRTree::Create2(QlDBRTreeNodeItems* items, const QlRect2D& bounds, unsigned int leafParameter)
{
    CurrentTree current(this);
    Destroy();
    m_rcBound = bounds;
    m_bStoreFailed = 0;
    if (leafParameter == 0 || !m_pDataset) {
        QL_LOG(LogError, kMsgBadParameter);
        return 0;
    }
    QlDBRTreeNodeItems none;
    if (!items)
        items = &none;
    // Depends on m_rcBound having been assigned above.
    const QlRectUInt extent(0, ToSpaceY(bounds.top), ToSpaceX(bounds.right), 0);
    // The limits are worked out as doubles and capped before the casts, so a large parameter
    // cannot overflow an int. A leafParameter of 2 gives a capacity of 100 and a second limit of 4
    // * 100 * 10 = 4000.
    const double capacity = std::min(50.0 * leafParameter, double(INT_MAX));
    m_nBudCapacity = int(capacity);
    m_nLargeBudLimit = int(std::min(4.0 * capacity * std::sqrt(capacity), double(INT_MAX)));

    const int n = items->GetSize();
    unsigned char result = 1;
    if (IsPointDataset(m_pDataset->GetType())) {
        QlArray<int>* all = new QlArray<int>;
        all->SetSize(n);
        for (int i = 0; i < n; ++i)
            (*all)[i] = i;
        m_pTrunk1 = NewTrunk(items, all);
        result = m_pTrunk1->Breed(m_nBudCapacity, nullptr);
        m_pTrunk1->GrowUp();
    } else {
        // With 400 items and a capacity of 100, d is 2, and an object wider or higher than a
        // quarter of the extent counts as large. Separating these stops one big rectangle from
        // stretching the bound of a bud full of small ones. With no items d is 0, but the loop
        // that uses the limits does not run.
        const double d = std::sqrt(double(n) / double(unsigned(m_nBudCapacity)));
        const double widthLimit = extent.Width() / d * 0.5;
        const double heightLimit = extent.Height() / d * 0.5;
        QlArray<int>* small = new QlArray<int>;
        QlArray<int>* large = new QlArray<int>;
        for (int i = 0; i < n; ++i) {
            const QlRectUInt rect = items->m_items[i].GetBound();
            const bool isLarge = rect.Width() > widthLimit || rect.Height() > heightLimit;
            (isLarge ? large : small)->Add(i);
        }
        // One entry more than the rounded square root of the item count, so there is at least one
        // even without items; 10 items give 4. Both trunks breed with the same array, one after
        // the other.
        std::vector<tagDBScanLineInfo> info(size_t(n > 0 ? std::sqrt(double(n)) + 0.5 : 0) + 1);
        m_pTrunk1 = NewTrunk(items, small);
        result = m_pTrunk1->Breed(m_nBudCapacity, info.data());
        m_pTrunk1->GrowUp();
        m_pTrunk2 = NewTrunk(items, large);
        // Breed stands before the && so that the second trunk is built even when the first one
        // failed.
        result = m_pTrunk2->Breed(m_nBudCapacity, info.data()) && result;
        m_pTrunk2->GrowUp();
    }
    // The flag is cleared at the start and looked at only after all breeding. A leaf that was not
    // stored fails the call, yet the trunks stay in place.
    if (m_bStoreFailed)
        QL_LOG(LogError, kMsgLeafNotStored);
    return result && !m_bStoreFailed;
}

// Writes the four bound values, a flag byte, then the trunks that exist, first before second. Load
// reads in exactly this order, so the two must change together.
unsigned char QlDBRTree::Store(QlStream& stream)
{
    CurrentTree current(this);
    stream << m_rcBound.left << m_rcBound.top << m_rcBound.right << m_rcBound.bottom;
    // Bit 1 stands for the first trunk and bit 2 for the second: an index over points writes 1,
    // one over other objects 3.
    const unsigned char flags = (m_pTrunk1 ? 1 : 0) | (m_pTrunk2 ? 2 : 0);
    stream << flags;
    if (m_pTrunk1 && !m_pTrunk1->Store(stream))
        return 0;
    if (m_pTrunk2 && !m_pTrunk2->Store(stream))
        return 0;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDBRTree::Load(QlStream& stream)
{
    CurrentTree current(this);
    Destroy();
    QlRect2D bounds;
    unsigned char flags = 0;
    stream >> bounds.left >> bounds.top >> bounds.right >> bounds.bottom >> flags;
    // Only the two known bits may be set; a higher value marks a damaged record before a trunk is
    // created.
    bool loaded = stream.GetStatus() == QlStreamOK && flags <= 3;
    if (loaded && (flags & 1)) {
        m_pTrunk1 = new QlDBRTreeBranch;
        loaded = m_pTrunk1->Load(stream);
    }
    if (loaded && (flags & 2)) {
        m_pTrunk2 = new QlDBRTreeBranch;
        loaded = m_pTrunk2->Load(stream);
    }
    // A half-loaded trunk is discarded here, leaving an empty tree with a default bound. The bound
    // just read is taken over only when everything loaded.
    if (!loaded) {
        QL_LOG(LogError, kMsgDamagedRecord);
        Destroy();
        m_rcBound = QlRect2D();
        return 0;
    }
    m_rcBound = bounds;
    return 1;
}

// The window is handed back in grid units through converted, the same values the trunks were
// searched with.
int QlDBRTree::Query(const QlRect2D& window, QlRectUInt& converted, QlArray<int>& contained, QlArray<int>& partial)
{
    CurrentTree current(this);
    converted = ToSpace(window);
    for (QlDBRTreeBranch* trunk : {m_pTrunk1, m_pTrunk2})
        if (trunk)
            trunk->Query(converted, contained, partial);
    return Trimmed(contained) + Trimmed(partial);
}

int QlDBRTree::Query(const QlRect2D& window, QlRectUInt& converted, QlArray<int>& containedIds,
                     QlArray<QlRectUInt>& containedRects, QlArray<int>& partialIds,
                     QlArray<QlRectUInt>& partialRects, double tolerance)
{
    CurrentTree current(this);
    converted = ToSpace(window);
    const unsigned int t = ToSpaceLength(tolerance);
    for (QlDBRTreeBranch* trunk : {m_pTrunk1, m_pTrunk2})
        if (trunk)
            trunk->Query(converted, containedIds, containedRects, partialIds, partialRects, t);
    // The rectangle arrays are trimmed as well but not counted; the result is the number of ids.
    Trimmed(containedRects);
    Trimmed(partialRects);
    return Trimmed(containedIds) + Trimmed(partialIds);
}

int QlDBRTree::QueryContainedByLeafID(const QlRect2D& rect, QlArray<int>& ids)
{
    CurrentTree current(this);
    // The conversion would clamp a rectangle that reaches outside the bound to its edge and so
    // search a different area; such a rectangle gets an empty result instead.
    if (!m_rcBound.Contains(rect)) {
        ids.RemoveAll();
        return 0;
    }
    const QlRectUInt converted = ToSpace(rect);
    for (QlDBRTreeBranch* trunk : {m_pTrunk1, m_pTrunk2})
        if (trunk)
            trunk->QueryContainedByLeafID(converted, ids);
    return Trimmed(ids);
}

int QlDBRTree::Query(const QlRect2D& window, const QlRect2D& reference, unsigned char mode, double tolerance,
                     QlArray<int>& ids)
{
    CurrentTree current(this);
    // A null window returns before ids is touched, so its contents stay.
    if (window.IsNull())
        return 0;
    const QlRectUInt converted = ToSpace(window);
    // A null or empty reference is passed on as a default rectangle rather than converted, since
    // clamping could turn it into a real grid position.
    const QlRectUInt referenceRect = reference.IsNull() || reference.IsEmpty() ? QlRectUInt() : ToSpace(reference);
    const unsigned int t = ToSpaceLength(tolerance);
    QlArray<int> scratch1;
    QlArray<int> scratch2;
    for (QlDBRTreeBranch* trunk : {m_pTrunk1, m_pTrunk2})
        if (trunk)
            trunk->Query(converted, referenceRect, mode, t, ids, scratch1, scratch2);
    return Trimmed(ids);
}

// The second trunk is asked only when the first does not know the leaf.
unsigned char QlDBRTree::GetLeafBounds(int leafId, QlRectUInt& rect) const
{
    return (m_pTrunk1 && m_pTrunk1->GetLeafBounds(leafId, rect)) ||
           (m_pTrunk2 && m_pTrunk2->GetLeafBounds(leafId, rect));
}

// Covers the first trunk alone: every object of a point dataset, otherwise only those not classed
// as large.
void QlDBRTree::GetAllLeafBounds(QlArray<QlRectUInt>& rects) const
{
    if (m_pTrunk1)
        m_pTrunk1->GetAllLeafBounds(rects);
}

// The counterpart for large objects; it adds nothing for a tree built over points, which has no
// second trunk.
void QlDBRTree::GetAllLeafBounds2(QlArray<QlRectUInt>& rects) const
{
    if (m_pTrunk2)
        m_pTrunk2->GetAllLeafBounds(rects);
}

}  // namespace Qel
