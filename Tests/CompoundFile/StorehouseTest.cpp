// The storehouse: on-disk format, save and reopen, open directions, block
// allocation, disk errors and damaged files.
#include "CompoundFile/CompoundTestUtil.h"

#include <gtest/gtest.h>

using namespace Qel;
using namespace CompoundTest;

namespace {

// A storehouse with a sub-folder and files of one, three and no blocks.
void Populate(QlStorehouse& store)
{
    // ASSERT_TRUE in a helper returns from the helper alone, and the calling test runs on, so a
    // caller should expect a half-built tree after a failure here. With 8192-byte blocks,
    // Geometry's 20000 bytes need three blocks, Index's 10 bytes need one, and KdbInfo has none.
    QlFolder* root = store.GetRootFolder();
    QlFolder* datasets = nullptr;
    ASSERT_TRUE(root->CreateFolder("Datasets", datasets));
    QlFolder* roads = nullptr;
    ASSERT_TRUE(datasets->CreateFolder("Roads", roads));
    ASSERT_TRUE(Make(roads, "Geometry", Pattern(20000, 1)));
    ASSERT_TRUE(Make(roads, "Index", Pattern(10, 2)));
    ASSERT_TRUE(Make(root, "KdbInfo", ""));
}

}  // namespace

// Pins the exact bytes of an empty storehouse, so any change of layout shows up here first. The
// file is compared as a whole, padding included.
TEST(Storehouse, CreateWritesTheDocumentedBytes)
{
    TempPath path("create");
    {
        // The inner scope ends the storehouse before the file is read back, so the bytes compared
        // are those left after its destructor has run.
        QlStorehouse store;
        ASSERT_TRUE(store.Create(path.c_str(), 8192));
        EXPECT_TRUE(store.IsOpen());
        ASSERT_NE(store.GetFile(), nullptr);
    }
    const std::vector<unsigned char> bytes = ReadAll(path.path);
    // Two blocks of 8192: the header block, then block 0, which holds the info file. Block n
    // therefore starts at 8192 + n * 8192.
    ASSERT_EQ(bytes.size(), 16384u);
    std::vector<unsigned char> expected(16384, 0);
    // Little-endian fields: the block size 0x2000 at offset 8, the info file's slack 0x1FE3 (8163)
    // at 16, its block count 1 at 20, and from 24 on the list of its block numbers, here just
    // block 0.
    const unsigned char header[] = {0x86, 0x86, 0x78, 0x86, 0x2C, 0xA6, 0x31, 0x01, 0x00, 0x20, 0x00, 0x00,
                                    0, 0, 0, 0, 0xE3, 0x1F, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(header), std::end(header), expected.begin());
    const unsigned char info[] = {1, 0, 0, 0, 0, 0, 0, 0,                 // counter 1, no free blocks
                                  1, 0, 0, 0, 0, 8, 0, 0, 0,              // folder, 0 files, 0 folders, 8 bytes
                                  'r', 0, 'o', 0, 'o', 0, 't', 0};
    std::copy(std::begin(info), std::end(info), expected.begin() + 8192);
    EXPECT_EQ(bytes, expected);
}

