// Regions beside GEOS on recorded polygon pairs: the polygon inputs of GEOS's
// own overlay and relate test files, and neighbouring country borders of
// Natural Earth (data/). For each valid pair: the areas of union,
// intersection, difference and exclusive-or, both through QlGeoOperator on
// regions and through the clipper itself; the predicates of QlGeoRelation
// both ways round, asked of fresh regions, of prepared ones and after an edit
// that keeps the shape; and the point test at far and near points. An area
// may differ by a sliver narrower than 1e-6 of the inputs' extent across it
// (1e-6 of the bounds' width times their height); answers may not differ.
#include "Algorithm/QlGeneralPolygonClip.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "Geometry/QlGeoRelation.h"
#include "TestSize.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ClipTestUtil.h"

using namespace Qel;

namespace {

using OverlayCasesRing = std::vector<QlPoint2D>;

void OverlayCasesQuiet(const char*, ...) {}

// One recorded pair: where it comes from and the two inputs as WKT.
struct OverlayCasesPair {
    std::string name;
    std::string a, b;
};

std::string OverlayCasesTrim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    const size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The " | "-separated fields of the data lines of a file (not "#" lines).
std::vector<std::vector<std::string>> OverlayCasesLines(const std::string& file)
{
    std::ifstream in(std::string(QL_GEOS_CASES_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t at; (at = line.find(" | ", from)) != std::string::npos; from = at + 3)
            fields.push_back(OverlayCasesTrim(line.substr(from, at - from)));
        fields.push_back(OverlayCasesTrim(line.substr(from)));
        lines.push_back(fields);
    }
    return lines;
}

// A polygon or multi-polygon as rings: each shell, then its holes.
struct OverlayCasesShape {
    std::vector<OverlayCasesRing> rings;  // closed, as GEOS holds them
    std::vector<int> holes;               // 1 for a hole
    QlRect2D bounds;
};

class OverlayCasesGeos {
public:
    OverlayCasesGeos() : h(GEOS_init_r()), reader(GEOSWKTReader_create_r(h))
    {
        GEOSContext_setNoticeHandler_r(h, OverlayCasesQuiet);
        GEOSContext_setErrorHandler_r(h, OverlayCasesQuiet);
    }
    ~OverlayCasesGeos()
    {
        GEOSWKTReader_destroy_r(h, reader);
        GEOS_finish_r(h);
    }
    OverlayCasesGeos(const OverlayCasesGeos&) = delete;
    OverlayCasesGeos& operator=(const OverlayCasesGeos&) = delete;

    // The geometry of the WKT (owned by the caller); null when unreadable.
    GEOSGeometry* Read(const std::string& wkt) const { return GEOSWKTReader_read_r(h, reader, wkt.c_str()); }
    double Area(const GEOSGeometry* g) const
    {
        double a = 0;
        if (g)
            GEOSArea_r(h, g, &a);
        return a;
    }
    OverlayCasesShape Shape(const GEOSGeometry* g) const
    {
        OverlayCasesShape s;
        const auto ring = [&](const GEOSGeometry* r, int hole) {
            const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, r);
            unsigned n = 0;
            GEOSCoordSeq_getSize_r(h, seq, &n);
            OverlayCasesRing points(n);
            for (unsigned k = 0; k < n; ++k)
                GEOSCoordSeq_getXY_r(h, seq, k, &points[k].x, &points[k].y);
            if (n < 4)
                return;
            s.rings.push_back(points);
            s.holes.push_back(hole);
        };
        for (int k = 0; k < GEOSGetNumGeometries_r(h, g); ++k) {
            const GEOSGeometry* part = GEOSGetGeometryN_r(h, g, k);
            if (GEOSGeomTypeId_r(h, part) != GEOS_POLYGON || GEOSisEmpty_r(h, part))
                continue;
            ring(GEOSGetExteriorRing_r(h, part), 0);
            for (int r = 0; r < GEOSGetNumInteriorRings_r(h, part); ++r)
                ring(GEOSGetInteriorRingN_r(h, part, r), 1);
        }
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        GEOSGeom_getXMin_r(h, g, &x0);
        GEOSGeom_getYMin_r(h, g, &y0);
        GEOSGeom_getXMax_r(h, g, &x1);
        GEOSGeom_getYMax_r(h, g, &y1);
        s.bounds = QlRect2D(x0, y1, x1, y0);
        return s;
    }

