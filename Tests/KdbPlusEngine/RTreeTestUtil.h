// Helpers of the R-tree tests: random item sets, a brute-force oracle for
// window queries, a walk over a tree's shape and a writer of stored forms.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "Base/QlMemoryStream.h"
#include "KdbPlusEngine/QlRTree.h"
#include "KdbPlusEngine/QlRTreeLeaf.h"

namespace RTreeTest {

using namespace Qel;

// Keys are not the items' positions, so that the two cannot be mixed up.
inline int KeyOf(int index) { return 3 * index + 1; }
// Inverse of KeyOf, with -1 for a number KeyOf cannot make from an index of 0 or more: 7 gives (7
// - 1) / 3 = 2, while 6 and -7 give -1. Callers that index with the result have to check it first.
inline int IndexOf(int key) { return key % 3 == 1 && key > 0 ? (key - 1) / 3 : -1; }

// (x, y) is the lower left corner. QlRect2D takes left, top, right, bottom with top as the larger
// y, so Box(1, 2, 3, 4) is QlRect2D(1, 6, 4, 2).
inline QlRect2D Box(double x, double y, double w, double h) { return QlRect2D(x, y + h, x + w, y); }

// The generator is local and seeded by the caller, so the same arguments repeat the same points
// within one build.
inline QlArray<QlRTreeNodeItem> Points(int n, double x0, double y0, double w, double h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    QlArray<QlRTreeNodeItem> items;
    for (int i = 0; i < n; ++i) {
        const double x = x0 + u(rng) * w, y = y0 + u(rng) * h;
        items.Add(QlRTreeNodeItem(KeyOf(i), QlRect2D(x, y, x, y)));
    }
    return items;
}

// Points, small and large boxes, zero-width and zero-height boxes and
// duplicates of earlier boxes over about [0, extent]^2 (shifted off zero).
inline QlArray<QlRTreeNodeItem> MixedItems(int n, double extent, std::mt19937& rng)
{
    // The generator belongs to the caller and moves on with each draw, so two calls in a row give
    // different sets.
    std::uniform_real_distribution<double> u(0, 1);
    QlArray<QlRTreeNodeItem> items;
    const double x0 = extent * 0.137, y0 = -extent * 0.291;
    for (int i = 0; i < n; ++i) {
        const double x = x0 + u(rng) * extent, y = y0 + u(rng) * extent;
        const double kind = u(rng);
        QlRect2D r;
        // The first item is always a point, because the last branch copies an earlier item and
        // there is none yet. The limits give about 35% points, 30% small boxes, 7% large ones, 8%
        // each of zero width and zero height, and 12% duplicates.
        if (kind < 0.35 || i == 0)
            r = Box(x, y, 0, 0);
        else if (kind < 0.65)
            r = Box(x, y, u(rng) * extent / 500, u(rng) * extent / 500);
        else if (kind < 0.72)
            r = Box(x, y, u(rng) * extent / 3, u(rng) * extent / 3);
        else if (kind < 0.80)
            r = Box(x, y, 0, u(rng) * extent / 50);
        else if (kind < 0.88)
            r = Box(x, y, u(rng) * extent / 50, 0);
        else
            r = items[static_cast<int>(u(rng) * i)].bounds;
        items.Add(QlRTreeNodeItem(KeyOf(i), r));
    }
    return items;
}

inline QlRect2D Extent(const QlArray<QlRTreeNodeItem>& items)
{
    // The union starts from a default rectangle, which is also the result for an empty array.
    QlRect2D r;
    for (const QlRTreeNodeItem& item : items)
        r.Union(item.bounds);
    return r;
}

// Windows of many sizes over the extent, some degenerate, some beyond it.
inline std::vector<QlRect2D> Windows(const QlRect2D& extent, int n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<QlRect2D> windows;
    const double w = extent.Width(), h = extent.Height();
    for (int i = 0; i < n; ++i) {
        // The corner may lie up to a tenth of the extent outside it on each side, so some windows
        // cross the border or miss the items.
        const double x = extent.left - w * 0.1 + u(rng) * w * 1.2, y = extent.bottom - h * 0.1 + u(rng) * h * 1.2;
        // The exponent runs from -4 to 0.5, so a window's side is between 0.0001 and about 3.16
        // times the extent's, with small and large sizes equally likely on a log scale.
        const double scale = std::pow(10.0, -4 + 4.5 * u(rng));
        // Of every six windows one is a point, one a horizontal line and four are boxes whose
        // height is varied by a further factor of 0.5 to 1.5.
        switch (i % 6) {
        case 0: windows.push_back(Box(x, y, 0, 0)); break;
        case 1: windows.push_back(Box(x, y, w * scale, 0)); break;
        default: windows.push_back(Box(x, y, w * scale, h * scale * (0.5 + u(rng)))); break;
        }
    }
    // Two fixed windows follow the n random ones: one around all items, and one beyond the top
    // right corner that meets none of them. The result thus has n + 2 windows.
    QlRect2D all = extent;
    all.Inflate(1);
    windows.push_back(all);
    windows.push_back(Box(extent.right + 1, extent.top + 1, 10, 10));
    return windows;
}

// The tree's answer for window against every item still in the tree.
inline void CheckQuery(const QlRTree& tree, const QlArray<QlRTreeNodeItem>& items, const std::vector<bool>& present,
                       const QlRect2D& window)
{
    // The checks use ASSERT, which leaves this function only; a caller that must stop as well has
    // to look for a fatal failure itself. present needs an entry for each item.
    QlArray<int> inside, partial;
    inside.Add(-7);  // the query empties both arrays
    partial.Add(-7);
    const int count = tree.Query(window, inside, partial);
    ASSERT_EQ(count, inside.GetSize() + partial.GetSize());
    // One set serves both passes, so a key that stands in both arrays fails just like one that is
    // twice in the same array.
    std::set<int> seen;
    for (int pass = 0; pass < 2; ++pass) {
        for (int key : pass == 0 ? inside : partial) {
            // A placeholder of -7 that the query left behind maps to -1 and fails the range check
            // below.
            const int i = IndexOf(key);
            ASSERT_TRUE(i >= 0 && i < items.GetSize()) << key;
            ASSERT_TRUE(seen.insert(key).second) << "key " << key << " twice";
            ASSERT_TRUE(present[static_cast<size_t>(i)]) << "removed key " << key << " came back";
            ASSERT_TRUE(items[i].bounds.IsValid()) << "key " << key << " has no finite bounds";
            // Containment is demanded of the inside array alone. Keys in partial get no geometric
            // check here.
            if (pass == 0) {
                ASSERT_TRUE(window.Contains(items[i].bounds)) << "key " << key << " is not inside";
            }
        }
    }
    // The other direction: each present item that meets the window must have been reported, in
    // either array.
    for (int i = 0; i < items.GetSize(); ++i)
        if (present[static_cast<size_t>(i)] && window.IsIntersect(items[i].bounds)) {
            ASSERT_TRUE(seen.count(items[i].key)) << "key " << items[i].key << " meets the window but is missing";
        }
}

// The shape of a tree, with its invariants checked on the way.
struct Shape {
    // The counts start at zero, which is what a tree without a root reports.
    int branches = 0;
    int leaves = 0;
    int maxChildren = 0;
    int maxDepth = 0;
    std::vector<int> keys;  // in stored order
};

// Walks depth first and adds to shape, so keys come out in stored order. Without items the
// containment checks are skipped; with them each key must be one that KeyOf made for an item of
// the array, as its index is used unchecked.
inline void Inspect(const QlRTreeNode* node, const QlArray<QlRTreeNodeItem>* items, int depth, Shape& shape)
{
    shape.maxDepth = std::max(shape.maxDepth, depth);
    if (node->GetType() == QlRTreeNode::Leaf) {
        ++shape.leaves;
        for (int key : static_cast<const QlRTreeLeaf*>(node)->GetKeys()) {
            shape.keys.push_back(key);
            if (items) {
                EXPECT_TRUE(node->GetBounds().Contains((*items)[IndexOf(key)].bounds)) << key;
            }
        }
        return;
    }
    ASSERT_EQ(node->GetType(), QlRTreeNode::Branch);
    ++shape.branches;
    const auto* branch = static_cast<const QlRTreeBranch*>(node);
    // Only the children of branches count here; the number of keys in a leaf does not enter
    // maxChildren.
    shape.maxChildren = std::max(shape.maxChildren, branch->GetEntryCount());
    for (int i = 0; i < branch->GetEntryCount(); ++i) {
        if (items) {
            EXPECT_TRUE(node->GetBounds().Contains(branch->GetChild(i)->GetBounds()));
        }
        Inspect(branch->GetChild(i), items, depth + 1, shape);
    }
}

// The root has depth 1, so a root whose children are all leaves gives a maxDepth of 2.
inline Shape ShapeOf(const QlRTreeBranch* root, const QlArray<QlRTreeNodeItem>* items = nullptr)
{
    Shape shape;
    if (root)
        Inspect(root, items, 1, shape);
    return shape;
}

// Copies the bytes out because the stream ends with this function. EXPECT is used since ASSERT
// cannot stand in a function that returns a value.
inline std::vector<unsigned char> Stored(const QlRTree& tree)
{
    QlMemoryStream out;
    EXPECT_TRUE(tree.Store(out));
    return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetLength());
}

