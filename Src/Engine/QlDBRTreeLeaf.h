// QlDBRTreeLeaf: a leaf of the database R-tree. The trunk record holds its
// rectangle and id; its objects are an item record the dataset stores under
// the id, read on demand.
#pragma once

#include "QlDBRTreeNode.h"
#include "QlDBRTreeNodeItems.h"

namespace Qel {

class VRENGINE_API QlDBRTreeLeaf : public QlDBRTreeNode {
public:
    QlDBRTreeLeaf() = default;
    ~QlDBRTreeLeaf() override;

    int GetEntryCount() const override;
    unsigned char GetType() const override { return Leaf; }
    int GetDataSize() const override { return 24; }
    // The leaf entry of the trunk record: rectangle, then id.
    unsigned char Store(QlStream& stream) override;
    unsigned char Load(QlStream& stream) override;
    unsigned char GetAllIDs(QlArray<int>& ids) override;
    using QlDBRTreeNode::Query;
    unsigned char Query(const QlRectUInt& window, const QlRectUInt& reference, unsigned char mode,
                        unsigned int tolerance, QlArray<int>& ids, QlArray<int>& scratch1,
                        QlArray<int>& scratch2) override;

    int GetLeafID() const { return m_nLeafID; }
    void SetLeafID(int id) { m_nLeafID = id; }
    unsigned char IsLoaded() const { return m_bLoaded; }
    // The item list, made empty on first use.
    QlDBRTreeNodeItems* GetIDArray();
    // The item record; StoreMyself then releases the items.
    unsigned char LoadMyself(QlStream& stream);
    unsigned char StoreMyself(QlStream& stream);

private:
    // Reads the item record from the current tree's dataset.
    unsigned char ReadRecord();
    void ReleaseItems();

    int m_nLeafID = 1;
    QlDBRTreeNodeItems* m_pItems = nullptr;
    unsigned char m_bLoaded = 0;
};

}  // namespace Qel