TEST(Storehouse, SaveAndReopenKeepEverything)
{
    TempPath path("reopen");
    std::string before;
    {
        QlStorehouse store;
        ASSERT_TRUE(store.Create(path.c_str(), 8192));
        Populate(store);
        QlFolder* roads = store.GetRootFolder()->GetSubFolder("Datasets")->GetSubFolder("Roads");
        QlFileLogical* geometry = roads->GetFileAt(0);
        geometry->SetLength(8192);  // frees two blocks
        // 9000 bytes need two blocks, as many as the cut of Geometry from 20000 to 8192 bytes has
        // just given up.
        ASSERT_TRUE(Make(roads, "Metadata", Pattern(9000, 3)));
        ASSERT_TRUE(store.Save());
        // Taken after Save, because a save moves the info file and so changes the block state; a
        // dump taken earlier could not be compared whole after reopening.
        before = Dump(store);
        store.Close(false);
        EXPECT_FALSE(store.IsOpen());
        EXPECT_EQ(store.GetFile(), nullptr);
    }
    QlStorehouse store;
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamReadWrite));
    EXPECT_EQ(Dump(store), before);
    QlFileLogical* metadata = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->GetSubFolder("Datasets")->GetSubFolder("Roads")->OpenFile("Metadata", metadata));
    EXPECT_TRUE(Content(metadata) == Pattern(9000, 3));
    // Saving again without changes keeps the state, the info file moves.
    ASSERT_TRUE(store.Save());
    store.Close(false);
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamLoad));
    // Both dumps are cut at their first newline, so the first line may differ after the second
    // save while the rest has to match.
    EXPECT_EQ(Dump(store).substr(Dump(store).find('\n')), before.substr(before.find('\n')));
}

TEST(Storehouse, CloseWithoutSavingShowsTheLastSave)
{
    TempPath path("nosave");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    Populate(store);
    ASSERT_TRUE(store.Save());
    const std::string saved = Dump(store);
    QlFolder* root = store.GetRootFolder();
    // Three kinds of unsaved change: a whole sub-tree removed, a file added with blocks of its
    // own, and a rename. Close(false) has to drop them all.
    ASSERT_TRUE(root->RemoveElement("Datasets"));
    ASSERT_TRUE(Make(root, "Later", Pattern(30000, 4)));
    ASSERT_TRUE(root->RenameElement("KdbInfo", "Renamed"));
    store.Close(false);
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamReadWrite));
    EXPECT_EQ(Dump(store), saved);
    // Close(true) saves.
    ASSERT_TRUE(store.GetRootFolder()->RemoveElement("KdbInfo"));
    // This dump precedes the save that Close(true) makes, so the comparison below leaves out the
    // first line; the one against the earlier saved dump could be whole, since nothing was saved
    // in between.
    const std::string changed = Dump(store);
    store.Close(true);
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamReadWrite));
    EXPECT_EQ(Dump(store).substr(Dump(store).find('\n')), changed.substr(changed.find('\n')));
}

TEST(Storehouse, BlocksFreedSinceTheLastSaveAreNotReused)
{
    TempPath path("heldback");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    QlFileLogical* a = Make(store.GetRootFolder(), "A", Pattern(3 * 8192, 5));
    ASSERT_TRUE(a);
    ASSERT_TRUE(store.Save());
    // Held by value, because the list is still needed after A has been removed from the tree. The
    // same three blocks are what the last save on disk refers to.
    const QlArray<int> saved = a->GetBlockList();
    ASSERT_TRUE(store.GetRootFolder()->RemoveElement("A"));
    // B is as large as A, so an allocator that handed out A's blocks at once would be caught by
    // the pairwise comparison.
    QlFileLogical* b = Make(store.GetRootFolder(), "B", Pattern(3 * 8192, 6));
    ASSERT_TRUE(b);
    for (int i = 0; i < b->GetBlockList().GetSize(); ++i)
        for (int j = 0; j < saved.GetSize(); ++j)
            EXPECT_NE(b->GetBlockList()[i], saved[j]);
    // The last saved tree still reads A unchanged.
    store.Close(false);
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamReadWrite));
    QlFileLogical* reread = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->OpenFile("A", reread));
    EXPECT_EQ(Content(reread), Pattern(3 * 8192, 5));
    // After a completed save the freed blocks are handed out again.
    ASSERT_TRUE(store.GetRootFolder()->RemoveElement("A"));
    ASSERT_TRUE(store.Save());
    const int counter = store.GetBlockManager().GetBlockCount();
    // Four blocks fit without raising the counter: the three of A, released by the completed save,
    // and the one the previous info file occupied.
    QlFileLogical* c = Make(store.GetRootFolder(), "C", Pattern(4 * 8192, 7));
    ASSERT_TRUE(c);
    EXPECT_EQ(store.GetBlockManager().GetBlockCount(), counter);
}

