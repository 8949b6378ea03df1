// The grid cells of a geometry for the providers' grid indexes, and how a
// region covers a rectangle.
#include "Algorithm/QlOpLines.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlLogFile.h"
#include "Base/QlToolkit.h"
#include "QlGeoOperator.h"
#include "QlGeoPoint.h"
#include "QlGeoRegion.h"
#include "QlGeoSpatialData.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Qel {

namespace {

// The key bases of the three grid levels.
constexpr int64_t kBase1 = 268435456;   // 2^28
constexpr int64_t kBase2 = 805306368;   // 3 * 2^28
constexpr int64_t kBase3 = 1879048192;  // 7 * 2^28
// The largest window listed: one mark byte a cell.
constexpr int64_t kMaxWindowCells = int64_t(1) << 26;
// Beyond this a column or row is not a cell of any window.
constexpr double kMaxIndex = 4.0e18;

// The cell window of a rectangle at one size, in 64 bits.
struct Window {
    int64_t col0 = 0, row0 = 0, cols = 0, rows = 0;
    double cells = 0;  // cols * rows; infinite when the bounds are not finite

    bool Make(const QlRect2D& b, const QlPoint2D& origin, double size)
    {
        const double c0 = std::floor((b.left - origin.x) / size), c1 = std::floor((b.right - origin.x) / size);
        const double r0 = std::floor((b.bottom - origin.y) / size), r1 = std::floor((b.top - origin.y) / size);
        cells = HUGE_VAL;
        if (!(std::fabs(c0) < kMaxIndex && std::fabs(c1) < kMaxIndex && std::fabs(r0) < kMaxIndex &&
              std::fabs(r1) < kMaxIndex) ||
            c1 < c0 || r1 < r0)
            return false;
        col0 = static_cast<int64_t>(c0);
        row0 = static_cast<int64_t>(r0);
        cols = static_cast<int64_t>(c1) - col0 + 1;
        rows = static_cast<int64_t>(r1) - row0 + 1;
        cells = static_cast<double>(cols) * static_cast<double>(rows);
        return true;
    }
};

// A grid of one size over one window with the marks of its cells:
// 0 untouched, 1 listed, 2 tested and found outside.
class Grid {
public:
    Grid(const QlPoint2D& origin, double size, int64_t base, const Window& w)
        : m_origin(origin), m_size(size), m_base(base), m_w(w),
          m_marks(static_cast<size_t>(w.cols * w.rows), 0)
    {
    }

    int64_t Col(const QlPoint2D& p) const { return Clamp(std::floor((p.x - m_origin.x) / m_size), m_w.col0, m_w.cols); }
    int64_t Row(const QlPoint2D& p) const { return Clamp(std::floor((p.y - m_origin.y) / m_size), m_w.row0, m_w.rows); }
    unsigned char& Mark(int64_t row, int64_t col)
    {
        return m_marks[static_cast<size_t>((row - m_w.row0) * m_w.cols + (col - m_w.col0))];
    }
    QlPoint Key(int64_t row, int64_t col) const
    {
        return QlPoint(static_cast<int>(col + m_base), static_cast<int>(row + m_base));
    }
    // The lower-left corner of a cell.
    QlPoint2D Corner(int64_t row, int64_t col) const
    {
        return QlPoint2D(static_cast<double>(col) * m_size + m_origin.x, static_cast<double>(row) * m_size + m_origin.y);
    }
    QlPoint2D Centre(int64_t row, int64_t col) const
    {
        return QlPoint2D((static_cast<double>(col) + 0.5) * m_size + m_origin.x,
                         (static_cast<double>(row) + 0.5) * m_size + m_origin.y);
    }
    // The segment meets one of the four edges of the cell's square.
    bool Meets(const QlPoint2D& p, const QlPoint2D& q, int64_t row, int64_t col) const
    {
        const QlPoint2D a = Corner(row, col), c = Corner(row + 1, col + 1);
        const QlPoint2D b(c.x, a.y), d(a.x, c.y);
        QlPoint2D at;
        return QlOpLines::IntersectLineSegs(p, q, a, b, at) || QlOpLines::IntersectLineSegs(p, q, b, c, at) ||
               QlOpLines::IntersectLineSegs(p, q, c, d, at) || QlOpLines::IntersectLineSegs(p, q, d, a, at);
    }
    const Window& GetWindow() const { return m_w; }

private:
    // A point of the geometry's own coordinates lies in the window; an
    // approximation stepping a rounding beyond the bounds is kept inside.
    static int64_t Clamp(double index, int64_t first, int64_t count)
    {
        if (!(index >= static_cast<double>(first)))
            return first;
        if (index >= static_cast<double>(first + count - 1))
            return first + count - 1;
        return static_cast<int64_t>(index);
    }

