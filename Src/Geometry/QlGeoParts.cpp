#include "QlGeoParts.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlStream.h"
#include "QlGeoLine.h"
#include "QlGeoRegion.h"
#include "QlGeoReproject.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace Qel {

namespace {

static_assert(sizeof(QlPoint2D) == 2 * sizeof(double), "points are read and written as pairs of doubles");

// The part count the ordinary header holds in its low 24 bits.
const uint32_t HeaderParts = 0x00FFFFFF;

// Reads n elements and tells whether all of them arrived. A file stream
// reports its end on the read that takes its last bytes, so what was
// delivered is told by the position, not the status.
template <class T>
bool ReadAll(QlStream& stream, T* data, unsigned long long n)
{
    const unsigned long long before = stream.GetPosition();
    if (n > 0)
        stream.Load(data, static_cast<unsigned int>(n));
    return stream.GetPosition() == before + n * sizeof(T);
}

// convert(first point, size) for every part, in part order.
template <class Convert>
void ConvertEachPart(QlArray<QlPoint2D>& points, const QlArray<int>& sizes, Convert convert)
{
    QlPoint2D* part = points.GetData();
    for (int size : sizes) {
        if (size > 0)
            convert(part, size);
        part += size;
    }
}

bool Refused()
{
    QL_LOG(LogError, 29106);
    return false;
}

}  // namespace

QlGeoParts::QlGeoParts() = default;

QlGeoParts::QlGeoParts(const QlGeoParts& other) = default;

QlGeoParts& QlGeoParts::operator=(const QlGeoParts& other) = default;

QlGeoParts::~QlGeoParts() = default;

// ---- Shared virtual operations ---------------------------------------------------

void QlGeoParts::Clear()
{
    m_polyCounts.RemoveAll();
    m_points.RemoveAll();
    SetBounds(QlRect2D(0, 0, 0, 0));
    SetBoundsDirty(true);
}

bool QlGeoParts::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                int) const
{
    if (!IsValid())
        return false;
    points.SetData(m_points.GetData(), 0);
    polyCounts.SetData(m_polyCounts.GetData(), 0);
    subCount = m_polyCounts.GetSize();
    return true;
}

void QlGeoParts::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoParts::Inflate(double ratioX, double ratioY)
{
    if (IsValid())
        InflatePoints(m_points.GetData(), m_points.GetSize(), ratioX, ratioY);
}

void QlGeoParts::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoParts::Offset(double d)
{
    Offset(d, d);
}

void QlGeoParts::Offset(double dx, double dy)
{
    if (IsValid())
        OffsetPoints(m_points.GetData(), m_points.GetSize(), dx, dy);
}

void QlGeoParts::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    if (m_points.GetSize() == 0)
        return;
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

bool QlGeoParts::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (!IsValid())
        return false;
    if (!QlOpPoints::Mirror(m_points.GetData(), m_points.GetSize(), m_points.GetData(), p1, p2))
        return false;
    SetBoundsDirty(true);
    return true;
}

double QlGeoParts::GetLength() const
{
    double length = 0;
    const QlPoint2D* p = m_points.GetData();
    int first = 0;
    for (int size : m_polyCounts) {
        for (int k = first + 1; k < first + size; ++k)
            length += QlOpPoints::Distance(p[k - 1], p[k]);
        first += size;
    }
    return length;
}

int QlGeoParts::GetSubCount() const
{
    return m_polyCounts.GetSize();
}

void QlGeoParts::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    ConvertEachPart(m_points, m_polyCounts,
                    [&](QlPoint2D* part, int size) { Detail::RefTranslate(*translator, part, size, direction); });
    SetBoundsDirty(true);
}

void QlGeoParts::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertEachPart(m_points, m_polyCounts, [&](QlPoint2D* part, int size) { Detail::PrjForward(*prj, part, size); });
    SetBoundsDirty(true);
}

void QlGeoParts::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    ConvertEachPart(m_points, m_polyCounts, [&](QlPoint2D* part, int size) { Detail::PrjInverse(*prj, part, size); });
    SetBoundsDirty(true);
}

bool QlGeoParts::ConvertToLine(QlGeoLine& line, int) const
{
    return line.Make(m_points.GetData(), m_polyCounts.GetData(), GetSubCount()) != 0;
}

bool QlGeoParts::ConvertToRegion(QlGeoRegion& region, int) const
{
    return region.Make(m_points.GetData(), m_polyCounts.GetData(), GetSubCount()) != 0;
}

int QlGeoParts::GetHandleCount()
{
    return GetPointCount() + 9;
}