// The counterpart of the test above: blocks that came and went since the last save belong to no
// tree on disk, so holding them back too would make the file grow with every rewrite.
TEST(Storehouse, BlocksGivenUpBetweenSavesAreReusedWhenNoSavedTreeUsesThem)
{
    TempPath path("reuse");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    QlFolder* root = store.GetRootFolder();
    QlFileLogical* kept = Make(root, "Kept", Pattern(2 * 8192, 1));
    ASSERT_TRUE(kept);
    ASSERT_TRUE(store.Save());
    // Rewritten again and again without a save: a file made and removed, the
    // saved file written anew. The file stops growing after the first round.
    int counter = -1;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(Make(root, "Scratch", Pattern(3 * 8192, round)));
        ASSERT_TRUE(root->RemoveElement("Scratch"));
        // Giving up every block first makes the following Write allocate others. Kept's two saved
        // blocks are held back until the next save, so the new content cannot land on them.
        kept->SetLength(0);
        const std::string content = Pattern(2 * 8192, 10 + round);
        kept->Write(content.data(), unsigned(content.size()));
        // Round 0 moves Kept from its saved blocks to ones Scratch gave up, so round 1 still has
        // to grow for a new Scratch. After that the two for Kept and three for Scratch only change
        // places, which is why the counter is recorded at round 1 and not at round 0.
        if (round == 1) {
            counter = store.GetBlockManager().GetBlockCount();
        } else if (round > 1) {
            EXPECT_EQ(store.GetBlockManager().GetBlockCount(), counter) << round;
        }
    }
    // Meanwhile the disk holds the last save untouched.
    {
        // A second storehouse opens the same path while the first is still open with unsaved
        // changes, so it sees what is on disk and not the first one's memory.
        QlStorehouse reader;
        ASSERT_TRUE(reader.Open(path.c_str(), QlStreamLoad));
        QlFileLogical* saved = nullptr;
        ASSERT_TRUE(reader.GetRootFolder()->OpenFile("Kept", saved));
        EXPECT_TRUE(Content(saved) == Pattern(2 * 8192, 1));
    }
    ASSERT_TRUE(store.Save());
    store.Close(false);
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamLoad));
    QlFileLogical* last = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->OpenFile("Kept", last));
    // The last round is 4, so the saved content is Pattern with seed 10 + 4.
    EXPECT_TRUE(Content(last) == Pattern(2 * 8192, 14));
    EXPECT_EQ(store.GetRootFolder()->FindFile("Scratch"), -1);
}

// A prepared save may still become the saved one (its header written after
// the writer stopped): the blocks of its tree are not handed out again.
TEST(Storehouse, APreparedTreeKeepsItsBlocksUntilItsSaveEnds)
{
    TempPath path("prepared");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    QlFolder* root = store.GetRootFolder();
    ASSERT_TRUE(Make(root, "F", Pattern(2 * 8192, 3)));
    std::vector<unsigned char> header;
    // PrepareSave hands the header back in a buffer instead of completing the save. From here
    // until the save ends, two trees count: the one on disk and the prepared one.
    ASSERT_TRUE(store.PrepareSave(header));
    const QlArray<int> prepared = root->GetFileAt(0)->GetBlockList();
    ASSERT_TRUE(root->RemoveElement("F"));
    // G needs three blocks against F's two, so it would run into F's blocks if these had returned
    // to the free list.
    QlFileLogical* g = Make(root, "G", Pattern(3 * 8192, 4));
    ASSERT_TRUE(g);
    for (int i = 0; i < g->GetBlockList().GetSize(); ++i)
        for (int j = 0; j < prepared.GetSize(); ++j)
            EXPECT_NE(g->GetBlockList()[i], prepared[j]);
    store.Close(false);
    // Writing the kept header by path completes the prepared save from outside the storehouse. F
    // opens afterwards although it was removed in memory, so its data and the prepared info file
    // must have been on disk already.
    ASSERT_TRUE(QlStorehouse::WriteHeader(path.c_str(), header));
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamLoad));
    QlFileLogical* f = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->OpenFile("F", f));
    EXPECT_TRUE(Content(f) == Pattern(2 * 8192, 3));
}

