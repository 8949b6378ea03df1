// A 24-bit image of n x n pixels read and written as BMP, PNG and JPEG
// through the raster parsers, beside GDAL's BMP, PNG and JPEG drivers doing
// the same work on the same files: GDALOpen and a RasterIO of the whole
// image into rows of blue, green, red, and GDALCreateCopy from an image in
// memory. Both sides write with the same settings (PNG compression level 2,
// JPEG quality 100). Reads compare the pixels of both sides (the mean
// difference for JPEG); the files written are read back and compared once
// per row (JPEG within a mean of 8 levels: the image is noisy and its
// colours are subsampled).
#include "BenchRatio.h"

#include <cpl_string.h>
#include <gdal.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileParser/QlFileRasterBmp.h"
#include "FileParser/QlFileRasterJPG.h"
#include "FileParser/QlFileRasterPng.h"
#include "Geometry/QlImgScanline.h"

using namespace Qel;

namespace {

// The values index kGdalDriver and kExt, so the three lists have to keep the same order.
enum RasterBenchFormat { BenchBmp = 0, BenchPng = 1, BenchJpeg = 2 };
const char* const kGdalDriver[] = {"BMP", "PNG", "JPEG"};
const char* const kExt[] = {".bmp", ".png", ".jpg"};

// Makes the folder on the first call and answers the same name from then on.
const std::string& BenchDir()
{
    static std::string dir;
    if (dir.empty()) {
        GDALAllRegister();
        std::string pattern = (std::filesystem::temp_directory_path() / "rasterbenchXXXXXX").string();
        // mkdtemp writes the final name into the string's own buffer; dir takes it over only on
        // success.
        if (mkdtemp(pattern.data()))
            dir = pattern;
        // Registered after dir was constructed, so the handler runs before the string is destroyed
        // and can still read the name.
        std::atexit([] { std::filesystem::remove_all(dir); });
    }
    return dir;
}

// The image, rows of blue, green, red: smooth with some noise, as a photo.
const std::vector<unsigned char>& BenchImage(int n)
{
    // One image per size. References into a std::map stay valid when other sizes are added, so
    // callers may hold on to the result.
    static std::map<int, std::vector<unsigned char>> images;
    std::vector<unsigned char>& image = images[n];
    if (image.empty()) {
        image.resize(static_cast<size_t>(n) * n * 3);
        // The fixed seed gives the same noise in every run, so the file sizes and the timings can
        // be compared between runs.
        unsigned int seed = 12345;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (int k = 0; k < 3; ++k) {
                    // Relies on unsigned arithmetic wrapping at 32 bits, which is well defined.
                    seed = seed * 1103515245u + 12345u;
                    // A slope below 200 plus noise below 16 gives at most 214, so the cast to a
                    // byte loses nothing. At x = 160, y = 80, k = 1 the slope is 20 + 8 = 28 and
                    // the value lies between 28 and 43.
                    const int v = (x * (k + 1) / 16 + y / (k + 8)) % 200 + static_cast<int>((seed >> 16) % 16);
                    image[(static_cast<size_t>(y) * n + x) * 3 + k] = static_cast<unsigned char>(v);
                }
    }
    return image;
}

// Loads the image into a GDAL dataset in memory, the source that GDALCreateCopy needs; null if the
// pixels cannot be written.
GDALDatasetH BenchMemDataset(int n)
{
    GDALAllRegister();
    const std::vector<unsigned char>& image = BenchImage(n);
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", n, n, 3, GDT_Byte, nullptr);
    int bands[3] = {3, 2, 1};  // red, green, blue from blue, green, red
    // The const_cast is there because RasterIO takes one pointer type for both directions; with
    // GF_Write it reads from the buffer.
    if (GDALDatasetRasterIO(mem, GF_Write, 0, 0, n, n, const_cast<unsigned char*>(image.data()), n, n, GDT_Byte, 3,
                            bands, 3, 3 * n, 1) != CE_None) {
        GDALClose(mem);
        return nullptr;
    }
    return mem;
}

// The caller frees the list with CSLDestroy, which also accepts the null returned for BMP.
char** BenchGdalOptions(int format)
{
    if (format == BenchPng)
        return CSLSetNameValue(nullptr, "ZLEVEL", "2");
    if (format == BenchJpeg)
        return CSLSetNameValue(nullptr, "QUALITY", "100");
    return nullptr;
}

// Keeps one memory dataset per size. The first call for a size builds it, which is why WriteRow
// makes a call before its loop.
bool GdalWrite(int format, int n, const std::string& path)
{
    static std::map<int, GDALDatasetH> mems;
    GDALDatasetH& mem = mems[n];
    if (!mem)
        mem = BenchMemDataset(n);
    char** options = BenchGdalOptions(format);
    GDALDatasetH out =
        GDALCreateCopy(GDALGetDriverByName(kGdalDriver[format]), path.c_str(), mem, FALSE, options, nullptr, nullptr);
    CSLDestroy(options);
    if (!out)
        return false;
    // GDALClose completes the file, so it counts as part of the write.
    GDALClose(out);
    return true;
}

bool OursWrite(int format, int n, const std::string& path)
{
    std::unique_ptr<QlFileParseRaster> writer;
    if (format == BenchBmp)
        writer = std::make_unique<QlFileRasterBmp>();
    else if (format == BenchPng)
        writer = std::make_unique<QlFileRasterPng>();
    else
        writer = std::make_unique<QlFileRasterJPG>();
    // Size and format are set before the file is opened; no later call here passes them on.
    writer->SetWidth(n);
    writer->SetHeight(n);
    writer->SetPixelFormat(IPF_RGB);
    if (!writer->OpenForWrite(path.c_str()))
        return false;
    // The JPEG writer alone gets a BeginWrite here; BMP and PNG go from OpenForWrite directly to
    // the rows.
    if (format == BenchJpeg && !writer->BeginWrite())
        return false;
    const std::vector<unsigned char>& image = BenchImage(n);
    QlImgScanline line;
    // The line gets its format and width before the loop, because memcpy below fills 3 * n bytes
    // of it.
    line.SetPixelFormat(IPF_RGB);
    line.SetWidth(n);
    line.SetWidthBytes(3 * n);
    const bool bottomFirst = writer->IsReverse();
    for (int r = 0; r < n; ++r) {
        // A format stored bottom first is fed from the last row up: with n = 1024, r = 0 gives y =
        // 1023. WriteScanLine is told the image row y, not the count r.
        const int y = bottomFirst ? n - 1 - r : r;
        memcpy(line.GetData(), image.data() + static_cast<size_t>(y) * 3 * n, static_cast<size_t>(3 * n));
        if (!writer->WriteScanLine(y, line))
            return false;
    }
    // Ending and closing stay inside the function so that they are timed, like GDALClose on the
    // other side.
    writer->EndWrite();
    writer->Close();
    return true;
}

// The whole image read into rows of blue, green, red, top first.
bool GdalRead(const std::string& path, int n, std::vector<unsigned char>& out)
{
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds)
        return false;
    // The caller passes the same vector on each pass, so memory is allocated on the first one and
    // reused afterwards.
    out.resize(static_cast<size_t>(n) * n * 3);
    // Puts band 3 first in the buffer, which gives the byte order of BenchImage and OursRead, so
    // pixels can be compared byte by byte.
    int bands[3] = {3, 2, 1};
    // The band count is tested first, so a file without exactly three bands is refused before band
    // 3 is asked for.
    const bool ok = GDALGetRasterCount(ds) == 3 &&
                    GDALDatasetRasterIO(ds, GF_Read, 0, 0, n, n, out.data(), n, n, GDT_Byte, 3, bands, 3, 3 * n, 1) ==
                        CE_None;
    GDALClose(ds);
    return ok;
}

