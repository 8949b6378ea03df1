// QlFourColor: the adjacency of the regions, the seed clique, the colouring
// search by saturation and the colour field.
#include <algorithm>
#include <cmath>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "Base/QlVariant.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoRegion.h"
#include "QlFourColor.h"
#include "QlHeldRecordset.h"
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoGlobalFunctions.h"
#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoOperators.h"

namespace Qel {

namespace {

// Colour c of a region is counted at index c - 1 of its row, and a row is this wide.
const int kMostColors = 5;

// The position breaks ties, so distinct positions have one fixed order and the clique search
// repeats its answer for the same adjacency. Regions 7, 2 and 5 with degrees 3, 3 and 4 sort as 5,
// 2, 7.
bool HigherDegree(const QlFourColor::tagdegreeID& a, const QlFourColor::tagdegreeID& b)
{
    return a.degree != b.degree ? a.degree > b.degree : a.position < b.position;
}

// The field types a colour number can be written into.
bool HoldsNumbers(QlFieldInfo::FieldType type)
{
    switch (type) {
    case QlFieldInfo::Byte:
    case QlFieldInfo::Int16:
    case QlFieldInfo::Int32:
    case QlFieldInfo::Currency:
    case QlFieldInfo::Single:
    case QlFieldInfo::Double:
    case QlFieldInfo::BigInt:
    case QlFieldInfo::Numeric:
    case QlFieldInfo::Decimal:
    case QlFieldInfo::Float:
        return true;
    default:
        return false;
    }
}

// The node-snap tolerance of the dataset, reset to the defaults when unset.
double NodeSnap(QlDatasetVector& dataset)
{
    double tolerance = dataset.GetToleranceNodeSnap();
    if (tolerance > -1e-10 && tolerance < 1e-10) {
        dataset.SetToleranceToDefault();
        tolerance = dataset.GetToleranceNodeSnap();
    }
    return std::isfinite(tolerance) ? std::fabs(tolerance) : 0;
}

// Keeps in each list of neighbours only the regions that share a boundary
// segment with it: one of the two carries the other's position as the mark
// of a segment.
void KeepSharedSegments(QlTopoGrid* table, int n, QlArray<int*>& marks, const QlArray<int>& segmentCounts)
{
    std::vector<std::vector<int>> shared(static_cast<size_t>(n));
    for (int a = 0; a < n && a < marks.GetSize(); ++a) {
        if (!marks[a])
            continue;
        for (int s = 0; s < segmentCounts[a]; ++s) {
            const int k = marks[a][s];
            // A mark of 0 is passed over, so a pair with region 0 is found through region 0's own
            // marks: if region 0 carries the mark 5, the lists of 0 and 5 both receive the other.
            if (k >= 1 && k < n && k != a) {
                shared[size_t(a)].push_back(k);
                shared[size_t(k)].push_back(a);
            }
        }
    }
    for (int a = 0; a < n; ++a) {
        std::vector<int>& partners = shared[size_t(a)];
        std::sort(partners.begin(), partners.end());
        QlTopoGrid& list = table[a];
        // Filters in place: kept does not run ahead of i, so unread entries are not overwritten,
        // and the survivors keep their order, which IsAdjacent depends on.
        int kept = 0;
        for (int i = 0; i < list.count; ++i)
            if (std::binary_search(partners.begin(), partners.end(), list.indexes[i]))
                list.indexes[kept++] = list.indexes[i];
        list.count = kept;
    }
}

}  // namespace

QlFourColor::QlFourColor() : m_pTopoGrid(nullptr), m_nMinColors(0) {}

// The table is owned through a plain pointer and deleted by FreeTable, so two objects holding the
// same one would delete it twice.
QlFourColor::QlFourColor(const QlFourColor& other) : m_pTopoGrid(nullptr), m_nMinColors(other.m_nMinColors) {}

QlFourColor& QlFourColor::operator=(const QlFourColor& other)
{
    if (this != &other) {
        FreeTable();
        m_nMinColors = other.m_nMinColors;
    }
    return *this;
}

QlFourColor::~QlFourColor() { FreeTable(); }

void QlFourColor::FreeTable()
{
    delete[] m_pTopoGrid;
    m_pTopoGrid = nullptr;
}

unsigned char QlFourColor::FourColor(QlDatasetVector* dataset, const QlString& field)
{
    if (!dataset || dataset->GetType() != QlDataset::Region)
        return 0;
    dataset->Open();
    QlQueryDef sorted;
    sorted.m_strSort = " Order By VnID ";
    QlHeldRecordset first(dataset, sorted);
    QlRecordset* rs = first.Get();
    if (!rs)
        return 0;
    // The identifiers, and how many boundary segments each region has (its
    // points less its parts: the length of its marks).
    std::vector<std::pair<int, int>> records;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        const QlGeoRegion* region =
            rs->GetGeometry(geometry) ? dynamic_cast<const QlGeoRegion*>(geometry) : nullptr;
        // A closed ring of four corners has five points and one part, which gives 4 segments. A
        // record without a readable region stays in the list with 0 and still gets a colour.
        records.emplace_back(rs->GetID(), region ? region->GetPointCount() - region->GetSubCount() : 0);
    }
    delete geometry;
    const int n = int(records.size());
    if (n == 0)
        return 0;
    // Positions are searched by bisection: the list must ascend whatever
    // order the provider gave.
    std::sort(records.begin(), records.end());
    QlArray<int> ids, segmentCounts;
    ids.SetCapacity(n);
    segmentCounts.SetCapacity(n);
    for (const auto& record : records) {
        ids.Add(record.first);
        segmentCounts.Add(std::max(record.second, 0));
    }

