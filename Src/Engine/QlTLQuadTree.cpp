#include "QlTLQuadTree.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Base/QlLogFile.h"

namespace Qel {

namespace {

const int kDepthShift = 26;
const uint32_t kCellMask = (1u << kDepthShift) - 1;

// Message ids.
const int kIdNewLevel = 24517;
const int kIdStoredLevel = 24518;
const int kIdLevelRange = 24519;
const int kIdExtent = 24520;

// One step of the Hilbert walk: from a state and the bit pair (x bit, y bit)
// of one level, the digit (low two bits) and the next state (next two).
constexpr unsigned char kStep[4][4] = {
    // (0,0)    (0,1)    (1,0)    (1,1)
    {0 | 1 << 2, 1 | 0 << 2, 3 | 3 << 2, 2 | 0 << 2},
    {0 | 0 << 2, 3 | 2 << 2, 1 | 1 << 2, 2 | 1 << 2},
    {2 | 2 << 2, 3 | 1 << 2, 1 | 2 << 2, 0 | 3 << 2},
    {2 | 3 << 2, 1 | 3 << 2, 3 | 0 << 2, 0 | 2 << 2},
};

// The inverse: from a state and a digit, the bit pair (x bit << 1 | y bit)
// and the next state.
struct Quadrant {
    unsigned char bits[4][4];
    unsigned char next[4][4];
};

constexpr Quadrant MakeQuadrants()
{
    Quadrant q{};
    for (int state = 0; state < 4; ++state)
        for (int pair = 0; pair < 4; ++pair) {
            const int digit = kStep[state][pair] & 3;
            q.bits[state][digit] = static_cast<unsigned char>(pair);
            q.next[state][digit] = static_cast<unsigned char>(kStep[state][pair] >> 2);
        }
    return q;
}

const Quadrant kQuadrant = MakeQuadrants();

// The Hilbert number of (x, y) over their low `bits` bits, from a state.
uint32_t HilbertKey(uint32_t x, uint32_t y, int bits, int state)
{
    uint32_t key = 0;
    for (int i = bits - 1; i >= 0; --i) {
        const int step = kStep[state][((x >> i) & 1) << 1 | ((y >> i) & 1)];
        key = key << 2 | (step & 3);
        state = step >> 2;
    }
    return key;
}

// The cell of a Hilbert number of `bits` levels.
void HilbertCell(uint32_t key, int bits, uint32_t& x, uint32_t& y)
{
    x = y = 0;
    int state = 0;
    for (int i = bits - 1; i >= 0; --i) {
        const int digit = (key >> (2 * i)) & 3;
        x = x << 1 | kQuadrant.bits[state][digit] >> 1;
        y = y << 1 | (kQuadrant.bits[state][digit] & 1);
        state = kQuadrant.next[state][digit];
    }
}

// The cell column of v: floor((v - origin) / cell), NaN as 0 and values
// beyond 32 bits held at +-2^31.
int64_t Column(double v, double origin, double cell)
{
    const double c = std::floor((v - origin) / cell);
    if (std::isnan(c))
        return 0;
    if (c < -2147483648.0)
        return -2147483648LL;
    if (c > 2147483648.0)
        return 2147483648LL;
    return static_cast<int64_t>(c);
}

uint32_t ClampedColumn(double v, double origin, double cell, uint32_t last)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(Column(v, origin, cell), 0, last));
}

// Decodes a key of depth 0 to maxDepth: depth and Hilbert number.
bool DecodeKey(int key, int maxDepth, int& depth, uint32_t& cell)
{
    const uint32_t k = static_cast<uint32_t>(key);
    depth = static_cast<int>(k >> kDepthShift);
    cell = k & kCellMask;
    return depth <= maxDepth && (cell >> (2 * depth)) == 0;
}

// An interval of key values.
struct KeyRun {
    uint32_t first;
    uint32_t last;
};

