/*
 * Builds a tree by halving the points at a median until the pieces are small enough for leaves,
 * then answers nearest-point queries by descending to the query's side first and visiting the
 * other side only if it can still matter. Whether an index array exists decides the form built:
 * with one, leaves refer to ranges of that array; without one, to ranges of the point array. A
 * tree must be created before it is searched, and the bucket size set before that. Each query
 * keeps its position, limits and output buffers in the searching object, so one object can run
 * only one query at a time.
 */
#include "QlKdTree.h"

#include <cmath>
#include <utility>

#include "Base/QlLogFile.h"

namespace Qel {

namespace {

// Stands for "no distance yet": being near the top of the double range, it lets the first
// candidates pass every distance comparison.
const double Far = 1.7e308;

// Places the element of rank k at position k by repeated partitioning.
template <class T, class Less>
void Select(T* a, int n, int k, const Less& less)
{
    if (n < 2 || k < 0 || k >= n)
        return;
    // Sorting a pair puts both ranks in place, so k need not be looked at.
    if (n == 2) {
        if (less(a[1], a[0]))
            std::swap(a[0], a[1]);
        return;
    }
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        // The pivot is a copy because the swaps below may move the element at k while the scans
        // still compare with it.
        const T pivot = a[k];
        int i = lo, j = hi;
        while (i <= j) {
            while (i <= hi && less(a[i], pivot))
                ++i;
            while (j >= lo && less(pivot, a[j]))
                --j;
            if (i <= j)
                std::swap(a[i++], a[j--]);
        }
        // Here lo..j holds nothing greater than the pivot and i..hi nothing smaller. Only the side
        // containing k is partitioned again; if k lies between j and i, it is already in place.
        if (k <= j)
            hi = j;
        else if (k >= i)
            lo = i;
        else
            break;
    }
}

double Coord(const QlPoint3D& p, int dimension) { return dimension == 0 ? p.x : p.y; }

// Split coordinate first, then the other; exact, or within 1e-10 as equal.
bool PointLess(const QlPoint3D& a, const QlPoint3D& b, int dimension, bool tolerant)
{
    const double a1 = Coord(a, dimension), b1 = Coord(b, dimension);
    const double a2 = Coord(a, 1 - dimension), b2 = Coord(b, 1 - dimension);
    if (!tolerant)
        return a1 < b1 || (a1 == b1 && a2 < b2);
    // For dimension 0, (1, 5) and (1 + 5e-11, 3) count as equal in x, so y decides and the second
    // point comes first; the exact comparison would put the first one first.
    if (std::fabs(a1 - b1) >= 1e-10)
        return a1 < b1;
    return std::fabs(a2 - b2) >= 1e-10 && a2 < b2;
}

// Picks the dimension with the larger sum of absolute deviations from the mean, 0 for x and 1 for
// y; a tie gives y. For (0, 0) and (4, 1) the sums are 4 and 1, so x is split. The accessor lets
// both tree forms share the calculation.
template <class At>
int SplitOf(int n, const At& at)
{
    if (n <= 0)
        return 1;
    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) {
        mx += at(i).x;
        my += at(i).y;
    }
    mx /= n;
    my /= n;
    double sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        sx += std::fabs(at(i).x - mx);
        sy += std::fabs(at(i).y - my);
    }
    return sy < sx ? 0 : 1;
}

// Inserts (d, i) into the ascending list of n entries, the last dropping out.
void InsertSorted(double* dist, int* idx, int n, double d, int i)
{
    // Needs n of at least 1. Inserting 2 into 1, 3, 7 gives 1, 2, 3. An entry of equal distance
    // stays ahead of the new one.
    int pos = n - 1;
    while (pos > 0 && dist[pos - 1] > d) {
        dist[pos] = dist[pos - 1];
        idx[pos] = idx[pos - 1];
        --pos;
    }
    dist[pos] = d;
    idx[pos] = i;
}

}  // namespace

// A negative n counts as 0. The index array starts as the identity and is allocated even for no
// points, which keeps the object in the index form. The result buffers given here are replaced by
// those passed to each search.
QlKdTree::QlKdTree(QlPoint3D* points, int n, int* resultIndexes, double* resultDistances)
    : m_count(n > 0 ? n : 0), m_points(points), m_resultIndexes(resultIndexes), m_resultDistances(resultDistances)
{
    m_indexes = new int[m_count];
    for (int i = 0; i < m_count; ++i)
        m_indexes[i] = i;
}

QlKdTree::QlKdTree(QlPoint3D* points, int n, int* resultIndexes) : QlKdTree(points, n, resultIndexes, nullptr) {}

QlKdTree::QlKdTree(QlPoint3D* points, int n, QlRect2D& bounds)
    : m_count(n > 0 ? n : 0), m_points(points), m_bounds(bounds)
{
}

// Assignment first releases what the target holds; this works on a new object because the member
// initializers have set both pointers to null.
QlKdTree::QlKdTree(const QlKdTree& other) { *this = other; }