TEST(Storehouse, AllocationTakesFromTheEndOfTheFreeList)
{
    TempPath path("alloc");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    QlFileLogical* f = Make(store.GetRootFolder(), "F", Pattern(10 * 8192, 1));
    ASSERT_TRUE(f);
    const QlArray<int> blocks = f->GetBlockList();  // 1 .. 10
    // F goes before any save has recorded it, so its blocks 1 to 10 are free at once. The save
    // then takes 10, the last, for the new info file and appends 0, the block of the old one.
    ASSERT_TRUE(store.GetRootFolder()->RemoveElement("F"));
    ASSERT_TRUE(store.Save());
    QlArray<int> freeBlocks;
    store.GetBlockManager().GetFreeBlocks(freeBlocks);
    // F was never saved: the new info file took its last block; the old
    // info block comes last.
    EXPECT_EQ(List(freeBlocks), "[1,2,3,4,5,6,7,8,9,0]");

    QlFileLogical* g = Make(store.GetRootFolder(), "G", Pattern(3 * 8192, 2));
    // The last three entries are taken as a group and keep their order in the list: 8, 9, 0 and
    // not 0, 9, 8.
    EXPECT_EQ(List(g->GetBlockList()), "[8,9,0]");
    const long long length = store.GetFile()->GetLength();
    const int counter = store.GetBlockManager().GetBlockCount();
    QlFileLogical* h = Make(store.GetRootFolder(), "H", Pattern(10 * 8192, 3));
    EXPECT_EQ(h->GetBlockList().GetSize(), 10);
    // Seven free blocks, 1 to 7, are left for H's ten, so three are added at the end of the file.
    // Counter and file length have to grow by the same three.
    EXPECT_EQ(store.GetBlockManager().GetBlockCount(), counter + 3);
    EXPECT_EQ(store.GetFile()->GetLength(), length + 3 * 8192);
    store.GetBlockManager().GetFreeBlocks(freeBlocks);
    EXPECT_EQ(freeBlocks.GetSize(), 0);
}

TEST(Storehouse, OpenDirections)
{
    TempPath path("direction");
    {
        QlStorehouse store;
        ASSERT_TRUE(store.Create(path.c_str(), 8192));
        Populate(store);
        ASSERT_TRUE(store.Save());
    }
    // The reference copy for the whole test: every refused open, write or save below is checked
    // against these bytes.
    const std::vector<unsigned char> bytes = ReadAll(path.path);
    QlStorehouse store;
    // Direction 1 would empty the file: refused before the file is touched.
    EXPECT_FALSE(store.Open(path.c_str(), QlStreamStore));
    EXPECT_FALSE(store.Open(path.c_str(), QlStreamClosed));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(ReadAll(path.path), bytes);
    // Read only: Save refuses and writes nothing; file writes fail.
    ASSERT_TRUE(store.Open(path.c_str(), QlStreamLoad));
    QlFileLogical* index = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->GetSubFolder("Datasets")->GetSubFolder("Roads")->OpenFile("Index", index));
    // Write's outcome is not looked at here; the byte comparison after Close(true) shows that
    // neither the write nor the save asked for on closing reached the file.
    index->Write("xyz", 3);
    EXPECT_FALSE(store.Save());
    store.Close(true);
    EXPECT_EQ(ReadAll(path.path), bytes);
    // A missing file is not created by a read-only open.
    TempPath missing("missing");
    EXPECT_FALSE(store.Open(missing.c_str(), QlStreamLoad));
    // With no storehouse open after the failed Open, Save has to return false as well.
    EXPECT_FALSE(store.Save());
}

