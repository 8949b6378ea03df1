/*
 * Keeps a measured polyline as one flat array of points plus an array of part sizes, and builds,
 * edits, transforms, stores and reads it. The part boundaries exist only as running sums of the
 * sizes, so an operation that adds or removes points has to change both arrays together. Changes
 * of shape mostly end in SetBoundsDirty(true), and the next request for the extent or the measure
 * range runs ComputeBounds, which finds the box, the range and the direction of the measures in
 * one walk. Hit tests, guide lines and building from edit points are handed to a temporary
 * QlGeoLine, which knows only x and y.
 */
#include "QlGeoLineM.h"

#include "Algorithm/QlOpPoints.h"
#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlStream.h"
#include "QlGeoLine.h"
#include "QlGeoPartsOps.h"
#include "QlGeoShapeKit.h"
#include "QlGeoXml.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Qel {

namespace {

// SaveGeoData and LoadGeoData pass the point array to the stream as a plain run of doubles. A
// further member or padding in QlPoint3D would shift each value after the first point, so the
// build stops here instead.
static_assert(sizeof(QlPoint3D) == 3 * sizeof(double), "points are read and written as triples of doubles");

// Gives the failure exits of LoadGeoData one log number, and returns false so that an exit can log
// and leave in a single statement.
bool Refused()
{
    QL_LOG(LogError, 29106);
    return false;
}

}  // namespace

QlGeoLineM::QlGeoLineM()
{
    Clear();
}

QlGeoLineM::QlGeoLineM(const QlGeoLineM& other) = default;

QlGeoLineM& QlGeoLineM::operator=(const QlGeoLineM& other) = default;

QlGeoLineM::~QlGeoLineM() = default;

// Takes both arrays over by move and leaves the arguments for the caller to drop. Nothing is
// checked here: the caller has to make sure that the sizes sum to the number of points. The dirty
// mark makes the box and the measure range be found again from the new points.
void QlGeoLineM::SetParts(QlArray<QlPoint3D>&& points, QlArray<int>&& polyCounts)
{
    m_points = std::move(points);
    m_polyCounts = std::move(polyCounts);
    SetBoundsDirty(true);
}

// MonotonicNone also stands for a style not computed yet, so after this the next GetMonotonicStyle
// walks the points again.
void QlGeoLineM::ResetMeasures()
{
    m_dMaxMeasure = 0;
    m_dMinMeasure = 0;
    m_nMonotonic = MonotonicNone;
}

// ---- Construction ------------------------------------------------------------------

unsigned char QlGeoLineM::Make(const QlPoint3D* points, int count)
{
    if (!points || count < 2) {
        QL_LOG(LogError, 29317);
        return 0;
    }
    // The points are copied before Clear empties the arrays, because the caller may pass a pointer
    // into this line's own points.
    QlArray<QlPoint3D> copy;
    QlArray<int> sizes;
    Detail::TakeOnePart(points, count, copy, sizes);
    Clear();
    SetParts(std::move(copy), std::move(sizes));
    return 1;
}

unsigned char QlGeoLineM::Make(const QlPoint3D* points, const int* polyCounts, int subCount)
{
    // The parts are taken before the line is cleared, so input that is this
    // line's own stays sound; a negative size would walk before the first
    // point and is refused like a set of parts without a whole one.
    QlArray<QlPoint3D> copy;
    QlArray<int> sizes;
    long long all = 0;
    const bool taken = Detail::TakeParts(points, polyCounts, subCount, copy, sizes, all);
    Clear();
    if (!taken || sizes.GetSize() == 0) {
        QL_LOG(LogError, 29733);
        return 0;
    }
    SetParts(std::move(copy), std::move(sizes));
    return 1;
}

