// The XML forms of the point, multi-point, line, measured line, region, text
// and compound: the exact texts written, the reading rules, round trips in
// every version, the failures with their records, and GML that xmllint
// accepts.
#include "Base/QlMarkup.h"
#include "Geometry/QlGeoArc.h"
#include "Geometry/QlGeoBSpline.h"
#include "Geometry/QlGeoCardinal.h"
#include "Geometry/QlGeoCircle.h"
#include "Geometry/QlGeoCompound.h"
#include "Geometry/QlGeoCurve.h"
#include "Geometry/QlGeoEllipse.h"
#include "Geometry/QlGeoEllipticArc.h"
#include "Geometry/QlGeoFactory.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoLineM.h"
#include "Geometry/QlGeoMultiPoint.h"
#include "Geometry/QlGeoPie.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRect.h"
#include "Geometry/QlGeoRectRound.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoText.h"
#include "GeometryTestRegions.h"
#include "GeometryTestShapes.h"
#include "ProbeGeometry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

using namespace GeometryTest;

namespace {

using Version = QlGeometry::GMLVersionType;
const Version v0 = QlGeometry::GMLNative;
const Version v212 = QlGeometry::GML212;
const Version v310 = QlGeometry::GML310;
const Version v311 = QlGeometry::GML311;
// A value that is none of the four named versions, for the paths that refuse an unknown version.
const Version v99 = static_cast<Version>(99);

// The lines of a document, each ended by CR LF.
std::string Doc(std::initializer_list<const char*> lines)
{
    // Every line gets its CR LF, the last one too, so a comparison with the result also pins the
    // line end after the closing tag.
    std::string doc;
    for (const char* line : lines)
        doc += std::string(line) + "\r\n";
    return doc;
}

QlGeoPoint Point(double x, double y)
{
    QlGeoPoint p;
    p.Make(x, y);
    return p;
}

// A multi-point that cannot be made is reported here, at its cause, and not later as a difference
// in some text.
QlGeoMultiPoint Multi(const Points& points)
{
    QlGeoMultiPoint m;
    EXPECT_TRUE(m.Make(points.data(), static_cast<int>(points.size())));
    return m;
}

// The third coordinate is the measure. The sizes must add up to the number of points, since Make
// is told just the number of parts.
QlGeoLineM LineM(const std::vector<QlPoint3D>& points, const Sizes& sizes)
{
    QlGeoLineM line;
    EXPECT_EQ(line.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return line;
}

// What the forms carry of a geometry: its points (a text's anchors, a
// measured line's plane points) and its part sizes (none for a point, a
// multi-point or a text).
struct Content {
    Points points;
    Sizes sizes;
};

Content ContentOf(const QlGeometry& g)
{
    // The result is made of plain vectors, so geometries of the same type can be compared without
    // a comparison of their classes. Anything a form carries beyond points and part sizes, such as
    // measures, angles or styles, is left out and needs a check of its own in the test.
    switch (g.GetType()) {
    case QlGeometry::GeoPoint: return {{static_cast<const QlGeoPoint&>(g).GetPoint()}, {}};
    case QlGeometry::GeoMultiPoint: {
        const auto& m = static_cast<const QlGeoMultiPoint&>(g);
        // A multi-point without points may answer a null array, which must not be used as the
        // start of a range.
        return {m.GetPoints() ? Points(m.GetPoints(), m.GetPoints() + m.GetPointCount()) : Points(), {}};
    }
    case QlGeometry::GeoLine:
    case QlGeometry::GeoRegion: {
        // Lines and regions share this base, so one cast serves both types.
        const auto& parts = static_cast<const QlGeoParts&>(g);
        return {PointsOf(parts), SizesOf(parts)};
    }
    case QlGeometry::GeoLineM: {
        const auto& line = static_cast<const QlGeoLineM&>(g);
        Content c;
        for (int i = 0; i < line.GetPointCount(); ++i)
            c.points.push_back(QlPoint2D(line.GetPoints(0)[i].x, line.GetPoints(0)[i].y));
        // The array of part sizes is tested for null before it is used, as an emptied line may
        // have none.
        const int* s = line.GetPolyCounts();
        c.sizes = s ? Sizes(s, s + line.GetSubCount()) : Sizes();
        return c;
    }
    case QlGeometry::GeoText: {
        const auto& text = static_cast<const QlGeoText&>(g);
        Content c;
        for (int i = 0; i < text.GetSubCount(); ++i)
            c.points.push_back(text.GetSubAnchor(i));
        return c;
    }
    // A type without a branch fails the test instead of comparing as empty on both sides, which
    // would pass unnoticed. Compounds land here, so their members have to be compared one at a
    // time.
    default: ADD_FAILURE() << "no content for type " << g.GetType(); return {};
    }
}

// Equal to six decimals.
void ExpectContent(const Content& actual, const Content& expected, const std::string& what)
{
    // The loop indexes both lists, so a difference in length has to end the helper first. The
    // assertion leaves just this function, and the calling test goes on.
    ASSERT_EQ(actual.points.size(), expected.points.size()) << what;
    for (size_t i = 0; i < expected.points.size(); ++i) {
        // The writers give six decimals, so a value may be off by half a unit of the last one:
        // -123.4567891 is written as -123.456789, a difference of 1e-7.
        EXPECT_NEAR(actual.points[i].x, expected.points[i].x, 5e-7) << what << ", point " << i;
        EXPECT_NEAR(actual.points[i].y, expected.points[i].y, 5e-7) << what << ", point " << i;
    }
    EXPECT_EQ(actual.sizes, expected.sizes) << what;
}

// Used as the beginning of the file name in a log record. The entry for the line ends in a dot,
// because without it the records of the measured line, whose name starts with the same letters,
// would pass as well.
const char* SourceOf(QlGeometry::Type type)
{
    switch (type) {
    case QlGeometry::GeoPoint: return "Src/Geometry/QlGeoPoint";
    case QlGeometry::GeoMultiPoint: return "Src/Geometry/QlGeoMultiPoint";
    case QlGeometry::GeoLine: return "Src/Geometry/QlGeoLine.";
    case QlGeometry::GeoLineM: return "Src/Geometry/QlGeoLineM";
    case QlGeometry::GeoRegion: return "Src/Geometry/QlGeoRegion";
    case QlGeometry::GeoText: return "Src/Geometry/QlGeoText";
    default: return "Src/Geometry/QlGeoCompound";
    }
}

std::unique_ptr<QlGeometry> Make(QlGeometry::Type type)
{
    // The factory hands out a plain pointer, and the wrapper makes the caller its owner, so a test
    // left early by an assertion still frees it.
    return std::unique_ptr<QlGeometry>(QlGeoFactory::CreateGeometry(type));
}


struct ReadCase {
    const char* what;
    QlGeometry::Type type;
    Version version;
    // Held as a string and not as a pointer, since some cases are put together from pieces such as
    // a shared ring.
    std::string text;
    int id;  // the record logged, 0 for a read that succeeds
    // What the geometry holds after the call, for failures too: some readers keep the parts they
    // had taken in before they met the error.
    Content expected;
};

class QlGeoXml : public ShapeTest {
protected:
    // Each text read into a new geometry of the type: the answer, the
    // content and the one record from the class's source, or none.
    void RunReads(const std::vector<ReadCase>& cases)
    {
        // Every case gets a new geometry, because several readers add to what is there and would
        // otherwise carry points from one case to the next.
        for (const ReadCase& c : cases) {
            std::unique_ptr<QlGeometry> g = Make(c.type);
            // One field drives two checks: the answer must be true exactly when no record is
            // expected.
            EXPECT_EQ(g->FromXML(QlString(c.text), c.version), c.id == 0) << c.what;
            ExpectContent(ContentOf(*g), c.expected, c.what);
            std::vector<int> ids;
            for (const QlLogItem& item : Records()) {
                // A search backwards limited to position 0 finds the prefix just at the start, so
                // this asks whether the file name begins with the class's source.
                EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()).rfind(SourceOf(c.type), 0), 0u)
                    << c.what << ": " << item.m_strCodeFile.Cstr();
                ids.push_back(static_cast<int>(item.m_nResID));
            }
            // The whole list is compared, so a second record, or one logged during a successful
            // read, fails the case.
            EXPECT_EQ(ids, c.id ? std::vector<int>{c.id} : std::vector<int>()) << c.what;
            // The log is emptied after each case. Otherwise the ids of one failure would be
            // counted again in the cases after it.
            ResetLog();
        }
    }
};

// ---- Writing ---------------------------------------------------------------------

