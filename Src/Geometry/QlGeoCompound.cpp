/*
 * Holds a list of geometries as one geometry and owns them: members are deleted on removal,
 * replacement, clearing and destruction, and copies are clones. Most operations pass the call to
 * the members in list order and then mark the bounds dirty, so that ComputeBounds joins the
 * members' boxes anew. The binary body and the XML nest, as a member can itself be a compound, and
 * both readers share a depth count for the thread. A binary load replaces the members only when it
 * has fully succeeded, while XML adds to those already held.
 */
#include "QlGeoCompound.h"

#include "Base/QlLogFile.h"
#include "Base/QlMarkup.h"
#include "Base/QlMemoryStream.h"
#include "Base/QlStream.h"
#include "Base/QlStyle.h"
#include "QlGeoFactory.h"
#include "QlGeoLine.h"
#include "QlGeoPoint.h"
#include "QlGeoRegion.h"
#include "QlGeoShapeKit.h"
#include "QlGeoXml.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Qel {

namespace {

// Readers call themselves for nested compounds, so this limit also bounds the use of the stack.
const int kMaxDepth = 64;
// Saving sets this for a member with a frame; loading goes by the type, through FrameDoubles, and
// does not test it.
const int32_t kBoundsFlag = 8;
// When set, a length and a style block stand between the frame and the body.
const int32_t kStyleFlag = 16;

// Compounds being read on this thread, outermost first.
thread_local int t_loadDepth = 0;

// Counts down on every way out of a reader, exceptions included. A count left too high would make
// later loads on the same thread fail at the depth limit.
struct DepthGuard {
    DepthGuard() { ++t_loadDepth; }
    ~DepthGuard() { --t_loadDepth; }
};

// The doubles that stand between a member's header and its style block:
// the bounds for every type but the points, two more for two types.
int FrameDoubles(int32_t type)
{
    // Saving and loading both ask here, which keeps them in step: a line has 4 doubles or 32
    // bytes, a GeoLineZ has 6 or 48 bytes.
    if (type == QlGeometry::GeoPoint || type == QlGeometry::GeoPointZ)
        return 0;
    return type == QlGeometry::GeoLineZ || type == QlGeometry::GeoRegionZ ? 6 : 4;
}

// A growable stream whose buffer doubles, so a large member's body is
// written in linear time.
class BodyStream : public QlMemoryStream {
protected:
    unsigned int WriteBuffer(unsigned int n) override
    {
        // Computed in 64 bits, so the sum cannot wrap. A space of 256 grows to 512 for 10 more
        // bytes and to 1256 for 1000 more.
        const unsigned long long space = GetSpace();
        unsigned long long grown = space * 2 > space + n ? space * 2 : space + n;
        if (grown > 0xFFFFFFFFull)
            grown = 0xFFFFFFFFull;
        // True only when the 32-bit cap cannot hold the bytes asked for; the stream then carries
        // the error, which SaveGeoData finds in its status.
        if (grown < space + n) {
            Fail(QlStreamMemoryError);
            return Room();
        }
        SetSpace(static_cast<unsigned int>(grown));
        return Room();
    }
};

// n bytes of the stream; false when it cannot deliver them.
bool ReadBytes(QlStream& stream, int32_t n, std::vector<unsigned char>& bytes)
{
    // A negative length is refused before the cast, which would turn it into a huge one. Asking
    // the stream before the resize means that a wrong length does not cost a large allocation.
    if (n < 0 || !stream.CanRead(static_cast<unsigned int>(n)))
        return false;
    bytes.resize(static_cast<size_t>(n));
    if (n > 0)
        stream.Load(bytes.data(), static_cast<unsigned int>(n));
    return stream.GetStatus() == QlStreamOK;
}

// Emptying the list after the deletes leaves no pointer to a deleted member behind.
void DeleteAll(QlArray<QlGeometry*>& members)
{
    for (QlGeometry* g : members)
        delete g;
    members.RemoveAll();
}

}  // namespace

QlGeoCompound::QlGeoCompound() = default;

QlGeoCompound::QlGeoCompound(const QlGeoCompound& other) : QlGeometry(other)
{
    CloneMembers(other);
}

