// What the topology validation tests share: a topology dataset that fills
// the provider slots itself, its members, error datasets (with the six
// fields) and dirty-area dataset in one store of the topology test kit, and
// the error records read back.
#pragma once

#include "Base/QlVariant.h"
#include "Engine/QlDatasetTopo.h"
#include "Engine/QlFieldInfo.h"
#include "Geometry/QlGeoRegion.h"
#include "Operation/QlTopoProcess.h"

#include "TopoTestKit.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Qel {

// The saving forms, reached by the tests.
class QlTopoProcessTestAccess {
public:
    static unsigned char Pair(QlRecordset* rs, QlRecordset* rs2, QlArray<int>& ids, QlArray<int>& ids2, int rule,
                              QlDatasetVector* errors)
    {
        return QlTopoProcess::SaveError(rs, rs2, ids, ids2, rule, errors);
    }
    static unsigned char Ids(QlRecordset* rs, QlArray<int>& ids, int rule, QlDatasetVector* errors)
    {
        return QlTopoProcess::SaveError(rs, ids, rule, errors);
    }
    static unsigned char Points(QlRecordset* rs, QlArray<int>& ids, QlArray<QlPoint2D>& points, int rule,
                                QlDatasetVector* errors)
    {
        return QlTopoProcess::SaveError(rs, ids, points, rule, errors);
    }
    static unsigned char Regions(QlRecordset* rs, QlArray<QlGeoRegion*>& regions, int rule, QlDatasetVector* errors)
    {
        return QlTopoProcess::SaveError(rs, regions, rule, errors);
    }
    static unsigned char Lines(QlRecordset* rs, QlArray<QlGeoLine*>& lines, int rule, QlDatasetVector* errors)
    {
        return QlTopoProcess::SaveError(rs, lines, rule, errors);
    }
};

}  // namespace Qel

namespace TopoProcessKit {

using namespace Qel;
using namespace TopoTestKit;

const char* const kErrorFields[] = {"VnObjectID",       "VnObjectID2", "VnDatasetID",
                                    "VnCheckDatasetID", "VnException", "VnRuleType"};

// A topology dataset whose provider slots answer simply; rules and members
// may also be put in without the checks of AddRule.
class TestTopo : public QlDatasetTopo {
public:
    explicit TestTopo(QlDataSource* ds)
    {
        m_pDataSource = ds;
        m_strName = "Topo";
    }
    unsigned char Open() override { return m_bOpen = 1; }
    void Close() override { m_bOpen = 0; }
    QlTime GetDateLastUpdated() override { return QlTime(); }
    QlTime GetDateCreated() override { return QlTime(); }
    QlString GetName() override { return m_strName; }
    unsigned char Rename(const QlString&) override { return 0; }
    int GetOptions() override { return 0; }
    unsigned char SaveInfo() override { return 1; }
    unsigned char RefreshInfo() override { return 1; }
    void SetOptions(int) override {}

    // Point, line, region errors and the dirty area, in that order.
    void SetErrorDatasets(const std::vector<QlDatasetVector*>& datasets)
    {
        m_errorDatasets.RemoveAll();
        for (QlDatasetVector* dataset : datasets)
            m_errorDatasets.Add(dataset);
    }
    void AddRawRule(QlDatasetVector* first, QlDatasetVector* second, int code)
    {
        m_rules.Add(QlTopoRule{GetID(), first, second, QlTopoRuleMode(code)});
    }
    void AddRawMember(QlDatasetVector* dataset, int precision) { m_relations.Add({dataset, precision}); }
};

// One error record read back: its geometry and the six fields (absent when
// null).
struct ErrorRecord {
    std::unique_ptr<QlGeometry> geometry;
    std::map<std::string, std::optional<int>> fields;
    std::optional<int> Field(const char* name) const
    {
        auto it = fields.find(name);
        return it == fields.end() ? std::nullopt : it->second;
    }
};

inline std::optional<int> IntOf(const QlVariant& value)
{
    if (value.GetType() == QlVariant::VarNull)
        return std::nullopt;
    return value.ToInt();
}

inline std::vector<ErrorRecord> ReadErrors(QlDatasetVector& dataset)
{
    std::vector<ErrorRecord> records;
    if (!dataset.IsOpen() && !dataset.Open())
        return records;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return records;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        ErrorRecord record;
        if (rs->GetGeometry(geometry) && geometry)
            record.geometry.reset(QlGeoFactory::CloneGeometry(geometry));
        for (const char* name : kErrorFields) {
            QlVariant value;
            record.fields[name] = rs->GetFieldValue(QlString(name), value) ? IntOf(value) : std::nullopt;
        }
        records.push_back(std::move(record));
    }
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return records;
}

