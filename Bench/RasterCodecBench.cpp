// The raster-block codecs on 256 × 256 blocks: JPEG (24- and 8-bit) beside
// libjpeg-turbo's own jpeg_* calls with the same settings (quality 75, fast
// DCT, the same pixels and colour order, in memory); grid tiles (16-bit and
// 320), the elevation grid (6400) and zip beside zlib's compress2 (level 8)
// and uncompress on the same pixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "Base/QlDefine.h"
#include "Base/QlImgToolkit.h"
#include "Geometry/QlDataCodec.h"
#include "Geometry/QlImgBlock.h"

using namespace Qel;

namespace {

const int Side = 256;

// Terrain-like values: smooth waves with a little noise, and for the
// integer grids a corner of no-value cells.
double Terrain(int x, int y, std::mt19937& rng)
{
    // The result lies between 500 - 300 - 40 = 160 and 500 + 300 + 40 + 8 = 848. MakeBlock relies
    // on this range when it scales values down to bytes.
    return 500 + 300 * std::sin(x / 37.0) * std::cos(y / 23.0) + 40 * std::sin((x + 2 * y) / 7.0) +
           static_cast<double>(rng() % 9);
}

// Builds the same pixels on each call for a format, because the seed is fixed. Encoders, decoders
// and the reference libraries therefore work on identical input.
QlImgBlock MakeBlock(PixelFormat format)
{
    QlImgBlock block;
    const int widthBytes = QlImgToolkit::AlignWidth(format, Side);
    block.Create(format, 0, 0, 0, 0, Side, Side, QlSize(Side, Side), nullptr, 0, widthBytes);
    block.SetByteSize(widthBytes * Side);
    std::mt19937 rng(17);
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            // Drawn for every cell, even those that become no-value, so the noise sequence is the
            // same in all formats.
            const double t = Terrain(x, y, rng);
            switch (format) {
            case IPF_RGB:
                // Each channel fits a byte: t / 4 is at most 212, x at most 255, and t / 5 + y / 4
                // at most 169 + 63 = 232.
                block.SetPixel(x, y, static_cast<int>(QlRGB(static_cast<unsigned char>(t / 4), static_cast<unsigned char>(x),
                                                            static_cast<unsigned char>(t / 5 + y / 4))));
                break;
            case IPF_BYTE: block.SetValue(x, y, t / 4); break;
            case IPF_DOUBLE: block.SetValue(x, y, t * 0.37); break;
            // The corner of 40 × 40 = 1600 cells holds -9999, the value that Encode and Decode
            // below pass to the codec.
            default: block.SetValue(x, y, x < 40 && y < 40 ? -9999 : t); break;
            }
        }
    return block;
}

// Throughput counts the unpacked block in both directions, so encoding and decoding rates compare
// directly whatever the compressed size.
void Count(benchmark::State& state, const QlImgBlock& block)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.GetByteSize());
}

// ---- This library -----------------------------------------------------------------

void Encode(benchmark::State& state, PixelFormat format, QlDataCodec::CodecType codec)
{
    QlImgBlock block = MakeBlock(format);
    // Buffer and capacity live across the iterations, so each call receives what the previous one
    // left; the buffer is released once, after the loop.
    unsigned char* buffer = nullptr;
    unsigned int capacity = 0;
    int stored = 0;
    for (auto _ : state) {
        stored = QlDataCodec::Encode(&block, format, buffer, capacity, -9999, codec, 75);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["stored"] = stored;
    Count(state, block);
    // qlfree takes the address of a void pointer, and an unsigned char** does not convert to
    // void**, hence the copy.
    void* p = buffer;
    qlfree(&p);
}

void Decode(benchmark::State& state, PixelFormat format, QlDataCodec::CodecType codec)
{
    QlImgBlock block = MakeBlock(format);
    unsigned char* buffer = nullptr;
    unsigned int capacity = 0;
    // Encoded once outside the loop, so only decoding is timed.
    const int stored = QlDataCodec::Encode(&block, format, buffer, capacity, -9999, codec, 75);
    // Gives the decoder a destination that already has the right format, dimensions and row width.
    QlImgBlock out = MakeBlock(format);
    for (auto _ : state) {
        if (!QlDataCodec::Decode(&out, buffer, stored, -9999, codec))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.GetBlockData());
    }
    state.counters["stored"] = stored;
    Count(state, block);
    void* p = buffer;
    qlfree(&p);
}