unsigned char QlGeoLineM::Make(const QlGeoLineM& other)
{
    // The other line's cache is read before the parts are made, since Make clears this line first
    // and other may be this very line.
    const bool dirty = other.IsBoundsDirty();
    const QlRect2D bounds = other.GetStoredBounds();
    const double maxMeasure = other.m_dMaxMeasure;
    const double minMeasure = other.m_dMinMeasure;
    const QlMonotonicStyle style = other.m_nMonotonic;
    if (!Make(other.m_points.GetData(), other.m_polyCounts.GetData(), other.GetSubCount()))
        return 0;
    // A dirty source has a cache that may not fit its points, so nothing is taken from it and this
    // line stays dirty until its own walk. SetBounds comes last because the Make above has marked
    // the bounds dirty.
    if (!dirty) {
        m_dMaxMeasure = maxMeasure;
        m_dMinMeasure = minMeasure;
        m_nMonotonic = style;
        SetBounds(bounds);
    }
    return 1;
}

// ---- Parts -------------------------------------------------------------------------

unsigned char QlGeoLineM::AddSub(const QlPoint3D* points, int count)
{
    if (!points || count < 2) {
        QL_LOG(LogError, 29315);
        return 0;
    }
    Detail::AppendPart(m_points, m_polyCounts, points, count);
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoLineM::InsertSub(int index, const QlPoint3D* points, int count)
{
    // Unlike the plain line's InsertSub, an index equal to the part count is refused; AddSub is
    // the way to append.
    if (!points || count < 2 || index < 0 || index >= m_polyCounts.GetSize())
        return 0;
    // The offset has to come from the sizes as they were before the new one goes in. With sizes 3
    // and 4, inserting 2 points at index 1 puts them at point 3, and the sizes become 3, 2, 4.
    m_points.InsertAt(Detail::PartOffset(m_polyCounts, index), points, count);
    m_polyCounts.InsertAt(index, count);
    SetBoundsDirty(true);
    return 1;
}

unsigned char QlGeoLineM::DelSub(int index)
{
    if (!Detail::RemovePart(m_points, m_polyCounts, index))
        return 0;
    SetBoundsDirty(true);
    return 1;
}

int QlGeoLineM::GetSubPntCount(int index) const
{
    return Detail::PartSize(m_polyCounts, index);
}

int QlGeoLineM::GetPointCount() const
{
    // Counted from the sizes, not from the point array; the two agree as long as each change keeps
    // them in step.
    return Detail::SumOfSizes(m_polyCounts);
}

const int* QlGeoLineM::GetPolyCounts() const
{
    return m_polyCounts.GetData();
}

const QlPoint3D* QlGeoLineM::GetPoints(int index) const
{
    return Detail::PartStart(m_points, m_polyCounts, index);
}

// ---- Vertices and whole line -----------------------------------------------------

unsigned char QlGeoLineM::SetPoint(int index, const QlPoint3D& point)
{
    if (!Detail::SetPointAt(m_points, index, point))
        return 0;
    SetBoundsDirty(true);
    return 1;
}

void QlGeoLineM::Inflate(double ratioX, double ratioY, double ratioZ)
{
    if (IsValid())
        InflatePoints(m_points.GetData(), m_points.GetSize(), ratioX, ratioY, ratioZ);
}

unsigned char QlGeoLineM::Reverse()
{
    if (!IsValid())
        return 0;
    Detail::ReverseParts(m_points.GetData(), m_polyCounts);
    return 1;
}

unsigned char QlGeoLineM::Combination(QlGeoLineM*)
{
    return 1;
}

unsigned char QlGeoLineM::Combination(QlGeoLine*)
{
    return 0;
}

// ---- Measure cache -------------------------------------------------------------------

void QlGeoLineM::RefreshMeasures()
{
    SetBounds(ComputeBounds());
}

QlGeoLineM::QlMonotonicStyle QlGeoLineM::GetMonotonicStyle()
{
    // A line whose measures really run in no single direction also has this style, so it is walked
    // again on each call.
    if (m_nMonotonic == MonotonicNone)
        RefreshMeasures();
    return m_nMonotonic;
}

double QlGeoLineM::GetMinMeasure()
{
    // The measure range has no flag of its own: it is refreshed together with the bounds, and so
    // their dirty flag decides for both.
    if (IsBoundsDirty())
        RefreshMeasures();
    return m_dMinMeasure;
}

double QlGeoLineM::GetMaxMeasure()
{
    if (IsBoundsDirty())
        RefreshMeasures();
    return m_dMaxMeasure;
}

// Const, yet it writes the mutable measure cache beside returning the box. The walk covers the
// whole point array, so the step from the last point of one part to the first of the next counts
// for the style as well. Without points it returns a zero box and leaves the cache alone.
QlRect2D QlGeoLineM::ComputeBounds() const
{
    const int n = GetPointCount();
    QlRect2D r(0, 0, 0, 0);
    if (n <= 0)
        return r;
    const QlPoint3D* p = m_points.GetData();
    r.SetRect(p[0].x, p[0].y, p[0].x, p[0].y);
    m_dMaxMeasure = m_dMinMeasure = p[0].z;
    // The style follows the same walk: the first pair sets it (equal
    // measures leave it), and a later step against it makes it 2.
    for (int k = 1; k < n; ++k) {
        // The box starts as the first point, so a value can never lie beyond both sides at once,
        // and the else spares the second test. The same holds for y and the measure below.
        if (p[k].x > r.right)
            r.right = p[k].x;
        else if (p[k].x < r.left)
            r.left = p[k].x;
        if (p[k].y > r.top)
            r.top = p[k].y;
        else if (p[k].y < r.bottom)
            r.bottom = p[k].y;
        if (p[k].z > m_dMaxMeasure)
            m_dMaxMeasure = p[k].z;
        else if (p[k].z < m_dMinMeasure)
            m_dMinMeasure = p[k].z;
        const double before = p[k - 1].z;
        // Only the first pair can set a direction; later steps can only take it away. Measures 0,
        // 5, 5, 9 give an increase, as equal neighbours do not count against it. With 0, 5, 3, 8
        // the step to 3 ends the increase, and the step to 8 does not bring it back.
        if (k == 1) {
            if (before < p[k].z)
                m_nMonotonic = MonotonicIncrease;
            else if (before > p[k].z)
                m_nMonotonic = MonotonicDecrease;
        } else if (m_nMonotonic == MonotonicIncrease && before > p[k].z) {
            m_nMonotonic = MonotonicNone;
        } else if (m_nMonotonic == MonotonicDecrease && before < p[k].z) {
            m_nMonotonic = MonotonicNone;
        }
    }
    return r;
}

// ---- Virtual operations --------------------------------------------------------------

void QlGeoLineM::Clear()
{
    ResetMeasures();
    m_polyCounts.RemoveAll();
    m_points.RemoveAll();
    // SetBounds comes before the dirty mark, so that the zero box does not pass for the computed
    // extent of points added later.
    SetBounds(QlRect2D(0, 0, 0, 0));
    SetBoundsDirty(true);
}

int QlGeoLineM::GetDimension() const
{
    return 1;
}

QlGeometry::Type QlGeoLineM::GetType() const
{
    return GeoLineM;
}

QlPoint2D QlGeoLineM::GetInnerPoint() const
{
    return Detail::PartsInnerPoint(m_points.GetData(), m_polyCounts);
}

bool QlGeoLineM::GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                int) const
{
    if (!IsValid())
        return false;
    const int n = m_points.GetSize();
    QlPoint2D* plane = new QlPoint2D[static_cast<size_t>(n)];
    for (int i = 0; i < n; ++i)
        plane[i] = Detail::PlaneOf(m_points[i]);
    // The second argument tells who owns the array: 1 hands the new plane array over, 0 only lends
    // the sizes. The lent sizes are this line's own storage, so they hold only while its parts
    // stay unchanged.
    points.SetData(plane, 1);
    polyCounts.SetData(m_polyCounts.GetData(), 0);
    subCount = m_polyCounts.GetSize();
    return true;
}

