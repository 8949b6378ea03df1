// The identifier index "Index" and the spatial index file "IndexTree" of a
// vector dataset: their bytes, the in-memory copy of the index, and files
// that do not hold what their headers say.
#include "Base/QlMemoryStream.h"
#include "KdbPlusEngine/KdbIndexFile.h"
#include "KdbPlusEngine/KdbIndexTree.h"
#include "KdbPlusEngine/KdbDatasetTestUtil.h"
#include "KdbPlusEngine/QlRTree.h"
#include "Algorithm/QlQTreeManager.h"

using namespace KdbTest;

namespace {

// Checks the two index files of a dataset against byte images written by hand, and against what is
// read back after changes. Each test gets a new store with one folder, in which KdbIndexFile keeps
// "Index" and KdbIndexTree reads and writes "IndexTree". The index tests add, delete and move
// entries, both with the copy in memory and straight from the file, and expect the same answers.
// The tests of damaged files put bytes into place or hand them to the loader, and check the
// refusal together with the identifier the provider logs.
class KdbIndexFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartLog();
        ASSERT_TRUE(m_store.Create(m_dir.File("i.kdb").c_str(), 8192));
        ASSERT_TRUE(m_store.GetRootFolder()->CreateFolder("D", m_folder));
    }
    void TearDown() override
    {
        // The store is closed here while the temporary folder that holds its file still exists.
        m_store.Close(0);
        QlLogFile::GetInstance(true).Close(1);
    }
    FileBytes Bytes(const char* name)
    {
        QlFileLogical* file = nullptr;
        // A file that cannot be opened gives no bytes, just as an empty one does. The tests call
        // this once the index is closed, since the Close below would act on the same logical file.
        if (!m_folder->OpenFile(name, file) || !file)
            return {};
        FileBytes bytes(file->GetLength());
        file->SeekToBegin();
        file->Read(bytes.data(), unsigned(bytes.size()));
        file->Close();
        return bytes;
    }

    // Declared before the store, so it is destroyed after it and the folder outlives the open
    // file.
    TempFolder m_dir{"indexfiles"};
    QlStorehouse m_store;
    // Set by CreateFolder in SetUp and never deleted by the fixture. It is used only while the
    // store is open.
    QlFolder* m_folder = nullptr;
};

TEST_F(KdbIndexFiles, ThreeAddedAndTheSecondDeleted)
{
    // The whole sequence runs once from the file and once with the copy, and both must leave the
    // same bytes.
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "with the copy in memory" : "from the file");
        // The second pass has to start without the file of the first, so that Create makes a new
        // one.
        m_folder->RemoveElement("Index");
        KdbIndexFile index;
        ASSERT_TRUE(index.Create(m_folder));
        index.Close();
        EXPECT_EQ(Bytes("Index"), Le().Header("VnIN", 2001999, 0, 0).b);
        ASSERT_TRUE(index.Open(m_folder));
        ASSERT_TRUE(index.SetMemoryCopy(copy));
        EXPECT_EQ(index.GetCapacity(), copy ? 10000 : 0);
        ASSERT_TRUE(index.AddNewIDandPos(1, 16));
        ASSERT_TRUE(index.AddNewIDandPos(2, 48));
        ASSERT_TRUE(index.AddNewIDandPos(3, 120));
        // Deleting does not take the entry out: its identifier turns to -1, while its position 48
        // and the count of 3 stay, so later entries keep their indexes.
        ASSERT_TRUE(index.DeleteIDandPos(2));
        EXPECT_EQ(index.GetCount(), 3);
        const int expected[3][2] = {{1, 16}, {-1, 48}, {3, 120}};
        for (int i = 0; i < 3; ++i) {
            int id = 0, position = 0;
            EXPECT_TRUE(index.GetIDandGeoPos(i, id, position));
            EXPECT_EQ(id, expected[i][0]);
            EXPECT_EQ(position, expected[i][1]);
        }
        EXPECT_EQ(index.GetGeoPosByID(3), 120);
        int id = 0, position = 0;
        // Index 3 is one past the last entry: the call fails and sets both results to -1 instead
        // of leaving the old values in them.
        EXPECT_FALSE(index.GetIDandGeoPos(3, id, position));
        EXPECT_EQ(id, -1);
        EXPECT_EQ(position, -1);
        // After 1, 2 and 3 only identifier 4 may follow, deleted entries included; 5 would leave a
        // gap.
        EXPECT_FALSE(index.AddNewIDandPos(5, 200)) << "identifiers come one after another";
        EXPECT_FALSE(index.AddNewIDandPos(0, 200));
        EXPECT_FALSE(index.SetIDByIndex(3, 4));

        ASSERT_TRUE(index.Save());
        index.Close();
        const FileBytes saved = Le().Header("VnIN", 2001999, 0, 3).I32(1).I32(16).I32(-1).I32(48).I32(3).I32(120).b;
        EXPECT_EQ(Bytes("Index"), saved);
        ASSERT_TRUE(index.Open(m_folder));
        ASSERT_TRUE(index.SetMemoryCopy(copy));
        EXPECT_EQ(index.GetCount(), 3);
        EXPECT_EQ(index.GetIDByIndex(1), -1);
        EXPECT_TRUE(index.SetGeoPosByIndex(1, 300));
        // Setting a position brings the deleted entry back to life: index 1 answers with
        // identifier 2 again, which is always the index plus one.
        EXPECT_EQ(index.GetIDandGeoPos(1, id, position) && id == 2 && position == 300, true);
        // No Save follows, yet the file is expected to hold just its header with a count of 0
        // after the close.
        EXPECT_TRUE(index.Reset());
        EXPECT_EQ(index.GetCount(), 0);
        index.Close();
        EXPECT_EQ(Bytes("Index"), Le().Header("VnIN", 2001999, 0, 0).b);
    }
    EXPECT_TRUE(ProviderIds().empty());
}