TEST(Storehouse, ReleaseBlockRefusesOutsideTheCounterAndDuplicates)
{
    TempPath path("release");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    QlFileLogical* f = Make(store.GetRootFolder(), "F", Pattern(2 * 8192, 1));
    ASSERT_TRUE(f);
    QlBlockManager* manager = store.GetRootFolder()->GetBlockManager();
    const int counter = manager->GetBlockCount();
    EXPECT_FALSE(manager->ReleaseBlock(-1));
    // Valid block numbers run from 0 to counter - 1, so the counter itself is the first one
    // refused above the range.
    EXPECT_FALSE(manager->ReleaseBlock(counter));
    QlArray<int> freeBlocks;
    manager->GetFreeBlocks(freeBlocks);
    EXPECT_EQ(freeBlocks.GetSize(), 0);
    // Read before the file is shortened, since at 8192 bytes the list holds one block and index 1
    // no longer exists.
    const int block = f->GetBlockList()[1];
    f->SetLength(8192);
    EXPECT_FALSE(manager->ReleaseBlock(block));  // free already
    manager->GetFreeBlocks(freeBlocks);
    // The block appears once: the refused second release left the list as it was. A duplicate
    // entry would let two files be given the same block.
    EXPECT_EQ(List(freeBlocks), "[" + std::to_string(block) + "]");
}

namespace {
// At -1 no operation fails, because the count below starts at 0.
int g_storehouseFailAt = -1;  // the hooked operation that fails (counted from 0)
int g_storehouseSeen = 0;
bool StorehouseFailingHook(QlFileDisk::HookOperation, long long, long long)
{
    // The count rises on every call, failing or not, so after a save it tells how many operations
    // reached the hook. Returning false makes the current operation fail.
    return g_storehouseSeen++ != g_storehouseFailAt;
}
}  // namespace

TEST(Storehouse, DiskErrorsAreReported)
{
    TempPath path("errors");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(path.c_str(), 8192));
    Populate(store);
    ASSERT_TRUE(store.Save());
    const std::string saved = Dump(store);
    // Every operation of a save in turn fails: the save reports it, and the
    // disk still holds the last saved state.
    for (int fail = 0;; ++fail) {
        // An empty file changes the tree without using a block, so the save has something new to
        // record but no file data to write.
        ASSERT_TRUE(Make(store.GetRootFolder(), ("N" + std::to_string(fail)).c_str(), ""));
        g_storehouseFailAt = fail;
        g_storehouseSeen = 0;
        QlFileDisk::SetWriteHook(StorehouseFailingHook);
        const bool ok = store.Save();
        // The hook is static and applies beyond this storehouse, so it is taken out right after
        // the save, before other disk operations can be counted or made to fail.
        QlFileDisk::SetWriteHook(nullptr);
        // The count did not get past fail, so no operation was made to fail and the save ran to
        // its end. With four operations, numbered 0 to 3, this happens at fail = 4.
        if (g_storehouseSeen <= fail) {
            EXPECT_TRUE(ok);
            EXPECT_GE(fail, 3);  // info block, flush, header, flush
            break;
        }
        EXPECT_FALSE(ok) << fail;
        // Undoes this round's addition, so the next round again differs from the last save by a
        // single file.
        ASSERT_TRUE(store.GetRootFolder()->RemoveElement(("N" + std::to_string(fail)).c_str()));
    }
    // A failed write of a logical file is reported by the next save.
    QlFileLogical* later = Make(store.GetRootFolder(), "Later", Pattern(100, 1));
    ASSERT_TRUE(later);
    g_storehouseFailAt = 0;
    g_storehouseSeen = 0;
    QlFileDisk::SetWriteHook(StorehouseFailingHook);
    later->Write("abc", 3);
    later->Flush();  // short writes wait in the cache until a flush or save
    QlFileDisk::SetWriteHook(nullptr);
    // The hook is already gone, so this failure comes from the remembered error of the earlier
    // flush. Reporting it clears it, and the second Save succeeds.
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(store.Save());
}

