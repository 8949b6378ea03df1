// OrcEngineBench's cache rows: a line dataset of 10^5 lines of 8 vertices
// in the bench's database, carried to a local file with a spatial index.
// Ours: GetCacheFile of the whole dataset (tile 0): the rows fetched in
// arrays, each geometry loaded and saved again with the dataset's codec
// into the ".ktg" file, one quantised bounds entry a line into the ".ktx"
// (the files removed between iterations, not timed). OGR (GDAL 3.6): the
// same rows read by a binary cursor of libpq (the identifier and the same
// lines as WKB in a column beside), each line made from its WKB and written
// with its identifier as a feature of a FlatGeobuf layer with its spatial
// index (SPATIAL_INDEX=YES: packed Hilbert R-tree). Both check what they
// wrote: the record count and the index size, the layer's feature count.
//
// Included by OrcEngineBench.cpp after its server and data source.
#pragma once

#include "Base/QlMemoryStream.h"
#include "Geometry/QlGeoLine.h"

#include <gdal.h>
#include <ogr_api.h>

#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kOrcCacheLines = 100000;
const int kOrcCacheVertices = 8;

struct OrcCacheStore {
    bool ok = false;
    std::string reason;
    std::string folder;
    Qel::QlOrcDatasetVector* dataset = nullptr;
};

void OrcCacheHex(std::string& out, const unsigned char* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
}

OrcCacheStore& OrcCache()
{
    static OrcCacheStore c;
    if (c.ok || !c.reason.empty())
        return c;
    OrcWalkStore& w = OrcWalk();
    OrcBenchServer& s = OrcServer();
    if (!w.ok) {
        c.reason = w.reason;
        return c;
    }
    char folder[] = "/tmp/orccachebenchXXXXXX";
    if (!mkdtemp(folder)) {
        c.reason = "no folder";
        return c;
    }
    c.folder = std::string(folder) + "/";
    w.source.SetCacheFolder(c.folder.c_str());
    Qel::QlDatasetVectorInfo info;
    info.m_strName = "CacheLines";
    info.m_nType = static_cast<Qel::QlDataset::DatasetType>(3);
    c.dataset = static_cast<Qel::QlOrcDatasetVector*>(w.source.CreateDatasetVector(info));
    if (!c.dataset || !OrcBenchExec(s.pg, "set role orcbench") ||
        !OrcBenchExec(s.pg, "alter table orcbench.cachelines add wkb bytea")) {
        c.reason = std::string("no dataset: ") + PQerrorMessage(s.pg);
        return c;
    }
    // The lines: random walks of 8 vertices over a 10000 x 10000 tile.
    std::mt19937 random(153);
    std::uniform_real_distribution<double> start(0, 9900), step(-50, 50);
    PGresult* r = PQexec(s.pg, "copy orcbench.cachelines (vnid, vnsdriw, vnsdrin, vnsdrie, vnsdris, vngeometry, wkb) "
                               "from stdin");
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    int largest = 0;
    std::string text;
    for (int id = 1; ok && id <= kOrcCacheLines; ++id) {
        Qel::QlPoint2D points[kOrcCacheVertices];
        double x = start(random), y = start(random);
        double w0 = x, e0 = x, s0 = y, n0 = y;
        for (auto& p : points) {
            p = Qel::QlPoint2D(x, y);
            w0 = std::min(w0, x), e0 = std::max(e0, x), s0 = std::min(s0, y), n0 = std::max(n0, y);
            x = std::clamp(x + step(random), 0.0, 10000.0);
            y = std::clamp(y + step(random), 0.0, 10000.0);
        }
        Qel::QlGeoLine line;
        line.Make(points, kOrcCacheVertices);
        Qel::QlMemoryStream stored;
        stored.Open(Qel::QlStreamStore, 256);
        line.Save(stored, Qel::QlDataCodec::encRaw, true);
        const size_t size = stored.GetPosition();
        largest = std::max(largest, static_cast<int>(size));
        unsigned char wkb[9 + 16 * kOrcCacheVertices];
        wkb[0] = 1;
        const uint32_t kind = 2, count = kOrcCacheVertices;
        std::memcpy(wkb + 1, &kind, 4);
        std::memcpy(wkb + 5, &count, 4);
        for (int k = 0; k < kOrcCacheVertices; ++k) {
            std::memcpy(wkb + 9 + 16 * k, &points[k].x, 8);
            std::memcpy(wkb + 17 + 16 * k, &points[k].y, 8);
        }
        char head[200];
        std::snprintf(head, sizeof head, "%d\t%.17g\t%.17g\t%.17g\t%.17g\t\\\\x", id, w0, n0, e0, s0);
        text += head;
        OrcCacheHex(text, stored.GetData(), size);
        text += "\t\\\\x";
        OrcCacheHex(text, wkb, sizeof wkb);
        text += "\n";
        stored.Close();
        if (text.size() > (1 << 20) || id == kOrcCacheLines) {
            ok = PQputCopyData(s.pg, text.data(), static_cast<int>(text.size())) == 1;
            text.clear();
        }
    }
    ok = ok && PQputCopyEnd(s.pg, nullptr) == 1;
    r = PQgetResult(s.pg);
    ok = ok && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    while ((r = PQgetResult(s.pg)))
        PQclear(r);
    ok = ok &&
         OrcBenchExec(s.pg, "update orcbench.VnRegister set VnRecordCount = " + std::to_string(kOrcCacheLines) +
                                ", VnDtVersion = 1, VnLeft = 0, VnTop = 10000, VnRight = 10000, VnBottom = 0 where "
                                "VnDatasetID = " + std::to_string(c.dataset->GetID())) &&
         OrcBenchExec(s.pg, "reset role") && OrcBenchExec(s.pg, "vacuum analyze orcbench.cachelines");
    if (!ok || !c.dataset->RefreshInfo() || !c.dataset->SetMaxGeoSize(largest)) {
        c.reason = std::string("no lines: ") + PQerrorMessage(s.pg);
        return c;
    }
    GDALAllRegister();
    c.ok = true;
    return c;
}

