// QlDBRTree: the R-tree a database provider keeps for a vector dataset. Nodes
// compare 32-bit integer rectangles of a space derived from the tree's map
// bounds; the trunk record (id 0) and one item record per leaf (ids from 512)
// are stored through the dataset.
#pragma once

#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRectUInt.h"
#include "Base/QlArray.h"
#include "VrEngineApi.h"

namespace Qel {

class QlStream;
class QlDatasetVector;
class QlDBRTreeBranch;
class QlDBRTreeNodeItems;

class VRENGINE_API QlDBRTree {
public:
    QlDBRTree() = default;
    QlDBRTree(const QlDBRTree&) = delete;
    QlDBRTree& operator=(const QlDBRTree&) = delete;
    virtual ~QlDBRTree();

    void Destroy();
    void SetVector(QlDatasetVector* dataset) { m_pDataset = dataset; }
    QlDatasetVector* GetVector() const { return m_pDataset; }
    const QlRect2D& GetBound() const { return m_rcBound; }
    // The bounds whose integer space ToSpace converts into, set before the
    // items of a build are converted (Create2 sets them again).
    void SetBound(const QlRect2D& bounds) { m_rcBound = bounds; }
    int GetDataSize() const;
    int GetNextLeafID() { return m_nNextLeafID++; }
    int GetBudCapacity() const { return m_nBudCapacity; }
    int GetLargeBudLimit() const { return m_nLargeBudLimit; }
    QlDBRTreeBranch* GetTrunk1() const { return m_pTrunk1; }
    QlDBRTreeBranch* GetTrunk2() const { return m_pTrunk2; }

    // Builds the tree anew from items whose rectangles are in the integer
    // space of the bounds, storing each leaf's item record as it is made.
    // False (logged) for a leaf parameter of 0, no dataset, or a leaf not
    // stored.
    unsigned char Create2(QlDBRTreeNodeItems* items, const QlRect2D& bounds, unsigned int leafParameter);
    unsigned char Create(QlDBRTreeNodeItems* items, const QlRect2D& bounds, unsigned int leafParameter,
                         unsigned char);
    unsigned char BalanceRTree(QlDBRTreeNodeItems*, const QlRect2D&, unsigned char) { return 1; }

    // The trunk record. Load refuses damaged bytes with false (logged) and
    // an empty tree.
    unsigned char Store(QlStream& stream);
    unsigned char Load(QlStream& stream);

    // Leaves inside the window, and leaves meeting it without lying inside.
    int Query(const QlRect2D& window, QlRectUInt& converted, QlArray<int>& contained, QlArray<int>& partial);
    // The same with each leaf's rectangle; leaves not above the tolerance are
    // left out (none at tolerance 0).
    int Query(const QlRect2D& window, QlRectUInt& converted, QlArray<int>& containedIds,
              QlArray<QlRectUInt>& containedRects, QlArray<int>& partialIds, QlArray<QlRectUInt>& partialRects,
              double tolerance);
    // The leaves whose rectangles contain the rectangle.
    int QueryContainedByLeafID(const QlRect2D& rect, QlArray<int>& ids);
    // Object ids of the window: mode 0 every one meeting it (above the
    // tolerance), other modes a sample bounded by the leaves' share of the
    // reference area.
    int Query(const QlRect2D& window, const QlRect2D& reference, unsigned char mode, double tolerance,
              QlArray<int>& ids);
    unsigned char GetLeafBounds(int leafId, QlRectUInt& rect) const;
    void GetAllLeafBounds(QlArray<QlRectUInt>& rects) const;
    void GetAllLeafBounds2(QlArray<QlRectUInt>& rects) const;
    unsigned char Delete(const QlRectUInt&, int) { return 0; }

    // Map units to the integer space, clamped to 0 ... 4294967295; every
    // point is 0 when the bounds have no extent.
    unsigned int ToSpaceX(double x) const;
    unsigned int ToSpaceY(double y) const;
    QlRectUInt ToSpace(const QlRect2D& rect) const;
    unsigned int ToSpaceLength(double length) const;

    // Called by the nodes: a leaf record the build could not store.
    void SetStoreFailed() { m_bStoreFailed = 1; }

    // The tree whose operation is under way on this thread (kept behind a
    // function: a thread-local variable cannot be exported like other data).
    static QlDBRTree*& TreeOfThread();

private:
    double Scale() const;
    unsigned int ToSpaceValue(double offset) const;

    QlDBRTreeBranch* m_pTrunk1 = nullptr;
    QlDBRTreeBranch* m_pTrunk2 = nullptr;
    int m_nNextLeafID = 512;
    QlDatasetVector* m_pDataset = nullptr;
    QlRect2D m_rcBound;
    int m_nBudCapacity = 0;
    int m_nLargeBudLimit = 0;
    unsigned char m_bStoreFailed = 0;
};

}  // namespace Qel
