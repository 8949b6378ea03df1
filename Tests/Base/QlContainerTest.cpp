/*
 * Checks the basic containers: array, linked list, dictionary, a ring that keeps the newest items,
 * an owning pointer and a sort over part of an array. The cases aim at the edges a caller can trip
 * over, such as clamped or bad indexes, sources that lie inside the container itself, empty
 * containers and storage reused after shrinking. Contents are copied into a std::vector where that
 * makes a whole sequence comparable at once.
 */
#include "Base/QlArray.h"
#include "Base/QlAutoPtr.h"
#include "Base/QlContainer.h"
#include "Base/QlDict.h"
#include "Base/QlList.h"
#include "Base/QlSort.h"
#include "Base/QlString.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Qel;

namespace {

QlArray<int> Make(std::initializer_list<int> values)
{
    QlArray<int> a;
    for (int v : values)
        a.Add(v);
    return a;
}

std::vector<int> Items(const QlArray<int>& a)
{
    return std::vector<int>(a.begin(), a.end());
}

}  // namespace

TEST(QlArray, InsertAndRemoveClampAsDocumented)
{
    QlArray<int> a;
    EXPECT_EQ(0, a.Add(7));
    // Append returns the index where the added elements begin, which is the old size, even if
    // nothing is added.
    EXPECT_EQ(1, a.Append(QlArray<int>()));
    EXPECT_EQ(std::vector<int>{7}, Items(a));

    a = Make({1, 2, 3});
    // Indexes outside the array clamp to the nearer end, and a count of 0 inserts nothing, so 42
    // does not appear.
    a.InsertAt(-5, 0, 1);
    a.InsertAt(a.GetSize() + 10, 9, 1);
    a.InsertAt(2, 42, 0);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 9}), Items(a));

    EXPECT_EQ(0, a.RemoveAt(a.GetSize(), 1));
    // RemoveAt returns how many it removed: of the 100 asked for from index 2 of five elements, 3
    // exist.
    EXPECT_EQ(3, a.RemoveAt(2, 100));
    EXPECT_EQ((std::vector<int>{0, 1}), Items(a));

    const int raw[] = {5, 6};
    EXPECT_EQ(2, a.Append(raw, 2));
    a.InsertAt(1, raw, 2);
    EXPECT_EQ((std::vector<int>{0, 5, 6, 1, 5, 6}), Items(a));
    // The argument refers to an element that the insertion itself may move or overwrite, so its
    // value, 6, has to be taken first.
    a.InsertAt(0, a[5], 2);  // an element of the array itself
    EXPECT_EQ(6, a[0]);
    // The array has 8 elements by now, so Append returns 8 and doubles the array to 16.
    EXPECT_EQ(6, a.Append(a) - 2);
    EXPECT_EQ(16, a.GetSize());
}

TEST(QlArray, BoundsCapacityAndData)
{
    QlArray<int> a;
    EXPECT_EQ(nullptr, a.GetData());
    a.SetSize(3);
    EXPECT_EQ((std::vector<int>{0, 0, 0}), Items(a));
    EXPECT_THROW(a.GetAt(3), std::out_of_range);
    EXPECT_THROW(a[-1], std::out_of_range);
    EXPECT_THROW(a.SetAt(5, 1), std::out_of_range);
    EXPECT_THROW(a.SetSize(-1), std::length_error);

    a.SetCapacity(100);
    EXPECT_GE(a.GetCapacity(), 100);
    // A capacity below the size must not cost elements; FreeExtra then trims the storage to
    // exactly the size.
    a.SetCapacity(1);
    EXPECT_EQ(3, a.GetSize());
    a.FreeExtra();
    EXPECT_EQ(3, a.GetCapacity());
    a.RemoveAll();
    EXPECT_EQ(0, a.GetCapacity());
    EXPECT_EQ(nullptr, a.GetData());

    QlArray<QlString> s;
    s.SetSize(2);
    EXPECT_TRUE(s[1].IsEmpty());
}

// An aggregate of numbers takes the array's unfilled storage.
struct ContainerTestPair {
    int id;
    double value;
};