int QlGeoParts::GetHandle(int handle, QlPoint2D& point)
{
    if (handle <= 9)
        return QlGeometry::GetHandle(handle, point);
    const int i = handle - 10;
    if (i >= m_points.GetSize())
        return -1;
    point = m_points[i];
    return 1;
}

void QlGeoParts::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    MoveVertexHandle(m_points.GetData(), handle, point);
}

unsigned int QlGeoParts::DelNode(int handle)
{
    const long long i = static_cast<long long>(handle) - 10;
    if (i < 0 || i >= m_points.GetSize())
        return 0;
    int part = 0;
    for (long long running = m_polyCounts[0]; running <= i; running += m_polyCounts[part])
        ++part;
    m_points.RemoveAt(static_cast<int>(i));
    if (m_polyCounts[part] == 1)
        m_polyCounts.RemoveAt(part);
    else
        --m_polyCounts[part];
    SetBoundsDirty(true);
    return 1;
}

bool QlGeoParts::GetSnapPoints(QlArray<QlPoint2D>&)
{
    return false;
}

QlRect2D QlGeoParts::ComputeBounds() const
{
    if (!IsValid())
        return QlRect2D(0, 0, 0, 0);
    return QlOpPoints::Bounds(m_points.GetData(), m_polyCounts.GetData(), m_polyCounts.GetSize());
}

// ---- Stream body -------------------------------------------------------------------

bool QlGeoParts::SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const
{
    const int parts = m_polyCounts.GetSize();
    const int count = m_points.GetSize();
    const int t = QlDataCodec::GetCoordBytes(codec);
    // Refused before anything is written: a body the reader could not take
    // back must not pass for a stored one.
    const bool codecFits = codec == QlDataCodec::encRaw ||
                           (kdbForm ? codec == QlDataCodec::encWord || codec == QlDataCodec::encDWord : t != 0);
    if (!codecFits || (!kdbForm && static_cast<uint32_t>(parts) > HeaderParts)) {
        QL_LOG(LogError, 29109);
        return false;
    }
    QlArray<unsigned char> block;
    if (t) {
        unsigned char encoded;
        if (kdbForm) {
            encoded = QlDataCodec::EncodeKDB(m_points.GetData(), count, block, codec, GetBounds());
        } else {
            // The block carries its own origin and step. The bounds of a
            // geometry that is not valid are all zero, which would put every
            // point at one place: its points' own extent is taken instead.
            const QlRect2D bounds = count == 0 || IsValid()
                                        ? GetBounds()
                                        : QlOpPoints::Bounds(m_points.GetData(), count);
            encoded = QlDataCodec::Encode(m_points.GetData(), count, block, codec, bounds);
        }
        if (!encoded)
            return false;
    }
    if (kdbForm)
        stream << static_cast<int>(parts);
    else
        stream << (static_cast<unsigned int>(codec) << 24 | static_cast<unsigned int>(parts));
    stream.Save(m_polyCounts.GetData(), static_cast<unsigned int>(parts));
    if (t)
        stream.Save(block.GetData(), static_cast<unsigned int>(block.GetSize()));
    else
        stream.Save(reinterpret_cast<const double*>(m_points.GetData()), 2u * static_cast<unsigned int>(count));
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoParts::LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm)
{
    // Every count is held against the bytes left before anything is
    // allocated for it, and the geometry changes only once all is read.
    unsigned int header = 0;
    if (!stream.CanRead(sizeof header) || !ReadAll(stream, &header, 1))
        return Refused();
    long long parts;
    int t;
    if (kdbForm) {
        parts = static_cast<int>(header);
        t = QlDataCodec::GetCoordBytes(codec);
        if (parts < 0 || (codec != QlDataCodec::encRaw && codec != QlDataCodec::encWord &&
                          codec != QlDataCodec::encDWord))
            return Refused();
    } else {
        parts = header & HeaderParts;
        t = static_cast<int>(header >> 24);
        if (t > QlDataCodec::encDWord)
            return Refused();
    }
    if (!stream.CanRead(static_cast<unsigned long long>(parts) * sizeof(int)))
        return Refused();
    QlArray<int> sizes;
    sizes.SetSize(static_cast<int>(parts));
    if (!ReadAll(stream, sizes.GetData(), static_cast<unsigned long long>(parts)))
        return Refused();
    long long total = 0;
    for (int size : sizes) {
        total += size;
        if (size < 0 || total > INT_MAX)
            return Refused();
    }
    const int count = static_cast<int>(total);
    const auto type = static_cast<QlDataCodec::CodecType>(t);
    const long long bytes = t == 0   ? 16LL * count
                            : kdbForm ? 2LL * t * count
                                      : QlDataCodec::GetBlockLength(type, count);
    if (bytes < 0 || !stream.CanRead(static_cast<unsigned long long>(bytes)))
        return Refused();

    QlArray<QlPoint2D> points;
    points.SetSize(count);
    if (t == 0) {
        if (!ReadAll(stream, reinterpret_cast<double*>(points.GetData()), 2ULL * count))
            return Refused();
    } else if (kdbForm) {
        if (!QlDataCodec::DecodeKDB(points.GetData(), count, stream, type, GetStoredBounds()))
            return Refused();
    } else {
        std::vector<unsigned char> block(static_cast<size_t>(bytes));
        if (!ReadAll(stream, block.data(), static_cast<unsigned long long>(bytes)) ||
            !QlDataCodec::Decode(points.GetData(), block.data(), static_cast<int>(bytes), type))
            return Refused();
    }
    SetParts(std::move(points), std::move(sizes));
    return true;
}