// The cells of [x1, x2] x [y1, y2] at one level as intervals of Hilbert
// numbers, in Hilbert order: a node wholly inside is one interval, one cut
// by the window is split into its four quadrants, down to nodes of `coarse`
// levels above the cells, which are taken whole.
struct CellCover {
    uint32_t x1, y1, x2, y2;
    std::vector<KeyRun>* runs;
    uint32_t mask;  // the depth bits of the level
    int coarse = 0;

    void Visit(uint32_t x, uint32_t y, int below, int state, uint32_t key) const
    {
        const uint32_t far = (1u << below) - 1;
        if (x > x2 || x + far < x1 || y > y2 || y + far < y1)
            return;
        if (below <= coarse || (x >= x1 && x + far <= x2 && y >= y1 && y + far <= y2)) {
            const uint64_t first = static_cast<uint64_t>(key) << (2 * below);
            const uint64_t count = 1ull << (2 * below);
            runs->push_back({static_cast<uint32_t>(first) | mask, static_cast<uint32_t>(first + count - 1) | mask});
            return;
        }
        const uint32_t half = 1u << (below - 1);
        for (int digit = 0; digit < 4; ++digit) {
            const int bits = kQuadrant.bits[state][digit];
            Visit(x + (bits >> 1) * half, y + (bits & 1) * half, below - 1, kQuadrant.next[state][digit],
                  key << 2 | digit);
        }
    }
};

void AppendNumber(std::string& text, uint32_t value)
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// "VnKey=a" or "VnKey BETWEEN a AND b".
void AppendTerm(std::string& text, const QlTLQuadTree::KeyRange& range)
{
    const KeyRun run{range.first, range.second};
    if (run.first == run.last) {
        text += "VnKey=";
        AppendNumber(text, run.first);
    } else {
        text += "VnKey BETWEEN ";
        AppendNumber(text, run.first);
        text += " AND ";
        AppendNumber(text, run.last);
    }
}

// Intervals of one level beyond which the level's cells are covered by
// coarser ones: a longer condition costs a database more to parse and plan
// than the rows the coarser cells add cost it to refine, and SQL parsers
// refuse chains of ORs of about 1000 terms.
const size_t kLevelTerms = 4;
// Intervals of one level's cover beyond which no finer cells are visited.
const size_t kCoverRuns = 8;

// Joins sorted, disjoint intervals across their smallest gaps until at most
// `most` are left.
void CloseSmallestGaps(std::vector<KeyRun>& runs, size_t most)
{
    if (runs.size() <= most)
        return;
    std::vector<std::pair<uint32_t, size_t>> gaps;  // gap size, interval before it
    gaps.reserve(runs.size() - 1);
    for (size_t i = 0; i + 1 < runs.size(); ++i)
        gaps.emplace_back(runs[i + 1].first - runs[i].last, i);
    const size_t closed = runs.size() - most;
    std::nth_element(gaps.begin(), gaps.begin() + (closed - 1), gaps.end());
    std::vector<unsigned char> join(runs.size(), 0);
    for (size_t i = 0; i < closed; ++i)
        join[gaps[i].second] = 1;
    size_t out = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i > 0 && join[i - 1])
            runs[out - 1].last = runs[i].last;
        else
            runs[out++] = runs[i];
    }
    runs.resize(out);
}

std::atomic<bool> s_storedLevelLogged{false};

}  // namespace

// ---- Extent and level ------------------------------------------------------

bool QlTLQuadTree::IsDivisible(const QlRect2D& r)
{
    const double w = r.Width(), h = r.Height();
    return r.IsValid() && !r.IsEmpty() && w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h);
}

void QlTLQuadTree::CheckStoredLevel(short level)
{
    if (level < 1 || level > MaxStoredLevel)
        QL_LOG(LogError, kIdLevelRange);
    else if (level > MaxLevel && !s_storedLevelLogged.exchange(true))
        QL_LOG(LogWarning, kIdStoredLevel);
}

void QlTLQuadTree::SetEntireBounds(QlRect2D r)
{
    m_rcEntireBounds = r;
    m_dOriginX = r.left;
    m_dOriginY = r.bottom;
    m_dWidth = r.Width();
    m_dHeight = r.Height();
    if (m_nLevel >= 1) {
        m_dCellWidth = std::ldexp(m_dWidth, -m_nLevel);
        m_dCellHeight = std::ldexp(m_dHeight, -m_nLevel);
    }
    if (!IsDivisible(r))
        QL_LOG(LogError, kIdExtent);
}

