// QlGeometry: the abstract base of every geometry.
//
// A geometry carries an identifier, an optional drawing style of its own and
// a cached bounding rectangle with a dirty flag; its classes keep the
// coordinates. Geometries cross every interface as the binary record:
//
//   style length n   int32   0 when there is no style block
//   style block      n bytes the style's form for the geometry's dimension
//   body             rest    the class's SaveGeoData output
//
// Data providers store the record beside the geometry's type code, usually
// without the style and with the dataset's coordinate codec; the body records
// the codec itself, so Load reads every body with codec 0.
//
// The virtual operations keep the order below: the geometry classes and the
// parametric shapes fill the same slots.
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Algorithm/QlSize2D.h"
#include "Base/QlArray.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlString.h"
#include "Base/QlTextCodec.h"
#include "QlDataCodec.h"
#include "QlEditType.h"
#include "VrGeometryApi.h"

namespace Qel {

struct QlPoint3D;
class QlStream;
class QlStyle;
class QlGeoLine;
class QlGeoRegion;
class QlPrjCoordSys;
class QlRefTranslator;

class VRGEOMETRY_API QlGeometry {
public:
    // The type codes a geometry reports (and a provider stores).
    enum Type : int32_t {
        GeoPoint = 1,
        GeoMultiPoint = 2,
        GeoLine = 3,
        GeoRegion = 5,
        GeoText = 7,
        GeoRect = 12,
        GeoRectRound = 13,
        GeoCircle = 15,
        GeoEquilateral = 17,
        GeoEllipse = 20,
        GeoPie = 21,
        GeoChord = 23,
        GeoArc = 24,
        GeoEllipticArc = 25,
        GeoCardinal = 27,
        GeoCurve = 28,
        GeoBSpline = 29,
        GeoDonut = 31,
        GeoTraverse = 33,
        GeoLwpline = 34,
        GeoLineM = 35,
        GeoPath = 41,
        GeoPointZ = 101,
        GeoMultiPointZ = 102,
        GeoLineZ = 103,
        GeoRegionZ = 105,
        GeoTextZ = 107,
        GeoTriangle = 109,
        GeoCube = 111,
        GeoTraverseZ = 133,
        GeoBSurface = 135,
        GeoPolyhedron = 137,
        GeoTinBlock = 139,
        GeoCompound = 1000
    };

    // The forms of the XML operations: the system's own and the GML versions.
    enum GMLVersionType : int32_t { GMLNative = 0, GML212 = 212, GML310 = 310, GML311 = 311 };

    // Identifier 0, no style, bounds (0, 0, 0, 0) and dirty.
    QlGeometry();
    // The copy takes identifier, bounds and dirty flag, and a style of its own.
    QlGeometry(const QlGeometry& other);
    QlGeometry& operator=(const QlGeometry& other);

    // ---- Virtual operations, in slot order ---------------------------------
    virtual ~QlGeometry();

    virtual void Clear() = 0;
    // 0 point-like, 1 line-like, 2 areal, -1 text and compound.
    virtual int GetDimension() const = 0;
    virtual Type GetType() const = 0;
    virtual QlPoint2D GetInnerPoint() const = 0;
    // All parts one after another, the size of each part and the part count;
    // a holder either lends the class's storage or owns a new array.
    // segments approximates curved shapes (0: the shape's default).
    virtual bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                                int segments) const = 0;
    virtual bool IsValid() const = 0;
    virtual bool HitTest(const QlPoint2D& point, double tolerance) const = 0;
    virtual void Inflate(double ratio) = 0;
    virtual void Inflate(double ratioX, double ratioY) = 0;
    virtual void Offset(const QlSize2D& size) = 0;
    virtual void Offset(double d) = 0;
    virtual void Offset(double dx, double dy) = 0;
    // The classes rotate here; angle is the rotation in degrees.
    virtual void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) = 0;
    // By degrees: cos and sin of the angle in radians, with the angle unchanged.
    virtual void Rotate(const QlPoint2D& center, double angle);
    virtual bool Resize(const QlRect2D& rect) = 0;
    // False, nothing changed.
    virtual bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2);
    // Through the geometry converted to a region (dimension 2) or a line
    // (dimension 1); 0 for other dimensions.
    virtual double GetArea() const;
    virtual double GetLength() const;
    virtual int GetSubCount() const;
    // Coordinate-system conversions of the classes' points; nothing here.
    virtual void PJConvert(QlRefTranslator* translator, bool direction);
    virtual void PJForward(QlPrjCoordSys* prj);
    virtual void PJInverse(QlPrjCoordSys* prj);
    // Null deletes the style; otherwise the style is copied into the
    // geometry's own one (made when missing). The pointer is never kept.
    virtual void SetStyle(const QlStyle* style);
    // The body of the binary record. kdbForm selects the provider form of
    // the classes that have one; a body written with any codec is read back
    // with codec 0. False when the stream fails or the body is corrupt.
    virtual bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const = 0;
    virtual bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) = 0;
    virtual bool ConvertToLine(QlGeoLine& line, int segments) const;
    virtual bool ConvertToRegion(QlGeoRegion& region, int segments) const;
    virtual QlString ToXML(GMLVersionType version, int indent) const = 0;
    virtual bool FromXML(const QlString& xml, GMLVersionType version) = 0;
    // Handles 1 to 9 lie on the bounds; the classes number their own from 10.
    virtual int GetHandleCount();
    // Always 1; a number outside 1 to 9 leaves point unchanged.
    virtual int GetHandle(int handle, QlPoint2D& point);
    // 1 to 8 move edges of the bounds and call Resize; others do nothing.
    virtual void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape);
    virtual void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape);
    virtual unsigned int DelNode(int handle);
    // A guide geometry for an editor, owned by the caller; null here.
    virtual QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                         QlStyle* style);
    virtual void CalAssistantPoints(const QlPoint2D* points, int count,
                                    QlArray<QlEditType::EditAssistantPoint>& result,
                                    QlEditType::EditToolShape shape);
    virtual void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape);
    // Appends the inner point (the array is not cleared); true.
    virtual bool GetSnapPoints(QlArray<QlPoint2D>& points);
    // New arrays owned by the caller; false here.
    virtual bool GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines);
    virtual void SetTextCharset(QlTextCodec::Charset charset);
    virtual void ChangeTextCharset(QlTextCodec::Charset charset);

