// The block cache of a storehouse: reads see every write through it, its
// bounds hold, short writes gather and go out at a save, long writes and
// copies on write go out in runs, and a refused write-out loses nothing.
#include "CompoundFile/CompoundTestUtil.h"

#include <gtest/gtest.h>

using namespace Qel;
using namespace CompoundTest;

namespace {

// Counts the hooked disk operations; from failFrom on each one fails.
struct BlockCacheTestDisk {
    static int writes, lengths, seen, failFrom;
    static bool Hook(QlFileDisk::HookOperation operation, long long, long long)
    {
        if (operation == QlFileDisk::HookWrite)
            ++writes;
        if (operation == QlFileDisk::HookSetLength)
            ++lengths;
        return failFrom < 0 || seen++ < failFrom;
    }
    // Hooks the disk for the scope, no failure unless failFrom >= 0.
    explicit BlockCacheTestDisk(int fail = -1)
    {
        writes = lengths = seen = 0;
        failFrom = fail;
        QlFileDisk::SetWriteHook(Hook);
    }
    ~BlockCacheTestDisk() { QlFileDisk::SetWriteHook(nullptr); }
};
int BlockCacheTestDisk::writes = 0, BlockCacheTestDisk::lengths = 0, BlockCacheTestDisk::seen = 0,
    BlockCacheTestDisk::failFrom = -1;

// Writes at (or at the end, where a seek stops) into the file and the model.
void BlockCacheTestWrite(QlFileLogical* file, std::string& model, size_t at, const std::string& bytes)
{
    at = std::min(at, model.size());
    if (model.size() < at + bytes.size())
        model.resize(at + bytes.size(), '\0');
    model.replace(at, bytes.size(), bytes);
    file->Seek(int(at), 0);
    file->Write(bytes.data(), unsigned(bytes.size()));
}

std::string BlockCacheTestReopened(const std::string& path, const char* name)
{
    QlStorehouse store;
    QlFileLogical* file = nullptr;
    if (!store.Open(path.c_str(), QlStreamLoad) || !store.GetRootFolder()->OpenFile(name, file))
        return "(none)";
    return Content(file);
}

}  // namespace

// Short and long writes, over fresh and saved blocks, shrinking, growing and
// a block given to another file: every read sees the bytes written last.
TEST(BlockCache, ReadsSeeEveryWrite)
{
    TempPath path("cacheread");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 256));
    QlFileLogical* f = Make(store.GetRootFolder(), "F", "");
    ASSERT_TRUE(f);
    std::string model;
    struct Step {
        size_t at, size;
        int seed;
        bool saveAfter;
    };
    const Step steps[] = {
        {0, 100, 1, false},     // short, into a fresh block
        {50, 100, 2, false},    // over it and into the next block
        {10, 5, 3, false},      // inside the unwritten range
        {0, 1000, 5, true},     // long, straight to the disk over cached blocks
        {300, 10, 6, false},    // short, over a saved block (copied on write)
        {250, 600, 7, false},   // long, over saved and copied blocks, short at both ends
        {530, 10, 14, false},   // short, into a block the disk holds and the cache not
        {700, 10, 15, false},   // apart from it in the same block
        {1000, 40, 8, true},    // at the end
        {768, 256, 9, false},   // exactly one saved block
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.seed);
        BlockCacheTestWrite(f, model, step.at, Pattern(step.size, step.seed));
        ASSERT_EQ(f->GetLength(), model.size());
        ASSERT_EQ(Content(f), model);
        if (step.saveAfter) {
            ASSERT_TRUE(store.Save());
            EXPECT_EQ(BlockCacheTestReopened(path.path, "F"), model);
        }
    }
    // Cut and grown again: the kept bytes stay, and a block F gave up and G
    // took reads as G wrote it.
    f->SetLength(700);
    model.resize(700);
    QlFileLogical* g = Make(store.GetRootFolder(), "G", Pattern(900, 10));
    ASSERT_TRUE(g);
    EXPECT_EQ(Content(f), model);
    EXPECT_EQ(Content(g), Pattern(900, 10));
    BlockCacheTestWrite(f, model, 690, Pattern(30, 11));
    EXPECT_EQ(Content(f), model);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(BlockCacheTestReopened(path.path, "F"), model);
    EXPECT_EQ(BlockCacheTestReopened(path.path, "G"), Pattern(900, 10));
}