    QlPoint2D m_origin;
    double m_size;
    int64_t m_base;
    Window m_w;
    std::vector<unsigned char> m_marks;
};

// Every key of the window fits 32 bits.
bool KeysFit(const Window& w, int64_t base)
{
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    return fits(w.col0 + base) && fits(w.col0 + w.cols - 1 + base) && fits(w.row0 + base) &&
           fits(w.row0 + w.rows - 1 + base);
}

// One stage of the rectangle clip: the points of a closed ring on the inner
// side of one edge, with the crossings, closed again. side(p) is positive
// strictly inside, 0 on the edge line, negative outside; cross(p, q) is the
// crossing of the segment with the edge line.
template <class Side, class Cross>
void ClipStage(const std::vector<QlPoint2D>& in, std::vector<QlPoint2D>& out, bool& dropped, Side side, Cross cross)
{
    out.clear();
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        const QlPoint2D& p = in[i];
        const QlPoint2D& q = in[i + 1];
        const double sp = side(p), sq = side(q);
        if (sp > 0) {
            out.push_back(p);
            if (sq < 0)
                out.push_back(cross(p, q));
        } else if (sp == 0) {
            out.push_back(p);
        } else {
            dropped = true;
            if (sq > 0)
                out.push_back(cross(p, q));
        }
    }
    if (!out.empty())
        out.push_back(out.front());
}

}  // namespace

bool QlGeoOperator::ComputeGridCells(QlGeometry* g, const QlPoint2D& origin, const double sizes[3], double ratio,
                                     std::vector<QlPoint>& out)
{
    out.clear();
    QlArray<QlPoint> boundary, inner;
    QlPoint2D o = origin;
    double s0 = sizes[0], s1 = sizes[1], s2 = sizes[2];
    if (!g || !ComputeGrid(g, o, s0, s1, s2, boundary, inner, ratio))
        return false;
    out.assign(inner.begin(), inner.end());
    out.insert(out.end(), boundary.begin(), boundary.end());
    return true;
}

unsigned char QlGeoOperator::ComputeGrid(QlGeometry* g, QlPoint2D& origin, double& size1, double& size2,
                                         double& size3, QlArray<QlPoint>& cells, QlArray<QlPoint>& innerCells, double)
{
    if (!g || !(size1 >= 1e-10)) {
        QL_LOG(LogError, 29822);
        return 0;
    }
    const int dimension = g->GetDimension();
    if (dimension == 0) {
        if (const auto* point = dynamic_cast<const QlGeoPoint*>(g)) {
            const QlPoint2D& p = point->GetPoint();
            const double col = std::floor((p.x - origin.x) / size1), row = std::floor((p.y - origin.y) / size1);
            const double low = static_cast<double>(INT32_MIN - kBase1), high = static_cast<double>(INT32_MAX - kBase1);
            if (!(col >= low && col <= high && row >= low && row <= high)) {
                QL_LOG(LogError, 29799);
                return 0;
            }
            cells.RemoveAll();
            cells.Add(QlPoint(static_cast<int>(static_cast<int64_t>(col) + kBase1),
                              static_cast<int>(static_cast<int64_t>(row) + kBase1)));
            return 1;
        }
    }

    // The level: the second size only while the first spans more than 4
    // cells, the third only after the second was taken.
    const QlRect2D bounds = g->GetBounds();
    double size = size1;
    int64_t base = kBase1;
    Window w;
    bool windowOk = w.Make(bounds, origin, size);
    if (w.cells > 4 && size2 >= 1e-10) {
        size = size2;
        base = kBase2;
        windowOk = w.Make(bounds, origin, size);
        if (w.cells > 4 && size3 >= 1e-10) {
            size = size3;
            base = kBase3;
            windowOk = w.Make(bounds, origin, size);
        }
    }
    if (!windowOk || w.cells > static_cast<double>(kMaxWindowCells) || !KeysFit(w, base)) {
        QL_LOG(LogError, 29799);
        return 0;
    }
    if (w.cells > 10000) {
        QlToolkit::MemoryStatus status{};
        if (QlToolkit::GetMemoryStatus(status) &&
            (static_cast<int64_t>(status.availablePhysical) + status.availablePageFile) * 1024 <
                static_cast<int64_t>(w.cells)) {
            QL_LOG(LogError, 11023);
            return 0;
        }
    }

    Grid grid(origin, size, base, w);
    QlGeoSpatialData data;
    data.Take(*g);
    const QlPoint2D* points = data.Points();
    const int* counts = data.Counts();
    const bool areal = dimension == 2;

    // The cells under the points and segments, each once and first.
    int offset = 0;
    for (int part = 0; data.HasParts() && part < data.parts; offset += counts[part], ++part) {
        const int n = counts[part];
        const QlPoint2D* p = points + offset;
        if (n == 1) {
            unsigned char& mark = grid.Mark(grid.Row(p[0]), grid.Col(p[0]));
            if (mark != 1) {
                mark = 1;
                cells.Add(grid.Key(grid.Row(p[0]), grid.Col(p[0])));
            }
        }
        for (int i = 0; i + 1 < n; ++i) {
            const int64_t rowP = grid.Row(p[i]), colP = grid.Col(p[i]);
            const int64_t rowQ = grid.Row(p[i + 1]), colQ = grid.Col(p[i + 1]);
            if (rowP == rowQ && colP == colQ) {
                unsigned char& mark = grid.Mark(rowP, colP);
                if (mark != 1) {
                    mark = 1;
                    cells.Add(grid.Key(rowP, colP));
                }
                continue;
            }
            for (int64_t row = std::min(rowP, rowQ); row <= std::max(rowP, rowQ); ++row)
                for (int64_t col = std::min(colP, colQ); col <= std::max(colP, colQ); ++col) {
                    unsigned char& mark = grid.Mark(row, col);
                    if (mark != 1 && grid.Meets(p[i], p[i + 1], row, col)) {
                        mark = 1;
                        cells.Add(grid.Key(row, col));
                    }
                }
        }
    }

    // The other cells of an areal geometry by their centres against the
    // whole region, so a cell in a hole stays out.
    if (areal && data.HasParts()) {
        for (int64_t row = w.row0; row < w.row0 + w.rows; ++row)
            for (int64_t col = w.col0; col < w.col0 + w.cols; ++col) {
                unsigned char& mark = grid.Mark(row, col);
                if (mark != 0)
                    continue;
                if (QlRelPointRegion::IsWithin(grid.Centre(row, col), points, counts, data.parts, nullptr, 1)) {
                    mark = 1;
                    innerCells.Add(grid.Key(row, col));
                } else {
                    mark = 2;
                }
            }
    }
    return 1;
}

