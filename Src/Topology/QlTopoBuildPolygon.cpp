// Polygon building into regions: the faces that the arcs of a cleaned line
// dataset enclose, each with its holes, handed back as regions in memory.
//
// The arcs are numbered and their ends grouped into nodes (NumberNodeEnds);
// a walk runs round every face on each side of each arc, turning at each
// node to the next arc round it; every closed walk (a ring) becomes a
// region; each ring's container is the smallest larger ring holding its
// inner point, found on a grid (TopoBuildPolygon) or by testing all larger
// rings (TopoBuildPolygonEx), which give the same array. Arcs that close no
// face (dangles, bridges, twins) are taken out as the walks find them.
#include "QlTopoBuild.h"
#include "QlTopoCellGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "Base/QlLogFile.h"
#include "Base/QlVariant.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoRegion.h"
#include "QlTopoFile.h"
#include "QlTopoGlobalFunctions.h"
#include "QlTopoLineTable.h"

namespace Qel {

namespace {

constexpr double kPolygonNoArea = 1e-10;
constexpr int kRegionGrowth = 8192;

// An area that counts: finite and not within 1e-10 of 0.
bool PolygonHasArea(double area) { return std::fabs(area) >= kPolygonNoArea && std::isfinite(area); }

// The number of lines with VnTopoError 0; -1 when the query fails.
int PolygonLineCount(QlDatasetVector* lines)
{
    QlQueryDef def;
    char text[64];
    std::snprintf(text, sizeof text, "%s=%d", "VnTopoError", 0);
    def.m_strFilter = text;
    QlRecordset* rs = lines->Query(def);
    if (!rs)
        return -1;
    const int n = rs->GetRecordCount();
    lines->ReleaseRecordset(rs);
    return n;
}

// Grows the array by 8192 null entries until it holds position.
void PolygonMakeRoom(QlArray<QlGeoRegion*>& regions, int position)
{
    int size = regions.GetSize();
    while (position >= size)
        size += kRegionGrowth;
    if (size != regions.GetSize())
        regions.SetSize(size);
}

// Appends the points of the ring entry (arc run forwards when positive,
// backwards when negative): all of them for the ring's first entry, for a
// later one all but the point the previous arc ended on.
void PolygonAppendArc(std::vector<QlPoint2D>& buffer, const QlPoint2D* p, int m, int entry, bool first)
{
    const int skip = first ? 0 : 1;
    if (entry > 0) {
        if (m > skip)
            buffer.insert(buffer.end(), p + skip, p + m);
    } else {
        for (int j = m - 1 - skip; j >= 0; --j)
            buffer.push_back(p[j]);
    }
}

// The arcs, the node structure and the side arrays of one run, with every
// end's position in its node's run (by end: 2 * arc, + 1 for an arc's end).
struct PolygonArcs {
    int n = 0;
    QlArray<TNodeIndexPN> nodes;
    std::vector<int> endRefs, fromNode, toNode, right, left, position;
    QlArray<int> ids;
    // The arcs' points as read by the numbering: arc k's from starts[k - 1].
    QlArray<QlPoint2D> points;
    QlArray<int64_t> starts;

    // Room for n arcs, the side arrays open.
    void Size(int count)
    {
        n = count;
        endRefs.assign(2 * size_t(n), 0);
        fromNode.assign(n, -1);
        toNode.assign(n, -1);
        right.assign(n, -1);
        left.assign(n, -1);
    }
    // The side arrays alone, open (the node structure is elsewhere).
    void SizeSides(int count)
    {
        n = count;
        right.assign(n, -1);
        left.assign(n, -1);
    }
    // The ends' positions, once the nodes are numbered.
    void Ready(int nodeCount)
    {
        position.assign(2 * size_t(n), -1);
        for (int v = 0; v < nodeCount; ++v) {
            const TNodeIndexPN& node = nodes.GetData()[v];
            for (int j = 0; j < node.count; ++j)
                position[End(endRefs[node.first + j])] = j;
        }
    }
    static int Arc(int ref) { return (ref < 0 ? -ref : ref) - 1; }
    static int End(int ref) { return 2 * Arc(ref) + (ref < 0 ? 1 : 0); }
    int Count(int node) const { return nodes.GetData()[node].count; }
    // The node at the far end of the reference.
    int Other(int ref) const { return ref > 0 ? toNode[ref - 1] : fromNode[-ref - 1]; }
};

// Takes the references of removed arcs out of a node's run.
using PolygonDrop = void (*)(TNodeIndexPN& node, int* endRefs, int arc, const int* sides, int* positions);

// Makes the region of a ring from the lines at the recordset's positions
// |entry| - 1 (ComposeRegion by position); false below three points.
bool PolygonComposeByPosition(QlGeoRegion& region, QlRecordset* recordset, const int* ring, int count)
{
    region = QlGeoRegion();
    if (!recordset || !ring || count <= 0)
        return false;
    std::vector<QlPoint2D> buffer;
    QlGeometry* geometry = nullptr;
    for (int i = 0; i < count; ++i) {
        const int entry = ring[i];
        if (entry == 0 || entry == INT32_MIN)
            continue;
        if (!recordset->MoveTo((entry < 0 ? -entry : entry) - 1))
            continue;
        if (!recordset->GetGeometry(geometry) || !geometry)
            continue;
        const QlGeoLine* line = dynamic_cast<const QlGeoLine*>(geometry);
        const int m = line ? line->GetPointCount() : 0;
        const QlPoint2D* p = m > 0 ? line->GetPoints(0) : nullptr;
        if (p)
            PolygonAppendArc(buffer, p, m, entry, i == 0);
    }
    delete geometry;
    if (buffer.size() < 3)
        return false;
    return region.Make(buffer.data(), int(buffer.size())) != 0;
}

// The node structure the walks read and change, in memory: each node's run
// of end references, each end's place in its run, the arcs' points.
struct PolygonMemoryNodes {
    static constexpr bool kInStores = false;
    PolygonArcs& arcs;
    PolygonDrop drop;
    std::vector<int> touched;
    std::vector<QlPoint2D> outline;