// The slots stay within the bounds whatever the block size; the bytes of
// more blocks than fit are all kept.
TEST(BlockCache, SlotsStayWithinTheBounds)
{
    struct Case {
        int blockSize, capacity;
    };
    for (const Case& c : {Case{64, QlBlockCache::MaxSlots}, Case{1 << 20, QlBlockCache::MinSlots},
                          Case{1 << 16, int(QlBlockCache::MaxBytes >> 16)}}) {
        SCOPED_TRACE(c.blockSize);
        TempPath path("cachebounds");
        QlStorehouse store;
        ASSERT_TRUE(store.Create(path.c_str(), c.blockSize));
        const QlBlockCache& cache = store.GetBlockManager().GetCache();
        EXPECT_EQ(cache.GetCapacity(), c.capacity);
        QlFileLogical* f = Make(store.GetRootFolder(), "F", "");
        ASSERT_TRUE(f);
        const std::string bytes = Pattern(size_t(c.blockSize) * size_t(c.capacity + 3), 1);
        for (size_t at = 0; at < bytes.size(); at += size_t(c.blockSize) - 1) {
            const size_t n = std::min(bytes.size() - at, size_t(c.blockSize) - 1);
            f->Write(bytes.data() + at, unsigned(n));
            ASSERT_LE(cache.GetUsed(), c.capacity);
        }
        EXPECT_GT(cache.GetDirty(), 0);
        EXPECT_EQ(Content(f), bytes);
        EXPECT_LE(cache.GetUsed(), c.capacity);
        ASSERT_TRUE(store.Save());
        EXPECT_EQ(cache.GetDirty(), 0);
        EXPECT_EQ(BlockCacheTestReopened(path.path, "F"), bytes);
    }
}

// Short appends reach the disk together at the save, in few writes; a long
// write over saved blocks copies them in one write after one growth.
TEST(BlockCache, WritesGoOutInRuns)
{
    TempPath path("cacheruns");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 1024));
    QlFileLogical* f = Make(store.GetRootFolder(), "F", "");
    ASSERT_TRUE(f);
    const std::string record = Pattern(24, 1);
    {
        BlockCacheTestDisk disk;
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(f->Append(record.data(), unsigned(record.size())));
        EXPECT_EQ(disk.writes, 0);
        ASSERT_TRUE(store.Save());
        // The ten blocks in one write; the info file and the header.
        EXPECT_EQ(disk.writes, 3);
    }
    const std::string saved = Content(f);
    {
        BlockCacheTestDisk disk;
        const std::string over = Pattern(8 * 1024, 2);
        f->Seek(100, 0);
        f->Write(over.data(), unsigned(over.size()));
        // The block the last save gave up, then the new ones in one run.
        EXPECT_EQ(disk.writes, 2);
        EXPECT_EQ(disk.lengths, 1);
        std::string model = saved;
        model.replace(100, over.size(), over);
        EXPECT_EQ(Content(f), model);
        ASSERT_TRUE(store.Save());
        EXPECT_EQ(BlockCacheTestReopened(path.path, "F"), model);
    }
}

