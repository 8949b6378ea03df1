// The grid tiles of codec 9: integer grid blocks (formats 4, 8, 16, 64 and
// 320) cut into tiles of 16 × 4 cells, each stored as its minimum and, unless
// the tile is constant, runs of its 64 values relative to that minimum in the
// fewest bits that hold the tile's range. All numbers little-endian:
//
//   tile count   uint16   (width / 16) × (height / 4), cut to 16 bits
//   tile size    2 bytes  16, 4
//   per tile, tile rows from the top, tiles of a row from the left:
//     length       uint16  bytes of the tile after this field
//     range bits   byte    0, 2, 4, 8, 16 or 32
//     minimum size byte    0, 1, 2 or 4
//     minimum      signed, minimum size bytes
//     runs (range bits not 0) covering the 64 cells in row order:
//       0x80 | n     n cells of the no-value
//       n            n cells of one value: the offset in 1 byte (range bits
//                    up to 8) or range bits / 8 bytes
//       0x40 | n     n literal offsets (0x40 alone: 64): packed from the most
//                    significant bit for 2 and 4 bits, else one unsigned byte
//                    or a signed 16- or 32-bit word each
//
// The tile form holds minimums of 32 bits and ranges below 2^31; the encoder
// refuses a tile outside that. The decoder also reads range bits 1, which an
// earlier encoder wrote for tiles whose range reached 2^31.
#include "QlDataCodec.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "QlCodecBytes.h"
#include "QlImgBlock.h"
#include "QlImgPixels.h"
#include "QlRasterCodec.h"

#include <algorithm>
#include <climits>

namespace Qel {

namespace {

const int TileWidth = 16;
const int TileHeight = 4;
const int TileCells = TileWidth * TileHeight;

int ValueBits(PixelFormat format)
{
    switch (format) {
    case IPF_FBIT: return 4;
    case IPF_BYTE: return 8;
    case IPF_TBYTE: return 16;
    case IPF_LONG: return 32;
    case IPF_LONGLONG: return 64;
    default: return 0;
    }
}

// The 64 cells of the tile whose top-left cell is (x0, y0), in row order.
void LoadTile(const QlImgBlock& block, int x0, int y0, int64_t* cells)
{
    const PixelFormat format = block.GetPixelFormat();
    const int stride = block.GetWidthBytes();
    for (int r = 0; r < TileHeight; ++r) {
        const unsigned char* row = block.GetBlockData() + static_cast<ptrdiff_t>(y0 + r) * stride;
        int64_t* out = cells + r * TileWidth;
        for (int x = 0; x < TileWidth; ++x) {
            const int c = x0 + x;
            switch (format) {
            case IPF_FBIT: out[x] = Detail::GetNibble(row, c); break;
            case IPF_BYTE: out[x] = row[c]; break;
            case IPF_TBYTE: out[x] = Detail::GetSigned(row + 2 * c, 2); break;
            case IPF_LONG: out[x] = Detail::GetSigned(row + 4 * c, 4); break;
            default: out[x] = Detail::GetSigned(row + 8 * c, 8); break;
            }
        }
    }
}

// Stores the 64 cells, each cut to the pixel.
void StoreTile(QlImgBlock& block, int x0, int y0, const int64_t* cells)
{
    const PixelFormat format = block.GetPixelFormat();
    const int stride = block.GetWidthBytes();
    for (int r = 0; r < TileHeight; ++r) {
        unsigned char* row = block.GetBlockData() + static_cast<ptrdiff_t>(y0 + r) * stride;
        const int64_t* in = cells + r * TileWidth;
        if (format == IPF_FBIT) {
            // Whole bytes: nothing of an earlier tile or pixel stays.
            for (int x = 0; x < TileWidth; x += 2)
                row[(x0 + x) / 2] = static_cast<unsigned char>(((in[x] & 0x0F) << 4) | (in[x + 1] & 0x0F));
            continue;
        }
        const int bytes = ValueBits(format) / 8;
        for (int x = 0; x < TileWidth; ++x)
            Detail::PutWord(row + static_cast<ptrdiff_t>(x0 + x) * bytes, static_cast<uint64_t>(in[x]), bytes);
    }
}

// Bytes of a value stored with b bits.
int ValueBytes(int bits)
{
    return bits <= 8 ? 1 : bits / 8;
}

// The bytes of one tile record, built before they go to the stream.
class TileWriter {
public:
    TileWriter(int bits, int64_t minimum, int64_t noValue) : m_bits(bits), m_min(minimum), m_noValue(noValue) {}

