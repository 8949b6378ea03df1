/*
 * Checks the k-d tree's nearest-neighbour and radius queries against a brute-force scan, then its
 * splitting rule, failure cases and copies. In the index form a test hands over points plus idx
 * and dist buffers, may set a bucket size, builds the tree and searches it by passing the tree
 * itself as first argument. In the point form it hands over a rectangle instead, and the build
 * reorders the caller's array. Bucket sizes are set before the build, because the build uses them
 * to decide where leaves end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Algorithm/QlKdTree.h"

using namespace Qel;

namespace {

// Coordinates lie in [-100, 100) and z stays 0, since the distances compared here use x and y
// alone. A given seed yields the same points again, so a failure can be repeated.
std::vector<QlPoint3D> RandomPoints(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-100, 100);
    std::vector<QlPoint3D> pts(n);
    for (QlPoint3D& p : pts)
        p = QlPoint3D(u(rng), u(rng), 0);
    return pts;
}

// Distances to every point, ascending.
std::vector<double> BruteForce(const std::vector<QlPoint3D>& pts, double x, double y)
{
    std::vector<double> d;
    for (const QlPoint3D& p : pts)
        d.push_back(std::sqrt((p.x - x) * (p.x - x) + (p.y - y) * (p.y - y)));
    std::sort(d.begin(), d.end());
    return d;
}

double Dist(const QlPoint3D& p, double x, double y) { return std::hypot(p.x - x, p.y - y); }

// Each rectangle must lie inside its parent's, so by induction a leaf's rectangle lies inside the
// bounds passed at the top. Leaf sizes are added to points, which the caller must start at 0. A
// failed ASSERT_NE leaves this call only.
void CheckLeafRects(const QlKdTreeNode* node, const QlRect2D& parent, int& points)
{
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(parent.Contains(node->bounds));
    if (node->dimension == QlKdTreeNode::Leaf) {
        for (int i = 0; i < node->count; ++i)
            EXPECT_TRUE(node->bounds.PtInRect(QlPoint2D(node->points[i].x, node->points[i].y)));
        points += node->count;
        return;
    }
    CheckLeafRects(node->left, node->bounds, points);
    CheckLeafRects(node->right, node->bounds, points);
}

}  // namespace

TEST(QlKdTreeTest, NearestAndRadiusQueriesMatchBruteForce)
{
    // With 3000 points even a bucket of 2500 forces a split, while 2 gives a deep tree.
    for (int bucket : {2, 7, 64, 2500}) {
        std::vector<QlPoint3D> pts = RandomPoints(3000, 5 + bucket);
        // k reaches 40 in the loop below (q = 39 gives 1 + 39), so both buffers need 40 slots.
        std::vector<int> idx(40);
        std::vector<double> dist(40);
        QlKdTree tree(pts.data(), static_cast<int>(pts.size()), idx.data(), dist.data());
        tree.SetMaxBucketSize(bucket);
        ASSERT_TRUE(tree.KdTree_CreateTree());
        std::mt19937 rng(bucket);
        // The range is wider than that of the points, so some queries start outside the area they
        // cover.
        std::uniform_real_distribution<double> u(-120, 120);
        for (int q = 0; q < 100; ++q) {
            const double x = u(rng), y = u(rng);
            const int k = 1 + q % 40;
            tree.KdTree_SearchKdTree(&tree, x, y, k, idx.data(), dist.data());
            const std::vector<double> all = BruteForce(pts, x, y);
            for (int i = 0; i < k; ++i) {
                EXPECT_DOUBLE_EQ(dist[i], all[i]);
                ASSERT_GE(idx[i], 0);
                // idx refers to the caller's array, so a distance recomputed from pts must agree
                // with the reported one. The comparison tolerates a few units in the last place,
                // as sqrt and hypot may round differently.
                EXPECT_DOUBLE_EQ(Dist(pts[idx[i]], x, y), dist[i]);
            }
            // Radii run from 0 to 13.5. At about 0.075 points per unit of area, 1.5 covers roughly
            // half a point and 13.5 about 43, so results fall on both sides of the limit of 12.
            const double radius = (q % 10) * 1.5;
            int found = -1;
            tree.KdTree_SearchKdTreeDis(&tree, x, y, radius, found, idx.data(), dist.data());
            // lower_bound counts the distances strictly below radius, so a point exactly on the
            // circle is not expected in the result.
            const int inside = static_cast<int>(std::lower_bound(all.begin(), all.end(), radius) - all.begin());
            ASSERT_EQ(found, std::min(inside, 12));
            for (int i = 0; i < found; ++i) {
                EXPECT_DOUBLE_EQ(dist[i], all[i]);
                EXPECT_DOUBLE_EQ(Dist(pts[idx[i]], x, y), dist[i]);
            }
            // Slots after the last hit must be reset, or entries from the k-nearest search above
            // would still be there.
            for (int i = found; i < 12; ++i) {
                EXPECT_EQ(idx[i], -1);
                EXPECT_EQ(dist[i], 1.7e308);
            }
        }
    }
}

TEST(QlKdTreeTest, LeavesSplitsAndShortResults)
{
    std::vector<QlPoint3D> line;
    for (int i = 0; i < 10; ++i)
        line.push_back(QlPoint3D(i, 5, 0));
    int idx[12];
    double dist[12];
    QlKdTree one(line.data(), 10, idx, dist);
    ASSERT_TRUE(one.KdTree_CreateTree());
    EXPECT_EQ(one.ReturnRoot()->dimension, QlKdTreeNode::Leaf);
    EXPECT_EQ(one.ReturnRoot()->count, 10);
    one.KdTree_SearchKdTree(&one, 0, 5, 12, idx, dist);  // k above the point count
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[9], 9);
    EXPECT_EQ(idx[10], -1);
    EXPECT_EQ(dist[11], 1.7e308);
    int found = -1;
    // The query sits exactly on point 0, but a distance of 0 is not below a radius of 0.
    one.KdTree_SearchKdTreeDis(&one, 0, 5, 0, found, idx, dist);
    EXPECT_EQ(found, 0);

    // Only x varies, so the split goes across x. Its value is the x of the sixth of the ten
    // points, not the midpoint 4.5.
    QlKdTree alongX(line.data(), 10, idx, dist);
    alongX.SetMaxBucketSize(4);
    ASSERT_TRUE(alongX.KdTree_CreateTree());
    EXPECT_EQ(alongX.ReturnRoot()->dimension, QlKdTreeNode::SplitX);
    EXPECT_EQ(alongX.ReturnRoot()->splitValue, 5);

    // Both extents are 1, and the tie goes to SplitY.
    std::vector<QlPoint3D> square = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    QlKdTree tie(square.data(), 4, idx, dist);
    tie.SetMaxBucketSize(2);
    ASSERT_TRUE(tie.KdTree_CreateTree());
    EXPECT_EQ(tie.ReturnRoot()->dimension, QlKdTreeNode::SplitY);

    // A bucket size below 2 still ends in leaves.
    QlKdTree small(line.data(), 10, idx, dist);
    small.SetMaxBucketSize(0);
    ASSERT_TRUE(small.KdTree_CreateTree());
    // Distances are 0.2 to point 3, 0.8 to point 4 and 1.2 to point 2, hence 3 before 4.
    small.KdTree_SearchKdTree(&small, 3.2, 5, 2, idx, dist);
    EXPECT_EQ(idx[0], 3);
    EXPECT_EQ(idx[1], 4);
}

TEST(QlKdTreeTest, PointFormReordersAndNestsRectangles)
{
    std::vector<QlPoint3D> pts = RandomPoints(25, 9);
    const std::vector<QlPoint3D> before = pts;
    QlRect2D bounds(-100, 100, 100, -100);
    QlKdTree tree(pts.data(), 25, bounds);
    tree.SetMaxBucketSize(2);
    ASSERT_TRUE(tree.KdTree_CreateTree());
    int points = 0;
    CheckLeafRects(tree.ReturnRoot(), bounds, points);
    EXPECT_EQ(points, 25);
    EXPECT_TRUE(std::is_permutation(pts.begin(), pts.end(), before.begin(),
                                    [](const QlPoint3D& a, const QlPoint3D& b) { return a.x == b.x && a.y == b.y; }));
    // Together with the permutation check, this shows that the caller's own array was rearranged
    // without losing a point.
    EXPECT_FALSE(std::equal(pts.begin(), pts.end(), before.begin(),
                            [](const QlPoint3D& a, const QlPoint3D& b) { return a.x == b.x && a.y == b.y; }));
}

TEST(QlKdTreeTest, MissingPointsFail)
{
    QlKdTree none;
    EXPECT_FALSE(none.KdTree_CreateTree());
    int idx[12];
    double dist[12];
    QlKdTree noPoints(nullptr, 5, idx, dist);
    EXPECT_FALSE(noPoints.KdTree_CreateTree());
    // Starting at -1 shows that the search writes 0 itself, even though the build failed.
    int found = -1;
    noPoints.KdTree_SearchKdTreeDis(&noPoints, 0, 0, 10, found, idx, dist);
    EXPECT_EQ(found, 0);
    QlRect2D r(0, 1, 1, 0);
    QlKdTree pointForm(nullptr, 3, r);
    EXPECT_FALSE(pointForm.KdTree_CreateTree());
    // A null tree has no result to compare; the call only has to return.
    none.KdTree_SearchKdTree(nullptr, 0, 0, 3, idx, dist);
}

TEST(QlKdTreeTest, CopiesAreDeep)
{
    std::vector<QlPoint3D> pts = RandomPoints(500, 4);
    int idx[3];
    double dist[3];
    QlKdTree* tree = new QlKdTree(pts.data(), 500, idx, dist);
    tree->SetMaxBucketSize(8);
    ASSERT_TRUE(tree->KdTree_CreateTree());
    QlKdTree copy(*tree);
    QlKdTree assigned;
    assigned = *tree;
    // Deleting the source first means the copies can answer only from nodes of their own. pts has
    // to outlive the searches.
    delete tree;
    const std::vector<double> all = BruteForce(pts, 1, 2);
    for (QlKdTree* t : {&copy, &assigned}) {
        t->KdTree_SearchKdTree(t, 1, 2, 3, idx, dist);
        EXPECT_DOUBLE_EQ(dist[0], all[0]);
        EXPECT_DOUBLE_EQ(dist[2], all[2]);
    }
}
