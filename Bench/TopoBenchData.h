// Inputs shared by the topology benchmarks, as point lists:
//  Lattice        n horizontal and n vertical lines across an n x n lattice
//                 (every inner lattice point a crossing);
//  SegmentSoup    random two-point segments with integer ends, short enough
//                 that crossings grow with the count, not its square;
//  Scaled         the same lines scaled (data in degrees);
//  Segments       every line cut into its two-point segments (shared
//                 borders then repeat as two-point lines);
//  CountryBorders every ring of the npm package
//                 @geo-maps/countries-land-10km as a closed line (about 2800
//                 rings, 71000 vertices, in degrees), fetched at run time
//                 with `npm pack` into the build tree beside the program and
//                 read through OGR's GeoJSON driver. The data are never
//                 committed (their licence is ODbL). Only where the program
//                 defines QL_TOPO_BENCH_OGR and links GDAL; otherwise, and
//                 without npm or network, it answers false and says why.
// WriteLines writes lines into a vector dataset through one recordset.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Algorithm/QlPoint2D.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"

#if defined(QL_TOPO_BENCH_OGR)
#include <ogr_api.h>
#endif

namespace TopoBenchData {

using Polyline = std::vector<Qel::QlPoint2D>;
using Lines = std::vector<Polyline>;

// n horizontal lines y = 0.5 .. n - 0.5 and n vertical ones, from 0 to n.
inline Lines Lattice(int n)
{
    Lines lines;
    for (int i = 0; i < n; ++i)
        lines.push_back({{0, i + 0.5}, {double(n), i + 0.5}});
    for (int i = 0; i < n; ++i)
        lines.push_back({{i + 0.5, 0}, {i + 0.5, double(n)}});
    return lines;
}

// count segments with integer ends in a square of side sqrt(count) * 8,
// each at most 12 units a side; repeats and collinear overlaps occur.
inline Lines SegmentSoup(int count, unsigned seed = 7)
{
    const int extent = int(std::sqrt(double(count)) * 8);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> start(0, extent), step(-12, 12);
    Lines lines;
    while (int(lines.size()) < count) {
        const int x = start(random), y = start(random);
        const int dx = step(random), dy = step(random);
        if (dx == 0 && dy == 0)
            continue;
        lines.push_back({{double(x), double(y)}, {double(x + dx), double(y + dy)}});
    }
    return lines;
}

inline Lines Scaled(const Lines& lines, double factor)
{
    Lines out = lines;
    for (Polyline& line : out)
        for (Qel::QlPoint2D& p : line)
            p = Qel::QlPoint2D(p.x * factor, p.y * factor);
    return out;
}

inline Lines Segments(const Lines& lines)
{
    Lines out;
    for (const Polyline& line : lines)
        for (size_t i = 1; i < line.size(); ++i)
            if (!(line[i - 1] == line[i]))
                out.push_back({line[i - 1], line[i]});
    return out;
}

inline size_t VertexCount(const Lines& lines)
{
    size_t n = 0;
    for (const Polyline& line : lines)
        n += line.size();
    return n;
}

// Writes the lines; the number written.
inline int WriteLines(Qel::QlDatasetVector& dataset, const Lines& lines)
{
    Qel::QlRecordset* rs = dataset.Query(Qel::QlQueryDef());
    if (!rs)
        return 0;
    int written = 0;
    Qel::QlGeoLine line;
    for (const Polyline& points : lines) {
        if (!line.Make(points.data(), int(points.size())))
            continue;
        if (rs->AddNew(&line, 0) != -1 && rs->Update() > 0)
            ++written;
    }
    dataset.ReleaseRecordset(rs);
    return written;
}

// The folder of the running program.
inline std::string ProgramFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

// The rings of the country borders; false with the reason in why.
inline bool CountryBorders(Lines& rings, std::string& why)
{
    rings.clear();
#if !defined(QL_TOPO_BENCH_OGR)
    why = "built without GDAL";
    return false;
#else
    const std::string folder = ProgramFolder() + "/topo-bench-data";
    const std::string file = folder + "/package/map.geo.json";
    if (::access(file.c_str(), R_OK) != 0) {
        const std::string fetch = "mkdir -p '" + folder + "' && cd '" + folder +
                                  "' && npm pack --silent @geo-maps/countries-land-10km@0.6.0 > pack.txt 2>/dev/null"
                                  " && tar -xzf \"$(tail -n 1 pack.txt)\"";
        if (std::system(fetch.c_str()) != 0 || ::access(file.c_str(), R_OK) != 0) {
            why = "npm pack @geo-maps/countries-land-10km failed (no npm or no network)";
            return false;
        }
    }
    OGRRegisterAll();
    OGRDataSourceH source = OGROpen(file.c_str(), 0, nullptr);
    if (!source) {
        why = "OGR cannot open " + file;
        return false;
    }
    std::vector<OGRGeometryH> stack;
    for (int l = 0; l < OGR_DS_GetLayerCount(source); ++l) {
        OGRLayerH layer = OGR_DS_GetLayer(source, l);
        OGR_L_ResetReading(layer);
        for (OGRFeatureH feature; (feature = OGR_L_GetNextFeature(layer)) != nullptr; OGR_F_Destroy(feature)) {
            stack.assign(1, OGR_F_GetGeometryRef(feature));
            while (!stack.empty()) {
                OGRGeometryH g = stack.back();
                stack.pop_back();
                if (!g)
                    continue;
                const int parts = OGR_G_GetGeometryCount(g);
                if (parts > 0) {
                    for (int i = parts - 1; i >= 0; --i)
                        stack.push_back(OGR_G_GetGeometryRef(g, i));
                    continue;
                }
                const int n = OGR_G_GetPointCount(g);
                if (n < 4)
                    continue;
                Polyline ring;
                for (int i = 0; i < n; ++i)
                    ring.emplace_back(OGR_G_GetX(g, i), OGR_G_GetY(g, i));
                rings.push_back(std::move(ring));
            }
        }
    }
    OGR_DS_Destroy(source);
    if (rings.empty()) {
        why = "no rings in " + file;
        return false;
    }
    return true;
#endif
}

}  // namespace TopoBenchData
