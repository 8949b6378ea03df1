// The pieces the XML forms of the point, multi-point, line, measured line,
// region, text and compound share: roots and nested elements, "coord"
// elements, coordinate texts and their reading.
//
// Numbers are written as "%f" writes them in the C locale (six decimals, a
// point as separator) and read as strtod reads them in the C locale: leading
// blanks skipped, the longest numeric prefix taken, 0 for text that is no
// number. Element names are written and compared literally, prefix included.
//
// Internal to the library. Nothing here logs: each class logs its own
// failures, so the records name the class's source file.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlPoint3D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Qel {

class QlMarkup;

namespace GeoXml {

// The names of one "coord" element and its children; z only for the
// measured line.
struct CoordNames {
    const char* coord;
    const char* x;
    const char* y;
    const char* z;
};
extern const CoordNames GmlCoord;  // gml:coord, gml:X, gml:Y
extern const CoordNames VqmCoord;  // vqm:coord, vqm:X, vqm:Y, vqm:Z

// The versions of the point, multi-point, line and region forms: 0, 212, 310
// and 311.
inline bool IsVersion(int version)
{
    return version == 0 || version == 212 || version == 310 || version == 311;
}

// ---- Writing ------------------------------------------------------------------------
// The root with the GML namespace declaration (the system's own form of the
// point, line and region).
void AddGmlRoot(QlMarkup& markup, const char* root);
// New children of the main position, each inside the one before; the last
// becomes the main position. Gives their number, for OutOf.
int AddPath(QlMarkup& markup, std::initializer_list<const char*> names);
// Back out of that many levels.
void OutOf(QlMarkup& markup, int levels);
// For each point a child "coord" of the main position holding x and y (and
// the measure as z).
void AddCoords(QlMarkup& markup, const CoordNames& names, const QlPoint2D* points, int count);
void AddCoords(QlMarkup& markup, const CoordNames& names, const QlPoint3D* points, int count);
// x, the separator, y; with trailingBlank one blank after y.
QlString Pair(const QlPoint2D& point, char separator, bool trailingBlank);
// x1 y1 x2 y2 ..., single blanks, none at the end.
QlString BlankList(const QlPoint2D* points, int count);
// x1,y1 x2,y2 ..., single blanks, none at the end.
QlString PairList(const QlPoint2D* points, int count);
// The document passed through QlToolkit::AdjustXmlString.
QlString Finish(const QlMarkup& markup, int indent);

// ---- Reading ------------------------------------------------------------------------
// Into the named children, each inside the one before, as far as they are
// found; gives how many levels were entered.
int EnterPath(QlMarkup& markup, std::initializer_list<const char*> names);
// The next "coord" child of the main position into point; false, point
// unchanged, when there is none. A missing "X" or "Y" reads as 0.
bool ReadCoord(QlMarkup& markup, const CoordNames& names, QlPoint2D& point);
// Every following "coord" child of the main position, appended in order;
// gives the number appended. A missing "X", "Y" or "Z" reads as 0.
int ReadCoords(QlMarkup& markup, const CoordNames& names, QlArray<QlPoint2D>& points);
int ReadCoords(QlMarkup& markup, const CoordNames& names, QlArray<QlPoint3D>& points);
// The text trimmed of blanks, tabs, carriage returns and line feeds at both
// ends.
std::string Trimmed(const std::string& text);
// The trimmed text split at every byte of separators (runs count as one, so
// no piece is empty), each piece converted; values is replaced.
void ReadValues(const std::string& text, const char* separators, std::vector<double>& values);
// The values of ReadValues taken in pairs and appended as points; gives
// the number appended, or -1, nothing appended, when the count is odd.
int AppendPairs(const std::string& text, const char* separators, QlArray<QlPoint2D>& points);
// A GML 2 coordinates text in either form: with a comma, tuples separated by
// blanks, tabs, carriage returns or line feeds, each of two or three values
// split at commas (x and y taken); without one, the blank list x1 y1 x2 y2
// .... Gives the number appended, or -1, nothing appended, for a text of
// neither form.
int AppendCoordinates(const std::string& text, QlArray<QlPoint2D>& points);
// The element's text, trimmed, converted.
double Number(const std::string& text);

}  // namespace GeoXml
}  // namespace Qel
