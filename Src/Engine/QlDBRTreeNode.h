// QlDBRTreeNode: a node of the database R-tree, one rectangle in the tree's
// integer space. Buds live only during a build; a stored or loaded tree holds
// branches and leaves.
#pragma once

#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "VrEngineApi.h"

#include <cstdint>

namespace Qel {

class QlStream;

// One candidate cut line of a build: the summed area of the items crossing
// it and the number of items whose centre lies on its low side.
struct tagDBScanLineInfo {
    uint64_t m_nArea = 0;
    int32_t m_nCount = 0;
};

class VRENGINE_API QlDBRTreeNode {
public:
    enum NodeType : unsigned char { Bud = 0, Branch = 1, Leaf = 2 };

    QlDBRTreeNode() = default;
    QlDBRTreeNode(const QlDBRTreeNode&) = delete;
    QlDBRTreeNode& operator=(const QlDBRTreeNode&) = delete;
    virtual ~QlDBRTreeNode();

    virtual int GetEntryCount() const = 0;
    virtual unsigned char GetType() const = 0;
    virtual int GetDataSize() const = 0;
    virtual unsigned char Store(QlStream& stream);
    virtual unsigned char Load(QlStream& stream);
    virtual unsigned char GetAllIDs(QlArray<int>& ids);
    virtual unsigned char GetAllLeafIDs(QlArray<int>& ids);
    // The sampling query: window, reference, mode, tolerance, result ids.
    virtual unsigned char Query(const QlRectUInt& window, const QlRectUInt& reference, unsigned char mode,
                                unsigned int tolerance, QlArray<int>& ids, QlArray<int>& scratch1,
                                QlArray<int>& scratch2);
    // The leaf query with rectangles, leaves not above the tolerance left out.
    virtual unsigned char Query(const QlRectUInt& window, QlArray<int>& containedIds,
                                QlArray<QlRectUInt>& containedRects, QlArray<int>& partialIds,
                                QlArray<QlRectUInt>& partialRects, unsigned int tolerance);
    // The leaf query: leaves inside the window, leaves meeting it.
    virtual unsigned char Query(const QlRectUInt& window, QlArray<int>& contained, QlArray<int>& partial);
    virtual unsigned char QueryContainedByLeafID(const QlRectUInt& rect, QlArray<int>& ids);
    virtual unsigned char NeedSplit(int capacity) const;
    virtual QlDBRTreeNode* Split(int capacity);
    virtual QlDBRTreeNode* Split(int capacity, tagDBScanLineInfo* info);

    const QlRectUInt& GetBound() const { return m_rcBound; }
    void SetBound(const QlRectUInt& rect) { m_rcBound = rect; }

protected:
    QlRectUInt m_rcBound;
};

}  // namespace Qel
