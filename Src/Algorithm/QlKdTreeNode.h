// QlKdTreeNode: a node of QlKdTree. The tree owns the nodes and frees them.
#pragma once

#include "QlPoint3D.h"
#include "QlRect2D.h"
#include "VrAlgorithmApi.h"

namespace Qel {

struct QlKdTreeNode {
    enum DType { SplitX = 0, SplitY = 1, Leaf = 2 };

    int count = 0;                   // points of a leaf; 0 for an inner node
    int* indexes = nullptr;          // leaf of the index form: its point numbers
    QlPoint3D* points = nullptr;     // leaf of the point form: its points
    QlKdTreeNode* left = nullptr;
    QlKdTreeNode* right = nullptr;
    DType dimension = Leaf;
    double splitValue = 0;
    int id = 0;
    QlRect2D bounds;                 // point form only

    void SetID(int value) { id = value; }
};

}  // namespace Qel
