// GEOS writing a geometry as WKB and reading it back, the anchor of the
// benchmarks of stored geometries: the loops time the C API's writer and
// reader and give the WKB size. dimension 3 writes the z of the coordinates
// too.
#pragma once

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cstddef>

inline GEOSWKBWriter* GeosWkbWriter(GEOSContextHandle_t h, int dimension)
{
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(h);
    GEOSWKBWriter_setOutputDimension_r(h, writer, dimension);
    return writer;
}

inline size_t GeosWkbWriting(benchmark::State& state, GEOSContextHandle_t h, const GEOSGeometry* geometry,
                             int dimension = 2)
{
    GEOSWKBWriter* writer = GeosWkbWriter(h, dimension);
    size_t size = 0;
    for (auto _ : state) {
        unsigned char* wkb = GEOSWKBWriter_write_r(h, writer, geometry, &size);
        benchmark::DoNotOptimize(wkb);
        GEOSFree_r(h, wkb);
    }
    GEOSWKBWriter_destroy_r(h, writer);
    return size;
}

inline size_t GeosWkbReading(benchmark::State& state, GEOSContextHandle_t h, const GEOSGeometry* geometry,
                             int dimension = 2)
{
    GEOSWKBWriter* writer = GeosWkbWriter(h, dimension);
    size_t size = 0;
    unsigned char* wkb = GEOSWKBWriter_write_r(h, writer, geometry, &size);
    GEOSWKBReader* reader = GEOSWKBReader_create_r(h);
    for (auto _ : state) {
        GEOSGeometry* g = GEOSWKBReader_read_r(h, reader, wkb, size);
        benchmark::DoNotOptimize(g);
        GEOSGeom_destroy_r(h, g);
    }
    GEOSWKBReader_destroy_r(h, reader);
    GEOSFree_r(h, wkb);
    GEOSWKBWriter_destroy_r(h, writer);
    return size;
}
