// The per-thread block cache: sparse and dense sets, the row and column
// forms, write-back of exactly the changed blocks, and two threads on one
// dataset, each with its own blocks saved at its own release.
#include "Base/QlThread.h"
#include "RasterTestKit.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace RasterTest {
namespace {

using RasterCacheTest = RasterFixture;

// Builds a 4 × 4 block of one byte per pixel, with rows of 4 bytes. The caller owns it until
// SetBlockAt returns true; where that call returns false the tests delete the block themselves.
QlImgBlock* NewBlock()
{
    auto* block = new QlImgBlock;
    block->Create(IPF_BYTE, 0, 0, 0, 0, 4, 4, QlSize(4, 4), nullptr, 1, 4);
    // Release writes back changed blocks, so the flag is cleared to keep these bare blocks out of
    // any save.
    block->SetModifiedFlag(0);
    return block;
}

// The raster has 1000 / 100 = 10 block columns and 5 block rows. Blocks a to e go into the cache
// directly, so the entry counts below follow from the SetBlockAt calls alone.
TEST_F(RasterCacheTest, SparseSets)
{
    MemoryDatasetRaster* raster = Raster(Info("sparse", QlDataset::Image, IPF_BYTE, 1000, 500));
    ASSERT_NE(raster, nullptr);
    QlImgBlocksManager& cache = raster->Cache();
    QlImgBlock* a = NewBlock();
    QlImgBlock* b = NewBlock();
    QlImgBlock* c = NewBlock();
    EXPECT_TRUE(cache.SetBlockAt(3, a));
    EXPECT_TRUE(cache.SetBlockAt(5, b));
    EXPECT_TRUE(cache.SetBlockAt(7, c));
    EXPECT_EQ(cache.GetThreadCount(), 1);
    // Setting null on a cached index removes its entry, so three stores less one leave a size of
    // 2. From here b must not be used.
    EXPECT_TRUE(cache.SetBlockAt(5, nullptr));
    EXPECT_EQ(cache.GetBlockAt(7), c);
    EXPECT_EQ(cache.GetBlockAt(5), nullptr);
    EXPECT_EQ(cache.GetAllBlocks()->GetSize(), 2);
    // Dropping what is not cached keeps an empty entry.
    EXPECT_TRUE(cache.SetBlockAt(9, nullptr));
    EXPECT_EQ(cache.GetBlockAt(9), nullptr);
    EXPECT_EQ(cache.GetAllBlocks()->GetSize(), 3);
    // Storing a block again under its own index keeps it.
    EXPECT_TRUE(cache.SetBlockAt(3, a));
    // Reading through the cache after storing the same pointer again would touch freed memory if
    // the cache deleted the old block before comparing it with the new one.
    EXPECT_EQ(cache.GetBlockAt(3)->GetWidth(), 4);
    QlImgBlock* d = NewBlock();
    EXPECT_TRUE(cache.SetBlockAt(3, d));
    EXPECT_EQ(cache.GetBlockAt(3), d);
    // The row and column form reads the linear index.
    QlImgBlock* e = NewBlock();
    // Row 2, column 3 is index 2 * 10 + 3 = 23; the two-argument form takes the row first.
    EXPECT_TRUE(cache.SetBlockAt(23, e));
    EXPECT_EQ(cache.GetBlockAt(2, 3), e);
    EXPECT_TRUE(cache.ReleaseBlocks());
    EXPECT_EQ(cache.GetThreadCount(), 0);
    EXPECT_EQ(cache.GetAllBlocks(), nullptr);
    // A thread that has no set left still gets true, so release may be called twice.
    EXPECT_TRUE(cache.ReleaseBlocks());
}

// A dense set has a slot for each block of the raster from the start, where the sparse set grows
// an entry at a time.
TEST_F(RasterCacheTest, DenseSets)
{
    MemoryDatasetRaster* raster = Raster(Info("dense", QlDataset::Image, IPF_BYTE, 1000, 500), true);
    ASSERT_NE(raster, nullptr);
    QlImgBlocksManager& cache = raster->Cache();
    ASSERT_TRUE(cache.IsDense());
    ASSERT_NE(cache.GetAllBlocks(), nullptr);
    // 10 columns × 5 rows give 50 slots before any block is stored, so valid indexes run from 0 to
    // 49.
    EXPECT_EQ(cache.GetAllBlocks()->GetSize(), 50);
    QlImgBlock* a = NewBlock();
    EXPECT_TRUE(cache.SetBlockAt(23, a));
    EXPECT_EQ(cache.GetBlockAt(2, 3), a);
    EXPECT_TRUE(cache.SetBlockAt(23, a));
    EXPECT_EQ(cache.GetBlockAt(23), a);
    QlImgBlock* b = NewBlock();
    EXPECT_TRUE(cache.SetBlockAt(23, b));
    EXPECT_EQ(cache.GetBlockAt(23), b);
    EXPECT_TRUE(cache.SetBlockAt(23, nullptr));
    EXPECT_EQ(cache.GetBlockAt(23), nullptr);
    // Outside the set: a miss, and a block the cache does not take.
    EXPECT_EQ(cache.GetBlockAt(50), nullptr);
    EXPECT_EQ(cache.GetBlockAt(-1), nullptr);
    QlImgBlock* c = NewBlock();
    // Index 50 is one past the last slot. A refused block stays with the caller, hence the delete
    // below.
    EXPECT_FALSE(cache.SetBlockAt(50, c));
    delete c;
    // After a release the next block gives the thread a full set again.
    EXPECT_TRUE(cache.ReleaseBlocks());
    EXPECT_EQ(cache.GetAllBlocks(), nullptr);
    // Pixel (999, 499) lies in block column 9 and row 4, index 4 * 10 + 9 = 49, the last slot of
    // the renewed set.
    raster->SetValue(999, 499, 1);
    ASSERT_NE(cache.GetAllBlocks(), nullptr);
    EXPECT_EQ(cache.GetAllBlocks()->GetSize(), 50);
    EXPECT_NE(cache.GetBlockAt(49), nullptr);
}

// Without a dataset there is no column count to turn a row and column into an index, so the read
// and the store both fail and two reports of 24469 are logged.
TEST_F(RasterCacheTest, WithoutADataset)
{
    QlImgBlocksManager cache;
    EXPECT_EQ(cache.GetBlockAt(0, 0), nullptr);
    QlImgBlock* block = NewBlock();
    EXPECT_FALSE(cache.SetBlockAt(0, 0, block));
    delete block;
    EXPECT_EQ(IdsFrom("Src/Engine/QlImgBlocksManager"), (std::vector<int>{24469, 24469}));
}

TEST_F(RasterCacheTest, ReleaseWritesBackExactlyTheChangedBlocks)
{
    for (bool dense : {false, true}) {
        MemoryDatasetRaster* raster =
            Raster(Info(dense ? "dense" : "sparse", QlDataset::Image, IPF_RGB, 1000, 500), dense);
        ASSERT_NE(raster, nullptr);
        // Loads blocks 0 to 9 without changing them; none of them may show up among the saved
        // ones.
        for (int i = 0; i < 10; ++i)
            raster->GetPixel(i * 100, 0);  // block row 0, read only
        raster->SetPixel(150, 120, QlRGB(1, 2, 3));  // block 11
        raster->SetValue(999, 499, 5);               // block 49
        QlImgScanline line;
        line.SetPixelFormat(IPF_RGB);
        line.SetWidth(10);
        line.SetWidthBytes(30);
        ASSERT_TRUE(raster->SetScanline(250, 395, line));  // blocks 23 and 24
        raster->ReleaseAllBlock();
        std::vector<int> saved = raster->Calls().savedBlocks;
        // The saved order is not part of what is checked here, so the list is sorted before it is
        // compared.
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(saved, (std::vector<int>{11, 23, 24, 49})) << dense;
        EXPECT_EQ(raster->GetPixel(150, 120), QlRGB(1, 2, 3));
        // The line covers x = 395 to 404 with zero bytes. This pixel is in it and reads back as 0
        // from the stored block, while 405, the first one after it, keeps the white of a fresh
        // image.
        EXPECT_EQ(raster->GetPixel(399, 250), 0u);
        EXPECT_EQ(raster->GetPixel(405, 250), QlRGB(255, 255, 255));
    }
}

// With bounds of 1000 × 500 units for 1000 × 500 pixels, one unit is one pixel and the pixel row
// is 500 - y. The window (120, 480, 150, 460) is therefore pixels 120 to 150 by 20 to 40.
TEST_F(RasterCacheTest, WindowsBecomeBlockRanges)
{
    QlDatasetRasterInfo info = Info("placed", QlDataset::Image, IPF_BYTE, 1000, 500);
    info.m_bounds = QlRect2D(0, 500, 1000, 0);
    MemoryDatasetRaster* raster = Raster(info);
    ASSERT_NE(raster, nullptr);
    struct Case {
        QlRect2D window;
        // First block column, first block row, number of columns, number of rows. The second
        // window spans pixels 120 to 250 by 20 to 140, so it starts at column 1, row 0 and takes 2
        // × 2 blocks.
        int range[4];
    };
    const Case cases[] = {
        {QlRect2D(120, 480, 150, 460), {1, 0, 1, 1}},    // inside one block
        {QlRect2D(120, 480, 250, 360), {1, 0, 2, 2}},    // across four
        {QlRect2D(-50, 600, 2000, -100), {0, 0, 10, 5}}, // beyond the image
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(raster->CacheByGeoRef(c.window));
        const MemoryEngine::MemoryRasterCalls calls = raster->Calls();
        EXPECT_EQ(std::vector<int>(calls.lastCache, calls.lastCache + 4), std::vector<int>(c.range, c.range + 4));
        // Looks up the first block of the range by its linear index, to show that the blocks were
        // loaded and not just the range worked out.
        EXPECT_NE(raster->GetBlockByPos(c.range[1] * 10 + c.range[0]), nullptr);
    }
    auto lastRange = [raster] {
        const MemoryEngine::MemoryRasterCalls calls = raster->Calls();
        return std::vector<int>(calls.lastCache, calls.lastCache + 4);
    };
    EXPECT_TRUE(raster->CacheByPixel(120, 20, 30, 20));
    EXPECT_EQ(lastRange(), (std::vector<int>{1, 0, 1, 1}));
    // Takes x, y, width and height. The window ends at x = 995, still in column 9, and its rows
    // past the image are cut off, so the whole raster is covered.
    EXPECT_TRUE(raster->CacheByPixel(-5, -5, 1000, 1000));
    EXPECT_EQ(lastRange(), (std::vector<int>{0, 0, 10, 5}));
    EXPECT_EQ(raster->Cache().GetAllBlocks()->GetSize(), 50);
    // 50 blocks of 100 × 100 one-byte pixels make 500000 bytes.
    EXPECT_EQ(raster->EstimateCachSizeByBlock(0, 0, 10, 5), 500000);
    EXPECT_EQ(raster->EstimateCachSizeByPixel(0, 0, 1000, 500), 600000);
}

// A thread that runs the tasks given to it one after another.
class Worker {
public:
    Worker() : m_thread([this] { Loop(); }) {}
    // The empty function is the stop mark. It queues behind the tasks already posted, so those
    // still run before the join returns.
    ~Worker()
    {
        Post(nullptr);
        m_thread.join();
    }
    // Runs the task on the worker; the future is ready when it is done.
    std::future<void> Run(std::function<void()> task)
    {
        // A packaged_task can only be moved, but std::function needs a callable it can copy, so
        // the task sits behind a shared pointer. An exception thrown by the task is kept and comes
        // out of the future's get().
        auto job = std::make_shared<std::packaged_task<void()>>(std::move(task));
        std::future<void> done = job->get_future();
        Post([job] { (*job)(); });
        return done;
    }

private:
    void Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_ready.notify_one();
    }
    void Loop()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The predicate covers a task posted before the wait began as well as a spurious
                // wake-up.
                m_ready.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            if (!task)
                return;
            // Runs outside the lock, so that others can post while a task is busy.
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_tasks;
    // Must stay the last member: members are built in order of declaration, and Loop uses the
    // mutex, the condition and the queue as soon as the thread starts.
    std::thread m_thread;
};

