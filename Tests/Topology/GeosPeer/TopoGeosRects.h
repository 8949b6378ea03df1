// Integer layers of rectangles, some with a hole, for the GEOS peer tests
// of the overlay and the rule checks, and their polygons in GEOS.
#pragma once

#include <geos_c.h>

#include "Algorithm/QlPoint2D.h"

#include <random>
#include <vector>

// One polygon: the outer rectangle and an optional hole, integer corners.
struct TopoGeosRect {
    int x0, y0, x1, y1;
    bool hole;
    int hx0, hy0, hx1, hy1;
};

using TopoGeosLayer = std::vector<TopoGeosRect>;

inline std::vector<Qel::QlPoint2D> TopoGeosRing(int x0, int y0, int x1, int y1)
{
    return {{double(x0), double(y0)}, {double(x1), double(y0)}, {double(x1), double(y1)},
            {double(x0), double(y1)}, {double(x0), double(y0)}};
}

// cols x rows cells of side 10, each holding a rectangle with probability
// 3/4: the cell itself (so that neighbours share edges and corners) or a
// random rectangle inside it, a third of them with a hole.
inline TopoGeosLayer TopoGeosRandom(unsigned seed, int cols, int rows)
{
    std::mt19937 random(seed);
    TopoGeosLayer layer;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (random() % 4 == 0)
                continue;
            TopoGeosRect rect{10 * c, 10 * r, 10 * c + 10, 10 * r + 10, false, 0, 0, 0, 0};
            if (random() % 3 != 0) {
                rect.x0 += int(random() % 4);
                rect.y0 += int(random() % 4);
                rect.x1 -= int(random() % 4);
                rect.y1 -= int(random() % 4);
            }
            if (random() % 3 == 0) {
                rect.hole = true;
                rect.hx0 = rect.x0 + 1 + int(random() % 2);
                rect.hy0 = rect.y0 + 1 + int(random() % 2);
                rect.hx1 = rect.x1 - 1 - int(random() % 2);
                rect.hy1 = rect.y1 - 1 - int(random() % 2);
            }
            layer.push_back(rect);
        }
    return layer;
}

inline TopoGeosLayer TopoGeosShifted(const TopoGeosLayer& layer, int dx, int dy)
{
    TopoGeosLayer shifted = layer;
    for (TopoGeosRect& r : shifted) {
        r.x0 += dx, r.x1 += dx, r.hx0 += dx, r.hx1 += dx;
        r.y0 += dy, r.y1 += dy, r.hy0 += dy, r.hy1 += dy;
    }
    return shifted;
}

inline void TopoGeosQuiet(const char*, ...) {}

// A GEOS context that says nothing, and the layers' polygons in it.
struct TopoGeos {
    GEOSContextHandle_t h = GEOS_init_r();
    TopoGeos()
    {
        GEOSContext_setNoticeHandler_r(h, TopoGeosQuiet);
        GEOSContext_setErrorHandler_r(h, TopoGeosQuiet);
    }
    ~TopoGeos() { GEOS_finish_r(h); }
    TopoGeos(const TopoGeos&) = delete;
    TopoGeos& operator=(const TopoGeos&) = delete;

    GEOSGeometry* Ring(const std::vector<Qel::QlPoint2D>& points) const
    {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(points.size()), 2);
        for (unsigned i = 0; i < points.size(); ++i)
            GEOSCoordSeq_setXY_r(h, seq, i, points[i].x, points[i].y);
        return GEOSGeom_createLinearRing_r(h, seq);
    }
    GEOSGeometry* Polygon(const TopoGeosRect& r) const
    {
        GEOSGeometry* holes[1] = {nullptr};
        if (r.hole)
            holes[0] = Ring(TopoGeosRing(r.hx0, r.hy0, r.hx1, r.hy1));
        return GEOSGeom_createPolygon_r(h, Ring(TopoGeosRing(r.x0, r.y0, r.x1, r.y1)), holes, r.hole ? 1 : 0);
    }
    double Area(const GEOSGeometry* g) const
    {
        double area = 0;
        if (g)
            GEOSArea_r(h, g, &area);
        return area;
    }
};