QlKdTree& QlKdTree::operator=(const QlKdTree& other)
{
    if (this == &other)
        return *this;
    KdTree_FreeNode(m_root);
    m_root = nullptr;
    delete[] m_indexes;
    m_indexes = nullptr;
    m_count = other.m_count;
    m_points = other.m_points;
    if (other.m_indexes) {
        m_indexes = new int[m_count];
        for (int i = 0; i < m_count; ++i)
            m_indexes[i] = other.m_indexes[i];
    }
    // The nodes are copied after the index array, since CopyNode redirects leaf pointers into the
    // new array.
    m_root = CopyNode(other.m_root, other.m_indexes);
    m_x = other.m_x;
    m_y = other.m_y;
    m_k = other.m_k;
    m_resultIndexes = other.m_resultIndexes;
    m_resultDistances = other.m_resultDistances;
    m_radius = other.m_radius;
    m_bounds = other.m_bounds;
    m_bucketSize = other.m_bucketSize;
    return *this;
}

QlKdTree::~QlKdTree()
{
    KdTree_FreeNode(m_root);
    delete[] m_indexes;
}

QlKdTreeNode* QlKdTree::CopyNode(const QlKdTreeNode* node, const int* oldIndexes) const
{
    if (!node)
        return nullptr;
    QlKdTreeNode* copy = new QlKdTreeNode(*node);
    // Keeps the leaf's offset: a leaf starting at entry 5 of the old array starts at entry 5 of
    // this object's array. Without this it would refer to memory owned by the other tree.
    if (node->indexes && oldIndexes && m_indexes)
        copy->indexes = m_indexes + (node->indexes - oldIndexes);
    copy->left = CopyNode(node->left, oldIndexes);
    copy->right = CopyNode(node->right, oldIndexes);
    return copy;
}

bool QlKdTree::KdTree_FreeNode(QlKdTreeNode* node)
{
    if (!node)
        return false;
    if (!node->indexes) {
        KdTree_FreeNode(node->left);
        KdTree_FreeNode(node->right);
    }
    delete node;
    return true;
}

// ---- Building --------------------------------------------------------------

int QlKdTree::KdTree_SelectSplit(const int* indexes, int n) const
{
    return SplitOf(n, [&](int i) -> const QlPoint3D& { return m_points[indexes[i]]; });
}

int QlKdTree::KdTree_SelectSplit(const QlPoint3D* points, int n) const
{
    return SplitOf(n, [&](int i) -> const QlPoint3D& { return points[i]; });
}

void QlKdTree::KdTree_PointMedian(int* indexes, int n, int k, int dimension) const
{
    const QlPoint3D* pts = m_points;
    Select(indexes, n, k, [&](int a, int b) { return PointLess(pts[a], pts[b], dimension, true); });
}

void QlKdTree::KdTree_PointMedian(QlPoint3D* points, int n, int k, int dimension) const
{
    Select(points, n, k, [&](const QlPoint3D& a, const QlPoint3D& b) { return PointLess(a, b, dimension, false); });
}

QlKdTreeNode* QlKdTree::KdTree_CreateNode(int* indexes, int n)
{
    if (!indexes || !m_points) {
        QL_LOG(LogWarning, 29301);
        return nullptr;
    }
    QlKdTreeNode* node = new QlKdTreeNode;
    if (IsLeafSize(n)) {
        node->count = n;
        node->indexes = indexes;
        return node;
    }
    const int dimension = KdTree_SelectSplit(indexes, n);
    // The median belongs to the right half: 5 entries split into 2 and 3. Since a node of fewer
    // than 2 entries is always a leaf, neither half is empty and the recursion ends.
    const int m = n / 2;
    KdTree_PointMedian(indexes, n, m, dimension);
    // The cast relies on the node type's split values matching the numbers used by Coord, 0 for x
    // and 1 for y.
    node->dimension = static_cast<QlKdTreeNode::DType>(dimension);
    node->splitValue = Coord(m_points[indexes[m]], dimension);
    node->left = KdTree_CreateNode(indexes, m);
    node->right = KdTree_CreateNode(indexes + m, n - m);
    return node;
}

QlKdTreeNode* QlKdTree::KdTree_CreateNode(QlPoint3D* points, int n, const QlRect2D& rect)
{
    if (!points) {
        QL_LOG(LogWarning, 29143);
        return nullptr;
    }
    QlKdTreeNode* node = new QlKdTreeNode;
    node->bounds = rect;
    if (IsLeafSize(n)) {
        node->count = n;
        node->points = points;
        return node;
    }
    const int dimension = KdTree_SelectSplit(points, n);
    const int m = n / 2;
    KdTree_PointMedian(points, n, m, dimension);
    // Read after the partitioning, which is what brings the median to position m. The two child
    // rectangles share this line as an edge.
    const double split = Coord(points[m], dimension);
    node->dimension = static_cast<QlKdTreeNode::DType>(dimension);
    node->splitValue = split;
    QlRect2D low = rect, high = rect;
    if (dimension == 0) {
        low.right = split;
        high.left = split;
    } else {
        low.top = split;
        high.bottom = split;
    }
    node->left = KdTree_CreateNode(points, m, low);
    node->right = KdTree_CreateNode(points + m, n - m, high);
    return node;
}

