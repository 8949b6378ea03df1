// QlWdbBoundsIndex: the bounds columns of a dataset's records with a
// geometry, kept in memory beside the table, so that a bounds query finds
// its records without reading every row.
//
// It holds the values the table holds (VnSdriW, VnSdriN, VnSdriE and
// VnSdriS of each record whose VnGeometry is not null) and answers with the
// comparisons the table's bounds condition makes. It is read from the table
// once, at the first query after it was made or forgotten, and then follows
// the changes the dataset and its recordsets make; a change it cannot
// follow (a bounds column written by a caller) forgets it.
//
// The records read or put since the last packing wait in a list that every
// query reads; the rest lie in a packed R-tree of 16 entries a node, packed
// again when the list or the removed entries grow large.
#pragma once

#include <cstddef>
#include "QlWdbPlatform.h"

#include <cstdint>
#include <vector>

namespace Qel {

class QlWdbBoundsIndex {
public:
    // A record's stored bounds: west, north, east, south.
    struct Entry {
        double w, n, e, s;
        int id;
    };

    // Whether it holds the table's bounds (false: read them first).
    bool IsBuilt() const { return m_bBuilt; }
    // Forgets every entry: to be read from the table again.
    void Forget();
    // The entries of every record with a geometry, in place of those held.
    void Build(QlWdbLargeArray<Entry> entries);
    // A record's bounds, added or changed. A record whose bounds hold a
    // value that is not a number meets no window and is not kept.
    void Put(int id, double w, double n, double e, double s);
    void Remove(int id);
    // No record is left (the index stays built when it was).
    void Clear();
    // The records with w <= right, e >= left, s <= top and n >= bottom,
    // their identifiers ascending, in place of what ids held. Nothing when
    // not built.
    void Find(double left, double bottom, double right, double top, QlWdbLargeArray<int>& ids);
    // The same, the entries themselves in no order.
    void Find(double left, double bottom, double right, double top, std::vector<Entry>& entries);
    // The records held.
    size_t GetCount() const { return m_nLive; }
    // The least west, greatest north, greatest east and least south of the
    // records held; false, nothing changed, when none is held.
    bool Extent(double& w, double& n, double& e, double& s) const;

private:
    struct Node {
        double w, e, s, n;  // least west, greatest east, least south, greatest north
        uint32_t first;     // the first child (node or entry) and their number
        uint32_t count;
    };
    static bool Meets(const Entry& entry, double left, double bottom, double right, double top)
    {
        return entry.w <= right && entry.e >= left && entry.s <= top && entry.n >= bottom;
    }
    // Packs the live entries into the tree when the list or the dead
    // entries have grown past the packed ones' share.
    void PackIfDue();
    void Pack();
    void SetSlot(int id, int32_t slot);
    template <class Visit>
    void Walk(double left, double bottom, double right, double top, Visit&& visit);

    bool m_bBuilt = false;
    // The packed entries (a removed one has id 0) and the nodes over them,
    // the leaves' level first, the root last.
    QlWdbLargeArray<Entry> m_packed;
    QlWdbLargeArray<Node> m_nodes;
    // Entries put since the last packing.
    QlWdbLargeArray<Entry> m_list;
    // Per identifier: its place in m_packed (>= 0), in m_list (-2 - place)
    // or none (-1).
    QlWdbLargeArray<int32_t> m_slots;
    size_t m_nLive = 0;
    size_t m_nDead = 0;
};

}  // namespace Qel
