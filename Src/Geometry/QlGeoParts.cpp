/*
 * Keeps a geometry of several parts as one flat array of points and an array with the number of
 * points in each part, so a part is found by adding up the counts before it. A form derived from
 * the points is cached beside them; methods that change the points drop it first, and those that
 * rewrite the arrays here then mark the bounds for recomputing. Saving writes a header, the counts
 * and the coordinates, raw or encoded, in one of two layouts. Loading reads the same order into
 * local arrays and hands them to SetParts only when everything has been read.
 */
#include "QlGeoParts.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlStream.h"
#include "QlGeoLine.h"
#include "QlGeoPartsOps.h"
#include "QlGeoRegion.h"

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace Qel {

namespace {

// Saving and loading cast the point array to an array of doubles; padding or a further member in
// QlPoint2D would shift every coordinate after the first point.
static_assert(sizeof(QlPoint2D) == 2 * sizeof(double), "points are read and written as pairs of doubles");

// Returns false so that a failed check can log and leave in one statement.
bool Refused()
{
    QL_LOG(LogError, 29106);
    return false;
}

}  // namespace

QlGeoParts::QlGeoParts() = default;

// The derived form is not copied: the other geometry owns it and deletes it, and a shared pointer
// would be deleted twice.
QlGeoParts::QlGeoParts(const QlGeoParts& other)
    : QlGeometry(other), m_points(other.m_points), m_polyCounts(other.m_polyCounts)
{
}

QlGeoParts& QlGeoParts::operator=(const QlGeoParts& other)
{
    // Assigning to itself would only throw away a form that still fits the points.
    if (this != &other) {
        DropDerivedForm();
        QlGeometry::operator=(other);
        m_points = other.m_points;
        m_polyCounts = other.m_polyCounts;
    }
    return *this;
}

QlGeoParts::~QlGeoParts()
{
    DropDerivedForm();
}

// Several threads may build the form at once through this const method, and only the first one is
// kept. The caller must go on with the returned pointer and not with its own, since a form that
// lost is deleted on return. The pointer holds until the next DropDerivedForm.
const QlGeoParts::DerivedForm* QlGeoParts::KeepDerivedForm(std::unique_ptr<DerivedForm> form) const
{
    DerivedForm* expected = nullptr;
    // Release order makes the finished form visible along with its pointer, and acquire order on
    // failure lets the loser read the winner's form whole. Ownership leaves the unique_ptr only
    // after the exchange has succeeded.
    if (m_derived.compare_exchange_strong(expected, form.get(), std::memory_order_acq_rel,
                                          std::memory_order_acquire))
        return form.release();
    return expected;  // another thread's, kept first; form goes
}

void QlGeoParts::DropDerivedForm()
{
    // The exchange hands the old pointer to one caller only, so it is deleted once; null is
    // harmless. A thread still reading the form would be left with a dead pointer, so the geometry
    // must not be changed while others use it.
    delete m_derived.exchange(nullptr, std::memory_order_acq_rel);
}

// ---- Shared virtual operations ---------------------------------------------------

void QlGeoParts::Clear()
{
    DropDerivedForm();
    m_polyCounts.RemoveAll();
    m_points.RemoveAll();
    SetBounds(QlRect2D(0, 0, 0, 0));
    SetBoundsDirty(true);
}

bool QlGeoParts::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                int) const
{
    // An invalid geometry answers false before any of the three outputs is set.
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
    DropDerivedForm();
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
    DropDerivedForm();
    if (IsValid())
        OffsetPoints(m_points.GetData(), m_points.GetSize(), dx, dy);
}

void QlGeoParts::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    DropDerivedForm();
    // Asks only for points and not for IsValid, so points whose parts do not make a valid geometry
    // are turned as well.
    if (m_points.GetSize() == 0)
        return;
    QlOpPoints::Rotate(center, cosAngle, sinAngle, m_points.GetData(), m_points.GetSize());
    SetBoundsDirty(true);
}

