/*
 * Turns points and rectangles into quad-tree cell keys and answers rectangle queries over the
 * identifiers stored under those keys. GetIndex first tries ScaledKey's arithmetic and otherwise
 * walks down the cells; both must give the same key, since stored identifiers are found by it.
 * PrepareGetKeys sorts the cells a query reaches into three lists: wholly covered cells, cells to
 * check with all below them, and cells whose own list alone is checked. The walks read through
 * pointers into m_tree, so assignment and Load call EndQuery before changing it. BuildFilter
 * expresses a query as key ranges in text instead.
 */
#include "QlQTreeManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"

namespace Qel {

namespace {

// A key starts at 2^28 and takes two signed steps per level: 2^27 and 2^26 for the first, down to
// 2^1 and 2^0 for the fourteenth. The root's children are thus 1, 3, 5 and 7 times 2^26.
const int RootKey = 0x10000000;
const int MaxKey = 0x1FFFFFFF;
// Layers count upwards from the finest cells: those are layer 0, the root is layer 14.
const int MaxLayer = 14;

// Children in the order upper-left, lower-left, upper-right, lower-right.
void Children(const QlRect2D& cell, QlRect2D* kids)
{
    const double mx = (cell.left + cell.right) * 0.5;
    const double my = (cell.top + cell.bottom) * 0.5;
    kids[0] = QlRect2D(cell.left, cell.top, mx, my);
    kids[1] = QlRect2D(cell.left, my, mx, cell.bottom);
    kids[2] = QlRect2D(mx, cell.top, cell.right, my);
    kids[3] = QlRect2D(mx, my, cell.right, cell.bottom);
}

// PtInRect's tests of a coordinate against a side, inclusive within 1e-10:
// at or beyond a left or bottom side, at or before a right or top one.
bool NearSide(double v, double side)
{
    const double d = v - side;
    return d > -1e-10 && d < 1e-10;
}
bool AtLeast(double v, double side) { return side < v || NearSide(v, side); }
bool AtMost(double v, double side) { return side > v || NearSide(v, side); }

// The cell key worked out by scaled arithmetic, where that gives the walk's
// answer for certain; false leaves the case to the walk. Positions are taken
// in units of the finest cells (2^14 to a side, x from the left, y from the
// top); the walk's choices at the levels it goes through follow from their
// bits as long as every side lies farther than the tolerances (and the
// rounding of the halved cell sides) from every cell border of those levels
// and of the one where the walk stops.
bool ScaledKey(const QlRect2D& b, double left, double right, double top, double bottom, int& key)
{
    const double cells = double(1 << MaxLayer);
    const double sx = cells / (b.right - b.left), sy = cells / (b.top - b.bottom);
    // The sides of a box inside the extent are no larger than the extent's.
    const double big =
        std::max(std::max(std::fabs(b.left), std::fabs(b.right)), std::max(std::fabs(b.top), std::fabs(b.bottom)));
    // The absolute band of the side tests, qlequal's relative one and the
    // rounding of the halved sides and of the positions, generously.
    const double margin = 1e-9 * (1.0 + big);
    const double mx = margin * sx, my = margin * sy;
    // The condition is negated as a whole so that a NaN is refused too. An extent of zero width
    // gives an infinite scale and margin, and is turned away here before the positions are used.
    if (!(sx > 0.0 && sy > 0.0 && mx < 0.25 && my < 0.25 && left <= right && bottom <= top))
        return false;
    const double pos[4] = {(left - b.left) * sx, (right - b.left) * sx, (b.top - top) * sy, (b.top - bottom) * sy};
    int cell[4];
    for (int i = 0; i < 4; ++i) {
        // A position on the right or bottom border equals cells, one past the last cell, and is
        // left to the walk.
        if (!(pos[i] >= 0.0 && pos[i] < cells))
            return false;
        cell[i] = int(pos[i]);
    }
    // The highest differing bit belongs to the level whose middle line parts the two sides.
    // Columns 5 and 6 give 5 ^ 6 = 3, two bits, so n is 14 - 2 = 12; equal cells give n = 14. Zero
    // is handled apart because __builtin_clz is undefined for it.
    const unsigned dx = unsigned(cell[0] ^ cell[1]), dy = unsigned(cell[2] ^ cell[3]);
    // The levels walked: those above the highest bit where the two sides' cells part.
    const int n = MaxLayer - (dx | dy ? 32 - __builtin_clz(dx | dy) : 0);
    // Borders of the levels walked and of the stopping cell's halves.
    const int keep = ~((1 << (MaxLayer - std::min(n + 1, MaxLayer))) - 1);
    // Width of the tested block in finest cells: 2 for n = 12, and 1 for n = 13 or 14.
    const double step = double(~keep + 1);
    for (int i = 0; i < 4; ++i) {
        const double off = pos[i] - double(cell[i] & keep);
        const double m = i < 2 ? mx : my;
        if (!(off > m && off < step - m))
            return false;
    }
    // Each level adds -/+ 2^(27-2k) for west/east and -/+ 2^(26-2k) for
    // north/south: the sum over the signed bits of the interleaved cells.
    const auto spread = [](unsigned v) {
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        return (v | (v << 1)) & 0x55555555u;
    };
    const unsigned bits = (spread(unsigned(cell[0])) << 1) | spread(unsigned(cell[2]));
    // The mask holds the 2n bits of the levels walked. A set bit adds its weight and a clear one
    // subtracts it, which makes 2 * bits - mask. For n = 1 in the upper-left quarter the bits are
    // 0 and the key is 2^28 - 3 * 2^26 = 2^26; for n = 0 the mask is empty and the root key
    // remains.
    const unsigned mask = (1u << 28) - (1u << (28 - 2 * n));
    key = RootKey + int(2u * (bits & mask) - mask);
    return true;
}

// The lowest set bit of a cell key is 2^(2 * layer). Half-level keys have an odd bit number and
// round down, so 4 and 8 both give layer 1. The key must not be 0, for which __builtin_ctz is
// undefined.
int Layer(int key) { return (key & 3) ? 0 : __builtin_ctz(static_cast<unsigned>(key)) / 2; }

void AppendFormat(QlString& text, const char* format, int a, int b = 0)
{
    QlString part;
    part.Format(format, a, b);
    text += part;
}

}  // namespace

// The walks stay at their defaults, since those of the other object point to lists inside its own
// tree.
QlQTreeManager::QlQTreeManager(const QlQTreeManager& other) : m_bounds(other.m_bounds), m_tree(other.m_tree) {}

QlQTreeManager& QlQTreeManager::operator=(const QlQTreeManager& other)
{
    if (this != &other) {
        // The walks point to lists inside m_tree, which is about to be replaced. Assigning an
        // object to itself leaves its query running.
        EndQuery();
        m_bounds = other.m_bounds;
        m_tree = other.m_tree;
    }
    return *this;
}

QlQTreeManager::~QlQTreeManager() { EndQuery(); }

void QlQTreeManager::Delete()
{
    m_tree.Delete();
    EndQuery();
}

// Puts both walks in a state where the Next methods return false without reading a list:
// NextInWalk looks at list, GetNextHoldKey at m_holdRunning. The fields item, lower and upper may
// keep old values, because StartCell sets them before they are read.
void QlQTreeManager::EndQuery()
{
    for (CellWalk* walk : {&m_certain, &m_maybe}) {
        walk->cells.reset();
        walk->list = nullptr;
        walk->cell = 0;
        walk->slot = -1;
    }
    m_hold.reset();
    m_holdIds.RemoveAll();
    m_holdPos = m_holdIdPos = 0;
    m_holdRunning = false;
}

// ---- Keys and cells --------------------------------------------------------

void QlQTreeManager::GetNextIndex(bool down, int& bit, int& key)
{
    // One half-step of the descent; two calls make a level. From bit 28 and key 2^28, two steps
    // down give 2^28 - 2^27 - 2^26 = 2^26 and leave bit at 26. A bit of 0, or one above 28, leaves
    // both values unchanged.
    if (bit == 0 || bit > 28)
        return;
    --bit;
    if (down)
        key -= 1 << bit;
    else
        key += 1 << bit;
}

// Gives the key of the smallest cell holding p, 0 for empty bounds or a point outside them, and
// the root key for a point on the outer border.
int QlQTreeManager::GetIndex(const QlPoint2D& p)
{
    const QlRect2D& b = m_bounds;
    int quick = 0;
    if (ScaledKey(b, p.x, p.x, p.y, p.y, quick))
        return quick;
    if (b.IsEmpty() || !b.PtInRect(p))
        return 0;
    if (qlequal(p.x, b.left) || qlequal(p.x, b.right) || qlequal(p.y, b.top) || qlequal(p.y, b.bottom))
        return RootKey;
    int key = RootKey;
    int bit = 28;
    QlRect2D cell = b;
    while (bit > 0) {
        const QlPoint2D mid = cell.CenterPoint();
        // A point on a middle line belongs to the children on both sides of it, so it stays with
        // the cell that the line halves.
        if (qlequal(p.x, mid.x) || qlequal(p.y, mid.y))
            break;
        QlRect2D kids[4];
        Children(cell, kids);
        int c = 0;
        while (c < 4 && !kids[c].PtInRect(p))
            ++c;
        if (c == 4)
            break;
        GetNextIndex(c < 2, bit, key);
        GetNextIndex(c % 2 == 0, bit, key);
        cell = kids[c];
    }
    return key;
}

// Descends while one child holds the whole rectangle and stops at the cell whose middle line it
// crosses. Merely touching the line does not stop it: in bounds of 0 to 16, a rectangle from 0 to
// 8 still goes to the left half. A rectangle reaching beyond the bounds gives 0, which is why
// PrepareGetKeys and BuildFilter clip first.
int QlQTreeManager::GetIndex(QlRect2D r)
{
    const QlRect2D& b = m_bounds;
    int quick = 0;
    if (ScaledKey(b, r.left, r.right, r.top, r.bottom, quick))
        return quick;
    if (b.IsEmpty() || !b.Contains(r))
        return 0;
    // A flat or thin rectangle lying along a middle line would fit the children on both sides of
    // it, so it is kept in the larger cell, as a point is.
    const bool flat = qlequal(r.top, r.bottom);
    const bool thin = qlequal(r.left, r.right);
    if ((flat && (qlequal(r.top, b.top) || qlequal(r.top, b.bottom))) ||
        (thin && (qlequal(r.left, b.left) || qlequal(r.left, b.right))))
        return RootKey;
    int key = RootKey;
    int bit = 28;
    QlRect2D cell = b;
    while (bit > 0) {
        const QlPoint2D mid = cell.CenterPoint();
        if ((flat && qlequal(r.top, mid.y)) || (thin && qlequal(r.left, mid.x)))
            break;
        // The first child holding both corners, as PtInRect tests them: the
        // children of the left half hold them when both lie between the
        // cell's left side and the middle, and so on; each half is tested
        // once, the middle lines first.
        const auto between = [](double a, double b, double low, double high) {
            return AtMost(a, high) && AtMost(b, high) && AtLeast(a, low) && AtLeast(b, low);
        };
        const bool upper = between(r.top, r.bottom, mid.y, cell.top);
        int c;
        if (between(r.left, r.right, cell.left, mid.x)) {
            if (upper)
                c = 0;
            else if (between(r.top, r.bottom, cell.bottom, mid.y))
                c = 1;
            else
                break;
        } else if (between(r.left, r.right, mid.x, cell.right)) {
            if (upper)
                c = 2;
            else if (between(r.top, r.bottom, cell.bottom, mid.y))
                c = 3;
            else
                break;
        } else {
            break;
        }
        GetNextIndex(c < 2, bit, key);
        GetNextIndex(c % 2 == 0, bit, key);
        // The child's rectangle as Children makes it.
        const bool west = c < 2, north = c % 2 == 0;
        cell = QlRect2D(west ? cell.left : mid.x, north ? cell.top : mid.y, west ? mid.x : cell.right,
                        north ? mid.y : cell.bottom);
    }
    return key;
}

// Finds a key by comparing it with the current cell and its two half-level keys, which divide the
// key range among the four children. At the root, 2^26 is below 2^28 - 2^27, so child 0 is taken
// and cell becomes 2^26, which ends the descent. A half-level key ends it at the cell it halves.
QlRect2D QlQTreeManager::GetNextRect(int key, int layer, int cell, QlRect2D cellRect)
{
    while (layer > 0) {
        const int o = 1 << (2 * layer - 1);
        const int t = 1 << (2 * layer - 2);
        if (key == cell - o || key == cell || key == cell + o)
            break;
        QlRect2D kids[4];
        Children(cellRect, kids);
        int c;
        if (key < cell - o) {
            c = 0;
            cell = cell - o - t;
        } else if (key < cell) {
            c = 1;
            cell = cell - o + t;
        } else if (key < cell + o) {
            c = 2;
            cell = cell + o - t;
        } else {
            c = 3;
            cell = cell + o + t;
        }
        cellRect = kids[c];
        --layer;
    }
    return cellRect;
}

bool QlQTreeManager::GetRect(int key, QlRect2D& rect)
{
    // Subtracting 1 as unsigned turns 0 and negative keys into large numbers, so one comparison
    // refuses them together with keys that are too large.
    if (m_bounds.IsEmpty() || static_cast<unsigned>(key) - 1u > 0x1FFFFFFFu)
        return false;
    rect = GetNextRect(key, MaxLayer, RootKey, m_bounds);
    return true;
}

// Climbs half a level, so a whole level takes two calls. The odd part of the key modulo 4 tells on
// which side of its parent it lies: 1 and 3 both lead to 2, then 2 and 6 both lead to 4. The root
// and keys out of range give 0, which ends the callers' loops.
int QlQTreeManager::GetParent(int key)
{
    if (key == RootKey || key <= 0 || key > MaxKey)
        return 0;
    const int t = __builtin_ctz(static_cast<unsigned>(key));
    const unsigned m = static_cast<unsigned>(key) >> t;
    return m % 4 == 1 ? key + (1 << t) : key - (1 << t);
}

bool QlQTreeManager::GetLayer(int key, int& layer)
{
    if (static_cast<unsigned>(key) - 1u > 0x1FFFFFFFu)
        return false;
    layer = Layer(key);
    return true;
}

bool QlQTreeManager::GetIndexRange(int key, int& low, int& high)
{
    int layer = 0;
    if (static_cast<unsigned>(key) - 1u > 0x1FFFFFFEu || !GetLayer(key, layer))
        return false;
    // The steps below a cell add up to 2^(2 * layer) - 1 on either side. Key 12 is at layer 1, so
    // its span is 3 and its range 9 to 15; at layer 0 the range is the key alone.
    const int span = (1 << (2 * layer)) - 1;
    low = key - span;
    high = key + span;
    return true;
}

bool QlQTreeManager::GetIndexPro(int key, int& lower, int& upper)
{
    if (key == 0) {
        lower = -1;
        upper = 2;
        return true;
    }
    if (static_cast<unsigned>(key) - 1u > 0x1FFFFFFEu)
        return false;
    lower = 0;
    upper = 0x20000000;
    bool haveLower = false, haveUpper = false;
    for (int p = GetParent(key); p != 0 && !(haveLower && haveUpper); p = GetParent(p)) {
        if (p > key && !haveUpper) {
            upper = p;
            haveUpper = true;
        } else if (p < key && !haveLower) {
            lower = p;
            haveLower = true;
        }
    }
    return true;
}

// ---- Queries ---------------------------------------------------------------

void QlQTreeManager::ClassifyChildren(int key, const QlRect2D& cell, int stopLayer, const double* sides,
                                      const bool* cuts, QlArray<int>* hold, QlArray<int>* maybe,
                                      QlArray<int>* certain)
{
    // cuts marks the query sides that may still run through the cell. For a side not marked, the
    // cell is known to lie wholly on the inner side, so nothing below it is compared with that
    // side again.
    QlRect2D kids[4];
    Children(cell, kids);
    const double mx = (cell.left + cell.right) * 0.5;
    const double my = (cell.top + cell.bottom) * 0.5;
    const int layer = Layer(key);
    // The same child keys that GetNextRect arrives at. The shifts need a layer of at least 1, so
    // callers pass only cells above the stop layer.
    const int o = 1 << (2 * layer - 1);
    const int q = 1 << (2 * layer - 2);
    const int keys[4] = {key - o - q, key - o + q, key + o - q, key + o + q};
    for (int c = 0; c < 4; ++c) {
        const bool west = c < 2;
        const bool upper = c % 2 == 0;
        bool outside = false;
        bool keep[4] = {false, false, false, false};  // left, top, right, bottom
        // A left side at or beyond the middle puts the west children outside, while an east child
        // is cut only by a side beyond the middle. The other three sides mirror this. For a cell
        // from 0 to 16 and a query from 4 to 12 both ways, the upper-left child keeps the left and
        // top cuts and drops the right and bottom ones.
        if (cuts[0]) {
            if (west)
                outside |= !(keep[0] = sides[0] < mx);
            else
                keep[0] = sides[0] > mx;
        }
        if (cuts[2]) {
            if (!west)
                outside |= !(keep[2] = sides[2] > mx);
            else
                keep[2] = sides[2] < mx;
        }
        if (cuts[1]) {
            if (upper)
                outside |= !(keep[1] = sides[1] > my);
            else
                keep[1] = sides[1] < my;
        }
        if (cuts[3]) {
            if (!upper)
                outside |= !(keep[3] = sides[3] < my);
            else
                keep[3] = sides[3] > my;
        }
        if (outside)
            continue;
        // With no side left to cut it, the child lies wholly within the query, and what is stored
        // at it or below it needs no further test.
        if (!keep[0] && !keep[1] && !keep[2] && !keep[3])
            certain->Add(keys[c]);
        else
            GetInnerIndex(keys[c], kids[c], stopLayer, sides, keep, hold, maybe, certain);
    }
}

// Deals with a child that a side still cuts. At the stop layer it goes to maybe, whose walk takes
// in the cell and all below it. Above that it is split again, and its own list goes to hold,
// because objects across its middle lines are stored at the cell itself, where no child's range
// finds them. The recursion with ClassifyChildren drops one layer per round.
void QlQTreeManager::GetInnerIndex(int key, const QlRect2D& cell, int stopLayer, const double* sides,
                                   const bool* cuts, QlArray<int>* hold, QlArray<int>* maybe, QlArray<int>* certain)
{
    if (stopLayer > MaxLayer || key < 1)
        return;
    if (Layer(key) <= stopLayer) {
        maybe->Add(key);
        return;
    }
    if (!m_tree.HasSlotsUnder(key))
        return;   // nothing stored there
    int slot = 0;
    if (m_tree.Convert(key, slot) && m_tree.Find(slot) >= 0)
        hold->Add(key);   // the cell's own list
    ClassifyChildren(key, cell, stopLayer, sides, cuts, hold, maybe, certain);
}

// Builds the three cell lists for rect and places the walks at their starts. A negative limit
// means none; levelsBelow counts from the query's own cell, finestLevel from the root.
void QlQTreeManager::PrepareGetKeys(QlRect2D rect, int levelsBelow, int finestLevel)
{
    if (m_tree.IsEmpty())
        return;
    const int depth = m_tree.GetDeepth() - 1;
    if (finestLevel > m_tree.GetDeepth())
        finestLevel = m_tree.GetDeepth();
    auto maybe = std::make_unique<QlArray<int>>();
    auto certain = std::make_unique<QlArray<int>>();
    auto hold = std::make_unique<QlArray<int>>();
    hold->Add(0);  // objects outside the entire bounds are always checked
    // Without clipping, a rectangle reaching past the bounds would get key 0, and only the list
    // stored at key 0 would be checked.
    rect.IntersectRect(m_bounds);
    const int key = GetIndex(rect);
    if (key != 0) {
        const int layer = Layer(key);
        // The highest of three limits wins, a higher layer meaning coarser cells. A depth of 7
        // gives 14 - 7 = 7, a finestLevel of 5 raises that to 9, and a levelsBelow of 2 under a
        // query cell at layer 12 raises it to 10.
        int stop = MaxLayer - depth;
        if (finestLevel >= 0 && finestLevel <= MaxLayer)
            stop = std::max(stop, MaxLayer - finestLevel);
        if (levelsBelow >= 0 && levelsBelow <= MaxLayer && layer - levelsBelow >= 0)
            stop = std::max(stop, layer - levelsBelow);
        const bool leaf = layer <= stop;
        if (leaf)
            maybe->Add(key);
        else
            hold->Add(key);
        // Objects in the enclosing cells may reach into the query. Climbing two steps at a time
        // passes over the half-level keys, which GetIndex never returns.
        for (int p = GetParent(GetParent(key)); p != 0; p = GetParent(GetParent(p)))
            hold->Add(p);
        m_tree.Convert(hold.get());
        if (leaf) {
            // A cell below the depth shares its slot with an ancestor: walk it once.
            int lower = 0, upper = 0;
            m_tree.GetIndexBound(key, lower, upper);
            // Runs backwards so that RemoveAt does not shift entries still to be examined, and
            // leaves the first entry alone. The bounds lie just outside the slot range.
            for (int i = hold->GetSize() - 1; i > 0; --i) {
                int slot = 0;
                if (m_tree.Convert((*hold)[i], slot) && slot > lower && slot < upper)
                    hold->RemoveAt(i);
            }
        } else {
            const double sides[4] = {rect.left, rect.top, rect.right, rect.bottom};
            const bool cuts[4] = {true, true, true, true};
            QlRect2D cell;
            GetRect(key, cell);
            ClassifyChildren(key, cell, stop, sides, cuts, hold.get(), maybe.get(), certain.get());
        }
    }
    // Must come before the new lists are installed, or it would discard them; the MoveFirst calls
    // in turn need the lists in place.
    EndQuery();
    m_maybe.cells = std::move(maybe);
    m_certain.cells = std::move(certain);
    m_hold = std::move(hold);
    CertainKeysMoveFirst();
    MaybeKeysMoveFirst();
}

// Moves on from walk.cell to the next cell with a stored list, passing over empty ones. The list
// is borrowed from m_tree, and a null list marks the end of the walk.
bool QlQTreeManager::StartCell(CellWalk& walk)
{
    for (; walk.cell < walk.cells->GetSize(); ++walk.cell) {
        m_tree.GetIndexBound((*walk.cells)[walk.cell], walk.lower, walk.upper);
        walk.slot = m_tree.NextSlot(walk.lower, walk.upper, &walk.list);
        if (walk.slot >= 0) {
            walk.item = 0;
            return true;
        }
    }
    walk.list = nullptr;
    return false;
}

// True means that a query is set up, not that there is anything to read: StartCell's result is not
// passed on.
bool QlQTreeManager::MoveFirst(CellWalk& walk)
{
    if (!walk.cells)
        return false;
    walk.cell = 0;
    StartCell(walk);
    return true;
}

// Draws one identifier at a time from three nested levels: the items of a list, the slots of a
// cell's range, and the cells. An empty list just leads to the next slot. At the end id becomes 0,
// so callers must go by the result and not by id.
bool QlQTreeManager::NextInWalk(CellWalk& walk, unsigned& id)
{
    while (walk.list) {
        if (walk.item < walk.list->GetSize()) {
            id = static_cast<unsigned>((*walk.list)[walk.item++]);
            return true;
        }
        const QlArray<int>* list = nullptr;
        const int next = m_tree.NextSlot(walk.slot, walk.upper, &list);
        if (next >= 0) {
            walk.slot = next;
            walk.list = list;
            walk.item = 0;
        } else {
            ++walk.cell;
            StartCell(walk);
        }
    }
    id = 0;
    return false;
}

bool QlQTreeManager::CertainKeysMoveFirst() { return MoveFirst(m_certain); }

bool QlQTreeManager::GetNextCertainKey(unsigned& id) { return NextInWalk(m_certain, id); }

bool QlQTreeManager::MaybeKeysMoveFirst()
{
    if (!m_hold || m_hold->GetSize() == 0)
        return false;
    // The first hold list is fetched in advance, because GetNextHoldKey uses up the current buffer
    // before it advances m_holdPos.
    m_holdPos = 0;
    m_holdIds.SetSize(0);
    m_tree.GetKeys((*m_hold)[0], m_holdIds);
    m_holdIdPos = 0;
    m_holdRunning = true;
    MoveFirst(m_maybe);
    return true;
}

bool QlQTreeManager::GetNextHoldKey(unsigned& id)
{
    while (m_holdRunning) {
        if (m_holdIdPos < m_holdIds.GetSize()) {
            id = static_cast<unsigned>(m_holdIds[m_holdIdPos++]);
            return true;
        }
        if (++m_holdPos >= m_hold->GetSize()) {
            m_holdRunning = false;
            break;
        }
        m_holdIds.SetSize(0);
        m_tree.GetKeys((*m_hold)[m_holdPos], m_holdIds);
        m_holdIdPos = 0;
    }
    id = 0;
    return false;
}

bool QlQTreeManager::GetNextMaybeKey(unsigned& id)
{
    // The hold lists are used up before the maybe cells are started.
    if (GetNextHoldKey(id))
        return true;
    return NextInWalk(m_maybe, id);
}

bool QlQTreeManager::Query(const QlRect2D& rect, QlArray<int>& certain, QlArray<int>& maybe)
{
    // Needed although PrepareGetKeys ends the old query too: with an empty tree that method
    // returns early, and the old walks would be read again.
    EndQuery();
    PrepareGetKeys(rect, -1, -1);
    unsigned id = 0;
    while (GetNextCertainKey(id))
        certain.Add(static_cast<int>(id));
    while (GetNextMaybeKey(id))
        maybe.Add(static_cast<int>(id));
    EndQuery();
    return certain.GetSize() + maybe.GetSize() > 0;
}

// ---- Filter text -----------------------------------------------------------

void QlQTreeManager::AppendPart(QlString& text, const QlRect2D& part, QlArray<int>& ancestors, int key)
{
    // Writes the range of the smallest cell holding part and collects the keys on the way up to
    // key. If the part's cell is key itself, the climb goes on to the root; BuildFilter drops the
    // resulting duplicates.
    const int partKey = GetIndex(part);
    int low = partKey, high = partKey;
    if (GetIndexRange(partKey, low, high) && low < high)
        AppendFormat(text, "(VnTreeIndex>=%d AND VnTreeIndex<=%d)", low, high);
    else
        AppendFormat(text, "(VnTreeIndex=%d)", partKey);
    for (int p = GetParent(partKey); p != 0 && p != key; p = GetParent(p))
        ancestors.Add(p);
}

// The text is a chain of conditions joined by OR without outer brackets, so it needs brackets
// before it is combined with another condition by AND.
QlString QlQTreeManager::BuildFilter(const QlRect2D& rect)
{
    QlString text;
    const int key = GetIndex(rect);
    if (key == 0) {
        // No cell holds the rectangle: the part inside the bounds, and the
        // objects stored outside them.
        QlRect2D inside = rect;
        // The nested call cannot reach this branch again, as its rectangle was just found to have
        // a key other than 0.
        if (!m_bounds.IsEmpty() && inside.IntersectRect(m_bounds) && GetIndex(inside) != 0) {
            text = BuildFilter(inside);
            text += " OR ";
        }
        AppendFormat(text, "(VnTreeIndex=%d)", 0);
        return text;
    }
    QlRect2D cell;
    GetRect(key, cell);
    cell.Normalize();
    QlArray<QlRect2D> parts;
    // A small rectangle across a middle line gets a large cell, whose range would match far too
    // much. In bounds of 0 to 16, a square from 7 to 9 has the root as its cell; its area of 4 is
    // below half of 256, so it is cut at 8 into four unit squares, each with a cell four levels
    // down.
    if (Layer(key) > 0 && cell.Width() * cell.Height() * 0.5 > rect.Width() * rect.Height()) {
        const QlPoint2D c = cell.CenterPoint();
        const QlRect2D& r = rect;
        if (r.PtInRect(c)) {
            parts.Add(QlRect2D(r.left, r.top, c.x, c.y));
            parts.Add(QlRect2D(r.left, c.y, c.x, r.bottom));
            parts.Add(QlRect2D(c.x, r.top, r.right, c.y));
            parts.Add(QlRect2D(c.x, c.y, r.right, r.bottom));
        } else if (c.x > r.right || c.x < r.left) {
            // The middle point lies beside the rectangle, so the horizontal middle line alone can
            // cut it; the next branch is the same for the vertical one.
            parts.Add(QlRect2D(r.left, r.top, r.right, c.y));
            parts.Add(QlRect2D(r.left, c.y, r.right, r.bottom));
        } else if (c.y > r.top || c.y < r.bottom) {
            parts.Add(QlRect2D(r.left, r.top, c.x, r.bottom));
            parts.Add(QlRect2D(c.x, r.top, r.right, r.bottom));
        }
        for (const QlRect2D& part : parts) {
            if (GetIndex(part) == 0) {  // a cut that left the cell: write the whole range
                // The loop is running over this array, so it must be left as soon as the array is
                // emptied.
                parts.RemoveAll();
                break;
            }
        }
    }
    QlArray<int> ancestors;
    if (parts.GetSize() == 0) {
        int low = key, high = key;
        GetIndexRange(key, low, high);
        AppendFormat(text, "(VnTreeIndex>=%d AND VnTreeIndex<=%d)", low, high);
    }
    for (int i = 0; i < parts.GetSize(); ++i) {
        if (i > 0)
            text += " OR ";
        AppendPart(text, parts[i], ancestors, key);
    }
    // Objects crossing the cuts are stored at key or above it, outside the ranges of the parts, so
    // the whole path from key to the root is added.
    for (int p = key; p != 0; p = GetParent(p))
        ancestors.Add(p);
    QlArray<int> unique;
    for (int k : ancestors) {
        if (std::find(unique.begin(), unique.end(), k) == unique.end())
            unique.Add(k);
    }
    if (unique.GetSize() > 0) {
        AppendFormat(text, " OR(VnTreeIndex IN ( %d", unique[0]);
        for (int i = 1; i < unique.GetSize(); ++i)
            AppendFormat(text, ",%d", unique[i]);
        text += " ) )";
    }
    return text;
}

// ---- Stream form -----------------------------------------------------------

bool QlQTreeManager::Store(QlMemoryStream& stream)
{
    // Bounds, depth, key count, slot count, then 8 bytes per record and 4 per identifier.
    unsigned long long size = 44;
    // Two slots with 3 and 1 identifiers make 44 + 20 + 12 = 76 bytes. The sum is kept in 64 bits
    // and capped when handed to Open.
    for (const auto& slot : m_tree.m_slots)
        size += 8 + 4ull * slot.second->GetSize();
    stream.Open(QlStreamStore, static_cast<unsigned>(std::min<unsigned long long>(size, 0xFFFFFFFFu)));
    stream.SetPosition(0, QlSeekBegin);
    // Load relies on this order of the four sides and on the same byte order.
    const double bounds[4] = {m_bounds.left, m_bounds.top, m_bounds.right, m_bounds.bottom};
    unsigned char raw[sizeof bounds];
    std::memcpy(raw, bounds, sizeof bounds);
    stream.Save(raw, sizeof raw);
    m_tree.Store(stream);
    return true;
}

// Clears everything first and sets the bounds last, so that bounds read from a stream whose tree
// fails to load are not kept.
bool QlQTreeManager::Load(QlMemoryStream& stream)
{
    EndQuery();
    m_tree.Delete();
    m_bounds = QlRect2D();
    unsigned char raw[4 * sizeof(double)];
    stream.Load(raw, sizeof raw);
    if (stream.GetStatus() != QlStreamOK) {
        QL_LOG(LogWarning, 39140);
        return false;
    }
    int flag = 0;
    if (!m_tree.Load(stream, flag))
        return false;
    double bounds[4];
    std::memcpy(bounds, raw, sizeof raw);
    m_bounds = QlRect2D(bounds[0], bounds[1], bounds[2], bounds[3]);
    return true;
}

}  // namespace Qel