TEST_F(KdbIndexFiles, TheCopyGrowsInStepsAndAgreesWithTheFile)
{
    KdbIndexFile index;
    ASSERT_TRUE(index.Create(m_folder));
    // These entries are added without the copy, so the copy made after reopening has to load all
    // of them from the file.
    for (int id = 1; id <= 10000; ++id)
        ASSERT_TRUE(index.AddNewIDandPos(id, 16 + 8 * id));
    ASSERT_TRUE(index.Save());
    index.Close();
    ASSERT_TRUE(index.Open(m_folder));
    ASSERT_TRUE(index.SetMemoryCopy(true));
    // 10000 entries: rounded down to a step, one step more.
    EXPECT_EQ(index.GetCapacity(), 20000);
    // Up to identifier 20000 the capacity of 20000 suffices; 20001 is the one that forces the next
    // step, to 30000.
    for (int id = 10001; id <= 20001; ++id)
        ASSERT_TRUE(index.AddNewIDandPos(id, 16 + 8 * id));
    EXPECT_EQ(index.GetCapacity(), 30000);
    // Identifier 15000 lies at index 14999, in the part added while the copy was in use, so the
    // deletion has to reach the file through Save.
    ASSERT_TRUE(index.DeleteIDandPos(15000));
    ASSERT_TRUE(index.Save());
    std::vector<int> copied;
    // The indexes lie at the ends and on both sides of the first step, where growing the copy
    // could lose or shift entries.
    for (int i : {0, 9999, 10000, 14999, 20000})
        copied.push_back(index.GetIDByIndex(i));
    index.Close();
    // A second object without the copy reads the file itself, so its answers show what was really
    // saved.
    KdbIndexFile plain;
    ASSERT_TRUE(plain.Open(m_folder));
    ASSERT_EQ(plain.GetCount(), 20001);
    const int at[] = {0, 9999, 10000, 14999, 20000};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(plain.GetIDByIndex(at[k]), copied[size_t(k)]) << at[k];
    EXPECT_EQ(plain.GetIDByIndex(14999), -1);
    EXPECT_EQ(plain.GetGeoPosByIndex(20000), 16 + 8 * 20001);
}

TEST_F(KdbIndexFiles, ReadsFromTheFileFollowWritesAndWalksEitherWay)
{
    // Beyond two runs of entries read at once, so that walks cross them.
    const int n = 2 * KdbIndexFile::RunEntries + 7;
    KdbIndexFile index;
    ASSERT_TRUE(index.Create(m_folder));
    for (int id = 1; id <= n; ++id)
        ASSERT_TRUE(index.AddNewIDandPos(id, 16 + 8 * id));
    int id = 0, position = 0;
    // Index i holds identifier i + 1, whose position is 16 + 8 * (i + 1) = 24 + 8 * i; index 0
    // gives 24.
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(index.GetIDandGeoPos(i, id, position) && id == i + 1 && position == 24 + 8 * i) << i;
    for (int i = n - 1; i >= 0; --i)
        ASSERT_TRUE(index.GetIDandGeoPos(i, id, position) && id == i + 1 && position == 24 + 8 * i) << i;
    // A write inside the run just read, an entry added past it.
    const int inside = KdbIndexFile::RunEntries + 3;
    // This read brings the neighbourhood of the entry into the run, so the writes that follow
    // would leave an outdated run behind if they did not reach it.
    EXPECT_EQ(index.GetIDByIndex(inside - 1), inside);
    ASSERT_TRUE(index.SetGeoPosByIndex(inside, 5000));
    // Identifier inside + 1 is the entry at index inside, so both writes hit the same entry: it
    // must show the new position 5000 and the identifier -1.
    ASSERT_TRUE(index.DeleteIDandPos(inside + 1));
    EXPECT_TRUE(index.GetIDandGeoPos(inside, id, position));
    EXPECT_EQ(id, -1);
    EXPECT_EQ(position, 5000);
    EXPECT_EQ(index.GetIDByIndex(n - 1), n);
    ASSERT_TRUE(index.AddNewIDandPos(n + 1, 9000));
    EXPECT_EQ(index.GetGeoPosByIndex(n), 9000);
    // After the reset even index 0 must fail, although its run may have been read before.
    EXPECT_TRUE(index.Reset());
    EXPECT_FALSE(index.GetIDandGeoPos(0, id, position));
}

