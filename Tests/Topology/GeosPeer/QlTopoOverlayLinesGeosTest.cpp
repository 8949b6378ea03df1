// Line and point overlay beside GEOS on integer layers of disjoint
// rectangles (some with holes), on both providers: per (line, region) the
// intersect and identity length equals GEOS's intersection length, the
// erase length (and identity's rest) GEOS's difference with the union (a
// part along a boundary is the region's);
// per point and mode the record and its region agree with
// GEOSPreparedIntersects. Lines run along region edges, through corners
// and across holes; many points lie on boundaries.
#include <geos_c.h>

#include "Engine/QlFieldInfo.h"
#include "TopoTestKit.h"
#include "Topology/QlTopoOverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Qel;
using namespace TopoTestKit;

namespace {

// Takes the notices and errors that GEOS reports through its context and drops them, so a GEOS
// call that fails shows only in what it returns, such as a null geometry.
void LinesGeosQuiet(const char*, ...) {}

// Corners are (x0, y0) lower left and (x1, y1) upper right. The h fields hold the hole's corners
// and mean something only when hole is true; they are zero otherwise.
struct LinesGeosRect {
    int x0, y0, x1, y1;
    bool hole;
    int hx0, hy0, hx1, hy1;
};

// A rectangle strictly inside each cell of side 10 of a 4 x 4 lattice
// (three in four cells), a third with a hole: no two touch.
std::vector<LinesGeosRect> LinesGeosRegions(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<LinesGeosRect> rects;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // A skipped cell leaves no entry, so a region's index is its place in the returned
            // list and not its cell number. That index is what BID and the GEOS side both use.
            if (random() % 4 == 0)
                continue;
            // In the first cell x0 is 1 or 2 and x1 is 9 or 8; the next cell starts at 11 or
            // later, so neighbours stay at least 2 apart. Later code relies on this gap: the
            // regions can form one multipolygon as they are, and a point lies in at most one. The
            // braces fix the order of the random draws from left to right.
            LinesGeosRect rect{10 * c + 1 + int(random() % 2), 10 * r + 1 + int(random() % 2),
                               10 * c + 9 - int(random() % 2), 10 * r + 9 - int(random() % 2), false, 0, 0, 0, 0};
            // An inset of 2 fits even the smallest rectangle: 2 to 8 gets a hole from 4 to 6,
            // still 2 wide and clear of the shell.
            if (random() % 3 == 0)
                rect = {rect.x0, rect.y0, rect.x1, rect.y1, true, rect.x0 + 2, rect.y0 + 2, rect.x1 - 2, rect.y1 - 2};
            rects.push_back(rect);
        }
    return rects;
}

// Five points, the last repeating the first to close the ring; LinesGeosMake counts on that
// number. Shells and holes both come from here, so both run counterclockwise.
std::vector<QlPoint2D> LinesGeosRing(int x0, int y0, int x1, int y1)
{
    return {{double(x0), double(y0)}, {double(x1), double(y0)}, {double(x1), double(y1)},
            {double(x0), double(y1)}, {double(x0), double(y0)}};
}

// Gives the corners in the same order as LinesGeosRing, so GEOS and the dataset get the same
// shape. The arguments are integers, so the text loses nothing.
std::string LinesGeosRingWkt(int x0, int y0, int x1, int y1)
{
    return "(" + std::to_string(x0) + " " + std::to_string(y0) + "," + std::to_string(x1) + " " + std::to_string(y0) +
           "," + std::to_string(x1) + " " + std::to_string(y1) + "," + std::to_string(x0) + " " + std::to_string(y1) +
           "," + std::to_string(x0) + " " + std::to_string(y0) + ")";
}

// The rectangle 1, 2, 9, 8 without a hole gives POLYGON((1 2,9 2,9 8,1 8,1 2)). The line test cuts
// the first seven characters off this text to build a multipolygon, so the prefix must keep its
// length and have no space after it.
std::string LinesGeosWkt(const LinesGeosRect& r)
{
    std::string wkt = "POLYGON(" + LinesGeosRingWkt(r.x0, r.y0, r.x1, r.y1);
    if (r.hole)
        wkt += "," + LinesGeosRingWkt(r.hx0, r.hy0, r.hx1, r.hy1);
    return wkt + ")";
}