    GEOSContextHandle_t h;

private:
    GEOSWKTReader* reader;
};

QlGeoRegion OverlayCasesRegion(const OverlayCasesShape& s)
{
    OverlayCasesRing points;
    std::vector<int> sizes;
    for (const OverlayCasesRing& r : s.rings) {
        points.insert(points.end(), r.begin(), r.end());
        sizes.push_back(static_cast<int>(r.size()));
    }
    QlGeoRegion region;
    EXPECT_EQ(region.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
    return region;
}

// A ring's area taken about its vertex nearest the origin, so that a vertex
// far away costs no digits of the small parts.
double OverlayCasesRingArea(const QlPoint2D* v, int n)
{
    if (n < 3)
        return 0;
    int o = 0;
    for (int k = 1; k < n; ++k)
        if (std::fabs(v[k].x) + std::fabs(v[k].y) < std::fabs(v[o].x) + std::fabs(v[o].y))
            o = k;
    long double a = 0;
    for (int k = 0; k < n; ++k) {
        const QlPoint2D& p = v[k];
        const QlPoint2D& q = v[(k + 1) % n];
        a += (static_cast<long double>(p.x) - v[o].x) * (static_cast<long double>(q.y) - v[o].y) -
             (static_cast<long double>(q.x) - v[o].x) * (static_cast<long double>(p.y) - v[o].y);
    }
    return static_cast<double>(std::fabs(a) / 2);
}

// The clipper's result of op, its holes subtracted.
double OverlayCasesClip(int op, const OverlayCasesShape& a, const OverlayCasesShape& b)
{
    // The clipper takes its contours open.
    const auto open = [](const OverlayCasesShape& s) {
        std::vector<OverlayCasesRing> rings;
        for (const OverlayCasesRing& r : s.rings)
            rings.emplace_back(r.begin(), r.end() - 1);
        return rings;
    };
    cliptest::Poly pa(open(a), a.holes), pb(open(b), b.holes);
    cliptest::Result r;
    QlGeneralPolygonClip::gpc_polygon_clip(op, &pa.p, &pb.p, &r.r);
    double area = 0;
    for (int c = 0; c < r.r.contourCount; ++c)
        area += (r.r.holeFlags && r.r.holeFlags[c] ? -1 : 1) *
                OverlayCasesRingArea(r.r.contours[c].vertices, r.r.contours[c].vertexCount);
    return area;
}

using OverlayCasesOp = unsigned char (*)(const QlGeometry*, const QlGeometry*, QlGeometry*&);

double OverlayCasesArea(OverlayCasesOp op, const QlGeoRegion& a, const QlGeoRegion& b)
{
    QlGeometry* r = nullptr;
    op(&a, &b, r);
    std::unique_ptr<QlGeometry> keep(r);
    return r ? r->GetArea() : 0;
}

// Our answers for (a, b): contains, within, intersects, boundaries touch,
// touches, crosses, overlaps, disjoint.
std::string OverlayCasesOurs(const QlGeoRegion& a, const QlGeoRegion& b)
{
    std::string s;
    for (auto fn : {QlGeoRelation::IsContain, QlGeoRelation::IsWithin, QlGeoRelation::IsAreaIntersectOrTouch,
                    QlGeoRelation::IsTouch, QlGeoRelation::IsTangent, QlGeoRelation::IsCross,
                    QlGeoRelation::IsOverlap, QlGeoRelation::IsDisjoint})
        s += fn(&a, &b) ? '1' : '0';
    return s;
}

// GEOS's answers in the same order: contains as covers, within as covered
// by, touching boundaries as the pattern of the boundaries meeting.
std::string OverlayCasesTheirs(const OverlayCasesGeos& g, const GEOSGeometry* a, const GEOSGeometry* b)
{
    const GEOSContextHandle_t h = g.h;
    std::string s;
    for (char c : {GEOSCovers_r(h, a, b), GEOSCoveredBy_r(h, a, b), GEOSIntersects_r(h, a, b),
                   GEOSRelatePattern_r(h, a, b, "****T****"), GEOSTouches_r(h, a, b), GEOSCrosses_r(h, a, b),
                   GEOSOverlaps_r(h, a, b), GEOSDisjoint_r(h, a, b)})
        s += c == 1 ? '1' : '0';
    return s;
}

// The region made again from its own rings: the same shape, nothing kept.
void OverlayCasesRemake(QlGeoRegion& r)
{
    const OverlayCasesRing points(r.GetPoints(0), r.GetPoints(0) + r.GetPointCount());
    const std::vector<int> sizes(r.GetPolyCounts(), r.GetPolyCounts() + r.GetSubCount());
    ASSERT_EQ(r.Make(points.data(), sizes.data(), static_cast<int>(sizes.size())), 1);
}

// 2 inside, 1 on the boundary, 0 outside.
int OverlayCasesPlace(const QlGeoRegion& r, const QlPoint2D& p)
{
    return r.PtInRegion(p, 0) ? 2 : r.PtInRegion(p, 1) ? 1 : 0;
}

// The points a region is asked about: far out beside and across its bounds
// (at the height of each of a few vertices, where a ray meets a vertex),
// a grid over its bounds and a point on its surface.
std::vector<QlPoint2D> OverlayCasesProbes(const OverlayCasesGeos& g, const GEOSGeometry* geom,
                                          const OverlayCasesShape& s)
{
    const QlRect2D& b = s.bounds;
    const double w = b.Width(), ht = std::fabs(b.Height()), size = std::max(w, ht);
    const double x0 = b.left, x1 = b.right, y0 = std::min(b.top, b.bottom), y1 = std::max(b.top, b.bottom);
    std::vector<QlPoint2D> p;
    for (double far : {1.5, 1e3})
        for (const QlPoint2D& d : {QlPoint2D(1, 0), QlPoint2D(-1, 0), QlPoint2D(0, 1), QlPoint2D(0, -1),
                                   QlPoint2D(0.7, 0.7), QlPoint2D(-0.7, 0.6)})
            p.emplace_back((x0 + x1) / 2 + d.x * far * size, (y0 + y1) / 2 + d.y * far * size);
    const OverlayCasesRing& shell = s.rings[0];
    for (size_t k = 0; k < shell.size(); k += std::max<size_t>(1, shell.size() / 6)) {
        p.emplace_back(x1 + 10 * size, shell[k].y);
        p.emplace_back(x0 - 10 * size, shell[k].y);
        p.emplace_back(shell[k].x, y1 + 10 * size);
    }
    const int n = 7;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            p.emplace_back(x0 + w * (i + 0.5) / n, y0 + ht * (j + 0.5) / n);
    GEOSGeometry* surface = GEOSPointOnSurface_r(g.h, geom);
    double x = 0, y = 0;
    if (surface && GEOSGeomGetX_r(g.h, surface, &x) == 1 && GEOSGeomGetY_r(g.h, surface, &y) == 1)
        p.emplace_back(x, y);
    GEOSGeom_destroy_r(g.h, surface);
    return p;
}

// What the differential run found.
struct OverlayCasesTally {
    int compared = 0, invalid = 0, unreadable = 0, slivers = 0;
};

class OverlayCasesRun {
public:
    explicit OverlayCasesRun(const OverlayCasesGeos& geos) : g(geos) {}

    void Compare(const OverlayCasesPair& pair, bool showWkt)
    {
        SCOPED_TRACE(pair.name);
        const std::string wkt = showWkt ? "\n  A = " + pair.a + "\n  B = " + pair.b : std::string();
        GEOSGeometry* ga = g.Read(pair.a);
        GEOSGeometry* gb = g.Read(pair.b);
        if (!ga || !gb) {
            ++tally.unreadable;
        } else if (GEOSisValid_r(g.h, ga) != 1 || GEOSisValid_r(g.h, gb) != 1) {
            ++tally.invalid;
        } else {
            const OverlayCasesShape sa = g.Shape(ga), sb = g.Shape(gb);
            if (!sa.rings.empty() && !sb.rings.empty()) {
                ++tally.compared;
                const bool sliver = Overlays(ga, gb, sa, sb, wkt);
                tally.slivers += sliver;
                if (sliver)
                    std::printf("[ sliver   ] %s\n", pair.name.c_str());
                Relations(ga, gb, sa, sb, sliver, wkt);
                Points(ga, sa, wkt);
            }
        }
        GEOSGeom_destroy_r(g.h, ga);
        GEOSGeom_destroy_r(g.h, gb);
    }

    OverlayCasesTally tally;

private:
    // Whether the interiors meet or a part of one lies outside the other
    // only in a sliver, so that the answers of the predicates on them may go
    // either way.
    bool Overlays(const GEOSGeometry* ga, const GEOSGeometry* gb, const OverlayCasesShape& sa,
                  const OverlayCasesShape& sb, const std::string& wkt)
    {
        QlRect2D both = sa.bounds;
        both.Union(sb.bounds);
        const double tol = 1e-6 * both.Width() * std::fabs(both.Height());
        const QlGeoRegion a = OverlayCasesRegion(sa), b = OverlayCasesRegion(sb);
        const struct {
            const char* name;
            OverlayCasesOp ours;
            int clip;
            GEOSGeometry* (*theirs)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);
        } ops[] = {{"union", QlGeoOperator::Union, QlGeneralPolygonClip::OpUnion, GEOSUnion_r},
                   {"intersection", QlGeoOperator::Intersect, QlGeneralPolygonClip::OpIntersection,
                    GEOSIntersection_r},
                   {"difference", QlGeoOperator::Difference, QlGeneralPolygonClip::OpDifference, GEOSDifference_r},
                   {"exclusive-or", QlGeoOperator::Xor, QlGeneralPolygonClip::OpXor, GEOSSymDifference_r}};
        bool sliver = false;
        const auto thin = [&](double area) { return area > 0 && area <= tol; };
        for (const auto& op : ops) {
            GEOSGeometry* want = op.theirs(g.h, ga, gb);
            if (!want)
                continue;  // GEOS refused: nothing to compare with
            const double theirs = g.Area(want);
            GEOSGeom_destroy_r(g.h, want);
            sliver |= (op.clip == QlGeneralPolygonClip::OpIntersection || op.clip == QlGeneralPolygonClip::OpDifference) &&
                      thin(theirs);
            EXPECT_NEAR(OverlayCasesArea(op.ours, a, b), theirs, tol) << op.name << " of the regions" << wkt;
            EXPECT_NEAR(OverlayCasesClip(op.clip, sa, sb), theirs, tol) << op.name << " in the clipper" << wkt;
        }
        GEOSGeometry* rest = GEOSDifference_r(g.h, gb, ga);
        sliver |= rest && thin(g.Area(rest));
        GEOSGeom_destroy_r(g.h, rest);
        return sliver;
    }

    void Relations(const GEOSGeometry* ga, const GEOSGeometry* gb, const OverlayCasesShape& sa,
                   const OverlayCasesShape& sb, bool sliver, const std::string& wkt)
    {
        std::string ab = OverlayCasesTheirs(g, ga, gb), ba = OverlayCasesTheirs(g, gb, ga);
        if (sliver) {
            // Contains, within, touches and overlaps hang on the sliver.
            for (size_t k : {0, 1, 4, 6})
                ab[k] = ba[k] = '-';
        }
        const auto ours = [sliver](const QlGeoRegion& x, const QlGeoRegion& y) {
            std::string s = OverlayCasesOurs(x, y);
            if (sliver)
                for (size_t k : {0, 1, 4, 6})
                    s[k] = '-';
            return s;
        };
        const QlGeoRegion a0 = OverlayCasesRegion(sa), b0 = OverlayCasesRegion(sb);
        {
            const QlGeoRegion a(a0), b(b0);
            EXPECT_EQ(ours(a, b), ab) << "fresh" << wkt;
        }
        {
            const QlGeoRegion a(a0), b(b0);
            EXPECT_EQ(ours(b, a), ba) << "fresh, the other way" << wkt;
        }
        QlGeoRegion a(a0), b(b0);
        a.GetPrepared().GetIndex();
        b.GetPrepared().GetIndex();
        EXPECT_EQ(ours(a, b), ab) << "prepared" << wkt;
        EXPECT_EQ(ours(b, a), ba) << "prepared, the other way" << wkt;
        OverlayCasesRemake(a);
        OverlayCasesRemake(b);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ours(a, b), ab) << "after an edit, asked " << i << wkt;
            EXPECT_EQ(ours(b, a), ba) << "after an edit, the other way, asked " << i << wkt;
        }
    }

    void Points(const GEOSGeometry* ga, const OverlayCasesShape& sa, const std::string& wkt)
    {
        const double size = std::max(sa.bounds.Width(), std::fabs(sa.bounds.Height()));
        GEOSGeometry* boundary = GEOSBoundary_r(g.h, ga);
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(g.h, ga);
        QlGeoRegion asked = OverlayCasesRegion(sa);
        for (const QlPoint2D& p : OverlayCasesProbes(g, ga, sa)) {
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(g.h, p.x, p.y);
            double apart = 0;
            GEOSDistance_r(g.h, point, boundary, &apart);
            const int theirs = apart == 0 ? 1 : GEOSPreparedContains_r(g.h, prepared, point) == 1 ? 2 : 0;
            GEOSGeom_destroy_r(g.h, point);
            // Within rounding of the boundary the answer may go either way.
            if (apart > 0 && apart < 1e-9 * size)
                continue;
            const QlGeoRegion fresh = OverlayCasesRegion(sa);
            EXPECT_EQ(OverlayCasesPlace(fresh, p), theirs) << "fresh, point " << p.x << " " << p.y << wkt;
            EXPECT_EQ(OverlayCasesPlace(asked, p), theirs) << "asked again, point " << p.x << " " << p.y << wkt;
            EXPECT_EQ(asked.GetPrepared().IsWithin(p, 1) + asked.GetPrepared().IsWithin(p, 0), theirs)
                << "prepared, point " << p.x << " " << p.y << wkt;
        }
        OverlayCasesRemake(asked);
        for (const QlPoint2D& p : OverlayCasesProbes(g, ga, sa)) {
            GEOSGeometry* point = GEOSGeom_createPointFromXY_r(g.h, p.x, p.y);
            double apart = 0;
            GEOSDistance_r(g.h, point, boundary, &apart);
            const int theirs = apart == 0 ? 1 : GEOSPreparedContains_r(g.h, prepared, point) == 1 ? 2 : 0;
            GEOSGeom_destroy_r(g.h, point);
            if (apart > 0 && apart < 1e-9 * size)
                continue;
            EXPECT_EQ(OverlayCasesPlace(asked, p), theirs) << "after an edit, point " << p.x << " " << p.y << wkt;
        }
        GEOSPreparedGeom_destroy_r(g.h, prepared);
        GEOSGeom_destroy_r(g.h, boundary);
    }

    const OverlayCasesGeos& g;
};