protected:
    // The extent of the coordinates; GetBounds keeps it until they change.
    virtual QlRect2D ComputeBounds() const = 0;

public:
    // ---- Identifier, style and bounds --------------------------------------
    int GetID() const { return m_nID; }
    void SetID(int id) { m_nID = id; }
    // The geometry's own style or null; the caller must not delete it.
    QlStyle* GetStyle() const { return m_pStyle; }

    // Brought up to date when dirty; a rectangle that is not valid becomes
    // (0, 0, 0, 0). Writes the cache even on a const geometry.
    const QlRect2D& GetBounds() const;
    // Kept as given (a provider hands over the bounds it stores).
    void SetBounds(const QlRect2D& rect);

    // Identifier, an own copy of the style, and the source's bounds brought
    // up to date; the classes' Make operations start with it.
    void CopyBaseData(const QlGeometry& source);

    // ---- Binary record -----------------------------------------------------
    // noStyle true, or no style, writes a style length of 0. False when the
    // body's writer fails or the stream is in error.
    bool Save(QlStream& stream, QlDataCodec::CodecType codec, bool noStyle) const;
    // Into a geometry of the record's class. A style length of 0 or less
    // keeps the current style; the bounds end dirty. False (logged) when the
    // record is shorter than its counts, the body's reader fails or the
    // stream is in error.
    bool Load(QlStream& stream);

protected:
    void SetBoundsDirty(bool dirty) { m_bBoundsDirty = dirty; }
    bool IsBoundsDirty() const { return m_bBoundsDirty; }
    // The bounds field as it stands, dirty or not: what a provider handed
    // over with SetBounds before loading.
    const QlRect2D& GetStoredBounds() const { return m_bounds; }

    // The handle editing of the classes whose handles from 10 are their
    // vertices (GetHandleCount() - 9 of them): nothing for a handle of 0 or
    // less or beyond the count, 1 to 9 the bounding-box move, from 10 the
    // vertex becomes point.
    void MoveVertexHandle(QlPoint2D* vertices, int handle, const QlPoint2D& point);
    // Scale or move the points and the bounds together: the bounds are
    // brought up to date first and stay so, normalised, which is exactly the
    // extent the changed points have.
    void InflatePoints(QlPoint2D* points, int count, double ratioX, double ratioY);
    void OffsetPoints(QlPoint2D* points, int count, double dx, double dy);
    // The same for measured points: the measures are scaled by ratioZ (they
    // do not bear on the bounds) and kept by the move.
    void InflatePoints(QlPoint3D* points, int count, double ratioX, double ratioY, double ratioZ);
    void OffsetPoints(QlPoint3D* points, int count, double dx, double dy);

private:
    void CopyStyleOf(const QlGeometry& source);
    // The bounds brought up to date and scaled, normalised.
    QlRect2D ScaledBounds(double ratioX, double ratioY);
    QlRect2D MovedBounds(double dx, double dy);

    int32_t m_nID = 0;
    QlStyle* m_pStyle = nullptr;
    mutable QlRect2D m_bounds{0, 0, 0, 0};
    mutable bool m_bBoundsDirty = true;
};

}  // namespace Qel