TEST_F(QlGeoXml, WritersGiveTheExactTexts)
{
    // The shapes cover both layouts of the line, one part and several, since these have different
    // roots. The ring of the square is closed, so its four corners show up as five pairs.
    const QlGeoPoint point = Point(1.5, 2);
    const QlGeoMultiPoint multi = Multi({{0, 0}, {1, 1}});
    const QlGeoLine line = Line({{0, 0}, {10, 0}, {10, 5}});
    const QlGeoLine twoParts = Line({{0, 0}, {1, 0}, {5, 5}, {6, 5}, {7, 6}}, {2, 3});
    const QlGeoRegion square = Region({Square(0, 0, 1)});
    const QlGeoLineM measured = LineM({{0, 0, 0}, {3, 4, 5}}, {2});
    struct Case {
        const char* what;
        // A reference, so the cases point at the geometries declared above and copy nothing.
        const QlGeometry& g;
        Version version;
        std::string text;
    };
    // The separators differ between the forms and are part of what is pinned. In 2.1.2 a point has
    // a comma in its pair, a multi-point has the comma and a blank after the pair, and a line or a
    // single polygon is a plain list of blanks. The 3.1 forms use blanks throughout. The roots of
    // version 0 declare their namespace, those of the GML versions do not.
    const Case cases[] = {
        {"point 0", point, v0,
         Doc({"<gml:Point xmlns:gml=\"http://www.opengis.net/gml\">", "<gml:coord>", "<gml:X>1.500000</gml:X>",
              "<gml:Y>2.000000</gml:Y>", "</gml:coord>", "</gml:Point>"})},
        {"point 212", point, v212,
         Doc({"<gml:pointProperty>", "<gml:Point>", "<gml:coordinates>1.500000,2.000000</gml:coordinates>",
              "</gml:Point>", "</gml:pointProperty>"})},
        {"point 311", point, v311,
         Doc({"<gml:pointProperty>", "<gml:Point>", "<gml:pos>1.500000 2.000000</gml:pos>", "</gml:Point>",
              "</gml:pointProperty>"})},
        {"multi-point 0", multi, v0,
         Doc({"<vqm:MultiPoint xmlns:vqm=\"http://www.qel.org/vqm\">", "<vqm:geoMember>", "<vqm:Point>",
              "<vqm:coord>", "<vqm:X>0.000000</vqm:X>", "<vqm:Y>0.000000</vqm:Y>", "</vqm:coord>", "<vqm:coord>",
              "<vqm:X>1.000000</vqm:X>", "<vqm:Y>1.000000</vqm:Y>", "</vqm:coord>", "</vqm:Point>",
              "</vqm:geoMember>", "</vqm:MultiPoint>"})},
        {"multi-point 212", multi, v212,
         Doc({"<gml:multiPointProperty>", "<gml:MultiPoint>", "<gml:pointMember>", "<gml:Point>",
              "<gml:coordinates>0.000000,0.000000 </gml:coordinates>", "</gml:Point>", "</gml:pointMember>",
              "<gml:pointMember>", "<gml:Point>", "<gml:coordinates>1.000000,1.000000 </gml:coordinates>",
              "</gml:Point>", "</gml:pointMember>", "</gml:MultiPoint>", "</gml:multiPointProperty>"})},
        {"multi-point 310", multi, v310,
         Doc({"<gml:multiPointProperty>", "<gml:MultiPoint>", "<gml:pointMember>", "<gml:Point>",
              "<gml:pos>0.000000 0.000000</gml:pos>", "</gml:Point>", "</gml:pointMember>", "<gml:pointMember>",
              "<gml:Point>", "<gml:pos>1.000000 1.000000</gml:pos>", "</gml:Point>", "</gml:pointMember>",
              "</gml:MultiPoint>", "</gml:multiPointProperty>"})},
        {"line 212", line, v212,
         Doc({"<gml:lineStringProperty>", "<gml:LineString>",
              "<gml:coordinates>0.000000 0.000000 10.000000 0.000000 10.000000 5.000000</gml:coordinates>",
              "</gml:LineString>", "</gml:lineStringProperty>"})},
        {"line 310", line, v310,
         Doc({"<gml:curveProperty>", "<gml:LineString>",
              "<gml:posList>0.000000 0.000000 10.000000 0.000000 10.000000 5.000000</gml:posList>",
              "</gml:LineString>", "</gml:curveProperty>"})},
        {"two parts 0", twoParts, v0,
         Doc({"<gml:MultiLineString xmlns:gml=\"http://www.opengis.net/gml\">", "<gml:lineStringMember>",
              "<gml:LineString>", "<gml:coord>", "<gml:X>0.000000</gml:X>", "<gml:Y>0.000000</gml:Y>", "</gml:coord>",
              "<gml:coord>", "<gml:X>1.000000</gml:X>", "<gml:Y>0.000000</gml:Y>", "</gml:coord>",
              "</gml:LineString>", "</gml:lineStringMember>", "<gml:lineStringMember>", "<gml:LineString>",
              "<gml:coord>", "<gml:X>5.000000</gml:X>", "<gml:Y>5.000000</gml:Y>", "</gml:coord>", "<gml:coord>",
              "<gml:X>6.000000</gml:X>", "<gml:Y>5.000000</gml:Y>", "</gml:coord>", "<gml:coord>",
              "<gml:X>7.000000</gml:X>", "<gml:Y>6.000000</gml:Y>", "</gml:coord>", "</gml:LineString>",
              "</gml:lineStringMember>", "</gml:MultiLineString>"})},
        {"two parts 212", twoParts, v212,
         Doc({"<gml:multiLineStringProperty>", "<gml:MultiLineString>", "<gml:lineStringMember>", "<gml:LineString>",
              "<gml:coordinates>0.000000 0.000000 1.000000 0.000000</gml:coordinates>", "</gml:LineString>",
              "</gml:lineStringMember>", "<gml:lineStringMember>", "<gml:LineString>",
              "<gml:coordinates>5.000000 5.000000 6.000000 5.000000 7.000000 6.000000</gml:coordinates>",
              "</gml:LineString>", "</gml:lineStringMember>", "</gml:MultiLineString>",
              "</gml:multiLineStringProperty>"})},
        {"two parts 311", twoParts, v311,
         Doc({"<gml:multiCurveProperty>", "<gml:MultiCurve>", "<gml:curveMember>", "<gml:LineString>",
              "<gml:posList>0.000000 0.000000 1.000000 0.000000</gml:posList>", "</gml:LineString>",
              "</gml:curveMember>", "<gml:curveMember>", "<gml:LineString>",
              "<gml:posList>5.000000 5.000000 6.000000 5.000000 7.000000 6.000000</gml:posList>",
              "</gml:LineString>", "</gml:curveMember>", "</gml:MultiCurve>", "</gml:multiCurveProperty>"})},
        {"measured line 0", measured, v0,
         Doc({"<vqm:LineM xmlns:vqm=\"http://www.qel.org/vqm\">", "<vqm:coord>", "<vqm:X>0.000000</vqm:X>",
              "<vqm:Y>0.000000</vqm:Y>", "<vqm:Z>0.000000</vqm:Z>", "</vqm:coord>", "<vqm:coord>",
              "<vqm:X>3.000000</vqm:X>", "<vqm:Y>4.000000</vqm:Y>", "<vqm:Z>5.000000</vqm:Z>", "</vqm:coord>",
              "</vqm:LineM>"})},
        {"square 212", square, v212,
         Doc({"<gml:polygonProperty>", "<gml:Polygon>", "<gml:outerBoundaryIs>", "<gml:LinearRing>",
              "<gml:coordinates>0.000000 0.000000 1.000000 0.000000 1.000000 1.000000 0.000000 1.000000 "
              "0.000000 0.000000</gml:coordinates>",
              "</gml:LinearRing>", "</gml:outerBoundaryIs>", "</gml:Polygon>", "</gml:polygonProperty>"})},
        {"square 310", square, v310,
         Doc({"<gml:surfaceProperty>", "<gml:Surface>", "<gml:patches>", "<gml:PolygonPatch>", "<gml:exterior>",
              "<gml:LinearRing>",
              "<gml:posList>0.000000 0.000000 1.000000 0.000000 1.000000 1.000000 0.000000 1.000000 "
              "0.000000 0.000000</gml:posList>",
              "</gml:LinearRing>", "</gml:exterior>", "</gml:PolygonPatch>", "</gml:patches>", "</gml:Surface>",
              "</gml:surfaceProperty>"})},
    };
    // The second argument is 7 here and 0 in the other tests. No expected text above has a trace
    // of it, so these forms must not depend on it.
    for (const Case& c : cases)
        EXPECT_EQ(c.g.ToXML(c.version, 7).StdString(), c.text) << c.what;
}

// A ring inside another is written as a hole in the GML forms; the system's
// own form writes every ring as an outer boundary.
TEST_F(QlGeoXml, RegionOfTwoRingsTellsTheHole)
{
    // The outer ring runs from 0 to 10 and the inner one from 4 to 6 in both directions, so the
    // second lies wholly within the first.
    const QlGeoRegion donut = Donut();
    const std::string inner = "4.000000,4.000000 6.000000,4.000000 6.000000,6.000000 4.000000,6.000000 4.000000,4.000000";
    // The hole gets a polygon member of its own with an inner boundary, not a place inside the
    // first polygon. With several rings the pairs are joined by commas, unlike the single polygon
    // above. The string made for the inner line lives until the end of the full expression, so its
    // pointer is still good while Doc copies it.
    EXPECT_EQ(donut.ToXML(v212, 0).StdString(),
              Doc({"<gml:multiPolygonProperty>", "<gml:MultiPolygon>", "<gml:polygonMember>", "<gml:Polygon>",
                   "<gml:outerBoundaryIs>", "<gml:LinearRing>",
                   "<gml:coordinates>0.000000,0.000000 10.000000,0.000000 10.000000,10.000000 0.000000,10.000000 "
                   "0.000000,0.000000</gml:coordinates>",
                   "</gml:LinearRing>", "</gml:outerBoundaryIs>", "</gml:Polygon>", "</gml:polygonMember>",
                   "<gml:polygonMember>", "<gml:Polygon>", "<gml:innerBoundaryIs>", "<gml:LinearRing>",
                   ("<gml:coordinates>" + inner + "</gml:coordinates>").c_str(), "</gml:LinearRing>",
                   "</gml:innerBoundaryIs>", "</gml:Polygon>", "</gml:polygonMember>", "</gml:MultiPolygon>",
                   "</gml:multiPolygonProperty>"}));
    const std::string gml3 = donut.ToXML(v310, 0).StdString();
    EXPECT_EQ(gml3.rfind("<gml:multiSurfaceProperty>\r\n<gml:MultiSurface>\r\n<gml:surfaceMember>\r\n", 0), 0u);
    // Both positions are looked up first, so that the searches below can start after the exterior
    // and show that there is just one of each, in this order.
    const size_t exterior = gml3.find("<gml:exterior>"), interior = gml3.find("<gml:interior>");
    ASSERT_NE(exterior, std::string::npos);
    ASSERT_NE(interior, std::string::npos);
    EXPECT_LT(exterior, interior);
    EXPECT_EQ(gml3.find("<gml:interior>", exterior + 1), interior);
    EXPECT_EQ(gml3.find("<gml:exterior>", exterior + 1), std::string::npos);

    const std::string own = donut.ToXML(v0, 0).StdString();
    EXPECT_EQ(own.rfind("<gml:MultiPolygon xmlns:gml=\"http://www.opengis.net/gml\">\r\n", 0), 0u);
    // Counted by hand because the own form has no mark for a hole: two outer boundaries and no
    // "inner" anywhere mean that the nesting cannot be read off this text.
    size_t outers = 0;
    for (size_t at = own.find("<gml:outerBoundaryIs>"); at != std::string::npos;
         at = own.find("<gml:outerBoundaryIs>", at + 1))
        ++outers;
    EXPECT_EQ(outers, 2u);
    EXPECT_EQ(own.find("inner"), std::string::npos);
}

// Unsupported versions and empty geometries write nothing.
TEST_F(QlGeoXml, WritersGiveNothingOutsideTheirForms)
{
    const QlGeoPoint point = Point(1, 2);
    const QlGeoMultiPoint multi = Multi({{1, 2}});
    const QlGeoLine line = Line({{0, 0}, {1, 1}});
    const QlGeoLineM measured = LineM({{0, 0, 0}, {1, 1, 1}}, {2});
    const QlGeoRegion region = Region({Square(0, 0, 1)});
    QlGeoText text;
    text.Make("A", QlPoint2D(0, 0), 0);
    QlGeoCompound compound;
    // The compound is handed a new object and nothing deletes it here, so the member is the
    // compound's to free. Passing the address of the local point would not do.
    compound.AddCompound(new QlGeoPoint(point), false);
    const QlGeoMultiPoint noPoints;
    const QlGeoLine noParts;
    const QlGeoLineM noMeasuredParts;
    const QlGeoRegion noRings;
    struct Case {
        const QlGeometry& g;
        std::vector<Version> versions;
    };
    // For the empty geometries every version is tried, since having nothing to write has to win
    // over having a form for the version.
    const std::vector<Version> every = {v0, v212, v310, v311, v99};
    // The values -1 and 300 are near or between the named ones and must not be rounded to a
    // neighbour. The measured line and the text have no GML form, so the GML versions belong to
    // their refusals.
    const Case cases[] = {
        {point, {v99, static_cast<Version>(-1)}}, {multi, {v99}}, {line, {v99, static_cast<Version>(300)}},
        {measured, {v212, v310, v311, v99}},      {region, {v99}}, {text, {v212, v310, v311}},
        {compound, {v212, v99}},                  {noPoints, every}, {noParts, every},
        {noMeasuredParts, every},                 {noRings, every},
    };
    for (const Case& c : cases)
        for (Version v : c.versions)
            EXPECT_TRUE(c.g.ToXML(v, 0).IsEmpty()) << "type " << c.g.GetType() << ", version " << v;
    // An unsupported version or an empty geometry is answered by an empty string alone. Writers
    // leave no record for it, unlike readers, which log 30161 for a version they do not take.
    EXPECT_TRUE(TakeIds("Src/Geometry").empty());
}

