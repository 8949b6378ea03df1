// QlEditType: the types of the interactive editing operations of geometries.
//
// An editor passes the tool in use to the handle and assistant operations of
// QlGeometry; each class reacts only to the tools it knows and ignores the
// others, so any 32-bit value may arrive.
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"

namespace Qel {

class QlEditType {
public:
    // The values are fixed; the classes named read them.
    enum EditToolShape : int32_t {
        EditNone = 0,
        EditParallelogram = 28,      // region: three corners of a parallelogram
        EditCircleCenter = 29,       // circle: centre and one point on it
        EditEllipseBox = 30,         // ellipse: two corners of its bounding box
        EditEllipseOblique = 31,     // ellipse, elliptic arc, pie: major axis and a point
        EditRegionGuide = 32,        // region: guide line drawn with a style
        EditCircleThreePoints = 45,  // circle through three points
        EditCircleDiameter = 47,     // circle: the ends of a diameter
        EditParallelLine = 48        // line: a polyline and its parallel
    };

    // An auxiliary point of the editing tools: a kind, then the point.
    struct EditAssistantPoint {
        int32_t m_nKind = 0;
        QlPoint2D m_point;

        EditAssistantPoint() = default;
        EditAssistantPoint(int32_t kind, const QlPoint2D& point) : m_nKind(kind), m_point(point) {}
    };
};

}  // namespace Qel
