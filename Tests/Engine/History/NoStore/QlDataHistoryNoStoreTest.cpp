// The edit history in a folder without a provider of engine type 30: its
// store gets no data source, and each operation answers as it must without
// one, over targets of the memory engine.
#include "HistoryTestKit.h"
#include "MemoryDataSource.h"

using namespace Qel;
using namespace HistoryTest;

TEST(QlDataHistoryNoStore, OperationsWithoutTheStore)
{
    MemoryEngine::MemoryDataSource source;
    ASSERT_TRUE(source.Create());
    QlDatasetVector* dv = MakeTarget(source, "Target");
    ASSERT_TRUE(dv);
    const std::vector<int> ids = Fill(*dv, 3);

    QlDataHistory history;
    EXPECT_EQ(history.GetMaxEvtCount(), 10000);
    EXPECT_EQ(history.GetCapacity(), 1000);
    EXPECT_TRUE(history.BeginEvent(1, "no store"));
    EXPECT_EQ(history.GetDataPool()->GetDataSource(), nullptr);
    {
        Rs rs(dv, All());
        EXPECT_FALSE(history.SetEvtInfo(QlDataHistory::Modified, rs.get()));
    }
    EXPECT_FALSE(history.BeginEvent(1, "open already"));
    history.EndEvent(true);  // numbered all the same
    EXPECT_EQ(history.GetEvtCount(), 1);
    EXPECT_EQ(history.GetPosition(), 0);
    EXPECT_FALSE(history.GoBack());
    EXPECT_FALSE(history.GoForward());
    EXPECT_FALSE(history.Goto(-1));
    EXPECT_FALSE(history.RemoveEvent(0));
    EXPECT_EQ(history.GetPosition(), 0);
    EXPECT_TRUE(history.BeginEvent(2, "again"));
    history.EndEvent(false);
    EXPECT_EQ(history.GetEvtCount(), 1);
    EXPECT_TRUE(history.RemoveAllEvent());
    EXPECT_EQ(history.GetEvtCount(), 0);
    EXPECT_EQ(history.GetPosition(), -1);
    EXPECT_FALSE(history.OnDatasetDestory(dv));
    EXPECT_TRUE(history.GetDataPool()->GetStorePath().IsEmpty());

    QlDataPool pool;
    EXPECT_FALSE(pool.CreateDatabase("named"));
    EXPECT_FALSE(pool.CreateObjectTableFromDataset(dv));
    EXPECT_FALSE(pool.ReleaseObjTable(dv));
}
