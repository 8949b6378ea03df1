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

unsigned char QlTopoRulesCheck::TopoIniNodeSnap(QlArray<QlTopoDTPricision>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoIniVertexSnapVertex(QlArray<QlDatasetVector*>, QlArray<int>)
{
    return false;
}

unsigned char QlTopoRulesCheck::GetSnapPnt(QlRect2D&, QlArray<QlRecordset*>&, QlArray<QlTopoGridUnitNodesEx*>&,
                                           QlArray<QlPoint2D>&, QlArray<int*>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::TopoIniVertexSnapSegment(QlArray<QlDatasetVector*>, QlArray<int>)
{
    return false;
}

unsigned char QlTopoRulesCheck::GetSnapSegment(QlRect2D&, QlArray<QlRecordset*>&, QlArray<QlTopoGridUnitNodesEx*>&,
                                               QlArray<QlPoint2D>&, QlArray<int*>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::PointCoverPoint(QlArray<QlPoint2D>&, QlArray<QlPoint2D>&, QlRect2D&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::ContainPiont(QlDatasetVector*, QlDatasetVector*)
{
    return false;
}

unsigned char QlTopoRulesCheck::LineBeCoverByLine(QlDatasetVector*, QlDatasetVector*, unsigned char)
{
    return false;
}

unsigned char QlTopoRulesCheck::NotOverlap(QlDatasetVector*, unsigned char)
{
    return false;
}

unsigned char QlTopoRulesCheck::NotIntersect(QlDatasetVector*, unsigned char)
{
    return false;
}

unsigned char QlTopoRulesCheck::MarkUpCommonLine(QlRect2D&, QlRecordset*, QlArray<int*>&, QlArray<int>&,
                                                 QlArray<int>&, unsigned char)
{
    return false;
}

unsigned char QlTopoRulesCheck::CheckOverlap(QlDatasetVector*, QlArray<int*>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::RegionsOverlap(QlDatasetVector*)
{
    return false;
}

unsigned char QlTopoRulesCheck::RegionsOverlap(QlDatasetVector*, QlDatasetVector*)
{
    return false;
}

unsigned char QlTopoRulesCheck::PickUpGaps(QlDatasetVector*, QlArray<int*>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::RegionGaps(QlDatasetVector*)
{
    return false;
}

unsigned char QlTopoRulesCheck::PickUpBoundary(QlDatasetVector*, QlArray<int*>&, QlArray<int>&)
{
    return false;
}

unsigned char QlTopoRulesCheck::GetDisJointID(QlRecordset*, QlArray<int>&, QlArray<int>&)
{
    return false;
}

}  // namespace Qel
