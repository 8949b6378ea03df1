// What the tests of the vector bases share: a memory data source with a
// log opened per test, and small geometries.
#pragma once

#include "Geometry/GeometryTestBytes.h"
#include "Geometry/GeometryTestLog.h"
#include "Geometry/QlGeoLine.h"
#include "Geometry/QlGeoPoint.h"
#include "MemoryDataSource.h"
#include "MemoryRecordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace VectorTest {

using namespace Qel;
using MemoryEngine::MemoryDataset;
using MemoryEngine::MemoryDataSource;

inline QlGeoPoint Point(double x, double y)
{
    QlGeoPoint point;
    point.Make(x, y);
    return point;
}

inline QlGeoLine Line(std::vector<QlPoint2D> points)
{
    QlGeoLine line;
    line.Make(points.data(), static_cast<int>(points.size()));
    return line;
}

// The binary record, to compare two geometries.
inline GeometryTest::Bytes Bytes(const QlGeometry& geometry)
{
    return GeometryTest::Record(geometry, QlDataCodec::encRaw, true);
}

class VectorFixture : public GeometryTest::LoggedTest {
protected:
    void SetUp() override
    {
        GeometryTest::LoggedTest::SetUp();
        ASSERT_TRUE(source.Open());
    }

    // An open memory dataset.
    MemoryDataset* Dataset(const char* name, QlDataset::DatasetType type)
    {
        MemoryDataset* dataset = source.CreateMemoryDataset(name, type);
        EXPECT_NE(dataset, nullptr);
        if (dataset) {
            EXPECT_TRUE(dataset->Open());
        }
        return dataset;
    }

    // Whether the id was logged since the test began, at that level.
    static bool Logged(int id, QlLogFile::LogLevelType level = QlLogFile::LogError)
    {
        for (const QlLogItem& item : Records())
            if (item.m_nResID == id && item.m_level == level)
                return true;
        return false;
    }

    // The ids logged by the class of source path since the last call, in
    // the order they were logged (the memory log answers the newest first).
    static std::vector<int> TakeInOrder(const char* path)
    {
        std::vector<int> ids = TakeIdsFrom(path);
        std::reverse(ids.begin(), ids.end());
        return ids;
    }

    MemoryDataSource source;
};

}  // namespace VectorTest
