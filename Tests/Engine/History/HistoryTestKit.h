// What the edit history's tests share: target datasets of the providers
// under test, edits through the generic interfaces and snapshots of a
// dataset's whole state taken through them.
#pragma once

#include "Base/QlFile.h"
#include "Base/QlMemoryStream.h"
#include "Engine/QlDataHistory.h"
#include "Engine/QlDataPool.h"
#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlDatasetVectorInfo.h"
#include "Engine/QlFieldInfo.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"
#include "WdbEngine/WdbTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace HistoryTest {

using namespace Qel;

using WdbTest::DataSourcePtr;
using WdbTest::Filter;
// A scratch workspace of the type-30 plug-in in the output folder.
using WdbTest::NewWorkspace;
// The square of side size at (x, y).
using WdbTest::Square;

// A table of the history's store, or null.
inline QlDatasetVector* StoreTable(const QlDataPool& pool, const char* name)
{
    QlDataSource* ds = pool.GetDataSource();
    QlDataset* dataset = ds ? ds->GetDataset(QlString(name)) : nullptr;
    return dataset && dataset->IsVector() ? static_cast<QlDatasetVector*>(dataset) : nullptr;
}

inline QlQueryDef All()
{
    return QlQueryDef();
}

inline QlQueryDef ByIDs(const std::vector<int>& ids)
{
    QlQueryDef q;
    q.m_nQueryType = QlQueryDef::IDs;
    for (int id : ids)
        q.m_ids.Add(id);
    return q;
}

// A recordset handed back to its dataset at the end of the scope.
class Rs {
public:
    Rs(QlDatasetVector* dv, const QlQueryDef& q) : m_dv(dv), m_rs(dv ? dv->Query(q) : nullptr) {}
    Rs(const Rs&) = delete;
    Rs& operator=(const Rs&) = delete;
    ~Rs()
    {
        if (m_rs)
            m_dv->ReleaseRecordset(m_rs);
    }
    QlRecordset* operator->() const { return m_rs; }
    QlRecordset* get() const { return m_rs; }
    explicit operator bool() const { return m_rs != nullptr; }

private:
    QlDatasetVector* m_dv;
    QlRecordset* m_rs;
};

// The target dataset: regions with codec 0, a text and an integer field.
inline QlDatasetVector* MakeTarget(QlDataSource& ds, const char* name)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = QlDataset::Region;
    info.m_nCodecType = QlDataCodec::encRaw;
    QlDatasetVector* dv = ds.CreateDatasetVector(info);
    if (!dv)
        return nullptr;
    if (!dv->CreateField("Name", QlFieldInfo::Text, 40, 0) || !dv->CreateField("Count", QlFieldInfo::Int32, 4, 0))
        return nullptr;
    return dv;
}

// Adds a record; its identifier as Update reports it, or -1.
inline int AddFeature(QlRecordset& rs, QlGeometry& geometry, const std::string& name, int count)
{
    if (rs.AddNew(&geometry, 1) <= 0)
        return -1;
    rs.SetFieldValue(QlString("Name"), QlVariant(QlString(name.c_str())));
    rs.SetFieldValue(QlString("Count"), QlVariant(count));
    return rs.Update();
}

// Feature i is the unit square at (2i, 0) named "F<i>" counting i.
inline std::vector<int> Fill(QlDatasetVector& dv, int count)
{
    std::vector<int> ids;
    Rs rs(&dv, All());
    for (int i = 1; rs && i <= count; ++i) {
        QlGeoRegion sq = Square(2.0 * i, 0);
        ids.push_back(AddFeature(*rs.get(), sq, "F" + std::to_string(i), i));
    }
    return ids;
}

