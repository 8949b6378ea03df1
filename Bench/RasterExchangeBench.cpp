// The raster exchanger beside GDALTranslate (the library form of
// gdal_translate): a 3-band 8-bit GeoTIFF of 8192 x 8192 and a float grid of
// 4096 x 4096 imported into a new file database (no pyramids) beside
// GDALTranslate of the same file to a new GeoTIFF; and one 8-bit band of
// 8192 x 8192 exported to BMP, PNG (zlib level 2 on both sides) and JPEG
// (quality 100 on both sides) beside GDALTranslate of the band to the same
// format. Both sides' results are compared through GDAL (row sums; the JPEGs
// within 1 %); a difference stops the run. Files under /dev/shm.
#include "BenchRatio.h"

#include <gdal.h>
#include <gdal_utils.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "DataExchange/QlExchangeRaster.h"
#include "Engine/QlDatasetRaster.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"

using namespace Qel;

namespace {

// Owns the temporary folder for the files of the run: made at start, removed with all its contents
// at exit.
struct RasterBenchFolder {
    char path[40] = "/dev/shm/rasterexchbenchXXXXXX";
    bool made = false;
    // mkdtemp replaces the six X in place, so path holds the real name afterwards and has to be a
    // writable array.
    RasterBenchFolder() { made = ::mkdtemp(path) != nullptr; }
    ~RasterBenchFolder()
    {
        // The overload with an error code does not throw when a file cannot be removed, as an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        if (made)
            std::filesystem::remove_all(path, ignored);
    }
    // Without a folder of its own the files go straight into /dev/shm, which the destructor leaves
    // alone because made is false.
    std::string File(const std::string& name) const { return std::string(made ? path : "/dev/shm") + "/" + name; }
};

// Constructed before main. The database kept in RasterBenchExportSource is a later static, so it
// is destroyed before this folder is removed.
RasterBenchFolder g_folder;

double RasterBenchValue(int band, int x, int y, bool grid)
{
    const int v = (x * 7 + y * 13 + band * 31 + ((x * y) >> 9)) % 251;
    return grid ? v * 0.25 - 20.5 : v;
}

// The GeoTIFF of the work, made once: bands of bytes, or one float band.
std::string RasterBenchTiff(bool grid, int size)
{
    // Kind and size are part of the name, as in grid4096.tif, so different inputs do not collide.
    const std::string path = g_folder.File((grid ? "grid" : "rgb") + std::to_string(size) + ".tif");
    // The file itself is the mark that the work is done: later benchmarks with the same kind and
    // size reuse it.
    if (std::filesystem::exists(path))
        return path;
    GDALAllRegister();
    const int bands = grid ? 1 : 3;
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, bands,
                                 grid ? GDT_Float32 : GDT_Byte, nullptr);
    if (!ds)
        return path;
    // North up: the upper left corner at (500000, 4000000), pixels of one unit, and y falling with
    // the row, hence the -1.
    double gt[6] = {500000, 1, 0, 4000000, 0, -1};
    GDALSetGeoTransform(ds, gt);
    std::vector<double> row(size);
    for (int b = 1; b <= bands; ++b) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                row[x] = RasterBenchValue(b, x, y, grid);
            // Rows are handed over as doubles and GDAL converts them to the band's type; by the
            // choice of values nothing is rounded.
            GDALRasterIO(GDALGetRasterBand(ds, b), GF_Write, 0, y, size, 1, row.data(), size, 1, GDT_Float64, 0, 0);
        }
    }
    // Closing completes the file, which has to happen before either side opens the path.
    GDALClose(ds);
    return path;
}

