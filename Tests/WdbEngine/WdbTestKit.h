// What the temporary workspace's tests share: data sources made by the
// manager from the plug-in in the output folder, and small geometries.
#pragma once

#include "Engine/QlDataSource.h"
#include "Engine/QlDataSourceManager.h"
#include "Engine/QlDatasetVector.h"
#include "Engine/QlQueryDef.h"
#include "Engine/QlRecordset.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace WdbTest {

using namespace Qel;

struct DataSourceDeleter {
    void operator()(QlDataSource* ds) const { delete ds; }
};
using DataSourcePtr = std::unique_ptr<QlDataSource, DataSourceDeleter>;

// A created scratch workspace of the plug-in.
inline DataSourcePtr NewWorkspace()
{
    DataSourcePtr ds(QlDataSourceManager::CreateDataSource(QlEngineTypes::Wdb));
    if (ds && !ds->Create())
        ds.reset();
    return ds;
}

inline QlDatasetVector* NewDataset(QlDataSource& ds, const char* name, QlDataset::DatasetType type)
{
    QlDatasetVectorInfo info;
    info.m_strName = name;
    info.m_nType = type;
    return ds.CreateDatasetVector(info);
}

// The square of side size at (x, y).
inline QlGeoRegion Square(double x, double y, double size = 1)
{
    QlGeoRegion region;
    region.Make(QlRect2D(x, y + size, x + size, y), 1);
    return region;
}

inline QlGeoLine Segment(double x1, double y1, double x2, double y2)
{
    QlGeoLine line;
    line.Make(QlPoint2D(x1, y1), QlPoint2D(x2, y2));
    return line;
}

inline QlGeoPoint Point(double x, double y)
{
    QlGeoPoint point;
    point.Make(x, y);
    return point;
}

inline QlQueryDef Filter(const char* filter, int options = QlQueryDef::Geometry | QlQueryDef::Attribute)
{
    QlQueryDef q;
    q.m_strFilter = filter;
    q.m_nOptions = QlQueryDef::QueryOption(options);
    return q;
}

// The identifiers of a recordset from its first record.
inline std::vector<int> IDs(QlRecordset& rs)
{
    std::vector<int> ids;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
        ids.push_back(rs.GetID());
    return ids;
}

// A record added with the geometry and values of named fields; its id.
inline int Add(QlRecordset& rs, QlGeometry* geometry, std::vector<std::pair<const char*, QlVariant>> values = {})
{
    const int id = rs.AddNew(geometry, 0);
    for (auto& v : values)
        rs.SetFieldValue(QlString(v.first), v.second);
    return rs.Update() == id ? id : -1;
}

inline QlVariant Value(QlRecordset& rs, const char* field)
{
    QlVariant v;
    rs.GetFieldValue(QlString(field), v);
    return v;
}

}  // namespace WdbTest
