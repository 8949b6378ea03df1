// The projection formulas, the datum transformations and the reference
// translator against PROJ, row by row of ProjOracle.txt.
//
// A row names one of the system's conversions and the PROJ operation that
// computes the same thing, a domain of longitudes and latitudes and the
// tolerances. Each row runs over the corners and edge midpoints of its
// domain, its own points and random points inside it:
// - a projection row ("system", no "method") projects with the system and
//   with PROJ; our inverse of PROJ's point and our own forward then inverse
//   must give the point back. Without "proj" only the round trip is checked.
// - a datum row ("method", no "system") moves geographic coordinates from
//   "spheroid" to "to-spheroid" with the seven parameters; the reverse of
//   our forward must give the point back within "reverse".
// - a chain row ("system", "to-system" and "method") projects the point
//   with the source system and runs the reference translator from the
//   source plane to the destination plane, beside PROJ's pipeline.
// Each row prints the largest differences it met.
//
// Beside the table, the systems shipped in the configuration the library
// reads are compared with PROJ's systems of the same codes: the geographic
// systems' units, spheroids and prime meridians, and the projected systems'
// points over their areas of use and names.
#include "Base/QlMarkup.h"
#include "Base/QlUnit.h"
#include "Base/QlRegistry.h"
#include "Project/QlGeoTranslator.h"
#include "Project/QlRefTranslator.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Project/PrjTestUtil.h"

using namespace Qel;

namespace {

const double kDeg = 0.017453292519943295;
const double kArcSecond = kDeg / 3600;

struct Row {
    std::string name;
    std::map<std::string, std::string> keys;

    bool Has(const char* key) const { return keys.count(key) != 0; }
    const std::string& Get(const char* key) const
    {
        static const std::string empty;
        auto it = keys.find(key);
        return it == keys.end() ? empty : it->second;
    }
    std::vector<double> Numbers(const char* key) const
    {
        std::vector<double> values;
        std::istringstream in(Get(key));
        in.imbue(std::locale::classic());
        double v;
        while (in >> v)
            values.push_back(v);
        return values;
    }
    // A tolerance "<value> m" or "<value> deg", in metres or degrees.
    double Tolerance(const char* key, const char* unit) const
    {
        std::istringstream in(Get(key));
        in.imbue(std::locale::classic());
        double v = 0;
        std::string u;
        in >> v >> u;
        EXPECT_EQ(u, unit) << name << ": " << key;
        return v;
    }
};

std::vector<Row> LoadRows()
{
    std::vector<Row> rows;
    std::ifstream in(PROJ_ORACLE_TABLE);
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty())
            continue;
        if (line.front() == '[') {
            rows.push_back(Row{line.substr(1, line.size() - 2), {}});
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || rows.empty())
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        key.erase(key.find_last_not_of(' ') + 1);
        value.erase(0, value.find_first_not_of(' '));
        rows.back().keys[key] = value;
    }
    return rows;
}

// "<type> NAME=value ..." on the row's spheroid "<a> <f>".
QlPrjCoordSys System(const Row& row, const char* systemKey, const char* spheroidKey)
{
    std::istringstream in(row.Get(systemKey));
    in.imbue(std::locale::classic());
    int type = 0;
    in >> type;
    std::vector<std::pair<std::string, double>> params;
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        params.emplace_back(item.substr(0, eq), std::stod(item.substr(eq + 1)));
    }
    const std::vector<double> spheroid = row.Numbers(spheroidKey);
    return PrjTest::Projected(type, params, spheroid.at(0), spheroid.at(1));
}

QlGeoCoordSys Geographic(const Row& row, const char* spheroidKey)
{
    const std::vector<double> s = row.Numbers(spheroidKey);
    return QlGeoCoordSys(QlHorizonDatum(QlSpheroid(s.at(0), s.at(1), spheroidKey), spheroidKey),
                         QlPrimeMeridian(0.0, "Greenwich"), 1001745329, spheroidKey);
}

// Shift in metres, rotations in arc-seconds, scale difference in ppm.
QlGeoTransParams Params(const Row& row)
{
    QlGeoTransParams p;
    const std::vector<double> shift = row.Numbers("shift"), rotate = row.Numbers("rotate");
    if (shift.size() == 3) {
        p.TranslateX = shift[0];
        p.TranslateY = shift[1];
        p.TranslateZ = shift[2];
    }
    if (rotate.size() == 3) {
        p.RotateX = rotate[0] * kArcSecond;
        p.RotateY = rotate[1] * kArcSecond;
        p.RotateZ = rotate[2] * kArcSecond;
    }
    if (row.Has("scale"))
        p.ScaleDifference = row.Numbers("scale").at(0) * 1e-6;
    return p;
}

