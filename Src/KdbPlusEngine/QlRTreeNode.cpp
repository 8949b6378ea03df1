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

bool QlRTreeNode::GetAllIDs(QlArray<int>&) const { return false; }

bool QlRTreeNode::Query(const QlRect2D&, QlArray<int>&, QlArray<int>&) const { return false; }

bool QlRTreeNode::NeedSplit(int) const { return false; }

std::unique_ptr<QlRTreeNode> QlRTreeNode::Split(int) { return nullptr; }

std::unique_ptr<QlRTreeNode> QlRTreeNode::Split(int, tagScanLineInfo*) { return nullptr; }

}  // namespace Qel