// ---- Parts -------------------------------------------------------------------------

int QlGeoParts::GetSubPntCount(int index) const
{
    return index >= 0 && index < m_polyCounts.GetSize() ? m_polyCounts[index] : 0;
}

int QlGeoParts::GetPointCount() const
{
    long long sum = 0;
    for (int size : m_polyCounts)
        sum += size;
    return static_cast<int>(sum);
}

const int* QlGeoParts::GetPolyCounts() const
{
    return m_polyCounts.GetData();
}

const QlPoint2D* QlGeoParts::GetPoints(int index) const
{
    if (index < 0 || index >= m_polyCounts.GetSize())
        return nullptr;
    const QlPoint2D* all = m_points.GetData();
    return all ? all + GetPartOffset(index) : nullptr;
}

unsigned char QlGeoParts::DelSub(int index)
{
    if (index < 0 || index >= m_polyCounts.GetSize())
        return 0;
    m_points.RemoveAt(GetPartOffset(index), m_polyCounts[index]);
    m_polyCounts.RemoveAt(index);
    SetBoundsDirty(true);
    return 1;
}

int QlGeoParts::GetPartOffset(int index) const
{
    int offset = 0;
    for (int i = 0; i < index && i < m_polyCounts.GetSize(); ++i)
        offset += m_polyCounts[i];
    return offset;
}

void QlGeoParts::SetParts(QlArray<QlPoint2D>&& points, QlArray<int>&& polyCounts)
{
    m_points = std::move(points);
    m_polyCounts = std::move(polyCounts);
    SetBoundsDirty(true);
}

void QlGeoParts::MapPoints(const QlRect2D& from, const QlRect2D& to)
{
    const auto scale = [](double target, double side) { return side > -1e-10 && side < 1e-10 ? 0 : target / side; };
    const double sx = scale(to.Width(), from.Width());
    const double sy = scale(to.Height(), from.Height());
    const QlPoint2D a = from.CenterPoint();
    const QlPoint2D b = to.CenterPoint();
    for (QlPoint2D& p : m_points)
        p = QlPoint2D(sx * (p.x - a.x) + b.x, sy * (p.y - a.y) + b.y);
    if (m_points.GetSize() > 0)
        SetBoundsDirty(true);
}

void QlGeoParts::InsertVertex(int handle, const QlPoint2D& point)
{
    const int want = handle - 10;
    const int index = std::min(want, m_points.GetSize());
    if (m_polyCounts.GetSize() == 0) {
        m_points.InsertAt(index, point);
        m_polyCounts.Add(1);
    } else {
        // A point put after the last one joins the last part.
        int part = m_polyCounts.GetSize() - 1;
        long long running = 0;
        for (int i = 0; i < m_polyCounts.GetSize(); ++i) {
            running += m_polyCounts[i];
            if (running > want) {
                part = i;
                break;
            }
        }
        m_points.InsertAt(index, point);
        ++m_polyCounts[part];
    }
    SetBoundsDirty(true);
}

bool QlGeoParts::AppendPartCopies(QlArray<QlArray<QlPoint2D>*>& lines) const
{
    const QlPoint2D* part = m_points.GetData();
    for (int size : m_polyCounts) {
        QlArray<QlPoint2D>* copy = new QlArray<QlPoint2D>;
        copy->Append(part, size);
        lines.Add(copy);
        part += size;
    }
    return lines.GetSize() > 0;
}

}  // namespace Qel