// ---- Round trips ---------------------------------------------------------------------

TEST_F(QlGeoXml, EveryClassRoundTripsThroughItsVersions)
{
    // The numbers go past six decimals on purpose: 0.0000004 is written as zero, while -0.0000006
    // is rounded up to a full unit of the sixth place. The regions cover one ring, a hole, and
    // rings that lie apart with one of them inside another. The text has characters that XML must
    // escape.
    const QlGeoPoint point = Point(-123.4567891, 0.0000004);
    const QlGeoMultiPoint multi = Multi({{1.25, -2.5}, {1e6 + 0.1234567, 3}, {-0.0000006, 7}});
    const QlGeoLine line = Line({{0.1, 0.2}, {3.3333333, -4.25}, {5, 6}});
    const QlGeoLine parts = Line({{0, 0}, {1, 0}, {5, 5}, {6, 5}, {7, 6}}, {2, 3});
    const QlGeoRegion square = Region({Square(-1.5, 2.5, 3.75)});
    const QlGeoRegion donut = Donut();
    const QlGeoRegion apart = Region({Square(0, 0, 1), Square(5, 5, 1, true), Square(5.25, 5.25, 0.5)});
    const QlGeoLineM measured = LineM({{0, 0, 0}, {3, 4, 5}, {9, 9, 12.5}, {10, 10, 20}}, {2, 2});
    QlGeoText text;
    text.Make("A&B <c>", QlPoint2D(10, 20), 30.25);
    text.AddSub("second", QlPoint2D(-1.5, 2.75), -0.05);
    const std::vector<Version> all = {v0, v212, v310, v311};
    struct Case {
        const QlGeometry& g;
        std::vector<Version> versions;
    };
    // The measured line and the text take part in version 0 alone, the one version in which they
    // are written.
    const Case cases[] = {{point, all},  {multi, all},           {line, all},       {parts, all}, {square, all},
                          {donut, all},  {apart, all},           {measured, {v0}},  {text, {v0}}};
    for (const Case& c : cases)
        for (Version v : c.versions) {
            const std::string what = "type " + std::to_string(c.g.GetType()) + ", version " + std::to_string(v);
            const QlString xml = c.g.ToXML(v, 0);
            // An empty text has to stop the test here, because reading it would fail as well and
            // hide that the writer was the cause.
            ASSERT_FALSE(xml.IsEmpty()) << what;
            // A new geometry is needed, as most readers append. Reading back into the original
            // would double its points.
            std::unique_ptr<QlGeometry> back = Make(c.g.GetType());
            ASSERT_TRUE(back->FromXML(xml, v)) << what << "\n" << xml.Cstr();
            ExpectContent(ContentOf(*back), ContentOf(c.g), what);
            // Read into a fresh geometry, the text is written again unchanged.
            EXPECT_EQ(back->ToXML(v, 0).StdString(), xml.StdString()) << what;
        }
    EXPECT_TRUE(TakeIds("Src/Geometry").empty());
}

// The text keeps its angles to a tenth of a degree, its texts and its style.
TEST_F(QlGeoXml, TextKeepsAnglesInTenthsAndItsStyle)
{
    QlGeoText text;
    // Both angles lie halfway between two tenths. They are rounded away from zero: 302.5 becomes
    // 303 and -0.5 becomes -1, so 30.3 and -0.1 come back and not the angles set.
    text.Make("ABC", QlPoint2D(10, 20), 30.25);
    text.AddSub("x", QlPoint2D(0, 0), -0.05);
    QlTextStyle style;
    style.SetHeight(12.5);
    style.SetFaceName("Sans");
    text.SetTextStyle(style);
    const std::string xml = text.ToXML(v0, 0).StdString();
    // The style follows the root directly. That order matters to the reader, which skips a
    // sub-text standing before the style.
    EXPECT_EQ(xml.rfind("<vqm:VnText xmlns:vqm=\"http://www.qel.org/vqm\">\r\n<vqm:TextStyle>", 0), 0u) << xml;
    EXPECT_NE(xml.find("</vqm:TextStyle>\r\n<vqm:SubText>\r\n<vqm:TextContent>ABC</vqm:TextContent>\r\n"
                       "<vqm:Obliquity>303</vqm:Obliquity>\r\n<vqm:AnchorPoint>\r\n<vqm:coord>\r\n"
                       "<vqm:X>10.000000</vqm:X>\r\n<vqm:Y>20.000000</vqm:Y>\r\n</vqm:coord>\r\n"
                       "</vqm:AnchorPoint>\r\n</vqm:SubText>\r\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<vqm:Obliquity>-1</vqm:Obliquity>"), std::string::npos);
    // The last 15 characters are the closing tag with 13 and its CR LF.
    EXPECT_EQ(xml.substr(xml.size() - 15), "</vqm:VnText>\r\n");

    QlGeoText back;
    ASSERT_TRUE(back.FromXML(QlString(xml), v0));
    ASSERT_EQ(back.GetSubCount(), 2);
    EXPECT_EQ(back.GetSub(0).GetText(), QlString("ABC"));
    EXPECT_DOUBLE_EQ(back.GetSub(0).GetAngle(), 30.3);
    EXPECT_DOUBLE_EQ(back.GetSub(1).GetAngle(), -0.1);
    // The whole style is compared, so the height and face name set above must survive as well as
    // the fields left at their defaults.
    EXPECT_TRUE(back.GetTextStyle() == style);

    // Without sub-texts: the root and the style alone.
    QlGeoText bare;
    // A style is written even when there is no sub-text, so a text without content is not the same
    // as an empty answer here.
    bare.SetTextStyle(style);
    const std::string lone = bare.ToXML(v0, 0).StdString();
    EXPECT_EQ(lone.find("vqm:SubText"), std::string::npos);
    EXPECT_NE(lone.find("<vqm:TextStyle>"), std::string::npos);
}

// ---- Reading -----------------------------------------------------------------------------

const QlGeometry::Type kPoint = QlGeometry::GeoPoint;
const QlGeometry::Type kMulti = QlGeometry::GeoMultiPoint;
const QlGeometry::Type kLine = QlGeometry::GeoLine;
const QlGeometry::Type kLineM = QlGeometry::GeoLineM;
const QlGeometry::Type kRegion = QlGeometry::GeoRegion;

TEST_F(QlGeoXml, PointAndMultiPointReaders)
{
    // The root decides first: a wrong name, case or prefix gives 29088. A missing child is no
    // error and leaves 0, but a coordinate element must hold exactly two values, else 29084.
    // Numbers are read as far as they go, so "abc" is 0 and "2x" is 2. In 2.1.2 just the comma
    // separates, so "1 2,3" is read as 1 and 3. For multi-points an odd number of values fails
    // with 29088, and the members before it stay.
    RunReads({
        {"own form", kPoint, v0, "<gml:Point><gml:coord><gml:X> 1.5\r\n</gml:X><gml:Y>\t-2</gml:Y></gml:coord></gml:Point>",
         0, {{{1.5, -2}}, {}}},
        {"no coord", kPoint, v0, "<gml:Point/>", 0, {{{0, 0}}, {}}},
        {"X after Y is read, Y before it not", kPoint, v0,
         "<gml:Point><gml:coord><gml:Y>2</gml:Y><gml:X>1</gml:X></gml:coord></gml:Point>", 0, {{{1, 0}}, {}}},
        {"no root", kPoint, v0, "<gml:LineString/>", 29088, {{{0, 0}}, {}}},
        {"other case", kPoint, v0, "<gml:point><gml:coord><gml:X>1</gml:X></gml:coord></gml:point>", 29088,
         {{{0, 0}}, {}}},
        {"no prefix", kPoint, v212, "<Point><coordinates>1,2</coordinates></Point>", 29088, {{{0, 0}}, {}}},
        {"other prefix", kPoint, v310, "<gml3:Point><gml3:pos>1 2</gml3:pos></gml3:Point>", 29088, {{{0, 0}}, {}}},
        {"property without point", kPoint, v212, "<gml:pointProperty><gml:Pt/></gml:pointProperty>", 29088,
         {{{0, 0}}, {}}},
        {"point without child", kPoint, v212, "<gml:pointProperty><gml:Point/></gml:pointProperty>", 0,
         {{{0, 0}}, {}}},
        {"bare point 212", kPoint, v212, "<gml:Point><gml:coordinates> 3,4 </gml:coordinates></gml:Point>", 0,
         {{{3, 4}}, {}}},
        {"several blanks", kPoint, v310, "<gml:Point><gml:pos>1    2</gml:pos></gml:Point>", 0, {{{1, 2}}, {}}},
        {"three values", kPoint, v310, "<gml:Point><gml:pos>1 2 3</gml:pos></gml:Point>", 29084, {{{0, 0}}, {}}},
        {"one value", kPoint, v311, "<gml:Point><gml:pos>1</gml:pos></gml:Point>", 29084, {{{0, 0}}, {}}},
        {"no value", kPoint, v212, "<gml:Point><gml:coordinates> </gml:coordinates></gml:Point>", 29084,
         {{{0, 0}}, {}}},
        {"junk reads as 0", kPoint, v310, "<gml:Point><gml:pos>abc 2x</gml:pos></gml:Point>", 0, {{{0, 2}}, {}}},
        {"212 blanks are no separator", kPoint, v212, "<gml:Point><gml:coordinates>1 2,3</gml:coordinates></gml:Point>",
         0, {{{1, 3}}, {}}},
        {"version 99", kPoint, v99, "<gml:Point/>", 30161, {{{0, 0}}, {}}},
        {"empty", kPoint, v0, "", 29079, {{{0, 0}}, {}}},
        {"not well-formed", kPoint, v310, "<gml:Point><gml:pos>1 2</gml:Point>", 29088, {{{0, 0}}, {}}},

        {"own form", kMulti, v0,
         "<vqm:MultiPoint><vqm:geoMember><vqm:Point><vqm:coord><vqm:X>1</vqm:X><vqm:Y>2</vqm:Y></vqm:coord>"
         "<vqm:coord><vqm:X>3</vqm:X></vqm:coord></vqm:Point></vqm:geoMember></vqm:MultiPoint>",
         0, {{{1, 2}, {3, 0}}, {}}},
        {"no member", kMulti, v0, "<vqm:MultiPoint><vqm:Point/></vqm:MultiPoint>", 0, {}},
        {"no root", kMulti, v0, "<gml:MultiPoint/>", 30161, {}},
        {"two pairs in one member", kMulti, v212,
         "<gml:MultiPoint><gml:pointMember><gml:Point><gml:coordinates>1,2 3,4 </gml:coordinates></gml:Point>"
         "</gml:pointMember><gml:pointMember><gml:Point><gml:coordinates>5 6 7 8</gml:coordinates></gml:Point>"
         "</gml:pointMember></gml:MultiPoint>",
         0, {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}, {}}},
        {"four values 310", kMulti, v310,
         "<gml:multiPointProperty><gml:MultiPoint><gml:pointMember><gml:Point><gml:pos>1 2 3 4</gml:pos></gml:Point>"
         "</gml:pointMember></gml:MultiPoint></gml:multiPointProperty>",
         0, {{{1, 2}, {3, 4}}, {}}},
        {"310 commas are no separator", kMulti, v310,
         "<gml:MultiPoint><gml:pointMember><gml:Point><gml:pos>1,5 2</gml:pos></gml:Point></gml:pointMember>"
         "</gml:MultiPoint>",
         0, {{{1, 2}}, {}}},
        {"members without point or text", kMulti, v212,
         "<gml:MultiPoint><gml:pointMember/><gml:pointMember><gml:Point/></gml:pointMember><gml:pointMember>"
         "<gml:Point><gml:coordinates>9,9</gml:coordinates></gml:Point></gml:pointMember></gml:MultiPoint>",
         0, {{{9, 9}}, {}}},
        {"odd values keep the members before", kMulti, v310,
         "<gml:MultiPoint><gml:pointMember><gml:Point><gml:pos>1 2</gml:pos></gml:Point></gml:pointMember>"
         "<gml:pointMember><gml:Point><gml:pos>3 4 5</gml:pos></gml:Point></gml:pointMember></gml:MultiPoint>",
         29088, {{{1, 2}}, {}}},
        {"property without multi-point", kMulti, v212, "<gml:multiPointProperty/>", 29088, {}},
        {"neither root", kMulti, v311, "<gml:MultiPoints/>", 29088, {}},
        {"version 0 of the GML form", kMulti, v0, "<gml:multiPointProperty/>", 30161, {}},
        {"version 212 of the own form", kMulti, v212, "<vqm:MultiPoint/>", 29088, {}},
        {"empty", kMulti, v212, "", 29079, {}},
        {"version 310.5", kMulti, static_cast<Version>(3105), "<gml:MultiPoint/>", 30161, {}},
    });
}

