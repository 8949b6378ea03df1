// Folders and logical files: reading, writing, lengths, lookups, removal,
// renaming and copying.
#include "CompoundFile/CompoundTestUtil.h"
#include "TestCodePage.h"

#include <gtest/gtest.h>

using namespace Qel;
using namespace CompoundTest;

namespace {

// Each test starts with a newly created storehouse of 8192-byte blocks; the slacks and block
// counts expected below are worked out from that size.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_store.Create(m_path.c_str(), 8192)); }
    QlFolder* Root() { return m_store.GetRootFolder(); }
    QlBlockManager* Manager() { return Root()->GetBlockManager(); }
    // The free blocks in the order the manager lists them, which the tests compare as well.
    std::string Free()
    {
        QlArray<int> blocks;
        Manager()->GetFreeBlocks(blocks);
        return List(blocks);
    }

    // Declared before the store, so it is destroyed after it: the store is gone before its file is
    // removed.
    TempPath m_path{"folder"};
    QlStorehouse m_store;
};

}  // namespace

TEST_F(FolderTest, WritingAllocatesBlocksAndShorteningReleasesThemBackwards)
{
    QlFileLogical* file = nullptr;
    ASSERT_TRUE(Root()->CreateNewFile("F", file));
    EXPECT_EQ(file->GetLength(), 0u);
    EXPECT_EQ(file->GetPosition(), 0u);
    EXPECT_EQ(file->GetBlockList().GetSize(), 0);
    file->Write("0123456789", 10);
    EXPECT_EQ(file->GetBlockList().GetSize(), 1);
    // The slack is the unused rest of the last block: 8192 - 10 = 8182.
    EXPECT_EQ(file->GetSlack(), 8182);
    EXPECT_EQ(file->GetLength(), 10u);
    EXPECT_EQ(file->GetPosition(), 10u);

    const std::string data = Pattern(20000, 1);
    file->SeekToBegin();
    // Written over the first ten bytes from position 0: 20000 bytes need three blocks, 24576
    // bytes, which leaves 4576 unused.
    file->Write(data.data(), 20000);
    ASSERT_EQ(file->GetBlockList().GetSize(), 3);
    EXPECT_EQ(file->GetSlack(), 4576);
    // A list of its own, as the file's list shrinks with SetLength while the block numbers are
    // still needed below.
    const QlArray<int> blocks = file->GetBlockList();
    // Exactly one full block stays, so no slack is left. The blocks are released from the end, the
    // third before the second, and the free list shows that order.
    file->SetLength(8192);
    EXPECT_EQ(file->GetSlack(), 0);
    EXPECT_EQ(Free(), "[" + std::to_string(blocks[2]) + "," + std::to_string(blocks[1]) + "]");
    // Cutting to nothing releases the first block too and pulls the position, 20000 after the
    // write, back to 0, but does not close the file.
    file->SetLength(0);
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->GetPosition(), 0u);
    EXPECT_EQ(file->GetBlockList().GetSize(), 0);
    EXPECT_EQ(Free(), "[" + std::to_string(blocks[2]) + "," + std::to_string(blocks[1]) + "," +
                          std::to_string(blocks[0]) + "]");
}

TEST_F(FolderTest, ReadingAcrossBlocksAndAtTheEnd)
{
    const std::string data = Pattern(3 * 8192 + 17, 2);
    QlFileLogical* file = Make(Root(), "F", data);
    ASSERT_TRUE(file);
    char buffer[300];
    // The read takes the last 100 bytes of the first block and 200 bytes of the second.
    file->Seek(8192 - 100, 0);
    ASSERT_EQ(file->Read(buffer, 300), 300u);
    EXPECT_EQ(std::string(buffer, 300), data.substr(8192 - 100, 300));
    file->SeekToEnd();
    EXPECT_EQ(file->Read(buffer, 10), 0u);
    // Five bytes before the end: a read of 300 returns the 5 that are left and reports that count.
    file->Seek(-5, 2);
    EXPECT_EQ(file->Read(buffer, 300), 5u);
    EXPECT_EQ(std::string(buffer, 5), data.substr(data.size() - 5));
    EXPECT_EQ(Content(file), data);
    // Writing inside the file keeps the length.
    file->Seek(8190, 0);
    // Bytes 8190 to 8193: two in the first block and two in the second, all below the old end, so
    // nothing is allocated.
    file->Write("abcd", 4);
    EXPECT_EQ(file->GetLength(), data.size());
    std::string changed = data;
    changed.replace(8190, 4, "abcd");
    EXPECT_EQ(Content(file), changed);
}

