/*
 * Turns an R-tree and a quad-tree manager into one byte image and back. On the way out each tree
 * is stored to its own memory stream, the header and both blocks are gathered in a vector, and the
 * file is written from that. On the way in a single reader walks the header and the block heads,
 * and the trees parse their blocks only once both have been found. The R-tree block comes first on
 * both sides.
 */
#include "KdbIndexTree.h"

#include <new>

#include "Algorithm/QlQTreeManager.h"
#include "Base/QlLogFile.h"
#include "Base/QlMemoryStream.h"
#include "CompoundFile/QlFileLogical.h"
#include "KdbFileHeader.h"
#include "KdbReader.h"
#include "KdbRecordHead.h"
#include "QlRTree.h"

namespace Qel {

namespace {

const int kMsgBadIndexTree = 39161;
const int kMsgBadTree = 39162;

void PutBlock(KdbWriter& out, uint32_t kind, QlMemoryStream& stream)
{
    const auto size = static_cast<unsigned int>(stream.GetLength());
    KdbRecordHead(-1, kind, 0, size).Write(out);
    out.Write(stream.GetData(), size);
}

// The next block of a kind: its bytes stay where they are.
bool TakeBlock(KdbReader& in, const unsigned char* base, unsigned int length, uint32_t kind,
               const unsigned char*& data, unsigned int& size)
{
    // The size is checked against the bytes left before it is used, so a head announcing more than
    // the image holds is refused.
    KdbRecordHead head;
    if (!KdbRecordHead::ReadValue(in, head) || head.kind != kind || head.size > in.Left())
        return false;
    // The reader must run over the same base and length, as the position is what has been
    // consumed: in a 1000-byte image with 968 bytes left, the block starts at base + 32.
    data = base + (length - in.Left());
    size = head.size;
    return in.Skip(head.size);
}

}  // namespace

bool KdbIndexTree::Save(const QlRTree& rtree, QlQTreeManager& qtree, std::vector<unsigned char>& bytes)
{
    // Both trees are stored before bytes is cleared, so a failed store leaves the caller's vector
    // as it was.
    QlMemoryStream r, q;
    if (!rtree.Store(r) || !qtree.Store(q) || q.GetStatus() != QlStreamOK)
        return false;
    bytes.clear();
    KdbWriter out(bytes);
    KdbFileHeader::IndexTree().Write(out);
    PutBlock(out, KdbRecordHead::RTreeBlockKind, r);
    PutBlock(out, KdbRecordHead::QuadTreeBlockKind, q);
    return true;
}

bool KdbIndexTree::Write(QlFileLogical& file, const QlRTree& rtree, QlQTreeManager& qtree)
{
    std::vector<unsigned char> bytes;
    // The image is complete in memory before the file is touched; running out of memory here
    // leaves the stored index alone.
    try {
        if (!Save(rtree, qtree, bytes))
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    file.SeekToBegin();
    file.Write(bytes.data(), unsigned(bytes.size()));
    // Cuts off what remains of a longer earlier image.
    file.SetLength(unsigned(bytes.size()));
    return true;
}

bool KdbIndexTree::Load(const unsigned char* bytes, unsigned int length, QlRTree& rtree, QlQTreeManager& qtree)
{
    // Emptied first, so that the early return below also leaves no old entries behind.
    rtree.Destroy();
    qtree.Delete();
    KdbReader in(bytes, length);
    KdbFileHeader header;
    const unsigned char *r = nullptr, *q = nullptr;
    unsigned int rSize = 0, qSize = 0;
    if (!KdbRecordHead::ReadValue(in, header) || !header.HasMagic("VnIN") ||
        !TakeBlock(in, bytes, length, KdbRecordHead::RTreeBlockKind, r, rSize) ||
        !TakeBlock(in, bytes, length, KdbRecordHead::QuadTreeBlockKind, q, qSize)) {
        QL_LOG(LogError, kMsgBadIndexTree);
        return false;
    }
    // The streams read copies, so that nothing reads past a block.
    bool ok = rSize > 0 && qSize > 0;
    // A single 0 byte stands for an empty R-tree, which Destroy has already produced, so it is not
    // handed to the tree's loader.
    if (ok && !(rSize == 1 && r[0] == 0)) {
        std::vector<unsigned char> copy(r, r + rSize);
        QlMemoryStream stream;
        stream.Open(QlStreamLoad, rSize, copy.data());
        ok = rtree.Load(stream);
    }
    if (ok) {
        std::vector<unsigned char> copy(q, q + qSize);
        QlMemoryStream stream;
        stream.Open(QlStreamLoad, qSize, copy.data());
        ok = qtree.Load(stream);
    }
    if (!ok) {
        // The R-tree may have loaded before the quad-tree failed; clearing both keeps them from
        // disagreeing.
        rtree.Destroy();
        qtree.Delete();
        QL_LOG(LogError, kMsgBadTree);
    }
    return ok;
}

bool KdbIndexTree::Read(QlFileLogical& file, QlRTree& rtree, QlQTreeManager& qtree)
{
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(file.GetLength());
    } catch (const std::bad_alloc&) {
        return false;
    }
    file.SeekToBegin();
    if (file.Read(bytes.data(), unsigned(bytes.size())) != bytes.size()) {
        QL_LOG(LogError, kMsgBadIndexTree);
        return false;
    }
    return Load(bytes.data(), unsigned(bytes.size()), rtree, qtree);
}

}  // namespace Qel
