// The checks of the rule checker that are still to come: each answers false
// and touches nothing. A check that lands takes its lines out of this file.
#include "QlTopoRulesCheck.h"

namespace Qel {

unsigned char QlTopoRulesCheck::TopoCheckRegionOverlap(QlRecordset*, QlArray<int>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckRegionGaps(QlRecordset*, QlArray<QlGeoLine*>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckRegionNotContained(QlRecordset*, QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckBoundaryNotCovered(QlRecordset*, QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLinePseudoNode(QlRecordset*, QlArray<int>&, QlArray<QlPoint2D>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckLineEndPointNotCovered(QlRecordset*, QlRecordset*, QlArray<int>&,
                                                                QlArray<QlPoint2D>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckPointNotContained(QlRecordset*, QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckPointNotCoveredByEndPoint(QlRecordset*, QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoCheckMultiPart(QlRecordset*, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::GetDisJointID(QlRecordset*, QlArray<int>&, QlArray<int>&)
{
    return false;
}

}  // namespace Qel
