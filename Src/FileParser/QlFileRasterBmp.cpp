/*
 * Reads and writes Windows bitmap files row by row. A Codec holds the stream and the row layout
 * from a successful open until Close. OpenForRead checks the headers and fills the raster
 * description; ReadScanLine then seeks to a plain row, or takes it from an RLE image that is
 * decoded whole on first use. OpenForWrite needs size, pixel format and colours set beforehand and
 * writes headers and palette, after which rows are appended in call order. OutputDirect sends an
 * in-memory image down that same path. Row numbers follow the file, and m_bReverse tells that row
 * 0 is the bottom one.
 */
#include "QlFileRasterBmp.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "Base/QlFile.h"
#include "Base/QlFileStream.h"
#include "Base/QlLogFile.h"
#include "Geometry/QlImgScanline.h"
#include "Graphics/QlImage.h"
#include "QlRasterStreamRead.h"

namespace Qel {

namespace {

const int kMsgNoFile = 29726;   // the file to read does not exist
const int kMsgNoImage = 29070;  // no image was given to write

const unsigned int kBufferSize = 8192;
const int kDatasetImage = 81;

// Bytes of a stored row, padded to 4; -1 when it does not fit an int.
long long BmpStoredRowBytes(long long width, int bits)
{
    // Rounds the bits up to whole 32-bit units. 5 pixels of 24 bits: (120 + 31) / 32 * 4 = 16
    // bytes, of which 15 carry pixels.
    const long long bytes = (width * bits + 31) / 32 * 4;
    return bytes > INT_MAX ? -1 : bytes;
}

// Bytes of a row without padding.
long long BmpDataRowBytes(long long width, int bits)
{
    return (width * bits + 7) / 8;
}

// The file format is little-endian; writing byte by byte keeps the result independent of the
// host's byte order and of the alignment of p.
void BmpPutU16(unsigned char* p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void BmpPutU32(unsigned char* p, unsigned int v)
{
    BmpPutU16(p, v & 0xffff);
    BmpPutU16(p + 2, v >> 16);
}

unsigned int BmpGetU16(const unsigned char* p)
{
    return p[0] | (static_cast<unsigned int>(p[1]) << 8);
}

unsigned int BmpGetU32(const unsigned char* p)
{
    return BmpGetU16(p) | (BmpGetU16(p + 2) << 16);
}

}  // namespace

// The state of one open file, used either for reading or for writing. It is built apart and moved
// into the parser only when an open has succeeded, so a null m_pCodec means that nothing is open.
struct QlFileRasterBmp::Codec {
    QlFileStream stream;
    int bits = 0;
    int compression = 0;       // 0 none, 1 RLE8, 2 RLE4
    bool writing = false;
    unsigned long long dataOffset = 0;
    // The distance between rows in the file; dataRowBytes is the part of it that carries pixels.
    long long storedRowBytes = 0;
    long long dataRowBytes = 0;
    std::vector<unsigned char> row;     // one stored row
    std::vector<unsigned char> pixels;  // the decoded RLE image, one byte per pixel, file row order
    bool decoded = false;

