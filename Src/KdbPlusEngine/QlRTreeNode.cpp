/*
 * Gives tree nodes their shared record head and the answers of a node that offers no query or
 * split. Derived Store and Load methods put their entries after the bounds written here.
 */
#include "QlRTreeNode.h"

#include "Base/QlStream.h"

namespace Qel {

QlRTreeNode::~QlRTreeNode() = default;

bool QlRTreeNode::Store(QlStream& stream) const
{
    stream << m_bounds.left << m_bounds.top << m_bounds.right << m_bounds.bottom;
    return stream.GetStatus() == QlStreamOK;
}

bool QlRTreeNode::Load(QlStream& stream)
{
    stream >> m_bounds.left >> m_bounds.top >> m_bounds.right >> m_bounds.bottom;
    return stream.GetStatus() == QlStreamOK;
}

int QlRTreeNode::LoadHead(QlStream& stream, unsigned int entryBytes)
{
    int count = 0;
    // The qualified call reads the bounds alone; a virtual one would enter the derived Load again.
    if (!QlRTreeNode::Load(stream))
        return -1;
    stream >> count;
    if (stream.GetStatus() != QlStreamOK)
        return -1;
    if (count <= 0)
        return 0;
    // Multiplied in 64 bits, so a large count cannot wrap to a small size.
    if (!stream.CanRead(static_cast<unsigned long long>(entryBytes) * static_cast<unsigned int>(count)))
        return -1;
    return count;
}

bool QlRTreeNode::GetAllIDs(QlArray<int>&) const { return false; }

bool QlRTreeNode::Query(const QlRect2D&, QlArray<int>&, QlArray<int>&) const { return false; }

bool QlRTreeNode::NeedSplit(int) const { return false; }

std::unique_ptr<QlRTreeNode> QlRTreeNode::Split(int) { return nullptr; }

std::unique_ptr<QlRTreeNode> QlRTreeNode::Split(int, tagScanLineInfo*) { return nullptr; }

}  // namespace Qel