QlGeoCompound& QlGeoCompound::operator=(const QlGeoCompound& other)
{
    if (this != &other) {
        // The old members are set aside and deleted last, because other may be a member nested in
        // this compound; deleting first would destroy the source before it is cloned.
        QlArray<QlGeometry*> old = std::move(m_members);
        m_members = QlArray<QlGeometry*>();
        QlGeometry::operator=(other);
        CloneMembers(other);
        DeleteAll(old);
    }
    return *this;
}

QlGeoCompound::~QlGeoCompound()
{
    Clear();
}

void QlGeoCompound::CloneMembers(const QlGeoCompound& other)
{
    // A member that cannot be cloned is left out, so the copy can be shorter than the source.
    m_members.SetCapacity(other.m_members.GetSize());
    for (const QlGeometry* member : other.m_members)
        if (QlGeometry* clone = QlGeoFactory::CloneGeometry(member))
            m_members.Add(clone);
}

// ---- Members ---------------------------------------------------------------------

QlGeometry* QlGeoCompound::GetGeometry(int i)
{
    // An index out of range gives null. The pointer handed out still belongs to the compound.
    return i >= 0 && i < m_members.GetSize() ? m_members[i] : nullptr;
}

const QlGeometry* QlGeoCompound::GetGeometry(int i) const
{
    return i >= 0 && i < m_members.GetSize() ? m_members[i] : nullptr;
}

bool QlGeoCompound::Acceptable(const QlGeometry* geometry) const
{
    // A compound that held itself would send its bounds, its drawing and its deletion round in
    // circles.
    if (!geometry || geometry == this) {
        QL_LOG(LogError, 29313);
        return false;
    }
    return true;
}

// On success the compound owns g; on false it stays with the caller. With ordered set, an area
// goes before the first member that is not an area or whose bounds lie inside its own, so larger
// areas come before those they cover.
bool QlGeoCompound::AddCompound(QlGeometry* g, bool ordered)
{
    if (!Acceptable(g))
        return false;
    const bool wasEmpty = m_members.GetSize() == 0;
    // A copy taken before the insertion, so that the new box can be joined to the old extent
    // without going through all the members.
    QlRect2D bounds = GetBounds();
    const QlRect2D& own = g->GetBounds();
    int at = m_members.GetSize();
    if (ordered && g->GetDimension() == 2) {
        for (int i = 0; i < m_members.GetSize(); ++i) {
            const QlGeometry* m = m_members[i];
            // With members big, small, line, an area of middle size that contains small goes to
            // index 1. A nested compound has dimension -1 and so also stops the search.
            if (m->GetDimension() != 2 || own.Contains(m->GetBounds())) {
                at = i;
                break;
            }
        }
    }
    m_members.InsertAt(at, g);
    // An empty compound has the bounds (0, 0, 0, 0); joining those would stretch the box to the
    // origin.
    if (wasEmpty)
        bounds = own;
    else
        bounds.Union(own);
    SetBounds(bounds);
    return true;
}

