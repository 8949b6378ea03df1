/*
 * Defines the constructors, copies and destructors of the four mapping records, plain values that
 * take their arguments as given, with no check of codes or factors.
 */
#include "QlStyleMapping.h"

namespace Qel {

// The factor starts at 0, not 1, so a default record is no identity mapping: a size of 12 times it
// gives 0.
QlSymbolStyle::QlSymbolStyle() : m_dSizeFactor(0) {}
QlSymbolStyle::QlSymbolStyle(const QlString& symbol, double sizeFactor) : m_strSymbol(symbol), m_dSizeFactor(sizeFactor) {}
// Copies go member by member; as declaring them suppresses the implicit moves, a temporary is
// copied too.
QlSymbolStyle::QlSymbolStyle(const QlSymbolStyle& other) = default;
QlSymbolStyle& QlSymbolStyle::operator=(const QlSymbolStyle& other) = default;
QlSymbolStyle::~QlSymbolStyle() = default;

QlPenStyle::QlPenStyle() = default;
QlPenStyle::QlPenStyle(const QlString& style) : m_strStyle(style) {}
QlPenStyle::QlPenStyle(const QlPenStyle& other) = default;
QlPenStyle& QlPenStyle::operator=(const QlPenStyle& other) = default;
QlPenStyle::~QlPenStyle() = default;

QlBrushStyle::QlBrushStyle() = default;
QlBrushStyle::QlBrushStyle(const QlString& style) : m_strStyle(style) {}
QlBrushStyle::QlBrushStyle(const QlBrushStyle& other) = default;
QlBrushStyle& QlBrushStyle::operator=(const QlBrushStyle& other) = default;
QlBrushStyle::~QlBrushStyle() = default;

// The numbers are set here because a double without an initializer would hold an indeterminate
// value.
QlFontStyle::QlFontStyle() : m_dHeightFactor(0), m_dWidthFactor(0), m_dAngleOffset(0) {}
QlFontStyle::QlFontStyle(const QlString& faceName, double heightFactor, double widthFactor, double angleOffset)
    : m_strFaceName(faceName), m_dHeightFactor(heightFactor), m_dWidthFactor(widthFactor), m_dAngleOffset(angleOffset)
{
}
QlFontStyle::QlFontStyle(const QlFontStyle& other) = default;
QlFontStyle& QlFontStyle::operator=(const QlFontStyle& other) = default;
QlFontStyle::~QlFontStyle() = default;

}  // namespace Qel