TEST_F(QlGeoXml, LineReaders)
{
    // Three members: one with a point, one with an empty line string, and one without a line
    // string. The first two give parts of 1 and 0 points and the third gives none, hence the sizes
    // {1, 0}.
    const std::string mls0 =
        "<gml:MultiLineString><gml:lineStringMember><gml:LineString><gml:coord><gml:X>1</gml:X><gml:Y>2</gml:Y>"
        "</gml:coord></gml:LineString></gml:lineStringMember><gml:lineStringMember><gml:LineString/>"
        "</gml:lineStringMember><gml:lineStringMember/></gml:MultiLineString>";
    // A single part in 2.1.2 is read as tuples once there are commas: two or three values each,
    // the third dropped, while one or four values refuse the whole list. Without commas it is a
    // flat list that needs an even count. An unknown root is not treated alike: version 0 logs
    // 30161, while the GML versions succeed and add nothing. A property or member lacking the
    // expected child fails in 3.1, and a failure in a later part keeps the parts before it.
    RunReads({
        {"own form", kLine, v0,
         "<gml:LineString><gml:coord><gml:X>0</gml:X><gml:Y>0</gml:Y></gml:coord><gml:coord><gml:X>1</gml:X>"
         "<gml:Y>1</gml:Y></gml:coord></gml:LineString>",
         0, {{{0, 0}, {1, 1}}, {2}}},
        {"own form, no coord", kLine, v0, "<gml:LineString/>", 0, {{}, {0}}},
        {"own multi form: an empty line string is a part of 0", kLine, v0, mls0, 0, {{{1, 2}}, {1, 0}}},
        {"own form, neither root", kLine, v0, "<gml:lineStringProperty/>", 30161, {}},
        {"one part 212 reads comma tuples", kLine, v212,
         "<gml:lineStringProperty><gml:LineString><gml:coordinates>0,0 10,0 10,5 7,7</gml:coordinates>"
         "</gml:LineString></gml:lineStringProperty>",
         0, {{{0, 0}, {10, 0}, {10, 5}, {7, 7}}, {4}}},
        {"one part 212: tuples of three and line breaks between tuples", kLine, v212,
         "<gml:LineString><gml:coordinates>0,0,9\r\n\t1.5,-2,9 3,4</gml:coordinates></gml:LineString>", 0,
         {{{0, 0}, {1.5, -2}, {3, 4}}, {3}}},
        {"one part 212: the blank list", kLine, v212,
         "<gml:LineString><gml:coordinates>0 0\n1 1</gml:coordinates></gml:LineString>", 0, {{{0, 0}, {1, 1}}, {2}}},
        {"one part 212: a tuple of one value", kLine, v212,
         "<gml:LineString><gml:coordinates>0,0 1</gml:coordinates></gml:LineString>", 29088, {}},
        {"one part 212: a tuple of four values", kLine, v212,
         "<gml:LineString><gml:coordinates>0,0,0,0 1,1</gml:coordinates></gml:LineString>", 29088, {}},
        {"several parts 212 read pairs and lists", kLine, v212,
         "<gml:multiLineStringProperty><gml:MultiLineString><gml:lineStringMember><gml:LineString>"
         "<gml:coordinates>0,0 1,1</gml:coordinates></gml:LineString></gml:lineStringMember><gml:lineStringMember>"
         "<gml:LineString><gml:coordinates>2 2 3 3 4 4</gml:coordinates></gml:LineString></gml:lineStringMember>"
         "<gml:lineStringMember><gml:LineString/></gml:lineStringMember></gml:MultiLineString>"
         "</gml:multiLineStringProperty>",
         0, {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {2, 3}}},
        {"212 member without line string", kLine, v212,
         "<gml:MultiLineString><gml:lineStringMember><gml:LineString><gml:coordinates>1 1 2 2</gml:coordinates>"
         "</gml:LineString></gml:lineStringMember><gml:lineStringMember><gml:Line/></gml:lineStringMember>"
         "</gml:MultiLineString>",
         29088, {{{1, 1}, {2, 2}}, {2}}},
        {"212 multi-line string without members", kLine, v212, "<gml:MultiLineString/>", 0, {}},
        {"212 no expected root", kLine, v212, "<gml:Curve/>", 0, {}},
        {"212 property of something else", kLine, v212, "<gml:lineStringProperty><gml:Point/></gml:lineStringProperty>",
         0, {}},
        {"212 odd values", kLine, v212, "<gml:LineString><gml:coordinates>1 2 3</gml:coordinates></gml:LineString>",
         29088, {}},
        {"310 multi-curve root", kLine, v310,
         "<gml:MultiCurve><gml:curveMember><gml:LineString><gml:posList>0 0 1 1</gml:posList></gml:LineString>"
         "</gml:curveMember><gml:curveMember><gml:LineString><gml:posList>5 5 6 6 7 7</gml:posList>"
         "</gml:LineString></gml:curveMember></gml:MultiCurve>",
         0, {{{0, 0}, {1, 1}, {5, 5}, {6, 6}, {7, 7}}, {2, 3}}},
        {"310 multi-curve without members", kLine, v310, "<gml:MultiCurve/>", 29088, {}},
        {"310 property without multi-curve", kLine, v311, "<gml:multiCurveProperty><gml:Curve/></gml:multiCurveProperty>",
         29088, {}},
        {"310 member without line string", kLine, v310,
         "<gml:MultiCurve><gml:curveMember><gml:Curve/></gml:curveMember></gml:MultiCurve>", 29088, {}},
        {"310 member without list gives no part", kLine, v310,
         "<gml:MultiCurve><gml:curveMember><gml:LineString/></gml:curveMember></gml:MultiCurve>", 0, {}},
        {"310 curve property without line string", kLine, v310, "<gml:curveProperty><gml:Arc/></gml:curveProperty>",
         29088, {}},
        {"310 one part reads comma pairs too", kLine, v310,
         "<gml:curveProperty><gml:LineString><gml:posList>1,2 3,4 5 6</gml:posList></gml:LineString>"
         "</gml:curveProperty>",
         0, {{{1, 2}, {3, 4}, {5, 6}}, {3}}},
        {"310 bare line string", kLine, v310, "<gml:LineString><gml:posList>1 2 3 4</gml:posList></gml:LineString>", 0,
         {{{1, 2}, {3, 4}}, {2}}},
        {"310 none of the roots", kLine, v310, "<gml:lineStringProperty/>", 0, {}},
        {"310 odd values keep the parts before", kLine, v310,
         "<gml:MultiCurve><gml:curveMember><gml:LineString><gml:posList>0 0 1 1</gml:posList></gml:LineString>"
         "</gml:curveMember><gml:curveMember><gml:LineString><gml:posList>5 5 6</gml:posList>"
         "</gml:LineString></gml:curveMember></gml:MultiCurve>",
         29088, {{{0, 0}, {1, 1}}, {2}}},
        {"empty", kLine, v310, "", 29079, {}},
        {"version 99", kLine, v99, "<gml:LineString/>", 30161, {}},
    });
}

