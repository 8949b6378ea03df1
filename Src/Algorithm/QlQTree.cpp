/*
 * Keeps lists of object identifiers in a sparse table, one list per slot, with Convert turning a
 * quad-tree cell key into its slot. Changes go to the ordered map m_slots, while range queries go
 * through After, which has Index rebuild a flat sorted copy whenever m_indexed is false. That copy
 * holds raw pointers to the lists, so code that adds or removes a slot must clear the flag. Add
 * needs a table made by Create or Load first. Const queries still write the copy and the hint, so
 * parallel readers need a lock.
 */
#include "QlQTree.h"

#include <algorithm>

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"

namespace Qel {

namespace {

const int MaxDepth = 14;
// Equals GetIndexNumber at depth 14, (1 << 29) - 1: at that depth Convert shifts by 0 and cell
// keys are their own slots.
const int MaxKey = 0x1FFFFFFF;

int TrailingZeros(unsigned v) { return v == 0 ? 32 : __builtin_ctz(v); }

}  // namespace

QlQTree::QlQTree(const QlQTree& other) { *this = other; }

QlQTree& QlQTree::operator=(const QlQTree& other)
{
    if (this == &other)
        return *this;
    Delete();
    m_keyCount = other.m_keyCount;
    m_depth = other.m_depth;
    m_hasTable = other.m_hasTable;
    // The sorted copy is not taken over, as its pointers lead to the other tree's lists.
    m_indexed = false;
    for (const auto& slot : other.m_slots)
        m_slots.emplace(slot.first, std::make_unique<QlArray<int>>(*slot.second));
    return *this;
}

QlQTree::~QlQTree() { Delete(); }

bool QlQTree::Create(int depth)
{
    if (static_cast<unsigned>(depth) > MaxDepth)
        return false;
    Delete();
    m_depth = depth;
    m_hasTable = true;
    m_keyCount = 0;
    return true;
}

int QlQTree::GetIndexNumber() const
{
    if (m_depth < 0 || m_depth > 15)
        return 0;
    // Depth 1 gives (1 << 3) - 1 = 7 slots, numbered from 1; slot 0 comes on top of these.
    return static_cast<int>((1u << (2 * m_depth + 1)) - 1);
}

bool QlQTree::Check(int& key)
{
    const int t = TrailingZeros(static_cast<unsigned>(key));
    if (key == 0 || (t % 2 == 0 && t <= 28))
        return true;
    // Key 8 has t = 3 and becomes 8 + 4 = 12, a cell key with t = 2.
    if (t % 2 == 1 && t < 30)
        key = static_cast<int>(static_cast<unsigned>(key) + (1u << (t - 1)));
    return false;
}

bool QlQTree::Convert(int key, int& slot) const
{
    if (m_depth < 1 || m_depth > MaxDepth || key < 0 || key > MaxKey)
        return false;
    if (key == 0) {
        slot = 0;
        return true;
    }
    // Depth d drops the lowest 28 - 2d bits, and a nonzero remainder sets bit 0 so that a finer
    // key falls into its leaf cell. At depth 13, key 9 gives 9 >> 2 = 2, then 2 | 1 = 3.
    const int s = 28 - 2 * m_depth;
    int v = key >> s;
    if (key & ((1 << s) - 1))
        v |= 1;
    const int t = TrailingZeros(static_cast<unsigned>(v));
    if (t % 2 == 1 && t < 30)
        v += 1 << (t - 1);
    slot = v;
    return true;
}

bool QlQTree::Add(int key, unsigned id)
{
    if (!m_hasTable)
        return false;
    int checked = key;
    if (!Check(checked))
        return false;
    int slot = 0;
    if (!Convert(key, slot) || slot < 0 || slot > GetIndexNumber())
        return false;
    auto& list = m_slots[slot];
    // A list that merely grows keeps its address, so only a new slot outdates the sorted copy.
    if (!list) {
        list = std::make_unique<QlArray<int>>();
        m_indexed = false;
    }
    list->Add(static_cast<int>(id));
    ++m_keyCount;
    return true;
}

void QlQTree::Delete(int key, unsigned id)
{
    int slot = 0;
    if (!Convert(key, slot))
        return;
    const auto it = m_slots.find(slot);
    if (it == m_slots.end())
        return;
    QlArray<int>& list = *it->second;
    for (int i = 0; i < list.GetSize(); ++i) {
        if (list[i] == static_cast<int>(id)) {
            list.RemoveAt(i);
            --m_keyCount;
            break;
        }
    }
    // Without this, HasSlotsUnder would still report a subtree whose last identifier is gone.
    if (list.GetSize() == 0) {
        m_slots.erase(it);
        m_indexed = false;
    }
}

void QlQTree::Delete(int key)
{
    int slot = 0;
    if (!Convert(key, slot))
        return;
    const auto it = m_slots.find(slot);
    if (it == m_slots.end())
        return;
    m_keyCount -= it->second->GetSize();
    m_slots.erase(it);
    m_indexed = false;
}

void QlQTree::Delete()
{
    m_slots.clear();
    m_indexed = false;
    m_hasTable = false;
    m_keyCount = -1;
    m_depth = -1;
}

void QlQTree::Index() const
{
    if (m_indexed)
        return;
    m_sorted.clear();
    m_lists.clear();
    m_sorted.reserve(m_slots.size());
    m_lists.reserve(m_slots.size());
    for (const auto& slot : m_slots) {
        m_sorted.push_back(slot.first);
        m_lists.push_back(slot.second.get());
    }
    m_hint = 0;
    m_indexed = true;
}

size_t QlQTree::After(int slot) const
{
    Index();
    // Queries look up slots mostly in ascending order: the search starts
    // from the position found last and widens from there.
    const size_t n = m_sorted.size();
    size_t lo = 0, hi = n;   // the answer lies in [lo, hi]
    const size_t h = m_hint < n ? m_hint : 0;
    // With sorted slots 3, 8, 12, 20, 31, hint 0 and slot 13, lo goes to 1 and then 2, step 2
    // finds 20 at index 3, and the search over [2, 3) returns 3.
    if (n > 0 && m_sorted[h] <= slot) {
        lo = h + 1;
        for (size_t step = 1; lo + step <= n; step *= 2) {
            if (m_sorted[lo + step - 1] > slot) {
                hi = lo + step - 1;
                break;
            }
            lo += step;
        }
    } else if (n > 0) {
        hi = h;
        for (size_t step = 1; step <= hi; step *= 2) {
            if (m_sorted[hi - step] <= slot) {
                lo = hi - step + 1;
                break;
            }
            hi -= step;
        }
    }
    const size_t at = static_cast<size_t>(std::upper_bound(m_sorted.begin() + static_cast<std::ptrdiff_t>(lo),
                                                           m_sorted.begin() + static_cast<std::ptrdiff_t>(hi), slot) -
                                          m_sorted.begin());
    if (at < n)
        m_hint = at;
    return at;
}

int QlQTree::Find(int slot) const
{
    const size_t at = After(slot - 1);
    return at < m_sorted.size() && m_sorted[at] == slot ? static_cast<int>(at) : -1;
}

QlArray<int>* QlQTree::GetKeys(int slot)
{
    const auto it = m_slots.find(slot);
    return it == m_slots.end() ? nullptr : it->second.get();
}

void QlQTree::AppendSlot(int slot, QlArray<int>& out) const
{
    const int at = Find(slot);
    if (at >= 0)
        out.Append(*m_lists[static_cast<size_t>(at)]);
}

void QlQTree::GetKeys(int key, QlArray<int>& out)
{
    int slot = 0;
    if (Convert(key, slot))
        AppendSlot(slot, out);
}

int QlQTree::SlotParent(int slot) const
{
    if (slot <= 0)
        return 0;
    const int t = TrailingZeros(static_cast<unsigned>(slot));
    if (t >= 30)
        return 0;
    // An odd part of 1 mod 4 marks a left child, whose parent lies 2^t above; 3 mod 4 marks a
    // right child. Slots 5 and 7 both give 6, and 6 gives 4.
    const unsigned m = static_cast<unsigned>(slot) >> t;
    const long long parent = (m % 4 == 1) ? static_cast<long long>(slot) + (1ll << t)
                                          : static_cast<long long>(slot) - (1ll << t);
    return (parent <= 0 || parent > GetIndexNumber()) ? 0 : static_cast<int>(parent);
}

void QlQTree::GetIndexBound(int key, int& lower, int& upper) const
{
    if (key == 0) {
        lower = -1;
        upper = 1;
        return;
    }
    const int n = GetIndexNumber();
    // A key without a slot keeps these bounds, which take in every slot but 0.
    lower = 0;
    upper = n + 1;
    int slot = 0;
    if (!Convert(key, slot) || slot < 1 || slot > n)
        return;
    // Slots are numbered in order through a complete binary tree: the
    // subtree of a slot with t trailing zero bits spans 2^t - 1 slots either
    // side, and the slots just beyond are its nearest ancestors (or the ends).
    const int half = 1 << TrailingZeros(static_cast<unsigned>(slot));
    // At depth 2, slot 12 has two trailing zeros and half = 4, so the bounds are 8 and 16 and the
    // subtree is slots 9 to 15.
    lower = std::max(0, slot - half);
    upper = static_cast<int>(std::min(static_cast<long long>(n) + 1, static_cast<long long>(slot) + half));
}

bool QlQTree::HasSlotsUnder(int key) const
{
    int lower = 0, upper = 0;
    GetIndexBound(key, lower, upper);
    return NextSlot(lower, upper) >= 0;
}

bool QlQTree::Convert(QlArray<int>* keys)
{
    if (!keys)
        return false;
    QlArray<int> kept;
    QlArray<int> slots;
    for (int i = 0; i < keys->GetSize(); ++i) {
        int slot = 0;
        // The stand-alone number -1 - i is negative and differs for each position, so such a key
        // matches no real slot and no other key: index 2 gives -3.
        if (!Convert((*keys)[i], slot))
            slot = -1 - i;  // no slot: kept as it is
        bool seen = false;
        for (int j = 0; j < slots.GetSize() && !seen; ++j)
            seen = slots[j] == slot;
        if (!seen) {
            slots.Add(slot);
            kept.Add((*keys)[i]);
        }
    }
    *keys = kept;
    return true;
}

int QlQTree::NextSlot(int after, int upper, const QlArray<int>** list) const
{
    const size_t at = After(after);
    const bool found = at < m_sorted.size() && m_sorted[at] < upper;
    if (list)
        *list = found ? m_lists[at] : nullptr;
    return found ? m_sorted[at] : -1;
}

void QlQTree::GetAllKeys(int key, QlArray<int>& out, bool byCells)
{
    if (key == 0) {
        AppendSlot(0, out);
        return;
    }
    if (!byCells) {
        int lower = 0, upper = 0;
        GetIndexBound(key, lower, upper);
        // The slot just found becomes the next exclusive lower bound, so lists are appended in
        // ascending slot order.
        for (int s = NextSlot(lower, upper); s >= 0; s = NextSlot(s, upper))
            AppendSlot(s, out);
        return;
    }
    GetKeys(key, out);
    const int t = TrailingZeros(static_cast<unsigned>(key));
    if (key < 0 || key > MaxKey || t > 28)
        return;
    const int layer = t / 2;
    // Cells below the tree's depth share their ancestor's slot, so going further would append the
    // same list again.
    if (layer <= MaxDepth - m_depth || layer < 1)
        return;
    // For key 16, layer is 2, o is 8 and q is 4, so the four children are 4, 12, 20 and 28.
    const int o = 1 << (2 * layer - 1);
    const int q = 1 << (2 * layer - 2);
    GetAllKeys(key - o - q, out, true);
    GetAllKeys(key - o + q, out, true);
    GetAllKeys(key + o - q, out, true);
    GetAllKeys(key + o + q, out, true);
}

int QlQTree::GetDataSize() const
{
    if (!m_hasTable)
        return 0;
    // At depth 14 even an empty table gives 536870914 * 4 bytes, above the int range, hence the
    // 64-bit sum and the cap.
    long long size = static_cast<long long>(GetIndexNumber()) + 3;
    for (const auto& slot : m_slots)
        size += slot.second->GetSize() + 4;
    size *= 4;
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
}

bool QlQTree::Store(QlMemoryStream& stream)
{
    // These two words are written even without a table; Load accepts them as a whole form when
    // both are -1, although this call returns false.
    stream << static_cast<unsigned>(m_depth) << static_cast<unsigned>(m_keyCount);
    if (!m_hasTable)
        return false;
    stream << static_cast<unsigned>(m_slots.size());
    for (const auto& slot : m_slots) {
        const QlArray<int>& list = *slot.second;
        stream << static_cast<unsigned>(slot.first) << static_cast<unsigned>(list.GetSize());
        stream.Save(list.GetData(), static_cast<unsigned>(list.GetSize()));
    }
    return stream.GetStatus() == QlStreamOK;
}

bool QlQTree::Load(QlMemoryStream& stream, int&)
{
    Delete();
    unsigned depth = 0, keyCount = 0, n = 0;
    stream >> depth >> keyCount;
    if (stream.GetStatus() != QlStreamOK) {
        QL_LOG(LogWarning, 39140);
        return false;
    }
    // The form of a tree that was never created.
    if (depth == 0xFFFFFFFFu && keyCount == 0xFFFFFFFFu)
        return true;
    stream >> n;
    if (stream.GetStatus() != QlStreamOK || depth > MaxDepth) {
        QL_LOG(LogWarning, 39140);
        return false;
    }
    m_depth = static_cast<int>(depth);
    const unsigned last = static_cast<unsigned>(GetIndexNumber());
    long long total = 0;
    bool sound = true;
    for (unsigned r = 0; r < n && sound; ++r) {
        unsigned slot = 0, count = 0;
        stream >> slot >> count;
        // CanRead is asked before SetSize, so a count beyond the remaining data fails here and not
        // after claiming the memory. The 4ull keeps the product in 64 bits, where a count of
        // 0x40000000 would wrap to 0 in 32.
        sound = stream.GetStatus() == QlStreamOK && slot <= last &&
                m_slots.find(static_cast<int>(slot)) == m_slots.end() &&
                stream.CanRead(4ull * count);
        if (!sound || count == 0)
            continue;  // an empty record gives no list
        auto list = std::make_unique<QlArray<int>>();
        list->SetSize(static_cast<int>(count));
        stream.Load(list->GetData(), count);
        sound = stream.GetStatus() == QlStreamOK;
        total += count;
        m_slots.emplace(static_cast<int>(slot), std::move(list));
        m_indexed = false;
    }
    // m_depth and some lists may already be set by now, so a failure has to clear them again.
    if (!sound || total != static_cast<long long>(keyCount)) {
        Delete();
        QL_LOG(LogWarning, 39140);
        return false;
    }
    m_keyCount = static_cast<int>(keyCount);
    m_hasTable = true;
    return true;
}

}  // namespace Qel
