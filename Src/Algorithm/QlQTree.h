// QlQTree: the slot table of the quad-tree key index.
//
// Every cell key maps to a slot number (cells down to the tree's depth one to
// one, finer cells onto their ancestor at that depth); a slot holds the list
// of object identifiers stored under it. Slot numbers keep the in-order
// structure of the keys, so the slots of a cell's subtree form one range.
// Only slots holding a list take memory. Queries read the slots through a
// sorted array of them, made again after the slots change.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "Base/QlArray.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class QlMemoryStream;

class VRALGORITHM_API QlQTree {
public:
    QlQTree() = default;
    // Copies are deep: every list is copied.
    QlQTree(const QlQTree& other);
    QlQTree& operator=(const QlQTree& other);
    ~QlQTree();

    // False for a depth outside 0..14; otherwise an empty table of that depth.
    bool Create(int depth);
    // False without a table, for a half-level key and for a key without a slot.
    bool Add(int key, unsigned id);
    // Removes the first id of the key's slot.
    void Delete(int key, unsigned id);
    // Drops the key's slot list.
    void Delete(int key);
    // Frees everything; key count and depth become -1.
    void Delete();

    // The list of a slot number, or null.
    QlArray<int>* GetKeys(int slot);
    // Appends the list of the key's slot.
    void GetKeys(int key, QlArray<int>& out);
    // The exclusive slot bounds of the key's subtree.
    void GetIndexBound(int key, int& lower, int& upper) const;
    // True for 0 and a cell key; a half-level key becomes the key beside it (false).
    bool Check(int& key);
    // Keeps the first key of each group of keys sharing one slot.
    bool Convert(QlArray<int>* keys);

    int GetIndexNumber() const;
    int GetKeyCount() const { return m_keyCount; }
    int GetDeepth() const { return m_depth + 1; }
    bool IsEmpty() const { return !m_hasTable || m_keyCount < 0 || m_depth < 0; }
    // The byte size used to pre-size a stream.
    int GetDataSize() const;

    bool Store(QlMemoryStream& stream);
    // A corrupt form (depth, slot number, duplicate slot, counts) fails and
    // leaves the tree empty.
    bool Load(QlMemoryStream& stream, int& flag);

private:
    friend class QlQTreeManager;

    bool Convert(int key, int& slot) const;
    // The smallest slot holding a list that lies in (after, upper) with its
    // list; -1 and null if none.
    int NextSlot(int after, int upper, const QlArray<int>** list = nullptr) const;
    // Slot-number binary parent; 0 for none.
    int SlotParent(int slot) const;
    // False when no slot of the key's subtree holds a list.
    bool HasSlotsUnder(int key) const;
    // The position of slot in the sorted slots, or -1.
    int Find(int slot) const;
    // The position of the first sorted slot above slot.
    size_t After(int slot) const;
    void Index() const;
    void GetAllKeys(int key, QlArray<int>& out, bool byCells);
    void AppendSlot(int slot, QlArray<int>& out) const;

    int m_keyCount = -1;
    int m_depth = -1;
    bool m_hasTable = false;
    std::map<int, std::unique_ptr<QlArray<int>>> m_slots;
    // The slots holding lists, ascending, with their lists; valid while
    // m_indexed.
    mutable std::vector<int> m_sorted;
    mutable std::vector<const QlArray<int>*> m_lists;
    mutable bool m_indexed = false;
    mutable size_t m_hint = 0;   // the position found last
};

}  // namespace Qel