    PolygonMemoryNodes(PolygonArcs& numbered, PolygonDrop dropEnds) : arcs(numbered), drop(dropEnds) {}
    int Count(int v) const { return arcs.nodes.GetData()[v].count; }
    int Ref(int v, int j) const { return arcs.endRefs[size_t(arcs.nodes.GetData()[v].first) + j]; }
    int From(int a) const { return arcs.fromNode[a]; }
    int To(int a) const { return arcs.toNode[a]; }
    // The place of the end that ref arrives at (-k: arc k's last point) or
    // leaves from (+k: its first point) in its node's run.
    int Position(int ref) const { return arcs.position[PolygonArcs::End(ref)]; }
    // Takes arcs out: both sides -2, out of both nodes' runs.
    void Remove(const int* list, size_t count)
    {
        touched.clear();
        for (size_t i = 0; i < count; ++i) {
            const int a = list[i];
            if (arcs.left[a] == -2 && arcs.right[a] == -2)
                continue;
            arcs.left[a] = arcs.right[a] = -2;
            if (arcs.fromNode[a] >= 0)
                touched.push_back(arcs.fromNode[a]);
            if (arcs.toNode[a] >= 0)
                touched.push_back(arcs.toNode[a]);
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (int v : touched)
            drop(arcs.nodes.GetData()[v], arcs.endRefs.data(), -1, arcs.left.data(), arcs.position.data());
    }
    // The ring's region, composed as ComposeRegion composes it, from the
    // points the numbering read.
    bool Compose(const std::vector<int>& ring, QlRecordset*, QlGeoRegion& region)
    {
        outline.clear();
        for (size_t i = 0; i < ring.size(); ++i) {
            const int e = PolygonArcs::Arc(ring[i]);
            const int64_t from = arcs.starts.GetData()[e], to = arcs.starts.GetData()[e + 1];
            if (to > from)
                PolygonAppendArc(outline, arcs.points.GetData() + from, int(to - from), ring[i], i == 0);
        }
        return outline.size() >= 3 && region.Make(outline.data(), int(outline.size())) != 0;
    }
    bool Failed() const { return false; }
};

// The node structure in the scratch stores of the store numbering, read and
// rewritten one record at a time; the arcs' points read through the line
// recordset. Only the side arrays are in memory.
struct PolygonStoreNodes {
    static constexpr bool kInStores = true;
    PolygonArcs& arcs;
    QlTopoFile* nodes;
    QlTopoFile* refs;
    QlTopoFile* starts;
    QlTopoFile* ends;
    int nodeCount;
    // RemoveErrorArc of one arc with the stores and the side arrays.
    std::function<void(int)> removeArc;
    // The last node head read: {node number, first entry, entry count}.
    int cached = -1;
    int32_t head[3] = {0, 0, 0};
    bool bad = false;

