// QlGeoPointList: what the shapes drawn through a list of control points
// share (the cardinal curve, the curve and the B-spline): the points, their
// editing by index and by handle, the transforms that move every point, the
// coordinate-system conversions, the record and the system's own XML layout
// of a point list.
//
// Record (4 + 16n bytes, whatever the codec): the int32 point count, then x
// and y of each point as doubles.
//
// Handles: 1 to 9 on the bounds, then one per point from 10 (handle 10 + i
// is point i).
//
// The classes answer validity, type, polyline, hit test and bounds, and log
// their own refusals: the helpers here that can refuse return the message
// id, so the records name the class's source file.
#pragma once

#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoPointList : public QlGeometry {
public:
    // No points.
    QlGeoPointList();
    QlGeoPointList(const QlGeoPointList& other);
    QlGeoPointList& operator=(const QlGeoPointList& other);
    ~QlGeoPointList() override;

    // ---- Points -------------------------------------------------------------
    bool Add(const QlPoint2D& point);
    // Appends count points (none for null points or a count of 0 or less);
    // the points may be the shape's own. True.
    bool Add(const QlPoint2D* points, int count);
    // Before point index; false unless 0 <= index < the point count (a point
    // cannot go after the last one this way).
    bool InsertAt(int index, const QlPoint2D& point);
    // False unless 0 <= index < the point count.
    bool SetAt(int index, const QlPoint2D& point);
    bool GetAt(int index, QlPoint2D& point) const;
    bool RemoveAt(int index);
    // Every point, and the storage.
    void RemoveAll();
    // The contiguous points; null when there is none.
    QlPoint2D* GetPoints() { return m_points.GetData(); }
    const QlPoint2D* GetPoints() const { return m_points.GetData(); }
    int GetPointCount() const { return m_points.GetSize(); }

    // ---- Virtual operations -----------------------------------------------------
    void Clear() override;
    int GetDimension() const override;
    // The point at index count / 2; without points the centre of the bounds
    // computed afresh.
    QlPoint2D GetInnerPoint() const override;
    void Inflate(double ratio) override;
    // Nothing when not valid; the bounds are scaled with the points and stay
    // up to date.
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // Nothing when not valid; the bounds move with the points.
    void Offset(double dx, double dy) override;
    using QlGeometry::Rotate;
    // Nothing when not valid; the angle argument plays no part.
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // False when not valid; equal p1 and p2 leave the points, true.
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    // Nothing when not valid or without a system; all points in one call.
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // 9 + the point count.
    int GetHandleCount() override;
    // 1 to 9 on the bounds (1 for any number up to 9); from 10 the point and
    // 1; 0, point unchanged, beyond the last point.
    int GetHandle(int handle, QlPoint2D& point) override;
    // 1 to 8 move edges of the bounds through Resize; from 10 the point
    // becomes point; nothing for other numbers.
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // From 10: a point before point handle - 10, or after the last one for a
    // number beyond it; nothing up to 9.
    void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // Removes point handle - 10 when there is one; always 1.
    unsigned int DelNode(int handle) override;
    // False when not valid; otherwise every point, in order, true.
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;

protected:
    // ---- For the classes ----------------------------------------------------------
    // The points become a copy of count points; false, nothing changed, for
    // null points or fewer than minimum.
    bool SetPoints(const QlPoint2D* points, int count, int minimum);
    // Identifier, style, bounds and points of a valid source; false when the
    // source is not valid.
    bool CopyFrom(const QlGeoPointList& source);
    // The record; false, nothing changed, for a negative count or one beyond
    // the bytes left.
    bool LoadPoints(QlStream& stream);
    // Scaled about the centre of the bounds into target, x and y apart (a
    // ratio of 0 where the bounds have no extent). 0, or the refusal's id:
    // 29812 for a target, 29195 for bounds without width and height (strict:
    // without width or height).
    int ResizePoints(const QlRect2D& target, bool strict);
    // The system's own form of a point list: root (with the namespace), a
    // "vqm:Point" with its "vqm:coord" per point, then "vqm:pointNumber".
    QlString PointListXml(const char* root, int indent) const;
    // Reads that form: the points are sized to "vqm:pointNumber" (points
    // there stay, new ones are (0, 0)) and the i-th "vqm:Point" holding a
    // "vqm:coord" sets point i, up to that number. 0, or noRoot without the
    // root, badCount for a missing number, one not above 0 or one above the
    // length of the text (which cannot describe more points); nothing
    // changed then.
    int PointListFromXml(const QlString& xml, const char* root, int noRoot, int badCount);
    // An owned polyline of count points handed out as the one part.
    static void HandOut(QlPoint2D* polyline, int count, QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts,
                        int& subCount);

    QlArray<QlPoint2D> m_points;
};

}  // namespace Qel