// Damaged files: each is refused with a log record, the file is left as it is.
TEST(Storehouse, DamagedFilesAreRefused)
{
    TempPath path("damaged");
    std::vector<unsigned char> good;
    size_t geometryBlocks = 0;  // offset of the Geometry block count in the info file
    {
        QlStorehouse store;
        ASSERT_TRUE(store.Create(path.c_str(), 8192));
        Populate(store);
        ASSERT_TRUE(store.Save());
        store.Close(false);
        good = ReadAll(path.path);
    }
    // The header's list of info blocks starts at offset 24. Its first entry is turned into a file
    // offset by skipping the header block.
    const size_t info = 8192 + size_t(U32(good, 24)) * 8192;
    const uint32_t freeCount = U32(good, info + 4);
    // root record: 1 + 2 + 2 + 4 + 8; Datasets: 9 + 16; Roads: 9 + 10; Geometry: 1 + 4 + 16, then slack.
    const size_t root = info + 8 + 4 * freeCount;
    const size_t datasets = root + 17;
    const size_t roads = datasets + 25;
    // Past the Roads record (19), Geometry's type, name count and name (21) and its slack (4) lies
    // the block count. The slack is thus at geometryBlocks - 4 and the first block number at
    // geometryBlocks + 4.
    geometryBlocks = roads + 19 + 21 + 4;
    // Guards the offset arithmetic: if the record layout or Populate changes, the test stops here
    // instead of damaging unrelated bytes.
    ASSERT_EQ(U32(good, geometryBlocks), 3u);

    // One damage: value replaces four bytes at offset at, or a single byte when byte is set, which
    // leaves the neighbouring fields intact.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool byte;
    };
    // Limits follow from the good file. The header block has room for (8192 - 24) / 4 = 2042 info
    // block numbers, so 2043 is one too many. The "block in two lists" case copies Geometry's
    // second block number over its first. Without free blocks, the "free block in a file" case
    // falls back to a number beyond the counter.
    const Case cases[] = {
        {"magic", 0, 0x12345678, false},
        {"version", 4, 20031021, false},
        {"block size 0", 8, 0, false},
        {"huge block size", 8, 0x7FFFFFFF, false},
        {"slack >= block size", 16, 8192, false},
        {"negative slack", 16, 0xFFFFFFFF, false},
        {"no info blocks", 20, 0, false},
        {"too many info blocks", 20, 2043, false},
        {"info block beyond the file", 24, 1000, false},
        {"negative info block", 24, 0xFFFFFFFF, false},
        {"counter beyond the file", info, 100000, false},
        {"counter 0", info, 0, false},
        {"free count too large", info + 4, 0x40000000, false},
        {"negative free count", info + 4, 0xFFFFFFFF, false},
        {"root type", root, 2, true},
        {"file count too large", root + 1, 0xFF, true},
        {"name count odd", root + 5, 7, false},
        {"name count too long", root + 5, 70000, false},
        {"negative name count", root + 5, 0xFFFFFFFF, false},
        {"file block count too large", geometryBlocks, 0x10000000, false},
        {"block beyond the counter", geometryBlocks + 4, 5000, false},
        {"negative block", geometryBlocks + 4, 0xFFFFFFFF, false},
        {"block of the info file", geometryBlocks + 4, U32(good, 24), false},
        {"block in two lists", geometryBlocks + 4, U32(good, geometryBlocks + 8), false},
        {"free block in a file", geometryBlocks + 4, freeCount ? U32(good, info + 8) : 0xFFFF, false},
        {"file slack beyond the block", geometryBlocks - 4, 9000, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the good bytes, so a refusal can be put down to
        // this one damage.
        std::vector<unsigned char> bad = good;
        if (c.byte)
            bad[c.at] = uint8_t(c.value);
        else
            PutU32(bad, c.at, c.value);
        WriteAll(path.path, bad);
        QlStorehouse store;
        EXPECT_FALSE(store.Open(path.c_str(), QlStreamReadWrite)) << c.what;
        EXPECT_FALSE(store.IsOpen()) << c.what;
        // The open asked for read and write, so this also shows that a refused open does not
        // repair or truncate the file.
        EXPECT_EQ(ReadAll(path.path), bad) << c.what;
    }
    // Short files.
    for (size_t size : {size_t(0), size_t(15), size_t(20), size_t(8192), size_t(8192 + 100)}) {
        // The sizes cut at different depths: nothing at all, within the header's fields (15 and
        // 20), the header block alone (8192), and 100 bytes into the first block after it.
        WriteAll(path.path, std::vector<unsigned char>(good.begin(), good.begin() + long(size)));
        QlStorehouse store;
        EXPECT_FALSE(store.Open(path.c_str(), QlStreamLoad)) << size;
    }
    // The undamaged file opens; a tree deeper than a file may hold is not saved.
    WriteAll(path.path, good);
    QlStorehouse reopened;
    EXPECT_TRUE(reopened.Open(path.c_str(), QlStreamReadWrite));
    {
        TempPath deep("deep");
        QlStorehouse store;
        ASSERT_TRUE(store.Create(deep.c_str(), 512));
        QlFolder* folder = store.GetRootFolder();
        // Each new folder becomes the parent of the next, so the chain reaches m_MaxDepth levels
        // below the root.
        for (int i = 0; i < QlFolder::m_MaxDepth; ++i)
            ASSERT_TRUE(folder->CreateFolder("d", folder));
        EXPECT_FALSE(store.Save());  // would not open again
        store.Close(false);
        ASSERT_TRUE(store.Open(deep.c_str(), QlStreamReadWrite));
        // The refused save left the state written by Create, so the reopened root has no
        // sub-folders.
        EXPECT_EQ(store.GetRootFolder()->GetSubFolderCount(), 0);
    }
}