bool QlGeoCompound::InsertCompound(int i, QlGeometry* g)
{
    // An index equal to the size is refused too; AddCompound is the way to append.
    if (i < 0 || i >= m_members.GetSize()) {
        QL_LOG(LogError, 29313);
        return false;
    }
    if (!Acceptable(g))
        return false;
    m_members.InsertAt(i, g);
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCompound::SetCompound(int i, QlGeometry* g)
{
    if (i < 0 || i >= m_members.GetSize()) {
        QL_LOG(LogError, 29313);
        return false;
    }
    if (!Acceptable(g))
        return false;
    // Setting the member that is already there must not delete it.
    if (m_members[i] != g) {
        delete m_members[i];
        m_members[i] = g;
    }
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCompound::RemoveGeometry(int i)
{
    if (i < 0 || i >= m_members.GetSize())
        return false;
    delete m_members[i];
    m_members.RemoveAt(i);
    SetBoundsDirty(true);
    return true;
}

// Hands out the members' own pointers while the compound keeps owning them, so the caller must not
// delete them. The plain form overwrites parts; the recursive one adds to it, as the nested calls
// share the array.
bool QlGeoCompound::Divide(QlArray<QlGeometry*>& parts, bool recursive)
{
    if (!m_members.GetSize()) {
        QL_LOG(LogError, 30164);
        return false;
    }
    if (!recursive) {
        parts.SetSize(m_members.GetSize());
        for (int i = 0; i < m_members.GetSize(); ++i)
            parts[i] = m_members[i];
        return true;
    }
    for (QlGeometry* m : m_members) {
        // A member with the compound's type code but of an unrelated class fails the cast and is
        // handed out whole.
        QlGeoCompound* nested = m->GetType() == GeoCompound ? dynamic_cast<QlGeoCompound*>(m) : nullptr;
        if (nested)
            nested->Divide(parts, true);
        else
            parts.Add(m);
    }
    return true;
}

// A two-way bubble sort: each pass moves its end to the last swap, and only
// a strictly smaller area swaps, so equal areas keep their order.
void QlGeoCompound::Adjust(bool)
{
    // Puts the smallest bounding box first. Areas 4, 1, 3 become 1, 3, 4 in the forward pass,
    // whose last swap is at index 1; the backward pass finds nothing to swap and the loop ends.
    const int n = m_members.GetSize();
    std::vector<std::pair<double, QlGeometry*>> items(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const QlRect2D& b = m_members[i]->GetBounds();
        items[static_cast<size_t>(i)] = {b.Width() * b.Height(), m_members[i]};
    }
    int low = 0, high = n - 1;
    while (low < high) {
        // Without a swap last stays at low, so high drops to low and a list already in order is
        // done after one pass.
        int last = low;
        for (int i = low; i < high; ++i)
            if (items[static_cast<size_t>(i) + 1].first < items[static_cast<size_t>(i)].first) {
                std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(i) + 1]);
                last = i;
            }
        high = last;
        // Starting last at high has the same effect for the backward pass: no swap raises low to
        // high and ends the loop.
        last = high;
        for (int i = high; i > low; --i)
            if (items[static_cast<size_t>(i)].first < items[static_cast<size_t>(i) - 1].first) {
                std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(i) - 1]);
                last = i;
            }
        low = last;
    }
    for (int i = 0; i < n; ++i)
        m_members[i] = items[static_cast<size_t>(i)].second;
}

bool QlGeoCompound::Make(const QlGeoCompound& other)
{
    if (!other.IsValid())
        return false;
    // Tested before Clear, which would otherwise delete the very members to be cloned. An invalid
    // source has already been refused, with the present members kept.
    if (this == &other)
        return true;
    Clear();
    // Comes after Clear, since that marks the bounds dirty and would undo the bounds copied here.
    CopyBaseData(other);
    // The clones keep the members' drawing order: placing them again could
    // swap two regions of the same bounds on every copy.
    for (const QlGeometry* member : other.m_members) {
        QlGeometry* clone = QlGeoFactory::CloneGeometry(member);
        if (clone)
            m_members.Add(clone);
        else
            QL_LOG(LogError, 29313);
    }
    return true;
}

// Adds the rings of the direct members of region type to region, which is not cleared first.
// Nested compounds are not entered.
bool QlGeoCompound::GetRegion(QlGeoRegion& region) const
{
    bool answer = false;
    for (const QlGeometry* m : m_members) {
        const QlGeoParts* parts = m->GetType() == GeoRegion ? dynamic_cast<const QlGeoParts*>(m) : nullptr;
        if (!parts)
            continue;
        for (int i = 0; i < parts->GetSubCount(); ++i)
            answer = region.AddSub(parts->GetPoints(i), parts->GetSubPntCount(i)) != 0;
    }
    return answer;
}

bool QlGeoCompound::GetLine(QlGeoLine& line, int segments) const
{
    bool answer = false;
    auto addParts = [&](const QlGeoLine& from) {
        for (int i = 0; i < from.GetSubCount(); ++i)
            answer = line.AddSub(from.GetPoints(i), from.GetSubPntCount(i)) != 0;
    };
    for (const QlGeometry* m : m_members) {
        if (m->GetStyle() && m->GetStyle()->GetLineStyle() == 5)
            continue;
        if (m->GetType() == GeoRegion)
            continue;
        // A plain line gives its parts directly and needs no conversion, so segments has no effect
        // on it.
        const QlGeoLine* own = m->GetType() == GeoLine ? dynamic_cast<const QlGeoLine*>(m) : nullptr;
        if (own) {
            addParts(*own);
            continue;
        }
        // A fresh line for each member, so that a failed conversion leaves nothing in the result.
        QlGeoLine converted;
        if (m->ConvertToLine(converted, segments))
            addParts(converted);
    }
    return answer;
}