long long OrcCacheFileSize(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// OGR's side: the lines as WKB through a binary cursor into a FlatGeobuf
// layer with its spatial index; the features written.
long long OgrCacheWrite(PGconn* pg, const std::string& path)
{
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("FlatGeobuf"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!ds)
        return -1;
    const char* options[] = {"SPATIAL_INDEX=YES", nullptr};
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "lines", nullptr, wkbLineString, const_cast<char**>(options));
    OGRFieldDefnH field = OGR_Fld_Create("vnid", OFTInteger);
    OGR_L_CreateField(layer, field, 1);
    OGR_Fld_Destroy(field);
    long long written = 0;
    if (OrcBenchExec(pg, "begin") &&
        OrcBenchExec(pg, "declare orc_cache binary no scroll cursor for select vnid, wkb from orcbench.cachelines "
                         "order by vnid")) {
        for (;;) {
            PGresult* r = PQexec(pg, "fetch 8192 from orc_cache");
            if (PQresultStatus(r) != PGRES_TUPLES_OK) {
                PQclear(r);
                written = -1;
                break;
            }
            const int n = PQntuples(r);
            for (int i = 0; i < n; ++i) {
                OGRGeometryH g = nullptr;
                if (OGR_G_CreateFromWkb(PQgetvalue(r, i, 1), nullptr, &g, PQgetlength(r, i, 1)) != OGRERR_NONE)
                    continue;
                OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
                OGR_F_SetFieldInteger(feature, 0, static_cast<int>(OrcBenchRead32(PQgetvalue(r, i, 0))));
                OGR_F_SetGeometryDirectly(feature, g);
                written += OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
                OGR_F_Destroy(feature);
            }
            PQclear(r);
            if (n < 8192)
                break;
        }
        OrcBenchExec(pg, "close orc_cache");
    }
    OrcBenchExec(pg, "commit");
    GDALClose(ds);
    return written;
}

template <bool Ogr>
void CacheBuild(benchmark::State& state)
{
    OrcCacheStore& c = OrcCache();
    if (!c.ok) {
        state.SkipWithError(c.reason.c_str());
        return;
    }
    OrcBenchServer& s = OrcServer();
    const std::string base = c.folder + "lines";
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* ext : {".fgb", ".ktg", ".ktx"})
            std::remove((base + ext).c_str());
        Qel::QlString path;
        state.ResumeTiming();
        if (Ogr) {
            if (OgrCacheWrite(s.pg, base + ".fgb") != kOrcCacheLines) {
                state.SkipWithError("OGR did not write every line");
                return;
            }
        } else {
            if (!c.dataset->GetCacheFile(path, 0)) {
                state.SkipWithError("the cache pair was not built");
                return;
            }
            state.PauseTiming();
            const std::string cache = path.Cstr();
            const std::string index = cache.substr(0, cache.size() - 4) + ".ktx";
            const bool whole = OrcCacheFileSize(index) == 512 + 24LL * kOrcCacheLines &&
                               OrcCacheFileSize(cache) > 1024 + 8LL * kOrcCacheLines;
            std::remove(cache.c_str());
            std::remove(index.c_str());
            state.ResumeTiming();
            if (!whole) {
                state.SkipWithError("the cache pair misses lines");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kOrcCacheLines);
}

}  // namespace

BENCHMARK(CacheBuild<false>)->Name("CacheBuild/Ours")->Arg(kOrcCacheLines)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CacheBuild<true>)->Name("CacheBuild/Ogr")->Arg(kOrcCacheLines)->Unit(benchmark::kMillisecond)->Iterations(5);
