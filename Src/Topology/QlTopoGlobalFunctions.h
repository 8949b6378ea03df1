// QlTopoGlobalFunctions: the primitives all topology code shares: equality
// within a tolerance, direction angles, segment intersection with a code for
// how two segments meet, and the sorts and binary searches over the topology
// records. Every member is static and reentrant.
//
// Bad input (NaN or infinite coordinates, keys or tolerances, degenerate
// segments, empty or inverted ranges) gives false, 0, -1 or no change;
// never a crash.
#pragma once

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "QlTopoRecords.h"
#include "VrTopologyApi.h"

namespace Qel {

class VRTOPOLOGY_API QlTopoGlobalFunctions {
public:
    QlTopoGlobalFunctions() {}
    QlTopoGlobalFunctions(const QlTopoGlobalFunctions&) {}
    QlTopoGlobalFunctions& operator=(const QlTopoGlobalFunctions&) { return *this; }
    virtual ~QlTopoGlobalFunctions();

    // ---- Equality ------------------------------------------------------------
    // |a - b| <= 1e-9 * max(|a|, |b|): two zeros are equal, 0 equals nothing else.
    static unsigned char EQ(double& a, double& b);
    static unsigned char EQ(QlPoint2D& p, QlPoint2D& q);
    // -tolerance < a - b < tolerance; false unless tolerance > 0.
    static unsigned char EQ(double& a, double& b, double& tolerance);
    // A square window on both axes; false unless tolerance > 0.
    static unsigned char EQ(QlPoint2D& p, QlPoint2D& q, double& tolerance);

    // ---- Angle ----------------------------------------------------------------
    // The direction of (dx, dy) in degrees in [0, 360), counter-clockwise
    // from +x; -1 for the zero vector and for NaN.
    static double Ata(const double& dy, const double& dx);

    // ---- Segment intersection -----------------------------------------------
    // Where segment 1-2 meets segment 3-4; true and the point in (x, y).
    static unsigned char Line_Cross(const double& x1, const double& y1, const double& x2, const double& y2,
                                    const double& x3, const double& y3, const double& x4, const double& y4,
                                    double& x, double& y);
    // How A = a1-a2 meets B = b1-b2: 0 apart (or a segment degenerate),
    // 1 one point (out1), 2 a collinear overlap reaching a2 (out1 its start,
    // out2 = a2), 3 one reaching a1 (out1 = a1, out2 its end), 4 one that is
    // a whole segment (A within B or coinciding: a1, a2; B within A: the end
    // of B nearer to a1, then the other).
    static int IntersectLineSect(QlPoint2D& a1, QlPoint2D& a2, QlPoint2D& b1, QlPoint2D& b2, QlPoint2D& out1,
                                 QlPoint2D& out2, double tolerance);
    // As IntersectLineSect, with an overlap that shrinks to one point giving
    // 1 (out2 untouched), 4 only for B within A, 5 for A within B and 6 for
    // coinciding segments (a1, a2).
    static int IntersectLineSectEx(QlPoint2D& a1, QlPoint2D& a2, QlPoint2D& b1, QlPoint2D& b2, QlPoint2D& out1,
                                   QlPoint2D& out2, double& tolerance);

    // ---- Sorts (in place, not stable) ---------------------------------------
    // Ascending over a[low..high], both inclusive; nothing for low >= high
    // or a negative low.
    static void Quick_Sort(int* a, int low, int high);
    static void Quick_Sort(double* a, short low, short high);
    // By x (byY 0) or y; ascending unless ascending is 0.
    static void Quick_Sort(QlPoint2D* a, short low, short high, short byY, unsigned char ascending);
    // As the form above over a[low..high] with int bounds, for ranges that
    // the 16-bit bounds cannot reach.
    static void Quick_SortPoints(QlPoint2D* a, int low, int high, int byY, unsigned char ascending);
    // By key, ascending.
    static void Quick_Sort(TNodeIndex* a, short low, short high);
    // Descending angle; angles within 1e-10 compare equal.
    static void q_Sort(TArcAngle* a, int count);
    // Ascending key; keys within 1e-10 compare equal.
    static void q_Sort(THatchHead* a, int count);
    // Ascending first identifier, then second.
    static void SortOverlayIDs(TOverlayID* a, int count);
    // Ascending area.
    static void Bubble_Sort(TPolyUnit* a, int count);

    // ---- Searches ---------------------------------------------------------------
    // Binary search of an ascending array: the index of value or -1.
    static int FindIndex(int value, int* array, int count);
    // Binary search of an ascending list: the index of id or -1 (also when
    // id lies outside [first, last]).
    static int GetArcIDIndex(int id, QlArray<int>& ids);
    // Whether rects, sorted by RectBefore, holds one whose four coordinates
    // each lie within 1e-10 of rect's.
    static unsigned char FindBounds(QlRect2D rect, QlArray<QlRect2D>& rects);
    // The rectangle order: (left, bottom, top, right) compared exactly,
    // lexicographically.
    static bool RectBefore(const QlRect2D& r, const QlRect2D& s);
};

}  // namespace Qel
