/*
 * Answers queries on one leaf by reading its item record from the dataset of the thread's current
 * tree when the items are needed. Query keeps the items for later calls and notes the attempt in
 * m_bLoaded, while GetAllIDs tries a fresh read, hands out the ids and drops the list. Store and
 * Load move just the rectangle and the id; StoreMyself and LoadMyself move the items. A tree with
 * a dataset must be current on the thread before the first read.
 */
#include "QlDBRTreeLeaf.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "QlDBRTree.h"
#include "QlDatasetVector.h"

#include <algorithm>
#include <vector>

namespace Qel {

namespace {

// Sampling takes about this many objects over the reference area.
const double kSampleObjects = 15000.0;

const int kMsgDamagedRecord = 24522;

bool IsPointDataset(const QlDatasetVector* dataset)
{
    const int type = dataset->GetType();
    return type == QlDataset::Point || type == QlDataset::PointZ || type == 137;
}

// With tolerance 0 every item counts; above it, those whose larger side exceeds it.
bool IsLarge(const QlRectUInt& rect, unsigned int tolerance)
{
    return tolerance == 0 || std::max(rect.Width(), rect.Height()) > tolerance;
}

}  // namespace

QlDBRTreeLeaf::~QlDBRTreeLeaf()
{
    ReleaseItems();
}

int QlDBRTreeLeaf::GetEntryCount() const
{
    return m_pItems ? m_pItems->GetSize() : 0;
}

unsigned char QlDBRTreeLeaf::Store(QlStream& stream)
{
    if (!QlDBRTreeNode::Store(stream))
        return 0;
    stream << m_nLeafID;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDBRTreeLeaf::Load(QlStream& stream)
{
    // The items and the loaded mark belong to the previous id, so both are dropped before another
    // id is read in.
    ReleaseItems();
    m_bLoaded = 0;
    if (!QlDBRTreeNode::Load(stream))
        return 0;
    stream >> m_nLeafID;
    return stream.GetStatus() == QlStreamOK;
}

QlDBRTreeNodeItems* QlDBRTreeLeaf::GetIDArray()
{
    if (!m_pItems)
        m_pItems = new QlDBRTreeNodeItems;
    return m_pItems;
}

void QlDBRTreeLeaf::ReleaseItems()
{
    delete m_pItems;
    m_pItems = nullptr;
}

unsigned char QlDBRTreeLeaf::LoadMyself(QlStream& stream)
{
    int count = 0;
    stream >> count;
    // The count is checked against the bytes left before memory is taken for it: a count of 3
    // needs 60 bytes. The wider type keeps a large count from overflowing the product.
    if (stream.GetStatus() != QlStreamOK || count < 0 || !stream.CanRead(static_cast<unsigned long long>(count) * 20)) {
        ReleaseItems();
        return 0;
    }
    // An empty record is a success that makes no list, so m_pItems can still be null after a good
    // read.
    if (count < 1)
        return 1;
    QlArray<QlDBRTreeNodeItem>& items = GetIDArray()->m_items;
    items.SetSize(count);
    for (int i = 0; i < count; ++i)
        if (!items[i].Load(stream)) {
            ReleaseItems();
            return 0;
        }
    return 1;
}

unsigned char QlDBRTreeLeaf::StoreMyself(QlStream& stream)
{
    if (!m_pItems)
        return 0;
    const unsigned char stored = m_pItems->Store(stream);
    ReleaseItems();
    return stored;
}

unsigned char QlDBRTreeLeaf::ReadRecord()
{
    QlDBRTree* tree = QlDBRTree::TreeOfThread();
    QlDatasetVector* dataset = tree ? tree->GetVector() : nullptr;
    if (!dataset)
        return 0;
    QlMemoryStream record;
    if (!record.Open(QlStreamStore, 256))
        return 0;
    const int size = dataset->LoadRTreeLeaf(m_nLeafID, record);
    if (size <= 0 || record.GetStatus() != QlStreamOK || !record.GetData())
        return 0;
    // The smaller of the returned size and the stream position counts: with a size of 100 and a
    // position of 84 the copy holds 84 bytes.
    std::vector<unsigned char> bytes(record.GetData(), record.GetData() + std::min<unsigned long long>(
                                                                             unsigned(size), record.GetPosition()));
    QlMemoryStream reader;
    if (bytes.empty() || !reader.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data()))
        return 0;
    if (LoadMyself(reader))
        return 1;
    // Once per read of a damaged record: a sampling query reads a leaf once.
    QL_LOG(LogError, kMsgDamagedRecord);
    return 0;
}

unsigned char QlDBRTreeLeaf::GetAllIDs(QlArray<int>& ids)
{
    // The result is not tested because m_pItems decides below: items already held still serve when
    // no dataset or record is at hand.
    ReadRecord();
    // The items are released, so a later sampling query reads them again.
    m_bLoaded = 0;
    if (!m_pItems)
        return 0;
    for (const QlDBRTreeNodeItem& item : m_pItems->m_items)
        ids.Add(item.m_nID);
    ReleaseItems();
    return 1;
}

unsigned char QlDBRTreeLeaf::Query(const QlRectUInt& window, const QlRectUInt& reference, unsigned char mode,
                                   unsigned int tolerance, QlArray<int>& ids, QlArray<int>&, QlArray<int>&)
{
    if (!m_pItems && !m_bLoaded) {
        ReadRecord();
        // Set even when the read failed or gave no items, so that an empty or damaged leaf is not
        // read again by every query.
        m_bLoaded = 1;
    }
    if (!m_pItems)
        return 0;
    const QlArray<QlDBRTreeNodeItem>& items = m_pItems->m_items;
    const bool inside = window.Contain(m_rcBound);
    int count = items.GetSize();
    if (mode != 0) {
        const QlRectUInt& ref = reference.IsRectNull() ? window : reference;
        const double ratio = (double(m_rcBound.Height()) / double(ref.Height())) *
                             (double(m_rcBound.Width()) / double(ref.Width()));
        // A leaf half as wide and half as high as the reference has a ratio of 0.25, so k is 3750
        // and a leaf of 5000 items looks at the first 3750. Infinity and NaN from a zero extent
        // fail the test below and never reach the cast.
        const double k = ratio * kSampleObjects;
        // A reference without extent, or a share that rounds to nothing, takes every item.
        if (k >= 1.0 && k < double(count))
            count = int(k);
        const QlDBRTree* tree = QlDBRTree::TreeOfThread();
        // Sampled points are taken by count alone, without the window or tolerance test; with mode
        // 0 they go through the loop below like other items.
        if (tree && tree->GetVector() && IsPointDataset(tree->GetVector())) {
            for (int i = 0; i < count; ++i)
                ids.Add(items[i].m_nID);
            return 1;
        }
    }
    // The count limits the items looked at, not the ids returned: an item that fails the test is
    // not replaced by a later one.
    for (int i = 0; i < count; ++i) {
        const QlRectUInt rect = items[i].GetBound();
        if (IsLarge(rect, tolerance) && (inside || window.IsIntersect(rect)))
            ids.Add(items[i].m_nID);
    }
    return 1;
}

}  // namespace Qel