TEST_F(QlGeoXml, MeasuredLineReaders)
{
    // A member without a line adds no part, but one with an empty line adds a part of 0 points, so
    // three members give the sizes {1, 0}. The missing Z of the first point is no error.
    RunReads({
        {"one part", kLineM, v0,
         "<vqm:LineM><vqm:coord><vqm:X>0</vqm:X><vqm:Y>0</vqm:Y><vqm:Z>0</vqm:Z></vqm:coord><vqm:coord>"
         "<vqm:X>3</vqm:X><vqm:Y>4</vqm:Y><vqm:Z>5</vqm:Z></vqm:coord></vqm:LineM>",
         0, {{{0, 0}, {3, 4}}, {2}}},
        {"several parts, one without line", kLineM, v0,
         "<vqm:MultiLineM><vqm:lineMMember><vqm:LineM><vqm:coord><vqm:X>1</vqm:X><vqm:Y>1</vqm:Y></vqm:coord>"
         "</vqm:LineM></vqm:lineMMember><vqm:lineMMember/><vqm:lineMMember><vqm:LineM/></vqm:lineMMember>"
         "</vqm:MultiLineM>",
         0, {{{1, 1}}, {1, 0}}},
        {"neither root", kLineM, v0, "<vqm:Line/>", 29088, {}},
        {"empty", kLineM, v0, "", 29079, {}},
        {"version 212", kLineM, v212, "<vqm:LineM/>", 30161, {}},
    });
    // The measures come back; an earlier content is cleared first, but a
    // version that is not read leaves it.
    QlGeoLineM line = LineM({{9, 9, 9}, {8, 8, 8}}, {2});
    // The version is checked before the content is cleared, so the two points survive this call.
    EXPECT_FALSE(line.FromXML("<vqm:LineM/>", v212));
    EXPECT_EQ(line.GetPointCount(), 2);
    ASSERT_TRUE(line.FromXML(LineM({{0, 0, 0}, {3, 4, 5}}, {2}).ToXML(v0, 0), v0));
    ASSERT_EQ(line.GetPointCount(), 2);
    // The shared comparison looks at the plane points alone, so the measure is checked here: 5 for
    // the second point, which is also the largest.
    EXPECT_DOUBLE_EQ(line.GetPoints(0)[1].z, 5);
    EXPECT_DOUBLE_EQ(line.GetMaxMeasure(), 5);
    // An empty text has a version that is read, so the old content is cleared before the failure
    // shows. The line is left with nothing.
    EXPECT_FALSE(line.FromXML("", v0));
    EXPECT_EQ(line.GetPointCount(), 0);
    // The ids come in the order of the calls, oldest first: the refused version, then the empty
    // text.
    EXPECT_EQ(TakeIds("Src/Geometry/QlGeoLineM"), (std::vector<int>{30161, 29079}));
}

TEST_F(QlGeoXml, RegionReaders)
{
    // The unit square as a blank list, closed by repeating its first corner. Many cases share it,
    // so their results can be compared with one expected content.
    const std::string ring5 = "0 0 1 0 1 1 0 1 0 0";
    const Content unit = {Square(0, 0, 1), {5}};
    // Which rings count depends on the form. Version 0 and a single 2.1.2 polygon take the outer
    // ring and drop the holes. A member of a 2.1.2 multi-polygon gives one ring, an inner one if
    // there is no outer. A 3.1 surface takes the exterior and the interiors after it, so an
    // interior standing before is lost, unless there is no exterior at all. A member of a 3.1
    // multi-surface gives one ring, and a member without a patch fails but leaves the rings
    // already read.
    RunReads({
        {"own form", kRegion, v0,
         "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coord><gml:X>0</gml:X><gml:Y>0</gml:Y></gml:coord>"
         "<gml:coord><gml:X>1</gml:X><gml:Y>0</gml:Y></gml:coord><gml:coord><gml:X>0</gml:X><gml:Y>1</gml:Y>"
         "</gml:coord></gml:LinearRing></gml:outerBoundaryIs><gml:innerBoundaryIs><gml:LinearRing><gml:coord>"
         "<gml:X>5</gml:X></gml:coord></gml:LinearRing></gml:innerBoundaryIs></gml:Polygon>",
         0, {{{0, 0}, {1, 0}, {0, 1}}, {3}}},
        {"own form without boundary", kRegion, v0, "<gml:Polygon><gml:innerBoundaryIs/></gml:Polygon>", 0, {}},
        {"own multi form skips members without outer ring", kRegion, v0,
         "<gml:MultiPolygon><gml:polygonMember><gml:Polygon><gml:innerBoundaryIs><gml:LinearRing/>"
         "</gml:innerBoundaryIs></gml:Polygon></gml:polygonMember><gml:polygonMember><gml:Polygon>"
         "<gml:outerBoundaryIs><gml:LinearRing/></gml:outerBoundaryIs></gml:Polygon></gml:polygonMember>"
         "</gml:MultiPolygon>",
         0, {{}, {0}}},
        {"own form, neither root", kRegion, v0, "<gml:Surface/>", 30161, {}},
        {"212 polygon: the outer ring alone, split at blanks", kRegion, v212,
         "<gml:polygonProperty><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>" + ring5 +
             "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs><gml:innerBoundaryIs><gml:LinearRing>"
             "<gml:coordinates>5 5 6 6 7 5</gml:coordinates></gml:LinearRing></gml:innerBoundaryIs></gml:Polygon>"
             "</gml:polygonProperty>",
         0, unit},
        {"212 polygon of comma tuples", kRegion, v212,
         "<gml:polygonProperty><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>"
         "0,0 1,0 1,1 0,1 0,0</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>"
         "</gml:polygonProperty>",
         0, unit},
        {"212 polygon of tuples that do not read", kRegion, v212,
         "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 1,0 1,1 0,1,2,3 0,0"
         "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
         29088, {}},
        {"212 multi-polygon of a blank list", kRegion, v212,
         "<gml:MultiPolygon><gml:polygonMember><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>" +
             ring5 + "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></gml:polygonMember>"
                     "</gml:MultiPolygon>",
         0, unit},
        {"212 property of the other spelling", kRegion, v212,
         "<gml:PolygonProperty><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>" + ring5 +
             "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></gml:PolygonProperty>",
         0, unit},
        {"212 polygon without coordinates", kRegion, v212,
         "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing/></gml:outerBoundaryIs></gml:Polygon>", 0, {}},
        {"212 multi-polygon: an inner boundary alone is a ring", kRegion, v212,
         "<gml:MultiPolygon><gml:polygonMember><gml:Polygon><gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>"
         "0,0 1,0 1,1 0,1 0,0</gml:coordinates></gml:LinearRing></gml:innerBoundaryIs></gml:Polygon>"
         "</gml:polygonMember><gml:polygonMember><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing/>"
         "</gml:outerBoundaryIs></gml:Polygon></gml:polygonMember><gml:polygonMember/></gml:MultiPolygon>",
         0, {Square(0, 0, 1), {5, 0}}},
        {"212 multi-polygon pair without comma", kRegion, v212,
         "<gml:MultiPolygon><gml:polygonMember><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>"
         "0,0 1 0</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></gml:polygonMember>"
         "</gml:MultiPolygon>",
         29088, {}},
        {"212 bare surface", kRegion, v212, "<gml:Surface/>", 30161, {}},
        {"212 odd values", kRegion, v212,
         "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>1 2 3</gml:coordinates>"
         "</gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>",
         29088, {}},
        {"310 surface: exterior and the interiors after it", kRegion, v310,
         "<gml:surfaceProperty><gml:Surface><gml:patches><gml:PolygonPatch><gml:interior><gml:LinearRing>"
         "<gml:posList>9 9 9 9 9 9</gml:posList></gml:LinearRing></gml:interior><gml:exterior><gml:LinearRing>"
         "<gml:posList>" + ring5 + "</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>"
             "<gml:posList>0.25 0.25 0.5 0.25 0.25 0.5 0.25 0.25</gml:posList></gml:LinearRing></gml:interior>"
             "</gml:PolygonPatch></gml:patches></gml:Surface></gml:surfaceProperty>",
         0, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0.25, 0.25}, {0.5, 0.25}, {0.25, 0.5}, {0.25, 0.25}}, {5, 4}}},
        {"310 surface: an interior alone", kRegion, v311,
         "<gml:surfaceProperty><gml:Surface><gml:patches><gml:PolygonPatch><gml:interior><gml:LinearRing>"
         "<gml:posList>" + ring5 + "</gml:posList></gml:LinearRing></gml:interior><gml:interior/>"
             "</gml:PolygonPatch></gml:patches></gml:Surface></gml:surfaceProperty>",
         0, unit},
        {"310 surface without patches", kRegion, v310,
         "<gml:surfaceProperty><gml:Surface><gml:PolygonPatch/></gml:Surface></gml:surfaceProperty>", 29088, {}},
        {"310 exterior without linear ring", kRegion, v310,
         "<gml:surfaceProperty><gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior><gml:Ring/></gml:exterior>"
         "</gml:PolygonPatch></gml:patches></gml:Surface></gml:surfaceProperty>",
         29088, {}},
        {"310 multi-surface: one ring a member, the ones before stay", kRegion, v310,
         "<gml:multiSurfaceProperty><gml:MultiSurface><gml:surfaceMember><gml:Surface><gml:patches>"
         "<gml:PolygonPatch><gml:exterior><gml:LinearRing><gml:posList>" + ring5 +
             "</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing><gml:posList>5 5 6 6 7 5"
             "</gml:posList></gml:LinearRing></gml:interior></gml:PolygonPatch></gml:patches></gml:Surface>"
             "</gml:surfaceMember><gml:surfaceMember><gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior>"
             "<gml:LinearRing/></gml:exterior></gml:PolygonPatch></gml:patches></gml:Surface></gml:surfaceMember>"
             "<gml:surfaceMember><gml:Surface><gml:patches/></gml:Surface></gml:surfaceMember>"
             "</gml:MultiSurface></gml:multiSurfaceProperty>",
         29088, {Square(0, 0, 1), {5, 0}}},
        {"310 multi-surface property without multi-surface", kRegion, v310, "<gml:multiSurfaceProperty/>", 29088, {}},
        {"310 multi-surface without members", kRegion, v310,
         "<gml:multiSurfaceProperty><gml:MultiSurface/></gml:multiSurfaceProperty>", 0, {}},
        {"310 bare surface", kRegion, v310, "<gml:Surface/>", 0, {}},
        {"310 odd values", kRegion, v310,
         "<gml:surfaceProperty><gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior><gml:LinearRing>"
         "<gml:posList>1 2 3</gml:posList></gml:LinearRing></gml:exterior></gml:PolygonPatch></gml:patches>"
         "</gml:Surface></gml:surfaceProperty>",
         29088, {}},
        {"empty", kRegion, v0, "", 29079, {}},
        {"version 99", kRegion, v99, "<gml:Polygon/>", 30161, {}},
    });
}

