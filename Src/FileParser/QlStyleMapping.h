// The mapping records of the style mappers: what a symbol, pen, brush or font
// identifier found in a vector file becomes in this system. The mappers are
// dictionaries keyed by the file's identifier.
#pragma once

#include "Base/QlString.h"
#include "VrFileParserApi.h"

namespace Qel {

// A symbol: its code as decimal text and a size factor.
struct VRFILEPARSER_API QlSymbolStyle {
    QlSymbolStyle();
    QlSymbolStyle(const QlString& symbol, double sizeFactor);
    QlSymbolStyle(const QlSymbolStyle& other);
    QlSymbolStyle& operator=(const QlSymbolStyle& other);
    ~QlSymbolStyle();

    QlString m_strSymbol;
    double m_dSizeFactor;
};

// A line style: its code as decimal text.
struct VRFILEPARSER_API QlPenStyle {
    QlPenStyle();
    explicit QlPenStyle(const QlString& style);
    QlPenStyle(const QlPenStyle& other);
    QlPenStyle& operator=(const QlPenStyle& other);
    ~QlPenStyle();

    QlString m_strStyle;
};

// A fill style: its code as decimal text.
struct VRFILEPARSER_API QlBrushStyle {
    QlBrushStyle();
    explicit QlBrushStyle(const QlString& style);
    QlBrushStyle(const QlBrushStyle& other);
    QlBrushStyle& operator=(const QlBrushStyle& other);
    ~QlBrushStyle();

    QlString m_strStyle;
};

// A font: the face name, height and width factors, and an angle added to the
// file's angle.
struct VRFILEPARSER_API QlFontStyle {
    QlFontStyle();
    QlFontStyle(const QlString& faceName, double heightFactor, double widthFactor, double angleOffset);
    QlFontStyle(const QlFontStyle& other);
    QlFontStyle& operator=(const QlFontStyle& other);
    ~QlFontStyle();

    QlString m_strFaceName;
    double m_dHeightFactor;
    double m_dWidthFactor;
    double m_dAngleOffset;
};

}  // namespace Qel