    // Regions sharing a vertex, then those of them sharing a segment.
    FreeTable();
    m_pTopoGrid = new QlTopoGrid[size_t(n)];
    QlRect2D vertexBounds = dataset->GetBounds();
    QlTopoBuild build;
    if (!build.MarkUpCommonLine(vertexBounds, rs, m_pTopoGrid, ids))
        return 0;
    QlTopoOperators operators;
    operators.SetInterval(NodeSnap(*dataset) / 1000);
    QlRect2D segmentBounds = dataset->GetBounds();
    QlArray<int*> marks;
    // Holds a reference to the list, so it frees the arrays the call below puts in, also when a
    // later step returns early.
    struct MarksDeleter {
        QlArray<int*>& marks;
        ~MarksDeleter()
        {
            for (int* m : marks)
                delete[] m;
        }
    } freeMarks{marks};
    if (!operators.MarkUpCommonLine(segmentBounds, rs, marks, ids, 0))
        return 0;
    // Both passes over the geometry read through rs, so the recordset goes back after them; rs
    // must not be used again until the second query sets it.
    first.Release();
    KeepSharedSegments(m_pTopoGrid, n, marks, segmentCounts);

    QlArray<tagdegreeID> degrees;
    degrees.SetCapacity(n);
    for (int p = 0; p < n; ++p)
        degrees.Add(tagdegreeID{p, m_pTopoGrid[p].count});
    std::vector<int> colours(size_t(n), 0);
    // The colouring is finished in memory before the field is touched, so a failed search neither
    // creates a field nor edits a record.
    if (!ColorNew(degrees, colours.data()))
        return 0;

    if (dataset->IsAvailableFieldName(field)) {
        if (!dataset->CreateField(field, QlFieldInfo::Int16, 4, 0))
            return 0;
    } else {
        QlFieldInfo info;
        if (!dataset->GetFieldInfo(field, info) || !HoldsNumbers(info.m_nType))
            return 0;
    }

    QlHeldRecordset second(dataset, QlQueryDef());
    rs = second.Get();
    if (!rs)
        return 0;
    rs->MoveFirst();
    if (rs->IsEOF())
        return 0;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        const int p = QlTopoGlobalFunctions::GetArcIDIndex(rs->GetID(), ids);
        if (p < 0)
            return 0;
        if (!rs->Edit() || !rs->SetFieldValue(field, QlVariant(short(colours[size_t(p)]))) || rs->Update() < 0) {
            rs->CancelUpdate();
            return 0;
        }
    }
    return 1;
}

