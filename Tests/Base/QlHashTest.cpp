/*
 * Exercises the string-keyed hash table: refusal of empty keys, growth, probing, copying and
 * pointer values. The helper walks a table by position and returns its pairs in iteration order,
 * so comparing two results compares the order as well as the contents.
 */
#include "Base/QlHash.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qel;

namespace {
std::vector<std::pair<std::string, std::string>> Items(QlHash<QlString>& h)
{
    std::vector<std::pair<std::string, std::string>> out;
    QlString k, v;
    // GetNextAssoc moves pos on, which is why the loop header has no step of its own.
    for (int pos = h.GetStartPosition(); !h.IsEOF(pos);) {
        h.GetNextAssoc(pos, k, v);
        out.emplace_back(k.Cstr(), v.Cstr());
    }
    return out;
}
}  // namespace

TEST(QlHashTest, EmptyKeysAreRefused)
{
    QlHash<QlString> h;
    h.SetAt("", "x");
    EXPECT_EQ(h.GetCount(), 0);
    QlString v = "untouched";
    // A failed lookup leaves the output argument as it was. The index operator gives an empty
    // value for a missing key and does not insert it, as the empty listing at the end shows.
    EXPECT_FALSE(h.Lookup("", v));
    EXPECT_EQ(v, "untouched");
    EXPECT_EQ(h[""], "");
    EXPECT_EQ(h["absent"], "");
    EXPECT_TRUE(Items(h).empty());
}

TEST(QlHashTest, GrowsAtTheGivenInsertions)
{
    // Slot count after the n-th distinct insertion.
    const int expected[] = {2, 2, 4, 8, 8, 16, 16, 16, 16, 32, 32, 32, 32, 32, 32, 32, 32, 64};
    QlHash<QlString> h;
    EXPECT_EQ(h.GetSlotCount(), 2);
    for (int n = 1; n <= 18; ++n) {
        // The expected sizes fit a table that doubles when more than half its slots are taken
        // before an insertion: the 4th finds 3 of 4 used and gives 8, the 6th finds 5 of 8 and
        // gives 16.
        h.SetAt(QlString::From(n * 7919), QlString::From(n));
        EXPECT_EQ(h.GetSlotCount(), expected[n - 1]) << n;
        EXPECT_EQ(h.GetCount(), n);
    }
    for (int n = 19; n <= 34; ++n)
        h.SetAt(QlString::From(n * 7919), QlString::From(n));
    // The 34th insertion finds 33 of 64 slots used, hence 128.
    EXPECT_EQ(h.GetSlotCount(), 128);
    for (int n = 1; n <= 34; ++n)
        EXPECT_EQ(h[QlString::From(n * 7919)], QlString::From(n)) << n;
    EXPECT_EQ(Items(h).size(), 34u);
}

TEST(QlHashTest, FullTwoSlotTableAndReplacement)
{
    QlHash<QlString> h;
    h.SetAt("a", "1");
    h.SetAt("b", "2");
    ASSERT_EQ(h.GetSlotCount(), 2);  // both slots used
    QlString v;
    EXPECT_FALSE(h.Lookup("c", v));  // the probe comes back to its start
    EXPECT_TRUE(h.Lookup("b", v));
    EXPECT_EQ(v, "2");

    QlHash<QlString> g;
    g.SetAt("k", "old");
    g.SetAt("k", "new");
    EXPECT_EQ(g.GetCount(), 1);
    EXPECT_EQ(g["k"], "new");
}

TEST(QlHashTest, CopyProbesAndIteratesAlike)
{
    QlHash<QlString> h;
    for (const char* k : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"})
        h.SetAt(k, QlString(k) + "!");
    QlHash<QlString> copy(h);
    QlHash<QlString> assigned;
    assigned.SetAt("other", "x");
    // Assignment replaces the old contents, so "other" is gone afterwards.
    assigned = h;
    assigned = assigned;  // to itself: nothing happens
    EXPECT_EQ(Items(copy), Items(h));
    EXPECT_EQ(Items(assigned), Items(h));
    EXPECT_EQ(copy.GetSlotCount(), h.GetSlotCount());
    EXPECT_EQ(assigned["other"], "");
    copy.SetAt("alpha", "changed");  // copies are independent
    EXPECT_EQ(h["alpha"], "alpha!");
}

TEST(QlHashTest, PointerValues)
{
    QlHash<void*> h;
    int a = 0;
    // The value is the address of a local, so the table may store the pointer but must not free
    // it.
    h.SetAt("a", &a);
    void* p = nullptr;
    EXPECT_TRUE(h.Lookup("a", p));
    EXPECT_EQ(p, &a);
    EXPECT_EQ(h["b"], nullptr);
}