TEST_F(KdbIndexFiles, ReadsThatJumpAboutGiveEveryEntry)
{
    // The order of a window's candidates: far and near jumps either way,
    // across run ends and the ends of the index, each entry read after
    // others around it.
    const int n = 3 * KdbIndexFile::RunEntries + 5;
    KdbIndexFile index;
    ASSERT_TRUE(index.Create(m_folder));
    for (int id = 1; id <= n; ++id)
        ASSERT_TRUE(index.AddNewIDandPos(id, 16 + 8 * id));
    // The fixed indexes go up to 1301 and must stay below n, so RunEntries has to be at least 433
    // for this list to hold.
    const int order[] = {700,       701,       720,       699,       683,       682, 0,
                         n - 1,     n - 2,     n - 17,    n - 18,    5,         4,   KdbIndexFile::JumpEntries,
                         1000,      1040,      1100,      1300,      1301,      1299, 1,
                         n - 1000,  n - 999,   n - 1001,  2 * KdbIndexFile::RunEntries};
    int id = 0, position = 0;
    for (int i : order)
        ASSERT_TRUE(index.GetIDandGeoPos(i, id, position) && id == i + 1 && position == 24 + 8 * i) << i;
    // A walk on after a jump grows its runs and still reads every entry.
    for (int i = 40; i < n; ++i)
        ASSERT_TRUE(index.GetIDandGeoPos(i, id, position) && id == i + 1 && position == 24 + 8 * i) << i;
    // Going back in steps of three skips entries, so it is neither a plain walk nor a far jump.
    for (int i = n - 1; i >= 0; i -= 3)
        ASSERT_TRUE(index.GetIDandGeoPos(i, id, position) && id == i + 1 && position == 24 + 8 * i) << i;
    // Entries just read after jumps, written, then read after jumps again:
    // the writes show, the neighbours are as they were.
    for (int i : order)
        ASSERT_TRUE(index.GetIDandGeoPos(i, id, position)) << i;
    ASSERT_TRUE(index.SetGeoPosByIndex(700, 7000));
    // Here identifiers are passed, not indexes: 1301 is index 1300 and n is index n - 1, the two
    // for which -1 is expected below.
    ASSERT_TRUE(index.DeleteIDandPos(1301));
    ASSERT_TRUE(index.DeleteIDandPos(n));
    for (int i : order) {
        ASSERT_TRUE(index.GetIDandGeoPos(i, id, position)) << i;
        EXPECT_EQ(id, i == 1300 || i == n - 1 ? -1 : i + 1) << i;
        EXPECT_EQ(position, i == 700 ? 7000 : 24 + 8 * i) << i;
    }
    // Cut to nothing: no entry is answered from before.
    ASSERT_TRUE(index.Reset());
    // One new entry makes index 0 valid again with its new position, while index 700, read several
    // times before, must fail.
    ASSERT_TRUE(index.AddNewIDandPos(1, 99));
    EXPECT_TRUE(index.GetIDandGeoPos(0, id, position) && id == 1 && position == 99);
    EXPECT_FALSE(index.GetIDandGeoPos(700, id, position));
}