bool QlGeoLineM::IsValid() const
{
    // Each failed test leaves a log record, so the operations that ask here first, such as Offset
    // or Mirror on an empty line, are logged too.
    if (Detail::PartsValid(m_polyCounts))
        return true;
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoLineM::HitTest(const QlPoint2D& point, double tolerance) const
{
    QlGeoLine line;
    // A failed conversion counts as no hit.
    return ConvertToLine(line, 0) && line.HitTest(point, tolerance);
}

void QlGeoLineM::Inflate(double ratio)
{
    Inflate(ratio, ratio, ratio);
}

void QlGeoLineM::Inflate(double ratioX, double ratioY)
{
    Inflate(ratioX, ratioY, 1);
}

void QlGeoLineM::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoLineM::Offset(double d)
{
    Offset(d, d);
}

void QlGeoLineM::Offset(double dx, double dy)
{
    // No dirty mark is needed: the box is shifted together with the points, and a move in the
    // plane leaves the measure range as it was.
    if (IsValid())
        OffsetPoints(m_points.GetData(), m_points.GetSize(), dx, dy);
}

void QlGeoLineM::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double)
{
    if (m_points.GetSize() == 0)
        return;
    for (QlPoint3D& p : m_points) {
        QlPoint2D q = Detail::PlaneOf(p);
        QlOpPoints::Rotate(center, cosAngle, sinAngle, q);
        Detail::SetPlane(p, q);
    }
    // The turned box is in general not the box of the turned points, so the extent is found
    // afresh.
    SetBoundsDirty(true);
}