bool OursRead(int format, const std::string& path, int n, std::vector<unsigned char>& out)
{
    std::unique_ptr<QlFileParseRaster> reader;
    if (format == BenchBmp)
        reader = std::make_unique<QlFileRasterBmp>();
    else if (format == BenchPng)
        reader = std::make_unique<QlFileRasterPng>();
    else
        reader = std::make_unique<QlFileRasterJPG>();
    // The size is checked before reading begins, as the row copies below count on rows of 3 * n
    // bytes and on n rows.
    if (!reader->OpenForRead(path.c_str()) || reader->GetWidth() != n || reader->GetHeight() != n ||
        !reader->BeginRead(1))
        return false;
    out.resize(static_cast<size_t>(n) * n * 3);
    QlImgScanline line;
    line.SetPixelFormat(IPF_RGB);
    line.SetWidth(n);
    line.SetWidthBytes(3 * n);
    const bool bottomFirst = reader->IsReverse();
    for (int r = 0; r < n; ++r) {
        // Rows are asked for by the running count r, in the order the file gives them, unlike
        // WriteScanLine, which takes the image row.
        if (!reader->ReadScanLine(line, r, 1))
            return false;
        // Undoes a bottom-first order: the first row read then goes to row n - 1, so the result is
        // top first as from GdalRead.
        const int y = bottomFirst ? n - 1 - r : r;
        memcpy(out.data() + static_cast<size_t>(y) * 3 * n, line.GetData(), static_cast<size_t>(3 * n));
    }
    reader->EndRead();
    reader->Close();
    return true;
}

// The mean absolute difference per byte: {10, 20} against {13, 20} gives 3 / 2 = 1.5. Empty or
// unequal buffers answer 1e9, which is beyond any limit used here.
double BenchMeanDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(static_cast<double>(a[i]) - b[i]);
    return sum / static_cast<double>(a.size());
}

