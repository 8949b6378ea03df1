// QlTopoIniFrame: what the rule checker's preprocessing passes (crossings,
// vertex to vertex, vertex to segment) share around their grid workers.
//
// Gathering reads, per member dataset, its object count, its record
// identifiers (sorted ascending, so that a record's position is found by
// bisection whatever order the provider returns) and one node entry per
// position, and unites the bounds of every dataset that holds objects, a
// bounds of no width or height included, into the extent, inflated by the
// interval. The runs then call the worker once over the whole extent, or
// once per tile of an m x m cut of it (m = ceil(sqrt(total / 20000))) from
// 20000 objects on, each with the recordsets of the datasets that have
// records there or within the interval of it (Bounds queries of the tile
// inflated by the interval). The write-back queries each dataset again and finds each
// record's node entry by its identifier. Nothing is written before every
// run has succeeded; each failure is logged at level 400.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Algorithm/QlPoint2D.h"
#include "Algorithm/QlRect2D.h"
#include "Base/QlArray.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlTopoGridEnv.h"

namespace Qel {

class QlDatasetVector;
class QlGeometry;
class QlRecordset;

class QlTopoIniFrame {
public:
    // Objects from which the extent is cut into tiles.
    static const int kTileObjects = 20000;

    // One member dataset of the pass.
    struct Member {
        QlDatasetVector* dataset = nullptr;
        int type = 0;
        int order = 0;
        int count = 0;
        std::unique_ptr<int[]> ids;
        std::unique_ptr<QlTopoGridUnitNodesEx[]> nodes;
    };

    // The worker over one run: the rectangle (which it may change) and the
    // parallel lists of the datasets taking part; false when it fails.
    using Worker = std::function<bool(QlRect2D& rect, QlArray<QlRecordset*>& recordsets,
                                      QlArray<QlTopoGridUnitNodesEx*>& nodes, QlArray<QlPoint2D>& points,
                                      QlArray<int*>& ids, QlArray<int>& orders)>;

    // What a rebuild answers for one record.
    enum Rebuilt { Unchanged, Changed, OutOfMemory };
    // The new geometry of a record whose node entry holds something: the
    // geometry read (which it may change in place, answering Changed with
    // out left null) or a new one in out.
    using Rebuild = std::function<Rebuilt(const Member& member, QlGeometry& geometry, QlTopoGridUnitNodesEx& nodes,
                                          const QlArray<QlPoint2D>& points, std::unique_ptr<QlGeometry>& out)>;

    // allocationsLeft, when not null and not negative, counts down the
    // allocations the pass may still make (a test's fault injection).
    QlTopoIniFrame(double interval, int* allocationsLeft);
    ~QlTopoIniFrame();
    QlTopoIniFrame(const QlTopoIniFrame&) = delete;
    QlTopoIniFrame& operator=(const QlTopoIniFrame&) = delete;

    // The members with their orders (all 0 when orders is null or short);
    // null datasets are passed over. False, logged, when an allocation
    // fails or an identifier query gives no recordset.
    bool Gather(const QlArray<QlDatasetVector*>& datasets, const QlArray<int>* orders);
    // The worker over the extent or its tiles; false, logged, when a query
    // gives no recordset, an allocation fails or the worker fails.
    bool Run(const Worker& worker);
    // Rewrites each record whose entry the rebuild changes (Edit,
    // SetGeometry, Update; a refused one is logged and the walk goes on).
    // False, logged, when a rebuild runs out of memory (records written
    // before stay written) or a dataset gives no recordset (it is passed
    // over).
    bool WriteBack(const Rebuild& rebuild);

    // Throws std::bad_alloc when the injected allocation count is spent.
    void Allocating();

    int Total() const { return m_total; }
    int Tiles() const;
    const QlRect2D& Extent() const { return m_extent; }
    bool HasExtent() const { return m_hasExtent; }
    std::vector<Member>& Members() { return m_members; }
    QlArray<QlPoint2D>& Points() { return m_points; }

private:
    void ReleaseRun();

    double m_interval;
    int* m_allocationsLeft;
    std::vector<Member> m_members;
    QlRect2D m_extent;
    bool m_hasExtent = false;
    int m_total = 0;
    QlArray<QlPoint2D> m_points;
    QlArray<QlRecordset*> m_runRecordsets;
};

// What a grid worker reads before its records: the record count of its
// recordsets (the first sets of them) and each one's object count (the
// length of its identifier list); the rectangle normalised and inflated by
// the interval. Begin answers false when the rectangle is not finite (the
// worker then has nothing to do).
struct QlTopoIniWork {
    double records = 0;
    std::vector<int> objects;
    bool Begin(QlRect2D& rect, double interval, QlArray<QlRecordset*>& recordsets, int sets);
};

// Walks the records of the first sets recordsets, each one's geometry read
// into geometry (owned here); visit(set, position, geometry) is called for
// every record whose geometry reads and whose identifier position(set, id)
// finds (0 or more). A geometry that does not read is passed over, or ends
// the walk with false when stopOnUnread.
template <class Position, class Visit>
bool QlTopoIniWalk(QlArray<QlRecordset*>& recordsets, int sets, bool stopOnUnread, Position position, Visit visit);

// The dataset type code of a member as the passes read it: 1 point, 5
// region, 3 every other.
int QlTopoIniReadType(QlDatasetVector* dataset);

// Sorts the points along the segment from a to b (by y when the segment is
// within 1e-10 of vertical, else by x), then drops each that equals (per
// axis within tolerance) a or b or the point kept before it. Answers the
// count kept at the front.
int QlTopoIniOrderAlong(QlPoint2D* points, int count, const QlPoint2D& a, const QlPoint2D& b, double tolerance,
                        bool dropEnds);

template <class Position, class Visit>
bool QlTopoIniWalk(QlArray<QlRecordset*>& recordsets, int sets, bool stopOnUnread, Position position, Visit visit)
{
    QlGeometry* geometry = nullptr;
    struct Holder {
        QlGeometry*& g;
        ~Holder() { delete g; }
    } holder{geometry};
    bool ok = true;
    for (int i = 0; i < sets && ok; ++i) {
        QlRecordset* rs = recordsets[i];
        if (!rs)
            continue;
        const int count = std::max(rs->GetRecordCount(), 0);
        rs->MoveFirst();
        for (int r = 0; r < count && !rs->IsEOF(); ++r, rs->MoveNext()) {
            if (!rs->GetGeometry(geometry) || !geometry) {
                if (stopOnUnread) {
                    ok = false;
                    break;
                }
                continue;
            }
            const int at = position(i, rs->GetID());
            if (at >= 0)
                visit(i, at, geometry);
        }
    }
    return ok;
}

}  // namespace Qel
