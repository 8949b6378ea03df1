/*
 * Finds the records whose bounds meet a window, from memory alone. Put appends to a list and
 * Remove takes an entry out at once or marks it dead. Walk, behind both Find methods, first lets
 * PackIfDue merge list and tree through Pack, then reads the list and descends from the root node.
 * m_slots tells where each identifier's entry lies, so a step that moves an entry must write its
 * slot too. Put and Remove do nothing until Build has set m_bBuilt.
 */
#include "QlWdbBoundsIndex.h"

#include <algorithm>
#include <cmath>

namespace Qel {

namespace {

// Pack cuts its runs by this number and Walk works out the count of leaves from it, so both must
// use the same value.
const uint32_t kFanout = 16;
// Entries the list holds before a query packs them, besides an eighth of
// the packed ones.
const size_t kListMost = 256;

}  // namespace

// Besides emptying the arrays it asks for their memory back, since a large dataset's entries would
// otherwise stay allocated until the next Build.
void QlWdbBoundsIndex::Forget()
{
    m_bBuilt = false;
    m_packed.clear();
    m_packed.shrink_to_fit();
    m_nodes.clear();
    m_nodes.shrink_to_fit();
    m_list.clear();
    m_list.shrink_to_fit();
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_nLive = m_nDead = 0;
}

void QlWdbBoundsIndex::Clear()
{
    // Forget resets the flag, so it is saved around the call. An index that was not built must
    // stay so: marked as built and empty, it would answer queries with nothing although the table
    // was not read.
    const bool built = m_bBuilt;
    Forget();
    m_bBuilt = built;
}

void QlWdbBoundsIndex::Build(QlWdbLargeArray<Entry> entries)
{
    // The flag is set before the loop because Put ignores entries while the index is not built.
    // Put also drops identifiers below 1 and bounds that are not numbers; of two entries with one
    // identifier the later stays.
    Forget();
    m_bBuilt = true;
    for (const Entry& entry : entries)
        Put(entry.id, entry.w, entry.n, entry.e, entry.s);
    Pack();
}

void QlWdbBoundsIndex::SetSlot(int id, int32_t slot)
{
    // Doubling keeps the cost of ascending identifiers low: with 10 slots, identifier 10 makes 20.
    // New slots start at -1, the mark for no entry.
    if (size_t(id) >= m_slots.size())
        m_slots.resize(std::max(size_t(id) + 1, m_slots.size() * 2), -1);
    m_slots[size_t(id)] = slot;
}

void QlWdbBoundsIndex::Put(int id, double w, double n, double e, double s)
{
    if (!m_bBuilt || id <= 0)
        return;
    // The old entry goes before the test for NaN, so a record whose new bounds are not numbers no
    // longer answers with its former ones.
    Remove(id);
    if (std::isnan(w) || std::isnan(n) || std::isnan(e) || std::isnan(s))
        return;
    // The list's size before the append is the new entry's place: place 0 is stored as -2, place 3
    // as -5, which leaves -1 free for none.
    SetSlot(id, -2 - int32_t(m_list.size()));
    m_list.push_back(Entry{w, n, e, s, id});
    ++m_nLive;
}

void QlWdbBoundsIndex::Remove(int id)
{
    if (!m_bBuilt || id <= 0 || size_t(id) >= m_slots.size())
        return;
    const int32_t slot = m_slots[size_t(id)];
    if (slot == -1)
        return;
    m_slots[size_t(id)] = -1;
    --m_nLive;
    // A packed entry keeps its place, because nodes address their children by position. The nodes
    // above keep their bounds, which may now be too wide; that costs a visit but misses no record.
    if (slot >= 0) {
        m_packed[size_t(slot)].id = 0;
        ++m_nDead;
        return;
    }
    // The list's last entry takes the place of the one removed.
    const size_t at = size_t(-2 - slot);
    // When the entry removed is itself the last, this must be skipped: writing the slot of the
    // moved entry would bring the removed identifier back.
    if (at + 1 != m_list.size()) {
        m_list[at] = m_list.back();
        m_slots[size_t(m_list[at].id)] = -2 - int32_t(at);
    }
    m_list.pop_back();
}

bool QlWdbBoundsIndex::Extent(double& w, double& n, double& e, double& s) const
{
    if (m_nLive == 0)
        return false;
    // Reads the entries one by one rather than the root node, whose bounds may still cover removed
    // entries and do not know the list.
    double west = HUGE_VAL, north = -HUGE_VAL, east = -HUGE_VAL, south = HUGE_VAL;
    const auto take = [&](const Entry& entry) {
        west = std::min(west, entry.w);
        north = std::max(north, entry.n);
        east = std::max(east, entry.e);
        south = std::min(south, entry.s);
    };
    for (const Entry& entry : m_packed)
        if (entry.id != 0)
            take(entry);
    for (const Entry& entry : m_list)
        take(entry);
    w = west, n = north, e = east, s = south;
    return true;
}

void QlWdbBoundsIndex::PackIfDue()
{
    // With 8000 live packed entries, packing comes at the 1257th list entry (256 + 1000 are
    // allowed) or at the 4257th dead one (256 + 4000).
    const size_t packed = m_packed.size() - m_nDead;
    if (m_list.size() > kListMost + packed / 8 || m_nDead > kListMost + packed / 2)
        Pack();
}

namespace {

// The place of (x, y), each 0 to 65535, along the Hilbert curve.
uint32_t HilbertIndex(uint32_t x, uint32_t y)
{
    uint32_t d = 0;
    // Goes from the highest bit to the lowest, picking one quadrant of four at each step and
    // adding the cells of the quadrants before it. For (32768, 0) the first step has rx 1 and ry
    // 0, so quadrant 3, and adds 3 * 2^30.
    for (uint32_t s = 1u << 15; s > 0; s >>= 1) {
        const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
        d += s * s * ((3 * rx) ^ ry);
        // Turns the coordinates so that the next step sees its quadrant in the curve's base
        // position. The flip also changes bits already used, which are not tested again.
        if (ry == 0) {
            if (rx == 1) {
                x = 65535 - x;
                y = 65535 - y;
            }
            std::swap(x, y);
        }
    }
    return d;
}

}  // namespace

void QlWdbBoundsIndex::Pack()
{
    QlWdbLargeArray<Entry> entries;
    entries.reserve(m_nLive);
    // Removed entries are left out here, which is what frees their places. m_nLive does not
    // change, as packing only moves entries.
    for (const Entry& entry : m_packed)
        if (entry.id != 0)
            entries.push_back(entry);
    entries.insert(entries.end(), m_list.begin(), m_list.end());
    m_list.clear();
    m_nodes.clear();
    m_nDead = 0;
    // The entries in the order of their middles along a Hilbert curve over
    // the middles' extent (an infinite or unbounded middle counts as the
    // extent's corner), then runs of kFanout.
    const auto mid = [](double a, double b) {
        // Halving before adding keeps two large finite bounds from overflowing. A middle that is
        // still not finite, as between -infinity and infinity, is taken as 0.
        const double m = a / 2 + b / 2;
        return std::isfinite(m) ? m : 0.0;
    };
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const Entry& e : entries) {
        x0 = std::min(x0, mid(e.w, e.e));
        x1 = std::max(x1, mid(e.w, e.e));
        y0 = std::min(y0, mid(e.s, e.n));
        y1 = std::max(y1, mid(e.s, e.n));
    }
    // An extent without width or height gets scale 0 instead of a division by zero, and its
    // entries share one coordinate.
    const double sx = x1 > x0 ? 65535 / (x1 - x0) : 0, sy = y1 > y0 ? 65535 / (y1 - y0) : 0;
    // Each entry's place on the curve above its index, sorted: many of them
    // by the place's two 16-bit digits, the lower first (the indices are in
    // order already).
    QlWdbLargeArray<uint64_t> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const double x = std::min(65535.0, std::max(0.0, (mid(e.w, e.e) - x0) * sx));
        const double y = std::min(65535.0, std::max(0.0, (mid(e.s, e.n) - y0) * sy));
        // The index in the low 32 bits orders equal places and leads back to the entry after
        // sorting.
        order[i] = uint64_t(HilbertIndex(uint32_t(x), uint32_t(y))) << 32 | uint32_t(i);
    }
    const size_t kFewest = 1 << 14;
    if (order.size() < kFewest) {
        std::sort(order.begin(), order.end());
    } else {
        QlWdbLargeArray<uint64_t> other(order.size());
        std::vector<size_t> start(65537);
        // The second pass sorts by the high digit and keeps the first pass's order among equals,
        // so both together sort by the whole place.
        for (const int shift : {32, 48}) {
            std::fill(start.begin(), start.end(), 0);
            for (const uint64_t key : order)
                ++start[size_t((key >> shift) & 0xFFFF) + 1];
            // Counts were entered one digit higher, so after summing start[d] is the first place
            // for digit d. For digits 2, 0, 2 digit 0 goes to place 0 and digit 2 to places 1 and
            // 2.
            for (size_t d = 1; d < start.size(); ++d)
                start[d] += start[d - 1];
            for (const uint64_t key : order)
                other[start[size_t((key >> shift) & 0xFFFF)]++] = key;
            order.swap(other);
        }
    }
    m_packed.resize(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        m_packed[i] = entries[uint32_t(order[i])];
    // Replaces the former packed and list places alike; until this is done the slots point at the
    // old layout.
    for (size_t i = 0; i < m_packed.size(); ++i)
        SetSlot(m_packed[i].id, int32_t(i));
    // The leaves over the entries, then each level over the one below.
    const auto level = [this](size_t children, bool overEntries, size_t base) {
        // base is the position of the level's first child, in m_packed for leaves and in m_nodes
        // above them. Children are read by index and the node is built apart, since push_back may
        // move m_nodes.
        for (size_t first = 0; first < children; first += kFanout) {
            Node node{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, uint32_t(base + first),
                      uint32_t(std::min<size_t>(kFanout, children - first))};
            for (uint32_t k = 0; k < node.count; ++k) {
                const size_t c = base + first + k;
                const double w = overEntries ? m_packed[c].w : m_nodes[c].w;
                const double e = overEntries ? m_packed[c].e : m_nodes[c].e;
                const double s = overEntries ? m_packed[c].s : m_nodes[c].s;
                const double n = overEntries ? m_packed[c].n : m_nodes[c].n;
                node.w = std::min(node.w, w);
                node.e = std::max(node.e, e);
                node.s = std::min(node.s, s);
                node.n = std::max(node.n, n);
            }
            m_nodes.push_back(node);
        }
    };
    if (m_packed.empty())
        return;
    level(m_packed.size(), true, 0);
    // Each round covers the level just made, until one node is left. 1000 entries give 63 leaves
    // at 0 to 62, 4 nodes at 63 to 66 and the root at 67.
    for (size_t first = 0, size = m_nodes.size(); size > 1; first += size, size = m_nodes.size() - first)
        level(size, false, first);
}

