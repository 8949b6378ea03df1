// The stored form of the file database's R-tree: byte layout, round trips,
// and stored bytes that are truncated, corrupt or hostile.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KdbPlusEngine/RTreeTestUtil.h"

using namespace RTreeTest;

namespace {

// The corners are given as left, top, right, bottom. B lies within A, so it can serve as the
// bounds of a child of A.
const QlRect2D A(0, 10, 10, 0);
const QlRect2D B(1, 2, 3, 1);

// A tree of both kinds: a root with a leaf and a nested branch.
Form Sample()
{
    // The leading 3 announces both trees. In a branch's list 2 marks a leaf child and 1 a branch
    // child, and the children follow in that order, each written out with its own subtree before
    // the next. The first tree holds the keys 4, 7 and 9, the second 11, 12 and 13.
    Form f;
    f.U8(3);
    f.Branch(A, {2, 1}).Leaf(B, {4, 7}).Branch(A, {2}).Leaf(A, {9});
    f.Branch(B, {2}).Leaf(B, {11, 12, 13});
    return f;
}

// Loads and stores again; true when the form loaded.
bool RoundTrip(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& again)
{
    // The tree is stored even if the load failed, and again then holds the form of the tree the
    // failed load left. Callers have to look at the result before using the bytes.
    QlRTree tree;
    const bool loaded = LoadBytes(tree, bytes);
    again = Stored(tree);
    return loaded;
}

TEST(QlRTreeStore, AnEmptyTreeIsOneZeroByteAndDoesNotLoad)
{
    // Storing and loading are not symmetric here: the single 0 announces no tree, and a load that
    // brings no tree counts as failed.
    QlRTree tree;
    EXPECT_EQ(Stored(tree), std::vector<unsigned char>{0});
    EXPECT_FALSE(LoadBytes(tree, {0}));
    EXPECT_FALSE(LoadBytes(tree, {}));
    EXPECT_TRUE(tree.IsEmpty());
}

TEST(QlRTreeStore, BuiltTreesStoreLoadAndStoreAgainToTheSameBytes)
{
    std::mt19937 rng(3);
    const QlArray<QlRTreeNodeItem> items = MixedItems(30000, 500, rng);
    for (unsigned char oneTree : {1, 0}) {
        for (int unit : {1, 5}) {
            SCOPED_TRACE(testing::Message() << "one tree " << int(oneTree) << ", unit " << unit);
            QlRTree tree;
            ASSERT_TRUE(tree.Create(items, Extent(items), unit, oneTree));
            const std::vector<unsigned char> stored = Stored(tree);
            // The first byte says which trees follow: 1 for the first, 2 for the second, 3 for
            // both.
            EXPECT_EQ(stored[0], oneTree ? 1 : 3);
            // The estimate the stream is sized from covers the form.
            const int estimate =
                tree.GetFirstTree()->GetDataSize() + (oneTree ? 0 : tree.GetSecondTree()->GetDataSize());
            // The estimate may be too large but not too small. The second tree is counted only
            // when it exists, since a one-tree build leaves it null.
            EXPECT_GE(static_cast<size_t>(estimate), stored.size());
            std::vector<unsigned char> again;
            ASSERT_TRUE(RoundTrip(stored, again));
            EXPECT_EQ(again, stored);
        }
    }
}

TEST(QlRTreeStore, HandWrittenFormsLoadAsTheyRead)
{
    // Written as unsigned but negative when taken as an int. A negative count loads as no entries,
    // whereas a large positive one such as 0x7FFFFFFF fails because the bytes for it are not
    // there.
    const uint32_t minus1 = 0xFFFFFFFFu, lowest = 0x80000000u;
    const struct {
        const char* name;
        Form form;
        bool loads;
        int first, second;  // keys a query over everything finds in each tree, -1 for no tree
    } cases[] = {
        {"both trees, nested", Sample(), true, 3, 3},
        {"second tree only", Form().U8(2).Branch(A, {2}).Leaf(B, {5}), true, -1, 1},
        {"empty root", Form().U8(1).Branch(A, {}), true, 0, -1},
        {"branch count -1", Form().U8(1).Bounds(A).U32(minus1), true, 0, -1},
        {"leaf count -1", Form().U8(1).Branch(A, {2}).Bounds(B).U32(minus1), true, 0, -1},
        {"leaf count lowest int", Form().U8(1).Branch(A, {2}).Bounds(B).U32(lowest), true, 0, -1},
        {"trailing bytes", Form().U8(1).Branch(A, {2}).Leaf(B, {5}).U32(77), true, 1, -1},
        {"presence 4", Form().U8(4).Branch(A, {}), false, -1, -1},
        {"presence 255", Form().U8(255).Branch(A, {}), false, -1, -1},
        {"type byte 0", Form().U8(1).Branch(A, {0}).Leaf(B, {5}), false, -1, -1},
        {"type byte 3", Form().U8(1).Branch(A, {3}).Leaf(B, {5}), false, -1, -1},
        {"type byte 255", Form().U8(1).Branch(A, {2, 255}).Leaf(B, {5}).Leaf(B, {6}), false, -1, -1},
        {"branch count beyond the bytes", Form().U8(1).Bounds(A).U32(0x7FFFFFFF).U8(2), false, -1, -1},
        {"branch count just beyond", Form().U8(1).Branch(A, {2, 2}).Leaf(B, {5}), false, -1, -1},
        {"leaf count beyond the bytes", Form().U8(1).Branch(A, {2}).Bounds(B).U32(0x3FFFFFFF).U32(1), false, -1, -1},
        {"second tree missing", Form().U8(3).Branch(A, {2}).Leaf(B, {5}), false, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QlRTree tree;
        ASSERT_EQ(LoadBytes(tree, c.form.bytes), c.loads);
        // Forms that do not load expect -1 for both trees, so this also checks that a failed load
        // leaves no half-built tree behind.
        EXPECT_EQ(tree.GetFirstTree() != nullptr, c.first >= 0);
        EXPECT_EQ(tree.GetSecondTree() != nullptr, c.second >= 0);
        for (int t = 0; t < 2; ++t) {
            const QlRTreeBranch* root = t == 0 ? tree.GetFirstTree() : tree.GetSecondTree();
            if (root) {
                QlArray<int> keys;
                root->GetAllIDs(keys);
                EXPECT_EQ(keys.GetSize(), t == 0 ? c.first : c.second);
            }
        }
        if (!c.loads)
            continue;
        // What loads stores back the way it loads.
        std::vector<unsigned char> once, twice;
        // The first round may change the bytes, as it drops the trailing ones that belong to no
        // tree. That is why the second round is compared with the first and not with the
        // hand-written form.
        RoundTrip(c.form.bytes, once);
        ASSERT_TRUE(RoundTrip(once, twice));
        EXPECT_EQ(twice, once);
    }
}

TEST(QlRTreeStore, EveryTruncationFails)
{
    const std::vector<unsigned char> whole = Sample().bytes;
    // Covers each proper prefix, from no bytes at all to one byte short of the whole form.
    for (size_t n = 0; n < whole.size(); ++n) {
        QlRTree tree;
        ASSERT_FALSE(LoadBytes(tree, std::vector<unsigned char>(whole.begin(), whole.begin() + n))) << n;
        EXPECT_TRUE(tree.IsEmpty()) << n;
    }
    QlRTree tree;
    EXPECT_TRUE(LoadBytes(tree, whole));
}

// A chain of branches, each the only child of the one above it.
std::vector<unsigned char> Chain(int depth)
{
    // The root counts as level 1: depth - 1 branches each announce one branch child, and the last
    // one has none. Chain(3) is two branches with a child and one empty branch.
    Form f;
    f.U8(1);
    for (int level = 1; level < depth; ++level)
        f.Branch(A, {1});
    f.Branch(A, {});
    return f.bytes;
}

TEST(QlRTreeStore, NestingIsLimited)
{
    const int limit = QlRTreeBranch::m_MaxDepth;
    QlRTree tree;
    ASSERT_TRUE(LoadBytes(tree, Chain(limit)));
    EXPECT_EQ(Stored(tree), Chain(limit));
    QlArray<int> inside, partial;
    // The chain has no leaves, so a query walks down the full depth and finds no keys.
    EXPECT_EQ(tree.Query(A, inside, partial), 0);
    // The limit itself still loads; one level more is refused. The tree held the previous chain,
    // so the next check shows that a failed load empties it instead of keeping the old content.
    EXPECT_FALSE(LoadBytes(tree, Chain(limit + 1)));
    EXPECT_TRUE(tree.IsEmpty());
}

// Corrupted forms of a built tree: a load never crashes, and what loads
// stores back stably.
TEST(QlRTreeStore, CorruptFormsFailOrStoreBackStably)
{
    std::mt19937 rng(41);
    const QlArray<QlRTreeNodeItem> items = MixedItems(3000, 100, rng);
    QlRTree built;
    ASSERT_TRUE(built.Create(items, Extent(items), 1, 0));
    const std::vector<unsigned char> stored = Stored(built);
    std::uniform_int_distribution<size_t> at(0, stored.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    int loaded = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        std::vector<unsigned char> bytes = stored;
        // Overwrites one to four bytes, depending on the trial. A drawn value may equal the old
        // one or hit a key or a coordinate, so some forms still load.
        for (int k = 0, n = 1 + trial % 4; k < n; ++k)
            bytes[at(rng)] = static_cast<unsigned char>(value(rng));
        // Every fifth trial is also cut to a random length below the full one.
        if (trial % 5 == 0)
            bytes.resize(at(rng));
        std::vector<unsigned char> once, twice;
        if (!RoundTrip(bytes, once))
            continue;
        ++loaded;
        ASSERT_TRUE(RoundTrip(once, twice)) << trial;
        ASSERT_EQ(twice, once) << trial;
        QlRTree tree;
        ASSERT_TRUE(LoadBytes(tree, once));
        QlArray<int> inside, partial;
        // The query just has to finish. Its result is not compared, because keys and bounds may
        // have been overwritten.
        tree.Query(Extent(items), inside, partial);
    }
    // Without this the test would pass even if every corrupted form were refused and the stability
    // checks above never ran.
    EXPECT_GT(loaded, 0);
}

}  // namespace
