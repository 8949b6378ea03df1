// The scratch stores: record access on both media, the medium InitTopoFile
// chooses, refused accesses, 64-bit offsets and files left behind.
#include "Topology/QlTopoBuild.h"
#include "Topology/QlTopoFile.h"

#include "TopoTestKit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Qel;

// Reaches the builder's store operations and its disk threshold.
class TopoFileTestBuild : public QlTopoBuild {
public:
    using QlTopoBuild::InitTopoFile;
    using QlTopoBuild::ReleaseTopoFile;
    // Returned by reference, so a caller can set the threshold as well as read it. The value is
    // static and so shared by all builders: a test that changes it has to put the old value back.
    static int& Threshold() { return s_diskThreshold; }
};

enum class TopoFileTestKind { Memory, Disk };

// Hands the caller an opened store with its room set. Open comes before Set here for both media.
// The check is an EXPECT because the ASSERT macros return without a value and cannot be used in a
// function that returns one.
std::unique_ptr<QlTopoFile> TopoFileTestMake(TopoFileTestKind kind, unsigned recordSize, unsigned count)
{
    std::unique_ptr<QlTopoFile> store;
    if (kind == TopoFileTestKind::Memory)
        store.reset(new QlTopoMemFile);
    else
        store.reset(new QlTopoDiskFile);
    EXPECT_TRUE(store->Open());
    // Set reports nothing here; a size it refuses shows up later through Failed(), as the 4 GiB
    // memory case relies on.
    store->Set(recordSize, count);
    return store;
}

const TopoFileTestKind kTopoFileTestKinds[] = {TopoFileTestKind::Memory, TopoFileTestKind::Disk};

const char* TopoFileTestName(TopoFileTestKind kind) { return kind == TopoFileTestKind::Memory ? "memory" : "disk"; }

// 4 + 4 + 8 bytes without padding, so 16 in all. The disk offset test passes a literal 16 as
// record size and depends on this layout.
struct TopoFileTestRecord {
    int32_t a;
    int32_t b;
    double c;
};

}  // namespace

TEST(QlTopoFile, RecordsReadBackOnBothStores)
{
    for (TopoFileTestKind kind : kTopoFileTestKinds) {
        SCOPED_TRACE(TopoFileTestName(kind));
        auto store = TopoFileTestMake(kind, 4, 10);
        // The length is the count given to Set, before any record has been written.
        EXPECT_EQ(store->GetLength(), 10u);
        EXPECT_EQ(store->Seek(3, 0), 0);
        const int32_t nine = 0x01020304;
        // Index 9 is the last of the 10 records, so this also checks the upper edge of the room.
        store->WriteAt(&nine, 9, 1);
        int32_t back = 0;
        store->ReadAt(&back, 9, 1);
        EXPECT_EQ(back, nine);
        EXPECT_FALSE(store->Failed());

        auto wide = TopoFileTestMake(kind, sizeof(TopoFileTestRecord), 1000);
        for (int i = 0; i < 1000; ++i) {
            const TopoFileTestRecord r{i, -i, i * 0.5};
            wide->WriteAt(&r, unsigned(i), 1);
        }
        TopoFileTestRecord r{};
        wide->ReadAt(&r, 500, 1);
        EXPECT_EQ(r.a, 500);
        EXPECT_EQ(r.b, -500);
        EXPECT_EQ(r.c, 250.0);
        // With a count of zero the source must not be read: nine has 4 bytes, while a record of
        // this store has 16.
        wide->WriteAt(&nine, 5, 0);  // nothing
        std::vector<TopoFileTestRecord> run(300);
        // Records 100 to 399, 4800 bytes in one call.
        wide->ReadAt(run.data(), 100, 300);  // more than one window of the disk store
        EXPECT_EQ(run.front().a, 100);
        EXPECT_EQ(run.back().a, 399);
        EXPECT_FALSE(wide->Failed());
    }
}