// The second argument chooses the origin: 0 the start, 1 the current position, 2 the end. The
// result is held between 0 and the length: from 10 back by 50 gives 0, and 500 in a file of 100
// bytes gives 100.
TEST_F(FolderTest, Seek)
{
    QlFileLogical* file = Make(Root(), "F", Pattern(100, 3));
    ASSERT_TRUE(file);
    file->Seek(10, 0);
    EXPECT_EQ(file->Seek(-50, 1), 0u);
    EXPECT_EQ(file->Seek(500, 0), 100u);
    EXPECT_EQ(file->Seek(-10, 2), 90u);
    // An unknown origin returns 0xFFFFFFFF and leaves the position at 90.
    EXPECT_EQ(file->Seek(0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(file->GetPosition(), 90u);
    // On a closed file Seek, Read and GetLength give 0, and Write does nothing.
    file->Close();
    EXPECT_EQ(file->Seek(5, 0), 0u);
    char c;
    EXPECT_EQ(file->Read(&c, 1), 0u);
    file->Write("x", 1);
    EXPECT_EQ(file->GetLength(), 0u);
}

TEST_F(FolderTest, ShorteningForgetsTheCachedBlock)
{
    QlFileLogical* a = Make(Root(), "A", Pattern(2 * 8192, 4));
    ASSERT_TRUE(a);
    // Saved, so that the block released below is held back for B.
    ASSERT_TRUE(m_store.Save());
    const int released = a->GetBlockList()[1];
    char buffer[16];
    a->Seek(8192, 0);
    ASSERT_EQ(a->Read(buffer, 16), 16u);  // caches the second block
    a->SetLength(8192);
    // This save ends the holding back: the block no longer belongs to the saved state, so B can
    // get it.
    ASSERT_TRUE(m_store.Save());
    // Another file takes the block, writes it and gives it up again.
    QlFileLogical* b = Make(Root(), "B", std::string(2 * 8192, 'b'));
    ASSERT_TRUE(b);
    // A precondition of the test: if B got other blocks, the rest would prove nothing about the
    // cached one.
    ASSERT_TRUE(b->GetBlockList()[0] == released || b->GetBlockList()[1] == released);
    ASSERT_TRUE(Root()->RemoveElement("B"));
    ASSERT_TRUE(m_store.Save());
    // A takes it back and reads what B left there, not its own old bytes.
    a->SetLength(4 * 8192);
    int index = -1;
    for (int i = 0; i < a->GetBlockList().GetSize(); ++i)
        if (a->GetBlockList()[i] == released)
            index = i;
    // Fails both when the block did not come back (-1) and at 0, which is the block A kept all
    // along.
    ASSERT_GT(index, 0);
    a->Seek(index * 8192, 0);
    // SetLength does not clear the blocks it adds, so the bytes of B must show here. A cached
    // block that outlived the shortening would give A's old pattern instead.
    ASSERT_EQ(a->Read(buffer, 16), 16u);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, 'b'));
}

