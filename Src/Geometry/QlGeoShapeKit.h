// What the parametric shapes share: angle units and the stored form of
// angles, the centre of a circle through three points, the refusals of
// Resize, the right-edge handle, the guide geometry and assistant points of
// the editing tools, the fixed-size records and the pieces of the XML forms.
//
// Internal to the library. Nothing here logs: each shape logs its own
// refusals, so the records name the shape's source file.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Base/QlString.h"
#include "QlEditType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Qel {

class QlGeoLine;
class QlGeometry;
class QlMarkup;
class QlStream;
class QlStyle;

namespace ShapeKit {

// ---- Angles --------------------------------------------------------------------
const double kRadiansPerDegree = 0.017453292519943295;
const double kDegreesPerRadian = 57.29577951308232;
const double kPi = 3.14159265358979323846;
const double kTwoPi = 6.283185307179586;

// Within the absolute 1e-10 of 0.
inline bool Near0(double v)
{
    return v > -1e-10 && v < 1e-10;
}

// degrees × 10 rounded half away from zero (-12.25 gives -123), the stored
// form of the angles of the ellipse and the rectangle. NaN gives 0; values
// beyond the 32-bit range saturate.
int32_t ToTenths(double degrees);

// A direction in degrees reflected in the line through a and b:
// 2ψ − angle, ψ the direction of the line, brought into [0, 360).
// a must differ from b.
double MirrorAngle(double angle, const QlPoint2D& a, const QlPoint2D& b);

// ---- Circles ------------------------------------------------------------------------
// The centre of the circle through start, middle and end. With refuse set,
// false for points that define no circle (a vertical first chord of no
// length, or the three on one line); without it the formulas run as they
// are, for points already known to be sound.
bool ThreePointCentre(const QlPoint2D& s, const QlPoint2D& m, const QlPoint2D& e, bool refuse,
                      QlPoint2D& centre);

// ---- Editing ----------------------------------------------------------------------
// 0 when a shape with these bounds may be resized to target; otherwise the
// message id of the refusal: 29812 for a target of no width or height,
// 29195 for bounds of no width or height.
int ResizeRefusal(const QlRect2D& target, const QlRect2D& bounds);

// The angle in degrees of a figure of that angle scaled by (sx, sy) along
// the axes: the direction the scale turns its first axis into, in
// [0, 360), taken half a turn back for an angle strictly between 90 and
// 180 and half a turn on for one strictly between 180 and 270.
double ResizedAngle(double degrees, double sx, double sy);

// Handle 9: the middle of the right edge of the bounds.
QlPoint2D RightHandle(const QlRect2D& bounds);

// The style of a guide: the one given, or the guide style (dashed red) when
// none is given.
void SetGuideStyle(QlGeometry& guide, const QlStyle* style);

// The guide an editor draws while points are placed (the lines' and the
// shapes' alike): a new line, owned by the caller, with one part through the
// points (none for fewer than two) and the style, or the guide style (dashed
// red) when none is given.
QlGeoLine* GuideLine(const QlPoint2D* points, int count, const QlStyle* style);

// One record of kind 3 for each of the first count − 1 points.
void AddAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result);

// ---- Records --------------------------------------------------------------------
// count doubles; false, values unchanged, when the stream cannot deliver
// them all.
bool ReadDoubles(QlStream& stream, double* values, int count);
// count 32-bit integers, the same way.
bool ReadInts(QlStream& stream, int32_t* values, int count);
// True when a sound stream has nothing left to read; the stream stays sound.
bool AtEnd(QlStream& stream);

// ---- XML ---------------------------------------------------------------------------
// The form a text is read in: the system's own, GML, or a refusal with its
// message id (29079 for an empty text, 30161 for a version the shapes do
// not read).
enum XmlForm { NativeForm = 0, GmlForm = 1 };
int XmlFormOf(const QlString& xml, int version);
// "%f" in the C locale.
QlString Fixed(double value);
// The root of the system's own form, with its namespace declaration.
void AddNativeRoot(QlMarkup& markup, const char* root);
// A child of the main position holding the number in "%f".
void AddNumber(QlMarkup& markup, const char* name, double value);
// A child of the main position holding one "vqm:coord" with "vqm:X" and "vqm:Y".
void AddCoord(QlMarkup& markup, const char* name, const QlPoint2D& point);
// The numbers in "%f", single blanks between them.
QlString PosList(const double* values, int count);
// The GML curve of one segment (such as "gml:Arc") holding a "gml:posList"
// of the values, as the root.
void AddGmlCurve(QlMarkup& markup, const char* segment, const double* values, int count);
// Into the segment of the root "gml:Curve" > "gml:segments"; false when one
// of the three is missing.
bool IntoGmlCurve(QlMarkup& markup, const char* segment);
// The document passed through QlToolkit::AdjustXmlString.
QlString Finish(const QlMarkup& markup, int indent);

// Trimmed of blanks, carriage returns, line feeds and tabs and converted as
// the C runtime does (text that is no number gives 0).
double ToNumber(const std::string& text);
// The next child of that name of the main position; false when there is none.
bool ChildNumber(QlMarkup& markup, const char* name, double& value);
// The next child of that name read as an integer (trimmed first); false
// when there is none.
bool ChildInt(QlMarkup& markup, const char* name, int32_t& value);
// The next child of that name, then its "vqm:coord": the coordinates found
// there overwrite point's; false when the child is missing.
bool ChildCoord(QlMarkup& markup, const char* name, QlPoint2D& point);
// The trimmed text split at blanks (runs of blanks count as one), each piece
// converted.
std::vector<double> PosListValues(const std::string& text);

}  // namespace ShapeKit
}  // namespace Qel