void QlGeoLineM::Rotate(const QlPoint2D& center, double angle)
{
    // The factor is pi / 180: an angle of 90 becomes about 1.5708.
    const double radians = angle * 0.017453292519943295;
    Rotate(center, std::cos(radians), std::sin(radians), 0);
}

bool QlGeoLineM::Resize(const QlRect2D& rect)
{
    // The helper answers 0 when the points were resized, otherwise the number of the log record
    // that names the refusal.
    if (const int refused = Detail::ResizePlane(m_points, GetBounds(), rect)) {
        QL_LOG(LogError, refused);
        return false;
    }
    if (m_points.GetSize() > 0)
        SetBoundsDirty(true);
    return true;
}

bool QlGeoLineM::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (!IsValid())
        return false;
    // Point by point: about two equal points nothing moves, and the answer
    // is still true.
    for (QlPoint3D& p : m_points) {
        QlPoint2D q = Detail::PlaneOf(p);
        if (QlOpPoints::Mirror(q, q, p1, p2))
            Detail::SetPlane(p, q);
    }
    SetBoundsDirty(true);
    return true;
}

double QlGeoLineM::GetLength() const
{
    return Detail::PartsLength(m_points.GetData(), m_polyCounts);
}

int QlGeoLineM::GetSubCount() const
{
    return m_polyCounts.GetSize();
}

void QlGeoLineM::PJConvert(QlRefTranslator* translator, bool direction)
{
    if (!IsValid() || !translator)
        return;
    Detail::TranslateParts(*translator, m_points.GetData(), m_polyCounts, direction);
    // The corners of the old box need not be the corners of the converted points, so the extent is
    // computed again instead of being converted.
    SetBoundsDirty(true);
}

void QlGeoLineM::PJForward(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Detail::ForwardParts(*prj, m_points.GetData(), m_polyCounts);
    SetBoundsDirty(true);
}

void QlGeoLineM::PJInverse(QlPrjCoordSys* prj)
{
    if (!IsValid() || !prj)
        return;
    Detail::InverseParts(*prj, m_points.GetData(), m_polyCounts);
    SetBoundsDirty(true);
}

// ---- Stream body -------------------------------------------------------------------

