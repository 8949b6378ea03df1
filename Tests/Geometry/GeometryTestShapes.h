// The parametric shapes in the tests: the records a shape's source file
// logged, its polyline as a plain vector, and XML texts looked into (the
// record bodies are those of GeometryTestBytes.h).
#pragma once

#include "Geometry/QlGeometry.h"
#include "GeometryTestBytes.h"
#include "GeometryTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace GeometryTest {

using namespace Qel;

class ShapeTest : public LoggedTest {
protected:
    // The ids logged since the last call, oldest first, each checked to come
    // at level 400 from the file named (such as "Src/Geometry/QlGeoArc").
    std::vector<int> TakeIds(const char* file)
    {
        std::vector<int> ids;
        for (const QlLogItem& item : Records()) {
            EXPECT_EQ(std::string(item.m_strCodeFile.Cstr()).rfind(file, 0), 0u) << item.m_strCodeFile.Cstr();
            EXPECT_EQ(item.m_level, QlLogFile::LogError);
            ids.insert(ids.begin(), static_cast<int>(item.m_nResID));  // the log answers newest first
        }
        ResetLog();
        return ids;
    }

    // Whether a record of the id came from the file.
    static bool Logged(int id, const char* file)
    {
        for (const QlLogItem& item : Records())
            if (item.m_nResID == id && std::string(item.m_strCodeFile.Cstr()).rfind(file, 0) == 0)
                return true;
        return false;
    }

    // Forgets the records taken so far.
    static void ResetLog()
    {
        QlLogFile::GetInstance(true).Close(1);
        EXPECT_TRUE(QlLogFile::GetInstance(true).Open(QlLogFile::Memory));
        QlLogFile::GetInstance(true).SetFilterRepeat(0);
    }
};

// The one part GetSpatialData hands out; empty when it answers false.
inline std::vector<QlPoint2D> Polyline(const QlGeometry& g, int segments)
{
    QlAutoPtr<QlPoint2D> points;
    QlAutoPtr<int> counts;
    int parts = 0;
    if (!g.GetSpatialData(points, counts, parts, segments))
        return {};
    EXPECT_EQ(parts, 1);
    return std::vector<QlPoint2D>(points.GetData(), points.GetData() + counts[0]);
}

// The text of the first element of that name anywhere in the document.
inline std::string ElementText(const QlString& xml, const char* name)
{
    const std::string doc = xml.Cstr();
    const std::string open = std::string("<") + name + ">";
    const size_t from = doc.find(open);
    if (from == std::string::npos)
        return "<missing>";
    const size_t start = from + open.size();
    return doc.substr(start, doc.find('<', start) - start);
}

inline void ExpectNear(const QlPoint2D& actual, const QlPoint2D& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

inline void ExpectNear(const QlRect2D& actual, const QlRect2D& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.left, expected.left, tolerance);
    EXPECT_NEAR(actual.top, expected.top, tolerance);
    EXPECT_NEAR(actual.right, expected.right, tolerance);
    EXPECT_NEAR(actual.bottom, expected.bottom, tolerance);
}

}  // namespace GeometryTest