TEST_F(FolderTest, OpenCreateAndLookups)
{
    QlFileLogical* first = Make(Root(), "Info", "abc");
    ASSERT_TRUE(first);
    QlFileLogical* again = nullptr;
    ASSERT_TRUE(Root()->OpenFile("Info", again));
    // Opening an open file hands out the same object and rewinds it: Make had left the position at
    // 3.
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->GetPosition(), 0u);
    EXPECT_FALSE(Root()->OpenFile("Missing", again));
    // A failed open sets the caller's pointer to null instead of leaving the earlier file in it.
    EXPECT_EQ(again, nullptr);

    QlFileLogical* duplicate = nullptr;
    EXPECT_FALSE(Root()->CreateNewFile("Info", duplicate));
    QlFolder* folder = nullptr;
    ASSERT_TRUE(Root()->CreateFolder("Info", folder));  // files and folders apart
    EXPECT_FALSE(Root()->CreateFolder("Info", folder));
    EXPECT_EQ(folder, nullptr);
    QlFileLogical* inFolder = nullptr;
    // Looked up again by name, since the refused CreateFolder has set folder to null.
    ASSERT_TRUE(Root()->GetSubFolder("Info")->CreateNewFile("Info", inFolder));

    EXPECT_EQ(Root()->FindFile("Info"), 0);
    EXPECT_EQ(Root()->FindFile("info"), -1);  // with case
    EXPECT_EQ(Root()->FindSubFolder("Info"), 0);
    EXPECT_EQ(Root()->GetFileName(0), "Info");
    // An index out of range gives an empty name or a null pointer, as does a folder name that is
    // not there.
    EXPECT_EQ(Root()->GetFileName(1), "");
    EXPECT_EQ(Root()->GetFileAt(-1), nullptr);
    EXPECT_EQ(Root()->GetSubFolder(1), nullptr);
    EXPECT_EQ(Root()->GetSubFolder("Missing"), nullptr);
    EXPECT_TRUE(Root()->IsValid());

    QlFileLogical outside;
    EXPECT_FALSE(outside.Open("Missing", Root()));
    EXPECT_TRUE(outside.Open("Info", Root()));
}

TEST_F(FolderTest, EachOpenIsClosedOnItsOwn)
{
    QlFileLogical* first = Make(Root(), "Info", "abcdef");
    ASSERT_TRUE(first);
    QlFileLogical* second = nullptr;
    // Creating the file counted as the first open, this is the second; both pointers are the same
    // object.
    ASSERT_TRUE(Root()->OpenFile("Info", second));
    // The second holder's Close leaves the file open for the first.
    second->Close();
    ASSERT_TRUE(first->IsOpen());
    EXPECT_EQ(Content(first), "abcdef");
    // Content has left the position at the end, so the two bytes are appended: 6 + 2 = 8.
    first->Write("gh", 2);
    EXPECT_EQ(first->GetLength(), 8u);
    // The last Close closes it; a Close more changes nothing.
    first->Close();
    EXPECT_FALSE(first->IsOpen());
    // This Close must not be counted: otherwise the single open and Close below would no longer
    // balance.
    first->Close();
    QlFileLogical* reopened = nullptr;
    ASSERT_TRUE(Root()->OpenFile("Info", reopened));
    EXPECT_EQ(Content(reopened), "abcdefgh");
    reopened->Close();
    EXPECT_FALSE(reopened->IsOpen());
}

TEST_F(FolderTest, RemoveAndRename)
{
    QlFileLogical* only = Make(Root(), "Only", Pattern(100, 5));
    ASSERT_TRUE(only);
    // Read before the removal, as the file object is not touched afterwards.
    const int block = only->GetBlockList()[0];
    // The file is still open from Make; that does not keep it from being removed.
    ASSERT_TRUE(Root()->RemoveElement("Only"));
    EXPECT_TRUE(Root()->IsValid());
    EXPECT_EQ(Root()->GetFileCount(), 0);
    EXPECT_TRUE(Manager()->IsFree(block));
    QlFileLogical* next = nullptr;
    EXPECT_TRUE(Root()->CreateNewFile("Next", next));
    EXPECT_FALSE(Root()->RemoveElement("Only"));

    // A folder and a file of one name: the folder goes first.
    QlFolder* both = nullptr;
    ASSERT_TRUE(Root()->CreateFolder("Next", both));
    ASSERT_TRUE(Make(both, "Inner", Pattern(9000, 6)));
    // Takes the folder together with the file inside it and leaves the file "Next" alone, so one
    // name needs two calls to be gone completely.
    ASSERT_TRUE(Root()->RemoveElement("Next"));
    EXPECT_EQ(Root()->GetSubFolderCount(), 0);
    EXPECT_EQ(Root()->GetFileCount(), 1);

    ASSERT_TRUE(Root()->CreateFolder("Sub", both));
    // An empty new name is accepted for both kinds but acts differently: a folder keeps its old
    // name, a file really gets the empty one.
    EXPECT_TRUE(Root()->RenameElement("Sub", ""));
    EXPECT_EQ(Root()->GetSubFolder(0)->GetName(), "Sub");
    EXPECT_TRUE(Root()->RenameElement("Next", ""));
    EXPECT_EQ(Root()->GetFileName(0), "");
    EXPECT_TRUE(Root()->RenameElement("Sub", "Renamed"));
    EXPECT_EQ(Root()->FindSubFolder("Renamed"), 0);
    EXPECT_FALSE(Root()->RenameElement("Missing", "x"));
}

