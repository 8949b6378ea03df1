// The countries of TopoBenchData.h's country borders as region features
// for the overlay benchmarks: each read through OGR, made valid by
// GEOSMakeValid and cut free of the countries before it, so that the layer
// is a partition for both sides (without GDAL, npm or network, Countries
// answers false and says why); the lattices of squares they are overlaid
// with.
#pragma once

#include <geos_c.h>

#include <string>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Geometry/QlGeoRegion.h"
#include "GeosContext.h"
#include "TopoBenchData.h"

namespace CountryRegions {

using Ring = std::vector<Qel::QlPoint2D>;
// A polygon: its exterior ring, then its holes; a feature: its polygons.
using Polygon = std::vector<Ring>;
using Feature = std::vector<Polygon>;
using Layer = std::vector<Feature>;

inline void CollectIndex(void* item, void* userdata)
{
    static_cast<std::vector<size_t>*>(userdata)->push_back(reinterpret_cast<size_t>(item));
}

// The GEOS polygon or multipolygon of a feature.
inline GEOSGeometry* ToGeos(const GeosContext& geos, const Feature& feature)
{
    std::vector<GEOSGeometry*> parts;
    for (const Polygon& polygon : feature) {
        std::vector<GEOSGeometry*> holes;
        for (size_t k = 1; k < polygon.size(); ++k)
            holes.push_back(GEOSGeom_createLinearRing_r(geos.h(), geos.Sequence(polygon[k])));
        parts.push_back(GEOSGeom_createPolygon_r(geos.h(),
                                                 GEOSGeom_createLinearRing_r(geos.h(), geos.Sequence(polygon[0])),
                                                 holes.data(), unsigned(holes.size())));
    }
    return parts.size() == 1
               ? parts[0]
               : GEOSGeom_createCollection_r(geos.h(), GEOS_MULTIPOLYGON, parts.data(), unsigned(parts.size()));
}

// The region of a feature: every ring of its polygons as one part.
inline void ToRegion(const Feature& feature, Qel::QlGeoRegion& region)
{
    std::vector<Qel::QlPoint2D> points;
    std::vector<int> counts;
    for (const Polygon& polygon : feature)
        for (const Ring& ring : polygon) {
            points.insert(points.end(), ring.begin(), ring.end());
            counts.push_back(int(ring.size()));
        }
    region.Make(points.data(), counts.data(), int(counts.size()));
}

// The polygons of a valid GEOS geometry.
inline void Polygons(GEOSContextHandle_t h, const GEOSGeometry* g, Feature& feature)
{
    const int type = GEOSGeomTypeId_r(h, g);
    if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i)
            Polygons(h, GEOSGetGeometryN_r(h, g, i), feature);
        return;
    }
    if (type != GEOS_POLYGON || GEOSisEmpty_r(h, g))
        return;
    auto ring = [&](const GEOSGeometry* r) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, r);
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(h, seq, &n);
        Ring points(n);
        for (unsigned i = 0; i < n; ++i)
            GEOSCoordSeq_getXY_r(h, seq, i, &points[i].x, &points[i].y);
        return points;
    };
    Polygon polygon;
    polygon.push_back(ring(GEOSGetExteriorRing_r(h, g)));
    for (int i = 0; i < GEOSGetNumInteriorRings_r(h, g); ++i)
        polygon.push_back(ring(GEOSGetInteriorRingN_r(h, g, i)));
    feature.push_back(std::move(polygon));
}

