// QlGeoFactory: geometries by type code.
//
// Data providers store a geometry as its type code beside its binary record
// and rebuild it here; the compound rebuilds its members here. The factory
// also copies, clones and compares geometries of any class, and lets an
// application register a callback that creates classes of its own for the
// codes the library leaves to it.
//
// The callback and its user value are process-wide and kept without a
// lock: an application registers them before geometries are created on
// other threads. Every geometry handed out belongs to the caller.
#pragma once

#include "Base/QlString.h"
#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoFactory {
public:
    // Stores a new geometry (or nothing) into *result for the type code.
    using CreateCustomGeometryFunc = void (*)(QlGeometry** result, int type, long long userValue);

    QlGeoFactory() = delete;

    // A new empty geometry of the code's class: 1, 2, 3, 5, 7, 35, 139,
    // 1000 and the parametric shapes (11 and 19 make the rectangle and the
    // ellipse, which report 12 and 20). Null for 17, 31, 34 and 41, which
    // name abstract classes; every other code goes to the callback, null
    // without one.
    static QlGeometry* CreateGeometry(QlGeometry::Type type);
    // The geometry of the code read from its binary record; null when the
    // code gives none, or (logged) when the bytes are missing, the length
    // is negative or the record is refused.
    static QlGeometry* CreateGeometry(QlGeometry::Type type, const unsigned char* bytes, int length);
    // Replaces any earlier registration; a null callback switches the
    // custom path off.
    static void SetCreateCustomGeometryFunc(CreateCustomGeometryFunc callback, long long userValue);
    // Reads the record of the code into geometry: in place when it is of
    // that type without a style, else into a new geometry that is copied
    // into it (same type) or replaces it. False, as CreateGeometry with
    // bytes, when the record is refused; geometry may then hold part of it.
    static bool LoadGeometry(QlGeometry*& geometry, QlGeometry::Type type, const unsigned char* bytes, int length);

    // The class's own copy of source into target, then source's style.
    // False (logged 30027) for geometries of different types, false for a
    // null one.
    static bool CopyGeometry(const QlGeometry* source, QlGeometry* target);
    // A new geometry of source's type copied from it, with its identifier;
    // null for null or when it cannot be made or copied.
    static QlGeometry* CloneGeometry(const QlGeometry* source);
    // False, nothing changed, when geometry is already of the type;
    // otherwise it is deleted and replaced by CreateGeometry(type), which
    // may be null, and the answer is true.
    static bool AssureGeoType(QlGeometry*& geometry, QlGeometry::Type type);
    // The code of one of the type names ("GeoPoint" ... "GeoTinBlock"),
    // compared with case; 0 for any other name.
    static QlGeometry::Type GetGeometryType(const QlString& name);
    // Same type and same content: points within 1e-10 on both axes, shape
    // values exactly, lists element by element (lines and regions over all
    // their points, parts not regarded), compounds member by member. Empty
    // geometries, TIN blocks, custom classes and null are never equal.
    static bool CompareGeometry(const QlGeometry* a, const QlGeometry* b);
};

}  // namespace Qel
