// The cells of the spatial query's dispatch tables: for a predicate and the
// kinds of its two inputs, what runs and what the predicate answers.
#pragma once

#include <cstdint>

#include "Topology/QlTopoSpatialQuery.h"

namespace Qel {

struct QlSpatialQueryCell {
    enum Action : uint8_t {
        Nothing,        // no call; the answer is whether ids holds an element
        Refuse,         // log `refusal` at level 400, answer false
        Call,           // the topology predicate (search object first)
        IdenticalLines, // LineIdenticalLines / LinesIdenticalLines with kind 1
        Intersects,     // the intersects predicate of the same form
        ScanP1,         // the point scans of a point search object
        ScanP2,
        ScanP3,
        ScanT1,
        ScanT2,
        Touches,     // the touches predicate of the same form
        Disjoint,    // the disjoint predicate of the same form
        EveryRecord, // the identifier of every searched record
        Decline,     // no call, no log record; the answer is false
        LoopA,       // the record loops of the nine-intersection cells
        LoopB,
        LoopC,
        LoopD,
        LoopE,
        LoopF,
        LoopG,
        LoopH,
        LoopI,
        LoopJ,
        LoopK
    };
    enum Answer : uint8_t {
        Size,  // whether ids holds an element afterwards
        Its    // the answer of what ran
    };
    using GeometryCall = unsigned char (QlTopoSpatialQuery::*)(QlGeometry*, QlRecordset*, QlArray<int>&);
    using RecordsetCall = unsigned char (QlTopoSpatialQuery::*)(QlRecordset*, QlRecordset*, QlArray<int>&);

    Action action;
    Answer answer;
    int refusal;
    GeometryCall geometryCall;
    RecordsetCall recordsetCall;
};

// Column of a geometry-form table: point, line, network, region, texts,
// any other dataset type.
inline int GeometryColumn(int kind)
{
    switch (kind) {
    case 1: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 7: return 4;
    default: return 5;
    }
}

// Row or column of a recordset-form table: point, line, network, region,
// any other dataset type (texts among them).
inline int RecordsetIndex(int kind)
{
    switch (kind) {
    case 1: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    default: return 4;
    }
}

}  // namespace Qel
