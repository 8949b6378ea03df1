// The GEOS side of the comparisons: polygons with holes as rings of points,
// and a context that builds GEOS geometries from them.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Geometry/QlGeoRegion.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <vector>

namespace GeosPeer {

using Ring = std::vector<Qel::QlPoint2D>;

// Rings go to GEOS as they stand, so each has to be closed, its last point repeating the first, or
// no linear ring can be made of it.
struct Polygon {
    Ring shell;
    std::vector<Ring> holes;
};

// Our region of the same polygon: the shell, then each hole.
inline Qel::QlGeoRegion RegionOfPolygon(const Polygon& p)
{
    // Make takes one flat array of points and the length of each ring. A shell of 5 points with
    // one hole of 5 gives 10 points and the sizes 5 and 5.
    Ring points(p.shell);
    std::vector<int> sizes{static_cast<int>(p.shell.size())};
    for (const Ring& r : p.holes) {
        points.insert(points.end(), r.begin(), r.end());
        sizes.push_back(static_cast<int>(r.size()));
    }
    Qel::QlGeoRegion region;
    EXPECT_EQ(region.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return region;
}

// Owns one GEOS context. Copying is deleted because two copies would finish the same handle twice.
// Geometries built through it have to be destroyed before it goes.
class Geos {
public:
    Geos() : m_h(GEOS_init_r()) {}
    ~Geos() { GEOS_finish_r(m_h); }
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;
    GEOSContextHandle_t Handle() const { return m_h; }

    // The sequence belongs to the caller until a GEOS create call takes it over, as LinearRing and
    // LineString do at once.
    GEOSCoordSequence* Sequence(const Ring& points) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_h, static_cast<unsigned>(points.size()), 2);
        for (size_t i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(m_h, seq, static_cast<unsigned>(i), points[i].x, points[i].y);
        return seq;
    }
    GEOSGeometry* LinearRing(const Ring& ring) const { return GEOSGeom_createLinearRing_r(m_h, Sequence(ring)); }
    GEOSGeometry* LineString(const Ring& points) const { return GEOSGeom_createLineString_r(m_h, Sequence(points)); }
    GEOSGeometry* Of(const Polygon& p) const
    {
        std::vector<GEOSGeometry*> holes;
        for (const Ring& h : p.holes)
            holes.push_back(LinearRing(h));
        // The polygon takes over the shell and the holes but not the array of pointers, so the
        // vector may go out of scope and destroying the polygon frees them all.
        return GEOSGeom_createPolygon_r(m_h, LinearRing(p.shell), holes.data(), static_cast<unsigned>(holes.size()));
    }
    GEOSGeometry* MultiPolygon(const std::vector<Polygon>& polygons) const
    {
        std::vector<GEOSGeometry*> parts;
        for (const Polygon& p : polygons)
            parts.push_back(Of(p));
        return GEOSGeom_createCollection_r(m_h, GEOS_MULTIPOLYGON, parts.data(), static_cast<unsigned>(parts.size()));
    }
    // The area or length of g, which is destroyed; 0 for null.
    double TakeArea(GEOSGeometry* g) const
    {
        // Consuming the argument lets a caller pass the result of an overlay call straight in
        // without keeping a pointer to free.
        double a = 0;
        if (g)
            GEOSArea_r(m_h, g, &a);
        GEOSGeom_destroy_r(m_h, g);
        return a;
    }
    double TakeLength(GEOSGeometry* g) const
    {
        double a = 0;
        if (g)
            GEOSLength_r(m_h, g, &a);
        GEOSGeom_destroy_r(m_h, g);
        return a;
    }

private:
    GEOSContextHandle_t m_h;
};

}  // namespace GeosPeer