// Thread A writes block row 0, thread B block row 4; both read block 20.
TEST_F(RasterCacheTest, TwoThreadsKeepTheirOwnBlocks)
{
    for (bool dense : {false, true}) {
        MemoryDatasetRaster* raster =
            Raster(Info(dense ? "dense" : "sparse", QlDataset::DEM, IPF_FLOAT, 1000, 500), dense);
        ASSERT_NE(raster, nullptr);
        // Shared state the threads then only read: the z range and the flag.
        raster->SetMaxZ(1e6);
        // The values written below run from 1000 to 2999, well inside this range, so SetValue has
        // no cause to widen it from two threads at once.
        raster->SetMinZ(-1e6);
        Worker a, b;
        unsigned idA = 0, idB = 0;
        a.Run([&] { idA = QlThread::GetCurrentThreadId(); }).get();
        b.Run([&] { idB = QlThread::GetCurrentThreadId(); }).get();
        // In the dense round B calls SetDataset on its own thread before touching a block and A
        // does not, so both ways for a thread to begin are run.
        if (dense)
            b.Run([&] { raster->Cache().SetDataset(raster, 1); }).get();
        // Fills one block row, ten blocks, with base + x and then reads (500, 250), which lies in
        // block 25 and is written by neither thread.
        auto write = [raster](int row, double base) {
            for (int y = row * 100; y < row * 100 + 100; ++y)
                for (int x = 0; x < 1000; ++x)
                    raster->SetValue(x, y, base + x);
            return raster->GetValue(500, 250);
        };
        double seenA = 0, seenB = 0;
        std::future<void> doneA = a.Run([&] { seenA = write(0, 1000); });
        std::future<void> doneB = b.Run([&] { seenB = write(4, 2000); });
        // Waiting on both futures orders the workers' writes to seenA and seenB before the reads
        // below.
        doneA.get();
        doneB.get();
        EXPECT_EQ(seenA, -9999);
        EXPECT_EQ(seenB, -9999);
        // Each sees its own changes and not the other's.
        a.Run([&] { seenA = raster->GetValue(5, 450); seenB = raster->GetValue(5, 5); }).get();
        // Row 450 belongs to B, whose change is not saved yet, so A loads its own copy of block 40
        // and finds the no-value. Its own pixel (5, 5) reads 1000 + 5.
        EXPECT_EQ(seenA, -9999);
        EXPECT_EQ(seenB, 1005);
        EXPECT_EQ(raster->Calls().savedBlocks.size(), 0u);
        a.Run([&] { raster->ReleaseAllBlock(); }).get();
        MemoryEngine::MemoryRasterCalls calls = raster->Calls();
        // A also holds blocks 25 and 40, but has just read them, so they are not saved.
        EXPECT_EQ(calls.savedBlocks, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << dense;
        for (unsigned id : calls.savedThreads)
            EXPECT_EQ(id, idA);
        // B's blocks stay valid and unsaved until B releases them.
        b.Run([&] { seenB = raster->GetValue(5, 450); seenA = raster->GetValue(5, 5); }).get();
        EXPECT_EQ(seenB, 2005);
        // B reads block 0 for the first time here, after A's release, and so gets the stored 1005.
        EXPECT_EQ(seenA, 1005);
        EXPECT_EQ(raster->Calls().savedBlocks.size(), 10u);
        b.Run([&] { raster->ReleaseAllBlock(); }).get();
        calls = raster->Calls();
        ASSERT_EQ(calls.savedBlocks.size(), 20u) << dense;
        // Entries 0 to 9 are A's. B's follow in index order, so entry 10 is block 40 and entry 19
        // is block 49.
        for (size_t i = 10; i < 20; ++i) {
            EXPECT_EQ(calls.savedBlocks[i], 40 + static_cast<int>(i) - 10);
            EXPECT_EQ(calls.savedThreads[i], idB);
        }
        EXPECT_EQ(raster->GetValue(5, 450), 2005);
        // Both workers have released their sets; the main thread, which has just read a value, has
        // the one that is left.
        EXPECT_EQ(raster->Cache().GetThreadCount(), 1);
    }
}

TEST_F(RasterCacheTest, TheDestructorFreesEverySet)
{
    for (bool dense : {false, true}) {
        // Built without a data source, so the test owns the raster and can delete it at the moment
        // it chooses.
        auto* raster = new MemoryDatasetRaster(nullptr, Info("lone", QlDataset::Image, IPF_BYTE, 1000, 500), -1);
        ASSERT_TRUE(raster->Create());
        raster->SetDense(dense);
        ASSERT_TRUE(raster->Open());
        raster->SetModifiedFlag(1);
        raster->SetValue(1, 1, 3);
        Worker other;
        // Leaves the worker with block 35 read and block 37 changed, and without a release, so its
        // set is still there when the raster is deleted.
        other.Run([&] {
            raster->GetValue(500, 300);
            raster->SetValue(700, 300, 9);
        }).get();
        EXPECT_EQ(raster->Cache().GetThreadCount(), 2);
        // Close saves the closing thread's blocks; the other thread's changed
        // block goes with a warning (and leaks nothing).
        QlLogFile& log = QlLogFile::GetInstance(true);
        // The level is set so that warnings are recorded during the delete, and then put back for
        // the tests that follow.
        const QlLogFile::LogLevelType level = log.GetLevel();
        log.SetLevel(QlLogFile::LogWarning);
        delete raster;
        log.SetLevel(level);
        EXPECT_TRUE(Logged(30184, QlLogFile::LogWarning)) << dense;
    }
}

}  // namespace
}  // namespace RasterTest