TEST(QlArray, SetSizeZeroesAgainAfterShrinkAndUninitializedKeepsWhatIsThere)
{
    QlArray<ContainerTestPair> a;
    a.SetSize(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, a[i].id);
        EXPECT_EQ(0.0, a[i].value);
        a[i] = ContainerTestPair{i + 1, 2.5 * (i + 1)};
    }
    // Shrinking keeps the storage; growing again must not bring the old
    // elements back.
    a.SetSize(1);
    a.SetSize(3);
    EXPECT_EQ(1, a[0].id);
    EXPECT_EQ(0, a[1].id);
    EXPECT_EQ(0.0, a[2].value);

    QlArray<unsigned char> bytes;
    // The new elements have no set value, so the test writes all four before it reads one.
    bytes.SetSizeUninitialized(4);
    ASSERT_EQ(4, bytes.GetSize());
    ASSERT_NE(nullptr, bytes.GetData());
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(0xA0 + i);
    bytes.SetSizeUninitialized(2);
    bytes.SetSizeUninitialized(6);
    // Elements 2 to 5 are left unchecked, since their content is not promised after shrinking and
    // growing; the first two must survive.
    EXPECT_EQ(6, bytes.GetSize());
    EXPECT_EQ(0xA0, bytes[0]);
    EXPECT_EQ(0xA1, bytes[1]);
    bytes.SetSize(8);  // the new two are zero, the rest stays
    EXPECT_EQ(0, bytes[6]);
    EXPECT_EQ(0, bytes[7]);
    EXPECT_EQ(0xA1, bytes[1]);
    EXPECT_THROW(bytes.SetSizeUninitialized(-1), std::length_error);

    // Copies and inserts of the unfilled kind behave as before.
    QlArray<unsigned char> copy = bytes;
    copy.InsertAt(0, bytes);
    EXPECT_EQ(16, copy.GetSize());
    // The eight inserted bytes push the old first element to index 8.
    EXPECT_EQ(0xA0, copy[8]);
}

TEST(QlList, WalksBothWays)
{
    QlList<int> empty;
    EXPECT_TRUE(empty.IsEOF(empty.GetHeadPosition()));
    // In an empty list the tail position is before the beginning and past the end at once, so
    // loops in both directions stop at once.
    auto tail = empty.GetTailPosition();
    EXPECT_TRUE(empty.IsEOF(tail));
    EXPECT_TRUE(empty.IsBOF(tail));

    QlList<int> list;
    list.AddTail(2);
    list.AddTail(3);
    list.AddHead(1);
    std::vector<int> forward;
    // GetNext returns the element and moves pos on, so the loop has no step of its own; GetPrev
    // does the same backwards.
    for (auto pos = list.GetHeadPosition(); !list.IsEOF(pos);)
        forward.push_back(list.GetNext(pos));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), forward);

    std::vector<int> backward;
    for (auto pos = list.GetTailPosition(); !list.IsBOF(pos);)
        backward.push_back(list.GetPrev(pos));
    EXPECT_EQ((std::vector<int>{3, 2, 1}), backward);

    // A negative index gives the head, and an index equal to the count gives the end position.
    EXPECT_EQ(list.GetHeadPosition(), list.FindIndex(-1));
    EXPECT_EQ(list.GetHeadPosition(), list.FindIndex(0));
    EXPECT_TRUE(list.IsEOF(list.FindIndex(list.GetCount())));
    EXPECT_EQ(2, list.GetAt(list.FindIndex(1)));

    list.InsertBefore(list.FindIndex(3), 4);  // before the end: at the back
    EXPECT_EQ(4, list.GetTail());
    list.RemoveAt(list.FindIndex(0));
    EXPECT_EQ(4, list.RemoveTail());
    EXPECT_EQ(2, list.GetCount());

    QlList<int> copy(list);
    copy = copy;
    EXPECT_EQ(2, copy.GetCount());
}