bool QlGeoLineM::SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool) const
{
    // More parts than the header's 24 bits would be read back as fewer, and
    // the points after them as sizes: refused before anything is written.
    const int parts = m_polyCounts.GetSize();
    if (static_cast<uint32_t>(parts) > Detail::HeaderParts) {
        QL_LOG(LogError, 29109);
        return false;
    }
    // The part count fills the low 24 bits and the codec the top byte: codec 2 with 5 parts gives
    // 0x02000005. The check above keeps the count from running into the codec.
    stream << ((static_cast<unsigned int>(codec) & 0xFFu) << 24 | static_cast<unsigned int>(parts));
    stream.Save(m_polyCounts.GetData(), static_cast<unsigned int>(parts));
    // No point count is written; the reader gets it as the sum of the sizes, so the sizes have to
    // match the array exactly.
    stream.Save(reinterpret_cast<const double*>(m_points.GetData()), 3u * static_cast<unsigned int>(m_points.GetSize()));
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoLineM::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // The codec arguments and the header's top byte do not matter: the
    // points are raw. Every count is held against the bytes left before
    // anything is allocated for it, and the line changes only once all is
    // read.
    unsigned int header = 0;
    if (!stream.CanRead(sizeof header) || !Detail::ReadAll(stream, &header, 1))
        return Refused();
    QlArray<int> sizes;
    int count = 0;
    if (!Detail::ReadSizes(stream, header & Detail::HeaderParts, sizes, count))
        return Refused();
    // Worked out in 64 bits because the byte count can pass 32: 2,000,000,000 points need
    // 6,000,000,000 doubles, or 48,000,000,000 bytes. A wrapped product could pass the test
    // against the bytes left.
    const unsigned long long doubles = 3ULL * static_cast<unsigned long long>(count);
    if (!stream.CanRead(doubles * sizeof(double)))
        return Refused();
    QlArray<QlPoint3D> points;
    points.SetSize(count);
    if (!Detail::ReadAll(stream, reinterpret_cast<double*>(points.GetData()), doubles))
        return Refused();
    SetParts(std::move(points), std::move(sizes));
    return true;
}

// ---- XML -----------------------------------------------------------------------------

QlString QlGeoLineM::ToXML(GMLVersionType version, int indent) const
{
    const int parts = m_polyCounts.GetSize();
    if (version != GMLNative || parts == 0)
        return QlString();
    QlMarkup m;
    if (parts == 1) {
        ShapeKit::AddNativeRoot(m, "vqm:LineM");
        GeoXml::AddCoords(m, GeoXml::VqmCoord, GetPoints(0), GetSubPntCount(0));
    } else {
        ShapeKit::AddNativeRoot(m, "vqm:MultiLineM");
        for (int i = 0; i < parts; ++i) {
            // AddPath steps down into the new elements and tells how many levels it went; OutOf
            // climbs the same number, so that the next member becomes a sibling and not a child.
            const int levels = GeoXml::AddPath(m, {"vqm:lineMMember", "vqm:LineM"});
            GeoXml::AddCoords(m, GeoXml::VqmCoord, GetPoints(i), GetSubPntCount(i));
            GeoXml::OutOf(m, levels);
        }
    }
    return GeoXml::Finish(m, indent);
}

bool QlGeoLineM::FromXML(const QlString& xml, GMLVersionType version)
{
    if (version != GMLNative) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // Cleared only after the version test, so a refused version leaves the line as it was, while
    // empty or unknown text leaves it empty.
    Clear();
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    QlMarkup m(xml.Cstr());
    if (m.FindElem("vqm:LineM")) {
        // ReadCoords puts the points at the end of the array and its result is kept as the part's
        // size, which holds sizes and points in step. A part of fewer than 2 points is not refused
        // here but by IsValid later.
        m_polyCounts.Add(GeoXml::ReadCoords(m, GeoXml::VqmCoord, m_points));
    } else if (m.FindElem("vqm:MultiLineM")) {
        while (m.FindChildElem("vqm:lineMMember")) {
            m.IntoElem();
            const int levels = GeoXml::EnterPath(m, {"vqm:LineM"});
            if (levels)
                m_polyCounts.Add(GeoXml::ReadCoords(m, GeoXml::VqmCoord, m_points));
            // One level more than EnterPath went, for the IntoElem above. A member without the
            // inner element gives 0 levels and adds no part, but the member itself must still be
            // left for the loop to find the next one.
            GeoXml::OutOf(m, levels + 1);
        }
    } else {
        QL_LOG(LogError, 29088);
        return false;
    }
    SetBoundsDirty(true);
    return true;
}

