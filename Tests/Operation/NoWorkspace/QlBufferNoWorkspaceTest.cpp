// The dataset buffers where no provider of engine type 30 is loaded: the
// buffers of one region per record and the side-different buffer answer
// false with a record and write nothing; merged buffers need no workspace.
#include <gtest/gtest.h>

#include "NoWorkspaceShared.h"

using namespace NoWorkspaceKit;

TEST(QlBufferNoWorkspace, PerRecordBuffersFailWithARecord)
{
    Store store(Provider::FileDatabase);
    ASSERT_TRUE(store.Get()) << "the file database is not loaded";
    QlDatasetVector* lines = Lines(store);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    QlDatasetVector* outlines = store.NewDataset("Outlines", QlDataset::Line);
    ASSERT_TRUE(lines && regions && outlines);
    for (int type : {0, 3}) {
        SCOPED_TRACE(type);
        unsigned char ok = 1;
        const std::vector<QlLogItem> log =
            Logged([&] { ok = QlBuffer::CreateBuffer(lines, Param(false, type), regions, outlines); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(BufferRecords(log), std::vector<unsigned>{21004u});
        EXPECT_TRUE(ReadIDs(*regions).empty());
        EXPECT_TRUE(ReadIDs(*outlines).empty());
    }
}

TEST(QlBufferNoWorkspace, MergedBuffersNeedNone)
{
    Store store(Provider::FileDatabase);
    ASSERT_TRUE(store.Get());
    QlDatasetVector* lines = Lines(store);
    QlDatasetVector* regions = store.NewDataset("Regions", QlDataset::Region);
    QlDatasetVector* outlines = store.NewDataset("Outlines", QlDataset::Line);
    ASSERT_TRUE(lines && regions && outlines);
    ASSERT_TRUE(QlBuffer::CreateBuffer(lines, Param(true), regions, outlines));
    EXPECT_EQ(ReadIDs(*regions).size(), 1u);
    EXPECT_GT(ReadIDs(*outlines).size(), 0u);
}
