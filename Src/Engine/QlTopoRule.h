// QlTopoRule: one topology rule of a topology dataset, and the rule kinds.
//
// A rule relates one member dataset to itself (the same pointer twice) or
// two member datasets; the datasets are not owned. The topology analyses
// give each kind its check; the topology dataset tests only the dataset
// types a kind accepts.
#pragma once

#include <cstdint>

namespace Qel {

class QlDatasetVector;

// The rule kinds, stored by the providers as integers.
enum QlTopoRuleMode : int32_t {
    TopoRegionOverlap = 0,
    TopoRegionGaps = 1,
    TopoRegionNotCovered = 2,
    TopoRegionNotCoveredEach = 3,
    TopoRegionNotContained = 4,
    TopoRegionNotContainPoint = 5,
    TopoLineOverlap = 6,
    TopoLineOverlapSelf = 7,
    TopoLineIntersect = 8,
    TopoLineIntersectSelf = 9,
    TopoLineIntersectOrTouch = 10,
    TopoLineDangleNode = 11,
    TopoLinePseudoNode = 12,
    TopoLineEndPointNotCovered = 13,
    TopoPointNotContained = 14,
    TopoPointNotCoveredByEndPoint = 15,
    TopoBoundaryNotCovered = 16,
    TopoMultiPart = 17
};

struct QlTopoRule {
    // GetID() of the topology dataset that made the rule.
    int32_t topoID;
    QlDatasetVector* firstDataset;
    QlDatasetVector* secondDataset;
    QlTopoRuleMode mode;
};

}  // namespace Qel
