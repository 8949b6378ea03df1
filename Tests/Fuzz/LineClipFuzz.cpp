// Rectangle and region clips of polylines: whatever the line and the
// rectangle, both clips end without a crash, and the pieces kept inside and
// outside add up to the line's length (the rectangle is also given as a
// region ring). Coordinates on a grid of 1/8 make vertices on the sides and
// segments through corners common.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Algorithm/QlOpLineRegion.h"
#include "Algorithm/QlOpLines.h"

using namespace Qel;

namespace {

double Length(const QlPoint2D* points, const int* counts, int parts)
{
    double total = 0;
    for (int k = 0; k < parts; ++k) {
        total += QlOpLines::Length(points, counts[k]);
        points += counts[k];
    }
    return total;
}

// A segment lying on one of the rectangle's side lines is kept on both sides.
bool RunsAlongSide(const std::vector<QlPoint2D>& line, const QlRect2D& r)
{
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const QlPoint2D& a = line[i];
        const QlPoint2D& b = line[i + 1];
        for (double x : {r.left, r.right})
            if (a.x == x && b.x == x)
                return true;
        for (double y : {r.top, r.bottom})
            if (a.y == y && b.y == y)
                return true;
    }
    return false;
}

void Check(double whole, double kept, double dropped)
{
    if (std::fabs(kept + dropped - whole) > 1e-9 * (1 + whole))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const double x0 = data[0] / 8.0, x1 = data[1] / 8.0, y0 = data[2] / 8.0, y1 = data[3] / 8.0;
    if (x0 == x1 || y0 == y1)
        return 0;
    const QlRect2D rect(std::fmin(x0, x1), std::fmax(y0, y1), std::fmax(x0, x1), std::fmin(y0, y1));
    std::vector<QlPoint2D> line;
    for (size_t at = 4; at + 1 < size && line.size() < 64; at += 2)
        line.emplace_back(data[at] / 8.0 - 4, data[at + 1] / 8.0 - 4);
    const int n = static_cast<int>(line.size());
    const double whole = QlOpLines::Length(line.data(), n);
    const bool along = RunsAlongSide(line, rect);

    double kept[2] = {0, 0};
    for (unsigned char keep = 0; keep < 2; ++keep) {
        QlArray<QlPoint2D> points;
        QlArray<int> counts;
        int parts = 0;
        if (QlOpLineRegion::Clip(line.data(), &n, 1, rect, points, counts, parts, keep))
            kept[keep] = Length(points.GetData(), counts.GetData(), parts);
    }
    if (!along)
        Check(whole, kept[1], kept[0]);

    const QlPoint2D ring[5] = {{rect.left, rect.bottom},
                               {rect.right, rect.bottom},
                               {rect.right, rect.top},
                               {rect.left, rect.top},
                               {rect.left, rect.bottom}};
    const int ringCount = 5;
    for (unsigned char keep = 0; keep < 2; ++keep) {
        QlPoint2D* points = nullptr;
        int* counts = nullptr;
        int parts = 0;
        kept[keep] = 0;
        if (QlOpLineRegion::Clip(line.data(), &n, 1, ring, &ringCount, 1, points, counts, parts, keep))
            kept[keep] = Length(points, counts, parts);
        delete[] points;
        delete[] counts;
    }
    if (!along)
        Check(whole, kept[1], kept[0]);
    return 0;
}
