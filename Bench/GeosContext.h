// A GEOS context of the C API for the benchmarks that run GEOS beside the
// geometry library, with its notices and errors silenced, and the GEOS
// lines and polygons of point vectors.
#pragma once

#include <geos_c.h>

#include <vector>

#include "Algorithm/QlPoint2D.h"

class GeosContext {
public:
    GeosContext() : m_h(GEOS_init_r())
    {
        GEOSContext_setNoticeHandler_r(m_h, Quiet);
        GEOSContext_setErrorHandler_r(m_h, Quiet);
    }
    ~GeosContext() { GEOS_finish_r(m_h); }
    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;

    GEOSContextHandle_t h() const { return m_h; }
    GEOSCoordSequence* Sequence(const std::vector<Qel::QlPoint2D>& points) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_h, static_cast<unsigned>(points.size()), 2);
        for (unsigned i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(m_h, seq, i, points[i].x, points[i].y);
        return seq;
    }
    // The ring closed as given.
    GEOSGeometry* Polygon(const std::vector<Qel::QlPoint2D>& ring) const
    {
        return GEOSGeom_createPolygon_r(m_h, GEOSGeom_createLinearRing_r(m_h, Sequence(ring)), nullptr, 0);
    }
    GEOSGeometry* Line(const std::vector<Qel::QlPoint2D>& points) const
    {
        return GEOSGeom_createLineString_r(m_h, Sequence(points));
    }

private:
    static void Quiet(const char*, ...) {}
    GEOSContextHandle_t m_h;
};
