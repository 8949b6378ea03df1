// A memory dataset that shows what the vector base does behind its public
// operations: the strategy a spatial query chose, the order recordsets are
// released in, the edit histories it keeps, the grid operations, and when it
// is destroyed.
#pragma once

#include "Engine/QlDataHistory.h"
#include "VectorTestKit.h"

#include <vector>

namespace VectorTest {

class ProbeDataset : public MemoryDataset {
public:
    // A closed line dataset of the data source that the test owns.
    ProbeDataset(MemoryDataSource* source, QlDataset::DatasetType type = QlDataset::Line, int id = 12,
                 bool* destroyed = nullptr)
        : MemoryDataset(source, Info(type), id), m_destroyed(destroyed)
    {
    }
    ~ProbeDataset() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    using MemoryDataset::GetGridBounds;
    using MemoryDataset::GridMaybeSort;

    // The strategies answer as a test sets them and say that they ran.
    unsigned char LibTileSpatialQuery(QlGeometry*, QlArray<int>& ids, QlMaybeItems&, QlArray<int>&,
                                      SpatialQueryOption, double) override
    {
        return Strategy(IndexLibTile, ids);
    }
    unsigned char RTreeSpatialQuery(QlGeometry*, QlArray<int>& ids, QlMaybeItems&, QlArray<int>&,
                                    SpatialQueryOption, double) override
    {
        return Strategy(IndexRTree, ids);
    }
    unsigned char DynamicSpatialQuery(QlGeometry*, QlArray<int>& ids, QlMaybeItems&, QlArray<int>&,
                                      SpatialQueryOption, double) override
    {
        return Strategy(IndexDynamicGrid, ids);
    }

    using MemoryDataset::ReleaseRecordset;
    unsigned char ReleaseRecordset(int index) override
    {
        released.push_back(index);
        return MemoryDataset::ReleaseRecordset(index);
    }

    // -1: the history has no entry; else whether its entry is active.
    int HistoryState(QlDataHistory* history) const
    {
        for (const HistoryEntry& entry : m_histories)
            if (entry.history == history)
                return entry.active;
        return -1;
    }
    int HistoryCount() const { return m_histories.GetSize(); }

    std::vector<IndexType> strategies;
    unsigned char strategyResult = 1;
    std::vector<int> released;

private:
    static QlDatasetVectorInfo Info(QlDataset::DatasetType type)
    {
        QlDatasetVectorInfo info;
        info.m_strName = "Probe";
        info.m_nType = type;
        return info;
    }
    unsigned char Strategy(IndexType kind, QlArray<int>& ids)
    {
        strategies.push_back(kind);
        ids.Add(int(kind));
        return strategyResult;
    }

    bool* m_destroyed;
};

}  // namespace VectorTest
