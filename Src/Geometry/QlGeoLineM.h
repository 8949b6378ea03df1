// QlGeoLineM: the measured line (route), type code 35, dimension 1.
//
// A polyline of one or more parts whose vertices carry a measure m, a
// position along the route, beside x and y: the points are QlPoint3D with
// the measure in z. Parts, validity and handles are those of the line: one
// point array, one array of part sizes summing to its length, a valid
// measured line has a part and none of fewer than 2 points, handle 10 + i
// is point i. A measure of -9999 marks a vertex without one; the operations
// here carry it like any value.
//
// The measure range and the monotonic style are a cache that follows the
// bounds: ComputeBounds refreshes them whenever the bounds are recomputed,
// and operations that keep the bounds up to date (Inflate, Offset) leave
// them as they were.
//
// Body in the binary record, whatever the codec (coordinates are never
// encoded; the codec only lands in the header):
//
//   header   uint32   part count in bits 0-23, the codec in bits 24-31
//   sizes    int32    one per part
//   points   x, y and m of every point as doubles
#pragma once

#include <cstdint>

#include "Algorithm/QlPoint3D.h"
#include "QlGeometry.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoLineM : public QlGeometry {
public:
    // How the measures run along the point array.
    enum QlMonotonicStyle : int32_t {
        MonotonicIncrease = 0,
        MonotonicDecrease = 1,
        MonotonicNone = 2  // neither, or not computed yet
    };

    // Empty: no parts, measure range 0 to 0, style 2, bounds dirty.
    QlGeoLineM();
    QlGeoLineM(const QlGeoLineM& other);
    QlGeoLineM& operator=(const QlGeoLineM& other);
    ~QlGeoLineM() override;

    // ---- Construction (1 on success, 0 on failure) ------------------------
    // One part of count points; fewer than 2 are refused (logged), the
    // measured line unchanged.
    unsigned char Make(const QlPoint3D* points, int count);
    // Clears, then keeps the parts of 2 or more points. Without one (or with
    // a negative size) refused (logged) and left empty.
    unsigned char Make(const QlPoint3D* points, const int* polyCounts, int subCount);
    // The other's parts; its bounds, measure range and style when its bounds
    // are up to date.
    unsigned char Make(const QlGeoLineM& other);

    // ---- Parts --------------------------------------------------------------
    // A new last part; fewer than 2 points are refused (logged).
    unsigned char AddSub(const QlPoint3D* points, int count);
    // A new part before the existing part index (no record on refusal).
    unsigned char InsertSub(int index, const QlPoint3D* points, int count);
    unsigned char DelSub(int index);
    // The size of part index; 0 when there is no such part.
    int GetSubPntCount(int index) const;
    int GetPointCount() const;
    // The part sizes; null when there is no part.
    const int* GetPolyCounts() const;
    // The first point of part index (index 0: the whole array); null when
    // there is no such part.
    const QlPoint3D* GetPoints(int index) const;

    // ---- Vertices and whole line --------------------------------------------
    unsigned char SetPoint(int index, const QlPoint3D& point);
    // Nothing when not valid; x, y and the measures scaled, the bounds kept
    // up to date (normalised), the measure cache untouched.
    void Inflate(double ratioX, double ratioY, double ratioZ);
    // Reverses the points of every part, measures included; bounds and cache
    // stay.
    unsigned char Reverse();
    // Measured lines are not combined: 1 and nothing changes; a line cannot
    // join one: 0.
    unsigned char Combination(QlGeoLineM* other);
    unsigned char Combination(QlGeoLine* other);

    // ---- Measure cache --------------------------------------------------------
    // The style; recomputed (bounds and cache) while it is 2.
    QlMonotonicStyle GetMonotonicStyle();
    // The range; recomputed when the bounds are dirty.
    double GetMinMeasure();
    double GetMaxMeasure();

    // ---- Virtual operations -------------------------------------------------------
    // Measure range 0 to 0, style 2, no parts, bounds (0, 0, 0, 0) and dirty.
    void Clear() override;
    int GetDimension() const override;
    Type GetType() const override;
    QlPoint2D GetInnerPoint() const override;
    // A new plane array handed over, the part sizes lent; false when not valid.
    bool GetSpatialData(QlAutoPtr<QlPoint2D>& points, QlAutoPtr<int>& polyCounts, int& subCount,
                        int segments) const override;
    bool IsValid() const override;
    // The line's hit test on the measured line converted to a line.
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    // Inflate(ratio, ratio, ratio): the measures are scaled too.
    void Inflate(double ratio) override;
    // Inflate(ratioX, ratioY, 1).
    void Inflate(double ratioX, double ratioY) override;
    void Offset(const QlSize2D& size) override;
    void Offset(double d) override;
    // Nothing when not valid; the bounds move with the points.
    void Offset(double dx, double dy) override;
    // x and y about center; nothing without points.
    void Rotate(const QlPoint2D& center, double cosAngle, double sinAngle, double angle) override;
    // By degrees, passing 0 as the angle.
    void Rotate(const QlPoint2D& center, double angle) override;
    bool Resize(const QlRect2D& rect) override;
    // True when valid, also about two equal points (then nothing moves).
    bool Mirror(const QlPoint2D& p1, const QlPoint2D& p2) override;
    double GetLength() const override;
    int GetSubCount() const override;
    // Part by part; the translator carries each measure as the third
    // coordinate, the projections leave it alone.
    void PJConvert(QlRefTranslator* translator, bool direction) override;
    void PJForward(QlPrjCoordSys* prj) override;
    void PJInverse(QlPrjCoordSys* prj) override;
    // False (logged), nothing written, for more parts than the header holds;
    // false when the stream fails.
    bool SaveGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) const override;
    // False (logged), the measured line unchanged, when the sizes are
    // negative, sum beyond an int or ask for more bytes than are left.
    bool LoadGeoData(QlStream& stream, QlDataCodec::CodecType codec, bool kdbForm) override;
    // Version 0 only, with the measure as "vqm:Z"; nothing without parts.
    // Reading empties the measured line first (but not for a refused
    // version).
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    int GetHandleCount() override;
    int GetHandle(int handle, QlPoint2D& point) override;
    // 10 + i: x and y of point i; its measure stays.
    void MoveHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    // As the line's; the new vertex has measure 0.
    void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    unsigned int DelNode(int handle) override;
    // The line's guide line (a QlGeoLine) and assistant point.
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void CalAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result,
                            QlEditType::EditToolShape shape) override;
    // As the line's: two parts, every measure 0.
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;
    bool GetSnapPoints(QlArray<QlPoint2D>& points) override;
    // The plane points of each part; false, without a record, without parts.
    bool GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines) override;

protected:
    // The extent of every point, parts not regarded, and the measure range
    // and style of the same walk; no validity test.
    QlRect2D ComputeBounds() const override;

    // The numbers of a text separated by blanks, tabs or line feeds appended
    // to values; the text is left trimmed, its tabs and line feeds blanks, and
    // without the values taken before the last. An empty text gives one 0.
    static void GetDoubleArry(QlString& text, QlArray<double>& values);

    // Bounds and measure cache computed afresh and kept.
    void RefreshMeasures();
    // The cache as it stands, for the route operations.
    QlMonotonicStyle CachedMonotonicStyle() const { return m_nMonotonic; }

    QlArray<QlPoint3D> m_points;
    QlArray<int> m_polyCounts;

private:
    void SetParts(QlArray<QlPoint3D>&& points, QlArray<int>&& polyCounts);
    void ResetMeasures();

    mutable double m_dMaxMeasure = 0;
    mutable double m_dMinMeasure = 0;
    mutable QlMonotonicStyle m_nMonotonic = MonotonicNone;
};

}  // namespace Qel
