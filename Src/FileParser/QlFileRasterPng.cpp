// Every call into libpng of the parser library is in this file.
#include "QlFileRasterPng.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "Base/QlFile.h"
#include "Base/QlFileStream.h"
#include "Geometry/QlImgScanline.h"
#include "Graphics/QlImage.h"
#include "QlRasterStreamRead.h"

namespace Qel {

namespace {

// Reads and writes PNG through libpng over a QlFileStream, with all library state in a Codec.
// OpenForRead sets up the conversions that turn each PNG colour type into one of the pixel
// formats; ReadScanLine then decodes forward row by row, or decodes an interlaced image whole on
// first use. OpenForWrite writes the header at once through SavePngHeader, so size, pixel format
// and colours must be set before it. OutputDirect drives the same writing path for a QlImage, with
// m_bDirect changing how 32-bit pixels are stored.
const unsigned int kBufferSize = 8192;
const int kDatasetImage = 81;
// 16u << 20 is 16,777,216 bytes.
const png_alloc_size_t kPngMaxChunk = 16u << 20;

// libpng requires that an error handler does not return. The jump goes to the setjmp of the
// PngCodec helper that is running, which then returns false.
void PngCodecError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngCodecWarning(png_structp, png_const_charp) {}

// libpng's source callback has no return value, so a short read is reported through png_error,
// which leaves by the jump and never comes back here. The size test protects the narrowing to
// unsigned int.
void PngCodecRead(png_structp png, png_bytep data, size_t n)
{
    auto* s = static_cast<QlFileStream*>(png_get_io_ptr(png));
    if (n > UINT_MAX || !QlRasterStreamRead(*s, data, static_cast<unsigned int>(n)))
        png_error(png, "read");
}

void PngCodecWrite(png_structp png, png_bytep data, size_t n)
{
    auto* s = static_cast<QlFileStream*>(png_get_io_ptr(png));
    if (n > UINT_MAX || s->Save(data, static_cast<unsigned int>(n)).GetStatus() != QlStreamOK)
        png_error(png, "write");
}

// Must exist although it does nothing: given a null flush function, libpng installs its default
// one, which treats the io pointer as a FILE.
void PngCodecFlush(png_structp) {}

}  // namespace

// libpng keeps the address of stream as its io pointer, so a Codec must stay where it was
// allocated; only the unique_ptr to it is moved. nextRow is the number of rows decoded so far from
// a file that is not interlaced.
struct QlFileRasterPng::Codec {
    QlFileStream stream;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool reading = false;
    bool interlaced = false;
    int nextRow = 0;
    size_t rowBytes = 0;
    std::vector<unsigned char> row;
    std::vector<unsigned char> image;  // an interlaced image, read whole
    std::vector<png_color> palette;