    // Decodes the whole RLE image, clipping every run to it. True unless the
    // stream could not be read at all.
    bool DecodeRle(int width, int height);
};

// Loads everything from dataOffset to the end of the stream, then interprets it as two-byte codes.
// Pixels that no code reaches keep index 0.
bool QlFileRasterBmp::Codec::DecodeRle(int width, int height)
{
    const unsigned long long length = stream.GetLength();
    const unsigned long long n = length > dataOffset ? length - dataOffset : 0;
    std::vector<unsigned char> code;
    try {
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        code.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The size test comes first because the read takes an unsigned int count, to which n is
    // narrowed.
    if (n > UINT_MAX || !QlRasterStreamSeek(stream, dataOffset) ||
        !QlRasterStreamRead(stream, code.data(), static_cast<unsigned int>(n)))
        return false;
    const bool four = compression == 2;
    const size_t end = code.size();
    size_t at = 0;
    long long x = 0, y = 0;
    auto put = [&](unsigned char value) {
        // A delta can move the position outside the image, so each pixel is tested before it is
        // stored.
        if (x < width && y < height)
            pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = value;
        ++x;
    };
    while (y < height && at + 2 <= end) {
        const unsigned char count = code[at], b = code[at + 1];
        at += 2;
        // A run repeats its value count times; with 4 bits the two halves of the byte alternate,
        // so 05 A3 gives A, 3, A, 3, A. A run stops at the right edge and does not wrap: only an
        // end of line or a delta changes the row.
        if (count > 0) {
            for (int i = 0; i < count && x < width; ++i)
                put(four ? ((i & 1) ? (b & 15) : (b >> 4)) : b);
            continue;
        }
        if (b == 0) {  // end of line
            x = 0;
            ++y;
        } else if (b == 1) {  // end of bitmap
            break;
        } else if (b == 2) {  // delta
            if (at + 2 > end)
                break;
            // Moves right and on to later file rows; the pixels jumped over stay 0.
            x += code[at];
            y += code[at + 1];
            at += 2;
        } else {  // a literal run of b pixels, its bytes padded to an even count
            // For 5 pixels of 4 bits this is 3 bytes, and with the padding byte the position moves
            // on by 4.
            const size_t bytes = four ? (b + 1u) / 2 : b;
            if (at + bytes > end)
                break;  // cut by the end of the file: what was decoded stays
            const unsigned char* literal = code.data() + at;
            for (int i = 0; i < b && x < width; ++i)
                put(four ? ((i & 1) ? (literal[i / 2] & 15) : (literal[i / 2] >> 4)) : literal[i]);
            // The full length is skipped even when the run was clipped, otherwise the next code
            // would be read from the middle of the pixel data.
            at += bytes + (bytes & 1);
        }
    }
    // Set only after a complete pass, so a failed load is tried again at the next row.
    decoded = true;
    return true;
}

QlFileRasterBmp::QlFileRasterBmp()
{
    m_nDatasetType = kDatasetImage;
    // Matches the bottom-up order that OpenForWrite produces; OpenForRead sets it anew from the
    // file.
    m_bReverse = 1;
}

QlFileRasterBmp::~QlFileRasterBmp()
{
    Close();
}

// Everything is checked in local variables, and the members change only at the end. A failed open
// therefore leaves no file open, but the description of the previous raster stays.
unsigned char QlFileRasterBmp::OpenForRead(const QlString& path)
{
    Close();
    if (!QlFile::IsExist(path)) {
        QL_LOG_NAMED(LogError, kMsgNoFile, path);
        return 0;
    }
    auto codec = std::make_unique<Codec>();
    QlFileStream& s = codec->stream;
    if (!s.Open(path.StdString().c_str(), QlStreamLoad, kBufferSize))
        return 0;
    const unsigned long long length = s.GetLength();
    unsigned char head[14 + 40] = {0};
    // 14 bytes of file header and the 4-byte size of the next header, which decides the layout to
    // read.
    if (!QlRasterStreamRead(s, head, 18) || head[0] != 'B' || head[1] != 'M')
        return 0;
    const unsigned long long offset = BmpGetU32(head + 10);
    const unsigned int size = BmpGetU32(head + 14);
    long long width = 0, height = 0;
    int bits = 0, compression = 0;
    unsigned int used = 0;
    bool core = false;
    // The old core header: unsigned 16-bit width and height, no compression field, and palette
    // entries of 3 bytes instead of 4.
    if (size == 12) {
        core = true;
        if (!QlRasterStreamRead(s, head + 18, 8))
            return 0;
        width = BmpGetU16(head + 18);
        height = BmpGetU16(head + 20);
        bits = static_cast<int>(BmpGetU16(head + 24));
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
            return 0;
    } else if (size >= 20) {
        // The 4 size bytes are already read. Fields beyond a header shorter than 40 bytes stay 0
        // from the initialisation of head, which means no compression.
        const unsigned int known = size < 40 ? size : 40;
        if (!QlRasterStreamRead(s, head + 18, known - 4))
            return 0;
        // The casts to int restore the sign: a negative height marks a top-down image, while a
        // negative width is refused below.
        width = static_cast<int>(BmpGetU32(head + 18));
        height = static_cast<int>(BmpGetU32(head + 22));
        bits = static_cast<int>(BmpGetU16(head + 28));
        compression = static_cast<int>(BmpGetU32(head + 30));
        // The colour count occupies bytes 46 to 49, so the header must have at least 50 - 14 = 36
        // bytes to contain it.
        if (size >= 36)
            used = BmpGetU32(head + 46);
        const bool depthOk = bits == 1 || bits == 4 || bits == 8 || bits == 24 ||
                             (size == 40 && (bits == 16 || bits == 32));
        if (!depthOk || compression < 0 || compression > 2)
            return 0;
    } else {
        return 0;
    }
    // RLE8 on 8 bits, RLE4 on 4 bits only, and never top-down.
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || (compression != 0 && height < 0))
        return 0;
    const bool topDown = height < 0;
    // Negated in 64 bits, so the lowest int becomes 2147483648, which the next test refuses.
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
        return 0;
    const long long stored = BmpStoredRowBytes(width, bits);
    if (stored < 0)
        return 0;

    QlColorset colours;
    if (bits <= 8) {
        const unsigned int full = 1u << bits;
        // 0 stands for a full palette, and a larger count is cut to it, which also keeps the read
        // within table. With 4 bits and 10 colours used, 10 entries are read but the colour set
        // still gets 16, one for each possible index.
        const unsigned int count = used == 0 || used > full ? full : used;
        const unsigned int entry = core ? 3 : 4;
        unsigned char table[256 * 4];
        if (!QlRasterStreamSeek(s, 14ULL + size) || !QlRasterStreamRead(s, table, count * entry))
            return 0;
        colours.SetColorSize(static_cast<int>(full));
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned char* e = table + i * entry;
            // The file stores blue, green, red; the colour set holds red in bits 16 to 23 and blue
            // in the lowest byte.
            colours[static_cast<int>(i)] = (static_cast<unsigned int>(e[2]) << 16) |
                                           (static_cast<unsigned int>(e[1]) << 8) | e[0];
        }
    }
    // With an offset of 0 the pixels of an indexed image are taken to start right after the
    // palette entries just read.
    codec->dataOffset = offset != 0 ? offset : s.GetPosition();
    // Must precede the size test below, whose unsigned subtraction would wrap round for an offset
    // beyond the end.
    if (codec->dataOffset >= length)
        return 0;
    if (compression == 0 &&
        static_cast<unsigned long long>(stored) * static_cast<unsigned long long>(height) > length - codec->dataOffset)
        return 0;  // truncated pixel data
    // The decoded image takes one byte per pixel, so this bounds its memory. Compressed data has
    // no fixed length to compare with the file.
    if (compression != 0 && static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) > INT_MAX)
        return 0;

