// The clip by a region where no provider of engine type 30 is loaded: it
// answers false after the result's new fields were made, and appends
// nothing.
#include <gtest/gtest.h>

#include "Operation/QlOverlayAnalyst.h"
#include "Topology/TopoTestKit.h"

using namespace Qel;
using namespace TopoTestKit;

TEST(OverlayAnalystNoWorkspace, ClipFailsAfterTheNewFields)
{
    Store store(Provider::FileDatabase);
    ASSERT_TRUE(store.Get()) << "the file database is not loaded";
    QlDatasetVector* lines = store.NewDataset("Lines", QlDataset::Line);
    QlDatasetVector* result = store.NewDataset("Result", QlDataset::Line);
    ASSERT_TRUE(lines && result);
    lines->CreateField("NAME", QlFieldInfo::Text, 16, 0);
    Shapes shapes;
    shapes.push_back(Line({{1, 1}, {2, 2}}));
    Write(*lines, shapes);
    lines->ComputeBounds();
    auto region = Square(0, 0, 4);
    QlOverlayAnalyst analyst;
    EXPECT_FALSE(analyst.ClipDatasets(lines, static_cast<QlGeoRegion*>(region.get()), result));
    QlFieldInfo field;
    EXPECT_TRUE(result->GetFieldInfo(QlString("NAME"), field));
    EXPECT_TRUE(ReadIDs(*result).empty());
}
