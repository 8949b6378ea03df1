// QlEllipticSweep: the parameters the elliptic arc and the pie are stored
// by: the ellipse (centre, the semi-axis a along the rotation, b across it,
// the rotation in degrees counter-clockwise from the x axis) and a start
// and an end angle in degrees, polar angles from the a axis. All 0 at first.
#pragma once

#include "Algorithm/QlPoint2D.h"

namespace Qel {

struct QlEllipticSweep {
    QlPoint2D center;
    double a = 0;
    double b = 0;
    double rotation = 0;
    double start = 0;
    double end = 0;
};

}  // namespace Qel
