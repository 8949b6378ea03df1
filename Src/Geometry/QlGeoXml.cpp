/*
 * Writes and reads the coordinate parts of geometry XML through a QlMarkup whose current position
 * is the state the calls share. Writers go in with AddPath, add coords there and climb back with
 * OutOf; readers go in with EnterPath and leave by the number of levels it returned. Coordinate
 * texts are trimmed, cut up by ForEachPiece and turned into doubles by PieceValue. Their points
 * gather in a local vector first, so a malformed text leaves the caller's array as it was.
 */
#include "QlGeoXml.h"

#include "Base/QlMarkup.h"
#include "QlGeoShapeKit.h"
#include "QlGeoXmlNames.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Qel {
namespace GeoXml {

// The extern declaration in the header gives these constants external linkage. There is no z name
// here, so the QlPoint3D overloads, which pass names.z on, need VqmCoord.
const CoordNames GmlCoord = {"gml:coord", "gml:X", "gml:Y", nullptr};
const CoordNames VqmCoord = {"vqm:coord", "vqm:X", "vqm:Y", "vqm:Z"};

namespace {

const char kBlanks[] = " \r\n\t";

// "%f" of the C locale appended: std::to_chars in fixed notation with six
// decimals writes the same text without a locale.
void AppendFixed(std::string& text, double value)
{
    // The longest finite double has 309 digits before the point; with sign, point and six decimals
    // that makes 317 characters, so 400 are enough.
    char buffer[400];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (r.ec == std::errc())
        text.append(buffer, r.ptr);
    else
        text += ShapeKit::Fixed(value).StdString();
}

// strtod of the piece alone, in the C locale. Plain decimal numbers go
// through std::from_chars (the same correctly rounded value); anything else
// (a sign '+', leading blanks, hexadecimal, a value out of range) is left to
// strtod itself.
double PieceValue(const char* first, const char* last)
{
    // Reads the first byte unchecked, so the piece must not be empty; ForEachPiece hands out only
    // non-empty ones.
    const char c = *first;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
        double value = 0;
        const std::from_chars_result r = std::from_chars(first, last, value);
        // from_chars knows no hexadecimal prefix: for 0x1F it reads 0 and stops at the x, where
        // strtod gives 31. That stop sends the piece on to strtod, while 12abc yields 12 at once.
        if (r.ec == std::errc() && (r.ptr == last || (*r.ptr != 'x' && *r.ptr != 'X')))
            return value;
    }
    return QlString(first, static_cast<int>(last - first)).ToDouble();
}

// Calls take(first, last) for every piece of [p, end) between separators.
template <class Take>
void ForEachPiece(const char* p, const char* end, const char* separators, Take take)
{
    while (p < end) {
        // strchr also matches the terminating zero of separators, so a zero byte inside the text
        // splits pieces like a listed separator.
        while (p < end && std::strchr(separators, *p))
            ++p;
        const char* start = p;
        while (p < end && !std::strchr(separators, *p))
            ++p;
        if (p > start)
            take(start, p);
    }
}

// The same over the trimmed text.
template <class Take>
void ForEachPiece(const std::string& text, const char* separators, Take take)
{
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin != std::string::npos)
        ForEachPiece(text.data() + begin, text.data() + text.find_last_not_of(kBlanks) + 1, separators, take);
}

}  // namespace

// ---- Writing ------------------------------------------------------------------------

void AddGmlRoot(QlMarkup& markup, const char* root)
{
    markup.AddElem(root);
    markup.SetAttrib(GmlAttribute, GmlNamespace);
}

int AddPath(QlMarkup& markup, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        markup.AddChildElem(name);
        markup.IntoElem();
    }
    return static_cast<int>(names.size());
}

void OutOf(QlMarkup& markup, int levels)
{
    for (int i = 0; i < levels; ++i)
        markup.OutOfElem();
}

void AddCoords(QlMarkup& markup, const CoordNames& names, const QlPoint2D* points, int count)
{
    for (int i = 0; i < count; ++i) {
        markup.AddChildElem(names.coord);
        markup.IntoElem();
        ShapeKit::AddNumber(markup, names.x, points[i].x);
        ShapeKit::AddNumber(markup, names.y, points[i].y);
        markup.OutOfElem();
    }
}

void AddCoords(QlMarkup& markup, const CoordNames& names, const QlPoint3D* points, int count)
{
    for (int i = 0; i < count; ++i) {
        markup.AddChildElem(names.coord);
        markup.IntoElem();
        ShapeKit::AddNumber(markup, names.x, points[i].x);
        ShapeKit::AddNumber(markup, names.y, points[i].y);
        ShapeKit::AddNumber(markup, names.z, points[i].z);
        markup.OutOfElem();
    }
}

QlString Pair(const QlPoint2D& point, char separator, bool trailingBlank)
{
    std::string text;
    AppendFixed(text, point.x);
    text += separator;
    AppendFixed(text, point.y);
    if (trailingBlank)
        text += ' ';
    return QlString(text);
}

