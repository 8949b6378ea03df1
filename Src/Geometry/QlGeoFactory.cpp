/*
 * Creates, reads, copies and compares geometries by their type code, for callers that hold only
 * base class pointers. The byte-reading functions and CloneGeometry build on CreateGeometry(type),
 * which asks a registered callback about codes it has no case for. Copying and comparing choose a
 * class by the code and then confirm it with a dynamic_cast before using it; the parametric shapes
 * have switches of their own, reached from the default branches. Geometries returned or put into a
 * caller's pointer belong to the caller, who frees them with delete.
 */
#include "QlGeoFactory.h"

#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "QlGeoArc.h"
#include "QlGeoBSpline.h"
#include "QlGeoCardinal.h"
#include "QlGeoCircle.h"
#include "QlGeoCompound.h"
#include "QlGeoCurve.h"
#include "QlGeoEllipse.h"
#include "QlGeoEllipticArc.h"
#include "QlGeoLine.h"
#include "QlGeoLineM.h"
#include "QlGeoMultiPoint.h"
#include "QlGeoPie.h"
#include "QlGeoPoint.h"
#include "QlGeoRect.h"
#include "QlGeoRectRound.h"
#include "QlGeoRegion.h"
#include "QlGeoShapes.h"
#include "QlGeoText.h"
#include "QlTINBlock.h"