void QlTLQuadTree::SetEntireBounds(QlRect2D r, short level)
{
    CheckStoredLevel(level);
    m_nLevel = m_nKeyLevel = level;
    SetEntireBounds(r);
}

void QlTLQuadTree::SetLevel(short level)
{
    CheckStoredLevel(level);
    m_nLevel = m_nKeyLevel = level;
}

unsigned char QlTLQuadTree::InitNewIndex(QlRect2D r, short level)
{
    if (level < 1 || level > MaxLevel) {
        QL_LOG(LogError, kIdNewLevel);
        return 0;
    }
    if (!IsDivisible(r)) {
        QL_LOG(LogError, kIdExtent);
        return 0;
    }
    SetEntireBounds(r, level);
    return 1;
}

// ---- Keys ------------------------------------------------------------------

int QlTLQuadTree::GetPointKeyByPosition(int x, int y, short level) const
{
    return GetPointKeyByPosition(static_cast<unPosition>(x), static_cast<unPosition>(y), level);
}

int QlTLQuadTree::GetPointKeyByPosition(unPosition x, unPosition y, short level) const
{
    if (level < 1)
        return 0;
    // Above 16 levels the leading steps take the bit pair (0, 0), which
    // keeps the number 0 and toggles between states 0 and 1.
    const int extra = std::max(level - 16, 0);
    return static_cast<int>(HilbertKey(x, y, level - extra, extra & 1));
}

int QlTLQuadTree::GetKeyByPosition(int x1, int y1, int x2, int y2) const
{
    return GetKeyByPosition(static_cast<unPosition>(x1), static_cast<unPosition>(y1), static_cast<unPosition>(x2),
                            static_cast<unPosition>(y2));
}

int QlTLQuadTree::GetKeyByPosition(unPosition x1, unPosition y1, unPosition x2, unPosition y2) const
{
    const int level = m_nLevel;
    if (level < 1 || level > MaxStoredLevel)
        return 0;
    // The corners share the cells of the levels above their highest
    // differing bit.
    const uint32_t used = static_cast<uint32_t>((1ull << level) - 1);
    const uint32_t differ = ((x1 ^ x2) | (y1 ^ y2)) & used;
    const int below = differ ? 32 - __builtin_clz(differ) : 0;
    const int depth = level - below;
    if (depth == 0)
        return 0;
    const uint32_t cell = HilbertKey(x1 >> below, y1 >> below, depth, 0);
    return static_cast<int>(static_cast<uint32_t>(depth) << kDepthShift | cell);
}

int QlTLQuadTree::GetKeyByBounds(const QlRect2D& r) const
{
    if (r.IsNull() || m_nLevel < 1 || m_nLevel > MaxStoredLevel || m_nKeyLevel < 1 || m_nKeyLevel > MaxStoredLevel)
        return 0;
    if (!IsDivisible(m_rcEntireBounds) || !(m_dCellWidth > 0) || !(m_dCellHeight > 0) ||
        !std::isfinite(m_dCellWidth) || !std::isfinite(m_dCellHeight))
        return 0;
    if (!m_rcEntireBounds.Contains(r) || r.left > r.right || r.bottom > r.top)
        return 0;
    const int64_t x1 = r.left >= m_dOriginX ? Column(r.left, m_dOriginX, m_dCellWidth) : 0;
    const int64_t y1 = r.bottom >= m_dOriginY ? Column(r.bottom, m_dOriginY, m_dCellHeight) : 0;
    int64_t x2 = Column(r.right, m_dOriginX, m_dCellWidth);
    int64_t y2 = Column(r.top, m_dOriginY, m_dCellHeight);
    // The far edge of the extent belongs to the last cell.
    const int64_t edge = 1LL << m_nKeyLevel;
    if (x2 == edge)
        x2 = edge - 1;
    if (y2 == edge)
        y2 = edge - 1;
    return GetKeyByPosition(static_cast<unPosition>(x1), static_cast<unPosition>(y1), static_cast<unPosition>(x2),
                            static_cast<unPosition>(y2));
}