// The casts drop any fraction, so vertices must be whole numbers; otherwise GEOS would measure a
// different line from the one written to the dataset.
std::string LinesGeosWkt(const std::vector<QlPoint2D>& line)
{
    std::string wkt = "LINESTRING(";
    for (size_t i = 0; i < line.size(); ++i)
        wkt += (i ? "," : "") + std::to_string(int(line[i].x)) + " " + std::to_string(int(line[i].y));
    return wkt + ")";
}

// Random lines of 2 to 4 integer vertices, and lines along edges, through
// corners, across holes and along a hole's edge of the first regions.
std::vector<std::vector<QlPoint2D>> LinesGeosLines(unsigned seed, const std::vector<LinesGeosRect>& rects)
{
    std::mt19937 random(seed);
    std::vector<std::vector<QlPoint2D>> lines;
    for (int i = 0; i < 24; ++i) {
        std::vector<QlPoint2D> line;
        const int n = 2 + int(random() % 3);
        // Coordinates run from -5 to 44 while the regions lie between 1 and 39, so lines can
        // start, end or pass outside them all.
        for (int k = 0; k < n; ++k)
            line.push_back({double(int(random() % 50) - 5), double(int(random() % 50) - 5)});
        // Keeps the first segment, and so a line of two vertices, from having zero length. Later
        // vertices are not checked and may repeat the one before.
        if (line[0].x == line[1].x && line[0].y == line[1].y)
            line[1].x += 1;
        lines.push_back(line);
    }
    for (size_t i = 0; i < rects.size() && i < 4; ++i) {
        const LinesGeosRect& r = rects[i];
        lines.push_back({{double(r.x0 - 1), double(r.y0)}, {double(r.x1 + 1), double(r.y0)}});        // along an edge
        lines.push_back({{double(r.x0), double(r.y1)}, {double(r.x1), double(r.y1)}});                // an edge itself
        // Ends exactly on the far corner, and runs through the near one when the rectangle is as
        // high as it is wide.
        lines.push_back({{double(r.x0 - 2), double(r.y0 - 2)}, {double(r.x1), double(r.y1)}});       // corner to corner
        // The slope is one half, so the line is at y0 + 0.5 when it reaches x0: it enters through
        // the left edge just above the corner and ends inside the rectangle.
        lines.push_back({{double(r.x0 - 3), double(r.y0 - 1)}, {double(r.x0 + 1), double(r.y0 + 1)}});  // a corner
        // Rounded down to stay a whole number for LinesGeosWkt. With y0 = 1 and y1 = 8 it is 4,
        // which is still strictly inside a hole that spans 3 to 6.
        const double mid = std::floor((r.y0 + r.y1) / 2.0);
        lines.push_back({{double(r.x0 - 1), mid}, {double(r.x1 + 1), mid}});                          // across a hole
        if (r.hole)
            lines.push_back({{double(r.hx0), double(r.hy0)}, {double(r.hx1), double(r.hy0)}});       // a hole's edge
    }
    return lines;
}

// The datasets and field lists of one run on one store. Nothing is freed through these pointers;
// the tests delete the datasets by name when they are done.
struct LinesGeosData {
    QlDatasetVector* source = nullptr;
    QlDatasetVector* overlay = nullptr;
    QlDatasetVector* result = nullptr;
    QlArray<QlString> sourceFields, overlayFields, resultFields;
};

