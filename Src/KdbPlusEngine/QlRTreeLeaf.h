// QlRTreeLeaf: a node of the R-tree holding the keys of its objects.
#pragma once

#include <vector>

#include "QlRTreeNode.h"

namespace Qel {

class QlRTreeLeaf : public QlRTreeNode {
public:
    QlRTreeLeaf() = default;
    ~QlRTreeLeaf() override;

    int GetEntryCount() const override { return m_keys.GetSize(); }
    unsigned char GetType() const override { return Leaf; }
    int GetDataSize() const override;
    // Bounds, u32 key count, the keys as i32.
    bool Store(QlStream& stream) const override;
    // A count of 0 or below leaves the leaf empty; a count beyond the bytes
    // left fails before anything is allocated.
    bool Load(QlStream& stream) override;
    bool GetAllIDs(QlArray<int>& ids) const override;
    // Every key goes to partial.
    bool Query(const QlRect2D& rect, QlArray<int>& inside, QlArray<int>& partial) const override;

    // Drops every copy of key (and its kept bounds); returns how many there
    // were.
    int RemoveKey(int key);

    // The bounds of the keys, one per key in their order, once known: kept
    // in memory, not in the stored form (a loaded leaf has none).
    bool HasKeyBounds() const { return m_keys.GetSize() > 0 && m_keyBounds.size() == size_t(m_keys.GetSize()); }
    const std::vector<QlRect2D>& GetKeyBounds() const { return m_keyBounds; }
    // Kept when there is one per key; otherwise none are kept.
    void SetKeyBounds(std::vector<QlRect2D> bounds);

    const QlArray<int>& GetKeys() const { return m_keys; }
    QlArray<int>& GetKeys() { return m_keys; }

private:
    QlArray<int> m_keys;
    std::vector<QlRect2D> m_keyBounds;
};

}  // namespace Qel
