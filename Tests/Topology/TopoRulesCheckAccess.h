// The rule checker's test accessor: the one friend that reaches its private
// members, shared by every test of the checker.
#pragma once

#include "Topology/QlTopoGridEnv.h"
#include "Topology/QlTopoRulesCheck.h"

namespace Qel {

class QlTopoRulesCheckTestAccess {
public:
    static double OperatorsInterval(const QlTopoRulesCheck& check) { return check.m_operators.GetInterval(); }
    static double QueryInterval(const QlTopoRulesCheck& check) { return check.m_spatialQuery.GetInterval(); }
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
    static bool RegionsCovered(QlTopoRulesCheck& check) { return check.RegionsCovered(nullptr, nullptr); }
    static bool GetObjectIDs(QlTopoRulesCheck& check)
    {
        TopoGridEnv env;
        QlArray<int> a, b;
        return check.GetObjectIDs(env, nullptr, a, b);
    }
};

}  // namespace Qel
