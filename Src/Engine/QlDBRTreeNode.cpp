/*
 * Moves a node's rectangle to and from a stream and gives the other virtual calls a default result
 * of 0 or null. A node kind that does not override a query, an id listing or a split thus reports
 * that it did nothing, so callers can use the base class without asking for the type first.
 */
#include "QlDBRTreeNode.h"

#include "Base/QlStream.h"

namespace Qel {

QlDBRTreeNode::~QlDBRTreeNode() = default;

unsigned char QlDBRTreeNode::Store(QlStream& stream)
{
    stream << m_rcBound.left << m_rcBound.top << m_rcBound.right << m_rcBound.bottom;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDBRTreeNode::Load(QlStream& stream)
{
    // The order must match Store. The leaf reads its id right after these four values, so a change
    // here shifts that too.
    stream >> m_rcBound.left >> m_rcBound.top >> m_rcBound.right >> m_rcBound.bottom;
    return stream.GetStatus() == QlStreamOK;
}

unsigned char QlDBRTreeNode::GetAllIDs(QlArray<int>&) { return 0; }

unsigned char QlDBRTreeNode::GetAllLeafIDs(QlArray<int>&) { return 0; }

unsigned char QlDBRTreeNode::Query(const QlRectUInt&, const QlRectUInt&, unsigned char, unsigned int, QlArray<int>&,
                                   QlArray<int>&, QlArray<int>&)
{
    return 0;
}

unsigned char QlDBRTreeNode::Query(const QlRectUInt&, QlArray<int>&, QlArray<QlRectUInt>&, QlArray<int>&,
                                   QlArray<QlRectUInt>&, unsigned int)
{
    return 0;
}

unsigned char QlDBRTreeNode::Query(const QlRectUInt&, QlArray<int>&, QlArray<int>&) { return 0; }

unsigned char QlDBRTreeNode::QueryContainedByLeafID(const QlRectUInt&, QlArray<int>&) { return 0; }

unsigned char QlDBRTreeNode::NeedSplit(int) const { return 0; }

QlDBRTreeNode* QlDBRTreeNode::Split(int) { return nullptr; }

QlDBRTreeNode* QlDBRTreeNode::Split(int, tagDBScanLineInfo*) { return nullptr; }

}  // namespace Qel
