/*
 * Indexes item rectangles in one or two R-trees and answers rectangle queries over them. With two
 * trees, items that are large for the expected density go into the second, so that they do not
 * stretch the branches holding the small ones. Create decides the split, and after that the other
 * methods treat the trees alike, skipping one that is absent. Store and Load share a leading
 * presence byte and a fixed order, first tree before second.
 */
#include "QlRTree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "QlRTreeBud.h"

namespace Qel {

namespace {

// A new root over one bud of the items.
std::unique_ptr<QlRTreeBranch> Root(std::unique_ptr<QlRTreeBud> bud)
{
    bud->CalculateBound();
    auto root = std::make_unique<QlRTreeBranch>();
    root->AddChild(std::move(bud));
    return root;
}

}  // namespace

QlRTree::QlRTree() = default;

QlRTree::~QlRTree() = default;

void QlRTree::Destroy()
{
    m_first.reset();
    m_second.reset();
}

bool QlRTree::Create(const QlArray<QlRTreeNodeItem>& items, const QlRect2D& bounds, int unit, unsigned char oneTree)
{
    // Without a positive capacity the splits would never end.
    if (items.GetSize() == 0 || unit < 1 || unit > INT_MAX / 50)
        return false;
    Destroy();
    const int capacity = unit * 50;
    const QlRTreeNodeItem* data = items.GetData();
    const int n = items.GetSize();

    if (oneTree) {
        auto bud = std::make_unique<QlRTreeBud>(items);
        for (int i = 0; i < n; ++i)
            if (data[i].bounds.IsValid())
                bud->AddIndex(i);
        m_first = Root(std::move(bud));
        // No cost records are passed here, so the splits are made in the middle.
        const bool bred = m_first->Breed(capacity, nullptr);
        m_first->GrowUp();
        return bred;
    }

    int valid = 0;
    for (int i = 0; i < n; ++i)
        valid += data[i].bounds.IsValid();
    // The thresholds are half a cell of an even r by r grid with one full bud per cell. For 10000
    // valid items and a unit of 2, the capacity is 100 and r is 10; bounds 1000 wide then give a
    // width limit of 50. With no valid item r is zero, but then nothing is compared with the
    // limits.
    const double r = std::sqrt(static_cast<double>(valid) / capacity);
    const double wide = bounds.Width() / r * 0.5, high = bounds.Height() / r * 0.5;
    auto small = std::make_unique<QlRTreeBud>(items);
    auto large = std::make_unique<QlRTreeBud>(items);
    for (int i = 0; i < n; ++i) {
        const QlRect2D& b = data[i].bounds;
        // Exceeding one limit is enough, so a long thin item counts as large; one exactly at both
        // limits stays small.
        if (b.IsValid())
            (b.Width() > wide || b.Height() > high ? large : small)->AddIndex(i);
    }
    m_first = Root(std::move(small));
    // Both roots are made even if one set is empty, so a two-tree index is stored with presence 3.
    m_second = Root(std::move(large));
    // One cost record per candidate line of the largest bud; should it not be
    // had, the middle split.
    const int lines = std::max(1, static_cast<int>(std::lround(std::sqrt(static_cast<double>(valid)))));
    std::unique_ptr<tagScanLineInfo[]> info(new (std::nothrow) tagScanLineInfo[static_cast<size_t>(lines)]);
    m_first->Breed(capacity, info.get());
    m_first->GrowUp();
    const bool bred = m_second->Breed(capacity, info.get());
    m_second->GrowUp();
    return bred;
}

bool QlRTree::Store(QlMemoryStream& stream) const
{
    long long size = 0;
    if (m_first)
        size += m_first->GetDataSize();
    if (m_second)
        size += m_second->GetDataSize();
    // The sizes are added in 64 bits and capped, so a large total cannot wrap round to a small
    // one.
    stream.Open(QlStreamStore, static_cast<unsigned int>(std::min<long long>(size, UINT_MAX)));
    const unsigned char presence = (m_first ? 1 : 0) | (m_second ? 2 : 0);
    stream << presence;
    if (m_first)
        m_first->Store(stream);
    if (m_second)
        m_second->Store(stream);
    return stream.GetStatus() == QlStreamOK;
}

bool QlRTree::Load(QlStream& stream)
{
    Destroy();
    unsigned char presence = 0;
    stream >> presence;
    // Zero is what Store writes for an index without trees, so it gives false without a warning.
    // The previous trees are gone by then.
    if (presence == 0)
        return false;
    bool ok = presence <= 3;
    if (ok && (presence & 1)) {
        m_first = std::make_unique<QlRTreeBranch>();
        ok = m_first->Load(stream);
    }
    if (ok && (presence & 2)) {
        m_second = std::make_unique<QlRTreeBranch>();
        ok = m_second->Load(stream);
    }
    if (!ok) {
        // A first tree that loaded well is dropped too if the second fails, so that queries never
        // run on half an index.
        Destroy();
        QL_LOG(LogWarning, 39141);
    }
    return ok;
}

int QlRTree::Query(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial) const
{
    // The lists are emptied once, before both trees, so the second tree's results join those of
    // the first.
    inside.SetSize(0);
    partial.SetSize(0);
    if (m_first)
        m_first->Query(rect, inside, partial);
    if (m_second)
        m_second->Query(rect, inside, partial);
    return inside.GetSize() + partial.GetSize();
}

int QlRTree::QueryKeys(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial,
                       const std::function<bool(int, QlRect2D&)>& read)
{
    inside.SetSize(0);
    partial.SetSize(0);
    if (m_first)
        m_first->QueryKeys(rect, inside, partial, read);
    if (m_second)
        m_second->QueryKeys(rect, inside, partial, read);
    return inside.GetSize() + partial.GetSize();
}

int QlRTree::Remove(int key, const QlRect2D& bounds)
{
    // Both trees are asked, because the limits that sorted the items are not kept and the item's
    // tree is unknown.
    return (m_first ? m_first->Remove(key, bounds) : 0) + (m_second ? m_second->Remove(key, bounds) : 0);
}

}  // namespace Qel