TEST_F(KdbIndexFiles, AnIndexThatDoesNotHoldItsCountIsRefused)
{
    // The largest count is a test of the arithmetic: 16 + 8 * 0xFFFFFFFF wraps to 8 in 32 bits,
    // which would seem to fit the 16 bytes of the file. The first case claims 3 entries but holds
    // 2.
    const struct {
        const char* what;
        FileBytes bytes;
    } cases[] = {
        {"count beyond the length", Le().Header("VnIN", 2001999, 0, 3).I32(1).I32(16).I32(2).I32(32).b},
        {"count beyond 32 bits of entries", Le().Header("VnIN", 2001999, 0, 0xFFFFFFFFu).b},
        {"another magic", Le().Header("VnGM", 2001999, 0, 0).b},
        {"shorter than its header", Le().Text("VnIN").U32(2001999).b},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreEditor::Put(m_folder, "Index", c.bytes);
        KdbIndexFile index;
        EXPECT_FALSE(index.Open(m_folder));
        EXPECT_FALSE(index.IsOpen());
        EXPECT_EQ(ProviderIds(), std::vector<int>{39160});
        // A refused file must be left as it was, not repaired or cut.
        EXPECT_EQ(Bytes("Index"), c.bytes);
        RestartLog();
        int count = 0;
        // The check on bytes in memory has to agree with Open. The log is restarted on either side
        // of it, so nothing it logs is counted for Open or for the next case.
        EXPECT_FALSE(KdbIndexFile::ReadCount(c.bytes.data(), unsigned(c.bytes.size()), count));
        RestartLog();
    }
    // n may stay below what the length holds.
    StoreEditor::Put(m_folder, "Index", Le().Header("VnIN", 2001999, 0, 1).I32(1).I32(16).I32(2).I32(32).b);
    KdbIndexFile index;
    ASSERT_TRUE(index.Open(m_folder));
    EXPECT_EQ(index.GetCount(), 1);
    // The file holds a second entry with identifier 2, but the count of 1 rules, so index 1 is
    // past the end and gives -1.
    EXPECT_EQ(index.GetIDByIndex(1), -1);
}

// ---- "IndexTree" ------------------------------------------------------------------

QlRect2D Bounds()
{
    // The order is left, top, right, bottom with y growing upwards, the same bounds as in
    // NewIndexTree, whose bytes are compared below.
    return QlRect2D(0, 100, 200, 0);
}

TEST_F(KdbIndexFiles, ANewIndexTreeHoldsAnEmptyRTreeAndAQuadTreeOfDepthFive)
{
    QlRTree rtree;
    QlQTreeManager qtree;
    // The bounds are set before Create, and they are part of the saved bytes.
    qtree.SetEntireBounds(Bounds());
    ASSERT_TRUE(qtree.Create(5));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(KdbIndexTree::Save(rtree, qtree, bytes));
    EXPECT_EQ(bytes, NewIndexTree());
    QlRTree r2;
    QlQTreeManager q2;
    ASSERT_TRUE(KdbIndexTree::Load(bytes.data(), unsigned(bytes.size()), r2, q2));
    EXPECT_TRUE(r2.IsEmpty());
    EXPECT_EQ(q2.GetEntireBounds().right, 200);
    // A quad-tree that exists but is empty counts 0 keys; one that was never loaded gives -1, as
    // the refused files further down show.
    EXPECT_EQ(q2.GetKeyNum(), 0);
}

TEST_F(KdbIndexFiles, BothTreesComeBackFromTheFile)
{
    QlArray<QlRTreeNodeItem> items;
    // Small boxes in 20 columns and 15 rows. Item 45 is column 5, row 2: left 50, top 17, right
    // 53, bottom 12.
    for (int i = 0; i < 300; ++i)
        items.Add(QlRTreeNodeItem(i, QlRect2D(i % 20 * 10.0, i / 20 * 6.0 + 5, i % 20 * 10.0 + 3, i / 20 * 6.0)));
    QlRTree rtree;
    ASSERT_TRUE(rtree.Create(items, Bounds(), 5, 0));
    QlQTreeManager qtree;
    qtree.SetEntireBounds(Bounds());
    // The depth differs from the 5 of a new dataset, so it has to come from the file.
    ASSERT_TRUE(qtree.Create(4));
    for (int id = 0; id < 7; ++id)
        qtree.Add(qtree.GetIndex(QlRect2D(id * 20.0, 30, id * 20.0 + 5, 25)), unsigned(id));

    QlFileLogical* file = nullptr;
    ASSERT_TRUE(m_folder->CreateNewFile("IndexTree", file) && file);
    // Thirty bytes already lie in the file and the position is behind them, so Write has to
    // replace them and not append.
    file->Write("old bytes, longer than nothing", 30);
    ASSERT_TRUE(KdbIndexTree::Write(*file, rtree, qtree));
    QlRTree r2;
    QlQTreeManager q2;
    ASSERT_TRUE(KdbIndexTree::Read(*file, r2, q2));
    file->Close();
    QlArray<int> inside, partial, inside2, partial2;
    const QlRect2D window(15, 40, 90, 10);
    // The reloaded R-tree must give the same result and as many sure and possible hits as the
    // original; the identifiers themselves are not compared.
    EXPECT_EQ(rtree.Query(window, inside, partial), r2.Query(window, inside2, partial2));
    EXPECT_EQ(inside.GetSize(), inside2.GetSize());
    EXPECT_EQ(q2.GetKeyNum(), 7);
    QlArray<int> certain, maybe;
    q2.Query(QlRect2D(0, 100, 200, 0), certain, maybe);
    // Whether a key counts as certain or possible depends on its cell, so only the sum is checked:
    // all 7 keys, each once.
    EXPECT_EQ(certain.GetSize() + maybe.GetSize(), 7);
    EXPECT_TRUE(ProviderIds().empty());
}

