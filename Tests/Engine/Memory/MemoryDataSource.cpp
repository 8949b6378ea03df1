/*
 * Implements a data source whose vector and raster datasets are plain objects held in one list,
 * m_datasets, which owns them. The create methods refuse an empty or used name, number the new
 * dataset from a shared counter and add it to the list, where lookups by name find it. A network
 * or TIN2 dataset brings a second, linked dataset that is created, closed and deleted along with
 * it. Close empties the list, and the destructor relies on it for clean-up.
 */
#include "MemoryDataSource.h"

namespace MemoryEngine {

MemoryDataSource::MemoryDataSource()
{
    m_connection.m_nEngineType = QlEngineTypes::Memory;
}

MemoryDataSource::~MemoryDataSource()
{
    // During destruction this call reaches this class's own Close, even if a derived class
    // overrides it. After an earlier Close the list is empty and the loops do nothing.
    Close();
}

MemoryDataset* MemoryDataSource::GetMemoryDataset(const QlString& name) const
{
    // The cast also turns a raster dataset of that name into null.
    return dynamic_cast<MemoryDataset*>(GetDataset(name));
}

MemoryDataset* MemoryDataSource::CreateMemoryDataset(const QlString& name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = type;
    // CreateDatasetVector returns either null or a MemoryDataset, so the unchecked cast holds, and
    // null passes through.
    return static_cast<MemoryDataset*>(CreateDatasetVector(info));
}

unsigned char MemoryDataSource::Create()
{
    m_bOpen = 1;
    return 1;
}

unsigned char MemoryDataSource::Open()
{
    if (m_bFailOpen)
        return 0;
    m_bOpen = 1;
    return 1;
}

void MemoryDataSource::Close()
{
    // Datasets first, while the sub-datasets they refer to still exist.
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        m_datasets[i]->Close();
    for (int i = 0; i < m_datasets.GetSize(); ++i)
        delete m_datasets[i];
    // The pointers are dangling after the loop above and must not be met by a second Close.
    m_datasets.RemoveAll();
    m_bOpen = 0;
}

unsigned char MemoryDataSource::SaveInfo()
{
    m_bModified = 0;
    return 1;
}

unsigned char MemoryDataSource::DeleteDataset(const QlString& name)
{
    QlDataset* found = GetDataset(name);
    auto* dataset = dynamic_cast<MemoryDataset*>(found);
    // A node or vertex dataset goes with its network or TIN2 dataset.
    if (!found || (dataset && dataset->GetParentDataset()))
        return 0;
    QlDatasetVector* nodes = dataset ? dataset->GetSubDatasets()[0] : nullptr;
    // Closing a network or TIN2 dataset also closes its sub-dataset, so this must come before
    // either is deleted.
    found->Close();
    // Runs backwards so that RemoveAt does not shift entries still to be visited. With a network
    // at 0 and its nodes at 1, the nodes go first, then the network.
    for (int i = m_datasets.GetSize() - 1; i >= 0; --i)
        if (m_datasets[i] == found || (nodes && m_datasets[i] == nodes)) {
            delete m_datasets[i];
            m_datasets.RemoveAt(i);
        }
    return 1;
}

QlDatasetVector* MemoryDataSource::CreateDatasetVector(const QlDatasetVectorInfo& info)
{
    if (info.m_strName.IsEmpty() || GetDataset(info.m_strName))
        return nullptr;
    // A network takes one identifier and its node dataset the next, for example 3 and 4.
    auto* dataset = new MemoryDataset(this, info, m_nNextDatasetID++);
    m_datasets.Add(dataset);
    if (info.m_nType == QlDataset::Network || info.m_nType == QlDataset::TIN2) {
        const bool network = info.m_nType == QlDataset::Network;
        QlDatasetVectorInfo nodeInfo;
        nodeInfo.m_strName = info.m_strName + (network ? "_Node" : "_TINVertex");
        nodeInfo.m_nType = network ? QlDataset::Point : QlDataset::PointGL;
        nodeInfo.m_nOptions = info.m_nOptions;
        nodeInfo.m_bounds = info.m_bounds;
        auto* nodes = new MemoryDataset(this, nodeInfo, m_nNextDatasetID++);
        // The parent link is what makes DeleteDataset refuse this dataset on its own. The
        // sub-dataset entry below lets the parent open, close and delete it.
        nodes->SetParentDataset(dataset);
        m_datasets.Add(nodes);
        dataset->AddSubDataset(nodes);
    }
    return dataset;
}

QlDatasetRaster* MemoryDataSource::CreateDatasetRaster(const QlDatasetRasterInfo& info)
{
    if (info.m_strName.IsEmpty() || GetDataset(info.m_strName))
        return nullptr;
    auto* dataset = new MemoryDatasetRaster(this, info, m_nNextDatasetID++);
    // The raster joins the list only after Create succeeds. A refused one is still owned here and
    // must be deleted, and its identifier is not used again.
    if (!dataset->Create()) {
        delete dataset;
        return nullptr;
    }
    m_datasets.Add(dataset);
    return dataset;
}

}  // namespace MemoryEngine
