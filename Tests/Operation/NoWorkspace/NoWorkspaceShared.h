// What the two programs without a usable temporary workspace share: a
// file database with lines, and the buffer's own log records.
#pragma once

#include <vector>

#include "Operation/QlBuffer.h"
#include "Topology/TopoTestKit.h"

namespace NoWorkspaceKit {

using namespace Qel;
using namespace TopoTestKit;

// Three lines of lengths 10, 20 and 30 in a dataset of the store.
inline QlDatasetVector* Lines(Store& store)
{
    QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
    if (!lines)
        return nullptr;
    Shapes shapes;
    for (int i = 0; i < 3; ++i)
        shapes.push_back(Line({{0, 10.0 * i}, {10.0 * (i + 1), 10.0 * i}}));
    Write(*lines, shapes);
    return lines;
}

inline QlBuffer::QlBufferParam Param(bool unite, int type = 0)
{
    QlBuffer::QlBufferParam p;
    p.dRadius = 1;
    p.dLeftRadius = 1;
    p.dRightRadius = 2;
    p.nBufferType = type;
    p.bUnion = unite;
    return p;
}

// The ids of the records the buffer code logged.
inline std::vector<unsigned> BufferRecords(const std::vector<QlLogItem>& log)
{
    std::vector<unsigned> ids;
    for (const QlLogItem& item : log)
        if (item.m_strCodeFile.Find("Src/Operation/") == 0)
            ids.push_back(item.m_nResID);
    return ids;
}

}  // namespace NoWorkspaceKit