inline std::vector<int> IDsOf(QlDatasetVector& dv, const QlQueryDef& q = All())
{
    std::vector<int> ids;
    Rs rs(&dv, q);
    if (!rs)
        return ids;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        ids.push_back(rs->GetID());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// One record as the generic interfaces show it: its geometry's binary form
// (codec 0, no style) and every attribute value that is not a system
// field, by type and text.
struct Feature {
    int id = 0;
    std::vector<unsigned char> geometry;
    std::vector<std::string> values;
    QlRect2D bounds;

    std::tuple<const std::vector<std::string>&, const std::vector<unsigned char>&> Content() const
    {
        return std::tie(values, geometry);
    }
};

struct Snapshot {
    int objectCount = -1;
    QlRect2D bounds;
    std::vector<Feature> features;  // by content

    // The content of every record, whatever its identifier.
    bool SameContent(const Snapshot& other) const
    {
        if (objectCount != other.objectCount || features.size() != other.features.size())
            return false;
        for (size_t i = 0; i < features.size(); ++i)
            if (features[i].Content() != other.features[i].Content())
                return false;
        return true;
    }
    // The record with that text among its values.
    const Feature* Named(const std::string& name) const
    {
        for (const Feature& f : features)
            if (std::find(f.values.begin(), f.values.end(), "9:" + name) != f.values.end())
                return &f;
        return nullptr;
    }
};

inline std::vector<unsigned char> Binary(const QlGeometry& geometry)
{
    QlMemoryStream stream;
    stream.Open(QlStreamStore, 0);
    if (!geometry.Save(stream, QlDataCodec::encRaw, true) || !stream.GetData())
        return {};
    return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetLength());
}

inline Snapshot Take(QlDatasetVector& dv)
{
    Snapshot shot;
    shot.objectCount = dv.GetObjectCount();
    shot.bounds = dv.GetBounds();
    Rs rs(&dv, All());
    if (!rs)
        return shot;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext()) {
        Feature f;
        f.id = rs->GetID();
        QlGeometry* g = nullptr;
        if (rs->GetGeometry(g) && g) {
            f.geometry = Binary(*g);
            f.bounds = g->GetBounds();
        }
        delete g;
        for (int i = 0; i < rs->GetFieldCount(); ++i) {
            QlFieldInfo field;
            QlVariant v;
            if (!rs->GetFieldInfo(i, field) || field.IsSystemField() || !rs->GetFieldValue(i, v))
                continue;
            f.values.push_back(std::to_string(int(v.GetType())) + ":" + v.ToString().StdString());
        }
        shot.features.push_back(std::move(f));
    }
    std::sort(shot.features.begin(), shot.features.end(),
              [](const Feature& a, const Feature& b) { return a.Content() < b.Content(); });
    return shot;
}

// The dataset's bounds hold every record's geometry.
inline bool BoundsHoldAll(const Snapshot& shot)
{
    const QlRect2D& b = shot.bounds;
    const double left = std::min(b.left, b.right), right = std::max(b.left, b.right);
    const double low = std::min(b.top, b.bottom), high = std::max(b.top, b.bottom);
    for (const Feature& f : shot.features) {
        const QlRect2D& g = f.bounds;
        if (std::min(g.left, g.right) < left || std::max(g.left, g.right) > right ||
            std::min(g.top, g.bottom) < low || std::max(g.top, g.bottom) > high)
            return false;
    }
    return true;
}

// One modification event over the records: each moves up by one and counts
// one more.
inline bool ModifyEvent(QlDataHistory& history, QlDatasetVector& dv, const std::vector<int>& ids, int action = 1)
{
    if (!history.BeginEvent(action, "modify"))
        return false;
    Rs rs(&dv, ByIDs(ids));
    bool ok = rs && history.SetEvtInfo(QlDataHistory::Modified, rs.get());
    for (rs->MoveFirst(); rs && !rs->IsEOF(); rs->MoveNext()) {
        QlGeometry* g = nullptr;
        QlVariant count;
        rs->GetGeometry(g);
        rs->GetFieldValue(QlString("Count"), count);
        if (g) {
            g->Offset(0, 1);
            ok = rs->Edit() && rs->SetGeometry(*g) && rs->SetFieldValue(QlString("Count"), QlVariant(count.ToInt() + 1)) &&
                 rs->Update() > 0 && ok;
        }
        delete g;
    }
    history.EndEvent(true);
    return ok;
}

}  // namespace HistoryTest