// The file both readers read: written once by GDAL.
const std::string& BenchSourceFile(int format, int n)
{
    static std::map<std::pair<int, int>, std::string> files;
    std::string& path = files[{format, n}];
    if (path.empty()) {
        path = BenchDir() + "/source" + std::to_string(n) + kExt[format];
        if (!GdalWrite(format, n, path))
            path = "-";
    }
    return path;
}

void ReadRow(benchmark::State& state, int format, bool ours)
{
    const int n = static_cast<int>(state.range(0));
    // Fetched before the loop, so writing the source file is not timed. Both sides read the very
    // same file.
    const std::string& path = BenchSourceFile(format, n);
    std::vector<unsigned char> pixels, other;
    for (auto _ : state) {
        const bool ok = ours ? OursRead(format, path, n, pixels) : GdalRead(path, n, pixels);
        if (!ok) {
            state.SkipWithError("the file could not be read");
            // After SkipWithError the loop has to be left, and without pixels there is nothing to
            // compare.
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    // The other side's pixels of the same file.
    if (!(ours ? GdalRead(path, n, other) : OursRead(format, path, n, other))) {
        state.SkipWithError("the other side could not read the file");
        return;
    }
    const double diff = BenchMeanDifference(pixels, other);
    // Two JPEG decoders may round differently, so a mean of one level is allowed; BMP and PNG are
    // lossless and must agree exactly.
    if (format == BenchJpeg ? diff > 1.0 : diff != 0.0)
        state.SkipWithError("the two sides read different pixels");
    // The cast comes first so that the product is computed in 64 bits: at n = 4096 a pass is
    // 50,331,648 bytes, and 43 passes would exceed a 32-bit int.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * n * 3);
}

void WriteRow(benchmark::State& state, int format, bool ours)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = BenchDir() + (ours ? "/ours" : "/gdal") + std::to_string(n) + kExt[format];
    // Generates the image now, so that its cost does not land in the first timed pass.
    BenchImage(n);
    if (!ours)
        GdalWrite(format, n, path);  // the memory image made outside the loop
    for (auto _ : state) {
        // Each pass writes over the same path, and the check after the loop sees the file of the
        // last one.
        if (!(ours ? OursWrite(format, n, path) : GdalWrite(format, n, path))) {
            state.SkipWithError("the file could not be written");
            return;
        }
    }
    // Each side's file read back by GDAL holds the image.
    std::vector<unsigned char> back;
    if (!GdalRead(path, n, back)) {
        state.SkipWithError("the written file could not be read back");
        return;
    }
    const double diff = BenchMeanDifference(back, BenchImage(n));
    // JPEG is judged against the original image here, not against another decoder, hence the wider
    // limit than in ReadRow.
    if (format == BenchJpeg ? diff > 8.0 : diff != 0.0)
        state.SkipWithError("the written file does not hold the image");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * n * 3);
}

// Plain functions that fix format and side. RASTER_BENCH builds their names from the endings _Ours
// and _Gdal, so the spelling matters.
void ReadBmp_Ours(benchmark::State& s) { ReadRow(s, BenchBmp, true); }
void ReadBmp_Gdal(benchmark::State& s) { ReadRow(s, BenchBmp, false); }
void ReadPng_Ours(benchmark::State& s) { ReadRow(s, BenchPng, true); }
void ReadPng_Gdal(benchmark::State& s) { ReadRow(s, BenchPng, false); }
void ReadJpeg_Ours(benchmark::State& s) { ReadRow(s, BenchJpeg, true); }
void ReadJpeg_Gdal(benchmark::State& s) { ReadRow(s, BenchJpeg, false); }
void WriteBmp_Ours(benchmark::State& s) { WriteRow(s, BenchBmp, true); }
void WriteBmp_Gdal(benchmark::State& s) { WriteRow(s, BenchBmp, false); }
void WritePng_Ours(benchmark::State& s) { WriteRow(s, BenchPng, true); }
void WritePng_Gdal(benchmark::State& s) { WriteRow(s, BenchPng, false); }
void WriteJpeg_Ours(benchmark::State& s) { WriteRow(s, BenchJpeg, true); }
void WriteJpeg_Gdal(benchmark::State& s) { WriteRow(s, BenchJpeg, false); }

// Registers both sides of one kind of work: ReadBmp becomes the functions ReadBmp_Ours and
// ReadBmp_Gdal with the names ReadBmp/Ours and ReadBmp/Gdal. The arguments are the edge lengths n,
// and wall-clock time is used instead of CPU time.
#define RASTER_BENCH(work)                                                                                            \
    BENCHMARK(work##_Ours)->Name(#work "/Ours")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK(work##_Gdal)->Name(#work "/Gdal")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

RASTER_BENCH(ReadBmp)
RASTER_BENCH(ReadPng)
RASTER_BENCH(ReadJpeg)
RASTER_BENCH(WriteBmp)
RASTER_BENCH(WritePng)
RASTER_BENCH(WriteJpeg)

}  // namespace

QL_BENCH_RATIO_MAIN()