// Point, multi-point, line and region readers add to what the geometry
// holds; the measured line and the text start afresh.
TEST_F(QlGeoXml, ReadersAppend)
{
    // The target holds two points and three are read, so the sum of 5 shows that nothing was
    // replaced.
    QlGeoMultiPoint multi = Multi({{7, 7}, {8, 8}});
    ASSERT_TRUE(multi.FromXML(Multi({{0, 0}, {1, 1}, {2, 0}}).ToXML(v212, 0), v212));
    EXPECT_EQ(multi.GetPointCount(), 5);

    QlGeoLine line = Line({{0, 0}, {1, 1}});
    ASSERT_TRUE(line.FromXML(Line({{2, 2}, {3, 3}, {4, 4}}).ToXML(v310, 0), v310));
    // The points read form a part of their own and do not lengthen the existing one.
    EXPECT_EQ(SizesOf(line), (Sizes{2, 3}));
    // The bounds must cover old and new points together. Either order of top and bottom is
    // accepted, so this check does not depend on the direction of the y axis.
    EXPECT_TRUE(line.GetBounds() == QlRect2D(0, 4, 4, 0) || line.GetBounds() == QlRect2D(0, 0, 4, 4));

    QlGeoRegion region = Region({Square(0, 0, 1)});
    // One ring is there and two are added, each with five points.
    ASSERT_TRUE(region.FromXML(Donut().ToXML(v212, 0), v212));
    EXPECT_EQ(SizesOf(region), (Sizes{5, 5, 5}));
    // The two rings are never merged.
    QlGeoRegion fresh;
    ASSERT_TRUE(fresh.FromXML(Donut().ToXML(v310, 0), v310));
    EXPECT_EQ(SizesOf(fresh), (Sizes{5, 5}));
    // The inner ring must still act as a hole after reading: (1, 1) lies between the rings and is
    // inside, while (5, 5) lies in the inner ring and is not.
    EXPECT_TRUE(fresh.PtInRegion(QlPoint2D(1, 1), 0));
    EXPECT_FALSE(fresh.PtInRegion(QlPoint2D(5, 5), 0));
}

TEST_F(QlGeoXml, TextReaders)
{
    // The old sub-text and the height of 9 are there to tell apart the calls that leave the text
    // alone from those that empty it.
    QlGeoText text;
    text.Make("old", QlPoint2D(1, 1), 0);
    QlTextStyle style;
    style.SetHeight(9);
    text.SetTextStyle(style);
    // A version that is not read leaves the text; an empty one empties it.
    EXPECT_FALSE(text.FromXML("<vqm:VnText/>", v212));
    EXPECT_EQ(text.GetSubCount(), 1);
    EXPECT_FALSE(text.FromXML("", v0));
    // The version is accepted this time, so the sub-texts are cleared first and the empty input is
    // noticed afterwards. The text cannot be got back after such a failure.
    EXPECT_EQ(text.GetSubCount(), 0);
    EXPECT_EQ(TakeIds("Src/Geometry/QlGeoText"), (std::vector<int>{30161, 29079}));
    // No root: 0 without a record.
    EXPECT_FALSE(text.FromXML("<vqm:Text/>", v0));
    // A missing root is the quiet failure of this reader: false is the one sign of it, so a caller
    // must look at the answer and not at the log.
    EXPECT_TRUE(TakeIds("Src/Geometry").empty());

    // A sub-text before the style is not read; one lacking children reads
    // them as empty and 0, and nothing outside it is taken for them.
    const std::string doc =
        "<vqm:VnText><vqm:SubText><vqm:TextContent>before</vqm:TextContent></vqm:SubText>"
        "<vqm:TextStyle><vqm:Height>3</vqm:Height></vqm:TextStyle>"
        "<vqm:SubText><vqm:Obliquity> 455 </vqm:Obliquity></vqm:SubText>"
        "<vqm:SubText><vqm:TextContent>  two  </vqm:TextContent><vqm:AnchorPoint/></vqm:SubText>"
        "<vqm:SubText/><vqm:TextContent>stray</vqm:TextContent>"
        "<vqm:Obliquity>9</vqm:Obliquity><vqm:AnchorPoint><vqm:coord><vqm:X>5</vqm:X></vqm:coord></vqm:AnchorPoint>"
        "</vqm:VnText>";
    // Of the four sub-texts the first stands before the style and is skipped, which leaves three.
    // The old height of 9 is replaced by the 3 in the style element.
    ASSERT_TRUE(text.FromXML(QlString(doc), v0));
    ASSERT_EQ(text.GetSubCount(), 3);
    EXPECT_EQ(text.GetSub(0).GetText(), QlString(""));
    // The value is in tenths and its blanks are ignored, so 455 is 45.5 degrees. The content of
    // the next sub-text loses its outer blanks in the same way.
    EXPECT_DOUBLE_EQ(text.GetSub(0).GetAngle(), 45.5);
    EXPECT_EQ(text.GetSub(1).GetText(), QlString("two"));
    // None of the three has a usable anchor, one having an empty anchor element. The stray X of 5
    // after the last sub-text must not reach it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(text.GetSubAnchor(i) == QlPoint2D(0, 0)) << i;
    EXPECT_EQ(text.GetSub(2).GetText(), QlString(""));
    EXPECT_DOUBLE_EQ(text.GetSub(2).GetAngle(), 0);
    EXPECT_DOUBLE_EQ(text.GetTextStyle().GetHeight(), 3);

    // Without a style element every sub-text is read and the style stays.
    text.SetTextStyle(style);
    ASSERT_TRUE(text.FromXML("<vqm:VnText><vqm:SubText><vqm:TextContent>a</vqm:TextContent></vqm:SubText>"
                             "<vqm:SubText/></vqm:VnText>",
                             v0));
    // The three sub-texts of the read before are gone, so this reader replaces the content. The
    // style set just above is kept because the input has none to put in its place.
    EXPECT_EQ(text.GetSubCount(), 2);
    EXPECT_TRUE(text.GetTextStyle() == style);
    EXPECT_TRUE(TakeIds("Src/Geometry").empty());
}

// ---- Compound --------------------------------------------------------------------------

std::vector<int> TypesOf(const QlGeoCompound& c)
{
    std::vector<int> types;
    for (int i = 0; i < c.GetSubCount(); ++i)
        types.push_back(c.GetGeometry(i)->GetType());
    return types;
}

TEST_F(QlGeoXml, CompoundWrapsItsMembers)
{
    // The donut brings nested elements and the measured line brings a member that cannot be
    // written, so the wrappers are tested with more than plain content.
    QlGeoCompound c;
    c.AddCompound(new QlGeoPoint(Point(1.5, 2)), false);
    c.AddCompound(new QlGeoLine(Line({{0, 0}, {10, 0}, {10, 5}})), false);
    c.AddCompound(new QlGeoRegion(Donut()), false);
    c.AddCompound(new QlGeoLineM(LineM({{0, 0, 0}, {1, 1, 1}}, {2})), false);
    const std::string gml = c.ToXML(v310, 0).StdString();
    // The wrapper writes a blank after its opening tag and then the member's own text with its
    // line ends, which is why the property element stands on the same line as the wrapper.
    EXPECT_EQ(gml.rfind("<gml:MultiGeometry>\r\n<gml:geometryMember> <gml:pointProperty>\r\n", 0), 0u) << gml;
    // The measured line has no GML form: its wrapper keeps its blank.
    EXPECT_NE(gml.find("<gml:geometryMember> </gml:geometryMember>\r\n</gml:MultiGeometry>\r\n"), std::string::npos)
        << gml;
    // 3.1.1 embeds the 3.1.0 forms.
    EXPECT_EQ(c.ToXML(v311, 0).StdString(), gml);

    // Four members are written and three come back, since the wrapper with nothing but a blank
    // makes no geometry. That is no failure, and the log is still empty at the end of the test.
    for (Version v : {v310, v311}) {
        QlGeoCompound back;
        ASSERT_TRUE(back.FromXML(QlString(gml), v));
        ASSERT_EQ(TypesOf(back), (std::vector<int>{QlGeometry::GeoPoint, QlGeometry::GeoLine, QlGeometry::GeoRegion}));
        for (int i = 0; i < 3; ++i)
            ExpectContent(ContentOf(*back.GetGeometry(i)), ContentOf(*c.GetGeometry(i)), "member");
    }

    // The own form: points, multi-points and measured lines come back; lines
    // and regions have names the factory does not know.
    QlGeoCompound own;
    own.AddCompound(new QlGeoPoint(Point(1, 2)), false);
    own.AddCompound(new QlGeoMultiPoint(Multi({{3, 4}, {5, 6}})), false);
    own.AddCompound(new QlGeoLine(Line({{0, 0}, {1, 1}})), false);
    own.AddCompound(new QlGeoLineM(LineM({{0, 0, 0}, {1, 1, 1}}, {2})), false);
    // Four members go out in the own form, but the line's root is a name from which the factory
    // makes nothing, so it will be missing when the text is read.
    const QlString xml = own.ToXML(v0, 0);
    EXPECT_EQ(xml.StdString().rfind("<vqm:MultiGeometry xmlns:vqm=\"http://www.qel.org/vqm\">\r\n", 0), 0u);
    QlGeoCompound back;
    // The member added beforehand shows that a compound appends: it stays first, and the three
    // members that can be read follow it. The multi-point is therefore at index 2.
    back.AddCompound(new QlGeoPoint(Point(9, 9)), false);
    ASSERT_TRUE(back.FromXML(xml, v0));
    EXPECT_EQ(TypesOf(back), (std::vector<int>{QlGeometry::GeoPoint, QlGeometry::GeoPoint,
                                               QlGeometry::GeoMultiPoint, QlGeometry::GeoLineM}));
    ExpectContent(ContentOf(*back.GetGeometry(2)), {{{3, 4}, {5, 6}}, {}}, "multi-point member");

    // No members: the root alone, read back as none.
    const QlString bare = QlGeoCompound().ToXML(v0, 0);
    // A compound without members still has a text, in contrast to the other geometries, which
    // write nothing when empty. Reading it back succeeds with no members.
    EXPECT_EQ(bare.StdString(), "<vqm:MultiGeometry xmlns:vqm=\"http://www.qel.org/vqm\"/>\r\n");
    QlGeoCompound none;
    EXPECT_TRUE(none.FromXML(bare, v0));
    EXPECT_EQ(none.GetSubCount(), 0);
    // Members that were dropped on the way left no record, so a loss like that of the line above
    // can be seen just by counting.
    EXPECT_TRUE(TakeIds("Src/Geometry").empty());
}