int QlTLQuadTree::GetKeyByBounds(const QlRect2D* r) const { return r ? GetKeyByBounds(*r) : 0; }

int QlTLQuadTree::GetKeyByWNES(double w, double n, double e, double s) const
{
    const double dx = e - w, dy = n - s;
    if ((dx > -1e-10 && dx < 1e-10) || (dy > -1e-10 && dy < 1e-10))
        return 0;
    const QlRect2D& b = m_rcEntireBounds;
    if (w < b.left || n > b.top || e > b.right || s < b.bottom)
        return 0;
    return GetKeyByBounds(QlRect2D(w, n, e, s));
}

// ---- Query conditions ------------------------------------------------------

QlString QlTLQuadTree::BuildQdTreeSQL(QlRect2D r) const
{
    std::vector<KeyRange> terms;
    if (!GetQdTreeRanges(r, terms))
        return "VnKey=0";
    // At most kLevelTerms terms a level: a chain of ORs that SQL parsers,
    // which nest it one level per term, take whole. Key 0 comes last.
    std::string text;
    for (size_t i = 0; i + 1 < terms.size(); ++i) {
        text += ' ';
        AppendTerm(text, terms[i]);
        text += " OR ";
    }
    text += " VnKey=0 ";
    return QlString(text);
}

bool QlTLQuadTree::GetQdTreeRanges(QlRect2D r, std::vector<KeyRange>& terms) const
{
    terms.assign(1, KeyRange(0, 0));
    if (m_nLevel > MaxStoredLevel || !IsDivisible(m_rcEntireBounds) || !m_rcEntireBounds.IsIntersect(r) ||
        r.left > r.right || r.bottom > r.top)
        return false;
    // A window beyond the extent adds no cells.
    r.IntersectRect(m_rcEntireBounds);

    // The intervals of every level, deepest first, adjacent values merged.
    terms.clear();
    std::vector<KeyRun> runs, finer, parent;
    int parentCoarse = -1;  // the coarse of the finer level's cover, -1 for none
    for (int level = m_nLevel; level >= 1; --level) {
        const double cellWidth = std::ldexp(m_dWidth, -level);
        const double cellHeight = std::ldexp(m_dHeight, -level);
        const uint32_t last = (1u << level) - 1;
        CellCover cover;
        cover.x1 = ClampedColumn(r.left, m_dOriginX, cellWidth, last);
        cover.y1 = ClampedColumn(r.bottom, m_dOriginY, cellHeight, last);
        cover.x2 = ClampedColumn(r.right, m_dOriginX, cellWidth, last);
        cover.y2 = ClampedColumn(r.top, m_dOriginY, cellHeight, last);
        if (cover.x1 > cover.x2 || cover.y1 > cover.y2) {
            terms.assign(1, KeyRange(0, 0));
            return false;
        }
        cover.mask = static_cast<uint32_t>(level) << kDepthShift;
        // Start with nodes of which the window spans a few a side, and take
        // finer ones while their intervals stay few; the finest cover then
        // gets its smallest gaps closed down to kLevelTerms intervals.
        const uint32_t span = std::max(cover.x2 - cover.x1, cover.y2 - cover.y1) + 1;
        const int spanBits = 32 - __builtin_clz(span);
        cover.coarse = std::min(std::max(spanBits - 3, 0), level);
        // The walk starts at the smallest node that holds the window.
        const uint32_t differ = (cover.x1 ^ cover.x2) | (cover.y1 ^ cover.y2);
        const int below = differ ? 32 - __builtin_clz(differ) : 0;
        int state = 0;
        uint32_t prefix = 0;
        for (int i = level - 1; i >= below; --i) {
            const int step = kStep[state][((cover.x1 >> i) & 1) << 1 | ((cover.y1 >> i) & 1)];
            prefix = prefix << 2 | (step & 3);
            state = step >> 2;
        }
        const uint32_t x0 = cover.x1 >> below << below;
        const uint32_t y0 = cover.y1 >> below << below;
        // A level above a cover of no overlapping keys takes that cover's
        // parent cells: the same nodes, one level up.
        bool walk = true;
        if (parentCoarse >= 0) {
            runs.clear();
            for (const KeyRun& run : parent) {
                const uint32_t first = (run.first & kCellMask) >> 2 | cover.mask;
                const uint32_t end = (run.last & kCellMask) >> 2 | cover.mask;
                if (!runs.empty() && first <= runs.back().last + 1)
                    runs.back().last = std::max(runs.back().last, end);
                else
                    runs.push_back({first, end});
            }
            cover.coarse = std::max(parentCoarse - 1, 0);
            walk = runs.size() <= kCoverRuns && cover.coarse > 0;
            if (walk)
                --cover.coarse;
        }
        for (; walk; --cover.coarse) {
            finer.clear();
            cover.runs = &finer;
            cover.Visit(x0, y0, below, state, prefix);
            // Beyond 13 levels the depth bits overlap the cell numbers: the
            // intervals then cover their values, out of order and overlapping.
            if (level > MaxLevel)
                std::sort(finer.begin(), finer.end(),
                          [](const KeyRun& a, const KeyRun& b) { return a.first < b.first; });
            runs.clear();
            for (size_t i = 0; i < finer.size();) {
                const uint32_t first = finer[i].first;
                uint64_t end = finer[i].last;
                for (++i; i < finer.size() && finer[i].first <= end + 1; ++i)
                    end = std::max<uint64_t>(end, finer[i].last);
                runs.push_back({first, static_cast<uint32_t>(end)});
            }
            if (runs.size() > kCoverRuns || cover.coarse == 0)
                break;
        }
        parentCoarse = level <= MaxLevel ? cover.coarse : -1;
        parent = runs;
        CloseSmallestGaps(runs, kLevelTerms);
        for (const KeyRun& run : runs)
            terms.emplace_back(run.first, run.last);
    }
    terms.emplace_back(0, 0);
    return true;
}

