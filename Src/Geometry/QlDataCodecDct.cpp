// Codec 8: 24- and 8-bit raster blocks as JPEG through libjpeg, stored
// without the fixed header that libjpeg writes at quality 75 (623 bytes for
// colour, 328 for grey); decoding rebuilds that header from the block's size.
// Every libjpeg call of the library is in this file.
//
// libjpeg's fatal errors come back here through longjmp: the frames between
// the setjmp and the library hold no C++ object with a destructor.
#include "QlDataCodec.h"

#include "Base/QlImgToolkit.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "QlImgBlock.h"
#include "QlRasterCodec.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace Qel {

namespace {

// ---- The fixed header ----------------------------------------------------------------

const int ColourPrefix = 623;
// The lengths add up segment by segment as GetDCTPrefix writes them. Grey: 2 + 18 + 69 + 13 + (33
// + 183) + 10 = 328. Colour adds a second quantisation table, a second pair of Huffman tables and
// two component entries: 2 + 18 + 138 + 19 + 432 + 14 = 623.
const int GreyPrefix = 328;

// The luminance and chrominance quantisation tables of ITU-T T.81 Annex K,
// row by row.
const unsigned char LuminanceBase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned char ChrominanceBase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The standard Huffman tables of Annex K.3: code counts by length 1 to 16,
// then the symbols.
const unsigned char DcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const unsigned char DcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Shared by both DC tables: the counts of each sum to 12, the length passed to Huffman with these
// symbols. The AC counts must sum to 162 in the same way.
const unsigned char DcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const unsigned char AcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const unsigned char AcLuminanceSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const unsigned char AcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const unsigned char AcChrominanceSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Appends JPEG segments to a buffer the caller has sized beforehand; there is no bounds check, so
// the buffer needs room for the longest header, ColourPrefix bytes.
class HeaderWriter {
public:
    explicit HeaderWriter(unsigned char* out) : m_out(out) {}
    void Byte(int v) { m_out[m_size++] = static_cast<unsigned char>(v); }
    // JPEG stores words high byte first, unlike the little-endian words of the other codecs: 300
    // becomes 0x01 0x2C. Byte keeps the low eight bits, so v needs no masking.
    void Word(int v)
    {
        Byte(v >> 8);
        Byte(v);
    }
    void Bytes(const unsigned char* p, int n)
    {
        std::memcpy(m_out + m_size, p, static_cast<size_t>(n));
        m_size += n;
    }
    // A quantisation table at quality 75 (each entry (base·50 + 50) / 100,
    // at least 1), in zigzag order.
    void Quantisation(int id, const unsigned char* base)
    {
        Word(0xFFDB);
        // The segment length counts its own two bytes, the table id and the 64 entries, but not
        // the marker.
        Word(67);
        Byte(id);
        // Walks the 15 anti-diagonals, s being row + column. Odd ones run downward from the top
        // and even ones upward: s = 1 gives (0,1), (1,0) and s = 2 gives (2,0), (1,1), (0,2). low
        // and high keep both indices within 0 to 7.
        for (int s = 0; s < 15; ++s) {
            const int low = std::max(0, s - 7), high = std::min(s, 7);
            for (int i = 0; i <= high - low; ++i) {
                const int row = s % 2 ? low + i : high - i;
                // Integer division rounds to nearest: a base of 16 gives 850 / 100 = 8, 11 gives 6
                // and 99 gives 50. The result has to equal libjpeg's own scaling, or EncodeDCT's
                // comparison fails.
                Byte(std::max(1, (base[row * 8 + s - row] * 50 + 50) / 100));
            }
        }
    }
    // The high half of classAndId is the class (0 for DC, 1 for AC) and the low half the table
    // number, so 0x11 is the AC table of the chrominance components. The segment length is 31 for
    // 12 symbols and 181 for 162.
    void Huffman(int classAndId, const unsigned char* bits, const unsigned char* symbols, int count)
    {
        Word(0xFFC4);
        Word(2 + 1 + 16 + count);
        Byte(classAndId);
        Bytes(bits, 16);
        Bytes(symbols, count);
    }
    int Size() const { return m_size; }

private:
    unsigned char* m_out;
    int m_size = 0;
};

// ---- libjpeg's ends: errors, destination, source -----------------------------------

struct JpegErrors {
    // Must stay the first member: libjpeg knows only the address of pub, and ErrorExit casts that
    // address back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that this function does not return. The jump lands in the setjmp of Compress or
// Decompress, which therefore has to be set before the first libjpeg call that can fail.
void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings are counted by libjpeg itself; nothing goes to standard error.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        ++cinfo->err->num_warnings;
}

void OutputMessage(j_common_ptr) {}

void SetUpErrors(JpegErrors& errors)
{
    // Fills in every handler with libjpeg's default, so the replacements have to be assigned after
    // it.
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.emit_message = EmitMessage;
    errors.pub.output_message = OutputMessage;
}

const size_t ChunkBytes = 4096;

// Compressed bytes go to the stream in chunks of 4096.
struct JpegDestination {
    // First member for the same reason as in JpegErrors: the callbacks cast cinfo->dest back to
    // the whole struct.
    jpeg_destination_mgr pub;
    QlMemoryStream* stream;
    JOCTET buffer[ChunkBytes];
};

// A failed save is turned into a libjpeg error, so control leaves through ErrorExit and Compress
// answers false; nothing after the ERREXIT runs.
void PutChunk(j_compress_ptr cinfo, size_t n)
{
    JpegDestination* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->stream->Save(d->buffer, static_cast<unsigned int>(n));
    if (d->stream->GetStatus() != QlStreamOK)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void InitDestination(j_compress_ptr cinfo)
{
    JpegDestination* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = ChunkBytes;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    // libjpeg expects the whole buffer to be written here, whatever free_in_buffer says at that
    // moment. The buffer is then handed out again from its start; answering FALSE would suspend
    // the compressor instead.
    PutChunk(cinfo, ChunkBytes);
    InitDestination(cinfo);
    return TRUE;
}

// Called by jpeg_finish_compress to write the last, partly filled chunk: with 4000 bytes still
// free, 96 are saved. A compression that ends in an error does not come through here.
void TermDestination(j_compress_ptr cinfo)
{
    const size_t n = ChunkBytes - cinfo->dest->free_in_buffer;
    if (n)
        PutChunk(cinfo, n);
}

// The compressed bytes come in two pieces, read in place. Past their end the
// source gives an end-of-image marker and remembers that the data ended early.
struct JpegSource {
    jpeg_source_mgr pub;
    const JOCTET* pieces[2];
    size_t sizes[2];
    // Index of the piece to hand out next; 2 once both have been given.
    int next;
    bool ended;
};

const JOCTET EndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

// Called whenever the buffer is used up, at first for the rebuilt header and then for the stored
// bytes. Empty pieces are passed over because libjpeg needs at least one byte per call. Once both
// are spent, each further call offers the end marker again, but the warning is issued just once.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
    while (s->next < 2 && s->sizes[s->next] == 0)
        ++s->next;
    if (s->next < 2) {
        s->pub.next_input_byte = s->pieces[s->next];
        s->pub.bytes_in_buffer = s->sizes[s->next];
        ++s->next;
        return TRUE;
    }
    if (!s->ended)
        WARNMS(cinfo, JWRN_JPEG_EOF);
    s->ended = true;
    s->pub.next_input_byte = EndOfImage;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long n)
{
    JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
    // A skip may cross from one piece into the next: with n = 10 and 4 bytes buffered, 6 remain to
    // be skipped after the refill. Without the test of ended, a long skip past the end would keep
    // running through repeated end markers.
    while (n > 0 && n > static_cast<long>(s->pub.bytes_in_buffer)) {
        if (s->ended)
            return;  // the marker stays for the reader
        n -= static_cast<long>(s->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    if (n > 0) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= static_cast<size_t>(n);
    }
}

void TermSource(j_decompress_ptr) {}

// ---- Compression and decompression under the error jump ----------------------------

// The rows of the block as libjpeg reads them: straight from the block when
// its valid width covers the row, else through `line`, which holds the valid
// pixels and zeros after them.
struct RowFeed {
    const QlImgBlock* block;
    int components;
    // Null when rows are read straight from the block. Otherwise each row overwrites the same
    // leading bytes, so the zeros behind them last for the whole image.
    unsigned char* line;
    int lineBytes;
};

bool Compress(jpeg_compress_struct& c, JpegErrors& errors, JpegDestination& dest, const RowFeed& feed, int quality)
{
    // The compressor, the error record and the row buffer all belong to the caller, so they keep
    // their values across the jump. A local changed after setjmp would not be reliable here.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    // Set after jpeg_create_compress, which clears the struct except for its error pointer.
    c.dest = &dest.pub;
    c.image_width = static_cast<JDIMENSION>(feed.block->GetWidth());
    c.image_height = static_cast<JDIMENSION>(feed.block->GetHeight());
    c.input_components = feed.components;
    // Stored blue, green, red: libjpeg reads that order itself.
    c.in_color_space = feed.components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    // Derives the stored colour space, the sampling factors and the standard Huffman tables from
    // in_color_space, which must be set by then. GetDCTPrefix repeats these choices byte for byte,
    // so another setting here that alters the header makes EncodeDCT refuse the result.
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_IFAST;
    jpeg_set_quality(&c, quality, TRUE);
    // TRUE writes all tables into the stream, as the fixed header expects.
    jpeg_start_compress(&c, TRUE);
    const unsigned char* data = feed.block->GetBlockData();
    const int stride = feed.block->GetWidthBytes();
    const int validBytes = Detail::ValidColumns(*feed.block) * feed.components;
    for (JDIMENSION y = 0; y < c.image_height; ++y) {
        const unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
        JSAMPROW sample = const_cast<JSAMPROW>(row);
        if (feed.line) {
            std::memcpy(feed.line, row, static_cast<size_t>(std::min(validBytes, feed.lineBytes)));
            sample = feed.line;
        }
        jpeg_write_scanlines(&c, &sample, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// Ended means that the rows were decoded but the source ran out before the image's own end marker;
// DCT2Block treats it as a failure although the block has been written.
enum DecodeResult { Decoded, Refused, TooLarge, Ended };

DecodeResult Decompress(jpeg_decompress_struct& d, JpegErrors& errors, JpegSource& source, QlImgBlock& block,
                        std::vector<unsigned char>& line)
{
    // `line` comes in by reference so that its destructor belongs to DCT2Block's frame, which the
    // jump does not skip.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&d);
        return Refused;
    }
    jpeg_create_decompress(&d);
    d.src = &source.pub;
    const int components = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK ? d.num_components : 0;
    if (components != 1 && components != 3) {
        jpeg_destroy_decompress(&d);
        return Refused;
    }
    const PixelFormat format = QlImgToolkit::Bit2Format(static_cast<unsigned short>(components * 8));
    const int width = static_cast<int>(d.image_width), height = static_cast<int>(d.image_height);
    const int stride = QlImgToolkit::AlignWidth(format, width);
    const int64_t rowBytes = static_cast<int64_t>(width) * components;
    // The last row needs no padding: at 3 pixels of 24 bits, a stride of 12 and 2 rows, 12 + 9 =
    // 21 bytes suffice. The test precedes the setters, so a block that is too small keeps its
    // description.
    if (static_cast<int64_t>(height - 1) * stride + rowBytes > block.GetByteSize() || !block.GetBlockData()) {
        jpeg_destroy_decompress(&d);
        return TooLarge;
    }
    block.SetWidth(width);
    block.SetHeight(height);
    block.SetPixelFormat(format);
    block.SetWidthBytes(stride);
    block.SetExtremumStale(1);
    // Has to come between jpeg_read_header, which chooses a default, and jpeg_start_decompress,
    // which fixes the conversion.
    d.out_color_space = components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    // Only the valid width of each row is written, through a line, when it
    // is narrower than the image.
    const int64_t validBytes = std::min<int64_t>(static_cast<int64_t>(Detail::ValidColumns(block)) * components, rowBytes);
    if (validBytes < rowBytes)
        line.resize(static_cast<size_t>(rowBytes));
    unsigned char* data = block.GetBlockData();
    while (d.output_scanline < d.output_height) {
        // Computed before the read, because jpeg_read_scanlines advances output_scanline.
        unsigned char* row = data + static_cast<ptrdiff_t>(d.output_scanline) * stride;
        JSAMPROW sample = validBytes < rowBytes ? line.data() : row;
        jpeg_read_scanlines(&d, &sample, 1);
        if (sample != row)
            std::memcpy(row, line.data(), static_cast<size_t>(validBytes));
    }
    // Reads on to the end marker and can itself exhaust the source, so ended is tested only
    // afterwards.
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return source.ended ? Ended : Decoded;
}

// 0 marks a format that this codec does not turn into JPEG.
int Components(PixelFormat format)
{
    return format == IPF_RGB ? 3 : format == IPF_BYTE ? 1 : 0;
}

}  // namespace

int QlDataCodec::GetDCTPrefix(PixelFormat format, int width, int height, unsigned char* out)
{
    const int components = Components(format);
    // The frame header stores height and width as 16-bit words, hence the limit of 65535.
    if (!components || width < 1 || height < 1 || width > 65535 || height > 65535)
        return 0;
    static const unsigned char App0[18] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    HeaderWriter h(out);
    h.Word(0xFFD8);
    h.Bytes(App0, sizeof App0);
    h.Quantisation(0, LuminanceBase);
    if (components == 3)
        h.Quantisation(1, ChrominanceBase);
    h.Word(0xFFC0);
    h.Word(8 + 3 * components);
    h.Byte(8);
    h.Word(height);
    h.Word(width);
    h.Byte(components);
    for (int c = 1; c <= components; ++c) {
        h.Byte(c);
        // 0x22 gives luminance two samples each way for one of each chrominance component, so
        // colour is stored at half resolution in both directions.
        h.Byte(c == 1 && components == 3 ? 0x22 : 0x11);
        h.Byte(c == 1 ? 0 : 1);
    }
    h.Huffman(0x00, DcLuminanceBits, DcSymbols, 12);
    h.Huffman(0x10, AcLuminanceBits, AcLuminanceSymbols, 162);
    if (components == 3) {
        h.Huffman(0x01, DcChrominanceBits, DcSymbols, 12);
        h.Huffman(0x11, AcChrominanceBits, AcChrominanceSymbols, 162);
    }
    h.Word(0xFFDA);
    h.Word(6 + 2 * components);
    h.Byte(components);
    for (int c = 1; c <= components; ++c) {
        h.Byte(c);
        h.Byte(c == 1 ? 0x00 : 0x11);
    }
    h.Byte(0);
    h.Byte(63);
    h.Byte(0);
    return h.Size();
}

int QlDataCodec::Block2DCT(QlImgBlock& block, QlMemoryStream& stream, int quality)
{
    const int components = Components(block.GetPixelFormat());
    if (!components)
        return -1;
    const int64_t rowBytes = static_cast<int64_t>(block.GetWidth()) * components;
    if (!Detail::RowsFit(block, rowBytes, block.GetHeight())) {
        QL_LOG(LogError, 29407);
        return 0;
    }
    std::vector<unsigned char> line;
    RowFeed feed{&block, components, nullptr, 0};
    if (Detail::ValidColumns(block) < block.GetWidth()) {
        // Allocated here and not in Compress, so that an error jump does not pass over the
        // vector's destructor.
        line.assign(static_cast<size_t>(rowBytes), 0);
        feed.line = line.data();
        feed.lineBytes = static_cast<int>(rowBytes);
    }
    const unsigned long long start = stream.GetPosition();
    jpeg_compress_struct c{};
    JpegErrors errors;
    SetUpErrors(errors);
    c.err = &errors.pub;
    JpegDestination dest;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.stream = &stream;
    if (!Compress(c, errors, dest, feed, quality)) {
        QL_LOG(LogError, 29403);
        return 0;
    }
    // The stream may already hold data, so the size is the distance moved since start. One that an
    // int cannot hold answers 0, as a failure does.
    const unsigned long long size = stream.GetPosition() - start;
    return size <= INT_MAX ? static_cast<int>(size) : 0;
}

unsigned char QlDataCodec::DCT2Block(const unsigned char* head, int headSize, const unsigned char* data, int size,
                                     QlImgBlock& block)
{
    JpegSource source;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    // An empty buffer makes libjpeg's first read call FillInputBuffer, which then supplies the
    // head.
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.pieces[0] = head;
    source.sizes[0] = head && headSize > 0 ? static_cast<size_t>(headSize) : 0;
    source.pieces[1] = data;
    source.sizes[1] = data && size > 0 ? static_cast<size_t>(size) : 0;
    source.next = 0;
    source.ended = false;
    jpeg_decompress_struct d{};
    JpegErrors errors;
    SetUpErrors(errors);
    d.err = &errors.pub;
    std::vector<unsigned char> line;
    switch (Decompress(d, errors, source, block, line)) {
    case Decoded: return 1;
    case TooLarge: QL_LOG(LogError, 29407); return 0;
    default: QL_LOG(LogError, 29403); return 0;
    }
}

int QlDataCodec::EncodeDCT(QlImgBlock& block, QlMemoryStream& stream, int quality)
{
    const unsigned long long start = stream.GetPosition();
    const int size = Block2DCT(block, stream, quality);
    // Covers both the -1 of an unsupported format and the 0 of a failure.
    if (size <= 0)
        return 0;
    // What decoding will rebuild must be what libjpeg wrote: a JPEG of
    // another quality (its tables differ) would be stored beyond repair.
    unsigned char prefix[ColourPrefix];
    const int n = GetDCTPrefix(block.GetPixelFormat(), block.GetWidth(), block.GetHeight(), prefix);
    unsigned char* jpeg = stream.GetData() + start;
    if (!n || size < n || std::memcmp(jpeg, prefix, static_cast<size_t>(n)) != 0) {
        QL_LOG(LogError, 29398);
        return 0;
    }
    // The regions may overlap, hence memmove: a grey JPEG of 1000 bytes has its last 672 moved
    // down by 328. The stream is not shortened, so only the returned size tells how many bytes
    // count.
    std::memmove(jpeg, jpeg + n, static_cast<size_t>(size - n));
    return size - n;
}

unsigned char QlDataCodec::DecodeDCT(QlImgBlock& block, const unsigned char* data, int size)
{
    unsigned char prefix[ColourPrefix];
    // The stored bytes carry no dimensions, so the block's format, width and height must be set as
    // they were at encoding; a wrong size would describe a different image to libjpeg.
    const int n = GetDCTPrefix(block.GetPixelFormat(), block.GetWidth(), block.GetHeight(), prefix);
    if (!n) {
        QL_LOG(LogError, 29403);
        return 0;
    }
    return DCT2Block(prefix, n, data, size, block);
}

static_assert(ColourPrefix == 623 && GreyPrefix == 328, "the stored JPEG begins after these headers");

}  // namespace Qel
