// Reprojection of the parametric shapes through a UTM system and a reference
// translator: each shape converts its defining points (the arc one by one,
// the others as one list) and measures its new parameters on them. Missing
// systems and invalid shapes change nothing.
#include "Algorithm/QlOpPoints.h"
#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoEllipse.h"
#include "Geometry/QlGeoEllipticArc.h"
#include "Geometry/QlGeoPie.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoRectRound.h"
#include "GeometryTestLog.h"
#include "Project/QlPrjCoordSys.h"
#include "Project/QlRefTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

// Checks that converting a shape between coordinate systems gives the same result as converting
// its defining points separately and measuring lengths and angles on them. Two helpers do the
// comparing: each takes one callback that converts a shape and one that converts bare points, so
// the first can serve a coordinate system as well as a translator. Points read from a shape have
// to be taken before it is converted, since the conversion changes it in place. The conversion
// tests try a probe point first and skip if that fails.
class QlGeoShapeReprojectTest : public LoggedTest {};

// Converts count points in place.
using Convert = std::function<void(QlPoint2D*, int)>;

void ExpectNear(const QlPoint2D& a, const QlPoint2D& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
}

// Each shape converted by apply, against the parameters measured on its
// defining points converted by convert.
void ExpectShapesConverted(const std::function<void(QlGeometry&)>& apply, const Convert& convert)
{
    const QlPoint2D c(-177, 10);

    QlGeoArc arc;
    ASSERT_TRUE(arc.Make(QlPoint2D(-177.5, 10), QlPoint2D(-177, 10.5), QlPoint2D(-176.5, 10)));
    QlPoint2D points[3] = {arc.GetStartPoint(), arc.GetMiddlePoint(), arc.GetEndPoint()};
    for (QlPoint2D& p : points)
        convert(&p, 1);
    apply(arc);
    EXPECT_EQ(arc.GetStartPoint(), points[0]);
    EXPECT_EQ(arc.GetMiddlePoint(), points[1]);
    EXPECT_EQ(arc.GetEndPoint(), points[2]);

    QlGeoCircle circle;
    ASSERT_TRUE(circle.Make(c, 0.5));
    QlPoint2D two[2] = {c, QlPoint2D(c.x + 0.5, c.y)};
    convert(two, 2);
    apply(circle);
    EXPECT_EQ(circle.GetCenterPoint(), two[0]);
    EXPECT_DOUBLE_EQ(circle.GetRadius(), QlOpPoints::Distance(two[0], two[1]));

    QlGeoEllipse ellipse;
    ASSERT_TRUE(ellipse.Make(c, 0.5, 0.25, 30));
    // The semi-axes are measured on unrotated points, (-176.5, 10) and (-177, 10.25), even though
    // the ellipse is turned by 30 degrees. Only the fourth point, which starts as a copy of the
    // second, is rotated, and it serves for the new angle alone.
    QlPoint2D four[4] = {c, QlPoint2D(c.x + 0.5, c.y), QlPoint2D(c.x, c.y + 0.25), QlPoint2D(c.x + 0.5, c.y)};
    QlOpPoints::RotateAngle(c, 30, four[3]);
    convert(four, 4);
    apply(ellipse);
    EXPECT_EQ(ellipse.GetCenterPoint(), four[0]);
    EXPECT_DOUBLE_EQ(ellipse.GetSemiMajorAxis(), QlOpPoints::Distance(four[0], four[1]));
    EXPECT_DOUBLE_EQ(ellipse.GetSemiMinorAxis(), QlOpPoints::Distance(four[0], four[2]));
    EXPECT_DOUBLE_EQ(ellipse.GetAngle(), QlOpPoints::Angle(four[0], four[3]));

    QlGeoRect rect;
    ASSERT_TRUE(rect.Make(c, QlSize2D(1, 0.5), 20));
    // Opposite side midpoints give the sizes: x from -177.5 to -176.5 for the width 1, y from
    // 10.25 to 9.75 for the height 0.5. These stay unrotated too, and the last point alone is
    // turned by 20 degrees to give the angle against the centre.
    QlPoint2D six[6] = {QlPoint2D(c.x - 0.5, c.y),  QlPoint2D(c.x + 0.5, c.y), QlPoint2D(c.x, c.y + 0.25),
                        QlPoint2D(c.x, c.y - 0.25), c,                         QlPoint2D(c.x + 0.5, c.y)};
    QlOpPoints::RotateAngle(c, 20, six[5]);
    convert(six, 6);
    // The centre is also converted by itself, and compared within 1e-6 rather than exactly as for
    // the circle and the ellipse.
    QlPoint2D center = c;
    convert(&center, 1);
    apply(rect);
    ExpectNear(rect.GetCenterPoint(), center);
    EXPECT_DOUBLE_EQ(rect.GetWidth(), QlOpPoints::Distance(six[0], six[1]));
    EXPECT_DOUBLE_EQ(rect.GetHeight(), QlOpPoints::Distance(six[2], six[3]));
    EXPECT_DOUBLE_EQ(rect.GetAngle(), QlOpPoints::Angle(six[4], six[5]));
}

}  // namespace

