/*
 * Gives geometries their common behaviour: ownership of a style, a cached bounding rectangle,
 * default editing and conversion, and the binary record. GetBounds calls the class's ComputeBounds
 * only while the dirty flag is set; handles and resizing work from that rectangle, and the point
 * transforms change points and rectangle in step. Area and length come from converting the
 * geometry's spatial data to a QlGeoRegion or QlGeoLine. Save and Load frame the style block and
 * leave the coordinates to SaveGeoData and LoadGeoData.
 */
#include "QlGeometry.h"

#include "Algorithm/QlPoint3D.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlStream.h"
#include "Base/QlStyle.h"
#include "QlGeoLine.h"
#include "QlGeoRegion.h"

#include <cmath>
#include <vector>

namespace Qel {

namespace {

// target.Make of the geometry's spatial data; false when it hands out none.
template <class Target>
bool MakeFromSpatialData(const QlGeometry& geometry, Target& target, int segments)
{
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> polyCounts;
    int subCount = 0;
    if (!geometry.GetSpatialData(points, polyCounts, subCount, segments))
        return false;
    return target.Make(points.GetData(), polyCounts.GetData(), subCount) != 0;
}

}  // namespace

QlGeometry::QlGeometry() = default;

QlGeometry::QlGeometry(const QlGeometry& other)
    : m_nID(other.m_nID), m_bounds(other.m_bounds), m_bBoundsDirty(other.m_bBoundsDirty)
{
    // m_pStyle is already null here through its member initialiser, which matters because
    // CopyStyleOf deletes the old pointer.
    CopyStyleOf(other);
}

QlGeometry& QlGeometry::operator=(const QlGeometry& other)
{
    if (this != &other) {
        m_nID = other.m_nID;
        m_bounds = other.m_bounds;
        m_bBoundsDirty = other.m_bBoundsDirty;
        CopyStyleOf(other);
    }
    return *this;
}

QlGeometry::~QlGeometry()
{
    delete m_pStyle;
}

void QlGeometry::CopyStyleOf(const QlGeometry& source)
{
    // Copying before deleting keeps the old style if the copy throws, and lets source be this very
    // object.
    QlStyle* copy = source.m_pStyle ? new QlStyle(*source.m_pStyle) : nullptr;
    delete m_pStyle;
    m_pStyle = copy;
}

void QlGeometry::CopyBaseData(const QlGeometry& source)
{
    if (this == &source) {
        GetBounds();
        return;
    }
    m_nID = source.m_nID;
    CopyStyleOf(source);
    // The rectangle comes from the source and is marked clean, so a class that then fills in
    // coordinates of another extent has to set the dirty flag again.
    m_bounds = source.GetBounds();
    m_bBoundsDirty = false;
}

// ---- Bounds ------------------------------------------------------------------------

const QlRect2D& QlGeometry::GetBounds() const
{
    if (m_bBoundsDirty) {
        QlRect2D bounds = ComputeBounds();
        if (!bounds.IsValid())
            bounds.SetEmpty();
        m_bounds = bounds;
        m_bBoundsDirty = false;
    }
    return m_bounds;
}

void QlGeometry::SetBounds(const QlRect2D& rect)
{
    m_bounds = rect;
    m_bBoundsDirty = false;
}

// ---- Default operations ----------------------------------------------------------

void QlGeometry::Rotate(const QlPoint2D& center, double angle)
{
    // The factor is pi / 180, so 90 becomes about 1.5708; the call below goes to the class's own
    // four-argument Rotate.
    const double radians = angle * 0.017453292519943295;
    Rotate(center, std::cos(radians), std::sin(radians), angle);
}

bool QlGeometry::Mirror(const QlPoint2D&, const QlPoint2D&)
{
    return false;
}

// Area and length go through the geometry converted to a region (areal
// geometries) or a line (line-like ones).
double QlGeometry::GetArea() const
{
    if (GetDimension() != 2)
        return 0.0;
    QlGeoRegion region;
    // QlGeoRegion needs a GetArea of its own, as the inherited one would convert to a region again
    // without end; the same holds for GetLength in QlGeoRegion and QlGeoLine. A failed conversion
    // counts as 0.
    return ConvertToRegion(region, 0) ? region.GetArea() : 0.0;
}

double QlGeometry::GetLength() const
{
    if (GetDimension() == 1) {
        QlGeoLine line;
        return ConvertToLine(line, 0) ? line.GetLength() : 0.0;
    }
    if (GetDimension() == 2) {
        QlGeoRegion region;
        return ConvertToRegion(region, 0) ? region.GetLength() : 0.0;
    }
    return 0.0;
}

int QlGeometry::GetSubCount() const
{
    return 0;
}

void QlGeometry::PJConvert(QlRefTranslator*, bool) {}

void QlGeometry::PJForward(QlPrjCoordSys*) {}

void QlGeometry::PJInverse(QlPrjCoordSys*) {}

void QlGeometry::SetStyle(const QlStyle* style)
{
    if (!style) {
        delete m_pStyle;
        m_pStyle = nullptr;
        return;
    }
    if (!m_pStyle)
        m_pStyle = new QlStyle;
    // An existing style object is overwritten in place, so a pointer from GetStyle stays valid.
    // Passing the geometry's own style back in changes nothing.
    if (m_pStyle != style)
        *m_pStyle = *style;
}

bool QlGeometry::ConvertToLine(QlGeoLine& line, int segments) const
{
    return MakeFromSpatialData(*this, line, segments);
}

bool QlGeometry::ConvertToRegion(QlGeoRegion& region, int segments) const
{
    return MakeFromSpatialData(*this, region, segments);
}

// ---- Editing -----------------------------------------------------------------------

int QlGeometry::GetHandleCount()
{
    return 9;
}

int QlGeometry::GetHandle(int handle, QlPoint2D& point)
{
    const QlRect2D& b = GetBounds();
    const double cx = b.left + b.Width() / 2;
    const double cy = b.bottom + b.Height() / 2;
    switch (handle) {
    case 1: point = QlPoint2D(b.left, b.top); break;
    case 2: point = QlPoint2D(cx, b.top); break;
    case 3: point = QlPoint2D(b.right, b.top); break;
    case 4: point = QlPoint2D(b.left, cy); break;
    case 5: point = QlPoint2D(b.right, cy); break;
    case 6: point = QlPoint2D(b.left, b.bottom); break;
    case 7: point = QlPoint2D(cx, b.bottom); break;
    case 8: point = QlPoint2D(b.right, b.bottom); break;
    case 9: point = QlPoint2D(b.right, cy); break;
    default: break;
    }
    return 1;
}

void QlGeometry::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    if (handle < 1 || handle > 8)
        return;
    // The moved rectangle goes to Resize as it is, not normalised.
    QlRect2D r = GetBounds();
    // A handle moves just the edges it lies on: 1 changes left and top, 2 only top, 5 only right.
    // When handle 4 of a box from x 10 to 30 is dragged to 40, Resize receives left 40 and right
    // 30 and can see that the edges crossed.
    if (handle == 1 || handle == 4 || handle == 6)
        r.left = point.x;
    if (handle == 3 || handle == 5 || handle == 8)
        r.right = point.x;
    if (handle >= 1 && handle <= 3)
        r.top = point.y;
    if (handle >= 6 && handle <= 8)
        r.bottom = point.y;
    Resize(r);
}

