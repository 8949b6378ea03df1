// Boolean operations on arbitrary polygons (degenerate, self-intersecting,
// coincident edges) must end without a crash; small integer coordinates make
// shared vertices and edges common.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Algorithm/QlGeneralPolygonClip.h"

using namespace Qel;

// Builds two polygons from one shared byte cursor, clips them with the chosen operation and
// converts the result to point and part arrays. The first polygon takes its contours first, so a
// short input can leave the second with few or none. The arrays and both inputs are released at
// the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int op = data[0] % 4;
    const int contours = 1 + data[1] % 4;
    size_t at = 2;
    Taggpc_polygon polys[2];
    std::vector<QlPoint2D> ring;
    for (Taggpc_polygon& p : polys) {
        for (int c = 0; c < contours && at < size; ++c) {
            // A count byte of 23 gives 11 vertices, 12 gives an empty contour; input ending
            // mid-ring just shortens it.
            const int n = data[at++] % 12;
            ring.clear();
            for (int i = 0; i < n && at + 1 < size; ++i, at += 2)
                ring.emplace_back((data[at] % 16) * 0.5, (data[at + 1] % 16) * 0.5);
            gpc_list contour;
            contour.vertexCount = static_cast<int>(ring.size());
            contour.vertices = ring.data();
            QlGeneralPolygonClip::gpc_add_contour(&p, &contour, 0);
        }
    }
    Taggpc_polygon result;
    QlGeneralPolygonClip::gpc_polygon_clip(op, &polys[0], &polys[1], &result);
    QlPoint2D* points = nullptr;
    int* parts = nullptr;
    int count = 0;
    QlGeneralPolygonClip::Gpc_to_Vn(&points, &parts, count, &result);
    delete[] result.holeFlags;
    delete[] points;
    delete[] parts;
    QlGeneralPolygonClip::gpc_free_polygon(&polys[0]);
    QlGeneralPolygonClip::gpc_free_polygon(&polys[1]);
    return 0;
}
