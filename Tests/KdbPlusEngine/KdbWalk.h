// Every dataset of an open file database opened and read as an application
// would: a query over all records and one over the dataset's bounds, every
// record's identifier, geometry and fields, the cursor moved to the end and
// back. Shared by the tests of damaged files and the database fuzz target.
#pragma once

#include "Base/QlLogFile.h"
#include "Engine/QlDatasetRaster.h"
#include "Engine/QlQueryDef.h"
#include "Geometry/QlGeometry.h"
#include "KdbPlusEngine/QlKdbPlusDataSource.h"
#include "KdbPlusEngine/QlKdbPlusDatasetVector.h"
#include "KdbPlusEngine/QlKdbPlusRecordset.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KdbTest {

// The ids of the error records of the memory log, in the order it gives them.
inline std::vector<int> ErrorIds()
{
    using namespace Qel;
    QlLogQueryDef def;
    def.m_nKind = QlLogQueryDef::ByLevel;
    def.m_strOperator = ">=";
    def.m_level = QlLogFile::LogError;
    QlArray<QlLogItem> items;
    QlLogFile::GetInstance(true).Query(def, items);
    std::vector<int> ids;
    for (int i = 0; i < items.GetSize(); ++i)
        ids.push_back(items[i].m_nResID);
    return ids;
}

struct WalkResult {
    std::vector<std::string> opened;   // the datasets that opened, sub-datasets as "N/N_Node"
    std::vector<std::string> refused;  // the ones that did not
    long long records = 0;             // records walked
    long long geometries = 0;          // geometries read
    long long unread = 0;              // records of a dataset with geometry whose geometry did not read
};

inline void WalkRecords(Qel::QlRecordset* rs, bool geometry, WalkResult& result)
{
    using namespace Qel;
    if (!rs)
        return;
    const int fields = rs->GetFieldCount();
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ++result.records;
        rs->GetID();
        QlGeometry* g = nullptr;
        if (rs->GetGeometry(g) && g)
            ++result.geometries;
        else if (geometry)
            ++result.unread;
        delete g;
        for (int j = 0; j < fields; ++j) {
            QlVariant v;
            rs->GetFieldValue(j, v);
        }
    }
    if (rs->MoveLast())
        rs->MovePrev();
    rs->GetRecordCount();
}

// Called before each dataset is opened and after each refusal.
struct WalkHooks {
    std::function<void()> beforeOpen;
    std::function<void(const std::string&)> refused;
};

inline bool OpenDataset(Qel::QlDataset& dataset, const std::string& name, WalkResult& result, const WalkHooks& hooks)
{
    if (hooks.beforeOpen)
        hooks.beforeOpen();
    if (dataset.Open()) {
        result.opened.push_back(name);
        return true;
    }
    result.refused.push_back(name);
    if (hooks.refused)
        hooks.refused(name);
    return false;
}

inline void WalkVector(Qel::QlKdbPlusDatasetVector& dataset, const std::string& name, WalkResult& result,
                       const WalkHooks& hooks)
{
    using namespace Qel;
    if (!OpenDataset(dataset, name, result, hooks))
        return;
    QlQueryDef all;
    all.m_nQueryType = QlQueryDef::General;
    all.m_nOptions = QlQueryDef::QueryOption(dataset.HasGeometry() ? QlQueryDef::Geometry | QlQueryDef::Attribute
                                                                   : QlQueryDef::Attribute);
    QlRecordset* rs = dataset.Query(all);
    WalkRecords(rs, dataset.HasGeometry() != 0, result);
    if (rs)
        dataset.ReleaseRecordset(rs);
    if (dataset.HasGeometry()) {
        rs = dataset.QueryWithBounds(dataset.GetBounds(), QlQueryDef::Geometry | QlQueryDef::Attribute, 0);
        WalkRecords(rs, dataset.HasGeometry() != 0, result);
        if (rs)
            dataset.ReleaseRecordset(rs);
    }
    QlFieldInfos infos;
    dataset.GetFieldInfos(infos, 0);
}

// Walks every dataset of source, which is open.
inline WalkResult WalkDatabase(Qel::QlKdbPlusDataSource& source, const WalkHooks& hooks = {})
{
    using namespace Qel;
    WalkResult result;
    for (int i = 0; i < source.GetDatasetCount(); ++i) {
        QlDataset* dataset = source.GetDataset(i);
        const std::string name = dataset->GetName().Cstr();
        if (!dataset->IsVector()) {
            OpenDataset(*dataset, name, result, hooks);
            dataset->Close();
            continue;
        }
        auto* vector = static_cast<QlKdbPlusDatasetVector*>(dataset);
        WalkVector(*vector, name, result, hooks);
        if (QlKdbPlusDatasetVector* node = vector->GetNodeDataset())
            WalkVector(*node, name + "/" + node->GetName().Cstr(), result, hooks);
        vector->Close();
    }
    return result;
}

}  // namespace KdbTest
