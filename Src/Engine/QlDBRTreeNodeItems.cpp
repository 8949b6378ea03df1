/*
 * Writes and reads the item record of a leaf and orders a list by item size. The list passes the
 * stream to each item in turn and stops at the first failure.
 */
#include "QlDBRTreeNodeItems.h"

#include "Base/QlStream.h"

#include <algorithm>

namespace Qel {

namespace {

// The id and four coordinates of QlDBRTreeNodeItem::Store; the leaf's LoadMyself relies on the
// same size in its own check.
const unsigned int kItemBytes = 20;

unsigned int LargerSide(const QlDBRTreeNodeItem& item)
{
    const QlRectUInt rect = item.GetBound();
    return std::max(rect.Width(), rect.Height());
}

}  // namespace

unsigned char QlDBRTreeNodeItem::Store(QlStream& stream) const
{
    stream << m_nID << m_nLeft << m_nTop << m_nRight << m_nBottom;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDBRTreeNodeItem::Load(QlStream& stream)
{
    stream >> m_nID >> m_nLeft >> m_nTop >> m_nRight >> m_nBottom;
    return stream.GetStatus() == QlStreamOK;
}

QlDBRTreeNodeItems::~QlDBRTreeNodeItems() = default;

unsigned char QlDBRTreeNodeItems::Store(QlStream& stream) const
{
    const int count = m_items.GetSize();
    stream << count;
    for (int i = 0; i < count; ++i)
        if (!m_items[i].Store(stream))
            return 0;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDBRTreeNodeItems::Load(QlStream& stream)
{
    m_items.RemoveAll();
    int count = 0;
    stream >> count;
    if (stream.GetStatus() != QlStreamOK || count < 0 ||
        !stream.CanRead(static_cast<unsigned long long>(count) * kItemBytes))
        return 0;
    m_items.SetSize(count);
    for (int i = 0; i < count; ++i)
        if (!m_items[i].Load(stream)) {
            // SetSize has already filled the list with default items, so a record that breaks off
            // must not leave them behind as objects.
            m_items.RemoveAll();
            return 0;
        }
    return 1;
}

void QlDBRTreeNodeItems::Sort()
{
    // Stable, so equal sizes keep their order: 5x2, 3x3, 1x5 becomes 3x3, 5x2, 1x5. A sampling
    // leaf query looks at items from the front, so list order decides which ones it sees.
    std::stable_sort(m_items.begin(), m_items.end(), [](const QlDBRTreeNodeItem& a, const QlDBRTreeNodeItem& b) {
        return LargerSide(a) < LargerSide(b);
    });
}

QlDBRTreeOutNodeItem::~QlDBRTreeOutNodeItem() = default;

}  // namespace Qel