void QlGeoLineM::GetDoubleArry(QlString& text, QlArray<double>& values)
{
    text.TrimLeft(" \t\r\n");
    // The right trim matters for the loop below: the text then ends in a character that is no
    // blank, so a value follows each blank found and start never becomes npos, on which substr
    // would throw.
    text.TrimRight(" \t\r\n");
    text.Replace('\t', ' ');
    text.Replace('\n', ' ');
    // Each value before a blank, then the blanks and line ends after it.
    const std::string& s = text.StdString();
    size_t start = 0;
    // For "1", two blanks, "2", a tab and "3", the tab is a blank by now: the loop adds 1, skips
    // both blanks, adds 2 and stops with start at the 3, which is added after the loop.
    for (size_t blank = s.find(' '); blank != std::string::npos; blank = s.find(' ', start)) {
        values.Add(QlString(s.substr(start, blank - start)).ToDouble());
        start = s.find_first_not_of(" \r", blank);
    }
    // The charset is saved because the assignment replaces the whole text with one built from bare
    // characters.
    const int charset = text.GetCharset();
    text = QlString(s.substr(start));
    text.SetCharset(charset);
    values.Add(text.ToDouble());
}

// ---- Editing -----------------------------------------------------------------------

int QlGeoLineM::GetHandleCount()
{
    // Also the highest handle number: 4 points give 13, and handles 10 to 13 are points 0 to 3.
    // MoveHandle relies on this as its upper limit.
    return GetPointCount() + 9;
}

int QlGeoLineM::GetHandle(int handle, QlPoint2D& point)
{
    return handle <= 9 ? QlGeometry::GetHandle(handle, point) : Detail::VertexHandle(m_points, handle, point);
}

void QlGeoLineM::MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape)
{
    if (handle <= 0 || handle > GetHandleCount())
        return;
    if (handle < 10) {
        QlGeometry::MoveHandle(handle, point, QlEditType::EditNone);
        return;
    }
    Detail::SetPlane(m_points[handle - 10], point);
    SetBoundsDirty(true);
}

void QlGeoLineM::AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape)
{
    if (shape == QlEditType::EditParallelLine || handle < 10)
        return;
    // The measure 0 counts like any other in the next walk: a vertex added among measures from 100
    // to 200 makes the range 0 to 200.
    Detail::InsertHandlePoint(m_points, m_polyCounts, handle, QlPoint3D(point.x, point.y, 0));
    SetBoundsDirty(true);
}

unsigned int QlGeoLineM::DelNode(int handle)
{
    if (!Detail::RemoveHandlePoint(m_points, m_polyCounts, handle))
        return 0;
    SetBoundsDirty(true);
    return 1;
}

QlGeometry* QlGeoLineM::CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                         QlStyle* style)
{
    // A temporary empty line does the work from the given points alone; this line's own vertices
    // play no part.
    return QlGeoLine().CalAssistantLine(points, count, shape, style);
}

void QlGeoLineM::CalAssistantPoints(const QlPoint2D* points, int count,
                                    QlArray<QlEditType::EditAssistantPoint>& result, QlEditType::EditToolShape shape)
{
    QlGeoLine().CalAssistantPoints(points, count, result, shape);
}

void QlGeoLineM::MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape)
{
    // The line builds the guide and its parallel; a line left without parts
    // means it refused, and this one stays as it was.
    QlGeoLine line;
    line.MakeWithPoints(points, count, shape);
    if (line.GetSubCount() == 0)
        return;
    QlArray<QlPoint3D> measured;
    measured.SetSize(line.GetPointCount());
    // Index 0 gives the start of the whole array, so the loop runs through the points of all parts
    // in one go.
    const QlPoint2D* plane = line.GetPoints(0);
    for (int i = 0; i < measured.GetSize(); ++i)
        measured[i] = QlPoint3D(plane[i].x, plane[i].y, 0);
    QlArray<int> sizes;
    sizes.Append(line.GetPolyCounts(), line.GetSubCount());
    SetParts(std::move(measured), std::move(sizes));
}

bool QlGeoLineM::GetSnapPoints(QlArray<QlPoint2D>&)
{
    return false;
}

bool QlGeoLineM::GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines)
{
    if (m_polyCounts.GetSize() == 0)
        return false;
    Detail::AppendPlaneParts(m_points.GetData(), m_polyCounts, lines);
    return lines.GetSize() > 0;
}

}  // namespace Qel