TEST_F(FolderTest, NamesRoundTrip)
{
    const QlTest::CodePage codePage(936);  // the texts here are GB18030
    const std::string longName(32767, 'n');
    ASSERT_TRUE(Make(Root(), "", "empty name"));
    ASSERT_TRUE(Make(Root(), longName.c_str(), "long name"));
    QlFolder* folder = nullptr;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the c
    // would become part of the number. In this code page E9 and that c form one two-byte
    // character.
    ASSERT_TRUE(Root()->CreateFolder("Sp\xE9" "cial \x01", folder));
    ASSERT_TRUE(m_store.Save());
    // Dumped after the save, because a save itself can change the free list and the block counter;
    // the reopened store must match this state exactly.
    const std::string before = Dump(m_store);
    m_store.Close(false);
    ASSERT_TRUE(m_store.Open(m_path.c_str(), QlStreamReadWrite));
    EXPECT_EQ(Dump(m_store), before);
    EXPECT_EQ(Root()->GetFileName(0), "");
    // 32767 bytes is the longest name that is stored; one more makes the save below fail.
    EXPECT_EQ(Root()->GetFileName(1).GetLength(), 32767);
    // A longer name cannot be stored: the save refuses instead of writing a
    // file that would not open again.
    ASSERT_TRUE(Make(Root(), std::string(32768, 'n').c_str(), ""));
    EXPECT_FALSE(m_store.Save());
}

TEST_F(FolderTest, NamesThatDoNotConvertAreRefused)
{
    // A byte that no character of the ANSI code page starts would be stored
    // as the empty name: creating or renaming with it fails and changes nothing.
    const char* bad = "bad\xFF";
    QlFolder* sub = nullptr;
    ASSERT_TRUE(Root()->CreateFolder("Sub", sub));
    ASSERT_TRUE(Make(Root(), "F", "x"));
    const std::string before = Dump(m_store);
    {
        LogWatch log;
        // Any value but null, so that the check below shows the failed call cleared the pointer;
        // it is never dereferenced.
        QlFileLogical* file = reinterpret_cast<QlFileLogical*>(1);
        EXPECT_FALSE(Root()->CreateNewFile(bad, file));
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(log.LastId(), 52017u);
    }
    {
        LogWatch log;
        // Starts at a real folder for the same reason: the refused call must set it to null.
        QlFolder* folder = sub;
        EXPECT_FALSE(Root()->CreateFolder(bad, folder));
        EXPECT_EQ(folder, nullptr);
        EXPECT_EQ(log.LastId(), 52017u);
    }
    // Once for a folder and once for a file. The new LogWatch in each round clears the error
    // record, so the id found comes from this rename.
    for (const char* old : {"Sub", "F"}) {
        LogWatch log;
        EXPECT_FALSE(Root()->RenameElement(old, bad));
        EXPECT_EQ(log.LastId(), 52017u);
    }
    EXPECT_EQ(Dump(m_store), before);
    ASSERT_TRUE(m_store.Save());
    // Dumped anew instead of reusing the first dump, as the save may have changed the free list
    // and the counter.
    const std::string saved = Dump(m_store);
    m_store.Close(false);
    ASSERT_TRUE(m_store.Open(m_path.c_str(), QlStreamReadWrite));
    EXPECT_EQ(Dump(m_store), saved);
    EXPECT_EQ(Root()->FindSubFolder("Sub"), 0);
    EXPECT_EQ(Root()->FindFile("F"), 0);
}

