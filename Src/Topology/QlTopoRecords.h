// The small fixed-size records of the topology code: what its sorts and
// searches order, what the cell lists hold. All integers are 32-bit signed,
// all doubles 64-bit; the layouts are fixed (the analyses read them in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Algorithm/QlPoint2D.h"

namespace Qel {

// A line end and the direction it leaves its node in; sorted by descending angle.
struct TArcAngle {
    int32_t lineRef;  // +(k + 1) the start of line k, -(k + 1) its end
    double angle;     // degrees
};

// A hatch record of its users; sorted by ascending key.
struct THatchHead {
    int32_t id;
    int32_t count;
    double key;
};

// A polygon and its area; sorted by ascending area.
struct TPolyUnit {
    double area;
    int32_t polygon;
};

// A piece of an overlay and the polygons of the two layers that hold it
// (-1 for none); sorted by first, then second identifier.
struct TOverlayID {
    int32_t index;
    int32_t firstID;
    int32_t secondID;
};

// A node's run in an end-reference array.
struct TNodeIndexPN {
    int32_t first;  // index of the node's first entry
    int32_t count;  // number of entries
};

// Eight words that its users fill, then the key that Quick_Sort orders by.
struct TNodeIndex {
    int32_t words[8];
    double key;
};

// A segment in a cell: its object, its number within the object and the
// index of its first point in the filling operation's point array.
struct TGridSegment {
    int32_t object;
    int32_t segment;
    int32_t point;
};

// The 16 bytes of a QlTopoGridCellRecords entry: four ints, or a point.
struct TGridCellRecord {
    int32_t words[4];

    static TGridCellRecord FromInts(int32_t a, int32_t b, int32_t c, int32_t d)
    {
        TGridCellRecord r;
        r.words[0] = a;
        r.words[1] = b;
        r.words[2] = c;
        r.words[3] = d;
        return r;
    }
    static TGridCellRecord FromPoint(const QlPoint2D& p)
    {
        TGridCellRecord r;
        std::memcpy(r.words, &p, sizeof r.words);
        return r;
    }
    QlPoint2D GetPoint() const
    {
        QlPoint2D p;
        std::memcpy(&p, words, sizeof p);
        return p;
    }
};

static_assert(sizeof(TArcAngle) == 16 && offsetof(TArcAngle, angle) == 8, "TArcAngle layout");
static_assert(sizeof(THatchHead) == 16 && offsetof(THatchHead, key) == 8, "THatchHead layout");
static_assert(sizeof(TPolyUnit) == 16 && offsetof(TPolyUnit, polygon) == 8, "TPolyUnit layout");
static_assert(sizeof(TOverlayID) == 12 && offsetof(TOverlayID, firstID) == 4 && offsetof(TOverlayID, secondID) == 8,
              "TOverlayID layout");
static_assert(sizeof(TNodeIndexPN) == 8 && offsetof(TNodeIndexPN, count) == 4, "TNodeIndexPN layout");
static_assert(sizeof(TNodeIndex) == 40 && offsetof(TNodeIndex, key) == 32, "TNodeIndex layout");
static_assert(sizeof(TGridSegment) == 12 && offsetof(TGridSegment, segment) == 4 && offsetof(TGridSegment, point) == 8,
              "TGridSegment layout");
static_assert(sizeof(TGridCellRecord) == 16 && sizeof(QlPoint2D) == 16, "TGridCellRecord layout");

}  // namespace Qel
