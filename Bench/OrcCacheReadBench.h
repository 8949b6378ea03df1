// OrcEngineBench's cached-read rows, over the 10^5 lines of the cache rows
// (OrcCacheBench.h). Ours: QueryWithLibTileID of the whole dataset (tile
// 0) with the local-cache option, the cache pair built beforehand (not
// timed) and found current: the pair opened, every record walked and its
// line loaded from the cache (GetGeometry into one reused object), the
// recordset released. OGR (GDAL 3.6): the FlatGeobuf file of the same
// lines, written once beforehand, opened and every feature's geometry
// read. ReadRecordset: the same tile through the read recordset (the
// geometry-only query that the dataset runs without the option), every
// record walked and its geometry read. Each side checks the count and the
// sum of the lines' first x.
//
// Included by OrcEngineBench.cpp after OrcCacheBench.h.
#pragma once

#include "Geometry/QlGeoLine.h"
#include "OrcEngine/QlOrcCacheRecordset.h"

#include <cmath>

namespace {

enum class CacheReadSide { Ours, Ogr, ReadRecordset };

struct OrcCacheReadStore {
    bool ok = false;
    std::string reason;
    std::string fgb;
    double firstX = 0;
};

OrcCacheReadStore& OrcCacheRead()
{
    static OrcCacheReadStore r;
    if (r.ok || !r.reason.empty())
        return r;
    OrcCacheStore& c = OrcCache();
    if (!c.ok) {
        r.reason = c.reason;
        return r;
    }
    r.fgb = c.folder + "read.fgb";
    if (OgrCacheWrite(OrcServer().pg, r.fgb) != kOrcCacheLines) {
        r.reason = "OGR did not write every line";
        return r;
    }
    Qel::QlString path;
    if (!c.dataset->GetCacheFile(path, 0)) {
        r.reason = "the cache pair was not built";
        return r;
    }
    // The expected sum of the first x, from the file (quantised on our
    // side: within a step of 10^-5 a line).
    GDALDatasetH ds = GDALOpenEx(r.fgb.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) {
        r.reason = "OGR cannot open the file";
        return r;
    }
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
        if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
            r.firstX += OGR_G_GetX(g, 0);
        OGR_F_Destroy(f);
    }
    GDALClose(ds);
    r.ok = true;
    return r;
}

double FirstX(const Qel::QlGeometry* g)
{
    auto* line = dynamic_cast<const Qel::QlGeoParts*>(g);
    return line && line->GetPointCount() > 0 ? line->GetPoints(0)[0].x : NAN;
}

template <CacheReadSide Side>
void CacheRead(benchmark::State& state)
{
    OrcCacheReadStore& r = OrcCacheRead();
    if (!r.ok) {
        state.SkipWithError(r.reason.c_str());
        return;
    }
    OrcCacheStore& c = OrcCache();
    double sum = 0;
    long long count = 0;
    for (auto _ : state) {
        sum = 0;
        count = 0;
        if (Side == CacheReadSide::Ogr) {
            GDALDatasetH ds = GDALOpenEx(r.fgb.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
            if (!ds) {
                state.SkipWithError("OGR cannot open the file");
                return;
            }
            OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
            OGR_L_ResetReading(layer);
            while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
                if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
                    sum += OGR_G_GetX(g, 0);
                    ++count;
                }
                OGR_F_Destroy(f);
            }
            GDALClose(ds);
        } else {
            Qel::QlArray<Qel::QlString> fields;
            Qel::QlRecordset* rs = nullptr;
            c.dataset->SetFlag(0x80, Side == CacheReadSide::Ours);
            if (Side == CacheReadSide::Ours) {
                rs = c.dataset->QueryWithLibTileID(0, fields, 0);
            } else {
                Qel::QlQueryDef query;
                query.m_nOptions = Qel::QlQueryDef::Geometry;
                query.m_nCursorType = Qel::QlQueryDef::OpenStatic;
                rs = c.dataset->Query(query);
                if (!rs) {
                    auto* read = new Qel::QlOrcRecordset(c.dataset);
                    if (read->Create(query))
                        rs = read;
                    else
                        delete read;
                }
            }
            if (!rs) {
                state.SkipWithError("no recordset");
                return;
            }
            Qel::QlGeometry* g = nullptr;
            for (bool more = !rs->IsEOF(); more; more = rs->MoveNext() && !rs->IsEOF()) {
                if (!rs->GetGeometry(g))
                    continue;
                sum += FirstX(g);
                ++count;
            }
            delete g;
            if (!c.dataset->ReleaseRecordset(rs))
                delete rs;
        }
        if (count != kOrcCacheLines || !(std::fabs(sum - r.firstX) <= 1e-5 * kOrcCacheLines)) {
            state.SkipWithError("not every line was read as stored");
            return;
        }
    }
    state.counters["firstx"] = sum;
    state.SetItemsProcessed(state.iterations() * kOrcCacheLines);
}

}  // namespace

BENCHMARK(CacheRead<CacheReadSide::Ours>)
    ->Name("CacheRead/Ours")
    ->Arg(kOrcCacheLines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(CacheRead<CacheReadSide::Ogr>)
    ->Name("CacheRead/Ogr")
    ->Arg(kOrcCacheLines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(CacheRead<CacheReadSide::ReadRecordset>)
    ->Name("CacheRead/ReadRecordset")
    ->Arg(kOrcCacheLines)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