    codec->bits = bits;
    codec->compression = compression;
    codec->storedRowBytes = stored;
    codec->dataRowBytes = BmpDataRowBytes(width, bits);
    m_pCodec = std::move(codec);
    m_nWidth = static_cast<int>(width);
    m_nHeight = static_cast<int>(height);
    m_bReverse = topDown ? 0 : 1;
    m_rcBounds = QlRect2D(0, m_nHeight, m_nWidth, 0);
    m_PixelFormat = static_cast<PixelFormat>(bits);
    m_nBandCount = 1;
    m_Colorset = colours;
    return 1;
}

// OpenForRead has prepared everything, and there is only one band, so the argument is not used.
unsigned char QlFileRasterBmp::BeginRead(int)
{
    return 1;
}

// Rows may be asked for in any order, counted as they lie in the file. The line is filled up to
// the smaller of its own size and the row's data; further bytes in it are not changed.
unsigned char QlFileRasterBmp::ReadScanLine(QlImgScanline& line, int row, int)
{
    Codec* c = m_pCodec.get();
    if (!c || c->writing || row < 0 || row >= m_nHeight)
        return 0;
    const long long want = c->dataRowBytes < line.GetByteSize() ? c->dataRowBytes : line.GetByteSize();
    unsigned char* out = line.GetData();
    if (c->compression != 0) {
        if (!c->decoded && !c->DecodeRle(m_nWidth, m_nHeight))
            return 0;
        const unsigned char* src = c->pixels.data() + static_cast<size_t>(row) * m_nWidth;
        if (c->bits == 8) {
            memcpy(out, src, static_cast<size_t>(want));
        } else {
            // Packs two decoded indexes into a byte, the left pixel in the high half. With 5
            // pixels the third byte takes src[4] and a 0, since there is no sixth pixel.
            for (long long i = 0; i < want; ++i) {
                const long long x = 2 * i;
                const unsigned char hi = src[x];
                const unsigned char lo = x + 1 < m_nWidth ? src[x + 1] : 0;
                out[i] = static_cast<unsigned char>((hi << 4) | (lo & 15));
            }
        }
        return 1;
    }
    // An 8-bit file with pixels at 1078 and stored rows of 16 bytes has row 2 at 1078 + 32 = 1110.
    const unsigned long long at = c->dataOffset + static_cast<unsigned long long>(row) * c->storedRowBytes;
    // Reading rows in order finds the stream already in place, so no seek is made.
    if (c->stream.GetPosition() != at && !QlRasterStreamSeek(c->stream, at))
        return 0;
    // The whole stored row, padding included, so that the next row follows.
    if (c->row.size() != static_cast<size_t>(c->storedRowBytes)) {
        try {
            c->row.resize(static_cast<size_t>(c->storedRowBytes));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    if (!QlRasterStreamRead(c->stream, c->row.data(), static_cast<unsigned int>(c->storedRowBytes)))
        return 0;
    if (want > 0)
        memcpy(out, c->row.data(), static_cast<size_t>(want));
    return 1;
}

// Width, height, pixel format and, up to 8 bits, the colour set must be set before this call,
// because the headers are written at once. Returns 0 for values the format cannot take.
unsigned char QlFileRasterBmp::OpenForWrite(const QlString& path)
{
    Close();
    const int bits = static_cast<int>(m_PixelFormat);
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) || m_nWidth <= 0 ||
        m_nHeight <= 0)
        return 0;
    const long long stored = BmpStoredRowBytes(m_nWidth, bits);
    if (stored < 0)
        return 0;
    auto codec = std::make_unique<Codec>();
    const QlString target = QlFile::ChangeExt(path, ".bmp");
    QlFileRasterReplace(target);
    if (!codec->stream.Open(target.StdString().c_str(), QlStreamStore, kBufferSize))
        return 0;
    const unsigned int entries = bits <= 8 ? 1u << bits : 0;
    // 14 + 40 header bytes, then 4 per palette entry: 54 + 256 * 4 = 1078 for 8 bits, 54 without a
    // palette.
    const unsigned int offset = 54 + entries * 4;
    const unsigned long long fileSize = offset + static_cast<unsigned long long>(stored) * m_nHeight;
    unsigned char head[54] = {0};
    head[0] = 'B';
    head[1] = 'M';
    // The field has 32 bits; a larger size is written as 0 rather than cut to a wrong value.
    BmpPutU32(head + 2, fileSize > 0xffffffffULL ? 0 : static_cast<unsigned int>(fileSize));
    BmpPutU32(head + 10, offset);
    BmpPutU32(head + 14, 40);
    BmpPutU32(head + 18, static_cast<unsigned int>(m_nWidth));
    // The positive height declares bottom-up rows, so the first row written is the bottom of the
    // image.
    BmpPutU32(head + 22, static_cast<unsigned int>(m_nHeight));
    BmpPutU16(head + 26, 1);
    BmpPutU16(head + 28, static_cast<unsigned int>(bits));
    codec->stream.Save(head, 54);
    if (entries) {
        // Gives the set exactly as many entries as are written, so the loop stays inside it. This
        // changes the parser's own colour set.
        m_Colorset.SetColorSize(static_cast<int>(entries));
        for (unsigned int i = 0; i < entries; ++i) {
            const unsigned int colour = m_Colorset[static_cast<int>(i)];
            unsigned char e[4] = {static_cast<unsigned char>(colour & 255),
                                  static_cast<unsigned char>((colour >> 8) & 255),
                                  static_cast<unsigned char>((colour >> 16) & 255), 0};
            codec->stream.Save(e, 4);
        }
    }
    // The results of the single saves are not looked at; the stream status decides for headers and
    // palette together.
    if (codec->stream.GetStatus() != QlStreamOK)
        return 0;
    codec->bits = bits;
    codec->writing = true;
    codec->storedRowBytes = stored;
    codec->dataRowBytes = BmpDataRowBytes(m_nWidth, bits);
    codec->row.assign(static_cast<size_t>(stored), 0);
    m_pCodec = std::move(codec);
    m_strWrittenPath = target;
    return 1;
}