    const int32_t* Head(int v)
    {
        if (v != cached) {
            head[0] = head[1] = head[2] = 0;
            nodes->ReadAt(head, unsigned(v), 1);
            if (head[1] < 0 || head[2] < 0 || int64_t(head[1]) + head[2] > 2 * int64_t(arcs.n))
                head[2] = 0;
            cached = v;
        }
        return head;
    }
    int Count(int v) { return Head(v)[2]; }
    // A reference the store does not hold (it failed, or holds no such
    // arc) reads as arc 1 forwards and fails the run.
    int Ref(int v, int j)
    {
        int32_t ref = 0;
        refs->ReadAt(&ref, unsigned(Head(v)[1] + j), 1);
        if (ref == 0 || ref < -arcs.n || ref > arcs.n) {
            bad = true;
            return 1;
        }
        return ref;
    }
    TEndSlot Slot(QlTopoFile* store, int a) const
    {
        TEndSlot slot = {0, 0};
        store->ReadAt(&slot, unsigned(a), 1);
        return slot;
    }
    int NodeOf(const TEndSlot& slot) const
    {
        return slot.nodeNumber >= 1 && slot.nodeNumber <= nodeCount ? slot.nodeNumber - 1 : -1;
    }
    int From(int a) const { return NodeOf(Slot(starts, a)); }
    int To(int a) const { return NodeOf(Slot(ends, a)); }
    int Position(int ref) const
    {
        return Slot(ref > 0 ? starts : ends, PolygonArcs::Arc(ref)).position - 1;
    }
    void Remove(const int* list, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const int a = list[i];
            if (arcs.left[a] == -2 && arcs.right[a] == -2)
                continue;
            removeArc(a);
            cached = -1;
        }
    }
    bool Compose(const std::vector<int>& ring, QlRecordset* lineRs, QlGeoRegion& region)
    {
        return PolygonComposeByPosition(region, lineRs, ring.data(), int(ring.size()));
    }
    bool Failed() const
    {
        return bad || nodes->Failed() || refs->Failed() || starts->Failed() || ends->Failed();
    }
};

// The walks over the numbered arcs: dangles go first at every node, then
// each arc's right ring and left ring are walked; a walk that runs into a
// dead end or a taken side is undone and its last arc removed; a closed ring
// that runs along both sides of an arc is undone and that arc removed; a
// ring without area has its arcs removed. store(region, area, q, entries)
// keeps a closed ring with area (its polygon number q); false refuses it.
// 1 when every node is visited, 0 when a ring outgrew twice the arc count,
// -1 when store refused a ring. kept counts the rings kept. The rings' points
// come through lineRs where the node structure is in the stores.
template <class Nodes, class Store>
int PolygonWalk(PolygonArcs& arcs, Nodes& nodes, int nodeCount, QlRecordset* lineRs, Store store, int& kept)
{
    kept = 0;
    auto removeArcs = [&](const int* list, size_t count) { nodes.Remove(list, count); };
    auto removeArc = [&](int a) { removeArcs(&a, 1); };

    // The walks. side(ref, rightRing): the side of the arc that a ring
    // running it claims.
    auto side = [&](int ref, bool rightRing) -> int& {
        const int a = PolygonArcs::Arc(ref);
        return (ref > 0) == rightRing ? arcs.right[a] : arcs.left[a];
    };
    std::vector<int> ring, doomed;
    const size_t guard = 2 * size_t(arcs.n);
    // Undoes a walk over ring[0..count): arcs that carry q on both sides
    // go, the other sides carrying q open again.
    auto undo = [&](size_t count, int q) {
        doomed.clear();
        for (size_t i = 0; i < count; ++i) {
            const int a = PolygonArcs::Arc(ring[i]);
            if (arcs.right[a] == q && arcs.left[a] == q) {
                doomed.push_back(a);
                continue;
            }
            if (arcs.right[a] == q)
                arcs.right[a] = -1;
            if (arcs.left[a] == q)
                arcs.left[a] = -1;
        }
        removeArcs(doomed.data(), doomed.size());
    };
    // One walk from arc a forwards: 1, 0 when the ring outgrows the
    // guard, -1 when store refuses the ring.
    auto walk = [&](int a, bool rightRing) -> int {
        const int q = kept + 1;
        ring.clear();
        ring.push_back(a + 1);
        const int startNode = nodes.From(a);
        int current = nodes.To(a);
        int arrival = -(a + 1);
        side(a + 1, rightRing) = q;
        bool atStart = false;
        for (;;) {
            if (current == startNode)
                atStart = true;
            const int count = current >= 0 ? nodes.Count(current) : 0;
            const int at = count > 1 ? nodes.Position(arrival) : -1;
            if (count <= 1 || at < 0 || at >= count || nodes.Ref(current, at) != arrival) {
                // A dead end.
                undo(ring.size() - 1, q);
                removeArc(PolygonArcs::Arc(ring.back()));
                return 1;
            }
            const int next = nodes.Ref(current, rightRing ? (at + 1) % count : (at + count - 1) % count);
            if (atStart) {
                atStart = false;
                if (next == ring[0])
                    break;
            }
            int& claimed = side(next, rightRing);
            if (claimed != -1) {
                // A side already taken.
                undo(ring.size() - 1, q);
                removeArc(PolygonArcs::Arc(ring.back()));
                return 1;
            }
            ring.push_back(next);
            if (ring.size() > guard)
                return 0;
            arrival = -next;
            claimed = q;
            current = next > 0 ? nodes.To(next - 1) : nodes.From(-next - 1);
        }
        // Closed.
        for (int entry : ring) {
            const int e = PolygonArcs::Arc(entry);
            if (arcs.right[e] == q && arcs.left[e] == q) {
                undo(ring.size(), q);
                return 1;
            }
        }
        auto region = std::make_unique<QlGeoRegion>();
        const bool made = nodes.Compose(ring, lineRs, *region);
        const double area = made ? region->GetArea() : 0;
        if (!made || !PolygonHasArea(area)) {
            doomed.clear();
            for (int entry : ring)
                doomed.push_back(PolygonArcs::Arc(entry));
            removeArcs(doomed.data(), doomed.size());
            return 1;
        }
        if (!store(std::move(region), area, q, int(ring.size())))
            return -1;
        ++kept;
        return 1;
    };

    std::vector<int> dangles;
    auto other = [&](int ref) { return ref > 0 ? nodes.To(ref - 1) : nodes.From(-ref - 1); };
    for (int v = 0; v < nodeCount; ++v) {
        if (nodes.Failed())
            return 1;
        const int count = nodes.Count(v);
        if (count == 0)
            continue;
        if (count == 1) {
            removeArc(PolygonArcs::Arc(nodes.Ref(v, 0)));
            continue;
        }
        // The arcs that lead to a dangling end go first.
        for (;;) {
            dangles.clear();
            for (int j = 0; j < nodes.Count(v); ++j) {
                const int ref = nodes.Ref(v, j);
                const int far = other(ref);
                if (far >= 0 && far != v && nodes.Count(far) == 1)
                    dangles.push_back(PolygonArcs::Arc(ref));
            }
            if (dangles.empty())
                break;
            removeArcs(dangles.data(), dangles.size());
        }
        for (;;) {
            int open = -1;
            for (int j = 0; j < nodes.Count(v) && open < 0; ++j) {
                const int a = PolygonArcs::Arc(nodes.Ref(v, j));
                if (arcs.right[a] == -1 || arcs.left[a] == -1)
                    open = a;
            }
            if (open < 0)
                break;
            while (arcs.right[open] == -1)
                if (const int r = walk(open, true); r != 1)
                    return r;
            while (arcs.left[open] == -1)
                if (const int r = walk(open, false); r != 1)
                    return r;
        }
    }
    return 1;
}

// Each unit's container: the first larger unit (in the sorted units) whose
// region holds the unit's inner point, found among the units whose bounds
// touch the point's cell of a grid of about 8N cells over the lines'
// bounds (grid), or among all larger units. children[p - 1] lists the
// polygon numbers minus 1 of the units whose container has number p. The
// units' inner points go into innerOut when it is not null.
template <class RegionOf>
std::vector<std::vector<int>> PolygonContainers(const std::vector<TPolyUnit>& units, RegionOf regionOf,
                                                QlDatasetVector* lines, bool grid,
                                                std::vector<QlPoint2D>* innerOut = nullptr)
{
    const int N = int(units.size());
    // Each unit's container: the first larger unit holding its inner point.
    std::vector<std::vector<int>> children(N);
    std::vector<QlPoint2D> inner(N);
    for (int i = 0; i < N; ++i)
        inner[i] = regionOf(i)->GetInnerPoint();
    auto parentOf = [&](int i, int j) {
        if (!regionOf(j)->PtInRegion(inner[i], 0))
            return false;
        children[units[j].polygon - 1].push_back(units[i].polygon - 1);
        return true;
    };
    bool searched = false;
    if (grid) {
        QlRect2D box = lines->GetBounds();
        const double tolerance = QlTopoNodeSnap(*lines);
        box.Inflate(tolerance, tolerance);
        // About two cells a unit: the containers found do not hang on the
        // grid (each unit's first larger container has bounds over the cell
        // of its inner point), and its tables stay small enough to be
        // written once, offsets of 32 bits.
        const double s = std::sqrt(2.0 * N);
        const int g = int(std::floor(s)) + 1;
        const double width = (box.right - box.left) / s, height = (box.bottom - box.top) / s;
        auto clamp = [g](double v) {
            if (!(v >= 0))
                return 0;
            return v >= g ? g - 1 : int(v);
        };
        auto col = [&](double x) { return clamp(std::floor((x - box.left) / width)); };
        auto row = [&](double y) { return clamp(std::floor((y - box.top) / height)); };
        struct Span {
            int r0, r1, c0, c1;
        };
        std::vector<Span> spans(N);
        const size_t cells = size_t(g) * size_t(g);
        size_t total = 0;
        for (int i = 0; i < N; ++i) {
            const QlRect2D& r = regionOf(i)->GetBounds();
            Span& sp = spans[i];
            sp.r0 = row(r.top);
            sp.r1 = row(r.bottom);
            sp.c0 = col(r.left);
            sp.c1 = col(r.right);
            if (sp.r0 > sp.r1)
                std::swap(sp.r0, sp.r1);
            if (sp.c0 > sp.c1)
                std::swap(sp.c0, sp.c1);
            total += size_t(sp.r1 - sp.r0 + 1) * size_t(sp.c1 - sp.c0 + 1);
        }
        // Rings that overlap on a very large scale (deep nesting) would
        // fill the grid past its use: the exhaustive search gives the
        // same containers.
        if (total <= 64 * size_t(N) + cells + 16 * 1024 * 1024 && total < size_t(UINT32_MAX)) {
            // after[c]: the end of cell c's entries while counting, its
            // start once filled (back to front, so each cell lists its
            // units in ascending order).
            std::vector<uint32_t> after(cells, 0);
            for (int i = 0; i < N; ++i)
                for (int r = spans[i].r0; r <= spans[i].r1; ++r)
                    for (int c = spans[i].c0; c <= spans[i].c1; ++c)
                        ++after[size_t(r) * g + c];
            for (size_t c = 1; c < cells; ++c)
                after[c] += after[c - 1];
            std::vector<int> entries(total);
            for (int i = N - 1; i >= 0; --i)
                for (int r = spans[i].r1; r >= spans[i].r0; --r)
                    for (int c = spans[i].c1; c >= spans[i].c0; --c)
                        entries[--after[size_t(r) * g + c]] = i;
            for (int i = 0; i < N; ++i) {
                const size_t cell = size_t(row(inner[i].y)) * g + col(inner[i].x);
                const int* first = entries.data() + after[cell];
                const int* last = entries.data() + (cell + 1 < cells ? after[cell + 1] : total);
                for (const int* j = std::upper_bound(first, last, i); j != last; ++j)
                    if (parentOf(i, *j))
                        break;
            }
            searched = true;
        }
    }
    if (!searched)
        for (int i = 0; i < N; ++i)
            for (int j = i + 1; j < N; ++j)
                if (parentOf(i, j))
                    break;
    if (innerOut)
        *innerOut = std::move(inner);
    return children;
}

}  // namespace

unsigned char QlTopoBuild::ComposeRegion(QlGeoRegion*& region, QlRecordset* recordset, int* ring, int count,
                                         QlArray<int>& ids)
{
    if (!region)
        region = new QlGeoRegion;
    if (!recordset || !ring || count <= 0)
        return false;
    std::vector<QlPoint2D> buffer;
    QlGeometry* geometry = nullptr;
    const int idCount = ids.GetSize();
    for (int i = 0; i < count; ++i) {
        const int entry = ring[i];
        if (entry == 0 || entry < -idCount || entry > idCount)
            continue;
        const int k = entry < 0 ? -entry : entry;
        if (!recordset->SeekID(ids.GetData()[k - 1]))
            continue;
        if (!recordset->GetGeometry(geometry) || !geometry)
            continue;
        const QlGeoLine* line = dynamic_cast<const QlGeoLine*>(geometry);
        const int m = line ? line->GetPointCount() : 0;
        const QlPoint2D* p = m > 0 ? line->GetPoints(0) : nullptr;
        if (!p)
            continue;
        PolygonAppendArc(buffer, p, m, entry, i == 0);
    }
    delete geometry;
    if (buffer.size() < 3)
        return false;
    return region->Make(buffer.data(), int(buffer.size())) ? true : false;
}

unsigned char QlTopoBuild::TopoBuildPolygon(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions)
{
    return BuildPolygonRegions(lines, regions, true);
}

unsigned char QlTopoBuild::TopoBuildPolygonEx(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions)
{
    return BuildPolygonRegions(lines, regions, false);
}

unsigned char QlTopoBuild::TopoBuildPolygonTable(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions,
                                                 const QlTopoLineTable* table, std::vector<QlPoint2D>* innerPoints)
{
    return BuildPolygonRegions(lines, regions, true, table, innerPoints);
}

unsigned char QlTopoBuild::BuildPolygonRegions(QlDatasetVector* lines, QlArray<QlGeoRegion*>& regions,
                                               unsigned char grid, const QlTopoLineTable* table,
                                               std::vector<QlPoint2D>* innerPoints)
{
    if (!lines)
        return false;
    if (!lines->IsOpen() && !lines->Open())
        return false;
    // The caller's entries stay in front; the regions placed before a
    // failure stay with the caller.
    const int base = regions.GetSize();
    std::vector<TPolyUnit> units;
    auto fail = []() -> unsigned char { return false; };
    try {
        // The arcs and their nodes.
        PolygonArcs arcs;
        if (table && !table->valid)
            table = nullptr;
        const int n = table ? table->Count() : PolygonLineCount(lines);
        if (n <= 0)
            return fail();
        arcs.Size(n);
        int nodeCount = 0;
        if (!NumberNodeEnds(lines, arcs.nodes, arcs.endRefs.data(), nodeCount, arcs.fromNode.data(),
                            arcs.toNode.data(), n, &arcs.ids, &arcs.points, &arcs.starts, table) ||
            arcs.ids.GetSize() != n || arcs.starts.GetSize() != n + 1)
            return fail();
        arcs.Ready(nodeCount);
        regions.SetSize(base + kRegionGrowth);
        // Rings: about one an arc.
        units.reserve(size_t(n) + 1);

        int kept = 0;
        PolygonMemoryNodes nodes(arcs, &QlTopoBuild::DropNodeEnds);
        const int walked = PolygonWalk(
            arcs, nodes, nodeCount, nullptr,
            [&](std::unique_ptr<QlGeoRegion> region, double area, int q, int) {
                TPolyUnit unit;
                unit.area = area;
                unit.polygon = q;
                units.push_back(unit);
                PolygonMakeRoom(regions, base + q - 1);
                regions.GetData()[base + q - 1] = region.release();
                return true;
            },
            kept);
        if (walked != 1)
            return fail();

        // The bounds region after the rings in ascending area.
        QlTopoGlobalFunctions::Bubble_Sort(units.data(), int(units.size()));
        QlGeoRegion* boundsRegion = new QlGeoRegion;
        const QlRect2D bounds = lines->GetBounds();
        const double boundsArea = boundsRegion->Make(bounds, 0) ? boundsRegion->GetArea() : 0;
        if (!PolygonHasArea(boundsArea)) {
            delete boundsRegion;
            return fail();
        }
        TPolyUnit outside;
        outside.area = -boundsArea;
        outside.polygon = kept + 1;
        units.push_back(outside);
        PolygonMakeRoom(regions, base + kept);
        regions.GetData()[base + kept] = boundsRegion;
        const int N = int(units.size());
        regions.SetSize(base + N);
        QlGeoRegion** slot = regions.GetData() + base;
        auto regionOf = [&](int unit) { return slot[units[unit].polygon - 1]; };

        std::vector<QlPoint2D> unitInner;
        std::vector<std::vector<int>> children =
            PolygonContainers(units, regionOf, lines, grid != 0, innerPoints ? &unitInner : nullptr);
        // Holes and discards, from the bounds region down.
        std::vector<unsigned char> done(N, 0), holed(N, 0);
        for (int u = N - 1; u >= 0; --u) {
            const int at = units[u].polygon - 1;
            if (done[at])
                continue;
            for (int c : children[at]) {
                if (done[c])
                    continue;
                if (units[u].area > 0) {
                    slot[at]->AddSub(slot[c]->GetPoints(0), slot[c]->GetSubPntCount(0));
                    holed[at] = 1;
                }
                done[c] = 1;
                delete slot[c];
                slot[c] = nullptr;
            }
            if (!(units[u].area > 0)) {
                delete slot[at];
                slot[at] = nullptr;
            }
        }
        if (innerPoints) {
            // A region without holes is its ring: the inner point found for
            // the containers is its own.
            innerPoints->assign(size_t(regions.GetSize()), QlPoint2D(NAN, NAN));
            for (int u = 0; u < N && size_t(u) < unitInner.size(); ++u) {
                const int at = units[u].polygon - 1;
                if (slot[at] && !holed[at])
                    (*innerPoints)[size_t(base + at)] = unitInner[size_t(u)];
            }
        }
        lines->Close();
        return true;
    } catch (const std::bad_alloc&) {
        return fail();
    }
}

// ---- Polygon building into datasets -------------------------------------------------

int QlTopoBuild::s_polygonMemoryLines = 8000000;

unsigned char QlTopoBuild::ComposeRegion(QlGeoRegion& region, QlRecordset* recordset, int* ring, int count)
{
    return PolygonComposeByPosition(region, recordset, ring, count);
}

unsigned char QlTopoBuild::TopoBuildPolygon(QlDatasetVector* lines, QlDatasetVector* result, QlDatasetVector* scratch,
                                            unsigned char keep)
{
    if (!lines) {
        QL_LOG(LogError, 11008);
        return false;
    }
    if (!result) {
        QL_LOG(LogError, 11009);
        return false;
    }
    if (!scratch)
        return false;
    // The rings are numbered by their scratch records: the scratch dataset
    // must be an empty region dataset of its own.
    if (scratch == result || scratch == lines || result == lines || scratch->GetType() != QlDataset::Region ||
        result->GetType() != QlDataset::Region || (!scratch->IsOpen() && !scratch->Open()) ||
        scratch->GetObjectCount() != 0) {
        QL_LOG(LogError, 11039);
        return false;
    }
    lines->Close();
    if (!lines->Open())
        return false;
    const int n = PolygonLineCount(lines);
    if (n <= 0)
        return false;
    if (n <= s_polygonMemoryLines)
        return TopoBuildPolygonArray(lines, result, scratch, keep, n);
    return TopoBuildPolygonFile(lines, result, scratch, keep);
}

unsigned char QlTopoBuild::TopoBuildPolygonArray(QlDatasetVector* lines, QlDatasetVector*& result,
                                                 QlDatasetVector*& scratch, unsigned char keep, int n)
{
    if (!lines || !result || !scratch || n <= 0)
        return false;
    try {
        PolygonArcs arcs;
        arcs.Size(n);
        int nodeCount = 0;
        if (!NumberNodeEnds(lines, arcs.nodes, arcs.endRefs.data(), nodeCount, arcs.fromNode.data(),
                            arcs.toNode.data(), n, &arcs.ids, &arcs.points, &arcs.starts) ||
            arcs.starts.GetSize() != n + 1)
            return false;
        arcs.Ready(nodeCount);
        PolygonMemoryNodes nodes(arcs, &QlTopoBuild::DropNodeEnds);
        return BuildPolygonDataset(lines, result, scratch, keep, &nodes, nodeCount, false);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11024);
        return false;
    }
}

