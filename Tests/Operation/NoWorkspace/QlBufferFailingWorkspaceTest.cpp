// The dataset buffers beside a provider of engine type 30 whose data
// sources cannot be created: the buffers of one region per record go
// straight into the caller's datasets, outlines included, after a record;
// the side-different buffer, which needs the workspace, answers false.
#include <gtest/gtest.h>

#include "NoWorkspaceShared.h"

using namespace NoWorkspaceKit;

TEST(QlBufferFailingWorkspace, PerRecordBuffersWriteStraightIn)
{
    Store store(Provider::FileDatabase);
    ASSERT_TRUE(store.Get()) << "the file database is not loaded";
    QlDatasetVector* lines = Lines(store);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    QlDatasetVector* outlines = store.NewDataset("Outlines", QlDataset::Line);
    ASSERT_TRUE(lines && regions && outlines);
    unsigned char ok = 0;
    std::vector<QlLogItem> log =
        Logged([&] { ok = QlBuffer::CreateBuffer(lines, Param(false), regions, outlines); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(BufferRecords(log), std::vector<unsigned>{21004u});
    EXPECT_EQ(ReadIDs(*regions).size(), 3u);
    EXPECT_GT(ReadIDs(*outlines).size(), 0u);
    EXPECT_TRUE(regions->IsOpen());

    QlDatasetVector* sides = store.NewDataset("Sides", QlDataset::Region);
    ASSERT_TRUE(sides);
    log = Logged([&] { ok = QlBuffer::CreateBuffer(lines, Param(false, 3), sides, nullptr); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(BufferRecords(log), std::vector<unsigned>{21004u});
    EXPECT_TRUE(ReadIDs(*sides).empty());
}
