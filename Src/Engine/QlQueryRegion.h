// QlQueryRegion: the region of a spatial query, read once and tested against
// the bounds of every record. The providers' spatial queries share it.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlAutoPtr.h"
#include "VrEngineApi.h"

namespace Qel {

class QlGeometry;

class VRENGINE_API QlQueryRegion {
public:
    // How the bounds of a record lie towards the region.
    enum Relation { Apart, Candidate, Inside };

    // Reads the rings of region; false unless it is areal and every
    // coordinate is finite. The region must outlive the tests.
    bool Take(QlGeometry& region);
    // Bounds of no area are never found covered by the overlap: a point is
    // tested directly, other such bounds are left to the exact test.
    Relation Relate(QlRect2D& bounds) const;

private:
    QlGeometry* m_region = nullptr;
    QlAutoPtr<QlPoint2D> m_points;
    QlAutoPtr<int> m_counts;
    int m_parts = 0;
};

}  // namespace Qel
