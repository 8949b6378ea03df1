// The rule checker's test accessor: the one friend that reaches its private
// members, shared by every test of the checker.
#pragma once

#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoRulesCheck.h"
#include "Topology/QlTopoRulesCheckDataset.h"

namespace Qel {

// Forwards static calls to private members of QlTopoRulesCheck, so that a test can drive one step
// of the checker without running a whole check. The forwarders keep no state of their own; results
// come back as the returned value and in the arrays, rectangle or ring that the caller passes in.
// Where a check has a longer form with an extra output, that form shows the ids, ring or gap
// segments behind the bool. The allocation limit is a static member of the checker and so outlives
// a test, which has to set it back to -1.
class QlTopoRulesCheckTestAccess {
public:
    // The interval is stored twice, in m_operators and in m_spatialQuery. Reading each copy by
    // itself lets a test notice when the two differ.
    static double OperatorsInterval(const QlTopoRulesCheck& check) { return check.m_operators.GetInterval(); }
    static double QueryInterval(const QlTopoRulesCheck& check) { return check.m_spatialQuery.GetInterval(); }
    // Writes both copies directly, past the checker's own SetInterval; both must get the same
    // value or the two parts would compare with different distances.
    static void SetMembers(QlTopoRulesCheck& check, double interval)
    {
        check.m_operators.SetInterval(interval);
        check.m_spatialQuery.SetInterval(interval);
    }
    static int FindIndex(QlTopoRulesCheck& check, int value, int* list, int count)
    {
        return check.FindIndex(value, list, count);
    }
    // The allocations the preprocessing may still make (-1: no limit).
    static void SetIniAllocations(int count) { QlTopoRulesCheck::s_iniAllocationsLeft = count; }
    static bool VertexSnapVertex(QlTopoRulesCheck& check, const QlArray<QlDatasetVector*>& datasets,
                                 const QlArray<int>& orders)
    {
        return check.TopoIniVertexSnapVertex(datasets, orders);
    }
    static bool VertexSnapSegment(QlTopoRulesCheck& check, const QlArray<QlDatasetVector*>& datasets,
                                  const QlArray<int>& orders)
    {
        return check.TopoIniVertexSnapSegment(datasets, orders);
    }
    // GetDisJointID(rs, list, out).
    static bool GetDisJointID(QlTopoRulesCheck& check, QlRecordset* rs, QlArray<int>& list, QlArray<int>& out)
    {
        return check.GetDisJointID(rs, list, out);
    }
    // Both arguments are fixed to null, so a test reaches just the answer for missing input
    // through this call.
    static bool RegionsCovered(QlTopoRulesCheck& check) { return check.RegionsCovered(nullptr, nullptr); }
    // The environment is freshly constructed, the second argument is null and both id arrays are
    // dropped on return; the bool is the whole result.
    static bool GetObjectIDs(QlTopoRulesCheck& check)
    {
        TopoGridEnv env;
        QlArray<int> a, b;
        return check.GetObjectIDs(env, nullptr, a, b);
    }