    ~Codec()
    {
        if (png) {
            // Read and write structs need different destroy calls, so reading has to be right
            // before png is created. info is still null when its creation failed.
            if (reading)
                png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
            else
                png_destroy_write_struct(&png, info ? &info : nullptr);
        }
        stream.Close();
    }
};

namespace {

// The steps that libpng may leave by longjmp hold no object with a
// destructor.
bool PngCodecReadInfo(png_structp png, png_infop info, int* format, int* interlaced)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    // Sixteen-bit samples keep their high byte only, so the formats below count 8 bits a sample.
    if (depth == 16)
        png_set_strip_16(png);
    // Gives the bits per pixel after conversion. Palette rows of 1, 4 and 8 bits stay packed;
    // 2-bit ones are unpacked to a byte per pixel holding the index. Grey below 8 bits is scaled
    // to the full range, so a 4-bit 15 becomes 255. Grey with alpha becomes three equal colours
    // and alpha, 4 x 8 = 32 bits.
    switch (type) {
    case PNG_COLOR_TYPE_PALETTE:
        if (depth == 2)
            png_set_packing(png);
        *format = depth == 2 ? 8 : depth;
        break;
    case PNG_COLOR_TYPE_GRAY:
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        *format = 8;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        *format = 32;
        break;
    case PNG_COLOR_TYPE_RGB: *format = 24; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: *format = 32; break;
    default: return false;
    }
    if (*format == 24 || *format == 32)
        png_set_bgr(png);  // rows are held blue, green, red (alpha)
    *interlaced = interlace != PNG_INTERLACE_NONE ? 1 : 0;
    // An interlaced image arrives in several passes over the rows, so no row is complete until the
    // last pass; ReadScanLine uses the flag to decode such an image whole.
    if (*interlaced)
        png_set_interlace_handling(png);
    // Must follow every png_set_ call above: it applies the conversions to info, and OpenForRead
    // takes the row size from there.
    png_read_update_info(png, info);
    return true;
}

bool PngCodecReadRow(png_structp png, unsigned char* row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool PngCodecReadImage(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

bool PngCodecReadEnd(png_structp png)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_end(png, nullptr);
    return true;
}

// Sets everything that precedes the pixel data and writes it with png_write_info, so each png_set_
// call on info has to come before that call. The palette is used for the palette type only and may
// be empty otherwise.
bool PngCodecWriteHeader(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, int depth,
                         int type, const png_color* palette, int entries, int channels)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, width, height, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Records 8 significant bits per channel, with alpha only when four channels are stored.
    // 16-bit pixels get the same record after their widening to 8 bits a channel.
    png_color_8 sig;
    memset(&sig, 0, sizeof sig);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, entries);
    } else if (type == PNG_COLOR_TYPE_GRAY) {
        sig.gray = 8;
        png_set_sBIT(png, info, &sig);
    } else {
        sig.red = sig.green = sig.blue = 8;
        if (channels == 4)
            sig.alpha = 8;
        png_set_sBIT(png, info, &sig);
    }
    // png_set_text copies the entries into info, so a local array will do. The casts are needed
    // because png_text holds non-const pointers.
    png_text text[3];
    memset(text, 0, sizeof text);
    text[0].compression = PNG_TEXT_COMPRESSION_NONE;
    text[0].key = const_cast<char*>("Title");
    text[0].text = const_cast<char*>("Vornel");
    text[1].compression = PNG_TEXT_COMPRESSION_NONE;
    text[1].key = const_cast<char*>("Author");
    text[1].text = const_cast<char*>("Vornel");
    text[2].compression = PNG_TEXT_COMPRESSION_zTXt;
    text[2].key = const_cast<char*>("Description");
    text[2].text = const_cast<char*>("A png file out put by Vornel.");
    png_set_text(png, info, text, 3);
    // A low zlib level: faster writing for a larger file. It must be set before the first
    // compressed data is written.
    png_set_compression_level(png, 2);
    png_write_info(png, info);
    return true;
}

bool PngCodecWriteRow(png_structp png, const unsigned char* row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_row(png, row);
    return true;
}

bool PngCodecWriteEnd(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, info);
    return true;
}

}  // namespace

QlFileRasterPng::QlFileRasterPng()
{
    m_nDatasetType = kDatasetImage;
    m_bReverse = 0;
}

QlFileRasterPng::~QlFileRasterPng()
{
    Close();
}

unsigned char QlFileRasterPng::OpenForRead(const QlString& path)
{
    Close();
    auto codec = std::make_unique<Codec>();
    if (!codec->stream.Open(path.StdString().c_str(), QlStreamLoad, kBufferSize))
        return 0;
    // Set before the read struct exists, because the Codec destructor chooses its destroy call by
    // it. Each early return below leaves the cleanup to that destructor.
    codec->reading = true;
    codec->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngCodecError, PngCodecWarning);
    if (!codec->png)
        return 0;
    codec->info = png_create_info_struct(codec->png);
    if (!codec->info)
        return 0;
    // Ancillary chunks other than transparency (texts, profiles) are not
    // used: they are skipped unread rather than allocated at the size their
    // headers claim; other allocations of a chunk are capped.
    png_set_keep_unknown_chunks(codec->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(codec->png, kPngMaxChunk);
    png_set_read_fn(codec->png, &codec->stream, PngCodecRead);
    int format = 0, interlaced = 0;
    if (!PngCodecReadInfo(codec->png, codec->info, &format, &interlaced))
        return 0;
    const png_uint_32 width = png_get_image_width(codec->png, codec->info);
    const png_uint_32 height = png_get_image_height(codec->png, codec->info);
    const size_t rowBytes = png_get_rowbytes(codec->png, codec->info);
    // The row size libpng reports must match the pixel format, rounded up to whole bytes: 10
    // pixels of 1 bit need (10 + 7) / 8 = 2 bytes, and 5 pixels of 4 bits need 27 / 8 = 3. A
    // mismatch would let rows be read with the wrong layout.
    const unsigned long long expected = (static_cast<unsigned long long>(width) * format + 7) / 8;
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || rowBytes != expected ||
        rowBytes > INT_MAX)
        return 0;

    QlColorset colours;
    // The conversions leave the palette type in place, so an unpacked 2-bit file, which also has
    // format 8, takes its own colours here and not the grey ramp.
    if (png_get_color_type(codec->png, codec->info) == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (!png_get_PLTE(codec->png, codec->info, &palette, &entries))
            return 0;
        for (int i = 0; i < entries; ++i)
            colours.Add((static_cast<unsigned int>(palette[i].red) << 16) |
                        (static_cast<unsigned int>(palette[i].green) << 8) | palette[i].blue);
    } else if (format == 8) {
        for (unsigned int i = 0; i < 256; ++i)
            colours.Add(i * 65793u);
    }
    codec->interlaced = interlaced != 0;
    codec->rowBytes = rowBytes;
    try {
        codec->row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Until here a failure leaves the members as they were; the local codec cleans up after
    // itself.
    m_pCodec = std::move(codec);
    m_nWidth = static_cast<int>(width);
    m_nHeight = static_cast<int>(height);
    m_rcBounds = QlRect2D(0, m_nHeight, m_nWidth, 0);
    m_PixelFormat = static_cast<PixelFormat>(format);
    m_nBandCount = 1;
    m_Colorset = colours;
    return 1;
}