bool QlGeoParts::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    DropDerivedForm();
    if (!IsValid())
        return false;
    // Source and target are the same array, so the points are mirrored in place. The bounds are
    // marked only when this succeeds.
    if (!QlOpPoints::Mirror(m_points.GetData(), m_points.GetSize(), m_points.GetData(), p1, p2))
        return false;
    SetBoundsDirty(true);
    return true;
}

double QlGeoParts::GetLength() const
{
    return Detail::PartsLength(m_points.GetData(), m_polyCounts);
}

int QlGeoParts::GetSubCount() const
{
    return m_polyCounts.GetSize();
}

void QlGeoParts::PJConvert(QlRefTranslator* translator, bool direction)
{
    DropDerivedForm();
    if (!IsValid() || !translator)
        return;
    Detail::TranslateParts(*translator, m_points.GetData(), m_polyCounts, direction);
    SetBoundsDirty(true);
}

void QlGeoParts::PJForward(QlPrjCoordSys* prj)
{
    DropDerivedForm();
    if (!IsValid() || !prj)
        return;
    Detail::ForwardParts(*prj, m_points.GetData(), m_polyCounts);
    SetBoundsDirty(true);
}

void QlGeoParts::PJInverse(QlPrjCoordSys* prj)
{
    DropDerivedForm();
    if (!IsValid() || !prj)
        return;
    Detail::InverseParts(*prj, m_points.GetData(), m_polyCounts);
    SetBoundsDirty(true);
}

bool QlGeoParts::ConvertToLine(QlGeoLine& line, int) const
{
    // The counts go over unchanged, so each part becomes one part of the line, and Make decides
    // whether they are accepted.
    return line.Make(m_points.GetData(), m_polyCounts.GetData(), GetSubCount()) != 0;
}

bool QlGeoParts::ConvertToRegion(QlGeoRegion& region, int) const
{
    return region.Make(m_points.GetData(), m_polyCounts.GetData(), GetSubCount()) != 0;
}

// Handles up to 9 belong to the base class and the vertices follow: 5 points give 14 handles, and
// handle 10 is the first that GetHandle passes to VertexHandle.
int QlGeoParts::GetHandleCount()
{
    return GetPointCount() + 9;
}

int QlGeoParts::GetHandle(int handle, QlPoint2D& point)
{
    return handle <= 9 ? QlGeometry::GetHandle(handle, point) : Detail::VertexHandle(m_points, handle, point);
}

void QlGeoParts::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    DropDerivedForm();
    MoveVertexHandle(m_points.GetData(), handle, point);
}

unsigned int QlGeoParts::DelNode(int handle)
{
    DropDerivedForm();
    // Takes both arrays, because the point and the count of its part must change together: the
    // counts have to add up to the number of points.
    if (!Detail::RemoveHandlePoint(m_points, m_polyCounts, handle))
        return 0;
    SetBoundsDirty(true);
    return 1;
}

bool QlGeoParts::GetSnapPoints(QlArray<QlPoint2D>&)
{
    return false;
}