TEST_F(KdbIndexFiles, AnIndexTreeThatDoesNotLoadIsRefused)
{
    QlRTree rtree;
    QlQTreeManager qtree;
    qtree.SetEntireBounds(Bounds());
    qtree.Create(5);
    std::vector<unsigned char> good;
    ASSERT_TRUE(KdbIndexTree::Save(rtree, qtree, good));
    // Le(header) copies this for each case, so the blocks added to one case do not end up in the
    // next.
    const Le header = Le().Header("VnIN", 2001999, 1, 2);
    // Four doubles and three 32-bit numbers make 44 bytes, the size in the intact block heads; a
    // head that says 45 reaches one byte past the file.
    const FileBytes quad = Le().F64(0).F64(100).F64(200).F64(0).U32(5).U32(0).U32(0).b;
    // The expected identifier tells two stages apart: 39161 when the header, the order or the
    // extent of the blocks is wrong, 39162 when a block lies within the file but its content does
    // not load. The quad-tree cut to 36 bytes has a matching head and so belongs to the second.
    const struct {
        const char* what;
        FileBytes bytes;
        int id;
    } cases[] = {
        {"R-tree block beyond the file", Le(header).Head(-1, 2015, 0, 1000).Raw({0}).b, 39161},
        {"quad-tree block beyond the file", Le(header).Head(-1, 2015, 0, 1).Raw({0}).Head(-1, 2017, 0, 45).Raw(quad).b, 39161},
        {"blocks in the other order", Le(header).Head(-1, 2017, 0, 44).Raw(quad).Head(-1, 2015, 0, 1).Raw({0}).b, 39161},
        {"another magic", Le().Header("VnGM", 2001999, 1, 2).Raw(FileBytes(good.begin() + 16, good.end())).b, 39161},
        {"an R-tree of presence 7", Le(header).Head(-1, 2015, 0, 1).Raw({7}).Head(-1, 2017, 0, 44).Raw(quad).b, 39162},
        {"an empty R-tree block", Le(header).Head(-1, 2015, 0, 0).Head(-1, 2017, 0, 44).Raw(quad).b, 39162},
        {"a quad-tree of depth 99", Le(header).Head(-1, 2015, 0, 1).Raw({0}).Head(-1, 2017, 0, 44).Raw(Le().F64(0).F64(1).F64(1).F64(0).U32(99).U32(1).U32(0).b).b, 39162},
        {"a quad-tree cut short", Le(header).Head(-1, 2015, 0, 1).Raw({0}).Head(-1, 2017, 0, 36).Raw(Prefix(quad, 36)).b, 39162},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RestartLog();
        QlRTree r;
        QlQTreeManager q;
        EXPECT_FALSE(KdbIndexTree::Load(c.bytes.data(), unsigned(c.bytes.size()), r, q));
        // After a refusal both trees must be empty, even where the R-tree block was sound and only
        // the quad-tree failed.
        EXPECT_TRUE(r.IsEmpty());
        EXPECT_EQ(q.GetKeyNum(), -1);
        const std::vector<int> ids = ProviderIds();
        ASSERT_FALSE(ids.empty());
        // Only the last identifier is compared, so a deeper level may log its own before it.
        EXPECT_EQ(ids.back(), c.id);
    }
    // Every cut of a sound file is refused.
    for (size_t n = 0; n < good.size(); ++n) {
        // New trees for each length, from no bytes at all to one byte short, so that nothing
        // loaded by one cut can affect the next.
        QlRTree r;
        QlQTreeManager q;
        const FileBytes cut = Prefix(good, n);
        EXPECT_FALSE(KdbIndexTree::Load(cut.data(), unsigned(cut.size()), r, q)) << n;
    }
}

}  // namespace
