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
// them as they were. The route operations that rewrite measures leave the
// bounds as they are, so the cache keeps its last values until a change of
// coordinates marks the bounds dirty.
//
// Route operations (QlGeoLineMRoute.cpp): point positions count in the
// whole point array unless a member says they count within a part; a
// segment index counts within its part. Missing measures are skipped or
// filled where a member says so. A measure is never divided by a zero
// difference: a calibration by measure between equal measures, and an
// extrapolation or interpolation over a stretch of zero length, refuse
// with 0 before anything is written.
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
    // How the new measures between a fixed and a changed vertex are found.
    enum QlCalibrateBy : int32_t {
        CalibrateByDistance = 1,  // proportional to the length walked
        CalibrateByMeasure = 2    // the old measures rescaled linearly
    };
    // Which stretches an update or extrapolation touches, for the two
    // positions a <= b: before runs from the first point to a, after from b
    // to the last point, between from a to b.
    enum QlHowToComputeMeasure : int32_t {
        ComputeBefore = 1,
        ComputeAfter = 2,
        ComputeBeforeAndAfter = 3,
        ComputeNone = 4,
        ComputeBetween = 5,
        ComputeBeforeAndBetween = 6,
        ComputeAfterAndBetween = 7,
        ComputeAll = 8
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

    // ---- Route measures (1 on success, 0 on failure) --------------------------
    // Adds delta to every measure that is not missing; no validity test.
    void OffsetMeasure(double delta);
    // Reverses the order of the measures within each part; x and y stay.
    unsigned char ReversMOrder();
    // Along the whole point array (the step between two parts counts as a
    // segment): the first measure becomes a, every later one the previous
    // measure plus a plus b times the length of the step to it.
    void SetMAsDistance(double a, double b);
    // Calibrates the single part: from and to (exchanged with their
    // measures when to < from) get their measures and the stretches of how
    // are recomputed by. Two parts or more: refused (logged at level 100);
    // a position beyond the points: refused (logged); how 4 or unknown: 0.
    // The last two arguments are not used.
    unsigned char UpdateMeasure(unsigned int from, unsigned int to, double mFrom, double mTo,
                                QlHowToComputeMeasure how, QlCalibrateBy by, unsigned int, unsigned int);
    // Extends the gradient between two measured vertices (positions within
    // their parts) before, after or on both sides over the connected
    // stretch of parts around them. Indices beyond their part or the parts
    // are taken as the last. Refused (logged) when either vertex has no
    // measure, the parts do not meet or how is not 1, 2 or 3; 0 for one and
    // the same vertex.
    unsigned char ExtrapolateMeasure(unsigned int fromPoint, unsigned int toPoint, QlHowToComputeMeasure how,
                                     unsigned int fromPart, unsigned int toPart);
    // Rewrites the measures strictly between the two vertices in proportion
    // to the length walked; refusals as ExtrapolateMeasure's.
    unsigned char InterpolateMeasure(unsigned int fromPoint, unsigned int toPoint, unsigned int fromPart,
                                     unsigned int toPart);
    // Fills the missing measures: interpolated between consecutive measured
    // vertices, extrapolated before the first two and after the last two.
    // Nothing when not valid; without a measured vertex it is refused
    // (logged) by the closing extrapolation.
    void CaculateNoM();
    // The point where the monotonic measures reach m, moved offset to the
    // left of the segment (a negative offset to the right); segment gets the
    // segment index within its part. Beyond the range: the last or first
    // point, segment untouched. (0, 0) when the measures are not monotonic,
    // the line is not valid or no segment holds m.
    QlPoint2D GetCoordinateAtM(double m, double offset, int* segment);
    // The length walked from the first point of part to where m is reached
    // (extrapolated from the last two measured vertices); 0 below the range
    // or for no such part, the whole length above it.
    double GetDistanceAtM(double m, unsigned int part);
    // The measure at distance along part, interpolated between the nearest
    // measured vertices at or before and at or after it; -9999 when there is
    // none of them, distance is negative or beyond the part.
    double GetMAtDistance(double distance, unsigned int part);
    // The point at distance along the parts (the steps between parts do not
    // count). Unless acrossGaps, a part that does not meet the next one ends
    // the walk at its last point.
    QlPoint2D GetPointAtDistance(double distance, unsigned char acrossGaps);
    // The great-circle length of the parts with x and y as longitude and
    // latitude in radians; the steps between parts do not count.
    double GetRadianDistance(double radius, int);
    // The stretch of the single part between two measures, running along
    // the line, into result. Two parts or more: refused (logged at level
    // 100); a measure outside the range: refused (logged).
    unsigned char GetSubCurveAtM(QlGeoLine& result, double m1, double m2);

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

    // The steps of UpdateMeasure on the single part: the first (Before) or
    // last (After) measure stays the anchor, or from and to both get their
    // measures (Interval). An unknown by: refused (logged).
    unsigned char UpdateMeasureBefore(unsigned int point, double m, QlCalibrateBy by);
    unsigned char UpdateMeasureAfter(unsigned int point, double m, QlCalibrateBy by);
    unsigned char UpdateMeasureInterval(unsigned int from, unsigned int to, double mFrom, double mTo,
                                        QlCalibrateBy by);
    // 1 when a part from partA to partB (either order) ends where the next
    // does not begin; a part that does not exist counts as a gap.
    unsigned char IsHasGapBetween(unsigned int partA, unsigned int partB) const;
    // The part that holds point; -1 beyond the points.
    int GetSubIDFromPointID(unsigned int point) const;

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
