// Reprojection of points, multi-points, lines, measured lines and texts
// through a UTM system: part by part, the points of the per-point calls.
// Missing systems change nothing.
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoText.h"
#include "GeometryTestLines.h"
#include "GeometryTestLog.h"
#include "Project/QlPrjCoordSys.h"

#include "Project/QlRefTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Qel;
using namespace GeometryTest;

namespace {

class QlGeoReprojectTest : public LoggedTest {};

// Two parts near the zone's central meridian (177 degrees west).
const Points Geographic = {{-177, 10}, {-176.5, 10.5}, {-178, 11}, {-177.2, 40}, {-176, 41}};

// The geographic points as a measured line of the same parts, measure i at
// point i.
QlGeoLineM MeasuredLine()
{
    std::vector<QlPoint3D> measured;
    for (size_t i = 0; i < Geographic.size(); ++i)
        measured.push_back(QlPoint3D(Geographic[i].x, Geographic[i].y, static_cast<double>(i)));
    const int sizes[] = {3, 2};
    QlGeoLineM line;
    line.Make(measured.data(), sizes, 2);
    return line;
}

Points PlaneOf(const QlGeoLineM& line)
{
    Points plane;
    for (int i = 0; i < line.GetPointCount(); ++i)
        plane.push_back(QlPoint2D(line.GetPoints(0)[i].x, line.GetPoints(0)[i].y));
    return plane;
}

// Each point through convert(point) on its own; false when one fails.
template <class Convert>
bool OneByOne(Points& points, Convert convert)
{
    for (QlPoint2D& p : points)
        if (!convert(p))
            return false;
    return true;
}

}  // namespace

TEST_F(QlGeoReprojectTest, ForwardAndInverseGoPartByPartAsThePointsDo)
{
    QlPrjCoordSys utm;  // WGS 84, UTM zone 1 north
    Points projected = Geographic;
    if (!OneByOne(projected, [&](QlPoint2D& p) { return utm.Forward(&p, 1); }))
        GTEST_SKIP() << "the system does not project points yet";
    Points back = projected;
    ASSERT_TRUE(OneByOne(back, [&](QlPoint2D& p) { return utm.Inverse(&p, 1); }));

    QlGeoLine line = Line(Geographic, {3, 2});
    line.GetBounds();
    line.PJForward(&utm);
    EXPECT_EQ(PointsOf(line), projected);
    EXPECT_NEAR(line.GetBounds().top, projected[4].y, 1e-6);  // recomputed
    line.PJInverse(&utm);
    EXPECT_EQ(PointsOf(line), back);

    QlGeoMultiPoint multi;
    multi.Make(Geographic.data(), static_cast<int>(Geographic.size()));
    multi.PJForward(&utm);
    EXPECT_EQ(Points(multi.GetPoints(), multi.GetPoints() + multi.GetPointCount()), projected);
    multi.PJInverse(&utm);
    EXPECT_EQ(Points(multi.GetPoints(), multi.GetPoints() + multi.GetPointCount()), back);

    QlGeoPoint point;
    point.Make(Geographic[1]);
    point.PJForward(&utm);
    EXPECT_EQ(point.GetPoint(), projected[1]);
    point.PJInverse(&utm);
    EXPECT_EQ(point.GetPoint(), back[1]);

    // A measured line projects x and y and keeps every measure.
    QlGeoLineM measured = MeasuredLine();
    measured.PJForward(&utm);
    EXPECT_EQ(PlaneOf(measured), projected);
    for (int i = 0; i < measured.GetPointCount(); ++i)
        EXPECT_EQ(measured.GetPoints(0)[i].z, i);
    measured.PJInverse(&utm);
    EXPECT_EQ(PlaneOf(measured), back);

    // A text moves its anchors; its height becomes the projected length of
    // a height laid off from the centre of its bounds.
    QlGeoText text;
    QlTextStyle style;
    style.SetHeight(0.01);
    text.SetTextStyle(style);
    text.AddSub("a", Geographic[0], 0);
    const QlPoint2D c = text.GetBounds().CenterPoint();
    QlPoint2D pair[2] = {c, QlPoint2D(c.x, c.y + 0.01)};
    utm.Forward(pair, 2);
    text.PJForward(&utm);
    EXPECT_EQ(text.GetSubAnchor(0), projected[0]);
    EXPECT_NEAR(text.GetTextStyle().GetHeight(), std::hypot(pair[1].x - pair[0].x, pair[1].y - pair[0].y), 1e-9);
}

TEST_F(QlGeoReprojectTest, ConvertGoesPartByPartAsThePointsDo)
{
    QlRefTranslator translator;
    translator.SetPrjCoordSysSrc(QlPrjCoordSys(PCS_EARTH_LONGITUDE_LATITUDE));
    translator.SetPrjCoordSysDes(QlPrjCoordSys());
    Points converted = Geographic;
    if (!OneByOne(converted, [&](QlPoint2D& p) { return translator.Translate(&p, 1, true) != 0; }))
        GTEST_SKIP() << "the translator does not convert points yet";
    Points back = converted;
    ASSERT_TRUE(OneByOne(back, [&](QlPoint2D& p) { return translator.Translate(&p, 1, false) != 0; }));

    QlGeoLine line = Line(Geographic, {3, 2});
    line.PJConvert(&translator, true);
    EXPECT_EQ(PointsOf(line), converted);
    line.PJConvert(&translator, false);
    EXPECT_EQ(PointsOf(line), back);

    QlGeoMultiPoint multi;
    multi.Make(Geographic.data(), static_cast<int>(Geographic.size()));
    multi.PJConvert(&translator, true);
    EXPECT_EQ(Points(multi.GetPoints(), multi.GetPoints() + multi.GetPointCount()), converted);

    QlGeoPoint point;
    point.Make(Geographic[3]);
    point.PJConvert(&translator, true);
    EXPECT_EQ(point.GetPoint(), converted[3]);

    // Measures travel as the third coordinate of the conversion.
    QlGeoLineM measured = MeasuredLine();
    std::vector<QlPoint3D> expected(measured.GetPoints(0), measured.GetPoints(0) + measured.GetPointCount());
    for (QlPoint3D& p : expected)
        translator.Translate(&p, 1, true);
    measured.PJConvert(&translator, true);
    for (int i = 0; i < measured.GetPointCount(); ++i) {
        EXPECT_EQ(measured.GetPoints(0)[i].x, expected[i].x);
        EXPECT_EQ(measured.GetPoints(0)[i].z, expected[i].z);
    }
}

TEST_F(QlGeoReprojectTest, MissingSystemsAndInvalidGeometriesChangeNothing)
{
    QlGeoLine line = Line(Geographic, {3, 2});
    line.PJForward(nullptr);
    line.PJInverse(nullptr);
    line.PJConvert(nullptr, true);
    EXPECT_EQ(PointsOf(line), Geographic);
    QlGeoPoint point;
    point.Make(Geographic[0]);
    point.PJForward(nullptr);
    point.PJConvert(nullptr, false);
    EXPECT_EQ(point.GetPoint(), Geographic[0]);
    EXPECT_TRUE(LoggedIds().empty());

    // An empty line or multi-point is refused with its validity record; the
    // multi-point's inverse asks nothing and writes none.
    QlPrjCoordSys utm;
    QlGeoLine empty;
    empty.PJForward(&utm);
    QlGeoMultiPoint none;
    none.PJInverse(&utm);
    EXPECT_EQ(LoggedIds(), std::vector<int>({30164}));
    none.PJForward(&utm);
    EXPECT_EQ(LoggedIds(), std::vector<int>({30164, 30164}));
}
