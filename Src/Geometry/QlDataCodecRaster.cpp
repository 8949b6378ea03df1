// The raster-block codecs: the choice of form by codec and pixel format, the
// raw and zip forms and the elevation grid. The JPEG form lives in
// QlDataCodecDct.cpp, the grid tiles in QlDataCodecGrid.cpp.
#include "QlDataCodec.h"

#include "Base/QlCompress.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "QlCodecBytes.h"
#include "QlImgBlock.h"
#include "QlImgPixels.h"
#include "QlRasterCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <vector>

namespace Qel {

namespace {

// A growing write stream over the caller's buffer. The buffer (perhaps moved
// by growing) and its capacity go back to the caller however the encoder
// ends, so the caller always owns exactly one block.
class CallerBuffer {
public:
    CallerBuffer(unsigned char*& buffer, unsigned int& size) : m_buffer(buffer), m_size(size)
    {
        m_stream.Open(QlStreamStore, 0);
        if (buffer)
            m_stream.GiveBuffer(buffer, size);
    }
    ~CallerBuffer() { m_stream.TakeBuffer(m_buffer, m_size); }
    CallerBuffer(const CallerBuffer&) = delete;
    CallerBuffer& operator=(const CallerBuffer&) = delete;

    QlMemoryStream& Stream() { return m_stream; }
    // Room for at least n bytes; false (logged) when it cannot be had.
    bool Reserve(unsigned long long n)
    {
        if (n > UINT_MAX) {
            QL_LOG(LogError, 29407);
            return false;
        }
        if (m_stream.GetSpace() < n)
            m_stream.SetSpace(static_cast<unsigned int>(n));
        if (m_stream.GetSpace() < n) {
            QL_LOG(LogError, 11023);
            return false;
        }
        return true;
    }
    // The bytes written, or 0 when the stream failed or wrote more than an
    // int counts.
    int Written() const
    {
        const unsigned long long n = m_stream.GetPosition();
        return m_stream.GetStatus() == QlStreamOK && n <= INT_MAX ? static_cast<int>(n) : 0;
    }

private:
    unsigned char*& m_buffer;
    unsigned int& m_size;
    QlMemoryStream m_stream;
};

bool IsGridFormat(PixelFormat format)
{
    return format == IPF_FBIT || format == IPF_BYTE || format == IPF_TBYTE || format == IPF_LONGLONG ||
           format == IPF_LONG;
}

// A read stream over the caller's bytes; the stream never writes to them.
bool OpenReader(QlMemoryStream& stream, const unsigned char* data, int size)
{
    return stream.Open(QlStreamLoad, static_cast<unsigned int>(size), const_cast<unsigned char*>(data));
}

int EncodeRaw(QlImgBlock& block, CallerBuffer& out)
{
    if (!out.Reserve(static_cast<unsigned int>(block.GetByteSize())))
        return 0;
    if (!block.SaveBlock(out.Stream())) {
        QL_LOG(LogError, 29004);
        return 0;
    }
    return out.Written();
}

unsigned char DecodeRaw(QlImgBlock& block, const unsigned char* data, int size)
{
    QlMemoryStream stream;
    if (!OpenReader(stream, data, size) || !block.LoadBlock(stream)) {
        QL_LOG(LogError, 29271);
        return 0;
    }
    return 1;
}

// zlib at level 8 into room for its largest output, so a block whose zipped
// form is larger than its raw form is still stored whole.
int EncodeZip(QlImgBlock& block, CallerBuffer& out)
{
    const unsigned int raw = static_cast<unsigned int>(block.GetByteSize());
    if (!out.Reserve(raw + raw / 1000ull + 12))
        return 0;
    unsigned int n = out.Stream().GetSpace();
    if (!QlCompress::Zip(out.Stream().GetData(), n, block.GetBlockData(), raw, 8))
        return 0;
    if (n > INT_MAX) {
        QL_LOG(LogError, 29407);
        return 0;
    }
    return static_cast<int>(n);
}

// A stream shorter than the block leaves the rest of it 0.
unsigned char DecodeZip(QlImgBlock& block, const unsigned char* data, int size)
{
    const unsigned int room = static_cast<unsigned int>(block.GetByteSize());
    unsigned int n = room;
    if (!QlCompress::UnZip(block.GetBlockData(), n, data, static_cast<unsigned int>(size)))
        return 0;
    if (n < room)
        std::memset(block.GetBlockData() + n, 0, room - n);
    block.SetExtremumStale(1);
    return 1;
}

}  // namespace

// ---- Elevation grid ------------------------------------------------------------------

namespace {

const int DemHeader = 16;
// The step number of a cell that holds no finite value; finite cells take
// 0 to 65535.
const uint32_t DemNoValue = 0xFFFFFFFFu;

// The bytes of an elevation stream of columns × rows cells.
int64_t DemBytes(int columns, int rows)
{
    return DemHeader + 4 * static_cast<int64_t>(columns) * rows;
}

// The cell at column c of row r of the valid size.
double DemCell(const QlImgBlock& block, bool floats, int r, int c)
{
    const unsigned char* p = block.GetBlockData() + static_cast<ptrdiff_t>(r) * block.GetWidthBytes();
    return floats ? Detail::GetFloat(p + 4 * static_cast<ptrdiff_t>(c)) : Detail::GetDouble(p + 8 * static_cast<ptrdiff_t>(c));
}

}  // namespace

unsigned char QlDataCodec::EncDEM(QlImgBlock& block, QlMemoryStream& stream)
{
    if (block.GetWidth() < 2 || block.GetHeight() < 2) {
        QL_LOG(LogError, 29562);
        return 0;
    }
    const bool floats = block.GetPixelFormat() == IPF_FLOAT;
    const int bytes = floats ? 4 : 8;
    const int columns = Detail::ValidColumns(block), rows = Detail::ValidRows(block);
    if (!Detail::RowsFit(block, static_cast<int64_t>(columns) * bytes, rows)) {
        QL_LOG(LogError, 29407);
        return 0;
    }
    // The range of the finite cells; a block without any stores 0, 0.
    double minimum = 0, maximum = 0;
    bool any = false;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double v = DemCell(block, floats, r, c);
            if (!std::isfinite(v))
                continue;
            minimum = any ? std::min(minimum, v) : v;
            maximum = any ? std::max(maximum, v) : v;
            any = true;
        }
    if (!std::isfinite(maximum - minimum)) {
        QL_LOG(LogError, 29408);
        return 0;
    }
    stream << minimum << maximum;
    // Equal extremes give step number 0 everywhere; a range too small for
    // its inverse is divided by instead.
    const double range = maximum - minimum;
    const double scale = range == 0 ? 0.0 : 65535.0 / range;
    const auto stepOf = [&](double v) -> unsigned int {
        if (!std::isfinite(v))
            return DemNoValue;
        if (range == 0)
            return 0u;
        const double q = std::isfinite(scale) ? (v - minimum) * scale : (v - minimum) / range * 65535.0;
        return static_cast<unsigned int>(std::min<int64_t>(Detail::Truncate(q), 65535));
    };
    std::vector<unsigned int> line(static_cast<size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            line[static_cast<size_t>(c)] = stepOf(DemCell(block, floats, r, c));
        stream.Save(line.data(), static_cast<unsigned int>(columns));
    }
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDataCodec::DecDEM(int format, const unsigned char* data, int size, int rowBytes, int columns, int rows,
                                  double noValue, double& minimum, double& maximum, unsigned char* out)
{
    if (columns < 0 || rows < 0 || !data || size < DemBytes(columns, rows)) {
        QL_LOG(LogError, 29405);
        return 0;
    }
    minimum = Detail::GetDouble(data);
    maximum = Detail::GetDouble(data + 8);
    const double step = (maximum - minimum) / 65535.0;
    const unsigned char* q = data + DemHeader;
    for (int r = 0; r < rows; ++r) {
        unsigned char* p = out + static_cast<ptrdiff_t>(r) * rowBytes;
        for (int c = 0; c < columns; ++c, q += 4) {
            const uint32_t n = static_cast<uint32_t>(Detail::GetWord(q, 4));
            const double v = n == DemNoValue ? noValue : minimum + step * static_cast<double>(n);
            if (format == IPF_FLOAT) {
                Detail::PutFloat(p, static_cast<float>(v));
                p += 4;
            } else {
                Detail::PutDouble(p, v);
                p += 8;
            }
        }
    }
    return 1;
}

// ---- Choice of form ----------------------------------------------------------------

int QlDataCodec::Encode(QlImgBlock* block, PixelFormat, unsigned char*& buffer, unsigned int& bufferSize, int noValue,
                        CodecType codec, int quality)
{
    if (codec != encRaw && codec != encDCT && codec != encSGL && codec != encZip)
        return -1;
    if (!block) {
        QL_LOG(LogError, 29407);
        return 0;
    }
    CallerBuffer out(buffer, bufferSize);
    const PixelFormat format = block->GetPixelFormat();
    switch (codec) {
    case encDCT:
        if (format == IPF_RGB || format == IPF_BYTE)
            return out.Reserve(static_cast<unsigned int>(block->GetByteSize())) ? EncodeDCT(*block, out.Stream(), quality) : 0;
        break;
    case encSGL:
        if (IsGridFormat(format))
            return EncSGL(*block, out.Stream(), noValue) ? out.Written() : 0;
        if (format == IPF_DOUBLE)
            return EncDEM(*block, out.Stream()) ? out.Written() : 0;
        break;
    case encZip: return EncodeZip(*block, out);
    default: break;
    }
    return EncodeRaw(*block, out);
}

unsigned char QlDataCodec::Decode(QlImgBlock* block, const unsigned char* data, int size, int noValue,
                                  CodecType codec)
{
    if (!block || size < 0 || (!data && size > 0)) {
        QL_LOG(LogError, 29407);
        return 0;
    }
    const PixelFormat format = block->GetPixelFormat();
    switch (codec) {
    case encRaw: break;
    case encDCT:
        if (format == IPF_RGB || format == IPF_BYTE)
            return DecodeDCT(*block, data, size);
        break;
    case encSGL:
        if (IsGridFormat(format)) {
            QlMemoryStream stream;
            OpenReader(stream, data, size);
            return DecSGL(*block, stream, noValue);
        }
        if (format == IPF_DOUBLE) {
            // Checked before Init, so short input leaves the block as it was.
            const int columns = Detail::ValidColumns(*block), rows = Detail::ValidRows(*block);
            if (size < DemBytes(columns, rows)) {
                QL_LOG(LogError, 29405);
                return 0;
            }
            if (!block->Init())
                return 0;
            if (!Detail::RowsFit(*block, 8 * static_cast<int64_t>(columns), rows)) {
                QL_LOG(LogError, 29407);
                return 0;
            }
            double minimum, maximum;
            return DecDEM(IPF_DOUBLE, data, size, block->GetWidthBytes(), columns, rows, noValue, minimum, maximum,
                          block->GetBlockData());
        }
        break;
    case encZip: return DecodeZip(*block, data, size);
    default:
        QL_LOG(LogError, 29102);
        return 0;
    }
    return DecodeRaw(*block, data, size);
}

}  // namespace Qel