void QlGeometry::MoveVertexHandle(QlPoint2D* vertices, int handle, const QlPoint2D& point)
{
    if (handle <= 0 || handle > GetHandleCount())
        return;
    if (handle < 10) {
        // The qualified name skips virtual dispatch, so a class whose MoveHandle override calls
        // this method does not end up back in itself.
        QlGeometry::MoveHandle(handle, point, QlEditType::EditNone);
        return;
    }
    // With four vertices GetHandleCount() has to be 13, and handles 10 to 13 reach vertices[0] to
    // vertices[3].
    vertices[handle - 10] = point;
    m_bBoundsDirty = true;
}

void QlGeometry::AddHandle(int, const QlPoint2D&, QlEditType::EditToolShape) {}

unsigned int QlGeometry::DelNode(int)
{
    return 0;
}

QlGeometry* QlGeometry::CalAssistantLine(const QlPoint2D*, int, QlEditType::EditToolShape, QlStyle*)
{
    return nullptr;
}

void QlGeometry::CalAssistantPoints(const QlPoint2D*, int, QlArray<QlEditType::EditAssistantPoint>&,
                                    QlEditType::EditToolShape)
{
}

void QlGeometry::MakeWithPoints(QlPoint2D*, int, QlEditType::EditToolShape) {}

bool QlGeometry::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    points.Add(GetInnerPoint());
    return true;
}

bool QlGeometry::GetSnapLines(QlArray<QlArray<QlPoint2D>*>&)
{
    return false;
}

void QlGeometry::SetTextCharset(QlTextCodec::Charset) {}

void QlGeometry::ChangeTextCharset(QlTextCodec::Charset) {}

// ---- Transforms that keep the bounds -------------------------------------------