// The row number is ignored: rows land in the order of the calls, so the caller must pass them
// from the bottom up, one call per row.
unsigned char QlFileRasterBmp::WriteScanLine(int, QlImgScanline& line)
{
    Codec* c = m_pCodec.get();
    if (!c || !c->writing)
        return 0;
    // Clears the previous row, so that padding and the tail of a short line are written as 0.
    std::fill(c->row.begin(), c->row.end(), 0);
    const long long have = line.GetByteSize() < c->dataRowBytes ? line.GetByteSize() : c->dataRowBytes;
    if (have > 0)
        memcpy(c->row.data(), line.GetData(), static_cast<size_t>(have));
    c->stream.Save(c->row.data(), static_cast<unsigned int>(c->row.size()));
    return c->stream.GetStatus() == QlStreamOK ? 1 : 0;
}

// May be called repeatedly or with nothing open. The size, format, colours and written path remain
// set afterwards.
void QlFileRasterBmp::Close()
{
    if (m_pCodec)
        m_pCodec->stream.Close();
    m_pCodec.reset();
}

// Writes the whole image in one call and leaves no file open. It replaces the parser's size, pixel
// format and colours with those of the image.
unsigned char QlFileRasterBmp::OutputDirect(QlString path, QlImage* image)
{
    if (!image) {
        QL_LOG(LogError, kMsgNoImage);
        return 0;
    }
    Close();
    QlImage::QlImageData data;
    if (!image->GetImageData(data))
        return 0;
    const int bits = data.m_btBitsPixel;
    // The image's row step must cover a full row of data, as the loop below copies that many bytes
    // from each row.
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) || data.m_nWidth <= 0 ||
        data.m_nHeight <= 0 || data.m_nWidthBytes < BmpDataRowBytes(data.m_nWidth, bits))
        return 0;
    const unsigned long long total = static_cast<unsigned long long>(data.m_nWidthBytes) * data.m_nHeight;
    if (total > UINT_MAX)
        return 0;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (image->GetBits(static_cast<unsigned int>(total), pixels.data()) != total)
        return 0;

    QlColorset colours;
    if (bits <= 8) {
        const int entries = 1 << bits;
        colours.SetColorSize(entries);
        const bool own = bits < 8 && data.m_Palette.GetSize() >= entries;
        for (int i = 0; i < entries; ++i) {
            if (own) {
                const QlPalette::QlPaletteEntry e = data.m_Palette.GetAt(i);
                colours[i] = (static_cast<unsigned int>(e.m_btRed) << 16) |
                             (static_cast<unsigned int>(e.m_btGreen) << 8) | e.m_btBlue;
            } else {
                // An even grey ramp from black to white; 65793 is 0x010101 and copies the level
                // into all three channels. For 4 bits, i = 5 gives 5 * 255 / 15 = 85, so 0x555555.
                colours[i] = static_cast<unsigned int>(i * 255 / (entries - 1)) * 65793u;
            }
        }
    }
    m_nWidth = data.m_nWidth;
    m_nHeight = data.m_nHeight;
    m_PixelFormat = static_cast<PixelFormat>(bits);
    m_Colorset = colours;
    // Comes after the members are set, because the headers are built from them.
    if (!OpenForWrite(path))
        return 0;
    QlImgScanline line;
    line.SetPixelFormat(m_PixelFormat);
    line.SetWidth(m_nWidth);
    line.SetWidthBytes(static_cast<int>(BmpDataRowBytes(m_nWidth, bits)));
    bool ok = true;
    // The buffer is walked from its last row to its first to meet the bottom-up order of the file;
    // WriteScanLine adds the padding.
    for (int y = m_nHeight - 1; y >= 0 && ok; --y) {
        memcpy(line.GetData(), pixels.data() + static_cast<size_t>(y) * data.m_nWidthBytes,
               static_cast<size_t>(line.GetByteSize()));
        ok = WriteScanLine(y, line) != 0;
    }
    // The stream is closed directly because the parser's Close drops the result, and a failure at
    // this point must count. Close stands first so that it also runs after a failed row.
    ok = m_pCodec->stream.Close() && ok;
    m_pCodec.reset();
    return ok ? 1 : 0;
}

}  // namespace Qel
