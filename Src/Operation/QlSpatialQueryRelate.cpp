// QlSpatialQuery: the record loops of the nine-intersection cells and the
// relate query by an intersection pattern.
#include <algorithm>

#include "Algorithm/QlRelPointLine.h"
#include "Algorithm/QlRelPointRegion.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlLogFile.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeometry.h"
#include "QlSpatialQuery.h"
#include "QlSpatialQueryCells.h"
#include "Topology/QlTopoGlobalFunctions.h"

namespace Qel {

namespace {

// A geometry taken apart: its points, the size of each part, the part count.
struct Parts {
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int count = 0;

    bool Read(const QlGeometry& geometry)
    {
        count = 0;
        if (!geometry.GetSpatialData(points, counts, count, 0) || count < 0 || (count > 0 && (!points.GetData() ||
                                                                                             !counts.GetData())))
            return false;
        for (int i = 0; i < count; ++i)
            if (counts[i] < 0)
                return false;
        return true;
    }
    const QlPoint2D* Part(int i) const
    {
        const QlPoint2D* p = points.GetData();
        for (int j = 0; j < i; ++j)
            p += counts.GetData()[j];
        return p;
    }
    // Calls f(first point, last point, part points, part size) per part with
    // points, until f answers true; whether one did.
    template <class F>
    bool AnyPart(F f) const
    {
        const QlPoint2D* p = points.GetData();
        for (int i = 0; i < count; p += counts.GetData()[i], ++i) {
            const int n = counts.GetData()[i];
            if (n > 0 && f(p[0], p[n - 1], p, n))
                return true;
        }
        return false;
    }
    // Whether point lies on some part (distance to a segment below 2e-10).
    bool HasOn(const QlPoint2D& point) const
    {
        return AnyPart([&](const QlPoint2D&, const QlPoint2D&, const QlPoint2D* p, int n) {
            return QlRelPointLine::IsOnPolyline(point, p, n) != 0;
        });
    }
    // Point within all rings together; onEdge is the answer on a ring.
    bool Holds(const QlPoint2D& point, const QlRect2D& bounds, unsigned char onEdge) const
    {
        return count > 0 && QlRelPointRegion::IsWithin(point, points.GetData(), counts.GetData(), count, &bounds,
                                                       onEdge) != 0;
    }
};

bool Equal(const QlPoint2D& a, const QlPoint2D& b, double tolerance)
{
    QlPoint2D p = a, q = b;
    return QlTopoGlobalFunctions::EQ(p, q, tolerance) != 0;
}

// Some end point of a part of `ends` on a part of `on` that is not within
// the tolerance of either end of that part.
bool EndInsidePart(const Parts& ends, const Parts& on, double tolerance)
{
    return ends.AnyPart([&](const QlPoint2D& first, const QlPoint2D& last, const QlPoint2D*, int) {
        for (const QlPoint2D* end : {&first, &last}) {
            const bool hit = on.AnyPart([&](const QlPoint2D& a, const QlPoint2D& b, const QlPoint2D* p, int n) {
                return QlRelPointLine::IsOnPolyline(*end, p, n) && !Equal(*end, a, tolerance) &&
                       !Equal(*end, b, tolerance);
            });
            if (hit)
                return true;
        }
        return false;
    });
}

// Some part of `ends` with neither end point on a part of `on`.
bool PartWithEndsOff(const Parts& ends, const Parts& on)
{
    return ends.AnyPart([&](const QlPoint2D& first, const QlPoint2D& last, const QlPoint2D*, int) {
        return !on.HasOn(first) && !on.HasOn(last);
    });
}

// Some end point of a part of `ends` on a part of `on`.
bool EndOn(const Parts& ends, const Parts& on)
{
    return ends.AnyPart([&](const QlPoint2D& first, const QlPoint2D& last, const QlPoint2D*, int) {
        return on.HasOn(first) || on.HasOn(last);
    });
}

// Some end point of a part of `ends` inside the region (edge excluded), or
// outside it (edge included) when outside is set.
bool EndWithin(const Parts& ends, const Parts& region, const QlRect2D& bounds, bool outside)
{
    return ends.AnyPart([&](const QlPoint2D& first, const QlPoint2D& last, const QlPoint2D*, int) {
        for (const QlPoint2D* end : {&first, &last}) {
            const bool in = region.Holds(*end, bounds, outside ? 1 : 0);
            if (in != outside)
                return true;
        }
        return false;
    });
}

void Empty(QlArray<int>& ids)
{
    ids.RemoveAll();
    ids.FreeExtra();
}

}  // namespace

void QlSpatialQuery::EveryRecord(QlRecordset* search, QlArray<int>& ids)
{
    for (search->MoveFirst(); !search->IsEOF(); search->MoveNext())
        ids.Add(search->GetID());
}

QlSpatialQuery::Outcome QlSpatialQuery::RunLoop(int action, QlRecordset* search, QlGeometry* by, QlArray<int>& ids)
{
    using C = QlSpatialQueryCell;
    const bool pointLoop = action == C::LoopA || action == C::LoopB;
    QlPoint2D point;
    Parts query;
    if (pointLoop) {
        if (!SearchPoint(by, point))
            return {0, 0};
    } else if (!query.Read(*by)) {
        return {0, 0};
    }
    const QlRect2D byBounds = by->GetBounds();
    // Loops without a bounds test take records whose bounds miss the search
    // bounds at once.
    const bool outsideHits = action == C::LoopH || action == C::LoopI || action == C::LoopJ || action == C::LoopK;
    const double tolerance = Margin();
    if (!pointLoop) {
        const int more = search->GetRecordCount();
        if (more > 0)
            ids.SetCapacity(ids.GetSize() + std::min(more, 1 << 20));
    }
    QlGeometry* geometry = nullptr;
    Outcome outcome{0, 0};
    bool stopped = false;
    for (search->MoveFirst(); !search->IsEOF(); search->MoveNext()) {
        if (!search->GetGeometry(geometry) || !geometry)
            continue;
        const QlRect2D& bounds = geometry->GetBounds();
        bool hit = false;
        if (action == C::LoopC) {
            QlPoint2D recordPoint;
            if (!SearchPoint(geometry, recordPoint) || !byBounds.PtInRect(recordPoint))
                continue;
            hit = query.Holds(recordPoint, byBounds, 0);
        } else if (pointLoop && !bounds.PtInRect(point)) {
            continue;
        } else if (!pointLoop && !bounds.IsIntersect(byBounds)) {
            if (!outsideHits)
                continue;
            hit = true;
        } else {
            Parts record;
            if (!record.Read(*geometry)) {
                stopped = true;
                break;
            }
            switch (action) {
            case C::LoopA:
                hit = record.AnyPart([&](const QlPoint2D& first, const QlPoint2D& last, const QlPoint2D* p, int n) {
                    return !Equal(point, first, tolerance) && !Equal(point, last, tolerance) &&
                           QlRelPointLine::IsNearToPolyline(point, p, n, tolerance);
                });
                break;
            case C::LoopB: hit = record.Holds(point, bounds, 0); break;
            case C::LoopD: hit = EndInsidePart(record, query, tolerance); break;
            case C::LoopE: hit = EndWithin(query, record, bounds, false); break;
            case C::LoopF: hit = EndOn(query, record); break;
            case C::LoopG: hit = EndOn(record, query); break;
            case C::LoopH: hit = PartWithEndsOff(query, record); break;
            case C::LoopI: hit = EndWithin(query, record, bounds, true); break;
            case C::LoopJ: hit = PartWithEndsOff(record, query); break;
            case C::LoopK: hit = EndWithin(record, query, byBounds, true); break;
            default: break;
            }
        }
        if (hit)
            ids.Add(search->GetID());
    }
    delete geometry;
    outcome.result = !stopped && ids.GetSize() > 0;
    return outcome;
}

// ---- Relate ---------------------------------------------------------------------------

// The relate loop over the pattern's positions; cell(i, candidates, out)
// runs the cell of position i, complement(candidates, met, out) collects the
// candidates not in met.
template <class Cell, class Complement>
static unsigned char RelateBy(QlRecordset* search, QlArray<int>& ids, const QlString& pattern, Cell cell,
                              Complement complement)
{
    QlDatasetVector* dataset = search->GetDataset();
    QlRecordset* candidates = search;
    bool first = true;
    // Releases the current narrowing recordset (never the caller's).
    auto release = [&] {
        if (!first && candidates && dataset)
            dataset->ReleaseRecordset(candidates);
        candidates = nullptr;
    };
    QlArray<int> outcome;
    for (int i = 0; i < 8; ++i) {
        const char c = pattern.GetAt(i);
        if (c == 'F')
            continue;
        outcome.RemoveAll();
        cell(i, candidates, outcome);
        if (c != 'T') {
            // The cell must not be met: the candidates the cell does not take.
            QlArray<int> met(outcome);
            outcome.RemoveAll();
            complement(candidates, met, outcome);
        }
        if (outcome.GetSize() == 0) {
            if (c != 'T')
                continue;
            // A cell that must be met and is met by no candidate: nothing
            // matches the pattern.
            Empty(ids);
            release();
            return 1;
        }
        Empty(ids);
        ids.Append(outcome);
        release();
        first = false;
        if (!dataset)
            return 0;
        QlQueryDef def;
        def.m_nQueryType = QlQueryDef::IDs;
        def.m_ids = outcome;
        candidates = dataset->Query(def);
        if (!candidates || candidates->GetRecordCount() <= 0) {
            release();
            return 0;
        }
    }
    release();
    return 1;
}

namespace {

bool PatternReadable(const QlString& pattern)
{
    if (pattern.IsEmpty() || pattern.GetLength() < 8) {
        QL_LOG(LogError, 29944);
        return false;
    }
    return true;
}

}  // namespace

unsigned char QlSpatialQuery::QueryRelate(QlRecordset* search, QlGeometry* by, QlArray<int>& ids,
                                          const QlString& pattern)
{
    if (!PatternReadable(pattern))
        return 0;
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    auto cell = [this, by](int i, QlRecordset* rs, QlArray<int>& out) {
        switch (i) {
        case 0: InteriorToInterior(rs, by, out); break;
        case 1: InteriorToBoundary(rs, by, out); break;
        case 2: InteriorToExterior(rs, by, out); break;
        case 3: BoundaryToInterior(rs, by, out); break;
        case 4: BoundaryToBoundary(rs, by, out); break;
        case 5: BoundaryToExterior(rs, by, out); break;
        case 6: ExteriorToInterior(rs, by, out); break;
        default: ExteriorToBoundary(rs, by, out); break;
        }
    };
    auto complement = [this](QlRecordset* rs, QlArray<int>& met, QlArray<int>& out) { GetDisJointID(rs, met, out); };
    return RelateBy(search, ids, pattern, cell, complement);
}

unsigned char QlSpatialQuery::QueryRelate(QlRecordset* search, QlRecordset* by, QlArray<int>& ids,
                                          const QlString& pattern)
{
    if (!PatternReadable(pattern))
        return 0;
    if (!search) {
        QL_LOG(LogError, 30030);
        return 0;
    }
    auto cell = [this, by](int i, QlRecordset* rs, QlArray<int>& out) {
        switch (i) {
        case 0: InteriorToInterior(rs, by, out); break;
        case 1: InteriorToBoundary(rs, by, out); break;
        case 2: InteriorToExterior(rs, by, out); break;
        case 3: BoundaryToInterior(rs, by, out); break;
        case 4: BoundaryToBoundary(rs, by, out); break;
        case 5: BoundaryToExterior(rs, by, out); break;
        case 6: ExteriorToInterior(rs, by, out); break;
        default: ExteriorToBoundary(rs, by, out); break;
        }
    };
    auto complement = [this](QlRecordset* rs, QlArray<int>& met, QlArray<int>& out) { GetDisJointID(rs, met, out); };
    return RelateBy(search, ids, pattern, cell, complement);
}

}  // namespace Qel