// ---- Virtual operations ----------------------------------------------------------

void QlGeoCompound::Clear()
{
    DeleteAll(m_members);
    SetBoundsDirty(true);
}

int QlGeoCompound::GetDimension() const
{
    // Members can differ in dimension, so no single value fits. AddCompound relies on this not
    // being 2 when it orders areas.
    return -1;
}

QlGeometry::Type QlGeoCompound::GetType() const
{
    return GeoCompound;
}

QlPoint2D QlGeoCompound::GetInnerPoint() const
{
    // The middle member answers: index 2 of 5 members, and also index 2 of 4. Without members
    // there is only the centre of the bounds.
    if (!IsValid())
        return GetBounds().CenterPoint();
    return m_members[m_members.GetSize() / 2]->GetInnerPoint();
}

bool QlGeoCompound::GetSpatialData(QlAutoPtr<QlPoint2D>&, QlAutoPtr<int>&, int&, int) const
{
    // Mixed members do not fit one list of points and counts; Divide gives access to them one by
    // one.
    return false;
}

bool QlGeoCompound::IsValid() const
{
    if (m_members.GetSize() > 0)
        return true;
    QL_LOG(LogError, 30164);
    return false;
}

bool QlGeoCompound::HitTest(const QlPoint2D& point, double tolerance) const
{
    for (const QlGeometry* m : m_members)
        if (m->HitTest(point, tolerance))
            return true;
    return false;
}

void QlGeoCompound::Inflate(double ratio)
{
    Inflate(ratio, ratio);
}

void QlGeoCompound::Inflate(double ratioX, double ratioY)
{
    // Ratios within 1e-10 of 1 change nothing and keep the bounds. With unequal ratios a member
    // may stay as it is: QlGeoCircle scales only by equal ones.
    if (!IsValid() || (std::fabs(ratioX - 1) < 1e-10 && std::fabs(ratioY - 1) < 1e-10))
        return;
    for (QlGeometry* m : m_members)
        m->Inflate(ratioX, ratioY);
    SetBoundsDirty(true);
}

void QlGeoCompound::Offset(const QlSize2D& size)
{
    Offset(size.cx, size.cy);
}

void QlGeoCompound::Offset(double d)
{
    Offset(d, d);
}

void QlGeoCompound::Offset(double dx, double dy)
{
    if (!IsValid())
        return;
    for (QlGeometry* m : m_members)
        m->Offset(dx, dy);
    SetBoundsDirty(true);
}

void QlGeoCompound::Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle)
{
    if (!IsValid())
        return;
    for (QlGeometry* m : m_members)
        m->Rotate(center, cosAngle, sinAngle, angle);
    SetBoundsDirty(true);
}

