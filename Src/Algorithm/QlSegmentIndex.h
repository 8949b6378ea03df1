// QlSegmentIndex: the segments of one polyline or ring, filed by horizontal
// bands, so that the segments whose extent meets a box are found without
// looking at the others. The relations build one for the longer operand
// when a pair of polylines is too long for testing every segment pair.
//
// Segment k joins point k and point k + 1; a closed index adds the segment
// from the last point back to the first as number count - 1. The points are
// not copied and must outlive the index. Const queries may run from several
// threads at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "QlPoint2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlSegmentIndex {
public:
    // Below this many segment pairs a plain double loop is faster.
    static constexpr long long PairThreshold = 4096;

    QlSegmentIndex(const QlPoint2D* points, int count, bool closed);

    int GetSegmentCount() const { return m_segments; }

    // Calls visit(k) for every segment k whose extent meets the closed box
    // [xmin, xmax] x [ymin, ymax], in increasing k; stops with false as soon
    // as visit answers false. Where a point's coordinate is not finite, or the
    // box's is not a number, every segment is visited, in order.
    template <class Visit>
    bool ForEach(double xmin, double ymin, double xmax, double ymax, Visit visit) const;

    // As ForEach over the box of segment AB grown by margin and by the
    // rounding that the segment predicates' extent tests allow.
    template <class Visit>
    bool ForEachNear(const QlPoint2D& A, const QlPoint2D& B, double margin, Visit visit) const;

    // Calls pair(i, j) for the segments i of P (those of two distinct points)
    // and j of Q that can meet (their extents within margin), in rising i
    // and, for each i, rising j; stops with false as soon as pair does. Long
    // pairs of polylines go through an index of Q, short ones through every
    // pair.
    template <class Pair>
    static bool ForPairs(const QlPoint2D* P, int nP, const QlPoint2D* Q, int nQ, double margin, Pair pair);

private:
    struct Entry {
        int segment;
        double xmin, xmax, ymin, ymax;
    };

    int BandOf(double y) const;
    bool Meets(const Entry& e, double xmin, double ymin, double xmax, double ymax) const
    {
        return e.xmin <= xmax && e.xmax >= xmin && e.ymin <= ymax && e.ymax >= ymin;
    }

    int m_segments = 0;
    bool m_valid = false;
    double m_y0 = 0, m_scale = 0;
    int m_bands = 0;
    std::vector<int> m_start;     // band b's entries are m_entries[m_start[b] .. m_start[b + 1])
    std::vector<Entry> m_entries;  // in increasing segment order within a band
};

inline int QlSegmentIndex::BandOf(double y) const
{
    const double b = (y - m_y0) * m_scale;
    if (!(b > 0))
        return 0;
    if (b >= m_bands - 1)
        return m_bands - 1;
    return static_cast<int>(b);
}

template <class Visit>
bool QlSegmentIndex::ForEach(double xmin, double ymin, double xmax, double ymax, Visit visit) const
{
    if (!m_valid || std::isnan(xmin) || std::isnan(ymin) || std::isnan(xmax) || std::isnan(ymax)) {
        for (int k = 0; k < m_segments; ++k)
            if (!visit(k))
                return false;
        return true;
    }
    if (ymin > ymax || xmin > xmax)
        return true;
    const int first = BandOf(ymin), last = BandOf(ymax);
    if (first == last) {
        for (int i = m_start[first]; i < m_start[first + 1]; ++i)
            if (Meets(m_entries[i], xmin, ymin, xmax, ymax) && !visit(m_entries[i].segment))
                return false;
        return true;
    }
    // A segment filed in several of the bands is taken from the first of
    // them that the box covers. The list is the call's own, so that queries
    // of one index from several threads do not race.
    std::vector<int> found;
    for (int b = first; b <= last; ++b)
        for (int i = m_start[b]; i < m_start[b + 1]; ++i) {
            const Entry& e = m_entries[i];
            if (std::max(BandOf(e.ymin), first) == b && Meets(e, xmin, ymin, xmax, ymax))
                found.push_back(e.segment);
        }
    std::sort(found.begin(), found.end());
    for (int k : found)
        if (!visit(k))
            return false;
    return true;
}

template <class Visit>
bool QlSegmentIndex::ForEachNear(const QlPoint2D& A, const QlPoint2D& B, double margin, Visit visit) const
{
    const double xmin = std::min(A.x, B.x), xmax = std::max(A.x, B.x);
    const double ymin = std::min(A.y, B.y), ymax = std::max(A.y, B.y);
    // The predicates take the second end as the sum of both less the first,
    // which can be off by a few units in the last place of the larger one.
    const double mx = margin + 1e-14 * std::max(std::fabs(xmin), std::fabs(xmax));
    const double my = margin + 1e-14 * std::max(std::fabs(ymin), std::fabs(ymax));
    return ForEach(xmin - mx, ymin - my, xmax + mx, ymax + my, visit);
}

template <class Pair>
bool QlSegmentIndex::ForPairs(const QlPoint2D* P, int nP, const QlPoint2D* Q, int nQ, double margin, Pair pair)
{
    const bool indexed = static_cast<long long>(nP) * nQ >= PairThreshold;
    const QlSegmentIndex index(indexed ? Q : nullptr, nQ, false);
    for (int i = 0; i + 1 < nP; ++i) {
        if (P[i] == P[i + 1])
            continue;
        if (indexed) {
            if (!index.ForEachNear(P[i], P[i + 1], margin, [&](int j) { return pair(i, j); }))
                return false;
            continue;
        }
        for (int j = 0; j + 1 < nQ; ++j)
            if (!pair(i, j))
                return false;
    }
    return true;
}

}  // namespace Qel
