// QlTextHeader3: the fixed-size head of a text geometry's binary body, which
// carries the numeric fields of its text style:
//
//   sub count     int32
//   fore colour   uint32
//   style word    uint32   a fixed-size style keeps its size in tenths in
//                          the top byte
//   back colour   uint32
//   width         double
//   height        double
//   first anchor  two doubles
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "VrGeometryApi.h"

namespace Qel {

class QlStream;
class QlTextStyle;

class VRGEOMETRY_API QlTextHeader3 {
public:
    // All zeros.
    QlTextHeader3();

    // Colours, style word, width and height of the style; a style of fixed
    // size stores round(height * 10) (half away from zero, low 8 bits) in
    // the top byte of the word.
    void FromTextStyle(const QlTextStyle& style);
    // Back colour, fore colour, style word, width and height onto the style;
    // a style of fixed size then takes the size of the top byte as its
    // height, and width 0.
    void ToTextStyle(QlTextStyle& style) const;

    // The fields in their order; false when the stream fails or is short.
    bool Save(QlStream& stream) const;
    bool Load(QlStream& stream);

    int32_t m_nSubCount = 0;
    uint32_t m_nForeColor = 0;
    uint32_t m_nStyle = 0;
    uint32_t m_nBackColor = 0;
    double m_dWidth = 0;
    double m_dHeight = 0;
    QlPoint2D m_firstAnchor;
};

}  // namespace Qel