    void Byte(unsigned v) { m_bytes[m_size++] = static_cast<unsigned char>(v); }
    void Value(int64_t v, int bytes)
    {
        Detail::PutWord(m_bytes + m_size, static_cast<uint64_t>(v), bytes);
        m_size += bytes;
    }
    void NoValues(int n) { Byte(0x80u | static_cast<unsigned>(n)); }
    void Same(int64_t v, int n)
    {
        Byte(static_cast<unsigned>(n));
        Value(v - m_min, ValueBytes(m_bits));
    }
    void Literal(const int64_t* v, int n)
    {
        Byte(0x40u | static_cast<unsigned>(n & 0x3F));
        if (m_bits >= 8) {
            for (int i = 0; i < n; ++i)
                Value(v[i] - m_min, m_bits / 8);
            return;
        }
        // 2 or 4 bits, from the most significant bit down; the last byte is
        // completed with zero bits.
        unsigned acc = 0;
        int filled = 0;
        for (int i = 0; i < n; ++i) {
            acc = (acc << m_bits) | static_cast<unsigned>((v[i] - m_min) & ((1 << m_bits) - 1));
            filled += m_bits;
            if (filled == 8) {
                Byte(acc);
                acc = 0;
                filled = 0;
            }
        }
        if (filled)
            Byte(acc << (8 - filled));
    }

    // The runs of the 64 cells: a pending list [start, i) whose last n
    // cells hold the value p.
    void Runs(const int64_t* v)
    {
        int start = 0, n = 0;
        int64_t p = v[0];
        for (int i = 0; i < TileCells; ++i) {
            if (v[i] == p) {
                ++n;
                continue;
            }
            if (p == m_noValue) {
                NoValues(n);
                start = i;
            } else if (n >= 2 && n * m_bits >= 32) {
                if (i - n > start)
                    Literal(v + start, i - n - start);
                Same(p, n);
                start = i;
            } else if (v[i] == m_noValue) {
                Literal(v + start, i - start);
                start = i;
            }
            p = v[i];
            n = 1;
        }
        if (TileCells - start == n) {
            if (v[start] == m_noValue)
                NoValues(n);
            else
                Same(p, n);
        } else {
            Literal(v + start, TileCells - start);
        }
    }