// The sums of a few rows of a GDAL band.
std::vector<double> RasterBenchGdalSums(const std::string& path, int band)
{
    // Stays empty if the file cannot be opened; BM_Import notices that by the number of sums.
    std::vector<double> sums;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds)
        return sums;
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<double> row(w);
    // Five rows: first, second, one at a third, one past the middle, and the last. For a height of
    // 8192 these are 0, 1, 2730, 4103 and 8191.
    for (int y : {0, 1, h / 3, h / 2 + 7, h - 1}) {
        GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, y, w, 1, row.data(), w, 1, GDT_Float64, 0, 0);
        double s = 0;
        for (double v : row)
            s += v;
        sums.push_back(s);
    }
    GDALClose(ds);
    return sums;
}

// Takes the same rows in the same order as RasterBenchGdalSums, so the two lists can be compared
// item by item. A null dataset, as from a failed dynamic_cast, or one that does not open gives an
// empty list.
std::vector<double> RasterBenchOurSums(QlDatasetRaster* dataset)
{
    std::vector<double> sums;
    if (!dataset || !dataset->Open())
        return sums;
    const int w = dataset->GetWidth(), h = dataset->GetHeight();
    QlImgScanline line;
    for (int y : {0, 1, h / 3, h / 2 + 7, h - 1}) {
        // A failed row discards the sums so far, so a partial list is not handed back.
        if (!dataset->GetScanline(y, line, 0))
            return {};
        double s = 0;
        // A float dataset is read as four bytes per pixel, anything else as one byte per pixel,
        // which fits the 8-bit bands used here.
        if (dataset->GetPixelFormat() == IPF_FLOAT) {
            const float* p = reinterpret_cast<const float*>(line.GetData());
            for (int x = 0; x < w; ++x)
                s += p[x];
        } else {
            for (int x = 0; x < w; ++x)
                s += line.GetData()[x];
        }
        sums.push_back(s);
    }
    dataset->ReleaseAllBlock();
    return sums;
}

// Covers the outputs of both sides and GDAL's .aux.xml side files. Names that do not exist simply
// make std::remove fail, and that result is ignored.
void RasterBenchRemove(const std::string& stem)
{
    for (const char* ext : {".kdb", ".kdd", ".tif", ".bmp", ".png", ".jpg", ".aux.xml", ".png.aux.xml",
                            ".jpg.aux.xml", ".bmp.aux.xml"})
        std::remove((stem + ext).c_str());
}

bool RasterBenchTranslate(const std::string& from, const std::string& to, const std::vector<const char*>& args)
{
    GDALDatasetH src = GDALOpen(from.c_str(), GA_ReadOnly);
    if (!src)
        return false;
    std::vector<char*> argv;
    // The options call takes a list of char*, as from a command line, closed by a null pointer;
    // the strings themselves stay with the caller.
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
    int failed = 0;
    GDALDatasetH out = GDALTranslate(to.c_str(), src, options, &failed);
    GDALTranslateOptionsFree(options);
    // Both signs are needed: a missing output and the flag that GDAL sets for a usage error.
    const bool ok = out != nullptr && !failed;
    if (out)
        GDALClose(out);
    GDALClose(src);
    return ok;
}

// Imports into a new file database; on the last pass (state paused)
// answers the row sums of every band made, band after band.
bool RasterBenchImportOurs(const std::string& path, const std::string& stem, int bands, benchmark::State* last,
                           std::vector<double>& sums)
{
    // A fresh source for each call; the server name is the path of the database file and must be
    // set before Create.
    QlKdbPlusDataSource source;
    source.GetConnectionInfo().m_strServer = (stem + ".kdb").c_str();
    if (!source.Create())
        return false;
    QlExchangeRaster exchanger;
    exchanger.SetFileType(QlFileTypeTiff);
    exchanger.SetImportDatasetInfo(bands > 1 ? QlDataset::Image : QlDataset::Grid, "bench", QlDataCodec::encRaw);
    exchanger.SetIsBuildPyramid(0);
    const bool ok = exchanger.ImportFile(&source, path.c_str()) != 0;
    // BM_Import hands over its state on each pass, so the check is made each time; clearing the
    // list leaves the sums of the latest pass.
    if (ok && last) {
        last->PauseTiming();
        sums.clear();
        for (int b = 1; b <= bands; ++b) {
            // An import of several bands makes one dataset per band, bench_1 to bench_3; the
            // single grid keeps the plain name.
            const QlString name = bands > 1 ? QlString("bench_") + QlString::From(b) : QlString("bench");
            const std::vector<double> s = RasterBenchOurSums(dynamic_cast<QlDatasetRaster*>(source.GetDataset(name)));
            sums.insert(sums.end(), s.begin(), s.end());
        }
        // Timing resumes before Close, so closing the database counts, as GDALClose does on the
        // other side.
        last->ResumeTiming();
    }
    source.Close();
    return ok;
}

