/*
 * Provides the pieces for writing a cache file: headers that turn into fixed-size byte blocks and
 * back, a quantiser that maps coordinates to integers, an output file, a buffer in front of it,
 * and the building of file names. Data goes from the buffer through the output into a temporary
 * file, and only Commit gives that file its final name. The buffer must therefore be flushed
 * before Commit. A failed write sticks to the output, so later writes are refused and Commit
 * removes the file.
 */
#include "OrcEngine/QlOrcCacheFile.h"

#include "Base/QlMemoryStream.h"
#include "OrcEngine/QlOrcPlatform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Qel {

// ---- Headers --------------------------------------------------------------------------------

unsigned char QlOrcCacheHeader::Save(QlStream& stream) const
{
    // The order of the fields is the stored layout; Load must read them in the same order.
    stream << m_nVersion << m_nRecordCount << m_nCodec << m_nDatasetID << m_nTileID << m_nDataOffset;
    stream << m_dLeft << m_dTop << m_dRight << m_dBottom << m_dXScale << m_dYScale;
    stream << m_nReserved1 << m_nReserved2;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlOrcCacheHeader::Load(QlStream& stream)
{
    stream >> m_nVersion >> m_nRecordCount >> m_nCodec >> m_nDatasetID >> m_nTileID >> m_nDataOffset;
    stream >> m_dLeft >> m_dTop >> m_dRight >> m_dBottom >> m_dXScale >> m_dYScale;
    stream >> m_nReserved1 >> m_nReserved2;
    return stream.GetStatus() == QlStreamOK;
}

// The stream is opened on the caller's buffer with Size bytes, so the buffer must be at least that
// long.
void QlOrcCacheHeader::ToBytes(unsigned char* bytes) const
{
    QlMemoryStream stream;
    stream.Open(QlStreamStore, Size, bytes);
    Save(stream);
    stream.Close();
}

// Input shorter than a header is refused before it is read; bytes beyond Size are ignored.
unsigned char QlOrcCacheHeader::FromBytes(const unsigned char* bytes, size_t size)
{
    if (size < Size)
        return 0;
    // The input is const, so the stream works on a copy of it.
    unsigned char copy[Size];
    std::memcpy(copy, bytes, Size);
    QlMemoryStream stream;
    stream.Open(QlStreamLoad, Size, copy);
    const unsigned char ok = Load(stream);
    stream.Close();
    return ok;
}

unsigned char QlOrcCacheIndexHeader::Save(QlStream& stream) const
{
    stream << m_nReserved1 << m_nReserved2 << m_nRecordOffset;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlOrcCacheIndexHeader::Load(QlStream& stream)
{
    stream >> m_nReserved1 >> m_nReserved2 >> m_nRecordOffset;
    return stream.GetStatus() == QlStreamOK;
}

void QlOrcCacheIndexHeader::ToBytes(unsigned char* bytes) const
{
    QlMemoryStream stream;
    stream.Open(QlStreamStore, Size, bytes);
    Save(stream);
    stream.Close();
}

// ---- Quantiser ------------------------------------------------------------------------------

namespace {

const double kLeastExtent = 1e-10;

// Tests the magnitude, so a reversed extent counts too. NaN is not tiny, which is why the
// quantiser also asks for a finite extent.
bool Tiny(double v) { return v > -kLeastExtent && v < kLeastExtent; }

}  // namespace

// The largest unsigned value that codec bytes can hold, so codec 2 gives 65535. The 0 for any
// other codec makes the constructor skip scales and factors.
double QlOrcCacheQuantiser::Range(int codec)
{
    switch (codec) {
    case 1:
        return 255.0;
    case 2:
        return 65535.0;
    case 3:
        return 16777215.0;
    case 4:
        return 4294967295.0;
    default:
        return 0.0;
    }
}

// The scale is the length of one step and the factor its inverse. For a width of 510 and codec 1,
// m_xScale is 2 and m_fx 0.5, so an offset of 100 is stored as 50. One axis without extent is
// enough to set m_flat.
QlOrcCacheQuantiser::QlOrcCacheQuantiser(const QlRect2D& bounds, int codec) : m_left(bounds.left), m_bottom(bounds.bottom)
{
    const double range = Range(codec);
    const double width = bounds.right - bounds.left, height = bounds.top - bounds.bottom;
    if (range > 0) {
        m_xScale = width / range;
        m_yScale = height / range;
        // An axis without extent (a single point, a row of points) keeps 0.
        if (!Tiny(width) && std::isfinite(width))
            m_fx = range / width;
        if (!Tiny(height) && std::isfinite(height))
            m_fy = range / height;
    }
    m_flat = Tiny(width) || Tiny(height);
}

uint32_t QlOrcCacheQuantiser::Quantise(double offset, double factor)
{
    const double v = offset * factor;
    // Written as a negation so that NaN fails too. The limits lie just inside the 64-bit range,
    // beyond which the cast would be undefined.
    if (!(v > -9.2e18 && v < 9.2e18))
        return 0;
    // Fractions are cut toward zero and the low 32 bits kept, so -1 gives 4294967295. Nothing is
    // clamped to the codec's range.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

// ---- Output file ----------------------------------------------------------------------------

bool QlOrcCacheOutput::Create(const QlString& finalPath)
{
    // An unfinished earlier file is closed and removed first.
    Discard();
    static std::atomic<unsigned int> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        QlString name;
        // The process id separates processes and the shared counter separates outputs within one.
        // Extending the final path keeps the temporary file in the same directory, so the rename
        // stays within one file system.
        name.Format("%s.~%d-%u", finalPath.Cstr(), OrcPlatform::ProcessId(), serial.fetch_add(1) + 1);
        bool taken = false;
        const int handle = OrcPlatform::CreateExclusive(name.Cstr(), taken);
        if (handle >= 0) {
            m_handle = handle;
            m_good = true;
            m_position = 0;
            m_strTemporary = name;
            m_strFinal = finalPath;
            return true;
        }
        // Only a name that is already taken is worth another number; any other failure would
        // repeat.
        if (!taken)
            return false;
    }
    return false;
}

// Leaves the append position alone, so a block written earlier can be overwritten once its values
// are known.
bool QlOrcCacheOutput::WriteAt(int64_t offset, const void* data, size_t size)
{
    if (!Good())
        return false;
    if (size > 0 && !OrcPlatform::WriteAt(m_handle, offset, data, size))
        m_good = false;
    return m_good;
}

bool QlOrcCacheOutput::Write(const void* data, size_t size)
{
    if (!WriteAt(m_position, data, size))
        return false;
    m_position += static_cast<int64_t>(size);
    return true;
}

// Goes out in pieces of at most 1024 bytes: 2500 takes 1024, 1024 and 452.
bool QlOrcCacheOutput::WriteZeros(size_t size)
{
    static const unsigned char zeros[1024] = {};
    while (size > 0) {
        const size_t n = std::min(size, sizeof zeros);
        if (!Write(zeros, n))
            return false;
        size -= n;
    }
    return true;
}

bool QlOrcCacheOutput::Commit()
{
    if (m_handle < 0)
        return false;
    // Closed before the rename, because a close can still report a failed write. The handle is
    // given up on either outcome, so a second Commit answers false and a later Discard does
    // nothing.
    const bool closed = OrcPlatform::Close(m_handle);
    m_handle = -1;
    if (!m_good || !closed || !OrcPlatform::Rename(m_strTemporary.Cstr(), m_strFinal.Cstr())) {
        OrcPlatform::Remove(m_strTemporary.Cstr());
        m_good = false;
        return false;
    }
    m_good = false;
    return true;
}

void QlOrcCacheOutput::Discard()
{
    if (m_handle < 0)
        return;
    OrcPlatform::Close(m_handle);
    m_handle = -1;
    m_good = false;
    OrcPlatform::Remove(m_strTemporary.Cstr());
}

// ---- Batch buffer ---------------------------------------------------------------------------

bool QlOrcCacheBuffer::Flush()
{
    // With nothing to write, the answer is still false if an earlier write failed.
    if (m_bytes.empty())
        return m_output.Good();
    const bool ok = m_output.Write(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
    return ok;
}

// The room must be filled before the next Extend, which may flush these bytes or move them. With a
// capacity of 4096 and 4000 bytes held, asking for 200 flushes first and starts again at 0.
unsigned char* QlOrcCacheBuffer::Extend(size_t size)
{
    if (m_bytes.size() + size > m_capacity && !Flush())
        return nullptr;
    const size_t at = m_bytes.size();
    m_bytes.resize(at + size);
    return m_bytes.data() + at;
}

bool QlOrcCacheBuffer::Append(const void* data, size_t size)
{
    // A block larger than the buffer bypasses it, after a flush that keeps the bytes in order.
    if (size > m_capacity)
        return Flush() && m_output.Write(data, size);
    unsigned char* room = Extend(size);
    if (!room)
        return false;
    if (size > 0)
        std::memcpy(room, data, size);
    return true;
}

// ---- Names ----------------------------------------------------------------------------------

bool QlOrcCacheName::Encode(const QlString& part, QlString& encoded)
{
    static const char hex[] = "0123456789ABCDEF";
    const char* text = part.Cstr();
    // Dots pass unescaped below, so a part with two in a row is refused as a whole.
    if (std::strstr(text, ".."))
        return false;
    std::string out;
    for (const char* p = text; *p; ++p) {
        // Bytes from 0x80 up may be negative as char and would index outside the hex digits.
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.') {
            out += static_cast<char>(c);
        } else {
            // A space becomes %20 and a slash %2F; the percent sign is escaped as well, so an
            // escape cannot be confused with the text.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    encoded = out.c_str();
    return true;
}

// ORCL, GIS, ROADS and tile 3 give ORCL_GIS_ROADS_LibTile_3; tile 0 adds no suffix. The length
// limit applies to the encoded text, where an escaped byte counts as three. name is changed only
// on success.
bool QlOrcCacheName::BaseName(const QlString& server, const QlString& schema, const QlString& table, int tile,
                              QlString& name)
{
    QlString s, g, t;
    if (!Encode(server, s) || !Encode(schema, g) || !Encode(table, t))
        return false;
    QlString base;
    base.Format("%s_%s_%s", s.Cstr(), g.Cstr(), t.Cstr());
    if (tile != 0) {
        QlString suffix;
        suffix.Format("_LibTile_%ld", static_cast<long>(tile));
        base += suffix;
    }
    // Room for the extension and the temporary suffix in a 255-byte name.
    if (base.GetLength() > 200)
        return false;
    name = base;
    return true;
}

}  // namespace Qel