// The parametric shapes inside compounds: the roots of their forms name the
// factory's classes, but for the ellipse's own root ("vqm:EllipseOblique")
// and the curve's ("gml:GeoCurve"), which name none.
TEST_F(QlGeoXml, CompoundCarriesShapes)
{
    // Each shape is made with its own assertion, since one that failed to be made would shift all
    // the indexes compared further down.
    QlGeoArc arc;
    ASSERT_TRUE(arc.Make(QlPoint2D(0, 0), QlPoint2D(1, 1), QlPoint2D(2, 0)));
    QlGeoCircle circle;
    ASSERT_TRUE(circle.Make(QlPoint2D(1, 1), 2));
    QlGeoRect rect;
    ASSERT_TRUE(rect.Make(QlPoint2D(1, 1), QlSize2D(4, 2), 0));
    QlGeoEllipse ellipse;
    ASSERT_TRUE(ellipse.Make(QlPoint2D(0, 0), 3, 1, 0));
    QlGeoPie pie;
    ASSERT_TRUE(pie.Make(QlPoint2D(0, 0), 3, 2, 10, 0, 90));
    QlGeoEllipticArc ellipticArc;
    ASSERT_TRUE(ellipticArc.Make(QlPoint2D(1, 0), 3, 2, 0, 0, 180));
    QlGeoRectRound rounded;
    ASSERT_TRUE(rounded.Make(QlPoint2D(0, 0), QlSize2D(4, 2), 0, 0.5, 0.5));
    // Four control points serve the cardinal and the B-spline, while the curve below is given
    // seven.
    const QlPoint2D control[] = {{0, 0}, {1, 2}, {3, 1}, {4, 3}};
    QlGeoCardinal cardinal;
    ASSERT_TRUE(cardinal.Make(control, 4));
    QlGeoBSpline spline;
    ASSERT_TRUE(spline.Make(control, 4));
    const QlPoint2D seven[] = {{0, 0}, {1, 2}, {3, 1}, {4, 3}, {5, 1}, {6, 2}, {7, 0}};
    QlGeoCurve curve;
    ASSERT_TRUE(curve.Make(seven, 7));
    // The members are added in a fixed order, from the arc at 0 to the curve at 9, and the index
    // arithmetic below rests on it. Clones are added because the shapes themselves are local
    // objects that the compound must not own.
    QlGeoCompound c;
    for (const QlGeometry* g : std::initializer_list<const QlGeometry*>{
             &arc, &circle, &rect, &ellipse, &pie, &ellipticArc, &rounded, &cardinal, &spline, &curve})
        c.AddCompound(QlGeoFactory::CloneGeometry(g), false);
    // Shapes without a 3.1 form are written as empty members.
    QlGeoCompound gml;
    // Five of the ten have a 3.1 form. The first four keep their indexes, but the spline moves
    // from 8 to 4, so it is compared apart from the loop.
    ASSERT_TRUE(gml.FromXML(c.ToXML(v310, 0), v310));
    ASSERT_EQ(TypesOf(gml), (std::vector<int>{QlGeometry::GeoArc, QlGeometry::GeoCircle, QlGeometry::GeoRect,
                                              QlGeometry::GeoEllipse, QlGeometry::GeoBSpline}));
    for (int i = 0; i < 4; ++i)
        ExpectNear(gml.GetGeometry(i)->GetBounds(), c.GetGeometry(i)->GetBounds(), 1e-5);
    EXPECT_TRUE(QlGeoFactory::CompareGeometry(gml.GetGeometry(4), &spline));
    QlGeoCompound own;
    ASSERT_TRUE(own.FromXML(c.ToXML(v0, 0), v0));
    // Here the ellipse at 3 and the curve at 9 are missing. From index 3 on, every member read
    // stands one place before its original, which the loop below makes up for with i + 1: the pie
    // is at 3 and was at 4.
    ASSERT_EQ(TypesOf(own), (std::vector<int>{QlGeometry::GeoArc, QlGeometry::GeoCircle, QlGeometry::GeoRect,
                                              QlGeometry::GeoPie, QlGeometry::GeoEllipticArc,
                                              QlGeometry::GeoRectRound, QlGeometry::GeoCardinal,
                                              QlGeometry::GeoBSpline}));
    for (int i = 3; i < 8; ++i)
        ExpectNear(own.GetGeometry(i)->GetBounds(), c.GetGeometry(i + 1)->GetBounds(), 1e-5);
}

// What the custom-geometry hook makes for names the factory does not know.
QlGeometry::Type g_hookType = QlGeometry::GeoCompound;
int g_hookCalls = 0;
// The type to make comes from the global and not from the arguments, so the hook answers every
// unknown name with the same kind of geometry.
void Hook(QlGeometry** result, int, long long)
{
    ++g_hookCalls;
    *result = QlGeoFactory::CreateGeometry(g_hookType);
}

// The hook is one setting for the whole factory. Tying it to a scope removes it even when an
// assertion leaves the test early, so it cannot leak into the next test. Scopes must not be
// nested, because the inner one's end would remove the hook for the outer one too.
struct HookScope {
    explicit HookScope(QlGeometry::Type type)
    {
        g_hookType = type;
        g_hookCalls = 0;
        QlGeoFactory::SetCreateCustomGeometryFunc(Hook, 0);
    }
    ~HookScope() { QlGeoFactory::SetCreateCustomGeometryFunc(nullptr, 0); }
};

TEST_F(QlGeoXml, CompoundMembersThroughTheHook)
{
    // The line is the member to use here, as its own-form root is a name the factory does not
    // know. Everything thus depends on the hook.
    QlGeoCompound c;
    c.AddCompound(new QlGeoLine(Line({{0, 0}, {1, 1}})), false);
    const QlString xml = c.ToXML(v0, 0);
    QlGeoCompound without;
    ASSERT_TRUE(without.FromXML(xml, v0));
    // Reading succeeds without the hook as well, and the line is simply left out.
    EXPECT_EQ(without.GetSubCount(), 0);
    {
        // A hook that makes lines reads the own form's line member.
        HookScope hook(QlGeometry::GeoLine);
        QlGeoCompound with;
        ASSERT_TRUE(with.FromXML(xml, v0));
        ASSERT_EQ(TypesOf(with), (std::vector<int>{QlGeometry::GeoLine}));
        ExpectContent(ContentOf(*with.GetGeometry(0)), {{{0, 0}, {1, 1}}, {2}}, "line member");
    }
    EXPECT_TRUE(TakeIds("Src/Geometry").empty());

    // Compounds nested through the hook: read down to the depth stored
    // records allow, the deeper ones refused.
    std::string nested;
    // Far more levels than are allowed. The point in the innermost one must not turn up anywhere,
    // as the reader stops long before it.
    const int depth = 200;
    for (int i = 0; i < depth; ++i)
        nested += "<gml:MultiGeometry><gml:geometryMember>";
    nested += "<gml:pointProperty><gml:Point><gml:pos>1 2</gml:pos></gml:Point></gml:pointProperty>";
    for (int i = 0; i < depth; ++i)
        nested += "</gml:geometryMember></gml:MultiGeometry>";
    // The scope above has ended by now, so this one can set its own type for the rest of the test.
    HookScope hook(QlGeometry::GeoCompound);
    QlGeoCompound outer;
    ASSERT_TRUE(outer.FromXML(QlString(nested), v310));
    int levels = 1;
    const QlGeoCompound* inner = &outer;
    // Goes down as long as there is exactly one member and it is a compound. The check of the type
    // comes before the cast, which would not notice a wrong one by itself.
    while (inner->GetSubCount() == 1 && inner->GetGeometry(0)->GetType() == QlGeometry::GeoCompound) {
        inner = static_cast<const QlGeoCompound*>(inner->GetGeometry(0));
        ++levels;
    }
    // The outer compound and 63 below it are read. The 65th is created and then refused, so it
    // stays in its parent as an empty compound and leaves the one record expected below. The outer
    // read is still a success.
    EXPECT_EQ(levels, 65);
    EXPECT_EQ(inner->GetSubCount(), 0);
    EXPECT_EQ(TakeIds("Src/Geometry/QlGeoCompound"), (std::vector<int>{30161}));
}

TEST_F(QlGeoXml, NestedCompoundsReadTheirOwnElements)
{
    // Every level holds points of its own, then the next level; the outer
    // one first a member the hook makes a compound for, which it refuses.
    const int depth = 64, points = 20;
    // Point k on level i is written as (i, k), so every point tells where it belongs. An element
    // taken from another level would show as a wrong coordinate and not just as a wrong count.
    std::string xml;
    for (int i = 0; i < depth; ++i) {
        xml += "<gml:MultiGeometry>";
        if (i == 0)
            xml += "<gml:geometryMember><gml:Unknown/></gml:geometryMember>";
        for (int k = 0; k < points; ++k)
            xml += "<gml:geometryMember><gml:pointProperty><gml:Point><gml:pos>" + std::to_string(i) + " " +
                   std::to_string(k) + "</gml:pos></gml:Point></gml:pointProperty></gml:geometryMember>";
        if (i + 1 < depth)
            xml += "<gml:geometryMember>";
    }
    // The innermost compound is closed first and has no wrapper after its points. Each further
    // turn closes the wrapper that held the level below and then the compound around it.
    for (int i = 0; i < depth; ++i)
        xml += i ? "</gml:geometryMember></gml:MultiGeometry>" : "</gml:MultiGeometry>";
    HookScope hook(QlGeometry::GeoCompound);
    QlGeoCompound outer;
    ASSERT_TRUE(outer.FromXML(QlString(xml), v310));
    // The outer level has its 20 points, the refused member at the front and the next level at the
    // end, which makes 22. The refused one is kept as an empty compound.
    ASSERT_EQ(outer.GetSubCount(), points + 2);
    EXPECT_EQ(outer.GetGeometry(0)->GetSubCount(), 0);
    const QlGeoCompound* level = &outer;
    for (int i = 0; i < depth; ++i) {
        // Just the outermost level has the extra member, so its points start at 1 and those of the
        // others at 0.
        const int first = i == 0 ? 1 : 0;
        // The innermost level has no next one, so it holds the 20 points alone. With 64 levels the
        // depth stays within what is read, and the last level must be complete.
        ASSERT_EQ(level->GetSubCount(), first + points + (i + 1 < depth ? 1 : 0)) << i;
        for (int k = 0; k < points; ++k) {
            const auto* p = dynamic_cast<const QlGeoPoint*>(level->GetGeometry(first + k));
            ASSERT_NE(p, nullptr) << i << " " << k;
            EXPECT_EQ(p->GetPoint(), QlPoint2D(i, k));
        }
        if (i + 1 < depth) {
            level = dynamic_cast<const QlGeoCompound*>(level->GetGeometry(first + points));
            ASSERT_NE(level, nullptr) << i;
        }
    }
    // The single record belongs to the unknown member. It must not disturb the members after it,
    // nor the levels below.
    EXPECT_EQ(TakeIds("Src/Geometry/QlGeoCompound"), (std::vector<int>{30161}));
}

// A member whose reader runs out of memory.
class QlGeoXmlOutOfMemory : public ProbeGeometry {
public:
    // Throwing from the member's reader is a way to have memory run out at a known place, with no
    // need to use any up.
    bool FromXML(const QlString&, GMLVersionType) override { throw std::bad_alloc(); }
};

void QlGeoXmlOutOfMemoryHook(QlGeometry** result, int, long long)
{
    *result = new QlGeoXmlOutOfMemory;
}

TEST_F(QlGeoXml, CompoundOutOfMemoryAnswersFalse)
{
    QlGeoFactory::SetCreateCustomGeometryFunc(QlGeoXmlOutOfMemoryHook, 0);
    QlGeoCompound c;
    // The point comes first and is read normally, so what happens to finished members can be seen
    // once the second one throws.
    const bool read = c.FromXML("<gml:MultiGeometry><gml:geometryMember><gml:pointProperty><gml:Point>"
                                "<gml:pos>1 2</gml:pos></gml:Point></gml:pointProperty></gml:geometryMember>"
                                "<gml:geometryMember><gml:Unknown/></gml:geometryMember></gml:MultiGeometry>",
                                v310);
    // The hook is removed before the first check and the answer is kept in a variable, so nothing
    // that follows can leave the hook in place.
    QlGeoFactory::SetCreateCustomGeometryFunc(nullptr, 0);
    // The exception must not reach the caller. Unlike a member whose reader answers false, it
    // makes the whole read fail, yet the point read before stays and a record 11023 is left.
    EXPECT_FALSE(read);
    EXPECT_EQ(TypesOf(c), (std::vector<int>{QlGeometry::GeoPoint}));
    EXPECT_EQ(TakeIds("Src/Geometry/QlGeoCompound"), (std::vector<int>{11023}));
}