TEST_F(FolderTest, CopyToAnotherStorehouse)
{
    QlFolder* sub = nullptr;
    ASSERT_TRUE(Root()->CreateFolder("Sub", sub));
    QlFolder* deeper = nullptr;
    ASSERT_TRUE(sub->CreateFolder("Deeper", deeper));
    ASSERT_TRUE(Make(deeper, "D", Pattern(20000, 7)));
    ASSERT_TRUE(Make(sub, "S", Pattern(100, 8)));
    ASSERT_TRUE(Make(Root(), "R", ""));
    // Bytes in the other storehouse start where the blocks differ.
    TempPath otherPath("copy");
    QlStorehouse other;
    ASSERT_TRUE(other.Create(otherPath.c_str(), 4096));
    // Takes two of the 4096-byte blocks first, so the copies cannot end up with the same block
    // numbers as their sources.
    ASSERT_TRUE(Make(other.GetRootFolder(), "Before", Pattern(5000, 9)));
    // Copies what is inside the root, not the root as a folder: "Sub" appears directly under the
    // other root.
    ASSERT_TRUE(Root()->CopyTo(*other.GetRootFolder()));
    QlFolder* copied = other.GetRootFolder()->GetSubFolder("Sub");
    ASSERT_TRUE(copied);
    QlFileLogical* d = nullptr;
    ASSERT_TRUE(copied->GetSubFolder("Deeper")->OpenFile("D", d));
    EXPECT_EQ(Content(d), Pattern(20000, 7));
    // 20000 bytes fill four blocks of 4096 and part of a fifth; the source needs three of 8192.
    EXPECT_EQ(d->GetBlockList().GetSize(), 5);  // 4096-byte blocks there
    QlFileLogical* s = nullptr;
    ASSERT_TRUE(copied->OpenFile("S", s));
    EXPECT_EQ(Content(s), Pattern(100, 8));
    // The empty file is copied too, and comes after "Before", which has index 0.
    EXPECT_EQ(other.GetRootFolder()->FindFile("R"), 1);
    ASSERT_TRUE(other.Save());
}

TEST_F(FolderTest, CopyToOverwritesExistingFiles)
{
    ASSERT_TRUE(Make(Root(), "F", Pattern(300, 1)));
    QlFolder* target = nullptr;
    ASSERT_TRUE(Root()->CreateFolder("Target", target));
    QlFileLogical* old = Make(target, "F", Pattern(20000, 2));
    ASSERT_TRUE(old);
    // Closed, so that this copy meets a closed destination file; the open one follows with G.
    old->Close();
    // The source root holds the target: copy from a sibling instead.
    QlFolder* source = nullptr;
    ASSERT_TRUE(Root()->CreateFolder("Source", source));
    ASSERT_TRUE(Make(source, "F", Pattern(300, 1)));
    ASSERT_TRUE(source->CopyTo(*target));
    QlFileLogical* f = nullptr;
    ASSERT_TRUE(target->OpenFile("F", f));
    EXPECT_EQ(Content(f), Pattern(300, 1));
    // The longer old content does not remain behind the new: three blocks have shrunk to the one
    // that 300 bytes need.
    EXPECT_EQ(f->GetBlockList().GetSize(), 1);
    // An open destination file is overwritten too and stays open.
    ASSERT_TRUE(Make(source, "G", Pattern(50, 3)));
    QlFileLogical* g = Make(target, "G", Pattern(9000, 4));
    // Copies F once more as well, now over a destination file that f holds open.
    ASSERT_TRUE(source->CopyTo(*target));
    EXPECT_TRUE(g->IsOpen());
    EXPECT_EQ(Content(g), Pattern(50, 3));
    // A copy into its own subtree is refused.
    EXPECT_FALSE(Root()->CopyTo(*target));
    // A folder counts as part of its own subtree.
    EXPECT_FALSE(source->CopyTo(*source));
}

TEST_F(FolderTest, ReusedBlocksShowTheirFormerContent)
{
    QlFileLogical* a = Make(Root(), "A", std::string(8192, 'a'));
    ASSERT_TRUE(a);
    ASSERT_TRUE(m_store.Save());  // A's block is held back when A goes
    const int block = a->GetBlockList()[0];
    ASSERT_TRUE(Root()->RemoveElement("A"));
    // Until this save the block is held back for the state on the disk; afterwards B can take it.
    ASSERT_TRUE(m_store.Save());
    QlFileLogical* b = nullptr;
    ASSERT_TRUE(Root()->CreateNewFile("B", b));
    // Two blocks are allocated without a byte being written, so reading them shows what the disk
    // held before.
    b->SetLength(2 * 8192);
    // The last two free blocks in list order: A's, then the old info block.
    EXPECT_EQ(b->GetBlockList()[0], block);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of 8192 characters.
    EXPECT_TRUE(Content(b).substr(0, 8192) == std::string(8192, 'a'));
}