// Nothing restarts here: rows go on from nextRow. A second pass over a file that is not interlaced
// needs another OpenForRead.
unsigned char QlFileRasterPng::BeginRead(int)
{
    return 1;
}

unsigned char QlFileRasterPng::ReadScanLine(QlImgScanline& line, int row, int)
{
    Codec* c = m_pCodec.get();
    if (!c || !c->reading || row < 0 || row >= m_nHeight)
        return 0;
    const size_t n = c->rowBytes < static_cast<size_t>(line.GetByteSize()) ? c->rowBytes : line.GetByteSize();
    unsigned char* out = line.GetData();
    if (c->interlaced) {
        // An empty buffer means not decoded yet. It is cleared again on failure so that the next
        // call does not hand out a partly decoded image.
        if (c->image.empty()) {
            std::vector<png_bytep> rows;
            try {
                c->image.resize(c->rowBytes * static_cast<size_t>(m_nHeight));
                rows.resize(static_cast<size_t>(m_nHeight));
            } catch (const std::bad_alloc&) {
                c->image.clear();
                return 0;
            }
            // libpng fills the image through one pointer per row, all into the single buffer. Rows
            // of an interlaced file can then be fetched in any order.
            for (int y = 0; y < m_nHeight; ++y)
                rows[static_cast<size_t>(y)] = c->image.data() + c->rowBytes * static_cast<size_t>(y);
            if (!PngCodecReadImage(c->png, rows.data())) {
                c->image.clear();
                return 0;
            }
        }
        if (n > 0)
            memcpy(out, c->image.data() + c->rowBytes * static_cast<size_t>(row), n);
        return 1;
    }
    // libpng cannot go back. After row 5, nextRow is 6: asking for row 8 decodes 6 and 7 into
    // c->row and then delivers 8, while asking for row 3 fails.
    if (row < c->nextRow)
        return 0;
    // Rows before the one asked for are skipped; the row itself goes
    // straight into a scan line that holds it.
    while (c->nextRow <= row) {
        // libpng writes rowBytes bytes, so a shorter scan line must not be its target; it gets the
        // first n bytes from c->row.
        const bool direct = c->nextRow == row && n == c->rowBytes;
        if (!PngCodecReadRow(c->png, direct ? out : c->row.data()))
            return 0;
        ++c->nextRow;
        if (c->nextRow > row && !direct && n > 0)
            memcpy(out, c->row.data(), n);
    }
    return 1;
}

void QlFileRasterPng::EndRead()
{
    // png_read_end is valid only after the last row, so a read that stopped early skips it.
    if (m_pCodec && m_pCodec->reading && !m_pCodec->interlaced && m_pCodec->nextRow == m_nHeight)
        PngCodecReadEnd(m_pCodec->png);
}