bool QlGeoCompound::Resize(const QlRect2D& rect)
{
    // A copy, because the map below needs the extent from before the first member changes.
    const QlRect2D old = GetBounds();
    if (std::fabs(rect.Height()) < 1e-10 || std::fabs(rect.Width()) < 1e-10) {
        QL_LOG(LogError, 29812);
        return false;
    }
    if (std::fabs(old.Height()) < 1e-10 || std::fabs(old.Width()) < 1e-10) {
        QL_LOG(LogError, 29195);
        return false;
    }
    // The ratios keep their sign, so a target given right to left mirrors the members' positions.
    const double sx = rect.Width() / old.Width();
    const double sy = rect.Height() / old.Height();
    const QlPoint2D newCentre = rect.CenterPoint();
    const QlPoint2D oldCentre = old.CenterPoint();
    // With old x from 0 to 10 and new x from 0 to 20, sx is 2 and a centre at 2 goes to (2 - 5) *
    // 2 + 10 = 4.
    auto map = [&](const QlPoint2D& p) {
        return QlPoint2D((p.x - oldCentre.x) * sx + newCentre.x, (p.y - oldCentre.y) * sy + newCentre.y);
    };
    for (QlGeometry* m : m_members) {
        QlGeoPoint* point = m->GetType() == GeoPoint ? dynamic_cast<QlGeoPoint*>(m) : nullptr;
        // A point has no width or height to scale, so it is moved and not resized.
        if (point) {
            point->SetPoint(map(point->GetPoint()));
            continue;
        }
        const QlRect2D b = m->GetBounds();
        const QlPoint2D c = map(b.CenterPoint());
        // Under the same example a member 2 wide around 2 becomes 4 wide around 4, from 2 to 6.
        // Its place in the whole is kept.
        const QlSize2D size(b.Width() * sx, b.Height() * sy);
        m->Resize(QlRect2D(QlPoint2D(c.x - size.cx / 2, c.y - size.cy / 2), size));
    }
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCompound::Mirror(const QlPoint2D& p1, const QlPoint2D& p2)
{
    if (!IsValid())
        return false;
    for (QlGeometry* m : m_members)
        m->Mirror(p1, p2);
    SetBoundsDirty(true);
    return true;
}

double QlGeoCompound::GetArea() const
{
    // A plain sum: areas that overlap count more than once.
    double sum = 0;
    for (const QlGeometry* m : m_members)
        sum += m->GetArea();
    return sum;
}

double QlGeoCompound::GetLength() const
{
    double sum = 0;
    for (const QlGeometry* m : m_members)
        sum += m->GetLength();
    return sum;
}

int QlGeoCompound::GetSubCount() const
{
    return m_members.GetSize();
}

void QlGeoCompound::PJConvert(QlRefTranslator* translator, bool direction)
{
    for (QlGeometry* m : m_members)
        m->PJConvert(translator, direction);
    // The extent is not converted itself; it is gathered again from the converted members.
    SetBoundsDirty(true);
}

void QlGeoCompound::PJForward(QlPrjCoordSys* prj)
{
    for (QlGeometry* m : m_members)
        m->PJForward(prj);
    SetBoundsDirty(true);
}

void QlGeoCompound::PJInverse(QlPrjCoordSys* prj)
{
    for (QlGeometry* m : m_members)
        m->PJInverse(prj);
    SetBoundsDirty(true);
}

bool QlGeoCompound::ConvertToLine(QlGeoLine& line, int segments) const
{
    // Each converted member adds its points as one part, whereas GetLine keeps the parts of a
    // member apart.
    bool answer = false;
    for (const QlGeometry* m : m_members) {
        QlGeoLine converted;
        if (m->ConvertToLine(converted, segments))
            answer = line.AddSub(converted.GetPoints(0), converted.GetPointCount()) != 0;
    }
    return answer;
}

bool QlGeoCompound::ConvertToRegion(QlGeoRegion& region, int segments) const
{
    bool answer = false;
    // Each converted member's points become one ring.
    for (const QlGeometry* m : m_members) {
        QlGeoRegion converted;
        if (m->ConvertToRegion(converted, segments))
            answer = region.AddSub(converted.GetPoints(0), converted.GetPointCount()) != 0;
    }
    return answer;
}

// ---- XML -----------------------------------------------------------------------------

namespace {

// A tag without its prefix.
std::string LocalName(const std::string& tag)
{
    // "gml:Point" gives "Point"; a tag without a colon comes back unchanged.
    const size_t colon = tag.find(':');
    return colon == std::string::npos ? tag : tag.substr(colon + 1);
}

// The roots of the GML forms whose local names are not the factory's.
const std::pair<const char*, const char*> kGmlTypeNames[] = {
    {"pointProperty", "Point"},     {"multiPointProperty", "MultiPoint"},     {"curveProperty", "Line"},
    {"multiCurveProperty", "Line"}, {"surfaceProperty", "Region"},            {"multiSurfaceProperty", "Region"},
    {"Surface", "Rect"},
};

// The factory name ("Geo" and the type) of the member root at the child
// position; a GML curve is named after its first segment.
QlString MemberTypeName(QlMarkup& m, bool gml)
{
    // The native "vqm:BSpline" becomes "GeoBSpline", and the GML "gml:curveProperty" becomes
    // "GeoLine" through the table.
    std::string name = LocalName(m.GetChildTagName());
    if (gml && name == "Curve") {
        // The first segment stands two levels down. Each step in is matched by a step out, so the
        // caller finds the position where it left it; without a segment the name stays "Curve".
        m.IntoElem();
        if (m.FindChildElem(nullptr)) {
            m.IntoElem();
            if (m.FindChildElem(nullptr))
                name = LocalName(m.GetChildTagName());
            m.OutOfElem();
        }
        m.OutOfElem();
    } else if (gml) {
        for (const auto& [root, type] : kGmlTypeNames)
            if (name == root) {
                name = type;
                break;
            }
    }
    return QlString("Geo" + name);
}

const char* XmlRoot(bool gml)
{
    return gml ? "gml:MultiGeometry" : "vqm:MultiGeometry";
}

}  // namespace

QlString QlGeoCompound::ToXML(GMLVersionType version, int indent) const
{
    if (version != GMLNative && version != GML310 && version != GML311)
        return QlString();
    QlMarkup m;
    if (version == GMLNative)
        ShapeKit::AddNativeRoot(m, XmlRoot(false));
    else
        m.AddElem(XmlRoot(true));
    // Each member's wrapper holds a blank, so that it is never empty.
    for (int i = 0; i < m_members.GetSize(); ++i)
        m.AddChildElem("gml:geometryMember", " ");
    // The wrappers were all added above, so the search has to start again before the first one.
    m.ResetChildPos();
    // Members are written in 3.1.0 for both 3.1 versions.
    const GMLVersionType memberVersion = version == GMLNative ? GMLNative : GML310;
    for (const QlGeometry* member : m_members) {
        // Moves on one wrapper per member, before the test for empty text. A member without a form
        // in this version, such as a QlGeoCardinal in GML, keeps its blank wrapper and the next
        // ones do not shift.
        m.FindChildElem("gml:geometryMember");
        const std::string text = GeoXml::Trimmed(member->ToXML(memberVersion, 0).StdString());
        if (text.empty())
            continue;
        m.IntoElem();
        m.InsertChildSubDoc(text.c_str());
        m.OutOfElem();
    }
    return GeoXml::Finish(m, indent);
}

bool QlGeoCompound::FromXML(const QlString& xml, GMLVersionType version)
{
    if (xml.IsEmpty()) {
        QL_LOG(LogError, 29079);
        return false;
    }
    if (version != GMLNative && version != GML310 && version != GML311) {
        QL_LOG(LogError, 30161);
        return false;
    }
    const bool gml = version != GMLNative;
    // Running out of memory is logged and answered with false; members read before that stay in
    // the compound.
    try {
        // Parsed once: nested compounds read their elements in place.
        QlMarkup m(xml.Cstr());
        // The result is not looked at here, as ReadXmlNode compares the tag it stands on.
        m.FindElem(XmlRoot(gml));
        return ReadXmlNode(m, gml);
    } catch (const std::bad_alloc&) {
        QL_LOG(LogError, 11023);
        return false;
    }
}

// Expects m to stand on the root of a compound and leaves it there, so a nested compound can be
// read from the same parsed document. Members are added to those already held.
bool QlGeoCompound::ReadXmlNode(QlMarkup& m, bool gml)
{
    // Compounds that the custom-geometry hook makes for nested ones stop
    // where stored records stop.
    if (t_loadDepth >= kMaxDepth) {
        QL_LOG(LogError, 30161);
        return false;
    }
    DepthGuard depth;
    if (m.GetTagName() != XmlRoot(gml)) {
        QL_LOG(LogError, 30161);
        return false;
    }
    // In the system's own form any child of the root wraps a member.
    while (m.FindChildElem(gml ? "gml:geometryMember" : nullptr)) {
        m.IntoElem();
        // A blank wrapper, as ToXML leaves for a member without a text, has no child and is passed
        // over.
        if (m.FindChildElem(nullptr)) {
            std::unique_ptr<QlGeometry> member(
                QlGeoFactory::CreateGeometry(QlGeoFactory::GetGeometryType(MemberTypeName(m, gml))));
            if (member) {
                // A compound of this class reads its element where it is; any
                // other member its own text. Each is kept as far as its reader
                // filled it, which logs its failure.
                if (typeid(*member) == typeid(QlGeoCompound)) {
                    // The position is the wrapper, with the nested root as its child; stepping in
                    // makes that root the current element, which ReadXmlNode tests.
                    m.IntoElem();
                    static_cast<QlGeoCompound&>(*member).ReadXmlNode(m, gml);
                    m.OutOfElem();
                } else {
                    // Both 3.1 versions are read as GML310, which matches how ToXML writes
                    // members.
                    member->FromXML(QlString(GeoXml::Trimmed(m.GetChildSubDoc())), gml ? GML310 : GMLNative);
                }
                // Added before the release, so that the member is still freed if the list cannot
                // grow.
                m_members.Add(member.get());
                member.release();
                // Marked for each member, as an exception on a later one would skip the mark after
                // the loop.
                SetBoundsDirty(true);
            }
        }
        m.OutOfElem();
    }
    SetBoundsDirty(true);
    return true;
}

bool QlGeoCompound::GetSnapPoints(QlArray<QlPoint2D>& points)
{
    // The leaves still belong to the compound and its nested compounds; this array only borrows
    // them.
    QlArray<QlGeometry*> leaves;
    Divide(leaves, true);
    for (QlGeometry* leaf : leaves) {
        // A separate array for each leaf, so that points from a leaf that answers false are not
        // taken over.
        QlArray<QlPoint2D> own;
        if (leaf->GetSnapPoints(own))
            points.Append(own);
    }
    return points.GetSize() > 0;
}

bool QlGeoCompound::GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines)
{
    QlArray<QlGeometry*> leaves;
    Divide(leaves, true);
    for (QlGeometry* leaf : leaves) {
        QlArray<QlArray<QlPoint2D>*> own;
        if (leaf->GetSnapLines(own))
            lines.Append(own);
    }
    // The inner arrays are passed on by pointer, and those of a leaf reach the caller through
    // lines.
    return lines.GetSize() > 0;
}