// Appends five sums per band, 15 for the RGB file, in the order in which RasterBenchImportOurs
// lists them.
std::vector<double> RasterBenchFileSums(const std::string& path, int bands)
{
    std::vector<double> sums;
    for (int b = 1; b <= bands; ++b) {
        const std::vector<double> s = RasterBenchGdalSums(path, b);
        sums.insert(sums.end(), s.begin(), s.end());
    }
    return sums;
}

// One body for both sides, so that preparation, clean-up and check are the same; Ours only selects
// the call that is timed.
template <bool Grid, bool Ours>
void BM_Import(benchmark::State& state)
{
    const int size = int(state.range(0));
    const int bands = Grid ? 1 : 3;
    // Makes the input before the loop, so its creation is not timed.
    const std::string path = RasterBenchTiff(Grid, size);
    const std::string stem = g_folder.File(Ours ? "importours" : "importgdal");
    std::vector<double> sums;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass has to create its output anew, so the files of the last one go first, with the
        // clock stopped.
        RasterBenchRemove(stem);
        state.ResumeTiming();
        if (Ours)
            ok = RasterBenchImportOurs(path, stem, bands, &state, sums) && ok;
        else
            ok = RasterBenchTranslate(path, stem + ".tif", {"-of", "GTiff"}) && ok;
    }
    // GDAL's output is read after the loop and must be read before the removal below deletes it.
    if (!Ours)
        sums = RasterBenchFileSums(stem + ".tif", bands);
    RasterBenchRemove(stem);
    // The count guards against two empty lists, which would compare equal. The sums must match
    // exactly, as no step of the import may change a value.
    if (!ok || sums.size() != size_t(5 * bands) || sums != RasterBenchFileSums(path, bands))
        state.SkipWithError("the imported pixels differ from the file's");
    // Counts uncompressed pixel bytes: 192 MiB per pass for the RGB file, 64 MiB for the grid.
    state.SetBytesProcessed(state.iterations() * int64_t(size) * size * bands * (Grid ? 4 : 1));
}

// The file database holding the 8-bit band "band" of the 3-band file, made once.
QlKdbPlusDataSource* RasterBenchExportSource(int size)
{
    static std::unique_ptr<QlKdbPlusDataSource> source;
    // The size the kept database was built for. It is set after a successful import, so a failed
    // attempt is tried again on the next call.
    static int made = 0;
    if (made == size)
        return source.get();
    source.reset(new QlKdbPlusDataSource);
    source->GetConnectionInfo().m_strServer = g_folder.File("exportsource.kdb").c_str();
    QlExchangeRaster exchanger;
    exchanger.SetFileType(QlFileTypeTiff);
    // With three bands the datasets are named band_1 to band_3; BM_Export relies on band_1.
    exchanger.SetImportDatasetInfo(QlDataset::Image, "band", QlDataCodec::encRaw);
    exchanger.SetIsBuildPyramid(0);
    if (!source->Create() || !exchanger.ImportFile(source.get(), RasterBenchTiff(false, size).c_str())) {
        source.reset();
        return nullptr;
    }
    made = size;
    return source.get();
}

