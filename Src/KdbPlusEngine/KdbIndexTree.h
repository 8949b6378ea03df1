// KdbIndexTree: the spatial index file "IndexTree" of a vector dataset: the
// header {"VnIN", 2001999, 1, 2}, then two blocks, each a record head and
// the stored form of one tree written to memory: block 1 {-1, 2015, 0, m}
// the dataset's R-tree (an empty tree is the single byte 0), block 2
// {-1, 2017, 0, k} the quad-tree manager of the objects added or moved since
// the last index build.
#pragma once

#include <vector>

namespace Qel {

class QlFileLogical;
class QlQTreeManager;
class QlRTree;

class KdbIndexTree {
public:
    // The bytes of the file for the two trees.
    static bool Save(const QlRTree& rtree, QlQTreeManager& qtree, std::vector<unsigned char>& bytes);
    // Rewrites file from its start with the two trees and cuts it there.
    static bool Write(QlFileLogical& file, const QlRTree& rtree, QlQTreeManager& qtree);
    // The two trees from the bytes of a file. False, logged, for another
    // header, a block of another kind or beyond the bytes, or a tree that
    // does not load; both trees are empty then.
    static bool Load(const unsigned char* bytes, unsigned int length, QlRTree& rtree, QlQTreeManager& qtree);
    // The same from a file, read from its start.
    static bool Read(QlFileLogical& file, QlRTree& rtree, QlQTreeManager& qtree);
};

}  // namespace Qel