TEST_F(QlGeoShapeReprojectTest, ForwardAndInverseConvertTheDefiningPoints)
{
    QlPrjCoordSys utm;  // WGS 84, UTM zone 1 north
    QlPoint2D probe(-177, 10);
    if (!utm.Forward(&probe, 1))
        GTEST_SKIP() << "the system does not project points yet";
    ExpectShapesConverted([&](QlGeometry& g) { g.PJForward(&utm); },
                          [&](QlPoint2D* p, int n) { utm.Forward(p, n); });
    // Back from projected coordinates near the zone's centre.
    QlPoint2D start(500000, 1100000);
    utm.Inverse(&start, 1);
    QlGeoCircle circle;
    circle.Make(QlPoint2D(500000, 1100000), 1000);
    circle.PJInverse(&utm);
    EXPECT_EQ(circle.GetCenterPoint(), start);
    EXPECT_TRUE(LoggedIds().empty());
}

TEST_F(QlGeoShapeReprojectTest, ConvertGoesThroughTheTranslator)
{
    QlRefTranslator translator;
    translator.SetPrjCoordSysSrc(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
    translator.SetPrjCoordSysDes(QlPrjCoordSys());
    QlPoint2D probe(-177, 10);
    if (!translator.Translate(&probe, 1, true))
        GTEST_SKIP() << "the translator does not convert points yet";
    // Both directions start from the same numbers around (-177, 10). That is enough because the
    // shape and its bare points go through the same translator; no round trip is made.
    for (bool direction : {true, false})
        ExpectShapesConverted([&](QlGeometry& g) { g.PJConvert(&translator, direction); },
                              [&](QlPoint2D* p, int n) { translator.Translate(p, n, direction); });
}

TEST_F(QlGeoShapeReprojectTest, MissingSystemsAndInvalidShapesChangeNothing)
{
    QlGeoCircle circle;
    circle.Make(QlPoint2D(1, 2), 3);
    // The circle is valid, so the null pointer alone stops these calls, and it has to do so
    // without a log entry.
    circle.PJForward(nullptr);
    circle.PJInverse(nullptr);
    circle.PJConvert(nullptr, true);
    EXPECT_EQ(circle.GetCenterPoint(), QlPoint2D(1, 2));
    EXPECT_TRUE(LoggedIds().empty());

    QlPrjCoordSys utm;
    QlRefTranslator translator;
    QlGeoArc arc;
    QlGeoEllipse ellipse;
    QlGeoRect rect;
    QlGeoCircle empty;
    for (QlGeometry* g : std::vector<QlGeometry*>{&arc, &ellipse, &rect, &empty}) {
        g->PJForward(&utm);
        g->PJConvert(&translator, true);
    }
    // Four default-made shapes times two calls give eight records, each 30164. The parentheses
    // matter: braces would make a list of the two numbers 8 and 30164.
    EXPECT_EQ(LoggedIds(), std::vector<int>(8, 30164));
    EXPECT_EQ(arc.GetStartPoint(), QlPoint2D(0, 0));
    EXPECT_EQ(rect.GetCenterPoint(), QlPoint2D(0, 0));
}

namespace {

// Directions in degrees, a whole turn apart or not.
void ExpectSameDirection(double a, double b)
{
    // The remainder lies between -180 and 180, so 410 against 50 gives 0, and two angles just
    // either side of 0 and 360 differ by almost nothing instead of almost a whole turn.
    const double d = std::remainder(a - b, 360.0);
    EXPECT_NEAR(d, 0, 1e-9) << a << " " << b;
}

// The arc or pie converted by apply begins in the direction of its start
// point converted, ends in that of its end point, keeps the order of its
// angles and about its sweep.
template <class Shape>
void ExpectEndsFollowed(const std::function<void(QlGeometry&)>& apply, const Convert& convert)
{
    const QlPoint2D c(-177, 10);
    // Start and end angles in degrees: a plain sweep of 110, one that passes 360, one running
    // backwards, one running backwards through negative angles, and a whole turn whose two ends
    // coincide.
    const struct {
        double start, end;
    } sweeps[] = {{20, 130}, {300, 410}, {130, 20}, {-30, -200}, {10, 370}};
    for (const auto& s : sweeps) {
        Shape shape;
        ASSERT_TRUE(shape.Make(c, 0.5, 0.25, 30, s.start, s.end));
        QlPoint2D ends[2] = {shape.GetStartPoint(), shape.GetEndPoint()};
        convert(ends, 2);
        apply(shape);
        // Directions are taken from the converted shape's own centre, and the checks ask for the
        // same direction, not the same position.
        const QlPoint2D center = shape.GetCenterPoint();
        ExpectSameDirection(QlOpPoints::Angle(center, shape.GetStartPoint()), QlOpPoints::Angle(center, ends[0]));
        ExpectSameDirection(QlOpPoints::Angle(center, shape.GetEndPoint()), QlOpPoints::Angle(center, ends[1]));
        // The start angle counts from the shape's turned axis, so the shape's own angle is added
        // to get a direction comparable with the converted start.
        ExpectSameDirection(shape.GetStartAngle() + shape.GetAngle(), QlOpPoints::Angle(center, ends[0]));
        // Wrapping the angles into one turn would fail here: 300 to 410 brought to 300 to 50 would
        // reverse the order.
        EXPECT_EQ(shape.GetStartAngle() > shape.GetEndAngle(), s.start > s.end) << s.start;
        const double sweep = std::fabs(s.end - s.start), now = std::fabs(shape.GetEndAngle() - shape.GetStartAngle());
        // Coinciding ends would fit a sweep of 0 as well as 360, so the whole turn has to stay
        // exact. The others may change by up to a degree.
        if (sweep == 360)
            EXPECT_EQ(now, 360);
        else
            EXPECT_NEAR(now, sweep, 1) << s.start;
    }
}

}  // namespace

TEST_F(QlGeoShapeReprojectTest, ArcsAndPiesFollowTheirConvertedEnds)
{
    QlPrjCoordSys utm;
    QlPoint2D probe(-177, 10);
    if (!utm.Forward(&probe, 1))
        GTEST_SKIP() << "the system does not project points yet";
    const auto forward = [&](QlGeometry& g) { g.PJForward(&utm); };
    const auto points = [&](QlPoint2D* p, int n) { utm.Forward(p, n); };
    ExpectEndsFollowed<QlGeoEllipticArc>(forward, points);
    ExpectEndsFollowed<QlGeoPie>(forward, points);

    // The rounded rectangle measures sizes, angle and radii on its points.
    const QlPoint2D c(-177, 10);
    QlGeoRectRound round;
    ASSERT_TRUE(round.Make(c, QlSize2D(1, 0.5), 20, 0.2, 0.1));
    // For the corner at (-0.5, 0.25) from the centre, radii 0.2 and 0.1 put the centre of its
    // rounding at (-0.3, 0.15), the last point. The two points before it are where the curve meets
    // the sides, so their distances to it give the radii in x and y.
    QlPoint2D nine[9] = {QlPoint2D(c.x - 0.5, c.y),  QlPoint2D(c.x + 0.5, c.y),       QlPoint2D(c.x, c.y + 0.25),
                         QlPoint2D(c.x, c.y - 0.25), c,                                QlPoint2D(c.x + 0.5, c.y),
                         QlPoint2D(c.x - 0.5, c.y + 0.15), QlPoint2D(c.x - 0.3, c.y + 0.25),
                         QlPoint2D(c.x - 0.3, c.y + 0.15)};
    QlOpPoints::RotateAngle(c, 20, nine[5]);
    points(nine, 9);
    round.PJForward(&utm);
    EXPECT_DOUBLE_EQ(round.GetWidth(), QlOpPoints::Distance(nine[0], nine[1]));
    EXPECT_DOUBLE_EQ(round.GetHeight(), QlOpPoints::Distance(nine[2], nine[3]));
    EXPECT_DOUBLE_EQ(round.GetAngle(), QlOpPoints::Angle(nine[4], nine[5]));
    EXPECT_DOUBLE_EQ(round.GetRadiusX(), QlOpPoints::Distance(nine[6], nine[8]));
    EXPECT_DOUBLE_EQ(round.GetRadiusY(), QlOpPoints::Distance(nine[7], nine[8]));
    ExpectNear(round.GetCenterPoint(), nine[4]);
    EXPECT_TRUE(LoggedIds().empty());

    // Invalid shapes are left as they are.
    QlGeoEllipticArc arc;
    QlGeoPie pie;
    arc.PJForward(&utm);
    pie.PJForward(&utm);
    EXPECT_EQ(LoggedIds(), std::vector<int>(2, 30164));
    EXPECT_EQ(arc.GetSemiMajorAxis(), 0);
}