// Corners and edge midpoints of the domain, the row's own points ("lon lat,
// lon lat ..."), then random points.
std::vector<std::pair<double, double>> Points(const Row& row)
{
    const std::vector<double> lon = row.Numbers("lon"), lat = row.Numbers("lat");
    std::vector<std::pair<double, double>> points;
    for (double fx : {0.0, 0.5, 1.0})
        for (double fy : {0.0, 0.5, 1.0})
            points.emplace_back(lon.at(0) + fx * (lon.at(1) - lon.at(0)), lat.at(0) + fy * (lat.at(1) - lat.at(0)));
    std::istringstream own(row.Get("points"));
    own.imbue(std::locale::classic());
    std::string pair;
    while (std::getline(own, pair, ',')) {
        std::istringstream p(pair);
        p.imbue(std::locale::classic());
        double x, y;
        if (p >> x >> y)
            points.emplace_back(x, y);
    }
    std::mt19937_64 random(20050303);
    std::uniform_real_distribution<double> ux(lon.at(0), lon.at(1)), uy(lat.at(0), lat.at(1));
    for (int i = 0; i < 200; ++i)
        points.emplace_back(ux(random), uy(random));
    return points;
}

class Proj {
public:
    explicit Proj(const std::string& definition)
    {
        m_ctx = proj_context_create();
        m_pj = proj_create(m_ctx, definition.c_str());
    }
    ~Proj()
    {
        proj_destroy(m_pj);
        proj_context_destroy(m_ctx);
    }
    bool Valid() const { return m_pj != nullptr; }
    PJ_COORD Run(PJ_DIRECTION direction, double a, double b, double c = 0) const
    {
        return proj_trans(m_pj, direction, proj_coord(a, b, c, 0));
    }

private:
    PJ_CONTEXT* m_ctx = nullptr;
    PJ* m_pj = nullptr;
};

// Ground distance in metres of a difference in degrees at a latitude.
double Ground(double dLon, double dLat, double lat)
{
    const double m = 111319.49;
    return std::hypot(dLon * m * std::cos(lat * kDeg), dLat * m);
}

// Longitudes are compared modulo a full turn.
double LonDiff(double a, double b)
{
    return std::fabs(std::remainder(a - b, 360.0));
}

struct Worst {
    double value = 0;
    void Add(double v) { value = std::max(value, v); }
};

void CheckProjection(const Row& row)
{
    QlPrjCoordSys system = System(row, "system", "spheroid");
    const bool onlyY = row.Get("compare") == "y", onlyX = row.Get("compare") == "x";
    const double inverseTol = row.Tolerance("inverse", "deg");
    const bool withProj = row.Has("proj");
    Worst forward, inverse, roundTrip;
    std::unique_ptr<Proj> proj;
    double forwardTol = 0;
    if (withProj) {
        proj.reset(new Proj(row.Get("proj")));
        ASSERT_TRUE(proj->Valid()) << row.Get("proj");
        forwardTol = row.Tolerance("forward", "m");
    }
    for (const auto& point : Points(row)) {
        QlPoint2D p(point.first, point.second);
        ASSERT_TRUE(system.Forward(&p, 1)) << point.first << " " << point.second;
        if (withProj) {
            const PJ_COORD q = proj->Run(PJ_FWD, point.first * kDeg, point.second * kDeg);
            const double dx = onlyY ? 0.0 : std::fabs(p.x - q.xy.x), dy = onlyX ? 0.0 : std::fabs(p.y - q.xy.y);
            forward.Add(std::max(dx, dy));
            EXPECT_LE(std::max(dx, dy), forwardTol) << point.first << " " << point.second << ": " << p.x << " "
                                                    << p.y << " against " << q.xy.x << " " << q.xy.y;
            if (!onlyY && !onlyX) {
                QlPoint2D back(q.xy.x, q.xy.y);
                ASSERT_TRUE(system.Inverse(&back, 1));
                const double d = std::max(LonDiff(back.x, point.first), std::fabs(back.y - point.second));
                inverse.Add(d);
                EXPECT_LE(d, inverseTol) << "inverse of PROJ's " << point.first << " " << point.second;
            }
        }
        ASSERT_TRUE(system.Inverse(&p, 1));
        const double d = std::max(LonDiff(p.x, point.first), std::fabs(p.y - point.second));
        roundTrip.Add(d);
        EXPECT_LE(d, inverseTol) << "round trip of " << point.first << " " << point.second;
    }
    std::printf("%-48s forward %.3g m, inverse %.3g deg, round trip %.3g deg\n", row.name.c_str(), forward.value,
                inverse.value, roundTrip.value);
}