    // The length field is filled in last.
    const unsigned char* Finish()
    {
        Detail::PutWord(m_bytes, static_cast<uint64_t>(m_size - 2), 2);
        return m_bytes;
    }
    int Size() const { return m_size; }

private:
    // A tile takes at most 8 header bytes and 64 values of 4 bytes with
    // their run bytes.
    unsigned char m_bytes[8 + TileCells * 5 + 8];
    int m_size = 0;
    int m_bits;
    int64_t m_min;
    int64_t m_noValue;
};

// The checks both directions share: tile multiples, a grid format and data
// that hold the rows. Logged.
bool GridBlockFits(const QlImgBlock& block)
{
    if (block.GetWidth() % TileWidth != 0 || block.GetHeight() % TileHeight != 0) {
        QL_LOG(LogError, 29005);
        return false;
    }
    const int bits = ValueBits(block.GetPixelFormat());
    if (!bits) {
        QL_LOG(LogError, 30163);
        return false;
    }
    if (block.GetWidth() < 0 || block.GetHeight() < 0 ||
        !Detail::RowsFit(block, static_cast<int64_t>(block.GetWidth()) * bits / 8, block.GetHeight())) {
        QL_LOG(LogError, 29407);
        return false;
    }
    return true;
}

}  // namespace

unsigned char QlDataCodec::EncSGL(QlImgBlock& block, QlMemoryStream& stream, int noValue)
{
    if (block.GetWidth() < 2 || block.GetHeight() < 2) {
        QL_LOG(LogError, 29562);
        return 0;
    }
    if (!GridBlockFits(block))
        return 0;
    const int across = block.GetWidth() / TileWidth, down = block.GetHeight() / TileHeight;
    stream << static_cast<unsigned short>(across * down) << static_cast<unsigned char>(TileWidth)
           << static_cast<unsigned char>(TileHeight);
    int64_t cells[TileCells];
    for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            LoadTile(block, tx * TileWidth, ty * TileHeight, cells);
            const auto range = std::minmax_element(cells, cells + TileCells);
            const int64_t minimum = *range.first, maximum = *range.second;
            // In 64 bits: a minimum beyond 32 bits or a range from 2^31 up
            // has no form in a tile.
            if (minimum < INT_MIN || maximum > INT_MAX || maximum - minimum > INT_MAX) {
                QL_LOG(LogError, 29406);
                return 0;
            }
            const int bits = GetStoreBitCount(static_cast<int>(maximum - minimum));
            // The smallest integer counts 64 bits; four signed bytes hold it.
            const int minimumBits = std::min<int>(GetStoreBitCount(static_cast<int>(minimum)), 32);
            const int minimumSize = (minimumBits + 7) / 8;
            TileWriter tile(bits, minimum, noValue);
            tile.Value(0, 2);
            tile.Byte(static_cast<unsigned>(bits));
            tile.Byte(static_cast<unsigned>(minimumSize));
            tile.Value(minimum, minimumSize);
            if (bits)
                tile.Runs(cells);
            const unsigned char* bytes = tile.Finish();
            stream.Save(bytes, static_cast<unsigned int>(tile.Size()));
        }
    }
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDataCodec::DecSGL(QlImgBlock& block, QlMemoryStream& stream, int noValue)
{
    // The tiles are read in place from the stream's bytes at its position.
    const unsigned long long position = stream.GetPosition();
    const unsigned long long space = stream.GetSpace();
    const unsigned char* p = stream.GetData() ? stream.GetData() + position : nullptr;
    const unsigned char* end = p ? stream.GetData() + space : nullptr;
    if (stream.GetStatus() != QlStreamOK || !p || position > space || end - p < 4 || p[2] != TileWidth ||
        p[3] != TileHeight) {
        QL_LOG(LogError, 29404);
        return 0;
    }
    p += 4;
    if (!GridBlockFits(block))
        return 0;
    block.SetExtremumStale(1);
    const int across = block.GetWidth() / TileWidth, down = block.GetHeight() / TileHeight;
    int64_t cells[TileCells];
    for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            bool sound = end - p >= 4;
            const unsigned char* tileEnd = sound ? p + 2 + Detail::GetWord(p, 2) : p;
            sound = sound && tileEnd <= end;
            const int bits = sound ? p[2] : 0;
            const int minimumSize = sound ? p[3] : 0;
            sound = sound && (bits == 0 || bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32) &&
                    (minimumSize == 0 || minimumSize == 1 || minimumSize == 2 || minimumSize == 4) &&
                    tileEnd - (p + 4) >= minimumSize;
            if (sound) {
                p += 4;
                const int64_t minimum = minimumSize ? Detail::GetSigned(p, minimumSize) : 0;
                p += minimumSize;
                std::fill(cells, cells + TileCells, minimum);
                int k = bits ? 0 : TileCells;
                while (sound && k < TileCells) {
                    sound = p < tileEnd;
                    if (!sound)
                        break;
                    const unsigned b = *p++;
                    int n;
                    if (b & 0x80) {
                        n = static_cast<int>(b & 0x7F);
                        sound = n > 0 && k + n <= TileCells;
                        if (sound)
                            std::fill(cells + k, cells + k + n, static_cast<int64_t>(noValue));
                    } else if (b & 0x40) {
                        n = b == 0x40 ? TileCells : static_cast<int>(b - 0x40);
                        const int64_t bytes = bits < 8 ? (static_cast<int64_t>(n) * bits + 7) / 8 : n * (bits / 8);
                        sound = k + n <= TileCells && tileEnd - p >= bytes;
                        for (int i = 0; sound && i < n; ++i) {
                            int64_t offset;
                            if (bits < 8) {
                                const int bit = i * bits;
                                offset = (p[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                            } else if (bits == 8) {
                                offset = p[i];
                            } else {
                                offset = Detail::GetSigned(p + i * (bits / 8), bits / 8);
                            }
                            cells[k + i] = minimum + offset;
                        }
                        p += bytes;
                    } else {
                        n = static_cast<int>(b);
                        const int bytes = ValueBytes(bits);
                        sound = n > 0 && k + n <= TileCells && tileEnd - p >= bytes;
                        if (sound) {
                            std::fill(cells + k, cells + k + n, minimum + Detail::GetSigned(p, bytes));
                            p += bytes;
                        }
                    }
                    k += n;
                }
                sound = sound && p == tileEnd;
            }
            if (!sound) {
                QL_LOG(LogError, 29404);
                return 0;
            }
            StoreTile(block, tx * TileWidth, ty * TileHeight, cells);
        }
    }
    return 1;
}

}  // namespace Qel
