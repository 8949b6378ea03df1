// QlKdTree: a two-dimensional kd-tree over a caller's QlPoint3D array (x and
// y only) for k-nearest and distance-limited nearest-neighbour queries.
//
// The index form partitions an array of point numbers and leaves the points
// untouched; the point form reorders the caller's array in place and records
// every node's rectangle. Queries work on the index form. Points and result
// buffers stay the caller's and must outlive the tree's use.
#pragma once

#include "QlKdTreeNode.h"
#include "QlPoint3D.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

class VRALGORITHM_API QlKdTree {
public:
    // The most points a distance query reports.
    static constexpr int MaxDistanceResults = 12;

    QlKdTree() = default;
    // Index form.
    QlKdTree(QlPoint3D* points, int n, int* resultIndexes, double* resultDistances);
    QlKdTree(QlPoint3D* points, int n, int* resultIndexes);
    // Point form with the root's rectangle.
    QlKdTree(QlPoint3D* points, int n, QlRect2D& bounds);
    // Copies are deep (nodes and index array); points and buffers stay shared.
    QlKdTree(const QlKdTree& other);
    QlKdTree& operator=(const QlKdTree& other);
    virtual ~QlKdTree();

    void SetMaxBucketSize(int size) { m_bucketSize = size; }
    int GetMaxBucketSize() const { return m_bucketSize; }

    bool KdTree_CreateTree();
    QlKdTreeNode* ReturnRoot() { return m_root; }

    // The k nearest points of tree (this one or one over the same points):
    // resultIndexes and resultDistances (k entries each) sorted by distance;
    // entries not found stay -1 and 1.7e308.
    void KdTree_SearchKdTree(QlKdTree* tree, double x, double y, int k, int* resultIndexes,
                             double* resultDistances);
    // The nearest points closer than radius, at most 12 (buffers of 12).
    void KdTree_SearchKdTreeDis(QlKdTree* tree, double x, double y, double radius, int& found,
                                int* resultIndexes, double* resultDistances);

protected:
    QlKdTreeNode* KdTree_CreateNode(int* indexes, int n);
    QlKdTreeNode* KdTree_CreateNode(QlPoint3D* points, int n, const QlRect2D& rect);
    int KdTree_SelectSplit(const int* indexes, int n) const;
    int KdTree_SelectSplit(const QlPoint3D* points, int n) const;
    void KdTree_PointMedian(int* indexes, int n, int k, int dimension) const;
    void KdTree_PointMedian(QlPoint3D* points, int n, int k, int dimension) const;
    void KdTree_SearchNode(const QlKdTreeNode* node);
    void KdTree_SearchNodeDis(const QlKdTreeNode* node);
    bool KdTree_FreeNode(QlKdTreeNode* node);

private:
    QlKdTreeNode* CopyNode(const QlKdTreeNode* node, const int* oldIndexes) const;
    bool IsLeafSize(int n) const { return n < m_bucketSize || n < 2; }

    int m_count = 0;
    QlPoint3D* m_points = nullptr;
    int* m_indexes = nullptr;
    QlKdTreeNode* m_root = nullptr;
    double m_x = 0;
    double m_y = 0;
    int m_k = 0;
    int* m_resultIndexes = nullptr;
    double* m_resultDistances = nullptr;
    double m_radius = 0;
    QlRect2D m_bounds;
    int m_bucketSize = 2500;
};

}  // namespace Qel
