// QlQTreeManager: the quad-tree key index.
//
// Every object gets one integer, its cell key: the key of the smallest cell
// of a fixed quad-tree (up to 14 levels below the root) over the entire
// bounds that contains the object's bounds; 0 for "outside". A key encodes
// the cell's position and level; the keys of a cell and of everything below
// it form one contiguous range. Rectangle queries split the stored
// identifiers into those that certainly lie inside and those that may meet
// the query; BuildFilter writes the same query as an SQL condition on the
// key column "VnTreeIndex".
#pragma once

#include <memory>

#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlPoint2D.h"
#include "QlQTree.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class QlMemoryStream;

class VRALGORITHM_API QlQTreeManager {
public:
    QlQTreeManager() = default;
    // Copies are deep and hold no query in progress.
    QlQTreeManager(const QlQTreeManager& other);
    QlQTreeManager& operator=(const QlQTreeManager& other);
    virtual ~QlQTreeManager();

    bool Create(int depth) { return m_tree.Create(depth); }
    void Add(int key, unsigned id) { m_tree.Add(key, id); }
    void Delete(int key) { m_tree.Delete(key); }
    void Delete(int key, unsigned id) { m_tree.Delete(key, id); }
    // Empties the tree and ends any query.
    void Delete();
    int GetKeyNum() const { return m_tree.GetKeyCount(); }
    bool IsEmpty() const { return m_tree.IsEmpty(); }
    int GetDataSize() const { return m_tree.GetDataSize(); }

    void SetEntireBounds(QlRect2D bounds) { m_bounds = bounds; }
    QlRect2D GetEntireBounds() const { return m_bounds; }

    int GetIndex(const QlPoint2D& p);
    int GetIndex(QlRect2D r);
    // The cell rectangle of a key (a half-level key: of its cell parent).
    bool GetRect(int key, QlRect2D& rect);

    // Appends the identifiers whose cells lie inside rect to certain and
    // those that may meet it to maybe; true when the two hold anything.
    bool Query(const QlRect2D& rect, QlArray<int>& certain, QlArray<int>& maybe);

    // Opens stream for storing and writes bounds and tree; true.
    bool Store(QlMemoryStream& stream);
    // Reads bounds and tree from the current position; a corrupt form fails
    // and leaves the index empty.
    bool Load(QlMemoryStream& stream);

protected:
    QlString BuildFilter(const QlRect2D& rect);

    void PrepareGetKeys(QlRect2D rect, int levelsBelow, int finestLevel);
    bool CertainKeysMoveFirst();
    bool GetNextCertainKey(unsigned& id);
    bool MaybeKeysMoveFirst();
    bool GetNextMaybeKey(unsigned& id);
    bool GetNextHoldKey(unsigned& id);

private:
    // A walk over the slot ranges of a list of cells.
    struct CellWalk {
        std::unique_ptr<QlArray<int>> cells;
        int cell = 0;
        int slot = -1;
        int lower = 0;
        int upper = 0;
        const QlArray<int>* list = nullptr;
        int item = 0;
    };

    int GetParent(int key);
    bool GetLayer(int key, int& layer);
    bool GetIndexRange(int key, int& low, int& high);
    QlRect2D GetNextRect(int key, int layer, int cell, QlRect2D cellRect);
    // Classifies a cell against the sides that cut it (left, top, right,
    // bottom; cuts tells which are present).
    void GetInnerIndex(int key, const QlRect2D& cell, int stopLayer, const double* sides, const bool* cuts,
                       QlArray<int>* hold, QlArray<int>* maybe, QlArray<int>* certain);
    // Judges the four children of a cell side by side.
    void ClassifyChildren(int key, const QlRect2D& cell, int stopLayer, const double* sides, const bool* cuts,
                          QlArray<int>* hold, QlArray<int>* maybe, QlArray<int>* certain);
    bool GetIndexPro(int key, int& lower, int& upper);
    void GetNextIndex(bool down, int& bit, int& key);

    bool MoveFirst(CellWalk& walk);
    bool NextInWalk(CellWalk& walk, unsigned& id);
    bool StartCell(CellWalk& walk);
    void AppendPart(QlString& text, const QlRect2D& part, QlArray<int>& ancestors, int key);
    void EndQuery();

    QlRect2D m_bounds;
    QlQTree m_tree;
    CellWalk m_certain;
    CellWalk m_maybe;
    std::unique_ptr<QlArray<int>> m_hold;
    int m_holdPos = 0;
    QlArray<int> m_holdIds;
    int m_holdIdPos = 0;
    bool m_holdRunning = false;
};

}  // namespace Qel