// The countries, each made valid and cut free of the countries before it;
// false with the reason in why.
inline bool Countries(Layer& countries, std::string& why)
{
    TopoBenchData::Lines rings;
    if (!TopoBenchData::CountryBorders(rings, why))
        return false;
#if !defined(QL_TOPO_BENCH_OGR)
    return false;
#else
    const std::string file = TopoBenchData::ProgramFolder() + "/topo-bench-data/package/map.geo.json";
    OGRDataSourceH source = OGROpen(file.c_str(), 0, nullptr);
    if (!source) {
        why = "OGR cannot open " + file;
        return false;
    }
    GeosContext geos;
    std::vector<unsigned char> wkb;
    std::vector<GEOSGeometry*> valid;
    for (int l = 0; l < OGR_DS_GetLayerCount(source); ++l) {
        OGRLayerH layer = OGR_DS_GetLayer(source, l);
        OGR_L_ResetReading(layer);
        for (OGRFeatureH f; (f = OGR_L_GetNextFeature(layer)) != nullptr; OGR_F_Destroy(f)) {
            OGRGeometryH g = OGR_F_GetGeometryRef(f);
            if (!g)
                continue;
            wkb.resize(size_t(OGR_G_WkbSize(g)));
            OGR_G_ExportToWkb(g, wkbNDR, wkb.data());
            GEOSGeometry* read = GEOSGeomFromWKB_buf_r(geos.h(), wkb.data(), wkb.size());
            if (GEOSGeometry* made = read ? GEOSMakeValid_r(geos.h(), read) : nullptr)
                valid.push_back(made);
            GEOSGeom_destroy_r(geos.h(), read);
        }
    }
    OGR_DS_Destroy(source);
    // Neighbours overlap a little: each country gives up what it shares with
    // those before it, so that the layer is a partition for both sides.
    GEOSSTRtree* tree = GEOSSTRtree_create_r(geos.h(), 10);
    for (size_t i = 0; i < valid.size(); ++i)
        GEOSSTRtree_insert_r(geos.h(), tree, valid[i], reinterpret_cast<void*>(i));
    std::vector<size_t> candidates;
    for (size_t i = 0; i < valid.size(); ++i) {
        candidates.clear();
        GEOSSTRtree_query_r(geos.h(), tree, valid[i], CollectIndex, &candidates);
        std::vector<GEOSGeometry*> before;
        for (size_t k : candidates)
            if (k < i)
                before.push_back(GEOSGeom_clone_r(geos.h(), valid[k]));
        GEOSGeometry* own = nullptr;
        if (before.empty()) {
            own = GEOSGeom_clone_r(geos.h(), valid[i]);
        } else {
            GEOSGeometry* all = GEOSGeom_createCollection_r(geos.h(), GEOS_GEOMETRYCOLLECTION, before.data(),
                                                            unsigned(before.size()));
            GEOSGeometry* merged = GEOSUnaryUnion_r(geos.h(), all);
            own = merged ? GEOSDifference_r(geos.h(), valid[i], merged) : nullptr;
            GEOSGeom_destroy_r(geos.h(), merged);
            GEOSGeom_destroy_r(geos.h(), all);
        }
        Feature feature;
        if (own)
            Polygons(geos.h(), own, feature);
        if (!feature.empty())
            countries.push_back(std::move(feature));
        GEOSGeom_destroy_r(geos.h(), own);
    }
    GEOSSTRtree_destroy_r(geos.h(), tree);
    for (GEOSGeometry* g : valid)
        GEOSGeom_destroy_r(geos.h(), g);
    if (countries.empty()) {
        why = "no countries in " + file;
        return false;
    }
    return true;
#endif
}

// The countries, read once; empty with the reason in why when they cannot
// be read.
inline const Layer& CachedCountries(std::string& why)
{
    static Layer countries;
    static std::string countriesWhy;
    if (countries.empty() && countriesWhy.empty() && !Countries(countries, countriesWhy) && countriesWhy.empty())
        countriesWhy = "the countries cannot be read";
    why = countriesWhy;
    return countries;
}

// cols x rows squares of side from (x0, y0), closed rings.
inline Layer Squares(int cols, int rows, double x0, double y0, double side)
{
    Layer layer;
    layer.reserve(size_t(cols) * size_t(rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double x = x0 + c * side, y = y0 + r * side;
            layer.push_back({{{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}}}});
        }
    return layer;
}

}  // namespace CountryRegions