TEST(QlDict, LookupDoesNotInsert)
{
    QlDict<QlString, int> d;
    int v = -1;
    // A failed lookup leaves the output variable as it was and adds no entry, whereas operator[]
    // below adds the missing key with the value 0.
    EXPECT_FALSE(d.Lookup("b", v));
    EXPECT_EQ(-1, v);
    EXPECT_EQ(0, d.GetCount());
    EXPECT_EQ(0, d["b"]);
    EXPECT_EQ(1, d.GetCount());
    d.SetAt("a", 1);
    d.SetAt("c", 3);
    d.SetAt("a", 2);
    EXPECT_TRUE(d.Lookup("a", v));
    EXPECT_EQ(2, v);

    std::vector<std::string> keys;
    for (auto pos = d.GetStartPosition(); !d.IsEOF(pos);) {
        QlString k;
        d.GetNextAssoc(pos, k, v);
        keys.push_back(k.Cstr());
    }
    // The walk goes in key order, not in order of insertion: "b" was added first. Setting "a"
    // twice replaced its value and made no second entry.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), keys);
}

TEST(QlContainer, RingKeepsTheNewest)
{
    QlContainer<int> ring;
    EXPECT_EQ(16, ring.GetCapacity());
    EXPECT_EQ(0, ring.GetSize());
    for (int i = 1; i <= 3; ++i)
        ring.Add(i);
    EXPECT_EQ(3, ring.GetSize());
    EXPECT_EQ(3, ring[0]);
    // The 17th value overwrites the oldest, 1. Index 0 is the newest value, 17, and index 15 the
    // oldest left, 2.
    for (int i = 4; i <= 17; ++i)
        ring.Add(i);
    EXPECT_EQ(16, ring.GetSize());
    EXPECT_EQ(17, ring[0]);
    EXPECT_EQ(2, ring[15]);

    QlContainer<int> copy(ring);
    EXPECT_EQ(17, copy[0]);

    ring.Clear();
    EXPECT_EQ(0, ring.GetSize());
    EXPECT_EQ(16, ring.GetCapacity());
}

TEST(QlContainer, ShrinkingBelowTheNextSlotStaysInRange)
{
    QlContainer<int> ring;
    for (int i = 1; i <= 10; ++i)
        ring.Add(i);
    ring.SetCapacity(4);  // next slot (10) lies beyond the new slots
    ring.Add(11);
    ring.Add(12);
    EXPECT_EQ(4, ring.GetSize());
    EXPECT_EQ(12, ring[0]);
    EXPECT_EQ(11, ring[1]);

    QlContainer<int> none;
    none.SetCapacity(0);
    none.Add(5);  // a ring without slots keeps nothing
    EXPECT_EQ(0, none.GetSize());
    // Reading from a ring without slots gives a zero value instead of failing.
    EXPECT_EQ(0, none[0]);
}

TEST(QlAutoPtr, FreesOnlyWhatItOwns)
{
    int notOwned[2] = {1, 2};
    {
        QlAutoPtr<int> p;
        EXPECT_EQ(nullptr, p.GetData());
        // The second argument says whether the pointer owns the array. With 0 it must not free
        // this one, which lives on the stack.
        p.SetData(notOwned, 0);
        EXPECT_EQ(2, p[1]);
        p.Release();
        EXPECT_EQ(nullptr, p.GetData());
        p.SetData(new int[3]{4, 5, 6}, 1);
        p.SetData(new int[1]{7}, 1);  // frees the first array (ASan checks)
        EXPECT_EQ(7, p[0]);
    }
    EXPECT_EQ(1, notOwned[0]);
}

TEST(QlSort, SortsTheInclusiveRange)
{
    int data[] = {9, 1, 3, 2, 0};
    // Both bounds belong to the range, so 1, 3, 2 are sorted while 9 and 0 stay in place. The last
    // argument is 0 for descending order and 1 for ascending.
    QlSort<int>::QSort(data, 1, 3, 0);
    EXPECT_EQ((std::vector<int>{9, 3, 2, 1, 0}), std::vector<int>(data, data + 5));
    QlSort<int>::QSort(data, 0, 4, 1);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 9}), std::vector<int>(data, data + 5));
}