void CheckDatum(const Row& row)
{
    const QlGeoCoordSys from = Geographic(row, "spheroid"), to = Geographic(row, "to-spheroid");
    QlGeoTranslator translator;
    translator.SetGeoCoordSysSrc(&from);
    translator.SetGeoCoordSysDes(&to);
    ASSERT_EQ(translator.GetStatus(), 2);
    translator.SetGeoTransParams(Params(row));
    const auto method = static_cast<tagGeoTransMethod>(std::stoi(row.Get("method")));
    const Proj proj(row.Get("proj"));
    ASSERT_TRUE(proj.Valid()) << row.Get("proj");
    const bool inDegrees = row.Get("forward").find("deg") != std::string::npos;
    const double forwardTol = row.Tolerance("forward", inDegrees ? "deg" : "m");
    const double reverseTol = row.Tolerance("reverse", "m");
    Worst forward, reverse;
    for (const auto& point : Points(row)) {
        double x = point.first, y = point.second, h = 0;
        ASSERT_TRUE(translator.Translate(x, y, h, method, true));
        const PJ_COORD q = proj.Run(PJ_FWD, point.first * kDeg, point.second * kDeg, 0);
        const double dLon = x - q.lpz.lam / kDeg, dLat = y - q.lpz.phi / kDeg;
        const double d = inDegrees ? std::max(std::fabs(dLon), std::fabs(dLat)) : Ground(dLon, dLat, y);
        forward.Add(d);
        EXPECT_LE(d, forwardTol) << point.first << " " << point.second;
        h = 0;
        ASSERT_TRUE(translator.Translate(x, y, h, method, false));
        const double r = Ground(x - point.first, y - point.second, point.second);
        reverse.Add(r);
        EXPECT_LE(r, reverseTol) << "reverse of " << point.first << " " << point.second;
    }
    std::printf("%-48s forward %.3g %s, reverse %.3g m\n", row.name.c_str(), forward.value, inDegrees ? "deg" : "m",
                reverse.value);
}

void CheckChain(const Row& row)
{
    QlPrjCoordSys source = System(row, "system", "spheroid");
    const QlPrjCoordSys destination = System(row, "to-system", "to-spheroid");
    QlRefTranslator translator;
    translator.SetPrjCoordSysSrc(source);
    translator.SetPrjCoordSysDes(destination);
    translator.SetGeoTransMethod(static_cast<tagGeoTransMethod>(std::stoi(row.Get("method"))));
    translator.SetGeoTransParams(Params(row));
    ASSERT_TRUE(translator.IsValid());
    const Proj proj(row.Get("proj"));
    ASSERT_TRUE(proj.Valid()) << row.Get("proj");
    const double forwardTol = row.Tolerance("forward", "m");
    const double reverseTol = row.Tolerance("reverse", "m");
    Worst forward, reverse;
    for (const auto& point : Points(row)) {
        QlPoint2D p(point.first, point.second);
        ASSERT_TRUE(source.Forward(&p, 1));
        const QlPoint2D start = p;
        ASSERT_TRUE(translator.Translate(&p, 1, true));
        const PJ_COORD q = proj.Run(PJ_FWD, start.x, start.y, 0);
        const double d = std::max(std::fabs(p.x - q.xy.x), std::fabs(p.y - q.xy.y));
        forward.Add(d);
        EXPECT_LE(d, forwardTol) << point.first << " " << point.second;
        ASSERT_TRUE(translator.Translate(&p, 1, false));
        const double r = std::max(std::fabs(p.x - start.x), std::fabs(p.y - start.y));
        reverse.Add(r);
        EXPECT_LE(r, reverseTol) << "reverse of " << point.first << " " << point.second;
    }
    std::printf("%-48s forward %.3g m, reverse %.3g m\n", row.name.c_str(), forward.value, reverse.value);
}

class ProjOracle : public ::testing::TestWithParam<Row> {};

TEST_P(ProjOracle, AgreesWithProj)
{
    const Row& row = GetParam();
    if (row.Has("method") && row.Has("system"))
        CheckChain(row);
    else if (row.Has("method"))
        CheckDatum(row);
    else
        CheckProjection(row);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Table, ProjOracle, ::testing::ValuesIn(LoadRows()), RowName);

