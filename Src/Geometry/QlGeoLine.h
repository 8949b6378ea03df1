// QlGeoLine: the polyline, type code 3, dimension 1.
//
// One or more parts, each an open chain of vertices, held as one point array
// and one array of part sizes (QlGeoParts, which the region shares). A valid
// line has at least one part and no part of fewer than 2 points; the
// constructing operations never store a smaller part, while loading and
// vertex editing may leave one, which IsValid then refuses.
//
// Handles 1 to 9 are the bounding-box handles; 10 + i is point i of the
// whole point array.
#pragma once

#include "QlGeoParts.h"
#include "VrGeometryApi.h"

namespace Qel {

class VRGEOMETRY_API QlGeoLine : public QlGeoParts {
public:
    QlGeoLine();
    QlGeoLine(const QlGeoLine& other);
    QlGeoLine& operator=(const QlGeoLine& other);
    ~QlGeoLine() override;

    // ---- Construction (1 on success, 0 on failure) ------------------------
    // One part of the two points.
    unsigned char Make(const QlPoint2D& p1, const QlPoint2D& p2);
    // One part of count points; fewer than 2 are refused (logged).
    unsigned char Make(const QlPoint2D* points, int count);
    // The parts given one after another; parts under 2 points are skipped
    // (their points too). Refused (logged) when the sizes sum to 0 or less,
    // a size is negative or there are no points to go with them.
    unsigned char Make(const QlPoint2D* points, const int* polyCounts, int subCount);
    // The other line's parts; the bounds become the other line's.
    unsigned char Make(const QlGeoLine& other);

    // ---- Parts --------------------------------------------------------------
    // A new last part; fewer than 2 points are refused (logged).
    unsigned char AddSub(const QlPoint2D* points, int count);
    // A new part before part index (index = part count appends).
    unsigned char InsertSub(int index, const QlPoint2D* points, int count);
    // Part index as a line of its own; a null sub is given a new line, which
    // the caller owns (also when making it fails).
    unsigned char GetSub(int index, QlGeoLine*& sub) const;

    // ---- Vertices -------------------------------------------------------------
    unsigned char SetPoint(int index, const QlPoint2D& point);
    // Inserts point at position (clamped to 0 to the part's size) of part.
    unsigned char InsertPoint(int part, int position, QlPoint2D& point);
    // The first and the last point of part 0; (0, 0) when not valid.
    QlPoint2D GetStartNode() const;
    QlPoint2D GetEndNode() const;

    // ---- Whole line -------------------------------------------------------------
    // Joins a single-part line to this single-part line at their nearest
    // ends; other may be left reversed.
    unsigned char Joint(QlGeoLine* other);
    // Reverses every part in place; the bounds stay.
    unsigned char Reverse();

    // ---- Positions along the line -----------------------------------------------
    // The point at percent (0 to 100) of the length of a single-part line and
    // the index of its segment; -1 outside the range, for several parts or
    // none.
    int GetXYAtPos(double percent, QlPoint2D& point) const;
    // The point at distance along all parts, gaps between parts not counted.
    QlPoint2D FindPointOnLineByDistance(double distance) const;
    // result: the line with a vertex every step along each part.
    unsigned char ResampleEquidistantly(QlGeoLine& result, double step) const;

    // ---- Virtual operations -------------------------------------------------------
    int GetDimension() const override;
    Type GetType() const override;
    // In the part with the most points: the midpoint of 2 points, else its
    // point n / 2.
    QlPoint2D GetInnerPoint() const override;
    bool IsValid() const override;
    bool HitTest(const QlPoint2D& point, double tolerance) const override;
    bool Resize(const QlRect2D& rect) override;
    // Versions 0, 212, 310 and 311: a line string for one part, a multi-line
    // string (212) or multi-curve (310, 311) for several; nothing without
    // parts. Reading appends parts; a one-part 212 list is read as comma
    // tuples or as the blank list. A list of an odd number of values, or a
    // tuple of fewer than two or more than three, fails (logged), the parts
    // read before it kept.
    QlString ToXML(GMLVersionType version, int indent) const override;
    bool FromXML(const QlString& xml, GMLVersionType version) override;
    void AddHandle(int handle, const QlPoint2D& point, QlEditType::EditToolShape shape) override;
    QlGeometry* CalAssistantLine(const QlPoint2D* points, int count, QlEditType::EditToolShape shape,
                                 QlStyle* style) override;
    void CalAssistantPoints(const QlPoint2D* points, int count, QlArray<QlEditType::EditAssistantPoint>& result,
                            QlEditType::EditToolShape shape) override;
    void MakeWithPoints(QlPoint2D* points, int count, QlEditType::EditToolShape shape) override;
    bool GetSnapLines(QlArray<QlArray<QlPoint2D>*>& lines) override;
};

}  // namespace Qel