// ---- Cells of keys ---------------------------------------------------------

unsigned char QlTLQuadTree::GetBoundsByKey(int key, QlRect2D& r) const
{
    int depth = 0;
    uint32_t cell = 0;
    const int deepest = std::min<int>(std::max<int>(m_nLevel, 0), MaxLevel);
    if (!IsDivisible(m_rcEntireBounds) || !DecodeKey(key, deepest, depth, cell))
        return 0;
    uint32_t x = 0, y = 0;
    HilbertCell(cell, depth, x, y);
    const uint32_t last = (1u << depth) - 1;
    const double cellWidth = std::ldexp(m_dWidth, -depth);
    const double cellHeight = std::ldexp(m_dHeight, -depth);
    const QlRect2D& b = m_rcEntireBounds;
    r.left = x == 0 ? b.left : m_dOriginX + x * cellWidth;
    r.right = x == last ? b.right : m_dOriginX + (x + 1) * cellWidth;
    r.bottom = y == 0 ? b.bottom : m_dOriginY + y * cellHeight;
    r.top = y == last ? b.top : m_dOriginY + (y + 1) * cellHeight;
    return 1;
}

unsigned char QlTLQuadTree::Intersect(int key1, int key2) const
{
    int depth1 = 0, depth2 = 0;
    uint32_t cell1 = 0, cell2 = 0;
    if (!DecodeKey(key1, MaxLevel, depth1, cell1) || !DecodeKey(key2, MaxLevel, depth2, cell2))
        return 0;
    if (depth1 > depth2) {
        std::swap(depth1, depth2);
        std::swap(cell1, cell2);
    }
    return (cell2 >> (2 * (depth2 - depth1))) == cell1;
}

int QlTLQuadTree::S_compare_ids(const void* a, const void* b)
{
    uint32_t ka = 0, kb = 0;
    std::memcpy(&ka, a, sizeof ka);
    std::memcpy(&kb, b, sizeof kb);
    return ka > kb ? 1 : (ka < kb ? -1 : 0);
}

}  // namespace Qel