inline double AreaOf(const ErrorRecord& record)
{
    auto* region = dynamic_cast<QlGeoRegion*>(record.geometry.get());
    return region ? std::fabs(region->GetArea()) : 0;
}

// A topology dataset in a store: the error datasets and the dirty-area
// dataset made, members added by Member.
class Scene {
public:
    // The datasets' names start with prefix, so that scenes can share a store.
    explicit Scene(Store& store, std::string namePrefix = "")
        : m_store(store), topo(store.Get()), prefix(std::move(namePrefix))
    {
        pointErrors = ErrorDataset("PointErrors", QlDataset::Point);
        lineErrors = ErrorDataset("LineErrors", QlDataset::Line);
        regionErrors = ErrorDataset("RegionErrors", QlDataset::Region);
        dirty = store.NewDataset((prefix + "DirtyArea").c_str(), QlDataset::Region);
        topo.SetErrorDatasets({pointErrors, lineErrors, regionErrors, dirty});
        topo.SetInterval(1e-6);
    }

    // An error dataset with the six integer fields, but the one left out.
    QlDatasetVector* ErrorDataset(const char* name, QlDataset::DatasetType type, const char* without = "")
    {
        QlDatasetVector* dataset = m_store.NewDataset((prefix + name).c_str(), type);
        if (!dataset) {
            ADD_FAILURE() << "no error dataset " << name;
            return nullptr;
        }
        for (const char* field : kErrorFields) {
            if (std::string(field) != without) {
                EXPECT_TRUE(dataset->CreateField(QlString(field), QlFieldInfo::Int32, 4, 0)) << field;
            }
        }
        return dataset;
    }

    // The dataset of the name given to Member or ErrorDataset.
    QlDatasetVector* Named(const char* name) const
    {
        return dynamic_cast<QlDatasetVector*>(m_store.Get()->GetDataset(QlString((prefix + name).c_str())));
    }

    // A member dataset of the shapes; their ids in ids(name).
    QlDatasetVector* Member(const char* name, QlDataset::DatasetType type, const Shapes& shapes, int precision = 0)
    {
        QlDatasetVector* dataset = m_store.NewDataset((prefix + name).c_str(), type);
        if (!dataset) {
            ADD_FAILURE() << "no member " << name;
            return nullptr;
        }
        ids[name] = Write(*dataset, shapes);
        EXPECT_TRUE(topo.AddDataset(dataset, precision)) << name;
        return dataset;
    }

    // The dirty area set to the rectangle (a further one is united).
    void Dirty(double x0, double y0, double x1, double y1)
    {
        QlGeoRegion region;
        region.Make(QlRect2D(x0, y1, x1, y0), 1);
        EXPECT_TRUE(topo.SaveDirtyRegion(&region));
    }

    bool DirtyCleared()
    {
        std::unique_ptr<QlGeoRegion> area(topo.GetDirtyArea());
        return !area && ReadIDs(*dirty).empty();
    }

    // Every record of the three error datasets, point, line and region.
    size_t ErrorCount()
    {
        return ReadErrors(*pointErrors).size() + ReadErrors(*lineErrors).size() + ReadErrors(*regionErrors).size();
    }

    Store& m_store;
    TestTopo topo;
    QlDatasetVector* pointErrors = nullptr;
    QlDatasetVector* lineErrors = nullptr;
    QlDatasetVector* regionErrors = nullptr;
    QlDatasetVector* dirty = nullptr;
    std::string prefix;
    std::map<std::string, std::vector<int>> ids;
};

// A region of the rings, each given as its corners (closed here).
inline std::unique_ptr<QlGeometry> Rings(const std::vector<std::vector<QlPoint2D>>& rings)
{
    std::vector<QlPoint2D> points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        points.push_back(ring.front());
        counts.push_back(int(ring.size()) + 1);
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

inline std::vector<QlPoint2D> Box(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline Shapes List(std::vector<std::unique_ptr<QlGeometry>> shapes) { return shapes; }

template <class... T>
Shapes Of(T&&... shapes)
{
    Shapes out;
    (out.push_back(std::forward<T>(shapes)), ...);
    return out;
}

}  // namespace TopoProcessKit