// Hands back the result of Load without checking it, so that a test can also expect damaged bytes
// to be refused.
inline bool LoadBytes(QlRTree& tree, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> copy(bytes);
    copy.push_back(0);  // never a null buffer
    QlMemoryStream in;
    // The length excludes the added byte, so truncated input still ends where the test cut it. The
    // buffer is declared before the stream and therefore outlives it.
    in.Open(QlStreamLoad, static_cast<unsigned int>(bytes.size()), copy.data());
    return tree.Load(in);
}

// Writes stored forms by hand.
struct Form {
    // Each writer appends here and returns the form itself, so calls can be chained in the order
    // of the stored fields.
    std::vector<unsigned char> bytes;

    Form& U8(unsigned v)
    {
        bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // Low byte first whatever the host's order: 0x01020304 is appended as 04 03 02 01.
    Form& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    // The bit pattern of the double is copied and written low byte first, so 1.0 ends in the bytes
    // F0 3F.
    Form& F64(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Form& Bounds(const QlRect2D& r) { return F64(r.left).F64(r.top).F64(r.right).F64(r.bottom); }
    // Bounds take 32 bytes, the count 4 and each key 4, so a leaf of two keys is 44 bytes long.
    Form& Leaf(const QlRect2D& r, const std::vector<int>& keys)
    {
        Bounds(r).U32(static_cast<uint32_t>(keys.size()));
        for (int k : keys)
            U32(static_cast<uint32_t>(k));
        return *this;
    }
    // A branch record's head: bounds, count and the type bytes.
    Form& Branch(const QlRect2D& r, const std::vector<unsigned>& types)
    {
        // Only the head is written, 36 bytes and one more per child. The caller appends the child
        // records itself.
        Bounds(r).U32(static_cast<uint32_t>(types.size()));
        for (unsigned t : types)
            U8(t);
        return *this;
    }
};

}  // namespace RTreeTest
