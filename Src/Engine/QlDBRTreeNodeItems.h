// QlDBRTreeNodeItems: the objects of a database R-tree leaf, each an object id
// with its rectangle in the tree's integer space; the list is also the item
// record a leaf stores.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "VrEngineApi.h"

namespace Qel {

class QlStream;

// A value type: copied freely, never deleted through a base pointer.
class VRENGINE_API QlDBRTreeNodeItem {
public:
    int m_nID = 0;
    unsigned int m_nLeft = 0;
    unsigned int m_nTop = 0;
    unsigned int m_nRight = 0;
    unsigned int m_nBottom = 0;

    QlDBRTreeNodeItem() = default;
    QlDBRTreeNodeItem(int id, const QlRectUInt& rect)
        : m_nID(id), m_nLeft(rect.left), m_nTop(rect.top), m_nRight(rect.right), m_nBottom(rect.bottom)
    {
    }
    QlDBRTreeNodeItem(const QlDBRTreeNodeItem&) = default;
    QlDBRTreeNodeItem& operator=(const QlDBRTreeNodeItem&) = default;

    // Id then left, top, right, bottom: 20 bytes.
    virtual unsigned char Store(QlStream& stream) const;
    virtual unsigned char Load(QlStream& stream);

    QlRectUInt GetBound() const { return QlRectUInt(m_nLeft, m_nTop, m_nRight, m_nBottom); }
};

class VRENGINE_API QlDBRTreeNodeItems {
public:
    QlDBRTreeNodeItems() = default;
    QlDBRTreeNodeItems(const QlDBRTreeNodeItems&) = default;
    QlDBRTreeNodeItems& operator=(const QlDBRTreeNodeItems&) = default;
    virtual ~QlDBRTreeNodeItems();

    // The item record: the count, then 20 bytes per item. Load refuses a
    // negative count or one the bytes left cannot hold, with an empty list.
    virtual unsigned char Store(QlStream& stream) const;
    virtual unsigned char Load(QlStream& stream);

    int GetSize() const { return m_items.GetSize(); }
    // By the larger of width and height, smallest first.
    void Sort();

    QlArray<QlDBRTreeNodeItem> m_items;
};

// An object id with a rectangle in map units; it has no stored form.
class VRENGINE_API QlDBRTreeOutNodeItem {
public:
    int m_nID = 0;
    QlRect2D m_rcBound;

    virtual ~QlDBRTreeOutNodeItem();
    virtual unsigned char Store(QlStream&) const { return 1; }
    virtual unsigned char Load(QlStream&) { return 1; }
};

}  // namespace Qel