TEST(QlTopoFile, SequentialAccess)
{
    const int32_t values[3] = {7, 8, 9};
    // Memory: reads and writes keep positions of their own.
    auto memory = TopoFileTestMake(TopoFileTestKind::Memory, 4, 4);
    memory->Write(values, 2);
    memory->Write(values + 2, 1);
    int32_t got[3] = {};
    // The read position still stands at record 0, although the writes have moved theirs to record
    // 3.
    memory->Read(got, 1);
    memory->Read(got + 1, 2);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 8);
    EXPECT_EQ(got[2], 9);
    EXPECT_FALSE(memory->Failed());

    // Disk: one position, left behind the last access of either kind.
    auto disk = TopoFileTestMake(TopoFileTestKind::Disk, 4, 4);
    disk->Write(values, 2);
    // Reading record 0 pulls the shared position back from 2 to 1, so the next Write replaces the
    // 8 with the 9.
    disk->ReadAt(got, 0, 1);
    disk->Write(values + 2, 1);  // at record 1
    // got still holds 7, 8, 9 from the memory part, so the zero expected in got[2] has to come
    // from this read.
    disk->ReadAt(got, 0, 3);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 9);
    EXPECT_EQ(got[2], 0);  // never written: zeros
    EXPECT_FALSE(disk->Failed());
}

TEST(QlTopoFile, MemoryStoreRefusesAccessOutsideItsRoom)
{
    auto store = TopoFileTestMake(TopoFileTestKind::Memory, 8, 4);
    const double kept = 1.5;
    store->WriteAt(&kept, 3, 1);
    const double value[2] = {2.5, 3.5};
    // Records 3 and 4 are asked for, but 3 is the last. The write is refused as a whole, not cut
    // down to the part that fits, so record 3 keeps 1.5.
    store->WriteAt(value, 3, 2);  // runs past the block
    EXPECT_TRUE(store->Failed());
    double back = 0;
    // An earlier refusal does not block later accesses that stay inside the room.
    store->ReadAt(&back, 3, 1);
    EXPECT_EQ(back, kept);
    back = 9;
    store->ReadAt(&back, 4, 1);
    EXPECT_EQ(back, 0.0);  // refused: zeros, not the bytes behind the block
    // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32-bit arithmetic. The store has to fail and
    // report no length instead of accepting a room of zero bytes.
    auto huge = TopoFileTestMake(TopoFileTestKind::Memory, 0x10000, 0x10000);  // 4 GiB
    EXPECT_TRUE(huge->Failed());
    EXPECT_EQ(huge->GetLength(), 0u);
}

TEST(QlTopoFile, DiskStoreOffsetsBeyondFourGiB)
{
    // A sparse file: records far apart, moving back and forth across 2^31
    // and 2^32 bytes, single records through the window and runs written
    // and read straight.
    auto store = TopoFileTestMake(TopoFileTestKind::Disk, 16, 10);
    const unsigned below2G = (1u << 27) - 1;  // byte offset 2^31 - 16
    const unsigned at4G = 1u << 28;           // byte offset 2^32
    const unsigned indices[] = {0, at4G + 3, below2G, at4G, below2G + 1, 5};
    for (unsigned index : indices) {
        // Two fields derive from the index in different ways, so a record that lands at a wrong
        // offset is noticed when read back.
        const TopoFileTestRecord r{int32_t(index), int32_t(index ^ 0x5555), double(index)};
        store->WriteAt(&r, index, 1);
    }
    std::vector<TopoFileTestRecord> run(1000);
    for (size_t i = 0; i < run.size(); ++i)
        run[i] = {int32_t(i), 1, 2};
    // Covers records below2G - 500 to below2G + 499 and so replaces the single records at below2G
    // and below2G + 1. The loop that follows leaves those two out for that reason.
    store->WriteAt(run.data(), below2G - 500, 1000);  // straight write across 2^31
    for (unsigned index : {at4G, 0u, at4G + 3, 5u}) {
        TopoFileTestRecord r{};
        store->ReadAt(&r, index, 1);
        EXPECT_EQ(r.a, int32_t(index)) << index;
        EXPECT_EQ(r.b, int32_t(index ^ 0x5555)) << index;
    }
    TopoFileTestRecord r{};
    // The run began at below2G - 500, so this record is its element 501.
    store->ReadAt(&r, below2G + 1, 1);
    EXPECT_EQ(r.a, 501);  // overwritten by the run
    std::vector<TopoFileTestRecord> back(1000);
    store->ReadAt(back.data(), below2G - 500, 1000);
    EXPECT_EQ(back[0].a, 0);
    EXPECT_EQ(back[999].a, 999);
    EXPECT_EQ(back[500].a, 500);
    EXPECT_GT(store->GetLength(), at4G);
    EXPECT_FALSE(store->Failed());
}