void QlGeoCompound::SetTextCharset(QlTextCodec::Charset charset)
{
    for (QlGeometry* m : m_members)
        if (m->GetType() == GeoText)
            m->SetTextCharset(charset);
}

void QlGeoCompound::ChangeTextCharset(QlTextCodec::Charset charset)
{
    for (QlGeometry* m : m_members)
        if (m->GetType() == GeoText)
            m->ChangeTextCharset(charset);
}

QlRect2D QlGeoCompound::ComputeBounds() const
{
    if (!m_members.GetSize())
        return QlRect2D(0, 0, 0, 0);
    // Starts from a member's box and not from an empty one, which would draw the origin into the
    // extent.
    QlRect2D bounds = m_members[0]->GetBounds();
    for (int i = 1; i < m_members.GetSize(); ++i)
        bounds.Union(m_members[i]->GetBounds());
    return bounds;
}

// ---- Binary body -------------------------------------------------------------------

bool QlGeoCompound::SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool) const
{
    // The record is the count, then for each member a header of id, type, flags and body length,
    // the frame and the body. A line with a body of 100 bytes takes 16 + 32 + 100 = 148 bytes.
    stream << static_cast<int32_t>(m_members.GetSize());
    for (const QlGeometry* m : m_members) {
        // The length stands before the body, so the body is written to a stream of its own first.
        BodyStream body;
        body.Open(QlStreamStore, 256);
        if (!m->SaveGeoData(body, codec, false) || body.GetStatus() != QlStreamOK) {
            // An empty member loses nothing by an empty body; anything else
            // would be lost.
            if (m->IsValid())
                return false;
            // Opened anew to drop what a failed save may have written; the length is then 0, and
            // loading leaves such a member as the factory made it.
            body.Close();
            body.Open(QlStreamStore, 16);
        }
        const int32_t type = m->GetType();
        const int frame = FrameDoubles(type);
        const unsigned long long length = body.GetLength();
        // The length is stored as a signed 32-bit number, and this is its largest value.
        if (length > 0x7FFFFFFFull)
            return false;
        stream << static_cast<int32_t>(m->GetID()) << type << (frame ? kBoundsFlag : 0)
               << static_cast<int32_t>(length);
        if (frame) {
            const QlRect2D& b = m->GetBounds();
            stream << b.left << b.top << b.right << b.bottom;
            // Types with a frame of 6 get two zeros, which keep the frame at the size LoadGeoData
            // reads over.
            for (int i = 4; i < frame; ++i)
                stream << 0.0;
        }
        if (length)
            stream.Save(body.GetData(), static_cast<unsigned int>(length));
    }
    return stream.GetStatus() == QlStreamOK;
}