QlRect2D QlGeometry::ScaledBounds(double ratioX, double ratioY)
{
    // A negative ratio mirrors the extent: normalised, it stays the extent
    // of the scaled points, so a later codec quantises against bounds that
    // hold them.
    QlRect2D b = GetBounds();
    // Scaling is about the origin, as for the points. An extent from 2 to 6 with ratio -1 becomes
    // left -2 and right -6, which Normalize turns into -6 to -2.
    b.SetRect(b.left * ratioX, b.top * ratioY, b.right * ratioX, b.bottom * ratioY);
    b.Normalize();
    return b;
}

QlRect2D QlGeometry::MovedBounds(double dx, double dy)
{
    QlRect2D b = GetBounds();
    b.Offset(dx, dy);
    return b;
}

void QlGeometry::InflatePoints(QlPoint2D* points, int count, double ratioX, double ratioY)
{
    // This must come before the loop. Dirty bounds are measured from the points, and after the
    // loop they would be measured scaled and then scaled again: a right edge at 10 with ratio 2
    // would end at 40 instead of 20.
    const QlRect2D b = ScaledBounds(ratioX, ratioY);
    for (int i = 0; i < count; ++i) {
        points[i].x *= ratioX;
        points[i].y *= ratioY;
    }
    SetBounds(b);
}

void QlGeometry::InflatePoints(QlPoint3D* points, int count, double ratioX, double ratioY, double ratioZ)
{
    const QlRect2D b = ScaledBounds(ratioX, ratioY);
    for (int i = 0; i < count; ++i) {
        points[i].x *= ratioX;
        points[i].y *= ratioY;
        points[i].z *= ratioZ;
    }
    SetBounds(b);
}

void QlGeometry::OffsetPoints(QlPoint2D* points, int count, double dx, double dy)
{
    // As in InflatePoints, the bounds are worked out before the points change, or dirty bounds
    // would be shifted twice.
    const QlRect2D b = MovedBounds(dx, dy);
    for (int i = 0; i < count; ++i)
        points[i].Offset(dx, dy);
    SetBounds(b);
}

void QlGeometry::OffsetPoints(QlPoint3D* points, int count, double dx, double dy)
{
    const QlRect2D b = MovedBounds(dx, dy);
    for (int i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    SetBounds(b);
}

// ---- Binary record -----------------------------------------------------------------

bool QlGeometry::Save(QlStream& stream, QlDataCodec::CodecType codec, bool noStyle) const
{
    if (noStyle || !m_pStyle)
        stream << 0u;
    else
        m_pStyle->Save(stream, GetDimension());  // its byte count first; 0 for texts and compounds
    const bool body = SaveGeoData(stream, codec, false);
    // The status is checked once, after both parts, so a stream error left by the style is caught
    // here too.
    if (!body || stream.GetStatus() != QlStreamOK) {
        QL_LOG(LogError, 29107);
        return false;
    }
    return true;
}

bool QlGeometry::Load(QlStream& stream)
{
    if (stream.GetStatus() != QlStreamOK) {
        QL_LOG(LogError, 29106);
        return false;
    }
    const unsigned long long start = stream.GetPosition();
    int32_t styleLength = 0;
    stream >> styleLength;
    // A short read shows in the position, which has to advance by exactly 4 bytes; the value of
    // styleLength cannot tell.
    if (stream.GetPosition() != start + sizeof styleLength) {
        QL_LOG(LogError, 29106);
        return false;
    }
    if (styleLength > 0) {
        // The whole block is read, so style bytes the reader does not use
        // are skipped; a length beyond the bytes left is refused before
        // anything is allocated for it.
        const unsigned int n = static_cast<unsigned int>(styleLength);
        if (!stream.CanRead(n)) {
            QL_LOG(LogError, 29106);
            return false;
        }
        std::vector<unsigned char> block(n);
        const unsigned long long before = stream.GetPosition();
        stream.Load(block.data(), n);
        if (stream.GetPosition() != before + n) {
            QL_LOG(LogError, 29106);
            return false;
        }
        if (!m_pStyle)
            m_pStyle = new QlStyle;
        // The style is parsed from its own block, so its reader cannot run on into the body: with
        // a length of 12 the outer stream already stands at start + 16, however much of the block
        // is used. The block has to outlive styleStream, which is opened on its bytes.
        QlMemoryStream styleStream;
        styleStream.Open(QlStreamLoad, n, block.data());
        m_pStyle->Load(styleStream, GetDimension());
    }
    const bool body = LoadGeoData(stream, QlDataCodec::encRaw, false);
    // Set before the check, so a body that failed halfway does not leave the old bounds marked as
    // current. The flag alone changes here; the rectangle stays readable through GetStoredBounds.
    m_bBoundsDirty = true;
    if (!body || stream.GetStatus() != QlStreamOK) {
        QL_LOG(LogError, 29106);
        return false;
    }
    return true;
}

}  // namespace Qel