struct RasterBenchFormat {
    int fileType;
    const char* ext;
    const char* driver;
    const char* option;  // of GDAL's writer, as ours writes
    double tolerance;    // of the row sums, relative
};

// The first template argument of BM_Export is an index into this table, so the order must agree
// with the registrations below. A null option adds no -co; a tolerance of 0 demands equal sums.
const RasterBenchFormat kRasterBenchFormats[] = {
    {QlFileTypeBmp, ".bmp", "BMP", nullptr, 0},
    {QlFileTypePng, ".png", "PNG", "ZLEVEL=2", 0},
    {QlFileTypeJpeg, ".jpg", "JPEG", "QUALITY=100", 0.01},
};

template <int Format, bool Ours>
void BM_Export(benchmark::State& state)
{
    const RasterBenchFormat& format = kRasterBenchFormats[Format];
    const int size = int(state.range(0));
    const std::string stem = g_folder.File(std::string("export") + (Ours ? "ours" : "gdal"));
    const std::string out = stem + format.ext;
    // Both sides prepare the database and the GeoTIFF here, ahead of the loop, though each then
    // uses one of them.
    QlKdbPlusDataSource* source = RasterBenchExportSource(size);
    const std::string tiff = RasterBenchTiff(false, size);
    bool ok = source != nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        RasterBenchRemove(stem);
        state.ResumeTiming();
        if (Ours) {
            QlExchangeRaster exchanger;
            exchanger.SetFileType(format.fileType);
            exchanger.SetDatasetName("band_1");
            // Here ok comes first, so after a failure, or without a source, the remaining passes
            // skip the export.
            ok = ok && exchanger.ExportFile(source, out.c_str());
        } else {
            // Selects band 1, the same pixels as the dataset band_1 on the other side.
            std::vector<const char*> args = {"-of", format.driver, "-b", "1"};
            if (format.option) {
                args.push_back("-co");
                args.push_back(format.option);
            }
            ok = RasterBenchTranslate(tiff, out, args) && ok;
        }
    }
    // The written file is read through GDAL whichever side wrote it, and before it is removed.
    const std::vector<double> got = RasterBenchGdalSums(out, 1);
    const std::vector<double> want = RasterBenchGdalSums(tiff, 1);
    RasterBenchRemove(stem);
    bool same = ok && got.size() == want.size();
    // The allowed error grows with the sum: at 0.01 a row sum of 1,000,000 may be off by 10,000,
    // at 0 not at all.
    for (size_t i = 0; same && i < got.size(); ++i)
        same = std::fabs(got[i] - want[i]) <= format.tolerance * std::fabs(want[i]);
    if (!same)
        state.SkipWithError("the exported pixels differ from the band's");
    state.SetBytesProcessed(state.iterations() * int64_t(size) * size);
}

}  // namespace

// The arguments are Grid and Ours. The number of passes is fixed at two or three, since a single
// pass already handles a whole large file.
BENCHMARK(BM_Import<false, true>)->Name("ImportRgb/Ours")->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import<false, false>)->Name("ImportRgb/GdalTranslate")->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import<true, true>)->Name("ImportGrid/Ours")->Arg(4096)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import<true, false>)->Name("ImportGrid/GdalTranslate")->Arg(4096)->Iterations(3)->Unit(benchmark::kMillisecond);
// The arguments are the index into kRasterBenchFormats and Ours.
BENCHMARK(BM_Export<0, true>)->Name("ExportBmp/Ours")->Arg(8192)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<0, false>)->Name("ExportBmp/GdalTranslate")->Arg(8192)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<1, true>)->Name("ExportPng/Ours")->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<1, false>)->Name("ExportPng/GdalTranslate")->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<2, true>)->Name("ExportJpeg/Ours")->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<2, false>)->Name("ExportJpeg/GdalTranslate")->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond);

QL_BENCH_RATIO_MAIN()