namespace Qel {

namespace {

// The callback and its value are one setting for the whole process and are replaced together.
// While the callback is null, codes without a case in CreateGeometry give a null pointer.
QlGeoFactory::CreateCustomGeometryFunc s_customFunc = nullptr;
long long s_customValue = 0;

struct TypeName {
    const char* name;
    QlGeometry::Type type;
};

// Having a name here does not mean that an object can be made: GeoDonut and GeoPath, for instance,
// are found by name, yet CreateGeometry returns null for them.
const TypeName kTypeNames[] = {
    {"GeoPoint", QlGeometry::GeoPoint},
    {"GeoMultiPoint", QlGeometry::GeoMultiPoint},
    {"GeoLine", QlGeometry::GeoLine},
    {"GeoRegion", QlGeometry::GeoRegion},
    {"GeoText", QlGeometry::GeoText},
    {"GeoRect", QlGeometry::GeoRect},
    {"GeoRectRound", QlGeometry::GeoRectRound},
    {"GeoCircle", QlGeometry::GeoCircle},
    {"GeoEquilateral", QlGeometry::GeoEquilateral},
    {"GeoEllipse", QlGeometry::GeoEllipse},
    {"GeoPie", QlGeometry::GeoPie},
    {"GeoChord", QlGeometry::GeoChord},
    {"GeoArc", QlGeometry::GeoArc},
    {"GeoEllipticArc", QlGeometry::GeoEllipticArc},
    {"GeoCardinal", QlGeometry::GeoCardinal},
    {"GeoCurve", QlGeometry::GeoCurve},
    {"GeoBSpline", QlGeometry::GeoBSpline},
    {"GeoDonut", QlGeometry::GeoDonut},
    {"GeoTraverse", QlGeometry::GeoTraverse},
    {"GeoLwpline", QlGeometry::GeoLwpline},
    {"GeoLineM", QlGeometry::GeoLineM},
    {"GeoPath", QlGeometry::GeoPath},
    {"GeoPointZ", QlGeometry::GeoPointZ},
    {"GeoMultiPointZ", QlGeometry::GeoMultiPointZ},
    {"GeoLineZ", QlGeometry::GeoLineZ},
    {"GeoRegionZ", QlGeometry::GeoRegionZ},
    {"GeoTextZ", QlGeometry::GeoTextZ},
    {"GeoTriangle", QlGeometry::GeoTriangle},
    {"GeoCube", QlGeometry::GeoCube},
    {"GeoTraverseZ", QlGeometry::GeoTraverseZ},
    {"GeoBSurface", QlGeometry::GeoBSurface},
    {"GeoPolyhedron", QlGeometry::GeoPolyhedron},
    {"GeoTinBlock", QlGeometry::GeoTinBlock},
};

// target.Make(source) when both are of the class (a custom class may
// report a library code; it is not copied here).
template <class T>
void MakeAs(const QlGeometry& source, QlGeometry& target)
{
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so a wrong
    // class leaves the target alone.
    const T* from = dynamic_cast<const T*>(&source);
    T* to = dynamic_cast<T*>(&target);
    if (from && to)
        to->Make(*from);
}

// same(a, b) when both are of the class; not equal otherwise.
template <class T, class Same>
bool CompareAs(const QlGeometry& a, const QlGeometry& b, Same same)
{
    // T may also be a shared base class, as for lines and regions. That works because
    // CompareGeometry has already made sure that both type codes are equal.
    const T* x = dynamic_cast<const T*>(&a);
    const T* y = dynamic_cast<const T*>(&b);
    return x && y && same(*x, *y);
}

bool SamePoints(const QlPoint2D* a, const QlPoint2D* b, int n)
{
    // With n of 0 the loop finds no difference and the answer is true, which is why SameList tests
    // the count itself.
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Counts equal and above 0 and the points pairwise equal.
bool SameList(const QlPoint2D* a, int na, const QlPoint2D* b, int nb)
{
    // The counts and pointers are tested before SamePoints reads anything. Points are matched by
    // position, so A, B, C and C, B, A are different lists although they cover the same path.
    return na == nb && na > 0 && a && b && SamePoints(a, b, na);
}

bool SameText(const QlGeoText& a, const QlGeoText& b)
{
    // Equal counts are settled first, so that the index is good for both texts in the loop. Two
    // texts without parts are not equal.
    const int n = a.GetSubCount();
    if (n != b.GetSubCount() || n <= 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (a.GetSub(i).GetAngle() != b.GetSub(i).GetAngle() || a.GetSub(i).GetText() != b.GetSub(i).GetText())
            return false;
    return true;
}

bool SameLineM(const QlGeoLineM& a, const QlGeoLineM& b)
{
    // The measure range is a cache the getters bring up to date.
    QlGeoLineM& x = const_cast<QlGeoLineM&>(a);
    // The casts mean that comparing can write to the caches of both lines, so a line should not be
    // compared on two threads at once without a lock.
    QlGeoLineM& y = const_cast<QlGeoLineM&>(b);
    // The ranges are compared before the points, so lines with different ranges are told apart
    // without walking their points.
    if (x.GetMaxMeasure() != y.GetMaxMeasure() || x.GetMinMeasure() != y.GetMinMeasure())
        return false;
    const int n = a.GetPointCount();
    if (n != b.GetPointCount() || n <= 0)
        return false;
    // The pointer to part 0 is read over the total point count, which relies on the points of all
    // parts lying one after another in a single block.
    const QlPoint3D* p = a.GetPoints(0);
    const QlPoint3D* q = b.GetPoints(0);
    for (int i = 0; i < n; ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

bool SameCompound(const QlGeoCompound& a, const QlGeoCompound& b)
{
    const int n = a.GetSubCount();
    if (n != b.GetSubCount() || n <= 0)
        return false;
    // Calls back into CompareGeometry, so nested compounds are compared to any depth. Members are
    // matched by position, and a single member of a type that cannot be compared, such as a TIN
    // block, makes the compounds unequal.
    for (int i = 0; i < n; ++i)
        if (!QlGeoFactory::CompareGeometry(a.GetGeometry(i), b.GetGeometry(i)))
            return false;
    return true;
}

// ---- The parametric shapes: their copies and their values --------------------------

// Nothing for a type that is not a shape's.
void CopyShape(QlGeometry::Type type, const QlGeometry& source, QlGeometry& target)
{
    // A new parametric shape needs a case here, in CompareShape and in CreateGeometry. Without the
    // one here, CopyGeometry would pass on only its style.
    switch (type) {
    case QlGeometry::GeoRect: MakeAs<QlGeoRect>(source, target); break;
    case QlGeometry::GeoCircle: MakeAs<QlGeoCircle>(source, target); break;
    case QlGeometry::GeoEllipse: MakeAs<QlGeoEllipse>(source, target); break;
    case QlGeometry::GeoArc: MakeAs<QlGeoArc>(source, target); break;
    case QlGeometry::GeoRectRound: MakeAs<QlGeoRectRound>(source, target); break;
    case QlGeometry::GeoPie: MakeAs<QlGeoPie>(source, target); break;
    case QlGeometry::GeoEllipticArc: MakeAs<QlGeoEllipticArc>(source, target); break;
    case QlGeometry::GeoCardinal: MakeAs<QlGeoCardinal>(source, target); break;
    case QlGeometry::GeoCurve: MakeAs<QlGeoCurve>(source, target); break;
    case QlGeometry::GeoBSpline: MakeAs<QlGeoBSpline>(source, target); break;
    default: break;
    }
}

// The pie and the elliptic arc: the ellipse and both angles.
template <class Sweep>
bool SameSweep(const Sweep& x, const Sweep& y)
{
    // The stored values are compared, not the curve they describe: elliptic arcs stored as 30 to
    // 90 and as 90 to 30 degrees cover the same points but are not equal.
    return x.GetCenterPoint() == y.GetCenterPoint() && x.GetSemiMajorAxis() == y.GetSemiMajorAxis() &&
           x.GetSemiMinorAxis() == y.GetSemiMinorAxis() && x.GetAngle() == y.GetAngle() &&
           x.GetStartAngle() == y.GetStartAngle() && x.GetEndAngle() == y.GetEndAngle();
}

// False with known false when the type is not a shape's.
bool CompareShape(QlGeometry::Type type, const QlGeometry& a, const QlGeometry& b, bool& known)
{
    // Set first and taken back only in the default branch, so the caller can tell shapes that
    // differ from a type that has no comparison here.
    known = true;
    switch (type) {
    case QlGeometry::GeoRect:
        return CompareAs<QlGeoRect>(a, b, [](const QlGeoRect& x, const QlGeoRect& y) {
            return x.GetCenterPoint() == y.GetCenterPoint() && x.GetWidth() == y.GetWidth() &&
                   x.GetHeight() == y.GetHeight() && x.GetAngle() == y.GetAngle();
        });
    case QlGeometry::GeoCircle:
        return CompareAs<QlGeoCircle>(a, b, [](const QlGeoCircle& x, const QlGeoCircle& y) {
            return x.GetCenterPoint() == y.GetCenterPoint() && x.GetRadius() == y.GetRadius();
        });
    case QlGeometry::GeoEllipse:
        return CompareAs<QlGeoEllipse>(a, b, [](const QlGeoEllipse& x, const QlGeoEllipse& y) {
            return x.GetCenterPoint() == y.GetCenterPoint() && x.GetSemiMajorAxis() == y.GetSemiMajorAxis() &&
                   x.GetSemiMinorAxis() == y.GetSemiMinorAxis() && x.GetAngle() == y.GetAngle();
        });
    case QlGeometry::GeoArc:
        // An arc is compared by its three points, not by a centre, radius and angles.
        return CompareAs<QlGeoArc>(a, b, [](const QlGeoArc& x, const QlGeoArc& y) {
            return x.GetStartPoint() == y.GetStartPoint() && x.GetMiddlePoint() == y.GetMiddlePoint() &&
                   x.GetEndPoint() == y.GetEndPoint();
        });
    case QlGeometry::GeoRectRound:
        return CompareAs<QlGeoRectRound>(a, b, [](const QlGeoRectRound& x, const QlGeoRectRound& y) {
            return x.GetCenterPoint() == y.GetCenterPoint() && x.GetWidth() == y.GetWidth() &&
                   x.GetHeight() == y.GetHeight() && x.GetRadiusX() == y.GetRadiusX() &&
                   x.GetRadiusY() == y.GetRadiusY() && x.GetAngle() == y.GetAngle();
        });
    case QlGeometry::GeoPie: return CompareAs<QlGeoPie>(a, b, SameSweep<QlGeoPie>);
    case QlGeometry::GeoEllipticArc: return CompareAs<QlGeoEllipticArc>(a, b, SameSweep<QlGeoEllipticArc>);
    // These three are all compared through their common point list class. A curve is still never
    // equal to a B-spline, because the type codes were compared earlier.
    case QlGeometry::GeoCardinal:
    case QlGeometry::GeoCurve:
    case QlGeometry::GeoBSpline:
        return CompareAs<QlGeoPointList>(a, b, [](const QlGeoPointList& x, const QlGeoPointList& y) {
            return SameList(x.GetPoints(), x.GetPointCount(), y.GetPoints(), y.GetPointCount());
        });
    default:
        known = false;
        return false;
    }
}

}  // namespace

// ---- Creation ----------------------------------------------------------------------

QlGeometry* QlGeoFactory::CreateGeometry(QlGeometry::Type type)
{
    // Switching on an int lets the bare codes 11 and 19 stand as cases beside the enumerators.
    switch (static_cast<int>(type)) {
    case QlGeometry::GeoPoint: return new QlGeoPoint;
    case QlGeometry::GeoMultiPoint: return new QlGeoMultiPoint;
    case QlGeometry::GeoLine: return new QlGeoLine;
    case QlGeometry::GeoRegion: return new QlGeoRegion;
    case QlGeometry::GeoText: return new QlGeoText;
    case QlGeometry::GeoLineM: return new QlGeoLineM;
    case QlGeometry::GeoTinBlock: return new QlTINBlock;
    case QlGeometry::GeoCompound: return new QlGeoCompound;
    case 11:
    case QlGeometry::GeoRect:
    case QlGeometry::GeoRectRound:
    case QlGeometry::GeoCircle:
    case 19:
    case QlGeometry::GeoEllipse:
    case QlGeometry::GeoPie:
    case QlGeometry::GeoArc:
    case QlGeometry::GeoEllipticArc:
    case QlGeometry::GeoCardinal:
    case QlGeometry::GeoCurve:
    case QlGeometry::GeoBSpline: return QlGeoShapes::Create(type);
    // These codes end here with null and do not reach the callback, so a registered function
    // cannot supply classes for them.
    case QlGeometry::GeoEquilateral:
    case QlGeometry::GeoDonut:
    case QlGeometry::GeoLwpline:
    case QlGeometry::GeoPath: return nullptr;
    default: break;
    }
    // Starts as null so that a callback which declines by leaving it alone gives null to the
    // caller. The pointer set by the callback is the only answer used.
    QlGeometry* result = nullptr;
    if (s_customFunc)
        s_customFunc(&result, type, s_customValue);
    return result;
}

QlGeometry* QlGeoFactory::CreateGeometry(QlGeometry::Type type, const unsigned char* bytes, int length)
{
    // The object is made before the bytes are looked at, so a type that cannot be created gives
    // null without the log entry that bad bytes cause. A length of 0 with a non-null pointer is
    // not refused here but goes on to Load.
    QlGeometry* g = CreateGeometry(type);
    if (!g)
        return nullptr;
    if (length < 0 || !bytes) {
        delete g;
        QL_LOG(LogError, 29106);
        return nullptr;
    }
    QlMemoryStream stream;
    // A stream opened for reading over the caller's bytes never writes them.
    stream.Open(QlStreamLoad, static_cast<unsigned int>(length), const_cast<unsigned char*>(bytes));
    // A partly read object is deleted, so the caller receives either a fully loaded geometry or
    // null.
    if (!g->Load(stream)) {
        delete g;
        return nullptr;
    }
    return g;
}

bool QlGeoFactory::LoadGeometry(QlGeometry*& geometry, QlGeometry::Type type, const unsigned char* bytes, int length)
{
    // An object of the right type and without a style is loaded in place, which saves an
    // allocation and keeps its address. If Load fails on this path the object stays as Load left
    // it, whereas a failed read on the path below leaves the caller's geometry untouched.
    if (geometry && geometry->GetType() == type && !geometry->GetStyle() && bytes && length > 0) {
        QlMemoryStream stream;
        // A stream opened for reading over the caller's bytes never writes them.
        stream.Open(QlStreamLoad, static_cast<unsigned int>(length), const_cast<unsigned char*>(bytes));
        return geometry->Load(stream);
    }
    QlGeometry* made = CreateGeometry(type, bytes, length);
    if (!made)
        return false;
    // Copying into the existing object keeps other pointers to it good. The type is taken from the
    // new object rather than from the argument, because a callback may have made one that reports
    // another code.
    if (geometry && geometry->GetType() == made->GetType() && CopyGeometry(made, geometry)) {
        delete made;
        return true;
    }
    // The old object is given up only now that its replacement has been read. Any other pointer to
    // it is dangling from here on; a null geometry is fine, as deleting null does nothing.
    delete geometry;
    geometry = made;
    return true;
}

void QlGeoFactory::SetCreateCustomGeometryFunc(CreateCustomGeometryFunc callback, long long userValue)
{
    // Takes effect from the next creation and replaces the earlier callback; passing null switches
    // custom types off.
    s_customFunc = callback;
    s_customValue = userValue;
}

// ---- Copies --------------------------------------------------------------------------

bool QlGeoFactory::CopyGeometry(const QlGeometry* source, QlGeometry* target)
{
    if (!source || !target)
        return false;
    const QlGeometry::Type type = source->GetType();
    if (type != target->GetType()) {
        QL_LOG(LogError, 30027);
        return false;
    }
    // Copying an object onto itself counts as success and stops here, before a Make would read
    // from the object it is writing to.
    if (source == target)
        return true;
    switch (type) {
    case QlGeometry::GeoPoint: MakeAs<QlGeoPoint>(*source, *target); break;
    case QlGeometry::GeoMultiPoint: MakeAs<QlGeoMultiPoint>(*source, *target); break;
    case QlGeometry::GeoLine: MakeAs<QlGeoLine>(*source, *target); break;
    case QlGeometry::GeoRegion: MakeAs<QlGeoRegion>(*source, *target); break;
    case QlGeometry::GeoText: MakeAs<QlGeoText>(*source, *target); break;
    case QlGeometry::GeoLineM: MakeAs<QlGeoLineM>(*source, *target); break;
    case QlGeometry::GeoTinBlock: MakeAs<QlTINBlock>(*source, *target); break;
    case QlGeometry::GeoCompound: MakeAs<QlGeoCompound>(*source, *target); break;
    default: CopyShape(type, *source, *target); break;
    }
    // The style is set after the switch for every type, so it reaches the target whether or not
    // the class's own Make carries it over. The true that follows says that the types agreed; it
    // does not pass on the result of Make.
    target->SetStyle(source->GetStyle());
    return true;
}

QlGeometry* QlGeoFactory::CloneGeometry(const QlGeometry* source)
{
    if (!source)
        return nullptr;
    // A type that CreateGeometry cannot make has no clone either, and the caller gets null just as
    // for a null source.
    QlGeometry* g = CreateGeometry(source->GetType());
    if (!g)
        return nullptr;
    if (!CopyGeometry(source, g)) {
        delete g;
        return nullptr;
    }
    // Not every class's copy takes the identifier; a clone always does.
    g->SetID(source->GetID());
    return g;
}

bool QlGeoFactory::AssureGeoType(QlGeometry*& geometry, QlGeometry::Type type)
{
    // The result tells whether the object was replaced, not whether there is one now: for a type
    // that cannot be created the old geometry is deleted, the pointer becomes null and the answer
    // is still true.
    if (geometry && geometry->GetType() == type)
        return false;
    delete geometry;
    geometry = CreateGeometry(type);
    return true;
}

QlGeometry::Type QlGeoFactory::GetGeometryType(const QlString& name)
{
    for (const TypeName& t : kTypeNames)
        if (name == t.name)
            return t.type;
    // 0 stands for a name that is not in the table, so callers should test for it before using the
    // type.
    return static_cast<QlGeometry::Type>(0);
}

// ---- Comparison ------------------------------------------------------------------------

bool QlGeoFactory::CompareGeometry(const QlGeometry* a, const QlGeometry* b)
{
    // A null is equal to nothing, not even to another null.
    if (!a || !b)
        return false;
    const QlGeometry::Type type = a->GetType();
    if (type != b->GetType())
        return false;
    switch (type) {
    case QlGeometry::GeoPoint:
        return CompareAs<QlGeoPoint>(*a, *b,
                                     [](const QlGeoPoint& x, const QlGeoPoint& y) { return x.GetPoint() == y.GetPoint(); });
    case QlGeometry::GeoMultiPoint:
        return CompareAs<QlGeoMultiPoint>(*a, *b, [](const QlGeoMultiPoint& x, const QlGeoMultiPoint& y) {
            return SameList(x.GetPoints(), x.GetPointCount(), y.GetPoints(), y.GetPointCount());
        });
    case QlGeometry::GeoLine:
    case QlGeometry::GeoRegion:
        return CompareAs<QlGeoParts>(*a, *b, [](const QlGeoParts& x, const QlGeoParts& y) {
            return SameList(x.GetPoints(0), x.GetPointCount(), y.GetPoints(0), y.GetPointCount());
        });
    case QlGeometry::GeoText: return CompareAs<QlGeoText>(*a, *b, SameText);
    case QlGeometry::GeoLineM: return CompareAs<QlGeoLineM>(*a, *b, SameLineM);
    case QlGeometry::GeoCompound: return CompareAs<QlGeoCompound>(*a, *b, SameCompound);
    // A type that neither switch knows is never equal, even when both pointers lead to the same
    // object, as with a TIN block compared with itself.
    default: {
        bool known = false;
        const bool same = CompareShape(type, *a, *b, known);
        return known && same;
    }
    }
}

}  // namespace Qel
