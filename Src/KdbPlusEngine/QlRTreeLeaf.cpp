/*
 * Holds an R-tree leaf's keys and moves them to and from a stream. Load expects the order Store
 * writes: the bounds, the count, the keys. Query tests no bounds and hands every key on as
 * partial, while the kept bounds follow the keys only through RemoveKey and SetKeyBounds.
 */
#include "QlRTreeLeaf.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "Base/QlStream.h"

namespace Qel {

QlRTreeLeaf::~QlRTreeLeaf() = default;

int QlRTreeLeaf::GetDataSize() const
{
    // The 32 is the bounds' four doubles: 10 keys give 72. Summing in 64 bits lets a huge count
    // clamp at INT_MAX instead of overflowing.
    const long long size = 32 + 4ll * m_keys.GetSize();
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

bool QlRTreeLeaf::Store(QlStream& stream) const
{
    QlRTreeNode::Store(stream);
    stream << static_cast<unsigned int>(m_keys.GetSize());
    stream.Save(m_keys.GetData(), static_cast<unsigned int>(m_keys.GetSize()));
    return stream.GetStatus() == QlStreamOK;
}

bool QlRTreeLeaf::Load(QlStream& stream)
{
    m_keys.RemoveAll();
    m_keyBounds.clear();
    // -1 is a head that failed, 0 an empty leaf read well.
    const int count = LoadHead(stream, 4);
    if (count <= 0)
        return count == 0;
    m_keys.SetSize(count);
    stream.Load(m_keys.GetData(), static_cast<unsigned int>(count));
    if (stream.GetStatus() != QlStreamOK) {
        m_keys.RemoveAll();
        return false;
    }
    return true;
}

bool QlRTreeLeaf::GetAllIDs(QlArray<int>& ids) const
{
    ids.Append(m_keys);
    return true;
}

bool QlRTreeLeaf::Query(const QlRect2D&, QlArray<int>&, QlArray<int>& partial) const
{
    partial.Append(m_keys);
    return true;
}

int QlRTreeLeaf::RemoveKey(int key)
{
    int* keys = m_keys.GetData();
    const int n = m_keys.GetSize();
    if (!HasKeyBounds()) {
        m_keyBounds.clear();
        const int kept = static_cast<int>(std::remove(keys, keys + n, key) - keys);
        m_keys.SetSize(kept);
        return n - kept;
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (keys[i] == key)
            continue;
        // Keys and bounds move in step: 5, 7, 5 less 5 keeps 7 with the second bounds.
        keys[kept] = keys[i];
        m_keyBounds[size_t(kept)] = m_keyBounds[size_t(i)];
        ++kept;
    }
    m_keys.SetSize(kept);
    m_keyBounds.resize(size_t(kept));
    return n - kept;
}

void QlRTreeLeaf::SetKeyBounds(std::vector<QlRect2D> bounds)
{
    m_keyBounds = std::move(bounds);
    if (m_keyBounds.size() != size_t(m_keys.GetSize()))
        m_keyBounds.clear();
}

}  // namespace Qel
