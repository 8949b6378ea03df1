/*
 * Shared helpers for shape geometries: angle and circle arithmetic, guide lines, checked stream
 * reads, and writing and reading XML. The XML helpers work through the current position of the
 * markup object, so the order of calls matters: some return to where they began, while the curve
 * pair stays inside the segment for what follows. Numbers go out through Fixed, and come back
 * through ToNumber or PosListValues.
 */
#include "QlGeoShapeKit.h"

#include "Base/QlDefine.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "Base/QlStyle.h"
#include "Base/QlToolkit.h"
#include "QlGeoLine.h"
#include "QlGeoXmlNames.h"

#include <cmath>
#include <cstring>

namespace Qel {
namespace ShapeKit {

// Rounds halves away from zero, so 12.34 becomes 123. NaN has to be caught first, since it fails
// both range tests and would reach the cast, which is undefined for it as for values outside the
// int range.
int32_t ToTenths(double degrees)
{
    const double v = std::round(degrees * 10);
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Reflecting in a line of direction d turns an angle into 2d - angle: a line at 45 degrees takes
// 30 to 60. Swapping a and b changes d by a half turn and the result by a full one, so their order
// does not matter.
double MirrorAngle(double angle, const QlPoint2D& a, const QlPoint2D& b)
{
    double result = 2 * std::atan2(a.y - b.y, a.x - b.x) * kDegreesPerRadian - angle;
    QlToolkit::AdjustAngle(result);
    return result;
}

// Intersects the perpendicular bisectors of the chords s-m and m-e. Vertical chords are handled
// apart because their slope would divide by zero. With refuse set, points in one line return false
// and leave centre alone; without it the answer is true even then, and the centre may not be
// finite.
bool ThreePointCentre(const QlPoint2D& s, const QlPoint2D& m, const QlPoint2D& e, bool refuse,
                      QlPoint2D& centre)
{
    double cx, cy;
    if (std::fabs(m.x - s.x) < 1e-10) {
        // The first chord is vertical: the centre lies at its middle height.
        if (refuse && (std::fabs(m.y - s.y) < 1e-10 || std::fabs(e.x - m.x) < 1e-10))
            return false;
        cy = (s.y + m.y) / 2;
        const double k2 = (e.y - m.y) / (e.x - m.x);
        // For (0,0), (0,2), (2,2) the second chord is level, so its bisector is upright at x = 1
        // and the centre is (1,1).
        cx = std::fabs(k2) < 1e-10 ? (m.x + e.x) / 2 : (m.x + e.x) / 2 - k2 * (cy - (m.y + e.y) / 2);
    } else {
        const double k1 = (m.y - s.y) / (m.x - s.x);
        // Measures how far e lies above or below the line through s and m, in coordinate units.
        if (refuse && std::fabs((e.y - s.y) - k1 * (e.x - s.x)) < 1e-10)
            return false;
        const double mx1 = (s.x + m.x) / 2, my1 = (s.y + m.y) / 2;
        const double mx2 = (m.x + e.x) / 2, my2 = (m.y + e.y) / 2;
        if (std::fabs(k1) < 1e-10) {
            cx = mx1;
            cy = std::fabs(e.x - m.x) < 1e-10 ? my2 : my2 - (e.x - m.x) / (e.y - m.y) * (mx1 - mx2);
        } else if (std::fabs(e.x - m.x) < 1e-10) {
            cy = my2;
            cx = mx1 - k1 * (my2 - my1);
        } else {
            const double k2 = (e.y - m.y) / (e.x - m.x);
            // For (0,0), (1,1), (2,0) the slopes are 1 and -1, which gives the centre (1,0). A
            // level second chord needs no case of its own, as k2 is never a divisor by itself.
            cx = ((my1 - my2) * k1 * k2 + mx1 * k2 - mx2 * k1) / (k2 - k1);
            cy = (my2 * k2 - my1 * k1 + mx2 - mx1) / (k2 - k1);
        }
    }
    centre = QlPoint2D(cx, cy);
    return true;
}

// Returns 0 when both rectangles have width and height, otherwise a message number. The target is
// tested first, so 29812 wins when both are flat.
int ResizeRefusal(const QlRect2D& target, const QlRect2D& bounds)
{
    if (Near0(target.Width()) || Near0(target.Height()))
        return 29812;
    if (Near0(bounds.Width()) || Near0(bounds.Height()))
        return 29195;
    return 0;
}

// Scales the direction vector and takes its angle again: 45 degrees with sx 1 and sy 2 becomes
// about 63.4.
double ResizedAngle(double degrees, double sx, double sy)
{
    const double t = degrees * kRadiansPerDegree;
    double angle = std::atan2(sy * std::sin(t), sx * std::cos(t)) * kDegreesPerRadian;
    QlToolkit::AdjustAngle(angle);
    // The half turn keeps the axis on the same line but reverses its direction, so the result is
    // not a heading. It comes after AdjustAngle and is not normalised again; exactly 90, 180 and
    // 270 are left unshifted.
    if (degrees > 90 && degrees < 180)
        angle -= 180;
    else if (degrees > 180 && degrees < 270)
        angle += 180;
    return angle;
}

QlPoint2D RightHandle(const QlRect2D& bounds)
{
    return QlPoint2D(bounds.right, bounds.bottom + bounds.Height() / 2);
}

void SetGuideStyle(QlGeometry& guide, const QlStyle* style)
{
    if (style) {
        guide.SetStyle(style);
        return;
    }
    QlStyle dashed;
    dashed.SetLineStyle(2);
    dashed.SetLineColor(QlRGB(255, 0, 0));
    guide.SetStyle(&dashed);
}

// Never returns null: with no points, or fewer than two, the line is styled but empty. The caller
// receives a newly allocated object.
QlGeoLine* GuideLine(const QlPoint2D* points, int count, const QlStyle* style)
{
    QlGeoLine* line = new QlGeoLine;
    if (points && count >= 2)
        line->AddSub(points, count);
    SetGuideStyle(*line, style);
    return line;
}

void AddAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result)
{
    if (!points)
        return;
    // The last point is left out, so a closed outline that repeats its first point gets no doubled
    // one. Existing entries in result are kept.
    for (int i = 0; i < count - 1; ++i)
        result.Add(QlEditType::EditAssistantPoint(3, points[i]));
}

namespace {

// Accepts one to eight values, the size of the local buffer. The caller's array is written only
// after the whole count has arrived, so a failed read leaves it unchanged.
template <class T>
bool ReadValues(QlStream& stream, T* values, int count)
{
    const unsigned long long bytes = sizeof(T) * static_cast<unsigned long long>(count);
    if (count <= 0 || count > 8 || !stream.CanRead(bytes))
        return false;
    // A file stream reports its end on the read that takes its last bytes,
    // so what arrived is told by the position.
    T read[8];
    const unsigned long long before = stream.GetPosition();
    stream.Load(read, static_cast<unsigned int>(count));
    if (stream.GetPosition() != before + bytes)
        return false;
    std::memcpy(values, read, static_cast<size_t>(bytes));
    return true;
}

}  // namespace

bool ReadDoubles(QlStream& stream, double* values, int count)
{
    return ReadValues(stream, values, count);
}

bool ReadInts(QlStream& stream, int32_t* values, int count)
{
    return ReadValues(stream, values, count);
}

// True only for a stream that was sound and has nothing left; one already in error gives false and
// keeps its status.
bool AtEnd(QlStream& stream)
{
    if (stream.GetStatus() != QlStreamOK || stream.CanRead(1))
        return false;
    // The probe found nothing to read and marked the stream; it was sound.
    stream.SetError(QlStreamOK);
    return true;
}

// The one return value carries either a form or a message number, so callers must tell them apart.
// Empty text is reported before the version is looked at.
int XmlFormOf(const QlString& xml, int version)
{
    if (xml.IsEmpty())
        return 29079;
    if (version == 0)
        return NativeForm;
    if (version == 310 || version == 311)
        return GmlForm;
    return 30161;
}

// Keeps six decimals: 0.1234567 is written as 0.123457, and anything smaller than half a millionth
// as zero.
QlString Fixed(double value)
{
    QlString text;
    text.Format("%f", value);
    return text;
}

void AddNativeRoot(QlMarkup& markup, const char* root)
{
    markup.AddElem(root);
    markup.SetAttrib(GeoXml::VqmAttribute, GeoXml::VqmNamespace);
}

void AddNumber(QlMarkup& markup, const char* name, double value)
{
    markup.AddChildElem(name, Fixed(value).Cstr());
}

// Each IntoElem is paired with an OutOfElem, so the caller can go on adding siblings under the
// same parent.
void AddCoord(QlMarkup& markup, const char* name, const QlPoint2D& point)
{
    markup.AddChildElem(name);
    markup.IntoElem();
    markup.AddChildElem("vqm:coord");
    markup.IntoElem();
    AddNumber(markup, "vqm:X", point.x);
    AddNumber(markup, "vqm:Y", point.y);
    markup.OutOfElem();
    markup.OutOfElem();
}

QlString PosList(const double* values, int count)
{
    QlString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += Fixed(values[i]);
    }
    return text;
}

// Leaves the position inside the segment element, so further children can be added beside the
// position list. The count is of numbers, not points.
void AddGmlCurve(QlMarkup& markup, const char* segment, const double* values, int count)
{
    markup.AddElem("gml:Curve");
    markup.AddChildElem("gml:segments");
    markup.IntoElem();
    markup.AddChildElem(segment);
    markup.IntoElem();
    markup.AddChildElem("gml:posList", PosList(values, count).Cstr());
}

// Each step moves the position that the next one searches from, so the order is fixed. Success
// ends inside the segment; failure may leave the position partway down.
bool IntoGmlCurve(QlMarkup& markup, const char* segment)
{
    return markup.FindElem("gml:Curve") && markup.FindChildElem("gml:segments") && markup.IntoElem() &&
           markup.FindChildElem(segment) && markup.IntoElem();
}

QlString Finish(const QlMarkup& markup, int indent)
{
    return QlToolkit::AdjustXmlString(QlString(markup.GetDoc()), indent);
}

double ToNumber(const std::string& text)
{
    QlString trimmed(text);
    trimmed.TrimLeft(" \r\n\t");
    trimmed.TrimRight(" \r\n\t");
    return trimmed.ToDouble();
}

// A missing element leaves value as it was, so a default set beforehand survives.
bool ChildNumber(QlMarkup& markup, const char* name, double& value)
{
    if (!markup.FindChildElem(name))
        return false;
    value = ToNumber(markup.GetChildData());
    return true;
}

bool ChildInt(QlMarkup& markup, const char* name, int32_t& value)
{
    if (!markup.FindChildElem(name))
        return false;
    QlString text(markup.GetChildData());
    text.TrimLeft(" \r\n\t");
    value = text.ToInt();
    return true;
}

// True means the named element exists. If its coord, X or Y is absent, that part of point keeps
// its earlier value, so initialise point before the call.
bool ChildCoord(QlMarkup& markup, const char* name, QlPoint2D& point)
{
    if (!markup.FindChildElem(name))
        return false;
    markup.IntoElem();
    if (markup.FindChildElem("vqm:coord")) {
        markup.IntoElem();
        ChildNumber(markup, "vqm:X", point.x);
        ChildNumber(markup, "vqm:Y", point.y);
        markup.OutOfElem();
    }
    markup.OutOfElem();
    return true;
}

// Returns however many numbers the text holds; the caller has to check the count before indexing.
std::vector<double> PosListValues(const std::string& text)
{
    QlString trimmed(text);
    trimmed.TrimLeft(" \r\n\t");
    trimmed.TrimRight(" \r\n\t");
    QlArray<QlString> pieces;
    trimmed.Split(pieces, " ", false);
    std::vector<double> values;
    values.reserve(static_cast<size_t>(pieces.GetSize()));
    for (const QlString& piece : pieces)
        values.push_back(piece.ToDouble());
    return values;
}

}  // namespace ShapeKit
}  // namespace Qel
