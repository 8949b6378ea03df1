// A memory dataset that keeps the R-tree records in a map, counts the reads
// of each, and can be told to refuse stores.
#pragma once

#include "Base/QlMemoryStream.h"
#include "Engine/QlDBRTreeNodeItems.h"
#include "MemoryDataSource.h"
#include "MemoryDataset.h"

#include <map>
#include <vector>

namespace VectorTest {

using Bytes = std::vector<unsigned char>;

// Stands in for a stored vector dataset, so tree code can save and load leaf records without a
// file. The public members are the controls and the evidence a test reads afterwards.
class RTreeTestDataset : public MemoryEngine::MemoryDataset {
public:
    RTreeTestDataset(MemoryEngine::MemoryDataSource* source, Qel::QlDataset::DatasetType type)
        : MemoryDataset(source, Info(type), 7)
    {
    }

    int LoadRTreeLeaf(int leaf, Qel::QlStream& stream) override
    {
        // Counted before the lookup, so a request for an absent or empty leaf raises the count
        // too, although it returns 0.
        ++reads[leaf];
        auto found = records.find(leaf);
        if (found == records.end() || found->second.empty())
            return 0;
        stream.Save(found->second.data(), unsigned(found->second.size()));
        return int(found->second.size());
    }
    unsigned char StoreRTreeLeaf(int leaf, Qel::QlStream& stream) override
    {
        // A refused store returns before order and records change, so a test can still see the
        // previous record.
        if (failStore)
            return 0;
        // The written bytes can be reached through a memory stream alone; another kind of stream
        // is refused with 0.
        Qel::QlMemoryStream* memory = dynamic_cast<Qel::QlMemoryStream*>(&stream);
        if (!memory || !memory->GetData())
            return 0;
        order.push_back(leaf);
        // The position after writing serves as the record's length, and assign replaces an earlier
        // record of the same leaf.
        records[leaf].assign(memory->GetData(), memory->GetData() + memory->GetPosition());
        return 1;
    }

    // The items of a stored leaf record.
    Qel::QlArray<Qel::QlDBRTreeNodeItem> Items(int leaf) const
    {
        Qel::QlDBRTreeNodeItems items;
        auto found = records.find(leaf);
        if (found != records.end()) {
            // Open is given a mutable pointer, which a const map entry can't supply, hence the
            // local copy.
            Bytes bytes = found->second;
            Qel::QlMemoryStream stream;
            if (!bytes.empty() && stream.Open(Qel::QlStreamLoad, unsigned(bytes.size()), bytes.data()))
                items.Load(stream);
        }
        return items.m_items;
    }

    std::map<int, Bytes> records;
    std::map<int, int> reads;
    std::vector<int> order;
    bool failStore = false;

private:
    static Qel::QlDatasetVectorInfo Info(Qel::QlDataset::DatasetType type)
    {
        Qel::QlDatasetVectorInfo info;
        info.m_strName = "Tree";
        info.m_nType = type;
        return info;
    }
};

// The bytes a store wrote into a fresh memory stream.
template <class Writer>
Bytes Written(Writer write)
{
    Qel::QlMemoryStream stream;
    stream.Open(Qel::QlStreamStore, 64);
    write(stream);
    return Bytes(stream.GetData(), stream.GetData() + stream.GetPosition());
}

}  // namespace VectorTest