unsigned char QlFileRasterPng::OpenForWrite(const QlString& path)
{
    Close();
    if (m_nWidth <= 0 || m_nHeight <= 0)
        return 0;
    const int bits = static_cast<int>(m_PixelFormat);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return 0;
    const QlString target = QlFile::ChangeExt(path, ".png");
    // reading stays false in this codec, which marks it as a writer for WriteScanLine, EndWrite
    // and the destructor.
    auto codec = std::make_unique<Codec>();
    QlFileRasterReplace(target);
    if (!codec->stream.Open(target.StdString().c_str(), QlStreamStore, kBufferSize))
        return 0;
    codec->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngCodecError, PngCodecWarning);
    if (!codec->png)
        return 0;
    codec->info = png_create_info_struct(codec->png);
    if (!codec->info)
        return 0;
    png_set_write_fn(codec->png, &codec->stream, PngCodecWrite, PngCodecFlush);
    // SavePngHeader works on m_pCodec, so the codec is handed over first and dropped again when
    // the header fails.
    m_pCodec = std::move(codec);
    if (!SavePngHeader()) {
        m_pCodec.reset();
        return 0;
    }
    m_strWrittenPath = target;
    return 1;
}

// Derives the PNG colour type, depth and stored row size from the pixel format, prepares the
// palette and row buffer, and then writes the header. WriteScanLine relies on the rowBytes and row
// set here.
unsigned char QlFileRasterPng::SavePngHeader()
{
    Codec* c = m_pCodec.get();
    const int bits = static_cast<int>(m_PixelFormat);
    int type = 0, depth = 8, channels = 1;
    size_t rowBytes = 0;
    const size_t w = static_cast<size_t>(m_nWidth);
    switch (bits) {
    case 1:
    case 4:
        type = PNG_COLOR_TYPE_PALETTE;
        depth = bits;
        // Packed rows are rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit and 5 bytes
        // at 4 bits.
        rowBytes = (w * bits + 7) / 8;
        break;
    case 8:
        // 8-bit pixels are stored as palette indexes only with exactly 256 colours; with any other
        // count the values are stored as grey levels.
        type = m_Colorset.GetSize() == 256 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
        rowBytes = w;
        break;
    // PNG has no 5-6-5 layout, so WriteScanLine widens 16-bit pixels to three bytes, and the row
    // is sized for the widened form.
    case 16:
    case 24:
        type = PNG_COLOR_TYPE_RGB;
        channels = 3;
        rowBytes = 3 * w;
        break;
    case 32:
        // A direct write leaves out the fourth byte of each pixel; otherwise it is stored as
        // alpha.
        type = m_bDirect ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
        channels = m_bDirect ? 3 : 4;
        rowBytes = channels * w;
        break;
    default: return 0;
    }
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // Gives 2, 16 or 256. The colour set is brought to that size first, so that each index
        // read in the loop exists.
        const int entries = 1 << depth;
        m_Colorset.SetColorSize(entries);
        c->palette.resize(static_cast<size_t>(entries));
        for (int i = 0; i < entries; ++i) {
            const unsigned int colour = m_Colorset[i];
            c->palette[static_cast<size_t>(i)].red = static_cast<png_byte>((colour >> 16) & 255);
            c->palette[static_cast<size_t>(i)].green = static_cast<png_byte>((colour >> 8) & 255);
            c->palette[static_cast<size_t>(i)].blue = static_cast<png_byte>(colour & 255);
        }
    }
    try {
        c->row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    c->rowBytes = rowBytes;
    // WriteScanLine itself puts 16-bit and direct 32-bit pixels into red, green, blue order;
    // swapping those here as well would exchange red and blue again.
    if (bits == 24 || (bits == 32 && !m_bDirect))
        png_set_bgr(c->png);  // rows come blue, green, red (alpha)
    return PngCodecWriteHeader(c->png, c->info, static_cast<png_uint_32>(m_nWidth),
                               static_cast<png_uint_32>(m_nHeight), depth, type, c->palette.data(),
                               static_cast<int>(c->palette.size()), channels)
               ? 1
               : 0;
}

