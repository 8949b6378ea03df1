// What the elliptic arc and the pie share: an arc of a rotated ellipse
// given by a centre, the semi-axes a (along the rotation) and b, the
// rotation and a start and an end angle, all angles in degrees. Start and
// end are polar angles from the a axis: the point at angle φ lies on the ray
// from the centre in the direction rotation + φ. The arc is swept
// counter-clockwise from the smaller to the larger angle (an arc stored with
// its end below its start covers the same points), at most one turn, and
// angles that coincide, or differ by whole turns, sweep the whole ellipse.
// Points, bounds and hit tests all take this one sweep.
//
// Internal to the library. Nothing here logs: the classes log their own
// refusals.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "QlEditType.h"
#include "QlEllipticSweep.h"

#include <cstdint>

namespace Qel {

class QlGeometry;
class QlMarkup;
class QlStream;
class QlStyle;

namespace ShapeKit {

// The shapes keep the parameters; their operations take a copy as a Sweep
// and store it back.
struct Sweep : QlEllipticSweep {
    Sweep() = default;
    explicit Sweep(const QlEllipticSweep& parameters) : QlEllipticSweep(parameters) {}

    // a > 0 and b > 0; the angles are not looked at.
    bool Valid() const { return a > 0 && b > 0; }

    // The point of the ellipse in the direction rotation + angle.
    QlPoint2D At(double angle) const;
    QlPoint2D StartPoint() const { return At(start); }
    QlPoint2D EndPoint() const { return At(end); }
    // The sweep in radians from the a axis: s in [0, 2pi), e in (s, s + 2pi].
    // False when an angle is not a finite number.
    bool Range(double& s, double& e) const;
    // The direction halfway along the sweep, degrees from the a axis.
    double MiddleAngle() const;
    // The ends and every extreme point of the ellipse inside the sweep; not
    // valid for parameters that are not finite.
    QlRect2D ArcBounds() const;
    // Whether the direction of point from the centre lies inside the sweep
    // [s, e] of Range; phi is that direction from the a axis, in [s, e].
    bool Within(const QlPoint2D& point, double s, double e, double& phi) const;
    // The arc's points over the given number of segments (new[], the
    // caller's); false when they cannot be built.
    bool Polyline(int segments, QlPoint2D*& points, int& count) const;

    // ---- Changes ----------------------------------------------------------------
    // About the origin; a ratio below 0 mirrors the arc in that axis.
    void Inflate(double ratioX, double ratioY);
    void Rotate(const QlPoint2D& around, double cosAngle, double sinAngle, double angle);
    // Reflected in the line through p and q, which must differ.
    void Mirror(const QlPoint2D& p, const QlPoint2D& q);
    // Fitted from bounds into target (both with a width and a height).
    void Resize(const QlRect2D& target, const QlRect2D& bounds);
    // The points a coordinate conversion takes: the centre, the ends of
    // both axes unrotated, the end of the a axis turned by the rotation, the
    // start and the end point. Once converted, Reprojected measures the new
    // parameters on them: the arc then begins in the direction of the
    // converted start point and ends in that of the converted end point.
    void Samples(QlPoint2D points[6]) const;
    void Reprojected(const QlPoint2D points[6]);

    // ---- Editing ------------------------------------------------------------------
    // 1 start point and 3 end point (answering 2), 2, 4, 5 and 7 the ends of
    // the axes, 9 the right edge of bounds at the centre's height (answering
    // 1); -1 for every other. The pie's 2 and 7 lie the other way round.
    int Handle(int handle, bool pie, const QlRect2D& bounds, QlPoint2D& point) const;
    // False for a handle that changes nothing.
    bool MoveHandle(int handle, const QlPoint2D& point);
    // The circular arc from p1 through p2 to p3, which do not lie on one line.
    static Sweep ThroughPoints(const QlPoint2D& p1, const QlPoint2D& p2, const QlPoint2D& p3);
    // The five points of the editor: the ends of the a axis, a point fixing
    // b, the start and the end direction; whole degrees. False when the
    // third point leaves no b.
    static bool FromFivePoints(const QlPoint2D* points, Sweep& result);

    // ---- Record ---------------------------------------------------------------------
    // 48 bytes: centre, a, b as doubles, rotation, start and end in tenths of
    // a degree (int32), and the last word: the precision of the two angles,
    // or a reserved 0.
    void Save(QlStream& stream, bool precision) const;
    // Records of 44 bytes lack the last word. False, nothing changed, for a
    // shorter one.
    bool Load(QlStream& stream, bool precision);

    // ---- XML --------------------------------------------------------------------------
    // The system's own form under root; angles in degrees.
    void Write(QlMarkup& markup, const char* root) const;
    // The children of the main position that are present.
    void Read(QlMarkup& markup);
};

// The parameters converted through convert(points, count): the samples go
// through it as one list and the new parameters are measured on them.
template <class Convert>
void Reproject(QlEllipticSweep& parameters, Convert convert)
{
    Sweep sweep(parameters);
    QlPoint2D points[6];
    sweep.Samples(points);
    convert(points, 6);
    sweep.Reprojected(points);
    parameters = sweep;
}

// The precision word's half of an angle: its fraction above the stored
// tenths in millionths of a degree (rounded, and never enough to round the
// angle read back to other tenths), 0 when it lies below them.
uint16_t PrecisionHalf(double degrees);
// What a half adds to the stored tenths, in degrees.
double PrecisionOf(uint16_t half);

// The count the five-point tool's guides take: five points whose last two
// are equal count as four.
int GuideCount(const QlPoint2D* points, int count);
// The guide of the five-point tool for two to four points: two the a axis
// as a line, three or four the ellipse of the first three; with the style,
// or the guide style when none is given. Null for every other count.
QlGeometry* SweepGuide(const QlPoint2D* points, int count, const QlStyle* style);

}  // namespace ShapeKit
}  // namespace Qel