TEST(QlTopoFile, InitTopoFileChoosesTheMediumByLineCount)
{
    TopoFileTestBuild build;
    struct Case {
        int size;
        bool disk;
    } cases[] = {{0, false}, {410000, false}, {410001, true}};
    // 410000 still gets the memory store and 410001 the disk store: the threshold itself belongs
    // to memory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        QlTopoFile* store = nullptr;
        ASSERT_TRUE(build.InitTopoFile(&store, c.size, 24, 4));
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(dynamic_cast<QlTopoDiskFile*>(store) != nullptr, c.disk);
        EXPECT_EQ(store->GetLength(), 4u);
        EXPECT_EQ(store->GetRecordSize(), 24u);
        // Takes the address of the pointer so that it can null it, which makes the second release
        // below harmless.
        build.ReleaseTopoFile(&store);
        EXPECT_EQ(store, nullptr);
        build.ReleaseTopoFile(&store);  // null: nothing
    }
}

TEST(QlTopoFile, DiskStoreLeavesNoFile)
{
    TopoFileTestBuild build;
    QlTopoFile* store = nullptr;
    ASSERT_TRUE(build.InitTopoFile(&store, 410001, 8, 100));
    auto* disk = dynamic_cast<QlTopoDiskFile*>(store);
    ASSERT_NE(disk, nullptr);
    // Copied into a string because disk points into the store and must not be used after
    // ReleaseTopoFile.
    const std::string name = disk->GetFileName();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(name.rfind(std::string(QlFile::GetTemporaryPath().Cstr()) + "TOP", 0), 0u) << name;
    const double value = 4;
    store->WriteAt(&value, 50, 1);
    double back = 0;
    store->ReadAt(&back, 50, 1);
    EXPECT_EQ(back, 4.0);
    // The write and read above worked although the name is gone: on POSIX an unlinked file lives
    // on until its last descriptor is closed.
    EXPECT_FALSE(std::filesystem::exists(name));  // unlinked once open
    build.ReleaseTopoFile(&store);
    EXPECT_FALSE(std::filesystem::exists(name));
    {
        QlTopoDiskFile destroyed;  // destroyed without Close
        ASSERT_TRUE(destroyed.Open());
        EXPECT_FALSE(std::filesystem::exists(destroyed.GetFileName()));
    }
}

TEST(QlTopoFile, UnwritableTemporaryFolderIsReported)
{
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old serves
    // only to tell a variable that was unset from one that was empty.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/nonexistent/topo-file-test", 1);
    TopoFileTestBuild build;
    // A non-null start value, never dereferenced, so that the null check below proves that a
    // failed InitTopoFile clears the pointer.
    QlTopoFile* store = reinterpret_cast<QlTopoFile*>(&build);  // overwritten
    bool made = true;
    const auto logged = TopoTestKit::Logged([&] { made = build.InitTopoFile(&store, 410001, 8, 10); });
    // Restored before the first check, since a failing ASSERT leaves the function and would let
    // later tests run with the missing folder.
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_FALSE(made);
    EXPECT_EQ(store, nullptr);
    // ASSERT, because the next line indexes the first message.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].m_nResID, 11024);

    QlTopoDiskFile unopened;  // never opened: every access refused
    int32_t value = 3;
    unopened.WriteAt(&value, 0, 1);
    // value goes in as 3 and must come out as 0: a refused read still fills the buffer.
    unopened.ReadAt(&value, 0, 1);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(unopened.Failed());
}