TEST(Storehouse, CreateOverAnOpenStorehouseSavesIt)
{
    TempPath first("first"), second("second");
    QlStorehouse store;
    ASSERT_TRUE(store.Create(first.c_str(), 4096));
    ASSERT_TRUE(Make(store.GetRootFolder(), "F", Pattern(5000, 1)));
    // No Save is called for the first storehouse; Create has to save and close it before the
    // second begins. That F can be read from the first file further down is the proof.
    ASSERT_TRUE(store.Create(second.c_str(), 8192));
    EXPECT_EQ(store.GetRootFolder()->GetFileCount(), 0);
    ASSERT_TRUE(store.Open(first.c_str(), QlStreamLoad));
    QlFileLogical* f = nullptr;
    ASSERT_TRUE(store.GetRootFolder()->OpenFile("F", f));
    EXPECT_EQ(Content(f), Pattern(5000, 1));
    EXPECT_FALSE(store.Create("/nonexistent-folder/x.kdb", 8192));
    // The failed Create has still closed the storehouse that was open before, so a caller cannot
    // go on using the old one.
    EXPECT_FALSE(store.IsOpen());
}

TEST(Storehouse, BlockSizesOutOfRangeAreRefusedWithTheirOwnRecord)
{
    TempPath path("blocksize");
    // 63 and (1 << 24) + 1 lie just outside the accepted range of 64 to 1 << 24; both limits
    // themselves are accepted at the end of the test.
    for (int size : {0, 63, (1 << 24) + 1}) {
        SCOPED_TRACE(size);
        // A new LogWatch for each size, so the record checked belongs to this attempt and not to
        // the one before.
        LogWatch log;
        QlStorehouse store;
        EXPECT_FALSE(store.Create(path.c_str(), size));
        EXPECT_FALSE(store.IsOpen());
        EXPECT_EQ(log.LastId(), 52016u);
        // The size is refused before any byte is written to the path.
        EXPECT_TRUE(ReadAll(path.path).empty());
    }
    QlStorehouse store;
    EXPECT_TRUE(store.Create(path.c_str(), 64));
    EXPECT_TRUE(store.Create(path.c_str(), 1 << 24));
}
