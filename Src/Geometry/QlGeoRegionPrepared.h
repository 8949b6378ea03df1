// QlGeoRegionPrepared: what a region keeps to answer many queries fast.
//
//   const QlGeoRegionPrepared& prepared = region.GetPrepared();
//   for (const QlPoint2D& p : points)
//       inside += prepared.IsWithin(p, 0);
//
// The region makes it on first use (GetPrepared; GetArea of several rings;
// PtInRegion and HitTest) and keeps it until its next edit, which drops it:
// a reference stays good until the region is next changed or destroyed. It is
// never saved, and a copy of the region makes its own.
//
// It holds each ring's offset, size, bounds and area from the start (one
// pass over the points), and for a large ring the levels its blocks of
// segments reach; the ring signs (the nesting) are found on their first use,
// and the edge index at the second point query (the first scans the rings)
// or when asked for. Const use from several threads does not race: threads
// that ask first at the same time may each make a part, and one of them is
// kept (the signs of a few rings, kept in the form, are made by one while
// the others wait). (The region's own bounds are
// a cache of the geometry base that GetBounds writes when dirty; ask for them
// once before sharing an edited region.)
#pragma once

#include <atomic>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlRegionIndex.h"
#include "QlGeoParts.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlGeoRegion;

class VRGEOMETRY_API QlGeoRegionPrepared : public QlGeoParts::DerivedForm {
public:
    // withSigns: the signs of a few rings are found at once (for the area).
    explicit QlGeoRegionPrepared(const QlGeoRegion& region, bool withSigns = false);
    ~QlGeoRegionPrepared() override;
    QlGeoRegionPrepared(const QlGeoRegionPrepared&) = delete;
    QlGeoRegionPrepared& operator=(const QlGeoRegionPrepared&) = delete;

    int GetRingCount() const { return m_ringCount; }
    // The first point and the size of ring (which must exist).
    const QlPoint2D* GetRing(int ring) const { return m_points + m_rings[ring].offset; }
    int GetRingSize(int ring) const { return m_rings[ring].size; }
    // The extent of the ring's points; of every ring (all zero without one).
    const QlRect2D& GetRingBounds(int ring) const { return m_rings[ring].bounds; }
    const QlRect2D& GetExtent() const { return m_extent; }
    // The area the ring encloses: its shoelace sum (the closing repeat taken
    // as any other vertex), without its sign, halved. A ring whose first
    // vertex lies over 1e3 times as far from the origin as its nearest vertex
    // (and beyond 1e3) is summed from that vertex, so its area keeps its digits.
    double GetRingArea(int ring) const { return m_rings[ring].area; }
    // QlGeoRegion::CheckPolygon's sign of ring: +1 within an even number of
    // the other rings, -1 within an odd number (a hole).
    int GetSign(int ring) const { return Signs()[ring]; }

    // As QlRelPointRegion::IsWithin over the rings without bounds: 1 inside,
    // 0 outside, onBoundary on a ring.
    unsigned char IsWithin(const QlPoint2D& point, unsigned char onBoundary) const;
    // As QlRelPointRegion::IsWithin(point, GetRing(ring), GetRingSize(ring),
    // nullptr, 1): a large ring reads only its blocks of segments whose
    // levels reach the point's.
    unsigned char IsWithinRing(const QlPoint2D& point, int ring) const;
    // On a segment of a ring (QlRegionIndex::IsOnBoundary).
    bool IsOnBoundary(const QlPoint2D& point) const;
    // The edges of every ring filed for point location and boundary tests.
    const QlRegionIndex& GetIndex() const;

    // The extent of count points (all zero without one): left the smallest
    // x, top the largest y; a NaN coordinate of the first point stays, later
    // ones are passed over.
    static QlRect2D RingBounds(const QlPoint2D* points, int count);
    // GetRingArea of a ring of count points, and its RingBounds in bounds
    // when given, in one pass.
    static double RingArea(const QlPoint2D* points, int count, QlRect2D* bounds = nullptr);

private:
    // Rings of kBlocked points or more keep the lowest and highest y of
    // each block of kBlock segments.
    static constexpr int kBlock = 64;
    static constexpr int kBlocked = 4 * kBlock;
    // Up to this many rings are kept, and their signs, in the form itself.
    static constexpr int kFew = 8;

    struct Ring {
        int offset;
        int size;
        int blocks;  // the first block's lowest y in m_blocks, or -1
        double area;
        QlRect2D bounds;
    };

    static double RingArea(const QlPoint2D* points, int count, QlRect2D& bounds, std::vector<double>* blocks);

    const int* Signs() const
    {
        const int* signs = m_signs.load(std::memory_order_acquire);
        return signs ? signs : MakeSigns();
    }
    const int* MakeSigns() const;

    const QlPoint2D* m_points;
    const int* m_sizes;  // the region's
    int m_ringCount = 0;
    Ring* m_rings;  // in m_few or m_many's
    alignas(Ring) unsigned char m_few[kFew * sizeof(Ring)];  // set ring by ring
    std::vector<Ring> m_many;
    std::vector<double> m_blocks;  // lowest and highest y of each block
    QlRect2D m_extent{0, 0, 0, 0};
    mutable std::atomic<const int*> m_signs{nullptr};
    // The signs of a few rings; the thread that sets m_fewTaken fills them.
    mutable int m_fewSigns[kFew];
    mutable std::atomic<bool> m_fewTaken{false};
    mutable std::atomic<const QlRegionIndex*> m_index{nullptr};
    // Point queries answered by a scan; the index is made at the second.
    mutable std::atomic<int> m_scans{0};
};

}  // namespace Qel