TEST(ProjOracleTable, IsRead)
{
    EXPECT_GT(LoadRows().size(), 10u);
}

// ---- The shipped systems against PROJ's database ---------------------------

// The type ids of the entries of one section of the configuration file the
// library reads.
std::vector<int> ShippedIds(const char* section, const char* entry)
{
    std::vector<int> ids;
    const QlString path = QlRegistry::Root().GetSubFileName("PrjConfig");
    QlMarkup file;
    if (!file.Load(path.Cstr()) || !file.FindChildElem(section)) {
        ADD_FAILURE() << "no " << section << " in " << path.Cstr();
        return ids;
    }
    QlMarkup part(file.GetChildSubDoc().c_str());
    part.FindElem();
    while (part.FindChildElem(entry)) {
        part.IntoElem();
        if (part.FindChildElem("vqm:Type"))
            ids.push_back(std::atoi(part.GetChildData().c_str()));
        part.OutOfElem();
    }
    return ids;
}

// PROJ's objects of one context, freed with it.
class ShippedProj {
public:
    // Quiet: a code that EPSG lacks is looked up again.
    ShippedProj() : m_ctx(proj_context_create()) { proj_log_level(m_ctx, PJ_LOG_NONE); }
    ~ShippedProj()
    {
        for (PJ* pj : m_objects)
            proj_destroy(pj);
        proj_context_destroy(m_ctx);
    }
    PJ_CONTEXT* Context() const { return m_ctx; }
    PJ* Keep(PJ* pj)
    {
        if (pj)
            m_objects.push_back(pj);
        return pj;
    }
    // The system of that code, by EPSG's code or else by ESRI's.
    PJ* Crs(int id)
    {
        const std::string code = std::to_string(id);
        for (const char* authority : {"EPSG", "ESRI"})
            if (PJ* crs = Keep(proj_create_from_database(m_ctx, authority, code.c_str(), PJ_CATEGORY_CRS, 0, nullptr)))
                return crs;
        return nullptr;
    }
    // The unit of the first axis, in radians or metres.
    double AxisUnit(PJ* crs)
    {
        PJ* cs = Keep(proj_crs_get_coordinate_system(m_ctx, crs));
        double factor = 0;
        proj_cs_get_axis_info(m_ctx, cs, 0, nullptr, nullptr, nullptr, &factor, nullptr, nullptr, nullptr);
        return factor;
    }
    // The name of the system in its ESRI form, whose spelling the file
    // follows.
    std::string EsriName(PJ* crs)
    {
        const char* wkt = proj_as_wkt(m_ctx, crs, PJ_WKT1_ESRI, nullptr);
        const std::string text = wkt ? wkt : "";
        const size_t open = text.find("[\""), close = text.find('"', open + 2);
        return open == std::string::npos || close == std::string::npos ? text : text.substr(open + 2, close - open - 2);
    }
    // The prime meridian in degrees.
    double Meridian(PJ* crs)
    {
        PJ* pm = Keep(proj_get_prime_meridian(m_ctx, crs));
        double longitude = 0, factor = 0;
        proj_prime_meridian_get_parameters(m_ctx, pm, &longitude, &factor, nullptr);
        return longitude * factor / kDeg;
    }

private:
    PJ_CONTEXT* m_ctx;
    std::vector<PJ*> m_objects;
};

// Degrees in one unit of an angle-unit code as the translators take them.
double ShippedDegreesPerUnit(int code)
{
    return QlUnit::AngleInDegrees(code);
}

TEST(ProjOracleShipped, GeographicSystemsHaveTheDatabasesUnitsAndEarthModels)
{
    const std::vector<int> ids = ShippedIds("vqm:GeoCoordSystems", "vqm:GeographicCoordinateSystem");
    ASSERT_FALSE(ids.empty());
    ShippedProj proj;
    for (int id : ids) {
        const QlGeoCoordSys geo(static_cast<tagGeoCoordSysType>(id));
        ASSERT_EQ(geo.GetTypeID(), id);
        PJ* crs = proj.Crs(id);
        ASSERT_TRUE(crs) << id;
        // The unit to the resolution of its code, and exactly as the
        // translators take it.
        EXPECT_NEAR(geo.GetUnit() - 1000000000, proj.AxisUnit(crs) * 1e8, 1.0) << id << " unit";
        EXPECT_NEAR(ShippedDegreesPerUnit(geo.GetUnit()) * kDeg, proj.AxisUnit(crs), 1e-15) << id << " unit";
        PJ* ellipsoid = proj.Keep(proj_get_ellipsoid(proj.Context(), crs));
        double a = 0, b = 0, inverse = 0;
        int computed = 0;
        ASSERT_TRUE(proj_ellipsoid_get_parameters(proj.Context(), ellipsoid, &a, &b, &computed, &inverse));
        const QlSpheroid& spheroid = geo.GetHorizonDatum().GetSpheroid();
        EXPECT_NEAR(spheroid.GetAxis(), a, 1e-6) << id << " axis";
        // The built-in WGS 1984 flattening is rounded to ten decimals.
        EXPECT_NEAR(spheroid.GetFlatten(), inverse == 0 ? 0.0 : 1 / inverse, 5e-11) << id << " flattening";
        EXPECT_NEAR(geo.GetPrimeMeridian().GetValue(), proj.Meridian(crs), 1e-8) << id << " prime meridian";
    }
}