void OverlayCasesSay(const char* what, const OverlayCasesTally& t)
{
    std::printf("[ cases    ] %s: %d pairs compared (%d meeting in a sliver only), %d skipped as invalid, %d "
                "unreadable\n",
                what, t.compared, t.slivers, t.invalid, t.unreadable);
}

}  // namespace

// Every polygon pair of GEOS's overlay and relate test files, both ways round.
TEST(QlOverlayCasesGeos, GeosTestFilePairs)
{
    OverlayCasesGeos g;
    OverlayCasesRun run(g);
    for (const auto& f : OverlayCasesLines("GeosOverlayCases.txt")) {
        ASSERT_EQ(f.size(), 4u);
        run.Compare({f[0] + ": " + f[1], f[2], f[3]}, true);
        run.Compare({f[0] + ": " + f[1] + " (B, A)", f[3], f[2]}, true);
    }
    OverlayCasesSay("GEOS test files", run.tally);
    EXPECT_GT(run.tally.compared, 100);
}

// Pairs of countries whose bounds meet: shared borders, islands, holes
// (countries inside others) and long thin shapes. The everyday run takes
// every tenth pair.
TEST(QlOverlayCasesGeos, CountryBorders)
{
    OverlayCasesGeos g;
    struct Country {
        std::string name, wkt;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<Country> countries;
    for (const auto& f : OverlayCasesLines("NaturalEarthCountries.txt")) {
        ASSERT_EQ(f.size(), 3u);
        Country c{f[0] + " " + f[1], f[2]};
        GEOSGeometry* geom = g.Read(c.wkt);
        ASSERT_NE(geom, nullptr) << c.name;
        GEOSGeom_getXMin_r(g.h, geom, &c.x0);
        GEOSGeom_getYMin_r(g.h, geom, &c.y0);
        GEOSGeom_getXMax_r(g.h, geom, &c.x1);
        GEOSGeom_getYMax_r(g.h, geom, &c.y1);
        GEOSGeom_destroy_r(g.h, geom);
        countries.push_back(c);
    }
    ASSERT_EQ(countries.size(), 177u);
    OverlayCasesRun run(g);
    const int stride = QlTest::FullSize() ? 1 : 10;
    int pairs = 0;
    for (size_t i = 0; i < countries.size(); ++i)
        for (size_t j = i + 1; j < countries.size(); ++j) {
            const Country &a = countries[i], &b = countries[j];
            if (a.x0 > b.x1 || b.x0 > a.x1 || a.y0 > b.y1 || b.y0 > a.y1)
                continue;
            if (pairs++ % stride == 0)
                run.Compare({a.name + " / " + b.name, a.wkt, b.wkt}, false);
        }
    OverlayCasesSay("country borders", run.tally);
    EXPECT_GT(run.tally.compared, pairs / stride / 2);
}

// Pieces of neighbouring country borders where the relations once went
// wrong, cut down to a few vertices: two edges leaving a shared vertex
// almost opposite each other (4e-5 apart over 0.8), and an edge leaving a
// shared vertex along the other's edge to within 3e-14, both touching only.
TEST(QlOverlayCasesGeos, CountryBorderPieces)
{
    OverlayCasesGeos g;
    OverlayCasesRun run(g);
    const OverlayCasesPair pieces[] = {
        {"India / China",
         "POLYGON((97.327113885490036 28.261582749946339, 69.164130080038831 22.0892980005727, 88.814248488320558 "
         "27.299315904239364, 88.83564253128938 27.098966376243762, 97.327113885490036 28.261582749946339))",
         "POLYGON((80.259990268885304 42.349999294599058, 91.696656528696678 27.771741848251665, 88.814248488320558 "
         "27.299315904239364, 88.730325962278556 28.086864732367516, 80.259990268885304 42.349999294599058))"},
        {"Sudan / Ethiopia",
         "POLYGON((24.567369012152085 8.2291879337854681, 33.974980000000073 8.6845599999999195, 33.963392794971185 "
         "9.464285229420625, 24.567369012152085 8.2291879337854681))",
         "POLYGON((47.78942 8.0030000000000001, 33.974980000000073 8.6845599999999195, 33.961620000000096 "
         "9.5835800000000972, 47.78942 8.0030000000000001))"},
        {"Sudan / South Sudan",
         "POLYGON((24.567369012152085 8.2291879337854681, 34.257450000000063 10.630089999999996, 33.961620000000096 "
         "9.5835800000000972, 33.974980000000073 8.6845599999999195, 33.963392794971185 9.464285229420625, "
         "33.824963480907513 9.4840608457153621, 24.567369012152085 8.2291879337854681))",
         "POLYGON((30.833852421715427 3.5091716042224625, 33.824963480907513 9.4840608457153621, 33.963392794971185 "
         "9.464285229420625, 33.974980000000073 8.6845599999999195, 30.833852421715427 3.5091716042224625))"},
    };
    for (const OverlayCasesPair& p : pieces) {
        run.Compare(p, true);
        run.Compare({p.name + " (B, A)", p.b, p.a}, true);
    }
    EXPECT_EQ(run.tally.compared, 6);
}

// Random pairs of regions whose vertices span 1e0 to 1e15 (a small star and
// a star with one vertex pushed out to the span), overlaid as regions:
// A u B = A + B - A n B and A - B = A - A n B.
TEST(QlOverlayCasesGeos, HugeSpanAreaIdentityOfRegions)
{
    OverlayCasesGeos g;
    const auto wkt = [](const OverlayCasesRing& r) {
        std::ostringstream out;
        out.precision(17);
        out << "POLYGON((";
        for (size_t k = 0; k < r.size(); ++k)
            out << (k ? ", " : "") << r[k].x << " " << r[k].y;
        out << "))";
        return out.str();
    };
    const auto valid = [&](const OverlayCasesRing& r) {
        GEOSGeometry* geom = g.Read(wkt(r));
        const bool ok = geom && GEOSisValid_r(g.h, geom) == 1;
        GEOSGeom_destroy_r(g.h, geom);
        return ok;
    };
    int compared = 0;
    std::mt19937 rng(2718);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> vertices(3, 12);
    const auto star = [&](double cx, double cy, int n) {
        OverlayCasesRing r;
        for (int k = 0; k < n; ++k) {
            const double a = 6.283185307179586 * (k + 0.8 * unit(rng)) / n;
            const double d = 5 + 5 * unit(rng);
            r.emplace_back(cx + d * std::cos(a), cy + d * std::sin(a));
        }
        r.push_back(r.front());
        return r;
    };
    const int trials = QlTest::Cases(200);
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE(trial);
        const double span = std::pow(10.0, 15 * unit(rng));
        OverlayCasesRing ra = star(0, 0, vertices(rng)), rb = star(6 * unit(rng), 6 * unit(rng), vertices(rng));
        const size_t far = static_cast<size_t>(unit(rng) * (rb.size() - 1));
        const double d = std::hypot(rb[far].x, rb[far].y);
        rb[far] = QlPoint2D(rb[far].x / d * span, rb[far].y / d * span);
        if (far == 0)
            rb.back() = rb.front();
        if (!valid(ra) || !valid(rb))
            continue;
        ++compared;
        QlGeoRegion a, b;
        ASSERT_EQ(a.Make(ra.data(), static_cast<int>(ra.size())), 1);
        ASSERT_EQ(b.Make(rb.data(), static_cast<int>(rb.size())), 1);
        const double areaA = OverlayCasesRingArea(ra.data(), static_cast<int>(ra.size()) - 1);
        const double areaB = OverlayCasesRingArea(rb.data(), static_cast<int>(rb.size()) - 1);
        const double both = OverlayCasesArea(QlGeoOperator::Intersect, a, b);
        const double scale = areaA + areaB;
        EXPECT_NEAR(OverlayCasesArea(QlGeoOperator::Union, a, b), areaA + areaB - both, 1e-9 * scale)
            << "span " << span << "\n  A = " << wkt(ra) << "\n  B = " << wkt(rb);
        EXPECT_NEAR(OverlayCasesArea(QlGeoOperator::Difference, a, b), areaA - both, 1e-9 * areaA)
            << "span " << span << "\n  A = " << wkt(ra) << "\n  B = " << wkt(rb);
        // The exclusive-or: QlOverlayCasesGeos.HugeSpanExclusiveOrKeepsTheFarPart.
    }
    EXPECT_GT(compared, trials / 2);
}