bool QlKdTree::KdTree_CreateTree()
{
    if (!m_points && !m_indexes) {
        QL_LOG(LogWarning, 29192);
        return false;
    }
    // Allows rebuilding, for instance after a changed bucket size; nodes obtained earlier through
    // ReturnRoot become invalid.
    KdTree_FreeNode(m_root);
    m_root = m_indexes ? KdTree_CreateNode(m_indexes, m_count) : KdTree_CreateNode(m_points, m_count, m_bounds);
    return m_root != nullptr;
}

// ---- Queries ---------------------------------------------------------------

void QlKdTree::KdTree_SearchNode(const QlKdTreeNode* node)
{
    if (!node)
        return;
    if (node->dimension == QlKdTreeNode::Leaf) {
        if (!node->indexes)
            return;
        for (int j = 0; j < node->count; ++j) {
            const int i = node->indexes[j];
            if (i < 0 || i >= m_count)
                continue;
            const double dx = m_points[i].x - m_x;
            const double dy = m_points[i].y - m_y;
            // The k-th best distance so far, read again for each point because every insertion can
            // shrink it. An offset beyond it in x or y alone rules the point out before the square
            // root is taken.
            const double w = m_resultDistances[m_k - 1];
            if (std::fabs(dx) > w || std::fabs(dy) > w)
                continue;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < w)
                InsertSorted(m_resultDistances, m_resultIndexes, m_k, d, i);
        }
        return;
    }
    const double t = (node->dimension == QlKdTreeNode::SplitX ? m_x : m_y) - node->splitValue;
    // A query exactly on the split line goes right, where the median was put.
    const QlKdTreeNode* first = t < 0 ? node->left : node->right;
    const QlKdTreeNode* second = t < 0 ? node->right : node->left;
    KdTree_SearchNode(first);
    // Tested after the first side has been searched, when the limit is tightest. With a split at x
    // = 10 and a query at x = 7, the right side is visited only if the k-th distance still exceeds
    // 3.
    if (std::fabs(t) < m_resultDistances[m_k - 1])
        KdTree_SearchNode(second);
}

void QlKdTree::KdTree_SearchKdTree(QlKdTree* tree, double x, double y, int k, int* resultIndexes,
                                   double* resultDistances)
{
    if (!tree)
        return;
    m_x = x;
    m_y = y;
    m_k = k;
    m_resultIndexes = resultIndexes;
    m_resultDistances = resultDistances;
    if (k <= 0 || !resultIndexes || !resultDistances)
        return;
    // Must precede the search, which takes its limit from the last entry. While fewer than k
    // points are found that limit stays huge, so no branch is skipped.
    for (int i = 0; i < k; ++i) {
        resultIndexes[i] = -1;
        resultDistances[i] = Far;
    }
    if (m_points)
        KdTree_SearchNode(tree->m_root);
}

void QlKdTree::KdTree_SearchNodeDis(const QlKdTreeNode* node)
{
    if (!node)
        return;
    if (node->dimension == QlKdTreeNode::Leaf) {
        if (!node->indexes)
            return;
        for (int j = 0; j < node->count; ++j) {
            const int i = node->indexes[j];
            if (i < 0 || i >= m_count)
                continue;
            const double dx = m_points[i].x - m_x;
            const double dy = m_points[i].y - m_y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (!(d < m_radius))
                continue;
            // Below 12 hits the list grows by one, and the entry dropped by the insertion is an
            // unused one. Once full, a point must be nearer than the twelfth to enter.
            if (m_k < MaxDistanceResults)
                ++m_k;
            else if (!(d < m_resultDistances[MaxDistanceResults - 1]))
                continue;
            InsertSorted(m_resultDistances, m_resultIndexes, m_k, d, i);
        }
        return;
    }
    const double t = (node->dimension == QlKdTreeNode::SplitX ? m_x : m_y) - node->splitValue;
    const QlKdTreeNode* first = t < 0 ? node->left : node->right;
    const QlKdTreeNode* second = t < 0 ? node->right : node->left;
    KdTree_SearchNodeDis(first);
    // The limit here is the fixed radius, so a full list does not narrow the search.
    if (std::fabs(t) < m_radius)
        KdTree_SearchNodeDis(second);
}

void QlKdTree::KdTree_SearchKdTreeDis(QlKdTree* tree, double x, double y, double radius, int& found,
                                      int* resultIndexes, double* resultDistances)
{
    m_x = x;
    m_y = y;
    m_radius = radius;
    // In this query m_k counts the hits so far, whereas the k-nearest search keeps the requested
    // number in it.
    m_k = 0;
    m_resultIndexes = resultIndexes;
    m_resultDistances = resultDistances;
    found = 0;
    if (!resultIndexes || !resultDistances)
        return;
    for (int i = 0; i < MaxDistanceResults; ++i) {
        resultIndexes[i] = -1;
        resultDistances[i] = Far;
    }
    if (tree && m_points)
        KdTree_SearchNodeDis(tree->m_root);
    found = m_k;
}

}  // namespace Qel
