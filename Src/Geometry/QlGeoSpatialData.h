// The coordinates the relations and the operators read from a geometry: all
// parts in one point array, the part sizes and the part count, lent by the
// geometry or owned by the holders until the operation returns. Internal to
// the library.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlAutoPtr.h"
#include "QlGeometry.h"

namespace Qel {

struct QlGeoSpatialData {
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;

    // GetSpatialData with the default approximation of curved shapes; on a
    // refusal the holders are left empty with no part.
    bool Take(const QlGeometry& g)
    {
        if (g.GetSpatialData(points, counts, parts, 0))
            return true;
        points.Release();
        counts.Release();
        parts = 0;
        return false;
    }
    // Both arrays present and at least one part.
    bool HasParts() const { return points.GetData() && counts.GetData() && parts >= 1; }
    QlPoint2D* Points() const { return const_cast<QlPoint2D*>(points.GetData()); }
    int* Counts() const { return const_cast<int*>(counts.GetData()); }
    // The sum of the part sizes.
    int Total() const
    {
        int n = 0;
        for (int i = 0; HasParts() && i < parts; ++i)
            n += counts[i];
        return n;
    }
};

}  // namespace Qel
