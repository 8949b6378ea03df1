// GDAL doing what rectification by control points does, for the oracle
// tests and the benchmark: the GCP transformer fitted on the same control
// points (origin as pixel and line, target as X and Y), and GDALWarp with
// nearest resampling of an 8-bit raster through that transformer's inverse
// into the target grid of the same size.
#pragma once

#include <gdal.h>
#include <gdal_alg.h>
#include <cpl_conv.h>
#include <gdalwarper.h>

#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"

struct GdalRectifyGcps {
    std::vector<GDAL_GCP> gcps;
    GdalRectifyGcps(const std::vector<Qel::QlPoint2D>& origin, const std::vector<Qel::QlPoint2D>& target)
    {
        gcps.resize(origin.size());
        for (size_t i = 0; i < origin.size(); ++i) {
            GDAL_GCP& g = gcps[i];
            g.pszId = const_cast<char*>("");
            g.pszInfo = const_cast<char*>("");
            g.dfGCPPixel = origin[i].x;
            g.dfGCPLine = origin[i].y;
            g.dfGCPX = target[i].x;
            g.dfGCPY = target[i].y;
            g.dfGCPZ = 0;
        }
    }
    // Origin coordinates to target coordinates; null when GDAL refuses.
    void* Transformer(int order) const { return GDALCreateGCPTransformer(int(gcps.size()), gcps.data(), order, FALSE); }
};

// Destination pixels to source pixels through the inverse GCP fit, and back.
struct GdalRectifyChain {
    void* gcp = nullptr;
    Qel::QlRect2D source, target;
    int width = 0, height = 0;

    static int Transform(void* arg, int dstToSrc, int count, double* x, double* y, double* z, int* ok)
    {
        const auto& c = *static_cast<const GdalRectifyChain*>(arg);
        const double sw = (c.source.right - c.source.left) / c.width, sh = (c.source.top - c.source.bottom) / c.height;
        const double tw = (c.target.right - c.target.left) / c.width, th = (c.target.top - c.target.bottom) / c.height;
        if (dstToSrc) {
            for (int i = 0; i < count; ++i) {
                x[i] = c.target.left + x[i] * tw;
                y[i] = c.target.top - y[i] * th;
            }
            GDALGCPTransform(c.gcp, TRUE, count, x, y, z, ok);
            for (int i = 0; i < count; ++i) {
                x[i] = (x[i] - c.source.left) / sw;
                y[i] = (c.source.top - y[i]) / sh;
            }
        } else {
            for (int i = 0; i < count; ++i) {
                x[i] = c.source.left + x[i] * sw;
                y[i] = c.source.top - y[i] * sh;
            }
            GDALGCPTransform(c.gcp, FALSE, count, x, y, z, ok);
            for (int i = 0; i < count; ++i) {
                x[i] = (x[i] - c.target.left) / tw;
                y[i] = (c.target.top - y[i]) / th;
            }
        }
        return TRUE;
    }
};

// The 8-bit raster pixels (width x height, rows from the top) warped into
// the target grid of the same size; the pixels with no source keep fill.
inline bool GdalRectifyWarp(const std::vector<unsigned char>& pixels, int width, int height,
                            const Qel::QlRect2D& source, const Qel::QlRect2D& target, const GdalRectifyGcps& gcps,
                            int order, unsigned char fill, std::vector<unsigned char>& out)
{
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH src = GDALCreate(mem, "", width, height, 1, GDT_Byte, nullptr);
    GDALDatasetH dst = GDALCreate(mem, "", width, height, 1, GDT_Byte, nullptr);
    if (!src || !dst)
        return false;
    bool ok = GDALRasterIO(GDALGetRasterBand(src, 1), GF_Write, 0, 0, width, height,
                           const_cast<unsigned char*>(pixels.data()), width, height, GDT_Byte, 0, 0) == CE_None;
    GDALFillRaster(GDALGetRasterBand(dst, 1), fill, 0);
    GdalRectifyChain chain;
    chain.gcp = gcps.Transformer(order);
    chain.source = source;
    chain.target = target;
    chain.width = width;
    chain.height = height;
    ok = ok && chain.gcp;
    if (ok) {
        GDALWarpOptions* options = GDALCreateWarpOptions();
        options->hSrcDS = src;
        options->hDstDS = dst;
        options->nBandCount = 1;
        options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
        options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
        options->panSrcBands[0] = options->panDstBands[0] = 1;
        options->eResampleAlg = GRA_NearestNeighbour;
        options->pfnTransformer = &GdalRectifyChain::Transform;
        options->pTransformerArg = &chain;
        GDALWarpOperationH op = GDALCreateWarpOperation(options);
        ok = op && GDALChunkAndWarpImage(op, 0, 0, width, height) == CE_None;
        if (op)
            GDALDestroyWarpOperation(op);
        GDALDestroyWarpOptions(options);
        GDALDestroyGCPTransformer(chain.gcp);
    }
    out.assign(size_t(width) * height, 0);
    ok = ok && GDALRasterIO(GDALGetRasterBand(dst, 1), GF_Read, 0, 0, width, height, out.data(), width, height,
                            GDT_Byte, 0, 0) == CE_None;
    GDALClose(src);
    GDALClose(dst);
    return ok;
}