// Source "S" with SID, overlay "B" with BID (indexes), result "R" with
// RSID and RBID.
void LinesGeosMake(Store& store, LinesGeosData& data, QlDataset::DatasetType kind, const Shapes& shapes,
                   const std::vector<LinesGeosRect>& rects)
{
    data.source = store.NewDataset("S", kind);
    data.overlay = store.NewDataset("B", QlDataset::Region);
    data.result = store.NewDataset("R", kind);
    // A failed ASSERT leaves only this function, so the callers test HasFatalFailure before they
    // use the data.
    ASSERT_TRUE(data.source && data.overlay && data.result);
    ASSERT_TRUE(data.source->CreateField("SID", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(data.overlay->CreateField("BID", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(data.result->CreateField("RSID", QlFieldInfo::Int32, 4, 0));
    ASSERT_TRUE(data.result->CreateField("RBID", QlFieldInfo::Int32, 4, 0));
    QlRecordset* rs = data.source->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    for (size_t i = 0; i < shapes.size(); ++i) {
        ASSERT_NE(rs->AddNew(shapes[i].get(), 0), -1);
        // The index ties each result record back to the GEOS figures, which are keyed by the same
        // position in the input list. It is set between AddNew and Update so that it is stored
        // with the new record.
        rs->SetFieldValue(QlString("SID"), QlVariant(int(i)));
        rs->Update();
    }
    data.source->ReleaseRecordset(rs);
    rs = data.overlay->Query(QlQueryDef());
    ASSERT_NE(rs, nullptr);
    for (size_t i = 0; i < rects.size(); ++i) {
        const LinesGeosRect& r = rects[i];
        std::vector<QlPoint2D> points = LinesGeosRing(r.x0, r.y0, r.x1, r.y1);
        // One count per ring: a plain rectangle passes 5 points and {5}, one with a hole 10 points
        // and {5, 5}.
        std::vector<int> counts = {5};
        if (r.hole) {
            const auto hole = LinesGeosRing(r.hx0, r.hy0, r.hx1, r.hy1);
            points.insert(points.end(), hole.begin(), hole.end());
            counts.push_back(5);
        }
        QlGeoRegion region;
        region.Make(points.data(), counts.data(), int(counts.size()));
        ASSERT_NE(rs->AddNew(&region, 0), -1);
        rs->SetFieldValue(QlString("BID"), QlVariant(int(i)));
        rs->Update();
    }
    data.overlay->ReleaseRecordset(rs);
    data.sourceFields.Add("SID");
    data.overlayFields.Add("BID");
    // The order matters: the source's field comes first and the overlay's second, so SID lands in
    // RSID and BID in RBID, as LinesGeosRead expects.
    data.resultFields.Add("RSID");
    data.resultFields.Add("RBID");
}

// Runs one overlay on fresh recordsets and adds its records to the result dataset. Mode 0 is
// intersect, 1 erase and 2 identity. The outcome is kept in ok so that the recordsets are released
// before a caller's assertion can act on a failure.
unsigned char LinesGeosRun(LinesGeosData& data, bool lines, int mode)
{
    QlRecordset* a = data.source->Query(QlQueryDef());
    QlRecordset* b = data.overlay->Query(QlQueryDef());
    QlRecordset* r = data.result->Query(QlQueryDef());
    QlTopoOverlay work;
    const auto m = QlTopoOverlay::QlTopoOverlayMode(mode);
    const unsigned char ok =
        lines ? work.OverlayLines(a, b, r, data.sourceFields, data.overlayFields, data.resultFields, m)
              : work.OverlayPoints(a, b, r, data.sourceFields, data.overlayFields, data.resultFields, m);
    data.source->ReleaseRecordset(a);
    data.overlay->ReleaseRecordset(b);
    data.result->ReleaseRecordset(r);
    return ok;
}

// The result records as (source index, region index or -1) -> summed length
// (lines) or count (points); the result is emptied.
std::map<std::pair<int, int>, double> LinesGeosRead(QlDatasetVector& result)
{
    std::map<std::pair<int, int>, double> sums;
    QlRecordset* rs = result.Query(QlQueryDef());
    if (!rs)
        return sums;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        QlVariant sid, bid;
        rs->GetFieldValue(QlString("RSID"), sid);
        rs->GetFieldValue(QlString("RBID"), bid);
        // A record from outside the regions has no overlay id; -1 cannot clash with an index.
        const int region = bid.GetType() == QlVariant::VarNull ? -1 : bid.ToInt();
        // A point keeps the measure 1, so the sums count records; a line replaces it with its
        // length.
        double measure = 1;
        if (rs->GetGeometry(geometry) && geometry && geometry->GetDimension() == 1)
            measure = geometry->GetLength();
        // A line may be cut into several pieces by one region, as by a hole: pieces of 2 and 3
        // give 5 under one key. This lets the test compare totals without caring how a line is
        // split.
        sums[{sid.ToInt(), region}] += measure;
    }
    delete geometry;
    result.ReleaseRecordset(rs);
    // Without this the next mode's records would be summed together with those of this one.
    result.Truncate();
    return sums;
}

// Holds the GEOS context, a WKT reader and the geometries passed through Read or Keep. Callers get
// plain pointers that stay valid as long as this object and must not destroy them.
class LinesGeos {
public:
    LinesGeos()
    {
        m_h = GEOS_init_r();
        GEOSContext_setNoticeHandler_r(m_h, LinesGeosQuiet);
        GEOSContext_setErrorHandler_r(m_h, LinesGeosQuiet);
        m_reader = GEOSWKTReader_create_r(m_h);
    }
    ~LinesGeos()
    {
        // Geometries and reader are destroyed through the context handle, so the context has to go
        // last.
        for (GEOSGeometry* g : m_owned)
            GEOSGeom_destroy_r(m_h, g);
        GEOSWKTReader_destroy_r(m_h, m_reader);
        GEOS_finish_r(m_h);
    }
    GEOSGeometry* Read(const std::string& wkt)
    {
        GEOSGeometry* g = GEOSWKTReader_read_r(m_h, m_reader, wkt.c_str());
        if (g)
            m_owned.push_back(g);
        return g;
    }
    // Takes ownership of a geometry that a GEOS operation returned, so that the call can be nested
    // in an expression. Null is passed through and not stored.
    GEOSGeometry* Keep(GEOSGeometry* g)
    {
        if (g)
            m_owned.push_back(g);
        return g;
    }
    double Length(const GEOSGeometry* g)
    {
        double length = 0;
        GEOSLength_r(m_h, g, &length);
        return length;
    }
    GEOSContextHandle_t Handle() const { return m_h; }

private:
    GEOSContextHandle_t m_h;
    GEOSWKTReader* m_reader;
    std::vector<GEOSGeometry*> m_owned;
};

}  // namespace

TEST(QlTopoOverlayLinesGeos, LineLengthsAgreePerRegion)
{
    for (unsigned seed : {3u, 11u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto rects = LinesGeosRegions(seed);
        // A different seed from the regions' own (3 gives 22, 11 gives 78), so the lines do not
        // repeat the random sequence that placed the rectangles.
        const auto lines = LinesGeosLines(seed * 7 + 1, rects);
        LinesGeos geos;
        std::vector<GEOSGeometry*> polygons;
        for (const auto& r : rects)
            polygons.push_back(geos.Read(LinesGeosWkt(r)));
        // The union of the regions: their collection (they are disjoint).
        std::string multi = "MULTIPOLYGON(";
        // Dropping the seven letters of POLYGON leaves the bare ring list, such as ((1 2,9 2,9 8,1
        // 8,1 2)), which is how a member of a multipolygon is written.
        for (size_t i = 0; i < rects.size(); ++i)
            multi += (i ? "," : "") + LinesGeosWkt(rects[i]).substr(7);
        GEOSGeometry* regionsUnion = geos.Read(multi + ")");
        ASSERT_NE(regionsUnion, nullptr);
        std::map<std::pair<int, int>, double> inside;
        std::map<int, double> outside;
        for (size_t i = 0; i < lines.size(); ++i) {
            GEOSGeometry* line = geos.Read(LinesGeosWkt(lines[i]));
            ASSERT_NE(line, nullptr);
            for (size_t k = 0; k < rects.size(); ++k) {
                // A polygon includes its boundary, so a stretch along an edge has length here. A
                // line that only touches a corner gives a point of length 0 and gets no entry.
                const double length = geos.Length(geos.Keep(GEOSIntersection_r(geos.Handle(), line, polygons[k])));
                if (length > 0)
                    inside[{int(i), int(k)}] = length;
            }
            const double rest = geos.Length(geos.Keep(GEOSDifference_r(geos.Handle(), line, regionsUnion)));
            if (rest > 0)
                outside[int(i)] = rest;
        }
        Shapes shapes;
        for (const auto& line : lines)
            shapes.push_back(Line(line));
        OnEachProvider([&](Store& store) {
            LinesGeosData data;
            LinesGeosMake(store, data, QlDataset::Line, shapes, rects);
            ASSERT_FALSE(HasFatalFailure());
            for (int mode : {0, 1, 2}) {
                SCOPED_TRACE("mode " + std::to_string(mode));
                ASSERT_TRUE(LinesGeosRun(data, true, mode));
                std::map<std::pair<int, int>, double> expected;
                // Intersect expects the inside lengths, erase the outside ones under region -1,
                // and identity both.
                if (mode != 1)
                    expected = inside;
                if (mode != 0)
                    for (const auto& [line, length] : outside)
                        expected[{line, -1}] = length;
                const auto got = LinesGeosRead(*data.result);
                for (const auto& [key, length] : expected) {
                    const auto at = got.find(key);
                    // A pair that the overlay did not write counts as length 0, so it fails here
                    // unless GEOS's own length is within the tolerance.
                    const double ours = at == got.end() ? 0 : at->second;
                    // The tolerance is absolute up to length 1 and relative above it: a length of
                    // 20 may differ by 2e-8.
                    EXPECT_NEAR(ours, length, 1e-9 * std::max(1.0, length))
                        << "line " << key.first << " (" << LinesGeosWkt(lines[size_t(key.first)]) << "), region "
                        << key.second;
                }
                // The loop above sees only the pairs GEOS has. This one catches extra pairs, and
                // lets through those of rounding length.
                for (const auto& [key, length] : got)
                    if (!expected.count(key)) {
                        EXPECT_NEAR(length, 0, 1e-9) << "line " << key.first << " ("
                                                     << LinesGeosWkt(lines[size_t(key.first)]) << "), region "
                                                     << key.second;
                    }
            }
            for (const char* name : {"S", "B", "R"})
                store.Get()->DeleteDataset(QlString(name));
        });
    }
}

TEST(QlTopoOverlayLinesGeos, PointsAgreeWithPreparedIntersects)
{
    const auto rects = LinesGeosRegions(5);
    LinesGeos geos;
    // A prepared geometry refers to the polygon it was made from, which geos owns. These are
    // therefore destroyed by hand at the end of the test, before geos goes out of scope.
    std::vector<const GEOSPreparedGeometry*> prepared;
    for (const auto& r : rects)
        prepared.push_back(GEOSPrepare_r(geos.Handle(), geos.Read(LinesGeosWkt(r))));
    // Integer points: corners, edges and holes' edges are met often.
    std::mt19937 random(9);
    std::vector<QlPoint2D> points;
    for (int i = 0; i < 300; ++i)
        points.push_back({double(int(random() % 46) - 3), double(int(random() % 46) - 3)});
    // Adds an upper left corner of each region, so that boundary points are present whatever the
    // random draws give.
    for (const auto& r : rects)
        points.push_back({double(r.x0), double(r.y1)});
    std::vector<std::set<int>> holders(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        GEOSGeometry* p = geos.Read("POINT(" + std::to_string(int(points[i].x)) + " " +
                                    std::to_string(int(points[i].y)) + ")");
        for (size_t k = 0; k < rects.size(); ++k)
            if (GEOSPreparedIntersects_r(geos.Handle(), prepared[k], p) == 1)
                holders[i].insert(int(k));
    }
    Shapes shapes;
    for (const auto& p : points)
        shapes.push_back(Point(p.x, p.y));
    OnEachProvider([&](Store& store) {
        LinesGeosData data;
        LinesGeosMake(store, data, QlDataset::Point, shapes, rects);
        ASSERT_FALSE(HasFatalFailure());
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            ASSERT_TRUE(LinesGeosRun(data, false, mode));
            std::map<std::pair<int, int>, double> expected;
            for (size_t i = 0; i < points.size(); ++i) {
                const bool in = !holders[i].empty();
                // Erase drops the points that a region holds, intersect drops the free ones, and
                // identity keeps both kinds.
                if ((in && mode == 1) || (!in && mode == 0))
                    continue;
                // Disjoint regions: at most one holds a point.
                expected[{int(i), in ? *holders[i].begin() : -1}] = 1;
            }
            // Exact equality is fine here since the values are whole counts. A point written twice
            // would read 2, and a missing or extra record changes the keys, so each of these
            // fails.
            EXPECT_EQ(LinesGeosRead(*data.result), expected);
        }
        for (const char* name : {"S", "B", "R"})
            store.Get()->DeleteDataset(QlString(name));
    });
    for (const auto* p : prepared)
        GEOSPreparedGeom_destroy_r(geos.Handle(), p);
}