// Converts or copies one scan line and adds it as the next row; the row number is ignored, so
// callers must go from top to bottom.
unsigned char QlFileRasterPng::WriteScanLine(int, QlImgScanline& line)
{
    Codec* c = m_pCodec.get();
    if (!c || c->reading)
        return 0;
    unsigned char* out = c->row.data();
    const unsigned char* in = line.GetData();
    const size_t have = static_cast<size_t>(line.GetByteSize());
    const size_t w = static_cast<size_t>(m_nWidth);
    // The buffer still holds the row before, so it is cleared when the scan line cannot fill it;
    // pixels without data come out as zero.
    if (have < c->rowBytes)
        std::fill(c->row.begin(), c->row.end(), 0);
    switch (static_cast<int>(m_PixelFormat)) {
    case 16:
        // Splits 5-6-5 bits and shifts each part to the top of its byte: 0xFC00 has red 31, green
        // 32 and blue 0, which gives 248, 128 and 0. The bound stops before a pixel whose second
        // byte is missing.
        for (size_t x = 0; x < w && 2 * x + 1 < have; ++x) {
            const unsigned int v = in[2 * x] | (static_cast<unsigned int>(in[2 * x + 1]) << 8);
            out[3 * x] = static_cast<unsigned char>((v >> 11) << 3);
            out[3 * x + 1] = static_cast<unsigned char>(((v >> 5) & 63) << 2);
            out[3 * x + 2] = static_cast<unsigned char>((v & 31) << 3);
        }
        break;
    case 32:
        if (m_bDirect) {  // blue, green, red, x to red, green, blue
            for (size_t x = 0; x < w && 4 * x + 3 < have; ++x) {
                out[3 * x] = in[4 * x + 2];
                out[3 * x + 1] = in[4 * x + 1];
                out[3 * x + 2] = in[4 * x];
            }
            break;
        }
        [[fallthrough]];  // libpng swaps blue and red
    case 24:
        // A full row needs no copy; bytes beyond rowBytes, such as row padding, are not read by
        // libpng.
        if (have >= c->rowBytes)
            return PngCodecWriteRow(c->png, in) ? 1 : 0;
        memcpy(out, in, have);
        break;
    default:
        // Takes the smaller size, since a scan line may be padded beyond the packed row.
        memcpy(out, in, have < c->rowBytes ? have : c->rowBytes);
        break;
    }
    return PngCodecWriteRow(c->png, out) ? 1 : 0;
}

void QlFileRasterPng::EndWrite()
{
    // Writes the closing chunk and leaves the stream open until Close. Close alone does not write
    // that chunk, so EndWrite must come first.
    if (m_pCodec && !m_pCodec->reading)
        PngCodecWriteEnd(m_pCodec->png, m_pCodec->info);
}

void QlFileRasterPng::Close()
{
    m_pCodec.reset();
}

// Fetches the bits of the image into one buffer, sends them row by row through WriteScanLine, and
// returns true only when the closing chunk and the stream's Close succeed as well.
unsigned char QlFileRasterPng::OutputDirect(QlString path, QlImage* image)
{
    if (!image)
        return 0;
    Close();
    QlImage::QlImageData data;
    if (!image->GetImageData(data))
        return 0;
    const int bits = data.m_btBitsPixel;
    if (data.m_nWidth <= 0 || data.m_nHeight <= 0 ||
        data.m_nWidthBytes < (static_cast<long long>(data.m_nWidth) * bits + 7) / 8)
        return 0;
    const unsigned long long total = static_cast<unsigned long long>(data.m_nWidthBytes) * data.m_nHeight;
    // GetBits takes its size as an unsigned int, so a larger total is refused.
    if (total > UINT_MAX)
        return 0;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m_nWidth = data.m_nWidth;
    m_nHeight = data.m_nHeight;
    m_PixelFormat = static_cast<PixelFormat>(bits);
    // With 256 grey entries set, SavePngHeader picks the palette type for 8-bit images; the ramp
    // replaces the colours held before.
    if (bits == 8) {
        m_Colorset.SetColorSize(256);
        for (int i = 0; i < 256; ++i)
            m_Colorset[i] = static_cast<unsigned int>(i) * 65793u;
    }
    // Must be set before OpenForWrite, whose header depends on it, and is cleared at the end so
    // that a later ordinary write keeps its alpha channel.
    m_bDirect = 1;
    bool ok = OpenForWrite(path) != 0 && image->GetBits(static_cast<unsigned int>(total), pixels.data()) == total;
    QlImgScanline line;
    line.SetPixelFormat(m_PixelFormat);
    line.SetWidth(m_nWidth);
    // The scan line takes the image's full row size, padding included, because the loop copies
    // that many bytes.
    line.SetWidthBytes(data.m_nWidthBytes);
    for (int y = 0; ok && y < m_nHeight; ++y) {
        memcpy(line.GetData(), pixels.data() + static_cast<size_t>(y) * data.m_nWidthBytes,
               static_cast<size_t>(data.m_nWidthBytes));
        ok = WriteScanLine(y, line) != 0;
    }
    if (ok)
        ok = PngCodecWriteEnd(m_pCodec->png, m_pCodec->info) && m_pCodec->stream.Close();
    Close();
    m_bDirect = 0;
    return ok ? 1 : 0;
}

}  // namespace Qel
