// QlTLQuadTree: the quad-tree keys of the tile index kept in the column VnKey.
//
// The entire bounds are halved level by level down to a fixed level; the
// cells of one level are numbered along a Hilbert curve that starts in the
// lower-left cell. An object's key names the smallest cell that holds its
// bounds: the cell's depth from bit 26 up, its Hilbert number below. Key 0
// is the whole extent, and every query condition selects it.
//
// Up to level 13 the Hilbert number stays below bit 26. Deeper levels push
// it into the depth bits, so keys of different cells share values: a new
// index is limited to 13 levels (InitNewIndex), while an index stored with
// 14 to 16 levels still gets its keys as they were written and conditions
// that select every object they must (and some more).
//
// Keys are 32-bit patterns handed out as int; they are written and compared
// as unsigned numbers. A tree is a small value: providers make one per use.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Algorithm/QlRect2D.h"
#include "Base/QlString.h"
#include "VrEngineApi.h"

namespace Qel {

class VRENGINE_API QlTLQuadTree {
public:
    // A cell coordinate of one axis (16 bits).
    typedef uint16_t unPosition;

    // The deepest level of a new index, and of an index already stored.
    static constexpr short MaxLevel = 13;
    static constexpr short MaxStoredLevel = 16;

    QlTLQuadTree() = default;
    virtual ~QlTLQuadTree() = default;

    // The extent to divide; the cell sizes follow when a level is set.
    void SetEntireBounds(QlRect2D r);
    // Extent and level of an index already stored: levels 14 to 16 log one
    // warning per process, levels outside 1 to 16 an error (keys are then 0).
    void SetEntireBounds(QlRect2D r, short level);
    // The level alone; the cell sizes stay those of the former level.
    void SetLevel(short level);
    // Extent and level of an index being created: a level outside 1 to
    // MaxLevel or an extent without width or height is refused with a log
    // record, and the tree is left unchanged.
    unsigned char InitNewIndex(QlRect2D r, short level);

    const QlRect2D& GetEntireBounds() const { return m_rcEntireBounds; }
    short GetLevel() const { return m_nLevel; }

    // The Hilbert number of cell (x, y) at a level (coordinates taken to 16
    // bits; only the low `level` bits count).
    int GetPointKeyByPosition(int x, int y, short level) const;
    // The key of the smallest cell holding the corner cells (x1, y1) and
    // (x2, y2) at the tree's level.
    int GetKeyByPosition(int x1, int y1, int x2, int y2) const;
    // The key of a map rectangle; 0 when it is null, not inside the entire
    // bounds, turned inside out, or the tree cannot divide its extent.
    int GetKeyByBounds(const QlRect2D& r) const;
    int GetKeyByBounds(const QlRect2D* r) const;
    // The same for west, north, east and south; 0 also for a rectangle of
    // no width or no height.
    int GetKeyByWNES(double w, double n, double e, double s) const;

    // The condition on VnKey that selects every object whose cell meets the
    // window (clipped to the entire bounds first); "VnKey=0" for a window
    // that misses the extent. The keys of a level that follow each other
    // make one BETWEEN term. A level whose cells of the window make more
    // than 4 such intervals is covered by cells a few to a side of the
    // window (cells beside it come along), and the smallest gaps between
    // their intervals are closed until 4 are left: a condition has at most
    // 4 terms a level, and every key of the window's cells among them.
    QlString BuildQdTreeSQL(QlRect2D r) const;
    // The intervals of VnKey values (first, last, as unsigned numbers) that
    // the condition selects, in its order, key 0 last: for callers that bind
    // them to a statement of their own. False, and key 0 alone, for a window
    // that misses the extent.
    typedef std::pair<uint32_t, uint32_t> KeyRange;
    bool GetQdTreeRanges(QlRect2D r, std::vector<KeyRange>& ranges) const;

    // The cell rectangle of a key of depth 0 to min(level, 13).
    unsigned char GetBoundsByKey(int key, QlRect2D& r) const;
    // True when the cell of one key holds the cell of the other (keys of
    // depth up to 13).
    unsigned char Intersect(int key1, int key2) const;

    // qsort order of two keys (int) as unsigned 32-bit values: 1, -1 or 0.
    static int S_compare_ids(const void* a, const void* b);

private:
    int GetPointKeyByPosition(unPosition x, unPosition y, short level) const;
    int GetKeyByPosition(unPosition x1, unPosition y1, unPosition x2, unPosition y2) const;
    // Whether the extent has a finite, positive width and height.
    static bool IsDivisible(const QlRect2D& r);
    // Logs a level outside 1 to MaxLevel for an index already stored.
    static void CheckStoredLevel(short level);

    QlRect2D m_rcEntireBounds{0, 0, 0, 0};
    double m_dOriginX = 0;
    double m_dOriginY = 0;
    double m_dWidth = 0;
    double m_dHeight = 0;
    short m_nLevel = -1;
    short m_nKeyLevel = -1;
    double m_dCellWidth = 0;
    double m_dCellHeight = 0;
};

}  // namespace Qel
