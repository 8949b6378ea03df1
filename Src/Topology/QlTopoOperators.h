// QlTopoOperators: the grid operations of the topology code and the codes
// they take. It keeps one value, the interval: the tolerance of its point
// tests and the margin by which it widens a grid's bounds.
#pragma once

#include <cstdint>

#include "VrTopologyApi.h"

namespace Qel {

class VRTOPOLOGY_API QlTopoOperators {
public:
    // What a grid is built over.
    enum QlTopoGridType : int32_t {
        GridLineEnds = 1,  // the first and the last point of every part
        GridPoints = 2,    // every point
        GridSegments = 3,  // every segment
        GridBounds = 4     // the bounds of every object
    };

    // The relation a spatial-query worker tests: the grid's object first,
    // the walked record second; I interior, B boundary, E exterior.
    // 4 and 5 are not used.
    enum QlTopoType : int32_t {
        TopoCommonSegment = 1,
        TopoContain = 2,
        TopoCross = 3,
        TopoIntersect = 6,
        TopoOverlap = 7,
        TopoTouch = 8,
        TopoWithin = 9,
        TopoII = 10,
        TopoIB = 11,
        TopoIE = 12,
        TopoBI = 13,
        TopoBB = 14,
        TopoBE = 15,
        TopoEI = 16,
        TopoEB = 17
    };

    // Interval 1e-10.
    QlTopoOperators();
    QlTopoOperators(const QlTopoOperators& other);
    QlTopoOperators& operator=(const QlTopoOperators& other);
    virtual ~QlTopoOperators();

    // A value of at least 1e-10 becomes the interval; a smaller one (or NaN, or
    // an infinite one) leaves it as it was.
    void SetInterval(double interval);
    double GetInterval() const { return m_dInterval; }

protected:
    double m_dInterval;
};

}  // namespace Qel