bool QlGeoCompound::LoadGeoData(QlStream& stream, QlDataCodec::CodecType, bool)
{
    // Nested compounds come back here through their own LoadGeoData, which is how the depth grows.
    if (t_loadDepth >= kMaxDepth) {
        QL_LOG(LogError, 29106);
        return false;
    }
    DepthGuard depth;
    // Stays -1 when not even 4 bytes are left, so the test below refuses a missing count along
    // with a negative one.
    int32_t count = -1;
    if (stream.CanRead(4))
        stream >> count;
    // Every member takes at least its 16-byte header.
    if (count < 0 || !stream.CanRead(16ull * static_cast<unsigned int>(count))) {
        QL_LOG(LogError, 29106);
        return false;
    }
    // New members gather here, so a failure at any point leaves the present ones untouched.
    QlArray<QlGeometry*> loaded;
    loaded.SetCapacity(count);
    std::vector<unsigned char> bytes;
    bool sound = true;
    for (int i = 0; i < count && sound; ++i) {
        int32_t id = 0, type = 0, flags = 0, length = -1;
        stream >> id >> type >> flags >> length;
        // A failed read or a type the factory does not make gives null and ends the load, as later
        // members could not be trusted to line up.
        QlGeometry* m = stream.GetStatus() == QlStreamOK
                            ? QlGeoFactory::CreateGeometry(static_cast<QlGeometry::Type>(type))
                            : nullptr;
        if (!m) {
            sound = false;
            break;
        }
        // Added at once, so that DeleteAll frees this member too if the rest of its record fails.
        loaded.Add(m);
        const int frame = FrameDoubles(type);
        sound = stream.CanRead(8u * static_cast<unsigned int>(frame));
        for (int k = 0; k < frame && sound; ++k) {
            // The stored frame is read just to get past it.
            double unused = 0;
            stream >> unused;
        }
        if (sound && (flags & kStyleFlag)) {
            int32_t n = 0;
            sound = stream.CanRead(4);
            if (sound)
                stream >> n;
            if (sound && n > 0) {
                // The block is copied into a stream of its own, so the style cannot read into the
                // body, and the outer stream stands behind the block however much of it was used.
                sound = ReadBytes(stream, n, bytes);
                if (sound) {
                    QlMemoryStream styleStream;
                    styleStream.Open(QlStreamLoad, static_cast<unsigned int>(n), bytes.data());
                    QlStyle style;
                    style.Load(styleStream, m->GetDimension());
                    m->SetStyle(&style);
                }
            }
        }
        // A length of 0 is an empty member and not an error; a negative one goes to ReadBytes and
        // is refused there.
        if (sound && length != 0) {
            sound = ReadBytes(stream, length, bytes);
            if (sound) {
                QlMemoryStream bodyStream;
                bodyStream.Open(QlStreamLoad, static_cast<unsigned int>(length), bytes.data());
                // A member that cannot read its body fails the whole compound, nested ones
                // included.
                sound = m->LoadGeoData(bodyStream, QlDataCodec::encRaw, false);
            }
        }
        m->SetID(id);
    }
    if (!sound || stream.GetStatus() != QlStreamOK) {
        DeleteAll(loaded);
        QL_LOG(LogError, 29106);
        return false;
    }
    // The old members go only now that the whole record has been read; the move then hands over
    // the new ones.
    DeleteAll(m_members);
    m_members = std::move(loaded);
    SetBoundsDirty(true);
    return true;
}

}  // namespace Qel
