// QlRegionIndex: the rings of a region filed once, for the relations that
// test many points against the same region. Each answer equals the plain
// test's (QlRelPointRegion::IsWithin without bounds, QlRelPointLine::
// IsOnPolyline over the rings), found from the edges near the point only.
// The points and counts are not copied and must outlive the index. Const
// queries may run from several threads at once.
//
// Every edge of every ring (with the edge from a ring's last point back to
// its first) is filed once with its extent in a level of horizontal bins:
// the finest level whose bins are taller than the edge, in the bin of its
// lower end. So the index holds each edge once however long, and a point
// visits two bins a level, settling most edges by their extent. A ring of fewer than kSmallRing segments is filed whole by
// its extent and scanned.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlRegionIndex {
public:
    QlRegionIndex(const QlPoint2D* points, const int* partCounts, int partCount);

    // 1 inside, 0 outside, onBoundary on a ring.
    unsigned char IsWithin(const QlPoint2D& point, unsigned char onBoundary) const;
    // On a segment of a ring, the closing edge of an open ring excepted.
    bool IsOnBoundary(const QlPoint2D& point) const;

private:
    // The edges of one kind filed by levels of bins.
    class Bins {
    public:
        // edges(add) calls add(i, a, b) for each of the count edges, edge i
        // from a to b, the same way each time it is called.
        template <class Edges>
        void Build(int count, Edges edges, double y0, double y1);
        // The extent of edge id.
        struct Entry {
            double xlo, xhi, ylo, yhi;
            int id;
        };
        // Calls visit(entry) for every edge that may reach into [lo, hi]
        // (and some others); stops with false when visit does.
        template <class Visit>
        bool ForBand(double lo, double hi, Visit visit) const;

    private:
        int LevelOf(int maxLevel, double lo, double hi) const;

        int BinOf(int level, double y) const
        {
            const double b = std::floor((y - m_y0) * m_inverse[level]);
            const double last = static_cast<double>((1 << level) - 1);
            return static_cast<int>(b < 0 ? 0 : b > last ? last : b);
        }

        double m_y0 = 0, m_y1 = -1;
        int m_levels = 0;
        uint32_t m_used = 0;             // the levels holding edges
        std::vector<double> m_inverse;   // bins a unit of height, by level
        std::vector<int> m_start;        // level l's bin b begins at m_start[2^l - 1 + b]
        std::unique_ptr<Entry[]> m_edges;
    };

    static constexpr int kSmallRing = 16;

    const QlPoint2D* m_points;
    const int* m_partCounts;
    int m_partCount;
    bool m_plain = false;  // a negative count or a coordinate not finite: the plain tests answer
    Bins m_segments;       // segment i joins point i and point i + 1; ~r is small ring r
    Bins m_closing;        // the edge from each large ring r's last point to its first
    std::vector<int> m_first, m_last;  // the first and last points of ring r (of a size above 0)
};

template <class Visit>
bool QlRegionIndex::Bins::ForBand(double lo, double hi, Visit visit) const
{
    if (hi < m_y0 || lo > m_y1)
        return true;
    for (uint32_t used = m_used; used; used &= used - 1) {
        const int level = __builtin_ctz(used);
        const int base = (1 << level) - 1;
        const int first = BinOf(level, lo), last = BinOf(level, hi);
        const int end = m_start[static_cast<size_t>(base + last + 1)];
        for (int i = m_start[static_cast<size_t>(base + (first > 0 ? first - 1 : 0))]; i < end; ++i)
            if (!visit(m_edges[static_cast<size_t>(i)]))
                return false;
    }
    return true;
}

}  // namespace Qel