unsigned char QlFourColor::ColorNew(QlArray<tagdegreeID>& degrees, int* colours)
{
    const int n = degrees.GetSize();
    std::vector<unsigned char> done(size_t(n), 0);
    std::vector<int> saturation(size_t(n), 0);
    // One block holds the rows of all regions, and counters points into it: colour 3 of region 2
    // is entry 2 * 5 + 2 = 12. The block must not be resized while those pointers are in use.
    std::vector<int> counterStore(size_t(n) * kMostColors, 0);
    std::vector<int*> counters(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) {
        counters[size_t(p)] = counterStore.data() + size_t(p) * kMostColors;
        colours[p] = 0;
    }
    // Larger than n regions can need, so it stands for no colouring found yet. Color also keeps
    // new colours below it: with 3 regions it is 4, and at most three colours are opened.
    m_nMinColors = n + 1;

    QlArray<int> clique;
    const int lowerBound = Maxclique(degrees, clique);
    // Six mutually adjacent regions cannot share five colours, and colour 6 would index past a
    // region's row of counters.
    if (clique.GetSize() > kMostColors)
        return 0;
    // The members are pairwise adjacent and must differ, so fixing them as 1, 2, 3 loses no
    // solution: another choice is the same colouring with numbers swapped. They lie below the
    // first level of the search, so backtracking leaves them alone.
    for (int k = 0; k < clique.GetSize(); ++k) {
        done[size_t(clique[k])] = 1;
        AssignColor(clique[k], k + 1, colours, counters.data(), saturation.data());
    }
    const int result = Color(clique.GetSize(), clique.GetSize(), lowerBound, done.data(), saturation.data(),
                             counters.data(), colours, n);
    return result <= kMostColors;
}

int QlFourColor::Maxclique(QlArray<tagdegreeID>& degrees, QlArray<int>& clique)
{
    clique.RemoveAll();
    if (degrees.GetSize() == 0)
        return -1;
    // The region with the most neighbours comes first, so if it has none the whole map has none
    // and the answer is -1.
    std::sort(degrees.GetData(), degrees.GetData() + degrees.GetSize(), HigherDegree);

    // A clique grown from region s: s, its first neighbour, then each
    // further neighbour adjacent to all already in.
    auto grow = [this](int s, QlArray<int>& out) {
        out.RemoveAll();
        const QlTopoGrid& list = m_pTopoGrid[s];
        if (list.count == 0)
            return;
        std::vector<tagdegreeID> neighbours;
        neighbours.reserve(size_t(list.count));
        for (int i = 0; i < list.count; ++i)
            neighbours.push_back(tagdegreeID{list.indexes[i], m_pTopoGrid[list.indexes[i]].count});
        std::sort(neighbours.begin(), neighbours.end(), HigherDegree);
        out.Add(s);
        out.Add(neighbours[0].position);
        // Greedy: a neighbour once taken is not given up, so the result is a clique but not
        // necessarily the largest. With neighbours 4, 6, 8 in this order and 6 not touching 4, 6
        // is passed over and 8 is tested against s and 4.
        for (size_t i = 1; i < neighbours.size(); ++i) {
            bool all = true;
            for (int k = 0; k < out.GetSize() && all; ++k)
                all = IsAdjacent(neighbours[i].position, out[k]) != 0;
            if (all)
                out.Add(neighbours[i].position);
        }
    };

    grow(degrees[0].position, clique);
    if (clique.GetSize() == 0)
        return -1;
    int best = clique.GetSize();
    QlArray<int> candidate;
    for (int i = 1; i < degrees.GetSize(); ++i) {
        if (degrees[i].degree <= best)
            break;
        grow(degrees[i].position, candidate);
        if (candidate.GetSize() > best) {
            clique = candidate;
            best = clique.GetSize();
        }
    }
    return best;
}