// A star and a star with a vertex 6.7e13 away: the exclusive-or keeps
// A u B - A n B, as the union and the intersection agree with GEOS; its ring
// through the far vertex starts near the origin, so that its area keeps its digits.
TEST(QlOverlayCasesGeos, HugeSpanExclusiveOrKeepsTheFarPart)
{
    const OverlayCasesRing ra = {{8.3697425035051065, 3.6238775321269046},  {6.5711704406231259, 4.8808294936343009},
                                 {3.4391400373395067, 8.4870638876488567},  {-1.9757276225845575, 7.4019657084010859},
                                 {-7.9851624055790147, 3.8475614905664832}, {-9.2143512218028416, -1.2015126320821261},
                                 {-7.068551379069663, -5.4687474432935943}, {-2.6133798464446603, -5.6424816545016938},
                                 {1.0708198213916746, -9.0981033697986113}, {5.2065323316198953, -6.4556104641301779},
                                 {5.0114123737555394, -1.3296192576650894}, {8.3697425035051065, 3.6238775321269046}};
    const OverlayCasesRing rb = {{12.658817813384562, 9.5264039620851122},   {8.5713045831691677, 10.576183003801997},
                                 {1.2852934266445755, 12.028779034256107},   {-1.354185077782954, 8.4739222881485823},
                                 {-4.8492781639716505, 5.9775620196236217},  {0.11859249565029328, 0.98442470946810889},
                                 {-6357549956745.4297, -66450660892056.414}, {5.4983332655792596, -0.25148846263411517},
                                 {12.564417008616473, 1.9092790512772653},   {12.658817813384562, 9.5264039620851122}};
    QlGeoRegion a, b;
    ASSERT_EQ(a.Make(ra.data(), static_cast<int>(ra.size())), 1);
    ASSERT_EQ(b.Make(rb.data(), static_cast<int>(rb.size())), 1);
    const double both = OverlayCasesArea(QlGeoOperator::Intersect, a, b);
    const double either = OverlayCasesArea(QlGeoOperator::Union, a, b);
    EXPECT_NEAR(OverlayCasesArea(QlGeoOperator::Xor, a, b), either - both, 1e-9 * either);
}