unsigned char QlTopoBuild::TopoBuildPolygonFile(QlDatasetVector* lines, QlDatasetVector*& result,
                                                QlDatasetVector*& scratch, unsigned char keep)
{
    if (!lines || !result || !scratch)
        return false;
    QlTopoFile *nodeStore = nullptr, *refStore = nullptr, *startStore = nullptr, *endStore = nullptr;
    int nodeCount = 0;
    if (!TopoEditNodesIdentifyEx(lines, &nodeStore, &refStore, nodeCount, &startStore, &endStore))
        return false;
    auto release = [&] {
        ReleaseTopoFile(&nodeStore);
        ReleaseTopoFile(&refStore);
        ReleaseTopoFile(&startStore);
        ReleaseTopoFile(&endStore);
    };
    try {
        const int n = PolygonLineCount(lines);
        if (n <= 0) {
            release();
            return false;
        }
        // The walks read the node structure from the stores and take arcs
        // out of them (RemoveErrorArc); only the side arrays are in memory.
        PolygonArcs arcs;
        arcs.SizeSides(n);
        int* left = arcs.left.data();
        int* right = arcs.right.data();
        PolygonStoreNodes nodes{arcs, nodeStore, refStore, startStore, endStore, nodeCount, [&](int arc) {
                                    RemoveErrorArc(&nodeStore, &refStore, &startStore, &endStore, &left, &right, arc);
                                }};
        const unsigned char built = BuildPolygonDataset(lines, result, scratch, keep, &nodes, nodeCount, true);
        release();
        return built;
    } catch (const std::bad_alloc&) {
        release();
        QL_LOG(LogError, 11024);
        return false;
    }
}