// A save whose write-out the disk refuses at any step fails with a log
// record and leaves the disk file in the state of the last save; the bytes
// stay in memory, and the next save writes them.
TEST(BlockCache, ARefusedWriteOutLeavesTheLastSave)
{
    TempPath path("cacherefused");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 512));
    ASSERT_TRUE(Make(store.GetRootFolder(), "F", Pattern(3000, 1)));
    ASSERT_TRUE(store.Save());
    QlFileLogical* f = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->OpenFile("F", f));
    // Blocks apart on the disk: several writes.
    QlFileLogical* g = Make(store.GetRootFolder(), "G", Pattern(100, 2));
    ASSERT_TRUE(g);
    std::string model = Content(f);
    for (int at : {10, 1500, 2900})
        BlockCacheTestWrite(f, model, size_t(at), Pattern(50, at));
    // G's block and the three copies of F's: two writes.
    for (int fail = 0; fail < 2; ++fail) {
        SCOPED_TRACE(fail);
        LogWatch log;
        {
            BlockCacheTestDisk disk(fail);
            EXPECT_FALSE(store.Save());
        }
        EXPECT_EQ(log.LastId(), 52008u);
        EXPECT_EQ(BlockCacheTestReopened(path.path, "F"), Pattern(3000, 1));
        EXPECT_EQ(BlockCacheTestReopened(path.path, "G"), "(none)");
        EXPECT_EQ(Content(f), model);
    }
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(BlockCacheTestReopened(path.path, "F"), model);
    EXPECT_EQ(BlockCacheTestReopened(path.path, "G"), Pattern(100, 2));
}

// A cache full of unwritten blocks and a disk that refuses: the append
// that needs a slot fails and takes nothing back from the others, which
// the next save writes.
TEST(BlockCache, ARefusedWriteOutInsideAnAppendKeepsTheEarlierBytes)
{
    TempPath path("cachefull");
    QlStorehouse store;
    const int blockSize = 1 << 20;
    ASSERT_TRUE(store.Create(path.c_str(), blockSize));
    QlFileLogical* f = Make(store.GetRootFolder(), "F", "");
    ASSERT_TRUE(f);
    const int slots = store.GetBlockManager().GetCache().GetCapacity();
    const std::string piece = Pattern(size_t(blockSize), 3);
    std::string model;
    for (int i = 0; i < slots; ++i) {
        ASSERT_TRUE(f->Append(piece.data(), unsigned(blockSize - 1)));
        model.append(piece, 0, size_t(blockSize - 1));
    }
    LogWatch log;
    {
        BlockCacheTestDisk disk(0);
        EXPECT_FALSE(f->Append(piece.data(), unsigned(blockSize - 1)));
    }
    EXPECT_EQ(log.LastId(), 52008u);
    EXPECT_EQ(f->GetLength(), model.size());
    EXPECT_EQ(Content(f), model);
    EXPECT_TRUE(store.Save());
    EXPECT_EQ(BlockCacheTestReopened(path.path, "F"), model);
}

// Opened read only, the disk takes no write: neither does the cache, short
// or long, over a block that would be copied from the free list.
TEST(BlockCache, AReadOnlyStoreRefusesWrites)
{
    TempPath path("cachereadonly");
    {
        QlStorehouse store;
        ASSERT_TRUE(store.Create(path.c_str(), 512));
        ASSERT_TRUE(Make(store.GetRootFolder(), "Gone", Pattern(2000, 2)));
        ASSERT_TRUE(Make(store.GetRootFolder(), "F", Pattern(1000, 1)));
        ASSERT_TRUE(store.Save());
        ASSERT_TRUE(store.GetRootFolder()->RemoveElement("Gone"));
        ASSERT_TRUE(store.Save());
    }
    QlStorehouse store;
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamLoad));
    QlArray<int> free;
    store.GetBlockManager().GetFreeBlocks(free);
    EXPECT_GE(free.GetSize(), 4);
    QlFileLogical* f = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->OpenFile("F", f));
    LogWatch log;
    for (size_t size : {10, 600}) {
        const std::string bytes = Pattern(size, 3);
        f->Seek(5, 0);
        f->Write(bytes.data(), unsigned(size));
        EXPECT_EQ(log.LastId(), 52008u);
        EXPECT_EQ(Content(f), Pattern(1000, 1));
    }
}
