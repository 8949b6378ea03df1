// What the tests of the rule checker's preprocessing share: geometries as
// point lists with part sizes, read back by identifier, and layers on the
// memory engine.
#pragma once

#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "Geometry/QlGeoRegion.h"

#include "MemoryDataSource.h"
#include "TopoRulesCheckAccess.h"
#include "TopoTestKit.h"

#include <map>
#include <ostream>
#include <vector>

namespace TopoIniTestKit {

using namespace TopoTestKit;

using Points = std::vector<QlPoint2D>;
using RulesAccess = QlTopoRulesCheckTestAccess;

// A stored geometry as its points and part sizes.
struct IniShape {
    Points points;
    std::vector<int> counts;
    bool operator==(const IniShape& o) const { return points == o.points && counts == o.counts; }
};

inline std::ostream& operator<<(std::ostream& os, const IniShape& s)
{
    for (size_t i = 0, part = 0, left = s.counts.empty() ? 0 : size_t(s.counts[0]); i < s.points.size(); ++i) {
        if (left == 0 && part + 1 < s.counts.size()) {
            os << " |";
            left = size_t(s.counts[++part]);
        }
        os << " (" << s.points[i].x << "," << s.points[i].y << ")";
        --left;
    }
    return os;
}

inline IniShape ShapeOf(const QlGeometry* geometry)
{
    IniShape shape;
    if (auto* parts = dynamic_cast<const QlGeoParts*>(geometry)) {
        shape.points.assign(parts->GetPoints(0), parts->GetPoints(0) + parts->GetPointCount());
        shape.counts.assign(parts->GetPolyCounts(), parts->GetPolyCounts() + parts->GetSubCount());
    } else if (auto* point = dynamic_cast<const QlGeoPoint*>(geometry)) {
        shape.points.push_back(point->GetPoint());
        shape.counts.push_back(1);
    }
    return shape;
}

// Every record's geometry, by identifier.
inline std::map<int, IniShape> ReadShapes(QlDatasetVector& dataset)
{
    std::map<int, IniShape> shapes;
    QlRecordset* rs = dataset.Query(QlQueryDef());
    if (!rs)
        return shapes;
    QlGeometry* geometry = nullptr;
    for (rs->MoveFirst(); !rs->IsEOF(); rs->MoveNext())
        if (rs->GetGeometry(geometry))
            shapes[rs->GetID()] = ShapeOf(geometry);
    delete geometry;
    dataset.ReleaseRecordset(rs);
    return shapes;
}

inline std::unique_ptr<QlGeometry> MultiLine(const std::vector<Points>& parts)
{
    Points points;
    std::vector<int> counts;
    for (const auto& part : parts) {
        points.insert(points.end(), part.begin(), part.end());
        counts.push_back(int(part.size()));
    }
    auto line = std::make_unique<QlGeoLine>();
    line->Make(points.data(), counts.data(), int(counts.size()));
    return line;
}

// A region of closed rings given as they are stored.
inline std::unique_ptr<QlGeometry> Rings(const std::vector<Points>& rings)
{
    Points points;
    std::vector<int> counts;
    for (const auto& ring : rings) {
        points.insert(points.end(), ring.begin(), ring.end());
        counts.push_back(int(ring.size()));
    }
    auto region = std::make_unique<QlGeoRegion>();
    region->Make(points.data(), counts.data(), int(counts.size()));
    return region;
}

inline IniShape Expect(const std::vector<Points>& parts)
{
    IniShape shape;
    for (const auto& part : parts) {
        shape.points.insert(shape.points.end(), part.begin(), part.end());
        shape.counts.push_back(int(part.size()));
    }
    return shape;
}

struct MemoryLayers {
    MemoryEngine::MemoryDataSource source;
    MemoryEngine::MemoryDataset* Add(const char* name, QlDataset::DatasetType type, const Shapes& shapes)
    {
        MemoryEngine::MemoryDataset* dataset = source.CreateMemoryDataset(QlString(name), type);
        if (!dataset)
            return nullptr;
        dataset->Open();
        for (const auto& shape : shapes)
            dataset->AddRecord(shape.get());
        dataset->ComputeBounds();
        return dataset;
    }
    MemoryLayers() { source.Create(); }
};


}  // namespace TopoIniTestKit