unsigned char QlTopoBuild::BuildPolygonDataset(QlDatasetVector* lines, QlDatasetVector* result,
                                               QlDatasetVector* scratch, unsigned char keep, void* numbered,
                                               int nodeCount, unsigned char inStores)
{
    // One assembly for both node structures: in memory the rings stay in
    // memory and the side fields are written; in the stores every ring is
    // read back from its scratch record when needed and no side is written.
    auto run = [&](auto& nodes) -> unsigned char {
        using Nodes = std::decay_t<decltype(nodes)>;
        constexpr bool stored = Nodes::kInStores;
        PolygonArcs& arcs = nodes.arcs;
        const int n = arcs.n;
        bool writeSides = !stored;
        QlRecordset* lineRs = nullptr;
        QlRecordset* resultRs = nullptr;
        QlRecordset* scratchRs = nullptr;
        // The rings read back from the scratch records, two at a time.
        QlGeometry* held[2] = {nullptr, nullptr};
        auto finish = [&](bool ok) -> unsigned char {
            delete held[0];
            delete held[1];
            if (lineRs)
                lines->ReleaseRecordset(lineRs);
            if (resultRs)
                result->ReleaseRecordset(resultRs);
            if (scratchRs)
                scratch->ReleaseRecordset(scratchRs);
            scratch->Close();
            if (ok) {
                lines->Close();
                result->Close();
            }
            return ok;
        };
        QlQueryDef lineQuery;
        char text[64];
        std::snprintf(text, sizeof text, "%s=%d", "VnTopoError", 0);
        lineQuery.m_strFilter = text;
        if ((!lines->IsOpen() && !lines->Open()) || (!result->IsOpen() && !result->Open()) ||
            (!scratch->IsOpen() && !scratch->Open()))
            return finish(false);
        lineRs = lines->Query(lineQuery);
        resultRs = result->Query(QlQueryDef());
        scratchRs = scratch->Query(QlQueryDef());
        if (!lineRs || !resultRs || !scratchRs)
            return finish(false);
        // Without both side fields the polygons are written without sides.
        QlFieldInfo field;
        if (writeSides && !(lineRs->GetFieldInfo(QlString("VnTopoLPolygon"), field) &&
                            lineRs->GetFieldInfo(QlString("VnTopoRPolygon"), field))) {
            QL_LOG(LogInfo, 11040);
            writeSides = false;
        }

        // The walks; every ring with area is stored as a scratch record, the
        // ring with number q at position q - 1. Its area comes with its unit.
        std::vector<TPolyUnit> units;
        std::vector<std::unique_ptr<QlGeoRegion>> rings;
        int kept = 0;
        const int walked = PolygonWalk(
            arcs, nodes, nodeCount, lineRs,
            [&](std::unique_ptr<QlGeoRegion> region, double area, int q, int) {
                if (!Written(scratchRs->AddNew(region.get(), 0)) || !Written(scratchRs->Update()))
                    return false;
                TPolyUnit unit;
                unit.area = area;
                unit.polygon = q;
                units.push_back(unit);
                if (!stored)
                    rings.push_back(std::move(region));
                return true;
            },
            kept);
        if (nodes.Failed()) {
            QL_LOG(LogError, 11024);
            return finish(false);
        }
        if (walked != 1)
            return finish(false);

        // The bounds record, last, with minus its area; known by its number.
        auto bounds = std::make_unique<QlGeoRegion>();
        const double boundsArea = bounds->Make(lines->GetBounds(), 0) ? bounds->GetArea() : 0;
        if (!PolygonHasArea(boundsArea)) {
            QL_LOG(LogError, 11007);
            return finish(false);
        }
        if (!Written(scratchRs->AddNew(bounds.get(), 0)))
            return finish(false);
        scratchRs->SetFieldValue(QlString("VnArea"), QlVariant(-boundsArea));
        if (!Written(scratchRs->Update()))
            return finish(false);
        QlTopoGlobalFunctions::Bubble_Sort(units.data(), int(units.size()));
        const int boundsNumber = kept + 1;
        TPolyUnit outside;
        outside.area = -boundsArea;
        outside.polygon = boundsNumber;
        units.push_back(outside);
        if (!stored)
            rings.push_back(std::move(bounds));
        const int N = int(units.size());
        // The ring with polygon number p; null when its record cannot be read.
        auto ringOf = [&](int p, int slot) -> QlGeoRegion* {
            if constexpr (!stored) {
                (void)slot;
                return rings[p - 1].get();
            } else {
                if (!scratchRs->MoveTo(p - 1) || !scratchRs->GetGeometry(held[slot]))
                    return nullptr;
                return dynamic_cast<QlGeoRegion*>(held[slot]);
            }
        };
        const QlGeoRegion unread;
        auto regionOf = [&](int unit) -> const QlGeoRegion* {
            const QlGeoRegion* ring = ringOf(units[unit].polygon, 0);
            return ring ? ring : &unread;
        };
        std::vector<std::vector<int>> children = PolygonContainers(units, regionOf, lines, true);

        // The sides of each polygon number, found once: (arc, 0 left / 1 right),
        // by ascending arc, a left side before a right side.
        std::vector<int> sideStart(size_t(N) + 2, 0), sideArcs;
        if (writeSides) {
            for (int a = 0; a < n; ++a) {
                if (arcs.left[a] >= 1 && arcs.left[a] <= N)
                    ++sideStart[arcs.left[a] + 1];
                if (arcs.right[a] >= 1 && arcs.right[a] <= N)
                    ++sideStart[arcs.right[a] + 1];
            }
            for (int p = 1; p <= N; ++p)
                sideStart[p + 1] += sideStart[p];
            sideArcs.resize(sideStart[N + 1]);
            std::vector<int> fill(sideStart.begin(), sideStart.end());
            for (int a = 0; a < n; ++a) {
                if (arcs.left[a] >= 1 && arcs.left[a] <= N)
                    sideArcs[fill[arcs.left[a]]++] = 2 * a;
                if (arcs.right[a] >= 1 && arcs.right[a] <= N)
                    sideArcs[fill[arcs.right[a]]++] = 2 * a + 1;
            }
        }
        auto writeSidesOf = [&](int p, int id) {
            for (int s = sideStart[p]; s < sideStart[p + 1]; ++s) {
                const int a = sideArcs[s] / 2;
                if (!lineRs->MoveTo(a) || !Written(lineRs->Edit()))
                    return false;
                lineRs->SetFieldValue(QlString(sideArcs[s] % 2 ? "VnTopoRPolygon" : "VnTopoLPolygon"), QlVariant(id));
                if (!Written(lineRs->Update()))
                    return false;
            }
            return true;
        };

        // Holes, discards and writing, from the bounds record down: results
        // in descending area.
        std::vector<unsigned char> done(N, 0);
        std::vector<int> holes;
        for (int u = N - 1; u >= 0; --u) {
            const int p = units[u].polygon;
            if (done[p - 1])
                continue;
            const double area = p == boundsNumber ? -1 : units[u].area;
            QlGeoRegion* ring = ringOf(p, 0);
            if (!ring)
                continue;
            QlGeoRegion& polygon = *ring;
            holes.clear();
            for (int c : children[p - 1]) {
                if (done[c])
                    continue;
                if (area > 0) {
                    const QlGeoRegion* hole = ringOf(c + 1, 1);
                    if (!hole)
                        continue;
                    polygon.AddSub(hole->GetPoints(0), hole->GetSubPntCount(0));
                    holes.push_back(c);
                }
                done[c] = 1;
            }
            if (!(area > 0) && !keep)
                continue;
            if (!Written(resultRs->AddNew(&polygon, 0)))
                return finish(false);
            const int id = resultRs->Update();
            if (!Written(id))
                return finish(false);
            if (!writeSides)
                continue;
            if (!writeSidesOf(p, id))
                return finish(false);
            for (int c : holes)
                if (!writeSidesOf(c + 1, id))
                    return finish(false);
        }
        return finish(true);
    };
    if (!numbered)
        return false;
    return inStores ? run(*static_cast<PolygonStoreNodes*>(numbered))
                    : run(*static_cast<PolygonMemoryNodes*>(numbered));
}

}  // namespace Qel