QlRect2D QlGeoParts::ComputeBounds() const
{
    // SaveGeoData reckons with this zero rectangle when it chooses the bounds to encode with.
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
    // In this layout the count of parts shares one 32-bit word with the codec, so it must fit the
    // bits of HeaderParts. The cast also turns a negative count into one far too large.
    if (!codecFits || (!kdbForm && static_cast<uint32_t>(parts) > Detail::HeaderParts)) {
        QL_LOG(LogError, 29109);
        return false;
    }
    // Encoded in full before the first write, so a failing encoder leaves the stream as it was.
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
    // One layout stores the count alone, and its reader must be told the codec. The other puts the
    // codec in the top byte: codec value 2 with 3 parts gives 0x02000003.
    if (kdbForm)
        stream << static_cast<int>(parts);
    else
        stream << (static_cast<unsigned int>(codec) << 24 | static_cast<unsigned int>(parts));
    // The counts come before the coordinates because the reader adds them up to learn how many
    // points follow. The length of an encoded block is not written either; it follows from the
    // codec and that sum.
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
    if (!stream.CanRead(sizeof header) || !Detail::ReadAll(stream, &header, 1))
        return Refused();
    // Wider than the header, so that an unsigned 24-bit field and a signed 32-bit count both fit.
    long long parts;
    int t;
    // Here the header is a signed count and the codec is the caller's; in the other layout the
    // codec comes from the header's top byte and the argument is not consulted.
    if (kdbForm) {
        parts = static_cast<int>(header);
        t = QlDataCodec::GetCoordBytes(codec);
        if (parts < 0 || (codec != QlDataCodec::encRaw && codec != QlDataCodec::encWord &&
                          codec != QlDataCodec::encDWord))
            return Refused();
    } else {
        parts = header & Detail::HeaderParts;
        t = static_cast<int>(header >> 24);
        if (t > QlDataCodec::encDWord)
            return Refused();
    }
    QlArray<int> sizes;
    int count = 0;
    if (!Detail::ReadSizes(stream, parts, sizes, count))
        return Refused();
    // t is the number of bytes per coordinate in one layout and the codec's value in the other;
    // the cast relies on the two being the same number.
    const auto type = static_cast<QlDataCodec::CodecType>(t);
    // For 10 points, raw coordinates take 160 bytes and the kdb layout with 2 bytes per coordinate
    // takes 40. The long long factors keep a large count from overflowing int.
    const long long bytes = t == 0   ? 16LL * count
                            : kdbForm ? 2LL * t * count
                                      : QlDataCodec::GetBlockLength(type, count);
    // A negative length is refused first, as the cast to unsigned would make it huge.
    if (bytes < 0 || !stream.CanRead(static_cast<unsigned long long>(bytes)))
        return Refused();

    QlArray<QlPoint2D> points;
    points.SetSize(count);
    if (t == 0) {
        if (!Detail::ReadAll(stream, reinterpret_cast<double*>(points.GetData()), 2ULL * count))
            return Refused();
    } else if (kdbForm) {
        // This block is decoded against the stored bounds, so they must already have been set when
        // the body is read.
        if (!QlDataCodec::DecodeKDB(points.GetData(), count, stream, type, GetStoredBounds()))
            return Refused();
    } else {
        std::vector<unsigned char> block(static_cast<size_t>(bytes));
        if (!Detail::ReadAll(stream, block.data(), static_cast<unsigned long long>(bytes)) ||
            !QlDataCodec::Decode(points.GetData(), block.data(), static_cast<int>(bytes), type))
            return Refused();
    }
    // Reached only after every read has succeeded; a refusal above leaves the old points, counts
    // and derived form in place.
    SetParts(std::move(points), std::move(sizes));
    return true;
}

// ---- Parts -------------------------------------------------------------------------

int QlGeoParts::GetSubPntCount(int index) const
{
    return Detail::PartSize(m_polyCounts, index);
}

int QlGeoParts::GetPointCount() const
{
    // Taken from the counts and not from the size of m_points; the two agree as long as each
    // change keeps both arrays in step.
    return Detail::SumOfSizes(m_polyCounts);
}

const int* QlGeoParts::GetPolyCounts() const
{
    return m_polyCounts.GetData();
}

const QlPoint2D* QlGeoParts::GetPoints(int index) const
{
    return Detail::PartStart(m_points, m_polyCounts, index);
}

unsigned char QlGeoParts::DelSub(int index)
{
    DropDerivedForm();
    // When no part is removed the bounds stay as they are; the derived form is gone all the same
    // and has to be built again.
    if (!Detail::RemovePart(m_points, m_polyCounts, index))
        return 0;
    SetBoundsDirty(true);
    return 1;
}

int QlGeoParts::GetPartOffset(int index) const
{
    return Detail::PartOffset(m_polyCounts, index);
}

// Takes over both arrays without checking them: the caller must see to it that the counts add up
// to the number of points, as LoadGeoData does by sizing the points from the sum.
void QlGeoParts::SetParts(QlArray<QlPoint2D>&& points, QlArray<int>&& polyCounts)
{
    DropDerivedForm();
    m_points = std::move(points);
    m_polyCounts = std::move(polyCounts);
    SetBoundsDirty(true);
}

}  // namespace Qel