template <class Visit>
void QlWdbBoundsIndex::Walk(double left, double bottom, double right, double top, Visit&& visit)
{
    // Packing comes first because it moves entries between the list and the tree; visit must not
    // change the index while the walk runs.
    PackIfDue();
    for (const Entry& entry : m_list)
        if (Meets(entry, left, bottom, right, top))
            visit(entry);
    if (m_nodes.empty())
        return;
    // The leaves are the nodes below the first that points at nodes.
    const size_t leaves = (m_packed.size() + kFanout - 1) / kFanout;
    const auto meets = [&](const Node& node) {
        return node.w <= right && node.e >= left && node.s <= top && node.n >= bottom;
    };
    if (!meets(m_nodes.back()))
        return;
    // The nodes met and still to open; a child is tested before it is kept.
    std::vector<uint32_t> stack;
    stack.reserve(64);
    stack.push_back(uint32_t(m_nodes.size() - 1));
    while (!stack.empty()) {
        const size_t index = stack.back();
        // The reference is into m_nodes, not the stack, so pushing children below leaves it valid.
        const Node& node = m_nodes[index];
        stack.pop_back();
        if (index < leaves) {
            for (uint32_t k = 0; k < node.count; ++k) {
                const Entry& entry = m_packed[node.first + k];
                if (entry.id != 0 && Meets(entry, left, bottom, right, top))
                    visit(entry);
            }
        } else {
            for (uint32_t k = 0; k < node.count; ++k)
                if (meets(m_nodes[node.first + k]))
                    stack.push_back(node.first + k);
        }
    }
}

void QlWdbBoundsIndex::Find(double left, double bottom, double right, double top, QlWdbLargeArray<int>& ids)
{
    ids.clear();
    if (!m_bBuilt)
        return;
    Walk(left, bottom, right, top, [&](const Entry& entry) { ids.push_back(entry.id); });
    // The walk yields list entries first and then tree order, so the promised ascending order is
    // made here.
    std::sort(ids.begin(), ids.end());
}

void QlWdbBoundsIndex::Find(double left, double bottom, double right, double top, std::vector<Entry>& entries)
{
    entries.clear();
    if (!m_bBuilt)
        return;
    Walk(left, bottom, right, top, [&](const Entry& entry) { entries.push_back(entry); });
}

}  // namespace Qel
