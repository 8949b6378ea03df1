// Helpers of the polygon clipper's tests: polygons built from rings, signed
// areas of results and the check that no output ring crosses itself.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "Algorithm/QlGeneralPolygonClip.h"

namespace Qel {
namespace cliptest {

using Ring = std::vector<QlPoint2D>;

// A clipper polygon owning copies of the given contours.
struct Poly {
    Taggpc_polygon p;
    explicit Poly(const std::vector<Ring>& rings, const std::vector<int>& holes = {})
    {
        for (size_t k = 0; k < rings.size(); ++k) {
            gpc_list c;
            c.vertexCount = static_cast<int>(rings[k].size());
            c.vertices = const_cast<QlPoint2D*>(rings[k].data());
            QlGeneralPolygonClip::gpc_add_contour(&p, &c, k < holes.size() ? holes[k] : 0);
        }
    }
    ~Poly() { QlGeneralPolygonClip::gpc_free_polygon(&p); }
};

struct Result {
    Taggpc_polygon r;
    ~Result() { QlGeneralPolygonClip::gpc_free_polygon(&r); }
};

// Twice the signed area, counter-clockwise positive: the fan from the vertex
// nearest the origin, so that a far vertex costs no digits.
inline double DoubleArea(const gpc_list& c)
{
    if (c.vertexCount <= 0)
        return 0;
    const auto size = [](const QlPoint2D& p) { return std::max(std::fabs(p.x), std::fabs(p.y)); };
    QlPoint2D o = c.vertices[0];
    for (int i = 1; i < c.vertexCount; ++i)
        if (size(c.vertices[i]) < size(o))
            o = c.vertices[i];
    double a = 0;
    for (int i = 0; i < c.vertexCount; ++i) {
        const QlPoint2D& p = c.vertices[i];
        const QlPoint2D& q = c.vertices[(i + 1) % c.vertexCount];
        a += (p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y);
    }
    return a;
}

inline double RingArea(const gpc_list& c) { return std::fabs(DoubleArea(c)) / 2; }

// Outer contours count positive, holes negative.
inline double Area(const Taggpc_polygon& p)
{
    double a = 0;
    for (int c = 0; c < p.contourCount; ++c)
        a += (p.holeFlags && p.holeFlags[c] ? -1 : 1) * RingArea(p.contours[c]);
    return a;
}

// The side of line ab that c lies on; 0 within ten times the clipper's
// tolerance for equal coordinates (1e-11 of their magnitude, at least 1e-11).
inline int Orient(const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D& c)
{
    const long double d = (static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
                          (static_cast<long double>(b.y) - a.y) * (static_cast<long double>(c.x) - a.x);
    const double m = std::max({1.0, std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y), std::fabs(c.x),
                               std::fabs(c.y)});
    const long double band = 1e-10L * m * std::hypot(b.x - a.x, b.y - a.y);
    return d > band ? 1 : d < -band ? -1 : 0;
}

// True when two edges of the ring cross properly (each strictly separates
// the other's ends, beyond rounding); rings may touch themselves at a vertex.
inline bool CrossesItself(const gpc_list& c)
{
    const int n = c.vertexCount;
    const QlPoint2D* v = c.vertices;
    for (int i = 0; i < n; ++i)
        for (int j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1)
                continue;
            const QlPoint2D &a = v[i], &b = v[(i + 1) % n], &p = v[j], &q = v[(j + 1) % n];
            if (Orient(a, b, p) * Orient(a, b, q) < 0 && Orient(p, q, a) * Orient(p, q, b) < 0)
                return true;
        }
    return false;
}

inline int CrossingRings(const Taggpc_polygon& p)
{
    int n = 0;
    for (int c = 0; c < p.contourCount; ++c)
        n += CrossesItself(p.contours[c]);
    return n;
}

}  // namespace cliptest
}  // namespace Qel