TEST_F(QlGeoXml, CompoundFailures)
{
        struct Case {
        const char* what;
        Version version;
        const char* text;
        int id;
    };
    // The prefix of the root goes with the version: "gml" for 3.1 and "vqm" for version 0, and the
    // wrong pairing is refused like an unknown version with 30161. An empty text has the id 29079
    // of its own.
    const Case cases[] = {
        {"version 212", v212, "<gml:MultiGeometry/>", 30161},
        {"version 99", v99, "<gml:MultiGeometry/>", 30161},
        {"empty", v310, "", 29079},
        {"no root", v310, "<vqm:MultiGeometry/>", 30161},
        {"no own root", v0, "<gml:MultiGeometry/>", 30161},
        {"not well-formed", v0, "<vqm:MultiGeometry><gml:geometryMember>", 30161},
    };
    for (const Case& c : cases) {
        // A new compound for each case, and TakeIds is called each time, so the ids of one case
        // cannot be counted in the next.
        QlGeoCompound g;
        EXPECT_FALSE(g.FromXML(c.text, c.version)) << c.what;
        EXPECT_EQ(TakeIds("Src/Geometry/QlGeoCompound"), (std::vector<int>{c.id})) << c.what;
    }
    // A member whose reading fails stays as far as it was read, and its own
    // reader logs.
    QlGeoCompound g;
    // None of the three members is sound: one is empty, one has a point with three values, and one
    // has text before an element that no hook knows here. The compound answers true all the same,
    // so success does not mean that every member was read.
    ASSERT_TRUE(g.FromXML("<gml:MultiGeometry><gml:geometryMember/><gml:geometryMember><gml:pointProperty>"
                          "<gml:Point><gml:pos>1 2 3</gml:pos></gml:Point></gml:pointProperty></gml:geometryMember>"
                          "<gml:geometryMember>text<gml:Unknown/></gml:geometryMember></gml:MultiGeometry>",
                          v310));
    // The point was created and added before its reader refused the values, so it is there without
    // them. The other two wrappers give no member.
    ASSERT_EQ(TypesOf(g), (std::vector<int>{QlGeometry::GeoPoint}));
    EXPECT_EQ(TakeIds("Src/Geometry/QlGeoPoint"), (std::vector<int>{29084}));
}

// ---- Across the classes ------------------------------------------------------------------

// The texts of every class in every version it writes.
std::vector<std::pair<std::string, QlString>> AllTexts()
{
    QlGeoText text;
    // The text has the five characters that XML reserves, so a writer that failed to escape one
    // would be caught by the parser or by the comparison.
    text.Make("A<&>\"'", QlPoint2D(1, 2), 10);
    QlGeoCompound compound;
    compound.AddCompound(new QlGeoPoint(Point(1, 2)), false);
    compound.AddCompound(new QlGeoRegion(Donut()), false);
    compound.AddCompound(new QlGeoMultiPoint(Multi({{1, 2}, {3, 4}})), false);
    const QlGeoLine parts = Line({{0, 0}, {1, 0}, {5, 5}, {6, 5}}, {2, 2});
    // All are created with new so that one array can hold the different classes, and the loop
    // below deletes each one after its last use.
    const QlGeometry* all[] = {new QlGeoPoint(Point(1.5, 2)),
                               new QlGeoMultiPoint(Multi({{1, 2}, {3, 4}})),
                               new QlGeoLine(Line({{0, 0}, {10, 0}, {10, 5}})),
                               new QlGeoLine(parts),
                               new QlGeoRegion(Region({Square(0, 0, 1)})),
                               new QlGeoRegion(Donut()),
                               new QlGeoLineM(LineM({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {2, 2})),
                               new QlGeoText(text),
                               new QlGeoCompound(compound)};
    std::vector<std::pair<std::string, QlString>> texts;
    for (const QlGeometry* g : all) {
        for (Version v : {v0, v212, v310, v311}) {
            const QlString xml = g->ToXML(v, 0);
            // A class without a form for a version answers with an empty string, which is left out
            // here. No list of supported versions is needed.
            if (!xml.IsEmpty())
                texts.emplace_back("type " + std::to_string(g->GetType()) + ", version " + std::to_string(v), xml);
        }
        delete g;
    }
    return texts;
}

// Every text is well-formed XML to xmllint (the GML ones bind their prefix
// for it in a wrapper, as their own roots declare none).
TEST_F(QlGeoXml, TextsAreWellFormed)
{
    // The shell answers with a status other than 0 if the tool is missing. The test is then
    // skipped and not failed.
    if (std::system("xmllint --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    // A writable array and not a pointer to a literal, because mkdtemp puts the name it has chosen
    // in place of the X characters.
    char dir[] = "/tmp/QlGeoXmlTestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int n = 0;
    for (const auto& [what, xml] : AllTexts()) {
        const std::string path = std::string(dir) + "/" + std::to_string(n++) + ".xml";
        {
            // The inner block closes the stream, which writes the file out before xmllint opens
            // it. Binary mode keeps the CR LF pairs as they are.
            std::ofstream out(path, std::ios::binary);
            out << "<wrapper xmlns:gml=\"http://www.opengis.net/gml\" xmlns:vqm=\"http://www.qel.org/vqm\">\r\n"
                << xml.Cstr() << "</wrapper>\r\n";
        }
        // The status is 0 just for a document that parses. The text itself is added to the
        // message, as the file is deleted on the next line.
        EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << what << "\n" << xml.Cstr();
        std::remove(path.c_str());
    }
    // A directory can be removed only when it is empty, which is why every file is deleted inside
    // the loop.
    rmdir(dir);
    // If the writers gave nothing, the loop would pass without checking anything. Nine geometries
    // are written in up to four versions: six in all of them, the compound in three, the measured
    // line and the text in one, together 29.
    EXPECT_GT(n, 20);
}

// The numbers are written and read in the C locale whatever the process
// locale: a decimal comma changes nothing.
TEST_F(QlGeoXml, ProcessLocaleChangesNothing)
{
    // Taken under the locale the process started with, as the reference for the second set.
    const std::vector<std::pair<std::string, QlString>> before = AllTexts();
    // A null name asks for the current locale and changes nothing. The answer is copied at once,
    // since a later call may overwrite the buffer it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool found = false;
    // Systems spell the same locale in different ways, so several names are tried and the first
    // one installed stays set. A failed attempt leaves the locale as it was, so the skip below has
    // nothing to restore.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if ((found = std::setlocale(LC_ALL, name) != nullptr))
            break;
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    const std::vector<std::pair<std::string, QlString>> after = AllTexts();
    QlGeoLine line;
    // Writing and reading both happen under the decimal comma, and just the answer is kept. The
    // checks wait until the old locale is back, so one that leaves the test early cannot pass the
    // changed locale on to others.
    const bool read = line.FromXML(Line({{1.5, 2.25}, {3.75, 4}}).ToXML(v310, 0), v310);
    std::setlocale(LC_ALL, previous.c_str());
    // The loop uses the index for both lists, so their lengths are compared first.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].second.StdString(), before[i].second.StdString()) << before[i].first;
    ASSERT_TRUE(read);
    ExpectContent(ContentOf(line), {{{1.5, 2.25}, {3.75, 4}}, {2}}, "line read under a decimal comma");
}

// Long coordinate lists read whole, and junk of every kind is refused
// cleanly.
TEST_F(QlGeoXml, LongListsAndJunk)
{
    // Steps of 0.5 and 0.25 are exact in binary and need no more than two decimals, so writing and
    // reading lose nothing and the last point can be compared for equality and not just nearly.
    Points many;
    for (int i = 0; i < 200000; ++i)
        many.push_back(QlPoint2D(i * 0.5, -i * 0.25));
    const QlString xml = Line(many).ToXML(v212, 0);
    QlGeoLine line;
    ASSERT_TRUE(line.FromXML(xml, v212));
    ASSERT_EQ(line.GetPointCount(), 200000);
    EXPECT_TRUE(line.GetPoints(0)[199999] == many.back());

    // Broken markup, control bytes, plain text, an end tag alone, a missing end tag, and a point
    // hidden in a comment.
    const char* junk[] = {"<", "<<>>", "\x01\x02\xff", "<a><b></a>", "<gml:Point", "text", "</gml:Point>",
                          "<gml:Point><gml:pos>1 2</gml:pos>", "<!-- <gml:Point/> -->"};
    const QlGeometry::Type types[] = {kPoint, kMulti, kLine, kLineM, kRegion, QlGeometry::GeoText,
                                      QlGeometry::GeoCompound};
    // Seven types, three versions and nine texts make 189 reads. No answer or content is checked,
    // since they differ by class and text. What counts is that every call returns, and that
    // whatever was left in the geometry can still be written.
    for (QlGeometry::Type type : types)
        for (Version v : {v0, v212, v310})
            for (const char* text : junk) {
                std::unique_ptr<QlGeometry> g = Make(type);
                g->FromXML(text, v);
                g->ToXML(v, 0);
            }
}

// The measured line's number splitter.
struct LineMProbe : QlGeoLineM {
    using QlGeoLineM::GetDoubleArry;
};

TEST(QlGeoLineMXml, NumberSplitter)
{
    // The value put in beforehand shows that the splitter appends: one old and four new values
    // make five, and the new ones start at index 1. Blanks, tabs and line ends all separate, and a
    // run of them yields no empty value between.
    QlArray<double> values;
    values.Add(9);
    QlString text(" 1.5\t-2\n3e1  \r 4 ");
    LineMProbe::GetDoubleArry(text, values);
    ASSERT_EQ(values.GetSize(), 5);
    EXPECT_DOUBLE_EQ(values[1], 1.5);
    EXPECT_DOUBLE_EQ(values[2], -2);
    EXPECT_DOUBLE_EQ(values[3], 30);
    EXPECT_DOUBLE_EQ(values[4], 4);
    // The text passed in is used up while it is split, and the last number is what remains. A
    // caller who still needs the text has to pass a copy.
    EXPECT_EQ(text, QlString("4"));
    QlString empty;
    // An empty text is not skipped but adds a 0, so a caller who must not count such a value has
    // to test for an empty text beforehand.
    LineMProbe::GetDoubleArry(empty, values);
    ASSERT_EQ(values.GetSize(), 6);
    EXPECT_DOUBLE_EQ(values[5], 0);
}

}  // namespace