// Largest difference to PROJ, in metres, by projection type. A Lambert cone
// given by secant parallels to twelve decimals is PROJ's cone of one
// parallel and a scale factor to 1.42e-8 m over France. The other types
// differ by the transverse series against PROJ's exact form and by the
// rounding of the built-in WGS 1984 flattening.
double ShippedTolerance(int projection)
{
    return projection == 43020 ? 1.5e-8 : 1e-3;
}

TEST(ProjOracleShipped, ProjectedSystemsProjectLikeTheDatabase)
{
    const std::vector<int> ids = ShippedIds("vqm:PrjCoordSystems", "vqm:ProjectionCoordinateSystem");
    ASSERT_FALSE(ids.empty());
    ShippedProj proj;
    for (int id : ids) {
        QlPrjCoordSys system(static_cast<tagPJCoordSysType>(id));
        ASSERT_EQ(system.GetTypeID(), id);
        PJ* crs = proj.Crs(id);
        ASSERT_TRUE(crs) << id;
        EXPECT_EQ(system.GetName().StdString(), proj.EsriName(crs)) << id;
        PJ* base = proj.Keep(proj_crs_get_geodetic_crs(proj.Context(), crs));
        PJ* raw = proj.Keep(proj_create_crs_to_crs_from_pj(proj.Context(), base, crs, nullptr, nullptr));
        ASSERT_TRUE(raw) << id;
        PJ* op = proj.Keep(proj_normalize_for_visualization(proj.Context(), raw));
        double west = 0, south = 0, east = 0, north = 0;
        ASSERT_TRUE(proj_get_area_of_use(proj.Context(), crs, &west, &south, &east, &north, nullptr)) << id;
        if (east < west)
            east += 360;  // an area across the antimeridian
        south = std::max(south, -80.0);
        north = std::min(north, 84.0);
        // Each side takes the point in its own angle unit from its own
        // prime meridian, and gives it in its own length unit.
        const QlGeoCoordSys& geo = system.GetGeoCoordSys();
        const double ourDegrees = ShippedDegreesPerUnit(geo.GetUnit()), ourMeridian = geo.GetPrimeMeridian().GetValue();
        const double projDegrees = proj.AxisUnit(base) / kDeg, projMeridian = proj.Meridian(base);
        const double ourMetres = system.GetUnit() / 10000.0, projMetres = proj.AxisUnit(crs);
        const double tolerance = ShippedTolerance(system.GetProjection().GetProjectionType());
        Worst worst;
        for (double fx : {0.0, 0.25, 0.5, 0.75, 1.0})
            for (double fy : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                const double lon = west + fx * (east - west), lat = south + fy * (north - south);
                QlPoint2D p((lon - ourMeridian) / ourDegrees, lat / ourDegrees);
                ASSERT_TRUE(system.Forward(&p, 1)) << id << " at " << lon << " " << lat;
                const PJ_COORD q =
                    proj_trans(op, PJ_FWD, proj_coord((lon - projMeridian) / projDegrees, lat / projDegrees, 0, 0));
                const double d = std::max(std::fabs(p.x * ourMetres - q.xy.x * projMetres),
                                          std::fabs(p.y * ourMetres - q.xy.y * projMetres));
                worst.Add(d);
                EXPECT_LE(d, tolerance) << id << " at " << lon << " " << lat << ": " << p.x << " " << p.y
                                        << " against " << q.xy.x << " " << q.xy.y;
            }
        std::printf("%-6d %-40s forward %.3g m\n", id, system.GetName().Cstr(), worst.value);
    }
}

}  // namespace