// ---- libjpeg-turbo ----------------------------------------------------------------------

std::vector<unsigned char> JpegCompress(const QlImgBlock& block)
{
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    // The error manager has to be in place before the compressor is created, since creation
    // already reports errors through it.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null pointer with size 0 makes the library allocate the output with malloc and enlarge it
    // as needed; freeing it is left to this function.
    jpeg_mem_dest(&c, &out, &size);
    const bool colour = block.GetPixelFormat() == IPF_RGB;
    c.image_width = Side;
    c.image_height = Side;
    c.input_components = colour ? 3 : 1;
    // The extended colour space lets libjpeg-turbo read blue, green, red bytes straight from the
    // block. It must be set before jpeg_set_defaults, which derives the file's colour space from
    // it.
    c.in_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // Set after jpeg_set_defaults, which would otherwise put the default DCT method back.
    c.dct_method = JDCT_IFAST;
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    const unsigned char* data = block.GetBlockData();
    while (c.next_scanline < c.image_height) {
        // Rows are found through the block's own row width, which may include padding. The cast is
        // needed because the API takes non-const rows, though it only reads them here.
        JSAMPROW row = const_cast<JSAMPROW>(data + c.next_scanline * block.GetWidthBytes());
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Flushes the last data and stores the final pointer and length in out and size, so both may
    // be read only after this call.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

void JpegDecompress(const std::vector<unsigned char>& jpeg, QlImgBlock& block)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr errors;
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    // The source reads directly from the vector, which must stay alive until decompression is
    // finished.
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    // Chosen between reading the header, which supplies the component count and default output
    // space, and starting decompression, which fixes the output format.
    d.out_color_space = d.num_components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    unsigned char* data = block.GetBlockData();
    while (d.output_scanline < d.output_height) {
        // Writes straight into the block's memory, so the block must be at least as wide and high
        // as the image and have the same number of channels.
        JSAMPROW row = data + d.output_scanline * block.GetWidthBytes();
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

// Each pass includes setting up and destroying the compressor and copying the result into a
// vector, not just the compression itself.
void LibjpegCompress(benchmark::State& state, PixelFormat format)
{
    const QlImgBlock block = MakeBlock(format);
    size_t size = 0;
    for (auto _ : state) {
        const std::vector<unsigned char> jpeg = JpegCompress(block);
        size = jpeg.size();
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["stored"] = static_cast<double>(size);
    Count(state, block);
}

void LibjpegDecompress(benchmark::State& state, PixelFormat format)
{
    const QlImgBlock block = MakeBlock(format);
    const std::vector<unsigned char> jpeg = JpegCompress(block);
    QlImgBlock out = MakeBlock(format);
    for (auto _ : state) {
        JpegDecompress(jpeg, out);
        benchmark::DoNotOptimize(out.GetBlockData());
    }
    state.counters["stored"] = static_cast<double>(jpeg.size());
    Count(state, block);
}

// ---- zlib -------------------------------------------------------------------------------

void ZlibCompress(benchmark::State& state, PixelFormat format)
{
    const QlImgBlock block = MakeBlock(format);
    // compressBound gives the worst-case length, so even incompressible data fits.
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(block.GetByteSize())));
    uLongf size = 0;
    for (auto _ : state) {
        // compress2 takes the capacity in size and returns the compressed length there. Without
        // the refill, the second pass would offer only the length of the first result.
        size = static_cast<uLongf>(out.size());
        compress2(out.data(), &size, block.GetBlockData(), static_cast<uLong>(block.GetByteSize()), 8);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["stored"] = static_cast<double>(size);
    Count(state, block);
}

void ZlibUncompress(benchmark::State& state, PixelFormat format)
{
    const QlImgBlock block = MakeBlock(format);
    std::vector<unsigned char> zipped(compressBound(static_cast<uLong>(block.GetByteSize())));
    uLongf size = static_cast<uLongf>(zipped.size());
    compress2(zipped.data(), &size, block.GetBlockData(), static_cast<uLong>(block.GetByteSize()), 8);
    // Exactly the unpacked size, which is what uncompress must produce from this data.
    std::vector<unsigned char> out(static_cast<size_t>(block.GetByteSize()));
    for (auto _ : state) {
        // Also read as capacity and overwritten with the length, so it is set afresh on every
        // pass; size keeps the compressed length.
        uLongf n = static_cast<uLongf>(out.size());
        uncompress(out.data(), &n, zipped.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["stored"] = static_cast<double>(size);
    Count(state, block);
}

}  // namespace

// Each codec row is followed by the libjpeg-turbo row for the same pixel format, so the report
// shows the pairs next to each other.
BENCHMARK_CAPTURE(Encode, Dct24, IPF_RGB, QlDataCodec::encDCT);
BENCHMARK_CAPTURE(LibjpegCompress, Rgb24, IPF_RGB);
BENCHMARK_CAPTURE(Decode, Dct24, IPF_RGB, QlDataCodec::encDCT);
BENCHMARK_CAPTURE(LibjpegDecompress, Rgb24, IPF_RGB);
BENCHMARK_CAPTURE(Encode, Dct8, IPF_BYTE, QlDataCodec::encDCT);
BENCHMARK_CAPTURE(LibjpegCompress, Grey8, IPF_BYTE);
BENCHMARK_CAPTURE(Decode, Dct8, IPF_BYTE, QlDataCodec::encDCT);
BENCHMARK_CAPTURE(LibjpegDecompress, Grey8, IPF_BYTE);

// The integer grids take MakeBlock's default case, so they include the no-value corner; the
// IPF_DOUBLE rows below have none.
BENCHMARK_CAPTURE(Encode, Grid16, IPF_TBYTE, QlDataCodec::encSGL);
BENCHMARK_CAPTURE(Decode, Grid16, IPF_TBYTE, QlDataCodec::encSGL);
BENCHMARK_CAPTURE(ZlibCompress, Grid16, IPF_TBYTE);
BENCHMARK_CAPTURE(ZlibUncompress, Grid16, IPF_TBYTE);
BENCHMARK_CAPTURE(Encode, Grid320, IPF_LONG, QlDataCodec::encSGL);
BENCHMARK_CAPTURE(Decode, Grid320, IPF_LONG, QlDataCodec::encSGL);
BENCHMARK_CAPTURE(ZlibCompress, Grid320, IPF_LONG);
BENCHMARK_CAPTURE(ZlibUncompress, Grid320, IPF_LONG);
BENCHMARK_CAPTURE(Encode, Dem6400, IPF_DOUBLE, QlDataCodec::encSGL);
BENCHMARK_CAPTURE(Decode, Dem6400, IPF_DOUBLE, QlDataCodec::encSGL);
BENCHMARK_CAPTURE(ZlibCompress, Dem6400, IPF_DOUBLE);
BENCHMARK_CAPTURE(ZlibUncompress, Dem6400, IPF_DOUBLE);

// These use the same IPF_LONG pixels as the Grid320 rows, so they can be read against both the
// encSGL codec and plain zlib there.
BENCHMARK_CAPTURE(Encode, Zip320, IPF_LONG, QlDataCodec::encZip);
BENCHMARK_CAPTURE(Decode, Zip320, IPF_LONG, QlDataCodec::encZip);

BENCHMARK_MAIN();