int QlFourColor::Color(int level, int used, int lowerBound, unsigned char* done, int* saturation, int** counters,
                       int* colours, int n)
{
    if (used >= m_nMinColors)
        return used;
    if (m_nMinColors <= lowerBound)
        return m_nMinColors;
    if (level >= n)
        return used;

    // The regions not coloured, highest saturation first, lowest position
    // among equals. Entries go stale when a region is coloured or its
    // saturation changes; a fresh entry is pushed on every change and stale
    // ones are dropped when they come to the top.
    using Entry = std::pair<int, int>;  // (saturation, -position)
    // The largest pair comes out first, so of (2, -7) and (2, -3) region 3 is taken. The colours
    // of the clique have already raised the saturations pushed here.
    std::priority_queue<Entry> open;
    for (int p = 0; p < n; ++p)
        if (!done[p])
            open.push({saturation[p], -p});
    auto touchNeighbours = [&](int region) {
        const QlTopoGrid& list = m_pTopoGrid[region];
        for (int i = 0; i < list.count; ++i)
            if (!done[list.indexes[i]])
                open.push({saturation[list.indexes[i]], -list.indexes[i]});
    };
    auto pick = [&]() {
        while (!open.empty()) {
            const Entry top = open.top();
            open.pop();
            const int p = -top.second;
            // A region may have several equal entries; the first one picked marks it done, which
            // makes the others stale.
            if (!done[p] && saturation[p] == top.first)
                return p;
        }
        return -1;
    };

    // One level of the search: its region, the colours open when it was
    // reached, and the colour it carries now (0 none yet).
    struct Frame {
        int region;
        int used;
        int colour;
    };
    std::vector<Frame> path;
    path.reserve(size_t(n - level));
    bool descend = true;
    for (;;) {
        if (descend) {
            if (level + int(path.size()) >= n) {
                // Every region is coloured: the first complete colouring is
                // accepted as it stands.
                const int reached = path.empty() ? used : std::max(path.back().used, path.back().colour);
                if (m_nMinColors > kMostColors)
                    m_nMinColors = reached;
                return m_nMinColors;
            }
            const int region = pick();
            if (region < 0)
                return m_nMinColors;
            done[region] = 1;
            // The level above may carry a new colour, so the larger value goes on: used 3 with
            // colour 4 makes 4 colours open below.
            path.push_back(Frame{region, path.empty() ? used : std::max(path.back().used, path.back().colour), 0});
        }
        Frame& frame = path.back();
        // Set when the search has come back to this level: the old colour must leave the counters
        // before the next is tried, or the neighbours would still count it.
        if (frame.colour) {
            RemoveColor(frame.region, frame.colour, colours, counters, saturation);
            touchNeighbours(frame.region);
        }
        // The next free colour among those open, else a new one.
        int next = 0;
        for (int c = frame.colour + 1; c <= frame.used && !next; ++c)
            if (counters[frame.region][c - 1] == 0)
                next = c;
        // A new colour is opened once per level. With 3 open, a level already carrying 4 fails the
        // first test and gives up; 5 there would be the same colouring under another number.
        if (!next && frame.colour <= frame.used && frame.used + 1 <= kMostColors && frame.used + 1 < m_nMinColors)
            next = frame.used + 1;
        if (next) {
            AssignColor(frame.region, next, colours, counters, saturation);
            touchNeighbours(frame.region);
            frame.colour = next;
            descend = true;
            continue;
        }
        // No colour left here: the level above tries its next one.
        done[frame.region] = 0;
        // pick took this region's entry out of the queue, so without a new one the region could
        // not be chosen again.
        open.push({saturation[frame.region], -frame.region});
        path.pop_back();
        if (path.empty())
            return m_nMinColors;
        descend = false;
    }
}

unsigned char QlFourColor::AssignColor(int region, int colour, int* colours, int** counters, int* saturation)
{
    colours[region] = colour;
    const QlTopoGrid& list = m_pTopoGrid[region];
    for (int i = 0; i < list.count; ++i) {
        const int m = list.indexes[i];
        // Saturation counts different colours, not neighbours: two neighbours in colour 2 and one
        // in 3 give 2. Neighbours already coloured are updated too, so their numbers are right
        // when the search backs out of them.
        if (counters[m][colour - 1] == 0)
            ++saturation[m];
        ++counters[m][colour - 1];
    }
    return 1;
}

unsigned char QlFourColor::RemoveColor(int region, int colour, int* colours, int** counters, int* saturation)
{
    colours[region] = 0;
    const QlTopoGrid& list = m_pTopoGrid[region];
    for (int i = 0; i < list.count; ++i) {
        const int m = list.indexes[i];
        // Undoes AssignColor and must be given the colour that was assigned there. The saturation
        // drops when the last neighbour of that colour goes.
        if (--counters[m][colour - 1] == 0)
            --saturation[m];
    }
    return 1;
}

unsigned char QlFourColor::IsAdjacent(int a, int b)
{
    // The bisection needs b's list in ascending order.
    const QlTopoGrid& list = m_pTopoGrid[b];
    return std::binary_search(list.indexes, list.indexes + list.count, a);
}

}  // namespace Qel