namespace {

std::string List(const QlPoint2D* points, int count, char separator)
{
    std::string text;
    // A negative count is taken as 0, since its cast to size_t would ask for an enormous block.
    // The 24 bytes a point are a starting size, enough for 1.000000,2.000000 and its blank (18
    // bytes); longer numbers make the string grow.
    text.reserve(static_cast<size_t>(count > 0 ? count : 0) * 24);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        AppendFixed(text, points[i].x);
        text += separator;
        AppendFixed(text, points[i].y);
    }
    return text;
}

}  // namespace

QlString BlankList(const QlPoint2D* points, int count)
{
    return QlString(List(points, count, ' '));
}

QlString PairList(const QlPoint2D* points, int count)
{
    return QlString(List(points, count, ','));
}

QlString Finish(const QlMarkup& markup, int indent)
{
    return ShapeKit::Finish(markup, indent);
}

// ---- Reading ------------------------------------------------------------------------

int EnterPath(QlMarkup& markup, std::initializer_list<const char*> names)
{
    int entered = 0;
    for (const char* name : names) {
        // A missing name leaves the position inside the levels already entered: with three names
        // and the second missing the result is 1, and the caller still owes OutOf that 1. The
        // whole path was found only if the result equals the number of names.
        if (!markup.FindChildElem(name))
            break;
        markup.IntoElem();
        ++entered;
    }
    return entered;
}

namespace {

double ChildValue(QlMarkup& markup, const char* name)
{
    double value = 0;
    ShapeKit::ChildNumber(markup, name, value);
    return value;
}

}  // namespace

bool ReadCoord(QlMarkup& markup, const CoordNames& names, QlPoint2D& point)
{
    if (!markup.FindChildElem(names.coord))
        return false;
    markup.IntoElem();
    point.x = ChildValue(markup, names.x);
    point.y = ChildValue(markup, names.y);
    // Back at the parent, the next FindChildElem goes on from the coord just read; the loops in
    // ReadCoords rely on this to reach the end.
    markup.OutOfElem();
    return true;
}

int ReadCoords(QlMarkup& markup, const CoordNames& names, QlArray<QlPoint2D>& points)
{
    int read = 0;
    QlPoint2D p;
    for (; ReadCoord(markup, names, p); ++read)
        points.Add(p);
    return read;
}

int ReadCoords(QlMarkup& markup, const CoordNames& names, QlArray<QlPoint3D>& points)
{
    int read = 0;
    while (markup.FindChildElem(names.coord)) {
        markup.IntoElem();
        const double x = ChildValue(markup, names.x);
        const double y = ChildValue(markup, names.y);
        const double z = ChildValue(markup, names.z);
        markup.OutOfElem();
        points.Add(QlPoint3D(x, y, z));
        ++read;
    }
    return read;
}

std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(kBlanks) + 1 - begin);
}

void ReadValues(const std::string& text, const char* separators, std::vector<double>& values)
{
    values.clear();
    ForEachPiece(text, separators, [&](const char* first, const char* last) {
        values.push_back(PieceValue(first, last));
    });
}

int AppendPairs(const std::string& text, const char* separators, QlArray<QlPoint2D>& points)
{
    std::vector<double> values;
    ReadValues(text, separators, values);
    // A blank text has 0 values, which is even, so it gives 0 and not -1.
    if (values.size() % 2)
        return -1;
    const int n = static_cast<int>(values.size() / 2);
    std::vector<QlPoint2D> read(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        read[static_cast<size_t>(i)] = QlPoint2D(values[2 * i], values[2 * i + 1]);
    points.Append(read.data(), n);
    return n;
}

int AppendCoordinates(const std::string& text, QlArray<QlPoint2D>& points)
{
    // One comma anywhere decides the form of the whole text: 1,2 3,4 goes through the tuple loop
    // below, 1 2 3 4 through AppendPairs.
    if (text.find(',') == std::string::npos)
        return AppendPairs(text, kBlanks, points);
    std::vector<QlPoint2D> read;
    bool sound = true;
    ForEachPiece(text, kBlanks, [&](const char* first, const char* last) {
        double xy[2];
        int n = 0;
        ForEachPiece(first, last, ",", [&](const char* a, const char* b) {
            // Values past the second are counted but not stored: 1,2,9 gives (1, 2), while 5 alone
            // or 1,2,3,4 makes the whole text unsound. A blank after a comma splits the tuple, so
            // 1, 2 is refused as well.
            if (n < 2)
                xy[n] = PieceValue(a, b);
            ++n;
        });
        if (n < 2 || n > 3)
            sound = false;
        else
            read.push_back(QlPoint2D(xy[0], xy[1]));
    });
    if (!sound)
        return -1;
    points.Append(read.data(), static_cast<int>(read.size()));
    return static_cast<int>(read.size());
}

double Number(const std::string& text)
{
    return ShapeKit::ToNumber(text);
}

}  // namespace GeoXml
}  // namespace Qel