int QlGeoOperator::IsIntersectRegionWithRect(QlGeometry* g, QlRect2D& rect, QlGeoRegion& clipped, double tolerance)
{
    if (!g || !g->IsValid() || g->GetDimension() != 2)
        return 0;
    const QlRect2D& bounds = g->GetBounds();
    if (!rect.IsIntersect(bounds))
        return 0;
    if (rect.Contains(bounds))
        return 2;
    QlGeoSpatialData data;
    if (!data.Take(*g)) {
        QL_LOG(LogError, 29982);
        return 0;
    }

    // Each ring clipped by the left, top, right and bottom edges in turn.
    const double left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    const auto atX = [](double e) {
        return [e](const QlPoint2D& p, const QlPoint2D& q) {
            return QlPoint2D(e, p.y + (e - p.x) * (q.y - p.y) / (q.x - p.x));
        };
    };
    const auto atY = [](double e) {
        return [e](const QlPoint2D& p, const QlPoint2D& q) {
            return QlPoint2D(p.x + (e - p.y) * (q.x - p.x) / (q.y - p.y), e);
        };
    };
    bool dropped = false;
    QlArray<QlPoint2D> outPoints;
    QlArray<int> outCounts;
    std::vector<QlPoint2D> ring, next;
    int offset = 0;
    for (int part = 0; data.HasParts() && part < data.parts; offset += data.counts[part], ++part) {
        const QlPoint2D* p = data.Points() + offset;
        const int n = data.counts[part];
        if (n < 1)
            continue;
        ring.assign(p, p + n);
        if (!(ring.back() == ring.front()))
            ring.push_back(ring.front());
        ClipStage(ring, next, dropped, [&](const QlPoint2D& q) { return q.x - left; }, atX(left));
        ClipStage(next, ring, dropped, [&](const QlPoint2D& q) { return top - q.y; }, atY(top));
        ClipStage(ring, next, dropped, [&](const QlPoint2D& q) { return right - q.x; }, atX(right));
        ClipStage(next, ring, dropped, [&](const QlPoint2D& q) { return q.y - bottom; }, atY(bottom));
        // A ring of fewer than 3 points bounds nothing.
        if (ring.size() >= 3) {
            outPoints.Append(ring.data(), static_cast<int>(ring.size()));
            outCounts.Add(static_cast<int>(ring.size()));
        }
    }
    if (outCounts.GetSize() == 0)
        return 0;
    clipped.Make(outPoints.GetData(), outCounts.GetData(), outCounts.GetSize());
    if (!dropped)
        return 2;
    // The tolerance is a share of the rectangle's area, so that rectangles
    // of every size compare alike; one of no area is never covered.
    QlGeoRegion whole;
    whole.Make(rect, 0);
    const double area = whole.GetArea();
    const double w = (tolerance >= 1e-10 ? tolerance : 1e-10) * std::fabs(area);
    const double d = clipped.GetArea() - area;
    return d < w && d > -w ? 3 : 1;
}

}  // namespace Qel