    // The dataset-level checks.
    static bool PointCoverPoint(QlTopoRulesCheck& check, QlArray<QlPoint2D>& points, QlArray<QlPoint2D>& others,
                                QlRect2D& rect, QlArray<int>& ids)
    {
        // The rectangle is in and out: the call grows it by the interval, so with 0.5 a left of 0
        // comes back as -0.5. A caller that needs the old extent must keep a copy.
        return check.PointCoverPoint(points, others, rect, ids);
    }
    static bool ContainPiont(QlTopoRulesCheck& check, QlDatasetVector* regions, QlDatasetVector* points)
    {
        return check.ContainPiont(regions, points);
    }
    static bool ContainPiont(QlTopoRulesCheck& check, QlDatasetVector* regions, QlDatasetVector* points,
                             QlArray<int>& ids)
    {
        return check.ContainPiont(regions, points, ids);
    }
    static bool LineBeCoverByLine(QlTopoRulesCheck& check, QlDatasetVector* lines, QlDatasetVector* others,
                                  bool flag)
    {
        return check.LineBeCoverByLine(lines, others, flag);
    }
    static bool LineBeCoverByLine(QlTopoRulesCheck& check, QlDatasetVector* lines, QlDatasetVector* others,
                                  bool flag, QlArray<int>& ids)
    {
        return check.LineBeCoverByLine(lines, others, flag, ids);
    }
    static bool NotOverlap(QlTopoRulesCheck& check, QlDatasetVector* lines, bool flag)
    {
        return check.NotOverlap(lines, flag);
    }
    static bool NotOverlap(QlTopoRulesCheck& check, QlDatasetVector* lines, bool flag, QlArray<int>& ids)
    {
        return check.NotOverlap(lines, flag, ids);
    }
    static bool NotIntersect(QlTopoRulesCheck& check, QlDatasetVector* lines, bool flag)
    {
        return check.NotIntersect(lines, flag);
    }
    static bool NotIntersect(QlTopoRulesCheck& check, QlDatasetVector* lines, bool flag, QlArray<int>& ids)
    {
        return check.NotIntersect(lines, flag, ids);
    }
    // Marks and counts need one row per entry of ids before the call, since a region's row is the
    // position of its id in that list. The last argument is fixed to 0.
    static bool MarkUpCommonLine(QlTopoRulesCheck& check, QlRect2D& rect, QlRecordset* records,
                                 QlArray<int*>& marks, QlArray<int>& counts, QlArray<int>& ids)
    {
        return check.MarkUpCommonLine(rect, records, marks, counts, ids, 0);
    }
    // The mark rows filled in here are new[] arrays that the caller has to delete[].
    static bool MarkRegions(QlTopoRulesCheck& check, QlDatasetVector* regions, QlArray<int*>& marks,
                            QlArray<int>& counts)
    {
        return check.MarkRegions(regions, marks, counts);
    }
    // The counts are overwritten, so a table that went through this check no longer gives the row
    // lengths and can't be used for another one.
    static bool CheckOverlap(QlTopoRulesCheck& check, QlDatasetVector* regions, QlArray<int*>& marks,
                             QlArray<int>& counts)
    {
        return check.CheckOverlap(regions, marks, counts);
    }
    static bool CheckOverlap(QlTopoRulesCheck& check, QlDatasetVector* regions, QlArray<int*>& marks,
                             QlArray<int>& counts, QlTopoOuterRing& ring)
    {
        return check.CheckOverlap(regions, marks, counts, ring);
    }
    static bool RegionsOverlap(QlTopoRulesCheck& check, QlDatasetVector* regions)
    {
        return check.RegionsOverlap(regions);
    }
    // Takes a second dataset that has no influence on the answer; the dataset tests compare it
    // with the form above for null, wrong, filled and empty ones.
    static bool RegionsOverlap(QlTopoRulesCheck& check, QlDatasetVector* regions, QlDatasetVector* other)
    {
        return check.RegionsOverlap(regions, other);
    }
    static bool PickUpGaps(QlTopoRulesCheck& check, QlDatasetVector* regions, QlArray<int*>& marks,
                           QlArray<int>& counts)
    {
        return check.PickUpGaps(regions, marks, counts);
    }
    static bool PickUpGaps(QlTopoRulesCheck& check, QlDatasetVector* regions, QlArray<int*>& marks,
                           QlArray<int>& counts, QlTopoGapSegments& gaps)
    {
        return check.PickUpGaps(regions, marks, counts, gaps);
    }
    static bool RegionGaps(QlTopoRulesCheck& check, QlDatasetVector* regions) { return check.RegionGaps(regions); }
    static bool PickUpBoundary(QlTopoRulesCheck& check, QlDatasetVector* regions, QlArray<int*>& marks,
                               QlArray<int>& counts)
    {
        return check.PickUpBoundary(regions, marks, counts);
    }
    static bool PickUpBoundary(QlTopoRulesCheck& check, QlDatasetVector* regions, QlArray<int*>& marks,
                               QlArray<int>& counts, QlTopoOuterRing& ring)
    {
        return check.PickUpBoundary(regions, marks, counts, ring);
    }
};

}  // namespace Qel
