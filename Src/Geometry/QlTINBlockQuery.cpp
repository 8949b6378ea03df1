// The queries of a TIN block: the triangle holding a point, the triangles as
// lines and the lookup in the contour layers.
#include "QlGeoLine.h"
#include "QlTINBlock.h"

#include <cfloat>
#include <cmath>

namespace Qel {

namespace {

// x0, y0, x1, y1, x2, y2, x0, y0 of the triangle's vertices.
void Ring(const QlPoint3D* points, const QlTri& tri, double* ring)
{
    for (int k = 0; k < 3; ++k) {
        ring[2 * k] = points[tri.vertex[k]].x;
        ring[2 * k + 1] = points[tri.vertex[k]].y;
    }
    ring[6] = ring[0];
    ring[7] = ring[1];
}

bool InBox(const QlPoint2D& p, const double* ring)
{
    const double minX = std::fmin(ring[0], std::fmin(ring[2], ring[4]));
    const double maxX = std::fmax(ring[0], std::fmax(ring[2], ring[4]));
    const double minY = std::fmin(ring[1], std::fmin(ring[3], ring[5]));
    const double maxY = std::fmax(ring[1], std::fmax(ring[3], ring[5]));
    return p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY;
}

}  // namespace

int QlTINBlock::counterclockwise(double x1, double y1, double x2, double y2, double px, double py)
{
    if (std::fabs(x1 - x2) < 1e-10) {
        if (y2 > y1)
            return px < x1 ? 1 : px > x1 ? -1 : 0;
        if (y2 < y1)
            return px > x1 ? 1 : px < x1 ? -1 : 0;
        return 1;
    }
    const double yl = y2 + (y2 - y1) / (x2 - x1) * (px - x2);
    if (x2 > x1)
        return py > yl ? 1 : py < yl ? -1 : 0;
    return py < yl ? 1 : py > yl ? -1 : 0;
}

// A point on the line of an edge but beyond the edge lies outside: an edge
// that puts the point on its right decides even after one that put it on
// its line.
int QlTINBlock::PntInTriangle(const QlPoint2D& p, const double* ring)
{
    int answer = 1;
    for (int k = 0; k < 3; ++k) {
        const int side = counterclockwise(ring[2 * k], ring[2 * k + 1], ring[(2 * k + 2) % 6],
                                          ring[(2 * k + 3) % 6], p.x, p.y);
        if (side == -1)
            return -1;
        if (side == 0)
            answer = 0;
    }
    return answer;
}

int QlTINBlock::WalkedCount() const
{
    const TinBlock* b = m_pBlock;
    if (!b || !b->triangles || !b->points || b->triCount <= 0)
        return 0;
    return b->triCount < b->realTriCount ? b->triCount : b->realTriCount;
}

bool QlTINBlock::IsUsable(const QlTri& tri) const
{
    if (tri.skip)
        return false;
    const int n = m_pBlock->realPntCount;
    for (int v : tri.vertex)
        if (v < 0 || v >= n)
            return false;
    return true;
}

void QlTINBlock::ToTriInfo(const QlTri* tri, TriInfo& info) const
{
    info.value1 = tri->value1;
    info.value2 = tri->value2;
    for (int k = 0; k < 3; ++k) {
        const int v = tri->vertex[k];
        if (m_pBlock && m_pBlock->points && v >= 0 && v < m_pBlock->realPntCount)
            info.vertex[k] = QlPoint2D(m_pBlock->points[v].x, m_pBlock->points[v].y);
        else
            info.vertex[k] = QlPoint2D(0, 0);
    }
}

// The nearest vertex of a HitTest1 is the first vertex met at the smallest
// distance, walking the usable triangles in index order. It becomes the
// nearest at the triangle where it first appears, so every triangle of its
// per-vertex list comes at or after that one: the first of them that holds
// the point is the answer, and failing that the first holding triangle of
// all.
unsigned char QlTINBlock::HitTest1(const QlPoint2D& point, double, TriInfo& info) const
{
    const int walked = WalkedCount();
    if (!walked)
        return 0;
    const QlTri* tris = m_pBlock->triangles;
    const QlPoint3D* points = m_pBlock->points;
    auto distance = [&](int v) {
        const double dx = points[v].x - point.x;
        const double dy = points[v].y - point.y;
        return dx * dx + dy * dy;
    };
    auto holds = [&](const QlTri& tri) {
        double ring[8];
        Ring(points, tri, ring);
        return InBox(point, ring) && PntInTriangle(point, ring) != -1;
    };
    auto around = [](const QlTri& tri, int v) { return tri.vertex[0] == v || tri.vertex[1] == v || tri.vertex[2] == v; };

    // The smallest distance of all points, read in order from the point
    // array: when a usable triangle has a vertex at it, the first such
    // vertex is the nearest, and the walk can stop at the first triangle
    // around it that holds the point.
    // A point alone at that distance is recognised by its index.
    double smallest = DBL_MAX;
    int closest = -1;
    for (int v = 0; v < m_pBlock->realPntCount; ++v) {
        const double d = distance(v);
        if (d < smallest) {
            smallest = d;
            closest = v;
        } else if (d == smallest) {
            closest = -1;
        }
    }
    int nearest = -1;
    int anyHit = -1;
    if (smallest < DBL_MAX) {
        for (int t = 0; t < walked; ++t) {
            const QlTri& tri = tris[t];
            if (!IsUsable(tri))
                continue;
            for (int k = 0; k < 3 && nearest < 0; ++k)
                if (closest >= 0 ? tri.vertex[k] == closest : distance(tri.vertex[k]) == smallest)
                    nearest = tri.vertex[k];
            const bool isAround = nearest >= 0 && around(tri, nearest);
            if ((!isAround && anyHit >= 0) || !holds(tri))
                continue;
            if (isAround) {
                ToTriInfo(&tri, info);
                return 1;
            }
            anyHit = t;
        }
    }
    if (nearest < 0) {
        // The closest points belong to no usable triangle: the full walk,
        // the nearest vertex brought up to date triangle by triangle.
        double nearestDistance = DBL_MAX;
        int nearestHit = -1;
        anyHit = -1;
        for (int t = 0; t < walked; ++t) {
            const QlTri& tri = tris[t];
            if (!IsUsable(tri))
                continue;
            for (int v : tri.vertex) {
                const double d = distance(v);
                if (d < nearestDistance) {
                    nearestDistance = d;
                    nearest = v;
                    nearestHit = -1;
                }
            }
            const bool isAround = nearestHit < 0 && around(tri, nearest);
            if ((!isAround && anyHit >= 0) || !holds(tri))
                continue;
            if (isAround)
                nearestHit = t;
            if (anyHit < 0)
                anyHit = t;
        }
        if (nearestHit >= 0)
            anyHit = nearestHit;
    }
    if (anyHit < 0)
        return 0;
    ToTriInfo(&tris[anyHit], info);
    return 1;
}

void QlTINBlock::ToGeoLine(QlGeoLine*& lines, int& count) const
{
    lines = nullptr;
    count = 0;
    const int walked = WalkedCount();
    if (!walked)
        return;
    lines = new QlGeoLine[walked];
    double ring[8];
    for (int t = 0; t < walked; ++t) {
        const QlTri& tri = m_pBlock->triangles[t];
        if (!IsUsable(tri))
            continue;
        Ring(m_pBlock->points, tri, ring);
        const QlPoint2D four[4] = {QlPoint2D(ring[0], ring[1]), QlPoint2D(ring[2], ring[3]),
                                   QlPoint2D(ring[4], ring[5]), QlPoint2D(ring[6], ring[7])};
        lines[count++].Make(four, 4);
    }
}

void QlTINBlock::FindContours(double z, QlArray<int>& ids) const
{
    ids.RemoveAll();
    const int layers = m_contourLayers.GetSize();
    if (!layers)
        return;
    const double top = m_contourLayers[0]->level;
    if (std::fabs(top - z) < 1e-10 || z > top)
        return;

    int d = 0;
    if (z < m_contourLayers[layers - 1]->level) {
        d = layers - 1;
    } else {
        int low = 0, high = layers, mid = high / 2;
        bool matched = false;
        while (mid != low) {
            const double level = m_contourLayers[mid]->level;
            if (std::fabs(level - z) < 1e-10) {
                d = mid - 1;
                matched = true;
                break;
            }
            if (z > level)
                high = mid;
            else
                low = mid;
            mid = (low + high) / 2;
        }
        if (!matched)
            d = low;
    }

    const ContourLayer& layer = *m_contourLayers[d];
    ids.SetSize(layer.lines.GetSize());
    for (int i = 0; i < layer.lines.GetSize(); ++i) {
        const QlArray<Contour>* line = layer.lines[i];
        const int e = line ? line->GetSize() : 0;
        if (!e) {
            ids[i] = -1;
            continue;
        }
        int low = 0, high = e, mid = e / 2;
        while (mid != low) {
            const double v = std::fmin((*line)[mid].value, layer.level);
            if (std::fabs(v - z) < 1e-10) {
                mid = mid - 1;
                break;
            }
            if (z > v)
                high = mid;
            else
                low = mid;
            mid = (low + high) / 2;
        }
        ids[i] = (*line)[mid].id;
    }
}

}  // namespace Qel
